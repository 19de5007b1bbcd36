// A private LDAP server for tests: /usr/sbin/slapd on 127.0.0.1 and a free
// high port, with its own configuration, mdb database and schema includes
// under a temporary folder, loaded with slapadd before it starts and stopped
// with SIGTERM. Nothing of the system's slapd service or configuration is
// used.
#pragma once

#include <string>
#include <vector>

struct TEST_LDAP_ENTRY {
  std::string dn;
  // attribute, value pairs (values may hold any bytes)
  std::vector<std::pair<std::string, std::string>> attrs;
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
  bool start(const std::string& suffix, const std::vector<TEST_LDAP_ENTRY>& entries);
  void stop();

  int port() const { return port_; }
  std::string uri() const { return "ldap://127.0.0.1:" + std::to_string(port_); }
  const std::string& error() const { return error_; }

 private:
  bool try_start(const std::string& suffix, const std::vector<TEST_LDAP_ENTRY>& entries);
  std::string dir_;
  std::string error_;
  int pid_ = -1;
  int port_ = 0;
};

// Base64 of bytes (LDIF "::" values).
std::string test_base64(const std::string& bytes);
