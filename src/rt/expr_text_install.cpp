#include "rt/expr_text_install.h"

#include <algorithm>
#include <cstring>

#include "expr/exp_ctx.h"
#include "expr/exp_text_services.h"
#include "platform/loggw.h"
#include "props/field/fld_def.h"
#include "props/pack/prop_values.h"
#include "repository/task/task_def.h"
#include "repository/app/repos.h"
#include "repository/apps/app_open.h"
#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"
#include "repository/apps/hooks.h"
#include "repository/db_error_kinds.h"
#include "repository/task/task_vars.h"
#include "repository/task_mode_letters.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_rec.h"
#include "rt/event/msg_sink.h"
#include "rt/expr_install.h"
#include "rt/run/gctx.h"
#include "rt/task/task_tree.h"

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

// The application on top of the evaluating context's application stack
// (the main application without a context).
CTL_APP* current_app(EXP_CTX& ctx) {
  GCTX* c = gctx_of(ctx.owner);
  const int32_t slot = c ? c->ctl_stack().top() : 0;
  return slot >= 0 && slot < CTL_VEC::SLOTS ? ctl_vec().get_app(slot) : nullptr;
}

CTL_STACK* stack_of(EXP_CTX& ctx) {
  GCTX* c = gctx_of(ctx.owner);
  return c ? &c->ctl_stack() : nullptr;
}

// Literal pairs name data files (kind 2) and programs (kind 3); rights (5)
// only by a component's number.
bool file_or_program(int kind) { return kind == COMP_KIND_FILE || kind == COMP_KIND_PRG; }

// The number component c (1-based) of the current application gives its
// n-th published object of a kind: its record's object number; for a data
// file or a right of a component whose application is loaded, that
// object's position in the application. 0 when there is no component c or
// no such item.
int32_t comp_obj_number(EXP_CTX& ctx, int kind, int32_t c, int32_t n) {
  CTL_APP* app = current_app(ctx);
  if (!app || c < 1 || c > app->comp_count() || (!file_or_program(kind) && kind != COMP_KIND_RGHT)) return 0;
  COMP_INFO* info = app->comp_info(c - 1);
  QUARN_COMP* q = app->comp_at(c - 1);
  const int32_t obj = info ? static_cast<int32_t>(info->item_obj(kind, n)) : 0;
  if (obj == 0 || kind == COMP_KIND_PRG) return obj;
  const int32_t slot = q ? q->app_index() : -1;
  CTL_APP* holder = slot >= 0 && slot < CTL_VEC::SLOTS ? ctl_vec().get_app(slot) : nullptr;
  REPOS* repos = holder ? holder->repos_by_kind(kind) : nullptr;
  return repos ? repos->pos_of(obj) : obj;
}

// The attribute of variable `index` of the task `level` levels up the
// evaluating context's chain (its definition's field record); the
// definitions keep no object sub-kind: 0.
bool var_attr(EXP_CTX& ctx, int32_t level, int32_t index, char* attr, int32_t* sub_kind) {
  GCTX* c = gctx_of(ctx.owner);
  if (!c || index < 1) return false;
  const int32_t at = c->tree.relative_index(level);
  const TASK_NODE* node = at >= 0 && at < task_tree_depth(c->tree) ? c->tree.node_at(at) : nullptr;
  const TASK_DEF* task = node ? node->task : nullptr;
  if (!task || static_cast<std::size_t>(index) >= task->field_map.size()) return false;
  const FLD_DEF* f = task->field_map[static_cast<std::size_t>(index)];
  if (!f) return false;
  *attr = f->attribute;
  *sub_kind = 0;
  return true;
}

