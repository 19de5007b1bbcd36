// The result set of a direct-SQL task over real databases (SQLite and a
// throw-away PostgreSQL server). The result table: every row of the
// statement cursor copied, the rows numbered from 0 with a key column, the
// progress after "TempPopTime" on an injected clock, a stop that leaves no
// table, and the 24th table refused before anything is made. The result
// set: a batch task reading the statement cursor itself, an online task a
// result table, arguments bound (SQL in a value changes nothing), NULL
// kept, and what cannot open leaving nothing behind.
#include <algorithm>
#include <functional>
#include <map>

#include "rt/cycle/sql_result.h"
#include "rt/view/temp_tables.h"
#include "support/gw_kinds.h"
#include "support/sql_gw_fixture.h"

namespace {

int64_t g_now = 0;
int64_t fake_ticks() {
  g_now += 250;
  return g_now;
}

struct PROGRESS {
  std::vector<int32_t> rows;
  int stop_at = 0;
  std::vector<std::string> names_seen;
  TEMP_TABLES* tables = nullptr;
};
int progress_cb(void* arg, int32_t rows, int) {
  auto* p = static_cast<PROGRESS*>(arg);
  p->rows.push_back(rows);
  if (p->tables) p->names_seen = p->tables->names();
  return p->stop_at && static_cast<int>(p->rows.size()) == p->stop_at ? 1 : 0;
}

template <class G>
class SqlResult : public GW_TEST<G> {
 protected:
  void SetUp() override {
    GW_TEST<G>::SetUp();
    g_now = 0;
  }
  SQL_COPY_ENV env(PROGRESS* p = nullptr, int32_t pop = 0) {
    SQL_COPY_ENV e;
    e.fm = this->a.get();
    e.database = "OTHER";
    e.pop_time = pop;
    e.tables = &tables;
    e.ticks_ms = fake_ticks;
    e.progress = progress_cb;
    e.progress_arg = p;
    return e;
  }
  bool exists(const std::string& name) {
    DSRC_DEF* d = dsrc_temp_for_name(*this->a, "OTHER");
    const int32_t r = fm_table_exists(*this->a, d, name.c_str());
    dsrc_temp_free(d);
    return r == 0;
  }
  // The rows of the result table as "id:name:city[:key]".
  ROWS rows_of(SQL_RESULT_TABLE& r, bool key) {
    ROWS out;
    FM_OPEN_FILE* ofr = r.table();
    EXPECT_EQ(fm_datafile_open(*this->a, ofr, r.name().c_str(), 'R', 'W', 'N'), 0);
    FM_OPREC rec{};
    std::vector<int32_t> fields(static_cast<std::size_t>(ofr->def->field_count));
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = static_cast<int32_t>(i);
    VAL_BUF pos{};
    rec_view_init(&rec, ofr, static_cast<int32_t>(fields.size()), fields.data(), key ? 0 : 255, &pos, 20);
    std::vector<uint8_t> values(static_cast<std::size_t>(rec.values_len), 0), changed(fields.size(), 0);
    rec.values = values.data();
    rec.changed = changed.data();
    EXPECT_EQ(this->a->fm_exec('p', &rec, 1), 0);
    EXPECT_EQ(this->a->fm_exec('b', &rec, 1), 0);
    EXPECT_EQ(this->a->fm_exec('o', &rec, 1), 0);
    auto num = [&](int f) {
      NUM_TYPE n;
      std::memcpy(n.b, values.data() + rec.slots[f].offset, NUM_SIZE);
      return num_to_long(n, NUM_PREC_STD);
    };
    auto text = [&](int f, int len) {
      std::string s(reinterpret_cast<const char*>(values.data()) + rec.slots[f].offset, static_cast<std::size_t>(len));
      while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
      return s;
    };
    while (this->a->fm_exec('F', &rec, 1) == 0) {
      std::string line = std::to_string(num(0)) + ":" + text(1, 10) + ":" + text(2, 8);
      if (key) line += ":" + std::to_string(num(3));
      out.push_back(line);
    }
    this->a->fm_exec('c', &rec, 1);
    this->a->fm_exec('e', &rec, 1);
    this->a->fm_exec('r', &rec, 1);
    sql_view_free(rec, &pos);
    fm_datafile_close(*this->a, ofr);
    return out;
  }

