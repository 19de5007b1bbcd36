// The handler table and the user events of a loaded task definition as
// dispatch reads them: each handler's letters and words from its 92-byte
// entry, each event descriptor unpacked from the definition's packed form
// once and kept with the definition (TASK_DEF::decoded).
#pragma once

#include <cstdint>

#include "rt/dispatch/dispatch_services.h"

struct TASK_DEF;

// The number of entries of the handler table (0 without a task).
int32_t task_handler_count(const TASK_DEF* task);
// Handler i (0-based) into out; false outside the table or when its
// descriptor is damaged (a damaged handler waits for nothing).
bool task_handler_at(const TASK_DEF* task, int32_t i, HANDLER_VIEW* out);
// The handlers that a walk over one kind of handler looks at.
enum HANDLER_SET : uint8_t {
  HANDLERS_TIMER_LIKE,  // descriptor a timer or a user event (which may name one)
  HANDLERS_ON_34,       // descriptor internal event 34
  HANDLER_SETS
};
// A set of a definition's handlers by index, in table order: `at[0..count)`
// among the handlers the definition held at its first look-up (picked once
// from their descriptors and kept with the definition), then every handler
// from `tail` to the end of the table (appended since, not picked). A walk
// still tests each handler it is given.
struct HANDLER_PICK {
  const int32_t* at = nullptr;
  int32_t count = 0;
  int32_t tail = 0;
};
HANDLER_PICK task_handlers_pick(const TASK_DEF* task, HANDLER_SET set);
// Calls f(i) for each handler index of the set, in table order.
template <class F>
void task_handlers_each(const TASK_DEF* task, HANDLER_SET set, F&& f) {
  const HANDLER_PICK p = task_handlers_pick(task, set);
  for (int32_t k = 0; k < p.count; ++k) f(p.at[k]);
  const int32_t n = task_handler_count(task);
  for (int32_t i = p.tail; i < n; ++i) f(i);
}
// The number of user events.
int32_t task_user_event_count(const TASK_DEF* task);
// User event i (0-based) into out; false outside the list or when its
// descriptor is damaged.
bool task_user_event_at(const TASK_DEF* task, int32_t i, USER_EVENT_VIEW* out);

// The id of the runtime task's current form (its number within the task);
// -1 without a form.
int32_t task_form_id(const RT_TASK* rt);
