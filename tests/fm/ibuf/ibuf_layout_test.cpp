// The record layout of interface-B data files and the copy lists of their
// cursors, against layouts worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fm/def/stor_conv.h"
#include "fm/ibuf/ibuf.h"
#include "support/fm_fields.h"
#include "support/fm_messages.h"

namespace {

// Checks how a record is laid out from a field definition and a gateway's descriptor bytes and
// capability flags, and how values then move through that layout. ENTRY supplies the gateway side
// and DEF the definition; ibuf_layout turns them into an IBUF_FILE, ibuf_copy_lists matches that
// with a cursor, and the move and null functions work on the result. The order is fixed, because
// the copy lists hold offsets that the layout worked out. The last two tests need no layout: one
// maps fetch error words to results, the other compares a cursor's before values with a record
// read again.
struct ENTRY {
  DBMS_ENTRY e{};
  // Byte 1 is the fill byte, a space, and the constructor leaves it alone. Record bytes that no
  // value has reached therefore read as ' '.
  uint8_t desc[6] = {0, ' ', 0, 0, 0, 0};
  ENTRY(uint8_t header, uint8_t trailer, uint8_t key_extra, uint8_t var_len, uint32_t caps, int32_t min_len = 0) {
    desc[IBUF_DESC_HEADER] = header;
    desc[IBUF_DESC_TRAILER] = trailer;
    desc[IBUF_DESC_KEY_EXTRA] = key_extra;
    desc[IBUF_DESC_VAR_LEN] = var_len;
    // The entry points into this same object, so a copied ENTRY would still refer to the
    // descriptor of the one it was copied from.
    e.storage_desc_b = desc;
    e.capabilities = caps;
    e.min_record_length = min_len;
    e.kind_flags = DBMS_KIND_B;
  }
};

// A definition of the given fields, with one key over the listed fields.
struct DEF {
  TEST_DSRC src;
  DEF(const std::vector<FLD_SPEC>& fields, const std::vector<int32_t>& key)
      : src(static_cast<int32_t>(fields.size()), key.empty() ? 0 : 1, static_cast<int32_t>(key.size()), 0, 0) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      fld_def_free(&src.d.fields[i]);
      fld_make(&src.d.fields[i], fields[i]);
    }
    if (!key.empty()) {
      // The single key takes its segments from 0 in the order listed, so {1, 0} makes field 1 the
      // first segment and field 0 the second.
      src.d.keys[0].first_seg = 0;
      src.d.keys[0].seg_count = static_cast<int16_t>(key.size());
      for (std::size_t i = 0; i < key.size(); ++i) src.d.segs[i].field = key[i];
    }
  }
};

const FLD_SPEC INT4{'N', STOR_SIGNED, 4, 9, 0};
const FLD_SPEC TEXT10{'A', STOR_STRING, 10};
const FLD_SPEC MEMO{'M', STOR_STRING_MEMO, 30};
const FLD_SPEC BLOB{'O', STOR_BLOB, 0};

// Pairs come in definition order, not in record order, so an offset may be lower than the one
// before it.
std::vector<std::pair<int32_t, int32_t>> offsets(const IBUF_FILE& f) {
  std::vector<std::pair<int32_t, int32_t>> v;
  for (const IBUF_FIELD& x : f.fields) v.emplace_back(x.offset, x.length);
  return v;
}

