// The range lists of a view against the record read: in key order segment by
// segment (the key's direction per segment), the other items one by one,
// open and null bounds, null values, the stop of a scan past the end, and
// the table's binary comparison; checked against a model of the key-order
// comparison.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/cycle/record_ops.h"
#include "fm/def/oprec.h"
#include "fm/def/dsrc_options.h"
#include "settings/collate.h"
#include "settings/sect_hooks.h"
#include "support/config_files_fixture.h"
#include "support/fm_fields.h"
#include "support/num_text.h"

namespace {

// A (N), B (N), C (A 4); key 1 on A then B, B descending when asked.
struct RANGE_VIEW {
  TEST_DSRC src{3, 1, 2, 0, 0};
  FM_OPEN_FILE ofr{};
  FM_OPREC rec{};
  int32_t fields[3] = {0, 1, 2};
  VAL_BUF position{};
  std::vector<uint8_t> values;
  explicit RANGE_VIEW(bool b_descending) {
    DSRC_DEF& d = src.d;
    const FLD_SPEC specs[3] = {FLD_SPEC{'N', 4, 4, 9, 0, 1}, FLD_SPEC{'N', 4, 4, 9, 0, 1}, FLD_SPEC{'A', 1, 4}};
    for (int i = 0; i < 3; ++i) {
      fld_def_free(&d.fields[i]);
      fld_make(&d.fields[i], specs[i]);
    }
    d.keys[0].first_seg = 0;
    d.keys[0].seg_count = 2;
    d.segs[0].field = 0;
    d.segs[1].field = 1;
    d.segs[1].flags = b_descending ? SEG_DESCENDING : 0;
    ofr.def = &d;
    ofr.slot = -1;
    rec_view_init(&rec, &ofr, 3, fields, 0, &position, 4);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    rec.range_active = 1;
  }
  ~RANGE_VIEW() {
    keyseg_bufs_free(&rec);
    mem_release(rec.range_from);
    mem_release(rec.range_to);
    rec_layout_free(&rec);
    VAL_BUF::free(&position);
    VAL_BUF::free(&rec.start_position);
  }
  void put_num(int f, int32_t v) {
    const NUM_TYPE n = num_int(v);
    std::memcpy(values.data() + rec.slots[f].offset, n.b, NUM_SIZE);
  }
  void put_text(int f, const char* t) {
    std::memset(values.data() + rec.slots[f].offset, ' ', 4);
    std::memcpy(values.data() + rec.slots[f].offset, t, std::strlen(t));
  }
};

// A bound: none, a value, open, or null.
struct BOUND {
  enum KIND { NONE, VALUE, OPEN, NUL } kind = NONE;
  int32_t v = 0;
};
BOUND val(int32_t v) { return {BOUND::VALUE, v}; }
const BOUND none{};
const BOUND open_bound{BOUND::OPEN, 0};
const BOUND null_bound{BOUND::NUL, 0};

struct ITEM {
  int field;
  BOUND low, high;
};

void fill_list(RANGE_VIEW& v, const std::vector<ITEM>& items, bool to_list) {
  auto*& list = to_list ? v.rec.range_to : v.rec.range_from;
  int32_t& count = to_list ? v.rec.range_to_count : v.rec.range_from_count;
  count = static_cast<int32_t>(items.size());
  list = static_cast<FM_SEG_ITEM*>(mem_zalloc(static_cast<int32_t>(sizeof(FM_SEG_ITEM)) * (count ? count : 1)));
  for (int32_t i = 0; i < count; ++i)
    list[i] = FM_SEG_ITEM{items[i].field, static_cast<uint8_t>(items[i].low.kind != BOUND::NONE),
                          static_cast<uint8_t>(items[i].high.kind != BOUND::NONE), {0, 0}};
}

void fill_values(const std::vector<ITEM>& items, FM_SEG_BUFS* bufs) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const BOUND* sides[2] = {&items[i].low, &items[i].high};
    for (int s = 0; s < 2; ++s) {
      const BOUND& b = *sides[s];
      uint8_t* at = s ? bufs[i].high : bufs[i].low;
      if (b.kind == BOUND::NONE || !at) continue;
      if (b.kind == BOUND::OPEN) bufs[i].flags[s ? RANGE_HIGH_OPEN : RANGE_LOW_OPEN] = 1;
      if (b.kind == BOUND::NUL) bufs[i].flags[s ? RANGE_HIGH_NULL : RANGE_LOW_NULL] = 1;
      const NUM_TYPE n = num_int(b.v);
      std::memcpy(at, n.b, NUM_SIZE);
    }
  }
}

