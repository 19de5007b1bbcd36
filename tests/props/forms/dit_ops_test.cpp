// Display-item operations: the value-control test, the walks of the own
// entries, the tagged record adjustments, the conversion adjustments, and
// the readers of the top, the parameters, the form mode and the context
// variables.
#include <gtest/gtest.h>

#include <cstring>

#include "base/text/local_lib.h"
#include "props/forms/dsp.h"
#include "props/refs/prop_fixups.h"
#include "settings/env_keys.h"

namespace {

struct LANGUAGE {
  explicit LANGUAGE(char letter, bool new_toolkit = false) {
    local_language_letter_set(letter);
    env_globals().enable_new_toolkit = new_toolkit ? 1 : 0;
  }
  ~LANGUAGE() {
    local_language_letter_set('E');
    env_globals().enable_new_toolkit = 0;
  }
};

void typed(DIT& d, int32_t type) { d.props()->SetModelType(type, false, PROP_MODE_DEFAULT); }

PROP_ENTRY* own(DIT& d, int32_t id) { return d.props()->PropById(id, false); }

}  // namespace

TEST(DitOps, ValueControlsAreEditsRadiosTabsListsAndCombos) {
  struct CASE {
    int32_t type;
    bool value;
  } cases[] = {
      {MODEL_CTRL_GUI0_EDIT, true},        {MODEL_CTRL_TEXT_EDIT, true},     {MODEL_CTRL_GUI0_RADIO, true},
      {MODEL_CTRL_GUI0_TAB, true},         {MODEL_CTRL_GUI0_LISTBOX, true},  {MODEL_CTRL_GUI0_COMBOBOX, true},
      {MODEL_CTRL_GUI0_STATIC, false},     {MODEL_CTRL_GUI0_PUSH_BUTTON, false},
      {MODEL_CTRL_GUI0_CHECKBOX, false},   {MODEL_CTRL_GUI0_LINE, false},    {MODEL_CTRL_GUI0_RICH_EDIT, false},
      {MODEL_CTRL_GUI0_TABLE, false},
  };
  for (const CASE& c : cases) {
    DIT d;
    typed(d, c.type);
    EXPECT_EQ(d.is_value_ctrl(), c.value) << "model type " << c.type;
  }
}

TEST(DitOps, TheWalksVisitTheOwnEntriesOnly) {
  DIT d;
  typed(d, MODEL_CTRL_GUI0_EDIT);
  // Two own entries computed by expressions 7 and 9; one inherited entry
  // whose number must not be seen.
  own(d, PROP_TYPE_COLOR)->SetInherited(false, d.props());
  own(d, PROP_TYPE_COLOR)->SetAux(7, d.props());
  own(d, PROP_TYPE_FONT)->SetInherited(false, d.props());
  own(d, PROP_TYPE_FONT)->SetAux(9, d.props());
  own(d, PROP_TYPE_VISIBLE)->SetInherited(true, d.props());
  int32_t numbers[8] = {}, owners[8] = {};
  PROP_EXPR_FIXUP fx{};
  fx.numbers = numbers;
  fx.owners = owners;
  fx.capacity = 8;
  d.for_each_own_prop(PEX_COLLECT, &fx);
  ASSERT_EQ(fx.count, 2);
  EXPECT_EQ(fx.missed, 0);
  bool seen7 = false, seen9 = false;
  for (int i = 0; i < fx.count; ++i) {
    seen7 |= numbers[i] == 7 && owners[i] == PROP_TYPE_COLOR;
    seen9 |= numbers[i] == 9 && owners[i] == PROP_TYPE_FONT;
  }
  EXPECT_TRUE(seen7 && seen9);
  // Replacing expressions 1..8 by three moves 9 to 4 and drops 7.
  PROP_EXPR_FIXUP rx{};
  rx.start = 1;
  rx.old_count = 8;
  rx.new_count = 3;
  d.for_each_own_prop(PEX_REPLACE, &rx);
  EXPECT_EQ(own(d, PROP_TYPE_COLOR)->GetAux(), 0);
  EXPECT_EQ(own(d, PROP_TYPE_FONT)->GetAux(), 4);

  // A field reference of the task itself moves as the expressions do.
  PROP_FLD_REF ref{0, 6};
  own(d, PROP_TYPE_DATA)->SetObj(&ref, false, d.props());
  PROP_FLD_FIXUP ff{};
  ff.start = 2;
  ff.old_count = 1;
  ff.new_count = 3;
  d.for_each_own_prop2(&ff, PFR_REPLACE);
  EXPECT_EQ(d.data_field(), 8);

  // An item without a list visits nothing.
  DIT bare;
  bare.attach(nullptr, nullptr);
  PROP_EXPR_FIXUP none{};
  EXPECT_EQ(bare.for_each_own_prop(PEX_COLLECT, &none), 0);
  EXPECT_EQ(bare.for_each_own_prop2(&ff, PFR_REPLACE), 0);
}

