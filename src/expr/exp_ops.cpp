// The operators, comparisons and text functions that run inside the
// evaluator. Each body finds its arguments in the cells above its result
// cell and leaves its result there; the text functions take the first
// argument's text over and work on it in place.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/code_page.h"
#include "base/value/picture.h"
#include "expr/exp_bodies.h"
#include "expr/exp_ctx.h"
#include "settings/env_context.h"
#include "settings/env_record.h"

namespace {

// Holds the evaluator's arithmetic, comparison and text functions and enters them in its body
// table. A body reads its arguments from cur_cell[1] upward and leaves its result in cur_cell[0],
// so writing the result cell does not overwrite an argument cell. Number bodies set the result's
// type to 'N' and write its number; text bodies build a result through ret_alpha or
// ret_alpha_alloc, or start from take_text, after which the first argument must no longer be read.
// Lengths and positions count bytes, so the functions that cut a text look for double-byte
// characters at the edges.
inline EXP_CELL& arg(EXP_CTX& ctx, int k) { return ctx.cur_cell[k]; }

// The bytes of an argument read as text: an alpha value, or the data of a
// blob passed as it is; anything else is empty.
struct TEXT_VIEW {
  // Points into the cell or blob it was taken from and need not end in a zero byte; use it only
  // with len and while that cell still holds its text.
  const char* p;
  int32_t len;
};

TEXT_VIEW text_of(const EXP_CELL& c) {
  switch (exp_type_class(c.type)) {
    case 'A':
      return {c.text() ? c.text() : "", c.text() ? c.length : 0};
    case 'O': {
      const BLOB_TYPE* b = c.blob();
      if (!b || !b->data) return {"", 0};
      // The stored length is not taken beyond the blob's capacity, so the view stays within the
      // data it has.
      const uint32_t n = b->length < b->capacity ? b->length : b->capacity;
      return {reinterpret_cast<const char*>(b->data), static_cast<int32_t>(n > 0x7FFFFFFEu ? 0x7FFFFFFE : n)};
    }
    default:
      return {"", 0};
  }
}

// The first argument's text taken over into the result cell: an owned alpha
// text is moved, any other text (borrowed, inline or a blob's data) copied,
// so that the result's text is the cell's own and writable.
char* take_text(EXP_CTX& ctx, EXP_CELL& src) {
  EXP_CELL& res = *ctx.cur_cell;
  // Saved before the source is taken over and put back at the end, so a null argument gives a null
  // result whichever branch runs.
  const uint8_t was_null = src.is_null;
  // Only an alpha's data is read: other values (a number for one) may not
  // have written it.
  const bool alpha = src.type == 'A' || src.type == 'M';
  // Both cases hold text that is part of the cell's own storage: an owned block or the inline
  // room. A borrowed alpha fails the test and is copied below.
  if (alpha && (src.storage == CELL_OWNED_BLOCK || (src.storage == CELL_PLAIN && src.data == src.inline_data.text))) {
    ctx.ret_cell(src);
    // An 'M' source comes over with its own type, but the result of a text function is a plain
    // alpha.
    res.type = 'A';
  } else {
    const TEXT_VIEW t = text_of(src);
    ctx.ret_alpha(t.p, t.len);
  }
  res.is_null = was_null;
  return res.text();
}

int32_t int_arg(EXP_CTX& ctx, int k) { return exp_cell_int(arg(ctx, k), ctx.num().prec()); }

// Argument k's number for arithmetic: a text or an object reads as zero
// (exp_cell_number, `zero` its room).
NUM_TYPE& num_arg(EXP_CTX& ctx, int k, NUM_TYPE& zero) { return exp_cell_number(arg(ctx, k), zero); }

// ---- arithmetic --------------------------------------------------------------------

// "+", "-" and "*" through the numeric context.
template <void (NUM_CTX::*OP)(NUM_TYPE&, NUM_TYPE&, NUM_TYPE&)>
void body_arith(EXP_CTX& ctx, int32_t) {
  EXP_CELL& r = *ctx.cur_cell;
  r.type = 'N';
  // Each argument needs its own room, because both may be non-numeric and read as zero at the same
  // time.
  NUM_TYPE za, zb;
  (ctx.num().*OP)(r.num(), num_arg(ctx, 1, za), num_arg(ctx, 2, zb));
}

void body_div(EXP_CTX& ctx, int32_t) {
  EXP_CELL& r = *ctx.cur_cell;
  r.type = 'N';
  NUM_TYPE za, zb;
  NUM_TYPE& a = num_arg(ctx, 1, za);
  NUM_TYPE& b = num_arg(ctx, 2, zb);
  // Dividing by zero gives 0 instead of an error. Returning here also keeps y nonzero for the
  // integer path below.
  if (num_is_zero(b)) {
    num_from_int(r.num(), 0);
    return;
  }
  // Integers that divide exactly stay integers.
  if (num_is_short(a) && num_is_short(b)) {
    // Worked in 64 bits so that -2147483648 / -1 = 2147483648 can be computed and then turned away
    // by the range test. 6 / 3 leaves no remainder and gives the integer 2; 7 / 2 leaves 1 and
    // goes on to the general division.
    const int64_t x = num_short_value(a), y = num_short_value(b);
    if (x % y == 0 && x / y <= std::numeric_limits<int32_t>::max()) {
      num_from_int(r.num(), static_cast<int32_t>(x / y));
      return;
    }
  }
  ctx.num().divide(r.num(), a, b);
}

void body_mod(EXP_CTX& ctx, int32_t) {
  EXP_CELL& r = *ctx.cur_cell;
  r.type = 'N';
  NUM_TYPE za, zb;
  NUM_TYPE& a = num_arg(ctx, 1, za);
  NUM_TYPE& b = num_arg(ctx, 2, zb);
  if (num_is_short(a) && num_is_short(b)) {
    const int64_t x = num_short_value(a), y = num_short_value(b);
    // A zero divisor gives 0, as in body_div. The remainder takes the sign of the dividend: -7 mod
    // 3 gives -1.
    num_from_int(r.num(), y == 0 ? 0 : static_cast<int32_t>(x % y));
    return;
  }
  ctx.num().mod(r.num(), a, b);
}

void body_neg(EXP_CTX& ctx, int32_t) {
  EXP_CELL& r = *ctx.cur_cell;
  r.type = 'N';
  NUM_TYPE zero;
  // The argument is copied first because num_neg changes its number in place.
  r.num() = num_arg(ctx, 1, zero);
  num_neg(r.num());
}

void body_fix(EXP_CTX& ctx, int32_t) {
  EXP_CELL& r = *ctx.cur_cell;
  r.type = 'N';
  NUM_TYPE zero;
  r.num() = num_arg(ctx, 1, zero);
  const int prec = ctx.num().prec();
  // Argument 2 limits the integer digits and argument 3 the decimals. Both are still readable here
  // because only the result cell has been written.
  num_keep_int_digits(r.num(), int_arg(ctx, 2), prec);
  num_trunc(r.num(), int_arg(ctx, 3), prec);
}

void body_round(EXP_CTX& ctx, int32_t) {
  EXP_CELL& r = *ctx.cur_cell;
  r.type = 'N';
  NUM_TYPE zero;
  r.num() = num_arg(ctx, 1, zero);
  // The same two steps as body_fix, except that surplus decimals are rounded and not cut off.
  num_keep_int_digits(r.num(), int_arg(ctx, 2), ctx.num().prec());
  ctx.num().round(r.num(), int_arg(ctx, 3));
}

// Rounds half away from zero: to `places` decimals, or for a negative
// count to the power of ten it names (-2: hundreds).
void body_dbround(EXP_CTX& ctx, int32_t) {
  EXP_CELL& r = *ctx.cur_cell;
  r.type = 'N';
  NUM_TYPE zero;
  r.num() = num_arg(ctx, 1, zero);
  num_expand(r.num());
  ctx.num().round(r.num(), int_arg(ctx, 2));
}

// ---- comparisons and logic ------------------------------------------------------------

template <int OP>
void body_compare(EXP_CTX& ctx, int32_t) {
  int c;
  bool v;
  if constexpr (OP == EXP_OP_EQ || OP == EXP_OP_NE) {
    // Equality passes 0 to cmp_args and the orderings pass 1, so the two groups must stay apart.
    // The answer is three-way: zero for equal, otherwise its sign tells the order.
    c = ctx.cmp_args(0);
    v = OP == EXP_OP_EQ ? c == 0 : c != 0;
  } else {
    c = ctx.cmp_args(1);
    if constexpr (OP == EXP_OP_LE) v = c < 1;
    if constexpr (OP == EXP_OP_LT) v = c < 0;
    if constexpr (OP == EXP_OP_GE) v = c >= 0;
    if constexpr (OP == EXP_OP_GT) v = c >= 1;
  }
  ctx.ret_logical(v);
}

void body_not(EXP_CTX& ctx, int32_t) { ctx.ret_logical(arg(ctx, 1).logical() == 0); }

// ---- text functions -----------------------------------------------------------------

void body_len(EXP_CTX& ctx, int32_t) { ctx.ret_int(text_of(arg(ctx, 1)).len); }

void body_concat(EXP_CTX& ctx, int32_t) {
  // Only alpha-class arguments contribute. A blob counts as empty here, though text_of would
  // return its data.
  const TEXT_VIEW a = exp_type_class(arg(ctx, 1).type) == 'A' ? text_of(arg(ctx, 1)) : TEXT_VIEW{"", 0};
  const TEXT_VIEW b = exp_type_class(arg(ctx, 2).type) == 'A' ? text_of(arg(ctx, 2)) : TEXT_VIEW{"", 0};
  // Added in 64 bits, since two long texts can exceed the 32-bit range. Past the cap the second
  // text loses its tail first, because the first one is copied before it.
  const int64_t total = static_cast<int64_t>(a.len) + b.len;
  const int32_t n = total > 0x7FFFFFF0 ? 0x7FFFFFF0 : static_cast<int32_t>(total);
  char* out = ctx.ret_alpha_alloc(n);
  const int32_t first = a.len < n ? a.len : n;
  if (first > 0) std::memcpy(out, a.p, static_cast<std::size_t>(first));
  if (n > first) std::memcpy(out + first, b.p, static_cast<std::size_t>(n - first));
}

void body_mid(EXP_CTX& ctx, int32_t) {
  EXP_CELL& src = arg(ctx, 1);
  const TEXT_VIEW t = text_of(src);
  const int32_t start = int_arg(ctx, 2);
  const int32_t count = int_arg(ctx, 3);
  // Start counts from 1 and becomes a 0-based offset. For "ABCDEF" with start 3 and count 2, s is
  // 2 and n is 2, which gives "CD". A start of zero or less means the first byte; one past the end
  // gives s = t.len and so an empty result.
  const int32_t s = start <= 0 ? 0 : (start - 1 > t.len ? t.len : start - 1);
  int64_t n64 = count < static_cast<int64_t>(t.len) - s ? count : static_cast<int64_t>(t.len) - s;
  const int32_t n = n64 < 0 ? 0 : static_cast<int32_t>(n64);
  // Tested on the whole text before anything moves, because whether a byte is a lead or a trail
  // depends on the bytes before it.
  bool split_lead = false, split_trail = false;
  if (n >= 1) {
    std::string keep;
    const char* view = exp_dbcs_view(t.p, t.len, keep);
    split_lead = dbcs_is_lead(view, s + n - 1) != 0;
    split_trail = dbcs_is_trail(view, s) != 0;
  }
  char* out;
  // For a source that would have to be copied anyway, only the wanted piece is copied, not the
  // whole text. The null flag is carried over by hand, as take_text does.
  if (src.storage == CELL_BORROWED || src.type != 'A') {
    const uint8_t was_null = src.is_null;
    out = ctx.ret_alpha(t.p + s, n);
    ctx.cur_cell->is_null = was_null;
  } else {
    out = take_text(ctx, src);
    // The piece slides to the front of the same buffer; the ranges may overlap, hence memmove.
    if (s > 0 && n > 0) std::memmove(out, out + s, static_cast<std::size_t>(n));
    ctx.cur_cell->length = n;
  }
  if (n >= 1) {
    // Half of a double-byte character cut at either edge becomes a blank, so the length stays n.
    if (split_trail) out[0] = ' ';
    if (split_lead) out[n - 1] = ' ';
  }
}

int32_t clamp_count(int32_t count, int32_t len) { return count < 0 ? 0 : (count > len ? len : count); }

void body_left(EXP_CTX& ctx, int32_t) {
  EXP_CELL& src = arg(ctx, 1);
  const int32_t want = int_arg(ctx, 2);
  char* out = take_text(ctx, src);
  const int32_t n = clamp_count(want, ctx.cur_cell->length);
  // A lead byte in the last kept position has lost its trail byte to the cut, so it is blanked.
  if (n > 0 && dbcs_is_lead(out, n - 1)) out[n - 1] = ' ';
  ctx.cur_cell->length = n;
}

void body_right(EXP_CTX& ctx, int32_t) {
  EXP_CELL& src = arg(ctx, 1);
  const int32_t want = int_arg(ctx, 2);
  char* out = take_text(ctx, src);
  const int32_t len = ctx.cur_cell->length;
  const int32_t n = clamp_count(want, len);
  if (n > 0) {
    // Both edges are tested while the text is still in place, since the move below drops the bytes
    // that tell leads from trails. For "ABCDE" and 2, the piece starts at offset 3 and "DE" moves
    // to the front.
    if (dbcs_is_trail(out, len - n)) out[len - n] = ' ';
    if (dbcs_is_lead(out, len - 1)) out[len - 1] = ' ';
    if (n < len) std::memmove(out, out + (len - n), static_cast<std::size_t>(n));
  }
  ctx.cur_cell->length = n;
}

// Longest text Fill makes.
constexpr int32_t FILL_MAX = 32767;

void body_fill(EXP_CTX& ctx, int32_t) {
  const TEXT_VIEW t = text_of(arg(ctx, 1));
  const int32_t count = int_arg(ctx, 2);
  int32_t reps = count < 0 || t.len == 0 ? 0 : count;
  // Only whole repeats are kept. A 3-byte text asked for 20000 times would need 60000 bytes, so
  // reps becomes 32767 / 3 = 10922 and the result 32766 bytes. A text longer than the limit gives
  // an empty result.
  if (reps > 0 && static_cast<int64_t>(reps) * t.len > FILL_MAX) reps = FILL_MAX / t.len;
  const int32_t n = reps * t.len;
  // The source may be the text of an argument cell: copy it before the result is made.
  std::string unit(t.p, static_cast<std::size_t>(t.len));
  char* out = ctx.ret_alpha_alloc(n);
  if (n == 0) return;
  if (t.len == 1) {
    std::memset(out, unit[0], static_cast<std::size_t>(n));
  } else {
    for (int32_t k = 0; k < reps; ++k) std::memcpy(out + k * t.len, unit.data(), static_cast<std::size_t>(t.len));
  }
}

void body_instr(EXP_CTX& ctx, int32_t) {
  const TEXT_VIEW t = text_of(arg(ctx, 1));
  const TEXT_VIEW p = text_of(arg(ctx, 2));
  int32_t found = 0;
  std::string keep;
  // Used only to tell trail bytes; the comparison itself runs on the argument's own bytes.
  const char* view = exp_dbcs_view(t.p, t.len, keep);
  if (p.len > 0 && p.len <= t.len) {
    const int32_t last = t.len - p.len;  // 0-based last start
    for (int32_t i = 0; i <= last; ++i) {
      // Jumps to the next place where the first byte matches, looking only at starts that leave
      // room for the whole pattern. For "ABD" in "ABCABD", last is 3, the start at 0 fails, the
      // next hit is 3 and the result is 4.
      const void* hit = std::memchr(t.p + i, p.p[0], static_cast<std::size_t>(last - i + 1));
      if (!hit) break;
      i = static_cast<int32_t>(static_cast<const char*>(hit) - t.p);
      // A match starting on the second half of a double-byte character is not a real start, so the
      // search goes on one byte later.
      if (dbcs_is_trail(view, i)) continue;
      if (std::memcmp(t.p + i, p.p, static_cast<std::size_t>(p.len)) == 0) {
        found = i + 1;
        break;
      }
    }
  }
  // Positions count from 1; 0 means not found, and is also the answer for an empty pattern.
  ctx.ret_int(found);
}

// The length of a text without its trailing blanks (and zero bytes when
// `nulls` is set), a machine word at a time over long tails.
int32_t trimmed_length(const char* p, int32_t len, bool nulls) {
  if (nulls) {
    while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == 0)) --len;
    return len;
  }
  // Eight blanks, the same value in either byte order. For "AB" with ten blanks after it, one step
  // takes 12 down to 4, the next word is not all blank, and the byte loop ends at 2.
  constexpr uint64_t blanks = 0x2020202020202020ull;
  while (len >= 8) {
    uint64_t w;
    std::memcpy(&w, p + len - 8, 8);
    if (w != blanks) break;
    len -= 8;
  }
  while (len > 0 && p[len - 1] == ' ') --len;
  return len;
}

