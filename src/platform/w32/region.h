// A set of pixels as a list of rectangles (pixman's region), the common form
// of update regions, clipping regions and region handles.
#pragma once

#include <pixman.h>

#include <vector>

#include "platform/w32/types.h"

namespace w32::detail {

// An empty region holds no pixman state until it is first filled, moved or
// compared with a filled one: a run that makes drawing objects but never
// draws never loads the library. Every result is pixman's own (an operand
// not yet made stands for pixman's empty region).
class region {
 public:
  region() = default;
  explicit region(const RECT& rc) {
    if (rc.right > rc.left && rc.bottom > rc.top) {
      pixman_region32_init_rect(&r_, rc.left, rc.top, static_cast<unsigned>(rc.right - rc.left),
                                static_cast<unsigned>(rc.bottom - rc.top));
      live_ = true;
    }
  }
  region(const region& o) {
    if (!o.live_) return;
    pixman_region32_init(&r_);
    pixman_region32_copy(&r_, o.p());
    live_ = true;
  }
  region& operator=(const region& o) {
    if (this == &o) return *this;
    if (!o.live_) {
      clear();
      return *this;
    }
    make();
    pixman_region32_copy(&r_, o.p());
    return *this;
  }
  ~region() {
    if (live_) pixman_region32_fini(&r_);
  }

  bool empty() const { return !live_ || !pixman_region32_not_empty(p()); }
  RECT box() const {
    if (empty()) return RECT{0, 0, 0, 0};
    const pixman_box32_t* b = pixman_region32_extents(p());
    return RECT{b->x1, b->y1, b->x2, b->y2};
  }
  std::vector<RECT> rects() const {
    std::vector<RECT> out;
    if (!live_) return out;
    int n = 0;
    const pixman_box32_t* b = pixman_region32_rectangles(p(), &n);
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(RECT{b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    return out;
  }
  bool contains(int x, int y) const { return live_ && pixman_region32_contains_point(p(), x, y, nullptr); }
  void clear() {
    if (live_) pixman_region32_clear(&r_);
  }
  void unite(const region& o) {
    if (!o.live_) {
      if (live_) with_empty([&](pixman_region32_t* e) { pixman_region32_union(&r_, &r_, e); });
      return;
    }
    make();
    pixman_region32_union(&r_, &r_, o.p());
  }
  void intersect(const region& o) {
    if (!live_) return;
    if (o.live_)
      pixman_region32_intersect(&r_, &r_, o.p());
    else
      with_empty([&](pixman_region32_t* e) { pixman_region32_intersect(&r_, &r_, e); });
  }
  void subtract(const region& o) {
    if (!live_) return;
    if (o.live_)
      pixman_region32_subtract(&r_, &r_, o.p());
    else
      with_empty([&](pixman_region32_t* e) { pixman_region32_subtract(&r_, &r_, e); });
  }
  void xor_with(const region& o) {
    region a(*this), b(o);
    a.subtract(o);
    b.subtract(*this);
    a.unite(b);
    *this = a;
  }
  void offset(int dx, int dy) {
    make();
    pixman_region32_translate(&r_, dx, dy);
  }
  bool equals(const region& o) const {
    if (live_ && o.live_) return pixman_region32_equal(p(), o.p());
    if (!live_ && !o.live_) return true;
    bool same = false;
    with_empty([&](pixman_region32_t* e) { same = pixman_region32_equal(live_ ? p() : e, o.live_ ? o.p() : e); });
    return same;
  }
  pixman_region32_t* raw() {
    make();
    return &r_;
  }

 private:
  pixman_region32_t* p() const { return const_cast<pixman_region32_t*>(&r_); }
  void make() {
    if (!live_) pixman_region32_init(&r_);
    live_ = true;
  }
  template <class F>
  static void with_empty(F f) {
    pixman_region32_t e;
    pixman_region32_init(&e);
    f(&e);
    pixman_region32_fini(&e);
  }
  pixman_region32_t r_{};
  bool live_ = false;
};

}  // namespace w32::detail
