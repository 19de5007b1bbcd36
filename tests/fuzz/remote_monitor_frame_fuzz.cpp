// Fuzz target of the remote monitor's frame reader.
//
// Input: a stream of frames as a monitor would send them. Each header is
// checked, and only an accepted header's body (exactly its length, never
// more) is handed to the decoder in a buffer of that size, so that ASan
// sees any read past it. Checks that an accepted body keeps the field
// limits and that a login's texts re-encode to the same body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/remote/flwmtr_remote_frame.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string counted(const char* p, size_t n) {
  std::string out;
  remote_word_put(out, static_cast<int32_t>(n));
  return out.append(p, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (size - at >= static_cast<size_t>(REMOTE_HEADER_SIZE)) {
    int32_t type = 0, length = 0;
    if (!remote_header_ok(data + at, &type, &length)) return 0;  // the connection closes here
    check(type >= 1 && type <= 7 && length >= 0 && length < REMOTE_BODY_LIMIT);
    at += REMOTE_HEADER_SIZE;
    if (size - at < static_cast<size_t>(length)) return 0;
    std::vector<uint8_t> body(data + at, data + at + length);
    at += static_cast<size_t>(length);
    REMOTE_IN in;
    if (!remote_body_decode(type, body.empty() ? nullptr : body.data(), length, &in)) return 0;
    check(in.type == type);
    if (type == REMOTE_MSG_LOGIN) {
      check(in.app.size() <= static_cast<size_t>(REMOTE_APP_MAX));
      check(in.users.size() <= static_cast<size_t>(REMOTE_USERS_MAX));
      check(in.user_length >= 0 && in.user_length <= REMOTE_USER_MAX);
      // The counted texts fill the body exactly: the first two as far as
      // their NUL, the user name as long as its length word says.
      const int32_t napp = remote_word(body.data() + 4);
      const int32_t nusers = remote_word(body.data() + 8 + napp);
      check(std::memcmp(in.app.data(), body.data() + 8, in.app.size()) == 0);
      check(std::memcmp(in.users.data(), body.data() + 12 + napp, in.users.size()) == 0);
      std::string again;
      remote_word_put(again, in.mode);
      again += counted(reinterpret_cast<const char*>(body.data()) + 8, static_cast<size_t>(napp));
      again += counted(reinterpret_cast<const char*>(body.data()) + 12 + napp, static_cast<size_t>(nusers));
      again += counted(in.user, static_cast<size_t>(in.user_length));
      const int32_t npassword = length - static_cast<int32_t>(again.size()) - 4;
      check(npassword >= 0 && npassword <= REMOTE_PASSWORD_MAX);
      again += counted(in.password, static_cast<size_t>(npassword));
      check(again.size() == body.size() && std::memcmp(again.data(), body.data(), body.size()) == 0);
    }
    if (type == REMOTE_MSG_FILTER) check(length == 4);
    if (type == REMOTE_MSG_CONTROL) check(length == 5);
    if (type == REMOTE_MSG_ALIVE) check(length == 0);
  }
  return 0;
}
