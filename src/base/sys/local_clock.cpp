#include "base/sys/local_clock.h"

#include <atomic>

namespace {
std::atomic<LOCAL_CLOCK_SOURCE> g_source{nullptr};

plat::LOCAL_TIME now() {
  LOCAL_CLOCK_SOURCE s = g_source.load(std::memory_order_acquire);
  return s ? s() : plat::local_time_now();
}
}  // namespace

plat::LOCAL_TIME local_clock_now() { return now(); }

LOCAL_CLOCK_SOURCE local_clock_source_set(LOCAL_CLOCK_SOURCE source) {
  return g_source.exchange(source, std::memory_order_acq_rel);
}

void local_date_get(int& year, int& month, int& day) {
  plat::LOCAL_TIME t = now();
  year = t.year;
  month = t.month;
  day = t.day;
}

void local_time_get(int& hour, int& minute, int& second) {
  plat::LOCAL_TIME t = now();
  hour = t.hour;
  minute = t.minute;
  second = t.second;
}
