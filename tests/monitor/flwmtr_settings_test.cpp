// The monitor settings file: placement, filter flags and breakpoints, the
// sections they live in, the breakpoint keys a start empties, the round
// trip through a save, and a file that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "monitor/settings/flwmtr_settings.h"
#include "settings/ini/ini_file.h"
#include "settings/sys_sections.h"
#include "support/log_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kSample = std::string(QUARN_TEST_SOURCE_DIR) + "/flwmtr_settings.ini";

// The flags of the sample file's two sections, and the defaults.
const int kDefaultAppFlags[FLWMTR_FLAG_COUNT] = {0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1};
const int kOrdersFlags[FLWMTR_FLAG_COUNT] = {1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0};
const int kNoFileFlags[FLWMTR_FLAG_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0};

class MonitorSettings : public LOG_FIXTURE {
 protected:
  MonitorSettings() {
    add_system("ORDERS,/apps/orders,orders.ctl,1,db,ctl,0,0,0,");
    add_system(",/apps/blank,blank.ctl,1,db,ctl,0,0,0,");
    flwmtr_breaks_forget();
  }
  ~MonitorSettings() override {
    system_table_free();
  }
  static void add_system(const char* line) {
    SYSTEM_DEF def{};
    system_def_parse(&def, line);
    system_table().append(def);
  }
  void use_sample() { fs::copy_file(kSample, FLWMTR_SETTINGS_FILE, fs::copy_options::overwrite_existing); }
  void start_app(int n, int load_monitor) {
    ctx_.env().k.start_application = n;
    ctx_.env().k.load_monitor = load_monitor;
  }
  // A key's value as the INI layer reads the file now ("" when missing).
  static std::string file_value(const char* section, const char* key) {
    std::ifstream in(FLWMTR_SETTINGS_FILE, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string data = ss.str();
    INI_LINES lines;
    ini_lines_parse(&lines, data.data(), static_cast<int64_t>(data.size()));
    char buf[256];
    const int32_t n = ini_lines_read(&lines, section, key, buf, sizeof buf);
    ini_lines_free(&lines);
    return std::string(buf, static_cast<size_t>(n));
  }
  static std::vector<int> flags() {
    std::vector<int> out;
    for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) out.push_back(flwmtr_state().local_flags[i]);
    return out;
  }
  static std::vector<std::string> breaks() {
    std::vector<std::string> out;
    const FLWMTR_BREAKS& b = flwmtr_breaks();
    for (int i = 0; i < b.count; ++i) {
      const FLWMTR_BREAK& e = b.entries[i];
      out.push_back(std::to_string(e.task_key[0]) + "|" + std::to_string(e.task_key[1]) + "|" +
                    std::to_string(e.location_key) + "|" + std::to_string(e.count) + "|" +
                    std::to_string(e.remaining) + "|" + e.location);
    }
    return out;
  }

};

const std::vector<std::string> kOrdersBreaks = {"1|2|3|4|4|Order total", "7|8|9|10|10|", "-1|0|42|2|2|a,b,c"};

