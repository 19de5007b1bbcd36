// The foundation and the settings layer over the engine's real objects,
// through the one start-up call that installs their services: an INI file
// with its environment, logical names, sections and tables, files opened and
// replaced by name, temporary files, timers, the translation file, a users
// file made by the settings layer's own writer and a login against it, and
// a session context on a thread of its own. Nothing here is a fake.
//
// The start-up steps run once for the process (the INI file's name and the
// first environment load are once-only), in the global environment below.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/core/fatal.h"
#include "base/hooks/env_access.h"
#include "base/sys/file_path.h"
#include "base/sys/raw_print.h"
#include "base/sys/temp_files.h"
#include "base/sys/timer_tbl.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/text/utf8.h"
#include "base/value/valtext.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/replay/type_numbers.h"
#include "monitor/flwmtr.h"
#include "platform/path.h"
#include "platform/thread.h"
#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "repository/apps/app_open.h"
#include "repository/apps/apps_fixture.h"
#include "repository/task/task_def.h"
#include "repository/task/task_resident.h"
#include "rt/task/rt_task.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_rec.h"
#include "gui/frame/startup.h"
#include "support/monitor_file.h"
#include "rt/task/task_services.h"
#include "rt/task/task_tree.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/run/gctx.h"
#include "rt/services_install.h"
#include "rt/dispatch/dispatch_install.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/dispatch/event_callback.h"
#include "rt/dispatch/handler_run.h"
#include "rt/html_style_install.h"
#include "rt/run/run_services.h"
#include "settings/color_table.h"
#include "settings/db_sections.h"
#include "settings/font_table.h"
#include "settings/html_styles.h"
#include "settings/lognames.h"
#include "settings/print_attr.h"
#include "settings/ini/ini_file.h"
#include "settings/kbdmap.h"
#include "settings/lognames_fm.h"
#include "settings/languages.h"
#include "settings/srv_sections.h"
#include "settings/sys_sections.h"
#include "settings/users/usr_file.h"
#include "settings/users/usr_rights.h"
#include "settings/users/usr_services.h"
#include "settings/env_context.h"
#include "trans_writer/trans_writer.h"

