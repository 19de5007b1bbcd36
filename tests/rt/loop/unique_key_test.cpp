// The record step's unique-key check over SQLite and PostgreSQL: a changed
// ID that another record holds sends the flow back to the ID's field, after
// the field and at the record's end, until it is free; a database that does
// not check keys leaves the duplicate to its unique index. The tasks are
// online programs of builder-made applications, opened and written by the
// runtime (its load, view and unit runner) over the scripted screen.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/core/fatal.h"
#include "support/fake_screen.h"
#include "support/gw_kinds.h"
#include "support/online_app_rig.h"
#include "support/view_fixture.h"

namespace {

template <class G>
class UniqueKey : public GW_TEST<G> {
 public:
  using GW_TEST<G>::raw;
  // The database checks keys (its options text) or not.
  void check_keys(bool on) { sales_ = "5,,,,," + this->location + (on ? ",,,,,,,,,CHECK_KEY=Y" : ""); }
  bool open(APP_RUN_RIG& app) { return app_program_open(app, sales_); }
  // The rows (id, name, city) in table name of SALES.
  void rows(const char* name, const std::vector<std::tuple<int, const char*, const char*>>& rows) {
    // The fixture's environment bound again (a context's end unbinds its own).
    this->env_.rec.base.bind_env();
    env_main_set(&this->env_.rec);
    SQL_TABLE tb(name);
    SQL_VIEW v(tb);
    ASSERT_EQ(this->open_view(*this->a, tb, v), 0);
    this->insert_rows(*this->a, v, rows);
    this->close_view(*this->a, tb, v);
  }
  void three_rows(const char* name) { rows(name, {{1, "N1", "Oslo"}, {2, "N2", "Oslo"}, {3, "N3", "Oslo"}}); }
  std::string sales_;
};

using SQL_KINDS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(UniqueKey, SQL_KINDS, GW_NAMES);

// An application whose online program `program` runs over table `table` of SALES
// (ID unique), its columns ID, NAME, CITY and `columns`, and the task
// members `more`.
std::string items_app(const std::string& table, const std::string& more = "", const std::string& columns = "",
                      int32_t program = 1) {
  return R"J({"name": "Keys", "database": "SALES", "files": [)J" + sales_items_file(table) + R"J(],
  "programs": [{"id": )J" + std::to_string(program) + R"J(, "name": "Items", "kind": "O", "task": {"id": 1, "name": "Items", "file": 1, "key": 1,
    "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"})J" +
         columns + "]" + more + "}}]}";
}

int32_t id_of(TASK_VIEW& v) {
  uint8_t* st = nullptr;
  return test_get_num(v.field_value(0, &st));
}

// What the user types into the ID's field.
std::function<void(ONLINE_TASK&, int32_t)> type_id(int32_t id) {
  return [id](ONLINE_TASK& task, int32_t field) {
    ASSERT_EQ(field, 0);
    uint8_t* st = nullptr;
    test_put_num(task.view->field_value(0, &st), NUM_SIZE, id);
  };
}

// A change of record 1's ID to 2, which record 2 holds, left by event
// `leave`; with the check the flow comes back to the ID, where 7 is typed.
struct KEY_CASE {
  const char* what;
  bool check;
  uint16_t leave;                // the event that leaves the ID's field
  std::vector<int32_t> inputs;   // the fields the input went to
  ROWS rows;
};

const ROWS kThree = {"1:N1:Oslo", "2:N2:Oslo", "3:N3:Oslo"};

// The case run on program 1 over table `name` (its three rows in place).
template <class T>
void key_change_run(T& test, const KEY_CASE& c, const std::string& name) {
  APP_RUN_RIG app(items_app(name));
  ASSERT_TRUE(test.open(app)) << app.error << ::testing::PrintToString(app.lines);
  online_record_main_add(app.ctx(), 3);
  RUN_SCREEN run(10);
  FAKE_SCREEN& screen = run.screen;
  ONLINE_TASK t;
  ASSERT_TRUE(online_task_of(app.ctx(), t));
  t.unique_keys = {{1, 0}};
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
      EXPECT_EQ(test.raw(name.c_str()), kThree);  // nothing written yet
    };
    free_id.type = type_id(7);
    screen.step(free_id);
  }
  // The record is left: written when its key is free.
  screen.then(65, [&](ONLINE_TASK&) { EXPECT_EQ(screen.inputs.back(), 1); });
  screen.then(14);
  t.online_loop();
  online_task_end(t);
  EXPECT_TRUE(screen.script.empty());
  EXPECT_EQ(std::vector<int32_t>(screen.inputs.begin(), screen.inputs.begin() + static_cast<long>(c.inputs.size())),
            c.inputs);
  app.close();
}

