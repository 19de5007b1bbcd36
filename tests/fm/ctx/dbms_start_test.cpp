// DBMS start, database and server resolution, the DBMS error text and the
// error report.
#include "fm/ctx/dbms_start.h"

#include <gtest/gtest.h>

#include <utility>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "gui/frame/startup.h"
#include "settings/env_sections.h"
#include "settings/srv_sections.h"
#include "support/background_mode_scope.h"
#include "support/const_texts_file.h"
#include "support/fm_ctx_fixture.h"
#include "support/fm_owner_ctx.h"
#include "support/monitor_file.h"

namespace {

class DbmsStart : public FM_CTX_FIXTURE {
 protected:
  void SetUp() override {
    FM_CTX_FIXTURE::SetUp();
    self() = this;
    saved_screens_ = fm_screens_services();
  }
  void TearDown() override {
    fm_screens_services_set(saved_screens_);
    FM_CTX_FIXTURE::TearDown();
  }
  static DbmsStart*& self() {
    static DbmsStart* p = nullptr;
    return p;
  }
  // The log-on dialog: answers from the test's fields.
  void dialog(bool confirm, const char* user, const char* password) {
    confirm_ = confirm;
    user_ = user;
    password_ = password;
    FM_SCREENS_SERVICES s = fm_screens_services();
    s.db_login_dialog = [](GCTX*, char* u, int32_t ur, char* p, int32_t pr, const char* db, const char*) {
      DbmsStart& t = *self();
      t.asked_.push_back(std::string(db) + " " + u);
      if (!t.confirm_) return 0;
      std::snprintf(u, static_cast<std::size_t>(ur), "%s", t.user_);
      std::snprintf(p, static_cast<std::size_t>(pr), "%s", t.password_);
      return 1;
    };
    fm_screens_services_set(s);
  }
  bool confirm_ = false;
  const char* user_ = "";
  const char* password_ = "";
  std::vector<std::string> asked_;
  FM_SCREENS_SERVICES saved_screens_;
};

}  // namespace

namespace {

// The engine's activity log, for the data layer's fatal road run in a
// death test's child: the process in the mode the scope sets, the report
// and the messages before it written by the real monitor into a file the
// parent reads after the child ended (the child is a fork: the file is the
// parent's).
class FATAL_LOG {
 public:
  // The frame runs without a window in background mode, as the start-up
  // makes it: a message goes to standard error and the error log.
  FATAL_LOG(ENV_RECORD& env, bool background)
      : mode_(background), frame_background_(std::exchange(startup_state().background, background ? 1 : 0)),
        log_(env) {
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  ~FATAL_LOG() { startup_state().background = frame_background_; }
  FATAL_LOG(const FATAL_LOG&) = delete;
  FATAL_LOG& operator=(const FATAL_LOG&) = delete;
  // The texts of the error lines and the clean-up's exit line, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const std::string& t : log_.texts()) {
      const size_t error = t.find(" ERROR >>>> ");
      if (error != std::string::npos) {
        std::string text = t.substr(error + 12);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out.push_back(text);
      } else if (t.find("Exiting Quarn") != std::string::npos) {
        out.push_back("exit");
      }
    }
    return out;
  }
  void clear() const { log_.clear(); }

 private:
  BACKGROUND_MODE_SCOPE mode_;
  int frame_background_;
  MONITOR_FILE log_;
};

using LINES = std::vector<std::string>;

}  // namespace

TEST_F(DbmsStart, StartsOncePerProcessAndMakesOneObjectPerContext) {
  EXPECT_EQ(dbms_start(*ctx, TGW_DBMS), 0);
  EXPECT_EQ(dbms_start(*ctx, TGW_DBMS), 0);
  FM_CTX second(nullptr);
  second.fm_init();
  EXPECT_EQ(dbms_start(second, TGW_DBMS), 0);
  EXPECT_EQ(gw->joined(), "init 4 600000\ncreate 1\ncreate 2\n");
  EXPECT_NE(dbms_object(*ctx, TGW_DBMS), nullptr);
  EXPECT_EQ(dbms_object(*ctx, TGW_DBMS2), nullptr);
  EXPECT_EQ(dbms_object(*ctx, 30), nullptr);
}

