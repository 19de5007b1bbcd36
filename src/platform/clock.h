// Monotonic time and sleeping.
#pragma once

#include <cstdint>

namespace plat {

// Milliseconds of a monotonic clock (not the time of day); never goes back.
uint64_t ticks_ms();

// The low 32 bits of ticks_ms(), for layouts that keep a 32-bit tick count.
inline uint32_t tick_count() { return static_cast<uint32_t>(ticks_ms()); }

// Sleeps the calling thread. A sleep is an interruption point (see thread.h):
// an interruption request ends it early with plat::thread_interrupted.
// Zero or a negative duration only checks for a pending request.
void sleep_ms(int32_t ms);

}  // namespace plat
