// Value buffers: inline and block storage, assignment, comparison and the
// position block.
#include "fm/def/val_buf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/core/memory.h"

namespace {

// Exercises VAL_BUF through a small owner that sets up a buffer of a given size and frees it at
// the end of its scope. Raw bytes and a tag go in, and assignment, comparison, raw copies and the
// conversion to and from a BLOB are checked against what reads back. Sizes 20 and 21 matter most,
// since storage changes from inline to a separate block between them. A buffer is null after setup
// and until bytes are set.
struct VB {
  VAL_BUF v{};
  explicit VB(uint32_t size) { VAL_BUF::setup(&v, size); }
  ~VB() { VAL_BUF::free(&v); }
  VB(const VB&) = delete;
  VB& operator=(const VB&) = delete;
  void set(const std::vector<uint8_t>& bytes, int32_t tag = 0) {
    // set_raw is given no length, so the vector must hold exactly v.size bytes. A mismatch returns
    // from set() only; the test that called it goes on.
    ASSERT_EQ(bytes.size(), v.size);
    VAL_BUF::set_raw(&v, bytes.data());
    v.tag = tag;
  }
};

}  // namespace

TEST(ValBuf, TwentyBytesStayInlineTwentyOneGoToABlock) {
  VB a(20), b(21);
  EXPECT_EQ(a.v.is_null, 1);
  EXPECT_EQ(a.v.data(), a.v.area.inline_data);
  EXPECT_NE(b.v.data(), b.v.area.inline_data);
  EXPECT_EQ(mem_block_len(b.v.data()), 21);
  for (uint32_t i = 0; i < 21; ++i) EXPECT_EQ(b.v.data()[i], 0);
  // The destructor frees b once more at the end of the test, so free must leave a buffer that can
  // be freed again.
  VAL_BUF::free(&b.v);
  EXPECT_EQ(b.v.size, 0u);
}

TEST(ValBuf, AssignRecreatesOnASizeChange) {
  VB small(8), big(32);
  std::vector<uint8_t> bytes(32);
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  big.set(bytes, 5);
  VAL_BUF::assign(&small.v, &big.v);
  EXPECT_EQ(small.v.size, 32u);
  EXPECT_EQ(small.v.is_null, 0);
  EXPECT_EQ(small.v.tag, 5);
  EXPECT_EQ(std::memcmp(small.v.data(), bytes.data(), 32), 0);
  EXPECT_EQ(VAL_BUF::equal(&small.v, &big.v), 1);
  // A null source passes its tag and null state, the data stay.
  big.v.is_null = 1;
  big.v.tag = 9;
  VAL_BUF::assign(&small.v, &big.v);
  EXPECT_EQ(small.v.is_null, 1);
  EXPECT_EQ(small.v.tag, 9);
  EXPECT_EQ(small.v.data()[31], bytes[31]);
}

// Between buffers of one size (inline or a block): the value, its tag and
// null state pass; a null source leaves the data as they were.
TEST(ValBuf, AssignOfOneSizeCopiesTheValueOrOnlyTheNullState) {
  for (const uint32_t size : {1u, 8u, 20u, 21u, 40u}) {
    SCOPED_TRACE(size);
    VB from(size), to(size);
    std::vector<uint8_t> a(size), b(size);
    for (uint32_t i = 0; i < size; ++i) {
      a[i] = static_cast<uint8_t>(i + 1);
      // At size 40, a runs from 1 to 40 and b from 200 down to 161, so no position holds the same
      // byte in both and the compares below cannot pass by chance.
      b[i] = static_cast<uint8_t>(200 - i);
    }
    from.set(a, 4);
    to.set(b, 2);
    // The storage address is kept to show that an assignment of equal size writes into the buffer
    // already there.
    uint8_t* kept = to.v.data();
    VAL_BUF::assign(&to.v, &from.v);
    EXPECT_EQ(to.v.size, size);
    EXPECT_EQ(to.v.data(), kept);
    EXPECT_EQ(to.v.is_null, 0);
    EXPECT_EQ(to.v.tag, 4);
    EXPECT_EQ(std::memcmp(to.v.data(), a.data(), size), 0);
    EXPECT_EQ(VAL_BUF::equal(&to.v, &from.v), 1);
    from.set(b, 7);
    // The null mark has to come after set(), because set_raw clears is_null. The source now holds
    // b's bytes under the mark, so finding a's bytes in the target proves that none were copied.
    from.v.is_null = 1;
    VAL_BUF::assign(&to.v, &from.v);
    EXPECT_EQ(to.v.is_null, 1);
    EXPECT_EQ(to.v.tag, 7);
    EXPECT_EQ(std::memcmp(to.v.data(), a.data(), size), 0);
    // And back to a value.
    from.v.is_null = 0;
    VAL_BUF::assign(&to.v, &from.v);
    EXPECT_EQ(to.v.is_null, 0);
    EXPECT_EQ(std::memcmp(to.v.data(), b.data(), size), 0);
  }
}

