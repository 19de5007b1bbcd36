// A direct-SQL task's result set as its runtime record holds it
// (RT_TASK::sql, made and released by the task's start and close in the
// runtime's direct-SQL glue), and its statement's final text built from
// the task's arguments as they stand.
#pragma once

#include <cstdint>
#include <vector>

#include "props/pack/prop_values.h"

class GCTX;
struct RT_TASK;
struct FM_OPEN_FILE;
struct FM_SQL_COND;
struct SQL_STMT;
struct SQL_TEXT;
struct TASK_DEF;
class SQL_RESULT;

// What the view of a direct-SQL task reads.
struct SQL_VIEW_SOURCE {
  FM_OPEN_FILE* file = nullptr;            // the result definition's open-file record
  const char* const* text = nullptr;       // a batch task's statement; null: a result table
  const FM_SQL_COND* params = nullptr;     // the statement's parameters
  bool keyed = false;                      // the result table's key column (key 1)
  std::vector<int32_t> fields;             // per result column its task field (0-based)
};

// The result set a direct-SQL task reads; null for any other task.
const SQL_VIEW_SOURCE* task_sql_source(const RT_TASK* rt);

// The result set of a direct-SQL task; null for any other task.
SQL_RESULT* task_sql_result(const RT_TASK* rt);
// The final text of a direct-SQL task's statement, its arguments taken from
// the current task as they stand (a re-run of the statement): false when it
// cannot be built.
bool task_sql_text(GCTX* ctx, const RT_TASK* rt, SQL_TEXT& out);

// The result set of a running direct-SQL task and its registration.
struct SQL_TASK {
  SQL_RESULT* result = nullptr;
  SQL_VIEW_SOURCE source;
  TASK_DEF* def = nullptr;
  COMP_REF main_ref{0, COMP_OWN};  // the definition's main reference before
  int32_t app = -1;                // the file table entry registered
  int32_t entry = 0;
};

// The final text and parameters of a statement, its arguments taken from
// the context's current task: false when the text cannot be built.
bool sql_statement_text(GCTX& ctx, const TASK_DEF& def, const SQL_STMT& st, SQL_TEXT& text);
