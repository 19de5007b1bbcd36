// The HTTP mapping of requests and replies.
//
// A program request is POST (or GET) /qn/run/APPLICATION/PROGRAM. Headers:
//   X-QN-Ctx      the context id ("%.0f"; none: a new context)
//   X-QN-Session  the session counter
//   X-QN-Flags    the request flags (decimal)
//   X-QN-Wait     "0": the caller does not wait (202 at once)
//   X-QN-User, X-QN-Password  the request's login
//   Cookie QNTOKEN=... or the URL argument QNTOKEN: the context token
// The body (type application/x-qn-values) holds the arguments; URL
// arguments other than QNTOKEN become named text arguments.
// Admin requests, on the admin listener only, with X-QN-Admin-Key:
//   POST /qn/admin/query      the context query
//   POST /qn/admin/terminate  X-QN-Grace: the termination grace time (ms)
//
// A reply carries X-QN-Ctx, X-QN-Rc, X-QN-Rc2, X-QN-Rc3, X-QN-Seq,
// X-QN-Ctx-Dropped (1 when the context is gone) and X-QN-Message (percent
// escaped). A SOAP request (body text/xml or application/soap+xml: see
// rq_soap.cpp) gets an envelope back. Reply header items (type 1, "name:value") and the lines of a
// body that starts with QN_HTTP_HEADER = "..." become response headers.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/rq/rq_internal.h"

namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

const std::string* header(const RQ_PAIRS& h, const char* name) {
  for (const auto& [k, v] : h)
    if (strcasecmp(k.c_str(), name) == 0) return &v;
  return nullptr;
}

bool parse_int(const std::string& s, long long lo, long long hi, long long* out) {
  if (s.empty() || s.size() > 20) return false;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (!end || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parse_id(const std::string& s, double* out) {
  // A context id is a whole number written "%.0f".
  if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789-") != std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (!end || *end != '\0') return false;
  *out = v;
  return true;
}

std::string url_decode(const std::string& s, bool* ok) {
  std::string out;
  *ok = true;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) {
        *ok = false;
        return out;
      }
      char hex[3] = {s[i + 1], s[i + 2], 0};
      char* end = nullptr;
      const long v = std::strtol(hex, &end, 16);
      if (!end || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(hex[0]))) {
        *ok = false;
        return out;
      }
      out.push_back(static_cast<char>(v));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || c == '%') {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// One "Name: value" line as a response header; false when it is not one.
bool header_line_add(const std::string& line, RQ_PAIRS& out) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
  if (!rq_http_header_ok(name, value)) return false;
  // The transport writes these itself.
  if (strncasecmp(name.c_str(), "content-length", 14) == 0 || strncasecmp(name.c_str(), "x-qn-", 5) == 0)
    return false;
  out.emplace_back(name, value);
  return true;
}

}  // namespace

