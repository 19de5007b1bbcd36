#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "base/hooks/flwmtr.h"
#include "repository/apps/apps_fixture.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_cache.h"
#include "repository/task/task_load.h"
#include "repository/task/task_vars.h"
#include "support/task_def_fixture.h"
#include "support/engine_ctx.h"

using namespace task_test;

namespace {

// The image of an empty task of exactly `bytes` bytes (its code pool fills
// what the header and the reserve leave).
std::vector<uint8_t> image_of_size(int32_t prg, uint32_t bytes) {
  TASK_DEF d;
  d.rec = new_rec(prg, 1, "Sized");
  d.hdr = new TASK_HDR();
  const uint32_t empty = TASK_HDR_SIZE + 4 + 68;
  d.tab[TT_CODE_POOL].assign(bytes - empty, 0);
  std::vector<uint8_t> out;
  task_image_make(&d, nullptr, out);
  return out;
}

class TaskCache : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_test::table_reset();
    app_ = ctl_vec().get_app(0);
    std::vector<std::pair<int32_t, const char*>> prgs;
    for (int32_t i = 1; i <= 12; ++i) prgs.push_back({i, "Program"});
    apps_test::programs_set(app_, prgs);
    for (int32_t i = 1; i <= 12; ++i) bytes::put_le32(app_->sec.programs.entry(i - 1)->image + 4, 1);
  }
  void TearDown() override { apps_test::table_reset(); }

  void resident(int32_t prg) {
    TASK_REC* r = app_->sec.programs.entry(prg - 1);
    r->set_flags(r->flags() | TASK_FLAG_RESIDENT);
  }
  // Opens program prg as the newest level; its definition.
  TASK_DEF* open(CTL_TASK_CACHE& c, int32_t prg, uint32_t bytes = 40 * 1024) {
    const std::vector<uint8_t> img = image_of_size(prg, bytes);
    EXPECT_EQ(c.open_task(COMP_REF{prg, COMP_OWN}, 1, img.data(), img.size(), stack_), 1) << prg;
    return tree_.top();
  }
  // Closes the newest level.
  void close(CTL_TASK_CACHE& c) {
    TASK_DEF* d = tree_.top();
    tree_.pop();
    c.close_task(d, d->forms);
  }
  // Closes the level holding def.
  void close(CTL_TASK_CACHE& c, TASK_DEF* d) {
    ASSERT_TRUE(tree_.remove(d));
    c.close_task(d, d->forms);
  }

  ENGINE_CTX tree_;
  CTL_STACK& stack_ = tree_.stack();
  CTL_APP* app_ = nullptr;
};

TEST_F(TaskCache, TheLimitEvictsClosedTasksOldestFirstDownToTheMark) {
  CTL_TASK_CACHE c(app_, 100, &stack_);
  EXPECT_EQ(c.limit(), 102400u);
  EXPECT_EQ(c.high_water(), 76800u);
  open(c, 2);
  close(c);
  open(c, 3);
  close(c);
  EXPECT_EQ(c.size(), 81920u);
  EXPECT_FALSE(c.age_key_enabled());
  open(c, 4);
  // 120 KB: the older closed task goes (80 KB, still above 75 KB), then the
  // other; the task just opened stays.
  EXPECT_EQ(c.find(2, 1), nullptr);
  EXPECT_EQ(c.find(3, 1), nullptr);
  ASSERT_NE(c.find(4, 1), nullptr);
  EXPECT_EQ(c.find(4, 1)->use_count, 1);
  EXPECT_EQ(c.size(), 40960u);
  EXPECT_TRUE(c.age_key_enabled());
}

TEST_F(TaskCache, OnlyTheOlderGoesWhenThatReachesTheMark) {
  CTL_TASK_CACHE c(app_, 100, &stack_);
  open(c, 2, 30 * 1024);
  close(c);
  open(c, 3, 40 * 1024);
  close(c);
  open(c, 4, 40 * 1024);  // 110 KB: removing program 2 gives 80 KB > 75 KB: 3 goes too
  EXPECT_EQ(c.count(), 1);
  open(c, 5, 40 * 1024);
  close(c);
  open(c, 6, 30 * 1024);  // 4 (open), 5 closed, 6: 110 KB; 5 goes: 70 KB
  EXPECT_EQ(c.find(5, 1), nullptr);
  EXPECT_NE(c.find(4, 1), nullptr);
  EXPECT_EQ(c.size(), 70u * 1024);
}

