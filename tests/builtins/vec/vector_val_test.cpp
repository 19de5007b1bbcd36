// Vector values: shape, cells, the serialised form and its checks.
#include "builtins/vec/vector_val.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "base/core/memory.h"

namespace {

// The length comes from the blob, so zero bytes inside the data stay in the text and take part in
// comparisons.
std::string blob_text(const BLOB_TYPE& b) { return std::string(reinterpret_cast<const char*>(b.data), b.length); }

// Replaces the data of a blob that is already initialised. The length is set before
// blob_alloc_data, which is given no size of its own, and an empty text skips the copy so that
// memcpy never sees a null pointer.
void blob_set(BLOB_TYPE& b, const std::string& bytes) {
  blob_free_data(&b, 0);
  b.length = static_cast<uint32_t>(bytes.size());
  blob_alloc_data(&b);
  if (!bytes.empty()) std::memcpy(b.data, bytes.data(), bytes.size());
}

// Releases the data at the end of the scope, also when a failed ASSERT leaves the test early.
struct OWNED_BLOB {
  BLOB_TYPE b;
  ~OWNED_BLOB() { blob_free_data(&b, 1); }
};

// Builds a one-part alpha vector with a default. build receives a bare pointer for the default, so
// the text is first padded or cut to exactly the cell size.
void alpha_vector(VECTOR_VAL& v, int32_t size, const std::string& def, bool null_allowed = false,
                  bool default_null = false) {
  std::string d = def;
  d.resize(static_cast<std::size_t>(size), ' ');
  v.build(1, "A", &size, d.data(), default_null, true, null_allowed);
}

// The 47 bytes are 19 up to the default, 10 blanks of default, and 18 for the remaining fields and
// the closing signature. The cell count is the 0 after the cell size 10.
TEST(VectorVal, EmptyAlphaVectorSerialisesTo47Bytes) {
  VECTOR_VAL v;
  alpha_vector(v, 10, "");
  OWNED_BLOB out;
  v.to_blob(&out.b);
  const std::string expect = std::string("QNBTQNVEC,1,1,A,10,") + std::string(10, ' ') + ",0,0,10,0,0,,,QNBT";
  EXPECT_EQ(expect.size(), 47u);
  EXPECT_EQ(blob_text(out.b), expect);
  EXPECT_EQ(v.serialised_size(), 47u);
  EXPECT_TRUE(blob_is_vector(&out.b));
  EXPECT_EQ(vector_blob_cell_count(&out.b), 0);
}

TEST(VectorVal, SettingCellFiveCreatesTheCellsBeforeItFromTheDefault) {
  VECTOR_VAL v;
  alpha_vector(v, 4, "dflt");
  // Cells are numbered from 1. Writing cell 5 of an empty vector raises the count to 5 at once,
  // and cells 1 to 4 become real cells that get_cell reports with 1.
  ASSERT_EQ(v.set_cell(5, "five", nullptr), 1);
  ASSERT_EQ(v.cell_count(), 5u);
  char cell[4];
  uint8_t null;
  for (uint32_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(v.get_cell(i, cell, &null), 1);
    EXPECT_EQ(std::string(cell, 4), "dflt") << i;
    EXPECT_EQ(null, 0);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.cell_ptr(5)), 4), "five");
  // Index 0 is refused with 0 and must not create a cell.
  EXPECT_EQ(v.set_cell(0, "zero", nullptr), 0);
  EXPECT_EQ(v.cell_count(), 5u);
}

// A read outside the cells returns 0 but still fills the buffer and the null flag. Index 0 gives
// zero bytes and null, while an index beyond the count gives the default.
TEST(VectorVal, ReadsOutsideTheCells) {
  VECTOR_VAL v;
  alpha_vector(v, 3, "abc", true);
  char cell[3] = {'x', 'x', 'x'};
  uint8_t null = 7;
  EXPECT_EQ(v.get_cell(0, cell, &null), 0);
  EXPECT_EQ(std::string(cell, 3), std::string(3, '\0'));
  EXPECT_EQ(null, 1);
  EXPECT_EQ(v.get_cell(9, cell, &null), 0);  // beyond the count: the default
  EXPECT_EQ(std::string(cell, 3), "abc");
  EXPECT_EQ(null, 0);
  // This differs from get_cell on the same index: a cell beyond the count is null here, even
  // though reading it yields the default with a flag of 0.
  EXPECT_EQ(v.cell_is_null(9), 1);
  VECTOR_VAL n;
  alpha_vector(n, 3, "abc", true, true);
  EXPECT_EQ(n.get_cell(2, cell, &null), 0);
  EXPECT_EQ(null, 1);
  EXPECT_EQ(std::string(cell, 3), std::string(3, '\0'));
  EXPECT_EQ(n.cell_ptr(2), nullptr);
  // Growing turns the null default into stored cells, so cell 1 is now null as an existing cell.
  n.grow(2);
  EXPECT_EQ(n.cell_is_null(1), 1);
  VECTOR_VAL plain;
  int32_t size = 3;
  plain.build(1, "A", &size, nullptr, false, false, false);
  // Built without a default, the vector has nothing to fall back on, so the read reports null.
  EXPECT_EQ(plain.get_cell(1, cell, &null), 0);
  EXPECT_EQ(null, 1);
}

