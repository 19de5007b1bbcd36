// The frames of the remote monitor channel: an 8-byte header (type, body
// length; 32-bit little-endian) and a body laid out by the type. The
// checks here decide what the listener reads: a header is refused before
// its body is read, a body before it is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum : int32_t {
  REMOTE_MSG_LOGIN = 1,
  REMOTE_MSG_FILTER = 2,
  REMOTE_MSG_LOGIN_REPLY = 3,
  REMOTE_MSG_LINE = 4,
  REMOTE_MSG_ALIVE = 5,
  REMOTE_MSG_CONTROL = 6,
  REMOTE_MSG_CONTEXT = 7,
};

// Control codes: from the monitor pause, resume and log out; from the
// engine the channel closing and the log-out acknowledged.
enum : int32_t {
  REMOTE_CODE_PAUSE = 2,
  REMOTE_CODE_RESUME = 4,
  REMOTE_CODE_CLOSING = 32,
  REMOTE_CODE_LOGOUT = 64,
  REMOTE_CODE_LOGOUT_DONE = 256,
};

// Login reply bits.
enum : int32_t {
  REMOTE_LOGIN_REFUSED = 1,
  REMOTE_LOGIN_OTHER_APP = 2,
  REMOTE_LOGIN_NO_RIGHT = 4,
  REMOTE_LOGIN_MODE1 = 128,
};

inline constexpr int32_t REMOTE_HEADER_SIZE = 8;
// Every body, of every type, is shorter than this.
inline constexpr int32_t REMOTE_BODY_LIMIT = 1000;
// Text fields of a login.
inline constexpr int32_t REMOTE_APP_MAX = 30, REMOTE_USERS_MAX = 256, REMOTE_USER_MAX = 30,
                         REMOTE_PASSWORD_MAX = 20;
// Text fields of a context message.
inline constexpr int32_t REMOTE_CTX_USER_MAX = 30, REMOTE_CTX_HOST_MAX = 16;

// The header's type and body length when the header is acceptable (type 1
// to 7, body length 0 to 999): true.
bool remote_header_ok(const uint8_t header[REMOTE_HEADER_SIZE], int32_t* type, int32_t* length);

// A frame received from a monitor, decoded.
struct REMOTE_IN {
  int32_t type = 0;
  int32_t mode = 0;           // login
  std::string app, users;     // login: the application text and the user list
  char user[REMOTE_USER_MAX];  // login: blank-padded
  char password[REMOTE_PASSWORD_MAX];
  int32_t user_length = 0;
  int32_t mask = 0;  // filter
  int32_t code = 0;  // control
  REMOTE_IN();
  ~REMOTE_IN();  // clears the password
  REMOTE_IN(const REMOTE_IN&) = delete;
  REMOTE_IN& operator=(const REMOTE_IN&) = delete;
};

// Decodes a body of the header's type after checking it against the type:
// a login whose four texts and their lengths do not fill the body exactly,
// or whose texts are longer than 30, 256, 30 and 20 bytes, a filter of
// other than 4 bytes, a control of other than 5 or an
// alive message with a body are refused (false). Types the engine only
// sends (3, 4 and 7) are taken without decoding.
bool remote_body_decode(int32_t type, const uint8_t* body, int32_t length, REMOTE_IN* out);

// Frames the engine sends, header included.
std::string remote_frame(int32_t type, const std::string& body);
std::string remote_login_reply_frame(int32_t bits);
std::string remote_control_frame(int32_t code);
// A line: cut to 999 bytes (the body limit of the monitor's reader).
std::string remote_line_frame(const char* text, size_t length);
// A context: its id, the user name and host cut to 30 and 16 bytes, the status.
std::string remote_context_frame(double id, const char* user, const char* host, int32_t status);

// Little-endian words.
inline int32_t remote_word(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
void remote_word_put(std::string& out, int32_t value);
