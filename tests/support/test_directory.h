// The small directory of users and groups that the directory-login tests
// load into their private slapd (support/test_slapd.h).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_slapd.h"

inline constexpr const char* TEST_DIR_SUFFIX = "dc=example,dc=test";
inline constexpr const char* TEST_DIR_PEOPLE = "ou=people,dc=example,dc=test";
inline constexpr const char* TEST_DIR_GROUPS = "ou=groups,dc=example,dc=test";
inline constexpr const char* TEST_DIR_CONNECTION = "cn=$USER$,ou=people,dc=example,dc=test";
inline constexpr const char* TEST_DIR_SERVICE_DN = "cn=svc,ou=people,dc=example,dc=test";
inline constexpr const char* TEST_DIR_SERVICE_PW = "svc-pw";

// A user stored under "cn=" + escaped + "," + TEST_DIR_PEOPLE; password
// "pw-" + index; member of "Sales" (and "Stars" when starred).
struct TEST_DIR_ODD_USER {
  std::string name;     // the raw cn value
  std::string escaped;  // the same value escaped by hand for a DN
  bool starred;
};

const std::vector<TEST_DIR_ODD_USER>& test_dir_odd_users();
std::string test_dir_odd_password(size_t index);

// alice: cn=alice (uid alice, mail alice@example.test, password "alice-pw"),
//        member of Sales and SUPERVISOR GROUP;
// bob:   uid=bob (password "bob-pw"), in Staff (posixGroup memberUid) and
//        Uniq (groupOfUniqueNames);
// carol: cn=carol (password "carol-pw"), member of "Supervisor Group" and
//        "SUPERVISOR GROUP2" only;
// José:  cn=José (UTF-8; password "josé-pw"), member of "Équipe";
// svc:   the service account.
std::vector<TEST_LDAP_ENTRY> test_dir_entries();

// A test suite whose tests share one private slapd loaded with the test
// directory; each test fails at once when the server did not start.
class TEST_DIR_SUITE : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TEST_SLAPD;
    started_ = server_->start(TEST_DIR_SUFFIX, test_dir_entries());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(started_) << "test LDAP server: " << server_->error(); }

  static inline TEST_SLAPD* server_ = nullptr;
  static inline bool started_ = false;
};