TEST(VectorVal, NullIntoAVectorWithoutNullsStoresTheDefault) {
  VECTOR_VAL v;
  alpha_vector(v, 2, "dd", false);
  const uint8_t on = 1;
  // The null flag outranks the bytes passed: "xy" is dropped and the default "dd" is stored,
  // because this vector admits no nulls.
  ASSERT_EQ(v.set_cell(1, "xy", &on), 1);
  EXPECT_EQ(v.cell_is_null(1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.cell_ptr(1)), 2), "dd");
  VECTOR_VAL w;
  alpha_vector(w, 2, "dd", true);
  ASSERT_EQ(w.set_cell(1, "xy", &on), 1);
  EXPECT_EQ(w.cell_is_null(1), 1);
  // A null cell exists but has no readable address, so callers of cell_ptr must expect nullptr
  // inside the count too.
  EXPECT_EQ(w.cell_ptr(1), nullptr);
}

TEST(VectorVal, SignaturesAtBothEnds) {
  OWNED_BLOB b;
  VECTOR_VAL v;
  alpha_vector(v, 1, "x");
  v.to_blob(&b.b);
  std::string s = blob_text(b.b);
  // The opening signature stays intact and the last byte alone is spoiled, so a check of the start
  // by itself would accept this blob.
  s.back() = 'X';
  blob_set(b.b, s);
  EXPECT_FALSE(blob_is_vector(&b.b));
  EXPECT_FALSE(blob_has_vector_marks(&b.b));
  VECTOR_VAL p;
  EXPECT_FALSE(p.from_blob(&b.b));
  EXPECT_FALSE(p.has_default());
  EXPECT_EQ(p.cell_count(), 0u);
  // -1 tells a blob that is no vector from an empty vector, which counts 0.
  EXPECT_EQ(vector_blob_cell_count(&b.b), -1);
  EXPECT_EQ(vector_cell_at(&b.b, 1, p), nullptr);
}

// A two-part vector with a BLOB part and a table description.
void table_vector(VECTOR_VAL& v) {
  // An alpha part of 5 bytes followed by a 24-byte BLOB descriptor makes cells of 29 bytes.
  const int32_t sizes[] = {5, 24};
  v.build(2, "AV", sizes, "-----", false, true, true);
  // One unique key covers the single segment, which is part 0 over 5 bytes, descending. There is
  // one picture per part, the second empty.
  v.table_set("orders", {{0, 1, true}}, {{0, 5, true}}, {"X5", ""});
}

