#include "rt/expr_text_install.h"

#include "expr/exp_ctx.h"
#include "expr/exp_text_services.h"
#include "rt/event/event_ctx.h"
#include "rt/event/msg_sink.h"
#include "rt/run/gctx.h"

void expr_text_services_install() {
  EXPR_TEXT_SERVICES s = expr_text_services();
  s.translation = [](EXP_CTX& ctx) -> TRANSLATION_FILE* { return ctx.owner ? &ctx.owner->translation : nullptr; };
  s.security = [](EXP_CTX& ctx) -> USR_SECURITY* { return ctx.owner ? &ctx.owner->security : nullptr; };
  s.default_context = [](EXP_CTX& ctx) { return !gctx_default() || !ctx.owner || ctx.owner->is_default(); };
  // A numbered message, with the queued events flushed.
  s.message_show = [](EXP_CTX& ctx, int32_t number) {
    if (GCTX* c = gctx_of(ctx.owner)) c->msgs.show(number, 1, nullptr, 0, 0, 0, 0);
  };
  s.action_post = [](EXP_CTX& ctx, int32_t action) {
    if (ctx.owner && action > 0) ctx.owner->events.action_post(static_cast<uint16_t>(action));
  };
  expr_text_services_set(s);
}
