// A fake of the settings layer for foundation tests: numbered settings and
// named environment values held in maps, installed for the lifetime of the
// object.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/hooks/env_access.h"

class FAKE_ENV final : public ENV_PROVIDER {
 public:
  FAKE_ENV() : previous_(env_provider_set(this)) {}
  ~FAKE_ENV() override { env_provider_set(previous_); }
  FAKE_ENV(const FAKE_ENV&) = delete;
  FAKE_ENV& operator=(const FAKE_ENV&) = delete;

  FAKE_ENV& set(int number, const std::string& value) { numbered_[number] = value; return *this; }
  FAKE_ENV& set(int number, int32_t value) { numbered_[number] = std::to_string(value); return *this; }
  FAKE_ENV& set_value(const std::string& key, const std::string& value) { named_[key] = value; return *this; }
  FAKE_ENV& clear_value(const std::string& key) { named_.erase(key); return *this; }

  char setting_char(int number) override {
    auto it = numbered_.find(number);
    return it == numbered_.end() || it->second.empty() ? ' ' : it->second[0];
  }
  int32_t setting_int(int number) override {
    auto it = numbered_.find(number);
    return it == numbered_.end() ? 0 : static_cast<int32_t>(std::stol(it->second));
  }
  const char* setting_str(int number) override {
    auto it = numbered_.find(number);
    return it == numbered_.end() ? "" : it->second.c_str();
  }
  const char* env_value(const char* key) override {
    auto it = named_.find(key);
    return it == named_.end() ? nullptr : it->second.c_str();
  }

 private:
  ENV_PROVIDER* previous_;
  std::map<int, std::string> numbered_;
  std::map<std::string, std::string> named_;
};
