// The drawing context, the colour cache and the font cache over the real
// window layer (headless).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gui/frame/draw/draw_services.h"
#include "gui/frame/draw/gui_tables.h"
#include "platform/w32/ctl/controls.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"

using namespace w32;

namespace {

// Small hand-written colour and font tables feed a GUI_TABLES, whose drawing context paints into a
// 200 by 100 memory bitmap. The tests then read back pixels, the objects selected in the DC or the
// caches' own lists. Numbers given to the drawing and cache calls count from 1, so colour 5 is
// colors.entries[4]; colour 0 and colours past the end fall to a default entry. The tables are
// filled before the caches are built, and drawing goes between push_dc and pop_dc. The threaded
// test at the end does without the fixture and runs two GUI_TABLES side by side over the same
// tables.
COLOR_ENTRY colour(int32_t fg, int32_t bg, int32_t flags = 0) {
  COLOR_ENTRY e{};
  std::snprintf(e.name, sizeof e.name, "c");
  e.fg = fg;
  e.bg = bg;
  e.flags = flags;
  return e;
}

// Size is in points and escapement in tenths of a degree: 12 points at 96 dpi make a height of 16
// pixels, and 900 is a quarter turn.
FONT_ENTRY font(const char* face, int32_t size, int32_t style = 0, int32_t escapement = 0) {
  FONT_ENTRY f{};
  std::snprintf(f.face, sizeof f.face, "%s", face);
  f.size = size;
  f.style = style;
  f.escapement = escapement;
  return f;
}

class Drawing : public ::testing::Test {
 protected:
  // Colour values hold red in the low byte, so 0x0000FF is red and 0x000080 a dark red. The tests
  // lean on these exact entries: colours 1 and 2 share a foreground, colour 3 carries the
  // transparent flag, fonts 1 and 2 share face and size. New entries belong at the end, or the
  // numbers used below shift.
  Drawing() {
    colors.entries = {colour(0x0000FF, 0x00FF00), colour(0x0000FF, 0xFF0000), colour(0x123456, 0x00FF00, 1),
                      colour(0, 0xFFFFFF), colour(0x00FF00, 0x000080)};
    fonts.entries = {font("DejaVu Sans", 12), font("DejaVu Sans", 12, FONT_STYLE_BOLD),
                     font("DejaVu Sans", 9, 0, 900), font("DejaVu Sans", 9, 0, 450)};
    t = std::make_unique<GUI_TABLES>(nullptr, &colors, &fonts);
    t->colour.build();
    t->font.build();
    t->gdi.open_display();
    dc = CreateCompatibleDC(nullptr);
    // Needs open_display first, as the format comes from the context's top DC. A new memory DC
    // holds a 1 by 1 monochrome bitmap, and a bitmap compatible with that would have no colours.
    bmp = CreateCompatibleBitmap(t->gdi.top_dc(), 200, 100);
    old_bmp = SelectObject(dc, bmp);
  }
  ~Drawing() override {
    // Cleared first: the SelectObject below would run a hook still set, whose captured locals went
    // with the test body. The bitmap is then selected out before its deletion, since GDI does not
    // delete one a DC still holds.
    testkit::set_select_hook({});
    SelectObject(dc, old_bmp);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
  // t is given the addresses of both tables, so they are declared before it: members are destroyed
  // in reverse order, and t goes while the tables still exist.
  COLOR_TABLE colors;
  FONT_TABLE fonts;
  std::unique_ptr<GUI_TABLES> t;
  HDC dc = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ old_bmp = nullptr;
};

TEST_F(Drawing, PushDrawPopLeavesTheDcsObjectsAsTheyWere) {
  HFONT f = CreateFont(-20, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Serif");
  HPEN p = CreatePen(PS_DASH, 1, RGB(1, 2, 3));
  HBRUSH b = CreateSolidBrush(RGB(4, 5, 6));
  SelectObject(dc, f);
  SelectObject(dc, p);
  SelectObject(dc, b);
  t->gdi.push_dc(dc);
  EXPECT_EQ(t->gdi.depth(), 1);
  RECT r{10, 10, 60, 40};
  t->gdi.fill_ellipse(&r, 5);
  t->gdi.rectangle(&r, 5, 3, PS_SOLID);
  t->gdi.draw_text("Text", -1, &r, 0, 2, 0, 5, 0);
  // Shows that the drawing really replaced the pen; without this the checks after pop_dc would
  // also pass for a context that selected nothing.
  EXPECT_NE(GetCurrentObject(dc, OBJ_PEN), p);
  t->gdi.pop_dc();
  EXPECT_EQ(t->gdi.depth(), 0);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), f);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), p);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), b);
  // The DC must let go of the three objects before they can be deleted, so stock objects take
  // their places.
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(f);
  DeleteObject(p);
  DeleteObject(b);
}

