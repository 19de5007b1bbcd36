// Goldens of the control tests: pixels (0x00RRGGBB, top row first) against
// golden/<name>.png within 2 per channel. QUARN_UPDATE_GOLDENS=1 rewrites
// the picture; the pixels seen are always written beside the test binary.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/w32/gdi.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"

namespace w32test {

// The client columns of a window's highlighted (COLOR_HIGHLIGHT) pixels, as
// [first, last]; {-1, -1} for none.
inline std::pair<int, int> highlight_span(w32::HWND e) {
  using namespace w32;
  testkit::run_until_idle();
  int w = 0, h = 0;
  std::vector<uint32_t> px = testkit::snapshot(e, &w, &h);
  COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
  uint32_t want = (static_cast<uint32_t>(GetRValue(hl)) << 16) | (GetGValue(hl) << 8) | GetBValue(hl);
  int lo = -1, hi = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((px[static_cast<size_t>(y * w + x)] & 0xFFFFFF) == want) {
        if (lo < 0 || x < lo) lo = x;
        hi = std::max(hi, x);
      }
  return {lo, hi};
}

inline void golden_write(const std::string& path, const std::vector<uint32_t>& px, int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      reinterpret_cast<uint32_t*>(data + y * stride)[x] = px[static_cast<size_t>(y * w + x)] & 0xFFFFFF;
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// The pixels differing by more than 2 in a channel; -1 when the golden is
// missing or of another size.
inline int golden_mismatch(const std::string& name, const std::vector<uint32_t>& px, int w, int h) {
  std::string golden = std::string(QUARN_TEST_SOURCE_DIR) + "/golden/" + name + ".png";
  golden_write(std::string(QUARN_TEST_BINARY_DIR) + "/" + name + ".png", px, w, h);
  if (getenv("QUARN_UPDATE_GOLDENS")) golden_write(golden, px, w, h);
  cairo_surface_t* g = cairo_image_surface_create_from_png(golden.c_str());
  if (cairo_surface_status(g) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(g) != w ||
      cairo_image_surface_get_height(g) != h) {
    cairo_surface_destroy(g);
    return -1;
  }
  cairo_surface_flush(g);
  const unsigned char* data = cairo_image_surface_get_data(g);
  int stride = cairo_image_surface_get_stride(g);
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t want = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
      uint32_t got = px[static_cast<size_t>(y * w + x)];
      for (int sh : {0, 8, 16}) {
        int d = static_cast<int>((want >> sh) & 0xFF) - static_cast<int>((got >> sh) & 0xFF);
        if (d > 2 || d < -2) {
          ++bad;
          break;
        }
      }
    }
  cairo_surface_destroy(g);
  return bad;
}

// A part of a snapshot.
inline std::vector<uint32_t> crop(const std::vector<uint32_t>& px, int w, int x0, int y0, int cw, int ch) {
  std::vector<uint32_t> out;
  out.reserve(static_cast<size_t>(cw * ch));
  for (int y = y0; y < y0 + ch; ++y)
    for (int x = x0; x < x0 + cw; ++x) out.push_back(px[static_cast<size_t>(y * w + x)]);
  return out;
}

}  // namespace w32test
