// Clock readings of the local date and time.
#pragma once

#include "platform/wall_clock.h"

// The layer's test injection point (not a services table): a clock in
// place of the system clock, for tests. Null: the system clock.
struct LOCAL_CLOCK_TEST_POINTS {
  plat::LOCAL_TIME (*now)() = nullptr;
};
// Sets the points (copied); returns the previous ones. Called before
// threads start.
LOCAL_CLOCK_TEST_POINTS local_clock_test_points_set(const LOCAL_CLOCK_TEST_POINTS& points);

// The local date and time, milliseconds included.
plat::LOCAL_TIME local_clock_now();
// The local date: year, month 1-12, day 1-31.
void local_date_get(int& year, int& month, int& day);
// The local time of day: hour 0-23, minute, second.
void local_time_get(int& hour, int& minute, int& second);