TEST_F(MonitorSettings, FlagsAndBreakpointsComeFromTheirSections) {
  const struct {
    const char* what;
    int start_application;
    int load_monitor;
    const char* flags_section;
    const int* flags;
    bool breaks_read;
  } cases[] = {
      {"no start application", 0, 0, FLWMTR_DEFAULT_APP, kDefaultAppFlags, false},
      {"no start application, LoadMonitor", 0, 1, FLWMTR_DEFAULT_APP, kDefaultAppFlags, false},
      {"start application", 1, 0, "ORDERS", kOrdersFlags, true},
      {"start application, LoadMonitor", 1, 1, FLWMTR_DEFAULT_APP, kDefaultAppFlags, true},
      {"start application without a name", 2, 0, FLWMTR_DEFAULT_APP, kDefaultAppFlags, false},
      {"StartApplication beyond the list", 5, 0, FLWMTR_DEFAULT_APP, kDefaultAppFlags, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use_sample();
    start_app(c.start_application, c.load_monitor);
    flwmtr_breaks_forget();
    EXPECT_STREQ(flwmtr_flags_section(), c.flags_section);
    flwmtr_settings_load();
    EXPECT_EQ(flags(), std::vector<int>(c.flags, c.flags + FLWMTR_FLAG_COUNT));
    EXPECT_EQ(breaks(), c.breaks_read ? kOrdersBreaks : std::vector<std::string>{});
    // The keys read are emptied; a key after the first missing one is not read.
    EXPECT_EQ(file_value("ORDERS", "BRK0"), c.breaks_read ? "" : "1,2,3,4,Order total");
    EXPECT_EQ(file_value("ORDERS", "BRK1"), c.breaks_read ? "" : "5,6,7");
    EXPECT_EQ(file_value("ORDERS", "BRK3"), c.breaks_read ? "" : "-1,0,42,2,a,b,c");
    EXPECT_EQ(file_value("ORDERS", "BRK5"), "9,9,9,9,after a gap");
    EXPECT_EQ(flwmtr_settings_error(), 0);
  }
}

TEST_F(MonitorSettings, PlacementAndFlagsHaveDefaultsWithoutAFile) {
  start_app(1, 0);
  FLWMTR_STATE& st = flwmtr_state();
  for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) st.local_flags[i] = 1;
  flwmtr_breaks().count = 3;
  flwmtr_settings_load();
  EXPECT_EQ(flags(), std::vector<int>(kNoFileFlags, kNoFileFlags + FLWMTR_FLAG_COUNT));
  EXPECT_TRUE(breaks().empty());
  const FLWMTR_PLACEMENT& p = flwmtr_placement();
  EXPECT_EQ(p.show, 1);
  EXPECT_EQ(p.left, 80);
  EXPECT_EQ(p.top, 32);
  EXPECT_EQ(p.right, 670);
  EXPECT_EQ(p.bottom, 538);
  // Loading only reads: no file is made.
  EXPECT_FALSE(fs::exists(FLWMTR_SETTINGS_FILE));
}

TEST_F(MonitorSettings, ASaveKeepsTheOtherKeysAndReadsBackTheSame) {
  use_sample();
  start_app(1, 0);
  flwmtr_settings_load();
  EXPECT_EQ(flwmtr_placement().show, 3);
  EXPECT_EQ(flwmtr_placement().left, 10);
  EXPECT_EQ(flwmtr_placement().bottom, 300);
  // Changes: a flag, the placement, a breakpoint whose text ends in "+" and
  // one with a line break, one breakpoint fewer than were read.
  flwmtr_state().local_flags[FLWMTR_FLAG_VIEW] = 0;
  flwmtr_state().local_flags[FLWMTR_FLAG_DEBUG] = 1;  // read only: not written
  flwmtr_placement().right = 1234;
  FLWMTR_BREAKS& b = flwmtr_breaks();
  std::snprintf(b.entries[0].location, sizeof b.entries[0].location, "%s", "total +");
  std::snprintf(b.entries[1].location, sizeof b.entries[1].location, "%s", "two\nlines");
  b.entries[1].remaining = 1;  // only count is kept
  b.count = 2;
  flwmtr_settings_save();
  EXPECT_EQ(flwmtr_settings_error(), 0);
  EXPECT_EQ(file_value("QUARN_FLWMTR", "Right"), "1234");
  EXPECT_EQ(file_value("QUARN_FLWMTR", "BackColor"), "255");
  EXPECT_EQ(file_value("ORDERS", "ViewMSG"), "N");
  EXPECT_EQ(file_value("ORDERS", "Debug"), "");
  EXPECT_EQ(file_value("ORDERS", "BRK0"), "1,2,3,4,total +");
  EXPECT_EQ(file_value("ORDERS", "BRK1"), "7,8,9,10,two lines");
  EXPECT_EQ(file_value("ORDERS", "BRK2"), "");
  EXPECT_EQ(file_value(FLWMTR_DEFAULT_APP, "LogMSG"), "Yes");

  flwmtr_state().local_flags[FLWMTR_FLAG_VIEW] = 1;
  b.count = 0;
  flwmtr_placement() = FLWMTR_PLACEMENT{};
  flwmtr_settings_load();
  std::vector<int> expected(kOrdersFlags, kOrdersFlags + FLWMTR_FLAG_COUNT);
  expected[FLWMTR_FLAG_VIEW] = 0;
  EXPECT_EQ(flags(), expected);
  EXPECT_EQ(breaks(), (std::vector<std::string>{"1|2|3|4|4|total +", "7|8|9|10|10|two lines"}));
  EXPECT_EQ(flwmtr_placement().right, 1234);
  EXPECT_EQ(flwmtr_placement().show, 3);
}

