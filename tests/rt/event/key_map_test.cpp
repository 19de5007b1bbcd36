// Key translation through a keyboard map loaded by the settings layer, over
// the enabled actions and the key condition word; menu accelerators; the
// action picker's candidates.
#include "rt/event/key_map.h"

#include <gtest/gtest.h>

#include "settings/kbdmap.h"
#include "support/config_files_fixture.h"
#include "support/event_rig.h"

namespace {

// Each test writes map lines with load, enables actions with push or action_enable and sends one
// key through press, which returns the action code the translation left in the current event, 0
// when there is none.
class KeyMap : public CONFIG_FILES_FIXTURE {
 protected:
  KeyMap() {
    // The rig's constant file carries the action table the test writes.
    consts.unload();
    r = std::make_unique<EVENT_RIG>();
  }
  // The rig is destroyed before the map lines are freed. The lines are held outside the fixture,
  // so without this call they would carry over into the next test.
  ~KeyMap() override {
    r.reset();
    kbdmap_free_lines();
  }
  // In a line such as a,50,120,0x0 the second value is the action, the third the key and the last
  // the condition. A failed ASSERT_EQ leaves only this helper, not the test that called it.
  void load(const std::string& lines) { ASSERT_EQ(kbdmap_load(put("map.txt", lines).c_str()), 1); }
  void push(std::initializer_list<uint16_t> actions) { r->push_level(actions); }
  uint16_t press(uint8_t key, int32_t w1 = 0, int32_t w2 = 0, int32_t w3 = 0) {
    INPUT_REC in{};
    in.key = key;
    in.w1 = w1;
    in.w2 = w2;
    in.w3 = w3;
    // Clearing first keeps the code of an earlier press from passing as the result of this one.
    event_rec_clear(r->ev().current);
    r->ev().key_to_action(in);
    return r->ev().current.code;
  }
  std::unique_ptr<EVENT_RIG> r;

 private:
};

TEST_F(KeyMap, TheCurrentLevelWinsOverLowerOnes) {
  load("a,50,120,0x0\r\nb,60,120,0x0\r\n");
  push({60});
  push({50});
  // Key 120 maps to 50 on the current level and to 60 on the level below. Action 60 gets its turn
  // only when 50 is disabled and 60 has a nonzero hold kind, so {0, true} gives 0 and {1, true}
  // gives 60.
  struct CASE {
    uint8_t hold_60;
    bool disable_50;
    uint16_t out;
  } cases[] = {{0, false, 50}, {1, false, 50}, {0, true, 0}, {1, true, 60}, {2, true, 60}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.hold_60 * 10 + c.disable_50);
    r->hold_kind(60, c.hold_60);
    if (c.disable_50) r->ev().action_disable(50);
    EXPECT_EQ(press(120, 7, 8, 9), c.out);
    if (c.out) {
      EXPECT_EQ(r->ev().current.w(2), 7);
      EXPECT_EQ(r->ev().current.w(3), 8);
      EXPECT_EQ(r->ev().current.target, 9);
    }
    // Puts 50 back so that the next case starts with both actions enabled.
    if (c.disable_50) r->ev().action_enable(50, false);
  }
}

TEST_F(KeyMap, WithinALevelTheActionEnabledFirstMostRecentlyWins) {
  load("a,50,120,0x0\r\nb,51,120,0x0\r\n");
  // An empty level lets the two calls below set the order: 50 first, 51 second.
  push({});
  r->ev().action_enable(50, false);
  r->ev().action_enable(51, false);
  EXPECT_EQ(press(120), 51);
  r->ev().action_enable(50, false);  // a second enable does not move it
  EXPECT_EQ(press(120), 51);
  INPUT_REC in{};
  in.key = 120;
  // key_maps_to has to agree with the translation: 50 has an entry for key 120 too, but 51 wins
  // it.
  EXPECT_EQ(r->ev().key_maps_to(in, 51), 1);
  EXPECT_EQ(r->ev().key_maps_to(in, 50), 0);
}

// Bit 4 must be set and bit 8 cleared (0x00080004).
TEST_F(KeyMap, ConditionBitsMustFitTheConditionWord) {
  load("a,50,130,0x00080004\r\n");
  push({50});
  // The low half of the condition names bits that must be set, the high half bits that must be
  // clear. A word of 0x14 fits because bit 0x10 is in neither half; 0x0C fails because bit 8 is
  // set.
  struct CASE {
    uint32_t word_bits;  // set; every other bit explicitly cleared
    uint16_t out;
  } cases[] = {{0x04, 50}, {0x14, 50}, {0x0C, 0}, {0x00, 0}, {0x08, 0}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.word_bits);
    r->ev().flags_assign(c.word_bits);
    EXPECT_EQ(press(130), c.out);
  }
}

