// Task transactions over a real context and task tree: the registry, the
// decisions (joins, refusals, reuse, the database-level nesting, failures
// of the data layer), the hand-over of a closing task's transaction and
// the snapshots of the levels' record images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "fm/cycle/trans_exec.h"
#include "fm/txn/trans.h"
#include "fm/txn/txn_ctx.h"
#include "rt/run/gctx.h"
#include "rt/task/task_inst.h"
#include "rt/inst/task_forms.h"
#include "rt/trans/trans.h"
#include "rt/view/pos_cache.h"
#include "gui/frame/startup.h"
#include "monitor/flwmtr.h"
#include "support/const_texts_file.h"
#include "support/context_monitor_file.h"
#include "support/startup_context.h"
#include "support/task_levels.h"

namespace {

struct CALL {
  int32_t request;
  int32_t parent;
  int32_t id;
};

// The data layer's transaction steps, seen through its injection point
// (recorded; a step may be made to fail), and the messages the context's
// sink shows (the status line stands in for the window system).
struct DATA_LAYER {
  static inline DATA_LAYER* me = nullptr;
  std::vector<CALL> calls;
  std::vector<int32_t> fail;  // requests that answer 5
  std::vector<int32_t> messages;
  FM_TRANS_TEST_POINT kept_point = nullptr;
  STARTUP_WINDOW_SERVICES kept_events;
  CONST_TEXTS_FILE texts{QUARN_CONST_SOURCES};  // the engine's texts under the test's own

  DATA_LAYER() {
    me = this;
    texts.set(TRANS_MSG_NESTED_KIND, "160").set(TRANS_MSG_STATE, "1679").set(TRANS_MSG_RETRY_BATCH, "121").load();
    kept_point = fm_trans_test_point_set([](int kind, int32_t parent, int32_t id) -> int32_t {
      me->calls.push_back({kind, parent, id});
      for (int32_t f : me->fail)
        if (f == kind) return 5;
      return 0;
    });
    kept_events = startup_window_services();
    STARTUP_WINDOW_SERVICES e = kept_events;
    e.status_line_show = [](GCTX*, const char* text, int32_t length, int32_t, bool) {
      me->messages.push_back(std::stoi(std::string(text, static_cast<std::size_t>(length))));
    };
    startup_window_services_set(e);
  }
  ~DATA_LAYER() {
    startup_window_services_set(kept_events);
    fm_trans_test_point_set(kept_point);
    me = nullptr;
  }
  std::vector<int32_t> requests() const {
    std::vector<int32_t> out;
    for (const CALL& c : calls) out.push_back(c.request);
    return out;
  }
};

class Trans : public ::testing::Test {
 protected:
  GCTX ctx{GCTX_DEFAULT_ID};
  TASK_LEVELS run{ctx};
  DATA_LAYER dl;
  RT& rt = ctx.rt;

  // A table of a transaction-capable gateway is open; the context's data
  // layer was never started: its transaction state goes at the end.
  void SetUp() override { ctx.fm.open_tables = 1; }
  void TearDown() override {
    ctx.fm.open_tables = 0;
    txn_ctx_free(ctx.fm);
  }

