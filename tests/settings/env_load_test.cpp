// Environment load, reload, save and run-time settings over a real INI file.
// The first load of the process runs once, in the global environment below;
// the tests look at what it did and then reload.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/value/dates.h"

#include <cstring>
#include "base/sys/timer_tbl.h"
#include "platform/path.h"
#include "rt/run/gctx.h"
#include "settings/db_sections.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/param_dict.h"
#include "settings/sect_hooks.h"
#include "support/dbms_gateways.h"
#include "support/env_ini_file.h"

namespace {

// Many values are deliberately out of range, misspelt, padded or in the wrong case, so that the
// load has to correct them; the first test lists the results. Changing a value here can also upset
// later tests, which restore keys to these values.
const char* const INI_TEXT =
    "[QUARN_ENV]\n"
    "Owner = ACME Corporation   \n"
    "DateMode = E\n"
    "SystemLogin = F\n"
    "Century = 1920\n"
    "User = admin\n"
    "Password = secret\n"
    "ApplicationStartup = B\n"
    "DefaultDatabase = MAIN\n"
    "TempDatabase = WORK\n"
    "ISAMTransaction = y\n"
    "DecimalSeparator = ,\n"
    "DateSeparator = .\n"
    "IdleTime = 12\n"
    "HTTPTimeout = 30\n"
    "CheckerLevel = X\n"
    "CheckerGroups =\n"
    "AccessToolkit = Y\n"
    "AccessApplications = y\n"
    "MouseCloseBehavior = keep\n"
    "ConstFile = support\\quarn.jpn\n"
    "StartupUsersFile = start.dat\n"
    "UsersPath = usr.dat\n"
    "ActivateRequestsServer = y\n"
    "MessagingServer = host:1   \n"
    "MaxConcurrentRequests = 0\n"
    "LoadBalancingPriority = 0\n"
    "XMLCacheFactor = 9\n"
    "BrowserClientTechnology = e\n"
    "SSLCACertificates = ca.pem\n"
    "SSLClientCertificatePassword = certpw\n"
    "[QUARN_SPECIALS]\n"
    "SpecialLockVersion = 0\n"
    "SpecialMaxTimers = 50\n"
    "SpecialPaletteChangeInfiniteLoop = N\n"
    "SpecialV10Export = N\n"
    "FontWidth = 0\n"
    "CompressBrowserXML = yes\n"
    "ImportCreateErrHandler = Q\n"
    "XXLNumericSize = Y\n"
    "SpecialBeepOnWarning = N\n"
    "[QUARN_DEFAULTS]\n"
    "DefaultDate = 31/02/2020\n"
    "MergePrefix = ABCDEFGH\n"
    "NullNumericDisplay = -\n"
    "[QUARN_JAVA]\n"
    "CLASSPATH = a.jar\n"
    "[QUARN_DATABASES]\n"
    "MAIN = 3\n"
    "WORK = 5\n";

// Counts the calls of the refresh hook and keeps the record that was current during the last one,
// which shows whether the load ran it under the right binding.
struct HOOK_COUNTS {
  int image_refreshes = 0;
  ENV_RECORD* refreshed_for = nullptr;
};
HOOK_COUNTS g_hooks;
uint32_t g_now = 0;  // the timers' test clock

ENV_INI_FILE* g_ini = nullptr;
// The data layer's DBMS table (a layer above): DBMS numbers 3 and 5 present.
DBMS_GATEWAYS* g_gateways = nullptr;
ENV_RECORD* g_main = nullptr;
bool g_first_seen = false;

// Builds the state shared by all tests here. The order matters: the INI file exists before it is
// opened, the main record is published before it is loaded, and the gateways and database table
// are in place before the load looks up the default databases.
class LOAD_ENVIRONMENT : public ::testing::Environment {
 public:
  void SetUp() override {
    g_ini = new ENV_INI_FILE(INI_TEXT);
    // The client image's refresh counted (the browser client is not built).
    installed_window_ = env_load_window_services();
    // Starting from a copy of the installed table keeps its other entries; only the refresh is
    // replaced. The lambda captures nothing because the entry is a plain function, hence the
    // global counters.
    ENV_LOAD_WINDOW_SERVICES w = installed_window_;
    w.client_image_refresh = [](int32_t) {
      ++g_hooks.image_refreshes;
      g_hooks.refreshed_for = env_current();
    };
    env_load_window_services_set(w);
    g_main = new ENV_RECORD;
    env_main_set(g_main);
    ini_open(0);
    g_gateways = new DBMS_GATEWAYS{{2, "QNSQLITE"}, {4, "QNMEM"}};
    // The databases section gives the DBMS of "DefaultDatabase" and
    // "TempDatabase".
    db_table_load(nullptr, "MAIN");
    // Has to be read before the load, which ends the first-load state for the rest of the process.
    g_first_seen = !env_first_load_done();
    g_main->load();
  }
  void TearDown() override {
    db_table_free();
    delete g_gateways;
    ini_close();
    // Withdrawn before the delete, so that no lookup can reach a destroyed record.
    env_main_set(nullptr);
    delete g_main;
    env_globals_free();
    ini_reset();
    delete g_ini;
    env_load_window_services_set(installed_window_);
  }

