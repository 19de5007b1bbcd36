// HTTPGet, HTTPPost, HTTPLastHeader, ClientCertificateAdd,
// ClientCertificateDiscard and SNMPNotify.
//
// Transport failures give an empty body and no header; their reason goes
// to the log. TLS peers are verified against the system's authorities and
// the files of "SSLCACertificates" (ca_certs_load). A header argument that
// holds CR or LF is refused: nothing is sent.
#include "builtins/http/http_funcs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/hooks/const_access.h"
#include "base/text/char_tables.h"
#include "base/text/rtf_text.h"
#include "builtins/frame.h"
#include "builtins/http/client_certs.h"
#include "builtins/register.h"
#include "builtins/side_state.h"
#include "builtins/task/rt_link.h"
#include "expr/func_tab.h"
#include "platform/client_cert.h"
#include "platform/http_client.h"
#include "platform/loggw.h"
#include "platform/snmp_trap.h"
#include "platform/wipe.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/lognames.h"

namespace {

enum : int {
  OP_HTTPGET = 313,
  OP_HTTPPOST = 341,
  OP_HTTPLASTHEADER = 375,
  OP_SNMPNOTIFY = 405,
  OP_CLIENTCERTADD = 476,
  OP_CLIENTCERTDISCARD = 477,
};

enum : int32_t {
  MSG_CERT_UNUSABLE = 1656,
  MSG_CERT_UNREADABLE = 1657,
  MSG_CERT_NOT_CERT = 1658,
  MSG_CERT_BAD_PASSWORD = 1659,
  MSG_CERT_NOT_ADDED = 1660,
  MSG_CA_UNREADABLE = 1661,
  MSG_CA_NOT_CERT = 1662,
};

constexpr int32_t URL_ROOM = 1024;
constexpr int32_t SETTING_ROOM = 261;
constexpr int32_t DEFAULT_TIMEOUT = 120;

void trim_right(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

// A text through the logical names, in a buffer of room bytes. Forced: the
// engine's own settings (certificate files and passwords), which stay on
// this machine. Otherwise as for every text an application sends: secret
// names give their own name.
std::string translated(std::string text, int32_t room, bool forced = true) {
  if (static_cast<int32_t>(text.size()) > room - 1) text.resize(static_cast<std::size_t>(room - 1));
  std::vector<char> buf(static_cast<std::size_t>(room) + 1, 0);
  std::memcpy(buf.data(), text.data(), text.size());
  const int32_t n = forced ? lognames_translate_forced(buf.data(), room - 1, static_cast<int32_t>(text.size()), 0)
                           : lognames_translate(buf.data(), room - 1, static_cast<int32_t>(text.size()),
                                                LOGNAMES_PUBLIC, nullptr, 0);
  std::string out(buf.data(), static_cast<std::size_t>(n > 0 ? n : 0));
  plat::secret_wipe_buffer(buf.data(), buf.size());
  return out;
}

std::string setting_text(int number) {
  ENV_RECORD* env = env_current();
  const char* s = env ? env->setting_str(number) : nullptr;
  std::string t = s ? s : "";
  trim_right(t);
  return t;
}

void show(EXP_CTX& ctx, int32_t number) { builtin_msg_show(ctx, number); }

bool starts_nocase(const std::string& line, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return line.size() >= n && text_same_nocase(line.substr(0, n).c_str(), prefix);
}

std::string ini_env_value(const char* key) {
  char buf[SETTING_ROOM] = {};
  ini_lock();
  const int32_t n = ini_read("QUARN_ENV", key, buf, SETTING_ROOM - 1);
  ini_unlock();
  std::string s(buf, static_cast<std::size_t>(n > 0 ? n : 0));
  trim_right(s);
  return s;
}

// The bound of one reply: the setting, or the default.
int64_t reply_limit() {
  const std::string text = ini_env_value(HTTP_REPLY_LIMIT_KEY);
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || v <= 0 || (end && *end)) return plat::HTTP_REPLY_MAX_DEFAULT;
  return std::min<long long>(v, BLOB_LENGTH_MAX);
}

void http_call(EXP_CTX& ctx, int32_t argc, bool post) {
  BLOB_TYPE* result = builtin_ret_blob(ctx);
  BUILTIN_SIDE& side = builtin_side(ctx);
  side.has_header = false;
  side.last_header.clear();

  plat::HTTP_REQUEST req;
  req.post = post;
  bool content_type = false, accept = false;
  for (int k = post ? 3 : 2; k <= argc; ++k) {
    std::string line = builtin_arg_string(ctx, k);
    content_type = content_type || starts_nocase(line, "Content-Type:");
    accept = accept || starts_nocase(line, "Accept:");
    req.headers.push_back(std::move(line));
  }
  if (!content_type) req.headers.emplace_back("Content-Type: application/x-www-form-urlencoded");
  if (!accept) req.headers.emplace_back("Accept: */*");

  std::string url = builtin_arg_string(ctx, 1);
  trim_right(url);
  // Addresses go off the machine: no secret name is expanded into them.
  req.url = translated(url, URL_ROOM, false);
  ENV_RECORD* env = env_current();
  if (env && env->k.http_proxy_address && *env->k.http_proxy_address)
    req.proxy = translated(env->k.http_proxy_address, SETTING_ROOM, false);

  if (post) {
    EXP_CELL& b = builtin_arg(ctx, 2);
    const char cls = exp_type_class(b.type);
    if (cls == 'A') {
      const std::string t = builtin_arg_string(ctx, 2);
      req.body = t.substr(0, t.find('\0'));
    } else if (cls == 'O' && !b.is_null && b.blob() && b.blob()->data) {
      const BLOB_TYPE* in = b.blob();
      std::string bytes(reinterpret_cast<const char*>(in->data), in->length);
      bytes = bytes.substr(0, bytes.find('\0'));
      if (is_rtf_text(bytes.c_str())) {
        std::vector<char> plain(bytes.size() + 1, 0);
        rtf_to_text(bytes.c_str(), plain.data(), static_cast<int32_t>(plain.size()));
        bytes.assign(plain.data());
      }
      req.body = bytes;
    }
  }

  if (req.url.find("https://") != std::string::npos && !side.certs) {
    std::string file = setting_text(SET_SSL_CLIENT_CERT_FILE);
    std::string password = setting_text(SET_SSL_CLIENT_CERT_PASSWORD);
    if (!file.empty()) {
      file = translated(file, SETTING_ROOM);
      password = translated(password, SETTING_ROOM);
      client_cert_add(ctx, file.c_str(), password.c_str());
    }
    plat::secret_wipe(password);
  }
  if (const CLIENT_CERTS_STORE::CERT* c = side.certs ? side.certs->current() : nullptr) {
    req.cert_pem = &c->cert_pem;
    req.key_pem = &c->key_pem;
  }

  const int32_t timeout = env ? env->http_timeout() : 0;
  req.timeout_seconds = timeout > 0 ? timeout : DEFAULT_TIMEOUT;
  req.max_reply_bytes = reply_limit();
  const plat::HTTP_REPLY reply = plat::http_perform(req);
  if (!reply.transferred) {
    loggw_put(LOGGW_DEFAULT, 0, "HTTP %s failed: %s", post ? "POST" : "GET", reply.error.c_str());
    return;
  }
  if (!reply.body.empty()) {
    if (!blob_length_fits(reply.body.size())) {
      loggw_put(LOGGW_DEFAULT, 0, "HTTP %s failed: the reply does not fit a BLOB", post ? "POST" : "GET");
      return;
    }
    result->length = static_cast<uint32_t>(reply.body.size());
    blob_alloc_data(result);
    std::memcpy(result->data, reply.body.data(), reply.body.size());
  }
  if (!reply.header.empty()) {
    side.has_header = true;
    side.last_header = reply.header.substr(0, reply.header.find('\0'));
  }
}

void body_httpget(EXP_CTX& ctx, int32_t argc) { http_call(ctx, argc, false); }
void body_httppost(EXP_CTX& ctx, int32_t argc) { http_call(ctx, argc, true); }

void body_httplastheader(EXP_CTX& ctx, int32_t) {
  std::string name = builtin_arg_string(ctx, 1);
  trim_right(name);
  const BUILTIN_SIDE& side = builtin_side(ctx);
  std::string out;
  if (side.has_header) {
    const std::string& h = side.last_header;
    if (name.empty()) {
      out = h;
    } else {
      std::string upper = h, key = name + ":";
      str_upper_n(upper.data(), static_cast<int32_t>(upper.size()));
      str_upper_n(key.data(), static_cast<int32_t>(key.size()));
      // The name starts a line of the header block.
      std::size_t at = upper.rfind(key, 0) == 0 ? 0 : std::string::npos;
      for (std::size_t lf = upper.find('\n'); at == std::string::npos && lf != std::string::npos;
           lf = upper.find('\n', lf + 1))
        if (upper.compare(lf + 1, key.size(), key) == 0) at = lf + 1;
      if (at != std::string::npos) {
        const std::size_t lf = h.find('\n', at);
        if (lf != std::string::npos) out = h.substr(at + key.size(), lf - at - key.size());
      }
    }
  }
  ctx.ret_alpha(out.data(), static_cast<int32_t>(out.size()));
}

std::string arg_setting(EXP_CTX& ctx, int k) {
  std::string s = builtin_arg_string(ctx, k);
  trim_right(s);
  return translated(s, SETTING_ROOM);
}

void body_clientcertadd(EXP_CTX& ctx, int32_t) {
  const std::string file = arg_setting(ctx, 1);
  std::string password = arg_setting(ctx, 2);
  const bool ok = client_cert_add(ctx, file.c_str(), password.c_str()) != 0;
  plat::secret_wipe(password);
  ctx.ret_logical(ok);
}

void body_clientcertdiscard(EXP_CTX& ctx, int32_t) {
  const std::string file = arg_setting(ctx, 1);
  BUILTIN_SIDE& side = builtin_side(ctx);
  ctx.ret_logical(side.certs && side.certs->Discard(file.c_str()));
}

// ---- SNMP --------------------------------------------------------------------------------

void body_snmpnotify(EXP_CTX& ctx, int32_t) {
  std::string message = builtin_arg_string(ctx, 1);
  trim_right(message);
  const int32_t severity = builtin_arg_int(ctx, 2);
  if (severity < 1 || severity > 3) {
    loggw_put(LOGGW_DEFAULT, 0, "%s", SNMP_SEVERITY_RANGE_TEXT);
    ctx.ret_logical(false);
    return;
  }
  const std::string manager = ini_env_value(SNMP_MANAGER_KEY);
  std::string community = ini_env_value(SNMP_COMMUNITY_KEY);
  if (community.empty()) community = "public";
  const int rc = manager.empty() ? 1 : plat::snmp_trap_send(manager, community, message, severity);
  if (rc != 0) loggw_put(LOGGW_DEFAULT, 0, "SNMP notification not sent: no reachable manager in \"%s\"", SNMP_MANAGER_KEY);
  ctx.ret_logical(rc == 0);
}

}  // namespace

