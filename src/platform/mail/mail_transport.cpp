// SMTP, POP3 and IMAP4 clients on libcurl. Each client keeps one easy
// handle; its transfers reuse the handle's connection, so a POP3 or IMAP
// session (message numbers, deletion marks, the selected mailbox) lasts
// until close, which logs out.
#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "platform/mail.h"
#include "platform/wipe.h"

namespace plat {

namespace {

struct CODE_TEXT {
  int32_t code;
  const char* text;
};

constexpr CODE_TEXT kTexts[] = {
    {MAIL_OK, "The operation succeeded."},
    {MAIL_FAILED, "Operation failed."},
    {MAIL_CONNECT_FAILED, "The connection failed."},
    {MAIL_FILE_WRITE, "A file write error occurred."},
    {MAIL_FILE_READ, "A file read error occurred."},
    {MAIL_NOT_CONNECTED, "There is no connection to the server."},
    {MAIL_TLS_REQUIRED, "The server offers no secure connection; a login in clear text is refused."},
    {MAIL_TLS_FAILED, "The secure connection failed (certificate or host name not verified)."},
    {MAIL_LOGIN_DENIED, "The server refused the login."},
    {MAIL_TIMEOUT, "The operation timed out."},
    {MAIL_HOST_UNKNOWN, "The server's host name could not be resolved."},
    {MAIL_REFUSED, "The server refused the connection."},
    {MAIL_SEND_FAILED, "The message could not be sent."},
    {MAIL_RECIPIENT_REFUSED, "The server refused a recipient."},
    {MAIL_NO_RECIPIENT, "The message has no recipient."},
    {MAIL_SERVER_ERROR, "The server answered with an error."},
    {MAIL_TOO_LARGE, "The message is larger than the message limit."},
    {MAIL_PARSE_FAILED, "The message could not be read."},
    {MAIL_NO_ATTACHMENT, "The message has no such attachment."},
    {MAIL_BAD_NAME, "The attachment's name gives no file name."},
    {MAIL_NO_MAILBOX, "The mailbox could not be selected."},
    {MAIL_TOO_MANY_PARTS, "The message has too many parts."},
};

void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int32_t code_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OK: return MAIL_OK;
    case CURLE_COULDNT_RESOLVE_HOST: return MAIL_HOST_UNKNOWN;
    case CURLE_COULDNT_CONNECT: return MAIL_REFUSED;
    case CURLE_OPERATION_TIMEDOUT: return MAIL_TIMEOUT;
    case CURLE_USE_SSL_FAILED: return MAIL_TLS_REQUIRED;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return MAIL_TLS_FAILED;
    case CURLE_LOGIN_DENIED: return MAIL_LOGIN_DENIED;
    case CURLE_SEND_ERROR:
    case CURLE_UPLOAD_FAILED: return MAIL_SEND_FAILED;
    case CURLE_RECV_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING: return MAIL_CONNECT_FAILED;
    default: return MAIL_SERVER_ERROR;
  }
}

struct SINK {
  std::string data;
  int64_t limit = -1;
  bool over = false;
};

size_t write_cb(char* p, size_t size, size_t n, void* user) {
  SINK* s = static_cast<SINK*>(user);
  const size_t len = size * n;
  if (s->limit >= 0 && static_cast<int64_t>(s->data.size() + len) > s->limit) {
    s->over = true;
    return 0;
  }
  s->data.append(p, len);
  return len;
}

struct SOURCE {
  const std::string* data;
  size_t at = 0;
};

