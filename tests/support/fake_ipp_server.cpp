/*
 * Accepts loopback connections on one thread and serves each on a worker thread of its own, which
 * reads HTTP requests in a loop and passes each body to handle. There the body is parsed as an IPP
 * message, logged, applied to the job table and answered on the same connection. The mutex guards
 * the jobs, log, counters and stop flag, which the workers share with the test's thread; the queue
 * list is set before any thread starts and only read afterwards.
 */
#include "support/fake_ipp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

// Reads until the buffer holds need bytes; false at the end of the stream.
bool fill(int fd, std::string& buf, std::size_t need) {
  // One receive may bring more than was asked for; the surplus stays in buf and belongs to the
  // next read or request.
  while (buf.size() < need) {
    char tmp[65536];
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
  }
  return true;
}

// Each round searches from the start of buf, so a mark split between two receives is still found.
// On success the mark itself is left in buf for the caller to erase.
bool read_until(int fd, std::string& buf, const char* mark, std::size_t* at) {
  for (;;) {
    const std::size_t p = buf.find(mark);
    if (p != std::string::npos) {
      *at = p;
      return true;
    }
    if (!fill(fd, buf, buf.size() + 1)) return false;
  }
}

void send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole test process.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

std::string header_value(const std::string& headers, const std::string& name) {
  std::size_t pos = 0;
  while (pos < headers.size()) {
    std::size_t end = headers.find("\r\n", pos);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(pos, end - pos);
    const std::size_t colon = line.find(':');
    // The colon must stand right after the name, so a longer header that merely begins with it
    // does not match. The request line goes through the same test and fails it.
    if (colon != std::string::npos && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
        colon == name.size()) {
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
    pos = end + 2;
  }
  return "";
}

uint16_t be16(const std::string& s, std::size_t at) {
  // The casts to unsigned char prevent sign extension: bytes 0x01 0x80 give 0x0180, while a signed
  // 0x80 would set all the upper bits.
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]));
}
uint32_t be32(const std::string& s, std::size_t at) {
  return static_cast<uint32_t>(be16(s, at)) << 16 | be16(s, at + 2);
}

void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}
// Appends one attribute: tag, two-byte name length, name, two-byte value length, value. Neither
// length may exceed 65535, as put16 keeps only the low 16 bits.
void attr(std::string& out, uint8_t tag, const std::string& name, const std::string& value) {
  out += static_cast<char>(tag);
  put16(out, static_cast<uint16_t>(name.size()));
  out += name;
  put16(out, static_cast<uint16_t>(value.size()));
  out += value;
}
std::string int_value(uint32_t v) {
  std::string s;
  put32(s, v);
  return s;
}

// The request's operation, id, first value of each attribute, and the
// bytes after the attributes.
struct IPP_REQUEST {
  uint16_t op = 0;
  uint32_t id = 0;
  std::map<std::string, std::string> attrs;
  std::string data;
  bool ok = false;
};

// Sets ok only when the end tag 0x03 is reached. A message cut short returns with ok false, though
// op, id and some attributes may already be filled in.
IPP_REQUEST parse(const std::string& b) {
  IPP_REQUEST r;
  // Eight header bytes and at least one tag are needed.
  if (b.size() < 9) return r;
  r.op = be16(b, 2);
  r.id = be32(b, 4);
  std::size_t p = 8;
  while (p < b.size()) {
    const auto tag = static_cast<unsigned char>(b[p]);
    if (tag == 0x03) {
      r.data = b.substr(p + 1);
      r.ok = true;
      return r;
    }
    if (tag < 0x10) {  // a group delimiter
      ++p;
      continue;
    }
    if (p + 3 > b.size()) return r;
    const uint16_t nl = be16(b, p + 1);
    if (p + 3 + nl + 2 > b.size()) return r;
    std::string name = b.substr(p + 3, nl);
    const uint16_t vl = be16(b, p + 3 + nl);
    if (p + 5 + nl + vl > b.size()) return r;
    const std::string value = b.substr(p + 5 + nl, vl);
    // In IPP an empty name marks a further value of the preceding attribute, so it is dropped;
    // emplace likewise keeps the first value when a name occurs again.
    if (!name.empty()) r.attrs.emplace(name, value);
    // Tag and two lengths take 5 bytes: "job-id" with a 4-byte value moves p by 5 + 6 + 4 = 15.
    p += 5 + nl + vl;
  }
  return r;
}

}  // namespace

