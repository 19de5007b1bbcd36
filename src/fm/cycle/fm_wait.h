// The failure road of data-layer operations: the policy question, the
// wait round between repeats with its lock messages, the give-up mapping,
// and the retry loops of the table-level operations.
#pragma once

#include <cstdint>

#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"

class DB_ERR_STATE;

// What the wait round asks of the task runtime and its event manager
// (layers above the data layer). rt installs the table whole at start-up
// (fm_wait_services_install), before any thread starts; the setter returns
// the previous table. The read-back test of the start-up checks every entry.
struct FM_WAIT_SERVICES {
  // The database-error state of the context's runtime while it has a
  // current runtime task; null when it has none (the policy then answers
  // with the default letter).
  DB_ERR_STATE* (*err_state)(GCTX* ctx) = nullptr;
  // The context's current event code.
  int32_t (*current_event)(GCTX* ctx) = nullptr;
  // Posts an internal event with a key word (at the front of the queue
  // when front is set).
  void (*event_post)(GCTX* ctx, int32_t code, int32_t word, bool front) = nullptr;
  // Clears the current event.
  void (*event_clear)(GCTX* ctx) = nullptr;
  // Drops the temporary status-line message.
  void (*status_drop)(GCTX* ctx) = nullptr;
};
FM_WAIT_SERVICES fm_wait_services_set(const FM_WAIT_SERVICES& services);
const FM_WAIT_SERVICES& fm_wait_services();

// The calling thread's wait callback: called with 1 before the wait round
// sleeps between two tries of a locked record and with 0 after it (the
// online loop's wait actions, registered while the loop runs and put back
// as it ends). Returns the previous callback; null: none.
using FM_WAIT_CALLBACK = void (*)(int32_t flag);
FM_WAIT_CALLBACK fm_wait_callback_set(FM_WAIT_CALLBACK cb);

// The final statuses of the failure road (FM_FAILED, FM_ABORT, FM_STOP)
// are in fm/ctx/fm_cycle.h.
// A wait that no time-out ends is cut at the wait limit with this status.
inline constexpr int32_t FM_LOCK_REFUSED = 17;
// The wait limit (fm_wait_limit_ms, fm/ctx/fm_cycle.h) ends a wait that
// the retry time does not.

bool fm_silent_status(int32_t status);

char fm_policy_ask(FM_CTX& ctx, const char* name, const DSRC_DEF* def, int32_t* status, VAL_BUF* position, int ask,
                   int refetch, int closing);
int fm_wait_round(FM_CTX& ctx, const char* name, int32_t* status, int lock_wait, int32_t timer, int trans_arg,
                  int first_pass, const DSRC_DEF* def, int loud, int quiet);
int fm_give_up(FM_CTX& ctx, const char* name, int32_t* status, int32_t* timer, int first_pass, const DSRC_DEF* def,
               char policy, int loud);
int fm_interrupt_event(FM_CTX& ctx);
// The policy letter of a status with the task's own letter.
char fm_policy_letter(FM_CTX& ctx, int32_t status, char task_letter);
// Shows the lock-conflict report of a status; a null name: with the
// holder's description that the policy recorded.
void fm_lock_report(FM_CTX& ctx, const char* name, int32_t status, const DSRC_DEF* def);

// One table-level loop: runs op until it succeeds or the policy gives up.
struct FM_LOOP_SPEC {
  const char* name;         // shown in messages
  const DSRC_DEF* def;      // or null
  int32_t missing_code;     // what status 55 becomes (0: stays)
  bool ask_policy;
  bool kind_tested;         // control, "RPR" and "SNP" tables are not asked
  // A second table that the statuses alt_for selects are reported for
  // when the loop gives up (null: none); the policy is asked for the first.
  const char* alt_name = nullptr;
  const DSRC_DEF* alt_def = nullptr;
  bool (*alt_for)(int32_t status) = nullptr;
};
int32_t fm_table_loop(FM_CTX& ctx, const FM_LOOP_SPEC& spec, int32_t (*op)(FM_CTX&, void*), void* arg);

