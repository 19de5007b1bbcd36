// Trace log of the request-broker layer: formatted lines with a context number.
//
// Lines go to the sink set with loggw_set_sink (tests) alone when one is set;
// otherwise to the file opened with loggw_open, and to the engine's own log
// once that stands (LOGGW_SERVICES).
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

using LOGGW_HANDLE = int;
inline constexpr LOGGW_HANDLE LOGGW_DEFAULT = 0;

using loggw_sink = std::function<void(LOGGW_HANDLE handle, double context, const std::string& line)>;

struct LOGGW_SERVICES {
  // Receives every line, called outside the layer's lock so that it may log
  // again; the monitor answers it (monitor_install). Left empty, the lines
  // reach only the file (or nowhere), in the programs that run without the
  // monitor's install: quarn-app-build, and the in-memory gateway module's
  // own copy of this layer where the modules are linked statically.
  void (*line)(LOGGW_HANDLE handle, double context, const char* line) = nullptr;
};
// Installs the table (copied; atomic); returns the previous one.
LOGGW_SERVICES loggw_services_set(const LOGGW_SERVICES& services);

// Installs a sink for every line (an empty function removes it); returns the previous one.
loggw_sink loggw_set_sink(loggw_sink sink);
// Appends lines to a file; an empty path closes it. Returns false when the file cannot be opened.
bool loggw_open(const std::string& path);
void loggw_put(LOGGW_HANDLE handle, double context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void loggw_vput(LOGGW_HANDLE handle, double context, const char* format, va_list args);
