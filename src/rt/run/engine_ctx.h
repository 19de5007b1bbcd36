// ENGINE_CONTEXT: the context of one runtime thread, and in server mode of
// one client session, as far as the foundation and the settings layer reach
// it today: the members their services ask for, each built with the
// context as its owner. The task runtime's GCTX takes these members over,
// in this order, with the rest of the context around them.
//
// The lower layers hold a context as an opaque GCTX pointer; gctx() gives
// the one that stands for this record and of() turns it back.
//
// One context is the default context: the first one built with id -1.0
// (start-up builds it for the main thread). Its environment record is the
// main record of the settings layer. Every other context is a session
// context whose environment record starts as a copy of the default's (taken
// under the INI lock) and which opens the translation file of its language.
//
// A context is used by one thread at a time; ENGINE_CONTEXT_USE makes it
// the calling thread's context.
#pragma once

#include "base/core/fatal.h"
#include "base/sys/file_tbl.h"
#include "base/sys/temp_files.h"
#include "base/sys/timer_tbl.h"
#include "base/sys/translation_file.h"
#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "settings/env_record.h"
#include "settings/lognames.h"
#include "settings/param_dict.h"
#include "settings/users/usr_security.h"

class FM_CTX;
class GCTX;

inline constexpr double ENGINE_DEFAULT_CONTEXT_ID = -1.0;

class ENGINE_CONTEXT {
 public:
  // The context numbered id (the context table of the application server
  // gives session contexts their numbers).
  explicit ENGINE_CONTEXT(double id);
  ~ENGINE_CONTEXT();
  ENGINE_CONTEXT(const ENGINE_CONTEXT&) = delete;
  ENGINE_CONTEXT& operator=(const ENGINE_CONTEXT&) = delete;

  GCTX* gctx() { return reinterpret_cast<GCTX*>(this); }
  static ENGINE_CONTEXT* of(GCTX* ctx) { return reinterpret_cast<ENGINE_CONTEXT*>(ctx); }

  double context_id() const { return id_; }
  // This is the default context.
  bool is_default() const;
  // A default context exists and this is another one.
  bool not_default() const;
  // The number was drawn from the context table rather than given (never
  // so until the context table stands).
  bool generated_id() const { return own_id_; }

 private:
  const double id_;
  const bool own_id_ = false;

 public:
  EXP_CTX evaluator;
  NUM_CTX num;
  FILE_TBL files;
  TEMP_FILES temp_files;
  LOGICAL_NAMES lognames;
  TIMER_TBL timers;
  TRANSLATION_FILE translation;
  WIN_FATAL win_fatal;
  ENV_RECORD env;
  PARAM_DICT overrides;  // "[" section "]" key: the run-time overrides
  USR_SECURITY security;
  // The context's data-layer context once one is started (fm_init done) by
  // the layer that runs its tasks; not owned. Null: the data layer's
  // services for this context work on local files only.
  FM_CTX* data_layer = nullptr;
};

// The calling thread's context, or null.
ENGINE_CONTEXT* engine_context_current();
// The default context, or null.
ENGINE_CONTEXT* engine_context_default();
// The context a service is asked for: ctx itself, else the calling
// thread's, else the default context (null when there is none).
ENGINE_CONTEXT* engine_context_of(GCTX* ctx);

// Makes a context the calling thread's (its environment record the
// thread's record) for the scope's lifetime, and puts the previous one back.
class ENGINE_CONTEXT_USE {
 public:
  explicit ENGINE_CONTEXT_USE(ENGINE_CONTEXT* ctx);
  ~ENGINE_CONTEXT_USE();
  ENGINE_CONTEXT_USE(const ENGINE_CONTEXT_USE&) = delete;
  ENGINE_CONTEXT_USE& operator=(const ENGINE_CONTEXT_USE&) = delete;

 private:
  ENGINE_CONTEXT* previous_;
  ENV_RECORD* previous_env_;
};
