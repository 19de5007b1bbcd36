#include <gtest/gtest.h>

#include <algorithm>

#include "platform/w32/gdi.h"
#include "platform/w32/input.h"
#include "platform/w32/metrics.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    testkit::clear_recorders();
    owner = CreateWindowEx(0, "Traced", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
    testkit::run_until_idle();
    popup = CreatePopupMenu();
    AppendMenu(popup, MF_STRING, 101, "&Open");
    AppendMenu(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenu(popup, MF_STRING | MF_GRAYED, 102, "&Print");
    AppendMenu(popup, MF_STRING, 103, "E&xit\tAlt+F4");
  }
  void TearDown() override {
    testkit::set_modal_driver(nullptr);
    DestroyMenu(popup);
    DestroyWindow(owner);
    testkit::run_until_idle();
  }
  HWND owner = nullptr;
  HMENU popup = nullptr;
};

TEST_F(Menus, ItemsKeepTheirStates) {
  EXPECT_TRUE(IsMenu(popup));
  EXPECT_EQ(GetMenuItemCount(popup), 4);
  EXPECT_EQ(GetMenuItemID(popup, 3), 103u);
  char buf[32];
  EXPECT_EQ(GetMenuString(popup, 103, buf, sizeof buf, MF_BYCOMMAND), 12);
  EXPECT_STREQ(buf, "E&xit\tAlt+F4");
  EXPECT_EQ(EnableMenuItem(popup, 102, MF_BYCOMMAND | MF_ENABLED), static_cast<DWORD>(MF_GRAYED));
  EXPECT_EQ(EnableMenuItem(popup, 102, MF_BYCOMMAND | MF_GRAYED), static_cast<DWORD>(MF_ENABLED));
  EXPECT_EQ(CheckMenuItem(popup, 101, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
  EXPECT_TRUE(GetMenuState(popup, 101, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_EQ(CheckMenuItem(popup, 999, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(-1));
  EXPECT_TRUE(DeleteMenu(popup, 0, MF_BYPOSITION));
  EXPECT_EQ(GetMenuItemCount(popup), 3);
}

TEST_F(Menus, AMenuBarTakesItsRowFromTheClientArea) {
  RECT before, after;
  GetClientRect(owner, &before);
  HMENU bar = CreateMenu();
  AppendMenu(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "&File");
  ASSERT_TRUE(SetMenu(owner, bar));
  EXPECT_EQ(GetMenu(owner), bar);
  GetClientRect(owner, &after);
  EXPECT_EQ(before.bottom - after.bottom, GetSystemMetrics(SM_CYMENU));
  EXPECT_EQ(GetSubMenu(bar, 0), popup);
  EXPECT_TRUE(DrawMenuBar(owner));
  testkit::run_until_idle();
  // The label is drawn in the bar's row: some pixels there are the menu text colour.
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(owner, &w, &h);
  POINT c{0, 0};
  ClientToScreen(owner, &c);
  RECT wr;
  GetWindowRect(owner, &wr);
  int row_bottom = c.y - wr.top, row_top = row_bottom - GetSystemMetrics(SM_CYMENU);
  COLORREF tc = GetSysColor(COLOR_MENUTEXT);  // 0x00BBGGRR; the snapshot is 0x00RRGGBB
  uint32_t want = (GetRValue(tc) << 16) | (GetGValue(tc) << 8) | GetBValue(tc);
  int dark = 0;
  for (int y = row_top; y < row_bottom; ++y)
    for (int x = c.x - wr.left; x < c.x - wr.left + 40 && x < w; ++x)
      if (px[static_cast<size_t>(y * w + x)] == want) ++dark;
  EXPECT_GT(dark, 5);
  ASSERT_TRUE(SetMenu(owner, nullptr));
  GetClientRect(owner, &after);
  EXPECT_EQ(after.bottom, before.bottom);
  RemoveMenu(bar, 0, MF_BYPOSITION);  // the popup is the fixture's to destroy
  DestroyMenu(bar);
}

TEST_F(Menus, TheDriverNamesTheItemAndTheOwnerSeesTheLoop) {
  std::vector<testkit::modal_info> seen;
  testkit::set_modal_driver([&](const testkit::modal_info& m) {
    seen.push_back(m);
    return 103;
  });
  trace_clear();
  UINT r = static_cast<UINT>(TrackPopupMenu(popup, TPM_RETURNCMD, 100, 100, 0, owner, nullptr));
  EXPECT_EQ(r, 103u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "TrackPopupMenu");
  std::vector<UINT> t = trace_of(owner);
  auto at = [&](UINT m) { return std::find(t.begin(), t.end(), m) - t.begin(); };
  ASSERT_NE(at(WM_ENTERMENULOOP), static_cast<long>(t.size()));
  EXPECT_EQ(at(WM_ENTERMENULOOP), 0);
  EXPECT_LT(at(WM_ENTERMENULOOP), at(WM_INITMENUPOPUP));
  EXPECT_LT(at(WM_INITMENUPOPUP), at(WM_EXITMENULOOP));
  EXPECT_EQ(t.back(), WM_EXITMENULOOP);
  EXPECT_EQ(std::count(t.begin(), t.end(), WM_COMMAND), 0);  // TPM_RETURNCMD posts nothing
  testkit::run_until_idle();
  t = trace_of(owner);
  EXPECT_EQ(std::count(t.begin(), t.end(), WM_COMMAND), 0);
  EXPECT_TRUE(testkit::unanswered_modals().empty());
}

TEST_F(Menus, WithoutReturnCmdTheChoiceArrivesAsACommand) {
  testkit::set_modal_driver([&](const testkit::modal_info&) { return 101; });
  trace_clear();
  EXPECT_TRUE(TrackPopupMenu(popup, 0, 100, 100, 0, owner, nullptr));
  testkit::run_until_idle();
  bool got = false;
  {
    std::lock_guard<std::mutex> g(trace_mx());
    for (const traced& e : trace_log())
      if (e.hwnd == owner && e.msg == WM_COMMAND) got = LOWORD(e.wp) == 101 && HIWORD(e.wp) == 0;
  }
  EXPECT_TRUE(got);
}

TEST_F(Menus, KeysSkipSeparatorsAndGrayedItems) {
  // Down lands on Open, the next Down skips the separator and Print.
  testkit::set_modal_driver([&](const testkit::modal_info&) {
    testkit::key_press(VK_DOWN);
    testkit::key_press(VK_DOWN);
    testkit::key_press(VK_RETURN);
    return 0;
  });
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 100, 100, 0, owner, nullptr), 103);
  // A mnemonic chooses at once; Escape closes with nothing chosen.
  testkit::set_modal_driver([&](const testkit::modal_info&) {
    testkit::key_press('O');
    return 0;
  });
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 100, 100, 0, owner, nullptr), 101);
  testkit::set_modal_driver([&](const testkit::modal_info&) {
    testkit::key_press(VK_ESCAPE);
    return 0;
  });
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 100, 100, 0, owner, nullptr), 0);
  EXPECT_TRUE(testkit::unanswered_modals().empty());
}

