// RT's task transactions: the decision, open and close, the hand-over of
// a closing task's transaction, the database-level transaction and the
// clean-up at the end of the runtime.
#include "base/hooks/flwmtr.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/txn/trans.h"
#include <cstdio>
#include <vector>
#include "rt/trans/trans_local.h"
#include "rt/view/task_view.h"

using namespace trans_detail;

namespace {

// Flow-monitor event 26 (a transaction step) with its two words: the
// step's kind and the transaction id.
constexpr int TRANS_STEP_EVENT = 26;
void trace_event(GCTX*, int32_t word, int32_t id) {
  if (!flwmtr_active()) return;
  int32_t data[2] = {word, id};
  flwmtr_event(nullptr, flwmtr_word(TRANS_STEP_EVENT, 1), data);
}

// A line of the activity log.
void log_line(GCTX*, const char* text) { flwmtr_msg(nullptr, "%s", text); }

// A count of 0 from the data layer still gives 1 while tables are open. Only 0 and no open tables
// gives 0, which db_trans_request takes as nothing to do.
int32_t level_limit_of(GCTX* ctx) {
  const int32_t n = fm_min_dbms_count(ctx->fm);
  if (n > 0) return n;
  return tables_open(ctx) ? 1 : 0;
}

// The data layer keeps the transaction id so that a rollback cannot undo
// the task's memory: 1 while it has a record for the id.
int32_t needs_images(GCTX* ctx, int32_t, int32_t id) { return fm_trans_kind_test(ctx->fm, 0, id); }

// Option 1 of the view's second option set.
void view_opt1(GCTX* ctx, RT_TASK* rt, bool on) {
  TASK_VIEW* v = view_of(ctx, rt);
  if (!v) return;
  // The set is read, changed and written back whole, so the view's other options keep their
  // values.
  MASK m = v->view_opts2_get();
  if (on) m.set_flag(1); else m.reset_flag(1);
  v->view_opts2_set(m);
}

}  // namespace

TRANS_REG* RT::trans_registry() {
  // Made on first use, so callers can use the result without a null test, also after
  // trans_registry_release.
  if (!trans_reg) trans_reg = new TRANS_REG(this);
  return trans_reg;
}

void RT::trans_registry_release() {
  delete trans_reg;
  trans_reg = nullptr;
}

// Gives 0 only for a known mode ('O', 'R', 'T') with a request other than 5 and no abort or
// end-task exit pending; everything else gives 'A'. A begin of kind 1 in mode 'O' gives 0, while
// TRANS_NONE for both request and mode gives 'A'.
uint8_t RT::trans_recovery_default(int32_t request, uint8_t mode, int32_t) const {
  if (request == 5 || exit_letter == EXIT_ABORT || exit_letter == EXIT_END_TASK) return 'A';
  if (mode == TRANS_NONE && request != TRANS_NONE) return 'A';
  if (mode == 'O' || mode == 'R' || mode == 'T') return 0;
  return 'A';
}

// Hands back the letter it replaces, so a caller can put it back later. With both arguments
// TRANS_NONE the new letter is 'A'.
uint8_t RT::trans_recovery_reset() {
  const uint8_t old = fm_letter;
  fm_letter = trans_recovery_default(TRANS_NONE, TRANS_NONE, 0);
  return old;
}

void RT::trans_reset() {
  trans_open_count = 0;
  trans_level_limit = 0;
  fm_letter = 'A';
  exit_letter = 0;
  pending_code = 0;
  retry_countdown = 0;
  db_trans_depth = 0;
  trans_end_flag = 1;
}

// A batch task is not asked: it shows its message and retries at once. Other kinds ask through the
// window service, and without that service the answer is 0, no retry.
int32_t RT::trans_ask_retry() {
  RT_TASK* task = ctx_->tree.cur.rt;
  const char kind = task && task->kind ? task->kind : task_kind(ctx_->tree.cur.task);
  if (kind == 'B') {
    message(ctx_, TRANS_MSG_RETRY_BATCH);
    return 1;
  }
  const TRANS_WINDOW_SERVICES& s = trans_window_services();
  return s.ask_retry ? (s.ask_retry(ctx_) ? 1 : 0) : 0;
}

