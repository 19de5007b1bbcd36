// What the SQLite gateway asks of SQLite when a data file and its view are
// opened again and again on one connection (a sub-task's view opened for
// every record of its caller): a statement of the same text is compiled
// once, the table's presence and columns are looked up once, and the rows
// read are the same every time. Two cursors of one text at once each get a
// statement of their own; a table dropped through the connection is made
// again at its next open, and so is one dropped by another connection. A
// scan's text made for an earlier cursor serves a later one only while the
// definition still reads the same. The cursor of a closed view, kept for the
// next view of its table, serves views of that table only and lets its
// connection close at a disconnect. While a scan of the connection holds its
// read open, the schema's version is read once; a read begun after another
// program changed the file reads it again.
#include <dlfcn.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fm/cycle/table_ops.h"
#include "support/gw_kinds.h"

namespace {

struct COUNTS {
  int64_t compiled = 0, lookups = 0;
};

// The module's counts, read from the module the data layer loaded.
COUNTS counts() {
  COUNTS c;
  void* h = ::dlopen(QUARN_GW_DIR "/libqnsqlite.so", RTLD_NOW | RTLD_NOLOAD);
  if (!h) return {-1, -1};
  using FN = void (*)(int64_t*, int64_t*);
  if (auto fn = reinterpret_cast<FN>(::dlsym(h, "qnsqlite_counts"))) fn(&c.compiled, &c.lookups);
  ::dlclose(h);
  return c;
}
// The descriptors this process holds open on the database file (its
// connections' handles).
int open_handles(const std::string& location) {
  const std::string file = std::filesystem::weakly_canonical(location).string();
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target == file) ++n;
  }
  return n;
}
// The module's reads of the schema's version.
int64_t version_reads() {
  int64_t n = -1;
  void* h = ::dlopen(QUARN_GW_DIR "/libqnsqlite.so", RTLD_NOW | RTLD_NOLOAD);
  if (!h) return n;
  using FN = void (*)(int64_t*);
  if (auto fn = reinterpret_cast<FN>(::dlsym(h, "qnsqlite_version_reads"))) fn(&n);
  ::dlclose(h);
  return n;
}

class SqliteStmtReuse : public GW_TEST<SQLITE_GW> {
 protected:
  void fill(SQL_TABLE& t) {
    SQL_VIEW w(t, 0);
    ASSERT_EQ(open_view(*a, t, w), 0);
    insert_rows(*a, w, {{1, "Ann", "Rome"}, {2, "Bob", "Oslo"}, {3, "Cid", "Lima"}});
    close_view(*a, t, w);
  }
  // The file and a view of it opened, scanned and closed again.
  std::vector<int32_t> open_scan_close(SQL_TABLE& t, uint8_t key = 0) {
    SQL_VIEW v(t, key);
    EXPECT_EQ(open_view(*a, t, v, 'R', 'W'), 0);
    std::vector<int32_t> ids = scan(*a, v);
    close_view(*a, t, v);
    EXPECT_EQ(t.ofr.open_count, 0);
    return ids;
  }
};

TEST_F(SqliteStmtReuse, AFileAndItsViewOpenedAgainCompileAndLookUpNothingMore) {
  SQL_TABLE t("reused");
  fill(t);
  const std::vector<int32_t> all{1, 2, 3};
  ASSERT_EQ(open_scan_close(t), all);
  const COUNTS first = counts();
  ASSERT_GE(first.compiled, 1);
  ASSERT_GE(first.lookups, 1);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(open_scan_close(t), all) << i;
  const COUNTS after = counts();
  EXPECT_EQ(after.compiled - first.compiled, 0);
  EXPECT_EQ(after.lookups - first.lookups, 0);
  // A second context has a connection of its own: it compiles and looks
  // up once for itself.
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*b, t, v, 'R', 'W'), 0);
  EXPECT_EQ(scan(*b, v), all);
  close_view(*b, t, v);
  const COUNTS other = counts();
  EXPECT_GE(other.compiled - after.compiled, 1);
  EXPECT_GE(other.lookups - after.lookups, 1);
}

TEST_F(SqliteStmtReuse, TwoCursorsOfOneTextReadSideBySide) {
  SQL_TABLE t("twice");
  fill(t);
  for (int round = 0; round < 2; ++round) {
    SQL_VIEW x(t, 0), y(t, 0);
    ASSERT_EQ(open_view(*a, t, x, 'R', 'W'), 0);
    ASSERT_EQ(open_view(*a, t, y, 'R', 'W'), 0);
    const COUNTS before = counts();
    ASSERT_EQ(a->fm_exec('o', &x.rec, 1), 0);
    ASSERT_EQ(a->fm_exec('F', &x.rec, 1), 0);
    ASSERT_EQ(a->fm_exec('F', &x.rec, 1), 0);
    ASSERT_EQ(a->fm_exec('o', &y.rec, 1), 0);
    std::vector<int32_t> xs{x.id()}, ys;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(a->fm_exec('F', &y.rec, 1), 0);
      ys.push_back(y.id());
      const int32_t r = a->fm_exec('F', &x.rec, 1);
      if (r == 0) xs.push_back(x.id());
    }
    EXPECT_EQ(xs, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(ys, (std::vector<int32_t>{1, 2, 3}));
    a->fm_exec('c', &x.rec, 1);
    a->fm_exec('c', &y.rec, 1);
    // The second round finds both statements kept.
    if (round == 1) {
      EXPECT_EQ(counts().compiled - before.compiled, 0);
    }
    a->fm_exec('e', &y.rec, 1);
    a->fm_exec('r', &y.rec, 1);
    close_view(*a, t, x);
  }
}

