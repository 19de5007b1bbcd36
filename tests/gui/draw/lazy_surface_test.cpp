// The start-up's resource bitmaps keep their decoded pixels: loading them
// loads no drawing library, and a bitmap drawn after that shows its file's
// pixels; nor does the start-up load a crypto library, nor SQLite before a
// database is used. A process of its own, so that nothing has drawn before; the
// engine's own start-up is run as a process and the libraries it loads are
// read from the loader's report.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui/frame/draw/res_library.h"
#include "gui/frame/engine_run.h"
#include "platform/w32/gdi.h"

using namespace w32;
namespace fs = std::filesystem;

namespace {

// The window layer's drawing, font, image and X libraries (their sonames).
const char* const DRAWING_LIBS[] = {"libcairo.so.2",      "libpixman-1.so.0", "libpango-1.0.so.0",
                                    "libpangocairo-1.0.so.0", "libX11.so.6",  "libfontconfig.so.1",
                                    "libfreetype.so.6",   "libpng16.so.16",   "libjpeg.so.62",
                                    "libgif.so.7",        "libfribidi.so.0",  "libharfbuzz.so.0"};

bool loaded(const char* soname) {
  void* h = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// A 24-bit uncompressed bottom-up BMP file read here, without the layer's
// reader: its pixels as 0x00RRGGBB, top row first.
struct bmp_file {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
};

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

bmp_file bmp_read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  bmp_file b;
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return b;
  const uint32_t off = le32(d, 10);
  const int w = static_cast<int>(le32(d, 18)), h = static_cast<int>(le32(d, 22));
  const int bpp = d[28] | (d[29] << 8);
  if (bpp != 24 || le32(d, 30) != 0 || w <= 0 || h <= 0) return b;
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
  if (off + stride * static_cast<size_t>(h) > d.size()) return b;
  b.w = w;
  b.h = h;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = d.data() + off + stride * static_cast<size_t>(h - 1 - y);
    for (int x = 0; x < w; ++x)
      b.px.push_back((static_cast<uint32_t>(row[x * 3 + 2]) << 16) | (row[x * 3 + 1] << 8) | row[x * 3]);
  }
  return b;
}

std::string pack_file(int32_t id) {
  return std::string(QUARN_BUILD_DIR "/resources/qnresrc/b") + std::to_string(id) + ".bmp";
}

TEST(LazySurfaces, TheResourceBitmapsLoadWithoutTheDrawingLibraryAndDrawTheirFilesPixels) {
  for (const char* lib : DRAWING_LIBS) ASSERT_FALSE(loaded(lib)) << lib;
  ASSERT_TRUE(res_library_load());
  // Their sizes are known without a surface.
  for (int32_t id = RES_BITMAP_FIRST; id < RES_BITMAP_FIRST + RES_BITMAP_COUNT; ++id) {
    const bmp_file f = bmp_read(pack_file(id));
    ASSERT_GT(f.w, 0) << id;
    BITMAP bm{};
    ASSERT_GT(GetObject(res_bitmap(id), sizeof bm, &bm), 0) << id;
    EXPECT_EQ(bm.bmWidth, f.w) << id;
    EXPECT_EQ(bm.bmHeight, f.h) << id;
  }
  for (const char* lib : DRAWING_LIBS) EXPECT_FALSE(loaded(lib)) << lib;

  // Each bitmap drawn onto a grey canvas beside a neighbour, then read back
  // from the canvas and from the bitmap itself.
  HDC src = CreateCompatibleDC(nullptr);
  HDC dst = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateBitmap(80, 40, 1, 32, nullptr);
  HGDIOBJ old_dst = SelectObject(dst, canvas);
  HGDIOBJ old_src = nullptr;
  for (int32_t id = RES_BITMAP_FIRST; id < RES_BITMAP_FIRST + RES_BITMAP_COUNT; ++id) {
    const bmp_file f = bmp_read(pack_file(id));
    HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
    RECT all{0, 0, 80, 40};
    FillRect(dst, &all, grey);
    DeleteObject(grey);
    HGDIOBJ was = SelectObject(src, res_bitmap(id));
    ASSERT_NE(was, nullptr) << id;
    if (!old_src) old_src = was;
    ASSERT_TRUE(BitBlt(dst, 5, 3, f.w, f.h, src, 0, 0, SRCCOPY)) << id;
    int wrong = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 80; ++x) {
        const bool inside = x >= 5 && x < 5 + f.w && y >= 3 && y < 3 + f.h;
        const uint32_t want =
            inside ? f.px[static_cast<size_t>(y - 3) * static_cast<size_t>(f.w) + static_cast<size_t>(x - 5)]
                   : 0x808080u;
        const COLORREF got = GetPixel(dst, x, y);
        const uint32_t rgb = (GetRValue(got) << 16) | (GetGValue(got) << 8) | GetBValue(got);
        wrong += rgb != want;
      }
    EXPECT_EQ(wrong, 0) << id;

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = f.w;
    bi.bmiHeader.biHeight = -f.h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    std::vector<uint32_t> bits(f.px.size());
    SelectObject(src, old_src);
    ASSERT_EQ(GetDIBits(dst, res_bitmap(id), 0, static_cast<UINT>(f.h), bits.data(), &bi, DIB_RGB_COLORS), f.h)
        << id;
    for (uint32_t& v : bits) v &= 0xFFFFFFu;
    EXPECT_EQ(bits, f.px) << id;
  }
  EXPECT_TRUE(loaded("libcairo.so.2"));
  SelectObject(dst, old_dst);
  DeleteObject(canvas);
  DeleteDC(src);
  DeleteDC(dst);
  res_library_free();
}