TEST_F(Drawing, EqualSelectionsCallSelectObjectOnce) {
  t->gdi.push_dc(dc);
  std::vector<HGDIOBJ> selected;
  // Selections into other DCs are left out, so that the count below covers the test's own DC
  // alone.
  testkit::set_select_hook([&](HDC h, HGDIOBJ o) {
    if (h == dc) selected.push_back(o);
  });
  RECT r{0, 0, 20, 20};
  t->gdi.fill_ellipse(&r, 5);
  t->gdi.fill_ellipse(&r, 5);
  t->gdi.fill_rect(&r, 4);  // hands the brush to FillRect
  // The hook holds a reference to selected, so it goes before the checks, and before pop_dc puts
  // the old objects back and adds selections of its own.
  testkit::set_select_hook({});
  std::vector<HGDIOBJ> brushes;
  for (HGDIOBJ o : selected)
    if (GetObjectType(o) == OBJ_BRUSH) brushes.push_back(o);
  // The null pen once, the brush once.
  EXPECT_EQ(selected.size(), 2u);
  ASSERT_EQ(brushes.size(), 1u);
  // It is colour 5's brush, from the ellipses; colour 4's brush for the rectangle never passed
  // through SelectObject.
  EXPECT_EQ(brushes[0], t->colour.brush(dc, 5));
  t->gdi.pop_dc();
}

TEST_F(Drawing, AWidePenIsAnInsideFramePen) {
  t->gdi.push_dc(dc);
  RECT r{0, 0, 20, 20};
  // Width 2 with PS_SOLID comes out as PS_INSIDEFRAME, a style that keeps the whole stroke within
  // the bounds of the shape.
  t->gdi.rectangle(&r, 1, 2, PS_SOLID);
  LOGPEN lp{};
  ASSERT_GT(GetObject(GetCurrentObject(dc, OBJ_PEN), sizeof lp, &lp), 0);
  EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_INSIDEFRAME));
  t->gdi.pop_dc();
}

TEST_F(Drawing, WholeLinesCutTheRectangleOnlyWithTheSetting) {
  t->gdi.push_dc(dc);
  TEXTMETRIC tm{};
  t->gdi.text_metrics(1, 0, &tm);
  ASSERT_GT(tm.tmHeight, 0);
  for (bool on : {false, true}) {
    t->full_text = on;
    // A fresh rectangle for each pass, because draw_text writes the shortened bottom back into it.
    RECT r{0, 0, 100, 50};
    t->gdi.draw_text("line", -1, &r, DT_WORDBREAK, 1, 0, 4, GDI_TEXT_WHOLE_LINES);
    // The rectangle is 50 high but the division takes 52, two pixels of slack. With a line height
    // of 17, 52 / 17 gives 3 lines and a bottom of 51, where 50 / 17 would give 2 lines and 34.
    EXPECT_EQ(r.bottom, on ? (52 / tm.tmHeight) * tm.tmHeight : 50) << "setting " << on;
  }
  t->gdi.pop_dc();
}

