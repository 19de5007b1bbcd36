/*
 * Holds one shared table of Java entry points, null until set; setting returns the previous table.
 */
#include "request/mrg/req_java.h"

#include <utility>

namespace {
REQUEST_JAVA_SERVICES g_java;
}

REQUEST_JAVA_SERVICES request_java_services_set(const REQUEST_JAVA_SERVICES& services) {
  return std::exchange(g_java, services);
}

const REQUEST_JAVA_SERVICES& request_java_services() { return g_java; }
