// The test data server: loopback listener, message loop and opcode answers.
#include "support/data_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/core/byte_codec.h"
#include "support/data_server_codec.h"
#include "support/data_server_tables.h"

using namespace data_server_codec;

namespace {

// One connection: a socket and, for TLS, its session.
struct CONN {
  int fd = -1;
  SSL* ssl = nullptr;
};

bool io_read(CONN& c, uint8_t* p, int32_t n) {
  while (n > 0) {
    const int r = c.ssl ? SSL_read(c.ssl, p, n) : static_cast<int>(::recv(c.fd, p, static_cast<std::size_t>(n), 0));
    if (r <= 0) return false;
    p += r;
    n -= r;
  }
  return true;
}

bool io_write(CONN& c, const uint8_t* p, int32_t n) {
  while (n > 0) {
    const int r = c.ssl ? SSL_write(c.ssl, p, n)
                        : static_cast<int>(::send(c.fd, p, static_cast<std::size_t>(n), MSG_NOSIGNAL));
    if (r <= 0) return false;
    p += r;
    n -= r;
  }
  return true;
}

bool read_message(CONN& c, std::vector<uint8_t>& out) {
  uint8_t head[4];
  if (!io_read(c, head, 4)) return false;
  const int32_t n = bytes::get_le32s(head);
  if (n < 6 || n > (64 << 20)) return false;
  out.assign(static_cast<std::size_t>(n), 0);
  std::memcpy(out.data(), head, 4);
  return io_read(c, out.data() + 4, n - 4);
}

// A key and a self-signed certificate for the names given.
SSL_CTX* make_tls(const std::string& pem_file, const std::string& names) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("key");
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  for (const char* ext : {"subjectAltName", "basicConstraints"}) {
    const char* value = std::strcmp(ext, "subjectAltName") == 0 ? names.c_str() : "critical,CA:TRUE";
    X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &v3, ext, value);
    X509_add_ext(cert, e, -1);
    X509_EXTENSION_free(e);
  }
  X509_sign(cert, key, EVP_sha256());
  FILE* f = std::fopen(pem_file.c_str(), "w");
  if (!f) throw std::runtime_error("pem");
  PEM_write_X509(f, cert);
  std::fclose(f);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

}  // namespace

DATA_SERVER::DATA_SERVER(const DATA_SERVER_OPTIONS& options) : options_(options), store_(std::make_unique<DS_TABLES>()) {
  char tmpl[] = "/tmp/qn_data_server_XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  if (options_.tls) {
    ca_file_ = dir_ + "/server.pem";
    ssl_ctx_ = make_tls(ca_file_, options_.cert_names);
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe");
  acceptor_ = std::thread([this] { accept_loop(); });
}

