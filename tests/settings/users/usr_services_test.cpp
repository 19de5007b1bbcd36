// The users layer without any services installed: every entry takes its
// documented default, and an installed table replaces the previous one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/loggw.h"
#include "settings/users/usr_rights.h"
#include "settings/users/usr_security.h"
#include "settings/users/usr_services.h"

namespace {

TEST(UsrServices, DefaultsWithoutATable) {
  ASSERT_EQ(usr_services().login_mode, nullptr);
  GCTX* none = nullptr;
  EXPECT_EQ(usr_login_mode(none), 'N');
  EXPECT_EQ(usr_users_path(none), "");
  EXPECT_EQ(usr_translate_forced(none, "%X%"), "%X%");
  EXPECT_FALSE(usr_background_mode(none));
  EXPECT_EQ(usr_env_value(none, "LdapAddress"), nullptr);
  EXPECT_EQ(usr_app_current(none), -1);
  EXPECT_FALSE(usr_app_used(none, 0));
  EXPECT_EQ(usr_app_right_count(none, 0), 0);
  EXPECT_EQ(usr_comp_app_slot(none, 0, 0), -1);
  // keys that no user key matches: no access granted by default
  const USR_APP_KEYS k = usr_app_keys(none, 0);
  for (const char* key : {k.access, k.super_right, k.public_access, k.team})
    for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<unsigned char>(key[i]), 0xFF);
  // messages go to the trace log
  std::vector<std::string> lines;
  loggw_sink old = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& l) { lines.push_back(l); });
  usr_message(none, USR_MSG_FILE_ERROR);
  usr_message_text(none, "a text");
  loggw_set_sink(old);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("1594"), std::string::npos);
  EXPECT_NE(lines[1].find("a text"), std::string::npos);
  // no application open: nothing to deny
  USR_SECURITY sec;
  EXPECT_EQ(rights_check(sec, 5, -1), 1);
}

TEST(UsrServices, ManagerWithoutALogonServiceKeepsItsOwnBlock) {
  USR_SECURITY sec;
  USR_LOGON l = sec.logon();
  EXPECT_EQ(std::string(l.id, 30), std::string(30, ' '));
  EXPECT_STREQ(l.user_text, "");
  usr_logon_text_set(l.user_text, USR_USER_TEXT_SIZE, std::string(40, 'x'));
  EXPECT_EQ(std::strlen(sec.logon().user_text), 30u);  // cut to its room

  static char id[30], pw[20], name[30], note[256], user[USR_USER_TEXT_SIZE], password[USR_PASSWORD_TEXT_SIZE];
  USR_SERVICES s;
  s.logon = [](GCTX*) { return USR_LOGON{id, pw, name, note, user, password}; };
  s.login_mode = [](GCTX*) { return 'U'; };
  const USR_SERVICES before = usr_services_set(s);
  EXPECT_EQ(before.logon, nullptr);
  EXPECT_EQ(sec.logon().id, id);
  EXPECT_EQ(usr_login_mode(nullptr), 'U');
  const USR_SERVICES mine = usr_services_set(before);
  EXPECT_EQ(mine.login_mode, s.login_mode);
  EXPECT_EQ(usr_login_mode(nullptr), 'N');
  EXPECT_NE(sec.logon().id, id);
}

}  // namespace
