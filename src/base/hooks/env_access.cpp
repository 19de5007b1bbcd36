#include "base/hooks/env_access.h"

namespace {
ENV_SERVICES g_services;
}  // namespace

ENV_SERVICES env_services_set(const ENV_SERVICES& services) {
  ENV_SERVICES previous = g_services;
  g_services = services;
  return previous;
}

const ENV_SERVICES& env_services() { return g_services; }
