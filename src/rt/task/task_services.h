// What the task tree and the task chain ask of the layers not built yet:
// of the window system the frame's tree mode and the rich-edit test of the
// control that shows a variable (TASK_WINDOW_SERVICES), of the screens the
// value of that control (TASK_SCREENS_SERVICES). Both stay empty until
// their layers are built. The context (its task tree and its stack of
// current applications), a variable's default value and the record read
// from the task's view are the runtime's own, called directly.
#pragma once

#include <cstdint>

class GCTX;
struct TASK_DEF;
struct RT_TASK;
struct FIELD_RT;

// What they ask of the window system (not built).
struct TASK_WINDOW_SERVICES {
  // The context keeps its main program and task tree per current
  // application. None (the window system's per-application mode): false.
  bool (*tree_per_app)(GCTX* ctx) = nullptr;
  // Whether the control that shows a field (its display item) on the task's
  // form is a rich edit control. None (the window system): false.
  bool (*ctrl_is_rich_edit)(GCTX* ctx, TASK_DEF* task, RT_TASK* rt, const FIELD_RT* field) = nullptr;
};

// Installs the table (copied; the contexts' trees follow it); returns the
// previous one. Called before any thread starts.
TASK_WINDOW_SERVICES task_window_services_set(const TASK_WINDOW_SERVICES& services);
const TASK_WINDOW_SERVICES& task_window_services();

// What they ask of the screens (not built).
struct TASK_SCREENS_SERVICES {
  // The value of the control that shows a field (its display item) on the
  // current screen row of the task's form, into the field's buffer
  // (control property 70). None (the screens): the buffer as it is.
  void (*ctrl_value_get)(GCTX* ctx, TASK_DEF* task, RT_TASK* rt, FIELD_RT* field) = nullptr;
};

TASK_SCREENS_SERVICES task_screens_services_set(const TASK_SCREENS_SERVICES& services);
const TASK_SCREENS_SERVICES& task_screens_services();
