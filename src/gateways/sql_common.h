// What the SQL gateways share: the column form of each storage type, the
// quoting of identifiers and text literals, the statement texts built from
// a cursor's fields and key, the texts of the expression slots, and the
// record locks the gateway keeps between the contexts of the process, and
// the core of slots and bookkeeping that every SQL dialect shares.
//
// Header-only: each gateway module carries its own copy.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/text/cp1252_utf8.h"
#include "fm/def/key_flags.h"
#include "fm/def/oprec.h"
#include "fm/def/stor_conv.h"
#include "fm/gw/gw_abi.h"

namespace sqlgw {

// How a stored field lies in a column: DECIMAL is an exact number (a
// Packed Decimal's digits: NUMERIC, or the integer of its digits where the
// DBMS has no exact decimal type).
enum class COL : uint8_t { TEXT, INT, REAL, BLOB, DECIMAL };

inline COL col_kind(const FLD_DEF* f) {
  switch (f->storage) {
    case STOR_STRING: case STOR_ZSTRING:
      return COL::TEXT;
    case STOR_SIGNED: case STOR_UNSIGNED: case STOR_INT_LOGICAL: case STOR_INT_DATE: case STOR_INT_DATE_1901:
    case STOR_INT_TIME:
      return f->length == 1 || f->length == 2 || f->length == 4 || f->length == 8 ? COL::INT : COL::BLOB;
    case STOR_FLOAT:
      return f->length == 4 || f->length == 8 ? COL::REAL : COL::BLOB;
    case STOR_PACKED:
      return f->length >= 1 && f->length <= 19 ? COL::DECIMAL : COL::BLOB;
    default:
      return COL::BLOB;
  }
}

// The stored length of a field (the type's extra bytes included).
inline int32_t stored_len(const FLD_DEF* f) {
  static constexpr uint8_t extra[31] = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0};
  return f->length + (f->storage < 31 ? extra[f->storage] : 0);
}

inline int64_t int_get(const uint8_t* p, int32_t len, bool is_signed) {
  switch (len) {
    case 1: return is_signed ? static_cast<int64_t>(static_cast<int8_t>(p[0])) : static_cast<int64_t>(p[0]);
    case 2: { const uint16_t v = bytes::get_le16(p); return is_signed ? static_cast<int64_t>(static_cast<int16_t>(v)) : static_cast<int64_t>(v); }
    case 4: { const uint32_t v = bytes::get_le32(p); return is_signed ? static_cast<int64_t>(static_cast<int32_t>(v)) : static_cast<int64_t>(v); }
    default: return static_cast<int64_t>(bytes::get_le64(p));
  }
}
inline void int_put(uint8_t* p, int32_t len, int64_t v) {
  switch (len) {
    case 1: p[0] = static_cast<uint8_t>(v); break;
    case 2: bytes::put_le16(p, static_cast<uint16_t>(v)); break;
    case 4: bytes::put_le32(p, static_cast<uint32_t>(v)); break;
    default: bytes::put_le64(p, static_cast<uint64_t>(v)); break;
  }
}
inline bool int_signed(const FLD_DEF* f) { return f->storage != STOR_UNSIGNED; }

// A BLOB field: its slot in the cursor holds the engine's descriptor
// (length 4, keys 4 and 4, kind bytes, reserved, data address 8).
inline bool is_blob(const FLD_DEF* f) { return f->storage == STOR_BLOB; }
// The bytes a column of a stored value holds: a BLOB field's data, else the
// stored bytes themselves.
inline void column_bytes(const FLD_DEF* f, const uint8_t* p, const uint8_t** data, int32_t* n) {
  if (!is_blob(f)) {
    *data = p;
    *n = stored_len(f);
    return;
  }
  *data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(bytes::get_le64(p + 16)));
  *n = *data ? static_cast<int32_t>(bytes::get_le32(p)) : 0;
}

inline double real_get(const uint8_t* p, int32_t len) {
  if (len == 4) {
    const uint32_t u = bytes::get_le32(p);
    float x;
    std::memcpy(&x, &u, 4);
    return x;
  }
  const uint64_t u = bytes::get_le64(p);
  double x;
  std::memcpy(&x, &u, 8);
  return x;
}
inline void real_put(uint8_t* p, int32_t len, double v) {
  if (len == 4) {
    const float x = static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &x, 4);
    bytes::put_le32(p, u);
    return;
  }
  uint64_t u;
  std::memcpy(&u, &v, 8);
  bytes::put_le64(p, u);
}
// The text of a stored text field without its trailing blanks or zeros.
inline int32_t text_len(const FLD_DEF* f, const uint8_t* p) {
  int32_t n = f->length;
  if (f->storage == STOR_ZSTRING) {
    const void* z = std::memchr(p, 0, static_cast<std::size_t>(n));
    if (z) n = static_cast<int32_t>(static_cast<const uint8_t*>(z) - p);
  }
  // Whole words of blanks or of zeros first, then byte by byte.
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    if (w != 0x2020202020202020ull && w != 0) break;
    n -= 8;
  }
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  return n;
}

// An object's cursors by the data layer's cursor. The last one looked up
// is kept for the next look-up (the fetches of a scan ask for the same
// one), and forgotten by every change of the map.
template <class CURSOR>
class CURSOR_MAP {
 public:
  CURSOR* find(const FM_CURSOR* c) {
    if (c && c == last_key_) return last_;
    auto it = map_.find(c);
    last_key_ = c;
    last_ = it == map_.end() ? nullptr : it->second.get();
    return last_;
  }
  void put(const FM_CURSOR* c, std::unique_ptr<CURSOR> k) {
    forget();
    if (auto it = map_.find(c); it != map_.end()) {
      it->second = std::move(k);
    } else if (spare_) {
      spare_.key() = c;
      spare_.mapped() = std::move(k);
      map_.insert(std::move(spare_));
    } else {
      map_.emplace(c, std::move(k));
    }
  }
  void erase(const FM_CURSOR* c) {
    forget();
    map_.erase(c);
  }
  // Hands the cursor out of the map (null when there is none).
  std::unique_ptr<CURSOR> take(const FM_CURSOR* c) {
    forget();
    auto it = map_.find(c);
    if (it == map_.end()) return nullptr;
    std::unique_ptr<CURSOR> k = std::move(it->second);
    // The entry serves the next cursor put.
    spare_ = map_.extract(it);
    return k;
  }
  void clear() {
    forget();
    map_.clear();
  }
  auto begin() const { return map_.cbegin(); }
  auto end() const { return map_.cend(); }

 private:
  void forget() {
    last_key_ = nullptr;
    last_ = nullptr;
  }
  using MAP = std::map<const FM_CURSOR*, std::unique_ptr<CURSOR>>;
  MAP map_;
  typename MAP::node_type spare_;  // an entry taken out, empty
  const FM_CURSOR* last_key_ = nullptr;
  CURSOR* last_ = nullptr;
};

// A selected field as a row fills its slot in the cursor's values, worked
// out once per cursor rather than per row.
struct COLUMN {
  const FLD_DEF* f;
  COL kind;
  bool blob;     // a BLOB field: its data waits in the cursor
  uint8_t pad;   // a text's fill byte
  uint8_t direct = FM_DIRECT_NONE;  // the view's form the row writes instead (FM_DIRECT_FILL)
  int32_t length;
  int32_t room;  // the stored length
  int32_t offset;  // in the cursor's values
  int32_t to = 0;  // in the view's values, for a direct form
};
inline COLUMN column_of(const FLD_DEF* f, int32_t offset) {
  return COLUMN{f,        col_kind(f),    is_blob(f), static_cast<uint8_t>(f->storage == STOR_ZSTRING ? 0 : ' '),
                FM_DIRECT_NONE, f->length, stored_len(f), offset, 0};
}
// The columns of a direct plan grouped by what a row does for them, each
// column with its place among the cursor's fields and what a row's write
// of it reads copied from its column: Strings, Signed Integers of 4 bytes,
// the other integer forms, 8-byte Floats, and the columns of no direct
// form.
struct DIRECT_STEP {
  const COLUMN* c;
  int i;
  int32_t to;      // c->to
  int32_t length;  // c->length, c->room and c->pad: what text_put reads
  int32_t room;
  uint8_t pad;
  uint8_t form;    // c->direct
  uint64_t pads;   // pad in every byte of a word (short_copy::fill_word)
};
// A few kept blocks for the module's threads: a cursor record is made and
// dropped at every open and close of a table, and its block is past the
// allocator's small sizes (each take of one would first merge the freed
// small blocks). Blocks of another size go to the allocator.
struct BLOCK_SHELF {
  static constexpr int KEPT = 4;
  std::mutex lock;
  void* blocks[KEPT] = {};
  std::size_t sizes[KEPT] = {};
  int count = 0;
  BLOCK_SHELF() = default;
  BLOCK_SHELF(const BLOCK_SHELF&) = delete;
  BLOCK_SHELF& operator=(const BLOCK_SHELF&) = delete;
  ~BLOCK_SHELF() {
    for (int i = 0; i < count; ++i) ::operator delete(blocks[i], sizes[i]);
  }
  void* take(std::size_t n) {
    {
      std::lock_guard<std::mutex> held(lock);
      for (int i = count - 1; i >= 0; --i)
        if (sizes[i] == n) {
          void* p = blocks[i];
          --count;
          blocks[i] = blocks[count];
          sizes[i] = sizes[count];
          return p;
        }
    }
    return ::operator new(n);
  }
  void keep(void* p, std::size_t n) {
    if (!p) return;
    {
      std::lock_guard<std::mutex> held(lock);
      if (count < KEPT) {
        blocks[count] = p;
        sizes[count] = n;
        ++count;
        return;
      }
    }
    ::operator delete(p, n);
  }
};
// The module's shelf (freed with the module).
inline BLOCK_SHELF& cursor_shelf() {
  static BLOCK_SHELF shelf;
  return shelf;
}

struct DIRECT_STEPS {
  // The steps of every column in one block, by group: the texts, the 4-byte
  // integers, the other integers, the floats, the stored forms.
  enum GROUP : int { TEXTS, WORDS, INTS, FLOATS, STORED, GROUPS };
  std::vector<DIRECT_STEP> steps;
  std::size_t start[GROUPS + 1] = {};
  struct RANGE {
    const DIRECT_STEP* b;
    const DIRECT_STEP* e;
    const DIRECT_STEP* begin() const { return b; }
    const DIRECT_STEP* end() const { return e; }
  };
  RANGE group(GROUP g) const { return {steps.data() + start[g], steps.data() + start[g + 1]}; }
  static GROUP group_of(uint8_t direct) {
    switch (direct) {
      case FM_DIRECT_NONE: return STORED;
      case FM_DIRECT_TEXT: return TEXTS;
      case FM_DIRECT_S4: return WORDS;
      case FM_DIRECT_F8: return FLOATS;
      default: return INTS;
    }
  }
  void make(const std::vector<COLUMN>& plan) {
    if (plan.empty()) {
      // No columns (a plan dropped): every group empty.
      steps.clear();
      std::fill(std::begin(start), std::end(start), std::size_t{0});
      return;
    }
    std::size_t count[GROUPS] = {};
    for (const COLUMN& c : plan) ++count[group_of(c.direct)];
    start[0] = 0;
    for (int g = 0; g < GROUPS; ++g) start[g + 1] = start[g] + count[g];
    steps.resize(plan.size());
    std::size_t at[GROUPS];
    std::copy(start, start + GROUPS, at);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const COLUMN& c = plan[i];
      steps[at[group_of(c.direct)]++] = DIRECT_STEP{&c, static_cast<int>(i), c.to, c.length, c.room, c.pad, c.direct,
                                                   short_copy::word_of(c.pad)};
    }
  }
};
// Whether a column holds what a direct form reads: a String's text, an
// integer column for the integers and the logical, an 8-byte real column
// for the float.
inline bool direct_fits(const COLUMN& c, uint8_t form) {
  if (form == FM_DIRECT_TEXT) return c.kind == COL::TEXT && c.f->storage == STOR_STRING;
  if (form == FM_DIRECT_F8) return c.kind == COL::REAL && c.length == 8;
  return form > FM_DIRECT_TEXT && form <= FM_DIRECT_LOGICAL && c.kind == COL::INT;
}
// An integer column's value in a direct form: what the data layer reads
// from the stored integer int_put would write.
[[gnu::always_inline]] inline void direct_int_put(uint8_t form, uint8_t* to, int64_t v) {
  int32_t x;
  switch (form) {
    case FM_DIRECT_S1: x = static_cast<int8_t>(static_cast<uint8_t>(v)); break;
    case FM_DIRECT_U1: x = static_cast<uint8_t>(v); break;
    case FM_DIRECT_S2: x = static_cast<int16_t>(static_cast<uint16_t>(v)); break;
    case FM_DIRECT_U2: x = static_cast<uint16_t>(v); break;
    case FM_DIRECT_LOGICAL: *to = static_cast<uint8_t>(v); return;
    default: x = static_cast<int32_t>(static_cast<uint32_t>(v)); break;
  }
  // num_from_int's bytes (the short form's marker, the integer, zeros) in
  // three stores.
  bytes::put_le64x2(to, NUM_SHORT | static_cast<uint64_t>(static_cast<uint32_t>(x)) << 8, 0);
  bytes::put_le32(to + 16, 0);
}
// A real column's double in the F8 form: the data layer's reading of the
// stored double real_put would write.
[[gnu::always_inline]] inline void direct_real_put(const FM_DIRECT_FILL& d, const FLD_DEF* f, uint8_t* to, double v) {
  uint64_t w;
  std::memcpy(&w, &v, 8);
  d.double_read(w, f->dec, to, d.prec);
}

// Fills a text column's slot from byte n up to its stored length.
template <class C>
[[gnu::always_inline]] inline void text_pad(const C& c, uint8_t* p, int32_t n) {
  if (n < c.room) {
    if constexpr (requires { c.pads; })
      short_copy::fill_word(p + n, c.pads, static_cast<std::size_t>(c.room - n));
    else
      short_copy::fill(p + n, c.pad, static_cast<std::size_t>(c.room - n));
  }
}
// A text of n bytes into a text column's slot, cut to its length and
// filled up to its stored length (c: a COLUMN or a DIRECT_STEP).
template <class C>
[[gnu::always_inline]] inline void text_put(const C& c, uint8_t* p, const void* text, int32_t n) {
  if (n > c.length) n = c.length;
  if (n > 0) short_copy::move(p, text, static_cast<std::size_t>(n));
  text_pad(c, p, n);
}

// An identifier in double quotes, inner quotes doubled.
inline std::string quote_id(const char* name) {
  std::string s = "\"";
  for (const char* c = name; *c; ++c) {
    if (*c == '"') s.push_back('"');
    s.push_back(*c);
  }
  s.push_back('"');
  return s;
}
// A name of identifier parts joined by '.', each part quoted; empty when a
// part is empty or holds anything but letters, digits and '_'.
inline std::string quote_dotted(const std::string& name) {
  std::string out, part;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const char c = i < name.size() ? name[i] : '.';
    if (c == '.') {
      if (part.empty()) return std::string();
      if (!out.empty()) out.push_back('.');
      out += quote_id(part.c_str());
      part.clear();
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      part.push_back(c);
    } else {
      return std::string();
    }
  }
  return out;
}
// A text literal in single quotes, inner quotes doubled; NUL bytes end it.
inline std::string quote_text(const char* text, std::size_t n) {
  std::string s = "'";
  for (std::size_t i = 0; i < n && text[i]; ++i) {
    if (text[i] == '\'') s.push_back('\'');
    s.push_back(text[i]);
  }
  s.push_back('\'');
  return s;
}

// The column name of a field: its name, or F + its 1-based position.
inline std::string column_name(const DSRC_DEF* def, int32_t pos) {
  const FLD_DEF* f = def->fields + pos;
  if (f->name[0]) return f->name;
  std::string name(1, 'F');
  name += std::to_string(pos + 1);
  return name;
}

// ---- exact numbers (Packed Decimal: 2n-1 BCD digits and a sign nibble) ----

