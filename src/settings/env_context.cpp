#include "base/text/secret_fields.h"
#include "settings/env_context.h"

#include <atomic>
#include <initializer_list>
#include <mutex>

#include "base/hooks/env_access.h"
#include "base/value/num.h"
#include "settings/env_record.h"
#include "settings/euro_file.h"
#include "settings/ini/ini_file.h"

namespace {

thread_local ENV_RECORD* t_current = nullptr;
std::atomic<ENV_RECORD*> g_main{nullptr};

ENV_RECORD* answering() {
  ENV_RECORD* r = t_current;
  return r ? r : g_main.load(std::memory_order_acquire);
}

bool in_range(int n) { return n >= 0 && n < SETTING_COUNT; }

// Settings that hold a password; the foundation never needs them in the clear.
bool secret_number(int n) {
  return secret_setting(n);
}

char provided_char(int n) {
  ENV_RECORD* r = answering();
  if (!r || !in_range(n)) return ' ';
  return secret_number(n) ? '*' : r->setting_char(n);
}

int32_t provided_int(int n) {
  ENV_RECORD* r = answering();
  if (!r || !in_range(n) || secret_number(n)) return 0;
  return r->setting_int(n);
}

const char* provided_str(int n) {
  ENV_RECORD* r = answering();
  if (!r || !in_range(n)) return "";
  if (secret_number(n)) {
    const char* v = r->setting_str(n);
    return *v ? "********" : "";
  }
  return r->setting_str(n);
}

const char* provided_value(const char* key) {
  ENV_RECORD* r = answering();
  if (!r || !key) return nullptr;
  thread_local char buffer[4100];
  if (r->format_value(key, buffer, sizeof buffer)) return buffer;
  // Keys the record does not keep are read from their section as written:
  // from the loaded lines, else the ones the last close kept (never an open,
  // which would read the file again at each read).
  for (const char* section : {"QUARN_ENV", "QUARN_SPECIALS"}) {
    int32_t n = ini_read_masked(section, key, buffer, 1023);
    if (n > 0) {
      while (n > 0 && buffer[n - 1] == ' ') --n;
      buffer[n] = 0;
      return buffer;
    }
  }
  return nullptr;
}

std::once_flag g_installed;

// The numbers' precision, read at every operation: the flag field itself.
int answering_xxl_numeric() {
  const ENV_RECORD* r = answering();
  return r && r->k.xxl_numeric_size ? 1 : 0;
}

}  // namespace

ENV_RECORD* env_current() { return t_current; }

ENV_RECORD* env_current_set(ENV_RECORD* record) {
  ENV_RECORD* previous = t_current;
  t_current = record;
  return previous;
}

ENV_RECORD* env_main() { return g_main.load(std::memory_order_acquire); }

void env_main_set(ENV_RECORD* record) {
  g_main.store(record, std::memory_order_release);
  env_services_install();
}

void env_context_init(ENV_RECORD& fresh) {
  if (ENV_RECORD* main = env_main()) fresh.copy_from(*main);
}

void env_services_install() {
  std::call_once(g_installed, [] {
    ENV_SERVICES services;
    services.setting_char = provided_char;
    services.setting_int = provided_int;
    services.setting_str = provided_str;
    services.env_value = provided_value;
    env_services_set(services);
    NUM_SETTINGS_SERVICES num;
    num.xxl_numeric = answering_xxl_numeric;
    num_settings_services_set(num);
    euro_file_services_install();
  });
}