// The key's segments changed in the same definition between two opens: the
// second scan reads in the new order, not by the text of the first.
TEST_F(SqliteStmtReuse, AScanTextIsTakenAgainOnlyForTheSameDefinitionContent) {
  SQL_TABLE t("rekeyed");
  fill(t);
  // Key 1: CITY, then ID.
  ASSERT_EQ(open_scan_close(t, 1), (std::vector<int32_t>{3, 2, 1}));
  ASSERT_EQ(open_scan_close(t, 1), (std::vector<int32_t>{3, 2, 1}));
  const uint8_t flags = t.src.d.segs[1].flags;
  t.src.d.segs[1].field = 1;  // NAME, then ID
  EXPECT_EQ(open_scan_close(t, 1), (std::vector<int32_t>{1, 2, 3}));
  t.src.d.segs[1].flags = static_cast<uint8_t>(flags | SEG_DESCENDING);
  EXPECT_EQ(open_scan_close(t, 1), (std::vector<int32_t>{3, 2, 1}));
  t.src.d.segs[1].flags = flags;
  t.src.d.segs[1].field = 2;
  EXPECT_EQ(open_scan_close(t, 1), (std::vector<int32_t>{3, 2, 1}));
  // The first key (ID) beside it keeps its own text.
  EXPECT_EQ(open_scan_close(t, 0), (std::vector<int32_t>{1, 2, 3}));
}

// The table dropped through the connection (by the data layer, or by a
// statement of the application): its next open makes it again, empty.
TEST_F(SqliteStmtReuse, ATableDroppedThroughTheConnectionIsMadeAgainAtItsNextOpen) {
  for (const bool by_statement : {false, true}) {
    SCOPED_TRACE(by_statement ? "DROP TABLE statement" : "table delete");
    SQL_TABLE t("dropped");
    fill(t);
    ASSERT_EQ(open_scan_close(t), (std::vector<int32_t>{1, 2, 3}));
    if (by_statement)
      ASSERT_EQ(fm_sql_exec(*a, "DROP TABLE \"dropped\"", "SALES"), 0);
    else
      ASSERT_EQ(fm_table_delete(*a, &t.src.d, "dropped"), 0);
    EXPECT_EQ(open_scan_close(t), (std::vector<int32_t>{}));
    EXPECT_EQ(raw("dropped"), ROWS{});
  }
}

// The table dropped by another connection to the file (another program):
// the schema's version moved, so the next open asks again and makes it.
TEST_F(SqliteStmtReuse, ATableDroppedByAnotherConnectionIsMadeAgainAtItsNextOpen) {
  SQL_TABLE t("elsewhere");
  fill(t);
  ASSERT_EQ(open_scan_close(t), (std::vector<int32_t>{1, 2, 3}));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE \"elsewhere\"", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(open_scan_close(t), (std::vector<int32_t>{}));
  EXPECT_EQ(raw("elsewhere"), ROWS{});
  // Once the made table is known, reopened while nothing changed, it is not
  // looked up again.
  EXPECT_EQ(open_scan_close(t), (std::vector<int32_t>{}));
  const COUNTS before = counts();
  EXPECT_EQ(open_scan_close(t), (std::vector<int32_t>{}));
  EXPECT_EQ(counts().lookups, before.lookups);
}

// A scan in hand (its read transaction open on the connection's main
// handle): the sub-task's opens of another table read the schema's version
// once. Another program drops that table; a scan begun after it (a new read
// of the file) sees the change, and the next open makes the table again.
TEST_F(SqliteStmtReuse, AReadHeldOpenReadsTheSchemaVersionOnceAndANewReadSeesAnotherProgramsDrop) {
  SQL_TABLE held("held"), t("beside");
  fill(held);
  fill(t);
  const std::vector<int32_t> all{1, 2, 3};
  SQL_VIEW h(held, 0);
  ASSERT_EQ(open_view(*a, held, h, 'R', 'W'), 0);
  ASSERT_EQ(a->fm_exec('o', &h.rec, 1), 0);
  ASSERT_EQ(a->fm_exec('F', &h.rec, 1), 0);
  ASSERT_EQ(open_scan_close(t), all);
  const int64_t reads = version_reads();
  ASSERT_GE(reads, 1);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(open_scan_close(t), all) << i;
  EXPECT_EQ(version_reads(), reads);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE \"beside\"", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // The held scan reads on from its snapshot; ended and begun again, it
  // reads the file as it now is.
  ASSERT_EQ(a->fm_exec('F', &h.rec, 1), 0);
  EXPECT_EQ(h.id(), 2);
  a->fm_exec('c', &h.rec, 1);
  ASSERT_EQ(a->fm_exec('o', &h.rec, 1), 0);
  ASSERT_EQ(a->fm_exec('F', &h.rec, 1), 0);
  EXPECT_EQ(h.id(), 1);
  EXPECT_EQ(open_scan_close(t), (std::vector<int32_t>{}));
  EXPECT_GT(version_reads(), reads);
  EXPECT_EQ(raw("beside"), ROWS{});
  a->fm_exec('c', &h.rec, 1);
  close_view(*a, held, h);
}

