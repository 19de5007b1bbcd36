// The storage choice of fields for a DBMS, the record length and the key
// segment lengths, over the test gateway's storage tables.
#include "fm/def/storage_pick.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fm/def/stor_conv.h"
#include "fm/gw/dbms_table.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "support/fm_gateways.h"
#include "support/fm_messages.h"

namespace {

class StoragePick : public ::testing::Test {
 protected:
  void SetUp() override {
    dbms_table_init();
    s = FM_TEST_GATEWAYS::state(TGW_DBMS);
    ASSERT_NE(s, nullptr);
  }
  void TearDown() override {
    int32_t words[2] = {0, 0};
    dbms_table_release(words, 0);
    local_language_letter_set('E');
  }
  void prefs(std::initializer_list<uint8_t> list) {
    std::memset(s->storage_prefs, 0, sizeof s->storage_prefs);
    int i = 0;
    for (uint8_t t : list) s->storage_prefs[i++] = t;
  }
  // Storage type t accepts the lengths of the bit set only.
  void lengths(uint8_t t, uint8_t bits) {
    s->storage_limits[2 * (t - 1)] = 0;
    s->storage_limits[2 * (t - 1) + 1] = bits;
  }
  FM_MODEL_DEFAULTS defaults_;
  FM_TEST_ENV env_;
  FM_TEST_GATEWAYS gateways_;
  FM_TEST_MESSAGES messages_;
  TGW_STATE* s = nullptr;
};

}  // namespace

TEST_F(StoragePick, DateWithoutStorageBecomesStringDateAtOnce) {
  prefs({});
  TEST_FIELD d(FLD_SPEC{'D', 0, 0});
  EXPECT_EQ(dbms_fld_storage_pick(TGW_DBMS, &d.f), 1);
  EXPECT_EQ(d.f.storage, STOR_STRING_DATE);
  EXPECT_EQ(d.f.length, 8);
  EXPECT_EQ(d.f.database_definition, 2);
}

TEST_F(StoragePick, FirstPreferenceThatHoldsTheDigitsAndTheDbmsAccepts) {
  prefs({STOR_STRING, STOR_SIGNED, STOR_PACKED});
  TEST_FIELD n(FLD_SPEC{'N', 0, 0, 5, 0});
  ASSERT_EQ(dbms_fld_storage_pick(TGW_DBMS, &n.f), 1);
  // Length 2 holds 5 digits only when not strict: 4 bytes are taken.
  EXPECT_EQ(n.f.storage, STOR_SIGNED);
  EXPECT_EQ(n.f.length, 4);
  EXPECT_EQ(n.f.database_definition, 2);
  // The DBMS takes signed integers of 1 or 2 bytes only: packed decimal follows.
  lengths(STOR_SIGNED, 0x03);
  TEST_FIELD m(FLD_SPEC{'N', 0, 0, 5, 0});
  ASSERT_EQ(dbms_fld_storage_pick(TGW_DBMS, &m.f), 1);
  EXPECT_EQ(m.f.storage, STOR_PACKED);
  EXPECT_EQ(m.f.length, 3);
  EXPECT_EQ(m.f.database_definition, 2);
}

TEST_F(StoragePick, SecondPassTakesWhatTheDbmsRefuses) {
  prefs({STOR_SIGNED});
  lengths(STOR_SIGNED, 0x01);
  TEST_FIELD n(FLD_SPEC{'N', 0, 0, 5, 0});
  ASSERT_EQ(dbms_fld_storage_pick(TGW_DBMS, &n.f), 1);
  EXPECT_EQ(n.f.storage, STOR_SIGNED);
  EXPECT_EQ(n.f.length, 4);
  EXPECT_EQ(n.f.database_definition, 1);
}

TEST_F(StoragePick, AlphaKeepsItsLengthAndNothingFitsGivesLengthZero) {
  prefs({STOR_SIGNED, STOR_LSTRING, STOR_STRING});
  TEST_FIELD a(FLD_SPEC{'A', 0, 300});
  ASSERT_EQ(dbms_fld_storage_pick(TGW_DBMS, &a.f), 1);
  // LString holds 255 at most: String takes the 300 bytes, the DBMS allows
  // 255 only, so the second pass gives it.
  EXPECT_EQ(a.f.storage, STOR_STRING);
  EXPECT_EQ(a.f.length, 300);
  EXPECT_EQ(a.f.database_definition, 1);
  prefs({STOR_SIGNED, STOR_FLOAT});
  TEST_FIELD b(FLD_SPEC{'A', 0, 10});
  EXPECT_EQ(dbms_fld_storage_pick(TGW_DBMS, &b.f), 0);
  EXPECT_EQ(b.f.length, 0);
}

TEST_F(StoragePick, OwnStorageIsTheOnlyCandidate) {
  prefs({STOR_SIGNED});
  TEST_FIELD n(FLD_SPEC{'N', STOR_PACKED, 0, 3, 2});
  ASSERT_EQ(dbms_fld_storage_pick(TGW_DBMS, &n.f), 1);
  EXPECT_EQ(n.f.storage, STOR_PACKED);
  EXPECT_EQ(n.f.length, 3);
}

