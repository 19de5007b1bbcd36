// Builds a resource pack folder from its sources: copies the manifest and
// the dialog templates, and draws the pictures that the "pictures" script
// describes into BMP, ICO and CUR files.
//
// Script, one statement a line ('#' starts a comment):
//     picture bitmap|icon|cursor FILE WIDTH HEIGHT [HOTX HOTY]
//     fill RRGGBB                  the whole picture
//     box X Y W H RRGGBB           a filled rectangle
//     frame X Y W H RRGGBB         a one-pixel outline
//     line X0 Y0 X1 Y1 RRGGBB      a one-pixel line, both ends drawn
//     clear X Y W H                transparent (icons and cursors)
//     end
// Icons and cursors start transparent, bitmaps white.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// From the picture statement on, px holds exactly w * h pixels. The hot spot stays at 0, 0 for
// bitmaps and icons.
struct picture {
  std::string kind, file;
  int w = 0, h = 0, hx = 0, hy = 0;
  std::vector<uint32_t> px;  // 0xAARRGGBB, top row first
};

// Ends the whole program, so callers need no error path of their own. Files already written to the
// pack folder stay there.
[[noreturn]] void fail(const std::string& where, const std::string& why) {
  std::fprintf(stderr, "res_builder: %s: %s\n", where.c_str(), why.c_str());
  std::exit(1);
}

