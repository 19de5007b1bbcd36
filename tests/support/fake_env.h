// A fake of the settings layer for foundation tests: numbered settings and
// named environment values held in maps, installed for the lifetime of the
// object (one at a time; a nested one hides the outer one until it ends).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/hooks/env_access.h"

class FAKE_ENV final {
 public:
  FAKE_ENV();
  ~FAKE_ENV();
  FAKE_ENV(const FAKE_ENV&) = delete;
  FAKE_ENV& operator=(const FAKE_ENV&) = delete;

  FAKE_ENV& set(int number, const std::string& value) { numbered_[number] = value; return *this; }
  FAKE_ENV& set(int number, int32_t value) { numbered_[number] = std::to_string(value); return *this; }
  FAKE_ENV& set_value(const std::string& key, const std::string& value) { named_[key] = value; return *this; }
  FAKE_ENV& clear_value(const std::string& key) { named_.erase(key); return *this; }

  char setting_char(int number) const;
  int32_t setting_int(int number) const;
  const char* setting_str(int number) const;
  const char* env_value(const char* key) const;

 private:
  ENV_SERVICES previous_;
  FAKE_ENV* outer_;
  std::map<int, std::string> numbered_;
  std::map<std::string, std::string> named_;
};