TEST_F(DbmsStart, RefusedStarts) {
  EXPECT_EQ(dbms_start(*ctx, 0), 1005);  // the placeholder
  // A gateway that accepts versions 9000 to 9300 cannot start.
  gw->entry.version_max = 9300;
  EXPECT_EQ(dbms_start(*ctx, TGW_DBMS), 1007);
  gw->entry.version_max = 9500;
  gw->entry.version_min = 9401;
  EXPECT_EQ(dbms_start(*ctx, TGW_DBMS), 1007);
  gw->entry.version_min = 9400;
  gw->answers["init"] = {17};
  EXPECT_EQ(dbms_start(*ctx, TGW_DBMS), 17);
  EXPECT_EQ(gw->entry.started, 0);
  EXPECT_EQ(dbms_object(*ctx, TGW_DBMS), nullptr);
  EXPECT_EQ(dbms_start(*ctx, TGW_DBMS), 0);  // a later start tries again
  EXPECT_EQ(gw->entry.started, 1);
}

TEST_F(DbmsStart, ActiveLogFileIsShownOnceAndTheDbmsStarts) {
  // The line stays a second: a wait on the timers of the context the data
  // layer's belongs to.
  FM_OWNER_CTX owner(ctx.get(), {});
  gw->answers["init"] = {36};
  uint32_t before = owner.now();
  EXPECT_EQ(dbms_start(*ctx, TGW_DBMS), 0);
  EXPECT_GE(owner.now() - before, 1000u);
  EXPECT_LT(owner.now() - before, 1100u);
  EXPECT_EQ(messages_.lines, (std::vector<std::string>{"status: Log file is active for DBMS : TESTDB0005"}));
  FM_CTX second(&owner.ctx);
  second.fm_init();
  messages_.lines.clear();
  before = owner.now();
  EXPECT_EQ(dbms_start(second, TGW_DBMS), 0);
  EXPECT_LT(owner.now() - before, 100u);
  EXPECT_TRUE(messages_.lines.empty());
  EXPECT_TRUE(owner.shown.lines.empty());
  EXPECT_EQ(gw->joined(), "init 4 600000\ncreate 1\ncreate 2\n");
}

TEST_F(DbmsStart, ActiveLogFileUnderTheMonitorSwitchesTheGatewayLogOff) {
  // The activity log's switch, as the monitor sets it.
  flwmtr_switch_on = 1;
  FM_OWNER_CTX owner(ctx.get(), {});
  gw->answers["init"] = {36};
  const uint32_t before = owner.now();
  EXPECT_EQ(dbms_start(*ctx, TGW_DBMS), 0);
  EXPECT_LT(owner.now() - before, 100u);  // no wait
  flwmtr_switch_on = 0;
  EXPECT_TRUE(messages_.lines.empty());
  EXPECT_EQ(gw->joined(), "init 4 600000\nlog mode 0\ncreate 1\n");
}

TEST_F(DbmsStart, PathsAndServerNames) {
  const struct {
    const char* name;
    const char* server;
    const char* rest;
  } cases[] = {{"(SRV1)dir/file", "SRV1", "dir/file"}, {"plain", "DEFAULT", "plain"}, {"(open", "", ""},
               {"()x", "", "x"}, {"", "DEFAULT", ""}};
  for (const auto& c : cases) {
    char server[FM_PATH_ROOM];
    const char* rest = nullptr;
    db_path_split(c.name, server, &rest);
    EXPECT_STREQ(server, c.server) << c.name;
    EXPECT_STREQ(rest, c.rest) << c.name;
  }
  char path[FM_PATH_ROOM], db[FM_PATH_ROOM];
  int32_t part = -1;
  db_file_path("(REMOTE)customers", path, &part, db, 0);
  EXPECT_STREQ(path, "(REMOTE)customers");
  EXPECT_EQ(part, 8);
  EXPECT_STREQ(db, "REMOTE");
}