namespace {

std::string g_dir;  // the installation's folder, ending with "/"
GCTX* g_main = nullptr;
GCTX_USE* g_main_use = nullptr;

std::string ini_text(const std::string& dir) {
  return "[QUARN_ENV]\r\n"
         "Owner = Quarn Test\r\n"
         "ApplicationStartup = B\r\n"
         "DateSeparator = .\r\n"
         "User = ALICE\r\n"
         "Password = wonder1\r\n"
         "UsersPath = %DATA%usr_std.dat\r\n"
         "SupervisorPassword = Sup3rSecret\r\n"
         "TempPath = %WORK%tmp\r\n"
         "ColorDefinitionFile = %TABLES%colors.new\r\n"
         "FontDefinitionFile = %TABLES%fonts.new\r\n"
         "KeyboardMappingFile = $TABLES/kbdmap.new\r\n"
         "StartingLanguage = French\r\n"
         "Monitor2File = %WORK%activity.log\r\n"
         "GeneralErrorLog = %WORK%errors.log\r\n"
         "\r\n"
         "[QUARN_SPECIALS]\r\n"
         "SpecialMaxTimers = 8\r\n"
         "\r\n"
         "[QUARN_LOGICAL_NAMES]\r\n"
         "WORK = " + dir + "\r\n"
         "DATA = %WORK%data/\r\n"
         "TABLES = " + dir + "tables/\r\n"
         "\r\n"
         "[QUARN_DATABASES]\r\n"
         "Alpha = 5, QUARN, , , , %DATA%, u1, secret\r\n"
         "\r\n"
         "[QUARN_SERVERS]\r\n"
         "DEFAULT = 1,NONE\r\n"
         "Main = 2,host:1,usr,pass,7,,0\r\n"
         "\r\n"
         "[QUARN_SERVICES]\r\n"
         "Orders = Main, Sys, us, pw, order desk\r\n"
         "\r\n"
         "[QUARN_SYSTEMS]\r\n"
         "System1 = Sales,%WORK%apps/sales,ctl,0,,,N,N\r\n"
         "\r\n"
         "[QUARN_PRINTERS]\r\n"
         "Laser = %WORK%laser.out, %TABLES%laser.seq, , 66\r\n"
         "\r\n"
         "[QUARN_LANGUAGE]\r\n"
         "French = %DATA%french.trn\r\n";
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string padded(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

// The settings layer's own writer: a user with one key added to the users
// file in a write session (the file is made first, with its supervisor).
void user_add(USR_SECURITY& security, const char* id, const char* name, const char* password, const char* key) {
  ASSERT_EQ(security.file_open(1, 0), 1);
  std::vector<USR_USER_EL>* users = nullptr;
  ASSERT_EQ(usr_list_load(USR_KIND_USER, usr_dir()->users, &users), 1);
  USR_USER_EL u = usr_user_blank();
  std::memcpy(u.id, padded(id, 30).data(), 30);
  std::memcpy(u.name, padded(name, 30).data(), 30);
  usr_password_set(u.password, padded(password, 20).data());
  std::vector<USR_KEY_EL>* keys = nullptr;
  ASSERT_EQ(usr_list_load(USR_KIND_KEY, u.keys, &keys), 1);
  USR_KEY_EL k;
  std::memcpy(k.key, padded(key, 10).data(), 10);
  keys->push_back(k);
  ASSERT_EQ(usr_list_save(USR_KIND_KEY, 1, u.keys, keys), 1);
  users->push_back(u);
  ASSERT_EQ(usr_list_save(USR_KIND_USER, 1, usr_dir()->users, users), 1);
  ASSERT_EQ(security.file_close(1), 1);
}

// Alice holds the key of the invoices, not that of the totals.
void users_file_make(USR_SECURITY& security) { user_add(security, "ALICE", "Alice Liddell", "WONDER1", "INVOICES"); }

class START_UP : public ::testing::Environment {
 public:
  void SetUp() override {
    char templ[] = "/tmp/quarn_engine_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    g_dir = std::string(templ) + "/";
    for (const char* sub : {"data", "tables", "tmp"}) std::filesystem::create_directory(g_dir + sub);
    write_file(g_dir + "QUARN.INI", ini_text(g_dir));
    write_file(g_dir + "tables/colors.new", "Normal,00FF0000,00FFFFFF,0\r\nAlert,000000FF,FFFFFC18\r\n");
    write_file(g_dir + "tables/fonts.new", "Body,Arial,10,0,0,Bold\r\nSmall,Courier,8,0,0\r\n");
    write_file(g_dir + "tables/kbdmap.new", "Exit = Ctrl+F4,14,129,0x00000003\r\nZoom,34,84,0x00000001\r\n");
    std::string error;
    ASSERT_TRUE(trans_file_write(g_dir + "data/french.trn", {{"Hello", "Bonjour"}, {"Goodbye", "Au revoir"}}, &error))
        << error;
    usr_password_iterations_set(1000);

    std::string option = "/INI=" + g_dir + "QUARN.INI";
    ini_take_file_option(option.data());
    g_main = new GCTX(GCTX_DEFAULT_ID);
    g_main_use = new GCTX_USE(g_main);
    ini_open(0);
    g_main->env.load();
    ini_lock();
    g_main->env.load_logical_names();
    g_main->env.load_printers();
    g_main->env.load_services();
    ini_unlock();
    server_table_load(&g_main->env.k.resident_ini);
    system_table_load(&g_main->env.system_lines);
    db_table_load(&g_main->env.databases, g_main->env.k.default_database);
    lang_list_load();
    users_file_make(g_main->security);
    flwmtr_log_names_init();
  }
  void TearDown() override {
    flwmtr_log_names_free();
    flwmtr_state_reset();
    usr_file_cache_drop();
    lang_list_free();
    db_table_free();
    system_table_free();
    server_table_free();
    kbdmap_free_lines();
    ini_close();
    delete g_main_use;
    delete g_main;
    env_globals_free();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  }
};
const auto* g_start_up = ::testing::AddGlobalTestEnvironment(new START_UP);

// ---- the tables themselves ---------------------------------------------------

TEST(EngineServices, EveryEntryAnswersFromTheContextItIsAskedFor) {
  GCTX session(3);
  EXPECT_EQ(lognames_services().current(), g_main);
  EXPECT_EQ(lognames_services().main(), g_main);
  EXPECT_EQ(lognames_services().env(&session), &session.env);
  EXPECT_EQ(lognames_services().overrides(&session), &session.overrides);
  EXPECT_EQ(lognames_services().translator(&session), &session.lognames);
  EXPECT_EQ(lognames_services().file_table(&session), &session.files);
  EXPECT_EQ(lognames_services().context_id(&session), 3.0);
  EXPECT_EQ(ini_services().num_ctx(), &g_main->num);
  EXPECT_EQ(timer_services().default_table(), &g_main->timers);
  EXPECT_EQ(timer_services().win_fatal(&session), &session.win_fatal);
  EXPECT_EQ(fatal_services().current(), &g_main->win_fatal);
  EXPECT_EQ(session.win_fatal.owner, &session);
  EXPECT_EQ(utf8_context_evaluator(&session), &session.evaluator);
  EXPECT_TRUE(session.not_default());
  EXPECT_FALSE(g_main->not_default());
  EXPECT_TRUE(g_main->is_default());
}

TEST(EngineServices, ASecondCallChangesNothingAndKeepsOtherLayersEntries) {
  TIMER_SERVICES mine = timer_services();
  const TIMER_SERVICES before = timer_services_set(mine);
  engine_services_install();
  const TIMER_SERVICES after = timer_services_set(before);
  EXPECT_EQ(after.default_table, mine.default_table);
  EXPECT_EQ(after.not_default, mine.not_default);
}

const char* stray_task_name(GCTX*) { return "stray"; }
void stray_timer_kill(int32_t) {}

// The timers' table is the runtime's whole: an entry set before the
// install is replaced; the window system's timers are not its own.
TEST(EngineServices, TheTimerTableIsAnsweredWhole) {
  const TIMER_SERVICES installed = timer_services();
  TIMER_SERVICES stray;
  stray.task_name = stray_task_name;
  timer_services_set(stray);
  TIMER_WINDOW_SERVICES window;
  window.frame_timer_kill = stray_timer_kill;
  const TIMER_WINDOW_SERVICES window_before = timer_window_services_set(window);
  engine_services_install();
  const TIMER_SERVICES after = timer_services_set(installed);
  const TIMER_WINDOW_SERVICES window_after = timer_window_services_set(window_before);
  EXPECT_EQ(after.task_name, installed.task_name);
  EXPECT_NE(after.task_name, &stray_task_name);
  EXPECT_NE(after.background_mode, nullptr);
  EXPECT_NE(after.event_post, nullptr);
  EXPECT_EQ(window_after.frame_timer_kill, &stray_timer_kill);
}

TEST(EngineServices, RightToLeftTextIsReorderedByTheBuiltInConverters) {
  const char before = local_language_letter();
  local_language_letter_set('H');
  // Latin letters between Hebrew ones read back in logical order; the
  // visual form is the text reversed with its Latin runs kept.
  char text[] = "\x80\x81 abc \x82";
  char out[sizeof text] = {};
  const int32_t n = static_cast<int32_t>(sizeof text - 1);
  char logical[sizeof text] = {};
  std::memcpy(logical, text, sizeof text);
  rtl_visual_to_logical(logical, n);
  EXPECT_EQ(rtl_v2l(n, text, n, out, n, 0, 0, 0, 0), n);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::string(logical, static_cast<size_t>(n)));
  EXPECT_NE(std::string(out, static_cast<size_t>(n)), std::string(text, static_cast<size_t>(n)));
  char back[sizeof text] = {};
  EXPECT_EQ(rtl_l2v(out, back, nullptr, n, 0, 0, 0), n);
  local_language_letter_set(before);
}

// ---- environment, logical names, sections ------------------------------------

TEST(EngineServices, TheFoundationReadsTheLoadedEnvironment) {
  EXPECT_STREQ(env_value("Owner"), "Quarn Test");
  EXPECT_EQ(env_setting_char(SET_DATE_SEP), '.');
  EXPECT_EQ(env_globals().background_mode, 1);
  EXPECT_EQ(timer_max_setting(), 8);
  // Credentials never reach the foundation in the clear.
  const char* shown = env_value("SupervisorPassword");
  EXPECT_TRUE(shown == nullptr || std::strstr(shown, "Sup3r") == nullptr);
}

TEST(EngineServices, LogicalNamesTranslateThroughTheCallingContext) {
  char text[LOGNAMES_PATH_SIZE + 1] = "%DATA%file.txt";
  int32_t n = lognames_translate(text, LOGNAMES_PATH_SIZE, static_cast<int32_t>(std::strlen(text)), 0, nullptr, 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(n)), g_dir + "data/file.txt");

  // A session's override changes its own translation only.
  GCTX session(4);
  const std::string key = std::string(LOGNAMES_OVERRIDE_PREFIX) + "DATA";
  const std::string elsewhere = "/elsewhere/";
  session.overrides.set(key.c_str(), static_cast<int32_t>(elsewhere.size()), elsewhere.data(), 'A', 0, 0, 1);
  {
    GCTX_USE use(&session);
    char own[LOGNAMES_PATH_SIZE + 1] = "%DATA%file.txt";
    n = lognames_translate(own, LOGNAMES_PATH_SIZE, static_cast<int32_t>(std::strlen(own)), 0, nullptr, 0);
    EXPECT_EQ(std::string(own, static_cast<size_t>(n)), "/elsewhere/file.txt");
  }
  char again[LOGNAMES_PATH_SIZE + 1] = "%DATA%";
  n = lognames_translate(again, LOGNAMES_PATH_SIZE, 6, 0, nullptr, 0);
  EXPECT_EQ(std::string(again, static_cast<size_t>(n)), g_dir + "data/");
}

TEST(EngineServices, SectionsAreLoadedIntoTheirTables) {
  const SERVER_DEF* main = server_table().find("main");
  ASSERT_NE(main, nullptr);
  EXPECT_STREQ(main->address, "host:1");
  const SERVICE_DEF* orders = g_main->env.find_service("Orders");
  ASSERT_NE(orders, nullptr);
  EXPECT_STREQ(orders->server, "Main");
  EXPECT_STREQ(orders->text, "order desk");
  ASSERT_GE(system_table().count(), 1u);
  EXPECT_STREQ(system_table()[0].name, "Sales");
  // Without the data layer's DBMS table no DBMS is present: database lines
  // are skipped.
  EXPECT_EQ(db_lookup(nullptr, "Alpha"), nullptr);

  // The raw printers find the context's printers section.
  const int32_t laser = g_main->env.printer_index("Laser") - 1;  // numbers count from 1
  ASSERT_GE(laser, 0);
  RAW_PRINT_SERVICES print = raw_print_services_set(RAW_PRINT_SERVICES{});
  raw_print_services_set(print);
  RAW_PRINTER_ENTRY entry;
  ASSERT_TRUE(print.printer_at(g_main, laser, &entry));
  EXPECT_STREQ(entry.name, "Laser");
  EXPECT_NE(std::string(entry.device).find("laser.out"), std::string::npos);
  EXPECT_FALSE(print.printer_at(g_main, laser + 1, &entry));
}

// ---- tables through the configuration text files ------------------------------

TEST(EngineServices, TablesLoadThroughTheTextFileOpener) {
  int32_t handle = -1;
  ASSERT_EQ(g_main->env.text_file_open(&handle, "%TABLES%colors.new", 'R', 'R', 'S', 0), 0);
  EXPECT_TRUE(g_main->files.in_use(handle));
  g_main->files.close(handle);

  COLOR_TABLE colors(g_main);
  ASSERT_EQ(colors.load(g_main->env.k.color_definition_file), 1);
  ASSERT_GE(colors.count(), 2);
  EXPECT_EQ(colors.entry(1)->fg, 0x00FF0000);
  EXPECT_EQ(colors.entry(1)->bg, 0x00FFFFFF);

  FONT_TABLE fonts(g_main);
  ASSERT_EQ(fonts.load(g_main->env.k.font_definition_file), 1);
  ASSERT_GE(fonts.count(), 2);
  EXPECT_STREQ(fonts.entry(1)->face, "Arial");
  EXPECT_EQ(fonts.entry(1)->size, 10);

  ASSERT_EQ(kbdmap_load(g_main->env.k.keyboard_mapping_file), 1);
  EXPECT_EQ(kbdmap_key_for_action(14), 129);
  EXPECT_EQ(kbdmap_key_for_action(34), 84);
}

TEST(EngineServices, AFileInAnotherDatabaseOrMissingIsNotOpened) {
  int32_t handle = -1;
  EXPECT_EQ(g_main->env.text_file_open(&handle, "(Alpha)colors.new", 'R', 'R', 'S', 0), FILE_ERR_MISSING);
  EXPECT_NE(g_main->env.text_file_open(&handle, "%TABLES%none.new", 'R', 'R', 'S', 0), 0);
  EXPECT_EQ(g_main->env.text_file_open(&handle, "", 'R', 'R', 'S', 0), FILE_ERR_MISSING);
  // The default database is the local one.
  ASSERT_EQ(g_main->env.text_file_open(&handle, "(DEFAULT)%TABLES%colors.new", 'R', 'R', 'S', 0), 0);
  char line[64] = {};
  int32_t n = 0;
  ASSERT_EQ(g_main->files.read_line(handle, line, sizeof line - 1, &n), 0);
  EXPECT_EQ(std::string(line, static_cast<size_t>(n)), "Normal,00FF0000,00FFFFFF,0");
  g_main->files.close(handle);
}

// ---- files by name and temporary files -----------------------------------------

TEST(EngineServices, FilesOpenAndReplaceByName) {
  write_file(g_dir + "data/notes.txt", "old notes");
  write_file(g_dir + "data/notes.new", "new notes");
  int index = -1;
  ASSERT_EQ(lognames_file_open(&index, "%DATA%notes.txt", 'R', 'R'), 0);
  char text[16] = {};
  int32_t count = 0;
  ASSERT_EQ(g_main->files.read(index, text, sizeof text, &count), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(count)), "old notes");
  ASSERT_EQ(g_main->files.close(index), 0);

