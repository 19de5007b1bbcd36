// Values as text: display texts by value kind, values set from text, choice
// numbers, re-typing by name and the display text of a list's property.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "base/core/memory.h"
#include "base/text/local_lib.h"
#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "support/props_rt_rig.h"

namespace {

// Checks how property values become text and how text and choice numbers become values. Single
// entries go through ValueText, SetFromText and the choice number calls, while PropDisplayText
// works on an entry within its list and can add a marker in front. The fixture loads a small map
// of texts into the rig, so expected strings such as "Yes", "(none)" and "?" come from that map.
// The language letter and the default store are shared by the whole program, so SetUp puts both in
// a known state before a test and TearDown resets them afterwards.
class PropTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_language_letter_set('E');
    model_defaults().rebuild(nullptr);
    // A fatal failure here makes gtest skip the test body, so no test runs without its texts.
    ASSERT_TRUE(rig_.texts.load(texts_));
  }
  void TearDown() override {
    // The last test ends with the letter at 'H', which would otherwise carry over into any later
    // test that sets no letter itself.
    local_language_letter_set('E');
    model_defaults().release();
  }
  // The buffer starts full of 'x', so a missing terminator would show up as trailing x's. A len
  // passed in must not exceed the 256 bytes.
  static std::string text(const PROP_ENTRY& e, int32_t len = 64) {
    char buf[256];
    std::memset(buf, 'x', sizeof buf);
    e.ValueText(nullptr, buf, len);
    return buf;
  }
  // The constant file's texts: messages and choice lists.
  std::map<int32_t, std::string> texts_{{722, "(none)"},
                                        {720, "field"},
                                        {923, "?"},
                                        {235, "&Yes,&No"},
                                        {960, "Alpha,Numeric,Logical,Date,Time,Memo,Blob"}};
  PROPS_RT_RIG rig_;
};

// The single value word carries either a number or an address cast to it, so whatever it points at
// must outlive the entry.
PROP_ENTRY entry(int32_t id, uintptr_t value) { return PROP_ENTRY{id, 0, value}; }

}  // namespace

TEST_F(PropTextTest, DisplayTextByValueKind) {
  EXPECT_EQ(text(entry(PROP_TYPE_VISIBLE, 5)), "Yes");
  EXPECT_EQ(text(entry(PROP_TYPE_VISIBLE, 0)), "No");
  EXPECT_EQ(text(entry(PROP_TYPE_FONT, static_cast<uint32_t>(-3))), "-3");
  // Here 0xFFFF is read as a signed 16-bit number and gives -1; the next id shows the same word
  // unsigned, as 65535.
  EXPECT_EQ(text(entry(PROP_TYPE_EXPAND_WINDOW, 0xFFFF)), "-1");
  EXPECT_EQ(text(entry(PROP_TYPE_LINES_IN_TABLE, 0xFFFF)), "65535");
  EXPECT_EQ(text(entry(PROP_TYPE_ATTRIBUTE, 'N')), "N");
  EXPECT_EQ(text(entry(PROP_TYPE_RETURN_ACTION, 12)), "(none)");
  EXPECT_EQ(text(entry(PROP_TYPE_NONE, 0)), "(none)");
  EXPECT_EQ(text(entry(PROP_TYPE_DATA, 0)), "");
  // A choice with a choice text shows its item.
  EXPECT_EQ(text(entry(PROP_TYPE_FORM_EXPAND, 2)), "");  // no such list in the constant file: empty
  texts_[975] = "one,t&wo,three";
  ASSERT_TRUE(rig_.texts.load(texts_));
  // Item 2 of the list is "t&wo", and its & is dropped for display.
  EXPECT_EQ(text(entry(PROP_TYPE_FORM_EXPAND, 2)), "two");
  uint8_t placement[4] = {10, 20, 30, 40};
  // The two middle bytes change places: 10, 20, 30, 40 is shown as 10, 30, 20, 40. A null address
  // reads as four zeros.
  EXPECT_EQ(text(entry(PROP_TYPE_PLACEMENT, reinterpret_cast<uintptr_t>(placement))), "{10,30,20,40}");
  EXPECT_EQ(text(entry(PROP_TYPE_PLACEMENT, 0)), "{0,0,0,0}");
  char name[] = "abcdef";
  // The length includes the terminator, so 4 leaves room for three characters.
  EXPECT_EQ(text(entry(PROP_TYPE_NAME, reinterpret_cast<uintptr_t>(name)), 4), "abc");
  EXPECT_EQ(text(entry(PROP_TYPE_PARAMETERS, 0)), "0");
  PROP_PARAM items[2] = {};
  PROP_PARAMS params{2, items};
  // Only the count of the parameters is shown, and a null address counts as 0.
  EXPECT_EQ(text(entry(PROP_TYPE_PARAMETERS, reinterpret_cast<uintptr_t>(&params))), "2");
  NUM_TYPE n;
  num_from_int(n, -1234);
  EXPECT_EQ(text(entry(PROP_TYPE_SLIDER_STEP, reinterpret_cast<uintptr_t>(&n))), "-1234");
  PROP_TYPELIB lib{};
  lib.name = name;
  EXPECT_EQ(text(entry(PROP_TYPE_TYPELIB, reinterpret_cast<uintptr_t>(&lib))), "abcdef");
  PROP_COM_CLASS com{};
  com.text = name;
  EXPECT_EQ(text(entry(PROP_TYPE_COM_CLASS, reinterpret_cast<uintptr_t>(&com))), "abcdef");
}

