// SYNC_SIGNAL: one thread tells another that something is ready. An event of
// the thread register, a count of the signals given and a lock that makes
// signalling and counting one step. The request receiver signals once per
// request; the request loop takes what was signalled.
#pragma once

#include <cstdint>

#include "base/core/critsec.h"
#include "base/core/init_counter.h"

class SYNC_SIGNAL {
 public:
  SYNC_SIGNAL();
  ~SYNC_SIGNAL();
  SYNC_SIGNAL(const SYNC_SIGNAL&) = delete;
  SYNC_SIGNAL& operator=(const SYNC_SIGNAL&) = delete;

  // Any thread: raises the count by one and sets the event, under the lock
  // (the event is set already while an earlier signal is pending).
  void signal();
  // The waiting thread: waits up to timeout_ms (negative: no limit) until a
  // signal is pending, then takes every pending signal at once under the same
  // lock and returns how many it took; 0 when the wait ran out. Signals given
  // before the wait began are taken without waiting.
  int32_t take(int32_t timeout_ms);
  // Signals given and not yet taken.
  int32_t pending();
  // The event's slot in the thread register; -1 when it could not be made.
  int event() const { return event_; }

 private:
  // Under lock_: the pending count, taken and set to 0; the event cleared.
  int32_t take_locked();

  int event_ = -1;
  INIT_COUNTER count_;
  CRITSEC lock_;
};
