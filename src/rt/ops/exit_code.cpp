// The pending exit code and the exit letters of the runtime object: how a
// request to stop the running task is recorded, replaced and settled.
#include "rt/event/event_services.h"
#include "rt/run/gctx.h"
#include "rt/run/run_defs.h"
#include "rt/event/event_ctx.h"
#include "rt/task/rt_task.h"
#include "rt/view/pos_cache.h"

namespace {

bool pseudo(int32_t code) { return code == EXIT_CODE_FINISH || code == EXIT_CODE_ABORT || code == EXIT_CODE_END; }
// A weak code gives way to a later one.
bool weak(int32_t code) { return code == 60 || code == 47 || code == 1; }

// The runtime task's own kind wins when it is set, and the definition's kind is the fallback. With
// no task the result is 0, so the comparisons with 'O' and 'B' simply fail.
char task_kind(GCTX& c) {
  if (c.tree.cur.rt && c.tree.cur.rt->kind) return c.tree.cur.rt->kind;
  return c.tree.cur.task ? run_task_kind(c.tree.cur.task) : 0;
}

// Polls the event queue for up to ms milliseconds; true when the exit
// event (14) arrived, which is taken.
bool exit_event_poll(GCTX& c, int32_t ms) {
  EVENT_CTX& ev = c.events;
  // An event already current is judged without polling the queue. If it is another event, the
  // answer is false and it stays current for whoever handles it.
  if (ev.current.code == 0 && ev.event_get(ms, 1, 0) != 1) return false;
  if (ev.current.code != 14) return false;
  event_rec_clear(ev.current);
  return true;
}

}  // namespace

// Records a request in two independent parts. The code replaces a pending one only if none is
// pending, no letter is set or the pending one is weak: with a letter set, 25 replaces 60, but a
// later 30 does not replace 25. The letter then follows a rank: abort, end of task, then the rest.
void RT::exit_code_set(int32_t action, int32_t code, uint8_t letter) {
  if (action == 0 && letter == 0) return;
  GCTX& c = *ctx_;
  // The pseudo-codes only ask for a letter.
  if (action != 0 && code != 0 && !pseudo(code) && (pending_code == 0 || exit_letter == 0 || weak(pending_code)))
    pending_code = code;
  // A record gone: the task's position cache no longer knows its first and
  // last records.
  if (code == 47 && c.tree.cur.rt && c.tree.cur.rt->pos_cache) c.tree.cur.rt->pos_cache->set_first_last(0);
  if (action == EXIT_CODE_ABORT) exit_letter = EXIT_ABORT;
  // Abort is final here: later requests may still change pending_code above, but not the letter.
  if (exit_letter == EXIT_ABORT) return;
  if (letter == EXIT_END_TASK || action == EXIT_CODE_END) exit_letter = EXIT_END_TASK;
  // A hold letter beats the finish action, and a request with neither leaves the earlier letter
  // standing.
  if (exit_letter != EXIT_END_TASK) {
    if (letter == EXIT_HOLD)
      exit_letter = EXIT_HOLD;
    else if (action == EXIT_CODE_FINISH)
      exit_letter = EXIT_FINISH;
    else if (letter != 0)
      exit_letter = letter;
  }
  if (exit_letter == EXIT_FINISH && (fm_option_word != 0 || task_kind(c) == 'O') && c.events.current.code == 14 &&
      (code == 48 || code == 17))
    exit_letter = EXIT_END_TASK;
}

// The third letter is stored even when action and letter are both 0 and exit_code_set returns at
// once.
void RT::exit_code_set_mode(int32_t action, int32_t code, uint8_t letter, uint8_t third) {
  third_exit = third;
  exit_code_set(action, code, letter);
}