TEST(IbufLayout, FixedFieldsFollowTheHeaderAndTheMinimumLengthHolds) {
  FM_MODEL_DEFAULTS defaults;
  DEF d({INT4, INT4}, {});
  // Header 2, two fields of 4 and trailer 3 come to 13 bytes, which the minimum of 20 raises to
  // 20. The minimum of 5 further down has no effect on the same 13.
  ENTRY e(2, 3, 0, 0, 0, 20);
  IBUF_FILE f;
  ibuf_layout(&d.src.d, &e.e, &f);
  EXPECT_EQ(offsets(f), (std::vector<std::pair<int32_t, int32_t>>{{2, 4}, {6, 4}}));
  EXPECT_EQ(f.rec_len, 20);
  ENTRY shorter(2, 3, 0, 0, 0, 5);
  // The same f is laid out a second time; a record of exactly 13 bytes shows that a layout
  // replaces the former one and does not add to it.
  ibuf_layout(&d.src.d, &shorter.e, &f);
  EXPECT_EQ(f.rec_len, 13);  // 2 + 8 + trailer 3
  EXPECT_EQ(f.record.size(), 13u);
  EXPECT_EQ(f.record[0], ' ');  // the fill byte
  EXPECT_TRUE(f.key.empty());
  EXPECT_TRUE(f.before.empty());
}

TEST(IbufLayout, VariableFieldsGoAfterTheFixedOnes) {
  FM_MODEL_DEFAULTS defaults;
  DEF d({MEMO, INT4, BLOB, TEXT10}, {});
  const int32_t memo = fld_def_stored_len(&d.src.d.fields[0]);
  IBUF_FILE f;
  // Without capability 0x1 the fields lie in definition order.
  ENTRY plain(0, 0, 0, 0, 0);
  ibuf_layout(&d.src.d, &plain.e, &f);
  EXPECT_EQ(offsets(f), (std::vector<std::pair<int32_t, int32_t>>{
                            {0, memo}, {memo, 4}, {memo + 4, STOR_BLOB_LEN}, {memo + 4 + STOR_BLOB_LEN, 10}}));
  // With it the fixed fields come first; the variable part's length leaves the BLOB out.
  ENTRY after(0, 0, 0, 0, IBUF_CAP_VAR_AFTER);
  // The number takes 0 to 3 and the text 4 to 13, so the variable part starts at 14 with the memo,
  // and the BLOB follows it.
  ibuf_layout(&d.src.d, &after.e, &f);
  EXPECT_EQ(offsets(f), (std::vector<std::pair<int32_t, int32_t>>{
                            {14, memo}, {0, 4}, {14 + memo, STOR_BLOB_LEN}, {4, 10}}));
  EXPECT_EQ(f.var_start, 14);
  EXPECT_EQ(f.var_total, memo);
  // A fixed variable length replaces the memo's own and keeps the definition order.
  ENTRY fixed(0, 0, 0, 8, IBUF_CAP_VAR_AFTER);
  // The memo shrinks to 8 bytes, which puts the number at 8 and the BLOB at 12. The text at 36
  // follows from a BLOB length of 24.
  ibuf_layout(&d.src.d, &fixed.e, &f);
  EXPECT_EQ(offsets(f), (std::vector<std::pair<int32_t, int32_t>>{{0, 8}, {8, 4}, {12, STOR_BLOB_LEN}, {36, 10}}));
}