TEST_F(Drawing, VisualTextGoesToThePainterOfTheControls) {
  t->gdi.push_dc(dc);
  // Static, so that the lambdas below can write to them without a capture.
  static int32_t got_height = 0;
  static HFONT got_font = nullptr;
  static UINT got_format = 0;
  DRAW_SERVICES s;
  s.vis_text_draw_lines = [](HDC, const char*, int32_t, RECT*, HFONT f, int32_t h) { got_font = f, got_height = h; };
  s.vis_text_draw = [](HDC, const char*, int32_t, RECT*, uint32_t format) { got_format = format; };
  // Kept for the end of the test: the services are set outside the fixture and would otherwise
  // stay replaced for the tests that follow.
  const DRAW_SERVICES saved = draw_services_set(s);
  RECT r{0, 0, 100, 30};
  // With the height flag the text goes to vis_text_draw_lines, which is handed the font and the
  // same height that text_extent measures. Without it, further down, vis_text_draw gets the
  // caller's format with DT_NOPREFIX and DT_EXPANDTABS added.
  t->gdi.draw_text("abc", 3, &r, DT_RIGHT, 1, 0, 1, GDI_TEXT_VISUAL | GDI_TEXT_VISUAL_HEIGHT);
  int32_t cx = 0, cy = 0;
  t->gdi.text_extent("abc", 3, 1, 0, &cx, &cy);
  EXPECT_EQ(got_height, cy);
  EXPECT_EQ(got_font, t->font.get_hfont(1, 0));
  t->gdi.draw_text("abc", 3, &r, DT_RIGHT, 1, 0, 1, GDI_TEXT_VISUAL);
  EXPECT_EQ(got_format, DT_RIGHT | DT_NOPREFIX | DT_EXPANDTABS);
  // Without the painter the text is drawn right-to-left on the plain road.
  draw_services_set(DRAW_SERVICES{});
  // Wiped to white, so that what the pixel count finds comes from the one draw_text call after it.
  RECT all{0, 0, 200, 100};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  t->gdi.draw_text("abc", 3, &r, DT_RIGHT, 1, 0, 1, GDI_TEXT_VISUAL);
  int dark = 0;
  // DT_RIGHT sets the text against the right edge at x = 100, so columns 60 to 99 are searched.
  // Colour 1 is red, hence the test for anything not white.
  for (int x = 60; x < 100; ++x)
    for (int y = 0; y < 30; ++y) dark += GetPixel(dc, x, y) != RGB(255, 255, 255);
  EXPECT_GT(dark, 0);
  draw_services_set(saved);
  t->gdi.pop_dc();
}

TEST_F(Drawing, JapaneseThickLinesAreFilledShapesAndAZeroExtentTakesThePen) {
  t->language_letter = 'J';
  t->gdi.push_dc(dc);
  RECT all{0, 0, 200, 100};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // Counted after the push and the white fill, so the difference at the end is what the line calls
  // left behind.
  const int start = testkit::gdi_object_count();
  struct CASE {
    RECT points;
    POINT inked;
  } cases[] = {
      {{20, 10, 20, 60}, {20, 30}},    // vertical
      {{40, 20, 120, 20}, {80, 20}},   // horizontal
      {{130, 10, 180, 60}, {155, 35}}, // diagonal: the polygon
      {{10, 80, 11, 81}, {10, 80}},    // no extent once shortened: the ordinary pen
  };
  for (const CASE& c : cases) {
    t->gdi.line(&c.points, 1, 4, PS_SOLID);
    EXPECT_EQ(GetPixel(dc, c.inked.x, c.inked.y), RGB(255, 0, 0)) << c.points.left << "," << c.points.top;
  }
  // The shapes' pen and brush are made for the call and deleted after it.
  EXPECT_LE(testkit::gdi_object_count(), start + 1);  // the cached pen of the last case
  // Both ends coincide. No pixel is checked; the call has only to return.
  RECT same{50, 50, 50, 50};
  t->gdi.line(&same, 1, 4, PS_SOLID);
  t->gdi.pop_dc();
}

TEST_F(Drawing, TransparentFillsDrawNothing) {
  t->gdi.push_dc(dc);
  RECT all{0, 0, 200, 100};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  RECT r{0, 0, 50, 50};
  t->gdi.fill_rect(&r, 3);  // entry 3 is transparent
  EXPECT_EQ(GetPixel(dc, 10, 10), RGB(255, 255, 255));
  // The same rectangle in an opaque colour does change the pixel, so the white found before was
  // due to the transparent entry and not to a fill that missed.
  t->gdi.fill_rect(&r, 5);
  EXPECT_EQ(GetPixel(dc, 10, 10), RGB(0x80, 0, 0));
  t->gdi.pop_dc();
}

TEST_F(Drawing, ATenthPushEndsThroughTheFatalExit) {
  // The display has threads of its own: a forked child may find their locks held.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pushes run in a child process, so the fixture's own context stays at depth 0 and needs no
  // pops. The pattern is matched against what the child writes to stderr.
  EXPECT_DEATH(
      {
        for (int i = 0; i < 10; ++i) t->gdi.push_dc(dc);
      },
      "GDI_CTX::push");
}

