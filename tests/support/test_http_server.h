// A small HTTP/1.1 server on 127.0.0.1 for tests, plain or over TLS
// (optionally asking for a client certificate signed by a given
// authority). It answers every request with the reply set by respond() and
// records what it was sent. One connection at a time; each reply closes
// its connection.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TEST_HTTP_REQUEST {
  std::string method;
  std::string target;
  std::vector<std::string> headers;  // whole lines, without CR LF
  std::string body;
  std::string client_cn;             // TLS: the client certificate's common name
};

struct TEST_HTTP_TLS {
  std::string cert_file, key_file;
  std::string client_ca_file;  // non-empty: a client certificate is required
};

class TEST_HTTP_SERVER {
 public:
  explicit TEST_HTTP_SERVER(const TEST_HTTP_TLS* tls = nullptr);
  ~TEST_HTTP_SERVER();
  TEST_HTTP_SERVER(const TEST_HTTP_SERVER&) = delete;
  TEST_HTTP_SERVER& operator=(const TEST_HTTP_SERVER&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:port" + path (https with TLS).
  std::string url(const std::string& path = "/") const;
  // The header block (status line and fields, each ended by CR LF; the
  // blank line and Content-Length are added) and body of every reply.
  void respond(const std::string& header_block, const std::string& body);
  std::vector<TEST_HTTP_REQUEST> requests() const;
  // Connections whose TLS handshake failed.
  int failed_handshakes() const { return failed_.load(); }

 private:
  void serve();
  void handle(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  bool tls_ = false;
  void* ssl_ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> failed_{0};
  mutable std::mutex lock_;
  std::string reply_header_ = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  std::string reply_body_ = "ok";
  std::vector<TEST_HTTP_REQUEST> requests_;
  std::thread thread_;
};
