/*
 * Keeps the settings function table, empty until installed, and hands out references to it.
 */
#include "base/hooks/env_access.h"

#include <utility>

namespace {
ENV_SERVICES g_services;
}  // namespace

ENV_SERVICES env_services_set(const ENV_SERVICES& services) { return std::exchange(g_services, services); }

const ENV_SERVICES& env_services() { return g_services; }
