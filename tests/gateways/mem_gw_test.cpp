// What the in-memory gateway adds to the record cycle: positions that
// outlive their record, record-order scans, deletes and key changes in the
// middle of a scan, and a table name reused with another layout.
#include "fm/Memory/memisam.h"
#include "fm/cycle/table_ops.h"
#include "support/sql_gw_fixture.h"

namespace {

class MemGw : public SQL_GW_FIXTURE {
 protected:
  MemGw() : SQL_GW_FIXTURE("QNMEM") {}
  std::string location_of(const std::string& db) override { return "memory:" + db; }
  void fill(SQL_TABLE& t) {
    SQL_VIEW v(t);
    ASSERT_EQ(open_view(*a, t, v), 0);
    insert_rows(*a, v, {{3, "Carol", "Oslo"}, {1, "Ann", "Rome"}, {2, "Bob", "Oslo"}, {5, "Eve", "Paris"},
                        {4, "Dan", "Rome"}});
    close_view(*a, t, v);
  }
};

TEST_F(MemGw, TheEntryIsInterfaceB) {
  SQL_TABLE t("customers");
  fill(t);
  EXPECT_TRUE(dbms_is_b(dbms_entry(SQL_DBMS)));
  EXPECT_STREQ(dbms_name(SQL_DBMS), "Memory");
}

// The module's tables live in its own copy of the ISAM, also where the data
// layer (which has one for resident tables) is a shared library: the data
// layer's copy stays unstarted.
TEST_F(MemGw, TheModuleKeepsItsTablesInAnIsamOfItsOwn) {
  SQL_TABLE t("customers");
  fill(t);
  SQL_VIEW v(t);
  ASSERT_EQ(open_view(*a, t, v), 0);
  EXPECT_EQ(scan(*a, v).size(), 5u);
  EXPECT_EQ(memisam_ready(), 0);
  close_view(*a, t, v);
}

TEST_F(MemGw, RecordOrderScanGivesEveryRowInInsertOrder) {
  SQL_TABLE t("customers");
  fill(t);
  SQL_VIEW v(t);  // no key
  ASSERT_EQ(open_view(*a, t, v), 0);
  EXPECT_EQ(scan(*a, v), (std::vector<int32_t>{3, 1, 2, 5, 4}));
  close_view(*a, t, v);
}

TEST_F(MemGw, APositionWhoseRecordWentReadsAsGoneEvenWhenItsNumberIsReused) {
  SQL_TABLE t("customers");
  fill(t);
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  ASSERT_EQ(a->fm_exec('o', &v.rec, 1), 0);
  ASSERT_EQ(a->fm_exec('F', &v.rec, 1), 0);
  ASSERT_EQ(v.id(), 1);
  VAL_BUF held{};
  VAL_BUF::setup(&held, v.position.size);
  VAL_BUF::assign(&held, &v.position);
  ASSERT_EQ(a->fm_exec('D', &v.rec, 1), 0);
  a->fm_exec('c', &v.rec, 1);
  // Another record takes the freed number.
  v.set(9, "Zed", "Oslo");
  ASSERT_EQ(a->fm_exec('I', &v.rec, 1), 0);
  VAL_BUF::assign(&v.position, &held);
  EXPECT_EQ(a->fm_exec('G', &v.rec, 1), 47);
  v.set(1, "Again", "Rome");
  VAL_BUF::assign(&v.position, &held);
  EXPECT_EQ(a->fm_exec('U', &v.rec, 1), 47);
  VAL_BUF::free(&held);
  close_view(*a, t, v);
  SQL_VIEW check(t, 0);
  ASSERT_EQ(open_view(*a, t, check), 0);
  EXPECT_EQ(scan(*a, check), (std::vector<int32_t>{2, 3, 4, 5, 9}));
  close_view(*a, t, check);
}

TEST_F(MemGw, DeletesAndKeyChangesInTheMiddleOfAScan) {
  SQL_TABLE t("customers");
  fill(t);
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  ASSERT_EQ(a->fm_exec('o', &v.rec, 1), 0);
  std::vector<int32_t> seen;
  while (a->fm_exec('F', &v.rec, 1) == 0) {
    seen.push_back(v.id());
    if (v.id() == 2) {
      ASSERT_EQ(a->fm_exec('D', &v.rec, 1), 0);
    }
    if (v.id() == 3) {
      // The key moves behind the scan's end: it is met once more, as 7.
      v.set(7, "Carol", "Oslo");
      v.changed = {1, 0, 0};
      ASSERT_EQ(a->fm_exec('U', &v.rec, 1), 0);
    }
  }
  a->fm_exec('c', &v.rec, 1);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 7}));
  close_view(*a, t, v);
}

