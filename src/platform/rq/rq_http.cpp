// The HTTP/1.1 transport: the server's listeners on libmicrohttpd (one
// thread per connection; a request waits in its connection's thread until
// the engine answers) and the requester's client on libcurl.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/http_client.h"
#include "platform/lazy/lazy_lib.h"
#include "platform/rq/rq_internal.h"

namespace {

struct LISTENER {
  MHD_Daemon* daemon = nullptr;
  int fd = -1;
  uint16_t port = 0;
  bool admin = false;
  bool loopback = true;  // bound to 127.0.0.0/8: the session cookie may go without Secure
};

struct HTTP_SERVER {
  std::mutex mutex;
  LISTENER main, admin;
  RQ_LIMITS limits;
  std::string engine;  // the name every reply carries as X-QN-Engine ("": none)
  // The requests handed to the server whose replies are not sent yet: the
  // stop lets them go out before it closes the connections.
  std::mutex owed_lock;
  std::condition_variable owed_changed;
  int32_t owed = 0;
};

HTTP_SERVER& http() {
  static HTTP_SERVER* h = new HTTP_SERVER;
  return *h;
}

// One request's state across the access handler's calls.
struct CONNECTION_STATE {
  RQ_HTTP_IN in;
  bool too_large = false;
  bool owed = false;  // handed to the server: counted in HTTP_SERVER::owed until its reply is sent
};

// How long the stop waits for the replies still owed to go out.
constexpr int32_t kOwedRepliesWaitMs = 5000;

void owed_add(CONNECTION_STATE& st) {
  HTTP_SERVER& s = http();
  std::lock_guard<std::mutex> g(s.owed_lock);
  ++s.owed;
  st.owed = true;
}

void owed_settle(CONNECTION_STATE& st) {
  if (!st.owed) return;
  st.owed = false;
  HTTP_SERVER& s = http();
  std::lock_guard<std::mutex> g(s.owed_lock);
  --s.owed;
  s.owed_changed.notify_all();
}

MHD_Result values_collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* pairs = static_cast<RQ_PAIRS*>(cls);
  pairs->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

MHD_Result reply(MHD_Connection* c, int status, const RQ_PAIRS& headers, const std::string& body) {
  MHD_Response* r =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  for (const auto& [k, v] : headers)
    if (rq_http_header_ok(k, v)) MHD_add_response_header(r, k.c_str(), v.c_str());
  const MHD_Result rc = MHD_queue_response(c, static_cast<unsigned>(status), r);
  MHD_destroy_response(r);
  return rc;
}

MHD_Result refuse(MHD_Connection* c, int status, const std::string& reason) {
  return reply(c, status, {{"Content-Type", "text/plain"}}, reason + "\n");
}

MHD_Result handle(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char* upload, size_t* upload_size, void** con_cls) {
  const auto* listener = static_cast<const LISTENER*>(cls);
  const RQ_LIMITS limits = http().limits;
  auto* st = static_cast<CONNECTION_STATE*>(*con_cls);
  if (!st) {
    st = new CONNECTION_STATE;
    *con_cls = st;
    st->in.method = method ? method : "";
    st->in.url = url ? url : "";
    st->in.admin_listener = listener->admin;
    MHD_get_connection_values(c, MHD_HEADER_KIND, values_collect, &st->in.headers);
    MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, values_collect, &st->in.query);
    // A declared body beyond the limit is refused before it is read.
    if (const char* len = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(len, &end, 10);
      if (end && *end == '\0' && n > limits.max_body) st->too_large = true;
    }
    if (st->too_large) return refuse(c, 413, "the body is too large");
    return MHD_YES;
  }
  if (*upload_size) {
    if (!st->too_large && st->in.body.size() + *upload_size <= limits.max_body)
      st->in.body.append(upload, *upload_size);
    else
      st->too_large = true;
    *upload_size = 0;
    return MHD_YES;
  }
  if (st->too_large) return refuse(c, 413, "the body is too large");

