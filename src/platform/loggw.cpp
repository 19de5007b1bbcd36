/*
 * Formats a message into one line and hands it to the sink alone when one is set, otherwise to the
 * open file and then to the forward function. One mutex guards sink and file; the forward pointer
 * is atomic because it is read after that mutex is released.
 */
#include "platform/loggw.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {
std::mutex g_mutex;
loggw_sink g_sink;
std::FILE* g_file = nullptr;
std::atomic<void (*)(LOGGW_HANDLE, double, const char*)> g_forward{nullptr};
}  // namespace

LOGGW_SERVICES loggw_services_set(const LOGGW_SERVICES& services) {
  LOGGW_SERVICES previous;
  previous.line = g_forward.exchange(services.line);
  return previous;
}

loggw_sink loggw_set_sink(loggw_sink sink) {
  std::lock_guard<std::mutex> guard(g_mutex);
  std::swap(g_sink, sink);
  return sink;
}

bool loggw_open(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_mutex);
  // The old file is closed first, so a failed open leaves no log file at all.
  if (g_file) {
    std::fclose(g_file);
    g_file = nullptr;
  }
  if (path.empty()) return true;
  // A symbolic link in the log's place is refused, not followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  g_file = ::fdopen(fd, "a");
  if (!g_file) ::close(fd);
  return g_file != nullptr;
}

void loggw_vput(LOGGW_HANDLE handle, double context, const char* format, va_list args) {
  va_list copy;
  // Measuring uses up an argument list, so it works on a copy and the original is kept for the
  // real formatting.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string line(static_cast<std::size_t>(n), '\0');
  std::vsnprintf(line.data(), line.size() + 1, format, args);
  // One entry is one line: a text cannot forge the next one.
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_sink) {
      // Runs under the mutex, which is not re-entrant: a sink must not log or change the sink
      // itself.
      g_sink(handle, context, line);
      return;
    }
    if (g_file) {
      std::fprintf(g_file, "[%d] %.0f %s\n", handle, context, line.c_str());
      std::fflush(g_file);
    }
  }
  if (auto forward = g_forward.load()) forward(handle, context, line.c_str());
}

void loggw_put(LOGGW_HANDLE handle, double context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  loggw_vput(handle, context, format, args);
  va_end(args);
}
