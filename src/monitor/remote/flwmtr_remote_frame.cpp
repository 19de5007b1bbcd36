/*
 * Turns bytes from the monitor into a REMOTE_IN and builds the frames that go back. On the way in,
 * the listener passes the header check, reads the body and then has it decoded; both steps report
 * bad input only by returning false. On the way out, each builder fills a body string and hands it
 * to remote_frame, which puts type and length in front. No state is kept between calls.
 */
#include "monitor/remote/flwmtr_remote_frame.h"

#include <openssl/crypto.h>

#include <cstring>

// Blanks first, because decoding copies only the bytes received: a user "AB" is left with 28
// blanks behind it.
REMOTE_IN::REMOTE_IN() {
  std::memset(user, ' ', sizeof user);
  std::memset(password, ' ', sizeof password);
}

// A plain memset before the object dies could be optimized away; OPENSSL_cleanse is not.
REMOTE_IN::~REMOTE_IN() { OPENSSL_cleanse(password, sizeof password); }

bool remote_header_ok(const uint8_t header[REMOTE_HEADER_SIZE], int32_t* type, int32_t* length) {
  const int32_t t = remote_word(header), n = remote_word(header + 4);
  if (t < REMOTE_MSG_LOGIN || t > REMOTE_MSG_CONTEXT) return false;
  // The length is signed, so a word with its top bit set is negative and refused here. 999 passes
  // and 1000 does not, which keeps the body inside the listener's REMOTE_BODY_LIMIT buffer.
  if (n < 0 || n >= REMOTE_BODY_LIMIT) return false;
  *type = t;
  *length = n;
  return true;
}

namespace {

// One counted text of a login: false when its length word or its bytes do
// not fit the body, or it is longer than max.
bool counted(const uint8_t* body, int32_t length, int32_t& at, int32_t max, const uint8_t** text, int32_t* n) {
  if (length - at < 4) return false;
  const int32_t len = remote_word(body + at);
  at += 4;
  // Comparing with the bytes left, not adding len to at, cannot overflow however large the word
  // is.
  if (len < 0 || len > max || len > length - at) return false;
  *text = body + at;
  *n = len;
  at += len;
  return true;
}

}  // namespace

bool remote_body_decode(int32_t type, const uint8_t* body, int32_t length, REMOTE_IN* out) {
  if (length < 0 || length >= REMOTE_BODY_LIMIT || (length > 0 && !body)) return false;
  out->type = type;
  switch (type) {
    case REMOTE_MSG_LOGIN: {
      if (length < 4) return false;
      // The texts start behind the mode word. Texts of 2, 0, 1 and 2 bytes need length 4 + 6 + 4 +
      // 5 + 6 = 25.
      int32_t at = 4;
      const uint8_t *app, *users, *user, *password;
      int32_t napp, nusers, nuser, npassword;
      if (!counted(body, length, at, REMOTE_APP_MAX, &app, &napp) ||
          !counted(body, length, at, REMOTE_USERS_MAX, &users, &nusers) ||
          !counted(body, length, at, REMOTE_USER_MAX, &user, &nuser) ||
          !counted(body, length, at, REMOTE_PASSWORD_MAX, &password, &npassword) || at != length)
        return false;
      out->mode = remote_word(body);
      out->app.assign(reinterpret_cast<const char*>(app), static_cast<size_t>(napp));
      out->users.assign(reinterpret_cast<const char*>(users), static_cast<size_t>(nusers));
      // A NUL ends the application text and the user list.
      for (std::string* s : {&out->app, &out->users})
        if (const size_t z = s->find('\0'); z != std::string::npos) s->resize(z);
      std::memcpy(out->user, user, static_cast<size_t>(nuser));
      std::memcpy(out->password, password, static_cast<size_t>(npassword));
      out->user_length = nuser;
      return true;
    }
    case REMOTE_MSG_FILTER:
      if (length != 4) return false;
      out->mask = remote_word(body);
      return true;
    case REMOTE_MSG_CONTROL:
      // The code and one more byte, which is not examined; remote_control_frame sends a newline
      // there.
      if (length != 5) return false;
      out->code = remote_word(body);
      return true;
    case REMOTE_MSG_ALIVE:
      return length == 0;
    case REMOTE_MSG_LOGIN_REPLY:
    case REMOTE_MSG_LINE:
    case REMOTE_MSG_CONTEXT:
      return true;
    default:
      return false;
  }
}

void remote_word_put(std::string& out, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  // Lowest byte first: 256 goes out as 0, 1, 0, 0.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string remote_frame(int32_t type, const std::string& body) {
  std::string f;
  f.reserve(REMOTE_HEADER_SIZE + body.size());
  remote_word_put(f, type);
  remote_word_put(f, static_cast<int32_t>(body.size()));
  f += body;
  return f;
}

std::string remote_login_reply_frame(int32_t bits) {
  std::string b;
  remote_word_put(b, bits);
  return remote_frame(REMOTE_MSG_LOGIN_REPLY, b);
}

std::string remote_control_frame(int32_t code) {
  std::string b;
  remote_word_put(b, code);
  b.push_back('\n');
  return remote_frame(REMOTE_MSG_CONTROL, b);
}

std::string remote_line_frame(const char* text, size_t length) {
  if (length >= static_cast<size_t>(REMOTE_BODY_LIMIT)) length = REMOTE_BODY_LIMIT - 1;
  return remote_frame(REMOTE_MSG_LINE, std::string(text ? text : "", text ? length : 0));
}

std::string remote_context_frame(double id, const char* user, const char* host, int32_t status) {
  std::string b;
  char d[8];
  std::memcpy(d, &id, sizeof d);
  b.append(d, sizeof d);
  const auto text = [&](const char* s, size_t max) {
    // strnlen reads no further than max, so a longer text is cut and a null one becomes a zero
    // length word.
    const size_t n = s ? ::strnlen(s, max) : 0;
    remote_word_put(b, static_cast<int32_t>(n));
    if (n) b.append(s, n);
  };
  text(user, REMOTE_CTX_USER_MAX);
  text(host, REMOTE_CTX_HOST_MAX);
  remote_word_put(b, status);
  return remote_frame(REMOTE_MSG_CONTEXT, b);
}