TEST_F(TaskCache, TasksInUseAreNeverEvicted) {
  CTL_TASK_CACHE c(app_, 100, &stack_);
  open(c, 2);
  open(c, 3);
  open(c, 4);
  EXPECT_EQ(c.count(), 3);
  EXPECT_EQ(c.size(), 3u * 40960);
}

TEST_F(TaskCache, AHitAddsAUseAndANewStampWithoutLoading) {
  CTL_TASK_CACHE c(app_, 0, &stack_);
  TASK_DEF* first = open(c, 2);
  const int32_t stamp = c.find(2, 1)->stamp;
  // The second open needs no image: it is not read again.
  ASSERT_EQ(c.open_task(COMP_REF{2, COMP_OWN}, 1, nullptr, 0, stack_), 1);
  EXPECT_EQ(tree_.top(), first);
  EXPECT_EQ(c.find(2, 1)->use_count, 2);
  EXPECT_GT(c.find(2, 1)->stamp, stamp);
  EXPECT_EQ(c.size(), 40960u);
  close(c);
  close(c);
  EXPECT_EQ(c.find(2, 1)->use_count, 0);
}

TEST_F(TaskCache, NoLimitNeverEvictsNorEnablesTheAgeKey) {
  CTL_TASK_CACHE c(app_, 0, &stack_);
  for (int32_t p = 2; p <= 12; ++p) {
    open(c, p, 400 * 1024);
    close(c);
  }
  EXPECT_EQ(c.count(), 11);
  EXPECT_FALSE(c.age_key_enabled());
}

TEST_F(TaskCache, AResidentTaskSurvivesItsLastCloseAndTheLimit) {
  resident(2);
  CTL_TASK_CACHE c(app_, 100, &stack_);
  open(c, 2);
  close(c);
  EXPECT_EQ(c.find(2, 1)->use_count, 1);
  EXPECT_EQ(c.find(2, 1)->stamp, -1);
  open(c, 3);
  close(c);
  open(c, 4);
  open(c, 5);
  EXPECT_NE(c.find(2, 1), nullptr);
  EXPECT_EQ(c.find(3, 1), nullptr);
  tree_.clear();  // the open levels leave the tree before the purge frees them
  c.purge();
  EXPECT_EQ(c.count(), 0);
  EXPECT_EQ(c.size(), 0u);
}