TEST(IbufLayout, KeyBufferLengths) {
  FM_MODEL_DEFAULTS defaults;
  DEF d({INT4, TEXT10, INT4}, {1, 0});
  IBUF_FILE f;
  // Key: 10 + 4 bytes; byte 4 adds 2.
  ENTRY keyed(0, 0, 2, 0, IBUF_CAP_KEY_BUFFER);
  ibuf_layout(&d.src.d, &keyed.e, &f);
  EXPECT_EQ(f.key_len, 16);
  EXPECT_EQ(f.key.size(), 16u);
  // One null byte per segment with 0x800000, and one per field after the record.
  ENTRY nulls(0, 0, 2, 0, IBUF_CAP_KEY_BUFFER | IBUF_CAP_NULL_BYTES);
  // The key buffer grows from 16 to 18 for its two segments. The three bytes for the fields lie
  // beyond rec_len, so the record buffer is longer than the record length says.
  ibuf_layout(&d.src.d, &nulls.e, &f);
  EXPECT_EQ(f.key.size(), 18u);
  EXPECT_EQ(f.record.size(), static_cast<std::size_t>(f.rec_len + 3));
  // With 0x1000000 the key buffer is the record, capped by the maximum key length.
  ENTRY whole(0, 0, 2, 0, IBUF_CAP_KEY_BUFFER | IBUF_CAP_KEY_RECORD);
  whole.e.max_key_length = 12;
  // The record is 4 + 10 + 4 = 18 bytes, cut to 12 by the maximum. A maximum of 0 sets no limit,
  // and the full 18 come back.
  ibuf_layout(&d.src.d, &whole.e, &f);
  EXPECT_EQ(f.key.size(), 12u);
  whole.e.max_key_length = 0;
  ibuf_layout(&d.src.d, &whole.e, &f);
  EXPECT_EQ(f.key.size(), 18u);
  // A before image only with 0x4 and 0x20 together.
  ENTRY before(0, 0, 0, 0, IBUF_CAP_BEFORE);
  ibuf_layout(&d.src.d, &before.e, &f);
  EXPECT_TRUE(f.before.empty());
  ENTRY both(0, 0, 0, 0, IBUF_CAP_BEFORE | IBUF_CAP_BEFORE2);
  ibuf_layout(&d.src.d, &both.e, &f);
  EXPECT_EQ(f.before.size(), f.record.size());
}

// A cursor of the listed fields with offsets one after another.
struct CURSOR {
  FM_OPEN_FILE ofr{};
  FM_CURSOR c{};
  std::vector<int32_t> list;
  std::vector<FM_FIELD_OFS> ofs;
  std::vector<uint8_t> values;
  // Values are packed in the order of selection, so their offsets differ from those in the record.
  // With {2, 0} over a number, a text and a number, field 2 lies at 0 and field 0 at 4.
  CURSOR(DSRC_DEF* def, const std::vector<int32_t>& fields) : list(fields) {
    ofr.def = def;
    c.open_table = &ofr;
    c.field_count = static_cast<int32_t>(list.size());
    // The pointer goes to the member copy, because the tests pass a brace list that is gone once
    // the constructor has returned.
    c.field_list = list.data();
    int32_t at = 0;
    for (int32_t pos : list) {
      const int32_t n = fld_def_stored_len(&def->fields[pos]);
      ofs.push_back(FM_FIELD_OFS{at, n, {0, 0}});
      at += n;
    }
    // Taken only after the loop, since push_back may move the vector's storage while it grows.
    c.field_ofs = ofs.data();
    values.assign(static_cast<std::size_t>(at), 0);
    c.values = values.data();
  }
};

// Each triple is the offset in the record, the offset in the cursor's values and the length.
std::vector<std::tuple<int32_t, int32_t, int32_t>> entries(const std::vector<IBUF_COPY>& l) {
  std::vector<std::tuple<int32_t, int32_t, int32_t>> v;
  for (const IBUF_COPY& c : l) v.emplace_back(c.dst, c.src, c.len);
  return v;
}

TEST(IbufCopyLists, AdjacentFieldsMergeOnlyWithTheCapability) {
  FM_MODEL_DEFAULTS defaults;
  DEF d({INT4, INT4, TEXT10}, {});
  ENTRY merge(2, 0, 0, 0, IBUF_CAP_MERGE);
  ENTRY plain(2, 0, 0, 0, 0);
  IBUF_FILE f;
  ibuf_layout(&d.src.d, &merge.e, &f);
  CURSOR both(&d.src.d, {0, 1});
  IBUF_CURSOR k;
  // The two numbers touch on both sides, at 2 and 6 in the record and at 0 and 4 in the values, so
  // one copy of 8 bytes serves both.
  ibuf_copy_lists(&both.c, f, &merge.e, &k);
  EXPECT_EQ(entries(k.fixed), (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{2, 0, 8}}));
  ibuf_copy_lists(&both.c, f, &plain.e, &k);
  EXPECT_EQ(entries(k.fixed), (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{2, 0, 4}, {6, 4, 4}}));
  // Fields selected out of their record order do not merge.
  CURSOR crossed(&d.src.d, {1, 0, 2});
  // Field 1 lies at 6 and field 0 at 2, so the record side runs backwards although the values are
  // adjacent. From field 0 to the text the record jumps from 6 to 10, which rules out a merge
  // there too.
  ibuf_copy_lists(&crossed.c, f, &merge.e, &k);
  EXPECT_EQ(entries(k.fixed),
            (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{6, 0, 4}, {2, 4, 4}, {10, 8, 10}}));
  EXPECT_TRUE(k.variable.empty());
}

