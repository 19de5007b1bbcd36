// The evaluator's view of the task runtime: the entries of EXPR_SERVICES
// that the task tree and the task chain answer (the active chain, the task
// of a variable level, variable counts and values, flat variable numbers,
// the current task and its expressions, the walk by generations, the
// field-expression cache of the runtime tasks).
#pragma once

class GCTX;
struct EXPR_SERVICES;
struct RT_TASK;
struct TASK_DEF;

// Sets the runtime's entries in a table; the others are left as they are.
void rt_expr_services_fill(EXPR_SERVICES& services);
// Fills the installed table with the runtime's entries and installs it.
// Called at start-up before any thread evaluates.
void rt_expr_services_install();

// The field-expression cache of an instance that starts: with
// "EnableExpressionCache" on in the context's environment, an entry per
// expression of def (EXP_CACHE_SLOTS::start); off, no entries.
void rt_expr_cache_start(GCTX* ctx, const TASK_DEF* def, RT_TASK& rt);
