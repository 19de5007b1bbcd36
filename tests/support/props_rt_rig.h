// The property model on the real layers above it, for the model's own
// tests: the start-up's tables (every test program's), the model's table
// among them as the start-up installs it (props_services_install: the
// repository's block over the application table, the data layer's storage
// choice, the task chain of the calling thread's context, the constant
// file's choice lists and the context's evaluator), a context with a chain
// of open tasks (EXP_TASK_RIG) and an empty main application in the
// application table, closed when the rig ends. A test steers them as the
// runtime would: the models of the main application's repository, the
// field maps of the chain's task definitions, the current task's
// expressions, the texts of the constant file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "props/field/fld_def.h"
#include "props/model/model.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "support/const_texts_file.h"
#include "support/exp_code_builder.h"
#include "support/exp_task_rig.h"

class PROPS_RT_RIG {
 public:
  explicit PROPS_RT_RIG(int tasks = 2) : rt(tasks) {
    CTL_VEC& v = ctl_vec();
    v.lock();
    v.ensure_main();
    v.unlock();
  }
  ~PROPS_RT_RIG() {
    CTL_STACK& stack = rt.context().ctl_stack();
    ctl_vec().close_current(stack);
  }
  PROPS_RT_RIG(const PROPS_RT_RIG&) = delete;
  PROPS_RT_RIG& operator=(const PROPS_RT_RIG&) = delete;

  EXP_TASK_RIG rt;
  CONST_TEXTS_FILE texts;

  // The main application's model repository holds at least count models;
  // model n (1-based) is what a reference of object n names. Make them all
  // before taking a model's address: the repository's array moves as it
  // grows.
  void models_make(int32_t count) {
    MODELS_REPOS& repos = ctl_vec().get_app(0)->sec.models;
    while (app_model_count(repos) < count) repos.models().append();
  }
  MODEL* model(int32_t n) { return &app_model_at(ctl_vec().get_app(0)->sec.models, n - 1); }

  // Field `index` (1-based) of the task `level` levels up the chain is the
  // definition given (null: none).
  void field_set(int32_t level, int32_t index, FLD_DEF* field) {
    TASK_DEF& d = rt.task(rt.chain.size() - 1 - static_cast<std::size_t>(level)).def;
    if (d.field_map.size() <= static_cast<std::size_t>(index)) d.field_map.resize(static_cast<std::size_t>(index) + 1);
    d.field_map[static_cast<std::size_t>(index)] = field;
  }

  // Appends a logical constant to the current task's expressions; its number.
  int32_t logical_expr(bool value) { return rt.current().add_expr(x_bool(value)); }
  // The current task holds at least count expressions (true constants).
  void exprs_make(int32_t count) {
    while (rt.current().expr_count() < count) logical_expr(true);
  }
};
