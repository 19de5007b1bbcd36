// The record cycle over the real gateways, one suite typed over SQLite
// (a database is a file), PostgreSQL (a throw-away server) and the
// in-memory gateway (interface B, through the record buffers): inserts,
// scans with key ranges and range lists, get-again, updates and deletes,
// read locks between two contexts, SQL texts and table operations.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "fm/cycle/join_ops.h"
#include "fm/cycle/sql_text.h"
#include "fm/def/stor_conv.h"
#include "fm/cycle/table_ops.h"
#include "fm/txn/defer.h"
#include "fm/txn/rec_cache.h"
#include "fm/txn/trans.h"
#include "repository/apps/ctl_app.h"
#include "repository/apps/hooks.h"
#include "settings/env_sections.h"
#include "support/blob_table.h"
#include "support/joined_view.h"
#include "support/sql_gw_fixture.h"
#include "support/gw_kinds.h"
#include "support/test_pg_server.h"

namespace {

template <class G>
class SqlCycle : public GW_TEST<G> {
 protected:
  // The generated part of a temporary name: an interface-B DBMS puts the
  // database's location before it.
  const char* generated(const char* name) {
    if (G::sql) return name;
    EXPECT_EQ(std::string(name).rfind(this->location, 0), 0u) << name;
    return name + this->location.size();
  }
  void fill(SQL_TABLE& t) {
    SQL_VIEW v(t);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    this->insert_rows(*this->a, v, {{3, "Carol", "Oslo"}, {1, "Ann", "Rome"}, {2, "Bob", "Oslo"}, {5, "Eve", "Paris"},
                                    {4, "Dan", "Rome"}});
    this->close_view(*this->a, t, v);
  }
  // The filled table's view v opened on key 1 and read to its second
  // record (2, "Bob", "Oslo").
  void open_at_second(SQL_TABLE& t, SQL_VIEW& v) {
    fill(t);
    ASSERT_EQ(this->open_view(*this->a, t, v), 0);
    ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
    ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
    ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
    ASSERT_EQ(v.id(), 2);
  }
};

TYPED_TEST_SUITE(SqlCycle, GATEWAYS, GW_NAMES);

TYPED_TEST(SqlCycle, InsertedRowsArePlainColumns) {
  SQL_TABLE t("customers");
  this->fill(t);
  EXPECT_EQ(this->raw("customers"), (std::vector<std::string>{"1:Ann:Rome", "2:Bob:Oslo", "3:Carol:Oslo", "4:Dan:Rome",
                                                        "5:Eve:Paris"}));
}

TYPED_TEST(SqlCycle, ScanFollowsTheKeyOrder) {
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_VIEW by_id(t, 0);
  ASSERT_EQ(this->open_view(*this->a, t, by_id), 0);
  EXPECT_EQ(this->scan(*this->a, by_id), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  this->close_view(*this->a, t, by_id);
  SQL_VIEW by_city(t, 1);
  ASSERT_EQ(this->open_view(*this->a, t, by_city), 0);
  EXPECT_EQ(this->scan(*this->a, by_city), (std::vector<int32_t>{2, 3, 5, 1, 4}));
  this->close_view(*this->a, t, by_city);
}

TYPED_TEST(SqlCycle, KeyRangeOnTheLeadingSegment) {
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_VIEW v(t, 0);
  const NUM_TYPE lo = num_int(2), hi = num_int(4);
  v.push_seg(0, lo.b, hi.b);
  v.bounds_done();
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  EXPECT_EQ(this->scan(*this->a, v), (std::vector<int32_t>{2, 3, 4}));
  this->close_view(*this->a, t, v);
}

TYPED_TEST(SqlCycle, RangeListOnANonLeadingSegmentSkipsRows) {
  SQL_TABLE t("customers");
  this->fill(t);
  // Key 2 is (CITY, ID): a range on ID skips the rows outside, city by city.
  SQL_VIEW v(t, 1);
  const NUM_TYPE lo = num_int(3), hi = num_int(4);
  v.push_range(0, lo.b, hi.b);
  v.bounds_done();
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  EXPECT_EQ(this->scan(*this->a, v), (std::vector<int32_t>{3, 4}));
  this->close_view(*this->a, t, v);
}

TYPED_TEST(SqlCycle, RangeListOnTheLeadingSegmentEndsTheScan) {
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_VIEW v(t, 0);
  const NUM_TYPE hi = num_int(2);
  v.push_range(0, nullptr, hi.b);
  v.bounds_done();
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  EXPECT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
  EXPECT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
  EXPECT_EQ(v.id(), 2);
  // Row 3 is beyond the bound on the leading segment: the scan ends at once.
  EXPECT_EQ(this->a->fm_exec('F', &v.rec, 1), 60);
  EXPECT_EQ(v.position.is_null, 1);
  this->a->fm_exec('c', &v.rec, 1);
  this->close_view(*this->a, t, v);
}

TYPED_TEST(SqlCycle, TextBoundsAreValuesNotSql) {
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_VIEW v(t, 1);
  char city[8];
  std::memset(city, ' ', 8);
  std::memcpy(city, "x' OR 1", 7);
  v.push_seg(2, city, city);
  v.bounds_done();
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  EXPECT_TRUE(this->scan(*this->a, v).empty());
  this->close_view(*this->a, t, v);
  EXPECT_EQ(this->raw("customers").size(), 5u);
}

TYPED_TEST(SqlCycle, OneRecordViewKeepsTheImageOfItsLastRecord) {
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_VIEW v(t, 0);
  v.rec.options.set_flag(OPT_ONE_RECORD);
  v.rec.fetch_mode = 1;
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
  EXPECT_EQ(v.id(), 1);
  EXPECT_EQ(v.rec.saved_image, nullptr);
  this->a->fm_exec('c', &v.rec, 1);
  ASSERT_NE(v.rec.saved_image, nullptr);
  // The stored form: ID as a 4-byte integer, then NAME.
  EXPECT_EQ(bytes::get_le32(v.rec.saved_image), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.rec.saved_image) + 4, 3), "Ann");
  // Without option 9 nothing is kept.
  SQL_VIEW w(t, 0);
  ASSERT_EQ(this->open_view(*this->a, t, w), 0);
  ASSERT_EQ(this->a->fm_exec('o', &w.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &w.rec, 1), 0);
  this->a->fm_exec('c', &w.rec, 1);
  EXPECT_EQ(w.rec.saved_image, nullptr);
  this->close_view(*this->a, t, w);
  this->close_view(*this->a, t, v);
}

