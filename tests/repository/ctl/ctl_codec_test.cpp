// Row keys, record keys, the record cipher and the stored forms.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/core/byte_codec.h"
#include "repository/ctl/ctl_cipher.h"
#include "repository/ctl/ctl_key.h"
#include "repository/ctl/ctl_record.h"

namespace {

// Keys carry their length in the first byte, as in {4, 0x00, 0x01, 0x01, 0x00}. An empty vector is
// passed as a null pointer, which stands for a record without a key. The encoder's success code is
// checked here, so callers compare only the bytes.
std::vector<uint8_t> row_key(uint8_t kind, std::vector<uint8_t> key, uint16_t seg) {
  std::vector<uint8_t> out(KTF_ROW_KEY_LEN);
  EXPECT_EQ(ktf_key_encode(out.data(), kind, key.empty() ? nullptr : key.data(), seg), 1);
  return out;
}

// Takes the low byte of each generator draw. A fixed seed gives the same bytes on every run, so a
// failure can be reproduced.
std::vector<uint8_t> noise(std::size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(g());
  return v;
}

TEST(CtlKey, EncodesEachValueAsTwoBytesAfterTheKind) {
  // 4-byte key 0x0001 0x0100: 1 -> (2, 1); 256 -> (256 mod 255 + 1 = 2, 256 div 255 + 1 = 2).
  EXPECT_EQ(row_key(3, {4, 0x00, 0x01, 0x01, 0x00}, 1),
            (std::vector<uint8_t>{3, 2, 1, 2, 2, 1, 1, 1, 1, 1, 0x00, 0x01}));
  // Without a key the four value pairs hold (1, 1), the same as value 0, and the segment follows
  // unshifted with its high byte first.
  EXPECT_EQ(row_key(1, {}, 0x0102), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x01, 0x02}));
  // 65279: 65279 mod 255 = 254 -> 255; div 255 = 255 -> 256 -> 0.
  EXPECT_EQ(row_key(7, {2, 0xFE, 0xFF}, 1)[1], 255);
  EXPECT_EQ(row_key(7, {2, 0xFE, 0xFF}, 1)[2], 0);
  uint8_t out[KTF_ROW_KEY_LEN];
  // The length byte claims nine key bytes, one more than the four two-byte values a row key has
  // room for, so the encoder returns 0.
  const uint8_t too_long[10] = {9, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(ktf_key_encode(out, 1, too_long, 1), 0);
}

// 65280 is 255 * 256: the remainder 0 gives 1, and the quotient 256 gives 257, which is cut to 1
// in a byte. That is the pair (1, 1) of value 0, so two different record keys would address the
// same row.
TEST(CtlKey, KeysFrom65280ShareTheRowKeysOfSmallValues) {
  const uint8_t zero[3] = {2, 0x00, 0x00}, alias[3] = {2, 0xFF, 0x00}, one[3] = {2, 0x00, 0x01};
  EXPECT_EQ(row_key(5, {2, 0x00, 0x00}, 1), row_key(5, {2, 0xFF, 0x00}, 1));
  EXPECT_EQ(ktf_keys_collide(zero, alias), 1);
  EXPECT_EQ(ktf_keys_collide(zero, one), 0);
  // Below 65280 every value has its own encoding.
  std::vector<std::vector<uint8_t>> seen;
  for (uint32_t v = 0; v < 65280; v += 1) {
    const auto k = row_key(5, {2, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}, 1);
    // Every value is encoded, but only each 97th key is kept for the duplicate search, 673 in all.
    if (v % 97 == 0) seen.push_back(k);
  }
  // Sorting puts equal keys side by side, which is what adjacent_find needs to detect them.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST(CtlKey, SetRangeAndRecordKeys) {
  uint8_t lo[KTF_ROW_KEY_LEN], hi[KTF_ROW_KEY_LEN];
  // With 0x00 and 0xFF in all bytes after the kind, the two bounds enclose every key and segment
  // of kind 15.
  ktf_key_range_all(lo, hi);
  EXPECT_EQ(lo[0], 15);
  EXPECT_EQ(hi[0], 15);
  for (int i = 1; i < KTF_ROW_KEY_LEN; ++i) {
    EXPECT_EQ(lo[i], 0x00);
    EXPECT_EQ(hi[i], 0xFF);
  }
  uint8_t k[9];
  key_pack8(k, 1, 5);
  EXPECT_EQ(std::vector<uint8_t>(k, k + 9), (std::vector<uint8_t>{8, 0, 0, 0, 1, 0, 0, 0, 5}));
  uint32_t a = 7, b = 9;
  // A key of six bytes is neither one nor two 32-bit numbers; unpacking it must leave both outputs
  // as they were.
  const uint8_t six[9] = {6, 1, 2, 3, 4, 5, 6, 7, 8};
  key_unpack(six, &a, &b);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 9u);
  key_unpack(k, &a, &b);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 5u);
  uint8_t k4[5];
  key_pack4(k4, 0x01020304u);
  key_unpack(k4, &a, &b);
  EXPECT_EQ(a, 0x01020304u);
  // A four-byte key sets only the first number, so b still holds the 5 from the unpacking before.
  EXPECT_EQ(b, 5u);
}

