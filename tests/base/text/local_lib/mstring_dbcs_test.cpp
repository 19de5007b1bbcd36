// Mstring searches and casing with the stand-in double-byte library bound
// (letter 'J', Shift-JIS lead bytes 0x81-0x9F and 0xE0-0xFC).
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/text/local_lib.h"
#include "base/text/mstring.h"

namespace {

class MstringDbcs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("LC_ALL");
    setenv("LANG", "C.UTF-8", 1);
    local_dll_load();
  }
};

TEST_F(MstringDbcs, SecondByteOfADoubleByteCharacterNeverMatches) {
  ASSERT_EQ(local_dll_active(), 1);
  // 0x83 0x41 is one double-byte character whose second byte is 'A'.
  Mstring s("\x83" "A-A");
  EXPECT_EQ(s.find_char('A'), 3);
  EXPECT_EQ(s.find("A"), 3);
  EXPECT_EQ(s.find("A-"), -1);
  EXPECT_EQ(s.find("\x83" "A"), 0);
  EXPECT_EQ(s.find_nocase(Mstring("a")), 3);
  EXPECT_EQ(s.find_char('A', 0, 2), -1);  // the range ends before the single 'A'
}

}  // namespace
