// The event context: posting, taking, the fetch with its waits and idle
// time on a test clock, the filter hooks, the held event, the modal filter,
// the character table, the registry of per-context queues and the timer
// slots that other threads post into.
#include "rt/event/event_ctx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/dispatch/handler_run.h"
#include "support/background_mode_scope.h"
#include "support/event_rig.h"
#include "support/event_values_builder.h"
#include "support/task_levels.h"

namespace {

class EventCtx : public ::testing::Test {
 protected:
  EventCtx() { r.ev().level_push_base(); }
  ~EventCtx() override {
    task_levels_clear(r.ctx());
    for (TASK_DEF* d : defs_) task_def_delete(d);
  }
  TASK_DEF* task(const std::string& name, bool main) {
    defs_.push_back(task_def_new());
    task_level_record(*defs_.back(), name, 'B', main);
    return defs_.back();
  }
  // A level enabling the given actions.
  void level(std::initializer_list<uint16_t> actions) { r.push_level(actions); }
  // A main program on the context's tree declaring one user event of that
  // public name, whose runtime id is event_id; its runtime task's id is
  // task_id.
  RT_TASK* main_program_with_event(const std::string& name, int32_t event_id, int32_t task_id) {
    TASK_DEF* d = task("Main", true);
    TriggerClass own;
    own.reset('I');
    own.internal_code = 30;
    USER_EVENT u;
    u.words[0] = 1;
    u.arg.bytes.resize(static_cast<std::size_t>(own.packed_size()));
    uint8_t* cursor = u.arg.bytes.data();
    own.pack(cursor);
    u.word = 1;
    std::string text = name;
    text.resize(30, ' ');
    std::memcpy(u.text, text.data(), 30);
    d->events.push_back(std::move(u));
    RT_TASK* rt = task_level_push(r.ctx(), d);
    event_ids_[0] = event_id;
    rt->user_event_ids = event_ids_;
    rt->rt_id = task_id;
    return rt;
  }
  EVENT_RIG r;

