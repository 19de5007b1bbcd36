// A direct-SQL task's result set hooked to the task's start and close: the
// statement's text built from the task's arguments, the result opened
// (`SQL_RESULT`), registered as an extra data file of the task's
// application (the definition's main reference points at it while the
// task runs) and read by the task's view as its main source; at the close
// the view goes first, then the registration, then the result with its
// table. Called by rt_services_install after the view's glue; entries
// another layer installed are kept.
#pragma once

#include <cstdint>
#include <vector>

struct GCTX;
struct RT_TASK;
struct FM_OPEN_FILE;
struct FM_SQL_COND;
struct SQL_TEXT;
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

// A direct-SQL task's result view opened and closed, and a batch task's
// statement run (TASK_INST_SERVICES::sql_result_open, sql_result_close and
// sql_stmt_exec, installed by task_inst_install).
int32_t task_sql_result_open(GCTX* ctx, RT_TASK* rt);
void task_sql_result_close(GCTX* ctx, RT_TASK* rt);
int32_t task_sql_stmt_exec(GCTX* ctx, RT_TASK* rt);
