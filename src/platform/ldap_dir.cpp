/*
 * Runs two kinds of directory query, the groups of a user and the values of an attribute, each on
 * a connection of its own that is closed on return. Both check their arguments and load the client
 * libraries first, then turn the address into URIs, get a connection that is encrypted or allowed
 * to be plain, bind, and only then search. That order matters: the bind sends the password, so the
 * decision about TLS has to be final before it. Connections and search results sit in owning
 * handles, so an early return with an error code releases them.
 */
#include "platform/ldap_dir.h"

#include <arpa/inet.h>
#include <ldap.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "platform/lazy/lazy_lib.h"

namespace plat {

std::string ldap_dn_value_escape(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '#': case '+': case '=': case '\\': case ';': case '"': case ',': case '<': case '>':
        out += '\\';
        out += c;
        break;
      case '\0':
        out += "\\00";
        break;
      case ' ':
        if (i == 0 || i + 1 == value.size()) out += '\\';
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Works in one pass over the input, so the backslashes it adds are not escaped again: "a*(b)"
// becomes "a\2a\28b\29".
std::string ldap_filter_value_escape(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (char c : value) {
    switch (c) {
      case '*': out += "\\2a"; break;
      case '(': out += "\\28"; break;
      case ')': out += "\\29"; break;
      case '\\': out += "\\5c"; break;
      case '\0': out += "\\00"; break;
      default: out += c;
    }
  }
  return out;
}

bool ldap_is_dn(const char* text) {
  if (!text || !*text) return false;
  LDAPDN dn = nullptr;
  if (ldap_str2dn(text, &dn, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS) return false;
  // An empty name parses without error but has no components, so success of the parse alone is not
  // enough.
  const bool ok = dn && dn[0];
  ldap_dnfree(dn);
  return ok;
}

namespace {

// Unbinding also frees the handle, so it is the one release for a connection, even for one that
// never got as far as connecting.
struct ldap_closer {
  void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using ldap_handle = std::unique_ptr<LDAP, ldap_closer>;

struct message_free {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using message_handle = std::unique_ptr<LDAPMessage, message_free>;

std::string address_uri(const char* address) {
  std::string a = address ? address : "";
  if (a.find("://") != std::string::npos) return a;
  // Space-separated host names each become an ldap:// URI.
  std::string out;
  size_t i = 0;
  while (i < a.size()) {
    while (i < a.size() && a[i] == ' ') ++i;
    size_t j = i;
    while (j < a.size() && a[j] != ' ') ++j;
    if (j > i) {
      if (!out.empty()) out += ' ';
      out += "ldap://" + a.substr(i, j - i);
    }
    i = j;
  }
  return out;
}

// The value of the first component when it is attribute `name`.
std::string first_rdn_value(const char* dn_text, const char* name) {
  LDAPDN dn = nullptr;
  std::string out;
  if (ldap_str2dn(dn_text, &dn, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS || !dn) return out;
  // Only the first attribute of the first component is looked at: "uid=jd,ou=staff" gives "jd" for
  // "uid" and nothing for "ou". The name is compared without regard to case.
  if (dn[0] && dn[0][0]) {
    LDAPAVA* ava = dn[0][0];
    if (ava->la_attr.bv_len == std::strlen(name) &&
        strncasecmp(ava->la_attr.bv_val, name, ava->la_attr.bv_len) == 0 && !(ava->la_flags & LDAP_AVA_BINARY))
      out.assign(ava->la_value.bv_val, ava->la_value.bv_len);
  }
  ldap_dnfree(dn);
  return out;
}

// Whether the connection's peer is this machine: a loopback address or a
// local socket. False when it cannot be told.
// The directory client libraries, loaded by the first query; one that cannot
// be loaded is reported through the load-failure hook.
bool directory_library() {
  // Both libraries must be present before any of their functions is called, because a stub that
  // finds no library ends the process. Asking here turns that into an ordinary error code.
  return lazy_available_or_report(QUARN_SONAME_LDAP) && lazy_available_or_report(QUARN_SONAME_LBER);
}

// Judges the address the socket is really connected to, not the configured host name, so it needs
// a handle that is already connected.
bool peer_is_local(LDAP* ld) {
  int fd = -1;
  if (ldap_get_option(ld, LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS || fd < 0) return false;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  if (peer.ss_family == AF_UNIX) return true;
  if (peer.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&peer);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&peer);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// A handle for the address with the query's options, connected; 0 or the
// code of the failure.
int connect_to(const std::string& uri, const LDAP_GROUPS_QUERY& q, ldap_handle* out) {
  LDAP* raw = nullptr;
  int rc = ldap_initialize(&raw, uri.c_str());
  if (rc != LDAP_SUCCESS) return rc;
  // Owned from here on, so the failure returns below release it.
  out->reset(raw);
  const int version = LDAP_VERSION3;
  ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
  // Referrals are not followed, so the queries stay with the server whose connection was checked.
  ldap_set_option(raw, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // The peer's certificate is checked on this connection whatever the
  // process-wide defaults (and the variables that set them) say.
  // The connection's own TLS context trusts what the process trusts.
  for (const int option : {LDAP_OPT_X_TLS_CACERTFILE, LDAP_OPT_X_TLS_CACERTDIR}) {
    char* value = nullptr;
    // A null handle reads the process-wide setting. The library returns an allocated copy, which
    // is freed once it has been set on this connection.
    if (ldap_get_option(nullptr, option, &value) == LDAP_OPT_SUCCESS && value) {
      ldap_set_option(raw, option, value);
      ldap_memfree(value);
    }
  }
  // The new context is built from the options set so far, so it has to come after the authorities
  // and the certificate demand. The 0 asks for a client context. If either call fails, nothing is
  // connected.
  const int demand = LDAP_OPT_X_TLS_DEMAND, server = 0;
  if (ldap_set_option(raw, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS ||
      ldap_set_option(raw, LDAP_OPT_X_TLS_NEWCTX, &server) != LDAP_OPT_SUCCESS)
    return LDAP_DIR_TLS_REQUIRED;
  if (q.timeout > 0) {
    timeval limit{q.timeout, 0};
    ldap_set_option(raw, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    ldap_set_option(raw, LDAP_OPT_TIMEOUT, &limit);
  }
  // Initializing opens no socket; connecting here gives the TLS and peer checks a live connection
  // to look at.
  return ldap_connect(raw);
}

// A connection protected by TLS (ldaps:// or StartTLS), or a plain one
// where that is allowed: 0 or the code of the failure.
int secure_connection(const std::string& uri, const LDAP_GROUPS_QUERY& q, ldap_handle* ld) {
  int rc = connect_to(uri, q, ld);
  if (rc != LDAP_SUCCESS) return rc;
  if (ldap_tls_inplace(ld->get())) return LDAP_SUCCESS;
  if (ldap_start_tls_s(ld->get(), nullptr, nullptr) == LDAP_SUCCESS) return LDAP_SUCCESS;
  // Without permission for plain text, a peer elsewhere ends the attempt here, before a second
  // connection is made.
  if (!q.allow_plain && !peer_is_local(ld->get())) return LDAP_DIR_TLS_REQUIRED;
  // The failed StartTLS may have spoiled the connection: a new one, plain,
  // to a peer that is checked again.
  ld->reset();
  rc = connect_to(uri, q, ld);
  if (rc != LDAP_SUCCESS) return rc;
  // The new connection may have reached another address of the same name, so the first answer
  // about the peer does not carry over.
  if (ldap_tls_inplace(ld->get()) || q.allow_plain || peer_is_local(ld->get())) return LDAP_SUCCESS;
  return LDAP_DIR_TLS_REQUIRED;
}

int search(LDAP* ld, const char* base, const std::string& filter, char** attrs, timeval* limit,
           message_handle* result) {
  LDAPMessage* res = nullptr;
  const int rc = ldap_search_ext_s(ld, base, LDAP_SCOPE_SUBTREE, filter.c_str(), attrs, 0, nullptr, nullptr,
                                   limit, 0, &res);
  // The library can hand back a result together with an error code, so it is owned before the code
  // is looked at.
  result->reset(res);
  return rc;
}

// A simple bind with the password used in place.
int simple_bind(LDAP* ld, const char* user, const char* password) {
  berval cred;
  cred.bv_val = const_cast<char*>(password);
  cred.bv_len = std::strlen(password);
  const int rc = ldap_sasl_bind_s(ld, user, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  cred.bv_val = nullptr;
  return rc;
}

}  // namespace

int ldap_user_groups(const LDAP_GROUPS_QUERY& q, std::vector<std::string>* groups) {
  if (groups) groups->clear();
  // An empty name or password would be an unauthenticated bind.
  if (!q.bind_user || !*q.bind_user || !q.bind_password || !*q.bind_password) return LDAP_DIR_INVALID_CREDENTIALS;
  if (!directory_library()) return LDAP_DIR_NO_LIBRARY;
  const std::string uri = address_uri(q.address);
  if (uri.empty()) return LDAP_DIR_PARAM_ERROR;

  ldap_handle ld;
  int rc = secure_connection(uri, q, &ld);
  if (rc != LDAP_SUCCESS) return rc;
  LDAP* raw = ld.get();
  timeval limit{q.timeout, 0};
  // A null limit leaves the search time to the library, where a zero one would be taken as a
  // limit.
  timeval* limit_ptr = q.timeout > 0 ? &limit : nullptr;

  rc = simple_bind(raw, q.bind_user, q.bind_password);
  if (rc != LDAP_SUCCESS) return rc;

  // Without a context, a user or a place for the groups, the call is a plain check of the
  // credentials, already answered by the bind.
  if (!q.context || !*q.context || !q.user || !*q.user || !groups) return LDAP_SUCCESS;

  // The user's distinguished name and login name.
  std::string dn, login;
  if (ldap_is_dn(q.user)) {
    dn = q.user;
    // Empty when the name does not begin with uid, and then the memberUid test is left out below.
    login = first_rdn_value(q.user, "uid");
  } else {
    login = q.user;
    const std::string v = ldap_filter_value_escape(login);
    const std::string f = "(|(uid=" + v + ")(mail=" + v + ")(userPrincipalName=" + v + "))";
    // Asks for no attributes, as only the entry's name is needed.
    char no_attrs[] = LDAP_NO_ATTRS;
    char* attrs[] = {no_attrs, nullptr};
    message_handle res;
    rc = search(raw, q.context, f, attrs, limit_ptr, &res);
    if (rc != LDAP_SUCCESS && rc != LDAP_NO_SUCH_OBJECT) return rc;
    // Two entries sharing a mail address would make the name ambiguous, so dn is set for exactly
    // one match. Otherwise the search goes on with the login name alone.
    if (res && ldap_count_entries(raw, res.get()) == 1) {
      char* found = ldap_get_dn(raw, ldap_first_entry(raw, res.get()));
      if (found) {
        dn = found;
        ldap_memfree(found);
      }
    }
  }

  std::string f = "(|";
  if (!dn.empty()) {
    // A distinguished name can itself hold backslashes or parentheses, so it is escaped as a
    // filter value too. For login "jd" found as "uid=jd,dc=x" the filter becomes
    // "(|(member=uid=jd,dc=x)(uniqueMember=uid=jd,dc=x)(memberUid=jd))".
    const std::string v = ldap_filter_value_escape(dn);
    f += "(member=" + v + ")(uniqueMember=" + v + ")";
  }
  if (!login.empty()) f += "(memberUid=" + ldap_filter_value_escape(login) + ")";
  f += ")";
  if (f == "(|)") return LDAP_SUCCESS;

  char cn[] = "cn";
  char* attrs[] = {cn, nullptr};
  message_handle res;
  rc = search(raw, q.context, f, attrs, limit_ptr, &res);
  if (rc == LDAP_NO_SUCH_OBJECT) return LDAP_SUCCESS;
  // When the server stops at its size limit, the entries it did send are still listed and the call
  // reports success.
  if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) return rc;
  for (LDAPMessage* e = ldap_first_entry(raw, res.get()); e; e = ldap_next_entry(raw, e)) {
    // The group's name: the cn of its own name component, else its first cn.
    char* entry_dn = ldap_get_dn(raw, e);
    std::string name = entry_dn ? first_rdn_value(entry_dn, "cn") : std::string();
    if (entry_dn) ldap_memfree(entry_dn);
    if (!name.empty()) {
      groups->push_back(std::move(name));
      continue;
    }
    berval** values = ldap_get_values_len(raw, e, "cn");
    if (values && values[0]) groups->emplace_back(values[0]->bv_val, values[0]->bv_len);
    ldap_value_free_len(values);
  }
  return LDAP_SUCCESS;
}

namespace {

// An attribute description: letters, digits and "-", or a dotted OID,
// with options after ";".
bool is_attribute_name(const char* name) {
  if (!name || !*name) return false;
  // The names go into the filter unescaped, so characters with a meaning there, such as "(", "="
  // and "*", must not get through. The cast keeps bytes above 127 from reaching isalnum as
  // negative numbers.
  for (const char* p = name; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '.' && *p != ';') return false;
  return true;
}

}  // namespace

int ldap_attribute_values(const LDAP_VALUES_QUERY& q, std::vector<std::string>* values) {
  if (values) values->clear();
  if (!q.bind_user || !*q.bind_user || !q.bind_password || !*q.bind_password) return LDAP_DIR_INVALID_CREDENTIALS;
  // Has to come before the check of the base, which already calls the library to parse it.
  if (!directory_library()) return LDAP_DIR_NO_LIBRARY;
  const bool has_filter = q.filter_attr && *q.filter_attr;
  if (!is_attribute_name(q.attribute) || (has_filter && !is_attribute_name(q.filter_attr)) ||
      (q.base && *q.base && !ldap_is_dn(q.base)))
    return LDAP_DIR_PARAM_ERROR;
  const std::string uri = address_uri(q.address);
  if (uri.empty()) return LDAP_DIR_PARAM_ERROR;
  // Carries only the connection settings; the bind below takes its account from q.
  LDAP_GROUPS_QUERY conn;
  conn.address = q.address;
  conn.timeout = q.timeout;
  conn.allow_plain = q.allow_plain;
  ldap_handle ld;
  int rc = secure_connection(uri, conn, &ld);
  if (rc != LDAP_SUCCESS) return rc;
  LDAP* raw = ld.get();
  rc = simple_bind(raw, q.bind_user, q.bind_password);
  if (rc != LDAP_SUCCESS) return rc;
  std::string filter = "(objectClass=*)";
  if (has_filter) {
    // For attribute "mail" and value "a*b" this builds "(mail=a\2ab)", which matches the literal
    // star instead of acting as a wildcard.
    filter.assign(1, '(');
    filter.append(q.filter_attr);
    filter.push_back('=');
    filter.append(ldap_filter_value_escape(q.filter_value ? q.filter_value : ""));
    filter.push_back(')');
  }
  const int scope = q.scope == 'B' ? LDAP_SCOPE_BASE : q.scope == 'O' ? LDAP_SCOPE_ONELEVEL : LDAP_SCOPE_SUBTREE;
  // The library wants writable text for the attribute list, so it gets a local copy that outlives
  // the search.
  std::string attr = q.attribute;
  char* attrs[] = {attr.data(), nullptr};
  timeval limit{q.timeout, 0};
  LDAPMessage* res = nullptr;
  rc = ldap_search_ext_s(raw, q.base ? q.base : "", scope, filter.c_str(), attrs, 0, nullptr, nullptr,
                         q.timeout > 0 ? &limit : nullptr, 0, &res);
  message_handle result(res);
  if (rc == LDAP_NO_SUCH_OBJECT) return LDAP_SUCCESS;
  if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) return rc;
  // With no place for the values the search still runs and its code is returned, but nothing is
  // read.
  for (LDAPMessage* e = ldap_first_entry(raw, result.get()); e && values; e = ldap_next_entry(raw, e)) {
    berval** vals = ldap_get_values_len(raw, e, q.attribute);
    // An entry without the attribute yields null and adds nothing. Values are copied by length, so
    // NUL bytes inside them survive.
    for (int i = 0; vals && vals[i]; ++i) values->emplace_back(vals[i]->bv_val, vals[i]->bv_len);
    ldap_value_free_len(vals);
  }
  return LDAP_SUCCESS;
}

// The layer's own codes are answered before the library is asked, so the text for a missing
// library does not itself need that library.
std::string ldap_error_text(int code) {
  if (code == 0) return std::string();
  if (code == LDAP_DIR_PARAM_ERROR) return "No directory server address";
  if (code == LDAP_DIR_NO_LIBRARY) return "The directory library cannot be loaded";
  if (code == LDAP_DIR_TLS_REQUIRED)
    return "The directory connection is not protected (no TLS): a plain bind goes only to this machine or with LdapAllowPlain";
  const char* t = ldap_err2string(code);
  return t ? t : "Unknown directory error";
}

}  // namespace plat
