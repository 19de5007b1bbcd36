#include "gui/frame/main_frame.h"

#include <cstring>
#include <string>

#include "gui/frame/startup.h"
#include "repository/apps/ctl_app.h"
#include "repository/ctl/kvf_file.h"
#include "repository/const_file.h"
#include "rt/event/event_ctx.h"
#include "rt/ops/op_message_call.h"
#include "rt/run/gctx.h"
#include "settings/env_record.h"
#include "settings/sys_sections.h"
#include "settings/users/usr_security.h"
#include "settings/users/usr_services.h"

const uint16_t FRAME_LEVEL_ACTIONS[] = {27, 157, 155, 287, 8, 0};
const uint16_t FRAME_NOAPP_ACTIONS[] = {23, 28,  14,  13,  156, 173, 78,  79,  241, 26,  80,  270, 273, 22,
                                        199, 81, 82, 251, 83, 254, 211, 192, 196, 91, 185, 210, 162, 0};
const uint16_t FRAME_OPEN_ACTIONS[] = {
    23,  24,  306, 309, 311, 312, 25,  158, 28,  13,  78,  79,  241, 26,  270, 273, 82,  83,  254, 211, 192,
    281, 280, 406, 407, 404, 196, 91,  251, 14,  156, 419, 423, 86,  300, 345, 88,  89,  90,  161, 297, 299,
    174, 93,  210, 162, 305, 414, 415, 416, 403, 417, 328, 329, 332, 285, 365, 362, 283, 308, 372, 373, 0};
const uint16_t FRAME_MAIN_ACTIONS[] = {23, 24,  25,  28,  13,  78,  79, 241, 26,  273, 82,
                                       251, 83, 254, 211, 158, 14, 156, 210, 162, 74,  0};
const uint16_t FRAME_WINDOW_ACTIONS[] = {219, 220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230, 231, 232,
                                         233, 234, 235, 236, 237, 238, 422, 249, 250, 75,  275, 377, 420, 0};

namespace {

struct FRAME_STATE {
  GCTX* context = nullptr;
  int handler_busy = 0;
  int32_t base_level = 0;
  int32_t action_level = 0;
  int first_logon_pending = 1;
  int32_t last_app = 0;
  int32_t current_app = 0;  // applications-list number of the open application
};

FRAME_STATE& frame() {
  static FRAME_STATE f;
  return f;
}

bool background() { return startup_state().background != 0; }
bool server_mode() { return startup_state().server_mode == 'Y'; }

void notify_state(int32_t state) {
  if (server_mode()) startup_request_services().broker_state(state);
}

// The broker learns the frame's current application.
void notify_app_state() {
  if (server_mode()) startup_request_services().broker_app_state_update();
}

}  // namespace

bool frame_action_permitted(GCTX* ctx, uint16_t code) {
  switch (code) {
    case 22: return env_globals().access[ACCESS_COMMUNICATIONS] != 0;
    case 25: return env_globals().access[ACCESS_TOOLKIT] != 0;
    case 26: return env_globals().access[ACCESS_KEYBOARD_MAPPING] != 0;
    case 78: return env_globals().access[ACCESS_ENVIRONMENT] != 0;
    case 79: return env_globals().access[ACCESS_COLORS] != 0;
    case 80: return env_globals().access[ACCESS_SERVERS] != 0;
    case 81: return env_globals().access[ACCESS_DATABASES] != 0;
    case 82: return env_globals().access[ACCESS_LOGICAL_NAMES] != 0;
    case 83: return env_globals().access[ACCESS_PRINTERS] != 0;
    case 91:
      return usr_login_mode(ctx) != 'L' && ctx->security.logged_in() && !ctx->security.directory_login();
    case 173:
    case 411: return env_globals().access[ACCESS_APPLICATIONS] != 0;
    case 185: return usr_login_mode(ctx) != 'D' && env_globals().access[ACCESS_LOGON] != 0;
    case 192:
    case 196: return !usr_users_path(ctx).empty();
    case 199: return env_globals().access[ACCESS_DBMS] != 0;
    case 211: return env_globals().access[ACCESS_PRINT_ATTRIBUTES] != 0;
    case 241: return env_globals().access[ACCESS_FONTS] != 0;
    case 251: return env_globals().access[ACCESS_LANGUAGES] != 0;
    case 254: return env_globals().access[ACCESS_HTML_STYLES] != 0;
    case 270: return env_globals().access[ACCESS_SERVICES] != 0;
    case 273: return env_globals().access[ACCESS_VISUAL_CONNECTION] != 0;
    case 406: return env_globals().access_checker_messages != 0;
    default: return true;
  }
}

