// The cursors of a data file on SQLite and PostgreSQL while the file is
// closed and opened again under them: a nested open with stronger letters
// (and its close) reopens the file, and its cursors read, lock and close
// as before; a file closed with cursors still open leaves them answering
// an error to what needs the table, until the file opens again.
#include <string>
#include <vector>

#include "support/gw_kinds.h"

namespace {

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

}  // namespace
