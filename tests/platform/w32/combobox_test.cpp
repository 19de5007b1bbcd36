#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/w32/clock.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/gdi.h"
#include "platform/w32/input.h"
#include "platform/w32/metrics.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "golden.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

constexpr int ID = 12;

class Combos : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    parent = CreateWindowEx(0, "Traced", "parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300, nullptr,
                            nullptr, nullptr, nullptr);
    other = CreateWindowEx(0, "Button", "other", WS_CHILD | WS_VISIBLE, 250, 10, 80, 24, parent,
                           reinterpret_cast<HMENU>(3), nullptr, nullptr);
    SetForegroundWindow(parent);
    testkit::run_until_idle();
    testkit::set_message_hook([this](HWND h, UINT m, WPARAM wp, LPARAM) {
      if (h == parent && m == WM_COMMAND && LOWORD(wp) == ID) {
        std::lock_guard<std::mutex> g(mx);
        codes.push_back(HIWORD(wp));
      }
    });
  }
  void TearDown() override {
    testkit::set_message_hook(nullptr);
    trace_answer() = nullptr;
    DestroyWindow(parent);
    testkit::run_until_idle();
  }
  HWND make(DWORD style, std::vector<const char*> items, int height = 150) {
    HWND c = CreateWindowEx(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 10, 10, 160, height, parent,
                            reinterpret_cast<HMENU>(ID), nullptr, nullptr);
    for (const char* s : items) SendMessage(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    testkit::run_until_idle();
    take();
    return c;
  }
  std::vector<UINT> take() {
    std::lock_guard<std::mutex> g(mx);
    std::vector<UINT> out = codes;
    codes.clear();
    return out;
  }
  static std::string text(HWND h) {
    char buf[128] = {};
    GetWindowText(h, buf, sizeof buf);
    return buf;
  }
  static HWND dropped_list() {
    // The popup list of the combo: the only shown window of its class.
    HWND found = nullptr;
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
          char cls[32];
          GetClassName(h, cls, sizeof cls);
          if (strcmp(cls, "ComboLBox") == 0 && IsWindowVisible(h)) *reinterpret_cast<HWND*>(lp) = h;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }
  void press(int vk, bool alt = false) {
    if (alt) testkit::key(VK_MENU, true);
    testkit::key_press(vk);
    if (alt) testkit::key(VK_MENU, false);
    testkit::run_until_idle();
  }
  void click_at(HWND h, int x, int y) {
    POINT p{x, y};
    ClientToScreen(h, &p);
    testkit::click(p.x, p.y);
    testkit::run_until_idle();
  }
  std::mutex mx;
  std::vector<UINT> codes;
  HWND parent = nullptr, other = nullptr;
};

TEST_F(Combos, DropDownListKeysDropChooseAndCancel) {
  HWND c = make(CBS_DROPDOWNLIST, {"apple", "banana", "cherry", "cranberry", "date"});
  SetFocus(c);
  testkit::run_until_idle();
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_SETFOCUS}));
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), CB_ERR);
  // Closed: arrows move the selection, one notification each.
  press(VK_DOWN);
  press(VK_DOWN);
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_SELCHANGE, CBN_SELCHANGE}));
  EXPECT_EQ(text(c), "banana");
  // F4 drops; arrows move the highlight and the selection; Enter closes.
  press(VK_F4);
  EXPECT_EQ(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0), TRUE);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_DROPDOWN}));
  HWND list = dropped_list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(GetCapture(), list);
  EXPECT_EQ(GetFocus(), c);  // the keyboard stays with the combo
  press(VK_DOWN);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_SELCHANGE}));
  press(VK_RETURN);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_SELENDOK, CBN_CLOSEUP}));
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 2);
  EXPECT_FALSE(IsWindowVisible(list));
  EXPECT_EQ(GetCapture(), nullptr);
  // Alt+Down drops, Escape cancels; Alt+Up toggles too.
  press(VK_DOWN, true);
  press(VK_ESCAPE);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));
  press(VK_UP, true);
  press(VK_UP, true);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP}));
  EXPECT_EQ(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0), FALSE);
  // Type-ahead: "cr" finds cranberry; "d" then, after the pause, "a" finds apple.
  testkit::type_text("cr");
  testkit::run_until_idle();
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_SELCHANGE}));  // "c" stays on cherry; "cr" moves
  virtual_clock vc(GetTickCount());
  set_clock(&vc);
  testkit::type_text("d");
  testkit::run_until_idle();
  vc.advance(1500);
  testkit::type_text("a");
  testkit::run_until_idle();
  set_clock(nullptr);
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 0);
  // A repeated letter steps through the rows it starts.
  testkit::type_text("c");
  testkit::type_text("c");
  testkit::run_until_idle();
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 3);
  take();
  // Focus out while dropped: the list closes unchosen.
  press(VK_F4);
  SetFocus(other);
  testkit::run_until_idle();
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP, CBN_KILLFOCUS}));
  EXPECT_EQ(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0), FALSE);
}