  ASSERT_EQ(lognames_file_replace("%DATA%notes.new", "$DATA/notes.txt"), 0);
  EXPECT_EQ(read_file(g_dir + "data/notes.txt"), "new notes");
  EXPECT_FALSE(std::filesystem::exists(g_dir + "data/notes.new"));
}

// The form in which the engine keeps a path, as the system names it.
std::string os_form(const std::string& stored) { return plat::os_path(stored).value_or(""); }

TEST(EngineServices, TemporaryFilesLiveInTheTempPathAndGoWithTheContext) {
  std::string kept;
  {
    GCTX session(5);
    int slot = -1;
    ASSERT_EQ(session.temp_files.create(&slot), 0);
    const std::string name = os_form(session.temp_files.name(slot));
    const std::string prefix = g_dir + "tmp/QN" + std::to_string(getpid()) + "5H";
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    ASSERT_EQ(session.temp_files.write(slot, "scratch", 7), 0);
    int64_t position = -1;
    ASSERT_EQ(session.temp_files.seek(slot, 1, 0, &position), 0);
    char back[8] = {};
    int32_t count = 0;
    ASSERT_EQ(session.temp_files.read(slot, back, 7, &count), 0);
    EXPECT_EQ(std::string(back, static_cast<size_t>(count)), "scratch");
    EXPECT_TRUE(session.files.in_use(session.temp_files.index(slot)));
    int second = -1;
    ASSERT_EQ(session.temp_files.create(&second), 0);
    EXPECT_NE(std::string(session.temp_files.name(second)), name);
    ASSERT_EQ(session.temp_files.remove(slot), 0);
    EXPECT_FALSE(std::filesystem::exists(name));
    kept = os_form(session.temp_files.name(second));
    EXPECT_TRUE(std::filesystem::exists(kept));
  }
  // The files still open go when their context ends.
  EXPECT_FALSE(std::filesystem::exists(kept));
}

// ---- timers -------------------------------------------------------------------

std::atomic<uint32_t> g_now{5000};

class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    TIMER_TEST_POINTS clock;
    clock.tick_count = [] { return g_now.load(); };
    saved_ = timer_test_points_set(clock);
  }
  void TearDown() override { timer_test_points_set(saved_); }
  TIMER_TEST_POINTS saved_;
};

TEST_F(Timers, ASessionTimerArmsOnTheTickListAndFires) {
  GCTX session(6);
  const int32_t t = session.timers.start(250, true);
  ASSERT_GE(t, 0);
  session.timers.enable_event(t);
  EXPECT_EQ(session.timers.tick_entries(), 8);  // SpecialMaxTimers
  EXPECT_EQ(session.timers.tick_entries_used(), 1);
  EXPECT_EQ(session.timers.remaining(t), 250u);
  g_now += 100;
  EXPECT_EQ(session.timers.remaining(t), 150u);
  session.timers.tick();
  EXPECT_EQ(session.timers.record(t)->fired, 0);
  session.timers.tick();
  EXPECT_EQ(session.timers.record(t)->fired, 1);
  g_now += 150;
  EXPECT_TRUE(session.timers.is_due(t));
  session.timers.stop(t);
  EXPECT_EQ(session.timers.tick_entries_used(), 0);
}

