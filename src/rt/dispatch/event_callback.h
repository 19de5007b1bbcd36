// The runtime's event callback and the timers of timer handlers. The
// callback, registered with the event manager while the runtime is
// initialised, hands each fetched event to the runtime event and runs the
// handlers found; the timer walk starts and stops a timer per timer handler
// of the open tasks, whose expiry posts event 325 with the timer's index.
#pragma once

#include <cstdint>

class GCTX;
class TriggerClass;
struct TASK_DEF;

// Handlers seen by the handler scan.
struct HANDLER_SCAN {
  int32_t expr = 0;     // some handler waits for an expression ('E')
  int32_t timeout = 0;  // some handler waits for internal event 159
};

void dispatch_event_callback(GCTX* ctx);
// The scan's callback: 0 (stop) once both flags are set.
int handler_scan_cb(GCTX* ctx, int32_t rt_id, int32_t index, const TriggerClass& desc, void* state);

// Starts (stop false) or stops the timers of the timer handlers of every
// level, from the deepest or from level 1.
void timers_switch(GCTX* ctx, bool stop, bool from_deepest);
// The walk, then action 34 enabled (start) or disabled (stop) for each
// handler of the task (none: no task) that waits for internal event 34.
void timers_start(GCTX* ctx, const TASK_DEF* task = nullptr);
void timers_stop(GCTX* ctx, const TASK_DEF* task = nullptr);
// Re-arms the running timers of the current task's timer handlers.
void timers_restart(GCTX* ctx);
// "hh:mm:ss" of a remaining time below 12 hours into buffer (9 bytes);
// false (nothing written) from 12 hours on.
bool remaining_time_text(int32_t ms, char* buffer);
// The remaining time put into message 3445 (its "%s") and shown; false
// (nothing shown) from 12 hours on.
bool remaining_time_show(GCTX* ctx, int32_t ms);
