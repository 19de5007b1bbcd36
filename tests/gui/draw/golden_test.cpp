// Pictures drawn through the drawing context compared with committed PNGs
// (headless back end, every channel within 2): the pens, the fills, the
// sample's fonts left-to-right and in the Hebrew mode, and the rotated
// texts with a mnemonic. QUARN_UPDATE_GOLDENS=1 writes them anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include "gui/frame/draw/gui_tables.h"
#include "platform/w32/image.h"
#include "platform/w32/input.h"

using namespace w32;

namespace {

// A GUI_TABLES built from the sample's colour and font files paints on a grey 32-bit canvas of
// this size, and the result is held against a stored picture pixel by pixel. The fixture adds a
// transparent colour and two rotated fonts behind the entries it reads, then builds the caches.
// Each test makes a CANVAS, draws on it between push_dc and pop_dc, and hands it to check. Two
// tests share sampler, which lays out the same shapes for both and varies only the text. A change
// of W or H, or of any coordinate, calls for new golden files.
constexpr int W = 360, H = 240;

// Splits a comma-separated file into fields. A file that cannot be opened gives an empty result,
// which the fixture's count checks then report.
std::vector<std::vector<std::string>> fields(const std::string& path) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Drops the CR of a CRLF line end, which would otherwise stay on the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string x;
    while (std::getline(s, x, ',')) f.push_back(x);
    // Shorter lines are skipped. A trailing comma adds no field: "a,b,c," splits into three and is
    // left out.
    if (f.size() >= 4) out.push_back(f);
  }
  return out;
}

// Owns its DC and bitmap, so it is passed by reference; a copy would delete the same handles
// twice.
struct CANVAS {
  HDC dc;
  HBITMAP bmp;
  HGDIOBJ old;
  CANVAS() {
    dc = CreateCompatibleDC(nullptr);
    bmp = CreateBitmap(W, H, 1, 32, nullptr);
    old = SelectObject(dc, bmp);
    // Light grey, so that white pens, fills and texts show.
    RECT all{0, 0, W, H};
    HBRUSH grey = CreateSolidBrush(RGB(224, 224, 224));
    FillRect(dc, &all, grey);
    DeleteObject(grey);
  }
  ~CANVAS() {
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
};

class Golden : public ::testing::Test {
 protected:
  Golden() {
    // The sample's colour and font files, read here as their lines say.
    for (const std::vector<std::string>& f : fields(QUARN_BUILD_DIR "/color.new")) {
      COLOR_ENTRY e{};
      std::snprintf(e.name, sizeof e.name, "%s", f[0].c_str());
      // The hexadecimal digits are taken as a COLORREF, whose low byte is red: 0000FF is red,
      // FF0000 blue.
      e.fg = static_cast<int32_t>(std::stoul(f[1], nullptr, 16));
      e.bg = static_cast<int32_t>(std::stoul(f[2], nullptr, 16));
      e.flags = std::stoi(f[3]);
      colors.entries.push_back(e);
    }
    for (const std::vector<std::string>& f : fields(QUARN_BUILD_DIR "/fonts.new")) {
      FONT_ENTRY e{};
      std::snprintf(e.name, sizeof e.name, "%s", f[0].c_str());
      std::snprintf(e.face, sizeof e.face, "%s", f[1].c_str());
      e.size = std::stoi(f[2]);
      e.charset = static_cast<uint8_t>(std::stoi(f[3]));
      e.escapement = std::stoi(f[4]);
      for (size_t k = 5; k < f.size(); ++k)
        e.style |= f[k][0] == 'B' ? FONT_STYLE_BOLD : f[k][0] == 'I' ? FONT_STYLE_ITALIC : 0;
      fonts.entries.push_back(e);
    }
    EXPECT_GE(colors.count(), 4);
    // Exactly three, as sampler draws with fonts 1 to 3 and the rotated ones added below become 4
    // and 5.
    EXPECT_EQ(fonts.count(), 3);
    COLOR_ENTRY clear{};
    std::snprintf(clear.name, sizeof clear.name, "Clear");
    clear.fg = 0x00800080;
    clear.bg = 0x0000FF00;
    clear.flags = COLOR_FLAG_TRANSPARENT;
    // Numbers count from 1, so the size before the push plus one is the number of the new entry:
    // after 4 entries it is 5.
    transparent = static_cast<int32_t>(colors.entries.size()) + 1;
    colors.entries.push_back(clear);
    for (int32_t angle : {900, 450}) {
      FONT_ENTRY f{};
      std::snprintf(f.face, sizeof f.face, "Arial");
      f.size = 14;
      f.escapement = angle;
      fonts.entries.push_back(f);
    }
    t = std::make_unique<GUI_TABLES>(nullptr, &colors, &fonts);
    t->colour.build();
    t->font.build();
    t->gdi.open_display();
  }