void null_alpha(EXP_CELL& r) {
  // Released before the fields are overwritten, while they still describe what the cell holds.
  exp_cell_release(r);
  r.type = 'A';
  r.is_null = 1;
  r.length = 0;
  r.data = nullptr;
  r.storage = CELL_PLAIN;
}

void do_ltrim(EXP_CTX& ctx, EXP_CELL& src) {
  char* p = take_text(ctx, src);
  EXP_CELL& r = *ctx.cur_cell;
  int32_t skip = 0;
  while (skip + 4 <= r.length && std::memcmp(p + skip, "    ", 4) == 0) skip += 4;
  while (skip < r.length && p[skip] == ' ') ++skip;
  if (skip == 0) return;
  // When the text is all blanks, skip equals the length: nothing is moved and the length becomes
  // 0.
  std::memmove(p, p + skip, static_cast<std::size_t>(r.length - skip));
  r.length -= skip;
}

void do_rtrim(EXP_CTX& ctx, EXP_CELL& src) {
  take_text(ctx, src);
  EXP_CELL& r = *ctx.cur_cell;
  // Only the length shrinks; the trimmed bytes stay in the buffer. Whether trailing zero bytes go
  // too depends on a setting read on each call.
  r.length = trimmed_length(r.text(), r.length, exp_switch_trim_trailing_nulls());
}

