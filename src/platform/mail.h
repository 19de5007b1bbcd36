// Mail transport and messages: SMTP, POP3 and IMAP4 clients on libcurl (one
// easy handle per client, so one server connection lasts until close) and
// MIME messages composed and read with GMime 3.
//
// Every operation answers a code of the mail error table (0 success; texts
// through mail_error_text). Texts are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// The error table's codes used here.
enum : int32_t {
  MAIL_OK = 0,
  MAIL_FAILED = 1,          // "Operation failed."
  MAIL_CONNECT_FAILED = 2,  // "The connection failed."
  MAIL_FILE_WRITE = 30,     // "A file write error occurred."
  MAIL_FILE_READ = 31,
  MAIL_NOT_CONNECTED = 40,
  MAIL_TLS_REQUIRED = 41,
  MAIL_TLS_FAILED = 42,
  MAIL_LOGIN_DENIED = 43,
  MAIL_TIMEOUT = 44,
  MAIL_HOST_UNKNOWN = 45,
  MAIL_REFUSED = 46,
  MAIL_SEND_FAILED = 47,
  MAIL_RECIPIENT_REFUSED = 48,
  MAIL_NO_RECIPIENT = 49,
  MAIL_SERVER_ERROR = 50,
  MAIL_TOO_LARGE = 51,
  MAIL_PARSE_FAILED = 52,
  MAIL_NO_ATTACHMENT = 53,
  MAIL_BAD_NAME = 54,
  MAIL_NO_MAILBOX = 55,
  MAIL_TOO_MANY_PARTS = 56,
  MAIL_LAST_CODE = 152,
};

// The text of a code; codes outside 0 to 152 get the out-of-range text.
std::string mail_error_text(int32_t code);

// Where and how a client connects.
struct MAIL_SERVER {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;      // wiped by the client when it closes
  int32_t connect_timeout = 0;  // seconds; 0 the library's default
  int32_t op_timeout = 0;       // seconds; 0 none
  bool allow_plain = false;  // "MailAllowPlain": clear text off this machine too
  int32_t buffer_size = 0;   // receive buffer size; 0 the library's
  std::string ca_file;       // a CA bundle instead of the system's (empty: the system's)
};

// Whether a host (name or address) is this machine: "localhost", 127/8, ::1.
bool mail_host_is_loopback(const std::string& host);

class MAIL_CLIENT_IMPL;

// One protocol client. Sessions are used by one thread at a time.
class MAIL_CLIENT {
 public:
  enum KIND { SMTP, POP3, IMAP };
  explicit MAIL_CLIENT(KIND kind);
  ~MAIL_CLIENT();
  MAIL_CLIENT(const MAIL_CLIENT&) = delete;
  MAIL_CLIENT& operator=(const MAIL_CLIENT&) = delete;

  // Opens the connection (and logs in where a user is given). A login or
  // SMTP authentication off this machine requires TLS (STARTTLS, the peer's
  // certificate and name verified) unless allow_plain.
  int32_t connect(const MAIL_SERVER& server);
  void close();
  bool connected() const;

  // SMTP: sends a composed message to the envelope recipients.
  int32_t send(const std::string& from, const std::vector<std::string>& recipients, const std::string& message);

  // POP3: the message count and each message's size.
  int32_t pop_list(std::vector<int64_t>* sizes);
  // POP3 RETR / IMAP FETCH of message n (1-based) into *out; refused above limit bytes.
  int32_t retrieve(int32_t n, int64_t limit, std::string* out);
  // POP3 UIDL n / IMAP UID of n.
  int32_t unique_id(int32_t n, std::string* out);
  // POP3 DELE n; IMAP STORE n +FLAGS (\Deleted) then EXPUNGE.
  int32_t remove(int32_t n);
  // IMAP: selects a mailbox and answers its message count.
  int32_t select(const std::string& mailbox, int32_t* count);

 private:
  std::unique_ptr<MAIL_CLIENT_IMPL> impl_;
};

// ---- messages --------------------------------------------------------------------

struct MAIL_ATTACHMENT_IN {
  std::string path;     // the file to read
  std::string name;     // its name in the message
  std::string encoded;  // the name already encoded for the header, or empty
};

// The texts of a message whose encoded form is given as it is to be sent.
enum : uint32_t {
  MAIL_ENCODED_FROM = 1,
  MAIL_ENCODED_TO = 2,
  MAIL_ENCODED_CC = 4,
  MAIL_ENCODED_BCC = 8,
  MAIL_ENCODED_SUBJECT = 16,
  MAIL_ENCODED_TEXT = 32,
};

// The text part's transfer encoding.
enum : int32_t { MAIL_TEXT_7BIT = 0, MAIL_TEXT_8BIT = 1, MAIL_TEXT_QP = 2, MAIL_TEXT_BASE64 = 3 };

struct MAIL_COMPOSE {
  std::string from, to, cc, bcc, subject, text;  // UTF-8, or encoded (see encoded)
  std::string charset = "UTF-8";                 // of the encoded words and the text
  int32_t text_encoding = MAIL_TEXT_QP;
  uint32_t encoded = 0;  // MAIL_ENCODED_* bits: those texts are header-ready (the text: body-ready)
  std::vector<MAIL_ATTACHMENT_IN> attachments;
};

// The composed message (CRLF lines) and the envelope addresses of from and
// of to, cc and bcc. MAIL_FILE_READ when an attachment cannot be read.
int32_t mail_compose(const MAIL_COMPOSE& in, std::string* message, std::string* envelope_from,
                     std::vector<std::string>* recipients);

class MAIL_MESSAGE_IMPL;

// A parsed message: header fields, the text and the attachments.
class MAIL_MESSAGE {
 public:
  MAIL_MESSAGE();
  ~MAIL_MESSAGE();
  MAIL_MESSAGE(const MAIL_MESSAGE&) = delete;
  MAIL_MESSAGE& operator=(const MAIL_MESSAGE&) = delete;

  int32_t load(const std::string& bytes);
  bool empty() const;
  // A field as stored (unfolded, encoded words kept); empty when absent.
  std::string header(const std::string& name) const;
  // Every header field in order: name and raw value.
  std::vector<std::pair<std::string, std::string>> headers() const;
  // The first text part that is no attachment, in UTF-8.
  std::string text() const;
  int32_t attachment_count() const;
  // Attachment i (1-based): its name as given by the sender (decoded).
  std::string attachment_name(int32_t i) const;
  // Writes attachment i's decoded bytes to path (created without following a
  // link; an existing file is replaced only when overwrite).
  int32_t attachment_save(int32_t i, const std::string& path, bool overwrite) const;

 private:
  std::unique_ptr<MAIL_MESSAGE_IMPL> impl_;
};

// MIME encoded words of a header value decoded to UTF-8; false when the
// value cannot be decoded.
bool mail_header_decode(const std::string& raw, std::string* out);

// The base name a sender's attachment name may be saved under: the last path
// piece, control characters removed, leading dots removed; empty when
// nothing is left.
std::string mail_safe_file_name(const std::string& name);

}  // namespace plat