TEST(ValBuf, EqualityAndOrder) {
  // A greater of 0 means either equal or less, so rows such as 1 2 4 against 1 2 3 also appear
  // swapped. As signed bytes 0xFF would be -1 and sort below 0x7F.
  const struct {
    std::vector<uint8_t> a;
    int32_t ta;
    std::vector<uint8_t> b;
    int32_t tb;
    int equal, greater;
  } cases[] = {
      {{1, 2, 3}, 0, {1, 2, 3}, 0, 1, 0},
      {{1, 2, 4}, 0, {1, 2, 3}, 0, 0, 1},
      {{1, 2, 3}, 0, {1, 2, 4}, 0, 0, 0},
      {{0xFF, 0, 0}, 0, {0x7F, 0, 0}, 0, 0, 1},  // unsigned bytes
      {{0, 0, 0}, 1, {9, 9, 9}, 0, 0, 1},        // the tag first
      {{9, 9, 9}, 0, {0, 0, 0}, 1, 0, 0},
      {{1, 2, 3}, 2, {1, 2, 3}, 3, 0, 0},
  };
  for (const auto& c : cases) {
    VB a(3), b(3);
    a.set(c.a, c.ta);
    b.set(c.b, c.tb);
    EXPECT_EQ(VAL_BUF::equal(&a.v, &b.v), c.equal);
    EXPECT_EQ(VAL_BUF::greater(&a.v, &b.v), c.greater);
  }
  VB n1(3), n2(3), other(4);
  EXPECT_EQ(VAL_BUF::equal(&n1.v, &n2.v), 0);  // two nulls are not equal
  other.set({1, 2, 3, 4});
  n1.set({1, 2, 3});
  EXPECT_EQ(VAL_BUF::greater(&other.v, &n1.v), 0);  // sizes differ
  EXPECT_EQ(VAL_BUF::equal(&other.v, &n1.v), 0);
}

TEST(ValBuf, RawCopiesAndNulls) {
  VB a(4);
  uint8_t out[4] = {9, 9, 9, 9};
  VAL_BUF::get_raw(out, &a.v);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(4, 0));
  const uint8_t in[4] = {1, 2, 3, 4};
  VAL_BUF::set_raw(&a.v, in);
  EXPECT_EQ(a.v.is_null, 0);
  VAL_BUF::get_raw(out, &a.v);
  EXPECT_EQ(std::memcmp(out, in, 4), 0);
}

TEST(ValBuf, PositionBlockGoldenBytesAndBack) {
  VB a(5);
  // Four different tag bytes make the byte order visible: the block holds them as 4, 3, 2, 1,
  // lowest first.
  a.set({0xA1, 0xA2, 0xA3, 0xA4, 0xA5}, 0x01020304);
  BLOB_TYPE blob;
  VAL_BUF::to_blob(&a.v, &blob);
  // 17 is 4 bytes of null state, 4 of size, 4 of tag and the 5 data bytes.
  ASSERT_EQ(blob.length, 17u);
  const std::vector<uint8_t> want = {0, 0, 0, 0, 5, 0, 0, 0, 4, 3, 2, 1, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  EXPECT_EQ(std::vector<uint8_t>(blob.data, blob.data + blob.length), want);
  VB b(5);
  VAL_BUF::from_blob(&b.v, &blob);
  EXPECT_EQ(b.v.is_null, 0);
  EXPECT_EQ(VAL_BUF::equal(&a.v, &b.v), 1);
  // A block of the wrong length makes the value null.
  VB c(6);
  // The buffer starts as a value, so the null state found afterwards can only come from from_blob.
  c.set({1, 1, 1, 1, 1, 1});
  VAL_BUF::from_blob(&c.v, &blob);
  EXPECT_EQ(c.v.is_null, 1);
  // A null value's block holds zero bytes of its size.
  a.v.is_null = 1;
  VAL_BUF::to_blob(&a.v, &blob);
  EXPECT_EQ(std::vector<uint8_t>(blob.data, blob.data + blob.length),
            (std::vector<uint8_t>{1, 0, 0, 0, 5, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0, 0}));
  blob_free_data(&blob, 1);
}
