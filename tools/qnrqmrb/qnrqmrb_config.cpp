/*
 * Reads the broker INI into two addresses, renders them as HAProxy configuration text and puts
 * such text on disk. The three public functions are separate steps for the caller to chain: the
 * renderer inserts the addresses as they are, so it relies on the reader having checked them. The
 * reader and the file writer report failure by returning false with a reason in *error. The reader
 * fills *out only when the whole file has been accepted.
 */
#include "qnrqmrb/qnrqmrb_config.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// Carriage returns count as blanks, so an INI with CRLF line ends reads the same. The early return
// matters because substr would throw on npos.
std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// "HOST:PORT" (host letters, digits, '.', '-'; port 1..65535).
bool addr_parse(const std::string& text, std::string* host, uint16_t* port) {
  // Splits at the last colon. An address such as "::1:80" leaves "::1" as host, which the
  // character test refuses. That test also keeps blanks and line breaks out of the configuration
  // text, where the host stands unquoted.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string h = text.substr(0, colon), p = text.substr(colon + 1);
  // Five digits at most keeps the sum below at 99999 or less, so it cannot overflow before the
  // range test.
  if (h.empty() || p.empty() || p.size() > 5) return false;
  for (char c : h)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
  unsigned long n = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  if (n == 0 || n > 65535) return false;
  *host = h;
  *port = static_cast<uint16_t>(n);
  return true;
}

}  // namespace

bool qnrb_config_read(const std::string& path, QNRB_CONFIG* out, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "cannot read " + path;
    return false;
  }
  // Any permission bit for group or others refuses the file: mode 0640 leaves 040 here. The owner
  // is compared with the real user id.
  if ((st.st_mode & 077) != 0 || st.st_uid != ::getuid()) {
    *error = path + " must be the user's own, mode 0600";
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  QNRB_CONFIG c;
  bool broker = false, server = false;
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a value may contain more of them. Lines without one, and keys
    // other than the two below, are passed over.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    // Key names match in any letter case. When a key is repeated the last value wins, but a
    // malformed one ends the read at once, even after a good one.
    if (strcasecmp(key.c_str(), "BrokerPort") == 0) {
      broker = addr_parse(value, &c.broker_host, &c.broker_port);
      if (!broker) {
        *error = "bad BrokerPort \"" + value + "\" in " + path;
        return false;
      }
    } else if (strcasecmp(key.c_str(), "ServerPort") == 0) {
      server = addr_parse(value, &c.server_host, &c.server_port);
      if (!server) {
        *error = "bad ServerPort \"" + value + "\" in " + path;
        return false;
      }
    }
  }
  if (!broker) {
    *error = "no BrokerPort in " + path;
    return false;
  }
  if (!server) {
    // The default is the next port, 8080 giving 8081. After 65535 there is none, and the 16-bit
    // cast would wrap to 0.
    if (c.broker_port == 65535) {
      *error = "no ServerPort in " + path + " and no port after BrokerPort's";
      return false;
    }
    c.server_host = "127.0.0.1";
    c.server_port = static_cast<uint16_t>(c.broker_port + 1);
  }
  *out = c;
  return true;
}

std::string qnrb_haproxy_text(const QNRB_CONFIG& c) {
  std::string t;
  t += "# Written by qnrqmrb from the broker INI; replaced at every launch.\n";
  t += "global\n";
  t += "    maxconn 1024\n";
  t += "defaults\n";
  // The http-request rule in the frontend works only in HTTP mode.
  t += "    mode http\n";
  t += "    timeout connect 5s\n";
  t += "    timeout client 60s\n";
  t += "    timeout server 600s\n";
  t += "frontend qn_broker\n";
  t += "    bind " + c.broker_host + ":" + std::to_string(c.broker_port) + "\n";
  t += "    http-request return status 200 content-type text/plain string OK if { path /qn/ping }\n";
  t += "    default_backend qn_engine\n";
  t += "backend qn_engine\n";
  t += "    server engine1 " + c.server_host + ":" + std::to_string(c.server_port) + "\n";
  return t;
}

bool qnrb_file_replace(const std::string& path, const std::string& text, std::string* error) {
  const auto slash = path.rfind('/');
  // "haproxy.cfg" gives ".", "/haproxy.cfg" gives "/", and "/a/b.cfg" gives "/a". The temporary
  // file must share the target's folder for the rename to replace it in one step.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    unsigned char r[4] = {};
    if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) break;
    char name[32];
    std::snprintf(name, sizeof name, "/.haproxy-%02x%02x%02x%02x.tmp", r[0], r[1], r[2], r[3]);
    temp = folder + name;
    // O_EXCL makes the open fail if the name exists, so no other file is ever overwritten. Only
    // that case draws a new random name; other errors end the loop.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = "cannot write in " + folder + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is repeated, and a short one continues from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // close stands first so that the descriptor is released even after an earlier failure; its own
  // error also counts as a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}