TEST_F(Combos, TheDroppedListTakesTheMouse) {
  HWND c = make(CBS_DROPDOWNLIST, {"one", "two", "three", "four"});
  RECT wr;
  GetWindowRect(c, &wr);
  click_at(c, 20, 5);  // a press anywhere on a drop-down list drops it
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_SETFOCUS, CBN_DROPDOWN}));
  HWND list = dropped_list();
  ASSERT_NE(list, nullptr);
  RECT lr;
  GetWindowRect(list, &lr);
  // Below the combo, as wide, whole rows: asked 150 - field height.
  int ih = static_cast<int>(SendMessage(c, CB_GETITEMHEIGHT, 0, 0));
  EXPECT_EQ(lr.left, wr.left);
  EXPECT_EQ(lr.top, wr.bottom);
  EXPECT_EQ(lr.right - lr.left, wr.right - wr.left);
  EXPECT_EQ(lr.bottom - lr.top, 4 * ih + 2);  // four rows fit; no more than there are
  RECT dr;
  SendMessage(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dr));
  EXPECT_EQ(dr.top, wr.top);
  EXPECT_EQ(dr.bottom, lr.bottom);
  // A click on the third row chooses it.
  click_at(list, 20, 2 * ih + ih / 2);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(GetCapture(), nullptr);
  // Hovering moves the highlight only; a press outside closes, the click eaten.
  click_at(c, 20, 5);
  take();
  POINT p{20, ih / 2};
  ClientToScreen(list, &p);
  testkit::mouse_move(p.x, p.y);
  testkit::run_until_idle();
  EXPECT_TRUE(take().empty());
  trace_clear();
  click_at(parent, 200, 250);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_SELENDCANCEL, CBN_CLOSEUP}));
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 2);
  std::vector<UINT> seen = trace_of(parent);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_LBUTTONDOWN), 0);
  // A press that drops, dragged and released over a row, chooses it.
  POINT down{20, 5};
  ClientToScreen(c, &down);
  testkit::mouse_move(down.x, down.y);
  mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
  testkit::run_until_idle();
  POINT row{20, ih + ih / 2};
  ClientToScreen(list, &row);
  testkit::mouse_move(row.x, row.y);
  mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
  testkit::run_until_idle();
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 1);
  // Released on the combo itself, the list stays dropped.
  click_at(c, 20, 5);
  EXPECT_EQ(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0), TRUE);
  SendMessage(c, CB_SHOWDROPDOWN, FALSE, 0);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));
}

TEST_F(Combos, DropDownEditTypesAndTheListFollows) {
  HWND c = make(CBS_DROPDOWN | CBS_AUTOHSCROLL, {"apple", "banana", "blueberry"});
  HWND edit = GetDlgItem(c, CB_EDIT_ID);
  ASSERT_NE(edit, nullptr);
  SetFocus(c);
  testkit::run_until_idle();
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_SETFOCUS}));
  testkit::type_text("bl");
  testkit::run_until_idle();
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_EDITUPDATE, CBN_EDITCHANGE, CBN_EDITUPDATE, CBN_EDITCHANGE}));
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), CB_ERR);
  // Dropped, the list opens on the row the text starts; Enter takes it.
  press(VK_F4);
  HWND list = dropped_list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 2);
  press(VK_RETURN);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
  EXPECT_EQ(text(c), "blueberry");
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 2);
  // Up moves the selection and the edit's text, all of it selected.
  press(VK_UP);
  EXPECT_EQ(text(edit), "banana");
  EXPECT_EQ(SendMessage(c, CB_GETEDITSEL, 0, 0), static_cast<LRESULT>(MAKELPARAM(0, 6)));
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_SELCHANGE}));
  // Setting the text or the selection by message says nothing.
  SetWindowText(c, "kiwi");
  SendMessage(c, CB_SETCURSEL, 0, 0);
  EXPECT_EQ(text(c), "apple");
  EXPECT_TRUE(take().empty());
  // The limit reaches the edit; a click on the edit does not drop.
  EXPECT_EQ(SendMessage(c, CB_LIMITTEXT, 3, 0), TRUE);
  EXPECT_EQ(SendMessage(edit, EM_GETLIMITTEXT, 0, 0), 3);
  click_at(c, 10, 5);
  EXPECT_EQ(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0), FALSE);
  RECT cr;
  GetClientRect(c, &cr);
  click_at(c, cr.right - 5, 5);  // the button
  EXPECT_EQ(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0), TRUE);
  press(VK_ESCAPE);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));
}

