// Field storage conversion.
#include "fm/def/stor_conv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/core/blob.h"
#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/text/byte_order.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/value/dates.h"
#include "base/value/times.h"
#include "fm/def/num_digits.h"
#include "fm/gw/dbms_table.h"
#include "props/list/prop_list.h"
#include "settings/collate.h"
#include "settings/db_sections.h"
#include "settings/env_context.h"
#include "settings/env_record.h"

// The row's position is the storage number that a field definition carries, so rows can't be moved
// or inserted. Row 0 answers for numbers outside 1 to 30. The attribute letter is what
// usable_storage matches against the field, and the row's extra bytes are those a framed form adds
// to the field length: 1 for the LString length byte or the ZString end byte, 2 for a memo's
// count.
const STORAGE_TYPE STORAGE_TYPES[STOR_TYPE_COUNT] = {
    {"??", 0, 0, 0, 0},
    {"String", 'A', 0, 0, 0},
    {"LString", 'A', 0, 1, 1},
    {"ZString", 'A', 0, 1, 0},
    {"Signed Integer", 'N', 0, 0, 1},
    {"Unsigned Integer", 'N', 0, 0, 1},
    {"Float", 'N', 0, 0, 1},
    {"Float MS-Basic", 'N', 0, 0, 1},
    {"Float Decimal", 'N', 0, 0, 2},
    {"Packed Decimal", 'N', 0, 0, 2},
    {"Numeric", 'N', 0, 0, 2},
    {"Character Number", 'N', 0, 0, 2},
    {"String Number", 'N', 0, 0, 2},
    {"Quarn Number", 'N', 0, 0, 0},
    {"C-ISAM Decimal", 'N', 0, 0, 0},
    {"Integer Logical", 'B', 0, 0, 1},
    {"String Logical", 'B', 0, 0, 0},
    {"Integer Date", 'D', 0, 0, 1},
    {"Integer Date - 1901", 'D', 0, 0, 1},
    {"String Date", 'D', 0, 0, 0},
    {"YYMD Date", 'D', 0, 0, 1},
    {"Quarn Date", 'D', 0, 0, 0},
    {"Quarn Date - 1901", 'D', 0, 0, 0},
    {"Integer Time", 'T', 0, 0, 1},
    {"String Time", 'T', 0, 0, 0},
    {"HMSH Time", 'T', 0, 0, 1},
    {"Quarn Time", 'T', 0, 0, 0},
    {"String Memo", 'M', 1, 2, 0},
    {"Quarn Memo", 'M', 1, 2, 0},
    {"Binary Large Object", 'O', 1, 0, 0},
    {"Extended Float", 'N', 0, 0, 1},
};

// An unknown number gets row 0 instead of an error, so callers can read the result unchecked;
// fld_def_stored_len then adds no extra bytes.
const STORAGE_TYPE& storage_type(int32_t storage) {
  return storage >= 1 && storage <= 30 ? STORAGE_TYPES[storage] : STORAGE_TYPES[0];
}

namespace {

// ---- small helpers ----

// The class of an attribute: D and T count as N, M as A, V as O.
char attr_class(char attribute) {
  // Dates and times travel as a NUM_TYPE holding a count of days or seconds, so they share the
  // number paths. Memos are blank-filled text like strings. An attribute not listed is its own
  // class.
  switch (attribute) {
    case 'D':
    case 'T':
      return 'N';
    case 'M':
      return 'A';
    case 'V':
      return 'O';
    default:
      return attribute;
  }
}

// Memos count as alpha too, because the test is on the class and not on the attribute letter.
bool is_alpha(const FLD_DEF* f) { return attr_class(f->attribute) == 'A'; }

// The storage number when it serves the field's class, else 0.
int32_t usable_storage(const FLD_DEF* f) {
  // The match is by class on both sides, so a 'D' field may use storage 4 (Signed Integer, 'N'):
  // both fall in class N. A string field with storage 4 gives 0, and the converters then refuse
  // it.
  const int32_t s = f->storage;
  if (s < 1 || s > 30) return 0;
  return attr_class(STORAGE_TYPES[s].attribute) == attr_class(f->attribute) ? s : 0;
}

// A number in a record's values (at any offset: read and written by copy).
NUM_TYPE num_in(const void* p) {
  NUM_TYPE n;
  std::memcpy(n.b, p, NUM_SIZE);
  return n;
}

// Short numbers are read directly; the others are converted at the precision of the converter's
// number context.
int32_t num_as_long(const STOR_CONV& c, const NUM_TYPE& n) {
  return num_is_short(n) ? num_short_value(n) : num_to_long(n, c.num.prec());
}

uint32_t num_as_uint(const NUM_TYPE& n) {
  if (num_is_short(n)) {
    const int32_t v = num_short_value(n);
    // A negative short number becomes 0. A plain cast would turn -5 into 4294967291 and store that
    // in an unsigned field.
    return v < 0 ? 0u : static_cast<uint32_t>(v);
  }
  return num_to_uint(n);
}

void num_set_uint(NUM_TYPE& out, uint32_t v) {
  // From 2147483648 up the value no longer fits int32_t, and num_from_int would make it negative,
  // so the upper half goes through num_from_uint.
  if (v < 0x80000000u)
    num_from_int(out, static_cast<int32_t>(v));
  else
    num_from_uint(out, v);
}

void put_uint(uint8_t* out, int32_t n, uint32_t v) {
  // Writes the low n bytes, lowest first, so a caller has to bring the value into the width
  // beforehand. Signed values come in as two's complement: -1 at length 2 gives FF FF. For lengths
  // other than 1, 2 and 4 nothing is written.
  if (n == 1) {
    out[0] = static_cast<uint8_t>(v);
  } else if (n == 2) {
    bytes::put_le16(out, static_cast<uint16_t>(v));
  } else if (n == 4) {
    bytes::put_le32(out, v);
  }
}

bool xxl(const STOR_CONV& c) { return c.num.prec() == NUM_PREC_XXL; }

// The capacity of a float storage in digits.
bool float_v430() {
  // The environment is read once per process, at the first call; a later change of the variable
  // has no effect. The answer is true unless the variable starts with N or n. It decides the digit
  // capacity of 4-byte floats in fld_storage_check.
  static const bool on = [] {
    const char* v = std::getenv("QN_FLOAT_V430");
    return !(v && (v[0] == 'N' || v[0] == 'n'));
  }();
  return on;
}

// ---- sortable decimals ----

void sortable_to(const STOR_CONV& c, const NUM_TYPE& in, uint8_t* out, int32_t n, bool cisam) {
  // Makes a form whose plain unsigned byte order is the numeric order. Expanded, byte 0 holds the
  // sign bit and the exponent, the rest two decimal digits a byte. The number 5 is 41 05 and is
  // stored as C1 05; -5 is C1 05 and is stored as 3E FA, which sorts before it.
  NUM_TYPE x = in;
  num_expand(x);
  // Digit bytes past this limit count as zero. For a negative number they are still complemented,
  // so its tail is filled with 255 (99 in the C-ISAM form) and not with 0.
  const int32_t limit = xxl(c) ? 20 : 10;
  const bool neg = (x.b[0] & 0x80) != 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t b = i < limit && i < NUM_SIZE ? x.b[i] : 0;
    // A positive number gets the top bit set; complementing a negative one clears it. All
    // negatives therefore sort before all positives, and a larger negative exponent sorts lower.
    if (i == 0)
      out[0] = neg ? static_cast<uint8_t>(~b) : static_cast<uint8_t>(b | 0x80);
    else
      out[i] = neg ? static_cast<uint8_t>((cisam ? 99 : 255) - b) : b;
  }
}

// Undoes sortable_to: the top bit of the first byte tells whether the rest was complemented. The
// same cisam choice must be passed as when writing, since 99 - b and 255 - b give different
// digits.
void sortable_from(const uint8_t* in, int32_t n, NUM_TYPE& out, bool cisam) {
  num_clear(out);
  // An empty field reads as zero.
  if (n <= 0) return;
  const bool positive = (in[0] & 0x80) != 0;
  // Bytes beyond the size of a number are ignored, and a shorter field leaves the remaining digit
  // bytes at the zero set above.
  const int32_t m = std::min<int32_t>(n, NUM_SIZE);
  for (int32_t i = 0; i < m; ++i) {
    if (i == 0)
      out.b[0] = positive ? static_cast<uint8_t>(in[0] & 0x7F) : static_cast<uint8_t>(~in[0]);
    else
      out.b[i] = positive ? in[i] : static_cast<uint8_t>((cisam ? 99 : 255) - in[i]);
  }
  // An exponent part of 0 means zero, so stray digit bytes are dropped. The form 80 00 00 00,
  // which fld_blank_storage writes, comes back as a clean zero this way.
  if ((out.b[0] & 0x7F) == 0) num_clear(out);
}

// ---- digit forms ----

