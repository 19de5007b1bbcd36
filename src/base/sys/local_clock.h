// Clock readings of the local date and time.
#pragma once

#include "platform/wall_clock.h"

struct LOCAL_CLOCK_SERVICES {
  // The local date and time in place of the system clock (tests, replayed
  // sessions). None: the system clock.
  plat::LOCAL_TIME (*now)() = nullptr;
};
// Installs the table (copied); returns the previous one. Called before
// threads start.
LOCAL_CLOCK_SERVICES local_clock_services_set(const LOCAL_CLOCK_SERVICES& services);

// The local date and time, milliseconds included.
plat::LOCAL_TIME local_clock_now();
// The local date: year, month 1-12, day 1-31.
void local_date_get(int& year, int& month, int& day);
// The local time of day: hour 0-23, minute, second.
void local_time_get(int& hour, int& minute, int& second);
