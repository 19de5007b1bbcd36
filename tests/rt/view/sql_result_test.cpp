// The result table of a direct-SQL task over real databases (SQLite and a
// throw-away PostgreSQL server): every row of the statement cursor copied,
// the rows numbered from 0 with a key column, the progress after
// "TempPopTime" on an injected clock, a stop that leaves no table, and the
// 24th table refused before anything is made.
#include <algorithm>

#include "rt/cycle/sql_result.h"
#include "rt/cycle/temp_tables.h"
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
