/*
 * Works the font dialog through its combo boxes and checks what it writes back into LOGFONT and
 * CHOOSEFONT. A lambda given to drive sets the controls during the blocking ChooseFont call and
 * returns the button to press, while message boxes are recorded and answered with IDOK. Expected
 * heights are computed from the screen's resolution with the same points-to-pixels rule that
 * applications use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/w32/ctl/controls.h"
#include "platform/w32/dlg/commdlg.h"
#include "platform/w32/testing.h"

namespace {

using namespace w32;

std::vector<std::string> combo_items(HWND dlg, int id) {
  std::vector<std::string> out;
  LRESULT n = SendDlgItemMessage(dlg, id, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    char buf[64] = {};
    // CB_GETLBTEXT has no size argument, so an entry must fit 63 characters and its null.
    SendDlgItemMessage(dlg, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    out.push_back(buf);
  }
  return out;
}

// Acts like a user picking an entry. CB_SELECTSTRING searches from the top when given -1 and takes
// the first entry that begins with the text, so a short text can match a longer entry. It sends no
// notification, hence the CBN_SELCHANGE by hand, without which the dialog would not react.
void choose(HWND dlg, int id, const char* text) {
  SendDlgItemMessage(dlg, id, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
  SendMessage(dlg, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), CBN_SELCHANGE), 0);
}

class FontDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    lf = LOGFONT{};
    cf = CHOOSEFONT{};
    cf.lStructSize = sizeof cf;
    // Both input and output: a test presets lf before the call and reads the result from it
    // afterwards.
    cf.lpLogFont = &lf;
    cf.Flags = CF_SCREENFONTS | CF_EFFECTS;
  }
  void TearDown() override { testkit::set_modal_driver(nullptr); }
  void drive(std::function<int(HWND)> fn) {
    testkit::set_modal_driver([this, fn](const testkit::modal_info& m) {
      if (m.kind == "MessageBox") {
        boxes.push_back(m.text);
        return IDOK;
      }
      return fn(m.hwnd);
    });
  }
  int dpi() {
    // The null window stands for the whole screen, and its context must be released again.
    HDC dc = GetDC(nullptr);
    int d = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return d;
  }
  LOGFONT lf;
  CHOOSEFONT cf;
  std::vector<std::string> boxes;
};

TEST_F(FontDialog, TheChosenFaceSizeAndWeightComeBack) {
  std::string sample_face;
  drive([&](HWND dlg) {
    choose(dlg, cmb1, "Courier New");
    choose(dlg, cmb2, "Bold");
    choose(dlg, cmb3, "14");
    CheckDlgButton(dlg, chx2, BST_CHECKED);
    choose(dlg, cmb4, "Navy");
    // The sample is drawn in the font chosen.
    auto f = reinterpret_cast<HFONT>(SendDlgItemMessage(dlg, stc5, WM_GETFONT, 0, 0));
    LOGFONT s{};
    // Reads the font's description while the dialog is still up. With no font the name stays empty
    // and the comparison fails cleanly.
    if (f) GetObject(f, sizeof s, &s);
    sample_face = s.lfFaceName;
    return IDOK;
  });
  ASSERT_TRUE(ChooseFont(&cf));
  EXPECT_STREQ(lf.lfFaceName, "Courier New");
  EXPECT_EQ(sample_face, "Courier New");
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_EQ(lf.lfItalic, 0);
  EXPECT_EQ(lf.lfUnderline, 1);
  // A negative height asks for the character height without internal leading. At 96 dots per inch,
  // 14 points are 14 * 96 / 72 = 18.67, rounded to 19, so -19.
  EXPECT_EQ(lf.lfHeight, -MulDiv(14, dpi(), 72));
  // The two low bits hold the pitch and the higher ones the font family.
  EXPECT_EQ(lf.lfPitchAndFamily & 3, FIXED_PITCH);
  // Counted in tenths of a point.
  EXPECT_EQ(cf.iPointSize, 140);
  EXPECT_EQ(cf.rgbColors, RGB(0, 0, 128));
  EXPECT_EQ(cf.nFontType & BOLD_FONTTYPE, BOLD_FONTTYPE);
}

TEST_F(FontDialog, TheSizesUpDownAndTheStartingFont) {
  snprintf(lf.lfFaceName, LF_FACESIZE, "Times New Roman");
  lf.lfHeight = -MulDiv(12, dpi(), 72);
  lf.lfItalic = 1;
  // Without this flag the dialog would not take its starting choice from lf.
  cf.Flags |= CF_INITTOLOGFONTSTRUCT;
  std::string face, style, size_before, size_after;
  drive([&](HWND dlg) {
    char buf[64];
    GetDlgItemText(dlg, cmb1, buf, sizeof buf);
    face = buf;
    GetDlgItemText(dlg, cmb2, buf, sizeof buf);
    style = buf;
    GetDlgItemText(dlg, cmb3, buf, sizeof buf);
    size_before = buf;
    // A click on the up-down's upper half.
    RECT r;
    GetWindowRect(GetDlgItem(dlg, FONT_SIZE_UPDOWN), &r);
    // Screen coordinates, two pixels below the top edge, which keeps the click in the half that
    // counts up.
    testkit::click((r.left + r.right) / 2, r.top + 2);
    testkit::run_until_idle();
    GetDlgItemText(dlg, cmb3, buf, sizeof buf);
    size_after = buf;
    return IDOK;
  });
  ASSERT_TRUE(ChooseFont(&cf));
  EXPECT_EQ(face, "Times New Roman");
  EXPECT_EQ(style, "Italic");
  EXPECT_EQ(size_before, "12");
  EXPECT_EQ(size_after, "13");
  EXPECT_EQ(cf.iPointSize, 130);
  EXPECT_EQ(lf.lfItalic, 1);
}

TEST_F(FontDialog, FixedPitchOnlyLimitsAndCancel) {
  cf.Flags |= CF_FIXEDPITCHONLY | CF_LIMITSIZE;
  cf.nSizeMin = 8;
  cf.nSizeMax = 12;
  std::vector<std::string> faces, sizes;
  drive([&](HWND dlg) {
    faces = combo_items(dlg, cmb1);
    sizes = combo_items(dlg, cmb3);
    // Typed into the edit part, because 30 is not among the entries the limits leave in the list.
    SetDlgItemText(dlg, cmb3, "30");
    return IDOK;
  });
  EXPECT_FALSE(ChooseFont(&cf));  // the size is refused; nothing else can answer
  // Guards the loop below, which would pass without checking anything on an empty list.
  ASSERT_FALSE(faces.empty());
  for (const std::string& f : faces)
    EXPECT_TRUE(f == "Courier New" || f == "Courier" || f == "Lucida Console" || f == "Fixedsys" || f == "Terminal" ||
                f == "Consolas" || f == "DejaVu Sans Mono")
        << f;
  EXPECT_EQ(sizes, (std::vector<std::string>{"8", "9", "10", "11", "12"}));
  // One box means the dialog was answered once and then given up, not asked again and again.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Size must be between 8 and 12 points.");
  // Cancelling: FALSE, no error, the font untouched.
  snprintf(lf.lfFaceName, LF_FACESIZE, "kept");
  drive([](HWND) { return IDCANCEL; });
  EXPECT_FALSE(ChooseFont(&cf));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_STREQ(lf.lfFaceName, "kept");
  cf.lpLogFont = nullptr;
  EXPECT_FALSE(ChooseFont(&cf));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
}

}  // namespace
