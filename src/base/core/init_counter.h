// INIT_COUNTER: a use-counted lock for process-wide set-up that runs once and
// is torn down when its last user leaves. CS_GUARD: a scoped guard that leaves
// a tracked critical section as often as it entered it.
#pragma once

#include <cstdint>

#include "base/core/critsec.h"

class INIT_COUNTER {
 public:
  // Constant-initialised: usable from other objects' static construction.
  constexpr INIT_COUNTER() = default;
  INIT_COUNTER(const INIT_COUNTER&) = delete;
  INIT_COUNTER& operator=(const INIT_COUNTER&) = delete;

  // count_users set: first_use(). Clear: a once-only test; 1 (lock held) when
  // the count was 0, which becomes 1; 0 (lock not held) otherwise.
  int begin(bool count_users);
  // 1 for the first user: the count becomes 1 and the lock stays held until
  // the caller has set up and calls unlock(). 0 for every later user (counted
  // up, lock released). A later user arriving during the set-up waits.
  int first_use();
  // count_users set: one user leaves; 1 exactly when that was the last user
  // (the caller tears down), 0 otherwise and when no one was counted.
  // Clear: 1 when the count is non-zero, nothing changes.
  int release(bool count_users);
  // Counts up under the lock; the new count.
  int32_t increment();
  // Counts down under the lock (not below 0); the count before.
  int32_t dec();
  int32_t count();

  void lock() { critsec_enter(&lock_); }
  void unlock() { critsec_leave(&lock_); }
  CRITSEC* lock_object() { return &lock_; }

 private:
  int32_t users_ = 0;
  CRITSEC lock_;
};

class CS_GUARD {
 public:
  explicit CS_GUARD(CRITSEC* lock) : lock_(lock) {}
  ~CS_GUARD() {
    while (entries_ > 0) leave();
  }
  CS_GUARD(const CS_GUARD&) = delete;
  CS_GUARD& operator=(const CS_GUARD&) = delete;

  void enter() {
    critsec_enter(lock_);
    ++entries_;
  }
  void leave() {
    if (entries_ > 0) {
      --entries_;
      critsec_leave(lock_);
    }
  }
  int entries() const { return entries_; }

 private:
  CRITSEC* lock_;
  int entries_ = 0;
};
