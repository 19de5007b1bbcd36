// Mstring: the engine's byte string, always NUL-terminated.
//
// The buffer is a memory block. Capacity 0 means the buffer follows the text
// (length + 1 bytes, grown and shrunk through the counted-array splice);
// a non-zero capacity fixes the logical buffer size at that many bytes, so the
// text holds at most capacity - 1 characters. An edit that would reach a
// fixed capacity gives the capacity up first. Positions are 0-based; a null
// text argument is an empty text. White space is " \t\f\n\r".
//
// A string moved from holds a shared empty buffer that is never written or
// released (a move never allocates); its first change gives it a buffer of
// its own.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/core/counted_array.h"
#include "base/core/memory.h"

class Mstring {
 public:
  Mstring();
  // The text with the capacity (see setup).
  explicit Mstring(const char* text, uint32_t capacity = 0);
  // A copy of another string's text with the given capacity (0 = growable).
  Mstring(const Mstring& other, uint32_t capacity);
  Mstring(const Mstring& other);  // growable copy
  Mstring(Mstring&& other) noexcept;
  ~Mstring();

  Mstring& operator=(const Mstring& other) { return assign_mstring(other); }
  Mstring& operator=(Mstring&& other) noexcept;
  Mstring& operator=(const char* text) { return assign(text); }

  static Mstring from_char(char c, uint32_t capacity = 0);
  // Re-initialises the string with a text and a capacity.
  Mstring& init_text(const char* text, uint32_t capacity);

  void swap(Mstring& other) noexcept;
  const char* c_str() const { return buf_; }
  uint32_t length() const { return len_; }
  int empty() const { return len_ == 0; }
  uint32_t capacity() const { return cap_; }
  char* data() {
    if (buf_ == shared_empty()) own_buffer();
    return buf_;
  }
  char* buffer() { return data(); }
  // Address of character `index`; throws the text "Illegal index" (a const
  // char*) unless index is below the larger of length and capacity.
  char* at(uint32_t index);
  const char* at(uint32_t index) const;
  // Copies count characters from the position and a NUL; 0, or a count that
  // runs past the end, copies to the end.
  void copy_out(char* destination, uint32_t position, uint32_t count) const;

  // Capacity and length control.
  void setup(const char* text, uint32_t capacity);
  Mstring& set_capacity(uint32_t n);
  Mstring& reserve(uint32_t n);
  Mstring& set_length(int32_t n);
  Mstring& sync_length(uint32_t limit);

  // Assignment.
  Mstring& assign(const char* text);
  Mstring& assign_cstr(const char* text) { return assign(text); }
  Mstring& assign_mstring(const Mstring& other) { return assign(other.buf_); }
  Mstring& assign_n(const char* text, uint32_t n);

  // Appending (n = 0: the whole text). While the buffer has room the
  // characters go straight in; otherwise the buffer grows as any edit does.
  Mstring& append_n(const char* text, uint32_t n) {
    if (!text) return *this;
    const auto k = static_cast<uint32_t>(n ? strnlen(text, n) : std::strlen(text));
    if (k == 0) return *this;
    if (!take_room(k)) {
      append_bytes(text, k);
      return *this;
    }
    std::memmove(buf_ + len_, text, k);
    len_ += k;
    buf_[len_] = '\0';
    return *this;
  }
  Mstring& append(const char* text, uint32_t n = 0) { return append_n(text, n); }
  Mstring& append_cstr(const char* text) { return append_n(text, 0); }
  Mstring& add_cstr(const char* text) { return append_n(text, 0); }
  Mstring& append_mstring(const Mstring& other) { return append_n(other.buf_, other.len_); }
  Mstring& append_mstring_n(const Mstring& other, uint32_t n);
  Mstring& append_char(char c) {
    if (!take_room(1)) return append_char_grow(c);
    buf_[len_] = c;
    buf_[++len_] = '\0';
    return *this;
  }
  Mstring& append_blanks(uint32_t n);

  // New strings; this one is unchanged.
  Mstring plus(const char* text) const;
  Mstring plus_blanks(uint32_t n) const;
  Mstring minus_tail(uint32_t n) const;
  // count characters from the position, cut at the end; count 0 gives "".
  Mstring substr(uint32_t position, uint32_t count) const;

  // Editing in place.
  Mstring& drop_tail(uint32_t n);
  Mstring& insert(uint32_t position, const char* text, uint32_t n = 0);
  // n = 0, or n past the end: to the end.
  Mstring& remove_at(uint32_t position, uint32_t n);
  // n = 0: as many characters as the text has; n is cut at the end.
  Mstring& replace_at(uint32_t position, const char* text, uint32_t n);
  Mstring& replace_chars(const char* set, char c);
  Mstring& replace_all(const char* what, const char* with, uint32_t from = 0);
  // One left-to-right pass replacing each occurrence of patterns[i] by
  // replacements[i]; replaced text is not searched again.
  Mstring& replace_many(int32_t count, const char* const* patterns, const char* const* replacements);

