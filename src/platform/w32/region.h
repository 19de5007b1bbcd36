// A set of pixels as a list of rectangles (pixman's region), the common form
// of update regions, clipping regions and region handles.
#pragma once

#include <pixman.h>

#include <vector>

#include "platform/w32/types.h"

namespace w32::detail {

class region {
 public:
  region() { pixman_region32_init(&r_); }
  explicit region(const RECT& rc) {
    if (rc.right > rc.left && rc.bottom > rc.top)
      pixman_region32_init_rect(&r_, rc.left, rc.top, static_cast<unsigned>(rc.right - rc.left),
                                static_cast<unsigned>(rc.bottom - rc.top));
    else
      pixman_region32_init(&r_);
  }
  region(const region& o) {
    pixman_region32_init(&r_);
    pixman_region32_copy(&r_, const_cast<pixman_region32_t*>(&o.r_));
  }
  region& operator=(const region& o) {
    if (this != &o) pixman_region32_copy(&r_, const_cast<pixman_region32_t*>(&o.r_));
    return *this;
  }
  ~region() { pixman_region32_fini(&r_); }

  bool empty() const { return !pixman_region32_not_empty(const_cast<pixman_region32_t*>(&r_)); }
  RECT box() const {
    const pixman_box32_t* b = pixman_region32_extents(const_cast<pixman_region32_t*>(&r_));
    if (empty()) return RECT{0, 0, 0, 0};
    return RECT{b->x1, b->y1, b->x2, b->y2};
  }
  std::vector<RECT> rects() const {
    int n = 0;
    const pixman_box32_t* b = pixman_region32_rectangles(const_cast<pixman_region32_t*>(&r_), &n);
    std::vector<RECT> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(RECT{b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    return out;
  }
  bool contains(int x, int y) const {
    return pixman_region32_contains_point(const_cast<pixman_region32_t*>(&r_), x, y, nullptr);
  }
  void clear() { pixman_region32_clear(&r_); }
  void unite(const region& o) { pixman_region32_union(&r_, &r_, const_cast<pixman_region32_t*>(&o.r_)); }
  void intersect(const region& o) { pixman_region32_intersect(&r_, &r_, const_cast<pixman_region32_t*>(&o.r_)); }
  void subtract(const region& o) { pixman_region32_subtract(&r_, &r_, const_cast<pixman_region32_t*>(&o.r_)); }
  void xor_with(const region& o) {
    region a(*this), b(o);
    a.subtract(o);
    b.subtract(*this);
    a.unite(b);
    *this = a;
  }
  void offset(int dx, int dy) { pixman_region32_translate(&r_, dx, dy); }
  bool equals(const region& o) const {
    return pixman_region32_equal(const_cast<pixman_region32_t*>(&r_), const_cast<pixman_region32_t*>(&o.r_));
  }
  pixman_region32_t* raw() { return &r_; }

 private:
  pixman_region32_t r_;
};

}  // namespace w32::detail
