// Directory logins of the security manager: the domain (the system's account
// services) and the LDAP directory.
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/sys/load_failure.h"
#include "base/text/utf8.h"
#include "platform/domain_auth.h"
#include "platform/ldap_dir.h"
#include "settings/users/usr_security.h"

namespace {

constexpr size_t CONN_ROOM = 261;

// A missing setting reads like an empty one, so callers need a single test.
std::string env_text(GCTX* ctx, const char* key) {
  const char* v = usr_env_value(ctx, key);
  return v ? v : "";
}

// Fills a fixed-width field that has no closing NUL: a short text is padded with blanks, a long
// one is cut at the width.
void set_field(char* field, size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// The opposite of set_field: blanks and NULs at the end are dropped, those inside the text stay.
std::string field_text(const char* field, size_t width) {
  size_t n = width;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
  return std::string(field, n);
}

// Cuts a text at its last non-blank character.
void cut_blanks(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
}

// A text in UTF-8 (texts in the ANSI code page; empty stays empty).
// The converter's own copy is wiped (the text may be a password).
std::string to_utf8(const char* text, uint32_t length) {
  if (length == 0) return std::string();
  UTF8_STR u(nullptr);
  u.from_ansi(text, static_cast<int32_t>(length));
  std::string out(u.c_str(), u.length());
  if (u.length()) OPENSSL_cleanse(const_cast<char*>(u.c_str()), u.length());
  return out;
}

void wipe(std::string& s) {
  // The bytes are overwritten first, because clear only sets the length and leaves them in the
  // buffer.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace

void ldap_dn_escape(Mstring& user, const char* connection_string) {
  const char* conn = connection_string ? connection_string : "";
  // Escaping is only for a name that goes into a distinguished name. A pattern such as
  // CN=$USER$,DC=x has an equals sign and gets it; $USER$@x has an at sign and leaves the name as
  // it is.
  if (std::strchr(conn, '@') || !std::strchr(conn, '=')) return;
  const std::string escaped = plat::ldap_dn_value_escape(std::string_view(user.c_str(), user.length()));
  user.assign_n(escaped.data(), static_cast<uint32_t>(escaped.size()));
}

bool USR_SECURITY::directory_supervisor() {
  std::string name = env_text(owner_, USR_DIR_SUPER_GROUP_KEY);
  // For a text of blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole text goes
  // and the default group applies.
  name.erase(name.find_last_not_of(' ') + 1);
  if (name.empty()) name = USR_DIR_SUPER_GROUP_DEFAULT;
  // The comparison is exact, letter case included.
  for (const auto& g : directory_groups)
    if (g == name) return true;
  return false;
}

void USR_SECURITY::ldap_user_dn(Mstring& user) {
  // An empty name has nothing to insert, and one with an at sign is passed on as it stands.
  if (user.empty() || user.find_char('@') >= 0) return;
  std::string conn = usr_translate_names(owner_, env_text(owner_, "LdapConnectionString"));
  if (conn.size() > CONN_ROOM) conn.resize(CONN_ROOM);
  // Without a pattern the name is taken as the whole distinguished name.
  if (conn.empty()) return;
  // The name is escaped in a copy before it goes into the pattern, so the commas and equals signs
  // of the pattern itself stay unescaped.
  Mstring value(user);
  ldap_dn_escape(value, conn.c_str());
  Mstring result(conn.c_str());
  result.replace_all("$USER$", value.c_str());
  user = result;
}

int USR_SECURITY::ldap_logon(Mstring& user, Mstring& bind_user, Mstring& bind_password) {
  // A directory user has no record in the users file, so no position may be left over from an
  // earlier login.
  user_position_ = -1;
  user.trim_right();
  bind_user.trim_right();
  bind_password.trim_right();
  if (user.empty()) return 0;
  int result = 0;
  // Declared outside the try block so that the handler can wipe it too.
  std::string password;
  try {
    // Both names are rewritten in the caller's strings; after the call they may hold distinguished
    // names instead of the names passed in.
    ldap_user_dn(user);
    ldap_user_dn(bind_user);
    std::string context = usr_translate_names(owner_, env_text(owner_, "LdapDomainContext"));
    if (context.size() > CONN_ROOM) context.resize(CONN_ROOM);
    context = to_utf8(context.c_str(), static_cast<uint32_t>(context.size()));
    const std::string address = env_text(owner_, "LdapAddress");
    const std::string u = to_utf8(user.c_str(), user.length());
    const std::string b = to_utf8(bind_user.c_str(), bind_user.length());
    password = to_utf8(bind_password.c_str(), bind_password.length());
    const char* timeout = usr_env_value(owner_, "LdapTimeout");

    plat::LDAP_GROUPS_QUERY q;
    q.address = address.c_str();
    q.context = context.c_str();
    q.user = u.c_str();
    q.bind_user = b.c_str();
    q.bind_password = password.c_str();
    q.timeout = timeout ? static_cast<int32_t>(std::strtol(timeout, nullptr, 10)) : 0;
    // Binds go over TLS; in clear only to this machine or where allowed.
    const char* plain = usr_env_value(owner_, USR_LDAP_ALLOW_PLAIN_KEY);
    q.allow_plain = plain && (plain[0] == 'Y' || plain[0] == 'y');
    std::vector<std::string> groups;
    int rc;
    {
      DLL_EXT_HOOK_SCOPE hook;  // a directory library that cannot load is reported
      rc = plat::ldap_user_groups(q, &groups);
    }
    wipe(password);
    directory_error_ = rc;
    if (rc != 0) {
      const std::string text = plat::ldap_error_text(rc);
      if (!text.empty()) {
        usr_message_text(owner_, text);
        usr_log_line(owner_, text);
      }
    } else {
      // The groups are replaced only on success. After an error the earlier list stays, but the
      // supervisor right is still taken away below because result is 0.
      groups_free();
      for (const auto& g : groups) {
        UTF8_STR t(nullptr);
        // The directory gives names in UTF-8. They are kept in the ANSI code page, so that
        // directory_supervisor compares them with a setting in the same form.
        t.assign(g.c_str());
        directory_groups.emplace_back(t.to_ansi());
      }
      result = 1;
    }
  } catch (...) {
    wipe(password);
    return 0;
  }
  logged_in_ = result;
  if (result && directory_supervisor()) supervisor_on();
  else supervisor_off();
  return result;
}

int USR_SECURITY::ldap_login_auto() {
  blank_current_login();
  std::string svc_user = usr_translate_forced(owner_, "%LDAP_USER%");
  std::string svc_pw = usr_translate_forced(owner_, "%LDAP_PASS%");
  if (svc_user.size() > 30) svc_user.resize(30);
  if (svc_pw.size() > 20) svc_pw.resize(20);
  // The operating system's name is kept apart from user, because ldap_logon may turn user into a
  // distinguished name and the logon block needs the plain one.
  const std::string os = plat::os_user_name().substr(0, 30);
  Mstring user(os.c_str()), bind_user(svc_user.c_str()), bind_password(svc_pw.c_str());
  wipe(svc_pw);
  const int r = ldap_logon(user, bind_user, bind_password);
  // The converted copy in ldap_logon wipes itself, but this string belongs to this function and
  // has to be wiped here.
  OPENSSL_cleanse(bind_password.data(), bind_password.length());
  if (r) {
    // The service account's password is not kept in the logon block.
    set_field(logon().id, 30, os);
    set_field(logon().name, 30, os);
    usr_logon_text_set(logon().user_text, USR_USER_TEXT_SIZE, os);
  }
  directory_login_ = r;
  usr_status_user(owner_, logon().user_text);
  return r;
}

int USR_SECURITY::domain_login_auto() {
  const char mode = usr_login_mode(owner_);
  const std::string os = plat::os_user_name();
  char id[30], pw[20], name[30];
  set_field(id, 30, os.substr(0, 30));
  std::memset(pw, ' ', 20);
  std::memset(name, ' ', 30);
  if (mode == 'D') std::memcpy(name, id, 30);
  // Mode D accepts the identity that the operating system reports. In the other modes login_file
  // decides, called with a password field of blanks.
  const int accepted = mode == 'D' ? 1 : login_file(id, pw, name, 0, 0, 0);
  if (accepted) {
    std::memcpy(logon().id, id, 30);
    std::memcpy(logon().password, pw, 20);
    std::memcpy(logon().name, name, 30);
    usr_logon_text_set(logon().user_text, USR_USER_TEXT_SIZE, field_text(id, 30));
    usr_logon_text_set(logon().password_text, USR_PASSWORD_TEXT_SIZE, "");
    logged_in_ = 1;
    directory_login_ = 1;
    if (mode == 'D') {
      const std::string binding = usr_translate_names(owner_, "%Directory_Binding%");
      std::vector<std::string> groups;
      // The lookup uses the full name, not the id cut to 30 characters.
      if (plat::domain_user_groups((binding + os).c_str(), &groups)) {
        groups_free();
        directory_groups = std::move(groups);
        if (directory_supervisor()) supervisor_on();
        else supervisor_off();
      } else {
        if (usr_background_mode(owner_)) usr_message(owner_, USR_MSG_DOMAIN_GROUPS);
        else usr_error_box(owner_, USR_MSG_DOMAIN_GROUPS);
        // In mode D the logon was already entered above, so a failed group lookup has to take back
        // the block, both flags and the supervisor right.
        blank_current_login();
        logged_in_ = 0;
        directory_login_ = 0;
        supervisor_off();
      }
    }
  }
  usr_status_user(owner_, logon().user_text);
  return logged_in_;
}

int USR_SECURITY::domain_logon(char* id, char* password) {
  user_position_ = -1;
  // Both buffers are shortened in place, so they must be writable and end with a NUL.
  cut_blanks(id);
  cut_blanks(password);
  const std::string domain = usr_translate_names(owner_, "%Domain_Name%");
  const int r = plat::domain_logon(domain.c_str(), id, password);
  // Results other than 1 go back to the caller with the groups and login flags untouched.
  if (r == 1) {
    groups_free();
    const std::string binding = usr_translate_names(owner_, "%Directory_Binding%");
    // The result of this lookup does not decide the logon, unlike in domain_login_auto; the groups
    // only settle the supervisor right.
    plat::domain_user_groups((binding + id).c_str(), &directory_groups);
    directory_login_ = 1;
    logged_in_ = 1;
    if (directory_supervisor()) supervisor_on();
    else supervisor_off();
  }
  return r;
}
