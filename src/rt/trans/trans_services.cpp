// The services table of the transactions and the calls into the data
// layer, the task definition, the message sink and the fatal exit.
#include <utility>

#include "base/core/fatal.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/txn/defer.h"
#include "fm/cycle/trans_exec.h"
#include "fm/txn/trans.h"
#include "repository/task/task_def.h"
#include "rt/event/msg_sink.h"
#include "rt/run/run_services.h"
#include "rt/trans/trans_local.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"
#include "base/hooks/env_access.h"

namespace {
TRANS_WINDOW_SERVICES g_services;
}

TRANS_WINDOW_SERVICES trans_window_services_set(const TRANS_WINDOW_SERVICES& services) { return std::exchange(g_services, services); }
const TRANS_WINDOW_SERVICES& trans_window_services() { return g_services; }

namespace trans_detail {

int32_t fm_trans_has_pending(GCTX* ctx, int32_t id, const FM_OPEN_FILE* table) {
  FM_DEFER* d = fm_trans_defer(ctx->fm, id);
  return d && defer_has_changes(*d, table) ? 1 : 0;
}

void fm_cursor_slot_release(GCTX* ctx, FM_OPREC* rec) { ctx->fm.fm_exec('u', rec, 1); }

bool is_begin(int32_t request) { return request >= 1 && request <= 3; }

int32_t fm_op(GCTX* ctx, int32_t request, int letter, int32_t parent_id, int32_t id, int32_t flag) {
  return fm_trans_exec(ctx->fm, request, letter, parent_id, id, flag);
}

bool tables_open(GCTX* ctx) { return ctx->fm.fm_has_open_tables(true); }

int32_t isam_setting(GCTX*) { return env_setting_int(24); }

TASK_VIEW* view_of(GCTX*, RT_TASK* rt) { return task_view_of(rt); }

char task_kind(const TASK_DEF* task) { return task ? task->kind() : 'B'; }

char header_letter(const TASK_DEF* task) {
  return task && task->hdr ? task->hdr->letter(TASK_HDR::TRANS_BEGIN_AT) : ' ';
}

void message(GCTX* ctx, int32_t number) { ctx->msgs.show(number, 1, nullptr, 0, 0, 0, 0); }

// A wait that keeps the context's timers and internal events running.
void wait_ms(GCTX* ctx, int32_t ms) { ctx->timers.wait(ms, false, true); }

// Ends the context (in server mode only it) with the system message.
void state_fatal(GCTX* ctx) { abnormal_termination_msg(&ctx->win_fatal, TRANS_MSG_STATE, 0); }

void select_task(GCTX* ctx, int32_t rt_id) {
  if (ctx->tree.select_by_id(rt_id, true)) task_tree_select_top(ctx->tree);
}

}  // namespace trans_detail
