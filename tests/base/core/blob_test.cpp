#include "base/core/blob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "support/fake_blob_cells.h"

namespace {

// A plain blob with the given bytes.
void fill(BLOB_TYPE& b, const std::string& bytes) {
  blob_free_data(&b, 0);
  b.length = static_cast<uint32_t>(bytes.size());
  blob_alloc_data(&b);
  if (!bytes.empty()) std::memcpy(b.data, bytes.data(), bytes.size());
}

std::string bytes_of(const BLOB_TYPE& b) {
  return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
}

struct BlobGuard {
  BLOB_TYPE b;
  ~BlobGuard() { blob_free_data(&b, 1); }
};

TEST(BlobRecord, NewRecordIsAllZero) {
  BLOB_TYPE b;
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.length, 0u);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.key1, 0u);
  EXPECT_EQ(b.key2, 0u);
  EXPECT_EQ(b.kind, 0);
  EXPECT_EQ(b.attr2, 0);
  VEC_TMPL<BLOB_TYPE> v(3);
  for (uint32_t i = 0; i < v.count(); ++i) {
    EXPECT_EQ(v[i].data, nullptr);
    EXPECT_EQ(v[i].length, 0u);
  }
}

TEST(BlobAllocData, LargeEnoughBufferIsLeftAlone) {
  BlobGuard g;
  g.b.length = 10;
  blob_alloc_data(&g.b);
  std::memcpy(g.b.data, "0123456789", 10);
  unsigned char* before = g.b.data;
  g.b.length = 8;
  EXPECT_EQ(blob_alloc_data(&g.b), &g.b);
  EXPECT_EQ(g.b.data, before);
  EXPECT_EQ(g.b.capacity, 10u);
  EXPECT_EQ(std::memcmp(g.b.data, "0123456789", 10), 0);
}

TEST(BlobAllocData, SmallBufferIsReplacedByZeroedOneOfExactLength) {
  BlobGuard g;
  fill(g.b, "0123456789");
  g.b.length = 12;
  blob_alloc_data(&g.b);
  EXPECT_EQ(g.b.capacity, 12u);
  EXPECT_EQ(mem_block_len(g.b.data), 12);
  EXPECT_EQ(bytes_of(g.b), std::string(12, '\0'));
}

TEST(BlobGrowKeep, KeepsTheRequestedPrefix) {
  struct Case {
    uint32_t keep;
    std::string want;
  } cases[] = {
      {0, std::string(8, '\0')},
      {3, std::string("abc") + std::string(5, '\0')},
      {5, std::string("abcde") + std::string(3, '\0')},
      {100, std::string("abcde") + std::string(3, '\0')},  // no more than the old buffer held
  };
  for (const auto& c : cases) {
    BlobGuard g;
    fill(g.b, "abcde");
    g.b.length = 8;
    EXPECT_EQ(blob_grow_keep(&g.b, c.keep), 8u) << c.keep;
    EXPECT_EQ(bytes_of(g.b), c.want) << c.keep;
  }
}

TEST(BlobGrowKeep, LargeEnoughBufferIsLeftAlone) {
  BlobGuard g;
  fill(g.b, "abcdef");
  unsigned char* before = g.b.data;
  g.b.length = 4;
  EXPECT_EQ(blob_grow_keep(&g.b, 2), 6u);
  EXPECT_EQ(g.b.data, before);
  EXPECT_EQ(std::memcmp(g.b.data, "abcdef", 6), 0);
}

TEST(BlobFreeData, ResetSwitchDecidesWhetherAttributesGo) {
  for (int reset : {0, 1}) {
    BLOB_TYPE b;
    fill(b, "data");
    b.kind = BLOB_KIND_REF2;
    b.key1 = 7;
    b.key2 = 9;
    b.attr2 = 0x42;
    blob_free_data(&b, reset);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0u);
    EXPECT_EQ(b.length, 4u) << "the length stays although the data is gone";
    EXPECT_EQ(b.attr2, 0x42);
    EXPECT_EQ(b.kind, reset ? 0 : BLOB_KIND_REF2);
    EXPECT_EQ(b.key1, reset ? 0u : 7u);
    EXPECT_EQ(b.key2, reset ? 0u : 9u);
  }
}

