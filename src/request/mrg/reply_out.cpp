#include "request/mrg/reply_out.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/hooks/flwmtr.h"
#include "builtins/file/file_funcs.h"
#include "expr/exp_ctx.h"
#include "fm/fm_services.h"
#include "print/requester.h"
#include "repository/const_file.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/ctx_mgr.h"
#include "request/mrg/notify_stat.h"
#include "request/mrg/req_args.h"
#include "rt/ops/op_services.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "settings/ini/ini_file.h"

namespace {

// "MaxReplySize": a byte count with an optional K or M; 0 for a bad or
// missing value.
size_t cap_setting() {
  char raw[64] = {};
  const int32_t n = ini_read("QUARN_ENV", "MaxReplySize", raw, static_cast<int32_t>(sizeof raw) - 1);
  std::string text(raw, static_cast<size_t>(std::clamp<int32_t>(n, 0, static_cast<int32_t>(sizeof raw) - 1)));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 15; ++i, ++digits)
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  if (digits == 0) return 0;
  if (i < text.size()) {
    const char s = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
    if (s == 'K') v <<= 10;
    else if (s == 'M') v <<= 20;
    else return 0;
  }
  if (i != text.size()) return 0;
  return static_cast<size_t>(v);
}

}  // namespace

REPLY_OUT::REPLY_OUT(GCTX* owner) : owner_(owner) {
  buffer_.assign(REPLY_OUT_INITIAL, 0);
  message_.assign(REPLY_MESSAGE_INITIAL, 0);
}

void REPLY_OUT::begin(bool html) {
  reset();
  message_clear();
  headers_.clear();
  cookies_.clear();
  header_dict_ = false;
  html_ = html;
  if (!cap_given_) {
    const size_t c = cap_setting();
    cap_ = c ? c : REPLY_OUT_CAP_DEFAULT;
  }
  running_ = true;
}

void REPLY_OUT::end() { running_ = false; }

void REPLY_OUT::cap_set(size_t cap) {
  cap_ = cap;
  cap_given_ = true;
}

bool REPLY_OUT::append(const char* text, size_t length) {
  if (!running_ || length == 0 || !text) return running_ && length == 0;
  if (overflowed_ || length > cap_ || used_ > cap_ - length) {
    overflowed_ = true;
    return false;
  }
  const size_t need = used_ + length + 1;
  if (need > buffer_.size()) {
    const size_t old_mib = (buffer_.size() >> 20) & 0xFFFF;
    buffer_.resize(buffer_.size() + std::max(need - buffer_.size(), REPLY_OUT_STEP), 0);
    const size_t mib = (buffer_.size() >> 20) & 0xFFFF;
    if (mib != old_mib) {
      std::string where;
      if (owner_) {
        if (std::unique_ptr<REQ_TASK> t = req_task_of_context(owner_)) where = t->where();
      }
      flwmtr_info(nullptr, "##########################################");
      flwmtr_info(nullptr, "## Accumulated appserver output : %uMB  ##  >> %s %s", static_cast<unsigned>(mib),
                  const_msg_str(1296), where.c_str());
      flwmtr_info(nullptr, "##########################################");
    }
  }
  std::memcpy(buffer_.data() + used_, text, length);
  used_ += length;
  buffer_[used_] = 0;
  return true;
}

bool REPLY_OUT::get(const char** text, size_t* length) const {
  if (message_used_ == 0 && used_ > 0) {
    *text = buffer_.data();
    *length = used_;
    return true;
  }
  *text = nullptr;
  *length = 0;
  return false;
}

void REPLY_OUT::body(const char** data, size_t* length) const {
  if (body_) {
    *data = body_;
    *length = body_length_;
  } else {
    *data = buffer_.data();
    *length = used_;
  }
}

void REPLY_OUT::body_set(const char* data, size_t length) {
  body_ = data;
  body_length_ = data ? length : 0;
}

void REPLY_OUT::reset() {
  body_ = nullptr;
  body_length_ = 0;
  used_ = 0;
  buffer_[0] = 0;
  overflowed_ = false;
}

void REPLY_OUT::message_append(const char* text, size_t length, int32_t code) {
  if (!running_ || !text) return;
  // The first code is kept even past the limit: it says the request failed.
  if (message_code_ == 0) message_code_ = code;
  if (message_used_ > REPLY_MESSAGE_LIMIT) return;
  const size_t need = message_used_ + length + 4 + 1;
  if (need > message_.size()) message_.resize(need, 0);
  std::memcpy(message_.data() + message_used_, text, length);
  message_used_ += length;
  if (html_) {
    std::memcpy(message_.data() + message_used_, "<BR>", 4);
    message_used_ += 4;
  }
  message_[message_used_] = 0;
}

void REPLY_OUT::message_clear() {
  message_used_ = 0;
  message_[0] = 0;
  message_code_ = 0;
}

