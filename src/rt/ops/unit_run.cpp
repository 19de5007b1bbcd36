// The unit runner: one unit of a task (task, record, group or control
// prefix, suffix, update, verification or change) with its transaction
// boundary, its operations, the record write and the exit handling.
#include <cstdio>
#include <cstring>

#include "base/hooks/flwmtr.h"
#include "repository/task/task_def.h"
#include "rt/event/event_ctx.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_record.h"
#include "rt/ops/op_store.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/task/rt_task.h"
#include "rt/inst/task_forms.h"
#include "rt/view/view_hold.h"

namespace {

const uint8_t* handler_of(GCTX& ctx, int32_t h) {
  TASK_DEF* t = ctx.tree.cur.task;
  return t && h >= 0 ? t->entry(TT_HANDLERS, h) : nullptr;
}

void monitor_event(int code, int flags, const char* trace) {
  if (flwmtr_active()) flwmtr_event(nullptr, flwmtr_word(code, flags), const_cast<char*>(trace ? trace : ""));
}

int32_t in_transaction(RT& rt, int32_t kind) {
  return rt.in_transaction(kind);
}

int32_t trans_decide(RT& rt, int32_t what, char level, char kind, int32_t value) {
  return rt.trans_decide(what, static_cast<uint8_t>(level), static_cast<uint8_t>(kind), value);
}

void locks_release(RT& rt, int32_t a, int32_t b, int32_t c) {
  task_view_locks_release(rt.context()->tree.cur.rt, a, b, c);
}

void held_drop(GCTX& ctx) { ctx.events.held_drop(); }

void clear_record_words(OP_STATE& s) {
  s.rec_modified = s.rec_touched = s.delete_requested = s.delete_result = 0;
}

void run_range(RT& rt, const uint8_t* h, int32_t index) {
  OP_STATE& s = op_state(*rt.context()->tree.cur.rt);
  s.handler = index;
  ops_run(rt, ent_word(h, HD_OP_FIRST_AT), ent_word(h, HD_OP_FIRST_AT) + ent_word(h, HD_OP_COUNT_AT) - 1);
}

void clear_loop_state(OP_STATE& s) {
  s.stop = 0;
  s.revert_origin = 0;
  s.chain_skip = 0;
  s.in_loop = 0;
  s.revert_dir = 'F';
}

}  // namespace

void unit_letters_set(RT& rt, char level, char kind) {
  RT_TASK* r = rt.context()->tree.cur.rt;
  if (!r) return;
  OP_STATE& s = op_state(*r);
  std::memset(s.unit_ctx, 0, sizeof s.unit_ctx);
  s.unit_ctx[0] = level;
  s.unit_ctx[1] = kind;
}

void unit_context_set(RT& rt, int32_t handler) {
  const uint8_t* h = handler_of(*rt.context(), handler);
  if (!h || h[HD_KIND_AT] == 'C') return;
  unit_letters_set(rt, static_cast<char>(h[HD_KIND_AT]), static_cast<char>(h[HD_SUBKIND_AT]));
}

// The start of a handler's unit: its context written, the loop state
// cleared; the handler entry (null when none) and the task's state.
static const uint8_t* unit_start(RT& rt, int32_t handler, OP_STATE** state) {
  RT_TASK* r = rt.context()->tree.cur.rt;
  *state = r ? &op_state(*r) : nullptr;
  if (!r) return nullptr;
  unit_context_set(rt, handler);
  clear_loop_state(**state);
  return handler_of(*rt.context(), handler);
}

void unit_ops_run(RT& rt, int32_t handler) {
  GCTX& ctx = *rt.context();
  OP_STATE* sp = nullptr;
  const uint8_t* h = unit_start(rt, handler, &sp);
  if (!sp) return;
  OP_STATE& s = *sp;
  if (h && h[HD_KIND_AT] == 'R' && h[HD_SUBKIND_AT] == 'P') task_view_opt_set(rt.context()->tree.cur.rt, 16, false);
  if (h && ent_word(h, HD_OP_COUNT_AT) > 0 && ctx.evaluator.eval_yes_no(ent_word(h, HD_ENABLED_AT)))
    run_range(rt, h, handler);
  if (!h || h[HD_KIND_AT] != 'C') s.unit_end = 0;
}

void unit_ops_run_mode(RT& rt, int32_t handler, char record_mode) {
  GCTX& ctx = *rt.context();
  OP_STATE* sp = nullptr;
  const uint8_t* h = unit_start(rt, handler, &sp);
  if (!sp) return;
  OP_STATE& s = *sp;
  RT_TASK* r = ctx.tree.cur.rt;
  if (h && ent_word(h, HD_OP_COUNT_AT) > 0) {
    const char keep = r->mode;
    if (record_mode == 'd') r->mode = 'D';
    if (ctx.evaluator.eval_yes_no(ent_word(h, HD_ENABLED_AT))) run_range(rt, h, handler);
    r->mode = keep;
    if (record_mode == 'd' && r->form) mode_actions_refresh(&ctx, ctx.tree);
  }
  if (!h || h[HD_KIND_AT] != 'C') s.unit_end = 0;
}