TEST_F(Menus, AGrayedOrMissingChoiceIsRefusedAndCounted) {
  testkit::set_modal_driver([&](const testkit::modal_info&) { return 102; });
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 100, 100, 0, owner, nullptr), 0);
  testkit::set_modal_driver([&](const testkit::modal_info&) { return 0; });
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 100, 100, 0, owner, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_MODAL_ANSWER);
  testkit::set_modal_driver(nullptr);
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 100, 100, 0, owner, nullptr), 0);
  std::vector<std::string> u = testkit::unanswered_modals();
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0], "TrackPopupMenu: no item 102");
  EXPECT_EQ(u[1], "TrackPopupMenu");
  EXPECT_EQ(u[2], "TrackPopupMenu");
  // No popup window is left behind.
  EXPECT_EQ(FindWindow("#32768", nullptr), nullptr);
}

TEST_F(Menus, AltAndAMnemonicOpenTheBarsPopupOnItsFirstItem) {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenu(file, MF_STRING, 201, "&Open");
  AppendMenu(file, MF_STRING, 202, "&Save");
  AppendMenu(file, MF_SEPARATOR, 0, nullptr);
  AppendMenu(file, MF_STRING, 203, "E&xit");
  AppendMenu(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
  ASSERT_TRUE(SetMenu(owner, bar));
  SetForegroundWindow(owner);
  SetFocus(owner);
  testkit::run_until_idle();
  std::vector<testkit::modal_info> seen;
  testkit::set_modal_driver([&](const testkit::modal_info& m) {
    seen.push_back(m);
    testkit::key_press(VK_DOWN);    // from Open to Save
    testkit::key_press(VK_RETURN);  // chooses Save
    return 0;
  });
  trace_clear();
  testkit::key(VK_MENU, true);
  testkit::key_press('F');
  testkit::key(VK_MENU, false);
  testkit::run_until_idle();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "MenuBar");
  EXPECT_EQ(seen[0].text, "&File");
  std::vector<UINT> t = trace_of(owner);
  auto at = [&](UINT m) { return std::find(t.begin(), t.end(), m) - t.begin(); };
  EXPECT_LT(at(WM_SYSCOMMAND), at(WM_ENTERMENULOOP));
  EXPECT_LT(at(WM_ENTERMENULOOP), at(WM_INITMENU));
  EXPECT_LT(at(WM_INITMENU), at(WM_INITMENUPOPUP));
  EXPECT_LT(at(WM_INITMENUPOPUP), at(WM_EXITMENULOOP));
  EXPECT_LT(at(WM_EXITMENULOOP), at(WM_COMMAND));
  ASSERT_LT(at(WM_COMMAND), static_cast<long>(t.size()));
  WPARAM cmd = 0;
  {
    std::lock_guard<std::mutex> g(trace_mx());
    for (const traced& e : trace_log())
      if (e.hwnd == owner && e.msg == WM_COMMAND) cmd = e.wp;
  }
  EXPECT_EQ(LOWORD(cmd), 202);
  EXPECT_TRUE(testkit::unanswered_modals().empty());
  SetMenu(owner, nullptr);
  DestroyMenu(bar);
}

}  // namespace