  if (st->in.url == "/qn/ping") return reply(c, 200, {{"Content-Type", "text/plain"}}, "OK\n");
  if (st->in.url == "/qn/state") {
    if (!listener->admin) return refuse(c, 403, "admin requests only on the admin listener");
    int32_t code = 0;
    double id = 0;
    rq_server_state(&code, &id);
    char b[64];
    std::snprintf(b, sizeof b, "%d %.0f\n", static_cast<int>(code), id);
    return reply(c, 200, {{"Content-Type", "text/plain"}}, b);
  }
  if (st->in.url == "/qn/apps") {
    if (!listener->admin) return refuse(c, 403, "admin requests only on the admin listener");
    return reply(c, 200, {{"Content-Type", "text/plain; charset=utf-8"}}, rq_apps_text(rq_server_apps()));
  }
  // A browser's POST from another site's page is refused: its Origin must
  // name the address the request was sent to.
  if (strcasecmp(st->in.method.c_str(), "POST") == 0) {
    const char* origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin");
    const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    if (origin && *origin) {
      const std::string o = origin, h = host ? host : "";
      if (h.empty() || (strcasecmp(o.c_str(), ("http://" + h).c_str()) != 0 &&
                        strcasecmp(o.c_str(), ("https://" + h).c_str()) != 0))
        return refuse(c, 403, "the request comes from another origin");
    }
  }
  auto call = std::make_shared<RQ_CALL>();
  std::string error;
  const int status = rq_http_request_parse(st->in, limits, *call, error);
  if (status != 0) return refuse(c, status, error);
  const bool no_wait = (call->flags & RQ_FLAG_NO_WAIT) != 0;
  const char* accept = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT);
  const bool values = accept && std::strstr(accept, RQ_HTTP_VALUES_TYPE) != nullptr;
  // Counted before the server can see the call: its answer, however soon
  // the server stops after giving it, is sent before the stop closes the
  // connection.
  owed_add(*st);
  const int32_t rc = rq_server_submit(call, listener->admin);
  if (rc != RQ_OK) owed_settle(*st);
  if (rc == RQ_ERR_NOT_ALLOWED) return refuse(c, 403, loggw_error_text(rc));
  if (rc != RQ_OK) return reply(c, 503, {{"X-QN-Rc", std::to_string(rc)}}, std::string(loggw_error_text(rc)) + "\n");
  if (no_wait) {
    // The request runs; nobody reads its answer (marking the requester
    // gone here would drop the request before the engine takes it).
    return reply(c, 202, {}, "");
  }
  if (!call->wait(limits.requester_wait_ms)) {
    call->gone.store(true);
    return reply(c, 504, {{"X-QN-Rc", std::to_string(RQ_ERR_TIMEOUT)}}, "no answer in time\n");
  }
  RQ_HTTP_OUT out;
  {
    std::lock_guard<std::mutex> g(call->mutex);
    rq_http_reply_build(*call, values, out);
  }
  // Which engine answered: a load balancer in front of several learns the
  // context's engine from it.
  const std::string engine = http().engine;
  if (!engine.empty()) out.headers.emplace_back("X-QN-Engine", engine);
  if (!listener->loopback)
    for (auto& [k, v] : out.headers)
      if (strcasecmp(k.c_str(), "Set-Cookie") == 0 && v.rfind("QNTOKEN=", 0) == 0) v += "; Secure";
  return reply(c, out.status, out.headers, out.body);
}

// The request's reply was sent, or its connection went.
void completed(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  auto* st = static_cast<CONNECTION_STATE*>(*con_cls);
  if (st) owed_settle(*st);
  delete st;
  *con_cls = nullptr;
}

