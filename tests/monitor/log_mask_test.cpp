// Secrets kept out of log lines.
#include "monitor/log_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogMask, ValuesOfSecretKeysAreMasked) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Server=db;Uid=sa;Pwd=s3cret;Database=x", "Server=db;Uid=sa;Pwd=***;Database=x"},
      {"user=bob password=hunter2 host=h", "user=bob password=*** host=h"},
      {"PASSWORD = 'two words' end", "PASSWORD = '***' end"},
      {"Password=\"a;b\",next", "Password=\"***\",next"},
      {"LdapBindPassword=x&y=z", "LdapBindPassword=***&y=z"},
      {"SupervisorPassword=abc", "SupervisorPassword=***"},
      {"LDAP_PASS=abc)", "LDAP_PASS=***)"},
      {"SSLClientCertificatePassword=abc", "SSLClientCertificatePassword=***"},
      {"bindpw=abc credentials=def pass=ghi", "bindpw=*** credentials=*** pass=***"},
      {"db_passwd=1 userpwd=2", "db_passwd=*** userpwd=***"},
      {"password: abc", "password: ***"},
      {"pwd=a pwd=b", "pwd=*** pwd=***"},
      // Commas and ampersands end a value only before another pair.
      {"pwd=a,b", "pwd=***"},
      {"PWD=pa&ss", "PWD=***"},
      {"pwd=a,b,user=c", "pwd=***,user=c"},
      {"pwd=a&b&x=1", "pwd=***&x=1"},
      {"pwd=a, user=c", "pwd=***, user=c"},
      {"password=", "password="},
      {"password=***", "password=***"},
      // Not secrets: other keys, words without a value, a colon after a blank.
      {"user=bob host=h", "user=bob host=h"},
      {"Invalid USER/PASSWORD : Execution of application will be terminated.",
       "Invalid USER/PASSWORD : Execution of application will be terminated."},
      {"the password was wrong", "the password was wrong"},
      {"compass=north", "compass=north"},
      {"xpassword=1", "xpassword=***"},
      // Braced values of connection strings, values with blanks, passwords of
      // addresses, a colon after a blank.
      {"Uid=sa;Pwd={se;cret};Db=x", "Uid=sa;Pwd={***};Db=x"},
      {"Pwd={a}}b;c};Db=x", "Pwd={***};Db=x"},
      {"password=two words", "password=***"},
      {"password=two words host=h", "password=*** host=h"},
      {"connect postgresql://app:s3cret@db/app failed", "connect postgresql://app:***@db/app failed"},
      {"ldap://cn=admin:pw@dir:389 and http://host:80/x", "ldap://cn=admin:***@dir:389 and http://host:80/x"},
      {"Password : hunter2", "Password : ***"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    const bool changed = log_mask_secrets(text);
    EXPECT_EQ(text, c.out) << c.in;
    EXPECT_EQ(changed, std::string(c.in) != c.out) << c.in;
  }
}

TEST(LogMask, LineBreaksBecomeBlanks) {
  std::string text = "user bob\r\n01/01/2024 00:00:00.000     - forged\nmore";
  log_line_breaks_replace(text);
  EXPECT_EQ(text, "user bob  01/01/2024 00:00:00.000     - forged more");
  std::string ending = "ends here\n";  // a break that ends the text starts no line
  log_line_breaks_replace(ending);
  EXPECT_EQ(ending, "ends here\n");
}

TEST(LogMask, SecretKeys) {
  for (const char* key : {"Password", "pwd", "PWD", "LdapBindPassword", "LDAP_PASS", "bindpw", "DbPasswd"})
    EXPECT_TRUE(log_secret_key(key, std::string(key).size())) << key;
  for (const char* key : {"User", "Host", "passage", "compass", "pw", ""})
    EXPECT_FALSE(log_secret_key(key, std::string(key).size())) << key;
}

}  // namespace
