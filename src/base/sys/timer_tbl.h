// Millisecond tick arithmetic and the timer table of a context.
//
// Ticks are u32 milliseconds taken modulo 0xFFFFFFFF. A timer can be polled
// (due or not, time left) or armed, so that its expiry reaches the context as
// internal event 325: in interactive mode through a window timer of the main
// frame, in background mode through an entry of the table's tick list,
// counted down in 100 ms steps by the application server's loop (tick()).
//
// The frame, the event manager and the context layers stand above the
// foundation: they install TIMER_SERVICES at start-up. A missing entry takes
// the default written beside it.
#pragma once

#include <cstdint>

class GCTX;
struct WIN_FATAL;
class TIMER_TBL;

// ---- Tick arithmetic -------------------------------------------------------

inline constexpr uint32_t TICK_MODULUS = 0xFFFFFFFFu;
// A tick at most this far behind a reference counts as wrapped, not as late.
inline constexpr uint32_t TICK_AHEAD_WINDOW = 360000000u;

// The millisecond tick count (the platform's monotonic count, or the test
// point's clock).
uint32_t tick_count_get();

// a - b when a >= b, else 0xFFFFFFFF - b + a.
uint32_t tick_diff(uint32_t a, uint32_t b);
// a + b while that stays below 0xFFFFFFFF, else b - (0xFFFFFFFF - a).
uint32_t tick_add(uint32_t a, uint32_t b);
// t lies at or after reference, within 100 hours (across the wrap).
bool tick_is_ahead(uint32_t reference, uint32_t t);

// Milliseconds since local midnight.
int32_t time_of_day_ms();

// ---- Timer table -------------------------------------------------------------

inline constexpr int32_t TIMER_EVENT_CODE = 325;
inline constexpr int32_t TIMER_WINDOW_ID_BASE = 10000;
inline constexpr int32_t TIMER_TICK_MS = 100;
inline constexpr int32_t TIMER_DEFAULT_MAX = 120;
inline constexpr int32_t TIMER_DEFAULT_BG_DELAY = 100;

// The timers' test injection point (not a services table): a clock and a
// sleep in place of the platform's, for tests. Null: the platform's.
struct TIMER_TEST_POINTS {
  // Where tick_count_get reads.
  uint32_t (*tick_count)() = nullptr;
  // Sleeps between rounds of TIMER_TBL::wait (0 gives up the rest of the
  // time slice).
  void (*sleep_ms)(int32_t ms) = nullptr;
};
// Sets the points (copied); returns the previous ones. Called before the
// timers run (a test's own set-up).
TIMER_TEST_POINTS timer_test_points_set(const TIMER_TEST_POINTS& points);

// What the timers ask of the context layers and the event manager,
// answered whole by the runtime's installer (engine_services_install).
struct TIMER_SERVICES {
  // The process-wide background-mode flag.
  bool (*background_mode)() = nullptr;
  // A default context exists and ctx is another one (a background table of
  // the default context arms nothing).
  bool (*not_default)(GCTX* ctx) = nullptr;
  // The context was built without a context number of its own.
  bool (*generated_id)(GCTX* ctx) = nullptr;
  bool (*is_app_server)(GCTX* ctx) = nullptr;
  // The hold word of the context's current task record is set. None (the
  // runtime sets no hold word yet): not held.
  bool (*task_held)(GCTX* ctx) = nullptr;
  // The task kind letter of the first main task of the context's task tree
  // (0 when there is none).
  char (*first_main_task_kind)(GCTX* ctx) = nullptr;
  // The current task's name, for log lines (null or empty when none).
  const char* (*task_name)(GCTX* ctx) = nullptr;
  // The context's window part, for the fatal exit.
  WIN_FATAL* (*win_fatal)(GCTX* ctx) = nullptr;

  // The default context's table, fired by timer_proc.
  TIMER_TBL* (*default_table)() = nullptr;

  // Event manager: post an internal event (code, second word) to the
  // context's queue, through the cross-thread slots when the flag is set.
  void (*event_post)(GCTX* ctx, int32_t code, int32_t word, bool cross_thread) = nullptr;
  // Fetch and dispatch the next internal event without waiting: true when
  // one was fetched, its code in *code.
  bool (*event_get)(GCTX* ctx, int32_t* code) = nullptr;
  // The context's event queue is empty.
  bool (*event_queue_empty)(GCTX* ctx) = nullptr;
};

// Installs the table (copied); returns the previous one. Safe at any time:
// the table is swapped under a lock.
TIMER_SERVICES timer_services_set(const TIMER_SERVICES& services);
TIMER_SERVICES timer_services();