  TEMP_TABLES tables;
};

using RESULT_GWS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(SqlResult, RESULT_GWS, GW_NAMES);

// The statement's rows: 40 customers by city, then ID (key 2): the odd
// IDs in Oslo first (the order of arrival the key column keeps).
#define WITH_STATEMENT(...)                                                       \
  do {                                                                            \
    SQL_TABLE t("customers");                                                     \
    {                                                                             \
      SQL_VIEW w(t);                                                              \
      ASSERT_EQ(this->open_view(*this->a, t, w), 0);                              \
      for (int i = 1; i <= 40; ++i) {                                             \
        w.set(i, ("N" + std::to_string(i)).c_str(), i % 2 ? "Oslo" : "Rome");     \
        ASSERT_EQ(this->a->fm_exec('I', &w.rec, 1), 0);                           \
      }                                                                           \
      this->close_view(*this->a, t, w);                                           \
    }                                                                             \
    SQL_VIEW src(t, 1);                                                           \
    ASSERT_EQ(this->open_view(*this->a, t, src), 0);                              \
    __VA_ARGS__;                                                                  \
    this->close_view(*this->a, t, src);                                           \
  } while (0)

TYPED_TEST(SqlResult, EveryRowIsCopiedAndAKeyColumnNumbersThemFromZero) {
  WITH_STATEMENT({
    for (const bool key : {false, true}) {
      SQL_RESULT_TABLE* r = nullptr;
      ASSERT_EQ(SQL_RESULT_TABLE::copy(&src.rec, key, this->env(), &r), 0);
      EXPECT_EQ(r->rows(), 40);
      EXPECT_TRUE(this->exists(r->name()));
      ROWS got = this->rows_of(*r, key);
      ASSERT_EQ(got.size(), 40u);
      // Without a key the table's own order is not asked for.
      if (!key) std::sort(got.begin(), got.end());
      ROWS want;
      int n = 0;
      for (const int odd : {1, 0})
        for (int i = 1; i <= 40; ++i) {
          if (i % 2 != odd) continue;
          std::string line = std::to_string(i) + ":N" + std::to_string(i) + ":" + (odd ? "Oslo" : "Rome");
          if (key) line += ":" + std::to_string(n);
          ++n;
          want.push_back(line);
        }
      if (!key) std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << key;
      const std::string name = r->name();
      SQL_RESULT_TABLE::free(r);
      EXPECT_FALSE(this->exists(name));
      EXPECT_EQ(this->tables.count(), 0);
    }
  });
}

TYPED_TEST(SqlResult, ProgressAfterEachPopTimeAndAStopLeavesNoTable) {
  WITH_STATEMENT({
    PROGRESS p;
    SQL_RESULT_TABLE* r = nullptr;
    ASSERT_EQ(SQL_RESULT_TABLE::copy(&src.rec, true, this->env(&p, 1), &r), 0);
    EXPECT_TRUE(r->progress_shown());
    ASSERT_FALSE(p.rows.empty());
    EXPECT_EQ(p.rows.front(), 4);
    for (std::size_t i = 1; i < p.rows.size(); ++i) EXPECT_EQ(p.rows[i] - p.rows[i - 1], 4) << i;
    SQL_RESULT_TABLE::free(r);

    PROGRESS none;
    ASSERT_EQ(SQL_RESULT_TABLE::copy(&src.rec, true, this->env(&none, 0), &r), 0);
    EXPECT_TRUE(none.rows.empty());
    SQL_RESULT_TABLE::free(r);

    PROGRESS stop;
    stop.stop_at = 2;
    stop.tables = &this->tables;
    EXPECT_EQ(SQL_RESULT_TABLE::copy(&src.rec, true, this->env(&stop, 1), &r), SQL_MSG_STOPPED);
    EXPECT_EQ(r, nullptr);
    ASSERT_EQ(stop.names_seen.size(), 1u);
    EXPECT_FALSE(this->exists(stop.names_seen[0]));
    EXPECT_EQ(this->tables.count(), 0);
  });
}

TYPED_TEST(SqlResult, TheTwentyFourthTableIsRefusedBeforeAnythingIsMade) {
  WITH_STATEMENT({
    std::vector<SQL_RESULT_TABLE*> held;
    for (int i = 0; i < TEMP_TABLES_MAX; ++i) {
      SQL_RESULT_TABLE* r = nullptr;
      ASSERT_EQ(SQL_RESULT_TABLE::copy(&src.rec, false, this->env(), &r), 0) << i;
      held.push_back(r);
    }
    const std::vector<std::string> names = this->tables.names();
    SQL_RESULT_TABLE* r = nullptr;
    EXPECT_EQ(SQL_RESULT_TABLE::copy(&src.rec, false, this->env(), &r), SQL_MSG_TOO_MANY);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(this->tables.names(), names);
    for (SQL_RESULT_TABLE* h : held) SQL_RESULT_TABLE::free(h);
    for (const std::string& n : names) EXPECT_FALSE(this->exists(n)) << n;
    // An output database that does not exist: 112, nothing left.
    SQL_COPY_ENV e = this->env();
    e.database = "NOWHERE";
    EXPECT_EQ(SQL_RESULT_TABLE::copy(&src.rec, false, e, &r), SQL_MSG_TABLE);
    EXPECT_EQ(this->tables.count(), 0);
  });
}

}  // namespace