DATA_SERVER::~DATA_SERVER() {
  gate_open();
  const char x = 1;
  (void)!::write(stop_pipe_[1], &x, 1);
  acceptor_.join();
  {
    std::lock_guard<std::mutex> g(lock_);
    for (int fd : conn_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
  for (int fd : conn_fds_) ::close(fd);
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
  if (!ca_file_.empty()) std::remove(ca_file_.c_str());
  ::rmdir(dir_.c_str());
}

std::string DATA_SERVER::address() const {
  const std::string hostport = "127.0.0.1:" + std::to_string(port_);
  return options_.tls ? "tls://" + hostport + ";ca=" + ca_file_ : "tcp://" + hostport;
}

void DATA_SERVER::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> g(lock_);
    conn_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void DATA_SERVER::serve(int fd) {
  CONN c;
  c.fd = fd;
  if (ssl_ctx_) {
    c.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(c.ssl, fd);
    if (SSL_accept(c.ssl) != 1) {
      SSL_free(c.ssl);
      return;
    }
  }
  ++connections_;
  std::vector<uint8_t> request, reply;
  while (read_message(c, request)) {
    if (!handle(&c, request, reply)) break;
    if (!io_write(c, reply.data(), static_cast<int32_t>(reply.size()))) break;
  }
  if (c.ssl) SSL_free(c.ssl);
  ::shutdown(fd, SHUT_RDWR);
  ++closed_;
}

bool DATA_SERVER::handle(void* conn_ptr, std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
  CONN& c = *static_cast<CONN*>(conn_ptr);
  const int16_t op = bytes::get_le16s(request.data() + 4);
  READER r(request);
  std::unique_lock<std::mutex> g(lock_);
  opcodes_.push_back(op);
  requests_.push_back(request);
  if (raw_pending_) {
    raw_pending_ = false;
    reply = raw_;
    return true;
  }
  if (gate_armed_ && op == gate_op_) {
    // The slow answer: the server's lock is left while it waits.
    gate_armed_ = false;
    gate_reached_ = true;
    gate_cv_.notify_all();
    gate_cv_.wait_for(g, std::chrono::milliseconds(gate_limit_ms_), [this] { return gate_opened_; });
  }
  auto d = drop_.find(op);
  if (d != drop_.end() && d->second > 0) {
    --d->second;
    return false;
  }
  auto lost = drop_reply_.find(op);
  if (lost != drop_reply_.end() && lost->second > 0) {
    --lost->second;
    answer(&c, op, &r, reply, &g);
    return false;
  }
  return answer(&c, op, &r, reply, &g);
}

bool DATA_SERVER::answer(void* conn_ptr, int16_t op, void* reader, std::vector<uint8_t>& reply, void* guard) {
  CONN& c = *static_cast<CONN*>(conn_ptr);
  READER& r = *static_cast<READER*>(reader);
  std::unique_lock<std::mutex>& g = *static_cast<std::unique_lock<std::mutex>*>(guard);
  switch (op) {
    case 38: {  // the connect log-in
      last_connect_user_ = r.ctext();
      const std::string pw = r.ctext();
      const bool ok = options_.user.empty() || (last_connect_user_ == options_.user && pw == options_.password);
      reply = result(ok ? 0 : 4002);
      return true;
    }
    case 1: {
      r.byte();
      r.i32();
      const int32_t n = r.i32();
      for (int32_t i = 0; i < n && !r.bad; ++i) {
        logon_dbs_.push_back(r.text());
        r.byte();
        for (int k = 0; k < 6; ++k) r.text();
        logon_passwords_.push_back(r.text());
        r.text();
        r.text();
        r.i32();
        for (int k = 0; k < 3; ++k) r.text();
        r.i32();
      }
      if (r.bad) {
        reply = result(1005);
        return true;
      }
      if (ask_status_ != 0) {
        const int16_t ask = ask_status_;
        std::vector<uint8_t> q = WRITER(ask).ctext(ask_text1_).ctext(ask_text2_).done();
        g.unlock();
        std::vector<uint8_t> answer;
        if (!io_write(c, q.data(), static_cast<int32_t>(q.size())) || !read_message(c, answer)) return false;
        g.lock();
        READER a(answer);
        last_answer_ = bytes::get_le16s(answer.data() + 4);
        opcodes_.push_back(last_answer_);
        last_answer_user_ = a.ctext();
        last_answer_pw_len_ = static_cast<int32_t>(a.ctext().size());
        reply = result(last_answer_ == ask && last_answer_user_ == ask_user_ ? 0 : 63);
        return true;
      }
      reply = result(0);
      return true;
    }
    case 2:
      reply = result(0);
      return true;
    case 6: {
      DEF_SEEN seen;
      r.def(&seen);
      const std::string dsrc = r.text();
      const std::string phys = r.text();
      const uint8_t access = r.byte();
      r.byte();
      r.byte();
      if (r.bad) {
        reply = result(1005);
        return true;
      }
      data_files_.push_back(dsrc + ":" + phys + ":" + std::string(1, static_cast<char>(access)));
      if (const int32_t refused = store_->file_open(next_handle_ + 1, phys, seen)) {
        reply = result(refused);
        return true;
      }
      ++next_handle_;
      reply = WRITER(0).i32(0).i32(0).i32(0).i32(next_handle_).i32(77).i32(3).done();
      return true;
    }
    case 7:
      r.i32();
      r.byte();
      r.byte();
      r.byte();
      reply = result(r.bad ? 1005 : 0);
      return true;
    case 8: {
      store_->file_close(r.i32());
      const int32_t changed = r.i32();
      if (changed) r.def();
      data_files_.push_back(changed ? "close with definition" : "close");
      reply = result(r.bad ? 1005 : 0);
      return true;
    }
    case 23: {
      r.def();
      const std::string name = r.text();
      bool found = false;
      for (const std::string& t : tables_) found = found || t == name;
      found = found || store_->exists(name);
      reply = result(r.bad ? 1005 : found ? 0 : 55);
      return true;
    }
    case 29: {
      const uint8_t kind = r.byte();
      const std::string a = r.text();
      const std::string b = r.text();
      fs_ops_.push_back(std::string(1, static_cast<char>(kind)) + ":" + a + ":" + b);
      reply = result(0);
      return true;
    }
    case 30: {
      const std::string name = r.text();
      const uint8_t access = r.byte();
      r.byte();
      const uint8_t kind = r.byte();
      const uint8_t printer = r.byte();
      if (kind == 'P') {
        std::string seen = std::to_string(printer) + ":" + r.text();
        const int32_t n = r.i32();
        for (int32_t i = 0; i < n && !r.bad; ++i) {
          seen += ":" + r.text();
          seen += "=" + r.text();
          seen += "/" + std::to_string(r.byte());
        }
        last_printer_open_ = seen;
      }
      if (r.bad) {
        reply = result(1005);
        return true;
      }
      if (access == 'R' && !files_.count(name)) {
        reply = result(1502);
        return true;
      }
      if (access == 'W') files_[name].clear();
      else files_[name];
      IO_FILE f;
      f.name = name;
      f.pos = access == 'A' ? static_cast<int64_t>(files_[name].size()) : 0;
      f.open = true;
      handles_[++next_handle_] = f;
      reply = WRITER(0).i32(0).i32(0).i32(0).i32(next_handle_).done();
      return true;
    }
    case 31: {
      const int32_t h = r.i32();
      reply = result(handles_.erase(h) ? 0 : 1503);
      return true;
    }
    case 32: {
      const int32_t h = r.i32();
      const uint8_t origin = r.byte();
      const int32_t distance = r.i32();
      auto it = handles_.find(h);
      if (it == handles_.end()) {
        reply = result(1503);
        return true;
      }
      const int64_t size = static_cast<int64_t>(files_[it->second.name].size());
      int64_t base = origin == 3 ? size : origin == 2 ? it->second.pos : 0;
      it->second.pos = std::max<int64_t>(0, std::min<int64_t>(size, base + distance));
      reply = WRITER(0).i32(0).i32(0).i32(0).i32(static_cast<int32_t>(it->second.pos)).done();
      return true;
    }
    case 33: {
      const int32_t h = r.i32();
      const int32_t length = r.i32();
      const int32_t line = r.i32();
      auto it = handles_.find(h);
      if (it == handles_.end() || length < 0) {
        reply = result(1503);
        return true;
      }
      const std::string& data = files_[it->second.name];
      std::size_t p = static_cast<std::size_t>(it->second.pos);
      if (p >= data.size()) {
        reply = WRITER(0).i32(0).i32(0).i32(2).i32(0).done();
        return true;
      }
      std::string out;
      if (line) {
        while (p < data.size() && data[p] != '\n' && data[p] != '\r') out += data[p++];
        if (p < data.size() && data[p] == '\r') ++p;
        if (p < data.size() && data[p] == '\n') ++p;
      } else {
        out = data.substr(p, static_cast<std::size_t>(length));
        p += out.size();
      }
      if (out.size() > static_cast<std::size_t>(length)) out.resize(static_cast<std::size_t>(length));
      it->second.pos = static_cast<int64_t>(p);
      reply = WRITER(0).i32(0).i32(0).i32(0).i32(static_cast<int32_t>(out.size())).raw(out.data(), out.size()).done();
      return true;
    }
    case 34: {
      const int32_t h = r.i32();
      const int32_t length = r.i32();
      const uint8_t* bytes_in = length >= 0 ? r.take(static_cast<std::size_t>(length)) : nullptr;
      const int32_t line = r.i32();
      r.byte();
      auto it = handles_.find(h);
      if (it == handles_.end() || r.bad || !bytes_in) {
        reply = result(1503);
        return true;
      }
      std::string& data = files_[it->second.name];
      std::string add(reinterpret_cast<const char*>(bytes_in), static_cast<std::size_t>(length));
      if (line) add += "\r\n";
      data.replace(static_cast<std::size_t>(it->second.pos), add.size(), add);
      it->second.pos += static_cast<int64_t>(add.size());
      reply = result(0);
      return true;
    }
    case 36: {
      const int32_t h = r.i32();
      r.byte();
      auto it = handles_.find(h);
      reply = result(it == handles_.end() || it->second.pos >= static_cast<int64_t>(files_[it->second.name].size())
                         ? 1503
                         : 0);
      return true;
    }
    case 44: {
      r.i32();
      const std::string table = r.text();
      const std::string text = "remote error on " + table;
      reply = WRITER(0).i32(0).i32(0).i32(0).i32(static_cast<int32_t>(text.size())).raw(text.data(), text.size()).done();
      return true;
    }
    case 47:
      reply = result(0);
      return true;
    default:
      if (!store_->handle(op, r, conn_ptr, reply)) reply = result(11);
      return true;
  }
}

void DATA_SERVER::drop_next(int16_t opcode) {
  std::lock_guard<std::mutex> g(lock_);
  ++drop_[opcode];
}

void DATA_SERVER::gate_next(int16_t opcode, int32_t limit_ms) {
  std::lock_guard<std::mutex> g(lock_);
  gate_op_ = opcode;
  gate_limit_ms_ = limit_ms;
  gate_armed_ = true;
  gate_reached_ = false;
  gate_opened_ = false;
}

void DATA_SERVER::gate_open() {
  std::lock_guard<std::mutex> g(lock_);
  gate_opened_ = true;
  gate_cv_.notify_all();
}

bool DATA_SERVER::gate_wait_reached(int32_t limit_ms) const {
  std::unique_lock<std::mutex> g(lock_);
  return gate_cv_.wait_for(g, std::chrono::milliseconds(limit_ms), [this] { return gate_reached_; });
}

void DATA_SERVER::value_order_set(const DS_VALUE_ORDER& order) {
  std::lock_guard<std::mutex> g(lock_);
  store_->value_order_set(order);
}

void DATA_SERVER::drop_reply_next(int16_t opcode) {
  std::lock_guard<std::mutex> g(lock_);
  ++drop_reply_[opcode];
}

int32_t DATA_SERVER::table_rows(const std::string& phys) const {
  std::lock_guard<std::mutex> g(lock_);
  return store_->rows(phys);
}

std::vector<std::vector<uint8_t>> DATA_SERVER::table_column(const std::string& phys, int32_t field) const {
  std::lock_guard<std::mutex> g(lock_);
  return store_->column(phys, field);
}

int32_t DATA_SERVER::open_cursors() const {
  std::lock_guard<std::mutex> g(lock_);
  return store_->cursors();
}

std::vector<std::string> DATA_SERVER::table_log() const {
  std::lock_guard<std::mutex> g(lock_);
  return store_->log();
}

void DATA_SERVER::ask_on_logon(int16_t status, const std::string& text1, const std::string& text2,
                               const std::string& expected_user) {
  std::lock_guard<std::mutex> g(lock_);
  ask_status_ = status;
  ask_text1_ = text1;
  ask_text2_ = text2;
  ask_user_ = expected_user;
}

void DATA_SERVER::raw_reply_next(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> g(lock_);
  raw_ = bytes;
  raw_pending_ = true;
}

void DATA_SERVER::add_table(const std::string& name) {
  std::lock_guard<std::mutex> g(lock_);
  tables_.push_back(name);
}

std::vector<int16_t> DATA_SERVER::opcodes() const {
  std::lock_guard<std::mutex> g(lock_);
  return opcodes_;
}

int32_t DATA_SERVER::count(int16_t opcode) const {
  std::lock_guard<std::mutex> g(lock_);
  int32_t n = 0;
  for (int16_t o : opcodes_) n += o == opcode;
  return n;
}

std::vector<std::string> DATA_SERVER::logon_databases() const {
  std::lock_guard<std::mutex> g(lock_);
  return logon_dbs_;
}

std::vector<std::string> DATA_SERVER::logon_passwords() const {
  std::lock_guard<std::mutex> g(lock_);
  return logon_passwords_;
}

int16_t DATA_SERVER::last_answer() const {
  std::lock_guard<std::mutex> g(lock_);
  return last_answer_;
}

std::string DATA_SERVER::last_answer_user() const {
  std::lock_guard<std::mutex> g(lock_);
  return last_answer_user_;
}

int32_t DATA_SERVER::last_answer_password_length() const {
  std::lock_guard<std::mutex> g(lock_);
  return last_answer_pw_len_;
}

std::string DATA_SERVER::last_connect_user() const {
  std::lock_guard<std::mutex> g(lock_);
  return last_connect_user_;
}

std::vector<std::string> DATA_SERVER::fs_ops() const {
  std::lock_guard<std::mutex> g(lock_);
  return fs_ops_;
}

std::string DATA_SERVER::io_file(const std::string& name) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = files_.find(name);
  return it == files_.end() ? std::string() : it->second;
}

void DATA_SERVER::set_io_file(const std::string& name, const std::string& bytes) {
  std::lock_guard<std::mutex> g(lock_);
  files_[name] = bytes;
}

std::vector<std::vector<uint8_t>> DATA_SERVER::requests(int16_t opcode) const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::vector<uint8_t>> out;
  for (const auto& r : requests_)
    if (bytes::get_le16s(r.data() + 4) == opcode) out.push_back(r);
  return out;
}

std::vector<std::string> DATA_SERVER::data_files() const {
  std::lock_guard<std::mutex> g(lock_);
  return data_files_;
}

std::string DATA_SERVER::last_printer_open() const {
  std::lock_guard<std::mutex> g(lock_);
  return last_printer_open_;
}

int32_t DATA_SERVER::open_io() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int32_t>(handles_.size());
}
