// Alpha values with double-byte characters, with the stand-in library bound
// (Shift-JIS lead bytes 0x81-0x9F and 0xE0-0xFC).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text/local_lib.h"
#include "base/value/valtext.h"
#include "support/settings_rig.h"

namespace {

class ValTextDbcs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("LC_ALL");
    setenv("LANG", "C.UTF-8", 1);
    local_dll_load();
  }
  SETTINGS_RIG env;
};

TEST_F(ValTextDbcs, PairsStayWhole) {
  ASSERT_EQ(local_dll_active(), 1);
  const struct {
    std::string value;
    const char* picture;
    bool apply_case;
    std::string expected;
  } cases[] = {
      {"\x82\xA0" "b", "XX-X", false, "\x82\xA0-b"},
      {"a\x82\xA0", "XX-XX", false, "a -\x82\xA0"},  // a lead byte in front of a literal moves on
      {"ab\x82\xA0", "XXX", false, "ab "},              // a cut pair loses its lead byte
      {"\x82" "ab", "UUU", true, "\x82" "aB"},          // neither byte of a pair changes case
  };
  PIC_FMT fmt;
  for (const auto& c : cases) {
    std::vector<char> dst(c.expected.size() + 1, '?');
    // The value sits in a buffer of its own length: nothing behind it is read.
    std::vector<char> value(c.value.begin(), c.value.end());
    fmt.alpha_to_text(dst.data(), static_cast<int32_t>(c.expected.size()), value.data(),
                      static_cast<int32_t>(value.size()), c.picture, nullptr, c.apply_case);
    EXPECT_EQ(std::string(dst.data(), c.expected.size()), c.expected) << c.picture;
  }
}

}  // namespace