// Packed BCD of 2n-1 digits and a sign nibble.
void packed_to(STOR_CONV& c, const FLD_DEF* f, const NUM_TYPE& v, uint8_t* out, int32_t n) {
  // Two digits a byte, less the last nibble, which holds the sign: 3 bytes hold 5 digits.
  const int digits = 2 * n - 1;
  // A number of at most nine digit bytes with no more decimals than the
  // field's, up to 18 digits: its digits at the field's decimals straight
  // from its value (as num_fixed_digits gives them, nothing to round).
  NUM_LANE x;
  if (digits <= 18 && f->dec <= digits && num_lane_load(x, v)) {
    // The lane gives the value as m / 100^s. With m 1234 and s 1 (12.34) and three decimals the
    // shift is 3 - 2 = 1, so units becomes 12340 and, in 3 bytes, is stored as 12 34 0C.
    const int shift = f->dec - 2 * x.s;
    const uint64_t mag = x.m < 0 ? 0u - static_cast<uint64_t>(x.m) : static_cast<uint64_t>(x.m);
    uint64_t units = 0;
    // A negative shift would need rounding, and an overflow or too many digits can't be laid out
    // here. Those cases fall through to num_fixed_digits below; nothing has been written to out
    // yet.
    if (shift >= 0 && shift <= 18 &&
        !__builtin_mul_overflow(mag, num_binary_detail::P10[shift], &units) &&
        units < num_binary_detail::P10[digits]) {
      // D marks a negative number. A positive one takes C, or F when the converter's packed_sign_f
      // is set.
      const uint32_t sign = x.m < 0 ? 0xDu : (c.packed_sign_f ? 0xFu : 0xCu);
      // From the last byte back: the sign nibble, then two digits a byte.
      out[n - 1] = static_cast<uint8_t>((units % 10u) << 4 | sign);
      units /= 10u;
      for (int32_t i = n - 2; i >= 0; --i) {
        const uint32_t lo = static_cast<uint32_t>(units % 10u);
        units /= 10u;
        out[i] = static_cast<uint8_t>((units % 10u) << 4 | lo);
        units /= 10u;
      }
      return;
    }
  }
  char d[2 * 19];
  bool neg = false;
  // A number that can't be given in the field's digits is stored as all zero bytes, with a zero
  // sign nibble as well; packed_from reads that as 0.
  if (!num_fixed_digits(c.num, v, digits - f->dec, f->dec, d, &neg)) {
    std::memset(out, 0, static_cast<std::size_t>(n));
    return;
  }
  // With an odd count of digits the last low nibble has no digit left and takes the sign.
  for (int32_t i = 0; i < n; ++i) {
    const int hi = d[2 * i] - '0';
    const int lo = 2 * i + 1 < digits ? d[2 * i + 1] - '0' : (neg ? 0xD : (c.packed_sign_f ? 0xF : 0xC));
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
}

void packed_from(STOR_CONV& c, const FLD_DEF* f, const uint8_t* in, int32_t n, NUM_TYPE& out) {
  // The reverse of packed_to: 2n - 1 digit nibbles and a sign nibble at the end.
  const int digits = 2 * n - 1;
  const int prec = c.num.prec();
  // Up to 18 digits, every nibble a digit: the number built from their
  // value, as their digit text gives it (num_from_binary_lane's form).
  if (digits <= 18 && prec >= 9) {
    // Two digits a byte, the last byte's high nibble the last digit.
    uint64_t v = 0;
    // Bad nibbles are gathered over the whole loop and tested afterwards. When one is found, v is
    // meaningless and the digit text road below reads the field again.
    uint32_t bad = 0;
    for (int32_t i = 0; i + 1 < n; ++i) {
      const uint32_t hi = in[i] >> 4, lo = in[i] & 0xFu;
      bad |= (hi > 9) | (lo > 9);
      v = v * 100u + hi * 10u + lo;
    }
    const uint32_t last = in[n - 1] >> 4;
    bad |= last > 9;
    v = v * 10u + last;
    // More decimals than digits would make the whole part's length negative, so all digits are
    // taken as decimals then.
    const int dec = std::min<int>(f->dec, digits);
    // Zero is answered before the sign is looked at, so a stored negative zero reads as plain
    // zero.
    if (!bad && v == 0) {
      num_clear(out);
      return;
    }
    // The number counts its decimals in pairs, so an odd count gets one more digit. For 12 34 0C
    // at three decimals v is 12340; it becomes 123400 with (3 + 1) / 2 = 2 pairs, which is 123400
    // / 10000 = 12.34.
    if (!bad && dec % 2) v *= 10u;
    if (!bad && v < num_binary_detail::LANE_MAX) {
      num_binary_detail::lane_number(out, v, (dec + 1) / 2, (in[n - 1] & 0xF) == 0xD);
      return;
    }
  }
  char d[2 * 19];
  for (int i = 0; i < digits; ++i) {
    const int nib = (i % 2 == 0) ? in[i / 2] >> 4 : in[i / 2] & 0xF;
    // A nibble above 9 is handed on as a blank, not as a digit.
    d[i] = nib <= 9 ? static_cast<char>('0' + nib) : ' ';
  }
  // D alone means negative; any other sign nibble, C, F and 0 among them, reads as positive.
  const bool neg = (in[n - 1] & 0xF) == 0xD;
  const int dec = std::min<int>(f->dec, digits);
  num_from_digit_text(out, d, digits - dec, d + digits - dec, dec, neg, prec);
}

// The last digit and the sign share one character, found by the digit's value: +3 is C and -3 is
// L. In 5 bytes -123 is stored as 0012L. Both tables must stay in digit order, because
// numeric_from uses the position found as the digit.
constexpr char OVERPUNCH_POS[] = "{ABCDEFGHI";
constexpr char OVERPUNCH_NEG[] = "}JKLMNOPQR";

void numeric_to(STOR_CONV& c, const FLD_DEF* f, const NUM_TYPE& v, uint8_t* out, int32_t n) {
  char d[40];
  bool neg = false;
  // Without digits the field is filled with '0'. The last character is then a plain digit, which
  // numeric_from accepts as positive, so the field reads as 0.
  if (!num_fixed_digits(c.num, v, n - f->dec, f->dec, d, &neg)) {
    std::memset(out, '0', static_cast<std::size_t>(n));
    return;
  }
  // d holds 40 characters; fld_to_storage and fld_from_storage limit n to 38 before they call
  // these two functions.
  std::memcpy(out, d, static_cast<std::size_t>(n));
  const int last = d[n - 1] - '0';
  out[n - 1] = static_cast<uint8_t>(neg ? OVERPUNCH_NEG[last] : OVERPUNCH_POS[last]);
}

void numeric_from(STOR_CONV& c, const FLD_DEF* f, const uint8_t* in, int32_t n, NUM_TYPE& out) {
  char d[40];
  std::memcpy(d, in, static_cast<std::size_t>(n));
  bool neg = false;
  const char last = d[n - 1];
  // strchr also finds the string's closing null, so a last byte of 0 would match at position 10
  // and give a character that is no digit; the test of last rules that out. The same holds for the
  // positive table.
  if (const char* p = std::strchr(OVERPUNCH_NEG, last); p && last) {
    neg = true;
    d[n - 1] = static_cast<char>('0' + (p - OVERPUNCH_NEG));
  } else if (const char* q = std::strchr(OVERPUNCH_POS, last); q && last) {
    d[n - 1] = static_cast<char>('0' + (q - OVERPUNCH_POS));
  }
  const int dec = std::min<int>(f->dec, n);
  num_from_digit_text(out, d, n - dec, d + n - dec, dec, neg, c.num.prec());
}

void char_number_to(STOR_CONV& c, const FLD_DEF* f, const NUM_TYPE& v, uint8_t* out, int32_t n) {
  char d[80];
  bool neg = false;
  const int whole = f->whole, dec = f->dec;
  // The zero fill covers the digit places left of the number and stays as the whole text when no
  // digits can be made. With n 8, three whole digits and two decimals, 12.5 is stored as 0001250+.
  std::memset(out, '0', static_cast<std::size_t>(n - 1));
  // d has room for 80 characters, which is why the digit count is limited first.
  if (whole + dec <= 78 && num_fixed_digits(c.num, v, whole, dec, d, &neg)) {
    // The digits stand right-aligned in the n - 1 positions.
    const int32_t k = std::min<int32_t>(whole + dec, n - 1);
    std::memcpy(out + (n - 1 - k), d + (whole + dec - k), static_cast<std::size_t>(k));
  }
  // The sign stands last. It is '-' only when the field allows negative numbers; otherwise the
  // digits are stored with '+'.
  out[n - 1] = (neg && f->negative) ? '-' : '+';
}

void char_number_from(STOR_CONV& c, const FLD_DEF* f, const uint8_t* in, int32_t n, NUM_TYPE& out) {
  const char* t = reinterpret_cast<const char*>(in);
  // The last character is the sign, so n - 1 digits remain, and the decimal point is implied by
  // the field: 01250- at two decimals reads as -12.50. Any sign character other than '-' means
  // positive.
  const int32_t digits = n - 1;
  const int dec = std::min<int>(f->dec, digits);
  num_from_digit_text(out, t, digits - dec, t + digits - dec, dec, t[n - 1] == '-', c.num.prec());
}

// "String Number": the number formatted with the field's digits, '.' as
// the decimal point, right-aligned in n characters.
void string_number_to(STOR_CONV& c, const FLD_DEF* f, const NUM_TYPE& v, uint8_t* out, int32_t n) {
  // Lays the text out as sign, whole digits, point and decimals, right-aligned. With a sign place,
  // three whole digits, two decimals and n 8, the width is 7: 12.5 is three blanks and 12.50, and
  // -12.5 is two blanks and -12.50. With number_fill the latter is one blank and -012.50.
  const int dec = f->dec;
  const int sign = f->negative ? 1 : 0;
  int whole = f->whole;
  // A field without a picture uses the whole length for digits, less the sign's place.
  if (whole == 0 && dec == 0) whole = n - sign;
  char d[120];
  bool neg = false;
  int width = sign + whole + (dec > 0 ? 1 + dec : 0);
  bool fits = whole + dec <= 110 && width <= n && num_fixed_digits(c.num, v, whole, dec, d, &neg);
  // Second try: for a field of three whole digits and a sign, 1234 fails the first test but fits
  // the four places when the sign's place takes a digit. A negative number needs that place for
  // its sign, so it is turned down here.
  if (!fits && sign && whole + 1 + dec <= 110 && width <= n && num_fixed_digits(c.num, v, whole + 1, dec, d, &neg) &&
      !neg) {
    // A positive number takes the sign's position for one more digit.
    std::memset(out, ' ', static_cast<std::size_t>(n));
    // The width still counts the sign's place, which the extra digit now fills, so the text starts
    // at the same position.
    char* q = reinterpret_cast<char*>(out) + (n - width);
    std::memcpy(q, d, static_cast<std::size_t>(whole + 1));
    if (dec > 0) {
      q[whole + 1] = '.';
      std::memcpy(q + whole + 2, d + whole + 1, static_cast<std::size_t>(dec));
    }
    return;
  }
  // A number that fits neither way is stored as all '0', which reads back as 0.
  if (!fits) {
    std::memset(out, '0', static_cast<std::size_t>(n));
    return;
  }
  std::memset(out, ' ', static_cast<std::size_t>(n));
  char* p = reinterpret_cast<char*>(out) + (n - width);
  // Leading zeros of the whole part are blanks unless the text is zero-filled;
  // the units digit always shows.
  int first = 0;
  if (!c.number_fill)
    while (first < whole - 1 && d[first] == '0') ++first;
  char* q = p + sign + first;
  // The sign stands before the first digit shown; zero-filled texts keep it
  // in front (a positive number fills it with a zero).
  if (sign && c.number_fill)
    p[0] = neg ? '-' : '0';
  else if (sign && neg)
    q[-1] = '-';
  // Copies the whole part from the first digit shown; q then stands where the decimal point goes.
  std::memcpy(q, d + first, static_cast<std::size_t>(whole - first));
  q += whole - first;
  if (dec > 0) {
    *q++ = '.';
    std::memcpy(q, d + whole, static_cast<std::size_t>(dec));
  }
}

void string_number_from(STOR_CONV& c, const uint8_t* in, int32_t n, NUM_TYPE& out) {
  const char* t = reinterpret_cast<const char*>(in);
  // The field's picture isn't consulted: the text itself says where the point is, and a '-' at any
  // place makes the number negative. The first '.' counts as the point.
  bool neg = false;
  int32_t point = n;
  for (int32_t i = 0; i < n; ++i) {
    if (t[i] == '-') neg = true;
    if (t[i] == '.' && point == n) point = i;
  }
  // Without a point the whole text is the whole part, and frac equals n, so the decimals' length
  // is 0.
  const int32_t frac = point < n ? point + 1 : n;
  num_from_digit_text(out, t, point, t + frac, n - frac, neg, c.num.prec());
}

// "Float Decimal": sign and exponent of 0.d1d2... x 10^E, then packed digits.
void float_dec_to(const NUM_TYPE& v, uint8_t* out, int32_t n) {
  std::memset(out, 0, static_cast<std::size_t>(n));
  NUM_TYPE x = v;
  num_expand(x);
  // Zero and the overflow value keep the all-zero bytes set above, which float_dec_from reads as
  // zero.
  if (num_is_zero(x) || num_is_overflow(x)) return;
  // The number's own exponent is a power of 100 held with 64 added; each later byte holds two
  // decimal digits.
  const int e = (x.b[0] & 0x7F) - 64;
  char digits[2 * NUM_SIZE];
  int nd = 0;
  for (int k = 1; k < NUM_SIZE; ++k) {
    digits[nd++] = static_cast<char>('0' + x.b[k] / 10);
    digits[nd++] = static_cast<char>('0' + x.b[k] % 10);
  }
  // A leading zero in the first pair is dropped so that the first digit stored is not 0, and the
  // decimal exponent falls by one for it. For 5 (41 05), e is 1, start is 1 and e10 is 1, since 5
  // = 0.5 x 10^1: stored as 41 50 and zeros. For 1234 e10 is 4: 44 12 34.
  int start = digits[0] == '0' ? 1 : 0;
  const int e10 = 2 * e - start;
  // The exponent has seven bits with 64 added, so -64 to 63 is the whole range.
  if (e10 > 63 || e10 < -64) return;  // beyond the form: zeros
  out[0] = static_cast<uint8_t>(((x.b[0] & 0x80) ? 0x80 : 0) | (64 + e10));
  const int room = 2 * (n - 1);
  // Digits beyond the field's room are cut off, not rounded.
  for (int i = 0; i < room && start + i < nd; ++i) {
    const int dgt = digits[start + i] - '0';
    uint8_t& byte = out[1 + i / 2];
    // Even positions go to the high nibble, odd ones to the low nibble, and the other nibble is
    // kept.
    byte = static_cast<uint8_t>(i % 2 == 0 ? (byte & 0x0F) | dgt << 4 : (byte & 0xF0) | dgt);
  }
}

void float_dec_from(const STOR_CONV& c, const uint8_t* in, int32_t n, NUM_TYPE& out) {
  num_clear(out);
  // Zero is all bytes 0; a first byte of 0 alone is a positive 0.d x 10^-64.
  bool zero = true;
  for (int32_t i = 0; i < n && zero; ++i) zero = in[i] == 0;
  if (zero) return;
  const bool neg = (in[0] & 0x80) != 0;
  const int e10 = (in[0] & 0x7F) - 64;
  // Sixteen digits are enough because fld_from_storage passes at most 9 bytes, one of them the
  // exponent.
  char digits[2 * 8];
  const int nd = 2 * (n - 1);
  for (int i = 0; i < nd; ++i) {
    const int nib = i % 2 == 0 ? in[1 + i / 2] >> 4 : in[1 + i / 2] & 0xF;
    // A nibble above 9 counts as the digit 0.
    digits[i] = static_cast<char>('0' + (nib <= 9 ? nib : 0));
  }
  // value = 0.digits x 10^e10
  if (e10 >= nd) {
    // The point lies at or past the last digit, so zeros are appended: 44 12 in two bytes has nd 2
    // and e10 4 and reads as 1200.
    char whole[2 * 8 + 130];
    std::memcpy(whole, digits, static_cast<std::size_t>(nd));
    const int pad = std::min(e10 - nd, 128);
    std::memset(whole + nd, '0', static_cast<std::size_t>(pad));
    num_from_digit_text(out, whole, nd + pad, nullptr, 0, neg, c.num.prec());
  } else if (e10 >= 0) {
    // The point falls within the digits: the first e10 of them are the whole part. In 44 12 34 00
    // that is 1234, with 00 as decimals.
    num_from_digit_text(out, digits, e10, digits + e10, nd - e10, neg, c.num.prec());
  } else {
    // A negative exponent puts zeros between the point and the first digit. At most 64 are needed,
    // and the buffer has room for them and the 16 digits.
    char frac[2 * 8 + 70];
    const int pad = std::min(-e10, 64);
    std::memset(frac, '0', static_cast<std::size_t>(pad));
    std::memcpy(frac + pad, digits, static_cast<std::size_t>(nd));
    num_from_digit_text(out, nullptr, 0, frac, pad + nd, neg, c.num.prec());
  }
}

// ---- binary floats ----

enum FLOAT_FORM { IEEE32, IEEE64, MSB32, MSB64, VAXG };

// The mantissa counts as a fraction from one half up to one, times 2^e. The biases therefore stand
// one below the textbook IEEE values: 1.0 is 0.5 x 2^1, so a double stores 1 + 1022 = 1023.
struct FLOAT_SPEC {
  int b;        // mantissa bits with the hidden bit
  int bias;     // stored exponent = e + bias
  int exp_max;  // largest stored exponent
};

FLOAT_SPEC float_spec(FLOAT_FORM f) {
  switch (f) {
    // The IEEE forms stop one short of their highest exponent, which is kept for Infinity and NaN;
    // the other forms use the full range.
    case IEEE32: return {24, 126, 254};
    case IEEE64: return {53, 1022, 2046};
    case MSB32: return {24, 128, 255};
    case MSB64: return {56, 128, 255};
    case VAXG: return {53, 1024, 2047};
  }
  return {24, 126, 254};
}

// Chooses the form from storage and length. A length other than 8 picks the 4-byte form, so
// float_to and float_from turn away lengths other than 4 and 8 before they come here.
FLOAT_FORM float_form(int32_t storage, int32_t n) {
  if (storage == STOR_EXT_FLOAT) return VAXG;
  if (storage == STOR_FLOAT_MSB) return n == 8 ? MSB64 : MSB32;
  return n == 8 ? IEEE64 : IEEE32;
}

void float_to(const NUM_TYPE& v, uint8_t* out, int32_t storage, int32_t n) {
  // An unsupported length returns before the memset and leaves the output as it was.
  if (n != 4 && n != 8) return;
  if (storage == STOR_EXT_FLOAT && n != 8) return;
  std::memset(out, 0, static_cast<std::size_t>(n));
  const FLOAT_FORM form = float_form(storage, n);
  const FLOAT_SPEC s = float_spec(form);
  uint64_t m = 0;
  int e = 0;
  // When num_to_binary gives no mantissa, the field stays at all zero bytes, the stored zero of
  // every form here.
  if (!num_to_binary(v, s.b, &m, &e)) return;
  const int64_t stored = static_cast<int64_t>(e) + s.bias;
  // An exponent of 0 is reserved for zero, so numbers too small for the form become 0 instead of
  // denormals. Numbers too large are stored as 0 as well.
  if (stored < 1 || stored > s.exp_max) return;  // beyond the form: zeros
  const bool neg = num_is_negative(v) != 0;
  // The top mantissa bit is set in any number that gets here, so it is not stored; float_from puts
  // it back.
  const uint64_t frac = m - (uint64_t{1} << (s.b - 1));
  switch (form) {
    case IEEE32:
      bytes::put_le32(out, (neg ? 0x80000000u : 0u) | static_cast<uint32_t>(stored) << 23 | static_cast<uint32_t>(frac));
      break;
    case IEEE64:
      bytes::put_le64(out, (neg ? uint64_t{1} << 63 : 0) | static_cast<uint64_t>(stored) << 52 | frac);
      break;
    case MSB32:
      // The mantissa goes lowest byte first, the sign takes the top bit of the byte before the
      // last and the exponent fills the last byte. For 1.0 the exponent is 1 + 128, which gives 00
      // 00 00 81.
      out[0] = static_cast<uint8_t>(frac);
      out[1] = static_cast<uint8_t>(frac >> 8);
      out[2] = static_cast<uint8_t>(((frac >> 16) & 0x7F) | (neg ? 0x80 : 0));
      out[3] = static_cast<uint8_t>(stored);
      break;
    case MSB64:
      for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(frac >> (8 * i));
      out[6] = static_cast<uint8_t>(((frac >> 48) & 0x7F) | (neg ? 0x80 : 0));
      out[7] = static_cast<uint8_t>(stored);
      break;
    case VAXG: {
      // Four 16-bit words, the most significant first, each with its low byte first. Word 0 holds
      // the sign, 11 exponent bits and the top 4 mantissa bits. For 1.0 the exponent is 1025 (401
      // hex), word 0 is 4010 hex and the bytes start 10 40.
      const uint16_t w0 = static_cast<uint16_t>((neg ? 0x8000 : 0) | (stored & 0x7FF) << 4 | ((frac >> 48) & 0xF));
      bytes::put_le16(out, w0);
      bytes::put_le16(out + 2, static_cast<uint16_t>(frac >> 32));
      bytes::put_le16(out + 4, static_cast<uint16_t>(frac >> 16));
      bytes::put_le16(out + 6, static_cast<uint16_t>(frac));
      break;
    }
  }
}

// ieee64_number where ieee64_number_lane gave no number: Infinity and NaN
// as the overflow value, as the numbers read them; the others through
// their digits.
void ieee64_number_past_lane(NUM_TYPE& out, uint64_t w, int dec, int prec) {
  const bool neg = w >> 63;
  const int stored = static_cast<int>((w >> 52) & 0x7FF);
  if (stored == 0x7FF) {
    num_clear(out);
    num_set_overflow(out, neg);
  } else {
    // The hidden bit is set without a test, so zeros and denormals must have been answered by the
    // lane before. 1075 is the bias 1022 plus 53 mantissa bits, which lets m be taken as a whole
    // number times a power of two.
    const uint64_t m = (w & ((uint64_t{1} << 52) - 1)) | uint64_t{1} << 52;
    num_from_binary(out, m, stored - 1075, dec, neg, prec);
  }
}
// The number of an IEEE double's bits w at dec decimals: zero for a zero
// or denormal value; Infinity and NaN as the overflow value, as the
// numbers read them.
[[gnu::always_inline]] inline void ieee64_number(NUM_TYPE& out, uint64_t w, int dec, int prec) {
  if (!ieee64_number_lane(out, w, dec, prec)) ieee64_number_past_lane(out, w, dec, prec);
}

void float_from(const FLD_DEF* f, const uint8_t* in, int32_t storage, int32_t n, NUM_TYPE& out, int prec) {
  // Sets the result for the early returns: a length the form doesn't support reads as 0.
  num_clear(out);
  if (n != 4 && n != 8) return;
  if (storage == STOR_EXT_FLOAT && n != 8) return;
  const FLOAT_FORM form = float_form(storage, n);
  // The double is by far the simplest case and has its own road; the switch below handles the
  // remaining four forms.
  if (form == IEEE64) {
    ieee64_number(out, bytes::get_le64(in), f->dec, prec);
    return;
  }
  const FLOAT_SPEC s = float_spec(form);
  int64_t stored = 0;
  uint64_t frac = 0;
  bool neg = false;
  switch (form) {
    case IEEE32: {
      const uint32_t w = bytes::get_le32(in);
      neg = w >> 31;
      stored = (w >> 23) & 0xFF;
      frac = w & 0x7FFFFF;
      break;
    }
    case IEEE64:  // read above
      break;
    case MSB32:
      stored = in[3];
      neg = (in[2] & 0x80) != 0;
      frac = in[0] | static_cast<uint64_t>(in[1]) << 8 | static_cast<uint64_t>(in[2] & 0x7F) << 16;
      break;
    case MSB64:
      stored = in[7];
      neg = (in[6] & 0x80) != 0;
      for (int i = 0; i < 6; ++i) frac |= static_cast<uint64_t>(in[i]) << (8 * i);
      frac |= static_cast<uint64_t>(in[6] & 0x7F) << 48;
      break;
    case VAXG: {
      const uint16_t w0 = bytes::get_le16(in);
      neg = (w0 & 0x8000) != 0;
      stored = (w0 >> 4) & 0x7FF;
      frac = static_cast<uint64_t>(w0 & 0xF) << 48 | static_cast<uint64_t>(bytes::get_le16(in + 2)) << 32 |
             static_cast<uint64_t>(bytes::get_le16(in + 4)) << 16 | bytes::get_le16(in + 6);
      break;
    }
  }
  // All forms read an exponent of 0 as zero, whatever the mantissa bits say, so denormals come
  // back as 0.
  if (stored == 0) return;
  // Infinity and NaN of the IEEE single read as the overflow value, as the
  // numbers do.
  if (form == IEEE32 && stored == s.exp_max + 1) {
    num_set_overflow(out, neg);
    return;
  }
  const uint64_t m = frac | uint64_t{1} << (s.b - 1);
  // Turns the fraction form into m x 2^k with a whole m. For 1.0 as an IEEE single, stored is 127
  // and k is 127 - 126 - 24 = -23; m is 2^23, so the product is 1.
  const int k = static_cast<int>(stored - s.bias - s.b);
  num_from_binary(out, m, k, f->dec, neg, prec);
}

// ---- dates and times ----

// The year of a day count as the database holds it.
bool date_no_offset(const STOR_CONV& c) { return !c.date_option; }

// n decimal digits of v (its lowest ones) at out.
void put_digits(uint8_t* out, int32_t n, uint32_t v) {
  // Goes from the last place back, so a value with more digits loses its highest ones: 2024 in two
  // places is 24.
  for (int32_t i = n - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>('0' + v % 10);
    v /= 10;
  }
}

void string_date_to(const STOR_CONV& c, int32_t days, uint8_t* out, int32_t n) {
  int32_t year = 0;
  int month = 0, day = 0, doy = 0, wd = 0;
  date_split(days, year, month, day, doy, wd, date_no_offset(c));
  // Only length 6 has a two-digit year. For 5 March 2024 it gives 240305, and length 8 gives
  // 20240305; any bytes after the day stay blank.
  const int32_t yl = n == 6 ? 2 : 4;
  // A field too short for the date is left as it was.
  if (n < yl + 4) return;
  std::memset(out, ' ', static_cast<std::size_t>(n));
  put_digits(out, yl, static_cast<uint32_t>(year < 0 ? 0 : year));
  put_digits(out + yl, 2, static_cast<uint32_t>(month));
  put_digits(out + yl + 2, 2, static_cast<uint32_t>(day));
}

// The number the digits among n characters make (other characters, blanks
// among them, are skipped).
int32_t read_digits(const uint8_t* in, int32_t n) {
  int32_t v = 0;
  for (int32_t i = 0; i < n; ++i)
    if (in[i] >= '0' && in[i] <= '9') v = v * 10 + (in[i] - '0');
  return v;
}

// Null bytes count as blank too, so a date or time field that was never filled is taken as empty
// and not as a bad value.
bool zeros_or_blanks(const uint8_t* in, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (in[i] != '0' && in[i] != ' ' && in[i] != 0) return false;
  return true;
}

int32_t string_date_from(const STOR_CONV& c, const uint8_t* in, int32_t n) {
  const int32_t w = n == 6 ? 6 : 8;
  // Blank, zero and too short fields give the empty date without going through the calendar.
  if (n < w || zeros_or_blanks(in, w)) return DATE_EMPTY;
  const int yl = w == 6 ? 2 : 4;
  int32_t year = read_digits(in, yl);
  const int month = read_digits(in + yl, 2);
  const int day = read_digits(in + yl + 2, 2);
  // A two-digit year has no century, so date_century_window supplies one before any calendar
  // offset is applied.
  if (w == 6) year = date_century_window(year);
  // The Buddhist offset comes off only when the converter's date option is on and the
  // environment's setting is 'B'; date_to_days then gets the year without the offset.
  if (!date_no_offset(c) && env_setting_char(1) == 'B') year -= DATE_BUDDHIST_OFFSET;
  return date_to_days(year, month, day, 0, false);
}

void string_time_to(int32_t secs, uint8_t* out) {
  int h = 0, m = 0, s = 0;
  // Writes exactly six digits, HHMMSS, so the caller checks the length first: 3725 seconds give
  // 010205.
  secs_to_hms(h, m, s, secs);
  put_digits(out, 2, static_cast<uint32_t>(h));
  put_digits(out + 2, 2, static_cast<uint32_t>(m));
  put_digits(out + 4, 2, static_cast<uint32_t>(s));
}

int32_t string_time_from(const uint8_t* in) {
  // A blank field reads as 0 seconds, the same as midnight.
  if (zeros_or_blanks(in, 6)) return 0;
  const int h = read_digits(in, 2), m = read_digits(in + 2, 2), s = read_digits(in + 4, 2);
  // Minutes and seconds are held to 59; the hours are not limited, so 990000 reads as 356400
  // seconds.
  if (m > 59 || s > 59) return TIME_INVALID;
  return h * 3600 + m * 60 + s;
}

// ---- memos ----

// The run-length packed form of n bytes into out (room 2n); its length.
int32_t rle_pack(const uint8_t* in, int32_t n, uint8_t* out) {
  // A 0 byte opens an escape: 0, count, byte stands for a run, and 0, 0 for a single null byte.
  // Five A's and a B become 00 05 41 42. A run's count is never 0, so the two escapes can't be
  // confused. The worst case is two bytes for each null, hence the room of 2n.
  int32_t o = 0;
  for (int32_t i = 0; i < n;) {
    int32_t run = 1;
    while (i + run < n && in[i + run] == in[i] && run < 250) ++run;
    // A run costs three bytes, so it pays from four equal bytes on. Shorter runs are written byte
    // by byte.
    if (run > 3) {
      out[o++] = 0;
      out[o++] = static_cast<uint8_t>(run);
      out[o++] = in[i];
      i += run;
    } else if (in[i] == 0) {
      out[o++] = 0;
      out[o++] = 0;
      ++i;
    } else {
      out[o++] = in[i++];
    }
  }
  return o;
}

// Unpacks count bytes into n blank-filled bytes.
void rle_unpack(const uint8_t* in, int32_t count, uint8_t* out, int32_t n) {
  std::memset(out, ' ', static_cast<std::size_t>(n));
  int32_t o = 0;
  for (int32_t i = 0; i < count && o < n;) {
    if (in[i] != 0) {
      out[o++] = in[i++];
      continue;
    }
    // An escape cut off at the end of the packed bytes ends the unpacking; the rest of the output
    // keeps its blanks.
    if (i + 1 >= count) break;
    const uint8_t run = in[i + 1];
    if (run == 0) {
      out[o++] = 0;
      i += 2;
      continue;
    }
    if (i + 2 >= count) break;
    // A run is cut at the field's end, so damaged counts can't write past n.
    const int32_t k = std::min<int32_t>(run, n - o);
    std::memset(out + o, in[i + 2], static_cast<std::size_t>(k));
    o += k;
    i += 3;
  }
}

// ---- the record of a BLOB field ----

void blob_to(const BLOB_TYPE* b, uint8_t* out) {
  std::memset(out, 0, STOR_BLOB_LEN);
  bytes::put_le32(out, b->length);
  bytes::put_le32(out + 4, b->key1);
  bytes::put_le32(out + 8, b->key2);
  out[12] = b->kind;
  out[13] = b->attr2;
  // The record carries the address of the data and not the data, so it has meaning only in this
  // process and while the BLOB keeps that memory.
  const uint64_t addr = reinterpret_cast<uintptr_t>(b->data);
  bytes::put_le64(out + 16, addr);
}

void blob_from(const uint8_t* in, BLOB_TYPE* b) {
  // Only the two keys and the kind are taken from the record. The length, attr2 and data address
  // that blob_to wrote are not read back.
  BLOB_TYPE attrs;
  attrs.key1 = bytes::get_le32(in + 4);
  attrs.key2 = bytes::get_le32(in + 8);
  attrs.kind = in[12];
  blob_copy(b, &attrs, 1);
}

void oem_copy(char* dst, const char* src, int32_t n, bool to_oem) {
  if (to_oem)
    ansi_to_oem_pad(dst, n, src, n);
  else
    oem_to_ansi_pad(dst, n, src, n);
}

// Null until the thread first asks stor_conv_thread for its converter.
thread_local STOR_CONV* t_conv = nullptr;

// Ties a converter to the life of its thread: the scratch buffer is released when the thread ends.
struct THREAD_CONV {
  STOR_CONV conv;
  THREAD_CONV() { stor_conv_init(&conv, nullptr); }
  ~THREAD_CONV() { stor_conv_term(&conv); }
};

// Held while the conversion tables are loaded or freed, so the flag below and the tables change
// together.
std::mutex g_oem_lock;
bool g_oem_loaded = false;

}  // namespace

