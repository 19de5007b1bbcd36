/*
 * Holds the table of profiler entry points, swaps it on installation, and reads the steady clock,
 * which wall-clock changes do not move.
 */
#include "base/hooks/prof.h"

#include <chrono>
#include <utility>

namespace {
PROF_SERVICES g_services;
}  // namespace

PROF_SERVICES prof_services_set(const PROF_SERVICES& services) { return std::exchange(g_services, services); }

const PROF_SERVICES& prof_services() { return g_services; }

int64_t prof_ticks() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