int32_t listener_start(LISTENER& l, const RQ_ADDR& addr, bool admin) {
  // Only the configured address: a host is required, and a name must
  // resolve to one IPv4 address.
  if (addr.host.empty()) return RQ_ERR_BAD_ARGUMENT;
  if (!plat::lazy_available(QUARN_SONAME_MHD)) return RQ_ERR_TRANSPORT;
  const int fd = rqtcp_open_socket(0);
  if (fd < 0) return RQ_ERR_TRANSPORT;
  uint16_t port = 0;
  if (rqtcp_bind(fd, addr.host.c_str(), addr.port, addr.port, &port, nullptr) != 0 || rqtcp_listen(fd, 64) != 0) {
    rqtcp_close_socket(fd);
    return RQ_ERR_TRANSPORT;
  }
  l.admin = admin;
  l.loopback = (rqtcp_inet_addr(addr.host.c_str()) >> 24) == 127;
  l.fd = fd;
  l.port = port;
  l.daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, 0, nullptr, nullptr,
                              &handle, &l, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_NOTIFY_COMPLETED, &completed,
                              nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_CONNECTION_LIMIT, 256u,
                              MHD_OPTION_END);
  if (!l.daemon) {
    rqtcp_close_socket(fd);
    l = LISTENER{};
    return RQ_ERR_TRANSPORT;
  }
  return RQ_OK;
}

// The daemon closes the listen socket it was given as it stops; the socket
// is closed here only when no daemon took it.
void listener_stop(LISTENER& l) {
  if (l.daemon)
    MHD_stop_daemon(l.daemon);
  else if (l.fd >= 0)
    rqtcp_close_socket(l.fd);
  l = LISTENER{};
}

// ---- the client ----
struct CLIENT_REPLY {
  long status = 0;
  RQ_PAIRS headers;
  std::string body;
};

size_t body_write(char* data, size_t size, size_t n, void* user) {
  static_cast<CLIENT_REPLY*>(user)->body.append(data, size * n);
  return size * n;
}

size_t header_write(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    static_cast<CLIENT_REPLY*>(user)->headers.emplace_back(line.substr(0, colon), v);
  }
  return size * n;
}

const std::string* reply_header(const CLIENT_REPLY& r, const char* name) {
  for (const auto& [k, v] : r.headers)
    if (strcasecmp(k.c_str(), name) == 0) return &v;
  return nullptr;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      char hex[3] = {s[i + 1], s[i + 2], 0};
      out.push_back(static_cast<char>(std::strtol(hex, nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::once_flag g_curl_once;

// How a web-service request may go over HTTPS: the server is always
// verified (chain and host name, against the system's authorities and the
// engine's "SSLCACertificates"); cert, when set, is presented.
struct CLIENT_TLS {
  const RQ_CLIENT_CERT* cert = nullptr;
  std::string* failure = nullptr;  // why the transfer failed
};

CURLcode tls_authorities(CURL*, void* ssl_ctx, void*) {
  plat::http_authorities_add(ssl_ctx);
  return CURLE_OK;
}

// A request over HTTP: 0 and the reply, or the library's code.
// proxy: the HTTP proxy to go through (null: none, whatever the process's
// environment says). tls: HTTPS allowed too (null: plain HTTP only).
int32_t client_send(const std::string& url, const std::string* body, const RQ_PAIRS& headers, int32_t timeout_ms,
                    CLIENT_REPLY& out, const std::string* proxy = nullptr, const CLIENT_TLS* tls = nullptr) {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (!h) return RQ_ERR_TRANSPORT;
  curl_slist* list = nullptr;
  for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, tls ? "http,https" : "http");
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_blob cert{}, key{};
  if (tls) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &tls_authorities);
    if (tls->cert && !tls->cert->cert_pem.empty() && !tls->cert->key_pem.empty()) {
      cert.data = const_cast<char*>(tls->cert->cert_pem.data());
      cert.len = tls->cert->cert_pem.size();
      cert.flags = CURL_BLOB_NOCOPY;
      key.data = const_cast<char*>(tls->cert->key_pem.data());
      key.len = tls->cert->key_pem.size();
      key.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert);
      curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
      curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key);
    }
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &body_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_write);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &out);
  if (body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  // A failure of the TLS layer is told as the library tells it.
  if (tls && tls->failure &&
      (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_SSL_CERTPROBLEM ||
       rc == CURLE_SSL_CIPHER || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_ISSUER_ERROR ||
       rc == CURLE_SSL_CLIENTCERT)) {
    const char* why = error[0] ? error : curl_easy_strerror(rc);
    *tls->failure = rc == CURLE_PEER_FAILED_VERIFICATION
                        ? std::string("the server's certificate was not verified: ") + why
                        : std::string("the TLS connection failed: ") + why;
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) return RQ_ERR_TIMEOUT;
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY)
    return RQ_ERR_NO_SERVER;
  if (rc != CURLE_OK) return RQ_ERR_TRANSPORT;
  return RQ_OK;
}