// ---- the converter ----

uint8_t* STOR_CONV::scratch(int32_t n) {
  // One buffer serves all uses of the converter. It only grows, its old contents are lost when it
  // does, and a pointer from an earlier call is then dead. A function must therefore be done with
  // one scratch text before it asks for the next. Only a newly made buffer is zeroed.
  if (n > scratch_size_) {
    mem_release(scratch_);
    scratch_ = static_cast<uint8_t*>(mem_zalloc(n));
    scratch_size_ = n;
  }
  return scratch_;
}

void STOR_CONV::release_scratch() {
  mem_release(scratch_);
  // Pointer and size are reset together, so the converter can be used again and allocates anew at
  // the next request.
  scratch_ = nullptr;
  scratch_size_ = 0;
}

void stor_conv_init(STOR_CONV* conv, GCTX* owner) {
  // The owner may be null, as it is for the thread converters; the number context is made for the
  // same owner.
  conv->owner = owner;
  conv->num = NUM_CTX(owner);
  stor_conv_time_init(conv);
}

void stor_conv_term(STOR_CONV* conv) { conv->release_scratch(); }

void stor_conv_time_init(STOR_CONV* conv) {
  // The current environment is preferred and the main one is the fallback. With neither,
  // date_option keeps the value it had.
  if (const ENV_RECORD* env = env_current() ? env_current() : env_main())
    conv->date_option = env->k.use_buddhist_date_mode_for_db != 0;
}

