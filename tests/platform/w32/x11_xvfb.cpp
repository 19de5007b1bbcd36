// Run by CTest under xvfb-run: the X11 back end shows a window as its
// headless snapshot, an X key press arrives as WM_KEYDOWN then WM_CHAR, and
// the clipboard's text is the CLIPBOARD selection both ways.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/w32/backend.h"
#include "platform/w32/clipboard.h"
#include "platform/w32/gdi.h"
#include "platform/w32/input.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
// After the others: Xlib's macros (None, True, Bool) would rename theirs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using namespace w32;

// Filled by the window procedure, which can reach no test locals. It is read and written while the
// test thread pumps messages, so it has no lock.
std::vector<std::pair<UINT, WPARAM>> keys_seen;

LRESULT painted(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_KEYDOWN || m == WM_CHAR || m == WM_KEYUP) keys_seen.emplace_back(m, wp);
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT r{10, 10, 150, 90};
    // In the snapshot this fill reads as 0xC81E1E (200 is 0xC8, 30 is 0x1E), red in the high byte,
    // whereas a COLORREF keeps red in the low one. The test looks for that value at (60, 60),
    // inside the rectangle.
    HBRUSH red = CreateSolidBrush(RGB(200, 30, 30));
    FillRect(dc, &r, red);
    DeleteObject(red);
    HBRUSH blue = CreateSolidBrush(RGB(20, 40, 220));
    HGDIOBJ old = SelectObject(dc, blue);
    Ellipse(dc, 160, 20, 280, 120);
    // The old brush goes back first, since a brush should not be deleted while it is selected into
    // a device context.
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
    // XQueryTree lists children from bottom to top, so the last match kept here is the topmost
    // one. Unmapped windows fail the IsViewable check, which lets the same search prove that a
    // window was hidden.
    if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && a.x == x && a.y == y) found = kids[i];
  }
  // The list is null when the root has no children.
  if (kids) XFree(kids);
  return found;
}

