// Values as display text and back: alpha values through alpha masks, logical
// values through a pair of display words, and numbers, dates and times by
// attribute letter; list texts split into items; the built-in right-to-left
// reordering.
//
// The number conversions themselves are members of NUM_CTX (base/num.h):
// to_text, to_text_rec, to_text_auto, from_digits and from_text.
//
// Separators come from the calling context's environment: numbered setting
// 26 the thousands separator, 27 the decimal separator ("." when the setting
// is blank).
//
// Nothing here fails: a value that does not fit its display is shown as a
// field of "*" (so is the numeric overflow value), a zero under "Z" as the
// zero character; text that is not a value reads as one all the same.
// Writers never pass the destination length they are given, readers never
// pass the length of their input.
#pragma once

#include <cstdint>

#include "base/value/num.h"
#include "base/value/picture.h"

// Logical display words when no choice text is given, and the Hebrew pair
// (Windows-1255 letters) of a right-to-left picture.
inline constexpr const char* PIC_LOGICAL_WORDS = "True,False";
inline constexpr const char* PIC_LOGICAL_WORDS_HEB = "\xE0\xEE\xFA,\xF9\xF7\xF8";
// Longest logical display word shown; longer words are cut.
inline constexpr int PIC_LOGICAL_WORD_MAX = 50;

// The formatters of one runtime context: alpha, logical and by-attribute
// conversions. Takes no locks; one object per context.
class PIC_FMT {
 public:
  // num: the context's numeric working context; null uses one of its own.
  explicit PIC_FMT(NUM_CTX* num = nullptr, GCTX* owner = nullptr);
  PIC_FMT(const PIC_FMT&) = delete;
  PIC_FMT& operator=(const PIC_FMT&) = delete;

  // The alpha value (value_len bytes) through the alpha picture (NUL-
  // terminated; null or empty: the whole field) into a field of dst_len
  // bytes, blank-filled. apply_case: "U" and "L" positions change case, and
  // the picture is read in formatting mode. choices: a list text; when the
  // value is longer than the display, the first item (not the start of a
  // range) that begins with the displayed text, in upper-case table order,
  // replaces it. Returns the picture's right-to-left flag.
  int alpha_to_text(char* dst, int32_t dst_len, const char* value, int32_t value_len,
                    const char* picture, const char* choices, bool apply_case);

  // The logical value (non-zero true) as its display word (choices: "true
  // word,false word"; null or empty: PIC_LOGICAL_WORDS, or the Hebrew pair
  // for a right-to-left picture) through the logical picture into a field of
  // len bytes, blank-filled; a field shorter than the display is "*"
  // throughout. Returns the picture's right-to-left flag.
  int logical_to_text(char* dst, int32_t len, int value, const char* picture, const char* choices);

  // A display word (len bytes; trailing blanks cut, upper-cased in place)
  // back to a truth value: *truth = 1 for the first word, 0 for the second,
  // each compared over the shorter of the two lengths. Empty text gives 0.
  // Returns 0, or 1 (truth unchanged) when neither word matches. rtl chooses
  // the Hebrew default pair when no choice text is given.
  int logical_from_text(char* text, int32_t len, int* truth, const char* choices, int rtl);

  // The number by attribute letter into a field of len bytes: 'D' a date
  // (day number), 'T' a time (seconds), any other letter a number. pic: a
  // parsed picture whose mask dst already holds; null parses picture. The
  // text length goes to *out_len when asked; the rest of the field is
  // blank-filled. Returns the right-to-left flag of a date picture, else 0.
  int value_to_text(char* dst, int32_t len, const NUM_TYPE& value, char letter, const char* picture,
                    int32_t* out_len, const PIC_INFO* pic);

  NUM_CTX& num() { return *num_; }
  PICTURE& picture() { return picture_; }
  GCTX* owner() const { return owner_; }

 private:
  GCTX* owner_;
  NUM_CTX own_num_;
  NUM_CTX* num_;
  PICTURE picture_;
};

// Splits a list text at "," and, unless no_range, at "-" into NUL-terminated
// items in buf, ended by an empty item. seps receives the character that
// ended each item ("-" marks the start of a range), in order, then a 0 byte.
// Blanks after a separator are skipped; "\" takes the next character
// literally (unless the "\" is the second byte of a double-byte character);
// upper: items are upper-cased. buf and seps hold strlen(text) + 2 bytes
// each. Returns the empty item that ends buf.
char* str_split_list(char* buf, char* seps, const char* text, bool upper, bool no_range);

// 1 when the picture (len bytes, up to a NUL) is empty or the keyword
// "ASIS" (its first four characters, or all of a shorter text, match the
// beginning of "ASIS"): the value is then used as it is.
int pic_is_asis(const char* text, int32_t len);

