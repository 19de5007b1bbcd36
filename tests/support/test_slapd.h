// A private LDAP server for tests: /usr/sbin/slapd on 127.0.0.1 (or other
// addresses of this machine) and a free high port, with its own
// configuration, mdb database and schema includes under a temporary folder,
// loaded with slapadd before it starts and stopped with SIGTERM; optionally
// with a TLS certificate for StartTLS. Nothing of the system's slapd service
// or configuration is used.
#pragma once

#include <string>
#include <vector>

struct TEST_LDAP_ENTRY {
  std::string dn;
  // attribute, value pairs (values may hold any bytes)
  std::vector<std::pair<std::string, std::string>> attrs;
};

struct TEST_SLAPD_OPTIONS {
  // The addresses it listens on (the first one is uri()'s).
  std::vector<std::string> hosts = {"127.0.0.1"};
  // PEM files of its certificate and key; empty: no TLS.
  std::string cert_file, key_file;
  // Every operation but StartTLS needs TLS ("security tls=1").
  bool require_tls = false;
};

class TEST_SLAPD {
 public:
  TEST_SLAPD() = default;
  ~TEST_SLAPD() { stop(); }
  TEST_SLAPD(const TEST_SLAPD&) = delete;
  TEST_SLAPD& operator=(const TEST_SLAPD&) = delete;

  // Whether slapd and slapadd are installed.
  static bool available();
  // Writes the configuration, loads the entries (suffix and the root entry
  // are the caller's), starts the server and waits until it accepts
  // connections. False with a reason in error() when any step failed.
  bool start(const std::string& suffix, const std::vector<TEST_LDAP_ENTRY>& entries,
             const TEST_SLAPD_OPTIONS& options = {});
  void stop();

  int port() const { return port_; }
  std::string uri() const { return "ldap://" + address(); }
  // "host:port" of the first address.
  std::string address() const { return options_.hosts.at(0) + ":" + std::to_string(port_); }
  const std::string& error() const { return error_; }

 private:
  bool try_start(const std::string& suffix, const std::vector<TEST_LDAP_ENTRY>& entries);
  TEST_SLAPD_OPTIONS options_;
  std::string dir_;
  std::string error_;
  int pid_ = -1;
  int port_ = 0;
};

// Base64 of bytes (LDIF "::" values).
std::string test_base64(const std::string& bytes);

// The first IPv4 address of an interface of this machine that is up and not
// a loopback one; empty when there is none.
std::string test_local_address();

// Makes a self-signed certificate and its key (PEM) for the IP addresses in
// the folder with openssl; false with the reason in *error.
bool test_make_certificate(const std::string& dir, const std::vector<std::string>& ips, std::string* cert_file,
                           std::string* key_file, std::string* error);
