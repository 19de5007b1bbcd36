// Typed-number replay: the posted actions and characters, in order, as the
// default context's event queue holds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fm/replay/type_numbers.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_q.h"
#include "rt/event/event_rec.h"
#include "support/engine_ctx.h"

namespace {

class TypeNumbers : public ::testing::Test {
 protected:
  // type_numbers takes no context argument, so the queue is emptied before and after each test to
  // keep one test's events out of the next one's comparison.
  void SetUp() override { ctx.ctx().events.events_flush(0); }
  void TearDown() override { ctx.ctx().events.events_flush(0); }
  // The queued events, front first: a typed character "E1:c", an action "An".
  std::vector<std::string> posted() {
    std::vector<std::string> out;
    EVENT_Q& q = ctx.ctx().events.main_queue();
    for (int32_t i = 0; i < q.count(); ++i) {
      EVENT_REC rec{};
      q.event_at(i, rec);
      // Code 1 alone does not mean a typed character: the closing action also has code 1, with ch
      // 0, and must come out as "A1".
      if (rec.code == 1 && rec.ch != 0) {
        out.push_back("E1:" + std::string(1, static_cast<char>(rec.ch)));
      } else {
        out.push_back("A" + std::to_string(rec.code));
      }
    }
    return out;
  }
  ENGINE_CTX ctx;
};

using V = std::vector<std::string>;

TEST_F(TypeNumbers, TwelveIsItsDigitsThenTheClosingActions) {
  type_numbers(12, -1);
  EXPECT_EQ(posted(), (V{"A19", "E1:1", "E1:2", "A189", "A1"}));
}

// A19 leads the first number and A20 the second, each with its own closing pair. Zero counts as a
// number, so {0, 305} types both, while {-5, -1} posts nothing.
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
    ctx.ctx().events.events_flush(0);
    type_numbers(c.first, c.second);
    EXPECT_EQ(posted(), c.want) << c.first << " " << c.second;
  }
}

// The skipping of negatives belongs to type_numbers; type_number itself types -42 as "-", "4",
// "2", with no leading A19 or A20.
TEST_F(TypeNumbers, ANegativeValueTypesItsSign) {
  type_number(-42);
  EXPECT_EQ(posted(), (V{"E1:-", "E1:4", "E1:2", "A189", "A1"}));
}

}  // namespace