TEST_F(PropTextTest, ValuesSetFromText) {
  // The word is what GetWord must return afterwards. 70000 is cut to 16 bits and becomes 4464,
  // "-2" keeps all 32 bits, and "Date" is stored as its letter 'D'. A result of 0 means that the
  // property takes no value from text.
  const struct {
    int32_t id;
    const char* text;
    int result;
    uint32_t word;
  } cases[] = {{PROP_TYPE_FONT, "42", 1, 42},        {PROP_TYPE_FORM_MODE, "70000", 1, 70000 & 0xFFFF},
               {PROP_TYPE_VISIBLE, "1", 1, 1},        {PROP_TYPE_ATTRIBUTE, "Date", 1, 'D'},
               {PROP_TYPE_INDEX, "-2", 1, 0xFFFFFFFEu}, {PROP_TYPE_DATA, "3", 0, 0},
               {PROP_TYPE_MODEL, "x", 1, 0}};
  for (const auto& c : cases) {
    // A negative id marks the entry as inherited; a successful set must clear that mark.
    PROP_ENTRY e{-c.id, 0, 0};
    EXPECT_EQ(e.SetFromText(false, c.text), c.result) << c.id;
    if (c.result && c.id != PROP_TYPE_MODEL) {
      EXPECT_FALSE(e.IsInherited()) << c.id;
      EXPECT_EQ(e.GetWord(), c.word) << c.id;
    }
    e.FreeValue(true);
  }
  PROP_ENTRY t{PROP_TYPE_NAME, 0, 0};
  EXPECT_EQ(t.SetFromText(false, "text"), 1);
  EXPECT_STREQ(t.GetStr(), "text");
  // Null text is refused, even for an entry that already holds a string.
  EXPECT_EQ(t.SetFromText(false, nullptr), 0);
  t.FreeValue(true);
  // Expression numbers up to the current task's count.
  rig_.exprs_make(5);
  // With five expressions, 6 is refused and the entry stays inherited. 5 is accepted and lands in
  // the aux field, not in the value.
  PROP_ENTRY x{-PROP_TYPE_WIDTH, 0, 0};
  EXPECT_EQ(x.SetFromText(true, "6"), 0);
  EXPECT_TRUE(x.IsInherited());
  EXPECT_EQ(x.SetFromText(true, "5"), 1);
  EXPECT_EQ(x.GetAux(), 5);
  EXPECT_FALSE(x.IsInherited());
}

