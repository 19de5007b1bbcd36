// Style words and placement of forms and controls from their properties.
#include "props/style/prop_style.h"

#include <gtest/gtest.h>

#include "base/text/local_lib.h"
#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "support/props_rt_rig.h"

namespace {

// Checks that style words and placements are computed rightly from property values. The tests
// build a property list of one model type, set values through the helpers and compare the
// resulting word, often under a mask so that bits from unrelated defaults don't matter. The
// placement test instead writes rectangles and sizes and reads them back. Language letter, model
// defaults and the tree's expression switch live outside the lists, so the fixture or the test
// itself puts them back.
class PropStyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the rebuild, since built-in values such as the horizontal alignment differ by
    // language.
    local_language_letter_set('E');
    model_defaults().rebuild(nullptr);
  }
  void TearDown() override {
    local_language_letter_set('E');
    model_defaults().release();
  }
  // The result of PropById is used unchecked, so callers name an id that the list's type carries.
  // The list goes along as the owner of the property.
  static void set(PROP_LIST& l, int32_t id, int32_t v) { l.PropById(id)->SetInt(v, &l); }
  static void set_short(PROP_LIST& l, int32_t id, uint16_t v) { l.PropById(id)->SetShort(v, &l); }
  // As a fixture member it is constructed before SetUp and destroyed after TearDown, so its
  // expressions outlive the release of the model defaults.
  PROPS_RT_RIG rig_;
};

// A tree with every yes/no tree property set.
void tree_all_on(PROP_LIST& t, bool scroll) {
  for (int32_t id : {PROP_TYPE_SHOW_BUTTONS, PROP_TYPE_SHOW_LINES, PROP_TYPE_LINES_AT_ROOT, PROP_TYPE_TRACK_SELECTION,
                     PROP_TYPE_SINGLE_EXPAND, PROP_TYPE_SHOW_FULL_ROW})
    t.PropById(id)->SetInt(1, &t);
  // Kept apart from the loop because it works the other way round: without scrolling the tree word
  // gains a bit.
  t.PropById(PROP_TYPE_SCROLL)->SetInt(scroll ? 1 : 0, &t);
}

}  // namespace

TEST_F(PropStyleTest, ChoiceMaps) {
  // The index is the choice number. The bits don't rise with it: choice 2 gives 0x4 and choice 3
  // gives 0x2. The last entry is a choice past the mapped ones, which must give no bits.
  const int32_t h[] = {0, 0x1, 0x4, 0x2, 0};
  const int32_t v[] = {0, 0x8, 0x10, 0x20, 0};
  const int32_t tab[] = {0, 0x100, 0x800, 0x200, 0x400, 0};
  const int32_t follow[] = {0, 0x8, 0x10, 0x20, 0x40, 0x80, 0};
  for (int32_t c = 0; c < 5; ++c) {
    EXPECT_EQ(align_h_style(c), h[c]);
    EXPECT_EQ(align_v_style(c), v[c]);
  }
  for (int32_t c = 0; c < 6; ++c) EXPECT_EQ(tab_side_style(c), tab[c]);
  for (int32_t c = 0; c < 7; ++c) EXPECT_EQ(follow_text_style(c), follow[c]);
  EXPECT_EQ(follow_text_style(-1), 0);
}

TEST_F(PropStyleTest, FormStyleWords) {
  PROP_LIST gui(MODEL_FORM_GUI0);
  for (int32_t id : {PROP_TYPE_TITLE_BAR, PROP_TYPE_SYSTEM_MENU, PROP_TYPE_MINBOX, PROP_TYPE_MAXBOX}) set(gui, id, 1);
  set(gui, PROP_TYPE_CHILD_WIN, 0);
  set_short(gui, PROP_TYPE_BORDER_STYLE, 2);
  // From here to the next check the word goes from 0x741 to 0x8721: the common part 0x701 stays,
  // 0x40 goes, and 0x20 and 0x8000 come from the new border and the child window.
  EXPECT_EQ(gui.FormStyle(), 0x741);
  set_short(gui, PROP_TYPE_BORDER_STYLE, 1);
  set(gui, PROP_TYPE_CHILD_WIN, 1);
  EXPECT_EQ(gui.FormStyle(), 0x8721);
  PROP_LIST html(MODEL_FORM_HTML);
  EXPECT_EQ(html.FormStyle(), 0x40000000);
  const struct {
    int32_t type, word;
  } types[] = {{MODEL_FORM_TEXT, 0x2000000}, {MODEL_FORM_BROWSER, 0x10}, {MODEL_FORM_FRAMESET, 0x8},
               {MODEL_FORM_MERGE, 0x800},    {MODEL_WEBONLINE_RESPONSE, 0x80}};
  for (const auto& t : types) {
    PROP_LIST l(t.type);
    // Masking out 0x741 drops the title bar, button and border bits the defaults may bring, so
    // exactly the type's own mark must be left.
    EXPECT_EQ(l.FormStyle() & ~0x741, t.word) << t.type;
  }
  PROP_LIST browser(MODEL_FORM_BROWSER);
  EXPECT_TRUE(browser.is_browser_form());
  EXPECT_FALSE(gui.is_browser_form());
}

