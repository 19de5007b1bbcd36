// The record step's unique-key check over SQLite and PostgreSQL: a changed
// ID that another record holds sends the flow back to the ID's field, after
// the field and at the record's end, until it is free; a database that does
// not check keys leaves the duplicate to its unique index.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "fm/def/key_flags.h"
#include "rt/view/pos_cache.h"
#include "support/event_rig.h"
#include "support/fake_screen.h"
#include "support/gw_kinds.h"
#include "support/loop_rig.h"
#include "support/online_view.h"
#include "support/view_fixture.h"

namespace {

template <class G>
class UniqueKey : public GW_TEST<G> {
 protected:
  void SetUp() override {
    GW_TEST<G>::SetUp();
    if (this->IsSkipped()) return;
    rig = loop_rig_start(this->env_.rec);
  }
  void TearDown() override {
    if (rig) loop_rig_stop(rig, this->env_.rec);
    GW_TEST<G>::TearDown();
  }
  // The database checks keys (its options text) or not.
  void check_keys(bool on) {
    this->env_.rec.set_database_line(
        "SALES", ("5,,,,," + this->location + (on ? ",,,,,,,,,CHECK_KEY=Y" : "")).c_str());
  }
  // Records 1, 2 and 3 in the table, then the table open for the task.
  void three_rows(SQL_TABLE& tb) {
    {
      SQL_VIEW v(tb);
      ASSERT_EQ(this->open_view(*this->a, tb, v), 0);
      this->insert_rows(*this->a, v, {{1, "N1", "Oslo"}, {2, "N2", "Oslo"}, {3, "N3", "Oslo"}});
      this->close_view(*this->a, tb, v);
    }
    ASSERT_EQ(fm_datafile_open(*this->a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
  }
  std::unique_ptr<EVENT_RIG> rig;
};

using SQL_KINDS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(UniqueKey, SQL_KINDS, GW_NAMES);

int32_t id_of(TASK_VIEW& v) {
  uint8_t* st = nullptr;
  return test_get_num(v.field_value(0, &st));
}

// The update unit's writes on the view's main cursor; the last code kept.
int32_t g_written = -1;
int32_t write_unit(ONLINE_TASK& t, char level, char kind, int32_t mode, int32_t) {
  if (level != 'R' || kind != 'U') return 0;
  VIEW_CRSR* c = t.view->serving();
  // Every column written (the test types into the buffers directly).
  std::fill(c->changed.begin(), c->changed.end(), 1);
  c->rec.changed = c->changed.data();
  g_written = t.view->fm->fm_exec(mode == 'i' ? 'I' : 'U', &c->rec, 1);
  return g_written == 0 ? 0 : 255;
}

// What the user types into the ID's field.
std::function<void(ONLINE_TASK&, int32_t)> type_id(int32_t id) {
  return [id](ONLINE_TASK& task, int32_t field) {
    ASSERT_EQ(field, 0);
    uint8_t* st = nullptr;
    test_put_num(task.view->field_value(0, &st), NUM_SIZE, id);
  };
}

TYPED_TEST(UniqueKey, AChangedKeyThatAnotherRecordHoldsTurnsTheFlowBack) {
  struct CASE {
    const char* what;
    bool check;
    uint16_t leave;                // the event that leaves the ID's field
    std::vector<int32_t> inputs;   // the fields the input went to
    ROWS rows;
  };
  const CASE cases[] = {
      {"checked after the field", true, 63, {0, 0, 1}, {"2:N2:Oslo", "3:N3:Oslo", "7:N1:Oslo"}},
      {"checked at the record's end", true, 65, {0, 0, 1}, {"2:N2:Oslo", "3:N3:Oslo", "7:N1:Oslo"}},
      {"not checked: the unique index refuses the write", false, 63, {0, 1}, {"1:N1:Oslo", "2:N2:Oslo", "3:N3:Oslo"}},
  };
  int n = 0;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    this->check_keys(c.check);
    const std::string name = "items" + std::to_string(n++);
    SQL_TABLE tb(name.c_str());
    ASSERT_NO_FATAL_FAILURE(this->three_rows(tb));
    VIEW_VIRTUALS virt;
    TEST_VIEW_EVAL eval;
    VIEW_DEF d = online_view_def(&tb.ofr, &virt.ofr, 'W');
    {
      TASK_VIEW v(&d, &eval, this->a.get());
      ASSERT_EQ(test_view_start(v, eval), 1);
      POS_CACHE cache(0, 0);
      ONLINE_TASK t;
      loop_task_over(t, v, cache, *this->rig);
      t.unique_keys = {{1, 0}};
      FAKE_SCREEN screen(10);
      screen.unit = write_unit;
      g_written = -1;
      // Record 1's ID becomes 2, which record 2 holds.
      FAKE_SCREEN::STEP dup;
      dup.code = c.leave;
      dup.check = [&](ONLINE_TASK& task) { EXPECT_EQ(id_of(*task.view), 1); };
      dup.type = type_id(2);
      screen.step(dup);
      if (c.check) {
        // Back on the ID: 7 is free, the flow goes on to the name.
        FAKE_SCREEN::STEP free_id;
        free_id.code = 63;
        free_id.check = [&](ONLINE_TASK& task) {
          EXPECT_EQ(screen.inputs, (std::vector<int32_t>{0, 0}));
          EXPECT_EQ(id_of(*task.view), 2);
          EXPECT_EQ(g_written, -1);
        };
        free_id.type = type_id(7);
        screen.step(free_id);
      }
      // The record is left: written when its key is free.
      screen.then(65, [&](ONLINE_TASK&) { EXPECT_EQ(screen.inputs.back(), 1); });
      screen.then(14);
      t.online_loop();
      EXPECT_TRUE(screen.script.empty());
      EXPECT_EQ(std::vector<int32_t>(screen.inputs.begin(), screen.inputs.begin() + static_cast<long>(c.inputs.size())),
                c.inputs);
      if (c.check) EXPECT_EQ(g_written, 0);
      else EXPECT_NE(g_written, 0);  // the duplicate refused by the database
      v.view_crsrs_undefine();
      v.view_crsrs_release('n');
    }
    fm_datafile_close(*this->a, &tb.ofr);
    EXPECT_EQ(this->raw(name.c_str()), c.rows);
  }
}

// A record created in an empty view (its range leaves the table's rows out)
// whose ID another record holds goes back to the ID, then is inserted with
// a free one.
TYPED_TEST(UniqueKey, ACreatedRecordWhoseKeyIsTakenTurnsTheFlowBack) {
  this->check_keys(true);
  SQL_TABLE tb("made");
  {
    SQL_VIEW v(tb);
    ASSERT_EQ(this->open_view(*this->a, tb, v), 0);
    this->insert_rows(*this->a, v, {{1, "N1", "Oslo"}, {2, "N2", "Oslo"}});
    this->close_view(*this->a, tb, v);
  }
  ASSERT_EQ(fm_datafile_open(*this->a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  eval.num(60, 100);
  eval.num(61, 200);
  VIEW_DEF d = online_view_def(&tb.ofr, &virt.ofr, 'W');
  d.fields[0].range_from = 60;
  d.fields[0].range_to = 61;
  {
    TASK_VIEW v(&d, &eval, this->a.get());
    ASSERT_EQ(test_view_start(v, eval), 1);
    POS_CACHE cache(0, 0);
    ONLINE_TASK t;
    loop_task_over(t, v, cache, *this->rig);
    for (const char m : {'M', 'C'}) t.allow[static_cast<unsigned char>(m)] = true;
    t.unique_keys = {{1, 0}};
    FAKE_SCREEN screen(10);
    screen.unit = write_unit;
    g_written = -1;
    FAKE_SCREEN::STEP taken;
    taken.code = 63;
    taken.check = [&](ONLINE_TASK& task) { EXPECT_EQ(task.mode, 'C'); };
    taken.type = type_id(2);
    FAKE_SCREEN::STEP free_id;
    free_id.code = 63;
    free_id.check = [&](ONLINE_TASK&) {
      EXPECT_EQ(screen.inputs, (std::vector<int32_t>{0, 0}));
      EXPECT_EQ(g_written, -1);
    };
    free_id.type = type_id(150);
    screen.step(taken).step(free_id);
    screen.then(37, [&](ONLINE_TASK&) { EXPECT_EQ(screen.inputs.back(), 1); });
    screen.then(14);
    t.online_loop();
    EXPECT_TRUE(screen.script.empty());
    EXPECT_EQ(g_written, 0);
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
  }
  fm_datafile_close(*this->a, &tb.ofr);
  EXPECT_EQ(this->raw("made"), (ROWS{"1:N1:Oslo", "2:N2:Oslo", "150::"}));
}

// A run without a screen (the input answers 14): a record whose key the
// record prefix changed to one another record holds cannot be mended, so
// the change is cancelled and the task closes; nothing is written.
TYPED_TEST(UniqueKey, WithoutAScreenATakenKeyCancelsTheChange) {
  this->check_keys(true);
  SQL_TABLE tb("alone");
  ASSERT_NO_FATAL_FAILURE(this->three_rows(tb));
  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  VIEW_DEF d = online_view_def(&tb.ofr, &virt.ofr, 'W');
  {
    TASK_VIEW v(&d, &eval, this->a.get());
    ASSERT_EQ(test_view_start(v, eval), 1);
    POS_CACHE cache(0, 0);
    ONLINE_TASK t;
    loop_task_over(t, v, cache, *this->rig);
    t.unique_keys = {{1, 0}};
    t.fields[0].verify = 1;  // the ID's control verification
    FAKE_SCREEN screen(10);
    int prefixes = 0, verified = 0;
    g_written = -1;
    screen.unit = [&](ONLINE_TASK& task, char level, char kind, int32_t mode, int32_t h) {
      if (level == 'R' && kind == 'P' && ++prefixes == 1) {
        // The record prefix gives record 1 the ID of record 2.
        uint8_t* st = nullptr;
        test_put_num(task.view->field_value(0, &st), NUM_SIZE, 2);
        task.record_changed = true;
      }
      // The fault turned back to the ID for ever, verifying it each time.
      if (level == 'C' && kind == 'V' && ++verified == 20) {
        ADD_FAILURE() << "the flow kept turning back to the ID";
        task.record_changed = false;
      }
      return write_unit(task, level, kind, mode, h);
    };
    // No control input: a run without a screen.
    LOOP_SERVICES s = loop_services();
    s.control_input = nullptr;
    loop_services_set(s);
    t.online_loop();
    EXPECT_EQ(verified, 2);  // once in each of the two passes
    EXPECT_TRUE(screen.questions.empty());
    EXPECT_EQ(g_written, -1);
    EXPECT_EQ(prefixes, 2);  // the cancelled record shown again, then the close
    EXPECT_EQ(id_of(v), 1);
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
  }
  fm_datafile_close(*this->a, &tb.ofr);
  EXPECT_EQ(this->raw("alone"), (ROWS{"1:N1:Oslo", "2:N2:Oslo", "3:N3:Oslo"}));
}

}  // namespace
