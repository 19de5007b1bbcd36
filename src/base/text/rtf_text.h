// The plain text of an RTF text (rich edit values shown or printed as text).
#pragma once

#include <cstdint>

// Results of rtf_to_text.
enum RTF_RESULT : int {
  RTF_OK = 0,
  RTF_UNDERFLOW = 1,      // more closing than opening braces
  RTF_NO_MEMORY = 2,      // no memory for a group
  RTF_UNMATCHED = 3,      // braces left open at the end
  RTF_BAD_HEX = 4,        // bad hexadecimal digit
  RTF_BAD_TABLE = 5,      // internal table errors
  RTF_BAD_TABLE_ENTRY = 6,
  RTF_END_OF_TEXT = 7,    // text ended inside a control word
  RTF_OUTPUT_FULL = 8
};

// 1 when the text begins with "{\rtf", else 0 (also for null).
int is_rtf_text(const char* text);

// Writes the plain text of an RTF text into out (size bytes, always ended
// by a zero byte). A text that is not RTF is copied as it stands. The input
// is read up to its zero byte and never past it.
int rtf_to_text(const char* text, char* out, int32_t size);
