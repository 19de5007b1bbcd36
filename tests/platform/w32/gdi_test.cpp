/*
 * Checks the GDI layer by drawing into memory and reading pixels back: shapes, pens, raster
 * operations, blits, clip regions, saved state, printer resolution, text layout and finally one
 * large picture against a stored PNG. Drawing goes to a canvas that starts white, so a white pixel
 * counts as untouched, and tests compare single pixels, the bounding box of the ink or the whole
 * content. Pens, brushes and fonts a test creates are taken out of their context before they are
 * deleted, because a selected object cannot be deleted.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/w32/gdi.h"
#include "platform/w32/image.h"
#include "platform/w32/input.h"
#include "platform/w32/user.h"

namespace {

using namespace w32;

// A memory context over a white 32-bit bitmap.
struct canvas {
  HDC dc;
  HBITMAP bmp;
  // The bitmap the context was created with. It has to be selected again before bmp can be
  // deleted.
  HGDIOBJ old;
  int w, h;
  canvas(int width, int height) : w(width), h(height) {
    dc = CreateCompatibleDC(nullptr);
    bmp = CreateBitmap(w, h, 1, 32, nullptr);
    // A new memory context has a one-pixel monochrome bitmap, so nothing useful can be drawn
    // before this.
    old = SelectObject(dc, bmp);
    RECT r{0, 0, w, h};
    // A bitmap created without bits has undefined content, and the tests count on white.
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~canvas() {
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
  COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
  // Row by row, so pixel (x, y) is at index y * w + x. Tests use this to look up single pixels in
  // a saved copy.
  std::vector<COLORREF> all() const {
    std::vector<COLORREF> v;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v.push_back(at(x, y));
    return v;
  }
  // The box of pixels that are not white.
  RECT ink() const {
    // Starts inside out, so a blank canvas returns a right edge of -1, which a test can check for.
    // Right and bottom are exclusive: a lone pixel at (3, 4) gives {3, 4, 4, 5}.
    RECT r{w, h, -1, -1};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (at(x, y) != RGB(255, 255, 255)) {
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1);
          r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    return r;
  }
  // Fills the canvas with colours that change from pixel to pixel, so that a restored picture
  // cannot match by chance. Pixel (1, 2) becomes RGB(37, 182, 2).
  void pattern() {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) SetPixel(dc, x, y, RGB((x * 37) & 255, (y * 91) & 255, (x * y) & 255));
  }
};

constexpr COLORREF WHITE = RGB(255, 255, 255);
constexpr COLORREF BLACK = RGB(0, 0, 0);

TEST(Gdi, RectangleLeavesOutItsRightAndBottomEdges) {
  canvas c(40, 40);
  // With no brush the interior keeps its white, which leaves the outline visible on its own.
  SelectObject(c.dc, GetStockObject(NULL_BRUSH));
  Rectangle(c.dc, 10, 10, 20, 20);
  EXPECT_EQ(c.at(10, 10), BLACK);
  EXPECT_EQ(c.at(19, 19), BLACK);
  EXPECT_EQ(c.at(19, 15), BLACK);
  EXPECT_EQ(c.at(20, 15), WHITE);
  EXPECT_EQ(c.at(15, 20), WHITE);
  EXPECT_EQ(c.at(15, 15), WHITE);  // hollow
  RECT ink = c.ink();
  EXPECT_EQ(ink.left, 10);
  EXPECT_EQ(ink.right, 20);
}

TEST(Gdi, FillRectAndNullPenRectangleCoverWhatTheRulesSay) {
  canvas c(30, 30);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{2, 3, 12, 8};
  FillRect(c.dc, &r, red);
  RECT ink = c.ink();
  // Columns 2 to 11 and rows 3 to 7 are filled, so the exclusive edges of the ink equal the
  // rectangle passed in.
  EXPECT_TRUE(EqualRect(&ink, &r));
  canvas d(30, 30);
  SelectObject(d.dc, GetStockObject(NULL_PEN));
  SelectObject(d.dc, red);
  Rectangle(d.dc, 2, 3, 12, 8);  // one pixel less each way
  ink = d.ink();
  RECT want{2, 3, 11, 7};
  EXPECT_TRUE(EqualRect(&ink, &want));
  // Takes red out of the second context so that the delete below can succeed.
  SelectObject(d.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(red);
}

TEST(Gdi, LinesLeaveOutTheirLastPixel) {
  canvas c(20, 20);
  MoveToEx(c.dc, 0, 5, nullptr);
  LineTo(c.dc, 10, 5);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(c.at(x, 5), BLACK) << x;
  EXPECT_EQ(c.at(10, 5), WHITE);
  POINT p;
  GetCurrentPositionEx(c.dc, &p);
  // The current position moves to the end point although that pixel is not drawn. A following
  // LineTo starts there, so joined lines draw the shared pixel once.
  EXPECT_EQ(p.x, 10);
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 8, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c.at(i, i), BLACK);
  EXPECT_EQ(c.at(8, 8), WHITE);
}

TEST(Gdi, DashStylesHaveTheirRuns) {
  struct dash_case {
    int style;
    std::string runs;  // '#' on, '.' off, from the start of a line
  };
  const dash_case cases[] = {
      {PS_DASH, std::string(18, '#') + std::string(6, '.') + std::string(18, '#')},
      {PS_DOT, "###...###...###"},
      {PS_DASHDOT, std::string(9, '#') + "......###......" + std::string(9, '#')},
      {PS_DASHDOTDOT, std::string(9, '#') + "...###...###..." + std::string(9, '#')},
  };
  for (const dash_case& dc : cases) {
    canvas c(60, 3);
    HPEN pen = CreatePen(dc.style, 1, BLACK);
    HGDIOBJ old = SelectObject(c.dc, pen);
    // In opaque mode the gaps would be painted with the background colour.
    SetBkMode(c.dc, TRANSPARENT);
    MoveToEx(c.dc, 0, 1, nullptr);
    // The end pixel is left out, so a line to x = size covers exactly the positions 0 to size - 1.
    LineTo(c.dc, static_cast<int>(dc.runs.size()), 1);
    std::string got;
    for (size_t x = 0; x < dc.runs.size(); ++x) got += c.at(static_cast<int>(x), 1) == BLACK ? '#' : '.';
    EXPECT_EQ(got, dc.runs) << dc.style;
    SelectObject(c.dc, old);
    DeleteObject(pen);
  }
}

TEST(Gdi, InsideFramePensStayInsideTheRectangle) {
  canvas c(40, 40);
  HPEN pen = CreatePen(PS_INSIDEFRAME, 5, RGB(0, 0, 255));
  SelectObject(c.dc, pen);
  SelectObject(c.dc, GetStockObject(NULL_BRUSH));
  // A plain solid pen five pixels wide would be centred on the edge and spill outwards. This one
  // takes columns 10 to 14 on the left, so 14 is blue and 15 is still white.
  Rectangle(c.dc, 10, 10, 30, 30);
  RECT ink = c.ink();
  RECT want{10, 10, 30, 30};
  EXPECT_TRUE(EqualRect(&ink, &want));
  EXPECT_EQ(c.at(14, 20), RGB(0, 0, 255));
  EXPECT_EQ(c.at(15, 20), WHITE);
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

TEST(Gdi, EllipseFitsItsBoxWithoutRightAndBottom) {
  canvas c(40, 40);
  // The ink covers columns 5 to 24 and rows 6 to 19, and must touch all four sides of its box.
  Ellipse(c.dc, 5, 6, 25, 20);
  RECT ink = c.ink();
  RECT want{5, 6, 25, 20};
  EXPECT_TRUE(EqualRect(&ink, &want)) << ink.left << "," << ink.top << "," << ink.right << "," << ink.bottom;
}

TEST(Gdi, XorLineAndFocusRectangleDrawnTwiceRestoreEveryByte) {
  canvas c(48, 48);
  c.pattern();
  std::vector<COLORREF> before = c.all();
  SetROP2(c.dc, R2_XORPEN);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0x5A, 0xC3, 0x0F));
  SelectObject(c.dc, pen);
  MoveToEx(c.dc, 1, 2, nullptr);
  // Restoring by a second pass works if each pixel is changed once per pass and none is blended at
  // the edges, so a slanted line is the harder case.
  LineTo(c.dc, 45, 31);
  EXPECT_NE(c.all(), before);
  COLORREF p = c.at(1, 2);
  COLORREF orig = before[2 * 48 + 1];
  // Pixel (1, 2) was RGB(0x25, 0xB6, 0x02), and the exclusive or with the pen gives RGB(0x7F,
  // 0x75, 0x0D). The mask drops the top byte, which is not part of the colour.
  EXPECT_EQ(p, (orig ^ RGB(0x5A, 0xC3, 0x0F)) & 0xFFFFFF);  // bitwise, not blended
  MoveToEx(c.dc, 1, 2, nullptr);
  LineTo(c.dc, 45, 31);
  EXPECT_EQ(c.all(), before);
  // Back to plain copying, so the focus rectangle has to bring its own exclusive or.
  SetROP2(c.dc, R2_COPYPEN);
  RECT r{3, 4, 40, 30};
  DrawFocusRect(c.dc, &r);
  EXPECT_NE(c.all(), before);
  DrawFocusRect(c.dc, &r);
  EXPECT_EQ(c.all(), before);
  InvertRect(c.dc, &r);
  // Each channel becomes 255 minus its value: (5, 5) goes from RGB(185, 199, 25) to RGB(70, 56,
  // 230). The complement also sets the top byte, hence the mask.
  EXPECT_EQ(c.at(5, 5), (~before[5 * 48 + 5]) & 0xFFFFFF);
  InvertRect(c.dc, &r);
  EXPECT_EQ(c.all(), before);
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

TEST(Gdi, MaskBlitsDrawASpriteOverTheBackground) {
  const int W = 16, H = 16;
  canvas dst(W, H);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 200));
  RECT all{0, 0, W, H};
  FillRect(dst.dc, &all, blue);
  // The sprite: a red disc-ish cross; the mask is white where it is not.
  std::vector<uint8_t> mask_bits(static_cast<size_t>(H) * 2, 0);
  auto inside = [](int x, int y) { return (x >= 4 && x < 12) || (y >= 6 && y < 10); };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (!inside(x, y)) mask_bits[static_cast<size_t>(y) * 2 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  HBITMAP mask = CreateBitmap(W, H, 1, 1, mask_bits.data());
  canvas img(W, H);
  // Black outside the cross, because the OR below must leave the background there unchanged.
  FillRect(img.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (inside(x, y)) SetPixel(img.dc, x, y, RGB(255, 16 * x % 256, 0));
  HDC mdc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mdc, mask);
  // When a monochrome bitmap is copied to a colour context, its 0 bits take the text colour and
  // its 1 bits the background colour. These two settings make the mask black inside the cross and
  // white outside.
  SetTextColor(dst.dc, BLACK);
  SetBkColor(dst.dc, WHITE);
  // The AND cuts a black hole in the shape of the cross and keeps the rest; the OR then fills the
  // hole. With no hole cut first, the blue would mix into the red.
  BitBlt(dst.dc, 0, 0, W, H, mdc, 0, 0, SRCAND);
  BitBlt(dst.dc, 0, 0, W, H, img.dc, 0, 0, SRCPAINT);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      COLORREF want = inside(x, y) ? RGB(255, 16 * x % 256, 0) : RGB(0, 0, 200);
      ASSERT_EQ(dst.at(x, y), want) << x << "," << y;
    }
  // SRCINVERT twice is the identity.
  std::vector<COLORREF> before = dst.all();
  BitBlt(dst.dc, 0, 0, W, H, img.dc, 0, 0, SRCINVERT);
  BitBlt(dst.dc, 0, 0, W, H, img.dc, 0, 0, SRCINVERT);
  EXPECT_EQ(dst.all(), before);
  SelectObject(mdc, old);
  DeleteDC(mdc);
  DeleteObject(mask);
  DeleteObject(blue);
}

TEST(Gdi, StretchBltScalesByNearestPixel) {
  canvas src(2, 2), dst(8, 8);
  SetPixel(src.dc, 0, 0, RGB(255, 0, 0));
  SetPixel(src.dc, 1, 1, RGB(0, 255, 0));
  // Each source pixel becomes a block of four by four. Column 3 maps to 3 * 2 / 8 = 0 and column 4
  // to 1, so the colours meet sharply between them. Point (5, 2) falls in source pixel (1, 0),
  // which stayed white.
  StretchBlt(dst.dc, 0, 0, 8, 8, src.dc, 0, 0, 2, 2, SRCCOPY);
  EXPECT_EQ(dst.at(3, 3), RGB(255, 0, 0));
  EXPECT_EQ(dst.at(4, 4), RGB(0, 255, 0));
  EXPECT_EQ(dst.at(5, 2), WHITE);
}

TEST(Gdi, AClipRegionLimitsDrawingToItsPixels) {
  canvas c(40, 30);
  HRGN e = CreateEllipticRgn(3, 4, 33, 26);
  HRGN r = CreateRectRgn(0, 0, 12, 30);
  // CombineRgn writes into an existing region, so an empty one is made to receive the result.
  HRGN both = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(both, e, r, RGN_DIFF), COMPLEXREGION);
  // The context keeps its own copy of the region, so the handle stays free for PtInRegion and has
  // to be deleted separately.
  SelectClipRgn(c.dc, both);
  RECT all{0, 0, 40, 30};
  FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(c.at(x, y) == BLACK, PtInRegion(both, x, y) != 0) << x << "," << y;
  RECT box;
  GetClipBox(c.dc, &box);
  // The subtracted rectangle covers columns 0 to 11, so the first column left is 12.
  EXPECT_EQ(box.left, 12);
  SelectClipRgn(c.dc, nullptr);
  DeleteObject(e);
  DeleteObject(r);
  DeleteObject(both);
}

TEST(Gdi, SaveAndRestoreBringBackTheState) {
  canvas c(4, 4);
  // The returned level names this exact state, so RestoreDC can come back to it whatever else was
  // saved later.
  int level = SaveDC(c.dc);
  SetTextColor(c.dc, RGB(1, 2, 3));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(9, 9, 9));
  SelectObject(c.dc, pen);
  EXPECT_FALSE(DeleteObject(pen));  // still selected
  // Puts the stock pen back, which frees the new pen; the same DeleteObject call that failed above
  // now works.
  RestoreDC(c.dc, level);
  EXPECT_EQ(GetTextColor(c.dc), BLACK);
  EXPECT_EQ(GetCurrentObject(c.dc, OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_TRUE(DeleteObject(pen));
}

TEST(Gdi, PrinterContextsHaveTheirResolution) {
  for (int dpi : {96, 300, 576, 600}) {
    DEVMODE dm{};
    // dmFields tells which members of the structure count; without this bit the resolution set
    // next would be ignored.
    dm.dmFields = DM_PRINTQUALITY;
    dm.dmPrintQuality = static_cast<short>(dpi);
    HDC p = CreateDC("WINSPOOL", "Test printer", nullptr, &dm);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GetDeviceCaps(p, LOGPIXELSX), dpi);
    EXPECT_EQ(GetDeviceCaps(p, LOGPIXELSY), dpi);
    // A page 8.5 inches wide. At 300 dots per inch that is 2550 pixels, and the added 0.5 turns
    // truncation into rounding.
    EXPECT_EQ(GetDeviceCaps(p, HORZRES), static_cast<int>(8.5 * dpi + 0.5));
    EXPECT_EQ(GetDeviceCaps(p, TECHNOLOGY), DT_RASPRINTER);
    EXPECT_TRUE(Rectangle(p, 0, 0, dpi, dpi));
    DeleteDC(p);
  }
  HDC s = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(s, LOGPIXELSX), 96);
  ReleaseDC(nullptr, s);
}

// ---- text ----

HFONT sans(int height, int esc = 0) {
  LOGFONT lf{};
  // The sign matters: a negative height is that of the characters, a positive one that of the
  // whole cell. The escapement is in tenths of a degree. The caller owns the font returned.
  lf.lfHeight = height;
  lf.lfEscapement = esc;
  strcpy(lf.lfFaceName, "Arial");
  return CreateFontIndirect(&lf);
}

TEST(Text, MetricsFollowTheFontHeightAndTheAverageWidthRule) {
  canvas c(10, 10);
  HFONT f = sans(-20);
  SelectObject(c.dc, f);
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(c.dc, &tm));
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  // Taking the internal leading off the cell height leaves the character height that -20 asked
  // for.
  EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 20);
  SIZE s52;
  const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  GetTextExtentPoint32(c.dc, letters, 52, &s52);
  // The mean width of the 52 letters, with half the divisor added to round. A total of 500 gives
  // 526 / 52 = 10, where plain division would give 9.
  EXPECT_EQ(tm.tmAveCharWidth, (s52.cx + 26) / 52);
  HFONT cell = sans(tm.tmHeight);  // a positive height is the cell height
  SelectObject(c.dc, cell);
  TEXTMETRIC tm2;
  GetTextMetrics(c.dc, &tm2);
  // One pixel of slack, since both heights are rounded while the font is scaled.
  EXPECT_NEAR(tm2.tmHeight, tm.tmHeight, 1);
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
  DeleteObject(cell);
}

TEST(Text, DrawTextAlignsWithinItsRectangle) {
  struct align_case {
    UINT fmt;
    int want_left, want_right;  // ink must lie within
  };
  // Measures the text first, because the expected places below depend on its width.
  canvas probe(10, 10);
  HFONT f = sans(-14);
  SelectObject(probe.dc, f);
  SIZE sz;
  GetTextExtentPoint32(probe.dc, "Quarn", 5, &sz);
  const int L = 10, R = 190;
  const align_case cases[] = {
      {DT_LEFT, L, L + sz.cx},
      {DT_RIGHT, R - sz.cx, R},
      {DT_CENTER, (L + R - sz.cx) / 2, (L + R + sz.cx) / 2 + 1},
  };
  for (const align_case& a : cases) {
    canvas c(200, 40);
    SelectObject(c.dc, f);
    RECT r{L, 5, R, 35};
    int h = DrawText(c.dc, "Quarn", -1, &r, a.fmt | DT_SINGLELINE | DT_VCENTER);
    EXPECT_GT(h, 0);
    RECT ink = c.ink();
    EXPECT_GE(ink.left, a.want_left - 1) << a.fmt;
    EXPECT_LE(ink.right, a.want_right + 1) << a.fmt;
    // Limits the left side from both directions, as some glyphs start a little inside their cell.
    EXPECT_LT(ink.left, a.want_left + 4) << a.fmt;
    int mid = (ink.top + ink.bottom) / 2;
    // The rectangle runs from 5 to 35, so its middle is 20. Centring goes by the cell and not by
    // the visible ink, hence the tolerance.
    EXPECT_NEAR(mid, 20, 3) << a.fmt;
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  }
  SelectObject(probe.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST(Text, CalcRectMeasuresWithoutDrawing) {
  canvas c(200, 100);
  HFONT f = sans(-12);
  SelectObject(c.dc, f);
  TEXTMETRIC tm;
  GetTextMetrics(c.dc, &tm);
  SIZE sz;
  GetTextExtentPoint32(c.dc, "File", 4, &sz);
  RECT r{0, 0, 0, 0};
  EXPECT_EQ(DrawText(c.dc, "&File", -1, &r, DT_CALCRECT | DT_SINGLELINE), tm.tmHeight);
  // The ampersand marks the next letter and takes no room, so the width is that of "File" alone.
  EXPECT_EQ(r.right, sz.cx);
  EXPECT_EQ(c.ink().right, -1);  // nothing drawn
  SIZE amp;
  GetTextExtentPoint32(c.dc, "a&b", 3, &amp);
  RECT r2{0, 0, 0, 0};
  // A doubled ampersand stands for one character, while GetTextExtentPoint32 above gives the sign
  // no special meaning.
  DrawText(c.dc, "a&&b", -1, &r2, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(r2.right, amp.cx);
  // Word break: three words where two fit a line.
  SIZE two;
  GetTextExtentPoint32(c.dc, "aaa bbb", 7, &two);
  // Room for two words but not for three, so "ccc" has to go to a second line.
  RECT r3{0, 0, two.cx + 2, 0};
  DrawText(c.dc, "aaa bbb ccc", -1, &r3, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(r3.bottom, 2 * tm.tmHeight);
  EXPECT_EQ(r3.right, two.cx + 2);
  // A word longer than the line is broken only like an edit control.
  RECT r4{0, 0, sz.cx / 2, 0};
  DrawText(c.dc, "Filefile", -1, &r4, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(r4.bottom, tm.tmHeight);
  RECT r5{0, 0, sz.cx / 2, 0};
  DrawText(c.dc, "Filefile", -1, &r5, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL);
  // The text is about twice as wide as "File" and the line half as wide, which needs around four
  // lines. Three is the bound that holds whatever the exact letter widths.
  EXPECT_GE(r5.bottom, 3 * tm.tmHeight);
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST(Text, PrefixUnderlinesItsCharacterAndEllipsisStaysInside) {
  canvas c(200, 60);
  HFONT f = sans(-14);
  SelectObject(c.dc, f);
  TEXTMETRIC tm;
  GetTextMetrics(c.dc, &tm);
  RECT r{0, 0, 200, 30};
  DrawText(c.dc, "&Hello", -1, &r, DT_SINGLELINE);
  SIZE o;
  GetTextExtentPoint32(c.dc, "H", 1, &o);
  // The row just under the baseline. No letter in "Hello" goes below the baseline, so black there
  // can only be the underline, and white past the H shows that it stops after its own letter.
  int uy = tm.tmAscent + 1;
  EXPECT_EQ(c.at(1, uy), BLACK);
  EXPECT_EQ(c.at(o.cx + 3, uy), WHITE);
  canvas d(200, 30);
  SelectObject(d.dc, f);
  RECT narrow{0, 0, 60, 30};
  // DT_NOCLIP turns clipping off, so the text stays inside 60 pixels only if the ellipsis has
  // shortened it. The next canvas draws without the ellipsis to show that the text would run over.
  DrawText(d.dc, "A rather long caption text", -1, &narrow, DT_SINGLELINE | DT_NOCLIP | DT_END_ELLIPSIS);
  EXPECT_LE(d.ink().right, 60);
  canvas e(200, 30);
  SelectObject(e.dc, f);
  DrawText(e.dc, "A rather long caption text", -1, &narrow, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_GT(e.ink().right, 60);
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  SelectObject(d.dc, GetStockObject(SYSTEM_FONT));
  SelectObject(e.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST(Text, EscapementNineHundredRunsUpward) {
  canvas c(60, 200);
  HFONT f = sans(-16, 900);
  SelectObject(c.dc, f);
  SetBkMode(c.dc, TRANSPARENT);
  // 900 tenths are 90 degrees, so the text climbs from row 180 and its measured length becomes its
  // height. The top of the letters points left, which is why the ink starts at column 10 and
  // spreads to the right.
  ExtTextOut(c.dc, 10, 180, 0, nullptr, "Vertical", 8, nullptr);
  RECT ink = c.ink();
  SIZE sz;
  GetTextExtentPoint32(c.dc, "Vertical", 8, &sz);
  EXPECT_GT(ink.bottom - ink.top, ink.right - ink.left);
  EXPECT_LE(ink.bottom, 181);
  EXPECT_GE(ink.top, 180 - sz.cx - 1);
  EXPECT_GE(ink.left, 9);
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

TEST(Text, CodePagesConvertPerCall) {
  canvas a(80, 30), b(80, 30);
  HFONT f = sans(-14);
  SelectObject(a.dc, f);
  SelectObject(b.dc, f);
  ASSERT_TRUE(SetThreadACP(1252));
  // The length counts bytes, not letters: three here against five in UTF-8, where each accented
  // letter takes two.
  TextOut(a.dc, 2, 2, "\xE9t\xE9", 3);  // "été" in 1252
  ASSERT_TRUE(SetThreadACP(CP_UTF8));
  TextOut(b.dc, 2, 2, "\xC3\xA9t\xC3\xA9", 5);
  // Equal pictures mean that each call converted its bytes by the code page set at that moment,
  // not one fixed when the context or font was made.
  EXPECT_EQ(a.all(), b.all());
  EXPECT_FALSE(SetThreadACP(437));
  SelectObject(a.dc, GetStockObject(SYSTEM_FONT));
  SelectObject(b.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

// ---- the drawing sampler against its golden picture ----

void draw_sampler(HDC dc) {
  // Covers the whole picture first, so the result does not depend on what the context held. All
  // positions and colours below are part of the stored picture, and changing one means saving it
  // anew.
  RECT all{0, 0, 320, 240};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  int styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT};
  for (int i = 0; i < 5; ++i) {
    HPEN p = CreatePen(styles[i], 1, RGB(0, 0, 128));
    HGDIOBJ o = SelectObject(dc, p);
    MoveToEx(dc, 5, 5 + i * 4, nullptr);
    LineTo(dc, 150, 5 + i * 4);
    SelectObject(dc, o);
    DeleteObject(p);
  }
  HPEN thick = CreatePen(PS_SOLID, 3, RGB(200, 0, 0));
  HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 128, 0));
  HBRUSH yellow = CreateSolidBrush(RGB(255, 230, 0));
  // Just the first pen and brush replaced are kept, as these are what the context held at the
  // start and what must go back at the end.
  HGDIOBJ op = SelectObject(dc, thick);
  HGDIOBJ ob = SelectObject(dc, hatch);
  Rectangle(dc, 5, 30, 60, 70);
  SelectObject(dc, yellow);
  Ellipse(dc, 70, 30, 130, 70);
  // The last four numbers are two points whose directions from the centre bound the slice, drawn
  // counterclockwise: from the right side to the top, a quarter.
  Pie(dc, 140, 30, 190, 80, 190, 55, 165, 30);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  Arc(dc, 200, 30, 250, 80, 250, 55, 200, 55);
  Chord(dc, 260, 30, 310, 80, 310, 40, 260, 40);
  // The corners are listed so that the sides cross. ALTERNATE then leaves the middle of the star
  // empty, while WINDING fills it in the second one.
  POINT star[] = {{40, 90}, {52, 125}, {20, 103}, {60, 103}, {28, 125}};
  SetPolyFillMode(dc, ALTERNATE);
  Polygon(dc, star, 5);
  POINT star2[] = {{100, 90}, {112, 125}, {80, 103}, {120, 103}, {88, 125}};
  SetPolyFillMode(dc, WINDING);
  Polygon(dc, star2, 5);
  RoundRect(dc, 130, 90, 190, 125, 12, 12);
  SelectObject(dc, op);
  SelectObject(dc, ob);
  DeleteObject(thick);
  DeleteObject(hatch);
  DeleteObject(yellow);

  HFONT f = sans(-12);
  HGDIOBJ of = SelectObject(dc, f);
  SetBkMode(dc, TRANSPARENT);
  RECT box{200, 90, 310, 130};
  FrameRect(dc, &box, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  DrawText(dc, "Left", -1, &box, DT_LEFT | DT_TOP | DT_SINGLELINE);
  DrawText(dc, "Centre", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  DrawText(dc, "Right", -1, &box, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
  RECT wrap{5, 135, 120, 195};
  FrameRect(dc, &wrap, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  DrawText(dc, "Words are broken between words when the line is full.", -1, &wrap, DT_WORDBREAK);
  RECT pre{130, 135, 220, 155};
  DrawText(dc, "&File && &Edit", -1, &pre, DT_SINGLELINE);
  RECT ell{130, 160, 220, 180};
  DrawText(dc, "An ellipsis ends this long text", -1, &ell, DT_SINGLELINE | DT_END_ELLIPSIS);
  RECT path{130, 180, 220, 200};
  // The path ellipsis drops characters from the middle and keeps the file name, unlike the end
  // ellipsis above.
  DrawText(dc, "C:\\Quarn\\apps\\sample\\form.qfm", -1, &path, DT_SINGLELINE | DT_PATH_ELLIPSIS);
  SelectObject(dc, of);
  DeleteObject(f);
  HFONT up = sans(-12, 900);
  of = SelectObject(dc, up);
  SetTextColor(dc, RGB(128, 0, 128));
  ExtTextOut(dc, 240, 235, 0, nullptr, "At 900", 6, nullptr);
  SetTextColor(dc, RGB(0, 0, 0));
  // From here on text paints its cell in the background colour, which the last string is there to
  // show.
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(200, 220, 255));
  SelectObject(dc, of);
  DeleteObject(up);
  f = sans(-11);
  of = SelectObject(dc, f);
  TextOut(dc, 260, 140, "Opaque", 6);
  SelectObject(dc, of);
  DeleteObject(f);
}

TEST(Golden, DrawingSamplerMatchesItsPictureWithinTwoPerChannel) {
  canvas c(320, 240);
  draw_sampler(c.dc);
  std::string golden = std::string(QUARN_TEST_SOURCE_DIR) + "/golden/sampler.png";
  std::string out = std::string(QUARN_TEST_BINARY_DIR) + "/sampler.png";
  // Written before any comparison, so a failing run leaves a picture to look at.
  save_png(c.bmp, out);
  // With the variable set the stored picture is replaced first and then read back, so such a run
  // compares the drawing with itself.
  if (getenv("QUARN_UPDATE_GOLDENS")) save_png(c.bmp, golden);
  cairo_surface_t* g = cairo_image_surface_create_from_png(golden.c_str());
  ASSERT_EQ(cairo_surface_status(g), CAIRO_STATUS_SUCCESS) << golden;
  ASSERT_EQ(cairo_image_surface_get_width(g), 320);
  ASSERT_EQ(cairo_image_surface_get_height(g), 240);
  // Cairo requires a flush before its pixel memory is read directly.
  cairo_surface_flush(g);
  const unsigned char* data = cairo_image_surface_get_data(g);
  // The length of a row in bytes, which may be more than 320 * 4, so rows are found through it.
  int stride = cairo_image_surface_get_stride(g);
  int bad = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      // Cairo keeps red in the higher bits of the word and COLORREF in the lowest byte, so the
      // channels are compared one by one and not as whole numbers.
      uint32_t want = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
      COLORREF got = c.at(x, y);
      int dr = std::abs(static_cast<int>((want >> 16) & 0xFF) - GetRValue(got));
      int dg = std::abs(static_cast<int>((want >> 8) & 0xFF) - GetGValue(got));
      int db = std::abs(static_cast<int>(want & 0xFF) - GetBValue(got));
      // The worst channel decides. A difference of 2 passes, and a single pixel off by 3 is enough
      // to fail the test.
      if (std::max({dr, dg, db}) > 2) ++bad;
    }
  cairo_surface_destroy(g);
  EXPECT_EQ(bad, 0) << "see " << out;
}

}  // namespace
