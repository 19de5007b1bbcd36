// The message operation and the call operation with the program call.
#include <cstring>
#include <iterator>
#include <string>

#include "base/hooks/flwmtr.h"
#include "expr/exp_ctx.h"
#include "fm/txn/defer.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/event/event_ctx.h"
#include "rt/event/msg_sink.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/rt_event.h"
#include "rt/task/call_args.h"
#include "rt/ops/op_call_remote.h"
#include "rt/ops/op_db_proc.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/op_record.h"
#include "rt/ops/op_services.h"
#include "rt/run/gctx.h"
#include "rt/run/run_defs.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "rt/view/view_hold.h"

namespace {

// Shows a text: the status line (warning flag for kind 'W') or, for the
// box, the message box the window layer installs.
void text_show(RT& rt, const std::string& text, char kind, bool box) {
  GCTX& ctx = *rt.context();
  const OPS_WINDOW_SERVICES& s = ops_window_services();
  if (box && s.message_box && !ctx.is_app_server()) {
    s.message_box(rt, text.c_str(), static_cast<int32_t>(text.size()), kind);
    return;
  }
  ctx.msgs.show_text(-1, text.c_str(), static_cast<int32_t>(text.size()), 0, kind == 'W' ? 1 : 0);
}

// The task kind letter of a program's main task, from the programs
// repository of the application the reference names (a component's loaded
// application, else the context's current one); 'B' when there is no such
// program.
char prg_kind_letter(GCTX& ctx, COMP_REF ref) {
  int32_t slot = ctx.ctl_stack().top();
  if (ref.comp >= 0) {
    QUARN_COMP* q = ctl_vec().comp(ref.comp);
    slot = q ? q->app_index() : -1;
  }
  CTL_APP* app = slot >= 0 && slot < CTL_VEC::SLOTS ? ctl_vec().get_app(slot) : nullptr;
  if (!app || ref.obj < 1 || ref.obj > app->sec.programs.count()) return 'B';
  const char kind = static_cast<char>(app->sec.programs.entry(ref.obj - 1)->image[TASK_REC::KIND_AT]);
  return kind ? kind : 'B';
}

}  // namespace