// ---- the result set: the statement cursor and the result table ----

namespace {

SQL_ARG arg_alpha(const std::string& s) {
  SQL_ARG a;
  a.type = 'A';
  a.alpha = s;
  return a;
}
SQL_ARG arg_number(double v) {
  SQL_ARG a;
  a.type = 'N';
  NUM_CTX num;
  num.from_double(a.num, v);
  return a;
}
SQL_ARG arg_null() {
  SQL_ARG a;
  a.type = 'A';
  a.is_null = true;
  return a;
}

// The task's result fields: ID (N 9 digits), NAME (A 10), CITY (A 8).
struct RESULT_FIELDS {
  TEST_FIELD id{FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0}};
  TEST_FIELD name{FLD_SPEC{'A', STOR_STRING, 10}};
  TEST_FIELD city{FLD_SPEC{'A', STOR_STRING, 8}};
  std::vector<SQL_RESULT_COLUMN> columns() { return {{&id.f}, {&name.f}, {&city.f}}; }
};

template <class G>
class SqlResultSet : public SqlResult<G> {
 protected:
  // 40 customers; 17 and 23 with a NULL city (written behind the engine).
  void customers() {
    SQL_TABLE t("customers");
    SQL_VIEW w(t);
    ASSERT_EQ(this->open_view(*this->a, t, w), 0);
    for (int i = 1; i <= 40; ++i) {
      w.set(i, ("N" + std::to_string(i)).c_str(), i % 2 ? "Oslo" : "Rome");
      ASSERT_EQ(this->a->fm_exec('I', &w.rec, 1), 0);
    }
    this->close_view(*this->a, t, w);
    ASSERT_EQ(fm_sql_exec(*this->a, "UPDATE \"customers\" SET \"CITY\" = NULL WHERE \"ID\" IN (17, 23)", "SALES"), 0);
  }
  // The final text of a statement with its arguments.
  SQL_TEXT text(const std::string& stmt, const std::vector<SQL_ARG>& args) {
    SQL_TEXT t;
    NUM_CTX num;
    EXPECT_TRUE(sql_args_apply(stmt, args, false, num, t));
    return t;
  }
  SQL_RESULT_SPEC spec(char kind, const SQL_TEXT* t, const std::string& output = "") {
    SQL_RESULT_SPEC s;
    s.database = "SALES";
    s.output = output;
    s.task_kind = kind;
    s.text = t;
    s.columns = fields.columns();
    return s;
  }
  // Every row of the result's main cursor as "id:name:city" ("-" a NULL city).
  ROWS read(SQL_RESULT& r) {
    ROWS out;
    FM_OPREC* v = r.view();
    EXPECT_EQ(this->a->fm_exec('o', v, 1), 0);
    while (this->a->fm_exec('F', v, 1) == 0) {
      NUM_TYPE n;
      std::memcpy(n.b, v->values + v->slots[0].offset, NUM_SIZE);
      auto text = [&](int f, int len) {
        std::string s(reinterpret_cast<const char*>(v->values) + v->slots[f].offset, static_cast<std::size_t>(len));
        while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
        return s;
      };
      out.push_back(std::to_string(num_to_long(n, NUM_PREC_STD)) + ":" + text(1, 10) + ":" +
                    (r.nulls()[2] ? "-" : text(2, 8)));
    }
    this->a->fm_exec('c', v, 1);
    return out;
  }
  // The customers' rows, read through a batch result.
  std::size_t count() {
    const SQL_TEXT t = text("SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\"", {});
    SQL_RESULT* r = nullptr;
    EXPECT_EQ(SQL_RESULT::open(spec('B', &t), this->env(), &r), 0);
    const std::size_t n = r ? read(*r).size() : 0;
    SQL_RESULT::close(r);
    return n;
  }
  static ROWS ids_of(const std::vector<int>& ids) {
    ROWS out;
    for (int i : ids)
      out.push_back(std::to_string(i) + ":N" + std::to_string(i) + ":" +
                    (i == 17 || i == 23 ? "-" : i % 2 ? "Oslo" : "Rome"));
    return out;
  }
  RESULT_FIELDS fields;
};

