// A re-entrant lock that knows its owner and depth.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/thread.h"

namespace plat {

class recursive_lock {
 public:
  constexpr recursive_lock() = default;
  recursive_lock(const recursive_lock&) = delete;
  recursive_lock& operator=(const recursive_lock&) = delete;

  void lock() {
    const uint32_t me = current_thread_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_.store(me, std::memory_order_release);
    depth_ = 1;
  }
  bool try_lock() {
    const uint32_t me = current_thread_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return true;
    }
    if (!mutex_.try_lock()) return false;
    owner_.store(me, std::memory_order_release);
    depth_ = 1;
    return true;
  }
  // Only the owner may unlock.
  void unlock() {
    if (--depth_ != 0) return;
    owner_.store(0, std::memory_order_release);
    mutex_.unlock();
  }
  // System id of the owning thread, 0 when free.
  uint32_t owner() const { return owner_.load(std::memory_order_acquire); }
  bool held_by_me() const { return owner() == current_thread_id(); }
  // Depth of the owner's entries; read it only as the owner.
  int32_t depth() const { return depth_; }

 private:
  // Only ever locked once: the owner's re-entries count in depth_.
  std::mutex mutex_;
  std::atomic<uint32_t> owner_{0};
  int32_t depth_ = 0;
};

}  // namespace plat
