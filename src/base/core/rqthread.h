// The process-wide register of the threads and events that the engine makes
// itself, addressed by small slot numbers, with trace lines to the broker log.
//
// Interruption is cooperative: rqthread_interrupt asks the thread to abandon
// its current work; the thread notices at its next interruption point (event
// waits, sleeps, rqthread_check) where plat::thread_interrupted is thrown.
#pragma once

#include <cstdint>

#include "platform/loggw.h"

class THREAD_LOCKS;

// Wait results.
enum : int {
  RQ_WAIT_OK = 0,
  RQ_WAIT_NOT_AVAIL = 1,
  RQ_WAIT_CLOSE_FAIL = 2,
  RQ_WAIT_TIMEOUT = 3,
  RQ_WAIT_ERR = 4,
};
inline constexpr int RQ_NOT_IN_USE = -139;
// rqthread_kill and rqthread_interrupt: the thread did not stop (did not take
// its interruption) in time; it goes on running in its slot.
inline constexpr int RQ_NOT_STOPPED = 2;
inline constexpr int RQ_PRIORITY_REFUSED = -200;

using RQTHREAD_FUNC = void (*)(void* arg);

void rqthread_ini(LOGGW_HANDLE log_handle, int log_level);
void rqthread_trm();

// Starts func(arg) at once. priority: -2 lowest ... 0 normal ... 2 highest.
// The slot, or -1 when the thread cannot be started.
int rqthread_create(RQTHREAD_FUNC func, void* arg, int priority);
// Called by a registered thread just before its function returns.
void rqthread_exit();
int rqthread_self();
int rqthread_count();
uint32_t rqthread_thread_id(int slot);
// level 1 lowest .. 5 highest; slot -1 is the calling thread. 0 or -200.
int rqthread_set_priority(int slot, int level);
// Asks the thread to end (an interruption) and waits a bounded time for it:
// 0 when it has ended (its slot is free; the running count is lowered only
// by the thread's own exit), RQ_NOT_STOPPED when it still runs (it keeps its
// slot until it ends). 0 for a free slot and for -1.
int rqthread_kill(int slot);
// Cooperative suspension: the thread pauses at its next interruption point.
// The previous suspend count, -139 for a free slot, 0 for -1.
int rqthread_suspend(int slot);
int rqthread_resume(int slot);
// Stores a thread's lock record in its slot (-1 is ignored); the runner of
// every registered thread attaches the record and stores it here.
void rqthread_set_lock_rec(THREAD_LOCKS* rec, int slot);
// Makes the thread abandon its current work at its next interruption point,
// waiting a bounded time for it to take the interruption: 0 when taken (or
// the thread ended, or it is the calling thread's own), RQ_NOT_STOPPED when
// not taken in time (the request is withdrawn), -139 for a slot not in use.
int rqthread_interrupt(int slot);
// The slot's thread has ended (or the slot is free).
bool rqthread_finished(int slot);
// The interruption point for long-running loops (interpreter, record loops):
// throws plat::thread_interrupted when an interruption of the calling thread
// is pending.
void rqthread_check();

int rqthread_event_create();
int rqthread_event_del(int slot);
int rqthread_event_wait(int slot, int32_t timeout_ms);
int rqthread_event_wait_multiple(int count, const int* slots, int32_t timeout_ms, int* out_slot);
int rqthread_event_signal(int slot);
int rqthread_event_clear(int slot);

// The longest time rqthread_kill waits for the thread to end (ms); returns
// the previous value.
int32_t rqthread_kill_wait_set(int32_t ms);
// The longest time rqthread_interrupt waits for the thread to take its
// interruption (ms); returns the previous value.
int32_t rqthread_interrupt_wait_set(int32_t ms);
