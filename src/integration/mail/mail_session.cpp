#include "integration/mail/mail_session.h"

#include <strings.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/wipe.h"

namespace {

std::mutex g_mutex;
std::map<EXP_CTX*, std::unique_ptr<MAIL_SESSION>>& sessions() {
  static auto* m = new std::map<EXP_CTX*, std::unique_ptr<MAIL_SESSION>>();
  return *m;
}

bool ends_with_separator(const std::string& p) { return !p.empty() && (p.back() == '/' || p.back() == '\\'); }

// The name an attachment is saved under in a folder.
std::string stored_name(const std::string& sender_name, int32_t i) {
  std::string n = plat::mail_safe_file_name(sender_name);
  return n.empty() ? "attachment" + std::to_string(i) : n;
}

std::string folder_of(const std::string& path) {
  std::string f = path;
  if (!f.empty() && f.back() == '\\') f.back() = '/';
  return f;
}

}  // namespace

MAIL_SESSION& mail_session_get(EXP_CTX& ctx) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& m = sessions();
  auto it = m.find(&ctx);
  if (it == m.end()) it = m.emplace(&ctx, std::make_unique<MAIL_SESSION>(&ctx)).first;
  return *it->second;
}

void mail_session_free(EXP_CTX& ctx) {
  std::unique_ptr<MAIL_SESSION> gone;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& m = sessions();
    auto it = m.find(&ctx);
    if (it == m.end()) return;
    gone = std::move(it->second);
    m.erase(it);
  }
  // The clients log out and wipe their passwords as the session goes.
}

std::string mail_path_compose(const std::string& path, const std::string& name) {
  if (ends_with_separator(path)) return folder_of(path) + name;
  if (!path.empty()) return path;
  return name;
}

std::string mail_flatten_lines(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

int32_t MAIL_SESSION::connect(int32_t protocol, const std::string& server, int port, const std::string& user,
                              std::string password, const MAIL_SETTINGS& settings) {
  if (protocol < 1 || protocol > 3) {
    plat::secret_wipe(password);
    return 2;
  }
  if (protocol == MAIL_PROTO_SMTP) smtp_.close();
  else receive_close();
  plat::MAIL_SERVER s;
  s.host = server;
  s.connect_timeout = settings.connect_timeout;
  s.op_timeout = settings.op_timeout;
  s.allow_plain = settings.allow_plain;
  limit_ = settings.message_limit;
  int32_t rc = 0;
  if (protocol == MAIL_PROTO_SMTP) {
    s.port = port > 0 ? port : 25;
    if (!user.empty() && !password.empty()) {
      s.user = user;
      s.password = password;
    }
    rc = smtp_.connect(s);
  } else if (protocol == MAIL_PROTO_POP3) {
    if (settings.buffered && settings.buffer_size > 0) s.buffer_size = settings.buffer_size;
    s.port = port > 0 ? port : 110;
    s.user = user;
    s.password = password;
    rc = pop3_.connect(s);
    if (rc == 0) rc = pop3_.pop_list(&sizes_);
    if (rc == 0) {
      protocol_ = MAIL_PROTO_POP3;
      count_ = static_cast<int32_t>(sizes_.size());
    } else {
      pop3_.close();
    }
  } else {
    s.port = port > 0 ? port : 143;
    s.user = user;
    s.password = password;
    rc = imap_.connect(s);
    if (rc == 0) {
      protocol_ = MAIL_PROTO_IMAP;
      if (select_mailbox("INBOX") != 0) count_ = 0;
    }
  }
  plat::secret_wipe(s.password);
  plat::secret_wipe(password);
  return rc;
}

int32_t MAIL_SESSION::receive_close() {
  if (protocol_ == MAIL_PROTO_POP3) pop3_.close();
  else imap_.close();
  protocol_ = MAIL_PROTO_NONE;
  current_ = -1;
  count_ = 0;
  sizes_.clear();
  message_.load(std::string());
  return 0;
}

int32_t MAIL_SESSION::disconnect(int32_t kind, bool delete_all) {
  if (kind == MAIL_PROTO_SMTP) {
    smtp_.close();
    return 0;
  }
  if (kind != 2) return 0;
  int32_t rc = 0;
  if (delete_all && protocol_ != MAIL_PROTO_NONE) {
    int32_t n = count_;
    if (protocol_ == MAIL_PROTO_POP3) {
      std::vector<int64_t> sizes;
      if (pop3_.pop_list(&sizes) == 0) n = static_cast<int32_t>(sizes.size());
      for (int32_t i = 1; i <= n; ++i) {
        const int32_t r = pop3_.remove(i);
        if (r != 0) rc = r;
      }
    } else {
      // Flags first, one expunge: the numbers keep their meaning meanwhile.
      int32_t c = 0;
      if (imap_.select(imap_mailbox_, &c) == 0) n = c;
      for (int32_t i = n; i >= 1; --i) {
        const int32_t r = imap_.remove(i);
        if (r != 0) rc = r;
      }
    }
  }
  receive_close();
  return rc;
}

int32_t MAIL_SESSION::load(int32_t number) {
  if (number < 0 || number > count_) return 1;
  if (number == current_) return 0;
  current_ = -1;
  message_.load(std::string());
  std::string bytes;
  int32_t rc = 0;
  if (protocol_ == MAIL_PROTO_IMAP) {
    rc = imap_.retrieve(number, limit_, &bytes);
  } else if (protocol_ == MAIL_PROTO_POP3) {
    if (number >= 1 && sizes_[static_cast<size_t>(number - 1)] > limit_) return plat::MAIL_TOO_LARGE;
    rc = pop3_.retrieve(number, limit_, &bytes);
  } else {
    return 1;
  }
  if (rc != 0) return rc;
  rc = message_.load(bytes);
  if (rc == 0) current_ = number;
  return rc;
}

std::string MAIL_SESSION::all_headers() const {
  static const char* const kLabels[] = {"Message-Id", "To",         "Cc",           "Bcc",
                                        "From",       "Subject",    "Date",         "Newsgroups",
                                        "Xref",       "Reply-To",   "X-Newsreader", "References"};
  const auto fields = message_.headers();
  std::string out;
  std::vector<bool> used(fields.size(), false);
  for (const char* label : kLabels) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (strcasecmp(fields[i].first.c_str(), label) != 0) continue;
      used[i] = true;
      out += std::string(label) + ":" + fields[i].second + "\n";
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!used[i]) out += fields[i].first + ":" + fields[i].second + "\n";
  }
  return out;
}