TEST_F(KeyMap, EveryEntryOfAnActionIsFoundThroughTheIndex) {
  load("a,50,120,0x0\r\na,50,121,0x0\r\nb,70,122,0x0\r\nb,70,123,0x0\r\n");
  push({50, 70});
  // The index is the position of the action's first entry: 50 fills entries 0 and 1, so 70 starts
  // at 2. Action 71 has no entry and also yields 0, so a result of 0 alone does not tell a hit
  // from a miss.
  EXPECT_EQ(key_index_of(50), 0);
  EXPECT_EQ(key_index_of(70), 2);
  EXPECT_EQ(key_index_of(71), 0);
  for (uint8_t k : {120, 121}) EXPECT_EQ(press(k), 50) << int{k};
  for (uint8_t k : {122, 123}) EXPECT_EQ(press(k), 70) << int{k};
  EXPECT_EQ(press(124), 0);
}

TEST_F(KeyMap, InsertToggleWithoutMappingLeavesCodeZero) {
  load("a,50,120,0x0\r\n");
  push({50});
  EXPECT_EQ(r->ev().insert_mode(), 1);
  // The toggle takes effect inside the translation even though no map line names this key.
  EXPECT_EQ(press(KEY_INSERT_TOGGLE), 0);
  EXPECT_EQ(r->ev().insert_mode(), 0);
}

TEST_F(KeyMap, MenuAcceleratorsComeFirstUnlessAModalWindowIsOpen) {
  load("a,50,120,0x0\r\n");
  push({50});
  // The pair is the menu entry and its type. Type 2 turns the key into a menu event carrying the
  // entry in word 6, while type 3 raises the entry at once and leaves the code 0. Neither reaches
  // the mapping to 50.
  r->accelerators[120] = {31, 2};
  EXPECT_EQ(press(120, 1, 2, 3), EV_MENU_ACCEL);
  EXPECT_EQ(r->ev().current.w(6), 31);
  EXPECT_EQ(r->ev().current.target, 3);
  r->accelerators[120] = {32, 3};
  EXPECT_EQ(press(120), 0);
  EXPECT_EQ(r->raised_entries, (std::vector<int32_t>{32}));
  r->accelerators[120] = {33, 1};  // other types leave the event alone
  EXPECT_EQ(press(120), 0);
  // The accelerator for key 120 is still registered, so getting 50 shows that an open modal window
  // bypasses the accelerators.
  r->ev().modal_push(5);
  EXPECT_EQ(press(120), 50);
}

TEST_F(KeyMap, ThePickerListsNamedKeyMappedActionsByCategory) {
  load("a,13,120,0x0\r\nb,9,121,0x0\r\nc,9,122,0x0\r\nd,11,123,0x0\r\ne,30,124,0x0\r\n");
  r->action(13, "Zoom");
  r->action(9, "Begin");
  r->action(11, "Cancel");  // 30 has no name
  // Candidates keep the order of the map lines, and action 9 appears once despite its two keys.
  EXPECT_EQ(picker_candidates(), (std::vector<uint16_t>{13, 9, 11}));  // the fixed mapping (424) has no name yet
  // Positions count from 1, which leaves 0 for an action that is not listed.
  EXPECT_EQ(action_picker_pos(9), 2);
  EXPECT_EQ(action_picker_pos(30), 0);
  r->action(424, "Enter");
  EXPECT_EQ(action_picker_pos(424), 4);
  // Unlike the candidates, the category lists come out in ascending order. List n holds the
  // actions whose category value has bit n set, so 35 puts 13 in lists 0, 1 and 5.
  const ACTION_PICKER p = action_picker_build();
  // 13: categories 35 (1, 2, 32); 9: 7 (1, 2, 4); 11: 3 (1, 2); 424 has no row.
  EXPECT_EQ(p.by_category[0], (std::vector<uint16_t>{9, 11, 13}));
  EXPECT_EQ(p.by_category[1], (std::vector<uint16_t>{9, 11, 13}));
  EXPECT_EQ(p.by_category[2], (std::vector<uint16_t>{9}));
  EXPECT_EQ(p.by_category[5], (std::vector<uint16_t>{13}));
  EXPECT_TRUE(p.by_category[8].empty());
  EXPECT_EQ(p.description(13), 3536);
  EXPECT_EQ(p.categories[8].message, 2854);
  int32_t rows = 0;
  picker_rows(&rows);
  EXPECT_EQ(rows, 325);
  // Cancelled: the preselected action comes back; chosen: the choice.
  EXPECT_EQ(action_picker_run(r->gctx(), 11), 11);
  r->picker_dialog = [](const ACTION_PICKER& pk, int32_t) { return static_cast<int32_t>(pk.by_category[2][0]); };
  EXPECT_EQ(action_picker_run(r->gctx(), 11), 9);
}

}  // namespace
