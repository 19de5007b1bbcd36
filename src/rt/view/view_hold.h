// What hangs from the runtime record of a task with a view
// (RT_TASK::views): the view's definition, its virtual source, the
// evaluator of the task's expressions, the view itself, the records as
// read and the record's verification state. Made and released by the
// task instance's view glue (rt/view_install.h); read here by every layer
// of the runtime that works on a task's view.
#pragma once

#include <memory>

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
  // Per source the records as read (the compare base of the writes and of
  // what the operations changed), and the record's verification state.
  LINK_WRITE_STATE writes;
  VERIFY_STATE verify;
};

inline VIEW_HOLD* view_hold_of(const RT_TASK* rt) { return rt ? static_cast<VIEW_HOLD*>(rt->views) : nullptr; }

// The view hung from a task's runtime record; null without one.
inline TASK_VIEW* task_view_of(const RT_TASK* rt) {
  VIEW_HOLD* h = view_hold_of(rt);
  return h ? h->view.get() : nullptr;
}
