// The Japanese layout of MODEL_FORM_GUI1 by the local-language library's
// answer to the key "I".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "base/text/local_lib.h"
#include "gui/frame/draw/uom.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_defaults.h"
#include "rt/run/gctx.h"

namespace {

// Checks the default layout of one form type under a Japanese local-language library whose answer
// each test chooses through an environment variable. The library is loaded once for the suite. A
// test sets the variable first and then builds a defaults list, because the values are filled in
// during construction; TearDown removes the variable again.
class Gui1LangTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { local_dll_load(); }
  void TearDown() override { unsetenv("PROPS_LOCAL_FLAG"); }
  static uint32_t word(PROP_LIST& l, int32_t id) { return l.PropById(id)->GetWord(); }
  // Dialog units to inches (3) or centimetres (2), factor 100: the drawing
  // layer's conversion on the context's font metrics.
  static uint32_t converted(int32_t value, int32_t factor, int32_t unit, bool horizontal) {
    // Callers pass factor 4 for horizontal and 8 for vertical values, the same factors the
    // dialog-unit layout shows.
    return static_cast<uint32_t>(uom_from_dialog(value, factor, unit, horizontal));
  }
  GCTX ctx_{GCTX_DEFAULT_ID};
  // Declared after the context whose address it takes, so it is also destroyed first.
  GCTX_USE use_{&ctx_};
};

}  // namespace

TEST_F(Gui1LangTest, TheLibraryIsTheJapaneseEdition) {
  // The other tests here rely on this load as well.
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
  EXPECT_EQ(word(inch, PROP_TYPE_WIDTH), converted(320, 4, 3, true));
  EXPECT_EQ(word(inch, PROP_TYPE_HEIGHT), converted(200, 8, 3, false));
  EXPECT_EQ(word(inch, PROP_TYPE_GRID_X), std::max(converted(4, 4, 3, true), 1u));  // at least 1
  EXPECT_EQ(word(inch, PROP_TYPE_GRID_Y), std::max(converted(8, 8, 3, false), 1u));
  // The first list keeps the inch values it was built with, so both can be compared below.
  setenv("PROPS_LOCAL_FLAG", "X", 1);
  PROP_LIST cm(MODEL_FORM_GUI1, true);
  EXPECT_EQ(cm.PropById(PROP_TYPE_UOM)->GetShort(), 2);
  EXPECT_EQ(word(cm, PROP_TYPE_WIDTH), converted(320, 4, 2, true));
  EXPECT_EQ(word(cm, PROP_TYPE_HEIGHT), converted(200, 8, 2, false));
  // The same form is longer in centimetres than in inches.
  EXPECT_GT(word(inch, PROP_TYPE_WIDTH), 0u);
  // An inch is 2.54 centimetres, so the same length must give the larger number in centimetres.
  EXPECT_GT(word(cm, PROP_TYPE_WIDTH), word(inch, PROP_TYPE_WIDTH));
  EXPECT_GT(word(cm, PROP_TYPE_HEIGHT), word(inch, PROP_TYPE_HEIGHT));
  // The font is no part of the language-dependent layout, so the function has no value for it.
  EXPECT_EQ(form_gui1_lang_default(MODEL_FORM_GUI1, PROP_TYPE_FONT), 0);
}