// A start of the monitor reads the file and empties its breakpoint keys; a
// stop in window mode writes them again.
TEST_F(MonitorSettings, BreakpointKeysAreEmptyFromAStartUntilTheStop) {
  use_sample();
  start_app(1, 1);
  ctx_.monitor().start(0);
  EXPECT_EQ(fake_.window_starts, 1);
  EXPECT_EQ(breaks(), kOrdersBreaks);
  EXPECT_EQ(flags(), std::vector<int>(kDefaultAppFlags, kDefaultAppFlags + FLWMTR_FLAG_COUNT));
  for (const char* key : {"BRK0", "BRK1", "BRK2", "BRK3"}) EXPECT_EQ(file_value("ORDERS", key), "") << key;
  // The application closing with LoadMonitor on saves them while the
  // monitor is on; loading again empties them again.
  flwmtr_breaks_save();
  EXPECT_EQ(file_value("ORDERS", "BRK2"), "-1,0,42,2,a,b,c");
  flwmtr_breaks_load();
  EXPECT_EQ(breaks(), kOrdersBreaks);
  EXPECT_EQ(file_value("ORDERS", "BRK0"), "");
  flwmtr_state().local_flags[FLWMTR_FLAG_BEGIN] = 1;
  ctx_.monitor().stop();
  EXPECT_EQ(file_value("ORDERS", "BRK0"), "1,2,3,4,Order total");
  EXPECT_EQ(file_value("ORDERS", "BRK1"), "7,8,9,10,");
  EXPECT_EQ(file_value("ORDERS", "BRK2"), "-1,0,42,2,a,b,c");
  EXPECT_EQ(file_value(FLWMTR_DEFAULT_APP, "BeginMSG"), "Y");
  EXPECT_EQ(file_value("ORDERS", "BeginMSG"), "");
}

// A second load while the table holds the breakpoints a window-mode load
// took out of the file (a start with "LoadMonitor", then the application's
// open) keeps them: the emptied keys would read as none.
TEST_F(MonitorSettings, ALoadAfterTheKeysWereEmptiedKeepsTheBreakpoints) {
  use_sample();
  start_app(1, 0);
  flwmtr_settings_load();
  ASSERT_EQ(breaks(), kOrdersBreaks);
  flwmtr_breaks_load();
  flwmtr_settings_load();
  EXPECT_EQ(breaks(), kOrdersBreaks);
  EXPECT_EQ(file_value("ORDERS", "BRK0"), "");
  // Once saved, a load reads the file again.
  flwmtr_breaks().count = 1;
  flwmtr_breaks_save();
  flwmtr_breaks_load();
  EXPECT_EQ(breaks(), std::vector<std::string>{kOrdersBreaks[0]});
}

