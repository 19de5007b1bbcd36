// Built-in default values by model type and by definition object, with the
// language rules.
#include "props/tables/prop_defaults.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/text/local_lib.h"
#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "props/tables/prop_defaults_data.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "support/const_texts_file.h"

namespace {

// Checks the built-in default values that fill a property list when it is constructed. A list
// built with the defaults flag takes the rows of its model type, while a MODEL_FIELD list with a
// selector such as 1005 takes those of a definition object. Language letter, constant texts and
// the bound environment record influence the result, so tests set them before they build the list.
// The fixture resets the letter around each test and releases the model defaults afterwards.
class PropDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { local_language_letter_set('E'); }
  void TearDown() override {
    local_language_letter_set('E');
    model_defaults().release();
  }
  static uint32_t word(PROP_LIST& l, int32_t id) { return l.PropById(id)->GetWord(); }
};

}  // namespace

TEST_F(PropDefaultsTest, RowsNameOnlyPropertiesTheirTypeCarries) {
  // The first row the next non-empty span must start at. Together with the final check against the
  // row total it proves that the spans cover the table without gap or overlap.
  int32_t next = 0;
  for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t) {
    const PROP_DEFAULT_SPAN& s = PROP_TYPE_DEFAULT_SPANS[t];
    // An empty span is passed over before its start is looked at, so its first value doesn't
    // matter.
    if (s.count == 0) continue;
    EXPECT_EQ(s.first, next) << t;
    next = s.first + s.count;
    for (int32_t i = s.first; i < next; ++i) EXPECT_TRUE(model_has_prop(t, PROP_TYPE_DEFAULTS[i].id)) << t;
  }
  EXPECT_EQ(next, PROP_TYPE_DEFAULT_ROWS);
  // Types that must have no rows of their own. Among them 77 is MODEL_FIELD, which gets its
  // defaults by kind instead, and 82 is the ActiveX control.
  for (int32_t t : {2, 3, 5, 13, 42, 69, 77, 80, 81, 82}) EXPECT_EQ(PROP_TYPE_DEFAULT_SPANS[t].count, 0) << t;
  for (int32_t k = 1; k <= 7; ++k) {
    // Each kind needs at least one row, and since these rows fill definition objects, MODEL_FIELD
    // must carry every property they name.
    const PROP_DEFAULT_SPAN& s = PROP_KIND_DEFAULT_SPANS[k];
    EXPECT_GT(s.count, 0);
    for (int32_t i = s.first; i < s.first + s.count; ++i)
      EXPECT_TRUE(model_has_prop(MODEL_FIELD, PROP_KIND_DEFAULTS[i].id)) << k;
  }
  EXPECT_EQ(PROP_KIND_DEFAULT_SPANS[7].first + PROP_KIND_DEFAULT_SPANS[7].count, PROP_KIND_DEFAULT_ROWS);
}

TEST_F(PropDefaultsTest, GuiFormDefaults) {
  PROP_LIST l(MODEL_FORM_GUI0, true);
  EXPECT_EQ(word(l, PROP_TYPE_WIDTH), 320u);
  EXPECT_EQ(word(l, PROP_TYPE_HEIGHT), 200u);
  EXPECT_EQ(word(l, PROP_TYPE_VER_FAC), 8u);
  EXPECT_EQ(word(l, PROP_TYPE_HOR_FAC), 4u);
  EXPECT_EQ(word(l, PROP_TYPE_GRID_X), 4u);
  EXPECT_EQ(word(l, PROP_TYPE_GRID_Y), 8u);
  EXPECT_EQ(word(l, PROP_TYPE_SPLIT_OFFSET_PERCENT), 5000u);
  EXPECT_EQ(l.PropById(PROP_TYPE_SPLIT_STYLE)->GetShort(), 2);
  EXPECT_EQ(word(l, PROP_TYPE_TITLE_BAR), 1u);
}

TEST_F(PropDefaultsTest, HebrewChangesAlignmentAndDirection) {
  // Only 'H' differs: alignment 3 instead of 1, both direction properties on, and the internal
  // help at left 0 instead of 144. Japanese follows the English values here.
  const struct {
    char language;
    uint16_t align;
    uint32_t hebrew, rtol;
    uint32_t help_left;
  } cases[] = {{'E', 1, 0, 0, 144}, {'H', 3, 1, 1, 0}, {'J', 1, 0, 0, 144}};
  for (const auto& c : cases) {
    local_language_letter_set(c.language);
    // Built anew in each pass, because a list that already exists doesn't follow a change of the
    // letter.
    PROP_LIST edit(MODEL_CTRL_GUI0_EDIT, true);
    EXPECT_EQ(edit.PropById(PROP_TYPE_HORIZONTAL_ALIGNMENT)->GetShort(), c.align) << c.language;
    EXPECT_EQ(word(edit, PROP_TYPE_HEBREW), c.hebrew) << c.language;
    EXPECT_EQ(word(edit, PROP_TYPE_RTOL), c.rtol) << c.language;
    PROP_LIST help(MODEL_HELP_INTERNAL, true);
    EXPECT_EQ(word(help, PROP_TYPE_LEFT), c.help_left) << c.language;
    // The numeric field type keeps right alignment in every language.
    PROP_LIST numeric(MODEL_FLD_TYPE_NUMERIC, true);
    EXPECT_EQ(numeric.PropById(PROP_TYPE_HORIZONTAL_ALIGNMENT)->GetShort(), 3);
  }
}

