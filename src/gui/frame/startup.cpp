#include "gui/frame/startup.h"

#include <unistd.h>
#include <utility>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "base/core/critsec.h"
#include "base/core/fatal.h"
#include "base/core/memory.h"
#include "base/hooks/flwmtr.h"
#include "base/sys/load_failure.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "base/value/euro_tbl.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "expr/exp_services.h"
#include "fm/gw/dbms_table.h"
#include "fm/def/stor_conv.h"
#include "fm/gw/driver_locate.h"
#include "fm/remote/remote_link.h"
#include "fm/resident/resident.h"
#include "platform/dynlib.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "gui/frame/draw/gui_tables.h"
#include "gui/frame/draw/res_library.h"
#include "gui/frame/main_frame.h"
#include "gui/frame/startup_cmdline.h"
#include "repository/apps/ctl_app.h"
#include "repository/const_file.h"
#include "repository/ctl/ktf_file.h"
#include "repository/task/prg_call.h"
#include "repository/task/task_load.h"
#include "rt/event/event_services.h"
#include "rt/run/gctx.h"
#include "rt/services_install.h"
#include "settings/collate.h"
#include "settings/color_table.h"
#include "settings/db_sections.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/font_table.h"
#include "settings/ini/ini_file.h"
#include "settings/kbdmap.h"
#include "settings/languages.h"
#include "settings/srv_sections.h"
#include "settings/sys_sections.h"
#include "settings/users/secnames.h"
#include "settings/users/usr_services.h"
#include "settings/web_online.h"

