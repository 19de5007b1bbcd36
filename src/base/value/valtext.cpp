/*
 * Turns numbers, texts and logical values into display text under pictures, and reads numbers and
 * logical words back. A picture parser first writes its mask into the destination; the formatters
 * then replace the codes in that same buffer, or compose elsewhere while the mask is still needed.
 * Numbers are written right-aligned into a digits area before signs, padding and literals join
 * them. Reading collects digits one by one and builds a plain integer or an expanded number.
 */
#include "base/value/valtext.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/hooks/env_access.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "base/value/times.h"

namespace {

constexpr int kWorkArea = 128;   // composition area of left-aligned and literal pictures
constexpr int kReadMask = 255;   // mask positions read back from display text

struct SEPARATORS {
  char decimal;
  char thousands;
};

// A blank decimal separator falls back to ".", but a blank thousands separator is kept; only 0
// becomes ",".
SEPARATORS separators() {
  char d = env_setting_char(27);
  if (d == ' ' || d == 0) d = '.';
  char t = env_setting_char(26);
  if (t == 0) t = ',';
  return {d, t};
}

// A NUL-terminated copy of a picture text cut to the longest picture.
struct PIC_TEXT {
  char buf[PIC_TEXT_MAX + 1];
  explicit PIC_TEXT(const char* text) {
    size_t n = text ? strnlen(text, PIC_TEXT_MAX) : 0;
    if (n) std::memcpy(buf, text, n);
    buf[n] = 0;
  }
};

// ---- digit writers -------------------------------------------------------------------
//
// Both write right-aligned into area[0, w) and return the first position
// used, -1 when the digits do not fit, -2 for a zero under "Z".

int clamp_decimals(const PIC_INFO& pic, int w) { return std::max(0, std::min<int>(pic.decimal_digits, w - 1)); }

// Fills from the right and writes no sign. With w 9, two decimals and commas, -1234 becomes
// "1,234.00" at positions 1 to 8, and 1 is returned.
int write_short(char* area, int w, int32_t v, const PIC_INFO& pic, SEPARATORS sep) {
  const int c = clamp_decimals(pic, w);
  int pos = w;
  if (c > 0) {
    pos -= c;
    std::memset(area + pos, '0', static_cast<size_t>(c));
    area[--pos] = sep.decimal;
  }
  // Negated as unsigned, since the lowest int32_t has no positive counterpart.
  uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  if (m == 0) {
    if (pic.zero_fill) return -2;
    // A picture that starts with its decimal point shows no "0" in front.
    if (pic.no_lead_zero) return pos;
    if (pos <= 0) return -1;
    area[--pos] = '0';
    return pos;
  }
  for (int k = 0; m != 0; ++k) {
    if (pic.commas && k > 0 && k % 3 == 0) {
      if (pos <= 0) return -1;
      area[--pos] = sep.thousands;
    }
    if (pos <= 0) return -1;
    area[--pos] = static_cast<char>('0' + m % 10);
    m /= 10;
  }
  return pos;
}

// Decimal digit at position p of an expanded number: 2k the tens and 2k + 1
// the units of digit byte k; positions outside the digit bytes read 0.
int digit_at(const NUM_TYPE& x, int p) {
  // Byte 0 is the exponent, so the digits start at position 2. Reading 0 elsewhere supplies the
  // zeros around the stored digits.
  if (p < 2 || p >= 2 * NUM_SIZE) return 0;
  const int b = x.b[p / 2];
  return (p & 1) ? b % 10 : b / 10;
}

int write_expanded(NUM_CTX& ctx, char* area, int w, const NUM_TYPE& n, const PIC_INFO& pic,
                   SEPARATORS sep) {
  const int c = clamp_decimals(pic, w);
  NUM_TYPE x = n;
  // The tests and positions below must see the rounded number: without decimals 9.6 becomes 10 and
  // takes one more digit.
  ctx.round(x, c);
  if (num_is_overflow(x)) return -1;
  if (num_is_short(x)) return write_short(area, w, num_short_value(x), pic, sep);
  const bool zero = num_is_zero(x);
  if (zero && pic.zero_fill) return -2;
  // The exponent counts the digit bytes in front of the point. 123.45 has the bytes 1, 23, 45 and
  // e 2: the units are at position 5, the first digit at 3, as byte 1 is below 10, and the
  // decimals at 6 and 7.
  const int e = zero ? 0 : (x.b[0] & 0x7F) - 64;
  const bool below_one = e <= 0;
  const int units = 2 * e + 1;  // position of the units digit
  const int first = below_one ? units : (x.b[1] < 10 ? 3 : 2);
  int pos = w;
  for (int p = units + c; p >= first; --p) {
    const int j = units - p;  // integer digit index, negative for decimals
    if (j == 0 && c > 0) {
      if (pos <= 0) return -1;
      area[--pos] = sep.decimal;
    } else if (j > 0 && pic.commas && j % 3 == 0) {
      if (pos <= 0) return -1;
      area[--pos] = sep.thousands;
    }
    // Only the "0" in front of the point may be dropped for lack of room, and only with
    // no_lead_zero: 0.25 in three positions gives ".25".
    if (pos <= 0) return (pic.no_lead_zero && below_one && j == 0) ? 0 : -1;
    area[--pos] = static_cast<char>('0' + digit_at(x, p));
  }
  return pos;
}

bool sign_equal(const PIC_SIGN& a, const PIC_SIGN& b) {
  return a.len == b.len && std::memcmp(a.text, b.text, a.len) == 0;
}

// ---- reading digits ------------------------------------------------------------------

// Collects the digits of a number as they come.
struct DIGIT_SCAN {
  uint8_t digits[2 * NUM_PREC_XXL];
  int kept = 0;               // significant digits kept
  int64_t whole = 0;          // whole digits from the first significant one
  int64_t lead_zeros = 0;     // decimal zeros in front of the first significant digit
  bool point = false;
  bool significant = false;