void flow_from_event(RT& rt, RT_TASK& task) {
  GCTX& ctx = *rt.context();
  OP_STATE& s = op_state(task);
  const uint16_t code = ctx.events.current.code;
  if (code == 62 || code == 68) {
    s.main_dir = 'B';
  } else if (code == 63 || code == 69) {
    s.main_dir = 'F';
  }
  s.flow = s.main_phase == 'S' ? (s.main_dir == 'F' ? 'N' : 'P') : (s.main_dir == 'F' ? 'F' : 'R');
}

int32_t unit_run(RT& rt, char level, char kind, int32_t mode, int32_t handler, const char* trace, int32_t run_flag) {
  GCTX& ctx = *rt.context();
  TASK_DEF* task = ctx.tree.cur.task;
  RT_TASK* r = ctx.tree.cur.rt;
  if (!r) return UNIT_STOP;
  OP_STATE& s = op_state(*r);
  const char tkind = task ? task->kind() : 'B';
  ops_ctx(ctx).group_prefix = level == 'O' && kind == 'P';
  int32_t v = 255;
  if (level == 'O') v = kind == 'U' ? 2 : mode;
  else if (level == 'T') v = (task ? task->count(TT_HANDLERS) : 0) & 0xFF;
  int32_t slot = -1;
  if (level == 'R') slot = kind == 'P' ? 2 : kind == 'S' ? 4 : 3;
  else if (level == 'T') slot = kind == 'P' ? 0 : 1;
  s.level_letter = level;
  const int32_t hi = (level == 'C' || level == 'O') ? handler : (slot >= 0 ? s.slots[slot] : -1);
  s.handler = hi;
  const char m = static_cast<char>(mode);
  int32_t begin_failed = 0;
  int32_t commit = 0;
  for (;;) {
    if (rt.exit_letter) {
      rt.abort_mode_resolve();
      const uint8_t e = rt.exit_letter;
      const int32_t p = rt.pending_code;
      const bool is_v = e == EXIT_LEAVE_HANDLER;
      if (e == EXIT_ABORT || e == EXIT_END_TASK) s.ending = 1;
      const int32_t tr = in_transaction(rt, 255);
      if (is_v && tkind == 'O' && tr && !begin_failed && level == 'R') return UNIT_LEAVE;
      const int32_t task_tr = in_transaction(rt, 'T');
      if (!tr || !task_tr) {
        if (tr) s.ending = 1;
        if (level == 'R') {
          locks_release(rt, 1, 1, 0);
          if (tkind == 'B' && !is_v) rt.record_pass = p == 1 ? 'R' : 'S';
        }
        rt.exit_step(static_cast<uint8_t>(level), static_cast<uint8_t>(kind), e, p, 0);
        return is_v ? UNIT_LEAVE : !tr ? UNIT_STOP : UNIT_TRANS_STOP;
      }
      const uint8_t second = rt.record_pass;
      const int32_t open_count = in_transaction(rt, 255);
      rt.exit_step(static_cast<uint8_t>(level), static_cast<uint8_t>(kind), e, p, 1);
      if (level == 'R' && kind == 'P') {
        locks_release(rt, 1, 1, 0);
        if (!rt.exit_letter && in_transaction(rt, 'T')) rt.exit_letter = EXIT_FINISH;
      }
      if (!begin_failed && rt.exit_letter) {
        if (rt.third_exit != 'U') trans_decide(rt, 7, level, kind, v);
        if (rt.exit_letter && in_transaction(rt, 255) == open_count) rt.record_pass = second;
      }
      if (rt.exit_letter) {
        if (rt.third_exit == 'U') {
          // Only a task of deferred transactions ('D', 'N') keeps the undone
          // record: its cursors' option 16 writes it again whole.
          if (r->trans_mode == 'D' || r->trans_mode == 'N') {
            if (!s.undone) {
              s.undone = 1;
              s.changed_after_undo = 0;
              s.undo_mode = m;
            } else if (s.undo_mode == ' ') {
              s.undo_mode = m;
            }
            task_view_opt_set(rt.context()->tree.cur.rt, 16, true);
          }
          held_drop(ctx);
        }
        if (level == 'T' && kind == 'P') {
          rt.trans_redecide(7);
          return UNIT_RECOVER;
        }
        if (level == 'T' && kind == 'S' && rt.third_exit == 'U') rt.exit_letter = 0;
        if (task_tr) return UNIT_BACK;
        rt.exit_letter = 0;
        return UNIT_RECOVER;
      }
      if (rt.third_exit != 'A') held_drop(ctx);
      if (level == 'R') clear_record_words(s);
      if (is_v || (rt.third_exit == 'A' && tkind != 'B')) return UNIT_LEAVE;
      if (rt.third_exit != 'B' || (level == 'O' && s.mode != 'C')) return UNIT_RECOVER;
      s.ending = 0;
      if (!(level == 'T' && kind == 'P')) return UNIT_RECOVER;
      begin_failed = 0;
    }
    // The transaction boundary.
    const char b = s.trans_begin;
    bool f = false;
    if (b == 'N') f = false;
    else if (b == 'U' || b == 'P' || b == 'S' || b == 'L') f = (level == 'R' && kind == b) || (kind == 'U' && b == 'L');
    else if (b == 'T') f = level == 'T';
    else if (b) f = level == 'O';
    begin_failed = 0;
    if (f && (kind == 'P' || level == 'R')) {
      const int32_t tk = rt.task_trans_kind();
      if (!trans_decide(rt, tk, level, kind, v)) {
        begin_failed = 1;
        if (!rt.exit_letter) rt.exit_letter = EXIT_LEAVE_HANDLER;
        continue;
      }
    }
    commit = 0;
    switch (kind) {
      case 'C':
      case 'V': {
        if (level == 'C') monitor_event(kind == 'C' ? 32 : 21, 1, trace);
        const char d = s.main_dir, ph = s.main_phase, fl = s.flow;
        flow_from_event(rt, *r);
        unit_ops_run(rt, hi);
        s.main_dir = d;
        s.main_phase = ph;
        s.flow = fl;
        if (level == 'C') monitor_event(kind == 'C' ? 32 : 21, 2, trace);
        break;
      }
      case 'P': {
        const int code = level == 'C' ? 18 : level == 'O' ? 13 : level == 'R' ? 15 : 11;
        monitor_event(code, 1, trace);
        if (level == 'R') {
          clear_record_words(s);
          s.undone = 0;
          // A new record is not saved yet: a call's save writes it again.
          s.rec_saved = s.rec_saved_again = 0;
          s.save_letter = 0;
        }
        if (level == 'T') s.record_counter = 0;
        if (run_flag) {
          s.record_phase = 'P';
          unit_ops_run(rt, hi);
        }
        monitor_event(code, 2, trace);
        break;
      }
      case 'S': {
        const int code = level == 'C' ? 19 : level == 'O' ? 14 : level == 'R' ? 16 : 12;
        monitor_event(code, 1, trace);
        if (level == 'T') commit = f ? 1 : 0;
        if (run_flag) {
          s.record_phase = 'S';
          const char d = s.main_dir, ph = s.main_phase, fl = s.flow;
          if (level == 'C') flow_from_event(rt, *r);
          unit_ops_run_mode(rt, hi, m);
          s.main_dir = d;
          s.main_phase = ph;
          s.flow = fl;
        }
        monitor_event(code, 2, trace);
        break;
      }
      case 'U': {
        if (level == 'R') commit = in_transaction(rt, 'R') ? 1 : 0;
        s.record_phase = 'U';
        const int32_t ok = op_record_verify(rt);
        if (!ok) {
          if (rt.exit_letter == EXIT_WRITE_FAILED) return UNIT_TRANS_STOP;
        } else if (m != 'd') {
          char wm = m;
          bool write = true;
          if (s.undone) {
            write = s.changed_after_undo != 0;
            if (wm == 'i') wm = 'u';
          }
          // A new record a call already inserted exists: what changed
          // since is an update of it.
          if (wm == 'i' && s.rec_saved && s.save_letter == 'i') wm = 'u';
          if (write) op_record_write(rt, wm);
        } else {
          op_record_write(rt, m);
        }
        break;
      }
      default: break;
    }
    if (rt.exit_letter) continue;
    if (kind == 'U' && commit && m != 'd') {
      s.delete_result = ctx.evaluator.eval_yes_no(s.delete_cond);
      commit = !s.delete_requested && !s.delete_result ? 1 : 0;
    }
    if (!commit) return UNIT_DONE;
    const bool owned = rt.trans_owned_in_mode(static_cast<uint8_t>(level), v) != 0;
    if (!owned || trans_decide(rt, 6, level, kind, v)) {
      if (level != 'R') return UNIT_DONE;
      const bool groups = false;
      if (!groups || m == 'd') locks_release(rt, 0, 1, 0);
      if (!rt.exit_letter) return UNIT_DONE;
    }
    if (!rt.exit_letter) rt.exit_letter = EXIT_LEAVE_HANDLER;
  }
}
