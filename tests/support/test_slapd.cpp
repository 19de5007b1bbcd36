/*
 * Runs a private slapd for tests: it writes a configuration and an LDIF file into a fresh folder,
 * loads the data with slapadd, then starts the server and waits until it accepts connections.
 * start() repeats the whole sequence through try_start(), with stop() clearing up after each
 * failed attempt. The process id, the folder and the port are the state these methods share, and
 * stop() relies on the first two to know what is left to undo. The free functions cover encoding,
 * local addresses and certificates.
 */
#include "support/file_bytes.h"
#include "support/test_slapd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

constexpr const char* SLAPD = "/usr/sbin/slapd";
constexpr const char* SLAPADD = "/usr/sbin/slapadd";
constexpr const char* SCHEMA_DIR = "/etc/ldap/schema";

// The host must be a dotted IPv4 address; names are not resolved.
sockaddr_in address_of(const std::string& host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A port free on every address (bound on all of them).
int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 asks the system for a free port, which getsockname() then reports.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Connects once and hangs up, only to learn whether something listens there.
bool accepts(const std::string& host, int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a = address_of(host, port);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Returns the child's pid, which the caller must collect with waitpid(), or -1. The first argument
// must be a full path because posix_spawn() does not search PATH. The argument pointers refer to
// the caller's strings, which live until the call returns.
int spawn(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Appending lets slapadd and slapd share one log file, so error texts can quote both.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the opening of descriptor 1, so that errors go to the log as well.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

}  // namespace

// Three bytes become four characters, and a shorter tail is padded: "Man" gives "TWFu", "Ma" gives
// "TWE=" and "M" gives "TQ==". Zero bytes are encoded like others; empty input gives empty text.
std::string test_base64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs under two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += t[(v >> 18) & 63], out += t[(v >> 12) & 63], out += t[(v >> 6) & 63], out += t[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += t[(v >> 18) & 63], out += t[(v >> 12) & 63], out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += t[(v >> 18) & 63], out += t[(v >> 12) & 63], out += t[(v >> 6) & 63], out += '=';
  }
  return out;
}

// Gives the first IPv4 address of an interface that is up and not loopback, or an empty string
// when there is none.
std::string test_local_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // ifa_addr can be null for an interface without an address, so it is tested before the family
    // is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
      continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    // In host order the first octet is the top byte, so this also passes over 127.x.x.x addresses
    // set on other interfaces.
    if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) && (ntohl(a->sin_addr.s_addr) >> 24) != 127) found = text;
  }
  freeifaddrs(list);
  return found;
}

bool test_make_certificate(const std::string& dir, const std::vector<std::string>& ips, std::string* cert_file,
                           std::string* key_file, std::string* error) {
  *cert_file = dir + "/cert.pem";
  *key_file = dir + "/key.pem";
  std::string san = "subjectAltName=DNS:localhost";
  for (const auto& ip : ips) san += ",IP:" + ip;
  const std::string log = dir + "/openssl.log";
  // -nodes leaves the key unencrypted, so a server can load it without asking for a passphrase.
  const int pid = spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", *key_file, "-out", *cert_file, "-days", "30", "-subj", "/CN=quarn-test",
                         "-addext", san},
                        log);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "openssl could not make a certificate: " + slurp(log);
    return false;
  }
  return true;
}

bool TEST_SLAPD::available() { return access(SLAPD, X_OK) == 0 && access(SLAPADD, X_OK) == 0; }

bool TEST_SLAPD::start(const std::string& suffix, const std::vector<TEST_LDAP_ENTRY>& entries,
                       const TEST_SLAPD_OPTIONS& options) {
  options_ = options;
  if (options_.hosts.empty()) options_.hosts = {"127.0.0.1"};
  if (!available()) {
    error_ = "slapd is not installed (packages slapd and ldap-utils; run scripts/setup)";
    return false;
  }
  // Another process may take the port between free_port() and slapd's own bind, so each attempt
  // starts over with a new port and folder. stop() leaves error_ alone, so the last reason
  // survives.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (try_start(suffix, entries)) return true;
    stop();
  }
  return false;
}