std::string path_escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

}  // namespace

int32_t rq_http_start(const RQ_ADDR& addr, const RQ_ADDR* admin, const RQ_LIMITS& limits, const std::string& engine) {
  HTTP_SERVER& s = http();
  std::lock_guard<std::mutex> g(s.mutex);
  s.limits = limits;
  s.engine = engine;
  int32_t rc = listener_start(s.main, addr, false);
  if (rc != 0) return rc;
  if (admin) {
    rc = listener_start(s.admin, *admin, true);
    if (rc != 0) {
      listener_stop(s.main);
      return rc;
    }
  }
  return RQ_OK;
}

void rq_http_stop() {
  HTTP_SERVER& s = http();
  {
    // The server answered (or failed) every call it was handed before this
    // stop: those replies go out first, as the daemon's stop cuts every
    // connection at once. A client that does not read is not waited for
    // longer than the bound.
    std::unique_lock<std::mutex> l(s.owed_lock);
    s.owed_changed.wait_for(l, std::chrono::milliseconds(kOwedRepliesWaitMs), [&] { return s.owed == 0; });
  }
  std::lock_guard<std::mutex> g(s.mutex);
  listener_stop(s.admin);
  listener_stop(s.main);
}

int32_t rq_http_port(bool admin) {
  HTTP_SERVER& s = http();
  std::lock_guard<std::mutex> g(s.mutex);
  return admin ? s.admin.port : s.main.port;
}

