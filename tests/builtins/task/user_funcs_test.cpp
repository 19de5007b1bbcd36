// The user and run-state functions through the interpreter: logins and the
// administration over a real users file named by the real context's
// settings (the start-up's tables answer the users layer; only the frame's
// status bar, which waits for the window system, is recorded), the
// languages of the INI file, the task names of a real task tree, and the
// systems list's entry of the application the frame has open (a
// builder-made control file opened by the frame).
#include "builtins/task/user_funcs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/frame/main_frame.h"
#include "builtins/task/rt_link.h"
#include "rt/ops/ops_rig.h"
#include "settings/ini/ini_file.h"
#include "settings/languages.h"
#include "settings/sys_sections.h"
#include "settings/users/secnames.h"
#include "settings/users/usr_file.h"
#include "settings/users/usr_security.h"
#include "support/app_run_rig.h"
#include "support/app_table_reset.h"
#include "support/const_texts_file.h"
#include "support/env_ini_file.h"
#include "support/exp_run.h"
#include "support/startup_context.h"

namespace {

enum : uint16_t {
  SYS = 63, PREF = 64, MENU = 65, PROG = 66, USERADD = 181, RIGHTADD = 182, GROUPADD = 183, SETLANG = 205,
  GETLANG = 206, LOGON = 215, USERDEL = 478, MINQUARN = 193, MAXQUARN = 194, RESQUARN = 195, CALLJS = 283,
  CALLOBJ = 284, MMSTOP = 292, CALLURL = 376, CALLPROGURL = 377,
};

// The application the frame opens: a main program that ends at once.
const char* const kStockApp = R"J({"name": "Stock", "database": "D",
  "programs": [{"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main"}}]})J";

std::vector<int32_t> g_shows;
std::string g_status;  // the user the frame's status bar shows

int g_menu_refreshes = 0;

