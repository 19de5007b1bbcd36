// The users layer's services over a real context: the security manager's
// log-on block is the fields of its context's environment record, and the
// log-in mode is the record's "SystemLogin".
#include <gtest/gtest.h>

#include <string>

#include "rt/run/gctx.h"
#include "settings/users/usr_security.h"
#include "settings/users/usr_services.h"

namespace {

TEST(UsrServices, TheLogonBlockIsTheContextsRecord) {
  GCTX ctx(GCTX_DEFAULT_ID);
  USR_SECURITY sec(&ctx);
  const USR_LOGON block = sec.logon();
  EXPECT_EQ(block.id, ctx.env.user_id);
  EXPECT_EQ(block.password, ctx.env.password);
  EXPECT_EQ(block.name, ctx.env.user_name);
  EXPECT_EQ(block.note, ctx.env.user_note);
  EXPECT_EQ(block.user_text, ctx.env.user_id_text);
  EXPECT_EQ(block.password_text, ctx.env.password_text);
  // What the security manager writes there is the record's.
  usr_logon_text_set(block.user_text, USR_USER_TEXT_SIZE, "clerk");
  EXPECT_STREQ(ctx.env.user_id_text, "clerk");
  // A manager without a context of its own asks the default context's.
  USR_SECURITY none;
  EXPECT_EQ(none.logon().id, ctx.env.user_id);
  EXPECT_EQ(none.logon().user_text, ctx.env.user_id_text);
}

TEST(UsrServices, TheLoginModeIsTheRecordsSystemLogin) {
  GCTX ctx(GCTX_DEFAULT_ID);
  const struct {
    char setting;
    char mode;
  } cases[] = {{'U', 'U'}, {'D', 'D'}, {'N', 'N'}, {0, 'N'}};
  for (const auto& c : cases) {
    ctx.env.k.system_login = c.setting;
    EXPECT_EQ(usr_login_mode(&ctx), c.mode) << static_cast<int>(c.setting);
  }
  ctx.env.k.system_login = 'U';
  EXPECT_EQ(usr_login_mode(nullptr), 'U');  // the default context's
}

}  // namespace