void body_ltrim(EXP_CTX& ctx, int32_t) {
  if (arg(ctx, 1).is_null) return null_alpha(*ctx.cur_cell);
  do_ltrim(ctx, arg(ctx, 1));
}

void body_rtrim(EXP_CTX& ctx, int32_t) {
  if (arg(ctx, 1).is_null) return null_alpha(*ctx.cur_cell);
  do_rtrim(ctx, arg(ctx, 1));
}

void body_trim(EXP_CTX& ctx, int32_t) {
  if (arg(ctx, 1).is_null) return null_alpha(*ctx.cur_cell);
  do_ltrim(ctx, arg(ctx, 1));
  // The left-trimmed text now sits in the result cell, so the right end is trimmed there and the
  // argument is not read again.
  EXP_CELL& r = *ctx.cur_cell;
  r.length = trimmed_length(r.text(), r.length, exp_switch_trim_trailing_nulls());
}

// Room Str formats into: 100 bytes, or the picture's display when it is longer.
constexpr int32_t STR_ROOM = 100;

void body_str(EXP_CTX& ctx, int32_t) {
  char pic_buf[100];
  const char* pic = ctx.arg_picture(arg(ctx, 2), pic_buf);
  PICTURE picture;
  int32_t room = STR_ROOM;
  if (*pic) {
    const int32_t display = picture.display_len(pic, static_cast<int>(std::strlen(pic)), 'N');
    if (display > room) room = display;
  }
  std::string text(static_cast<std::size_t>(room) + 1, '\0');
  NUM_TYPE zero;
  // A copy, so that formatting works on a number apart from the argument cell.
  NUM_TYPE n = num_arg(ctx, 1, zero);
  int32_t len = ctx.num().to_text(text.data(), room, n, pic);
  // A negative length from the conversion gives an empty text, and a longer one is held to the
  // buffer.
  if (len < 0) len = 0;
  if (len > room) len = room;
  ctx.ret_alpha(text.data(), len);
}