TEST(BlobCopy, CopiesLengthDataAndAttributesButNotSecondByte) {
  BlobGuard src, dst;
  fill(src.b, "hello world");
  src.b.kind = BLOB_KIND_REF1;
  src.b.key1 = 11;
  src.b.key2 = 12;
  src.b.attr2 = 1;
  dst.b.attr2 = 2;
  blob_copy(&dst.b, &src.b, 0);
  EXPECT_EQ(bytes_of(dst.b), "hello world");
  EXPECT_NE(dst.b.data, src.b.data);
  EXPECT_EQ(dst.b.kind, BLOB_KIND_REF1);
  EXPECT_EQ(dst.b.key1, 11u);
  EXPECT_EQ(dst.b.key2, 12u);
  EXPECT_EQ(dst.b.attr2, 2);
}

TEST(BlobCopy, AttributesOnlyChangesOnlyKindAndKeys) {
  BlobGuard src, dst;
  fill(src.b, "source");
  src.b.kind = BLOB_KIND_COUNTED;
  src.b.key1 = 5;
  src.b.key2 = 6;
  fill(dst.b, "dest");
  dst.b.attr2 = 9;
  unsigned char* before = dst.b.data;
  blob_copy(&dst.b, &src.b, 1);
  EXPECT_EQ(dst.b.data, before);
  EXPECT_EQ(bytes_of(dst.b), "dest");
  EXPECT_EQ(dst.b.capacity, 4u);
  EXPECT_EQ(dst.b.attr2, 9);
  EXPECT_EQ(dst.b.kind, BLOB_KIND_COUNTED);
  EXPECT_EQ(dst.b.key1, 5u);
  EXPECT_EQ(dst.b.key2, 6u);
}

TEST(BlobCopy, EmptySourceLeavesDestinationBuffer) {
  BlobGuard src, dst;
  fill(dst.b, "keep");
  unsigned char* before = dst.b.data;
  blob_copy(&dst.b, &src.b, 0);
  EXPECT_EQ(dst.b.length, 0u);
  EXPECT_EQ(dst.b.data, before);
  EXPECT_EQ(dst.b.capacity, 4u);
  EXPECT_EQ(std::memcmp(dst.b.data, "keep", 4), 0);
}

TEST(BlobCopy, SourceWithoutBufferOfItsOwn) {
  // A borrowed view (capacity 0) over bytes held elsewhere is copied by length.
  const char text[] = "borrowed";
  BLOB_TYPE view;
  view.length = 8;
  view.data = reinterpret_cast<unsigned char*>(const_cast<char*>(text));
  BlobGuard dst;
  blob_copy(&dst.b, &view, 0);
  EXPECT_EQ(bytes_of(dst.b), "borrowed");
}

TEST(BlobCopy, OntoItselfKeepsData) {
  BlobGuard g;
  fill(g.b, "self");
  blob_copy(&g.b, &g.b, 0);
  EXPECT_EQ(bytes_of(g.b), "self");
}

class BlobCells : public ::testing::Test {
 protected:
  void SetUp() override { FAKE_BLOB_CELLS::live = 0; }
  void TearDown() override { EXPECT_EQ(FAKE_BLOB_CELLS::live, 0) << "cell blocks leaked or freed twice"; }
  FAKE_BLOB_CELLS cells;
};

