// The value codec of HTTP bodies, tokens, UUIDs and the code texts.
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/rq/rq_internal.h"

namespace {

// The bytes are taken out by shifting, lowest first, so the result doesn't depend on the host's
// byte order: 258 becomes 02 01 00 00. get32 must keep the same order.
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads the number put32 wrote. The size < 4 test comes first because size - 4 would wrap below
// zero, and *at moves only on success, so a failed read leaves the cursor where it was.
bool get32(const uint8_t* data, size_t size, size_t* at, uint32_t* v) {
  if (size < 4 || *at > size - 4) return false;
  *v = static_cast<uint32_t>(data[*at]) | static_cast<uint32_t>(data[*at + 1]) << 8 |
       static_cast<uint32_t>(data[*at + 2]) << 16 | static_cast<uint32_t>(data[*at + 3]) << 24;
  *at += 4;
  return true;
}

struct CODE_TEXT {
  int32_t code;
  const char* text;
};
constexpr CODE_TEXT kTexts[] = {
    {RQ_OK, "OK"},
    {RQ_ERR_CANCELLED, "Wait cancelled"},
    {RQ_ERR_CLIENT_GONE, "The requester is gone"},
    {RQ_ERR_NOT_OFFERED, "The server does not offer the application"},
    {RQ_ERR_BROKER_GONE, "Connection to the broker lost"},
    {RQ_ERR_BAD_HANDLE, "Unknown request handle"},
    {RQ_ERR_BAD_ARGUMENT, "Bad argument"},
    {RQ_ERR_NO_SERVER, "No server answers at this address"},
    {RQ_ERR_TIMEOUT, "No answer in time"},
    {RQ_ERR_SHUTDOWN, "The server is shutting down"},
    {RQ_ERR_APPLICATION, "Application error"},
    {RQ_ERR_CONTEXT, "Context lost or busy"},
    {RQ_ERR_KILLED, "Request killed"},
    {RQ_ERR_NOT_ALLOWED, "Not allowed without the admin key"},
    {RQ_ERR_DROPPED, "Request dropped at the server's shutdown"},
    {RQ_ERR_BUSY, "Too many requests at once"},
    {RQ_ERR_DAMAGED, "Damaged or oversized request"},
    {RQ_ERR_STOPPED, "The broker stopped the server"},
    {RQ_ERR_SEQUENCE, "Message out of sequence"},
    {RQ_ERR_PRIORITY, "Thread priority refused"},
    {RQ_ERR_NOT_STARTED, "The request library is not started"},
    {RQ_ERR_STARTED, "The request library is started already"},
    {RQ_ERR_TRANSPORT, "Transport failure"},
};

}  // namespace

// A known code gives a constant string. An unknown one is printed into a buffer of the calling
// thread, so that text holds only until the same thread asks for another unknown code; copy it to
// keep it.
const char* loggw_error_text(int32_t code) {
  for (const auto& t : kTexts)
    if (t.code == code) return t.text;
  static thread_local char unknown[40];
  std::snprintf(unknown, sizeof unknown, "Unknown error %d", static_cast<int>(code));
  return unknown;
}

// Layout: the count, then for each value a type byte, a four-byte length and the bytes. One value
// of type 1 holding "ab" takes 4 + 1 + 4 + 2 = 11 bytes. The text is appended to out, so two lists
// can stand back to back, as rq_reply_body_decode expects them.
void rq_values_encode(const std::vector<RQ_VALUE>& values, std::string& out) {
  put32(out, static_cast<uint32_t>(values.size()));
  for (const auto& v : values) {
    out.push_back(static_cast<char>(v.type));
    put32(out, static_cast<uint32_t>(v.bytes.size()));
    out += v.bytes;
  }
}

// Decodes one list from *at on and leaves *at behind it, so a second call can go on from there.
// Values are appended to out; after a failure out may hold the values read before the damage.
bool rq_values_decode(const uint8_t* data, size_t size, size_t* at, uint32_t max_count, std::vector<RQ_VALUE>& out,
                      std::string& error) {
  uint32_t count = 0;
  if (!get32(data, size, at, &count)) {
    error = "the value count is missing";
    return false;
  }
  if (count > max_count) {
    error = "too many values";
    return false;
  }
  // Each value takes at least 5 bytes: a count beyond what remains is damaged.
  if (count > (size - *at) / 5) {
    error = "the value count exceeds the body";
    return false;
  }
  // Both tests above have bounded the count by now, so a false count in a short body can't reserve
  // a huge block. With 10 bytes left, at most 2 values pass.
  out.reserve(out.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    // Still needed after the count test: that one assumes empty values, and an earlier long value
    // can use up the bytes of the later ones.
    if (*at >= size) {
      error = "a value's type is missing";
      return false;
    }
    RQ_VALUE v;
    v.type = static_cast<int8_t>(data[(*at)++]);
    uint32_t length = 0;
    if (!get32(data, size, at, &length)) {
      error = "a value's length is missing";
      return false;
    }
    // get32 leaves *at no greater than size, so the subtraction can't wrap.
    if (length > size - *at) {
      error = "a value's length exceeds the body";
      return false;
    }
    v.bytes.assign(reinterpret_cast<const char*>(data + *at), length);
    *at += length;
    out.push_back(std::move(v));
  }
  return true;
}

