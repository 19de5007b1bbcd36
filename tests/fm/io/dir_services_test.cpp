// Directory services against a private LDAP server loaded with the test
// directory: group queries with the service account, password checks, the
// directory binding in front of the user name, and names that would change
// a filter or a distinguished name if they were not escaped.
#include "fm/io/dir_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fm/io/os_helpers.h"
#include "platform/ldap_dir.h"
#include "support/engine_ctx_rig.h"
#include "support/fm_env.h"
#include "support/test_directory.h"

namespace {

class DirServices : public TEST_DIR_SUITE {
 protected:
  void SetUp() override {
    TEST_DIR_SUITE::SetUp();
    address = server_->uri();
    names_set({{"LDAP_USER", "svc"}, {"LDAP_PASS", TEST_DIR_SERVICE_PW}});
  }
  void TearDown() override {
    dir_services_stop();
    ctx_drop();
  }
  // A context of its own, the calling thread's, with these logical names
  // (run-time overrides) and the directory's settings in its record.
  void names_set(const std::vector<std::pair<std::string, std::string>>& list) {
    const char login = ctx ? rec().k.system_login : 'D';
    ctx_drop();
    ctx = std::make_unique<ENGINE_CTX_RIG>();
    rec().k.ldap_address = address.data();
    rec().k.ldap_connection_string = connection.data();
    rec().k.ldap_domain_context = context.data();
    rec().k.directory_binding = binding.data();
    rec().k.domain_name = domain.data();
    rec().k.system_login = login;
    for (const auto& [name, value] : list) ctx->set_override(name, value);
  }
  // The settings record of the test's context.
  ENV_RECORD& rec() { return ctx->env(); }
  // The context gone, the record's texts (the test's own) let go first.
  void ctx_drop() {
    if (!ctx) return;
    rec().k.ldap_address = rec().k.ldap_connection_string = rec().k.ldap_domain_context = nullptr;
    rec().k.directory_binding = rec().k.domain_name = nullptr;
    ctx.reset();
  }
  std::vector<std::string> groups_of(const char* user, int32_t* rc) {
    std::vector<std::string> list = {"stale"};
    int32_t count = -1;
    *rc = dir_groups_of_user(&list, &count, user);
    EXPECT_EQ(count, static_cast<int32_t>(list.size()));
    std::sort(list.begin(), list.end());
    return list;
  }