TEST_F(BlobCells, TaggedTestNeedsTheWholeSignature) {
  BlobGuard g;
  FAKE_BLOB_CELLS::make(g.b, {"a"});
  EXPECT_EQ(blob_is_tagged_bitmap(&g.b), 1);
  struct Damage {
    int at;
    unsigned char value;
  } damages[] = {{0, 'X'}, {1, 'X'}, {4, 0}, {5, 0xFF}, {6, '#'}, {7, '@'}};
  for (const auto& d : damages) {
    BLOB_TYPE copy;
    copy.length = g.b.length;
    blob_alloc_data(&copy);
    std::memcpy(copy.data, g.b.data, g.b.length);
    copy.data[d.at] = d.value;
    EXPECT_EQ(blob_is_tagged_bitmap(&copy), 0) << "byte " << d.at;
    blob_free_data(&copy, 1);  // not tagged: the copied pointers are not touched
  }
  BLOB_TYPE empty;
  EXPECT_EQ(blob_is_tagged_bitmap(&empty), 0);
}

TEST_F(BlobCells, FreeReleasesTheCellsFirst) {
  BLOB_TYPE b;
  FAKE_BLOB_CELLS::make(b, {"one", "two", "three"});
  EXPECT_EQ(FAKE_BLOB_CELLS::live, 3);
  blob_free_data(&b, 0);
  EXPECT_EQ(FAKE_BLOB_CELLS::live, 0);
  EXPECT_EQ(cells.frees, 1);
  EXPECT_EQ(b.kind, BLOB_KIND_VECTOR);
}

TEST_F(BlobCells, CopyOfVectorGetsCellsOfItsOwn) {
  BlobGuard src, dst;
  FAKE_BLOB_CELLS::make(src.b, {"alpha", "beta"});
  blob_copy(&dst.b, &src.b, 0);
  EXPECT_EQ(cells.copies, 1);
  EXPECT_EQ(FAKE_BLOB_CELLS::live, 4);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_NE(FAKE_BLOB_CELLS::cell(dst.b, i), FAKE_BLOB_CELLS::cell(src.b, i));
    EXPECT_EQ(FAKE_BLOB_CELLS::cell_text(dst.b, i), FAKE_BLOB_CELLS::cell_text(src.b, i));
  }
  blob_free_data(&src.b, 1);
  EXPECT_EQ(FAKE_BLOB_CELLS::cell_text(dst.b, 1), "beta");
}

TEST_F(BlobCells, CopyOverTaggedDestinationReleasesItsOldCells) {
  BlobGuard src, dst;
  FAKE_BLOB_CELLS::make(dst.b, {"old1", "old2", "old3"});
  fill(src.b, "short");
  blob_copy(&dst.b, &src.b, 0);
  EXPECT_EQ(FAKE_BLOB_CELLS::live, 0);
  EXPECT_EQ(bytes_of(dst.b), "short");
}

TEST_F(BlobCells, AllocDataReleasesCellsOfReplacedBuffer) {
  BlobGuard g;
  FAKE_BLOB_CELLS::make(g.b, {"x", "y"});
  g.b.length = g.b.capacity + 1;
  blob_alloc_data(&g.b);
  EXPECT_EQ(FAKE_BLOB_CELLS::live, 0);
}

TEST_F(BlobCells, GrowKeepMovesKeptCellTableWithItsCells) {
  BlobGuard g;
  FAKE_BLOB_CELLS::make(g.b, {"kept", "cells"});
  const uint32_t old = g.b.capacity;
  g.b.length = old + 16;
  blob_grow_keep(&g.b, old);
  EXPECT_EQ(FAKE_BLOB_CELLS::live, 2);
  EXPECT_EQ(FAKE_BLOB_CELLS::cell_text(g.b, 0), "kept");
  EXPECT_EQ(FAKE_BLOB_CELLS::cell_text(g.b, 1), "cells");
}

