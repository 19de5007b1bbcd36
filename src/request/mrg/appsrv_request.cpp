// One request from its receipt to the moment its context is given back:
// the lookup of its context, the session checks, the program request under
// the request's login and the response.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <chrono>
#include <condition_variable>

#include "base/hooks/flwmtr.h"
#include "gui/frame/main_frame.h"
#include "platform/rq/rq.h"
#include "repository/app/repos.h"
#include "repository/apps/app_open.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/prg_call.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/appsrv_server.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/sys_sections.h"
#include "settings/users/usr_rights.h"

namespace {

bool single_mode() { return env_globals().background_mode == 0; }

std::string trimmed(const char* s, size_t n) {
  std::string t(s, strnlen(s, n));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  return t;
}

// The blank-filled holder of a fixed width.
void holder(char* out, size_t width, const std::string& text) {
  std::memset(out, ' ', width);
  std::memcpy(out, text.data(), text.size() < width ? text.size() : width);
}

// The engine's build date, as each request's start names it in the log.
constexpr const char* kBuildDate = __DATE__;

// The name of a name entry of the request's arguments (type 0), trimmed of
// trailing blanks; empty for any other entry.
std::string arg_name(const MRG_ARG& e) { return e.type == 0 && e.data ? trimmed(e.data, e.length) : std::string(); }

// The value after the name entry at i, trimmed of trailing blanks.
std::string arg_value(const MRG_ARG* args, int32_t count, int32_t i) {
  return i + 1 < count && args[i + 1].data ? trimmed(args[i + 1].data, args[i + 1].length) : std::string();
}

// The value of the request's argument of that name (compared without
// regard to case): false when there is none.
bool named_arg(const MRG_ARG* args, int32_t count, const char* name, std::string* value) {
  for (int32_t i = 0; args && i < count; ++i) {
    if (strcasecmp(arg_name(args[i]).c_str(), name) != 0) continue;
    *value = arg_value(args, count, i);
    return true;
  }
  return false;
}

// The host a request comes from as its arguments name it: "REMOTE_HOST",
// else "REMOTE_ADDR" (one after "REMOTE_HOST" is not looked at).
std::string remote_host(const MRG_ARG* args, int32_t count) {
  std::string addr;
  for (int32_t i = 0; args && i < count; ++i) {
    const std::string n = arg_name(args[i]);
    if (strcasecmp(n.c_str(), "REMOTE_HOST") == 0) {
      const std::string host = arg_value(args, count, i);
      return host.empty() ? addr : host;
    }
    if (strcasecmp(n.c_str(), "REMOTE_ADDR") == 0) addr = arg_value(args, count, i);
  }
  return addr;
}

// Single-context mode: the id and token the default context serves under,
// and the user its session is bound to.
struct SINGLE {
  std::mutex lock;
  double id = -1;
  uint8_t token[RQ_TOKEN_SIZE] = {};
  std::string login;
  bool login_bound = false;
};
SINGLE& single() {
  static SINGLE s;
  return s;
}

// The engine's own login, saved by the request login (single-context mode
// returns to it). Logins run under the application lock (their password's
// hash outside it): the users file's state is the process's.
char g_saved_user[30], g_saved_password[20];
bool g_saved = false;

std::once_flag g_error_once;
std::mutex g_error_lock;


}  // namespace

std::string appsrv_request_login(const char* user) {
  std::string u = user ? user : "";
  while (!u.empty() && u.back() == ' ') u.pop_back();
  if (!u.empty()) return u;
  return appsrv_setting("QUARN_ENV", "AnonymousUser");
}

