// A recorder of the activity log's plain lines for the tests of the layers
// that write them through the base hooks.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"

// The activity log's plain lines, recorded while the object lives (the
// flow monitor is on meanwhile).
struct ACTIVITY_LINES {
  static inline std::vector<std::string>* out = nullptr;
  LOG_SERVICES saved;
  explicit ACTIVITY_LINES(std::vector<std::string>& lines) {
    out = &lines;
    saved = log_services();
    LOG_SERVICES s = saved;
    s.msg = [](FLWMTR*, const char* format, va_list args) {
      char line[512];
      std::vsnprintf(line, sizeof line, format, args);
      out->emplace_back(line);
    };
    log_services_set(s);
    flwmtr_switch_on = 1;
  }
  ~ACTIVITY_LINES() {
    flwmtr_switch_on = 0;
    log_services_set(saved);
    out = nullptr;
  }
  ACTIVITY_LINES(const ACTIVITY_LINES&) = delete;
  ACTIVITY_LINES& operator=(const ACTIVITY_LINES&) = delete;
};
