#include "monitor/monitor_services.h"

#include <utility>

namespace {
MONITOR_SERVICES g_services;
}  // namespace

MONITOR_SERVICES monitor_services_set(const MONITOR_SERVICES& services) { return std::exchange(g_services, services); }

const MONITOR_SERVICES& monitor_services() { return g_services; }
