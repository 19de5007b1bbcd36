/*
 * Builds a toolbar inside a rebar inside a traced parent window and checks its layout, its
 * notifications and its pixels. The fixture makes the three nested windows anew for each test
 * under a virtual clock and installs bar_parent as the answer of the traced window procedure. What
 * the parent hears about commands, drags and tooltip texts is appended to g_events, which outlives
 * a single test and is therefore cleared in SetUp and between steps. The tests send mouse input at
 * screen points worked out from item rectangles, run the message loop until idle, then compare
 * g_events, button states or a snapshot.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "golden.h"
#include "platform/w32/clock.h"
#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/dialog.h"
#include "platform/w32/gdi.h"
#include "platform/w32/input.h"
#include "platform/w32/metrics.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

// Copies px, given row by row from the top, into a new 32-bit bitmap and forces every pixel
// opaque. The copy loop is bounded by px and not by w * h, so px must not hold more than w * h
// entries. The caller owns the result and deletes it.
HBITMAP make_bitmap(int w, int h, const std::vector<uint32_t>& px) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  // A negative height makes the rows run from the top down, so px[0] lands in the top left corner.
  // A positive one would turn the images upside down.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* out = static_cast<uint32_t*>(bits);
  // Rows of 32-bit pixels need no padding, so one flat index covers the whole bitmap.
  for (size_t i = 0; i < px.size(); ++i) out[i] = 0xFF000000u | px[i];
  return b;
}

constexpr uint32_t SILVER = 0xC0C0C0;  // the images' transparent colour

// Four 16x17 images: a coloured square with a silver border of 2.
HBITMAP four_images() {
  const uint32_t colours[4] = {0x2040C0, 0x20A040, 0xC04020, 0x806000};
  std::vector<uint32_t> px(64 * 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 64; ++x) {
      // lx is the column within one image: x = 35 is column 3 of image 35 / 16 = 2, just inside
      // the border, so it gets 0xC04020 for y from 2 to 14.
      int lx = x % 16;
      bool edge = lx < 2 || lx >= 14 || y < 2 || y >= 15;
      px[static_cast<size_t>(y * 64 + x)] = edge ? SILVER : colours[x / 16];
    }
  return make_bitmap(64, 17, px);
}

std::vector<std::pair<UINT, int>> g_events;  // (code or WM_COMMAND, command id)

// Messages other than these two leave handled false, and CALLBACK_traced then passes them on to
// DefWindowProc.
LRESULT bar_parent(HWND, UINT m, WPARAM wp, LPARAM lp, bool* handled) {
  if (m == WM_COMMAND) {
    g_events.emplace_back(WM_COMMAND, LOWORD(wp));
    *handled = true;
    return 0;
  }
  if (m == WM_NOTIFY) {
    auto* n = reinterpret_cast<NMHDR*>(lp);
    if (n->code == TTN_GETDISPINFOA) {
      auto* di = reinterpret_cast<NMTTDISPINFO*>(lp);
      // The text is made from the command id, so 103 gives "Command 103", which fits the fixed
      // szText array.
      std::string t = "Command " + std::to_string(n->idFrom);
      strcpy(di->szText, t.c_str());
      g_events.emplace_back(n->code, static_cast<int>(n->idFrom));
    } else if (n->code == TBN_BEGINDRAG || n->code == TBN_ENDDRAG) {
      // iItem carries the command id and not the index: a click on the button at index 0 is
      // expected to report 100.
      g_events.emplace_back(n->code, reinterpret_cast<NMTOOLBAR*>(lp)->iItem);
    }
    *handled = true;
    return 0;
  }
  return 0;
}

class Toolbars : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in before the windows exist and comes out after they are destroyed, so they
    // live under this one clock throughout.
    set_clock(&vc);
    traced_class();
    g_events.clear();
    // Set before the parent is created, since creation already sends messages to the traced
    // procedure.
    trace_answer() = bar_parent;
    // A popup without caption or border has its client area at the window's own corner, so the 240
    // by 90 crop of the golden test is exactly the client area.
    parent = CreateWindowEx(0, "Traced", "parent", WS_POPUP | WS_VISIBLE, 40, 40, 240, 90, nullptr, nullptr, nullptr,
                            nullptr);
    SetForegroundWindow(parent);
    rebar = CreateWindowEx(0, REBARCLASSNAME, "",
                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER | RBS_FIXEDORDER |
                               RBS_BANDBORDERS | CCS_NODIVIDER | CCS_NOPARENTALIGN,
                           0, 0, 240, 34, parent, reinterpret_cast<HMENU>(201), nullptr, nullptr);
    SendMessage(rebar, RB_SETBKCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    bar = CreateWindowEx(WS_EX_TOOLWINDOW, TOOLBARCLASSNAME, "",
                         WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS |
                             CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_NORESIZE,
                         0, 0, 0, 0, rebar, nullptr, nullptr, nullptr);
    // The toolbar must know the record size before TB_ADDBUTTONS; the first test shows that a size
    // that does not match gets the buttons refused.
    SendMessage(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessage(bar, TB_SETMAXTEXTROWS, 1, 0);
    SendMessage(bar, TB_SETBITMAPSIZE, 0, MAKELPARAM(16, 17));
    // The list starts with room for one image and grows by one, so adding the strip makes it grow.
    // A strip 64 wide is cut into 64 / 16 = 4 images.
    images = ImageList_Create(16, 17, ILC_COLOR24 | ILC_MASK, 1, 1);
    HBITMAP strip = four_images();
    // The result is the index of the first image added, hence 0. Silver pixels become the
    // transparent part; as its three bytes are equal, the differing byte order of COLORREF and the
    // pixels does not matter here.
    EXPECT_EQ(ImageList_AddMasked(images, strip, RGB(0xC0, 0xC0, 0xC0)), 0);
    DeleteObject(strip);
    SendMessage(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    TBBUTTON b[6] = {};
    // The fields not set here stay zero from the initialisation of b, so the buttons carry no text
    // and no data.
    auto set = [&](int i, int image, int cmd, BYTE state, BYTE style) {
      b[i].iBitmap = image;
      b[i].idCommand = cmd;
      b[i].fsState = state;
      b[i].fsStyle = style;
    };
    set(0, 0, 100, TBSTATE_ENABLED, TBSTYLE_BUTTON);
    set(1, 1, 101, 0, TBSTYLE_BUTTON);  // disabled
    set(2, 0, 0, 0, TBSTYLE_SEP);
    set(3, 2, 102, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECK);
    set(4, 3, 103, TBSTATE_ENABLED, TBSTYLE_BUTTON);
    set(5, 0, 0, 0, TBSTYLE_SEP);
    EXPECT_TRUE(SendMessage(bar, TB_ADDBUTTONS, 6, reinterpret_cast<LPARAM>(b)));
    // The low word is the smallest width and the high word the largest, so a natural width of 24
    // is cut to 17.
    SendMessage(bar, TB_SETBUTTONWIDTH, 0, MAKELPARAM(16, 17));
    RECT last{};
    // Measured only after the buttons are in and their width is set, because the band takes its
    // minimum height from this rectangle: 24 - 0 = 24.
    SendMessage(bar, TB_GETITEMRECT, 5, reinterpret_cast<LPARAM>(&last));
    REBARBANDINFO rb{};
    rb.cbSize = sizeof rb;
    rb.fMask = RBBIM_STYLE | RBBIM_COLORS | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_ID;
    rb.fStyle = RBBS_FIXEDSIZE | RBBS_CHILDEDGE | RBBS_NOVERT | RBBS_FIXEDBMP;
    rb.clrFore = GetSysColor(COLOR_BTNTEXT);
    rb.clrBack = GetSysColor(COLOR_BTNFACE);
    rb.hwndChild = bar;
    rb.cxMinChild = 0;
    rb.cyMinChild = static_cast<UINT>(last.bottom - last.top);
    rb.wID = 200;
    // An index of -1 appends the band at the end.
    EXPECT_TRUE(SendMessage(rebar, RB_INSERTBAND, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&rb)));
    testkit::run_until_idle();
  }
  void TearDown() override {
    // Destroying the parent takes the rebar and the toolbar with it. The image list is not the
    // toolbar's to free, so it goes separately and only once no window uses it.
    DestroyWindow(parent);
    ImageList_Destroy(images);
    testkit::run_until_idle();
    trace_answer() = nullptr;
    // vc is a member of the fixture and dies with it, so the global clock must not keep pointing
    // at it.
    set_clock(nullptr);
  }
  // Takes an index, not a command id, and answers in the toolbar's client coordinates.
  RECT item(int i) {
    RECT r{};
    SendMessage(bar, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    return r;
  }
  // The middle of a button on the screen. Button 4 starts at 17 + 17 + 8 + 17 = 59 and ends at 76,
  // so its centre is (67, 12) before the mapping.
  POINT screen_of(int i) {
    RECT r = item(i);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(bar, &p);
    return p;
  }
  // Moving the clock alone dispatches nothing; the loop has to run afterwards for timers that came
  // due to be handled.
  void wait(int ms) {
    vc.advance(static_cast<uint64_t>(ms));
    testkit::run_until_idle();
  }
  virtual_clock vc;
  HWND parent = nullptr, rebar = nullptr, bar = nullptr;
  HIMAGELIST images = nullptr;
};

TEST_F(Toolbars, ButtonsSitInARowInTheRebarsBand) {
  EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 6);
  // 16 + 8 would be 24 wide; the width is held to 17. Height 17 + 7.
  int x = 0;
  // The two entries of 8 are the separators, whose iBitmap of 0 asks for no width of their own.
  const int widths[6] = {17, 17, 8, 17, 17, 8};
  for (int i = 0; i < 6; ++i) {
    RECT r = item(i);
    EXPECT_EQ(r.left, x) << i;
    EXPECT_EQ(r.right - r.left, widths[i]) << i;
    EXPECT_EQ(r.top, 0) << i;
    EXPECT_EQ(r.bottom, 24) << i;
    x += widths[i];
  }
  // The band: the button height plus the child's edges; the rebar takes
  // that height inside its border and keeps its width.
  EXPECT_EQ(SendMessage(rebar, RB_GETBARHEIGHT, 0, 0), 28);
  RECT rr;
  GetWindowRect(rebar, &rr);
  // The border adds one pixel above and one below.
  EXPECT_EQ(rr.bottom - rr.top, 28 + 2);
  EXPECT_EQ(rr.right - rr.left, 240);
  RECT br;
  GetWindowRect(bar, &br);
  POINT at{br.left, br.top};
  ScreenToClient(rebar, &at);
  EXPECT_EQ(at.x, 4);
  // The 28 of the bar height is the button height of 24 with 2 above and 2 below.
  EXPECT_EQ(at.y, 2);
  EXPECT_EQ(br.bottom - br.top, 24);
  EXPECT_EQ(SendMessage(rebar, RB_GETBANDCOUNT, 0, 0), 1);
  REBARBANDINFO got{};
  got.cbSize = sizeof got;
  got.fMask = RBBIM_ID | RBBIM_CHILD | RBBIM_STYLE;
  EXPECT_TRUE(SendMessage(rebar, RB_GETBANDINFO, 0, reinterpret_cast<LPARAM>(&got)));
  EXPECT_EQ(got.wID, 200u);
  EXPECT_EQ(got.hwndChild, bar);
  // States by command id.
  EXPECT_EQ(SendMessage(bar, TB_ISBUTTONENABLED, 101, 0), 0);
  EXPECT_EQ(SendMessage(bar, TB_ISBUTTONCHECKED, 102, 0), 1);
  EXPECT_EQ(SendMessage(bar, TB_COMMANDTOINDEX, 103, 0), 4);
  // An unknown command id gives -1, which keeps it apart from 0 for a button that is shown.
  EXPECT_EQ(SendMessage(bar, TB_ISBUTTONHIDDEN, 999, 0), -1);
  // Hiding a button closes its gap; deleting them all empties the row.
  SendMessage(bar, TB_HIDEBUTTON, 100, MAKELPARAM(TRUE, 0));
  EXPECT_EQ(item(1).left, 0);
  EXPECT_EQ(SendMessage(bar, TB_ISBUTTONHIDDEN, 100, 0), 1);
  while (SendMessage(bar, TB_BUTTONCOUNT, 0, 0)) SendMessage(bar, TB_DELETEBUTTON, 0, 0);
  EXPECT_FALSE(SendMessage(bar, TB_DELETEBUTTON, 0, 0));
  // A record of another size is refused.
  SendMessage(bar, TB_BUTTONSTRUCTSIZE, 20, 0);
  TBBUTTON one{};
  EXPECT_FALSE(SendMessage(bar, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&one)));
}

TEST_F(Toolbars, AClickTellsBeginDragEndDragThenTheCommand) {
  POINT p = screen_of(0);
  testkit::click(p.x, p.y);
  testkit::run_until_idle();
  EXPECT_EQ(g_events, (std::vector<std::pair<UINT, int>>{{TBN_BEGINDRAG, 100}, {TBN_ENDDRAG, 100}, {WM_COMMAND, 100}}));
  // A disabled button says nothing.
  g_events.clear();
  p = screen_of(1);
  testkit::click(p.x, p.y);
  testkit::run_until_idle();
  EXPECT_TRUE(g_events.empty());
  // Pressed, dragged off and released: no command, and not pressed after.
  g_events.clear();
  p = screen_of(4);
  testkit::mouse_move(p.x, p.y);
  mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
  testkit::run_until_idle();
  EXPECT_EQ(SendMessage(bar, TB_ISBUTTONPRESSED, 103, 0), 1);
  // From the middle of a button 24 high, 60 further down is well outside the toolbar, yet the
  // toolbar must still follow the move and the release.
  testkit::mouse_move(p.x, p.y + 60);
  testkit::run_until_idle();
  EXPECT_EQ(SendMessage(bar, TB_ISBUTTONPRESSED, 103, 0), 0);
  mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
  testkit::run_until_idle();
  EXPECT_EQ(g_events, (std::vector<std::pair<UINT, int>>{{TBN_BEGINDRAG, 103}, {TBN_ENDDRAG, 103}}));
  // A check button toggles with each click.
  p = screen_of(3);
  testkit::click(p.x, p.y);
  testkit::run_until_idle();
  // The button was added with TBSTATE_CHECKED, so the first click clears it and the second sets it
  // again.
  EXPECT_EQ(SendMessage(bar, TB_ISBUTTONCHECKED, 102, 0), 0);
  testkit::click(p.x, p.y);
  testkit::run_until_idle();
  EXPECT_EQ(SendMessage(bar, TB_ISBUTTONCHECKED, 102, 0), 1);
  // Enabled again, the second button commands.
  SendMessage(bar, TB_ENABLEBUTTON, 101, MAKELPARAM(TRUE, 0));
  g_events.clear();
  p = screen_of(1);
  testkit::click(p.x, p.y);
  testkit::run_until_idle();
  ASSERT_FALSE(g_events.empty());
  // Only the last event is compared, as the two drag notifications come before the command.
  EXPECT_EQ(g_events.back(), (std::pair<UINT, int>{WM_COMMAND, 101}));
}

TEST_F(Toolbars, GoldenDisabledButtonAndTooltipAfterItsDelay) {
  HWND tips = reinterpret_cast<HWND>(SendMessage(bar, TB_GETTOOLTIPS, 0, 0));
  ASSERT_TRUE(tips);
  POINT p = screen_of(4);
  testkit::mouse_move(p.x, p.y);
  testkit::run_until_idle();
  // The tooltip's delay equals the double click time. With 500 ms, for example, it is still hidden
  // at 490 and shown at 510.
  wait(static_cast<int>(GetDoubleClickTime()) - 10);
  EXPECT_FALSE(IsWindowVisible(tips));
  wait(20);
  ASSERT_TRUE(IsWindowVisible(tips));
  // The text came from the toolbar's parent's parent, by command id.
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ(g_events.back(), (std::pair<UINT, int>{TTN_GETDISPINFOA, 103}));
  char text[80] = {};
  GetWindowText(tips, text, sizeof text);
  int w = 0, h = 0;
  // A null window takes the whole screen, so the tooltip, a window of its own, is in the picture
  // too. Pixels are then indexed by screen coordinates with w as the row length.
  std::vector<uint32_t> px = testkit::snapshot(nullptr, &w, &h);
  RECT pr;
  GetWindowRect(parent, &pr);
  std::vector<uint32_t> part = crop(px, w, pr.left, pr.top, 240, 90);
  // The disabled image is embossed: no pixel of its own colour is left.
  RECT d = item(1);
  POINT o{d.left, d.top};
  ClientToScreen(bar, &o);
  // Counts pixels of the second image's colour over the whole 17 by 24 button.
  int own = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 17; ++x) own += (px[static_cast<size_t>((o.y + y) * w + o.x + x)] & 0xFFFFFF) == 0x20A040;
  EXPECT_EQ(own, 0);
  // The enabled first image shows its colour in its middle.
  RECT e = item(0);
  POINT c{(e.left + e.right) / 2, (e.top + e.bottom) / 2};
  ClientToScreen(bar, &c);
  EXPECT_EQ(px[static_cast<size_t>(c.y * w + c.x)] & 0xFFFFFF, 0x2040C0u);
  EXPECT_EQ(golden_mismatch("toolbar", part, 240, 90), 0) << "see " << QUARN_TEST_BINARY_DIR << "/toolbar.png";
}

}  // namespace