int32_t rq_http_execute(RQ_CALL& call, const RQ_ADDR& addr, int32_t timeout_ms) {
  if (addr.port == 0) return RQ_ERR_BAD_ARGUMENT;
  const std::string base = "http://" + (addr.host.empty() ? std::string("127.0.0.1") : addr.host) + ":" +
                           std::to_string(addr.port);
  std::string url;
  RQ_PAIRS headers;
  if (call.kind == RQ_KIND_QUERY) {
    url = base + "/qn/admin/query";
  } else if (call.kind == RQ_KIND_TERMINATE) {
    url = base + "/qn/admin/terminate";
    headers.emplace_back("X-QN-Grace", std::to_string(call.grace_ms));
  } else {
    url = base + "/qn/run/" + path_escape(call.application) + "/" + path_escape(call.program);
  }
  char b[64];
  if (call.context_id != 0) {
    std::snprintf(b, sizeof b, "%.0f", call.context_id);
    headers.emplace_back("X-QN-Ctx", b);
  }
  headers.emplace_back("X-QN-Session", std::to_string(call.session));
  headers.emplace_back("X-QN-Flags", std::to_string(call.flags & ~RQ_FLAG_NO_WAIT));
  if (call.flags & RQ_FLAG_NO_WAIT) headers.emplace_back("X-QN-Wait", "0");
  if (!call.user.empty()) headers.emplace_back("X-QN-User", call.user);
  if (!call.password.empty()) headers.emplace_back("X-QN-Password", call.password);
  if (!call.admin_key.empty()) headers.emplace_back("X-QN-Admin-Key", call.admin_key);
  if (call.has_token) headers.emplace_back("Cookie", "QNTOKEN=" + rq_token_hex(call.token));
  headers.emplace_back("Accept", RQ_HTTP_VALUES_TYPE);
  headers.emplace_back("Content-Type", RQ_HTTP_VALUES_TYPE);
  for (const auto& [k, v] : headers)
    if (!rq_http_header_ok(k, v)) return RQ_ERR_BAD_ARGUMENT;
  std::string body;
  rq_values_encode(call.args, body);
  CLIENT_REPLY r;
  const int32_t rc = client_send(url, &body, headers, timeout_ms, r);
  if (rc != RQ_OK) return rc;
  if (r.status == 403) return RQ_ERR_NOT_ALLOWED;
  if (r.status == 400 || r.status == 413 || r.status == 415 || r.status == 404) return RQ_ERR_DAMAGED;
  if (r.status == 202) return RQ_OK;
  if (r.status == 504) return RQ_ERR_TIMEOUT;
  std::lock_guard<std::mutex> g(call.mutex);
  long long v = 0;
  auto num = [&](const char* name, long long fallback) {
    const std::string* s = reply_header(r, name);
    v = s ? std::strtoll(s->c_str(), nullptr, 10) : fallback;
    return v;
  };
  call.rc = static_cast<int32_t>(num("X-QN-Rc", r.status == 200 ? 0 : RQ_ERR_TRANSPORT));
  if (r.status != 200 && r.status != 503) return RQ_ERR_TRANSPORT;
  call.rc2 = static_cast<int32_t>(num("X-QN-Rc2", 0));
  call.rc3 = static_cast<int32_t>(num("X-QN-Rc3", 0));
  call.sequence = static_cast<int32_t>(num("X-QN-Seq", 0));
  if (const std::string* s = reply_header(r, "X-QN-Ctx")) call.reply_context = std::strtod(s->c_str(), nullptr);
  if (const std::string* s = reply_header(r, "X-QN-Message")) call.message = unescape(*s);
  for (const auto& [k, val] : r.headers)
    if (strcasecmp(k.c_str(), "Set-Cookie") == 0 && val.rfind("QNTOKEN=", 0) == 0)
      call.reply_has_token = rq_token_parse(val.substr(8, 2 * RQ_TOKEN_SIZE), call.reply_token);
  call.results.clear();
  call.out_args.clear();
  if (r.status == 200) {
    const std::string* type = reply_header(r, "Content-Type");
    std::string error;
    if (!type || type->rfind(RQ_HTTP_VALUES_TYPE, 0) != 0 ||
        !rq_reply_body_decode(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size(), call.results,
                              call.out_args, error))
      return RQ_ERR_DAMAGED;
  }
  call.done = true;
  return RQ_OK;
}

