#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/domain_auth.h"
#include "platform/ldap_dir.h"
#include "settings/users/secnames.h"
#include "settings/users/usr_security.h"
#include "settings/users/usr_services.h"
#include "support/activity_lines.h"
#include "support/const_texts_file.h"
#include "support/test_directory.h"
#include "support/usr_ctx_rig.h"

namespace {

namespace fs = std::filesystem;

// A real context (its environment keys, logical names and the users file's
// secured names as the settings and the users layer hold them) with the
// texts its message sink shows and the message of the users layer from the
// test's constant file.
class DIR_HOST : public USR_CTX_RIG {
 public:
  DIR_HOST() {
    texts.set(USR_MSG_DOMAIN_GROUPS, "Users message " + std::to_string(USR_MSG_DOMAIN_GROUPS));
    EXPECT_TRUE(texts.load(context().env)) << texts.error;
  }
  ~DIR_HOST() { secnames_free(); }
  // A secured name of the users file: the table filled again with every
  // name, as the users file's reader fills it.
  void secured(const std::string& name, const std::string& value) {
    secured_names[name] = value;
    secnames_free();
    for (const auto& [n, v] : secured_names)
      secnames_add(n.data(), static_cast<int32_t>(n.size()), v.data(), static_cast<int32_t>(v.size()));
  }
  void secured_clear() {
    secured_names.clear();
    secnames_free();
  }