// Returns 1 when the request is done or there is nothing to do, 0 when it is refused or fails.
// Checks run first, then the data layer is called, and only after it succeeds are the record, the
// open count and the snapshot changed. The steps work on the current task, so callers acting for
// another task select that one first.
int32_t RT::trans_decide(int32_t T, uint8_t M, uint8_t S, int32_t V) {
  TRANS_REG* reg = trans_registry();
  RT_TASK* task = ctx_->tree.cur.rt;
  if (!task) return is_begin(T) ? 0 : 1;
  const bool begin = is_begin(T);
  // 1: nothing to do without tables of a transaction-capable gateway.
  if (!tables_open(ctx_) && isam_setting(ctx_) == 0 && T == 1 && !trans_is_kind23()) return 1;
  // 2
  if (trans_level_limit == 0 && db_trans_depth > 0) {
    // db_trans_request sets the level limit before it raises the depth, so a depth without a limit
    // is a broken state.
    state_fatal(ctx_);
    return 0;
  }
  RT_TRANS_REC* rec = task->trans_id ? reg->lookup(task->trans_id) : nullptr;
  // 3: the owner of a record-level rollback is a browser-client task.
  int32_t owner_kind = 0;
  if (M == 'R' && T == 7 && rec) {
    RT_TASK* owner = ctx_->tree.rt_task_by_id(static_cast<int32_t>(rec->owner));
    TASK_DEF* def = ctx_->tree.task_by_id(static_cast<int32_t>(rec->owner));
    const char k = owner && owner->kind ? owner->kind : task_kind(def);
    if (def && k == 'R') owner_kind = 1;
  }
  // 4
  if (M == 'R' && in_transaction('O') && rec && rec->converted && !begin) return 1;
  RT_TRANS_REC* reused = nullptr;
  int32_t id = 0;
  if (begin) {
    // 5.1: a record-level transaction turned into mode 'O'.
    if (in_transaction('R') && M == 'O' && rec) {
      // The record is rewritten in place and keeps its id and active mark, so if step 5.2 lets it
      // pass, step 5.3 answers 1 without a second begin. The converted mark makes step 4 pass over
      // the old record-level commit or rollback; the one that ends it must now name mode 'O' and
      // the same value.
      rec->mode = 'O';
      rec->value = V;
      rec->converted = 1;
      rec->kind = task_trans_kind();
      rec->second = S;
    }
    // 5.2: kinds 2 and 3 do not nest inside a kind-1 caller.
    RT_TRANS_REC* parent = task->inherited_trans_id ? reg->lookup(task->inherited_trans_id) : nullptr;
    // A task that already shares the caller's transaction has equal ids and is let through; the
    // refusal is for a kind 2 or 3 begin by a task with no part in it.
    if (T != 1 && parent && task->inherited_trans_id != task->trans_id && parent->kind == 1) {
      exit_letter = EXIT_FINISH;
      third_exit = 'A';
      message(ctx_, TRANS_MSG_NESTED_KIND);
      return 0;
    }
    if (task->trans_id != 0) {
      // 5.3
      if (!rec) {
        state_fatal(ctx_);
        return 0;
      }
      // Beginning again inside an active transaction does not raise the open count, so one commit
      // still ends it. An ended record is reused with its id and its place in the registry.
      if (rec->active) return 1;
      reused = rec;
    } else {
      // 5.4: join the caller's transaction, or any open kind-1 one.
      if (parent && (T == 2 || (T == 1 && parent->kind == 1))) {
        // Joining makes no record and does not raise the count. The owner stays the other task, so
        // a commit or rollback asked by this one stops at step 6.2.
        task->trans_id = task->inherited_trans_id;
        trans_id_to_cursors(task->trans_id);
        return 1;
      }
      if (!parent && T == 1) {
        if (RT_TRANS_REC* open = reg->first_active(1)) {
          // Both ids are set, so the task looks as if it had inherited the transaction and step
          // 5.2 does not take it for a nested one.
          task->inherited_trans_id = open->id;
          task->trans_id = open->id;
          trans_id_to_cursors(open->id);
          return 1;
        }
      }
    }
    // 5.5
    fm_letter = trans_recovery_default(T, M, V);
    id = reused ? reused->id : task->rt_id;
  } else if (T == 6 || T == 7) {
    // 6.1
    if (trans_open_count == 0) {
      // With nothing open a rollback is harmless, and so is a commit that names neither second
      // letter nor value. Any other commit means the count and the callers disagree.
      if (T == 7 || (S == TRANS_NONE && V == TRANS_NONE)) return 1;
      state_fatal(ctx_);
      return 0;
    }
    // 6.2: not this task's transaction of this mode.
    if (!rec || rec->owner != static_cast<uint32_t>(task->rt_id) || rec->mode != M || (M == 'O' && rec->value != V)) {
      // A commit that is not this task's is fatal below the level limit, or at the limit when the
      // owner's id is not lower than the task's. With count and limit both 1, task 9 meeting owner
      // 12 is fatal, while owner 5 just returns 1.
      const bool owner_high = rec && rec->owner >= static_cast<uint32_t>(task->rt_id);
      if (T == 6 && (trans_open_count < trans_level_limit || (trans_open_count == trans_level_limit && owner_high))) {
        state_fatal(ctx_);
        return 0;
      }
      return 1;
    }
    // A transaction already ended has nothing to commit or roll back.
    if (!rec->active) return 1;
    // 6.3
    if (T == 7 && rec->kind >= 1 && rec->kind <= 3 && rec->second != S) return 1;
    id = rec->id;
  } else {
    return 1;
  }
  // A deferred transaction whose commit failed has no data-layer record
  // any more: its flush rolled back what it wrote and the record went with
  // the commit. Its rollback asks nothing of the data layer; a commit
  // again fails, and the record stays active for the rollback.
  const bool dropped = !begin && rec && (rec->kind == 2 || rec->kind == 3) && fm_trans_kind_test(ctx_->fm, 0, id) == 0;
  if (dropped && T == 6) return 0;
  // 7, 8: the data layer, with the retry of a failed begin.
  for (;;) {
    if (dropped) break;
    const int32_t r = fm_op(ctx_, T, 'R', task->inherited_trans_id, id, owner_kind);
    // Done whether or not the call succeeded, before the result is looked at.
    if (owner_kind) trans_owner_cursors_release(task->trans_id);
    if (r == 0) break;
    // A failed begin leaves a reused record ended; a failed commit or rollback leaves it active,
    // so it can still be rolled back.
    if (rec) rec->active = begin ? 0 : 1;
    // Step 5.5 left 'A' or 0 in the letter, so 'R' here was set during the data-layer call.
    // Declining the retry turns it into 'A' and the begin fails.
    if (begin && fm_letter == 'R' && exit_letter != EXIT_ABORT && exit_letter != EXIT_END_TASK) {
      if (trans_ask_retry()) continue;
      fm_letter = 'A';
    }
    return 0;
  }
  // 9
  if (flwmtr_active()) trace_event(ctx_, dropped ? T : fm_trans_type(ctx_->fm), id);
  if (begin) {
    // 10
    trans_open(T, M, S, V, reused, id);
    trans_id_to_cursors(id);
    // The save comes after trans_open, which makes the record and sets its snapshot mark to 0.
    if (needs_images(ctx_, 1, id)) trans_snapshot_save();
    if (T == 3) view_opt1(ctx_, task, false);
    return 1;
  }
  // 11
  if (rec->kind == 3 && task_tree_depth(ctx_->tree) > 1) view_opt1(ctx_, task, true);
  bool was_leave = false;
  if (exit_letter != EXIT_ABORT && T == 7) {
    was_leave = exit_letter == EXIT_LEAVE_HANDLER;
    // The value 32000 is not counted down. In a nested transaction 3 becomes 2 and the exit letter
    // stays, so the exit goes on to the outer level; 1 becomes 0 and the exit ends here. A
    // top-level transaction or a leave-handler exit ends it at once.
    if (retry_countdown > 0 && retry_countdown != 32000) --retry_countdown;
    if (retry_countdown == 0 || was_leave || reg->is_top_level(rec->id)) {
      exit_letter = 0;
      retry_countdown = 0;
    }
    if (exit_letter == 0) {
      if (TASK_VIEW* v = view_of(ctx_, task)) v->lock_hold = 0;
      if (pending_code == 47 && fm_letter != 'S') {
        message(ctx_, TRANS_MSG_WAIT);
        wait_ms(ctx_, 200);
      }
      pending_code = 0;
    }
  }
  if (T == 7 && exit_letter == 0) {
    // The question is put only if there is a snapshot to go back to and the handler is not being
    // left; otherwise 'R' becomes 'A' unasked.
    if (fm_letter == 'R' && (was_leave || !rec->snapshot || !trans_ask_retry())) fm_letter = 'A';
    // Must come before trans_close, which frees the snapshot.
    trans_snapshot_restore();
  }
  trans_close(T);
  trans_id_to_cursors(0);
  return 1;
}

