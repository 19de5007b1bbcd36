// The arguments of a direct-SQL statement put into its text: a marker ':n'
// or '~n' (n from 1 to 119) names argument n; quoted literals and names and
// comments hold no marker, and a text that refers to no parameter
// (sql_param_count) goes unchanged. Every value travels as a bound
// parameter (one placeholder byte 1 in the text): a '~' marker with its
// value as given (an alpha expression value padded to 4000 bytes), a ':'
// marker with an alpha value cut of its trailing blanks. Only a null ':'
// value writes text: after "=" the comparison becomes " IS NULL ", after
// "<>" " IS NOT NULL ", elsewhere " NULL ".
//
// With the setting "DirectSqlInline" (off by default) a ':' marker writes
// its value into the text instead, as a quoted and escaped literal (alpha)
// or as a number with '.' as its decimal separator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/value/num.h"

class NUM_CTX;

// One argument's value as the task gives it.
struct SQL_ARG {
  char type = 'A';          // the value's type letter: 'A', 'M', 'N', 'D', 'T', 'B', 'V', ...
  bool from_field = false;  // a field's value (else an expression's)
  bool is_null = false;
  std::string alpha;        // 'A', 'M': the value's bytes
  NUM_TYPE num{};           // 'N', 'D', 'T'
  uint8_t logical = 0;      // 'B'
};

// One statement parameter.
struct SQL_PARAM {
  char type = 'A';  // the SQL type: 'A', 'N', 'B', 'O'
  bool is_null = false;
  std::string alpha;
  NUM_TYPE num{};
  uint8_t logical = 0;
};

struct SQL_TEXT {
  std::string text;               // placeholders are the byte 1
  std::vector<SQL_PARAM> params;  // in the order of their placeholders
};

inline constexpr int32_t SQL_TEXT_MAX = 9999;
inline constexpr char SQL_PLACEHOLDER = '\x01';
inline constexpr int32_t SQL_TILDE_ALPHA = 4000;

// The SQL type of a value type letter: 'D' and 'T' count as 'N', 'M' as
// 'A', 'V' as 'O'.
char sql_type_of(char type);
// The highest marker number of the statement (0 none).
int32_t sql_arg_count(const std::string& stmt);
// The final text and parameters of stmt; false when the text would exceed
// 9999 characters or a marker names a number above the argument count.
// inline_colon: the "DirectSqlInline" setting.
bool sql_args_apply(const std::string& stmt, const std::vector<SQL_ARG>& args, bool inline_colon, NUM_CTX& num,
                    SQL_TEXT& out);
// An alpha value as an SQL string literal: quotes doubled, NUL bytes left
// out.
std::string sql_quote_literal(const std::string& value);
// A number as SQL text: "0" for zero, else its digits with '.' before its
// decimals (at most 8, trailing zeros cut).
std::string sql_number_text(const NUM_TYPE& n, NUM_CTX& num);