// ---- certificates --------------------------------------------------------------------------

CLIENT_CERTS_STORE::~CLIENT_CERTS_STORE() {
  for (CERT& c : certs_) plat::secret_wipe(c.key_pem);
}

bool CLIENT_CERTS_STORE::Add(const char* file, const char* password) {
  CERT c;
  c.file = file ? file : "";
  if (plat::client_cert_load(file, password, &c.cert_pem, &c.key_pem) != plat::CLIENT_CERT_OK) return false;
  Discard(file);
  certs_.push_back(std::move(c));
  return true;
}

bool CLIENT_CERTS_STORE::Discard(const char* file) {
  for (auto it = certs_.begin(); it != certs_.end(); ++it) {
    if (it->file == (file ? file : "")) {
      plat::secret_wipe(it->key_pem);
      certs_.erase(it);
      return true;
    }
  }
  return false;
}

int client_cert_add(EXP_CTX& ctx, const char* file, const char* password) {
  if (!file || !*file) return 0;
  switch (plat::client_cert_load(file, password, nullptr, nullptr)) {
    case plat::CLIENT_CERT_UNREADABLE:
      show(ctx, MSG_CERT_UNREADABLE);
      return 0;
    case plat::CLIENT_CERT_NOT_CERT:
      show(ctx, MSG_CERT_NOT_CERT);
      return 0;
    case plat::CLIENT_CERT_BAD_PASSWORD:
      show(ctx, MSG_CERT_BAD_PASSWORD);
      return 0;
    case plat::CLIENT_CERT_UNUSABLE:
      show(ctx, MSG_CERT_UNUSABLE);
      return 0;
    default:
      break;
  }
  BUILTIN_SIDE& side = builtin_side(ctx);
  if (!side.certs) side.certs = std::make_unique<CLIENT_CERTS_STORE>();
  if (!side.certs->Add(file, password)) {
    show(ctx, MSG_CERT_NOT_ADDED);
    return 0;
  }
  return 1;
}