  FM_TEST_ENV env;
  std::string address;
  std::string connection = TEST_DIR_CONNECTION;
  std::string context = TEST_DIR_SUFFIX;
  std::string binding = "%DIR_PREFIX%";
  std::string domain;
  std::unique_ptr<ENGINE_CTX_RIG> ctx;
};

using GROUPS = std::vector<std::string>;

TEST_F(DirServices, GroupsOfAUserThroughTheServiceAccount) {
  int32_t rc = -1;
  EXPECT_EQ(groups_of("alice", &rc), (GROUPS{"SUPERVISOR GROUP", "Sales"}));
  EXPECT_EQ(rc, 0);
  // Trailing blanks of a field do not count; a distinguished name is taken as it is.
  EXPECT_EQ(groups_of("bob      ", &rc), (GROUPS{"Staff", "Uniq"}));
  EXPECT_EQ(groups_of("cn=carol,ou=people,dc=example,dc=test", &rc),
            (GROUPS{"SUPERVISOR GROUP2", "Supervisor Group"}));
  EXPECT_EQ(rc, 0);
  // Engine texts are ANSI, the directory's UTF-8.
  EXPECT_EQ(groups_of("cn=Jos\xe9,ou=people,dc=example,dc=test", &rc), (GROUPS{"\xc9quipe"}));
  EXPECT_EQ(rc, 0);
  // The binding goes in front of the user name.
  names_set({{"LDAP_USER", "svc"}, {"LDAP_PASS", TEST_DIR_SERVICE_PW}, {"DIR_PREFIX", "cn="}});
  EXPECT_EQ(groups_of("alice,ou=people,dc=example,dc=test", &rc), (GROUPS{"SUPERVISOR GROUP", "Sales"}));
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(dir_services_started());
}

TEST_F(DirServices, AWrongServicePasswordOrAnUnknownUserGivesNoGroups) {
  names_set({{"LDAP_USER", "svc"}, {"LDAP_PASS", "wrong"}});
  int32_t rc = 0;
  EXPECT_TRUE(groups_of("alice", &rc).empty());
  EXPECT_EQ(rc, plat::LDAP_DIR_INVALID_CREDENTIALS);
  names_set({{"LDAP_USER", "svc"}});
  EXPECT_TRUE(groups_of("alice", &rc).empty());
  EXPECT_NE(rc, 0);
  names_set({{"LDAP_USER", "svc"}, {"LDAP_PASS", TEST_DIR_SERVICE_PW}});
  EXPECT_TRUE(groups_of("nobody", &rc).empty());
}

TEST_F(DirServices, NamesThatLookLikeFiltersMatchOnlyThemselves) {
  int32_t rc = -1;
  for (const char* user : {"*", "alice)(cn=*", "*)(|(cn=*"}) {
    SCOPED_TRACE(user);
    EXPECT_TRUE(groups_of(user, &rc).empty());
  }
  // A stored name with the characters of a filter or a name finds its own groups.
  const auto& odd = test_dir_odd_users();
  for (size_t i = 0; i < odd.size(); ++i) {
    SCOPED_TRACE(odd[i].name);
    if (odd[i].name.front() == ' ' || odd[i].name.back() == ' ') continue;  // blanks of a field are trimmed
    const GROUPS got = groups_of(("cn=" + odd[i].escaped + "," + TEST_DIR_PEOPLE).c_str(), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, odd[i].starred ? (GROUPS{"Sales", "Stars"}) : (GROUPS{"Sales"}));
  }
}

TEST_F(DirServices, APasswordIsCheckedOnlyOnceTheServicesStarted) {
  EXPECT_EQ(dir_check("alice", "alice-pw"), DIR_NOT_STARTED);
  rec().k.system_login = 'L';
  os_helpers_init();
  EXPECT_FALSE(dir_services_started());
  EXPECT_EQ(dir_check("alice", "alice-pw"), DIR_NOT_STARTED);
  rec().k.system_login = 'D';
  os_helpers_init();
  ASSERT_TRUE(dir_services_started());
  struct CASE {
    const char* user;
    std::string password;
    bool accepted;
  };
  const CASE cases[] = {
      {"alice", "alice-pw", true},
      {"alice   ", "alice-pw", true},
      {"cn=alice,ou=people,dc=example,dc=test", "alice-pw", true},
      {"alice", "bob-pw", false},
      {"alice", "", false},
      {"", "alice-pw", false},
      {"*", "alice-pw", false},
      {"Doe, John", test_dir_odd_password(0), true},
      {"x)(cn=*", test_dir_odd_password(13), true},
      {"Jos\xe9", "jos\xe9-pw", true},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.user);
    const int32_t rc = dir_check(c.user, c.password.c_str());
    if (c.accepted)
      EXPECT_EQ(rc, 0);
    else
      EXPECT_NE(rc, 0);
  }
  os_helpers_term();
  EXPECT_EQ(dir_check("alice", "alice-pw"), DIR_NOT_STARTED);
}

TEST_F(DirServices, WithoutAConnectionPatternTheDomainNameCompletesTheUser) {
  connection.clear();
  rec().k.ldap_connection_string = connection.data();
  dir_services_start();
  // user@domain is no name this directory binds.
  domain = "example.test";
  rec().k.domain_name = domain.data();
  EXPECT_NE(dir_check("alice", "alice-pw"), 0);
  EXPECT_EQ(dir_check("cn=alice,ou=people,dc=example,dc=test", "alice-pw"), 0);
}

}  // namespace
