// The control, table-row, marking and tree functions (ctrl_funcs.cpp) and
// the services of the screen layer they reach.
//
// A task's page (its current row) and its marked rows are the online
// loop's (rt/loop/online.h): they are read from the loop running the task
// on the calling thread, and the table control's marks through the loop's
// screen entries (LOOP_SERVICES::marks_list, marks_clear). The geometry of
// controls, the last parked control and the tree control are the screen
// layer's, reached through CTRL_BUILTIN_SERVICES.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class EXP_CTX;
struct RT_TASK;
struct FLD_DEF;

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

  // ---- the tree control of the current task's form ----
  // The online loop running the current task answers these
  // (ctrl_builtin_tree_fill).
  // The level of its current node (1: a top node); 0 without a tree or a
  // current node.
  int32_t (*tree_level)(EXP_CTX& ctx) = nullptr;
  // The definition of the tree's variable (its attribute and length: the
  // type of the tree's values); null without a tree.
  const FLD_DEF* (*tree_value_field)(EXP_CTX& ctx) = nullptr;
  // The tree's value `levels` parents above the current node (0: its own;
  // a walk that ends one step past a top node gives the root value): its
  // bytes, or is_null set. False without a current node or when the walk
  // goes further.
  bool (*tree_value)(EXP_CTX& ctx, int32_t levels, const uint8_t** value, int* is_null) = nullptr;
  // Searches the tree in its order for the first node whose value `match`
  // accepts, makes it current and moves the tree control to it (command
  // 381); false when none matched.
  bool (*tree_node_goto)(EXP_CTX& ctx, const std::function<bool(const uint8_t* value, int is_null)>& match) =
      nullptr;
};
CTRL_BUILTIN_SERVICES ctrl_builtin_services_set(const CTRL_BUILTIN_SERVICES& services);
const CTRL_BUILTIN_SERVICES& ctrl_builtin_services();
// Fills the tree entries left empty with the tree form of the online loop
// that runs the current task on this thread (rt/loop/tree_node.h).
void ctrl_builtin_tree_fill(CTRL_BUILTIN_SERVICES& services);

// Registers CurRow, MMClear, MMCount, MMCurr, LastPark, CLeft, CTop,
// CLeftMDI, CTopMDI, CWidth, CHeight, TreeLevel, TreeValue and TreeNodeGoto.
void builtins_ctrl_register();