TYPED_TEST_SUITE(SqlResultSet, RESULT_GWS, GW_NAMES);

// A batch task reads the rows straight from the statement cursor: no table
// is made, a ':' argument is bound without its trailing blanks, each open
// runs the statement again, a NULL column reads with its NULL flag.
TYPED_TEST(SqlResultSet, ABatchTaskReadsTheStatementCursorItself) {
  this->customers();
  const SQL_TEXT t = this->text(
      "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ID\" BETWEEN ~2 AND :3 AND "
      "(\"CITY\" = :1 OR \"CITY\" IS NULL) ORDER BY \"ID\" DESC",
      {arg_alpha("Oslo  "), arg_number(10), arg_number(25)});
  SQL_RESULT* r = nullptr;
  ASSERT_EQ(SQL_RESULT::open(this->spec('B', &t), this->env(), &r), 0);
  EXPECT_EQ(r->table(), nullptr);
  EXPECT_EQ(this->tables.count(), 0);
  const ROWS want = TestFixture::ids_of({25, 23, 21, 19, 17, 15, 13, 11});
  EXPECT_EQ(this->read(*r), want);
  EXPECT_EQ(this->read(*r), want);
  SQL_RESULT::close(r);
  // Decimal arguments bound as numbers.
  const SQL_TEXT d = this->text("SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ID\" > :1 AND \"ID\" < ~2",
                                {arg_number(36.5), arg_number(39.25)});
  ASSERT_EQ(SQL_RESULT::open(this->spec('B', &d), this->env(), &r), 0);
  EXPECT_EQ(this->read(*r), TestFixture::ids_of({37, 38, 39}));
  SQL_RESULT::close(r);
}

// A logical argument is bound as the integer 0 or 1 and compares as the
// database's truth value.
TYPED_TEST(SqlResultSet, ALogicalArgumentComparesAsATruthValue) {
  this->customers();
  for (const uint8_t value : {1, 0}) {
    SQL_ARG b;
    b.type = 'B';
    b.logical = value;
    const SQL_TEXT t = this->text(
        "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE (\"ID\" <= 2) = :1 AND \"ID\" <= 4 ORDER BY \"ID\"",
        {b});
    SQL_RESULT* r = nullptr;
    ASSERT_EQ(SQL_RESULT::open(this->spec('B', &t), this->env(), &r), 0);
    EXPECT_EQ(this->read(*r), value ? TestFixture::ids_of({1, 2}) : TestFixture::ids_of({3, 4}));
    SQL_RESULT::close(r);
  }
}

// A BLOB argument is bound as its bytes, NUL bytes and all.
TYPED_TEST(SqlResultSet, ABlobArgumentIsBoundAsItsBytes) {
  this->customers();
  SQL_ARG b;
  b.type = 'V';
  b.alpha = std::string("\x00\x01'\x02", 4);
  const SQL_TEXT t =
      this->text("SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ID\" = LENGTH(~1)", {b});
  SQL_RESULT* r = nullptr;
  ASSERT_EQ(SQL_RESULT::open(this->spec('B', &t), this->env(), &r), 0);
  EXPECT_EQ(this->read(*r), TestFixture::ids_of({4}));
  SQL_RESULT::close(r);
}

// A value holding a quote, a semicolon and SQL is a parameter like any
// other: no row matches it and the table keeps its rows; a NULL after "="
// compares with IS NULL.
TYPED_TEST(SqlResultSet, AnArgumentHoldingSqlChangesNothingInTheStatement) {
  this->customers();
  for (const std::string evil : {"x' OR '1'='1", "Oslo'; DELETE FROM \"customers\"; --"}) {
    const SQL_TEXT t =
        this->text("SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"CITY\" = :1", {arg_alpha(evil)});
    SQL_RESULT* r = nullptr;
    ASSERT_EQ(SQL_RESULT::open(this->spec('B', &t), this->env(), &r), 0);
    EXPECT_EQ(this->read(*r), ROWS{}) << evil;
    SQL_RESULT::close(r);
  }
  const SQL_TEXT t = this->text("SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"CITY\" = :1 ORDER BY \"ID\"",
                                {arg_null()});
  SQL_RESULT* r = nullptr;
  ASSERT_EQ(SQL_RESULT::open(this->spec('B', &t), this->env(), &r), 0);
  EXPECT_EQ(this->read(*r), TestFixture::ids_of({17, 23}));
  SQL_RESULT::close(r);
  EXPECT_EQ(this->count(), 40u);
}

