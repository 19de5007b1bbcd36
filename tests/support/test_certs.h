// Certificates made at test time with OpenSSL (EC P-256): an authority, a
// server certificate for 127.0.0.1 and localhost, and client certificates
// signed by the authority, written as PEM files (and PKCS#12 with a
// password) into a fresh folder that is removed with the object.
#pragma once

#include <string>

class TEST_CERTS {
 public:
  TEST_CERTS();
  ~TEST_CERTS();
  TEST_CERTS(const TEST_CERTS&) = delete;
  TEST_CERTS& operator=(const TEST_CERTS&) = delete;

  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  std::string ca_pem() const { return dir_ + "/ca.pem"; }
  std::string server_cert() const { return dir_ + "/server.pem"; }
  std::string server_key() const { return dir_ + "/server.key"; }
  // The client's certificate and key in one PKCS#12 file under password().
  std::string client_p12() const { return dir_ + "/client.p12"; }
  // The same in PEM: certificate and key encrypted under password().
  std::string client_pem() const { return dir_ + "/client.pem"; }
  // A client certificate whose validity ended yesterday (PKCS#12).
  std::string expired_p12() const { return dir_ + "/expired.p12"; }
  // A certificate of an authority nobody trusts, for the server side.
  std::string rogue_cert() const { return dir_ + "/rogue.pem"; }
  std::string rogue_key() const { return dir_ + "/rogue.key"; }
  // A server certificate signed by the authority for another host only
  // (elsewhere.test), for the host-name check.
  std::string other_host_cert() const { return dir_ + "/other-host.pem"; }
  static const char* password() { return "p12-secret"; }
  // The common name of the client certificate.
  static const char* client_name() { return "quarn test client"; }

 private:
  std::string dir_;
  bool ok_ = false;
};