TEST(DitOps, ImportingATaggedRecordMakesItsAdjustments) {
  LANGUAGE english('E');
  // An edit with right-to-left on and a layer but no parent, flag byte set.
  DIT e;
  typed(e, MODEL_CTRL_GUI0_EDIT);
  e.rec()->flags = 0x25;
  ASSERT_TRUE(e.has_prop(PROP_TYPE_RTOL));
  e.set_rtol(1);
  e.set_layer(3);
  EXPECT_EQ(e.export_tagged(), 0);
  EXPECT_EQ(e.import_tagged(), 0);
  EXPECT_EQ(e.rec()->flags, 0);
  EXPECT_EQ(e.get_rtol(), 0);
  EXPECT_EQ(e.layer(), 0);
  // With a parent the layer stays.
  DIT col;
  typed(col, MODEL_CTRL_GUI0_EDIT);
  col.rec()->parent = 4;
  col.set_layer(2);
  col.import_tagged();
  EXPECT_EQ(col.layer(), 2);
}

TEST(DitOps, RightToLeftStaysInHebrewModeAndUnderTheNewToolkit) {
  for (int mode = 0; mode < 2; ++mode) {
    LANGUAGE lang(mode == 0 ? 'H' : 'E', mode == 1);
    DIT e;
    typed(e, MODEL_CTRL_GUI0_EDIT);
    e.set_rtol(1);
    e.import_tagged();
    EXPECT_EQ(e.get_rtol(), 1) << "mode " << mode;
  }
}

TEST(DitOps, ImportMakesARichStaticsStyleFourThreeAndATreesSingleExpandOff) {
  LANGUAGE english('E');
  for (int rich = 0; rich < 2; ++rich) {
    DIT s;
    typed(s, MODEL_CTRL_GUI0_STATIC);
    ASSERT_TRUE(s.has_prop(PROP_TYPE_STYLE_3D));
    own(s, PROP_TYPE_ENABLE_RICH)->SetInt(rich, s.props());
    own(s, PROP_TYPE_STYLE_3D)->SetShort(4, s.props());
    s.import_tagged();
    EXPECT_EQ(own(s, PROP_TYPE_STYLE_3D)->GetShort(), rich ? 3 : 4) << "rich " << rich;
  }
  DIT t;
  typed(t, MODEL_CTRL_GUI0_TREE);
  ASSERT_TRUE(t.has_prop(PROP_TYPE_SINGLE_EXPAND));
  own(t, PROP_TYPE_SINGLE_EXPAND)->SetInt(1, t.props());
  own(t, PROP_TYPE_SINGLE_EXPAND)->SetAux(5, t.props());
  t.import_tagged();
  EXPECT_EQ(t.get_single_expand(), 0);
  EXPECT_EQ(own(t, PROP_TYPE_SINGLE_EXPAND)->GetAux(), 0);
}