// An online task reads a result table of the output database: the rows in
// the statement's order, NULL kept NULL; the table goes at the close. The
// same over the statement's own database.
TYPED_TEST(SqlResultSet, AnOnlineTaskReadsTheRowsCopiedIntoAResultTable) {
  this->customers();
  const SQL_TEXT t = this->text(
      "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ID\" > :1 "
      "ORDER BY \"CITY\" IS NULL, \"CITY\" DESC, \"ID\"",
      {arg_number(14)});
  for (const std::string output : {"OTHER", "", "NOWHERE"}) {
    SQL_RESULT* r = nullptr;
    ASSERT_EQ(SQL_RESULT::open(this->spec('O', &t, output), this->env(), &r), 0) << output;
    ASSERT_NE(r->table(), nullptr);
    EXPECT_EQ(r->table()->rows(), 26);
    std::vector<int> want;
    for (int i = 16; i <= 40; i += 2) want.push_back(i);
    for (int i = 15; i <= 39; i += 2)
      if (i != 17 && i != 23) want.push_back(i);
    want.push_back(17);
    want.push_back(23);
    ROWS got = this->read(*r);
    EXPECT_EQ(got, TestFixture::ids_of(want)) << output;
    const std::string name = r->table()->name();
    DSRC_DEF* d = dsrc_temp_for_name(*this->a, output == "OTHER" ? "OTHER" : "SALES");
    EXPECT_EQ(fm_table_exists(*this->a, d, name.c_str()), 0) << output;
    SQL_RESULT::close(r);
    EXPECT_NE(fm_table_exists(*this->a, d, name.c_str()), 0) << output;
    dsrc_temp_free(d);
    EXPECT_EQ(this->tables.count(), 0);
  }
}

// What cannot open: an unknown database (45), no text (114), a column
// that is an expression (115) or of a parent task (116), a statement the
// database refuses (99, the data layer's error stands); nothing is left
// open and no table remains.
TYPED_TEST(SqlResultSet, WhatCannotOpenLeavesNothingBehind) {
  this->customers();
  const SQL_TEXT good = this->text("SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\"", {});
  const SQL_TEXT bad = this->text("SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE", {});
  const SQL_TEXT writes = this->text("DELETE FROM \"customers\"", {});
  const int32_t open_tables = this->a->open_tables;
  struct CASE {
    SQL_RESULT_SPEC spec;
    int32_t want;
  };
  std::vector<CASE> cases;
  for (const char kind : {'B', 'O'}) {
    SQL_RESULT_SPEC s = this->spec(kind, &good);
    s.database = "NOWHERE";
    cases.push_back({s, SQL_MSG_NO_DATABASE});
    cases.push_back({this->spec(kind, nullptr), SQL_MSG_NO_TEXT});
    s = this->spec(kind, &good);
    s.columns[1].expression = 3;
    cases.push_back({s, SQL_MSG_EXPRESSION});
    s = this->spec(kind, &good);
    s.columns[2].level = 1;
    cases.push_back({s, SQL_MSG_LEVEL});
    cases.push_back({this->spec(kind, &bad), SQL_MSG_NONE});
    cases.push_back({this->spec(kind, &writes), SQL_MSG_NONE});
  }
  for (const CASE& c : cases) {
    SQL_RESULT* r = nullptr;
    EXPECT_EQ(SQL_RESULT::open(c.spec, this->env(), &r), c.want) << c.spec.task_kind << c.want;
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(this->a->open_tables, open_tables);
    EXPECT_EQ(this->tables.count(), 0);
  }
  EXPECT_EQ(this->count(), 40u);
}

