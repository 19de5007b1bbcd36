// Events: a signalled state that threads wait for.
//
// An auto-reset event releases one wait and turns unsignalled again; a
// manual-reset event stays signalled until reset. Every wait is an
// interruption point (see thread.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace plat {

inline constexpr int WAIT_TIMED_OUT = -1;
inline constexpr int32_t WAIT_INFINITE = -1;

class event {
 public:
  enum reset_mode { auto_reset, manual_reset };
  explicit event(reset_mode mode = auto_reset, bool signalled = false);
  // No thread may still wait on the event.
  ~event();
  event(const event&) = delete;
  event& operator=(const event&) = delete;

  void set();
  void reset();
  bool is_set() const;
  // True when signalled within timeout_ms (negative: without limit).
  bool wait(int32_t timeout_ms = WAIT_INFINITE);

  struct impl;

 private:
  impl* impl_;
  friend int wait_any(event* const* events, std::size_t count, int32_t timeout_ms);
};

// Waits until one of the events is signalled: its index (the first in the
// list when several are), or WAIT_TIMED_OUT. An auto-reset event that ends the
// wait is reset; the others are left as they are.
int wait_any(event* const* events, std::size_t count, int32_t timeout_ms);
inline int wait_any(std::initializer_list<event*> events, int32_t timeout_ms) {
  return wait_any(events.begin(), events.size(), timeout_ms);
}

}  // namespace plat