int32_t rq_soap_execute(RQ_CALL& call, const std::string& proxy, int32_t timeout_ms) {
  // HTTP or HTTPS: the URL was checked when the request was built, the
  // proxy is "HOST:PORT" or an http:// address.
  std::string via;
  if (!proxy.empty()) {
    RQ_ADDR p;
    if (rqlib_parse_addr(proxy.c_str(), &p) != 0 || p.host.empty() || p.port == 0) return RQ_ERR_BAD_ARGUMENT;
    via = "http://" + p.host + ":" + std::to_string(p.port);
  }
  std::string envelope, error;
  if (!rq_soap_request_encode(call, &envelope, error)) return RQ_ERR_BAD_ARGUMENT;
  RQ_PAIRS headers;
  headers.emplace_back("Content-Type", "text/xml; charset=utf-8");
  headers.emplace_back("Accept", "text/xml");
  std::string action = call.ws_namespace;
  if (!action.empty() && action.back() != '/') action.push_back('/');
  headers.emplace_back("SOAPAction", "\"" + action + call.program + "\"");
  // The service's login, as the library's own server reads it.
  if (!call.user.empty()) headers.emplace_back("X-QN-User", call.user);
  if (!call.password.empty()) headers.emplace_back("X-QN-Password", call.password);
  for (const auto& [k, v] : headers)
    if (!rq_http_header_ok(k, v)) return RQ_ERR_BAD_ARGUMENT;
  CLIENT_REPLY r;
  std::string failure;
  CLIENT_TLS tls;
  tls.cert = &call.ws_cert;
  tls.failure = &failure;
  const int32_t rc = client_send(call.url, &envelope, headers, timeout_ms, r, &via, &tls);
  if (rc != RQ_OK) {
    std::lock_guard<std::mutex> g(call.mutex);
    call.message = failure;
    return rc;
  }
  const std::string* type = reply_header(r, "Content-Type");
  const bool soap_body = type && rq_soap_content_type(*type, nullptr) && !r.body.empty();
  // A reply is an envelope: 200 the answer, 500 a Fault.
  if ((r.status == 200 || r.status == 500) && soap_body) {
    std::lock_guard<std::mutex> g(call.mutex);
    if (!rq_soap_reply_decode(r.body, call, error)) return RQ_ERR_DAMAGED;
    call.done = true;
    return RQ_OK;
  }
  if (r.status == 403) return RQ_ERR_NOT_ALLOWED;
  if (r.status == 504) return RQ_ERR_TIMEOUT;
  if (r.status == 400 || r.status == 413 || r.status == 415 || r.status == 200) return RQ_ERR_DAMAGED;
  return RQ_ERR_TRANSPORT;
}

namespace {

// GET of one of the admin listener's paths: 0 and the reply's body.
int32_t admin_get(const RQ_ADDR& addr, const char* path, std::string* body) {
  if (addr.port == 0) return RQ_ERR_BAD_ARGUMENT;
  const std::string base = "http://" + (addr.host.empty() ? std::string("127.0.0.1") : addr.host) + ":" +
                           std::to_string(addr.port);
  CLIENT_REPLY r;
  const int32_t rc = client_send(base + path, nullptr, {}, 5000, r);
  if (rc != RQ_OK) return rc;
  if (r.status == 403) return RQ_ERR_NOT_ALLOWED;
  if (r.status != 200) return RQ_ERR_TRANSPORT;
  *body = std::move(r.body);
  return RQ_OK;
}

}  // namespace

int32_t rq_http_get_state(const RQ_ADDR& addr, int32_t* code, double* context_id) {
  std::string body;
  const int32_t rc = admin_get(addr, "/qn/state", &body);
  if (rc != RQ_OK) return rc;
  int c = 0;
  double id = 0;
  if (std::sscanf(body.c_str(), "%d %lf", &c, &id) != 2) return RQ_ERR_DAMAGED;
  if (code) *code = c;
  if (context_id) *context_id = id;
  return RQ_OK;
}

int32_t rq_http_get_apps(const RQ_ADDR& addr, RQ_SERVER_APPS* out) {
  std::string body;
  const int32_t rc = admin_get(addr, "/qn/apps", &body);
  if (rc != RQ_OK) return rc;
  return rq_apps_parse(body, out) ? RQ_OK : RQ_ERR_DAMAGED;
}

int32_t rq_http_ping(const RQ_ADDR& addr, int32_t timeout_ms) {
  if (addr.port == 0) return RQ_ERR_BAD_ARGUMENT;
  const std::string base = "http://" + (addr.host.empty() ? std::string("127.0.0.1") : addr.host) + ":" +
                           std::to_string(addr.port);
  CLIENT_REPLY r;
  const int32_t rc = client_send(base + "/qn/ping", nullptr, {}, timeout_ms, r);
  if (rc != RQ_OK) return rc;
  return r.status == 200 ? RQ_OK : RQ_ERR_NO_SERVER;
}