TEST_F(Combos, SimpleComboListIsAlwaysShown) {
  HWND c = make(CBS_SIMPLE | CBS_SORT, {"pear", "Apple", "fig"});
  HWND list = GetDlgItem(c, CB_LIST_ID);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(IsWindowVisible(list));
  char buf[32];
  SendMessage(c, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buf));
  EXPECT_STREQ(buf, "Apple");
  EXPECT_EQ(SendMessage(c, CB_GETLBTEXTLEN, 2, 0), 4);
  RECT wr;
  GetWindowRect(c, &wr);
  EXPECT_EQ(wr.bottom - wr.top, 150);  // a simple combo keeps its height
  int ih = static_cast<int>(SendMessage(c, CB_GETITEMHEIGHT, 0, 0));
  click_at(list, 20, ih + ih / 2);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_SETFOCUS, CBN_SELENDOK, CBN_SELCHANGE}));
  EXPECT_EQ(text(c), "fig");
  EXPECT_EQ(GetFocus(), GetDlgItem(c, CB_EDIT_ID));
  click_at(list, 20, ih + ih / 2);
  EXPECT_EQ(take(), (std::vector<UINT>{CBN_DBLCLK}));
  EXPECT_EQ(SendMessage(c, CB_SHOWDROPDOWN, TRUE, 0), TRUE);
  EXPECT_EQ(SendMessage(c, CB_GETDROPPEDSTATE, 0, 0), FALSE);
  EXPECT_TRUE(take().empty());
}

TEST_F(Combos, ItemsKeepTheSelectionInPlace) {
  HWND c = make(CBS_DROPDOWNLIST, {"a", "b", "c"});
  SendMessage(c, CB_SETCURSEL, 1, 0);
  EXPECT_EQ(SendMessage(c, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("z")), 0);
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(text(c), "b");
  EXPECT_EQ(SendMessage(c, CB_DELETESTRING, 0, 0), 3);
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessage(c, CB_DELETESTRING, 1, 0), 2);
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessage(c, CB_DELETESTRING, 7, 0), CB_ERR);
  EXPECT_EQ(SendMessage(c, CB_SETCURSEL, 9, 0), CB_ERR);
  EXPECT_EQ(SendMessage(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("C")), 1);
  EXPECT_EQ(SetWindowText(c, "a") ? 1 : 0, 1);
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(SendMessage(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("nothing")), CB_ERR);
  EXPECT_EQ(SendMessage(c, CB_SETITEMDATA, 1, 99), TRUE);
  EXPECT_EQ(SendMessage(c, CB_GETITEMDATA, 1, 0), 99);
  EXPECT_EQ(SendMessage(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("C")), 1);
  EXPECT_EQ(SendMessage(c, CB_GETEDITSEL, 0, 0), CB_ERR);
  SendMessage(c, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessage(c, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(GetWindowTextLength(c), 0);
  EXPECT_TRUE(take().empty());
}

// The heights an owner-drawn list is fitted with: the field's, then the rows',
// and a window height that holds the field and the dropped list.
TEST_F(Combos, OwnerDrawnFieldAndRowsAreMeasuredAndDrawnByTheParent) {
  static std::vector<std::pair<UINT, UINT>> measured;  // (type, item)
  static std::vector<std::pair<UINT, UINT>> drawn;     // (item, state)
  measured.clear();
  drawn.clear();
  trace_answer() = [](HWND, UINT m, WPARAM, LPARAM lp, bool* handled) -> LRESULT {
    if (m == WM_MEASUREITEM) {
      auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      measured.emplace_back(mis->CtlType, mis->itemID);
      mis->itemHeight = mis->itemID == static_cast<UINT>(-1) ? 18 : 16;
      *handled = true;
      return TRUE;
    }
    if (m == WM_DRAWITEM) {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      EXPECT_EQ(dis->CtlType, ODT_COMBOBOX);
      EXPECT_EQ(dis->CtlID, static_cast<UINT>(ID));
      drawn.emplace_back(dis->itemID, dis->itemState & ODS_COMBOBOXEDIT);
      *handled = true;
      return TRUE;
    }
    return 0;
  };
  HWND c = make(CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL, {"x", "y", "z"});
  EXPECT_EQ(SendMessage(c, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 18);
  EXPECT_EQ(SendMessage(c, CB_GETITEMHEIGHT, 0, 0), 16);
  ASSERT_GE(measured.size(), 2u);
  EXPECT_EQ(measured[0], (std::pair<UINT, UINT>{ODT_COMBOBOX, static_cast<UINT>(-1)}));
  EXPECT_EQ(measured[1], (std::pair<UINT, UINT>{ODT_COMBOBOX, 0u}));
  RECT wr;
  GetWindowRect(c, &wr);
  EXPECT_EQ(wr.bottom - wr.top, 18 + 6);
  // The fitting: field 20, then the window asked for three rows of 15 below it.
  EXPECT_EQ(SendMessage(c, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 20), 0);
  GetWindowRect(c, &wr);
  int extra = wr.bottom - wr.top - 20;
  EXPECT_EQ(extra, 6);
  EXPECT_EQ(SendMessage(c, CB_SETITEMHEIGHT, 0, 15), 0);
  EXPECT_EQ(SendMessage(c, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 0), CB_ERR);
  SetWindowPos(c, nullptr, 10, 10, 160, 15 * 3 + 20 + 3 + 20, SWP_NOZORDER);
  GetWindowRect(c, &wr);
  EXPECT_EQ(wr.bottom - wr.top, 26);  // the window stays the field
  drawn.clear();
  SendMessage(c, CB_SETCURSEL, 1, 0);
  SendMessage(c, CB_SHOWDROPDOWN, TRUE, 0);
  testkit::run_until_idle();
  RECT lr;
  GetWindowRect(dropped_list(), &lr);
  EXPECT_EQ(lr.bottom - lr.top, 3 * 15 + 2);
  // The field drawn with the combo-edit state; the three rows without.
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::pair<UINT, UINT>{1u, ODS_COMBOBOXEDIT}), drawn.end());
  for (UINT i = 0; i < 3; ++i) EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::pair<UINT, UINT>{i, 0u}), drawn.end());
  SendMessage(c, CB_SHOWDROPDOWN, FALSE, 0);
}

