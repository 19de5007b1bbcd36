// A cursor's conversion plan reads each field of the view as the full
// conversion does, into the view's own layout, and follows another view
// or layout of the same cursor.
#include "fm/def/conv_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "fm/def/stor_conv.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"

namespace {

// Fields of every form the plan reads itself and of some it hands on.
const FLD_SPEC kSpecs[] = {
    FLD_SPEC{'A', STOR_STRING, 10},     FLD_SPEC{'A', STOR_LSTRING, 6},   FLD_SPEC{'N', STOR_SIGNED, 1, 3},
    FLD_SPEC{'N', STOR_UNSIGNED, 1, 3}, FLD_SPEC{'N', STOR_SIGNED, 2, 5}, FLD_SPEC{'N', STOR_UNSIGNED, 2, 5},
    FLD_SPEC{'N', STOR_SIGNED, 4, 9},   FLD_SPEC{'N', STOR_UNSIGNED, 4, 10}, FLD_SPEC{'D', STOR_INT_DATE, 4},
    FLD_SPEC{'N', STOR_FLOAT, 8, 12, 4}, FLD_SPEC{'N', STOR_FLOAT, 4, 6, 2}, FLD_SPEC{'B', STOR_INT_LOGICAL, 1},
    FLD_SPEC{'N', STOR_PACKED, 5, 7, 2}, FLD_SPEC{'O', STOR_BLOB, STOR_BLOB_LEN}, FLD_SPEC{'M', STOR_STRING, 12},
};
constexpr int32_t kCount = static_cast<int32_t>(sizeof kSpecs / sizeof kSpecs[0]);
constexpr int32_t kBlob = 13;

class ConvPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    stor_conv_init(&conv, nullptr);
    for (int32_t i = 0; i < kCount; ++i) {
      fld_def_free(&src.d.fields[i]);
      fld_make(&src.d.fields[i], kSpecs[i]);
    }
    // The memo field read the full way (OEM translation).
    fld_prop_set(&src.d.fields[14], PROP_TYPE_TRANSLATION, 2);
    ofr.def = &src.d;
    cur.open_table = &ofr;
    cur.field_count = kCount;
    cur.field_ofs = ofs;
    lay_cursor(all_fields());
  }
  static std::vector<int32_t> all_fields() {
    std::vector<int32_t> l;
    for (int32_t i = 0; i < kCount; ++i) l.push_back(i);
    return l;
  }
  // The cursor holds the fields of the list, stored one after another.
  void lay_cursor(const std::vector<int32_t>& list) {
    int32_t at = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      ofs[i].offset = at;
      ofs[i].length = fld_def_stored_len(&src.d.fields[list[i]]);
      at += ofs[i].length;
    }
    stored.assign(static_cast<std::size_t>(at) + 8, 0);
    cur.values = stored.data();
  }
  void TearDown() override {
    conv_plan_free(&cur);
    stor_conv_term(&conv);
  }
  // Random stored bytes, with the edges of the integers now and then.
  void fill(uint32_t seed) {
    uint32_t x = seed;
    for (uint8_t& b : stored) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    if (seed % 3 == 0) std::memcpy(stored.data() + ofs[7].offset, "\xFF\xFF\xFF\xFF", 4);  // past 2^31
    if (seed % 3 == 1) std::memcpy(stored.data() + ofs[6].offset, "\x00\x00\x00\x80", 4);
  }
  // A view of the definition's fields `list` (its layout built).
  struct VIEW {
    FM_OPREC rec{};
    std::vector<int32_t> list;
    std::vector<uint8_t> values;
    VIEW(FM_OPEN_FILE* ofr, std::vector<int32_t> fields) : list(std::move(fields)) {
      rec.open_table = ofr;
      lay();
    }
    ~VIEW() { rec_layout_free(&rec); }
    // The layout of the list, built again.
    void lay() {
      rec.field_count = static_cast<int32_t>(list.size());
      rec.field_list = list.data();
      rec_layout_build(&rec);
      values.assign(static_cast<std::size_t>(rec.values_len) + 8, 0xA5);
      rec.values = values.data();
    }
    // View field i's bytes.
    std::string slot(int32_t i) const {
      return std::string(reinterpret_cast<const char*>(values.data()) + rec.slots[i].offset,
                         static_cast<std::size_t>(rec.slots[i].size));
    }
  };
  // What the full conversion reads for view field i from the cursor's
  // field i (over the bytes the slot holds now); a BLOB field's value is
  // the BLOB read's, left alone.
  std::string expected(const VIEW& v, int32_t i) {
    std::string out = v.slot(i);
    const int32_t pos = v.list[static_cast<std::size_t>(i)];
    if (pos == kBlob) return out;
    out.resize(out.size() + 64, 0);
    fld_from_storage(conv, &src.d.fields[pos], stored.data() + ofs[i].offset, out.data());
    out.resize(static_cast<std::size_t>(v.rec.slots[i].size));
    return out;
  }
  void run(VIEW& v, uint8_t* done = nullptr) {
    conv_plan_run(conv, conv_plan_of(&cur, &v.rec), cur.values, v.rec.values, done);
  }

  FM_MODEL_DEFAULTS defaults_;
  FM_TEST_ENV env_;
  STOR_CONV conv;
  TEST_DSRC src{kCount, 0, 0, 0, 0};
  FM_OPEN_FILE ofr{};
  FM_FIELD_OFS ofs[kCount]{};
  std::vector<uint8_t> stored;
  FM_CURSOR cur{};
};

