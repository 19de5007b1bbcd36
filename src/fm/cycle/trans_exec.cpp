// A transaction step in the retry loop of the error policy.
#include "fm/cycle/trans_exec.h"

#include <atomic>

#include "base/hooks/env_access.h"
#include "base/sys/timer_tbl.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/cycle/fm_wait.h"
#include "fm/fm_services.h"
#include "fm/txn/trans.h"

namespace {

TIMER_TBL* timers_of(FM_CTX& ctx) {
  return fm_services().timer_table(ctx.owner);
}

}  // namespace

int fm_trans_give_up(FM_CTX& ctx, const char* name, int32_t* status, int32_t* timer) {
  const int32_t s = *status;
  const int lock_wait = s == 1 || s == 17 || s == 18 || s == 22 || s == 48 || s == 50 ? 1 : 0;
  const int32_t first = *status;
  if (!fm_wait_round(ctx, name, status, lock_wait, *timer, 0, 0, nullptr, 0, 0)) return 0;
  TIMER_TBL* timers = timers_of(ctx);
  if (*timer >= 0 && timers) timers->stop(*timer);
  *timer = -1;
  if (*status != 0 && *status != FM_ABORT) *status = FM_FAILED;
  ctx.last_error = first;
  return 1;
}

namespace {
std::atomic<FM_TRANS_TEST_POINT> g_test_point{nullptr};
}

FM_TRANS_TEST_POINT fm_trans_test_point_set(FM_TRANS_TEST_POINT point) { return g_test_point.exchange(point); }

namespace {

// The loop after the step's first run failed with status: the policy, the
// wait rounds and the runs again. Kept out of the common road's frame.
[[gnu::noinline, gnu::cold]] int32_t trans_retry(FM_CTX& ctx, int kind, int letter, int32_t sql_key, int32_t key, int32_t no_drop, int32_t status,
                    int32_t saved_lock_step) {
  int32_t timer = -1;
  bool first = true;
  char policy = static_cast<char>(255);
  const FM_SERVICES& sv = fm_services();
  auto finish = [&](int32_t st) {
    ctx.base_delay = 0;
    ctx.lock_step = saved_lock_step;
    if (timer >= 0)
      if (TIMER_TBL* timers = timers_of(ctx)) timers->stop(timer);
    return st;
  };
  // A commit that returned 26, or whose record is gone, is not run again.
  bool not_again = kind == 6 && status == 26;
  // The lock wait's time counts from this step's first round.
  bool waited = false;
  bool ran = true;  // the first run is the caller's
  for (;;) {
    if (!ran && !(kind == 6 && not_again)) {
      status = fm_trans_step(ctx, kind, letter, sql_key, key, no_drop);
      if (kind == 6 && status == 26) not_again = true;
    }
    ran = false;
    if (status == 0) {
      ctx.done = 1;
      if (!first) ctx.wait_mark = 0;
      return finish(0);
    }
    if (!first) {
      // A lock the step met (another program's transaction holds the
      // database) is waited for as a record's is, up to the lock-wait time;
      // given up on, it is the run's failure, named as a lock.
      if (letter != 'D' && policy == 'R' && (status == 1 || status == 18 || status == 22) &&
          (ctx.fm_opts_current() & 0x08)) {
        const int32_t first_status = 1;
        status = 1;
        const int first_round = waited ? 0 : 1;
        waited = true;
        if (!fm_wait_round(ctx, "", &status, 1, timer, 0, first_round, nullptr, 0, 0)) continue;
        if (fm_background_mode() && !ctx.lock_gave_up_shown) fm_lock_gave_up_report(ctx, "", 1, nullptr, env_setting_int(126));
        ctx.lock_gave_up_shown = 0;
        if (status == 1) status = 10001;
        if (ctx.fm_opts_current() & 0x01)
          sv.exit_code_set(ctx.owner, status, first_status, 0, policy);
        else
          ctx.last_error = first_status;
        return finish(status);
      }
      const int give = letter != 'D' ? fm_give_up(ctx, "", &status, &timer, 0, nullptr, 'S', 0)
                                     : fm_trans_give_up(ctx, "", &status, &timer);
      if (give) {
        if (policy == 'R') {
          const char task = sv.task_policy_letter(ctx.owner);
          policy = fm_policy_letter(ctx, status, task);
        }
        return finish(status);
      }
    }
    if (kind == 6 && fm_trans_kind_test(ctx, 0, key) == 0) {
      const int32_t held = ctx.lock_step;
      ctx.lock_step = 0;
      const char task = sv.task_policy_letter(ctx.owner);
      policy = fm_policy_letter(ctx, status, task);
      ctx.lock_step = held;
      if (ctx.lock_messages == 1) fm_lock_report(ctx, nullptr, status, nullptr);
      if (policy != 'R') return finish(status);
      // The commit's record is gone (a deferred one goes with its failed
      // flush): the loop only waits or gives up, as after a 26.
      not_again = true;
    } else if (fm_policy_status(status) && letter != 'D') {
      policy = fm_policy_ask(ctx, "", nullptr, &status, nullptr, 1, 0, kind != 6 && saved_lock_step ? 1 : 0);
      if (status == 0) return finish(0);
    }
    if (first) {
      TIMER_TBL* timers = timers_of(ctx);
      if (timers) timer = timers->start(env_setting_int(126) * 1000, false);
    }
    first = false;
  }
}

}  // namespace

// The common road: the step succeeds at its first run.
int32_t fm_trans_exec(FM_CTX& ctx, int kind, int letter, int32_t sql_key, int32_t key, int32_t no_drop) {
  if (FM_TRANS_TEST_POINT point = g_test_point.load(std::memory_order_relaxed))
    if (const int32_t st = point(kind, sql_key, key)) return st;
  ctx.error_slot = 0;
  ctx.answered = 0;
  const int32_t saved_lock_step = ctx.lock_step;
  if (kind == 6) ctx.lock_step = 1;
  ctx.base_delay = letter != 'D' ? 2000 : (kind == 6 ? 4000 : 3000);
  ctx.lock_gave_up_shown = 0;
  const int32_t status = fm_trans_step(ctx, kind, letter, sql_key, key, no_drop);
  if (status != 0) return trans_retry(ctx, kind, letter, sql_key, key, no_drop, status, saved_lock_step);
  ctx.done = 1;
  ctx.base_delay = 0;
  ctx.lock_step = saved_lock_step;
  return 0;
}
