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
    ASSERT_EQ(host.app_add({{1, "K1"}, {2, "K2"}, {3, "K3"}}, "ACC", "SUPERKEY"), 0);
    ASSERT_EQ(host.app_add({{10, "B1"}, {11, "B2"}}, ""), 1);
    host.current({0});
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
    host.current({c.slot});
    EXPECT_EQ(rights_check(sec, c.obj, -1), c.expect) << c.slot << "/" << c.obj;
  }
  host.current({0});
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
  host.current({1});
  EXPECT_FALSE(rights_super(sec));
  EXPECT_EQ(rights_check(sec, 11, -1), 0);
}

TEST_F(UsrRights, AccessKeysAndOpeningAnApplication) {
  // nobody logged in: the blank access key lets everybody in, ACC does not
  sec.force_logout();
  host.current({1});
  EXPECT_EQ(rights_app_load(sec), 1);
  host.current({0});
  EXPECT_EQ(rights_app_load(sec), 0);
  // logged in, opening the application again
  ASSERT_EQ(clerk_login(), 1);
  rights_close_all(sec);
  host.current({0});
  EXPECT_EQ(rights_app_load(sec), 1);
  EXPECT_EQ(rights_check(sec, 1, -1), 1);
  EXPECT_EQ(rights_check(sec, 3, -1), 0);
}

TEST_F(UsrRights, UnreadableFileDeniesTheLoad) {
  ASSERT_EQ(clerk_login(), 1);
  host.current({1});
  rights_app_close(sec);
  ASSERT_EQ(sec.rights.size(), 3u);
  host.use_path(host.folder);  // cannot be opened
  EXPECT_EQ(rights_app_load(sec), 0);
  EXPECT_EQ(sec.rights, std::vector<uint8_t>(3, 0));
  ASSERT_FALSE(host.messages.empty());
  EXPECT_EQ(host.messages.back(), msg(USR_MSG_FILE_ERROR));
}

TEST_F(UsrRights, ComponentRights) {
  // application 0 uses application 1 as its first component, which
  // publishes rights 10 and 11 as 50 and 51; the second is not loaded
  COMP_INFO used, unloaded;
  used.id = 1;
  used.name = "Branch";
  used.item_add(COMP_KIND_RGHT, 50, "Right 10");
  used.item_add(COMP_KIND_RGHT, 51, "Right 11");
  unloaded.id = 2;
  unloaded.name = "Other";
  unloaded.item_add(COMP_KIND_RGHT, 50, "Right 10");
  const std::vector<int32_t> g = host.comps(0, {{&used, 1}, {&unloaded, -1}});
  ASSERT_EQ(g.size(), 2u);
  ASSERT_EQ(clerk_login(), 1);
  host.current({0});
  EXPECT_EQ(rights_check(sec, 50, g[0]), 1);
  EXPECT_EQ(rights_check(sec, 51, g[0]), 0);
  EXPECT_EQ(rights_check(sec, 52, g[0]), 0);      // not published
  EXPECT_EQ(rights_check(sec, 50, g[1]), 0);      // not loaded
  EXPECT_EQ(rights_check(sec, 50, g[1] + 5), 1);  // unknown component
}

TEST_F(UsrRights, CacheInBackgroundMode) {
  host.background(true);
  ASSERT_EQ(clerk_login(), 1);
  EXPECT_EQ(USR_RGHT_CACHE::count(), 2);  // one per application slot
  EXPECT_EQ(rights_check(sec, 3, -1), 0);
  // the same load again comes from the cache
  rights_close_all(sec);
  host.current({0});
  EXPECT_EQ(rights_app_load(sec), 1);
  EXPECT_EQ(USR_RGHT_CACHE::count(), 2);
  EXPECT_EQ(rights_check(sec, 1, -1), 1);
  // a change of the file empties the cache; the next load reads the file
  host.set_logon("SUPERVISOR", "SECRET");
  ASSERT_TRUE(login_supervisor());
  ASSERT_EQ(grant(true, "CLERK", "K3"), 1);
  EXPECT_EQ(USR_RGHT_CACHE::count(), 0);
  ASSERT_EQ(clerk_login(), 1);
  host.current({0});
  EXPECT_EQ(rights_check(sec, 3, -1), 1);
  USR_RGHT_CACHE::clear();
}

