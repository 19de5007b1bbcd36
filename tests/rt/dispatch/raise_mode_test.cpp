// The mode word of a queued action 295 (re-open the view), which the
// online loop reads when the action reaches it: the raise operation's first
// value when that is a number, present and not null.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rt/event/event_ctx.h"
#include "rt/event/event_q.h"
#include "rt/event/trigger.h"
#include "rt/ops/op_raise.h"
#include "rt/ops/ops_rig.h"
#include "rt/task/call_args.h"
#include "support/num_text.h"

namespace {

class RaiseMode : public ::testing::Test {
 protected:
  OPS_RIG rig;

  // A raise of the action with field 1 of the own task as its argument
  // (none when with_arg is false).
  void raise(RIG_TASK& t, uint16_t code, bool with_arg) { rig_raise_op(t, code, with_arg); }
  // The queued record's word 2, the mode word.
  int32_t queued_mode(uint16_t code) {
    EVENT_Q& q = rig.ctx.events.main_queue();
    EXPECT_EQ(q.count(), 1);
    EVENT_Q::TAKEN got;
    if (!q.take_front(got)) return -1;
    EXPECT_EQ(got.event.code, code);
    event_values_release(got.values);
    return got.event.w(2);
  }
};

TEST_F(RaiseMode, Action295TakesItsFirstNumberAsItsMode) {
  struct CASE {
    const char* what;
    uint16_t code;
    RIG_VAR arg;
    const char* decimal;  // the argument's value in decimal form, else its integer form
    bool null;
    bool with_arg;
    int32_t mode;
  } cases[] = {
      {"integer form", 295, {'N', 0, "", 2}, nullptr, false, true, 2},
      {"decimal form, its integer part", 295, {'N', 0, "", 0}, "1.75", false, true, 1},
      {"a larger decimal", 295, {'N', 0, "", 0}, "40000", false, true, 40000},
      {"a null number", 295, {'N', 0, "", 2}, nullptr, true, true, 0},
      {"an alpha value", 295, {'A', 4, "2"}, nullptr, false, true, 0},
      {"no value", 295, {'N', 0, "", 2}, nullptr, false, false, 0},
      {"another action", 294, {'N', 0, "", 2}, nullptr, false, true, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    RIG_TASK& t = rig.open('B', {c.arg});
    if (c.decimal) {
      const NUM_TYPE n = num_dec(c.decimal);
      ASSERT_NE(reinterpret_cast<const uint8_t*>(&n)[0], 0xFF);
      std::memcpy(t.values[0].data(), &n, sizeof n);
    }
    t.nulls[0] = c.null ? 1 : 0;
    raise(t, c.code, c.with_arg);
    ops_run(rig.rt, 1, 1);
    EXPECT_EQ(queued_mode(c.code), c.mode);
  }
}

}  // namespace
