// The index the loop's task reads by and the capability word of its DBMS,
// loaded from the view of a builder-made online program (SQLite and the
// in-memory gateway), and what the page does with them: whether the view
// can be read from its end (action 73 at the start), whether the position
// cache serves it (the first and last page from the cache's keys or read
// again from the data), whether leaving a range asks; the last page with
// no row shown.
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "fm/def/key_flags.h"
#include "fm/gw/dbms_table.h"
#include "rt/view/pos_cache.h"
#include "rt/view/sort_table.h"
#include "settings/env_record.h"
#include "support/fake_screen.h"
#include "support/gw_kinds.h"
#include "support/online_app_rig.h"
#include "support/view_fixture.h"

namespace {

int32_t id_of(TASK_VIEW& v) {
  uint8_t* st = nullptr;
  return test_get_num(v.field_value(0, &st));
}

// A page of ten rows showing count IDs from first.
std::vector<std::string> page(int32_t first, int32_t count) {
  std::vector<std::string> p;
  for (int32_t i = 0; i < count; ++i) p.push_back(std::to_string(first + i));
  while (p.size() < 10) p.emplace_back();
  return p;
}

// Program 1 online over "items" read by key `key` (0 none): key 1 on ID,
// unique; key 2 on CITY and ID, duplicates allowed. `more`: further task
// members.
std::string words_app(int32_t key, const std::string& more) {
  return R"J({"name": "Words", "database": "SALES", "files": [{"id": 1, "name": "Items", "table": "items",
    "fields": [{"name": "ID", "attribute": "N", "picture": "9", "storage": "Signed Integer", "whole": 9},
      {"name": "NAME", "attribute": "A", "picture": "10"},
      {"name": "CITY", "attribute": "A", "picture": "8"}],
    "keys": [{"name": "ById", "unique": true, "segments": ["ID"]},
      {"name": "ByCity", "unique": false, "segments": ["CITY", "ID"]}]}],
  "programs": [{"id": 1, "name": "Items", "kind": "O", "task": {"id": 1, "name": "Items", "file": 1, "key": )J" +
         std::to_string(key) + R"J(,
    "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"}])J" +
         more + "}}]}";
}

template <class G>
class ViewWords : public GW_TEST<G> {
 protected:
  // The runtime's open takes a location without '=' for a file that must
  // exist; an in-memory database is a name space, named here with one.
  std::string location_of(const std::string& db) override {
    if constexpr (std::is_same_v<G, MEM_GW>) return "space=" + db;
    return GW_TEST<G>::location_of(db);
  }
  bool open(APP_RUN_RIG& app) { return app_program_open(app, "5,,,,," + this->location); }
  // Rows 1 .. n of "items", all in one city.
  void items(int n) {
    this->env_.rec.base.bind_env();
    env_main_set(&this->env_.rec);
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back("N" + std::to_string(i));
    std::vector<std::tuple<int, const char*, const char*>> rows;
    for (int i = 1; i <= n; ++i) rows.emplace_back(i, names[static_cast<std::size_t>(i - 1)].c_str(), "Oslo");
    SQL_TABLE tb("items");
    SQL_VIEW v(tb);
    ASSERT_EQ(this->open_view(*this->a, tb, v), 0);
    this->insert_rows(*this->a, v, rows);
    this->close_view(*this->a, tb, v);
  }
};

using KINDS = ::testing::Types<SQLITE_GW, MEM_GW>;
TYPED_TEST_SUITE(ViewWords, KINDS, GW_NAMES);

