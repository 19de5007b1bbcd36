// A closing task's callers handed on to the task it was called from.
#include "rt/task/caller_refs.h"

#include <vector>

#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

void caller_refs_retarget(TASK_TREE& tree, const RT_TASK& closing) {
  if (closing.rt_id == 0) return;
  std::vector<TASK_LINK*> stack;
  if (tree.root()) stack.push_back(tree.root());
  while (!stack.empty()) {
    TASK_LINK* l = stack.back();
    stack.pop_back();
    RT_TASK* rt = l->node ? l->node->rt_task : nullptr;
    if (rt && rt != &closing && rt->parent_id == closing.rt_id) rt->parent_id = closing.parent_id;
    if (l->next) stack.push_back(l->next);
    if (l->first_child) stack.push_back(l->first_child);
  }
}
