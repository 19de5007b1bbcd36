// A value swapped or read under a lock: the services tables that may be
// installed while other threads read them.
#pragma once

#include <mutex>
#include <utility>

// Puts value into slot under m; returns what the slot held.
template <class T>
T locked_exchange(std::mutex& m, T& slot, const T& value) {
  std::lock_guard<std::mutex> g(m);
  return std::exchange(slot, value);
}
