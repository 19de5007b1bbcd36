// A transaction begun while a scan of the SQLite connection still steps
// (a batch's record-level transaction): a write outside the transaction
// made meanwhile went through another handle of the file and committed, so
// the scan's handle reads an older snapshot than the file's. The begin
// must still succeed, see that write, and let the scan read on; a write
// lock held by another connection must still answer as a lock, after the
// lock-wait setting's time, and the next begin once it is gone succeeds.
// A table made outside a transaction while the scan steps (a sub-task's
// first open of its data file) is made likewise, after such a write too.
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "fm/txn/trans.h"
#include "support/gw_kinds.h"

namespace {

constexpr int BEGIN = 1, COMMIT = 6, ROLLBACK = 7;  // the kinds of fm_trans

class SqliteBeginMidScan : public GW_TEST<SQLITE_GW> {
 protected:
  // customers 1..5, notes empty; the scan of customers stands on its first row.
  void start(SQL_TABLE& customers, SQL_VIEW& scan_view, SQL_TABLE& notes, SQL_VIEW& note_view) {
    ASSERT_EQ(open_view(*a, customers, scan_view), 0);
    insert_rows(*a, scan_view,
                {{1, "Ann", "Rome"}, {2, "Bob", "Oslo"}, {3, "Cid", "Lima"}, {4, "Dan", "Rome"}, {5, "Eve", "Oslo"}});
    ASSERT_EQ(open_view(*a, notes, note_view), 0);
    ASSERT_EQ(a->fm_exec('o', &scan_view.rec, 1), 0);
    ASSERT_EQ(a->fm_exec('F', &scan_view.rec, 1), 0);
    ASSERT_EQ(scan_view.id(), 1);
  }
  void note(SQL_VIEW& v, int32_t id, const char* text) {
    v.set(id, text, "");
    v.changed = {1, 1, 1};
    ASSERT_EQ(a->fm_exec('I', &v.rec, 1), 0) << id;
  }
  // The ids a scan of its own reads now (inside the transaction: on its handle).
  std::vector<int32_t> ids_now(SQL_TABLE& t) {
    SQL_VIEW v(t, 0);
    EXPECT_EQ(a->fm_exec('p', &v.rec, 1), 0);
    EXPECT_EQ(a->fm_exec('b', &v.rec, 1), 0);
    std::vector<int32_t> ids = scan(*a, v);
    a->fm_exec('e', &v.rec, 1);
    a->fm_exec('r', &v.rec, 1);
    return ids;
  }
};

// Each record: a note written outside the transaction (beside the stepping
// scan), then the record's transaction begins, updates the record, writes
// a second note, sees both, and commits; the scan reads every record.
TEST_F(SqliteBeginMidScan, ATransactionBegunAfterAWriteBesideTheScanBeginsAndSeesIt) {
  SQL_TABLE customers("customers"), notes("notes");
  SQL_VIEW v(customers, 0), n(notes, 0);
  start(customers, v, notes, n);
  if (HasFatalFailure()) return;
  std::vector<int32_t> read, expected_notes;
  for (;;) {
    const int32_t id = v.id();
    read.push_back(id);
    note(n, id * 10 + 1, "prefix");
    expected_notes.push_back(id * 10 + 1);
    ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0) << "record " << id;
    v.set(id, "Done", id % 2 ? "Odd" : "Even");
    v.changed = {0, 1, 1};
    ASSERT_EQ(a->fm_exec('U', &v.rec, 1), 0) << id;
    note(n, id * 10 + 2, "update");
    expected_notes.push_back(id * 10 + 2);
    EXPECT_EQ(ids_now(notes), expected_notes) << "record " << id;
    ASSERT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0) << "record " << id;
    const int32_t r = a->fm_exec('F', &v.rec, 1);
    if (r == 60) break;
    ASSERT_EQ(r, 0);
  }
  EXPECT_EQ(read, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(fm_trans_count(*a), 0);
  a->fm_exec('c', &v.rec, 1);
  close_view(*a, notes, n);
  close_view(*a, customers, v);
  EXPECT_EQ(SQLITE_GW::raw(location, "customers"),
            (ROWS{"1:Done:Odd", "2:Done:Even", "3:Done:Odd", "4:Done:Even", "5:Done:Odd"}));
  ROWS notes_rows;
  for (const int32_t id : expected_notes)
    notes_rows.push_back(std::to_string(id) + ":" + (id % 10 == 1 ? "prefix" : "update") + ":");
  EXPECT_EQ(SQLITE_GW::raw(location, "notes"), notes_rows);
}

// A rollback of such a transaction takes back its own writes only: the
// note written beside the scan before it stays.
TEST_F(SqliteBeginMidScan, ItsRollbackKeepsTheWriteMadeBeforeIt) {
  SQL_TABLE customers("customers"), notes("notes");
  SQL_VIEW v(customers, 0), n(notes, 0);
  start(customers, v, notes, n);
  if (HasFatalFailure()) return;
  note(n, 11, "prefix");
  ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
  v.set(1, "Gone", "Rome");
  v.changed = {0, 1, 0};
  ASSERT_EQ(a->fm_exec('U', &v.rec, 1), 0);
  note(n, 12, "update");
  ASSERT_EQ(fm_trans(*a, ROLLBACK, 'W', 0), 0);
  ASSERT_EQ(a->fm_exec('F', &v.rec, 1), 0);
  EXPECT_EQ(v.id(), 2);
  a->fm_exec('c', &v.rec, 1);
  close_view(*a, notes, n);
  close_view(*a, customers, v);
  EXPECT_EQ(SQLITE_GW::raw(location, "customers")[0], "1:Ann:Rome");
  EXPECT_EQ(SQLITE_GW::raw(location, "notes"), (ROWS{"11:prefix:"}));
}