// What the timer table asks of its context: the kind of the first main
// task (a browser-client task's timers post nothing outside the server),
// the current task's name for its log lines, and the fetch of the next
// event without waiting.
TEST_F(Timers, TheTableReadsItsContextsTasksAndEvents) {
  GCTX session(6);
  const TIMER_SERVICES s = timer_services();
  ASSERT_NE(s.first_main_task_kind, nullptr);
  ASSERT_NE(s.task_name, nullptr);
  ASSERT_NE(s.event_get, nullptr);
  EXPECT_EQ(s.first_main_task_kind(&session), '\0');
  EXPECT_STREQ(s.task_name(&session), "");

  TASK_DEF* def = task_def_new();
  def->rec = new TASK_REC();
  def->rec->set_name("ORDERS");
  def->rec->image[TASK_REC::KIND_AT] = 'R';
  auto* node = new TASK_NODE;
  node->task = def;
  TASK_LINK* link = session.tree.append_node(node, true);
  ASSERT_NE(link, nullptr);
  session.tree.levels_rebuild(link);
  task_tree_select_level(session.tree, link->level + 1);
  EXPECT_EQ(s.first_main_task_kind(&session), 'R');
  EXPECT_STREQ(s.task_name(&session), "ORDERS");
  session.tree.clear();
  task_def_delete(def);

  int32_t code = -1;
  EXPECT_FALSE(s.event_get(&session, &code));
  // A posted timer event is fetched and handed to the context's hooks,
  // whose timer dispatch takes it (no task holds a timer handler).
  s.event_post(&session, TIMER_EVENT_CODE, 3, false);
  EXPECT_FALSE(s.event_queue_empty(&session));
  ASSERT_TRUE(s.event_get(&session, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(s.event_queue_empty(&session));
  EXPECT_FALSE(s.event_get(&session, &code));
}

TEST_F(Timers, TheDefaultContextIsNotDrivenByTheTickList) {
  const int32_t t = g_main->timers.start(100, true);
  ASSERT_GE(t, 0);
  EXPECT_EQ(g_main->timers.tick_entries_used(), 0);
  g_main->timers.tick();
  EXPECT_EQ(g_main->timers.record(t)->fired, 0);
  g_main->timers.stop(t);
}

// ---- the translation file of a session's language ------------------------------

TEST(EngineServices, ASessionOpensTheTranslationFileOfItsLanguage) {
  GCTX session(7);
  EXPECT_STREQ(lang_current(&session), "French");
  ASSERT_TRUE(session.translation.is_open());
  EXPECT_STREQ(session.translation.translate("Hello", 5), "Bonjour");
  EXPECT_STREQ(session.translation.translate("Unknown", 7), "Unknown");
  EXPECT_TRUE(session.files.in_use(0));
}

// ---- users ----------------------------------------------------------------------

TEST(EngineServices, ANewUsersFileTakesTheSupervisorPasswordOfTheSettings) {
  ASSERT_EQ(g_main->security.file_open(0, 0), 1);
  char id[30], password[20], name[30];
  std::memcpy(id, padded("", 30).data(), 30);
  std::memcpy(password, padded("SUP3RSECRET", 20).data(), 20);
  // The supervisor's id is the constant file's text, blank without it.
  EXPECT_NE(usr_user_find(id, password, name, true), -1);
  std::memcpy(password, padded("********", 20).data(), 20);
  EXPECT_EQ(usr_user_find(id, password, name, true), -1);
  g_main->security.file_close(0);
}

TEST(EngineServices, TheEnvironmentsUserLogsInAgainstTheUsersFile) {
  ENV_RECORD& env = g_main->env;
  EXPECT_STREQ(env.user_id_text, "ALICE");
  EXPECT_STREQ(env.password_text, "WONDER1");
  // The start-up login of the environment's user.
  ASSERT_EQ(g_main->security.login_file(env.user_id, env.password, env.user_name, 0, 1, 1), 1);
  EXPECT_EQ(g_main->security.logged_in(), 1);
  EXPECT_EQ(std::string(env.user_name, 30), padded("Alice Liddell", 30));
  EXPECT_EQ(g_main->security.is_supervisor(), 0);

  // The built-in Logon's road: verified against the file, rights reloaded.
  char id[30], password[20], name[30];
  std::memcpy(id, padded("ALICE", 30).data(), 30);
  std::memcpy(password, padded("WONDER1", 20).data(), 20);
  ASSERT_EQ(g_main->security.login(id, password, name, 1, 0), 1);
  EXPECT_EQ(g_main->security.logged_in(), 1);
  EXPECT_EQ(std::string(name, 30), padded("Alice Liddell", 30));
  const int32_t position = g_main->security.user_position();
  EXPECT_GT(position, 0);

  // A wrong password keeps the login in force.
  std::memcpy(password, padded("WRONG", 20).data(), 20);
  EXPECT_EQ(g_main->security.login(id, password, name, 1, 0), 0);
  EXPECT_EQ(g_main->security.logged_in(), 1);
  EXPECT_EQ(g_main->security.user_position(), position);
}

// ---- the activity log and the error log -----------------------------------------

// The lines of a log file that contain the text.
std::vector<std::string> lines_with(const std::string& path, const std::string& text) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

TEST(EngineServices, MilestonesAndErrorsReachTheLogFilesOfTheSettings) {
  const std::string activity = g_dir + "activity.log", errors = g_dir + "errors.log";
  EXPECT_STREQ(flwmtr_state().activity_path, activity.c_str());
  EXPECT_STREQ(flwmtr_state().error_path, errors.c_str());

  // An error is logged with the monitor off, in both files, its secret masked.
  flwmtr_error(nullptr, "connect failed: Server=db;Password=wonder1;Database=x");
  for (const std::string& path : {activity, errors}) {
    const std::vector<std::string> got = lines_with(path, "connect failed");
    ASSERT_EQ(got.size(), 1u) << path;
    EXPECT_NE(got[0].find(">>>>  ERROR >>>> connect failed: Server=db;Password=***;Database=x"), std::string::npos)
        << got[0];
    EXPECT_EQ(got[0].find("wonder1"), std::string::npos);
  }

  // A milestone, while the monitor runs with plain messages shown (the
  // flags its settings file gives), reaches the activity log only.
  FLWMTR* main = flwmtr_main();
  main->start(0);
  flwmtr_state().local_flags[FLWMTR_FLAG_BACKGROUND] = 1;
  const std::string ini = g_dir + "QUARN.INI";
  flwmtr_engine_log(g_main, 30, ini.c_str(), 0);
  main->stop();
  flwmtr_state().local_flags[FLWMTR_FLAG_BACKGROUND] = 0;
  const std::vector<std::string> got = lines_with(activity, "The INIfile");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(" - >>>> The INIfile (" + ini + ") was successfully opened."), std::string::npos) << got[0];
  EXPECT_TRUE(lines_with(errors, "The INIfile").empty());
  // The timers' error lines go to the error log too.
  ASSERT_NE(timer_log_services().error_log, nullptr);
  timer_log_services().error_log(g_main, "Cannot start timer #3 in task ORDERS");
  EXPECT_EQ(lines_with(errors, "Cannot start timer #3 in task ORDERS").size(), 1u);

  // With the monitor off a milestone is not written.
  flwmtr_engine_log(g_main, 30, "again", 0);
  EXPECT_TRUE(lines_with(activity, "(again)").empty());
}

// ---- a session on a thread of its own -------------------------------------------

TEST(EngineServices, ASessionsFatalExitEndsOnlyItsThread) {
  std::atomic<bool> copied{false}, reached{false};
  plat::thread worker([&] {
    GCTX session(8);
    GCTX_USE use(&session);
    copied = std::strcmp(env_value("Owner"), "Quarn Test") == 0 && &session.env != &g_main->env;
    abnormal_termination("session failed", 5, 1);
    reached = true;
  });
  ASSERT_TRUE(worker.join(60000));
  EXPECT_TRUE(copied);
  EXPECT_FALSE(reached);
  EXPECT_EQ(worker.exit_code(), FATAL_SESSION_EXIT_CODE);
  EXPECT_EQ(gctx_current(), g_main);
  // Its error line is in the error log of the settings.
  const std::vector<std::string> logged = lines_with(g_dir + "errors.log", "session failed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(">>>>  ERROR >>>> session failed"), std::string::npos) << logged[0];
}

// ---- the context and its runtime ----

TEST(EngineServices, TheDefaultContextIsTheServicesContextAndItsRuntimeStartsAndEnds) {
  // The lower layers find the context's own members.
  EXPECT_EQ(gctx_current(), g_main);
  EXPECT_EQ(g_main->msgs.events(), &g_main->events);
  EXPECT_EQ(g_main->evaluator.owner, g_main);  // the task chain reads the owner's tree
  EXPECT_EQ(timer_services().default_table(), &g_main->timers);
  EXPECT_NE(CTX_MGR::instance(), nullptr);  // made by the first context
  EXPECT_EQ(g_main->context_id(), GCTX_DEFAULT_ID);

  // The runtime starts the main application (no main program is loaded
  // here) and ends it again; a second init changes nothing.
  const int32_t levels = g_main->events.level_count();
  ASSERT_EQ(g_main->rt.init(0), 1);
  EXPECT_TRUE(g_main->rt.initialised());
  EXPECT_EQ(g_main->rt.init(0), 1);
  EXPECT_EQ(task_tree_depth(g_main->tree), 1);
  EXPECT_EQ(g_main->fm.fm_opts_test('T') != 0, true);
  g_main->rt.term();
  EXPECT_FALSE(g_main->rt.initialised());
  EXPECT_EQ(g_main->ctl_stack().depth(), 1);
  EXPECT_EQ(g_main->ctl_stack().top(), 0);
  EXPECT_EQ(g_main->events.level_count(), levels);

  // A session context on a thread of its own takes a new id and the
  // default's settings, and ends without touching the default context.
  double id = 0;
  plat::thread t([&] {
    GCTX* s = CTX_MGR::instance()->new_context();
    id = s->context_id();
    GCTX_USE use(s);
    EXPECT_FALSE(s->own_id());  // a session id of the table, not an auxiliary one
    EXPECT_TRUE(s->not_default());
    EXPECT_STREQ(s->env.owner_text(), g_main->env.owner_text());
    CTX_MGR::instance()->delete_context(s);
  });
  ASSERT_TRUE(t.join(60000));
  EXPECT_GT(id, 0.0);
  EXPECT_EQ(CTX_MGR::instance()->exists(id), 0);
  EXPECT_EQ(gctx_current(), g_main);
}

// ---- the data layer's I/O files and the event manager of the default context ----

// The default context's data-layer context for the scope (started, ended).
class DATA_LAYER_ON {
 public:
  DATA_LAYER_ON() { g_main->fm_start(); }
  ~DATA_LAYER_ON() { g_main->fm_stop(); }
  FM_CTX& fm() { return g_main->fm; }
};

int32_t slots_in_use(const FM_CTX& fm) {
  int32_t n = 0;
  for (int32_t i = 0; i < fm.file_slot_count; ++i) n += fm.file_slots[i].in_use ? 1 : 0;
  return n;
}

TEST(EngineServices, ConfigurationTextsOpenThroughTheDataLayersIoFiles) {
  write_file(g_dir + "data/conf.txt", "first line\r\nsecond\r\n");
  for (const bool with_data_layer : {false, true}) {
    SCOPED_TRACE(with_data_layer ? "data-layer context" : "file table only");
    std::unique_ptr<DATA_LAYER_ON> on;
    if (with_data_layer) on = std::make_unique<DATA_LAYER_ON>();
    int32_t handle = -1;
    ASSERT_EQ(g_main->env.text_file_open(&handle, "%DATA%conf.txt", 'R', 'R', 'S', 0), 0);
    char line[32] = {};
    int32_t n = 0;
    ASSERT_EQ(g_main->files.read_line(handle, line, sizeof line - 1, &n), 0);
    EXPECT_EQ(std::string(line, static_cast<size_t>(n)), "first line");
    EXPECT_EQ(g_main->files.close(handle), 0);
    // The I/O file's slot went with the hand-over; the file was the caller's.
    if (on) {
      EXPECT_NE(on->fm().io, nullptr);  // it went through the I/O files
      EXPECT_EQ(slots_in_use(on->fm()), 0);
    }
    EXPECT_NE(g_main->env.text_file_open(&handle, "%DATA%absent.txt", 'R', 'R', 'S', 0), 0);
    EXPECT_EQ(handle, -1);
  }
}

TEST(EngineServices, ExistenceAndMovesGoThroughTheDataLayer) {
  const LOGNAMES_FM_SERVICES& names = lognames_fm_services();
  ASSERT_NE(names.file_exists, nullptr);
  ASSERT_NE(names.file_move, nullptr);
  for (const bool with_data_layer : {false, true}) {
    SCOPED_TRACE(with_data_layer ? "data-layer context" : "file table only");
    std::unique_ptr<DATA_LAYER_ON> on;
    if (with_data_layer) on = std::make_unique<DATA_LAYER_ON>();
    write_file(g_dir + "data/move.a", "moved text");
    std::filesystem::remove(g_dir + "data/move.b");
    // Logical names are translated on the way.
    EXPECT_EQ(names.file_exists("%DATA%move.a"), 0);
    EXPECT_EQ(names.file_exists("%DATA%move.b"), FILE_ERR_MISSING);
    EXPECT_EQ(names.file_move((g_dir + "data/move.a").c_str(), (g_dir + "data/move.b").c_str()), 0);
    EXPECT_EQ(read_file(g_dir + "data/move.b"), "moved text");
    EXPECT_FALSE(std::filesystem::exists(g_dir + "data/move.a"));
    // The same file named twice is left alone.
    EXPECT_EQ(names.file_move((g_dir + "data/move.b").c_str(), (g_dir + "data/./move.b").c_str()), 0);
    EXPECT_EQ(read_file(g_dir + "data/move.b"), "moved text");
  }
  // A replace by name reaches the data layer's move.
  write_file(g_dir + "data/cfg.new", "v2");
  write_file(g_dir + "data/cfg.txt", "v1");
  ASSERT_EQ(lognames_file_replace("%DATA%cfg.new", "%DATA%cfg.txt"), 0);
  EXPECT_EQ(read_file(g_dir + "data/cfg.txt"), "v2");
}

TEST(EngineServices, TypedNumbersArePostedToTheDefaultContextsEvents) {
  EVENT_Q& main_q = g_main->events.main_queue();
  g_main->events.events_flush(0);
  ASSERT_EQ(main_q.count(), 0);

  // While a session is the calling context they still reach the default one.
  GCTX session(9);
  {
    GCTX_USE use(&session);
    type_numbers(-1, 12);
  }
  struct WANT {
    uint16_t code;
    uint8_t ch;
  };
  const WANT want[] = {{REPLAY_ACTION_SECOND, 0}, {REPLAY_EVENT_CHAR, '1'}, {REPLAY_EVENT_CHAR, '2'},
                       {REPLAY_ACTION_NUMBER_DONE, 0}, {REPLAY_ACTION_ENTER, 0}};
  ASSERT_EQ(main_q.count(), static_cast<int32_t>(std::size(want)));
  for (int32_t i = 0; i < main_q.count(); ++i) {
    EVENT_REC rec;
    main_q.event_at(i, rec);
    EXPECT_EQ(rec.code, want[i].code) << i;
    EXPECT_EQ(rec.ch, want[i].ch) << i;
  }
  EXPECT_EQ(session.events.main_queue().count(), 0) << "the calling session's own queue gets none";
  g_main->events.events_flush(0);
}

// A context holds its dispatch records from its start to its end; the
// runtime's start registers the event callback with its event manager.
TEST(EngineServices, AContextHoldsItsDispatchRecordsAndRegistersTheEventCallback) {
  GCTX session(8);
  ASSERT_NE(session.handler_run, nullptr);
  DISPATCH_STATE* st = session.handler_run->state();
  EXPECT_EQ(session.snapshot, &st->snapshot);
  EXPECT_EQ(session.rt.event, &st->event);
  EXPECT_EQ(dispatch_state(&session), st);
  dispatch_callback_register(&session);
  EXPECT_TRUE(session.events.hook_present(dispatch_event_callback));
  EXPECT_EQ(st->initialised, 1);
  EXPECT_EQ(session.events.dispatch(), static_cast<EVENT_DISPATCH*>(st));
  EXPECT_FALSE(session.events.dispatch()->handler_busy());
  dispatch_callback_unregister(&session);
  EXPECT_FALSE(session.events.hook_present(dispatch_event_callback));
  EXPECT_EQ(st->initialised, 0);
}

}  // namespace

// ---- rights of the open applications ---------------------------------------------

namespace {

struct RIGHT_SPEC {
  int32_t id;
  const char* name;
  const char* key;
};

void rights_with_keys(CTL_APP* a, const std::vector<RIGHT_SPEC>& rights) {
  RIGHT_ENTRY* r = a->sec.rights.alloc(static_cast<int32_t>(rights.size()));
  for (std::size_t i = 0; i < rights.size(); ++i) {
    r[i].set_id(rights[i].id);
    r[i].set_name(rights[i].name);
    r[i].set_key(rights[i].key);
  }
}

// Logs a user in on the context's security manager (the user's rights
// loaded for every open application).
void login_as(GCTX& ctx, const char* user, const char* password) {
  char id[30], pw[20], name[30];
  std::memcpy(id, padded(user, 30).data(), 30);
  std::memcpy(pw, padded(password, 20).data(), 20);
  ASSERT_EQ(ctx.security.login(id, pw, name, 1, 0), 1);
}

void alice_login(GCTX& ctx) { login_as(ctx, "ALICE", "WONDER1"); }

}  // namespace

// The security manager asks the application table and the context's stack:
// the own rights by the user's keys, a component's published rights through
// its application, an application without rights allows.
TEST(EngineServices, RightsChecksFollowTheUsersKeysInTheOpenApplications) {
  apps_test::table_reset();
  CTL_VEC& v = ctl_vec();
  v.lock();
  const int32_t stock = v.slot_take();
  const int32_t plain = v.slot_take();
  v.unlock();
  ASSERT_GT(stock, 0);
  ASSERT_GT(plain, 0);
  CTL_APP* main = v.get_app(0);
  CTL_APP* comp = v.get_app(stock);
  rights_with_keys(main, {{1, "Print invoices", "INVOICES"}, {2, "Update totals", "TOTALS"}});
  rights_with_keys(comp, {{30, "Count", "INVOICES"}, {31, "Move", "MOVES"}});
  COMP_INFO info;
  info.id = 1;
  info.name = "Stock";
  info.item_add(COMP_KIND_RGHT, 701, "Count");
  info.item_add(COMP_KIND_RGHT, 702, "Move");
  info.item_add(COMP_KIND_RGHT, 703, "Gone");
  apps_test::comps_set(main, {&info});
  main->comp_info(0)->resolve_items([comp](int32_t kind, const std::string& name) {
    return kind == COMP_KIND_RGHT ? comp->obj_id_by_name(kind, name) : 0u;
  });
  main->comp_at(0)->set_app_index(stock);
  for (CTL_APP* a : {main, comp, v.get_app(plain)}) a->open_count = 1;
  const int32_t g = main->comp_at(0)->comp_index();

  {
    GCTX session(8);
    alice_login(session);
    USR_SECURITY& sec = session.security;
    struct CASE {
      int32_t obj, comp;
      int want;
    };
    for (const CASE& c : std::vector<CASE>{{1, -1, 1},        // her key
                                           {2, -1, 0},        // a key she lacks
                                           {9, -1, 1},        // no such right
                                           {0, -1, 1},        // no right named
                                           {701, g, 1},       // the component's, by her key
                                           {702, g, 0},       // the component's, lacked
                                           {703, g, 0},       // published, not in the application
                                           {701, g + 5, 1}})  // no such component
      EXPECT_EQ(rights_check(sec, c.obj, c.comp), c.want) << c.obj << " " << c.comp;
    // A component whose application is not loaded denies its rights.
    main->comp_at(0)->set_app_index(-1);
    EXPECT_EQ(rights_check(sec, 701, g), 0);
    main->comp_at(0)->set_app_index(stock);
    // With the application without rights current, everything is allowed.
    session.ctl_stack().push(plain);
    EXPECT_EQ(rights_check(sec, 2, -1), 1);
    session.ctl_stack().pop();
    EXPECT_EQ(rights_check(sec, 2, -1), 0);
  }
  for (CTL_APP* a : {main, comp, v.get_app(plain)}) a->open_count = 0;
  apps_test::table_reset();
}

namespace {

// A flat control file of the application builder with one program and the
// rights given as JSON.
void app_write(const std::string& path, const std::string& rights) {
  const std::string json = R"({"name": "Desk", "database": "D", "rights": [)" + rights +
                           R"(], "programs": [{"id": 1, "name": "Main", "kind": "B", "task": {"id": 1,
      "name": "Main", "columns": [{"name": "Count", "attribute": "N", "whole": 5}]}}]})";
  APP_DESC d;
  ASSERT_EQ(app_desc_parse(json, "desk.json", d), "");
  ASSERT_EQ(app_compile_exprs(d), "");
  CTL_BUILDER recs;
  APP_BUILD_OPTIONS o;
  o.fixed_seed = true;
  ASSERT_EQ(app_build(d, o, recs), "");
  ASSERT_EQ(recs.write_flat(path), "");
}

}  // namespace

