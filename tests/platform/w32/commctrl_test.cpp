/*
 * Drives the image list, status bar, tooltip and up-down controls through the Win32 calls and
 * messages a program would use, and checks return values, parent notifications and drawn pixels.
 * Image lists draw into a small memory bitmap, while the window controls are children or popups of
 * a frame of class "Traced" that the StatusBars fixture creates. A function placed in
 * trace_answer() sees the frame's messages and records them in static or global vectors, which the
 * tests clear before use. Input and painting take effect when testkit::run_until_idle() runs, so
 * it comes before the checks that depend on them. Tooltip delays run on a virtual clock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/w32/clock.h"
#include "platform/w32/ctl/commctrl.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/input.h"
#include "platform/w32/metrics.h"
#include "platform/w32/testing.h"
#include "golden.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

// A COLORREF keeps red in its lowest byte, so the order is reversed here: RGB(255, 0, 0) is
// 0x0000FF as a COLORREF and comes out as 0xFF0000. Expected pixels can then be written as
// 0xRRGGBB.
uint32_t rgb(COLORREF c) { return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
// Expected system colours are looked up when the test runs, so the checks hold under whatever
// colour scheme is set.
uint32_t sys(int index) { return rgb(GetSysColor(index)); }

// A 32-bit bitmap of the given pixels (0x00RRGGBB, top row first).
HBITMAP make_bitmap(int w, int h, const std::vector<uint32_t>& px) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  // A negative height makes the rows run from the top down, so that px[y * w + x] is the pixel at
  // (x, y).
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* out = static_cast<uint32_t*>(bits);
  // Rows of 32-bit pixels need no padding, so one flat copy fills the bitmap. px must hold no more
  // than w * h values, as nothing here bounds the write. The caller owns the returned bitmap and
  // deletes it.
  for (size_t i = 0; i < px.size(); ++i) out[i] = 0xFF000000u | px[i];
  return b;
}

// Red and blue are equal, so the value is the same as a COLORREF, RGB(255, 0, 255), and as
// 0xRRGGBB.
constexpr uint32_t KEY = 0xFF00FF;  // the transparent colour

// Three 4x4 images side by side: image k is colour k with a transparent
// left column.
HBITMAP three_images() {
  const uint32_t colours[3] = {0x102030, 0x40A060, 0xC08000};
  std::vector<uint32_t> px(12 * 4);
  // x / 4 picks the image and x % 4 the column within it: x = 4 is the left column of image 1 and
  // gets KEY, x = 5 gets 0x40A060.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) px[static_cast<size_t>(y * 12 + x)] = (x % 4 == 0) ? KEY : colours[x / 4];
  return make_bitmap(12, 4, px);
}

// A white 10x10 bitmap selected into a memory DC, as a target whose pixels can be read back. It
// owns both handles for its lifetime.
struct canvas {
  HDC dc;
  HBITMAP bmp;
  HGDIOBJ old;
  canvas() {
    dc = CreateCompatibleDC(nullptr);
    bmp = make_bitmap(10, 10, std::vector<uint32_t>(100, 0xFFFFFF));
    old = SelectObject(dc, bmp);
  }
  ~canvas() {
    // The old bitmap goes back first, because GDI does not delete a bitmap that is still selected
    // into a DC.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
  // Keep x and y within 0 to 9. GetPixel answers CLR_INVALID outside the bitmap, and rgb() turns
  // that into 0xFFFFFF, the same as the white background.
  uint32_t at(int x, int y) { return rgb(GetPixel(dc, x, y)); }
  void clear() {
    RECT r{0, 0, 10, 10};
    HBRUSH b = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
};

TEST(ImageLists, MaskedImagesDrawWithTheStyles) {
  HIMAGELIST il = ImageList_Create(4, 4, ILC_MASK | ILC_COLOR32, 4, 4);
  ASSERT_NE(il, nullptr);
  HBITMAP b = three_images();
  // The result is the index of the first image added. The bitmap is 12 pixels wide and an image 4,
  // so one call adds three images.
  EXPECT_EQ(ImageList_AddMasked(il, b, RGB(255, 0, 255)), 0);
  EXPECT_EQ(ImageList_GetImageCount(il), 3);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(il, &cx, &cy));
  EXPECT_EQ(cx, 4);
  EXPECT_EQ(cy, 4);
  canvas c;
  // Normal: the opaque pixels; the transparent column keeps the canvas.
  EXPECT_TRUE(ImageList_Draw(il, 1, c.dc, 2, 2, ILD_NORMAL));
  // Drawn at (2, 2), the image covers columns 2 to 5. Column 2 is its transparent one, 3 and 5 are
  // opaque, and 6 lies just past it.
  EXPECT_EQ(c.at(2, 3), 0xFFFFFFu);
  EXPECT_EQ(c.at(3, 3), 0x40A060u);
  EXPECT_EQ(c.at(5, 5), 0x40A060u);
  EXPECT_EQ(c.at(6, 5), 0xFFFFFFu);
  // A background colour fills the transparent pixels unless ILD_TRANSPARENT.
  ImageList_SetBkColor(il, RGB(255, 0, 0));
  c.clear();
  ImageList_Draw(il, 0, c.dc, 0, 0, ILD_NORMAL);
  EXPECT_EQ(c.at(0, 0), 0xFF0000u);
  c.clear();
  ImageList_Draw(il, 0, c.dc, 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(c.at(0, 0), 0xFFFFFFu);
  EXPECT_EQ(c.at(1, 0), 0x102030u);
  // The mask: black where opaque, white where not.
  c.clear();
  ImageList_Draw(il, 2, c.dc, 0, 0, ILD_MASK);
  EXPECT_EQ(c.at(0, 1), 0xFFFFFFu);
  EXPECT_EQ(c.at(1, 1), 0x000000u);
  // Selected: half the highlight colour mixed in, per channel.
  c.clear();
  ImageList_SetBkColor(il, CLR_NONE);
  ImageList_Draw(il, 2, c.dc, 0, 0, ILD_SELECTED);
  uint32_t hl = sys(COLOR_HIGHLIGHT), im = 0xC08000;
  // Weights both colours by 2 out of 4 within one channel, so nothing carries into the next. A
  // channel of 192 against a highlight channel of 10 gives (384 + 20) / 4 = 101, rounded down.
  auto mix = [](uint32_t a, uint32_t b, int s) { return ((((a >> s) & 0xFF) * 2 + ((b >> s) & 0xFF) * 2) / 4) << s; };
  EXPECT_EQ(c.at(2, 2), mix(im, hl, 16) | mix(im, hl, 8) | mix(im, hl, 0));
  // Removing one moves the later ones down; -1 removes all.
  EXPECT_TRUE(ImageList_Remove(il, 1));
  c.clear();
  ImageList_Draw(il, 1, c.dc, 0, 0, ILD_NORMAL);
  // Index 1 now shows the colour that was image 2's before the removal.
  EXPECT_EQ(c.at(1, 1), 0xC08000u);
  EXPECT_FALSE(ImageList_Remove(il, 5));
  // Two images are left, at 0 and 1, so index 2 is out of range and drawing reports failure.
  EXPECT_FALSE(ImageList_Draw(il, 2, c.dc, 0, 0, ILD_NORMAL));
  EXPECT_TRUE(ImageList_Remove(il, -1));
  EXPECT_EQ(ImageList_GetImageCount(il), 0);
  EXPECT_TRUE(ImageList_Destroy(il));
  // A handle that was already destroyed must be recognised and refused, both here and by the add
  // that follows.
  EXPECT_FALSE(ImageList_Destroy(il));
  EXPECT_EQ(ImageList_Add(il, b, nullptr), -1);
  DeleteObject(b);
}

TEST(ImageLists, AMaskBitmapAndUnmaskedLists) {
  HIMAGELIST il = ImageList_Create(4, 4, ILC_MASK, 1, 1);
  HBITMAP b = three_images();
  // Mask: the right column of each image white (transparent).
  std::vector<uint32_t> m(12 * 4, 0);
  // Columns 3, 7 and 11 are the right columns of the three images, the opposite side from the KEY
  // columns, which shows which of the two decided the transparency.
  for (int y = 0; y < 4; ++y)
    for (int x = 3; x < 12; x += 4) m[static_cast<size_t>(y * 12 + x)] = 0xFFFFFF;
  HBITMAP mask = make_bitmap(12, 4, m);
  EXPECT_EQ(ImageList_Add(il, b, mask), 0);
  canvas c;
  ImageList_Draw(il, 0, c.dc, 0, 0, ILD_NORMAL);
  EXPECT_EQ(c.at(0, 0), KEY);  // the key colour is just a colour here
  // Column 3 is masked out, so the white canvas shows through in place of the image's 0x102030.
  EXPECT_EQ(c.at(3, 0), 0xFFFFFFu);
  ImageList_Destroy(il);
  // Without ILC_MASK every pixel is drawn.
  HIMAGELIST plain = ImageList_Create(4, 4, ILC_COLOR24, 1, 1);
  // The list has no mask to store transparency in, so the colour given here has no effect and KEY
  // is drawn even with ILD_TRANSPARENT.
  EXPECT_EQ(ImageList_AddMasked(plain, b, RGB(255, 0, 255)), 0);
  c.clear();
  ImageList_Draw(plain, 0, c.dc, 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(c.at(0, 0), KEY);
  // A bitmap narrower than one image adds nothing.
  HBITMAP small = make_bitmap(3, 4, std::vector<uint32_t>(12, 0));
  // 3 / 4 is zero whole images, so the call fails and the count stays at 3.
  EXPECT_EQ(ImageList_Add(plain, small, nullptr), -1);
  EXPECT_EQ(ImageList_GetImageCount(plain), 3);
  EXPECT_EQ(ImageList_Create(0, 4, 0, 1, 1), nullptr);
  ImageList_Destroy(plain);
  DeleteObject(small);
  DeleteObject(mask);
  DeleteObject(b);
}

// Gives each test a visible frame to hold the control. The tooltip and up-down fixtures build on
// it.
class StatusBars : public ::testing::Test {
 protected:
  void SetUp() override {
    traced_class();
    parent = CreateWindowEx(0, "Traced", "frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 420, 240, nullptr,
                            nullptr, nullptr, nullptr);
    testkit::run_until_idle();
  }
  void TearDown() override {
    // The hook is removed before the window goes, so messages sent during destruction no longer
    // reach a test's recorder.
    trace_answer() = nullptr;
    DestroyWindow(parent);
    testkit::run_until_idle();
  }
  HWND parent = nullptr;
};

TEST_F(StatusBars, TheBarLiesAlongTheParentsBottomAndFollowsIt) {
  HWND sb = CreateWindowEx(0, STATUSCLASSNAME, "Ready", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(203), nullptr, nullptr);
  ASSERT_NE(sb, nullptr);
  RECT pc, wr;
  GetClientRect(parent, &pc);
  GetWindowRect(sb, &wr);
  POINT o{wr.left, wr.top};
  ScreenToClient(parent, &o);
  int h = wr.bottom - wr.top;
  EXPECT_GT(h, 10);
  EXPECT_EQ(o.x, 0);
  // The bar was created with no position or size of its own, so this place and the full width come
  // from the bar itself.
  EXPECT_EQ(o.y, pc.bottom - h);
  EXPECT_EQ(wr.right - wr.left, pc.right);
  char buf[32];
  EXPECT_EQ(LOWORD(SendMessage(sb, SB_GETTEXT, 0, reinterpret_cast<LPARAM>(buf))), 5);
  EXPECT_STREQ(buf, "Ready");
  // The parent grows and passes WM_SIZE on.
  SetWindowPos(parent, nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(parent, &pc);
  SendMessage(sb, WM_SIZE, 0, MAKELPARAM(static_cast<unsigned>(pc.right), static_cast<unsigned>(pc.bottom)));
  GetWindowRect(sb, &wr);
  o = POINT{wr.left, wr.top};
  ScreenToClient(parent, &o);
  // h was measured before the parent grew: the bar moves and widens but keeps its height.
  EXPECT_EQ(o.y, pc.bottom - h);
  EXPECT_EQ(wr.right - wr.left, pc.right);
  // The grip answers as the frame's corner.
  EXPECT_EQ(SendMessage(sb, WM_NCHITTEST, 0, MAKELPARAM(static_cast<unsigned>(wr.right - 3), static_cast<unsigned>(wr.top + h / 2))),
            HTBOTTOMRIGHT);
  int borders[3] = {};
  EXPECT_TRUE(SendMessage(sb, SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders)));
  // The third value is the gap between parts. It is why a part that follows an edge at 150 starts
  // at 152.
  EXPECT_EQ(borders[2], 2);
}

TEST_F(StatusBars, ClicksTellTheParentTheirPartInOrder) {
  // Static because the hook below captures nothing. It outlives the test body, so it is cleared
  // first for repeated runs.
  static std::vector<std::pair<UINT, DWORD_PTR>> told;
  told.clear();
  trace_answer() = [](HWND, UINT m, WPARAM, LPARAM lp, bool*) -> LRESULT {
    // A child window's id is what was passed in the menu argument at creation, here 203.
    if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->idFrom == 203) {
      auto* nm = reinterpret_cast<NMMOUSE*>(lp);
      told.emplace_back(nm->hdr.code, nm->dwItemSpec);
    }
    return 0;
  };
  HWND sb = CreateWindowEx(0, STATUSCLASSNAME, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(203), nullptr, nullptr);
  // Right edges in client coordinates, with -1 for the bar's own right end. With the gap of 2 the
  // parts span 0 to 150, 152 to 260 and 262 to the end, so x = 200 hits part 1, x = 300 part 2 and
  // x = 151 none.
  int edges[3] = {150, 260, -1};
  SendMessage(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
  testkit::run_until_idle();
  auto at = [&](int x) {
    POINT p{x, 8};
    ClientToScreen(sb, &p);
    return p;
  };
  POINT p1 = at(200), p2 = at(300), p0 = at(20);
  testkit::click(p1.x, p1.y);  // a click, then a double click
  testkit::click(p1.x, p1.y);
  testkit::run_until_idle();
  testkit::click(p2.x, p2.y, true);
  testkit::run_until_idle();
  using T = std::vector<std::pair<UINT, DWORD_PTR>>;
  // The second press of the pair yields both a double click and a click, in that order, so a
  // parent that handles both sees two clicks in total.
  EXPECT_EQ(told, (T{{NM_CLICK, 1}, {NM_DBLCLK, 1}, {NM_CLICK, 1}, {NM_RCLICK, 2}}));
  // Between two parts: no part; in simple mode the simple part's id.
  told.clear();
  POINT gap = at(151);
  testkit::click(gap.x, gap.y);
  testkit::run_until_idle();
  SendMessage(sb, SB_SIMPLE, TRUE, 0);
  testkit::click(p0.x, p0.y, true);
  testkit::run_until_idle();
  // p0 lies at x = 20, inside part 0, yet in simple mode the click is reported with SB_SIMPLEID.
  EXPECT_EQ(told, (T{{NM_CLICK, static_cast<DWORD_PTR>(-1)}, {NM_RCLICK, static_cast<DWORD_PTR>(SB_SIMPLEID)}}));
}

TEST_F(StatusBars, ThreePartsWithTheirBordersTextsAndOwnerDrawing) {
  static std::vector<DRAWITEMSTRUCT> drawn;
  drawn.clear();
  trace_answer() = [](HWND, UINT m, WPARAM, LPARAM lp, bool* handled) -> LRESULT {
    if (m == WM_DRAWITEM) {
      // The structure is copied because the pointer is good only while the message is being
      // handled.
      drawn.push_back(*reinterpret_cast<DRAWITEMSTRUCT*>(lp));
      *handled = true;
      return TRUE;
    }
    return 0;
  };
  HWND sb = CreateWindowEx(0, STATUSCLASSNAME, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(203), nullptr, nullptr);
  int edges[3] = {150, 260, -1};
  EXPECT_TRUE(SendMessage(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges)));
  int got[4] = {};
  EXPECT_EQ(SendMessage(sb, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(got)), 3);
  EXPECT_EQ(got[1], 260);
  // A count of zero is refused and the three parts stay as they were, as the rectangles read
  // further down show.
  EXPECT_FALSE(SendMessage(sb, SB_SETPARTS, 0, reinterpret_cast<LPARAM>(edges)));
  EXPECT_TRUE(SendMessage(sb, SB_SETTEXT, 0 | SBT_NOBORDERS, reinterpret_cast<LPARAM>("Message line")));
  // For an owner-drawn part the last argument is a plain value, not a text. It comes back from
  // SB_GETTEXT and in itemData.
  EXPECT_TRUE(SendMessage(sb, SB_SETTEXT, 1 | SBT_OWNERDRAW, 77));
  // One leading tab centres a text and two align it to the right.
  EXPECT_TRUE(SendMessage(sb, SB_SETTEXT, 2 | SBT_POPOUT, reinterpret_cast<LPARAM>("\t\tINS")));
  EXPECT_FALSE(SendMessage(sb, SB_SETTEXT, 3, reinterpret_cast<LPARAM>("x")));
  // The low word is the length, 12 characters for "Message line", and the high word the drawing
  // style.
  EXPECT_EQ(SendMessage(sb, SB_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(MAKELPARAM(12, SBT_NOBORDERS)));
  EXPECT_EQ(SendMessage(sb, SB_GETTEXT, 1, 0), 77);
  RECT r1;
  ASSERT_TRUE(SendMessage(sb, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&r1)));
  RECT cr;
  GetClientRect(sb, &cr);
  EXPECT_EQ(r1.left, 152);
  EXPECT_EQ(r1.right, 260);
  EXPECT_EQ(r1.top, 2);
  EXPECT_EQ(r1.bottom, cr.bottom - 2);
  // Painting happens here. Without this run the draw request would not have arrived yet.
  testkit::run_until_idle();
  // The owner-drawn part: its rectangle inside the border, its value.
  ASSERT_FALSE(drawn.empty());
  // The part may be painted more than once, so the latest request is the one checked.
  const DRAWITEMSTRUCT& d = drawn.back();
  EXPECT_EQ(d.itemID, 1u);
  EXPECT_EQ(d.CtlID, 203u);
  EXPECT_EQ(d.itemData, 77u);
  EXPECT_EQ(d.hwndItem, sb);
  EXPECT_EQ(d.rcItem.left, r1.left + 1);
  EXPECT_EQ(d.rcItem.top, r1.top + 1);
  EXPECT_EQ(d.rcItem.right, r1.right - 1);
  // Pixels: the sunken part's shadow on its left, the popped-out part's
  // highlight on its left, no border around the message line.
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(parent, &w, &h);
  RECT pw;
  GetWindowRect(parent, &pw);
  // Takes a point in the bar's client area to the screen and then into the parent's snapshot,
  // whose origin is the window's corner and not its client area. The top byte is dropped for
  // comparing.
  auto at = [&](int x, int y) {
    POINT p{x, y};
    ClientToScreen(sb, &p);
    return px[static_cast<size_t>((p.y - pw.top) * w + (p.x - pw.left))] & 0xFFFFFF;
  };
  int mid = cr.bottom / 2;
  // A sunken part is dark on the left and light on the right; the popped-out part further down is
  // the reverse.
  EXPECT_EQ(at(r1.left, mid), sys(COLOR_BTNSHADOW));
  EXPECT_EQ(at(r1.right - 1, mid), sys(COLOR_BTNHIGHLIGHT));
  RECT r2;
  SendMessage(sb, SB_GETRECT, 2, reinterpret_cast<LPARAM>(&r2));
  EXPECT_EQ(at(r2.left, mid), sys(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(at(r2.right - 1, mid), sys(COLOR_BTNSHADOW));
  EXPECT_EQ(at(0, mid), sys(COLOR_BTNFACE));
  // Texts: the message line at the left of its part; "\t\tINS" at the right of its own.
  auto dark = [&](int x0, int x1) {
    // Rows 2 to bottom - 3 are counted, which leaves out the space above and below the parts.
    int n = 0;
    for (int y = 2; y < cr.bottom - 2; ++y)
      for (int x = x0; x < x1; ++x) n += at(x, y) < 0x404040;
    return n;
  };
  EXPECT_GT(dark(0, 70), 10);
  EXPECT_EQ(dark(100, 148), 0);
  EXPECT_GT(dark(r2.right - 40, r2.right - 1), 5);
  EXPECT_EQ(dark(r2.left + 2, r2.left + 40), 0);
  // Simple mode: one part of its own; the parts come back after.
  SendMessage(sb, SB_SIMPLE, TRUE, 0);
  EXPECT_TRUE(SendMessage(sb, SB_ISSIMPLE, 0, 0));
  EXPECT_TRUE(SendMessage(sb, SB_SETTEXT, SB_SIMPLEID, reinterpret_cast<LPARAM>("Busy")));
  SendMessage(sb, SB_SIMPLE, FALSE, 0);
  char buf[32];
  SendMessage(sb, SB_GETTEXT, 0, reinterpret_cast<LPARAM>(buf));
  // The simple text is stored apart from the parts: "Busy" has not replaced the text of part 0.
  EXPECT_STREQ(buf, "Message line");
  // The call returns the previous colour, and none had been set.
  EXPECT_EQ(SendMessage(sb, SB_SETBKCOLOR, 0, RGB(1, 2, 3)), static_cast<LRESULT>(CLR_DEFAULT));
}

}  // namespace

namespace {

// Globals, because the hook is a plain function with no object to reach. The Tooltips fixture sets
// them up, and g_tip is null outside its tests.
HWND g_tip = nullptr;
std::vector<UINT> g_tip_codes;
const char* g_tip_text = "Save the record";

// Plays the window that owns the tool: it relays mouse messages to the tip, records the tip's
// notifications in order and supplies the text when asked.
LRESULT tip_parent(HWND h, UINT m, WPARAM, LPARAM lp, bool* handled) {
  if (m == WM_MOUSEMOVE || m == WM_LBUTTONDOWN) {
    // The relayed message carries the window, the message and the client position from lp, the
    // parts needed to find the tool under the cursor. The other fields are zero.
    MSG msg{h, m, 0, lp, 0, {0, 0}};
    if (g_tip) SendMessage(g_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    return 0;
  }
  if (m == WM_NOTIFY) {
    auto* n = reinterpret_cast<NMHDR*>(lp);
    if (n->hwndFrom != g_tip) return 0;
    g_tip_codes.push_back(n->code);
    if (n->code == TTN_GETDISPINFOA) {
      EXPECT_EQ(n->idFrom, 7u);
      // The tip reads the text through this pointer after the handler returns, so it must point to
      // storage that lasts, as string literals do.
      reinterpret_cast<NMTTDISPINFO*>(lp)->lpszText = const_cast<char*>(g_tip_text);
    }
    *handled = true;
    return 0;
  }
  return 0;
}

TEST_F(StatusBars, GoldenThreeParts) {
  HWND sb = CreateWindowEx(0, STATUSCLASSNAME, "", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(203), nullptr, nullptr);
  int edges[3] = {150, 260, -1};
  SendMessage(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
  SendMessage(sb, SB_SETTEXT, 0, reinterpret_cast<LPARAM>("Ready"));
  SendMessage(sb, SB_SETTEXT, 1 | SBT_POPOUT, reinterpret_cast<LPARAM>("\tRecord 3 of 12"));
  SendMessage(sb, SB_SETTEXT, 2, reinterpret_cast<LPARAM>("\t\tINS"));
  testkit::run_until_idle();
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(sb, &w, &h);
  // Compares the bar's pixels with the stored picture of that name. Zero means no mismatch, so a
  // deliberate change in drawing needs a new picture.
  EXPECT_EQ(golden_mismatch("statusbar_three_parts", px, w, h), 0)
      << "see " << QUARN_TEST_BINARY_DIR << "/statusbar_three_parts.png";
}

// Adds a tooltip with one tool, id 7, covering (20, 20) to (120, 60) of the parent's client area.
class Tooltips : public StatusBars {
 protected:
  void SetUp() override {
    StatusBars::SetUp();
    // The clock is replaced before the tip is created, so its delays are measured in virtual time
    // from the start.
    set_clock(&vc);
    g_tip_codes.clear();
    g_tip_text = "Save the record";
    trace_answer() = tip_parent;
    g_tip = CreateWindowEx(0, TOOLTIPS_CLASS, "", WS_POPUP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, parent, nullptr, nullptr, nullptr);
    TOOLINFO ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = parent;
    ti.uId = 7;
    ti.rect = RECT{20, 20, 120, 60};
    // No text is stored with the tool. The tip asks the parent for it through TTN_GETDISPINFO,
    // which tip_parent answers from g_tip_text.
    ti.lpszText = LPSTR_TEXTCALLBACK;
    SendMessage(g_tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti));
    testkit::run_until_idle();
  }
  void TearDown() override {
    DestroyWindow(g_tip);
    g_tip = nullptr;
    StatusBars::TearDown();
    // Done last, after the windows are gone, but it must not be left out: vc dies with the fixture
    // and the clock would keep pointing at it.
    set_clock(nullptr);
  }
  void move_to(int x, int y) {
    POINT p{x, y};
    ClientToScreen(parent, &p);
    testkit::mouse_move(p.x, p.y);
    testkit::run_until_idle();
  }
  // Advances virtual time without sleeping, then runs the message loop so that timers now due can
  // fire.
  void wait(int ms) {
    vc.advance(static_cast<uint64_t>(ms));
    testkit::run_until_idle();
  }
  virtual_clock vc;
};

TEST_F(Tooltips, TheTipShowsAfterItsDelayBelowTheCursorAndPops) {
  EXPECT_EQ(SendMessage(g_tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), static_cast<LRESULT>(GetDoubleClickTime()));
  EXPECT_EQ(SendMessage(g_tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), static_cast<LRESULT>(GetDoubleClickTime() * 10));
  move_to(50, 30);
  // Stops 10 ms short of the delay; the next wait of 20 ms goes 10 ms past it. The two checks
  // bracket the moment the tip appears.
  wait(static_cast<int>(GetDoubleClickTime()) - 10);
  EXPECT_FALSE(IsWindowVisible(g_tip));
  EXPECT_TRUE(g_tip_codes.empty());
  wait(20);
  ASSERT_TRUE(IsWindowVisible(g_tip));
  // The text is fetched once the delay has passed, and before the tip shows.
  EXPECT_EQ(g_tip_codes, (std::vector<UINT>{TTN_GETDISPINFOA, TTN_SHOW}));
  // Below the cursor, as wide as its text and margins.
  POINT cur;
  GetCursorPos(&cur);
  RECT tr;
  GetWindowRect(g_tip, &tr);
  EXPECT_EQ(tr.left, cur.x);
  // Half the cursor's height plus 4: with a cursor 32 pixels high the tip starts 20 pixels below
  // the cursor position.
  EXPECT_EQ(tr.top, cur.y + GetSystemMetrics(SM_CYCURSOR) / 2 + 4);
  HDC dc = GetDC(g_tip);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE sz{};
  GetTextExtentPoint32(dc, g_tip_text, static_cast<int>(strlen(g_tip_text)), &sz);
  SelectObject(dc, old);
  ReleaseDC(g_tip, dc);
  EXPECT_EQ(tr.right - tr.left, sz.cx + 8);
  // Its pixels: the frame, the info background, dark text.
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(nullptr, &w, &h);
  // This snapshot was taken with a null window, so it is indexed directly by screen coordinates.
  auto at = [&](int x, int y) { return px[static_cast<size_t>((tr.top + y) * w + tr.left + x)] & 0xFFFFFF; };
  EXPECT_EQ(at(0, 0), sys(COLOR_WINDOWFRAME));
  EXPECT_EQ(at(1, 1), sys(COLOR_INFOBK));
  int dark = 0;
  for (int y = 0; y < tr.bottom - tr.top; ++y)
    for (int x = 0; x < tr.right - tr.left; ++x) dark += at(x, y) == sys(COLOR_INFOTEXT);
  EXPECT_GT(dark, 10);
  // The automatic pop.
  g_tip_codes.clear();
  wait(static_cast<int>(GetDoubleClickTime()) * 10 + 10);
  EXPECT_FALSE(IsWindowVisible(g_tip));
  EXPECT_EQ(g_tip_codes, (std::vector<UINT>{TTN_POP}));
}

TEST_F(Tooltips, PressesLeavingAndEmptyTextsKeepItHidden) {
  SendMessage(g_tip, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(100, 0));
  move_to(50, 30);
  wait(110);
  ASSERT_TRUE(IsWindowVisible(g_tip));
  // A press pops it.
  SendMessage(parent, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 30));
  // The press is sent, not posted, and tip_parent relays it at once, so the tip is already hidden
  // without running the loop.
  EXPECT_FALSE(IsWindowVisible(g_tip));
  // Leaving the tool before the delay: nothing shows.
  move_to(200, 150);
  move_to(60, 40);
  // Half of the 100 ms delay. The pointer then leaves, and the 500 ms wait shows that the pending
  // tip was dropped.
  wait(50);
  move_to(200, 150);
  wait(500);
  EXPECT_FALSE(IsWindowVisible(g_tip));
  // An empty text shows no tip.
  g_tip_text = "";
  move_to(60, 40);
  wait(200);
  EXPECT_FALSE(IsWindowVisible(g_tip));
  // One tool per window and id; deleting it ends its tips.
  TOOLINFO ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = parent;
  ti.uId = 7;
  ti.lpszText = const_cast<char*>("fixed");
  ti.rect = RECT{0, 0, 10, 10};
  SendMessage(g_tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti));
  // The same window and id were added again, so the existing tool was replaced and the count stays
  // at 1. The text and rectangle read back below are the new ones.
  EXPECT_EQ(SendMessage(g_tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  char buf[16] = {};
  TOOLINFO q{};
  q.hwnd = parent;
  q.uId = 7;
  q.lpszText = buf;
  EXPECT_TRUE(SendMessage(g_tip, TTM_GETTOOLINFO, 0, reinterpret_cast<LPARAM>(&q)));
  EXPECT_STREQ(buf, "fixed");
  EXPECT_EQ(q.rect.right, 10);
  SendMessage(g_tip, TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&q));
  EXPECT_EQ(SendMessage(g_tip, TTM_GETTOOLCOUNT, 0, 0), 0);
}

}  // namespace

namespace {

std::vector<std::pair<UINT, int>> g_ud;  // (message or notification, value)
bool g_ud_refuse = false;

// Records both steps of a change: the notification that asks first, then the scroll message that
// reports the new position.
LRESULT ud_parent(HWND, UINT m, WPARAM wp, LPARAM lp, bool* handled) {
  if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == UDN_DELTAPOS) {
    auto* n = reinterpret_cast<NMUPDOWN*>(lp);
    // Packs position and change into one number: at 5 going up it is 5 * 100 + 1 = 501, at 6 going
    // down 599.
    g_ud.emplace_back(UDN_DELTAPOS, n->iPos * 100 + n->iDelta);
    *handled = true;
    // A nonzero answer refuses the step.
    return g_ud_refuse ? 1 : 0;
  }
  // The position is a signed 16-bit value in the high word; the cast to short keeps negative ones
  // negative.
  if (m == WM_VSCROLL && LOWORD(wp) == SB_THUMBPOSITION) g_ud.emplace_back(WM_VSCROLL, static_cast<short>(HIWORD(wp)));
  return 0;
}

class UpDowns : public StatusBars {
 protected:
  void SetUp() override {
    StatusBars::SetUp();
    g_ud.clear();
    g_ud_refuse = false;
    trace_answer() = ud_parent;
    // Must be created before the up-down control, since UDS_AUTOBUDDY takes the window preceding
    // it as the buddy.
    edit = CreateWindowEx(0, "Edit", "", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_NUMBER, 20, 20, 80, 22, parent,
                          reinterpret_cast<HMENU>(30), nullptr, nullptr);
  }
  HWND make(DWORD style) {
    HWND u = CreateWindowEx(0, UPDOWN_CLASS, "", WS_CHILD | WS_VISIBLE | UDS_AUTOBUDDY | UDS_SETBUDDYINT | style, 0, 0,
                            16, 0, parent, reinterpret_cast<HMENU>(31), nullptr, nullptr);
    testkit::run_until_idle();
    return u;
  }
  void click(HWND u, bool up) {
    RECT r;
    GetWindowRect(u, &r);
    // Three pixels in from the top or bottom edge falls in the upper or lower arrow's half.
    testkit::click((r.left + r.right) / 2, up ? r.top + 3 : r.bottom - 3);
    testkit::run_until_idle();
  }
  std::string text() {
    char buf[32] = {};
    GetWindowText(edit, buf, sizeof buf);
    return buf;
  }
  HWND edit = nullptr;
};

TEST_F(UpDowns, ArrowsStepTheBuddysNumberAndTellTheParent) {
  HWND u = make(UDS_ALIGNRIGHT);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessage(u, UDM_GETBUDDY, 0, 0)), edit);
  // The low word is the upper end and the high word the lower, so a new control runs from 100 to 0
  // until a range is set.
  EXPECT_EQ(SendMessage(u, UDM_GETRANGE, 0, 0), static_cast<LRESULT>(MAKELPARAM(0, 100)));  // the standard ends
  // Beside its buddy, which gave up the room.
  RECT er, ur;
  GetWindowRect(edit, &er);
  GetWindowRect(u, &ur);
  EXPECT_EQ(ur.left, er.right);
  // The edit was 80 wide. It shrank and the arrows took the freed strip, so together they still
  // end where it did.
  EXPECT_EQ(ur.right, er.left + 80);
  EXPECT_EQ(ur.bottom - ur.top, 22);
  SendMessage(u, UDM_SETRANGE32, 1, 10);
  SendMessage(u, UDM_SETPOS32, 0, 5);
  EXPECT_EQ(text(), "5");
  click(u, true);
  EXPECT_EQ(text(), "6");
  EXPECT_EQ(g_ud, (std::vector<std::pair<UINT, int>>{{UDN_DELTAPOS, 501}, {WM_VSCROLL, 6}}));
  g_ud.clear();
  click(u, false);
  EXPECT_EQ(SendMessage(u, UDM_GETPOS32, 0, 0), 5);
  EXPECT_EQ(g_ud.front(), (std::pair<UINT, int>{UDN_DELTAPOS, 600 - 1}));  // from 6, one down
  // At an end it stops; the parent may refuse a step.
  SendMessage(u, UDM_SETPOS32, 0, 10);
  g_ud.clear();
  click(u, true);
  EXPECT_EQ(text(), "10");
  // At the upper end a click changes nothing, and the parent is not even asked.
  EXPECT_TRUE(g_ud.empty());
  g_ud_refuse = true;
  click(u, false);
  EXPECT_EQ(text(), "10");
  g_ud_refuse = false;
  // The buddy's own text is read back; a text that is no number says so.
  SetWindowText(edit, "3");
  click(u, true);
  // The control held 10, but the step starts from the 3 typed into the buddy.
  EXPECT_EQ(text(), "4");
  SetWindowText(edit, "");
  // The high word of UDM_GETPOS signals an error when it is not zero.
  EXPECT_NE(HIWORD(SendMessage(u, UDM_GETPOS, 0, 0)), 0);
  // Thousands are grouped.
  SendMessage(u, UDM_SETRANGE32, 0, 5000);
  SendMessage(u, UDM_SETPOS32, 0, 1234);
  EXPECT_EQ(text(), "1,234");
  // The position still reads as 1234 although the buddy's text now contains a separator.
  EXPECT_EQ(SendMessage(u, UDM_GETPOS32, 0, 0), 1234);
}

TEST_F(UpDowns, WrappingAndTheArrowsDrawn) {
  HWND u = make(UDS_ALIGNRIGHT | UDS_WRAP);
  SendMessage(u, UDM_SETRANGE32, 1, 3);
  SendMessage(u, UDM_SETPOS32, 0, 3);
  // With UDS_WRAP, a step up from 3 in the range 1 to 3 lands on 1, and a step down from 1 goes
  // back to 3.
  click(u, true);
  EXPECT_EQ(text(), "1");
  click(u, false);
  EXPECT_EQ(text(), "3");
  // Two raised halves with a dark arrow each.
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(parent, &w, &h);
  RECT pw, ur;
  GetWindowRect(parent, &pw);
  GetWindowRect(u, &ur);
  // Counts pixels of the button text colour between two screen rows, skipping two columns at each
  // side to stay clear of the raised edges.
  auto dark_in = [&](int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = ur.left + 2; x < ur.right - 2; ++x)
        n += (px[static_cast<size_t>((y - pw.top) * w + (x - pw.left))] & 0xFFFFFF) == sys(COLOR_BTNTEXT);
    return n;
  };
  int mid = (ur.top + ur.bottom) / 2;
  EXPECT_GT(dark_in(ur.top + 2, mid - 1), 0);
  EXPECT_GT(dark_in(mid + 1, ur.bottom - 2), 0);
  EXPECT_EQ(px[static_cast<size_t>((ur.top - pw.top) * w + (ur.left + 4 - pw.left))] & 0xFFFFFF, sys(COLOR_3DLIGHT));  // the raised edge
}

}  // namespace
