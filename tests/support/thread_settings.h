// The calling thread's settings for the scope: a copy of the main
// environment record (when there is one) bound to the thread, which the
// settings layer answers the foundation from; its character settings
// changed in its run-time layer.
#pragma once

#include "settings/env_context.h"
#include "settings/env_record.h"

class THREAD_SETTINGS {
 public:
  THREAD_SETTINGS() {
    env_context_init(record_);
    previous_ = env_current_set(&record_);
  }
  THREAD_SETTINGS(int setting, char value) : THREAD_SETTINGS() { set(setting, value); }
  ~THREAD_SETTINGS() { env_current_set(previous_); }
  THREAD_SETTINGS(const THREAD_SETTINGS&) = delete;
  THREAD_SETTINGS& operator=(const THREAD_SETTINGS&) = delete;

  void set(int setting, char value) {
    record_.runtime.set(setting, value);
    record_.rebind_settings();
  }
  ENV_RECORD& record() { return record_; }

 private:
  ENV_RECORD record_;
  ENV_RECORD* previous_ = nullptr;
};
