// Pictures with the stand-in double-byte library bound (letter 'J',
// Shift-JIS lead bytes 0x81-0x9F and 0xE0-0xFC).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/text/local_lib.h"
#include "base/value/picture.h"
#include "support/settings_rig.h"

namespace {

class PictureDbcs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("LC_ALL");
    setenv("LANG", "C.UTF-8", 1);
    local_dll_load();
  }

  std::vector<int> parse(char letter, const std::string& text, int cap = 64) {
    buf.assign(cap + 16, 0xEE);
    info = PIC_INFO{};
    engine.parse(&info, buf.data(), cap, text.data(), static_cast<int>(text.size()), letter);
    for (int i = cap; i < cap + 16; ++i) EXPECT_EQ(buf[i], 0xEE) << i;
    return std::vector<int>(buf.begin(), buf.begin() + std::min(info.display_len, cap));
  }

  SETTINGS_RIG env;
  PICTURE engine;
  PIC_INFO info{};
  std::vector<PIC_MASK> buf;
};

TEST_F(PictureDbcs, DoubleByteLiteralsGoInAsPairs) {
  ASSERT_EQ(local_dll_active(), 1);
  ASSERT_EQ(local_language_letter(), 'J');
  struct Case {
    char letter;
    std::string text;
    std::vector<int> codes;
    int literals;
  } cases[] = {
      {'A', "X\x82\xA0X", {1, 0x82, 0xA0, 1}, 2},
      {'A', "\x82\xA0" "3", {0x82, 0xA0, 0x82, 0xA0, 0x82, 0xA0}, 6},
      {'A', "\\\x88\x9F" "2", {0x88, 0x9F, 0x88, 0x9F}, 4},
      {'A', "X\x82", {1, 0x82}, 1},  // a lead byte at the end stands alone
      {'B', "X\xE0" "A", {1, 0xE0, 'A'}, 2},  // the pair's second byte is no flag
      {'D', "DD\x94N", {9, 9, 0x94, 'N'}, 2},
      {'T', "HH\x8E\x9E", {14, 14, 0x8E, 0x9E}, 2},
      {'N', "5\x89\x7E", {4, 4, 4, 4, 4, 0x89, 0x7E}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.letter, c.text), c.codes) << c.text;
    EXPECT_EQ(info.literal_count, c.literals) << c.text;
  }
  EXPECT_EQ(info.copy, std::string("5\x89\x7E"));
}

TEST_F(PictureDbcs, PairsAreNeverSplitAtTheBufferEnd) {
  std::vector<int> got = parse('A', "X\x82\xA0" "3", 4);
  EXPECT_EQ(info.display_len, 7);
  EXPECT_EQ(got, (std::vector<int>{1, 0x82, 0xA0, 0xEE}));
  // The library's letter lifts the repeat limit: the pairs are counted, not looped.
  parse('A', "\x82\xA0" "2000000000", 8);
  EXPECT_EQ(info.display_len, 2147483647);
  EXPECT_EQ(info.literal_count, 255);
}

// The library's mask letters (the stand-in's: alpha K 40, Q consumed, W the
// two-byte code 300; date E 50 with state 7 + run; template 'k' for 40).
TEST_F(PictureDbcs, LibraryMaskLettersTakePositions) {
  EXPECT_EQ(parse('A', "K3Q-"), (std::vector<int>{40, 40, 40, '-'}));
  EXPECT_EQ(local_flag_ask("pic_alpha_count", 0), -1);  // "-" was offered without digits
  parse('A', "K");
  EXPECT_EQ(local_flag_ask("pic_alpha_count", 0), -1);
  EXPECT_EQ(parse('A', "Q5X"), (std::vector<int>{1}));
  EXPECT_EQ(local_flag_ask("pic_alpha_count", 0), 5);
  parse('A', "W2", 8);
  EXPECT_EQ(info.display_len, 2);
  EXPECT_EQ(std::vector<int>(buf.begin(), buf.begin() + 4), (std::vector<int>{44, 1, 44, 1}));
  parse('A', "W9", 5);  // two-byte positions never split at the end
  EXPECT_EQ(buf[4], 0xEE);

  EXPECT_EQ(parse('D', "EEE-DD"), (std::vector<int>{50, 50, 50, '-', PIC_DAY, PIC_DAY}));
  EXPECT_EQ(local_flag_ask("pic_end_state", 0), 10);
  EXPECT_EQ(local_flag_ask("pic_end_len", 0), 6);
  parse('D', "EE-DD");
  EXPECT_EQ(local_flag_ask("pic_end_state", 0), 9);
  parse('D', "DD");  // no date letter of the library: the end hook is not called
  EXPECT_EQ(local_flag_ask("pic_end_state", 0), 9);

  char out[6];
  EXPECT_EQ(engine.template_text('A', "K2-X", 4, out, 6, true), 1);
  EXPECT_EQ(std::string(out, 6), "kk-X  ");
}

TEST_F(PictureDbcs, AlphaHooksAreNotAskedForPairs) {
  const int before = local_flag_ask("pic_alpha_asked", -1);
  EXPECT_EQ(parse('A', "\x82\xA0"), (std::vector<int>{0x82, 0xA0}));
  EXPECT_EQ(local_flag_ask("pic_alpha_asked", -1), before);
  EXPECT_EQ(parse('A', "K2"), (std::vector<int>{40, 40}));
  EXPECT_EQ(local_flag_ask("pic_alpha_asked", -1), before + 1);
}

}  // namespace