TEST(IbufCopyLists, VariableFieldsOfAFixedVariableLengthGoToTheirOwnList) {
  FM_MODEL_DEFAULTS defaults;
  DEF d({INT4, MEMO}, {});
  ENTRY e(0, 0, 0, 8, 0);
  IBUF_FILE f;
  ibuf_layout(&d.src.d, &e.e, &f);
  CURSOR c(&d.src.d, {0, 1});
  IBUF_CURSOR k;
  // The memo's copy is 8 bytes long, the length it has in the record, although its slot in the
  // cursor's values is sized by its own stored length.
  ibuf_copy_lists(&c.c, f, &e.e, &k);
  EXPECT_EQ(entries(k.fixed), (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{0, 0, 4}}));
  EXPECT_EQ(entries(k.variable), (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{4, 4, 8}}));
}

TEST(IbufMove, ValuesGoInAndComeBack) {
  FM_MODEL_DEFAULTS defaults;
  DEF d({INT4, TEXT10, INT4}, {});
  ENTRY e(1, 0, 0, 0, IBUF_CAP_MERGE | IBUF_CAP_COPY_LISTS);
  IBUF_FILE f;
  ibuf_layout(&d.src.d, &e.e, &f);
  CURSOR c(&d.src.d, {2, 0});
  IBUF_CURSOR k;
  ibuf_copy_lists(&c.c, f, &e.e, &k);
  // Values become 1 to 8, all different and none zero, so a misplaced byte shows up.
  for (std::size_t i = 0; i < c.values.size(); ++i) c.values[i] = static_cast<uint8_t>(i + 1);
  ibuf_move(f, k, &c.c, IBUF_TO_RECORD, false, &f);
  // Field 2 lies at 15, field 0 at 1; the unselected text keeps the fill.
  EXPECT_EQ(std::vector<uint8_t>(f.record.begin() + 15, f.record.begin() + 19), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<uint8_t>(f.record.begin() + 1, f.record.begin() + 5), (std::vector<uint8_t>{5, 6, 7, 8}));
  EXPECT_EQ(f.record[5], ' ');
  std::vector<uint8_t> sent = c.values;
  // Cleared so that the values compared below must have come back from the record.
  std::fill(c.values.begin(), c.values.end(), 0);
  ibuf_move(f, k, &c.c, IBUF_FROM_RECORD, false, &f);
  EXPECT_EQ(c.values, sent);
  // Only the changed field goes in when asked.
  uint8_t changed[2] = {0, 1};
  c.c.changed = changed;
  std::fill(c.values.begin(), c.values.end(), 9);
  ibuf_move(f, k, &c.c, IBUF_TO_RECORD, true, &f);
  EXPECT_EQ(f.record[15], 1);
  EXPECT_EQ(f.record[1], 9);
}

// A number, a text and a number keyed on the first, laid out with null bytes.
struct NULL_FILE {
  // Members are built in the order declared: the defaults must exist before the definition makes
  // its fields, and both d and e before the constructor body lays out f.
  FM_MODEL_DEFAULTS defaults;
  DEF d{{INT4, TEXT10, INT4}, {0}};
  ENTRY e;
  IBUF_FILE f;
  NULL_FILE(uint8_t header, uint8_t trailer) : e(header, trailer, 0, 0, IBUF_CAP_COPY_LISTS | IBUF_CAP_NULL_BYTES) {
    ibuf_layout(&d.src.d, &e.e, &f);
  }
};

