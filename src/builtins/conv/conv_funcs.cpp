// Comparison and conversion built-ins: MIN, MAX, IN, Range, hexadecimal
// text, characters, little-endian integers, IEEE floats and the raw
// decimal form.
#include <cmath>
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/text/char_tables.h"
#include "builtins/frame.h"
#include "builtins/register.h"
#include "expr/func_tab.h"
#include "fm/def/stor_conv.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"

namespace {

// Each body reads its arguments through the builtin_arg helpers and leaves its result in the
// context's current cell, either through a ret_ call or by writing the cell's number directly.
// Paired functions share one worker that takes a sign or a byte size, and the byte readers go
// through arg_bytes, so short text decodes as if padded with zeros. The float workers also share
// scratch field records held in the context, whose length is set anew before each conversion. The
// bodies can be reached only after builtins_conv_register has bound them to their operation
// numbers.
enum : int {
  OP_MIN = 79,
  OP_MAX = 80,
  OP_RANGE = 81,
  OP_HSTR = 91,
  OP_HVAL = 92,
  OP_CHR = 93,
  OP_ASC = 94,
  OP_ISTR = 95,
  OP_IVAL = 96,
  OP_LSTR = 97,
  OP_LVAL = 98,
  OP_RSTR = 99,
  OP_RVAL = 100,
  OP_ESTR = 101,
  OP_EVAL = 102,
  OP_MSTR = 103,
  OP_MVAL = 104,
  OP_IN = 462,
};

// The first n bytes of an alpha argument; bytes past its end read as zeros.
void arg_bytes(EXP_CTX& ctx, int k, uint8_t* out, int32_t n) {
  // Zeroing first means that an argument that is not alpha, or has no data, still gives n defined
  // bytes.
  std::memset(out, 0, static_cast<std::size_t>(n));
  EXP_CELL& c = builtin_arg(ctx, k);
  if (exp_type_class(c.type) != 'A' || !c.data) return;
  std::memcpy(out, c.data, static_cast<std::size_t>(c.length < n ? c.length : n));
}

// The best value so far lives in the result cell itself, and each later argument is compared with
// it. Only a strict win replaces it, so the earliest of equal values stays: with sign -1, the
// arguments 3, 1, 2 leave 3, then 1, and 2 does not win.
void min_max(EXP_CTX& ctx, int32_t argc, int sign) {
  if (argc < 1) return;
  ctx.ret_value(builtin_arg(ctx, 1));
  for (int32_t i = 2; i <= argc; ++i) {
    const int c = ctx.cmp_values(builtin_arg(ctx, i), *ctx.cur_cell, 1);
    if ((sign < 0 && c < 0) || (sign > 0 && c > 0)) ctx.ret_value(builtin_arg(ctx, i));
  }
}
void body_min(EXP_CTX& ctx, int32_t argc) { min_max(ctx, argc, -1); }
void body_max(EXP_CTX& ctx, int32_t argc) { min_max(ctx, argc, 1); }

// The search stops at the first match; with no candidates after the first argument the result is
// false.
void body_in(EXP_CTX& ctx, int32_t argc) {
  bool found = false;
  for (int32_t i = 2; i <= argc && !found; ++i) found = ctx.cmp_values(builtin_arg(ctx, 1), builtin_arg(ctx, i), 1) == 0;
  ctx.ret_logical(found);
}

// Both bounds are inclusive, and the upper one is compared only once the lower one holds. Bounds
// given in reverse order match nothing.
void body_range(EXP_CTX& ctx, int32_t) {
  EXP_CELL& x = builtin_arg(ctx, 1);
  bool in = false;
  if (ctx.cmp_values(x, builtin_arg(ctx, 2), 1) >= 0) in = ctx.cmp_values(x, builtin_arg(ctx, 3), 1) <= 0;
  ctx.ret_logical(in);
}

void body_hstr(EXP_CTX& ctx, int32_t) {
  NUM_CTX& num = ctx.num();
  NUM_TYPE v = builtin_arg(ctx, 1).num();
  // The overflow value has no digits: the call fails.
  if (num_is_overflow(v)) {
    builtin_ret_null(ctx, 'A');
    return;
  }
  // The sign must be noted here because num_abs drops it below.
  const bool negative = num_is_negative(v) && !num_is_zero(v);
  num_trunc(v, 0, num.prec());
  num_abs(v);
  NUM_TYPE sixteen, digit, next;
  num_from_int(sixteen, 16);
  char buf[80];
  int pos = sizeof buf;
  // Digits come out lowest first, so the buffer fills from its end: 255 gives F with 15 left, then
  // F with 0 left, hence FF. The test at the bottom lets zero still produce one digit, and
  // stopping at pos 1 keeps a byte free for the sign.
  do {
    num.mod(digit, v, sixteen);
    num.divide(next, v, sixteen);
    num_trunc(next, 0, num.prec());
    v = next;
    const int32_t d = num_to_long(digit, num.prec());
    buf[--pos] = "0123456789ABCDEF"[d & 15];
  } while (!num_is_zero(v) && pos > 1);
  if (negative) buf[--pos] = '-';
  ctx.ret_alpha(buf + pos, static_cast<int32_t>(sizeof buf) - pos);
}

// Characters that are not hexadecimal digits are skipped, and a minus counts only before the first
// digit. For 1A the value goes 1, then 1 * 16 + 10 = 26. An argument without text gives 0.
void body_hval(EXP_CTX& ctx, int32_t) {
  NUM_CTX& num = ctx.num();
  EXP_CELL& c = builtin_arg(ctx, 1);
  NUM_TYPE v, sixteen, d, t;
  num_from_int(v, 0);
  num_from_int(sixteen, 16);
  bool negative = false, digits = false;
  const char* s = exp_type_class(c.type) == 'A' && c.data ? c.text() : "";
  const int32_t n = exp_type_class(c.type) == 'A' && c.data ? c.length : 0;
  for (int32_t i = 0; i < n; ++i) {
    const int h = hex_digit(s[i]);
    if (h < 0) {
      if (s[i] == '-' && !digits) negative = true;
      continue;
    }
    digits = true;
    num.mul(t, v, sixteen);
    num_from_int(d, h);
    num.add(v, t, d);
  }
  if (negative) num_neg(v);
  ctx.cur_cell->num() = v;
}

void body_chr(EXP_CTX& ctx, int32_t) {
  // Only the low byte counts, so 321 gives the character with code 65.
  const char c = static_cast<char>(builtin_arg_int(ctx, 1) & 0xFF);
  ctx.ret_alpha(&c, 1);
}

// Empty text gives 0, and the unsigned byte keeps codes above 127 positive.
void body_asc(EXP_CTX& ctx, int32_t) {
  uint8_t b;
  arg_bytes(ctx, 1, &b, 1);
  ctx.ret_int(b);
}

// Both callers produce the same four bytes, low byte first: 258 becomes 02 01 00 00.
void int_image(EXP_CTX& ctx) {
  uint8_t out[4];
  bytes::put_le32(out, static_cast<uint32_t>(builtin_arg_int(ctx, 1)));
  ctx.ret_alpha(reinterpret_cast<const char*>(out), 4);
}
void body_istr(EXP_CTX& ctx, int32_t) { int_image(ctx); }
void body_lstr(EXP_CTX& ctx, int32_t) { int_image(ctx); }

void body_ival(EXP_CTX& ctx, int32_t) {
  uint8_t b[2];
  arg_bytes(ctx, 1, b, 2);
  // The cast to a signed 16-bit type extends the sign: FF FF reads as -1, while a lone FF is
  // padded to FF 00 and reads as 255.
  ctx.ret_int(static_cast<int16_t>(bytes::get_le16(b)));
}
void body_lval(EXP_CTX& ctx, int32_t) {
  uint8_t b[4];
  arg_bytes(ctx, 1, b, 4);
  ctx.ret_int(static_cast<int32_t>(bytes::get_le32(b)));
}

// The float images go through the context's scratch float records
// (storage "Float", 18 decimals): the second writes, the third reads.
void float_image(EXP_CTX& ctx, int32_t size) {
  FLD_DEF& f = ctx.num_scratch[1];
  // The record is shared by the 4-byte and 8-byte forms, so the length left by the previous call
  // cannot be relied on.
  f.props->PropById(PROP_TYPE_LENGTH)->SetInt(size, f.props);
  uint8_t out[16] = {};
  NUM_TYPE n = builtin_arg(ctx, 1).num();
  fld_to_storage(stor_conv_thread(), &f, out, &n);
  ctx.ret_alpha(reinterpret_cast<const char*>(out), size);
}
void float_value(EXP_CTX& ctx, int32_t size) {
  uint8_t in[16] = {};
  arg_bytes(ctx, 1, in, size);
  NUM_TYPE n;
  num_from_int(n, 0);
  // Only the 8-byte form treats text made up entirely of blanks and zero bytes as 0 without
  // converting it; the 4-byte form always converts.
  bool empty = size == 8;
  for (int32_t i = 0; i < size && empty; ++i) empty = in[i] == ' ' || in[i] == 0;
  if (!empty) {
    FLD_DEF& f = ctx.num_scratch[2];
    f.props->PropById(PROP_TYPE_LENGTH)->SetInt(size, f.props);
    fld_from_storage(stor_conv_thread(), &f, in, &n);
  }
  ctx.cur_cell->num() = n;
}
void body_rstr(EXP_CTX& ctx, int32_t) { float_image(ctx, 4); }
void body_estr(EXP_CTX& ctx, int32_t) { float_image(ctx, 8); }
void body_rval(EXP_CTX& ctx, int32_t) { float_value(ctx, 4); }
void body_eval(EXP_CTX& ctx, int32_t) { float_value(ctx, 8); }

void body_mstr(EXP_CTX& ctx, int32_t) {
  NUM_TYPE n = builtin_arg(ctx, 1).num();
  // A short number is expanded first so that the bytes copied below are those of the full form.
  if (num_is_short(n)) num_expand(n);
  int32_t len = builtin_arg_int(ctx, 2);
  if (len < 2) len = 2;
  if (len > 32767) len = 32767;
  // Past the 20 bytes of the number the text holds zeros.
  char* out = ctx.ret_alpha_alloc(len);
  std::memset(out, 0, static_cast<std::size_t>(len));
  std::memcpy(out, n.b, static_cast<std::size_t>(len < NUM_SIZE ? len : NUM_SIZE));
}

// Text shorter than the number is filled with zero bytes at its end, and bytes beyond NUM_SIZE are
// ignored.
void body_mval(EXP_CTX& ctx, int32_t) {
  NUM_TYPE n;
  arg_bytes(ctx, 1, n.b, NUM_SIZE);
  ctx.cur_cell->num() = n;
}

}  // namespace

// A new function needs both its number in the enum and a binding here.
void builtins_conv_register() {
  func_body_set(OP_MIN, body_min);
  func_body_set(OP_MAX, body_max);
  func_body_set(OP_IN, body_in);
  func_body_set(OP_RANGE, body_range);
  func_body_set(OP_HSTR, body_hstr);
  func_body_set(OP_HVAL, body_hval);
  func_body_set(OP_CHR, body_chr);
  func_body_set(OP_ASC, body_asc);
  func_body_set(OP_ISTR, body_istr);
  func_body_set(OP_IVAL, body_ival);
  func_body_set(OP_LSTR, body_lstr);
  func_body_set(OP_LVAL, body_lval);
  func_body_set(OP_RSTR, body_rstr);
  func_body_set(OP_RVAL, body_rval);
  func_body_set(OP_ESTR, body_estr);
  func_body_set(OP_EVAL, body_eval);
  func_body_set(OP_MSTR, body_mstr);
  func_body_set(OP_MVAL, body_mval);
}
