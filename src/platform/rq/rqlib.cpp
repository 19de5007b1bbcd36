// The library's helpers: delays, the engine's folder, addresses, the INI
// line reader and the broker INI writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/rq/rq.h"

void rqlib_delay(int32_t ms) { plat::sleep_ms(ms); }

int32_t rqlib_win95() { return 0; }

// Gives the folder of the running executable with its final slash: "/opt/x/prog" gives "/opt/x/".
int32_t rqlib_get_local_path(char* buffer, int32_t size) {
  if (!buffer || size <= 0) return RQ_ERR_BAD_ARGUMENT;
  char exe[4096];
  // readlink writes no NUL, so one byte is kept free for the one set below.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return RQ_ERR_TRANSPORT;
  exe[n] = '\0';
  char* slash = std::strrchr(exe, '/');
  if (!slash) return RQ_ERR_TRANSPORT;
  slash[1] = '\0';
  // A buffer that is too small is an error rather than a shortened path, which could name another
  // folder.
  if (std::strlen(exe) >= static_cast<size_t>(size)) return RQ_ERR_BAD_ARGUMENT;
  std::snprintf(buffer, static_cast<size_t>(size), "%s", exe);
  return RQ_OK;
}

int32_t rqlib_parse_addr(const char* text, RQ_ADDR* addr) {
  if (!text || !addr) return RQ_ERR_BAD_ARGUMENT;
  std::string s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '=')) s.erase(0, 1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  if (s.rfind("http://", 0) == 0) s.erase(0, 7);
  if (!s.empty() && s.back() == '/') s.pop_back();
  RQ_ADDR out;
  const size_t colon = s.rfind(':');
  std::string port_text;
  if (colon == std::string::npos) {
    // A bare number is a port, anything else a host.
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos)
      port_text = s;
    else
      out.host = s;
  } else {
    out.host = s.substr(0, colon);
    port_text = s.substr(colon + 1);
  }
  if (out.host.size() > 255 || out.host.find_first_of(" \t/\\") != std::string::npos) return RQ_ERR_BAD_ARGUMENT;
  if (!port_text.empty()) {
    // At most five digits reach strtol, so the number can't overflow before the range test: 99999
    // is read whole and then refused.
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos)
      return RQ_ERR_BAD_ARGUMENT;
    const long p = std::strtol(port_text.c_str(), nullptr, 10);
    if (p > 65535) return RQ_ERR_BAD_ARGUMENT;
    out.port = static_cast<uint16_t>(p);
  }
  *addr = out;
  return RQ_OK;
}

struct RQ_INI_READER {
  std::FILE* file = nullptr;
  bool cut = false;  // the last line given was longer than the buffer
};

namespace {
// Returns 0 with a line, 1 at the end of the file. A blank line gives 0 and "", so the return
// value, not the text, tells the end. A last line without a line end is still given.
int32_t line_read(RQ_INI_READER* r, char* line, int32_t size) {
  if (!r || !r->file || !line || size <= 0) return RQ_ERR_BAD_ARGUMENT;
  // The rest of a line that was cut is dropped first, so that it isn't taken for a line of its
  // own.
  if (r->cut) rqlib_skip_ini_entry(r);
  int32_t n = 0;
  int c = 0;
  bool any = false;
  r->cut = false;
  while ((c = std::fgetc(r->file)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (n < size - 1) {
      line[n++] = static_cast<char>(c);
    } else {
      // With size 4, "abcdef" gives "abc" and sets cut. "abc" with a plain line end fits, since
      // the line end is tested before the room.
      r->cut = true;
      std::ungetc(c, r->file);
      break;
    }
  }
  if (!any) {
    line[0] = '\0';
    return 1;
  }
  if (n > 0 && line[n - 1] == '\r') --n;
  line[n] = '\0';
  return 0;
}
}  // namespace

// -1 means that the file could not be opened, and *reader stays null. Once it is open the reader
// is handed over whatever the first read returns, even 1 for an empty file, so the caller must
// close it.
int32_t rqlib_read_ini_first(const char* path, RQ_INI_READER** reader, char* line, int32_t size) {
  if (!reader) return RQ_ERR_BAD_ARGUMENT;
  *reader = nullptr;
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return -1;
  *reader = new RQ_INI_READER{f, false};
  return line_read(*reader, line, size);
}

int32_t rqlib_read_ini_next(RQ_INI_READER* reader, char* line, int32_t size) { return line_read(reader, line, size); }

// Reads up to and including the next line end. After a line that was cut this drops its rest;
// after a whole line it drops the line that follows.
int32_t rqlib_skip_ini_entry(RQ_INI_READER* reader) {
  if (!reader || !reader->file) return RQ_ERR_BAD_ARGUMENT;
  int c = 0;
  while ((c = std::fgetc(reader->file)) != EOF && c != '\n') {
  }
  reader->cut = false;
  return c == EOF ? 1 : 0;
}

void rqlib_read_ini_close(RQ_INI_READER* reader) {
  if (!reader) return;
  if (reader->file) std::fclose(reader->file);
  delete reader;
}

int32_t rqlib_create_qnrb_ini(const char* path, const char* host, uint16_t port, const char* password) {
  if (!path || !*path || !host) return RQ_ERR_BAD_ARGUMENT;
  const std::string target = path;
  const size_t slash = target.rfind('/');
  // "a.ini" gives ".", "/a.ini" gives "/" and "/x/a.ini" gives "/x".
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    // The file holds a password, so its folder is open to its owner alone. mkdir makes one level;
    // a missing parent is an error.
    if (::mkdir(folder.c_str(), 0700) != 0) return RQ_ERR_TRANSPORT;
  } else if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return RQ_ERR_TRANSPORT;
  } else if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return RQ_ERR_TRANSPORT;
  }
  // A line end in a value would add lines of its own.
  for (const char* v : {host, password ? password : ""})
    if (std::strpbrk(v, "\r\n")) return RQ_ERR_BAD_ARGUMENT;
  std::string text = "[BROKER]\n";
  // Port 4000 for the broker gives 4001 for the server line; 65535 has no next port, so that line
  // is left out.
  text += "BrokerPort=" + std::string(host) + ":" + std::to_string(port) + "\n";
  // The engine's own listener behind the broker: the next port, loopback.
  if (port < 65535) text += "ServerPort=127.0.0.1:" + std::to_string(port + 1) + "\n";
  text += "BrokerPassword=" + std::string(password ? password : "") + "\n";
  // Write beside the target, then replace it.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char rnd[37];
    rq_uuid_generate(rnd);
    temp = folder + "/.qnrb-" + std::string(rnd, 8) + ".tmp";
    // O_EXCL refuses a name that exists, and only that failure leads to another random name. The
    // file lies in the target's folder because rename can't cross file systems.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return RQ_ERR_TRANSPORT;
  }
  if (fd < 0) return RQ_ERR_TRANSPORT;
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that after a crash the target's name doesn't stand
  // for a half-written file. close comes first in the next line so that it runs even when an
  // earlier step failed.
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // rename replaces the target in one step: a reader finds the old file or the complete new one.
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return RQ_ERR_TRANSPORT;
  }
  return RQ_OK;
}
