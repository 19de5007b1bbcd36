// What every database gateway must do on its real DBMS, one typed suite
// over SQLite, PostgreSQL and the in-memory gateway: transactions that a
// database refuses or aborts, files opened inside a transaction, texts of
// the engine's code page, a lost connection, a copied table taking inserts.
// A gateway that cannot do a case says so in its entry and the case checks
// what it answers instead.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <string>

#include "fm/ctx/dbms_start.h"
#include "fm/cycle/table_ops.h"
#include "fm/txn/trans.h"
#include "support/gw_kinds.h"

namespace {

// Transaction kinds and steps of the data layer.
constexpr int BEGIN = 1, COMMIT = 6, ROLLBACK = 7;

template <class G>
class Conformance : public SQL_GW_FIXTURE {
 protected:
  Conformance() : SQL_GW_FIXTURE(G::module) {}
  std::string location_of(const std::string& db) override { return G::location(this->dir_, db); }
  void SetUp() override {
    std::string why;
    if (!G::available(&why)) GTEST_SKIP() << why;
    G::clean();
    SQL_GW_FIXTURE::SetUp();
  }
  void TearDown() override {
    if (this->a) SQL_GW_FIXTURE::TearDown();
  }
  // The rows of a table as "id:name:city", read behind the engine's back
  // (the in-memory gateway: through a context of its own).
  ROWS raw(const char* table) {
    if constexpr (G::sql) {
      return G::raw(this->location, table);
    } else {
      FM_CTX c(nullptr);
      c.fm_init();
      SQL_TABLE t(table);
      ROWS out;
      if (fm_table_exists(c, &t.src.d, table) == 0) {
        SQL_VIEW v(t, 0);
        if (view_open_on(c, t, v, 'R', 'W') == 0 && c.fm_exec('o', &v.rec, 1) == 0)
          while (c.fm_exec('F', &v.rec, 1) == 0) out.push_back(std::to_string(v.id()) + ":" + v.name() + ":" + v.city());
        c.fm_exec('c', &v.rec, 1);
        view_close_on(c, t, v);
      }
      c.fm_term();
      return out;
    }
  }
  const DBMS_ENTRY* entry() { return dbms_entry(SQL_DBMS); }
  // Whether the DBMS takes part in the data layer's transactions.
  bool transactional() {
    const DBMS_ENTRY* e = entry();
    return e && (!dbms_is_b(e) || (e->capabilities & 0x8000));
  }
};

TYPED_TEST_SUITE(Conformance, GATEWAYS, GW_NAMES);

// A begin the database refuses (another connection holds the write lock)
// leaves nothing behind: the next transaction begins, and its rollback
// undoes its insert.
TYPED_TEST(Conformance, RefusedBeginLeavesLaterTransactionsWorking) {
  if constexpr (!std::is_same_v<TypeParam, SQLITE_GW>) {
    GTEST_SKIP() << "only SQLite refuses a begin on demand";
  } else {
    this->env_.rec.k.retry_operation_time = 1;
    SQL_TABLE t("customers");
    SQL_VIEW v(t, 0);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    this->insert_rows(*this->a, v, {{1, "Ann", "Rome"}});
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(this->location.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_NE(fm_trans(*this->a, BEGIN, 'W', 0), 0);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_EQ(fm_trans(*this->a, BEGIN, 'W', 0), 0);
    this->insert_rows(*this->a, v, {{2, "Bob", "Oslo"}});
    ASSERT_EQ(fm_trans(*this->a, ROLLBACK, 'W', 0), 0);
    EXPECT_EQ(this->raw("customers"), (ROWS{"1:Ann:Rome"}));
    // A commit takes effect.
    ASSERT_EQ(fm_trans(*this->a, BEGIN, 'W', 0), 0);
    this->insert_rows(*this->a, v, {{3, "Carol", "Oslo"}});
    ASSERT_EQ(fm_trans(*this->a, COMMIT, 'W', 0), 0);
    EXPECT_EQ(this->raw("customers"), (ROWS{"1:Ann:Rome", "3:Carol:Oslo"}));
    this->close_view(*this->a, t, v);
  }
}

// A statement that fails inside a transaction: PostgreSQL aborts the
// transaction, and its commit must fail with nothing written; SQLite keeps
// it going and commits the rest.
TYPED_TEST(Conformance, CommitOfAnAbortedTransactionFails) {
  if constexpr (!TypeParam::sql) {
    GTEST_SKIP() << "the in-memory gateway runs no SQL statements";
  } else {
    constexpr bool aborts = std::is_same_v<TypeParam, PG_GW>;
    SQL_TABLE t("customers");
    SQL_VIEW v(t, 0);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    ASSERT_EQ(fm_trans(*this->a, BEGIN, 'W', 0), 0);
    this->insert_rows(*this->a, v, {{1, "Ann", "Rome"}});
    EXPECT_NE(fm_sql_exec(*this->a, "SELECT no_such_column FROM \"customers\"", "SALES"), 0);
    const int32_t commit = fm_trans(*this->a, COMMIT, 'W', 0);
    if (aborts) {
      EXPECT_NE(commit, 0);
      EXPECT_EQ(this->raw("customers"), ROWS{});
      // The failed commit kept the record: its rollback ends it.
      EXPECT_EQ(fm_trans(*this->a, ROLLBACK, 'W', 0), 0);
    } else {
      EXPECT_EQ(commit, 0);
      EXPECT_EQ(this->raw("customers"), (ROWS{"1:Ann:Rome"}));
    }
    EXPECT_EQ(fm_trans_count(*this->a), 0);
    // The next transaction works.
    ASSERT_EQ(fm_trans(*this->a, BEGIN, 'W', 0), 0);
    this->insert_rows(*this->a, v, {{2, "Bob", "Oslo"}});
    ASSERT_EQ(fm_trans(*this->a, COMMIT, 'W', 0), 0);
    EXPECT_EQ(this->raw("customers").back(), "2:Bob:Oslo");
    this->close_view(*this->a, t, v);
  }
}

// A refused insert (a duplicate key) leaves the transaction usable.
TYPED_TEST(Conformance, RefusedInsertKeepsTheTransaction) {
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  ASSERT_EQ(fm_trans(*this->a, BEGIN, 'W', 0), 0);
  this->insert_rows(*this->a, v, {{1, "Ann", "Rome"}});
  v.set(1, "Again", "Rome");
  EXPECT_EQ(this->a->fm_exec('I', &v.rec, 1), 5);
  this->insert_rows(*this->a, v, {{2, "Bob", "Oslo"}});
  ASSERT_EQ(fm_trans(*this->a, COMMIT, 'W', 0), 0);
  EXPECT_EQ(this->raw("customers"), (ROWS{"1:Ann:Rome", "2:Bob:Oslo"}));
  this->close_view(*this->a, t, v);
}

// A file opened while a transaction is open is part of it: the rollback
// undoes what was written through it.
TYPED_TEST(Conformance, FileOpenedInsideATransactionJoinsIt) {
  SQL_TABLE t("customers");
  SQL_TABLE u("clients", "OTHER");
  {
    SQL_VIEW v(t, 0);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    this->insert_rows(*this->a, v, {{1, "Ann", "Rome"}});
    this->close_view(*this->a, t, v);
  }
  ASSERT_EQ(fm_trans(*this->a, BEGIN, 'W', 0), 0);
  SQL_VIEW v(t, 0);
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  this->insert_rows(*this->a, v, {{2, "Bob", "Oslo"}});
  // A second database of the same DBMS, opened later still.
  SQL_VIEW w(u, 0);
  ASSERT_EQ(this->open_view(*this->a, u, w), 0);
  this->insert_rows(*this->a, w, {{7, "Gus", "Bern"}});
  ASSERT_EQ(fm_trans(*this->a, ROLLBACK, 'W', 0), 0);
  this->close_view(*this->a, u, w);
  this->close_view(*this->a, t, v);
  if (this->transactional()) {
    EXPECT_EQ(this->raw("customers"), (ROWS{"1:Ann:Rome"}));
  } else {
    // The in-memory gateway writes at once: the entry names no transactions.
    EXPECT_EQ(this->raw("customers"), (ROWS{"1:Ann:Rome", "2:Bob:Oslo"}));
  }
}

// Alpha fields hold the engine's code page: bytes above 127 go to the
// database and come back unchanged, and bound on a key they select.
TYPED_TEST(Conformance, CodePageBytesRoundTrip) {
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  this->insert_rows(*this->a, v, {{1, "Caf\xE9", "\xC5rhus"}, {2, "M\xFCller", "K\xF6ln"}, {3, "\x80uro", "Z\xFCrich"}});
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  std::vector<std::string> names;
  while (this->a->fm_exec('F', &v.rec, 1) == 0) names.push_back(v.name() + "/" + v.city());
  this->a->fm_exec('c', &v.rec, 1);
  EXPECT_EQ(names, (std::vector<std::string>{"Caf\xE9/\xC5rhus", "M\xFCller/K\xF6ln", "\x80uro/Z\xFCrich"}));
  this->close_view(*this->a, t, v);
  if constexpr (std::is_same_v<TypeParam, PG_GW>) {
    // The database holds the characters, not the bytes.
    PGconn* c = PQconnectdb(this->location.c_str());
    PGresult* r = PQexec(c, "SELECT \"NAME\" FROM \"customers\" WHERE \"ID\" = 1");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);
    EXPECT_STREQ(PQgetvalue(r, 0, 0), "Caf\xC3\xA9");
    PQclear(r);
    PQfinish(c);
  }
}

// A NUL byte inside an alpha value: kept where the DBMS can store it,
// refused with an error (and nothing stored) where a text column cannot.
TYPED_TEST(Conformance, NulInAnAlphaFieldIsKeptOrRefused) {
  constexpr bool refuses = std::is_same_v<TypeParam, PG_GW>;
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  v.set(1, "ab", "x");
  v.values[static_cast<std::size_t>(v.rec.slots[1].offset) + 2] = 0;
  v.values[static_cast<std::size_t>(v.rec.slots[1].offset) + 3] = 'c';
  const int32_t r = this->a->fm_exec('I', &v.rec, 1);
  if (refuses) {
    EXPECT_NE(r, 0);
    EXPECT_EQ(this->raw("customers"), ROWS{});
  } else {
    ASSERT_EQ(r, 0);
    v.set(0, "", "");
    ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
    ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
    EXPECT_EQ(v.name(), std::string("ab\0c", 4));
    this->a->fm_exec('c', &v.rec, 1);
  }
  this->close_view(*this->a, t, v);
}

// A connection the server drops is replaced at the next statement; inside
// a transaction the commit fails, for the transaction went with it.
TYPED_TEST(Conformance, LostConnectionIsReplaced) {
  if constexpr (!std::is_same_v<TypeParam, PG_GW>) {
    GTEST_SKIP() << "only a server drops connections";
  } else {
    auto drop_others = [this] {
      PGconn* c = PQconnectdb(this->location.c_str());
      PQclear(PQexec(c, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                        "AND datname = 'sales'"));
      PQfinish(c);
    };
    SQL_TABLE t("customers");
    SQL_VIEW v(t, 0);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    this->insert_rows(*this->a, v, {{1, "Ann", "Rome"}});
    drop_others();
    this->insert_rows(*this->a, v, {{2, "Bob", "Oslo"}});
    EXPECT_EQ(this->scan(*this->a, v), (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(fm_trans(*this->a, BEGIN, 'W', 0), 0);
    this->insert_rows(*this->a, v, {{3, "Carol", "Oslo"}});
    drop_others();
    v.set(4, "Dan", "Rome");
    EXPECT_NE(this->a->fm_exec('I', &v.rec, 1), 0);
    EXPECT_NE(fm_trans(*this->a, COMMIT, 'W', 0), 0);
    EXPECT_EQ(fm_trans(*this->a, ROLLBACK, 'W', 0), 0);
    EXPECT_EQ(this->raw("customers"), (ROWS{"1:Ann:Rome", "2:Bob:Oslo"}));
    this->insert_rows(*this->a, v, {{5, "Eve", "Paris"}});
    EXPECT_EQ(this->raw("customers").back(), "5:Eve:Paris");
    this->close_view(*this->a, t, v);
  }
}

// A table copied inside one database takes inserts.
TYPED_TEST(Conformance, CopiedTableTakesInserts) {
  SQL_TABLE t("customers");
  {
    SQL_VIEW v(t, 0);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    this->insert_rows(*this->a, v, {{1, "Ann", "Rome"}, {2, "Bob", "Oslo"}});
    this->close_view(*this->a, t, v);
  }
  SQL_TABLE copy("copied");
  int32_t skipped = -1;
  ASSERT_EQ(fm_table_copy(*this->a, &t.ofr, "customers", &copy.ofr, "copied", &skipped), 0);
  SQL_VIEW v(copy, 0);
  ASSERT_EQ(this->open_view(*this->a, copy, v), 0);
  this->insert_rows(*this->a, v, {{3, "Carol", "Oslo"}, {4, "Dan", "Rome"}});
  this->close_view(*this->a, copy, v);
  EXPECT_EQ(this->raw("copied"), (ROWS{"1:Ann:Rome", "2:Bob:Oslo", "3:Carol:Oslo", "4:Dan:Rome"}));
}

}  // namespace