uint8_t* stor_conv_scratch(STOR_CONV* conv, int32_t n) { return conv->scratch(n); }

STOR_CONV& stor_conv_thread() {
  if (!t_conv) {
    // Built the first time this line runs in a thread and destroyed at that thread's end.
    thread_local THREAD_CONV own;
    t_conv = &own.conv;
  }
  return *t_conv;
}

void oem_tables_init() {
  std::lock_guard<std::mutex> g(g_oem_lock);
  // Calls are not counted: repeated calls load once, and the first oem_tables_term frees the
  // tables for everyone.
  if (g_oem_loaded) return;
  conv_tables_load();
  g_oem_loaded = true;
}

void oem_tables_term() {
  std::lock_guard<std::mutex> g(g_oem_lock);
  if (!g_oem_loaded) return;
  conv_tables_free();
  g_oem_loaded = false;
}

// The bytes a field takes in the record, frame included: an LString of length 10 takes 11, a memo
// of length 10 takes 12.
int32_t fld_def_stored_len(const FLD_DEF* fld) { return fld->length + storage_type(fld->storage).extra; }

// ---- to storage ----

int32_t fld_to_storage(STOR_CONV& c, const FLD_DEF* f, void* out_v, const void* in_v) {
  // The output needs room for fld_def_stored_len bytes. The result is the field's length or
  // translated text length without frame bytes, and 0 when the field is refused.
  auto* out = static_cast<uint8_t*>(out_v);
  const auto* in = static_cast<const uint8_t*>(in_v);
  const int32_t n = f->length;
  const int32_t st = usable_storage(f);
  if (is_alpha(f)) {
    // Text in a known storage of another class is refused. A number outside 1 to 30 passes and is
    // written as plain text without a frame.
    if (st == 0 && f->storage >= 1 && f->storage <= 30) return 0;
    if (n <= 0) return 0;
    int32_t len = n;
    // Framed forms are built in the scratch buffer first.
    const bool framed = st == STOR_LSTRING || st == STOR_STRING_MEMO || st == STOR_QUARN_MEMO;
    // The frame bytes stand before the text, so with input and output in the same memory they
    // would overwrite characters not yet read. Unframed text goes straight to the output.
    uint8_t* text = framed ? c.scratch(n) : out;
    if (f->translation == 2)
      len = ansi_to_oem_pad(reinterpret_cast<char*>(text), n, reinterpret_cast<const char*>(in), n);
    else if (text != in)
      std::memmove(text, in, static_cast<std::size_t>(n));
    // The reversal comes after the translation, on the full n bytes, so trailing blanks move to
    // the front.
    if (f->flip) mem_reverse(text, n);
    switch (st) {
      case STOR_LSTRING:
        // The length byte is the field's full length, trailing blanks included. It holds at most
        // 255, the limit fld_storage_check sets for this storage.
        out[0] = static_cast<uint8_t>(n);
        std::memcpy(out + 1, text, static_cast<std::size_t>(n));
        break;
      case STOR_ZSTRING:
        // The end byte lies after the n characters, in the extra byte of the stored length.
        out[n] = 0;
        break;
      case STOR_STRING_MEMO: {
        int32_t used = n;
        while (used > 0 && text[used - 1] == ' ') --used;
        // The count leaves out trailing blanks, but all n bytes are written so that the record
        // holds no leftover bytes. Reading fills up with blanks again.
        bytes::put_le16(out, static_cast<uint16_t>(used));
        std::memcpy(out + 2, text, static_cast<std::size_t>(n));
        break;
      }
      case STOR_QUARN_MEMO: {
        uint8_t* packed = static_cast<uint8_t*>(mem_zalloc(2 * n + 4));
        const int32_t p = rle_pack(text, n, packed);
        // The packed form is used only when it is shorter. Otherwise the text goes in as it is and
        // the count is negative: a text of 20 that doesn't shrink gets -20, the bytes FF EC.
        if (p < n) {
          bytes::put_be16(out, static_cast<uint16_t>(p));
          std::memcpy(out + 2, packed, static_cast<std::size_t>(p));
        } else {
          bytes::put_be16(out, static_cast<uint16_t>(-n));
          std::memcpy(out + 2, text, static_cast<std::size_t>(n));
        }
        mem_release(packed);
        break;
      }
      default: break;
    }
    return len;
  }
  // No usable storage: nothing is written, and the result 0 tells the caller so.
  if (st == 0) return 0;
  switch (st) {
    case STOR_SIGNED: {
      int32_t v = num_as_long(c, num_in(in));
      // Values outside the width stop at its limits: 300 in one byte becomes 127, where cutting it
      // to a byte would give 44.
      if (n == 1) v = std::clamp<int32_t>(v, -128, 127);
      if (n == 2) v = std::clamp<int32_t>(v, -32768, 32767);
      put_uint(out, n, static_cast<uint32_t>(v));
      break;
    }
    case STOR_UNSIGNED:
    case STOR_INT_DATE:
    case STOR_INT_TIME: {
      uint32_t v = num_as_uint(num_in(in));
      // Same rule for the unsigned forms: 70000 in two bytes is stored as 65535, and num_as_uint
      // has already turned negative short numbers into 0.
      if (n == 1) v = std::min<uint32_t>(v, 255);
      if (n == 2) v = std::min<uint32_t>(v, 65535);
      put_uint(out, n, v);
      break;
    }
    case STOR_INT_DATE_1901: {
      const uint32_t v = num_as_uint(num_in(in));
      // Day counts up to the offset, the empty date among them, become 0, because the subtraction
      // would wrap around below it. Four bytes are written whatever the field's length.
      bytes::put_le32(out, v <= static_cast<uint32_t>(STOR_DAYS_1900) ? 0 : v - STOR_DAYS_1900);
      break;
    }
    case STOR_FLOAT:
    case STOR_FLOAT_MSB:
    case STOR_EXT_FLOAT:
      float_to(num_in(in), out, st, n);
      break;
    case STOR_FLOAT_DEC:
      if (n >= 2) float_dec_to(num_in(in), out, n);
      break;
    case STOR_PACKED:
      // The length limits here and below keep the digits within the fixed buffers of the
      // converters: 19 packed bytes are 37 digits. Outside them the field is left as it was.
      if (n >= 1 && n <= 19) packed_to(c, f, num_in(in), out, n);
      break;
    case STOR_NUMERIC:
      if (n >= 1 && n <= 38) numeric_to(c, f, num_in(in), out, n);
      break;
    case STOR_CHAR_NUMBER:
      if (n >= 1 && n <= 39) char_number_to(c, f, num_in(in), out, n);
      break;
    case STOR_STRING_NUMBER:
      if (n >= 1) string_number_to(c, f, num_in(in), out, n);
      break;
    case STOR_QUARN_NUMBER:
    case STOR_QUARN_DATE:
    case STOR_QUARN_TIME:
      sortable_to(c, num_in(in), out, n, false);
      break;
    case STOR_CISAM_DECIMAL:
      sortable_to(c, num_in(in), out, n, true);
      break;
    case STOR_QUARN_DATE_1901: {
      NUM_TYPE v = num_in(in);
      const uint32_t d = num_as_uint(v);
      // The offset is taken off as a whole number first, and the result is then put in sortable
      // form; 0 again stands for the empty date.
      num_from_int(v, d <= static_cast<uint32_t>(STOR_DAYS_1900) ? 0 : static_cast<int32_t>(d - STOR_DAYS_1900));
      sortable_to(c, v, out, n, false);
      break;
    }
    case STOR_STRING_DATE:
      string_date_to(c, num_as_long(c, num_in(in)), out, n);
      break;
    case STOR_YYMD_DATE: {
      int32_t year = 0;
      int month = 0, day = 0, doy = 0, wd = 0;
      // The year of the calendar that date_to_days reads back.
      date_split(num_as_long(c, num_in(in)), year, month, day, doy, wd, true);
      // Day, month, then the year with its low byte first: 5 March 2024 is 05 03 E8 07.
      out[0] = static_cast<uint8_t>(day);
      out[1] = static_cast<uint8_t>(month);
      bytes::put_le16(out + 2, static_cast<uint16_t>(year));
      break;
    }
    case STOR_STRING_TIME:
      if (n >= 6) string_time_to(num_as_long(c, num_in(in)), out);
      break;
    case STOR_HMSH_TIME: {
      int h = 0, m = 0, s = 0;
      secs_to_hms(h, m, s, num_as_long(c, num_in(in)));
      // The first byte is written as 0 because the value holds whole seconds. 01:02:05 is stored
      // as 00 05 02 01.
      out[0] = 0;
      out[1] = static_cast<uint8_t>(s);
      out[2] = static_cast<uint8_t>(m);
      out[3] = static_cast<uint8_t>(h);
      break;
    }
    case STOR_INT_LOGICAL:
      if (n == 1)
        out[0] = in[0];
      else
        bytes::put_le16(out, in[0]);
      break;
    case STOR_STRING_LOGICAL:
      out[0] = in[0] ? 'T' : 'F';
      break;
    case STOR_BLOB:
      blob_to(static_cast<const BLOB_TYPE*>(in_v), out);
      break;
    default: break;
  }
  // The field's length is returned also where a length test above skipped the writing, so the
  // result alone does not prove that the output was filled.
  return n;
}