 private:
  std::vector<TASK_DEF*> defs_;
  int32_t event_ids_[1] = {0};
};

TEST_F(EventCtx, PostsGoToTheInsertionPoint) {
  level({50, 51, 52, 53});
  EVENT_CTX& e = r.ev();
  e.action_post(50);
  e.action_post(51);
  e.post_to_front();
  e.action_post(52);
  e.action_post(53);
  e.post_to_end();
  e.action_post(0);  // code 0 is not queued
  EXPECT_EQ(e.queue_count(), 4);
  std::vector<uint16_t> got;
  while (e.event_fetch(0, 1)) got.push_back(e.current.code);
  EXPECT_EQ(got, (std::vector<uint16_t>{52, 53, 50, 51}));
}

TEST_F(EventCtx, AQueuedActionEnabledNowhereComesOutAsCodeZero) {
  level({50});
  EVENT_REC rec = EVENT_RIG::rec(60);
  rec.w(8) = 1;
  r.ev().event_post(rec, 0, false, 0);
  r.ev().action_post(60);
  r.ev().action_post(50);
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(r.ev().current.code, 0);
  EXPECT_EQ(r.dropped_refreshes, 1);  // word 8 asked for the screen's refresh
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(r.ev().current.code, 0);
  EXPECT_EQ(r.dropped_refreshes, 1);
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(r.ev().current.code, 50);
}

TEST_F(EventCtx, AnEmptyPollReturnsAtOnce) {
  EVENT_CTX& e = r.ev();
  static std::vector<uint16_t> seen;
  seen.clear();
  e.hook_add([](GCTX*) { seen.push_back(EVENT_RIG::instance->ev().current.code); });
  const uint32_t start = r.now;
  EXPECT_EQ(e.event_fetch(0, 1), 0);
  EXPECT_EQ(r.now, start);
  EXPECT_TRUE(seen.empty());
  e.idle_event_set(1);
  EXPECT_EQ(e.event_fetch(0, 1), 0);
  EXPECT_EQ(seen, (std::vector<uint16_t>{EV_IDLE}));
  EXPECT_EQ(e.current.code, 0);
}

// A timer that nothing drives (no window timer was made for it) posts its
// event when due: a fetch's wait ends then and the fetch takes it.
TEST_F(EventCtx, AnUndrivenTimerEndsTheWaitWhenDueAndItsEventIsTaken) {
  EVENT_CTX& e = r.ev();
  level({325});
  const int32_t t = r.timers->start(300, true);
  r.timers->enable_event(t);
  const uint32_t start = r.now;
  EXPECT_EQ(e.event_fetch(1000, 1), 1);
  EXPECT_EQ(e.current.code, 325);
  EXPECT_EQ(e.current.target, t);
  EXPECT_EQ(r.now - start, 300u);
  EXPECT_EQ(r.waits, (std::vector<int32_t>{300}));
  // Its next period starts then: a shorter fetch ends empty.
  r.waits.clear();
  EXPECT_EQ(e.event_fetch(100, 1), 0);
  EXPECT_EQ(r.waits, (std::vector<int32_t>{100}));
  r.timers->stop(t);
}

TEST_F(EventCtx, IdleTimeOnTheTestClock) {
  r.env.k.idle_time = 35;
  EVENT_CTX& e = r.ev();
  e.idle_timer_reset(0);
  ASSERT_GE(e.idle_timer(), 0);
  // A time-out shorter than the idle time ends the fetch empty.
  const uint32_t start = r.now;
  EXPECT_EQ(e.event_fetch(100, 1), 0);
  EXPECT_EQ(r.now - start, 100u);
  EXPECT_EQ(r.waits, (std::vector<int32_t>{100}));
  // Without a time-out: each idle period reaches the hooks; the fetch goes
  // on until a hook turns 159 into another event.
  level({77});
  static int idles;
  idles = 0;
  e.hook_add([](GCTX*) {
    EVENT_CTX& ev = EVENT_RIG::instance->ev();
    if (ev.current.code == EV_IDLE && ++idles == 3) event_rec_set(ev.current, 77);
  });
  r.waits.clear();
  EXPECT_EQ(e.event_fetch(-1, 1), 1);
  EXPECT_EQ(e.current.code, 77);
  EXPECT_EQ(idles, 3);
  ASSERT_EQ(r.waits.size(), 3u);
  EXPECT_EQ(r.waits[0], 35000 - 100);  // the first period had run 100 ms already
  EXPECT_EQ(r.waits[1], 35000);
  EXPECT_EQ(r.waits[2], 35000);
  EXPECT_EQ(e.idle_ms(), r.now - start);
}

TEST_F(EventCtx, IdleTimeOutWhileHandlersRunReturnsCode159) {
  r.env.k.idle_time = 2;
  r.ev().idle_timer_reset(0);
  // The context's handler runner holds a handler of the current task.
  DISPATCH_STATE* st = dispatch_state(r.gctx());
  ASSERT_NE(st, nullptr);
  st->initialised = 1;
  st->runner.enable();
  RT_TASK* rt = task_level_push(r.ctx(), task("T", false));
  rt->handler_pending = 1;
  ASSERT_EQ(st->runner.busy(), 1);
  EXPECT_EQ(r.ev().event_fetch(-1, 1), 1);
  EXPECT_EQ(r.ev().current.code, EV_IDLE);
}

TEST_F(EventCtx, RequestsServerIdlesEverySecond) {
  env_globals().activate_requests_server = 'Y';
  r.env.k.idle_time = 35;
  r.ev().idle_timer_reset(0);
  EXPECT_EQ(r.timers->remaining(r.ev().idle_timer()), 1000u);
  r.env.k.idle_time = 0;
  env_globals().activate_requests_server = 'N';
  r.ev().idle_timer_reset(0);
  EXPECT_EQ(r.ev().idle_timer(), -1);
}

TEST_F(EventCtx, InputFromThePumpRestartsTheIdleTimer) {
  r.env.k.idle_time = 10;
  EVENT_CTX& e = r.ev();
  e.idle_timer_reset(0);
  r.pump_input(0, 'x', 4000);
  ASSERT_EQ(e.event_fetch(-1, 1), 1);
  EXPECT_EQ(e.current.code, EV_CHAR);
  EXPECT_EQ(e.current.ch, 'x');
  EXPECT_EQ(r.timers->remaining(e.idle_timer()), 10000u);
  EXPECT_EQ(e.idle_ms(), 0u);
  EXPECT_EQ(r.temp_clears, 1);
}

TEST_F(EventCtx, ATimerFiredThreeTimesDeliversItsFirstRecordThreeTimes) {
  level({EV_TIMER});
  EVENT_CTX& e = r.ev();
  std::thread ticker([&e] {
    for (int i = 0; i < 3; ++i) {
      EVENT_REC rec = EVENT_RIG::rec(EV_TIMER, 4);
      rec.w(2) = i + 1;
      e.event_post(rec, 0, true, 0);
    }
    EVENT_REC other = EVENT_RIG::rec(EV_TIMER, 9000);  // no such timer slot
    e.event_post(other, 0, true, 0);
  });
  ticker.join();
  e.action_post(EV_TIMER);  // the main queue waits behind the slots
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(e.event_fetch(0, 1), 1);
    EXPECT_EQ(e.current.code, EV_TIMER);
    EXPECT_EQ(e.current.target, 4);
    EXPECT_EQ(e.current.w(2), 1);
  }
  ASSERT_EQ(e.event_fetch(0, 1), 1);
  EXPECT_EQ(e.current.target, 0);
  EXPECT_EQ(e.event_fetch(0, 1), 0);
}