TEST(CtlCipher, ChangesOnlyItsRangesAndRestoresThem) {
  struct CASE {
    uint8_t kind;
    int32_t length;
    int32_t first, end;  // the bytes that may change
  };
  // In the stored form the first four bytes stay readable. Kind 1 changes up to 800 bytes after
  // them, the other kinds here up to 16, and a shorter record ends the range early: 12 bytes leave
  // only 4 to 11.
  for (const CASE& c : {CASE{1, 904, 4, 804}, CASE{3, 2000, 4, 20}, CASE{3, 12, 4, 12}, CASE{15, 40, 4, 20}}) {
    auto data = noise(static_cast<std::size_t>(c.length), c.kind + static_cast<uint32_t>(c.length));
    const auto orig = data;
    ktf_cipher_stored(data.data(), c.length, c.kind, 1, 0xDEADBEEF);
    EXPECT_NE(data, orig) << int(c.kind);
    for (int32_t i = 0; i < c.length; ++i)
      if (i < c.first || i >= c.end) {
        ASSERT_EQ(data[i], orig[i]) << int(c.kind) << " at " << i;
      }
    ktf_cipher_stored(data.data(), c.length, c.kind, 0, 0xDEADBEEF);
    EXPECT_EQ(data, orig);
  }
  // The word and the kind both key the cipher.
  auto a = noise(20, 1), b = a, c = a;
  ktf_cipher_stored(a.data(), 20, 3, 1, 1);
  ktf_cipher_stored(b.data(), 20, 3, 1, 2);
  ktf_cipher_stored(c.data(), 20, 4, 1, 1);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(ktf_cipher_selftest_word(0), 1);
  EXPECT_EQ(ktf_cipher_selftest_word(0x12345678), 1);
}

TEST(CtlCipher, FlatRecordsOfOneByteOrLessPassUnchanged) {
  uint8_t one[1] = {0x42};
  ktf_cipher_flat(one, 1, 3, 1, 77);
  EXPECT_EQ(one[0], 0x42);
  // The flat form has no readable prefix: its range starts at byte 0 and covers 16 bytes, so bytes
  // 16 to 29 must stay equal.
  auto d = noise(30, 4);
  const auto orig = d;
  ktf_cipher_flat(d.data(), 30, 3, 1, 77);
  for (int i = 16; i < 30; ++i) EXPECT_EQ(d[i], orig[i]);
  EXPECT_NE(std::vector<uint8_t>(d.begin(), d.begin() + 16), std::vector<uint8_t>(orig.begin(), orig.begin() + 16));
  ktf_cipher_flat(d.data(), 30, 3, 0, 77);
  EXPECT_EQ(d, orig);
}

