/*
 * Converts text between UTF-8, 16-bit values and the code page of an evaluator. decode and
 * utf8_char_encode handle one character each, and the buffer functions loop over them within the
 * given limits. Code-page conversions look up the evaluator through g_services, which must be
 * installed before a non-null context or evaluator is used. UTF8_STR joins both steps, with 16-bit
 * values as the stage between the two encodings.
 */
#include "base/text/utf8.h"

#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "base/core/memory.h"
#include "base/text/code_page.h"

namespace {

UTF8_SERVICES g_services;

inline bool continues(unsigned char b) { return (b & 0xC0) == 0x80; }

// Returns the bytes used and writes the value when out is given. For E2 82 AC the lead gives 2,
// the next byte makes it 130 and the last makes it 8364, which is U+20AC. The caller must make
// sure that b[0] can be read.
int32_t decode(const unsigned char* b, int32_t available, char16_t* out) {
  const unsigned char lead = b[0];
  int32_t n;
  uint32_t value;
  if (lead < 0x80) {
    n = 1, value = lead;
  } else if (lead < 0xC0) {
    n = 0, value = 0;  // a continuation byte without a lead
  } else if (lead < 0xE0) {
    n = 2, value = lead & 31;
  } else if (lead < 0xF0) {
    n = 3, value = lead & 15;
  } else if (lead < 0xF8) {
    n = 4, value = lead & 7;
  } else if (lead < 0xFC) {
    n = 5, value = lead & 3;
  } else {
    n = 6, value = lead & 1;
  }
  if (n == 0) {
    if (out) *out = UTF8_NO_CHAR;
    return 1;
  }
  for (int32_t k = 1; k < n; ++k) {
    if (k >= available || !continues(b[k])) {
      if (out) *out = UTF8_NO_CHAR;  // cut short: the next byte starts afresh
      // Only the bytes that fitted are used up. In E2 41 the lead alone gives UTF8_NO_CHAR, and
      // the 41 is then read as "A".
      return k;
    }
    value = (value << 6) | (b[k] & 63);
  }
  static constexpr uint32_t SMALLEST[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  // SMALLEST holds the least value that needs n bytes, so C0 80, which decodes to 0, is refused as
  // over-long. The whole sequence is still used up and gives a single UTF8_NO_CHAR.
  if (value < SMALLEST[n] || value > 0xFFFF) value = UTF8_NO_CHAR;
  if (out) *out = static_cast<char16_t>(value);
  return n;
}

}  // namespace

int32_t utf8_char_decode(const char* bytes, char16_t* out) {
  if (!bytes) return 0;
  // 6 is the longest sequence, so the limit never cuts one short; a terminating zero does not
  // continue a sequence and stops the read.
  return decode(reinterpret_cast<const unsigned char*>(bytes), 6, out);
}

int32_t utf8_char_decode(const char* bytes, int32_t available, char16_t* out) {
  if (!bytes || available <= 0) return 0;
  return decode(reinterpret_cast<const unsigned char*>(bytes), available, out);
}

int32_t utf8_to_ucs2(const char* bytes, int32_t byte_length, char16_t* out, int32_t most) {
  if (!bytes || !out) return 0;
  int32_t i = 0, written = 0;
  while (i < byte_length && written < most && bytes[i] != 0) {
    // Each round uses at least one byte, so the loop ends and never writes more values than there
    // are bytes. No terminator is written.
    i += decode(reinterpret_cast<const unsigned char*>(bytes + i), byte_length - i, out + written);
    ++written;
  }
  return written;
}

int32_t utf8_char_encode(char16_t value, char* out) {
  if (!out) return 0;
  int32_t n;
  if (value <= 127) {
    out[0] = static_cast<char>(value);
    n = 1;
  } else if (value <= 2047) {
    out[0] = static_cast<char>(192 + (value >> 6));
    out[1] = static_cast<char>(128 + (value & 63));
    n = 2;
  } else {
    out[0] = static_cast<char>(224 + (value >> 12));
    out[1] = static_cast<char>(128 + ((value >> 6) & 63));
    out[2] = static_cast<char>(128 + (value & 63));
    n = 3;
  }
  out[n] = 0;
  return n;
}

int32_t ucs2_to_utf8(const char16_t* values, int32_t count, char* out, int32_t room) {
  if (!values || !out || room <= 0) return 0;
  int32_t written = 0;
  for (int32_t i = 0; i < count && values[i] != 0; ++i) {
    char one[4];
    // The character goes into a small buffer first, because its length must be known before out is
    // touched. A character is thus written whole or not at all.
    int32_t n = utf8_char_encode(values[i], one);
    if (written + n > room) break;
    for (int32_t k = 0; k < n; ++k) out[written + k] = one[k];
    written += n;
  }
  if (written < room) out[written] = 0;
  return written;
}

UTF8_SERVICES utf8_services_set(const UTF8_SERVICES& services) { return std::exchange(g_services, services); }

EXP_CTX* utf8_context_evaluator(GCTX* context) { return context ? g_services.evaluator_of(context) : nullptr; }

int32_t evaluator_code_page(const EXP_CTX* evaluator) { return evaluator ? g_services.code_page_of(evaluator) : 0; }

int32_t mbcs_to_utf16(const EXP_CTX* evaluator, const char* bytes, int32_t byte_count, char16_t** out,
                      int32_t room) {
  if (!out || !bytes || byte_count <= 0) return 0;
  if (!*out) {
    // The limit keeps (byte_count + 1) * 2 within 32 bits.
    if (byte_count > (INT32_MAX / 2) - 1) return 0;
    *out = static_cast<char16_t*>(mem_zalloc((byte_count + 1) * static_cast<int32_t>(sizeof(char16_t))));
    // The one value beyond room stays zero and ends the text.
    room = byte_count;
  }
  return code_page_to_utf16(code_page_name(evaluator_code_page(evaluator)), bytes, byte_count, *out, room);
}

int32_t utf16_to_mbcs(const EXP_CTX* evaluator, const char16_t* values, int32_t count, char* out, int32_t room) {
  return code_page_from_utf16(code_page_name(evaluator_code_page(evaluator)), values, count, out, room);
}

// ---- UTF8_STR ----------------------------------------------------------------

UTF8_STR& UTF8_STR::trim() {
  text_.trim();
  return *this;
}

UTF8_STR& UTF8_STR::assign(const char* utf8) {
  text_.assign(utf8);
  return *this;
}

UTF8_STR& UTF8_STR::from_ansi(const char* text, int32_t length) {
  if (!text || length < 0) length = 0;
  else if (length == 0) length = static_cast<int32_t>(strnlen(text, INT32_MAX));
  // Three UTF-8 bytes per value at most, and room for the terminator.
  constexpr int32_t LONGEST = (INT32_MAX - 16) / 3;
  if (length > LONGEST) length = LONGEST;
  if (length == 0) {
    text_.assign("");
    return *this;
  }
  const int32_t room = 3 * length + 1;
  text_.reserve(static_cast<uint32_t>(room));
  char16_t* values = nullptr;
  int32_t n = mbcs_to_utf16(utf8_context_evaluator(context_), text, length, &values, 0);
  int32_t bytes = ucs2_to_utf8(values, n, text_.data(), room);
  // At most 3 * length bytes were written, so this index lies inside the reserved room. The length
  // is synced afterwards because the bytes went straight into the buffer.
  text_.data()[bytes] = 0;
  text_.sync_length(0);
  mem_release(values);
  return *this;
}

const char* UTF8_STR::to_ansi() {
  const int32_t old_length = static_cast<int32_t>(text_.length());
  if (old_length == 0) return text_.c_str();
  std::vector<char16_t> values(static_cast<size_t>(old_length));
  int32_t n = utf8_to_ucs2(text_.c_str(), old_length, values.data(), old_length);
  // The result replaces the UTF-8 text and is held to its old length, so the terminator fits.
  // Afterwards the object holds code-page text and needs a new assign or from_ansi before it is
  // used as UTF-8 again.
  int32_t bytes = utf16_to_mbcs(utf8_context_evaluator(context_), values.data(), n, text_.data(), old_length);
  text_.data()[bytes] = 0;
  text_.sync_length(0);
  return text_.c_str();
}
