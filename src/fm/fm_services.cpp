// The data layer's table of services of the layers above it.
#include "fm/fm_services.h"

#include <cstdarg>

#include "platform/loggw.h"

FM_SERVICES fm_services_detail::installed;

namespace {
FM_SERVICES& g_services = fm_services_detail::installed;
}

FM_SERVICES fm_services_set(const FM_SERVICES& services) {
  FM_SERVICES previous = g_services;
  g_services = services;
  return previous;
}

namespace {
FM_WINDOW_SERVICES g_window;
FM_SCREENS_SERVICES g_screens;
FM_SERVER_SERVICES g_server;
}  // namespace

FM_WINDOW_SERVICES fm_window_services_set(const FM_WINDOW_SERVICES& services) {
  FM_WINDOW_SERVICES previous = g_window;
  g_window = services;
  return previous;
}
const FM_WINDOW_SERVICES& fm_window_services() { return g_window; }

FM_SCREENS_SERVICES fm_screens_services_set(const FM_SCREENS_SERVICES& services) {
  FM_SCREENS_SERVICES previous = g_screens;
  g_screens = services;
  return previous;
}
const FM_SCREENS_SERVICES& fm_screens_services() { return g_screens; }

FM_SERVER_SERVICES fm_server_services_set(const FM_SERVER_SERVICES& services) {
  FM_SERVER_SERVICES previous = g_server;
  g_server = services;
  return previous;
}
const FM_SERVER_SERVICES& fm_server_services() { return g_server; }

bool fm_background_mode() { return g_services.background_mode(); }

void fm_trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  loggw_vput(LOGGW_DEFAULT, -1.0, format, args);
  va_end(args);
}
