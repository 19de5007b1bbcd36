// The entries of the evaluator's EXPR_SERVICES that the runtime answers
// above its task tree: a null variable's default, the flat numbers of form
// controls along the active chain, and the typed comparison of the data
// layer. rt_services_install fills them with the task tree's entries
// (rt/task/rt_expr_services.h) into the one table it installs.
#pragma once

#include <cstdint>

class GCTX;
struct EXPR_SERVICES;

void rt_expr_run_fill(EXPR_SERVICES& services);

// The flat number of control `index` of the task `level` levels up the
// context's active chain: the index plus the controls of the forms shown
// by the tasks before it, from the main program down; the index itself
// when the level is not on the chain.
int32_t ctrl_flat_number(GCTX* ctx, int32_t level, int32_t index);
// The inverse: the (relative level, index) of flat control number `flat`;
// false when no form of the chain holds it.
bool ctrl_by_flat_number(GCTX* ctx, int32_t flat, int32_t* level, int32_t* index);