  std::map<std::string, std::string> secured_names;
  CONST_TEXTS_FILE texts;
};

Mstring ms(const std::string& s) { return Mstring(s.c_str()); }
std::string padded(const std::string& s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }

// ---- completion and escaping ------------------------------------------------

TEST(LdapDnEscape, ConnectionStringDecidesWhetherToEscape) {
  struct row {
    const char* conn;
    std::string in, out;
  };
  const std::vector<row> rows = {
      {"cn=$USER$,dc=x", "Doe, John", "Doe\\, John"},
      {"CN=$USER$,dc=x", "#+=\\;\",<>", "\\#\\+\\=\\\\\\;\\\"\\,\\<\\>"},
      // Any attribute, not only cn and uid.
      {"mail=$USER$,dc=x", "a,b", "a\\,b"},
      {"uid=$USER$,dc=x", "a;b", "a\\;b"},
      // A value that already holds an escaped comma is escaped in full too:
      // its backslash is a character of the name.
      {"uid=$USER$,dc=x", "a\\,b", "a\\\\\\,b"},
      {"cn=$USER$", " lead", "\\ lead"},
      {"cn=$USER$", "trail ", "trail\\ "},
      {"cn=$USER$", "a*(b)", "a*(b)"},
      {"$USER$@example.test", "a,b", "a,b"},
      {"no equals sign", "a,b", "a,b"},
      {"", "a,b", "a,b"},
  };
  for (const auto& r : rows) {
    Mstring v = ms(r.in);
    ldap_dn_escape(v, r.conn);
    EXPECT_STREQ(v.c_str(), r.out.c_str()) << r.conn << " / " << r.in;
  }
  Mstring nul("a");
  nul.append_char('\0');
  nul.append("b");
  ldap_dn_escape(nul, "cn=$USER$");
  EXPECT_STREQ(nul.c_str(), "a\\00b");
}

TEST(LdapUserDn, CompletesThroughTheConnectionString) {
  DIR_HOST host;
  USR_SECURITY sec(host.ctx());
  host.name_set("PEOPLE", "ou=people,dc=example,dc=test");
  ASSERT_TRUE(host.env_set("LdapConnectionString", "cn=$USER$,%PEOPLE%"));
  struct row {
    std::string in, out;
  };
  const std::vector<row> rows = {
      {"alice", "cn=alice,ou=people,dc=example,dc=test"},
      {"Doe, John", "cn=Doe\\, John,ou=people,dc=example,dc=test"},
      {"x,ou=admins", "cn=x\\,ou\\=admins,ou=people,dc=example,dc=test"},
      {"$USER$", "cn=$USER$,ou=people,dc=example,dc=test"},  // replaced text is not searched again
      {"bob@example.test", "bob@example.test"},
      {"", ""},
  };
  for (const auto& r : rows) {
    Mstring u = ms(r.in);
    sec.ldap_user_dn(u);
    EXPECT_STREQ(u.c_str(), r.out.c_str()) << r.in;
  }
  ASSERT_TRUE(host.env_set("LdapConnectionString", "uid=$USER$+cn=$USER$,dc=x"));
  Mstring u("a+b");
  sec.ldap_user_dn(u);
  EXPECT_STREQ(u.c_str(), "uid=a\\+b+cn=a\\+b,dc=x");
  // Without a pattern the name is the whole distinguished name.
  ASSERT_TRUE(host.env_set("LdapConnectionString", ""));
  Mstring whole("cn=alice,dc=x");
  sec.ldap_user_dn(whole);
  EXPECT_STREQ(whole.c_str(), "cn=alice,dc=x");
}

// The context's logical names in the texts of the directory settings: a
// defined name gives its value, a secured name of the users file its value
// only in a forced translation, and a reference to an undefined name is cut
// out (an unset binding prefix or domain name adds nothing).
TEST(UsrNames, DefinedNamesAreSubstitutedAndUndefinedOnesCutOut) {
  DIR_HOST host;
  host.name_set("PEOPLE", "ou=people");
  host.secured("LDAP_PASS", "s3cret");
  struct row {
    const char* in;
    bool forced;
    const char* out;
  };
  for (const row& r : {row{"cn=a,%PEOPLE%", false, "cn=a,ou=people"}, row{"%Directory_Binding%alice", false, "alice"},
                       row{"%Domain_Name%", false, ""}, row{"%LDAP_PASS%", true, "s3cret"},
                       row{"%LDAP_USER%", true, ""}, row{"%PEOPLE%%NOSUCH%", true, "ou=people"}}) {
    const std::string got = r.forced ? usr_translate_forced(host.ctx(), r.in) : usr_translate_names(host.ctx(), r.in);
    EXPECT_EQ(got, r.out) << r.in;
  }
  EXPECT_EQ(usr_translate_names(host.ctx(), "%LDAP_PASS%").find("s3cret"), std::string::npos);
}

// ---- LDAP logins against the test server ---------------------------------------

class LdapLogin : public TEST_DIR_SUITE {
 protected:
  void SetUp() override {
    TEST_DIR_SUITE::SetUp();
    if (HasFatalFailure()) return;
    host.login_mode('L');
    ASSERT_TRUE(host.env_set("LdapAddress", "127.0.0.1:" + std::to_string(server_->port())));
    ASSERT_TRUE(host.env_set("LdapConnectionString", TEST_DIR_CONNECTION));
    ASSERT_TRUE(host.env_set("LdapDomainContext", "%GROUPS%"));
    ASSERT_TRUE(host.env_set("LdapTimeout", "10"));
    host.name_set("GROUPS", TEST_DIR_SUFFIX);
  }
  int logon(const std::string& user, const std::string& bind_user, const std::string& pw) {
    Mstring u = ms(user), b = ms(bind_user), p = ms(pw);
    return sec.ldap_logon(u, b, p);
  }
  std::vector<std::string> groups() {
    auto g = sec.directory_groups;
    std::sort(g.begin(), g.end());
    return g;
  }