// An application opened after the login takes the user's rights at its
// open: the right of her key allowed, the other denied; an application
// without rights allows every right.
TEST(EngineServices, AnApplicationOpenedAfterTheLoginTakesTheUsersRights) {
  const std::string with = g_dir + "data/desk.kvf", without = g_dir + "data/plain.kvf";
  app_write(with, R"({"id": 1, "name": "Print invoices", "key": "INVOICES"},
                     {"id": 2, "name": "Update totals", "key": "TOTALS"})");
  app_write(without, "");
  struct CASE {
    std::string path;
    int want_held, want_lacked;
  };
  for (const CASE& c : {CASE{with, 1, 0}, CASE{without, 1, 1}}) {
    apps_test::table_reset();
    GCTX session(9);
    alice_login(session);
    session.apps.main_row.flat = 1;
    session.apps.main_flat_path = c.path;
    ASSERT_EQ(app_ctx_open(session.apps, 0), 0) << c.path;
    EXPECT_EQ(rights_check(session.security, 1, -1), c.want_held) << c.path;
    EXPECT_EQ(rights_check(session.security, 2, -1), c.want_lacked) << c.path;
    EXPECT_EQ(rights_check(session.security, 3, -1), 1) << c.path;
    app_close(session.apps, 1);
  }
  apps_test::table_reset();
}

