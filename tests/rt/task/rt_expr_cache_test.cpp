// The field-expression cache of a runtime task: its entries made as the
// instance starts with "EnableExpressionCache" on, kept over a later start
// only for the expressions stable for the whole run, read through the
// evaluator's table, and no entries at all with the switch off.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/core/memory.h"
#include "expr/exp_code.h"
#include "expr/exp_flags.h"
#include "expr/exp_services.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/expr_install.h"
#include "rt/task/rt_expr_services.h"
#include "rt/task/rt_task.h"
#include "support/exp_code_builder.h"
#include "support/task_chain_builder.h"

namespace {

class RtExprCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three expressions: stable for the run, stable within one task run,
    // and volatile.
    def.tab[TT_EXPRS].assign(3 * TASK_TABS[TT_EXPRS].size, 0);
    entries()[0].flags = EXP_FLAG_STABLE;
    entries()[1].flags = EXP_FLAG_TASK_STABLE;
    entries()[2].flags = EXP_FLAG_VOLATILE;
  }
  EXP_ENTRY* entries() { return reinterpret_cast<EXP_ENTRY*>(def.tab[TT_EXPRS].data()); }
  void fill_all() {
    for (int32_t n = 1; n <= 3; ++n) {
      EXP_CACHE_ENTRY* e = expr_services().cache_entry(ctx.evaluator, &def, &rt, n);
      ASSERT_NE(e, nullptr) << n;
      e->valid = 1;
      e->type = 'N';
      num_from_int(e->number, 10 * n);
    }
  }

  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  TASK_DEF def;
  RT_TASK rt;
};

TEST_F(RtExprCache, OffMakesNoEntries) {
  ctx.env.k.enable_expression_cache = 0;
  rt_expr_cache_start(&ctx, &def, rt);
  const EXPR_SERVICES& s = expr_services();
  ASSERT_NE(s.cache_enabled, nullptr);
  ASSERT_NE(s.cache_entry, nullptr);
  EXPECT_FALSE(s.cache_enabled(ctx.evaluator));
  EXPECT_EQ(rt.expr_cache.count(), 0);
  EXPECT_EQ(s.cache_entry(ctx.evaluator, &def, &rt, 1), nullptr);
}

TEST_F(RtExprCache, AStartKeepsOnlyTheValuesStableForTheRun) {
  ctx.env.k.enable_expression_cache = 1;
  const EXPR_SERVICES& s = expr_services();
  EXPECT_TRUE(s.cache_enabled(ctx.evaluator));
  rt_expr_cache_start(&ctx, &def, rt);
  ASSERT_EQ(rt.expr_cache.count(), 3);
  for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(s.cache_entry(ctx.evaluator, &def, &rt, n)->valid, 0) << n;
  EXPECT_EQ(s.cache_entry(ctx.evaluator, &def, &rt, 0), nullptr);
  EXPECT_EQ(s.cache_entry(ctx.evaluator, &def, &rt, 4), nullptr);
  EXPECT_EQ(s.cache_entry(ctx.evaluator, &def, nullptr, 1), nullptr);
  fill_all();
  // An alpha entry owns its text; the start that drops it releases it.
  EXP_CACHE_ENTRY* text = s.cache_entry(ctx.evaluator, &def, &rt, 2);
  text->type = 'A';
  text->text = static_cast<char*>(mem_zalloc(4));
  text->text_len = 3;
  rt_expr_cache_start(&ctx, &def, rt);
  EXPECT_EQ(s.cache_entry(ctx.evaluator, &def, &rt, 1)->valid, 1);
  EXPECT_EQ(num_to_long(s.cache_entry(ctx.evaluator, &def, &rt, 1)->number, NUM_PREC_XXL), 10);
  EXPECT_EQ(s.cache_entry(ctx.evaluator, &def, &rt, 2)->valid, 0);
  EXPECT_EQ(s.cache_entry(ctx.evaluator, &def, &rt, 2)->text, nullptr);
  EXPECT_EQ(s.cache_entry(ctx.evaluator, &def, &rt, 3)->valid, 0);
  // Another count of expressions (the definition changed): all new.
  def.tab[TT_EXPRS].resize(4 * TASK_TABS[TT_EXPRS].size, 0);
  rt_expr_cache_start(&ctx, &def, rt);
  ASSERT_EQ(rt.expr_cache.count(), 4);
  EXPECT_EQ(s.cache_entry(ctx.evaluator, &def, &rt, 1)->valid, 0);
  // Switched off, a later start drops the entries.
  ctx.env.k.enable_expression_cache = 0;
  rt_expr_cache_start(&ctx, &def, rt);
  EXPECT_EQ(rt.expr_cache.count(), 0);
}

TEST_F(RtExprCache, ACopiedRecordHasNoEntriesOfItsOwn) {
  ctx.env.k.enable_expression_cache = 1;
  rt_expr_cache_start(&ctx, &def, rt);
  fill_all();
  RT_TASK copy = rt;
  EXPECT_EQ(copy.expr_cache.count(), 0);
  EXPECT_EQ(rt.expr_cache.count(), 3);
  copy = rt;
  EXPECT_EQ(copy.expr_cache.count(), 0);
}

// The evaluator's field cache on the runtime task's real entries: a cached
// value serves the next evaluation into a field; a volatile expression is
// evaluated every time.
TEST_F(RtExprCache, TheEvaluatorReadsAndWritesTheRuntimeTasksEntries) {
  ctx.env.k.enable_expression_cache = 1;
  TASK_CHAIN_BUILDER chain{ctx};
  chain.call("Main", {1, 1});
  CHAIN_TASK* d = chain.of(ctx.tree.cur.task);
  const int32_t kept = d->add_expr(x_int(6));
  const int32_t fresh = d->add_expr(x_int(8));
  d->entry(fresh - 1).flags = EXP_FLAG_VOLATILE;
  RT_TASK* r = ctx.tree.cur.rt;
  r->expr_cache.start(&d->entry(0), d->expr_count());
  NUM_TYPE value;
  EXP_VAR var{};
  var.attr = 'N';
  var.length = NUM_SIZE;
  var.value = &value;
  auto eval = [&](int32_t n) {
    num_clear(value);
    EXPECT_EQ(ctx.evaluator.eval_into_field(n, 'N', var), 'N') << n;
    return num_to_long(value, NUM_PREC_XXL);
  };
  EXPECT_EQ(eval(kept), 6);
  EXP_CACHE_ENTRY* e = r->expr_cache.entry(kept);
  ASSERT_TRUE(e->valid);
  num_from_int(e->number, 60);  // what the cache holds is what the next run gives
  EXPECT_EQ(eval(kept), 60);
  EXPECT_EQ(eval(fresh), 8);
  EXPECT_FALSE(r->expr_cache.entry(fresh)->valid);
  // Switched off: evaluated again.
  ctx.env.k.enable_expression_cache = 0;
  EXPECT_EQ(eval(kept), 6);
  ctx.tree.clear();
}

}  // namespace
