// What hangs from the runtime record of a task with a view
// (RT_TASK::views): the view's definition, its virtual source, the
// evaluator of the task's expressions, the view itself, the records as
// read and the record's verification state. Made and released by the
// task instance's view glue (rt/view_install.h); read here by every layer
// of the runtime that works on a task's view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fm/def/oprec.h"
#include "rt/task/rt_task.h"
#include "rt/view/link_write.h"
#include "rt/view/task_view.h"
#include "rt/view/verify.h"
#include "rt/view/view_def.h"

struct VIEW_HOLD {
  VIEW_DEF def;
  FM_OPEN_FILE virt{};
  std::unique_ptr<VIEW_EVAL> eval;
  std::unique_ptr<TASK_VIEW> view;
  // In a released hold kept as room: the range lists its view left.
  TASK_VIEW::RANGES_ROOM ranges_room;
  // Per source the records as read (the compare base of the writes and of
  // what the operations changed), and the record's verification state.
  LINK_WRITE_STATE writes;
  VERIFY_STATE verify;
  // Between the calls of a retained runtime record (kept): the cursors its
  // release left opened stay in the view, and the data files they read stay
  // open, each as the task opened it, until the next call takes them again
  // or the view is released.
  struct HELD_FILE {
    FM_OPEN_FILE* file;
    std::string name;
    char access, share, mode;
  };
  bool retained = false;  // its cursors were prepared with the reuse letter 'r'
  bool kept = false;
  std::vector<HELD_FILE> held;
};

inline VIEW_HOLD* view_hold_of(const RT_TASK* rt) { return rt ? static_cast<VIEW_HOLD*>(rt->views) : nullptr; }

// The view hung from a task's runtime record; null without one.
inline TASK_VIEW* task_view_of(const RT_TASK* rt) {
  VIEW_HOLD* h = view_hold_of(rt);
  return h ? h->view.get() : nullptr;
}

// The record locks of a task's view released (TASK_VIEW::view_locks_release),
// and a view option set or reset in every cursor of it; nothing without a
// view.
inline void task_view_locks_release(const RT_TASK* rt, int a, int decide, int b) {
  if (TASK_VIEW* v = task_view_of(rt)) v->view_locks_release(a, decide, b);
}
inline void task_view_opt_set(const RT_TASK* rt, uint8_t option, bool on) {
  if (TASK_VIEW* v = task_view_of(rt)) v->view_opt_set(option, on);
}
// Field n (1-based) of a task may be stored although its definition is not
// modifiable: it belongs to a link whose record the task may be creating
// (a 'W' link with a null key, an 'A' link). False without a view.
inline bool task_view_link_creates(const RT_TASK* rt, int32_t n) {
  const TASK_VIEW* v = task_view_of(rt);
  return v && link_field_creates(*v, n - 1) != 0;
}

// The view's records as read: the base of the writes and of the
// verification, kept at the start of a record (a record prefix).
void view_hold_records_keep(VIEW_HOLD& h);
// Marks what the record's operations changed against the records as read
// (the main record's changed fields and byte, each link's stored byte), as
// after a record suffix: what the update then writes.
void view_hold_changes_mark(VIEW_HOLD& h);
// The same on the view of a task's runtime record; nothing without one.
void task_view_records_keep(RT_TASK* rt);
void task_view_changes_mark(RT_TASK* rt);
// The write state beside the view of a task; null without one.
LINK_WRITE_STATE* task_writes_of(const RT_TASK* rt);

// The instance's field records of a task back on the instance's own
// buffers, each with the value it had in the view (unhook), or pointing
// into the view's records, each keeping the value it had (hook).
void view_records_unhook(RT_TASK& rt, TASK_VIEW& v);
void view_records_hook(RT_TASK& rt, TASK_VIEW& v);

// Runs remake over the view of a task while the instance's field records
// lie on the instance's own buffers (each with the value it had), so that
// remake may make the view's cursors anew; afterwards, when the view holds
// its cursors, the records point into its records again and the writes'
// state is sized anew. Returns remake's result; -1 without a view.
int32_t task_view_remake(RT_TASK* rt, int32_t (*remake)(TASK_VIEW& v, void* arg), void* arg);