TEST_F(PropTextTest, ChoiceNumbers) {
  // Choice numbers count from 1 and 0 means no match: 'D' is the fourth item of
  // "Alpha,Numeric,Logical,Date,...".
  EXPECT_EQ(entry(PROP_TYPE_ATTRIBUTE, 'D').ChoiceNumber(), 4);
  EXPECT_EQ(entry(PROP_TYPE_ATTRIBUTE, 'Q').ChoiceNumber(), 0);
  EXPECT_EQ(entry(PROP_TYPE_ATTRIBUTE, 0).ChoiceNumber(), 0);
  EXPECT_EQ(entry(PROP_TYPE_FORM_MODE, 'P').ChoiceNumber(), 4);
  EXPECT_EQ(entry(PROP_TYPE_SELECT_MODE, 'B').ChoiceNumber(), 1);
  // Any non-zero word counts as yes, choice 1, and zero is no, choice 2.
  EXPECT_EQ(entry(PROP_TYPE_VISIBLE, 9).ChoiceNumber(), 1);
  EXPECT_EQ(entry(PROP_TYPE_VISIBLE, 0).ChoiceNumber(), 2);
  EXPECT_EQ(entry(PROP_TYPE_UOM, 3).ChoiceNumber(), 3);
  PROP_LIST rich(MODEL_CTRL_GUI0_RICH_EDIT), combo(MODEL_CTRL_BROWSER_COMBOBOX), edit(MODEL_CTRL_GUI0_EDIT);
  // The value is the address of a list, and its model type selects the number. A type outside the
  // property's own family, or a null address, gives 0.
  EXPECT_EQ(entry(PROP_TYPE_MODEL_GUI_INT, reinterpret_cast<uintptr_t>(&rich)).ChoiceNumber(), 11);
  EXPECT_EQ(entry(PROP_TYPE_MODEL_BROWSER_TBL, reinterpret_cast<uintptr_t>(&combo)).ChoiceNumber(), 6);
  EXPECT_EQ(entry(PROP_TYPE_MODEL_HTML, reinterpret_cast<uintptr_t>(&edit)).ChoiceNumber(), 0);
  EXPECT_EQ(entry(PROP_TYPE_MODEL_GUI_INT, 0).ChoiceNumber(), 0);
  PROP_VALUE v{};
  v.kind = PROP_VALUE_LOGICAL;
  v.value.truth = 1;
  EXPECT_EQ(entry(PROP_TYPE_NULL_VALUE, reinterpret_cast<uintptr_t>(&v)).ChoiceNumber(), 2);
  EXPECT_EQ(entry(PROP_TYPE_NULL_VALUE, 0).ChoiceNumber(), 0);
  PROP_ENTRY y = entry(PROP_TYPE_VISIBLE, 0);
  // Setting reverses the lookup: choice 1 stores 1 and choice 2 stores 0.
  y.SetChoiceNumber(1);
  EXPECT_EQ(y.GetWord(), 1u);
  y.SetChoiceNumber(2);
  EXPECT_EQ(y.GetWord(), 0u);
  // Only the low 16 bits are replaced, so the high part of 0x10000 survives and choice 3 gives
  // 0x10003.
  PROP_ENTRY c = entry(PROP_TYPE_UOM, 0x10000);
  c.SetChoiceNumber(3);
  EXPECT_EQ(c.GetWord(), 0x10003u);
}

TEST_F(PropTextTest, RetypingByNameFindsNoNameAndLeavesTheList) {
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  l.PropById(PROP_TYPE_NAME)->SetStr("n", &l);
  EXPECT_EQ(l.SetTypeByName(), -1);
  EXPECT_EQ(l.ModelType(), MODEL_CTRL_GUI0_EDIT);
  EXPECT_STREQ(l.PropById(PROP_TYPE_NAME)->GetStr(), "n");
}

