#include "base/text/str_hash.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/char_tables.h"
#include "base/text/local_lib.h"

namespace {

TEST(StrHash, KnownValues) {
  EXPECT_EQ(hash_variant_a("abc", 3), 0x1EAA2A97u);
  EXPECT_EQ(hash_variant_b("abc", 3), 0xA8C43897u);
  EXPECT_EQ(hash_variant_a("", 0), 0u);
  EXPECT_EQ(hash_variant_b("", 0), 0u);
  const unsigned char zeros[100] = {};
  EXPECT_EQ(hash_variant_b(zeros, 100), 0xA64CE583u);
}

TEST(StrHash, PositionAndBytesMatter) {
  // The byte index takes part in each step, so a permutation changes the hash,
  // and so does any appended byte (also a zero byte).
  EXPECT_NE(hash_variant_a("abc", 3), hash_variant_a("acb", 3));
  EXPECT_NE(hash_variant_b("abc", 3), hash_variant_b("acb", 3));
  EXPECT_NE(hash_variant_a("abc", 4), hash_variant_a("abc", 3));
  EXPECT_NE(hash_variant_a("abc", 3), hash_variant_b("abc", 3));
  // The index enters mod 256: a string of 257 equal bytes differs from 256.
  std::string s(300, 'x');
  EXPECT_NE(hash_variant_a(s.data(), 257), hash_variant_a(s.data(), 256));
}

TEST(CubeHash, SignedBytesCubedAndShifted) {
  const signed char a[] = {2, 3};
  EXPECT_EQ(cube_hash(a, 2), 2 ^ (27 << 1));
  const signed char b[] = {-5, -1, 0, 2, 1};
  // -5 ^ (-1*1 << 1) ^ 0 ^ (8*3 << 3) ^ (1*4 << 0)
  EXPECT_EQ(cube_hash(b, 5), -5 ^ -2 ^ (24 << 3) ^ 4);
  EXPECT_EQ(cube_hash(b, 1), -5);
  EXPECT_EQ(cube_hash(b, 0), 0);
  // Large products wrap in 32 bits (checked against 64-bit arithmetic).
  signed char big[100];
  int64_t want = -128;
  for (int i = 0; i < 100; ++i) {
    big[i] = static_cast<signed char>(-128 + 2 * i);
    if (i > 0) {
      int64_t c = big[i];
      want ^= static_cast<int64_t>(static_cast<uint32_t>(c * c * c * i) << (i % 4) & 0xFFFFFFFFu);
    }
  }
  EXPECT_EQ(static_cast<uint32_t>(cube_hash(big, 100)), static_cast<uint32_t>(want));
}

TEST(NameHash, CaseBlindAndCutAt99) {
  EXPECT_EQ(name_hash("abc"), 0x002C7089);
  EXPECT_EQ(name_hash("ABC"), 0x002C7089);
  EXPECT_EQ(name_hash("aBc"), name_hash("AbC"));
  EXPECT_NE(name_hash("abd"), name_hash("abc"));
  std::string n99(99, 'q');
  EXPECT_EQ(name_hash((n99 + "tail").c_str()), name_hash(n99.c_str()));
  EXPECT_NE(name_hash(n99.substr(0, 98).c_str()), name_hash(n99.c_str()));
  EXPECT_EQ(name_hash(nullptr), name_hash(""));
  EXPECT_EQ(name_hash(""), 0);
}

TEST(NameHash, UpperCasesThroughTheCaseTables) {
  unsigned char upper[256], lower[256];
  for (int i = 0; i < 256; ++i) {
    upper[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
    lower[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
  upper[0xE9] = 0xC9;  // e acute
  lower[0xC9] = 0xE9;
  EXPECT_NE(name_hash("\xE9t\xE9"), name_hash("\xC9T\xC9"));
  set_case_tables(1, upper, lower);
  EXPECT_EQ(name_hash("\xE9t\xE9"), name_hash("\xC9T\xC9"));
  set_case_tables(0);
}

struct SwitchCase {
  const char* qn502;  // null: not set
  const char* qn430;
  char letter;
  bool variant_b;
  bool lock_compat;
};

TEST(HashSwitches, FromEnvironmentAndLanguage) {
  const SwitchCase cases[] = {
      {nullptr, nullptr, ' ', false, false},
      {"ON", nullptr, ' ', true, false},
      {"on", nullptr, ' ', true, false},
      {"oN", nullptr, 'J', true, false},
      {"onward", nullptr, ' ', true, false},
      {"off", nullptr, ' ', false, false},
      {"o", nullptr, ' ', false, false},
      {"", nullptr, ' ', false, false},
      {" on", nullptr, ' ', false, false},
      {nullptr, "ON", 'J', false, true},
      {nullptr, "On ", 'J', false, true},
      {nullptr, "on", 'H', false, false},
      {nullptr, "off", 'J', false, false},
      {"off", "on", 'J', false, true},
      {"on", "on", 'J', true, false},
  };
  for (const auto& c : cases) {
    // The switches come from the process environment.
    if (c.qn502) setenv("QN502", c.qn502, 1); else unsetenv("QN502");
    if (c.qn430) setenv("QN430", c.qn430, 1); else unsetenv("QN430");
    local_language_letter_set(c.letter);
    hash_switches_init();
    SCOPED_TRACE(std::string("QN502=") + (c.qn502 ? c.qn502 : "(unset)") + " QN430=" +
                 (c.qn430 ? c.qn430 : "(unset)") + " letter=" + c.letter);
    EXPECT_EQ(hash_variant_switch(), c.variant_b);
    EXPECT_EQ(hash_lock_compat_switch(), c.lock_compat);
    EXPECT_EQ(str_hash("abc", 3), c.variant_b ? 0xA8C43897u : 0x1EAA2A97u);
    EXPECT_EQ(str_hash24("abc", 3), str_hash("abc", 3) & 0xFFFFFFu);
  }
  unsetenv("QN502");
  unsetenv("QN430");
  local_language_letter_set(' ');
  hash_switches_init();
  EXPECT_FALSE(hash_variant_switch());
}

uint32_t g_fake_tick = 0;
uint32_t fake_tick() { return g_fake_tick; }

class TickIds : public ::testing::Test {
 protected:
  void SetUp() override {
    STR_HASH_TEST_POINTS s;
    s.tick_count = fake_tick;
    previous_ = str_hash_test_points_set(s);
  }
  void TearDown() override { str_hash_test_points_set(previous_); }
  STR_HASH_TEST_POINTS previous_;
};

TEST_F(TickIds, TickIdIsTickXorConstant) {
  g_fake_tick = 0;
  EXPECT_EQ(tick_id(), 0xA64CE583u);
  g_fake_tick = 0x12345678u;
  EXPECT_EQ(tick_id(), 0x12345678u ^ 0xA64CE583u);
}

TEST_F(TickIds, MultiplierNeverBelow99) {
  // A tick of -2 lowers the counter by one per call (remainder -2, plus 1);
  // it must stop at 99.
  g_fake_tick = static_cast<uint32_t>(-2);
  uint32_t id = 0;
  for (int i = 0; i < 2000000 && id != static_cast<uint32_t>(-2 * 99); ++i) id = unique_id_from_tick();
  EXPECT_EQ(id, static_cast<uint32_t>(-2 * 99));
  EXPECT_EQ(unique_id_from_tick(), static_cast<uint32_t>(-2 * 99));
  // Remainder -1 keeps the counter; 0 raises it by one; 1 by two.
  g_fake_tick = static_cast<uint32_t>(-4);
  EXPECT_EQ(unique_id_from_tick(), static_cast<uint32_t>(-4 * 99));
  g_fake_tick = 3;
  EXPECT_EQ(unique_id_from_tick(), 3u * 100u);
  g_fake_tick = 4;
  EXPECT_EQ(unique_id_from_tick(), 4u * 102u);
  // The product wraps to 32 bits.
  g_fake_tick = 0x7FFFFFFFu;  // remainder 1
  EXPECT_EQ(unique_id_from_tick(), 0x7FFFFFFFu * 104u);
}

}  // namespace
