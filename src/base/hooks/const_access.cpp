#include "base/hooks/const_access.h"

namespace {
CONST_SERVICES g_services;
}  // namespace

CONST_SERVICES const_services_set(const CONST_SERVICES& services) {
  CONST_SERVICES previous = g_services;
  g_services = services;
  return previous;
}

const CONST_SERVICES& const_services() { return g_services; }
