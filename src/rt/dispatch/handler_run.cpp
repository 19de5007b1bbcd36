/*
 * Keeps one matched handler as pending, runs it and fetches the next match of the same event until
 * the chain ends. EVT_SNAPSHOT holds what the handler needs, while the pending and running flags
 * sit on the runtime task, so a handler is due only when both sides agree. HANDLER_RUN guards the
 * snapshot with the initialised and enabled states, though a database-error handler gets through a
 * disabled runner. Once the chain is over, run settles the value pack, the current event and a
 * waiting record suffix.
 */
#include "rt/dispatch/handler_run.h"

#include "base/hooks/flwmtr.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/dispatch/task_handlers.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_rec.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

DISPATCH_STATE* dispatch_state(GCTX* ctx) { return ctx && ctx->handler_run ? ctx->handler_run->state() : nullptr; }

EVENT_CTX* dispatch_event_ctx(GCTX* ctx) {
  GCTX* c = gctx_of(ctx);
  return c ? &c->events : nullptr;
}

namespace {

// The kind of event a handler waits for (its user event's own kind for a
// user-event handler), and its entry's level and kind letters.
char handler_kind(GCTX* ctx, const HANDLER_DEF* h, const TASK_DEF* task, char* letters) {
  letters[0] = letters[1] = ' ';
  if (!h || !task) return 0;
  const int32_t n = task_handler_count(task);
  for (int32_t i = 0; i < n; ++i) {
    HANDLER_VIEW v;
    // Found by the address of its definition, so a handler belonging to another task's table
    // yields 0. That is why store looks up the owning task first.
    if (!handler_view(task, i, &v) || v.def != h) continue;
    letters[0] = v.level;
    letters[1] = v.kind;
    if (v.trigger->kind != 'U') return v.trigger->kind;
    DISPATCH_STATE* st = dispatch_state(ctx);
    if (!st) return 'U';
    TRIG_ENTRY e;
    e.desc.assign(*v.trigger);
    // A user event that cannot be resolved keeps the kind 'U'.
    return st->event.user_trigger_resolve(e) ? e.desc.kind : 'U';
  }
  return 0;
}

}  // namespace

// ---- the pending handler ---------------------------------------------------------

RT_TASK* EVT_SNAPSHOT::current() const {
  TASK_TREE* tree = dispatch_tree(ctx_);
  return tree ? tree->cur.rt : nullptr;
}

void EVT_SNAPSHOT::assign(const EVT_SNAPSHOT& o) {
  if (this == &o) return;
  ctx_ = o.ctx_;
  time_letter = o.time_letter;
  word_a = o.word_a;
  handler = o.handler;
  word_b = o.word_b;
  words[0] = o.words[0];
  words[1] = o.words[1];
  task = o.task;
  rt = o.rt;
  // Only the pointer is taken over: both snapshots then name the same value pack.
  args = o.args;
  code = o.code;
  key = o.key;
  desc.assign(o.desc);
  kind = o.kind;
  letters[0] = o.letters[0];
  letters[1] = o.letters[1];
}

void EVT_SNAPSHOT::store(char letter, int32_t a, const HANDLER_DEF* h, int32_t b, TASK_DEF* t, RT_TASK* r,
                         EVENT_VALUES* event_args, uint16_t event_code, uint8_t event_key,
                         const TriggerClass* descriptor) {
  // Without a runtime task no flag changes, which is what lets dispatch fill a trial snapshot.
  if (r) r->handler_pending = 1;
  time_letter = letter;
  word_a = a;
  handler = h;
  word_b = b;
  task = t;
  rt = r;
  args = event_args;
  code = event_code;
  key = event_key;
  if (descriptor) {
    desc.assign(*descriptor);
    // The descriptor wins over the code and key passed in. For a key only the low byte counts:
    // 0x0141 is stored as 0x41.
    if (desc.kind == 'I') code = desc.internal_code;
    if (desc.kind == 'S') key = static_cast<uint8_t>(desc.key_code & 0xFF);
  } else {
    desc.reset('S');
  }
  // The kind is read from the definition that owns the handler: the task at
  // the level where it was found.
  TASK_TREE* tree = dispatch_tree(ctx_);
  // A positive b names an application, whose root task owns the handler. Otherwise a is a level
  // counted from 1, so 2 reads task_at(1). The task passed in serves when neither gives an owner.
  const TASK_DEF* owner = nullptr;
  if (tree && b > 0) owner = tree->app_root_task(b);
  else if (tree && a >= 1) owner = tree->task_at(a - 1);
  kind = handler_kind(ctx_, h, owner ? owner : t, letters);
}