  // Zeros before the first significant digit count only behind the point, where they shift the
  // exponent: "00.0123" leaves lead_zeros 1 and the digits 1, 2, 3.
  void digit(int d) {
    if (!significant) {
      if (d == 0) {
        if (point) ++lead_zeros;
        return;
      }
      significant = true;
    }
    // whole goes on counting when the array is full, so a very long number loses its last digits
    // but not its size.
    if (!point) ++whole;
    if (kept < static_cast<int>(sizeof digits)) digits[kept++] = static_cast<uint8_t>(d);
  }

  // The expanded number; returns its exponent byte.
  uint8_t build(NUM_TYPE& out, bool negative, int prec) const {
    num_clear(out);
    if (!significant) return 0;
    // Digit pairs must meet at the decimal point, so an odd count starts with half a pair: 123 is
    // stored as 1, 23 and 0.05 as 5.
    const int odd = ((whole + lead_zeros) & 1) ? 1 : 0;
    // Digits beyond the precision are cut off, not rounded.
    const int take = std::min(kept, 2 * prec - odd);
    // 123 gives 66, two bytes before the point; 0.0012 gives 63.
    const int64_t e = whole > 0 ? 64 + (whole + 1) / 2 : 64 - lead_zeros / 2;
    if (e > NUM_EXP_MAX) {
      num_set_overflow(out, negative);
      return out.b[0];
    }
    if (e < NUM_EXP_MIN) return 0;
    for (int i = 0; i < take; ++i) {
      const int q = i + odd;
      out.b[1 + q / 2] = static_cast<uint8_t>(out.b[1 + q / 2] + ((q & 1) ? digits[i] : digits[i] * 10));
    }
    out.b[0] = static_cast<uint8_t>(e | (negative ? 0x80 : 0));
    return out.b[0];
  }
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- pouring into a mask -------------------------------------------------------------

inline bool mask_is_literal(unsigned char code) { return code >= PIC_LITERAL_MIN; }

// The display words of a choice text: first for true, second for false.
struct WORDS {
  // yes and no point into this buffer, so they are valid only as long as the object lives.
  std::vector<char> items;
  const char* yes = "";
  const char* no = "";
  WORDS(const char* choices, bool rtl, bool upper) {
    const char* text = choices && *choices ? choices : (rtl ? PIC_LOGICAL_WORDS_HEB : PIC_LOGICAL_WORDS);
    const size_t n = std::strlen(text);
    items.assign(n + 2, 0);
    std::vector<char> seps(n + 2, 0);
    char* end = str_split_list(items.data(), seps.data(), text, upper, true);
    yes = items.data();
    // With a single word, no lands on the second closing NUL and is an empty word.
    if (yes != end) no = yes + std::strlen(yes) + 1;
  }
};

}  // namespace

// ---- numbers ---------------------------------------------------------------------------

int NUM_CTX::to_text_rec(char* dst, int32_t dst_len, const NUM_TYPE& n, const PIC_INFO& pic) {
  // dst must hold the mask of pic on entry. Returns the display length, or dst_len when stars fill
  // a destination that is too short.
  if (!dst || dst_len <= 0) return 0;
  const int32_t disp = pic.display_len;
  if (disp > dst_len) {
    std::memset(dst, '*', static_cast<size_t>(dst_len));
    return dst_len;
  }
  if (disp < dst_len) std::memset(dst + disp, ' ', static_cast<size_t>(dst_len - disp));
  if (disp <= 0) return 0;

  int lits = 0;
  if (pic.literal_count)
    for (int32_t i = 0; i < disp; ++i) lits += dst[i] != PIC_DIGIT;

  if (num_is_overflow(n)) {
    std::memset(dst, '*', static_cast<size_t>(disp));
    return disp;
  }
  // Under a picture without negative the minus is dropped: -5 shows as 5 with the positive sign
  // texts.
  const bool neg = pic.negative && num_is_negative(n);
  const PIC_SIGN& pre = neg ? pic.neg_prefix : pic.pos_prefix;
  const PIC_SIGN& suf = neg ? pic.neg_suffix : pic.pos_suffix;
  const int P = pre.len, S = suf.len;
  const int w = disp - P - S;
  const SEPARATORS sep = separators();

  char local[kWorkArea];
  std::vector<char> big;
  char* wk = dst;
  // With literals the mask in dst is needed again for the pouring at the end, so the number is
  // composed elsewhere. A right-aligned number without literals is written straight over the mask.
  if (pic.left || lits > 0) {
    if (disp <= kWorkArea) {
      wk = local;
    } else {
      big.resize(static_cast<size_t>(disp));
      wk = big.data();
    }
  }
  char* area = wk + P;
  int r = num_is_short(n) ? write_short(area, w, num_short_value(n), pic, sep)
                          : write_expanded(*this, area, w, n, pic, sep);
  // The free positions must cover the literals, which w includes: with w 8 and two literals, six
  // digits leave r at 2 and fit, while seven leave 1 and give stars. The test also catches the
  // negative results.
  if (r < lits) {
    std::memset(dst, r == -2 ? pic.zero_char : '*', static_cast<size_t>(disp));
    return disp;
  }
  // The literal positions come out of the digits area.
  if (lits > 0) std::memmove(area + r - lits, area + r, static_cast<size_t>(w - r));
  r -= lits;
  const int wd = w - lits;
  const int digits = wd - r;
  const char pad = pic.pad_char;
  // With padding, the fill goes between digits and suffix, which keeps the suffix at the right
  // edge. Without it the suffix follows the digits and blanks close the field.
  if (pic.left) {
    std::memmove(area, area + r, static_cast<size_t>(digits));
    std::memcpy(wk, pre.text, static_cast<size_t>(P));
    if (pic.pad) {
      std::memset(area + digits, pad, static_cast<size_t>(r));
      std::memcpy(area + wd, suf.text, static_cast<size_t>(S));
    } else {
      std::memcpy(area + digits, suf.text, static_cast<size_t>(S));
      std::memset(area + digits + S, ' ', static_cast<size_t>(r));
    }
  } else if (pic.pad) {
    // The padding stands between sign and digits: prefix "-", pad "*" and the number 12 in six
    // positions give "-***12".
    std::memcpy(wk, pre.text, static_cast<size_t>(P));
    std::memset(area, pad, static_cast<size_t>(r));
    std::memcpy(area + wd, suf.text, static_cast<size_t>(S));
  } else {
    // Here the prefix moves up to the digits, as in "   -12". The digits start at wk + P + r, so
    // blanks and prefix end just in front of them.
    std::memset(wk, ' ', static_cast<size_t>(r));
    std::memcpy(wk + r, pre.text, static_cast<size_t>(P));
    std::memcpy(area + wd, suf.text, static_cast<size_t>(S));
  }

  if (lits == 0) {
    if (wk != dst) std::memcpy(dst, wk, static_cast<size_t>(disp));
    return disp;
  }
  // A suffix shorter than the picture's suffix width: the literals in front
  // of the suffix area move right, so that the digits keep to the right.
  const int shift = pic.suffix_width - S;
  if (shift > 0) {
    // Runs from right to left, so that a literal already moved is not met again.
    for (int32_t i = disp - pic.suffix_width - 1; i >= 0; --i) {
      if (dst[i] != PIC_DIGIT) {
        dst[i + shift] = dst[i];
        dst[i] = PIC_DIGIT;
      }
    }
  }
  // The digit positions take the composed characters in order, signs and padding included: 1234
  // under two digits, "/" and two digits gives "12/34".
  int k = 0;
  for (int32_t i = 0; i < disp; ++i)
    if (dst[i] == PIC_DIGIT) dst[i] = wk[k++];
  return disp;
}

int NUM_CTX::to_text(char* dst, int32_t dst_len, const NUM_TYPE& n, const char* picture) {
  if (!dst || dst_len <= 0) return 0;
  PIC_INFO pic;
  const PIC_TEXT text(picture);
  PICTURE(owner_).parse_numeric(&pic, reinterpret_cast<PIC_MASK*>(dst), dst_len, text.buf, false);
  return to_text_rec(dst, dst_len, n, pic);
}

int NUM_CTX::to_text_auto(const NUM_TYPE& n, char* dst, int32_t len) {
  if (!dst || len <= 0) return 0;
  if (num_is_overflow(n)) {
    std::memset(dst, '*', static_cast<size_t>(len));
    return len;
  }
  if (num_is_zero(n)) {
    dst[0] = '0';
    if (len > 1) std::memset(dst + 1, ' ', static_cast<size_t>(len - 1));
    return 1;
  }
  if (num_is_short(n)) {
    // Ten-digit integers of the short form need one digit more than "N9L".
    const int32_t v = num_short_value(n);
    const bool ten = v >= 1000000000 || v <= -1000000000;
    return to_text(dst, len, n, ten ? "N10L" : "N9L");
  }
  int whole = 0, decimals = 0;
  digit_counts(n, &whole, &decimals);
  // The limits leave room in picture for "N", the point and the NUL. Three whole digits and two
  // decimals give "N###.##".
  whole = std::clamp(whole, 0, PIC_TEXT_MAX / 2);
  decimals = std::clamp(decimals, 0, PIC_TEXT_MAX / 2 - 2);
  char picture[PIC_TEXT_MAX + 1];
  int k = 0;
  picture[k++] = 'N';
  for (int i = 0; i < whole; ++i) picture[k++] = '#';
  if (decimals > 0) {
    picture[k++] = '.';  // the picture language's decimal point
    for (int i = 0; i < decimals; ++i) picture[k++] = '#';
  }
  picture[k] = 0;
  return to_text(dst, len, n, picture);
}

// Takes digits wherever they stand and passes over other characters. A "-" may also follow the
// digits: with "." as decimal separator, "1,234.5-" reads as -1234.5.
uint8_t NUM_CTX::from_digits(NUM_TYPE& out, const char* text, int32_t len) {
  const char dec = separators().decimal;
  DIGIT_SCAN scan;
  bool negative = false;
  for (int32_t i = 0; text && i < len; ++i) {
    const char c = text[i];
    if (is_digit(c)) scan.digit(c - '0');
    else if (c == dec) scan.point = true;
    else if (c == '-') negative = true;
  }
  return scan.build(out, negative, num_precision());
}

void NUM_CTX::from_text(NUM_TYPE& out, const char* text, int32_t len, const char* picture) {
  if (!text || len < 0) len = 0;
  const bool have_pic = picture && *picture;
  PIC_INFO pic{};
  PIC_MASK mask[kReadMask];
  int32_t limit = len;
  if (have_pic) {
    std::memset(mask, PIC_DIGIT, sizeof mask);
    const PIC_TEXT cut(picture);
    PICTURE(owner_).parse_numeric(&pic, mask, kReadMask, cut.buf, false);
    limit = std::min({len, pic.display_len, static_cast<int32_t>(kReadMask)});
  }
  auto output = [&](int32_t i) { return !have_pic || mask[i] == PIC_DIGIT; };

  // The sign text to look for.
  const PIC_SIGN* look = nullptr;
  bool look_neg = false;
  if (have_pic && pic.negative) {
    // The sign is told by the part where the two forms differ: the suffix when the prefixes are
    // equal, else the prefix. The negative text is looked for if there is one, otherwise the
    // positive text; look_neg remembers which.
    if (sign_equal(pic.pos_prefix, pic.neg_prefix)) {
      look_neg = pic.neg_suffix.len > 0;
      look = look_neg ? &pic.neg_suffix : &pic.pos_suffix;
    } else {
      look_neg = pic.neg_prefix.len > 0;
      look = look_neg ? &pic.neg_prefix : &pic.pos_prefix;
    }
  }

  const SEPARATORS sep = separators();
  DIGIT_SCAN scan;
  int64_t count = 0, decimals = 0;
  uint32_t value = 0;
  bool tried = false, matched = false;
  int32_t i = 0;
  while (i < limit && (!output(i) || text[i] == ' ')) ++i;
  for (; i < limit; ++i) {
    if (!output(i)) continue;
    const char c = text[i];
    if (is_digit(c)) {
      scan.digit(c - '0');
      ++count;
      if (scan.point) ++decimals;
      // Nine digits fit 32 bits. From the tenth on value is incomplete, and the result is built
      // from scan instead.
      if (count <= 9) value = value * 10 + static_cast<uint32_t>(c - '0');
      continue;
    }
    if (c == sep.decimal) {
      scan.point = true;
      continue;
    }
    // The sign text is matched once, at the first other character.
    if (c == sep.thousands || tried || !look) continue;
    tried = true;
    int32_t j = i;
    int k = 0;
    while (k < look->len) {
      while (j < limit && !output(j)) ++j;
      if (j >= limit || text[j] != look->text[k]) break;
      ++j;
      ++k;
    }
    // A full match resumes the scan right behind the sign text. Failing that, a plain "-" or "+"
    // still counts: "-5" is negative even where the picture marks negatives with "(".
    if (k == look->len) {
      matched = true;
      if (j > i) i = j - 1;
    } else {
      matched = (c == '-' && look_neg) || (c == '+' && !look_neg);
    }
  }
  // When the positive text was looked for, the number is negative only if some other character
  // stood in its place; digits alone are positive.
  const bool negative = look && (look_neg ? matched : (tried && !matched));
  // Leading zeros count towards the nine digits. "12.0" has a decimal and is built as an expanded
  // number, while "12." stays an integer.
  if (decimals > 0 || count > 9) {
    scan.build(out, negative, num_precision());
    return;
  }
  const auto v = static_cast<int32_t>(value);
  num_from_int(out, negative ? -v : v);
}

// ---- lists, keywords and reordering ----------------------------------------------------

char* str_split_list(char* buf, char* seps, const char* text, bool upper, bool no_range) {
  // buf needs the text length plus 2. "A-B, C" with ranges allowed gives A, B and C, each closed
  // by a NUL, one more NUL behind them, and seps "-,". The returned pointer is at that last NUL.
  char* out = buf;
  char* sp = seps;
  if (!text) text = "";
  const size_t n = std::strlen(text);
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    // A backslash takes the next character as it is, so "a\,b" is one item. The trail byte of a
    // double-byte character can have the same value and is no escape.
    if (c == '\\' && i + 1 < n && !dbcs_is_trail(text, static_cast<int32_t>(i))) {
      *out++ = text[++i];
      continue;
    }
    if (c == ',' || (c == '-' && !no_range)) {
      *out++ = 0;
      if (sp) *sp++ = c;
      while (i + 1 < n && text[i + 1] == ' ') ++i;
      continue;
    }
    *out++ = c;
  }
  *out++ = 0;
  *out = 0;
  if (sp) *sp = 0;
  if (upper) str_upper_n(buf, static_cast<int32_t>(out - buf));
  return out;
}