inline int32_t decimal_digits(const FLD_DEF* f) { return 2 * f->length - 1; }
inline int32_t decimal_scale(const FLD_DEF* f) { return std::min<int32_t>(f->dec, decimal_digits(f)); }
// The value as a plain decimal text ("-1234.50"); digits outside 0..9 read
// as 0.
inline std::string decimal_text(const FLD_DEF* f, const uint8_t* p) {
  const int32_t digits = decimal_digits(f), scale = decimal_scale(f);
  std::string d;
  for (int32_t i = 0; i < digits; ++i) {
    const int nib = (i % 2 == 0) ? p[i / 2] >> 4 : p[i / 2] & 0xF;
    d.push_back(static_cast<char>('0' + (nib <= 9 ? nib : 0)));
  }
  const bool neg = (p[f->length - 1] & 0xF) == 0xD && d.find_first_not_of('0') != std::string::npos;
  std::string whole = d.substr(0, static_cast<std::size_t>(digits - scale));
  const std::size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
  std::string out = (neg ? "-" : "") + whole;
  if (scale > 0) out += "." + d.substr(static_cast<std::size_t>(digits - scale));
  return out;
}
// Stores a decimal text ("-12.5", "7", "1e3" is not a form the DBMS gives)
// as the field's digits; a value that does not fit stores zeros.
inline void decimal_put(const FLD_DEF* f, uint8_t* p, const char* text, std::size_t n) {
  const int32_t digits = decimal_digits(f), scale = decimal_scale(f);
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  const bool neg = i < n && text[i] == '-';
  if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
  std::string whole, frac;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) whole.push_back(text[i]);
  if (i < n && text[i] == '.')
    for (++i; i < n && text[i] >= '0' && text[i] <= '9'; ++i) frac.push_back(text[i]);
  const std::size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "" : whole.substr(nz);
  frac.resize(static_cast<std::size_t>(scale), '0');
  std::string d;
  if (static_cast<int32_t>(whole.size()) <= digits - scale)
    d = std::string(static_cast<std::size_t>(digits - scale) - whole.size(), '0') + whole + frac;
  else
    d.assign(static_cast<std::size_t>(digits), '0');
  const bool zero = d.find_first_not_of('0') == std::string::npos;
  for (int32_t b = 0; b < f->length; ++b) {
    const int hi = d[static_cast<std::size_t>(2 * b)] - '0';
    const int lo = 2 * b + 1 < digits ? d[static_cast<std::size_t>(2 * b + 1)] - '0' : (neg && !zero ? 0xD : 0xC);
    p[b] = static_cast<uint8_t>(hi << 4 | lo);
  }
}
// The integer of the digits (the value times 10^scale): exact up to 18
// digits, the widest a 64-bit column holds.
inline int64_t decimal_scaled(const FLD_DEF* f, const uint8_t* p) {
  const std::string t = decimal_text(f, p);
  int64_t v = 0;
  for (char ch : t)
    if (ch >= '0' && ch <= '9') v = v * 10 + (ch - '0');
  return t[0] == '-' ? -v : v;
}
inline void decimal_put_scaled(const FLD_DEF* f, uint8_t* p, int64_t v) {
  const int32_t scale = decimal_scale(f);
  const bool neg = v < 0;
  std::string d = std::to_string(neg ? -(v + 1) + 1ull : static_cast<uint64_t>(v));
  if (static_cast<int32_t>(d.size()) <= scale) d.insert(0, static_cast<std::size_t>(scale + 1) - d.size(), '0');
  if (scale > 0) d.insert(d.size() - static_cast<std::size_t>(scale), ".");
  if (neg) d.insert(0, "-");
  decimal_put(f, p, d.data(), d.size());
}

// SQLite has no exact decimal type. A Packed Decimal of no decimals or of
// at most 15 digits lies in its column as its value, so that other
// programs and plain SQL read and write the number the engine shows: an
// INTEGER when it is whole, else the REAL nearest to it, which holds its
// digits exactly at the field's scale (a REAL keeps 15) and sorts as the
// value. One of more digits with decimals keeps the integer of its digits
// (a REAL would lose the last ones).
inline constexpr int32_t LITE_REAL_DIGITS = 15;
inline bool lite_decimal_as_value(const FLD_DEF* f) {
  return decimal_scale(f) == 0 || decimal_digits(f) <= LITE_REAL_DIGITS;
}
// The SQLite column type of a decimal held as its value: NUMERIC affinity,
// so that a text or integer written by plain SQL becomes a number.
inline std::string lite_decimal_type(const FLD_DEF* f) {
  if (decimal_scale(f) == 0 || !lite_decimal_as_value(f)) return "INTEGER";
  return "DECIMAL(" + std::to_string(decimal_digits(f)) + "," + std::to_string(decimal_scale(f)) + ")";
}
// The SQLite cell of a stored decimal: its value (integer or real), or the
// integer of its digits (see lite_decimal_as_value).
struct LITE_DECIMAL {
  bool real;
  int64_t i;
  double d;
};
inline constexpr uint64_t LITE_POW10[18] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
                                             10000000ull, 100000000ull, 1000000000ull, 10000000000ull,
                                             100000000000ull, 1000000000000ull, 10000000000000ull,
                                             100000000000000ull, 1000000000000000ull, 10000000000000000ull,
                                             100000000000000000ull};
// A decimal of at most 17 digits stored from the integer of its digits
// (mag, below 10^17) and its sign: what decimal_put makes of its text.
// The packed byte of each number below 100: its tens and its units.
inline constexpr struct LITE_PAIRS {
  uint8_t b[100];
  constexpr LITE_PAIRS() : b() {
    for (int i = 0; i < 100; ++i) b[i] = static_cast<uint8_t>((i / 10) << 4 | (i % 10));
  }
} LITE_PACKED_PAIRS{};
inline void decimal_put_units(const FLD_DEF* f, uint8_t* p, uint64_t mag, bool neg) {
  const int32_t digits = decimal_digits(f);
  if (mag >= LITE_POW10[digits]) mag = 0;  // it does not fit: zeros
  const int sign = neg && mag ? 0xD : 0xC;
  // The last byte holds the last digit and the sign; each before it two digits.
  int32_t b = f->length - 1;
  if (b < 0) return;
  p[b] = static_cast<uint8_t>((mag % 10) << 4 | sign);
  mag /= 10;
  for (--b; b >= 0; --b) {
    p[b] = LITE_PACKED_PAIRS.b[mag % 100];
    mag /= 100;
  }
}
inline LITE_DECIMAL lite_decimal_cell(const FLD_DEF* f, const uint8_t* p) {
  if (!lite_decimal_as_value(f)) return {false, decimal_scaled(f, p), 0};
  // The digits (those outside 0..9 read as 0) as one integer: a REAL
  // column's value is their quotient by the scale's power of ten, which
  // IEEE division rounds to the double nearest the decimal (at most 15
  // digits, exact below 2^53), as strtod of its text would.
  const int32_t digits = decimal_digits(f), scale = decimal_scale(f);
  uint64_t mag = 0;
  for (int32_t i = 0; i < digits; ++i) {
    const int nib = (i % 2 == 0) ? p[i / 2] >> 4 : p[i / 2] & 0xF;
    mag = mag * 10 + static_cast<uint64_t>(nib <= 9 ? nib : 0);
  }
  const bool neg = (p[f->length - 1] & 0xF) == 0xD && mag != 0;
  const uint64_t unit = LITE_POW10[scale];
  if (mag % unit == 0) {
    const auto whole = static_cast<int64_t>(mag / unit);
    return {false, neg ? -whole : whole, 0};
  }
  const double d = static_cast<double>(mag) / static_cast<double>(unit);
  return {true, 0, neg ? -d : d};
}
// Stores into a decimal field the value of an SQLite cell of its column:
// an integer, a real (rounded to the field's scale) or a number's text, as
// plain SQL writes them; the integer of the digits where the column holds
// that. A value the field cannot hold stores zeros, as decimal_put does.
inline void lite_decimal_put_int(const FLD_DEF* f, uint8_t* p, int64_t v) {
  if (!lite_decimal_as_value(f)) return decimal_put_scaled(f, p, v);
  const int32_t whole = decimal_digits(f) - decimal_scale(f);
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (mag >= LITE_POW10[whole]) return decimal_put_units(f, p, 0, false);
  decimal_put_units(f, p, mag * LITE_POW10[decimal_scale(f)], v < 0);
}
inline void lite_decimal_put_real(const FLD_DEF* f, uint8_t* p, double d) {
  if (!lite_decimal_as_value(f)) {
    const double r = std::nearbyint(d);
    return decimal_put_scaled(f, p, std::fabs(r) < 9.2e18 ? static_cast<int64_t>(r) : 0);
  }
  // The value in units of the scale: where the product lies within a
  // quarter of a whole number (its own error is at most 1/16 below 10^15),
  // that number is the value rounded to the scale, as its text at the
  // scale's places would give it.
  const int32_t scale = decimal_scale(f);
  const double m = d * static_cast<double>(LITE_POW10[scale]);
  if (std::fabs(m) < 1e15) {
    const double r = std::nearbyint(m);
    if (std::fabs(m - r) < 0.25)
      return decimal_put_units(f, p, static_cast<uint64_t>(std::fabs(r)), std::signbit(d) && r != 0);
  }
  char b[64];
  // Past 10^19 no field of this form holds it (and the text would not fit).
  if (!(std::fabs(d) < 1e19)) d = 0;
  std::snprintf(b, sizeof b, "%.*f", static_cast<int>(decimal_scale(f)), d);
  decimal_put(f, p, b, std::strlen(b));
}
inline void lite_decimal_put_text(const FLD_DEF* f, uint8_t* p, const char* t, std::size_t n) {
  // A plain decimal ("-12.50", " 7") is taken digit by digit; any other
  // number's text ("1e3", "0x10" is none) through its real value.
  std::size_t i = 0;
  while (i < n && t[i] == ' ') ++i;
  std::size_t j = i;
  if (j < n && (t[j] == '-' || t[j] == '+')) ++j;
  std::size_t digits = 0;
  for (; j < n && t[j] >= '0' && t[j] <= '9'; ++j) ++digits;
  if (j < n && t[j] == '.')
    for (++j; j < n && t[j] >= '0' && t[j] <= '9'; ++j) ++digits;
  std::size_t end = j;
  while (end < n && t[end] == ' ') ++end;
  const std::string s(t, n);
  if (digits > 0 && end == n) {
    if (lite_decimal_as_value(f)) return decimal_put(f, p, t + i, j - i);
    // The integer of the digits, exactly (a real holds 15 of its 17).
    if (std::memchr(t + i, '.', j - i) == nullptr)
      return decimal_put_scaled(f, p, std::strtoll(s.c_str(), nullptr, 10));
  }
  char* stop = nullptr;
  const double d = std::strtod(s.c_str(), &stop);
  lite_decimal_put_real(f, p, stop && stop != s.c_str() ? d : 0);
}

// The column type of a field.
// The column type of a field that is not an exact decimal.
inline const char* col_type_plain(const FLD_DEF* f, bool pg) {
  switch (col_kind(f)) {
    // Texts compare byte by byte, as the engine's keys do.
    case COL::TEXT: return pg ? "TEXT COLLATE \"C\"" : "TEXT";
    case COL::INT: return pg ? "BIGINT" : "INTEGER";
    case COL::REAL: return pg ? "DOUBLE PRECISION" : "REAL";
    default: return pg ? "BYTEA" : "BLOB";
  }
}
inline std::string col_type(const FLD_DEF* f, bool pg) {
  if (col_kind(f) == COL::DECIMAL)
    return pg ? "NUMERIC(" + std::to_string(decimal_digits(f)) + ", " + std::to_string(decimal_scale(f)) + ")"
              : lite_decimal_type(f);
  return col_type_plain(f, pg);
}

// The direction of a key column in an index or an ORDER BY: a NULL sorts
// below every value, as in the engine's keys (SQLite's own order; the
// server's default puts it above).
inline const char* key_direction(bool desc, bool pg) {
  if (!pg) return desc ? " DESC" : "";
  return desc ? " DESC NULLS LAST" : " NULLS FIRST";
}

// The columns of a key: (position, descending) per segment.
inline std::vector<std::pair<int32_t, bool>> key_columns(const DSRC_DEF* def, int32_t key) {
  std::vector<std::pair<int32_t, bool>> out;
  if (!def->keys || key < 0 || key >= def->key_count) return out;
  const KEY_DEF& k = def->keys[key];
  for (int32_t i = 0; i < k.seg_count; ++i) {
    const int32_t si = k.first_seg + i;
    if (!def->segs || si < 0 || si >= def->seg_count) continue;
    const KEY_SEG& s = def->segs[si];
    if (s.field >= 0 && s.field < def->field_count) out.emplace_back(s.field, (s.flags & SEG_DESCENDING) != 0);
  }
  return out;
}

// A definition's physical name (text 1, after texts 0 and 3 in the main
// text area) and a foreign key's name (text 30 in the key text area), read
// in place: a gateway module does not link the data layer.
inline std::string def_phys_name(const DSRC_DEF* def) {
  const int32_t at = def->name_len + std::max(0, def->len_public);
  if (!def->texts || def->len_phys <= 0) return {};
  return std::string(def->texts + at, static_cast<std::size_t>(def->len_phys));
}
inline std::string fkey_name(const DSRC_DEF* def, int32_t k) {
  const FKEY_DEF& fk = def->fkeys[k];
  if (!def->names || fk.len_name == 0 || fk.text_offset < 0 ||
      static_cast<uint32_t>(fk.text_offset) + fk.len_name > def->names_size)
    return {};
  return std::string(def->names + fk.text_offset, fk.len_name);
}

// The constraint of foreign key k of a definition on the table that ref
// defines: its segments' columns, referring to the columns of ref's key
// ref_key, named by the key's text 30 ("FKY" + its number when empty).
// False when the two column lists cannot pair up.
inline bool fkey_clause(const DSRC_DEF* def, int32_t k, const DSRC_DEF* ref, std::string* out) {
  const FKEY_DEF& fk = def->fkeys[k];
  std::vector<int32_t> cols;
  for (int32_t i = 0; i < fk.seg_count; ++i) {
    const int32_t si = fk.first_seg + i;
    if (!def->segs || si < 0 || si >= def->seg_count) return false;
    const int32_t f = def->segs[si].field;
    if (f < 0 || f >= def->field_count) return false;
    cols.push_back(f);
  }
  const auto ref_cols = key_columns(ref, fk.ref_key);
  if (cols.empty() || ref_cols.size() != cols.size()) return false;
  std::string name = fkey_name(def, k);
  if (name.empty()) {
    char dflt[8];
    std::snprintf(dflt, sizeof dflt, "FKY%03d", (k + 1) % 1000);
    name = dflt;
  }
  const std::string ref_table = def_phys_name(ref);
  if (ref_table.empty()) return false;
  std::string s = "CONSTRAINT " + quote_id(name.c_str()) + " FOREIGN KEY (";
  for (std::size_t c = 0; c < cols.size(); ++c) s += (c ? ", " : "") + quote_id(column_name(def, cols[c]).c_str());
  s += ") REFERENCES " + quote_id(ref_table.c_str()) + " (";
  for (std::size_t c = 0; c < ref_cols.size(); ++c)
    s += (c ? ", " : "") + quote_id(column_name(ref, ref_cols[c].first).c_str());
  *out = s + ")";
  return true;
}

// CREATE TABLE and its indexes for a definition (row ids kept by the DBMS),
// with a constraint for every foreign key whose referenced definition is
// in refs (ref_count entries, one per foreign key); empty when a foreign
// key cannot be written.
inline std::vector<std::string> create_texts(const DSRC_DEF* def, const std::string& table, bool pg,
                                             DSRC_DEF* const* refs = nullptr, int32_t ref_count = 0) {
  std::vector<std::string> out;
  std::string s = "CREATE TABLE " + quote_id(table.c_str()) + " (";
  if (pg) s += "\"qn_rowid\" BIGSERIAL PRIMARY KEY";
  for (int32_t i = 0; i < def->field_count; ++i) {
    if (pg || i) s += ", ";
    s += quote_id(column_name(def, i).c_str()) + " " + col_type(def->fields + i, pg);
  }
  for (int32_t k = 0; refs && def->fkeys && k < def->fkey_count && k < ref_count; ++k) {
    if (!refs[k]) continue;
    std::string clause;
    if (!fkey_clause(def, k, refs[k], &clause)) return {};
    s += ", " + clause;
  }
  s += ")";
  out.push_back(s);
  for (int32_t k = 0; k < def->key_count; ++k) {
    const auto cols = key_columns(def, k);
    if (cols.empty()) continue;
    std::string ix = std::string("CREATE ") + ((def->keys[k].flags & KEY_ALLOWS_DUPLICATES) ? "" : "UNIQUE ") + "INDEX " +
                     quote_id((table + "_k" + std::to_string(k + 1)).c_str()) + " ON " + quote_id(table.c_str()) +
                     " (";
    for (std::size_t c = 0; c < cols.size(); ++c) {
      if (c) ix += ", ";
      ix += quote_id(column_name(def, cols[c].first).c_str());
      ix += key_direction(cols[c].second, pg);
    }
    out.push_back(ix + ")");
  }
  return out;
}

// ---- record locks between the contexts of the process ----