TEST(VectorVal, BlobPartsAndTheTableRoundTrip) {
  VECTOR_VAL v;
  table_vector(v);
  EXPECT_EQ(v.cell_attrs(), "AV");
  EXPECT_EQ(v.blob_offsets(), std::vector<int32_t>{5});
  OWNED_BLOB part1, part3;
  // The payload contains separators, a zero byte and the closing signature, so a reader that
  // searched for these marks instead of using lengths would break here. The explicit 10 keeps the
  // text from ending at the zero byte.
  blob_set(part1.b, std::string("one,;\0QNBT", 10));
  part1.b.key1 = 77;
  part1.b.attr2 = 'A';
  blob_set(part3.b, "three");
  uint8_t cell[29] = {};
  std::memcpy(cell, "abcde", 5);
  // The array has one entry per BLOB part, not per part of the cell, so the alpha part has no slot
  // in it.
  const BLOB_TYPE* p1[] = {&part1.b};
  const BLOB_TYPE* p3[] = {&part3.b};
  ASSERT_EQ(v.set_cell(1, cell, nullptr, p1), 1);
  ASSERT_EQ(v.set_cell(3, cell, nullptr, p3), 1);
  const uint8_t nulls[] = {1, 0};
  // Cell 2 already exists, created by the write to cell 3. It is overwritten with one null flag
  // per part and no cell bytes.
  ASSERT_EQ(v.set_cell(2, nullptr, nulls), 1);
  OWNED_BLOB out;
  v.to_blob(&out.b);
  EXPECT_EQ(out.b.length, v.serialised_size());
  VECTOR_VAL back;
  ASSERT_TRUE(back.from_blob(&out.b));
  EXPECT_EQ(back.cell_count(), 3u);
  EXPECT_EQ(back.cell_attrs(), "AO");  // V is stored as O
  EXPECT_TRUE(back.table_flag());
  EXPECT_EQ(back.table_name(), "orders");
  ASSERT_EQ(back.keys().size(), 1u);
  EXPECT_TRUE(back.keys()[0].unique);
  ASSERT_EQ(back.segments().size(), 1u);
  EXPECT_TRUE(back.segments()[0].descending);
  EXPECT_EQ(back.pictures(), (std::vector<std::string>{"X5", ""}));
  EXPECT_EQ(back.cell_is_null(2), 1);
  const BLOB_TYPE* b1 = back.blob_part(1, 0);
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(blob_text(*b1), std::string("one,;\0QNBT", 10));
  EXPECT_EQ(b1->key1, 77u);
  EXPECT_EQ(b1->attr2, 'A');
  EXPECT_EQ(blob_text(*back.blob_part(3, 0)), "three");
  // The descriptor image in the cell carries the length and no address.
  const uint8_t* c1 = back.cell_ptr(1);
  // The descriptor starts at offset 5, after the alpha part, so this is the low byte of the length
  // of the 10-byte payload.
  EXPECT_EQ(c1[5 + 4], 10);
  EXPECT_EQ(c1[5 + 8] | c1[5 + 9] | c1[5 + 10] | c1[5 + 11], 0);
  // Written again, the same bytes.
  OWNED_BLOB again;
  back.to_blob(&again.b);
  std::string expect = blob_text(out.b);
  // The first blob still spells the attributes AV. Reading turns V into O, so the second write
  // differs in that one letter.
  expect.replace(expect.find(",AV,"), 4, ",AO,");
  EXPECT_EQ(blob_text(again.b), expect);
  // The partial parse loads cell 3's parts only.
  VECTOR_VAL part;
  ASSERT_NE(vector_cell_at(&out.b, 3, part), nullptr);
  EXPECT_EQ(part.loaded_cell(), 3u);
  EXPECT_EQ(blob_text(*part.blob_part(3, 0)), "three");
  // The BLOB entry of cell 1 is present but has no data, so a partial parse must be used for its
  // loaded cell.
  EXPECT_EQ(part.blob_part(1, 0)->data, nullptr);
  EXPECT_EQ(vector_cell_at(&out.b, 4, part), nullptr);
  // The walk visits the BLOB parts of the cells that are not null.
  std::vector<std::string> seen;
  // The lambda captures nothing, so the result list travels through the user pointer.
  back.for_each_blob([](const BLOB_TYPE& b, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(blob_text(b)); },
                     &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{std::string("one,;\0QNBT", 10), "three"}));
}

TEST(VectorVal, EveryCutOrChangedByteOfAVectorIsSafe) {
  VECTOR_VAL v;
  table_vector(v);
  OWNED_BLOB part;
  blob_set(part.b, "data");
  uint8_t cell[29] = {};
  const BLOB_TYPE* parts[] = {&part.b};
  v.set_cell(2, cell, nullptr, parts);
  OWNED_BLOB out;
  v.to_blob(&out.b);
  const std::string whole = blob_text(out.b);
  // The bound stops one byte short of the full body. One step further, the added signature would
  // rebuild the whole, valid vector.
  for (std::size_t n = 0; n + 4 < whole.size(); ++n) {
    // Cut before the end, the closing signature added back: never a vector.
    OWNED_BLOB cut;
    blob_set(cut.b, whole.substr(0, n) + "QNBT");
    VECTOR_VAL p;
    EXPECT_FALSE(p.from_blob(&cut.b)) << n;
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string s = whole;
    // The position runs from 9 to size - 5, which spares the nine opening bytes and the four-byte
    // closing signature, so the damage reaches the field checks.
    const std::size_t at = 9 + rng() % (s.size() - 13);
    s[at] = static_cast<char>(rng() % 256);
    OWNED_BLOB changed;
    blob_set(changed.b, s);
    VECTOR_VAL p;
    // A changed byte may still give a valid vector, for instance inside cell data, so parsing is
    // not required to fail. What does parse must survive being written and read again.
    if (p.from_blob(&changed.b)) {
      OWNED_BLOB w;
      p.to_blob(&w.b);  // what parses also writes
      VECTOR_VAL q;
      EXPECT_TRUE(q.from_blob(&w.b));
    }
  }
}

