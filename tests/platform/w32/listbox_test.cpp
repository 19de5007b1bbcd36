#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/w32/ctl/controls.h"
#include "platform/w32/input.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

class Lists : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    parent = CreateWindowEx(0, "Traced", "parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300, nullptr,
                            nullptr, nullptr, nullptr);
    SetForegroundWindow(parent);
    testkit::run_until_idle();
    testkit::set_message_hook([this](HWND h, UINT m, WPARAM wp, LPARAM) {
      if (h == parent && m == WM_COMMAND) {
        std::lock_guard<std::mutex> g(mx);
        codes.push_back(HIWORD(wp));
      }
    });
  }
  void TearDown() override {
    testkit::set_message_hook(nullptr);
    DestroyWindow(parent);
    testkit::run_until_idle();
  }
  HWND make(DWORD style, std::vector<const char*> items) {
    HWND l = CreateWindowEx(WS_EX_CLIENTEDGE, "ListBox", "", WS_CHILD | WS_VISIBLE | LBS_NOTIFY | style, 10, 10, 200,
                            200, parent, reinterpret_cast<HMENU>(9), nullptr, nullptr);
    for (const char* s : items) SendMessage(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    testkit::run_until_idle();
    take();
    return l;
  }
  std::vector<UINT> take() {
    std::lock_guard<std::mutex> g(mx);
    std::vector<UINT> out = codes;
    codes.clear();
    return out;
  }
  std::string at(HWND l, int i) {
    char buf[64];
    return SendMessage(l, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf)) == LB_ERR ? "(err)" : buf;
  }
  std::vector<int> selected(HWND l) {
    int items[64];
    LRESULT n = SendMessage(l, LB_GETSELITEMS, 64, reinterpret_cast<LPARAM>(items));
    return std::vector<int>(items, items + std::max<LRESULT>(n, 0));
  }
  void click_row(HWND l, int row, WPARAM keys = 0) {
    int ih = static_cast<int>(SendMessage(l, LB_GETITEMHEIGHT, 0, 0));
    if (keys & MK_SHIFT) testkit::key(VK_SHIFT, true);
    if (keys & MK_CONTROL) testkit::key(VK_CONTROL, true);
    RECT r;
    GetClientRect(l, &r);
    POINT p{20, row * ih + ih / 2};
    ClientToScreen(l, &p);
    testkit::click(p.x, p.y);
    if (keys & MK_CONTROL) testkit::key(VK_CONTROL, false);
    if (keys & MK_SHIFT) testkit::key(VK_SHIFT, false);
    testkit::run_until_idle();
  }
  void press(int vk, bool shift = false, bool ctrl = false) {
    if (shift) testkit::key(VK_SHIFT, true);
    if (ctrl) testkit::key(VK_CONTROL, true);
    testkit::key_press(vk);
    if (ctrl) testkit::key(VK_CONTROL, false);
    if (shift) testkit::key(VK_SHIFT, false);
    testkit::run_until_idle();
  }
  std::mutex mx;
  std::vector<UINT> codes;
  HWND parent = nullptr;
};

TEST_F(Lists, ASortedListOrdersAsACaseBlindComparison) {
  std::vector<std::string> words{"pear", "Apple", "banana", "apple", "Cherry", "_under", "10", "9", "zeta"};
  std::vector<const char*> in;
  for (auto& w : words) in.push_back(w.c_str());
  HWND l = make(LBS_SORT, in);
  // The model: case folded first, ties by bytes, as std::multiset with that order.
  auto less = [](const std::string& a, const std::string& b) {
    int c = strcasecmp(a.c_str(), b.c_str());
    return c ? c < 0 : strcmp(a.c_str(), b.c_str()) < 0;
  };
  std::multiset<std::string, decltype(less)> model(less);
  for (auto& w : words) model.insert(w);
  std::vector<std::string> got;
  for (int i = 0; i < SendMessage(l, LB_GETCOUNT, 0, 0); ++i) got.push_back(at(l, i));
  EXPECT_EQ(got, std::vector<std::string>(model.begin(), model.end()));
  EXPECT_EQ(SendMessage(l, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("ba")), 5);
  EXPECT_EQ(SendMessage(l, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("CHERRY")), 6);
  EXPECT_EQ(SendMessage(l, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("x")), LB_ERR);
  // Inserting at a place does not sort; out of range is refused.
  EXPECT_EQ(SendMessage(l, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("zzz")), 0);
  EXPECT_EQ(SendMessage(l, LB_INSERTSTRING, 99, reinterpret_cast<LPARAM>("x")), LB_ERR);
  EXPECT_EQ(SendMessage(l, LB_DELETESTRING, 0, 0), static_cast<LRESULT>(words.size()));
  EXPECT_EQ(SendMessage(l, LB_GETTEXTLEN, 1, 0), 1);
  EXPECT_EQ(SendMessage(l, LB_SETITEMDATA, 2, 77), TRUE);
  EXPECT_EQ(SendMessage(l, LB_GETITEMDATA, 2, 0), 77);
}

