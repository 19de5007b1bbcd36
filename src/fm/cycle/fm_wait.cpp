// The policy question, the wait round and the table-level retry loop.
#include "fm/cycle/fm_wait.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/hooks/env_access.h"
#include "base/sys/timer_tbl.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/cycle/db_err.h"
#include "fm/cycle/table_ops.h"
#include "fm/txn/trans.h"
#include "fm/fm_services.h"

namespace {

// Turns a failed data-layer operation into another try, an ignored failure or a final status.
// fm_table_loop runs the operation, may get a policy letter from fm_policy_ask, and hands status
// and letter to fm_give_up, which calls fm_wait_round; from these two, 0 means try again and 1
// means stop. The status travels by pointer and can be rewritten on the way. The stages also share
// ctx.answered, set by the policy question and read by the wait round, and a per-thread count of
// milliseconds waited.
FM_WAIT_SERVICES g_services;

// Milliseconds waited since the first pass of the current loop (the
// context's thread runs one loop at a time).
thread_local int64_t t_waited = 0;

thread_local FM_WAIT_CALLBACK t_wait_callback = nullptr;

// The runtime's answers; the data layer's own tests run without a runtime.
int32_t current_event(FM_CTX& ctx) { return g_services.current_event(ctx.owner); }
void post(FM_CTX& ctx, int32_t code, int32_t word, bool front) {
  g_services.event_post(ctx.owner, code, word, front);
}
DB_ERR_STATE* err_state(FM_CTX& ctx) { return g_services.err_state(ctx.owner); }

TIMER_TBL* timers_of(FM_CTX& ctx) {
  return fm_services().timer_table(ctx.owner);
}

}  // namespace

FM_WAIT_SERVICES fm_wait_services_set(const FM_WAIT_SERVICES& services) {
  return std::exchange(g_services, services);
}
const FM_WAIT_SERVICES& fm_wait_services() { return g_services; }

FM_WAIT_CALLBACK fm_wait_callback_set(FM_WAIT_CALLBACK cb) { return std::exchange(t_wait_callback, cb); }

// In the wait round these statuses go unreported unless option 0x40 is set, and they are never
// turned into FM_ABORT.
bool fm_silent_status(int32_t s) {
  switch (s) {
    case 21: case 24: case 47: case 60: case 61: case 63: case 4006:
      return true;
    default:
      return false;
  }
}

char fm_policy_ask(FM_CTX& ctx, const char* name, const DSRC_DEF* def, int32_t* status, VAL_BUF* position, int ask,
                   int refetch, int closing) {
  (void)refetch;
  (void)closing;
  // Cleared first, so that an answer to an earlier failure does not silence the report of this one
  // in fm_wait_round.
  ctx.answered = 0;
  DB_ERR_STATE* st = err_state(ctx);
  if (!st) return db_err_policy(ctx.owner, *status, 'A', 0);
  char database[DSRC_TEXT_ROOM + 1] = {};
  char message[512] = {};
  int32_t native = 0;
  if (def) {
    dsrc_def_text_cbuf(database, def, 0, DSRC_TEXT_DATABASE, nullptr);
    // Without a database name the message stays empty and the native code 0.
    if (database[0]) dbms_error_text(ctx, database, message, &native, 0);
  }
  st->set(name, database, native, message, *status, position, def);
  // With a definition the lock-conflict report describes the holder.
  st->holder = def ? fm_lock_holder_text(ctx, name, *status, def) : std::string();
  int handled = 0;
  const char letter = db_err_handle(*st, 0, 1, &handled, ask ? 0 : 1);
  if (handled) ctx.answered = 1;
  // 'I' turns a failure into success, except for 1, 22 and 18: status 2 becomes 0, while status 1
  // stays 1 and goes on to the wait round.
  if (letter == 'I' && *status != 1 && *status != 22 && *status != 18) *status = 0;
  return letter;
}

char fm_policy_letter(FM_CTX& ctx, int32_t status, char task_letter) {
  return db_err_policy(ctx.owner, status, task_letter, 1);
}

// Event 33 is not in the list; fm_wait_round tests for it separately, because it ends the wait
// without being posted again.
int fm_interrupt_event(FM_CTX& ctx) {
  switch (current_event(ctx)) {
    case 14: case 30: case 31: case 32: case 37: case 64: case 65: case 66: case 67: case 68: case 69:
    case 70: case 71: case 122: case 123: case 124: case 125: case 126: case 165: case 381:
      return 1;
    default:
      return 0;
  }
}

