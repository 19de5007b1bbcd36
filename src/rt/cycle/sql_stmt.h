// The statement record of a direct-SQL task: the definition's 56-byte SQL
// record (with TASK_FLAG_SQL), fourteen little-endian words. Its texts lie
// in the code pool (1-based position and length, trailing blanks not part
// of the text); its arguments and result columns are runs of the task's
// argument entries (the 36-byte entries of the text table read as call
// arguments: level at 4, field at 8, expression at 12).
#pragma once

#include <cstdint>
#include <string>

struct TASK_DEF;

enum : int32_t {
  SQ_DB_LEN_AT = 0,        // the database that runs the statement
  SQ_DB_POS_AT = 4,
  SQ_TEXT_LEN_AT = 8,      // the statement text
  SQ_TEXT_POS_AT = 12,
  SQ_OUT_LEN_AT = 16,      // the output database of a result set (0: none)
  SQ_OUT_POS_AT = 20,
  SQ_RESULT_MODE_AT = 24,  // 1: the success goes into the result field
  SQ_RESULT_FIELD_AT = 28, // the argument entry (1-based) naming the result field
  SQ_ARG_COUNT_AT = 32,
  SQ_ARG_FIRST_AT = 36,    // 1-based argument entry
  SQ_COL_COUNT_AT = 40,
  SQ_COL_FIRST_AT = 44,    // 1-based argument entry
};

// One argument entry: a field (level 0 this task, n the task n levels up;
// field 1-based, 0 none) or an expression of this task.
struct SQL_STMT_ENTRY {
  int32_t level = 0;
  int32_t field = 0;
  int32_t expr = 0;
};

struct SQL_STMT {
  std::string database;
  std::string text;
  std::string output;
  int32_t result_mode = 0;
  int32_t result_field = 0;
  int32_t arg_count = 0, arg_first = 0;
  int32_t col_count = 0, col_first = 0;
};

// The statement record of a direct-SQL definition; false when it has none
// or a text or an entry run lies outside the definition's tables.
bool sql_stmt_read(const TASK_DEF& def, SQL_STMT& out);
// Argument entry n (1-based); false outside the table.
bool sql_stmt_entry(const TASK_DEF& def, int32_t n, SQL_STMT_ENTRY& out);
