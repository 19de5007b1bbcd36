// REPLY_OUT: what the reply of the request running in a context will carry:
// the accumulated output (pages and documents the task writes), the message
// text with its first code, an explicit reply body, and the reply headers
// and cookies the application sets.
//
// Every append does nothing unless a request is under way (begin ... end).
// begin resets everything, so nothing of a failed request reaches the
// next response. The output is capped ("MaxReplySize", default 64 MB): an
// append past the cap is refused and marks the reply overflowed; the
// response then answers with an error instead of the output.
//
// One REPLY_OUT per context (APPSRV_CTX::reply), used only by the thread
// that holds the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class GCTX;

inline constexpr size_t REPLY_OUT_CAP_DEFAULT = 64u << 20;
inline constexpr size_t REPLY_OUT_INITIAL = 500;
inline constexpr size_t REPLY_OUT_STEP = 10000;
inline constexpr size_t REPLY_MESSAGE_INITIAL = 200;
inline constexpr size_t REPLY_MESSAGE_LIMIT = 10000;
// The error code of a reply past the cap.
inline constexpr int32_t REPLY_OUT_TOO_LARGE = -147;
// The message code of a database error's text: the request failed (it is
// answered -137, the application's error, with this second status).
inline constexpr int32_t REPLY_OUT_DATA_ERROR = -126;
// The message code of an application's own error message (a message
// operation of kind 'E' or 'R'): the request failed; it is answered -137
// with this second status and the message's text.
inline constexpr int32_t REPLY_OUT_APP_ERROR = 1;

struct REPLY_HEADER {
  std::string name;
  std::string value;
  int32_t kind = 1;
  int32_t flag = 0;
};

class REPLY_OUT {
 public:
  // owner: the context whose application and task the growth lines name
  // (may be null).
  explicit REPLY_OUT(GCTX* owner = nullptr);

  // A request starts: output, body, message, first code, headers and
  // cookies emptied; the cap read from "MaxReplySize" (a byte count, "K"
  // and "M" suffixes; unset or bad: 64 MB) unless cap_set was called.
  // html: flag 8 of the request without flag 4 (messages end with "<BR>").
  void begin(bool html);
  // The request is over: appends do nothing until the next begin.
  void end();
  bool running() const { return running_; }
  bool html() const { return html_; }
  void cap_set(size_t cap);
  size_t cap() const { return cap_; }

  // ---- the accumulated output ----
  // Appends length bytes: true, or false when the output would pass the
  // cap (nothing appended, the reply overflowed) or no request is under way.
  bool append(const char* text, size_t length);
  bool overflowed() const { return overflowed_; }
  // The output when no message text was collected and it is not empty:
  // true and the bytes (NUL after them); otherwise false, both null.
  bool get(const char** text, size_t* length) const;
  // The body the response sends: the explicit body when set, else the
  // accumulated output (either may be empty).
  void body(const char** data, size_t* length) const;
  // An explicit body owned by the caller (the browser-client session),
  // taking precedence over the output; never freed here.
  void body_set(const char* data, size_t length);
  // The body and the output emptied.
  void reset();
  size_t length() const { return used_; }
  size_t capacity() const { return buffer_.size(); }
  const char* data() const { return buffer_.data(); }

  // ---- the message text ----
  // Appends a message (ignored past 10000 bytes); the first non-zero code
  // stays; "<BR>" after it in an HTML request.
  void message_append(const char* text, size_t length, int32_t code);
  void message_clear();
  const char* message() const { return message_.data(); }
  size_t message_length() const { return message_used_; }
  size_t message_capacity() const { return message_.size(); }
  int32_t message_code() const { return message_code_; }

  // ---- headers and cookies ----
  // Adds a header (a repeated name, compared without case, replaces the
  // earlier value) or, for "Set-cookie", a cookie. Nothing without a
  // request, a null name or a null value. value_length bytes of value.
  void header_add(const char* name, const char* value, size_t value_length, int32_t kind, int32_t flag);
  // Adds the pairs of a "$"-separated text (name, value, ...; runs of "$"
  // are one separator; a last name without value is ignored).
  void headers_parse(const char* text);
  // "$name$value$...Set-cookie$c$" of every header whose name does not
  // begin with "content-length" and every cookie: true, or false (out
  // empty) when no header was added.
  bool headers_text(std::string* out) const;
  const std::vector<REPLY_HEADER>& headers() const { return headers_; }
  const std::vector<std::string>& cookies() const { return cookies_; }
  bool has_headers() const { return header_dict_; }
  // The response sent its results: headers and cookies emptied.
  void headers_clear();

 private:
  GCTX* owner_;
  bool running_ = false;
  bool html_ = false;
  size_t cap_ = REPLY_OUT_CAP_DEFAULT;
  bool cap_given_ = false;
  std::vector<char> buffer_;  // used_ bytes and a NUL
  size_t used_ = 0;
  bool overflowed_ = false;
  const char* body_ = nullptr;
  size_t body_length_ = 0;
  std::vector<char> message_;
  size_t message_used_ = 0;
  int32_t message_code_ = 0;
  bool header_dict_ = false;  // made by the first header_add (a cookie too)
  std::vector<REPLY_HEADER> headers_;
  std::vector<std::string> cookies_;
};

// The reply output of the request running in ctx (null when the context
// serves no request).
REPLY_OUT* reply_out_of(GCTX* ctx);

// Installs the entries this module answers below it: REQUESTER_SERVICES of
// print (a requester file's output added to the reply),
// OPS_REQUEST_SERVICES::request_output_append (an error message
// operation's text, with the code REPLY_OUT_APP_ERROR)
// and FM_SERVER_SERVICES::server_output (a database error's text), both added to
// the reply's message text (escaped in an HTML reply). Start-up, once,
// after the runtime's installers.
void reply_out_services_install();