TEST_F(EventCtx, AtMost255SlotEventsWaitAtOnce) {
  level({EV_TIMER});
  EVENT_CTX& e = r.ev();
  for (int i = 0; i < 300; ++i) e.event_post(EVENT_RIG::rec(EV_TIMER, i % 7), 0, true, 0);
  int n = 0;
  while (e.event_fetch(0, 1)) ++n;
  EXPECT_EQ(n, 255);
}

// A background timer table on another thread posts through the slots: the
// timers of a session context of the server's table while a request runs
// in it.
TEST(EventCtxBackground, TimerTicksOnAnotherThreadReachTheSlots) {
  const BACKGROUND_MODE_SCOPE background(true);  // the server's contexts are made in background mode
  GCTX main_ctx(GCTX_DEFAULT_ID);  // the engine's default context: the first makes the server's table
  GCTX* session = CTX_MGR::instance()->new_context();
  ASSERT_NE(session, nullptr);
  APPSRV_CTX::of(session)->running = 1;  // a request runs in it
  ASSERT_TRUE(session->not_default());
  ASSERT_TRUE(session->is_app_server());
  {
    EVENT_RIG r(-1.0, true, session);
    EXPECT_FALSE(r.mq().has_lock());
    r.ev().level_push_base();
    const uint16_t list[] = {EV_TIMER, 0};
    r.ev().level_push(list);
    const int32_t index = r.timers->start(300, true);
    ASSERT_GE(index, 0);
    r.timers->enable_event(index);
    std::thread ticker([&r] {
      for (int i = 0; i < 9; ++i) r.timers->tick();  // 900 ms: three expiries
    });
    ticker.join();
    int n = 0;
    while (r.ev().event_fetch(0, 1)) {
      EXPECT_EQ(r.ev().current.code, EV_TIMER);
      EXPECT_EQ(r.ev().current.target, index);
      ++n;
    }
    EXPECT_EQ(n, 3);
    r.timers->stop(index);
  }
  APPSRV_CTX::of(session)->running = 0;
  CTX_MGR::instance()->delete_context(session);
}

