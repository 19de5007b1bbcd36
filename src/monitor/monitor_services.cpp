#include "monitor/monitor_services.h"

namespace {
MONITOR_SERVICES g_services;
}  // namespace

MONITOR_SERVICES monitor_services_set(const MONITOR_SERVICES& services) {
  MONITOR_SERVICES previous = g_services;
  g_services = services;
  return previous;
}

const MONITOR_SERVICES& monitor_services() { return g_services; }
