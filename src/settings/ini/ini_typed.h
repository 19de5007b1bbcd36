// Typed readers and writers over the INI layer: characters, 32-bit numbers,
// dates and texts read from a key's value text and written back as text.
// The caller has the INI open around the calls; writers change memory only.
#pragma once

#include <cstdint>

#include "base/core/init_counter.h"

// Numbers are read through the calling context's numeric context, and every
// writer tells the calling context's environment record that its key was
// written: the entries num_ctx and key_written of INI_SERVICES
// (settings/ini/ini_file.h).

inline constexpr int32_t INI_TYPED_WORK = 1024;
inline constexpr const char* INI_DATE_PICTURE = "##/##/##";
inline constexpr const char* INI_DATE_PICTURE_LONG = "##/##/####";

// The value's first character; a blank when missing.
void ini_read_char(const char* section, const char* key, char* out);
// 1 and the number when read; 0 and out = 0 when missing or empty.
int ini_read_int(const char* section, const char* key, int* out);
// out = the default, replaced by the number when read; returns the number
// (0 when missing).
int ini_read_int_def(const char* section, const char* key, int* out, int def);
int ini_read_uint(const char* section, const char* key, unsigned* out);
// The day number under "##/##/##" (long_year: "##/##/####"); out untouched
// when missing.
void ini_read_date(const char* section, const char* key, int* out, int long_year);
// A new text (memory block) of at most `capacity` characters, trailing
// blanks dropped; empty when missing. Key first, then section.
char* ini_read_text(const char* key, const char* section, int capacity);

void ini_write_text(const char* section, const char* key, const char* text, int length);
void ini_write_char(const char* section, const char* key, char value);
void ini_write_int(const char* section, const char* key, int value);
void ini_write_long(const char* section, const char* key, int value);
void ini_write_date(const char* section, const char* key, int value, int command_line);

// A scoped once-only guard over an init counter.
class INIT_ONCE_GUARD {
 public:
  explicit INIT_ONCE_GUARD(INIT_COUNTER* counter) : guard_(counter->lock_object()), counter_(counter) {}
  ~INIT_ONCE_GUARD() = default;  // the CS_GUARD leaves what it entered
  INIT_ONCE_GUARD(const INIT_ONCE_GUARD&) = delete;
  INIT_ONCE_GUARD& operator=(const INIT_ONCE_GUARD&) = delete;

  // flag set: the counter's first_use. Clear: 1 (lock kept) for the first
  // caller ever, 0 for every later one.
  int begin(int flag);
  int entries() const { return guard_.entries(); }

 private:
  CS_GUARD guard_;
  INIT_COUNTER* counter_;
};

// Upper-cases a NUL-terminated text in place; returns it.
char* text_upper(char* text);
