// The one table of secret fields. Every path that formats, logs, hands out or
// passes on a setting asks it: the INI layer's masked reads, the environment
// record's formatters, the section lists, the logs and the environment of
// started programs. A secret is a whole INI value, one comma-separated field
// of a value, a numbered environment setting, or a process environment
// variable.
//
// The rows are file-format names (INI sections and keys, variable names),
// matched without case through the engine's case table. Higher layers that
// hold secrets of their own add rows with secret_fields_add before any thread
// starts.
#pragma once

#include <cstdint>

struct SECRET_FIELD {
  const char* section;  // INI section
  const char* key;      // key, or null for every key of the section
  int32_t field;        // 0: the whole value; N: the Nth comma-separated field
  int32_t setting;      // the numbered environment setting that holds it, or -1
};

// -1 when the key's value holds no secret, 0 when the whole value is secret,
// N when its Nth comma-separated field is.
int32_t secret_field(const char* section, const char* key);
// True for a numbered environment setting that holds a secret.
bool secret_setting(int32_t number);
// True for a process environment variable that holds a secret.
bool secret_env_var(const char* name, int32_t length = -1);

// Removes the secret of a value in place (the whole value, or the field with
// its text but not its commas); returns the new length.
int32_t secret_mask(const char* section, const char* key, char* value, int32_t length);

// The text written in place of a secret in logs and formatted values.
inline constexpr const char* SECRET_SHOWN = "***";

// Adds rows (kept by pointer: static storage) and variables. Call before
// threads start.
void secret_fields_add(const SECRET_FIELD* rows, int32_t count);
void secret_env_vars_add(const char* const* names, int32_t count);
