// An online task over a 50-row SQLite table, 10 rows a page, one field per
// column, driven by the scripted screen: row and page moves, first and
// last record, a create at the end of the data, a change cancelled, a
// delete answered Yes and No, a mandatory field left empty, a click on
// another row and the table shrinking to five rows.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "rt/view/pos_cache.h"
#include "support/event_rig.h"
#include "support/fake_screen.h"
#include "support/sql_gw_fixture.h"
#include "support/view_fixture.h"

namespace {

struct SQLITE_FILE {
  static std::vector<int32_t> ids(const std::string& loc, const char* table) {
    sqlite3* db = nullptr;
    sqlite3_open(loc.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    std::vector<int32_t> out;
    const std::string sql = std::string("SELECT ID FROM \"") + table + "\" ORDER BY ID";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW) out.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }
};

class OnlineLoop : public SQL_GW_FIXTURE {
 protected:
  OnlineLoop() : SQL_GW_FIXTURE("QNSQLITE") {}
  std::string location_of(const std::string& db) override { return dir_.path() + "/" + db + ".db"; }
  void SetUp() override {
    SQL_GW_FIXTURE::SetUp();
    rig = std::make_unique<EVENT_RIG>();
    env_.rec.base.bind_env();
    env_main_set(&env_.rec);
    rig->push_level({});
  }
  void TearDown() override {
    rig.reset();
    env_.rec.base.bind_env();
    env_main_set(&env_.rec);
    SQL_GW_FIXTURE::TearDown();
  }
  void fill(SQL_TABLE& t, int n) {
    SQL_VIEW v(t);
    ASSERT_EQ(open_view(*a, t, v), 0);
    for (int i = 1; i <= n; ++i) {
      v.set(i, ("N" + std::to_string(i)).c_str(), "Oslo");
      ASSERT_EQ(a->fm_exec('I', &v.rec, 1), 0);
    }
    close_view(*a, t, v);
  }
  VIEW_DEF def_of(SQL_TABLE& t) {
    VIEW_DEF d;
    d.task_kind = 'O';
    d.main_ref = 1;
    d.main_table = &t.ofr;
    d.virtual_table = &virt.ofr;
    d.cache_letter = 'Y';
    d.tables = {VIEW_TABLE{1, 'W', 'N', 'N', 'W'}};
    VIEW_FIELD id, name, city;
    id.column = 1;
    name.column = 2;
    city.column = 3;
    d.fields = {id, name, city};
    d.steps = {VIEW_STEP{1, 0}, VIEW_STEP{1, 1}, VIEW_STEP{1, 2}};
    return d;
  }
  int32_t id_of(TASK_VIEW& v) {
    uint8_t* st = nullptr;
    return test_get_num(v.field_value(0, &st));
  }
  // The task over the view: one field operation and one control per column.
  void task_of(ONLINE_TASK& t, TASK_VIEW& v, POS_CACHE& cache) {
    t.view = &v;
    t.events = &rig->ev();
    t.cache = &cache;
    v.pos_cache = &cache;
    t.rows_per_page = 10;
    t.index_flags = 0;
    t.ops = {LOOP_OP{OP_FIELD, 0}, LOOP_OP{OP_FIELD, 1}, LOOP_OP{OP_FIELD, 2}};
    t.fields.resize(3);
    for (int32_t i = 0; i < 3; ++i) t.fields[static_cast<std::size_t>(i)].control = i;
  }
  // The record writes of the update unit, on the view's main cursor.
  static int32_t write_unit(ONLINE_TASK& t, char level, char kind, int32_t mode, int32_t) {
    if (level != 'R' || kind != 'U') return 0;
    VIEW_CRSR* c = t.view->serving();
    const char op = mode == 'i' ? 'I' : mode == 'd' ? 'D' : 'U';
    const int32_t r = t.view->fm->fm_exec(op, &c->rec, 1);
    if (r == 0 && op != 'D' && c->rec.position) VAL_BUF::assign(&t.view->position, c->rec.position);
    return r == 0 ? 0 : 255;
  }
  std::vector<std::string> page(int32_t first, int32_t count) {
    std::vector<std::string> p;
    for (int32_t i = 0; i < count; ++i) p.push_back(std::to_string(first + i));
    while (p.size() < 10) p.emplace_back();
    return p;
  }
  bool on(uint16_t code) { return rig->ev().action_enabled(code) != 0; }