TEST_F(EventCtx, HooksRunFromTheLastAddedAndStartAgainAfterAChange) {
  level({10, 11});
  static std::vector<std::string> trace;
  trace.clear();
  static const auto code = [] { return EVENT_RIG::instance->ev().current.code; };
  EVENT_HOOK a = [](GCTX*) { trace.push_back("a" + std::to_string(code())); };
  EVENT_HOOK b = [](GCTX*) {
    trace.push_back("b" + std::to_string(code()));
    if (code() == 10) event_rec_set(EVENT_RIG::instance->ev().current, 11);
  };
  EVENT_HOOK c = [](GCTX*) { trace.push_back("c" + std::to_string(code())); };
  EVENT_CTX& e = r.ev();
  e.hook_add(a);
  e.hook_add(c);
  e.hook_add_below(b, c);  // runs right after c
  EVENT_HOOK stranger = [](GCTX*) {};
  e.hook_add_below(a, stranger);  // not registered: nothing
  EXPECT_FALSE(e.hook_present(stranger));
  e.action_post(10);
  ASSERT_EQ(e.event_fetch(0, 1), 1);
  EXPECT_EQ(trace, (std::vector<std::string>{"c10", "b10", "c11", "b11", "a11"}));
  EXPECT_EQ(e.current.code, 11);
  EXPECT_TRUE(e.hook_present(b));
  e.hook_remove(b);
  EXPECT_FALSE(e.hook_present(b));
}

TEST_F(EventCtx, AHookThatConsumesTheEventStopsThePass) {
  level({10});
  static int later;
  later = 0;
  r.ev().hook_add([](GCTX*) { ++later; });
  r.ev().hook_add([](GCTX*) { EVENT_RIG::instance->ev().event_clear(); });
  r.ev().action_post(10);
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(r.ev().current.code, 0);
  EXPECT_EQ(later, 0);
}

// An action of hold kind 1 enabled two levels down: each fetch gives 14
// until the levels above are closed, then the action itself.
TEST_F(EventCtx, AHeldActionWaitsForItsLevel) {
  r.hold_kind(60, HOLD_HELD);
  EVENT_CTX& e = r.ev();
  level({60, EV_EXIT_LEVEL});
  level({EV_EXIT_LEVEL});
  level({EV_EXIT_LEVEL});
  e.action_post(60);
  std::vector<uint16_t> got;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(e.event_fetch(0, 1), 1);
    got.push_back(e.current.code);
    if (e.current.code == EV_EXIT_LEVEL) e.level_pop();
  }
  EXPECT_EQ(got, (std::vector<uint16_t>{EV_EXIT_LEVEL, EV_EXIT_LEVEL, 60}));
  EXPECT_FALSE(e.held_active());
}

// An action of the held kind that the current level enables is delivered
// at once; an event taken after an arguments item carries no arguments.
TEST_F(EventCtx, AHoldKindActionEnabledHereIsDeliveredWithoutTheArgumentsBeforeIt) {
  r.hold_kind(60, HOLD_HELD);
  EVENT_CTX& e = r.ev();
  level({60});
  ARG_BLOCK block;
  block.desc.reset('I');
  block.words[0] = 7;
  block.words[3] = 9;
  e.main_queue().put_block(block, 0, nullptr, 0);
  e.action_post(60);
  ASSERT_EQ(e.event_fetch(0, 1), 1);
  EXPECT_EQ(e.args.desc.kind, 'I');
  EXPECT_EQ(e.args.words[0], 7);
  EXPECT_EQ(e.args.words[3], 9);
  ASSERT_EQ(e.event_fetch(0, 1), 1);
  EXPECT_EQ(e.current.code, 60);
  EXPECT_FALSE(e.held_active());
  EXPECT_EQ(e.args.desc.kind, 'N');
  EXPECT_EQ(e.args.words[0], 0);
  EXPECT_EQ(e.args.words[3], 0);
}

TEST_F(EventCtx, AHeldEventIsDroppedWhenNoLevelEnablesItAnyMore) {
  r.hold_kind(60, HOLD_HELD);
  EVENT_CTX& e = r.ev();
  level({60});
  level({});
  e.action_post(60);
  ASSERT_EQ(e.event_fetch(0, 1), 1);
  EXPECT_EQ(e.current.code, EV_EXIT_LEVEL);
  EVENT_REC held;
  e.held_event_get(held);
  EXPECT_EQ(held.code, 60);
  e.held_suspend();
  EXPECT_FALSE(e.held_active());
  EXPECT_EQ(e.event_fetch(0, 1), 0);  // suspended: not raised
  e.held_resume();
  e.action_disable_below(60);
  ASSERT_EQ(e.event_fetch(0, 1), 1);
  EXPECT_EQ(e.current.code, 0);
  e.held_event_get(held);
  EXPECT_EQ(held.code, 0);
}