TYPED_TEST(SqlCycle, UpdateDeleteAndGetAgain) {
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  this->open_at_second(t, v);
  if (this->HasFatalFailure()) return;
  // Only the changed field is written.
  v.set(2, "Robert", "XX");
  v.changed = {0, 1, 0};
  ASSERT_EQ(this->a->fm_exec('U', &v.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('G', &v.rec, 1), 0);
  EXPECT_EQ(v.name(), "Robert");
  EXPECT_EQ(v.city(), "Oslo");
  ASSERT_EQ(this->a->fm_exec('D', &v.rec, 1), 0);
  // The deleted record is gone for get-again.
  EXPECT_EQ(this->a->fm_exec('G', &v.rec, 1), 47);
  this->a->fm_exec('c', &v.rec, 1);
  this->close_view(*this->a, t, v);
  EXPECT_EQ(this->raw("customers"), (std::vector<std::string>{"1:Ann:Rome", "3:Carol:Oslo", "4:Dan:Rome", "5:Eve:Paris"}));
}

// One cursor writing its record again and again, the changed fields
// another set each time or the same set again: each write changes those
// fields and no other.
TYPED_TEST(SqlCycle, UpdatesOfOneCursorWriteTheFieldsChangedEachTime) {
  SQL_TABLE t("customers");
  SQL_VIEW v(t, 0);
  this->open_at_second(t, v);
  if (this->HasFatalFailure()) return;
  struct WRITE {
    std::vector<uint8_t> changed;
    const char* name;
    const char* city;
  };
  const WRITE writes[] = {
      {{0, 1, 0}, "Robert", "XX"}, {{0, 1, 0}, "Bobby", "YY"}, {{0, 0, 1}, "ZZ", "Bergen"},
      {{0, 0, 0}, "NN", "NN"},     {{0, 0, 1}, "PP", "Perm"},  {{0, 1, 1}, "Rob", "Lima"},
      {{0, 0, 0}, "MM", "MM"},     {{0, 1, 1}, "Robin", "Kiev"}, {{0, 1, 0}, "Bo", "WW"},
  };
  std::string name = "Bob", city = "Oslo";
  for (const WRITE& w : writes) {
    // A write of no field: the SQL gateways run no statement for it.
    if (!TypeParam::sql && w.changed == std::vector<uint8_t>{0, 0, 0}) continue;
    v.set(2, w.name, w.city);
    v.changed = w.changed;
    if (w.changed[1]) name = w.name;
    if (w.changed[2]) city = w.city;
    ASSERT_EQ(this->a->fm_exec('U', &v.rec, 1), 0) << w.name;
    ASSERT_EQ(this->a->fm_exec('G', &v.rec, 1), 0) << w.name;
    EXPECT_EQ(v.name(), name) << w.name;
    EXPECT_EQ(v.city(), city) << w.name;
  }
  this->a->fm_exec('c', &v.rec, 1);
  this->close_view(*this->a, t, v);
  EXPECT_EQ(this->raw("customers"),
            (std::vector<std::string>{"1:Ann:Rome", "2:Bo:Kiev", "3:Carol:Oslo", "4:Dan:Rome", "5:Eve:Paris"}));
}

TYPED_TEST(SqlCycle, GetAgainDuringAScanSeesAnotherContextsChange) {
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_TABLE t2("customers");
  SQL_VIEW va(t, 0), vb(t2, 0);
  ASSERT_EQ(this->open_view(*this->a, t, va), 0);
  ASSERT_EQ(this->open_view(*this->b, t2, vb), 0);
  ASSERT_EQ(this->a->fm_exec('o', &va.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &va.rec, 1), 0);
  ASSERT_EQ(va.id(), 1);
  // The other context changes the record a's scan stands on and removes
  // one further on.
  ASSERT_EQ(this->b->fm_exec('o', &vb.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('F', &vb.rec, 1), 0);
  vb.set(1, "Changed", "Rome");
  vb.changed = {0, 1, 0};
  ASSERT_EQ(this->b->fm_exec('U', &vb.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('F', &vb.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('F', &vb.rec, 1), 0);
  ASSERT_EQ(vb.id(), 3);
  ASSERT_EQ(this->b->fm_exec('D', &vb.rec, 1), 0);
  this->b->fm_exec('c', &vb.rec, 1);
  // a's get-again reads the record as it is now, while its scan goes on.
  ASSERT_EQ(this->a->fm_exec('G', &va.rec, 1), 0);
  EXPECT_EQ(va.name(), "Changed");
  ASSERT_EQ(this->a->fm_exec('F', &va.rec, 1), 0);
  ASSERT_EQ(va.id(), 2);
  ASSERT_EQ(this->a->fm_exec('F', &va.rec, 1), 0);
  if (va.id() == 3) {
    // A scan that still shows the removed record: get-again finds it gone.
    EXPECT_EQ(this->a->fm_exec('G', &va.rec, 1), 47);
  } else {
    EXPECT_EQ(va.id(), 4);
  }
  this->a->fm_exec('c', &va.rec, 1);
  this->close_view(*this->a, t, va);
  this->close_view(*this->b, t2, vb);
}

TYPED_TEST(SqlCycle, WritesNeedTheirOptions) {
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_VIEW v(t, 0);
  v.rec.options.reset_flag(OPT_UPDATE);
  v.rec.options.reset_flag(OPT_DELETE);
  v.rec.options.reset_flag(OPT_INSERT);
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  v.set(9, "Zed", "Nowhere");
  EXPECT_EQ(this->a->fm_exec('I', &v.rec, 1), 23);
  EXPECT_EQ(this->a->fm_exec('U', &v.rec, 1), 23);
  EXPECT_EQ(this->a->fm_exec('D', &v.rec, 1), 23);
  this->close_view(*this->a, t, v);
  EXPECT_EQ(this->raw("customers").size(), 5u);
}

TYPED_TEST(SqlCycle, DuplicateKeyIsRefused) {
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_VIEW v(t);
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  v.set(3, "Again", "Oslo");
  EXPECT_EQ(this->a->fm_exec('I', &v.rec, 1), 5);
  this->close_view(*this->a, t, v);
  EXPECT_EQ(this->raw("customers").size(), 5u);
}

TYPED_TEST(SqlCycle, ReadLockConflictBetweenTwoContexts) {
  this->env_.rec.k.multi_user = true;
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_TABLE t2("customers");
  SQL_VIEW va(t, 0), vb(t2, 0);
  va.rec.options.set_flag(OPT_LOCK);
  vb.rec.options.set_flag(OPT_LOCK);
  ASSERT_EQ(this->open_view(*this->a, t, va), 0);
  ASSERT_EQ(this->open_view(*this->b, t2, vb), 0);
  ASSERT_EQ(this->a->fm_exec('o', &va.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &va.rec, 1), 0);
  ASSERT_EQ(va.id(), 1);
  ASSERT_EQ(this->b->fm_exec('o', &vb.rec, 1), 0);
  // Read, not locked: the values come with 22.
  EXPECT_EQ(this->b->fm_exec('F', &vb.rec, 1), 22);
  EXPECT_EQ(vb.id(), 1);
  EXPECT_EQ(vb.name(), "Ann");
  // The holder's row cannot be changed by the other context.
  vb.set(1, "Stolen", "Rome");
  EXPECT_EQ(this->b->fm_exec('U', &vb.rec, 1), 1);
  EXPECT_EQ(this->b->fm_exec('D', &vb.rec, 1), 1);
  // Once released, the other context gets the lock.
  va.rec.options2.set_flag(OPT2_NO_TRANS);
  EXPECT_EQ(this->a->fm_exec('u', &va.rec, 1), 0);
  EXPECT_EQ(this->b->fm_exec('G', &vb.rec, 1), 0);
  EXPECT_EQ(vb.name(), "Ann");
  // A read clears the changed marks; the caller marks what it changes.
  EXPECT_EQ(vb.changed, (std::vector<uint8_t>{0, 0, 0}));
  vb.set(1, "Stolen", "Rome");
  vb.changed[1] = 1;
  EXPECT_EQ(this->b->fm_exec('U', &vb.rec, 1), 0);
  this->a->fm_exec('c', &va.rec, 1);
  this->b->fm_exec('c', &vb.rec, 1);
  this->close_view(*this->a, t, va);
  this->close_view(*this->b, t2, vb);
  EXPECT_EQ(this->raw("customers")[0], "1:Stolen:Rome");
  this->env_.rec.k.multi_user = false;
}

TYPED_TEST(SqlCycle, CopyRenameAndDelete) {
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_TABLE copy("backup");
  int32_t skipped = -1;
  EXPECT_EQ(fm_table_copy(*this->a, &t.ofr, "customers", &copy.ofr, "backup", &skipped), 0);
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(this->raw("backup"), this->raw("customers"));
  // The destination exists now.
  EXPECT_EQ(fm_table_copy(*this->a, &t.ofr, "customers", &copy.ofr, "backup", &skipped), 37);
  SQL_TABLE missing("nothing");
  EXPECT_EQ(fm_table_copy(*this->a, &missing.ofr, "nothing", &copy.ofr, "other", &skipped), 52);

  EXPECT_EQ(fm_table_rename(*this->a, &copy.src.d, "renamed", &copy.src.d, "backup"), 0);
  EXPECT_EQ(fm_table_exists(*this->a, &copy.src.d, "backup"), 61);
  EXPECT_EQ(fm_table_exists(*this->a, &copy.src.d, "renamed"), 0);
  EXPECT_EQ(this->raw("renamed").size(), 5u);

  EXPECT_EQ(fm_file_delete(*this->a, &copy.src.d, "renamed"), 0);
  EXPECT_EQ(fm_table_exists(*this->a, &copy.src.d, "renamed"), 61);
  // A table that is not there deletes.
  EXPECT_EQ(fm_file_delete(*this->a, &copy.src.d, "renamed"), 0);
  copy.src.d.flags |= DSRC_UNUSABLE;
  EXPECT_EQ(fm_table_delete(*this->a, &copy.src.d, "customers"), 1009);
  EXPECT_EQ(this->raw("customers").size(), 5u);
}

TYPED_TEST(SqlCycle, CopyNamesTheDestinationKeysWhenASourceKeyAsks) {
  SQL_TABLE t("customers");
  this->fill(t);
  t.src.d.keys[1].flags |= 0x400;  // asks for named keys
  t.src.d.keys[0].flags |= 0x8;    // keeps its own name
  SQL_TABLE copy("backup");
  copy.src.set_text(DSRC_TEXT_KEY_NAME, "primary", 0);
  int32_t skipped = -1;
  EXPECT_EQ(fm_table_copy(*this->a, &t.ofr, "customers", &copy.ofr, "backup_of_all_customers", &skipped), 0);
  char text[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(text, &copy.src.d, 1, DSRC_TEXT_KEY_DBNAME, nullptr);
  EXPECT_STREQ(text, "KEY002backup_of_al");
  dsrc_def_text_cbuf(text, &copy.src.d, 1, DSRC_TEXT_KEY_NAME, nullptr);
  EXPECT_STREQ(text, "KEY002backup_of_al");
  dsrc_def_text_cbuf(text, &copy.src.d, 0, DSRC_TEXT_KEY_NAME, nullptr);
  EXPECT_STREQ(text, "primary");
  EXPECT_EQ(this->raw("backup_of_all_customers").size(), 5u);
  // Without the flag the destination keeps its key names.
  SQL_TABLE plain("customers2");
  SQL_TABLE copy2("backup2");
  EXPECT_EQ(fm_table_copy(*this->a, &plain.ofr, "customers", &copy2.ofr, "backup2", &skipped), 0);
  dsrc_def_text_cbuf(text, &copy2.src.d, 1, DSRC_TEXT_KEY_NAME, nullptr);
  EXPECT_STREQ(text, "");
}

TYPED_TEST(SqlCycle, CopyAcrossDatabasesCountsSkippedDuplicates) {
  SQL_TABLE t("customers");
  this->fill(t);
  // The destination lies in another database: the records are copied one by one.
  SQL_TABLE dst("customers", "OTHER");
  int32_t skipped = -1;
  EXPECT_EQ(fm_table_copy(*this->a, &t.ofr, "customers", &dst.ofr, "customers", &skipped), 0);
  EXPECT_EQ(skipped, 0);
  // A source with rows whose ID the unique key of the destination holds twice.
  SQL_TABLE dup("dups");
  dup.src.d.keys[0].flags = KEY_ALLOWS_DUPLICATES;
  {
    SQL_VIEW v(dup);
    ASSERT_EQ(this->open_view(*this->a, dup, v), 0);
    this->insert_rows(*this->a, v, {{1, "A", "X"}, {1, "B", "Y"}, {2, "C", "Z"}});
    this->close_view(*this->a, dup, v);
  }
  SQL_TABLE dst2("dups", "OTHER");
  EXPECT_EQ(fm_table_copy(*this->a, &dup.ofr, "dups", &dst2.ofr, "dups", &skipped), FM_COPY_SKIPPED);
  EXPECT_EQ(skipped, 1);
}

TYPED_TEST(SqlCycle, RenameDoesNotReplaceAnExistingTable) {
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_TABLE u("clients");
  this->fill(u);
  EXPECT_NE(fm_table_rename(*this->a, &u.src.d, "clients", &t.src.d, "customers"), 0);
  EXPECT_EQ(this->raw("customers").size(), 5u);
}

TYPED_TEST(SqlCycle, TemporaryNamesAreFreshTables) {
  SQL_TABLE t("customers");
  char name[261];
  ASSERT_EQ(fm_temp_table_name(*this->a, &t.src.d, name, SQL_DBMS), 0);
  const char* generated = this->generated(name);
  ASSERT_EQ(std::strlen(generated), 12u);
  EXPECT_EQ(std::string(generated, 5), "TEMP_");
  EXPECT_TRUE(std::all_of(generated + 5, generated + 12, [](char c) { return c >= '0' && c <= '9'; }));
  EXPECT_EQ(fm_table_exists(*this->a, &t.src.d, name), 61);
}

TYPED_TEST(SqlCycle, TemporaryTableOpensFreshAndDisconnectCloses) {
  SQL_TABLE t("customers");
  char name[261];
  ASSERT_EQ(fm_temp_table_open(*this->a, &t.ofr, name, 'W', 'N'), 0);
  EXPECT_EQ(std::string(this->generated(name), 5), "TEMP_");
  EXPECT_EQ(fm_table_exists(*this->a, &t.src.d, name), 0);
  ASSERT_EQ(fm_datafile_close(*this->a, &t.ofr), 0);
  EXPECT_EQ(this->raw(name).size(), 0u);
  // With no table open the connection closes; the next call opens another.
  EXPECT_EQ(fm_db_disconnect(*this->a, "SALES"), 1);
  EXPECT_EQ(fm_db_disconnect(*this->a, "NOSUCH"), 0);
  EXPECT_EQ(fm_table_exists(*this->a, &t.src.d, name), 0);
}

TYPED_TEST(SqlCycle, DisconnectForgetsTheLogOnGivenAtRunTime) {
  SQL_TABLE t("customers");
  ASSERT_EQ(fm_table_exists(*this->a, &t.src.d, "customers"), 61);
  db_set_login(&this->env_.rec, "SALES", "clerk", "s3cret");
  DB_DEF* row = db_find(&this->env_.rec, "SALES");
  ASSERT_NE(row, nullptr);
  ASSERT_STREQ(row->user, "clerk");
  EXPECT_EQ(fm_db_disconnect(*this->a, "SALES"), 1);
  row = db_find(&this->env_.rec, "SALES");
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->user ? row->user : "", "");
  EXPECT_STREQ(row->password ? row->password : "", "");
  // A failed disconnect keeps what is stored.
  db_set_login(&this->env_.rec, "SALES", "clerk", "s3cret");
  EXPECT_EQ(fm_db_disconnect(*this->a, "NOSUCH"), 0);
  EXPECT_STREQ(db_find(&this->env_.rec, "SALES")->user, "clerk");
}

TYPED_TEST(SqlCycle, SqlTextsOfTheGateway) {
  if (!TypeParam::sql) GTEST_SKIP() << "the gateway runs no SQL";
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_VIEW v(t);
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  char out[FM_SQL_TEXT_ROOM];
  ASSERT_EQ(fm_sql_column(*this->a, &v.rec, &t.src.d, 1, out), 0);
  EXPECT_STREQ(out, "\"NAME\"");
  char value[10];
  std::memset(value, ' ', 10);
  std::memcpy(value, "O'Brien", 7);
  ASSERT_EQ(fm_sql_literal(*this->a, &v.rec, &t.src.d.fields[1], value, out), 0);
  EXPECT_STREQ(out, "'O''Brien'");
  const NUM_TYPE n = num_int(-42);
  ASSERT_EQ(fm_sql_literal(*this->a, &v.rec, &t.src.d.fields[0], n.b, out), 0);
  EXPECT_STREQ(out, "-42");
  char a1[] = "\"NAME\"";
  char* args[] = {a1};
  char* text = nullptr;
  ASSERT_EQ(fm_sql_expr_op(*this->a, &v.rec, 86, &text, 1, args), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "UPPER(\"NAME\")");
  mem_release(text);
  // The texts run on the file: a condition built from them finds the row.
  std::string sql = "DELETE FROM \"customers\" WHERE " + std::string("\"NAME\" = 'Ann'");
  EXPECT_EQ(fm_sql_exec(*this->a, sql.c_str(), "SALES"), 0);
  // A logical's literal is a condition of its own and, beside an integer,
  // its number: only Dan (4 = TRUE + 3) goes.
  FLD_DEF logical;
  std::memset(&logical, 0, sizeof logical);
  logical.attribute = 'B';
  logical.storage = STOR_INT_LOGICAL;
  logical.length = 1;
  const uint8_t yes = 1, no = 0;
  char truth[FM_SQL_TEXT_ROOM], falsity[FM_SQL_TEXT_ROOM];
  ASSERT_EQ(fm_sql_literal(*this->a, &v.rec, &logical, &yes, truth), 0);
  ASSERT_EQ(fm_sql_literal(*this->a, &v.rec, &logical, &no, falsity), 0);
  sql = std::string("DELETE FROM \"customers\" WHERE (\"NAME\" = 'Bob' AND ") + falsity + ") OR (\"ID\" = " + truth +
        " + 3 AND " + truth + ") OR NOT (" + truth + ")";
  EXPECT_EQ(fm_sql_exec(*this->a, sql.c_str(), "SALES"), 0) << sql;
  this->close_view(*this->a, t, v);
  EXPECT_EQ(this->raw("customers").size(), 3u);
}

}  // namespace

namespace {

// 3,000 bytes of every value, zero bytes included.
std::string blob_pattern() {
  std::string s(3000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
  return s;
}

}  // namespace

TYPED_TEST(SqlCycle, BlobFieldsAreWrittenAndReadWithTheirData) {
  BLOB_TABLE t("docs");
  BLOB_VIEW v(t);
  ASSERT_EQ(fm_datafile_open(*this->a, &t.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(this->a->fm_exec('p', &v.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('b', &v.rec, 1), 0);
  const std::string big = blob_pattern();
  const std::vector<std::pair<int, std::string>> rows = {{2, big}, {1, ""}, {3, "abc"}};
  for (const auto& [id, data] : rows) {
    v.set(id, data);
    ASSERT_EQ(this->a->fm_exec('I', &v.rec, 1), 0) << id;
  }
  // The column holds the data itself, not the descriptor.
  if constexpr (std::is_same_v<TypeParam, SQLITE_GW>) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(this->location.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT \"DATA\" FROM \"docs\" WHERE \"ID\" = 2", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                          static_cast<std::size_t>(sqlite3_column_bytes(s, 0))),
              big);
    sqlite3_finalize(s);
    sqlite3_close(db);
  } else if constexpr (std::is_same_v<TypeParam, PG_GW>) {
    PGconn* c = PQconnectdb(this->location.c_str());
    PGresult* r = PQexec(c, "SELECT length(\"DATA\") FROM \"docs\" ORDER BY \"ID\"");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
    ASSERT_EQ(PQntuples(r), 3);
    EXPECT_STREQ(PQgetvalue(r, 0, 0), "0");
    EXPECT_STREQ(PQgetvalue(r, 1, 0), "3000");
    EXPECT_STREQ(PQgetvalue(r, 2, 0), "3");
    PQclear(r);
    PQfinish(c);
  }
  // A scan gives each record its own data: a long one, then shorter ones.
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  std::vector<std::pair<int, std::string>> seen;
  while (this->a->fm_exec('F', &v.rec, 1) == 0) seen.emplace_back(v.id(), v.data());
  this->a->fm_exec('c', &v.rec, 1);
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{1, ""}, {2, big}, {3, "abc"}}));
  // Get-again reads the data again; an update writes the new data.
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
  ASSERT_EQ(v.id(), 3);
  v.set(3, "changed here");
  ASSERT_EQ(this->a->fm_exec('G', &v.rec, 1), 0);
  EXPECT_EQ(v.data(), "abc");
  v.set(3, std::string("new\0data", 8));
  v.changed[0] = 0;
  ASSERT_EQ(this->a->fm_exec('U', &v.rec, 1), 0);
  v.set(3, "");
  ASSERT_EQ(this->a->fm_exec('G', &v.rec, 1), 0);
  EXPECT_EQ(v.data(), std::string("new\0data", 8));
  this->a->fm_exec('c', &v.rec, 1);
  // A one-record view keeps its last record with a copy of the BLOB data.
  v.rec.options.set_flag(OPT_ONE_RECORD);
  v.rec.fetch_mode = 1;
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
  ASSERT_EQ(v.id(), 2);
  this->a->fm_exec('c', &v.rec, 1);
  ASSERT_NE(v.rec.saved_image, nullptr);
  const uint8_t* desc = v.rec.saved_image + 4;  // after ID (4 bytes)
  ASSERT_EQ(bytes::get_le32(desc), big.size());
  const auto* kept = reinterpret_cast<const char*>(static_cast<uintptr_t>(bytes::get_le64(desc + 16)));
  EXPECT_EQ(kept, reinterpret_cast<const char*>(v.rec.saved_image) + 4 + STOR_BLOB_LEN);
  EXPECT_EQ(std::string(kept, big.size()), big);
  // Releasing the cursor clears the record's BLOB values.
  ASSERT_EQ(this->a->fm_exec('e', &v.rec, 1), 0);
  const BLOB_TYPE b = v.blob();
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.length, 0u);
  this->a->fm_exec('r', &v.rec, 1);
  fm_datafile_close(*this->a, &t.ofr);
}

TYPED_TEST(SqlCycle, DatabaseInformation) {
  if constexpr (!TypeParam::sql) GTEST_SKIP() << "interface A only";
  constexpr bool lite = std::is_same_v<TypeParam, SQLITE_GW>;
  char t1[FM_DB_INFO_TEXT], t2[FM_DB_INFO_TEXT];
  ASSERT_EQ(fm_db_info(*this->a, "SALES", 1, t1, t2, nullptr, 0), 0);
  EXPECT_STREQ(t1, lite ? "SQLite" : "PostgreSQL");
  if (lite)
    EXPECT_STREQ(t2, sqlite3_libversion());
  else
    EXPECT_TRUE(t2[0] >= '1' && t2[0] <= '9') << t2;
  char buf[300];
  ASSERT_EQ(fm_db_info(*this->a, "SALES", 2, nullptr, nullptr, buf, sizeof buf), 0);
  const std::string name = buf;
  if (lite)
    EXPECT_EQ(std::filesystem::path(name).filename().string(), "sales.db");
  else
    EXPECT_EQ(name, "sales");
  // A short buffer gets the start of the name, terminated.
  char small[4] = {'x', 'x', 'x', 'x'};
  ASSERT_EQ(fm_db_info(*this->a, "SALES", 2, nullptr, nullptr, small, sizeof small), 0);
  EXPECT_EQ(std::string(small), name.substr(0, 3));
  // Other kinds and missing outputs are refused before any call.
  EXPECT_EQ(fm_db_info(*this->a, "SALES", 3, t1, t2, buf, sizeof buf), 1005);
  EXPECT_EQ(fm_db_info(*this->a, "SALES", 1, nullptr, t2, nullptr, 0), 1005);
  EXPECT_EQ(fm_db_info(*this->a, "SALES", 2, t1, t2, buf, 0), 1005);
  EXPECT_NE(fm_db_info(*this->a, "NOWHERE", 1, t1, t2, nullptr, 0), 0);
}

TYPED_TEST(SqlCycle, ViewRecordAreaLivesWhileTheCursorIsOpen) {
  SQL_TABLE t("customers");
  this->fill(t);
  SQL_VIEW v(t, 0);
  // The view record's own layout: a definition of two fields.
  TEST_DSRC layout{2, 0, 0, 0, 0};
  fld_def_free(&layout.d.fields[0]);
  fld_make(&layout.d.fields[0], FLD_SPEC{'A', 1, 12});
  fld_def_free(&layout.d.fields[1]);
  fld_make(&layout.d.fields[1], FLD_SPEC{'N', 4, 8, 9, 0});
  const FM_VIEW_FIELD words[2] = {{1, 12}, {2, 8}};
  const uint8_t flags[2] = {0, 0};
  FM_VIEW_RECORD vr{"layout", &layout.d, 2, words, flags};
  v.rec.view_record = &vr;
  ASSERT_EQ(this->open_view(*this->a, t, v), 0);
  FM_CURSOR* c = fm_cursor_of(*this->a, &v.rec);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->blob_area, nullptr);
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  const auto* area = reinterpret_cast<const FM_VIEW_AREA*>(c->blob_area);
  ASSERT_NE(area, nullptr);
  const int32_t len0 = fld_def_stored_len(&layout.d.fields[0]);
  const int32_t len1 = fld_def_stored_len(&layout.d.fields[1]);
  EXPECT_GE(len0, 12);
  EXPECT_GE(len1, 8);
  ASSERT_EQ(area->field_count, 2);
  EXPECT_EQ(area->fields[0].offset, 0);
  EXPECT_EQ(area->fields[0].length, len0);
  EXPECT_EQ(area->fields[1].offset, len0);
  EXPECT_EQ(area->fields[1].length, len1);
  EXPECT_EQ(area->length, len0 + len1);
  // The block is there to be written, whole.
  std::memset(area->data, 0x5A, static_cast<std::size_t>(area->length));
  EXPECT_EQ(this->a->fm_exec('F', &v.rec, 1), 0);
  EXPECT_EQ(this->a->fm_exec('c', &v.rec, 1), 0);
  EXPECT_EQ(c->blob_area, nullptr);
  // A table closed with its cursor open frees it.
  ASSERT_EQ(this->a->fm_exec('o', &v.rec, 1), 0);
  EXPECT_NE(c->blob_area, nullptr);
  this->close_view(*this->a, t, v);
}

