/*
 * Answers group lookups and password checks by filling one LDAP query from the environment record
 * and making one bind per request. Both calls run their input through the same helpers: logical
 * names are translated, names are completed and turned into UTF-8, and the final query step wipes
 * the password text it was given. The state kept here is a process-wide started flag: a group
 * query sets it by itself, while a password check is refused until it is set. Settings are read
 * again for each request, so a changed environment counts from the next one.
 */
#include "fm/io/dir_services.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/hooks/env_access.h"
#include "base/sys/load_failure.h"
#include "base/text/utf8.h"
#include "fm/io/os_helpers.h"
#include "platform/ldap_dir.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/lognames.h"
#include "settings/users/usr_security.h"

namespace {

std::atomic<bool> g_started{false};

// The current environment goes first and the main one stands in for it; both may be absent, so
// callers test the result for null.
const ENV_RECORD* env() { return env_current() ? env_current() : env_main(); }

std::string text_of(const char* s) { return s ? s : ""; }

// The text with its logical names translated (forced: secured names give
// their values).
std::string translated(const std::string& text, bool forced) {
  // Longer text is cut to LOGNAMES_PATH_SIZE bytes; the extra byte is room for the terminator.
  char work[LOGNAMES_PATH_SIZE + 1] = {};
  std::snprintf(work, sizeof work, "%s", text.c_str());
  const int32_t n0 = static_cast<int32_t>(std::strlen(work));
  int32_t n = forced ? lognames_translate_forced(work, LOGNAMES_PATH_SIZE, n0, 1)
                     : lognames_translate(work, LOGNAMES_PATH_SIZE, n0, 0, nullptr, 1);
  // The length is clamped before it sizes the string: a negative result gives an empty text, and a
  // too large one cannot read past work.
  n = n < 0 ? 0 : n > LOGNAMES_PATH_SIZE ? LOGNAMES_PATH_SIZE : n;
  std::string out(work, static_cast<size_t>(n));
  // work may hold a translated password, so it is wiped before the stack space is used again.
  OPENSSL_cleanse(work, sizeof work);
  return out;
}

std::string trimmed(const char* s) {
  std::string t = text_of(s);
  const size_t first = t.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  t.erase(0, first);
  // A non-blank is known to exist here, so the search cannot come back empty. Only blanks are cut,
  // not tabs.
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

// Engine texts are in the ANSI code page, the directory's in UTF-8. The
// converter's copy is wiped (the text may be a password).
std::string utf8_of(const std::string& text) {
  if (text.empty()) return text;
  UTF8_STR u(nullptr);
  u.from_ansi(text.c_str(), static_cast<int32_t>(text.size()));
  std::string out(u.c_str(), u.length());
  if (u.length()) OPENSSL_cleanse(const_cast<char*>(u.c_str()), u.length());
  return out;
}
std::string ansi_of(const std::string& text) {
  UTF8_STR u(nullptr);
  u.assign(text.c_str());
  const char* a = u.to_ansi();
  return a ? a : "";
}

// A bind name: a distinguished name as it is; else through the connection
// pattern, else user@domain, else the name.
std::string bind_name(const std::string& user, const std::string& domain) {
  if (user.empty() || plat::ldap_is_dn(user.c_str())) return user;
  const ENV_RECORD* e = env();
  const std::string pattern = e ? text_of(e->k.ldap_connection_string) : "";
  if (pattern.find("$USER$") != std::string::npos) {
    // Only the user's text is escaped, and before it goes into the pattern, so the pattern's own
    // separators keep their meaning.
    Mstring value(user.c_str());
    ldap_dn_escape(value, pattern.c_str());
    Mstring result(pattern.c_str());
    result.replace_all("$USER$", value.c_str());
    return std::string(result.c_str(), result.length());
  }
  // The user ann with the domain SALES gives ann@SALES; a name that already holds an @ is kept.
  if (!domain.empty() && user.find('@') == std::string::npos) return user + "@" + domain;
  return user;
}

// One bind of the directory as bind_user, listing the groups of user under
// the context (an empty context: the bind alone). The password is wiped.
int directory_query(const std::string& context, const std::string& user, const std::string& bind_user,
                    std::string& password, std::vector<std::string>* groups) {
  const ENV_RECORD* e = env();
  const std::string address = e ? text_of(e->k.ldap_address) : "";
  plat::LDAP_GROUPS_QUERY q;
  // The query holds bare pointers into these strings, so they must stay alive and unchanged until
  // the call returns; the password is therefore wiped only after it.
  q.address = address.c_str();
  const char* timeout = env_value("LdapTimeout");
  q.timeout = timeout ? static_cast<int32_t>(std::strtol(timeout, nullptr, 10)) : 0;
  const char* plain = env_value(USR_LDAP_ALLOW_PLAIN_KEY);
  q.allow_plain = plain && (plain[0] == 'Y' || plain[0] == 'y');
  q.context = context.c_str();
  q.user = user.c_str();
  q.bind_user = bind_user.c_str();
  q.bind_password = password.c_str();
  int rc;
  {
    DLL_EXT_HOOK_SCOPE hook;  // a directory library that cannot load is reported
    rc = plat::ldap_user_groups(q, groups);
  }
  OPENSSL_cleanse(password.data(), password.size());
  return rc;
}

}  // namespace

void dir_services_start() {
  const ENV_RECORD* e = env();
  // Any other login mode leaves the flag as it was; only dir_services_stop clears it.
  if (e && e->k.system_login == 'D') g_started = true;
}

void dir_services_stop() { g_started = false; }

bool dir_services_started() { return g_started; }

int32_t dir_groups_of_user(std::vector<std::string>* list, int32_t* count, const char* user) {
  if (count) *count = 0;
  if (list) list->clear();
  g_started = true;
  const ENV_RECORD* e = env();
  std::string name = trimmed(user);
  if (name.empty()) name = os_user_name();
  // The binding is put straight in front of the name with no separator added: the binding "x-" and
  // the user ann look up "x-ann".
  const std::string who = utf8_of(translated(e ? text_of(e->k.directory_binding) : "", false) + name);
  const std::string context = utf8_of(translated(e ? text_of(e->k.ldap_domain_context) : "", false));
  // The empty domain keeps the service account from becoming user@domain; the connection pattern
  // still applies to it.
  const std::string service = utf8_of(bind_name(translated("%LDAP_USER%", true), ""));
  std::string secret = translated("%LDAP_PASS%", true);
  std::string password = utf8_of(secret);
  // Two copies of the password exist by now: this one is wiped here, the UTF-8 one by
  // directory_query.
  OPENSSL_cleanse(secret.data(), secret.size());

  std::vector<std::string> groups;
  const int rc = directory_query(context, who, service, password, &groups);
  if (rc != 0) return rc;
  if (count) *count = static_cast<int32_t>(groups.size());
  if (list)
    for (const std::string& g : groups) list->push_back(ansi_of(g));
  return 0;
}

int32_t dir_check(const char* user, const char* password) {
  if (!g_started) return DIR_NOT_STARTED;
  const ENV_RECORD* e = env();
  const std::string domain = translated(e ? text_of(e->k.domain_name) : "", false);
  const std::string who = utf8_of(bind_name(trimmed(user), domain));
  std::string secret = utf8_of(password ? password : "");
  std::vector<std::string> none;
  // The user is also the bind name, so the result of the bind is the answer to the check.
  return directory_query("", who, who, secret, &none);
}
