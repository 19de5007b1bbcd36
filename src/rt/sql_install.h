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

#include "rt/cycle/sql_task.h"  // SQL_TASK, task_sql_source, task_sql_result, task_sql_text

struct GCTX;
struct RT_TASK;
struct FM_OPEN_FILE;
struct FM_SQL_COND;
struct SQL_TEXT;
class SQL_RESULT;

// A direct-SQL task's result view opened and closed, and a batch task's
// statement run, called by the instance's start and close
// (rt/task_life.h): the result set opened as the task's main source at the
// start (1; 0 failed, the message shown, and the task does not start),
// closed and its table dropped at the close; the statement without result
// columns run once at the start (1 succeeded; 0 failed, the message shown),
// its success in the task's result field, the task starting either way.
int32_t task_sql_result_open(GCTX* ctx, RT_TASK* rt);
void task_sql_result_close(GCTX* ctx, RT_TASK* rt);
int32_t task_sql_stmt_exec(GCTX* ctx, RT_TASK* rt);