TEST_F(UsrRights, FlagOperations) {
  ASSERT_EQ(clerk_login(), 1);
  host.current({0});
  rights_byte_set(sec, 2, 1);
  rights_byte_set(sec, 99, 1);  // ignored
  EXPECT_EQ(rights_check(sec, 3, -1), 1);
  rights_fill(sec, 0);
  EXPECT_EQ(rights_check(sec, 1, -1), 0);
  rights_fill(sec, 1);
  EXPECT_EQ(rights_check(sec, 1, -1), 1);
  host.current({1});
  EXPECT_EQ(rights_check(sec, 10, -1), 0);  // only the current block
  rights_team_set(sec);
  EXPECT_TRUE(rights_team(sec));
  rights_team_clear_all();
  EXPECT_FALSE(rights_team(sec));
}

}  // namespace

namespace {

// Rights after the paths that take an application's block away: a refused
// rights load, an unreadable users file and the forced logout. The block of
// the application concerned is gone, so its rights are denied; the other
// application's block is still found where it lies.
enum class block_path { refused, unreadable, forced_logout };
struct BlockCase {
  block_path path;
  bool with_second;
  int second_right_10;  // B1 of application 1 (the unreadable file zeroes every byte)
};

class UsrRightsWithoutBlock : public UsrRights, public ::testing::WithParamInterface<BlockCase> {
 protected:
  // Leaves slot 0 without its block.
  void take_block_away(const BlockCase& c) {
    if (!c.with_second) host.app_close(1);
    host.current({0});
    switch (c.path) {
      case block_path::refused: {
        // B1 (application 1) and K1, but not the access key of application 0
        ASSERT_EQ(add_user("TEMP", "pw"), 1);
        ASSERT_EQ(grant(true, "TEMP", "B1"), 1);
        ASSERT_EQ(grant(true, "TEMP", "K1"), 1);
        std::string i = padded("TEMP", 30), p = padded("PW", 20), n(30, ' ');
        EXPECT_EQ(sec.login_rights(i.data(), p.data(), n.data(), 0), 0) << "a refused load reported success";
        break;
      }
      case block_path::unreadable:
        ASSERT_EQ(clerk_login(), 1);
        rights_app_close(sec);
        host.use_path(host.folder);
        EXPECT_EQ(rights_app_load(sec), 0);
        break;
      case block_path::forced_logout:
        ASSERT_EQ(clerk_login(), 1);
        sec.force_logout();
        break;
    }
  }
};

TEST_F(UsrRights, ManagerThatNeverLoadedABlockDenies) {
  USR_SECURITY fresh(host.ctx());
  host.current({0});
  EXPECT_EQ(rights_check(fresh, 1, -1), 0);
  EXPECT_EQ(rights_check(fresh, 99, -1), 1);
  EXPECT_EQ(rights_app_offset(fresh, 1), 0);
}

std::string block_case_name(const ::testing::TestParamInfo<BlockCase>& info) {
  static const char* const names[] = {"Refused", "Unreadable", "ForcedLogout"};
  return std::string(names[static_cast<int>(info.param.path)]) +
         (info.param.with_second ? "TwoApplications" : "OneApplication");
}

TEST_P(UsrRightsWithoutBlock, ApplicationWithoutBlockDeniesItsRights) {
  const BlockCase& c = GetParam();
  take_block_away(c);
  ASSERT_FALSE(HasFatalFailure());
  host.current({0});
  for (int32_t obj : {1, 2, 3}) EXPECT_EQ(rights_check(sec, obj, -1), 0) << "right " << obj;
  EXPECT_EQ(rights_check(sec, 0, -1), 1);   // no right named
  EXPECT_EQ(rights_check(sec, 99, -1), 1);  // not in the table
  if (c.with_second) {
    EXPECT_EQ(rights_app_offset(sec, 1), 0);
    host.current({1});
    EXPECT_EQ(rights_check(sec, 10, -1), c.second_right_10);
    EXPECT_EQ(rights_check(sec, 11, -1), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, UsrRightsWithoutBlock,
                         ::testing::Values(BlockCase{block_path::refused, false, 0},
                                           BlockCase{block_path::refused, true, 1},
                                           BlockCase{block_path::unreadable, false, 0},
                                           BlockCase{block_path::unreadable, true, 0},
                                           BlockCase{block_path::forced_logout, false, 0},
                                           BlockCase{block_path::forced_logout, true, 1}),
                         block_case_name);

}  // namespace
