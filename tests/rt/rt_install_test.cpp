// The runtime's start-up installation: the evaluator's task services and
// the keyboard map's rebuild of the key index. (The timer table's answers
// are the context's own, shown on a real context by engine_services_test.)
#include "rt/rt_install.h"

#include <gtest/gtest.h>

#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "rt/run/gctx.h"
#include "settings/kbdmap.h"
#include "support/event_rig.h"

namespace {

TEST(RtInstall, TheEvaluatorAndTheKeyIndexAreInstalled) {
  EVENT_RIG r;
  const EXPR_SERVICES expr_before = expr_services();
  const KBDMAP_SERVICES kbd_before = kbdmap_services();
  rt_services_install();
  EXPECT_NE(expr_services().task_at_level, nullptr);
  EXPECT_EQ(kbdmap_services().key_index_build, &key_index_build);
  expr_services_set(expr_before);
  kbdmap_services_set(kbd_before);
}

// A context's evaluator computes with the context's numeric context; an
// evaluator of no context with its own.
TEST(RtInstall, AContextsEvaluatorUsesItsNumericContext) {
  const EXPR_SERVICES expr_before = expr_services();
  rt_services_install();
  {
    GCTX ctx{GCTX_DEFAULT_ID};
    EXPECT_EQ(ctx.evaluator.num_ctx, &ctx.num);
    EXP_CTX alone(nullptr);
    EXPECT_NE(alone.num_ctx, nullptr);
    EXPECT_NE(alone.num_ctx, &ctx.num);
  }
  expr_services_set(expr_before);
}

}  // namespace
