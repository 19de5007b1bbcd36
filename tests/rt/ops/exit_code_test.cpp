// The pending exit code and the exit letters: how requests are recorded,
// replaced and settled, over a real context with levels of real task
// definitions of each kind and the runtime's transactions.
#include <gtest/gtest.h>

#include <vector>

#include "request/mrg/ctx_mgr.h"
#include "rt/event/event_q.h"
#include "rt/event/event_services.h"
#include "rt/run/gctx.h"
#include "rt/trans/trans.h"
#include "support/startup_context.h"
#include "support/task_levels.h"

namespace {

class ExitCode : public ::testing::Test {
 protected:
  // The request layer's table of per-context queues before the first
  // context.
  static void SetUpTestSuite() {
    ctx_mgr_services_install();
  }
  GCTX ctx{GCTX_DEFAULT_ID};
  TASK_LEVELS run{ctx};
  RT& rt = ctx.rt;

  RT_TASK* main_rt = nullptr;

  void SetUp() override { main_rt = run.push(run.task("MAIN", 'B', true)); }
  void task(char kind) { run.push(run.task("T", kind))->kind = kind; }
};

struct REQUEST {
  int32_t action, code;
  uint8_t letter;
};

TEST_F(ExitCode, RequestsAreRecordedAndReplacedByTheirRules) {
  task('B');
  struct CASE {
    const char* what;
    std::vector<REQUEST> requests;
    int32_t pending;
    uint8_t letter;
  };
  const CASE cases[] = {
      {"nothing asked", {{0, 5, 0}}, 0, 0},
      {"a weak code gives way even with a letter set", {{1, 60, 'h'}, {1, 5, 0}}, 5, 'h'},
      {"a strong code stays while a letter is set", {{1, 5, 'h'}, {1, 60, 0}}, 5, 'h'},
      {"without a letter a later code replaces", {{1, 5, 0}, {1, 60, 0}}, 60, 0},
      {"abort after end stays abort", {{EXIT_CODE_END, 1, 0}, {EXIT_CODE_ABORT, 1, 0}, {EXIT_CODE_END, 1, 'h'}}, 1, 'x'},
      {"end after abort leaves abort", {{EXIT_CODE_ABORT, 1, 0}, {EXIT_CODE_END, 1, 0}}, 1, 'x'},
      {"hold after end is ignored", {{1, 1, 't'}, {1, 1, 'h'}}, 1, 't'},
      {"finish", {{EXIT_CODE_FINISH, 2, 0}}, 2, 'f'},
      {"another letter", {{1, 3, 'v'}}, 3, 'v'},
      {"pseudo-codes are never recorded", {{EXIT_CODE_END, EXIT_CODE_FINISH, 0}, {1, EXIT_CODE_END, 0}}, 0, 't'},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    rt.pending_code = 0;
    rt.exit_letter = 0;
    for (const REQUEST& r : c.requests) rt.exit_code_set(r.action, r.code, r.letter);
    EXPECT_EQ(rt.pending_code, c.pending);
    EXPECT_EQ(rt.exit_letter, c.letter);
  }
}

TEST_F(ExitCode, FinishDuringACloseEventOfAnOnlineTaskEndsTheTask) {
  struct CASE {
    char kind;
    uint16_t event;
    int32_t code;
    uint8_t letter;
  };
  const CASE cases[] = {{'O', 14, 48, 't'}, {'O', 14, 17, 't'}, {'O', 14, 5, 'f'}, {'O', 13, 48, 'f'}, {'B', 14, 48, 'f'}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.event << " " << c.code);
    task(c.kind);
    rt.fm_option_word = 0;
    rt.exit_letter = 0;
    rt.pending_code = 0;
    ctx.events.current.code = c.event;
    rt.exit_code_set(EXIT_CODE_FINISH, c.code, 0);
    EXPECT_EQ(rt.exit_letter, c.letter);
    run.pop();
  }
  // A batch task whose option word is set counts as online here.
  task('B');
  rt.fm_option_word = 1;
  rt.exit_letter = 0;
  ctx.events.current.code = 14;
  rt.exit_code_set(EXIT_CODE_FINISH, 48, 0);
  EXPECT_EQ(rt.exit_letter, 't');
}

