// The one clock of the window layer: timers, message times, double clicks
// and caret blinking all read it. Monotonic by default; tests install a
// virtual clock they advance by hand.
#pragma once

#include <atomic>
#include <cstdint>

namespace w32 {

class clock {
 public:
  virtual ~clock() = default;
  // Milliseconds since an arbitrary start; never goes back.
  virtual uint64_t now_ms() = 0;
};

// A clock that moves only when told to. Advancing wakes every thread
// waiting in GetMessage or WaitMessage so that due timers are seen.
class virtual_clock : public clock {
 public:
  explicit virtual_clock(uint64_t start_ms = 1000) : now_(start_ms) {}
  uint64_t now_ms() override;
  void advance(uint64_t ms);

 private:
  std::atomic<uint64_t> now_;
};

// Installs the clock every thread reads (nullptr: the monotonic clock). The
// caller keeps the clock alive while it is installed.
void set_clock(clock* c);
clock& current_clock();

}  // namespace w32
