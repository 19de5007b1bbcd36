// A scan outside any transaction as the task runtime reads it: each fetch
// inside the read-only step (begin 5, commit 6, letter 'R') and the end of
// the scan on the dispatcher's own road. Another connection to the same
// database (a second process would be the same to the database) writes
// between the records without waiting, and the scan never reads what that
// connection has not committed; the next scan reads what it committed.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>

#include "fm/cycle/trans_exec.h"
#include "fm/txn/trans.h"
#include "support/gw_kinds.h"
#include "support/sql_gw_fixture.h"

namespace {

// A connection of its own that never waits for a lock: a write the
// engine's scan blocked would fail at once.
struct OTHER_SQLITE {
  sqlite3* db = nullptr;
  explicit OTHER_SQLITE(const std::string& loc) {
    sqlite3_open(loc.c_str(), &db);
    sqlite3_busy_timeout(db, 0);
  }
  ~OTHER_SQLITE() { sqlite3_close(db); }
  // The statement's error, empty when it ran.
  std::string run(const std::string& sql) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    std::string error = rc == SQLITE_OK ? "" : (msg ? msg : "error " + std::to_string(rc));
    sqlite3_free(msg);
    return error;
  }
};

struct OTHER_PG {
  PGconn* c = nullptr;
  explicit OTHER_PG(const std::string& loc) : c(PQconnectdb(loc.c_str())) { run("SET lock_timeout = '50ms'"); }
  ~OTHER_PG() { PQfinish(c); }
  std::string run(const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    const std::string error = PQresultStatus(r) == PGRES_COMMAND_OK ? "" : PQerrorMessage(c);
    PQclear(r);
    return error;
  }
};

template <class G>
struct OTHER_OF;
template <>
struct OTHER_OF<SQLITE_GW> {
  using type = OTHER_SQLITE;
  static std::string name(const char* col) { return col; }
};
template <>
struct OTHER_OF<PG_GW> {
  using type = OTHER_PG;
  static std::string name(const char* col) { return std::string("\"") + col + "\""; }
};

template <class G>
class ReadStep : public GW_TEST<G> {
 protected:
  using OTHER = typename OTHER_OF<G>::type;
  static std::string col(const char* c) { return OTHER_OF<G>::name(c); }
  // One fetch as the runtime makes it outside a transaction: the read-only
  // step around it, which leaves no transaction record behind.
  int32_t read_step(SQL_VIEW& v) {
    EXPECT_EQ(fm_trans_exec(*this->a, 5, 'R', 0, 0, 0), 0);
    EXPECT_EQ(fm_trans_count(*this->a), 1);
    const int32_t r = this->a->fm_exec('F', &v.rec, 0);
    EXPECT_EQ(fm_trans_exec(*this->a, 6, 'R', 0, 0, 0), 0);
    EXPECT_EQ(fm_trans_count(*this->a), 0);
    return r;
  }
  void fill(SQL_TABLE& t) {
    SQL_VIEW v(t);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    this->insert_rows(*this->a, v, {{1, "Ann", "Rome"}, {2, "Bob", "Oslo"}, {3, "Carol", "Oslo"}, {4, "Dan", "Rome"}});
    this->close_view(*this->a, t, v);
  }
};

using SQL_GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(ReadStep, SQL_GATEWAYS, GW_NAMES);

TYPED_TEST(ReadStep, AnotherConnectionWritesBetweenRecordsAndOnlyItsCommitsAreRead) {
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_VIEW v(t, 0);
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 0), 0);
  ASSERT_EQ(this->read_step(v), 0);
  EXPECT_EQ(v.id(), 1);

  typename TestFixture::OTHER other(this->location);
  const std::string table = "\"customers\"", id = TestFixture::col("ID"), city = TestFixture::col("CITY"),
                    name = TestFixture::col("NAME");
  // The record just read and one still ahead are written over at once.
  EXPECT_EQ(other.run("UPDATE " + table + " SET " + city + " = 'Lima' WHERE " + id + " = 1"), "");
  EXPECT_EQ(other.run("UPDATE " + table + " SET " + city + " = 'Kyiv' WHERE " + id + " = 3"), "");
  ASSERT_EQ(this->read_step(v), 0);
  EXPECT_EQ(v.id(), 2);
  // A row the other connection holds uncommitted (its write lock taken)
  // is never read; the engine still reads on past it.
  ASSERT_EQ(other.run("BEGIN"), "");
  ASSERT_EQ(other.run("INSERT INTO " + table + " (" + id + ", " + name + ", " + city + ") VALUES (9, 'Ivy', 'Nice')"),
            "");
  std::vector<int32_t> rest;
  int32_t r = 0;
  while ((r = this->read_step(v)) == 0) rest.push_back(v.id());
  EXPECT_EQ(r, 60);
  EXPECT_EQ(rest, (std::vector<int32_t>{3, 4}));
  ASSERT_EQ(other.run("COMMIT"), "");
  this->a->fm_exec('c', &v.rec, 0);

  // The next scan reads every committed change.
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 0), 0);
  std::vector<std::string> rows;
  while (this->read_step(v) == 0) rows.push_back(std::to_string(v.id()) + ":" + v.city());
  EXPECT_EQ(rows, (std::vector<std::string>{"1:Lima", "2:Oslo", "3:Kyiv", "4:Rome", "9:Nice"}));
  this->a->fm_exec('c', &v.rec, 0);
  this->close_view(*this->a, t, v);
}

}  // namespace
