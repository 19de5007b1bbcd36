#include "platform/raw_printer.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/lazy/lazy_lib.h"
#include "platform/path.h"

namespace plat {

namespace {
constexpr std::size_t FLUSH_AT = 8192;
constexpr int CONNECT_TIMEOUT_MS = 30000;

http_t* http_of(void* p) { return static_cast<http_t*>(p); }
}  // namespace

raw_printer::~raw_printer() { close(); }

bool raw_printer::open(const std::string& destination, const std::string& document) {
  close();
  failed_ = false;
  buffer_.clear();
  bool file = destination.size() >= 5 && ::strncasecmp(destination.c_str(), "FILE:", 5) == 0;
  if (file || (!destination.empty() && destination[0] == '/')) {
    std::optional<std::string> os = os_path(file ? destination.substr(5) : destination);
    if (!os || os->empty()) return false;
    fd_ = ::open(os->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0;
  }
  if (!lazy_available(QUARN_SONAME_CUPS)) return false;
  // A job streams its document over its connection until it is closed, so
  // no two jobs may share one (the library's default connection is shared
  // by every job of the thread).
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, CONNECT_TIMEOUT_MS,
                              nullptr);
  if (!http) return false;
  cups_dest_t* dest = cupsGetNamedDest(http, destination.empty() ? nullptr : destination.c_str(), nullptr);
  if (!dest) {
    httpClose(http);
    return false;
  }
  queue_ = dest->name;
  cupsFreeDests(1, dest);
  int job = cupsCreateJob(http, queue_.c_str(), document.c_str(), 0, nullptr);
  if (job <= 0) {
    httpClose(http);
    return false;
  }
  if (cupsStartDocument(http, queue_.c_str(), job, document.c_str(), CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
    cupsCancelJob2(http, queue_.c_str(), job, 0);
    httpClose(http);
    return false;
  }
  http_ = http;
  cups_job_ = job;
  return true;
}

bool raw_printer::flush() {
  if (buffer_.empty()) return !failed_;
  if (fd_ >= 0) {
    const char* p = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed_ = true;
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  } else if (cups_job_ > 0) {
    if (cupsWriteRequestData(http_of(http_), buffer_.data(), buffer_.size()) != HTTP_STATUS_CONTINUE)
      failed_ = true;
  } else {
    failed_ = true;
  }
  buffer_.clear();
  return !failed_;
}

bool raw_printer::write(const void* data, std::size_t n) {
  if (!is_open() || failed_) return false;
  buffer_.append(static_cast<const char*>(data), n);
  return buffer_.size() < FLUSH_AT || flush();
}

bool raw_printer::close() {
  if (!is_open()) return true;
  bool ok = flush();
  if (fd_ >= 0) {
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
  } else {
    if (cupsFinishDocument(http_of(http_), queue_.c_str()) != IPP_STATUS_OK) ok = false;
    httpClose(http_of(http_));
    http_ = nullptr;
    cups_job_ = 0;
  }
  return ok;
}

}  // namespace plat