// A direct-SQL task taken into the cache gets its column map: each result
// column that names a field of the task itself turns that field into a
// column at the column's position, the map keeping its former position and
// number; a column by expression or of another level stays unmapped. The
// field's definition is still its own one. Other tasks get no map.
TEST_F(TaskCache, ADirectSqlTaskGetsItsColumnMapWhenTaken) {
  auto sql_task = [&](int32_t prg, bool sql) {
    TASK_DEF d;
    d.rec = new_rec(prg, 1, "Rows", sql ? TASK_FLAG_SQL : 0);
    d.hdr = new TASK_HDR();
    for (int32_t id : {1, 2, 3}) {
      uint8_t* f = d.append(TT_FIELDS);
      ent_word_set(f, TF_ID_AT, id);
      ent_word_set(f, TF_FILE_FIELD_AT, id + 10);
      f[TF_KIND_AT] = 'V';
    }
    // Columns: field 3, an expression, field 1, a field of the level above.
    struct COLUMN {
      int32_t level, field, expr;
    };
    for (const COLUMN& c : {COLUMN{0, 3, 0}, COLUMN{0, 0, 4}, COLUMN{0, 1, 0}, COLUMN{1, 2, 0}}) {
      uint8_t* e = d.append(TT_TEXTS);
      ent_word_set(e, 4, c.level);
      ent_word_set(e, 8, c.field);
      ent_word_set(e, 12, c.expr);
    }
    d.texts.resize(4);
    ent_word_set(d.sql, TASK_SQL_COL_COUNT_AT, 4);
    ent_word_set(d.sql, TASK_SQL_COL_FIRST_AT, 1);
    if (sql) app_->sec.programs.entry(prg - 1)->set_flags(TASK_FLAG_SQL);
    std::vector<uint8_t> out;
    task_image_make(&d, nullptr, out);
    return out;
  };
  CTL_TASK_CACHE c(app_, 0, &stack_);
  const std::vector<uint8_t> img = sql_task(2, true);
  ASSERT_EQ(c.open_task(COMP_REF{2, COMP_OWN}, 1, img.data(), img.size(), stack_), 1);
  TASK_DEF* d = tree_.top();
  ASSERT_EQ(d->sql_map.size(), 32u);
  const int32_t want_map[4][2] = {{13, 3}, {0, 0}, {11, 1}, {0, 0}};
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ent_word(d->sql_map.data() + 8 * i, 0), want_map[i][0]);
    EXPECT_EQ(ent_word(d->sql_map.data() + 8 * i, 4), want_map[i][1]);
  }
  struct FIELD {
    uint8_t kind;
    int32_t position;  // the stored word
    int32_t def_position;  // what the field's definition is found at
  };
  const FIELD want[3] = {{'R', 3, 11}, {'V', 12, 12}, {'R', 1, 13}};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* f = d->entry(TT_FIELDS, i);
    EXPECT_EQ(f[TF_KIND_AT], want[i].kind);
    EXPECT_EQ(ent_word(f, TF_FILE_FIELD_AT), want[i].position);
    DSRC_DEF* def = nullptr;
    int32_t pos = 0;
    task_field_def(stack_, d, i + 1, &def, &pos);
    EXPECT_EQ(def, d->own);
    EXPECT_EQ(pos, want[i].def_position);
  }
  // The same definition without the flag keeps its fields and has no map.
  const std::vector<uint8_t> plain = sql_task(3, false);
  ASSERT_EQ(c.open_task(COMP_REF{3, COMP_OWN}, 1, plain.data(), plain.size(), stack_), 1);
  EXPECT_TRUE(tree_.top()->sql_map.empty());
  EXPECT_EQ(tree_.top()->entry(TT_FIELDS, 2)[TF_KIND_AT], 'V');
  close(c);
  close(c);
  c.purge();
}

TEST_F(TaskCache, TheMainProgramIsLoadedEveryTimeAndNeverCached) {
  CTL_TASK_CACHE c(app_, 0, &stack_);
  TASK_DEF* a = open(c, 1);
  EXPECT_TRUE(a->main_program());
  TASK_DEF* b = open(c, 1);
  EXPECT_NE(a, b);
  EXPECT_EQ(c.find(1, 1), nullptr);
  EXPECT_EQ(c.size(), 0u);
  while (tree_.depth() > 0) {
    TASK_DEF* d = tree_.top();
    tree_.pop();
    task_def_delete(d);
  }
}

TEST_F(TaskCache, AnOutOfRangeNumberChangesNothing) {
  CTL_TASK_CACHE c(app_, 0, &stack_);
  EXPECT_EQ(c.open_task(COMP_REF{13, COMP_OWN}, 1, nullptr, 0, stack_), 0);
  EXPECT_EQ(c.open_task(COMP_REF{0, COMP_OWN}, 1, nullptr, 0, stack_), 0);
  EXPECT_EQ(c.open_task(COMP_REF{1, COMP_OWN}, 0, nullptr, 0, stack_), 0);  // no current task
  EXPECT_EQ(tree_.depth(), 0);
  EXPECT_EQ(c.count(), 0);
}