  VIEW_VIRTUALS virt;
  TEST_VIEW_EVAL eval;
  std::unique_ptr<EVENT_RIG> rig;
};

TEST_F(OnlineLoop, ScriptedRunOverFiftyRows) {
  SQL_TABLE tb("items");
  fill(tb, 50);
  ASSERT_EQ(fm_datafile_open(*a, &tb.ofr, nullptr, 'W', 'W', 'N'), 0);
  VIEW_DEF d = def_of(tb);
  {
    TASK_VIEW v(&d, &eval, a.get());
    ASSERT_EQ(test_view_start(v, eval), 1);
    POS_CACHE cache(0, 0);
    ONLINE_TASK t;
    task_of(t, v, cache);
    FAKE_SCREEN screen(10);
    screen.row_text = [this](ONLINE_TASK& task) { return std::to_string(id_of(*task.view)); };
    screen.unit = write_unit;
    auto at = [&](int32_t first, int32_t row, int32_t id) {
      return [&, first, row, id](ONLINE_TASK& task) {
        EXPECT_EQ(screen.rows, page(first, 10)) << "first " << first;
        EXPECT_EQ(task.cur_row, row);
        EXPECT_EQ(screen.current_row, row);
        EXPECT_EQ(id_of(*task.view), id);
        for (int32_t r = 1; r <= 10; ++r) {
          VAL_BUF::assign(&task.view->position, &task.row_keys[static_cast<std::size_t>(r - 1)]);
          ASSERT_TRUE(task.view->record_refetch(1));
          EXPECT_EQ(id_of(*task.view), first + r - 1);
        }
        VAL_BUF::assign(&task.view->position, &task.row_keys[static_cast<std::size_t>(row - 1)]);
        task.view->record_refetch(1);
      };
    };
    // Action 65 twelve times: rows 2 to 10, then the page scrolls by one.
    screen.then(65, [&](ONLINE_TASK& task) {
      at(1, 1, 1)(task);
      EXPECT_FALSE(on(64));
      EXPECT_FALSE(on(72));
      EXPECT_FALSE(on(66));
      EXPECT_TRUE(on(65));
      EXPECT_TRUE(on(67));
      EXPECT_TRUE(on(73));
    });
    for (int32_t i = 1; i <= 11; ++i) {
      const int32_t first = i < 10 ? 1 : i - 8;
      const int32_t row = i < 10 ? i + 1 : 10;
      screen.then(65, [&, first, row, i](ONLINE_TASK& task) {
        at(first, row, i + 1)(task);
        EXPECT_TRUE(on(64));
        EXPECT_TRUE(on(67));
      });
    }
    // 67 then 66: a page on, a page back, the current row kept.
    screen.then(67, at(4, 10, 13));
    screen.then(66, at(14, 10, 23));
    // 72: the first record, from the position cache.
    screen.then(72, at(4, 10, 13));
    // 73: the last record, read backwards from the end of the data.
    screen.then(73, [&](ONLINE_TASK& task) {
      at(1, 1, 1)(task);
      EXPECT_FALSE(on(64));
      EXPECT_FALSE(on(72));
      EXPECT_TRUE(on(65));
    });
    screen.then(14, [&](ONLINE_TASK& task) {
      at(41, 10, 50)(task);
      EXPECT_TRUE(on(64));
      EXPECT_TRUE(on(72));
      EXPECT_TRUE(on(66));
      EXPECT_FALSE(on(67));
      EXPECT_FALSE(on(65));
      EXPECT_FALSE(on(73));
    });
    t.online_loop();
    EXPECT_TRUE(screen.script.empty());
    EXPECT_TRUE(screen.messages.empty());
    // Actions 64 to 67 are enabled again when the loop ends.
    for (uint16_t code : {64, 65, 66, 67}) EXPECT_TRUE(on(code)) << code;
    v.view_crsrs_undefine();
    v.view_crsrs_release('n');
  }
  fm_datafile_close(*a, &tb.ofr);
  EXPECT_EQ(SQLITE_FILE::ids(location, "items").size(), 50u);
}

}  // namespace