TEST_F(EventCtx, ModalWindowsDropWindowEventsBelowThem) {
  struct CASE {
    uint16_t code;
    int32_t target;
    uint16_t out;
  } cases[] = {{242, 12, 0}, {242, 25, 242}, {245, 19, 0}, {268, 20, 268}, {50, 12, 50}};
  level({242, 245, 268, 50});
  r.ev().modal_push(20);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.code * 100 + c.target);
    r.ev().event_post(EVENT_RIG::rec(c.code, c.target), 0, false, 0);
    ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
    EXPECT_EQ(r.ev().current.code, c.out);
  }
  r.ev().modal_pop();
  EXPECT_FALSE(r.ev().modal_active());
}

TEST_F(EventCtx, TypedCharactersGoThroughTheCharacterTable) {
  const uint8_t table[] = {'A', 'B'};
  char_table_install(r.ev(), table, 2);
  // The frame's hook, given the event manager itself, is registered with it.
  EXPECT_TRUE(r.ev().hook_present(frame_event_hook));
  struct CASE {
    uint8_t in, out;
    bool raw;
  } cases[] = {{31, 'B', false}, {30, 'A', false}, {29, 29, false}, {32, 32, false}, {31, 31, true}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.in);
    r.ev().mode_set(EVMODE_NO_CHAR_TABLE, c.raw);
    INPUT_REC in{};
    in.ch = c.in;
    r.ev().input_post(in, 0, 0);
    ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
    EXPECT_EQ(r.ev().current.code, EV_CHAR);
    EXPECT_EQ(r.ev().current.ch, c.out);
  }
  std::vector<uint8_t> big(300, 'z');
  char_table_install(r.ev(), big.data(), 300);
  EXPECT_EQ(char_table_length(), 226);
  char_table_remove(r.ev());
  EXPECT_EQ(char_table_length(), 0);
  char_table_remove(r.ev());  // each install added the hook once
  EXPECT_FALSE(r.ev().hook_present(frame_event_hook));
}

TEST_F(EventCtx, TheFramesHook) {
  level({170, 171, 242});
  r.ev().hook_add(frame_event_hook);
  r.ev().action_post(170);
  r.ev().action_post(171);
  r.ev().action_post(242);
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(r.popups, (std::vector<std::pair<int32_t, int32_t>>{{75, 100}}));
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(r.ev().current.code, 0);
  const int clears = r.temp_clears;
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(r.temp_clears, clears + 1);
}

TEST_F(EventCtx, SnapshotsAndSavedQueues) {
  level({1, 2, 3, 267});
  EVENT_CTX& e = r.ev();
  EXPECT_EQ(e.queue_snapshot(), nullptr);
  EVENT_Q* none = nullptr;
  e.action_post(3);
  e.queue_snapshot_restore(&none, 0);  // nothing, not even a flush
  EXPECT_EQ(e.queue_count(), 1);
  e.action_post(1);
  EVENT_Q* snap = e.queue_snapshot();
  ASSERT_NE(snap, nullptr);
  e.action_post(2);
  e.action_post(267);
  e.queue_snapshot_restore(&snap, 0);
  EXPECT_EQ(snap, nullptr);
  std::vector<uint16_t> got;
  for (int32_t i = 0; i < e.queue_count(); ++i) {
    EVENT_REC rec;
    e.main_queue().event_at(i, rec);
    got.push_back(rec.code);
  }
  EXPECT_EQ(got, (std::vector<uint16_t>{3, 1}));
  e.action_post(267);
  snap = e.queue_snapshot();
  e.queue_snapshot_restore(&snap, 1);
  EXPECT_EQ(e.queue_count(), 1);
  e.queue_save();
  ASSERT_NE(r.saved_q, nullptr);
  e.events_flush(0);
  EXPECT_EQ(r.saved_q->count(), 1);  // only the 267 left in both
  e.action_post(2);
  e.queue_restore();
  EXPECT_EQ(r.saved_q, nullptr);
  EXPECT_EQ(e.queue_count(), 1);
  EVENT_REC key_rec;
  e.main_queue().put_event(EVENT_RIG::rec(2), 77, nullptr, 0);
  EXPECT_EQ(e.queued_event_by_key(key_rec, 77), 1);
  EXPECT_EQ(key_rec.code, 2);
  EXPECT_EQ(e.queued_event_by_key(key_rec, 78), -1);
  e.queued_event_set(EVENT_RIG::rec(3, 5), 1);
  EXPECT_TRUE(e.queued_event_exists(3, 5));
}

