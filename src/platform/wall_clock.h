// Wall-clock readings of the local time zone.
#pragma once

namespace plat {

struct LOCAL_TIME {
  int year;    // e.g. 2024
  int month;   // 1-12
  int day;     // 1-31
  int hour;    // 0-23
  int minute;  // 0-59
  int second;  // 0-59 (60 on a leap second)
  int millisecond;
};

// The current local date and time.
LOCAL_TIME local_time_now();

}  // namespace plat