namespace {

STARTUP_PRINT_SERVICES g_print;
STARTUP_REQUEST_SERVICES g_request;
STARTUP_WINDOW_SERVICES g_window;
STARTUP_SCREENS_SERVICES g_screens;
STARTUP_BROWSER_SERVICES g_browser;
STARTUP_MONITOR_SERVICES g_monitor;
STARTUP_MODULES_SERVICES g_modules;

// The tables the start-up loads for the main context and the frame.
struct STARTUP_TABLES {
  COLOR_TABLE* colors = nullptr;
  FONT_TABLE* fonts = nullptr;
  EURO_TBL* euro = nullptr;
};
STARTUP_TABLES g_tables;

// A fatal box step: the text shown, "ResidentINI" cleared and the INI file
// closed, then the fatal exit with no further text.
[[noreturn]] void fatal_box(const std::string& text) {
  if (g_window.fatal_box) {
    g_window.fatal_box(text.c_str());
  } else {
    std::fprintf(stderr, "quarn: %s\n", text.c_str());
  }
  if (GCTX* ctx = startup_state().main_context) ctx->env.k.resident_ini = 0;
  ini_close();
  abnormal_termination("", 0, 1);
  std::exit(FATAL_EXIT_CODE);
}

[[noreturn]] void fatal(const char* text) {
  abnormal_termination(text, 0, 1);
  std::exit(FATAL_EXIT_CODE);
}

// The gateway modules' folder: the setting "GatewayFolder" of the
// environment section, else the engine's own folder.
void gateway_folder_set() {
  char folder[1024] = {};
  ini_lock();
  int32_t n = ini_read("QUARN_ENV", "GatewayFolder", folder, static_cast<int32_t>(sizeof folder) - 1);
  ini_unlock();
  while (n > 0 && folder[n - 1] == ' ') --n;
  folder[n < 0 ? 0 : n] = 0;
  if (n > 0) gw_folder_set(folder);
}

// No window shows the engine's messages: background mode, or a
// single-context server started without the window system.
bool windowless() {
  const STARTUP_STATE& st = startup_state();
  return st.background ||
         (st.server_mode == 'Y' && !(g_window.windows_available && g_window.windows_available()));
}

// Without a window a message goes to standard error as one line, and to
// the error log, and the run ends with exit code 1.
void background_message(GCTX* ctx, const char* text, int32_t length) {
  // The same line again (the same failure met by the next task) is not
  // repeated. Contexts of other threads may show messages too.
  static std::mutex lock;
  static std::string last;
  const std::string line(text, static_cast<std::size_t>(std::max<int32_t>(length, 0)));
  std::lock_guard<std::mutex> guard(lock);
  if (line == last) return;
  last = line;
  std::fprintf(stderr, "quarn: %s\n", line.c_str());
  std::fflush(stderr);
  ++startup_state().messages_shown;
  // A request's message is its reply's; the engine's own run (the main
  // context outside a request) fails the exit code also in a server.
  if (!ctx || (ctx->is_default() && !ctx->is_app_server())) ++startup_state().job_messages_shown;
  // The error log gets the same line.
  flwmtr_error(nullptr, "%s", line.c_str());
}

// The runtime's message line: the window system's status line while a
// window is there, else the background line.
void frame_status_line_show(GCTX* ctx, const char* text, int32_t length, int32_t option, bool special) {
  if (windowless()) {
    background_message(ctx, text, length);
  } else if (g_window.status_line_show) {
    g_window.status_line_show(ctx, text, length, option, special);
  }
}

// Background mode: every gateway the settings name has loaded, with the
// libraries it calls (gw_dbms_ready), else one line naming its setting and
// the folder it was looked for in.
bool gateways_check(GCTX* ctx) {
  bool all = true;
  for (int32_t number = 1; number <= DBMS_COUNT; ++number) {
    char key[16], module[1024];
    bool bits16 = false;
    gw_key(DRIVER_DBMS, number, key);
    ini_lock();
    const int32_t n = gw_name_lookup(key, module, &bits16);
    ini_unlock();
    const DBMS_ENTRY* e = dbms_entry(number - 1);
    if (n <= 0 || (e && e->use_count > 0 && gw_dbms_ready(number - 1))) continue;
    const std::string text = std::string("the gateway module ") + module + " of DBMS " + std::to_string(number) + " (" +
                             key + " in section QUARN_GATEWAYS) cannot be loaded from " + gw_folder() +
                             " (GatewayFolder)";
    background_message(ctx, text.c_str(), static_cast<int32_t>(text.size()));
    all = false;
  }
  return all;
}

// Background mode: the numeric settings the engine sizes itself by, and
// the folder of its work files, hold values it can use; else one line per
// setting naming it, its value and what it takes.
bool settings_check(GCTX* ctx) {
  struct RANGE {
    const char* key;
    int64_t low, high;
  };
  static constexpr RANGE RANGES[] = {
      {"TaskCacheSize", 0, 1000000},          {"RetryOperationTime", 0, 86400},
      {"DataViewCacheLimit", 0, INT32_MAX},   {"DataViewCacheContextLimit", 0, INT32_MAX},
      {"XMLDepthLimit", 1, 1000000},
  };
  const std::string where = std::string(" in section QUARN_ENV of ") + (ini_file_name() ? ini_file_name() : "");
  bool all = true;
  auto refuse = [&](const std::string& text) {
    background_message(ctx, text.c_str(), static_cast<int32_t>(text.size()));
    all = false;
  };
  auto value_of = [](const char* key) {
    char buf[1024] = {};
    ini_lock();
    int32_t n = ini_read("QUARN_ENV", key, buf, static_cast<int32_t>(sizeof buf) - 1);
    ini_unlock();
    while (n > 0 && buf[n - 1] == ' ') --n;
    std::string v(buf, static_cast<std::size_t>(std::max<int32_t>(n, 0)));
    const std::size_t lead = v.find_first_not_of(' ');
    return lead == std::string::npos ? std::string() : v.substr(lead);
  };
  for (const RANGE& r : RANGES) {
    const std::string v = value_of(r.key);
    if (v.empty()) continue;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (errno == 0 && end && *end == 0 && n >= r.low && n <= r.high) continue;
    refuse("the setting \"" + std::string(r.key) + " = " + v + "\"" + where + " is not a whole number from " +
           std::to_string(r.low) + " to " + std::to_string(r.high));
  }
  const std::string temp = value_of("TempPath");
  if (!temp.empty()) {
    const std::optional<plat::file_info> info = plat::file_stat(temp);
    if (!info || !info->is_dir)
      refuse("the setting \"TempPath = " + temp + "\"" + where + " names no folder");
  }
  return all;
}

// Why the setting "StartApplication" starts nothing: its text as the INI
// file holds it (a number beyond the applications list, none, or no
// number) and the list's size.
std::string start_setting_text(bool out_of_range) {
  char buf[256] = {};
  ini_lock();
  int32_t n = ini_read("QUARN_ENV", "StartApplication", buf, static_cast<int32_t>(sizeof buf) - 1);
  ini_unlock();
  while (n > 0 && buf[n - 1] == ' ') --n;
  std::string value(buf, static_cast<std::size_t>(std::max<int32_t>(n, 0)));
  const std::size_t lead = value.find_first_not_of(' ');
  value = lead == std::string::npos ? std::string() : value.substr(lead);
  const std::string where = std::string(" in section QUARN_ENV of ") + (ini_file_name() ? ini_file_name() : "");
  const std::string systems = "QUARN_SYSTEMS has " + std::to_string(system_table().count());
  if (value.empty()) return "no application to start: \"StartApplication\" is not set" + where + " (" + systems + ")";
  return "\"StartApplication = " + value + "\"" + where +
         (out_of_range ? " names no application: " : " is not the number of an application: ") + systems;
}

// What the built-ins ask of the frame: the applications-list entry of the
// application open (Sys, Pref); the start as an automation server, the
// frame's second start without a user interface (RunMode).
void frame_builtin_services_install() {
  BUILTINS_FRAME_SERVICES b;
  b.noninteractive_start = [](EXP_CTX&) { return startup_state().com_server != 0; };
  b.system_index = [](EXP_CTX&) { return app_current(); };
  builtins_frame_services_set(b);
}

void usr_frame_services_install() {
  USR_FRAME_SERVICES s;
  // The security manager's login waits with the rights while the start-up
  // application is still to be opened (the frame clears it as it opens it).
  s.start_application_pending = [](GCTX*) { return startup_state().start_application != 0; };
  usr_frame_services_set(s);
}

// The GUI-test bridge of test mode ("qnwruner"), loaded for the run.
plat::dynlib& test_bridge() {
  static plat::dynlib bridge;
  return bridge;
}

bool upper_is(int32_t word, char letter) {
  const int c = word & 0xFF;
  return c == letter || c == letter + ('a' - 'A');
}

}  // namespace