// ---- joined views ----

template <class G>
class SqlJoin : public SqlCycle<G> {
 protected:
  void SetUp() override {
    if constexpr (!G::sql) GTEST_SKIP() << "joined views are built on the SQL gateways";
    SqlCycle<G>::SetUp();
  }
  // Customers as fill() makes them; cities (1 Norway Oslo, 2 Italy Rome,
  // 3 Sweden Oslo) in a table whose name holds a double quote.
  void fill_both(SQL_TABLE& customers, SQL_TABLE& cities) {
    this->fill(customers);
    SQL_VIEW v(cities);
    ASSERT_EQ(this->open_view(*this->a, cities, v), 0);
    this->insert_rows(*this->a, v, {{1, "Norway", "Oslo"}, {2, "Italy", "Rome"}, {3, "Sweden", "Oslo"}});
    this->close_view(*this->a, cities, v);
  }
  int32_t open_join(FM_CTX& c, SQL_TABLE& customers, SQL_TABLE& cities, JOINED_VIEW& j) {
    int32_t r = fm_datafile_open(c, &customers.ofr, nullptr, 'W', 'W', 'N');
    if (r == 0) r = fm_datafile_open(c, &cities.ofr, nullptr, 'W', 'W', 'N');
    if (r == 0) r = fm_join_define(c, &j.leader.rec, 1);
    if (r == 0) r = c.fm_exec('b', &j.leader.rec, 1);
    return r;
  }
  void close_join(FM_CTX& c, SQL_TABLE& customers, SQL_TABLE& cities, JOINED_VIEW& j) {
    c.fm_exec('e', &j.leader.rec, 1);
    EXPECT_EQ(fm_join_close(c, &j.leader.rec), 0);
    fm_datafile_close(c, &cities.ofr);
    fm_datafile_close(c, &customers.ofr);
  }
  ROWS scan_join(FM_CTX& c, JOINED_VIEW& j) {
    ROWS out;
    EXPECT_EQ(c.fm_exec('o', &j.leader.rec, 1), 0);
    for (;;) {
      const int32_t r = c.fm_exec('F', &j.leader.rec, 1);
      if (r != 0) {
        EXPECT_EQ(r, 60);
        break;
      }
      out.push_back(j.row());
    }
    c.fm_exec('c', &j.leader.rec, 1);
    return out;
  }
};
TYPED_TEST_SUITE(SqlJoin, GATEWAYS, GW_NAMES);