int pic_is_asis(const char* text, int32_t len) {
  if (!text || len <= 0) return 1;
  // Only the bytes present are compared, so "AS" passes, as does an empty text; whatever follows
  // "ASIS" is ignored.
  const size_t n = strnlen(text, static_cast<size_t>(std::min<int32_t>(len, 4)));
  return std::memcmp(text, "ASIS", n) == 0 ? 1 : 0;
}


// ---- the formatters of a context -------------------------------------------------------

PIC_FMT::PIC_FMT(NUM_CTX* num, GCTX* owner)
    : owner_(owner), own_num_(owner), num_(num ? num : &own_num_), picture_(owner) {}

int PIC_FMT::alpha_to_text(char* dst, int32_t dst_len, const char* value, int32_t value_len,
                           const char* picture, const char* choices, bool apply_case) {
  if (!dst || dst_len <= 0) return 0;
  if (!value || value_len < 0) value_len = 0;
  PIC_INFO pic{};
  const PIC_TEXT text(picture);
  auto* mask = reinterpret_cast<unsigned char*>(dst);
  picture_.parse_alpha(&pic, mask, dst_len, text.buf, false, apply_case);
  const int32_t shown = std::min(pic.display_len, dst_len);

  // Literals and case need a walk over the positions. Mask and output share dst, so each code is
  // read before its position is written, and literals stay by being skipped.
  if (pic.literal_count > 0 || apply_case) {
    int32_t v = 0;
    for (int32_t i = 0; i < shown; ++i) {
      const unsigned char code = mask[i];
      if (mask_is_literal(code)) continue;
      if (v >= value_len) {
        dst[i] = ' ';
        continue;
      }
      if (v + 1 < value_len && dbcs_is_lead(value, v)) {
        // A double-byte character needs two free positions in a row.
        if (i + 1 >= shown || mask_is_literal(mask[i + 1])) {
          // The character is not split: this position goes blank and v stays, so the same
          // character is tried again at the next one.
          dst[i] = ' ';
          continue;
        }
        dst[i] = value[v];
        dst[i + 1] = value[v + 1];
        v += 2;
        ++i;
        continue;
      }
      char c = value[v++];
      if (apply_case && code == PIC_UPPER) str_upper_n(&c, 1);
      else if (apply_case && code == PIC_LOWER) str_lower_n(&c, 1);
      dst[i] = c;
    }
  } else {
    int32_t k = std::min(value_len, shown);
    // A cut behind a lead byte would leave half a character, so that byte is dropped and its place
    // blanked.
    if (k > 0 && k < value_len && dbcs_is_lead(value, k - 1)) --k;
    if (k > 0) std::memcpy(dst, value, static_cast<size_t>(k));
    if (k < shown) std::memset(dst + k, ' ', static_cast<size_t>(shown - k));
  }
  if (shown < dst_len) std::memset(dst + shown, ' ', static_cast<size_t>(dst_len - shown));

  // A value cut by the display is completed from the choices: in three positions "Monday" shows as
  // "Mon", which matches the item "Monday". The item is then written whole, beyond the display if
  // dst_len allows.
  if (value_len > pic.display_len && choices && *choices) {
    int32_t t = shown;
    while (t > 0 && dst[t - 1] == ' ') --t;
    const size_t n = std::strlen(choices);
    std::vector<char> items(n + 2), seps(n + 2);
    char* end = str_split_list(items.data(), seps.data(), choices, false, false);
    const unsigned char* up = case_table_upper();
    int idx = 0;
    for (char* item = items.data(); item < end && *item; item += std::strlen(item) + 1, ++idx) {
      const auto len = static_cast<int32_t>(std::strlen(item));
      // An item followed by "-" opens a range and is passed over; one shorter than the shown text
      // cannot begin with it.
      if (seps[static_cast<size_t>(idx)] == '-' || len < t) continue;
      bool same = true;
      for (int32_t i = 0; i < t && same; ++i)
        same = up[static_cast<unsigned char>(item[i])] == up[static_cast<unsigned char>(dst[i])];
      if (!same) continue;
      const int32_t k = std::min(len, dst_len);
      std::memcpy(dst, item, static_cast<size_t>(k));
      if (k < dst_len) std::memset(dst + k, ' ', static_cast<size_t>(dst_len - k));
      break;
    }
  }
  return pic.rtl;
}

