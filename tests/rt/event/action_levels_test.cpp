// Action-enable levels: counts and lists, the hold-kind rule across levels,
// menu states, the action-34 and 35 status fields, and the action names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <random>

#include "base/text/local_lib.h"
#include "repository/const_file.h"
#include "rt/event/event_ctx.h"
#include "support/event_rig.h"
#include "support/const_file_named.h"

namespace {

std::vector<uint16_t> enabled_list(const ENABLE_TABLE* t) {
  std::vector<uint16_t> out;
  for (uint16_t a = t->entry[0].next; a != 0; a = t->entry[a].next) out.push_back(a);
  return out;
}

class Levels : public ::testing::Test {
 protected:
  void push(std::initializer_list<uint16_t> actions) { r.push_level(actions); }
  EVENT_RIG r;
};

TEST_F(Levels, TwoEnablesNeedTwoDisables) {
  push({});
  EVENT_CTX& e = r.ev();
  e.action_enable(50, false);
  e.action_enable(50, false);
  e.action_disable(50);
  EXPECT_EQ(e.action_enabled(50), 1);
  EXPECT_EQ(enabled_list(e.current_table()), (std::vector<uint16_t>{50}));
  e.action_disable(50);
  EXPECT_EQ(e.action_enabled(50), 0);
  EXPECT_TRUE(enabled_list(e.current_table()).empty());
  EXPECT_EQ(r.ui_updates, (std::vector<std::pair<int32_t, bool>>{{50, true}, {50, false}}));
  e.action_disable(50);  // nothing left to disable
  EXPECT_EQ(r.ui_updates.size(), 2u);
}

TEST_F(Levels, ADisableKeepsTheMenuWhileALowerLevelCountsTheAction) {
  r.hold_kind(50, HOLD_HELD);
  push({50});
  push({50});
  r.ui_updates.clear();
  r.ev().action_disable(50);
  EXPECT_TRUE(r.ui_updates.empty());
  EXPECT_EQ(r.ev().action_enabled(50), 1);
}

TEST_F(Levels, LowerLevelsCountByHoldKindAndMenuState) {
  struct CASE {
    uint8_t hold, menu_a;
    int enabled;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 1}, {0, 1, 0}, {1, 1, 0}, {2, 1, 1}};
  push({70});
  push({});
  push({});
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.hold * 10 + c.menu_a);
    r.hold_kind(70, c.hold);
    r.ev().menu_state_set(c.menu_a, 0);
    EXPECT_EQ(r.ev().action_enabled(70), c.enabled);
  }
  r.ev().level_select(1);
  EXPECT_EQ(r.ev().action_enabled(70), 1);  // its own level counts always
}

TEST_F(Levels, PushCopiesTheMenuStatesAndPopRestoresTheLowerLevels) {
  push({});
  r.ev().menu_state_set(1, 2);
  push({});
  EXPECT_EQ(r.ev().menu_state_a(), 1);
  EXPECT_EQ(r.ev().menu_state_b(), 2);
  r.ev().menu_state_set(0, 5);
  r.ev().flags_set(0x10, true);
  push({});
  r.ev().level_pop();
  EXPECT_EQ(r.ev().menu_state_b(), 5);
  EXPECT_EQ(r.ev().flags_get(), 0x52u);
  r.ev().level_pop();
  EXPECT_EQ(r.ev().menu_state_a(), 1);
  EXPECT_EQ(r.ev().menu_state_b(), 2);
  EXPECT_EQ(r.ev().current_level(), 1);
  r.ev().level_pop();
  EXPECT_EQ(r.ev().current_level(), 0);
  EXPECT_EQ(r.ev().level_count(), 0);
  EXPECT_EQ(r.ev().action_enabled(1), 0);
}

// A level pushed after one was popped starts with nothing enabled, though
// it takes the popped level's table again.
TEST_F(Levels, ALevelPushedAfterAPopStartsEmpty) {
  push({});
  push({50, 60});
  EVENT_CTX& e = r.ev();
  e.action_enable(70, false);
  e.action_enable(70, false);
  const ENABLE_TABLE* popped = e.current_table();
  e.level_pop();
  push({80});
  EXPECT_EQ(e.current_table(), popped);
  EXPECT_EQ(enabled_list(e.current_table()), (std::vector<uint16_t>{80}));
  for (uint16_t a : {50, 60, 70}) EXPECT_EQ(e.action_enabled(a), 0) << a;
  e.action_disable(80);
  EXPECT_TRUE(enabled_list(e.current_table()).empty());
  e.level_pop();
  e.level_pop();
  EXPECT_EQ(e.level_count(), 0);
}

