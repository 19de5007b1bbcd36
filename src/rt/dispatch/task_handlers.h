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
// The number of user events.
int32_t task_user_event_count(const TASK_DEF* task);
// User event i (0-based) into out; false outside the list or when its
// descriptor is damaged.
bool task_user_event_at(const TASK_DEF* task, int32_t i, USER_EVENT_VIEW* out);

// The id of the runtime task's current form (its number within the task);
// -1 without a form.
int32_t task_form_id(const RT_TASK* rt);