TEST_F(PropDefaultsTest, JapaneseRules) {
  local_language_letter_set('J');
  PROP_LIST stat(MODEL_CTRL_GUI0_STATIC, true);
  // Japanese lowers the 3D style of the static control to 1; the list built under 'E' below gets
  // 2.
  EXPECT_EQ(stat.PropById(PROP_TYPE_STYLE_3D)->GetShort(), 1);
  // Without a local-language library the form's layout values are 0.
  EXPECT_EQ(form_gui1_lang_default(MODEL_FORM_GUI1, PROP_TYPE_WIDTH), 0);
  PROP_LIST gui1(MODEL_FORM_GUI1, true);
  EXPECT_EQ(word(gui1, PROP_TYPE_WIDTH), 0u);
  EXPECT_EQ(gui1.PropById(PROP_TYPE_UOM)->GetShort(), 0);
  // The font doesn't come from the library's layout, so it keeps its table value while width and
  // unit are 0.
  EXPECT_EQ(word(gui1, PROP_TYPE_FONT), 1u);
  local_language_letter_set('E');
  PROP_LIST stat_e(MODEL_CTRL_GUI0_STATIC, true);
  EXPECT_EQ(stat_e.PropById(PROP_TYPE_STYLE_3D)->GetShort(), 2);
  PROP_LIST gui1_e(MODEL_FORM_GUI1, true);
  EXPECT_EQ(word(gui1_e, PROP_TYPE_WIDTH), 320u);
  EXPECT_EQ(gui1_e.PropById(PROP_TYPE_UOM)->GetShort(), 1);
  // The function answers for the language-dependent layout alone. The form asked for here has its
  // width of 320 in the tables, and the function still gives 0.
  EXPECT_EQ(form_gui1_lang_default(MODEL_FORM_GUI0, PROP_TYPE_WIDTH), 0);
}

TEST_F(PropDefaultsTest, DateDefinitionObjectDefaultsToTheFirstOf1901) {
  PROP_LIST date(MODEL_FIELD, false, 1005);
  for (int32_t id : {PROP_TYPE_NULL_VALUE, PROP_TYPE_DEFAULT_VALUE}) {
    // GetValue returns an untyped pointer. For these two properties it leads to a PROP_VALUE,
    // whose kind tells which member of the value is in use.
    const auto* v = static_cast<const PROP_VALUE*>(date.PropById(id)->GetValue());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, PROP_VALUE_NUMBER);
    // num_short_value is meaningful only for a number in the short form, so the form is asserted
    // before the value is read.
    ASSERT_TRUE(num_is_short(v->value.number));
    EXPECT_EQ(num_short_value(v->value.number), PROP_DEFAULT_DAY_1901);
  }
  PROP_LIST numeric(MODEL_FIELD, false, 1002);
  const auto* n = static_cast<const PROP_VALUE*>(numeric.PropById(PROP_TYPE_DEFAULT_VALUE)->GetValue());
  ASSERT_NE(n, nullptr);
  // Another definition object with a number, but not a date: its default stays 0 rather than the
  // day in 1901.
  EXPECT_EQ(num_short_value(n->value.number), 0);
  // The date field type (not MODEL_FIELD) gets 0.
  PROP_LIST type_date(MODEL_FLD_TYPE_DATE, true);
  const auto* t = static_cast<const PROP_VALUE*>(type_date.PropById(PROP_TYPE_DEFAULT_VALUE)->GetValue());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(num_short_value(t->value.number), 0);
  // Text and logical kinds.
  PROP_LIST alpha(MODEL_FIELD, false, 1001);
  const auto* a = static_cast<const PROP_VALUE*>(alpha.PropById(PROP_TYPE_NULL_VALUE)->GetValue());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind, PROP_VALUE_TEXT);
  EXPECT_STREQ(a->value.text, "");
  PROP_LIST logical(MODEL_FIELD, false, 1004);
  EXPECT_EQ(static_cast<const PROP_VALUE*>(logical.PropById(PROP_TYPE_NULL_VALUE)->GetValue())->kind,
            PROP_VALUE_LOGICAL);
  PROP_LIST blob(MODEL_FIELD, false, 1007);
  // Only the low 16 bits hold the compared value, so the upper half of the word is masked off.
  EXPECT_EQ(word(blob, PROP_TYPE_OBJ_INSTANSIATION) & 0xFFFF, 1u);
  EXPECT_EQ(blob.PropById(PROP_TYPE_ATTRIBUTE)->GetChar(), 'O');
}