// An empty body and a body holding just a count of 0 both mean no arguments. The old arguments are
// cleared before the first test, so a refused body never leaves those of an earlier request
// behind.
bool rq_request_body_decode(const uint8_t* data, size_t size, const RQ_LIMITS& limits, std::vector<RQ_VALUE>& args,
                            std::string& error) {
  args.clear();
  if (size > limits.max_body) {
    error = "the body is too large";
    return false;
  }
  if (size == 0) return true;  // no arguments
  size_t at = 0;
  if (!rq_values_decode(data, size, &at, limits.max_args, args, error)) return false;
  // The list must fill the body exactly; leftover bytes mean that the sender's count and its data
  // disagree.
  if (at != size) {
    error = "bytes after the arguments";
    return false;
  }
  return true;
}

// Two lists share one cursor: the results, then the out-arguments. UINT32_MAX lifts the limit on
// the count, leaving the five-bytes-per-value test as the bound. Unlike a request, an empty body
// fails here, because both counts must be present.
bool rq_reply_body_decode(const uint8_t* data, size_t size, std::vector<RQ_VALUE>& results,
                          std::vector<RQ_VALUE>& out_args, std::string& error) {
  size_t at = 0;
  if (!rq_values_decode(data, size, &at, UINT32_MAX, results, error)) return false;
  if (!rq_values_decode(data, size, &at, UINT32_MAX, out_args, error)) return false;
  if (at != size) {
    error = "bytes after the reply";
    return false;
  }
  return true;
}

// High half first, in lower case: the byte 0xA5 becomes "a5".
std::string rq_token_hex(const uint8_t token[RQ_TOKEN_SIZE]) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < RQ_TOKEN_SIZE; ++i) {
    s.push_back(digits[token[i] >> 4]);
    s.push_back(digits[token[i] & 15]);
  }
  return s;
}

// Accepts upper and lower case, but only the exact length. A bad digit halfway returns false with
// the token's first bytes already overwritten, so use the token only after true.
bool rq_token_parse(const std::string& hex, uint8_t token[RQ_TOKEN_SIZE]) {
  if (hex.size() != 2 * RQ_TOKEN_SIZE) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (int i = 0; i < RQ_TOKEN_SIZE; ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    token[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool rq_random(uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the rest until the buffer is full.
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// The differences are gathered over the full length instead of stopping at the first one, so the
// time taken doesn't tell how many leading bytes match.
bool rq_token_equal(const uint8_t a[RQ_TOKEN_SIZE], const uint8_t b[RQ_TOKEN_SIZE]) {
  uint8_t diff = 0;
  for (int i = 0; i < RQ_TOKEN_SIZE; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// One "key=value" line for each entry, the form rq_apps_parse reads. Names are written as they
// are, so a name must not hold a line end.
std::string rq_apps_text(const RQ_SERVER_APPS& apps) {
  std::string out = "current=" + std::to_string(apps.current) + "\nopened=" + apps.opened + "\n";
  for (const std::string& a : apps.offered) out += "offered=" + a + "\n";
  return out;
}

// "current" and "opened" must each appear exactly once, "offered" any number of times, in any
// order. The entries are gathered in a local object, so *out changes only when the whole text is
// good; a null out just checks the text.
bool rq_apps_parse(const std::string& text, RQ_SERVER_APPS* out) {
  RQ_SERVER_APPS apps;
  bool current = false, opened = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // every line ends
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // The first '=' splits the line, so a value may hold further ones: "offered=a=b" offers "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "current" && !current) {
      char* stop = nullptr;
      const long n = std::strtol(value.c_str(), &stop, 10);
      // strtol returns 0 for an empty text and stops at its end, so emptiness needs its own test.
      // The range is checked before the cast, which would otherwise cut a larger number.
      if (value.empty() || *stop != '\0' || n < 0 || n > INT32_MAX) return false;
      apps.current = static_cast<int32_t>(n);
      current = true;
    } else if (key == "opened" && !opened) {
      apps.opened = value;
      opened = true;
    } else if (key == "offered") {
      apps.offered.push_back(value);
    } else {
      return false;
    }
  }
  if (!current || !opened) return false;
  if (out) *out = std::move(apps);
  return true;
}

// The buffer takes 32 hex digits, 4 hyphens and the NUL: 37 bytes.
void rq_uuid_generate(char out[37]) {
  uint8_t b[16] = {};
  if (!rq_random(b, sizeof b)) std::abort();  // no randomness: an id could repeat
  // Sets the version (4, random) and the variant bits of a UUID, leaving 122 random bits: 0xAB
  // becomes 0x4B here, and 0xFF becomes 0xBF below.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  std::snprintf(out, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

int QNReqGetGwVersion(int kind, char* out, int32_t size) {
  // Kind 0: a server behind a communication gateway; 1: the request broker;
  // 6: the SOAP server. The other kinds are not offered.
  static constexpr const char* kKinds[QNREQ_GW_KIND_COUNT] = {
      "Communication gateway,1.0", "Request broker,1.0", nullptr, nullptr, nullptr, nullptr, "SOAP server,1.0",
  };
  // The range is tested before the table is indexed; a kind with a null entry is refused like an
  // unknown one. A null out only asks whether the kind is offered.
  if (kind < 0 || kind >= QNREQ_GW_KIND_COUNT || !kKinds[kind]) return 0;
  if (out && size > 0) std::snprintf(out, static_cast<size_t>(size), "%s", kKinds[kind]);
  return 1;
}

void QNReqGetErrorText(int32_t code, int32_t, char* buffer, int32_t size) {
  if (buffer && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", loggw_error_text(code));
}
