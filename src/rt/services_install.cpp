#include "rt/services_install.h"

#include <memory>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/core/fatal.h"
#include "base/hooks/flwmtr.h"
#include "base/sys/file_path.h"
#include "base/sys/raw_print.h"
#include "base/sys/temp_files.h"
#include "base/sys/timer_tbl.h"
#include "base/sys/translation_file.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/text/utf8.h"
#include "base/value/valtext.h"
#include "expr/func_tab.h"
#include "fm/fm_install.h"
#include "fm/io/io_services.h"
#include "fm/replay/type_numbers.h"
#include "fm/remote/remote_link.h"
#include "fm/txn/lock_table.h"
#include "fm/txn/lockfile.h"
#include "platform/loggw.h"
#include "platform/path.h"
#include "props/forms/forms_services.h"
#include "repository/app/sections.h"
#include "repository/apps/app_open.h"
#include "repository/apps/app_refs.h"
#include "repository/apps/hooks.h"
#include "repository/const_file.h"
#include "repository/task/prg_call.h"
#include "repository/task/task_def.h"
#include "rt/apps_install.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_rec.h"
#include "rt/props_install.h"
#include "rt/rt_install.h"
#include "rt/run/gctx.h"
#include "rt/run/rt_command.h"
#include "rt/run/run_install.h"
#include "rt/task/task_services.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/languages.h"
#include "settings/print_attr.h"
#include "settings/sect_hooks.h"
#include "settings/users/usr_services.h"