TEST_F(Levels, ANewLevelSetsConditionBits2And64) {
  push({});
  EXPECT_EQ(r.ev().flags_get(), 0x42u);
  EXPECT_EQ(r.ev().key_condition_word(), 0xFFBD0042u);
  const char was = local_language_letter();
  local_language_letter_set('H');
  push({});
  EXPECT_EQ(r.ev().flags_get(), 0u);
  EXPECT_EQ(r.ev().key_condition_word(), 0xFFFF0000u);
  local_language_letter_set(was);
}

TEST_F(Levels, ConditionWordOperations) {
  push({});
  EVENT_CTX& e = r.ev();
  e.flags_assign(0x0005);
  EXPECT_EQ(e.key_condition_word(), 0xFFFA0005u);
  e.flags_set(0x0004, false);
  EXPECT_EQ(e.key_condition_word(), 0xFFFE0001u);
  EXPECT_TRUE(e.flags_test(0x0003));
  EXPECT_FALSE(e.flags_test(0x0004));
}

TEST_F(Levels, SelectingALevelKeepsEachLevelsOwnValues) {
  push({11});
  push({12});
  EVENT_CTX& e = r.ev();
  e.menu_state_set(0, 9);
  EXPECT_EQ(e.level_select(1), 2);
  EXPECT_EQ(e.menu_state_b(), 0);
  EXPECT_EQ(enabled_list(e.current_table()), (std::vector<uint16_t>{11}));
  EXPECT_EQ(e.level_select(0), 1);  // nothing
  EXPECT_EQ(e.level_select(7), 1);  // no such level: nothing
  e.level_select(2);
  EXPECT_EQ(e.menu_state_b(), 9);
  EXPECT_EQ(enabled_list(e.current_table()), (std::vector<uint16_t>{12}));
}

TEST_F(Levels, TheAction34And35StatusFields) {
  push({});
  r.ev().action_enable(34, true);
  r.ev().action_enable(35, true);
  r.ev().action_enable(36, true);
  EXPECT_EQ(r.action34_states, (std::vector<bool>{true}));
  EXPECT_EQ(r.label_states, (std::vector<int>{1}));
  push({});  // 34 has hold kind 0: not counted from below
  r.hold_kind(34, HOLD_HELD);
  r.action34_states.clear();
  push({});  // counted now: the new level shows the field
  EXPECT_EQ(r.action34_states, (std::vector<bool>{true}));
  r.ev().level_pop();
  EXPECT_EQ(r.action34_states, (std::vector<bool>{true, false}));
  r.ev().action_disable(35);
  EXPECT_EQ(r.label_states.back(), 0);
  r.ev().status_refresh();
  EXPECT_TRUE(r.action34_states.back());
}

