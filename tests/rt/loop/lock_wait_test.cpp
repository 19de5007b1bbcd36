// Lock letter 'I' while another context holds the record: the loop does
// not enter it, waits for an event with cancel and new record usable, and
// enters the record locked once the other context lets it go. The data
// layer's own wait is bounded by "RetryOperationTime" (0) on the context's
// timer table, whose clock is the event rig's.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "fm/cycle/fm_wait.h"
#include "rt/view/pos_cache.h"
#include "support/event_rig.h"
#include "support/fake_screen.h"
#include "support/loop_rig.h"
#include "support/multi_user_scope.h"
#include "support/online_sqlite_fixture.h"
#include "support/online_view.h"
#include "support/sql_gw_fixture.h"
#include "support/view_fixture.h"

namespace {

class LockWait : public ONLINE_SQLITE_FIXTURE {
 protected:
  void SetUp() override {
    ONLINE_SQLITE_FIXTURE::SetUp();
    multi_ = std::make_unique<MULTI_USER_SCOPE<decltype(env_.rec)>>(env_.rec);
  }
  void TearDown() override {
    multi_.reset();
    ONLINE_SQLITE_FIXTURE::TearDown();
  }
  bool on(uint16_t code) { return rig->ev().action_enabled(code) != 0; }
  // Records 1 and 2 in the table, open for context a; context b reads
  // record 1 under lock through `other` and keeps it.
  void hold_record_one(SQL_TABLE& tb, SQL_TABLE& tb2, SQL_VIEW& other) {
    {
      SQL_VIEW v(tb);
      ASSERT_EQ(open_view(*a, tb, v), 0);
      insert_rows(*a, v, {{1, "N1", "Oslo"}, {2, "N2", "Oslo"}});
      close_view(*a, tb, v);
    }
    ASSERT_EQ(fm_datafile_open(*a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
    ASSERT_EQ(fm_datafile_open(*b, &tb2.ofr, nullptr, 'W', 'W', 'N'), 0);
    other.rec.options.set_flag(OPT_LOCK);
    ASSERT_EQ(open_view(*b, tb2, other), 0);
    b->fm_opts_push('r', 'm');
    ASSERT_EQ(b->fm_exec('o', &other.rec, 1), 0);
    ASSERT_EQ(b->fm_exec('F', &other.rec, 1), 0);
    ASSERT_EQ(other.id(), 1);
  }
  // Whether context b can lock record 1 now (a lock status when not).
  int32_t takes(SQL_VIEW& other) {
    EXPECT_EQ(b->fm_exec('o', &other.rec, 1), 0);
    const int32_t r = b->fm_exec('F', &other.rec, 1);
    if (r == 0) b->fm_exec('u', &other.rec, 1);
    b->fm_exec('c', &other.rec, 1);
    return r;
  }
  // The online task of context a over the table, lock letter 'I'.
  struct LOCKING_TASK {
    VIEW_VIRTUALS virt;
    TEST_VIEW_EVAL eval;
    VIEW_DEF d;
    std::unique_ptr<TASK_VIEW> v;
    POS_CACHE cache{0, 0};
    ONLINE_TASK t;
    LOCKING_TASK(LockWait& f, SQL_TABLE& tb) {
      d = online_view_def(&tb.ofr, &virt.ofr, 'W');
      d.lock_letter = 'I';
      v = std::make_unique<TASK_VIEW>(&d, &eval, f.a.get());
      EXPECT_EQ(test_view_start(*v, eval), 1);
      loop_task_over(t, *v, cache, *f.rig);
      // On no context: no task tree holds the task, so the installed unit
      // runner has nothing to stop it with.
      t.ctx = nullptr;
      t.lock_letter = 'I';
    }
    ~LOCKING_TASK() {
      v->view_crsrs_undefine();
      v->view_crsrs_release('n');
    }
  };
  void hold_end(SQL_TABLE& tb, SQL_TABLE& tb2, SQL_VIEW& other) {
    b->fm_opts_pop();
    close_view(*b, tb2, other);
    fm_datafile_close(*b, &tb2.ofr);
    fm_datafile_close(*a, &tb.ofr);
  }
  std::unique_ptr<MULTI_USER_SCOPE<decltype(env_.rec)>> multi_;
};

int32_t id_of(TASK_VIEW& v) {
  uint8_t* st = nullptr;
  return test_get_num(v.field_value(0, &st));
}

TEST_F(LockWait, LockLetterIWaitsWhileAnotherContextHoldsTheRecord) {
  SQL_TABLE tb("items");
  SQL_TABLE tb2("items");
  SQL_VIEW other(tb2, 0);
  hold_record_one(tb, tb2, other);
  auto other_releases = [&] {
    other.rec.options2.set_flag(OPT2_NO_TRANS);
    EXPECT_EQ(b->fm_exec('u', &other.rec, 1), 0);
    b->fm_exec('c', &other.rec, 1);
  };
  auto other_takes = [&] { return takes(other); };

  {
    LOCKING_TASK lt(*this, tb);
    ONLINE_TASK& t = lt.t;
    TASK_VIEW& v = *lt.v;
    t.create_in_modify = true;  // setting 45: a new record may be asked for
    FAKE_SCREEN screen(10);
    // Two waits of the loop while record 1 is held: cancel and new record
    // usable, the record not entered; the other context lets it go in the
    // second.
    int waited = 0;
    auto during_wait = [&](EVENT_RIG&) {
      ++waited;
      EXPECT_TRUE(on(33));
      EXPECT_TRUE(on(37));
      EXPECT_TRUE(screen.inputs.empty());
      EXPECT_EQ(id_of(v), 1);
      if (waited == 2) other_releases();
    };
    for (int i = 0; i < 2; ++i) {
      EVENT_RIG::PUMP_STEP s;
      s.action = during_wait;
      rig->pump.push_back(s);
    }
    int32_t taken = -1;
    screen.then(14, [&](ONLINE_TASK& task) {
      // Entered once free: locked as it is entered, the wait actions off.
      EXPECT_EQ(task.write_kind, 'B');
      EXPECT_EQ(id_of(*task.view), 1);
      taken = other_takes();
      // The data layer's lock waits switch the same actions while the loop
      // runs: its wait callback is the loop's.
      const FM_WAIT_CALLBACK cb = fm_wait_callback_set(nullptr);
      EXPECT_EQ(cb, &rt_wait_actions_set);
      fm_wait_callback_set(cb);
      ASSERT_NE(cb, nullptr);
      task.action(33, false);
      task.action(37, false);
      ASSERT_FALSE(on(33) || on(37));
      cb(1);
      EXPECT_TRUE(on(33));
      EXPECT_TRUE(on(37));
      cb(0);
      EXPECT_FALSE(on(33));
      EXPECT_FALSE(on(37));
      task.action(33, true);
      task.action(37, true);
    });
    const uint32_t start = rig->now;
    t.online_loop();
    EXPECT_EQ(waited, 2);
    EXPECT_EQ(std::count(rig->waits.begin(), rig->waits.end(), LOCK_WAIT_MS), 2);
    EXPECT_GE(rig->now - start, static_cast<uint32_t>(2 * LOCK_WAIT_MS));
    EXPECT_EQ(screen.inputs, std::vector<int32_t>{0});
    EXPECT_TRUE(taken == 1 || taken == 22) << taken;
    EXPECT_EQ(t.write_kind, 0);
    EXPECT_EQ(other_takes(), 0);  // the loop left the record: its lock went
    EXPECT_EQ(fm_wait_callback_set(nullptr), nullptr) << "the loop put the wait callback back";
  }
  hold_end(tb, tb2, other);
}

// A run without a screen: nobody can cancel the wait for a record another
// context keeps locked, so the first wait that brings no event closes the
// task instead of trying the lock again for ever.
TEST_F(LockWait, WithoutAScreenAWaitThatBringsNothingClosesTheTask) {
  SQL_TABLE tb("items");
  SQL_TABLE tb2("items");
  SQL_VIEW other(tb2, 0);
  hold_record_one(tb, tb2, other);
  {
    LOCKING_TASK lt(*this, tb);
    ONLINE_TASK& t = lt.t;
    // Waits past the first one are the fault: the third stops the locking.
    int waited = 0;
    for (int i = 0; i < 3; ++i) {
      EVENT_RIG::PUMP_STEP s;
      s.action = [&](EVENT_RIG&) {
        if (++waited < 3) return;
        ADD_FAILURE() << "the loop kept waiting without a screen";
        t.lock_letter = 'M';
      };
      rig->pump.push_back(s);
    }
    const uint32_t start = rig->now;
    t.online_loop();
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(std::count(rig->waits.begin(), rig->waits.end(), LOCK_WAIT_MS), 1);
    EXPECT_LT(rig->now - start, static_cast<uint32_t>(2 * LOCK_WAIT_MS));
    EXPECT_EQ(t.write_kind, 0);
    EXPECT_EQ(id_of(*lt.v), 1);  // the row kept its record, shown without lock
  }
  hold_end(tb, tb2, other);
}

}  // namespace