// The files the main application's header names, as the settings layer
// reads them through the installed services: its HTML style file and print
// attribute file (logical names translated), and its base directory put in
// front of a relative path only (one with a scheme is not). Without texts in the header the settings
// decide as they do without an application.
TEST(EngineServices, TheApplicationHeaderNamesItsStyleFileItsPrintAttributesAndItsBaseDirectory) {
  const std::string path = g_dir + "data/header.kvf";
  app_write(path, "");
  apps_test::table_reset();
  GCTX session(11);
  GCTX_USE use(&session);
  char out[LOGNAMES_PATH_SIZE + 1] = {};
  html_style_file_name(nullptr, out, sizeof out, &session);
  const std::string style_without = out;
  print_attr_file_name(&session, nullptr, out, PRINT_ATTR_SAVE_NAME_MAX);
  const std::string attr_without = out;
  alice_login(session);
  session.apps.main_row.flat = 1;
  session.apps.main_flat_path = path;
  ASSERT_EQ(app_ctx_open(session.apps, 0), 0);
  CTL_APP* app = ctl_vec().get_app(0);
  ASSERT_TRUE(app && app->sec.header.has_entries());
  uint8_t* header = app->sec.header.entry(0)->bytes;
  auto put = [&](int32_t at, const std::string& text) {
    std::memset(header + at, 0, APP_HDR_FILE_LEN);
    std::memcpy(header + at, text.data(), text.size());
  };
  // The texts as a new application's header holds them: empty.
  html_style_file_name(nullptr, out, sizeof out, &session);
  EXPECT_EQ(std::string(out), style_without);
  print_attr_file_name(&session, nullptr, out, PRINT_ATTR_SAVE_NAME_MAX);
  EXPECT_EQ(std::string(out), attr_without);

  put(APP_HDR_HTML_STYLE_AT, "%DATA%styles.htm   ");
  put(APP_HDR_PRINT_ATTR_AT, "%DATA%invoice.atr");
  put(APP_HDR_BASE_DIR_AT, "%DATA%web/");
  html_style_file_name(nullptr, out, sizeof out, &session);
  EXPECT_EQ(std::string(out), g_dir + "data/styles.htm");
  // A name given wins over the header's.
  html_style_file_name("own.htm", out, sizeof out, &session);
  EXPECT_EQ(std::string(out), "own.htm");
  print_attr_file_name(&session, nullptr, out, PRINT_ATTR_SAVE_NAME_MAX);
  EXPECT_EQ(std::string(out), g_dir + "data/invoice.atr");
  LOGICAL_NAMES* names = lognames_current();
  ASSERT_NE(names, nullptr);
  struct CASE {
    std::string path, want;
  };
  for (const CASE& c : {CASE{"pics/logo.gif", g_dir + "data/web/pics/logo.gif"}, CASE{"http://srv/logo.gif", "http://srv/logo.gif"}}) {
    char p[LOGNAMES_PATH_SIZE + 1] = {};
    std::snprintf(p, sizeof p, "%s", c.path.c_str());
    names->add_app_dir(p, sizeof p);
    EXPECT_EQ(std::string(p), c.want);
  }
  app_close(session.apps, 1);
  apps_test::table_reset();
}