void frame_actions_apply(const uint16_t* list, GCTX* ctx) {
  EVENT_CTX& ev = ctx->events;
  const int32_t previous = ev.level_select(frame().action_level);
  ev.enable_table_clear();
  ev.actions_enable(list);
  for (const uint16_t* p = list; *p; ++p)
    if (!frame_action_permitted(ctx, *p)) ev.action_disable(*p);
  ev.level_select(previous);
  if (!background() && startup_window_services().menu_refresh) startup_window_services().menu_refresh();
}

void frame_actions_reset(GCTX* ctx, const uint16_t* list, int enable) {
  if (!ctx->is_default()) return;
  EVENT_CTX& ev = ctx->events;
  const int32_t previous = ev.level_select(frame().action_level);
  ev.actions_disable(list);
  if (enable) ev.actions_enable(list);
  ev.level_select(previous);
}

void frame_actions_by_state(GCTX* ctx) {
  if (!ctx->is_default()) return;
  EVENT_CTX& ev = ctx->events;
  switch (app_run_state_get()) {
    case 1:
      if (!startup_state().const_maintenance) frame_actions_apply(FRAME_NOAPP_ACTIONS, ctx);
      break;
    case 2: {
      frame_actions_apply(FRAME_OPEN_ACTIONS, ctx);
      const int32_t previous = ev.level_select(frame().action_level);
      ev.action_disable(309);
      ev.action_disable(311);
      ev.action_enable(312, true);
      // No application here works with the check-out feature.
      ev.action_disable(265);
      ev.level_select(previous);
      break;
    }
    case 3:
      if (!startup_state().const_maintenance) frame_actions_apply(FRAME_MAIN_ACTIONS, ctx);
      break;
    default:
      break;
  }
}

