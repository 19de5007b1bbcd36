// The users layer's services: an installed table replaces the previous one,
// and the security manager's log-on block is the installed one.
#include <gtest/gtest.h>

#include <string>

#include "settings/users/usr_security.h"
#include "settings/users/usr_services.h"

namespace {

TEST(UsrServices, AnInstalledTableReplacesThePreviousOne) {
  USR_SECURITY sec;
  static char id[30], pw[20], name[30], note[256], user[USR_USER_TEXT_SIZE], password[USR_PASSWORD_TEXT_SIZE];
  USR_SERVICES s = usr_services();
  s.logon = [](GCTX*) { return USR_LOGON{id, pw, name, note, user, password}; };
  s.login_mode = [](GCTX*) { return 'U'; };
  const USR_SERVICES before = usr_services_set(s);
  EXPECT_NE(before.logon, s.logon);
  EXPECT_EQ(sec.logon().id, id);
  EXPECT_EQ(usr_login_mode(nullptr), 'U');
  const USR_SERVICES mine = usr_services_set(before);
  EXPECT_EQ(mine.login_mode, s.login_mode);
  EXPECT_EQ(usr_services().login_mode, before.login_mode);
  EXPECT_NE(sec.logon().id, id);
}

}  // namespace
