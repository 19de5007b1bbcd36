/*
 * Sends synthetic mouse and key input to real windows and checks which messages arrive, in what
 * order and with what state. The fixture gives each test a popup at screen (100, 100), 200 pixels
 * square, and a virtual clock, so that click timing does not depend on the machine. Some tests
 * drain the queue themselves and look at the messages; others let the testkit pump and then read
 * the trace kept per window. That trace is cleared just before the step under test.
 */
#include <gtest/gtest.h>

#include "platform/w32/clock.h"
#include "platform/w32/image.h"
#include "platform/w32/input.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    set_clock(&vc);
    h = CreateWindowEx(0, "Traced", "in", WS_POPUP | WS_VISIBLE, 100, 100, 200, 200, nullptr, nullptr, nullptr,
                       nullptr);
    testkit::run_until_idle();
    // Drops the messages of creating and showing the window, so a test starts with an empty trace.
    trace_clear();
  }
  // Also destroys top-level windows a test left open, and their children with them. The clock is
  // detached last among the window steps because vc dies with the fixture. Layout and code page
  // are put back since the layout test changes both.
  void TearDown() override {
    EnumThreadWindows(GetCurrentThreadId(), [](HWND w, LPARAM) -> BOOL {
      DestroyWindow(w);
      return TRUE;
    }, 0);
    testkit::run_until_idle();
    set_clock(nullptr);
    ActivateKeyboardLayout(LoadKeyboardLayout("00000409", 0), 0);
    SetThreadACP(CP_UTF8);
  }
  // The mouse messages the window got, in order.
  std::vector<UINT> pump_mouse() {
    std::vector<UINT> out;
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      // Moves are filtered out, so the result can be compared with an exact list of button
      // messages; they are still dispatched.
      if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST && m.message != WM_MOUSEMOVE) out.push_back(m.message);
      DispatchMessage(&m);
    }
    return out;
  }
  virtual_clock vc;
  HWND h = nullptr;
};

// The second click comes gap_ms after the first and dx pixels aside; dbl says whether the two must
// count as a double click.
struct click_case {
  uint64_t gap_ms;
  int dx;
  bool dbl;
};

TEST_F(Input, DoubleClicksNeedTheTimeAndTheDistance) {
  // Both limits are inclusive: 500 ms and 4 pixels still pair, 501 ms or 5 pixels do not.
  const click_case cases[] = {{499, 4, true}, {500, 0, true}, {501, 0, false}, {100, 5, false}, {100, -4, true}};
  for (const click_case& c : cases) {
    // A long pause keeps the first click from pairing with the last one of the previous case.
    vc.advance(5000);
    testkit::click(150, 150);
    vc.advance(c.gap_ms);
    // A positive dx moves the click down as well: 5 gives (155, 155), while -4 gives (146, 150).
    testkit::click(150 + c.dx, 150 + (c.dx > 0 ? c.dx : 0));
    std::vector<UINT> got = pump_mouse();
    std::vector<UINT> want = {WM_LBUTTONDOWN, WM_LBUTTONUP, c.dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, WM_LBUTTONUP};
    EXPECT_EQ(got, want) << "gap " << c.gap_ms << " dx " << c.dx;
  }
}

TEST_F(Input, MouseMessagesCarryClientCoordinatesAndKeyFlags) {
  testkit::mouse_move(110, 120);
  mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
  MSG m;
  bool found = false;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_LBUTTONDOWN) {
      found = true;
      // The popup has no border, so client coordinates are the screen ones less its origin: 110 -
      // 100 = 10.
      EXPECT_EQ(GET_X_LPARAM(m.lParam), 10);
      EXPECT_EQ(GET_Y_LPARAM(m.lParam), 20);
      EXPECT_EQ(m.wParam & MK_LBUTTON, MK_LBUTTON);
    }
    DispatchMessage(&m);
  }
  EXPECT_TRUE(found);
  // The high bit marks a key that is down, which makes the returned SHORT negative. GetKeyState
  // follows the messages the thread has taken from its queue, so the queue is drained before each
  // check.
  EXPECT_LT(GetKeyState(VK_LBUTTON), 0);
  EXPECT_LT(GetAsyncKeyState(VK_LBUTTON), 0);
  mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
  testkit::run_until_idle();
  EXPECT_GE(GetKeyState(VK_LBUTTON), 0);
}

TEST_F(Input, CaptureTakesMouseInputOutsideTheWindow) {
  HWND other = CreateWindowEx(0, "Traced", "o", WS_POPUP | WS_VISIBLE, 400, 400, 50, 50, nullptr, nullptr, nullptr,
                              nullptr);
  // Makes h active first, so that the last check shows the click itself activating the other
  // window.
  SetActiveWindow(h);
  testkit::run_until_idle();
  SetCapture(h);
  trace_clear();
  // The point lies inside the other window, which spans 400 to 450, yet the capture sends the
  // click to h.
  testkit::click(420, 420);
  testkit::run_until_idle();
  std::vector<UINT> got;
  for (UINT m : trace_of(h))
    if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) got.push_back(m);
  EXPECT_EQ(got, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
  EXPECT_TRUE(trace_of(other).empty());
  ReleaseCapture();
  std::vector<UINT> hm = trace_of(h);
  // Read without pumping again, so the notice must arrive during ReleaseCapture itself.
  EXPECT_EQ(hm.back(), WM_CAPTURECHANGED);
  testkit::click(420, 420);
  testkit::run_until_idle();
  bool other_clicked = false;
  for (UINT m : trace_of(other)) other_clicked |= m == WM_LBUTTONDOWN;
  EXPECT_TRUE(other_clicked);
  EXPECT_EQ(GetActiveWindow(), other);  // the click activated it
}