  DIR_HOST host;
  USR_SECURITY sec{host.ctx()};
};

TEST_F(LdapLogin, OddNamesAreCompletedEscapedAndLoggedIn) {
  const auto& odd = test_dir_odd_users();
  for (size_t i = 0; i < odd.size(); ++i) {
    const std::string& name = odd[i].name;
    // Trailing blanks are removed by the logon; a NUL ends an engine string.
    if (name.back() == ' ' || name.find('\0') != std::string::npos) continue;
    ASSERT_EQ(logon(name, name, test_dir_odd_password(i)), 1) << name;
    std::vector<std::string> want = {"Sales"};
    if (odd[i].starred) want.push_back("Stars");
    EXPECT_EQ(groups(), want) << name;
    EXPECT_EQ(sec.logged_in(), 1);
    EXPECT_EQ(sec.user_position(), -1);
    EXPECT_EQ(sec.directory_error(), 0);
    EXPECT_EQ(sec.is_supervisor(), 0);
  }
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(LdapLogin, WrongAndEmptyPasswordsAreRefusedWithTheErrorText) {
  ASSERT_EQ(logon("alice", "alice", "alice-pw"), 1);
  ASSERT_EQ(sec.is_supervisor(), 1);
  {
    // The activity log's messages, the directory's settings made (a reload
    // of the settings would drop the log's file).
    ACTIVITY_LINES activity(host.context());
    for (const char* pw : {"wrong", "", "   "}) {
      host.messages.clear();
      activity.clear();
      EXPECT_EQ(logon("alice", "alice", pw), 0) << pw;
      EXPECT_EQ(sec.directory_error(), plat::LDAP_DIR_INVALID_CREDENTIALS);
      EXPECT_EQ(sec.logged_in(), 0);
      EXPECT_EQ(sec.is_supervisor(), 0);
      EXPECT_EQ(host.messages, std::vector<std::string>{"Invalid credentials"});
      EXPECT_EQ(activity.texts(), std::vector<std::string>{"Invalid credentials"});
    }
  }
  // A server that is not there: the client library's text.
  ASSERT_TRUE(host.env_set("LdapAddress", "127.0.0.1:1"));
  host.messages.clear();
  EXPECT_EQ(logon("alice", "alice", "alice-pw"), 0);
  EXPECT_LT(sec.directory_error(), 0);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], plat::ldap_error_text(sec.directory_error()));
}

TEST_F(LdapLogin, TextsGoToTheDirectoryInUtf8AndGroupsComeBackInAnsi) {
  ASSERT_EQ(logon("Jos\xe9", "Jos\xe9", "jos\xe9-pw"), 1);
  EXPECT_EQ(groups(), std::vector<std::string>{"\xc9quipe"});
}