// The main frame's window timers, asked of the window system. None: it is
// not built yet; only the background tick list drives timers.
struct TIMER_WINDOW_SERVICES {
  // Sets a timer of the id and period calling proc with the id; the
  // platform's timer id (0 when none was made).
  int32_t (*frame_timer_set)(int32_t id, int32_t period_ms, void (*proc)(int32_t id)) = nullptr;
  void (*frame_timer_kill)(int32_t timer_id) = nullptr;
};
// Installs the table (copied); returns the previous one. Safe at any time.
TIMER_WINDOW_SERVICES timer_window_services_set(const TIMER_WINDOW_SERVICES& services);
TIMER_WINDOW_SERVICES timer_window_services();

// The timers' error lines, asked of the flow monitor (monitor_install).
struct TIMER_LOG_SERVICES {
  // flwmtr_error on the context's log sink, format "%s" (the monitor's
  // monitor_install).
  void (*error_log)(GCTX* ctx, const char* text) = nullptr;
};
// Installs the table (copied); returns the previous one. Safe at any time.
TIMER_LOG_SERVICES timer_log_services_set(const TIMER_LOG_SERVICES& services);
TIMER_LOG_SERVICES timer_log_services();

// One timer; zeroed when started.
struct TIMER_REC {
  int32_t in_use;
  uint32_t start_tick;
  int32_t period;
  int32_t own_index;
  uint32_t due_tick;
  int32_t event_flag;  // expiry posts event 325
  int32_t armed;       // a window timer or tick entry drives it
  int32_t fired;       // set at each expiry, cleared when armed again
  int32_t timer_id;    // window timer id, or tick entry + 1; 0 = none
};

class TIMER_TBL {
 public:
  explicit TIMER_TBL(GCTX* context);
  ~TIMER_TBL();
  // Takes "SpecialMaxTimers" again (a context made before the settings
  // were loaded): the tick list gets the setting's number of entries, the
  // entries that fit kept; a record whose entry no longer fits stays
  // unarmed (pollable, without events), as with a full list.
  void max_setting_take();
  TIMER_TBL(const TIMER_TBL&) = delete;
  TIMER_TBL& operator=(const TIMER_TBL&) = delete;

  // A started timer's index. In background mode a table that holds
  // SpecialMaxTimers records, all in use, ends the context (fatal exit).
  int32_t start(int32_t period_ms, bool arm);
  void stop(int32_t index);
  // Milliseconds until the due tick (0 when due).
  uint32_t remaining(int32_t index) const;
  bool is_due(int32_t index) const { return remaining(index) == 0; }
  // Starts the period again from now (re-arming an armed timer); the new
  // due tick.
  uint32_t restart(int32_t index);
  void enable_event(int32_t index);
  // Fires the record when the index is within the table.
  void fire_by_index(int32_t index);
  // Waits ms milliseconds on a temporary timer; with dispatch, internal
  // events are fetched and dispatched meanwhile, and with stop_on_event the
  // first event of a code other than 0 ends the wait.
  void wait(int32_t ms, bool stop_on_event, bool dispatch);
  // One 100 ms step of the background tick list.
  void tick();
  // Fires every timer with its event flag that is armed but driven by
  // nothing (no window timer or tick entry was made for it: the timers of a
  // background run's own context) and whose due tick has passed: its event
  // is posted to the context and its next period starts from now. Answers
  // the milliseconds until the next such timer is due, -1 when there is
  // none.
  int32_t fire_due();

  GCTX* context() const { return context_; }
  int32_t record_count() const { return count_; }
  // The record of an index (null outside the table).
  const TIMER_REC* record(int32_t index) const;
  int32_t tick_entries() const { return tick_max_; }
  int32_t tick_entries_used() const { return tick_used_; }

 private:
  struct TICK_ENTRY {
    int32_t period;     // in 100 ms ticks; 0 = free
    int32_t countdown;
    TIMER_REC* rec;
  };
  void arm(TIMER_REC* r);
  void disarm(TIMER_REC* r);
  void fire(TIMER_REC* r);
  bool bg_armable() const;
  TIMER_REC* at(int32_t index) const;

  GCTX* context_;
  TIMER_REC** records_ = nullptr;
  int32_t count_ = 0;
  TICK_ENTRY* ticks_ = nullptr;
  int32_t tick_max_ = 0;
  int32_t tick_used_ = 0;
};

// The callback of the frame's window timers: fires record (id - 10000) of
// the default context's table.
void timer_proc(int32_t id);

// "SpecialMaxTimers" (120 when unset or 0) and
// "SpecialBackgroundDelayActionInterval" (100 when unset or not above 0).
int32_t timer_max_setting();
int32_t timer_bg_delay_setting();
