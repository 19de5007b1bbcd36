// The transaction and run-state functions: Rollback (a request that the
// runtime carries out when it acts on its pending exit), InTrans,
// TransMode and RunMode.
#include "builtins/task/trans_funcs.h"

#include "builtins/frame.h"
#include "builtins/task/rt_link.h"
#include "expr/func_tab.h"
#include "repository/apps/ctl_app.h"
#include "rt/event/event_ctx.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/trans/trans.h"
#include "rt/view/task_view.h"
#include "rt/view_install.h"
#include "settings/users/usr_services.h"

namespace {

// Answers an expression's questions about the current transaction and the run mode, and files
// rollback requests. The bodies reach the run through the evaluator's owner pointer and take the
// task from the tree's current entry; without an owner they answer false, a blank, or -1 or 0 for
// the run mode. True from the rollback says only that the request was filed, since the exit
// request carries the level count onward.
enum : int { OP_ROLLBACK = 167, OP_INTRANS = 218, OP_RUNMODE = 271, OP_TRANSMODE = 282 };

constexpr int32_t MSG_ROLLBACK_ASK = 335;
constexpr int32_t ROLLBACK_ASK_STYLE = 36;  // question, Yes and No
constexpr int32_t ANSWER_NO = 7;
constexpr int32_t ROLLBACK_ALL_LEVELS = 32000;
constexpr uint16_t ACTION_ROLLBACK_A = 62;
constexpr uint16_t ACTION_ROLLBACK_B = 63;

bool background(GCTX* g) { return usr_background_mode(g); }

// The task a transaction question is about: the current one.
RT_TASK* considered(GCTX* g) { return g ? g->tree.cur.rt : nullptr; }

void body_rollback(EXP_CTX& ctx, int32_t) {
  GCTX* g = ctx.owner;
  const bool ask = builtin_arg_logical(ctx, 1);
  int32_t levels = builtin_arg_int(ctx, 2);
  RT_TASK* task = considered(g);
  if (!g || !task) {
    ctx.ret_logical(false);
    return;
  }
  RT& rt = g->rt;
  // Nothing that a rollback could undo.
  if (!rt.trans_is_kind23(task) && !g->fm.fm_has_open_tables(true) && g->env.isam_transaction() == 0) {
    ctx.ret_logical(false);
    return;
  }
  // Open tables alone get past the test above, but without a transaction the answer is still
  // false.
  if (ctx.mode == 'C' || !rt.in_transaction(TRANS_NONE)) {
    ctx.ret_logical(false);
    return;
  }
  const BUILTINS_SERVICES& s = builtins_services();
  // Only the answer No stops the rollback. In background mode, with a saved word other than 0 or
  // with no message box installed, nobody is asked and the request goes ahead.
  if (ask && !background(g) && rt.saved_word_get() == 0 && s.msg_box &&
      s.msg_box(ctx, MSG_ROLLBACK_ASK, ROLLBACK_ASK_STYLE) == ANSWER_NO) {
    ctx.ret_logical(false);
    return;
  }
  // A count of 0 becomes 32000; other counts go into the request unchanged.
  if (levels == 0) levels = ROLLBACK_ALL_LEVELS;
  builtin_exit_request(ctx, 0, 'f', levels, 'S');
  ctx.ret_logical(true);
  // Inside a record's transaction the task's record is reset now.
  if (task->mode == 'O' && rt.in_transaction('T') && !rt.in_transaction('R'))
    if (TASK_VIEW* view = task_view_of(task)) view->record_reset();
  if (ctx.mode == 'E') {
    // Posting is switched back to the end afterwards, so that later events do not jump the queue
    // too.
    g->events.post_to_front();
    g->events.action_post(ACTION_ROLLBACK_A);
    g->events.action_post(ACTION_ROLLBACK_B);
    g->events.post_to_end();
  }
}

void body_intrans(EXP_CTX& ctx, int32_t) {
  GCTX* g = ctx.owner;
  RT_TASK* task = considered(g);
  bool in = g && g->rt.in_transaction(TRANS_NONE) != 0;
  // A task with transaction mode O answers false even while the runtime has a transaction open;
  // TransMode gives a blank for it by the same rule.
  if (in && task && task->trans_mode == 'O') in = false;
  ctx.ret_logical(in);
}

void body_transmode(EXP_CTX& ctx, int32_t) {
  GCTX* g = ctx.owner;
  RT_TASK* task = considered(g);
  uint8_t letter = g ? g->rt.trans_kind_letter() : TRANS_NONE;
  if (letter != TRANS_NONE && task && task->trans_mode == 'O') letter = TRANS_NONE;
  const char c = letter == TRANS_NONE ? ' ' : static_cast<char>(letter);
  ctx.ret_alpha(&c, 1);
}

void body_runmode(EXP_CTX& ctx, int32_t) {
  GCTX* g = ctx.owner;
  if (!g || background(g) || builtins_frame_services().noninteractive_start(ctx)) {
    // The word keeps the -1 and nothing here resets it, so a later call still answers -1 when
    // take_changed reports no new change.
    if (ctl_vec().take_changed()) ctx.run_mode_word = -1;
    ctx.ret_int(ctx.run_mode_word == -1 ? -1 : 0);
    return;
  }
  ctx.ret_int(g->rt.start_mode());
}

}  // namespace

void builtins_trans_register() {
  func_body_set(OP_ROLLBACK, body_rollback);
  func_body_set(OP_INTRANS, body_intrans);
  func_body_set(OP_RUNMODE, body_runmode);
  func_body_set(OP_TRANSMODE, body_transmode);
}