// With no frame to tell (the window system's entry empty, as in a run) a
// level push and a list enable write the counts and the list in place: the
// table, the list order and the status fields come out as with the frame,
// whose path enables one action at a time and reports each first enable.
TEST_F(Levels, AListEnabledWithoutAFrameLeavesWhatTheFramesPathLeaves) {
  std::vector<uint16_t> cap(300, 9);
  struct CASE {
    const char* name;
    std::vector<uint16_t> before;  // enabled one by one in the level first
    std::vector<uint16_t> list;
  } cases[] = {
      {"empty", {}, {}},
      {"task list", {}, {14, 156, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 74, 267, 325, 303, 304, 377, 393}},
      {"twice", {}, {50, 50, 60}},
      {"status codes", {}, {34, 35, 36, 34}},
      {"outside the actions", {}, {426, 7, 999}},
      {"already enabled", {60, 7}, {7, 80, 60}},
      {"at most 255", {}, cap},
  };
  struct SEEN {
    ENABLE_TABLE table;
    std::vector<uint16_t> list;
    std::vector<bool> action34;
    std::vector<int> labels;
    int32_t enabled34;
  };
  auto run = [&](const CASE& c, bool frame, int32_t* ui_count) {
    const EVENT_WINDOW_SERVICES kept = event_window_services();
    EVENT_WINDOW_SERVICES w = kept;
    if (!frame) w.action_ui_update = nullptr;
    event_window_services_set(w);
    EVENT_CTX& e = r.ev();
    push({});
    push({90});
    e.level_pop();  // the next push takes this level's table again
    r.action34_states.clear();
    r.label_states.clear();
    r.ui_updates.clear();
    std::vector<uint16_t> list = c.list;
    list.push_back(0);
    e.level_push(list.data());
    for (uint16_t a : c.before) e.action_enable(a, true);
    e.actions_enable(list.data());
    SEEN s{*e.current_table(), enabled_list(e.current_table()), r.action34_states, r.label_states,
           e.action_enabled(34)};
    *ui_count = static_cast<int32_t>(r.ui_updates.size());
    // Every enable undone leaves the level empty.
    for (uint16_t a : c.before) e.action_disable(a);
    e.actions_disable(list.data());
    e.actions_disable(list.data());
    EXPECT_TRUE(enabled_list(e.current_table()).empty());
    e.level_pop();
    e.level_pop();
    event_window_services_set(kept);
    return s;
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t with_ui = 0, without_ui = 0;
    const SEEN framed = run(c, true, &with_ui);
    const SEEN bare = run(c, false, &without_ui);
    EXPECT_EQ(std::memcmp(&framed.table, &bare.table, sizeof(ENABLE_TABLE)), 0);
    EXPECT_EQ(bare.list, framed.list);
    EXPECT_EQ(bare.action34, framed.action34);
    EXPECT_EQ(bare.labels, framed.labels);
    EXPECT_EQ(bare.enabled34, framed.enabled34);
    EXPECT_EQ(without_ui, 0);
    // The frame heard of each action as it was first enabled.
    EXPECT_EQ(with_ui, static_cast<int32_t>(framed.list.size()));
  }
  // The counts themselves (each list is enabled twice, by the push and
  // again): twice counts 4, the cap stops at 255, codes outside 1..425 are
  // not taken.
  int32_t ui = 0;
  EXPECT_EQ(run(cases[2], false, &ui).table.entry[50].count, 4);
  EXPECT_EQ(run(cases[6], false, &ui).table.entry[9].count, 255);
  const SEEN outside = run(cases[4], false, &ui);
  EXPECT_EQ(outside.list, (std::vector<uint16_t>{7}));
  EXPECT_EQ(run(cases[5], false, &ui).table.entry[60].count, 3);
  const SEEN status = run(cases[3], false, &ui);
  EXPECT_FALSE(status.action34.empty());
  EXPECT_EQ(status.labels, (std::vector<int>{1, 1}));
}

