// Installs the run layer's answers over the context's task tree, each table
// whole and once: what the task tree and chain ask of the context
// (TASK_SERVICES: task_tree, current_app, app_push, app_pop, var_value_get,
// var_read) and the task loader's access to the tree (TASKDEF_SERVICES:
// tree_depth, task_at, forms_at, node_append, node_push_kept, node_task,
// node_pop, app_root_task, context_stack, current_task, current_forms,
// temp_files; its window-system entries wait). Called by
// engine_services_install, which gives the read of a task's variables from
// its view (TASK_SERVICES::var_read, the views' layer above this one).
#pragma once

#include <cstdint>

class GCTX;
class CTL_STACK;
struct EXP_VAR;
struct RT_TASK;
struct TASK_DEF;

// The context a task tree's stack belongs to (null for a stack of none).
GCTX* run_ctx_of_stack(CTL_STACK* s);
using RUN_VAR_READ = bool (*)(GCTX* ctx, TASK_DEF* task, RT_TASK* rt, int32_t n, char letter, int record_flag,
                              EXP_VAR* out);
void run_services_install(RUN_VAR_READ view_var_read);