// If the socket can't be set up, port_ stays 0 and no acceptor thread starts; the destructor copes
// with that state.
FAKE_IPP_SERVER::FAKE_IPP_SERVER(std::vector<std::string> queues) : queues_(std::move(queues)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back below.
  a.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    return;
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms limit lets the loop notice stopping_ even when nobody connects.
      if (::poll(&p, 1, 50) < 0) return;
      {
        std::lock_guard<std::mutex> g(mutex_);
        if (stopping_) return;
      }
      if (!(p.revents & POLLIN)) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int number;
      {
        std::lock_guard<std::mutex> g(mutex_);
        number = ++connections_;
      }
      // No lock is needed: only this thread touches workers_ until the destructor has joined it.
      workers_.emplace_back([this, fd, number] { serve(fd, number); });
    }
  });
}

FAKE_IPP_SERVER::~FAKE_IPP_SERVER() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  // The acceptor is joined first, so that no worker can be added while the workers are being
  // joined.
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (auto& w : workers_) w.join();
}

std::vector<FAKE_IPP_SERVER::JOB> FAKE_IPP_SERVER::jobs() {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<JOB> out;
  // The map is ordered by id, so the copies come out in order of creation.
  for (const auto& j : jobs_) out.push_back(j.second);
  return out;
}

int FAKE_IPP_SERVER::connections() {
  std::lock_guard<std::mutex> g(mutex_);
  return connections_;
}

std::vector<std::string> FAKE_IPP_SERVER::log() {
  std::lock_guard<std::mutex> g(mutex_);
  return log_;
}

// Owns fd and closes it on every way out. buf outlives each request, since the start of the next
// one may already have arrived with the current body.
void FAKE_IPP_SERVER::serve(int fd, int number) {
  std::string buf;
  for (;;) {
    // A request ends its wait for bytes when the server stops.
    std::size_t end = 0;
    bool got = false;
    for (;;) {
      end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        got = true;
        break;
      }
      pollfd p{fd, POLLIN, 0};
      const int rc = ::poll(&p, 1, 50);
      {
        std::lock_guard<std::mutex> g(mutex_);
        // Stops only when the poll timed out, so bytes already waiting are still read after the
        // stop flag is set.
        if (stopping_ && rc == 0) break;
      }
      if (rc <= 0) continue;
      char tmp[65536];
      const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
    if (!got) break;
    // Keeps the last header's line end but drops the blank line, which the erase below removes
    // too.
    const std::string head = buf.substr(0, end + 2);
    buf.erase(0, end + 4);
    // For "POST /printers/q HTTP/1.1" the spaces are at 4 and 16, giving a path of 16 - 4 - 1 = 11
    // characters.
    const std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    const std::string method = head.substr(0, sp1);
    const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    // A client that sent Expect may hold back its body until this interim answer comes.
    if (strcasecmp(header_value(head, "Expect").c_str(), "100-continue") == 0)
      send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    std::string body;
    if (strcasecmp(header_value(head, "Transfer-Encoding").c_str(), "chunked") == 0) {
      for (;;) {
        std::size_t at = 0;
        if (!read_until(fd, buf, "\r\n", &at)) return (void)::close(fd);
        // Chunk sizes are hexadecimal: "1a" means 26 bytes.
        const std::size_t size = std::stoul(buf.substr(0, at), nullptr, 16);
        buf.erase(0, at + 2);
        if (size == 0) {
          if (!read_until(fd, buf, "\r\n", &at)) return (void)::close(fd);
          buf.erase(0, at + 2);
          break;
        }
        // The two extra bytes are the line end after the chunk's data; they are awaited and erased
        // but not added to body.
        if (!fill(fd, buf, size + 2)) return (void)::close(fd);
        body.append(buf, 0, size);
        buf.erase(0, size + 2);
      }
    } else {
      const std::string cl = header_value(head, "Content-Length");
      // Without a Content-Length the body is taken as empty.
      const std::size_t size = cl.empty() ? 0 : std::stoul(cl);
      if (!fill(fd, buf, size)) break;
      body = buf.substr(0, size);
      buf.erase(0, size);
    }
    if (!handle(fd, number, method, path, body)) break;
  }
  ::close(fd);
}

