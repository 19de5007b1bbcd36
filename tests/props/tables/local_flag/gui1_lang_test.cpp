// The Japanese layout of MODEL_FORM_GUI1 by the local-language library's
// answer to the key "I".
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/text/local_lib.h"
#include "props/list/prop_list.h"
#include "props/props_services.h"
#include "props/tables/prop_defaults.h"

namespace {

class Gui1LangTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { local_dll_load(); }
  void SetUp() override {
    PROPS_FRAME_SERVICES s;
    // Dialog units to the unit come from the window system's font metrics:
    // here a tenth of value times factor, per unit.
    s.uom_from_dialog = [](int32_t value, int32_t factor, int32_t unit, bool horizontal) {
      return value * factor / (10 * unit) + (horizontal ? 0 : 1);
    };
    old_ = props_frame_services_set(s);
  }
  void TearDown() override {
    props_frame_services_set(old_);
    unsetenv("PROPS_LOCAL_FLAG");
  }
  static uint32_t word(PROP_LIST& l, int32_t id) { return l.PropById(id)->GetWord(); }
  PROPS_FRAME_SERVICES old_;
};

}  // namespace

TEST_F(Gui1LangTest, TheLibraryIsTheJapaneseEdition) {
  ASSERT_EQ(local_dll_active(), 1);
  EXPECT_EQ(local_language_letter(), 'J');
}

TEST_F(Gui1LangTest, AnswerDGivesTheLayoutOutsideJapanese) {
  setenv("PROPS_LOCAL_FLAG", "D", 1);
  PROP_LIST l(MODEL_FORM_GUI1, true);
  EXPECT_EQ(word(l, PROP_TYPE_WIDTH), 320u);
  EXPECT_EQ(word(l, PROP_TYPE_HEIGHT), 200u);
  EXPECT_EQ(l.PropById(PROP_TYPE_UOM)->GetShort(), 1);
  EXPECT_EQ(word(l, PROP_TYPE_VER_FAC), 8u);
  EXPECT_EQ(word(l, PROP_TYPE_HOR_FAC), 4u);
  EXPECT_EQ(word(l, PROP_TYPE_GRID_X), 4u);
  EXPECT_EQ(word(l, PROP_TYPE_GRID_Y), 8u);
}

TEST_F(Gui1LangTest, AnswerIGivesInchesAndOtherAnswersCentimetres) {
  setenv("PROPS_LOCAL_FLAG", "I", 1);
  PROP_LIST inch(MODEL_FORM_GUI1, true);
  EXPECT_EQ(inch.PropById(PROP_TYPE_UOM)->GetShort(), 3);
  EXPECT_EQ(word(inch, PROP_TYPE_VER_FAC), 100u);
  EXPECT_EQ(word(inch, PROP_TYPE_HOR_FAC), 100u);
  EXPECT_EQ(word(inch, PROP_TYPE_WIDTH), 320u * 4 / 30);
  EXPECT_EQ(word(inch, PROP_TYPE_HEIGHT), 200u * 8 / 30 + 1);
  EXPECT_EQ(word(inch, PROP_TYPE_GRID_X), 1u);  // 4 * 4 / 30 is 0: at least 1
  setenv("PROPS_LOCAL_FLAG", "X", 1);
  PROP_LIST cm(MODEL_FORM_GUI1, true);
  EXPECT_EQ(cm.PropById(PROP_TYPE_UOM)->GetShort(), 2);
  EXPECT_EQ(word(cm, PROP_TYPE_WIDTH), 320u * 4 / 20);
  EXPECT_EQ(form_gui1_lang_default(MODEL_FORM_GUI1, PROP_TYPE_FONT), 0);
}