TEST_F(ExitCode, SettlingAfterARun) {
  task('B');
  struct CASE {
    const char* what;
    uint8_t letter;
    int32_t transaction;  // 0 none, 'T' task level, 'R' record level
    int32_t flag;
    int32_t result;
    uint8_t after;
    int32_t pending_after;
  };
  const CASE cases[] = {
      {"end without a transaction", 't', 0, 0, 0, 0, 0},
      {"end inside a task-level transaction", 't', 'T', 0, 'b', 'f', 9},
      {"end inside another transaction", 't', 'R', 0, 'o', 'f', 9},
      {"abort", 'x', 'T', 0, 255, 'x', 9},
      {"another letter is cleared", 'v', 0, 0, 0, 0, 0},
      {"nothing left with the flag holds", 0, 0, 1, 0, 'h', 0},
      {"a hold is cleared even inside a transaction", 'h', 'T', 0, 0, 0, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    rt.exit_letter = c.letter;
    rt.pending_code = 9;
    // A task-level transaction is the task's own; another one is open
    // for the main program.
    RT_TASK* task = ctx.tree.cur.rt;
    RT_TASK* owner = c.transaction == 'T' ? task : main_rt;
    if (c.transaction) {
      auto* r = new RT_TRANS_REC;
      r->active = 1;
      r->mode = static_cast<uint8_t>(c.transaction);
      r->owner = static_cast<uint32_t>(owner->rt_id);
      r->id = owner->rt_id;
      rt.trans_registry()->add(r, 0);
      task->trans_id = r->id;
      rt.trans_open_count = 1;
    }
    EXPECT_EQ(rt.exit_mode_settle(c.flag), c.result);
    EXPECT_EQ(rt.exit_letter, c.after);
    EXPECT_EQ(rt.pending_code, c.pending_after);
    if (c.transaction) {
      rt.trans_registry()->remove(owner->rt_id);
      task->trans_id = 0;
      rt.trans_open_count = 0;
    }
  }
}

TEST_F(ExitCode, LeaveHandlerStaysAtTheOnlyMainProgramLevel) {
  ASSERT_EQ(task_tree_depth(ctx.tree), 1);
  rt.exit_letter = 'v';
  EXPECT_EQ(rt.exit_mode_settle(0), 'v');
  EXPECT_EQ(rt.exit_letter, 'v');
  ctx.tree.cur.rt->invoker = 4;  // invoked from elsewhere: settled as usual
  EXPECT_EQ(rt.exit_mode_settle(0), 0);
  EXPECT_EQ(rt.exit_letter, 0);
}

TEST_F(ExitCode, TheExitStepSettlesTheRecordPassLetter) {
  task('B');
  struct CASE {
    const char* what;
    uint8_t pass_before, level, kind, letter;
    int32_t pending;
    uint8_t pass_after;
  };
  const CASE cases[] = {
      {"abort", 'S', 'R', 'P', 'x', 0, 'A'},
      {"end the task", 'S', 'R', 'P', 't', 0, 'A'},
      {"a batch code 25 on retry", 'R', 'R', 'P', 0, 25, 'A'},
      {"a batch code 23 on skip", 'S', 'R', 'P', 0, 23, 'A'},
      {"a lost position on retry without a source", 'R', 'R', 'P', 0, 47, 'A'},
      {"other codes leave it", 'R', 'R', 'P', 0, 5, 'R'},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    rt.record_pass = c.pass_before;
    rt.fm_option_word = 0;
    rt.exit_step(c.level, c.kind, c.letter, c.pending, 0);
    EXPECT_EQ(rt.record_pass, c.pass_after);
  }
  // With a main data source, a lost position is skipped.
  ctx.tree.cur.rt->main_dsrc_ref = COMP_REF{1, COMP_OWN};
  rt.record_pass = 'R';
  rt.exit_step('R', 'P', 0, 47, 0);
  EXPECT_EQ(rt.record_pass, 'S');
}

TEST_F(ExitCode, TheThirdLetterResolvesFromTheTransactionLetter) {
  for (const auto& [letter, want] : std::vector<std::pair<char, uint8_t>>{{'A', 'A'}, {'R', 'B'}, {'N', 'B'}}) {
    // Without a transaction open, the task's own transaction mode.
    ctx.tree.cur.rt->trans_mode = letter;
    rt.third_exit = 'S';
    rt.abort_mode_resolve();
    EXPECT_EQ(rt.third_exit, want);
    rt.abort_mode_resolve();  // a resolved letter stays
    EXPECT_EQ(rt.third_exit, want);
  }
}

TEST_F(ExitCode, AnExitRequestPutsEvent14IntoTheContextsQueue) {
  CTX_QUEUES::lock();
  CTX_QUEUES::drop(ctx.context_id());
  CTX_QUEUES::unlock();
  EXPECT_FALSE(rt.outside_exit());
  rt.exit_request();
  EXPECT_TRUE(rt.outside_exit());
  CTX_QUEUES::lock();
  EVENT_Q* queue = CTX_QUEUES::queue_of(ctx.context_id(), false);
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(queue->count(), 1);
  EVENT_REC rec{};
  queue->event_at(0, rec);
  EXPECT_EQ(rec.code, 14);
  CTX_QUEUES::drop(ctx.context_id());
  CTX_QUEUES::unlock();
}

}  // namespace

namespace {

// With the task option set, a batch's exit step looks at its events: the
// exit event ends the task, any other event is left current, and without
// one the step goes on after the wait.
TEST_F(ExitCode, WithTheOptionABatchEndsOnTheExitEventAtItsExitStep) {
  task('B');
  // The actions a running task enables.
  static const uint16_t kActions[] = {14, 30, 0};
  ctx.events.level_push(kActions);
  struct CASE {
    const char* what;
    int32_t option;
    uint16_t queued;  // 0 none
    uint8_t letter, third;
    uint16_t current;  // the current event after the step
  } cases[] = {{"the exit event ends the task", 1, 14, 't', 'A', 0},
               {"another event stays current", 1, 30, 0, 0, 30},
               {"no event: the step goes on", 1, 0, 0, 0, 0},
               {"without the option the queue is not looked at", 0, 14, 0, 0, 0}};
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    ctx.events.event_clear();
    event_rec_clear(ctx.events.current);
    if (k.queued) ctx.events.action_post(k.queued);
    rt.exit_letter = 0;
    rt.third_exit = 0;
    rt.record_pass = 'S';
    rt.fm_option_word = k.option;
    rt.exit_step('R', 'S', 0, 0, 0);
    EXPECT_EQ(rt.exit_letter, k.letter);
    EXPECT_EQ(rt.third_exit, k.third);
    EXPECT_EQ(ctx.events.current.code, k.current);
  }
  ctx.events.level_pop();
}

}  // namespace