  // A task level pushed as the new current level.
  RT_TASK* level(char trans_letter, char kind = 'B') {
    TASK_DEF* d = run.task("T" + std::to_string(rt.last_task_id + 1), kind);
    RT_TASK* t = run.push(d);
    t->trans_mode = trans_letter;
    t->kind = kind;
    return t;
  }
  // A subtask of the current task (its caller's transaction as its parent).
  RT_TASK* sub(char trans_letter, char kind = 'B') {
    RT_TASK* caller = ctx.tree.cur.rt;
    RT_TASK* t = level(trans_letter, kind);
    t->inherited_trans_id = caller ? caller->trans_id : 0;
    return t;
  }
  void select(RT_TASK* t) {
    ctx.tree.select_by_id(t->rt_id, true);
    task_tree_select_top(ctx.tree);
  }
};

// ---- the registry ----

RT_TRANS_REC* rec(int32_t id, int32_t owner, int32_t kind = 1, int32_t active = 1) {
  auto* r = new RT_TRANS_REC;
  r->id = id;
  r->owner = static_cast<uint32_t>(owner);
  r->kind = kind;
  r->active = active;
  return r;
}

TEST_F(Trans, RegistryAddLookupAndActiveSearch) {
  TRANS_REG& reg = *rt.trans_registry();
  EXPECT_EQ(reg.add(rec(5, 5, 2, 0), 0), 1);
  EXPECT_TRUE(reg.is_top_level(5));
  EXPECT_EQ(reg.add(rec(6, 6, 3), 5), 1);
  EXPECT_FALSE(reg.is_top_level(6));
  EXPECT_EQ(reg.lookup(0), nullptr);  // the root carries id 0 but is never found
  ASSERT_NE(reg.lookup(5), nullptr);
  EXPECT_EQ(reg.first_active(2), reg.lookup(6));  // kind 3 answers kind 2
  EXPECT_EQ(reg.first_active(3), reg.lookup(6));
  reg.lookup(6)->active = 0;
  EXPECT_EQ(reg.first_active(0), nullptr);  // inactive: found by lookup only
  EXPECT_NE(reg.lookup(6), nullptr);
  reg.lookup(5)->active = 1;
  EXPECT_EQ(reg.first_active(3), nullptr);  // a kind-2 record is no kind 3
  EXPECT_EQ(reg.first_active(2), reg.lookup(5));
}

TEST_F(Trans, RegistryRefusesUnnamedOwnerlessAndOrphans) {
  // Each fault ends the context through the fatal exit (here the process).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TRANS_REG& reg = *rt.trans_registry();
  RT_TRANS_REC* a = rec(0, 3);
  RT_TRANS_REC* b = rec(4, 0);
  RT_TRANS_REC* c = rec(9, 9);
  EXPECT_DEATH(reg.add(a, 0), "");
  EXPECT_DEATH(reg.add(b, 0), "");
  EXPECT_DEATH(reg.add(c, 77), "");
  EXPECT_DEATH(reg.remove(12345), "");
  EXPECT_EQ(reg.lookup(9), nullptr);
  delete a;
  delete b;
  delete c;
}

TEST_F(Trans, RemovingARecordMovesItsThreeChildrenInOrderAndUpdatesTheirTasks) {
  RT_TASK* top = level('P');
  RT_TASK* mid = level('P');
  RT_TASK* k1 = level('P');
  RT_TASK* k2 = level('P');
  RT_TASK* k3 = level('P');
  top->inherited_trans_id = 0;
  mid->inherited_trans_id = 0;
  for (RT_TASK* k : {k1, k2, k3}) {
    k->inherited_trans_id = mid->rt_id;
  }
  TRANS_REG& reg = *rt.trans_registry();
  reg.add(rec(top->rt_id, top->rt_id), 0);
  reg.add(rec(100, 100), top->rt_id);  // a sibling before
  reg.add(rec(mid->rt_id, mid->rt_id), top->rt_id);
  reg.add(rec(101, 101), top->rt_id);  // a sibling after
  for (RT_TASK* k : {k1, k2, k3}) reg.add(rec(k->rt_id, k->rt_id), mid->rt_id);
  mid->inherited_trans_id = top->rt_id;
  reg.remove(mid->rt_id);
  EXPECT_EQ(reg.lookup(mid->rt_id), nullptr);
  const std::vector<int32_t> want{100, k1->rt_id, k2->rt_id, k3->rt_id, 101};
  EXPECT_EQ(reg.children(top->rt_id), want);
  for (RT_TASK* k : {k1, k2, k3}) EXPECT_EQ(k->inherited_trans_id, top->rt_id);
  for (int32_t id : want) EXPECT_FALSE(reg.is_top_level(id));
}

// ---- the decisions ----

TEST_F(Trans, KindOneWithoutCallerJoinsAnotherTasksOpenKindOne) {
  RT_TASK* a = level('P');
  ASSERT_EQ(rt.trans_decide(1, 'T', 'P', 0), 1);
  ASSERT_EQ(dl.calls.size(), 1u);
  EXPECT_EQ(a->trans_id, a->rt_id);
  EXPECT_EQ(rt.trans_open_count, 1);
  RT_TASK* b = level('P');  // no caller transaction
  EXPECT_EQ(rt.trans_decide(1, 'T', 'P', 0), 1);
  EXPECT_EQ(dl.calls.size(), 1u);
  EXPECT_EQ(b->trans_id, a->rt_id);
  EXPECT_EQ(b->inherited_trans_id, a->rt_id);
  EXPECT_EQ(rt.trans_open_count, 1);
}

// A subform refreshed again: it leaves its caller's transaction group,
// keeps its transaction id only while the registry holds it, and gets a
// transaction of its own (kind from its letter, mode T or R, second P).
TEST_F(Trans, ARefreshedSubformLeavesItsGroupAndOpensItsOwnTransaction) {
  RT_TASK* a = level('D');
  ASSERT_EQ(rt.trans_decide(2, 'T', 'P', 0), 1);
  RT_TASK* b = sub('D');
  b->group_word = 7;
  b->trans_id = a->trans_id;  // joined: registered, so it stays
  rerun_trans_release(&ctx, b);
  EXPECT_EQ(b->group_word, 0);
  EXPECT_EQ(b->trans_id, a->rt_id);
  b->trans_id = 4711;  // a transaction the registry does not hold
  rerun_trans_release(&ctx, b);
  EXPECT_EQ(b->trans_id, 0);
  b->inherited_trans_id = 0;
  b->parent_id = 0;
  const std::size_t calls = dl.calls.size();
  rerun_trans_open(&ctx, a, 'R', 'P');  // not the current task: nothing
  EXPECT_EQ(dl.calls.size(), calls);
  rerun_trans_open(&ctx, b, 'R', 'P');
  ASSERT_EQ(dl.calls.size(), calls + 1);
  EXPECT_EQ(dl.calls.back().request, 2);
  EXPECT_EQ(b->trans_id, b->rt_id);
  uint8_t mode = 0, second = 0;
  int32_t value = -1, owner = 0;
  ASSERT_EQ(rt.trans_info(&mode, &second, &value, &owner), 1);
  EXPECT_EQ(mode, 'R');
  EXPECT_EQ(second, 'P');
  EXPECT_EQ(owner, b->rt_id);
  // A task without a transaction letter opens none.
  level(0);
  rerun_trans_open(&ctx, ctx.tree.cur.rt, 'T', 'P');
  EXPECT_EQ(dl.calls.size(), calls + 1);
  // The two words the task call reads.
  rerun_mode_byte_set(&ctx, 0, 1);
  rerun_mode_byte_set(&ctx, 1, 1);
  EXPECT_EQ(rt.mode_announce, 1);
  EXPECT_EQ(task_inst_state(&ctx).mode_msg_flag, 1);
  rerun_mode_byte_set(&ctx, 0, 0);
  EXPECT_EQ(rerun_mode_byte(&ctx, 0), 0);
  EXPECT_EQ(rerun_mode_byte(&ctx, 1), 1);
  rerun_mode_byte_set(&ctx, 1, 0);
  // Its position cache starts empty again.
  POS_CACHE cache(0, 0);
  VAL_BUF v{};
  VAL_BUF::setup(&v, 4);
  v.is_null = 0;
  cache.row_append(&v);
  cache.row_append(&v);
  ASSERT_EQ(cache.rows(), 2u);
  b->pos_cache = &cache;
  rerun_pos_cache_reset(b);
  b->pos_cache = nullptr;
  EXPECT_EQ(cache.rows(), 0u);
  VAL_BUF::free(&v);
}

TEST_F(Trans, KindTwoUnderAKindOneCallerIsRefused) {
  level('P');
  ASSERT_EQ(rt.trans_decide(1, 'T', 'P', 0), 1);
  sub('D');
  EXPECT_EQ(rt.trans_decide(2, 'T', 'P', 0), 0);
  EXPECT_EQ(dl.messages, std::vector<int32_t>{TRANS_MSG_NESTED_KIND});
  EXPECT_EQ(rt.exit_letter, EXIT_FINISH);
  EXPECT_EQ(rt.third_exit, 'A');
  EXPECT_EQ(dl.calls.size(), 1u);
}

TEST_F(Trans, TheTableOfBeginsCommitsAndRollbacks) {
  struct CASE {
    const char* what;
    int32_t request;
    uint8_t mode, second;
    int32_t value;
    bool open_first;   // the task's kind-1 transaction is open before
    int32_t answer;
    size_t data_calls;  // calls after the first begin
    int32_t fatal;
  };
  const CASE cases[] = {
      {"second begin while active", 1, 'T', 'P', 0, true, 1, 0, 0},
      {"rollback with none open", 7, 'T', 'P', 0, false, 1, 0, 0},
      {"commit with none open, 255 255", 6, 'T', 255, 255, false, 1, 0, 0},
      {"commit with none open, other letters", 6, 'T', 'P', 0, false, 0, 0, 1},
      {"commit of the own transaction", 6, 'T', 'P', 0, true, 1, 1, 0},
      {"rollback of the own transaction", 7, 'T', 'P', 0, true, 1, 1, 0},
      {"rollback with another second letter", 7, 'T', 255, 0, true, 1, 0, 0},
      {"commit in another mode, level limit not yet known", 6, 'O', 'P', 0, true, 1, 0, 0},
      {"rollback in another mode", 7, 'O', 'P', 0, true, 1, 0, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    DATA_LAYER d;  // its texts loaded before the context is the thread's
    GCTX own(0.0);
    GCTX_USE use(&own);
    TASK_LEVELS r(own);
    own.fm.open_tables = 1;
    RT_TASK* t = r.push(r.task("A", 'B'));
    t->trans_mode = 'P';
    t->kind = 'B';
    if (c.open_first) {
      ASSERT_EQ(own.rt.trans_decide(1, 'T', 'P', 0), 1);
    }
    const size_t before = d.calls.size();
    if (c.fatal) {
      // A state the runtime cannot account for ends the context.
      EXPECT_DEATH(own.rt.trans_decide(c.request, c.mode, c.second, c.value), "");
    } else {
      EXPECT_EQ(own.rt.trans_decide(c.request, c.mode, c.second, c.value), c.answer);
    }
    EXPECT_EQ(d.calls.size() - before, c.data_calls);
    own.fm.open_tables = 0;
    txn_ctx_free(own.fm);
  }
}

TEST_F(Trans, AnEndedTransactionIsReusedByTheNextBegin) {
  RT_TASK* a = level('P');
  ASSERT_EQ(rt.trans_decide(1, 'T', 'P', 0), 1);
  ASSERT_EQ(rt.trans_decide(6, 'T', 'P', 0), 1);
  RT_TRANS_REC* r = rt.trans_registry()->lookup(a->rt_id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->active, 0);
  EXPECT_EQ(rt.trans_open_count, 0);
  ASSERT_EQ(rt.trans_decide(1, 'R', 255, 0), 1);
  EXPECT_EQ(rt.trans_registry()->lookup(a->rt_id), r);
  EXPECT_EQ(r->active, 1);
  EXPECT_EQ(r->mode, 'R');
  EXPECT_EQ(rt.in_transaction('L'), 1);
  EXPECT_EQ(rt.in_transaction('R'), 1);
  EXPECT_EQ(rt.in_transaction('O'), 1);
  EXPECT_EQ(rt.in_transaction('T'), 1);
  EXPECT_EQ(rt.trans_kind_letter(), 'P');
  EXPECT_EQ(dl.requests(), (std::vector<int32_t>{1, 6, 1}));
}

TEST_F(Trans, AFailedBeginLeavesNothingOpen) {
  level('D');
  dl.fail = {2};
  EXPECT_EQ(rt.trans_decide(2, 'T', 'P', 0), 0);
  EXPECT_EQ(rt.trans_open_count, 0);
  EXPECT_EQ(rt.in_transaction(255), 0);
}

// A deferred transaction's commit whose flush failed leaves the data layer
// without its record (the flush rolled back what it wrote): the runtime's
// rollback closes the transaction without a data-layer step, a commit
// again fails, and neither ends the context. A read step inside the
// deferred transaction ends itself and leaves the transaction open.
TEST_F(Trans, TheRollbackAfterAFailedDeferredCommitAsksNothingOfTheDataLayer) {
  RT_TASK* a = level('D');
  ASSERT_EQ(rt.trans_decide(2, 'T', 'P', 0), 1);
  ASSERT_EQ(rt.db_trans_request(5), 1);
  ASSERT_EQ(rt.db_trans_request(6), 1);
  EXPECT_EQ(fm_trans_has_sql(ctx.fm, a->trans_id), 1);
  // The data layer's record goes as a failed flush's commit takes it.
  ASSERT_EQ(fm_trans(ctx.fm, 7, 'R', a->trans_id), 0);
  ASSERT_EQ(fm_trans_count(ctx.fm), 0);
  const std::size_t before = dl.calls.size();
  std::vector<std::string> lines;
  {
    const CONTEXT_MONITOR_FILE log(ctx);
    flwmtr_switch_on = 1;
    EXPECT_EQ(rt.trans_decide(6, 'T', 'P', 0), 0);
    EXPECT_EQ(rt.trans_open_count, 1);
    EXPECT_EQ(rt.trans_decide(7, 'T', 'P', 0), 1);
    flwmtr_switch_on = 0;
    lines = log.texts();
  }
  EXPECT_EQ(dl.calls.size(), before);
  EXPECT_EQ(rt.trans_open_count, 0);
  EXPECT_EQ(rt.in_transaction(255), 0);
  RT_TRANS_REC* r = rt.trans_registry()->lookup(a->rt_id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->active, 0);
  for (std::string& l : lines) l.erase(0, l.find_first_not_of(' '));
  EXPECT_EQ(lines, (std::vector<std::string>{"Abort Transaction " + std::to_string(a->rt_id)}));
}

TEST_F(Trans, TheDatabaseLevelTransactionNestsByCount) {
  level('O');
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rt.db_trans_request(5), 1);
  EXPECT_EQ(rt.db_trans_depth, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rt.db_trans_request(6), 1);
  EXPECT_EQ(rt.db_trans_depth, 0);
  EXPECT_EQ(dl.requests(), (std::vector<int32_t>{5, 6}));
  EXPECT_DEATH(rt.db_trans_request(6), "");  // an end at depth 0 ends the context
}

// The flow monitor's transaction steps (event 26, flag 1): the step and
// the transaction id, written to the activity log only while the monitor
// is on.
TEST_F(Trans, DatabaseLevelStepsReachTheFlowMonitor) {
  level('O');
  std::vector<std::string> lines;
  {
    const CONTEXT_MONITOR_FILE log(ctx);  // started inside the task, as the monitor shows steps only there
    flwmtr_switch_on = 0;
    ASSERT_EQ(rt.db_trans_request(5), 1);
    ASSERT_EQ(rt.db_trans_request(6), 1);
    EXPECT_TRUE(log.texts().empty());  // the monitor is off
    flwmtr_switch_on = 1;
    ASSERT_EQ(rt.db_trans_request(5), 1);
    dl.fail = {6};
    EXPECT_EQ(rt.db_trans_request(6), 0);
    lines = log.texts();
  }
  for (std::string& l : lines) l.erase(0, l.find_first_not_of(' '));
  // The step (begin, commit, and the failed commit's abort) and the
  // transaction id.
  EXPECT_EQ(lines, (std::vector<std::string>{"Read Transaction 0", "Commit Transaction 0", "Abort Transaction 0"}));
}

TEST_F(Trans, AFailedDatabaseLevelCommitIsRolledBack) {
  level('O');
  ASSERT_EQ(rt.db_trans_request(5), 1);
  dl.fail = {6};
  EXPECT_EQ(rt.db_trans_request(6), 0);
  EXPECT_EQ(dl.requests(), (std::vector<int32_t>{5, 6, 7}));
  EXPECT_EQ(rt.db_trans_depth, 0);
}

TEST_F(Trans, AnOpenKindOneSuppressesTheDatabaseLevel) {
  level('P');
  ASSERT_EQ(rt.trans_decide(1, 'T', 'P', 0), 1);
  EXPECT_EQ(rt.db_trans_request(5), 1);
  EXPECT_EQ(rt.db_trans_depth, 0);
  EXPECT_EQ(dl.requests(), std::vector<int32_t>{1});
}

TEST_F(Trans, AClosingOwnerHandsItsTransactionToASubtask) {
  RT_TASK* a = level('P');
  ASSERT_EQ(rt.trans_decide(1, 'T', 'P', 0), 1);
  ASSERT_EQ(rt.trans_decide(6, 'T', 'P', 0), 1);
  RT_TASK* b = sub('P');
  b->trans_id = a->rt_id;
  select(a);
  rt.trans_hand_over(a->rt_id, a->rt_id);
  RT_TRANS_REC* r = rt.trans_registry()->lookup(a->rt_id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->owner, static_cast<uint32_t>(b->rt_id));
  EXPECT_EQ(r->active, 1);  // begun again by the heir
  EXPECT_EQ(r->mode, 'T');
  EXPECT_EQ(b->trans_letter2, 'T');
  EXPECT_EQ(ctx.tree.cur.rt, a);
  // Without an heir the record leaves the registry.
  select(b);
  ASSERT_EQ(rt.trans_decide(6, 'T', 'P', 0), 1);
  RT_TASK* c = level('P');
  select(c);
  ASSERT_EQ(rt.trans_decide(1, 'T', 'P', 0), 1);
  ASSERT_EQ(rt.trans_decide(6, 'T', 'P', 0), 1);
  rt.trans_hand_over(c->rt_id, c->rt_id);
  EXPECT_EQ(rt.trans_registry()->lookup(c->rt_id), nullptr);
}

TEST_F(Trans, RollbackAllEndsEveryTransactionEvenWhenARollbackFails) {
  level('D');
  ASSERT_EQ(rt.trans_decide(2, 'T', 'P', 0), 1);
  level('D');
  ASSERT_EQ(rt.trans_decide(2, 'T', 'P', 0), 1);
  ASSERT_EQ(rt.trans_open_count, 2);
  dl.fail = {7};
  rt.trans_rollback_all();
  EXPECT_EQ(rt.trans_open_count, 0);
  EXPECT_EQ(rt.trans_registry()->first_active(0), nullptr);
}

TEST_F(Trans, EndAllRollsBackAndNotices) {
  level('D');
  ASSERT_EQ(rt.trans_decide(2, 'T', 'P', 0), 1);
  level('D');
  ASSERT_EQ(rt.trans_decide(2, 'T', 'P', 0), 1);
  rt.trans_end_all();
  EXPECT_EQ(rt.trans_open_count, 0);
  EXPECT_EQ(dl.messages, std::vector<int32_t>{TRANS_MSG_STATE});
  EXPECT_EQ(dl.requests(), (std::vector<int32_t>{2, 2, 7, 7}));
}

TEST_F(Trans, EndAllRollsBackTheDatabaseLevel) {
  level('O');
  ASSERT_EQ(rt.db_trans_request(5), 1);
  ASSERT_EQ(rt.db_trans_request(5), 1);
  rt.trans_end_all();
  EXPECT_EQ(rt.db_trans_depth, 1);  // one level of two ended
  rt.trans_end_all();
  EXPECT_EQ(rt.db_trans_depth, 0);
  EXPECT_EQ(dl.requests(), (std::vector<int32_t>{5, 7}));
}

// ---- snapshots ----

class Snap : public Trans {
 protected:
  REC_LAYOUT layouts[3];
  RT_TASK* levels[3] = {};

