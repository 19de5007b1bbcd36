// The evaluator's view of the task runtime: the entries of EXPR_SERVICES
// that the task tree and the task chain answer (the active chain, the task
// of a variable level, variable counts, flat variable numbers,
// the current task and its expressions, the walk by generations, the
// field-expression cache of the runtime tasks).
#pragma once

#include <cstdint>

class EXP_CTX;
class GCTX;
struct EXPR_SERVICES;
struct EXP_ENTRY;
struct EXP_LEVEL_TASK;
struct EXP_VAR;
struct RT_TASK;
struct TASK_DEF;

// Sets the task tree's and chain's entries in a table; the runtime's
// installer (rt/expr_install.h) sets the others (the variables' reads,
// which fall back on the task's view, from rt/view/var_reads.h).
void rt_expr_services_fill(EXPR_SERVICES& services);

// The task of a variable level (0 the current one) with its records and
// views, for the evaluator and the operation loop's quick road
// (EXPR_SERVICES::task_level); false when there is none.
bool rt_task_level(EXP_CTX& ctx, int32_t level, EXP_LEVEL_TASK* out);
// The expression table and code pool of the context's current task
// (EXPR_SERVICES::expr_table); false when there is none.
bool rt_expr_table(EXP_CTX& ctx, EXP_ENTRY** entries, int32_t* count, const uint8_t** pool, int32_t* pool_length);

// Whether the field-expression cache is switched on for the evaluator's
// context ("EnableExpressionCache"; EXPR_SERVICES::cache_enabled).
bool rt_expr_cache_enabled(EXP_CTX& ctx);

// The field-expression cache of an instance that starts: with
// "EnableExpressionCache" on in the context's environment, an entry per
// expression of def (EXP_CACHE_SLOTS::start); off, no entries.
void rt_expr_cache_start(GCTX* ctx, const TASK_DEF* def, RT_TASK& rt);
