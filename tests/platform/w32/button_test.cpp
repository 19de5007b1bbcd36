/*
 * Drives the Button, Static and ScrollBar window classes with synthetic mouse and keyboard input,
 * then checks the messages their parent gets, the state they answer and the pixels they paint. A
 * fixture opens a visible parent and installs a hook that appends messages to a log shared under a
 * mutex. A test makes child controls, clears the log so that creation noise is gone, acts, lets
 * the queue run dry and compares what the log holds. The painting tests read a snapshot of the
 * parent instead, turning client coordinates into offsets within the whole window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/w32/ctl/controls.h"
#include "platform/w32/gdi.h"
#include "platform/w32/image.h"
#include "platform/w32/input.h"
#include "platform/w32/metrics.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "golden.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

// One logged message. The LPARAM is dropped, so a test can compare targets, order and WPARAM
// contents but not a sender's handle.
struct seen {
  HWND h;
  UINT msg;
  WPARAM wp;
};

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    testkit::clear_recorders();
    parent = CreateWindowEx(0, "Traced", "parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300, nullptr,
                            nullptr, nullptr, nullptr);
    SetForegroundWindow(parent);
    testkit::run_until_idle();
    // Installed after the parent has been shown and the queue has drained, so the log starts
    // without the parent's own creation and activation messages.
    testkit::set_message_hook([this](HWND h, UINT m, WPARAM wp, LPARAM) {
      std::lock_guard<std::mutex> g(mx);
      log.push_back(seen{h, m, wp});
    });
  }
  void TearDown() override {
    // The hook captures this, so it goes before the fixture does; the messages of the destruction
    // below are therefore not logged either.
    testkit::set_message_hook(nullptr);
    // Destroying the parent destroys its children, which is why most tests leave their controls
    // alone.
    DestroyWindow(parent);
    testkit::run_until_idle();
  }
  HWND make(const char* cls, const char* text, DWORD style, int id, int x, int y, int w = 80, int hgt = 20) {
    // For a child window the menu argument carries the control id, the same number that comes back
    // in the low word of WM_COMMAND.
    return CreateWindowEx(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, hgt, parent,
                          reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  // Clicks at the window's centre shifted by (dx, dy) in screen pixels, and returns once the
  // resulting messages are handled. An 80 pixel wide control clicked with dx = -30 is hit 10
  // pixels from its left edge.
  void click_on(HWND h, int dx = 0, int dy = 0) {
    RECT r;
    GetWindowRect(h, &r);
    testkit::click((r.left + r.right) / 2 + dx, (r.top + r.bottom) / 2 + dy);
    testkit::run_until_idle();
  }
  // The notifications the parent got: (id, code).
  std::vector<std::pair<int, int>> commands() {
    // Copies out of the log without emptying it: a second call returns the same pairs again until
    // clear() runs.
    std::lock_guard<std::mutex> g(mx);
    std::vector<std::pair<int, int>> out;
    for (const seen& s : log)
      if (s.h == parent && s.msg == WM_COMMAND) out.emplace_back(LOWORD(s.wp), HIWORD(s.wp));
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mx);
    log.clear();
  }
  std::mutex mx;
  std::vector<seen> log;
  HWND parent = nullptr;
};

TEST_F(Controls, AClickSendsBnClickedAfterTheCaptureIsReleased) {
  HWND b = make("Button", "OK", BS_PUSHBUTTON, 10, 20, 20);
  ASSERT_NE(b, nullptr);
  clear();
  click_on(b);
  std::vector<std::pair<HWND, UINT>> order;
  {
    std::lock_guard<std::mutex> g(mx);
    // Keeps just the messages whose order matters; painting, hit testing and the like would make
    // an exact comparison brittle.
    for (const seen& s : log)
      if ((s.h == b && (s.msg == WM_LBUTTONDOWN || s.msg == WM_SETFOCUS || s.msg == WM_LBUTTONUP ||
                        s.msg == WM_CAPTURECHANGED)) ||
          (s.h == parent && s.msg == WM_COMMAND))
        order.emplace_back(s.h, s.msg);
  }
  std::vector<std::pair<HWND, UINT>> want{{b, WM_LBUTTONDOWN}, {b, WM_SETFOCUS}, {b, WM_LBUTTONUP},
                                          {b, WM_CAPTURECHANGED}, {parent, WM_COMMAND}};
  EXPECT_EQ(order, want);
  EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{10, BN_CLICKED}}));
  EXPECT_EQ(GetFocus(), b);
  // Compared whole rather than masked: after the click the focus bit is set and neither the pushed
  // nor a check bit remains.
  EXPECT_EQ(SendMessage(b, BM_GETSTATE, 0, 0), static_cast<LRESULT>(BST_FOCUS));
  // Released outside: no click.
  clear();
  RECT r;
  GetWindowRect(b, &r);
  // Press and release are sent apart here, because click_on does both at one point and the pointer
  // has to leave the button in between.
  testkit::mouse_move((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
  testkit::run_until_idle();
  EXPECT_TRUE(SendMessage(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
  // 30 pixels past the bottom right corner. The button must still drop its pushed state, though
  // the release happens outside it.
  testkit::mouse_move(r.right + 30, r.bottom + 30);
  mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
  testkit::run_until_idle();
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(SendMessage(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
}

TEST_F(Controls, CheckBoxesTurnAsTheirStyleSays) {
  struct one {
    // The style under test, with the check state expected after the first, second and third click.
    // BS_AUTO3STATE goes unchecked, checked, indeterminate and back; plain BS_CHECKBOX leaves the
    // change to its parent, so it stays unchecked.
    DWORD style;
    std::vector<LRESULT> after_clicks;
  } cases[] = {
      {BS_AUTOCHECKBOX, {BST_CHECKED, BST_UNCHECKED, BST_CHECKED}},
      {BS_AUTO3STATE, {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}},
      {BS_CHECKBOX, {BST_UNCHECKED, BST_UNCHECKED, BST_UNCHECKED}},
  };
  int id = 20;
  for (const one& c : cases) {
    SCOPED_TRACE(c.style);
    HWND b = make("Button", "Check", c.style, id, 20, 60, 120);
    clear();
    for (LRESULT want : c.after_clicks) {
      // The box is 120 wide, so this lands 30 pixels from its left edge.
      click_on(b, -30);
      EXPECT_EQ(SendMessage(b, BM_GETCHECK, 0, 0), want);
    }
    // Every click notifies, automatic or not.
    EXPECT_EQ(commands().size(), 3u);
    // The next case is made at the same place, so this box must be gone or the two would overlap.
    DestroyWindow(b);
    ++id;
  }
  HWND two = make("Button", "Two", BS_CHECKBOX, 30, 20, 60);
  SendMessage(two, BM_SETCHECK, BST_INDETERMINATE, 0);  // not three-state: checked
  EXPECT_EQ(SendMessage(two, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
  HWND push = make("Button", "Push", BS_PUSHBUTTON, 31, 20, 90);
  // A push button has no check state: the message is ignored and the query below answers 0.
  SendMessage(push, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(SendMessage(push, BM_GETCHECK, 0, 0), 0);
}

TEST_F(Controls, AutoRadioButtonsCheckOneOfTheirGroup) {
  // WS_GROUP starts a group that runs to the next control with that style. So r1, r2 and r3 belong
  // together, and other begins a second group.
  HWND r1 = make("Button", "One", BS_AUTORADIOBUTTON | WS_GROUP, 41, 20, 20);
  HWND r2 = make("Button", "Two", BS_AUTORADIOBUTTON, 42, 20, 45);
  HWND r3 = make("Button", "Three", BS_AUTORADIOBUTTON, 43, 20, 70);
  HWND other = make("Button", "Other", BS_AUTORADIOBUTTON | WS_GROUP, 44, 20, 95);
  // Made in turn, each goes to the bottom: the z-order is creation order.
  for (HWND h : {r1, r2, r3, other}) SetWindowPos(h, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Checked beforehand so that the click on r2 can show that it clears r1 but leaves the
  // neighbouring group alone.
  SendMessage(other, BM_SETCHECK, BST_CHECKED, 0);
  SendMessage(r1, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_TRUE(GetWindowLongPtr(r1, GWL_STYLE) & WS_TABSTOP);
  click_on(r2, -30);
  EXPECT_EQ(SendMessage(r1, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
  EXPECT_EQ(SendMessage(r2, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
  EXPECT_EQ(SendMessage(r3, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
  EXPECT_EQ(SendMessage(other, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
  // The checked radio button is the group's tab stop.
  EXPECT_FALSE(GetWindowLongPtr(r1, GWL_STYLE) & WS_TABSTOP);
  EXPECT_TRUE(GetWindowLongPtr(r2, GWL_STYLE) & WS_TABSTOP);
  EXPECT_EQ(SendMessage(r2, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_RADIOBUTTON);
}

TEST_F(Controls, BmClickSpaceAndFocusNotifications) {
  HWND b = make("Button", "Go", BS_DEFPUSHBUTTON | BS_NOTIFY, 50, 20, 20);
  HWND c = make("Button", "Stop", BS_PUSHBUTTON, 51, 120, 20);
  EXPECT_EQ(SendMessage(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
  EXPECT_EQ(SendMessage(c, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
  clear();
  // The button does not have the focus yet, so the click takes it first. BN_SETFOCUS reaches the
  // parent because b has BS_NOTIFY.
  SendMessage(b, BM_CLICK, 0, 0);
  testkit::run_until_idle();
  EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{50, BN_SETFOCUS}, {50, BN_CLICKED}}));
  clear();
  // Keys go to the focused window, which is b since the BM_CLICK above; no focus notification
  // comes this time.
  testkit::key_press(VK_SPACE);
  testkit::run_until_idle();
  EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{50, BN_CLICKED}}));
  clear();
  // The loss is reported for b, but the gain is not reported for c, which lacks BS_NOTIFY. Focus
  // messages are sent, not posted, so the log can be read without draining the queue.
  SetFocus(c);
  EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{50, BN_KILLFOCUS}}));
  clear();
  EnableWindow(c, FALSE);
  SendMessage(c, BM_CLICK, 0, 0);
  testkit::run_until_idle();
  EXPECT_TRUE(commands().empty());
}

TEST_F(Controls, ButtonsShowTheirStates) {
  HWND chk = make("Button", "", BS_CHECKBOX, 60, 10, 10, 20, 20);
  HWND chk2 = make("Button", "", BS_CHECKBOX, 61, 40, 10, 20, 20);
  HWND rad = make("Button", "", BS_RADIOBUTTON, 62, 70, 10, 20, 20);
  HWND rad2 = make("Button", "", BS_RADIOBUTTON, 63, 100, 10, 20, 20);
  HWND def = make("Button", "", BS_DEFPUSHBUTTON, 64, 130, 10, 60, 24);
  SendMessage(chk2, BM_SETCHECK, BST_CHECKED, 0);
  SendMessage(rad2, BM_SETCHECK, BST_CHECKED, 0);
  testkit::run_until_idle();
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(parent, &w, &h);
  POINT o{0, 0};
  ClientToScreen(parent, &o);
  RECT wr;
  GetWindowRect(parent, &wr);
  // Reads the pixel at client point (x, y) of control c. The snapshot is stored row by row and
  // covers the whole window, so the screen point is taken relative to the window's corner, not the
  // client area's.
  auto at = [&](HWND c, int x, int y) {
    POINT p{x, y};
    ClientToScreen(c, &p);
    return px[static_cast<size_t>((p.y - wr.top) * w + (p.x - wr.left))] & 0xFFFFFF;
  };
  // Counts dark pixels in an 8 by 9 area inside the check box, clear of its border. For greys the
  // packed comparison means each channel is below 0x40.
  auto dark_in_box = [&](HWND c) {
    int n = 0;
    for (int y = 5; y < 14; ++y)
      for (int x = 3; x < 11; ++x)
        if (at(c, x, y) < 0x404040) ++n;
    return n;
  };
  EXPECT_EQ(dark_in_box(chk), 0);
  EXPECT_GT(dark_in_box(chk2), 5);  // the check mark
  EXPECT_EQ(at(rad, 6, 10), 0xFFFFFFu);
  EXPECT_EQ(at(rad2, 6, 10), 0x000000u);  // the dot
  EXPECT_EQ(at(def, 0, 12), 0x000000u);   // the default button's frame
  COLORREF face = GetSysColor(COLOR_BTNFACE);  // 0x00BBGGRR; the snapshot is 0x00RRGGBB
  EXPECT_EQ(at(def, 30, 12), (static_cast<uint32_t>(GetRValue(face)) << 16) | (GetGValue(face) << 8) | GetBValue(face));
}

TEST_F(Controls, GoldenPushCheckAndRadioButtonsInTheirStates) {
  HWND push = make("Button", "Push", BS_PUSHBUTTON, 70, 10, 10, 70, 24);
  HWND def = make("Button", "Default", BS_DEFPUSHBUTTON, 71, 90, 10, 70, 24);
  HWND down = make("Button", "Down", BS_PUSHBUTTON, 72, 170, 10, 70, 24);
  HWND off = make("Button", "Off", BS_AUTOCHECKBOX, 73, 10, 44, 70, 20);
  HWND on = make("Button", "On", BS_AUTOCHECKBOX, 74, 90, 44, 70, 20);
  HWND mixed = make("Button", "Mixed", BS_AUTO3STATE, 75, 170, 44, 70, 20);
  HWND r1 = make("Button", "One", BS_AUTORADIOBUTTON | WS_GROUP, 76, 10, 74, 70, 20);
  HWND r2 = make("Button", "Two", BS_AUTORADIOBUTTON, 77, 90, 74, 70, 20);
  HWND dis = make("Button", "Gray", BS_AUTOCHECKBOX | WS_DISABLED, 78, 170, 74, 70, 20);
  // Shows the button pressed without holding a mouse button down, so the picture does not depend
  // on the pointer.
  SendMessage(down, BM_SETSTATE, TRUE, 0);
  SendMessage(on, BM_SETCHECK, BST_CHECKED, 0);
  SendMessage(mixed, BM_SETCHECK, BST_INDETERMINATE, 0);
  SendMessage(r2, BM_SETCHECK, BST_CHECKED, 0);
  SendMessage(dis, BM_SETCHECK, BST_CHECKED, 0);
  (void)push;
  (void)def;
  (void)off;
  (void)r1;
  testkit::run_until_idle();
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(parent, &w, &h);
  POINT o{0, 0};
  ClientToScreen(parent, &o);
  RECT wr;
  GetWindowRect(parent, &wr);
  // Cuts out the client area's top left 250 by 100 pixels, leaving out the caption and frame. The
  // controls reach to x = 240 and y = 94, so all of them fit.
  std::vector<uint32_t> part = crop(px, w, o.x - wr.left, o.y - wr.top, 250, 100);
  EXPECT_EQ(golden_mismatch("buttons", part, 250, 100), 0) << "see " << QUARN_TEST_BINARY_DIR << "/buttons.png";
}

TEST_F(Controls, StaticsNotifyOnlyWithSsNotify) {
  HWND quiet = make("Static", "Label", SS_LEFT, 70, 20, 20);
  HWND loud = make("Static", "Link", SS_NOTIFY, 71, 20, 60);
  // HTTRANSPARENT lets the mouse through to what lies beneath, so the presses below are sent
  // straight to the controls instead of being clicked.
  EXPECT_EQ(SendMessage(quiet, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  EXPECT_EQ(SendMessage(loud, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
  clear();
  SendMessage(quiet, WM_LBUTTONDOWN, 0, 0);
  SendMessage(loud, WM_LBUTTONDOWN, 0, 0);
  SendMessage(loud, WM_LBUTTONDBLCLK, 0, 0);
  EnableWindow(loud, FALSE);
  EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{71, STN_CLICKED}, {71, STN_DBLCLK}, {71, STN_DISABLE}}));
  // An image static keeps and draws its bitmap.
  HWND pic = make("Static", "", SS_BITMAP, 72, 150, 20, 40, 40);
  HDC sdc = GetDC(nullptr);
  // Made from the screen's context, since a new memory context holds a monochrome bitmap and would
  // yield one without red.
  HBITMAP bmp = CreateCompatibleBitmap(sdc, 10, 10);
  HDC mem = CreateCompatibleDC(sdc);
  HGDIOBJ old = SelectObject(mem, bmp);
  RECT all{0, 0, 10, 10};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(mem, &all, red);
  DeleteObject(red);
  // The bitmap has to leave the memory context before that is deleted and the control draws from
  // it.
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, sdc);
  // The answer is the previous image, and there was none.
  EXPECT_EQ(SendMessage(pic, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bmp)), 0);
  EXPECT_EQ(SendMessage(pic, STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(bmp));
  EXPECT_EQ(SendMessage(pic, STM_GETIMAGE, IMAGE_ICON, 0), 0);
  testkit::run_until_idle();
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(parent, &w, &h);
  RECT wr;
  GetWindowRect(parent, &wr);
  POINT p{5, 5};
  ClientToScreen(pic, &p);
  EXPECT_EQ(px[static_cast<size_t>((p.y - wr.top) * w + (p.x - wr.left))] & 0xFFFFFF, 0xFF0000u);
  // The control goes first because it still refers to the bitmap, which remains the test's to
  // delete.
  DestroyWindow(pic);
  DeleteObject(bmp);
}

TEST_F(Controls, AScrollBarControlSendsItsCodesToTheParent) {
  HWND sb = make("ScrollBar", "", SBS_VERT, 80, 300, 20, 17, 200);
  ASSERT_NE(sb, nullptr);
  // Range 0 to 99 with a page of 10, so the highest position is 99 - 10 + 1 = 90; the 500 set
  // below is cut to that.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 0, 0};
  EXPECT_EQ(SendMessage(sb, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&si)), 0);
  EXPECT_EQ(SendMessage(sb, SBM_SETPOS, 500, TRUE), 0);
  EXPECT_EQ(SendMessage(sb, SBM_GETPOS, 0, 0), 90);  // the last page starts at 90
  SendMessage(sb, SBM_SETPOS, 0, TRUE);
  EXPECT_EQ(SetScrollInfo(parent, SB_CTL, &si, FALSE), 0);  // no control: refused
  EXPECT_EQ(SendMessage(sb, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
  auto scrolls = [&] {
    std::lock_guard<std::mutex> g(mx);
    std::vector<std::pair<int, int>> out;
    for (const seen& s : log)
      if (s.h == parent && s.msg == WM_VSCROLL) out.emplace_back(LOWORD(s.wp), HIWORD(s.wp));
    return out;
  };
  RECT r;
  GetWindowRect(sb, &r);
  // The bar is 200 high with a 17 pixel arrow at each end, which leaves a track of 166. The thumb
  // has the system height, but at least the page's share of the track: 166 * 10 / 100 = 16.
  int arrow = 17, thumb = std::min(GetSystemMetrics(SM_CYVTHUMB), 166);
  thumb = std::max(thumb, 166 * 10 / 100);
  clear();
  testkit::click(r.left + 8, r.bottom - 5);  // the down arrow
  testkit::run_until_idle();
  EXPECT_EQ(scrolls(), (std::vector<std::pair<int, int>>{{SB_LINEDOWN, 0}, {SB_ENDSCROLL, 0}}));
  clear();
  // The position is 0, so the thumb sits right under the top arrow and this point is 20 pixels
  // past its end.
  testkit::click(r.left + 8, r.top + arrow + thumb + 20);  // the trough below the thumb
  testkit::run_until_idle();
  EXPECT_EQ(scrolls(), (std::vector<std::pair<int, int>>{{SB_PAGEDOWN, 0}, {SB_ENDSCROLL, 0}}));
  // Dragging the thumb 50 pixels: the position over the room the thumb has.
  clear();
  int grab_y = r.top + arrow + thumb / 2;
  testkit::mouse_move(r.left + 8, grab_y);
  mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
  testkit::run_until_idle();
  testkit::mouse_move(r.left + 8, grab_y + 50);
  testkit::run_until_idle();
  // Read while the button is still down, as the tracking position has meaning just during the
  // drag.
  SCROLLINFO tr{sizeof tr, SIF_TRACKPOS | SIF_POS, 0, 0, 0, 0, 0};
  GetScrollInfo(sb, SB_CTL, &tr);
  mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
  testkit::run_until_idle();
  int room = 200 - 2 * arrow - thumb;
  // Rounded to nearest by adding half the divisor. With a 17 pixel thumb the room is 149, and
  // (4500 + 74) / 149 gives 30.
  int want = static_cast<int>((50LL * 90 + room / 2) / room);
  std::vector<std::pair<int, int>> got = scrolls();
  // The number of SB_THUMBTRACK messages may vary with the moves, so the last three are checked;
  // this also guards the indexing below.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[got.size() - 3], (std::pair<int, int>{SB_THUMBTRACK, want}));
  EXPECT_EQ(got[got.size() - 2], (std::pair<int, int>{SB_THUMBPOSITION, want}));
  EXPECT_EQ(got.back(), (std::pair<int, int>{SB_ENDSCROLL, 0}));
  EXPECT_EQ(tr.nTrackPos, want);
  EXPECT_EQ(tr.nPos, 0);  // the parent moves the bar, not the bar itself
  // Keys.
  clear();
  SetFocus(sb);
  testkit::key_press(VK_NEXT);
  testkit::run_until_idle();
  EXPECT_EQ(scrolls(), (std::vector<std::pair<int, int>>{{SB_PAGEDOWN, 0}, {SB_ENDSCROLL, 0}}));
}

}  // namespace