GCTX* request_context_lookup(double id, int32_t handle, const char* login, int* status, bool* refused) {
  *status = 0;
  *refused = false;
  uint8_t token[RQ_TOKEN_SIZE];
  const bool has_token = MRGGetRequestToken(handle, token) == RQ_OK;
  if (single_mode()) {
    GCTX* def = gctx_default();
    SINGLE& s = single();
    std::lock_guard<std::mutex> g(s.lock);
    if (id == 0 || id == -1) {
      // A new session: the default context under a fresh id and token.
      if (!rq_random(s.token, sizeof s.token)) return nullptr;
      s.id = CTX_MGR::new_id(0);
      s.login = login ? login : "";
      s.login_bound = true;
      if (APPSRV_CTX* a = APPSRV_CTX::of(def)) {
        a->session = 0;
        a->request_sequence = 0;
        // Nothing of the session before reaches this one.
        a->args.session_reset(def->params);
      }
      MRGSetResponseToken(handle, s.token);
      *status = 0;
      return def;
    }
    if (id != s.id || !has_token || !rq_token_equal(token, s.token)) return nullptr;
    if (s.login_bound && s.login != (login ? login : "")) {
      *refused = true;
      return nullptr;
    }
    return def;
  }
  CTX_MGR* t = CTX_MGR::instance();
  if (!t) return nullptr;
  if (id == 0 || id == -1) {
    GCTX* ctx = t->new_context();
    if (!ctx) return nullptr;
    uint8_t fresh[RQ_TOKEN_SIZE];
    int taken = 0;
    if (!t->token(ctx->context_id(), fresh) || !t->take(ctx->context_id(), fresh, login, &taken)) {
      t->delete_context(ctx);
      return nullptr;
    }
    MRGSetResponseToken(handle, fresh);
    *status = 1;
    return ctx;
  }
  // A context whose token matches but whose login is another user's.
  std::string bound;
  if (has_token && t->login_of(id, token, &bound) && bound != (login ? login : "")) {
    *refused = true;
    return nullptr;
  }
  int taken = 0;
  GCTX* ctx = t->take(id, has_token ? token : nullptr, login, &taken);
  if (!ctx) return nullptr;
  *status = taken == CTX_TAKE_RELOADED ? 2 : 1;
  return ctx;
}

namespace {

const char* status_word(int status) { return status == 0 ? "IN_USE" : status == 1 ? "PENDING" : "RELOADED"; }

// Serves a request in its context; whether the context stays.
struct SERVE {
  APPSRV_CTX* a;
  int status;
  int result;
};

void serve_work(GCTX*, void* data) {
  auto* s = static_cast<SERVE*>(data);
  s->result = appsrv_run_request(*s->a, s->status);
}

void give_back(GCTX* ctx, APPSRV_CTX& a, int drop) {
  a.running = 0;
  if (single_mode()) {
    if (drop) {
      // The session is over: its id and token are not served again.
      SINGLE& s = single();
      {
        std::lock_guard<std::mutex> g(s.lock);
        s.id = -1;
        std::memset(s.token, 0, sizeof s.token);
        s.login.clear();
        s.login_bound = false;
      }
      end_context(ctx);
    }
    return;
  }
  CTX_MGR* t = CTX_MGR::instance();
  if (!t) return;
  if (drop) {
    close_context(ctx, 0);
  } else {
    t->release(ctx->context_id());
  }
}

}  // namespace

