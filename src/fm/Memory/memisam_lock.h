// The file table's lock: re-entrant per thread.
#pragma once

#include <mutex>

// Wraps a recursive mutex and a guard that enters it for the length of a scope; a thread already
// inside may enter again, with one leave per enter.
class MEMISAM_LOCK {
 public:
  void enter() { mutex_.lock(); }
  void leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class MEMISAM_LOCK_GUARD {
 public:
  explicit MEMISAM_LOCK_GUARD(MEMISAM_LOCK& lock) : lock_(lock) { lock_.enter(); }
  ~MEMISAM_LOCK_GUARD() { lock_.leave(); }
  MEMISAM_LOCK_GUARD(const MEMISAM_LOCK_GUARD&) = delete;
  MEMISAM_LOCK_GUARD& operator=(const MEMISAM_LOCK_GUARD&) = delete;

 private:
  MEMISAM_LOCK& lock_;
};
