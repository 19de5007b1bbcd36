// The copy of a buffer handed to a user procedure: real addresses below
// 4 GB in its reference slots, released with the copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/core/byte_codec.h"
#include "builtins/buf/buf_blob.h"

namespace {

struct OWNED_BUF {
  BLOB_TYPE b{};
  OWNED_BUF() {
    blob_cell_services_set(buf_blob_services());
    buf_init(&b);
  }
  ~OWNED_BUF() { blob_free_data(&b, 1); }
};

const uint8_t* address_in(const uint8_t* slot) {
  return reinterpret_cast<const uint8_t*>(static_cast<std::uintptr_t>(bytes::get_le32(slot)));
}

}  // namespace

TEST(BufMarshal, SlotsReceiveLowAddressesOfBlockCopies) {
  OWNED_BUF buf;
  ASSERT_TRUE(buf_write(&buf.b, "abcdefghijkl", 0, 12));
  ASSERT_TRUE(buf_add_ref(&buf.b, 0, "first", 6));
  ASSERT_TRUE(buf_add_ref(&buf.b, 8, "second block", 13));
  uint8_t out[12];
  BUF_MARSHAL blocks;
  ASSERT_TRUE(buf_data_marshal(&buf.b, out, sizeof out, blocks));
  // The bytes between the slots are the data's.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out + 4), 4), "efgh");
  const uint8_t* a = address_in(out);
  const uint8_t* b = address_in(out + 8);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a, blocks.block_at(0));
  EXPECT_EQ(b, blocks.block_at(8));
  EXPECT_STREQ(reinterpret_cast<const char*>(a), "first");
  EXPECT_STREQ(reinterpret_cast<const char*>(b), "second block");
  // The procedure may change its copies; the buffer's blocks stay as they were.
  std::memcpy(const_cast<uint8_t*>(a), "FIRST", 5);
  EXPECT_EQ(std::string(buf_ref_block(&buf.b, 0)->begin(), buf_ref_block(&buf.b, 0)->end()), std::string("first\0", 6));
  // The buffer's own bytes still hold no address.
  std::string data(12, 'x');
  buf_data_copy_out(&buf.b, data.data(), 12);
  EXPECT_EQ(data.substr(0, 4), std::string(4, '\0'));
  blocks.release();
  EXPECT_EQ(blocks.block_at(0), nullptr);
}

TEST(BufMarshal, ShortCopiesNonBuffersAndForgedEntries) {
  OWNED_BUF buf;
  ASSERT_TRUE(buf_write(&buf.b, "xy", 0, 2));
  ASSERT_TRUE(buf_add_ref(&buf.b, 4, "late", 4));
  // A copy that ends before the slot: no address, bytes past the data zero.
  uint8_t small[6];
  std::memset(small, 0x55, sizeof small);
  BUF_MARSHAL blocks;
  ASSERT_TRUE(buf_data_marshal(&buf.b, small, sizeof small, blocks));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(small), 6), std::string("xy\0\0\0\0", 6));
  EXPECT_EQ(blocks.block_at(4), nullptr);
  // A larger copy than the data: the slot gets its address, the rest zeros.
  uint8_t big[16];
  ASSERT_TRUE(buf_data_marshal(&buf.b, big, sizeof big, blocks));
  EXPECT_STREQ(reinterpret_cast<const char*>(address_in(big + 4)), "late");
  for (int i = 8; i < 16; ++i) EXPECT_EQ(big[i], 0) << i;

  // Not a buffer: '0' characters.
  BLOB_TYPE plain{};
  plain.length = 3;
  blob_alloc_data(&plain);
  std::memcpy(plain.data, "abc", 3);
  uint8_t zeros[5];
  ASSERT_TRUE(buf_data_marshal(&plain, zeros, sizeof zeros, blocks));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(zeros), 5), "00000");
  blob_free_data(&plain, 1);

  // An entry read from outside, with an address-looking slot and no block
  // behind it, gives a zero slot.
  std::string bytes(reinterpret_cast<const char*>(buf.b.data), 12);
  bytes[8] = 1;
  bytes += std::string("\0\0\0\0\x10\0\0\0", 8) + "\xEF\xBE\xAD\xDE";
  BLOB_TYPE forged{};
  forged.length = static_cast<uint32_t>(bytes.size());
  blob_alloc_data(&forged);
  std::memcpy(forged.data, bytes.data(), bytes.size());
  ASSERT_TRUE(buf_is_buffer(&forged));
  uint8_t four[4];
  ASSERT_TRUE(buf_data_marshal(&forged, four, sizeof four, blocks));
  EXPECT_EQ(bytes::get_le32(four), 0u);
  blob_free_data(&forged, 1);
}