bool rq_http_header_ok(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (char c : name)
    if (!is_token_char(c)) return false;
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

int rq_http_request_parse(const RQ_HTTP_IN& in, const RQ_LIMITS& limits, RQ_CALL& call, std::string& error) {
  for (const auto& [k, v] : in.headers) {
    if (!rq_http_header_ok(k, v)) {
      error = "a header holds CR, LF or a bad name";
      return 400;
    }
    if (v.size() > limits.max_header) {
      error = "a header is too long";
      return 400;
    }
  }
  if (in.body.size() > limits.max_body) {
    error = "the body is too large";
    return 413;
  }
  if (in.method != "POST" && in.method != "GET") {
    error = "only GET and POST";
    return 405;
  }
  const std::string& url = in.url;
  bool admin_path = false;
  if (url.rfind("/qn/run/", 0) == 0) {
    const std::string rest = url.substr(8);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) {
      error = "the path is /qn/run/APPLICATION/PROGRAM";
      return 404;
    }
    bool ok1 = false, ok2 = false;
    call.application = url_decode(rest.substr(0, slash), &ok1);
    call.program = url_decode(rest.substr(slash + 1), &ok2);
    if (!ok1 || !ok2 || call.program.empty() || call.application.size() > 255 || call.program.size() > 255 ||
        call.application.find('\0') != std::string::npos || call.program.find('\0') != std::string::npos) {
      error = "a bad application or program name";
      return 400;
    }
    call.kind = RQ_KIND_PROGRAM;
  } else if (url == "/qn/admin/query") {
    admin_path = true;
    call.application = std::string(RQ_QUERY_APPLICATION);
    call.program = std::string(RQ_QUERY_PROGRAM);
    call.kind = RQ_KIND_QUERY;
    call.flags |= RQ_FLAG_RESULTS;
  } else if (url == "/qn/admin/terminate") {
    admin_path = true;
    call.application = std::string(RQ_QUERY_APPLICATION);
    call.program = std::string(RQ_TERMINATE_PROGRAM);
    call.kind = RQ_KIND_TERMINATE;
    call.grace_ms = 1;
  } else {
    error = "no such path";
    return 404;
  }
  if (admin_path && !in.admin_listener) {
    error = "admin requests only on the admin listener";
    return 403;
  }
  long long n = 0;
  if (const std::string* v = header(in.headers, "X-QN-Ctx")) {
    if (!parse_id(*v, &call.context_id)) {
      error = "a bad context id";
      return 400;
    }
  }
  if (const std::string* v = header(in.headers, "X-QN-Session")) {
    if (!parse_int(*v, 0, INT32_MAX, &n)) {
      error = "a bad session counter";
      return 400;
    }
    call.session = static_cast<int32_t>(n);
  }
  if (const std::string* v = header(in.headers, "X-QN-Flags")) {
    if (!parse_int(*v, 0, UINT32_MAX, &n)) {
      error = "bad flags";
      return 400;
    }
    call.flags |= static_cast<uint32_t>(n);
  }
  // Set by the transport only: SOAP from the body's type.
  call.flags &= ~(RQ_FLAG_NO_WAIT | RQ_FLAG_SOAP);
  if (const std::string* v = header(in.headers, "X-QN-Wait")) {
    if (*v == "0")
      call.flags |= RQ_FLAG_NO_WAIT;
    else if (*v != "1") {
      error = "X-QN-Wait is 0 or 1";
      return 400;
    }
  }
  if (const std::string* v = header(in.headers, "X-QN-Grace")) {
    if (!admin_path || !parse_int(*v, 1, INT32_MAX, &n)) {
      error = "a bad grace time";
      return 400;
    }
    call.grace_ms = static_cast<int32_t>(n);
  }
  if (const std::string* v = header(in.headers, "X-QN-User")) call.user = *v;
  if (const std::string* v = header(in.headers, "X-QN-Password")) call.password = *v;
  if (const std::string* v = header(in.headers, "X-QN-Admin-Key")) call.admin_key = *v;
  // The token: the cookie, else the URL argument.
  std::string token_text;
  if (const std::string* v = header(in.headers, "Cookie")) {
    size_t at = 0;
    while (at < v->size()) {
      size_t end = v->find(';', at);
      if (end == std::string::npos) end = v->size();
      const std::string item = trim(v->substr(at, end - at));
      if (item.rfind("QNTOKEN=", 0) == 0) token_text = item.substr(8);
      at = end + 1;
    }
  }
  std::vector<RQ_VALUE> url_args;
  for (const auto& [k, v] : in.query) {
    if (k == "QNTOKEN") {
      if (token_text.empty()) token_text = v;
      continue;
    }
    if (k.empty() || url_args.size() / 2 >= limits.max_args) {
      error = "a bad or surplus URL argument";
      return 400;
    }
    url_args.push_back(RQ_VALUE{0, k});
    url_args.push_back(RQ_VALUE{1, v});
  }
  if (!token_text.empty()) {
    if (!rq_token_parse(token_text, call.token)) {
      error = "a bad context token";
      return 400;
    }
    call.has_token = true;
  }
  bool soap12 = false;
  const std::string* body_type = header(in.headers, "Content-Type");
  if (!in.body.empty() && body_type && call.kind == RQ_KIND_PROGRAM && rq_soap_content_type(*body_type, &soap12)) {
    if (!rq_soap_request_decode(in.body, limits, nullptr, call.args, error)) return 400;
    // A SOAP caller takes its answer in the envelope: the results, the
    // out-arguments and the return value.
    call.flags |= RQ_FLAG_SOAP | RQ_FLAG_RESULTS | RQ_FLAG_RETURN_VALUE;
    call.soap = soap12 ? 12 : 11;
  } else if (!in.body.empty()) {
    const std::string* type = body_type;
    if (!type || strncasecmp(type->c_str(), RQ_HTTP_VALUES_TYPE, std::strlen(RQ_HTTP_VALUES_TYPE)) != 0) {
      error = "the body's type is not application/x-qn-values";
      return 415;
    }
    if (!rq_request_body_decode(reinterpret_cast<const uint8_t*>(in.body.data()), in.body.size(), limits, call.args,
                                error))
      return 400;
  }
  if (call.args.size() + url_args.size() > limits.max_args) {
    error = "too many arguments";
    return 400;
  }
  for (auto& a : url_args) call.args.push_back(std::move(a));
  return 0;
}