  // Comparison.
  int equals(const char* text) const;
  int equals_mstring(const Mstring& other) const;
  int differs(const char* text) const { return !equals(text); }
  int differs_mstring(const Mstring& other) const { return !equals_mstring(other); }
  int ends_with(const Mstring& tail) const;

  // Search: positions, -1 when not found. to = -1 (or to < from): to the end.
  int32_t find_char(char c, int32_t from = 0, int32_t to = -1) const;
  int32_t find(const char* text, int32_t from = 0, int32_t to = -1) const;
  int32_t find_in_range(const char* text, int32_t from, int32_t to) const { return find(text, from, to); }
  int32_t find_mstring(const Mstring& other, int32_t from = 0, int32_t to = -1) const { return find(other.buf_, from, to); }
  int32_t find_nocase(const Mstring& other, int32_t from = 0, int32_t to = -1) const;
  // The greatest start of `what` that ends at or before `last` (-1: the end).
  int32_t rfind(const char* what, int32_t last = -1) const;
  // The smallest position at or after from where one of the patterns starts;
  // *which receives its index (-1 when none). Patterns that no longer occur
  // are taken out of the table (set to null); cache[i] keeps the next
  // position of pattern i (start with zeros).
  int32_t find_first_of_many(int32_t count, const char** patterns, int32_t from, int32_t* which,
                             int32_t* cache) const;
  int32_t skip_ws(int32_t position) const;

  // White space and case.
  Mstring& trim_left();
  Mstring& trim_right();
  Mstring& trim();
  Mstring& upper();
  Mstring& lower();

  // Encodings.
  int32_t url_decode(int clear);
  Mstring& xml_escape();
  Mstring& xml_unescape();

  // Markup.
  int32_t find_in_tag(const char* name, int32_t from, char end_char, int nocase) const;
  Mstring attr_value(const char* name, int32_t from, char end_char, int32_t* position_out) const;
  int find_keyword_at_depth(const char* keyword, int32_t from, int32_t depth, char open, char close,
                            int at_or_below, int32_t* position_out) const;
  int find_tag(const char* name, int32_t from, char open, char close, int* opening_out,
               int32_t* position_out) const;
  int find_closing_tag(const char* name, int32_t from, char open, char close, int32_t* position_out) const;

 private:
  // The buffer of a string moved from: a memory block of one NUL byte that
  // is never written or released.
  struct alignas(16) EMPTY_BLOCK {
    int32_t header[4];  // the memory block header: room and length word 1
    char text[16];
  };
  static inline EMPTY_BLOCK empty_block_ = {{0, 0, 1, 1}, {}};
  static char* shared_empty() { return empty_block_.text; }
  // Replaces the shared empty buffer by one of the string's own.
  void own_buffer();
  // Room for n more characters at the end, which the caller then writes,
  // without a new allocation: below a fixed capacity, or within the block
  // of a growable string. A block whose length word is too small takes the
  // room from its allocation, and its length word becomes what the counted
  // array's growth would make it (the new logical size plus the headroom,
  // the bytes after the text zero).
  bool take_room(uint32_t n) {
    const uint64_t end = static_cast<uint64_t>(len_) + n;  // where the NUL goes
    if (cap_) return end < cap_;
    const auto block = static_cast<uint32_t>(mem_block_len(buf_));
    if (end < block) return true;
    const uint64_t grown = end + 1 + array_headroom(1);
    if (grown > static_cast<uint32_t>(mem_block_room(buf_))) return false;
    std::memset(buf_ + end, 0, grown - end);
    mem_block_len(buf_) = static_cast<int32_t>(grown);
    return true;
  }
  Mstring& append_char_grow(char c);
  uint32_t logical_size() const { return cap_ ? cap_ : len_ + 1; }
  void resize_logical(uint32_t new_size);
  void give_up_capacity();
  char* edit(uint32_t position, uint32_t removed, uint32_t inserted);
  bool owns(const char* p) const;
  void append_bytes(const char* p, uint32_t n);
  void replace_from(int32_t count, const char* const* patterns, const char* const* replacements, uint32_t from);
  static Mstring from_bytes(const char* p, uint32_t n);

  char* buf_;
  uint32_t len_;
  uint32_t cap_;
};

// The value of two hexadecimal digits, the first one high.
unsigned char hex_pair_value(const char* two);