STARTUP_STATE& startup_state() {
  static STARTUP_STATE s;
  return s;
}

void startup_warning(const char* text) {
  if (g_window.warning_box) {
    g_window.warning_box(text);
    return;
  }
  std::fprintf(stderr, "quarn: %s\n", text);
  flwmtr_error(nullptr, "%s", text);
}

STARTUP_PRINT_SERVICES startup_print_services_set(const STARTUP_PRINT_SERVICES& services) {
  return std::exchange(g_print, services);
}
const STARTUP_PRINT_SERVICES& startup_print_services() { return g_print; }

STARTUP_REQUEST_SERVICES startup_request_services_set(const STARTUP_REQUEST_SERVICES& services) {
  return std::exchange(g_request, services);
}
const STARTUP_REQUEST_SERVICES& startup_request_services() { return g_request; }

STARTUP_WINDOW_SERVICES startup_window_services_set(const STARTUP_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}
const STARTUP_WINDOW_SERVICES& startup_window_services() { return g_window; }

STARTUP_SCREENS_SERVICES startup_screens_services_set(const STARTUP_SCREENS_SERVICES& services) {
  return std::exchange(g_screens, services);
}
const STARTUP_SCREENS_SERVICES& startup_screens_services() { return g_screens; }

STARTUP_BROWSER_SERVICES startup_browser_services_set(const STARTUP_BROWSER_SERVICES& services) {
  return std::exchange(g_browser, services);
}
const STARTUP_BROWSER_SERVICES& startup_browser_services() { return g_browser; }