void REPLY_OUT::header_add(const char* name, const char* value, size_t value_length, int32_t kind, int32_t flag) {
  if (!running_ || !name || !value) return;
  header_dict_ = true;
  if (::strcasecmp(name, "Set-cookie") == 0) {
    cookies_.emplace_back(value, value_length);
    return;
  }
  for (REPLY_HEADER& h : headers_)
    if (::strcasecmp(h.name.c_str(), name) == 0) {
      h.value.assign(value, value_length);
      h.kind = kind;
      h.flag = flag;
      return;
    }
  headers_.push_back(REPLY_HEADER{name, std::string(value, value_length), kind, flag});
}

void REPLY_OUT::headers_parse(const char* text) {
  if (!text) return;
  std::vector<std::string> pieces;
  const char* p = text;
  while (*p) {
    while (*p == '$') ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != '$') ++p;
    pieces.emplace_back(start, static_cast<size_t>(p - start));
  }
  for (size_t i = 0; i + 1 < pieces.size(); i += 2)
    header_add(pieces[i].c_str(), pieces[i + 1].data(), pieces[i + 1].size(), 1, 0);
}

bool REPLY_OUT::headers_text(std::string* out) const {
  out->clear();
  if (!header_dict_ || headers_.empty()) return false;
  out->push_back('$');
  for (const REPLY_HEADER& h : headers_) {
    if (h.name.size() >= 14 && ::strncasecmp(h.name.c_str(), "content-length", 14) == 0) continue;
    *out += h.name;
    *out += '$';
    *out += h.value;
    *out += '$';
  }
  for (const std::string& c : cookies_) {
    *out += "Set-cookie$";
    *out += c;
    *out += '$';
  }
  return true;
}

void REPLY_OUT::headers_clear() {
  headers_.clear();
  cookies_.clear();
  header_dict_ = false;
}

REPLY_OUT* reply_out_of(GCTX* ctx) {
  APPSRV_CTX* a = ctx ? APPSRV_CTX::of(ctx) : nullptr;
  return a ? &a->reply : nullptr;
}

namespace {

// A message of the application appended to the reply's message text, with
// its code (0: a message only); an HTML reply takes it escaped.
void message_add(GCTX* ctx, const char* text, int32_t code) {
  REPLY_OUT* r = reply_out_of(ctx);
  if (!r || !r->running() || !text) return;
  if (!r->html()) {
    r->message_append(text, std::strlen(text), code);
    return;
  }
  std::string e;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '<': e += "&lt;"; break;
      case '>': e += "&gt;"; break;
      case '&': e += "&amp;"; break;
      case '"': e += "&quot;"; break;
      case '\'': e += "&#39;"; break;
      default: e += *p; break;
    }
  }
  r->message_append(e.data(), e.size(), code);
}

}  // namespace

void reply_out_services_install() {
  OPS_REQUEST_SERVICES ops;
  // An error message of the application (kinds 'E' and 'R' stop the
  // handler): the request failed.
  ops.request_output_append = [](RT& rt, const char* text, char kind) {
    message_add(rt.context(), text, kind == 'E' || kind == 'R' ? REPLY_OUT_APP_ERROR : 0);
  };
  // The raises into other contexts: the server's context table.
  ops.context_id_by_name = [](RT&, const char* name) -> double {
    CTX_MGR* t = CTX_MGR::instance();
    return t ? t->id_by_name(name, 0) : 0;
  };
  ops.context_same_user = [](RT& rt, double id) {
    CTX_MGR* t = CTX_MGR::instance();
    return t && rt.context() && t->same_login(rt.context()->context_id(), id);
  };
  ops.notify_stat_push = notify_stat_push;
  ops.notify_stat_pop = notify_stat_pop;
  ops_request_services_set(ops);
  FM_SERVER_SERVICES fm;
  // A database error: the request failed.
  fm.server_output = [](GCTX* ctx, const char* text) { message_add(ctx, text, REPLY_OUT_DATA_ERROR); };
  fm_server_services_set(fm);

  // File2Req and Blob2Req: the bytes added to the reply output of the
  // request the context serves (refused past "MaxReplySize").
  FILE_BUILTIN_REQUEST_SERVICES files;
  files.answer_attach = [](EXP_CTX& e, const unsigned char* data, uint32_t length) -> bool {
    GCTX* ctx = e.owner;
    REPLY_OUT* r = reply_out_of(ctx);
    if (!r || !r->running() || !ctx->is_app_server()) return false;
    return r->append(reinterpret_cast<const char*>(data), length);
  };
  file_builtin_request_services_set(files);

  REQUESTER_SERVICES s = requester_services();
  s.reply_output_add = [](GCTX* ctx, const char* text, size_t length) -> int {
    REPLY_OUT* r = reply_out_of(ctx);
    if (!r || !r->running() || !ctx->is_app_server()) return 0;
    return r->append(text, length) ? 1 : 0;
  };
  requester_services_set(s);
}
