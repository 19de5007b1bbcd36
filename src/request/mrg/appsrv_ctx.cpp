#include "request/mrg/appsrv_ctx.h"

#include <cstdio>

#include "base/hooks/flwmtr.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"

APPSRV_CTX::APPSRV_CTX(GCTX* o) : owner(o) {}

APPSRV_CTX::~APPSRV_CTX() = default;

APPSRV_CTX* APPSRV_CTX::of(GCTX* ctx) { return ctx ? dynamic_cast<APPSRV_CTX*>(ctx->appsrv) : nullptr; }

void APPSRV_CTX::answer_and_drop(const char* text) {
  {
    std::lock_guard<std::mutex> g(reply_lock);
    if (reply_sent) {
      running = 0;
      return;
    }
    reply_sent = 1;
  }
  if (text && *text) {
    if (!message.empty()) message += ' ';
    message += text;
  }
  // The drop flag: the id goes out negated; -139 is sent as -138 / -139.
  const double id = owner ? -owner->context_id() : 0;
  const int32_t rc = MRGSendResponse(request_handle, id, request_sequence, RQ_ERR_CONTEXT, RQ_ERR_KILLED, 0,
                                     message.c_str());
  if (rc != 0)
    flwmtr_error(nullptr, "MRGSendResponse(): %s  (msgid %s)", loggw_error_text(rc), request_id.c_str());
  running = 0;
}

void APPSRV_CTX::reset_session() {
  session = 0;
  if (owner) {
    delete owner->bc_session;
    owner->bc_session = nullptr;
  }
}

void APPSRV_CTX::clear_program() { current_program.clear(); }

std::string APPSRV_CTX::program_name() const {
  if (current_program.empty())
    return application == RQ_QUERY_APPLICATION && program == RQ_QUERY_PROGRAM ? "Internal" : "Unknown";
  return current_program;
}

int end_context(GCTX* ctx) {
  APPSRV_CTX* a = APPSRV_CTX::of(ctx);
  if (a) a->running = 0;
  if (env_globals().background_mode) {
    if (CTX_MGR* t = CTX_MGR::instance()) t->delete_context(ctx);
    return 1;
  }
  // Single-context mode: the default context serves on.
  static const char kDefault[] = "DefaultContext";
  ctx->params.set("CTX", static_cast<int32_t>(sizeof kDefault - 1), kDefault, 'A', 0, 0, 0);
  if (a) a->clear_program();
  return 0;
}

void close_context(GCTX* ctx, int notify) {
  if (!ctx) return;
  if (ctx->is_default() && ctx->context_id() == GCTX_DEFAULT_ID) return;
  APPSRV_CTX* a = APPSRV_CTX::of(ctx);
  flwmtr_debug(nullptr, "Deleting unloaded context:  Session %u, Reqid %s, at %05ld",
               static_cast<unsigned>(a ? a->session : 0), a ? a->request_id.c_str() : "",
               static_cast<long>(ctx_now() % 100000));
  const double id = ctx->context_id();
  {
    GCTX_USE use(ctx);
    end_context(ctx);
  }
  if (notify && id != GCTX_DEFAULT_ID) MRGNotifyStat(1, id);
}