TEST_F(EventCtx, ValuesOfATakenItemPassToTheContext) {
  level({5});
  r.mq().put_event(EVENT_RIG::rec(5), 0, event_values_make({{'O', "x"}}), 42);
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  ASSERT_NE(r.ev().values, nullptr);
  EXPECT_EQ(r.ev().value, 42);
  event_values_release(r.ev().values);  // the handler runner's part
  r.ev().values = nullptr;
}

// What a fetch takes first: the timer slots (the lowest index first), then
// the main queue, then the incoming queue, then the registry's queue of
// this context, whose items come in at the incoming queue's front in their
// own order.
TEST_F(EventCtx, TheFetchTakesSlotsThenMainThenIncomingThenTheRegistry) {
  level({EV_TIMER, 31, 32, 33, 34, 35});
  EVENT_CTX& e = r.ev();
  EVENT_Q* mine = r.registry_get(-1.0);
  mine->put_event(EVENT_RIG::rec(34), 0, nullptr, 0);
  mine->put_event(EVENT_RIG::rec(35), 0, nullptr, 0);
  r.incoming_q->put_event(EVENT_RIG::rec(33), 0, nullptr, 0);
  r.mq().put_event(EVENT_RIG::rec(31), 0, nullptr, 0);
  r.mq().put_event(EVENT_RIG::rec(32), 0, nullptr, 0);
  e.event_post(EVENT_RIG::rec(EV_TIMER, 5), 0, true, 0);
  e.event_post(EVENT_RIG::rec(EV_TIMER, 2), 0, true, 0);
  std::vector<std::pair<int, int>> got;
  while (e.event_fetch(0, 1) == 1) got.emplace_back(e.current.code, e.current.target);
  const std::vector<std::pair<int, int>> want = {{EV_TIMER, 2}, {EV_TIMER, 5}, {31, 0}, {32, 0},
                                                 {33, 0},       {34, 0},       {35, 0}};
  EXPECT_EQ(got, want);
}

// An event that no level enables is dropped with its values.
TEST_F(EventCtx, ADroppedEventReleasesItsValues) {
  level({5});
  r.mq().put_event(EVENT_RIG::rec(6), 0, event_values_make({{'O', "x"}}), 1);
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(r.ev().current.code, 0);
  EXPECT_EQ(r.ev().values, nullptr);
}

TEST_F(EventCtx, ItemsFromTheRegistryComeInThroughTheIncomingQueue) {
  level({420, 5});
  EVENT_Q* mine = r.registry_get(-1.0);
  EVENT_REC wake = EVENT_RIG::rec(420);
  wake.w(10) = 'R';
  mine->put_event(wake, 0, nullptr, 1);
  TriggerClass d;
  d.reset('U');
  // The user event 1 of the current task (level 0 up), whose runtime id is
  // 3, in a task whose runtime id is 12.
  main_program_with_event("Wake", 3, 12);
  d.reference.comp = {1, -1};
  d.reference.task_level = 0;
  mine->put_args(d, 0, nullptr, 0, nullptr);
  r.registry_get(7.0)->put_event(EVENT_RIG::rec(5), 0, nullptr, 0);  // another context's
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(r.ev().current.code, 420);
  EXPECT_EQ(r.ev().current.w(10), 'R');
  EXPECT_FALSE(r.registry_has(-1.0));
  EXPECT_TRUE(r.registry_has(7.0));
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(r.ev().args.desc.kind, 'U');
  EXPECT_EQ(r.ev().args.desc.key_code, 3);
  EXPECT_EQ(r.ev().args.desc.seconds, 12);
  EXPECT_EQ(r.ev().event_fetch(0, 1), 0);
  // A registry queue that holds nothing gives nothing.
  r.registry_get(-1.0);
  EXPECT_EQ(r.ev().event_fetch(0, 1), 0);
}

