// The wipe of secrets: every byte overwritten, nothing around it, a text
// emptied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wipe.h"

namespace {

TEST(SecretWipe, OverwritesEveryByteOfTheBufferAndEmptiesTheText) {
  for (size_t n : {size_t{1}, size_t{7}, size_t{20}, size_t{64}, size_t{4097}}) {
    std::vector<unsigned char> b(n + 2, 0xA5);
    plat::secret_wipe_buffer(b.data() + 1, n);
    EXPECT_EQ(b.front(), 0xA5) << n;
    EXPECT_EQ(b.back(), 0xA5) << n;
    for (size_t i = 1; i <= n; ++i) ASSERT_EQ(b[i], 0) << n << " at " << i;
  }
  plat::secret_wipe_buffer(nullptr, 8);  // nothing to wipe
  std::string secret = "a password of some length";
  const char* bytes = secret.data();
  const size_t length = secret.size();
  plat::secret_wipe(secret);
  EXPECT_TRUE(secret.empty());
  for (size_t i = 0; i < length; ++i) ASSERT_EQ(bytes[i], 0) << i;  // the same room, kept by the empty text
}

}  // namespace
