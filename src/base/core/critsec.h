// Tracked critical sections: re-entrant locks that every attached thread
// records in its held-lock list, so that a thread that ends (or a server
// session that ends through the fatal exit) leaves every lock it still holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/lock.h"

class CRITSEC {
 public:
  constexpr CRITSEC() = default;
  CRITSEC(const CRITSEC&) = delete;
  CRITSEC& operator=(const CRITSEC&) = delete;

  // Times the owner has entered and not yet left; read it only as the owner.
  int32_t recursion() const { return recursion_; }
  // True when the calling thread holds the lock.
  bool held_by_me() const { return os_.held_by_me(); }

 private:
  friend void critsec_enter(CRITSEC* lock);
  friend void critsec_leave(CRITSEC* lock);
  friend bool critsec_try_enter(CRITSEC* lock);
  plat::recursive_lock os_;
  int32_t recursion_ = 0;
};

void critsec_enter(CRITSEC* lock);
// Enters only when the lock is free or already the caller's; false otherwise.
bool critsec_try_enter(CRITSEC* lock);
// Leaves once; a lock the calling thread does not hold is left alone.
void critsec_leave(CRITSEC* lock);

// The per-thread record of held locks, with scratch fields that other layers
// use on the same thread.
class THREAD_LOCKS {
 public:
  THREAD_LOCKS() = default;
  ~THREAD_LOCKS();
  THREAD_LOCKS(const THREAD_LOCKS&) = delete;
  THREAD_LOCKS& operator=(const THREAD_LOCKS&) = delete;

  // Stores the lock in the first free slot of the list (growing it when
  // there is none); returns the slot's index.
  int32_t add(CRITSEC* lock);
  // Clears the first slot that holds the lock.
  void remove(CRITSEC* lock);
  // Leaves every listed lock completely (down to recursion 0), in slot order.
  void leave_all();

  int32_t entry_count() const { return static_cast<int32_t>(held_.size()); }
  CRITSEC* entry(int32_t index) const { return held_[static_cast<std::size_t>(index)]; }
  int32_t attach_count() const { return attach_count_; }

  // 1 while the thread is inside the lock's own enter or leave.
  int32_t waiting = 0;
  // Scratch area of other layers.
  std::string user_name;         // the thread's login user name (room for 257)
  int32_t nesting = 0;           // a nesting counter
  void* parser_work = nullptr;   // the expression parser's work table
  std::string msg_scratch;       // scratch for system message texts (500)

 private:
  friend void thread_lock_rec_attach();
  friend void thread_lock_rec_detach();
  std::vector<CRITSEC*> held_;
  int32_t attach_count_ = 1;
};

// The calling thread's record, or null when it never attached.
THREAD_LOCKS* thread_lock_rec();
// At the start of every thread body: makes the record, or counts one more
// attach. The runner of the thread layer attaches every registered thread's
// record itself and stores it in the thread's slot.
void thread_lock_rec_attach();
// At the end of every thread body: leaves every held lock and counts one
// attach down; the last detach destroys the record. A thread that ends
// without detaching has its locks left and its record destroyed at its end.
void thread_lock_rec_detach();