TEST_F(EventCtx, ArgumentTextsNamingUserEventsBecomeUserEvents) {
  // The main program's user event named so, runtime id 6.
  main_program_with_event("Refresh", 6, 8);
  struct CASE {
    const char* text;
    char kind;
    int32_t key;
  } cases[] = {{"Refresh", 'U', 6}, {"Unknown", 'E', 0}, {"Refresh-name-well-beyond-30-characters", 'E', 0}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    TriggerClass d('E', 0, 0, 9, 0, nullptr, 0, nullptr, nullptr, 0, nullptr);
    r.mq().put_args(d, 0, nullptr, 0, c.text);
    ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
    EXPECT_EQ(r.ev().args.desc.kind, c.kind);
    EXPECT_EQ(r.ev().args.desc.key_code, c.key);
    EXPECT_EQ(r.ev().args.desc.expr_number, c.kind == 'U' ? 0 : 9);
  }
}

TEST_F(EventCtx, ConsumeIfMatchesTheFrontItem) {
  EVENT_CTX& e = r.ev();
  TriggerClass want_i;
  want_i.reset('I');
  want_i.internal_code = 22;
  TriggerClass want_s;
  want_s.key_code = 129;
  EXPECT_EQ(e.consume_if(want_i), 0);  // empty queue
  e.main_queue().put_event(EVENT_RIG::rec(22), 0, nullptr, 0);
  INPUT_REC in{};
  in.key = 129;
  e.input_post(in, 0, 0);
  TriggerClass u;
  u.reset('U');
  u.reference.task_level = 4;
  e.main_queue().put_args(u, 0, nullptr, 0, nullptr);
  EXPECT_EQ(e.consume_if(want_s), 0);  // the front is an event
  EXPECT_EQ(e.consume_if(want_i), 1);
  EXPECT_EQ(e.consume_if(want_s), 1);
  TriggerClass other_u = u;
  other_u.reference.task_level = 5;
  EXPECT_EQ(e.consume_if(other_u), 0);
  EXPECT_EQ(e.consume_if(u), 1);
  EXPECT_EQ(e.queue_count(), 0);
}

TEST_F(EventCtx, DeferredTakeFindsTheEventPutBack) {
  level({40, 41});
  EVENT_CTX& e = r.ev();
  e.post_to_front();
  e.event_post(EVENT_RIG::rec(40, 3), EVENT_KEY_PUT_BACK, false, 0);
  e.post_to_end();
  e.action_post(41);
  e.deferred_take(0);
  EXPECT_EQ(e.current.code, 40);
  EXPECT_EQ(e.current.target, 3);
  EXPECT_EQ(e.queue_count(), 1);
  EXPECT_EQ(e.menu_state_b(), 0);
  e.deferred_take(0);
  EXPECT_EQ(e.current.code, 0);
  event_rec_set(e.current, EV_EXIT_LEVEL);
  e.deferred_take(0);  // 14 stays
  EXPECT_EQ(e.current.code, EV_EXIT_LEVEL);
}

TEST_F(EventCtx, WaitWaitsForARealEvent) {
  level({30});
  EVENT_CTX& e = r.ev();
  // The first pass polls; meanwhile an action is posted.
  {
    EVENT_RIG::PUMP_STEP s;
    s.action = [](EVENT_RIG& rig) { rig.ev().action_post(30); };
    r.pump.push_back(s);
  }
  static int callbacks;
  callbacks = 0;
  e.callback_set([](int32_t) { ++callbacks; });
  e.event_wait(EVENT_FOCUS{});
  EXPECT_EQ(e.current.code, 30);
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(r.waits.front(), 0);
  // A leave request ends the wait without an event.
  r.leave = true;
  r.waits.clear();
  e.event_wait(EVENT_FOCUS{});
  EXPECT_EQ(e.current.code, 0);
  e.first_wait_blocks();
  e.event_wait(EVENT_FOCUS{});
  EXPECT_EQ(r.waits.back(), INT32_MAX);
}

