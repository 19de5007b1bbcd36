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
