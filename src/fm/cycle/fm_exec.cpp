// fm_exec: the record-operation dispatcher and its failure road.
#include <cstdlib>
#include <cstring>

#include "base/hooks/env_access.h"
#include "base/sys/timer_tbl.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/def/dsrc_options.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/ctx/write_serial.h"
#include "fm/cycle/fm_wait.h"
#include "fm/cycle/record_ops.h"
#include "fm/cycle/table_ops.h"
#include "fm/txn/rec_cache.h"
#include "fm/txn/trans.h"
#include "fm/fm_services.h"
#include "fm/gw/dbms_table.h"

namespace {

// The status of a letter that no operation serves.
constexpr int32_t FM_NOT_ALLOWED = 23;

using FM_OP_FN = int32_t (*)(FM_CTX& ctx, FM_OPREC* rec);

// Sets *known to false only for an unserved letter, which lets the caller tell that from an
// operation that itself returned 23.
int32_t run_letter(FM_CTX& ctx, char letter, FM_OPREC* rec, bool* known) {
  FM_OP_FN fn = nullptr;
  *known = true;
  switch (letter) {
    case 'p': {
      if (!rec->options.is_flag_set(OPT_NO_CACHE)) {
        const int32_t r = fm_table_open(ctx, rec);
        if (r == 0) rec->opened = 1;
        return r;
      }
      // The open runs without a cache handle, and the record's own handle is put back afterwards
      // whether or not the open worked.
      const int32_t handle = rec->cache_handle;
      rec->cache_handle = -1;
      const int32_t r = fm_table_open(ctx, rec);
      rec->cache_handle = handle;
      if (r == 0) rec->opened = 1;
      return r;
    }
    case 'r': {
      // Unlike in 'p', the handle is not restored after the close. `opened` changes only when the
      // close succeeds.
      if (rec->options.is_flag_set(OPT_NO_CACHE)) rec->cache_handle = -1;
      const int32_t r = fm_table_close(ctx, rec);
      if (r == 0) rec->opened = 0;
      return r;
    }
    case 'b': fn = fm_cursor_define; break;
    case 'e': fn = fm_cursor_release; break;
    case 'o': fn = fm_cursor_open; break;
    case 'c': fn = fm_cursor_close; break;
    case 'F': fn = fm_fetch_next; break;
    case 'G': fn = fm_get_again; break;
    case 'k': fn = fm_key_op; break;
    case 'H': return rec_cache_reset(ctx, rec->cache_handle);
    case 'I':
    case 'U':
    case 'D': {
      const int32_t r = letter == 'I' ? fm_insert(ctx, rec) : letter == 'U' ? fm_update(ctx, rec) : fm_delete(ctx, rec);
      // Noted after the operation and whatever its status, so even a failed write makes readers
      // treat their kept records as possibly changed.
      fm_write_note(ctx, rec);
      return r;
    }
    case 'u': fn = fm_lock_step; break;
    default:
      *known = false;
      return FM_NOT_ALLOWED;
  }
  return fn(ctx, rec);
}


// A fetch that finds no further record ('F', 60) has its answer: it ends
// as the failure road would end it (the task's exit code and the last
// error set, the wait words cleared), without that road's policy, timer
// and wait round, which do nothing for it. False when the round would
// show it (option bit 0x40 shows the silent statuses too): the full road
// runs then.
bool scan_end(FM_CTX& ctx, uint8_t opt) {
  if ((ctx.fm_opts_current() & 0x40) && ctx.lock_messages != 0 && !ctx.answered) return false;
  ctx.lock_gave_up_shown = 0;
  ctx.lock_messages = 1;
  ctx.ctl_table = 0;
  if (opt & 0x01) {
    fm_services().exit_code_set(ctx.owner, 60, 60, 0, 'S');
  }
  ctx.last_error = 60;
  ctx.wait_mark = 0;
  return true;
}

}  // namespace

// The common road: the operation succeeds at its first run.
int32_t FM_CTX::fm_exec(char letter, FM_OPREC* rec, int no_policy) {
  // Read once and handed to the failure road, so the whole operation works with the same options.
  const uint8_t opt = fm_opts_current();
  msg_toggle = 1;
  answered = 0;
  error_slot = 0;
  if (!rec) return FM_NOT_ALLOWED;
  // The table as it stood before the operation ran.
  DSRC_DEF* def = rec->open_table ? rec->open_table->def : nullptr;
  error_words[0] = error_words[1] = 0;
  bool known = true;
  const int32_t status = run_letter(*this, letter, rec, &known);
  if (status != 0) {
    // A caller that passed no_policy skips this shortcut; fm_exec_failed then returns its 60 at
    // once, without setting an exit code or last_error.
    if (status == 60 && letter == 'F' && !no_policy && scan_end(*this, opt)) return 60;
    return fm_exec_failed(letter, rec, def, no_policy, status, known, opt);
  }
  done = 1;
  wait_mark = 0;
  return 0;
}