int32_t process_request(APPSRV_MSG* msg) {
  { std::lock_guard<std::mutex> g(appsrv_request_lock()); }
  const int32_t handle = msg->handle;
  const int32_t thread = msg->thread;
  delete msg;
  int32_t rc = MRGRecvRequest(handle);
  if (rc == RQ_OK) {
    double id = -1;
    int32_t counter = 0, grace = 0, kind = 0;
    const char *user = nullptr, *password = nullptr, *program = nullptr;
    MRGGetRequestDetails(handle, &id, &counter, nullptr, nullptr, &program, &user, &password, nullptr, nullptr, &grace,
                         &kind);
    if (kind == RQ_KIND_TERMINATE || grace != 0) {
      // Termination: only the admin listener's requests reach the engine
      // (the library refuses the others).
      appsrv_termination_grace_set(grace);
      if (CTX_MGR* t = CTX_MGR::instance()) t->set_deadline(grace > 0 ? grace : 0);
      MRGSendResponse(handle, id, counter, 0, 0, 0, "");
      flwmtr_info(nullptr, "Termination requested, grace time %d ms", grace);
      if (!single_mode()) appsrv_idle_pass_wake();
      GCTX* def = single_mode() ? gctx_default() : nullptr;
      if (def && def->tree.per_app()) {
        // The main loop's idle pass, right after this request, stops the
        // server unless the default context keeps its main program per
        // application; then it stops at the first event after the grace
        // time, which this wake-up gives.
        const int32_t ms = grace > 0 ? grace : 0;
        std::thread([ms] {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms + 20));
          CTX_QUEUES::wake(GCTX_DEFAULT_ID);
        }).detach();
      }
      return 0;
    }
    if (kind == RQ_KIND_QUERY && single_mode() && program && std::strcmp(program, RQ_QUERY_PROGRAM) == 0) {
      // The context query opens no session on the default context: the
      // session there (its id, token and counter) is not the admin's.
      appsrv_ctx_query_single(handle, gctx_default());
      return 0;
    }
    // The context query is the admin's (the library checked the key):
    // it names no user.
    const std::string login = kind == RQ_KIND_QUERY ? std::string() : appsrv_request_login(user);
    if (login.empty() && kind != RQ_KIND_QUERY) {
      MRGSendResponse(handle, -id, -counter, RQ_ERR_NO_SERVER, 0, 0, "The request names no user");
      return 0;
    }
    if (!single_mode() && id != 0 && id != -1) {
      int unloaded = 0, quick = 0;
      GCTX* found = nullptr;
      CTX_MGR* t = CTX_MGR::instance();
      if (t && t->find(id, handle, &unloaded, &quick, &found, nullptr) && unloaded && quick == 1) {
        const char html[] = "<HTML></HTML>";
        MRG_ARG item;
        item.data = const_cast<char*>(html);
        item.length = sizeof html - 1;
        item.type = 1;
        MRGAddResult(handle, &item);
        MRGSendResponse(handle, id, counter, 0, 0, 0, "");
        return 0;
      }
    }
    int status = 0;
    bool refused = false;
    GCTX* ctx = request_context_lookup(id, handle, login.c_str(), &status, &refused);
    if (!ctx) {
      if (refused)
        MRGSendResponse(handle, -id, -counter, RQ_ERR_NO_SERVER, 0, 0, "The context belongs to another user");
      else
        MRGSendResponse(handle, -id, -counter, RQ_ERR_CONTEXT, 0, 0, "Context Lost");
      return 0;
    }
    APPSRV_CTX* a = APPSRV_CTX::of(ctx);
    if (!a) {
      ctx->appsrv_make();
      a = APPSRV_CTX::of(ctx);
    }
    const double shown = single_mode() ? single().id : ctx->context_id();
    flwmtr_debug(nullptr, "### Build %s ###", kBuildDate);
    flwmtr_debug(nullptr, "Start of execution:  Context : %.0f, Session %u (server %u), Status = %s", shown,
                 static_cast<unsigned>(counter), static_cast<unsigned>(a ? a->session : 0), status_word(status));
    if (!a || a->running.load()) {
      MRGSendResponse(handle, -shown, -counter, RQ_ERR_CONTEXT, 0, 0, "Context Busy");
      return 0;
    }
    GCTX_USE use(ctx);
    // Session checks.
    const int32_t c = counter;
    if (c != 0 && status == 1 && c < a->session) {
      flwmtr_error(nullptr, "Context : %.0f,  Request's session counter : %u <> Server's session counter : %u", shown,
                   static_cast<unsigned>(c), static_cast<unsigned>(a->session));
      MRGSendResponse(handle, shown, c, RQ_ERR_SEQUENCE, 0, 0, "Message out of sequence");
      give_back(ctx, *a, 0);
      return 0;
    }
    if (a->session < c) a->session = c;
    if (c != 0 || a->session == 0) {
      ++a->session;
      char text[16];
      const int n = std::snprintf(text, sizeof text, "%ld", static_cast<long>(a->session));
      ctx->params.set("SESSION", n, text, 'A', 0, 0, 0);
    }
    a->request_session = c;
    ++a->request_sequence;
    a->request_thread = thread;
    a->request_handle = handle;
    {
      std::lock_guard<std::mutex> g(a->reply_lock);
      a->reply_sent = 0;
    }
    SERVE serve{a, status, 1};
    if (single_mode()) {
      try {
        serve.result = appsrv_run_request(*a, status);
      } catch (const std::exception& e) {
        flwmtr_error(nullptr, "Request failed: %s", e.what());
        a->answer_and_drop(loggw_error_text(RQ_ERR_KILLED));
        serve.result = 1;
      }
      give_back(ctx, *a, serve.result);
    } else {
      // Programs of different contexts run at the same time: the opens and
      // closes of the shared application and the logins take the
      // application lock themselves.
      if (gctx_run(ctx, &serve_work, &serve) == 0) give_back(ctx, *a, serve.result);
    }
    return 0;
  }
  if (rc == RQ_ERR_DROPPED || rc == RQ_ERR_CLIENT_GONE) return 0;
  if (rc == RQ_ERR_SHUTDOWN || rc == RQ_ERR_CANCELLED) return rc;
  std::call_once(g_error_once, [] {});
  {
    std::lock_guard<std::mutex> g(g_error_lock);
    flwmtr_error(nullptr, "%s", loggw_error_text(rc));
  }
  MRGSendResponse(handle, -CTX_MGR::new_id(0), 1, rc, 0, 0, nullptr);
  return rc;
}

