// HTTP and HTTPS through libcurl.
#include "platform/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "platform/lazy/lazy_lib.h"

namespace plat {

namespace {

std::once_flag g_curl_once;
// Guards g_ca_pems. It is taken inside a running transfer through add_authorities, so a thread
// that holds it must not call http_perform.
std::mutex g_ca_lock;
std::vector<std::string> g_ca_pems;  // one PEM text per certificate

// A reply being received, bounded: a piece that would pass the limit ends
// the transfer (the write callback answers less than it was given).
struct BOUNDED {
  std::string* text;
  uint64_t limit;
  bool* over;
  bool take(const char* data, uint64_t n) {
    // Testing n against the limit first keeps limit - n from wrapping below zero. With a limit of
    // 100 and 90 bytes held, a piece of 10 passes (90 > 90 is false) and a piece of 11 is refused
    // (90 > 89).
    if (n > limit || text->size() > limit - n) {
      *over = true;
      return false;
    }
    text->append(data, static_cast<size_t>(n));
    return true;
  }
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  const uint64_t n = uint64_t{size} * count;
  return static_cast<BOUNDED*>(user)->take(data, n) ? static_cast<size_t>(n) : 0;
}

// Keeps only the last header block (a 100 Continue or a proxy's CONNECT
// answer comes before the final one).
size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto* h = static_cast<BOUNDED*>(user);
  const uint64_t n = uint64_t{size} * count;
  // libcurl hands over one whole header line per call, so a status line always starts a piece.
  // Clearing here also makes the limit count for each header block, not for their sum.
  if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) h->text->clear();
  return h->take(data, n) ? static_cast<size_t>(n) : 0;
}

// libcurl calls this during curl_easy_perform, once a TLS context is set up and before its
// handshake.
CURLcode add_authorities(CURL*, void* ssl_ctx, void*) {
  http_authorities_add(ssl_ctx);
  return CURLE_OK;
}

}  // namespace

void http_authorities_add(void* ssl_ctx) {
  std::lock_guard<std::mutex> hold(g_ca_lock);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const std::string& pem : g_ca_pems) {
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, c);
      // The store holds its own reference, so ours is dropped.
      X509_free(c);
    }
    BIO_free(b);
  }
  // The last failed PEM read or a refused duplicate would otherwise stay in this thread's OpenSSL
  // error queue and could be taken for a failure of the TLS connection being set up.
  ERR_clear_error();
}

namespace {

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

HTTP_REPLY http_perform(const HTTP_REQUEST& request) {
  HTTP_REPLY reply;
  // libcurl sends these lines as they are, so a line break inside one would turn it into several
  // headers.
  for (const std::string& h : request.headers) {
    if (has_line_break(h)) {
      reply.error = "a header line holds a line break";
      return reply;
    }
  }
  if (has_line_break(request.url) || has_line_break(request.proxy)) {
    reply.error = "the address holds a line break";
    return reply;
  }
  std::string why;
  // Asked before the first curl call: a function bound through qn_lazy_resolve ends the process
  // when its library cannot be loaded, while here the caller gets an error text.
  if (!lazy_available(QUARN_SONAME_CURL, &why)) {
    reply.error = "the HTTP library cannot be loaded: " + why;
    return reply;
  }
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    reply.error = "the HTTP library could not start a transfer";
    return reply;
  }
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  // The list is freed by hand after the transfer, so a return added before that point would leak
  // it.
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which is unsafe in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Set even when empty: an empty string also turns off proxies named by environment variables,
  // which an unset option would let in.
  curl_easy_setopt(c, CURLOPT_PROXY, request.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // Bounds the whole transfer, not just the connection. libcurl reads 0 as no limit, so 0 and
  // negative values become 120.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeout_seconds > 0 ? request.timeout_seconds : 120));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_authorities);
  const uint64_t limit = static_cast<uint64_t>(request.max_reply_bytes > 0 ? request.max_reply_bytes : HTTP_REPLY_MAX_DEFAULT);
  BOUNDED body{&reply.body, limit, &reply.too_large};
  BOUNDED header{&reply.header, limit, &reply.too_large};
  // Fails early when the server announces a longer body; a reply without a length is caught by
  // collect.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &header);
  if (request.post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so the body must stay unchanged until the transfer ends. The
    // explicit size lets it hold zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_blob cert{}, key{};
  if (request.cert_pem && request.key_pem && !request.cert_pem->empty()) {
    cert.data = const_cast<char*>(request.cert_pem->data());
    cert.len = request.cert_pem->size();
    // The blobs point into the request's own strings, which must outlive the transfer.
    cert.flags = CURL_BLOB_NOCOPY;
    key.data = const_cast<char*>(request.key_pem->data());
    key.len = request.key_pem->size();
    key.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
    curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &key);
  }
  const CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  // An announced length over the limit ends here without a callback having set the flag; a refused
  // piece has set it already.
  if (rc == CURLE_FILESIZE_EXCEEDED) reply.too_large = true;
  if (rc != CURLE_OK) {
    reply.error = reply.too_large ? "the reply is larger than " + std::to_string(limit) + " bytes"
                                  : std::string(error[0] ? error : curl_easy_strerror(rc));
    // A failed transfer may have left part of a reply, which must not pass for a whole one.
    reply.header.clear();
    reply.body.clear();
    return reply;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int32_t>(status);
  // Set for any status, 404 and 500 included, so callers must look at status as well.
  reply.transferred = true;
  return reply;
}

std::vector<CA_CERT_ERROR> http_ca_certs_set(const std::vector<std::string>& files) {
  std::vector<CA_CERT_ERROR> errors;
  std::vector<std::string> pems;
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      errors.push_back({f, 3});
      continue;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BIO* b = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    int found = 0;
    // One file may hold several certificates; each is written out again as its own PEM text. The
    // loop ends on a read error even at a normal end of file, hence the clearing of the error
    // queue below.
    while (X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
      BIO* o = BIO_new(BIO_s_mem());
      PEM_write_bio_X509(o, c);
      char* data = nullptr;
      const long n = BIO_get_mem_data(o, &data);
      // data points into the BIO's memory, so the text is copied before the BIO is freed.
      pems.emplace_back(data, static_cast<std::size_t>(n));
      BIO_free(o);
      X509_free(c);
      ++found;
    }
    BIO_free(b);
    ERR_clear_error();
    if (!found) errors.push_back({f, 4});
  }
  // Files are read before the lock is taken, so a TLS setup waits only for the swap and sees
  // either the old set or the new one. Files that failed do not keep the others from taking
  // effect.
  std::lock_guard<std::mutex> hold(g_ca_lock);
  g_ca_pems = std::move(pems);
  return errors;
}

}  // namespace plat