TEST(CtlRecord, PackedFormsRoundTripAndDamageIsRefused) {
  LZSS coder;
  for (uint8_t kind : {uint8_t{3}, KTF_KIND_SIZED}) {
    for (int32_t len : {5, 100, 5000}) {
      auto rec = noise(static_cast<std::size_t>(len), static_cast<uint32_t>(len));
      // Half the record is one repeated letter and the rest noise, so the coder meets both long
      // matches and bytes it can hardly shorten.
      for (int32_t i = 0; i < len / 2; ++i) rec[static_cast<std::size_t>(i)] = 'x';
      // A sized record starts with its own length. The word is written after the fill, which would
      // otherwise overwrite it.
      if (kind == KTF_KIND_SIZED) bytes::put_le32(rec.data(), static_cast<uint32_t>(len));
      std::vector<uint8_t> stored;
      ktf_pack(coder, kind, rec.data(), len, stored);
      // The packed length counts the whole stored form, itself included. It comes first, except in
      // the sized kind, where it sits at offset 4.
      const uint32_t packed = bytes::get_le32(stored.data() + (kind == KTF_KIND_SIZED ? 4 : 0));
      EXPECT_EQ(packed, stored.size());
      std::vector<uint8_t> back(static_cast<std::size_t>(len));
      ASSERT_EQ(ktf_unpack(coder, kind, stored.data(), static_cast<int32_t>(stored.size()), back.data(), len), 1);
      EXPECT_EQ(back, rec);
      // Another length, a packed length beyond the bytes, a cut stream.
      EXPECT_EQ(ktf_unpack(coder, kind, stored.data(), static_cast<int32_t>(stored.size()), back.data(), len - 1), 0);
      // The stored bytes are unchanged but declared one shorter, so the packed length now points
      // past the end.
      EXPECT_EQ(ktf_unpack(coder, kind, stored.data(), static_cast<int32_t>(stored.size()) - 1, back.data(), len), 0);
    }
  }
  // Packing needs all three: the switch on, a length strictly above the limit (2001 against 2000),
  // and a kind other than 1 or 15.
  EXPECT_TRUE(ktf_packs(3, 2001, 2000, true));
  EXPECT_FALSE(ktf_packs(3, 2000, 2000, true));
  EXPECT_FALSE(ktf_packs(3, 2001, 2000, false));
  EXPECT_FALSE(ktf_packs(1, 5000, 2000, true));
  EXPECT_FALSE(ktf_packs(15, 5000, 2000, true));
}

}  // namespace

// ---- the command-line builder ----

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "repository/ctl/kvf_file.h"

namespace {

// The shell splits the arguments, so paths must not contain blanks. A run that does not exit
// normally gives -1, which also counts as non-zero for callers.
int run(const std::string& args) {
  const int st = std::system((std::string(CTL_BUILD_EXE) + " " + args + " 2>/dev/null").c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(CtlBuild, WritesAFlatFileFromRecordFiles) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("ctlbuild" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto rec = noise(3000, 11), small = noise(20, 12);
  std::ofstream(dir / "a.bin", std::ios::binary).write(reinterpret_cast<const char*>(rec.data()), 3000);
  std::ofstream(dir / "b.bin", std::ios::binary).write(reinterpret_cast<const char*>(small.data()), 20);
  const std::string out = (dir / "x.kvf").string();
  // The three arguments cover a key of one number, a key of two and no key; the reads below use
  // key_pack4, key_pack8 and a null key to match.
  EXPECT_EQ(run(out + " 8:5=" + (dir / "a.bin").string() + " 10:1:2=" + (dir / "b.bin").string() + " 3=" +
                (dir / "b.bin").string()),
            0);
  KVF_FILE f;
  ASSERT_EQ(f.kvf_open(out.c_str(), 'R'), 0);
  std::vector<uint8_t> got(3000);
  uint8_t k[9];
  key_pack4(k, 5);
  EXPECT_EQ(f.kvf_read(8, k, got.data(), 3000), 1);
  EXPECT_EQ(got, rec);
  key_pack8(k, 1, 2);
  got.assign(20, 0);
  EXPECT_EQ(f.kvf_read(10, k, got.data(), 20), 1);
  EXPECT_EQ(got, small);
  // The previous read left the very bytes expected next, so without clearing the buffer a read
  // that stored nothing would pass.
  got.assign(20, 0);
  EXPECT_EQ(f.kvf_read(3, nullptr, got.data(), 20), 1);
  EXPECT_EQ(got, small);
  f.kvf_close();
  // Bad arguments: no file written, a non-zero exit.
  const std::string bad = (dir / "bad.kvf").string();
  EXPECT_NE(run(bad + " 8=" + (dir / "a.bin").string()), 0);                 // section 8 needs a key
  EXPECT_NE(run(bad + " 20=" + (dir / "a.bin").string()), 0);                // no kind 20
  EXPECT_NE(run(bad + " 8:1=" + (dir / "missing.bin").string()), 0);         // no such file
  EXPECT_NE(run(bad + " 8:1" ), 0);                                          // no file named
  // The failing runs share one output path, so this single check covers them all.
  EXPECT_FALSE(std::filesystem::exists(bad));
  std::filesystem::remove_all(dir);
}

}  // namespace