namespace {

// Fills the entries of a table that has no getter: the current table is
// taken out, completed and put back (before threads start).
template <class T, class FILL>
void complete(T (*set)(const T&), FILL fill) {
  T table = set(T{});
  fill(table);
  set(table);
}

GCTX* ctx_of(GCTX* ctx) { return gctx_of(ctx); }

// Members of the context a service is asked for (see gctx_of).
FILE_TBL* ctx_files(GCTX* ctx) {
  GCTX* c = ctx_of(ctx);
  return c ? &c->files : nullptr;
}
ENV_RECORD* ctx_env(GCTX* ctx) {
  GCTX* c = ctx_of(ctx);
  return c ? &c->env : nullptr;
}
double ctx_number(GCTX* ctx) {
  GCTX* c = ctx_of(ctx);
  return c ? c->context_id() : GCTX_DEFAULT_ID;
}
bool ctx_not_default(GCTX* ctx) { return ctx && ctx->not_default(); }
bool ctx_generated_id(GCTX* ctx) { return ctx && ctx->generated_id(); }

bool background() { return env_globals().background_mode != 0; }

// The name with the context's logical names translated, into out (room
// bytes, NUL-terminated); with drop_unknown a reference to an undefined
// name is cut out.
void translated(GCTX* c, const char* name, char* out, int32_t room, bool forced, bool drop_unknown = false) {
  if (!out || room <= 0) return;
  char work[LOGNAMES_PATH_SIZE + 1] = {};
  std::snprintf(work, sizeof work, "%s", name ? name : "");
  int32_t n = static_cast<int32_t>(std::strlen(work));
  if (c) {
    const int remove = drop_unknown ? 1 : 0;
    n = forced ? c->lognames.translate_forced(work, LOGNAMES_PATH_SIZE, n, remove)
               : c->lognames.translate(work, LOGNAMES_PATH_SIZE, n, 0, nullptr, remove);
    work[n < 0 ? 0 : n > LOGNAMES_PATH_SIZE ? LOGNAMES_PATH_SIZE : n] = '\0';
  }
  std::snprintf(out, static_cast<size_t>(room), "%s", work);
}

std::string translated_text(GCTX* ctx, const std::string& text, bool forced) {
  char out[LOGNAMES_PATH_SIZE + 1];
  translated(ctx_of(ctx), text.c_str(), out, sizeof out, forced, true);
  return out;
}

// The logon block of a security manager asked for while no context exists:
// blank, one per thread.
USR_LOGON contextless_logon() {
  thread_local struct {
    char id[30], password[20], name[30], note[256];
    char user_text[USR_USER_TEXT_SIZE], password_text[USR_PASSWORD_TEXT_SIZE];
  } block = [] {
    decltype(block) b;
    std::memset(&b, ' ', sizeof b);
    b.user_text[0] = b.password_text[0] = '\0';
    return b;
  }();
  return USR_LOGON{block.id, block.password, block.name, block.note, block.user_text, block.password_text};
}

// ---- the foundation ----

// The fatal exit's answers of the run layer and the layers below it: the
// calling thread's context, its kind, the teardown of its runtime, locks
// and open application, the lock file, the engine clean-up and the
// context's message sink, the table whole (the application server, the
// window system and the error log answer tables of their own).
void fatal_install() {
  FATAL_SERVICES s;
  s.current = []() -> WIN_FATAL* {
    GCTX* c = gctx_current();
    return c ? &c->win_fatal : nullptr;
  };
  s.background_mode = background;
  s.not_default = ctx_not_default;
  s.generated_id = ctx_generated_id;
  s.is_app_server = [](GCTX* ctx) { return ctx && ctx->is_app_server(); };
  s.appsrv_release = [](GCTX* ctx) {
    if (ctx) ctx->appsrv_release();
  };
  // The context is torn down after it: the task instances it keeps (the
  // levels left open and the resident tasks) go before the definitions
  // they use; those the levels left still hold go next, those cached with
  // the applications' close.
  s.emergency_close = [](GCTX* ctx) {
    if (!ctx) return;
    ctx->rt.emergency_close();
    ctx->rt.resident().trm();
    ctx->rt.emergency_levels_release();
  };
  s.lock_detach = [](GCTX* ctx) {
    if (ctx && ctx->fm_started()) lock_detach(ctx->fm);
  };
  s.app_close = [](GCTX* ctx) {
    if (ctx && ctx->ctl_stack().depth() > 0) app_close(ctx->apps, 1);
  };
  s.lockfile_stop = lockfile_stop;
  s.engine_cleanup = engine_cleanup;
  s.msg_error_show = [](int number, int32_t code, char) {
    if (GCTX* c = gctx_current()) c->msgs.show_text(number, nullptr, 0, code, 0);
  };
  fatal_services_set(s);
}

// The conversion-table file of the default context: logical names
// translated, else the name in the engine's folder.
std::FILE* conv_file_open(const char* name) {
  char path[FILE_NAME_ROOM] = {};
  lognames_file_path(name, path);
  std::optional<std::string> os = plat::os_path(path);
  return os && !os->empty() ? std::fopen(os->c_str(), "r") : nullptr;
}

void text_fill() {
  CHAR_TABLES_SERVICES c;
  c.conv_file_open = conv_file_open;
  c.oem_switch = [] {
    const GCTX* ctx = gctx_current();
    return ctx && ctx->oem_switch ? 1 : 0;
  };
  char_tables_services_set(c);

  UTF8_SERVICES u;
  u.evaluator_of = [](GCTX* ctx) { return &ctx->evaluator; };
  u.code_page_of = [](const EXP_CTX* e) { return static_cast<int32_t>(e->code_page); };
  utf8_services_set(u);

  // The library reads settings as an application does: credentials masked.
  LOCAL_LIB_SERVICES l;
  l.ini_read = [](const char* section, const char* key, char* buffer, int32_t size) {
    return ini_read_masked(section, key, buffer, size);
  };
  local_lib_services_set(l);
  expr_local_hook_install();
}

void sys_fill() {
  RAW_PRINT_SERVICES raw;
  raw.printer_at = [](void* context, int32_t index, RAW_PRINTER_ENTRY* out) {
    GCTX* c = ctx_of(static_cast<GCTX*>(context));
    const PRINTER_DEF* p = c && index >= 0 ? c->env.printer_at(index) : nullptr;
    if (!p || !out) return false;
    out->name = p->name;
    out->device = p->device;
    return true;
  };
  raw.context_number = [](void* context) {
    GCTX* c = ctx_of(static_cast<GCTX*>(context));
    return c ? static_cast<int32_t>(c->context_id()) : 0;
  };
  raw_print_services_set(raw);

  // The I/O files' context: its file table, its data-layer context and the
  // command runner of the default context.
  IO_SERVICES io;
  io.file_table = ctx_files;
  io.fm_context = [](GCTX* ctx) -> FM_CTX* {
    GCTX* c = ctx_of(ctx);
    return c && c->fm_started() ? &c->fm : nullptr;
  };
  io.is_default_context = [](GCTX* ctx) { return ctx && ctx->is_default(); };
  io.command_run = [](GCTX* ctx, const char* command, char wait, int32_t show, int32_t* exit_code) {
    return rt_command_run(ctx, command, wait, show, exit_code);
  };
  io_services_set(io);

  complete(&temp_ctx_services_set, [](TEMP_CTX_SERVICES& s) {
    s.file_table = ctx_files;
    s.context_id = ctx_number;
    s.temp_path = [](GCTX* ctx, char* out, int32_t room) {
      GCTX* c = ctx_of(ctx);
      translated(c, c ? c->env.setting_str(SET_TEMP_PATH) : "", out, room, false);
    };
  });

  TRANSLATION_SERVICES tr = translation_services();
  tr.file_table = ctx_files;
  tr.name_translate = [](GCTX* ctx, const char* name, char* out, int32_t room) {
    translated(ctx_of(ctx), name, out, room, false);
  };
  // TRANSLATION_FILE::open(null) opens the current language's file.
  tr.current_file = [](GCTX* ctx) { return lang_current_file(ctx); };
  translation_services_set(tr);
}

// ---- the settings layer ----

void ini_fill() {
  INI_SERVICES s;
  // The INI layer's messages go to the calling context's message sink, on a
  // thread without a context to the trace log.
  s.message = [](int number, const char* text) {
    if (GCTX* c = gctx_of(nullptr))
      c->msgs.show_text(number, text, text ? static_cast<int32_t>(std::strlen(text)) : 0, 0, 0);
    else
      loggw_put(LOGGW_DEFAULT, 0, "system message %d: %s", number, text ? text : "");
  };
  s.num_ctx = []() -> NUM_CTX* {
    GCTX* c = gctx_current();
    return c ? &c->num : nullptr;
  };
  ini_services_set(s);
}

void lognames_fill() {
  LOGNAMES_SERVICES s;
  s.current = gctx_current;
  s.main = gctx_default;
  s.translator = [](GCTX* ctx) -> LOGICAL_NAMES* {
    GCTX* c = ctx_of(ctx);
    return c ? &c->lognames : nullptr;
  };
  s.env = ctx_env;
  s.overrides = [](GCTX* ctx) -> PARAM_DICT* {
    GCTX* c = ctx_of(ctx);
    return c ? &c->overrides : nullptr;
  };
  s.file_table = ctx_files;
  s.context_id = ctx_number;
  // The main application's base directory, from its header.
  s.app_base_dir = [](GCTX*) -> const char* {
    thread_local std::string dir;
    dir = app_header_text(0, APP_HDR_BASE_DIR_AT);
    return dir.c_str();
  };
  lognames_services_set(s);
}

// The print attribute file named by the header of the context's current
// application.
void print_attr_fill() {
  PRINT_ATTR_SERVICES s;
  s.app_file = [](GCTX* ctx, char* out, int32_t room) {
    if (!out || room <= 0) return;
    out[0] = '\0';
    GCTX* c = ctx_of(ctx);
    if (!c) return;
    const std::string name = app_header_text(c->ctl_stack().top(), APP_HDR_PRINT_ATTR_AT);
    std::snprintf(out, static_cast<std::size_t>(room), "%s", name.c_str());
  };
  print_attr_services_set(s);
}

// A reload of the settings restarts the main context's idle timer when it
// runs (the new "IdleTime" counts from now).
void env_load_fill() {
  ENV_LOAD_SERVICES s;
  s.idle_timer_reset = [](int32_t ms) {
    GCTX* main = gctx_default();
    if (main && main->events.idle_timer() >= 0) main->events.idle_timer_reset(ms);
  };
  env_load_services_set(s);
}

// The formatters of the calling thread's context, over its numeric context
// (made again when the thread runs another context).
PIC_FMT* context_formatter() {
  GCTX* g = gctx_of(nullptr);
  if (!g) return nullptr;
  thread_local std::unique_ptr<PIC_FMT> fmt;
  thread_local const GCTX* owner = nullptr;
  thread_local const NUM_CTX* num = nullptr;
  if (!fmt || owner != g || num != &g->num) {
    fmt = std::make_unique<PIC_FMT>(&g->num, g);
    owner = g;
    num = &g->num;
  }
  return fmt.get();
}

// The form items' source tables released through the application table's
// references, in the calling thread's context, and its formatters.
void forms_fill() {
  complete(&forms_services_set, [](FORMS_SERVICES& s) {
    s.formatter = context_formatter;
    // The flag word of the calling thread's event context.
    s.event_flags = [] {
      GCTX* g = gctx_of(nullptr);
      return g ? static_cast<int32_t>(g->events.flags_get()) : 0;
    };
    s.source_release = [](const COMP_REF* ref) {
      GCTX* g = gctx_of(nullptr);
      if (g && ref) file_def_release_ref(g->ctl_stack(), *ref);
    };
  });
}

// The users file's and the security manager's table, answered whole: the
// context's environment, logon block, messages and events, and the open
// applications of the context's stack (the application table's fill).
void users_fill() {
  USR_SERVICES s;
  usr_app_fill(s, [](GCTX* ctx) -> CTL_STACK* {
    GCTX* c = ctx_of(ctx);
    return c ? &c->ctl_stack() : nullptr;
  });
  s.users_path = [](GCTX* ctx) -> std::string {
    GCTX* c = ctx_of(ctx);
    return c ? c->env.setting_str(SET_USERS_FILE) : "";
  };
  s.translate_names = [](GCTX* ctx, const std::string& text) { return translated_text(ctx, text, false); };
  s.translate_forced = [](GCTX* ctx, const std::string& text) { return translated_text(ctx, text, true); };
  s.login_mode = [](GCTX* ctx) {
    GCTX* c = ctx_of(ctx);
    return c && c->env.k.system_login ? c->env.k.system_login : 'N';
  };
  s.background_mode = [](GCTX*) { return background(); };
  s.oem_convert = [](GCTX*, char* text, int32_t length, bool to_ansi) {
    if (!text || length <= 0 || !conv_tables_loaded()) return;
    const std::string source(text, static_cast<size_t>(length));
    if (to_ansi)
      oem_to_ansi_pad(text, length, source.data(), length);
    else
      ansi_to_oem_pad(text, length, source.data(), length);
  };
  // The users file takes its settings as they are written (it hashes the
  // supervisor password it reads): keys of the record through the record,
  // the others from their section unmasked.
  s.env_value = [](GCTX* ctx, const char* key) -> const char* {
    GCTX* c = ctx_of(ctx);
    if (!c || !key) return nullptr;
    thread_local char value[1024];
    if (c->env.format_value(key, value, sizeof value)) return value;
    for (const char* section : {"QUARN_ENV", "QUARN_SPECIALS"}) {
      int32_t n = ini_read(section, key, value, sizeof value - 1);
      while (n > 0 && value[n - 1] == ' ') --n;
      if (n > 0) {
        value[n] = '\0';
        return value;
      }
    }
    return nullptr;
  };
  s.logon = [](GCTX* ctx) {
    GCTX* c = ctx_of(ctx);
    if (!c) return contextless_logon();
    ENV_RECORD& e = c->env;
    return USR_LOGON{e.user_id, e.password, e.user_name, e.user_note, e.user_id_text, e.password_text};
  };
  s.saved_login = [](GCTX* ctx, char* id30, char* password20) {
    GCTX* c = ctx_of(ctx);
    if (!c || !c->env.saved_login) return false;
    std::memcpy(id30, c->env.saved_user_id, 30);
    std::memcpy(password20, c->env.saved_password, 20);
    return true;
  };
  s.drop_saved_login = [](GCTX* ctx) {
    if (GCTX* c = ctx_of(ctx)) c->env.clear_saved_login();
  };
  // A numbered system message through the context's message sink.
  s.message = [](GCTX* ctx, int32_t number) {
    if (GCTX* c = ctx_of(ctx)) c->msgs.show_text(number, nullptr, 0, 0, 0);
  };
  // A text of its own through the context's message sink, without touching
  // its events.
  s.message_text = [](GCTX* ctx, const std::string& text) {
    if (GCTX* c = ctx_of(ctx)) c->msgs.show_text(-1, text.data(), static_cast<int32_t>(text.size()), 0, 0);
  };
  s.log_line = [](GCTX*, const std::string& text) { flwmtr_msg(nullptr, "%s", text.c_str()); };
  s.event_post_front = [](GCTX* ctx, int32_t event) {
    GCTX* c = ctx_of(ctx);
    if (!c) return;
    EVENT_REC rec;
    event_rec_set(rec, static_cast<uint16_t>(event));
    c->events.post_to_front();
    c->events.event_post(rec, 0, false, 0);
    c->events.post_to_end();
  };
  usr_services_set(s);

  complete(&lang_ctx_services_set, [](LANG_CTX_SERVICES& l) {
    l.env = ctx_env;
    l.translation = [](GCTX* ctx) -> TRANSLATION_FILE* {
      GCTX* c = ctx_of(ctx);
      return c ? &c->translation : nullptr;
    };
  });
}

// ---- the remote links' hooks ----

// The remote links register argument-less hooks (the idle check, the
// keep-alive pass); one event hook of the default context runs them.
constexpr int REMOTE_HOOK_ROOM = 4;
std::atomic<REMOTE_HOOK_FN> g_remote_hooks[REMOTE_HOOK_ROOM];

void remote_hooks_run(GCTX*) {
  for (auto& h : g_remote_hooks)
    if (REMOTE_HOOK_FN f = h.load()) f();
}

EVENT_CTX* default_events() {
  GCTX* c = gctx_default();
  return c ? &c->events : nullptr;
}

void remote_fill() {
  REMOTE_SERVICES r;
  r.event_hook_add = [](REMOTE_HOOK_FN hook) {
    EVENT_CTX* events = default_events();
    if (!events) return;
    for (auto& h : g_remote_hooks)
      if (h.load() == hook) return;
    for (auto& h : g_remote_hooks) {
      REMOTE_HOOK_FN none = nullptr;
      if (h.compare_exchange_strong(none, hook)) break;
    }
    if (!events->hook_present(&remote_hooks_run)) events->hook_add(&remote_hooks_run);
  };
  r.event_hook_remove = [](REMOTE_HOOK_FN hook) {
    bool left = false;
    for (auto& h : g_remote_hooks) {
      REMOTE_HOOK_FN mine = hook;
      h.compare_exchange_strong(mine, nullptr);
      left = left || h.load() != nullptr;
    }
    EVENT_CTX* events = default_events();
    if (!left && events && events->hook_present(&remote_hooks_run)) events->hook_remove(&remote_hooks_run);
  };
  remote_services_set(r);
}

// Typed-number replay posts to the default context's event manager.
void replay_fill() {
  TYPE_NUMBERS_SERVICES s;
  s.action_post = [](uint16_t action) {
    if (EVENT_CTX* events = default_events()) events->action_post(action);
  };
  s.event_post = [](uint16_t code, uint8_t ch) {
    EVENT_CTX* events = default_events();
    if (!events) return;
    EVENT_REC rec;
    event_rec_set(rec, code);
    rec.ch = ch;
    events->event_post(rec, 0, false, 0);
  };
  type_numbers_services_set(s);
}

// The timer table's answers of the context: the modes and window part of
// the timer's context, the default context's table, the kind of its first
// main task and its current task's name, and its event manager's post,
// fetch and queue test (an error line goes to the monitor's own table).
void timer_fill() {
  TIMER_SERVICES t;
  t.background_mode = background;
  t.not_default = ctx_not_default;
  t.generated_id = ctx_generated_id;
  t.is_app_server = [](GCTX* ctx) {
    GCTX* c = ctx_of(ctx);
    return c && c->is_app_server();
  };
  t.first_main_task_kind = [](GCTX* ctx) -> char {
    GCTX* c = ctx_of(ctx);
    const TASK_DEF* main = c ? c->tree.first_main_task() : nullptr;
    return main ? main->kind() : '\0';
  };
  t.task_name = [](GCTX* ctx) -> const char* {
    // The text lives until the thread asks again.
    static thread_local std::string name;
    GCTX* c = ctx_of(ctx);
    name = c && c->tree.cur.task ? c->tree.cur.task->name() : std::string();
    return name.c_str();
  };
  t.win_fatal = [](GCTX* ctx) -> WIN_FATAL* {
    GCTX* c = ctx_of(ctx);
    return c ? &c->win_fatal : nullptr;
  };
  t.default_table = []() -> TIMER_TBL* {
    GCTX* c = gctx_default();
    return c ? &c->timers : nullptr;
  };
  t.event_post = [](GCTX* ctx, int32_t code, int32_t word, bool cross_thread) {
    GCTX* c = ctx_of(ctx);
    if (!c) return;
    EVENT_REC rec;
    event_rec_set(rec, static_cast<uint16_t>(code));
    rec.target = word;
    c->events.event_post(rec, 0, cross_thread, 0);
  };
  // The next event without waiting, fetched and handed to the context's
  // event hooks (its handlers).
  t.event_get = [](GCTX* ctx, int32_t* code) {
    GCTX* c = ctx_of(ctx);
    if (!c || c->events.event_get(0, 1, 0) != 1) return false;
    if (code) *code = c->events.current.code;
    return true;
  };
  t.event_queue_empty = [](GCTX* ctx) {
    GCTX* c = ctx_of(ctx);
    return !c || c->events.queue_count() == 0;
  };
  timer_services_set(t);
}

}  // namespace

void engine_services_install() {
  env_services_install();
  fatal_install();
  text_fill();
  sys_fill();
  ini_fill();
  lognames_fill();
  print_attr_fill();
  env_load_fill();
  users_fill();
  // The layers above the settings, each keeping the entries of the others.
  fm_lower_services_install();
  remote_fill();
  replay_fill();
  fm_fkey_services_install();
  const_services_install();
  app_section_run_services_install();
  props_services_install();
  forms_fill();
  rt_services_install();
  timer_fill();
  run_services_install();
}
