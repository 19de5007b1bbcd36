// The services table of the property model.
#include "props/props_services.h"

#include <utility>

namespace {
// Holds four process-wide service tables whose entries start null. Each setter copies a whole
// table in and returns the former one, so entries left null in the new table replace filled ones.
// Each getter returns a reference to the live global, where a later set shows through.
PROPS_SERVICES g_services;
PROPS_FRAME_SERVICES g_frame;
PROPS_WINDOW_SERVICES g_window;
PROPS_COM_SERVICES g_com;
}

PROPS_SERVICES props_services_set(const PROPS_SERVICES& services) { return std::exchange(g_services, services); }

const PROPS_SERVICES& props_services() { return g_services; }

PROPS_FRAME_SERVICES props_frame_services_set(const PROPS_FRAME_SERVICES& services) {
  return std::exchange(g_frame, services);
}

const PROPS_FRAME_SERVICES& props_frame_services() { return g_frame; }

PROPS_WINDOW_SERVICES props_window_services_set(const PROPS_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}
const PROPS_WINDOW_SERVICES& props_window_services() { return g_window; }

PROPS_COM_SERVICES props_com_services_set(const PROPS_COM_SERVICES& services) { return std::exchange(g_com, services); }

const PROPS_COM_SERVICES& props_com_services() { return g_com; }