// The crypto libraries (their sonames): only a call that needs one loads it.
const char* const CRYPTO_LIBS[] = {"libcrypto.so.3", "libssl.so.3"};

// Those of the libraries the loader opened while the engine ran (LD_DEBUG=files
// names each library as it opens it).
template <size_t N>
std::vector<std::string> libs_opened(const char* const (&libs)[N], const std::string& dir, const std::string& args,
                                     const std::string& env) {
  const RUN r = run_engine(dir, args, env + "LD_DEBUG=files ");
  EXPECT_EQ(r.code, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  EXPECT_NE(r.out.find("file=libstdc++.so"), std::string::npos) << "the loader's report is missing";
  std::vector<std::string> out;
  for (const char* lib : libs)
    if (r.out.find(std::string("file=") + lib) != std::string::npos) out.emplace_back(lib);
  return out;
}

// A run folder with the sample's database and control file and the settings
// that name them.
std::string sample_folder() {
  char templ[] = "/tmp/quarn_lazy_XXXXXX";
  EXPECT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  for (const char* f : {"sample.db", "sample_orders.kvf"})
    fs::copy_file(std::string(QUARN_BUILD_DIR "/data/apps/") + f, dir + "/" + f);
  engine_settings_write(dir, dir + "/sample_orders.kvf", dir + "/sample.db");
  return dir;
}

TEST(LazySurfaces, VersionAndTheSamplesBackgroundRunLoadNoDrawingLibrary) {
  const std::string dir = sample_folder();
  EXPECT_EQ(libs_opened(DRAWING_LIBS, dir, "VERSION", ""), std::vector<std::string>{});
  // The whole run: the totals stored and the invoice report written.
  EXPECT_EQ(libs_opened(DRAWING_LIBS, dir, "", "QNENV='" + dir + "/quarn.ini' "), std::vector<std::string>{});
  EXPECT_EQ(slurp(dir + "/invoices.txt"), slurp(QUARN_SOURCE_DIR "/tests/gui/frame/golden/sample_invoices.txt"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Nor any crypto library: no call of theirs runs, the context's end wiping
// its logon block included.
TEST(LazySurfaces, VersionAndTheSamplesBackgroundRunLoadNoCryptoLibrary) {
  const std::string dir = sample_folder();
  EXPECT_EQ(libs_opened(CRYPTO_LIBS, dir, "VERSION", ""), std::vector<std::string>{});
  EXPECT_EQ(libs_opened(CRYPTO_LIBS, dir, "", "QNENV='" + dir + "/quarn.ini' "), std::vector<std::string>{});
  EXPECT_EQ(slurp(dir + "/invoices.txt"), slurp(QUARN_SOURCE_DIR "/tests/gui/frame/golden/sample_invoices.txt"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// SQLite itself loads when its gateway first starts, not with the gateway
// module at the data layer's start: the version run (in background mode)
// never loads it, the sample's run, which reads and writes its database, does.
const char* const SQLITE_LIBS[] = {"libsqlite3.so.0"};

TEST(LazySurfaces, SqliteLoadsWithTheFirstDatabaseUseOnly) {
  const std::string dir = sample_folder();
  const std::string env = "QNENV='" + dir + "/quarn.ini' ";
  EXPECT_EQ(libs_opened(SQLITE_LIBS, dir, "VERSION", env), std::vector<std::string>{});
  EXPECT_EQ(libs_opened(SQLITE_LIBS, dir, "", env), std::vector<std::string>{"libsqlite3.so.0"});
  EXPECT_EQ(slurp(dir + "/invoices.txt"), slurp(QUARN_SOURCE_DIR "/tests/gui/frame/golden/sample_invoices.txt"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
