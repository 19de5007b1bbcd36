// Run by CTest under xvfb-run: the X11 back end shows a window as its
// headless snapshot, and an X key press arrives as WM_KEYDOWN then WM_CHAR.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/w32/backend.h"
#include "platform/w32/gdi.h"
#include "platform/w32/input.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
// After the others: Xlib's macros (None, True, Bool) would rename theirs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using namespace w32;

std::vector<std::pair<UINT, WPARAM>> keys_seen;

LRESULT painted(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_KEYDOWN || m == WM_CHAR || m == WM_KEYUP) keys_seen.emplace_back(m, wp);
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT r{10, 10, 150, 90};
    HBRUSH red = CreateSolidBrush(RGB(200, 30, 30));
    FillRect(dc, &r, red);
    DeleteObject(red);
    HBRUSH blue = CreateSolidBrush(RGB(20, 40, 220));
    HGDIOBJ old = SelectObject(dc, blue);
    Ellipse(dc, 160, 20, 280, 120);
    SelectObject(dc, old);
    DeleteObject(blue);
    SetBkMode(dc, TRANSPARENT);
    TextOut(dc, 20, 130, "X11 back end", 12);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProc(h, m, wp, lp);
}

// The mapped child of the root at the given position.
Window x_window_at(Display* d, int x, int y) {
  Window root_ret, parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && a.x == x && a.y == y) found = kids[i];
  }
  if (kids) XFree(kids);
  return found;
}

TEST(X11, APaintedWindowReadsBackAsItsSnapshotAndKeysArrive) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  ASSERT_TRUE(set_display_backend("X11"));
  ASSERT_STREQ(display_backend(), "X11");
  WNDCLASS wc{};
  wc.lpfnWndProc = painted;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = "X11Painted";
  ASSERT_TRUE(RegisterClass(&wc));
  HWND h = CreateWindowEx(0, "X11Painted", "X11", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 320, 240, nullptr,
                          nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  SetForegroundWindow(h);
  SetFocus(h);
  testkit::run_until_idle();
  ASSERT_TRUE(detail::display_settle(5000));
  int w = 0, hh = 0;
  std::vector<uint32_t> snap = testkit::snapshot(h, &w, &hh);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(hh, 240);

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window xw = x_window_at(d, 100, 80);
  ASSERT_NE(xw, 0u);
  XImage* img = XGetImage(d, DefaultRootWindow(d), 100, 80, 320, 240, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  int off = 0, worst = 0;
  for (int y = 0; y < hh; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      uint32_t s = snap[static_cast<size_t>(y * w + x)];
      int diff = 0;
      for (int sh : {0, 8, 16})
        diff = std::max(diff, std::abs(static_cast<int>((p >> sh) & 0xFF) - static_cast<int>((s >> sh) & 0xFF)));
      worst = std::max(worst, diff);
      if (diff > 2) ++off;
    }
  XDestroyImage(img);
  EXPECT_EQ(off, 0) << "worst channel difference " << worst;
  // The picture is no blank: the red fill is there.
  EXPECT_EQ(snap[static_cast<size_t>(60 * w + 60)] & 0xFFFFFF, 0xC81E1Eu & 0xFFFFFF);

  // A key pressed on the X window.
  keys_seen.clear();
  for (int type : {KeyPress, KeyRelease}) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = d;
    e.xkey.window = xw;
    e.xkey.root = DefaultRootWindow(d);
    e.xkey.subwindow = 0;
    e.xkey.time = CurrentTime;
    e.xkey.same_screen = True;
    e.xkey.keycode = XKeysymToKeycode(d, XK_a);
    e.xkey.state = 0;
    XSendEvent(d, xw, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }
  XFlush(d);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (keys_seen.size() < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    testkit::run_until_idle();
  }
  std::vector<std::pair<UINT, WPARAM>> want{{WM_KEYDOWN, 'A'}, {WM_CHAR, 'a'}, {WM_KEYUP, 'A'}};
  EXPECT_EQ(keys_seen, want);

  // Hidden and destroyed windows leave the display.
  ShowWindow(h, SW_HIDE);
  ASSERT_TRUE(detail::display_settle(5000));
  EXPECT_EQ(x_window_at(d, 100, 80), 0u);
  DestroyWindow(h);
  ASSERT_TRUE(detail::display_settle(5000));
  XCloseDisplay(d);
  close_display_backend();
  EXPECT_STREQ(display_backend(), "Headless");
}

TEST(X11, AnUnknownBackendIsRefusedAndStaysHeadless) {
  EXPECT_FALSE(set_display_backend("Wayland"));
  EXPECT_STREQ(display_backend(), "Headless");
  EXPECT_TRUE(set_display_backend("Headless"));
  EXPECT_TRUE(detail::display_settle(10));
}

}  // namespace