size_t read_cb(char* p, size_t size, size_t n, void* user) {
  SOURCE* s = static_cast<SOURCE*>(user);
  const size_t room = size * n;
  const size_t left = s->data->size() - s->at;
  const size_t k = left < room ? left : room;
  std::memcpy(p, s->data->data() + s->at, k);
  s->at += k;
  return k;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string mail_error_text(int32_t code) {
  if (code < 0 || code > MAIL_LAST_CODE) return "The error code is out of range.";
  for (const CODE_TEXT& t : kTexts) {
    if (t.code == code) return t.text;
  }
  return "Mail error " + std::to_string(code) + ".";
}

bool mail_host_is_loopback(const std::string& host) {
  std::string h = host;
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!h.empty() && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost" || h == "::1") return true;
  in_addr a{};
  if (inet_pton(AF_INET, h.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

class MAIL_CLIENT_IMPL {
 public:
  explicit MAIL_CLIENT_IMPL(MAIL_CLIENT::KIND k) : kind(k) {}
  ~MAIL_CLIENT_IMPL() { close(); }

  void close() {
    if (curl) curl_easy_cleanup(curl);  // QUIT / LOGOUT on the open connection
    curl = nullptr;
    secret_wipe(server.password);
    server = MAIL_SERVER();
  }

  std::string base_url() const {
    const char* scheme = kind == MAIL_CLIENT::SMTP ? "smtp" : kind == MAIL_CLIENT::POP3 ? "pop3" : "imap";
    std::string host = server.host;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return std::string(scheme) + "://" + host + ":" + std::to_string(server.port) + "/";
  }

  std::string mailbox_url() const {
    char* e = curl_easy_escape(curl, mailbox.c_str(), static_cast<int>(mailbox.size()));
    std::string u = base_url() + (e ? e : "");
    curl_free(e);
    return u;
  }

  // The handle's options for one transfer (the connection stays).
  void prepare(const std::string& url, SINK* sink) {
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps,pop3,pop3s,imap,imaps");
    if (server.connect_timeout > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(server.connect_timeout));
    if (server.op_timeout > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(server.op_timeout));
    // A server that stops answering ends the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    if (server.buffer_size > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(server.buffer_size));
    const bool login = !server.user.empty();
    if (login) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, server.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password.c_str());
    }
    // A login off this machine only over TLS, unless clear text is allowed.
    const bool need_tls = login && !server.allow_plain && !mail_host_is_loopback(server.host);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, need_tls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!server.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, server.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink);
  }

  int32_t perform(SINK* sink) {
    const CURLcode rc = curl_easy_perform(curl);
    if (sink && sink->over) return MAIL_TOO_LARGE;
    return code_of(rc);
  }

  int32_t command(const std::string& url, const char* request, bool nobody, SINK* sink) {
    if (!curl) return MAIL_NOT_CONNECTED;
    prepare(url, sink);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request);
    if (nobody) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return perform(sink);
  }

  MAIL_CLIENT::KIND kind;
  CURL* curl = nullptr;
  MAIL_SERVER server;
  std::string mailbox;
};

MAIL_CLIENT::MAIL_CLIENT(KIND kind) : impl_(std::make_unique<MAIL_CLIENT_IMPL>(kind)) {}
MAIL_CLIENT::~MAIL_CLIENT() = default;

void MAIL_CLIENT::close() { impl_->close(); }
bool MAIL_CLIENT::connected() const { return impl_->curl != nullptr; }

int32_t MAIL_CLIENT::connect(const MAIL_SERVER& server) {
  curl_once();
  impl_->close();
  if (server.host.empty()) return MAIL_CONNECT_FAILED;
  impl_->server = server;
  impl_->curl = curl_easy_init();
  if (!impl_->curl) return MAIL_CONNECT_FAILED;
  SINK sink;
  int32_t rc = MAIL_OK;
  switch (impl_->kind) {
    case SMTP: rc = impl_->command(impl_->base_url() + "localhost", "NOOP", false, &sink); break;
    case POP3: rc = impl_->command(impl_->base_url(), "NOOP", true, &sink); break;
    case IMAP: rc = impl_->command(impl_->base_url(), "NOOP", false, &sink); break;
  }
  if (rc != MAIL_OK) impl_->close();
  return rc;
}

