/*
 * Runs the common colour dialog through ChooseColor while a scripted driver plays the user. The
 * driver gets the dialog's window, reads or changes its items, and returns the id of the button
 * that ends it, so the code inside a drive() callback runs before ChooseColor returns. Results
 * come back through the CHOOSECOLOR structure and the custom colour array, both owned by the
 * fixture.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/w32/dlg/commdlg.h"
#include "platform/w32/testing.h"

namespace {

using namespace w32;

// Swaps a COLORREF, 0x00BBGGRR, into the snapshot's 0x00RRGGBB: RGB(200, 100, 50) is 0x3264C8 and
// becomes 0xC86432.
uint32_t rgb(COLORREF c) { return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// The colour at the middle of a dialog item, from a snapshot of the dialog.
uint32_t middle_of(HWND dlg, int id) {
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(dlg, &w, &h);
  RECT dr, ir;
  GetWindowRect(dlg, &dr);
  GetWindowRect(GetDlgItem(dlg, id), &ir);
  // Both rectangles are in screen coordinates, so subtracting the dialog's corner gives a position
  // in its snapshot.
  int x = (ir.left + ir.right) / 2 - dr.left, y = (ir.top + ir.bottom) / 2 - dr.top;
  return px[static_cast<size_t>(y * w + x)] & 0xFFFFFF;
}

// A global, because the hook is a plain function pointer and cannot capture a test's locals.
LPARAM g_cust = 0;
// With WM_INITDIALOG the dialog passes its CHOOSECOLOR in lParam. Returning 0 leaves the message
// to the dialog's own handling.
UINT_PTR hook(HWND, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) g_cust = reinterpret_cast<CHOOSECOLOR*>(lp)->lCustData;
  return 0;
}

class ColorDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    cc = CHOOSECOLOR{};
    cc.lStructSize = sizeof cc;
    cc.lpCustColors = custom;
    // All white, so a slot the dialog writes to stands out.
    for (COLORREF& c : custom) c = RGB(255, 255, 255);
  }
  void TearDown() override { testkit::set_modal_driver(nullptr); }
  void drive(std::function<int(HWND)> fn) {
    // The callback is copied, since the driver outlives this call. What it captures by reference
    // must live until ChooseColor returns.
    testkit::set_modal_driver([fn](const testkit::modal_info& m) { return m.kind == "Dialog" ? fn(m.hwnd) : IDOK; });
  }
  CHOOSECOLOR cc;
  COLORREF custom[16];
};

TEST_F(ColorDialog, TheFullDialogTakesRedGreenAndBlue) {
  cc.Flags = CC_FULLOPEN | CC_RGBINIT | CC_ENABLEHOOK;
  cc.rgbResult = RGB(10, 20, 30);
  cc.lpfnHook = hook;
  cc.lCustData = 5;
  UINT r = 0, g = 0, b = 0;
  drive([&](HWND dlg) {
    r = GetDlgItemInt(dlg, COLOR_RED, nullptr, FALSE);
    g = GetDlgItemInt(dlg, COLOR_GREEN, nullptr, FALSE);
    b = GetDlgItemInt(dlg, COLOR_BLUE, nullptr, FALSE);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dlg, COLOR_RED)));
    SetDlgItemInt(dlg, COLOR_RED, 200, FALSE);
    SetDlgItemInt(dlg, COLOR_GREEN, 100, FALSE);
    SetDlgItemInt(dlg, COLOR_BLUE, 50, FALSE);
    // Lets the sample repaint before its pixel is read.
    testkit::run_until_idle();
    EXPECT_EQ(middle_of(dlg, COLOR_CURRENT), 0xC86432u);  // the sample shows it
    return IDOK;
  });
  ASSERT_TRUE(ChooseColor(&cc));
  EXPECT_EQ((std::vector<UINT>{r, g, b}), (std::vector<UINT>{10, 20, 30}));
  EXPECT_EQ(cc.rgbResult, RGB(200, 100, 50));
  EXPECT_EQ(g_cust, 5);
}

TEST_F(ColorDialog, SwatchesAndCustomColoursKeptByTheCaller) {
  uint32_t swatch = 0;
  bool values_shown = true;
  drive([&](HWND dlg) {
    values_shown = IsWindowVisible(GetDlgItem(dlg, COLOR_RED));
    testkit::run_until_idle();
    swatch = middle_of(dlg, COLOR_BASIC_FIRST + 8);
    // Sent as a click would arrive: the id in the low word and BN_CLICKED, which is 0, in the high
    // word.
    SendMessage(dlg, WM_COMMAND, COLOR_BASIC_FIRST + 8, 0);  // red
    SendMessage(dlg, WM_COMMAND, COLOR_ADD, 0);
    return IDOK;
  });
  ASSERT_TRUE(ChooseColor(&cc));
  EXPECT_FALSE(values_shown);  // not opened in full
  EXPECT_EQ(swatch, 0xFF0000u);
  EXPECT_EQ(cc.rgbResult, RGB(255, 0, 0));
  EXPECT_EQ(custom[0], RGB(255, 0, 0));
  EXPECT_EQ(custom[1], RGB(255, 255, 255));
  // The next time the custom colour is there to pick; the mix button opens the values.
  uint32_t kept = 0;
  drive([&](HWND dlg) {
    testkit::run_until_idle();
    kept = middle_of(dlg, COLOR_CUSTOM_FIRST);
    SendMessage(dlg, WM_COMMAND, COLOR_MIX, 0);
    values_shown = IsWindowVisible(GetDlgItem(dlg, COLOR_RED));
    SendMessage(dlg, WM_COMMAND, COLOR_CUSTOM_FIRST, 0);
    return IDOK;
  });
  // Cleared so that the red expected afterwards can come just from picking the custom colour.
  cc.rgbResult = 0;
  ASSERT_TRUE(ChooseColor(&cc));
  EXPECT_EQ(kept, 0xFF0000u);
  EXPECT_TRUE(values_shown);
  EXPECT_EQ(cc.rgbResult, RGB(255, 0, 0));
  EXPECT_EQ(rgb(cc.rgbResult), 0xFF0000u);
}

TEST_F(ColorDialog, CancelAndBadCallsAnswerFalse) {
  cc.Flags = CC_PREVENTFULLOPEN;
  bool mix_enabled = true;
  drive([&](HWND dlg) {
    mix_enabled = IsWindowEnabled(GetDlgItem(dlg, COLOR_MIX));
    // Picks and adds a colour before cancelling, so there is something that must not be written
    // back.
    SendMessage(dlg, WM_COMMAND, COLOR_BASIC_FIRST, 0);
    SendMessage(dlg, WM_COMMAND, COLOR_ADD, 0);
    return IDCANCEL;
  });
  cc.rgbResult = RGB(1, 2, 3);
  EXPECT_FALSE(ChooseColor(&cc));
  // Zero tells a cancel by the user from a failure, as ChooseColor returns FALSE for both.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_FALSE(mix_enabled);
  EXPECT_EQ(cc.rgbResult, RGB(1, 2, 3));        // untouched
  EXPECT_EQ(custom[0], RGB(255, 255, 255));  // not written back
  cc.lpCustColors = nullptr;
  EXPECT_FALSE(ChooseColor(&cc));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
  cc.lpCustColors = custom;
  // lpfnHook is still null from SetUp, so the flag asks for a hook that is not there.
  cc.Flags = CC_ENABLEHOOK;
  EXPECT_FALSE(ChooseColor(&cc));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_NOHOOK);
  // Nobody to answer: a failure of the dialog.
  testkit::set_modal_driver(nullptr);
  cc.Flags = 0;
  EXPECT_FALSE(ChooseColor(&cc));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_DIALOGFAILURE);
}

}  // namespace