TEST_F(TaskCache, AStaleEntryTakesTheNewDefinitionInPlace) {
  CTL_TASK_CACHE c(app_, 100, &stack_);
  TASK_DEF* d = open(c, 2);
  close(c);
  task_release(stack_, d, d->forms);  // released behind the cache's back
  open(c, 2, 20 * 1024);
  ASSERT_NE(c.find(2, 1), nullptr);
  EXPECT_EQ(c.find(2, 1)->def, tree_.top());
  EXPECT_EQ(c.size(), 20u * 1024);
  close(c);
  open(c, 3, 50 * 1024);
  close(c);
  open(c, 4, 50 * 1024);  // 120 KB: the refreshed entry can be evicted
  EXPECT_EQ(c.find(2, 1), nullptr);
}

// Two contexts' first loads of an application at once make one cache, the
// first comer's; it is the one the application keeps.
TEST_F(TaskCache, TwoContextsFirstLoadsAtOnceMakeOneCache) {
  ENGINE_CTX other(2);
  for (int round = 0; round < 200; ++round) {
    app_->task_cache_free();
    std::atomic<int> ready{0};
    CTL_TASK_CACHE* got[2] = {nullptr, nullptr};
    auto load = [&](int k, CTL_STACK* stack) {
      ++ready;
      while (ready.load() < 2) {
      }
      got[k] = task_cache_of(app_, *stack);
    };
    std::thread a(load, 0, &stack_), b(load, 1, &other.stack());
    a.join();
    b.join();
    ASSERT_NE(got[0], nullptr) << round;
    ASSERT_EQ(got[0], got[1]) << round;
    ASSERT_EQ(app_->task_cache, got[0]) << round;
    const CTL_STACK* owner = got[0]->owner_ctx();
    EXPECT_TRUE(owner == &stack_ || owner == &other.stack()) << round;
  }
}

// The pop of a cached level through the application's cache: the level
// leaves the tree and the definition's use ends (a resident one keeps its
// uses: every open counted one), with the monitor on (the close traced)
// as with it off.
TEST_F(TaskCache, APopOfACachedLevelEndsItsUseTracedOrNot) {
  struct CASE {
    bool monitor;
    bool resident;
    int32_t uses_after;
  };
  const CASE cases[] = {{false, false, 0}, {true, false, 0}, {false, true, 2}, {true, true, 2}};
  const int saved = flwmtr_switch_on.load();
  for (const CASE& k : cases) {
    SCOPED_TRACE(testing::Message() << "monitor " << k.monitor << " resident " << k.resident);
    TASK_REC* r = app_->sec.programs.entry(1);
    r->set_flags(k.resident ? r->flags() | TASK_FLAG_RESIDENT : r->flags() & ~TASK_FLAG_RESIDENT);
    auto cache = std::make_unique<CTL_TASK_CACHE>(app_, 0, &stack_);
    app_->task_cache = cache.get();
    flwmtr_switch_on.store(k.monitor ? 1 : 0);
    const std::vector<uint8_t> img = image_of_size(2, 40 * 1024);
    ASSERT_EQ(task_cache_load(stack_, COMP_REF{2, COMP_OWN}, 1, img.data(), img.size()), 1);
    ASSERT_EQ(task_cache_load(stack_, COMP_REF{2, COMP_OWN}, 1), 1);  // taken from the cache
    TASK_DEF* d = tree_.top();
    EXPECT_EQ(cache->find(2, 1)->use_count, 2);
    task_cache_pop(stack_);
    EXPECT_EQ(tree_.depth(), 1);
    EXPECT_EQ(tree_.top(), d);
    task_cache_pop(stack_);
    EXPECT_EQ(tree_.depth(), 0);
    ASSERT_NE(cache->find(2, 1), nullptr);
    EXPECT_EQ(cache->find(2, 1)->def, d);
    EXPECT_EQ(cache->find(2, 1)->use_count, k.uses_after);
    flwmtr_switch_on.store(saved);
    app_->task_cache = nullptr;
    cache.reset();
  }
}

