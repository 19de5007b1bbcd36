// Numeric built-ins: power, logarithm, exponential, absolute value, the
// trigonometric functions and the random generator of each evaluator.
#include <cmath>
#include <cstdint>

#include "base/text/str_hash.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "builtins/state.h"
#include "expr/func_tab.h"

namespace {

enum : int {
  OP_POW = 68,
  OP_LOG = 69,
  OP_EXP = 70,
  OP_ABS = 71,
  OP_SIN = 72,
  OP_COS = 73,
  OP_TAN = 74,
  OP_ASIN = 75,
  OP_ACOS = 76,
  OP_ATAN = 77,
  OP_RAND = 78,
};

double arg_double(EXP_CTX& ctx, int k) {
  double d = 0;
  ctx.num().to_double(&d, builtin_arg(ctx, k).num());
  return d;
}
void ret_double(EXP_CTX& ctx, double d) { ctx.num().from_double(ctx.cur_cell->num(), d); }

template <double (*FN)(double)>
void body_unary(EXP_CTX& ctx, int32_t) {
  ret_double(ctx, FN(arg_double(ctx, 1)));
}

void body_log(EXP_CTX& ctx, int32_t) {
  const double x = arg_double(ctx, 1);
  if (!(x > 0)) return ctx.ret_int(0);
  ret_double(ctx, std::log(x));
}

template <double (*FN)(double)>
void body_arc(EXP_CTX& ctx, int32_t) {
  const double x = arg_double(ctx, 1);
  ret_double(ctx, x >= -1.0 && x <= 1.0 ? FN(x) : 0.0);
}

void body_pow(EXP_CTX& ctx, int32_t) {
  const double x = arg_double(ctx, 1), y = arg_double(ctx, 2);
  const bool integral = std::fabs(y) < 9.2e18 && y == static_cast<double>(static_cast<int64_t>(y));
  double r = 0;
  if ((x >= 0 || integral) && x != 0) r = std::pow(x, y);
  ret_double(ctx, r);
}

void body_abs(EXP_CTX& ctx, int32_t) {
  NUM_TYPE n = builtin_arg(ctx, 1).num();
  if (num_is_short(n)) {
    const int32_t v = num_short_value(n);
    // The one integer without a short-form absolute value widens.
    if (v == INT32_MIN) {
      num_expand(n);
      n.b[0] &= 0x7F;
    } else {
      num_from_int(n, v < 0 ? -v : v);
    }
  } else {
    n.b[0] &= 0x7F;
  }
  ctx.cur_cell->num() = n;
}

void body_rand(EXP_CTX& ctx, int32_t) {
  NUM_CTX& num = ctx.num();
  BUILTIN_STATE& s = builtin_state(ctx);
  if (!s.rand_ready) {
    num.from_digits(s.rand_modulus, "100000007", 9);
    num.from_digits(s.rand_multiplier, "75000007", 8);
    num.from_digits(s.rand_seed, "12345678", 8);
    s.rand_ready = 1;
  }
  const NUM_TYPE& arg = builtin_arg(ctx, 1).num();
  if (!num_is_zero(arg)) {
    if (num_is_negative(arg))
      num_from_int(s.rand_seed, static_cast<int32_t>(unique_id_from_tick()));
    else
      s.rand_seed = arg;
  } else if (num_is_negative(s.rand_seed) && !num_is_zero(s.rand_seed)) {
    num_neg(s.rand_seed);
  }
  NUM_TYPE product, rest;
  num.mul(product, s.rand_seed, s.rand_multiplier);
  num.mod(rest, product, s.rand_modulus);
  s.rand_seed = rest;
  num.divide(ctx.cur_cell->num(), s.rand_seed, s.rand_modulus);
}

double d_exp(double x) { return std::exp(x); }
double d_sin(double x) { return std::sin(x); }
double d_cos(double x) { return std::cos(x); }
double d_tan(double x) { return std::tan(x); }
double d_atan(double x) { return std::atan(x); }
double d_asin(double x) { return std::asin(x); }
double d_acos(double x) { return std::acos(x); }

}  // namespace

void builtins_num_register() {
  func_body_set(OP_POW, body_pow);
  func_body_set(OP_LOG, body_log);
  func_body_set(OP_EXP, body_unary<d_exp>);
  func_body_set(OP_ABS, body_abs);
  func_body_set(OP_SIN, body_unary<d_sin>);
  func_body_set(OP_COS, body_unary<d_cos>);
  func_body_set(OP_TAN, body_unary<d_tan>);
  func_body_set(OP_ASIN, body_arc<d_asin>);
  func_body_set(OP_ACOS, body_arc<d_acos>);
  func_body_set(OP_ATAN, body_unary<d_atan>);
  func_body_set(OP_RAND, body_rand);
}