TEST_F(StoragePick, LimitsOfTheDbms) {
  TEST_FIELD f(FLD_SPEC{'N', STOR_SIGNED, 2, 3});
  lengths(STOR_SIGNED, 0x0A);  // lengths 2 and 4
  EXPECT_EQ(dbms_storage_allows(TGW_DBMS, &f.f), 1);
  fld_prop_set(&f.f, PROP_TYPE_LENGTH, 1);
  EXPECT_EQ(dbms_storage_allows(TGW_DBMS, &f.f), 0);
  fld_prop_set(&f.f, PROP_TYPE_LENGTH, 9);
  EXPECT_EQ(dbms_storage_allows(TGW_DBMS, &f.f), 0);
  s->storage_limits[2 * (STOR_STRING - 1)] = 40;
  TEST_FIELD a(FLD_SPEC{'A', STOR_STRING, 40});
  EXPECT_EQ(dbms_storage_allows(TGW_DBMS, &a.f), 1);
  fld_prop_set(&a.f, PROP_TYPE_LENGTH, 41);
  EXPECT_EQ(dbms_storage_allows(TGW_DBMS, &a.f), 0);
  EXPECT_EQ(dbms_storage_allows(0, &a.f), 0);  // the placeholder allows nothing
  // The Japanese edition takes "String Date" of length 8 only.
  TEST_FIELD d(FLD_SPEC{'D', STOR_STRING_DATE, 6});
  EXPECT_EQ(dbms_storage_allows(TGW_DBMS, &d.f), 1);
  local_language_letter_set('J');
  EXPECT_EQ(dbms_storage_allows(TGW_DBMS, &d.f), 0);
}

TEST_F(StoragePick, RestorageRecomputesTheRecordAndTheSegments) {
  prefs({STOR_SIGNED, STOR_STRING, STOR_STRING_MEMO, STOR_BLOB});
  TEST_DSRC t(4, 1, 2, 0, 0);
  t.d.dbms = TGW_DBMS;
  FLD_DEF* f = t.d.fields;
  fld_def_free(&f[0]);
  fld_make(&f[0], FLD_SPEC{'N', 0, 0, 3, 0});
  fld_prop_text(&f[0], PROP_TYPE_PICTURE, "5");
  fld_def_free(&f[1]);
  fld_make(&f[1], FLD_SPEC{'A', 0, 12});
  fld_prop_text(&f[1], PROP_TYPE_PICTURE, "X12");
  fld_def_free(&f[2]);
  fld_make(&f[2], FLD_SPEC{'M', 0, 100});
  fld_prop_text(&f[2], PROP_TYPE_PICTURE, "X100");
  fld_def_free(&f[3]);
  fld_make(&f[3], FLD_SPEC{'O', 0, 24});
  t.d.keys[0].first_seg = 0;
  t.d.keys[0].seg_count = 2;
  t.d.segs[0].field = 1;
  t.d.segs[0].length = 4;   // a partial alpha segment keeps its length
  t.d.segs[1].field = 9;    // no such field
  t.d.segs[1].length = 7;
  const int32_t len = dsrc_def_restorage(&t.d, TGW_DBMS);
  EXPECT_EQ(f[0].storage, STOR_SIGNED);
  EXPECT_EQ(f[0].whole, 5);  // from the picture
  EXPECT_EQ(f[1].storage, STOR_STRING);
  EXPECT_EQ(f[2].storage, STOR_STRING_MEMO);
  EXPECT_EQ(f[3].storage, STOR_BLOB);
  // Memo and BLOB lie outside the record.
  EXPECT_EQ(len, f[0].length + 12);
  EXPECT_EQ(t.d.rec_len, len);
  EXPECT_EQ(t.d.segs[0].length, 4);
  EXPECT_EQ(t.d.segs[0].flags & SEG_LENGTH_FOLLOWS_FIELD, 0);
  EXPECT_EQ(t.d.segs[1].length, 0);
  // A segment that follows its field's length is capped at the DBMS's longest String.
  s->storage_limits[0] = 10;
  t.d.segs[0].flags = SEG_LENGTH_FOLLOWS_FIELD;
  keyseg_len_refresh(&t.d);
  EXPECT_EQ(t.d.segs[0].length, 10);
}

TEST_F(StoragePick, InterfaceBSetsNullsFromTheEntry) {
  prefs({STOR_SIGNED, STOR_STRING});
  s->entry.kind_flags |= DBMS_KIND_B;
  s->entry.flags |= DBMS_FLAG_ALLOW_NULL;
  TEST_DSRC t(2, 0, 0, 0, 0);
  fld_def_free(&t.d.fields[0]);
  fld_make(&t.d.fields[0], FLD_SPEC{'A', 0, 4});
  fld_prop_set(&t.d.fields[0], PROP_TYPE_DEFAULT_NULL, 1);
  dsrc_def_restorage(&t.d, TGW_DBMS);
  EXPECT_EQ(t.d.fields[0].allow_null, 1);
  EXPECT_EQ(t.d.fields[0].default_null, 0);
  EXPECT_TRUE(t.d.fields[0].props->PropById(PROP_TYPE_DEFAULT_VALUE, false)->IsInherited());
  s->entry.kind_flags &= ~DBMS_KIND_B;
}