TEST_F(PropStyleTest, ControlStyleWords) {
  PROP_LIST edit(MODEL_CTRL_GUI0_EDIT);
  set_short(edit, PROP_TYPE_STYLE_3D, 1);
  set_short(edit, PROP_TYPE_BORDER_STYLE, 0);
  EXPECT_EQ(edit.CtrlStyle() & 0x1000F, 0);
  const struct {
    uint16_t style3d;
    int32_t bit;
  } cases[] = {{2, 0x1}, {3, 0x2}, {4, 0x10000}};
  // The passes reuse one list, so the mask over all three bits also proves that the bit of the
  // previous 3D style is gone.
  for (const auto& c : cases) {
    set_short(edit, PROP_TYPE_STYLE_3D, c.style3d);
    EXPECT_EQ(edit.CtrlStyle() & 0x10003, c.bit);
  }
  set(edit, PROP_TYPE_PASSWORD, 1);
  set(edit, PROP_TYPE_MULTILINE, 1);
  set(edit, PROP_TYPE_HEBREW, 1);
  set_short(edit, PROP_TYPE_BORDER_STYLE, 2);
  // The top bit makes the signed word negative, hence the cast. Bit 0x4 is in the mask but not in
  // the result, so border style 2 must leave it clear.
  EXPECT_EQ(static_cast<uint32_t>(edit.CtrlStyle()) & 0x8840000Cu, 0x88400008u);
  PROP_LIST rich(MODEL_CTRL_GUI0_RICH_EDIT);
  EXPECT_TRUE(rich.CtrlStyle() & 0x20000000);
  PROP_LIST line(MODEL_CTRL_GUI0_LINE);
  set_short(line, PROP_TYPE_LINE_STYLE, 4);
  EXPECT_EQ(line.CtrlStyle() & 0xF0, 0x40);
  PROP_LIST image(MODEL_CTRL_GUI0_IMAGE);
  set_short(image, PROP_TYPE_IMAGE_STYLE, 3);
  // The choice is mapped, not shifted in: 3 shifted into this field would be 0x180000, but the
  // word holds 0x100000.
  EXPECT_EQ(image.CtrlStyle() & 0x380000, 0x100000);
  const struct {
    int32_t type, bit;
  } types[] = {{MODEL_CTRL_HTML_RADIO, 0x100}, {MODEL_CTRL_BROWSER_COMBOBOX, 0x200}, {MODEL_CTRL_GUI0_TAB, 0x400},
               {MODEL_CTRL_HTML_LISTBOX, 0x8000}, {MODEL_CTRL_HTML_HOTSPOT, 0x20}};
  for (const auto& t : types) {
    PROP_LIST l(t.type);
    EXPECT_TRUE(l.CtrlStyle() & t.bit) << t.type;
  }
  PROP_LIST hotspot(MODEL_CTRL_HTML_HOTSPOT);
  EXPECT_EQ(hotspot.CtrlStyleTk(), 0x8000000);
  PROP_LIST combo(MODEL_CTRL_GUI0_COMBOBOX);
  set(combo, PROP_TYPE_COMBO_AS_EDIT_TK, 1);
  set(combo, PROP_TYPE_EDIT_COMBO_AS_EDIT_TK, 1);
  // An exact comparison: the two properties give 0x10000000 and 0x800000 and nothing else may be
  // set.
  EXPECT_EQ(combo.CtrlStyleTk(), 0x10800000);
  PROP_LIST list(MODEL_CTRL_GUI0_LISTBOX);
  set(list, PROP_TYPE_SORT, 1);
  EXPECT_EQ(list.CtrlStyleExtra(), 0x4000000);
  PROP_LIST sound(MODEL_CTRL_HTML_SOUND);
  EXPECT_EQ(sound.CtrlStyleExtra(), 0x200);
}

TEST_F(PropStyleTest, AlignmentWordReadsTheInheritedValues) {
  PROP_LIST edit(MODEL_CTRL_GUI0_EDIT);
  // Defaults: horizontal 1 (left), vertical 2.
  EXPECT_EQ(edit.AlignStyle(), 0x1 | 0x10);
  set_short(edit, PROP_TYPE_HORIZONTAL_ALIGNMENT, 3);
  // Only the horizontal part changes, 0x1 to 0x2; the vertical 0x10 still comes from the inherited
  // value.
  EXPECT_EQ(edit.AlignStyle(), 0x2 | 0x10);
  PROP_LIST check(MODEL_CTRL_GUI0_CHECKBOX);  // no vertical alignment
  EXPECT_EQ(check.AlignStyle(), 0x1);
}