TEST(X11, APaintedWindowReadsBackAsItsSnapshotAndKeysArrive) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  ASSERT_TRUE(set_display_backend("X11"));
  // A true result from set_display_backend does not prove that X11 is in use: without a display it
  // also succeeds and stays headless. The name has to be checked as well.
  ASSERT_STREQ(display_backend(), "X11");
  WNDCLASS wc{};
  wc.lpfnWndProc = painted;
  // A class background may be a system colour index plus one instead of a brush; the added one
  // keeps index 0 distinct from no brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = "X11Painted";
  ASSERT_TRUE(RegisterClass(&wc));
  HWND h = CreateWindowEx(0, "X11Painted", "X11", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 320, 240, nullptr,
                          nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  SetForegroundWindow(h);
  SetFocus(h);
  testkit::run_until_idle();
  // The pixels are read over a separate connection below, so the back end's drawing has to be on
  // the server by then.
  ASSERT_TRUE(detail::display_settle(5000));
  int w = 0, hh = 0;
  std::vector<uint32_t> snap = testkit::snapshot(h, &w, &hh);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(hh, 240);

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window xw = x_window_at(d, 100, 80);
  ASSERT_NE(xw, 0u);
  // Reading the root instead of the window itself also checks the place on the screen, and that
  // nothing covers it.
  XImage* img = XGetImage(d, DefaultRootWindow(d), 100, 80, 320, 240, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  int off = 0, worst = 0;
  for (int y = 0; y < hh; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      uint32_t s = snap[static_cast<size_t>(y * w + x)];
      int diff = 0;
      // Compares the three colour bytes and leaves out the top one, which holds no colour. A pixel
      // counts as wrong when one channel differs by more than 2: 200 against 202 passes, 200
      // against 203 does not.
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
    // Keycodes depend on the server's keyboard map, so the code is looked up from the keysym.
    e.xkey.keycode = XKeysymToKeycode(d, XK_a);
    // With no modifier held the character is a small 'a', while the key messages carry the virtual
    // key code, which is 'A'.
    e.xkey.state = 0;
    XSendEvent(d, xw, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }
  XFlush(d);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The events travel through the server, so the wait pumps messages repeatedly until all three
  // have come or five seconds have passed.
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
  // Puts the process back on the headless back end, which the next test expects to find.
  close_display_backend();
  EXPECT_STREQ(display_backend(), "Headless");
}

TEST(X11, AnUnknownBackendIsRefusedAndStaysHeadless) {
  EXPECT_FALSE(set_display_backend("Wayland"));
  EXPECT_STREQ(display_backend(), "Headless");
  EXPECT_TRUE(set_display_backend("Headless"));
  EXPECT_TRUE(detail::display_settle(10));
}

// Another X client asking for the CLIPBOARD selection as a target; the
// property's bytes, or "(none)".
std::string ask_selection(Display* d, Window w, const char* target, Atom* type = nullptr) {
  Atom clip = XInternAtom(d, "CLIPBOARD", False), prop = XInternAtom(d, "TEST_PROP", False);
  // Asks the owner to write its answer into prop on w and then send SelectionNotify. This thread
  // pumps no window messages while it waits, so the owner's reply must not depend on that.
  XConvertSelection(d, clip, XInternAtom(d, target, False), prop, w, CurrentTime);
  XFlush(d);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    // XNextEvent would block without limit on an empty queue, so it is called only when an event
    // is pending; that keeps the deadline effective.
    if (!XPending(d)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != SelectionNotify) continue;
    // An owner that cannot supply the target answers with no property.
    if (!e.xselection.property) return "(none)";
    Atom t = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // The True argument deletes the property once it has been read in full, so an old answer
    // cannot pass for the next one. The length is in 32-bit units: 1 << 20 of them allow 4 MiB.
    XGetWindowProperty(d, w, prop, 0, 1 << 20, True, AnyPropertyType, &t, &format, &n, &after, &data);
    if (type) *type = t;
    std::string out;
    if (data && format == 8) out.assign(reinterpret_cast<char*>(data), n);
    // Xlib hands out format 32 data as an array of longs, even where a long has 64 bits, so
    // indexing it as Atom is right. This is the shape of a TARGETS reply.
    if (data && format == 32) {
      for (unsigned long i = 0; i < n; ++i) {
        char* name = XGetAtomName(d, reinterpret_cast<Atom*>(data)[i]);
        out += std::string(name) + " ";
        XFree(name);
      }
    }
    if (data) XFree(data);
    return out;
  }
  return "(timeout)";
}

// For text, n must include the terminator, because the block is sized to exactly n bytes and
// readers stop at the null: "ours" is passed with 5.
void set_text(UINT format, const void* bytes, size_t n) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, n);
  memcpy(GlobalLock(g), bytes, n);
  GlobalUnlock(g);
  // From here the clipboard owns the block, so it is not freed here.
  SetClipboardData(format, g);
  CloseClipboard();
}

std::string get_text() {
  if (!OpenClipboard(nullptr)) return "(busy)";
  HANDLE h = GetClipboardData(CF_TEXT);
  // The text is copied while the clipboard is open; the handle belongs to the clipboard and must
  // be neither freed nor kept.
  std::string out = h ? static_cast<const char*>(GlobalLock(h)) : "(none)";
  if (h) GlobalUnlock(h);
  CloseClipboard();
  return out;
}

