#include "base/sys/local_clock.h"

namespace {
LOCAL_CLOCK_SERVICES g_services;

plat::LOCAL_TIME now() { return g_services.now ? g_services.now() : plat::local_time_now(); }
}  // namespace

plat::LOCAL_TIME local_clock_now() { return now(); }

LOCAL_CLOCK_SERVICES local_clock_services_set(const LOCAL_CLOCK_SERVICES& services) {
  LOCAL_CLOCK_SERVICES previous = g_services;
  g_services = services;
  return previous;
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