TEST_F(PropStyleTest, TreeStyleWords) {
  PROP_LIST tree(MODEL_CTRL_GUI0_TREE);
  tree_all_on(tree, true);
  EXPECT_EQ(tree.TreeStyle(), 0x1607);
  tree_all_on(tree, false);
  // Turning scrolling off adds 0x2000 to 0x1607.
  EXPECT_EQ(tree.TreeStyle(), 0x3607);
  PROP_LIST edit(MODEL_CTRL_GUI0_EDIT);
  EXPECT_EQ(edit.TreeStyle(), 0);
  // A tree value computed by its expression.
  tree_all_on(tree, true);
  rig_.exprs_make(3);
  tree.PropById(PROP_TYPE_SHOW_LINES)->SetAux(rig_.logical_expr(false), &tree);
  // The stored value is still 1, but the false expression wins and bit 0x2 drops out.
  EXPECT_EQ(tree.TreeStyle(), 0x1605);
  tree_style_no_expr_set(true);  // the control layer's switch: stored values
  EXPECT_EQ(tree.TreeStyle(), 0x1607);
  // The switch isn't tied to a list, so leaving it on would change later tests.
  tree_style_no_expr_set(false);
  EXPECT_EQ(tree.TreeStyle(), 0x1605);
  tree.SetIsDialog(true);
  // A list marked as a dialog also goes by the stored values, though the switch is off.
  EXPECT_EQ(tree.TreeStyle(), 0x1607);
}

TEST_F(PropStyleTest, RightToLeftTreeWord) {
  // Both the Hebrew letter and the Hebrew property are needed, else the word is 0. Here scrolling
  // adds 0x4000, unlike in TreeStyle, where it removes a bit.
  const struct {
    char language;
    int32_t hebrew, scroll, word;
  } cases[] = {{'H', 1, 1, 0x7000}, {'H', 1, 0, 0x3000}, {'H', 0, 1, 0}, {'E', 1, 1, 0}};
  for (const auto& c : cases) {
    local_language_letter_set(c.language);
    PROP_LIST tree(MODEL_CTRL_GUI0_TREE);
    set(tree, PROP_TYPE_HEBREW, c.hebrew);
    set(tree, PROP_TYPE_SCROLL, c.scroll);
    EXPECT_EQ(tree.TreeRtlStyle(), c.word) << c.language << c.hebrew << c.scroll;
  }
  PROP_LIST edit(MODEL_CTRL_GUI0_EDIT);
  EXPECT_EQ(edit.TreeRtlStyle(), 0);
}

TEST_F(PropStyleTest, PlacementReadAndWrittenBack) {
  PROP_LIST form(MODEL_FORM_GUI0);
  PROP_RECT r{};
  form.GetRect(&r);
  EXPECT_EQ(r.width, 320);
  EXPECT_EQ(r.height, 200);
  // Writing back what the list shows changes nothing and marks nothing own.
  PROP_LIST copy;
  copy.CopyFrom(&form);
  // Equal values must be skipped on writing; otherwise the width would turn from inherited into an
  // own value.
  form.SetRect(&r);
  EXPECT_TRUE(form.Equals(&copy));
  EXPECT_TRUE(form.PropById(PROP_TYPE_WIDTH)->IsInherited());
  // The members run top, left, height, width. Four different numbers make any swap show up.
  r = {5, 6, 7, 8};
  form.SetRect(&r);
  PROP_RECT back{};
  form.GetRect(&back);
  EXPECT_EQ(back.top, 5);
  EXPECT_EQ(back.left, 6);
  EXPECT_EQ(back.height, 7);
  EXPECT_EQ(back.width, 8);
  PROP_SIZE size{};
  form.GetSize(&size);
  EXPECT_EQ(size.height, 7);
  EXPECT_EQ(size.width, 8);
  const PROP_SIZE bigger{9, 10};
  form.SetSize(&bigger);
  form.GetSize(&size);
  EXPECT_EQ(size.height, 9);
  EXPECT_EQ(size.width, 10);
  PROP_LIST column(MODEL_CTRL_GUI0_COLUMN);  // carries the width only
  PROP_RECT cr{1, 2, 3, 4};
  column.SetRect(&cr);
  column.GetRect(&back);
  EXPECT_EQ(back.width, 4);
  // The variable still held left 6 from the form, so 0 shows that GetRect clears what the type
  // doesn't carry.
  EXPECT_EQ(back.left, 0);
}
