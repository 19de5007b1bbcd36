/*
 * Answers the settings services from the maps of the innermost FAKE_ENV, through plain functions
 * that reach it by g_active. Each object keeps the table and the object it replaced, so nested
 * ones must end in reverse order of their making.
 */
#include "support/fake_env.h"

namespace {

FAKE_ENV* g_active = nullptr;

char fake_char(int number) { return g_active ? g_active->setting_char(number) : ' '; }
int32_t fake_int(int number) { return g_active ? g_active->setting_int(number) : 0; }
const char* fake_str(int number) { return g_active ? g_active->setting_str(number) : ""; }
const char* fake_value(const char* key) { return g_active ? g_active->env_value(key) : nullptr; }

}  // namespace

FAKE_ENV::FAKE_ENV() : outer_(g_active) {
  ENV_SERVICES services;
  services.setting_char = fake_char;
  services.setting_int = fake_int;
  services.setting_str = fake_str;
  services.env_value = fake_value;
  previous_ = env_services_set(services);
  g_active = this;
}

FAKE_ENV::~FAKE_ENV() {
  g_active = outer_;
  env_services_set(previous_);
}

char FAKE_ENV::setting_char(int number) const {
  auto it = numbered_.find(number);
  return it == numbered_.end() || it->second.empty() ? ' ' : it->second[0];
}

int32_t FAKE_ENV::setting_int(int number) const {
  auto it = numbered_.find(number);
  // std::stol throws on text that does not start with a number, so only a numeric or unset setting
  // may be read this way.
  return it == numbered_.end() ? 0 : static_cast<int32_t>(std::stol(it->second));
}

// The pointer is into the map's own string and lasts only until that setting is changed.
const char* FAKE_ENV::setting_str(int number) const {
  auto it = numbered_.find(number);
  return it == numbered_.end() ? "" : it->second.c_str();
}

const char* FAKE_ENV::env_value(const char* key) const {
  auto it = named_.find(key);
  return it == named_.end() ? nullptr : it->second.c_str();
}
