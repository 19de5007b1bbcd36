#include "base/core/sync_signal.h"

#include "base/core/rqthread.h"

SYNC_SIGNAL::SYNC_SIGNAL() : event_(rqthread_event_create()) {}

SYNC_SIGNAL::~SYNC_SIGNAL() {
  if (event_ >= 0) rqthread_event_del(event_);
}

void SYNC_SIGNAL::signal() {
  CS_GUARD g(&lock_);
  g.enter();
  // Counted before the event is set: a waiter that wakes finds the count.
  // The event stays set from the first pending signal until a waiter takes
  // them all, so only that first one needs to set it.
  if (count_.increment() == 1 && event_ >= 0) rqthread_event_signal(event_);
}

int32_t SYNC_SIGNAL::take_locked() {
  int32_t n = count_.count();
  for (int32_t i = 0; i < n; ++i) count_.dec();
  // Every signal counted so far is taken: an event still set by one of them
  // would only wake the next wait for nothing. Later signals set it again.
  if (n > 0 && event_ >= 0) rqthread_event_clear(event_);
  return n;
}

int32_t SYNC_SIGNAL::take(int32_t timeout_ms) {
  {
    CS_GUARD g(&lock_);
    g.enter();
    if (int32_t n = take_locked(); n > 0) return n;
  }
  if (event_ < 0) return 0;
  for (;;) {
    if (rqthread_event_wait(event_, timeout_ms) != RQ_WAIT_OK) return 0;
    CS_GUARD g(&lock_);
    g.enter();
    int32_t n = take_locked();
    // Another waiter took them first: wait on when there is no time limit.
    if (n > 0 || timeout_ms >= 0) return n;
  }
}

int32_t SYNC_SIGNAL::pending() { return count_.count(); }