TEST_F(Input, KeysGoToTheFocusAndSysKeysWithAlt) {
  HWND c = CreateWindowEx(0, "Traced", "", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, h, nullptr, nullptr, nullptr);
  SetFocus(c);
  trace_clear();
  testkit::key_press('B');
  testkit::key(VK_MENU, true);
  testkit::key_press('F');
  testkit::key(VK_MENU, false);
  MSG m;
  std::vector<std::pair<HWND, UINT>> got;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    // Recorded before TranslateMessage, which posts the character message; that one is met on a
    // later pass, between key down and key up.
    if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) got.emplace_back(m.hwnd, m.message);
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  // The first three are B alone. Then come Alt down, F down with its character, F up and Alt up,
  // all as system messages.
  std::vector<std::pair<HWND, UINT>> want = {{c, WM_KEYDOWN}, {c, WM_CHAR},       {c, WM_KEYUP},
                                             {c, WM_SYSKEYDOWN}, {c, WM_SYSKEYDOWN}, {c, WM_SYSCHAR},
                                             {c, WM_SYSKEYUP},   {c, WM_SYSKEYUP}};
  EXPECT_EQ(got, want);
}

TEST_F(Input, KeyboardLayoutsMapKeysAndCharacters) {
  HKL us = LoadKeyboardLayout("00000409", 0);
  HKL he = LoadKeyboardLayout("0000040D", 0);
  ASSERT_NE(us, nullptr);
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(VkKeyScanEx('a', us), 'A');
  // The low byte is the virtual key and the high byte the shift state, where 1 means Shift: 'A'
  // gives 0x141.
  EXPECT_EQ(VkKeyScanEx('A', us), 0x100 | 'A');
  EXPECT_EQ(VkKeyScanEx('!', us), 0x100 | '1');
  EXPECT_EQ(VkKeyScanEx('?', us), 0x100 | VK_OEM_2);
  EXPECT_EQ(MapVirtualKeyEx('Q', MAPVK_VK_TO_VSC, us), 0x10u);
  EXPECT_EQ(MapVirtualKeyEx(0x1E, MAPVK_VSC_TO_VK, us), static_cast<UINT>('A'));
  EXPECT_EQ(MapVirtualKeyEx(VK_OEM_COMMA, MAPVK_VK_TO_CHAR, us), static_cast<UINT>(','));
  // Hebrew letters in code page 1255: alef is 0xE0, on the T key.
  ASSERT_TRUE(SetThreadACP(1255));
  EXPECT_EQ(VkKeyScanEx(static_cast<char>(0xE0), he), 'T');
  EXPECT_EQ(VkKeyScanEx(static_cast<char>(0xF9), he), 'A');  // shin
  ActivateKeyboardLayout(he, 0);
  SetFocus(h);
  testkit::key_press('T');
  MSG m;
  int ch = -1;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    // The character comes from translating the key down, so it is seen on a later pass; -1 remains
    // if none came.
    if (m.message == WM_CHAR) ch = static_cast<int>(m.wParam);
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  EXPECT_EQ(ch, 0xE0);
}

TEST_F(Input, OneCaretPerThread) {
  EXPECT_TRUE(CreateCaret(h, nullptr, 2, 14));
  POINT p;
  EXPECT_TRUE(SetCaretPos(5, 6));
  EXPECT_TRUE(GetCaretPos(&p));
  EXPECT_EQ(p.x, 5);
  HWND other = CreateWindowEx(0, "Traced", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(CreateCaret(other, nullptr, 1, 1));  // replaces the first
  // A thread has one caret, so h lost its own when the other window created one.
  EXPECT_FALSE(ShowCaret(h));
  EXPECT_TRUE(ShowCaret(other));
  DestroyWindow(other);
  EXPECT_FALSE(GetCaretPos(&p));  // went with its window
}

TEST_F(Input, SetCursorIsRecordedFromTheClassCursor) {
  WNDCLASS wc{};
  // The default procedure answers WM_SETCURSOR with the class cursor, which is what this test
  // relies on.
  wc.lpfnWndProc = DefWindowProc;
  wc.hCursor = LoadCursor(nullptr, IDC_IBEAM);
  wc.lpszClassName = "WithCursor";
  RegisterClass(&wc);
  ASSERT_NE(wc.hCursor, nullptr);
  HWND c = CreateWindowEx(0, "WithCursor", "", WS_POPUP | WS_VISIBLE, 500, 500, 50, 50, nullptr, nullptr, nullptr,
                          nullptr);
  testkit::clear_recorders();
  testkit::mouse_move(510, 510);
  auto set = testkit::cursors_set();
  ASSERT_FALSE(set.empty());
  // Predefined cursors are shared, so loading the same one again gives an equal handle.
  EXPECT_EQ(set.back(), LoadCursor(nullptr, IDC_IBEAM));
  DestroyWindow(c);
}

TEST_F(Input, MouseLeaveIsPostedOnceTheMouseLeaves) {
  // The mouse must be inside the window before tracking starts, or there would be no leaving to
  // observe.
  testkit::mouse_move(150, 150);
  testkit::run_until_idle();
  TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, h, HOVER_DEFAULT};
  ASSERT_TRUE(TrackMouseEvent(&t));
  trace_clear();
  testkit::mouse_move(600, 600);
  testkit::run_until_idle();
  int leaves = 0;
  for (UINT m : trace_of(h)) leaves += m == WM_MOUSELEAVE;
  EXPECT_EQ(leaves, 1);
}

}  // namespace
