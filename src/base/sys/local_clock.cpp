#include "base/sys/local_clock.h"

#include <utility>

namespace {
LOCAL_CLOCK_TEST_POINTS g_points;

plat::LOCAL_TIME now() { return g_points.now ? g_points.now() : plat::local_time_now(); }
}  // namespace

plat::LOCAL_TIME local_clock_now() { return now(); }

LOCAL_CLOCK_TEST_POINTS local_clock_test_points_set(const LOCAL_CLOCK_TEST_POINTS& points) {
  return std::exchange(g_points, points);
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