// Two users with different keys on one open application: the second
// context joins it with its own rights block, each is checked by its own
// keys, and the first one's close leaves the other's checks as they were.
// The application opened again over changed rights checks by the new ones.
TEST(EngineServices, EachContextOnASharedApplicationIsCheckedByItsOwnUsersKeys) {
  user_add(g_main->security, "BOB", "Bob Builder", "BUILD1", "TOTALS");
  const std::string path = g_dir + "data/shared.kvf";
  app_write(path, R"({"id": 1, "name": "Print invoices", "key": "INVOICES"},
                     {"id": 2, "name": "Update totals", "key": "TOTALS"})");
  apps_test::table_reset();
  {
    GCTX alice(12), bob(13);
    login_as(alice, "ALICE", "WONDER1");
    login_as(bob, "BOB", "BUILD1");
    for (GCTX* c : {&alice, &bob}) {
      c->apps.main_row.flat = 1;
      c->apps.main_flat_path = path;
    }
    ASSERT_EQ(app_ctx_open(alice.apps, 0), 0);
    ASSERT_EQ(app_ctx_open(bob.apps, 0), 0);
    ASSERT_EQ(ctl_vec().get_app(0)->open_count, 2);
    struct CASE {
      GCTX* ctx;
      int32_t right;
      int want;
    };
    const std::vector<CASE> bobs = {{&bob, 1, 0}, {&bob, 2, 1}};
    for (const CASE& c : {CASE{&alice, 1, 1}, CASE{&alice, 2, 0}, bobs[0], bobs[1]})
      EXPECT_EQ(rights_check(c.ctx->security, c.right, -1), c.want) << c.ctx->context_id() << " " << c.right;
    app_close(alice.apps, 1);
    for (const CASE& c : bobs)
      EXPECT_EQ(rights_check(c.ctx->security, c.right, -1), c.want) << "after the other's close: " << c.right;
    // Her block went with her close: the application still open is hers no more.
    EXPECT_FALSE(alice.security.block_loaded[0]);
    app_close(bob.apps, 1);
    EXPECT_FALSE(bob.security.block_loaded[0]);

    // Loaded again from the control file with the keys swapped (the users'
    // saved rights of the server mode forgotten, as a change of the users
    // file forgets them).
    app_write(path, R"({"id": 1, "name": "Print invoices", "key": "TOTALS"},
                       {"id": 2, "name": "Update totals", "key": "INVOICES"})");
    USR_RGHT_CACHE::clear();
    ASSERT_EQ(app_ctx_open(alice.apps, 0), 0);
    EXPECT_EQ(rights_check(alice.security, 1, -1), 0);
    EXPECT_EQ(rights_check(alice.security, 2, -1), 1);
    app_close(alice.apps, 1);
  }
  apps_test::table_reset();
}

// The security manager's pushes of the application stack, refused on one
// context's full stack, are that context's: another context on the same
// thread pops its own push. A context with nothing open is on the main
// application's slot.
TEST(EngineServices, RefusedApplicationPushesBelongToTheirContext) {
  apps_test::table_reset();
  GCTX full(14), other(15);
  EXPECT_EQ(full.ctl_stack().top(), 0);
  while (full.ctl_stack().depth() < CTL_STACK::DEPTH) full.ctl_stack().push(0);
  usr_app_push_current(&full, 0);
  EXPECT_EQ(full.ctl_stack().depth(), CTL_STACK::DEPTH);
  const int32_t depth = other.ctl_stack().depth();
  usr_app_push_current(&other, 0);
  usr_app_pop_current(&other);
  EXPECT_EQ(other.ctl_stack().depth(), depth);
  usr_app_pop_current(&full);
  EXPECT_EQ(full.ctl_stack().depth(), CTL_STACK::DEPTH);
  while (full.ctl_stack().depth() > 1) full.ctl_stack().pop();
}

// The security manager's posts and texts reach the context they are asked
// for: events at the front of its queue, the later post first, and a text
// of its own on its status line (the window layer's, observed here).
std::vector<std::string> g_status_lines;