// A dropped combo on the screen: the field, the pressed button and the list
// with its highlighted row, at the places computed from the metrics.
TEST_F(Combos, ADroppedComboPaintsAtComputedPlaces) {
  HWND c = make(CBS_DROPDOWNLIST, {"red", "green", "blue"});
  SetFocus(c);
  SendMessage(c, CB_SETCURSEL, 1, 0);
  SendMessage(c, CB_SHOWDROPDOWN, TRUE, 0);
  testkit::run_until_idle();
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(nullptr, &w, &h);
  auto at = [&](HWND win, int x, int y) {
    POINT p{x, y};
    ClientToScreen(win, &p);
    return px[static_cast<size_t>(p.y * w + p.x)] & 0xFFFFFF;
  };
  auto rgb = [](int index) {
    COLORREF c = GetSysColor(index);
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
  };
  HWND list = dropped_list();
  ASSERT_NE(list, nullptr);
  int ih = static_cast<int>(SendMessage(c, CB_GETITEMHEIGHT, 0, 0));
  // The list: the highlighted row (green) and a plain one.
  EXPECT_EQ(at(list, 1, ih + 1), rgb(COLOR_HIGHLIGHT));
  EXPECT_EQ(at(list, 1, 2 * ih + 1), rgb(COLOR_WINDOW));
  // The field while dropped is not highlighted; the button's face beside it.
  RECT cr;
  GetClientRect(c, &cr);
  int bw = GetSystemMetrics(SM_CXVSCROLL);
  EXPECT_EQ(at(c, cr.right - bw - 6, cr.bottom / 2), rgb(COLOR_WINDOW));
  EXPECT_EQ(at(c, cr.right - 2 - bw + 2, 4), rgb(COLOR_BTNFACE));
  // The arrow: dark pixels in the middle of the button.
  int dark = 0;
  for (int y = 0; y < cr.bottom; ++y)
    for (int x = cr.right - 2 - bw; x < cr.right - 2; ++x)
      if (at(c, x, y) == rgb(COLOR_BTNTEXT)) ++dark;
  EXPECT_GT(dark, 4);
  // Closed and focused: the field shows the selection highlighted.
  SendMessage(c, CB_SHOWDROPDOWN, FALSE, 0);
  testkit::run_until_idle();
  px = testkit::snapshot(nullptr, &w, &h);
  EXPECT_EQ(at(c, 4, cr.bottom / 2 - 3), rgb(COLOR_HIGHLIGHT));
}

TEST_F(Combos, GoldenDroppedCombo) {
  HWND c = make(CBS_DROPDOWNLIST, {"red", "green", "blue", "yellow"});
  SetFocus(c);
  SendMessage(c, CB_SETCURSEL, 2, 0);
  SendMessage(c, CB_SHOWDROPDOWN, TRUE, 0);
  testkit::run_until_idle();
  HWND list = dropped_list();
  ASSERT_NE(list, nullptr);
  RECT cr, lr;
  GetWindowRect(c, &cr);
  GetWindowRect(list, &lr);
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(nullptr, &w, &h);
  int cw = std::max(cr.right, lr.right) - cr.left, ch = std::max(cr.bottom, lr.bottom) - cr.top;
  EXPECT_EQ(golden_mismatch("combo_dropped", crop(px, w, cr.left, cr.top, cw, ch), cw, ch), 0)
      << "see " << QUARN_TEST_BINARY_DIR << "/combo_dropped.png";
}

}  // namespace