STARTUP_MONITOR_SERVICES startup_monitor_services_set(const STARTUP_MONITOR_SERVICES& services) {
  return std::exchange(g_monitor, services);
}
const STARTUP_MONITOR_SERVICES& startup_monitor_services() { return g_monitor; }

STARTUP_MODULES_SERVICES startup_modules_services_set(const STARTUP_MODULES_SERVICES& services) {
  return std::exchange(g_modules, services);
}
const STARTUP_MODULES_SERVICES& startup_modules_services() { return g_modules; }

std::string engine_version_text() {
  Mstring m;
  const_msg_to_mstring(m, startup_state().national == 'H' ? 171 : 170);
  std::string text = m.c_str() ? m.c_str() : "";
  text += " ";
  text += QUARN_VERSION_TEXT;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

namespace {
void cleanup_services_install();
}  // namespace

void startup_services_install(const STARTUP_LAYERS& layers) {
  // Installers that chain their entries onto the ones before them would
  // chain onto themselves on a second start.
  static bool installed = false;
  if (installed) return;
  installed = true;
  engine_services_install();
  cleanup_services_install();
  builtins_register_all();
  frame_builtin_services_install();
  usr_frame_services_install();
  builtins_expr_services_install();
  for (void (*install)() : layers.install)
    if (install) install();
  // The runtime's messages: the window's status line or the background
  // line.
  EVENT_FRAME_SERVICES ev;
  ev.status_line_show = frame_status_line_show;
  event_frame_services_set(ev);
}

int engine_init(const char* command_line, const STARTUP_LAYERS& layers) {
  STARTUP_STATE& st = startup_state();
  // 1-2. The per-thread lock record and the main thread's context. The
  // services of every layer go in first: the context's members reach their
  // layers through them.
  thread_lock_rec_attach();
  // One use of the memory layer for the run (the clean-up's last step gives it back).
  mem_init();
  // A second start in the process begins from a fresh state (the first
  // shut-down left the main context gone and its words as they were).
  st = STARTUP_STATE{};
  startup_services_install(layers);
  // 3. A library that fails to load is reported through the data layer's
  // report box (installed with the services above) for the whole process.
  dll_load_failure_hook_install();
  engine_cleanup_rearm();
  st.command_line = command_line ? command_line : "";
  // "/INI=" names the INI file before any context reads its settings.
  {
    std::string copy = st.command_line;
    ini_take_file_option(copy.data());
  }
  st.main_context = new GCTX(GCTX_DEFAULT_ID);
  GCTX* ctx = st.main_context;
  st.main_use = new GCTX_USE(ctx);
  // 4. The local-language library; the national mode from its callback.
  local_dll_load();
  st.national = local_language_letter();
  if (!g_print.merge_library_load())
    fatal(("output merge dll was not found: " + plat::engine_folder() + "/libqnmerge.so").c_str());
  // 5. The command line.
  st.com_server = st.command_line.find("/QuarnAsCOMServer") != std::string::npos;
  // 6. The resource library.
  if (!res_library_load()) fatal("Missing resources, Cannot continue!!");
  // 7-8. The INI file and the environment. The open's milestone reaches the
  // activity log only while the monitor is on, which a start's own monitor
  // is not yet: its settings are in the file being opened.
  ctx->env.k.resident_ini = 0;
  ini_open(1);
  ctx->env.load();
  st.background = upper_is(ctx->env.k.application_startup, 'B');
  st.toolkit = env_globals().enable_new_toolkit != 0;
  st.server_mode = static_cast<char>(std::toupper(static_cast<unsigned char>(env_globals().activate_requests_server)));
  if (st.server_mode != 'Y') st.server_mode = 'N';
  st.test_mode = env_globals().access[ALLOW_TESTING] != 0 && !st.background;
  // The command line moved over its leading blanks, and its length without
  // trailing ones (steps 8 and 10 read it).
  std::string trimmed = st.command_line;
  st.trimmed_length = cmdline_trimmed_len(trimmed.data());
  if (st.toolkit && st.trimmed_length == 3) std::memcpy(st.toolkit_prefix, trimmed.data(), 3);
  // The record read above is the one a second read would give: its load
  // reads no logical name and nothing it reads changes until the INI
  // file closes.
  ini_lock();
  ctx->env.load_logical_names();
  ini_unlock();
  g_monitor.log_names_init();
  ini_lock();
  ctx->env.load_printers();
  ctx->env.load_services();
  ini_unlock();
  lang_list_load();
  env_globals().multi_user_copy = ctx->env.k.multi_user;
  env_globals().load_resident_files_copy = ctx->env.k.load_resident_files;
  // 9. Test mode: the GUI-test bridge.
  if (st.test_mode) {
    plat::dynlib& bridge = test_bridge();  // stays loaded for the run
    if (!bridge.open(STARTUP_TEST_BRIDGE_MODULE, false)) fatal("winrunner dll was not found");
    for (const char* entry : {"winruner_dll_already_up", "winruner_handler", "winruner_dll_init",
                              "winruner_dll_init_language", "winruner_set_status_text"})
      if (!bridge.symbol(entry, false)) fatal("winrunner dll was not found");
    using already_up_fn = int (*)();
    auto already_up = reinterpret_cast<already_up_fn>(bridge.symbol("winruner_dll_already_up", false));
    if (already_up() != 0) fatal("Only one instance of Quarn can be run with Testing Environment");
  }
  // 10. The command line's length, constant-maintenance mode, the data layer.
  st.version_run = cmdline_is_version(trimmed.c_str(), st.trimmed_length);
  st.const_maintenance = st.toolkit && st.background && cmdline_is_qnconst(trimmed.c_str(), st.trimmed_length);
  gateway_folder_set();
  ctx->timers_setting_take();
  ctx->fm_start();
  // 11. The logo window.
  if (!st.background && !st.version_run && g_window.logo_show) g_window.logo_show();
  // 12. The translation file; the storage-conversion layer's code-page
  // tables (once per process); raw printing.
  ctx->translation.open(nullptr);
  oem_tables_init();
  // 13. The request-broker library.
  {
    const int32_t r = g_request.broker_startup(st.server_mode == 'Y' ? "Mrg" : "Quarn", 0x2002);
    if (r != 0 && r != -203) {
      char text[100] = {};
      g_request.broker_error_text(r, text, sizeof text);
      fatal(text);
    }
    g_request.broker_settings(ctx->env.k.requester_timeout, ctx->env.k.server_timeout > 0 ? 1 : 0);
  }
  // 14. The control-file layer's placeholder field; the application table's
  // first slot.
  ktf_placeholder_init();
  if (!st.version_run) {
    ctl_vec().lock();
    ctl_vec().ensure_main();
    ctl_vec().unlock();
  }
  // 15. The servers list, the databases, the constant file.
  server_table_load(&ctx->env.k.resident_ini);
  // The server kinds the broker library offers; with its SOAP server the
  // table gains the default SOAP server when it has none.
  server_types_load();
  const_file_qnconst_set(st.const_maintenance != 0);
  if (!const_file_load()) return STARTUP_STOP;
  // 16. The national mode from the constant file; the web-online section.
  if (!st.national) {
    const int32_t language = const_file_language();
    st.national = language == 'H' || language == 'J' || language == 'K' ? static_cast<char>(language) : 0;
    if (st.national) local_language_letter_set(st.national);
  }
  if (!st.background) gui_display_open(startup_state().main_context);
  web_online_load();
  // 17. The version run.
  if (st.version_run) {
    const std::string text = engine_version_text();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    return STARTUP_VERSION_DONE;
  }
  // 18. The right-to-left text library of the Hebrew edition.
  if (st.national == 'H') {
    static plat::dynlib rtl;
    if (!rtl.is_open() && !rtl.open(STARTUP_RTL_MODULE, false)) fatal("V2L32.DLL was not found");
  }
  // 19. The databases, the collating tables, the colour and font maps.
  db_table_load(&ctx->env.databases, ctx->env.k.default_database);
  collate_tables_load();
  g_tables.colors = new COLOR_TABLE(ctx);
  {
    const char* name = ctx->env.k.color_definition_file ? ctx->env.k.color_definition_file : "";
    if (!g_tables.colors->set_file(name)) fatal_box(std::string("COLOR MAP FILE - Could not open ") + name);
  }
  g_tables.fonts = new FONT_TABLE(ctx);
  {
    const char* name = ctx->env.k.font_definition_file ? ctx->env.k.font_definition_file : "";
    if (!g_tables.fonts->set_file(name)) fatal_box(std::string("FONT MAP FILE - Could not open ") + name);
  }
  ctx->apps.colors = g_tables.colors;
  ctx->apps.fonts = g_tables.fonts;
  // 20. The applications list and the start-up application.
  system_table_load(&ctx->env.system_lines);
  st.start_application = ctx->env.k.start_application;
  bool start_refused = false;
  if (st.start_application < 0 || static_cast<uint32_t>(st.start_application) > system_table().count()) {
    start_refused = true;
    st.start_application = 0;
  }
  {
    const CTL_CHOICE choice = ctl_file_from_cmdline(st.command_line.c_str());
    if (choice.decided && choice.application) st.start_application = choice.application;
  }
  // A background run with no application to start would end at once,
  // silent: it names the setting instead and fails.
  if (st.background && !st.start_application && !st.const_maintenance && st.server_mode != 'Y' && !st.com_server) {
    const std::string text = start_setting_text(start_refused);
    background_message(ctx, text.c_str(), static_cast<int32_t>(text.size()));
  }
  // A gateway the settings name that cannot load stops a background run,
  // and so does a setting the engine cannot use.
  if (st.background && st.start_application && !gateways_check(ctx)) st.start_application = 0;
  if (st.background && st.start_application && !settings_check(ctx)) st.start_application = 0;
  // 21. The keyboard map.
  {
    const char* name = ctx->env.k.keyboard_mapping_file ? ctx->env.k.keyboard_mapping_file : "";
    if (!kbdmap_load(name) && *name) fatal_box(std::string("KEYBOARD MAP FILE - Could not open ") + name);
  }
  // 22. Month and day names; the users file.
  {
    Mstring months, days;
    const_msg_to_mstring(months, 5);
    const_msg_to_mstring(days, 6);
    date_names_set(months.c_str(), 10, days.c_str(), 10);
  }
  // 23. The event manager's first action level and idle timer. The server
  // links' settings and timers: the one-minute idle check, and the
  // keep-alive pass every half of "ServerTimeout" seconds when it is
  // positive (the links' keep-alive interval; else "KeepAliveInterval").
  ctx->events.level_push_base();
  {
    REMOTE_CONFIG links = remote_config_from_settings();
    if (ctx->env.k.server_timeout > 0) links.keepalive_seconds = ctx->env.k.server_timeout;
    remote_config_set(links);
    db_idle_timer_start();
    remote_keepalive_start();
  }
  // 24. The INI file closed (written back when changed).
  ini_close();
  if (!st.background && g_window.window_system_init) g_window.window_system_init();
  // 25. The flow monitor started ("LoadMonitor"); the broker in server mode.
  if (ctx->env.k.load_monitor) g_monitor.monitor_settings_load();
  if (ctx->env.k.remote_flow_monitor) g_monitor.monitor_remote_open();
  if (st.server_mode == 'Y' && !st.com_server) g_request.broker_launch();
  // 26. The European currency table.
  g_tables.euro = new EURO_TBL();
  ctx->apps.euro = g_tables.euro;
  {
    const int r = euro_startup_load(g_tables.euro);
    const std::string name = ctx->env.k.euro_file ? ctx->env.k.euro_file : "";
    if (r == -11) {
      startup_warning(("EUROPEAN CURRENCY CONVERSION FILE - No records loaded from " + name).c_str());
    } else if (r != 0) {
      startup_warning(("EUROPEAN CURRENCY CONVERSION FILE - " + name +
               " was partially loaded, incorrect records were detected")
                  .c_str());
    }
  }
  // 27. Milestone 10.
  {
    char text[600];
    char cwd[512];
    std::snprintf(text, sizeof text, "%ld %s", static_cast<long>(::getpid()),
                  ::getcwd(cwd, sizeof cwd) ? cwd : "");
    flwmtr_engine_log(ctx, 10, text, 0);
  }
  // 28. The resident-files manager, with "LoadResidentFiles": the code its
  // making fails with is shown as that message, and the start goes on.
  if (env_globals().load_resident_files_copy) {
    if (const int32_t code = resident_manager_make()) ctx->msgs.show(code, 1, nullptr, 0, 0, 0, 0);
  }
  return STARTUP_GO_ON;
}

namespace {

// The engine's clean-up steps (engine_cleanup runs them in order, at the end
// of the shut-down and on the fatal exit). Each releases only what its owner
// made; a second call finds nothing.
void cleanup_resources() {
  res_library_free();
}
void cleanup_windows() {
  if (!startup_state().background && g_window.window_system_free) g_window.window_system_free();
}
void cleanup_screens() {
  if (!startup_state().background) gui_display_close(startup_state().main_context);
}
void cleanup_settings_lists() {
  server_table_free();
  server_types_free();
  system_table_free();
  db_table_free();
  lang_list_free();
  delete g_tables.colors;
  g_tables.colors = nullptr;
  if (GCTX* ctx = startup_state().main_context) ctx->apps.colors = nullptr;
}
// The control-file layer's placeholder field, when it was made.
void cleanup_control_files() { ktf_placeholder_term(); }
// The main context's data layer (its cursors, gateway objects and file
// slots; the gateway list with the last user) and the storage conversion
// tables. The gateway libraries stay loaded: the user modules among them
// are released with the main context (step 19), after this step.
void cleanup_data_layer() {
  if (GCTX* ctx = startup_state().main_context) ctx->fm_stop();
  oem_tables_term();
}
// The user modules of the main context's runtime: each loaded module's
// release routine (the integration layer's module table).
void cleanup_user_modules() {
  if (GCTX* ctx = startup_state().main_context) g_modules.user_modules_release(ctx);
}
// The data layer's process-wide timers: the remote links' idle check and
// keep-alive pass, their hooks taken off the event context. (The lock wait's
// retry timer lives only for the wait that made it.)
void cleanup_data_timers() {
  db_idle_timer_stop();
  remote_keepalive_stop();
}
// The printing layer's state: the main context's form output state.
void cleanup_print() { g_print.layer_release(); }
// The main context's event context: the action levels still pushed (the
// start-up's first one last, with its idle timer) and its callback. Its
// queues go with the event layer's (the application server's part of
// this step) and the context itself at step 19.
void cleanup_events() {
  GCTX* ctx = startup_state().main_context;
  if (!ctx) return;
  EVENT_CTX& ev = ctx->events;
  while (ev.level_count() > 1) ev.level_pop();
  if (ev.level_count() == 1) ev.level_pop_base();
  ev.idle_timer_stop();
  ev.callback_set(nullptr);
}
// The libraries loaded on demand: the template merge library (freed once
// its last merge context is gone) and the test bridge.
void cleanup_libraries() {
  g_print.merge_library_unload();
  test_bridge().close();
}
// The run's use of the memory layer.
void cleanup_memory() { mem_term(); }
// The flow monitor that "LoadMonitor" started (step 25 of the start-up).
// The remote monitor's channel is closed by the shut-down before the
// clean-up; on the fatal exit it is closed here, before the main context
// it works for goes.
void cleanup_monitor() {
  const GCTX* ctx = startup_state().main_context;
  if (ctx && ctx->env.k.load_monitor) g_monitor.monitor_stop();
  g_monitor.monitor_remote_close();
}
void cleanup_exit_milestone() { flwmtr_engine_log(startup_state().main_context, 999, nullptr, 0); }
void cleanup_ini_and_keys() {
  ini_close();
  kbdmap_free_lines();
  secnames_free();
}
void cleanup_monitor_buffers() { g_monitor.log_names_free(); }
void cleanup_main_context() {
  STARTUP_STATE& st = startup_state();
  st.command_line.clear();
  if (st.main_context) {
    delete st.main_use;
    st.main_use = nullptr;
    delete st.main_context;
    st.main_context = nullptr;
  }
  env_globals_free();
  thread_lock_rec_detach();
}

uint32_t g_main_thread = 0;

void cleanup_services_install() {
  g_main_thread = plat::current_thread_id();
  CLEANUP_SERVICES c;
  c.main_thread = [] { return plat::current_thread_id() == g_main_thread; };
  c.step[1] = cleanup_resources;
  c.step[2] = cleanup_print;
  c.step[3] = cleanup_user_modules;
  c.step[4] = cleanup_data_timers;
  c.step[5] = cleanup_events;
  c.step[6] = cleanup_control_files;
  c.step[7] = cleanup_windows;
  c.step[8] = cleanup_screens;
  c.step[9] = web_online_free;
  c.step[10] = const_file_unload;
  c.step[11] = cleanup_data_layer;
  c.step[12] = cleanup_libraries;
  c.step[13] = cleanup_settings_lists;
  c.step[14] = cleanup_exit_milestone;
  c.step[15] = cleanup_monitor;
  c.step[16] = cleanup_ini_and_keys;
  c.step[17] = local_dll_unload;
  c.step[18] = cleanup_monitor_buffers;
  c.step[19] = cleanup_main_context;
  c.step[20] = cleanup_memory;
  cleanup_services_set(c);
}

}  // namespace

int engine_shutdown() {
  STARTUP_STATE& st = startup_state();
  GCTX* ctx = st.main_context;
  // The resident files' copies go first, while the data layer stands.
  resident_manager_end();
  if (ctx) ctx->translation.close();
  if (ctx) ctx->env.k.resident_ini = 0;
  delete g_tables.fonts;
  g_tables.fonts = nullptr;
  delete g_tables.euro;
  g_tables.euro = nullptr;
  if (ctx) {
    ctx->apps.fonts = nullptr;
    ctx->apps.euro = nullptr;
  }
  collate_tables_free();
  g_monitor.monitor_remote_close();
  engine_cleanup();
  return 0;
}

int engine_main(const char* command_line, const STARTUP_LAYERS& layers) {
  const int r = engine_init(command_line, layers);
  if (r == STARTUP_STOP) return 1;
  if (r == STARTUP_VERSION_DONE) return engine_shutdown();
  STARTUP_STATE& st = startup_state();
  // A single-context server serves its requests without a window.
  if (!st.background && st.server_mode != 'Y' && !(g_window.windows_available && g_window.windows_available())) {
    std::fprintf(stderr,
                 "quarn: a windowed start needs the window system, which this engine does not have; "
                 "set \"ApplicationStartup = B\" in section QUARN_ENV to run in background mode\n");
    engine_shutdown();
    return 2;
  }
  const int frame = run_frame(st.main_context, 0);
  // A stored task the run could not load (its record damaged, missing or
  // too big) left the run short: said in one line, unless another line
  // already said why the run failed.
  if (st.background && st.server_mode != 'Y' && st.messages_shown == 0 && task_load_refusals() > 0) {
    const std::string text = task_load_refusal_text();
    background_message(st.main_context, text.c_str(), static_cast<int32_t>(text.size()));
  }
  // A server's messages of its requests belong to their replies.
  const bool failed = windowless() && (st.server_mode != 'Y' ? st.messages_shown : st.job_messages_shown) > 0;
  const int down = engine_shutdown();
  return frame ? frame : down ? down : failed ? 1 : 0;
}