// Each pass takes a failed status, asks the policy for a letter and lets the wait round decide
// between giving up and another run. Status and letter are changed on the way, so what a later
// pass sees may differ from what the caller passed. A null def is allowed: names stay empty and
// the DBMS is looked up as -1.
int32_t FM_CTX::fm_exec_failed(char letter, FM_OPREC* rec, DSRC_DEF* def, int no_policy, int32_t status, bool known, uint8_t opt) {
  const FM_SERVICES& sv = fm_services();
  TIMER_TBL* timers = nullptr;  // looked up on the failure road only
  int32_t timer = -1;
  bool first_pass = true;
  char policy = 'S';
  int may_ask = 1;
  int deferred = 0;
  int close_flag = 0;
  bool recover_once = true;
  bool ran = true;  // the first run is the caller's
  // Ends the road when the operation has succeeded, stopping the retry timer if one was started.
  auto finish = [&](int32_t result) {
    if (timer >= 0 && timers) timers->stop(timer);
    timer = -1;
    wait_mark = 0;
    return result;
  };
  for (;;) {
    if (!ran) {
      error_words[0] = error_words[1] = 0;
      known = true;
      status = run_letter(*this, letter, rec, &known);
    }
    ran = false;
    if (letter == 'r') close_flag = 1;
    if (status == 0) {
      done = 1;
      return finish(0);
    }
    // An operation letter the dispatcher does not know is a caller's fault:
    // it fails at once.
    if (no_policy || !known) return status;

    // With a lock step set and a task transaction pending, a write goes to the policy with may_ask
    // off and to the wait round as deferred.
    if ((letter == 'D' || letter == 'I' || letter == 'U') && lock_step && sv.task_trans_pending(owner)) {
      may_ask = 0;
      deferred = 1;
    }
    // Status 55 drops the database connection. An insert or a cursor open outside a transaction is
    // then run once more if the service allows it; otherwise, or if 55 comes back, the failure
    // goes on as 15.
    if (status == 55) {
      char dbname[129];
      int32_t len = 0;
      if (def) {
        dsrc_def_text_cbuf(text_scratch.text, def, 0, DSRC_TEXT_DATABASE, &len);
        // Leaves room for the terminator in the 129 bytes.
        if (len > 128) len = 128;
        std::memcpy(dbname, text_scratch.text, static_cast<std::size_t>(len));
      }
      dbname[len] = 0;
      fm_db_disconnect(*this, dbname);
      const bool retry = sv.missing_table_retry && sv.missing_table_retry(owner) != 0;
      const bool in_trans = fm_trans_active(*this, 1) != 0;
      if (recover_once && (letter == 'I' || letter == 'o') && retry && !in_trans) {
        recover_once = false;
        // first_pass is still true here, so this rerun uses up no retry time: the timer has not
        // been started.
        continue;
      }
      status = 15;
    }
    const DBMS_ENTRY* entry = dbms_entry(def ? def->dbms : -1);
    uint32_t kind = 0;
    int refetch = 0;
    // For 'k' the flags stay 0, so the file-flag test below never keeps a key operation from the
    // policy.
    if (letter != 'k') {
      kind = def ? dsrc_file_flags(*this, def) : 0;
      const bool locked = status == 1 || status == 22 || status == 18;
      const char task = sv.task_kind(owner);
      const bool reads =
          letter == 'F' || letter == 'G' || (rec->options.is_flag_set(OPT_ONE_RECORD) && letter == 'o');
      // Set only for a read that met a lock (1, 18 or 22) under task kind 'B'. A cursor open
      // counts as a read when the record has OPT_ONE_RECORD.
      refetch = locked && task == 'B' && reads ? 1 : 0;
    }
    // If the policy is not asked in this pass, `policy` keeps its value: 'S' at first, or the
    // letter of an earlier pass.
    if (fm_policy_status(status) && !(kind & (FILE_CTL | FILE_RPR | FILE_SNP))) {
      char name[DSRC_TEXT_ROOM + 1] = {};
      if (def) dsrc_def_text_cbuf(name, def, 0, DSRC_TEXT_NAME, nullptr);
      policy = fm_policy_ask(*this, name, def, &status, rec->position, may_ask, refetch, close_flag);
    }
    // fm_policy_ask gets the status by address and may clear it, which counts as success.
    if (status == 0) {
      done = 1;
      return finish(0);
    }
    // Started on the first pass only, so the time limit covers all retries together and not each
    // one.
    if (first_pass) timers = sv.timer_table(owner);
    if (first_pass && timers) {
      const int32_t seconds = env_setting_int(126);  // RetryOperationTime
      timer = timers->start(seconds * 1000, false);
    }
    const bool lock_status = status == 1 || status == 22 || status == 18 || status == 49 || status == 48;
    const int lock_wait = policy == 'R' && lock_status && (opt & 0x08) ? 1 : 0;
    // Keeps the status from before the wait round, which may change it; last_error and the exit
    // code report this one.
    int32_t first_status = status;
    ctl_table = dsrc_def_option_yes(def, "CTL") ? 1 : 0;
    char name[DSRC_TEXT_ROOM + 1] = {};
    // Statuses 9 and 10 are reported with the database's name, the others with the table's.
    if (def) dsrc_def_text_cbuf(name, def, 0, (status == 9 || status == 10) ? DSRC_TEXT_DATABASE : DSRC_TEXT_NAME,
                                nullptr);
    bool was22 = false;
    // From here on 22 is handled as 1; was22 remembers the difference for the refetch at the end
    // of the loop.
    if (status == 22) {
      status = 1;
      first_status = 1;
      was22 = true;
    }
    if (lock_wait && first_pass) wait_mark = 1;
    const int give_up = fm_wait_round(*this, name, &status, lock_wait, timer, dbms_is_b(entry) ? 1 : 0,
                                      first_pass ? 1 : 0, def, 0, deferred);
    lock_messages = 1;
    if (give_up) {
      // The retries are over, so 'R' no longer fits and a closing letter is chosen, unless option
      // 0x10 keeps it.
      if (policy == 'R' && !(opt & 0x10)) {
        const char task = sv.task_policy_letter(owner);
        policy = fm_policy_letter(*this, status, task);
      }
      ctl_table = 0;
      if (timer >= 0 && timers) timers->stop(timer);
      timer = -1;
      // Reduces the status to the few that callers get back. Status 1 on a fetch stays 1, on 'U'
      // it becomes 10001, and on 'D' it becomes 10001 only under policy 'A' or 'B'. A status not
      // listed, such as 15, ends as 10001.
      int32_t final_status;
      if (status == 40) {
        final_status = 10003;
      } else if ((opt & 0x01) && !(opt & 0x04) && status == 2) {
        final_status = 10001;
      } else {
        switch (status) {
          case 47: case 2: case 60: case 10002: case 57: case 7: case 58: case 6: case 46:
            final_status = status;
            break;
          default:
            final_status = status == 1 && letter != 'U' ? 1 : 10001;
        }
      }
      // Status 2 reaches the caller only from a key operation whose transaction test is false.
      if (final_status == 2) {
        const bool keyed = letter == 'k';
        if (!keyed || fm_trans_kind_test(*this, 0, rec->trans_key))
          final_status = 10001;
      }
      if (final_status == 57 || final_status == 58 || final_status == 7 || final_status == 6) final_status = 10001;
      if (final_status == 1 && (letter == 'I' || letter == 'U' || letter == 'D') && (policy == 'A' || policy == 'B'))
        final_status = 10001;
      // A lock waited for until the time-out: the run's failure says so.
      if (lock_wait && fm_background_mode() && !lock_gave_up_shown)
        fm_lock_gave_up_report(*this, name, 1, def, env_setting_int(126));
      // Cleared after the report test above, so that the next operation's time-out can be reported
      // again.
      lock_gave_up_shown = 0;
      if (opt & 0x01) sv.exit_code_set(owner, final_status, first_status, 0, policy);
      last_error = first_status;
      wait_mark = 0;
      return final_status;
    }
    // With a position at hand the retry becomes 'G', which gets the same record again instead of
    // fetching onward. The letter stays 'G' for later passes.
    if (letter == 'F' && (dbms_is_b(entry) || was22) && rec->position) {
      if (rec->position->is_null == 0)
        letter = 'G';
      else
        rec->position->is_null = 0;
    }
    first_pass = false;
  }
}
