// A closing task's callers handed on: the tasks of the tree that report to
// it report to the task it was called from.
#pragma once

class TASK_TREE;
struct RT_TASK;

// Walks the whole tree from its root: each runtime task whose parent id is
// the closing task's id (but the closing task itself) takes the closing
// task's parent id. A task without an id (never started) moves nobody.
void caller_refs_retarget(TASK_TREE& tree, const RT_TASK& closing);