void body_val(EXP_CTX& ctx, int32_t) {
  char pic_buf[100];
  const char* pic = ctx.arg_picture(arg(ctx, 2), pic_buf);
  const TEXT_VIEW t = text_of(arg(ctx, 1));
  NUM_TYPE n;
  num_clear(n);
  ctx.num().from_text(n, t.p, t.len, pic);
  EXP_CELL& r = *ctx.cur_cell;
  r.type = 'N';
  r.num() = n;
}

void body_webref(EXP_CTX& ctx, int32_t) {
  const TEXT_VIEW t = text_of(arg(ctx, 1));
  // Copied before the result is made, for the same reason as in body_fill. "ab" becomes "%ab%" and
  // an empty text "%%".
  const std::string copy(t.p, static_cast<std::size_t>(t.len));
  char* out = ctx.ret_alpha_alloc(t.len + 2);
  out[0] = '%';
  if (t.len > 0) std::memcpy(out + 1, copy.data(), copy.size());
  out[t.len + 1] = '%';
}

// Whether a conversion file is set (a name of at least 6 characters).
bool conversion_file_set() {
  // The current environment's record comes first, with the main one as fallback; with neither, no
  // file counts as set.
  const ENV_RECORD* r = env_current();
  if (!r) r = env_main();
  const char* name = r ? r->k.oem2ansi_file : nullptr;
  return name && std::strlen(name) >= 6;
}

