// HTTP and HTTPS requests through libcurl.
//
// Only http:// and https:// are spoken, redirects are not followed, and
// TLS peers are verified (certificate chain and host name) against the
// system's trusted authorities plus the ones given to http_ca_certs_set.
// A header line holding CR or LF is refused before anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

inline constexpr int64_t HTTP_REPLY_MAX_DEFAULT = int64_t{64} << 20;

struct HTTP_REQUEST {
  std::string url;
  std::string proxy;                 // empty: none
  bool post = false;
  std::string body;                  // POST only
  std::vector<std::string> headers;  // whole lines "Name: value"
  int32_t timeout_seconds = 120;
  // The most bytes the reply's body (and, apart, its header block) may
  // hold; a longer reply fails the transfer. 0 or less: the default.
  int64_t max_reply_bytes = HTTP_REPLY_MAX_DEFAULT;
  // The client certificate and its key in PEM form; empty: none.
  const std::string* cert_pem = nullptr;
  const std::string* key_pem = nullptr;
};

struct HTTP_REPLY {
  bool transferred = false;  // a reply came back (any status)
  int32_t status = 0;
  std::string header;        // the header block of the final reply, as received
  std::string body;
  std::string error;         // why the transfer failed
  bool too_large = false;    // the transfer failed at max_reply_bytes
};

HTTP_REPLY http_perform(const HTTP_REQUEST& request);

// One trusted authority file read by http_ca_certs_set: kind 3 when the
// file cannot be read, 4 when it holds no certificate.
struct CA_CERT_ERROR {
  std::string name;
  int32_t kind;
};
// Adds the certificates of the PEM files to the authorities every later
// request trusts (besides the system's); replaces an earlier set. The
// files that failed.
std::vector<CA_CERT_ERROR> http_ca_certs_set(const std::vector<std::string>& files);
// Adds those authorities to an OpenSSL context's trust store (an SSL_CTX*,
// as libcurl hands it to CURLOPT_SSL_CTX_FUNCTION); the system's stay.
void http_authorities_add(void* ssl_ctx);

}  // namespace plat