// ---- from storage ----

namespace {

// fld_double_read past the lane: a call of its own, so that the lane's
// road keeps its number in registers and saves none.
[[gnu::noinline]] void double_read_past_lane(uint64_t w, int dec, void* out, int prec) {
  NUM_TYPE num;
  ieee64_number_past_lane(num, w, dec, prec < 0 ? num_precision() : prec);
  std::memcpy(out, num.b, NUM_SIZE);
}

}  // namespace

void fld_double_read(uint64_t w, int dec, void* out, int prec) {
  NUM_TYPE num;
  // The lane's numbers are the same at every precision (each holds nine
  // digit bytes): the one in force is asked only past it when none is given.
  if (!ieee64_number_lane(num, w, dec, prec < 0 ? NUM_PREC_STD : prec)) {
    double_read_past_lane(w, dec, out, prec);
    return;
  }
  std::memcpy(out, num.b, NUM_SIZE);
}

void fld_float_read(const FLD_DEF* f, const void* in, void* out, int prec) {
  // The 8-byte case goes directly to the double's reading without building a float form; other
  // lengths take the general road as plain IEEE floats, where a length other than 4 gives 0.
  if (f->length == 8) {
    fld_double_read(bytes::get_le64(static_cast<const uint8_t*>(in)), f->dec, out, prec);
    return;
  }
  NUM_TYPE num;
  float_from(f, static_cast<const uint8_t*>(in), STOR_FLOAT, f->length, num, prec);
  std::memcpy(out, num.b, NUM_SIZE);
}

void fld_float_from_storage(STOR_CONV& c, const FLD_DEF* f, const void* in, void* out) {
  fld_float_read(f, in, out, c.num.prec());
}

void fld_packed_read(STOR_CONV& c, const FLD_DEF* f, const void* in, void* out) {
  NUM_TYPE num;
  // The length is not tested here as fld_from_storage does, so the caller must know that it lies
  // between 1 and 19.
  packed_from(c, f, static_cast<const uint8_t*>(in), f->length, num);
  std::memcpy(out, num.b, NUM_SIZE);
}