TEST_F(DbmsStart, ServerResolution) {
  env_.rec.set_server_line("ALT", "1,NONE");
  env_.rec.set_server_line("FAR", "3,host:99");
  DB_DEF db{};
  db_def_init_default(&db);
  char path[FM_PATH_ROOM];
  SERVER_DEF* row = nullptr;
  // Without a server part the definition's own server serves.
  sect_text_set(&db.server, "ALT");
  EXPECT_EQ(db_server_resolve(*ctx, "customers", &db, &row, nullptr, path), 0);
  EXPECT_STREQ(row->name, "ALT");
  EXPECT_STREQ(path, "customers");
  // A server in parentheses replaces it.
  EXPECT_EQ(db_server_resolve(*ctx, "(DEFAULT)t2", nullptr, &row, nullptr, path), 0);
  EXPECT_STREQ(row->name, "DEFAULT");
  EXPECT_STREQ(path, "t2");
  EXPECT_EQ(db_server_resolve(*ctx, "(NOSUCH)t", &db, &row, nullptr, path), 1001);
  EXPECT_EQ(db_server_resolve(*ctx, "(broken", nullptr, &row, nullptr, path), 1001);
  // A remote server cannot be reached without its communication gateway.
  EXPECT_EQ(db_server_resolve(*ctx, "(FAR)t", nullptr, &row, nullptr, path), 4001);
  db_entry_free(&db);
  EXPECT_EQ(db_server_type(*ctx, "SALES", &row), 0);
  EXPECT_STREQ(row->name, "DEFAULT");
}