// A task that scrolls runs its statement again into its result table: the
// rows as the database holds them after inserts, deletes and changes made
// behind the engine, in the statement's order, with the argument as it
// stands at the re-run; the table keeps its name. The expected rows are
// computed from a model of the customers table.
TYPED_TEST(SqlResultSet, ARerunCopiesTheStatementsRowsAgainIntoItsTable) {
  this->customers();
  // id -> (name, city; "" a NULL city)
  std::map<int, std::pair<std::string, std::string>> model;
  for (int i = 1; i <= 40; ++i)
    model[i] = {"N" + std::to_string(i), i == 17 || i == 23 ? "" : i % 2 ? "Oslo" : "Rome"};
  const std::string stmt =
      "SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE \"ID\" > :1 ORDER BY \"CITY\" DESC, \"ID\" DESC";
  // The rows of the statement over the model, in its order.
  auto want = [&](int above) {
    std::vector<std::pair<std::string, int>> keys;
    for (const auto& [id, row] : model)
      if (id > above) keys.emplace_back(row.second, id);
    std::sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return x > y; });
    ROWS out;
    for (const auto& [city, id] : keys)
      out.push_back(std::to_string(id) + ":" + model[id].first + ":" + (city.empty() ? "-" : city));
    return out;
  };
  auto run_sql = [&](const std::string& sql) { ASSERT_EQ(fm_sql_exec(*this->a, sql.c_str(), "SALES"), 0) << sql; };
  // No NULL city: the databases order a NULL differently.
  run_sql("UPDATE \"customers\" SET \"CITY\" = 'Bergen' WHERE \"CITY\" IS NULL");
  model[17].second = model[23].second = "Bergen";
  SQL_TEXT t = this->text(stmt, {arg_number(10)});
  SQL_RESULT* r = nullptr;
  ASSERT_EQ(SQL_RESULT::open(this->spec('O', &t), this->env(), &r), 0);
  ASSERT_NE(r->table(), nullptr);
  const std::string name = r->table()->name();
  ASSERT_EQ(this->read(*r), want(10));
  struct STEP {
    const char* what;
    std::vector<std::string> sql;
    std::function<void()> apply;  // the same on the model
    int above;                    // the argument at the re-run
  };
  const STEP steps[] = {
      {"unchanged", {}, [] {}, 10},
      {"inserted",
       {"INSERT INTO \"customers\" (\"ID\", \"NAME\", \"CITY\") VALUES (41, 'N41', 'Paris'), (42, 'N42', 'Oslo')"},
       [&] {
         model[41] = {"N41", "Paris"};
         model[42] = {"N42", "Oslo"};
       },
       10},
      {"deleted", {"DELETE FROM \"customers\" WHERE \"ID\" IN (12, 13, 41)"},
       [&] {
         for (int id : {12, 13, 41}) model.erase(id);
       },
       10},
      {"changed", {"UPDATE \"customers\" SET \"CITY\" = 'Athens', \"NAME\" = 'Z' WHERE \"ID\" IN (20, 21)"},
       [&] {
         model[20] = {"Z", "Athens"};
         model[21] = {"Z", "Athens"};
       },
       10},
      {"another argument", {}, [] {}, 30},
      {"every row gone", {"DELETE FROM \"customers\""}, [&] { model.clear(); }, 0},
  };
  for (const STEP& st : steps) {
    SCOPED_TRACE(st.what);
    for (const std::string& sql : st.sql) run_sql(sql);
    st.apply();
    t = this->text(stmt, {arg_number(st.above)});
    EXPECT_EQ(r->rerun(&t), 0);
    EXPECT_EQ(this->read(*r), want(st.above));
    EXPECT_EQ(r->table()->rows(), static_cast<int32_t>(want(st.above).size()));
    EXPECT_EQ(r->table()->name(), name);
    EXPECT_EQ(this->tables.count(), 1);
  }
  // A statement the database refuses: 99, the table keeps its rows.
  run_sql("INSERT INTO \"customers\" (\"ID\", \"NAME\", \"CITY\") VALUES (50, 'N50', 'Oslo')");
  model[50] = {"N50", "Oslo"};
  t = this->text(stmt, {arg_number(0)});
  ASSERT_EQ(r->rerun(&t), 0);
  const ROWS kept = want(0);
  ASSERT_EQ(this->read(*r), kept);
  run_sql("INSERT INTO \"customers\" (\"ID\", \"NAME\", \"CITY\") VALUES (51, 'N51', 'Oslo')");
  const SQL_TEXT bad = this->text("SELECT \"ID\", \"NAME\", \"CITY\" FROM \"customers\" WHERE", {});
  EXPECT_EQ(r->rerun(&bad), SQL_MSG_NONE);
  EXPECT_EQ(this->read(*r), kept);
  EXPECT_EQ(r->rerun(nullptr), SQL_MSG_NO_TEXT);
  SQL_RESULT::close(r);
  EXPECT_EQ(this->tables.count(), 0);
}

}  // namespace