class ROW_LOCKS {
 public:
  // 1 when the row is locked by another owner; else takes it (0). level:
  // the owner's transaction depth when it took the lock (0 outside any);
  // a lock taken again keeps its first level.
  int take(const std::string& table, int64_t row, const void* owner, std::size_t level = 0) {
    std::lock_guard<std::mutex> g(m_);
    auto it = locks_.find({table, row});
    if (it != locks_.end()) return it->second.owner == owner ? 0 : 1;
    locks_[{table, row}] = {owner, level};
    return 0;
  }
  // Whether the owner holds the row.
  bool holds(const std::string& table, int64_t row, const void* owner) {
    std::lock_guard<std::mutex> g(m_);
    auto it = locks_.find({table, row});
    return it != locks_.end() && it->second.owner == owner;
  }
  // 1 when another owner holds the row.
  int held_by_other(const std::string& table, int64_t row, const void* owner) {
    std::lock_guard<std::mutex> g(m_);
    auto it = locks_.find({table, row});
    return it != locks_.end() && it->second.owner != owner ? 1 : 0;
  }
  void release(const std::string& table, int64_t row, const void* owner) {
    std::lock_guard<std::mutex> g(m_);
    auto it = locks_.find({table, row});
    if (it != locks_.end() && it->second.owner == owner) locks_.erase(it);
  }
  void release_all(const void* owner, const std::string* table = nullptr) {
    std::lock_guard<std::mutex> g(m_);
    for (auto it = locks_.begin(); it != locks_.end();)
      if (it->second.owner == owner && (!table || std::get<0>(it->first) == *table))
        it = locks_.erase(it);
      else
        ++it;
  }
  // Releases the owner's locks taken at that transaction depth or deeper;
  // the (table, row) of each.
  std::vector<std::pair<std::string, int64_t>> release_from(const void* owner, std::size_t level) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::pair<std::string, int64_t>> out;
    for (auto it = locks_.begin(); it != locks_.end();)
      if (it->second.owner == owner && it->second.level >= level) {
        out.emplace_back(std::get<0>(it->first), std::get<1>(it->first));
        it = locks_.erase(it);
      } else {
        ++it;
      }
    return out;
  }

 private:
  struct HOLD {
    const void* owner = nullptr;
    std::size_t level = 0;
  };
  std::mutex m_;
  std::map<std::tuple<std::string, int64_t>, HOLD> locks_;
};

// The row id a position holds (its first 8 bytes) and back.
inline int64_t pos_row(const VAL_BUF* p) {
  if (!p || p->size < 8) return 0;
  return static_cast<int64_t>(bytes::get_le64(p->data()));
}
[[gnu::always_inline]] inline void pos_set(VAL_BUF* p, int64_t row) {
  if (!p || p->size < 8) return;
  bytes::put_le64(p->data(), static_cast<uint64_t>(row));
  short_copy::fill(p->data() + 8, 0, static_cast<std::size_t>(p->size - 8));
  p->is_null = 0;
}

// ---- expression texts ----

// The function text of a delegated operator for a dialect, "%1".."%3"
// standing for the operands; null when the dialect has none.
inline const char* op_template(int32_t opcode, bool pg) {
  switch (opcode) {
    case 19: return "(%1 % %2)";
    case 33: return "LENGTH(%1)";
    case 34: return "(%1 || %2)";
    case 35: return "SUBSTR(%1, %2, %3)";
    case 39: return pg ? "STRPOS(%2, %1)" : "INSTR(%2, %1)";
    case 40: return "TRIM(%1)";
    case 41: return "LTRIM(%1)";
    case 42: return "RTRIM(%1)";
    case 71: return "ABS(%1)";
    case 86: return "UPPER(%1)";
    case 87: return "LOWER(%1)";
    case 275: return "(%1 LIKE %2)";
    default: return nullptr;
  }
}
// Expands a template with the operands; false when an operand is missing.
inline bool op_expand(const char* t, int32_t argc, char** args, std::string* out) {
  out->clear();
  for (const char* c = t; *c; ++c) {
    if (c[0] == '%' && c[1] >= '1' && c[1] <= '9') {
      const int i = c[1] - '1';
      if (i >= argc || !args[i]) return false;
      *out += args[i];
      ++c;
    } else {
      out->push_back(*c);
    }
  }
  return true;
}

// ---- the expression slots (32 to 35), one dialect each ----

inline constexpr int32_t EXPR_NOT_SUPPORTED = 42;
inline constexpr int32_t EXPR_BAD_FIELD = 2;
inline constexpr int32_t EXPR_TEXT_ROOM = 1024;  // the callers' output room (FM_SQL_TEXT_ROOM)

inline int32_t text_out(const std::string& s, char* out) {
  if (s.size() >= static_cast<std::size_t>(EXPR_TEXT_ROOM)) return EXPR_NOT_SUPPORTED;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return 0;
}

// The literal of a stored value of the call block's one field.
template <bool PG>
int32_t expr_literal(DB_GATEWAY*, FM_OPEN_FILE* call, const void* value, char* out) {
  const FLD_DEF* f = call && call->def && call->def->field_count > 0 ? call->def->fields : nullptr;
  if (!f) return EXPR_BAD_FIELD;
  const uint8_t* p = static_cast<const uint8_t*>(value);
  std::string s;
  switch (col_kind(f)) {
    case COL::TEXT: s = quote_text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(text_len(f, p))); break;
    case COL::INT:
      s = std::to_string(int_get(p, f->length, int_signed(f)));
      // A logical stands as a condition of its own as well as beside its
      // integer column: PostgreSQL takes a quoted literal of no type as
      // either, an integer only as a number.
      if (PG && f->storage == STOR_INT_LOGICAL) s = quote_text(s.c_str(), s.size());
      break;
    case COL::DECIMAL:
      s = PG || lite_decimal_as_value(f) ? decimal_text(f, p) : std::to_string(decimal_scaled(f, p));
      break;
    case COL::REAL: {
      char b[64];
      std::snprintf(b, sizeof b, "%.17g", real_get(p, f->length));
      s = b;
      break;
    }
    case COL::BLOB: {
      static const char hex[] = "0123456789ABCDEF";
      s = PG ? "'\\x" : "X'";
      for (int32_t i = 0; i < stored_len(f); ++i) {
        s.push_back(hex[p[i] >> 4]);
        s.push_back(hex[p[i] & 15]);
      }
      s += PG ? "'::bytea" : "'";
      break;
    }
  }
  return text_out(s, out);
}

template <bool PG>
int32_t expr_op_len(DB_GATEWAY*, FM_OPEN_FILE*, int32_t opcode, int32_t* sum, int32_t argc, char** args) {
  const char* t = op_template(opcode, PG);
  std::string text;
  if (!t || !op_expand(t, argc, args, &text)) return EXPR_NOT_SUPPORTED;
  *sum = static_cast<int32_t>(text.size());
  return 0;
}