// The model: a side's bound as a tuple over the leading key segments that
// the list names; a record lies within when its key tuple is not before the
// start tuple nor after the end tuple (each segment in its direction); the
// other items each hold their value between their bounds.
struct MODEL_RESULT {
  int accept;
  int stop;
};
MODEL_RESULT model(const std::array<int32_t, 2>& key, bool b_desc, const std::vector<ITEM>& items, bool key_order) {
  const bool desc[2] = {false, b_desc};
  std::vector<bool> done(items.size(), false);
  // An item whose bounds are both null takes only a null value.
  for (const ITEM& it : items)
    if (it.low.kind == BOUND::NUL && it.high.kind == BOUND::NUL) return {0, 0};
  if (key_order) {
    // Leading key segments named by the list.
    std::vector<std::size_t> segs;
    for (int s = 0; s < 2; ++s) {
      std::size_t at = items.size();
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].field == s) { at = i; break; }
      if (at == items.size()) break;
      segs.push_back(at);
      done[at] = true;
    }
    // side 0 start, 1 end; a tuple comparison that ends at the first free bound.
    for (int side = 0; side < 2; ++side) {
      for (std::size_t s = 0; s < segs.size(); ++s) {
        const ITEM& it = items[segs[s]];
        const bool use_high = (side == 0) == desc[s];
        const BOUND& b = use_high ? it.high : it.low;
        if (b.kind != BOUND::VALUE) break;
        int c = key[s] < b.v ? -1 : key[s] > b.v ? 1 : 0;
        if (desc[s]) c = -c;
        if (side == 0 && c > 0) break;
        if (side == 0 && c < 0) return {0, 0};
        if (side == 1 && c < 0) break;
        if (side == 1 && c > 0) return {0, 1};
      }
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (done[i]) continue;
    const int32_t x = key[static_cast<std::size_t>(items[i].field)];
    const BOUND& lo = items[i].low;
    const BOUND& hi = items[i].high;
    if (lo.kind == BOUND::VALUE && x < lo.v) return {0, 0};
    if (hi.kind == BOUND::VALUE && x > hi.v) return {0, 0};
  }
  return {1, 0};
}

struct CASE {
  const char* what;
  bool b_desc;
  std::vector<ITEM> items;
};

TEST(RangeFilter, KeySegmentsAreComparedAsOneValueAgainstTheModel) {
  FM_CTX ctx(nullptr);
  const std::vector<CASE> cases = {
      {"one segment, both bounds", false, {{0, val(3), val(6)}}},
      {"two segments: a greater leading value accepts the rest", false, {{0, val(3), val(6)}, {1, val(5), val(2)}}},
      {"second segment descending", true, {{0, val(3), val(6)}, {1, val(2), val(5)}}},
      {"low side only", false, {{0, val(4), none}, {1, val(4), none}}},
      {"high side only", false, {{0, none, val(5)}, {1, none, val(1)}}},
      {"an open low bound frees the side", false, {{0, open_bound, val(5)}, {1, val(9), val(0)}}},
      {"a null low bound sorts first", false, {{0, null_bound, val(4)}}},
      {"a null high bound leaves its side free", false, {{0, val(1), null_bound}}},
      {"two null bounds take no value", false, {{0, null_bound, null_bound}}},
      {"two null bounds on the second segment", false, {{0, val(2), val(6)}, {1, null_bound, null_bound}}},
      {"a later segment alone is checked on its own", false, {{1, val(2), val(4)}}},
  };
  for (const CASE& c : cases) {
    for (int key_order = 0; key_order < 2; ++key_order) {
      RANGE_VIEW v(c.b_desc);
      v.rec.key_index = key_order ? 0 : 255;
      fill_list(v, c.items, false);
      fill_list(v, {}, true);
      keyseg_bufs_alloc(&v.rec);
      fill_values(c.items, v.rec.range_from_values);
      for (int32_t a = 0; a <= 8; ++a)
        for (int32_t b = 0; b <= 8; ++b) {
          v.put_num(0, a);
          v.put_num(1, b);
          int stop = -1;
          const int got = range_filter(ctx, &v.rec, &stop);
          const MODEL_RESULT want = model({a, b}, c.b_desc, c.items, key_order != 0);
          ASSERT_EQ(got, want.accept) << c.what << " key order " << key_order << " at (" << a << ", " << b << ")";
          ASSERT_EQ(stop, want.stop) << c.what << " key order " << key_order << " at (" << a << ", " << b << ")";
        }
    }
  }
}

