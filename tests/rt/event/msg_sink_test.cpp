// The message sink: the composed status line, the held event and the
// flush of pending events.
#include "rt/event/msg_sink.h"

#include <gtest/gtest.h>

#include "support/const_texts_file.h"
#include "support/event_rig.h"

namespace {

// The rig records the lines, beeps and clears the sink causes, so the tests read results from it.
// It must be declared before the sink, which is built from its context and event object.
class MsgSink : public ::testing::Test {
 protected:
  MsgSink() {
    r.env.k.special_beep_on_warning = 0;
    texts.actions(r.action_table);
    texts.set(15, "Record locked").set(1280, "Code").set(2817, "Busy   ").set(40, "Trailing   ").load();
  }
  EVENT_RIG r;
  CONST_TEXTS_FILE texts;
  MSG_SINK sink{r.gctx(), &r.ev()};
};

TEST_F(MsgSink, ComposedLines) {
  // A nonzero number adds the text 1280 and is padded, so the extra text starts in the same column
  // after 7 as after -12. Only extra_length characters are taken: "abc" with 2 gives "ab".
  // Trailing blanks of the finished line are cut.
  struct CASE {
    int32_t message;
    const char* extra;
    int32_t extra_length;
    int32_t number;
    const char* line;  // null: nothing shown
    bool special;
  } cases[] = {
      {15, "!", 1, 7, "Record lockedCode: 7             !", false},
      {15, nullptr, 0, 0, "Record locked", false},
      {15, "abc", 2, -12, "Record lockedCode: -12           ab", false},
      {-1, "only this", 9, 0, "only this", false},
      {40, "  ", 2, 0, "Trailing", false},
      {2817, nullptr, 0, 0, "Busy", true},
      {99, nullptr, 0, 0, nullptr, false},  // no such text: an empty line is not shown
      {0, nullptr, 0, 0, nullptr, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.message);
    r.lines.clear();
    sink.show_text(c.message, c.extra, c.extra_length, c.number, 3);
    if (!c.line) {
      EXPECT_TRUE(r.lines.empty());
      continue;
    }
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].text, c.line);
    EXPECT_EQ(r.lines[0].option, 3);
    EXPECT_EQ(r.lines[0].special, c.special);
  }
  // Message 99 shows nothing either, but does not count as a clear.
  EXPECT_EQ(r.temp_clears, 1);  // message 0 drops the temporary message
  EXPECT_EQ(r.beeps, 0);
  r.env.k.special_beep_on_warning = 1;
  sink.show_text(15, nullptr, 0, 0, 0);
  EXPECT_EQ(r.beeps, 1);
}

TEST_F(MsgSink, ShowingAMessageDropsTheHeldEventAndFlushes) {
  const uint16_t list[] = {50, 51, 267, 0};
  r.ev().level_push(list);
  r.hold_kind(50, 1);
  r.ev().held_set();
  // Two posts differ only in their key, 4 and 5. The show call with key 4 removes just the first,
  // leaving two of three events.
  r.ev().event_post(EVENT_RIG::rec(51), 4, false, 0);
  r.ev().event_post(EVENT_RIG::rec(51), 5, false, 0);
  r.ev().event_post(EVENT_RIG::rec(267), 4, false, 0);
  sink.show(15, 1, nullptr, 0, 0, 0, 4);
  EXPECT_FALSE(r.ev().held_active());
  EXPECT_EQ(r.ev().queue_count(), 2);  // key 5 and the 267 stay
  sink.show_msg237();
  EXPECT_EQ(r.ev().queue_count(), 1);
  // With 0 as second argument nothing is flushed, so the 51 with key 5 or the 267, whichever
  // remained, stays queued.
  sink.show(15, 0, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(r.ev().queue_count(), 1);
  EXPECT_TRUE(MSG_SINK::is_special(2818));
  EXPECT_FALSE(MSG_SINK::is_special(2819));
}

}  // namespace