// The server a context resolved last serves its next resolution only while
// the name names no logical name, the server text and the settings record
// are the same and no server row changed: each case's answer is what a
// context that kept nothing resolves.
TEST_F(DbmsStart, AKeptServerServesOnlyWhileNoServerRowChanged) {
  env_.rec.set_server_line("ALT", "1,NONE");
  DB_DEF db{};
  db_def_init_default(&db);
  const struct {
    const char* what;
    std::function<void()> change;
    const char* name;
    const char* server;  // the database copy's own server, null: none
    bool as_is;          // the row found last is taken without a look-up
  } cases[] = {
      {"first resolution", [] {}, "customers", nullptr, false},
      {"nothing changed", [] {}, "customers", nullptr, true},
      {"another table of the same server", [] {}, "orders", nullptr, true},
      {"a server row written", [&] { env_.rec.set_server_line("ALT", "1,NONE"); }, "customers", nullptr, false},
      {"nothing changed since", [] {}, "customers", nullptr, true},
      {"the name's own server", [] {}, "(ALT)customers", nullptr, false},
      {"the copy's own server, the one found last", [] {}, "customers", "ALT", true},
      {"the default server again", [] {}, "customers", nullptr, false},
      {"the copy's own server", [] {}, "customers", "ALT", false},
      {"the context's servers freed and made again",
       [&] {
         env_.rec.free_servers();
         env_.rec.set_server_line("DEFAULT", "1,NONE");
         env_.rec.set_server_line("ALT", "1,NONE");
       },
       "customers", "ALT", false},
      {"a server row written by another thread",
       [&] { std::thread([&] { env_.rec.set_server_line("ALT", "1,NONE"); }).join(); }, "customers", "ALT", false},
      {"the row of the name replaced", [&] { env_.rec.set_server_line("DEFAULT", "1,NONE"); }, "customers", nullptr,
       false},
      {"a name naming a logical name", [] {}, "%NOSRV%customers", nullptr, true},
      {"a bare logical name", [] {}, "$NOSRV/customers", nullptr, true},
      {"a plain name again", [] {}, "customers", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sect_text_set(&db.server, c.server ? c.server : "");
    const SERVER_DEF* before = ctx->server_found;
    const uint64_t changes = ctx->server_changes;
    c.change();
    char path[FM_PATH_ROOM];
    SERVER_DEF* row = nullptr;
    int32_t index = -1;
    ASSERT_EQ(db_server_resolve(*ctx, c.name, &db, &row, &index, path), 0);
    EXPECT_EQ(ctx->server_changes == changes && row == before, c.as_is);
    // A name with a logical name is split anew at every resolution.
    const bool plain = !std::strchr(c.name, '%') && !std::strchr(c.name, '$');
    EXPECT_EQ(ctx->server_name[0] != 0, plain);
    FM_CTX fresh(nullptr);
    fresh.fm_init();
    DB_DEF copy{};
    db_def_init_default(&copy);
    sect_text_set(&copy.server, c.server ? c.server : "");
    char fresh_path[FM_PATH_ROOM];
    SERVER_DEF* fresh_row = nullptr;
    int32_t fresh_index = -1;
    ASSERT_EQ(db_server_resolve(fresh, c.name, &copy, &fresh_row, &fresh_index, fresh_path), 0);
    EXPECT_EQ(row, fresh_row);
    EXPECT_EQ(index, fresh_index);
    EXPECT_STREQ(path, fresh_path);
    EXPECT_STREQ(db.server, copy.server);
    db_entry_free(&copy);
    fresh.fm_term();
  }
  db_entry_free(&db);
}

TEST_F(DbmsStart, DatabaseRowOfASource) {
  env_.rec.set_database_line("LOGGED", "5,,,,,/srv/data/x,user1,pw,,,,,,,OPT=1");
  FM_TEST_TABLE t("customers", "logged");  // found without regard to case
  DB_DEF out{};
  ASSERT_EQ(db_def_for_source(*ctx, &t.src.d, &out, 0), 0);
  EXPECT_STREQ(out.location, "/srv/data/x");
  EXPECT_STREQ(out.options, "OPT=1");
  EXPECT_EQ(out.dbms, TGW_DBMS);
  EXPECT_STREQ(out.user, "user1");
  db_entry_free(&out);
  FM_TEST_TABLE none("customers", "NOWHERE");
  EXPECT_EQ(db_def_for_source(*ctx, &none.src.d, &out, 0), 1005);
  ASSERT_EQ(db_def_for_source(*ctx, &t.src.d, &out, 1), 0);
  EXPECT_EQ(out.location, nullptr);  // flags only
  db_entry_free(&out);
}

// The database row's texts through the logical names: a text without a
// reference is kept without its trailing blanks, as its translation gives
// it; one with a reference to a name nobody defines keeps the reference.
TEST_F(DbmsStart, DatabaseTextsWithAndWithoutReferences) {
  env_.rec.set_database_line("NAMED", "5,,,,,%NODATA%/x  ,user2   ,pw,,,,,,,OPT=$NONE$");
  FM_TEST_TABLE t("customers", "NAMED");
  DB_DEF out{};
  ASSERT_EQ(db_def_for_source(*ctx, &t.src.d, &out, 0), 0);
  EXPECT_STREQ(out.location, "%NODATA%/x");
  EXPECT_STREQ(out.user, "user2");
  EXPECT_STREQ(out.password, "pw");
  EXPECT_STREQ(out.options, "OPT=$NONE$");
  db_entry_free(&out);
}

// The row a context found last serves its next look-up only while the
// data source, its database's name, the settings record and every row are
// as they were: each case's answer is what a fresh look-up finds (a row
// freed and made again is never the freed one).
TEST_F(DbmsStart, AKeptRowServesOnlyWhileNoRowChanged) {
  env_.rec.set_database_line("KEPT", "5,,,,,/srv/kept");
  FM_TEST_TABLE t("customers", "KEPT");
  FM_TEST_TABLE other_source("customers", "KEPT");
  const auto rename = [&](const char* name) {
    dsrc_def_text_set(name, static_cast<int32_t>(std::strlen(name)), &t.src.d, 0, DSRC_TEXT_DATABASE);
  };
  const struct {
    const char* what;
    std::function<void()> change;
    bool as_is;  // the kept row is taken without a look-up
    FM_TEST_TABLE* source;
  } cases[] = {
      {"first look-up", [] {}, false, &t},
      {"nothing changed", [] {}, true, &t},
      {"the row written", [&] { env_.rec.set_database_line("KEPT", "5,,,,,/srv/moved"); }, false, &t},
      {"another row made", [&] { env_.rec.set_database_line("SECOND", "5,,,,,/srv/second"); }, false, &t},
      {"nothing changed since", [] {}, true, &t},
      {"the rows freed and made again",
       [&] {
         env_.rec.free_databases();
         env_.rec.set_database_line("SECOND", "5,,,,,/srv/second");
         env_.rec.set_database_line("KEPT", "5,,,,,/srv/again");
       },
       false, &t},
      {"the row written by another thread",
       [&] { std::thread([&] { env_.rec.set_database_line("KEPT", "5,,,,,/srv/thread"); }).join(); }, false, &t},
      {"the source names another database", [&] { rename("SECOND"); }, false, &t},
      {"the name with trailing blanks", [&] { rename("SECOND   "); }, true, &t},
      {"a name no row has", [&] { rename("NOWHERE"); }, false, &t},
      {"the name back", [&] { rename("KEPT"); }, false, &t},
      {"another data source of that name", [] {}, false, &other_source},
      {"the rows freed", [&] { env_.rec.free_databases(); }, false, &t},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DB_DEF* before = ctx->row_found;
    const DSRC_DEF* source = ctx->row_def;
    const uint64_t changes = ctx->row_changes;
    c.change();
    const DB_DEF* kept = db_row_kept(*ctx, &c.source->src.d);
    EXPECT_EQ(kept, db_row_for_source(&c.source->src.d));
    EXPECT_EQ(ctx->row_changes == changes && kept == before && source == ctx->row_def, c.as_is);
    EXPECT_EQ(ctx->row_def, &c.source->src.d);
    if (kept) {
      uint8_t dbms = 0;
      std::string fresh;
      ASSERT_EQ(db_location_for_source(*ctx, &c.source->src.d, &dbms, &fresh), 0);
      EXPECT_EQ(db_location_kept(*ctx, &c.source->src.d, &dbms), fresh);
    }
  }
}

// A kept copy of a database row brought up to the row gives what a fresh
// copy gives, whatever its texts held before; a row whose text names a
// logical name is refused and the copy left as it was.
TEST_F(DbmsStart, AKeptCopyBroughtUpToItsRowEqualsAFreshCopy) {
  const std::string long_text(300, 'x');
  const struct {
    std::string before, after;  // the location and user fields of the line
    bool plain;
  } cases[] = {
      {"/srv/a,u1", "/srv/a,u1", true},
      {"/srv/ab,u1", "/srv/a,u1", true},
      {"/srv,u", "/srv/a,u1", true},
      {"/srv/a,u1", "/srv/a   ,u1  ", true},
      {"/srv/a,u1", ",", true},
      {",", "/srv/b,u2", true},
      {"/srv/a,u1", long_text + ",u1", true},
      {long_text + ",u1", "/srv/a,u1", true},
      {"/srv/a,u1", "%DATA%/a,u1", false},
      {"/srv/a,u1", "/srv/a,u$1", false},
      {"/srv/a b,u1", "/srv/a,u1", true},
      {"/srv/a,u1", "/srv/a b  ,u1", true},
      {"/srv/a,u1", "   ,u1", true},
      {"/srv/a,u1", "$X,u1", false},
      {"/srv/a,u1", "/srv/a  %,u1", false},
  };
  FM_TEST_TABLE t("customers", "KEPT");
  auto texts = [](const DB_DEF& d) {
    std::vector<std::string> v;
    for (const char* p : {d.name, d.text_a, d.server, d.text_b, d.text_c, d.location, d.user, d.password, d.text_d,
                          d.options, d.sql_text_a, d.sql_text_b})
      v.push_back(p ? p : "<null>");
    v.push_back(d.file_name);
    return v;
  };
  for (const auto& c : cases) {
    env_.rec.set_database_line("KEPT", ("5,,,,," + c.before + ",pw,,,,,,,OPT=1").c_str());
    DB_DEF kept{};
    ASSERT_EQ(db_def_for_source(*ctx, &t.src.d, &kept, 0), 0);
    const std::vector<std::string> before = texts(kept);
    env_.rec.set_database_line("KEPT", ("5,,,,," + c.after + ",pw,,,,,,,OPT=1").c_str());
    const DB_DEF* row = db_row_for_source(&t.src.d);
    ASSERT_NE(row, nullptr);
    DB_DEF fresh{};
    ASSERT_EQ(db_def_for_source(*ctx, &t.src.d, &fresh, 0), 0);
    EXPECT_EQ(db_def_refresh(*row, &kept), c.plain) << c.after;
    EXPECT_EQ(texts(kept), c.plain ? texts(fresh) : before) << c.before << " -> " << c.after;
    db_entry_free(&kept);
    db_entry_free(&fresh);
  }
}

// A copy brought up to its row keeps the row's change count while the
// server resolved for a path is the one a path without a server gives it
// (the row's, else the default one); another server, or an accepted log-on,
// makes it a copy of its own (count 0). A refused log-on changes nothing.
TEST_F(DbmsStart, ACopyChangedOnItsOwnNoLongerReadsAsItsRow) {
  env_.rec.set_server_line("SECOND", "1,NONE");
  const struct {
    const char* server;  // the row's
    const char* path;
    bool kept;
  } cases[] = {
      {"", "orders", true},
      {"", "(DEFAULT)orders", true},
      {"", "(SECOND)orders", false},
      {"SECOND", "orders", true},
      {"SECOND", "(SECOND)orders", true},
      {"SECOND", "(DEFAULT)orders", true},
      {"DEFAULT", "(SECOND)orders", false},
  };
  FM_TEST_TABLE t;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + c.path);
    env_.rec.set_database_line("SALES", (std::string("5,,") + c.server + ",,,/data/sales").c_str());
    const DB_DEF* row = db_row_for_source(&t.src.d);
    ASSERT_NE(row, nullptr);
    DB_DEF copy{};
    ASSERT_EQ(db_def_for_source(*ctx, &t.src.d, &copy, 0), 0);
    EXPECT_NE(copy.stamp, row->stamp);
    ASSERT_TRUE(db_def_refresh(*row, &copy));
    EXPECT_EQ(copy.stamp, row->stamp);
    char path[FM_PATH_ROOM];
    SERVER_DEF* server = nullptr;
    int32_t index = 0;
    ASSERT_EQ(db_server_resolve(*ctx, c.path, &copy, &server, &index, path), 0);
    EXPECT_EQ(copy.stamp == row->stamp, c.kept) << copy.server;
    // Resolved again after a refresh to the row, the same path gives the
    // same server: a kept count stands for exactly that.
    DB_DEF fresh{};
    ASSERT_EQ(db_def_for_source(*ctx, &t.src.d, &fresh, 0), 0);
    ASSERT_EQ(db_server_resolve(*ctx, c.path, &fresh, &server, &index, path), 0);
    EXPECT_STREQ(copy.server, fresh.server);
    db_entry_free(&fresh);
    db_entry_free(&copy);
  }
  DB_DEF copy{};
  ASSERT_EQ(db_def_for_source(*ctx, &t.src.d, &copy, 0), 0);
  ASSERT_TRUE(db_def_refresh(*db_row_for_source(&t.src.d), &copy));
  const uint64_t stamp = copy.stamp;
  dialog(false, "", "");
  EXPECT_EQ(fm_logon_ask(*ctx, &copy), 63);
  EXPECT_EQ(copy.stamp, stamp);
  dialog(true, "scott", "tiger");
  EXPECT_EQ(fm_logon_ask(*ctx, &copy), 0);
  EXPECT_EQ(copy.stamp, 0u);
  EXPECT_STREQ(copy.user, "scott");
  db_entry_free(&copy);
}

