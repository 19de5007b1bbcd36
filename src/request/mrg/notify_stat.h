// The engine-state object: one per process while "ActivateRequestsServer"
// is 'Y'. The frame, the task runtime, modal dialogs, printing and the
// server move it through states 0..8; some moves are reported to the broker
// (MRGNotifyStat), and the request loop is put into or taken out of the
// default context's event manager so that requests are taken only in
// states that allow it.
//
// States: 0 frame ended, 1 frame started, 2 window up, 3 a task runs at the
// top, 4 a task level is active, 5/7 interrupted, 6 modal (dialog, print,
// OLE, waiting HTTP call), 8 broker connection gone.
#pragma once

#include <cstdint>

#include "rt/event/event_ctx.h"

void notify_stat_set(int32_t state);
void notify_stat_push(int32_t state);
void notify_stat_pop();
// The current state; 0 without the object.
int32_t notify_stat_get();
// Reports a state directly: the broker's answer, 0 when nothing was sent.
int32_t notify_stat_report(int32_t state);
// The link to the messaging server starts again: the state last reported
// is forgotten, so that the next report is sent whatever it repeats.
void notify_stat_link_reset();
// Adds (on) or removes the request loop as a hook of the default context's
// event manager; idempotent.
void request_loop_hook(int on);
// Whether the request loop is in place.
bool request_loop_hooked();
// The request loop's hook function, set by the request loops when they
// start; until then request_loop_hook only keeps the count.
void request_loop_hook_set(EVENT_HOOK hook);
// Whether the default context's "Toolkit" parameter starts with 'R'.
bool toolkit_is_rich();
// What stopping the server means to the state object (state 0 from a
// working state): the server's own stop, set by server start-up. Until it
// is set, the stop is only counted.
void notify_stat_server_stop_set(void (*stop)(int32_t code));
int32_t notify_stat_server_stops();
