// Client certificates for HTTPS through OpenSSL: a PKCS#12 file (.p12,
// .pfx) or a PEM file holding the certificate and its private key
// (encrypted or not). Passwords are used in place, never kept or logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wipe.h"

namespace plat {

// The largest certificate file read (1 MiB); only regular files are read.
inline constexpr std::size_t CLIENT_CERT_FILE_MAX = std::size_t{1} << 20;

enum CLIENT_CERT_CHECK : int32_t {
  CLIENT_CERT_UNREADABLE = 0,  // the file cannot be read
  CLIENT_CERT_NOT_CERT = 1,    // the file holds no certificate
  CLIENT_CERT_BAD_PASSWORD = 2,
  CLIENT_CERT_UNUSABLE = 3,    // no matching private key, or outside its validity
  CLIENT_CERT_OK = 4,
};

// Reads and checks the file; with cert_pem and key_pem, hands out the
// certificate and the decrypted key in PEM form (for the HTTP layer's
// memory).
int32_t client_cert_load(const char* file, const char* password, std::string* cert_pem, std::string* key_pem);


}  // namespace plat
