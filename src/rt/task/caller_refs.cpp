// A closing task's callers handed on to the task it was called from.
#include "rt/task/caller_refs.h"

#include <vector>

#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

void caller_refs_retarget(TASK_TREE& tree, const RT_TASK& closing) {
  if (closing.rt_id == 0) return;
  // The links still to visit: a few in place, more beyond them (a tree that
  // deep or wide is rare).
  constexpr std::size_t ROOM = 32;
  TASK_LINK* room[ROOM];
  std::size_t n = 0;
  std::vector<TASK_LINK*> more;
  auto push = [&](TASK_LINK* l) {
    if (n < ROOM)
      room[n++] = l;
    else
      more.push_back(l);
  };
  if (tree.root()) push(tree.root());
  while (n > 0 || !more.empty()) {
    TASK_LINK* l;
    if (!more.empty()) {
      l = more.back();
      more.pop_back();
    } else {
      l = room[--n];
    }
    RT_TASK* rt = l->node ? l->node->rt_task : nullptr;
    if (rt && rt != &closing && rt->parent_id == closing.rt_id) rt->parent_id = closing.parent_id;
    if (l->next) push(l->next);
    if (l->first_child) push(l->first_child);
  }
}
