#include "monitor/monitor_services.h"

#include <algorithm>
#include <cstring>

#include "repository/const_file.h"

namespace {
MONITOR_SERVICES g_services;

int repository_text(int number, char* out, int cap) {
  if (!const_file_loaded()) return -1;
  char buf[256];
  const int32_t len = const_msg_get(buf, number);
  const int n = std::min<int>(cap, static_cast<int>(len));
  if (n <= 0) return 0;
  std::memcpy(out, buf, static_cast<size_t>(n));
  return n;
}

int repository_choice(const char* keys, int letter, int list, char* out, int cap) {
  if (!const_file_loaded() || cap <= 0) return 0;
  return const_msg_choice('E', keys, static_cast<char>(letter), list, out, cap) ? cap : 0;
}
}  // namespace

MONITOR_SERVICES monitor_services_set(const MONITOR_SERVICES& services) {
  MONITOR_SERVICES previous = g_services;
  g_services = services;
  return previous;
}

const MONITOR_SERVICES& monitor_services() { return g_services; }

void monitor_const_install() {
  MONITOR_SERVICES s = g_services;
  s.const_text = repository_text;
  s.const_choice = repository_choice;
  g_services = s;
}
