/*
 * Finds out whether the configured messaging server is a broker on this machine and starts one if
 * it does not answer. local_broker_launch looks the name up in the servers table, or registers an
 * internal entry for it, reduces the entry's address to a host and port, and stops early when the
 * host is another machine. After that it pings, compares the port with the broker's INI and spawns
 * the launcher. Registering also rewrites the messaging-server name in the process-wide globals,
 * so later reads of that setting see the internal entry.
 */
#include "request/mrg/local_broker.h"

#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/hooks/flwmtr.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/ini/ini_file.h"
#include "settings/srv_sections.h"

namespace {

// 0 until a launcher was spawned; it keeps the last pid even after that process has ended.
std::atomic<int32_t> g_pid{0};
std::atomic<bool> g_launched{false};

std::string trimmed(const char* text, std::size_t n) {
  std::string s(text, n);
  const auto a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string messaging_server() {
  // The length is bounded by the field's size, so a name that fills the field without a terminator
  // is not read past its end.
  const ENV_GLOBALS& k = env_globals();
  return trimmed(k.messaging_server, strnlen(k.messaging_server, sizeof k.messaging_server));
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Starts the launcher without waiting: its one argument, no environment.
// A thread of its own collects it when it ends.
bool spawn(const std::string& exe, const std::string& ini) {
  // arg only has to outlive the posix_spawn call: the child gets its own copy of the argument
  // strings.
  const std::string arg = "-INI=" + ini;
  char* const argv[] = {const_cast<char*>(LOCAL_BROKER_EXE), const_cast<char*>(arg.c_str()), nullptr};
  char* const envp[] = {nullptr};
  // The engine's descriptors stay with the engine.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return false;
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // posix_spawn returns the error number itself and 0 on success; errno is not consulted.
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  g_pid = static_cast<int32_t>(pid);
  // Without a waitpid the ended launcher would stay a zombie for the life of the engine. The
  // thread is detached and holds the pid by value, so it depends on nothing in this frame; a wait
  // broken by a signal is repeated.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace

std::string local_broker_password() {
  char raw[256];
  const int32_t n = ini_read("QUARN_ENV", "LocalBrokerPassword", raw, static_cast<int32_t>(sizeof raw));
  // A failed read (negative n) counts as empty, and so does a value of spaces only: both give the
  // default.
  const std::string value = trimmed(raw, static_cast<std::size_t>(n > 0 ? n : 0));
  return value.empty() ? LOCAL_BROKER_PASSWORD_DEFAULT : value;
}

int32_t local_broker_pid() { return g_pid.load(); }

// An existing internal entry is overwritten in place, so calling this again just changes port and
// password. Port 0 is stored as "0", which local_broker_launch later replaces with the default
// port.
void internal_broker_register(uint16_t port, const std::string& password) {
  SERVER_DEF* d = server_lookup(nullptr, SERVER_INTERNAL_BROKER);
  if (!d) d = server_add(SERVER_INTERNAL_BROKER, 1);
  d->type = 1;
  sect_text_set(&d->address, std::to_string(port).c_str());
  sect_text_set(&d->user, "");
  sect_text_set(&d->password, password.c_str(), 127);
  sect_text_set(&d->alternate, "");
  ENV_GLOBALS& k = env_globals();
  std::snprintf(k.messaging_server, sizeof k.messaging_server, "%s", SERVER_INTERNAL_BROKER);
}

int32_t local_broker_ping(const RQ_ADDR& addr) {
  const std::string a = (addr.host.empty() ? std::string("127.0.0.1") : addr.host) + ":" + std::to_string(addr.port);
  return QNReqPing(a.c_str(), 1000);
}

// Returns 1 when the INI cannot be read, 0 when its port agrees or it names none, and 2 when it
// names another, which then replaces addr->port. With addr at 5000 and the single line
// BrokerPort=6000, addr->port becomes 6000 and the result is 2.
int broker_ini_port_check(const char* path, RQ_ADDR* addr) {
  RQ_INI_READER* reader = nullptr;
  char line[201];
  int32_t rc = rqlib_read_ini_first(path, &reader, line, sizeof line);
  if (rc < 0) return 1;
  int result = 0;
  bool seen = false;
  for (; rc == 0; rc = rqlib_read_ini_next(reader, line, sizeof line)) {
    if (strncasecmp(line, "BrokerPort", 10) != 0) continue;
    const char* value = std::strchr(line, '=');
    RQ_ADDR named;
    if (!value || rqlib_parse_addr(value + 1, &named) != 0 || named.port == 0) continue;
    seen = true;
    if (named.port == addr->port) {
      result = 0;
      seen = false;
      break;
    }
    addr->port = named.port;
    result = 2;
  }
  rqlib_read_ini_close(reader);
  return seen ? result : 0;
}

int32_t local_broker_launch() {
  char folder[4096] = {};
  if (rqlib_get_local_path(folder, sizeof folder) != 0) return LB_NO_LAUNCHER;
  LOCAL_BROKER_PLACES places;
  places.install_dir = folder;
  return local_broker_launch(places);
}

bool messaging_server_is_address(const std::string& name) {
  if (name.rfind("http://", 0) == 0) return true;
  const size_t colon = name.rfind(':');
  // Colon plus at most five digits: "host:8080" leaves 5 characters from the colon and passes,
  // "host:" and "host:123456" (7) do not.
  if (colon == std::string::npos || colon + 1 >= name.size() || name.size() - colon > 6) return false;
  return name.find_first_not_of("0123456789", colon + 1) == std::string::npos;
}

int32_t local_broker_launch(const LOCAL_BROKER_PLACES& places) {
  std::string dir = places.install_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string exe = dir + LOCAL_BROKER_EXE;
  const std::string ini = dir + "broker/" + LOCAL_BROKER_INI;
  // Held as a copy because internal_broker_register overwrites the setting; the password message
  // below still has to name the configured server.
  const std::string kept_name = messaging_server();

  const SERVER_DEF* entry = server_lookup(nullptr, kept_name.c_str());
  // "MessagingServer" written as an address ("HOST:PORT") is the engine's
  // own listener: no broker stands in front of it.
  if (!entry && messaging_server_is_address(kept_name)) return LB_NOT_HERE;
  std::string password = entry && entry->password ? entry->password : "";
  if (!entry) {
    // With an INI present the port stays 0 and the password empty: the default port is filled in
    // below, then checked against the INI.
    uint16_t port = 0;
    if (!is_file(ini)) {
      password = local_broker_password();
      port = places.default_port;
    }
    internal_broker_register(port, password);
    // Looked up again, since the entry did not exist at the first lookup.
    entry = server_lookup(nullptr, SERVER_INTERNAL_BROKER);
  }
  if (!entry) return LB_FAILED;

  char host[256] = {}, other[256] = {};
  rqtcp_host_name(host, sizeof host);
  rqtcp_toggle_host_name(host, other, sizeof other);
  // The address: "HOST:PORT", "HOST", ":PORT" or the port alone.
  const std::string address = entry->address ? entry->address : "";
  RQ_ADDR addr;
  // At most five digits, so stoul can neither fail nor overflow, but 65536 to 99999 still need the
  // range check.
  if (!address.empty() && address.size() <= 5 && address.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long port = std::stoul(address);
    if (port > 65535) return LB_NOT_HERE;
    addr.port = static_cast<uint16_t>(port);
  } else if (rqlib_parse_addr(address.c_str(), &addr) != 0) {
    return LB_NOT_HERE;
  }
  // The spellings of this machine are folded into the one host name, so that a single comparison
  // below decides whether the broker is local.
  if (addr.host.empty() || addr.host == "127.0.0.1" || addr.host == "localhost" ||
      (*other && strcasecmp(addr.host.c_str(), other) == 0))
    addr.host = host;
  if (addr.port == 0) addr.port = places.default_port;
  const int32_t kind = entry->type;
  const bool kind_ok = kind == 1 || kind == 5 || kind == 6;
  if (!kind_ok || strcasecmp(addr.host.c_str(), host) != 0) return LB_NOT_HERE;
  // A local broker listens on the loopback address only.
  addr.host = "127.0.0.1";
  if (entry->password) password = entry->password;

  // Pinged before looking for the launcher: a broker already running is enough, even where the
  // executable is not installed.
  if (local_broker_ping(addr) == 0) return LB_RUNNING;
  if (!is_file(exe)) return LB_NO_LAUNCHER;

  switch (broker_ini_port_check(ini.c_str(), &addr)) {
    case 1:
      if (rqlib_create_qnrb_ini(ini.c_str(), addr.host.c_str(), addr.port, password.c_str()) != 0) return LB_FAILED;
      break;
    case 2:
      // The INI's port is taken over.
      internal_broker_register(addr.port, password);
      // The first ping went to the old port; a broker may already be answering on the one from the
      // INI.
      if (local_broker_ping(addr) == 0) return LB_RUNNING;
      flwmtr_error(nullptr, "Password for broker \"%s\" does not match the password in QNRB.INI ,", kept_name.c_str());
      flwmtr_error(nullptr, "A temporary broker \"%s\" was created in the servers table for this session ,",
                   messaging_server().c_str());
      flwmtr_error(nullptr, "The broker will be terminated when this session will terminate.");
      break;
    default:
      break;
  }
  if (!spawn(exe, ini)) return LB_FAILED;
  // Gives the launcher time to come up. No ping follows, so LB_LAUNCHED means the process was
  // started, not that the broker answers yet.
  rqlib_delay(500);
  g_launched = true;
  return LB_LAUNCHED;
}