TEST_F(DbmsStart, ErrorTextWithLogOnLoop) {
  gw->error_text = "disk full   ";
  gw->native_error = -17;
  char text[DSRC_TEXT_ROOM];
  int32_t native = 0;
  EXPECT_EQ(dbms_error_text(*ctx, "SALES", text, &native, 1), 0);
  EXPECT_STREQ(text, "disk full");
  EXPECT_EQ(native, -17);
  // The DBMS asks for a log-on: a confirmed dialog stores the answer and calls again.
  dialog(true, "scott", "tiger");
  gw->answers["A28"] = {62, 0};
  EXPECT_EQ(dbms_error_text(*ctx, "SALES", text, &native, 1), 0);
  EXPECT_EQ(asked_, std::vector<std::string>{"SALES "});
  DB_DEF* row = db_find(&env_.rec, "SALES");
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->user, "scott");
  // In background mode no dialog runs: 56, whose report (message 21, the
  // name after a blank of its own) takes the fatal path: without a source
  // the abnormal termination with the code, the clean-up, exit code 1.
  BACKGROUND_MODE_SCOPE background(true);
  asked_.clear();
  gw->answers["A28"] = {62};
  messages_.lines.clear();
  {
    FM_OWNER_CTX owner(ctx.get(), {});
    CONST_TEXTS_FILE texts;
    ASSERT_TRUE(texts.load({{21, "text 21"}, {1674, "text 1674"}})) << texts.error;
    const FATAL_LOG log(env_.rec, true);
    EXPECT_EXIT(
        {
          const int32_t r = dbms_error_text(*ctx, "SALES", text, &native, 1);
          std::fprintf(stderr, "returned %d\n", static_cast<int>(r));
          std::exit(0);
        },
        ::testing::ExitedWithCode(1), ::testing::Not(::testing::HasSubstr("returned")));
    EXPECT_EQ(log.lines(), (LINES{"text 21 SALES", "ABNORMAL TERMINATION: text 1674 (56)", "exit"}));
  }
  EXPECT_TRUE(asked_.empty());
  gw->answers.erase("A28");
  // A text longer than 512 characters is cut.
  background.set(false);
  gw->error_text = std::string(700, 'e');
  EXPECT_EQ(dbms_error_text(*ctx, "SALES", text, &native, 1), 0);
  EXPECT_EQ(std::strlen(text), 511u);
  // A cancelled dialog gives 63, which has no message of its own: message
  // 21 (on the status line, not in the error log) and the fatal path,
  // which ends an interactive engine through the clean-up.
  dialog(false, "", "");
  gw->answers["A28"] = {62};
  FM_OWNER_CTX owner(ctx.get(), {21});
  const FATAL_LOG log(env_.rec, false);
  EXPECT_EXIT(dbms_error_text(*ctx, "SALES", text, &native, 1), ::testing::ExitedWithCode(100), "");
  EXPECT_EQ(log.lines(), LINES{"exit"});
}

