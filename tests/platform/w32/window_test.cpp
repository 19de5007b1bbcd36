/*
 * Drives the window layer through its Win32-style calls and checks what a caller can observe:
 * message order, activation and focus, handle validity, stacking and geometry. Windows of the
 * "Traced" class record their messages in a shared log, which the tests read either for one window
 * or whole. The usual course is to create, clear the log, act and compare, so that creation
 * messages do not mix with those of the act. The log and the answer hook outlive a single test, so
 * the fixture clears the log beforehand and removes leftover windows and the hook afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>

#include "platform/w32/input.h"
#include "platform/w32/metrics.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    trace_clear();
  }
  void TearDown() override {
    // Windows left by a test would appear in a later test's z-order walk or hold its activation,
    // so the thread's top-level windows go here; their children and owned windows go with them.
    // Returning TRUE keeps the enumeration going.
    EnumThreadWindows(GetCurrentThreadId(), [](HWND h, LPARAM) -> BOOL {
      DestroyWindow(h);
      return TRUE;
    }, 0);
    // A hook left in place would still answer messages in the next test, for example refusing its
    // WM_CREATE.
    trace_answer() = nullptr;
  }
  // The window stays hidden unless the style has WS_VISIBLE. Its origin (10, 10) and size 200 by
  // 150 are relied on by expected values further down, so changing them breaks those sums.
  static HWND top(const char* name, DWORD style = WS_OVERLAPPEDWINDOW, HWND owner = nullptr) {
    return CreateWindowEx(0, "Traced", name, style, 10, 10, 200, 150, owner, nullptr, nullptr, nullptr);
  }
};

struct order_case {
  const char* what;
  std::vector<UINT> expected;
};

TEST_F(Windows, CreatingAHiddenTopLevelWindowSendsTheCreationMessagesInOrder) {
  HWND h = top("main");
  ASSERT_NE(h, nullptr);
  // WM_GETMINMAXINFO comes before WM_NCCREATE, so a window procedure must cope with a message that
  // precedes its own set-up.
  std::vector<UINT> want = {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE};
  EXPECT_EQ(trace_of(h), want);
  char text[16];
  // The length returned leaves out the terminator: 4 for "main", though five bytes are written.
  EXPECT_EQ(GetWindowText(h, text, sizeof text), 4);
  EXPECT_STREQ(text, "main");
}

TEST_F(Windows, MessageOrderOfShowMoveSizeActivationAndDestruction) {
  HWND a = top("a");
  trace_clear();
  ShowWindow(a, SW_SHOW);
  // No window was active before, so showing this one also activates the application; that is why
  // WM_ACTIVATEAPP is in the list.
  std::vector<UINT> show = {WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE,
                            WM_SETFOCUS,   WM_NCPAINT,           WM_ERASEBKGND,  WM_WINDOWPOSCHANGED};
  EXPECT_EQ(trace_of(a), show);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetFocus(), a);

  trace_clear();
  // Only the position changes, from (10, 10) to (30, 40). With the size still 200 by 150 there is
  // no WM_NCCALCSIZE, WM_SIZE or repaint.
  MoveWindow(a, 30, 40, 200, 150, TRUE);
  std::vector<UINT> move = {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE};
  EXPECT_EQ(trace_of(a), move);

  trace_clear();
  // The reverse case: the origin stays at (30, 40) while the size grows to 260 by 170, so WM_SIZE
  // arrives and WM_MOVE does not.
  MoveWindow(a, 30, 40, 260, 170, TRUE);
  std::vector<UINT> size = {WM_WINDOWPOSCHANGING, WM_GETMINMAXINFO, WM_NCCALCSIZE, WM_NCPAINT,
                            WM_ERASEBKGND,        WM_WINDOWPOSCHANGED, WM_SIZE};
  EXPECT_EQ(trace_of(a), size);
  RECT r;
  GetWindowRect(a, &r);
  EXPECT_EQ(r.right - r.left, 260);

  HWND b = top("b");
  ShowWindow(b, SW_SHOW);
  ASSERT_EQ(GetActiveWindow(), b);
  trace_clear();
  SetActiveWindow(a);
  // Pairs of window and message are compared because the interleaving matters: a is raised, b is
  // deactivated before a is activated, and the focus moves last. Both windows belong to one
  // application, so WM_ACTIVATEAPP is absent.
  std::vector<std::pair<HWND, UINT>> act = {
      {a, WM_WINDOWPOSCHANGING}, {a, WM_WINDOWPOSCHANGED}, {b, WM_NCACTIVATE}, {b, WM_ACTIVATE},
      {a, WM_NCACTIVATE},        {a, WM_ACTIVATE},         {b, WM_KILLFOCUS}, {a, WM_SETFOCUS}};
  EXPECT_EQ(trace_all(), act);
  DestroyWindow(b);
  ASSERT_EQ(GetActiveWindow(), a);

  // For a WS_CHILD window the menu argument carries the control id, here 7, which is why an
  // integer is cast to HMENU.
  HWND child = CreateWindowEx(0, "Traced", "c", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, a, reinterpret_cast<HMENU>(7),
                              nullptr, nullptr);
  HWND owned = top("owned", WS_POPUP, a);
  ASSERT_NE(child, nullptr);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), a);
  trace_clear();
  DestroyWindow(a);
  // The owned window is gone completely before its owner starts to go. The owner is then hidden
  // and loses activation and focus while still a valid window. WM_DESTROY runs from parent to
  // child, so the parent can still reach its children there; WM_NCDESTROY runs from child to
  // parent, so by then they no longer exist.
  std::vector<std::pair<HWND, UINT>> destroy = {
      {owned, WM_DESTROY},    {owned, WM_NCDESTROY}, {a, WM_WINDOWPOSCHANGING}, {a, WM_WINDOWPOSCHANGED},
      {a, WM_NCACTIVATE},     {a, WM_ACTIVATE},      {a, WM_ACTIVATEAPP},       {a, WM_KILLFOCUS},
      {a, WM_DESTROY},        {child, WM_DESTROY},   {child, WM_NCDESTROY},     {a, WM_NCDESTROY}};
  EXPECT_EQ(trace_all(), destroy);
  EXPECT_FALSE(IsWindow(a));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(Windows, AChildIsCreatedNotifiesItsParentAndShowsWithoutActivation) {
  HWND p = top("p");
  trace_clear();
  HWND c = CreateWindowEx(0, "Traced", "", WS_CHILD | WS_VISIBLE, 1, 2, 30, 40, p, reinterpret_cast<HMENU>(5),
                          nullptr, nullptr);
  // Unlike a top-level window, a child gets no WM_GETMINMAXINFO here. The parent is notified after
  // the child's creation messages but before the child is shown.
  std::vector<std::pair<HWND, UINT>> want = {
      {c, WM_NCCREATE},   {c, WM_NCCALCSIZE},          {c, WM_CREATE},
      {c, WM_SIZE},       {c, WM_MOVE},                {p, WM_PARENTNOTIFY},
      {c, WM_SHOWWINDOW}, {c, WM_WINDOWPOSCHANGING},   {c, WM_WINDOWPOSCHANGED}};
  EXPECT_EQ(trace_all(), want);
  EXPECT_EQ(GetParent(c), p);
  EXPECT_EQ(GetDlgItem(p, 5), c);
  EXPECT_EQ(GetDlgCtrlID(c), 5);
  EXPECT_TRUE(IsChild(p, c));
  EXPECT_FALSE(IsWindowVisible(c));  // its parent is hidden
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST_F(Windows, CreateFailsWhenTheProcedureRefuses) {
  // A result of -1 from WM_CREATE refuses the window. The handled flag is set for that message
  // alone, so the hook does not claim any other.
  trace_answer() = [](HWND, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    *handled = m == WM_CREATE;
    return -1;
  };
  HWND h = top("no");
  EXPECT_EQ(h, nullptr);
  auto all = trace_all();
  // The size is unsigned, so without this guard the subtraction below would wrap on a log of fewer
  // than two entries.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2].second, WM_DESTROY);
  EXPECT_EQ(all.back().second, WM_NCDESTROY);
  // CreateWindowEx returned null, so the log is the one place from which the refused window's
  // handle can be had.
  EXPECT_FALSE(IsWindow(all.back().first));
}

TEST_F(Windows, DestroyedHandlesAreNeverReusedAndCallsOnThemFail) {
  std::vector<HWND> seen;
  for (int i = 0; i < 50; ++i) {
    HWND h = top("x");
    // Each new handle is compared with every earlier one, not just the last, so reuse after a
    // delay would be caught too.
    for (HWND s : seen) ASSERT_NE(s, h);
    seen.push_back(h);
    DestroyWindow(h);
  }
  // Zero is also a legitimate result of GetWindowLongPtr, so the error code is what tells failure
  // apart; clearing it first rules out a stale value.
  SetLastError(0);
  EXPECT_FALSE(ShowWindow(seen[3], SW_SHOW));
  EXPECT_EQ(GetWindowLongPtr(seen[3], GWL_STYLE), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessage(seen[4], WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(seen[4], WM_USER, 0, 0), 0);
  EXPECT_FALSE(DestroyWindow(seen[5]));
}

TEST_F(Windows, ClassesRegisterOnceAndSuperclassThroughGetClassInfo) {
  WNDCLASS wc{};
  ASSERT_TRUE(GetClassInfo(nullptr, "traced", &wc));  // names ignore case
  EXPECT_EQ(wc.lpfnWndProc, CALLBACK_traced);
  EXPECT_EQ(wc.cbWndExtra, static_cast<int>(2 * sizeof(LONG_PTR)));
  // The duplicate registration works on a copy, because wc goes on to become the superclass.
  WNDCLASS again = wc;
  EXPECT_EQ(RegisterClass(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  // A lambda turned into a WNDPROC cannot capture, so the base procedure and the counter have to
  // be static.
  static WNDPROC base = wc.lpfnWndProc;
  static int super_calls = 0;
  wc.lpszClassName = "SuperTraced";
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER) return 77;
    ++super_calls;
    return CallWindowProc(base, h, m, w, l);
  };
  // The superclass adds its own word after the two of the base class, so offsets the base
  // procedure uses keep their meaning.
  wc.cbWndExtra += sizeof(LONG_PTR);
  ATOM a = RegisterClass(&wc);
  ASSERT_NE(a, 0);
  HWND h = CreateWindowEx(0, MAKEINTATOM(a), "s", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // Creation messages already pass through the new procedure; WM_USER is answered there with 77
  // and never counted.
  EXPECT_GT(super_calls, 0);
  EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 77);
  char name[32];
  GetClassName(h, name, sizeof name);
  EXPECT_STREQ(name, "SuperTraced");
  // A class cannot be removed while a window of it exists; the same call succeeds once the window
  // is destroyed.
  EXPECT_FALSE(UnregisterClass("SuperTraced", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(h);
  EXPECT_TRUE(UnregisterClass("SuperTraced", nullptr));
  EXPECT_EQ(CreateWindowEx(0, "SuperTraced", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(Windows, WindowWordsArePointerSizedAndChecked) {
  HWND h = top("w");
  // The value has bits set above the low 32, so storage that cut it to a 32-bit LONG would fail
  // the comparison.
  LONG_PTR big = static_cast<LONG_PTR>(0x123456789ABCDEF0ull);
  // The call returns the previous content, which also shows that extra window memory starts at
  // zero.
  EXPECT_EQ(SetWindowLongPtr(h, sizeof(LONG_PTR), big), 0);
  EXPECT_EQ(GetWindowLongPtr(h, sizeof(LONG_PTR)), big);
  SetLastError(0);
  // The class reserves two words, so with 8-byte words the valid bytes are 0 to 15 and offset 16
  // is the first one outside. Offset 9, tried below, starts inside but would end at 17.
  EXPECT_EQ(GetWindowLongPtr(h, 2 * sizeof(LONG_PTR)), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  EXPECT_EQ(GetWindowLongPtr(h, sizeof(LONG_PTR) + 1), 0);  // would run past the end
  SetWindowLongPtr(h, GWLP_USERDATA, big);
  EXPECT_EQ(GetWindowLongPtr(h, GWLP_USERDATA), big);
  EXPECT_TRUE(GetWindowLongPtr(h, GWL_STYLE) & WS_CAPTION);
}

TEST_F(Windows, SubclassingChainsThroughCallWindowProc) {
  HWND h = top("sub");
  static WNDPROC first, second;
  static std::vector<int> order;
  order.clear();
  // SetWindowLongPtr returns the procedure it replaces, and each layer keeps that to pass messages
  // on. The unary plus turns the lambda into a plain function pointer, which reinterpret_cast can
  // accept.
  first = reinterpret_cast<WNDPROC>(SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(
      +[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER) order.push_back(1);
        return CallWindowProc(first, w, m, wp, lp);
      })));
  second = reinterpret_cast<WNDPROC>(SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(
      +[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER) order.push_back(2);
        return CallWindowProc(second, w, m, wp, lp);
      })));
  EXPECT_EQ(first, CALLBACK_traced);
  trace_clear();
  SendMessage(h, WM_USER, 1, 2);
  // The procedure installed last runs first, hence 2 before 1; the class procedure at the end of
  // the chain still sees the message exactly once.
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_EQ(trace_of(h), std::vector<UINT>{WM_USER});
}

TEST_F(Windows, ZOrderKeepsOwnedWindowsAboveTheirOwnerAndTopmostOnTop) {
  HWND a = top("a", WS_POPUP | WS_VISIBLE);
  HWND b = top("b", WS_POPUP | WS_VISIBLE);
  HWND owned = top("o", WS_POPUP | WS_VISIBLE, a);
  HWND tm = CreateWindowEx(WS_EX_TOPMOST, "Traced", "t", WS_POPUP | WS_VISIBLE, 0, 0, 5, 5, nullptr, nullptr, nullptr,
                           nullptr);
  // The zero coordinates are ignored because of the flags. Raising a takes its owned window along
  // above it, while the topmost window stays in front of both.
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  std::vector<HWND> order;
  for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) order.push_back(h);
  EXPECT_EQ(order, (std::vector<HWND>{tm, owned, a, b}));
  // HWND_TOP puts b above the other ordinary windows but still below tm, since it does not make b
  // topmost.
  SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  order.clear();
  for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) order.push_back(h);
  EXPECT_EQ(order, (std::vector<HWND>{tm, b, owned, a}));
}

TEST_F(Windows, GeometryMapsBetweenClientAndScreen) {
  HWND p = top("p", WS_OVERLAPPEDWINDOW);
  RECT wr, cr;
  GetWindowRect(p, &wr);
  GetClientRect(p, &cr);
  // Checks the inverse direction: growing the client rectangle by the frame has to give back the
  // window's outer size.
  RECT adj{0, 0, cr.right, cr.bottom};
  AdjustWindowRectEx(&adj, WS_OVERLAPPEDWINDOW, FALSE, 0);
  EXPECT_EQ(adj.right - adj.left, wr.right - wr.left);
  EXPECT_EQ(adj.bottom - adj.top, wr.bottom - wr.top);
  HWND c = CreateWindowEx(0, "Traced", "", WS_CHILD | WS_BORDER, 7, 9, 40, 30, p, nullptr, nullptr, nullptr);
  POINT pt{0, 0};
  ClientToScreen(c, &pt);
  EXPECT_EQ(pt.x, 10 + 4 + 7 + 1);                // window, frame, child offset, border
  EXPECT_EQ(pt.y, 10 + 4 + 19 + 9 + 1);           // and the caption
  // The child's client origin is (22, 43) on the screen and the parent's is (14, 33), which leaves
  // (8, 10): the child's offset plus its border of one pixel.
  ScreenToClient(p, &pt);
  EXPECT_EQ(pt.x, 8);
  EXPECT_EQ(pt.y, 10);
  POINT q{1, 1};
  MapWindowPoints(c, p, &q, 1);
  // The point (1, 1) in the child moves by the same offset, so x is 1 + 8 = 9.
  EXPECT_EQ(q.x, 9);
}

TEST_F(Windows, MaximiseRestoreAndPlacement) {
  HWND h = top("m", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  RECT before;
  GetWindowRect(h, &before);
  trace_clear();
  ShowWindow(h, SW_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(h));
  RECT r;
  GetClientRect(h, &r);
  EXPECT_EQ(r.right, 1024);
  bool sized_max = false;
  {
    // The log is walked directly because trace_of gives message numbers without wParam, and so it
    // is locked for the walk.
    std::lock_guard<std::mutex> g(trace_mx());
    for (auto& t : trace_log())
      if (t.hwnd == h && t.msg == WM_SIZE && t.wp == SIZE_MAXIMIZED) sized_max = true;
  }
  EXPECT_TRUE(sized_max);
  WINDOWPLACEMENT wp{};
  GetWindowPlacement(h, &wp);
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
  // While maximised, the placement still holds the rectangle to return to, and the restore below
  // must yield exactly that.
  EXPECT_TRUE(EqualRect(&wp.rcNormalPosition, &before));
  ShowWindow(h, SW_RESTORE);
  GetWindowRect(h, &r);
  EXPECT_TRUE(EqualRect(&r, &before));
}

TEST_F(Windows, DisablingTakesFocusAwayAndBlocksMouseInput) {
  HWND p = top("p", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND c = CreateWindowEx(0, "Traced", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, p, nullptr, nullptr, nullptr);
  SetFocus(c);
  ASSERT_EQ(GetFocus(), c);
  trace_clear();
  // EnableWindow reports whether the window was disabled before the call, not whether it
  // succeeded: false here, and true when it is enabled again below.
  EXPECT_FALSE(EnableWindow(c, FALSE));
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_FALSE(IsWindowEnabled(c));
  std::vector<UINT> got = trace_of(c);
  // The focus is taken away before WM_ENABLE is sent, so a handler of that message no longer sees
  // its window focused.
  EXPECT_EQ(got, (std::vector<UINT>{WM_CANCELMODE, WM_KILLFOCUS, WM_ENABLE}));
  EXPECT_TRUE(EnableWindow(c, TRUE));
}

TEST_F(Windows, ScrollBarsShrinkTheClientAreaByTheMetricAndClampTheirPosition) {
  HWND h = top("s", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  RECT before, r;
  GetClientRect(h, &before);
  ShowScrollBar(h, SB_VERT, TRUE);
  GetClientRect(h, &r);
  EXPECT_EQ(r.right, before.right - GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(r.bottom, before.bottom);
  ShowScrollBar(h, SB_BOTH, TRUE);
  GetClientRect(h, &r);
  EXPECT_EQ(r.bottom, before.bottom - GetSystemMetrics(SM_CYHSCROLL));
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 500, 0};
  // The request for 500 is clamped. With a range of 0 to 99 and a page of 10, the highest position
  // is 99 - 10 + 1 = 90.
  EXPECT_EQ(SetScrollInfo(h, SB_VERT, &si, TRUE), 90);  // the last page starts at 90
  EXPECT_EQ(GetScrollPos(h, SB_VERT), 90);
  // SetScrollPos returns the old position, 90, while the new one of -5 is clamped to the minimum,
  // 0.
  EXPECT_EQ(SetScrollPos(h, SB_VERT, -5, TRUE), 90);
  EXPECT_EQ(GetScrollPos(h, SB_VERT), 0);
  POINT pt{r.right - 1, 0};
  ClientToScreen(h, &pt);
  // The point starts in the last client column, so two pixels further right is inside the vertical
  // bar.
  EXPECT_EQ(SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(pt.x + 2, pt.y + 2)), HTVSCROLL);
  ShowScrollBar(h, SB_BOTH, FALSE);
  GetClientRect(h, &r);
  EXPECT_TRUE(EqualRect(&r, &before));
}

TEST_F(Windows, ACaptionDragMovesTheWindow) {
  HWND h = top("drag", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // Messages still pending from showing the window are handled now, so that the log below holds
  // the drag.
  testkit::run_until_idle();
  RECT before;
  GetWindowRect(h, &before);
  POINT grab{before.left + 50, before.top + 4 + 8};  // in the caption
  ASSERT_EQ(SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(grab.x, grab.y)), HTCAPTION);
  // The whole gesture is queued before any of it is handled, so the button release is already
  // waiting when the move begins. The button events carry no coordinates and act where the last
  // mouse_move left the cursor.
  testkit::mouse_move(grab.x, grab.y);
  mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
  testkit::mouse_move(grab.x + 100, grab.y + 50);
  mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
  trace_clear();
  testkit::run_until_idle();
  RECT after;
  GetWindowRect(h, &after);
  EXPECT_EQ(after.left, before.left + 100);
  EXPECT_EQ(after.top, before.top + 50);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  std::vector<UINT> got = trace_of(h);
  // A message that is missing gets the index got.size(). The three comparisons form a chain ending
  // below that size, so together they prove that all three messages arrived, and in this order.
  auto pos = [&](UINT m) { return std::find(got.begin(), got.end(), m) - got.begin(); };
  EXPECT_LT(pos(WM_ENTERSIZEMOVE), pos(WM_MOVING));
  EXPECT_LT(pos(WM_MOVING), pos(WM_EXITSIZEMOVE));
  EXPECT_LT(pos(WM_EXITSIZEMOVE), static_cast<long>(got.size()));
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
