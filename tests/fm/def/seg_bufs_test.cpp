// The segment buffers of a record's requests and of a cursor's: each given
// bound has its own zeroed room of its field's size, apart from every other;
// a bound given later by hand is released with the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/core/memory.h"
#include "fm/def/oprec.h"

namespace {

// Allocates the bound buffers for records and cursors, checks their layout, then overwrites them
// so that later rounds can show whether old values leak through. REC turns short ITEM lists into
// an FM_OPREC whose pointers lead into its own vectors, and frees the buffers when it ends.
// check_all inspects the three lists of a record together, and scribble dirties them afterwards.
// The cursor test builds its FM_CURSOR by hand, because its sharing rule for the two bounds
// differs from the record's.
struct ITEM {
  int32_t field;
  uint8_t low_kind, high_flag;
};

// A record whose request fields have the given slot sizes.
struct REC {
  // Points into the vectors below, so they must not grow after construction, and a REC must not be
  // copied: the copy would point at the first one's vectors and free the same buffers again.
  FM_OPREC rec{};
  std::vector<FLD_SLOT> slots;
  std::vector<FM_SEG_ITEM> segs, from, to;

  REC(const std::vector<int32_t>& sizes, const std::vector<ITEM>& s, const std::vector<ITEM>& f,
      const std::vector<ITEM>& t) {
    // Slots lie back to back: sizes 4, 10 and 33 give offsets 0, 4 and 14.
    int32_t at = 0;
    for (int32_t n : sizes) {
      slots.push_back(FLD_SLOT{at, n, 0});
      at += n;
    }
    auto fill = [](std::vector<FM_SEG_ITEM>& out, const std::vector<ITEM>& in) {
      for (const ITEM& i : in) out.push_back(FM_SEG_ITEM{i.field, i.low_kind, i.high_flag, {}});
    };
    fill(segs, s);
    fill(from, f);
    fill(to, t);
    rec.field_count = static_cast<int32_t>(sizes.size());
    // Pointers are taken only after the vectors are filled, because push_back may move their
    // contents.
    rec.slots = slots.data();
    // An empty list is passed as null with a count of 0.
    rec.segs = segs.empty() ? nullptr : segs.data();
    rec.seg_count = static_cast<int32_t>(segs.size());
    rec.range_from = from.empty() ? nullptr : from.data();
    rec.range_from_count = static_cast<int32_t>(from.size());
    rec.range_to = to.empty() ? nullptr : to.data();
    rec.range_to_count = static_cast<int32_t>(to.size());
  }
  ~REC() {
    // Runs before the vectors are destroyed, so the items and slots are still there while the
    // buffers are freed.
    keyseg_bufs_free(&rec);
    rec.slots = nullptr;
  }
};

bool zeroed(const uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Every given bound of one list: present where its item gives it, null
// elsewhere, zeroed over its field's size, aligned as a block is, and apart
// from all others seen (ranges collects [begin, end) of each).
void check_list(const REC& r, const std::vector<FM_SEG_ITEM>& items, const FM_SEG_BUFS* bufs,
                std::vector<std::pair<const uint8_t*, const uint8_t*>>& ranges, const char* name) {
  // A list without items gets no buffer table at all.
  if (items.empty()) {
    EXPECT_EQ(bufs, nullptr) << name;
    return;
  }
  ASSERT_NE(bufs, nullptr) << name;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int32_t size = r.slots[static_cast<std::size_t>(items[i].field)].size;
    // A field of size 0 still gets one byte, so a given bound has a non-null pointer and stays
    // distinguishable from one not given.
    const int32_t room = size > 0 ? size : 1;
    // Kinds 1 and 2 both give a low bound, while only a flag of 1 gives a high one. In a record,
    // kind 2 with a high needs two separate buffers.
    const bool low = items[i].low_kind == 1 || items[i].low_kind == 2, high = items[i].high_flag == 1;
    EXPECT_EQ(bufs[i].low != nullptr, low) << name << " item " << i;
    EXPECT_EQ(bufs[i].high != nullptr, high) << name << " item " << i;
    EXPECT_TRUE(zeroed(bufs[i].flags, 4)) << name << " item " << i;
    for (const uint8_t* p : {bufs[i].low, bufs[i].high}) {
      if (!p) continue;
      EXPECT_TRUE(zeroed(p, room)) << name << " item " << i;
      // Compared with the table's own alignment rather than with zero, so the check follows
      // whatever alignment the allocator gives its blocks.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t),
                reinterpret_cast<std::uintptr_t>(bufs) % alignof(std::max_align_t))
          << name << " item " << i;
      // The ranges are half open, so neighbours may touch: [0, 4) and [4, 8) do not overlap.
      for (const auto& [b, e] : ranges) EXPECT_TRUE(p + room <= b || p >= e) << name << " item " << i << " overlaps";
      ranges.emplace_back(p, p + room);
    }
    // The table entry is recorded too, so a later value laid over it is caught.
    const auto* head = reinterpret_cast<const uint8_t*>(bufs);
    ranges.emplace_back(head + i * sizeof(FM_SEG_BUFS), head + (i + 1) * sizeof(FM_SEG_BUFS));
  }
}