TYPED_TEST(SqlJoin, OneStatementReadsEveryMemberInTheLeadersKeyOrder) {
  SQL_TABLE customers("customers"), cities("cit\"ies");
  this->fill_both(customers, cities);
  JOINED_VIEW j(customers, cities, 0, 'I');
  ASSERT_EQ(this->open_join(*this->a, customers, cities, j), 0);
  // The gateway locks the members' records itself.
  EXPECT_TRUE(j.leader.rec.options.is_flag_set(OPT_MEMBER_LOCKS));
  ASSERT_NE(j.leader.rec.member_map, nullptr);
  EXPECT_EQ(j.leader.rec.member_map[1], 3);
  EXPECT_EQ(j.leader.rec.member_map[2], 6);
  // Inner: Eve's Paris has no city; Oslo's two cities come in their order.
  EXPECT_EQ(this->scan_join(*this->a, j), (ROWS{"1:Ann:Italy", "2:Bob:Norway", "2:Bob:Sweden", "3:Carol:Norway",
                                                "3:Carol:Sweden", "4:Dan:Italy"}));
  // Each member's position is its own record's.
  ASSERT_EQ(this->a->fm_exec('o', &j.leader.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &j.leader.rec, 1), 0);
  EXPECT_EQ(j.city.id(), 2);
  EXPECT_EQ(j.customer.city(), "Rome");
  EXPECT_FALSE(j.city.position.is_null);
  EXPECT_TRUE(VAL_BUF::equal(&j.leader.position, &j.customer.position));
  // Rows are numbered in insert order: Ann is customer row 2, Italy city
  // row 2; Bob row 3, Norway row 1.
  auto row = [](const VAL_BUF& p) { return bytes::get_le64(p.data()); };
  EXPECT_EQ(row(j.customer.position), 2u);
  EXPECT_EQ(row(j.city.position), 2u);
  ASSERT_EQ(this->a->fm_exec('F', &j.leader.rec, 1), 0);
  EXPECT_EQ(row(j.customer.position), 3u);
  EXPECT_EQ(row(j.city.position), 1u);
  this->a->fm_exec('c', &j.leader.rec, 1);
  // A joined view is read only.
  EXPECT_EQ(this->a->fm_exec('I', &j.leader.rec, 1), 23);
  EXPECT_EQ(this->a->fm_exec('U', &j.leader.rec, 1), 23);
  EXPECT_EQ(this->a->fm_exec('D', &j.leader.rec, 1), 23);
  this->close_join(*this->a, customers, cities, j);
  // The tables are as they were.
  EXPECT_EQ(this->raw("customers").size(), 5u);
}

