// UTF-8 and 16-bit (UCS-2) values, and conversions between them and the
// evaluator's code page.
//
// Decoding follows the lead byte (one to six bytes) and gives 16-bit values;
// a value above U+FFFF, a stray continuation byte, an over-long form and a
// sequence cut short (by a byte that does not continue it or by the end of
// the bytes) each give U+25A0, so that malformed input never turns into
// other characters. Encoding writes one to three bytes per value.
#pragma once

#include <cstdint>

inline constexpr char16_t UTF8_NO_CHAR = 9632;  // U+25A0

class GCTX;
class EXP_CTX;

// Decodes one character; returns the bytes used (at least 1). Reads no
// further than a byte that does not continue the sequence, so a terminated
// text is never over-read.
int32_t utf8_char_decode(const char* bytes, char16_t* out);
// The same within the given number of bytes (at least 1).
int32_t utf8_char_decode(const char* bytes, int32_t available, char16_t* out);
// Decodes while bytes, room and a non-zero byte remain; values written.
int32_t utf8_to_ucs2(const char* bytes, int32_t byte_length, char16_t* out, int32_t most);
// Writes 1 to 3 bytes and a zero byte (out holds 4); returns the bytes of the
// character.
int32_t utf8_char_encode(char16_t value, char* out);
// Encodes until the count, a zero value, or a character that does not fit in
// the room; a zero byte follows when there is room for it. Bytes written.
int32_t ucs2_to_utf8(const char16_t* values, int32_t count, char* out, int32_t room);

// The evaluator of a context, and the code page of an evaluator, answered
// whole at start-up by the task runtime (text_fill, rt/services_install.cpp).
// For a null context or evaluator, conversions use the ANSI code page (the
// table is not asked).
struct UTF8_SERVICES {
  // The evaluator of a (non-null) context.
  EXP_CTX* (*evaluator_of)(GCTX* context) = nullptr;
  // The code page of a (non-null) evaluator; 0: the ANSI code page.
  int32_t (*code_page_of)(const EXP_CTX* evaluator) = nullptr;
};
// Installs the table (copied); returns the previous one. Called before
// threads start.
UTF8_SERVICES utf8_services_set(const UTF8_SERVICES& services);
EXP_CTX* utf8_context_evaluator(GCTX* context);
int32_t evaluator_code_page(const EXP_CTX* evaluator);

// Multibyte text in the evaluator's code page to 16-bit values. A null *out
// gets a zeroed block (mem_zalloc, the caller releases it) with room for
// byte_count + 1 values, of which byte_count are used. 0 bytes give 0.
int32_t mbcs_to_utf16(const EXP_CTX* evaluator, const char* bytes, int32_t byte_count, char16_t** out,
                      int32_t room);
// 16-bit values to the evaluator's code page; bytes written (at most room).
int32_t utf16_to_mbcs(const EXP_CTX* evaluator, const char16_t* values, int32_t count, char* out, int32_t room);

#include "base/text/mstring.h"

// A UTF-8 text bound to a context, converting through the code page of that
// context's evaluator.
class UTF8_STR {
 public:
  explicit UTF8_STR(GCTX* context = nullptr) : context_(context) {}
  ~UTF8_STR() = default;
  UTF8_STR(const UTF8_STR&) = default;
  UTF8_STR& operator=(const UTF8_STR&) = default;

  uint32_t length() const { return text_.length(); }
  const char* c_str() const { return text_.c_str(); }
  // Leading and trailing white space removed.
  UTF8_STR& trim();
  // A text already in UTF-8.
  UTF8_STR& assign(const char* utf8);
  // A text in the evaluator's code page (length 0: up to the terminator).
  UTF8_STR& from_ansi(const char* text, int32_t length = 0);
  // Converts the held text back to the evaluator's code page in place and
  // returns it; a character that code page lacks becomes '?'.
  const char* to_ansi();

 private:
  GCTX* context_;
  Mstring text_;
};