TEST_F(ConvPlan, EveryFieldReadsAsTheFullConversionReadsIt) {
  VIEW v(&ofr, all_fields());
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    fill(seed);
    std::vector<std::string> want;
    for (int32_t i = 0; i < kCount; ++i) want.push_back(expected(v, i));
    run(v);
    for (int32_t i = 0; i < kCount; ++i)
      ASSERT_EQ(v.slot(i), want[static_cast<std::size_t>(i)]) << "field " << i << " seed " << seed;
  }
  // One plan served every record.
  EXPECT_EQ(cur.conv_plan->steps.size(), static_cast<std::size_t>(kCount - 1));
}

// Fields marked converted are left as they are; the others are converted
// and marked; a BLOB field is neither.
TEST_F(ConvPlan, ConvertedMarksAreHonouredAndSet) {
  VIEW v(&ofr, all_fields());
  fill(7);
  std::vector<uint8_t> done(kCount, 0);
  done[0] = done[6] = 1;
  const std::string kept0 = v.slot(0), kept6 = v.slot(6), blob = v.slot(kBlob);
  std::vector<std::string> want;
  for (int32_t i = 0; i < kCount; ++i) want.push_back(expected(v, i));
  run(v, done.data());
  for (int32_t i = 0; i < kCount; ++i) {
    if (i == 0 || i == 6 || i == kBlob) continue;
    EXPECT_EQ(v.slot(i), want[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(done[static_cast<std::size_t>(i)], 1) << i;
  }
  EXPECT_EQ(v.slot(0), kept0);
  EXPECT_EQ(v.slot(6), kept6);
  EXPECT_EQ(v.slot(kBlob), blob);
  EXPECT_EQ(done[kBlob], 0);
}

// The same cursor serving another view (another field list and layout), and
// a view whose list changed in place once the plan was dropped (a scan
// opens), reads into that view's layout.
TEST_F(ConvPlan, AnotherViewOrLayoutGetsAPlanOfItsOwn) {
  VIEW a(&ofr, all_fields());
  VIEW b(&ofr, {2, 0, 14, 1, 3, 9, 4, 5, 6, 7, 8, 10, 11, 12, 13});
  auto check = [&](VIEW& v, uint32_t seed) {
    lay_cursor(v.list);
    fill(seed);
    std::vector<std::string> want;
    for (int32_t i = 0; i < kCount; ++i) want.push_back(expected(v, i));
    run(v);
    for (int32_t i = 0; i < kCount; ++i) EXPECT_EQ(v.slot(i), want[static_cast<std::size_t>(i)]) << "field " << i;
  };
  check(a, 11);
  check(b, 12);
  check(a, 13);
  // The list changed in place and the layout built again (the cursor's
  // too): read by the new list once the plan is dropped, as a scan's open
  // drops it.
  std::swap(a.list[0], a.list[14]);
  a.lay();
  conv_plan_drop(&cur);
  check(a, 14);
  // Laid out again without the plan dropped, the list, its slots and the
  // cursor's offsets at the same addresses (as when the allocator hands the
  // slots' block back) and of the same lengths: the signed and unsigned
  // integers change places, and the plan follows the layout all the same.
  for (std::size_t i = 2; i < 8; i += 2) std::swap(a.list[i], a.list[i + 1]);
  FLD_SLOT* const same = a.rec.slots;
  a.rec.slots = nullptr;
  a.lay();
  std::memcpy(same, a.rec.slots, sizeof(FLD_SLOT) * static_cast<std::size_t>(kCount));
  mem_release(a.rec.slots);
  a.rec.slots = same;
  check(a, 15);
}

// A plan dropped at a cursor's open serves the next open only while every
// step would come out the same: nothing changed, it reads as before under
// a new fill serial; a field's definition changed in place, the cursor's
// offsets or the view's slots moved (each at the same addresses), it reads
// as a plan made again.
TEST_F(ConvPlan, ADroppedPlanServesTheNextOpenOnlyWhileItsStepsAreTheSame) {
  VIEW v(&ofr, all_fields());
  lay_cursor(v.list);
  auto check = [&](const char* what, uint32_t seed) {
    fill(seed);
    std::vector<std::string> want;
    for (int32_t i = 0; i < kCount; ++i) want.push_back(expected(v, i));
    run(v);
    for (int32_t i = 0; i < kCount; ++i)
      EXPECT_EQ(v.slot(i), want[static_cast<std::size_t>(i)]) << what << ": field " << i;
  };
  check("first open", 1);
  const uint32_t first = cur.conv_plan->fill.serial;
  conv_plan_drop(&cur);
  check("the same again", 4);
  EXPECT_EQ(cur.conv_plan->rec, &v.rec);
  EXPECT_NE(cur.conv_plan->fill.serial, first);
  // The 4-byte signed integer made unsigned in place: its value past 2^31
  // (seed 1 mod 3) reads as unsigned.
  fld_def_free(&src.d.fields[6]);
  fld_make(&src.d.fields[6], FLD_SPEC{'N', STOR_UNSIGNED, 4, 10});
  conv_plan_drop(&cur);
  check("a field made another in place", 7);
  // The 4-byte float made a packed decimal of its length in place: neither
  // has a direct form, and it reads the full way.
  fld_def_free(&src.d.fields[10]);
  fld_make(&src.d.fields[10], FLD_SPEC{'N', STOR_PACKED, 4, 7, 0});
  conv_plan_drop(&cur);
  check("a field read another way in place", 8);
  // The cursor's fields after the first four bytes further on.
  lay_cursor(v.list);
  for (int32_t i = 1; i < kCount; ++i) ofs[i].offset += 4;
  stored.assign(stored.size() + 4, 0);
  cur.values = stored.data();
  conv_plan_drop(&cur);
  check("the cursor's offsets moved", 10);
  // The view's slots sixteen bytes further on.
  v.values.assign(v.values.size() + 16, 0xA5);
  v.rec.values = v.values.data();
  for (int32_t i = 0; i < kCount; ++i) v.rec.slots[i].offset += 16;
  conv_plan_drop(&cur);
  check("the view's slots moved", 13);
}

}  // namespace