  void SetUp() override {
    Trans::SetUp();
    const int32_t lengths[3] = {10, 20, 30};
    for (int i = 0; i < 3; ++i) {
      layouts[i].length = lengths[i];
      layouts[i].current.assign(static_cast<size_t>(lengths[i]), static_cast<uint8_t>('a' + i));
      layouts[i].current_null.assign(static_cast<size_t>(i + 1), static_cast<uint8_t>(i));
      levels[i] = i == 0 ? level('D') : sub('D');
      levels[i]->rec_layout = &layouts[i];
    }
  }
  void TearDown() override {
    for (RT_TASK* t : levels) t->rec_layout = nullptr;
    Trans::TearDown();
  }
};

TEST_F(Snap, TheBlockHoldsEveryLevelCurrentFirst) {
  ASSERT_EQ(rt.trans_decide(2, 'T', 'P', 0), 1);
  RT_TRANS_REC* r = rt.trans_registry()->lookup(levels[2]->rt_id);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->snapshot, 1);
  EXPECT_EQ(r->records_size, 60);
  EXPECT_EQ(r->status_size, 6);
  std::vector<uint8_t> want;
  want.insert(want.end(), 30, 'c');
  want.insert(want.end(), 20, 'b');
  want.insert(want.end(), 10, 'a');
  EXPECT_EQ(std::vector<uint8_t>(r->saved_records, r->saved_records + 60), want);
  EXPECT_EQ(std::vector<uint8_t>(r->saved_status, r->saved_status + 6), (std::vector<uint8_t>{2, 2, 2, 1, 1, 0}));
  EXPECT_EQ(ctx.tree.cur.rt, levels[2]);  // the walk selects the start again
}

