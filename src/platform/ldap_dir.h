// Directory service logins over LDAP (OpenLDAP client library).
//
// One call binds to the directory as a given account (simple bind) and
// lists the groups a user belongs to under a search context. Results are
// LDAP result codes: 0 success, positive codes from the server, negative
// ones from the client side (server down, time-out, ...).
//
// Binds are made over TLS: an ldaps:// connection, or StartTLS on ldap://
// (the server's certificate checked against the system's, or the OpenLDAP
// client configuration's, trusted authorities). Where StartTLS fails, a
// plain bind is made only to a server on this machine (a loopback or local
// socket peer) or where the caller allows it; otherwise the bind is refused
// with LDAP_DIR_TLS_REQUIRED before any credential is sent.
//
// Every value placed into a distinguished name or a search filter goes
// through the escapes below. A bind with an empty name or password (an
// unauthenticated bind, which a server answers with success) is refused
// before any connection is made. Passwords are used in place, never copied,
// logged or kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Code of a refused bind (wrong or empty password).
inline constexpr int LDAP_DIR_INVALID_CREDENTIALS = 49;
// Code of an argument the layer cannot use (empty address, ...).
inline constexpr int LDAP_DIR_PARAM_ERROR = -9;
// Code of a bind refused because the connection could not be protected
// (the protocol's "confidentiality required").
inline constexpr int LDAP_DIR_TLS_REQUIRED = 13;
// The directory client library cannot be loaded.
inline constexpr int LDAP_DIR_NO_LIBRARY = -90;

// An attribute value escaped for a distinguished name: the characters
// # + = \ ; " , < > get a backslash before them, a leading or trailing blank
// is escaped, and a NUL byte becomes \00.
std::string ldap_dn_value_escape(std::string_view value);
// A value escaped for a search filter: * ( ) \ and NUL become \2a \28 \29
// \5c \00.
std::string ldap_filter_value_escape(std::string_view value);
// Whether the text parses as a distinguished name of at least one
// attribute=value component.
bool ldap_is_dn(const char* text);

struct LDAP_GROUPS_QUERY {
  // "host", "host:port", or one or more ldap:// / ldaps:// URIs.
  const char* address = nullptr;
  // Base of the group search; empty: no groups are searched.
  const char* context = nullptr;
  // The user whose groups are listed: a distinguished name, or a login name
  // that is looked up (uid, mail or userPrincipalName) under the context.
  const char* user = nullptr;
  // The account that binds, and its password.
  const char* bind_user = nullptr;
  const char* bind_password = nullptr;
  // Seconds for connecting and for each operation; 0 or less: the client
  // library's default.
  int32_t timeout = 0;
  // Whether a bind may go in clear to a server off this machine that offers
  // no StartTLS ("LdapAllowPlain").
  bool allow_plain = false;
};

// Binds as the bind user and, on success, fills groups with the "cn" of
// every group entry (groupOfNames member, groupOfUniqueNames uniqueMember,
// posixGroup memberUid) that names the user. 0 or the LDAP result code;
// groups is cleared first.
int ldap_user_groups(const LDAP_GROUPS_QUERY& query, std::vector<std::string>* groups);

// One search for attribute values: entries under base (scope 'B' the base
// entry, 'O' one level, anything else the subtree) whose filter_attr equals
// filter_value (escaped here; no filter attribute: every entry), read as
// bind_user over the same protected connection as ldap_user_groups.
struct LDAP_VALUES_QUERY {
  const char* address = nullptr;
  const char* bind_user = nullptr;
  const char* bind_password = nullptr;
  const char* base = nullptr;
  char scope = 'S';
  const char* filter_attr = nullptr;
  const char* filter_value = nullptr;
  const char* attribute = nullptr;
  int32_t timeout = 0;
  bool allow_plain = false;
};

// Fills values with every value of the attribute in the matching entries,
// in the server's order. 0 or the LDAP result code (LDAP_DIR_PARAM_ERROR
// for a base that is not a distinguished name or an attribute name that is
// not one); values is cleared first. No matching entry is 0 with no values.
int ldap_attribute_values(const LDAP_VALUES_QUERY& query, std::vector<std::string>* values);

// The text of a result code; empty for 0.
std::string ldap_error_text(int code);

}  // namespace plat