// Fills a reused record, or makes one when rec is null, and returns the new open count. Only a new
// record gets an id, an owner and a place in the registry.
int32_t RT::trans_open(int32_t T, uint8_t M, uint8_t S, int32_t V, RT_TRANS_REC* rec, int32_t id) {
  RT_TASK* task = ctx_->tree.cur.rt;
  const bool made = rec == nullptr;
  if (made) rec = new RT_TRANS_REC;
  rec->kind = T;
  rec->mode = M;
  rec->second = S;
  rec->value = V;
  rec->snapshot = 0;
  rec->converted = 0;
  rec->header_letter = static_cast<uint8_t>(header_letter(ctx_->tree.cur.task));
  rec->active = 1;
  if (made) {
    rec->id = id;
    rec->owner = static_cast<uint32_t>(task ? task->rt_id : 0);
    if (task) task->trans_id = id;
    TRANS_REG* reg = trans_registry();
    // An inherited id the registry does not know would end the context in add, so the record then
    // hangs under the root.
    const int32_t parent = task && task->inherited_trans_id && reg->lookup(task->inherited_trans_id)
                               ? task->inherited_trans_id
                               : 0;
    if (!reg->add(rec, parent)) delete rec;
  }
  fm_letter = trans_recovery_default(T, M, V);
  return ++trans_open_count;
}

