#include "base/core/critsec.h"

#include <algorithm>

#include "platform/thread.h"

namespace {

// The calling thread's record, read on every enter and leave; the slot
// only carries the record's release at the thread's end.
constinit thread_local THREAD_LOCKS* t_rec = nullptr;

void record_destroy(void* value) {
  auto* rec = static_cast<THREAD_LOCKS*>(value);
  rec->leave_all();
  if (t_rec == rec) t_rec = nullptr;
  delete rec;
}

int lock_rec_slot() {
  static const int slot = plat::tls_alloc(&record_destroy);
  return slot;
}

}  // namespace

THREAD_LOCKS* thread_lock_rec() { return t_rec; }

void critsec_enter(CRITSEC* lock) {
  THREAD_LOCKS* rec = thread_lock_rec();
  if (rec) rec->waiting = 1;
  lock->os_.lock();
  if (rec) rec->waiting = 0;
  if (++lock->recursion_ == 1 && rec) {
    try {
      rec->add(lock);
    } catch (...) {
      // The lock stays entered; only the bookkeeping is lost.
    }
  }
}

bool critsec_try_enter(CRITSEC* lock) {
  THREAD_LOCKS* rec = thread_lock_rec();
  if (rec) rec->waiting = 1;
  bool got = lock->os_.try_lock();
  if (rec) rec->waiting = 0;
  if (!got) return false;
  if (++lock->recursion_ == 1 && rec) {
    try {
      rec->add(lock);
    } catch (...) {
    }
  }
  return true;
}

void critsec_leave(CRITSEC* lock) {
  // A lock already left by leave_all (a session ended by the fatal exit,
  // whose guards then unwind) is not left again.
  if (!lock->os_.held_by_me()) return;
  THREAD_LOCKS* rec = thread_lock_rec();
  if (--lock->recursion_ == 0 && rec) {
    try {
      rec->remove(lock);
    } catch (...) {
    }
  }
  if (rec) rec->waiting = 1;
  lock->os_.unlock();
  if (rec) rec->waiting = 0;
}

THREAD_LOCKS::~THREAD_LOCKS() = default;

int32_t THREAD_LOCKS::add(CRITSEC* lock) {
  auto it = std::find(held_.begin(), held_.end(), nullptr);
  if (it != held_.end()) {
    *it = lock;
    return static_cast<int32_t>(it - held_.begin());
  }
  held_.push_back(lock);
  return static_cast<int32_t>(held_.size() - 1);
}

void THREAD_LOCKS::remove(CRITSEC* lock) {
  auto it = std::find(held_.begin(), held_.end(), lock);
  if (it != held_.end()) *it = nullptr;
}

void THREAD_LOCKS::leave_all() {
  // Each leave at recursion 1 clears the lock's own slot.
  for (std::size_t i = 0; i < held_.size(); ++i) {
    while (CRITSEC* lock = held_[i]) {
      if (!lock->held_by_me()) {
        held_[i] = nullptr;  // not ours: never unlock another thread's lock
        break;
      }
      critsec_leave(lock);
    }
  }
}

void thread_lock_rec_attach() {
  if (THREAD_LOCKS* rec = thread_lock_rec()) {
    ++rec->attach_count_;
    return;
  }
  auto* rec = new THREAD_LOCKS;
  plat::tls_set(lock_rec_slot(), rec);
  t_rec = rec;
}

void thread_lock_rec_detach() {
  THREAD_LOCKS* rec = thread_lock_rec();
  if (!rec) return;
  rec->leave_all();
  if (--rec->attach_count_ == 0) {
    plat::tls_set(lock_rec_slot(), nullptr);
    t_rec = nullptr;
    delete rec;
  }
}
