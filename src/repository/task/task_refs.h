// References into the context's task tree: the user event a reference
// names and its name, and the field references of a call's argument list
// turned into positions of the current task's fields and back.
#pragma once

#include <cstdint>

#include "props/pack/prop_values.h"
#include "repository/task/task_def.h"

class CTL_STACK;

// A user-event reference: the 1-based event number and component index
// (negative: the context's own application), and the relative task level
// (0 the current task, n the task n levels above it).
struct USER_EVENT_REF {
  COMP_REF ref{};
  int32_t level = 0;
};

// The user event a reference names: an own event in the task at tree
// level (depth - 1 - level), a component's in the root task of the
// component's application. Null for object number 0, no such task, a task
// without user events or a number above their count.
USER_EVENT* rt_task_ref_resolve(CTL_STACK& context, const USER_EVENT_REF& ref);

// The constant-file text shown for a user-event reference that the
// component check refuses.
inline constexpr int32_t USER_EVENT_REFUSED_TEXT = 923;
// The name of the user event a reference names copied to out (at most size
// bytes, not terminated); its length. 0, out untouched, when the reference
// does not resolve or names a component that is not loaded (index -2); a
// reference the component check refuses gives constant-file text 923. A
// null context: the calling thread's, else the main one.
int32_t user_event_ref_text(const USER_EVENT_REF& ref, char* out, int32_t size, CTL_STACK* context);
// The application table's event_name: the 30-character name (blank-padded)
// of user event (obj, comp) of the current task; 0 when none.
int user_event_name30(CTL_STACK* context, int32_t obj, int32_t comp, char name[30]);

// Over count argument entries of size bytes each, whose third word is a
// field reference (0: none): every reference becomes the 1-based position
// of the field with that id in the current task's field table (0 when
// absent), or back (the id of the field at that position, 0 outside).
void arg_fields_to_positions(CTL_STACK& context, void* entries, int32_t count, int32_t size);
void arg_fields_to_ids(CTL_STACK& context, void* entries, int32_t count, int32_t size);
