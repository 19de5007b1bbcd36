// A task's variables as the evaluator reads them (the EXPR_SERVICES entries
// var_read, var_cell and var_cell_plain): from the instance's field
// records, a null variable first given its default or empty value; the
// record read of the data layer (every letter but N) and a task whose
// runtime record holds no field records from the task's view.
#pragma once

#include <cstdint>

class EXP_CTX;
struct EXPR_SERVICES;
struct EXP_VAR;
struct RT_TASK;
struct TASK_DEF;

// Sets the evaluator's variable reads in a table; the runtime's installer
// (rt/expr_install.h) sets the others.
void var_reads_fill(EXPR_SERVICES& services);

// Variable `index` (1 to the count) of a task as the evaluator reads it
// (EXPR_SERVICES::var_read).
bool rt_var_read(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
                 EXP_VAR* out);

// Variable n (1-based) of a task read from its view: letter 'N' its value
// in the view's record; any other letter its value in the record as the
// view read it (a variable of no data source, or before a record was
// read, as it is now), record_flag 1 the view's record as it is now. False
// without a view or for a variable outside it.
bool task_view_var_read(RT_TASK* rt, int32_t n, char letter, int record_flag, EXP_VAR* out);