TEST_F(DbmsStart, ErrorReportMessagesByKind) {
  const struct {
    int32_t code;
    const char* line;
  } cases[] = {
      // The name follows the message's text after a blank of its own.
      {1, "#34 Customers"},   {48, "#20 Customers"}, {1001, "#22 Customers"}, {1005, "#45 Customers"},
      {1007, "#49 Customers"}, {1009, "#72 Customers"}, {25, "#237"},           {3002, "#209"},
      {4001, "#30 Customers"}, {55, "#61 Customers"},
  };
  FM_TEST_TABLE t;
  // Through the message sink of the context the data layer's belongs to.
  FM_OWNER_CTX owner(ctx.get(), {34, 20, 22, 45, 49, 72, 237, 209, 30, 61});
  ASSERT_TRUE(owner.shown.loaded);
  for (const auto& c : cases) {
    if (c.code == 55) continue;  // 55 has no message of its own: see below
    owner.shown.clear();
    fm_error_report(*ctx, "  Customers  ", c.code, &t.src.d);
    ASSERT_FALSE(owner.shown.lines.empty()) << c.code;
    EXPECT_EQ(owner.shown.lines[0], c.line) << c.code;
  }
  bool star = false, fatal = false;
  EXPECT_EQ(fm_error_message(3, &star, &fatal), 76);
  EXPECT_TRUE(star);
  EXPECT_FALSE(fatal);
  EXPECT_EQ(fm_error_message(1010, &star, &fatal), 74);
  EXPECT_TRUE(star && fatal);
  EXPECT_EQ(fm_error_message(1008, &star, &fatal), 54);
  EXPECT_TRUE(fatal);
  EXPECT_EQ(fm_error_message(99, &star, &fatal), 21);
  EXPECT_TRUE(fatal);
}