// A return of 0 means the exit is settled: pending_code is cleared and the letter is either hold
// or 0. The other returns leave pending_code as it was.
int32_t RT::exit_mode_settle(int32_t flag) {
  GCTX& c = *ctx_;
  TASK_TREE& tree = c.tree;
  exit_words[0] = 0;
  if (exit_letter == EXIT_LEAVE_HANDLER && task_tree_depth(tree) == 1 && at_main_program_level() && tree.cur.rt &&
      tree.cur.rt->invoker == 0)
    return EXIT_LEAVE_HANDLER;
  if (exit_letter == EXIT_ABORT) return EXIT_SETTLE_ABORT;
  // An incoming hold is dropped here too; it comes back only through flag with a task on the tree.
  if (exit_letter != EXIT_FINISH && exit_letter != EXIT_END_TASK) exit_letter = 0;
  if (exit_letter == 0 && task_tree_depth(tree) > 0 && flag) exit_letter = EXIT_HOLD;
  // Inside a transaction even a hold just set becomes finish, and the return value tells a 'T'
  // transaction from the others.
  if (exit_letter != 0 && in_transaction(255)) {
    exit_letter = EXIT_FINISH;
    return in_transaction('T') ? EXIT_SETTLE_TASK_TRANS : EXIT_SETTLE_OTHER_TRANS;
  }
  if (exit_letter != EXIT_HOLD) exit_letter = 0;
  pending_code = 0;
  return 0;
}

void RT::exit_step(uint8_t level_letter, uint8_t kind_letter, uint8_t letter, int32_t pending, int32_t check) {
  GCTX& c = *ctx_;
  const bool batch = task_kind(c) == 'B';
  if (letter == EXIT_ABORT) {
    record_pass = 'A';
    return;
  }
  if (letter == EXIT_END_TASK && (!check || in_transaction('T'))) {
    record_pass = 'A';
    return;
  }
  if (batch && (record_pass == 'R' || record_pass == 'S') && (pending == 25 || pending == 23)) {
    record_pass = 'A';
    return;
  }
  RT_TASK* rt = c.tree.cur.rt;
  // Here 'R' becomes 'S' or 'A', without returning, so the poll below still runs. Pending 47 with
  // a main source, a mode other than 'C', a kind letter other than 'S' or 'U' and letter 0 gives
  // 'S'.
  if (batch && record_pass == 'R' && level_letter == 'R' &&
      (pending == 47 || (rt && rt->refresh && pending != 1)) && (!check || in_transaction('R'))) {
    const bool no_source = !rt || rt->main_dsrc_ref.obj == 0;
    const bool abort = no_source || (rt && rt->mode == 'C') || kind_letter == 'S' || kind_letter == 'U' ||
                       (letter != EXIT_HOLD && letter != 0);
    record_pass = abort ? 'A' : 'S';
  }
  if (third_exit != 'A' && fm_option_word != 0) {
    if (check && !in_transaction(level_letter)) return;
    if (batch) {
      // A current event 14 is dropped first; otherwise exit_event_poll would accept it at once
      // instead of waiting for a new one.
      if (c.events.current.code == 14) event_rec_clear(c.events.current);
      if (exit_event_poll(c, 200)) {
        exit_letter = EXIT_END_TASK;
        third_exit = 'A';
      }
    }
  }
}

void RT::abort_mode_resolve() {
  if (third_exit != 'S') return;
  const char letter = trans_letter();
  // Only 'S' is undecided: it becomes 'A' if the transaction letter is 'A', else 'B'.
  third_exit = letter == 'A' ? 'A' : 'B';
}

void RT::exit_request() {
  // The flag is raised before the event is queued, and it stays the only sign of the request when
  // the context has no queue.
  outside_exit_.store(1, std::memory_order_release);
  const EVENT_QUEUE_SERVICES& es = event_queue_services();
  es.ctx_queue_lock();
  if (EVENT_Q* q = es.ctx_queue_get(ctx_->context_id(), true)) {
    EVENT_REC rec{};
    event_rec_set(rec, 14);
    q->put_event(rec, 0, nullptr, 0);
  }
  es.ctx_queue_unlock();
}