TEST_F(PropDefaultsTest, DefaultsNeverReplaceInheritedEntries) {
  // Built without the defaults flag, so properties that can inherit, such as the font, start as
  // inherited.
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  ASSERT_TRUE(l.PropById(PROP_TYPE_FONT)->IsInherited());
  prop_default_set(&l, PROP_TYPE_FONT, PROP_DEFAULT_VALUE, 9);
  EXPECT_TRUE(l.PropById(PROP_TYPE_FONT)->IsInherited());
  // Reads the entry's own field directly, past the inheritance, to show that the 9 was not stored
  // behind the inherited mark.
  EXPECT_EQ(l.PropById(PROP_TYPE_FONT)->value, 0u);
  prop_default_set(&l, PROP_TYPE_MERGE_TAGS, PROP_DEFAULT_VALUE, 9);  // the type lacks it
  // The width of this control isn't inheritable, so the entry is the list's own and takes the 9.
  prop_default_set(&l, PROP_TYPE_WIDTH, PROP_DEFAULT_VALUE, 9);
  EXPECT_EQ(word(l, PROP_TYPE_WIDTH), 9u);
  // The kind of the default must fit the property: a text number offered to a numeric property is
  // dropped, so the width stays 9 and doesn't become 5.
  prop_default_set(&l, PROP_TYPE_WIDTH, PROP_DEFAULT_TEXT_NO, 5);  // a text number for a number
  EXPECT_EQ(word(l, PROP_TYPE_WIDTH), 9u);
}

TEST_F(PropDefaultsTest, TextsOfTheTablesAndOfTheConstantFile) {
  CONST_TEXTS_FILE texts;
  // Has to succeed before the lists are built. Defaults given as a text number are looked up here:
  // 2030 supplies the edit format and 2037 the radio label, while "Text", "Item1, Item2" and
  // "ASIS" don't need the file.
  ASSERT_TRUE(texts.load({{2030, "UX10"}, {2037, "Radio"}}));
  PROP_LIST html_static(MODEL_CTRL_HTML_STATIC, true);
  EXPECT_STREQ(html_static.PropById(PROP_TYPE_TEXT)->GetStr(), "Text");
  PROP_LIST list(MODEL_CTRL_HTML_LISTBOX, true);
  EXPECT_STREQ(list.PropById(PROP_TYPE_LABEL)->GetStr(), "Item1, Item2");
  PROP_LIST edit(MODEL_CTRL_GUI0_EDIT, true);
  EXPECT_STREQ(edit.PropById(PROP_TYPE_VIEWED_CURRENCY)->GetStr(), "ASIS");
  EXPECT_STREQ(edit.PropById(PROP_TYPE_FORMAT)->GetStr(), "UX10");
  PROP_LIST radio(MODEL_CTRL_GUI0_RADIO, true);
  EXPECT_STREQ(radio.PropById(PROP_TYPE_LABEL)->GetStr(), "Radio");
  // This property keeps its letter in a short, while the attribute below is read as a single
  // character.
  EXPECT_EQ(radio.PropById(PROP_TYPE_SELECT_MODE)->GetShort(), 'B');
  EXPECT_EQ(radio.PropById(PROP_TYPE_ATTRIBUTE)->GetChar(), 'A');
}

TEST_F(PropDefaultsTest, DatePictureFollowsTheDateMode) {
  // The calling thread's environment record, through the settings layer.
  ENV_RECORD env;
  // Declared after the record, so the binding ends before the record it points to is destroyed.
  ENV_BINDING bind(&env);
  PROP_LIST last(MODEL_FLD_TYPE_DATE, true);
  EXPECT_STREQ(last.PropById(PROP_TYPE_PICTURE)->GetStr(), "##/##/####");
  env.runtime.set(SET_DATE_MODE, 'J');
  // Setting the runtime value isn't enough; the key is resolved so that readers of the effective
  // setting see 'J'. The assertion below confirms it before the picture is tested.
  env.resolve(SET_DATE_MODE);
  ASSERT_EQ(env_setting_char(SET_DATE_MODE), 'J');
  PROP_LIST first(MODEL_FLD_TYPE_DATE, true);
  // Mode 'J' puts the year first. The definition object further down must follow the same mode as
  // the field type.
  EXPECT_STREQ(first.PropById(PROP_TYPE_PICTURE)->GetStr(), "####/##/##");
  PROP_LIST kind(MODEL_FIELD, false, 1005);
  EXPECT_STREQ(kind.PropById(PROP_TYPE_PICTURE)->GetStr(), "####/##/##");
}