TEST(IbufNulls, OneBytePerFieldBehindTheRecordAndValuesGoingInAreNotNull) {
  NULL_FILE n(1, 2);
  DEF& d = n.d;
  IBUF_FILE& f = n.f;
  // These lengths add up to 21, so the null bytes of the three fields are at 21, 22 and 23 of a
  // 24-byte buffer.
  ASSERT_EQ(f.rec_len, 1 + 4 + 10 + 4 + 2);
  ASSERT_EQ(f.record.size(), static_cast<std::size_t>(f.rec_len + 3));
  for (int32_t i = 0; i < 3; ++i) ibuf_null_set(f, i, true);
  EXPECT_EQ(std::vector<uint8_t>(f.record.begin() + f.rec_len, f.record.end()), (std::vector<uint8_t>{1, 1, 1}));
  ibuf_null_set(f, 3, true);  // no such field: nothing moves
  ibuf_null_set(f, -1, true);
  EXPECT_EQ(f.record.size(), static_cast<std::size_t>(f.rec_len + 3));

  // Field 0 is not selected, so its null byte stays set in every case below.
  CURSOR c(&d.src.d, {2, 1});
  struct CASE {
    std::vector<uint8_t> changed;  // empty: every field moves
    std::vector<bool> nulls_after;
  };
  // Flags again follow the cursor's order: {1, 0} marks position 0, which is field 2, so only the
  // last of the three null states is cleared.
  const CASE cases[] = {
      {{}, {true, false, false}},
      {{1, 0}, {true, true, false}},
      {{0, 1}, {true, false, true}},
      {{0, 0}, {true, true, true}},
  };
  for (const CASE& k : cases) {
    // Every field starts out null, since a case can only show which null bytes were cleared.
    for (int32_t i = 0; i < 3; ++i) ibuf_null_set(f, i, true);
    std::vector<uint8_t> changed = k.changed;
    c.c.changed = changed.empty() ? nullptr : changed.data();
    ibuf_nulls_in(f, &c.c, !changed.empty());
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(ibuf_null_get(f, i), k.nulls_after[i]) << i;
  }

  // Without the capability no byte is kept and nothing is null.
  ENTRY plain(1, 2, 0, 0, IBUF_CAP_COPY_LISTS);
  IBUF_FILE g;
  ibuf_layout(&d.src.d, &plain.e, &g);
  ibuf_null_set(g, 0, true);
  EXPECT_EQ(g.record.size(), static_cast<std::size_t>(g.rec_len));
  EXPECT_FALSE(ibuf_null_get(g, 0));
}