template <bool PG>
int32_t expr_op_text(DB_GATEWAY*, int32_t opcode, char* out, char** args) {
  const char* t = op_template(opcode, PG);
  std::string text;
  if (!t || !op_expand(t, 3, args, &text)) return EXPR_NOT_SUPPORTED;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

inline int32_t expr_column(DB_GATEWAY*, FM_OPEN_FILE* call, int32_t field, char* out) {
  if (!call || !call->def || field < 0 || field >= call->def->field_count) return EXPR_BAD_FIELD;
  return text_out(quote_id(column_name(call->def, field).c_str()), out);
}

// The expression slots of a slot table.
template <bool PG>
void expr_slots_set(DB_GATEWAY_A& s) {
  using LIT = int32_t (*)(DB_GATEWAY*, FM_OPEN_FILE*, const void*, char*);
  using LEN = int32_t (*)(DB_GATEWAY*, FM_OPEN_FILE*, int32_t, int32_t*, int32_t, char**);
  using TXT = int32_t (*)(DB_GATEWAY*, int32_t, char*, char**);
  using COLF = int32_t (*)(DB_GATEWAY*, FM_OPEN_FILE*, int32_t, char*);
  s.where_text[0] = reinterpret_cast<void*>(static_cast<LIT>(expr_literal<PG>));
  s.where_text[1] = reinterpret_cast<void*>(static_cast<LEN>(expr_op_len<PG>));
  s.where_text[2] = reinterpret_cast<void*>(static_cast<TXT>(expr_op_text<PG>));
  s.where_text[3] = reinterpret_cast<void*>(static_cast<COLF>(expr_column));
}

// ---- the gateway core shared by the dialects ----
//
// The bookkeeping of tables, cursors and record locks, the statement texts
// and every slot that is plain SQL. A dialect supplies its connection and
// per-cursor state types (T::CONN, T::SCAN) and an OPS class:
//   PG                      true for the server dialect (column types)
//   ROWID, BEGIN, RETURNING the row id column, the transaction start and
//                           the tail of an insert that gives back the row id
//   mark(n)                 the n-th (1-based) parameter mark
//   conn_key(db), db_name(db)
//   connect(o, db, &status), disconnect(conn), exec(o, conn, sql),
//   conn_gone(k)            the cursor's connection closes under it (its
//                           file closed, its database disconnected): what
//                           the cursor holds of it goes, and a scan in hand
//                           fails at its next read of the DBMS (scan_lost)
//   trans_state(conn)       TX_NONE, TX_OPEN or TX_ABORTED, asked of the DBMS
//   row_lock(o, k, row)     the DBMS's own lock of a row read with a lock:
//                           0, or GW_LOCKED when another session holds it
//   row_unlock(o, k, row), locks_drop(o, table)
//   row_held(k, row)        another session holds the row's lock
//   row_release(o, table, row) the DBMS's own lock of a row goes (its
//                           transaction ended)
//   table_present(conn, name)
//   PRODUCT, version(conn), database(conn): the database information
//   storage()               the storage limits of the entry
//   scan(o, k, sql), scan_next(o, k), scan_close(k): a cursor's scan
//   read_one(o, k, sql): 0 with the row in the cursor, or 60
//   read_raw(o, k, sql, &out): 0 with the columns of the row found as the
//           DBMS gave them, or 60
//   change(o, k, sql, &hint, &result): runs a change with k->binds;
//           result.rows the rows changed, result.rowid the inserted row
//   statement_check(o, k, sql, &columns, &params): compiles a statement
//           of rows without running it: 0 with its result column and
//           parameter mark counts, else the DBMS's refusal (text in
//           o->error); a statement that is not one query is refused

// A column's value as the DBMS gave it, to be bound back unchanged: an
// integer, a real, a text or bytes (a dialect whose rows come as text keeps
// every kind as its text).
struct RAW_VALUE {
  enum KIND : uint8_t { NUL, INT, REAL, TEXT, BYTES } kind = NUL;
  int64_t i = 0;
  double d = 0;
  std::string s;
};

// One parameter: a stored field value, an integer when f is null, or a
// value read from the DBMS when raw is set; NULL when null is set.
struct BIND {
  const FLD_DEF* f;
  const uint8_t* p;
  int64_t v;
  const RAW_VALUE* raw = nullptr;
  bool null = false;
};

struct CHANGE_RESULT {
  int64_t rows = 0;
  int64_t rowid = 0;
};

inline constexpr int32_t GW_NOT_FOUND = 61;  // table absent
inline constexpr int32_t GW_END = 60;        // no (further) record
inline constexpr int32_t GW_LOCKED = 1;      // record or database locked by another user
inline constexpr int32_t GW_DUPLICATE = 5;   // duplicate key
inline constexpr int32_t GW_CHANGED = 6;     // the record is gone
inline constexpr int32_t GW_NOT_SUPPORTED = 42;
inline constexpr int32_t GW_DB_ERROR = 2;    // any other DBMS error
inline constexpr int32_t GW_NO_DATABASE = 9;
inline constexpr int32_t GW_LOGON = 62;
inline constexpr int32_t GW_BAD_DEFINITION = 29;  // a definition the DBMS cannot hold

// A connection's transaction state as the database reports it.
inline constexpr int TX_NONE = 0;
inline constexpr int TX_OPEN = 1;
inline constexpr int TX_ABORTED = 2;  // a failed statement aborted it: only a rollback ends it

template <class T>
struct GW_TYPES {
  using CONN = typename T::CONN;
  struct JOIN;
  struct TABLE {
    CONN* conn = nullptr;
    std::string name;
    std::string lock_name;  // database and table
    bool open = true;       // false: closed under cursors still open on it
  };
  struct CURSOR : T::SCAN {
    TABLE* table = nullptr;
    FM_CURSOR* cur = nullptr;
    std::vector<int32_t> fields;  // definition positions of the selected fields
    std::vector<BIND> binds;      // the parameters of the statement being run
    std::string insert_sql;       // built once
    // The text of the last update and what it was made for (the table,
    // the changed fields, the check); key is the scratch of the next one.
    std::string update_sql, update_key, key;
    const DSRC_DEF* update_def = nullptr;
    void* insert_hint = nullptr;  // the dialect's prepared insert
    int64_t row = 0;              // the last row read
    std::vector<std::string> blobs;  // per selected field, the BLOB data of the last row read
    // Per selected field, its column as a row fills it in; made again when
    // a scan opens or the definition or the cursor's layout is another.
    std::vector<COLUMN> plan;
    const DSRC_DEF* plan_def = nullptr;
    const FM_FIELD_OFS* plan_ofs = nullptr;
    // The same with the direct forms of the data layer's fill (its serial),
    // when every one of them fits its column.
    std::vector<COLUMN> dplan;
    // Its columns by what a row does for them (DIRECT_STEPS).
    DIRECT_STEPS dsteps;
    const DSRC_DEF* dplan_def = nullptr;
    const FM_FIELD_OFS* dplan_ofs = nullptr;
    uint32_t dplan_serial = 0;
    bool dplan_fits = false;
    JOIN* join = nullptr;         // the joined statement this cursor (a leader's) drives, or null
    std::vector<RAW_VALUE> start_values;  // the start row's key values, bound by the scan's statement
    // The text of the last scan without a start position, and the shape it
    // was made for (shape_of); shape is the scratch of the next open.
    std::string scan_sql, scan_shape, shape;
    // The same for a scan from a start position (its shape also says which
    // of the start row's key values are NULL), and per parameter of its
    // start condition the start value it binds (-1: the start's row id).
    std::string start_sql, start_shape;
    std::vector<int32_t> start_binds;
    // The start's key columns and the statement reading them, for the
    // definition, key and direction they were made for.
    std::vector<std::pair<std::string, bool>> start_cols;
    std::string start_read_text;
    const DSRC_DEF* start_def = nullptr;
    uint8_t start_key = 0;
    bool start_back = false;
    bool start_made = false;
    // A statement's rows (the cursor's SQL text): its connection is held
    // in a table record of its own, and its rows are numbered from 1.
    bool statement = false;
    std::unique_ptr<TABLE> own;
    int64_t ordinal = 0;
    // A closed view's cursor kept for the next one (GW_CORE::spare_keep):
    // the connection and table it was made for. Every member above is
    // cleared by GW_CORE::cursor_clear before it serves again.
    CONN* spare_conn = nullptr;
    std::string spare_of;
    const DSRC_DEF* def() const { return cur->open_table->def; }
    const FLD_DEF* field(std::size_t i) const { return def()->fields + fields[i]; }
    uint8_t* value(std::size_t i) const { return cur->values + cur->field_ofs[i].offset; }
    std::string column(std::size_t i) const { return quote_id(column_name(def(), fields[i]).c_str()); }
    static void* operator new(std::size_t n) { return cursor_shelf().take(n); }
    static void operator delete(void* p, std::size_t n) { cursor_shelf().keep(p, n); }
  };
  // A joined view's statement: the leader's cursor holds its text, binds
  // and scan; each member's cursor receives that member's part of a row.
  struct JOIN {
    FM_JOIN_GROUP* group = nullptr;
    CURSOR* driver = nullptr;
    std::vector<CURSOR*> members;
  };
  struct OBJ : DB_GATEWAY {
    // Per begin of the engine (innermost last): whether it started the
    // database transaction.
    std::vector<bool> nesting;
    bool db_trans() const { return std::find(nesting.begin(), nesting.end(), true) != nesting.end(); }
    std::map<const FM_JOIN_GROUP*, std::unique_ptr<JOIN>> joins;
    std::map<std::string, std::unique_ptr<CONN>, std::less<>> conns;  // found by a key in place
    using TABLES = std::map<const FM_OPEN_FILE*, std::unique_ptr<TABLE>>;
    TABLES tables;
    // The entry of the last data file closed, empty, for the next open.
    typename TABLES::node_type spare_entry;
    // Tables closed while cursors of them were open, kept for those cursors
    // until the file opens again (they then take the new table) or they close.
    std::vector<std::unique_ptr<TABLE>> closed;
    // The record of the last table freed, cleared, for the next open.
    std::unique_ptr<TABLE> spare_table;
    CURSOR_MAP<CURSOR> cursors;
    // Cursors of closed views, with their room and (for a dialect that
    // keeps them, OPS::SPARES) their prepared statements, for the next
    // cursor of the same table on the same connection (a sub-task's view
    // opened for every record of its caller); the oldest goes first.
    std::vector<std::unique_ptr<CURSOR>> spares;
    // Scan texts made for earlier cursors, by what decides them (scan_key_of):
    // a cursor of a sub-task opened again takes its text from here.
    std::unordered_map<std::string, std::string> scan_texts;
    // The key last built and the text it gives: a cursor made of the same
    // is matched against it in place, without building its own.
    std::string scan_key;
    std::string scan_key_sql;
    std::string error;
    int32_t native = 0;
  };
};

template <class T, class OPS>
struct GW_CORE {
  using TYPES = GW_TYPES<T>;
  using CONN = typename TYPES::CONN;
  using TABLE = typename TYPES::TABLE;
  using CURSOR = typename TYPES::CURSOR;
  using OBJ = typename TYPES::OBJ;
  using JOIN = typename TYPES::JOIN;

  static inline ROW_LOCKS locks;

  static OBJ* obj(DB_GATEWAY* g) { return static_cast<OBJ*>(g); }
  // The gateway's cursor of a cursor record; null as well (with the error
  // text) when its data file was closed under it, unless closed_too: only
  // the roads that need no table (the close, the rest of a scan, a BLOB
  // read, the unlock) take such a cursor.
  static CURSOR* cursor_of(OBJ* o, const FM_CURSOR* c, bool closed_too = false) {
    CURSOR* k = o->cursors.find(c);
    if (!k || (!closed_too && !table_open(o, k))) return nullptr;
    return k;
  }
  static bool table_open(OBJ* o, const CURSOR* k) {
    if (k->table->open) return true;
    o->error = "the data file of the cursor is closed";
    o->native = 0;
    return false;
  }
  // The status of a scan whose connection went under it.
  static int32_t scan_lost(OBJ* o) {
    o->error = "the connection to the database was lost, and the scan with it";
    o->native = -1;
    return GW_DB_ERROR;
  }

  // Fills the cursor's values from a dialect's row: r.null(col), r.id(col),
  // r.value(col, field, dst) and r.bytes(col, out) read column col
  // (0-based). A cursor's columns are its row id and then its fields; a
  // joined statement's row holds each member's in member order. A BLOB
  // column's data waits in the cursor until the BLOB read. A member without
  // a matching record (an outer join) gets an invalid position.
  template <class ROW>
  [[gnu::always_inline]] static void fill(CURSOR* k, const ROW& r) {
    if (k->statement) {
      fill_statement(k, r);
      return;
    }
    if (!k->join) {
      fill_at(k, r, 0, false);
      return;
    }
    int base = 0;
    for (CURSOR* m : k->join->members) {
      fill_at(m, r, base, true);
      base += 1 + static_cast<int>(m->fields.size());
    }
    k->row = k->join->members[0]->row;
    pos_set(k->cur->position, k->row);
  }
  // The cursor's columns as a row fills them in (made again when stale).
  static const std::vector<COLUMN>& plan_of(CURSOR* k) {
    const DSRC_DEF* def = k->def();
    if (k->plan.size() == k->fields.size() && k->plan_def == def && k->plan_ofs == k->cur->field_ofs) return k->plan;
    k->plan.clear();
    for (std::size_t i = 0; i < k->fields.size(); ++i)
      k->plan.push_back(column_of(k->field(i), k->cur->field_ofs[i].offset));
    k->plan_def = def;
    k->plan_ofs = k->cur->field_ofs;
    return k->plan;
  }
  // The cursor's columns with the direct forms of the data layer's fill
  // (made again when stale); null when one of them does not fit its column.
  static const std::vector<COLUMN>* direct_plan_of(CURSOR* k, const FM_DIRECT_FILL* d) {
    const DSRC_DEF* def = k->def();
    if (k->dplan_serial != d->serial || k->dplan.size() != k->fields.size() || k->dplan_def != def ||
        k->dplan_ofs != k->cur->field_ofs) {
      k->dplan.clear();
      k->dplan.reserve(k->fields.size());
      k->dplan_fits = true;
      for (std::size_t i = 0; i < k->fields.size(); ++i) {
        COLUMN c = column_of(k->field(i), k->cur->field_ofs[i].offset);
        if (static_cast<int32_t>(i) < d->count && d->fields[i].form != FM_DIRECT_NONE) {
          c.direct = d->fields[i].form;
          c.to = d->fields[i].to;
          k->dplan_fits = k->dplan_fits && !c.blob && direct_fits(c, c.direct);
        }
        k->dplan.push_back(c);
      }
      k->dsteps.make(k->dplan);
      k->dplan_def = def;
      k->dplan_ofs = k->cur->field_ofs;
      k->dplan_serial = d->serial;
    }
    return k->dplan_fits ? &k->dplan : nullptr;
  }
  // A scan that opens works its columns out again.
  static void plan_drop(CURSOR* k) {
    k->plan.clear();
    k->dplan.clear();
    k->dsteps.make(k->dplan);
  }

  // may_miss: the row id may be NULL (a joined member without a match).
  static constexpr bool direct_rows() {
    if constexpr (requires { OPS::DIRECT; })
      return OPS::DIRECT;
    else
      return false;
  }
  // A dialect whose rows write the data layer's direct forms (OPS::DIRECT;
  // ROW::cells(first, n), the cells of n columns from first taken from the
  // row at once, and the readers of a cell: ROW::null_of, id_of, text_of(
  // cell, column, dst), int64_of, real_of, value_of(cell, column, dst) and
  // bytes_of(cell, out)) fills a cursor's row so when the data layer hands
  // it a direct fill and every form fits its column; a joined member
  // without a record is filled the general way.
  template <class ROW>
  static void fill_at(CURSOR* k, const ROW& r, int base, bool may_miss) {
    if constexpr (direct_rows()) {
      FM_DIRECT_FILL* d = k->cur->direct;
      if (d && !(may_miss && r.null(base)))
        if (const std::vector<COLUMN>* dp = direct_plan_of(k, d)) {
          fill_direct(k, r, base, *dp, *d);
          d->filled = 1;
          return;
        }
    }
    fill_columns(k, r, base, may_miss, plan_of(k));
  }
  // A row with the direct forms of d: the columns of each form in a loop
  // of their own (the others: their stored forms into the cursor's values,
  // or their BLOB data).
  template <class ROW>
  [[gnu::always_inline]] static void fill_direct(CURSOR* k, const ROW& r, int base, const std::vector<COLUMN>& plan,
                                                 const FM_DIRECT_FILL& d) {
    const int n = static_cast<int>(plan.size());
    // The row id's cell, then the fields'.
    const auto* const id = r.cells(base, n + 1);
    const auto* const v = id + 1;
    k->row = ROW::id_of(id[0]);
    uint8_t* const view = d.values;
    if (uint8_t* nulls = k->cur->nulls)
      for (int i = 0; i < n; ++i) nulls[i] = ROW::null_of(v[i]) ? 1 : 0;
    const DIRECT_STEPS& g = k->dsteps;
    for (const DIRECT_STEP& s : g.group(DIRECT_STEPS::TEXTS)) ROW::text_of(v[s.i], s, view + s.to);
    for (const DIRECT_STEP& s : g.group(DIRECT_STEPS::WORDS))
      direct_int_put(FM_DIRECT_S4, view + s.to, ROW::int64_of(v[s.i]));
    for (const DIRECT_STEP& s : g.group(DIRECT_STEPS::INTS))
      direct_int_put(s.form, view + s.to, ROW::int64_of(v[s.i]));
    for (const DIRECT_STEP& s : g.group(DIRECT_STEPS::FLOATS))
      direct_real_put(d, s.c->f, view + s.to, ROW::real_of(v[s.i]));
    for (const DIRECT_STEP& s : g.group(DIRECT_STEPS::STORED)) {
      if (s.c->blob)
        ROW::bytes_of(v[s.i], &k->blobs[static_cast<std::size_t>(s.i)]);
      else
        ROW::value_of(v[s.i], *s.c, k->cur->values + s.c->offset);
    }
    pos_set(k->cur->position, k->row);
  }
  template <class ROW>
  static void fill_columns(CURSOR* k, const ROW& r, int base, bool may_miss, const std::vector<COLUMN>& plan) {
    const bool none = may_miss && r.null(base);
    k->row = none ? 0 : r.id(base);
    // Read once: the values written below may alias any of them.
    const COLUMN* cols = plan.data();
    const int n = static_cast<int>(plan.size());
    uint8_t* values = k->cur->values;
    uint8_t* nulls = k->cur->nulls;
    std::string* blobs = k->blobs.data();
    if (nulls)
      for (int i = 0; i < n; ++i) nulls[i] = r.null(base + 1 + i) ? 1 : 0;
    for (int i = 0; i < n; ++i) {
      const COLUMN& c = cols[i];
      if (c.blob) {
        r.bytes(base + 1 + i, &blobs[i]);
        continue;
      }
      r.value(base + 1 + i, c, values + c.offset);
    }
    if (!none)
      pos_set(k->cur->position, k->row);
    else if (k->cur->position)
      k->cur->position->is_null = 1;
  }

  // A statement's row: its columns are the cursor's fields in order (no
  // row id); a NULL column reads as the field's empty value with its NULL
  // flag set. The position is the row's number.
  template <class ROW>
  static void fill_statement(CURSOR* k, const ROW& r) {
    const std::vector<COLUMN>& plan = plan_of(k);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const COLUMN& c = plan[i];
      // The result column of the field's definition position.
      const int col = k->fields[i];
      if (k->cur->nulls) k->cur->nulls[i] = r.null(col) ? 1 : 0;
      if (c.blob)
        r.bytes(col, &k->blobs[i]);
      else
        r.value(col, c, k->cur->values + c.offset);
    }
    k->row = ++k->ordinal;
    pos_set(k->cur->position, k->row);
  }

  // Locks the row read when the cursor asks for it: 0, or 1 when another
  // context holds it.
  // A lock the DBMS refuses leaves nothing taken in the process either.
  static int32_t lock_row(OBJ* o, CURSOR* k) {
    if (!k->cur->options.is_flag_set(CUR_LOCK)) return 0;
    const bool had = locks.holds(k->table->lock_name, k->row, o);
    if (locks.take(k->table->lock_name, k->row, o, o->nesting.size())) return GW_LOCKED;
    const int32_t r = OPS::row_lock(o, k, k->row);
    if (r && !had) locks.release(k->table->lock_name, k->row, o);
    return r;
  }

  // The row id and the fields of a cursor, each column after prefix.
  static std::string columns(const CURSOR* k, const std::string& prefix) {
    std::string s = prefix + OPS::ROWID;
    for (std::size_t i = 0; i < k->fields.size(); ++i) s += ", " + prefix + k->column(i);
    return s;
  }
  static std::string select_list(const CURSOR* k) {
    return "SELECT " + columns(k, "") + " FROM " + quote_id(k->table->name.c_str());
  }
  // The bounds of the cursor's segments as a WHERE text (values bound);
  // with text false the values are bound and no text is made.
  // A bound that is NULL admits the NULL value and leaves its side free; a
  // NULL value lies outside every other bound: both bounds NULL (or an
  // equal one) take only NULL, a NULL bound beside a value takes NULL or
  // what that bound takes.
  static std::string bounds_where(CURSOR* k, const FM_CURSOR* c, const std::string& prefix, bool text = true) {
    std::string where;
    auto add = [&](const std::string& t) {
      if (text) where += (where.empty() ? " WHERE " : " AND ") + t;
    };
    auto cmp = [&](const std::string& col, const char* op, const FLD_DEF* f, const uint8_t* v) {
      bind(k, f, v);
      return text ? col + " " + op + " " + next_mark(k) : std::string();
    };
    for (int32_t i = 0; i < c->seg_count && c->seg_values; ++i) {
      const FM_SEG_ITEM& it = c->segs[i];
      if (it.field < 0 || it.field >= static_cast<int32_t>(k->fields.size())) continue;
      const std::size_t at = static_cast<std::size_t>(it.field);
      const FM_SEG_BUFS& b = c->seg_values[i];
      const std::string col = text ? prefix + k->column(at) : std::string();
      const FLD_DEF* f = k->field(at);
      if (it.low_kind == 2 && b.low) {
        add(b.flags[RANGE_LOW_NULL] ? col + " IS NULL" : cmp(col, "=", f, b.low));
        continue;
      }
      const bool low = it.low_kind == 1 && b.low, high = it.high_flag == 1 && b.high;
      const bool low_null = low && b.flags[RANGE_LOW_NULL], high_null = high && b.flags[RANGE_HIGH_NULL];
      if (low_null && high_null) {
        add(col + " IS NULL");
      } else if (low_null || high_null) {
        if (low && high)
          add("(" + col + " IS NULL OR " + (low_null ? cmp(col, "<=", f, b.high) : cmp(col, ">=", f, b.low)) + ")");
      } else {
        if (low) add(cmp(col, ">=", f, b.low));
        if (high) add(cmp(col, "<=", f, b.high));
      }
    }
    return where;
  }
  // The caller's condition ANDed to a WHERE text, its parameters bound
  // (with text false only bound).
  static std::string cond_where(CURSOR* k, const FM_CURSOR* c, std::string where, bool text = true) {
    const FM_SQL_COND* q = c->sql_cond;
    if (!q || !q->text || !*q->text) return where;
    std::string t;
    int32_t i = 0;
    for (const char* p = q->text; *p; ++p) {
      if (*p != 1) {
        if (text) t += *p;
        continue;
      }
      if (!cond_value(q, i)) {
        if (text) t += "NULL";
      } else {
        bind(k, q->fields[i], q->values[i]);
        if (text) t += next_mark(k);
      }
      ++i;
    }
    return text ? where + (where.empty() ? " WHERE (" : " AND (") + t + ")" : where;
  }
  static bool cond_value(const FM_SQL_COND* q, int32_t i) {
    return i < q->count && q->fields && q->values && q->fields[i] && q->values[i];
  }
  // What decides the text of a scan's statement besides the cursor's
  // fields and table: the definition, the key and the direction, each
  // segment's bound kinds, the caller's condition and which of its
  // parameters have a value.
  static void shape_of(const CURSOR* k, const FM_CURSOR* c, std::string* out) {
    out->clear();
    auto put = [&](const void* p, std::size_t n) { out->append(static_cast<const char*>(p), n); };
    const DSRC_DEF* def = k->def();
    put(&def, sizeof def);
    const uint8_t head[2] = {c->key_index, static_cast<uint8_t>(backward(c))};
    put(head, 2);
    for (int32_t i = 0; i < c->seg_count && c->seg_values; ++i) {
      const FM_SEG_ITEM& it = c->segs[i];
      const FM_SEG_BUFS& b = c->seg_values[i];
      const int32_t item[3] = {it.field, it.low_kind | (b.low ? 0x100 : 0) | (b.flags[RANGE_LOW_NULL] ? 0x200 : 0),
                               it.high_flag | (b.high ? 0x100 : 0) | (b.flags[RANGE_HIGH_NULL] ? 0x200 : 0)};
      put(item, sizeof item);
    }
    const FM_SQL_COND* q = c->sql_cond;
    if (!q || !q->text || !*q->text) return;
    int32_t marks = 0;
    for (const char* p = q->text; *p; ++p) marks += *p == 1;
    for (int32_t i = 0; i < marks; ++i) out->push_back(cond_value(q, i) ? 'v' : 'n');
    out->append(q->text);
  }
  // ORDER BY the cursor's key, then the row id; a backward cursor reads the
  // same order from its end.
  static std::string key_order(const CURSOR* k, const std::string& prefix) {
    const DSRC_DEF* def = k->def();
    const bool back = backward(k->cur);
    std::string order;
    if (k->cur->key_index != 255)
      for (const auto& [pos, desc] : key_columns(def, k->cur->key_index)) {
        order += order.empty() ? " ORDER BY " : ", ";
        order += prefix + quote_id(column_name(def, pos).c_str()) + key_direction(desc != back, OPS::PG);
      }
    return order + (order.empty() ? " ORDER BY " : ", ") + prefix + OPS::ROWID + (back ? " DESC" : "");
  }
  static bool backward(const FM_CURSOR* c) { return c->options.is_flag_set(CUR_8); }
  // The start of a cursor told where to begin (the row of its start
  // position, read from in the scan's direction) ANDed to a WHERE text: the
  // rows at or beyond the start row in key order, then row id. The start
  // row's key values are read first and bound as plain values, so that the
  // key's index serves the condition. A start row that is gone leaves no
  // place in a key order: the scan is empty. 0, or the read's error.
  static bool starts(const FM_CURSOR* c) { return c->options.is_flag_set(CUR_START_POS) && !c->start_position.is_null; }
  // The start's key columns: each quoted, and whether it is read with
  // values going down.
  static std::vector<std::pair<std::string, bool>> start_columns(const CURSOR* k, const FM_CURSOR* c) {
    const DSRC_DEF* def = k->def();
    std::vector<std::pair<std::string, bool>> cols;
    if (c->key_index != 255)
      for (const auto& [pos, desc] : key_columns(def, c->key_index))
        cols.emplace_back(quote_id(column_name(def, pos).c_str()), desc != backward(c));
    return cols;
  }
  // The start row's values of the key columns into the cursor's start
  // values: 0, with *gone when the row is not there, or the read's error.
  // The statement reading a start row's key values (empty without key columns).
  static std::string start_read_sql(const std::vector<std::pair<std::string, bool>>& cols, const std::string& table) {
    if (cols.empty()) return {};
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < cols.size(); ++i) sql += (i ? ", " : "") + cols[i].first;
    return sql + " FROM " + quote_id(table.c_str()) + " WHERE " + OPS::ROWID + " = " + OPS::mark(1);
  }
  static int32_t start_read(OBJ* o, CURSOR* k, const FM_CURSOR* c, const std::vector<std::pair<std::string, bool>>& cols,
                            const std::string& sql, bool* gone) {
    *gone = false;
    k->start_values.clear();
    if (cols.empty()) return 0;
    std::vector<BIND> saved = std::move(k->binds);
    k->binds.assign(1, BIND{nullptr, nullptr, pos_row(&c->start_position)});
    std::vector<RAW_VALUE> vals;
    const int32_t r = OPS::read_raw(o, k, sql, &vals);
    k->binds = std::move(saved);
    if (r == GW_END || (r == 0 && vals.size() != cols.size())) {
      *gone = true;
      return 0;
    }
    if (r) return r;
    k->start_values = std::move(vals);
    return 0;
  }
  static int32_t start_where(OBJ* o, CURSOR* k, const FM_CURSOR* c, std::string* where, const std::string& table,
                             const std::string& prefix) {
    if (!starts(c)) return 0;
    const auto cols = start_columns(k, c);
    bool gone = false;
    if (const int32_t r = start_read(o, k, c, cols, start_read_sql(cols, table), &gone)) return r;
    start_cond(k, c, cols, gone, where, prefix);
    return 0;
  }
  // The condition of a start whose key values were read (start_read), its
  // values bound, ANDed to a WHERE text.
  static void start_cond(CURSOR* k, const FM_CURSOR* c, const std::vector<std::pair<std::string, bool>>& cols, bool gone,
                         std::string* where, const std::string& prefix) {
    const int64_t row = pos_row(&c->start_position);
    const bool back = backward(c);
    auto add = [&](const std::string& cond) { *where += (where->empty() ? " WHERE (" : " AND (") + cond + ")"; };
    if (gone) {
      add("1 = 0");
      return;
    }
    const std::vector<RAW_VALUE>& v = k->start_values;
    auto value = [&](std::size_t i) {
      k->binds.push_back({nullptr, nullptr, 0, &v[i]});
      return next_mark(k);
    };
    auto row_mark = [&]() {
      bind_int(k, row);
      return next_mark(k);
    };
    const std::string rowid = prefix + OPS::ROWID;
    // The index's way in: leading columns read going down from a NULL
    // start hold only NULLs; then a run of columns read going up from
    // values (the row id too when the run reaches it) is at or past the
    // start's values as a whole. A column read going down from a value
    // also takes the NULLs after it, which no range of the index holds.
    std::string lead;
    std::size_t i = 0;
    for (; i < cols.size() && cols[i].second && v[i].kind == RAW_VALUE::NUL; ++i)
      lead += (lead.empty() ? "" : " AND ") + prefix + cols[i].first + " IS NULL";
    std::size_t run = i;
    while (run < cols.size() && !cols[run].second && v[run].kind != RAW_VALUE::NUL) ++run;
    const bool with_row = !cols.empty() && run == cols.size() && !back;
    if (run > i || (with_row && i == cols.size())) {
      std::string left, right;
      for (std::size_t e = i; e < run; ++e) {
        left += (left.empty() ? "" : ", ") + prefix + cols[e].first;
        right += (right.empty() ? "" : ", ") + value(e);
      }
      if (with_row) {
        left += (left.empty() ? "" : ", ") + rowid;
        right += (right.empty() ? "" : ", ") + row_mark();
      }
      const bool single = run - i + (with_row ? 1 : 0) == 1;
      lead += (lead.empty() ? "" : " AND ") + (single ? left + " >= " + right : "(" + left + ") >= (" + right + ")");
    }
    // The exact condition, column by column: past the start's value in the
    // reading direction (NULL is the lowest value), or equal to it and on.
    std::function<std::string(std::size_t)> from = [&](std::size_t e) -> std::string {
      if (e == cols.size()) return rowid + (back ? " <= " : " >= ") + row_mark();
      const std::string col = prefix + cols[e].first;
      const bool down = cols[e].second;
      if (v[e].kind == RAW_VALUE::NUL) {
        const std::string rest = col + " IS NULL AND " + from(e + 1);
        return down ? rest : "(" + col + " IS NOT NULL OR (" + rest + "))";
      }
      const std::string val = value(e);
      const std::string past = down ? "(" + col + " < " + val + " OR " + col + " IS NULL)" : col + " > " + val;
      const std::string same = col + " = " + value(e);
      return "(" + past + " OR (" + same + " AND " + from(e + 1) + "))";
    };
    const std::string exact = from(0);
    add(lead.empty() ? exact : lead + " AND " + exact);
  }
  static void bind(CURSOR* k, const FLD_DEF* f, const uint8_t* p) { k->binds.push_back({f, p, 0}); }
  static void bind_int(CURSOR* k, int64_t v) { k->binds.push_back({nullptr, nullptr, v}); }
  static std::string next_mark(const CURSOR* k) { return OPS::mark(static_cast<int>(k->binds.size())); }

  // ---- slots ----

  // The transaction steps: begin (4; 1 for a read-only begin, which starts
  // nothing), commit (8) and rollback (16). Whether a connection is inside
  // a transaction is asked of the database itself; the object keeps only
  // the nesting of the engine's begins, each marked when it started the
  // database transaction. A refused begin leaves nothing behind; a failed
  // commit keeps the transaction (the engine may try again); the commit of
  // a transaction the database aborted rolls it back and fails.
  static int32_t s_trans(DB_GATEWAY* g, int32_t letter, int32_t) {
    OBJ* o = obj(g);
    if (letter == 1 || letter == 4) {
      const bool start = letter == 4 && !o->db_trans();
      if (start) {
        std::vector<CONN*> begun;
        for (auto& [key, c] : o->conns) {
          if (OPS::trans_state(c.get()) != TX_NONE) continue;
          if (const int32_t r = OPS::exec(o, c.get(), OPS::BEGIN)) {
            const std::string error = o->error;
            for (CONN* b : begun) OPS::exec(o, b, "ROLLBACK");
            o->error = error;
            return r;
          }
          begun.push_back(c.get());
        }
      }
      o->nesting.push_back(start);
      return 0;
    }
    if (letter != 8 && letter != 16) return 0;
    if (o->nesting.empty()) return 0;
    // The locks of this transaction: those taken at its depth or deeper.
    const std::size_t depth = o->nesting.size();
    if (!o->nesting.back()) {
      o->nesting.pop_back();
      // A database transaction still open keeps them until it ends.
      if (!o->db_trans()) locks_end(o, depth);
      return 0;
    }
    int32_t r = 0;
    for (auto& [key, c] : o->conns) {
      const int state = OPS::trans_state(c.get());
      if (state == TX_NONE) continue;
      int32_t x = 0;
      if (letter == 8 && state == TX_ABORTED) {
        const std::string error = "the transaction was aborted by an earlier error; its changes are undone";
        OPS::exec(o, c.get(), "ROLLBACK");
        o->error = error;
        x = GW_DB_ERROR;
      } else {
        x = OPS::exec(o, c.get(), letter == 8 ? "COMMIT" : "ROLLBACK");
        // A rollback that fails leaves no transaction worth keeping.
        if (x && letter == 16 && OPS::trans_state(c.get()) != TX_NONE) OPS::exec(o, c.get(), "ROLLBACK");
      }
      if (x && !r) r = x;
    }
    bool open = false;
    for (auto& [key, c] : o->conns) open = open || OPS::trans_state(c.get()) != TX_NONE;
    if (!open) {
      o->nesting.pop_back();
      locks_end(o, depth);
    }
    return r;
  }

  // A transaction at that depth ended: its record locks go, in the process
  // and in the DBMS; those taken before it (outside it) stay.
  static void locks_end(OBJ* o, std::size_t depth) {
    for (const auto& [name, row] : locks.release_from(o, depth))
      if (TABLE* t = table_named(o, name, true)) OPS::row_release(o, t, row);
  }
  // The table of a lock name that holds its locks in the DBMS: the open
  // one, else (closed_too) one closed under cursors, on its connection.
  static TABLE* table_named(OBJ* o, const std::string& name, bool closed_too) {
    for (auto& [file, t] : o->tables)
      if (t->lock_name == name) return t.get();
    for (auto& t : o->closed)
      if (closed_too && t->conn && t->lock_name == name) return t.get();
    return nullptr;
  }

  // The connection of a database; one made (or replaced) while the
  // engine's transaction is open joins it.
  static CONN* conn_of(OBJ* o, const DB_DEF* db, int32_t* st) {
    CONN* c = OPS::connect(o, db, st);
    if (c && o->db_trans() && OPS::trans_state(c) == TX_NONE) {
      if (const int32_t r = OPS::exec(o, c, OPS::BEGIN)) {
        *st = r;
        return nullptr;
      }
    }
    return c;
  }

  // The connection of a database with the table present: null with the
  // status when there is none.
  static CONN* with_table(OBJ* o, const DB_DEF* db, const char* name, int32_t* st) {
    CONN* c = conn_of(o, db, st);
    if (c && !OPS::table_present(c, name ? name : "")) {
      *st = GW_NOT_FOUND;
      return nullptr;
    }
    return c;
  }

  static int32_t s_exists(DB_GATEWAY* g, DSRC_DEF*, const char* name, const DB_DEF* db) {
    int32_t st = 0;
    return with_table(obj(g), db, name, &st) ? 0 : st;
  }

  // Renames name2 (the old table) to name1 inside one database; the table
  // keeps its constraints (the DBMS renames them with it), so the
  // referenced definitions are not needed.
  static int32_t s_rename(DB_GATEWAY* g, DSRC_DEF*, const char* name1, const DB_DEF* db1, DSRC_DEF*,
                          const char* name2, const DB_DEF* db2, int32_t, DSRC_DEF* const*, int32_t) {
    OBJ* o = obj(g);
    if (!db1 || !db2 || OPS::db_name(db1) != OPS::db_name(db2)) return GW_NOT_SUPPORTED;
    int32_t st = 0;
    CONN* c = with_table(o, db1, name2, &st);
    if (!c) return st;
    return OPS::exec(o, c, "ALTER TABLE " + quote_id(name2) + " RENAME TO " + quote_id(name1));
  }

  // Runs the statements as one unit: a savepoint inside an open
  // transaction, else a transaction of their own; undone on the first
  // failure.
  template <class BODY>
  static int32_t atomic(OBJ* o, CONN* c, BODY&& body) {
    const bool nested = OPS::trans_state(c) != TX_NONE;
    int32_t r = OPS::exec(o, c, nested ? "SAVEPOINT \"qn_unit\"" : OPS::BEGIN);
    if (r) return r;
    r = body();
    if (r == 0) return OPS::exec(o, c, nested ? "RELEASE SAVEPOINT \"qn_unit\"" : "COMMIT");
    const std::string error = o->error;
    if (nested) {
      OPS::exec(o, c, "ROLLBACK TO SAVEPOINT \"qn_unit\"");
      OPS::exec(o, c, "RELEASE SAVEPOINT \"qn_unit\"");
    } else {
      OPS::exec(o, c, "ROLLBACK");
    }
    o->error = error;
    return r;
  }

  // Converts name2 (the old table, laid out as def2) into name1 laid out as
  // def1, with def1's keys and the constraints of its foreign keys on the
  // tables of refs; the columns both layouts name keep their values. Both
  // tables lie in one database; name1 may be name2. The texts and the
  // option have no meaning here.
  static int32_t s_convert(DB_GATEWAY* g, DSRC_DEF* def1, const char* name1, const DB_DEF* db1, DSRC_DEF* def2,
                           const char* name2, const DB_DEF* db2, const char*, const char*, int32_t, int32_t,
                           DSRC_DEF* const* refs, int32_t ref_count) {
    OBJ* o = obj(g);
    if (!def1 || !def2 || !name1 || !*name1 || !name2 || !*name2) return GW_DB_ERROR;
    if (!db1 || !db2 || OPS::db_name(db1) != OPS::db_name(db2)) return GW_NOT_SUPPORTED;
    for (const auto& [ofr, t] : o->tables)
      if (t->name == name1 || t->name == name2) {
        o->error = "the table is open";
        return GW_DB_ERROR;
      }
    int32_t st = 0;
    CONN* c = with_table(o, db1, name2, &st);
    if (!c) return st;
    const std::string target = name1;
    const bool same = target == name2;
    if (!same && OPS::table_present(c, target)) {
      o->error = "the table exists";
      return GW_DB_ERROR;
    }
    const std::string built = same ? "qn_convert_" + target : target;
    const std::vector<std::string> table_texts = create_texts(def1, built, OPS::PG, refs, ref_count);
    const std::vector<std::string> final_texts = create_texts(def1, target, OPS::PG, refs, ref_count);
    if (table_texts.empty()) {
      o->error = "a foreign key does not match the key it refers to";
      return GW_DB_ERROR;
    }
    std::string cols;
    for (int32_t i = 0; i < def1->field_count; ++i) {
      const std::string col = column_name(def1, i);
      for (int32_t j = 0; j < def2->field_count; ++j)
        if (column_name(def2, j) == col) {
          cols += (cols.empty() ? "" : ", ") + quote_id(col.c_str());
          break;
        }
    }
    return atomic(o, c, [&] {
      int32_t r = OPS::exec(o, c, table_texts[0]);
      if (r == 0 && !cols.empty())
        r = OPS::exec(o, c, "INSERT INTO " + quote_id(built.c_str()) + " (" + cols + ") SELECT " + cols + " FROM " +
                                quote_id(name2) + " ORDER BY " + OPS::ROWID);
      if (r == 0) r = OPS::exec(o, c, "DROP TABLE " + quote_id(name2));
      if (r == 0 && same)
        r = OPS::exec(o, c, "ALTER TABLE " + quote_id(built.c_str()) + " RENAME TO " + quote_id(target.c_str()));
      // The indexes are made under the final name (index names are the
      // database's).
      for (std::size_t i = 1; r == 0 && i < final_texts.size(); ++i) r = OPS::exec(o, c, final_texts[i]);
      return r;
    });
  }

  static int32_t s_delete(DB_GATEWAY* g, DSRC_DEF*, const char* name, const DB_DEF* db) {
    OBJ* o = obj(g);
    int32_t st = 0;
    CONN* c = with_table(o, db, name, &st);
    if (!c) return st;
    return OPS::exec(o, c, "DROP TABLE " + quote_id(name));
  }

  // The record count of an open data file.
  static int32_t s_info(DB_GATEWAY* g, FM_OPEN_FILE* ofr, int32_t* result) {
    OBJ* o = obj(g);
    auto it = o->tables.find(ofr);
    if (it == o->tables.end()) return GW_NOT_FOUND;
    int64_t n = 0;
    const int32_t r = OPS::row_count(o, it->second->conn, it->second->name, &n);
    if (result) *result = r ? 0 : static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
    return r;
  }

  static int32_t s_datafile_open(DB_GATEWAY* g, FM_OPEN_FILE* ofr, const DB_DEF* db, const char* path, int32_t,
                                 int32_t, int32_t, DSRC_DEF** related) {
    OBJ* o = obj(g);
    int32_t st = 0;
    CONN* c = conn_of(o, db, &st);
    if (!c) return st;
    const std::string name = path ? path : "";
    if (name.empty()) return GW_NOT_FOUND;
    std::string why;
    if (OPS::storage().refused(ofr->def, &why) >= 0) {
      o->error = why;
      return GW_BAD_DEFINITION;
    }
    // A table that does not exist yet is made from the definition. The
    // forms are asked right after the table was found (table_forms takes
    // that look at the schema).
    if (!OPS::table_present(c, name)) {
      const auto texts = create_texts(ofr->def, name, OPS::PG, related, related ? ofr->def->fkey_count : 0);
      if (texts.empty()) {
        o->error = "a foreign key does not match the key it refers to";
        return GW_DB_ERROR;
      }
      int32_t failed = 0;
      for (const std::string& sql : texts) {
        failed = OPS::exec(o, c, sql);
        if (failed) break;
      }
      if (!failed) {
        ofr->created = 1;
      } else if (!OPS::table_present(c, name)) {
        return failed;
      } else if (const int32_t r = OPS::table_forms(o, c, ofr->def, name)) {
        // Another connection made it meanwhile: it is opened as found.
        return r;
      }
    } else if (const int32_t r = OPS::table_forms(o, c, ofr->def, name)) {
      return r;
    }
    std::unique_ptr<TABLE> t = o->spare_table ? std::move(o->spare_table) : std::make_unique<TABLE>();
    t->conn = c;
    t->name = name;
    // Made in the block the spare table's name kept.
    const auto key = OPS::conn_key(db);
    t->lock_name.assign(key.data(), key.size()).append("|", 1).append(name);
    // The file's cursors (still open across a reopen) take the new table.
    for (auto& [cur, k] : o->cursors)
      if (!k->statement && k->cur->open_table == ofr) k->table = t.get();
    if (auto at = o->tables.find(ofr); at != o->tables.end()) {
      at->second = std::move(t);
    } else if (o->spare_entry) {
      o->spare_entry.key() = ofr;
      o->spare_entry.mapped() = std::move(t);
      o->tables.insert(std::move(o->spare_entry));
    } else {
      o->tables.emplace(ofr, std::move(t));
    }
    tables_unused_drop(o);
    return 0;
  }

  // A table with cursors still open on it is kept for them, closed, with
  // the record locks they took: a reopen (a close and an open) hands both
  // to the new table.
  static int32_t s_datafile_close(DB_GATEWAY* g, FM_OPEN_FILE* ofr) {
    OBJ* o = obj(g);
    auto it = o->tables.find(ofr);
    if (it == o->tables.end()) return 0;
    it->second->open = false;
    o->closed.push_back(std::move(it->second));
    o->spare_entry = o->tables.extract(it);
    tables_unused_drop(o);
    return 0;
  }
  // Frees the closed tables that no cursor uses any more, and their record
  // locks with them unless the file is open again under the same name.
  static void tables_unused_drop(OBJ* o) {
    auto used = [o](const TABLE* t) {
      for (const auto& [cur, k] : o->cursors)
        if (k->table == t) return true;
      return false;
    };
    auto kept = o->closed.begin();
    for (auto& t : o->closed) {
      if (used(t.get())) {
        std::swap(*kept++, t);
        continue;
      }
      if (t->conn && !table_named(o, t->lock_name, false)) {
        locks.release_all(o, &t->lock_name);
        OPS::locks_drop(o, t.get());
      }
      if (!o->spare_table) {
        t->conn = nullptr;
        t->name.clear();
        t->lock_name.clear();
        t->open = true;
        o->spare_table = std::move(t);
      }
    }
    o->closed.erase(kept, o->closed.end());
  }


  // The gateway's cursor of a cursor record on an open data file: null
  // with the status when the file is not open or a field is unknown.
  static std::unique_ptr<CURSOR> cursor_make(OBJ* o, FM_CURSOR* c, int32_t* st) {
    auto it = c->open_table ? o->tables.find(c->open_table) : o->tables.end();
    if (it == o->tables.end() || !c->open_table->def) {
      *st = GW_NOT_FOUND;
      return nullptr;
    }
    std::unique_ptr<CURSOR> k = spare_take(o, it->second.get());
    if (!k) k = std::make_unique<CURSOR>();
    k->table = it->second.get();
    k->cur = c;
    if (!fields_take(k.get(), c)) {
      *st = GW_DB_ERROR;
      return nullptr;
    }
    return k;
  }
  // ---- the cursors of closed views kept ----
  static constexpr std::size_t SPARES_MAX = 16;
  static constexpr bool spares_kept() {
    if constexpr (requires { OPS::SPARES; })
      return OPS::SPARES;
    else
      return false;
  }
  // A plain cursor's close: kept as a spare when the dialect keeps them,
  // its scan ended and everything of the view it served cleared.
  static void spare_keep(OBJ* o, std::unique_ptr<CURSOR> k) {
    if (!spares_kept() || !k || k->statement || k->join || !k->table || !k->table->conn) return;
    OPS::scan_close(k.get());
    CONN* conn = k->table->conn;
    std::string name = std::move(k->spare_of);
    name.assign(k->table->name);
    cursor_clear(k.get());
    k->spare_conn = conn;
    k->spare_of = std::move(name);
    if (o->spares.size() >= SPARES_MAX) o->spares.erase(o->spares.begin());
    o->spares.push_back(std::move(k));
  }
  // The spare made last for the table's connection and name, or null.
  static std::unique_ptr<CURSOR> spare_take(OBJ* o, const TABLE* t) {
    for (auto it = o->spares.rbegin(); it != o->spares.rend(); ++it) {
      CURSOR* k = it->get();
      if (k->spare_conn != t->conn || k->spare_of != t->name) continue;
      std::unique_ptr<CURSOR> taken = std::move(*it);
      o->spares.erase(std::next(it).base());
      taken->spare_conn = nullptr;
      return taken;
    }
    return nullptr;
  }
  // The spares of a connection that closes go with their statements
  // (back to the connection, which finalizes them with its own).
  static void spares_drop(OBJ* o, const CONN* c) {
    std::erase_if(o->spares, [c](const std::unique_ptr<CURSOR>& k) { return k->spare_conn == c; });
  }
  // A cursor as made, but for the room its lists and texts hold and what
  // the dialect keeps of its scan (OPS::spare_clear).
  static void cursor_clear(CURSOR* k) {
    if constexpr (spares_kept()) OPS::spare_clear(k);
    for (std::string* t : {&k->insert_sql, &k->update_sql, &k->update_key, &k->key, &k->scan_sql, &k->scan_shape,
                           &k->shape, &k->start_sql, &k->start_shape, &k->start_read_text, &k->spare_of})
      t->clear();
    k->table = nullptr;
    k->cur = nullptr;
    k->fields.clear();
    k->binds.clear();
    k->update_def = nullptr;
    k->insert_hint = nullptr;
    k->row = 0;
    k->blobs.clear();
    k->plan.clear();
    k->plan_def = nullptr;
    k->plan_ofs = nullptr;
    k->dplan.clear();
    k->dsteps.make(k->dplan);
    k->dplan_def = nullptr;
    k->dplan_ofs = nullptr;
    k->dplan_serial = 0;
    k->dplan_fits = false;
    k->join = nullptr;
    k->start_values.clear();
    k->start_binds.clear();
    k->start_cols.clear();
    k->start_def = nullptr;
    k->start_key = 0;
    k->start_back = false;
    k->start_made = false;
    k->statement = false;
    k->own.reset();
    k->ordinal = 0;
    k->spare_conn = nullptr;
  }

  // The definition positions of the cursor record's fields; false when one
  // is unknown.
  static bool fields_take(CURSOR* k, const FM_CURSOR* c) {
    const DSRC_DEF* def = c->open_table->def;
    k->fields.reserve(static_cast<std::size_t>(std::max<int32_t>(c->field_count, 0)));
    for (int32_t i = 0; i < c->field_count; ++i) {
      const int32_t pos = c->field_list ? c->field_list[i] : i;
      if (pos < 0 || pos >= def->field_count) return false;
      k->fields.push_back(pos);
    }
    k->blobs.resize(k->fields.size());
    return true;
  }

  // ---- a statement's rows ----
  //
  // A cursor record with an SQL text reads the rows of that statement: each
  // field takes the result column of its definition position (the record's
  // field list may name them in another order), and each
  // placeholder byte (1) of the text is a parameter mark bound to the next
  // parameter of the record's SQL condition (its field and stored value; a
  // null value binds NULL). Values never enter the text. The statement is
  // compiled when the table opens (bad SQL, a statement that is not one
  // query, a field beyond the statement's columns or marks of the text's
  // own are refused there) and runs when the cursor opens; its rows are read only.

  // The text with its placeholders turned into marks and their parameters
  // bound; trailing blanks and semicolons cut. False when the text has
  // more placeholders than the condition has parameters.
  static bool statement_sql(CURSOR* k, const FM_CURSOR* c, std::string* out) {
    return statement_sql(k, c->sql_text, c->sql_cond, out);
  }
  static bool statement_sql(CURSOR* k, const char* text, const FM_SQL_COND* q, std::string* out) {
    k->binds.clear();
    std::string t;
    for (const char* p = text ? text : ""; *p; ++p) {
      if (*p != 1) {
        t += *p;
        continue;
      }
      const std::size_t i = k->binds.size();
      if (!q || static_cast<int32_t>(i) >= q->count || !q->fields || !q->values || !q->fields[i]) return false;
      bind(k, q->fields[i], q->values[i]);
      if (!q->values[i]) k->binds.back().null = true;
      t += next_mark(k);
      // The server takes an untyped parameter as the type its place asks
      // for: a number with decimals and a BLOB's bytes say what they are.
      if (OPS::PG && q->values[i] && col_kind(q->fields[i]) == COL::DECIMAL) t += "::numeric";
      if (OPS::PG && q->values[i] && col_kind(q->fields[i]) == COL::REAL) t += "::float8";
      if (OPS::PG && q->values[i] && col_kind(q->fields[i]) == COL::BLOB) t += "::bytea";
    }
    while (!t.empty() && (t.back() == ';' || t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
      t.pop_back();
    *out = t;
    return true;
  }

  // A statement naming a table the database lacks is the statement's
  // error, reported as any other: "table absent" (61) is the data file's
  // own answer, which the open road takes quietly and creates the table.
  static int32_t statement_status(int32_t r) { return r == GW_NOT_FOUND ? GW_DB_ERROR : r; }

  static int32_t statement_open(OBJ* o, FM_CURSOR* c, const DB_DEF* db) {
    if (!c->open_table || !c->open_table->def) return GW_DB_ERROR;
    int32_t st = 0;
    CONN* conn = conn_of(o, db, &st);
    if (!conn) return st;
    auto k = std::make_unique<CURSOR>();
    k->own = std::make_unique<TABLE>();
    k->own->conn = conn;
    k->table = k->own.get();
    k->cur = c;
    k->statement = true;
    if (!fields_take(k.get(), c)) return GW_DB_ERROR;
    std::string sql;
    if (!statement_sql(k.get(), c, &sql)) {
      o->error = "the statement has more parameter places than parameters";
      return GW_DB_ERROR;
    }
    if (sql.find_first_not_of(" \t\r\n") == std::string::npos) {
      o->error = "the statement is empty";
      return GW_DB_ERROR;
    }
    int32_t columns = 0, marks = 0;
    if (const int32_t r = OPS::statement_check(o, k.get(), sql, &columns, &marks)) return statement_status(r);
    if (marks != static_cast<int32_t>(k->binds.size())) {
      o->error = "the statement holds parameter marks of its own";
      return GW_NOT_SUPPORTED;
    }
    int32_t needed = 0;
    for (const int32_t f : k->fields) needed = std::max(needed, f + 1);
    if (columns < needed) {
      o->error = "the statement gives " + std::to_string(columns) + " columns for " + std::to_string(needed) + " fields";
      return GW_DB_ERROR;
    }
    o->cursors.put(c, std::move(k));
    return 0;
  }
  // The refusal of a write or a read at a position on a statement's rows.
  static int32_t statement_read_only(OBJ* o) {
    o->error = "the rows of a statement are read only";
    return GW_NOT_SUPPORTED;
  }

  static int32_t s_table_open(DB_GATEWAY* g, FM_CURSOR* c, const DB_DEF* db) {
    OBJ* o = obj(g);
    if (c->sql_text) return statement_open(o, c, db);
    int32_t st = 0;
    auto k = cursor_make(o, c, &st);
    if (!k) return st;
    o->cursors.put(c, std::move(k));
    return 0;
  }

  // A joined view's leader takes its statement and members along.
  static int32_t s_table_close(DB_GATEWAY* g, FM_CURSOR* c) {
    OBJ* o = obj(g);
    if (CURSOR* k = cursor_of(o, c, true); k && k->join) return s_join_drop(g, k->join->group);
    spare_keep(o, o->cursors.take(c));
    tables_unused_drop(o);
    return 0;
  }

  static int32_t s_define(DB_GATEWAY* g, FM_CURSOR* c) { return cursor_of(obj(g), c) ? 0 : GW_NOT_FOUND; }

  // Release and close end the scan and drop the BLOB data of the last row.
  static int32_t s_close(DB_GATEWAY* g, FM_CURSOR* c) {
    if (CURSOR* k = cursor_of(obj(g), c, true)) {
      OPS::scan_close(k);
      for (std::string& b : k->blobs) std::string().swap(b);
    }
    return 0;
  }

  // The scan of the cursor's key with the bounds of its segments.
  static int32_t s_open(DB_GATEWAY* g, FM_CURSOR* c) {
    OBJ* o = obj(g);
    CURSOR* k = cursor_of(o, c);
    if (!k) return GW_NOT_FOUND;
    if (k->statement) {
      std::string sql;
      if (!statement_sql(k, c, &sql)) {
        o->error = "the statement has more parameter places than parameters";
        return GW_DB_ERROR;
      }
      k->ordinal = 0;
      return statement_status(OPS::scan(o, k, sql));
    }
    k->binds.clear();
    plan_drop(k);
    // A start position's text also follows which of its row's key values
    // are NULL, and whether the row is there.
    if (starts(c)) {
      const std::string& table = k->table->name;
      // The start's key columns and their read, made again for another
      // definition, key or direction.
      const DSRC_DEF* def = k->def();
      if (k->start_def != def || k->start_key != c->key_index || k->start_back != backward(c) || !k->start_made) {
        k->start_cols = start_columns(k, c);
        k->start_read_text = start_read_sql(k->start_cols, table);
        k->start_def = def;
        k->start_key = c->key_index;
        k->start_back = backward(c);
        k->start_made = true;
      }
      const auto& cols = k->start_cols;
      bool gone = false;
      if (const int32_t r = start_read(o, k, c, cols, k->start_read_text, &gone)) return r;
      shape_of(k, c, &k->shape);
      k->shape.push_back(gone ? 'g' : 's');
      for (const RAW_VALUE& v : k->start_values) k->shape.push_back(v.kind == RAW_VALUE::NUL ? 'n' : 'v');
      if (!k->start_sql.empty() && k->shape == k->start_shape) {
        cond_where(k, c, bounds_where(k, c, "", false), false);
        // The start's values in the order its text binds them.
        for (const int32_t e : k->start_binds) {
          if (e < 0)
            bind_int(k, pos_row(&c->start_position));
          else
            k->binds.push_back({nullptr, nullptr, 0, &k->start_values[static_cast<std::size_t>(e)]});
        }
        return OPS::scan(o, k, k->start_sql);
      }
      std::string where = cond_where(k, c, bounds_where(k, c, ""));
      const std::size_t first = k->binds.size();
      start_cond(k, c, cols, gone, &where, quote_id(table.c_str()) + ".");
      k->start_binds.clear();
      for (std::size_t i = first; i < k->binds.size(); ++i)
        k->start_binds.push_back(k->binds[i].raw ? static_cast<int32_t>(k->binds[i].raw - k->start_values.data()) : -1);
      k->start_sql = select_list(k) + where + key_order(k, "");
      k->start_shape = k->shape;
      return OPS::scan(o, k, k->start_sql);
    }
    shape_of(k, c, &k->shape);
    if (!k->scan_sql.empty() && k->shape == k->scan_shape) {
      cond_where(k, c, bounds_where(k, c, "", false), false);
      return OPS::scan(o, k, k->scan_sql);
    }
    if (!o->scan_key.empty() && scan_key_is(k, o->scan_key)) {
      k->scan_sql = o->scan_key_sql;
      k->scan_shape = k->shape;
      cond_where(k, c, bounds_where(k, c, "", false), false);
      return OPS::scan(o, k, k->scan_sql);
    }
    scan_key_of(k, &o->scan_key);
    if (auto hit = o->scan_texts.find(o->scan_key); hit != o->scan_texts.end()) {
      k->scan_sql = hit->second;
      k->scan_shape = k->shape;
      o->scan_key_sql = hit->second;
      cond_where(k, c, bounds_where(k, c, "", false), false);
      return OPS::scan(o, k, k->scan_sql);
    }
    k->scan_sql = select_list(k) + cond_where(k, c, bounds_where(k, c, "")) + key_order(k, "");
    k->scan_shape = k->shape;
    if (o->scan_texts.size() >= SCAN_TEXTS_MAX) o->scan_texts.clear();
    o->scan_texts.emplace(o->scan_key, k->scan_sql);
    o->scan_key_sql = k->scan_sql;
    return OPS::scan(o, k, k->scan_sql);
  }
  static constexpr std::size_t SCAN_TEXTS_MAX = 256;
  // Everything a scan's text is made of: its shape, the table's name, the
  // cursor's fields, the names of the definition's fields and the segments
  // of the cursor's key (a definition at the address of one released is
  // told apart by its content), in the order given to put (bytes, count).
  template <class PUT>
  static void scan_key_walk(const CURSOR* k, PUT&& put) {
    static constexpr char END = '\0';
    put(k->shape.data(), k->shape.size());
    put(&END, 1);
    put(k->table->name.data(), k->table->name.size());
    put(&END, 1);
    put(k->fields.data(), k->fields.size() * sizeof(int32_t));
    const DSRC_DEF* def = k->def();
    put(&def->field_count, sizeof def->field_count);
    for (int32_t i = 0; i < def->field_count && def->fields; ++i) {
      const FLD_DEF& f = def->fields[i];
      put(f.name, strnlen(f.name, sizeof f.name));
      put(&END, 1);
    }
    const uint8_t key = k->cur->key_index;
    if (def->keys && key < def->key_count && def->segs) {
      const KEY_DEF& kd = def->keys[key];
      for (int32_t i = 0; i < kd.seg_count; ++i) {
        const int32_t si = kd.first_seg + i;
        if (si < 0 || si >= def->seg_count) continue;
        const int32_t seg[2] = {def->segs[si].field, static_cast<int32_t>(def->segs[si].flags)};
        put(seg, sizeof seg);
      }
    }
  }
  static void scan_key_of(const CURSOR* k, std::string* out) {
    out->clear();
    scan_key_walk(k, [out](const void* p, std::size_t n) { out->append(static_cast<const char*>(p), n); });
  }
  // Whether the cursor's key reads as key, compared piece by piece.
  static bool scan_key_is(const CURSOR* k, const std::string& key) {
    std::size_t at = 0;
    bool same = true;
    scan_key_walk(k, [&](const void* p, std::size_t n) {
      if (!same) return;
      same = n <= key.size() - at && (n == 0 || std::memcmp(key.data() + at, p, n) == 0);
      at += n;
    });
    return same && at == key.size();
  }

  // A locking fetch reads its record again once the lock is taken: the
  // scan's row may predate the last holder's change.
  static int32_t s_fetch(DB_GATEWAY* g, FM_CURSOR* c) {
    OBJ* o = obj(g);
    CURSOR* k = cursor_of(o, c, true);
    if (!k) return GW_END;
    const int32_t r = OPS::scan_next(o, k);
    if (r || k->statement || !k->cur->options.is_flag_set(CUR_LOCK)) return r;
    if (!table_open(o, k)) return GW_NOT_FOUND;
    if (const int32_t l = lock_row(o, k)) return l;
    return read_row(o, k, k->row, true);
  }

  // Reads the record at the cursor's position again.
  // The lock (when the cursor asks for one) comes first, so that the values
  // read are those of the holder's last change.
  static int32_t s_read_at(DB_GATEWAY* g, FM_CURSOR* c) {
    OBJ* o = obj(g);
    CURSOR* k = cursor_of(o, c);
    if (!k) return GW_NOT_FOUND;
    if (k->statement) return statement_read_only(o);
    const int64_t row = pos_row(c->position);
    if (k->cur->options.is_flag_set(CUR_LOCK)) {
      k->row = row;
      const int32_t l = lock_row(o, k);
      if (l) {
        // Not locked: the values come all the same.
        const int32_t r = read_row(o, k, row, false);
        return r ? r : l;
      }
    }
    return read_row(o, k, row, false);
  }
  // Reads the record of a row into the cursor; a row gone after its lock
  // was taken gives the lock back.
  static int32_t read_row(OBJ* o, CURSOR* k, int64_t row, bool locked) {
    k->binds.clear();
    bind_int(k, row);
    const int32_t r = OPS::read_one(o, k, select_list(k) + " WHERE " + OPS::ROWID + " = " + next_mark(k));
    if (r == GW_END && locked) {
      locks.release(k->table->lock_name, row, o);
      OPS::row_unlock(o, k, row);
    }
    return r;
  }

  // The BLOB read: each BLOB field's descriptor gets the length and address
  // of the data of the last row read; the data stays the gateway's and
  // holds until the next read on the cursor, its release or its close.
  static int32_t s_blob_read(DB_GATEWAY* g, FM_CURSOR* c) {
    CURSOR* k = cursor_of(obj(g), c, true);
    if (!k) return GW_NOT_FOUND;
    for (std::size_t i = 0; i < k->fields.size(); ++i) {
      if (!is_blob(k->field(i))) continue;
      uint8_t* p = k->value(i);
      const std::string& b = k->blobs[i];
      bytes::put_le32(p, static_cast<uint32_t>(b.size()));
      bytes::put_le64(p + 16, b.empty() ? 0 : static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b.data())));
    }
    return 0;
  }

  // A cursor whose file was closed under it still gives back the lock it
  // keeps, while its connection lasts.
  static int32_t s_unlock(DB_GATEWAY* g, FM_CURSOR* c) {
    OBJ* o = obj(g);
    if (CURSOR* k = cursor_of(o, c, true); k && !k->statement && k->table->conn) {
      locks.release(k->table->lock_name, pos_row(c->position), o);
      OPS::row_unlock(o, k, pos_row(c->position));
    }
    return 0;
  }

  // ---- joined views ----

  static JOIN* join_of(OBJ* o, const FM_JOIN_GROUP* group) {
    auto it = o->joins.find(group);
    return it == o->joins.end() ? nullptr : it->second.get();
  }
  static JOIN* join_led_by(OBJ* o, const FM_CURSOR* leader) {
    CURSOR* k = cursor_of(o, leader);
    if (!k || !k->join) return nullptr;
    for (CURSOR* m : k->join->members)
      if (!table_open(o, m)) return nullptr;
    return k->join;
  }

  // The statement of a member group: every member's table open on one
  // connection, every join condition on a field of the member and of an
  // earlier one. The member cursors and the leader's are registered.
  static int32_t s_join_define(DB_GATEWAY* g, FM_JOIN_GROUP* group, const DB_DEF*) {
    OBJ* o = obj(g);
    if (!group || group->count < 1 || !group->leader || !group->cursors || !group->members) return GW_DB_ERROR;
    if (join_of(o, group)) return 0;
    std::vector<std::unique_ptr<CURSOR>> made;
    int32_t st = 0;
    for (int32_t m = 0; m < group->count; ++m) {
      auto k = group->cursors[m] ? cursor_make(o, group->cursors[m], &st) : nullptr;
      if (!k) return st ? st : GW_DB_ERROR;
      if (m > 0 && k->table->conn != made[0]->table->conn) return GW_NOT_SUPPORTED;
      const FM_JOIN_MEMBER& jm = group->members[m];
      for (int32_t l = 0; l < jm.link_count; ++l) {
        const FM_JOIN_LINK& ln = jm.links[l];
        if (ln.field < 0 || ln.field >= static_cast<int32_t>(k->fields.size()) || ln.other_member < 0 ||
            ln.other_member >= m || ln.other_field < 0 ||
            ln.other_field >= static_cast<int32_t>(made[static_cast<std::size_t>(ln.other_member)]->fields.size()))
          return GW_DB_ERROR;
      }
      made.push_back(std::move(k));
    }
    auto driver = cursor_make(o, group->leader, &st);
    if (!driver) return st;
    auto j = std::make_unique<JOIN>();
    j->group = group;
    for (auto& k : made) {
      j->members.push_back(k.get());
      const FM_CURSOR* key = k->cur;
      o->cursors.put(key, std::move(k));
    }
    driver->join = j.get();
    j->driver = driver.get();
    o->cursors.put(group->leader, std::move(driver));
    group->member_locks = 1;
    o->joins[group] = std::move(j);
    return 0;
  }

  static int32_t s_join_cursor_define(DB_GATEWAY* g, FM_JOIN_GROUP* group) {
    return join_of(obj(g), group) ? 0 : GW_NOT_FOUND;
  }

  // A member's row id and fields in a joined statement. A field an inner
  // member is joined on is read from the column it equals where equal
  // values there are one same value (OPS::join_same_value): the same
  // value, without a read of the member's own column.
  template <class ALIAS>
  static std::string join_columns(OBJ* o, const JOIN* j, std::size_t m, const ALIAS& alias) {
    const CURSOR* k = j->members[m];
    const FM_JOIN_MEMBER& jm = j->group->members[m];
    std::string s = alias(m) + "." + OPS::ROWID;
    for (std::size_t i = 0; i < k->fields.size(); ++i) {
      std::string col = alias(m) + "." + k->column(i);
      for (int32_t l = 0; m > 0 && jm.join_letter != 'O' && l < jm.link_count; ++l) {
        const FM_JOIN_LINK& ln = jm.links[l];
        const std::size_t om = static_cast<std::size_t>(ln.other_member);
        const std::size_t of = static_cast<std::size_t>(ln.other_field);
        if (static_cast<std::size_t>(ln.field) == i && OPS::join_same_value(o, k, i, j->members[om], of)) {
          col = alias(om) + "." + j->members[om]->column(of);
          break;
        }
      }
      s += ", " + col;
    }
    return s;
  }

  // SELECT every member's row id and fields FROM the members joined on their
  // conditions (LEFT JOIN for an outer member), within the leader's bounds,
  // in the leader's key order and then each member's row id.
  static int32_t s_join_open(DB_GATEWAY* g, FM_CURSOR* leader) {
    OBJ* o = obj(g);
    JOIN* j = join_led_by(o, leader);
    if (!j) return GW_NOT_FOUND;
    CURSOR* d = j->driver;
    auto alias = [](std::size_t m) { return quote_id(("m" + std::to_string(m)).c_str()); };
    d->binds.clear();
    for (CURSOR* m : j->members) plan_drop(m);
    std::string sql = "SELECT ", order;
    for (std::size_t m = 0; m < j->members.size(); ++m) sql += (m ? ", " : "") + join_columns(o, j, m, alias);
    // The leader's SQL condition names the first member's columns, which
    // the other members may share: it selects that member's rows before
    // the join (its parameters bound first, as their marks come first).
    const std::string first = quote_id(j->members[0]->table->name.c_str());
    const FM_SQL_COND* q = leader->sql_cond;
    if (q && q->text && *q->text)
      sql += std::string(" FROM (SELECT ") + (OPS::PG ? "" : "rowid AS rowid, ") + "* FROM " + first +
             cond_where(d, leader, "") + ") AS " + alias(0);
    else
      sql += " FROM " + first + " AS " + alias(0);
    for (std::size_t m = 1; m < j->members.size(); ++m) {
      const FM_JOIN_MEMBER& jm = j->group->members[m];
      CURSOR* k = j->members[m];
      sql += std::string(jm.join_letter == 'O' ? " LEFT JOIN " : " JOIN ") + quote_id(k->table->name.c_str()) +
             " AS " + alias(m) + " ON ";
      std::string on;
      for (int32_t l = 0; l < jm.link_count; ++l) {
        const FM_JOIN_LINK& ln = jm.links[l];
        const std::size_t om = static_cast<std::size_t>(ln.other_member);
        on += (on.empty() ? "" : " AND ") + alias(m) + "." + k->column(static_cast<std::size_t>(ln.field)) + " = " +
              alias(om) + "." + j->members[om]->column(static_cast<std::size_t>(ln.other_field));
      }
      // The member's own bounds join it too, so that an outer member that
      // meets none keeps the leader's row without a record (their values
      // bound in the order of their marks, after the leader's condition's).
      const FM_CURSOR* mc = k->cur;
      for (int32_t i = 0; i < mc->seg_count && mc->segs && mc->seg_values; ++i) {
        const FM_SEG_ITEM& it = mc->segs[i];
        if (it.field < 0 || it.field >= static_cast<int32_t>(k->fields.size())) continue;
        const std::size_t at = static_cast<std::size_t>(it.field);
        const FM_SEG_BUFS& b = mc->seg_values[i];
        auto cond = [&](const char* op, const uint8_t* v) {
          bind(d, k->field(at), v);
          on += (on.empty() ? "" : " AND ") + alias(m) + "." + k->column(at) + " " + op + " " + next_mark(d);
        };
        if (it.low_kind == 2 && b.low) {
          cond("=", b.low);
          continue;
        }
        if (it.low_kind == 1 && b.low) cond(">=", b.low);
        if (it.high_flag == 1 && b.high) cond("<=", b.high);
      }
      sql += on.empty() ? std::string("1 = 1") : on;
    }
    std::string where = bounds_where(d, leader, alias(0) + ".");
    if (const int32_t r = start_where(o, d, leader, &where, j->members[0]->table->name, alias(0) + ".")) return r;
    sql += where + key_order(d, alias(0) + ".");
    for (std::size_t m = 1; m < j->members.size(); ++m)
      sql += ", " + alias(m) + "." + OPS::ROWID + (backward(leader) ? " DESC" : "");
    return OPS::scan(o, d, sql);
  }

  // Locks the records of the members whose cursors ask for it: 0, or 1
  // (none taken) when another context holds one of them.
  static int32_t join_lock(OBJ* o, JOIN* j) {
    auto wanted = [](CURSOR* k) {
      return k->cur->options.is_flag_set(CUR_LOCK) && k->cur->position && !k->cur->position->is_null;
    };
    for (CURSOR* k : j->members)
      if (wanted(k) && locks.held_by_other(k->table->lock_name, k->row, o)) return GW_LOCKED;
    // The locks this call takes go again when a later member's is refused.
    std::vector<CURSOR*> taken;
    for (CURSOR* k : j->members) {
      if (!wanted(k) || locks.holds(k->table->lock_name, k->row, o)) continue;
      int32_t r = locks.take(k->table->lock_name, k->row, o, o->nesting.size()) ? GW_LOCKED : 0;
      if (!r) {
        r = OPS::row_lock(o, k, k->row);
        if (r) locks.release(k->table->lock_name, k->row, o);
      }
      if (!r) {
        taken.push_back(k);
        continue;
      }
      for (CURSOR* t : taken) {
        locks.release(t->table->lock_name, t->row, o);
        OPS::row_unlock(o, t, t->row);
      }
      return GW_LOCKED;
    }
    return 0;
  }

  static int32_t s_join_fetch(DB_GATEWAY* g, FM_CURSOR* leader) {
    OBJ* o = obj(g);
    JOIN* j = join_led_by(o, leader);
    if (!j) return GW_END;
    const int32_t r = OPS::scan_next(o, j->driver);
    return r ? r : join_lock(o, j);
  }

  // Each member with a record is read again at its position (60 when one
  // is gone; 1 when another context holds one the cursor locks).
  static int32_t s_join_read_again(DB_GATEWAY* g, FM_CURSOR* leader) {
    OBJ* o = obj(g);
    JOIN* j = join_led_by(o, leader);
    if (!j) return GW_NOT_FOUND;
    int32_t out = 0;
    for (CURSOR* k : j->members) {
      if (!k->cur->position || k->cur->position->is_null) continue;
      const int32_t r = s_read_at(g, k->cur);
      if (r == GW_END) return r;
      if (r && !out) out = r;
    }
    return out;
  }

  static int32_t s_join_blob_read(DB_GATEWAY* g, FM_CURSOR* leader) {
    OBJ* o = obj(g);
    JOIN* j = join_led_by(o, leader);
    if (!j) return GW_NOT_FOUND;
    for (CURSOR* k : j->members) s_blob_read(g, k->cur);
    return 0;
  }

  static int32_t s_join_close(DB_GATEWAY* g, FM_JOIN_GROUP* group) {
    JOIN* j = join_of(obj(g), group);
    if (!j) return 0;
    s_close(g, j->group->leader);
    for (CURSOR* k : j->members) s_close(g, k->cur);
    return 0;
  }

  static int32_t s_join_drop(DB_GATEWAY* g, FM_JOIN_GROUP* group) {
    OBJ* o = obj(g);
    JOIN* j = join_of(o, group);
    if (!j) return 0;
    s_join_close(g, group);
    for (CURSOR* k : j->members) o->cursors.erase(k->cur);
    o->cursors.erase(group->leader);
    o->joins.erase(group);
    tables_unused_drop(o);
    return 0;
  }

  static int32_t s_insert(DB_GATEWAY* g, FM_CURSOR* c) {
    OBJ* o = obj(g);
    CURSOR* k = cursor_of(o, c);
    if (!k) return GW_NOT_FOUND;
    if (k->statement) return statement_read_only(o);
    if (k->insert_sql.empty()) {
      const std::string table = quote_id(k->table->name.c_str());
      std::string cols, marks;
      for (std::size_t i = 0; i < k->fields.size(); ++i) {
        cols += (i ? ", " : "") + k->column(i);
        marks += (i ? ", " : "") + OPS::mark(static_cast<int>(i) + 1);
      }
      k->insert_sql = k->fields.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                        : "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
      k->insert_sql += OPS::RETURNING;
    }
    k->binds.clear();
    for (std::size_t i = 0; i < k->fields.size(); ++i) {
      bind(k, k->field(i), k->value(i));
      if (c->nulls && c->nulls[i]) k->binds.back().null = true;
    }
    CHANGE_RESULT res;
    const int32_t r = OPS::change(o, k, k->insert_sql, &k->insert_hint, &res);
    if (r == 0) pos_set(c->position, res.rowid);
    return r;
  }

  // The cursor and row of a change at the cursor's position: 0, else 61
  // (no cursor) or 1 (another context holds the row).
  static int32_t change_at(OBJ* o, FM_CURSOR* c, CURSOR** k, int64_t* row) {
    *k = cursor_of(o, c);
    if (!*k) return GW_NOT_FOUND;
    if ((*k)->statement) return statement_read_only(o);
    // Without a position there is no row to change: never row 0 reported
    // as changed by another user.
    if (!c->position || c->position->is_null || c->position->size < 8 || pos_row(c->position) <= 0) {
      o->error = "the record to change has no position: it was not read from the table";
      o->native = -1;
      return GW_DB_ERROR;
    }
    *row = pos_row(c->position);
    return locks.held_by_other((*k)->table->lock_name, *row, o) || OPS::row_held(*k, *row) ? GW_LOCKED : 0;
  }

  // The key check: whether another row holds the cursor record's values
  // in the columns of its key. 0 when one does; 60 when none does (a NULL
  // in a key column matches no row, as a unique index takes it), and for a
  // cursor without a key or whose fields leave out a key column.
  static int32_t s_key_check(DB_GATEWAY* g, FM_CURSOR* c) {
    OBJ* o = obj(g);
    CURSOR* k = cursor_of(o, c);
    if (!k) return GW_NOT_FOUND;
    if (k->statement || c->key_index == 255) return GW_END;
    const auto cols = key_columns(k->def(), c->key_index);
    if (cols.empty()) return GW_END;
    k->binds.clear();
    std::string where;
    for (const auto& col : cols) {
      const auto at = std::find(k->fields.begin(), k->fields.end(), col.first);
      if (at == k->fields.end()) return GW_END;
      const std::size_t i = static_cast<std::size_t>(at - k->fields.begin());
      if (c->nulls && c->nulls[i]) return GW_END;
      bind(k, k->field(i), k->value(i));
      where += (where.empty() ? "" : " AND ") + k->column(i) + " = " + next_mark(k);
    }
    // The record's own row is not another's.
    if (c->position && !c->position->is_null) {
      bind_int(k, pos_row(c->position));
      where += std::string(" AND ") + OPS::ROWID + " <> " + next_mark(k);
    }
    std::vector<RAW_VALUE> vals;
    const int32_t r = OPS::read_raw(
        o, k, std::string("SELECT ") + OPS::ROWID + " FROM " + quote_id(k->table->name.c_str()) + " WHERE " + where + " LIMIT 1",
        &vals);
    return r;
  }

  // The change check of a write: with the cursor's check letter 'S' (every
  // field), 'U' (the fields it changes) or 'T' (as 'S'), each compared
  // column must still hold the record as read (the before values and
  // flags), NULL matching NULL; BLOB columns are not compared. The
  // conditions are ANDed to the write's WHERE, so the comparison and the
  // write are one statement: a row another user changed meanwhile is not
  // written, and the write answers 6.
  // The check's binds, and its conditions appended to sql unless it is null
  // (the text is kept from a change of the same shape).
  static void check_where(CURSOR* k, FM_CURSOR* c, std::string* sql) {
    const uint8_t letter = c->check_letter;
    if ((letter != 'S' && letter != 'U' && letter != 'T') || !c->before || !c->field_ofs) return;
    for (std::size_t i = 0; i < k->fields.size(); ++i) {
      if (letter == 'U' && (!c->changed || !c->changed[i])) continue;
      const FLD_DEF* f = k->field(i);
      if (is_blob(f)) continue;
      k->binds.push_back({f, c->before + c->field_ofs[i].offset, 0});
      if (c->before_flags && c->before_flags[i]) k->binds.back().null = true;
      if (sql) *sql += " AND " + k->column(i) + OPS::SAME_AS + next_mark(k);
    }
  }

  // Writes the changed columns of the record at the cursor's position. The
  // text depends only on the table, the definition, which fields changed
  // and the check: a cursor writing the same fields again takes the text
  // it made last.
  static int32_t s_update(DB_GATEWAY* g, FM_CURSOR* c) {
    OBJ* o = obj(g);
    CURSOR* k = nullptr;
    int64_t row = 0;
    if (const int32_t st = change_at(o, c, &k, &row)) return st;
    std::string& key = k->key;
    key.assign(k->table->name);
    key.push_back('\0');
    for (std::size_t i = 0; i < k->fields.size(); ++i) key.push_back(c->changed && !c->changed[i] ? '0' : '1');
    key.push_back(static_cast<char>(c->check_letter));
    key.push_back(c->before && c->field_ofs ? 'B' : '-');
    const bool kept = k->update_def == k->def() && key == k->update_key;
    std::string* sql = kept ? nullptr : &k->update_sql;
    // The text is made anew: until it is whole no shape names it.
    if (sql) k->update_key.clear();
    if (sql) *sql = "UPDATE " + quote_id(k->table->name.c_str()) + " SET ";
    k->binds.clear();
    for (std::size_t i = 0; i < k->fields.size(); ++i) {
      if (c->changed && !c->changed[i]) continue;
      if (sql && !k->binds.empty()) *sql += ", ";
      bind(k, k->field(i), k->value(i));
      if (c->nulls && c->nulls[i]) k->binds.back().null = true;
      if (sql) *sql += k->column(i) + " = " + next_mark(k);
    }
    if (k->binds.empty()) return 0;
    bind_int(k, row);
    if (sql) *sql += std::string(" WHERE ") + OPS::ROWID + " = " + next_mark(k);
    check_where(k, c, sql);
    if (sql) {
      k->update_key.swap(key);
      k->update_def = k->def();
    }
    CHANGE_RESULT res;
    const int32_t r = OPS::change(o, k, k->update_sql, nullptr, &res);
    return r ? r : (res.rows == 0 ? GW_CHANGED : 0);
  }

  static int32_t s_remove(DB_GATEWAY* g, FM_CURSOR* c) {
    OBJ* o = obj(g);
    CURSOR* k = nullptr;
    int64_t row = 0;
    if (const int32_t st = change_at(o, c, &k, &row)) return st;
    k->binds.clear();
    bind_int(k, row);
    std::string sql = "DELETE FROM " + quote_id(k->table->name.c_str()) + " WHERE " + OPS::ROWID + " = " + next_mark(k);
    if (c->check_letter != 'U') check_where(k, c, &sql);  // a delete changes no field of its own
    CHANGE_RESULT res;
    const int32_t r = OPS::change(o, k, sql, nullptr, &res);
    if (r) return r;
    locks.release(k->table->lock_name, row, o);
    OPS::row_unlock(o, k, row);
    return res.rows == 0 ? GW_CHANGED : 0;
  }

  // Runs the user's statement on a database (the dialect's statement: a
  // failed one leaves an open transaction usable). The third argument is
  // the database's login record (DB_DEF), as the table-level operations
  // pass it.
  static int32_t s_sql_exec(DB_GATEWAY* g, char* text, DSRC_DEF* login) {
    OBJ* o = obj(g);
    int32_t st = 0;
    CONN* c = conn_of(o, reinterpret_cast<const DB_DEF*>(login), &st);
    if (!c) return st;
    return OPS::statement(o, c, text ? text : "");
  }

  // Runs a statement without rows, its placeholder bytes bound to the
  // parameters of q through a cursor of its own (trailing blanks and
  // semicolons cut, as for a statement's rows).
  static int32_t s_sql_exec_bound(DB_GATEWAY* g, const char* text, const DB_DEF* login, const FM_SQL_COND* q) {
    OBJ* o = obj(g);
    int32_t st = 0;
    CONN* c = conn_of(o, login, &st);
    if (!c) return st;
    TABLE t;
    t.conn = c;
    CURSOR k;
    k.table = &t;
    std::string sql;
    if (!statement_sql(&k, text, q, &sql)) {
      o->error = "the statement has more parameter places than parameters";
      o->native = -1;
      return GW_DB_ERROR;
    }
    if (sql.find_first_not_of(" \t\r\n") == std::string::npos) {
      o->error = "the statement is empty";
      o->native = -1;
      return GW_DB_ERROR;
    }
    CHANGE_RESULT res;
    return OPS::change(o, &k, sql, nullptr, &res);
  }

  // A procedure of the database, by the dialect.
  static int32_t s_proc_call(DB_GATEWAY* g, const DB_DEF* db, const char* name, int32_t mode, int32_t count,
                             GW_PROC_PARAM* params) {
    OBJ* o = obj(g);
    int32_t st = 0;
    CONN* c = conn_of(o, db, &st);
    if (!c) return st;
    return OPS::proc_call(o, c, name ? name : "", mode, count, params);
  }

  static int32_t s_error_text(DB_GATEWAY* g, const DB_DEF*, char* text512, int32_t, int32_t* native) {
    OBJ* o = obj(g);
    std::snprintf(text512, 512, "%s", o->error.c_str());
    if (native) *native = o->native;
    return 0;
  }

  // Database information: kind 1 the product and its version, kind 2 the
  // database's name as the DBMS knows it.
  static int32_t s_db_info(DB_GATEWAY* g, const DB_DEF* db, int32_t kind, char* text1, char* text2, char* buffer,
                           int32_t length) {
    auto put = [](const std::string& v, char* out, int32_t room) {
      if (out && room > 0) std::snprintf(out, static_cast<std::size_t>(room), "%s", v.c_str());
    };
    if (kind != 1 && kind != 2) return GW_NOT_SUPPORTED;
    OBJ* o = obj(g);
    int32_t st = 0;
    CONN* c = conn_of(o, db, &st);
    if (!c) return st;
    if (kind == 1) {
      put(OPS::PRODUCT, text1, FM_DB_INFO_TEXT);
      put(OPS::version(c), text2, FM_DB_INFO_TEXT);
    } else {
      put(OPS::database(c), buffer, length);
    }
    return 0;
  }

  // Closes a database's connection when none of its tables is open. The
  // tables closed under cursors still open lose it, and their record locks
  // with it: a scan in hand fails at its next read of the database, what
  // needs the table answers 61, until the file opens again on a new one.
  static int32_t s_db_op(DB_GATEWAY* g, const DB_DEF* db) {
    OBJ* o = obj(g);
    auto it = o->conns.find(OPS::conn_key(db));
    if (it == o->conns.end()) return 0;
    CONN* c = it->second.get();
    for (const auto& [ofr, t] : o->tables)
      if (t->conn == c) return 0;
    for (const auto& [cur, k] : o->cursors)
      if (k->own && k->own->conn == c) return 0;
    for (const auto& [cur, k] : o->cursors)
      if (k->table->conn == c) {
        OPS::conn_gone(k.get());
        k->insert_hint = nullptr;
      }
    for (auto& t : o->closed)
      if (t->conn == c) {
        locks.release_all(o, &t->lock_name);
        t->conn = nullptr;
      }
    spares_drop(o, c);
    OPS::disconnect(c);
    o->conns.erase(it);
    return 0;
  }

  static DB_GATEWAY_A slots() {
    DB_GATEWAY_A s{};
    s.trans_step = s_trans;
    s.table_exists = s_exists;
    s.table_rename = s_rename;
    s.table_convert = s_convert;
    s.table_delete = s_delete;
    s.table_info = s_info;
    s.datafile_open = s_datafile_open;
    s.datafile_close = s_datafile_close;
    s.table_open = s_table_open;
    s.table_close = s_table_close;
    s.cursor_define = s_define;
    s.cursor_release = s_close;
    s.cursor_open = s_open;
    s.cursor_close = s_close;
    s.fetch = s_fetch;
    s.fetch_step = s_read_at;
    s.get_again = s_key_check;
    s.update = s_update;
    s.remove = s_remove;
    s.insert = s_insert;
    s.fetch_step2 = s_unlock;
    s.cursor_op = s_blob_read;
    s.db_request = s_db_info;
    s.sql_exec = s_sql_exec;
    s.sql_exec_bound = s_sql_exec_bound;
    s.proc_call = s_proc_call;
    s.error_text = s_error_text;
    s.db_op = s_db_op;
    s.join_define = s_join_define;
    s.join_cursor_define = s_join_cursor_define;
    s.join_open = s_join_open;
    s.join_close = s_join_close;
    s.join_release = s_join_close;
    s.join_table_close = s_join_drop;
    s.join_fetch = s_join_fetch;
    s.join_read_again = s_join_read_again;
    s.join_blob_read = s_join_blob_read;
    expr_slots_set<OPS::PG>(s);
    return s;
  }

  static DB_GATEWAY* create(const DB_GATEWAY_A* table) {
    OBJ* o = new OBJ;
    o->slots = table;
    return o;
  }
  static int32_t release(DB_GATEWAY* g) {
    OBJ* o = obj(g);
    locks.release_all(o);
    o->joins.clear();
    o->cursors.clear();
    o->spares.clear();
    o->tables.clear();
    o->closed.clear();
    for (auto& [key, c] : o->conns) OPS::disconnect(c.get());
    delete o;
    return 0;
  }
};