TEST_F(DbmsStart, BackgroundLocksAreForTheLogUnlessDone) {
  // The error log: the activity log the start-up installs, in file mode
  // over the main settings; the message sink: the context's the data
  // layer's belongs to.
  FM_OWNER_CTX owner(ctx.get(), {53});
  ASSERT_TRUE(owner.shown.loaded);
  MONITOR_FILE log(env_.rec);
  BACKGROUND_MODE_SCOPE background(true);
  ctx->done = 0;
  fm_error_report(*ctx, "T", 18, nullptr);
  EXPECT_EQ(log.texts_from(">>>>  ERROR >>>> "), std::vector<std::string>{">>>>  ERROR >>>> #53  T"});
  EXPECT_TRUE(owner.shown.lines.empty());
  ctx->done = 1;
  log.clear();
  fm_error_report(*ctx, "T", 18, nullptr);
  EXPECT_EQ(owner.shown.lines, std::vector<std::string>{"#53 T"});
  EXPECT_TRUE(log.texts_from(">>>>  ERROR >>>> ").empty());
  EXPECT_EQ(ctx->done, 0);
}

TEST_F(DbmsStart, FatalErrorInBackgroundModeEndsThroughTheAbnormalTermination) {
  // The message the code asks for, then the fatal path with 32000.
  BACKGROUND_MODE_SCOPE background(true);
  FM_OWNER_CTX owner(ctx.get(), {});
  bool star = false, fatal = false;
  EXPECT_EQ(fm_error_message(99, &star, &fatal), 21);
  EXPECT_TRUE(fatal);
  CONST_TEXTS_FILE texts;
  ASSERT_TRUE(texts.load({{21, "text 21"}, {1673, "text 1673"}, {1674, "text 1674"}, {1679, "text 1679"},
                          {1676, "text 1676"}, {1677, "text 1677"}}))
      << texts.error;
  const FATAL_LOG log(env_.rec, true);
  // The report's line comes first, then the log line with the first DBMS
  // error word, then the engine clean-up; the process exits with code 1.
  EXPECT_EXIT(
      {
        fm_error_report(*ctx, "T", 99, nullptr);
        std::fprintf(stderr, "returned\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), ::testing::Not(::testing::HasSubstr("returned")));
  EXPECT_EQ(log.lines(), (LINES{"text 21 T", "ABNORMAL TERMINATION: text 1674 (99)", "exit"}));
  // Each code's message: without a source every code ends the engine;
  // codes 28, 4004 and 4005 end it even for an interface-A source.
  const struct {
    int32_t code;
    const char* line;
    bool with_source;
  } ends[] = {{56, "text 1673", false},  {28, "text 1679", false},  {4004, "text 1676", false},
              {4005, "text 1677", false}, {32000, "text 1674", false}, {28, "text 1679", true},
              {4004, "text 1676", true},  {4005, "text 1677", true}};
  FM_TEST_TABLE t;
  for (const auto& c : ends) {
    log.clear();
    ctx->error_words[0] = 7;
    EXPECT_EXIT(fm_error_fatal(*ctx, c.code, c.with_source ? &t.src.d : nullptr), ::testing::ExitedWithCode(1), "")
        << c.code;
    EXPECT_EQ(log.lines(), (LINES{std::string("ABNORMAL TERMINATION: ") + c.line + " (7)", "exit"})) << c.code;
  }
  // Another code of an interface-A source is the DBMS dialog's, which in
  // background mode only informs: the run goes on, nothing shown.
  log.clear();
  messages_.lines.clear();
  owner.shown.clear();
  testing::internal::CaptureStderr();
  fm_error_fatal(*ctx, 32000, &t.src.d);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(messages_.lines.empty());
  EXPECT_TRUE(log.lines().empty());
}

// Interactive: the message is shown (on the status line, which waits for
// the window system), the engine cleans up and exits with code 100; no
// report goes to the log.
TEST_F(DbmsStart, FatalErrorEndsAnInteractiveEngineThroughTheCleanUp) {
  const FATAL_LOG log(env_.rec, false);
  ctx->error_words[0] = 99;
  for (const int32_t code : {56, 28, 4004, 4005, 32000}) {
    log.clear();
    EXPECT_EXIT(fm_error_fatal(*ctx, code, nullptr), ::testing::ExitedWithCode(100), "") << code;
    EXPECT_EQ(log.lines(), LINES{"exit"}) << code;
  }
}

TEST_F(DbmsStart, FatalErrorOfAnInterfaceASourceRunsTheDialogFirst) {
  FM_SCREENS_SERVICES s = fm_screens_services();
  s.dbms_error_dialog = [](GCTX*, const char* m, const char* d) {
    std::fprintf(stderr, "dialog [%s] [%s]\n", m ? m : "-", d ? d : "-");
  };
  fm_screens_services_set(s);
  // The message's text from a constant file the repository loads.
  CONST_TEXTS_FILE texts;
  ASSERT_TRUE(texts.load({{1674, "text 1674"}})) << texts.error;
  gw->error_text = "the dbms text";
  FM_TEST_TABLE t;
  // The dialog, then the engine clean-up: exit code 100. The monitor
  // closes with the dialog, before the clean-up: not even its exit line
  // reaches the log.
  const FATAL_LOG log(env_.rec, false);
  EXPECT_EXIT(fm_error_fatal(*ctx, 32000, &t.src.d), ::testing::ExitedWithCode(100),
              "^dialog \\[text 1674\\] \\[the dbms text\\]\n$");
  EXPECT_TRUE(log.lines().empty());
  // Without a message number the dialog only informs.
  testing::internal::CaptureStderr();
  fm_error_dialog(*ctx, &t.src.d, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "dialog [-] [the dbms text]\n");
  // In background mode nothing is shown and nothing ends.
  BACKGROUND_MODE_SCOPE background(true);
  testing::internal::CaptureStderr();
  fm_error_dialog(*ctx, &t.src.d, 1674);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