int32_t op_message(RT& rt, int32_t detail, int32_t index) {
  GCTX& ctx = *rt.context();
  TASK_DEF* task = ctx.tree.cur.task;
  RT_TASK* r = ctx.tree.cur.rt;
  const uint8_t* e = task ? task->entry(TT_OP_MESSAGES, detail - 1) : nullptr;
  if (!e || !r) return 1;
  const int32_t expr = ent_word(e, MSG_EXPR_AT), length = ent_word(e, MSG_LEN_AT), pos = ent_word(e, MSG_POS_AT);
  const char kind = static_cast<char>(e[MSG_KIND_AT]), display = static_cast<char>(e[MSG_DISPLAY_AT]);
  std::string text;
  bool has_text = false;
  if (expr) {
    char room[MSG_TEXT_ROOM];
    char* buffer = room;
    int32_t n = MSG_TEXT_ROOM - 1;
    if (ctx.evaluator.eval_alpha_ptr(expr, &n, &buffer) == 'A' && buffer && n > 0) text.assign(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    has_text = true;
  } else if (length > 0) {
    text = task->pool_text(pos, length);
    has_text = true;
  }
  if (has_text) {
    ctx.msgs.show_text(0, nullptr, 0, 0, 0);  // the temporary status text goes
    text_show(rt, text, kind, display == 'B');
  }
  if (kind != 'E' && kind != 'R') return 1;
  OP_STATE& s = op_state(*r);
  if (ctx.is_app_server())
    ops_request_services().request_output_append(rt, display == 'B' ? text.c_str() : "", kind);
  ctx.events.held_drop();
  ctx.events.events_flush(0);
  if (kind == 'R') {
    flow_revert(rt, index);
  } else {
    s.revert_origin = 0;
    s.revert_dir = 'F';
  }
  return 0;
}

int32_t program_call(RT& rt, COMP_REF target, int32_t program_flag, CALL_ARGS* args, int32_t detail, int32_t mode) {
  GCTX& ctx = *rt.context();
  char kind = 'B';
  if (!program_flag) {
    TASK_CALL_HEADER h;
    if (run_subtask_header(ctx.tree.cur.task, target.obj, &h)) kind = h.kind;
  } else {
    kind = prg_kind_letter(ctx, target);
  }
  if (kind == 'R' && !ctx.is_app_server()) {
    ctx.msgs.show(2590, 1, nullptr, 0, 0, 0, 0);
    if (args) call_args_destroy(args);
    return 0;
  }
  // The runtime event and the caller's held click are its own again after
  // the call; while a held click waits for an online task the caller's
  // field actions are off, and put back as they were after it.
  static constexpr uint16_t kHeldClickOff[] = {33, 36, 77, 34, 37, 125, 380, 0};
  DISPATCH_STATE* st = dispatch_state(&ctx);
  RT_EVENT_SNAP kept_event{};
  if (st) st->event.save(kept_event);
  RT_TASK* caller = ctx.tree.cur.rt;
  const int32_t caller_id = caller ? caller->rt_id : 0;
  const EVENT_REC held = caller ? op_state(*caller).click_event : EVENT_REC{};
  const int32_t held_key = caller ? op_state(*caller).click_key : 0;
  const bool held_off = kind == 'O' && held.code != 0;
  int32_t states[std::size(kHeldClickOff) - 1] = {};
  if (held_off) {
    ctx.events.actions_state_get(kHeldClickOff, states);
    ctx.events.actions_disable(kHeldClickOff);
  }
  const int32_t result = rt.task_call(target, program_flag, args, mode, 0, -1, kind == 'R' ? 3 : 0, detail);
  if (held_off) ctx.events.actions_state_set(kHeldClickOff, states);
  if (st) st->event.load(kept_event, 0);
  // The caller found again by its id: a call may have ended it.
  const TASK_LINK* back = caller ? ctx.tree.find(caller_id) : nullptr;
  if (RT_TASK* again = back && back->node ? back->node->rt_task : nullptr) {
    OP_STATE& os = op_state(*again);
    os.click_event = held;
    os.click_key = held_key;
  }
  params_written_mark(ctx.tree);
  return result;
}

void params_written_mark(TASK_TREE& tree) {
  const int32_t depth = task_tree_depth(tree);
  for (int32_t level = 1; level <= depth; ++level) {
    RT_TASK* r = tree.rt_task_at(level - 1);
    if (!r || !r->params_written) continue;
    r->params_written = 0;
    op_state(*r).rec_modified = 1;
  }
}

int32_t op_call(RT& rt, int32_t detail) {
  GCTX& ctx = *rt.context();
  TASK_DEF* task = ctx.tree.cur.task;
  RT_TASK* r = ctx.tree.cur.rt;
  uint8_t* e = task ? task->entry(TT_OP_CALLS, detail - 1) : nullptr;
  if (!e || !r) return 0;
  const OPS_CALL_SERVICES& calls = ops_call_services();
  if (!op_record_verify(rt)) return 0;
  const char kind = static_cast<char>(e[CL_KIND_AT]);
  COMP_REF target{0, COMP_OWN};
  int32_t program_flag = 1;
  switch (kind) {
    case 'P':
      target = {ent_word(e, 0), ent_word(e, 4)};
      break;
    case 'T':
      target = {ent_word(e, 0), -1};
      program_flag = 0;
      break;
    case 'E': {
      const int32_t n = ent_word(e, 0);
      const int32_t number = ctx.evaluator.eval_number(n, 'N');
      if (number > 0) {
        target = {number, COMP_OWN};
      } else if (flwmtr_active()) {
        flwmtr_error(nullptr, "\"%s\" could not locate program by expression #%d", task->name().c_str(), n);
      }
      break;
    }
    case 'B':
      break;  // resolved below
    case 'U':
      return op_call_udp(rt, detail);
    case 'R':
    case 'W':
      return op_call_remote(rt, detail);
    case 'C':
      return calls.call_kind(rt, detail, kind);
    default:
      program_flag = 0;
      break;
  }
  if ((kind == 'E' || kind == 'P') && target.obj == 1) {
    ctx.msgs.show(91, 1, nullptr, 0, 0, 0, 0);
    return 0;
  }
  // Save the record first when the save condition holds.
  OP_STATE& st = op_state(*r);
  const char tl = rt.trans_letter();
  const int32_t save = ctx.evaluator.eval_yes_no(ent_word(e, CL_SAVE_COND_AT));
  const uint8_t* h = st.handler >= 0 ? task->entry(TT_HANDLERS, st.handler) : nullptr;
  if (!(save && tl == 'P') && tl != 'O' && save && !(h && h[HD_KIND_AT] == 'T')) {
    char letter = 0;
    if (r->mode == 'D' && !st.rec_saved) letter = 'd';
    else if (st.rec_modified && !st.rec_saved) letter = r->mode == 'C' ? 'i' : 'u';
    else if (st.rec_modified && st.rec_saved && st.rec_saved_again) letter = 'u';
    if (letter) {
      op_record_write(rt, letter);
      st.rec_saved = 1;
      st.rec_saved_again = 0;
      st.save_letter = letter;
      // The deferred list takes the later writes of this record into its
      // change: an update into the first change of its position, any write
      // into the last change of its chain.
      if (letter == 'u') task_view_opt_set(ctx.tree.cur.rt, OPT_DEFER_FROM_LIST, true);
      task_view_opt_set(ctx.tree.cur.rt, OPT_DEFER_FOLD, true);
      if (rt.exit_letter) return 0;
    }
  }
  if (kind == 'B') {
    const int32_t res = dyn_component_resolve(rt, detail, &target, 1);
    if (res) return res < 0 ? 0 : res;
    if (target.obj == 1) {
      ctx.msgs.show(91, 1, nullptr, 0, 0, 0, 0);
      return 0;
    }
  }
  const int32_t count = ent_word(e, CL_ARG_COUNT_AT), first = ent_word(e, CL_ARG_FIRST_AT);
  CALL_ARGS* args = call_args_new();
  uint8_t* a = count > 0 ? task->entry(TT_TEXTS, first - 1) : nullptr;
  if (a && task->entry(TT_TEXTS, first - 1 + count - 1))
    args->init_list(count, reinterpret_cast<CALL_ARG*>(a), 0);
  else
    args->init_count(0);
  return program_call(rt, target, program_flag, args, detail, ent_word(e, CL_MODE_AT));
}