template <bool TO_ANSI>
void body_oem_ansi(EXP_CTX& ctx, int32_t) {
  char* out = take_text(ctx, arg(ctx, 1));
  const int32_t len = ctx.cur_cell->length;
  if (len == 0) return;
  // A conversion file takes precedence over the code pages. It converts within the same buffer,
  // with equal lengths on both sides.
  if (conversion_file_set()) {
    if (TO_ANSI)
      oem_to_ansi_pad(out, len, out, len);
    else
      ansi_to_oem_pad(out, len, out, len);
    return;
  }
  const std::string from = TO_ANSI ? code_page_oem() : code_page_ansi();
  const std::string to = TO_ANSI ? code_page_ansi() : code_page_oem();
  if (from == to) return;
  // The result goes to a second buffer limited to len bytes and is then copied back. If 10 bytes
  // convert to 8, the last two are filled with blanks, so the text keeps its length.
  std::string converted(static_cast<std::size_t>(len), ' ');
  const int32_t n = code_page_convert(from, to, out, len, converted.data(), len);
  std::memcpy(out, converted.data(), static_cast<std::size_t>(n));
  if (n < len) std::memset(out + n, ' ', static_cast<std::size_t>(len - n));
}

}  // namespace

// The table is indexed by opcode and must reach the highest one set here. Other entries are left
// as they were, so several such functions can fill one table.
void exp_ops_bodies(exp_body_fn* t) {
  t[EXP_OP_ADD] = body_arith<&NUM_CTX::add>;
  t[EXP_OP_SUB] = body_arith<&NUM_CTX::sub>;
  t[EXP_OP_MUL] = body_arith<&NUM_CTX::mul>;
  t[EXP_OP_DIV] = body_div;
  t[EXP_OP_MOD] = body_mod;
  t[EXP_OP_NEG] = body_neg;
  t[EXP_OP_FIX] = body_fix;
  t[EXP_OP_ROUND] = body_round;
  t[EXP_OP_EQ] = body_compare<EXP_OP_EQ>;
  t[EXP_OP_NE] = body_compare<EXP_OP_NE>;
  t[EXP_OP_LE] = body_compare<EXP_OP_LE>;
  t[EXP_OP_LT] = body_compare<EXP_OP_LT>;
  t[EXP_OP_GE] = body_compare<EXP_OP_GE>;
  t[EXP_OP_GT] = body_compare<EXP_OP_GT>;
  t[EXP_OP_NOT] = body_not;
  t[EXP_OP_LEN] = body_len;
  t[EXP_OP_CONCAT] = body_concat;
  t[EXP_OP_MID] = body_mid;
  t[EXP_OP_LEFT] = body_left;
  t[EXP_OP_RIGHT] = body_right;
  t[EXP_OP_FILL] = body_fill;
  t[EXP_OP_INSTR] = body_instr;
  t[EXP_OP_TRIM] = body_trim;
  t[EXP_OP_LTRIM] = body_ltrim;
  t[EXP_OP_RTRIM] = body_rtrim;
  t[EXP_OP_STR] = body_str;
  t[EXP_OP_VAL] = body_val;
  t[EXP_OP_WEBREF] = body_webref;
  t[EXP_OP_OEM2ANSI] = body_oem_ansi<true>;
  t[EXP_OP_ANSI2OEM] = body_oem_ansi<false>;
  t[EXP_OP_DBROUND] = body_dbround;
}
