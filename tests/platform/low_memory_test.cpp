// Memory below 4 GB: addresses that fit 32 bits, zero-filled and writable.
#include "platform/low_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(LowMemory, BlocksLieBelowFourGigabytesAndAreZero) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
    auto* p = static_cast<unsigned char*>(plat::low_map(size));
    ASSERT_NE(p, nullptr) << size;
    // A request for zero bytes still has to give a block with at least one usable byte.
    const std::size_t n = size == 0 ? 1 : size;
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(p) + n, std::uintptr_t{1} << 32) << size;
    // The step is smaller than a 4096-byte page, so every page is sampled.
    for (std::size_t i = 0; i < n; i += 997) EXPECT_EQ(p[i], 0) << i;
    std::memset(p, 0xA5, n);
    EXPECT_EQ(p[n - 1], 0xA5);
    plat::low_unmap(p, size);
  }
  plat::low_unmap(nullptr, 16);  // nothing to release
}

TEST(LowMemory, ImpossibleSizesAreRefused) {
  // 4 GB is the whole range, so no such block can fit below the limit.
  EXPECT_EQ(plat::low_map(std::size_t{1} << 32), nullptr);
}