TEST(VectorVal, HugeCountsAreRefused) {
  OWNED_BLOB b;
  // This shorter opening has no default fields. 4294967295 cells of 10 bytes exceed what 32 bits
  // can count, so the count has to be checked against the data present.
  blob_set(b.b, "QNBT,1,1,A,10,10,4294967295,0,,,,QNBT");
  VECTOR_VAL p;
  EXPECT_FALSE(p.from_blob(&b.b));
  blob_set(b.b, "QNBT,1,1,A,10,10,1,0,0123456789,\1,QNBT");
  EXPECT_TRUE(p.from_blob(&b.b));
  EXPECT_EQ(p.cell_count(), 1u);
  EXPECT_FALSE(p.has_default());
  EXPECT_EQ(p.cell_is_null(1), 1);
  blob_set(b.b, "QNBT,1,1,A,10,11,1,0,0123456789,\1,QNBT");  // cell size is not the sum
  EXPECT_FALSE(p.from_blob(&b.b));
  // The part size and cell size agree at 10, so the refusal rests on the fixed 24 bytes of a BLOB
  // part.
  blob_set(b.b, "QNBT,1,1,O,10,10,1,0,0123456789,\1,QNBT");  // a BLOB part of 10 bytes
  EXPECT_FALSE(p.from_blob(&b.b));
}

// Random writes go to the vector and to a plain map, and the two are compared after a round trip.
// The fixed seed makes a failure repeatable.
TEST(VectorVal, CellsAgainstAModel) {
  VECTOR_VAL v;
  alpha_vector(v, 2, "..", true);
  std::map<uint32_t, std::pair<std::string, uint8_t>> model;
  uint32_t count = 0;
  std::mt19937 rng(3);
  for (int step = 0; step < 500; ++step) {
    const uint32_t i = 1 + rng() % 40;
    const std::string text = {static_cast<char>('a' + rng() % 26), static_cast<char>('a' + rng() % 26)};
    const uint8_t null = rng() % 4 == 0;
    v.set_cell(i, text.data(), &null);
    // Must run before count is raised: it gives the default to the cells skipped between the old
    // end and i. With count 3 and i 6, these are cells 4 and 5.
    for (uint32_t k = count + 1; k < i; ++k) model[k] = {"..", 0};
    count = std::max(count, i);
    // The text is recorded for null cells as well, because get_cell must return the written bytes
    // of an existing null cell together with its flag.
    model[i] = {text, null};
  }
  OWNED_BLOB out;
  v.to_blob(&out.b);
  VECTOR_VAL back;
  ASSERT_TRUE(back.from_blob(&out.b));
  ASSERT_EQ(back.cell_count(), count);
  for (uint32_t k = 1; k <= count; ++k) {
    char cell[2];
    uint8_t null;
    back.get_cell(k, cell, &null);
    EXPECT_EQ(std::string(cell, 2), model[k].first) << k;
    EXPECT_EQ(null, model[k].second) << k;
  }
}

TEST(VectorVal, ConvertingAlphaCellsToAShorterSize) {
  VECTOR_VAL src, dst;
  alpha_vector(src, 20, "");
  src.set_cell(1, "abcdefghijklmnopqrst", nullptr);
  src.set_cell(2, "xyz                 ", nullptr);
  alpha_vector(dst, 5, "");
  OWNED_BLOB s, t;
  src.to_blob(&s.b);
  dst.to_blob(&t.b);
  t.b.attr2 = 'A';
  t.b.key1 = 42;
  // The target comes first. It keeps its cell size, attribute and key and takes the cells of the
  // source, so 20-byte cells are cut to 5.
  vector_convert(&t.b, &s.b);
  EXPECT_EQ(t.b.attr2, 'A');
  EXPECT_EQ(t.b.key1, 42u);
  VECTOR_VAL back;
  ASSERT_TRUE(back.from_blob(&t.b));
  EXPECT_EQ(back.cell_size(), 5);
  ASSERT_EQ(back.cell_count(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.cell_ptr(1)), 5), "abcde");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.cell_ptr(2)), 5), "xyz  ");
  // Longer cells are padded with zero bytes.
  VECTOR_VAL wide;
  alpha_vector(wide, 8, "");
  OWNED_BLOB w;
  wide.to_blob(&w.b);
  w.b.attr2 = 'M';
  // The source is the already shortened vector, so the characters cut before do not return. The
  // three added bytes are zeros, not the blanks used for defaults.
  vector_convert(&w.b, &t.b);
  ASSERT_TRUE(back.from_blob(&w.b));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.cell_ptr(1)), 8), std::string("abcde\0\0\0", 8));
}

