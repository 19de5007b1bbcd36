/*
 * Checks password logon through PAM, the joining of login names, and the lookup of an account's
 * domain and groups. For the logon tests a fixture writes a script and two PAM service files to a
 * temporary directory, and each test points the platform code there with domain_auth_configure
 * before it calls domain_logon. That setting outlasts a single call, so the teardown puts the
 * default service back. The lookup tests use no fixture: they ask about the account that runs
 * them.
 */
#include "platform/domain_auth.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// A private PAM configuration: service "quarn-test" accepts "alice" with
// "s3cret" (checked by a script through pam_exec, which receives the
// password from our conversation) and "dave@corp.test" with "d-pw"; the
// service "quarn-deny" refuses everybody.
class DomainAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quarn_pam_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string check = dir_ + "/check.sh";
    {
      // The inner block closes the stream, so the script is complete before anything runs it. The
      // empty IFS and read -r keep blanks and backslashes of the password, which is why "s3cret "
      // with a trailing blank is refused.
      std::ofstream s(check);
      s << "#!/bin/sh\n"
           "IFS= read -r pw\n"
           "[ \"$PAM_USER\" = alice ] && [ \"$pw\" = s3cret ] && exit 0\n"
           "[ \"$PAM_USER\" = dave@corp.test ] && [ \"$pw\" = d-pw ] && exit 0\n"
           "exit 1\n";
    }
    // The script needs the execute bit, since pam_exec starts it as a program.
    fs::permissions(check, fs::perms::owner_all);
    {
      std::ofstream s(dir_ + "/quarn-test");
      // expose_authtok makes pam_exec hand the password to the script on standard input; an exit
      // status other than 0 fails the logon.
      s << "auth required pam_exec.so quiet expose_authtok " << check << "\n"
        << "account required pam_permit.so\n";
    }
    {
      std::ofstream s(dir_ + "/quarn-deny");
      // Authentication lets everybody pass here and the account step refuses, so a refusal under
      // this service shows that the account step is really asked.
      s << "auth required pam_permit.so\n"
        << "account required pam_deny.so\n";
    }
  }
  void TearDown() override {
    plat::domain_auth_configure(plat::DOMAIN_PAM_SERVICE, "");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(DomainAuth, LogonAcceptedAndRefused) {
  plat::domain_auth_configure("quarn-test", dir_);
  struct row {
    const char* domain;
    const char* user;
    const char* password;
    int want;
  };
  const row rows[] = {
      {"", "alice", "s3cret", 1},
      {nullptr, "alice", "s3cret", 1},
      {"", "alice", "wrong", 0},
      {"", "alice", "", 0},
      {"", "alice", "s3cret ", 0},
      {"", "bob", "s3cret", 0},
      {"", "", "s3cret", 0},
      {"corp.test", "dave", "d-pw", 1},
      {"", "dave@corp.test", "d-pw", 1},
      {"corp.test", "dave@corp.test", "d-pw", 1},
      {"", "dave", "d-pw", 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(plat::domain_logon(r.domain, r.user, r.password), r.want)
        << (r.domain ? r.domain : "(null)") << " / " << r.user << " / " << r.password;
}

TEST_F(DomainAuth, AccountCheckRefuses) {
  plat::domain_auth_configure("quarn-deny", dir_);
  EXPECT_EQ(plat::domain_logon("", "alice", "s3cret"), 0);
}

TEST(DomainNames, LoginNameJoinsTheDomain) {
  EXPECT_EQ(plat::domain_login_name("corp", "u"), "u@corp");
  EXPECT_EQ(plat::domain_login_name("", "u"), "u");
  EXPECT_EQ(plat::domain_login_name(nullptr, "u"), "u");
  // A name that brings its own domain, after an @ or before a backslash, goes unchanged and the
  // given domain is ignored.
  EXPECT_EQ(plat::domain_login_name("corp", "u@other"), "u@other");
  EXPECT_EQ(plat::domain_login_name("corp", "CORP\\u"), "CORP\\u");
}

// A local account, an unknown one and a bad buffer give no domain (and an
// empty text).
TEST(DomainNames, NoAccountDomainForLocalOrUnknownAccounts) {
  const std::string me = plat::os_user_name();
  ASSERT_FALSE(me.empty());
  if (me.find('@') != std::string::npos) GTEST_SKIP() << "the engine runs under a directory account";
  char out[64];
  struct lookup_case {
    const char* user;
    int32_t size;
  } cases[] = {{me.c_str(), 64}, {"no-such-user-quarn", 64}, {"", 64}, {nullptr, 64}, {me.c_str(), 1}};
  for (const lookup_case& c : cases) {
    // The fill with 'x' proves that the call itself wrote the NUL. With size 1 there is room for
    // nothing else.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(plat::domain_of_account(c.user, out, c.size), 0) << (c.user ? c.user : "(null)");
    EXPECT_EQ(out[0], '\0') << (c.user ? c.user : "(null)");
  }
  EXPECT_EQ(plat::domain_of_account(me.c_str(), nullptr, 64), 0);
}

TEST(DomainGroups, CurrentUsersGroupsFromTheNameService) {
  const std::string me = plat::os_user_name();
  ASSERT_FALSE(me.empty());
  std::vector<std::string> groups;
  ASSERT_EQ(plat::domain_user_groups(me.c_str(), &groups), 1);
  ASSERT_FALSE(groups.empty());
  // The primary group comes first; every supplementary group of the process
  // that the user database lists for the user is there too.
  const group* primary = getgrgid(getgid());
  // The entry lies in static storage that a later group lookup may overwrite, so it is used before
  // the next call.
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(groups.front(), primary->gr_name);
  // The primary group may also turn up among the supplementary ones and must still be listed once.
  EXPECT_EQ(std::count(groups.begin(), groups.end(), groups.front()), 1);

  // groups still holds the names from above, so finding it empty shows that a failed lookup clears
  // it.
  EXPECT_EQ(plat::domain_user_groups("no-such-user-quarn", &groups), 0);
  EXPECT_TRUE(groups.empty());
  EXPECT_EQ(plat::domain_user_groups("", &groups), 0);
}

}  // namespace
