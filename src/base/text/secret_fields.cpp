/*
 * Decides which INI values, setting numbers and environment variables hold secrets, and cuts the
 * secret part out of a value. Lookups go through the built-in tables first and then through
 * entries added at run time, stopping at the first match. secret_mask builds on secret_field,
 * whose result is -1 for no secret, 0 for the whole value, or the 1-based number of a
 * comma-separated field. The added entries are shared by all callers without a lock, so additions
 * must not overlap with lookups.
 */
#include "base/text/secret_fields.h"

#include <cstring>
#include <vector>

#include "base/text/char_tables.h"

namespace {

// Setting numbers of the environment record (settings/env_record.h).
constexpr int32_t kSetPasswordField = 4;
constexpr int32_t kSetPasswordText = 7;
constexpr int32_t kSetSslClientCertPassword = 156;

const SECRET_FIELD kRows[] = {
    {"QUARN_ENV", "Password", 0, kSetPasswordField},
    {"QUARN_ENV", nullptr, -1, kSetPasswordText},  // the password typed at log-on: no INI key
    {"QUARN_ENV", "SSLClientCertificatePassword", 0, kSetSslClientCertPassword},
    {"QUARN_ENV", "SupervisorPassword", 0, -1},
    {"QUARN_ENV", "LdapBindPassword", 0, -1},
    {"QUARN_ENV", "LocalBrokerPassword", 0, -1},
    {"QUARN_LOGICAL_NAMES", "LDAP_PASS", 0, -1},
    {"QUARN_DATABASES", nullptr, 8, -1},
    {"QUARN_SERVERS", nullptr, 4, -1},
    {"QUARN_SERVICES", nullptr, 4, -1},
};

// The supervisor's password, and the password variables the database
// client libraries read (PostgreSQL, MySQL/MariaDB, Firebird, SQL Server's
// command-line client).
const char* const kEnvVars[] = {"QNSUPERPWD", "PGPASSWORD", "MYSQL_PWD", "ISC_PASSWORD", "SQLCMDPASSWORD"};

// A function-local static is built on first use, so rows can be added even during static
// initialisation elsewhere.
std::vector<const SECRET_FIELD*>& extra_rows() {
  static std::vector<const SECRET_FIELD*> rows;
  return rows;
}
std::vector<const char*>& extra_vars() {
  static std::vector<const char*> vars;
  return vars;
}

// Length without trailing blanks and tabs; leading ones still count, and null gives 0.
int32_t trimmed(const char* s) {
  if (!s) return 0;
  auto n = static_cast<int32_t>(std::strlen(s));
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
  return n;
}

int32_t row_match(const SECRET_FIELD& r, const char* section, int32_t sl, const char* key, int32_t kl) {
  // A negative field marks a row that only secret_setting can match.
  if (r.field < 0) return -1;
  if (!text_same_nocase(r.section, static_cast<int32_t>(std::strlen(r.section)), section, sl)) return -1;
  // A row without a key covers every key of its section.
  if (r.key && !text_same_nocase(r.key, static_cast<int32_t>(std::strlen(r.key)), key, kl)) return -1;
  return r.field;
}

// f returns true to stop the walk.
template <typename F>
void each_row(F f) {
  for (const SECRET_FIELD& r : kRows)
    if (f(r)) return;
  for (const SECRET_FIELD* r : extra_rows())
    if (f(*r)) return;
}

}  // namespace

int32_t secret_field(const char* section, const char* key) {
  if (!section || !key) return -1;
  const int32_t sl = trimmed(section), kl = trimmed(key);
  int32_t found = -1;
  each_row([&](const SECRET_FIELD& r) {
    found = row_match(r, section, sl, key, kl);
    return found >= 0;
  });
  return found;
}

bool secret_setting(int32_t number) {
  bool found = false;
  // The sign test keeps a number of -1 from matching rows that have no setting.
  each_row([&](const SECRET_FIELD& r) { return found = r.setting >= 0 && r.setting == number; });
  return found;
}

bool secret_env_var(const char* name, int32_t length) {
  if (!name) return false;
  // A negative length means a NUL-terminated name. Otherwise the name may be a slice:
  // "PGPASSWORD=x" with length 10 matches.
  if (length < 0) length = static_cast<int32_t>(std::strlen(name));
  for (const char* v : kEnvVars)
    if (text_same_nocase(v, static_cast<int32_t>(std::strlen(v)), name, length)) return true;
  for (const char* v : extra_vars())
    if (text_same_nocase(v, static_cast<int32_t>(std::strlen(v)), name, length)) return true;
  return false;
}

// Edits value in place and returns the new length without writing a NUL, so the caller must go by
// that length. With field 4, "a,b,c,pw,e" becomes "a,b,c,,e" and 10 becomes 8; the commas stay, so
// later fields keep their numbers.
int32_t secret_mask(const char* section, const char* key, char* value, int32_t length) {
  if (!value || length <= 0) return length < 0 ? 0 : length;
  const int32_t field = secret_field(section, key);
  if (field < 0) return length;
  if (field == 0) return 0;
  // The field's bounds: after the (field-1)th comma up to the next.
  int32_t start = 0, commas = 0;
  while (start < length && commas < field - 1) {
    if (value[start++] == ',') ++commas;
  }
  if (commas < field - 1) return length;  // the line has no such field
  int32_t end = start;
  while (end < length && value[end] != ',') ++end;
  std::memmove(value + start, value + end, static_cast<size_t>(length - end));
  return length - (end - start);
}

// Only pointers are kept, so the rows must outlive all later lookups.
void secret_fields_add(const SECRET_FIELD* rows, int32_t count) {
  for (int32_t i = 0; rows && i < count; ++i) extra_rows().push_back(rows + i);
}

// The array may go afterwards, but the strings must stay alive, and none may be null because
// lookups measure them with strlen.
void secret_env_vars_add(const char* const* names, int32_t count) {
  for (int32_t i = 0; names && i < count; ++i) extra_vars().push_back(names[i]);
}
