// The runtime's start-up installation: the evaluator's task services and
// the keyboard map's rebuild of the key index. (The timer table's answers
// are the context's own, shown on a real context by engine_services_test.)
#include "rt/rt_install.h"

#include <cstddef>

#include <gtest/gtest.h>

#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "rt/expr_install.h"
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

// The runtime's installer answers the evaluator's table whole, from an
// empty one: no entry waits for another installer.
TEST(RtInstall, TheEvaluatorsTableIsAnsweredWholeByOneInstaller) {
  const EXPR_SERVICES expr_before = expr_services_set(EXPR_SERVICES{});
  rt_expr_services_install();
  const EXPR_SERVICES& s = expr_services();
  const void* entries[] = {
      reinterpret_cast<const void*>(s.task_path_collect), reinterpret_cast<const void*>(s.task_at_level),
      reinterpret_cast<const void*>(s.task_var_count),    reinterpret_cast<const void*>(s.task_level),
      reinterpret_cast<const void*>(s.var_read),          reinterpret_cast<const void*>(s.var_cell),
      reinterpret_cast<const void*>(s.var_cell_plain),    reinterpret_cast<const void*>(s.chain_pos_of),
      reinterpret_cast<const void*>(s.locate_field),      reinterpret_cast<const void*>(s.var_records),
      reinterpret_cast<const void*>(s.ctrl_flat_num),     reinterpret_cast<const void*>(s.mode_letter),
      reinterpret_cast<const void*>(s.null_arithmetic),   reinterpret_cast<const void*>(s.expr_table),
      reinterpret_cast<const void*>(s.current_task),      reinterpret_cast<const void*>(s.value_compare),
      reinterpret_cast<const void*>(s.cache_enabled),     reinterpret_cast<const void*>(s.cache_entry),
      reinterpret_cast<const void*>(s.var_default_fill),  reinterpret_cast<const void*>(s.generation_start),
      reinterpret_cast<const void*>(s.generation_parent),
  };
  static_assert(sizeof entries / sizeof entries[0] * sizeof(void*) == sizeof(EXPR_SERVICES),
                "every entry of EXPR_SERVICES is checked");
  for (std::size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i) EXPECT_NE(entries[i], nullptr) << i;
  // Outside an application the null arithmetic is unknown; a byte that is no
  // mode code stays as it is.
  EXP_CTX alone(nullptr);
  EXPECT_EQ(s.null_arithmetic(alone), -1);
  EXPECT_EQ(s.mode_letter(alone, 0xEE), static_cast<char>(0xEE));
  expr_services_set(expr_before);
}

}  // namespace