TEST(DitOps, ConvertingATextStaticKeepsOnlyItsFrameBitsWithoutAText) {
  struct CASE {
    char language;
    const char* text;
    uint16_t static_type, want_type;
    uint8_t width, want_width;
  } cases[] = {
      {'E', "", 0xFF, 0x61, 3, 1},      // no text: bits 0x61 kept; width 1
      {'E', "Total", 0xFF, 0, 1, 1},    // a text: no frame
      {'J', "", 0x12, 0x00, 5, 2},      // double-byte mode: above 2 gives 2
      {'J', "", 0x41, 0x41, 2, 1},      // unchanged bits, width 2 gives 1
  };
  for (const CASE& c : cases) {
    LANGUAGE lang(c.language);
    DIT s;
    typed(s, MODEL_CTRL_TEXT_STATIC);
    own(s, PROP_TYPE_TEXT)->SetStr(c.text, s.props());
    own(s, PROP_TYPE_STATIC_TYPE)->SetShort(c.static_type, s.props());
    own(s, PROP_TYPE_LINE_WIDTH_TEMP)->SetChar(c.width, s.props());
    own(s, PROP_TYPE_STYLE_3D_TEMP)->SetShort(3, s.props());
    s.convert_fixups();
    EXPECT_EQ(s.get_static_type(), c.want_type) << c.language << " '" << c.text << "'";
    EXPECT_EQ(s.get_line_width_temp(), c.want_width);
    EXPECT_EQ(s.get_style_3d_temp(), 1);
    EXPECT_EQ(s.get_line_style_temp(), 1);
  }
}

TEST(DitOps, ConvertingATextLineTakesPlainStyles) {
  for (char language : {'E', 'J'}) {
    LANGUAGE lang(language);
    DIT l;
    typed(l, MODEL_CTRL_TEXT_LINE);
    own(l, PROP_TYPE_LINE_WIDTH)->SetChar(4, l.props());
    own(l, PROP_TYPE_LINE_STYLE)->SetShort(3, l.props());
    own(l, PROP_TYPE_STYLE_3D)->SetShort(2, l.props());
    l.convert_fixups();
    EXPECT_EQ(l.get_line_width(), language == 'J' ? 2 : 1);
    EXPECT_EQ(l.get_line_style(), 1);
    EXPECT_EQ(own(l, PROP_TYPE_STYLE_3D)->GetShort(), 1);
  }
}

TEST(DitOps, AnRtfTextOfAPlainControlBecomesItsPlainText) {
  LANGUAGE english('E');
  const char* rtf = "{\\rtf1\\ansi Hello {\\b world}}";
  DIT s;
  typed(s, MODEL_CTRL_GUI0_STATIC);
  own(s, PROP_TYPE_TEXT)->SetStr(rtf, s.props());
  s.convert_fixups();
  EXPECT_STREQ(s.get_text(), "Hello world");
  // A rich static keeps its RTF; so does a text shorter than five.
  DIT r;
  typed(r, MODEL_CTRL_GUI0_STATIC);
  own(r, PROP_TYPE_ENABLE_RICH)->SetInt(1, r.props());
  own(r, PROP_TYPE_TEXT)->SetStr(rtf, r.props());
  r.convert_fixups();
  EXPECT_STREQ(r.get_text(), rtf);
  DIT p;
  typed(p, MODEL_CTRL_GUI0_STATIC);
  own(p, PROP_TYPE_TEXT)->SetStr("{\\rt", p.props());
  p.convert_fixups();
  EXPECT_STREQ(p.get_text(), "{\\rt");
}

TEST(DitOps, TopParametersFormModeAndContextVariables) {
  DIT d;
  typed(d, MODEL_CTRL_GUI0_EDIT);
  PROP_RECT r{17, 3, 5, 40};
  d.props()->SetRect(&r);
  EXPECT_EQ(d.top_value(), 17);
  EXPECT_EQ(d.parameters(), nullptr);
  DSP f;
  f.init(MODEL_FORM_TEXT);
  ASSERT_TRUE(f.has_prop(PROP_TYPE_FORM_MODE));
  f.props()->PropById(PROP_TYPE_FORM_MODE, false)->SetShort('H', f.props());
  EXPECT_EQ(f.form_mode(), 'H');
  EXPECT_EQ(f.context_vars(), nullptr);
  // A form type without the property reads 0.
  DSP g;
  g.init(MODEL_FORM_GUI0);
  EXPECT_FALSE(g.has_prop(PROP_TYPE_FORM_MODE));
  EXPECT_EQ(g.form_mode(), 0);
}
