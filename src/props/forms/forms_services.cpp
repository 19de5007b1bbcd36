// The services table of forms and display items.
#include "props/forms/forms_services.h"

namespace {
FORMS_SERVICES g_services;
}

FORMS_SERVICES forms_services_set(const FORMS_SERVICES& services) {
  FORMS_SERVICES previous = g_services;
  g_services = services;
  return previous;
}

const FORMS_SERVICES& forms_services() { return g_services; }
