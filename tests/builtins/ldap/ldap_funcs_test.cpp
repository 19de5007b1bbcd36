// LDAPGet and LDAPError through the interpreter against a private slapd
// loaded with the test directory.
#include <cstring>
#include <string>

#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/users/usr_security.h"
#include "support/builtins_rig_fixture.h"
#include "support/test_directory.h"
#include "support/test_slapd.h"

namespace {

// One slapd is started for the whole suite, holding the test directory and one extra service
// account, and every lookup here runs through the interpreter. SetUp points LdapAddress, LDAP_USER
// and LDAP_PASS at that server before each test, so a test may override them without putting them
// back. A test looks up through get() and then calls error(), which reports on the lookup just
// made, so the order of the two matters.
enum : uint16_t { LDAPGET = 421, LDAPERROR = 452 };

constexpr const char* SERVICE_DN = "cn=q,dc=example,dc=test";
constexpr const char* SERVICE_PW = "q-pw";

class Ldap : public BuiltinsRigTest {
 protected:
  static void SetUpTestSuite() {
    BuiltinsRigTest::SetUpTestSuite();
    server_ = new TEST_SLAPD;
    // A service account whose name fits the 30 characters of %LDAP_USER%.
    std::vector<TEST_LDAP_ENTRY> entries = test_dir_entries();
    entries.push_back({SERVICE_DN, {{"objectClass", "inetOrgPerson"}, {"cn", "q"}, {"sn", "Service"},
                                    {"userPassword", SERVICE_PW}}});
    // The outcome is kept instead of asserted here, so that SetUp can fail each test with the
    // server's own error text.
    started_ = server_->start(TEST_DIR_SUFFIX, entries);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(started_) << "test LDAP server: " << server_->error();
    rt.context().env.apply_runtime_settings(("LdapAddress=" + server_->address()).c_str(), false);
    name_override("LDAP_USER", SERVICE_DN);
    name_override("LDAP_PASS", SERVICE_PW);
  }
  EXP_RESULT get(const char* base, const char* scope, const char* attr, const char* value, const char* wanted) {
    // The arguments are the search base, the scope, the attribute and value to match, and the
    // attribute wanted back.
    return run(x_call(LDAPGET, {x_text(base), x_text(scope), x_text(attr), x_text(value), x_text(wanted)}), 'A');
  }
  std::string error() {
    const EXP_RESULT r = run(x_call(LDAPERROR), 'A');
    // A null becomes a visible marker, so a test can tell it from an empty message.
    return r.is_null ? "<null>" : r.text;
  }

  static inline TEST_SLAPD* server_ = nullptr;
  static inline bool started_ = false;
};

TEST_F(Ldap, Answers) {
  // Trailing blanks count neither in the value nor in the wanted attribute's name.
  EXPECT_EQ(get(TEST_DIR_PEOPLE, "S", "uid", "alice  ", "mail  ").text, "alice@example.test");
  EXPECT_EQ(error(), "<null>");
  // With no attribute to match, a base scope reads the entry that the DN itself names.
  EXPECT_EQ(get((std::string("uid=bob,") + TEST_DIR_PEOPLE).c_str(), "Base", "", "", "cn").text, "Bob");
  // Every value of every entry, one per line.
  const std::string both = get(TEST_DIR_PEOPLE, "o", "sn", "Test", "uid").text;
  // LDAP promises no order for the entries it returns, so either order passes.
  EXPECT_TRUE(both == "alice\nbob" || both == "bob\nalice") << both;
  // A UTF-8 value comes back in the ANSI code page.
  EXPECT_EQ(get(TEST_DIR_PEOPLE, "S", "cn", "Jos\xe9", "cn").text, "Jos\xe9");
}

TEST_F(Ldap, NoAnswerIsNullCountedOnce) {
  const EXP_RESULT r = get(TEST_DIR_PEOPLE, "S", "uid", "nobody", "mail");
  EXPECT_TRUE(r.is_null);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.null_count, 1);
  // Finding nothing is a successful search: the result is null, but no error is left.
  EXPECT_EQ(error(), "<null>");
}

TEST_F(Ldap, FilterValuesCannotWidenTheSearch) {
  // Pasted unescaped into a filter, "*" would match every uid and ")(" would start a second
  // condition. The null result shows that they are compared as plain text.
  for (const char* v : {"*", "alice)(uid=*", "*)(|(objectClass=*"}) {
    EXPECT_TRUE(get(TEST_DIR_PEOPLE, "S", "uid", v, "mail").is_null) << v;
  }
  // Attribute names are names only.
  EXPECT_TRUE(get(TEST_DIR_PEOPLE, "S", "uid=*)(cn", "x", "mail").is_null);
  EXPECT_NE(error(), "<null>");
  EXPECT_TRUE(get("not a dn", "S", "uid", "alice", "mail").is_null);
  EXPECT_NE(error(), "<null>");
}

TEST_F(Ldap, WrongAccountGivesItsError) {
  name_override("LDAP_PASS", "wrong");
  EXPECT_TRUE(get(TEST_DIR_PEOPLE, "S", "uid", "alice", "mail").is_null);
  EXPECT_EQ(error(), "Invalid credentials");
  // Without an account nothing is asked of the server.
  name_override("LDAP_USER", "");
  name_override("LDAP_PASS", "");
  EXPECT_TRUE(get(TEST_DIR_PEOPLE, "S", "uid", "alice", "mail").is_null);
  EXPECT_EQ(error(), "Invalid credentials");
}

// A directory off this machine that offers no TLS gets a bind in clear
// only where "LdapAllowPlain" allows it.
TEST_F(Ldap, PlainBindsOffThisMachineNeedLdapAllowPlain) {
  const std::string local = test_local_address();
  if (local.empty()) GTEST_SKIP() << "this machine has no address but loopback ones";
  TEST_SLAPD remote;
  std::vector<TEST_LDAP_ENTRY> entries = test_dir_entries();
  entries.push_back({SERVICE_DN, {{"objectClass", "inetOrgPerson"}, {"cn", "q"}, {"sn", "Service"},
                                  {"userPassword", SERVICE_PW}}});
  TEST_SLAPD_OPTIONS options;
  // Listening on a non-loopback address makes the server count as another machine, although it
  // runs on this one.
  options.hosts = {local};
  ASSERT_TRUE(remote.start(TEST_DIR_SUFFIX, entries, options)) << remote.error();
  rt.context().env.apply_runtime_settings(("LdapAddress=" + remote.address()).c_str(), false);
  const auto allow = [](const char* value) {
    ini_lock();
    ini_write("QUARN_ENV", USR_LDAP_ALLOW_PLAIN_KEY, value, static_cast<int32_t>(std::strlen(value)), 0);
    ini_unlock();
  };
  allow("");
  EXPECT_TRUE(get(TEST_DIR_PEOPLE, "S", "uid", "alice", "mail").is_null);
  EXPECT_NE(error().find("LdapAllowPlain"), std::string::npos) << error();
  allow("Y");
  EXPECT_EQ(get(TEST_DIR_PEOPLE, "S", "uid", "alice", "mail").text, "alice@example.test");
  // SetUp does not reset this setting, so it is emptied here for the tests that follow.
  allow("");
}

}  // namespace
