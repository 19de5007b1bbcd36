#include "settings/ini/ini_typed.h"

#include <cstring>
#include <memory>

#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/value/dates.h"
#include "base/value/num.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"

namespace {

NUM_CTX* num_ctx() {
  if (NUM_CTX* n = ini_services().num_ctx()) return n;
  thread_local NUM_CTX own;
  return &own;
}

// Writes the key and tells the calling thread's record (else the main
// record); a refused write (a line break) changes nothing and tells nobody.
void write_key(const char* section, const char* key, const char* value, int32_t length, int command_line) {
  if (ini_write_refused(section, key, value, length)) return;
  ini_write(section, key, value, length, command_line);
  ENV_RECORD* record = env_current();
  if (!record) record = env_main();
  if (record) record->key_written(key);
}

// The key's number: 1 and the number, or 0 when missing or empty.
int read_number(const char* section, const char* key, NUM_TYPE* n) {
  char work[INI_TYPED_WORK];
  if (ini_read(section, key, work, INI_TYPED_WORK) == 0) return 0;
  num_ctx()->from_digits(*n, work, str_trim_len(work, INI_TYPED_WORK));
  return 1;
}

}  // namespace

void ini_read_char(const char* section, const char* key, char* out) {
  // The value's first character, a blank for none.
  char first = ' ';
  ini_read(section, key, &first, 1);
  *out = first;
}

int ini_read_int(const char* section, const char* key, int* out) {
  NUM_TYPE n;
  *out = 0;
  if (!read_number(section, key, &n)) return 0;
  *out = num_is_short(n) ? num_short_value(n) : num_to_long(n, num_ctx()->prec());
  return 1;
}

int ini_read_int_def(const char* section, const char* key, int* out, int def) {
  *out = def;
  NUM_TYPE n;
  if (!read_number(section, key, &n)) return 0;
  *out = num_is_short(n) ? num_short_value(n) : num_to_long(n, num_ctx()->prec());
  return *out;
}

int ini_read_uint(const char* section, const char* key, unsigned* out) {
  NUM_TYPE n;
  *out = 0;
  if (!read_number(section, key, &n)) return 0;
  *out = num_is_short(n) ? static_cast<unsigned>(num_short_value(n)) : num_to_uint(n);
  return 1;
}

void ini_read_date(const char* section, const char* key, int* out, int long_year) {
  char work[INI_TYPED_WORK];
  if (ini_read(section, key, work, INI_TYPED_WORK) == 0) return;
  *out = date_from_text(work, str_trim_len(work, INI_TYPED_WORK), long_year ? INI_DATE_PICTURE_LONG : INI_DATE_PICTURE);
}

char* ini_read_text(const char* key, const char* section, int capacity) {
  if (capacity < 0) capacity = 0;
  // The value is read into a work area of the capacity (on the stack for
  // the usual sizes) and copied out without its trailing blanks.
  char local[1024];
  std::unique_ptr<char[]> heap;
  char* buf = local;
  if (static_cast<std::size_t>(capacity) > sizeof local) {
    heap.reset(new char[static_cast<std::size_t>(capacity)]);
    buf = heap.get();
  }
  const int32_t n = capacity > 0 ? ini_read(section, key, buf, capacity) : 0;
  return str_from_padded(nullptr, buf, n, 1);
}

void ini_write_text(const char* section, const char* key, const char* text, int length) {
  write_key(section, key, text, length, 0);
}

void ini_write_char(const char* section, const char* key, char value) {
  write_key(section, key, &value, 1, 0);
}

void ini_write_int(const char* section, const char* key, int value) { ini_write_long(section, key, value); }

void ini_write_long(const char* section, const char* key, int value) {
  char buf[30];
  const int32_t n = long_to_str_fixed(buf, 30, value, 0);
  write_key(section, key, buf, n, 0);
}

void ini_write_date(const char* section, const char* key, int value, int command_line) {
  char buf[30];
  std::memset(buf, ' ', sizeof buf);
  int n = date_to_text(buf, 30, value, INI_DATE_PICTURE, false);
  if (n < 0) n = 0;
  write_key(section, key, buf, str_trim_len(buf, n), command_line);
}

int INIT_ONCE_GUARD::begin(int flag) {
  if (counter_->begin(flag != 0) != 1) return 0;
  // The counter holds its lock once for us: the guard takes it over.
  guard_.enter();
  counter_->unlock();
  return 1;
}

char* text_upper(char* text) {
  if (text) str_upper_n(text, static_cast<int32_t>(std::strlen(text)));
  return text;
}
