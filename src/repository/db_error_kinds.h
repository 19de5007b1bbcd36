// The database error kinds of the data layer's error policy as texts of the
// constant file, and back: what an "'...'ERR" literal of an expression
// names.
#pragma once

#include <cstdint>

// The value that stands for no kind chosen (the letter 'A').
inline constexpr int32_t DB_ERROR_KIND_NONE = 65;
// Kinds of the table; the last one is never found by its text.
inline constexpr int32_t DB_ERROR_KIND_COUNT = 28;

// The table position of a kind; 0 for a kind the table does not hold.
int32_t db_error_kind_position(int32_t kind);
// Fills buffer with size blanks; for DB_ERROR_KIND_NONE returns size, else
// copies the text of the kind's position (at most size characters) and
// returns its length.
int32_t status_text_blank(int32_t kind, char* buffer, int32_t size);
// The kind whose text begins with the given characters, ignoring case: the
// shortest such text, the first in table order among equals; 0 when none.
// Texts of 60 characters or more and the table's last position are never
// found.
int32_t db_error_kind_of_text(const char* text, int32_t length);