// The record stays in the registry, only marked ended, and the task keeps its id; that is what
// lets the next begin reuse it.
int32_t RT::trans_close(int32_t T) {
  trans_snapshot_free();
  RT_TASK* task = ctx_->tree.cur.rt;
  if (task && task->trans_id)
    if (RT_TRANS_REC* rec = trans_registry()->lookup(task->trans_id)) rec->active = 0;
  // A rollback that cleared the exit letter leaves the recovery letter alone, so an accepted 'R'
  // is still there after the close.
  if (T == 6 || (T == 7 && exit_letter != 0 && trans_level_limit > 1))
    fm_letter = trans_recovery_default(TRANS_NONE, TRANS_NONE, 0);
  return --trans_open_count;
}

int32_t RT::trans_redecide(int32_t T) {
  RT_TASK* task = ctx_->tree.cur.rt;
  RT_TRANS_REC* rec = task && task->trans_id ? trans_registry()->lookup(task->trans_id) : nullptr;
  if (!rec || !rec->active) return 1;
  // Step 6.2 lets only the owner end a transaction, so the rollback is decided with the owner
  // selected. The record's own mode, second letter and value are passed so that they match.
  if (T == 7) select_task(ctx_, static_cast<int32_t>(rec->owner));
  return trans_decide(T, rec->mode, rec->second, rec->value);
}

int32_t RT::trans_rollback_current() {
  if (trans_open_count < 1) return 1;
  RT_TASK* task = ctx_->tree.cur.rt;
  if (!task) return 0;
  RT_TRANS_REC* rec = task->trans_id ? trans_registry()->lookup(task->trans_id) : nullptr;
  // Without a record of its own the first open transaction is rolled back.
  if (!rec || !rec->active) rec = trans_registry()->first_active(0);
  if (!rec) return 0;
  select_task(ctx_, static_cast<int32_t>(rec->owner));
  // trans_decide finds the record through the current task's id, so the owner must point at it.
  if (RT_TASK* owner = ctx_->tree.cur.rt) owner->trans_id = rec->id;
  trans_snapshot_free();
  return trans_decide(7, rec->mode, rec->second, rec->value);
}

void RT::trans_rollback_all() {
  if (db_trans_depth > 0) db_trans_request(7);
  TRANS_REG* reg = trans_registry();
  while (trans_open_count > 0) {
    RT_TRANS_REC* rec = reg->first_active(0);
    if (!rec) {
      log_line(ctx_, "Transactions: counted open without an active record");
      // With no active record left to end, the count could not fall and the loop would not stop.
      trans_open_count = 0;
      break;
    }
    select_task(ctx_, static_cast<int32_t>(rec->owner));
    RT_TASK* owner = ctx_->tree.cur.rt;
    if (owner) owner->trans_id = rec->id;
    const int32_t before = trans_open_count;
    const int32_t ok = owner ? trans_decide(7, rec->mode, rec->second, rec->value) : 0;
    if (!ok || trans_open_count >= before) {
      // Bounded: a rollback that fails still ends the record's count.
      char line[80];
      std::snprintf(line, sizeof line, "Transactions: rollback of transaction %d failed", static_cast<int>(rec->id));
      log_line(ctx_, line);
      // Marking it ended makes first_active move on to another record. The count is lowered here
      // only if the decision did not do it, so each pass takes at least one off.
      if (RT_TRANS_REC* again = reg->lookup(rec->id)) again->active = 0;
      if (trans_open_count >= before) --trans_open_count;
    }
  }
}