TEST_F(Drawing, ColourEntriesOfOneForegroundShareAPenList) {
  // Colours 1 and 2 are both red in the foreground, so a pen asked for through colour 2 is stored
  // in the list of entry 0 and the list of entry 1 stays empty.
  HPEN via_second = t->colour.pen(2, 1, PS_SOLID);
  EXPECT_EQ(t->colour.entries()[1].pens.size(), 0u);
  ASSERT_EQ(t->colour.entries()[0].pens.size(), 1u);
  EXPECT_EQ(t->colour.entries()[0].pens[0].pen, via_second);
  EXPECT_EQ(t->colour.pen(1, 1, PS_SOLID), via_second);
  // The default entry answers every number outside both ranges.
  EXPECT_EQ(t->colour.brush(nullptr, 0), t->colour.brush(nullptr, 99999));
  EXPECT_NE(t->colour.brush(nullptr, 0), nullptr);
  // A transparent entry still has a brush in its own background.
  LOGBRUSH lb{};
  ASSERT_GT(GetObject(t->colour.brush(nullptr, 3), sizeof lb, &lb), 0);
  EXPECT_EQ(lb.lbColor, static_cast<COLORREF>(0x00FF00));
}

TEST_F(Drawing, AReloadedColourTableRebuildsTheCacheOnItsNextUse) {
  HPEN before = t->colour.pen(5, 1, PS_SOLID);
  LOGPEN lp{};
  GetObject(before, sizeof lp, &lp);
  EXPECT_EQ(lp.lopnColor, static_cast<COLORREF>(0x00FF00));
  colors.entries[4].fg = 0x0000AA;
  gui_tables_colors_changed(&colors);
  // The notice above only marks the cache; the rebuild has happened by the time this call returns.
  // A pen handle must therefore not be kept across a change of the table.
  HPEN after = t->colour.pen(5, 1, PS_SOLID);
  EXPECT_NE(after, before);
  GetObject(after, sizeof lp, &lp);
  EXPECT_EQ(lp.lopnColor, static_cast<COLORREF>(0x0000AA));
  EXPECT_EQ(GetObjectType(before), 0u);  // the old pen was deleted
}

TEST_F(Drawing, ReleaseDeletesEveryPenAndBrush) {
  // The fixture has already built both caches. Emptying them first makes start a count without
  // cached objects, which the last check can return to.
  t->colour.release();
  t->font.release();
  const int start = testkit::gdi_object_count();
  t->colour.build();
  // 0 and 99999 are both outside the table and reach the default entry. Four widths in two styles
  // give the eight pens counted below.
  for (int w = 1; w <= 4; ++w) t->colour.pen(0, w, PS_SOLID), t->colour.pen(99999, w, PS_DOT);
  t->colour.brush(nullptr, 0);
  t->colour.brush(nullptr, 32781);
  t->font.get_hfont(1, 0);
  t->font.get_hfont(0, FONT_OWN_STYLE);
  // Eight pens (the default entry's, or the earlier entry its colour links to).
  size_t pens = t->colour.default_entry().pens.size();
  for (const auto& e : t->colour.entries()) pens += e.pens.size();
  EXPECT_EQ(pens, 8u);
  EXPECT_GT(testkit::gdi_object_count(), start + 9);
  t->colour.release();
  t->font.release();
  EXPECT_EQ(testkit::gdi_object_count(), start);
}

TEST_F(Drawing, FontsAreMadeForTheTopDevice) {
  HDC printer = CreateDC(nullptr, "Test printer", nullptr, nullptr);
  ASSERT_NE(printer, nullptr);
  auto height = [](HFONT f) {
    LOGFONT lf{};
    EXPECT_GT(GetObject(f, sizeof lf, &lf), 0);
    return lf.lfHeight;
  };
  t->gdi.push_dc(dc);
  const int dpi_screen = GetDeviceCaps(dc, LOGPIXELSY);
  EXPECT_EQ(dpi_screen, 96);
  HFONT screen = t->font.get_hfont(1, 0);
  t->gdi.push_dc(printer);
  // The same font number now resolves against the printer on top of the stack: 12 points are 100
  // pixels at 600 dpi against 16 at 96 dpi.
  HFONT paper = t->font.get_hfont(1, 0);
  t->gdi.pop_dc();
  // Popping the printer brings back the very handle made earlier, so the cache keeps the fonts of
  // both resolutions at once.
  EXPECT_EQ(t->font.get_hfont(1, 0), screen);
  t->gdi.pop_dc();
  EXPECT_NE(screen, paper);
  EXPECT_EQ(height(screen), -MulDiv(12, 96, 72));
  EXPECT_EQ(height(paper), -MulDiv(12, 600, 72));
  // Entries of one face and size share the list; each style its own font.
  HFONT bold = t->font.get_hfont(2, FONT_OWN_STYLE);
  EXPECT_NE(bold, screen);
  EXPECT_EQ(t->font.entries()[1].made.size(), 0u);
  // The three are the screen font, the printer font and the bold one, all in the list of the first
  // entry.
  EXPECT_EQ(t->font.entries()[0].made.size(), 3u);
  DeleteDC(printer);
}

