// The evaluator's EXPR_SERVICES, answered whole by the runtime: the task
// tree's and chain's entries (rt/task/rt_expr_services.h), a null
// variable's default, the flat numbers of form controls along the active
// chain, the data layer's typed comparison and the current application's null
// arithmetic and task-mode letters.
#pragma once

#include <cstdint>

class GCTX;
class TASK_TREE;
struct EXP_QUERY_COLUMN;

// Installs the table, and the runtime's part of the query-text mode
// (EXPR_QUERY_RT_SERVICES, whole: the gateway kind, the columns and the
// exit code). Called at start-up before any thread evaluates.
void rt_expr_services_install();

// The query-text mode's view of the task `level` levels up the tree's
// active chain (0 the expression's own): the DBMS of its main data source,
// its open file's once open (0 without an instance or a main source) ...
int32_t query_gateway_kind(const TASK_TREE& tree, int32_t level);
// ... and what its variable `index` (1-based) is in a query: a real column
// of its main source or of a link (is_column, with the column's database
// name, the variable's name, the join alias while its view is joined, and
// the source), or not. False when the task or the variable does not exist.
bool query_column(const TASK_TREE& tree, int32_t level, int32_t index, EXP_QUERY_COLUMN* out);

// The flat number of control `index` of the task `level` levels up the
// context's active chain: the index plus the controls of the forms shown
// by the tasks before it, from the main program down; the index itself
// when the level is not on the chain.
int32_t ctrl_flat_number(GCTX* ctx, int32_t level, int32_t index);
// The inverse: the (relative level, index) of flat control number `flat`;
// false when no form of the chain holds it.
bool ctrl_by_flat_number(GCTX* ctx, int32_t flat, int32_t* level, int32_t* index);