void rq_http_reply_build(RQ_CALL& call, bool values, RQ_HTTP_OUT& out) {
  out = RQ_HTTP_OUT{};
  char b[64];
  std::snprintf(b, sizeof b, "%.0f", call.reply_context);
  out.headers.emplace_back("X-QN-Ctx", b);
  out.headers.emplace_back("X-QN-Rc", std::to_string(call.rc));
  out.headers.emplace_back("X-QN-Rc2", std::to_string(call.rc2));
  out.headers.emplace_back("X-QN-Rc3", std::to_string(call.rc3));
  out.headers.emplace_back("X-QN-Seq", std::to_string(call.sequence));
  out.headers.emplace_back("X-QN-Ctx-Dropped", call.reply_context < 0 ? "1" : "0");
  if (!call.message.empty()) out.headers.emplace_back("X-QN-Message", escape(call.message));
  if (call.reply_has_token)
    out.headers.emplace_back("Set-Cookie",
                             "QNTOKEN=" + rq_token_hex(call.reply_token) + "; Path=/; HttpOnly; SameSite=Strict");
  // The library's own failures (no context was reached).
  switch (call.rc) {
    case RQ_ERR_DROPPED:
    case RQ_ERR_SHUTDOWN:
    case RQ_ERR_BUSY:
      out.status = 503;
      break;
    case RQ_ERR_NOT_ALLOWED:
      out.status = 403;
      break;
    default:
      break;
  }
  std::string body;
  bool have_body = false;
  for (const RQ_VALUE& r : call.results) {
    if (r.type == 1 && call.kind != RQ_KIND_QUERY) {
      // A header line: the name, ":" and the value, up to a NUL.
      // (The context query's texts are rows, not headers.)
      const std::string line = r.bytes.substr(0, r.bytes.find('\0'));
      header_line_add(line, out.headers);
    } else if (r.type == 3 && !have_body) {
      have_body = true;
      body = r.bytes;
    }
  }
  // The output's own header block: QN_HTTP_HEADER = "line\r\nline" first.
  static const char kPrefix[] = "QN_HTTP_HEADER = \"";
  if (body.rfind(kPrefix, 0) == 0) {
    const size_t start = sizeof kPrefix - 1;
    const size_t close = body.find('"', start);
    if (close != std::string::npos) {
      const std::string block = body.substr(start, close - start);
      size_t at = 0;
      while (at <= block.size()) {
        size_t end = block.find("\r\n", at);
        if (end == std::string::npos) end = block.size();
        const std::string line = block.substr(at, end - at);
        if (!line.empty()) header_line_add(line, out.headers);
        at = end + 2;
      }
      size_t rest = close + 1;
      if (body.compare(rest, 2, "\r\n") == 0)
        rest += 2;
      else if (rest < body.size() && body[rest] == '\n')
        rest += 1;
      body.erase(0, rest);
    }
  }
  if (call.soap && !values) {
    // The reply of a SOAP request is an envelope, a failed call's a Fault.
    for (auto it = out.headers.begin(); it != out.headers.end();)
      it = strcasecmp(it->first.c_str(), "Content-Type") == 0 ? out.headers.erase(it) : it + 1;
    out.headers.emplace_back("Content-Type",
                             call.soap == 12 ? "application/soap+xml; charset=utf-8" : "text/xml; charset=utf-8");
    if (call.rc != 0 && out.status == 200) out.status = 500;
    out.body = rq_soap_reply_encode(call, call.soap == 12);
    return;
  }
  if (values) {
    std::string v;
    rq_values_encode(call.results, v);
    rq_values_encode(call.out_args, v);
    // The value list replaces the body; its type is ours.
    for (auto it = out.headers.begin(); it != out.headers.end();)
      it = strcasecmp(it->first.c_str(), "Content-Type") == 0 ? out.headers.erase(it) : it + 1;
    out.headers.emplace_back("Content-Type", RQ_HTTP_VALUES_TYPE);
    out.body = std::move(v);
  } else {
    out.body = std::move(body);
  }
}