// Stores the font of the last WM_SETFONT in the window's user data, where 0 means that no such
// message has come.
LRESULT record_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SETFONT) SetWindowLongPtr(h, GWLP_USERDATA, static_cast<LONG_PTR>(wp));
  return DefWindowProc(h, m, wp, lp);
}

TEST_F(Drawing, AfterTheFontFileIsReloadedEveryUserGetsItsFont) {
  WNDCLASS wc{};
  wc.lpfnWndProc = record_proc;
  wc.lpszClassName = "DrawFontUser";
  RegisterClass(&wc);
  HWND a = CreateWindowEx(0, "DrawFontUser", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND b = CreateWindowEx(0, "DrawFontUser", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // A user is either a window, which is sent WM_SETFONT, or a function, which is called with the
  // font. The number returned is what remove_user takes.
  t->font.add_user(1, nullptr, a);
  const int32_t gone = t->font.add_user(2, nullptr, b);
  static HFONT called = nullptr;
  t->font.add_user(3, [](HFONT f, void*) { called = f; }, nullptr);
  t->font.remove_user(gone);
  // The font file reloaded: the table's notice marks the cache, which
  // rebuilds and tells its users when the context next draws.
  fonts.entries[0].size = 20;
  gui_tables_fonts_changed(&fonts);
  // Still 0: the notice alone sends nothing, and the get_hfont call that follows sets off the
  // rebuild.
  EXPECT_EQ(GetWindowLongPtr(a, GWLP_USERDATA), 0);
  t->font.get_hfont(1, 0);
  const auto got = reinterpret_cast<HFONT>(GetWindowLongPtr(a, GWLP_USERDATA));
  EXPECT_EQ(got, t->font.get_hfont(1, FONT_OWN_STYLE));
  LOGFONT lf{};
  GetObject(got, sizeof lf, &lf);
  // 20 * 96 / 72 is 26.67, which MulDiv rounds to 27.
  EXPECT_EQ(lf.lfHeight, -MulDiv(20, 96, 72));
  EXPECT_EQ(GetWindowLongPtr(b, GWLP_USERDATA), 0);
  // Font 3 was not edited, yet its user is told as well, since the rebuild replaces its handle
  // too.
  EXPECT_EQ(called, t->font.get_hfont(3, FONT_OWN_STYLE));
  DestroyWindow(a);
  DestroyWindow(b);
}

// Two contexts paint at once, each with its own tables: neither sees the
// other's cache.
TEST(DrawingThreads, EachContextPaintsWithItsOwnCaches) {
  COLOR_TABLE colors;
  colors.entries = {colour(0x0000FF, 0x00FF00)};
  FONT_TABLE fonts;
  fonts.entries = {font("DejaVu Sans", 10)};
  // Each thread writes its own element, and the elements are read after both joins, so no lock is
  // needed.
  struct result {
    HBRUSH brush = nullptr;
    HPEN pen = nullptr;
    COLORREF pixel = 0;
  } got[2];
  auto paint = [&](int k) {
    GUI_TABLES t(nullptr, &colors, &fonts);
    t.colour.build();
    t.font.build();
    t.gdi.open_display();
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(t.gdi.top_dc(), 64, 64);
    HGDIOBJ old = SelectObject(dc, bmp);
    t.gdi.push_dc(dc);
    for (int i = 0; i < 500; ++i) {
      RECT r{i % 32, 0, i % 32 + 20, 20};
      t.gdi.fill_rect(&r, 1);
      // The widths run through 1, 2 and 3, which leaves three pens in the list however often the
      // loop turns.
      t.gdi.rectangle(&r, 1, 1 + i % 3, PS_SOLID);
      t.gdi.draw_text("x", 1, &r, 0, 1, 0, 1, 0);
    }
    got[k].brush = t.colour.brush(dc, 1);
    // Finds the pen the loop made for width 2, because wide solid pens are kept as PS_INSIDEFRAME;
    // a miss would make the count below 4.
    got[k].pen = t.colour.pen(1, 2, PS_INSIDEFRAME);
    got[k].pixel = GetPixel(dc, 40, 30);
    EXPECT_EQ(t.colour.entries()[0].pens.size(), 3u);
    t.gdi.pop_dc();
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  };
  std::thread a(paint, 0), b(paint, 1);
  a.join();
  b.join();
  EXPECT_NE(got[0].brush, got[1].brush);
  EXPECT_NE(got[0].pen, got[1].pen);
}

}  // namespace