TEST_F(Snap, ARollbackPutsTheImagesBackAndKindRLevelsOnlyForTheirOwnTransaction) {
  levels[1]->kind = 'R';  // another transaction's level of kind 'R'
  levels[0]->kind = 'R';
  levels[0]->trans_id = 0;
  ASSERT_EQ(rt.trans_decide(2, 'T', 'P', 0), 1);
  levels[1]->trans_id = levels[2]->rt_id;  // this one shares it
  for (REC_LAYOUT& L : layouts) std::memset(L.current.data(), 'z', L.current.size());
  ASSERT_EQ(rt.trans_decide(7, 'T', 'P', 0), 1);
  EXPECT_EQ(layouts[2].current, std::vector<uint8_t>(30, 'c'));
  EXPECT_EQ(layouts[1].current, std::vector<uint8_t>(20, 'b'));
  EXPECT_EQ(layouts[0].current, std::vector<uint8_t>(10, 'z'));
  RT_TRANS_REC* r = rt.trans_registry()->lookup(levels[2]->rt_id);
  EXPECT_EQ(r->snapshot, 0);
  EXPECT_EQ(r->saved_records, nullptr);
}

TEST_F(Snap, ARollbackUnderExitAbortRestoresNothing) {
  ASSERT_EQ(rt.trans_decide(2, 'T', 'P', 0), 1);
  std::memset(layouts[2].current.data(), 'z', 30);
  rt.exit_letter = EXIT_ABORT;
  ASSERT_EQ(rt.trans_decide(7, 'T', 'P', 0), 1);
  EXPECT_EQ(layouts[2].current, std::vector<uint8_t>(30, 'z'));
  EXPECT_EQ(rt.trans_registry()->lookup(levels[2]->rt_id)->active, 0);
}