TEST_F(EventCtx, TheFocusIsKeptAroundAFetchWhenAsked) {
  r.ev().event_get(0, 1, 1);
  EXPECT_TRUE(r.focus_log.empty());  // no focused control: nothing armed
  r.focused = true;
  r.ev().event_get(0, 1, 0);
  EXPECT_TRUE(r.focus_log.empty());
  r.ev().event_get(0, 1, 1);
  EXPECT_EQ(r.focus_log, (std::vector<std::string>{"keep", "end"}));
  r.focus_log.clear();
  r.leave = true;
  EVENT_FOCUS f;
  f.control = 12;
  r.ev().event_wait(f);
  EXPECT_EQ(r.focus_log, (std::vector<std::string>{"track 12", "end"}));
}

TEST_F(EventCtx, InsertModeToggleAndIndicator) {
  EVENT_CTX& e = r.ev();
  EXPECT_EQ(e.insert_mode(), 1);
  e.insert_indicator_set(1);
  INPUT_REC in{};
  in.key = KEY_INSERT_TOGGLE;
  e.input_post(in, 0, 0);
  ASSERT_EQ(e.event_fetch(0, 1), 1);
  EXPECT_EQ(e.current.code, 0);
  EXPECT_EQ(e.insert_mode(), 0);
  EXPECT_EQ(r.insert_states, (std::vector<int>{1, 2}));
  e.insert_indicator_set(0);
  EXPECT_EQ(r.insert_states.back(), 0);
  e.mode_apply(0xFF);
  EXPECT_EQ(e.mode_get(), 0x3F);
  EXPECT_TRUE(e.mode_test(0x20));
}

// Without a window system the wait sleeps on the main queue: another
// thread's post ends it empty, and the next fetch takes the item.
TEST_F(EventCtx, APostFromAnotherThreadEndsTheQueueWait) {
  EVENT_WINDOW_SERVICES s = event_window_services();
  s.gui_wait = nullptr;
  const EVENT_WINDOW_SERVICES before = event_window_services_set(s);
  level({44});
  std::atomic<bool> started{false};
  std::thread poster([&] {
    started = true;
    r.ev().action_post(44);
  });
  while (!started) std::this_thread::yield();
  int first = r.ev().event_fetch(-1, 0);
  EXPECT_EQ(first, 0);
  poster.join();
  ASSERT_EQ(r.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(r.ev().current.code, 44);
  event_window_services_set(before);
}

// A fetch that waits with no window wait ends as soon as another thread
// posts, into the main queue, a timer slot or the context's registry
// queue, and delivers what came.
TEST_F(EventCtx, EveryPostFromAnotherThreadWakesTheWaitingFetch) {
  EVENT_WINDOW_SERVICES s = event_window_services();
  s.gui_wait = nullptr;
  const EVENT_WINDOW_SERVICES before = event_window_services_set(s);
  level({44, EV_TIMER, 420});
  enum Where { MAIN, SLOT, REGISTRY };
  for (const Where where : {MAIN, SLOT, REGISTRY}) {
    std::atomic<bool> waiting{false};
    std::thread poster([&] {
      while (!waiting) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (where == MAIN) r.ev().action_post(44);
      if (where == SLOT) r.ev().event_post(EVENT_RIG::rec(EV_TIMER, 2), 0, true, 0);
      if (where == REGISTRY) {
        CTX_QUEUES::lock();
        r.registry_get(-1.0)->put_event(EVENT_RIG::rec(420), 0, nullptr, 0);
        CTX_QUEUES::unlock();
      }
    });
    waiting = true;
    const auto start = std::chrono::steady_clock::now();
    const int got = r.ev().event_fetch(3000, 1);
    const auto spent = std::chrono::steady_clock::now() - start;
    poster.join();
    EXPECT_EQ(got, 1) << where;
    EXPECT_EQ(r.ev().current.code, where == MAIN ? 44 : where == SLOT ? EV_TIMER : 420) << where;
    EXPECT_LT(spent, std::chrono::milliseconds(2000)) << where;
  }
  event_window_services_set(before);
}

}  // namespace
