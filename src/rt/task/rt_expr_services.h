// The evaluator's view of the task runtime: the entries of EXPR_SERVICES
// that the task tree and the task chain answer (the active chain, the task
// of a variable level, variable counts and values, flat variable numbers,
// the current task and its expressions, the walk by generations, the
// field-expression cache of the runtime tasks).
#pragma once

#include <cstdint>

class EXP_CTX;
class GCTX;
struct EXPR_SERVICES;
struct EXP_VAR;
struct RT_TASK;
struct TASK_DEF;

// Sets the task tree's and chain's entries in a table; the runtime's
// installer (rt/expr_install.h) sets the others.
void rt_expr_services_fill(EXPR_SERVICES& services);

// Variable `index` (1 to the count) of a task as the evaluator reads it
// (EXPR_SERVICES::var_read).
bool rt_var_read(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
                 EXP_VAR* out);

// The field-expression cache of an instance that starts: with
// "EnableExpressionCache" on in the context's environment, an entry per
// expression of def (EXP_CACHE_SLOTS::start); off, no entries.
void rt_expr_cache_start(GCTX* ctx, const TASK_DEF* def, RT_TASK& rt);
