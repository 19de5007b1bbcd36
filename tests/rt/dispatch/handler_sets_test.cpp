// The handler sets a definition keeps for the timer and action-34 walks:
// which handlers each takes, handlers appended after the first look-up, a
// definition made at the address of a released one, and the first look-ups
// of one definition made by two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "repository/task/task_def.h"
#include "rt/dispatch/task_handlers.h"
#include "support/dispatch_rig.h"

namespace {

using INDEXES = std::vector<int32_t>;

// A damaged descriptor: its packed form is cut short.
TASK_ARG damaged() {
  TASK_ARG a = trigger_packed(trig_timer(5, 0));
  a.bytes.resize(3);
  return a;
}

void handler_add(TASK_DEF& def, const TASK_ARG& arg, char level = 'H', char kind = 'U') {
  uint8_t* e = def.append(TT_HANDLERS);
  handler_entry_init(e, def.count(TT_HANDLERS), 1, 0, level, kind);
  def.handler_args.push_back(arg);
}

INDEXES each(const TASK_DEF* def, HANDLER_SET set) {
  INDEXES out;
  task_handlers_each(def, set, [&](int32_t i) { out.push_back(i); });
  return out;
}

TEST(HandlerSets, EachSetTakesTheHandlersItsWalkCanUseInTableOrder) {
  struct CASE {
    const char* name;
    std::vector<TASK_ARG> handlers;
    INDEXES timer_like, on34;
  } cases[] = {
      {"none", {}, {}, {}},
      {"others only", {trigger_packed(trig_key(7)), trigger_packed(trig_internal(20)), trigger_packed(trig_error(3))},
       {}, {}},
      {"a timer", {trigger_packed(trig_key(7)), trigger_packed(trig_timer(2, 0))}, {1}, {}},
      {"user events may name timers",
       {trigger_packed(trig_user(1)), trigger_packed(trig_internal(34)), trigger_packed(trig_timer(1, 0))},
       {0, 2},
       {1}},
      {"34 twice, other internal events not",
       {trigger_packed(trig_internal(34)), trigger_packed(trig_internal(33)), trigger_packed(trig_internal(34))},
       {},
       {0, 2}},
      {"a damaged descriptor waits for nothing", {damaged(), trigger_packed(trig_timer(3, 0))}, {1}, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    TASK_DEF def;
    for (const TASK_ARG& a : c.handlers) handler_add(def, a);
    EXPECT_EQ(each(&def, HANDLERS_TIMER_LIKE), c.timer_like);
    EXPECT_EQ(each(&def, HANDLERS_ON_34), c.on34);
    // Picked once: the first look-up covered every handler.
    const HANDLER_PICK p = task_handlers_pick(&def, HANDLERS_TIMER_LIKE);
    EXPECT_EQ(p.tail, static_cast<int32_t>(c.handlers.size()));
    EXPECT_EQ(INDEXES(p.at, p.at + p.count), c.timer_like);
  }
  EXPECT_TRUE(each(nullptr, HANDLERS_TIMER_LIKE).empty());
}

// A handler appended after the first look-up is not picked but still
// handed to the walk, after the picked ones; the views of the first
// handlers stay where they were.
TEST(HandlerSets, HandlersAppendedAfterTheFirstLookUpAreWalkedToo) {
  TASK_DEF def;
  handler_add(def, trigger_packed(trig_timer(2, 0)));
  handler_add(def, trigger_packed(trig_key(7)));
  HANDLER_VIEW first;
  ASSERT_TRUE(task_handler_at(&def, 0, &first));
  EXPECT_EQ(each(&def, HANDLERS_TIMER_LIKE), (INDEXES{0}));
  for (int k = 0; k < 40; ++k) handler_add(def, trigger_packed(k % 2 ? trig_internal(34) : trig_timer(k + 1, 0)));
  const INDEXES walked = each(&def, HANDLERS_TIMER_LIKE);
  ASSERT_EQ(walked.size(), 1u + 40u);
  EXPECT_EQ(walked.front(), 0);
  EXPECT_EQ(walked[1], 2);
  EXPECT_EQ(walked.back(), 41);
  // The walk tests each: the appended ones' own descriptors answer.
  int32_t timers = 0, on34 = 0;
  for (int32_t i : walked) {
    HANDLER_VIEW h;
    ASSERT_TRUE(task_handler_at(&def, i, &h)) << i;
    timers += h.trigger->kind == 'T';
    on34 += h.trigger->kind == 'I' && h.trigger->internal_code == 34;
  }
  EXPECT_EQ(timers, 1 + 20);
  EXPECT_EQ(on34, 20);
  HANDLER_VIEW again;
  ASSERT_TRUE(task_handler_at(&def, 0, &again));
  EXPECT_EQ(again.trigger, first.trigger);
  EXPECT_EQ(again.trigger->seconds, 2);
}

// The sets live with the definition: one made where a released one stood
// picks its own.
TEST(HandlerSets, ADefinitionAtTheAddressOfAReleasedOneHasItsOwnSets) {
  alignas(TASK_DEF) unsigned char room[sizeof(TASK_DEF)];
  auto* a = new (room) TASK_DEF();
  handler_add(*a, trigger_packed(trig_timer(2, 0)));
  handler_add(*a, trigger_packed(trig_key(7)));
  EXPECT_EQ(each(a, HANDLERS_TIMER_LIKE), (INDEXES{0}));
  EXPECT_TRUE(each(a, HANDLERS_ON_34).empty());
  a->~TASK_DEF();
  auto* b = new (room) TASK_DEF();
  ASSERT_EQ(static_cast<void*>(b), static_cast<void*>(a));
  handler_add(*b, trigger_packed(trig_key(7)));
  handler_add(*b, trigger_packed(trig_internal(34)));
  handler_add(*b, trigger_packed(trig_internal(34)));
  EXPECT_TRUE(each(b, HANDLERS_TIMER_LIKE).empty());
  EXPECT_EQ(each(b, HANDLERS_ON_34), (INDEXES{1, 2}));
  HANDLER_VIEW h;
  ASSERT_TRUE(task_handler_at(b, 0, &h));
  EXPECT_EQ(h.trigger->kind, 'S');
  // Released in place (as a cache eviction frees the tables) and filled
  // again: the sets are picked anew.
  task_free_tables(b);
  handler_add(*b, trigger_packed(trig_timer(9, 0)));
  EXPECT_EQ(each(b, HANDLERS_TIMER_LIKE), (INDEXES{0}));
  EXPECT_TRUE(each(b, HANDLERS_ON_34).empty());
  b->~TASK_DEF();
}

// Two contexts' threads make their first look-ups of one definition at
// once and walk it again and again: both see the same sets and views.
TEST(HandlerSets, TwoThreadsLookUpOneDefinitionAtOnce) {
  for (int round = 0; round < 20; ++round) {
    TASK_DEF def;
    for (int k = 0; k < 12; ++k)
      handler_add(def, trigger_packed(k % 3 == 0 ? trig_timer(k + 1, 0) : k % 3 == 1 ? trig_internal(34) : trig_key(k)));
    std::atomic<int> ready{0};
    INDEXES seen[2][2];
    int32_t seconds[2] = {0, 0};
    auto run = [&](int t) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      for (int n = 0; n < 200; ++n) {
        seen[t][0] = each(&def, HANDLERS_TIMER_LIKE);
        seen[t][1] = each(&def, HANDLERS_ON_34);
        int32_t sum = 0;
        for (int32_t i : seen[t][0]) {
          HANDLER_VIEW h;
          if (task_handler_at(&def, i, &h)) sum += h.trigger->seconds;
        }
        seconds[t] = sum;
      }
    };
    std::thread one(run, 0), two(run, 1);
    one.join();
    two.join();
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(seen[t][0], (INDEXES{0, 3, 6, 9})) << t;
      EXPECT_EQ(seen[t][1], (INDEXES{1, 4, 7, 10})) << t;
      EXPECT_EQ(seconds[t], 1 + 4 + 7 + 10) << t;
    }
  }
}

}  // namespace