// On failure the folder, and possibly a running process, are left in dir_ and pid_ for stop() to
// clear.
bool TEST_SLAPD::try_start(const std::string& suffix, const std::vector<TEST_LDAP_ENTRY>& entries) {
  char tmpl[] = "/tmp/quarn_slapd_XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "cannot create a temporary folder";
    return false;
  }
  dir_ = tmpl;
  const std::string db = dir_ + "/db";
  // slapd does not create its database directory, so it must exist before slapadd runs.
  mkdir(db.c_str(), 0700);
  port_ = free_port();
  if (port_ == 0) {
    error_ = "no free port on 127.0.0.1";
    return false;
  }

  const std::string conf = dir_ + "/slapd.conf";
  {
    // The inner block closes the stream, which puts the whole file on disk before slapadd reads
    // it.
    std::ofstream c(conf);
    // The order matters: inetorgperson and nis build on definitions from cosine, which builds on
    // core.
    for (const char* s : {"core", "cosine", "inetorgperson", "nis"})
      c << "include " << SCHEMA_DIR << "/" << s << ".schema\n";
    c << "pidfile " << dir_ << "/slapd.pid\n"
      << "argsfile " << dir_ << "/slapd.args\n"
      << "modulepath /usr/lib/ldap\n"
      << "moduleload back_mdb\n";
    if (!options_.cert_file.empty())
      c << "TLSCertificateFile " << options_.cert_file << "\n"
        << "TLSCertificateKeyFile " << options_.key_file << "\n";
    if (options_.require_tls) c << "security tls=1\n";
    c
      << "database mdb\n"
      << "maxsize 16777216\n"
      << "suffix \"" << suffix << "\"\n"
      << "directory " << db << "\n";
  }
  const std::string ldif = dir_ + "/data.ldif";
  {
    std::ofstream l(ldif, std::ios::binary);
    for (const auto& e : entries) {
      // A double colon marks a base64 value in LDIF, so leading spaces, zero bytes and UTF-8 need
      // no special case: "cn" with "alice" becomes "cn:: YWxpY2U=". The blank line ends the entry.
      l << "dn:: " << test_base64(e.dn) << "\n";
      for (const auto& [attr, value] : e.attrs) l << attr << ":: " << test_base64(value) << "\n";
      l << "\n";
    }
  }
  const std::string log = dir_ + "/slapd.log";
  // slapadd writes the database files directly, so it must have finished before slapd opens them.
  const int add = spawn({SLAPADD, "-q", "-f", conf, "-l", ldif}, log);
  int status = 0;
  if (add < 0 || waitpid(add, &status, 0) != add || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error_ = "slapadd failed: " + slurp(log);
    return false;
  }
  // -d 0 keeps slapd in the foreground, so its pid is ours to stop.
  std::string urls;
  for (const auto& h : options_.hosts) urls += (urls.empty() ? "" : " ") + ("ldap://" + h + ":" + std::to_string(port_) + "/");
  pid_ = spawn({SLAPD, "-d", "0", "-h", urls, "-f", conf}, log);
  if (pid_ < 0) {
    error_ = "slapd could not be started";
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    // The server counts as ready only when each of its addresses accepts a connection.
    bool all = true;
    for (const auto& h : options_.hosts) all = all && accepts(h, port_);
    if (all) return true;
    // Notices an early exit without waiting out the 15 seconds. The call has collected the child,
    // so pid_ is reset; otherwise stop() would signal a number the system may have reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "slapd ended at start: " + slurp(log);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "slapd did not accept connections: " + slurp(log);
  return false;
}

// May be called again or after a partial start, since pid_ and dir_ are reset once dealt with.
void TEST_SLAPD::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Zero means the child still runs. After about ten seconds it is killed, and the blocking wait
    // then collects it so that no zombie remains.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  // The folder goes after the process has ended, because slapd keeps its database there.
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}