TYPED_TEST(UniqueKey, AChangedKeyThatAnotherRecordHoldsTurnsTheFlowBack) {
  const KEY_CASE cases[] = {
      {"checked after the field", true, 63, {0, 0, 1}, {"2:N2:Oslo", "3:N3:Oslo", "7:N1:Oslo"}},
      {"checked at the record's end", true, 65, {0, 0, 1}, {"2:N2:Oslo", "3:N3:Oslo", "7:N1:Oslo"}},
  };
  int n = 0;
  for (const KEY_CASE& c : cases) {
    SCOPED_TRACE(c.what);
    this->check_keys(c.check);
    const std::string name = "items" + std::to_string(n++);
    ASSERT_NO_FATAL_FAILURE(this->three_rows(name.c_str()));
    key_change_run(*this, c, name);
    EXPECT_EQ(this->raw(name.c_str()), c.rows);
  }
}

// A database that does not check keys: the duplicate reaches its unique
// index, which refuses the write; the refused write ends the run (the
// engine's fatal end with a message) and nothing is written.
TYPED_TEST(UniqueKey, WithoutTheCheckTheUniqueIndexRefusesTheWriteAndTheRunEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");
  this->check_keys(false);
  ASSERT_NO_FATAL_FAILURE(this->three_rows("unchecked"));
  const KEY_CASE c{"not checked", false, 63, {0, 1}, kThree};
  EXPECT_EXIT(key_change_run(*this, c, "unchecked"), ::testing::ExitedWithCode(FATAL_MSG_EXIT_CODE), "");
  EXPECT_EQ(this->raw("unchecked"), kThree);
}

// A record created in an empty view (its range leaves the table's rows out)
// whose ID another record holds goes back to the ID, then is inserted with
// a free one.
TYPED_TEST(UniqueKey, ACreatedRecordWhoseKeyIsTakenTurnsTheFlowBack) {
  this->check_keys(true);
  ASSERT_NO_FATAL_FAILURE(this->rows("made", {{1, "N1", "Oslo"}, {2, "N2", "Oslo"}}));
  const ROWS before = {"1:N1:Oslo", "2:N2:Oslo"};
  {
    APP_RUN_RIG app(items_app("made", R"J(, "expressions": ["100", "200"], "ranges": [{"column": "ID", "from": 1, "to": 2}])J"));
    ASSERT_TRUE(this->open(app)) << app.error << ::testing::PrintToString(app.lines);
    online_record_main_add(app.ctx(), 3);
    RUN_SCREEN run(10);
    FAKE_SCREEN& screen = run.screen;
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t));
    EXPECT_TRUE(t.mode_allowed('M'));
    EXPECT_TRUE(t.mode_allowed('C'));
    t.unique_keys = {{1, 0}};
    FAKE_SCREEN::STEP taken;
    taken.code = 63;
    taken.check = [&](ONLINE_TASK& task) { EXPECT_EQ(task.mode, 'C'); };
    taken.type = type_id(2);
    FAKE_SCREEN::STEP free_id;
    free_id.code = 63;
    free_id.check = [&](ONLINE_TASK&) {
      EXPECT_EQ(screen.inputs, (std::vector<int32_t>{0, 0}));
      EXPECT_EQ(this->raw("made"), before);  // nothing written yet
    };
    free_id.type = type_id(150);
    screen.step(taken).step(free_id);
    screen.then(37, [&](ONLINE_TASK&) { EXPECT_EQ(screen.inputs.back(), 1); });
    screen.then(14);
    t.online_loop();
    online_task_end(t);
    EXPECT_TRUE(screen.script.empty());
    app.close();
  }
  EXPECT_EQ(this->raw("made"), (ROWS{"1:N1:Oslo", "2:N2:Oslo", "150::"}));
}

