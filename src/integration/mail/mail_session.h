// The mail session of an evaluator context: the SMTP, POP3 and IMAP4
// clients, the receive protocol, the current message and the last result
// code. Created at the first mail built-in a context calls, deleted with the
// context (mail_session_free, from the context's release).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mail.h"

class EXP_CTX;

struct MAIL_SETTINGS {
  int32_t connect_timeout = 0;
  int32_t op_timeout = 0;
  std::string charset = "UTF-8";
  bool allow_plain = false;
  int64_t message_limit = 64ll << 20;
  bool buffered = false;  // "SpecialPre94SP5Mail"
  int32_t buffer_size = 0;
};

enum : int32_t { MAIL_PROTO_NONE = 0, MAIL_PROTO_SMTP = 1, MAIL_PROTO_POP3 = 2, MAIL_PROTO_IMAP = 3 };

class MAIL_SESSION {
 public:
  explicit MAIL_SESSION(EXP_CTX* owner) : owner_(owner) {}

  int32_t connect(int32_t protocol, const std::string& server, int port, const std::string& user,
                  std::string password, const MAIL_SETTINGS& settings);
  int32_t disconnect(int32_t kind, bool delete_all);
  int32_t load(int32_t number);
  // The raw field (empty when absent) of the current message.
  std::string field_text(const std::string& name) const { return message_.header(name); }
  std::string message_text() const { return message_.text(); }
  std::string all_headers() const;
  int32_t attachment_count() const { return message_.attachment_count(); }
  std::string attachment_name(int32_t i) const { return message_.attachment_name(i); }
  // i above 0: one attachment to the composed target; 0: all into the folder.
  int32_t attachment_save(int32_t i, const std::string& path, bool overwrite);
  int32_t delete_message(int32_t number);
  int32_t message_id(int32_t number, std::string* out);
  int32_t select_mailbox(const std::string& mailbox);
  int32_t send(const plat::MAIL_COMPOSE& message);

  int32_t receive_protocol() const { return protocol_; }
  int32_t count() const { return count_; }
  int32_t last_rc = 0;

 private:
  int32_t receive_close();

  EXP_CTX* owner_;
  plat::MAIL_CLIENT smtp_{plat::MAIL_CLIENT::SMTP};
  plat::MAIL_CLIENT pop3_{plat::MAIL_CLIENT::POP3};
  plat::MAIL_CLIENT imap_{plat::MAIL_CLIENT::IMAP};
  int32_t protocol_ = MAIL_PROTO_NONE;
  plat::MAIL_MESSAGE message_;
  int32_t current_ = -1;
  int32_t count_ = 0;
  std::vector<int64_t> sizes_;
  int64_t limit_ = 64ll << 20;
  std::string imap_mailbox_ = "INBOX";
};

MAIL_SESSION& mail_session_get(EXP_CTX& ctx);
void mail_session_free(EXP_CTX& ctx);

// The target of a single attachment: the folder path followed by the name,
// the path itself, or the name.
std::string mail_path_compose(const std::string& path, const std::string& name);
// Line feeds and carriage returns become blanks.
std::string mail_flatten_lines(std::string text);

// Installs the mail built-ins' bodies and the session's release with the
// context.
void mail_services_install();