// The leader's SQL condition names columns both members have: it selects
// the leader's rows, not the joined ones, and reaches the database.
TYPED_TEST(SqlJoin, TheLeadersSqlConditionSelectsItsOwnRows) {
  SQL_TABLE customers("customers"), cities("cities");
  this->fill_both(customers, cities);
  JOINED_VIEW j(customers, cities, 0, 'O');
  FM_SQL_COND cond{};
  cond.text = "\"NAME\" <> 'Bob' AND \"ID\" <> 4";
  j.leader.rec.sql_cond = &cond;
  ASSERT_EQ(this->open_join(*this->a, customers, cities, j), 0);
  EXPECT_EQ(this->scan_join(*this->a, j), (ROWS{"1:Ann:Italy", "3:Carol:Norway", "3:Carol:Sweden", "5:Eve:-"}));
  j.leader.rec.sql_cond = nullptr;
  this->close_join(*this->a, customers, cities, j);
}

TYPED_TEST(SqlJoin, OuterMemberWithoutARecordStaysEmpty) {
  SQL_TABLE customers("customers"), cities("cities");
  this->fill_both(customers, cities);
  JOINED_VIEW j(customers, cities, 0, 'O');
  ASSERT_EQ(this->open_join(*this->a, customers, cities, j), 0);
  EXPECT_EQ(this->scan_join(*this->a, j), (ROWS{"1:Ann:Italy", "2:Bob:Norway", "2:Bob:Sweden", "3:Carol:Norway",
                                                "3:Carol:Sweden", "4:Dan:Italy", "5:Eve:-"}));
  // Eve's city member: blank fields, an invalid position.
  ASSERT_EQ(this->a->fm_exec('o', &j.leader.rec, 1), 0);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(this->a->fm_exec('F', &j.leader.rec, 1), 0);
  EXPECT_EQ(j.customer.name(), "Eve");
  EXPECT_EQ(j.city.name(), "");
  EXPECT_EQ(j.city.city(), "");
  EXPECT_NE(j.city.position.is_null, 0);
  EXPECT_EQ(this->a->fm_exec('F', &j.leader.rec, 1), 60);
  this->a->fm_exec('c', &j.leader.rec, 1);
  this->close_join(*this->a, customers, cities, j);
}

// A joined member's own bounds are criteria of its join: an inner member
// that meets none drops the leader's row, an outer one keeps it without a
// record; one leader row per member record that meets them, never more.
TYPED_TEST(SqlJoin, MemberBoundsJoinTheMember) {
  SQL_TABLE customers("customers"), cities("cities");
  this->fill_both(customers, cities);
  char sweden[10] = {'S', 'w', 'e', 'd', 'e', 'n', ' ', ' ', ' ', ' '};
  char evil[10] = {'x', '\'', ' ', 'O', 'R', ' ', '1', '=', '1', ' '};
  const NUM_TYPE two = num_int(2), three = num_int(3);
  struct CASE {
    char letter;
    int32_t field;
    const void* low;
    const void* high;
    ROWS want;
  };
  const CASE cases[] = {
      {'I', 1, sweden, sweden, {"2:Bob:Sweden", "3:Carol:Sweden"}},
      {'O', 1, sweden, sweden, {"1:Ann:-", "2:Bob:Sweden", "3:Carol:Sweden", "4:Dan:-", "5:Eve:-"}},
      // From 2 up: Italy and Sweden.
      {'O', 0, two.b, nullptr, {"1:Ann:Italy", "2:Bob:Sweden", "3:Carol:Sweden", "4:Dan:Italy", "5:Eve:-"}},
      // Up to 2: Norway and Italy.
      {'I', 0, nullptr, two.b, {"1:Ann:Italy", "2:Bob:Norway", "3:Carol:Norway", "4:Dan:Italy"}},
      {'I', 0, three.b, three.b, {"2:Bob:Sweden", "3:Carol:Sweden"}},
      // A bound that reads as SQL is a value that matches nothing.
      {'O', 1, evil, evil, {"1:Ann:-", "2:Bob:-", "3:Carol:-", "4:Dan:-", "5:Eve:-"}},
  };
  for (const CASE& c : cases) {
    JOINED_VIEW j(customers, cities, 0, c.letter);
    j.city.push_seg(c.field, c.low, c.high);
    j.city.bounds_done();
    ASSERT_EQ(this->open_join(*this->a, customers, cities, j), 0);
    EXPECT_EQ(this->scan_join(*this->a, j), c.want) << c.letter << " field " << c.field;
    // Bounds changed between opens of the same statement are the next
    // scan's.
    if (c.field == 1 && c.low == sweden) {
      char italy[10] = {'I', 't', 'a', 'l', 'y', ' ', ' ', ' ', ' ', ' '};
      std::memcpy(j.city.rec.seg_values[0].low, italy, sizeof italy);
      std::memcpy(j.city.rec.seg_values[0].high, italy, sizeof italy);
      const ROWS italy_rows = c.letter == 'I' ? ROWS{"1:Ann:Italy", "4:Dan:Italy"}
                                              : ROWS{"1:Ann:Italy", "2:Bob:-", "3:Carol:-", "4:Dan:Italy", "5:Eve:-"};
      EXPECT_EQ(this->scan_join(*this->a, j), italy_rows) << c.letter;
      // No bound left: every city of the leader's.
      j.city.rec.segs[0].low_kind = j.city.rec.segs[0].high_flag = 0;
      EXPECT_EQ(this->scan_join(*this->a, j).size(), c.letter == 'I' ? 6u : 7u);
    }
    this->close_join(*this->a, customers, cities, j);
  }
}

TYPED_TEST(SqlJoin, LeaderBoundsAndRangesAreValuesNotSql) {
  SQL_TABLE customers("customers"), cities("cities");
  this->fill_both(customers, cities);
  {
    // Key 2 (CITY, ID) with CITY = "Oslo": Bob and Carol, each with two cities.
    JOINED_VIEW j(customers, cities, 1, 'I');
    char oslo[8] = {'O', 's', 'l', 'o', ' ', ' ', ' ', ' '};
    j.leader.push_seg(2, oslo, oslo);
    j.leader.bounds_done();
    ASSERT_EQ(this->open_join(*this->a, customers, cities, j), 0);
    EXPECT_EQ(this->scan_join(*this->a, j), (ROWS{"2:Bob:Norway", "2:Bob:Sweden", "3:Carol:Norway", "3:Carol:Sweden"}));
    this->close_join(*this->a, customers, cities, j);
  }
  {
    // A bound that reads as SQL is a value that matches nothing.
    JOINED_VIEW j(customers, cities, 1, 'O');
    char evil[8] = {'x', '\'', ' ', 'O', 'R', ' ', '1', '='};
    j.leader.push_seg(2, evil, evil);
    j.leader.bounds_done();
    ASSERT_EQ(this->open_join(*this->a, customers, cities, j), 0);
    EXPECT_EQ(this->scan_join(*this->a, j), ROWS{});
    this->close_join(*this->a, customers, cities, j);
  }
  {
    // A range list on the leader: IDs 2 to 3 in key 1 order, the scan ends after 3.
    JOINED_VIEW j(customers, cities, 0, 'I');
    const NUM_TYPE lo = num_int(2), hi = num_int(3);
    j.leader.push_range(0, lo.b, hi.b);
    j.leader.bounds_done();
    ASSERT_EQ(this->open_join(*this->a, customers, cities, j), 0);
    EXPECT_EQ(this->scan_join(*this->a, j), (ROWS{"2:Bob:Norway", "2:Bob:Sweden", "3:Carol:Norway", "3:Carol:Sweden"}));
    this->close_join(*this->a, customers, cities, j);
  }
}