int fm_wait_round(FM_CTX& ctx, const char* name, int32_t* status, int lock_wait, int32_t timer, int trans_arg,
                  int first_pass, const DSRC_DEF* def, int loud, int quiet) {
  if (*status == 0) return 1;
  // The count is shared by the thread's loops, so a caller must pass first_pass on its first
  // failure, or the wait starts with the milliseconds of the loop before.
  if (first_pass) t_waited = 0;
  const uint8_t opt = ctx.fm_opts_current();
  const int answered_before = ctx.answered;
  // These four are reported here whatever the skip rules below decide.
  if (*status == 4004 || *status == 4005 || *status == 28 || *status == 56) fm_error_report(ctx, name, *status, def);
  // A nonzero loud is treated like a silent status: it too suppresses the report unless option
  // 0x40 is set.
  const bool hard = fm_silent_status(*status) || loud;
  const bool conflict = *status == 1;
  int32_t shown = *status;
  if (conflict && !lock_wait && (opt & 0x20)) shown = 20;

  bool skip;
  if (opt & 0x20)
    skip = hard && !(opt & 0x40);
  else if (conflict || *status == 2 || *status == 9 || *status == 10)
    skip = !(opt & 0x40);
  else
    skip = hard && !(opt & 0x40);
  if (!skip && (conflict || *status == 48)) {
    if (lock_wait && !(opt & 0x10) && fm_trans_kind_test(ctx, 0, trans_arg)) {
      // Repeated lock messages are thinned to every second round: from 0 the toggle goes to 1 and
      // this round is silent, then back to 0 and the next one may report.
      ctx.msg_toggle = ctx.msg_toggle ? 0 : 1;
      if (ctx.msg_toggle == 1) skip = true;
    }
    if ((opt & 0x01) && ctx.ctl_table) skip = true;
  }
  if (!skip && (ctx.lock_messages == 0 || quiet == 1)) skip = true;
  // A failure that the task's error handler took is the handler's to report.
  if (answered_before && !conflict) skip = true;
  TIMER_TBL* timers = timers_of(ctx);
  const bool due = timer >= 0 && timers ? timers->is_due(timer) : false;
  // Without a time-out the wait still ends at the wait limit.
  const bool unlimited = timer < 0 || !timers;
  const bool limit_reached = lock_wait && unlimited && t_waited >= fm_wait_limit_ms();
  if (first_pass) ctx.lock_gave_up_shown = 0;
  // A lock waited for until the time-out, in the background: the run's
  // failure, said once with the wait (callers that give up otherwise say
  // it themselves).
  if (lock_wait && (due || limit_reached) && fm_background_mode() && (conflict || *status == 18)) {
    // The time named is the setting when the timer ran out, else the time waited in whole seconds,
    // so 59700 ms gives 59. Setting skip afterwards prevents a second report below.
    fm_lock_gave_up_report(ctx, name, 1, def, due ? env_setting_int(126) : t_waited / 1000);
    ctx.lock_gave_up_shown = 1;
    skip = true;
  }
  if (!skip) {
    // A conflict this round goes on waiting for is a notice, not a failure.
    if (lock_wait && !due && !limit_reached)
      fm_lock_wait_report(ctx, name, shown, def);
    else
      fm_error_report(ctx, name, shown, def);
  }

  // The report above has to come first, since it shows the original status and this may replace it
  // with FM_ABORT.
  if ((opt & 0x01) && fm_policy_status(*status) && !fm_silent_status(*status) && !answered_before)
    *status = FM_ABORT;

  if (limit_reached) {
    if (*status == 1 || *status == 22 || *status == 18) *status = FM_LOCK_REFUSED;
    return 1;
  }
  // Without lock_wait the round ends here, before any sleep; a due timer ends a lock wait the same
  // way.
  if (!lock_wait || due) {
    if ((opt & 0x01) && (opt & 0x04) && !hard) post(ctx, 33, 0, false);
    return 1;
  }

  const int32_t base = ctx.base_delay ? ctx.base_delay : 1000;
  // The parity of the tick count varies the pause: with the default base of 1000 it is 1300 ms on
  // an odd tick and 700 ms on an even one.
  const int32_t delay = (tick_count_get() & 1) ? base + 300 : base - 300;
  if (t_wait_callback) t_wait_callback(1);
  if (timers) {
    timers->wait(delay, (opt & 0x80) != 0, true);
  } else {
    TIMER_TBL temp(ctx.owner);
    temp.wait(delay, (opt & 0x80) != 0, true);
  }
  if (t_wait_callback) t_wait_callback(0);
  // Adds the delay asked for, not the time measured, so a sleep that ends early still counts in
  // full towards the wait limit.
  t_waited += delay;

  int interrupted = 0;
  // Read after the sleep, so that an event which arrived during it can end the wait.
  const int32_t ev = current_event(ctx);
  if ((opt & 0x02) || ((opt & 0x01) && (opt & 0x04))) interrupted = ev == 14 ? 1 : 0;
  if ((opt & 0x01) && (opt & 0x04) && !hard) {
    if (conflict) {
      if (fm_interrupt_event(ctx)) {
        if (ev == 14) {
          fm_services().exit_code_set(ctx.owner, FM_STOP, *status, 0, 'A');
          post(ctx, 33, 0, false);
        } else {
          // Both events go to the front of the queue, so 33, posted second, comes before the
          // interrupting event; swapping the two posts would reverse that.
          post(ctx, ev, static_cast<int32_t>(0xDA00DA00u), true);
          post(ctx, 33, 0, true);
        }
        interrupted = 1;
      } else if (ev == 33) {
        interrupted = 1;
      } else {
        // Any other event is cleared, and the wait goes on unless option 0x10 ends it.
        g_services.event_clear(ctx.owner);
      }
    } else if (ev == 14) {
      post(ctx, 33, 0, false);
    }
  }
  if (opt & 0x20) g_services.status_drop(ctx.owner);
  // With option 0x10 a lock wait sleeps at most once and then gives up.
  if (opt & 0x10) interrupted = 1;
  return interrupted;
}

