/*
 * Builds small pictures in memory as byte vectors and feeds them to the image loader, either
 * through a file and LoadImage or straight through load_image_memory. One table of fixtures pairs
 * the bytes with the expected size and the image type, and that type also selects how a loaded
 * handle is measured and freed. The tests load the table whole, then cut at successive lengths,
 * then with single header fields damaged. Others check pixel placement, a JPEG round trip and the
 * fuzz seeds kept in the source tree.
 */
#include <gtest/gtest.h>

#include <cairo.h>
#include <gif_lib.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/w32/gdi.h"
#include "platform/w32/image.h"

namespace {

using namespace w32;
using bytes = std::vector<uint8_t>;

// Low byte first, as BMP and ICO fields are stored: 0x1234 becomes 34 12. Bits above the sixteenth
// are dropped.
void put16(bytes& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Fixtures written by independent encoders: cairo for PNG, libjpeg and
// giflib directly, and byte layouts by hand for BMP, ICO and CUR.
bytes make_png(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
  cairo_paint(cr);
  cairo_destroy(cr);
  bytes out;
  // cairo may deliver the PNG in several pieces, so each one is appended; the closure pointer is
  // the output vector.
  cairo_surface_write_to_png_stream(s, [](void* c, const unsigned char* d, unsigned n) {
    auto* o = static_cast<bytes*>(c);
    o->insert(o->end(), d, d + n);
    return CAIRO_STATUS_SUCCESS;
  }, &out);
  cairo_surface_destroy(s);
  return out;
}

bytes make_jpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3, 128);
  while (c.next_scanline < c.image_height) {
    // The library takes an array of row pointers and moves next_scanline on itself, which is what
    // ends the loop.
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // The buffer and its size are final only after jpeg_finish_compress. jpeg_mem_dest allocated the
  // buffer and jpeg_destroy_compress leaves it alone, so it is copied here and freed by hand.
  bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

bytes make_gif(int w, int h) {
  bytes out;
  int err = 0;
  // The first argument comes back as UserData in the write callback, which must return the number
  // of bytes it took.
  GifFileType* g = EGifOpen(&out, [](GifFileType* f, const GifByteType* d, int n) {
    auto* o = static_cast<bytes*>(f->UserData);
    o->insert(o->end(), d, d + n);
    return n;
  }, &err);
  GifColorType colors[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  EGifPutScreenDesc(g, w, h, 1, 0, map);
  EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) line[static_cast<size_t>(x)] = static_cast<GifPixelType>((x + y) & 1);
    EGifPutLine(g, line.data(), w);
  }
  GifFreeMapObject(map);
  // Closing writes the end of the stream, so the vector is complete only after this call.
  EGifCloseFile(g, &err);
  return out;
}

// A 40-byte header and 24-bit rows. The height written in the header is separate from the rows
// produced because an icon declares twice its picture height.
bytes dib24(int w, int h, int height_field) {
  bytes b;
  put32(b, 40);
  put32(b, static_cast<uint32_t>(w));
  put32(b, static_cast<uint32_t>(height_field));
  put16(b, 1);
  put16(b, 24);
  put32(b, 0);
  // Rows are padded to four bytes: a width of 6 needs 144 bits, which gives 20 bytes, 18 of pixels
  // and 2 of zero padding.
  int stride = ((w * 24 + 31) / 32) * 4;
  put32(b, static_cast<uint32_t>(stride * h));
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < stride; ++i) b.push_back(static_cast<uint8_t>(i < w * 3 ? (y * 10 + i) : 0));
  return b;
}

bytes make_bmp(int w, int h) {
  bytes dib = dib24(w, h, h);
  bytes b = {'B', 'M'};
  put32(b, static_cast<uint32_t>(14 + dib.size()));
  put32(b, 0);
  // The pixels start after the 14-byte file header and the 40-byte picture header.
  put32(b, 54);
  b.insert(b.end(), dib.begin(), dib.end());
  return b;
}

