// The constant file's name as the settings layer gives it to the loader: the
// numbered setting "ConstFile" (86) in the run-time layer of an environment
// record bound to the calling thread for the scope's lifetime (a new
// context's record: a copy of the main context's, when there is one). The
// settings layer's answers to the foundation are installed first.
#pragma once

#include <string>

#include "settings/env_context.h"
#include "settings/env_record.h"

class CONST_FILE_SETTING {
 public:
  explicit CONST_FILE_SETTING(const std::string& path) {
    env_context_init(record_);
    record_.runtime.set_str(SETTING_CONST_FILE, path.c_str());
    record_.resolve(SETTING_CONST_FILE);
    previous_ = env_current_set(&record_);
  }
  ~CONST_FILE_SETTING() { env_current_set(previous_); }
  CONST_FILE_SETTING(const CONST_FILE_SETTING&) = delete;
  CONST_FILE_SETTING& operator=(const CONST_FILE_SETTING&) = delete;

  static constexpr int SETTING_CONST_FILE = 86;

 private:
  ENV_RECORD record_;
  ENV_RECORD* previous_ = nullptr;
};
