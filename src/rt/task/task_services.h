// What the task tree, the task chain and the task instance ask of the
// layers not built yet: of the window system the frame's tree mode, the
// rich-edit test of the control that shows a variable, and the task's form
// window, its controls and table rows, the status line, the actions, the
// questions and error boxes (TASK_WINDOW_SERVICES); of the screens the
// value of that control and the mode and key choices
// (TASK_SCREENS_SERVICES). Both stay empty until their layers are built. The context (its task tree and its stack of
// current applications), a variable's default value and the record read
// from the task's view are the runtime's own, called directly.
#pragma once

#include <cstdint>
#include <vector>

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

  // ---- the task's form window and its controls (the instance's start, close and re-run) ----
  // Opens the task's form window showing form n; 0 opened, -2 no window
  // for an online task, another value a failure. None: 0 without window.
  int32_t (*form_open)(GCTX* ctx, RT_TASK* rt, int32_t form, bool ancestor, int32_t caller_level) = nullptr;
  // Closes the task's form window. None: nothing.
  void (*form_close)(GCTX* ctx, RT_TASK* rt) = nullptr;
  // Creates the control of display item `item` (its item number `number`)
  // on table row `row`; removes the controls of a row. None: nothing.
  void (*row_ctrl_create)(GCTX* ctx, RT_TASK* rt, int32_t row, int32_t item, int32_t number) = nullptr;
  void (*row_ctrls_remove)(GCTX* ctx, RT_TASK* rt, int32_t row) = nullptr;
  // The status line shows message n (-1 clears it). None: nothing.
  void (*status_msg)(GCTX* ctx, int32_t number) = nullptr;

  // Creates the control of display item `item` (1-based) at its placement,
  // or for row > 0 a copy of the row-0 control `tmpl` at (top, height):
  // the control id, 0 when it was not created. None: 0.
  int32_t (*ctrl_create)(GCTX* ctx, RT_TASK* rt, int32_t item, int32_t row, int32_t tmpl, int32_t top,
                         int32_t height) = nullptr;
  // Deletes a control. None: nothing.
  void (*ctrl_delete)(GCTX* ctx, int32_t ctrl) = nullptr;
  // Sets / reads a control property (one or four words); false when the
  // control layer refused. None: false, 0.
  bool (*ctrl_prop_set)(GCTX* ctx, int32_t ctrl, int32_t prop, const int32_t* words, int32_t count) = nullptr;
  int32_t (*ctrl_prop_get)(GCTX* ctx, int32_t ctrl, int32_t prop) = nullptr;
  // Sets a text property of a control (the text and its length). None:
  // nothing.
  void (*ctrl_text_set)(GCTX* ctx, int32_t ctrl, int32_t prop, const char* text) = nullptr;
  // Sets a window property of the task window. None: nothing.
  void (*win_prop_set)(GCTX* ctx, RT_TASK* rt, int32_t prop, int32_t value) = nullptr;
  // Suspends (false) or resumes and refreshes (true) the window's redraw.
  // None: nothing.
  void (*redraw)(GCTX* ctx, RT_TASK* rt, bool on) = nullptr;
  // Enables or disables an internal action. None: nothing.
  void (*action_enable)(GCTX* ctx, int32_t action, bool on) = nullptr;
  // Fetches the next event (time-out 0, focus kept). None: nothing.
  void (*event_fetch)(GCTX* ctx) = nullptr;
  // A Yes/No question of the constant file with a default answer: 6 Yes,
  // 7 No. None: the default answer.
  int32_t (*question)(GCTX* ctx, int32_t number, bool default_yes) = nullptr;
  // A message of the constant file in an error box. None: nothing.
  void (*error_box)(GCTX* ctx, int32_t number) = nullptr;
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
  // The mode dialog with a preselected letter: the chosen mode, 0 on
  // cancel. None: 0.
  char (*mode_dialog)(GCTX* ctx, char preselect) = nullptr;

  // The key list on key `current` (`first` on the first showing; `hidden`
  // per key): the chosen key, its negative to remove it; *exit_event the
  // event that left the list. None: the current key, exit.
  int32_t (*key_list)(GCTX* ctx, RT_TASK* rt, int32_t current, bool first, const std::vector<uint8_t>& hidden,
                      int32_t* exit_event) = nullptr;
};

TASK_SCREENS_SERVICES task_screens_services_set(const TASK_SCREENS_SERVICES& services);
const TASK_SCREENS_SERVICES& task_screens_services();
