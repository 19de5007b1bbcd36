// The services tables of forms and display items.
#include "props/forms/forms_services.h"

#include <utility>

namespace {
// Keeps the two process-wide services tables; each setter copies a whole table in and returns the
// old one, so a caller can restore it, and references from the getters see the change.
FORMS_SERVICES g_services;
FORMS_WINDOW_SERVICES g_window_services;
}

FORMS_SERVICES forms_services_set(const FORMS_SERVICES& services) { return std::exchange(g_services, services); }

const FORMS_SERVICES& forms_services() { return g_services; }

FORMS_WINDOW_SERVICES forms_window_services_set(const FORMS_WINDOW_SERVICES& services) {
  return std::exchange(g_window_services, services);
}

const FORMS_WINDOW_SERVICES& forms_window_services() { return g_window_services; }
