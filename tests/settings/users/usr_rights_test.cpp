#include "base/core/memory.h"
#include "usr_fixture.h"

namespace {

class UsrRights : public UsrTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(login_supervisor());
    host.set_logon("SUPERVISOR", "SECRET");
    ASSERT_EQ(add_user("CLERK", "pw"), 1);
    ASSERT_EQ(grant(true, "CLERK", "ACC"), 1);
    ASSERT_EQ(grant(true, "CLERK", "K1"), 1);
    add_group("SALES", {"K2", "B1"});
    ASSERT_EQ(grant(false, "CLERK", "SALES"), 1);
    // application 0: access key ACC; application 1: blank access key
    using H = FAKE_USR_CTX;
    host.app_add({H::right(1, "K1"), H::right(2, "K2"), H::right(3, "K3")}, H::keys("ACC", "SUPERKEY"));
    host.app_add({H::right(10, "B1"), H::right(11, "B2")}, H::keys(""));
    host.current = {0};
  }
  // Logs CLERK in with the rights of every open application.
  int clerk_login() {
    std::string i = padded("CLERK", 30), p = padded("PW", 20), n(30, ' ');
    host.set_logon("", "");
    const int r = sec.login(i.data(), p.data(), n.data(), 1, 0);
    host.set_logon("CLERK", "PW");
    return r;
  }
};

TEST_F(UsrRights, KeysAndGroupsAcrossTwoApplications) {
  ASSERT_EQ(clerk_login(), 1);
  EXPECT_EQ(rights_app_offset(sec, 1), 3);
  EXPECT_EQ(sec.rights.size(), 5u);
  struct Case { int32_t slot, obj; int expect; };
  const Case cases[] = {
      {0, 1, 1}, {0, 2, 1} /* group */, {0, 3, 0}, {0, 99, 1} /* not in the table */, {0, 0, 1},
      {0, RIGHT_NEVER_ALLOWED, 0}, {0, RIGHT_ALWAYS_ALLOWED, 1},
      {1, 10, 1}, {1, 11, 0},
  };
  for (const auto& c : cases) {
    host.current = {c.slot};
    EXPECT_EQ(rights_check(sec, c.obj, -1), c.expect) << c.slot << "/" << c.obj;
  }
  host.current = {0};
  EXPECT_EQ(rights_check_pair(sec, 0, -1, 3, -1), 0);
  EXPECT_EQ(rights_check_pair(sec, 0, -1, 0, -1), 1);
  char* text = rights_list_text(sec);
  EXPECT_STREQ(text, "1,2,");
  mem_release(text);
}

TEST_F(UsrRights, SuperRightAndReservedNumbers) {
  ASSERT_EQ(grant(true, "CLERK", "SUPERKEY"), 1);
  ASSERT_EQ(clerk_login(), 1);
  EXPECT_TRUE(rights_super(sec));
  EXPECT_EQ(rights_check(sec, 3, -1), 1);
  EXPECT_EQ(rights_check(sec, RIGHT_NEVER_ALLOWED, -1), 0);
  // a blank super right key grants nothing
  host.current = {1};
  EXPECT_FALSE(rights_super(sec));
  EXPECT_EQ(rights_check(sec, 11, -1), 0);
}

TEST_F(UsrRights, AccessKeysAndOpeningAnApplication) {
  // nobody logged in: the blank access key lets everybody in, ACC does not
  sec.force_logout();
  host.current = {1};
  EXPECT_EQ(rights_app_load(sec), 1);
  host.current = {0};
  EXPECT_EQ(rights_app_load(sec), 0);
  // logged in, opening the application again
  ASSERT_EQ(clerk_login(), 1);
  rights_close_all(sec);
  host.current = {0};
  EXPECT_EQ(rights_app_load(sec), 1);
  EXPECT_EQ(rights_check(sec, 1, -1), 1);
  EXPECT_EQ(rights_check(sec, 3, -1), 0);
}

TEST_F(UsrRights, UnreadableFileDeniesTheLoad) {
  ASSERT_EQ(clerk_login(), 1);
  host.current = {1};
  rights_app_close(sec);
  ASSERT_EQ(sec.rights.size(), 3u);
  host.path = host.folder;  // cannot be opened
  EXPECT_EQ(rights_app_load(sec), 0);
  EXPECT_EQ(sec.rights, std::vector<uint8_t>(3, 0));
  EXPECT_EQ(host.messages.back(), USR_MSG_FILE_ERROR);
}

TEST_F(UsrRights, ComponentRights) {
  // application 0 uses application 1 as component 0; component 1 is not loaded
  host.apps[0].components[0] = {1, {{50, 10}, {51, 11}}};
  host.apps[0].components[1] = {-1, {}};
  ASSERT_EQ(clerk_login(), 1);
  host.current = {0};
  EXPECT_EQ(rights_check(sec, 50, 0), 1);
  EXPECT_EQ(rights_check(sec, 51, 0), 0);
  EXPECT_EQ(rights_check(sec, 52, 0), 0);  // not published
  EXPECT_EQ(rights_check(sec, 50, 1), 0);  // not loaded
  EXPECT_EQ(rights_check(sec, 50, 7), 1);  // unknown component
}

TEST_F(UsrRights, CacheInBackgroundMode) {
  host.background = true;
  ASSERT_EQ(clerk_login(), 1);
  EXPECT_EQ(USR_RGHT_CACHE::count(), 2);  // one per application slot
  EXPECT_EQ(rights_check(sec, 3, -1), 0);
  // the same load again comes from the cache
  rights_close_all(sec);
  host.current = {0};
  EXPECT_EQ(rights_app_load(sec), 1);
  EXPECT_EQ(USR_RGHT_CACHE::count(), 2);
  EXPECT_EQ(rights_check(sec, 1, -1), 1);
  // a change of the file empties the cache; the next load reads the file
  host.set_logon("SUPERVISOR", "SECRET");
  ASSERT_TRUE(login_supervisor());
  ASSERT_EQ(grant(true, "CLERK", "K3"), 1);
  EXPECT_EQ(USR_RGHT_CACHE::count(), 0);
  ASSERT_EQ(clerk_login(), 1);
  host.current = {0};
  EXPECT_EQ(rights_check(sec, 3, -1), 1);
  USR_RGHT_CACHE::clear();
}

TEST_F(UsrRights, FlagOperations) {
  ASSERT_EQ(clerk_login(), 1);
  host.current = {0};
  rights_byte_set(sec, 2, 1);
  rights_byte_set(sec, 99, 1);  // ignored
  EXPECT_EQ(rights_check(sec, 3, -1), 1);
  rights_fill(sec, 0);
  EXPECT_EQ(rights_check(sec, 1, -1), 0);
  rights_fill(sec, 1);
  EXPECT_EQ(rights_check(sec, 1, -1), 1);
  host.current = {1};
  EXPECT_EQ(rights_check(sec, 10, -1), 0);  // only the current block
  rights_team_set(sec);
  EXPECT_TRUE(rights_team(sec));
  rights_team_clear_all();
  EXPECT_FALSE(rights_team(sec));
}

}  // namespace
