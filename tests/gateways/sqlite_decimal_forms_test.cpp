// The SQLite gateway's exact decimals converted without texts, against the
// text forms they replace: a stored decimal's cell (integer or real) as
// strtoll or strtod of its decimal text gives it, and an integer or real
// cell stored as decimal_put stores its text ("%.*f" at the field's scale
// for a real). Random and edge values over every length and scale a REAL
// column holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gateways/sql_common.h"
#include "support/fm_fields.h"

namespace {

using namespace sqlgw;

struct FIELD {
  FLD_DEF f{};
  FIELD(int32_t length, int32_t dec) { fld_make(&f, FLD_SPEC{'N', STOR_PACKED, length, 2 * length - 1 - dec, dec, 1}); }
  ~FIELD() { fld_def_free(&f); }
};

std::vector<uint8_t> by_text_real(const FLD_DEF* f, double d) {
  std::vector<uint8_t> p(static_cast<std::size_t>(f->length));
  if (!(std::fabs(d) < 1e19)) d = 0;
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", static_cast<int>(decimal_scale(f)), d);
  decimal_put(f, p.data(), b, std::strlen(b));
  return p;
}
std::vector<uint8_t> by_text_int(const FLD_DEF* f, int64_t v) {
  std::vector<uint8_t> p(static_cast<std::size_t>(f->length));
  const std::string t = std::to_string(v);
  decimal_put(f, p.data(), t.data(), t.size());
  return p;
}
LITE_DECIMAL cell_by_text(const FLD_DEF* f, const uint8_t* p) {
  const std::string t = decimal_text(f, p);
  const std::size_t dot = t.find('.');
  if (dot == std::string::npos || t.find_first_not_of('0', dot + 1) == std::string::npos)
    return {false, std::strtoll(t.c_str(), nullptr, 10), 0};
  return {true, 0, std::strtod(t.c_str(), nullptr)};
}

TEST(SqliteDecimalForms, CellsAndStoredDigitsMatchTheirTextForms) {
  std::mt19937_64 rng(20261218);
  int checked = 0;
  for (int32_t length = 1; length <= 9; ++length) {
    for (int32_t dec = 0; dec <= std::min(2 * length - 1, 6); ++dec) {
      FIELD fd(length, dec);
      const FLD_DEF* f = &fd.f;
      if (!lite_decimal_as_value(f)) continue;
      const double top = std::pow(10.0, 2 * length - 1 - dec);
      std::vector<double> reals = {0.0, -0.0, 0.5, -0.5, 1.005, 2.675, 0.125, 0.285, 1e-9, -1e-9, top, -top,
                                   top - 1, 1e15, 1e19, -1e20, NAN, INFINITY, 123456.785, 0.1 + 0.2};
      for (int i = 0; i < 3000; ++i) {
        const int64_t units = static_cast<int64_t>(rng() % static_cast<uint64_t>(std::pow(10.0, 2 * length - 1)));
        const double d = static_cast<double>(units) / std::pow(10.0, dec) * ((rng() & 1) ? -1 : 1);
        reals.push_back(d);
        // Values between the scale's steps, ties among them.
        reals.push_back(d + static_cast<double>(rng() % 1000) / 1000.0 / std::pow(10.0, dec));
        reals.push_back(d + 0.5 / std::pow(10.0, dec));
      }
      for (const double d : reals) {
        std::vector<uint8_t> got(static_cast<std::size_t>(length));
        lite_decimal_put_real(f, got.data(), d);
        ASSERT_EQ(got, by_text_real(f, d)) << "length " << length << " dec " << dec << " value " << d;
        const LITE_DECIMAL c = lite_decimal_cell(f, got.data()), want = cell_by_text(f, got.data());
        ASSERT_EQ(c.real, want.real) << d;
        if (c.real)
          ASSERT_EQ(c.d, want.d) << d;
        else
          ASSERT_EQ(c.i, want.i) << d;
        ++checked;
      }
      for (const int64_t v : {int64_t{0}, int64_t{-1}, int64_t{7}, static_cast<int64_t>(top) - 1,
                              static_cast<int64_t>(top), -static_cast<int64_t>(top), INT64_MIN, INT64_MAX,
                              static_cast<int64_t>(rng() % 100000) - 50000}) {
        std::vector<uint8_t> got(static_cast<std::size_t>(length));
        lite_decimal_put_int(f, got.data(), v);
        ASSERT_EQ(got, by_text_int(f, v)) << "length " << length << " dec " << dec << " value " << v;
      }
    }
  }
  EXPECT_GT(checked, 100000);
}

// A cell read from digits a damaged record holds (nibbles above 9, any
// sign) reads as its text form reads it.
TEST(SqliteDecimalForms, DamagedDigitsReadAsTheirText) {
  std::mt19937_64 rng(7);
  for (int32_t length = 1; length <= 8; ++length)
    for (int32_t dec = 0; dec <= std::min(2 * length - 1, 4); ++dec) {
      FIELD fd(length, dec);
      for (int i = 0; i < 500; ++i) {
        std::vector<uint8_t> p(static_cast<std::size_t>(length));
        for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
        const LITE_DECIMAL c = lite_decimal_cell(&fd.f, p.data()), want = cell_by_text(&fd.f, p.data());
        ASSERT_EQ(c.real, want.real);
        if (c.real)
          ASSERT_EQ(c.d, want.d);
        else
          ASSERT_EQ(c.i, want.i);
      }
    }
}

}  // namespace