TEST_F(BlobCells, GrowKeepWithoutTheTableReleasesTheCells) {
  BlobGuard g;
  FAKE_BLOB_CELLS::make(g.b, {"gone"});
  g.b.length = g.b.capacity + 4;
  blob_grow_keep(&g.b, 2);  // "BM" only: no longer the cell layout
  EXPECT_EQ(FAKE_BLOB_CELLS::live, 0);
  EXPECT_EQ(g.b.data[0], 'B');
  EXPECT_EQ(g.b.data[2], 0);
}

TEST_F(BlobCells, PlainKindSourceCellsAreNotCopied) {
  BLOB_TYPE src;
  FAKE_BLOB_CELLS::make(src, {"c"});
  src.kind = BLOB_KIND_DATA;
  BLOB_TYPE dst;
  blob_copy(&dst, &src, 1);  // attributes only: nothing to share
  EXPECT_EQ(cells.copies, 0);
  EXPECT_EQ(dst.data, nullptr);
  blob_free_data(&src, 1);
}

TEST(BlobWithoutCellServices, NothingIsTagged) {
  BLOB_TYPE b;
  fill(b, std::string("BMZ<fh@#rest", 12));  // the signature, but no library installed
  EXPECT_EQ(blob_is_tagged_bitmap(&b), 0);
  blob_free_data(&b, 1);
}

BLOB_TYPE ref(uint8_t kind, uint32_t key1, uint32_t key2) {
  BLOB_TYPE b;
  b.kind = kind;
  b.key1 = key1;
  b.key2 = key2;
  return b;
}

TEST(BlobTable, FindsByTheKeyOfTheKind) {
  BLOB_TBL t;
  t.add(ref(BLOB_KIND_REF1, 10, 100));
  t.add(ref(BLOB_KIND_REF1, 20, 200));
  struct Case {
    BLOB_TYPE probe;
    int32_t want;
  } cases[] = {
      {ref(BLOB_KIND_REF1, 20, 0), 1},
      {ref(BLOB_KIND_COUNTED, 10, 0), 0},
      {ref(BLOB_KIND_REF2, 0, 200), 1},
      {ref(BLOB_KIND_REF2, 20, 0), -1},
      {ref(BLOB_KIND_REF1, 30, 100), -1},
      {ref(BLOB_KIND_DATA, 10, 100), -1},
      {ref(BLOB_KIND_VECTOR, 10, 100), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.find(c.probe), c.want) << int(c.probe.kind) << " " << c.probe.key1 << " " << c.probe.key2;
  }
}

TEST(BlobTable, AddsEachReferenceOnceAndIgnoresOtherKinds) {
  BLOB_TBL t;
  t.add(ref(BLOB_KIND_REF2, 1, 42));
  t.add(ref(BLOB_KIND_REF2, 2, 42));
  EXPECT_EQ(t.count(), 1u);
  t.add(ref(BLOB_KIND_DATA, 1, 1));
  t.add(ref(BLOB_KIND_VECTOR, 2, 2));
  EXPECT_EQ(t.count(), 1u);
  EXPECT_EQ(t[0].key1, 1u) << "the first reference is the one kept";
}

TEST(BlobTable, EntrySharesDataAndRemoveTakesOnlyThatEntry) {
  BlobGuard held;
  fill(held.b, "object");
  held.b.kind = BLOB_KIND_COUNTED;
  held.b.key1 = 3;
  {
    BLOB_TBL t;
    t.add(ref(BLOB_KIND_COUNTED, 1, 0));
    t.add(held.b);
    t.add(ref(BLOB_KIND_COUNTED, 5, 0));
    EXPECT_EQ(t[1].data, held.b.data);
    t.remove(held.b);
    ASSERT_EQ(t.count(), 2u);
    EXPECT_EQ(t[0].key1, 1u);
    EXPECT_EQ(t[1].key1, 5u);
    t.remove(ref(BLOB_KIND_COUNTED, 99, 0));
    EXPECT_EQ(t.count(), 2u);
    t.add(held.b);
  }  // the table goes without releasing the data it shares
  EXPECT_EQ(bytes_of(held.b), "object");
}

}  // namespace
