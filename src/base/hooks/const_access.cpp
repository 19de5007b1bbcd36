#include "base/hooks/const_access.h"

#include <utility>

namespace {
CONST_SERVICES g_services;
}  // namespace

CONST_SERVICES const_services_set(const CONST_SERVICES& services) { return std::exchange(g_services, services); }

const CONST_SERVICES& const_services() { return g_services; }
