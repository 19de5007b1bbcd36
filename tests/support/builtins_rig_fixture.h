// Runs built-in calls through the interpreter on the real layers above it:
// every family registered, the start-up's tables, a context with a chain of
// two open tasks (EXP_TASK_RIG: the current task's variables are what the
// calls read and write, the context's settings and logical names what they
// find), its evaluator, and readers of the result.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/value/num.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "expr/exp_ctx.h"
#include "rt/run/gctx.h"
#include "settings/lognames.h"
#include "support/exp_code_builder.h"
#include "support/exp_run.h"
#include "support/exp_task_rig.h"
#include "support/num_text.h"

class BuiltinsRigTest : public ::testing::Test {
 protected:
  // The built-ins registered over the start-up's tables.
  static void SetUpTestSuite() {
    builtins_register_all();
  }
  // A test may run the evaluator without an owner or under another
  // context: the rig's context owns it again, and a test's change of the
  // built-ins' table ends with it.
  void TearDown() override {
    ctx.owner = &rt.context();
    builtins_services_set(kept_builtins_);
  }

  std::string text(const XCODE& code) { return exp_run(ctx, code, 'A').text; }
  EXP_RESULT run(const XCODE& code, char want) { return exp_run(ctx, code, want); }
  int32_t integer(const XCODE& code) { return exp_run(ctx, code, 'N').as_int(); }
  NUM_TYPE number(const XCODE& code) { return exp_run(ctx, code, 'N').num; }
  double real(const XCODE& code) {
    double d = 0;
    NUM_TYPE n = number(code);
    ctx.num().to_double(&d, n);
    return d;
  }
  bool logical(const XCODE& code) { return exp_run(ctx, code, 'B').logical != 0; }
  // Numbers compare by value.
  bool same(const NUM_TYPE& a, const NUM_TYPE& b) { return num_cmp(a, b, ctx.num().prec()) == 0; }
  // A logical name's override of the context, as the run-time settings
  // store it ("[QUARN_LOGICAL_NAMES]" name).
  void name_override(const std::string& name, const std::string& value) {
    const std::string key = std::string(LOGNAMES_OVERRIDE_PREFIX) + name;
    rt.context().overrides.set(key.c_str(), static_cast<int32_t>(value.size()), value.data(), 'A', 0, 0, 1);
  }

  EXP_TASK_RIG rt{2};
  EXP_CTX& ctx = rt.ctx();

 private:
  BUILTINS_SERVICES kept_builtins_ = builtins_services();
};

inline XCODE x_null_a() { return x_call(EXP_OP_NULL_A); }
inline XCODE x_null_n() { return x_call(EXP_OP_NULL_N); }
inline XCODE x_time(int32_t secs) { return x_number(EXP_OP_TIME, num_int(secs)); }
