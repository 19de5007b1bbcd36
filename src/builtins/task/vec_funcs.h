// The vector functions of the running task (vec_funcs.cpp).
#pragma once

// Registers VecGet, VecSet, VecSize and VecCellAttr.
void builtins_vec_task_register();
