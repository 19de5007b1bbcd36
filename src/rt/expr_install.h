// The evaluator's EXPR_SERVICES, answered whole by the runtime: the task
// tree's and chain's entries (rt/task/rt_expr_services.h), a null
// variable's default, the flat numbers of form controls along the active
// chain, the data layer's typed comparison and the current application's null
// arithmetic and task-mode letters.
#pragma once

#include <cstdint>

class GCTX;

// Installs the table. Called at start-up before any thread evaluates.
void rt_expr_services_install();

// The flat number of control `index` of the task `level` levels up the
// context's active chain: the index plus the controls of the forms shown
// by the tasks before it, from the main program down; the index itself
// when the level is not on the chain.
int32_t ctrl_flat_number(GCTX* ctx, int32_t level, int32_t index);
// The inverse: the (relative level, index) of flat control number `flat`;
// false when no form of the chain holds it.
bool ctrl_by_flat_number(GCTX* ctx, int32_t flat, int32_t* level, int32_t* index);