void RT::trans_end_all() {
  if (db_trans_depth == 0 && trans_open_count == 0) return;
  bool failed = false;
  if (db_trans_depth > 0 && !db_trans_request(7)) failed = true;
  if (!failed && trans_open_count > 0) {
    const uint8_t kept = exit_letter;
    // The rollbacks run under a finish exit. trans_decide may clear the exit letter on the way, so
    // the old one is put back afterwards.
    exit_letter = EXIT_FINISH;
    trans_end_flag = 0;
    while (trans_open_count > 0) {
      const int32_t before = trans_open_count;
      if (!trans_rollback_current() || trans_open_count >= before) {
        failed = true;
        break;
      }
    }
    trans_end_flag = 1;
    exit_letter = kept;
  }
  if (!failed) {
    message(ctx_, TRANS_MSG_STATE);
    return;
  }
  if (!(exit_letter == EXIT_ABORT && trans_open_count == 0)) state_fatal(ctx_);
}

// Does nothing unless the closing task owns the transaction. The new owner is the task with the
// lowest runtime id among those sharing it: if 4 closes and 7 and 9 share, 7 takes over. The tree
// is walked with a stack, and the visiting order does not affect the choice.
void RT::trans_hand_over(int32_t task_id, int32_t trans_id) {
  if (trans_id == 0) return;
  TRANS_REG* reg = trans_registry();
  RT_TRANS_REC* rec = reg->lookup(trans_id);
  if (!rec || rec->owner != static_cast<uint32_t>(task_id)) return;
  RT_TASK* closing = ctx_->tree.rt_task_by_id(task_id);
  RT_TASK* heir = nullptr;
  std::vector<TASK_LINK*> todo;
  if (ctx_->tree.root()) todo.push_back(ctx_->tree.root());
  while (!todo.empty()) {
    TASK_LINK* l = todo.back();
    todo.pop_back();
    for (TASK_LINK* c = l->first_child; c; c = c->next) todo.push_back(c);
    RT_TASK* t = l->node ? l->node->rt_task : nullptr;
    if (!t || t->rt_id == task_id || t->trans_id != trans_id) continue;
    if (!heir || t->rt_id < heir->rt_id) heir = t;
  }
  if (!heir) {
    reg->remove(trans_id);
    return;
  }
  // The owner changes but the record's id does not, so the tasks sharing it need no update.
  rec->owner = static_cast<uint32_t>(heir->rt_id);
  if (closing) {
    heir->inherited_trans_id = closing->inherited_trans_id;
    heir->trans_mode = closing->trans_mode;
  }
  heir->trans_letter2 = 'T';
  select_task(ctx_, heir->rt_id);
  trans_decide(rec->kind, 'T', 'P', 0);
  select_task(ctx_, task_id);
}

// Begins and ends are counted, and only the outermost pair reaches the data layer: requests 5, 5,
// 6, 6 take the depth through 1, 2, 1, 0, with calls on the first and the last. An open kind-1
// task transaction makes the request a no-op that answers 1.
int32_t RT::db_trans_request(int32_t R) {
  if (!tables_open(ctx_) && isam_setting(ctx_) == 0) return 1;
  if (trans_open_count > 0 && trans_registry()->has_active(1)) return 1;
  if (trans_level_limit == 0) {
    trans_level_limit = level_limit_of(ctx_);
    if (trans_level_limit == 0) return 1;
  }
  if (R == 5) {
    if (db_trans_depth > 0) {
      ++db_trans_depth;
      return 1;
    }
    if (fm_op(ctx_, 5, 'R', 0, 0, 0) != 0) return 0;
    ++db_trans_depth;
    trace_event(ctx_, 5, 0);
    return 1;
  }
  if (R == 6 || R == 7) {
    if (db_trans_depth == 0) {
      state_fatal(ctx_);
      return 0;
    }
    if (db_trans_depth > 1) {
      --db_trans_depth;
      return 1;
    }
    const int32_t r = fm_op(ctx_, R, 'R', 0, 0, 0);
    trace_event(ctx_, R, 0);
    // A failed commit is followed by a rollback, but the answer stays that of the commit, 0. The
    // depth goes to 0 either way.
    if (R == 6 && r != 0) {
      fm_op(ctx_, 7, 'R', 0, 0, 0);
      trace_event(ctx_, 7, 0);
    }
    db_trans_depth = 0;
    return r == 0 ? 1 : 0;
  }
  return 1;
}

// A nonzero flag ends one level by commit and returns 1 if one was open, else 0; flag 0 begins a
// level again.
int32_t RT::db_trans_suspend(int32_t flag) {
  if (flag) {
    if (db_trans_depth > 0) {
      db_trans_request(6);
      return 1;
    }
    return 0;
  }
  db_trans_request(5);
  return 1;
}
