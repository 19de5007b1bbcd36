// Property value records: the small typed value that field definitions keep
// for their default and null values, with its conversions by the field's
// attribute letter and picture.
//
// Records and their texts are memory blocks (base/memory.h).
#pragma once

#include <cstdint>

#include "base/value/num.h"

enum : int32_t {
  PROP_VALUE_NONE = 0,     // a fresh record
  PROP_VALUE_TEXT = 1,
  PROP_VALUE_NUMBER = 2,
  PROP_VALUE_LOGICAL = 3,
};

struct PROP_VALUE {
  int32_t kind;
  union {
    char* text;       // kind 1: owned, NUL-terminated
    NUM_TYPE number;  // kind 2
    int32_t truth;    // kind 3: non-zero true
  } value;
};

// Constant-file text of the logical choice list: items for the codes "FT"
// (item 1 false, item 2 true).
inline constexpr int PROP_MSG_LOGICAL_CHOICE = 454;

// What the conversions read of a field definition: its attribute letter
// and its picture text (null for none). The property model fills it from
// the field's attribute and picture properties.
struct PROP_FIELD {
  char attribute;
  const char* picture;
};

PROP_VALUE* prop_value_new();
// Frees the text of a text record, then the record; null is allowed.
void prop_value_free(PROP_VALUE* rec);
// Kind 1 with a copy of text (null: empty); the previous text is freed.
void prop_value_set_text(PROP_VALUE* rec, const char* text);
// Kind 3; a previous text is freed.
void prop_value_set_logical(PROP_VALUE* rec, int32_t truth);
// 1 when the kinds differ; texts in byte order, numbers by num_cmp, truths
// by their difference; 1 for other kinds.
int prop_value_cmp(const PROP_VALUE* a, const PROP_VALUE* b);

// Reads text into rec by the field's attribute letter: 'A' and 'M' a text;
// 'B' "1" or "0", else the hot key of an item of the logical choice list
// (true for the item of "T"); 'D' a date and 'T' a time under the picture
// (an invalid text leaves rec as it was); 'N' a number under the picture.
// Other letters change nothing.
void prop_value_from_text(PROP_VALUE* rec, const char* text, const PROP_FIELD& field);

// The text of rec under the field's attribute and picture, NUL-terminated in
// dst (length bytes): at most the picture's display length and length - 1.
// raw: logical values as "1"/"0", dates and times as seven digits. A kind
// that does not match the letter gives an empty text.
void var_value_to_text(const PROP_VALUE* rec, char* dst, int32_t length, const PROP_FIELD& field, bool raw);

// dst (length bytes) zeroed, then the value by attribute without the
// picture's layout: texts cut to the display length, logical "1"/"0",
// numbers, dates and times through an automatic picture in 21 positions.
// Returns the display length of the field's picture.
int32_t prop_value_to_text_auto(const PROP_VALUE* value, char* dst, int32_t length, const PROP_FIELD& field);