int fm_give_up(FM_CTX& ctx, const char* name, int32_t* status, int32_t* timer, int first_pass, const DSRC_DEF* def,
               char policy, int loud) {
  // Only 17, 48 or a nonzero loud make the loop wait, and policy 'A' overrules them: status 17
  // with 'S' sleeps and retries, status 2 with 'S' gives up in the first round.
  const int lock_wait = policy == 'A' ? 0 : ((*status == 17 || *status == 48 || loud) ? 1 : 0);
  // Kept because the wait round and the mapping below may overwrite *status; the exit code or
  // ctx.last_error still needs the original cause.
  const int32_t first = *status;
  if (!fm_wait_round(ctx, name, status, lock_wait, *timer, 0, first_pass, def, loud, 0)) return 0;
  TIMER_TBL* timers = timers_of(ctx);
  // The handle is then set to -1, so the caller cannot stop or test a timer that has ended.
  if (*timer >= 0 && timers) timers->stop(*timer);
  *timer = -1;
  switch (*status) {
    case 0: case FM_ABORT: case 24: case 61: case 63: case 26:
      break;
    default:
      *status = FM_FAILED;
  }
  const uint8_t opt = ctx.fm_opts_current();
  if (opt & 0x01) {
    fm_services().exit_code_set(ctx.owner, *status, first, 0, first == 26 ? 'f' : policy);
  } else {
    ctx.last_error = first;
  }
  return 1;
}

int32_t fm_table_loop(FM_CTX& ctx, const FM_LOOP_SPEC& spec, int32_t (*op)(FM_CTX&, void*), void* arg) {
  int32_t timer = -1;
  int first_pass = 1;
  // This letter stands while the policy is not asked; an answer stays in force for later passes
  // that do not ask.
  char policy = 'S';
  ctx.answered = 0;
  ctx.error_slot = 0;
  for (;;) {
    int32_t status = op(ctx, arg);
    if (status == 0) {
      ctx.done = 1;
      TIMER_TBL* timers = timers_of(ctx);
      if (timer >= 0 && timers) timers->stop(timer);
      return 0;
    }
    if (status == 55 && spec.missing_code) {
      if (spec.def) {
        char db[DSRC_TEXT_ROOM + 1];
        dsrc_def_text_cbuf(db, spec.def, 0, DSRC_TEXT_DATABASE, nullptr);
        // The disconnect depends on the raw status 55, so it comes before the caller's code
        // replaces it.
        fm_db_disconnect(ctx, db);
      }
      status = spec.missing_code;
    }
    bool ask = spec.ask_policy && fm_policy_status(status);
    if (ask && spec.kind_tested && spec.def) {
      const uint32_t kind = dsrc_file_flags(ctx, spec.def);
      if (kind & (FILE_CTL | FILE_RPR | FILE_SNP)) ask = false;
    }
    if (ask) policy = fm_policy_ask(ctx, spec.name, spec.def, &status, nullptr, 1, 0, 0);
    // The policy answer cleared the status: the caller gets 0 although op failed.
    if (status == 0) return 0;
    // Chosen after the policy question, so the status tested is the one the policy left, and only
    // the reporting switches to the second table.
    const bool alt = spec.alt_for && spec.alt_for(status);
    const char* name = alt ? spec.alt_name : spec.name;
    const DSRC_DEF* def = alt ? spec.alt_def : spec.def;
    if (first_pass) {
      TIMER_TBL* timers = timers_of(ctx);
      // Started at the first failure only, so all retries share one deadline and an op that
      // succeeds at once starts no timer. The setting is scaled by 1000: 20 becomes 20000.
      if (timers) timer = timers->start(env_setting_int(126) * 1000, false);
    }
    if (fm_give_up(ctx, name, &status, &timer, first_pass, def, policy, 0)) return status;
    first_pass = 0;
  }
}

void fm_lock_report(FM_CTX& ctx, const char* name, int32_t status, const DSRC_DEF* def) {
  if (name) {
    fm_error_report(ctx, name, status, def);
    return;
  }
  // No name: the holder the error policy recorded.
  DB_ERR_STATE* st = err_state(ctx);
  // The holder is empty unless the last fm_policy_ask had a definition; the report then goes out
  // with an empty name.
  const std::string holder = st ? st->holder : std::string();
  if (holder.empty())
    fm_error_report(ctx, "", status, def);
  else
    fm_error_report_as(ctx, holder.c_str(), status, def);
}
