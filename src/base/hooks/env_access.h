// The environment settings that the foundation reads from the calling
// thread's context.
//
// The foundation stands below the settings layer, so it never includes its
// headers: the settings layer installs a provider at start-up (and a test
// installs its fake). Numbers are the numbered settings (1 date mode, 26
// thousands separator, 27 decimal separator, 28 date separator, 29 time
// separator, 31 century, ...); named values are keys of the environment
// sections ("XXLNumericSize", ...).
#pragma once

#include <cstdint>

class ENV_PROVIDER {
 public:
  virtual ~ENV_PROVIDER() = default;
  virtual char setting_char(int number) = 0;
  virtual int32_t setting_int(int number) = 0;
  virtual const char* setting_str(int number) = 0;
  // The value of an environment key by name, or null when it has none.
  virtual const char* env_value(const char* key) = 0;
};

// Installs the provider (process-wide; the provider itself answers for the
// calling thread's context). Returns the previous one. Null restores the
// built-in answers (0, blank, empty text, null value).
ENV_PROVIDER* env_provider_set(ENV_PROVIDER* provider);
ENV_PROVIDER* env_provider();

inline char env_setting_char(int number) { return env_provider()->setting_char(number); }
inline int32_t env_setting_int(int number) { return env_provider()->setting_int(number); }
inline const char* env_setting_str(int number) { return env_provider()->setting_str(number); }
inline const char* env_value(const char* key) { return env_provider()->env_value(key); }
