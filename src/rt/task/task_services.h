// What the task tree and the task chain ask of the layers above them: of
// the run layer (rt/run) the context (GCTX) with its task tree and its
// stack of current applications, the record read of task variables and
// their default values (TASK_SERVICES); of the window system and the
// screens (not built yet) the frame's tree mode and the controls that show
// the variables (TASK_WINDOW_SERVICES, TASK_SCREENS_SERVICES). The
// repository's task definitions are read directly.
//
// TASK_SERVICES is answered whole by run_services_install
// (rt/run/run_install.h) at start-up, before any thread starts; the other
// two stay empty until their layers are built.
#pragma once

#include <cstdint>

class GCTX;
struct TASK_DEF;
struct RT_TASK;
struct EXP_VAR;
struct FIELD_RT;
class TASK_TREE;

struct TASK_SERVICES {
  // ---- the context ----
  // The context's task tree (null for no context). Whoever changes the
  // tree it answers for a context (a tree per current application)
  // advances the level epoch (expr/exp_level_epoch.h) as it does.
  TASK_TREE* (*task_tree)(GCTX* ctx) = nullptr;
  // The application on top of the context's application stack.
  int32_t (*current_app)(GCTX* ctx) = nullptr;
  // Push and pop of the context's application stack around a lookup in
  // another application.
  void (*app_push)(GCTX* ctx, int32_t app) = nullptr;
  void (*app_pop)(GCTX* ctx) = nullptr;

  // ---- the runtime's records of task variables ----
  // Variable n of a task, as the evaluator reads it (see EXPR_SERVICES::
  // var_read): the record read of every letter but N, and the read of a
  // task whose runtime record holds no field records (its view).
  bool (*var_read)(GCTX* ctx, TASK_DEF* task, RT_TASK* rt, int32_t n, char letter, int record_flag,
                   EXP_VAR* out) = nullptr;
  // A null variable's buffer given its default or empty value (a text
  // blank-padded to size bytes); field is the variable's field record
  // (the runtime object's RT::var_value_get).
  void (*var_value_get)(GCTX* ctx, TASK_DEF* task, int32_t n, FIELD_RT* field, int32_t size) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before any
// thread starts.
TASK_SERVICES task_services_set(const TASK_SERVICES& services);

namespace task_detail {
extern TASK_SERVICES services;
}
inline const TASK_SERVICES& task_services() { return task_detail::services; }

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
