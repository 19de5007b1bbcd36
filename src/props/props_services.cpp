// The services table of the property model.
#include "props/props_services.h"

namespace {
PROPS_SERVICES g_services;
PROPS_FRAME_SERVICES g_frame;
PROPS_WINDOW_SERVICES g_window;
PROPS_COM_SERVICES g_com;
}

PROPS_SERVICES props_services_set(const PROPS_SERVICES& services) {
  PROPS_SERVICES previous = g_services;
  g_services = services;
  return previous;
}

const PROPS_SERVICES& props_services() { return g_services; }

PROPS_FRAME_SERVICES props_frame_services_set(const PROPS_FRAME_SERVICES& services) {
  PROPS_FRAME_SERVICES previous = g_frame;
  g_frame = services;
  return previous;
}

const PROPS_FRAME_SERVICES& props_frame_services() { return g_frame; }

PROPS_WINDOW_SERVICES props_window_services_set(const PROPS_WINDOW_SERVICES& services) {
  PROPS_WINDOW_SERVICES previous = g_window;
  g_window = services;
  return previous;
}
const PROPS_WINDOW_SERVICES& props_window_services() { return g_window; }

PROPS_COM_SERVICES props_com_services_set(const PROPS_COM_SERVICES& services) {
  PROPS_COM_SERVICES previous = g_com;
  g_com = services;
  return previous;
}

const PROPS_COM_SERVICES& props_com_services() { return g_com; }