// The rights repository of the context's current application, acquired for
// reading through the lock table of application objects; the hold names
// the application's slot and the repository.
bool names_acquire(EXP_CTX& ctx, EXP_NAMES_HOLD* hold) {
  GCTX* c = gctx_of(ctx.owner);
  if (!c) return false;
  const int32_t slot = c->ctl_stack().top();
  CTL_APP* app = slot >= 0 && slot < CTL_VEC::SLOTS ? ctl_vec().get_app(slot) : nullptr;
  REPOS* rights = app ? app->repos_by_kind(COMP_KIND_RGHT) : nullptr;
  if (!rights || !tdlx_obj_acquire(c->apps, rights, 1)) return false;
  hold->slot = slot;
  hold->object = rights;
  return true;
}

// Gives back what names_acquire took, through the application it was taken
// from. When the context's current application is no longer that one (or
// holds another repository) the release would free an object the lock
// table does not hold for it: it is logged and the level stays.
void names_release(EXP_CTX& ctx, const EXP_NAMES_HOLD& hold) {
  GCTX* c = gctx_of(ctx.owner);
  CTL_APP* app = hold.slot >= 0 && hold.slot < CTL_VEC::SLOTS ? ctl_vec().get_app(hold.slot) : nullptr;
  if (!c || !app || c->ctl_stack().top() != hold.slot || app->repos_by_kind(COMP_KIND_RGHT) != hold.object) {
    loggw_put(LOGGW_DEFAULT, 0, "expression names: the rights of application %d were not given back", hold.slot);
    return;
  }
  tdlx_obj_release(c->apps, static_cast<REPOS*>(hold.object), 1);
}

}  // namespace

void expr_text_services_install() {
  EXPR_TEXT_SERVICES s;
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
  // A variable's display name (trailing blanks cut) at (level, index) of
  // the context's task tree, translated in display text while a subtask
  // runs under application run state 3 or 4.
  s.field_name = [](EXP_CTX& ctx, int32_t level, int32_t index, char* out, int32_t room) -> int32_t {
    CTL_STACK* stack = stack_of(ctx);
    if (!stack || !out || room <= 0) return 0;
    task_field_name(*stack, out, room, level, index);
    int32_t n = room;
    while (n > 0 && out[n - 1] == ' ') --n;
    return n;
  };
  s.names_translated = [](EXP_CTX& ctx) {
    GCTX* c = gctx_of(ctx.owner);
    const uint8_t state = app_run_state_get();
    return c && c->rt.in_subtask() && (state == 3 || state == 4);
  };
  // Data-file and program literals: a component task's own file in the
  // main application's flat numbering, the component an absolute number
  // lands on, the identity of the application's n-th object, and the
  // number a component gives its n-th published object.
  s.comp_file_number = [](EXP_CTX& ctx, int32_t n) -> int32_t {
    CTL_STACK* stack = stack_of(ctx);
    const int32_t comp = stack ? stack->top_second() : -1;
    return comp >= 0 ? ctl_vec().file_flat_num(COMP_REF{n, comp}, nullptr) : n;
  };
  s.obj_comp_of_num = [](EXP_CTX& ctx, int kind, int32_t n) -> int32_t {
    if (!file_or_program(kind)) return -1;
    COMP_REF ref{n, COMP_OWN};
    if (kind == COMP_KIND_FILE)
      ctl_vec().file_ref_from_num(&ref, n, stack_of(ctx));
    else
      ctl_vec().prg_ref_from_num(&ref, n, stack_of(ctx));
    return ref.comp;
  };
  s.obj_identity = [](EXP_CTX& ctx, int kind, int32_t n) -> int32_t {
    CTL_APP* app = file_or_program(kind) ? current_app(ctx) : nullptr;
    REPOS* repos = app ? app->repos_by_kind(kind) : nullptr;
    return repos ? repos->isn_at(n) : 0;
  };
  s.comp_obj_number = comp_obj_number;
  s.names_acquire = names_acquire;
  s.names_release = names_release;
  s.var_attr = var_attr;
  s.ctrl_by_flat_number = [](EXP_CTX& ctx, int32_t flat, int32_t* level, int32_t* index) {
    return ctrl_by_flat_number(ctx.owner, flat, level, index);
  };
  expr_text_services_set(s);
}