// A null value lies outside every bound that is a value, and inside an
// item with a null bound; it never stops the scan. A null bound beside a
// value takes the null value and what the value bound takes.
TEST(RangeFilter, NullValuesFollowTheNullRulesOfTheItem) {
  FM_CTX ctx(nullptr);
  struct ROW {
    const char* what;
    ITEM item;
    bool value_null;
    int32_t value;
    int accept;
  };
  const ROW rows[] = {
      {"null within 0..1", {0, val(0), val(1)}, true, 0, 0},
      {"null below a low bound", {0, val(0), none}, true, 0, 0},
      {"null under a high bound", {0, none, val(1)}, true, 0, 0},
      {"null at an equal bound", {0, val(0), val(0)}, true, 0, 0},
      {"null with a null low bound", {0, null_bound, val(1)}, true, 0, 1},
      {"null with a null high bound", {0, val(1), null_bound}, true, 0, 1},
      {"null with two null bounds", {0, null_bound, null_bound}, true, 0, 1},
      {"null without bounds", {0, none, none}, true, 0, 1},
      {"null with open bounds", {0, open_bound, open_bound}, true, 0, 1},
      {"0 with a null low bound", {0, null_bound, val(1)}, false, 0, 1},
      {"2 with a null low bound", {0, null_bound, val(1)}, false, 2, 0},
      {"0 with a null high bound", {0, val(1), null_bound}, false, 0, 0},
      {"5 with a null high bound", {0, val(1), null_bound}, false, 5, 1},
      {"0 with two null bounds", {0, null_bound, null_bound}, false, 0, 0},
      {"0 within 0..1", {0, val(0), val(1)}, false, 0, 1},
  };
  for (const ROW& r : rows) {
    for (int key_order = 0; key_order < 2; ++key_order) {
      for (int list = 0; list < 2; ++list) {
        RANGE_VIEW v(false);
        uint8_t nulls[3] = {static_cast<uint8_t>(r.value_null), 0, 0};
        v.rec.nulls = nulls;
        v.rec.key_index = key_order ? 0 : 255;
        fill_list(v, list ? std::vector<ITEM>{} : std::vector<ITEM>{r.item}, false);
        fill_list(v, list ? std::vector<ITEM>{r.item} : std::vector<ITEM>{}, true);
        keyseg_bufs_alloc(&v.rec);
        fill_values({r.item}, list ? v.rec.range_to_values : v.rec.range_from_values);
        v.put_num(0, r.value);
        v.put_num(1, 0);
        int stop = -1;
        EXPECT_EQ(range_filter(ctx, &v.rec, &stop), r.accept) << r.what << " key order " << key_order;
        if (r.value_null) {
          EXPECT_EQ(stop, 0) << r.what << " key order " << key_order;
        }
        v.rec.nulls = nullptr;
      }
    }
  }
}

TEST(RangeFilter, TheToListIsCheckedAfterTheFromList) {
  FM_CTX ctx(nullptr);
  RANGE_VIEW v(false);
  fill_list(v, {{0, val(2), none}}, false);
  fill_list(v, {{0, none, val(4)}, {1, val(1), val(1)}}, true);
  keyseg_bufs_alloc(&v.rec);
  fill_values({{0, val(2), none}}, v.rec.range_from_values);
  fill_values({{0, none, val(4)}, {1, val(1), val(1)}}, v.rec.range_to_values);
  struct ROW {
    int32_t a, b;
    int accept, stop;
  };
  for (const ROW& r : {ROW{1, 1, 0, 0}, ROW{2, 1, 1, 0}, ROW{3, 0, 1, 0}, ROW{4, 1, 1, 0}, ROW{4, 2, 0, 1}, ROW{5, 1, 0, 1}}) {
    v.put_num(0, r.a);
    v.put_num(1, r.b);
    int stop = -1;
    EXPECT_EQ(range_filter(ctx, &v.rec, &stop), r.accept) << r.a << "," << r.b;
    EXPECT_EQ(stop, r.stop) << r.a << "," << r.b;
  }
  // Without the range active flag every record is accepted.
  v.rec.range_active = 0;
  int stop = -1;
  EXPECT_EQ(range_filter(ctx, &v.rec, &stop), 1);
  EXPECT_EQ(stop, 0);
}