// A level whose definition the cache does not hold (the main program) is
// freed by the pop, and the cache's entries stay as they were.
TEST_F(TaskCache, APopOfALevelTheCacheDoesNotHoldFreesIt) {
  auto cache = std::make_unique<CTL_TASK_CACHE>(app_, 0, &stack_);
  app_->task_cache = cache.get();
  const std::vector<uint8_t> a = image_of_size(2, 40 * 1024), main = image_of_size(1, 40 * 1024);
  ASSERT_EQ(task_cache_load(stack_, COMP_REF{2, COMP_OWN}, 1, a.data(), a.size()), 1);
  ASSERT_EQ(task_cache_load(stack_, COMP_REF{1, COMP_OWN}, 1, main.data(), main.size()), 1);
  EXPECT_TRUE(tree_.top()->main_program());
  task_cache_pop(stack_);  // freed (the leak checker sees it)
  EXPECT_EQ(tree_.depth(), 1);
  EXPECT_EQ(cache->find(2, 1)->use_count, 1);
  EXPECT_EQ(cache->count(), 1);
  task_cache_pop(stack_);
  EXPECT_EQ(cache->find(2, 1)->use_count, 0);
  app_->task_cache = nullptr;
}

// A small limit: the closed definitions are freed and loaded again (the
// allocator may give the new one the freed one's address); each load is the
// definition the cache holds, and its pop ends the use of that one.
TEST_F(TaskCache, ASmallLimitFreesAndReloadsDefinitionsThroughThePop) {
  auto cache = std::make_unique<CTL_TASK_CACHE>(app_, 50, &stack_);
  app_->task_cache = cache.get();
  for (int round = 0; round < 20; ++round) {
    for (int32_t prg = 2; prg <= 4; ++prg) {
      SCOPED_TRACE(testing::Message() << "round " << round << " program " << prg);
      const std::vector<uint8_t> img = image_of_size(prg, 40 * 1024);
      ASSERT_EQ(task_cache_load(stack_, COMP_REF{prg, COMP_OWN}, 1, img.data(), img.size()), 1);
      TASK_DEF* d = tree_.top();
      ASSERT_NE(cache->find(prg, 1), nullptr);
      EXPECT_EQ(cache->find(prg, 1)->def, d);
      EXPECT_EQ(cache->find(prg, 1)->use_count, 1);
      EXPECT_EQ(cache->count(), 1);  // the one before was evicted
      EXPECT_EQ(cache->size(), 40u * 1024);
      task_cache_pop(stack_);
      EXPECT_EQ(tree_.depth(), 0);
      EXPECT_EQ(cache->find(prg, 1)->use_count, 0);
    }
  }
  app_->task_cache = nullptr;
}

