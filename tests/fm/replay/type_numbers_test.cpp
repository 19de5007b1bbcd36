// Typed-number replay: the posted actions and characters, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fm/replay/type_numbers.h"

namespace {

std::vector<std::string> g_posted;

class TypeNumbers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_posted.clear();
    TYPE_NUMBERS_SERVICES s;
    s.action_post = [](uint16_t a) { g_posted.push_back("A" + std::to_string(a)); };
    s.event_post = [](uint16_t code, uint8_t ch) {
      g_posted.push_back("E" + std::to_string(code) + ":" + std::string(1, static_cast<char>(ch)));
    };
    saved_ = type_numbers_services_set(s);
  }
  void TearDown() override { type_numbers_services_set(saved_); }
  TYPE_NUMBERS_SERVICES saved_;
};

using V = std::vector<std::string>;

TEST_F(TypeNumbers, TwelveIsItsDigitsThenTheClosingActions) {
  type_numbers(12, -1);
  EXPECT_EQ(g_posted, (V{"A19", "E1:1", "E1:2", "A189", "A1"}));
}

TEST_F(TypeNumbers, EachNumberThatIsNotNegativeInOrder) {
  const struct {
    int32_t first, second;
    V want;
  } cases[] = {
      {-1, 7, {"A20", "E1:7", "A189", "A1"}},
      {-5, -1, {}},
      {0, 305, {"A19", "E1:0", "A189", "A1", "A20", "E1:3", "E1:0", "E1:5", "A189", "A1"}},
  };
  for (const auto& c : cases) {
    g_posted.clear();
    type_numbers(c.first, c.second);
    EXPECT_EQ(g_posted, c.want) << c.first << " " << c.second;
  }
}

TEST_F(TypeNumbers, ANegativeValueTypesItsSign) {
  type_number(-42);
  EXPECT_EQ(g_posted, (V{"E1:-", "E1:4", "E1:2", "A189", "A1"}));
}

}  // namespace