void check_all(const REC& r) {
  // One collection serves all three lists, so a buffer shared between, say, from and to is found
  // as well.
  std::vector<std::pair<const uint8_t*, const uint8_t*>> ranges;
  check_list(r, r.segs, r.rec.seg_values, ranges, "segments");
  check_list(r, r.from, r.rec.range_from_values, ranges, "from");
  check_list(r, r.to, r.rec.range_to_values, ranges, "to");
}

// Writes every given bound over its whole size (the sanitizer sees a write
// beyond a buffer's block).
void scribble(const REC& r, const std::vector<FM_SEG_ITEM>& items, FM_SEG_BUFS* bufs) {
  // A null table ends the loop at once, which lets callers pass lists that were never given.
  for (std::size_t i = 0; bufs && i < items.size(); ++i) {
    const int32_t size = r.slots[static_cast<std::size_t>(items[i].field)].size;
    for (uint8_t* p : {bufs[i].low, bufs[i].high})
      if (p) std::memset(p, 0xA5, static_cast<std::size_t>(size > 0 ? size : 1));
    // The flags are dirtied too, since a new allocation has to clear them along with the values.
    std::memset(bufs[i].flags, 1, 4);
  }
}

struct CASE {
  const char* name;
  std::vector<int32_t> sizes;
  std::vector<ITEM> segs, from, to;
};

// Each item reads field, low kind, high flag. {1, 0, 1} in the second case is a high bound only,
// on the field of 3 bytes. The case with all three lists uses field 2 in both ranges, and each use
// must have its own 33 bytes.
const std::vector<CASE> kCases = {
    {"both bounds of one segment", {4}, {{0, 1, 1}}, {}, {}},
    {"low only, high only, none", {8, 3, 17}, {{0, 1, 0}, {1, 0, 1}, {2, 0, 0}}, {}, {}},
    {"a low kind of 2 with a high", {5, 2}, {{0, 2, 1}, {1, 2, 0}}, {}, {}},
    {"a field of no size", {0, 6}, {{0, 1, 1}, {1, 1, 1}}, {}, {}},
    {"all three lists", {4, 10, 33}, {{0, 1, 1}}, {{1, 1, 0}, {2, 1, 1}}, {{2, 0, 1}, {0, 1, 0}}},
    {"ranges only", {7}, {}, {{0, 1, 1}}, {{0, 1, 1}}},
    {"nothing given", {7}, {}, {}, {}},
};

}  // namespace

TEST(SegBufs, EachGivenBoundHasItsOwnZeroedRoom) {
  for (const CASE& c : kCases) {
    SCOPED_TRACE(c.name);
    REC r(c.sizes, c.segs, c.from, c.to);
    keyseg_bufs_alloc(&r.rec);
    check_all(r);
    scribble(r, r.segs, r.rec.seg_values);
    scribble(r, r.from, r.rec.range_from_values);
    scribble(r, r.to, r.rec.range_to_values);
  }
}

