#include "rt/props_install.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "expr/exp_ctx.h"
#include "fm/fm_install.h"
#include "props/props_services.h"
#include "repository/apps/hooks.h"
#include "repository/const_file.h"
#include "repository/task/task_bind.h"
#include "repository/task/task_def.h"
#include "repository/task/task_vars.h"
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

// The task at a relative level of the context's chain (0 the current
// task, 0x8000 the current application's main program); null outside it.
TASK_DEF* task_at_level(int32_t level) {
  GCTX* c = context();
  if (!c || level < 0) return nullptr;
  const int32_t index = c->tree.relative_index(level);
  if (index < 0) return nullptr;
  const TASK_NODE* node = c->tree.node_at(index);
  return node ? node->task : nullptr;
}

// The definition of field n (1-based) of that task.
FLD_DEF* task_field(int32_t level, int32_t field) {
  TASK_DEF* task = field > 0 ? task_at_level(level) : nullptr;
  if (!task || static_cast<std::size_t>(field) >= task->field_map.size()) return nullptr;
  return const_cast<FLD_DEF*>(task->field_map[static_cast<std::size_t>(field)]);
}

// The identifier of the field at a position of that task; 0 outside.
int32_t task_field_id(int32_t level, int32_t pos) {
  TASK_DEF* task = pos > 0 ? task_at_level(level) : nullptr;
  return task ? task_fld_isn_at(task, pos) : 0;
}

// The column letters of a field of the chain, NUL-terminated.
void column_letters(int32_t level, int32_t field, char* buf, int32_t len) {
  if (!buf || len <= 0) return;
  buf[0] = 0;
  GCTX* c = context();
  if (!c) return;
  char letters[3];
  const int32_t n = field_letters(c->ctl_stack(), letters, level, field);
  const int32_t k = n < len - 1 ? n : len - 1;
  std::memcpy(buf, letters, static_cast<std::size_t>(k > 0 ? k : 0));
  buf[k > 0 ? k : 0] = 0;
}

// The current task's sub-tasks: the task id at a 1-based position (0
// outside), the position of a task id (0 when absent) and their count.
const TASK_DEF* current_task() {
  GCTX* c = context();
  return c ? c->tree.cur.task : nullptr;
}
int32_t task_id_at(int32_t pos) {
  const TASK_DEF* t = current_task();
  return t && pos >= 1 && static_cast<std::size_t>(pos) <= t->subtasks.size()
             ? t->subtasks[static_cast<std::size_t>(pos - 1)].task_id()
             : 0;
}
int32_t task_pos_of_id(int32_t id) {
  GCTX* c = context();
  return c ? task_pos_by_id(c->ctl_stack(), id) : 0;
}
int32_t task_count() {
  const TASK_DEF* t = current_task();
  return t ? static_cast<int32_t>(t->subtasks.size()) : 0;
}

// The display text of item n (1-based) of the constant file's choice list
// in text `text` of `count` items: its '&' marks dropped, trailing blanks
// cut, NUL-terminated; empty when there is no such item.
void choice_item_text(int32_t text, int32_t count, int32_t n, char* buf, int32_t len) {
  if (!buf || len <= 0) return;
  buf[0] = 0;
  if (n < 1 || n > count || count > 255 || len < 2) return;
  char codes[256];
  for (int32_t i = 0; i < count; ++i) codes[i] = static_cast<char>(i + 1);
  codes[count] = 0;
  if (!const_msg_choice('E', codes, static_cast<char>(n), text, buf, len - 1)) {
    buf[0] = 0;
    return;
  }
  int32_t k = len - 1;
  while (k > 0 && buf[k - 1] == ' ') --k;
  buf[k] = 0;
}

// A task expression as a logical through the context's evaluator; the
// default without a context.
int32_t eval_logical(int32_t expr, int32_t default_value) {
  GCTX* c = context();
  return c ? c->evaluator.eval_logical(expr, default_value) : default_value;
}

// The reverse of task_field_id through a context (null: the calling
// thread's): the 1-based position of the field with that identifier at a
// level of the context's chain; 0 when absent.
int32_t task_field_pos(void* rt_ctx, int32_t level, int32_t id) {
  GCTX* c = gctx_of(static_cast<GCTX*>(rt_ctx));
  return c && id != 0 ? field_pos(c->ctl_stack(), level, id) : 0;
}

// ---- the current task's range table (1-based entries: field word first) ----

TASK_DEF* current_task_def() {
  GCTX* c = context();
  return c ? c->tree.cur.task : nullptr;
}

bool range_table_present() {
  const TASK_DEF* t = current_task_def();
  return t && t->count(TT_RANGES) > 0;
}

int32_t range_field(int32_t pos) {
  const TASK_DEF* t = current_task_def();
  return t && pos >= 1 && pos <= t->count(TT_RANGES) ? ent_word(t->entry(TT_RANGES, pos - 1), 0) : 0;
}

void range_field_set(int32_t pos, int32_t field) {
  TASK_DEF* t = current_task_def();
  if (t && pos >= 1 && pos <= t->count(TT_RANGES)) ent_word_set(t->entry(TT_RANGES, pos - 1), 0, field);
}

// Removes count entries from pos, as far as the table reaches.
void range_table_release(int32_t pos, int32_t count) {
  TASK_DEF* t = current_task_def();
  if (!t || pos < 1 || count <= 0) return;
  const int32_t have = t->count(TT_RANGES);
  if (pos > have) return;
  t->remove(TT_RANGES, pos - 1, std::min(count, have - pos + 1));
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
  s.task_field = task_field;
  s.task_field_id = task_field_id;
  s.task_field_pos = task_field_pos;
  s.range_table_present = range_table_present;
  s.range_field = range_field;
  s.range_field_set = range_field_set;
  s.range_table_release = range_table_release;
  s.column_letters = column_letters;
  s.task_id_at = task_id_at;
  s.task_pos_of_id = task_pos_of_id;
  s.task_count = task_count;
  s.choice_item_text = choice_item_text;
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
