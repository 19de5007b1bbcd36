// The environment settings that the foundation reads from the calling
// thread's context.
//
// The foundation stands below the settings layer, so it never includes its
// headers: the settings layer installs ENV_SERVICES at start-up (and a test
// installs its fake). Numbers are the numbered settings (1 date mode, 26
// thousands separator, 27 decimal separator, 28 date separator, 29 time
// separator, 31 century, ...); named values are keys of the environment
// sections ("XXLNumericSize", ...). The entries answer for the calling
// thread's context.
#pragma once

#include <cstdint>

struct ENV_SERVICES {
  // Numbered setting as a character; none installed: blank.
  char (*setting_char)(int number) = nullptr;
  // Numbered setting as a number; none installed: 0.
  int32_t (*setting_int)(int number) = nullptr;
  // Numbered setting as a text (never null); none installed: "".
  const char* (*setting_str)(int number) = nullptr;
  // The value of an environment key by name, or null when it has none;
  // none installed: null.
  const char* (*env_value)(const char* key) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before
// threads start (start-up, or a test's own set-up).
ENV_SERVICES env_services_set(const ENV_SERVICES& services);
const ENV_SERVICES& env_services();

inline char env_setting_char(int number) {
  const ENV_SERVICES& s = env_services();
  return s.setting_char ? s.setting_char(number) : ' ';
}
inline int32_t env_setting_int(int number) {
  const ENV_SERVICES& s = env_services();
  return s.setting_int ? s.setting_int(number) : 0;
}
inline const char* env_setting_str(int number) {
  const ENV_SERVICES& s = env_services();
  return s.setting_str ? s.setting_str(number) : "";
}
inline const char* env_value(const char* key) {
  const ENV_SERVICES& s = env_services();
  return s.env_value ? s.env_value(key) : nullptr;
}
