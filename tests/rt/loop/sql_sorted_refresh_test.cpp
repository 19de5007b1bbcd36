// The refresh of an online task over a direct-SQL result sorted through a
// sort table, over SQLite: the statement (its text built again from the
// task's definition and argument field) run again and its rows sorted
// again in the context's temporary database at each refresh, the page read
// in the sort's order both ways, checked against a model of the table.
#include <algorithm>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "fm/def/stor_conv.h"
#include "repository/task/task_def.h"
#include "rt/cycle/sql_args.h"
#include "rt/cycle/sql_result.h"
#include "rt/cycle/sql_stmt.h"
#include "rt/cycle/sql_task.h"
#include "rt/view/task_sort.h"
#include "rt/view/temp_tables.h"
#include "rt/loop/view_refresh.h"
#include "rt/task/field_rt.h"
#include "rt/view/pos_cache.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "support/fake_screen.h"
#include "support/fm_fields.h"
#include "support/loop_rig.h"
#include "support/online_sqlite_fixture.h"
#include "support/online_view.h"
#include "support/view_fixture.h"

namespace {

class SqlSortedRefresh : public ONLINE_SQLITE_FIXTURE {
 protected:
  void SetUp() override {
    ONLINE_SQLITE_FIXTURE::SetUp();
    saved_ = view_refresh_services();
  }
  void TearDown() override {
    view_refresh_services_set(saved_);
    ONLINE_SQLITE_FIXTURE::TearDown();
  }
  VIEW_REFRESH_SERVICES saved_;
};

const char* const SORTED_STMT = "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ID\" > :1";

// A direct-SQL task's definition as the loader gives it: database SALES,
// the statement (followed by four bytes that are blanks, or " AND", which
// the database refuses) and one argument, the task's field 1.
void sql_def_make(TASK_DEF& def) {
  def.rec = new TASK_REC();
  def.rec->set_flags(TASK_FLAG_SQL);
  const std::string pool = std::string("SALES") + SORTED_STMT + "    ";
  def.tab[TT_CODE_POOL].assign(pool.begin(), pool.end());
  ent_word_set(def.sql, SQ_DB_LEN_AT, 5);
  ent_word_set(def.sql, SQ_DB_POS_AT, 1);
  ent_word_set(def.sql, SQ_TEXT_LEN_AT, static_cast<int32_t>(pool.size()) - 5);
  ent_word_set(def.sql, SQ_TEXT_POS_AT, 6);
  ent_word_set(def.sql, SQ_ARG_COUNT_AT, 1);
  ent_word_set(def.sql, SQ_ARG_FIRST_AT, 1);
  uint8_t* arg = def.append(TT_TEXTS);
  ent_word_set(arg, 4, 0);  // this task
  ent_word_set(arg, 8, 1);  // its field 1
}
// The statement's tail: refused (" AND") or none.
void sql_def_refused(TASK_DEF& def, bool refused) {
  std::vector<uint8_t>& pool = def.tab[TT_CODE_POOL];
  const char* tail = refused ? " AND" : "    ";
  std::copy(tail, tail + 4, pool.end() - 4);
}

// An online task over a direct-SQL result (SELECT ... WHERE ID > :1) whose
// view is sorted by CITY, then ID descending: another connection inserts,
// deletes and changes customers between refreshes; after each refresh the
// page shows the statement's rows in the sort's order (a model of the
// table sorted the same way), from the first one, which is current; every
// row of the view is reached going forward from it and back again, one row
// at a time past the page (with the position cache, and without it: each
// move opens the sort table at the current record in its direction). A
// statement the database refuses leaves the result's rows, sorted again; a
// view left without rows turns to create mode. Without the sort applied,
// the statement's rows in their order. Either way the re-run numbers the
// result's rows anew: the page starts at the first record.
TEST_F(SqlSortedRefresh, ADirectSqlViewWithASortIsRunAndSortedAgain) {
  using MODEL = std::map<int, std::pair<std::string, std::string>>;  // id -> (name, city)
  // The statement's rows in the sort's order, or unsorted in the order
  // SQLite gives them (the rows were inserted by ID).
  bool applied = true;
  auto want = [&applied](const MODEL& m, int above) {
    std::vector<std::pair<std::string, int>> keys;
    for (const auto& [id, row] : m)
      if (id > above) keys.emplace_back(applied ? row.second : std::string(), applied ? -id : id);
    std::sort(keys.begin(), keys.end());
    std::vector<int32_t> out;
    for (const auto& k : keys) out.push_back(applied ? -k.second : k.second);
    return out;
  };
  auto rows_sql = [](const MODEL& m) {
    std::string ins = "INSERT INTO customers (ID, NAME, CITY) VALUES ";
    bool first = true;
    for (const auto& [id, row] : m) {
      ins += (first ? "" : ", ") + std::string("(") + std::to_string(id) + ", '" + row.first + "', '" + row.second + "')";
      first = false;
    }
    return ins;
  };
  {
    SQL_TABLE c("customers");
    SQL_VIEW w(c);
    ASSERT_EQ(open_view(*a, c, w), 0);
    close_view(*a, c, w);
  }
  // The context's data layer reads the result; its sorts go to the
  // temporary database OTHER, among the thread's temporary tables.
  GCTX& ctx = rig->ctx();
  ASSERT_EQ(ctx.fm.file_slots, nullptr) << "the rig's context started its data layer";
  ctx.fm.fm_init();
  env_.rec.runtime.set_runtime_item(SET_TEMP_DATABASE, "OTHER");
  env_.rec.rebind_settings();
  ENV_RECORD* const env_was = env_current_set(&env_.rec);
  TEMP_TABLES& tables = context_temp_tables();
  ASSERT_EQ(tables.count(), 0);
  FAKE_SCREEN screen(10);
  const std::pair<char, bool> runs[] = {{'Y', true}, {'N', true}, {'Y', false}};
  for (const auto& [letter, sorted] : runs) {
    SCOPED_TRACE(std::string("cache letter ") + letter + (sorted ? ", sorted" : ", the sort not applied"));
    applied = sorted;
    MODEL model;
    const char* cities[] = {"Rome", "Oslo", "Bergen", "Athens"};
    for (int i = 1; i <= 30; ++i) model[i] = {"N" + std::to_string(i), cities[(i * 7) % 4]};
    sql_run(location, "DELETE FROM customers");
    sql_run(location, rows_sql(model));
    TEST_FIELD id{FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}};
    TEST_FIELD name{FLD_SPEC{'A', STOR_STRING, 10}};
    TEST_FIELD city{FLD_SPEC{'A', STOR_STRING, 8}};
    // The task's field 1: the number the statement's IDs are above.
    TEST_FIELD above_def{FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}};
    std::vector<uint8_t> above_value(static_cast<std::size_t>(NUM_SIZE));
    uint8_t above_null = 0;
    auto above = [&](int32_t v) { test_put_num(above_value.data(), NUM_SIZE, v); };
    above(3);
    SQL_RESULT_SPEC spec;
    spec.database = "SALES";
    spec.task_kind = 'O';
    spec.columns = {{&id.f}, {&name.f}, {&city.f}};
    SQL_COPY_ENV cenv;
    cenv.fm = &ctx.fm;
    cenv.tables = &tables;
    // The direct-SQL task current in the context: its definition's
    // statement, its field 1 and its result set.
    TASK_DEF def;
    sql_def_make(def);
    RT_TASK rt;
    rt.rt_id = 1;
    FIELD_RT fields[2] = {};
    fields[1].def = &above_def.f;
    fields[1].value = above_value.data();
    fields[1].null_flag = &above_null;
    rt_task_fields_set(rt, fields, 1);
    SQL_TASK sql;
    sql.def = &def;
    rt.sql = &sql;
    TASK_NODE node{&def, &rt, nullptr};
    ctx.tree.levels_rebuild(ctx.tree.append_node(&node, false));
    task_tree_select_top(ctx.tree);
    SQL_TEXT text;
    ASSERT_TRUE(task_sql_text(&ctx, &rt, text));
    spec.text = &text;
    SQL_RESULT* result = nullptr;
    ASSERT_EQ(SQL_RESULT::open(spec, cenv, &result), 0);
    result->cursor_release();
    sql.result = result;
    ASSERT_EQ(task_sql_result(&rt), result);
    VIEW_VIRTUALS virt;
    VIEW_DEF d = online_view_def(result->file(), &virt.ofr, 'R');
    d.header_flags |= TASK_HDR_SQL_RESULT;
    d.key = result->keyed() ? 1 : 0;
    d.cache_letter = letter;
    TEST_VIEW_EVAL eval;
    {
      TASK_VIEW v(&d, &eval, &ctx.fm);
      // The main cursor over the result table, as the direct-SQL task's
      // start opens it.
      v.main = new MAIN_VIEW;
      v.main->release_on_close = 1;
      VAL_BUF::setup(&v.main->position, VAL_BUF_INLINE);
      v.main->position.is_null = 1;
      v.key = d.key;
      v.crsr_build(&v.main->main, 0, result->file(), 0);
      v.main->main->rec.cache_handle = -1;
      ASSERT_EQ(ctx.fm.fm_exec('p', &v.main->main->rec, 0), 0);
      v.main->main->table_open = 1;
      ASSERT_EQ(test_view_start(v, eval), 1);
      TASK_SORTS sorts;
      task_sorts_open(sorts, v);
      sorts.list = {SORT_SEG{2, 0, 0}, SORT_SEG{0, 0, SORT_DESCENDING}};
      sorts.pending = true;
      if (sorted) {
        ASSERT_EQ(task_view_sort_run(&ctx, sorts, v), 0);
        ASSERT_NE(task_sort_current(sorts), nullptr);
      }
      POS_CACHE cache{0, 0};
      v.pos_cache = &cache;
      ONLINE_TASK t;
      t.ctx = &ctx;
      t.rt = &rt;
      t.events = &rig->ev();
      t.cache = &cache;
      t.cache_letter = letter;
      t.rows_per_page = 10;
      t.index_flags = 0;
      t.view = &v;
      t.sort_table = task_sort_current(sorts);
      for (const char m : {'M', 'C', 'E'}) t.allow[static_cast<unsigned char>(m)] = true;
      REFRESH_TASK r;
      r.task = &t;
      r.form_items = 4;
      r.sql = result;
      r.sorts = &sorts;
      auto cur_id = [&] {
        uint8_t* st = nullptr;
        return test_get_num(v.field_value(0, &st));
      };
      // The ids of the rows shown, each read again through its key.
      auto page = [&] {
        std::vector<int32_t> out;
        for (int32_t row = 1; row <= t.rows_shown; ++row) {
          VAL_BUF::assign(&v.position, &t.row_keys[static_cast<std::size_t>(row - 1)]);
          EXPECT_TRUE(v.record_refetch(1));
          out.push_back(cur_id());
        }
        VAL_BUF::assign(&v.position, &t.row_keys[static_cast<std::size_t>(t.cur_row - 1)]);
        v.record_refetch(1);
        return out;
      };
      // Every record going forward from the current one, then back.
      auto walk = [&](const std::vector<int32_t>& all) {
        std::vector<int32_t> fwd{cur_id()}, back;
        while (t.row_next()) fwd.push_back(cur_id());
        EXPECT_EQ(fwd, all);
        back.push_back(cur_id());
        for (std::size_t n = 1; n < all.size(); ++n) {
          t.row_prev();
          back.push_back(cur_id());
        }
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, all);
        EXPECT_EQ(t.cur_row, 1);
      };
      t.rows_alloc();
      v.position.is_null = 1;
      t.page_fill(1, 1, 0);
      std::vector<int32_t> all = want(model, 3);
      ASSERT_EQ(page(), std::vector<int32_t>(all.begin(), all.begin() + 10));
      // Somewhere down the view before each refresh.
      auto down = [&] {
        for (int n = 0; n < 13; ++n) t.row_next();
      };
      struct STEP {
        const char* what;
        std::vector<std::string> sql;  // run by another connection
        std::function<void()> apply;   // the same on the model
        int32_t above;
        bool refused = false;
      };
      const STEP steps[] = {
          {"unchanged", {}, [] {}, 3},
          {"inserted",
           {"INSERT INTO customers (ID, NAME, CITY) VALUES (31, 'N31', 'Aachen'), (32, 'N32', 'Oslo'), (33, 'N33', 'Zug')"},
           [&] {
             model[31] = {"N31", "Aachen"};
             model[32] = {"N32", "Oslo"};
             model[33] = {"N33", "Zug"};
           },
           3},
          {"deleted", {"DELETE FROM customers WHERE ID IN (31, 4, 8, 12, 16)"},
           [&] {
             for (int i : {31, 4, 8, 12, 16}) model.erase(i);
           },
           3},
          {"changed", {"UPDATE customers SET CITY = 'Aarhus' WHERE ID IN (30, 7)", "UPDATE customers SET CITY = 'Zug' WHERE ID = 5"},
           [&] {
             model[30].second = model[7].second = "Aarhus";
             model[5].second = "Zug";
           },
           3},
          {"another argument", {}, [] {}, 20},
          // The result keeps the rows it had: the model is left as it was.
          {"refused", {"DELETE FROM customers WHERE ID = 29", "UPDATE customers SET CITY = 'Aaa' WHERE ID = 28"}, [] {}, 20, true},
          {"every row gone", {"DELETE FROM customers"}, [&] { model.clear(); }, 20},
      };
      for (const STEP& st : steps) {
        SCOPED_TRACE(st.what);
        down();
        for (const std::string& q : st.sql) sql_run(location, q);
        st.apply();
        above(st.above);
        sql_def_refused(def, st.refused);
        all = want(model, st.above);
        EXPECT_EQ(view_refresh(r, 0, 0, REFRESH_CHANGED, 0, 0), 0);
        sql_def_refused(def, false);
        if (all.empty()) {
          EXPECT_EQ(t.rows_shown, 0);
          EXPECT_EQ(t.mode, 'C');
          EXPECT_EQ(r.dv.include_first, 1);
          EXPECT_EQ(r.dv.include_last, 1);
          EXPECT_EQ(tables.count(), sorted ? 2 : 1);
          continue;
        }
        const std::size_t shown = std::min<std::size_t>(all.size(), 10);
        EXPECT_EQ(page(), std::vector<int32_t>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(shown)));
        EXPECT_EQ(t.cur_row, 1);
        EXPECT_EQ(cur_id(), all.front());
        EXPECT_EQ(r.dv.records, static_cast<int32_t>(shown));
        EXPECT_EQ(t.sort_table, task_sort_current(sorts));
        EXPECT_EQ(tables.count(), sorted ? 2 : 1);
        walk(all);
      }
      task_sorts_close(sorts, v);
      v.view_crsrs_undefine();
      v.view_crsrs_release('n');
    }
    SQL_RESULT::close(result);
    rt.sql = nullptr;
    ctx.tree.clear();
    EXPECT_EQ(tables.count(), 0);
  }
  EXPECT_TRUE(screen.messages.empty());
  env_current_set(env_was);
  env_.rec.key_written("TempDatabase");
  ctx.fm.fm_term();
}

}  // namespace
