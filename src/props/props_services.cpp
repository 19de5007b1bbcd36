// The services table of the property model.
#include "props/props_services.h"

namespace {
PROPS_SERVICES g_services;
}

PROPS_SERVICES props_services_set(const PROPS_SERVICES& services) {
  PROPS_SERVICES previous = g_services;
  g_services = services;
  return previous;
}

const PROPS_SERVICES& props_services() { return g_services; }
