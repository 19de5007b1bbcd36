// What the task tree and the task chain ask of the parts not built into
// them: the context (GCTX) with its task tree, its stack of current
// applications and its handler runner; the application repository's task
// definitions and main programs; the record read of task variables, their
// default values and the values of the controls that show them.
//
// Installed once at start-up, before any thread starts, by
// task_services_set (tests install their own); each entry says what happens
// while it is missing.
#pragma once

#include <cstdint>

class GCTX;
struct TASK_DEF;
struct RT_TASK;
struct EXP_ENTRY;
struct EXP_VAR;
struct FIELD_RT;
class TASK_TREE;
struct CTRL_LIST_HOLDER;

struct TASK_SERVICES {
  // ---- the context ----
  // The context's task tree. None: null (no tasks). Whoever changes the
  // tree it answers for a context (a tree per current application)
  // advances the level epoch (expr/exp_level_epoch.h) as it does.
  TASK_TREE* (*task_tree)(GCTX* ctx) = nullptr;
  // The context keeps its main program and task tree per current
  // application. None: false.
  bool (*tree_per_app)(GCTX* ctx) = nullptr;
  // The application on top of the context's application stack. None: 0.
  int32_t (*current_app)(GCTX* ctx) = nullptr;
  // Push and pop of the context's application stack around a lookup in
  // another application. None: nothing.
  void (*app_push)(GCTX* ctx, int32_t app) = nullptr;
  void (*app_pop)(GCTX* ctx) = nullptr;

  // ---- the repository's task definitions ----
  // An application task: program number 1 and a non-zero first word. None: false.
  bool (*task_is_app)(const TASK_DEF* task) = nullptr;
  // Its task header and fixed part. None: null.
  void* (*task_header)(TASK_DEF* task) = nullptr;
  void* (*task_extra)(TASK_DEF* task) = nullptr;
  // Its field count and the id of field n (1-based). None: 0.
  int32_t (*field_count)(const TASK_DEF* task) = nullptr;
  int32_t (*field_id)(const TASK_DEF* task, int32_t n) = nullptr;
  // Its expression table and code pool. None: false.
  bool (*expr_table)(TASK_DEF* task, EXP_ENTRY** entries, int32_t* count, const uint8_t** pool,
                     int32_t* pool_length) = nullptr;
  // An application's main program and its current control list. None: false.
  bool (*app_main_program)(GCTX* ctx, int32_t app, TASK_DEF** task, CTRL_LIST_HOLDER** ctrls) = nullptr;

  // ---- the runtime's records of task variables ----
  // Variable n of a task, as the evaluator reads it (see EXPR_SERVICES::
  // var_read): the record read of every letter but N, and the read of a
  // task whose runtime record holds no field records. None: false.
  bool (*var_read)(GCTX* ctx, TASK_DEF* task, RT_TASK* rt, int32_t n, char letter, int record_flag,
                   EXP_VAR* out) = nullptr;
  // A null variable's buffer given its default or empty value (a text
  // blank-padded to size bytes); field is the variable's field record
  // (the runtime object's RT::var_value_get).
  void (*var_value_get)(GCTX* ctx, TASK_DEF* task, int32_t n, FIELD_RT* field, int32_t size) = nullptr;
  // The value of the control that shows a field (its display item) on the
  // current screen row of the task's form, into the field's buffer
  // (control property 70). None: the buffer as it is.
  void (*ctrl_value_get)(GCTX* ctx, TASK_DEF* task, RT_TASK* rt, FIELD_RT* field) = nullptr;
  // Whether the control that shows a field (its display item) on the task's
  // form is a rich edit control. None: false.
  bool (*ctrl_is_rich_edit)(GCTX* ctx, TASK_DEF* task, RT_TASK* rt, const FIELD_RT* field) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before any
// thread starts.
TASK_SERVICES task_services_set(const TASK_SERVICES& services);

namespace task_detail {
extern TASK_SERVICES services;
}
inline const TASK_SERVICES& task_services() { return task_detail::services; }