// A run without a screen (the input answers 14): a record whose key the
// record prefix changed to one another record holds cannot be mended, so
// the change is cancelled and the task closes; nothing is written. The
// prefix counts its runs in the virtual PASSES (D) and, at its first run,
// gives record 1 the ID of record 2 by an update marked as a change of the
// record ("N"); each run of the prefix shows "#901" and each verification
// of the ID's control "#902" on the status line.
TYPED_TEST(UniqueKey, WithoutAScreenATakenKeyCancelsTheChange) {
  this->check_keys(true);
  ASSERT_NO_FATAL_FAILURE(this->three_rows("alone"));
  {
    APP_RUN_RIG app(items_app("alone", R"J(, "expressions": ["2", "D+1", "D=0"],
      "handlers": [
        {"when": "record_prefix", "operations": [
          {"op": "update", "column": "ID", "expr": 1, "cond": 3},
          {"op": "update", "column": "PASSES", "expr": 2},
          {"op": "message", "text": "#901", "warning": true}]},
        {"when": "record_suffix", "operations": [{"op": "message", "text": "#902", "warning": true}]}])J",
                              R"J(, {"name": "PASSES", "attribute": "N", "picture": "5"})J", 2));
    // Program 2: the updates of the main program's task (program 1) store nothing.
    ASSERT_TRUE(app_program_open(app, this->sales_)) << app.error << ::testing::PrintToString(app.lines);
    TASK_DEF* def = app.ctx().tree.cur.task;
    ASSERT_NE(def, nullptr);
    // The ID's update marks the record changed (the loader's mark letter;
    // the builder writes none).
    ASSERT_EQ(def->count(TT_OP_UPDATES), 2);
    def->entry(TT_OP_UPDATES, 0)[13] = 'N';
    // The second handler is the verification of the ID's control.
    ASSERT_GE(def->count(TT_HANDLERS), 2);
    uint8_t* verify = nullptr;
    for (int32_t i = 0; i < def->count(TT_HANDLERS) && !verify; ++i) {
      uint8_t* e = def->entry(TT_HANDLERS, i);
      if (e[HD_KIND_AT] == 'R' && e[HD_SUBKIND_AT] == 'S') verify = e;
    }
    ASSERT_NE(verify, nullptr);
    verify[HD_KIND_AT] = 'C';
    verify[HD_SUBKIND_AT] = 'V';
    ent_word_set(verify, HD_FIELD_AT, 1);
    online_record_main_add(app.ctx(), 3);
    RUN_SCREEN run(10);
    FAKE_SCREEN& screen = run.screen;
    // No control input: a run without a screen.
    LOOP_SCREENS_SERVICES s = loop_screens_services();
    s.control_input = nullptr;
    loop_screens_services_set(s);
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t));
    t.unique_keys = {{1, 0}};
    ASSERT_GE(t.fields[0].verify, 0);
    t.online_loop();
    online_task_end(t);
    const auto shown = [&](int32_t n) { return std::count(screen.messages.begin(), screen.messages.end(), n); };
    EXPECT_EQ(shown(902), 2);  // once in each of the two passes
    EXPECT_TRUE(screen.questions.empty());
    EXPECT_EQ(shown(901), 2);  // the cancelled record shown again, then the close
    EXPECT_EQ(id_of(*t.view), 1);
    EXPECT_EQ(this->raw("alone"), kThree);
    app.close();
  }
  EXPECT_EQ(this->raw("alone"), kThree);
}

}  // namespace