 private:
  ENV_LOAD_WINDOW_SERVICES installed_window_;
};
// Registered during static initialisation, before the tests are run. Googletest takes ownership of
// the object and deletes it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new LOAD_ENVIRONMENT);

void set_key(const char* section, const char* key, const std::string& value) {
  ini_write(section, key, value.data(), static_cast<int32_t>(value.size()), 0);
}

// The length returned by the read sets the size of the string, so an absent or emptied key
// compares equal to "".
std::string read_key(const char* section, const char* key) {
  char buf[300];
  int32_t n = ini_read(section, key, buf, sizeof buf);
  return std::string(buf, static_cast<size_t>(n));
}

// Looks at the result of the load made in SetUp without loading again, so it has to run before the
// tests that change keys and reload the main record. Googletest keeps the order of definition
// unless shuffling is asked for.
TEST(EnvLoad, FirstLoadCorrections) {
  ASSERT_TRUE(g_first_seen);
  const ENV_KEYS& k = g_main->k;
  const ENV_GLOBALS& g = env_globals();
  EXPECT_STREQ(k.owner, "ACME Corporation");
  // "F" is not accepted for the system login and becomes 'N'.
  EXPECT_EQ(k.system_login, 'N');
  EXPECT_EQ(k.date, date_today());
  EXPECT_EQ(k.thousand_separator, ' ');
  EXPECT_EQ(g_main->decimal_separator(), ',');
  EXPECT_EQ(k.isam_transaction, 1);  // the yes rule folds case
  // The unknown level "X" and the empty group list both fall back to a default letter.
  EXPECT_EQ(g.checker_level, 'R');
  EXPECT_EQ(g.checker_groups, 'O');
  // The file says "Y" for the toolkit, yet its access stays off; the applications key, with a
  // lower-case "y", does turn access on.
  EXPECT_EQ(g.access[ACCESS_TOOLKIT], 0);
  EXPECT_EQ(g.access[ACCESS_APPLICATIONS], 1);
  EXPECT_EQ(g.access_checker_messages, 1);
  EXPECT_EQ(k.mouse_close_behavior, 0);
  // The last three letters come from the extension of the constant file, "jpn", in upper case.
  EXPECT_STREQ(k.browser_client_script, "QNBCL940_08JPN");
  EXPECT_STREQ(k.directory_binding, "%Directory_Binding%");
  // The start-up users file takes precedence over "UsersPath", which names usr.dat.
  EXPECT_STREQ(k.users_file, "start.dat");
  EXPECT_STREQ(g_main->setting_str(103), "start.dat");
  EXPECT_EQ(g.activate_requests_server, 'Y');
  EXPECT_EQ(g.activate_requests_server_work, 'Y');
  EXPECT_EQ(g.requests_server_can_replace_ctl, 'Y');
  EXPECT_STREQ(g.messaging_server, "host:1");
  EXPECT_EQ(g.background_mode, 1);
  EXPECT_EQ(g.concurrency_limit, -1);  // 0 in background mode: no limit
  EXPECT_EQ(g.exception_message_box_display, 0);
  // A priority of 0 is replaced by 3, and the cache factor 9 by 2.
  EXPECT_EQ(k.load_balancing_priority, 3);
  EXPECT_EQ(k.xml_cache_factor, 2);
  EXPECT_EQ(g.browser_client_technology, 'E');
  EXPECT_STREQ(k.internet_dispatcher_path, "/Quarn94Scripts/QNRQISPI94.dll");
  EXPECT_STREQ(k.web_document_alias, "/Quarn94Scripts");
  EXPECT_STREQ(k.ctl_cache_files_alias, "/Quarn94Cache");
  EXPECT_STREQ(k.browser_client_technology_err, "/Browser_Client_Tech_err.htm");
  EXPECT_NE(std::string(k.ctl_cache_files_path).find("\\Browser_Client_Cache"), std::string::npos);
  EXPECT_STREQ(g.checker_message_table, "Support\\chk_std.dat");
  EXPECT_EQ(k.tooltip_timeout, 5);
  EXPECT_EQ(k.max_book_marks, 10);
  EXPECT_EQ(k.context_inactivity_timeout, 36000u);
  EXPECT_EQ(k.context_unload_timeout, 20u);
  // The file's 0 does not stand; the lock version becomes 5.
  EXPECT_EQ(k.special_lock_version, 5);
  EXPECT_EQ(g.special_max_timers, 50);
  // This ends up on although the file says "N", unlike the export switch on the next line, which
  // follows its "N".
  EXPECT_EQ(k.special_palette_change_infinite_loop, 1);
  EXPECT_EQ(k.special_v10_export, 0);
  // A width of 0 is replaced by 10; the height is not in the file at all and gets 16.
  EXPECT_EQ(k.font_width, 10u);
  EXPECT_EQ(k.font_height, 16u);
  EXPECT_EQ(k.compress_browser_xml, 3);
  EXPECT_EQ(k.import_create_err_handler, 'N');
  EXPECT_EQ(k.special_beep_on_warning, 0);
  // 31 February does not exist, and the load stores this fixed number in place of a real day.
  EXPECT_EQ(k.default_date, 1000000000);
  // The eight letters are cut to five. The suffix, absent from the file, gets its default.
  EXPECT_STREQ(k.merge_prefix, "ABCDE");
  EXPECT_STREQ(k.merge_suffix, ">");
  // Slots without a key stay null; only the numeric one was given a text.
  EXPECT_EQ(k.null_display[0], nullptr);
  EXPECT_STREQ(k.null_display[1], "-");
  EXPECT_STREQ(k.classpath, "a.jar");
  EXPECT_STREQ(k.ssl_ca_certificates, "ca.pem");
  // The block has a fixed size that does not depend on the text, here only six characters long.
  EXPECT_EQ(mem_block_len(k.ssl_ca_certificates), 4097);
  EXPECT_EQ(k.loaded, 1);
  // The file counts DBMS numbers from 1 and the record from 0: "MAIN = 3" becomes 2 and "WORK = 5"
  // becomes 4.
  EXPECT_EQ(g_main->default_dbms, 2);
  EXPECT_EQ(g_main->temp_dbms(), 4);
  // The logon block and its texts.
  EXPECT_EQ(std::string(g_main->user_id, 30), "admin" + std::string(25, ' '));
  EXPECT_STREQ(g_main->password_text, "SECRET");
  // The foundation sees the loaded record.
  EXPECT_STREQ(env_value("XXLNumericSize"), "Y");
  // Both passwords were loaded, but the named lookup gives an empty text for them.
  EXPECT_STREQ(env_value("SSLClientCertificatePassword"), "");
  EXPECT_STREQ(env_value("Password"), "");
}

TEST(EnvLoad, ReloadKeepsFirstLoadValuesAndRunsTheReloadHooks) {
  set_key("QUARN_SPECIALS", "SpecialMaxTimers", "70");
  set_key("QUARN_ENV", "BrowserClientTechnology", "N");
  set_key("QUARN_SPECIALS", "SpecialV10Export", "Y");
  set_key("QUARN_ENV", "IdleTime", "44");
  // The default context's idle timer runs on the test clock, 2 s of its
  // 5 s gone: the reload starts it again on the new "IdleTime" (outside the
  // requests server, which idles every second), read from the record the
  // reloading thread runs.
  ENV_BINDING bind(g_main);
  // The server flag is process-wide, so it is kept here and put back at the end; left at 'N' it
  // would change the later loads.
  const char server_kept = env_globals().activate_requests_server;
  env_globals().activate_requests_server = 'N';
  const TIMER_TEST_POINTS clock_kept = timer_test_points_set(TIMER_TEST_POINTS{[] { return g_now; }, nullptr});
  g_now = 1000;
  GCTX main(GCTX_DEFAULT_ID);
  // Started at 1000 for 5000 ms, the timer is due at 6000, so at 3000 it has 3000 left. A timer
  // the reload had not touched would still show that figure afterwards instead of 44000.
  main.events.idle_timer_start(5000);
  ASSERT_GE(main.events.idle_timer(), 0);
  g_now = 3000;
  ASSERT_EQ(main.timers.remaining(main.events.idle_timer()), 3000u);
  const int refreshes = g_hooks.image_refreshes;
  g_main->load();
  // The file now says 70 and "N", but these two globals are settled by the first load and keep 50
  // and 'E'.
  EXPECT_EQ(env_globals().special_max_timers, 50);
  EXPECT_EQ(env_globals().browser_client_technology, 'E');
  EXPECT_EQ(g_main->k.special_v10_export, 0);  // cleared once, never set again
  EXPECT_EQ(g_main->idle_time(), 44);
  ASSERT_GE(main.events.idle_timer(), 0);
  EXPECT_EQ(main.timers.remaining(main.events.idle_timer()), 44000u);
  // Stopped while the test clock still runs, because its due time means nothing on the clock
  // restored next.
  main.events.idle_timer_stop();
  timer_test_points_set(clock_kept);
  env_globals().activate_requests_server = server_kept;
  EXPECT_EQ(g_hooks.image_refreshes, refreshes + 1);
  EXPECT_EQ(g_hooks.refreshed_for, g_main);
  // Later tests expect 12 in the main record, so both the file and the loaded record are put back.
  set_key("QUARN_ENV", "IdleTime", "12");
  g_main->load();
}

// The limit starts at -1, meaning none, so 5 lowers it. The 8 would raise it and is ignored, then
// 3 lowers it again. The limit is global and does not recover, so a later test cannot count on a
// higher one.
TEST(EnvLoad, ConcurrencyLimitOnlyFalls) {
  set_key("QUARN_ENV", "MaxConcurrentRequests", "5");
  g_main->load();
  EXPECT_EQ(env_globals().concurrency_limit, 5);
  set_key("QUARN_ENV", "MaxConcurrentRequests", "8");
  g_main->load();
  EXPECT_EQ(env_globals().concurrency_limit, 5);
  set_key("QUARN_ENV", "MaxConcurrentRequests", "3");
  g_main->load();
  EXPECT_EQ(env_globals().concurrency_limit, 3);
  EXPECT_EQ(env_globals().max_concurrent_requests, 3);
}

TEST(EnvLoad, ScriptNameFollowsTheConstantFile) {
  ENV_RECORD rec;
  ENV_BINDING bind(&rec);
  // A name without an extension gives the English script, the dot in the folder "a.b" must not be
  // taken for one, and "jp2" counts as Japanese. The first element is spelt as std::pair so that
  // the type of the list can be deduced.
  for (auto [file, script] : {std::pair{"qn.eng", "QNBCL940_08ENG"}, {"QUARN", "QNBCL940_08ENG"},
                              {"a.b\\qn.jp2", "QNBCL940_08JPN"}, {"x.fra", "QNBCL940_08FRA"}}) {
    set_key("QUARN_ENV", "ConstFile", file);
    rec.load();
    EXPECT_STREQ(rec.k.browser_client_script, script) << file;
  }
  set_key("QUARN_ENV", "ConstFile", "support\\quarn.jpn");
}

TEST(EnvLoad, ToolkitFolderFallsBackThroughTheDrives) {
  namespace fs = std::filesystem;
  const fs::path d = fs::path(g_ini->dir()) / "drive_d";
  fs::create_directories(d / "850");
  // The presence of quarn.ini is what makes a folder acceptable as the toolkit.
  std::ofstream(d / "850" / "quarn.ini") << "[QUARN_ENV]\n";
  plat::path_set_drive('d', d.string());
  set_key("QUARN_ENV", "EnableNewToolkit", "Y");
  ENV_RECORD rec;
  rec.load();
  EXPECT_STREQ(rec.k.dir_src_toolkit, "d:\\850");
  // With drive d unmapped the search ends at the folder on e, although the test puts no quarn.ini
  // there.
  plat::path_set_drive('d', "");
  rec.load();
  EXPECT_STREQ(rec.k.dir_src_toolkit, "e:\\850");
  const std::string own = g_ini->dir();
  set_key("QUARN_ENV", "DirSrcToolkit", own);
  rec.load();
  EXPECT_STREQ(rec.k.dir_src_toolkit, own.c_str());  // its own quarn.ini is there
  // The file is shared by all tests, so the toolkit keys are switched off and emptied again.
  set_key("QUARN_ENV", "EnableNewToolkit", "N");
  set_key("QUARN_ENV", "DirSrcToolkit", "");
}

TEST(EnvLoad, RuntimeValuesSurviveAReloadAndAffectOnlyTheirContext) {
  ENV_RECORD rec;
  PARAM_DICT overrides;
  rec.overrides = &overrides;
  ENV_BINDING bind(&rec);
  rec.load();
  // Settings may start with a slash, a dash or nothing, and blanks part them. A key without a
  // section belongs to QUARN_ENV, as the lookups in the overrides below show.
  EXPECT_TRUE(rec.apply_runtime_settings("/DecimalSeparator=. /[QUARN_LOGICAL_NAMES]TMP= -IdleTime=30  ", false));
  EXPECT_EQ(rec.decimal_separator(), '.');
  EXPECT_EQ(rec.idle_time(), 30);
  EXPECT_EQ(g_main->decimal_separator(), ',');
  EXPECT_EQ(g_main->idle_time(), 12);
  EXPECT_EQ(overrides.get("[QUARN_ENV]DecimalSeparator", nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(overrides.get("[QUARN_LOGICAL_NAMES]TMP", nullptr, nullptr, nullptr, nullptr), 1);
  // The reload reads "," and 12 from the file again, but the runtime layer lies above the file and
  // still wins.
  rec.load();
  EXPECT_EQ(rec.decimal_separator(), '.');
  EXPECT_EQ(rec.idle_time(), 30);
  // An empty value changes no layer.
  EXPECT_TRUE(rec.apply_runtime_settings("HTTPTimeout=", false));
  EXPECT_FALSE(rec.runtime.is_set(130));
  EXPECT_FALSE(rec.apply_runtime_settings("   ", false));
  // A component key goes to the top layer while the top layer holds it.
  rec.top.set_component_item(5, "7");
  rec.rebind_settings();
  EXPECT_TRUE(rec.apply_runtime_settings("IdleTime=8", true));
  EXPECT_EQ(rec.idle_time(), 8);
  // Had the 8 gone only to the top layer, dropping that layer would bring back the 30 set earlier.
  rec.drop_top_layer();
  EXPECT_EQ(rec.idle_time(), 8);  // stored in the runtime layer too
}

TEST(EnvLoad, SettingsFilesAreAppliedAndCannotLoop) {
  namespace fs = std::filesystem;
  const fs::path f = fs::path(g_ini->dir()) / "more.txt";
  // A word starting with "@" names a file of further settings. This one names itself after its
  // first setting, which must be applied exactly as if the include were not there.
  std::ofstream(f) << "TimeSeparator=h\n@" << f.string() << "\n";
  ENV_RECORD rec;
  rec.load();
  EXPECT_TRUE(rec.apply_runtime_settings(("@" + f.string()).c_str(), false));
  EXPECT_EQ(rec.time_separator(), 'h');
}

TEST(EnvLoad, SettingsFilesThatIncludeThemselvesManyTimesEndAtOnce) {
  // Three self-includes a line grew as 3^depth opens; the chain and the
  // include cap end it after a handful of reads.
  namespace fs = std::filesystem;
  const fs::path f = fs::path(g_ini->dir()) / "thrice.txt";
  const std::string self = "@" + f.string();
  std::ofstream(f) << "IdleTime=17\n" << self << " " << self << " " << self << "\n";
  ENV_RECORD plain;
  plain.load();
  // The text repeats the include three times as well, so the limit has to hold across the whole
  // call and not only within one file.
  EXPECT_TRUE(plain.apply_runtime_settings((self + " " + self + " " + self).c_str(), false));
  EXPECT_EQ(plain.idle_time(), 17);
}

TEST(EnvLoad, SaveWritesTheChangedKeysAndTheWrittenValueWins) {
  ENV_RECORD rec;
  ENV_BINDING bind(&rec);
  rec.load();
  ASSERT_TRUE(rec.apply_runtime_settings("HTTPTimeout=45", false));
  EXPECT_EQ(rec.http_timeout(), 45);
  // The field is changed beneath a runtime value of 45, which would go on hiding the 99 if the
  // save did not remove it.
  rec.k.http_timeout = 99;
  rec.k.idle_time = 21;
  rec.k.date_separator = '/';
  rec.k.multi_user = 1;
  std::memcpy(rec.k.screen_mode_prompt, "Mode?", 5);
  // Save gets the date the session started with, and writes "Date" only when the record's date
  // differs from it.
  const int32_t start = rec.k.date;
  const char* keys[] = {"HTTPTimeout", "IdleTime", "DateSeparator", "MultiUser", "ScreenModePrompt",
                        "Date", "NullNumericDisplay"};
  // The count must match the array of key names; no end mark follows the last one.
  rec.save(keys, 7, start);
  EXPECT_EQ(rec.http_timeout(), 99);  // the runtime value no longer hides it
  EXPECT_EQ(read_key("QUARN_ENV", "HTTPTimeout"), "99");
  EXPECT_EQ(read_key("QUARN_ENV", "IdleTime"), "21");
  EXPECT_EQ(read_key("QUARN_ENV", "DateSeparator"), "/");
  EXPECT_EQ(read_key("QUARN_ENV", "MultiUser"), "Y");
  EXPECT_EQ(read_key("QUARN_ENV", "ScreenModePrompt"), "Mode?");
  EXPECT_EQ(read_key("QUARN_ENV", "Date"), "");  // unchanged date is not written
  // Only keys of "QUARN_ENV" are saved.
  EXPECT_EQ(read_key("QUARN_DEFAULTS", "NullNumericDisplay"), "-");
  // One day earlier is enough to count as a change, so this time the key is written.
  rec.k.date = start - 1;
  const char* date_key[] = {"Date"};
  rec.save(date_key, 1, start);
  EXPECT_NE(read_key("QUARN_ENV", "Date"), "");
  // Back to the fixture's values.
  for (auto [key, value] : {std::pair{"HTTPTimeout", "30"}, {"IdleTime", "12"}, {"DateSeparator", "."},
                            {"MultiUser", ""}, {"ScreenModePrompt", ""}, {"Date", ""}})
    set_key("QUARN_ENV", key, value);
}

TEST(EnvLoad, ResetAndCopyOfALoadedRecord) {
  ENV_RECORD copy;
  copy.copy_from(*g_main);
  EXPECT_STREQ(copy.k.merge_prefix, "ABCDE");
  EXPECT_NE(copy.k.merge_prefix, g_main->k.merge_prefix);
  // The copy keeps the full size of these blocks rather than the length of their texts, so longer
  // values still fit later.
  EXPECT_EQ(mem_block_len(copy.k.directory_binding), 262);
  EXPECT_EQ(mem_block_len(copy.k.ctl_cache_files_path), 261);
  // The main record holds 0 here and 1 for the palette switch; the copy shows the opposite in
  // both, its own starting values.
  EXPECT_EQ(copy.k.special_beep_on_warning, 1);  // not copied
  EXPECT_EQ(copy.k.special_palette_change_infinite_loop, 0);
  EXPECT_STREQ(copy.setting_str(98), g_main->setting_str(98));
  EXPECT_EQ(copy.decimal_separator(), ',');
  copy.reset();
  // Released texts become null pointers, and reading such a setting gives an empty string; the
  // decimal separator, a plain character, outlives the reset.
  EXPECT_EQ(copy.k.merge_prefix, nullptr);
  EXPECT_EQ(copy.k.java_home, nullptr);
  EXPECT_STREQ(copy.setting_str(22), "");
  EXPECT_EQ(copy.decimal_separator(), ',');
}

}  // namespace
