// The data-view cache: the 5,000-byte element limit, marked keys, updates
// whose first row went, restores into the view, and the caps per cache
// and per context, which remove the oldest elements and keep the totals
// exact (checked against a model).
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "rt/loop/dv_cache.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "rt/view/pos_cache.h"
#include "settings/ini/ini_file.h"
#include "support/env_ini_file.h"

namespace {

uint32_t g_now = 1000;
uint32_t clock_now() { return g_now; }

// A position cache of n rows (client row ids from first_id).
POS_CACHE* rows(uint32_t n, int32_t first_id = 0) {
  auto* pc = new POS_CACHE(0, 1);
  VAL_BUF v{};
  VAL_BUF::setup(&v, 8);
  for (uint32_t i = 0; i < n; ++i) {
    v.data()[0] = static_cast<uint8_t>(i);
    v.is_null = 0;
    pc->row_append(&v, first_id + static_cast<int32_t>(i));
  }
  VAL_BUF::free(&v);
  return pc;
}

class DvCache : public ::testing::Test {
 protected:
  void SetUp() override { g_now = 1000; }
};

TEST_F(DvCache, ElementOverFiveThousandBytesIsRefused) {
  DV_CACHE_CONTEXT ctx({}, clock_now);
  DV_CACHE c(nullptr, 100, 0, 0, &ctx);
  c.current_key = 1;
  EXPECT_EQ(c.add(rows(50)), 1);  // 5,000 bytes
  EXPECT_EQ(c.total(), 5000u);
  c.current_key = 2;
  EXPECT_EQ(c.add(rows(51)), 0);  // 5,100 bytes
  EXPECT_EQ(c.count(), 1u);
  EXPECT_EQ(c.total(), 5000u);
  EXPECT_EQ(c.get(2), nullptr);
  ASSERT_NE(c.get(1), nullptr);
  EXPECT_EQ(c.get(1)->rows(), 50u);
}

TEST_F(DvCache, MarkedKeyIsNotStoredAgainUntilSwept) {
  DV_CACHE_CONTEXT ctx({}, clock_now);
  DV_CACHE c(nullptr, 10, 0, 0, &ctx);
  c.current_key = 7;
  ASSERT_EQ(c.add(rows(3)), 1);
  const int32_t keys[] = {7, 99};
  c.mark(keys, 2);
  EXPECT_EQ(c.add(rows(4)), 0);
  EXPECT_EQ(c.get(7)->rows(), 3u);
  c.sweep();
  EXPECT_EQ(c.count(), 0u);
  EXPECT_EQ(c.total(), 0u);
  EXPECT_EQ(c.add(rows(4)), 1);
  EXPECT_EQ(c.get(7)->rows(), 4u);
  // Adding again under an unmarked key replaces its element.
  EXPECT_EQ(c.add(rows(2)), 1);
  EXPECT_EQ(c.count(), 1u);
  EXPECT_EQ(c.total(), 20u);
}

TEST_F(DvCache, UpdateDropsAnElementWhoseFirstRowWent) {
  DV_CACHE_CONTEXT ctx({}, clock_now);
  DV_CACHE c(nullptr, 10, 0, 0, &ctx);
  c.current_key = 3;
  POS_CACHE own(0, 1);
  std::unique_ptr<POS_CACHE> first(rows(5, 40));
  own.load_from(*first);
  c.update(own);  // not cached: stored
  ASSERT_EQ(c.count(), 1u);
  EXPECT_EQ(c.at(0).first_row_id, 40);
  c.update(own);  // its first row is still there: stored again
  ASSERT_EQ(c.count(), 1u);
  EXPECT_EQ(c.at(0).first_row_id, 40);
  std::unique_ptr<POS_CACHE> later(rows(5, 60));
  own.load_from(*later);
  c.update(own);  // row 40 is gone: dropped, nothing stored
  EXPECT_EQ(c.count(), 0u);
  EXPECT_EQ(c.total(), 0u);
}

TEST_F(DvCache, RestoreGivesBackTheParametersAndEnables) {
  DV_CACHE_CONTEXT ctx({}, clock_now);
  DV_CACHE c(nullptr, 10, 4, 2, &ctx);
  c.current_key = 1;
  c.params = {1, 2, 3, 4};
  c.param_status = {0, 1};
  ASSERT_EQ(c.add(rows(2)), 1);
  c.params = {9, 9, 9, 9};
  c.param_status = {0, 0};
  c.current_key = 2;
  ASSERT_EQ(c.add(rows(1)), 1);
  ASSERT_TRUE(c.restore(1));
  EXPECT_EQ(c.current_key, 1);
  EXPECT_EQ(c.params, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(c.param_status, (std::vector<uint8_t>{0, 1}));
  EXPECT_FALSE(c.restore(5));
  EXPECT_EQ(c.current_key, 1);
}

TEST_F(DvCache, CapPerCacheRemovesTheOldest) {
  DV_CACHE_CONTEXT ctx({100, 1000}, clock_now);
  DV_CACHE c(nullptr, 10, 0, 0, &ctx);
  for (int32_t k = 1; k <= 3; ++k) {
    g_now += 10;
    c.current_key = k;
    ASSERT_EQ(c.add(rows(3)), 1);  // 30 bytes each
  }
  g_now += 10;
  c.current_key = 4;
  ASSERT_EQ(c.add(rows(3)), 1);  // 120 > 100: key 1 goes
  EXPECT_EQ(c.find(1), -1);
  EXPECT_EQ(c.count(), 3u);
  EXPECT_EQ(c.total(), 90u);
  // Larger than the cap itself: refused, nothing removed.
  c.current_key = 5;
  EXPECT_EQ(c.add(rows(11)), 0);
  EXPECT_EQ(c.count(), 3u);
}

// The caps are the settings "DataViewCacheLimit" (per cache) and
// "DataViewCacheContextLimit" (per context), in bytes: a positive number is
// taken (at most 4 GB - 1), anything else gives the default (1 MB, 8 MB).
// The caches a context makes for its subforms hold to the caps the
// settings gave when its first cache was made.
TEST_F(DvCache, TheCapsAreSettingsWithDefaults) {
  ENV_INI_FILE ini("[QUARN_ENV]\r\nOwner = Quarn Test\r\n");
  ini_lock();
  ini_open(0);
  ini_unlock();
  auto set = [](const char* key, const std::string& value) {
    ini_lock();
    ini_write("QUARN_ENV", key, value.c_str(), static_cast<int32_t>(value.size()), 0);
    ini_unlock();
  };
  struct CASE {
    const char* per_cache;
    const char* per_context;
    uint32_t cache, context;
  };
  const CASE cases[] = {
      {"", "", 1u << 20, 8u << 20},
      {"200", "5000", 200, 5000},
      {"0", "-3", 1u << 20, 8u << 20},
      {"12kB", " 300", 1u << 20, 300},
      {"99999999999", "1", 0xFFFFFFFFu, 1},
  };
  for (const CASE& c : cases) {
    set(DV_CACHE_LIMIT_KEY, c.per_cache);
    set(DV_CACHE_CONTEXT_LIMIT_KEY, c.per_context);
    const DV_CACHE_LIMITS got = dv_cache_limits_setting();
    EXPECT_EQ(got.per_cache, c.cache) << c.per_cache;
    EXPECT_EQ(got.per_context, c.context) << c.per_context;
  }
  set(DV_CACHE_LIMIT_KEY, "200");
  set(DV_CACHE_CONTEXT_LIMIT_KEY, "300");
  {
    GCTX ctx{GCTX_DEFAULT_ID};
    TASK_INST ia, ib;
    ia.layout.length = ib.layout.length = 10;
    RT_TASK a, b;
    a.rt_id = 1;
    b.rt_id = 2;
    a.inst = &ia;
    b.inst = &ib;
    TASK_NODE na{nullptr, &a, nullptr}, nb{nullptr, &b, nullptr};
    ctx.tree.levels_rebuild(ctx.tree.append_node(&na, false));
    ctx.tree.append_node(&nb, false);
    DV_CACHE* ca = dv_cache_make(&ctx, &a, 0, 0);
    ASSERT_NE(ca, nullptr);
    // 80 bytes each: the third goes over 200, the first (oldest) goes.
    for (int32_t k = 1; k <= 3; ++k) {
      ca->current_key = k;
      ASSERT_EQ(ca->add(rows(8)), 1);
    }
    EXPECT_EQ(ca->find(1), -1);
    EXPECT_EQ(ca->total(), 160u);
    // The other cache of the context: 160 + 160 goes over 300, A's oldest goes.
    DV_CACHE* cb = dv_cache_make(&ctx, &b, 0, 0);
    ASSERT_NE(cb, nullptr);
    cb->current_key = 1;
    ASSERT_EQ(cb->add(rows(16)), 1);
    EXPECT_EQ(ca->find(2), -1);
    EXPECT_EQ(ca->total(), 80u);
    EXPECT_EQ(cb->total(), 160u);
    // Over the cap per cache: refused.
    cb->current_key = 2;
    EXPECT_EQ(cb->add(rows(21)), 0);
    ctx.tree.clear();
  }
  set(DV_CACHE_LIMIT_KEY, "");
  set(DV_CACHE_CONTEXT_LIMIT_KEY, "");
  ini_lock();
  ini_close();
  ini_unlock();
}

// A random run of adds, marks, sweeps and removes over three caches of one
// context, against a model of the eviction rule.
TEST_F(DvCache, CapsKeepExactTotalsAgainstAModel) {
  const DV_CACHE_LIMITS lim{400, 900};
  DV_CACHE_CONTEXT ctx(lim, clock_now);
  std::vector<std::unique_ptr<DV_CACHE>> caches;
  for (int i = 0; i < 3; ++i) caches.push_back(std::make_unique<DV_CACHE>(nullptr, 10, 0, 0, &ctx));
  struct M {
    uint32_t size, stamp;
    bool marked;
  };
  std::vector<std::map<int32_t, M>> model(3);
  auto total = [&](int c) {
    uint64_t t = 0;
    for (const auto& [k, m] : model[static_cast<std::size_t>(c)]) t += m.size;
    return t;
  };
  auto oldest = [&](int c, int32_t* key) {
    bool any = false;
    uint32_t best = 0;
    for (const auto& [k, m] : model[static_cast<std::size_t>(c)])
      if (!any || g_now - m.stamp > g_now - best) {
        any = true;
        best = m.stamp;
        *key = k;
      }
    return any;
  };
  std::mt19937 rng(49);
  for (int step = 0; step < 2000; ++step) {
    g_now += 1 + rng() % 5;
    const int c = static_cast<int>(rng() % 3);
    DV_CACHE& dc = *caches[static_cast<std::size_t>(c)];
    auto& mc = model[static_cast<std::size_t>(c)];
    const int32_t key = static_cast<int32_t>(rng() % 12);
    const uint32_t op = rng() % 10;
    if (op < 6) {
      const uint32_t n = rng() % 60;
      const uint32_t size = n * 10;
      dc.current_key = key;
      int want = 1;
      if (size > DV_CACHE::ELEMENT_MAX || size > lim.per_cache) want = 0;
      else if (mc.count(key) && mc[key].marked) want = 0;
      if (want) {
        mc.erase(key);
        int32_t k = 0;
        while (total(c) + size > lim.per_cache && oldest(c, &k)) mc.erase(k);
        for (;;) {
          uint64_t all = 0;
          for (int i = 0; i < 3; ++i) all += total(i);
          if (all + size <= lim.per_context) break;
          int from = -1;
          int32_t fk = 0;
          uint32_t age = 0;
          for (int i = 0; i < 3; ++i) {
            int32_t ok = 0;
            if (!oldest(i, &ok)) continue;
            const uint32_t a = g_now - model[static_cast<std::size_t>(i)][ok].stamp;
            if (from < 0 || a > age) {
              from = i;
              fk = ok;
              age = a;
            }
          }
          if (from < 0) break;
          model[static_cast<std::size_t>(from)].erase(fk);
        }
        mc[key] = M{size, g_now, false};
      }
      ASSERT_EQ(dc.add(rows(n)), want) << "step " << step;
    } else if (op < 8) {
      dc.mark(&key, 1);
      if (mc.count(key)) mc[key].marked = true;
    } else if (op < 9) {
      dc.sweep();
      std::erase_if(mc, [](const auto& p) { return p.second.marked; });
    } else {
      ASSERT_EQ(dc.remove(key), mc.erase(key) ? 1 : 0);
    }
    uint64_t all = 0;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(caches[static_cast<std::size_t>(i)]->total(), total(i)) << "step " << step;
      ASSERT_EQ(caches[static_cast<std::size_t>(i)]->count(), model[static_cast<std::size_t>(i)].size());
      for (const auto& [k, m] : model[static_cast<std::size_t>(i)]) ASSERT_GE(caches[static_cast<std::size_t>(i)]->find(k), 0);
      all += total(i);
    }
    ASSERT_EQ(ctx.total(), all);
    ASSERT_LE(all, lim.per_context);
  }
}

TEST_F(DvCache, ClearAllClearsTheSubformsBelow) {
  DV_CACHE_CONTEXT ctx({}, clock_now);
  DV_CACHE top(nullptr, 10, 0, 0, &ctx), below(nullptr, 10, 0, 0, &ctx);
  top.current_key = below.current_key = 1;
  ASSERT_EQ(top.add(rows(2)), 1);
  ASSERT_EQ(below.add(rows(3)), 1);
  EXPECT_EQ(ctx.total(), 50u);
  top.clear_all({&below});
  EXPECT_EQ(top.count() + below.count(), 0u);
  EXPECT_EQ(ctx.total(), 0u);
}

}  // namespace
