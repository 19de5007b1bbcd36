// The runtime's start-up installation: the timer table posts its events
// into the event manager, and the keyboard map rebuilds the key index.
#include "rt/rt_install.h"

#include <gtest/gtest.h>

#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "rt/run/gctx.h"
#include "settings/kbdmap.h"
#include "support/event_rig.h"

namespace {

TEST(RtInstall, TimersPostIntoTheEventManager) {
  EVENT_RIG r;
  const EXPR_SERVICES expr_before = expr_services();
  const KBDMAP_SERVICES kbd_before = kbdmap_services();
  rt_services_install();
  EXPECT_NE(expr_services().task_at_level, nullptr);
  EXPECT_EQ(kbdmap_services().key_index_build, &key_index_build);
  const uint16_t list[] = {EV_TIMER, 0};
  r.ev().level_push(list);
  EXPECT_TRUE(timer_services().event_queue_empty(r.gctx()));
  const int32_t index = r.timers->start(1000, false);
  r.timers->enable_event(index);
  r.timers->fire_by_index(index);
  EXPECT_FALSE(timer_services().event_queue_empty(r.gctx()));
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(r.ev().current.code, EV_TIMER);
  EXPECT_EQ(r.ev().current.target, index);
  r.timers->stop(index);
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