int32_t fld_from_storage(STOR_CONV& c, const FLD_DEF* f, const void* in_v, void* out_v) {
  const auto* in = static_cast<const uint8_t*>(in_v);
  auto* out = static_cast<uint8_t*>(out_v);
  const int32_t n = f->length;
  const int32_t st = usable_storage(f);
  if (is_alpha(f)) {
    // Any unusable storage number is refused here, unknown ones included; the output stays
    // untouched.
    if (n <= 0 || st == 0) return 0;
    const bool oem = f->translation == 2;
    char* o = reinterpret_cast<char*>(out);
    switch (st) {
      case STOR_LSTRING: {
        // The length byte is held to the field's length, so a bad one can't read or write too far.
        // The move allows input and output to overlap, and the blanks go in after it.
        const int32_t k = std::min<int32_t>(in[0], n);
        std::memmove(o, in + 1, static_cast<std::size_t>(k));
        std::memset(o + k, ' ', static_cast<std::size_t>(n - k));
        break;
      }
      case STOR_ZSTRING: {
        // Without an end byte the text stops at the field's length.
        const int32_t k = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(in), static_cast<std::size_t>(n)));
        std::memmove(o, in, static_cast<std::size_t>(k));
        std::memset(o + k, ' ', static_cast<std::size_t>(n - k));
        break;
      }
      case STOR_STRING_MEMO: {
        const int32_t k = std::min<int32_t>(bytes::get_le16(in), n);
        std::memmove(o, in + 2, static_cast<std::size_t>(k));
        std::memset(o + k, ' ', static_cast<std::size_t>(n - k));
        break;
      }
      case STOR_QUARN_MEMO: {
        // The sign of the count tells the form: negative for plain text of that many bytes,
        // otherwise the number of packed bytes.
        const int32_t count = bytes::get_be16s(in);
        if (count < 0)
          std::memmove(o, in + 2, static_cast<std::size_t>(std::min<int32_t>(-count, n)));
        // The count is negative here, so o - count lies behind the text: with -15 and n 20, five
        // blanks follow at position 15.
        if (count < 0 && -count < n) std::memset(o - count, ' ', static_cast<std::size_t>(n + count));
        if (count >= 0) {
          // Unpacking makes more bytes than it reads, so it goes through the scratch buffer in
          // case the output is the input's memory.
          uint8_t* tmp = c.scratch(n);
          rle_unpack(in + 2, count, tmp, n);
          std::memcpy(o, tmp, static_cast<std::size_t>(n));
        }
        break;
      }
      default:
        if (o != reinterpret_cast<const char*>(in)) std::memmove(o, in, static_cast<std::size_t>(n));
        break;
    }
    // Every alpha form comes back in the ANSI code page.
    if (oem) {
      // The translation needs a source apart from its target, so the text is copied to the scratch
      // buffer. The unpacked memo has already left that buffer by now.
      uint8_t* tmp = c.scratch(n);
      std::memcpy(tmp, o, static_cast<std::size_t>(n));
      oem_copy(o, reinterpret_cast<const char*>(tmp), n, false);
    }
    // Undoes the reversal of fld_to_storage, so the caller sees the text in its normal order.
    if (f->flip) mem_reverse(o, n);
    return n;
  }
  if (st == 0) return 0;
  // The number is worked on aligned and copied to the values at the end;
  // the logical and BLOB forms write their own shorter values.
  const bool numeric = st != STOR_INT_LOGICAL && st != STOR_STRING_LOGICAL && st != STOR_BLOB;
  NUM_TYPE num;
  // The number starts as the value already in the output. A form whose length test fails below
  // thus leaves the caller's value as it was when it is copied back.
  if (numeric) std::memcpy(num.b, out_v, NUM_SIZE);
  switch (st) {
    case STOR_SIGNED:
      if (n == 1)
        num_from_int(num, static_cast<int8_t>(in[0]));
      else if (n == 2)
        num_from_int(num, bytes::get_le16s(in));
      else if (n == 4)
        num_from_int(num, bytes::get_le32s(in));
      break;
    case STOR_UNSIGNED:
    case STOR_INT_DATE:
    case STOR_INT_TIME:
      if (n == 1)
        num_from_int(num, in[0]);
      else if (n == 2)
        num_from_int(num, bytes::get_le16(in));
      else if (n == 4)
        num_set_uint(num, bytes::get_le32(in));
      break;
    case STOR_INT_DATE_1901: {
      const uint32_t v = bytes::get_le32(in);
      // 0 stays the empty date and doesn't become the first day after the offset.
      num_set_uint(num, v == 0 ? 0 : v + STOR_DAYS_1900);
      break;
    }
    case STOR_FLOAT:
    case STOR_FLOAT_MSB:
    case STOR_EXT_FLOAT:
      float_from(f, in, st, n, num, c.num.prec());
      break;
    case STOR_FLOAT_DEC:
      // Nine bytes are the limit because the reader holds 16 digits after the exponent byte.
      if (n >= 2 && n <= 9) float_dec_from(c, in, n, num);
      break;
    case STOR_PACKED:
      if (n >= 1 && n <= 19) packed_from(c, f, in, n, num);
      break;
    case STOR_NUMERIC:
      if (n >= 1 && n <= 38) numeric_from(c, f, in, n, num);
      break;
    case STOR_CHAR_NUMBER:
      if (n >= 1) char_number_from(c, f, in, n, num);
      break;
    case STOR_STRING_NUMBER:
      string_number_from(c, in, n, num);
      break;
    case STOR_QUARN_NUMBER:
    case STOR_QUARN_DATE:
    case STOR_QUARN_TIME:
      sortable_from(in, n, num, false);
      break;
    case STOR_CISAM_DECIMAL:
      sortable_from(in, n, num, true);
      break;
    case STOR_QUARN_DATE_1901: {
      sortable_from(in, n, num, false);
      // A stored zero is the empty date and gets no offset. The sum is made in a number of its own
      // and then copied.
      if (!num_is_zero(num)) {
        NUM_TYPE add;
        num_from_int(add, STOR_DAYS_1900);
        NUM_TYPE sum;
        c.num.add(sum, num, add);
        num = sum;
      }
      break;
    }
    case STOR_STRING_DATE:
      num_from_int(num, string_date_from(c, in, n));
      break;
    case STOR_YYMD_DATE:
      num_from_int(num, date_to_days(bytes::get_le16(in + 2), in[1], in[0], 0, false));
      break;
    case STOR_STRING_TIME:
      num_from_int(num, n >= 6 ? string_time_from(in) : 0);
      break;
    case STOR_HMSH_TIME:
      // Byte 0 is not read, as the value holds whole seconds.
      num_from_int(num, in[3] * 3600 + in[2] * 60 + in[1]);
      break;
    case STOR_INT_LOGICAL:
      // Returns at once because a logical value takes one byte; the copy of a whole number at the
      // end would overwrite the values that follow it. For a two-byte field the low byte is the
      // value.
      out[0] = in[0];
      return 1;
    case STOR_STRING_LOGICAL:
      // Any other character, the blank that fld_blank_storage writes among them, reads as false.
      out[0] = (in[0] == 'T' || in[0] == 't' || in[0] == 'Y' || in[0] == 'y') ? 1 : 0;
      return 1;
    case STOR_BLOB:
      blob_from(in, static_cast<BLOB_TYPE*>(out_v));
      return STOR_BLOB_LEN;
    default: break;
  }
  std::memcpy(out_v, num.b, NUM_SIZE);
  return NUM_SIZE;
}

// ---- the storage check ----

int fld_storage_check(const FLD_DEF* f, int strict) {
  // Tells whether a definition's length and digits suit its storage: 0 when they do, 1 for a
  // length the storage can't have, 2 for too many digits, 3 for decimals in an integer storage.
  const int32_t st = f->storage;
  const int32_t n = f->length;
  // Only number fields have digits to check; for dates, times and others the counts are 0 and just
  // the length matters.
  const bool numeric = f->attribute == 'N';
  const int whole = numeric ? f->whole : 0;
  const int dec = numeric ? f->dec : 0;
  const int total = whole + dec;
  // With strict, a picture that uses the full capacity is refused too, because not all numbers of
  // that many digits can be held at the limit.
  auto over = [&](int cap, bool strict_equal) { return total > cap || (strict && strict_equal && total == cap); };
  switch (st) {
    case STOR_LSTRING:
      return n <= 255 ? 0 : 1;
    case STOR_SIGNED:
    case STOR_UNSIGNED: {
      if (n != 1 && n != 2 && n != 4) return 1;
      if (dec > 0) return 3;
      // The digit counts of 255, 65535 and 4294967295. A three-digit picture allows 999, which one
      // byte can't hold, so strict refuses it.
      const int cap = n == 1 ? 3 : n == 2 ? 5 : 10;
      return (whole > cap || (strict && whole == cap)) ? 2 : 0;
    }
    case STOR_FLOAT:
    case STOR_FLOAT_MSB: {
      if (n != 4 && n != 8) return 1;
      int cap;
      if (n == 4)
        cap = (local_language_letter() == 'J' && !float_v430()) ? 8 : 7;
      else
        cap = st == STOR_FLOAT ? 16 : 17;
      return over(cap, true) ? 2 : 0;
    }
    case STOR_EXT_FLOAT:
      if (n != 8) return 1;
      return over(15, true) ? 2 : 0;
    case STOR_FLOAT_DEC:
      if (n != 4 && n != 8) return 1;
      // Two digits for each byte after the exponent byte: 3 bytes give 6, 7 bytes give 14.
      return total > (n == 4 ? 6 : 14) ? 2 : 0;
    case STOR_PACKED:
      if (n < 1 || n > 19) return 1;
      return total > 2 * n - 1 ? 2 : 0;
    case STOR_NUMERIC:
      if (n < 1 || n > 38) return 1;
      return total > n ? 2 : 0;
    case STOR_CHAR_NUMBER:
      if (n < 1 || n > 38) return 1;
      // One position belongs to the sign.
      return total > n - 1 ? 2 : 0;
    case STOR_STRING_NUMBER: {
      // The point and the sign each need a position of their own beside the digits.
      const int p = dec > 0 ? 1 : 0, s = f->negative && numeric ? 1 : 0;
      if (n < total + p + s || n > 38 + p + s) return 1;
      const int cap = (whole == 0 && dec == 0) ? 0 : n - p - s;
      return total > cap ? 2 : 0;
    }
    case STOR_QUARN_NUMBER:
    case STOR_CISAM_DECIMAL: {
      if (n < 1 || n > (st == STOR_QUARN_NUMBER ? 20 : 17)) return 1;
      // The n - 1 bytes after the exponent hold digit pairs split at the decimal point, so an odd
      // count on either side wastes half a byte. With n 4 there are 6 places: 3 whole digits and 2
      // decimals leave 5 and fit, while 3 and 3 leave 4 and don't.
      const int cap = 2 * n - 2 - (whole % 2) - (dec % 2);
      return total > cap ? 2 : 0;
    }
    case STOR_INT_LOGICAL:
      return (n == 1 || n == 2) ? 0 : 1;
    case STOR_STRING_LOGICAL:
      return n == 1 ? 0 : 1;
    case STOR_INT_DATE:
    case STOR_INT_DATE_1901:
    case STOR_YYMD_DATE:
    case STOR_QUARN_DATE:
    case STOR_QUARN_DATE_1901:
    case STOR_INT_TIME:
    case STOR_HMSH_TIME:
    case STOR_QUARN_TIME:
      return n == 4 ? 0 : 1;
    case STOR_STRING_DATE:
      return (n == 6 || n == 8) ? 0 : 1;
    case STOR_STRING_TIME:
      return n == 6 ? 0 : 1;
    case STOR_BLOB:
      return n == STOR_BLOB_LEN ? 0 : 1;
    default:
      return 0;  // 1, 3, 27, 28 and numbers outside 2..30
  }
}