  // Compares the canvas with the golden file (or writes it).
  void check(const CANVAS& c, const std::string& name) {
    const std::string path = QUARN_SOURCE_DIR "/tests/gui/draw/golden/" + name + ".png";
    // With the variable set the picture is stored and nothing is compared, so such a run says
    // nothing about the drawing.
    if (std::getenv("QUARN_UPDATE_GOLDENS")) {
      ASSERT_TRUE(save_png(c.bmp, path));
      return;
    }
    HBITMAP g = static_cast<HBITMAP>(LoadImage(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(g, nullptr) << path;
    BITMAP bm{};
    GetObject(g, sizeof bm, &bm);
    // A size mismatch ends the check here, before the loop would read pixels outside the golden
    // bitmap.
    ASSERT_EQ(bm.bmWidth, W);
    ASSERT_EQ(bm.bmHeight, H);
    HDC gdc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(gdc, g);
    int off = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const COLORREF a = GetPixel(c.dc, x, y), b = GetPixel(gdc, x, y);
        // The limit holds for each channel by itself: 224 against 226 passes, 224 against 227
        // counts the pixel as off.
        if (std::abs(GetRValue(a) - GetRValue(b)) > 2 || std::abs(GetGValue(a) - GetGValue(b)) > 2 ||
            std::abs(GetBValue(a) - GetBValue(b)) > 2)
          ++off;
      }
    SelectObject(gdc, old);
    DeleteDC(gdc);
    DeleteObject(g);
    if (off) save_png(c.bmp, ::testing::TempDir() + "/" + name + "_got.png");
    EXPECT_EQ(off, 0) << name << ": pixels differ (the picture drawn is in " << ::testing::TempDir() << ")";
  }

  // Pens of every style and width, outlines and fills, and the texts.
  void sampler(CANVAS& c, bool hebrew) {
    t->gdi.push_dc(c.dc);
    const int styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL};
    for (int s = 0; s < 6; ++s)
      for (int w = 1; w <= 3; ++w) {
        // Gives every pen a row of its own, 4 pixels apart from y = 8 to 76. The second style at
        // width 3 lies at 8 + 12 + 8 = 28 and runs from x = 120 to 168.
        const int y = 8 + s * 12 + (w - 1) * 4;
        RECT p{8 + (w - 1) * 56, y, 56 + (w - 1) * 56, y};
        t->gdi.line(&p, 4, w, styles[s]);
      }
    RECT box{180, 8, 240, 48};
    t->gdi.rectangle(&box, 3, 1, PS_SOLID);
    RECT oval{250, 8, 350, 48};
    t->gdi.ellipse(&oval, 2, 3, PS_SOLID);
    RECT arc{180, 52, 240, 90};
    t->gdi.arc(&arc, 240, 52, 180, 90, 4, 2, PS_SOLID);
    RECT rr{250, 52, 350, 90};
    t->gdi.round_rect(&rr, 1, 2, PS_DOT, 12, 12);
    for (int k = 0; k < 5; ++k) {
      RECT f{8 + k * 34, 100, 38 + k * 34, 130};
      // Squares 1 to 4 take the colours of the same numbers; the fifth is transparent and must
      // leave the grey showing.
      t->gdi.fill_rect(&f, k == 4 ? transparent : k + 1);
    }
    RECT fe{180, 100, 230, 130};
    t->gdi.fill_ellipse(&fe, 3);
    RECT fr{240, 100, 300, 130};
    t->gdi.fill_round_rect(&fr, transparent, 10, 10);
    RECT fr2{304, 100, 350, 130};
    t->gdi.fill_round_rect(&fr2, 4, 10, 10);
    // The Hebrew bytes are in code page 1255, so the caller must have set that page for the
    // thread.
    const char* text = hebrew ? "\xF9\xEC\xE5\xED 123" : "Quarn 123";
    const int32_t flags = hebrew ? GDI_TEXT_RTL : 0;
    const UINT format = DT_SINGLELINE | (hebrew ? DT_RIGHT : 0);
    // 0 is no table entry, so the last line shows the font used for a number outside the table.
    const int32_t font_numbers[] = {1, 2, 3, 0};
    for (int k = 0; k < 4; ++k) {
      RECT r{8, 140 + k * 24, 352, 162 + k * 24};
      t->gdi.draw_text(text, -1, &r, format, font_numbers[k], 0, k + 1, flags);
    }
    t->gdi.pop_dc();
  }

  COLOR_TABLE colors;
  FONT_TABLE fonts;
  int32_t transparent = 0;
  std::unique_ptr<GUI_TABLES> t;
};

TEST_F(Golden, PensFillsAndTheSampleFonts) {
  CANVAS c;
  sampler(c, false);
  check(c, "sampler");
}

TEST_F(Golden, TheSameInTheHebrewMode) {
  t->language_letter = 'H';
  SetThreadACP(1255);
  CANVAS c;
  sampler(c, true);
  // The code page belongs to the thread and outlives the fixture. UTF-8 is set again before check,
  // whose early returns then cannot skip it.
  SetThreadACP(65001);
  check(c, "sampler_hebrew");
}

TEST_F(Golden, RotatedTextsWithAMnemonic) {
  CANVAS c;
  t->gdi.push_dc(c.dc);
  // The two rotated fonts were added last, so they are found from the end of the table: 4 and 5
  // after the three from the file.
  const int32_t f900 = fonts.count() - 1, f450 = fonts.count();
  RECT a{20, 10, 120, 230};
  t->gdi.rectangle(&a, 3, 1, PS_DOT);
  // The length of 5 includes the ampersand, which marks the A as the mnemonic.
  t->gdi.draw_text("&Abcd", 5, &a, DT_CENTER | DT_VCENTER, f900, 0, 1, GDI_TEXT_MNEMONICS);
  RECT b{140, 10, 340, 230};
  t->gdi.rectangle(&b, 3, 1, PS_DOT);
  t->gdi.draw_text("&Abcd", 5, &b, DT_CENTER | DT_VCENTER, f450, 0, 4, GDI_TEXT_MNEMONICS);
  t->gdi.pop_dc();
  check(c, "rotated_mnemonic");
}

}  // namespace
