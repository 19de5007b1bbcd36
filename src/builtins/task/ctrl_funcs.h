// The control, table-row, marking and tree functions (ctrl_funcs.cpp) and
// the services of the screen layer they reach.
//
// A task's page (its current row) and its marked rows are the online
// loop's (rt/loop/online.h): they are read from the loop running the task
// on the calling thread, and the table control's marks through the loop's
// window-system entries (LOOP_WINDOW_SERVICES::marks_list, marks_clear);
// the tree is the tree form of the loop running the current task
// (rt/loop/tree_node.h).
// The geometry of controls (the window system's) and the last parked
// control (the screens') are reached through CTRL_BUILTIN_SERVICES.
#pragma once

#include <cstdint>
#include <string>

class EXP_CTX;
struct RT_TASK;

struct CTRL_BUILTIN_SERVICES {
  // The geometry value of opcode 244 CLeft, 245 CTop, 246 CLeftMDI, 247
  // CTopMDI, 248 CWidth or 249 CHeight of the control named `name` in the
  // window of task rt; false when the task has no window. None (the window
  // system, not built yet): false, the answer 0 as for a task without a
  // window.
  bool (*ctrl_geometry)(EXP_CTX& ctx, RT_TASK* rt, int32_t opcode, const std::string& name,
                        int32_t* value) = nullptr;
  // The name of the last control task rt parked on; empty when none. None
  // (the screens, not built yet, keep it): empty.
  std::string (*last_park)(EXP_CTX& ctx, RT_TASK* rt) = nullptr;
};
CTRL_BUILTIN_SERVICES ctrl_builtin_services_set(const CTRL_BUILTIN_SERVICES& services);
const CTRL_BUILTIN_SERVICES& ctrl_builtin_services();

// Registers CurRow, MMClear, MMCount, MMCurr, LastPark, CLeft, CTop,
// CLeftMDI, CTopMDI, CWidth, CHeight, TreeLevel, TreeValue and TreeNodeGoto.
void builtins_ctrl_register();