TEST_F(Snap, RefreshWritesTheOwnersImageFirstAndAnUpperLevelsAtItsSlot) {
  select(levels[1]);
  ASSERT_EQ(rt.trans_decide(2, 'T', 'P', 0), 1);  // owner: level 2 of 3 (lengths 20, 10)
  RT_TRANS_REC* r = rt.trans_registry()->lookup(levels[1]->rt_id);
  ASSERT_EQ(r->records_size, 30);
  rt.fm_letter = 'R';
  std::memset(layouts[1].current.data(), 'y', 20);
  rt.trans_snapshot_refresh();
  EXPECT_EQ(std::vector<uint8_t>(r->saved_records, r->saved_records + 20), std::vector<uint8_t>(20, 'y'));
  // From the level above the owner (a lower id): its slot after the owner's.
  select(levels[0]);
  levels[0]->trans_id = levels[1]->rt_id;
  std::memset(layouts[0].current.data(), 'x', 10);
  rt.trans_snapshot_refresh();
  EXPECT_EQ(std::vector<uint8_t>(r->saved_records + 20, r->saved_records + 30), std::vector<uint8_t>(10, 'x'));
  EXPECT_EQ(std::vector<uint8_t>(r->saved_records, r->saved_records + 20), std::vector<uint8_t>(20, 'y'));
  // From below the owner (a higher id) nothing is refreshed.
  select(levels[2]);
  levels[2]->trans_id = levels[1]->rt_id;
  std::memset(layouts[2].current.data(), 'w', 30);
  rt.trans_snapshot_refresh();
  EXPECT_EQ(std::vector<uint8_t>(r->saved_records, r->saved_records + 20), std::vector<uint8_t>(20, 'y'));
}

}  // namespace