TEST_F(LdapLogin, BlankUserCallsNothing) {
  sec.set_directory_error(7);
  ASSERT_TRUE(host.env_set("LdapAddress", "127.0.0.1:1"));
  EXPECT_EQ(logon("   ", "alice", "alice-pw"), 0);
  EXPECT_EQ(sec.directory_error(), 7);
  EXPECT_EQ(sec.user_position(), -1);
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(LdapLogin, GroupsAndTheSupervisorGroupSetting) {
  struct row {
    std::string user, bind, pw;
    std::vector<std::string> groups;
    int supervisor;
  };
  const std::vector<row> rows = {
      {"alice", "alice", "alice-pw", {"SUPERVISOR GROUP", "Sales"}, 1},
      // Only the group of exactly that name counts.
      {"carol", "carol", "carol-pw", {"SUPERVISOR GROUP2", "Supervisor Group"}, 0},
      // A name with "@" goes to the directory as it is.
      {"alice@example.test", "svc", TEST_DIR_SERVICE_PW, {"SUPERVISOR GROUP", "Sales"}, 1},
      {"bob", "svc", TEST_DIR_SERVICE_PW, {}, 0},  // completed to cn=bob: no such entry, no groups
  };
  for (const auto& r : rows) {
    ASSERT_EQ(logon(r.user, r.bind, r.pw), 1) << r.user;
    EXPECT_EQ(groups(), r.groups) << r.user;
    EXPECT_EQ(sec.is_supervisor(), r.supervisor) << r.user;
  }
  ASSERT_TRUE(host.env_set(USR_DIR_SUPER_GROUP_KEY, "Supervisor Group"));
  ASSERT_EQ(logon("carol", "carol", "carol-pw"), 1);
  EXPECT_EQ(sec.is_supervisor(), 1);
  ASSERT_EQ(logon("alice", "alice", "alice-pw"), 1);
  EXPECT_EQ(sec.is_supervisor(), 0);
  sec.groups_free();
  EXPECT_TRUE(sec.directory_groups.empty());
}

TEST_F(LdapLogin, AutomaticLoginWithTheServiceAccount) {
  const std::string me = plat::os_user_name();
  ASSERT_FALSE(me.empty());
  host.secured("LDAP_USER", "svc");
  host.secured("LDAP_PASS", TEST_DIR_SERVICE_PW);
  host.set_logon("someone", "OLDPW");
  ASSERT_EQ(sec.ldap_login_auto(), 1);
  EXPECT_EQ(sec.directory_login(), 1);
  EXPECT_EQ(sec.logged_in(), 1);
  EXPECT_EQ(std::string(host.logon_id(), 30), padded(me, 30));
  EXPECT_EQ(std::string(host.logon_name(), 30), padded(me, 30));
  // The service password is not kept in the logon block.
  EXPECT_EQ(std::string(host.logon_password(), 20), std::string(20, ' '));
  EXPECT_STREQ(host.password_text(), "");
  EXPECT_STREQ(host.user_text(), me.c_str());
  EXPECT_EQ(host.status, me);

  host.secured("LDAP_PASS", "wrong");
  host.messages.clear();
  EXPECT_EQ(sec.ldap_login_auto(), 0);
  EXPECT_EQ(sec.directory_login(), 0);
  EXPECT_EQ(std::string(host.logon_id(), 30), std::string(30, ' '));
  EXPECT_EQ(host.status, "");
  for (const auto& t : host.messages) EXPECT_EQ(t.find("wrong"), std::string::npos);
  // Without the service account nothing binds.
  host.secured_clear();
  EXPECT_EQ(sec.ldap_login_auto(), 0);
}

TEST_F(LdapLogin, LoginOfTheSecurityManagerGoesToTheDirectory) {
  std::string id = padded("alice", 30), pw = padded("alice-pw", 20), name(30, ' ');
  EXPECT_EQ(sec.login(id.data(), pw.data(), name.data(), 1, 0), 1);
  EXPECT_EQ(groups(), (std::vector<std::string>{"SUPERVISOR GROUP", "Sales"}));
  std::string bad = padded("wrong", 20);
  EXPECT_EQ(sec.login(id.data(), bad.data(), name.data(), 1, 0), 0);
}

// A directory on an address of this machine that is not a loopback one and
// offers no TLS: the bind goes only with "LdapAllowPlain".
class LdapPlainOffLoopback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    local_ = test_local_address();
    if (local_.empty()) return;
    server_ = new TEST_SLAPD;
    TEST_SLAPD_OPTIONS o;
    o.hosts = {local_};
    started_ = server_->start(TEST_DIR_SUFFIX, test_dir_entries(), o);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (local_.empty()) GTEST_SKIP() << "this machine has no address but loopback ones";
    ASSERT_TRUE(started_) << server_->error();
    host.login_mode('L');
    ASSERT_TRUE(host.env_set("LdapAddress", server_->address()));
    ASSERT_TRUE(host.env_set("LdapConnectionString", TEST_DIR_CONNECTION));
    ASSERT_TRUE(host.env_set("LdapDomainContext", TEST_DIR_SUFFIX));
  }
  static inline std::string local_;
  static inline TEST_SLAPD* server_ = nullptr;
  static inline bool started_ = false;
  DIR_HOST host;
  USR_SECURITY sec{host.ctx()};
};

