// Image readers and writers, icons and cursors.
#include "platform/w32/image.h"
#include "platform/w32/resource.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/w32/gdi_state.h"
#include "platform/w32/input.h"
#include "platform/w32/user.h"

namespace w32 {
namespace detail {

namespace {

constexpr uint32_t MAX_SIDE = 16384;
// The side limit alone would let 16384 x 16384 = 268 million pixels through, 1 GB at four bytes
// each. This caps a picture at 67,108,864 pixels, or 256 MB.
constexpr uint64_t MAX_PIXELS = 64ull << 20;

// A decoded picture: straight (not premultiplied) 0xAARRGGBB, top row first.
struct picture {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  bool alpha = false;
  POINT hot{0, 0};
  bool ok() const { return w > 0 && h > 0 && px.size() == static_cast<size_t>(w) * static_cast<size_t>(h); }
};

// Takes 64-bit values so that w * h cannot wrap: the sides are tested first, and the product is
// formed when both are at most 16384. Negative sizes must be caught or clamped by the caller
// before the cast to unsigned.
bool size_ok(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w <= MAX_SIDE && h <= MAX_SIDE && w * h <= MAX_PIXELS; }

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned before the shift, since a byte of 0x80 or more moved up by
// 24 does not fit a signed int.
uint32_t rd32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// ---- PNG ----

struct png_src {
  const uint8_t* p;
  size_t n, at;
};

// libpng expects exactly len bytes or no return at all, so a short source ends in png_error, which
// jumps back to read_png. The cursor stays at or below n, which keeps the subtraction from
// wrapping.
void png_read(png_structp png, png_bytep out, png_size_t len) {
  auto* s = static_cast<png_src*>(png_get_io_ptr(png));
  if (len > s->n - s->at) png_error(png, "truncated");
  memcpy(out, s->p + s->at, len);
  s->at += len;
}

// The PNG signature, checked without the PNG library: telling an icon's
// format does not load it.
bool is_png(const uint8_t* d) { return memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0; }

// Must not return: libpng takes a return from the error handler as a bug. The jump lands in the
// setjmp of read_png, and nothing is printed.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warn(png_structp, png_const_charp) {}

// Asks libpng to turn the colour types and depths into four 8-bit channels, reads the rows into
// one buffer and packs them as 0xAARRGGBB. A failure at any step gives an empty picture, which
// make_handle rejects through ok().
picture read_png(const uint8_t* data, size_t n) {
  picture pic;
  if (n < 8 || png_sig_cmp(data, 0, 8)) return pic;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_warn);
  if (!png) return pic;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return pic;
  }
  png_src src{data, n, 0};
  std::vector<uint8_t> buf;
  std::vector<png_bytep> rows;
  // The landing place for errors raised by the calls below, including the png_error calls made
  // here. It has to be armed before the first read, and it frees both libpng structs because the
  // normal exit is skipped.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return picture{};
  }
  png_set_read_fn(png, &src, png_read);
  // Set before the header is read, so an oversized width or height already fails inside
  // png_read_info. size_ok then adds the limit on the pixel count.
  png_set_user_limits(png, MAX_SIDE, MAX_SIDE);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (!size_ok(w, h)) png_error(png, "size");
  int type = png_get_color_type(png, info);
  // Taken before the expansion, while the colour type is still that of the file. A palette or grey
  // picture has no alpha bit in its type but may carry transparency in a tRNS chunk, which
  // png_set_expand turns into alpha.
  bool alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  // Adds an opaque fourth byte to pixels that have no alpha, so that the packing loop can read
  // four bytes per pixel for every input.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The buffer below is sized for four bytes per pixel. A row of another length would make libpng
  // write past its slot, so the result of the transformations is checked first.
  if (png_get_rowbytes(png, info) != w * 4) png_error(png, "layout");
  buf.resize(static_cast<size_t>(w) * h * 4);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = buf.data() + static_cast<size_t>(y) * w * 4;
  png_read_image(png, rows.data());
  // Reads on to the end of the file's chunks, so a picture cut off after its pixel data is
  // rejected too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  pic.w = static_cast<int>(w);
  pic.h = static_cast<int>(h);
  pic.alpha = alpha;
  pic.px.resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < pic.px.size(); ++i) {
    const uint8_t* q = &buf[i * 4];
    // libpng delivers R, G, B, A in memory order: bytes 10 20 30 FF (hex) become 0xFF102030.
    pic.px[i] = (static_cast<uint32_t>(q[3]) << 24) | (q[0] << 16) | (q[1] << 8) | q[2];
  }
  return pic;
}

// ---- JPEG ----

