/*
 * Checks which section keys, setting numbers and environment variables count as secret, and that
 * masking cuts just the secret part out of a line. The lookups are asked by section and key, by
 * setting number and by variable name, with letter case varied. The last test adds rows to the
 * lookup tables while the process runs; the added arrays are static, so they outlive the test.
 */
#include "base/text/secret_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings/env_record.h"

namespace {

struct FIELD_CASE {
  const char* section;
  const char* key;
  // -1 means nothing secret, 0 the whole value, any other number the comma field counted from 1.
  int32_t field;
};

TEST(SecretFields, SectionsAndKeys) {
  const FIELD_CASE cases[] = {
      {"QUARN_ENV", "Password", 0},
      {"quarn_env", "PASSWORD  ", 0},
      {"QUARN_ENV", "SSLClientCertificatePassword", 0},
      {"QUARN_ENV", "User", -1},
      {"QUARN_LOGICAL_NAMES", "LDAP_PASS", 0},
      {"QUARN_LOGICAL_NAMES", "HOME", -1},
      {"QUARN_DATABASES", "AnyDb", 8},
      {"QUARN_SERVERS", "srv", 4},
      {"QUARN_SERVICES", "svc", 4},
      {"QUARN_PRINTERS", "lp", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(secret_field(c.section, c.key), c.field) << c.section << " " << c.key;
  EXPECT_EQ(secret_field(nullptr, "Password"), -1);
}

TEST(SecretFields, SettingNumbersMatchTheEnvironmentRecord) {
  EXPECT_TRUE(secret_setting(SET_PASSWORD_FIELD));
  EXPECT_TRUE(secret_setting(SET_PASSWORD_TEXT));
  EXPECT_TRUE(secret_setting(SET_SSL_CLIENT_CERT_PASSWORD));
  EXPECT_FALSE(secret_setting(SET_USER_NAME));
  EXPECT_FALSE(secret_setting(-1));
}

TEST(SecretFields, MaskRemovesTheFieldOnly) {
  std::string v = "a,b,c,d,e,f,g,hunter2,i";
  // Works in place and returns the new length: 23 characters less the seven of field 8 give 16.
  // The commas stay, so later fields keep their positions.
  int32_t n = secret_mask("QUARN_DATABASES", "db", v.data(), static_cast<int32_t>(v.size()));
  EXPECT_EQ(std::string(v.data(), static_cast<size_t>(n)), "a,b,c,d,e,f,g,,i");
  std::string short_line = "a,b";
  n = secret_mask("QUARN_DATABASES", "db", short_line.data(), 3);
  EXPECT_EQ(n, 3);
  std::string whole = "secret";
  EXPECT_EQ(secret_mask("QUARN_ENV", "Password", whole.data(), 6), 0);
  std::string plain = "x,y";
  EXPECT_EQ(secret_mask("QUARN_ENV", "User", plain.data(), 3), 3);
}

TEST(SecretFields, EnvironmentVariablesAndAddedRows) {
  EXPECT_TRUE(secret_env_var("QNSUPERPWD"));
  // The length ends the name after 10 characters, before "=x".
  EXPECT_TRUE(secret_env_var("QNSUPERPWD=x", 10));
  EXPECT_FALSE(secret_env_var("PATH"));
  // The database client libraries' password variables.
  for (const char* v : {"PGPASSWORD", "MYSQL_PWD", "ISC_PASSWORD", "SQLCMDPASSWORD"}) EXPECT_TRUE(secret_env_var(v)) << v;
  EXPECT_FALSE(secret_env_var("PGPASSFILE"));
  EXPECT_FALSE(secret_env_var("PGHOST"));
  static const SECRET_FIELD rows[] = {{"QUARN_JAVA", "KeyStorePassword", 0, -1}};
  secret_fields_add(rows, 1);
  EXPECT_EQ(secret_field("QUARN_JAVA", "keystorepassword"), 0);
  static const char* const vars[] = {"MY_TOKEN"};
  secret_env_vars_add(vars, 1);
  EXPECT_TRUE(secret_env_var("my_token"));
}

}  // namespace
