// The handler runner of a context and the pending handler it runs: a
// match of the runtime event is stored as the pending handler
// (EVT_SNAPSHOT) and HANDLER_RUN runs it, asks the runtime event for the
// next handler of the same event, stores that one, and so on, until no
// handler is left, a handler stops the chain or an exit is pending.
//
// DISPATCH_STATE gathers a context's dispatch records; the context holds
// it through its handler runner (dispatch_members_make) and its event
// manager asks it as its EVENT_DISPATCH.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rt/dispatch/rt_event.h"
#include "rt/dispatch/screen_snaps.h"
#include "rt/event/event_ctx.h"
#include "rt/event/trigger.h"

class GCTX;
struct TASK_DEF;
struct RT_TASK;
struct HANDLER_DEF;
struct EVENT_VALUES;
struct HANDLER_ARG;

class EVT_SNAPSHOT {
 public:
  explicit EVT_SNAPSHOT(GCTX* owner) : ctx_(owner) { desc.reset('S'); }
  void assign(const EVT_SNAPSHOT& other);
  // Stores the handler as pending on the runtime task; a given descriptor
  // is copied ('I' also sets the code, 'S' the key), none clears the copy.
  void store(char time_letter, int32_t word_a, const HANDLER_DEF* handler, int32_t word_b, TASK_DEF* task,
             RT_TASK* rt, EVENT_VALUES* args, uint16_t code, uint8_t key, const TriggerClass* descriptor);
  // The current task has a pending handler that does not run, due at the
  // time letter ('I' on either side matches any).
  int due(char time_letter) const;
  // Runs the pending handler; 0 when one runs already or none is pending.
  // With argument records the handler's parameters take the arguments'
  // values (not the stored pack), and with write_back its changed
  // parameters go back into the variables they name.
  int execute(int32_t argc = 0, const HANDLER_ARG* argv = nullptr, int32_t write_back = 0);
  char pending_kind() const;  // the pending handler's event kind, ' ' when none
  void clear_pending();
  // The pending handler waits for an expression or timer event.
  int has_timed_event() const;
  int is_db_error() const { return handler && kind == 'R'; }
  // The level and kind letters of the pending handler's entry; ' ' when
  // nothing is pending.
  char handler_letter_a() const;
  char handler_letter_b() const;

  char time_letter = 'N';
  int32_t word_a = 0;
  const HANDLER_DEF* handler = nullptr;
  int32_t word_b = 0;
  int32_t words[2] = {0, 0};
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  EVENT_VALUES* args = nullptr;
  uint16_t code = 0;
  uint8_t key = 0;
  TriggerClass desc;
  char kind = 0;  // the pending handler's own event kind (its user event's, resolved)
  char letters[2] = {' ', ' '};  // the entry's level and kind letters

 private:
  RT_TASK* current() const;
  GCTX* ctx_;
};

struct DISPATCH_STATE;

class HANDLER_RUN {
 public:
  HANDLER_RUN(GCTX* owner, DISPATCH_STATE* state) : ctx_(owner), st_(state) {}
  void enable() { enabled_ = 1; }
  void disable() { enabled_ = 0; }
  int enabled() const { return enabled_; }
  // Stores a match as pending when the runtime is initialised and the
  // runner enabled, or the handler is a database-error handler.
  void dispatch(const RT_EVENT_RESULT& r, TASK_DEF* task, RT_TASK* rt, EVENT_VALUES* args, uint16_t code,
                uint8_t key, const TriggerClass* descriptor);
  int due(char time_letter) const;
  int execute(int32_t argc = 0, const HANDLER_ARG* argv = nullptr, int32_t write_back = 0);
  int busy() const;
  // The current task's loop waits for an internal event.
  int waiting() const;
  void clear_pending();
  char pending_letter_a() const;
  char pending_letter_b() const;
  // Runs the pending handler and the further handlers of its event, each
  // with the argument records (see EVT_SNAPSHOT::execute); 1 when at
  // least one ran.
  int run(char time_letter, int32_t argc, const HANDLER_ARG* argv, int32_t write_back, int keep_event);
  int run(char time_letter, int keep_event) { return run(time_letter, 0, nullptr, 0, keep_event); }
  DISPATCH_STATE* state() const { return st_; }

 private:
  char exit_mode() const;
  bool active() const;
  GCTX* ctx_;
  DISPATCH_STATE* st_;
  int32_t enabled_ = 0;
};

// The runtime event and pending handler kept around a nested task call (on
// the call's frame: dispatch_event_state_save).
struct SAVED_EVENT_STATE {
  explicit SAVED_EVENT_STATE(GCTX* ctx) : event(ctx), snapshot(ctx) {}
  RT_EVENT event;
  EVT_SNAPSHOT snapshot;
};

struct DISPATCH_STATE final : EVENT_DISPATCH {
  explicit DISPATCH_STATE(GCTX* ctx) : event(ctx), snapshot(ctx), runner(ctx, this), screens(ctx) {}
  ~DISPATCH_STATE() = default;
  DISPATCH_STATE(const DISPATCH_STATE&) = delete;
  DISPATCH_STATE& operator=(const DISPATCH_STATE&) = delete;
  // The event manager's questions: the runner's busy state, the user
  // events of the runtime event (a user event named by another context's
  // arguments item gets its runtime id and that of the task declaring it,
  // as a raise here gives them).
  bool handler_busy() const override { return runner.busy() != 0; }
  bool user_event_by_name(const char* name, int32_t length, TriggerClass& desc) override {
    return event.user_event_by_name(name, length, &desc.reference) != 0;
  }
  void user_event_ids(TriggerClass& desc) override {
    desc.key_code = event.user_event_id(desc);
    desc.seconds = event.user_event_task_id(desc);
  }
  RT_EVENT event;
  EVT_SNAPSHOT snapshot;
  HANDLER_RUN runner;
  SCREEN_SNAPS screens;
  int32_t initialised = 0;     // the runtime is initialised
  int32_t timeout_handlers = 0;  // some task has a handler of event 159
  int32_t expr_handlers = 0;     // some task has an expression-triggered handler
};

// The context's dispatch records (its handler runner's), or null.
DISPATCH_STATE* dispatch_state(GCTX* ctx);
// The context's event manager, or null.
class EVENT_CTX;
EVENT_CTX* dispatch_event_ctx(GCTX* ctx);