struct jpeg_fail_mgr {
  // Has to stay the first member: libjpeg hands back a pointer to it in c->err, and the handlers
  // cast that pointer to the whole struct to reach the jump buffer.
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void jpeg_fail(j_common_ptr c) { longjmp(reinterpret_cast<jpeg_fail_mgr*>(c->err)->jump, 1); }
// A warning (a short or damaged stream that libjpeg would pad) fails too.
void jpeg_message(j_common_ptr c, int level) {
  // libjpeg passes -1 for a warning about damaged data and 0 or more for trace messages, which are
  // let through in silence.
  if (level < 0) longjmp(reinterpret_cast<jpeg_fail_mgr*>(c->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr) {}

// The decoding under libjpeg's error jump. The picture and the row buffer
// live in the caller's frame, so a jump back leaves them intact for their
// destructors.
bool decode_jpeg(jpeg_decompress_struct& cinfo, jpeg_fail_mgr& err, const uint8_t* data, size_t n, picture& pic,
                 std::vector<uint8_t>& row) {
  // Armed before the first libjpeg call, since jpeg_fail may jump from any of them. Checks further
  // down use the same jump, so there is one failure exit, and read_jpeg does the destroying.
  if (setjmp(err.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(n));
  jpeg_read_header(&cinfo, TRUE);
  if (!size_ok(cinfo.image_width, cinfo.image_height)) longjmp(err.jump, 1);
  // libjpeg can turn YCCK into CMYK but not into RGB, so four-channel files are decoded as CMYK
  // and converted by hand below.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const int comps = cinfo.output_components;
  if ((cmyk && comps != 4) || (!cmyk && comps != 3)) longjmp(err.jump, 1);
  pic.w = static_cast<int>(cinfo.output_width);
  pic.h = static_cast<int>(cinfo.output_height);
  pic.px.resize(static_cast<size_t>(pic.w) * pic.h);
  row.resize(static_cast<size_t>(pic.w) * comps);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = row.data();
    // jpeg_read_scanlines advances output_scanline, so the row number is taken before the call.
    const int y = static_cast<int>(cinfo.output_scanline);
    if (jpeg_read_scanlines(&cinfo, &r, 1) != 1) longjmp(err.jump, 1);
    for (int x = 0; x < pic.w; ++x) {
      const uint8_t* q = &row[static_cast<size_t>(x) * comps];
      uint32_t v;
      if (cmyk) {
        // Adobe's inverted CMYK.
        unsigned k = q[3];
        // The stored values are inverted, 255 meaning no ink, so colour times black over 255 gives
        // the light that remains: a channel of 200 with k 128 becomes 200 * 128 / 255 = 100.
        v = ((q[0] * k / 255) << 16) | ((q[1] * k / 255) << 8) | (q[2] * k / 255);
      } else {
        v = (q[0] << 16) | (q[1] << 8) | q[2];
      }
      pic.px[static_cast<size_t>(y) * pic.w + x] = 0xFF000000u | v;
    }
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

picture read_jpeg(const uint8_t* data, size_t n) {
  picture pic;
  if (n < 4 || data[0] != 0xFF || data[1] != 0xD8) return pic;
  jpeg_decompress_struct cinfo;
  jpeg_fail_mgr err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_fail;
  err.pub.emit_message = jpeg_message;
  err.pub.output_message = jpeg_quiet;
  std::vector<uint8_t> row;
  const bool ok = decode_jpeg(cinfo, err, data, n, pic, row);
  // Runs after success and failure alike, since decode_jpeg returns here on both ways and leaves
  // libjpeg's memory to its caller.
  jpeg_destroy_decompress(&cinfo);
  return ok ? pic : picture{};
}

// ---- GIF ----

struct gif_src {
  const uint8_t* p;
  size_t n, at;
};

// Gives what is left when the data runs out. The short count tells giflib that the stream ended,
// and DGifSlurp then fails.
int gif_read(GifFileType* g, GifByteType* out, int len) {
  auto* s = static_cast<gif_src*>(g->UserData);
  if (len < 0) return 0;
  size_t k = std::min(static_cast<size_t>(len), s->n - s->at);
  memcpy(out, s->p + s->at, k);
  s->at += k;
  return static_cast<int>(k);
}

picture read_gif(const uint8_t* data, size_t n) {
  picture pic;
  if (n < 6 || memcmp(data, "GIF", 3) != 0) return pic;
  gif_src src{data, n, 0};
  int err = 0;
  GifFileType* g = DGifOpen(&src, gif_read, &err);
  if (!g) return pic;
  // Slurp decodes the whole file, though just the first image is used. The max with 0 keeps a
  // negative screen size from turning into a huge unsigned number; as 0 it fails size_ok.
  if (DGifSlurp(g) != GIF_OK || g->ImageCount < 1 || !size_ok(static_cast<uint64_t>(std::max(0, g->SWidth)),
                                                               static_cast<uint64_t>(std::max(0, g->SHeight)))) {
    DGifCloseFile(g, &err);
    return pic;
  }
  SavedImage& im = g->SavedImages[0];
  const GifImageDesc& d = im.ImageDesc;
  // An image's own colour table takes precedence over the one shared by the file. Either may be
  // missing, and with neither there is no way to colour the indices.
  ColorMapObject* cmap = d.ColorMap ? d.ColorMap : g->SColorMap;
  // The image may cover a part of the screen, but must lie wholly inside it: the copy loop below
  // writes at d.Left and d.Top offsets with no further bounds check.
  if (!cmap || d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0 || d.Left + d.Width > g->SWidth ||
      d.Top + d.Height > g->SHeight || !im.RasterBits) {
    DGifCloseFile(g, &err);
    return pic;
  }
  GraphicsControlBlock gcb{};
  // Preset because the call below leaves the block alone when the image has no graphics control
  // extension. The zero from the initialiser would make colour 0 transparent.
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(g, 0, &gcb);
  pic.w = g->SWidth;
  pic.h = g->SHeight;
  pic.alpha = gcb.TransparentColor != NO_TRANSPARENT_COLOR;
  // The colour of what the image leaves uncovered: clear if the picture has a transparent index,
  // else the file's background colour, or black when that cannot be looked up.
  uint32_t bg = pic.alpha ? 0 : 0xFF000000u;
  if (!pic.alpha && g->SColorMap && g->SBackGroundColor < g->SColorMap->ColorCount) {
    GifColorType c = g->SColorMap->Colors[g->SBackGroundColor];
    bg = 0xFF000000u | (c.Red << 16) | (c.Green << 8) | c.Blue;
  }
  pic.px.assign(static_cast<size_t>(pic.w) * pic.h, bg);
  for (int y = 0; y < d.Height; ++y)
    for (int x = 0; x < d.Width; ++x) {
      int idx = im.RasterBits[static_cast<size_t>(y) * d.Width + x];
      // Skipped pixels keep the background already filled in. With no transparent colour the
      // marker is -1, which an index from 0 to 255 does not match.
      if (idx == gcb.TransparentColor) continue;
      // A table may hold fewer colours than the indices can name, so an index past its end rejects
      // the picture. The GIF handle is closed first, as on the other exits.
      if (idx >= cmap->ColorCount) {
        DGifCloseFile(g, &err);
        return picture{};
      }
      GifColorType c = cmap->Colors[idx];
      pic.px[static_cast<size_t>(d.Top + y) * pic.w + d.Left + x] = 0xFF000000u | (c.Red << 16) | (c.Green << 8) | c.Blue;
    }
  DGifCloseFile(g, &err);
  return pic;
}

// ---- DIB, BMP, ICO, CUR ----

int mask_shift(uint32_t m) {
  if (!m) return 0;
  int s = 0;
  while (!(m & 1)) {
    m >>= 1;
    ++s;
  }
  return s;
}

// Moves the masked bits down and stretches them to 0..255. For mask 0x7C00 the shift is 10 and the
// largest value 31, so v = 0x4000 gives 16 * 255 / 31 = 131. A zero mask gives 0.
uint32_t mask_value(uint32_t v, uint32_t m) {
  if (!m) return 0;
  int s = mask_shift(m);
  uint32_t bits = m >> s;
  uint32_t x = (v & m) >> s;
  return bits ? x * 255 / bits : 0;
}

// A device-independent bitmap: header at `at`, pixels at `bits` (0: right
// after the colour table). `icon` halves the height and reads the AND mask.
picture read_dib(const uint8_t* d, size_t n, size_t at, size_t bits, bool icon) {
  picture pic;
  if (at > n || n - at < 12) return pic;
  uint32_t hs = rd32(d + at);
  // The header's own size tells its layout: 12 is the old form with 16-bit sizes and three-byte
  // colours, 40 to 124 the later ones, which begin with the same 40 bytes.
  int64_t w, h;
  unsigned bpp, planes;
  uint32_t comp = BI_RGB, used = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  size_t pal_entry = 4;
  if (hs == 12) {
    w = rd16(d + at + 4);
    h = static_cast<int16_t>(rd16(d + at + 6));
    planes = rd16(d + at + 8);
    bpp = rd16(d + at + 10);
    pal_entry = 3;
  } else if (hs >= 40 && hs <= 124 && n - at >= hs) {
    w = static_cast<int32_t>(rd32(d + at + 4));
    h = static_cast<int32_t>(rd32(d + at + 8));
    planes = rd16(d + at + 12);
    bpp = rd16(d + at + 14);
    comp = rd32(d + at + 16);
    used = rd32(d + at + 32);
    // From 52 bytes on the channel masks are part of the header, and from 56 the alpha mask as
    // well. A 40-byte header with BI_BITFIELDS has them right after it instead; those are read
    // further down.
    if (hs >= 52) {
      masks[0] = rd32(d + at + 40);
      masks[1] = rd32(d + at + 44);
      masks[2] = rd32(d + at + 48);
    }
    if (hs >= 56) masks[3] = rd32(d + at + 52);
  } else {
    return pic;
  }
  if (planes != 1) return pic;
  bool top_down = h < 0;
  if (top_down) {
    if (icon) return pic;
    h = -h;
  }
  if (icon) {
    // An icon stores the height of its colour rows and mask rows together: a 32 x 32 icon says 64.
    // An odd number cannot be split and is refused.
    if (h % 2) return pic;
    h /= 2;
  }
  if (w <= 0 || !size_ok(static_cast<uint64_t>(w), static_cast<uint64_t>(h))) return pic;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return pic;
  if (comp != BI_RGB && !(comp == BI_BITFIELDS && (bpp == 16 || bpp == 32))) return pic;
  size_t pos = at + hs;
  if (comp == BI_BITFIELDS && hs == 40) {
    if (n - pos < 12) return pic;
    masks[0] = rd32(d + pos);
    masks[1] = rd32(d + pos + 4);
    masks[2] = rd32(d + pos + 8);
    pos += 12;
  }
  std::vector<uint32_t> pal;
  if (bpp <= 8) {
    // Zero colours used means a full table: 2 for 1 bit, 16 for 4 bits, 256 for 8. The count is
    // bounded before it sizes anything.
    uint64_t count = used ? used : (1u << bpp);
    if (count > 256) return pic;
    // Divides the bytes that remain instead of multiplying the count, so nothing can overflow; the
    // min keeps the subtraction from wrapping if pos lies past the end.
    if ((n - std::min(n, pos)) / pal_entry < count) return pic;
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* q = d + pos + i * pal_entry;
      pal.push_back(0xFF000000u | (q[2] << 16) | (q[1] << 8) | q[0]);
    }
    pos += static_cast<size_t>(count) * pal_entry;
  }
  if (comp == BI_RGB && bpp == 16) {
    // Without masks of its own a 16-bit bitmap has five bits per channel, with the top bit unused.
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  // Done after the colour table is read, because pos was needed to find it. An explicit offset
  // then replaces the position behind the table.
  if (bits) pos = bits;
  // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 15 bytes and take (120 +
  // 31) / 32 * 4 = 16.
  uint64_t stride = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
  if (pos > n || (n - pos) / stride < static_cast<uint64_t>(h)) return pic;
  pic.w = static_cast<int>(w);
  pic.h = static_cast<int>(h);
  pic.px.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  bool any_alpha = false;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* row = d + pos + static_cast<size_t>(y) * stride;
    // The output is top row first, so the rows of a bottom-up file are written from the last one
    // upwards.
    int64_t out_y = top_down ? y : h - 1 - y;
    uint32_t* o = &pic.px[static_cast<size_t>(out_y) * pic.w];
    for (int64_t x = 0; x < w; ++x) {
      uint32_t v = 0;
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          uint64_t bit = static_cast<uint64_t>(x) * bpp;
          // Indices are packed from the high bits down. At 4 bits, x = 2 starts at bit 8: byte 1,
          // shifted by 8 - 4 - 0 = 4, the high half. x = 3 starts at bit 12 and is shifted by 0,
          // the low half.
          unsigned idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          if (idx >= pal.size()) return picture{};
          v = pal[idx];
          break;
        }
        case 16: {
          uint32_t p = rd16(row + x * 2);
          v = 0xFF000000u | (mask_value(p, masks[0]) << 16) | (mask_value(p, masks[1]) << 8) | mask_value(p, masks[2]);
          break;
        }
        case 24: v = 0xFF000000u | (row[x * 3 + 2] << 16) | (row[x * 3 + 1] << 8) | row[x * 3]; break;
        case 32: {
          uint32_t p = rd32(row + x * 4);
          if (comp == BI_BITFIELDS) {
            uint32_t a = masks[3] ? mask_value(p, masks[3]) : 255;
            v = (a << 24) | (mask_value(p, masks[0]) << 16) | (mask_value(p, masks[1]) << 8) | mask_value(p, masks[2]);
            if (masks[3] && a != 255) any_alpha = true;
          } else {
            v = p;
            if ((p >> 24) != 0) any_alpha = true;
          }
          break;
        }
      }
      o[x] = v;
    }
  }
  if (bpp == 32 && comp == BI_RGB) {
    // The fourth byte is alpha only where some pixel uses it.
    if (!any_alpha || !icon) {
      // Many 32-bit files leave the fourth byte zero, which taken as alpha would make the picture
      // invisible. For anything but an icon the byte is dropped even if it is set.
      for (uint32_t& p : pic.px) p |= 0xFF000000u;
      any_alpha = false;
    }
  }
  pic.alpha = any_alpha;
  if (icon) {
    // The mask rows follow the colour rows at one bit per pixel, with their own padding. A 32 x 32
    // icon at 32 bits has 4096 bytes of colour and then 32 * 4 = 128 bytes of mask.
    size_t mpos = pos + static_cast<size_t>(stride * static_cast<uint64_t>(h));
    uint64_t mstride = ((static_cast<uint64_t>(w) + 31) / 32) * 4;
    if (mpos <= n && (n - mpos) / mstride >= static_cast<uint64_t>(h)) {
      // Real alpha in the colour rows wins, and the mask is then not applied. Otherwise a set mask
      // bit clears the alpha and keeps the colour; mask rows run from the bottom up.
      if (!any_alpha) {
        for (int64_t y = 0; y < h; ++y) {
          const uint8_t* row = d + mpos + static_cast<size_t>(y) * mstride;
          uint32_t* o = &pic.px[static_cast<size_t>(h - 1 - y) * pic.w];
          for (int64_t x = 0; x < w; ++x)
            if ((row[x / 8] >> (7 - x % 8)) & 1) o[x] &= 0x00FFFFFF;
        }
        pic.alpha = true;
      }
    } else if (!any_alpha) {
      return picture{};  // an icon without its mask is damaged
    }
  }
  return pic;
}

picture read_bmp(const uint8_t* d, size_t n) {
  // 26 bytes are the 14 of the file header and the smallest info header of 12. The pixel offset
  // has the same lower bound, so it is not 0, which read_dib would take as its cue to work out the
  // place itself.
  if (n < 26 || d[0] != 'B' || d[1] != 'M') return picture{};
  uint32_t off = rd32(d + 10);
  if (off < 26 || off > n) return picture{};
  return read_dib(d, n, 14, off, false);
}

picture read_ico(const uint8_t* d, size_t n, int want_w, int want_h) {
  if (n < 6 || rd16(d) != 0) return picture{};
  unsigned type = rd16(d + 2), count = rd16(d + 4);
  if ((type != 1 && type != 2) || count == 0 || (n - 6) / 16 < count) return picture{};
  int best = -1;
  long best_score = 0;
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* e = d + 6 + i * 16;
    // A side is stored in one byte, so 256 is written as 0.
    int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    uint32_t size = rd32(e + 8), off = rd32(e + 12);
    // Checked for the entries as they are walked, before one is chosen, so a single bad entry
    // rejects the file. The bound of 12 bytes covers the smallest header that read_dib reads.
    if (off > n || size > n - off || size < 12) return picture{};
    // With a wanted size the nearest image wins, otherwise the largest. The factor 64 lets one
    // pixel of size outweigh a depth of up to 32: for a wanted 32 x 32, a 4-bit 32 x 32 scores 4
    // and a 32-bit 48 x 48 scores -32 * 64 + 32 = -2016. Depth decides between equal sizes, and a
    // tie keeps the earlier entry.
    long score = want_w > 0 ? -(std::labs(w - want_w) + std::labs(h - want_h)) * 64 : static_cast<long>(w) * h;
    // In a cursor this field is the hot spot's y, not a bit count, so it must not influence the
    // score.
    score += type == 1 ? rd16(e + 6) : 0;
    if (best < 0 || score > best_score) {
      best = static_cast<int>(i);
      best_score = score;
    }
  }
  const uint8_t* e = d + 6 + best * 16;
  uint32_t size = rd32(e + 8), off = rd32(e + 12);
  const uint8_t* img = d + off;
  picture pic;
  if (size >= 8 && is_png(img))
    pic = read_png(img, size);
  else
    pic = read_dib(img, size, 0, 0, true);
  if (pic.ok() && type == 2) {
    // The hot spot comes from the directory entry, not from the image. One outside the decoded
    // picture marks the file as damaged.
    pic.hot = POINT{static_cast<LONG>(rd16(e + 4)), static_cast<LONG>(rd16(e + 6))};
    if (pic.hot.x >= pic.w || pic.hot.y >= pic.h) return picture{};
  }
  return pic;
}

// Chooses the reader by the first bytes, not by a file name or the requested type. The lengths are
// tested first because is_png and the others read without a bound. The wanted size matters to icon
// files alone.
picture read_any(const uint8_t* d, size_t n, int cx, int cy) {
  if (n >= 8 && is_png(d)) return read_png(d, n);
  if (n >= 2 && d[0] == 0xFF && d[1] == 0xD8) return read_jpeg(d, n);
  if (n >= 3 && memcmp(d, "GIF", 3) == 0) return read_gif(d, n);
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return read_bmp(d, n);
  if (n >= 4 && rd16(d) == 0 && (rd16(d + 2) == 1 || rd16(d + 2) == 2)) return read_ico(d, n, cx, cy);
  return picture{};
}

// ---- handles ----

cairo_surface_t* surface_of(const picture& p, bool with_alpha);

// The picture is made a surface when the icon is first drawn or asked for
// its bitmap: loading icons and cursors draws nothing, and a run that never
// draws never loads the drawing library.
struct icon_obj {
  picture pic;
  cairo_surface_t* img = nullptr;  // premultiplied ARGB32, null until first needed
  // Kept apart from pic.hot because surface() empties pic once the image is made.
  POINT hot{0, 0};
  bool cursor = false;
  bool shared = false;
  cairo_surface_t* surface() {
    if (!img && pic.ok()) {
      // The decoded pixels are dropped when the surface exists, so they are not held twice. If it
      // cannot be made they stay, and the next call tries again.
      img = surface_of(pic, true);
      if (img) pic = picture{};
    }
    return img;
  }
  ~icon_obj() {
    if (img) cairo_surface_destroy(img);
  }
};

struct icon_tables {
  std::unordered_map<uintptr_t, std::unique_ptr<icon_obj>> icons;
  // Handles step up by 4 and are not used again after DestroyIcon, so a stale one finds nothing in
  // the map. Access to the tables goes under lock().
  uintptr_t next = 0x30000000;
  std::unordered_map<uintptr_t, HICON> standard;
};

icon_tables& I() {
  // Allocated on first use and left alive at exit, so static destruction does not free icons that
  // other exit code may still look up.
  static auto* t = new icon_tables;
  return *t;
}

cairo_surface_t* surface_of(const picture& p, bool with_alpha) {
  return surface_from_pixels(p.px.data(), p.w, p.h, with_alpha);
}

HANDLE make_handle(picture p, UINT type) {
  if (!p.ok()) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  guard g(lock());
  // A bitmap takes the decoded pixels over as they are and loses any hot spot. Icons and cursors
  // share one table and differ by the cursor flag.
  if (type == IMAGE_BITMAP) return bitmap_from_pixels(std::move(p.px), p.w, p.h, p.alpha);
  auto ic = std::make_unique<icon_obj>();
  ic->hot = p.hot;
  ic->pic = std::move(p);
  ic->cursor = type == IMAGE_CURSOR;
  uintptr_t v = I().next;
  I().next += 4;
  I().icons.emplace(v, std::move(ic));
  return reinterpret_cast<HANDLE>(v);
}

// The pointer is owned by the table and holds until the icon is destroyed, so callers keep the
// lock while they use it.
icon_obj* icon_of(HICON h) {
  auto it = I().icons.find(reinterpret_cast<uintptr_t>(h));
  return it == I().icons.end() ? nullptr : it->second.get();
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return false;
  // read in one piece: byte by byte, the start-up's resource load spent most
  // of its time here
  const std::streamoff size = f.tellg();
  // The file is opened at its end so that tellg gives the size; the seek goes back before the
  // read. An empty file counts as read, and load_image_file reports it as bad data instead of a
  // missing file.
  if (size < 0 || !f.seekg(0)) return false;
  out.resize(static_cast<size_t>(size));
  return size == 0 || static_cast<bool>(f.read(reinterpret_cast<char*>(out.data()), size));
}

// A built-in cursor or icon: a 32x32 outline that stands for the standard
// shape (the recorder and hit tests need the handle, not the art).
HICON standard_image(uintptr_t id, bool cursor) {
  auto it = I().standard.find(id);
  if (it != I().standard.end()) return it->second;
  picture p;
  p.w = p.h = 32;
  p.px.assign(32 * 32, 0);
  p.alpha = true;
  // Fills a wedge down the left side: row i covers columns 0 to i / 2, one pixel in row 0 and
  // eight in row 15. Icons get a diagonal as well.
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j <= i / 2; ++j) p.px[static_cast<size_t>(i) * 32 + j] = 0xFF000000u;
  if (!cursor)
    for (int i = 0; i < 32; ++i) p.px[static_cast<size_t>(i) * 32 + i] = 0xFF000080u;
  auto ic = std::make_unique<icon_obj>();
  ic->pic = std::move(p);
  ic->cursor = cursor;
  // The handle is given out again on later loads, so DestroyIcon must leave it in the table.
  ic->shared = true;
  uintptr_t v = I().next;
  I().next += 4;
  I().icons.emplace(v, std::move(ic));
  HICON h = reinterpret_cast<HICON>(v);
  I().standard[id] = h;
  return h;
}

}  // namespace
}  // namespace detail