TEST_F(MemGw, ARowInsertedByOneContextIsReadByAnother) {
  SQL_TABLE t("customers");
  fill(t);
  SQL_TABLE t2("customers");
  SQL_VIEW vb(t2, 1);
  ASSERT_EQ(open_view(*b, t2, vb), 0);
  EXPECT_EQ(scan(*b, vb), (std::vector<int32_t>{2, 3, 5, 1, 4}));
  close_view(*b, t2, vb);
}

TEST_F(MemGw, ATableNameWithAnotherLayoutDoesNotOpen) {
  SQL_TABLE t("customers");
  fill(t);
  SQL_TABLE other("customers");
  fld_prop_set(&other.src.d.fields[1], PROP_TYPE_LENGTH, 30);
  EXPECT_NE(fm_datafile_open(*a, &other.ofr, nullptr, 'R', 'W', 'N'), 0);
  EXPECT_EQ(other.ofr.open_count, 0);
  // The table and its rows are untouched.
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  EXPECT_EQ(scan(*a, v).size(), 5u);
  close_view(*a, t, v);
}

TEST_F(MemGw, ADeletedTableStartsEmpty) {
  SQL_TABLE t("customers");
  fill(t);
  EXPECT_EQ(fm_file_delete(*a, &t.src.d, "customers"), 0);
  EXPECT_EQ(fm_table_exists(*a, &t.src.d, "customers"), 61);
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v), 0);
  EXPECT_TRUE(scan(*a, v).empty());
  close_view(*a, t, v);
}

TEST_F(MemGw, FieldsAViewLeavesOutGetTheirDefaultsOnInsert) {
  SQL_TABLE t("customers");
  // A view of NAME and CITY only: ID is not in it.
  SQL_VIEW part(t);
  part.rec.field_count = 2;
  part.fields[0] = 1;
  part.fields[1] = 2;
  rec_layout_free(&part.rec);
  rec_layout_build(&part.rec);
  part.values.assign(static_cast<std::size_t>(part.rec.values_len), ' ');
  part.rec.values = part.values.data();
  ASSERT_EQ(open_view(*a, t, part), 0);
  std::memcpy(part.values.data() + part.rec.slots[0].offset, "Solo", 4);
  ASSERT_EQ(a->fm_exec('I', &part.rec, 1), 0);
  a->fm_exec('e', &part.rec, 1);
  a->fm_exec('r', &part.rec, 1);
  SQL_VIEW all(t, 0);
  ASSERT_EQ(a->fm_exec('p', &all.rec, 1), 0);
  ASSERT_EQ(a->fm_exec('b', &all.rec, 1), 0);
  ASSERT_EQ(a->fm_exec('o', &all.rec, 1), 0);
  ASSERT_EQ(a->fm_exec('F', &all.rec, 1), 0);
  // The number's default, not the record's fill bytes.
  EXPECT_EQ(all.id(), 0);
  EXPECT_EQ(all.name(), "Solo");
  EXPECT_EQ(all.city(), "");
  a->fm_exec('c', &all.rec, 1);
  close_view(*a, t, all);
}

TEST_F(MemGw, AReopenWithStrongerLettersKeepsTheOpenCursorWorking) {
  SQL_TABLE t("customers");
  fill(t);
  SQL_VIEW v(t, 0);
  ASSERT_EQ(open_view(*a, t, v, 'R', 'W'), 0);
  // A nested open for writing closes and opens the file again under the cursor.
  ASSERT_EQ(fm_datafile_open(*a, &t.ofr, nullptr, 'W', 'N', 'N'), 0);
  EXPECT_EQ(t.ofr.open_count, 2);
  EXPECT_EQ(scan(*a, v), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  v.set(6, "Fay", "Oslo");
  EXPECT_EQ(a->fm_exec('I', &v.rec, 1), 0);
  ASSERT_EQ(fm_datafile_close(*a, &t.ofr), 0);
  EXPECT_EQ(scan(*a, v), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  close_view(*a, t, v);
  EXPECT_EQ(t.ofr.open_count, 0);
}

}  // namespace
