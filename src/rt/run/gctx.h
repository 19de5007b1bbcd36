// GCTX: the global context of one runtime thread, and in server mode of
// one client session. It holds everything a running application needs but
// the shared application table: the runtime object RT, the data-layer
// context, the evaluator, the task tree, the event manager and its queues,
// the timers, the stack of current applications, the environment record,
// the security manager and the message sink. Each member is built with the
// context as its owner.
//
// The calling thread's context sits in a thread-local slot (gctx_current;
// GCTX_USE sets it for a scope). The first context built with id -1.0 is
// the default context: its environment record is the settings layer's main
// record. A context built with id 0 takes a new id from the server's
// context table (GCTX_SERVICES::new_id) and sets its own-id flag. Every
// context but the default one starts from a copy of the default's
// environment record (under the INI lock), its own first action level,
// and opens the translation file of its language.
//
// The first context of the process makes the process-wide tables (the
// server's context table and registry); the last one to go frees them.
// A context is used by one thread at a time.
//
// A context is made and ended at the top of the runtime (rt/context.cpp):
// after the run layer's part (begin) come the members of the dispatch layer
// and the printing layer's state (rt_ctx_members_make, rt/run_table.h);
// they go, with the operation engine's and the instance's state, before
// the run layer's end.
#pragma once

#include <cstdint>

#include "base/core/fatal.h"
#include "base/sys/file_tbl.h"
#include "base/sys/temp_files.h"
#include "base/sys/timer_tbl.h"
#include "base/sys/translation_file.h"
#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "fm/ctx/fm_ctx.h"
#include "repository/apps/app_open.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_q.h"
#include "rt/event/msg_sink.h"
#include "rt/run/rt.h"
#include "rt/task/task_tree.h"
#include "settings/ctx_member.h"
#include "settings/env_record.h"
#include "settings/lognames.h"
#include "settings/param_dict.h"
#include "settings/users/usr_security.h"

inline constexpr double GCTX_DEFAULT_ID = -1.0;
inline constexpr int32_t GCTX_NAME_MAX = 128;

struct HANDLER_RUN;
struct EVT_SNAPSHOT;

// What the context asks of the application server and of the libraries
// outside the system. The request broker installs it whole
// (ctx_mgr_services_install) before any thread starts.
struct GCTX_SERVICES {
  // The process-wide tables the first context makes and the last one
  // frees (the server's context table and registry).
  void (*process_tables_make)() = nullptr;
  void (*process_tables_free)() = nullptr;
  // A new context id for a context built with id 0: the request broker's
  // context table numbers auxiliary contexts (ctx_mgr_services_install).
  double (*new_id)() = nullptr;
  // The context table's lock and the id of the context whose name equals
  // name without regard to case (0 when none; lock_held: the caller holds
  // the lock). The lock does nothing, and no name is found, while no
  // context table exists.
  void (*table_lock)() = nullptr;
  void (*table_unlock)() = nullptr;
  double (*id_by_name)(const char* name, int lock_held) = nullptr;
  // The application-server object of a context, made on demand; whether
  // it serves.
  CTX_MEMBER* (*appsrv_make)(GCTX* ctx) = nullptr;
  bool (*appsrv_serving)(GCTX* ctx, CTX_MEMBER* appsrv) = nullptr;
};
GCTX_SERVICES gctx_services_set(const GCTX_SERVICES& services);
const GCTX_SERVICES& gctx_services();

// A member that a layer above the context makes at its first use (the flow
// monitor's object); freed when the context goes.
struct CTX_MEMBER_SLOT {
  CTX_MEMBER* member = nullptr;
  CTX_MEMBER_SLOT() = default;
  CTX_MEMBER_SLOT(const CTX_MEMBER_SLOT&) = delete;
  CTX_MEMBER_SLOT& operator=(const CTX_MEMBER_SLOT&) = delete;
  ~CTX_MEMBER_SLOT() { delete member; }
};

class GCTX {
 public:
  explicit GCTX(double id);
  ~GCTX();
  GCTX(const GCTX&) = delete;
  GCTX& operator=(const GCTX&) = delete;

  double context_id() const { return id_; }
  bool is_default() const;
  // A default context exists and this context is another one.
  bool not_default() const;
  // The id was drawn from the context table.
  bool own_id() const { return own_id_ != 0; }
  bool generated_id() const { return own_id_ != 0; }

  // ---- uses by a thread (application server) ----
  void use_begin();
  void use_end();
  bool in_use() const { return in_use_ != 0; }

  // ---- the application-server members ----
  CTX_MEMBER* appsrv_make();
  void appsrv_release();
  bool is_app_server();

  // The component settings layer reloaded for the application on top of
  // the stack of current applications.
  void settings_restore();