TEST(IbufNulls, ANullValueComesOutEmptyAndANullKeySegmentEndsTheRead) {
  NULL_FILE n(0, 0);
  DEF& d = n.d;
  IBUF_FILE& f = n.f;
  CURSOR c(&d.src.d, {0, 1, 2});
  c.c.key_index = 0;
  std::vector<uint8_t> empty_text(10), empty_number(4);
  // The expected empty values are asked of the library, as a blank text and a blank number differ.
  // The number's serves fields 0 and 2, which share a definition.
  fld_blank_storage(&d.src.d.fields[1], empty_text.data());
  fld_blank_storage(&d.src.d.fields[0], empty_number.data());
  struct CASE {
    std::vector<int32_t> nulls;
    bool key_null;
  };
  // Only field 0 is in the key, so a null in 1 or 2 empties that value without ending the read. In
  // the last case both are null: the result is true, and both values still come out empty.
  const CASE cases[] = {{{}, false}, {{1}, false}, {{2}, false}, {{0}, true}, {{1, 0}, true}};
  for (const CASE& k : cases) {
    for (int32_t i = 0; i < 3; ++i) ibuf_null_set(f, i, false);
    for (int32_t n : k.nulls) ibuf_null_set(f, n, true);
    // A filler that differs from both blank values tells a slot that was left alone from one that
    // was emptied.
    std::fill(c.values.begin(), c.values.end(), 0x5A);
    EXPECT_EQ(ibuf_nulls_out(f, &c.c), k.key_null);
    const auto slot = [&](int32_t i) {
      return std::vector<uint8_t>(c.values.begin() + c.ofs[i].offset,
                                  c.values.begin() + c.ofs[i].offset + c.ofs[i].length);
    };
    for (int32_t i = 0; i < 3; ++i) {
      const bool is_null = std::find(k.nulls.begin(), k.nulls.end(), i) != k.nulls.end();
      const std::vector<uint8_t> untouched(static_cast<std::size_t>(c.ofs[i].length), 0x5A);
      EXPECT_EQ(slot(i), is_null ? (i == 1 ? empty_text : empty_number) : untouched) << i;
    }
  }
  // Without a key a null field ends nothing.
  c.c.key_index = 255;
  // The same null in field 0 gave true while key 0 was selected, so the false below comes from the
  // key index alone.
  ibuf_null_set(f, 0, true);
  EXPECT_FALSE(ibuf_nulls_out(f, &c.c));
}

TEST(IbufFetchError, PassedOnForDbmsZerosOwnWordsElseShownAndTheFetchEnds) {
  FM_TEST_MESSAGES messages;
  // Words 2, 22 and 95 give 56 without a message only for DBMS 0. Its word 7, and the words 2 and
  // 95 from other DBMSs, are shown in a box and give 60.
  const struct {
    int32_t dbms, word, want;
    bool shown;
  } cases[] = {{0, 2, 56, false}, {0, 22, 56, false}, {0, 95, 56, false},
               {0, 7, 60, true},  {3, 2, 60, true},   {21, 95, 60, true}};
  for (const auto& c : cases) {
    // Message lines gather from one call to the next, so they are cleared for each case.
    messages.lines.clear();
    EXPECT_EQ(ibuf_fetch_error(c.dbms, c.word), c.want) << c.dbms << " " << c.word;
    if (c.shown)
      EXPECT_EQ(messages.lines, (std::vector<std::string>{"box: DBMS error during fetch operation : " +
                                                          std::to_string(c.word)}));
    else
      EXPECT_TRUE(messages.lines.empty());
  }
}

}  // namespace