// A level pushed again with the list of the level popped before it: its
// table is what a fresh table given the list's enables would be, whatever
// happened in between; with a frame, the frame hears of every enable again.
TEST_F(Levels, ALevelPushedAgainWithTheSameListHoldsOnlyItsEnables) {
  // A fresh table given the list's enables one by one.
  auto made_of = [](const std::vector<uint16_t>& list) {
    ENABLE_TABLE t{};
    for (uint16_t code : list) {
      if (code == 0) break;
      if (code < 1 || code > ACTION_MAX || t.entry[code].count == UINT8_MAX) continue;
      if (t.entry[code].count++ == 0) {
        t.entry[code].next = t.entry[0].next;
        t.entry[0].next = code;
      }
    }
    return t;
  };
  struct CASE {
    const char* name;
    std::function<void(EVENT_CTX&)> inside;  // while the first level is current
    std::function<void(std::vector<uint16_t>&)> after;  // after its pop
  } cases[] = {
      {"untouched", [](EVENT_CTX&) {}, {}},
      {"an action enabled inside", [](EVENT_CTX& e) { e.action_enable(70, false); }, {}},
      {"one of its actions disabled inside", [](EVENT_CTX& e) { e.action_disable(62); }, {}},
      {"a level pushed and popped inside",
       [](EVENT_CTX& e) {
         const uint16_t l[] = {80, 0};
         e.level_push(l);
         e.level_pop();
       },
       {}},
      {"an empty level pushed and popped inside",
       [](EVENT_CTX& e) {
         e.level_push_background();
         e.level_pop();
       },
       {}},
      {"enabled from the level above",
       [](EVENT_CTX& e) {
         const uint16_t none[] = {0};
         e.level_push(none);
         e.action_enable_below(71);
         e.level_pop();
       },
       {}},
      {"its table cleared", [](EVENT_CTX& e) { e.enable_table_clear(); }, {}},
      {"the list changed in place", [](EVENT_CTX&) {}, [](std::vector<uint16_t>& l) { l[1] = 90; }},
      {"the list cut short in place", [](EVENT_CTX&) {}, [](std::vector<uint16_t>& l) { l[2] = 0; }},
      {"the list made longer", [](EVENT_CTX&) {},
       [](std::vector<uint16_t>& l) {
         l.back() = 63;
         l.push_back(0);
       }},
  };
  const EVENT_WINDOW_SERVICES kept = event_window_services();
  for (const bool frame : {false, true}) {
    EVENT_WINDOW_SERVICES w = kept;
    if (!frame) w.action_ui_update = nullptr;
    event_window_services_set(w);
    for (const CASE& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (frame ? ", with a frame" : ""));
      EVENT_CTX& e = r.ev();
      push({});
      std::vector<uint16_t> list = {14, 156, 62, 62, 0};
      for (int round = 0; round < 2; ++round) {
        e.level_push(list.data());
        const ENABLE_TABLE fresh = made_of(list);
        EXPECT_EQ(std::memcmp(e.current_table(), &fresh, sizeof(ENABLE_TABLE)), 0);
        c.inside(e);
        e.level_pop();
        if (c.after) c.after(list);
      }
      r.ui_updates.clear();
      e.level_push(list.data());
      const ENABLE_TABLE want = made_of(list);
      EXPECT_EQ(std::memcmp(e.current_table(), &want, sizeof(ENABLE_TABLE)), 0);
      EXPECT_EQ(enabled_list(e.current_table()), enabled_list(&want));
      EXPECT_EQ(r.ui_updates.size(), frame ? enabled_list(&want).size() : 0u);
      e.level_pop();
      e.level_pop();
    }
  }
  event_window_services_set(kept);
}

TEST_F(Levels, TheListHoldsTheEnabledActionsMostRecentFirst) {
  push({});
  EVENT_CTX& e = r.ev();
  std::mt19937 rng(7);
  std::map<uint16_t, int> counts;
  std::list<uint16_t> order;
  for (int i = 0; i < 5000; ++i) {
    const uint16_t code = static_cast<uint16_t>(1 + rng() % 25);
    if (rng() % 2) {
      e.action_enable(code, false);
      if (counts[code]++ == 0) order.push_front(code);
    } else {
      e.action_disable(code);
      if (counts[code] > 0 && --counts[code] == 0) order.remove(code);
    }
    ASSERT_EQ(enabled_list(e.current_table()), std::vector<uint16_t>(order.begin(), order.end()));
  }
  for (const auto& [code, n] : counts) EXPECT_EQ(e.current_table()->entry[code].count, n);
}

TEST_F(Levels, AtMost255OutstandingEnables) {
  push({});
  for (int i = 0; i < 300; ++i) r.ev().action_enable(9, false);
  EXPECT_EQ(r.ev().current_table()->entry[9].count, 255);
  EXPECT_EQ(enabled_list(r.ev().current_table()), (std::vector<uint16_t>{9}));
  r.ev().enable_table_clear();
  EXPECT_EQ(r.ev().action_enabled(9), 0);
}

TEST_F(Levels, EnableAndDisableBelowLeaveTheCurrentLevel) {
  r.hold_kind(80, HOLD_HELD);
  push({});
  push({});
  push({});
  r.ev().action_enable_below(80);
  EXPECT_EQ(r.ev().current_table()->entry[80].count, 0);
  EXPECT_EQ(r.ev().action_enabled(80), 1);
  r.ev().action_disable_below(80);
  EXPECT_EQ(r.ev().action_enabled(80), 0);
  const uint16_t list[] = {80, 81, 0};
  int32_t states[2] = {1, 0};
  r.ev().actions_state_set(list, states);
  states[0] = states[1] = 7;
  r.ev().actions_state_get(list, states);
  EXPECT_EQ(states[0], 1);
  EXPECT_EQ(states[1], 0);
}

