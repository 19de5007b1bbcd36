#include "rt/props_install.h"

#include <cstddef>
#include <cstdint>

#include "expr/exp_ctx.h"
#include "fm/fm_install.h"
#include "props/props_services.h"
#include "repository/apps/hooks.h"
#include "repository/task/task_def.h"
#include "rt/event/trigger.h"
#include "rt/run/gctx.h"
#include "rt/task/task_tree.h"

namespace {

// The calling thread's context, else the default one.
GCTX* context() { return gctx_of(nullptr); }

// The expressions of the context's current task.
int32_t task_expr_count() {
  GCTX* c = context();
  const TASK_DEF* task = c ? c->tree.cur.task : nullptr;
  return task ? task->count(TT_EXPRS) : 0;
}

// The active levels of the context's task chain.
int32_t task_chain_depth() {
  GCTX* c = context();
  return c ? c->tree.depth() : 0;
}

// A task expression as a logical through the context's evaluator; the
// default without a context.
int32_t eval_logical(int32_t expr, int32_t default_value) {
  GCTX* c = context();
  return c ? c->evaluator.eval_logical(expr, default_value) : default_value;
}

// ---- the argument descriptors of handlers and task operations ----

int32_t trigger_pack_size(const TriggerClass* t) { return t->packed_size(); }

void trigger_pack(const TriggerClass* t, uint8_t* out) { t->pack(out); }

// A new descriptor read from len bytes; null when they do not hold one.
TriggerClass* trigger_unpack(const uint8_t* data, std::size_t len, int32_t* used) {
  auto* t = new TriggerClass();
  const uint8_t* cursor = data;
  if (!data || t->unpack(cursor, data + len) != TRIG_UNPACK_OK) {
    delete t;
    return nullptr;
  }
  *used = static_cast<int32_t>(cursor - data);
  return t;
}

void trigger_free(TriggerClass* t) { delete t; }

bool trigger_is_default(const TriggerClass* t) { return t->is_no_event() != 0; }

char trigger_kind(const TriggerClass* t) { return t->kind; }

COMP_REF* trigger_event_ref(TriggerClass* t) { return t->kind == 'U' ? &t->reference.comp : nullptr; }

}  // namespace

void props_services_install() {
  PROPS_SERVICES s;
  props_repository_fill(s);
  fm_props_fill(s);
  s.task_expr_count = task_expr_count;
  s.task_chain_depth = task_chain_depth;
  s.eval_logical = eval_logical;
  s.trigger_pack_size = trigger_pack_size;
  s.trigger_pack = trigger_pack;
  s.trigger_unpack = trigger_unpack;
  s.trigger_free = trigger_free;
  s.trigger_is_default = trigger_is_default;
  s.trigger_kind = trigger_kind;
  s.trigger_event_ref = trigger_event_ref;
  props_services_set(s);
}