// A collating table that weighs letters without regard to case, loaded as
// the engine loads it ("CollatingFile").
struct RangeFilterCollation : CONFIG_FILES_FIXTURE {
  RangeFilterCollation() {
    std::string text = "CASEBLIND\r\n";
    for (int r = 0; r < 16; ++r) {
      for (int c = 0; c < 16; ++c) {
        int code = 16 * r + c;
        int weight = code >= 128 ? code : 100 + code / 2;
        if (code >= 'a' && code <= 'z') weight = 30 + code - 'a';
        if (code >= 'A' && code <= 'Z') weight = 30 + code - 'A';
        if (code == ' ') weight = 1;
        char n[8];
        std::snprintf(n, sizeof n, "%s%02X", c ? "," : "", weight);
        text += n;
      }
      text += "\r\n";
    }
    const std::string file = put("blind.col", text);
    sect_text_set(&ctx.env().k.collating_file, file.c_str());
    collate_tables_load();
  }
  ~RangeFilterCollation() override {
    collate_tables_free();
    ini_reset();
  }
};

// The comparison mode comes from the table's own "CTL" property in its
// options text: a control table compares alpha values byte by byte, any
// other table by the loaded collation.
TEST_F(RangeFilterCollation, AControlTableComparesBytesOtherTablesTheCollation) {
  ASSERT_TRUE(collate_any_loaded());
  struct CASE {
    const char* options;
    bool bytes;
  };
  const CASE cases[] = {{"", false}, {"SRT=Y", false}, {"CTL=Y", true},   {"TMP=Y CTL=y", true},
                        {"CTL=N", false}, {"XCTL=Y", false}, {"CTL = Y", true}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.options);
    FM_CTX fm(nullptr);
    RANGE_VIEW v(false);
    dsrc_def_text_set(c.options, static_cast<int32_t>(std::strlen(c.options)), &v.src.d, 0, DSRC_TEXT_OPTIONS);
    v.rec.key_index = 255;
    v.rec.range_from_count = 1;
    v.rec.range_from = static_cast<FM_SEG_ITEM*>(mem_zalloc(static_cast<int32_t>(sizeof(FM_SEG_ITEM))));
    v.rec.range_from[0] = FM_SEG_ITEM{2, 1, 1, {0, 0}};
    keyseg_bufs_alloc(&v.rec);
    std::memcpy(v.rec.range_from_values[0].low, "B   ", 4);
    std::memcpy(v.rec.range_from_values[0].high, "D   ", 4);
    for (const char* text : {"A", "B", "C", "D", "E", "a", "c", "d", "e"}) {
      v.put_text(2, text);
      int stop = 0;
      // By bytes the lower-case letters lie above 'D'; by the collation they
      // weigh as their capitals.
      const char l = c.bytes ? text[0] : static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      EXPECT_EQ(range_filter(fm, &v.rec, &stop), l >= 'B' && l <= 'D' ? 1 : 0) << text;
    }
  }
}

// An open table's file slot holds its flags from the open: the filter reads
// the control-table flag there, not the options text, for every record.
TEST_F(RangeFilterCollation, AnOpenTableIsToldAControlTableByItsFileSlot) {
  ASSERT_TRUE(collate_any_loaded());
  for (const bool ctl : {false, true}) {
    SCOPED_TRACE(ctl);
    FM_CTX fm(nullptr);
    RANGE_VIEW v(false);
    // The options say the other thing: only the slot decides.
    const char* options = ctl ? "" : "CTL=Y";
    dsrc_def_text_set(options, static_cast<int32_t>(std::strlen(options)), &v.src.d, 0, DSRC_TEXT_OPTIONS);
    // The slot as the open leaves it (the context's own slots are made at
    // its start, which this context has not had).
    FILE_SLOT slot{};
    slot.in_use = 1;
    slot.file_flags = ctl ? static_cast<uint32_t>(FILE_CTL) : 0u;
    FILE_SLOT* const own = fm.file_slots;
    const int32_t own_count = fm.file_slot_count;
    fm.file_slots = &slot;
    fm.file_slot_count = 1;
    v.ofr.slot = 0;
    v.rec.key_index = 255;
    v.rec.range_from_count = 1;
    v.rec.range_from = static_cast<FM_SEG_ITEM*>(mem_zalloc(static_cast<int32_t>(sizeof(FM_SEG_ITEM))));
    v.rec.range_from[0] = FM_SEG_ITEM{2, 1, 1, {0, 0}};
    keyseg_bufs_alloc(&v.rec);
    std::memcpy(v.rec.range_from_values[0].low, "B   ", 4);
    std::memcpy(v.rec.range_from_values[0].high, "D   ", 4);
    v.put_text(2, "c");
    int stop = 0;
    // 'c' lies above 'D' by bytes; by the collation it weighs as 'C'.
    EXPECT_EQ(range_filter(fm, &v.rec, &stop), ctl ? 0 : 1);
    fm.file_slots = own;
    fm.file_slot_count = own_count;
  }
}

}  // namespace