int PIC_FMT::logical_to_text(char* dst, int32_t len, int value, const char* picture, const char* choices) {
  if (!dst || len <= 0) return 0;
  PIC_INFO pic{};
  const PIC_TEXT text(picture);
  auto* mask = reinterpret_cast<unsigned char*>(dst);
  picture_.parse_logical(&pic, mask, len, text.buf, false);
  if (len < pic.display_len) {
    std::memset(dst, '*', static_cast<size_t>(len));
    return pic.rtl;
  }
  const WORDS words(choices, pic.rtl != 0, false);
  const char* word = value ? words.yes : words.no;
  char shown[PIC_LOGICAL_WORD_MAX];
  // Padding the word to a fixed length blanks the positions behind a short word: "Yes" gives "Yes
  // " in five positions and "Y" in one.
  const size_t wl = strnlen(word, PIC_LOGICAL_WORD_MAX);
  std::memcpy(shown, word, wl);
  std::memset(shown + wl, ' ', sizeof shown - wl);
  int k = 0;
  for (int32_t i = 0; i < pic.display_len; ++i) {
    if (mask_is_literal(mask[i])) continue;
    dst[i] = k < PIC_LOGICAL_WORD_MAX ? shown[k++] : ' ';
  }
  if (pic.display_len < len) std::memset(dst + pic.display_len, ' ', static_cast<size_t>(len - pic.display_len));
  return pic.rtl;
}

