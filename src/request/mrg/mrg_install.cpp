// The application server's entries in the services tables of the layers
// below it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "builtins/task/dsrc_funcs.h"
#include "gui/frame/startup.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/appsrv_server.h"
#include "request/mrg/ctx_mgr.h"
#include "request/mrg/local_broker.h"
#include "request/mrg/notify_stat.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/event/event_services.h"
#include "rt/ops/op_services.h"
#include "repository/task/prg_call.h"
#include "rt/run/gctx.h"
#include "rt/run/run_install.h"
#include "rt/run/run_services.h"
#include "settings/env_record.h"

namespace {

// Set when the server's start was refused for its "EngineInstance".
std::atomic<bool> g_instance_refused{false};

}  // namespace

void ctx_mgr_services_install() {
  appsrv_server_install();
  // Environment reloads keep the server's limits once it is told to stop.
  ENV_LOAD_SERVER_SERVICES env;
  env.appsrv_stopping = &appsrv_stopping;
  env_load_server_services_set(env);
  GCTX_SERVICES g = gctx_services();
  g.process_tables_make = &ctx_mgr_table_make;
  g.process_tables_free = &ctx_mgr_table_free;
  // A context built with id 0 is auxiliary.
  g.new_id = [] { return CTX_MGR::new_id(1); };
  g.table_lock = [] {
    if (CTX_MGR* t = CTX_MGR::instance()) t->lock();
  };
  g.table_unlock = [] {
    if (CTX_MGR* t = CTX_MGR::instance()) t->unlock();
  };
  g.id_by_name = [](const char* name, int held) -> double {
    CTX_MGR* t = CTX_MGR::instance();
    return t ? t->id_by_name(name, held) : 0;
  };
  g.appsrv_make = [](GCTX* ctx) -> CTX_MEMBER* { return new APPSRV_CTX(ctx); };
  g.appsrv_serving = [](GCTX*, CTX_MEMBER* member) {
    auto* a = dynamic_cast<APPSRV_CTX*>(member);
    return a && a->running.load() != 0;
  };
  gctx_services_set(g);

  EVENT_QUEUE_SERVICES e;
  e.ctx_queue_lock = &CTX_QUEUES::lock;
  e.ctx_queue_unlock = &CTX_QUEUES::unlock;
  e.ctx_queue_count = &CTX_QUEUES::count;
  e.ctx_queue_get = &CTX_QUEUES::queue_of;
  e.ctx_queue_drop = &CTX_QUEUES::drop;
  event_queue_services_set(e);

  FATAL_SERVER_SERVICES f;
  f.delete_context = [](GCTX* ctx) {
    if (CTX_MGR* t = CTX_MGR::instance()) t->delete_context(ctx);
  };
  f.answer_and_drop = [](GCTX* ctx, const char* text) {
    if (APPSRV_CTX* a = APPSRV_CTX::of(ctx)) a->answer_and_drop(text);
  };
  fatal_server_services_set(f);

  // The program call's view of the request served in the context.
  PRG_CALL_REQUEST_SERVICES pc;
  pc.pending_request = [](CTL_STACK* s) -> int {
    APPSRV_CTX* a = APPSRV_CTX::of(run_ctx_of_stack(s));
    return a ? a->pending_request : 0;
  };
  pc.dict_get = [](CTL_STACK* s, const char* name, std::string* value) -> bool {
    APPSRV_CTX* a = APPSRV_CTX::of(run_ctx_of_stack(s));
    int32_t length = 0;
    void* data = nullptr;
    if (!a || !name || !a->args.control.get(name, &length, &data, nullptr, nullptr)) return false;
    if (value) value->assign(static_cast<const char*>(data), data ? static_cast<size_t>(length) : 0);
    return true;
  };
  pc.dict_clear = [](CTL_STACK* s) {
    if (APPSRV_CTX* a = APPSRV_CTX::of(run_ctx_of_stack(s))) a->args.control.clear();
  };
  // A session whose request logged its user in.
  pc.session_authenticated = [](CTL_STACK* s) {
    APPSRV_CTX* a = APPSRV_CTX::of(run_ctx_of_stack(s));
    return a && a->request_sequence > 0 && !a->user.empty();
  };
  // The words a client command leaves for the browser client's reply.
  pc.in_request_set = [](CTL_STACK* s, int value) {
    if (APPSRV_CTX* a = APPSRV_CTX::of(run_ctx_of_stack(s))) a->in_request = value;
  };
  pc.client_focus_set = [](CTL_STACK* s, int value) {
    if (APPSRV_CTX* a = APPSRV_CTX::of(run_ctx_of_stack(s))) a->client_focus = value;
  };
  pc.second_word_set = [](CTL_STACK* s, int32_t value) {
    if (APPSRV_CTX* a = APPSRV_CTX::of(run_ctx_of_stack(s))) a->second_word = value;
  };
  // A control task of the context's tree marked as the client's origin.
  pc.ctrl_task_mark = [](CTL_STACK* s, int32_t rt_id) {
    GCTX* ctx = run_ctx_of_stack(s);
    APPSRV_CTX* a = APPSRV_CTX::of(ctx);
    if (!a || !ctx->tree.rt_task_by_id(rt_id)) return false;
    if (std::find(a->client_origin.begin(), a->client_origin.end(), rt_id) == a->client_origin.end())
      a->client_origin.push_back(rt_id);
    return true;
  };
  prg_call_request_services_set(pc);

  // The execution path of a context's task tree dump: the context query
  // shows it as the context's task path.
  RUN_SERVER_SERVICES rs;
  rs.exec_path_set = [](GCTX* ctx, const char* path) {
    if (APPSRV_CTX* a = APPSRV_CTX::of(ctx)) a->info_task_path_set(path ? path : "");
  };
  // Event 420's remaining time: the table's deadline (-1 none).
  rs.remaining_ms = [](GCTX*) -> int32_t {
    CTX_MGR* t = CTX_MGR::instance();
    return t ? t->deadline_left() : -1;
  };
  run_server_services_set(rs);

  DSRC_BUILTIN_SERVICES d = dsrc_builtin_services();
  d.broker_disconnect = [](const char* address, int32_t port) {
    return QNReqDisconnectMsgSrvr(address, port) == RQ_OK;
  };
  d.messaging_link_reset = [](GCTX*) { notify_stat_link_reset(); };
  dsrc_builtin_services_set(d);

  STARTUP_REQUEST_SERVICES s;
  s.broker_startup = [](const char* name, int32_t version) {
    // A server's context ids carry its instance number.
    if (name && std::strcmp(name, "Mrg") == 0 && !CTX_MGR::engine_instance_load()) {
      g_instance_refused = true;
      return RQ_ERR_BAD_ARGUMENT;
    }
    int32_t out = 0;
    return QNReqStartup(name, version, &out);
  };
  s.broker_error_text = [](int32_t result, char* buffer, int32_t size) {
    if (result == RQ_ERR_BAD_ARGUMENT && g_instance_refused.load() && buffer && size > 0) {
      std::snprintf(buffer, static_cast<std::size_t>(size), "EngineInstance must be a number from 1 to 1048576");
      return;
    }
    QNReqGetErrorText(result, 1, buffer, size);
  };
  s.broker_settings = [](int32_t requester_timeout, int32_t server_timeout_on) {
    QNReqSetSettings(0, 0, 0, 0, 0, 0, 0, 10, requester_timeout, 0, server_timeout_on);
  };
  s.broker_launch = [] { return local_broker_launch(); };
  s.broker_state = &notify_stat_set;
  s.apps_notify_broker = &appsrv_notify_apps;
  s.broker_app_state_update = &appsrv_notify_opened_app;
  startup_request_services_set(s);
}