int EVT_SNAPSHOT::due(char letter) const {
  const RT_TASK* cur = current();
  if (!cur || !cur->handler_pending || cur->handler_running) return 0;
  // A handler stored with 'R' is not due for 'N', but is due for 'R' or 'I'.
  return letter == time_letter || letter == 'I' || time_letter == 'I';
}

int EVT_SNAPSHOT::execute(int32_t argc, const HANDLER_ARG* argv, int32_t write_back) {
  RT_TASK* r = rt ? rt : current();
  if (!r || r->handler_running || !r->handler_pending) return 0;
  // Set before the call, so a nested due or execute on this task answers 0 instead of starting the
  // handler again. Both flags drop once it returns.
  r->handler_running = 1;
  const int result = argv ? handler_def_exec(ctx_, handler, word_a, word_b, argc, argv, write_back, task, rt)
                          : handler_def_exec(ctx_, handler, word_a, word_b, task, rt, args);
  r->handler_running = 0;
  r->handler_pending = 0;
  return result;
}

char EVT_SNAPSHOT::pending_kind() const {
  const RT_TASK* cur = current();
  DISPATCH_STATE* st = dispatch_state(ctx_);
  if (st && !st->runner.enabled()) return ' ';
  return cur && cur->handler_pending && kind ? kind : ' ';
}

void EVT_SNAPSHOT::clear_pending() {
  if (RT_TASK* cur = current()) cur->handler_pending = 0;
}

char EVT_SNAPSHOT::handler_letter_a() const {
  const RT_TASK* cur = current();
  return cur && cur->handler_pending ? letters[0] : ' ';
}

char EVT_SNAPSHOT::handler_letter_b() const {
  const RT_TASK* cur = current();
  return cur && cur->handler_pending ? letters[1] : ' ';
}

int EVT_SNAPSHOT::has_timed_event() const { return kind == 'E' || kind == 'T'; }

// ---- the runner ----------------------------------------------------------------------

bool HANDLER_RUN::active() const { return st_->initialised && enabled_; }

char HANDLER_RUN::exit_mode() const { return ctx_ ? static_cast<char>(ctx_->rt.exit_letter) : '\0'; }

void HANDLER_RUN::dispatch(const RT_EVENT_RESULT& r, TASK_DEF* task, RT_TASK* rt, EVENT_VALUES* args,
                           uint16_t code, uint8_t key, const TriggerClass* descriptor) {
  if (!st_->initialised || !r.handler) return;
  // The event kind is known only after store has worked it out. A throwaway snapshot with no
  // runtime task finds it without marking anything pending or overwriting the real snapshot, so a
  // refused match leaves the earlier one as it was.
  EVT_SNAPSHOT probe(ctx_);
  probe.store(r.letter, r.level, r.handler, r.comp_app, task, nullptr, args, code, key, descriptor);
  if (!enabled_ && probe.kind != 'R') return;
  st_->snapshot.store(r.letter, r.level, r.handler, r.comp_app, task, rt, args, code, key, descriptor);
}

int HANDLER_RUN::due(char letter) const {
  // While disabled, only a database-error handler that is already stored can be due.
  if (!st_->initialised || (!enabled_ && !st_->snapshot.is_db_error())) return 0;
  return st_->snapshot.due(letter);
}

int HANDLER_RUN::execute(int32_t argc, const HANDLER_ARG* argv, int32_t write_back) {
  if (!st_->initialised || (!enabled_ && !st_->snapshot.is_db_error())) return 0;
  return st_->snapshot.execute(argc, argv, write_back);
}

int HANDLER_RUN::busy() const {
  if (!st_->initialised || (!enabled_ && !st_->snapshot.is_db_error())) return 0;
  TASK_TREE* tree = dispatch_tree(ctx_);
  const RT_TASK* cur = tree ? tree->cur.rt : nullptr;
  // The time letter plays no part here, so a handler can make the runner busy and still not be due
  // for the letter being asked.
  return cur && cur->handler_pending && !cur->handler_running;
}

char HANDLER_RUN::pending_letter_a() const { return active() ? st_->snapshot.handler_letter_a() : ' '; }
char HANDLER_RUN::pending_letter_b() const { return active() ? st_->snapshot.handler_letter_b() : ' '; }

