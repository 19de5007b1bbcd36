// The data layer's table of services of the layers above it.
#include "fm/fm_services.h"

#include <cstdarg>
#include <utility>

#include "platform/loggw.h"

// Holds four tables of callbacks through which the data layer calls upwards. Each setter replaces
// its table whole and hands back the previous one, so a caller can restore it later. Nothing here
// locks, so a table has to be in place before other threads read it.
FM_SERVICES fm_services_detail::installed;

namespace {
// Names the same object that the inline fm_services() reads, so a set shows there at once.
FM_SERVICES& g_services = fm_services_detail::installed;
}

FM_SERVICES fm_services_set(const FM_SERVICES& services) { return std::exchange(g_services, services); }

namespace {
FM_WINDOW_SERVICES g_window;
FM_SCREENS_SERVICES g_screens;
FM_SERVER_SERVICES g_server;
}  // namespace

FM_WINDOW_SERVICES fm_window_services_set(const FM_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}
const FM_WINDOW_SERVICES& fm_window_services() { return g_window; }

FM_SCREENS_SERVICES fm_screens_services_set(const FM_SCREENS_SERVICES& services) {
  return std::exchange(g_screens, services);
}
const FM_SCREENS_SERVICES& fm_screens_services() { return g_screens; }

FM_SERVER_SERVICES fm_server_services_set(const FM_SERVER_SERVICES& services) {
  return std::exchange(g_server, services);
}
const FM_SERVER_SERVICES& fm_server_services() { return g_server; }

bool fm_background_mode() { return g_services.background_mode(); }

void fm_trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  loggw_vput(LOGGW_DEFAULT, -1.0, format, args);
  va_end(args);
}
