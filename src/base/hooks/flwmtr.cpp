#include "base/hooks/flwmtr.h"

#include <cstdio>

#include "platform/loggw.h"

namespace {

LOG_SERVICES g_services;

// What an error or information text becomes while no log is installed.
void trace(const char* what, const char* text) {
  loggw_put(LOGGW_DEFAULT, -1.0, "%s%s", what, text ? text : "");
}

void trace_v(const char* what, const char* format, va_list args) {
  char text[10000];
  std::vsnprintf(text, 9996, format, args);
  trace(what, text);
}

}  // namespace

LOG_SERVICES log_services_set(const LOG_SERVICES& services) {
  LOG_SERVICES previous = g_services;
  g_services = services;
  return previous;
}

const LOG_SERVICES& log_services() { return g_services; }

void flwmtr_event(FLWMTR* monitor, int word, void* data) {
  const int code = flwmtr_code(word);
  if (code != FLWMTR_ERROR && code != FLWMTR_INFO && !flwmtr_active()) return;
  if (g_services.event) {
    g_services.event(monitor, word, data);
  } else if (code == FLWMTR_ERROR || code == FLWMTR_INFO) {
    trace(code == FLWMTR_ERROR ? "error: " : "", static_cast<const char*>(data));
  }
}

void flwmtr_msg(FLWMTR* monitor, const char* format, ...) {
  if (!flwmtr_active() || !g_services.msg) return;
  va_list args;
  va_start(args, format);
  g_services.msg(monitor, format, args);
  va_end(args);
}

void flwmtr_debug(FLWMTR* monitor, const char* format, ...) {
  if (!flwmtr_active() || !g_services.debug) return;
  va_list args;
  va_start(args, format);
  g_services.debug(monitor, format, args);
  va_end(args);
}

void flwmtr_error(FLWMTR* monitor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (g_services.error)
    g_services.error(monitor, format, args);
  else
    trace_v("error: ", format, args);
  va_end(args);
}

void flwmtr_info(FLWMTR* monitor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (g_services.info)
    g_services.info(monitor, format, args);
  else
    trace_v("", format, args);
  va_end(args);
}

int flwmtr_engine_log(GCTX* context, int code, const char* text, int number) {
  return g_services.engine_log ? g_services.engine_log(context, code, text, number) : 0;
}

int flwmtr_gateway_log(char* text, int id_low, int id_high, int kind, int severity) {
  return g_services.gateway_log ? g_services.gateway_log(text, id_low, id_high, kind, severity) : 0;
}
