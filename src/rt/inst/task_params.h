// The instance's fields, parameters and modes over the context's
// evaluator (rt/inst/task_eval.h): what the life of a task, the online
// loops and the record cycle ask of a prepared instance.
#pragma once

#include <cstdint>

class GCTX;
class TASK_TREE;
struct RT_TASK;
struct TASK_INST;

// The field records over the instance's own value blocks, each with its
// initial value (a field's own default where it has an initial expression,
// else the empty value of its attribute).
void fields_init(GCTX* ctx, TASK_INST& inst, RT_TASK& rt);
// The parameters from the caller's arguments at caller_level; handed back
// at the close (only changed ones whose argument is neither by value nor an
// expression); the result to the caller's field or return holder.
void params_from_args(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt, int32_t caller_level);
void params_return(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt, int32_t level, bool no_args);
void result_return(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt, int32_t level, int32_t call_mode, int32_t result_ref);

// The start mode of a task from its mode expression (0: the default).
char mode_from_expr(GCTX* ctx, TASK_TREE& tree, int32_t expr, char default_letter);
// Whether the current task may enter mode `letter`.
bool mode_allowed(GCTX* ctx, TASK_TREE& tree, char letter);
// The same for the selected level's record rt and its instance (both found
// once by a caller asking for several letters).
bool mode_allowed_for(GCTX* ctx, const RT_TASK& rt, const TASK_INST& inst, char letter);
// The record of the selected level, which mode_allowed asks; null without one.
RT_TASK* mode_rt(TASK_TREE& tree);
