#include "base/core/blob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "builtins/buf/buf_blob.h"
#include "support/buf_cells_probe.h"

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

// Vector blobs in the built-in library's buffer layout, with the library's
// cell services installed as the start-up installs them: a buffer's
// references are blocks kept beside its data block.
class BlobCells : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = blob_cell_services_set(buf_blob_services()); }
  void TearDown() override { blob_cell_services_set(previous_); }

  // A buffer holding one referenced block per text, at slots 0, 4, 8, ...
  static void make(BLOB_TYPE& b, const std::vector<std::string>& cells) {
    buf_init(&b);
    for (std::size_t i = 0; i < cells.size(); ++i)
      ASSERT_TRUE(buf_add_ref(&b, static_cast<int64_t>(i) * BUF_SLOT_SIZE, cells[i].data(),
                              static_cast<uint32_t>(cells[i].size())));
  }
  static const std::vector<uint8_t>* cell(const BLOB_TYPE& b, uint32_t i) {
    return buf_ref_block(&b, static_cast<int64_t>(i) * BUF_SLOT_SIZE);
  }
  static std::string cell_text(const BLOB_TYPE& b, uint32_t i) {
    const std::vector<uint8_t>* block = cell(b, i);
    return block ? std::string(block->begin(), block->end()) : std::string();
  }
  static bool holds_cells(const unsigned char* data) { return buf_holds_cells(data); }

 private:
  BLOB_CELL_SERVICES previous_;
};

TEST_F(BlobCells, TaggedOnlyWhileTheBufferHoldsBlocks) {
  BlobGuard g;
  make(g.b, {"a"});
  EXPECT_EQ(blob_is_tagged_bitmap(&g.b), 1);
  // A byte copy of the data into a block of its own holds no block, damaged
  // or not: the bytes never carry the references.
  for (int at : {-1, 0, 1, 4, 5, 6, 7}) {
    BLOB_TYPE copy;
    copy.kind = BLOB_KIND_VECTOR;
    copy.length = g.b.length;
    blob_alloc_data(&copy);
    std::memcpy(copy.data, g.b.data, g.b.length);
    if (at >= 0) copy.data[at] ^= 0x5A;
    EXPECT_EQ(blob_is_tagged_bitmap(&copy), 0) << "byte " << at;
    blob_free_data(&copy, 1);
  }
  BlobGuard plain;
  buf_init(&plain.b);  // a buffer without references
  EXPECT_EQ(blob_is_tagged_bitmap(&plain.b), 0);
  g.b.kind = BLOB_KIND_DATA;
  EXPECT_EQ(blob_is_tagged_bitmap(&g.b), 0) << "only vectors hold cells";
  g.b.kind = BLOB_KIND_VECTOR;
  BLOB_TYPE empty;
  EXPECT_EQ(blob_is_tagged_bitmap(&empty), 0);
}

TEST_F(BlobCells, FreeReleasesTheCellsFirst) {
  BLOB_TYPE b;
  make(b, {"one", "two", "three"});
  EXPECT_EQ(cell_text(b, 2), "three");
  const unsigned char* data = b.data;
  EXPECT_TRUE(holds_cells(data));
  blob_free_data(&b, 0);
  EXPECT_FALSE(holds_cells(data));
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.kind, BLOB_KIND_VECTOR);
}

TEST_F(BlobCells, CopyOfVectorGetsCellsOfItsOwn) {
  BlobGuard src, dst;
  make(src.b, {"alpha", "beta"});
  blob_copy(&dst.b, &src.b, 0);
  EXPECT_EQ(bytes_of(dst.b), bytes_of(src.b));
  EXPECT_TRUE(holds_cells(src.b.data));
  EXPECT_TRUE(holds_cells(dst.b.data));
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_NE(cell(dst.b, i), nullptr);
    EXPECT_NE(cell(dst.b, i), cell(src.b, i));
    EXPECT_EQ(cell_text(dst.b, i), cell_text(src.b, i));
  }
  blob_free_data(&src.b, 1);
  EXPECT_EQ(cell_text(dst.b, 1), "beta");
}

TEST_F(BlobCells, CopyOverTaggedDestinationReleasesItsOldCells) {
  BlobGuard src, dst;
  make(dst.b, {"old1", "old2", "old3"});
  const unsigned char* old = dst.b.data;
  fill(src.b, "short");
  blob_copy(&dst.b, &src.b, 0);
  EXPECT_FALSE(holds_cells(old));
  EXPECT_FALSE(holds_cells(dst.b.data));
  EXPECT_EQ(bytes_of(dst.b), "short");
}

TEST_F(BlobCells, AllocDataReleasesCellsOfReplacedBuffer) {
  BlobGuard g;
  make(g.b, {"x", "y"});
  const unsigned char* old = g.b.data;
  g.b.length = g.b.capacity + 1;
  blob_alloc_data(&g.b);
  EXPECT_FALSE(holds_cells(old));
  EXPECT_FALSE(holds_cells(g.b.data));
}

TEST_F(BlobCells, GrowKeepingEveryByteMovesTheCellsWithThem) {
  BlobGuard g;
  make(g.b, {"kept", "cells"});
  const unsigned char* old_data = g.b.data;
  const uint32_t old = g.b.capacity;
  g.b.length = old + 16;
  blob_grow_keep(&g.b, old);
  EXPECT_FALSE(holds_cells(old_data));
  EXPECT_TRUE(holds_cells(g.b.data));
  EXPECT_EQ(cell_text(g.b, 0), "kept");
  EXPECT_EQ(cell_text(g.b, 1), "cells");
}

TEST_F(BlobCells, GrowKeepWithoutTheTableReleasesTheCells) {
  BlobGuard g;
  make(g.b, {"gone"});
  const unsigned char* old = g.b.data;
  g.b.length = g.b.capacity + 4;
  blob_grow_keep(&g.b, 2);  // "BM" only: no longer the cell layout
  EXPECT_FALSE(holds_cells(old));
  EXPECT_FALSE(holds_cells(g.b.data));
  EXPECT_EQ(g.b.data[0], 'B');
  EXPECT_EQ(g.b.data[2], 0);
}

TEST_F(BlobCells, PlainKindSourceCellsAreNotCopied) {
  BLOB_TYPE src;
  make(src, {"c"});
  src.kind = BLOB_KIND_DATA;
  BLOB_TYPE dst;
  blob_copy(&dst, &src, 1);  // attributes only: nothing to share
  EXPECT_EQ(dst.data, nullptr);
  BlobGuard bytes;
  blob_copy(&bytes.b, &src, 0);  // the bytes of a plain blob, without its cells
  EXPECT_FALSE(holds_cells(bytes.b.data));
  src.kind = BLOB_KIND_VECTOR;
  EXPECT_EQ(cell_text(src, 0), "c");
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
