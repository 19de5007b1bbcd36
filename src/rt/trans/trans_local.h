// What the transaction files share among themselves.
#pragma once

#include <cstdint>

#include "fm/def/oprec.h"

#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "rt/trans/trans.h"

namespace trans_detail {

// The context's data layer, the task's view and definition, its message
// sink, timers and fatal exit.
int32_t fm_op(GCTX* ctx, int32_t request, int letter, int32_t parent_id, int32_t id, int32_t flag);
bool tables_open(GCTX* ctx);
int32_t isam_setting(GCTX* ctx);
TASK_VIEW* view_of(GCTX* ctx, RT_TASK* rt);
// The kind letter of a task definition ('B' without one).
char task_kind(const TASK_DEF* task);
// The header letter a transaction record takes from its owner's
// definition: where the task's transaction begins (' ' when none).
char header_letter(const TASK_DEF* task);
void message(GCTX* ctx, int32_t number);
void wait_ms(GCTX* ctx, int32_t ms);
// Message 1679: a state the runtime cannot account for.
void state_fatal(GCTX* ctx);
// Makes the task of the runtime id current.
void select_task(GCTX* ctx, int32_t rt_id);
bool is_begin(int32_t request);
// The defaults of the data layer's pending-change test and held-row release.
int32_t fm_trans_has_pending(GCTX* ctx, int32_t id, const FM_OPEN_FILE* table);
void fm_cursor_slot_release(GCTX* ctx, FM_OPREC* rec);

}  // namespace trans_detail