std::string frame_status_app(int32_t text_id, const char* text, int reset) {
  if (background()) return std::string();
  std::string out;
  if (text_id > 0) {
    Mstring m;
    const_msg_to_mstring(m, text_id);
    out.assign(m.c_str() ? m.c_str() : "");
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  const std::string t = text ? text : "";
  if (!t.empty()) out += " " + t;
  if (text_id == 170) out += (t.empty() ? std::string(" ") : std::string()) + QUARN_VERSION_TEXT;
  if (out.size() > 260) out.resize(260);
  if (startup_window_services().status_push) startup_window_services().status_push(out.c_str(), reset);
  return out;
}

void frame_state_idle(GCTX* ctx, int refresh) {
  app_run_state_set(1);
  ctx->events.menu_state_set(3, 0);
  ctx->rt.term();
  if (!background() && !startup_state().const_maintenance && startup_window_services().menu_show)
    startup_window_services().menu_show(0);
  if (refresh) frame_actions_by_state(ctx);
  frame_actions_reset(ctx, FRAME_WINDOW_ACTIONS, 0);
  if (!background()) {
    const ENV_KEYS& k = ctx->env.k;
    const bool copyright = k.copyright_messages && (!k.rt_user_copyright || !*k.rt_user_copyright);
    frame_status_app(copyright ? 1689 : 0, "", 1);
  }
}

void frame_state_open(int refresh) {
  GCTX* ctx = gctx_default();
  if (!ctx) return;
  ctx->rt.term();
  app_run_state_set(2);
  ctx->events.menu_state_set(3, 0);
  if (!background() && startup_window_services().menu_show) startup_window_services().menu_show(1);
  if (refresh) frame_actions_by_state(ctx);
  frame_actions_reset(ctx, FRAME_WINDOW_ACTIONS, 0);
  const SYSTEM_TABLE& t = system_table();
  const int32_t app = frame().current_app;
  const char* name = app >= 1 && static_cast<uint32_t>(app) <= t.count() ? t[static_cast<uint32_t>(app - 1)].name : "";
  frame_status_app(173, name, 1);
  dyn_comps_unload_all(*ctx);
}

int app_run_main(GCTX* ctx, int refresh) {
  const SYSTEM_TABLE& t = system_table();
  const int32_t app = frame().current_app;
  if (!ctx->is_default()) {
    const char* name =
        app >= 1 && static_cast<uint32_t>(app) <= t.count() ? t[static_cast<uint32_t>(app - 1)].name : "";
    frame_status_app(174, name, 1);
  }
  int32_t start_mode = -1;
  const uint8_t state = app_run_state_get();
  if (state == 2) {
    start_mode = ctx->events.current.code == 25 ? 2 : 3;
  } else if (state == 1 || state == 0) {
    start_mode = 0;
  }
  app_run_state_set(3);
  if (refresh) frame_actions_by_state(ctx);
  frame_actions_reset(ctx, FRAME_WINDOW_ACTIONS, 1);
  if (ctx->rt.init(start_mode) == 0) return 0;
  if (!background() && startup_window_services().menu_show) startup_window_services().menu_show(10);
  return 1;
}

int32_t frame_last_app_get() { return frame().last_app; }
void frame_last_app_set(int32_t number) { frame().last_app = number; }

int32_t frame_base_level() { return frame().base_level; }
int32_t frame_action_level() { return frame().action_level; }
int32_t app_current() { return frame().current_app; }

namespace {

// The applications-list entry as the repository opens it.
void main_row_from_system(APP_CTX& apps, const SYSTEM_DEF& def) {
  apps.main_row = APP_LIST_ROW{};
  apps.main_row.prefix = def.directory ? def.directory : "";
  apps.main_row.ctl_name = def.control_location ? def.control_location : "";
  apps.main_row.dbms = def.dbms;
  apps.main_row.database = def.database ? def.database : "";
  apps.main_row.flat = def.flat_kind;
  apps.main_flat_path = def.flat_kind ? apps.main_row.ctl_name : std::string();
  apps.main_app_name = def.name ? def.name : "";
}

// The start mode letter of an open: 'N' takes the "ApplicationStartup"
// setting (no application header letter is kept here).
char start_letter(GCTX* ctx, char mode) {
  if (mode != 'N') return mode;
  const char setting = static_cast<char>(ctx->env.k.application_startup & 0xFF);
  return setting ? setting : 'N';
}

}  // namespace

int32_t app_open(int32_t index, int* refused, GCTX* ctx, int32_t close_arg, char start_mode) {
  if (refused) *refused = 0;
  CTL_VEC& table = ctl_vec();
  table.lock();
  if (frame().current_app != 0) app_close(ctx, close_arg);
  const SYSTEM_TABLE& systems = system_table();
  int32_t error = 0;
  std::string damage;
  if (index < 1 || static_cast<uint32_t>(index) > systems.count()) {
    error = 193;
  } else {
    table.ensure_main();
    ctx->events.action_disable(23);
    frame().current_app = index;
    main_row_from_system(ctx->apps, systems[static_cast<uint32_t>(index - 1)]);
    error = app_ctx_open(ctx->apps, 0);
    ctx->events.action_enable(23, true);
    if (error) frame().current_app = 0;
    // A flat control file found damaged says why.
    if (error && ctx->apps.main_row.flat) damage = kvf_last_damage();
  }
  table.unlock();
  if (error == 0) {
    startup_monitor_services().monitor_app_opened();
    notify_app_state();
    const char mode = start_letter(ctx, start_mode);
    if (mode == 'T' && env_globals().access[ACCESS_TOOLKIT] && !ctx->is_app_server()) {
      notify_state(6);
      frame_state_open(1);
      return 0;
    }
    notify_state(4);
    if (app_run_main(ctx, 1)) {
      notify_state(3);
      return 0;
    }
    app_close(ctx, close_arg);
    error = -1;
  }
  // In background mode the line names the control file that was opened.
  std::string where;
  if (background() && index >= 1 && static_cast<uint32_t>(index) <= systems.count()) {
    const SYSTEM_DEF& def = systems[static_cast<uint32_t>(index - 1)];
    where = std::string(" (application \"") + (def.name ? def.name : "") + "\", control file " +
            (def.control_location ? def.control_location : "") +
            (damage.empty() ? std::string(")") : " is damaged: " + damage + ")");
  }
  if (error == 181) {
    ctx->msgs.show_text(176, where.c_str(), static_cast<int32_t>(where.size()), 0, 0);
  } else if (error != -1) {
    ctx->msgs.show(error, 0, where.c_str(), static_cast<int32_t>(where.size()), 0, 0, 0);
    if (refused && (error == 185 || error == 186 || error == 201)) *refused = 1;
    frame_state_idle(ctx, 1);
  }
  frame().current_app = 0;
  notify_state(2);
  return error;
}

void app_close(GCTX* ctx, int32_t /*close_arg*/) {
  if (frame().current_app == 0) return;
  startup_monitor_services().monitor_app_closing();
  CTL_VEC& table = ctl_vec();
  table.lock();
  frame_state_idle(ctx, 1);  // ends the context's runtime too
  // The components the application loaded at run time go with it: the next
  // open loads them anew.
  if (const CTL_APP* app = table.get_app(0); app && !app->dynamic.empty()) dyn_comps_unload_all(*ctx);
  if (ctx->apps.stack.top() == 0 && table.get_app(0)) {
    app_close(ctx->apps, 1);
    table.close_current(ctx->apps.stack);
  }
  ctx->tree.clear();
  frame().current_app = 0;
  table.unlock();
  notify_app_state();
}

namespace {

void frame_first_logon(GCTX* ctx) {
  if (!frame().first_logon_pending) return;
  frame().first_logon_pending = 0;
  // The users file named by "UsersPath" is reloaded by the security
  // manager's next open; the logon dialog needs the window system.
  if (!background() && startup_screens_services().logon_dialog &&
      (ctx->env.k.input_password == 'Y' || ctx->env.k.input_date == 'Y')) {
    notify_state(6);
    const char mode = usr_login_mode(ctx);
    startup_screens_services().logon_dialog(ctx->env.k.input_password == 'Y' && mode != 'F' && mode != 'D',
                                    ctx->env.k.input_date == 'Y');
  }
}

// Logs the environment's user in: whether it succeeded.
bool frame_login(GCTX* ctx) {
  ENV_RECORD& env = ctx->env;
  char id[30], password[20], name[30];
  std::memcpy(id, env.user_id, sizeof id);
  std::memcpy(password, env.password, sizeof password);
  std::memcpy(name, env.user_name, sizeof name);
  const char mode = usr_login_mode(ctx);
  int ok = 0;
  if (mode == 'L') {
    ok = ctx->security.login(id, password, name, 0, 0);
    if (!ok) ok = ctx->security.ldap_login_auto();
  } else {
    ok = ctx->security.login_file(id, password, name, 0, 1, 1);
    if (!ok && (mode == 'F' || mode == 'D')) ok = ctx->security.domain_login_auto();
  }
  if (ok) env.store_login();
  return ok != 0;
}

}  // namespace

bool frame_loop_ends(GCTX* ctx) {
  EVENT_CTX& ev = ctx->events;
  switch (ev.current.code) {
    case 419:
    case 423:
      if (startup_browser_services().web_page) startup_browser_services().web_page(ev.current.code == 419 ? 3433 : 3434);
      return false;
    case 156:
      frame().handler_busy = 1;
      if (startup_browser_services().help_show) startup_browser_services().help_show(-1021, -41);
      frame().handler_busy = 0;
      return false;
    case 14: {
      if (background()) return false;
      const int yes = startup_window_services().question_box ? startup_window_services().question_box(178, 0x124) : 1;
      if (yes) return true;
      ev.events_flush(0);
      ev.held_drop();
      return false;
    }
    case 28:
      return true;
    default:
      return false;
  }
}

int run_frame(GCTX* ctx, int /*show_command*/) {
  notify_state(1);
  FRAME_STATE& f = frame();
  f.context = ctx;
  f.handler_busy = 0;
  EVENT_CTX& ev = ctx->events;
  ev.level_push(FRAME_LEVEL_ACTIONS);
  f.base_level = ev.level_select(0);
  if (startup_state().toolkit)
    for (uint16_t a = 222; a <= 226; ++a) ev.action_enable(a, true);
  if (!background() && startup_screens_services().base_screen_open) startup_screens_services().base_screen_open();
  f.action_level = ev.level_select(0);
  if (!startup_state().const_maintenance) frame_state_idle(ctx, 1);
  if (!background() && startup_window_services().logo_close) startup_window_services().logo_close();
  frame_first_logon(ctx);
  bool logged_in = true;
  if (!startup_state().const_maintenance) logged_in = frame_login(ctx);
  if (startup_state().start_application) {
    const int32_t app = startup_state().start_application;
    if (startup_state().national == 'J' && ctx->env.k.input_password == 'Y' && !logged_in) {
      startup_state().start_application = 0;
    } else {
      frame_last_app_set(app);
      startup_state().start_application = 0;
      int refused = 0;
      app_open(app, &refused, ctx, 1, 'N');
    }
  }
  notify_state(2);
  if (!background() || server_mode()) {
    for (;;) {
      ev.event_get(-1, 1, 0);
      if (frame_loop_ends(ctx)) break;
    }
  }
  notify_state(6);
  if (ctx->apps.stack.top() == 0 && ctl_vec().get_app(0)) app_close(ctx, 1);
  notify_state(0);
  if (!background() && startup_screens_services().base_screen_close) startup_screens_services().base_screen_close();
  ev.level_pop();
  return 0;
}