TEST_F(PropDefaultsTest, MergeTokensComeFromTheContext) {
  // No record is bound yet, so both lookup and list must cope with a missing context and give an
  // empty text.
  PROP_LIST none(MODEL_FORM_MERGE, true);
  EXPECT_STREQ(none.PropById(PROP_TYPE_TOKEN_PREFIX)->GetStr(), "");
  ENV_RECORD env;
  env.k.merge_prefix = prop_text_dup("<!$");
  env.k.merge_suffix = prop_text_dup(">");
  {
    // The inner block ends the binding, and the list built under it, before the record goes out of
    // scope.
    ENV_BINDING bind(&env);
    PROP_LIST merge(MODEL_FORM_MERGE, true);
    EXPECT_STREQ(merge.PropById(PROP_TYPE_TOKEN_PREFIX)->GetStr(), "<!$");
    EXPECT_STREQ(merge.PropById(PROP_TYPE_TOKEN_SUFFIX)->GetStr(), ">");
  }
}

TEST_F(PropDefaultsTest, ObjectKindsOfDefaults) {
  // Nested display models: a list of the named type, defaults flag as the owner's.
  PROP_LIST alpha(MODEL_FLD_TYPE_ALPHA, true);
  const PROP_LIST* gui = alpha.PropById(PROP_TYPE_MODEL_GUI_INT)->GetList();
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(gui->ModelType(), MODEL_CTRL_GUI0_EDIT);
  // The nested list takes over the flag of its owner: true here, false for the definition object
  // below, which was built without it.
  EXPECT_TRUE(gui->IsDefault());
  PROP_LIST field(MODEL_FIELD, false, 1001);
  const PROP_LIST* gui_field = field.PropById(PROP_TYPE_MODEL_GUI_INT)->GetList();
  ASSERT_NE(gui_field, nullptr);
  EXPECT_FALSE(gui_field->IsDefault());
  EXPECT_EQ(field.PropById(PROP_TYPE_MODEL_TEXTBASE)->GetList()->ModelType(), MODEL_CTRL_TEXT_EDIT);
  // A decimal number in the integer form.
  PROP_LIST slider(MODEL_CTRL_GUI0_SLIDER, true);
  // Unlike the null and default values, this property holds a bare NUM_TYPE and no PROP_VALUE
  // around it.
  const auto* step = static_cast<const NUM_TYPE*>(slider.PropById(PROP_TYPE_SLIDER_STEP)->GetValue());
  ASSERT_NE(step, nullptr);
  EXPECT_TRUE(num_is_short(*step));
  EXPECT_EQ(num_short_value(*step), 0);
  // A placement of four zero bytes stores nothing.
  PROP_LIST form(MODEL_FORM_GUI0, true);
  const uint8_t zero[4] = {0, 0, 0, 0}, some[4] = {1, 2, 3, 4};
  // Four zero bytes count as no placement, so the value pointer stays null. The second call
  // differs only in its bytes and must store them.
  prop_default_set(&form, PROP_TYPE_PLACEMENT, PROP_DEFAULT_VALUE, 0, nullptr, zero);
  EXPECT_EQ(form.PropById(PROP_TYPE_PLACEMENT)->GetValue(), nullptr);
  prop_default_set(&form, PROP_TYPE_PLACEMENT, PROP_DEFAULT_VALUE, 0, nullptr, some);
  ASSERT_NE(form.PropById(PROP_TYPE_PLACEMENT)->GetValue(), nullptr);
  EXPECT_EQ(std::memcmp(form.PropById(PROP_TYPE_PLACEMENT)->GetValue(), some, 4), 0);
}

TEST_F(PropDefaultsTest, TypesWithoutTablesStayCleared) {
  // With the flag but no selector there is no kind to choose rows by, and the type itself has
  // none, so the values stay cleared.
  PROP_LIST field(MODEL_FIELD, true);
  EXPECT_EQ(field.PropById(PROP_TYPE_ATTRIBUTE)->GetChar(), 0);
  EXPECT_STREQ(field.PropById(PROP_TYPE_PICTURE)->GetStr(), "");
  PROP_LIST activex(MODEL_CTRL_GUI0_ACTIVEX, true);
  EXPECT_EQ(activex.PropById(PROP_TYPE_WIDTH)->GetWord(), 0u);
  // Selectors outside the definition objects apply nothing.
  PROP_LIST odd(MODEL_FIELD, false, 1008);
  EXPECT_EQ(odd.PropById(PROP_TYPE_ATTRIBUTE)->GetChar(), 0);
}