// ---- the entry record ----

// Whether a field is a segment of a key of the definition.
inline bool key_segment(const DSRC_DEF* def, int32_t field) {
  for (int32_t k = 0; def->keys && def->segs && k < def->key_count; ++k)
    for (int32_t s = def->keys[k].first_seg; s >= 0 && s < def->keys[k].first_seg + def->keys[k].seg_count && s < def->seg_count; ++s)
      if (def->segs[s].field == field) return true;
  return false;
}

// Storage limits and preferences of a gateway: per storage type its
// largest length (or, with 0, the set of lengths 1..8 it takes, one bit
// each). Every type up to 255 bytes except those whose stored bytes do not
// sort in value order and that the gateway cannot hold in a column that
// does: those it refuses. Integers take the lengths 1, 2 and 4, floats 4
// and 8. Texts, integers and floats come first; an exact decimal (Packed
// Decimal, up to `packed_max` bytes) serves numbers of more digits, and a
// Quarn Number (its bytes sort in value order) those longer than that.
struct STORAGE_TABLES {
  uint8_t limits[60];
  uint8_t prefs[32] = {STOR_STRING, STOR_SIGNED, STOR_FLOAT, STOR_UNSIGNED, STOR_ZSTRING, STOR_INT_LOGICAL,
                       STOR_INT_DATE, STOR_INT_TIME, STOR_PACKED, STOR_QUARN_NUMBER, 0};
  explicit STORAGE_TABLES(uint8_t packed_max = 19) {
    for (int i = 0; i < 30; ++i) {
      limits[2 * i] = 255;
      limits[2 * i + 1] = 0;
    }
    auto lengths = [&](int st, uint8_t set) {
      limits[2 * (st - 1)] = 0;
      limits[2 * (st - 1) + 1] = set;
    };
    for (int st : {STOR_FLOAT_MSB, STOR_FLOAT_DEC, STOR_NUMERIC, STOR_CHAR_NUMBER, STOR_STRING_NUMBER,
                   STOR_YYMD_DATE, STOR_HMSH_TIME, STOR_EXT_FLOAT})
      lengths(st, 0);
    lengths(STOR_SIGNED, 0x0B);
    lengths(STOR_UNSIGNED, 0x0B);
    lengths(STOR_FLOAT, 0x88);
    lengths(STOR_INT_LOGICAL, 0x03);
    for (int st : {STOR_INT_DATE, STOR_INT_DATE_1901, STOR_INT_TIME}) lengths(st, 0x08);
    limits[2 * (STOR_PACKED - 1)] = packed_max;
  }
  // Whether a field's storage and length are taken.
  bool allows(const FLD_DEF* f) const {
    if (f->storage < 1 || f->storage > 30) return true;
    // Memos and BLOBs are long by nature: any length a record can hold.
    if (f->storage == STOR_STRING_MEMO || f->storage == STOR_QUARN_MEMO || f->storage == STOR_BLOB) return f->length >= 0;
    const uint8_t max = limits[2 * (f->storage - 1)], set = limits[2 * (f->storage - 1) + 1];
    if (max != 0) return f->length >= 0 && f->length <= max;
    return f->length >= 1 && f->length <= 8 && ((set >> (f->length - 1)) & 1u);
  }
  // The first field of a definition whose storage type the limits refuse
  // (or take in other lengths only), with the reason; -1 when every field
  // is taken. The limits bar only key segments, whose columns must sort in
  // value order (any other field's column holds its stored form), and an
  // exact decimal longer than its column holds; the largest lengths are
  // otherwise the storage choice's guide, not a bar to what a definition
  // already holds.
  int32_t refused(const DSRC_DEF* def, std::string* why) const {
    if (def && def->field_count > 0 && !def->fields) {
      *why = "the definition counts " + std::to_string(def->field_count) + " fields and holds none";
      return 0;
    }
    for (int32_t i = 0; def && i < def->field_count; ++i) {
      const FLD_DEF* f = def->fields + i;
      // An exact decimal's column holds at most the largest length.
      const bool exact = f->storage == STOR_PACKED && limits[2 * (STOR_PACKED - 1)] != 0;
      if (f->storage < 1 || f->storage > 30 || (limits[2 * (f->storage - 1)] != 0 && !exact) || allows(f)) continue;
      if (!exact && !key_segment(def, i)) continue;
      char b[160];
      std::snprintf(b, sizeof b, "field %s: storage type %d of length %d cannot be stored here",
                    column_name(def, i).c_str(), f->storage, f->length);
      *why = b;
      return i;
    }
    return -1;
  }
};

// max_record: the largest record (and row length) the DBMS stores; 0 names none.
inline DBMS_ENTRY entry_make(const char* name, const char* version, const DBMS_OPS* ops, const STORAGE_TABLES& st,
                             int32_t max_fields, int32_t max_segments, int32_t max_record = 0) {
  DBMS_ENTRY e{};
  e.name = name;
  e.version = version;
  e.version_min = 9000;
  e.version_max = 9500;
  e.capabilities = DBMS_CAP_OPEN_IN_TRANS;
  e.max_fields = max_fields;
  e.max_keys = 64;
  e.max_segments = max_segments;
  e.max_key_segments = max_segments;
  e.max_alpha_length = 255;
  e.storage_limits = st.limits;
  e.storage_prefs = st.prefs;
  e.ops_a = ops;
  e.log_path = "";
  e.option_text1 = "";
  e.option_text2 = "";
  e.no_log = 'N';
  e.default_location = "";
  e.max_record_size = max_record;
  e.max_row_length = max_record;
  return e;
}

}  // namespace sqlgw