// ---- lowest and highest numbers ----

namespace {

void num_text(STOR_CONV& c, NUM_TYPE* out, const char* text) {
  // The sign is passed on its own, because the digit text is given without it.
  const bool neg = text[0] == '-';
  const char* t = neg ? text + 1 : text;
  num_from_digit_text(*out, t, static_cast<int32_t>(std::strlen(t)), nullptr, 0, neg, c.num.prec());
}

// c nines with dec of them after the point, negative when asked.
void nines(STOR_CONV& c, NUM_TYPE* out, int count, int dec, bool negative) {
  char d[80] = {};
  // Keeps the digits within d. With count 5 and dec 2 the result is 999.99; with more decimals
  // than digits, all the nines stand after the point.
  count = std::clamp(count, 0, 78);
  std::memset(d, '9', static_cast<std::size_t>(count));
  const int w = std::max(count - dec, 0);
  num_from_digit_text(*out, d, w, d + w, count - w, negative, c.num.prec());
}

void limit_number(STOR_CONV& c, const FLD_DEF* f, NUM_TYPE* out, bool low) {
  const int32_t n = f->length;
  // Dates and times have limits of their own, whatever their storage is.
  if (f->attribute == 'D') {
    num_from_int(*out, low ? 0 : DATE_MAX_DAYS);
    return;
  }
  if (f->attribute == 'T') {
    // 359999 seconds are 99:59:59, the last time six digits can show.
    num_from_int(*out, low ? 0 : 359999);
    return;
  }
  switch (f->storage) {
    case STOR_SIGNED:
      // A length other than 1, 2 or 4 leaves the number as the caller set it.
      if (n == 1) num_from_int(*out, low ? -128 : 127);
      if (n == 2) num_from_int(*out, low ? -32768 : 32767);
      if (n == 4) num_from_int(*out, low ? INT32_MIN : INT32_MAX);
      break;
    case STOR_UNSIGNED:
      if (low)
        num_from_int(*out, 0);
      else
        num_set_uint(*out, n == 1 ? 255u : n == 2 ? 65535u : 4294967295u);
      break;
    case STOR_FLOAT:
    case STOR_FLOAT_MSB:
    case STOR_FLOAT_DEC:
    case STOR_CISAM_DECIMAL:
    case STOR_EXT_FLOAT:
      num_text(c, out, low ? "-999999999999999999" : "999999999999999999");
      break;
    case STOR_QUARN_NUMBER:
      if (!low && xxl(c))
        nines(c, out, 38, 0, false);
      else
        num_text(c, out, low ? "-999999999999999999" : "999999999999999999");
      break;
    case STOR_PACKED:
      // The sign has a nibble of its own, so both limits use all the digits: 3 bytes at two
      // decimals give 999.99 and -999.99.
      nines(c, out, 2 * n - 1, f->dec, low);
      break;
    case STOR_NUMERIC:
      nines(c, out, n, f->dec, low);
      break;
    case STOR_CHAR_NUMBER:
      nines(c, out, n - 1, f->dec, low);
      break;
    case STOR_STRING_NUMBER:
      // The point takes a position, and the low limit gives one more to its minus sign: n 6 at two
      // decimals gives 999.99 and -99.99.
      nines(c, out, (low ? n - 1 : n) - (f->dec > 0 ? 1 : 0), f->dec, low);
      break;
    default: break;
  }
}

}  // namespace

void fld_min_number(STOR_CONV& c, const FLD_DEF* f, NUM_TYPE* out) { limit_number(c, f, out, true); }
void fld_max_number(STOR_CONV& c, const FLD_DEF* f, NUM_TYPE* out) { limit_number(c, f, out, false); }

namespace {

void limit_value(STOR_CONV& c, const FLD_DEF* f, void* out, uint8_t fill, bool low) {
  switch (attr_class(f->attribute)) {
    case 'A':
      // Covers the value's size in the view's values, not the stored length; a negative size fills
      // nothing.
      std::memset(out, fill, static_cast<std::size_t>(std::max<int32_t>(fld_def_value_size(f), 0)));
      break;
    case 'B':
      *static_cast<uint8_t*>(out) = low ? 0 : 1;
      break;
    case 'N': {
      // The output need not be aligned for a number: it goes through one.
      NUM_TYPE n;
      // The old value is loaded first so that a storage without limits in limit_number leaves the
      // output unchanged.
      std::memcpy(n.b, out, NUM_SIZE);
      limit_number(c, f, &n, low);
      std::memcpy(out, n.b, NUM_SIZE);
      break;
    }
    default: break;
  }
}

void limit_storage(STOR_CONV& c, const FLD_DEF* f, void* out, uint8_t fill, bool low) {
  // Text is filled directly in stored form, with its frame. Going through fld_to_storage would
  // translate the fill byte for fields with a translation.
  if (is_alpha(f)) {
    fld_fill_storage(f, out, fill);
    return;
  }
  // Starts as zeros, so a storage for which no limit is set is converted from the number zero.
  alignas(8) uint8_t value[sizeof(BLOB_TYPE) > NUM_SIZE ? sizeof(BLOB_TYPE) : NUM_SIZE] = {};
  // A BLOB has no lowest or highest form; the output is left alone.
  if (attr_class(f->attribute) == 'O') return;
  limit_value(c, f, value, fill, low);
  fld_to_storage(c, f, out, value);
}

}  // namespace

void fld_low_value(STOR_CONV& c, const FLD_DEF* f, void* out, uint8_t fill) { limit_value(c, f, out, fill, true); }
void fld_high_value(STOR_CONV& c, const FLD_DEF* f, void* out, uint8_t fill) { limit_value(c, f, out, fill, false); }
void fld_low_storage(STOR_CONV& c, const FLD_DEF* f, void* out, uint8_t fill) { limit_storage(c, f, out, fill, true); }
void fld_high_storage(STOR_CONV& c, const FLD_DEF* f, void* out, uint8_t fill) {
  limit_storage(c, f, out, fill, false);
}

void fld_fill_storage(const FLD_DEF* f, void* out_v, uint8_t fill) {
  auto* out = static_cast<uint8_t*>(out_v);
  const int32_t n = f->length;
  if (n < 0) return;
  // Fills the frame bytes as well; the switch then puts the right length or end byte over them, so
  // the field counts as full length.
  std::memset(out, fill, static_cast<std::size_t>(fld_def_stored_len(f)));
  switch (f->storage) {
    case STOR_LSTRING:
      out[0] = static_cast<uint8_t>(n);
      break;
    case STOR_ZSTRING:
      out[n] = 0;
      break;
    case STOR_STRING_MEMO:
      bytes::put_le16(out, static_cast<uint16_t>(n));
      break;
    case STOR_QUARN_MEMO:
      bytes::put_be16(out, static_cast<uint16_t>(n));
      break;
    default: break;
  }
}

void fld_blank_storage(const FLD_DEF* f, void* out_v) {
  auto* out = static_cast<uint8_t*>(out_v);
  const int32_t n = f->length;
  if (n <= 0) return;
  // Strings only: a memo goes on to the default case, where a count of 0 makes it read back as
  // blanks.
  if (f->attribute == 'A') {
    fld_fill_storage(f, out, ' ');
    return;
  }
  switch (f->storage) {
    case STOR_PACKED:
      std::memset(out, 0, static_cast<std::size_t>(n));
      // Zero with the positive sign nibble C, whatever packed_sign_f says.
      out[n - 1] = 0x0C;
      break;
    case STOR_NUMERIC:
      std::memset(out, '0', static_cast<std::size_t>(n));
      break;
    case STOR_CHAR_NUMBER:
      std::memset(out, '0', static_cast<std::size_t>(n));
      // Zeros with the trailing sign that char_number_from expects.
      out[n - 1] = '+';
      break;
    case STOR_STRING_NUMBER: {
      std::memset(out, ' ', static_cast<std::size_t>(n));
      const int dec = f->dec;
      // Writes a right-aligned zero with the field's decimals: n 6 and two decimals give two
      // blanks and 0.00. If the point and a leading zero don't fit, the field stays blank.
      if (dec == 0) {
        out[n - 1] = '0';
      } else if (dec + 2 <= n) {
        std::memset(out + n - dec, '0', static_cast<std::size_t>(dec));
        out[n - dec - 1] = '.';
        out[n - dec - 2] = '0';
      }
      break;
    }
    case STOR_QUARN_NUMBER:
    case STOR_CISAM_DECIMAL:
    case STOR_QUARN_DATE:
    case STOR_QUARN_DATE_1901:
    case STOR_QUARN_TIME:
      std::memset(out, 0, static_cast<std::size_t>(n));
      // The sortable form of zero is the positive mark with no exponent and no digits. An all-zero
      // field would count as negative, since its top bit is clear.
      out[0] = 0x80;
      break;
    case STOR_STRING_LOGICAL:
      out[0] = ' ';
      break;
    case STOR_STRING_DATE:
    case STOR_STRING_TIME:
      // Blanks read back as the empty date, or as 0 seconds for a time.
      std::memset(out, ' ', static_cast<std::size_t>(n));
      break;
    case STOR_BLOB:
      std::memset(out, 0, STOR_BLOB_LEN);
      break;
    default:
      std::memset(out, 0, static_cast<std::size_t>(fld_def_stored_len(f)));
      break;
  }
}

// ---- range bounds ----

namespace {

int32_t database_index(const DSRC_DEF* def) {
  char* text = nullptr;
  int32_t len = 0;
  // The definition is passed without const because the member function takes it so. A missing or
  // unknown database name gives index 0.
  dsrc_def_member(const_cast<DSRC_DEF*>(def), DSRC_TEXT_DATABASE, 0, &text, &len, nullptr);
  const int32_t i = text && len > 0 ? db_name_index(text, len) : 0;
  return i < 0 ? 0 : i;
}

}  // namespace