// No free stands between the rounds, so from the second round on the call meets buffers full of
// 0xA5 and flags of 1, and must still hand out zeroed room.
TEST(SegBufs, ANewAllocationStartsCleanAfterValuesWereWritten) {
  for (const CASE& c : kCases) {
    SCOPED_TRACE(c.name);
    REC r(c.sizes, c.segs, c.from, c.to);
    for (int round = 0; round < 3; ++round) {
      keyseg_bufs_alloc(&r.rec);
      check_all(r);
      scribble(r, r.segs, r.rec.seg_values);
      scribble(r, r.from, r.rec.range_from_values);
      scribble(r, r.to, r.rec.range_to_values);
    }
  }
}

TEST(SegBufs, AHighBoundGivenLaterIsReleasedWithTheRest) {
  // A low-only item whose high a range fill gives later (the leak check
  // sees a high left behind; a double release aborts).
  REC r({4, 8}, {{0, 1, 0}, {1, 0, 0}}, {}, {});
  keyseg_bufs_alloc(&r.rec);
  ASSERT_NE(r.rec.seg_values, nullptr);
  // Neither item has its high flag set, so the release has to go by the pointers found in the
  // table and not by the items.
  for (FM_SEG_BUFS* b : {&r.rec.seg_values[0], &r.rec.seg_values[1]}) {
    ASSERT_EQ(b->high, nullptr);
    b->high = static_cast<uint8_t*>(mem_zalloc(8));
    std::memset(b->high, 0x5A, 8);
  }
  // Item 1 asked for no bound at all and now holds both.
  r.rec.seg_values[1].low = static_cast<uint8_t*>(mem_zalloc(8));
  keyseg_bufs_free(&r.rec);
  EXPECT_EQ(r.rec.seg_values, nullptr);
  // A fresh allocation afterwards gives the original shape again.
  keyseg_bufs_alloc(&r.rec);
  // The items never changed, so the added bounds must be gone and only item 0 has a low again.
  check_all(r);
}

TEST(SegBufs, ACursorsLowKindOfTwoSharesOneBufferForBothBounds) {
  std::vector<FM_SEG_ITEM> segs = {{0, 2, 1, {}}, {1, 1, 1, {}}, {2, 0, 1, {}}};
  // Offset and size of each field: 6, 12 and 3 bytes, back to back.
  std::vector<FM_FIELD_OFS> ofs = {{0, 6, {}}, {6, 12, {}}, {18, 3, {}}};
  FM_CURSOR cur{};
  cur.segs = segs.data();
  cur.seg_count = static_cast<int32_t>(segs.size());
  cur.field_ofs = ofs.data();
  cur.field_count = static_cast<int32_t>(ofs.size());
  // The second round allocates over a table still in use and filled with 0xEE, and the values must
  // be zero again.
  for (int round = 0; round < 2; ++round) {
    seg_bufs_alloc(&cur);
    ASSERT_NE(cur.seg_values, nullptr);
    FM_SEG_BUFS* b = cur.seg_values;
    EXPECT_NE(b[0].low, nullptr);
    // With kind 2 both pointers name one block, so the release must free it once and not once for
    // each bound.
    EXPECT_EQ(b[0].high, b[0].low);
    EXPECT_NE(b[1].low, nullptr);
    EXPECT_NE(b[1].high, nullptr);
    EXPECT_NE(b[1].high, b[1].low);
    EXPECT_EQ(b[2].low, nullptr);
    EXPECT_NE(b[2].high, nullptr);
    // The shared block is listed once; listing its high as well would make it overlap with itself.
    const std::pair<uint8_t*, int32_t> all[] = {{b[0].low, 6}, {b[1].low, 12}, {b[1].high, 12}, {b[2].high, 3}};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(zeroed(all[i].first, all[i].second)) << i;
      for (std::size_t j = i + 1; j < 4; ++j)
        EXPECT_TRUE(all[i].first + all[i].second <= all[j].first || all[j].first + all[j].second <= all[i].first)
            << i << " and " << j;
    }
    for (const auto& [p, n] : all) std::memset(p, 0xEE, static_cast<std::size_t>(n));
  }
  // No REC stands behind the cursor, so the test frees the buffers itself, while segs still
  // exists.
  seg_bufs_free(&cur);
  EXPECT_EQ(cur.seg_values, nullptr);
}