// Per key of the task and cache letter of its header: the words the task
// loads, the rule's answers (neither gateway's capability word has bit
// 0x4, so the index decides), and the page's roads over 30 rows, 10 a
// page: three pages on (the cache then holds the first and the last
// record when it serves the view), 72 and 73 take the cache's keys when
// it serves, else the page is read again from the data with the cache
// left empty.
TYPED_TEST(ViewWords, TheIndexAndTheDbmsOfTheViewDecideThePagesRoads) {
  ASSERT_NO_FATAL_FAILURE(this->items(30));
  struct CASE {
    const char* name;
    int32_t key;
    uint32_t extra;   // flags added to the loaded definition's key (bit 0x2: no builder writes it)
    char cache;       // the header's cache letter ('N' none named)
    bool has_index;
    uint32_t flags;
    int end_readable;  // pos_cache_bypass(0)
    int bypassed;      // pos_cache_bypass(1)
    bool asks_338;     // leaving a range asks
  };
  const CASE cases[] = {
      {"unique key", 1, 0, 'N', true, 0, 1, 1, true},
      {"unique key, cache D", 1, 0, 'D', true, 0, 1, 0, true},
      {"key with duplicates", 2, 0, 'N', true, KEY_ALLOWS_DUPLICATES, 0, 0, false},
      {"key with duplicates, cache D", 2, 0, 'D', true, KEY_ALLOWS_DUPLICATES, 0, 0, false},
      {"unique key, flag 2", 1, 0x2, 'N', true, 0x2, 0, 0, true},
      {"key with duplicates, flag 2", 2, 0x2, 'N', true, KEY_ALLOWS_DUPLICATES | 0x2, 0, 0, true},
      {"no key", 0, 0, 'N', false, 0, 0, 0, true},
      {"no key, cache D", 0, 0, 'D', false, 0, 0, 0, true},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string more = c.cache == 'N' ? "" : std::string(R"J(, "cache": ")J") + c.cache + "\"";
    APP_RUN_RIG app(words_app(c.key, more));
    ASSERT_TRUE(this->open(app)) << app.error << ::testing::PrintToString(app.lines);
    online_record_main_add(app.ctx(), 3);
    const uint16_t none[] = {0};
    app.ctx().events.level_push(none);
    if (c.extra) {
      TASK_VIEW* v = task_view_of(app.ctx().tree.cur.rt);
      ASSERT_NE(v, nullptr);
      DSRC_DEF* d = const_cast<DSRC_DEF*>(v->source_def(0));
      ASSERT_TRUE(d && d->keys && c.key >= 1 && c.key <= d->key_count);
      d->keys[c.key - 1].flags |= c.extra;
    }
    RUN_SCREEN run(10);
    FAKE_SCREEN& screen = run.screen;
    screen.row_text = [](ONLINE_TASK& task) { return std::to_string(id_of(*task.view)); };
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t));
    ASSERT_EQ(t.view->key, c.key);
    EXPECT_EQ(t.cache_letter, c.cache);
    EXPECT_EQ(t.has_index, c.has_index);
    EXPECT_EQ(t.index_flags, c.flags);
    EXPECT_EQ(t.dbms_caps, dbms_entry(SQL_DBMS)->capabilities);
    EXPECT_NE(t.dbms_caps, 0u);
    EXPECT_EQ(t.pos_cache_bypass(0), c.end_readable);
    EXPECT_EQ(t.pos_cache_bypass(1), c.bypassed);
    const bool served = c.bypassed == 0;
    // Leaving a range: only an index whose flag word is 1 goes on unasked.
    screen.answers = {ASK_NO};
    EXPECT_EQ(t.range_end_confirm(), c.asks_338 ? 0 : 1);
    EXPECT_EQ(screen.questions, c.asks_338 ? std::vector<int32_t>{338} : std::vector<int32_t>{});
    screen.questions.clear();
    screen.answers.clear();

    auto on = [&](uint16_t code) { return app.ctx().events.action_enabled(code) != 0; };
    bool first_73 = false;
    screen.then(67, [&](ONLINE_TASK& task) {
      first_73 = on(73);
      EXPECT_EQ(screen.rows, page(1, 10));
      EXPECT_EQ(task.cache->rows(), served ? 10u : 0u);
    });
    screen.then(67).then(67);
    screen.then(72, [&](ONLINE_TASK& task) {
      EXPECT_EQ(screen.rows, page(21, 10));
      EXPECT_EQ(task.cache->rows(), served ? 30u : 0u);
      if (served) {
        EXPECT_TRUE(task.cache->has_first());
        EXPECT_TRUE(task.cache->has_last());
      }
    });
    screen.then(73, [&](ONLINE_TASK& task) {
      EXPECT_EQ(screen.rows, page(1, 10));
      EXPECT_EQ(task.cur_row, 1);
      EXPECT_EQ(id_of(*task.view), 1);
      EXPECT_EQ(task.cache->rows(), served ? 30u : 0u);
    });
    screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(screen.rows, page(21, 10));
      EXPECT_EQ(task.cur_row, 10);
      EXPECT_EQ(id_of(*task.view), 30);
      EXPECT_EQ(task.cache->rows(), served ? 30u : 0u);
    });
    t.online_loop();
    EXPECT_TRUE(screen.script.empty());
    // Action 73 is on at the start when the view can be read from its end;
    // a cache letter other than 'N' turns it on while the cache does not
    // hold the last record.
    EXPECT_EQ(first_73, c.cache != 'N' || c.end_readable == 1);
    online_task_end(t);
    app.close();
  }
}