// Returns 0 when the text was read, and 1 with truth untouched when neither word fits. The
// caller's text is turned to upper case in place to match the words; a blank text is false.
int PIC_FMT::logical_from_text(char* text, int32_t len, int* truth, const char* choices, int rtl) {
  const WORDS words(choices, rtl != 0, true);
  int32_t t = text && len > 0 ? static_cast<int32_t>(strnlen(text, static_cast<size_t>(len))) : 0;
  while (t > 0 && text[t - 1] == ' ') --t;
  if (t == 0) {
    if (truth) *truth = 0;
    return 0;
  }
  str_upper_n(text, t);
  const char* pair[2] = {words.yes, words.no};
  for (int w = 0; w < 2; ++w) {
    // Only the shorter length is compared, so "Y" and "YESTERDAY" both match "YES". The true word
    // is tried first and wins if both fit; an empty word fits whatever text is left.
    const auto n = std::min<size_t>(static_cast<size_t>(t), std::strlen(pair[w]));
    if (std::memcmp(text, pair[w], n) == 0) {
      if (truth) *truth = w == 0 ? 1 : 0;
      return 0;
    }
  }
  return 1;
}

// Returns the picture's rtl mark for dates and 0 for times and numbers; the length goes to
// out_len. With pic given, dst must already hold its mask.
int PIC_FMT::value_to_text(char* dst, int32_t len, const NUM_TYPE& value, char letter, const char* picture,
                           int32_t* out_len, const PIC_INFO* pic) {
  if (out_len) *out_len = 0;
  if (!dst || len <= 0) return 0;
  int used = 0;
  int rtl = 0;
  if (letter == 'D' || letter == 'T') {
    const int32_t whole = num_is_short(value) ? num_short_value(value) : num_to_long(value, num_->prec());
    const PIC_TEXT text(picture);
    if (letter == 'D') {
      PIC_INFO parsed;
      if (!pic) {
        picture_.parse_date(&parsed, reinterpret_cast<PIC_MASK*>(dst), len, text.buf, false);
        pic = &parsed;
      }
      used = date_to_text_rec(dst, len, whole, *pic, false);
      rtl = pic->rtl;
    } else {
      used = time_to_text_ex(dst, len, whole, text.buf, false, pic, false);
    }
  } else {
    used = pic ? num_->to_text_rec(dst, len, value, *pic) : num_->to_text(dst, len, value, picture);
  }
  // The clamp keeps the blank fill inside dst, whatever length the formatter returned.
  used = std::clamp(used, 0, static_cast<int>(len));
  if (used < len) std::memset(dst + used, ' ', static_cast<size_t>(len - used));
  if (out_len) *out_len = used;
  return rtl;
}