TEST(EngineServices, TheUsersLayerPostsAndShowsThroughItsContext) {
  GCTX session(16);
  const int32_t main_queued = g_main->events.main_queue().count();
  EVENT_REC queued;
  event_rec_set(queued, 14);
  session.events.event_post(queued, 0, false, 0);
  usr_event_post_front(&session, 24);
  usr_event_post_front(&session, 185);
  EVENT_REC later;
  event_rec_set(later, 15);
  session.events.event_post(later, 0, false, 0);  // posts go to the end again
  EVENT_Q& q = session.events.main_queue();
  ASSERT_EQ(q.count(), 4);
  std::vector<int> codes;
  for (int32_t i = 0; i < q.count(); ++i) {
    EVENT_REC rec{};
    q.event_at(i, rec);
    codes.push_back(rec.code);
  }
  EXPECT_EQ(codes, (std::vector<int>{185, 24, 14, 15}));
  EXPECT_EQ(g_main->events.main_queue().count(), main_queued) << "nothing reaches another context";
  session.events.events_flush(0);

  // The window system's status line, where the frame shows the sink's
  // line: recorded here.
  STARTUP_WINDOW_SERVICES es = startup_window_services();
  const STARTUP_WINDOW_SERVICES saved = es;
  g_status_lines.clear();
  es.status_line_show = [](GCTX* ctx, const char* text, int32_t length, int32_t, bool) {
    g_status_lines.push_back((ctx ? std::to_string(static_cast<int>(ctx->context_id())) : "none") + ":" +
                             std::string(text, static_cast<std::size_t>(length)));
  };
  startup_window_services_set(es);
  usr_message_text(&session, "Directory not reachable  ");
  startup_window_services_set(saved);
  EXPECT_EQ(g_status_lines, (std::vector<std::string>{"16:Directory not reachable"}));
  EXPECT_EQ(session.events.main_queue().count(), 0) << "a text touches no event";
}

// The frame shows a sink's line on the window system's status line while a
// window is there (with the context and the option); without one, in
// background mode or in a server without the window system, on standard
// error and in the error log, and the window is given none.
TEST(EngineServices, TheFrameShowsTheSinksLineOnTheWindowOrWithoutOneOnStandardErrorAndTheLog) {
  struct CASE {
    int background;
    char server_mode;
    bool windows;  // the window system stands
    bool on_window;
  };
  const CASE cases[] = {{0, 'N', false, true},  {0, 'Y', true, true},  {1, 'N', false, false},
                        {0, 'Y', false, false}, {1, 'Y', true, false}};
  STARTUP_STATE& st = startup_state();
  // The start-up's state and window table go back however the test ends.
  struct KEPT {
    const STARTUP_STATE state = startup_state();
    const STARTUP_WINDOW_SERVICES window = startup_window_services();
    ~KEPT() {
      startup_window_services_set(window);
      startup_state() = state;
    }
  } const kept;
  const STARTUP_WINDOW_SERVICES& saved = kept.window;
  static bool windows = false;
  static int32_t shown_option = 0;
  STARTUP_WINDOW_SERVICES w = saved;
  w.windows_available = [] { return windows; };
  w.status_line_show = [](GCTX* ctx, const char* text, int32_t length, int32_t option, bool) {
    g_status_lines.push_back((ctx ? std::to_string(static_cast<int>(ctx->context_id())) : "none") + ":" +
                             std::string(text, static_cast<std::size_t>(length)));
    shown_option = option;
  };
  startup_window_services_set(w);
  const MONITOR_FILE log(g_main->env);
  const std::string error = ">>>>  ERROR >>>> ";
  GCTX session(7);
  int n = 0;
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.background) + c.server_mode + (c.windows ? " windows" : ""));
    st.background = c.background;
    st.server_mode = c.server_mode;
    windows = c.windows;
    g_status_lines.clear();
    log.clear();
    const int32_t shown_before = st.messages_shown;
    // A line of its own each time: the background line drops a repeated one.
    const std::string line = "The frame's line " + std::to_string(++n);
    const std::string given = line + "   ";
    testing::internal::CaptureStderr();
    session.msgs.show_text(-1, given.data(), static_cast<int32_t>(given.size()), 0, 3);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.on_window) {
      EXPECT_EQ(g_status_lines, (std::vector<std::string>{std::to_string(static_cast<int>(session.context_id())) + ":" + line}));
      EXPECT_EQ(shown_option, 3);
      EXPECT_EQ(err, "");
      EXPECT_TRUE(log.texts_from(error).empty());
      EXPECT_EQ(st.messages_shown, shown_before);
    } else {
      EXPECT_TRUE(g_status_lines.empty());
      EXPECT_EQ(err, "quarn: " + line + "\n");
      // The log names the running program after the line, if any.
      const std::vector<std::string> logged = log.texts_from(error);
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0].substr(0, error.size() + line.size()), error + line);
      EXPECT_TRUE(logged[0].size() == error.size() + line.size() || logged[0][error.size() + line.size()] == ',')
          << logged[0];
      EXPECT_EQ(st.messages_shown, shown_before + 1);
    }
  }
}

// The instance list's runtime records after the real start-up: a record
// made for the newest level is given to it, a recursion copy starts empty,
// a record's id is its runtime id, a freed record leaves every level that
// named it, and the handler runner held off around a load comes back as it
// was (on or off).
TEST(EngineServices, TheInstanceListsRecordsLiveOnTheContextsLevels) {
  GCTX session(7);
  CTL_STACK* stack = &session.ctl_stack();
  const RES_SERVICES s = res_services_set(RES_SERVICES{});
  res_services_set(s);
  ASSERT_NE(s.rt_new, nullptr);
  ASSERT_NE(s.rt_free, nullptr);
  TASK_DEF* def = task_def_new();
  def->rec = new TASK_REC();
  auto* node = new TASK_NODE;
  node->task = def;
  TASK_LINK* link = session.tree.append_node(node, true);
  ASSERT_NE(link, nullptr);
  session.tree.levels_rebuild(link);
  task_tree_select_level(session.tree, link->level + 1);

  RES_ENTRY entry;
  auto* kept = static_cast<RT_TASK*>(s.rt_new(stack, &entry, 'r'));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->res_mode, 'r');
  s.level_set(stack, kept, nullptr);
  EXPECT_EQ(session.tree.rt_task_at(0), kept);
  EXPECT_EQ(session.tree.cur.rt, kept);
  kept->rt_id = 41;
  EXPECT_EQ(s.rt_id(kept), 41);

  auto* copy = static_cast<RT_TASK*>(s.rt_copy(stack, kept));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, kept);
  EXPECT_EQ(copy->res_mode, 'n');
  EXPECT_EQ(copy->rt_id, 0) << "a recursion copy's per-call state starts empty";
  s.level_set(stack, copy, nullptr);
  EXPECT_EQ(session.tree.rt_task_at(0), copy);
  s.rt_free(stack, copy);
  EXPECT_EQ(session.tree.rt_task_at(0), nullptr);
  s.level_set(stack, kept, nullptr);
  int file = 0;
  EXPECT_FALSE(s.rt_mark_file(stack, kept, &file)) << "no instance holds the file";
  s.rt_free(stack, kept);
  EXPECT_EQ(session.tree.rt_task_at(0), nullptr);
  EXPECT_EQ(session.tree.cur.rt, nullptr);

  DISPATCH_STATE* st = dispatch_state(&session);
  ASSERT_NE(st, nullptr);
  for (const bool on : {true, false}) {
    on ? st->runner.enable() : st->runner.disable();
    s.handlers_enable(stack, false);
    EXPECT_EQ(st->runner.enabled(), 0);
    s.handlers_enable(stack, true);
    EXPECT_EQ(st->runner.enabled(), on ? 1 : 0);
  }
  session.tree.clear();
  task_def_delete(def);
}
