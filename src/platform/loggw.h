// Trace log of the request-broker layer: formatted lines with a context number.
//
// Lines go to the sink set with loggw_set_sink (tests), else to the file
// opened with loggw_open, else nowhere.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

using LOGGW_HANDLE = int;
inline constexpr LOGGW_HANDLE LOGGW_DEFAULT = 0;

using loggw_sink = std::function<void(LOGGW_HANDLE handle, double context, const std::string& line)>;

// Installs a sink for every line (an empty function removes it); returns the previous one.
loggw_sink loggw_set_sink(loggw_sink sink);
// Appends lines to a file; an empty path closes it. Returns false when the file cannot be opened.
bool loggw_open(const std::string& path);
void loggw_put(LOGGW_HANDLE handle, double context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void loggw_vput(LOGGW_HANDLE handle, double context, const char* format, va_list args);
