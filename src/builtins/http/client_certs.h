// CLIENT_CERTS_STORE: the client certificates of one context for HTTPS,
// each kept as its certificate and decrypted key in PEM form (in memory
// only, wiped when removed). The most recently added one is presented.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CLIENT_CERTS_STORE {
 public:
  CLIENT_CERTS_STORE() = default;
  ~CLIENT_CERTS_STORE();
  CLIENT_CERTS_STORE(const CLIENT_CERTS_STORE&) = delete;
  CLIENT_CERTS_STORE& operator=(const CLIENT_CERTS_STORE&) = delete;

  // Loads the file with its password; a file already held is replaced.
  // False when it cannot be loaded.
  bool Add(const char* file, const char* password);
  // Removes the certificate of the file; false when none is held.
  bool Discard(const char* file);
  uint32_t GetCount() const { return static_cast<uint32_t>(certs_.size()); }

  struct CERT {
    std::string file;
    std::string cert_pem;
    std::string key_pem;
  };
  // The certificate presented to servers, or null.
  const CERT* current() const { return certs_.empty() ? nullptr : &certs_.back(); }

 private:
  std::vector<CERT> certs_;
};
