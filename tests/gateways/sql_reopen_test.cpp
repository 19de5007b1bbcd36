// The cursors of a data file on SQLite and PostgreSQL while the file is
// closed and opened again under them: a nested open with stronger letters
// (and its close) reopens the file, and its cursors read, lock and close
// as before, the records they locked staying locked; a file closed with
// cursors still open leaves them answering an error to what needs the
// table, until the file opens again; its database disconnected then closes
// the connection at once, and the cursors run on the next one.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fm/cycle/table_ops.h"
#include "fm/txn/trans.h"
#include "support/gw_kinds.h"

namespace {

constexpr int BEGIN = 1, COMMIT = 6, ROLLBACK = 7;  // the kinds of fm_trans

// What the engine keeps of the database "sales" open, as the system shows
// it, per gateway: SQLite the files of the database open in the process,
// PostgreSQL the sessions on the server (which end a moment after their
// close: asked again until they are gone). And the rows a scan has read
// from the database before its next read: SQLite steps the statement row
// by row, PostgreSQL fetches a first batch of 100.
template <class G>
struct HELD;
template <>
struct HELD<SQLITE_GW> {
  static constexpr int ROWS_IN_HAND = 1;
  static int connections(const std::string& location) {
    const std::string file = std::filesystem::weakly_canonical(location).string();
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
      if (!ec && target.rfind(file, 0) == 0) ++n;
    }
    return n;
  }
};
template <>
struct HELD<PG_GW> {
  static constexpr int ROWS_IN_HAND = 100;
  static int connections(const std::string& location) {
    int n = 0;
    for (int i = 0; i < 500; ++i) {
      PGconn* c = PQconnectdb(location.c_str());
      PGresult* r = PQexec(c, "SELECT COUNT(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND datname = 'sales'");
      n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
      PQclear(r);
      PQfinish(c);
      if (n == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return n;
  }
};

template <class G>
class SqlReopen : public GW_TEST<G> {
 protected:
  // Rows 1 to 3 in a new table.
  void fill(SQL_TABLE& t) {
    SQL_VIEW w(t, 0);
    ASSERT_EQ(this->open_view(*this->a, t, w), 0);
    this->insert_rows(*this->a, w, {{1, "Ann", "Rome"}, {2, "Bob", "Oslo"}, {3, "Cid", "Lima"}});
    this->close_view(*this->a, t, w);
  }
  // Rows 1 to n in a new table.
  void fill(SQL_TABLE& t, int n) {
    SQL_VIEW w(t, 0);
    ASSERT_EQ(this->open_view(*this->a, t, w), 0);
    for (int i = 1; i <= n; ++i) {
      w.set(i, "Kept", "Rome");
      ASSERT_EQ(this->a->fm_exec('I', &w.rec, 1), 0) << i;
    }
    this->close_view(*this->a, t, w);
  }
  // Reads on until the scan ends: the rows read and the last status.
  int32_t read_on(SQL_VIEW& v, int* rows) {
    int32_t r = 0;
    while ((r = this->a->fm_exec('F', &v.rec, 1)) == 0) ++*rows;
    return r;
  }
  // A fetch of context c on a view with the lock flag: its status and the
  // id read; the scan closed again (the lock, when taken, kept).
  int32_t fetch_first(FM_CTX& c, SQL_VIEW& v, int32_t* id) {
    int32_t r = c.fm_exec('o', &v.rec, 1);
    if (r == 0) r = c.fm_exec('F', &v.rec, 1);
    *id = v.id();
    c.fm_exec('c', &v.rec, 1);
    return r;
  }
  // A locking read of the first record: its status, and the id read.
  int32_t lock_first(SQL_VIEW& v, int32_t* id) {
    int32_t r = this->a->fm_exec('o', &v.rec, 1);
    if (r == 0) r = this->a->fm_exec('F', &v.rec, 1);
    *id = v.id();
    this->a->fm_exec('u', &v.rec, 1);
    this->a->fm_exec('c', &v.rec, 1);
    return r;
  }
};

using SQL_GATEWAYS = ::testing::Types<SQLITE_GW, PG_GW>;
TYPED_TEST_SUITE(SqlReopen, SQL_GATEWAYS, GW_NAMES);

// Contexts of their own on threads of their own open, read and close the
// same data file again and again at once: every open reads every row, and
// once a row was added through another context every open reads it too.
TYPED_TEST(SqlReopen, ContextsOnThreadsOfTheirOwnOpenAndCloseAFileAgainAndAgainAtOnce) {
  SQL_TABLE t("threads");
  this->fill(t);
  for (const std::vector<int32_t>& want : {std::vector<int32_t>{1, 2, 3}, std::vector<int32_t>{1, 2, 3, 4}}) {
    SCOPED_TRACE(std::to_string(want.size()) + " rows");
    if (want.size() == 4) {
      SQL_VIEW w(t, 0);
      ASSERT_EQ(this->open_view(*this->a, t, w), 0);
      this->insert_rows(*this->a, w, {{4, "Dan", "Bern"}});
      this->close_view(*this->a, t, w);
    }
    std::atomic<int> wrong{0};
    auto body = [&]() {
      FM_CTX c(nullptr);
      c.fm_init();
      SQL_TABLE mine("threads");
      for (int round = 0; round < 25 && wrong == 0; ++round) {
        SQL_VIEW v(mine, 0);
        if (view_open_on(c, mine, v, 'R', 'W') != 0) {
          ++wrong;
          break;
        }
        if (this->scan(c, v) != want) ++wrong;
        view_close_on(c, mine, v);
        if (mine.ofr.open_count != 0) ++wrong;
      }
      c.fm_term();
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(body);
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

// Opened for reading, then again inside with write and no sharing (the
// file reopened), then that inner open closed (reopened back): a scan
// open across both reopens reads on, and the cursors open, fetch and lock
// after each.
TYPED_TEST(SqlReopen, CursorsOpenAcrossAReopenReadAndLockAfterIt) {
  SQL_TABLE t("reopened");
  this->fill(t);
  SQL_VIEW plain(t, 0), locking(t, 0);
  locking.rec.options.set_flag(OPT_LOCK);
  ASSERT_EQ(this->open_view(*this->a, t, plain, 'R', 'W'), 0);
  ASSERT_EQ(this->open_view(*this->a, t, locking, 'R', 'W'), 0);
  ASSERT_EQ(this->a->fm_exec('o', &plain.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &plain.rec, 1), 0);
  EXPECT_EQ(plain.id(), 1);
  const std::vector<int32_t> all{1, 2, 3};
  for (const bool inner : {true, false}) {
    SCOPED_TRACE(inner ? "reopened for the inner open" : "reopened for the outer open");
    if (inner) {
      ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'N', 'N'), 0);
      EXPECT_EQ(t.ofr.open_count, 2);
    } else {
      ASSERT_EQ(fm_datafile_close(*this->a, &t.ofr), 0);
      EXPECT_EQ(t.ofr.open_count, 1);
    }
    if (inner) {
      // The scan open before the reopen reads on.
      ASSERT_EQ(this->a->fm_exec('F', &plain.rec, 1), 0);
      EXPECT_EQ(plain.id(), 2);
      this->a->fm_exec('c', &plain.rec, 1);
    }
    EXPECT_EQ(this->scan(*this->a, plain), all);
    int32_t id = 0;
    EXPECT_EQ(this->lock_first(locking, &id), 0);
    EXPECT_EQ(id, 1);
    plain.set(10 + (inner ? 1 : 2), "New", "Pisa");
    EXPECT_EQ(this->a->fm_exec('I', &plain.rec, 1), 0);
    EXPECT_EQ(this->a->fm_exec('D', &plain.rec, 1), 0);
  }
  this->close_view(*this->a, t, locking);
  this->close_view(*this->a, t, plain);
  EXPECT_EQ(t.ofr.open_count, 0);
  EXPECT_EQ(this->raw("reopened"), (ROWS{"1:Ann:Rome", "2:Bob:Oslo", "3:Cid:Lima"}));
}

// The file's last close with two cursors still open (one scanning): a new
// scan, a locking read and an insert answer an error, the close of the
// cursors is clean, and once the file opens again the same cursors read
// and lock.
TYPED_TEST(SqlReopen, CursorsOfAClosedFileAnswerAnErrorUntilItOpensAgain) {
  SQL_TABLE t("closed");
  this->fill(t);
  SQL_VIEW plain(t, 0), locking(t, 0);
  locking.rec.options.set_flag(OPT_LOCK);
  ASSERT_EQ(this->open_view(*this->a, t, plain), 0);
  ASSERT_EQ(this->open_view(*this->a, t, locking), 0);
  ASSERT_EQ(this->a->fm_exec('o', &plain.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &plain.rec, 1), 0);
  ASSERT_EQ(fm_datafile_close(*this->a, &t.ofr), 0);
  ASSERT_EQ(t.ofr.open_count, 0);
  this->a->fm_exec('c', &plain.rec, 1);
  EXPECT_EQ(this->a->fm_exec('o', &plain.rec, 1), 61);
  int32_t id = 0;
  EXPECT_EQ(this->lock_first(locking, &id), 61);
  plain.set(20, "New", "Pisa");
  EXPECT_EQ(this->a->fm_exec('I', &plain.rec, 1), 61);
  this->a->fm_exec('c', &plain.rec, 1);

  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  EXPECT_EQ(this->scan(*this->a, plain), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(this->lock_first(locking, &id), 0);
  EXPECT_EQ(id, 1);
  this->close_view(*this->a, t, locking);
  this->close_view(*this->a, t, plain);
  EXPECT_EQ(this->raw("closed"), (ROWS{"1:Ann:Rome", "2:Bob:Oslo", "3:Cid:Lima"}));
}

// The file closed with a scan open and a locking cursor used on it (its
// record still locked), then its database disconnected: the connection
// closes at once (nothing of it is left open, the lock goes with it), the
// scan fails at its next read of the database (the rows in hand read
// first), a locking read answers 61, the cursors close
// cleanly, and once the file opens again (a new connection) the same
// cursors read every row and lock.
TYPED_TEST(SqlReopen, CursorsOfAFileWhoseDatabaseWasDisconnectedFailAndTheConnectionCloses) {
  constexpr int ROWS_KEPT = 150;
  this->env_.rec.k.multi_user = true;
  SQL_TABLE t("gone");
  this->fill(t, ROWS_KEPT);
  SQL_VIEW plain(t, 0), locking(t, 0);
  locking.rec.options.set_flag(OPT_LOCK);
  locking.rec.options2.set_flag(OPT2_NO_TRANS);
  ASSERT_EQ(this->open_view(*this->a, t, plain), 0);
  ASSERT_EQ(this->open_view(*this->a, t, locking), 0);
  int32_t id = 0;
  ASSERT_EQ(this->fetch_first(*this->a, locking, &id), 0);
  ASSERT_EQ(this->a->fm_exec('o', &plain.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &plain.rec, 1), 0);
  // The other context's locking read of the first record (its lock given
  // back, its connection closed again).
  auto other_reads = [&] {
    SQL_TABLE u("gone");
    SQL_VIEW other(u, 0);
    other.rec.options.set_flag(OPT_LOCK);
    other.rec.options2.set_flag(OPT2_NO_TRANS);
    int32_t r = this->open_view(*this->b, u, other);
    int32_t first = 0;
    if (r == 0) r = this->fetch_first(*this->b, other, &first);
    this->b->fm_exec('u', &other.rec, 1);
    this->close_view(*this->b, u, other);
    fm_db_disconnect(*this->b, "SALES");
    return r;
  };
  ASSERT_EQ(fm_datafile_close(*this->a, &t.ofr), 0);
  EXPECT_EQ(other_reads(), 22);
  ASSERT_EQ(fm_db_disconnect(*this->a, "SALES"), 1);
  EXPECT_EQ(HELD<TypeParam>::connections(this->location), 0);
  EXPECT_EQ(other_reads(), 0);
  int rows = 1;
  EXPECT_NE(this->read_on(plain, &rows), 60);
  EXPECT_EQ(rows, HELD<TypeParam>::ROWS_IN_HAND);
  EXPECT_NE(this->read_on(plain, &rows), 0);
  EXPECT_EQ(this->lock_first(locking, &id), 61);
  this->a->fm_exec('c', &plain.rec, 1);

  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  EXPECT_EQ(this->scan(*this->a, plain).size(), static_cast<std::size_t>(ROWS_KEPT));
  EXPECT_EQ(this->lock_first(locking, &id), 0);
  EXPECT_EQ(id, 1);
  this->close_view(*this->a, t, locking);
  this->close_view(*this->a, t, plain);
  EXPECT_EQ(this->raw("gone").size(), static_cast<std::size_t>(ROWS_KEPT));
  this->env_.rec.k.multi_user = false;
}

// Cursors that read, locked and wrote before their file closed and its
// database was disconnected, used again once the file opened on a new
// connection (whose statements another cursor made first): inside a
// transaction of the new connection they scan (seeing its insert), write,
// read at a position and lock there, and the rollback undoes it all.
TYPED_TEST(SqlReopen, CursorsAfterADisconnectRunOnTheNewConnection) {
  this->env_.rec.k.multi_user = true;
  SQL_TABLE t("again");
  this->fill(t);
  SQL_VIEW plain(t, 0), locking(t, 0), fresh(t, 0);
  locking.rec.options.set_flag(OPT_LOCK);
  ASSERT_EQ(this->open_view(*this->a, t, plain), 0);
  ASSERT_EQ(this->open_view(*this->a, t, locking), 0);
  auto use = [&](SQL_VIEW& v, int32_t id) {
    EXPECT_EQ(this->scan(*this->a, v), (std::vector<int32_t>{1, 2, 3}));
    v.set(id, "New", "Pisa");
    EXPECT_EQ(this->a->fm_exec('I', &v.rec, 1), 0);
    EXPECT_EQ(this->a->fm_exec('G', &v.rec, 1), 0);
    EXPECT_EQ(v.id(), id);
    EXPECT_EQ(this->a->fm_exec('D', &v.rec, 1), 0);
  };
  use(plain, 10);
  int32_t id = 0;
  ASSERT_EQ(this->lock_first(locking, &id), 0);
  ASSERT_EQ(fm_datafile_close(*this->a, &t.ofr), 0);
  ASSERT_EQ(fm_db_disconnect(*this->a, "SALES"), 1);
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(this->a->fm_exec('p', &fresh.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('b', &fresh.rec, 1), 0);
  use(fresh, 11);
  int32_t fresh_id = 0;
  EXPECT_EQ(this->lock_first(fresh, &fresh_id), 0);

  ASSERT_EQ(fm_trans(*this->a, BEGIN, 'W', 0), 0);
  fresh.set(20, "Tmp", "Nice");
  ASSERT_EQ(this->a->fm_exec('I', &fresh.rec, 1), 0);
  // A statement of the old connection would not see the transaction's row
  // (and its write would wait for the transaction's lock).
  ASSERT_EQ(this->scan(*this->a, plain), (std::vector<int32_t>{1, 2, 3, 20}));
  plain.set(21, "Tmp", "Nice");
  EXPECT_EQ(this->a->fm_exec('I', &plain.rec, 1), 0);
  EXPECT_EQ(this->a->fm_exec('G', &plain.rec, 1), 0);
  EXPECT_EQ(plain.id(), 21);
  EXPECT_EQ(this->lock_first(locking, &id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(this->scan(*this->a, locking), (std::vector<int32_t>{1, 2, 3, 20, 21}));
  EXPECT_EQ(fm_trans(*this->a, ROLLBACK, 'W', 0), 0);
  EXPECT_EQ(this->scan(*this->a, plain), (std::vector<int32_t>{1, 2, 3}));
  this->a->fm_exec('e', &fresh.rec, 1);
  this->a->fm_exec('r', &fresh.rec, 1);
  this->close_view(*this->a, t, locking);
  this->close_view(*this->a, t, plain);
  EXPECT_EQ(this->raw("again"), (ROWS{"1:Ann:Rome", "2:Bob:Oslo", "3:Cid:Lima"}));
  this->env_.rec.k.multi_user = false;
}

// A record locked through a cursor stays locked while its file is reopened
// under it (a nested open with stronger letters, then that open's close):
// the other context reads it without its lock (22) until the lock step
// releases it. Locked again, it stays so across the file's last close
// while the cursor is open, until the cursor's lock step, its close or the
// end of the transaction it was locked in releases it.
TYPED_TEST(SqlReopen, ARecordLockedBeforeAReopenStaysLockedAcrossIt) {
  this->env_.rec.k.multi_user = true;
  SQL_TABLE t("held"), u("held");
  this->fill(t);
  SQL_VIEW locking(t, 0), other(u, 0);
  for (SQL_VIEW* v : {&locking, &other}) {
    v->rec.options.set_flag(OPT_LOCK);
    v->rec.options2.set_flag(OPT2_NO_TRANS);  // the lock step unlocks at the gateway
  }
  ASSERT_EQ(this->open_view(*this->a, t, locking), 0);
  ASSERT_EQ(this->open_view(*this->b, u, other), 0);
  int32_t id = 0;
  ASSERT_EQ(this->fetch_first(*this->a, locking, &id), 0);
  ASSERT_EQ(id, 1);
  for (const bool inner : {true, false}) {
    SCOPED_TRACE(inner ? "reopened for the inner open" : "reopened for the outer open");
    if (inner) {
      ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'N', 'N'), 0);
    } else {
      ASSERT_EQ(fm_datafile_close(*this->a, &t.ofr), 0);
    }
    EXPECT_EQ(this->fetch_first(*this->b, other, &id), 22);
    EXPECT_EQ(id, 1);
  }
  EXPECT_EQ(this->a->fm_exec('u', &locking.rec, 1), 0);
  EXPECT_EQ(this->fetch_first(*this->b, other, &id), 0);
  EXPECT_EQ(this->b->fm_exec('u', &other.rec, 1), 0);

  // Each end of the lock: the cursor's lock step, its close, the commit of
  // the transaction it was locked in.
  for (const char end : {'u', 'r', 'C'}) {
    SCOPED_TRACE(end);
    if (!t.ofr.open_count) {
      ASSERT_EQ(this->open_view(*this->a, t, locking), 0);
    }
    if (end == 'C') {
      ASSERT_EQ(fm_trans(*this->a, BEGIN, 'W', 0), 0);
    }
    ASSERT_EQ(this->fetch_first(*this->a, locking, &id), 0);
    ASSERT_EQ(fm_datafile_close(*this->a, &t.ofr), 0);
    EXPECT_EQ(this->fetch_first(*this->b, other, &id), 22);
    auto release = [&] {
      this->a->fm_exec('e', &locking.rec, 1);
      this->a->fm_exec('r', &locking.rec, 1);
    };
    if (end == 'C') {
      EXPECT_EQ(fm_trans(*this->a, COMMIT, 'W', 0), 0);
    } else if (end == 'u') {
      EXPECT_EQ(this->a->fm_exec('u', &locking.rec, 1), 0);
    } else {
      release();
    }
    EXPECT_EQ(this->fetch_first(*this->b, other, &id), 0);
    EXPECT_EQ(this->b->fm_exec('u', &other.rec, 1), 0);
    if (end != 'r') release();
  }
  this->close_view(*this->b, u, other);
  this->env_.rec.k.multi_user = false;
}

}  // namespace