TEST_F(PropTextTest, DisplayTextOfAListsProperty) {
  char buf[80];
  PROP_LIST edit(MODEL_CTRL_GUI0_EDIT);
  edit.PropById(PROP_TYPE_NAME)->SetStr("Name", &edit);
  edit.PropDisplayText(edit.PropById(PROP_TYPE_NAME), buf, sizeof buf, 0, 0, false);
  EXPECT_STREQ(buf, "Name");
  // A property that follows the field on a list that is not an item's.
  PROP_LIST model(MODEL_CTRL_GUI0_EDIT, true);
  model.PropDisplayText(model.PropById(PROP_TYPE_FORMAT), buf, sizeof buf, 0, 0, false);
  EXPECT_STREQ(buf, "[field]");
  // With the last argument true the marker is left out, and nothing remains because the format has
  // no text of its own.
  model.PropDisplayText(model.PropById(PROP_TYPE_FORMAT), buf, sizeof buf, 0, 0, true);
  EXPECT_STREQ(buf, "");
  // On an item bound to field 2 of the task the column letters come first:
  // the field's flat number over the chain (three in the root, so E).
  rig_.rt.task(0).vars.resize(3);
  // Field 2 belongs to the current task, so its flat number is 3 + 2 = 5, the fifth letter.
  rig_.rt.current().vars.resize(2);
  PROP_LIST item(MODEL_CTRL_GUI0_EDIT);
  item.SetIsItem(true);
  auto* data = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
  *data = {0, 2};
  item.PropById(PROP_TYPE_DATA)->SetObj(data, true, &item);
  item.SetFollow(PROP_TYPE_FORMAT, true, false);
  // Setting a text keeps the follow state, so the marker and the format's own "X9" appear
  // together.
  item.PropById(PROP_TYPE_FORMAT)->SetStr("X9", &item);
  item.PropDisplayText(item.PropById(PROP_TYPE_FORMAT), buf, sizeof buf, 0, 0, false);
  EXPECT_STREQ(buf, "[E] X9");
  local_language_letter_set('H');
  item.PropDisplayText(item.PropById(PROP_TYPE_FORMAT), buf, sizeof buf, 0, 0, false);
  // In Hebrew each bracket stands between two \375 bytes, while the letter and the format stay as
  // they were. An octal escape ends after three digits, so the E is not swallowed by it.
  EXPECT_STREQ(buf, "\375[\375E\375]\375 X9");
  local_language_letter_set('E');
  // Program and help editors show the referenced number.
  auto* help = static_cast<COMP_REF*>(mem_zalloc(sizeof(COMP_REF)));
  *help = {12, COMP_OWN};
  edit.PropById(PROP_TYPE_SELECT_PROGRAM)->SetObj(help, true, &edit);
  edit.PropDisplayText(edit.PropById(PROP_TYPE_SELECT_PROGRAM), buf, sizeof buf, 0, 0, false);
  EXPECT_STREQ(buf, "12");
  // The help reference follows the field through the defaults: nothing is
  // shown without the marker; on a dialog's list (no mask) the number is.
  edit.PropDisplayText(edit.PropById(PROP_TYPE_HELP_SCR), buf, sizeof buf, 0, 0, true);
  EXPECT_STREQ(buf, "");
  edit.SetIsDialog(true);
  // The dialog flag is the only change since the call before, and it turns the empty text into
  // "?", text 923.
  edit.PropDisplayText(edit.PropById(PROP_TYPE_HELP_SCR), buf, sizeof buf, 0, 0, true);
  EXPECT_STREQ(buf, "?");
  edit.SetIsDialog(false);
  // A model reference goes to the object-reference text.
  edit.PropDisplayText(edit.PropById(PROP_TYPE_MODEL), buf, sizeof buf, 0, 0, false);
  EXPECT_STREQ(buf, "");
  // In Hebrew a date pattern is shown reversed.
  local_language_letter_set('H');
  edit.PropById(PROP_TYPE_NAME)->SetStr("##/##/####", &edit);
  edit.PropDisplayText(edit.PropById(PROP_TYPE_NAME), buf, sizeof buf, 0, 0, false);
  EXPECT_STREQ(buf, "####/##/##");
}