namespace {

// A cursor of ID (N 4), NAME (A 10), NOTE (memo 30), DATA (BLOB) with its
// before values; fresh is the record read again.
struct CHECK_CURSOR {
  DEF def{{INT4, TEXT10, MEMO, FLD_SPEC{'O', STOR_BLOB, 24}}, {0}};
  FM_OPEN_FILE ofr{};
  FM_CURSOR cur{};
  int32_t fields[4] = {0, 1, 2, 3};
  // The slots follow each other without gaps: 4, 10, 32 and 24 bytes make the 70 of rec_len and of
  // both buffers. The memo's 32 are a two-byte length and 30 bytes of text, which is why its text
  // starts at 16.
  FM_FIELD_OFS ofs[4] = {{0, 4, {0, 0}}, {4, 10, {0, 0}}, {14, 32, {0, 0}}, {46, 24, {0, 0}}};
  std::vector<uint8_t> before = std::vector<uint8_t>(70, 0);
  std::vector<uint8_t> fresh = std::vector<uint8_t>(70, 0);
  uint8_t changed[4] = {0, 0, 0, 0};
  uint8_t before_flags[4] = {0, 0, 0, 0};
  uint8_t fresh_nulls[4] = {0, 0, 0, 0};
  CHECK_CURSOR() {
    ofr.def = &def.src.d;
    cur.open_table = &ofr;
    cur.field_count = 4;
    cur.field_list = fields;
    cur.field_ofs = ofs;
    cur.before = before.data();
    cur.before_flags = before_flags;
    cur.changed = changed;
    cur.rec_len = 70;
    std::memcpy(before.data() + 4, "Ann       ", 10);
    before[14] = 3;  // memo length prefix
    std::memcpy(before.data() + 16, "abc", 3);
    // Copied last, once the name and memo are in place, so both records agree and a case differs
    // only by what its function changes.
    fresh = before;
  }
};

TEST(IbufChangeCheck, EachLetterComparesItsFields) {
  // A row pairs the check letter and the field this cursor changes with one change made to the
  // record read again. The result is 6 when the check finds a change that counts and 0 otherwise.
  struct CASE {
    const char* what;
    uint8_t letter;
    int changed_field;  // the field this view changed, -1 none
    void (*other)(CHECK_CURSOR&);  // what another user changed
    int32_t want;
  };
  auto name = [](CHECK_CURSOR& c) { c.fresh[4] = 'B'; };
  auto id = [](CHECK_CURSOR& c) { c.fresh[0] = 9; };
  // Offset 30 is byte 14 of the memo's text, still inside its slot but beyond the counted length.
  auto memo_tail = [](CHECK_CURSOR& c) { c.fresh[30] = 'z'; };  // past the memo's 3 bytes
  auto memo_text = [](CHECK_CURSOR& c) { c.fresh[17] = 'X'; };
  auto memo_len = [](CHECK_CURSOR& c) { c.fresh[14] = 4; };
  // Offset 50 falls in the BLOB's slot, which covers 46 to 69.
  auto blob = [](CHECK_CURSOR& c) { c.fresh[50] = 1; };
  // Only the null state differs here: NAME's bytes are the same in both records, and its before
  // flag is 0.
  auto nulled = [](CHECK_CURSOR& c) { c.fresh_nulls[1] = 1; };
  auto nothing = [](CHECK_CURSOR&) {};
  const CASE cases[] = {
      {"N checks nothing", 'N', 1, name, 0},
      {"P checks nothing", 'P', 1, name, 0},
      {"S sees a change of any field", 'S', 0, name, 6},
      {"S sees a change of the field it changes", 'S', 1, name, 6},
      {"S with nothing changed", 'S', 1, nothing, 0},
      {"U ignores a field it did not change", 'U', 0, name, 0},
      {"U sees a change of a field it changes", 'U', 1, name, 6},
      {"U sees the id it changes", 'U', 0, id, 6},
      {"a memo compares its counted text only", 'S', -1, memo_tail, 0},
      {"a memo's text", 'S', -1, memo_text, 6},
      {"a memo's length", 'S', -1, memo_len, 6},
      {"BLOBs are not compared", 'S', -1, blob, 0},
      {"a field become null", 'S', -1, nulled, 6},
      {"the data source's own letter checks every field", 'T', 0, name, 6},
  };
  for (const CASE& c : cases) {
    // A new cursor for each case keeps the changes of one from reaching the next.
    CHECK_CURSOR k;
    k.cur.check_letter = c.letter;
    if (c.changed_field >= 0) k.changed[c.changed_field] = 1;
    c.other(k);
    EXPECT_EQ(ibuf_changed_by_other(&k.cur, k.fresh.data(), k.fresh_nulls), c.want) << c.what;
  }
  // Without before values there is nothing to compare.
  CHECK_CURSOR k;
  k.cur.check_letter = 'S';
  k.cur.before = nullptr;
  // The name does differ here, and letter S reported that as 6 above, so the 0 comes from the
  // missing before values alone.
  name(k);
  EXPECT_EQ(ibuf_changed_by_other(&k.cur, k.fresh.data(), k.fresh_nulls), 0);
}

}  // namespace
