/*
 * Holds the state that the monitors share (flags, pause marks, user counter, log lock) and finds
 * the monitor object of a context. Lookups fall back to one object without an owner, so callers
 * get a usable monitor even where no context exists. start() and stop() are paired through the
 * user counter: the first user loads the settings and turns the logging switch on, and the stop
 * for which the counter's release reports true undoes this.
 */
#include <cstring>

#include "base/core/init_counter.h"
#include "monitor/flwmtr.h"
#include "monitor/flwmtr_texts.h"
#include "monitor/monitor_services.h"
#include "monitor/settings/flwmtr_settings.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"

namespace {

CRITSEC g_log_lock;
FLWMTR_STATE g_state;
INIT_COUNTER g_users;

// The position is the flag index used by flwmtr_flag_index and by the bits of the remote mask, so
// entries must not be reordered on their own.
const char* const kFlagKeys[FLWMTR_FLAG_COUNT] = {
    "BeginMSG", "EndMSG", "TaskMSG", "FlowMSG",    "ViewMSG",      "RecomputeMSG", "OperationsMSG",
    "LogBrowser", "LogMSG", "TransCacheMSG", "TriggerEvent", "BackgroundMSG", "Debug",
};

// The log's object for lines logged where no context exists (before the
// default context is made, after it is gone).
FLWMTR& own_main() {
  // Built on the first call. Its null owner makes env() use the bound or main record and
  // context_id() the default id.
  static FLWMTR monitor(nullptr);
  return monitor;
}

}  // namespace

FLWMTR_STATE& flwmtr_state() { return g_state; }
CRITSEC* flwmtr_log_lock() { return &g_log_lock; }

void flwmtr_state_reset() {
  // The users' counter first: a start takes it before the log lock.
  while (g_users.count() > 0) g_users.release(true);
  CS_GUARD hold(&g_log_lock);
  hold.enter();
  g_state = FLWMTR_STATE{};
  // Takes the operation-name lock while the log lock is held, so code holding the name lock must
  // not wait for the log lock.
  flwmtr_op_names_reset();
  flwmtr_switch_on.store(0);
  flwmtr_switch_remote.store(0);
}

// ---- flags ----------------------------------------------------------------------

int flwmtr_flag_index(int id) {
  // For example, 1250 gives 4, "ViewMSG". An id that matches no case gives 0, the index that 1246
  // has too.
  if (id >= 1246 && id <= 1254) return id - 1246;
  if (id == 1418) return FLWMTR_FLAG_TRANS_CACHE;
  if (id == 1255 || id == FLWMTR_PSEUDO_ID) return FLWMTR_FLAG_TRIGGER;
  return 0;
}

const char* flwmtr_flag_key(int index) {
  return index >= 0 && index < FLWMTR_FLAG_COUNT ? kFlagKeys[index] : nullptr;
}

void flwmtr_remote_flags_set(int mask) {
  CS_GUARD hold(&g_log_lock);
  hold.enter();
  // Replaces the whole set: mask 5 turns flags 0 and 2 on and the rest off.
  for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) g_state.remote_flags[i] = (mask >> i) & 1;
}

void flwmtr_remote_pause(int on) {
  CS_GUARD hold(&g_log_lock);
  hold.enter();
  g_state.remote_paused = on ? 1 : 0;
}

void flwmtr_remote_logged_in(int on) { flwmtr_switch_remote.store(on ? 1 : 0); }

// ---- contexts ----------------------------------------------------------------------

FLWMTR* flwmtr_of(GCTX* context) {
  if (FLWMTR* m = monitor_of_context(gctx_of(context))) return m;
  return &own_main();
}

FLWMTR* flwmtr_current() { return flwmtr_of(nullptr); }

FLWMTR* flwmtr_main() {
  if (FLWMTR* m = monitor_of_context(gctx_default())) return m;
  return &own_main();
}

// Reads the local flag alone; the remote flags have no influence.
bool flwmtr_logmsg_on() { return flwmtr_state().local_flags[FLWMTR_FLAG_LOG].load() != 0; }

bool flwmtr_background() { return env_globals().background_mode != 0; }

// ---- the object ----------------------------------------------------------------------

FLWMTR::FLWMTR(GCTX* owner) : owner(owner) {}

ENV_RECORD* FLWMTR::env() const {
  if (owner) return &owner->env;
  if (ENV_RECORD* bound = env_current()) return bound;
  return env_main();
}

const char* FLWMTR::monitor2file() const {
  // The override wins over the environment's name, and through it also decides window_mode().
  if (file_override) return FLWMTR_ACTIVITY_LOG;
  const ENV_RECORD* e = env();
  return e ? e->k.monitor2file : nullptr;
}

bool FLWMTR::window_mode() const {
  const char* name = monitor2file();
  return !name || !*name;
}

double FLWMTR::context_id() const { return owner ? owner->context_id() : GCTX_DEFAULT_ID; }

void FLWMTR::start(int quiet) {
  // A later user returns here without unlock(); the first one must reach the unlock() at the end.
  // A quiet start resets the pause and the depth but leaves the switch off.
  if (!g_users.first_use()) return;
  const MONITOR_SERVICES& s = monitor_services();
  g_state.paused = 0;
  if (monitor_tree_active(owner)) task_depth = monitor_tree_depth(owner);
  if (!quiet) {
    flwmtr_settings_load();
    // Asked after the settings are loaded, so that a file name set by them counts.
    if (window_mode() && s.window_start) s.window_start();
    flwmtr_switch_on.store(1);
    if (flwmtr_background() && s.context_register) s.context_register(0.0);
  }
  g_users.unlock();
}

void FLWMTR::stop() {
  if (!g_users.release(true)) return;
  const MONITOR_SERVICES& s = monitor_services();
  // Settings are saved in window mode only, and before the window is stopped.
  if (window_mode()) flwmtr_settings_save();
  nesting = 0;
  task_depth = 0;
  flwmtr_switch_on.store(0);
  if (s.contexts_clear) s.contexts_clear();
  if (s.window_stop) s.window_stop();
}