int HANDLER_RUN::waiting() const {
  // Unlike busy, this does not depend on the runner being enabled.
  if (!st_->initialised) return 0;
  TASK_TREE* tree = dispatch_tree(ctx_);
  const RT_TASK* cur = tree ? tree->cur.rt : nullptr;
  return cur && (cur->event_waits[0] || cur->event_waits[1]);
}

void HANDLER_RUN::clear_pending() {
  if (active()) st_->snapshot.clear_pending();
}

int HANDLER_RUN::run(char letter, int32_t argc, const HANDLER_ARG* argv, int32_t write_back, int keep_event) {
  // A reference, not a copy: each dispatch in the loop replaces its contents, so the tests after
  // the loop see the handler stored last.
  EVT_SNAPSHOT& snap = st_->snapshot;
  EVENT_CTX* ev = dispatch_event_ctx(ctx_);
  const uint16_t kept = ev ? ev->current.code : 0;
  // Held apart from the snapshot, because every further handler of the chain is stored with this
  // same pack.
  EVENT_VALUES* args = snap.args;
  bool first = true;
  bool first_timed = false;
  bool db_error = false;
  bool exited = false;
  int ran = 0;
  int result = 1;
  while (due(letter)) {
    if (first) {
      // Only the first handler decides this; later ones in the chain do not change how the event
      // is treated at the end.
      first_timed = snap.has_timed_event();
      first = false;
    }
    // Read before the handler runs, while the snapshot still describes it.
    db_error = snap.is_db_error();
    result = execute(argc, argv, write_back);
    ran = 1;
    // A pending exit ends the chain, except after a database-error handler.
    if (exit_mode() && !db_error) {
      exited = true;
      break;
    }
    if (result == 0) {
      // The code is zeroed only if it is still the one from before the chain; a code set by the
      // handler itself survives.
      if (ev && ev->current.code == kept && !first_timed) ev->current.code = 0;
      break;
    }
    if (!st_->event.find()) break;
    if (flwmtr_active()) flwmtr_event(nullptr, flwmtr_word(20, FLWMTR_PROPAGATED), nullptr);
    // Copied first because store assigns into snap.desc, the very object this is taken from.
    TriggerClass d(snap.desc);
    dispatch(st_->event.result_get(), snap.task, snap.rt, args, snap.code, snap.key, &d);
  }
  if (!ran) return 0;
  TASK_TREE* tree = dispatch_tree(ctx_);
  RT_TASK* cur = tree ? tree->cur.rt : nullptr;
  // The pack goes once nothing more is due for this letter. The snapshot's pointer, and the
  // manager's if it names the same pack, are nulled so that neither is used or released again.
  if (args && !due(letter)) {
    event_values_release(args);
    snap.args = nullptr;
    if (ev && ev->values == args) ev->values = nullptr;
  }
  if (ev && exited) {
    ev->current.code = EV_EXIT_LEVEL;
  } else if (ev) {
    const bool suffix = cur && cur->suffix_counts[0] != 0 && cur->suffix_counts[1] <= cur->suffix_counts[0];
    if (suffix && !db_error && snap.time_letter != 'R' && snap.time_letter != 'C' && snap.time_letter != 'E' &&
        letter != 'I' && ev->current.code != EV_TIMER && ev->current.code != 36) {
      // One match is enough to post the suffix: with an equal code it is posted even if key and
      // descriptor differ. Only when all three differ has the event been replaced, and no suffix
      // is posted.
      const bool all_differ = ev->current.code != snap.code && ev->input.key != snap.key && !ev->args.desc.equal(snap.desc);
      if (!all_differ) {
        ev->post_to_front();
        ev->action_post(EV_RECORD_SUFFIX);
        ev->post_to_end();
      }
    }
    if (result == 0) {
      EVENT_REC held;
      ev->held_event_get(held);
      // A held event with the same code would bring back the event the handler has just stopped.
      if (ev->held_active() && held.code == ev->current.code) ev->held_drop();
      if (!db_error && !keep_event && !first_timed) {
        event_rec_clear(ev->current);
        ev->input.key = 0;
      }
    } else if (snap.time_letter == 'N' || first_timed) {
      // The event's code from before the chain is put back, undoing changes made by the handlers.
      // With other letters the event is used up and cleared.
      ev->current.code = kept;
    } else {
      event_rec_clear(ev->current);
    }
  }
  if (ev && cur) ev->events_flush(static_cast<uint32_t>(cur->rt_id));
  return 1;
}
