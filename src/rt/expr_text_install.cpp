#include "rt/expr_text_install.h"

#include <algorithm>
#include <cstring>

#include "expr/exp_ctx.h"
#include "expr/exp_text_services.h"
#include "props/pack/prop_values.h"
#include "repository/app/repos.h"
#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"
#include "repository/apps/hooks.h"
#include "repository/db_error_kinds.h"
#include "repository/task_mode_letters.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_rec.h"
#include "rt/event/msg_sink.h"
#include "rt/run/gctx.h"

namespace {

// The main application's component at a 0-based position, with its
// published items; null outside its components.
QUARN_COMP* main_comp(int32_t position, COMP_INFO** info) {
  CTL_APP* main = ctl_vec().get_app(0);
  if (!main || position < 0 || position >= main->comp_count()) return nullptr;
  if (info) *info = main->comp_info(position);
  return main->comp_at(position);
}

// The loaded application of that component; null when it is not loaded.
CTL_APP* main_comp_app(int32_t position) {
  QUARN_COMP* q = main_comp(position, nullptr);
  const int32_t slot = q ? q->app_index() : -1;
  return slot >= 0 && slot < CTL_VEC::SLOTS ? ctl_vec().get_app(slot) : nullptr;
}

}  // namespace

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
  s.mode_code = [](EXP_CTX&, char letter) { return task_mode_code(letter); };
  s.action_by_name_prefix = [](EXP_CTX&, const char* text, int32_t length) -> int32_t {
    return action_by_name_prefix(text, length);
  };
  s.action_name = [](EXP_CTX&, int32_t code, char* out, int32_t room) -> int32_t {
    if (code < 1 || code > 0xFFFF) return 0;
    return action_name_get(static_cast<uint16_t>(code), out, room, 1);
  };
  s.error_code_by_name = [](EXP_CTX&, const char* text, int32_t length) { return db_error_kind_of_text(text, length); };
  s.status_text = [](EXP_CTX&, int32_t code, char out60[60]) { status_text_blank(code, out60, 60); };
  // Each character a typed input at the front of the queue, in order.
  s.chars_post_front = [](EXP_CTX& ctx, const char* text, int32_t length) {
    GCTX* c = gctx_of(ctx.owner);
    if (!c || !text || length <= 0) return;
    c->events.post_to_front();
    for (int32_t i = 0; i < length; ++i) {
      INPUT_REC in{};
      in.ch = static_cast<uint8_t>(text[i]);
      c->events.input_post(in, 0, 0);
    }
    c->events.post_to_end();
  };
  // The application stack of the evaluating context (the default
  // context's for an evaluator of none), and right numbers through it.
  s.current_is_main = [](EXP_CTX& ctx) {
    GCTX* c = gctx_of(ctx.owner);
    return !c || c->ctl_stack().top() == 0;
  };
  s.current_comp = [](EXP_CTX& ctx) {
    GCTX* c = gctx_of(ctx.owner);
    return c ? c->ctl_stack().top_second() : -1;
  };
  s.has_components = [](EXP_CTX&) { return app_table_has_components(); };
  s.right_flat_num = [](EXP_CTX& ctx, int32_t obj, int32_t comp) {
    GCTX* c = gctx_of(ctx.owner);
    return ctl_vec().right_flat_num(COMP_REF{obj, comp}, c ? &c->ctl_stack() : nullptr);
  };
  s.right_ref_from_num = [](EXP_CTX& ctx, int32_t flat, int32_t* obj, int32_t* comp) {
    GCTX* c = gctx_of(ctx.owner);
    COMP_REF ref{flat, COMP_OWN};
    ctl_vec().right_ref_from_num(&ref, flat, c ? &c->ctl_stack() : nullptr);
    *obj = ref.obj;
    *comp = ref.comp;
  };
  // The main application's components by position, and the rights their
  // applications publish, numbered by their position in the component's
  // rights repository (the run-time form of a component's right).
  s.comp_count = [](EXP_CTX&) {
    CTL_APP* main = ctl_vec().get_app(0);
    return main ? main->comp_count() : 0;
  };
  s.comp_name = [](EXP_CTX&, int32_t position, char name30[30]) {
    std::memset(name30, ' ', 30);
    COMP_INFO* info = nullptr;
    if (!main_comp(position, &info) || !info) return;
    std::memcpy(name30, info->name.data(), std::min<std::size_t>(info->name.size(), 30));
  };
  s.comp_app_slot = [](EXP_CTX&, int32_t position) -> int32_t {
    QUARN_COMP* q = main_comp(position, nullptr);
    return q && main_comp_app(position) ? q->app_index() : -1;
  };
  s.comp_published_right = [](EXP_CTX&, int32_t position, int32_t id) -> int32_t {
    COMP_INFO* info = nullptr;
    CTL_APP* holder = main_comp(position, &info) ? main_comp_app(position) : nullptr;
    if (!info || !holder || id == 0 || info->pos_by_obj(COMP_KIND_RGHT, static_cast<uint32_t>(id)) == 0) return 0;
    REPOS* rights = holder->repos_by_kind(COMP_KIND_RGHT);
    return rights ? rights->pos_of(id) : 0;
  };
  expr_text_services_set(s);
}
