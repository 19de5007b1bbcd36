// Regions hold no pixman state while empty and unmoved: every operation
// gives what pixman gives on regions made at once (the model below keeps a
// pixman region from its construction on, as the layer once did).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/w32/region.h"

namespace {

using w32::RECT;
using w32::detail::region;

// A pixman region initialised when constructed.
struct eager {
  pixman_region32_t r;
  eager() { pixman_region32_init(&r); }
  explicit eager(const RECT& rc) {
    if (rc.right > rc.left && rc.bottom > rc.top)
      pixman_region32_init_rect(&r, rc.left, rc.top, static_cast<unsigned>(rc.right - rc.left),
                                static_cast<unsigned>(rc.bottom - rc.top));
    else
      pixman_region32_init(&r);
  }
  eager(const eager& o) {
    pixman_region32_init(&r);
    pixman_region32_copy(&r, const_cast<pixman_region32_t*>(&o.r));
  }
  eager& operator=(const eager& o) {
    if (this != &o) pixman_region32_copy(&r, const_cast<pixman_region32_t*>(&o.r));
    return *this;
  }
  ~eager() { pixman_region32_fini(&r); }
  pixman_region32_t* p() const { return const_cast<pixman_region32_t*>(&r); }
  bool empty() const { return !pixman_region32_not_empty(p()); }
  RECT box() const {
    if (empty()) return RECT{0, 0, 0, 0};
    const pixman_box32_t* b = pixman_region32_extents(p());
    return RECT{b->x1, b->y1, b->x2, b->y2};
  }
  std::vector<RECT> rects() const {
    int n = 0;
    const pixman_box32_t* b = pixman_region32_rectangles(p(), &n);
    std::vector<RECT> out;
    for (int i = 0; i < n; ++i) out.push_back(RECT{b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    return out;
  }
  void unite(const eager& o) { pixman_region32_union(&r, &r, o.p()); }
  void intersect(const eager& o) { pixman_region32_intersect(&r, &r, o.p()); }
  void subtract(const eager& o) { pixman_region32_subtract(&r, &r, o.p()); }
  void xor_with(const eager& o) {
    eager a(*this), b(o);
    a.subtract(o);
    b.subtract(*this);
    a.unite(b);
    *this = a;
  }
  void clear() { pixman_region32_clear(&r); }
  void offset(int dx, int dy) { pixman_region32_translate(&r, dx, dy); }
  bool equals(const eager& o) const { return pixman_region32_equal(p(), o.p()); }
};

std::string text(const std::vector<RECT>& v) {
  std::string s;
  for (const RECT& r : v)
    s += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
  return s;
}
std::string text(const RECT& r) { return text(std::vector<RECT>{r}); }

// The same region built both ways.
struct pair {
  std::string name;
  region lazy;
  eager model;
};

template <class R>
R build(const std::string& name) {
  if (name == "none") return R();
  if (name == "zero-wide") return R(RECT{5, 5, 5, 9});
  if (name == "square") return R(RECT{0, 0, 10, 10});
  if (name == "overlap") return R(RECT{5, 5, 20, 20});
  if (name == "far") return R(RECT{100, 100, 110, 120});
  if (name == "moved none") {  // empty, its extents moved
    R r;
    r.offset(3, 4);
    return r;
  }
  if (name == "emptied") {  // empty, its extents where the square was
    R r(RECT{40, 40, 50, 50});
    r.intersect(R(RECT{0, 0, 10, 10}));
    return r;
  }
  if (name == "two boxes") {
    R r(RECT{0, 0, 10, 10});
    r.unite(R(RECT{30, 0, 40, 5}));
    return r;
  }
  if (name == "cleared") {
    R r(RECT{0, 0, 10, 10});
    r.clear();
    return r;
  }
  return R();
}

const char* const NAMES[] = {"none", "zero-wide", "square", "overlap", "far", "moved none", "emptied", "two boxes",
                             "cleared"};

void expect_same(const region& l, const eager& m, const std::string& what) {
  EXPECT_EQ(l.empty(), m.empty()) << what;
  EXPECT_EQ(text(l.box()), text(m.box())) << what;
  EXPECT_EQ(text(l.rects()), text(m.rects())) << what;
  for (int x : {-1, 0, 4, 5, 9, 10, 35, 105})
    for (int y : {-1, 0, 4, 5, 9, 10, 110})
      EXPECT_EQ(l.contains(x, y), pixman_region32_contains_point(m.p(), x, y, nullptr) != 0)
          << what << " at " << x << "," << y;
}

TEST(Region, EveryOperationGivesWhatPixmanGivesOnRegionsMadeAtOnce) {
  const std::vector<std::pair<std::string, std::function<void(region&, const region&)>>> lazy_ops = {
      {"unite", [](region& a, const region& b) { a.unite(b); }},
      {"intersect", [](region& a, const region& b) { a.intersect(b); }},
      {"subtract", [](region& a, const region& b) { a.subtract(b); }},
      {"xor", [](region& a, const region& b) { a.xor_with(b); }},
      {"assign", [](region& a, const region& b) { a = b; }},
      {"copy", [](region& a, const region& b) { a = region(b); }},
  };
  const std::vector<std::function<void(eager&, const eager&)>> model_ops = {
      [](eager& a, const eager& b) { a.unite(b); },     [](eager& a, const eager& b) { a.intersect(b); },
      [](eager& a, const eager& b) { a.subtract(b); },  [](eager& a, const eager& b) { a.xor_with(b); },
      [](eager& a, const eager& b) { a = b; },          [](eager& a, const eager& b) { a = eager(b); },
  };
  std::vector<region> lazy_results;
  std::vector<eager> model_results;
  for (const char* a : NAMES) {
    expect_same(build<region>(a), build<eager>(a), a);
    for (const char* b : NAMES)
      for (size_t op = 0; op < lazy_ops.size(); ++op) {
        region l = build<region>(a);
        eager m = build<eager>(a);
        lazy_ops[op].second(l, build<region>(b));
        model_ops[op](m, build<eager>(b));
        const std::string what = std::string(a) + " " + lazy_ops[op].first + " " + b;
        expect_same(l, m, what);
        region moved = l;
        eager moved_model = m;
        moved.offset(-2, 7);
        moved_model.offset(-2, 7);
        expect_same(moved, moved_model, what + ", moved");
        lazy_results.push_back(l);
        model_results.push_back(m);
      }
  }
  // Equality as pixman tells it, empty regions of other extents included.
  int differ = 0;
  for (size_t i = 0; i < lazy_results.size(); ++i)
    for (size_t j = 0; j < lazy_results.size(); ++j)
      differ += lazy_results[i].equals(lazy_results[j]) != model_results[i].equals(model_results[j]);
  EXPECT_EQ(differ, 0);
  // Pixman's own empties are not all equal: the table above reached both.
  EXPECT_FALSE(build<eager>("none").equals(build<eager>("moved none")));
  EXPECT_FALSE(build<region>("none").equals(build<region>("moved none")));
  EXPECT_TRUE(build<region>("none").equals(build<region>("cleared")));
}

}  // namespace
