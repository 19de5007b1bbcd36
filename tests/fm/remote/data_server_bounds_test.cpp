// The test data server's request reader and cursor open over damaged
// requests: fields whose offset and length pass the record's end only
// through an overflow, requests shorter than their header, texts with no
// end. Each is refused, never read past its bytes (AddressSanitizer and
// UBSan watch every case).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "base/core/byte_codec.h"
#include "support/data_server_tables.h"

namespace {

using data_server_codec::READER;

struct BODY {
  std::vector<uint8_t> b = std::vector<uint8_t>(6, 0);
  BODY& i32(int32_t v) {
    const std::size_t at = b.size();
    b.resize(at + 4);
    bytes::put_le32(b.data() + at, static_cast<uint32_t>(v));
    return *this;
  }
  BODY& byte(uint8_t v) {
    b.push_back(v);
    return *this;
  }
};

// A cursor open (9) of one field at offset, length, in a record of rec_len
// bytes, on no statement and an unknown handle.
std::vector<uint8_t> open_of(int32_t offset, int32_t length, int32_t rec_len) {
  BODY r;
  r.i32(77).i32(0).i32(0);  // handle, no statement, no definition
  r.i32(1).i32(0).i32(offset).i32(length);
  r.i32(rec_len).i32(0);  // no segments
  r.byte(0).byte(0);
  for (int i = 0; i < 8; ++i) r.i32(0);
  return r.b;
}

int32_t code_of(const std::vector<uint8_t>& reply) {
  return reply.size() >= 18 ? bytes::get_le32s(reply.data() + 14) : -1;
}

TEST(DataServerBounds, AFieldPastTheRecordIsRefusedWhateverItsSumWraps) {
  const struct {
    int32_t offset, length, rec_len, code;
  } cases[] = {
      {1, INT32_MAX, 16, 1005},          // the sum wraps to a negative
      {INT32_MAX, 1, 16, 1005},
      {INT32_MAX, INT32_MAX, 1 << 20, 1005},
      {8, 9, 16, 1005},                  // one byte past the end
      {-1, 4, 16, 1005},
      {0, 16, 16, 15},                   // fits: the unknown handle answers
      {12, 4, 16, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    DS_TABLES t;
    const std::vector<uint8_t> req = open_of(c.offset, c.length, c.rec_len);
    READER r(req);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(t.handle(9, r, nullptr, reply));
    EXPECT_EQ(code_of(reply), c.code);
    EXPECT_EQ(t.cursors(), 0);
  }
}

// A cursor open (13) of one range with the side letters given and the
// value bytes that follow, then the three words of the open's end.
std::vector<uint8_t> range_open(uint8_t low, uint8_t high, int values) {
  BODY r;
  r.i32(5).i32(0).i32(0).i32(1);  // cursor id, two option words, one range
  r.byte(low).byte(high).byte(0).byte(0);
  for (int i = 0; i < values; ++i) r.i32(0);
  for (int i = 0; i < 3; ++i) r.i32(0);
  return r.b;
}

// A NULL mark on a side without a bound is refused; a NULL side is read
// without value bytes (an unknown cursor then answers 15, having read the
// request whole).
TEST(DataServerBounds, ANullMarkOnASideWithoutABoundIsRefused) {
  const struct {
    uint8_t low, high;
    int values;
    int32_t code;
  } cases[] = {
      {0x80, 0, 0, 1005},  // NULL mark, no bound
      {0, 0x80, 0, 1005},
      {0x80, 0x80, 0, 1005},
      {0x81, 0x81, 0, 15},  // NULL..NULL: no values
      {0x81, 1, 0, 15},     // NULL..high: the high value's bytes (none for an unknown cursor)
      {0x82, 0, 0, 15},     // equal NULL
      {1, 1, 0, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.low) << "/" << int(c.high));
    DS_TABLES t;
    const std::vector<uint8_t> req = range_open(c.low, c.high, c.values);
    READER r(req);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(t.handle(13, r, nullptr, reply));
    EXPECT_EQ(code_of(reply), c.code);
  }
}

TEST(DataServerBounds, ARequestShorterThanItsHeaderReadsNothing) {
  for (std::size_t n : {0u, 3u, 5u, 6u}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> req(n, 0x41);
    READER r(req);
    EXPECT_EQ(r.i32(), 0);
    EXPECT_TRUE(r.bad);
    READER t(req);
    EXPECT_EQ(t.text(), "");
    EXPECT_TRUE(t.bad);
  }
  // A text without its end.
  std::vector<uint8_t> req(6, 0);
  req.insert(req.end(), {'a', 'b', 'c'});
  READER r(req);
  EXPECT_EQ(r.text(), "");
  EXPECT_TRUE(r.bad);
}

}  // namespace
