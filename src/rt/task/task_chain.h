// The active task chain as the evaluator sees it: the collection of the
// chain (outermost caller first, following parent runtime ids) for the
// evaluator's task path cache, the conversion between flat variable
// numbers and (task, position), and the lookups of a field by id and an
// item by key.
#pragma once

#include <cstdint>

#include "settings/ctx_member.h"

class EXP_CTX;
class TASK_TREE;
struct TASK_DEF;
struct RT_TASK;

// Room of the collection: 305 entries on the walk, the current task, and
// the application's root task.
inline constexpr int32_t TASK_PATH_ROOM = 307;

// The chain from the outermost caller to the current task into the two
// arrays (TASK_PATH_ROOM entries each); the tree's selection is left as it
// was found.
void task_path_collect(TASK_TREE& tree, TASK_DEF** tasks, RT_TASK** rts, int32_t* count);
// The fields of a task instance: the count of its field records when its
// runtime record has them, else its definition's field count.
int32_t task_field_count(const TASK_DEF* task, const RT_TASK* rt);
// 1-based position of the first field with the id; 0 for id 0 or none.
int32_t task_fld_pos_by_isn(const TASK_DEF* task, int32_t id);
// 1-based position of the first item of type 1 with the key; 0 when none.
int32_t task_item_pos_by_key(int32_t key, const TASK_DEF* task);
// The task, runtime task and position of flat variable number n over the
// evaluator's task path cache (refreshed with force); position 0 when the
// number is beyond the chain. 500000 names the variable the running
// handler is attached to, in the transaction owner's task.
void task_list_locate_field(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt, int32_t* position, int32_t n,
                            int force);
// The flat number of position p of the task `relative` levels above the
// selected one (0x8000: the current application's main program); 0 for
// p = 0 or when that task is not on the chain.
void task_chain_pos_of(EXP_CTX& ctx, int32_t* number, int32_t relative, int32_t p, int force);

// The per-context member base of the runtime object; its two hooks are empty.
class RT_CTX_LINK : public CTX_MEMBER {
 public:
  void use_begin() override {}
  void use_end() override {}
};