// A click on a column sorts the view: SQLite's through a temporary key of
// the main source (interface A), the in-memory gateway's through a table
// sort in the temporary database. Either index allows duplicates, so the
// view that the unique key let the loop read from its end no longer can:
// 73 is off when the rows are shown again.
TYPED_TEST(ViewWords, AColumnSortLeavesTheTaskOnTheSortsIndex) {
  ASSERT_NO_FATAL_FAILURE(this->items(5));
  APP_RUN_RIG app(words_app(1, ""));
  ASSERT_TRUE(this->open(app)) << app.error << ::testing::PrintToString(app.lines);
  app.ctx().env.set_database_line("OTHER", ("5,,,,," + this->location_of("other")).c_str());
  app.ctx().env.runtime.set_runtime_item(SET_TEMP_DATABASE, "OTHER");
  app.ctx().env.rebind_settings();
  ASSERT_EQ(app.ctx().env.temp_dbms(), SQL_DBMS);
  online_record_main_add(app.ctx(), 3);
  const uint16_t none[] = {0};
  app.ctx().events.level_push(none);
  RUN_SCREEN run(10);
  FAKE_SCREEN& screen = run.screen;
  screen.row_text = [](ONLINE_TASK& task) { return std::to_string(id_of(*task.view)); };
  ONLINE_TASK t;
  ASSERT_TRUE(online_task_of(app.ctx(), t));
  ASSERT_TRUE(t.has_index);
  ASSERT_EQ(t.index_flags, 0u);
  auto on = [&](uint16_t code) { return app.ctx().events.action_enabled(code) != 0; };
  screen.then(268, [&](ONLINE_TASK&) { EXPECT_TRUE(on(73)); });
  screen.script.back().control = 1;  // the name's column
  screen.script.back().word4 = 1;    // descending
  screen.then(14, [&](ONLINE_TASK& task) {
    EXPECT_EQ(screen.rows, (std::vector<std::string>{"5", "4", "3", "2", "1", "", "", "", "", ""}));
    EXPECT_FALSE(on(73));
    EXPECT_TRUE(task.has_index);
    EXPECT_TRUE(task.index_flags & KEY_ALLOWS_DUPLICATES);
    EXPECT_EQ(task.dbms_caps, dbms_entry(SQL_DBMS)->capabilities);
    const DSRC_DEF* d = task.view->source_def(0);
    if constexpr (std::is_same_v<TypeParam, MEM_GW>) {
      EXPECT_NE(task.sort_table, nullptr);
      EXPECT_EQ(task.view->key, 1);
    } else {
      EXPECT_EQ(task.sort_table, nullptr);
      ASSERT_EQ(task.view->key, d->key_count);
      EXPECT_EQ(task.index_flags, d->keys[task.view->key - 1].flags);
    }
    EXPECT_EQ(task.pos_cache_bypass(0), 0);
  });
  t.online_loop();
  EXPECT_TRUE(screen.script.empty());
  EXPECT_TRUE(screen.messages.empty()) << ::testing::PrintToString(screen.messages);
  online_task_end(t);
  app.close();
}

// Action 73 when no row is shown: the cache's last record is the page's
// first row and nothing goes above it; the cache keeps what it holds.
TYPED_TEST(ViewWords, LastRecordWithNoRowShownStartsThePageAtTheLastRecord) {
  ASSERT_NO_FATAL_FAILURE(this->items(30));
  APP_RUN_RIG app(words_app(1, R"J(, "cache": "D")J"));
  ASSERT_TRUE(this->open(app)) << app.error << ::testing::PrintToString(app.lines);
  online_record_main_add(app.ctx(), 3);
  const uint16_t none[] = {0};
  app.ctx().events.level_push(none);
  RUN_SCREEN run(10);
  FAKE_SCREEN& screen = run.screen;
  screen.row_text = [](ONLINE_TASK& task) { return std::to_string(id_of(*task.view)); };
  ONLINE_TASK t;
  ASSERT_TRUE(online_task_of(app.ctx(), t));
  // Three pages on: the cache holds the last record; then the first page.
  screen.then(67).then(67).then(67).then(72);
  // The rows go before 73 is dispatched.
  screen.then(73, [&](ONLINE_TASK& task) {
    EXPECT_EQ(screen.rows, page(1, 10));
    ASSERT_TRUE(task.cache->has_last());
    task.rows_shown = 0;
  });
  screen.then(14, [&](ONLINE_TASK& task) {
    EXPECT_EQ(task.rows_shown, 1);
    EXPECT_EQ(task.cur_row, 1);
    EXPECT_EQ(screen.current_row, 1);
    EXPECT_EQ(id_of(*task.view), 30);
    ASSERT_GE(task.row_keys.size(), 1u);
    EXPECT_TRUE(VAL_BUF::equal(&task.row_keys[0], task.cache->last_pos()));
    EXPECT_EQ(task.cache->rows(), 30u);
    EXPECT_EQ(screen.rows[0], "30");
  });
  t.online_loop();
  EXPECT_TRUE(screen.script.empty());
  online_task_end(t);
  app.close();
}

}  // namespace
