// The window property set of each form kind, against the recording window
// layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "props/forms/dsp.h"
#include "settings/lognames.h"
#include "support/engine_ctx_rig.h"
#include "support/fake_win_form.h"

namespace {

// Sets a number only where the form's type has the property, so that one fill serves all the form
// kinds. Without the test, PropById would hand back the shared empty entry instead of one of the
// list's own.
void put(DSP& f, int32_t id, int32_t v) {
  if (f.props()->PropExists(id)) f.props()->PropById(id, false)->SetInt(v, f.props());
}
void put_text(DSP& f, int32_t id, const char* t) {
  if (f.props()->PropExists(id)) f.props()->PropById(id, false)->SetStr(t, f.props());
}

// init has to come first because it makes the list for the kind, and prepare last because it
// carries the values just set into the layout.
void fill(DSP& f, int32_t kind) {
  f.init(kind);
  f.header()->form_class = 9;
  put(f, PROP_TYPE_COLOR, 5);
  put(f, PROP_TYPE_FONT, 6);
  put_text(f, PROP_TYPE_NAME, "Orders");
  put_text(f, PROP_TYPE_WALLPAPER, "paper.bmp");
  put(f, PROP_TYPE_SPLIT_OFFSET_PERCENT, 25);
  put(f, PROP_TYPE_LEFT, 1);
  put(f, PROP_TYPE_TOP, 2);
  put(f, PROP_TYPE_WIDTH, 300);
  put(f, PROP_TYPE_HEIGHT, 200);
  f.prepare(false);
}

}  // namespace

TEST(WindowProps, OrderOfEachKind) {
  using V = std::vector<int32_t>;
  // The expected property numbers are compared as a sequence, so the order of the calls counts
  // too. The last two kinds set no property, yet a window is still opened for them.
  const struct {
    int32_t kind;
    V props;
  } cases[] = {
      {MODEL_FORM_GUI0, {64, 35, 1, 2, 4, 5, 6, 24, 26, 25, 27, 18, 7, 52, 28, 76}},
      {MODEL_FORM_HTML, {47, 35, 2, 4, 5, 52, 41, 55, 57, 38, 18}},
      {MODEL_FORM_BROWSER, {35, 5, 6, 24, 26, 25, 18, 7, 52, 28}},
      {MODEL_FORM_FRAMESET, {2, 4, 5, 52, 44, 46, 45, 57}},
      {MODEL_FORM_GUI1, {64, 2, 4, 18, 7, 52, 5}},
      {MODEL_FORM_TEXT, {64, 2, 4, 18, 7, 52, 5}},
      {MODEL_FORM_MERGE, {}},
      {MODEL_WEBONLINE_RESPONSE, {}},
  };
  for (const auto& k : cases) {
    // A new recorder for each kind, so that no calls are left over from the one before.
    FAKE_WIN_FORM win;
    DSP f;
    fill(f, k.kind);
    EXPECT_EQ(f.apply_window_props(0), 100) << k.kind;  // opened when none is given
    EXPECT_EQ(win.opened.size(), 1u);
    EXPECT_EQ(win.props(), k.props) << "kind " << k.kind;
    for (const auto& c : win.calls) EXPECT_EQ(c.win, 100);
  }
}

TEST(WindowProps, ValuesOfAGuiForm) {
  FAKE_WIN_FORM win;
  DSP f;
  fill(f, MODEL_FORM_GUI0);
  put(f, PROP_TYPE_TITLE_BAR, 0);
  // A window that is passed in is used and returned as it is, and none is opened.
  EXPECT_EQ(f.apply_window_props(7), 7);
  EXPECT_TRUE(win.opened.empty());
  EXPECT_EQ(win.find(WPROP_FRAME)->value, WFRAME_NO_TITLE);
  EXPECT_EQ(win.find(WPROP_NAME)->text, "Orders");
  // The name travels with its length, 6 for "Orders", while the wallpaper below is passed with a
  // count of 0.
  EXPECT_EQ(win.find(WPROP_NAME)->count, 6);
  EXPECT_EQ(win.find(WPROP_WALLPAPER)->text, "paper.bmp");
  EXPECT_EQ(win.find(WPROP_WALLPAPER)->count, 0);
  // The percentage is turned into a fraction: 25 becomes 0.25.
  EXPECT_FLOAT_EQ(win.find(WPROP_SPLIT_OFFSET)->number, 0.25f);
  // The words are in the order top, left, height, width, although fill sets left before top.
  EXPECT_EQ(win.find(WPROP_RECT)->words, (std::vector<int32_t>{2, 1, 200, 300}));
  EXPECT_EQ(win.find(WPROP_FORM_CLASS)->value, 9);
  EXPECT_EQ(win.find(WPROP_MODAL)->value, 0);
  // Emptied so that find can only meet calls of the second run.
  win.calls.clear();
  put(f, PROP_TYPE_TITLE_BAR, 1);
  // The flag word of the calling thread's event context.
  ENGINE_CTX_RIG engine;
  engine.ctx().events.flags_assign(1);
  f.apply_window_props(7);
  EXPECT_EQ(win.find(WPROP_FRAME)->value, WFRAME_TITLE);
  EXPECT_EQ(win.find(WPROP_MODAL)->value, 1);
}

TEST(WindowProps, HtmlFormWithoutHyperlinksAndWithAnApplicationDirectory) {
  FAKE_WIN_FORM win;
  DSP f;
  fill(f, MODEL_FORM_HTML);
  // The process-wide path switch has no source yet: the test turns it on.
  FORMS_SERVICES s = forms_services();
  s.wallpaper_app_dir = [] { return true; };
  const FORMS_SERVICES saved = forms_services_set(s);
  // The logical names of the calling thread's context put the main
  // application's base directory (its header's) in front of the relative path.
  {
    ENGINE_CTX_RIG engine;
    engine.base_dir("/app/");
    f.apply_window_props(3);
  }
  // Put back before the checks, so the switched-on path setting does not reach other tests.
  forms_services_set(saved);
  // The hyperlink property is still sent, as a null pointer with count 0.
  EXPECT_EQ(win.find(WPROP_HYPERLINKS)->ptr, nullptr);
  EXPECT_EQ(win.find(WPROP_HYPERLINKS)->count, 0);
  EXPECT_EQ(win.find(WPROP_WALLPAPER)->text, "/app/paper.bmp");
}

TEST(WindowProps, ADialogTakesItsLayoutFromItsProperties) {
  FAKE_WIN_FORM win;
  DSP f;
  fill(f, MODEL_FORM_GUI0);
  f.props()->SetIsDialog(true);
  // Changed after fill has already run prepare, and not prepared again: 444 can reach the window
  // only because a dialog reads its properties directly.
  put(f, PROP_TYPE_WIDTH, 444);
  put(f, PROP_TYPE_HOR_FAC, 8);
  f.apply_window_props(3);
  EXPECT_EQ(win.find(WPROP_RECT)->words, (std::vector<int32_t>{2, 1, 200, 444}));
  EXPECT_EQ(win.find(WPROP_UNIT)->words[1], 8);
}
