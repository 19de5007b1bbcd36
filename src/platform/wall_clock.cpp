/*
 * Splits a single real-time clock reading into local calendar fields and milliseconds, so they
 * agree.
 */
#include "platform/wall_clock.h"

#include <ctime>

namespace plat {

LOCAL_TIME local_time_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  // tm counts years from 1900, months from 0; 1999999 ns truncates to 1 ms.
  return LOCAL_TIME{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                    parts.tm_min,         parts.tm_sec,      static_cast<int>(ts.tv_nsec / 1000000)};
}

}  // namespace plat