int32_t MAIL_CLIENT::send(const std::string& from, const std::vector<std::string>& recipients,
                          const std::string& message) {
  if (!impl_->curl) return MAIL_NOT_CONNECTED;
  if (recipients.empty()) return MAIL_NO_RECIPIENT;
  SINK sink;
  impl_->prepare(impl_->base_url() + "localhost", &sink);
  const std::string mail_from = "<" + from + ">";
  curl_easy_setopt(impl_->curl, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_slist* rcpt = nullptr;
  for (const std::string& r : recipients) rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
  curl_easy_setopt(impl_->curl, CURLOPT_MAIL_RCPT, rcpt);
  SOURCE src{&message, 0};
  curl_easy_setopt(impl_->curl, CURLOPT_READFUNCTION, read_cb);
  curl_easy_setopt(impl_->curl, CURLOPT_READDATA, &src);
  curl_easy_setopt(impl_->curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(impl_->curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  const CURLcode rc = curl_easy_perform(impl_->curl);
  curl_slist_free_all(rcpt);
  curl_easy_setopt(impl_->curl, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
  if (rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR) return MAIL_SEND_FAILED;
  if (rc == CURLE_WEIRD_SERVER_REPLY) return MAIL_RECIPIENT_REFUSED;
  return code_of(rc);
}

int32_t MAIL_CLIENT::pop_list(std::vector<int64_t>* sizes) {
  sizes->clear();
  if (!impl_->curl) return MAIL_NOT_CONNECTED;
  SINK sink;
  impl_->prepare(impl_->base_url(), &sink);
  const int32_t rc = impl_->perform(&sink);
  if (rc != MAIL_OK) return rc;
  for (const std::string& line : lines_of(sink.data)) {
    long long n = 0, size = 0;
    if (std::sscanf(line.c_str(), "%lld %lld", &n, &size) == 2 && n >= 1) {
      if (static_cast<size_t>(n) > sizes->size()) sizes->resize(static_cast<size_t>(n), 0);
      (*sizes)[static_cast<size_t>(n - 1)] = size;
    }
  }
  return MAIL_OK;
}

int32_t MAIL_CLIENT::retrieve(int32_t n, int64_t limit, std::string* out) {
  out->clear();
  if (!impl_->curl) return MAIL_NOT_CONNECTED;
  SINK sink;
  sink.limit = limit;
  std::string url = impl_->kind == POP3 ? impl_->base_url() + std::to_string(n)
                                         : impl_->mailbox_url() + ";MAILINDEX=" + std::to_string(n);
  impl_->prepare(url, &sink);
  const int32_t rc = impl_->perform(&sink);
  if (rc == MAIL_OK) out->swap(sink.data);
  return rc;
}

int32_t MAIL_CLIENT::unique_id(int32_t n, std::string* out) {
  out->clear();
  if (!impl_->curl) return MAIL_NOT_CONNECTED;
  SINK sink;
  if (impl_->kind == POP3) {
    const int32_t rc = impl_->command(impl_->base_url(), "UIDL", false, &sink);
    if (rc != MAIL_OK) return rc;
    for (const std::string& line : lines_of(sink.data)) {
      char uid[256] = {0};
      long long k = 0;
      if (std::sscanf(line.c_str(), "%lld %255s", &k, uid) == 2 && k == n) {
        *out = uid;
        return MAIL_OK;
      }
    }
    return MAIL_SERVER_ERROR;
  }
  const std::string req = "FETCH " + std::to_string(n) + " (UID)";
  const int32_t rc = impl_->command(impl_->mailbox_url(), req.c_str(), false, &sink);
  if (rc != MAIL_OK) return rc;
  const size_t at = sink.data.find("UID ");
  if (at == std::string::npos) return MAIL_SERVER_ERROR;
  unsigned long long uid = 0;
  if (std::sscanf(sink.data.c_str() + at + 4, "%llu", &uid) != 1) return MAIL_SERVER_ERROR;
  *out = std::to_string(uid);
  return MAIL_OK;
}

int32_t MAIL_CLIENT::remove(int32_t n) {
  if (!impl_->curl) return MAIL_NOT_CONNECTED;
  SINK sink;
  if (impl_->kind == POP3) return impl_->command(impl_->base_url() + std::to_string(n), "DELE", true, &sink);
  const std::string req = "STORE " + std::to_string(n) + " +FLAGS (\\Deleted)";
  int32_t rc = impl_->command(impl_->mailbox_url(), req.c_str(), false, &sink);
  if (rc != MAIL_OK) return rc;
  SINK sink2;
  return impl_->command(impl_->mailbox_url(), "EXPUNGE", false, &sink2);
}

int32_t MAIL_CLIENT::select(const std::string& mailbox, int32_t* count) {
  *count = 0;
  if (!impl_->curl) return MAIL_NOT_CONNECTED;
  if (mailbox.empty()) return MAIL_NO_MAILBOX;
  impl_->mailbox = mailbox;
  SINK sink;
  const int32_t rc = impl_->command(impl_->mailbox_url(), "SEARCH ALL", false, &sink);
  if (rc != MAIL_OK) return rc == MAIL_SERVER_ERROR ? MAIL_NO_MAILBOX : rc;
  int32_t k = 0;
  for (const std::string& line : lines_of(sink.data)) {
    if (line.rfind("* SEARCH", 0) != 0) continue;
    const char* p = line.c_str() + 8;
    while (*p) {
      while (*p == ' ') ++p;
      if (!std::isdigit(static_cast<unsigned char>(*p))) break;
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
      ++k;
    }
  }
  *count = k;
  return MAIL_OK;
}

}  // namespace plat