// Two contexts on threads of their own call the same programs through one
// cache with a small limit: the definitions the one uses are never evicted
// under it, and at the end every use has ended and the size is the sum of
// what is cached.
TEST_F(TaskCache, TwoContextsOnThreadsLoadAndPopThroughOneCache) {
  auto cache = std::make_unique<CTL_TASK_CACHE>(app_, 100, nullptr);
  app_->task_cache = cache.get();
  std::vector<std::vector<uint8_t>> images;
  for (int32_t prg = 0; prg <= 5; ++prg) images.push_back(image_of_size(prg < 2 ? 2 : prg, 30 * 1024));
  std::atomic<int> failures{0};
  auto run = [&](int k) {
    ENGINE_CTX mine(3.0 + k);
    CTL_STACK& stack = mine.stack();
    for (int round = 0; round < 300; ++round) {
      // Two levels: an outer program and an inner one, then both popped.
      const int32_t outer = 2 + (round + k) % 4, inner = 2 + (round * 3 + k + 1) % 4;
      for (const int32_t prg : {outer, inner}) {
        const std::vector<uint8_t>& img = images[static_cast<std::size_t>(prg)];
        if (task_cache_load(stack, COMP_REF{prg, COMP_OWN}, 1, img.data(), img.size()) != 1) ++failures;
        TASK_DEF* d = mine.top();
        if (!d || d->prg_id() != prg || d->released()) ++failures;
      }
      while (mine.depth() > 0) task_cache_pop(stack);
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  uint32_t sum = 0;
  for (int32_t prg = 2; prg <= 5; ++prg)
    if (const TASK_CACHE_ENTRY* e = cache->find(prg, 1)) {
      EXPECT_EQ(e->use_count, 0) << prg;
      sum += e->bytes;
    }
  EXPECT_EQ(sum, cache->size());
  app_->task_cache = nullptr;
}

TEST(TaskCacheSetting, SixtyThousandKilobytesGiveThePartsMark) {
  CTL_TASK_CACHE c(nullptr, 60000, nullptr);
  EXPECT_EQ(c.limit(), 61440000u);
  EXPECT_EQ(c.high_water(), 46080000u);
  CTL_TASK_CACHE big(nullptr, 4194303, nullptr);
  EXPECT_EQ(big.high_water(), static_cast<uint32_t>(4194303ull * 1024 * 75 / 100));
  CTL_TASK_CACHE over(nullptr, 4194304, nullptr);
  EXPECT_EQ(over.limit(), 0u);
}

// A reference of the cache's rules: entries by program with their use
// count, stamp and size; the same evictions computed by linear scans.
struct MODEL {
  struct E {
    int32_t use, stamp;
    uint32_t bytes;
  };
  std::map<int32_t, E> e;
  uint32_t limit, high, size = 0;
  int32_t seq = 0;
  MODEL(uint32_t kb) : limit(kb * 1024), high(kb * 1024 / 100 * 75 + (kb * 1024 % 100) * 75 / 100) {}
  void open(int32_t p, uint32_t bytes) {
    auto it = e.find(p);
    if (it != e.end()) {
      ++it->second.use;
      it->second.stamp = ++seq;
      return;
    }
    size += bytes;
    if (limit && size > limit) {
      while (size > high) {
        auto v = e.end();
        for (auto i = e.begin(); i != e.end(); ++i)
          if (i->second.use == 0 && (v == e.end() || i->second.stamp < v->second.stamp)) v = i;
        if (v == e.end()) break;
        size -= v->second.bytes;
        e.erase(v);
      }
    }
    e[p] = {1, ++seq, bytes};
  }
  void close(int32_t p) { --e[p].use; }
};

TEST_F(TaskCache, RandomOpensAndClosesKeepTheSizeTotalExact) {
  std::mt19937 rng(20261216);
  for (uint32_t kb : {0u, 64u, 100u, 257u}) {
    CTL_TASK_CACHE c(app_, kb, &stack_);
    MODEL m(kb);
    std::map<int32_t, uint32_t> sizes;
    std::vector<int32_t> open_prgs;
    for (int32_t step = 0; step < 600; ++step) {
      const bool do_open = open_prgs.size() < 6 && (open_prgs.empty() || rng() % 3 != 0);
      if (do_open) {
        const int32_t p = 2 + static_cast<int32_t>(rng() % 11);
        if (!sizes.count(p) || !c.find(p, 1)) sizes[p] = 1024u * (1 + rng() % 48);
        open(c, p, sizes[p]);
        m.open(p, sizes[p]);
        open_prgs.push_back(p);
      } else {
        const std::size_t k = rng() % open_prgs.size();
        const int32_t p = open_prgs[k];
        open_prgs.erase(open_prgs.begin() + static_cast<std::ptrdiff_t>(k));
        TASK_DEF* d = nullptr;
        for (int32_t i = 0; i < tree_.depth(); ++i)
          if (tree_.task(i)->prg_id() == p) d = tree_.task(i);
        close(c, d);
        m.close(p);
      }
      ASSERT_EQ(c.size(), m.size) << "step " << step << " limit " << kb;
      ASSERT_EQ(c.count(), static_cast<int32_t>(m.e.size())) << step;
      uint32_t sum = 0;
      for (auto& [p, e] : m.e) {
        const TASK_CACHE_ENTRY* ce = c.find(p, 1);
        ASSERT_NE(ce, nullptr) << "program " << p << " step " << step;
        EXPECT_EQ(ce->use_count, e.use);
        sum += ce->bytes;
      }
      ASSERT_EQ(sum, c.size());
    }
    while (!open_prgs.empty()) {
      TASK_DEF* d = tree_.top();
      close(c);
      open_prgs.erase(std::find(open_prgs.begin(), open_prgs.end(), d->prg_id()));
    }
  }
}

}  // namespace