TEST_F(Levels, BaseAndRuntimeLevels) {
  r.env.k.idle_time = 5;
  EVENT_CTX& e = r.ev();
  e.level_push_base();
  for (uint16_t a : {29, 169, 175, 170, 171, 172, 242, 245}) EXPECT_EQ(e.action_enabled(a), 1) << a;
  EXPECT_GE(e.idle_timer(), 0);
  event_rec_set(e.current, 99);
  e.level_push_runtime();
  EXPECT_EQ(e.current.code, 0);
  for (uint16_t a : {189, 14, 156}) EXPECT_EQ(e.current_table()->entry[a].count, 1) << a;
  e.level_pop_runtime();
  e.level_pop_base();
  EXPECT_EQ(e.idle_timer(), -1);
  EXPECT_EQ(e.level_count(), 0);
}

TEST_F(Levels, ActionNames) {
  r.action(14, "&Exit");
  r.action(33, "Cancel");
  r.action(34, "Canc&el all");
  r.action(35, "CANCEL");
  char buf[30];
  struct CASE {
    uint16_t code;
    int32_t length;
    int trim;
    int32_t result;
    const char* text;
  } cases[] = {
      {14, 30, 1, 4, "Exit                          "},
      {14, 30, 0, 18, "Exit                          "},
      {14, 3, 1, 2, "Ex "},  // three source characters, the '&' among them
      {34, 18, 1, 10, "Cancel all        "},
      {40, 10, 1, 0, "          "},
      {0, 5, 0, 5, "     "},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(action_name_get(c.code, buf, c.length, c.trim), c.result);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(c.length)), c.text);
  }
  EXPECT_EQ(action_by_name_prefix("canc", 4), 33);      // the shortest; 33 before 35 on a tie
  EXPECT_EQ(action_by_name_prefix("cancel a", 8), 34);
  EXPECT_EQ(action_by_name_prefix("ex", 2), 14);
  EXPECT_EQ(action_by_name_prefix("Cancel all of it", 16), 0);
  EXPECT_EQ(action_hold_kind(0), 0);
  EXPECT_EQ(action_hold_kind(426), 0);
}

// The engine's own constant file: every action's name is its table row
// without the hot-key marks, its hold kind the row's kind byte, as the
// repository reads them; unloaded, nothing is named or held.
TEST(ActionTable, TheEnginesConstantFileNamesAndHoldsTheActions) {
  ASSERT_TRUE(const_file_load_at(QUARN_CONST_FILE));
  int named = 0, held = 0;
  for (uint16_t code = 1; code <= ACTION_MAX; ++code) {
    char raw[CONST_NAME_WIDTH];
    const int32_t raw_length = const_action_name(code, raw, CONST_NAME_WIDTH);
    std::string want;
    for (int32_t i = 0; i < raw_length; ++i)
      if (raw[i] != '&') want += raw[i];
    while (!want.empty() && want.back() == ' ') want.pop_back();
    char got[CONST_NAME_WIDTH];
    const int32_t n = action_name_get(code, got, CONST_NAME_WIDTH, 1);
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(n)), want) << code;
    EXPECT_EQ(action_hold_kind(code), const_action_kind(code)) << code;
    named += n > 0;
    held += action_hold_kind(code) != HOLD_NEVER;
  }
  EXPECT_GT(named, 100);  // the file names the engine's actions
  EXPECT_GT(held, 0);
  // An action found by the prefix of its own name.
  char exit_name[CONST_NAME_WIDTH];
  const int32_t exit_length = action_name_get(EV_EXIT_LEVEL, exit_name, CONST_NAME_WIDTH, 1);
  ASSERT_GT(exit_length, 0);
  const uint16_t found = action_by_name_prefix(exit_name, exit_length);
  char found_name[CONST_NAME_WIDTH];
  EXPECT_EQ(action_name_get(found, found_name, CONST_NAME_WIDTH, 1), exit_length);
  const_file_unload();
  char none[CONST_NAME_WIDTH];
  EXPECT_EQ(action_name_get(EV_EXIT_LEVEL, none, CONST_NAME_WIDTH, 1), 0);
  EXPECT_EQ(action_hold_kind(EV_EXIT_LEVEL), HOLD_NEVER);
}

}  // namespace