// Returns true to keep the connection open, even after a 400. IPP errors travel in the IPP status
// field under HTTP 200.
bool FAKE_IPP_SERVER::handle(int fd, int number, const std::string& method, const std::string& path,
                             const std::string& body) {
  const IPP_REQUEST r = parse(body);
  {
    std::lock_guard<std::mutex> g(mutex_);
    char line[200];
    std::snprintf(line, sizeof line, "%d %s %s op=0x%04x attrs=%zu data=%zu", number, method.c_str(), path.c_str(),
                  r.op, r.attrs.size(), r.data.size());
    log_.push_back(line);
  }
  if (method != "POST" || !r.ok) {
    send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    return true;
  }
  std::string out;
  out += '\x02';
  // Appended as a char, because a string literal holding a zero byte would add nothing.
  out += '\x00';
  uint16_t status = 0x0000;
  // Collected apart from out, because the status, known only after the operation has run, precedes
  // the groups in the reply.
  std::string groups;
  auto queue_of = [&](const std::string& uri) {
    const std::size_t slash = uri.rfind('/');
    return slash == std::string::npos ? uri : uri.substr(slash + 1);
  };
  auto printer_group = [&](const std::string& q) {
    groups += '\x04';
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(port_) + "/printers/" + q;
    attr(groups, 0x45, "printer-uri-supported", uri);
    attr(groups, 0x42, "printer-name", q);
    attr(groups, 0x23, "printer-state", int_value(3));
    attr(groups, 0x22, "printer-is-accepting-jobs", std::string(1, '\x01'));
    attr(groups, 0x23, "printer-type", int_value(0));
  };
  auto known = [&](const std::string& q) {
    for (const auto& k : queues_)
      if (k == q) return true;
    return false;
  };
  if (r.op == 0x000B) {  // Get-Printer-Attributes
    const auto it = r.attrs.find("printer-uri");
    const std::string q = it == r.attrs.end() ? "" : queue_of(it->second);
    if (known(q)) printer_group(q);
    else status = 0x0406;
  } else if (r.op == 0x4001) {  // CUPS-Get-Default
    if (!queues_.empty()) printer_group(queues_[0]);
    else status = 0x0406;
  } else if (r.op == 0x4002) {  // CUPS-Get-Printers
    for (const auto& q : queues_) printer_group(q);
  } else if (r.op == 0x0005) {  // Create-Job
    const auto it = r.attrs.find("printer-uri");
    const std::string q = it == r.attrs.end() ? "" : queue_of(it->second);
    if (!known(q)) {
      status = 0x0406;
    } else {
      // Held from taking the number to storing the job, so simultaneous connections get distinct
      // ids.
      std::lock_guard<std::mutex> g(mutex_);
      JOB j;
      j.id = next_job_++;
      j.printer = q;
      const auto n = r.attrs.find("job-name");
      if (n != r.attrs.end()) j.name = n->second;
      jobs_[j.id] = j;
      groups += '\x02';
      attr(groups, 0x21, "job-id", int_value(static_cast<uint32_t>(j.id)));
      attr(groups, 0x45, "job-uri", "ipp://127.0.0.1:" + std::to_string(port_) + "/jobs/" + std::to_string(j.id));
      attr(groups, 0x23, "job-state", int_value(3));
    }
  } else if (r.op == 0x0006) {  // Send-Document
    const auto it = r.attrs.find("job-id");
    // A missing or wrongly sized job-id becomes 0, which no job has since numbering starts at 1,
    // so the lookup fails with 0x0406.
    const int id = it == r.attrs.end() || it->second.size() != 4 ? 0 : static_cast<int>(be32(it->second, 0));
    std::lock_guard<std::mutex> g(mutex_);
    const auto j = jobs_.find(id);
    if (j == jobs_.end()) {
      status = 0x0406;
    } else {
      // Repeated documents for a job are joined in order of arrival, and connection names the last
      // sender.
      j->second.document += r.data;
      j->second.connection = number;
      j->second.complete = true;
      groups += '\x02';
      attr(groups, 0x21, "job-id", int_value(static_cast<uint32_t>(id)));
      attr(groups, 0x23, "job-state", int_value(9));
    }
  } else {
    status = 0x0501;  // operation not supported
  }
  put16(out, status);
  // The request's id is echoed so that the client can match the reply to it.
  put32(out, r.id);
  out += '\x01';
  attr(out, 0x47, "attributes-charset", "utf-8");
  attr(out, 0x48, "attributes-natural-language", "en");
  out += groups;
  out += '\x03';
  send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(out.size()) +
                   "\r\n\r\n" + out);
  return true;
}
