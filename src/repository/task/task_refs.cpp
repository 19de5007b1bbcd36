/*
 * Resolves user event references to events held in loaded task definitions, copies their texts
 * out, and rewrites field references in argument entries between field ids and 1-based positions.
 * Event lookups reach the tasks through the task tree services. The rewrites work in place against
 * the context's current task, so that task must be the one whose fields the entries refer to.
 */
#include "repository/task/task_refs.h"

#include <algorithm>
#include <cstring>

#include "repository/apps/app_refs.h"
#include "repository/apps/ctl_app.h"
#include "repository/const_file.h"
#include "repository/task/task_load.h"
#include "repository/task/task_vars.h"

namespace {

// The field reference of an argument entry: its third word.
constexpr int32_t ARG_FIELD_AT = 8;

CTL_STACK* context_or_main(CTL_STACK* context) {
  if (context) return context;
  const TASKDEF_SERVICES& s = taskdef_services();
  return s.context_stack();
}

const TASK_DEF* current_task(CTL_STACK& context) {
  const TASKDEF_SERVICES& s = taskdef_services();
  return s.current_task(&context);
}

// Gives the 1-based position, or 0 when the id is not found or there is no task.
int32_t field_pos_of_id(const TASK_DEF* t, int32_t id) {
  for (int32_t i = 0; t && i < t->count(TT_FIELDS); ++i)
    if (ent_word(t->entry(TT_FIELDS, i), TF_ID_AT) == id) return i + 1;
  return 0;
}

// Entries under 12 bytes cannot hold the word at offset 8, so such a table is left alone. A zero
// word means no field and stays zero.
template <class F>
void each_field_word(void* entries, int32_t count, int32_t size, F change) {
  if (!entries || size < ARG_FIELD_AT + 4) return;
  auto* base = static_cast<uint8_t*>(entries);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* e = base + static_cast<std::ptrdiff_t>(i) * size;
    const int32_t f = ent_word(e, ARG_FIELD_AT);
    if (f != 0) ent_word_set(e, ARG_FIELD_AT, change(f));
  }
}

}  // namespace

USER_EVENT* rt_task_ref_resolve(CTL_STACK& context, const USER_EVENT_REF& r) {
  if (r.ref.obj == 0) return nullptr;
  const TASKDEF_SERVICES& s = taskdef_services();
  TASK_DEF* task = nullptr;
  if (r.ref.comp < 0) {
    const int32_t depth = s.tree_depth(&context);
    // Levels count upwards from the deepest task: at depth 3, level 0 gives index 2 and level 2
    // gives index 0. Level 3 gives -1, which must be stopped here because task_at would answer it
    // with the root task.
    const int32_t i = depth - 1 - r.level;
    if (i >= 0 && i < depth) task = s.task_at(&context, i);
  } else {
    QUARN_COMP* q = ctl_vec().comp(r.ref.comp);
    const int32_t app = q ? q->app_index() : -1;
    if (app >= 0) task = s.app_root_task(&context, app);
  }
  if (!task || task->events.empty() || r.ref.obj < 1 || r.ref.obj > static_cast<int32_t>(task->events.size()))
    return nullptr;
  return &task->events[static_cast<std::size_t>(r.ref.obj - 1)];
}

// Returns the number of bytes copied, cut to size, and writes no terminating zero. A reference
// that does not resolve gives 0 before acceptance is checked, so the refusal text appears only for
// existing events.
int32_t user_event_ref_text(const USER_EVENT_REF& r, char* out, int32_t size, CTL_STACK* context) {
  context = context_or_main(context);
  if (!context || !out || size <= 0) return 0;
  const USER_EVENT* e = rt_task_ref_resolve(*context, r);
  if (!e) return 0;
  if (!user_event_ref_accept(r.ref, context)) {
    const char* t = const_msg_str(USER_EVENT_REFUSED_TEXT);
    const int32_t n = std::min(static_cast<int32_t>(std::strlen(t)), size);
    std::memcpy(out, t, static_cast<std::size_t>(n));
    return n;
  }
  if (r.ref.comp == COMP_NONE) return 0;
  const int32_t n = std::min(static_cast<int32_t>(strnlen(e->text, sizeof e->text)), size);
  std::memcpy(out, e->text, static_cast<std::size_t>(n));
  return n;
}

// Fills all 30 bytes without a terminating zero: a 5-byte text is followed by 25 blanks. When it
// returns 0, name is untouched.
int user_event_name30(CTL_STACK* context, int32_t obj, int32_t comp, char name[30]) {
  context = context_or_main(context);
  const USER_EVENT* e = context ? rt_task_ref_resolve(*context, USER_EVENT_REF{{obj, comp}, 0}) : nullptr;
  if (!e) return 0;
  const std::size_t n = strnlen(e->text, 30);
  std::memcpy(name, e->text, n);
  std::memset(name + n, ' ', 30 - n);
  return 1;
}

void arg_fields_to_positions(CTL_STACK& context, void* entries, int32_t count, int32_t size) {
  const TASK_DEF* t = current_task(context);
  each_field_word(entries, count, size, [t](int32_t id) { return field_pos_of_id(t, id); });
}

void arg_fields_to_ids(CTL_STACK& context, void* entries, int32_t count, int32_t size) {
  const TASK_DEF* t = current_task(context);
  each_field_word(entries, count, size, [t](int32_t pos) { return task_fld_isn_at(t, pos); });
}
