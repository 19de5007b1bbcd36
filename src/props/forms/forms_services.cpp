// The services table of forms and display items.
#include "props/forms/forms_services.h"

#include <utility>

namespace {
FORMS_SERVICES g_services;
}

FORMS_SERVICES forms_services_set(const FORMS_SERVICES& services) { return std::exchange(g_services, services); }

const FORMS_SERVICES& forms_services() { return g_services; }