uint8_t dsrc_alpha_bound_fill(const DSRC_DEF* def, int low) {
  // The fill bytes are chosen in rising order of precedence: the plain byte limits, then the
  // lowest and highest byte of the database's loaded collation, then the signed limits.
  uint8_t fill = low ? 0 : 255;
  if (!def) return fill;
  const COLLATE_TABLE* t = collate_table_ref(database_index(def));
  if (t && t->loaded) fill = low ? t->lowest : t->highest;
  const DBMS_ENTRY* e = dbms_entry(def->dbms);
  // For a database that orders characters as signed bytes, 128 is the lowest (-128) and 127 the
  // highest.
  if (e && (e->kind_flags & DBMS_KIND_SIGNED_FILL)) fill = low ? 128 : 127;
  return fill;
}

void fld_bound_value(STOR_CONV& c, const DSRC_DEF* def, int32_t field, void* out, int low) {
  // A field position outside the definition leaves the output unchanged.
  if (!def->fields || field < 0 || field >= def->field_count) return;
  const FLD_DEF* f = def->fields + field;
  const uint8_t fill = is_alpha(f) ? dsrc_alpha_bound_fill(def, low) : low ? 0 : 255;
  if (low)
    fld_low_value(c, f, out, fill);
  else
    fld_high_value(c, f, out, fill);
}

void key_seg_bound(STOR_CONV& c, const DSRC_DEF* def, int32_t key, int32_t seg, int32_t length, void* out_v,
                   int low) {
  if (!def->keys || key < 0 || key >= def->key_count) return;
  const KEY_DEF& k = def->keys[key];
  if (seg < 0 || seg >= k.seg_count) return;
  // The definition keeps the segments of its keys in one list; first_seg says where this key's
  // part begins. A wrong key, segment or field position ends the function with the output
  // unchanged.
  const int32_t si = k.first_seg + seg;
  if (!def->segs || si < 0 || si >= def->seg_count) return;
  const int32_t fi = def->segs[si].field;
  if (!def->fields || fi < 0 || fi >= def->field_count) return;
  const FLD_DEF* f = def->fields + fi;
  auto* out = static_cast<uint8_t*>(out_v);
  const DBMS_ENTRY* e = dbms_entry(def->dbms);
  uint8_t fill = low ? 0 : 255;
  if (e->kind_flags & DBMS_KIND_SIGNED_FILL) fill = low ? 128 : 127;
  if (length < 0) length = 0;
  // Such a field gets the bare fill bytes over the segment, without its storage being looked at.
  if (f->database_definition == 1) {
    std::memset(out, fill, static_cast<std::size_t>(length));
    return;
  }
  // In keys of several segments these databases take numbers as text, so the bounds are text too:
  // for length 4, three blanks and a 0 as the low bound and 9999 as the high one.
  if ((e->capabilities & DBMS_CAP_NUM_KEY_TEXT) && k.seg_count >= 2 && attr_class(f->attribute) == 'N') {
    if (length == 0) return;
    if (low) {
      std::memset(out, ' ', static_cast<std::size_t>(length));
      out[length - 1] = '0';
    } else {
      std::memset(out, '9', static_cast<std::size_t>(length));
    }
    return;
  }
  // The stored form of the whole field, of which the segment takes length bytes.
  const int32_t stored = std::max<int32_t>(fld_def_stored_len(f), 0);
  // The limit is written in the field's full stored form, which may be longer than the segment, so
  // it can't go straight to the output. The buffer has some room beyond the stored length.
  uint8_t* tmp = static_cast<uint8_t*>(mem_zalloc(stored + STOR_BLOB_LEN + 1));
  if (low)
    fld_low_storage(c, f, tmp, fill);
  else
    fld_high_storage(c, f, tmp, fill);
  // A segment over part of a field takes its first bytes; one longer than the field is filled up
  // with the fill byte.
  std::memcpy(out, tmp, static_cast<std::size_t>(std::min(length, stored)));
  if (length > stored) std::memset(out + stored, fill, static_cast<std::size_t>(length - stored));
  mem_release(tmp);
}

// ---- defaults ----

void fld_default_value(STOR_CONV& c, const DSRC_DEF* def, int32_t field, void* out_v, int32_t length,
                       int32_t* is_null) {
  (void)c;
  // With a bad field position neither the output nor is_null is set, so the caller should give
  // is_null a value beforehand.
  if (!def->fields || field < 0 || field >= def->field_count) return;
  const FLD_DEF* f = def->fields + field;
  auto* out = static_cast<uint8_t*>(out_v);
  // A null default sets the mark alone; the value bytes keep what they held.
  if (f->default_null) {
    *is_null = 1;
    return;
  }
  *is_null = 0;
  const char cls = attr_class(f->attribute);
  if (cls == 'O') {
    auto* b = static_cast<BLOB_TYPE*>(out_v);
    // The old data is freed first, as the assignment after it would lose the only pointer the BLOB
    // holds to it.
    blob_free_data(b, 1);
    *b = BLOB_TYPE();
    return;
  }
  const PROP_VALUE* v = f->default_value;
  if (!v) {
    // Without a default, text becomes blank; numbers and logicals keep the value the caller put
    // there.
    if (cls == 'A' && length > 0) std::memset(out, ' ', static_cast<std::size_t>(length));
    return;
  }
  switch (cls) {
    case 'A': {
      if (length <= 0) break;
      const char* t = v->kind == PROP_VALUE_TEXT ? v->value.text : nullptr;
      // A longer default is cut at the field's length and a shorter one is padded with blanks. A
      // default that isn't text gives an all-blank value.
      const int32_t tl = t ? static_cast<int32_t>(strnlen(t, static_cast<std::size_t>(length))) : 0;
      std::memcpy(out, t ? t : "", static_cast<std::size_t>(tl));
      std::memset(out + tl, ' ', static_cast<std::size_t>(length - tl));
      break;
    }
    case 'B':
      out[0] = v->kind == PROP_VALUE_LOGICAL && v->value.truth ? 1 : 0;
      break;
    case 'N':
      // A default of another kind gives the number zero.
      if (v->kind == PROP_VALUE_NUMBER)
        std::memcpy(out, &v->value.number, NUM_SIZE);
      else
        num_clear(*static_cast<NUM_TYPE*>(out_v));
      break;
    default: break;
  }
}

// ---- comparisons ----

namespace {

using local_memcmp_fn = int32_t (*)(const char* a, const char* b, int32_t length);

int bytes_compare(const void* a, const void* b, int32_t length) { return bytes_order(a, b, length); }

// Weighs the bytes of [i, end) that differ: 0 when all weigh the same.
int weigh_range(const uint8_t* w, const uint8_t* a, const uint8_t* b, int32_t i, int32_t end) {
  // Differing bytes may share a weight, as a collation can do for upper and lower case, and then
  // the search goes on. The first pair with different weights decides.
  for (; i < end; ++i)
    if (a[i] != b[i] && w[a[i]] != w[b[i]]) return w[a[i]] < w[b[i]] ? -1 : 1;
  return 0;
}

uint64_t word_at(const uint8_t* p) {
  // Copied because the text may start at any address.
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Equal bytes weigh the same: runs of equal bytes are passed eight at a
// time (the last eight overlapping the ones before), and only the bytes
// that differ are weighed.
int weights_compare(const COLLATE_TABLE& t, const uint8_t* a, const uint8_t* b, int32_t length) {
  const uint8_t* w = t.weights;
  // Too short for one whole word, and the overlapping read at the end would start before the text.
  if (length < 8) return weigh_range(w, a, b, 0, length);
  int32_t i = 0;
  for (; i + 8 <= length; i += 8)
    if (word_at(a + i) != word_at(b + i))
      if (const int r = weigh_range(w, a, b, i, i + 8)) return r;
  // The last word reaches back over bytes already compared, which saves a loop for the rest. For
  // length 13 the loop covers bytes 0 to 7, this test looks at 5 to 12, and only 8 to 12 are
  // weighed.
  if (i == length || word_at(a + length - 8) == word_at(b + length - 8)) return 0;
  return weigh_range(w, a, b, i, length);
}

int other_classes(char cls, const void* a, const void* b) {
  switch (cls) {
    // The difference of the two bytes: its sign gives the order, and its size has no meaning.
    case 'B': return *static_cast<const uint8_t*>(a) - *static_cast<const uint8_t*>(b);
    case 'N': {
      // Values of a record's values area need not be aligned for the number.
      NUM_TYPE x, y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      // Compared at the highest precision, whatever the context's own is, so digits beyond the
      // standard precision still count.
      return num_cmp(x, y, NUM_PREC_XXL);
    }
    // A class without an order here gives -1 without a look at the values.
    default: return -1;
  }
}

}  // namespace

int attr_value_compare(char attribute, int32_t length, const void* a, const void* b, int use_collation) {
  const char cls = attr_class(attribute);
  if (cls == 'A') {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    // The first means available decides: the collation table of index 0, then the compare function
    // of the local library, then plain byte order.
    if (use_collation && collate_any_loaded()) {
      const COLLATE_TABLE* t = collate_table_ref(0);
      if (t && t->loaded) return weights_compare(*t, x, y, length);
    }
    if (auto cmp = local_entry_as<local_memcmp_fn>(LOCAL_MEMCMP))
      return cmp(static_cast<const char*>(a), static_cast<const char*>(b), length);
    return bytes_compare(a, b, length);
  }
  if (cls == 'O') {
    const auto* x = static_cast<const BLOB_TYPE*>(a);
    const auto* y = static_cast<const BLOB_TYPE*>(b);
    // For BLOBs the result says only equal (0) or different (1). Swapping the two gives 1 again,
    // so it can't be used to sort.
    if (x->length != y->length) return 1;
    if (x->length == 0) return 0;
    // With equal lengths but data missing on one side, they count as different; when both pointers
    // are null, they count as equal.
    if (!x->data || !y->data) return x->data == y->data ? 0 : 1;
    return std::memcmp(x->data, y->data, x->length) == 0 ? 0 : 1;
  }
  return other_classes(cls, a, b);
}

int attr_value_compare_db(char attribute, int32_t length, const void* a, const void* b, int32_t database,
                          int no_collation) {
  const char cls = attr_class(attribute);
  if (database < 0) database = 0;
  if (cls == 'A') {
    // Uses the table of the given database, where attr_value_compare takes index 0; no_collation
    // skips this step but not the local compare functions after it.
    const COLLATE_TABLE* t = !no_collation && collate_any_loaded() ? collate_table_ref(database) : nullptr;
    if (t && t->loaded)
      return weights_compare(*t, static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), length);
    if (auto cmp = local_entry_as<local_memcmp_fn>(LOCAL_MEMCMP))
      return cmp(static_cast<const char*>(a), static_cast<const char*>(b), length);
    if (auto cmp = local_entry_as<local_memcmp_fn>(LOCAL_MEMCMP_AS400)) {
      // This compare function applies only to databases of one kind. Database numbers count from
      // 1, so the entry is at database - 1, and 0 stands for no database.
      const DB_TABLE& dbs = db_table();
      if (database >= 1 && static_cast<uint32_t>(database) <= dbs.count() && dbs[database - 1].dbms == 16)
        return cmp(static_cast<const char*>(a), static_cast<const char*>(b), length);
    }
    return bytes_compare(a, b, length);
  }
  return other_classes(cls, a, b);
}