int32_t MAIL_SESSION::attachment_save(int32_t i, const std::string& path, bool overwrite) {
  if (i < 0) return 1;
  if (i > 0) {
    if (i > message_.attachment_count()) return plat::MAIL_NO_ATTACHMENT;
    const std::string target = mail_path_compose(path, stored_name(message_.attachment_name(i), i));
    struct stat st {};
    if (!overwrite && lstat(target.c_str(), &st) == 0) return 30;
    return message_.attachment_save(i, target, overwrite) == 0 ? 0 : 30;
  }
  if (!ends_with_separator(path)) return 1;
  struct stat st {};
  if (stat(folder_of(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
  int32_t rc = 0;
  for (int32_t k = 1; k <= message_.attachment_count(); ++k) {
    const std::string target = folder_of(path) + stored_name(message_.attachment_name(k), k);
    if (!overwrite && lstat(target.c_str(), &st) == 0) continue;
    if (message_.attachment_save(k, target, overwrite) != 0) rc = 30;
  }
  return rc;
}

int32_t MAIL_SESSION::delete_message(int32_t number) {
  if (number < 0 || number > count_) return 1;
  if (protocol_ == MAIL_PROTO_POP3) return pop3_.remove(number);
  if (protocol_ == MAIL_PROTO_IMAP) {
    current_ = -1;  // the expunge renumbers the messages
    return imap_.remove(number);
  }
  return 1;
}

int32_t MAIL_SESSION::message_id(int32_t number, std::string* out) {
  out->clear();
  if (protocol_ == MAIL_PROTO_NONE) return 1;
  if (number < 0 || number > count_) return 1;
  return protocol_ == MAIL_PROTO_POP3 ? pop3_.unique_id(number, out) : imap_.unique_id(number, out);
}

int32_t MAIL_SESSION::select_mailbox(const std::string& mailbox) {
  if (protocol_ != MAIL_PROTO_IMAP) return 1;
  current_ = -1;
  int32_t c = 0;
  const int32_t rc = imap_.select(mailbox, &c);
  if (rc != 0) return rc;
  imap_mailbox_ = mailbox;
  count_ = c;
  return 0;
}

int32_t MAIL_SESSION::send(const plat::MAIL_COMPOSE& in) {
  if (!smtp_.connected()) return plat::MAIL_NOT_CONNECTED;
  std::string bytes, from;
  std::vector<std::string> rcpt;
  const int32_t rc = plat::mail_compose(in, &bytes, &from, &rcpt);
  if (rc != 0) return rc;
  return smtp_.send(from, rcpt, bytes);
}