int appsrv_run_request(APPSRV_CTX& a, int status) {
  GCTX* ctx = a.owner;
  a.running = 1;
  char request_id[RQ_REQID_SIZE + 1] = {};
  const char *app = nullptr, *program = nullptr, *user = nullptr, *password = nullptr;
  int32_t kind = 0;
  MRGGetRequestDetails(a.request_handle, nullptr, nullptr, request_id, &app, &program, &user, &password, nullptr,
                       nullptr, nullptr, &kind);
  a.request_id = trimmed(request_id, RQ_REQID_SIZE);
  a.application = app ? app : "";
  a.program = program ? program : "";
  a.user = appsrv_request_login(user);
  a.password = password ? password : "";
  a.request_kind = kind;
  a.info_request_set(a.request_id, ctx_now());
  if (kind == RQ_KIND_QUERY && a.program == RQ_QUERY_PROGRAM) {
    // The context query: answered with the contexts of this engine; its
    // context goes with it.
    appsrv_ctx_query_reply(a);
    return 1;
  }
  ctx->params.set("QNCurrentRequestID", static_cast<int32_t>(a.request_id.size()), a.request_id.data(), 'A', 0, 0, 0);
  // The reply starts empty for every request; the arguments are the
  // request's.
  uint32_t flags = 0;
  for (uint32_t bit : {RQ_FLAG_RESULTS, RQ_FLAG_SOAP, RQ_FLAG_HTML, RQ_FLAG_NO_WAIT, RQ_FLAG_RETURN_VALUE})
    if (MRGTestFlag(a.request_handle, bit) == 1) flags |= bit;
  MRG_ARG* args = nullptr;
  int32_t count = 0;
  MRGGetRequestDetails(a.request_handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &args, &count,
                       nullptr, nullptr);
  a.message.clear();
  a.message_code = 0;
  a.reply.begin((flags & RQ_FLAG_HTML) != 0 && (flags & RQ_FLAG_SOAP) == 0);
  a.args.request_begin(a.request_handle, args, count, flags, kind);
  if (!single_mode() && flwmtr_active()) {
    // Who sent the request, from where: the monitor's request event.
    const std::string from = remote_host(args, count);
    const std::string who = user ? trimmed(user, std::strlen(user)) : std::string();
    if (!who.empty() || !from.empty()) {
      // The event's data: the user blank-padded to 30 characters, then the
      // host (at most 15) and its NUL.
      char rec[30 + 16] = {};
      holder(rec, 30, who);
      std::memcpy(rec + 30, from.data(), from.size() < 15 ? from.size() : 15);
      flwmtr_event(nullptr, flwmtr_word(FLWMTR_REQUEST, FLWMTR_START), rec);
    }
  }
  // The first call's "SILENT" argument is the context's for that call.
  const bool first_call = a.session == 1;
  if (first_call) {
    std::string silent;
    if (named_arg(args, count, "SILENT", &silent))
      ctx->params.set("SILENT", static_cast<int32_t>(silent.size()), silent.data(), 'A', 0, 0, 0);
  }
  if (a.program.empty())
    flwmtr_info(nullptr, "Call #%u for application ('%s')  : Started Request %s   ....................",
                static_cast<unsigned>(a.session), a.application.c_str(), a.request_id.c_str());
  else
    flwmtr_info(nullptr, "Call #%u for task '%s' ('%s')  : Started Request %s   ....................",
                static_cast<unsigned>(a.session), a.program.c_str(), a.application.c_str(), a.request_id.c_str());
  const auto started = std::chrono::steady_clock::now();
  int result = 1;
  struct END {
    APPSRV_CTX& a;
    ~END() {
      a.args.request_end();
      a.reply.end();
    }
  } end{a};
  if (a.args.screen() != 0) {
    // A serialised argument that is not allowed: refused before any task.
    a.message = "Serialized arguments are not allowed";
    appsrv_send_response(a, 1, RQ_ERR_NO_SERVER, 0);
  } else {
    result = appsrv_program_request(a, status);
  }
  if (result && single_mode()) {
    appsrv_login_restore();
    a.clear_program();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  flwmtr_info(nullptr, "....................   Completed Request %s (%.2f seconds)", a.request_id.c_str(), seconds);
  if (first_call) ctx->params.remove("SILENT");
  return result;
}

namespace {

}  // namespace

// The position (1-based) of the application named, 0 when none.
int32_t appsrv_app_position(const std::string& name) {
  const SYSTEM_TABLE& systems = system_table();
  for (uint32_t i = 0; i < systems.count(); ++i)
    if (systems[i].name && strcasecmp(systems[i].name, name.c_str()) == 0) return static_cast<int32_t>(i + 1);
  return 0;
}

namespace {

// The program of that name (blank-padded names compared without regard to
// case) in the application on top of the context's stack: its position,
// 0 when none.
int32_t program_position(CTL_APP* app, const std::string& name, const TASK_REC** rec) {
  if (!app || name.empty()) return 0;
  for (int32_t n = 0; n < app->sec.programs.count() && app->sec.programs.has_entries(); ++n) {
    const TASK_REC* t = app->sec.programs.entry(n);
    if (strcasecmp(trimmed(t->name(), TASK_REC::NAME_LEN).c_str(), name.c_str()) == 0) {
      *rec = t;
      return n + 1;
    }
  }
  return 0;
}

// The application whose open waits for the slot to empty (under the
// application lock); empty when none.
std::string g_slot_wanted;

// Opens application p in a request context of its own (background mode):
// the frame's current application belongs to the default context and is
// left alone. The request contexts share the process's main application
// slot: while it holds another application, the open waits for its last
// holder to close it, at most kAppSlotWaitMs (then 2267). 0, the open's
// code, or -1 when the main program failed.
int32_t context_app_open(GCTX* ctx, int32_t p, int* refused) {
  std::unique_lock<std::recursive_mutex> serial(appsrv_app_lock());
  const SYSTEM_TABLE& systems = system_table();
  if (p < 1 || static_cast<uint32_t>(p) > systems.count()) return 193;
  const SYSTEM_DEF& def = systems[static_cast<uint32_t>(p - 1)];
  CTL_VEC& table = ctl_vec();
  const std::string name = def.name ? def.name : "";
  // The slot is this open's when it is empty or holds this application,
  // unless an open of another application waits for it (which has the
  // next turn).
  auto slot_free = [&] {
    table.lock();
    table.ensure_main();
    const CTL_APP* held = table.get_app(0);
    const bool empty = !held || held->open_count.load() == 0;
    const bool same = held && strcasecmp(held->row.app_name.c_str(), name.c_str()) == 0;
    table.unlock();
    const bool mine = g_slot_wanted.empty() || strcasecmp(g_slot_wanted.c_str(), name.c_str()) == 0;
    return mine && (empty || same);
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAppSlotWaitMs);
  bool turn = false, timed_out = false;
  while (!slot_free() && !timed_out) {
    if (g_slot_wanted.empty()) {
      g_slot_wanted = name;
      turn = true;
    }
    timed_out = appsrv_app_slot_changed().wait_until(serial, until) == std::cv_status::timeout;
  }
  const bool got = slot_free();
  if (turn) {
    g_slot_wanted.clear();
    appsrv_app_slot_changed().notify_all();
  }
  if (!got) {
    flwmtr_error(nullptr, "Application %s: the contexts of another application still hold the application slot",
                 name.c_str());
    return 2267;
  }
  table.lock();
  table.ensure_main();
  APP_CTX& apps = ctx->apps;
  apps.main_row = APP_LIST_ROW{};
  apps.main_row.prefix = def.directory ? def.directory : "";
  apps.main_row.ctl_name = def.control_location ? def.control_location : "";
  apps.main_row.dbms = def.dbms;
  apps.main_row.database = def.database ? def.database : "";
  apps.main_row.flat = def.flat_kind;
  apps.main_flat_path = def.flat_kind ? apps.main_row.ctl_name : std::string();
  apps.main_app_name = def.name ? def.name : "";
  const bool first = !table.get_app(0) || table.get_app(0)->open_count.load() == 0;
  const int32_t error = app_ctx_open(apps, 0);
  table.unlock();
  apps.first_opener = first && error == 0;
  if (error == 185 || error == 186 || error == 201) *refused = 1;
  if (error) return error;
  return ctx->rt.init(0) == 0 ? -1 : 0;
}

// The program call of a request: the code; refused and ended set.
int32_t program_call(APPSRV_CTX& a, int32_t p, int* refused, int* ended) {
  GCTX* ctx = a.owner;
  *refused = 0;
  if (a.request_sequence <= 1 || ctx->ctl_stack().top() == 0) {
    if (ctx->is_default()) {
      const int32_t code = app_open(p, refused, ctx, 1, 'N');
      if (code != 0) return code;
    } else if (!a.app_held) {
      const int32_t code = context_app_open(ctx, p, refused);
      // A refused or failed open counted nothing, unless the main program
      // failed after the open.
      if (code == -1) a.app_held = true;
      if (code != 0) return code;
      a.app_held = true;
    }
  }
  CTL_APP* app = ctl_vec().get_app(ctx->ctl_stack().top());
  const TASK_REC* rec = nullptr;
  const int32_t n = program_position(app, a.program, &rec);
  if (n == 0) return -131;
  // Every program request checks the program's right for the user.
  COMP_REF right{0, COMP_OWN};
  std::memcpy(&right, rec->image + TASK_REC::KEYS_AT, sizeof right);
  const COMP_REF fallback = app->sec.programs.key(1);
  if (!rights_check_pair(ctx->security, right.obj, right.comp, fallback.obj, fallback.comp)) {
    *refused = 1;
    return 0;
  }
  a.current_program = a.program;
  COMP_REF ref{rec->id(), COMP_OWN};
  const int32_t r = prg_call_by_ref(ctx->ctl_stack(), &ref, 2);
  *ended = r == 3 || r == 4 ? 1 : 0;
  return 0;
}

}  // namespace

int appsrv_program_request(APPSRV_CTX& a, int status) {
  (void)status;
  GCTX* ctx = a.owner;
  int drop = 1;
  int32_t rc = 0, rc2 = 0;
  const int32_t p = appsrv_app_position(a.application);
  if (p == 0) {
    rc = -130;
  } else {
    char id[32];
    const double shown = single_mode() ? single().id : ctx->context_id();
    const int n = std::snprintf(id, sizeof id, "%.0f", shown);
    ctx->params.set("CTX", n, id, 'A', 0, 0, 0);
    const bool other = p != app_current();
    if (a.args.sigctx_refused()) {
      // The context's "SIGCTX" changed between its requests: refused
      // before anything runs.
      rc = RQ_ERR_NO_SERVER;
    } else if (!appsrv_login(a, a.user.c_str(), a.password.c_str(), other)) {
      rc = RQ_ERR_NO_SERVER;
    } else {
      int refused = 0, ended = 1;
      const int32_t code = program_call(a, p, &refused, &ended);
      drop = ended;
      if (refused) {
        rc = RQ_ERR_NO_SERVER;
      } else if (code == 20000) {
        rc = -137, rc2 = -128;
      } else if (code == -127) {
        rc = -137, rc2 = -127;
      } else if (code != 0 && code != -131 && code != -138) {
        rc = -130;
      } else {
        rc = code;
      }
    }
  }
  if (a.reply.overflowed()) {
    // The reply passed "MaxReplySize": an error, the context stays.
    rc = REPLY_OUT_TOO_LARGE;
    a.message = "The reply is larger than MaxReplySize";
    a.reply.reset();
    drop = 0;
  } else if (!drop && MRGTestFlag(a.request_handle, RQ_FLAG_HTML) != 1) {
    drop = 1;
  }
  appsrv_send_response(a, drop, rc, rc2);
  return drop;
}

int appsrv_login(APPSRV_CTX& a, const char* user, const char* password, bool other_application) {
  GCTX* ctx = a.owner;
  if (a.request_sequence >= 2) return 1;
  std::unique_lock<std::recursive_mutex> g(appsrv_app_lock());
  GCTX* def = gctx_default();
  if (def && !g_saved) {
    std::memcpy(g_saved_user, def->env.user_id, sizeof g_saved_user);
    std::memcpy(g_saved_password, def->env.password, sizeof g_saved_password);
    g_saved = true;
  }
  char id[30], pw[20], name[30];
  holder(id, sizeof id, user ? user : "");
  // Passwords are compared in upper case, as the environment keeps them.
  std::string upper = password ? password : "";
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  holder(pw, sizeof pw, upper);
  std::memset(name, ' ', sizeof name);
  const int ok = ctx->security.login(g, id, pw, name, 0, other_application ? 1 : 0);
  if (ok) {
    std::memcpy(ctx->env.user_id, id, sizeof id);
    std::memcpy(ctx->env.password, pw, sizeof pw);
    std::memcpy(ctx->env.user_name, name, sizeof name);
    ctx->env.store_login();
    a.info_user_set(std::string(id, sizeof id));
  }
  return ok ? 1 : 0;
}

void appsrv_login_restore() {
  GCTX* def = gctx_default();
  std::lock_guard<std::recursive_mutex> g(appsrv_app_lock());
  if (!def || !g_saved) return;
  char id[30], pw[20], name[30];
  std::memcpy(id, g_saved_user, sizeof id);
  std::memcpy(pw, g_saved_password, sizeof pw);
  std::memset(name, ' ', sizeof name);
  if (def->security.login(id, pw, name, 0, 0)) {
    std::memcpy(def->env.user_id, id, sizeof id);
    std::memcpy(def->env.password, pw, sizeof pw);
    std::memcpy(def->env.user_name, name, sizeof name);
    def->env.store_login();
  }
}

double appsrv_shown_id(const APPSRV_CTX& a) {
  if (single_mode()) {
    std::lock_guard<std::mutex> g(single().lock);
    return single().id;
  }
  return a.owner ? a.owner->context_id() : -1;
}

void appsrv_send_response(APPSRV_CTX& a, int drop, int32_t rc, int32_t rc2) {
  {
    std::lock_guard<std::mutex> g(a.reply_lock);
    if (a.reply_sent) return;
    a.reply_sent = 1;
  }
  const int32_t handle = a.request_handle;
  // The message text: the reply's own, then the server's.
  if (a.reply.message_length() > 0) {
    std::string text(a.reply.message(), a.reply.message_length());
    if (!a.message.empty()) text += ' ' + a.message;
    a.message = text;
  }
  if (a.message_code == 0) a.message_code = a.reply.message_code();
  // A program that ran to its end but met an error with a code (a
  // database error) failed: the application's error, with that code as
  // the second status; it sends no results.
  if (rc == 0 && a.message_code != 0) rc = RQ_ERR_APPLICATION, rc2 = a.message_code;
  if (rc == 0 && MRGTestFlag(handle, RQ_FLAG_RESULTS) == 1) {
    MRGCopyOutArgs(handle);
    if (const MRG_ARG* value = a.args.result()) {
      MRGSetFlag(handle, RQ_FLAG_RETURN_VALUE, 1);
      MRGAddResult(handle, value);
    }
    // The SOAP headers the caller asked back.
    if (MRGTestFlag(handle, RQ_FLAG_SOAP) == 1 && a.owner) a.args.returned_headers_add(handle, a.owner->params);
    const char* data = nullptr;
    size_t length = 0;
    a.reply.body(&data, &length);
    if (data && length > 0 && MRGTestFlag(handle, RQ_FLAG_SOAP) != 1) {
      MRG_ARG body;
      body.data = const_cast<char*>(data);
      body.length = static_cast<uint32_t>(length);
      body.type = 3;
      MRGAddResult(handle, &body);
    }
    // Reply headers (never a length the transport sets itself), then
    // cookies.
    std::vector<std::string> lines;
    for (const REPLY_HEADER& h : a.reply.headers()) {
      if (strncasecmp(h.name.c_str(), "content-length", 14) == 0) continue;
      lines.push_back(h.name + ":" + h.value);
    }
    for (std::string& line : lines) {
      MRG_ARG item;
      item.data = line.data();
      item.length = static_cast<uint32_t>(strnlen(line.c_str(), line.size()) + 1);
      item.type = 1;
      MRGAddResult(handle, &item);
    }
    std::vector<std::string> cookies;
    for (const std::string& c : a.reply.cookies()) cookies.push_back("Set-cookie: " + c);
    for (std::string& line : cookies) {
      MRG_ARG item;
      item.data = line.data();
      item.length = static_cast<uint32_t>(line.size());
      item.type = 1;
      MRGAddResult(handle, &item);
    }
    a.reply.headers_clear();
  }
  if (drop || rc == RQ_ERR_CONTEXT) {
    if (rc == RQ_ERR_KILLED) rc = RQ_ERR_CONTEXT, rc2 = RQ_ERR_KILLED;
    if (!a.message.empty() && rc == 0 && (rc2 != 0 || a.message_code != 0)) rc = RQ_ERR_CONTEXT;
  } else if (rc == 0) {
    a.message.clear();
    a.message_code = 0;
  }
  const double base = appsrv_shown_id(a);
  const double id = drop ? -base : base;
  std::string log = a.message;
  if (log.empty() && rc != 0) log = loggw_error_text(rc == -137 ? rc2 : rc);
  flwmtr_debug(nullptr, "MRGSendResponse:  Session %u (server %u), Status = %d %d %d, Reqid %s",
               static_cast<unsigned>(a.request_sequence), static_cast<unsigned>(a.session), rc, rc2, 0,
               a.request_id.c_str());
  const int32_t sent = MRGSendResponse(handle, id, a.request_sequence, rc, rc2, 0, a.message.c_str());
  if (sent != RQ_OK)
    flwmtr_error(nullptr, "MRGSendResponse(): %s  (msgid %s)", log.empty() ? loggw_error_text(sent) : log.c_str(),
                 a.request_id.c_str());
}

std::recursive_mutex& appsrv_app_lock() {
  static std::recursive_mutex m;
  return m;
}

bool appsrv_app_slot_held() {
  CTL_VEC& table = ctl_vec();
  table.lock();
  const CTL_APP* app = table.count() > 0 ? table.get_app(0) : nullptr;
  const bool held = app && app->open_count.load() > 0;
  table.unlock();
  return held;
}

std::condition_variable_any& appsrv_app_slot_changed() {
  static std::condition_variable_any cv;
  return cv;
}

std::mutex& appsrv_request_lock() {
  static std::mutex m;
  return m;
}
