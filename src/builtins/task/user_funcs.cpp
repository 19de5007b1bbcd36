// The user and run-state functions: Sys, Pref, Menu, Prog, Logon, UserAdd,
// UserDel, RightAdd, GroupAdd, GetLang, SetLang, MMStop, the frame's
// MINQuarn, MAXQuarn and ResQuarn, and the calls this engine does not make.
//
// Logins and the users file go through the context's security manager
// under the security lock; the manager refuses the administration to
// anyone but a supervisor and under a directory login. Passwords are
// copied only into the logon block and wiped from every scratch copy.
#include "builtins/task/user_funcs.h"

#include <openssl/crypto.h>
#include <utility>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "builtins/frame.h"
#include "expr/func_tab.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "settings/languages.h"
#include "settings/sys_sections.h"
#include "settings/users/secnames.h"
#include "settings/users/usr_security.h"
#include "settings/users/usr_services.h"

namespace {

USER_BUILTIN_WINDOW_SERVICES g_services;

enum : int {
  OP_SYS = 63,
  OP_PREF = 64,
  OP_MENU = 65,
  OP_PROG = 66,
  OP_USERADD = 181,
  OP_RIGHTADD = 182,
  OP_GROUPADD = 183,
  OP_SETLANG = 205,
  OP_GETLANG = 206,
  OP_LOGON = 215,
  OP_USERDEL = 478,
  OP_MINQUARN = 193,
  OP_MAXQUARN = 194,
  OP_RESQUARN = 195,
  OP_CALLJS = 283,
  OP_CALLOBJ = 284,
  OP_MMSTOP = 292,
  OP_CALLURL = 376,
  OP_CALLPROGURL = 377,
};

constexpr uint16_t ACTION_MM_STOP = 344;

constexpr int32_t ID_LEN = 30;
constexpr int32_t PASSWORD_LEN = 20;
constexpr std::size_t PROG_ROOM = 7986;


std::string trailing_cut(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// An application's main program: its root task.
bool is_app_task(const TASK_DEF* task) { return task && task->main_program(); }

void ret_text(EXP_CTX& ctx, const std::string& s) { ctx.ret_alpha(s.data(), static_cast<int32_t>(s.size())); }

// A text into a blank field of n characters (longer texts cut).
void field_fill(char* out, int32_t n, const std::string& s) {
  std::memset(out, ' ', static_cast<std::size_t>(n));
  std::memcpy(out, s.data(), std::min<std::size_t>(s.size(), static_cast<std::size_t>(n)));
}

// Holds the security lock for a scope.
class SECURITY_HOLD {
 public:
  SECURITY_HOLD() { security_lock(); }
  ~SECURITY_HOLD() { security_unlock(); }
  SECURITY_HOLD(const SECURITY_HOLD&) = delete;
  SECURITY_HOLD& operator=(const SECURITY_HOLD&) = delete;
};

// ---- the application, the menu and the tasks ----

const SYSTEM_DEF* current_system(EXP_CTX& ctx) {
  const int32_t i = builtins_frame_services().system_index(ctx);
  const SYSTEM_TABLE& t = system_table();
  return i >= 1 && static_cast<uint32_t>(i) <= t.count() ? &t[static_cast<uint32_t>(i - 1)] : nullptr;
}

void body_sys(EXP_CTX& ctx, int32_t) {
  const SYSTEM_DEF* d = current_system(ctx);
  ret_text(ctx, d && d->name ? d->name : "");
}

void body_pref(EXP_CTX& ctx, int32_t) {
  const SYSTEM_DEF* d = current_system(ctx);
  ret_text(ctx, d && d->directory ? d->directory : "");
}

void body_menu(EXP_CTX& ctx, int32_t) {
  GCTX* g = ctx.owner;
  if (!g || usr_background_mode(g->security.owner()) || !g_services.menu_path) {
    ret_text(ctx, "");
    return;
  }
  ret_text(ctx, g_services.menu_path(ctx));
}

}  // namespace

std::string prog_text_build(GCTX* g, char separator) {
  TASK_TREE* tree = g ? &g->tree : nullptr;
  if (!tree || !tree->current() || tree->depth() <= 1 || !tree->cur.task || !tree->cur.rt) return std::string();
  std::string out;
  const TASK_DEF* task = tree->cur.task;
  const RT_TASK* rt = tree->cur.rt;
  for (int32_t steps = 0; task && rt && steps < tree->depth(); ++steps) {
    if (is_app_task(task)) break;
    const std::string name = trailing_cut(task->name().substr(0, ID_LEN));
    const std::size_t need = name.size() + (out.empty() ? 0 : 1);
    if (out.size() + need > PROG_ROOM) break;
    out = out.empty() ? name : name + separator + out;
    if (rt->parent_id == 0) break;
    const int32_t parent = rt->parent_id;
    task = tree->task_by_id(parent);
    rt = tree->rt_task_by_id(parent);
  }
  return out;
}

bool prog_path_text(EXP_CTX& ctx, char separator, std::string* out) {
  GCTX* g = ctx.owner;
  if (!g || !g->tree.current() || !g->tree.cur.task) return false;
  *out = prog_text_build(g, separator);
  return true;
}

namespace {

void body_prog(EXP_CTX& ctx, int32_t) { ret_text(ctx, prog_text_build(ctx.owner, ';')); }

// ---- login and the users file ----

// Logon: the user logged in through the security manager (a blank login is
// no login). On success the logon block holds the user, the status bar
// shows the name; the menu bar follows the current user's rights either way.
void body_logon(EXP_CTX& ctx, int32_t) {
  GCTX* g = ctx.owner;
  if (!g) {
    ctx.ret_logical(false);
    return;
  }
  char id[ID_LEN], password[PASSWORD_LEN], name[ID_LEN];
  field_fill(id, ID_LEN, builtin_arg_string(ctx, 1));
  std::string typed = builtin_arg_string(ctx, 2);
  field_fill(password, PASSWORD_LEN, typed);
  OPENSSL_cleanse(typed.data(), typed.size());
  // Passwords are kept in upper case, as the users file stores them.
  for (char& c : password) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::memset(name, ' ', sizeof name);
  int ok = 0;
  {
    SECURITY_HOLD hold;
    ok = g->security.login(id, password, name, 1, 0);
  }
  if (ok == 1) {
    ENV_RECORD& env = g->env;
    std::memcpy(env.user_id, id, ID_LEN);
    std::memcpy(env.password, password, PASSWORD_LEN);
    std::memcpy(env.user_name, name, ID_LEN);
    env.store_login();
    // Logged in from the application's own root task: the login is kept
    // for the applications opened later.
    if (is_app_task(g->tree.cur.task)) env.save_login();
    usr_status_user(g->security.owner(), trailing_cut(std::string(id, ID_LEN)));
  }
  OPENSSL_cleanse(password, sizeof password);
  if (!usr_background_mode(g->security.owner()) && g_services.menu_rights_refresh) g_services.menu_rights_refresh(ctx);
  ctx.ret_logical(ok == 1);
}

// UserAdd (user, password, name, note): a new user of the users file.
void body_useradd(EXP_CTX& ctx, int32_t) {
  GCTX* g = ctx.owner;
  const std::string id = trailing_cut(builtin_arg_string(ctx, 1));
  std::string password = trailing_cut(builtin_arg_string(ctx, 2));
  const std::string name = builtin_arg_string(ctx, 3);
  const std::string note = builtin_arg_string(ctx, 4);
  int ok = 0;
  if (g && !id.empty()) {
    SECURITY_HOLD hold;
    ok = g->security.user_add(id.data(), static_cast<int32_t>(id.size()), name.data(),
                              static_cast<int32_t>(name.size()), password.data(),
                              static_cast<int32_t>(password.size()), note.data(), static_cast<int32_t>(note.size()));
  }
  OPENSSL_cleanse(password.data(), password.size());
  ctx.ret_logical(ok == 1);
}

void body_userdel(EXP_CTX& ctx, int32_t) {
  GCTX* g = ctx.owner;
  const std::string id = builtin_trimmed(builtin_arg_string(ctx, 1));
  int ok = 0;
  if (g && !id.empty()) {
    SECURITY_HOLD hold;
    ok = g->security.user_delete(id.data(), static_cast<int32_t>(id.size()));
  }
  ctx.ret_logical(ok == 1);
}

// RightAdd (a right's key) and GroupAdd (a group's name) for a user.
void user_grant(EXP_CTX& ctx, int as_key) {
  GCTX* g = ctx.owner;
  const std::string id = builtin_arg_string(ctx, 1);
  const std::string value = builtin_arg_string(ctx, 2);
  int ok = 0;
  if (g && !builtin_trimmed(id).empty()) {
    SECURITY_HOLD hold;
    ok = g->security.user_grant(as_key, id.data(), static_cast<int32_t>(id.size()), value.data(),
                                static_cast<int32_t>(value.size()));
  }
  ctx.ret_logical(ok == 1);
}

void body_rightadd(EXP_CTX& ctx, int32_t) { user_grant(ctx, 1); }
void body_groupadd(EXP_CTX& ctx, int32_t) { user_grant(ctx, 0); }

// ---- language ----

void body_getlang(EXP_CTX& ctx, int32_t) { ret_text(ctx, ctx.owner ? lang_current(ctx.owner) : ""); }

void body_setlang(EXP_CTX& ctx, int32_t) {
  const std::string name = builtin_trimmed(builtin_arg_string(ctx, 1));
  ctx.ret_logical(ctx.owner && lang_select(name.c_str(), ctx.owner) == 1);
}

// ---- the run ----

// CallJS, CallOBJ, CallURL and CallProgURL call nothing here: a null logical.
void body_no_call(EXP_CTX& ctx, int32_t) { builtin_ret_null(ctx, 'B'); }

// MMStop: the internal action that ends multi-row marking, posted to the
// context's events.
void body_mmstop(EXP_CTX& ctx, int32_t) {
  if (ctx.owner) ctx.owner->events.action_post(ACTION_MM_STOP);
  ctx.ret_logical(true);
}

// The frame shown minimised, maximised or restored; never in background mode.
void frame_show(EXP_CTX& ctx, int32_t code) {
  GCTX* g = ctx.owner;
  const bool shown = g && !usr_background_mode(g->security.owner()) && g_services.frame_show &&
                     g_services.frame_show(ctx, code);
  ctx.ret_logical(shown);
}
void body_minquarn(EXP_CTX& ctx, int32_t) { frame_show(ctx, 4); }
void body_maxquarn(EXP_CTX& ctx, int32_t) { frame_show(ctx, 3); }
void body_resquarn(EXP_CTX& ctx, int32_t) { frame_show(ctx, 2); }

}  // namespace

USER_BUILTIN_WINDOW_SERVICES user_builtin_window_services_set(const USER_BUILTIN_WINDOW_SERVICES& services) {
  return std::exchange(g_services, services);
}

const USER_BUILTIN_WINDOW_SERVICES& user_builtin_window_services() { return g_services; }

void builtins_user_register() {
  func_body_set(OP_SYS, body_sys);
  func_body_set(OP_PREF, body_pref);
  func_body_set(OP_MENU, body_menu);
  func_body_set(OP_PROG, body_prog);
  func_body_set(OP_LOGON, body_logon);
  func_body_set(OP_USERADD, body_useradd);
  func_body_set(OP_USERDEL, body_userdel);
  func_body_set(OP_RIGHTADD, body_rightadd);
  func_body_set(OP_GROUPADD, body_groupadd);
  func_body_set(OP_GETLANG, body_getlang);
  func_body_set(OP_SETLANG, body_setlang);
  for (int op : {OP_CALLJS, OP_CALLOBJ, OP_CALLURL, OP_CALLPROGURL}) func_body_set(op, body_no_call);
  func_body_set(OP_MMSTOP, body_mmstop);
  func_body_set(OP_MINQUARN, body_minquarn);
  func_body_set(OP_MAXQUARN, body_maxquarn);
  func_body_set(OP_RESQUARN, body_resquarn);
}
