#include "base/core/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(MemoryBlocks, ZeroLengthGivesNoBlock) {
  EXPECT_EQ(mem_zalloc(0), nullptr);
  EXPECT_EQ(mem_zalloc_array(0), nullptr);
  EXPECT_EQ(mem_alloc_fill(0, 7), nullptr);
  EXPECT_EQ(mem_dup(0, nullptr), nullptr);  // reads nothing
  mem_release(nullptr);
}

TEST(MemoryBlocks, BlocksAreZeroedAlignedAndCarryTheirLength) {
  for (int32_t len : {1, 3, 16, 17, 4096}) {
    auto* p = static_cast<unsigned char*>(mem_zalloc(len));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(mem_block_len(p), len);
    for (int32_t i = 0; i < len; ++i) ASSERT_EQ(p[i], 0);
    mem_release(p);
  }
}

// A block taken again after a release (which wipes it to 0xFF) is zero
// again, on both sides of the size where blocks stop coming from the
// allocator's small road; a copy holds exactly its source's bytes.
TEST(MemoryBlocks, BlocksTakenAgainAreZeroAndCopiesExact) {
  for (int32_t len : {1, 40, 1008 - 1, 1008, 1008 + 1, 1500, 70000}) {
    for (int round = 0; round < 3; ++round) {
      auto* p = static_cast<unsigned char*>(mem_zalloc(len));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      EXPECT_EQ(mem_block_len(p), len);
      EXPECT_EQ(mem_block_room(p), len);
      for (int32_t i = 0; i < len; ++i) ASSERT_EQ(p[i], 0) << len << " at " << i << ", round " << round;
      std::memset(p, 0xAB, static_cast<size_t>(len));
      mem_release(p);
    }
    std::string src(static_cast<size_t>(len), '\0');
    for (int32_t i = 0; i < len; ++i) src[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    auto* d = static_cast<char*>(mem_dup(len, src.data()));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(mem_block_len(d), len);
    EXPECT_EQ(mem_block_room(d), len);
    EXPECT_EQ(std::string(d, static_cast<size_t>(len)), src);
    mem_release(d);
  }
}

TEST(MemoryBlocks, FillAndDuplicate) {
  auto* f = static_cast<unsigned char*>(mem_alloc_fill(5, 0xAB));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f[i], 0xAB);
  const char src[] = "hello";
  auto* d = static_cast<char*>(mem_dup(5, src));
  EXPECT_EQ(std::memcmp(d, "hello", 5), 0);
  EXPECT_EQ(mem_block_len(d), 5);
  mem_release(f);
  mem_release(d);
}

TEST(MemoryBlocks, ResizeKeepsContentsAndZeroesGrowth) {
  auto* p = static_cast<unsigned char*>(mem_zalloc(4));
  std::memcpy(p, "abcd", 4);
  p = static_cast<unsigned char*>(mem_block_resize(p, 64));
  EXPECT_EQ(mem_block_len(p), 64);
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  for (int i = 4; i < 64; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(mem_block_resize(p, 0), nullptr);
}

// The allocation behind a block keeps growth room behind the length word:
// callers still see exactly the length they asked for, bytes they are given
// are zero, and bytes a shrink gives up are wiped.
TEST(MemoryBlocks, GrowthRoomBehindTheLengthWord) {
  auto* p = static_cast<unsigned char*>(mem_zalloc(100));
  EXPECT_EQ(mem_block_room(p), 100);
  p = static_cast<unsigned char*>(mem_block_resize(p, 101));
  EXPECT_EQ(mem_block_len(p), 101);
  EXPECT_GE(mem_block_room(p), 150);  // grown by half its room, not by one byte
  const int32_t room = mem_block_room(p);
  std::memset(p, 'S', 101);
  p = static_cast<unsigned char*>(mem_block_resize(p, 40));  // within the room: kept
  EXPECT_EQ(mem_block_len(p), 40);
  EXPECT_EQ(mem_block_room(p), room);
  for (int i = 40; i < 101; ++i) ASSERT_EQ(p[i], 0xFF) << "given-up byte " << i << " not wiped";
  p = static_cast<unsigned char*>(mem_block_resize(p, room));  // grown again inside the room
  EXPECT_EQ(mem_block_len(p), room);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(p[i], 'S');
  for (int i = 40; i < room; ++i) ASSERT_EQ(p[i], 0) << "handed out unzeroed at " << i;
  p = static_cast<unsigned char*>(mem_block_resize(p, 10));  // below a quarter: smaller allocation
  EXPECT_EQ(mem_block_len(p), 10);
  EXPECT_EQ(mem_block_room(p), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 10), std::string(10, 'S'));
  mem_release(p);
}

TEST(MemoryBlocks, UseCountReportsBeforeAndAfter) {
  int32_t base = mem_init();
  EXPECT_EQ(mem_init(), base + 1);
  EXPECT_EQ(mem_term(), base + 1);
  EXPECT_EQ(mem_term(), base);
}

#include "base/hooks/env_access.h"
#include "support/settings_rig.h"

TEST(EnvAccess, ProviderIsInstalledAndRestored) {
  EXPECT_EQ(env_setting_int(31), 0);
  {
    SETTINGS_RIG env;
    env.set(31, 20).set(27, ".");
    env.rec.k.xxl_numeric_size = 1;
    EXPECT_EQ(env_setting_int(31), 20);
    EXPECT_EQ(env_setting_char(27), '.');
    EXPECT_STREQ(env_value("XXLNumericSize"), "Y");
    EXPECT_EQ(env_value("Nope"), nullptr);
  }
  EXPECT_EQ(env_value("XXLNumericSize"), nullptr);
}

TEST(MemoryRoutines, Reverse) {
  char a[] = "abcde";
  mem_reverse(a, 5);
  EXPECT_STREQ(a, "edcba");
  mem_reverse(a, 4);
  EXPECT_STREQ(a, "bcdea");
  char b[6] = {};
  mem_copy_reversed(b, "xyz", 3);
  EXPECT_STREQ(b, "zyx");
}

TEST(MemoryRoutines, FindText) {
  const char* buf = "KEY=1";
  EXPECT_EQ(mem_find_text(buf, 5, "KEY", 3, 0, 1), buf);
  EXPECT_EQ(mem_find_text("MYKEY=1", 7, "KEY", 3, 0, 1), nullptr);
  EXPECT_NE(mem_find_text("MYKEY=1", 7, "KEY", 3, 0, 0), nullptr);
  const char* two = "a KEYS key\0x";
  EXPECT_EQ(mem_find_text(two, 12, "KEY", 3, 1, 1), two + 7);  // followed by a NUL
  EXPECT_EQ(mem_find_text(two, 12, "KEY", 3, 0, 1), nullptr);
  EXPECT_EQ(mem_find_text(two, 12, "key", 3, 0, 0), two + 7);
  // The text must fit completely inside the buffer length; the buffer ends the word.
  EXPECT_EQ(mem_find_text("abcKEY", 5, "KEY", 3, 0, 0), nullptr);
  EXPECT_EQ(mem_find_text("x KEYzz", 5, "KEY", 3, 0, 1), "x KEYzz" + 2);
  EXPECT_EQ(mem_find_text("ab", 2, "abc", 3, 0, 0), nullptr);
}