using namespace detail;

HANDLE load_image_memory(const void* data, size_t size, UINT type, int cx, int cy) {
  if (!data || size == 0 || type > IMAGE_CURSOR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  picture p = read_any(static_cast<const uint8_t*>(data), size, cx, cy);
  return make_handle(std::move(p), type);
}

namespace {

// An image file read whole and decoded (LR_DEFAULTSIZE: 32 pixels).
HANDLE load_image_file(const char* path, UINT type, int cx, int cy, UINT flags) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (bytes.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return load_image_memory(bytes.data(), bytes.size(), type, (flags & LR_DEFAULTSIZE) ? 32 : cx,
                           (flags & LR_DEFAULTSIZE) ? 32 : cy);
}

}  // namespace

HANDLE LoadImage(HINSTANCE inst, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // LR_LOADFROMFILE takes precedence over the instance. Without it a pack instance turns the name
  // into a path, and the file goes through the same loader as one named directly.
  if (!(flags & LR_LOADFROMFILE) && inst && detail::is_pack(inst)) {
    detail::res_kind kind = type == IMAGE_CURSOR ? detail::res_kind::cursor
                            : type == IMAGE_ICON ? detail::res_kind::icon
                                                 : detail::res_kind::bitmap;
    std::string path;
    if (type > IMAGE_CURSOR || !detail::pack_find(inst, kind, name, &path)) return nullptr;
    return load_image_file(path.c_str(), type, cx, cy, flags);
  }
  if (!(flags & LR_LOADFROMFILE)) {
    if (IS_INTRESOURCE(name)) {
      guard g(lock());
      uintptr_t id = reinterpret_cast<uintptr_t>(name);
      if (type == IMAGE_CURSOR && id >= 32512 && id <= 32651) return standard_image(id, true);
      if (type == IMAGE_ICON && id >= 32512 && id <= 32517) return standard_image(id, false);
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // A small integer in place of a string pointer cannot be read as a path, so it is turned away
  // before load_image_file would follow it.
  if (IS_INTRESOURCE(name)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return load_image_file(name, type, cx, cy, flags);
}

HBITMAP LoadBitmap(HINSTANCE inst, LPCSTR name) {
  return static_cast<HBITMAP>(LoadImage(inst, name, IMAGE_BITMAP, 0, 0, 0));
}
HICON LoadIcon(HINSTANCE inst, LPCSTR name) { return static_cast<HICON>(LoadImage(inst, name, IMAGE_ICON, 0, 0, LR_SHARED)); }
HCURSOR LoadCursor(HINSTANCE inst, LPCSTR name) {
  return static_cast<HCURSOR>(LoadImage(inst, name, IMAGE_CURSOR, 0, 0, LR_SHARED));
}
HCURSOR LoadCursorFromFile(LPCSTR path) {
  return static_cast<HCURSOR>(LoadImage(nullptr, path, IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE));
}

BOOL DestroyIcon(HICON h) {
  guard g(lock());
  icon_obj* ic = icon_of(h);
  if (!ic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A shared image stays, yet the call succeeds, so callers can destroy what they loaded without
  // knowing which kind it is.
  if (!ic->shared) I().icons.erase(reinterpret_cast<uintptr_t>(h));
  return TRUE;
}

BOOL DestroyCursor(HCURSOR h) { return DestroyIcon(h); }

BOOL GetIconInfo(HICON h, ICONINFO* info) {
  guard g(lock());
  icon_obj* ic = icon_of(h);
  if (!ic || !info || !ic->surface()) return FALSE;
  info->fIcon = ic->cursor ? FALSE : TRUE;
  info->xHotspot = static_cast<DWORD>(ic->hot.x);
  info->yHotspot = static_cast<DWORD>(ic->hot.y);
  info->hbmMask = nullptr;
  // surface() has run in the test above, so img is set. bitmap_from_surface takes over a
  // reference, hence the extra one: the bitmap and the icon then share pixels, and either may go
  // first. Transparency is in the alpha of this bitmap, and hbmMask stays null.
  info->hbmColor = bitmap_from_surface(cairo_surface_reference(ic->img), true);
  return TRUE;
}

BOOL DrawIconEx(HDC h, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  icon_obj* ic = icon_of(icon);
  if (!d || !ic || !d->surf || !ic->surface()) return FALSE;
  int w = cairo_image_surface_get_width(ic->img), ht = cairo_image_surface_get_height(ic->img);
  if (cx <= 0) cx = w;
  if (cy <= 0) cy = ht;
  cairo_t* cr = cairo_create(d->surf);
  // The clip is in surface coordinates, so it is set while the new cairo context still has its
  // identity transform. After the translation and scaling below it would land in the wrong place.
  apply_clip(cr, d);
  cairo_translate(cr, d->ox + d->st.vorg.x - d->st.worg.x + x, d->oy + d->st.vorg.y - d->st.worg.y + y);
  cairo_scale(cr, static_cast<double>(cx) / w, static_cast<double>(cy) / ht);
  cairo_set_source_surface(cr, ic->img, 0, 0);
  // Keeps hard pixel edges when the icon is scaled; cairo's default filter would blend
  // neighbouring pixels.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_destroy(cr);
  return TRUE;
}

BOOL DrawIcon(HDC h, int x, int y, HICON icon) { return DrawIconEx(h, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

BOOL save_png(HBITMAP bmp, const std::string& path) {
  guard g(lock());
  gdi_obj* o = obj_of(bmp, obj_kind::bitmap);
  cairo_surface_t* s = o ? o->surface() : nullptr;
  if (!s) return FALSE;
  return cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

BOOL save_jpeg(HBITMAP bmp, const std::string& path, int quality) {
  guard g(lock());
  gdi_obj* o = obj_of(bmp, obj_kind::bitmap);
  if (!o || quality < 1 || quality > 100) return FALSE;
  cairo_surface_t* s = o->surface();
  if (!s) return FALSE;
  std::string tmp = path + ".tmp";
  // The picture is written beside its target and renamed at the end, so a failed save leaves the
  // old file as it was. The x mode refuses an existing temporary file instead of overwriting it.
  FILE* f = fopen(tmp.c_str(), "wbx");
  if (!f) return FALSE;
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  jpeg_compress_struct c;
  jpeg_fail_mgr err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_fail;
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  // The row buffer is constructed before this point, so a jump back from libjpeg skips no
  // constructor or destructor. From here on a failure closes and removes the temporary file.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    fclose(f);
    remove(tmp.c_str());
    return FALSE;
  }
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    const uint32_t* src = reinterpret_cast<const uint32_t*>(data + c.next_scanline * stride);
    for (int x = 0; x < w; ++x) {
      row[static_cast<size_t>(x) * 3] = static_cast<uint8_t>(src[x] >> 16);
      row[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>(src[x] >> 8);
      row[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(src[x]);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The data is forced to disk before the rename, so that the final name does not come to stand
  // for a half-written file after a crash. fclose stands first in the next line and so runs even
  // when ok is already false.
  bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    remove(tmp.c_str());
    return FALSE;
  }
  return TRUE;
}

}  // namespace w32

namespace w32 {

using namespace detail;

namespace {

// The header, colour table and bits of a DIB put together for the reader.
std::vector<uint8_t> dib_bytes(const BITMAPINFO* bi, const void* bits, UINT lines, size_t* bits_at) {
  std::vector<uint8_t> out;
  const BITMAPINFOHEADER& h = bi->bmiHeader;
  if (h.biSize < 40 || h.biSize > 124 || h.biWidth <= 0 || h.biWidth > 16384) return out;
  // Entries of four bytes behind the header: the colour table up to 8 bits, or the three masks
  // when a 40-byte header uses BI_BITFIELDS. Larger headers carry their masks inside biSize.
  size_t colors = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount)) : 0;
  if (h.biCompression == BI_BITFIELDS && h.biSize == 40) colors = 3;
  if (colors > 256) return out;
  size_t head = h.biSize + colors * 4;
  uint64_t stride = ((static_cast<uint64_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
  uint64_t size = stride * lines;
  if (size > (256ull << 20)) return out;
  out.resize(head + static_cast<size_t>(size));
  memcpy(out.data(), bi, head);
  // The height says how many lines there are.
  int32_t hh = h.biHeight < 0 ? -static_cast<int32_t>(lines) : static_cast<int32_t>(lines);
  // Offset 8 is biHeight. The caller may pass a part of the bitmap, so the copy states the lines
  // present and keeps the sign, which read_dib needs for the row order.
  memcpy(out.data() + 8, &hh, 4);
  memcpy(out.data() + head, bits, static_cast<size_t>(size));
  *bits_at = head;
  return out;
}

}  // namespace

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* bi, UINT, void** bits, void*, DWORD) {
  // The pixels are shared with the caller: 32 bits, top row first (a
  // negative height), the layout of the drawing surfaces.
  if (!bi || bi->bmiHeader.biBitCount != 32 || bi->bmiHeader.biHeight >= 0 || bi->bmiHeader.biWidth <= 0 ||
      (bi->bmiHeader.biCompression != BI_RGB && bi->bmiHeader.biCompression != BI_BITFIELDS) ||
      !size_ok(static_cast<uint64_t>(bi->bmiHeader.biWidth), static_cast<uint64_t>(-static_cast<int64_t>(bi->bmiHeader.biHeight)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The height was range-checked in 64 bits above, so this negation cannot overflow.
  int w = bi->bmiHeader.biWidth, h = -bi->bmiHeader.biHeight;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_stride(s) != w * 4) {
    cairo_surface_destroy(s);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  cairo_surface_flush(s);
  // Cairo wants a flush before its pixels are touched directly and mark_dirty after. The stride
  // was checked to be w * 4, so one memset covers the rows without gaps.
  memset(cairo_image_surface_get_data(s), 0, static_cast<size_t>(w) * h * 4);
  cairo_surface_mark_dirty(s);
  guard g(lock());
  HBITMAP b = bitmap_from_surface(s, false);
  obj(b)->dib = bi->bmiHeader;
  // Points into the surface that the bitmap now owns, so the caller's pointer is good for as long
  // as the bitmap exists.
  if (bits) *bits = cairo_image_surface_get_data(s);
  return b;
}

int SetDIBits(HDC, HBITMAP bmp, UINT start, UINT lines, const void* bits, const BITMAPINFO* bi, UINT) {
  if (!bi || !bits || lines == 0) return 0;
  size_t at = 0;
  std::vector<uint8_t> bytes = dib_bytes(bi, bits, lines, &at);
  if (bytes.empty()) return 0;
  // The decoding works on private copies and needs no lock; the lock is taken for the target
  // bitmap alone.
  picture p = read_dib(bytes.data(), bytes.size(), 0, at, false);
  if (!p.ok()) return 0;
  guard g(lock());
  gdi_obj* o = obj_of(bmp, obj_kind::bitmap);
  cairo_surface_t* s = o ? o->surface() : nullptr;
  if (!s) return 0;
  int W = cairo_image_surface_get_width(s), H = cairo_image_surface_get_height(s);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  bool bottom_up = bi->bmiHeader.biHeight > 0;
  for (int y = 0; y < p.h; ++y) {
    // Line `start` is the bottom one of a bottom-up bitmap.
    int ty = bottom_up ? H - 1 - static_cast<int>(start) - (p.h - 1 - y) : static_cast<int>(start) + y;
    // read_dib has put the top row first. With H 10, start 2 and 3 lines bottom-up, y = 0 goes to
    // 9 - 2 - 2 = 5 and y = 2 to row 7, the third from the bottom. Rows that fall outside the
    // bitmap are skipped but still counted in the result.
    if (ty < 0 || ty >= H) continue;
    uint32_t* row = reinterpret_cast<uint32_t*>(data + ty * stride);
    for (int x = 0; x < std::min(W, p.w); ++x) row[x] = 0xFF000000u | p.px[static_cast<size_t>(y) * p.w + x];
  }
  cairo_surface_mark_dirty(s);
  return static_cast<int>(lines);
}

int GetDIBits(HDC, HBITMAP bmp, UINT start, UINT lines, void* bits, BITMAPINFO* bi, UINT) {
  if (!bi) return 0;
  guard g(lock());
  gdi_obj* o = obj_of(bmp, obj_kind::bitmap);
  if (!o) return 0;
  // The size comes from the object without making a surface, so a size query does not start the
  // drawing library.
  int W = o->width(), H = o->height();
  BITMAPINFOHEADER& h = bi->bmiHeader;
  if (!bits) {
    h.biWidth = W;
    h.biHeight = H;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(W * H * 4);
    return 1;
  }
  if (h.biBitCount != 32 && h.biBitCount != 24) return 0;
  bool bottom_up = h.biHeight > 0;
  // Follows the bitmap's width, not the header's biWidth, so the caller's buffer must have room
  // for lines rows of this length. A width of 5 at 24 bits takes 16 bytes a row, and the padding
  // byte is left unwritten.
  int stride = ((W * h.biBitCount + 31) / 32) * 4;
  cairo_surface_t* s = o->surface();
  if (!s) return 0;
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int sstride = cairo_image_surface_get_stride(s);
  UINT done = 0;
  for (UINT i = 0; i < lines; ++i) {
    int line = static_cast<int>(start + i);
    if (line >= H) break;
    int sy = bottom_up ? H - 1 - line : line;
    const uint32_t* src = reinterpret_cast<const uint32_t*>(data + sy * sstride);
    uint8_t* out = static_cast<uint8_t*>(bits) + static_cast<size_t>(i) * stride;
    for (int x = 0; x < W; ++x) {
      uint32_t v = src[x];
      if (h.biBitCount == 32) {
        memcpy(out + x * 4, &v, 4);
      } else {
        out[x * 3] = static_cast<uint8_t>(v);
        out[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
        out[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
      }
    }
    ++done;
  }
  return static_cast<int>(done);
}

int StretchDIBits(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* bi, UINT usage, DWORD rop) {
  if (!bi || !bits) return 0;
  int lines = bi->bmiHeader.biHeight < 0 ? -bi->bmiHeader.biHeight : bi->bmiHeader.biHeight;
  if (lines <= 0) return 0;
  // The whole DIB is converted into a temporary 32-bit bitmap, even if a part is wanted, so that
  // StretchBlt does the scaling and the raster operation.
  HBITMAP b = CreateBitmap(bi->bmiHeader.biWidth, lines, 1, 32, nullptr);
  if (!b) return 0;
  int n = SetDIBits(dc, b, 0, static_cast<UINT>(lines), bits, bi, usage);
  if (n) {
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, b);
    // Source rows count from the bottom of a bottom-up DIB.
    int top = bi->bmiHeader.biHeight > 0 ? lines - sy - sh : sy;
    // For a bottom-up DIB of 100 lines with sy 10 and sh 20, the top of the source is row 100 - 10
    // - 20 = 70.
    StretchBlt(dc, x, y, w, h, mem, sx, top, sw, sh, rop);
    // The old bitmap goes back first, so that the temporary one is no longer selected when it is
    // deleted.
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  DeleteObject(b);
  return n ? lines : 0;
}

}  // namespace w32
