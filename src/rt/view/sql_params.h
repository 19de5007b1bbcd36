// The numbered parameters a statement text refers to: ':n' or '~n' with n a
// decimal number from 1 to 119.
#pragma once

#include <cstdint>

inline constexpr int32_t SQL_PARAM_LIMIT = 120;  // numbers from here on are no parameter

// The number of distinct parameter numbers in the NUL-ended text (0 for a
// null text). Quoted literals ('...' and "...", a doubled quote standing for
// itself) and comments ("--" to the end of the line, "/* ... */") hold no
// parameter. A mark with no digits after it, or with 0 or a number of 120
// or more, is none.
int32_t sql_param_count(const char* text);
