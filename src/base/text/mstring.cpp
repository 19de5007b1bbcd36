#include "base/text/mstring.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/core/counted_array.h"
#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"

namespace {

// Largest logical buffer: the counted array and its headroom must fit a block.
constexpr uint64_t MAX_SIZE = INT32_MAX - 4096;

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r'; }
bool is_word_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Single-byte case mapping and comparison (ASCII letters; the runtime's
// locale is never changed).
unsigned char lower_ascii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
bool eq_nocase(const char* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (lower_ascii(static_cast<unsigned char>(a[i])) != lower_ascii(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

uint32_t hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}
bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

uint32_t text_len(const char* t) { return t ? static_cast<uint32_t>(std::strlen(t)) : 0; }

// A private copy of a text argument that lies inside the string's own buffer.
class ARG_COPY {
 public:
  ARG_COPY(const char* text, bool inside) : text_(text) {
    if (inside) text_ = copy_ = str_ndup(static_cast<int32_t>(std::strlen(text)), text);
  }
  ~ARG_COPY() { mem_release(copy_); }
  ARG_COPY(const ARG_COPY&) = delete;
  ARG_COPY& operator=(const ARG_COPY&) = delete;
  const char* get() const { return text_; }

 private:
  const char* text_;
  char* copy_ = nullptr;
};

}  // namespace

unsigned char hex_pair_value(const char* two) {
  return static_cast<unsigned char>((hex_value(static_cast<unsigned char>(two[0])) << 4) |
                                    hex_value(static_cast<unsigned char>(two[1])));
}

// --- buffer management ------------------------------------------------------

bool Mstring::owns(const char* p) const {
  auto a = reinterpret_cast<uintptr_t>(p);
  auto b = reinterpret_cast<uintptr_t>(buf_);
  return buf_ && a >= b && a < b + logical_size();
}

void Mstring::own_buffer() {
  buf_ = nullptr;
  len_ = 0;
  cap_ = 0;
  int32_t count = 0;
  array_splice(buf_, count, 0, 0, 1, 1);
}

void Mstring::resize_logical(uint32_t new_size) {
  if (new_size > MAX_SIZE) mem_out_of_memory();
  if (buf_ == shared_empty()) buf_ = nullptr;
  const uint32_t cur = buf_ ? logical_size() : 0;
  int32_t count = static_cast<int32_t>(cur);
  if (new_size > cur)
    array_splice(buf_, count, count, 0, static_cast<int32_t>(new_size - cur), 1);
  else if (new_size < cur)
    array_splice(buf_, count, static_cast<int32_t>(new_size), static_cast<int32_t>(cur - new_size), 0, 1);
}

void Mstring::give_up_capacity() {
  if (!cap_) return;
  resize_logical(len_ + 1);
  cap_ = 0;
}

char* Mstring::edit(uint32_t position, uint32_t removed, uint32_t inserted) {
  const uint64_t new_len = static_cast<uint64_t>(len_) - removed + inserted;
  if (new_len + 1 > MAX_SIZE) mem_out_of_memory();
  if (buf_ == shared_empty()) own_buffer();
  if (cap_ && new_len >= cap_) give_up_capacity();
  if (cap_) {
    std::memmove(buf_ + position + inserted, buf_ + position + removed, len_ - position - removed + 1);
  } else {
    int32_t count = static_cast<int32_t>(len_ + 1);
    array_splice(buf_, count, static_cast<int32_t>(position), static_cast<int32_t>(removed),
                 static_cast<int32_t>(inserted), 1);
  }
  len_ = static_cast<uint32_t>(new_len);
  buf_[len_] = '\0';
  return buf_ + position;
}

void Mstring::append_bytes(const char* p, uint32_t n) {
  if (n == 0) return;
  const uint64_t new_len = static_cast<uint64_t>(len_) + n;
  if (new_len + 1 > MAX_SIZE) mem_out_of_memory();
  char* tmp = nullptr;
  if (owns(p)) {
    tmp = str_ndup(static_cast<int32_t>(n), p);
    p = tmp;
  }
  if (buf_ == shared_empty()) own_buffer();
  if (cap_ && new_len >= cap_) give_up_capacity();
  // At the end the splice of an edit only grows the block (by the counted
  // array's headroom) when it is too small; the new bytes are written over.
  if (!cap_ && static_cast<uint32_t>(mem_block_len(buf_)) < new_len + 1) {
    void* block = buf_;
    array_realloc(block, 1, static_cast<int32_t>(new_len + 1));
    buf_ = static_cast<char*>(block);
  }
  std::memcpy(buf_ + len_, p, n);
  len_ = static_cast<uint32_t>(new_len);
  buf_[len_] = '\0';
  mem_release(tmp);
}

Mstring Mstring::from_bytes(const char* p, uint32_t n) {
  Mstring r;
  r.append_bytes(p, n);
  return r;
}

// --- construction and access ------------------------------------------------

Mstring::Mstring() : buf_(nullptr), len_(0), cap_(0) { setup(nullptr, 0); }
Mstring::Mstring(const char* text, uint32_t capacity) : buf_(nullptr), len_(0), cap_(0) { setup(text, capacity); }
Mstring::Mstring(const Mstring& other, uint32_t capacity) : buf_(nullptr), len_(0), cap_(0) {
  setup(other.buf_, capacity);
}
Mstring::Mstring(const Mstring& other) : buf_(nullptr), len_(0), cap_(0) { setup(other.buf_, 0); }
Mstring::Mstring(Mstring&& other) noexcept : buf_(other.buf_), len_(other.len_), cap_(other.cap_) {
  other.buf_ = shared_empty();
  other.len_ = 0;
  other.cap_ = 0;
}
Mstring::~Mstring() {
  if (buf_ != shared_empty()) mem_release(buf_);
}

Mstring& Mstring::operator=(Mstring&& other) noexcept {
  swap(other);
  return *this;
}

Mstring Mstring::from_char(char c, uint32_t capacity) {
  const char t[2] = {c, '\0'};
  return Mstring(t, capacity);
}

Mstring& Mstring::init_text(const char* text, uint32_t capacity) {
  setup(text, capacity);
  return *this;
}

void Mstring::setup(const char* text, uint32_t capacity) {
  ARG_COPY arg(text, text && owns(text));
  text = arg.get();
  const uint32_t tl = text_len(text);
  if (buf_ != shared_empty()) mem_release(buf_);
  buf_ = nullptr;
  len_ = 0;
  cap_ = 0;
  if (tl > 0) {
    const uint32_t keep = capacity > tl ? capacity : 0;
    resize_logical(keep ? keep : tl + 1);
    cap_ = keep;
    std::memcpy(buf_, text, tl);
    len_ = tl;
  } else {
    resize_logical(capacity ? capacity : 1);
    cap_ = capacity;
  }
  buf_[len_] = '\0';
}

void Mstring::swap(Mstring& other) noexcept {
  std::swap(buf_, other.buf_);
  std::swap(len_, other.len_);
  std::swap(cap_, other.cap_);
}

char* Mstring::at(uint32_t index) {
  if (index >= std::max(len_, cap_)) throw "Illegal index";
  return buf_ + index;
}

const char* Mstring::at(uint32_t index) const {
  if (index >= std::max(len_, cap_)) throw "Illegal index";
  return buf_ + index;
}

void Mstring::copy_out(char* destination, uint32_t position, uint32_t count) const {
  uint32_t n = position < len_ ? len_ - position : 0;
  if (count != 0 && count < n) n = count;
  if (n) std::memcpy(destination, buf_ + position, n);
  destination[n] = '\0';
}

// --- capacity and length ----------------------------------------------------

Mstring& Mstring::set_capacity(uint32_t n) {
  if (n > len_) {
    resize_logical(n);
    std::memset(buf_ + len_, 0, n - len_);
    cap_ = n;
  } else {
    resize_logical(len_ + 1);
    cap_ = 0;
  }
  return *this;
}

Mstring& Mstring::reserve(uint32_t n) {
  if (cap_ >= n) return *this;
  if (static_cast<uint64_t>(n) + 1 > MAX_SIZE) mem_out_of_memory();
  const uint32_t old = cap_;
  resize_logical(n + 1);
  std::memset(buf_ + old, 0, n + 1 - old);
  cap_ = n + 1;
  if (old == 0) len_ = 0;
  return *this;
}

Mstring& Mstring::set_length(int32_t n) {
  if (n == -1) return sync_length(0);
  if (buf_ == shared_empty()) return *this;  // empty, and nothing to store
  if (n == 0) {
    len_ = 0;
    buf_[0] = '\0';
  } else if (cap_ && n > 0 && static_cast<uint32_t>(n) < cap_) {
    len_ = static_cast<uint32_t>(n);
    buf_[len_] = '\0';
  }
  return *this;
}

Mstring& Mstring::sync_length(uint32_t limit) {
  if (buf_ == shared_empty()) return *this;  // nobody could write into it
  const uint32_t size = logical_size();
  if (limit == 0 || limit >= size) limit = size - 1;  // never past the buffer
  len_ = static_cast<uint32_t>(strnlen(buf_, limit));
  buf_[limit] = '\0';
  buf_[len_] = '\0';
  return *this;
}

// --- assignment -------------------------------------------------------------

Mstring& Mstring::assign(const char* text) {
  if (text == buf_) return *this;
  ARG_COPY arg(text, text && owns(text));
  text = arg.get();
  const uint32_t tl = text_len(text);
  if (cap_ && cap_ >= static_cast<uint64_t>(tl) + 1) {
    if (tl) std::memcpy(buf_, text, tl);
  } else {
    resize_logical(tl + 1);
    cap_ = 0;
    if (tl) std::memcpy(buf_, text, tl);
  }
  len_ = tl;
  buf_[len_] = '\0';
  return *this;
}

Mstring& Mstring::assign_n(const char* text, uint32_t n) {
  if (static_cast<uint64_t>(n) + 1 > MAX_SIZE) mem_out_of_memory();
  const uint32_t copied = text ? static_cast<uint32_t>(strnlen(text, n)) : 0;
  char* tmp = nullptr;
  if (copied && owns(text)) text = tmp = str_ndup(static_cast<int32_t>(copied), text);
  if (!(cap_ > n)) {
    const bool fixed = cap_ != 0;
    resize_logical(n + 1);
    cap_ = (fixed || copied < n) ? n + 1 : 0;
  }
  if (copied) std::memcpy(buf_, text, copied);
  buf_[copied] = '\0';
  len_ = copied;
  mem_release(tmp);
  return *this;
}

// --- appending --------------------------------------------------------------


Mstring& Mstring::append_mstring_n(const Mstring& other, uint32_t n) { return append_n(other.buf_, n); }

Mstring& Mstring::append_char_grow(char c) {
  append_bytes(&c, 1);
  return *this;
}

Mstring& Mstring::append_blanks(uint32_t n) {
  if (n) std::memset(edit(len_, 0, n), ' ', n);
  return *this;
}

// --- new strings ------------------------------------------------------------

Mstring Mstring::plus(const char* text) const {
  Mstring r(*this);
  r.append_cstr(text);
  return r;
}

Mstring Mstring::plus_blanks(uint32_t n) const {
  Mstring r(*this);
  r.append_blanks(n);
  return r;
}

Mstring Mstring::minus_tail(uint32_t n) const {
  if (n >= len_) return Mstring();
  return from_bytes(buf_, len_ - n);
}

Mstring Mstring::substr(uint32_t position, uint32_t count) const {
  if (count == 0 || position >= len_) return Mstring();
  return from_bytes(buf_ + position, std::min(count, len_ - position));
}

// --- editing ----------------------------------------------------------------

Mstring& Mstring::drop_tail(uint32_t n) {
  if (n == 0) return *this;
  if (n > len_) n = len_;
  if (n) edit(len_ - n, n, 0);
  return *this;
}

Mstring& Mstring::insert(uint32_t position, const char* text, uint32_t n) {
  uint32_t tl = text_len(text);
  if (n > 0 && n < tl) tl = n;
  if (tl == 0) return *this;
  if (position > len_) position = len_;
  char* tmp = nullptr;
  if (owns(text)) text = tmp = str_ndup(static_cast<int32_t>(tl), text);
  std::memcpy(edit(position, 0, tl), text, tl);
  mem_release(tmp);
  return *this;
}

Mstring& Mstring::remove_at(uint32_t position, uint32_t n) {
  if (position >= len_) return *this;
  if (n == 0 || n > len_ - position) n = len_ - position;
  edit(position, n, 0);
  return *this;
}

Mstring& Mstring::replace_at(uint32_t position, const char* text, uint32_t n) {
  const uint32_t tl = text_len(text);
  if (tl == 0) return remove_at(position, n);
  if (n == 0) n = tl;
  if (position > len_) position = len_;
  if (n > len_ - position) n = len_ - position;
  ARG_COPY arg(text, owns(text));
  std::memcpy(edit(position, n, tl), arg.get(), tl);
  return *this;
}

Mstring& Mstring::replace_chars(const char* set, char c) {
  const uint32_t sl = text_len(set);
  if (!sl) return *this;
  for (uint32_t i = 0; i < len_; ++i)
    if (std::memchr(set, buf_[i], sl)) buf_[i] = c;
  return *this;
}

void Mstring::replace_from(int32_t count, const char* const* patterns, const char* const* replacements,
                           uint32_t from) {
  if (len_ == 0 || count <= 0) return;
  std::vector<const char*> table(patterns, patterns + count);
  std::vector<int32_t> cache(static_cast<std::size_t>(count), 0);
  std::vector<uint32_t> pat_len(static_cast<std::size_t>(count));
  std::vector<uint32_t> rep_len(static_cast<std::size_t>(count));
  uint64_t growth = 0;
  for (int32_t i = 0; i < count; ++i) {
    pat_len[i] = text_len(patterns[i]);
    rep_len[i] = text_len(replacements[i]);
    if (rep_len[i] > pat_len[i]) growth = std::max<uint64_t>(growth, rep_len[i] - pat_len[i]);
  }
  int32_t which = -1;
  int32_t pos = find_first_of_many(count, table.data(), static_cast<int32_t>(from), &which, cache.data());
  if (pos < 0) return;
  Mstring result;
  // Room for the worst case, so that building never reallocates (bounded by
  // the largest block; beyond that the result simply grows).
  const uint64_t room = std::min<uint64_t>(static_cast<uint64_t>(len_) * (growth + 1) + 1, MAX_SIZE);
  result.set_capacity(static_cast<uint32_t>(room));
  uint32_t last = 0;
  while (pos >= 0) {
    result.append_bytes(buf_ + last, static_cast<uint32_t>(pos) - last);
    result.append_bytes(replacements[which], rep_len[which]);
    last = static_cast<uint32_t>(pos) + pat_len[which];
    pos = find_first_of_many(count, table.data(), static_cast<int32_t>(last), &which, cache.data());
  }
  result.append_bytes(buf_ + last, len_ - last);
  assign(result.buf_);
}

Mstring& Mstring::replace_all(const char* what, const char* with, uint32_t from) {
  if (len_ == 0 || len_ < from || text_len(what) == 0) return *this;
  const char* with_text = with ? with : "";
  replace_from(1, &what, &with_text, from);
  return *this;
}

Mstring& Mstring::replace_many(int32_t count, const char* const* patterns, const char* const* replacements) {
  replace_from(count, patterns, replacements, 0);
  return *this;
}

// --- comparison -------------------------------------------------------------

int Mstring::equals(const char* text) const {
  if (!text) return len_ == 0;
  return std::strlen(text) == len_ && std::memcmp(buf_, text, len_) == 0;
}

int Mstring::equals_mstring(const Mstring& other) const {
  return len_ == other.len_ && std::memcmp(buf_, other.buf_, len_) == 0;
}

int Mstring::ends_with(const Mstring& tail) const {
  if (tail.len_ > len_) return 0;
  return std::memcmp(buf_ + len_ - tail.len_, tail.buf_, tail.len_) == 0;
}

// --- search -----------------------------------------------------------------

int32_t Mstring::find_char(char c, int32_t from, int32_t to) const {
  if (from < 0) from = 0;
  if (static_cast<uint32_t>(from) >= len_) return -1;
  uint32_t end = len_;
  if (to >= from) end = std::min<uint32_t>(len_, static_cast<uint32_t>(to) + 1);
  // The second byte of a double-byte character never matches.
  const char* hit = text_find_char(buf_ + from, c, static_cast<int32_t>(end - static_cast<uint32_t>(from)), 1);
  return hit ? static_cast<int32_t>(hit - buf_) : -1;
}

// First start position in f..last_start where the text matches, skipping
// positions that are the second byte of a double-byte character.
static int32_t find_from(const char* buf, uint32_t f, uint64_t last_start, const char* text, uint32_t tl,
                         int case_sensitive) {
  if (case_sensitive && !local_entry(LOCAL_STR_CHR_1ST_BYT)) {
    const void* hit = memmem(buf + f, static_cast<std::size_t>(last_start - f + tl), text, tl);
    return hit ? static_cast<int32_t>(static_cast<const char*>(hit) - buf) : -1;
  }
  const char* hit = text_find(buf + f, text, -1, case_sensitive);
  if (!hit || static_cast<uint64_t>(hit - buf) > last_start) return -1;
  return static_cast<int32_t>(hit - buf);
}

int32_t Mstring::find(const char* text, int32_t from, int32_t to) const {
  const uint32_t tl = text_len(text);
  if (tl == 0) return -1;
  if (from < 0) from = 0;
  const auto f = static_cast<uint32_t>(from);
  if (f >= len_ || tl > len_ - f) return -1;
  // Start positions run from `from` to `to`; the text itself may run past `to`.
  uint64_t last_start = len_ - tl;
  if (to >= from) last_start = std::min<uint64_t>(last_start, static_cast<uint32_t>(to));
  if (last_start < f) return -1;
  return find_from(buf_, f, last_start, text, tl, 1);
}

int32_t Mstring::find_nocase(const Mstring& other, int32_t from, int32_t to) const {
  const uint32_t tl = other.len_;
  if (tl == 0) return -1;
  if (from < 0) from = 0;
  const auto f = static_cast<uint32_t>(from);
  if (f >= len_ || tl > len_ - f) return -1;
  uint64_t last_start = len_ - tl;
  if (to >= from) last_start = std::min<uint64_t>(last_start, static_cast<uint32_t>(to));
  if (last_start < f) return -1;
  return find_from(buf_, f, last_start, other.buf_, tl, 0);
}

int32_t Mstring::rfind(const char* what, int32_t last) const {
  const uint32_t wl = text_len(what);
  if (wl == 0 || wl > len_) return -1;
  if (last < 0 || static_cast<uint32_t>(last) >= len_) last = static_cast<int32_t>(len_) - 1;
  for (int64_t p = static_cast<int64_t>(last) - wl + 1; p >= 0; --p)
    if (std::memcmp(buf_ + p, what, wl) == 0) return static_cast<int32_t>(p);
  return -1;
}

int32_t Mstring::find_first_of_many(int32_t count, const char** patterns, int32_t from, int32_t* which,
                                    int32_t* cache) const {
  int32_t best = -1, best_index = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (!patterns[i]) continue;
    if (cache[i] <= from) {
      const int32_t p = find(patterns[i], from, -1);
      if (p < 0) {
        patterns[i] = nullptr;
        continue;
      }
      cache[i] = p;
    }
    if (best < 0 || cache[i] < best) {
      best = cache[i];
      best_index = i;
    }
  }
  if (which) *which = best_index;
  return best;
}

int32_t Mstring::skip_ws(int32_t position) const {
  if (position < 0) position = 0;
  auto p = static_cast<uint32_t>(position);
  while (p < len_ && is_ws(static_cast<unsigned char>(buf_[p]))) ++p;
  return static_cast<int32_t>(p);
}

// --- white space and case ---------------------------------------------------

Mstring& Mstring::trim_left() {
  uint32_t k = 0;
  while (k < len_ && is_ws(static_cast<unsigned char>(buf_[k]))) ++k;
  if (k) edit(0, k, 0);
  return *this;
}

Mstring& Mstring::trim_right() {
  uint32_t k = 0;
  while (k < len_ && is_ws(static_cast<unsigned char>(buf_[len_ - 1 - k]))) ++k;
  return drop_tail(k);
}

Mstring& Mstring::trim() { return trim_left().trim_right(); }

Mstring& Mstring::upper() {
  str_upper_n(buf_, static_cast<int32_t>(len_));
  return *this;
}

Mstring& Mstring::lower() {
  str_lower_n(buf_, static_cast<int32_t>(len_));
  return *this;
}

// --- encodings --------------------------------------------------------------

int32_t Mstring::url_decode(int clear) {
  if (len_ == 0) return 0;
  uint32_t r = 0, w = 0;
  while (r < len_) {
    const auto c = static_cast<unsigned char>(buf_[r]);
    if (c == '%' && r + 2 < len_ && is_hex(static_cast<unsigned char>(buf_[r + 1])) &&
        is_hex(static_cast<unsigned char>(buf_[r + 2]))) {
      buf_[w++] = static_cast<char>(hex_pair_value(buf_ + r + 1));
      r += 3;
    } else {
      buf_[w++] = c == '+' ? ' ' : static_cast<char>(c);
      ++r;
    }
  }
  const uint32_t old = len_;
  buf_[w] = '\0';
  len_ = w;
  if (clear && w < old) buf_[w + 1] = '\0';
  return static_cast<int32_t>(w);
}

namespace {
const char* const XML_PLAIN[] = {"&", "'", ">", "<", "\""};
const char* const XML_ENTITY[] = {"&amp;", "&apos;", "&gt;", "&lt;", "&quot;"};
}  // namespace

Mstring& Mstring::xml_escape() { return replace_many(5, XML_PLAIN, XML_ENTITY); }

Mstring& Mstring::xml_unescape() {
  if (find_char('&') >= 0) replace_many(5, XML_ENTITY, XML_PLAIN);
  return *this;
}

// --- markup -----------------------------------------------------------------

int32_t Mstring::find_in_tag(const char* name, int32_t from, char end_char, int nocase) const {
  const uint32_t nl = text_len(name);
  if (nl == 0) return -1;
  if (from < 0) from = 0;
  if (static_cast<uint32_t>(from) >= len_) return -1;
  int32_t end = find_char(end_char, from);
  const uint32_t stop = end < 0 ? len_ : static_cast<uint32_t>(end);  // no end character: to the end
  for (uint64_t i = static_cast<uint32_t>(from); i + nl <= stop; ++i) {
    if (nocase ? eq_nocase(buf_ + i, name, nl) : std::memcmp(buf_ + i, name, nl) == 0)
      return static_cast<int32_t>(i);
  }
  return -1;
}

Mstring Mstring::attr_value(const char* name, int32_t from, char end_char, int32_t* position_out) const {
  const uint32_t nl = text_len(name);
  for (;;) {
    const int32_t p = find_in_tag(name, from, end_char, 1);
    if (p < 0) {
      if (position_out) *position_out = -1;
      return Mstring();
    }
    const auto up = static_cast<uint32_t>(p);
    const unsigned char before = up > 0 ? static_cast<unsigned char>(buf_[up - 1]) : 0;
    const unsigned char after = up + nl < len_ ? static_cast<unsigned char>(buf_[up + nl]) : 0;
    if (is_word_char(before) || is_word_char(after)) {
      from = p + 1;
      continue;
    }
    uint32_t q = static_cast<uint32_t>(skip_ws(p + static_cast<int32_t>(nl)));
    if (q < len_ && buf_[q] == '=') q = static_cast<uint32_t>(skip_ws(static_cast<int32_t>(q) + 1));
    uint32_t start, end;
    if (q < len_ && buf_[q] == '"') {
      start = q + 1;
      end = start;
      while (end < len_ && buf_[end] != '"') ++end;  // unclosed: to the end
    } else {
      start = end = q;
      while (end < len_ && !is_ws(static_cast<unsigned char>(buf_[end])) && buf_[end] != '>') ++end;
    }
    if (position_out) *position_out = static_cast<int32_t>(start);
    return from_bytes(buf_ + start, end - start);
  }
}

int Mstring::find_keyword_at_depth(const char* keyword, int32_t from, int32_t depth, char open, char close,
                                   int at_or_below, int32_t* position_out) const {
  const uint32_t kl = text_len(keyword);
  int32_t level = 0;
  char quote = 0;
  uint32_t i = from < 0 ? 0 : static_cast<uint32_t>(from);
  int result = 0;
  while (i < len_) {
    const char c = buf_[i];
    if (quote) {
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      ++i;
      continue;
    }
    if (c == open) {
      ++level;
      ++i;
      continue;
    }
    if (c == close) {
      if (--level < 0) break;
      ++i;
      continue;
    }
    if ((level == depth || (at_or_below && level >= depth)) && kl > 0 && kl <= len_ - i &&
        eq_nocase(buf_ + i, keyword, kl)) {
      const unsigned char next = i + kl < len_ ? static_cast<unsigned char>(buf_[i + kl]) : 0;
      if (next == 0 || next == '=' || is_ws(next)) {
        result = 1;
        break;
      }
      i += kl;
      continue;
    }
    ++i;
  }
  if (position_out) *position_out = static_cast<int32_t>(i);
  return result;
}

int Mstring::find_tag(const char* name, int32_t from, char open, char close, int* opening_out,
                      int32_t* position_out) const {
  const uint32_t nl = text_len(name);
  if (nl == 0) return 0;
  int32_t i = from < 0 ? 0 : from;
  while ((i = find_char(open, i)) >= 0) {
    uint32_t j = static_cast<uint32_t>(i) + 1;
    int opening = 1;
    if (j < len_ && buf_[j] == '/') {
      opening = 0;
      ++j;
    }
    if (nl <= len_ - j && std::memcmp(buf_ + j, name, nl) == 0) {
      const uint32_t k = j + nl;
      if (k < len_ && (buf_[k] == close || buf_[k] == ' ')) {
        if (opening_out) *opening_out = opening;
        if (position_out) *position_out = i;
        return 1;
      }
    }
    ++i;
  }
  return 0;
}

int Mstring::find_closing_tag(const char* name, int32_t from, char open, char close, int32_t* position_out) const {
  int32_t end = find_char(close, from);
  if (end < 0) return 0;
  int32_t depth = 1;  // nested elements of the same name open further levels
  int32_t at = end + 1;
  for (;;) {
    int opening = 0;
    int32_t tag = -1;
    if (!find_tag(name, at, open, close, &opening, &tag)) return 0;
    if (!opening && --depth == 0) {
      if (position_out) *position_out = tag;
      return 1;
    }
    if (opening) ++depth;
    end = find_char(close, tag);
    if (end < 0) return 0;
    at = end + 1;
  }
}
