#include "rt/run/run_services.h"

namespace {
RUN_SERVICES g_run;
}

RUN_SERVICES run_services_set(const RUN_SERVICES& services) {
  RUN_SERVICES previous = g_run;
  g_run = services;
  return previous;
}

const RUN_SERVICES& run_services() { return g_run; }

namespace {
RUN_SERVER_SERVICES g_run_server;
}

RUN_SERVER_SERVICES run_server_services_set(const RUN_SERVER_SERVICES& services) {
  RUN_SERVER_SERVICES previous = g_run_server;
  g_run_server = services;
  return previous;
}

const RUN_SERVER_SERVICES& run_server_services() { return g_run_server; }

namespace {
RUN_WINDOW_SERVICES g_run_window;
}

RUN_WINDOW_SERVICES run_window_services_set(const RUN_WINDOW_SERVICES& services) {
  RUN_WINDOW_SERVICES previous = g_run_window;
  g_run_window = services;
  return previous;
}

const RUN_WINDOW_SERVICES& run_window_services() { return g_run_window; }

namespace {
RUN_BROWSER_SERVICES g_run_browser;
}

RUN_BROWSER_SERVICES run_browser_services_set(const RUN_BROWSER_SERVICES& services) {
  RUN_BROWSER_SERVICES previous = g_run_browser;
  g_run_browser = services;
  return previous;
}

const RUN_BROWSER_SERVICES& run_browser_services() { return g_run_browser; }

namespace {
RUN_SERVER_BROWSER_SERVICES g_run_server_browser;
}

RUN_SERVER_BROWSER_SERVICES run_server_browser_services_set(const RUN_SERVER_BROWSER_SERVICES& services) {
  RUN_SERVER_BROWSER_SERVICES previous = g_run_server_browser;
  g_run_server_browser = services;
  return previous;
}

const RUN_SERVER_BROWSER_SERVICES& run_server_browser_services() { return g_run_server_browser; }