// The main frame's application events: the breakpoints loaded after the
// control file opened while the monitor is on; at the close the monitor
// stopped without "LoadMonitor" (its window-mode stop saves them), or the
// breakpoints saved with it while it is on.
TEST_F(MonitorSettings, TheFramesApplicationOpenAndCloseCarryTheBreakpoints) {
  const struct {
    const char* what;
    bool monitor_started;
    int load_monitor;
    bool file_mode;
    std::vector<std::string> table_after_open;
    bool keys_empty_while_open;
    bool monitor_on_after_close;
  } cases[] = {
      {"monitor off", false, 0, false, {}, false, false},
      {"monitor off, LoadMonitor", false, 1, false, {}, false, false},
      {"window mode, LoadMonitor", true, 1, false, kOrdersBreaks, true, true},
      {"window mode", true, 0, false, kOrdersBreaks, true, false},
      {"file mode, LoadMonitor", true, 1, true, kOrdersBreaks, false, true},
      {"file mode", true, 0, true, kOrdersBreaks, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use_sample();
    flwmtr_breaks_forget();
    start_app(1, c.load_monitor);
    if (c.file_mode) ctx_.monitor2file((dir_ + "/act.log").c_str());
    else ctx_.monitor2file(nullptr);
    if (c.monitor_started) ctx_.monitor().start(0);
    flwmtr_app_opened();
    EXPECT_EQ(breaks(), c.table_after_open);
    EXPECT_EQ(file_value("ORDERS", "BRK0"), c.keys_empty_while_open ? "" : "1,2,3,4,Order total");
    // A breakpoint changed while the application runs is what the close keeps.
    if (c.monitor_started) flwmtr_breaks().entries[0].count = 9;
    const int stops = fake_.window_stops;
    flwmtr_app_closing();
    EXPECT_EQ(flwmtr_on(), c.monitor_on_after_close);
    EXPECT_EQ(fake_.window_stops - stops, c.monitor_started && !c.load_monitor ? 1 : 0);
    if (!c.monitor_started) {
      EXPECT_EQ(file_value("ORDERS", "BRK0"), "1,2,3,4,Order total");
      EXPECT_EQ(file_value("ORDERS", "BRK1"), "5,6,7");
    } else if (c.file_mode && !c.load_monitor) {
      // Stopped in file mode: nothing saved, the keys stay as they were.
      EXPECT_EQ(file_value("ORDERS", "BRK0"), "1,2,3,4,Order total");
    } else {
      EXPECT_EQ(file_value("ORDERS", "BRK0"), "1,2,3,9,Order total");
      EXPECT_EQ(file_value("ORDERS", "BRK1"), "7,8,9,10,");
      EXPECT_EQ(file_value("ORDERS", "BRK2"), "-1,0,42,2,a,b,c");
    }
    if (flwmtr_on()) ctx_.monitor().stop();
  }
}

// A monitor that writes to a file never saves the breakpoints: reading
// them leaves the keys in place.
TEST_F(MonitorSettings, FileModeKeepsTheBreakpointKeys) {
  use_sample();
  start_app(1, 1);
  ctx_.monitor2file((dir_ + "/act.log").c_str());
  ctx_.monitor().start(0);
  EXPECT_EQ(fake_.window_starts, 0);
  EXPECT_EQ(breaks(), kOrdersBreaks);
  EXPECT_EQ(file_value("ORDERS", "BRK0"), "1,2,3,4,Order total");
  EXPECT_EQ(file_value("ORDERS", "BRK1"), "5,6,7");
  ctx_.monitor().stop();
  EXPECT_EQ(file_value("ORDERS", "BRK3"), "-1,0,42,2,a,b,c");
}

TEST_F(MonitorSettings, AFileThatCannotBeReadIsNeverWrittenOver) {
  fs::create_directory(FLWMTR_SETTINGS_FILE);
  start_app(1, 0);
  flwmtr_settings_load();
  EXPECT_NE(flwmtr_settings_error(), 0);
  EXPECT_EQ(flags(), std::vector<int>(kNoFileFlags, kNoFileFlags + FLWMTR_FLAG_COUNT));
  flwmtr_settings_save();
  EXPECT_NE(flwmtr_settings_error(), 0);
  EXPECT_TRUE(fs::is_directory(FLWMTR_SETTINGS_FILE));
  EXPECT_TRUE(fs::is_empty(FLWMTR_SETTINGS_FILE));
}

TEST_F(MonitorSettings, RemoteListsPassByItem) {
  ctx_.env().k.start_application = 1;
  std::memset(ctx_.env().user_id, ' ', sizeof ctx_.env().user_id);
  std::memcpy(ctx_.env().user_id, "Anna", 4);
  const struct {
    int start_application;
    const char* apps;
    const char* users;
    int app_ok;
    int user_ok;
  } cases[] = {
      {1, "ORDERS", "", 1, 1},
      {1, "orders", "anna", 0, 1},
      {1, "STOCK, ORDERS", "bob,ANNA", 1, 1},
      {1, "STOCK", "bob", 0, 0},
      {1, "*", "*", 1, 1},
      {0, "ORDERS", "Bob, *", 0, 1},
      {0, "STOCK,*", "annabel", 1, 0},
      {1, "", "", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.apps) + " / " + c.users);
    ctx_.env().k.start_application = c.start_application;
    flwmtr_remote_lists_set(c.apps, c.users);
    EXPECT_EQ(flwmtr_remote_app_ok(ctx_.gctx()), c.app_ok);
    EXPECT_EQ(flwmtr_remote_user_ok(ctx_.gctx()), c.user_ok);
  }
  // The tests leave the user as it was.
  EXPECT_EQ(std::string(ctx_.env().user_id, 4), "Anna");
  // A list longer than 255 characters is cut.
  flwmtr_remote_lists_set((std::string(254, 'x') + ",*").c_str(), "");
  EXPECT_EQ(flwmtr_remote_app_ok(ctx_.gctx()), 0);
  flwmtr_remote_lists_set((std::string(253, 'x') + ",*").c_str(), "");
  EXPECT_EQ(flwmtr_remote_app_ok(ctx_.gctx()), 1);
}

}  // namespace
