// The mail built-ins: MailConnect ... MailMsgHeader, MailBoxSet and
// MailLastRC. Each works on the calling context's session; alpha arguments
// lose their trailing blanks and come from the engine's code page, alpha
// results go back to it. Every built-in but MailError and MailLastRC keeps
// its code as the session's last result code; numeric results are the
// negated code, alpha results are empty on failure.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text/local_lib.h"
#include "base/text/utf8.h"
#include "builtins/frame.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "expr/exp_code.h"
#include "expr/func_tab.h"
#include "integration/mail/mail_session.h"
#include "platform/wipe.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"
#include "settings/users/usr_services.h"

namespace {

enum : int {
  OP_MAILCONNECT = 320,
  OP_MAILDISCONNECT = 321,
  OP_MAILSEND = 322,
  OP_MAILMSGID = 323,
  OP_MAILMSGFROM = 324,
  OP_MAILMSGTO = 325,
  OP_MAILMSGCC = 326,
  OP_MAILMSGBCC = 327,
  OP_MAILMSGSUBJ = 328,
  OP_MAILMSGTEXT = 329,
  OP_MAILMSGFILES = 330,
  OP_MAILMSGFILE = 331,
  OP_MAILFILESAVE = 332,
  OP_MAILMSGDEL = 333,
  OP_MAILERROR = 334,
  OP_MAILMSGDATE = 335,
  OP_MAILMSGREPLYTO = 336,
  OP_MAILMSGHEADER = 337,
  OP_MAILBOXSET = 371,
  OP_MAILLASTRC = 372,
};

constexpr int kMaxAttachments = 1000;

void ctx_release(EXP_CTX& ctx) {
  mail_session_free(ctx);
}

// Argument k without its trailing blanks, in UTF-8.
std::string arg_text(EXP_CTX& ctx, int k) {
  std::string s = builtin_arg_string(ctx, k);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  if (s.empty()) return s;
  UTF8_STR u(ctx.owner);
  u.from_ansi(s.c_str(), static_cast<int32_t>(s.size()));
  std::string r(u.c_str(), u.length());
  plat::secret_wipe(s);
  return r;
}

// The local-language library's mail hooks; each is used only when the
// library provides it. Texts go to them in the engine's code page.
using mime_get_info_fn = int32_t (*)(char* charset, int32_t* encoding, int32_t* flag);
using mime_buf_size_fn = int32_t (*)(int32_t kind, const char* text, const char* charset);
using mime_encode_fn = int32_t (*)(int32_t kind, char* out, const char* text, int32_t size, const char* charset);
using str_cnv_dbcs_fn = int32_t (*)(int32_t mode, char* out, const char* in, int32_t size);

enum : int32_t { ENC_TEXT = 0, ENC_FROM = 1, ENC_RECIPIENTS = 2, ENC_SUBJECT = 3, ENC_FILE_NAME = 4 };
constexpr int32_t kEncodedMax = 1 << 20;

// Argument k in the engine's code page, without its trailing blanks.
std::string arg_ansi(EXP_CTX& ctx, int k) {
  std::string s = builtin_arg_string(ctx, k);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The library's encoding of text (engine code page) as kind, or false when
// it gives none (then the text stays and GMime encodes it).
bool library_encode(mime_encode_fn encode, int32_t kind, const std::string& text, const std::string& charset,
                    std::string* out) {
  int32_t size = 0;
  if (auto need = local_entry_as<mime_buf_size_fn>(LOCAL_MIME_GET_REQUIRED_BUF_SIZE))
    size = need(kind, text.c_str(), charset.c_str());
  if (size <= 0) size = static_cast<int32_t>(std::min<size_t>(text.size() * 10, kEncodedMax));
  if (size > kEncodedMax) size = kEncodedMax;
  std::string buf(static_cast<size_t>(size) + 1, '\0');
  const int32_t n = encode(kind, buf.data(), text.c_str(), size + 1, charset.c_str());
  if (n <= 0) return false;
  buf.resize(std::min<size_t>(static_cast<size_t>(n), std::strlen(buf.c_str())));
  *out = std::move(buf);
  return true;
}

// In "J" mode the library's conversion of a field (engine code page) of at
// most room - 1 bytes; false when it refuses (answers refused) or is absent.
bool library_convert(const std::string& in, size_t room, int32_t refused, std::string* out) {
  if (local_language_letter() != 'J') return false;
  auto convert = local_entry_as<str_cnv_dbcs_fn>(LOCAL_STR_CNV_DBCS_CODE);
  if (!convert || room < 2) return false;
  std::string buf(room, '\0');
  const std::string src = in.substr(0, room - 1);
  if (convert(0, buf.data(), src.c_str(), static_cast<int32_t>(room - 1)) == refused) return false;
  buf.resize(std::strlen(buf.c_str()));
  *out = std::move(buf);
  return true;
}

void ret_ansi(EXP_CTX& ctx, const std::string& ansi) {
  ctx.ret_alpha(ansi.c_str(), static_cast<int32_t>(std::min<size_t>(ansi.size(), EXP_ALPHA_MAX)));
}

std::string to_ansi(EXP_CTX& ctx, const std::string& utf8) {
  if (utf8.empty()) return utf8;
  UTF8_STR u(ctx.owner);
  u.assign(utf8.c_str());
  return u.to_ansi();
}

void ret_text(EXP_CTX& ctx, const std::string& utf8) {
  if (utf8.empty()) {
    ctx.ret_alpha("", 0);
    return;
  }
  UTF8_STR u(ctx.owner);
  u.assign(utf8.c_str());
  const char* ansi = u.to_ansi();
  int32_t n = static_cast<int32_t>(std::strlen(ansi));
  if (n > EXP_ALPHA_MAX) n = EXP_ALPHA_MAX;
  ctx.ret_alpha(ansi, n);
}

void ret_code(EXP_CTX& ctx, MAIL_SESSION& s, int32_t rc) {
  s.last_rc = rc;
  ctx.ret_int(-rc);
}

bool setting_yes(EXP_CTX& ctx, const char* key) {
  const char* v = usr_env_value(ctx.owner, key);
  return v && (v[0] == 'Y' || v[0] == 'y');
}

MAIL_SETTINGS settings_of(EXP_CTX& ctx) {
  MAIL_SETTINGS m;
  if (ENV_RECORD* env = env_current()) {
    m.connect_timeout = env->k.mail_connection_timeout;
    m.op_timeout = env->k.mail_operation_timeout;
    if (env->k.mail_charset && env->k.mail_charset[0]) {
      std::string cs(env->k.mail_charset);
      if (cs.size() > 30) cs.resize(30);
      while (!cs.empty() && cs.back() == ' ') cs.pop_back();
      if (!cs.empty()) m.charset = cs;
    }
  }
  m.buffered = env_globals().special_pre94sp5_mail != 0;
  m.buffer_size = env_globals().special_mail_buffer;
  m.allow_plain = setting_yes(ctx, "MailAllowPlain");
  if (const char* lim = usr_env_value(ctx.owner, "MailMessageLimit")) {
    const long long v = std::atoll(lim);
    if (v > 0) m.message_limit = v;
  }
  return m;
}

// ---- bodies ---------------------------------------------------------------------------------

void body_connect(EXP_CTX& ctx, int32_t) {
  MAIL_SESSION& s = mail_session_get(ctx);
  const int32_t protocol = builtin_arg_int(ctx, 1);
  std::string server = arg_text(ctx, 2);
  int port = 0;
  const size_t colon = server.find(':');
  if (colon != std::string::npos) {
    port = std::atoi(server.c_str() + colon + 1);
    server.resize(colon);
  }
  const std::string user = arg_text(ctx, 3);
  std::string password = arg_text(ctx, 4);
  const int32_t rc = s.connect(protocol, server, port, user, std::move(password), settings_of(ctx));
  s.last_rc = rc;
  if (rc != 0) {
    ctx.ret_int(-rc);
    return;
  }
  ctx.ret_int(protocol == MAIL_PROTO_SMTP ? 0 : s.count());
}

void body_disconnect(EXP_CTX& ctx, int32_t) {
  MAIL_SESSION& s = mail_session_get(ctx);
  ret_code(ctx, s, s.disconnect(builtin_arg_int(ctx, 1), builtin_arg_logical(ctx, 2)));
}

void body_send(EXP_CTX& ctx, int32_t argc) {
  MAIL_SESSION& s = mail_session_get(ctx);
  plat::MAIL_COMPOSE m;
  m.from = mail_flatten_lines(arg_text(ctx, 1));
  m.to = mail_flatten_lines(arg_text(ctx, 2));
  m.cc = mail_flatten_lines(arg_text(ctx, 3));
  m.bcc = mail_flatten_lines(arg_text(ctx, 4));
  m.subject = mail_flatten_lines(arg_text(ctx, 5));
  m.text = arg_text(ctx, 6);
  m.charset = settings_of(ctx).charset;
  // The library may name the charset, the text's encoding and the flag
  // (the flag has no meaning for this mail layer).
  if (auto info = local_entry_as<mime_get_info_fn>(LOCAL_MIME_GET_INFO)) {
    char cs[31] = {};
    if (ENV_RECORD* env = env_current(); env && env->k.mail_charset) std::strncpy(cs, env->k.mail_charset, 30);
    int32_t encoding = plat::MAIL_TEXT_QP, flag = 0;
    info(cs, &encoding, &flag);
    cs[30] = 0;
    std::string c(cs);
    while (!c.empty() && c.back() == ' ') c.pop_back();
    if (!c.empty()) m.charset = c;
    if (encoding >= plat::MAIL_TEXT_7BIT && encoding <= plat::MAIL_TEXT_BASE64) m.text_encoding = encoding;
  }
  auto encode = local_entry_as<mime_encode_fn>(LOCAL_MIME_ENCODE_STRING);
  if (encode) {
    struct {
      int k, kind;
      std::string* text;
      uint32_t bit;
    } texts[] = {{1, ENC_FROM, &m.from, plat::MAIL_ENCODED_FROM},     {2, ENC_RECIPIENTS, &m.to, plat::MAIL_ENCODED_TO},
                 {3, ENC_RECIPIENTS, &m.cc, plat::MAIL_ENCODED_CC},   {4, ENC_RECIPIENTS, &m.bcc, plat::MAIL_ENCODED_BCC},
                 {5, ENC_SUBJECT, &m.subject, plat::MAIL_ENCODED_SUBJECT}, {6, ENC_TEXT, &m.text, plat::MAIL_ENCODED_TEXT}};
    for (auto& t : texts) {
      std::string a = arg_ansi(ctx, t.k), e;
      if (t.kind != ENC_TEXT) a = mail_flatten_lines(a);
      if (a.empty() || !library_encode(encode, t.kind, a, m.charset, &e)) continue;
      *t.text = t.kind == ENC_TEXT ? e : mail_flatten_lines(e);
      m.encoded |= t.bit;
    }
  }
  for (int k = 7; k <= argc; ++k) {
    const std::string list = arg_text(ctx, k);
    size_t at = 0;
    while (at <= list.size()) {
      size_t end = list.find(',', at);
      if (end == std::string::npos) end = list.size();
      std::string name = mail_flatten_lines(list.substr(at, end - at));
      at = end + 1;
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      if (name.empty()) continue;
      if (static_cast<int>(m.attachments.size()) >= kMaxAttachments) break;
      const size_t slash = name.find_last_of("/\\");
      plat::MAIL_ATTACHMENT_IN a{name, slash == std::string::npos ? name : name.substr(slash + 1), {}};
      if (encode) {
        std::string e;
        if (library_encode(encode, ENC_FILE_NAME, to_ansi(ctx, a.name), m.charset, &e)) {
          for (char c : mail_flatten_lines(e))
            if (c != '"' && c != '\\') a.encoded.push_back(c);
        }
      }
      m.attachments.push_back(std::move(a));
    }
  }
  ret_code(ctx, s, s.send(m));
}

// A field of a message, decoded where asked, cut to room - 1 bytes.
void field_body(EXP_CTX& ctx, const char* name, bool decode, size_t room) {
  MAIL_SESSION& s = mail_session_get(ctx);
  const int32_t rc = s.load(builtin_arg_int(ctx, 1));
  s.last_rc = rc;
  if (rc != 0) {
    ctx.ret_alpha("", 0);
    return;
  }
  std::string v = s.field_text(name);
  if (decode) {
    std::string d;
    if (plat::mail_header_decode(v, &d)) v = d;
  }
  if (v.size() > room - 1) v.resize(room - 1);
  std::string j;
  if (decode && library_convert(to_ansi(ctx, v), room, -1, &j)) return ret_ansi(ctx, j);
  ret_text(ctx, v);
}

void body_from(EXP_CTX& ctx, int32_t) { field_body(ctx, "From", true, 500); }
void body_to(EXP_CTX& ctx, int32_t) { field_body(ctx, "To", true, 2048); }
void body_cc(EXP_CTX& ctx, int32_t) { field_body(ctx, "Cc", true, 2048); }
void body_bcc(EXP_CTX& ctx, int32_t) { field_body(ctx, "Bcc", true, 2048); }
void body_subj(EXP_CTX& ctx, int32_t) { field_body(ctx, "Subject", true, 2048); }
void body_date(EXP_CTX& ctx, int32_t) { field_body(ctx, "Date", false, 500); }
void body_replyto(EXP_CTX& ctx, int32_t) { field_body(ctx, "Reply-To", false, 500); }

void body_header(EXP_CTX& ctx, int32_t) {
  MAIL_SESSION& s = mail_session_get(ctx);
  const int32_t rc = s.load(builtin_arg_int(ctx, 1));
  s.last_rc = rc;
  if (rc != 0) {
    ctx.ret_alpha("", 0);
    return;
  }
  const std::string name = arg_text(ctx, 2);
  ret_text(ctx, name.empty() ? s.all_headers() : s.field_text(name));
}

void body_text(EXP_CTX& ctx, int32_t) {
  MAIL_SESSION& s = mail_session_get(ctx);
  const int32_t rc = s.load(builtin_arg_int(ctx, 1));
  s.last_rc = rc;
  const std::string text = rc == 0 ? s.message_text() : std::string();
  std::string j;
  if (!text.empty() && library_convert(to_ansi(ctx, text), EXP_ALPHA_MAX + 1, -1, &j)) return ret_ansi(ctx, j);
  ret_text(ctx, text);
}

void body_files(EXP_CTX& ctx, int32_t) {
  MAIL_SESSION& s = mail_session_get(ctx);
  const int32_t rc = s.load(builtin_arg_int(ctx, 1));
  s.last_rc = rc;
  ctx.ret_int(rc == 0 ? s.attachment_count() : 0);
}

void body_file(EXP_CTX& ctx, int32_t) {
  MAIL_SESSION& s = mail_session_get(ctx);
  int32_t rc = s.load(builtin_arg_int(ctx, 1));
  const int32_t i = builtin_arg_int(ctx, 2);
  if (rc == 0 && (i < 1 || i > s.attachment_count())) rc = plat::MAIL_NO_ATTACHMENT;
  s.last_rc = rc;
  std::string n = rc == 0 ? s.attachment_name(i) : std::string();
  if (n.size() > 499) n.resize(499);
  std::string j;
  if (!n.empty() && library_convert(to_ansi(ctx, n), 500, 1, &j)) return ret_ansi(ctx, j);
  ret_text(ctx, n);
}

void body_filesave(EXP_CTX& ctx, int32_t) {
  MAIL_SESSION& s = mail_session_get(ctx);
  const int32_t n = builtin_arg_int(ctx, 1);
  const int32_t i = builtin_arg_int(ctx, 2);
  const std::string path = arg_text(ctx, 3);
  const bool overwrite = builtin_arg_logical(ctx, 4);
  int32_t rc = 0;
  if (i < 0 || (i == 0 && (path.empty() || (path.back() != '/' && path.back() != '\\')))) rc = 1;
  if (rc == 0) rc = s.load(n);
  if (rc == 0) rc = s.attachment_save(i, path, overwrite);
  ret_code(ctx, s, rc);
}

void body_del(EXP_CTX& ctx, int32_t) {
  MAIL_SESSION& s = mail_session_get(ctx);
  ret_code(ctx, s, s.delete_message(builtin_arg_int(ctx, 1)));
}

void body_id(EXP_CTX& ctx, int32_t) {
  MAIL_SESSION& s = mail_session_get(ctx);
  std::string id;
  const int32_t rc = s.message_id(builtin_arg_int(ctx, 1), &id);
  s.last_rc = rc;
  if (id.size() > 499) id.resize(499);
  ret_text(ctx, rc == 0 ? id : std::string());
}

void body_error(EXP_CTX& ctx, int32_t) {
  const int32_t code = builtin_arg_int(ctx, 1);
  ret_text(ctx, plat::mail_error_text(code == INT32_MIN ? -1 : -code));
}

void body_boxset(EXP_CTX& ctx, int32_t) {
  MAIL_SESSION& s = mail_session_get(ctx);
  const int32_t rc = s.select_mailbox(arg_text(ctx, 1));
  s.last_rc = rc;
  ctx.ret_int(rc == 0 ? s.count() : -rc);
}

void body_lastrc(EXP_CTX& ctx, int32_t) { ctx.ret_int(-mail_session_get(ctx).last_rc); }

}  // namespace

void mail_services_install() {
  func_body_set(OP_MAILCONNECT, body_connect);
  func_body_set(OP_MAILDISCONNECT, body_disconnect);
  func_body_set(OP_MAILSEND, body_send);
  func_body_set(OP_MAILMSGID, body_id);
  func_body_set(OP_MAILMSGFROM, body_from);
  func_body_set(OP_MAILMSGTO, body_to);
  func_body_set(OP_MAILMSGCC, body_cc);
  func_body_set(OP_MAILMSGBCC, body_bcc);
  func_body_set(OP_MAILMSGSUBJ, body_subj);
  func_body_set(OP_MAILMSGTEXT, body_text);
  func_body_set(OP_MAILMSGFILES, body_files);
  func_body_set(OP_MAILMSGFILE, body_file);
  func_body_set(OP_MAILFILESAVE, body_filesave);
  func_body_set(OP_MAILMSGDEL, body_del);
  func_body_set(OP_MAILERROR, body_error);
  func_body_set(OP_MAILMSGDATE, body_date);
  func_body_set(OP_MAILMSGREPLYTO, body_replyto);
  func_body_set(OP_MAILMSGHEADER, body_header);
  func_body_set(OP_MAILBOXSET, body_boxset);
  func_body_set(OP_MAILLASTRC, body_lastrc);
  // The context's session goes with the context.
  EXPR_MAIL_SERVICES s;
  s.ctx_release = ctx_release;
  expr_mail_services_set(s);
}