TYPED_TEST(SqlJoin, TheRecordCacheKeepsAJoinedRecordByEveryMembersPosition) {
  SQL_TABLE customers("customers"), cities("cities");
  this->fill_both(customers, cities);
  JOINED_VIEW j(customers, cities, 0, 'I');
  j.leader.rec.cache_handle = 0;  // the view asks for a cache
  ASSERT_EQ(this->open_join(*this->a, customers, cities, j), 0);
  ASSERT_GE(j.leader.rec.cache_handle, 0);
  // Bob's two rows share his position and differ by the city's.
  ASSERT_EQ(this->a->fm_exec('o', &j.leader.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &j.leader.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &j.leader.rec, 1), 0);
  ASSERT_EQ(j.row(), "2:Bob:Norway");
  VAL_BUF norway{};
  VAL_BUF::setup(&norway, j.city.position.size);
  VAL_BUF::assign(&norway, &j.city.position);
  ASSERT_EQ(this->a->fm_exec('F', &j.leader.rec, 1), 0);
  ASSERT_EQ(j.row(), "2:Bob:Sweden");
  this->a->fm_exec('c', &j.leader.rec, 1);
  // Another context renames both cities.
  SQL_TABLE cities_b("cities");
  SQL_VIEW vc(cities_b, 0);
  ASSERT_EQ(this->open_view(*this->b, cities_b, vc), 0);
  ASSERT_EQ(this->b->fm_exec('o', &vc.rec, 1), 0);
  for (const char* name : {"Norge", "", "Suecia"}) {
    ASSERT_EQ(this->b->fm_exec('F', &vc.rec, 1), 0);
    if (!*name) continue;
    vc.set(vc.id(), name, "Oslo");
    vc.changed.assign(3, 1);
    ASSERT_EQ(this->b->fm_exec('U', &vc.rec, 1), 0);
  }
  this->b->fm_exec('c', &vc.rec, 1);
  this->close_view(*this->b, cities_b, vc);
  // Without a lock the get-again is answered from the cache, each row by
  // its own members' positions.
  j.city.set(0, "", "");
  ASSERT_EQ(this->a->fm_exec('G', &j.leader.rec, 1), 0);
  EXPECT_EQ(j.row(), "2:Bob:Sweden");
  VAL_BUF::assign(&j.city.position, &norway);
  ASSERT_EQ(this->a->fm_exec('G', &j.leader.rec, 1), 0);
  EXPECT_EQ(j.row(), "2:Bob:Norway");
  EXPECT_EQ(j.city.id(), 1);
  int32_t hits = 0, total = 0;
  rec_cache_stats(*this->a, j.leader.rec.cache_handle, &hits, &total);
  EXPECT_EQ(hits, 2);
  // Emptied, the cache sends the read to the database.
  ASSERT_EQ(this->a->fm_exec('H', &j.leader.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('G', &j.leader.rec, 1), 0);
  EXPECT_EQ(j.row(), "2:Bob:Norge");
  VAL_BUF::free(&norway);
  this->close_join(*this->a, customers, cities, j);
}

TYPED_TEST(SqlJoin, JoinedReadsSeeTheDeferredChangesOfTheirMembers) {
  SQL_TABLE customers("customers"), cities("cities");
  this->fill_both(customers, cities);
  JOINED_VIEW j(customers, cities, 0, 'I');
  ASSERT_EQ(this->open_join(*this->a, customers, cities, j), 0);
  SQL_VIEW vc(cities, 0);
  ASSERT_EQ(this->open_view(*this->a, cities, vc), 0);
  // A deferred transaction renames Italy and removes Norway.
  ASSERT_EQ(fm_trans(*this->a, 2, 'R', 0), 0);
  ASSERT_NE(fm_trans_defer(*this->a, 0), nullptr);
  for (FM_OPREC* r : {&vc.rec, &j.leader.rec}) {
    r->trans_slot = 0;
    r->trans_key = 0;
  }
  ASSERT_EQ(this->a->fm_exec('o', &vc.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &vc.rec, 1), 0);
  ASSERT_EQ(vc.id(), 1);
  ASSERT_EQ(this->a->fm_exec('D', &vc.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &vc.rec, 1), 0);
  ASSERT_EQ(vc.id(), 2);
  vc.set(2, "Italia", "Rome");
  vc.changed = {0, 1, 0};
  ASSERT_EQ(this->a->fm_exec('U', &vc.rec, 1), 0);
  this->a->fm_exec('c', &vc.rec, 1);
  // The joined rows show the pending changes; Norway's rows are gone.
  EXPECT_EQ(this->scan_join(*this->a, j), (ROWS{"1:Ann:Italia", "2:Bob:Sweden", "3:Carol:Sweden", "4:Dan:Italia"}));
  ASSERT_EQ(this->a->fm_exec('o', &j.leader.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &j.leader.rec, 1), 0);
  EXPECT_TRUE(j.city.rec.options.is_flag_set(OPT_DEFER_OVERLAID));
  EXPECT_FALSE(j.customer.rec.options.is_flag_set(OPT_DEFER_OVERLAID));
  ASSERT_EQ(this->a->fm_exec('F', &j.leader.rec, 1), 0);
  EXPECT_FALSE(j.city.rec.options.is_flag_set(OPT_DEFER_OVERLAID));
  // A get-again overlays the members as the fetch does.
  j.city.set(0, "", "");
  ASSERT_EQ(this->a->fm_exec('G', &j.leader.rec, 1), 0);
  EXPECT_EQ(j.row(), "2:Bob:Sweden");
  this->a->fm_exec('c', &j.leader.rec, 1);
  ASSERT_EQ(fm_trans(*this->a, 7, 'R', 0), 0);
  // Nothing reached the database.
  EXPECT_EQ(this->raw("cities").size(), 3u);
  this->close_view(*this->a, cities, vc);
  this->close_join(*this->a, customers, cities, j);
}

// The task changes a member's record while its joined scan runs (the scan
// then reads each member again at its row): a later row of that record
// shows the change waiting in the list, not the database's value.
TYPED_TEST(SqlJoin, AJoinedRowMetAfterAPendingChangeOfItsMemberShowsIt) {
  SQL_TABLE customers("customers"), cities("cities");
  this->fill_both(customers, cities);
  JOINED_VIEW j(customers, cities, 0, 'I');
  ASSERT_EQ(this->open_join(*this->a, customers, cities, j), 0);
  SQL_VIEW vc(cities, 0);
  ASSERT_EQ(this->open_view(*this->a, cities, vc), 0);
  ASSERT_EQ(fm_trans(*this->a, 2, 'R', 0), 0);
  ASSERT_NE(fm_trans_defer(*this->a, 0), nullptr);
  for (FM_OPREC* r : {&vc.rec, &j.leader.rec}) r->trans_key = 0;
  ASSERT_EQ(this->a->fm_exec('o', &j.leader.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &j.leader.rec, 1), 0);
  ASSERT_EQ(j.row(), "1:Ann:Italy");
  // Italy renamed twice, each time from what the read gave.
  ROWS got;
  for (const char* name : {"Italia", "Italien"}) {
    ASSERT_EQ(this->a->fm_exec('o', &vc.rec, 1), 0);
    ASSERT_EQ(this->a->fm_exec('F', &vc.rec, 1), 0);
    ASSERT_EQ(this->a->fm_exec('F', &vc.rec, 1), 0);
    ASSERT_EQ(vc.id(), 2);
    got.push_back(vc.name());
    vc.set(2, name, "Rome");
    vc.changed = {0, 1, 0};
    ASSERT_EQ(this->a->fm_exec('U', &vc.rec, 1), 0);
    this->a->fm_exec('c', &vc.rec, 1);
  }
  EXPECT_EQ(got, (ROWS{"Italy", "Italia"}));
  got.clear();
  while (this->a->fm_exec('F', &j.leader.rec, 1) == 0) got.push_back(j.row());
  EXPECT_EQ(got, (ROWS{"2:Bob:Norway", "2:Bob:Sweden", "3:Carol:Norway", "3:Carol:Sweden", "4:Dan:Italien"}));
  EXPECT_TRUE(j.city.rec.options.is_flag_set(OPT_DEFER_OVERLAID));
  this->a->fm_exec('c', &j.leader.rec, 1);
  ASSERT_EQ(fm_trans(*this->a, 6, 'R', 0), 0);
  EXPECT_EQ(this->scan_join(*this->a, j), (ROWS{"1:Ann:Italien", "2:Bob:Norway", "2:Bob:Sweden", "3:Carol:Norway",
                                                "3:Carol:Sweden", "4:Dan:Italien"}));
  this->close_view(*this->a, cities, vc);
  this->close_join(*this->a, customers, cities, j);
}

TYPED_TEST(SqlJoin, GetAgainReadsEveryMemberAgain) {
  SQL_TABLE customers("customers"), cities("cities");
  this->fill_both(customers, cities);
  JOINED_VIEW j(customers, cities, 0, 'I');
  ASSERT_EQ(this->open_join(*this->a, customers, cities, j), 0);
  ASSERT_EQ(this->a->fm_exec('o', &j.leader.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &j.leader.rec, 1), 0);
  ASSERT_EQ(j.row(), "1:Ann:Italy");
  // The scan ends (an SQLite scan reads one snapshot while it runs); the
  // members' positions stay. Another context renames Italy and Ann.
  this->a->fm_exec('c', &j.leader.rec, 1);
  SQL_TABLE cities_b("cities"), customers_b("customers");
  SQL_VIEW vc(cities_b, 0), vk(customers_b, 0);
  ASSERT_EQ(this->open_view(*this->b, cities_b, vc), 0);
  ASSERT_EQ(this->open_view(*this->b, customers_b, vk), 0);
  ASSERT_EQ(this->b->fm_exec('o', &vc.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('F', &vc.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('F', &vc.rec, 1), 0);
  ASSERT_EQ(vc.id(), 2);
  vc.set(2, "Italia", "Rome");
  vc.changed.assign(3, 1);
  ASSERT_EQ(this->b->fm_exec('U', &vc.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('o', &vk.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('F', &vk.rec, 1), 0);
  vk.set(1, "Anna", "Rome");
  vk.changed.assign(3, 1);
  ASSERT_EQ(this->b->fm_exec('U', &vk.rec, 1), 0);
  EXPECT_EQ(this->a->fm_exec('G', &j.leader.rec, 1), 0);
  EXPECT_EQ(j.row(), "1:Anna:Italia");
  EXPECT_EQ(j.leader.name(), "Anna");
  // A member's record gone: the joined record is gone.
  ASSERT_EQ(this->b->fm_exec('D', &vc.rec, 1), 0);
  EXPECT_EQ(this->a->fm_exec('G', &j.leader.rec, 1), 47);
  EXPECT_NE(j.leader.position.is_null, 0);
  EXPECT_EQ(this->a->fm_exec('G', &j.leader.rec, 1), 60);
  this->b->fm_exec('c', &vc.rec, 1);
  this->b->fm_exec('c', &vk.rec, 1);
  this->close_view(*this->b, cities_b, vc);
  this->close_view(*this->b, customers_b, vk);
  this->close_join(*this->a, customers, cities, j);
}

TYPED_TEST(SqlJoin, MemberLocksBetweenTwoContexts) {
  this->env_.rec.k.multi_user = true;
  SQL_TABLE customers("customers"), cities("cities");
  this->fill_both(customers, cities);
  JOINED_VIEW j(customers, cities, 0, 'I');
  j.leader.rec.options.set_flag(OPT_LOCK);
  ASSERT_EQ(this->open_join(*this->a, customers, cities, j), 0);
  ASSERT_EQ(this->a->fm_exec('o', &j.leader.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('F', &j.leader.rec, 1), 0);
  ASSERT_EQ(j.row(), "1:Ann:Italy");
  // Both members' records are held: the other context can change neither.
  SQL_TABLE cities_b("cities"), customers_b("customers");
  SQL_VIEW vc(cities_b, 0), vk(customers_b, 0);
  ASSERT_EQ(this->open_view(*this->b, cities_b, vc), 0);
  ASSERT_EQ(this->open_view(*this->b, customers_b, vk), 0);
  ASSERT_EQ(this->b->fm_exec('o', &vc.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('F', &vc.rec, 1), 0);  // Norway: free
  vc.set(1, "Norge", "Oslo");
  vc.changed.assign(3, 1);
  EXPECT_EQ(this->b->fm_exec('U', &vc.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('F', &vc.rec, 1), 0);  // Italy: held
  vc.set(2, "Italia", "Rome");
  vc.changed.assign(3, 1);
  EXPECT_EQ(this->b->fm_exec('U', &vc.rec, 1), 1);
  ASSERT_EQ(this->b->fm_exec('o', &vk.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('F', &vk.rec, 1), 0);
  vk.set(1, "Anna", "Rome");
  vk.changed.assign(3, 1);
  EXPECT_EQ(this->b->fm_exec('U', &vk.rec, 1), 1);
  // A joined view of the other context reads Ann's record with 22.
  JOINED_VIEW jb(customers_b, cities_b, 0, 'I');
  jb.leader.rec.options.set_flag(OPT_LOCK);
  ASSERT_EQ(fm_join_define(*this->b, &jb.leader.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('b', &jb.leader.rec, 1), 0);
  ASSERT_EQ(this->b->fm_exec('o', &jb.leader.rec, 1), 0);
  EXPECT_EQ(this->b->fm_exec('F', &jb.leader.rec, 1), 22);
  EXPECT_EQ(jb.row(), "1:Ann:Italy");
  // Released by the lock step, both records can be changed.
  j.leader.rec.options2.set_flag(OPT2_NO_TRANS);
  EXPECT_EQ(this->a->fm_exec('u', &j.leader.rec, 1), 0);
  EXPECT_EQ(this->b->fm_exec('U', &vc.rec, 1), 0);
  EXPECT_EQ(this->b->fm_exec('U', &vk.rec, 1), 0);
  this->b->fm_exec('c', &jb.leader.rec, 1);
  this->b->fm_exec('e', &jb.leader.rec, 1);
  EXPECT_EQ(fm_join_close(*this->b, &jb.leader.rec), 0);
  this->b->fm_exec('c', &vc.rec, 1);
  this->b->fm_exec('c', &vk.rec, 1);
  this->close_view(*this->b, cities_b, vc);
  this->close_view(*this->b, customers_b, vk);
  this->a->fm_exec('c', &j.leader.rec, 1);
  this->close_join(*this->a, customers, cities, j);
  EXPECT_EQ(this->raw("customers")[0], "1:Anna:Rome");
  this->env_.rec.k.multi_user = false;
}

TYPED_TEST(SqlJoin, MalformedMemberListsAreRefused) {
  SQL_TABLE customers("customers"), cities("cities");
  this->fill_both(customers, cities);
  JOINED_VIEW j(customers, cities, 0, 'I');
  // A member's data file not open.
  ASSERT_EQ(fm_datafile_open(*this->a, &customers.ofr, nullptr, 'W', 'W', 'N'), 0);
  EXPECT_EQ(fm_join_define(*this->a, &j.leader.rec, 1), 15);
  ASSERT_EQ(fm_datafile_open(*this->a, &cities.ofr, nullptr, 'W', 'W', 'N'), 0);
  struct CASE {
    const char* what;
    FM_JOIN_LINK link;
    bool leader_elsewhere;
    int32_t count;
  };
  const CASE cases[] = {
      {"a condition on a later member", {2, 1, 2}, false, 2},
      {"a condition on an unknown field", {7, 0, 2}, false, 2},
      {"the leader is not its first member's table", {2, 0, 2}, true, 2},
      {"no member", {2, 0, 2}, false, 0},
  };
  for (const CASE& c : cases) {
    j.link = c.link;
    j.leader.rec.member_count = c.count;
    j.leader.rec.open_table = c.leader_elsewhere ? &cities.ofr : &customers.ofr;
    EXPECT_EQ(fm_join_define(*this->a, &j.leader.rec, 1), 1005) << c.what;
    EXPECT_FALSE(join_leader(*this->a, &j.leader.rec)) << c.what;
  }
  j.link = FM_JOIN_LINK{2, 0, 2};
  j.leader.rec.member_count = 2;
  j.leader.rec.open_table = &customers.ofr;
  // Members in two databases cannot share one statement.
  SQL_TABLE elsewhere("cities", "OTHER");
  ASSERT_EQ(fm_datafile_open(*this->a, &elsewhere.ofr, nullptr, 'W', 'W', 'N'), 0);
  j.city.rec.open_table = &elsewhere.ofr;
  EXPECT_EQ(fm_join_define(*this->a, &j.leader.rec, 1), 42);
  fm_datafile_close(*this->a, &elsewhere.ofr);
  j.city.rec.open_table = &cities.ofr;
  // Well formed, it defines; a single view is not a joined one.
  ASSERT_EQ(fm_join_define(*this->a, &j.leader.rec, 1), 0);
  EXPECT_TRUE(join_leader(*this->a, &j.leader.rec));
  EXPECT_EQ(fm_join_define(*this->a, &j.leader.rec, 1), 1005);  // defined already
  EXPECT_EQ(fm_join_close(*this->a, &j.leader.rec), 0);
  EXPECT_EQ(j.leader.rec.join_index, -1);
  fm_datafile_close(*this->a, &cities.ofr);
  fm_datafile_close(*this->a, &customers.ofr);
}

TYPED_TEST(SqlJoin, MembersGetTheirBlobData) {
  SQL_TABLE customers("customers");
  BLOB_TABLE docs("docs");
  this->fill(customers);
  const std::string big = blob_pattern();
  {
    BLOB_VIEW v(docs);
    ASSERT_EQ(fm_datafile_open(*this->a, &docs.ofr, nullptr, 'W', 'W', 'N'), 0);
    ASSERT_EQ(this->a->fm_exec('p', &v.rec, 1), 0);
    ASSERT_EQ(this->a->fm_exec('b', &v.rec, 1), 0);
    for (const auto& [id, data] : std::vector<std::pair<int, std::string>>{{4, "abc"}, {2, big}}) {
      v.set(id, data);
      ASSERT_EQ(this->a->fm_exec('I', &v.rec, 1), 0);
    }
    this->a->fm_exec('e', &v.rec, 1);
    this->a->fm_exec('r', &v.rec, 1);
    fm_datafile_close(*this->a, &docs.ofr);
  }
  // Customers joined to their documents, outer.
  SQL_VIEW leader(customers, 0), customer(customers, 0);
  BLOB_VIEW doc(docs);
  const FM_JOIN_LINK link{0, 0, 0};
  FM_JOIN_MEMBER members[2] = {{&customer.rec, 'I', 0, nullptr}, {&doc.rec, 'O', 1, &link}};
  leader.rec.members = members;
  leader.rec.member_count = 2;
  ASSERT_EQ(fm_datafile_open(*this->a, &customers.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(fm_datafile_open(*this->a, &docs.ofr, nullptr, 'W', 'W', 'N'), 0);
  ASSERT_EQ(fm_join_define(*this->a, &leader.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('b', &leader.rec, 1), 0);
  ASSERT_EQ(this->a->fm_exec('o', &leader.rec, 1), 0);
  std::vector<std::pair<int32_t, std::string>> got;
  while (this->a->fm_exec('F', &leader.rec, 1) == 0) got.emplace_back(customer.id(), doc.data());
  const std::vector<std::pair<int32_t, std::string>> want = {{1, ""}, {2, big}, {3, ""}, {4, "abc"}, {5, ""}};
  EXPECT_EQ(got, want);
  this->a->fm_exec('c', &leader.rec, 1);
  this->a->fm_exec('e', &leader.rec, 1);
  // Release leaves the member's BLOB value cleared.
  EXPECT_EQ(doc.blob().data, nullptr);
  EXPECT_EQ(fm_join_close(*this->a, &leader.rec), 0);
  fm_datafile_close(*this->a, &docs.ofr);
  fm_datafile_close(*this->a, &customers.ofr);
}

namespace {

// ---- foreign keys through rename and convert ----

// The main application of the process's application table, as a loaded
// application holds its data sources: data sources 1 to n, the last a copy
// of the table's definition (the others empty). The repository's foreign-key
// services read it by the data source's number; the application goes at
// the end.
class MAIN_APP_FILES {
 public:
  MAIN_APP_FILES(const DSRC_DEF& def, int32_t number) {
    CTL_VEC& v = ctl_vec();
    v.lock();
    if (!v.get_app(0)) {
      v.ensure_main();
      made_ = true;
    }
    CTL_APP* app = v.get_app(0);
    app->sec.files.alloc(number);
    dsrc_def_copy(app->sec.files.entry(number), &def, 0);
    v.unlock();
  }
  ~MAIN_APP_FILES() {
    CTL_VEC& v = ctl_vec();
    v.lock();
    if (CTL_APP* app = v.get_app(0)) app->sec.files.release();
    if (made_) v.slot_free(0);
    v.unlock();
  }
  MAIN_APP_FILES(const MAIN_APP_FILES&) = delete;
  MAIN_APP_FILES& operator=(const MAIN_APP_FILES&) = delete;

 private:
  bool made_ = false;
};

// Gives the table a foreign key on its ID referring to key 0 of data
// source `number`.
void add_fkey(SQL_TABLE& t, int32_t number) {
  DSRC_DEF& d = t.src.d;
  auto* segs = static_cast<KEY_SEG*>(mem_zalloc(static_cast<std::size_t>(d.seg_count + 1) * sizeof(KEY_SEG)));
  std::memcpy(segs, d.segs, static_cast<std::size_t>(d.seg_count) * sizeof(KEY_SEG));
  segs[d.seg_count].field = 0;
  mem_release(d.segs);
  d.segs = segs;
  mem_release(d.fkeys);
  d.fkeys = static_cast<FKEY_DEF*>(mem_zalloc(sizeof(FKEY_DEF)));
  d.fkey_count = 1;
  d.fkeys[0].first_seg = static_cast<int16_t>(d.seg_count);
  d.fkeys[0].seg_count = 1;
  d.fkeys[0].ref_file = number;
  d.fkeys[0].ref_key = 0;
  ++d.seg_count;
}

template <class G>
class SqlForeignKeys : public SqlCycle<G> {
 protected:
  void SetUp() override {
    if (!G::sql) GTEST_SKIP() << "no convert on interface B";
    SqlCycle<G>::SetUp();
  }
  void TearDown() override {
    app_.reset();
    SqlCycle<G>::TearDown();
  }
  // 0 when the row went in.
  int32_t insert(SQL_TABLE& t, int32_t id) {
    SQL_VIEW v(t);
    int32_t r = this->open_view(*this->a, t, v);
    if (r == 0) {
      v.set(id, "X", "Y");
      r = this->a->fm_exec('I', &v.rec, 1);
    }
    this->close_view(*this->a, t, v);
    return r;
  }
  // The referenced table: data source 9 of the main application, filled.
  void parent(SQL_TABLE& cities) {
    cities.src.d.number = 9;
    this->fill(cities);
    app_ = std::make_unique<MAIN_APP_FILES>(cities.src.d, 9);
  }
  std::unique_ptr<MAIN_APP_FILES> app_;
};
TYPED_TEST_SUITE(SqlForeignKeys, GATEWAYS, GW_NAMES);

TYPED_TEST(SqlForeignKeys, ConvertBuildsTheConstraintsAndRenameKeepsThem) {
  SQL_TABLE cities("cities");
  this->parent(cities);
  // The old table, without constraints, holds ids that all exist in cities.
  SQL_TABLE old("orders_old");
  this->fill(old);
  SQL_TABLE orders("orders");
  add_fkey(orders, 9);
  ASSERT_EQ(fm_table_convert(*this->a, &orders.src.d, "orders", &old.src.d, "orders_old", "", "", 0), 0);
  EXPECT_EQ(fm_table_exists(*this->a, &old.src.d, "orders_old"), 61);
  EXPECT_EQ(this->raw("orders"), this->raw("cities"));
  // The constraint holds: an id that no city has is refused, one it has goes in.
  EXPECT_NE(this->insert(orders, 99), 0);
  ASSERT_EQ(this->insert(cities, 6), 0);
  EXPECT_EQ(this->insert(orders, 6), 0);

  ASSERT_EQ(fm_table_rename(*this->a, &orders.src.d, "orders2", &orders.src.d, "orders"), 0);
  SQL_TABLE renamed("orders2");
  add_fkey(renamed, 9);
  EXPECT_NE(this->insert(renamed, 98), 0);
  ASSERT_EQ(this->insert(cities, 7), 0);
  EXPECT_EQ(this->insert(renamed, 7), 0);
  EXPECT_EQ(this->raw("orders2").size(), 7u);
}

TYPED_TEST(SqlForeignKeys, ConvertInPlaceKeepsTheRowsAndTheKeys) {
  SQL_TABLE cities("cities");
  this->parent(cities);
  SQL_TABLE orders("orders");
  this->fill(orders);
  SQL_TABLE wanted("orders");
  add_fkey(wanted, 9);
  ASSERT_EQ(fm_table_convert(*this->a, &wanted.src.d, "orders", &orders.src.d, "orders", "", "", 0), 0);
  EXPECT_EQ(this->raw("orders").size(), 5u);
  EXPECT_NE(this->insert(wanted, 99), 0);
  // The unique key still refuses a second row of an id.
  EXPECT_NE(this->insert(wanted, 3), 0);
  // Converting again (the indexes' names are free again) works.
  ASSERT_EQ(fm_table_convert(*this->a, &wanted.src.d, "orders", &wanted.src.d, "orders", "", "", 0), 0);
  EXPECT_EQ(this->raw("orders").size(), 5u);
}

TYPED_TEST(SqlForeignKeys, ConvertThatCannotKeepTheRowsChangesNothing) {
  SQL_TABLE cities("cities");
  this->parent(cities);
  // Id 42 has no city: the converted table could not hold it.
  SQL_TABLE old("orders_old");
  this->fill(old);
  ASSERT_EQ(this->insert(old, 42), 0);
  SQL_TABLE orders("orders");
  add_fkey(orders, 9);
  EXPECT_NE(fm_table_convert(*this->a, &orders.src.d, "orders", &old.src.d, "orders_old", "", "", 0), 0);
  EXPECT_EQ(this->raw("orders_old").size(), 6u);
  EXPECT_EQ(fm_table_exists(*this->a, &orders.src.d, "orders"), 61);
}

TYPED_TEST(SqlForeignKeys, AnUnknownReferenceLeavesTheKeyOut) {
  SQL_TABLE old("orders_old");
  this->fill(old);
  SQL_TABLE orders("orders");
  add_fkey(orders, 12);  // no such data source
  ASSERT_EQ(fm_table_convert(*this->a, &orders.src.d, "orders", &old.src.d, "orders_old", "", "", 0), 0);
  EXPECT_EQ(this->insert(orders, 99), 0);
}

TYPED_TEST(SqlForeignKeys, CopyNamesTheForeignKeysThatAskForIt) {
  SQL_TABLE t("orders");
  add_fkey(t, 9);
  t.src.d.keys[1].flags |= 0x400;  // asks for named keys
  t.src.d.fkeys[0].word = FKEY_NAMED_COPY;
  this->fill(t);
  SQL_TABLE copy("backup");
  add_fkey(copy, 9);
  int32_t skipped = -1;
  ASSERT_EQ(fm_table_copy(*this->a, &t.ofr, "orders", &copy.ofr, "backup_of_all_orders", &skipped), 0);
  char text[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(text, &copy.src.d, 0, DSRC_TEXT_FKEY_NAME, nullptr);
  EXPECT_STREQ(text, "FKEY001backup_of_a");
  // A foreign key without the flag keeps its name.
  t.src.d.fkeys[0].word = 0;
  SQL_TABLE copy2("backup2");
  add_fkey(copy2, 9);
  copy2.src.set_text(DSRC_TEXT_FKEY_NAME, "own", 0);
  ASSERT_EQ(fm_table_copy(*this->a, &t.ofr, "orders", &copy2.ofr, "backup2", &skipped), 0);
  dsrc_def_text_cbuf(text, &copy2.src.d, 0, DSRC_TEXT_FKEY_NAME, nullptr);
  EXPECT_STREQ(text, "own");
}

}  // namespace
