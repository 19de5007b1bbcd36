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
