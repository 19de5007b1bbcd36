// Runs built-in calls through the interpreter: every family registered, a
// fake task runtime and an evaluator context, and readers of the result.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/value/num.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "expr/exp_ctx.h"
#include "support/exp_code_builder.h"
#include "support/exp_run.h"
#include "support/exp_task_rig.h"
#include "support/fake_expr_rt.h"
#include "support/num_text.h"

class BuiltinsTest : public ::testing::Test {
 protected:
  // The start-up's tables first, then the built-ins registered.
  static void SetUpTestSuite() {
    exp_rig_tables_install();
    builtins_register_all();
  }
  void TearDown() override { builtins_services_set(BUILTINS_SERVICES{}); }

  std::string text(const XCODE& code) {
    EXP_RESULT r = exp_run(ctx, code, 'A');
    return r.text;
  }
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

  FAKE_EXPR_RT rt{2};
  EXP_CTX ctx{nullptr};
};

inline XCODE x_null_a() { return x_call(EXP_OP_NULL_A); }
inline XCODE x_null_n() { return x_call(EXP_OP_NULL_N); }
inline XCODE x_time(int32_t secs) { return x_number(EXP_OP_TIME, num_int(secs)); }
