// Installs the run layer's answer over the context's task tree: the task
// loader's access to the tree (TASKDEF_SERVICES, whole: tree_depth,
// task_at, forms_at, node_append, node_push_kept, node_task, node_pop,
// app_root_task, context_stack, current_task, current_forms, temp_files;
// its window-system entries wait). Called by engine_services_install.
#pragma once

#include <cstdint>

class GCTX;
class CTL_STACK;

// The context a task tree's stack belongs to (null for a stack of none).
GCTX* run_ctx_of_stack(CTL_STACK* s);
void run_services_install();