// Another connection's write lock: the begin waits the setting's time and
// answers 1 (locked), whether or not the scan's snapshot is stale; nothing
// is left open, and once the lock is gone the begin succeeds.
TEST_F(SqliteBeginMidScan, AForeignWriteLockStillAnswersAsALock) {
  for (const bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "a write beside the scan first" : "no write beside the scan");
    env_.rec.k.retry_operation_time = 1;
    SQL_TABLE customers(beside ? "customers" : "clients"), notes(beside ? "notes" : "memos");
    SQL_VIEW v(customers, 0), n(notes, 0);
    start(customers, v, notes, n);
    if (HasFatalFailure()) return;
    if (beside) note(n, 11, "prefix");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(location.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fm_trans(*a, BEGIN, 'W', 0), 1);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 4500);
    EXPECT_EQ(fm_trans_count(*a), 0);
    // The scan reads on, outside any transaction.
    ASSERT_EQ(a->fm_exec('F', &v.rec, 1), 0);
    EXPECT_EQ(v.id(), 2);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_EQ(fm_trans(*a, BEGIN, 'W', 0), 0);
    note(n, 22, "update");
    ASSERT_EQ(fm_trans(*a, COMMIT, 'W', 0), 0);
    ASSERT_EQ(a->fm_exec('F', &v.rec, 1), 0);
    EXPECT_EQ(v.id(), 3);
    a->fm_exec('c', &v.rec, 1);
    close_view(*a, notes, n);
    close_view(*a, customers, v);
    const std::string table = beside ? "notes" : "memos";
    EXPECT_EQ(SQLITE_GW::raw(location, table.c_str()), beside ? (ROWS{"11:prefix:", "22:update:"}) : (ROWS{"22:update:"}));
  }
}

// Each record: the record is updated outside a transaction (beside the
// scan, so that the scan's snapshot is older than the file), then a data
// file whose table the database lacks opens, which makes it, takes the
// record's note and closes; the scan reads every record, and every table
// holds its note.
TEST_F(SqliteBeginMidScan, ATableMadeWhileTheScanStepsIsMadeAndWritten) {
  SQL_TABLE customers("customers"), notes("notes");
  SQL_VIEW v(customers, 0), n(notes, 0);
  start(customers, v, notes, n);
  if (HasFatalFailure()) return;
  std::vector<int32_t> read;
  for (;;) {
    const int32_t id = v.id();
    read.push_back(id);
    v.set(id, "Seen", "Here");
    v.changed = {0, 1, 1};
    ASSERT_EQ(a->fm_exec('U', &v.rec, 1), 0) << id;
    SQL_TABLE made(("made" + std::to_string(id)).c_str());
    SQL_VIEW m(made, 0);
    ASSERT_EQ(open_view(*a, made, m), 0) << "record " << id;
    EXPECT_EQ(made.ofr.created, 1) << "record " << id;
    note(m, id * 10, "made");
    close_view(*a, made, m);
    const int32_t r = a->fm_exec('F', &v.rec, 1);
    if (r == 60) break;
    ASSERT_EQ(r, 0);
  }
  EXPECT_EQ(read, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  a->fm_exec('c', &v.rec, 1);
  close_view(*a, notes, n);
  close_view(*a, customers, v);
  for (int32_t id = 1; id <= 5; ++id) {
    const std::string table = "made" + std::to_string(id);
    EXPECT_EQ(SQLITE_GW::raw(location, table.c_str()), (ROWS{std::to_string(id * 10) + ":made:"}));
  }
  EXPECT_EQ(SQLITE_GW::raw(location, "customers"),
            (ROWS{"1:Seen:Here", "2:Seen:Here", "3:Seen:Here", "4:Seen:Here", "5:Seen:Here"}));
}

// Another connection's write lock while such a table is made: the open
// waits the setting's time and answers 1 (locked), making nothing; once
// the lock is gone the open makes it.
TEST_F(SqliteBeginMidScan, ATableMadeWhileAnotherConnectionWritesAnswersAsALock) {
  env_.rec.k.retry_operation_time = 1;
  SQL_TABLE customers("customers"), notes("notes");
  SQL_VIEW v(customers, 0), n(notes, 0);
  start(customers, v, notes, n);
  if (HasFatalFailure()) return;
  note(n, 11, "prefix");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(location.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  SQL_TABLE made("made");
  SQL_VIEW m(made, 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fm_datafile_open(*a, &made.ofr, nullptr, 'W', 'W', 'N'), 1);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 4500);
  EXPECT_EQ(made.ofr.open_count, 0);
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_EQ(open_view(*a, made, m), 0);
  EXPECT_EQ(made.ofr.created, 1);
  note(m, 21, "made");
  close_view(*a, made, m);
  ASSERT_EQ(a->fm_exec('F', &v.rec, 1), 0);
  EXPECT_EQ(v.id(), 2);
  a->fm_exec('c', &v.rec, 1);
  close_view(*a, notes, n);
  close_view(*a, customers, v);
  EXPECT_EQ(SQLITE_GW::raw(location, "made"), (ROWS{"21:made:"}));
  EXPECT_EQ(SQLITE_GW::raw(location, "notes"), (ROWS{"11:prefix:"}));
}

}  // namespace
