// A re-entrant lock that knows its owner and depth.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace plat {

class recursive_lock {
 public:
  constexpr recursive_lock() = default;
  recursive_lock(const recursive_lock&) = delete;
  recursive_lock& operator=(const recursive_lock&) = delete;

  void lock();
  bool try_lock();
  // Only the owner may unlock.
  void unlock();
  // System id of the owning thread, 0 when free.
  uint32_t owner() const { return owner_.load(std::memory_order_acquire); }
  bool held_by_me() const;
  // Depth of the owner's entries; read it only as the owner.
  int32_t depth() const { return depth_; }

 private:
  std::recursive_mutex mutex_;
  std::atomic<uint32_t> owner_{0};
  int32_t depth_ = 0;
};

}  // namespace plat
