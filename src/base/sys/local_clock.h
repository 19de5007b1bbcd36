// Clock readings of the local date and time.
//
// A source can be installed in place of the system clock (tests, replayed
// sessions); a null source restores the system clock.
#pragma once

#include "platform/wall_clock.h"

using LOCAL_CLOCK_SOURCE = plat::LOCAL_TIME (*)();

LOCAL_CLOCK_SOURCE local_clock_source_set(LOCAL_CLOCK_SOURCE source);

// The local date and time, milliseconds included.
plat::LOCAL_TIME local_clock_now();
// The local date: year, month 1-12, day 1-31.
void local_date_get(int& year, int& month, int& day);
// The local time of day: hour 0-23, minute, second.
void local_time_get(int& hour, int& minute, int& second);