// A directory with a single entry, then the colour rows and a one-bit mask. Width and height take
// one byte each, so sizes must stay below 256.
bytes make_icon(int w, int h, bool cursor) {
  bytes dib = dib24(w, h, 2 * h);
  int mstride = ((w + 31) / 32) * 4;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < mstride; ++i) dib.push_back(y < h / 2 ? 0xFF : 0x00);  // bottom rows transparent
  bytes b;
  put16(b, 0);
  put16(b, cursor ? 2 : 1);
  put16(b, 1);
  b.push_back(static_cast<uint8_t>(w));
  b.push_back(static_cast<uint8_t>(h));
  b.push_back(0);
  b.push_back(0);
  put16(b, cursor ? 3 : 1);   // hot spot x, or planes
  put16(b, cursor ? 5 : 24);  // hot spot y, or bits
  put32(b, static_cast<uint32_t>(dib.size()));
  // The data follows the 6-byte directory header and the one 16-byte entry.
  put32(b, 22);
  b.insert(b.end(), dib.begin(), dib.end());
  return b;
}

struct fixture {
  const char* name;
  bytes data;
  int w, h;
  UINT type;
};

std::vector<fixture> fixtures() {
  return {
      {"png", make_png(13, 7), 13, 7, IMAGE_BITMAP},   {"jpeg", make_jpeg(17, 9), 17, 9, IMAGE_BITMAP},
      {"gif", make_gif(11, 5), 11, 5, IMAGE_BITMAP},   {"bmp", make_bmp(6, 4), 6, 4, IMAGE_BITMAP},
      {"ico", make_icon(16, 16, false), 16, 16, IMAGE_ICON},
      {"cur", make_icon(32, 32, true), 32, 32, IMAGE_CURSOR},
  };
}

// For icons and cursors the size is read from the colour bitmap; GetIconInfo makes that bitmap for
// the caller, hence the DeleteObject.
SIZE size_of(HANDLE h, UINT type) {
  if (type == IMAGE_BITMAP) {
    BITMAP bm{};
    GetObject(h, sizeof bm, &bm);
    return SIZE{bm.bmWidth, bm.bmHeight};
  }
  ICONINFO ii{};
  GetIconInfo(static_cast<HICON>(h), &ii);
  BITMAP bm{};
  GetObject(ii.hbmColor, sizeof bm, &bm);
  DeleteObject(ii.hbmColor);
  return SIZE{bm.bmWidth, bm.bmHeight};
}

void release(HANDLE h, UINT type) {
  if (type == IMAGE_BITMAP) DeleteObject(h);
  else DestroyIcon(static_cast<HICON>(h));
}

TEST(Images, FixturesLoadFromFilesWithTheirSizes) {
  for (const fixture& f : fixtures()) {
    std::string path = std::string(QUARN_TEST_BINARY_DIR) + "/fixture." + f.name;
    {
      // The inner block closes the stream, so the bytes are on disk before LoadImage opens the
      // file.
      std::ofstream o(path, std::ios::binary);
      o.write(reinterpret_cast<const char*>(f.data.data()), static_cast<std::streamsize>(f.data.size()));
    }
    HANDLE h = LoadImage(nullptr, path.c_str(), f.type, 0, 0, LR_LOADFROMFILE);
    ASSERT_NE(h, nullptr) << f.name;
    SIZE s = size_of(h, f.type);
    EXPECT_EQ(s.cx, f.w) << f.name;
    EXPECT_EQ(s.cy, f.h) << f.name;
    if (f.type == IMAGE_CURSOR) {
      ICONINFO ii{};
      GetIconInfo(static_cast<HICON>(h), &ii);
      // These are the values make_icon puts in the two entry fields that hold planes and bits for
      // an icon.
      EXPECT_EQ(ii.xHotspot, 3u);
      EXPECT_EQ(ii.yHotspot, 5u);
      EXPECT_FALSE(ii.fIcon);
      DeleteObject(ii.hbmColor);
    }
    release(h, f.type);
    remove(path.c_str());
  }
}

TEST(Images, EveryTruncationGivesANullHandle) {
  for (const fixture& f : fixtures()) {
    for (size_t cut = 0; cut < f.data.size(); ++cut) {
      // A JPEG's or GIF's last bytes may be an end marker a reader does not need.
      if ((std::string(f.name) == "jpeg" || std::string(f.name) == "gif") && cut + 2 >= f.data.size()) continue;
      // Cleared before each load so that an error left by the previous cut cannot satisfy the
      // check below.
      SetLastError(0);
      HANDLE h = load_image_memory(f.data.data(), cut, f.type, 0, 0);
      if (h) {
        release(h, f.type);
        ADD_FAILURE() << f.name << " loaded when cut at " << cut << " of " << f.data.size();
        break;
      }
      // Empty input must also give null, but its error code is left open.
      if (cut > 0) {
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << f.name << " cut " << cut;
      }
    }
  }
}