std::string ca_certs_load(const char* setting) {
  std::string text = setting ? setting : "";
  trim_right(text);
  if (text.empty()) return std::string();
  std::vector<std::string> files;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = text.find_first_of(";,", i);
    if (end == std::string::npos) end = text.size();
    std::string f = text.substr(i, end - i);
    while (!f.empty() && f.front() == ' ') f.erase(0, 1);
    trim_right(f);
    if (!f.empty()) files.push_back(translated(f, SETTING_ROOM));
    i = end + 1;
  }
  std::string unreadable, not_cert;
  for (const plat::CA_CERT_ERROR& e : plat::http_ca_certs_set(files)) {
    std::string& list = e.kind == 3 ? unreadable : not_cert;
    if (!list.empty()) list += ",";
    list += "'" + e.name + "'";
  }
  std::string message;
  auto text_of = [](int32_t number) {
    char buf[256] = {};
    const int n = const_text_get(number, buf, sizeof buf - 1);
    std::string t(buf, static_cast<std::size_t>(n > 0 ? n : 0));
    trim_right(t);
    return t;
  };
  if (!unreadable.empty()) message = text_of(MSG_CA_UNREADABLE) + ":" + unreadable + " ";
  if (!not_cert.empty()) message += text_of(MSG_CA_NOT_CERT) + ":" + not_cert;
  if (!message.empty()) loggw_put(LOGGW_DEFAULT, 0, "%s", message.c_str());
  return message;
}

void builtins_http_register() {
  func_body_set(OP_HTTPGET, body_httpget);
  func_body_set(OP_HTTPPOST, body_httppost);
  func_body_set(OP_HTTPLASTHEADER, body_httplastheader);
  func_body_set(OP_CLIENTCERTADD, body_clientcertadd);
  func_body_set(OP_CLIENTCERTDISCARD, body_clientcertdiscard);
  func_body_set(OP_SNMPNOTIFY, body_snmpnotify);
}