TEST_F(LdapPlainOffLoopback, RefusedWithoutTheSettingAndTakenWithIt) {
  struct Case {
    const char* setting;
    int result;
  };
  for (const Case c : {Case{nullptr, 0}, Case{"N", 0}, Case{"Y", 1}, Case{"yes", 1}}) {
    if (c.setting) ASSERT_TRUE(host.env_set(USR_LDAP_ALLOW_PLAIN_KEY, c.setting));
    else ASSERT_TRUE(host.env_set(USR_LDAP_ALLOW_PLAIN_KEY, ""));
    host.messages.clear();
    Mstring u("alice"), b("alice"), p("alice-pw");
    EXPECT_EQ(sec.ldap_logon(u, b, p), c.result) << (c.setting ? c.setting : "unset");
    EXPECT_EQ(sec.directory_error(), c.result ? 0 : plat::LDAP_DIR_TLS_REQUIRED);
    EXPECT_EQ(host.messages.size(), c.result ? 0u : 1u);
  }
}

// ---- domain logins ----------------------------------------------------------

class DomainLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quarn_pam_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string check = dir_ + "/check.sh";
    {
      std::ofstream s(check);
      s << "#!/bin/sh\nIFS= read -r pw\n"
           "[ \"$PAM_USER\" = alice@corp.test ] && [ \"$pw\" = s3cret ] && exit 0\nexit 1\n";
    }
    fs::permissions(check, fs::perms::owner_all);
    std::ofstream(dir_ + "/quarn-test") << "auth required pam_exec.so quiet expose_authtok " << check
                                        << "\naccount required pam_permit.so\n";
    plat::domain_auth_configure("quarn-test", dir_);
    host.login_mode('D');
    host.name_set("Domain_Name", "corp.test");
  }
  void TearDown() override {
    plat::domain_auth_configure(plat::DOMAIN_PAM_SERVICE, "");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
  DIR_HOST host;
  USR_SECURITY sec{host.ctx()};
};

TEST_F(DomainLogin, LogonAcceptedAndRefused) {
  char id[31] = "alice   ", pw[21] = "s3cret  ";
  EXPECT_EQ(sec.domain_logon(id, pw), 1);
  EXPECT_STREQ(id, "alice");
  EXPECT_EQ(sec.directory_login(), 1);
  EXPECT_EQ(sec.logged_in(), 1);
  EXPECT_EQ(sec.user_position(), -1);

  USR_SECURITY other(host.ctx());
  char id2[31] = "alice", pw2[21] = "nope";
  EXPECT_EQ(other.domain_logon(id2, pw2), 0);
  EXPECT_EQ(other.logged_in(), 0);
  EXPECT_EQ(other.directory_login(), 0);
  EXPECT_EQ(other.user_position(), -1);
  host.name_drop("Domain_Name");  // without the domain the login name differs
  char id3[31] = "alice", pw3[21] = "s3cret";
  EXPECT_EQ(other.domain_logon(id3, pw3), 0);
}

TEST_F(DomainLogin, AutomaticLoginTakesTheGroupsOfTheSystemUser) {
  const std::string me = plat::os_user_name();
  std::vector<std::string> want;
  ASSERT_EQ(plat::domain_user_groups(me.c_str(), &want), 1);
  ASSERT_EQ(sec.domain_login_auto(), 1);
  EXPECT_EQ(sec.directory_groups, want);
  EXPECT_EQ(sec.directory_login(), 1);
  EXPECT_EQ(std::string(host.logon_id(), 30), padded(me, 30));
  EXPECT_EQ(std::string(host.logon_name(), 30), padded(me, 30));
  EXPECT_EQ(host.status, me);

  // Groups that cannot be read: message 1121, nobody logged in.
  host.name_set("Directory_Binding", "no-such-prefix-");
  USR_SECURITY other(host.ctx());
  EXPECT_EQ(other.domain_login_auto(), 0);
  EXPECT_EQ(host.messages, std::vector<std::string>{"Users message " + std::to_string(USR_MSG_DOMAIN_GROUPS)});
  EXPECT_EQ(other.logged_in(), 0);
  EXPECT_EQ(other.directory_login(), 0);
  EXPECT_EQ(std::string(host.logon_id(), 30), std::string(30, ' '));
  host.background(true);
  EXPECT_EQ(other.domain_login_auto(), 0);
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages.back(), "Users message " + std::to_string(USR_MSG_DOMAIN_GROUPS));
}

}  // namespace
