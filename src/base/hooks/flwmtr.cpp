/*
 * Passes log events and formatted texts to the installed table of function pointers. Where the
 * event, error or info entry is null, error and information texts go to the platform trace log
 * instead. Other events, messages and debug texts pass only while a monitor switch is on, and are
 * dropped when their entry is null.
 */
#include "base/hooks/flwmtr.h"

#include <cstdio>
#include <utility>

#include "platform/loggw.h"

namespace {

LOG_SERVICES g_services;

// What an error or information text becomes in a process without the log
// (a command-line tool: see LOG_SERVICES).
void trace(const char* what, const char* text) {
  // The text goes in as an argument, so percent signs in it are not read as format directives.
  loggw_put(LOGGW_DEFAULT, -1.0, "%s%s", what, text ? text : "");
}

void trace_v(const char* what, const char* format, va_list args) {
  char text[10000];
  std::vsnprintf(text, 9996, format, args);
  trace(what, text);
}

}  // namespace

LOG_SERVICES log_services_set(const LOG_SERVICES& services) { return std::exchange(g_services, services); }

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

namespace {

using VLOG = void (*)(FLWMTR*, const char*, va_list);

// The installed front end, else the trace log (for a text with a prefix) or
// nothing.
void forward(VLOG entry, const char* trace_prefix, FLWMTR* monitor, const char* format, va_list args) {
  // A null prefix means drop the text; an empty one means write it without a prefix.
  if (entry)
    entry(monitor, format, args);
  else if (trace_prefix)
    trace_v(trace_prefix, format, args);
}

}  // namespace

// va_start must run in the variadic function itself, hence a macro. It uses the parameters named
// monitor and format and declares args, so it fits once per function body.
#define FLWMTR_FRONT_END(entry, trace_prefix) \
  va_list args;                              \
  va_start(args, format);                    \
  forward(entry, trace_prefix, monitor, format, args); \
  va_end(args)

void flwmtr_msg(FLWMTR* monitor, const char* format, ...) {
  if (!flwmtr_active()) return;
  FLWMTR_FRONT_END(g_services.msg, nullptr);
}

void flwmtr_debug(FLWMTR* monitor, const char* format, ...) {
  if (!flwmtr_active()) return;
  FLWMTR_FRONT_END(g_services.debug, nullptr);
}

void flwmtr_error(FLWMTR* monitor, const char* format, ...) { FLWMTR_FRONT_END(g_services.error, "error: "); }

void flwmtr_info(FLWMTR* monitor, const char* format, ...) { FLWMTR_FRONT_END(g_services.info, ""); }

int flwmtr_engine_log(GCTX* context, int code, const char* text, int number) {
  return g_services.engine_log(context, code, text, number);
}

int flwmtr_gateway_log(char* text, int id_low, int id_high, int kind, int severity) {
  return g_services.gateway_log(text, id_low, id_high, kind, severity);
}