TEST_F(Lists, ASingleSelectionNotifiesOnChangeOnly) {
  HWND l = make(0, {"one", "two", "three", "four"});
  click_row(l, 1);
  EXPECT_EQ(take(), (std::vector<UINT>{LBN_SETFOCUS, LBN_SELCHANGE}));
  EXPECT_EQ(SendMessage(l, LB_GETCURSEL, 0, 0), 1);
  // The same row again (not as a double click): nothing changes, nothing is said.
  int ih = static_cast<int>(SendMessage(l, LB_GETITEMHEIGHT, 0, 0));
  SendMessage(l, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, static_cast<unsigned>(ih + ih / 2)));
  SendMessage(l, WM_LBUTTONUP, 0, MAKELPARAM(20, static_cast<unsigned>(ih + ih / 2)));
  EXPECT_TRUE(take().empty());
  press(VK_DOWN);
  press(VK_END);
  EXPECT_EQ(SendMessage(l, LB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(take(), (std::vector<UINT>{LBN_SELCHANGE, LBN_SELCHANGE}));
  testkit::type_text("t");
  testkit::run_until_idle();
  EXPECT_EQ(SendMessage(l, LB_GETCURSEL, 0, 0), 1);  // the next row starting with t, wrapping
  // LB_SETCURSEL does not notify.
  take();
  SendMessage(l, LB_SETCURSEL, 0, 0);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(SendMessage(l, LB_SETSEL, TRUE, 0), LB_ERR);
  // A double click.
  RECT r;
  GetWindowRect(l, &r);
  testkit::click(r.left + 20, r.top + 2 + ih / 2);
  testkit::click(r.left + 20, r.top + 2 + ih / 2);
  testkit::run_until_idle();
  std::vector<UINT> c = take();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), LBN_DBLCLK);
}

TEST_F(Lists, ExtendedSelectionWithShiftAndCtrl) {
  HWND l = make(LBS_EXTENDEDSEL, {"a", "b", "c", "d", "e", "f"});
  click_row(l, 1);
  EXPECT_EQ(selected(l), (std::vector<int>{1}));
  click_row(l, 3, MK_SHIFT);
  EXPECT_EQ(selected(l), (std::vector<int>{1, 2, 3}));
  click_row(l, 5, MK_CONTROL);
  EXPECT_EQ(selected(l), (std::vector<int>{1, 2, 3, 5}));
  click_row(l, 2, MK_CONTROL);
  EXPECT_EQ(selected(l), (std::vector<int>{1, 3, 5}));
  // Keys: Shift+Down extends from the anchor; Ctrl+Down moves only the caret; Ctrl+Space toggles it.
  click_row(l, 0);
  press(VK_DOWN, true);
  press(VK_DOWN, true);
  EXPECT_EQ(selected(l), (std::vector<int>{0, 1, 2}));
  press(VK_DOWN, false, true);
  press(VK_DOWN, false, true);
  EXPECT_EQ(SendMessage(l, LB_GETCARETINDEX, 0, 0), 4);
  EXPECT_EQ(selected(l), (std::vector<int>{0, 1, 2}));
  press(VK_SPACE, false, true);
  EXPECT_EQ(selected(l), (std::vector<int>{0, 1, 2, 4}));
  press(VK_UP);
  EXPECT_EQ(selected(l), (std::vector<int>{3}));
  EXPECT_EQ(SendMessage(l, LB_GETSELCOUNT, 0, 0), 1);
}

TEST_F(Lists, MultipleSelectionTogglesByClickAndSpace) {
  HWND l = make(LBS_MULTIPLESEL, {"a", "b", "c"});
  click_row(l, 0);
  click_row(l, 2);
  EXPECT_EQ(selected(l), (std::vector<int>{0, 2}));
  click_row(l, 0);
  EXPECT_EQ(selected(l), (std::vector<int>{2}));
  press(VK_UP);  // the caret moves, the selection stays
  EXPECT_EQ(selected(l), (std::vector<int>{2}));
  press(VK_SPACE);
  EXPECT_EQ(SendMessage(l, LB_GETCARETINDEX, 0, 0), 0);
  EXPECT_EQ(selected(l), (std::vector<int>{0, 2}));
  SendMessage(l, LB_SETSEL, FALSE, -1);
  EXPECT_EQ(SendMessage(l, LB_GETSELCOUNT, 0, 0), 0);
}

TEST_F(Lists, OwnerDrawnRowsAreMeasuredOnceAndDrawnByTheParent) {
  static int measured = 0;
  static std::vector<UINT> drawn;
  measured = 0;
  drawn.clear();
  trace_answer() = [](HWND, UINT m, WPARAM, LPARAM lp, bool* handled) -> LRESULT {
    if (m == WM_MEASUREITEM) {
      ++measured;
      reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = 25;
      *handled = true;
      return TRUE;
    }
    if (m == WM_DRAWITEM) {
      drawn.push_back(reinterpret_cast<DRAWITEMSTRUCT*>(lp)->itemID);
      *handled = true;
      return TRUE;
    }
    return 0;
  };
  HWND l = make(LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, {"x", "y", "z"});
  testkit::run_until_idle();
  trace_answer() = nullptr;
  EXPECT_EQ(SendMessage(l, LB_GETITEMHEIGHT, 0, 0), 25);
  EXPECT_EQ(measured, 1);
  EXPECT_EQ(drawn, (std::vector<UINT>{0, 1, 2}));
}

}  // namespace