// Views of two tables opened in turn: each takes the cursor its own table's
// last view left, reads its own rows, and nothing is compiled after the
// first round.
TEST_F(SqliteStmtReuse, KeptCursorsServeTheViewsOfTheirOwnTable) {
  SQL_TABLE t("first"), u("second");
  fill(t);
  {
    SQL_VIEW w(u, 0);
    ASSERT_EQ(open_view(*a, u, w), 0);
    insert_rows(*a, w, {{7, "Dan", "Bern"}, {8, "Eve", "Kiev"}});
    close_view(*a, u, w);
  }
  ASSERT_EQ(open_scan_close(t), (std::vector<int32_t>{1, 2, 3}));
  ASSERT_EQ(open_scan_close(u), (std::vector<int32_t>{7, 8}));
  const COUNTS first = counts();
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(open_scan_close(t, i % 2 ? 1 : 0), i % 2 ? (std::vector<int32_t>{3, 2, 1}) : (std::vector<int32_t>{1, 2, 3}))
        << i;
    ASSERT_EQ(open_scan_close(u), (std::vector<int32_t>{7, 8})) << i;
  }
  // Key 1 was scanned once in the first round of the loop.
  EXPECT_LE(counts().compiled - first.compiled, 1);
  EXPECT_EQ(raw("first"), (ROWS{"1:Ann:Rome", "2:Bob:Oslo", "3:Cid:Lima"}));
  EXPECT_EQ(raw("second"), (ROWS{"7:Dan:Bern", "8:Eve:Kiev"}));
}

// The database disconnected once its files closed: the cursors kept from
// its closed views go with their statements, so the connection closes at
// once (no handle of the file left open); the next open connects anew and
// compiles its statements again.
TEST_F(SqliteStmtReuse, KeptCursorsLetTheirConnectionCloseAtADisconnect) {
  SQL_TABLE t("closing");
  fill(t);
  const std::vector<int32_t> all{1, 2, 3};
  ASSERT_EQ(open_scan_close(t), all);
  ASSERT_EQ(open_scan_close(t), all);
  ASSERT_GT(open_handles(location), 0);
  ASSERT_EQ(fm_db_disconnect(*a, "SALES"), 1);
  EXPECT_EQ(open_handles(location), 0);
  const COUNTS before = counts();
  EXPECT_EQ(open_scan_close(t), all);
  EXPECT_GE(counts().compiled - before.compiled, 1);
}

// A scan opens where no read of the connection is held: beside another
// view's scan still reading, on a handle of its own; once that scan read
// to its end or closed, on the connection's handle, no handle made. Each
// case starts on a fresh connection.
TEST_F(SqliteStmtReuse, AScanOpensOnAHandleOfItsOwnOnlyWhileAnotherReadIsHeld) {
  SQL_TABLE t("beside");
  fill(t);
  struct CASE {
    const char* what;
    int fetches;  // of the first view before the second opens
    bool closed;  // the first view's scan closed then
    int handles;  // made by the second view's scan
  };
  for (const CASE& c : {CASE{"the other scan mid-way", 1, false, 1}, CASE{"the other scan read to its end", 4, false, 0},
                        CASE{"the other scan closed mid-way", 1, true, 0}}) {
    SCOPED_TRACE(c.what);
    SQL_VIEW x(t, 0), y(t, 0);
    ASSERT_EQ(open_view(*a, t, x, 'R', 'W'), 0);
    ASSERT_EQ(open_view(*a, t, y, 'R', 'W'), 0);
    ASSERT_EQ(a->fm_exec('o', &x.rec, 1), 0);
    for (int i = 0; i < c.fetches; ++i) EXPECT_EQ(a->fm_exec('F', &x.rec, 1), i < 3 ? 0 : 60);
    if (c.closed) a->fm_exec('c', &x.rec, 1);
    const int before = open_handles(location);
    ASSERT_EQ(a->fm_exec('o', &y.rec, 1), 0);
    ASSERT_EQ(a->fm_exec('F', &y.rec, 1), 0);
    EXPECT_EQ(y.id(), 1);
    EXPECT_EQ(open_handles(location) - before, c.handles);
    if (!c.closed) a->fm_exec('c', &x.rec, 1);
    a->fm_exec('c', &y.rec, 1);
    a->fm_exec('e', &y.rec, 1);
    a->fm_exec('r', &y.rec, 1);
    close_view(*a, t, x);
    ASSERT_EQ(fm_db_disconnect(*a, "SALES"), 1);
    ASSERT_EQ(open_handles(location), 0);
  }
}

}  // namespace