TEST(X11, TheClipboardsTextIsTheClipboardSelection) {
  // A busy virtual server may refuse a connection for a moment.
  bool opened = false;
  // At most 20 attempts with 50 ms between them, so about one second in all.
  for (int i = 0; i < 20 && !opened; ++i) {
    opened = set_display_backend("X11");
    if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(opened);
  ASSERT_STREQ(display_backend(), "X11");
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  // Never mapped; it exists to receive the property with the answer and, later, to own the
  // selection.
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const char text[] = "h\xc3\xa9llo w\xc3\xb6rld";  // UTF-8, the layer's default code page
  set_text(CF_TEXT, text, sizeof text);
  // The clipboard block holds 14 bytes with its terminator, but the selection must deliver just
  // the 13 of the text.
  EXPECT_EQ(ask_selection(d, w, "UTF8_STRING"), text);
  Atom type = 0;
  // STRING is Latin-1, so each two-byte UTF-8 letter becomes one byte: C3 A9 turns into E9 and C3
  // B6 into F6.
  EXPECT_EQ(ask_selection(d, w, "STRING", &type), "h\xe9llo w\xf6rld");
  EXPECT_EQ(type, XA_STRING);
  std::string targets = ask_selection(d, w, "TARGETS");
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
  EXPECT_EQ(ask_selection(d, w, "image/png"), "(none)");  // text only
  // Wide text goes out as UTF-8 too.
  const unsigned char wide[] = {'W', 0, 0xFC, 0, 0, 0};  // "W\u00fc"
  // The six bytes are little-endian UTF-16: 'W', U+00FC and a two-byte terminator.
  set_text(CF_UNICODETEXT, wide, sizeof wide);
  EXPECT_EQ(ask_selection(d, w, "UTF8_STRING"), "W\xc3\xbc");

  // Another client takes the selection: the process reads its text, and
  // only text.
  UINT mine = RegisterClipboardFormat("Quarn private");
  // Puts a private format on the clipboard, so that its absence further down shows that the other
  // client's selection has replaced the local content.
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 4);
  SetClipboardData(mine, g);
  CloseClipboard();
  Atom clip = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  XSetSelectionOwner(d, clip, w, CurrentTime);
  // Waits until the server has processed the change of owner; otherwise the checks below could
  // still see the old one.
  XSync(d, False);
  std::atomic<bool> stop{false};
  std::atomic<int> served{0};
  // While this thread runs, it alone uses d: the main thread makes only clipboard calls until the
  // join. Keep it so, since a Display must not be shared between threads without Xlib's locking.
  std::thread owner([&] {
    const std::string theirs = "from X: \xc3\xbc";
    while (!stop) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      // The 10 ms limit lets the loop notice stop even when no request comes in.
      poll(&p, 1, 10);
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != SelectionRequest) continue;
        XSelectionRequestEvent& r = e.xselectionrequest;
        XSelectionEvent n{};
        n.type = SelectionNotify;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.time = r.time;
        // For any other target the property stays zero from the initialiser, which tells the
        // requester that the conversion is refused.
        if (r.target == utf8) {
          XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(theirs.data()), static_cast<int>(theirs.size()));
          n.property = r.property;
        }
        ++served;  // counted before the reply: the requester may return first
        XEvent ev{};
        ev.xselection = n;
        XSendEvent(d, r.requestor, False, 0, &ev);
        XFlush(d);
      }
    }
  });
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(mine));
  EXPECT_EQ(get_text(), "from X: \xc3\xbc");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE wh = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(wh, nullptr);
  const unsigned char* wp = static_cast<const unsigned char*>(GlobalLock(wh));
  // "from X: " takes eight characters, so the ninth starts at byte 16, low byte first.
  EXPECT_EQ(wp[16], 0xFC);  // the ninth character
  EXPECT_EQ(wp[17], 0);
  GlobalUnlock(wh);
  EXPECT_EQ(GetClipboardData(mine), nullptr);
  CloseClipboard();
  // A lower bound, because refused targets are counted as well.
  EXPECT_GE(served.load(), 2);
  stop = true;
  owner.join();
  // Setting text again takes the selection back.
  set_text(CF_TEXT, "ours", 5);
  EXPECT_EQ(ask_selection(d, w, "UTF8_STRING"), "ours");
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  close_display_backend();
}

TEST(X11, WithoutADisplayTheClipboardStaysLocal) {
  // Copied before unsetenv, after which the pointer from getenv may no longer be used; a null
  // pointer must not reach std::string either.
  std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  // Choosing X11 without a display is not an error: the call succeeds and the headless back end
  // stays in use.
  EXPECT_TRUE(set_display_backend("X11"));
  EXPECT_STREQ(display_backend(), "Headless");
  set_text(CF_TEXT, "local only", 11);
  EXPECT_EQ(get_text(), "local only");
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  // Restored before XOpenDisplay, which takes the display name from this variable when given null.
  setenv("DISPLAY", display.c_str(), 1);
  // Nothing reached the X server: nobody owns its selection.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  EXPECT_EQ(XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)), static_cast<Window>(0));
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

}  // namespace
