// Query-text mode of the interpreter: a range condition run with the mode
// letter Q produces the gateway's query text instead of a value. Literals
// are written by the gateway's literal formatter (which escapes or binds
// them), variables of the task's own data become column names, and each
// function or operator is handed with its arguments' texts to the gateway's
// translator. No value text is ever pasted into the query by this layer.
//
// The data layer and the task runtime install the gateway services at
// start-up, before any thread evaluates. Each entry says what happens while
// it is not installed.
#pragma once

#include <cstdint>

class EXP_CTX;
struct EXP_CELL;
struct FLD_DEF;

// What the task's data says of a variable used in a query.
struct EXP_QUERY_COLUMN {
  bool is_column = false;        // a real column (kind R) of the running task's data
  const char* db_name = "";      // the column's database name (may be empty)
  int32_t db_name_len = 0;
  const char* var_name = "";     // the variable's own name
  int32_t var_name_len = 0;
  const char* alias = "";        // the data source's alias when the task uses aliases
  int32_t alias_len = 0;
  char alias_separator = '.';
  void* data_source = nullptr;   // the data source the column belongs to (main source or link)
  const FLD_DEF* field = nullptr;  // the column's field definition (its storage)
};

// The data layer's part of the query-text mode, answered whole at start-up
// by fm_lower_services_install: the gateway's own storage, literals,
// column names and translations.
struct EXPR_QUERY_SERVICES {
  // Lets the gateway choose a field's storage and length
  // (dbms_fld_storage_pick).
  void (*storage_pick)(EXP_CTX& ctx, int32_t gateway, FLD_DEF* field) = nullptr;
  // The gateway's literal of a value under a field definition (A: the
  // text of value_len bytes; N, D, T: a NUM_TYPE; B: one byte; O: a
  // BLOB_TYPE) into out: the length of the literal, which is written only
  // when it fits room; -1 when the value cannot stand in a query.
  int32_t (*literal)(EXP_CTX& ctx, int32_t gateway, const FLD_DEF* field, const void* value, int32_t value_len,
                     char* out, int32_t room) = nullptr;
  // The gateway's text of a column name (quoted as the database needs)
  // into out: its length, written only when it fits room.
  int32_t (*column_name)(EXP_CTX& ctx, int32_t gateway, void* data_source, const char* name, int32_t length,
                         char* out, int32_t room) = nullptr;
  // The gateway's text of a function or operator over its arguments'
  // texts (count texts, or none): 0 with *text a NUL-terminated memory
  // block that the caller releases; non-zero when the gateway cannot
  // translate it.
  int (*translate)(EXP_CTX& ctx, int32_t gateway, int32_t opcode, char** text, int32_t count,
                   const char* const* args) = nullptr;
};

// Installs the table (copied); returns the previous one. Called at start-up
// before any thread evaluates.
EXPR_QUERY_SERVICES expr_query_services_set(const EXPR_QUERY_SERVICES& services);
const EXPR_QUERY_SERVICES& expr_query_services();

// The task runtime's part of the query-text mode, answered whole at
// start-up by rt_expr_services_install: the gateway kind, the columns and
// the exit code of the running task.
struct EXPR_QUERY_RT_SERVICES {
  // The gateway kind of the running task's main data source; 0 without
  // one.
  int32_t (*gateway_kind)(EXP_CTX& ctx) = nullptr;
  // The column a variable of the running task's chain stands for. False
  // when it is not a column (the variable's value is written as a
  // literal).
  bool (*column)(EXP_CTX& ctx, int32_t level, int32_t index, EXP_QUERY_COLUMN* out) = nullptr;
  // Gives the running task an exit code ('x': abort).
  void (*exit_code_set)(EXP_CTX& ctx, char code) = nullptr;
};

// Installs the table (copied); returns the previous one. Called at start-up
// before any thread evaluates.
EXPR_QUERY_RT_SERVICES expr_query_rt_services_set(const EXPR_QUERY_RT_SERVICES& services);
const EXPR_QUERY_RT_SERVICES& expr_query_rt_services();

// Constant-file messages of query-text translation.
inline constexpr int32_t EXP_MSG_QUERY_NO_PICTURE = 161;  // a date or time conversion without a picture
inline constexpr int32_t EXP_MSG_QUERY_NO_FUNCTION = 162;  // the gateway cannot translate the function

// Runs one checked code in query-text mode into the result cell: an alpha
// value owned by the cell, null when a translation failed.
void exp_query_run(EXP_CTX& ctx, const uint8_t* code, int32_t length, EXP_CELL& result);

// The one-byte layout code of a date picture (1 to 20) or time picture (1,
// 2) that the gateway's translator receives; 0 when none matches exactly.
int exp_query_date_layout(const char* picture, int32_t length);
int exp_query_time_layout(const char* picture, int32_t length);