// Low byte first, as the BMP and ICO formats require: 0x1234 is stored as 34 12.
void put16(std::vector<uint8_t>& o, unsigned v) {
  o.push_back(v & 0xFF);
  o.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

// Pixels outside the picture are dropped here, so the shapes may overlap the edges without checks
// of their own.
void set(picture& p, int x, int y, uint32_t c) {
  if (x >= 0 && y >= 0 && x < p.w && y < p.h) p.px[static_cast<size_t>(y) * p.w + x] = c;
}

// Bresenham's method: dy is kept negative and err tells which axis steps next, sometimes both.
// From (0, 0) to (3, 1), err starts at 2 and the pixels are (0, 0), (1, 0), (2, 1), (3, 1).
void draw_line(picture& p, int x0, int y0, int x1, int y1, uint32_t c) {
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
  for (;;) {
    set(p, x0, y0, c);
    // Tested after plotting, so the end point is drawn and a line from a point to itself gives one
    // pixel.
    if (x0 == x1 && y0 == y1) break;
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// A 24-bit bottom-up DIB file.
std::vector<uint8_t> bmp_bytes(const picture& p) {
  // Rows are padded to a multiple of four bytes: width 5 needs 15 bytes and takes 16.
  const uint32_t stride = (static_cast<uint32_t>(p.w) * 3 + 3) & ~3u;
  const uint32_t size = stride * p.h;
  std::vector<uint8_t> o;
  o.push_back('B');
  o.push_back('M');
  // 54 is the 14-byte file header plus the 40-byte info header, and so also the offset of the
  // pixels written below.
  put32(o, 54 + size);
  put32(o, 0);
  put32(o, 54);
  put32(o, 40);
  put32(o, p.w);
  put32(o, p.h);
  put16(o, 1);
  put16(o, 24);
  put32(o, 0);
  put32(o, size);
  put32(o, 2835);
  put32(o, 2835);
  put32(o, 0);
  put32(o, 0);
  // A positive height in the header means that the bottom row comes first. Each pixel is stored as
  // blue, green, red; its alpha byte is dropped.
  for (int y = p.h - 1; y >= 0; --y) {
    for (int x = 0; x < p.w; ++x) {
      uint32_t c = p.px[static_cast<size_t>(y) * p.w + x];
      o.push_back(c & 0xFF);
      o.push_back((c >> 8) & 0xFF);
      o.push_back((c >> 16) & 0xFF);
    }
    for (uint32_t k = static_cast<uint32_t>(p.w) * 3; k < stride; ++k) o.push_back(0);
  }
  return o;
}

// An ICO (type 1) or CUR (type 2) file of one 32-bit image with its mask.
std::vector<uint8_t> icon_bytes(const picture& p, bool cursor) {
  // The mask has one bit a pixel in rows padded to 32 bits: width 32 takes 4 bytes, width 33 takes
  // 8.
  const uint32_t mask_stride = ((static_cast<uint32_t>(p.w) + 31) / 32) * 4;
  std::vector<uint8_t> dib;
  put32(dib, 40);
  put32(dib, p.w);
  // The height counts the colour rows and the mask rows together, so a 16 by 16 icon states 32.
  // Its image size below is 1024 + 64 = 1088 bytes.
  put32(dib, p.h * 2);
  put16(dib, 1);
  put16(dib, 32);
  put32(dib, 0);
  put32(dib, p.w * p.h * 4 + mask_stride * p.h);
  put32(dib, 0);
  put32(dib, 0);
  put32(dib, 0);
  put32(dib, 0);
  for (int y = p.h - 1; y >= 0; --y)
    for (int x = 0; x < p.w; ++x) put32(dib, p.px[static_cast<size_t>(y) * p.w + x]);
  for (int y = p.h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(mask_stride, 0);
    // A mask bit of 1 marks a transparent pixel, leftmost pixel in the highest bit: x = 10 sets
    // 0x20 in byte 1.
    for (int x = 0; x < p.w; ++x)
      if ((p.px[static_cast<size_t>(y) * p.w + x] >> 24) == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    dib.insert(dib.end(), row.begin(), row.end());
  }
  std::vector<uint8_t> o;
  put16(o, 0);
  put16(o, cursor ? 2 : 1);
  put16(o, 1);
  // One byte each for width and height; draw_script admits 1 to 255, so the masking loses nothing.
  o.push_back(static_cast<uint8_t>(p.w & 0xFF));
  o.push_back(static_cast<uint8_t>(p.h & 0xFF));
  o.push_back(0);
  o.push_back(0);
  // The same two fields mean the hot spot in a cursor, but colour planes and bits per pixel in an
  // icon.
  put16(o, cursor ? p.hx : 1);
  put16(o, cursor ? p.hy : 32);
  put32(o, static_cast<uint32_t>(dib.size()));
  // The image starts after the 6-byte directory header and its single 16-byte entry.
  put32(o, 22);
  o.insert(o.end(), dib.begin(), dib.end());
  return o;
}

void write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // One test after the write also catches a failed open, since the stream keeps its error state.
  if (!f) fail(path.string(), "cannot write");
}

uint32_t colour(const std::string& where, const std::string& t) {
  // Checked before stoul, which would otherwise accept a sign or "0x" and throw on text without
  // digits. The result is made opaque: "FF8000" becomes 0xFFFF8000.
  if (t.size() != 6 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    fail(where, "colour \"" + t + "\" is not RRGGBB");
  return 0xFF000000u | static_cast<uint32_t>(std::stoul(t, nullptr, 16));
}

void finish(const fs::path& out, const picture& p) {
  if (p.kind == "bitmap")
    write(out / p.file, bmp_bytes(p));
  else
    write(out / p.file, icon_bytes(p, p.kind == "cursor"));
}

// Runs the script line by line with at most one picture open. Drawing statements change only the
// picture in memory; its file is written at "end". Any fault stops the program with the script
// name and line number.
void draw_script(const fs::path& script, const fs::path& out) {
  std::ifstream in(script);
  if (!in) fail(script.string(), "cannot read");
  std::string line;
  int n = 0;
  bool open = false;
  picture p;
  while (std::getline(in, line)) {
    ++n;
    const std::string where = script.filename().string() + ":" + std::to_string(n);
    std::istringstream s(line);
    std::string op;
    // Skips blank lines and comment lines. Text after a statement's operands is not read.
    if (!(s >> op) || op[0] == '#') continue;
    if (op == "picture") {
      if (open) fail(where, "picture inside a picture");
      p = picture{};
      if (!(s >> p.kind >> p.file >> p.w >> p.h)) fail(where, "picture needs kind, file, width and height");
      if (p.kind != "bitmap" && p.kind != "icon" && p.kind != "cursor") fail(where, "unknown kind " + p.kind);
      // The upper bound keeps both sizes within the single bytes of the icon directory.
      if (p.w < 1 || p.h < 1 || p.w > 255 || p.h > 255) fail(where, "size out of range");
      if (p.file.find('/') != std::string::npos) fail(where, "file names a folder");
      if (p.kind == "cursor" && !(s >> p.hx >> p.hy)) fail(where, "a cursor needs its hot spot");
      // Applies to all kinds, but bitmaps and icons pass with their 0, 0. Coordinates count from
      // 0, so a 32-pixel width allows 0 to 31.
      if (p.hx < 0 || p.hy < 0 || p.hx >= p.w || p.hy >= p.h) fail(where, "hot spot outside the picture");
      p.px.assign(static_cast<size_t>(p.w) * p.h, p.kind == "bitmap" ? 0xFFFFFFFFu : 0u);
      open = true;
      continue;
    }
    if (!open) fail(where, op + " outside a picture");
    if (op == "end") {
      finish(out, p);
      open = false;
      continue;
    }
    int a = 0, b = 0, c = 0, d = 0;
    std::string col;
    if (op == "fill") {
      if (!(s >> col)) fail(where, "fill needs a colour");
      const uint32_t v = colour(where, col);
      for (auto& px : p.px) px = v;
    } else if (op == "box" || op == "frame" || op == "line") {
      if (!(s >> a >> b >> c >> d >> col)) fail(where, op + " needs four numbers and a colour");
      const uint32_t v = colour(where, col);
      if (op == "line") {
        draw_line(p, a, b, c, d, v);
      } else if (op == "box") {
        // The far edges are exclusive: "box 2 3 4 1" fills x 2 to 5 on row 3. A zero or negative
        // size draws nothing.
        for (int y = b; y < b + d; ++y)
          for (int x = a; x < a + c; ++x) set(p, x, y, v);
      } else {
        // Lines include both ends, hence the - 1: "frame 0 0 4 3" runs along columns 0 and 3 and
        // rows 0 and 2. The corners are drawn twice with the same colour.
        draw_line(p, a, b, a + c - 1, b, v);
        draw_line(p, a, b + d - 1, a + c - 1, b + d - 1, v);
        draw_line(p, a, b, a, b + d - 1, v);
        draw_line(p, a + c - 1, b, a + c - 1, b + d - 1, v);
      }
    } else if (op == "clear") {
      if (!(s >> a >> b >> c >> d)) fail(where, "clear needs four numbers");
      // Writes 0, alpha included, which is what icon_bytes turns into mask bits.
      for (int y = b; y < b + d; ++y)
        for (int x = a; x < a + c; ++x) set(p, x, y, 0);
    } else {
      fail(where, "unknown statement " + op);
    }
  }
  // A picture without "end" is never written, though those finished before it already are.
  if (open) fail(script.string(), "the last picture has no end");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: res_builder SOURCE-FOLDER PACK-FOLDER\n");
    return 2;
  }
  const fs::path src = argv[1], out = argv[2];
  std::error_code ec;
  // An existing folder is not an error here, so a pack can be rebuilt in place.
  fs::create_directories(out, ec);
  if (ec) fail(out.string(), ec.message());
  // Looks at the top level of the source folder only. Files in the pack that no longer have a
  // source are not removed.
  for (const auto& e : fs::directory_iterator(src)) {
    const std::string name = e.path().filename().string();
    if (name == "manifest" || e.path().extension() == ".dlg") {
      fs::copy_file(e.path(), out / name, fs::copy_options::overwrite_existing, ec);
      if (ec) fail(name, ec.message());
    }
  }
  // The script is optional. It runs after the copying, so a picture with the name of a copied file
  // replaces it.
  if (fs::exists(src / "pictures")) draw_script(src / "pictures", out);
  return 0;
}