TEST(Images, DamagedCountsAndOffsetsAreRefused) {
  bytes ico = make_icon(16, 16, false);
  bytes big = ico;
  // The entry count is at bytes 4 and 5, low byte first, so 1 becomes 255.
  big[4] = 0xFF;  // 255 entries that are not there
  EXPECT_EQ(load_image_memory(big.data(), big.size(), IMAGE_ICON, 0, 0), nullptr);
  bytes off = ico;
  // The entry's offset field starts at 6 + 12 = 18. It changes from 22 to 240, and 240 plus the
  // 872 data bytes exceeds the 894-byte file.
  off[18] = 0xF0;  // image offset past the end
  EXPECT_EQ(load_image_memory(off.data(), off.size(), IMAGE_ICON, 0, 0), nullptr);
  bytes bmp = make_bmp(6, 4);
  bytes wide = bmp;
  // The width starts at 14 + 4 = 18; setting its two low bytes turns 6 into 65535 while the pixel
  // data stays at 80 bytes.
  wide[18] = 0xFF;
  wide[19] = 0xFF;  // a width the bits cannot hold
  EXPECT_EQ(load_image_memory(wide.data(), wide.size(), IMAGE_BITMAP, 0, 0), nullptr);
  bytes bits = bmp;
  bits[28] = 7;  // 7 bits per pixel
  EXPECT_EQ(load_image_memory(bits.data(), bits.size(), IMAGE_BITMAP, 0, 0), nullptr);
  EXPECT_EQ(LoadImage(nullptr, "/nonexistent/x.png", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Images, PixelsArriveWhereTheyBelong) {
  bytes bmp = make_bmp(6, 4);
  HBITMAP b = static_cast<HBITMAP>(load_image_memory(bmp.data(), bmp.size(), IMAGE_BITMAP, 0, 0));
  ASSERT_NE(b, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  // The file's first row is the bottom one; its first pixel is (B, G, R) = (0, 1, 2).
  EXPECT_EQ(GetPixel(dc, 0, 3), RGB(2, 1, 0));
  // The top row is the file's last, y = 3, whose bytes start at 3 * 10: B, G, R = 30, 31, 32.
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(32, 31, 30));
  // A bitmap must be out of the device context before it can be deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(b);
}

// Only the size is compared, since JPEG does not keep exact pixel values.
TEST(Images, JpegWrittenByTheLayerReadsBack) {
  bytes png = make_png(20, 10);
  HBITMAP b = static_cast<HBITMAP>(load_image_memory(png.data(), png.size(), IMAGE_BITMAP, 0, 0));
  ASSERT_NE(b, nullptr);
  std::string path = std::string(QUARN_TEST_BINARY_DIR) + "/written.jpg";
  ASSERT_TRUE(save_jpeg(b, path, 90));
  HANDLE back = LoadImage(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
  ASSERT_NE(back, nullptr);
  SIZE s = size_of(back, IMAGE_BITMAP);
  EXPECT_EQ(s.cx, 20);
  EXPECT_EQ(s.cy, 10);
  DeleteObject(back);
  DeleteObject(b);
  remove(path.c_str());
}

TEST(Images, TheFuzzSeedsAreValidPictures) {
  std::string dir = std::string(QUARN_TEST_SOURCE_DIR) + "/../../fuzz/corpus/w32_image_fuzz/";
  int seen = 0;
  for (const char* name : {"png", "bmp24", "bmp8", "gif", "ico", "cur", "ico_png", "jpeg"}) {
    std::ifstream f(dir + name, std::ios::binary);
    ASSERT_TRUE(f) << name;
    bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(b.size(), 2u);
    // A seed's first byte selects the image type by its remainder (0 bitmap, 1 icon, 2 cursor);
    // the picture itself starts at the second byte.
    UINT type = b[0] % 3;
    HANDLE h = load_image_memory(b.data() + 1, b.size() - 1, type, 0, 0);
    EXPECT_NE(h, nullptr) << name;
    if (h) {
      release(h, type);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 8);
}

}  // namespace