class UserFuncs : public ::testing::Test {
 protected:
  UserFuncs()
      : ini("") {
    // The second application's control file is a flat file in the INI
    // file's folder (written by the test that opens it).
    ini.write("[QUARN_ENV]\nSupervisorPassword=SECRET\n"
              "[QUARN_LANGUAGE]\nDeutsch=de.trn\nFrancais=fr.trn\n"
              "[QUARN_SYSTEMS]\nSystem1=Sales,/apps/sales/,sales.ctl,1,,,0,0,0\n"
              "System2=Stock,/apps/stock/," + stock_ctl() + ",1,,,N,N,Y\n");
    texts.set(USR_TEXT_SUPER_ID, "SUPERVISOR").set(USR_TEXT_SUPER_NAME, "System supervisor")
        .set(USR_TEXT_SUPER_ID_H, "HSUPER").set(USR_TEXT_SUPER_NAME_H, "Hebrew supervisor")
        .set(USR_TEXT_SUPER_GROUP, "SUPERVISORS");
    EXPECT_TRUE(texts.load());
    usr_password_iterations_set(1000);
    // The users file of the context's settings, in a scratch folder.
    char tmpl[] = "/tmp/qn_usrf_XXXXXX";
    EXPECT_NE(::mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    users_path_ = folder_ + "/usr_std.dat";
    rig.ctx.env.runtime.set_str(SET_USERS_FILE, users_path_.c_str());
    rig.ctx.env.resolve(SET_USERS_FILE);
    rig.ctx.env.k.system_login = 'N';
    kept_background_ = env_globals().background_mode;
    env_globals().background_mode = 0;
    // The status bar of the frame waits for the window system: recorded.
    USR_FRAME_WINDOW_SERVICES frame = usr_frame_window_services();
    frame.status_user = [](GCTX*, const std::string& id) { g_status = id; };
    saved_frame_ = usr_frame_window_services_set(frame);
    g_status.clear();
  }
  void SetUp() override {
    ini_open(0);
    // The new users file takes the supervisor's password of the INI file.
    EXPECT_EQ(rig.ctx.security.file_open(0, 1), 1);
    rig.ctx.security.file_close(0);
    lang_list_load();
    system_table_load(nullptr);
    USER_BUILTIN_WINDOW_SERVICES s = user_builtin_window_services();
    s.menu_rights_refresh = [](EXP_CTX&) { ++g_menu_refreshes; };
    s.menu_path = [](EXP_CTX&) { return std::string("File;Reports;Invoices"); };
    s.frame_show = [](EXP_CTX&, int32_t code) {
      g_shows.push_back(code);
      return true;
    };
    g_shows.clear();
    saved_ = user_builtin_window_services_set(s);
    g_menu_refreshes = 0;
  }
  void TearDown() override {
    if (app_current() != 0) app_close(&rig.ctx, 1);
    app_table_reset();
    user_builtin_window_services_set(saved_);
    system_table_free();
    lang_list_free();
    ini_close();
    if (usr_file_is_open()) rig.ctx.security.file_close(0);
    usr_file_cache_drop();
    secnames_free();
    usr_frame_window_services_set(saved_frame_);
    env_globals().background_mode = kept_background_;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::string stock_ctl() const { return ini.dir() + "/stock.kvf"; }
  EXP_RESULT run(const XCODE& code, char want) { return exp_run(rig.ctx.evaluator, code, want); }
  bool logical(const XCODE& code) { return run(code, 'B').logical != 0; }
  std::string text(const XCODE& code) { return run(code, 'A').text; }
  bool logon(const char* id, const char* pw) { return logical(x_call(LOGON, {x_text(id), x_text(pw)})); }
  bool user_add(const char* id, const char* pw) {
    return logical(x_call(USERADD, {x_text(id), x_text(pw), x_text("Ann Smith"), x_text("")}));
  }
  std::string env_user() const {
    std::string s(rig.ctx.env.user_id, 30);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  ENV_INI_FILE ini;
  CONST_TEXTS_FILE texts;
  OPS_RIG rig;
  std::string folder_, users_path_;

 private:
  USR_FRAME_WINDOW_SERVICES saved_frame_;
  int kept_background_ = 0;
  USER_BUILTIN_WINDOW_SERVICES saved_;
};

TEST_F(UserFuncs, OnlyASupervisorAdministersTheUsers) {
  // Nobody is logged in: nothing may be changed.
  EXPECT_FALSE(user_add("ANN", "pw1"));
  EXPECT_TRUE(logon("SUPERVISOR", "secret"));
  EXPECT_EQ(env_user(), "SUPERVISOR");
  EXPECT_EQ(g_status, "SUPERVISOR");
  EXPECT_TRUE(user_add("ANN", "pw1  "));
  EXPECT_FALSE(user_add("ANN", "other"));  // already there
  EXPECT_FALSE(user_add("", "pw"));
  EXPECT_TRUE(logical(x_call(RIGHTADD, {x_text("ANN"), x_text("KEY1")})));
  EXPECT_FALSE(logical(x_call(RIGHTADD, {x_text("NOBODY"), x_text("KEY1")})));
  EXPECT_FALSE(logical(x_call(RIGHTADD, {x_text("   "), x_text("KEY1")})));
  EXPECT_FALSE(logical(x_call(GROUPADD, {x_text("ANN"), x_text("NO SUCH GROUP")})));
  // The new user logs in with the password given; a wrong one changes nothing.
  EXPECT_FALSE(logon("ANN", "wrong"));
  EXPECT_EQ(env_user(), "SUPERVISOR");
  EXPECT_FALSE(logon("ann", "PW1"));  // user ids keep their case
  EXPECT_TRUE(logon("ANN", "pw1"));    // passwords do not
  EXPECT_EQ(env_user(), "ANN");
  // Not a supervisor: refused.
  EXPECT_FALSE(user_add("BOB", "pw2"));
  EXPECT_FALSE(logical(x_call(USERDEL, {x_text("ANN")})));
  EXPECT_FALSE(logical(x_call(RIGHTADD, {x_text("ANN"), x_text("KEY2")})));
  // The supervisor removes the user, who can no longer log in.
  EXPECT_TRUE(logon("SUPERVISOR", "SECRET"));
  EXPECT_TRUE(logical(x_call(USERDEL, {x_text(" ANN ")})));
  EXPECT_FALSE(logical(x_call(USERDEL, {x_text("ANN")})));
  EXPECT_FALSE(logon("ANN", "PW1"));
  // Every login, accepted or refused, refreshed the menu bar.
  EXPECT_EQ(g_menu_refreshes, 6);
}

TEST_F(UserFuncs, ABlankLoginIsNoLogin) {
  EXPECT_FALSE(logon("", ""));
  EXPECT_FALSE(logon("SUPERVISOR", ""));
  EXPECT_EQ(env_user(), "");
}

TEST_F(UserFuncs, TheUsersFileHoldsNoPasswordInClear) {
  ASSERT_TRUE(logon("SUPERVISOR", "SECRET"));
  ASSERT_TRUE(user_add("CAROL", "Zebra42"));
  std::vector<char> bytes;
  if (FILE* f = std::fopen(users_path_.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  ASSERT_FALSE(bytes.empty());
  for (const std::string needle : {"ZEBRA42", "Zebra42"})
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()), bytes.end()) << needle;
  EXPECT_TRUE(logon("CAROL", "zebra42"));
}

TEST_F(UserFuncs, DirectoryLoginsKeepTheUsersFileUnchanged) {
  ASSERT_TRUE(logon("SUPERVISOR", "SECRET"));
  ASSERT_TRUE(user_add("DAN", "pw"));
  rig.ctx.env.k.system_login = 'L';
  EXPECT_FALSE(logical(x_call(USERDEL, {x_text("DAN")})));
  rig.ctx.env.k.system_login = 'D';
  EXPECT_FALSE(user_add("ERIN", "pw"));
  EXPECT_FALSE(logical(x_call(RIGHTADD, {x_text("DAN"), x_text("KEY1")})));
  rig.ctx.env.k.system_login = 'N';
  EXPECT_TRUE(logical(x_call(USERDEL, {x_text("DAN")})));
}

TEST_F(UserFuncs, LanguagesOfTheList) {
  EXPECT_EQ(text(x_call(GETLANG, {})), "");
  EXPECT_TRUE(logical(x_call(SETLANG, {x_text(" Deutsch ")})));
  EXPECT_EQ(text(x_call(GETLANG, {})), "Deutsch");
  EXPECT_TRUE(logical(x_call(SETLANG, {x_text("Deutsch")})));  // the current one
  EXPECT_FALSE(logical(x_call(SETLANG, {x_text("Klingon")})));
  EXPECT_FALSE(logical(x_call(SETLANG, {x_text("deutsch")})));  // exact names
  EXPECT_EQ(text(x_call(GETLANG, {})), "Deutsch");
  EXPECT_TRUE(logical(x_call(SETLANG, {x_text("Francais")})));
  EXPECT_EQ(text(x_call(GETLANG, {})), "Francais");
}

TEST_F(UserFuncs, SystemAndMenuOfTheRun) {
  EXPECT_EQ(text(x_call(SYS, {})), "");  // no application open
  EXPECT_EQ(text(x_call(PREF, {})), "");
  // The frame opens the second application of the list (its main program
  // runs and ends).
  ASSERT_EQ(app_run_write(kStockApp, stock_ctl()), "");
  int refused = 0;
  ASSERT_EQ(app_open(2, &refused, &rig.ctx, 1, 'N'), 0);
  ASSERT_EQ(app_current(), 2);
  EXPECT_EQ(text(x_call(SYS, {})), "Stock");
  EXPECT_EQ(text(x_call(PREF, {})), "/apps/stock/");
  // A list that no longer holds the open application's entry names none.
  system_table_free();
  EXPECT_EQ(text(x_call(SYS, {})), "");
  EXPECT_EQ(text(x_call(PREF, {})), "");
  system_table_load(nullptr);
  EXPECT_EQ(text(x_call(SYS, {})), "Stock");
  // Closed: none again.
  app_close(&rig.ctx, 1);
  EXPECT_EQ(app_current(), 0);
  EXPECT_EQ(text(x_call(SYS, {})), "");
  EXPECT_EQ(text(x_call(MENU, {})), "File;Reports;Invoices");
  env_globals().background_mode = 1;
  EXPECT_EQ(text(x_call(MENU, {})), "");
}

TEST_F(UserFuncs, ProgNamesTheTasksFromTheOutermost) {
  EXPECT_EQ(text(x_call(PROG, {})), "");
  auto named = [](RIG_TASK& t, const char* name) {
    std::memset(t.def->rec->image + TASK_REC::NAME_AT, ' ', TASK_REC::NAME_LEN);
    std::memcpy(t.def->rec->image + TASK_REC::NAME_AT, name, std::strlen(name));
  };
  RIG_TASK& main = rig.open('B', {});
  named(main, "Main");
  main.rt.rt_id = 1;
  EXPECT_EQ(text(x_call(PROG, {})), "");  // one level
  RIG_TASK& orders = rig.open('B', {});
  named(orders, "Orders");
  orders.rt.rt_id = 2;
  orders.rt.parent_id = 1;
  RIG_TASK& lines = rig.open('B', {});
  named(lines, "Order lines");
  lines.rt.rt_id = 3;
  lines.rt.parent_id = 2;
  EXPECT_EQ(text(x_call(PROG, {})), "Main;Orders;Order lines");
  // The flow monitor's path: the same names with its separator.
  EXPECT_EQ(prog_text_build(&rig.ctx, '.'), "Main.Orders.Order lines");
  // A task whose parent is not on the tree ends the walk.
  lines.rt.parent_id = 77;
  EXPECT_EQ(text(x_call(PROG, {})), "Order lines");
}

TEST_F(UserFuncs, TheFrameWindowAndTheEvents) {
  EXPECT_TRUE(logical(x_call(MINQUARN)));
  EXPECT_TRUE(logical(x_call(MAXQUARN)));
  EXPECT_TRUE(logical(x_call(RESQUARN)));
  EXPECT_EQ(g_shows, (std::vector<int32_t>{4, 3, 2}));
  env_globals().background_mode = 1;
  EXPECT_FALSE(logical(x_call(MINQUARN)));
  EXPECT_EQ(g_shows.size(), 3u);
  // MMStop posts the internal action that ends the marking.
  EXPECT_FALSE(rig.ctx.events.queued_event_exists(344, 0));
  EXPECT_TRUE(logical(x_call(MMSTOP)));
  EXPECT_EQ(rig.ctx.events.queue_count(), 1);
}

TEST_F(UserFuncs, CallsThisEngineDoesNotMakeAreNull) {
  for (const XCODE& call : {x_call(CALLJS, {x_text("f")}), x_call(CALLOBJ, {x_text("o")}),
                            x_call(CALLURL, {x_text("http://x"), x_text("")}),
                            x_call(CALLPROGURL, {x_text("a"), x_text("b"), x_text("c")})}) {
    const EXP_RESULT r = run(call, 'B');
    EXPECT_EQ(r.is_null, 1);
  }
}

}  // namespace
