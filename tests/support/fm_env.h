// The main environment record of a data-layer test: '.' as decimal
// separator, date mode 'E', the century window from 1920, installed for the
// scope's lifetime.
#pragma once

#include "settings/env_context.h"
#include "settings/env_record.h"

class FM_TEST_ENV {
 public:
  FM_TEST_ENV() {
    rec.k.decimal_separator = '.';
    rec.k.date_mode = 'E';
    rec.k.century = 1920;
    rec.base.bind_env();
    env_main_set(&rec);
  }
  ~FM_TEST_ENV() { env_main_set(nullptr); }
  FM_TEST_ENV(const FM_TEST_ENV&) = delete;
  FM_TEST_ENV& operator=(const FM_TEST_ENV&) = delete;
  ENV_RECORD rec;
};