  // Takes the name (at most 128 characters kept) unless another context
  // holds it: 1 when this context now has the name, else 0 (name unchanged).
  int32_t name_set(const char* name, int32_t length);
  const char* name() const { return name_; }

  CTL_STACK& ctl_stack() { return apps.stack; }
  // An application made current for a while on the stack of current
  // applications (nothing on the full stack), and the top taken off again
  // (nothing on the empty stack).
  void app_push(int32_t app);
  void app_pop();
  // Completes the data-layer context once: every context but the default
  // one does so at its construction; start-up does it for the default
  // context after the settings are loaded. Until then the data layer's
  // services treat the context as having none (local files only).
  void fm_start();
  // The timer table and the event manager's timer slots take
  // "SpecialMaxTimers" again: start-up calls it for the default context,
  // made before the settings were loaded; every other context is made
  // with the setting.
  void timers_setting_take();
  // Undoes fm_start (the context's end does it too).
  void fm_stop();
  bool fm_started() const { return fm_started_; }

 private:
  // The id given, or a new one from the context table for 0.
  static double id_take(double id);
  // The run layer's part of the making and of the end.
  void begin();
  void end();

  const double id_;
  int32_t own_id_ = 0;

 public:
  // ---- members, in order ----
  // The flow monitor's object of the context: first, so that it is freed
  // after every member that may still log while it goes.
  CTX_MEMBER_SLOT monitor;
  CTX_MEMBER* appsrv = nullptr;      // the application-server object, owned
  CTX_MEMBER* bc_session = nullptr;  // browser-client session, owned; released before appsrv
  RT rt;
  FM_CTX fm;
  EXP_CTX evaluator;
  TASK_TREE tree;
  HANDLER_RUN* handler_run = nullptr;  // the handler runner, made by its layer
  EVT_SNAPSHOT* snapshot = nullptr;    // the pending handler, made by its layer
  CTX_MEMBER* dv_caches = nullptr;     // the subforms' data-view caches, made by the online loops, owned
  CTX_MEMBER_SLOT ws_certs;           // the web-service calls' client certificate store, made by the call operation
  CTX_MEMBER* gui = nullptr;           // the window layer's drawing tables, made by its layer, owned
  EVENT_Q queue;
  EVENT_Q queue2;
  EVENT_Q* queue3 = nullptr;
  EVENT_CTX events;
  NUM_CTX num;
  FILE_TBL files;
  TEMP_FILES temp_files;
  LOGICAL_NAMES lognames;
  TIMER_TBL timers;
  TRANSLATION_FILE translation;
  APP_CTX apps;  // the stack of current applications and the context's application state
  PARAM_DICT params;  // "CTX" is "DefaultContext" in the default context
  WIN_FATAL win_fatal;  // with the abnormal-end flag (teardown_done)
  void* log_sink = nullptr;
  ENV_RECORD env;
  PARAM_DICT overrides;  // "[" section "]" key: the run-time overrides
  USR_SECURITY security;
  MSG_SINK msgs;
  // On: the OEM/ANSI padded copies use the platform's code-page conversion
  // when no conversion tables are loaded.
  int32_t oem_switch = 0;
  int32_t builtin_state[3] = {1, 0, 1};
  void* words52_ptr = nullptr;
  int32_t words52[2] = {0, 0};

 private:
  char name_[GCTX_NAME_MAX + 1] = {};
  int32_t words55_[2] = {0, 0};
  int32_t in_use_ = 0;
  bool first_ = false;
  bool fm_started_ = false;
};

// The calling thread's context, or null.
GCTX* gctx_current();
// The default context, or null.
GCTX* gctx_default();
// The calling thread's context, else the default context.
GCTX* gctx_current_or_default();
// ctx itself, else the calling thread's, else the default context.
inline GCTX* gctx_of(GCTX* ctx) { return ctx ? ctx : gctx_current_or_default(); }
// Process-wide contexts alive (the first made the process tables).
int32_t gctx_count();

// Makes a context the calling thread's (its environment record the
// thread's record) for the scope, and puts the previous one back.
class GCTX_USE {
 public:
  explicit GCTX_USE(GCTX* ctx);
  ~GCTX_USE();
  GCTX_USE(const GCTX_USE&) = delete;
  GCTX_USE& operator=(const GCTX_USE&) = delete;

 private:
  GCTX* previous_;
  ENV_RECORD* previous_env_;
};

// Runs work in the context on the calling thread with the context's top
// catch: an error that escapes the work ends the context through the fatal
// exit with its text. In server mode (a context other than the default one
// in background mode) only this context ends: the fatal exit releases it
// and ends the calling thread (plat::thread_exit, caught at the top of a
// plat::thread); otherwise the process ends. 0 when the work returned.
int32_t gctx_run(GCTX* ctx, void (*work)(GCTX* ctx, void* data), void* data);