// A blob that holds no vector takes an object reference with what it
// refers to (kind and keys, its own cell attribute kept); plain data keeps
// the target's kind and keys.
TEST(VectorVal, ConvertingAnObjectReferenceIntoAPlainBlobKeepsTheReference) {
  struct CASE {
    uint8_t kind;
    uint32_t key1, key2;
    bool reference;
  };
  for (const CASE c : {CASE{BLOB_KIND_REF1, 7, 0, true}, CASE{BLOB_KIND_REF2, 0, 9, true},
                       CASE{BLOB_KIND_COUNTED, 12, 0, true}, CASE{BLOB_KIND_DATA, 3, 4, false}}) {
    OWNED_BLOB s, t;
    const std::string text = "java.lang.Object (ref#12)";
    s.b.length = static_cast<uint32_t>(text.size());
    blob_alloc_data(&s.b);
    std::memcpy(s.b.data, text.data(), text.size());
    s.b.kind = c.kind;
    s.b.key1 = c.key1;
    s.b.key2 = c.key2;
    t.b.attr2 = 'O';
    t.b.key1 = 99;
    vector_convert(&t.b, &s.b);
    ASSERT_EQ(t.b.length, text.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.b.data), t.b.length), text);
    // Both blobs free their data at the end of the scope, so the target needs its own copy of the
    // bytes.
    EXPECT_NE(t.b.data, s.b.data);
    EXPECT_EQ(t.b.attr2, 'O');
    EXPECT_EQ(t.b.kind, c.reference ? c.kind : BLOB_KIND_DATA) << int(c.kind);
    // A reference brings its keys even when they are zero: for BLOB_KIND_REF2 the target's 99
    // becomes 0, while plain data leaves 99 in place.
    EXPECT_EQ(t.b.key1, c.reference ? c.key1 : 99u) << int(c.kind);
    EXPECT_EQ(t.b.key2, c.reference ? c.key2 : 0u) << int(c.kind);
  }
}

TEST(VectorVal, TypesMatchByTheStoredCellAttribute) {
  VECTOR_VAL num;
  int32_t size = 20;
  num.build(1, "D", &size, nullptr, false, true, false);
  OWNED_BLOB vec, result, target;
  num.to_blob(&vec.b);
  result.b.attr2 = 0;
  EXPECT_EQ(vector_types_match(&result.b, &vec.b), 1);  // no stored attribute: fits
  result.b.attr2 = 'T';
  EXPECT_EQ(vector_types_match(&result.b, &vec.b), 1);  // T and D are both numbers
  result.b.attr2 = 'A';
  EXPECT_EQ(vector_types_match(&result.b, &vec.b), 0);
  target.b.attr2 = 'M';
  // Neither blob holds a vector here, so the stored attributes are compared, and A and M count as
  // the same text type.
  EXPECT_EQ(vector_types_match(&result.b, &target.b), 1);
  target.b.attr2 = 0;
  EXPECT_EQ(vector_types_match(&result.b, &target.b), 0);  // neither attribute nor vector
}

// Text cells take the given length. Logical cells are 4 bytes, numbers, dates and times 20, and
// BLOB parts 24, whatever the length says. An unknown letter gives 0.
TEST(VectorVal, CellSizes) {
  const struct {
    char letter;
    int32_t length;
    int32_t size;
  } cases[] = {{'A', 7, 7}, {'M', 300, 300}, {'B', 1, 4}, {'D', 6, 20}, {'N', 8, 20}, {'T', 6, 20}, {'O', 0, 24}, {'V', 0, 24}, {'X', 9, 0}};
  for (const auto& c : cases) EXPECT_EQ(vector_cell_size(c.letter, c.length), c.size) << c.letter;
}

}  // namespace
