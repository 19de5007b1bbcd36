#include "rt/run/run_services.h"

#include <utility>

namespace {
RUN_SERVER_SERVICES g_run_server;
}

RUN_SERVER_SERVICES run_server_services_set(const RUN_SERVER_SERVICES& services) {
  return std::exchange(g_run_server, services);
}

const RUN_SERVER_SERVICES& run_server_services() { return g_run_server; }

namespace {
RUN_WINDOW_SERVICES g_run_window;
}

RUN_WINDOW_SERVICES run_window_services_set(const RUN_WINDOW_SERVICES& services) {
  return std::exchange(g_run_window, services);
}

const RUN_WINDOW_SERVICES& run_window_services() { return g_run_window; }

namespace {
RUN_BROWSER_SERVICES g_run_browser;
}

RUN_BROWSER_SERVICES run_browser_services_set(const RUN_BROWSER_SERVICES& services) {
  return std::exchange(g_run_browser, services);
}

const RUN_BROWSER_SERVICES& run_browser_services() { return g_run_browser; }

namespace {
RUN_SERVER_BROWSER_SERVICES g_run_server_browser;
}

RUN_SERVER_BROWSER_SERVICES run_server_browser_services_set(const RUN_SERVER_BROWSER_SERVICES& services) {
  return std::exchange(g_run_server_browser, services);
}

const RUN_SERVER_BROWSER_SERVICES& run_server_browser_services() { return g_run_server_browser; }
