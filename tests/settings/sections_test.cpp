// The section tables over one fixture INI file holding every section.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/core/fatal.h"
#include "base/core/memory.h"
#include "base/sys/file_tbl.h"
#include "base/text/local_lib.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/remote/remote_link.h"
#include "repository/const_file.h"
#include "settings/env_sections.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/sect_hooks.h"
#include "settings/sect_ui.h"
#include "settings/srv_sections.h"
#include "settings/sys_sections.h"
#include "settings/web_online.h"
#include "support/dbms_gateways.h"
#include "support/env_ini_file.h"
#include "support/const_texts_file.h"

namespace {

// DBMS and gateway numbers in these lines count from 1 while the parsed rows hold them from 0, so
// "05" is read back as 4. Row counts, sort positions and whole saved sections in the tests below
// depend on this text; a line added here shifts them.
const char* const kFixture =
    "[QUARN_ENV]\r\n"
    "Owner = Someone\r\n"
    "\r\n"
    "[QUARN_DBMS]\r\n"
    "Isam = 5, OnePhaseCommit, NotAllowNull, NotTransLockExcl, ##.##, ta, NotShowPlan, X, /log/a, LogSync, 12, 34, "
    "CheckExist, def,file.dat\r\n"
    "Sql = 3, TwoPhaseCommit, AllowNull, Tran, , , NotShowPlan, D, , NotLogSync, 0, 0, NotCheckExist, \r\n"
    "Gone = 30, TwoPhaseCommit\r\n"
    "\r\n"
    "[QUARN_DATABASES]\r\n"
    "Alpha = 05, QUARN, , b  , c, /loc, u1, secret, QuarnRecordLock, ChangeFileInToolkit, CheckDefinition, "
    "CheckKey, FileLocks, d, , , checkexist, 12, , XATrans, NoAS400SrvrSort, f,with,commas\r\n"
    "Beta = 3, QUARN, srv, , , , , pw, No, No, No, CheckKey, No, , CHECK_KEY = y, , , , , , , \r\n"
    "alpha = 5, second\r\n"
    "Zero = 0, x\r\n"
    "Thirty = 30, x\r\n"
    "Absent = 7, x\r\n"
    "\r\n"
    "[QUARN_SYSTEMS]\r\n"
    "System1 = One,/apps/ON,ctl,6,Alpha,tab,Y,N,N,C1\r\n"
    "System2 = Two,/apps/TW,ctl2,0,,,N,Y\r\n"
    "System4 = Four,/apps/FO,,1,,,N,N,Y,x\r\n"
    "\r\n"
    "[QUARN_COMMS]\r\n"
    "Tcp = 2, 45, opt a, opt b\r\n"
    "Off = 3, 9, none\r\n"
    "\r\n"
    "[QUARN_SERVERS]\r\n"
    "Main = 2,host:1,usr,pass,7,,0\r\n"
    "default = 1,,,,0,,0\r\n"
    "mybroker = 0,b,,,0,,0\r\n"
    "Soap = 0,s,,,0,,6\r\n"
    "\r\n"
    "[QUARN_SERVICES]\r\n"
    "Svc = Main, Sys, us, pw, text, with, commas\r\n"
    "Only = Main\r\n"
    "\r\n"
    "[QUARN_WEBONLINE]\r\n"
    "Extra = callExtra(),VN\r\n"
    "b1 = overridden,H\r\n"
    "NoComma = value\r\n"
    "\r\n"
    "[OTHER]\r\n"
    "Keep = this line, exactly   \r\n";

// The process's mode as the start-up sets it.
int32_t& g_server_mode = env_globals().background_mode;
// A death test runs its statement in a child process, so a box shown there does not raise this
// count; those tests match the text on stderr instead.
int g_boxes = 0;

// The data layer's DBMS and gateway tables over the built modules: DBMS 5
// the in-memory one (ISAM-kind), 3 and 22 SQL-kind, communication gateway 2
// the TCP one.
struct Sections : ::testing::Test {
  // Members are built from top to bottom and destroyed in reverse: the binding takes the address
  // of the record above it, and the INI file outlives both.
  ENV_INI_FILE ini{kFixture};
  ENV_RECORD rec;
  ENV_BINDING bind{&rec};
  // Slots count from 0 here, so slot 4 is DBMS 5, slot 2 is DBMS 3 and slot 21 is DBMS 22.
  DBMS_GATEWAYS gateways{{4, "QNMEM"}, {2, "QNSQLITE"}, {21, "QNPGSQL"}};
  SECTION_UI_SERVICES saved_ui;

  // The settings members of a present DBMS slot and gateway slot.
  static DBMS_SETTINGS& dbms(int n) {
    // Stands in for a missing slot: the failure is recorded and the test goes on without following
    // a null pointer.
    static DBMS_SETTINGS none;
    DBMS_SETTINGS* s = dbms_settings_slot(n);
    EXPECT_NE(s, nullptr) << "DBMS " << n;
    return s ? *s : none;
  }
  static COMM_SETTINGS& comm(int n) {
    static COMM_SETTINGS none;
    COMM_SETTINGS* s = comm_settings_slot(n);
    EXPECT_NE(s, nullptr) << "gateway " << n + 1;
    return s ? *s : none;
  }

  void SetUp() override {
    ASSERT_TRUE(sect_dbms_isam(5));
    ASSERT_NE(sect_dbms(3), nullptr);
    ASSERT_FALSE(sect_dbms_isam(3));
    ASSERT_NE(sect_dbms(22), nullptr);
    // Known defaults, set before a test applies the section, since the apply merges a line's
    // switches into them. DBMS 5 starts with two-phase on, and the OnePhaseCommit of its line does
    // not take that away.
    dbms(5).dbms_options = DBMS_OPT_TWO_PHASE | DBMS_OPT_SHOW_PLAN;
    dbms(3).dbms_options = DBMS_OPT_SHOW_PLAN;
    // Written before the table is built, so that the build can find the TCP module. The 5 is the
    // length of the text.
    ini_write(GATEWAYS_SECTION, "QNCOMM01", "QNTCP", 5, 1);
    comm_table_build();
    ASSERT_NE(sect_comm(1), nullptr);
    // The window layer's box (not built): a line on stderr the death tests read.
    SECTION_UI_SERVICES ui;
    ui.error_box = [](const char* text) {
      ++g_boxes;
      std::fprintf(stderr, "box: %s\n", text);
    };
    // The set call hands back the services that were in force; TearDown puts them back.
    saved_ui = section_ui_services_set(ui);
    g_server_mode = 0;
    g_boxes = 0;
    // The INI layer writes every line back in its own form (long lines in
    // pieces, trailing blanks dropped): start from that form.
    ini_open(0);
    ini_flush();
    ini_close();
  }
  // Writes a section through its writer with the INI held open, then flushes.
  template <class F>
  void write_and_flush(F&& writer) {
    // The free-standing section writers run between this open and the flush. The save methods of
    // the row lists are called bare in the tests, which read the file straight after them.
    ini_lock();
    ini_open(0);
    writer();
    ASSERT_EQ(ini_flush(), 0);
    ini_close();
    ini_unlock();
  }
  // The tables are process-wide, so whatever stays in them would show up in the next test.
  // ini_reset comes last, after the write that blanks the gateway line made by SetUp.
  void TearDown() override {
    db_table_free();
    system_table_free();
    server_table_free();
    server_types_free();
    rec.free_section_lists();
    comm_table_free();
    ini_write(GATEWAYS_SECTION, "QNCOMM01", "", 0, 1);
    section_ui_services_set(saved_ui);
    g_server_mode = 0;
    ini_reset();
  }
  std::string file() const {
    std::ifstream f(ini.path(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The text of the file's sections other than the given one.
  static std::string others(const std::string& text, const std::string& section) {
    std::string out;
    bool in = false;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) {
      // Each header line sets the flag anew, so a section lasts until the next "[". rfind from
      // position 0 tests for a prefix, and the "\r" behind the bracket does not disturb it.
      if (!line.empty() && line[0] == '[') in = line.rfind("[" + section + "]", 0) == 0;
      if (!in) out += line + "\n";
    }
    return out;
  }
  std::string section_text(const std::string& section) const {
    std::string out;
    bool in = false;
    std::istringstream s(file());
    for (std::string line; std::getline(s, line);) {
      if (!line.empty() && line[0] == '[') in = line.rfind("[" + section + "]", 0) == 0;
      else if (in && line.size() > 1) out += line.substr(0, line.size() - 1) + "\n";
    }
    return out;
  }
};

TEST_F(Sections, DbmsLinesApplyToPresentSlotsOnly) {
  dbms_section_apply(rec.decimal_separator(), rec.date_mode());
  const DBMS_SETTINGS& e = dbms(5);
  // On-only bits keep the gateway's default; ShowPlan follows the line.
  EXPECT_EQ(e.dbms_options, DBMS_OPT_TWO_PHASE | DBMS_OPT_LOG_SYNC | DBMS_OPT_CHECK_EXIST);
  EXPECT_STREQ(e.picture, "##.##");
  EXPECT_EQ(e.log_mode, 'N');  // X is not a log mode
  EXPECT_STREQ(e.log_file, "/log/a");
  EXPECT_EQ(e.number_a, 12);
  EXPECT_EQ(e.number_b, 34);
  // The last field takes the rest of the line, its comma included.
  EXPECT_STREQ(e.default_file_name, "def,file.dat");
  // The Sql line begins from ShowPlan alone: its first switches turn three bits on, "Tran" being
  // enough for the third, and NotShowPlan clears the bit it began with.
  EXPECT_EQ(dbms(3).dbms_options, DBMS_OPT_TWO_PHASE | DBMS_OPT_ALLOW_NULL | DBMS_OPT_TRANS_LOCK_EXCL);
  EXPECT_EQ(dbms(3).log_mode, 'D');
  DBMS_LIST rows;
  rows.load();
  ASSERT_EQ(rows.count(), 3u);  // the editor keeps DBMS 30
  // Gone is the last line of the section in the file but the first row here: the list does not
  // follow the file's order.
  EXPECT_STREQ(rows[0].name, "Gone");
  EXPECT_EQ(rows[0].number, 30);
}

TEST_F(Sections, DatabaseLinesParseFlagsAndKind) {
  dbms_section_apply(rec.decimal_separator(), rec.date_mode());
  db_table_load(&rec.databases, rec.k.default_database);
  const auto& t = db_table();
  ASSERT_EQ(t.count(), 2u);  // DBMS 0, 30 and absent 7 dropped; "alpha" repeats "Alpha"
  const DB_DEF& a = t[0];
  EXPECT_STREQ(a.name, "Alpha");
  EXPECT_EQ(a.dbms, 4);
  // Seven switches are on in the Alpha line, from QuarnRecordLock to XATrans, and they fill the
  // seven low bits. NoAS400SrvrSort leaves its own bit clear.
  EXPECT_EQ(a.flags, 0x7Fu);
  EXPECT_STREQ(a.text_b, "b");
  EXPECT_EQ(a.sql_number, 12);
  EXPECT_STREQ(a.file_name, "f,with,commas");
  const DB_DEF& b = t[1];
  EXPECT_EQ(b.dbms, 2);
  EXPECT_EQ(b.flags, DB_CHECK_KEY);  // SQL kind: taken from the options text
  // The table counts two rows, yet these names answer 5 and 3: the built-in entries lie beyond the
  // rows and are found by name too.
  EXPECT_EQ(db_name_index("TDLX", 4), 5);
  EXPECT_EQ(db_name_index("QuarnInternalDataBase", 21), 3);
  EXPECT_EQ(db_name_index("Nope", 4), -1);
  int found = -1;
  EXPECT_EQ(db_kind_by_name(&rec, "quarninternaldatabase", &found), 21);
  EXPECT_EQ(found, 1);
  // The kind of a missing name is 0, which is also a valid slot number, so a caller has to look at
  // the found flag.
  EXPECT_EQ(db_kind_by_name(&rec, "missing", &found), 0);
  EXPECT_EQ(found, 0);
  DB_TABLE rows;
  rows.load(false);
  EXPECT_EQ(rows.count(), 3u);  // the editor keeps the absent gateway's line
}

TEST_F(Sections, DatabasePasswordsLeaveMaskedAndRunTimeLoginsStayOut) {
  db_table_load(&rec.databases, rec.k.default_database);
  DB_DEF* a = db_find(&rec, "ALPHA");
  ASSERT_NE(a, nullptr);
  Mstring out;
  db_def_format(*a, out);
  EXPECT_EQ(std::string(out.c_str()).find("secret"), std::string::npos);
  // Slot 4 is written as 5 again, and the password's field is empty with its comma kept, so the
  // fields behind it do not move.
  EXPECT_EQ(std::string(out.c_str()).rfind("5,QUARN,,b,c,/loc,u1,,QuarnRecordLock,", 0), 0u) << out.c_str();
  db_set_login(&rec, "alpha", "runtime", "rtpw");
  // Both marks drop to 0, which tells this login apart from one that was read out of the file.
  EXPECT_EQ(a->user_from_file + a->password_from_file, 0);
  // A login set at run time never reaches the file through the save.
  DB_TABLE rows;
  rows.load(false);
  // Row 1 is Alpha, as the rows are sorted by name: Absent, Alpha, Beta.
  sect_text_set(&rows[1].user, "runtime");
  sect_text_set(&rows[1].password, "rtpw");
  rows[1].user_from_file = rows[1].password_from_file = 0;
  // One byte a row. Alpha is marked as changed, so its line is really written again and the checks
  // below look at a fresh line.
  uint8_t changed[3] = {0, 1, 0};
  ASSERT_EQ(rows.save(changed, nullptr, 0), 0);
  db_table_load(&rec.databases, rec.k.default_database);
  EXPECT_EQ(file().find("runtime"), std::string::npos);
  EXPECT_EQ(file().find("rtpw"), std::string::npos);
  // The load above rebuilt the table, so the row is looked up again instead of using the earlier
  // pointer.
  a = db_find(&rec, "ALPHA");
  db_set_login(&rec, "alpha", "runtime", "rtpw");
  db_clear_login(&rec, "alpha");
  // Clearing leaves an empty user and does not bring back the u1 of the file.
  EXPECT_STREQ(a->user, "");
}

TEST_F(Sections, DatabaseSaveWritesChangedRowsAndLeavesOtherSections) {
  dbms_section_apply(rec.decimal_separator(), rec.date_mode());
  const std::string before = file();
  DB_TABLE rows;
  rows.load(false);
  sect_text_set(&rows[0].location, "/new");
  uint8_t changed[3] = {1, 0, 0};
  // The names as loaded, copied before a row is removed. The save compares them with the rows
  // still there and deletes the key of a name that has none, here Beta.
  std::vector<std::string> names;
  for (uint32_t i = 0; i < rows.count(); ++i) names.push_back(rows[i].name);
  std::vector<const char*> loaded;
  // The pointers are taken after the last push_back, because a vector that grows moves its strings
  // and can leave earlier c_str pointers dangling.
  for (auto& n : names) loaded.push_back(n.c_str());
  rows.remove(2);  // "Beta" deleted
  ASSERT_EQ(rows.save(changed, loaded.data(), static_cast<int32_t>(loaded.size())), 0);
  EXPECT_EQ(others(file(), "QUARN_DATABASES"), others(before, "QUARN_DATABASES"));
  const std::string s = section_text("QUARN_DATABASES");
  // A rewritten row spells out its switches in full, an absent one as its "No" form, and a long
  // line is split into pieces with "+" at the end of each piece that goes on.
  EXPECT_NE(s.find("Absent = 7, x, , , , /new, , , NoQuarnRecordLock, DontChangeFileInToolkit, +\n"
                   "NoCheckDefinition, NoCheckKey, NoFileLocks, , , , NoCheckExist, 0, , +\n"
                   "NoXATrans, NoAS400SrvrSort,\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("Beta"), std::string::npos);
  EXPECT_NE(s.find("Alpha = 05, QUARN, , b  , c"), std::string::npos) << s;  // unchanged rows stay as written
}

TEST_F(Sections, RunTimeDatabaseLinesOverrideInTheContext) {
  db_table_load(&rec.databases, rec.k.default_database);
  EXPECT_EQ(rec.set_database_line("Alpha", "7, x"), 0);  // gateway absent
  EXPECT_EQ(rec.set_database_line(nullptr, "5"), 0);
  // A return of 1 means the line was taken, 0 that it was refused, as for the absent gateway and
  // the null name above. The second line for the same name replaces the first, whatever its letter
  // case.
  EXPECT_EQ(rec.set_database_line("alpha", "3, ctx"), 1);
  EXPECT_EQ(rec.set_database_line("ALPHA", "3, ctx2"), 1);
  DB_DEF* d = db_find(&rec, "Alpha");
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->text_a, "ctx2");
  db_tdlx_attach(&rec.databases, rec.k.default_database, "Alpha");
  // Attachments are counted. After two of them the first detach still leaves Alpha's text in
  // place, and the second one gives the entry its own "QUARN" back.
  db_tdlx_attach(&rec.databases, rec.k.default_database, "Alpha");
  db_tdlx_detach();
  EXPECT_STREQ(db_find(&rec, "QuarnTDLXDataBase")->text_a, "ctx2");
  db_tdlx_detach();
  EXPECT_STREQ(db_find(&rec, "QuarnTDLXDataBase")->text_a, "QUARN");
}

TEST_F(Sections, SystemsLoadStopsAtAGapAndSaveDeletesTheRest) {
  system_table_load(&rec.system_lines);
  auto& t = system_table();
  // System3 is missing, so the load ends after System2 and System4 is not read.
  ASSERT_EQ(t.count(), 2u);
  EXPECT_STREQ(t[0].code, "C1");
  EXPECT_EQ(t[0].dbms, 5);
  EXPECT_EQ(t[0].switch_a, 1);
  // A DBMS number of 0 stays 0 and does not become -1, while the 6 of the first line became 5.
  EXPECT_EQ(t[1].dbms, 0);
  EXPECT_EQ(t[1].flat_kind, 0);  // seven-field line
  EXPECT_STREQ(t[1].code, "");
  const std::string before = file();
  EXPECT_EQ(rec.set_system_line("System2", "Two,/apps/TW,ctl9,1,,,N,N,Y,CC"), 1);
  EXPECT_EQ(rec.system_line_index("system2"), 1);
  // The run-time line is held by the record; the table shows it after this load, which lays it
  // over the line of the file.
  system_table_load(&rec.system_lines);
  EXPECT_STREQ(system_table()[1].control_location, "ctl9");
  // Neither row is marked, and still the run-time text of System2 reaches the file. System4, which
  // lies behind the gap, is deleted by the same write.
  uint8_t changed[2] = {0, 0};
  write_and_flush([&] { systems_section_write(&rec.system_lines, changed); });
  EXPECT_EQ(section_text("QUARN_SYSTEMS"),
            "System1 = One,/apps/ON,ctl,6,Alpha,tab,Y,N,N,C1\nSystem2 = Two,/apps/TW,ctl9,1,,,N,N,Y,CC\n");
  EXPECT_EQ(others(file(), "QUARN_SYSTEMS"), others(before, "QUARN_SYSTEMS"));
  // Nine commas part the ten fields of a system line.
  EXPECT_EQ(ini_section_commas(SYSTEMS_SECTION), 9);
}

TEST_F(Sections, CommsTimeoutsAndOrdering) {
  comms_section_apply();
  // Index 1 is gateway 2, since the slots count from 0.
  EXPECT_EQ(comm(1).timeout, 45);
  EXPECT_STREQ(comm(1).options, "opt a, opt b");
  EXPECT_EQ(sect_comm(2), nullptr);  // gateway 3 absent
  char name[32];
  comm_name(1, name, sizeof name);
  EXPECT_STREQ(name, "TCP/TLS");  // the loaded module's name
  comm_name(2, name, sizeof name);
  EXPECT_STREQ(name, "Unknown");
  ini_lock();
  ini_open(0);
  // A line for gateway 0, which stands for no gateway. The 6 is the length of the text with its
  // last blank.
  ini_write(COMMS_SECTION, "none", "0, 0, ", 6, 1);
  ini_close();
  ini_unlock();
  COMM_LIST rows;
  rows.load();
  ASSERT_EQ(rows.count(), 3u);
  // Sorted by name without regard to case: "none" comes before "Off", although "O" is the smaller
  // character.
  EXPECT_STREQ(rows[0].name, "none");
  EXPECT_STREQ(rows[1].name, "Off");
  rows[2].timeout = 60;
  const std::string before = file();
  uint8_t changed[3] = {0, 0, 1};
  const char* loaded[] = {"none", "Off", "Tcp"};
  ASSERT_EQ(rows.save(changed, loaded, 3), 0);
  // The file keeps its own order, Tcp before Off, although the rows are sorted. The line for
  // gateway 0 is gone after the save.
  EXPECT_EQ(section_text("QUARN_COMMS"), "Tcp = 2, 60, opt a, opt b\nOff = 3, 9, none\n");
  EXPECT_EQ(others(file(), "QUARN_COMMS"), others(before, "QUARN_COMMS"));
  // The save also hands the new timeout to the live gateway, without a separate apply.
  EXPECT_EQ(comm(1).timeout, 60);
}

TEST_F(Sections, ServersLoadWithBuiltInsAndBrokerTypes) {
  server_table_load(&rec.k.resident_ini);
  server_types_load();
  auto& t = server_table();
  ASSERT_EQ(t.count(), 4u);  // the type-6 line is ignored; SOAP appended
  // The key is "default" in the file but the row is named in capitals; the write further down
  // leaves the key of the file as it was.
  EXPECT_STREQ(t[0].name, "DEFAULT");
  EXPECT_STREQ(t[1].name, "Main");
  EXPECT_EQ(t[1].comm, 1);
  EXPECT_STREQ(t[3].name, SERVER_DEFAULT_SOAP);
  // The position in the list of types is not the type number, so the number is first turned into a
  // position. The std::string makes EXPECT_EQ compare the characters and not two pointers.
  EXPECT_EQ(server_type_name(server_type_position(1)), std::string("Request broker"));
  EXPECT_STREQ(server_type_name(99), "Unknown");
  EXPECT_TRUE(server_soap_flag());
  Mstring out;
  server_def_format(t[1], out);
  // Index 1 is written as gateway 2 again, and the password is left out.
  EXPECT_STREQ(out.c_str(), "2,host:1,usr,,7,,0");
  const std::string before = file();
  write_and_flush([&] { EXPECT_TRUE(server_section_write(false, nullptr)); });  // broker-named row: type 1
  EXPECT_EQ(t[2].type, 1);
  // Unlike the formatted line above, the file keeps "pass". The appended SOAP row is not written,
  // and the ignored type-6 line stays where it was.
  EXPECT_EQ(section_text("QUARN_SERVERS"),
            "Main = 2,host:1,usr,pass,7,,0\ndefault = 1,,,,0,,0\nmybroker = 0,b,,,0,,1\nSoap = 0,s,,,0,,6\n");
  EXPECT_EQ(others(file(), "QUARN_SERVERS"), others(before, "QUARN_SERVERS"));
  EXPECT_EQ(rec.set_server_line("x", "11,a,,,0,,0"), 0);  // gateway number 11
  // The name of the built-in broker is refused for a run-time line.
  EXPECT_EQ(rec.set_server_line(SERVER_INTERNAL_BROKER, "0,a,,,0,,1"), 0);
  // The run-time line lies over the row of the table, so a search for Main gives its address from
  // now on.
  EXPECT_EQ(rec.set_server_line("main", "1,ctx,,,0,,0"), 1);
  EXPECT_STREQ(rec.find_server("MAIN")->address, "ctx");
}

TEST_F(Sections, DuplicateServerAndServiceNames) {
  std::string text = kFixture;
  text.insert(text.find("Soap = "), "MAIN = 1,dup,,,0,,0\r\n");
  text.insert(text.find("Only = "), "SVC = Main\r\n");
  ini.write(text);
  // In background mode a repeated name must not end the process: no box appears and the load
  // returns.
  g_server_mode = 1;
  server_table_load(&rec.k.resident_ini);
  EXPECT_EQ(g_boxes, 0);  // refused and logged
  // One row fewer than the four that the same section gives without the repeated name.
  EXPECT_EQ(server_table().count(), 3u);
  rec.load_services();
  EXPECT_EQ(g_boxes, 0);
  // Interactive: the box, then the fatal exit ends the process.
  g_server_mode = 0;
  // This style starts the test program again for each death check and runs the test from its
  // beginning, so everything above must also succeed in the child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(server_table_load(&rec.k.resident_ini), ::testing::ExitedWithCode(FATAL_EXIT_CODE), "box: ");
  EXPECT_EXIT(rec.load_services(), ::testing::ExitedWithCode(FATAL_EXIT_CODE), "box: ");
  text = kFixture;
  text.insert(text.find("Soap = "), "Bad = 11,a,,,0,,0\r\n");
  ini.write(text);
  // A communication gateway number above 10.
  EXPECT_EXIT(server_table_load(&rec.k.resident_ini), ::testing::ExitedWithCode(FATAL_EXIT_CODE), "box: ");
}

TEST_F(Sections, ServicesParseMaskAndSave) {
  rec.load_services();
  SERVICE_DEF* s = rec.find_service("svc");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->text, "text, with, commas");
  SERVICE_DEF* o = rec.find_service("ONLY");
  ASSERT_NE(o, nullptr);
  // Fields missing at the end of a short line are empty strings and not null, so they can be
  // compared and joined without a check.
  EXPECT_STREQ(o->user, "");
  Mstring out;
  service_def_format(*s, out);
  EXPECT_STREQ(out.c_str(), "Main,Sys,us,,text, with, commas");
  EXPECT_EQ(rec.set_service_line("svc", "Other"), 1);
  EXPECT_STREQ(rec.find_service("Svc")->server, "Other");
  ENV_RECORD other;
  // Copies the table rows alone: the run-time line "Other" stays behind with rec, and the copy
  // finds the Main of the file.
  other.copy_services(rec);
  EXPECT_STREQ(other.find_service("Svc")->server, "Main");
  // A new context's record takes the services with the rest of the record.
  ENV_RECORD fresh;
  fresh.copy_from(rec);
  ASSERT_NE(fresh.find_service("ONLY"), nullptr);
  EXPECT_STREQ(fresh.find_service("Svc")->server, "Main");
  const std::string before = file();
  write_and_flush([&] { services_section_write(rec.services, nullptr); });
  // The passwords stay in the file. Fields are now parted by a bare comma, while the text at the
  // end keeps its own blanks and commas.
  EXPECT_EQ(section_text("QUARN_SERVICES"), "Svc = Main,Sys,us,pw,text, with, commas\nOnly = Main,,,,\n");
  EXPECT_EQ(others(file(), "QUARN_SERVICES"), others(before, "QUARN_SERVICES"));
}

// A service resolved with its server and the server's alternate: the
// run-time lines before the tables, names without regard to case.
TEST_F(Sections, ServiceLookupResolvesItsServerAndTheAlternate) {
  server_table_load(&rec.k.resident_ini);
  rec.load_services();
  // After the password come the timeout, the name of the alternate server and the type: here 12,
  // "alt" and 1. The alternate is found as "Alt" on the next line.
  ASSERT_EQ(rec.set_server_line("Broker", "0,brk:7001,bu,bp,12,alt,1"), 1);
  ASSERT_EQ(rec.set_server_line("Alt", "0,alt:7002,au,ap,0,,1"), 1);
  ASSERT_EQ(rec.set_service_line("Remote", "broker,Orders,ru,rp,extra text"), 1);
  ASSERT_EQ(rec.set_service_line("Lost", "NoSuchServer,Orders,,,"), 1);
  // One entry serves all the lookups below, so each has to clear what the one before left: the
  // alternate's address filled by the first must be empty after the second.
  SERVICE_ENTRY e;
  ASSERT_EQ(service_lookup(rec, "REMOTE", &e), 1);
  EXPECT_EQ(e.address, "Orders");
  EXPECT_EQ(e.user, "ru");
  EXPECT_EQ(e.password, "rp");
  EXPECT_EQ(e.text, "extra text");
  EXPECT_EQ(e.comm_type, 1);
  EXPECT_EQ(e.server_address, "brk:7001");
  EXPECT_EQ(e.server_user, "bu");
  EXPECT_EQ(e.server_password, "bp");
  EXPECT_EQ(e.timeout, 12);
  EXPECT_EQ(e.alt_address, "alt:7002");
  EXPECT_EQ(e.alt_user, "au");
  EXPECT_EQ(e.alt_password, "ap");
  // The table's service on a server of the table (type 0, no alternate).
  ASSERT_EQ(service_lookup(rec, "svc", &e), 1);
  EXPECT_EQ(e.address, "Sys");
  EXPECT_EQ(e.comm_type, 0);
  EXPECT_EQ(e.server_address, "host:1");
  EXPECT_EQ(e.timeout, 7);
  EXPECT_EQ(e.alt_address, "");
  // A server nobody defines: no communication type, no address.
  ASSERT_EQ(service_lookup(rec, "lost", &e), 1);
  EXPECT_EQ(e.comm_type, 0);
  EXPECT_EQ(e.server_address, "");
  EXPECT_EQ(e.address, "Orders");
  // An unknown service clears what was there.
  EXPECT_EQ(service_lookup(rec, "Nothing", &e), 0);
  EXPECT_EQ(e.address, "");
  EXPECT_EQ(e.comm_type, 0);
  EXPECT_EQ(service_lookup(rec, nullptr, &e), 0);
}

TEST_F(Sections, WebOnlineValuesFlagsAndEvents) {
  CONST_TEXTS_FILE texts;
  // The lists are matched by position and differ in length: b3 has no value, and its flags are
  // those of the last word.
  texts.set(WEB_TEXT_NAMES, "b1,b2,b3").set(WEB_TEXT_VALUES, "v1,v2").set(WEB_TEXT_FLAGS, "VN,XH,HN");
  ASSERT_TRUE(texts.load(rec)) << texts.error;
  web_online_load();
  // Three built-in entries and three from the section. The section's b1 is counted although a
  // search by name finds the built-in one first.
  EXPECT_EQ(web_online_count(), 6);
  EXPECT_STREQ(web_online_value("b1"), "v1");  // the built-in entry wins
  EXPECT_STREQ(web_online_value("b3"), "");
  EXPECT_STREQ(web_online_value("Extra"), "callExtra()");
  // A missing name gives the text "NotFound" and not null, so the index is the clearer test for
  // whether an entry exists.
  EXPECT_STREQ(web_online_value("missing"), "NotFound");
  EXPECT_EQ(web_online_index("missing"), -1);
  const WEB_ONLINE_ENTRY* e = web_online_entry(0);
  // The weights 1, 2 and 4 make each combination a different sum: "VN" gives 3, so H is known to
  // be off.
  EXPECT_EQ(e->flag_n + e->flag_v * 2 + e->flag_h * 4, 3);
  e = web_online_entry(1);
  // The word "XH" sets nothing, not even H.
  EXPECT_EQ(e->flag_n + e->flag_v + e->flag_h, 0);
  e = web_online_entry(2);  // the last word keeps no flags
  EXPECT_EQ(e->flag_n + e->flag_v + e->flag_h, 0);
  e = web_online_entry(3);
  EXPECT_EQ(e->flag_n + e->flag_v, 2);
  e = web_online_entry(5);
  // A line without a comma keeps its entry but loses its text: NoComma has an empty value.
  EXPECT_STREQ(e->value, "");
  char ev[16], handler[16];
  web_event_names('K', ev, handler);
  EXPECT_STREQ(ev, "click");
  EXPECT_STREQ(handler, "onClick");
  web_online_free();
  EXPECT_EQ(web_online_count(), 0);
}

TEST_F(Sections, DatabaseFieldCases) {
  // Fields count from 1: 9 to 13 hold the lock and check switches, 15 the options text and 17
  // CheckExist. The expected dbms is one below the number in the line, so "1 7", read as 17, gives
  // 16.
  struct CASE {
    const char* value;
    int dbms;
    uint32_t flags;
  } cases[] = {
      {"1 7, x", 16, 0},                                         // digits around a blank
      {"5,,,,,,,,,,,,,,,,CHECKEXIST", 4, DB_CHECK_EXIST},        // three letters, any case
      {"5,,,,,,,,,,,,,,,,NoCheckExist", 4, 0},
      {"5,,,,,,,,,,,CheckKey", 4, DB_CHECK_KEY},                 // ISAM kind: field 12 counts
      {"3,,,,,,,,,,,CheckKey", 2, 0},                            // SQL kind: only the options text
      {"3,,,,,,,,,,,,,,CHECK_KEY==  Y", 2, DB_CHECK_KEY},
      {"3,,,,,,,,,,,,,,CHECK_KEY=N", 2, 0},
      {"5,,,,,,,,Quar,Chan,Chec,,File", 4, DB_RECORD_LOCK | DB_CHANGE_FILE_IN_TOOLKIT | DB_CHECK_DEFINITION | DB_FILE_LOCKS},
      {"5,,,,,,,,quarnrecordlock", 4, 0},                        // four letters, case-sensitive
  };
  for (const CASE& c : cases) {
    DB_DEF d{};
    db_def_parse(&d, "k", c.value);
    EXPECT_EQ(d.dbms, c.dbms) << c.value;
    EXPECT_EQ(d.flags, c.flags) << c.value;
    EXPECT_EQ(d.user_from_file, 1);
    // A parsed row owns its texts, so each case frees its own before the next one begins.
    db_entry_free(&d);
  }
}

TEST_F(Sections, SystemsLineTakesTenFieldsFromTheCommandLine) {
  // The value holds nine commas of its own, and the read below must give it back as one value with
  // none of them taken as the end of the setting.
  ini_parse_settings("[QUARN_SYSTEMS]System3=Cmd,/apps/CM,loc,6,Alpha,tab,Y,Y,N,CODE", 1, 0);
  char v[128];
  const int32_t n = ini_read(SYSTEMS_SECTION, "System3", v, sizeof v);
  EXPECT_EQ(std::string(v, static_cast<size_t>(n)), "Cmd,/apps/CM,loc,6,Alpha,tab,Y,Y,N,CODE");
  SYSTEM_DEF d{};
  system_def_parse(&d, "Cmd,/apps/CM,loc,6,Alpha,tab,Y,Y,N,CODE");
  EXPECT_STREQ(d.table, "tab");
  EXPECT_EQ(d.switch_b, 1);
  EXPECT_STREQ(d.code, "CODE");
  Mstring out;
  system_def_format(d, out);
  // Parsing makes 6 into 5 and formatting makes it 6 again, so the line comes back character for
  // character.
  EXPECT_STREQ(out.c_str(), "Cmd,/apps/CM,loc,6,Alpha,tab,Y,Y,N,CODE");
  system_def_free(&d);
}

TEST_F(Sections, ControlLocationBrowsing) {
  dbms_section_apply(rec.decimal_separator(), rec.date_mode());
  db_table_load(&rec.databases, rec.k.default_database);
  // Starts from the services in force, so the error box of SetUp stays in place and just the two
  // browse calls are replaced.
  SECTION_UI_SERVICES h = section_ui_services();
  h.flat_ctl_browse = [](char* out, int32_t room) {
    std::snprintf(out, static_cast<size_t>(room), "FLAT ENTRY");
    return 1;
  };
  h.file_choose = [](const char*, char* out, int32_t room) {
    std::snprintf(out, static_cast<size_t>(room), "/apps/ON/ctl.ktf");
    return 1;
  };
  section_ui_services_set(h);
  SYSTEM_DEF d{};
  system_def_parse(&d, "One,/apps/ON,ctl,6,Alpha,,N,N,N,");
  EXPECT_TRUE(system_location_zoom(&d, &rec.databases));  // ISAM-kind database without server
  EXPECT_STREQ(d.control_location, "/apps/ON/ctl.ktf");
  EXPECT_FALSE(system_location_zoom(&d, &rec.databases));  // the same answer changes nothing
  system_def_parse(&d, "One,/apps/ON,ctl,4,Beta,,N,N,N,");
  EXPECT_FALSE(system_location_zoomable(d, &rec.databases));  // SQL kind, with a server
  system_def_parse(&d, "One,/apps/ON,ctl,4,Beta,,N,N,Y,");
  // The one difference from the line before is the ninth field, now Y: the browsing goes to the
  // flat list and no longer depends on the database.
  EXPECT_TRUE(system_location_zoom(&d, &rec.databases));
  EXPECT_STREQ(d.control_location, "FLAT ENTRY");
  system_def_free(&d);
}

TEST_F(Sections, EverySectionSavedMatchesTheGoldenFile) {
  dbms_section_apply(rec.decimal_separator(), rec.date_mode());
  // DBMS: one changed row.
  DBMS_LIST dbms;
  dbms.load();
  // Row 1 is Isam, the rows being Gone, Isam and Sql.
  dbms[1].number_a = 99;
  uint8_t dbms_changed[3] = {0, 1, 0};
  ASSERT_EQ(dbms.save(dbms_changed, nullptr, 0, rec.decimal_separator(), rec.date_mode()), 0);
  // Databases: one changed row.
  DB_TABLE dbs;
  dbs.load(false);
  // Row 2 is Beta, so XATrans is switched on for an SQL-kind database.
  dbs[2].flags |= DB_XA_TRANS;
  uint8_t db_changed[3] = {0, 0, 1};
  ASSERT_EQ(dbs.save(db_changed, nullptr, 0), 0);
  db_table_load(&rec.databases, rec.k.default_database);
  // Systems: every row, keys after the last deleted.
  system_table_load(&rec.system_lines);
  // Without marks every row is written.
  write_and_flush([&] { systems_section_write(&rec.system_lines, nullptr); });
  // Comms, servers, services.
  COMM_LIST comms;
  comms.load();
  ASSERT_EQ(comms.save(nullptr, nullptr, 0), 0);
  server_table_load(&rec.k.resident_ini);
  write_and_flush([&] { server_section_write(true, nullptr); });
  rec.load_services();
  write_and_flush([&] { services_section_write(rec.services, nullptr); });

  const std::string golden_path = std::string(QUARN_TEST_SOURCE_DIR) + "/data/sections_saved.ini";
  // With this variable set the golden file is rewritten before it is read, so the comparison below
  // compares the output with itself and proves nothing. Read the difference in the golden file
  // after such a run.
  if (std::getenv("QUARN_UPDATE_GOLDEN")) {
    std::ofstream(golden_path, std::ios::binary) << file();
  }
  std::ifstream g(golden_path, std::ios::binary);
  ASSERT_TRUE(g.good()) << golden_path;
  std::stringstream golden;
  golden << g.rdbuf();
  // Both sides are read as binary, so a changed line end or a trailing blank fails too.
  EXPECT_EQ(file(), golden.str());
}

TEST_F(Sections, NewDefinitionsAndDbmsChanges) {
  // A new definition takes its defaults from the DBMS of the default database. Check-exist and the
  // file name are set on DBMS 5 alone, so the first case expects them and the second, for an SQL
  // kind, does not.
  dbms(5).dbms_options |= DBMS_OPT_CHECK_EXIST;
  sect_text_set(&dbms(5).default_file_name, "new.dat");
  DB_DEF d{};
  struct CASE {
    int32_t dbms;
    uint32_t flags;
    const char* file;
  } cases[] = {{4, 0x1E | DB_CHECK_EXIST, "new.dat"}, {2, 0x0A, ""}};
  ENV_RECORD env;
  for (const CASE& c : cases) {
    sect_text_set(&env.k.default_database, c.dbms == 4 ? "Alpha" : "Beta");
    db_table_load(&rec.databases, rec.k.default_database);
    // The refresh looks at the default database of env, not of rec, so each case can choose its
    // kind while the loaded table stays the same.
    db_default_dbms_refresh(&env.databases, env.k.default_database);
    EXPECT_EQ(db_default_dbms(), c.dbms);
    db_def_init_default(&d);
    EXPECT_EQ(d.flags, c.flags);
    EXPECT_STREQ(d.text_a, "QUARN");
    EXPECT_STREQ(d.file_name, c.file);
  }
  sect_text_free(&env.k.default_database);
  d.flags = 0x1E;
  db_def_dbms_change(&d, 2);  // to SQL kind
  // The change to SQL kind takes the two bits 0x0C away: 0x1E becomes 0x12.
  EXPECT_EQ(d.flags, 0x12u);
  db_def_dbms_change(&d, 4);
  // Going back does not restore the two lost bits; it adds check-exist and the file name from the
  // defaults of the DBMS.
  EXPECT_EQ(d.flags, 0x12u | DB_CHECK_EXIST);
  EXPECT_STREQ(d.file_name, "new.dat");
  db_entry_free(&d);
  DB_TABLE rows;
  rows.load(false);
  EXPECT_EQ(sect_names_clash(rows.data(), static_cast<int32_t>(rows.count())), -1);
  sect_text_set(&rows[2].name, "ABSENT");
  // Letter case is ignored, so the renamed Beta clashes with Absent in row 0. The answer is the
  // index of the later row of the pair.
  EXPECT_EQ(sect_names_clash(rows.data(), static_cast<int32_t>(rows.count())), 2);
}

TEST_F(Sections, RightToLeftKeysAreReversed) {
  const char saved_letter = local_language_letter();
  local_language_letter_set('H');
  db_table_load(&rec.databases, rec.k.default_database);
  EXPECT_NE(db_find(&rec, "ahplA"), nullptr);
  EXPECT_EQ(db_find(&rec, "Alpha"), nullptr);
  SYSTEM_DEF d{};
  system_def_parse(&d, "One,/apps/ON,ctl,6,ahplA,tab,Y,N,N,C1");
  // The database name inside a system line is turned round like the keys, so it goes on matching
  // them; the format below turns it back.
  EXPECT_STREQ(d.database, "Alpha");
  Mstring out;
  system_def_format(d, out);
  EXPECT_STREQ(out.c_str(), "One,/apps/ON,ctl,6,ahplA,tab,Y,N,N,C1");
  system_def_free(&d);
  // The letter is process-wide. The checks above are EXPECTs, which do not end the test when they
  // fail, so this line is still reached.
  local_language_letter_set(saved_letter);
}

TEST_F(Sections, DeletedServerLeavesNoAlternates) {
  server_table_load(&rec.k.resident_ini);
  auto& t = server_table();
  // Differs in case from the name removed below, and must be found all the same.
  sect_text_set(&t[0].alternate, "main");
  sect_text_set(&t[2].alternate, "Other");
  uint8_t changed[3] = {};
  server_remove_alternates("Main", changed);
  EXPECT_STREQ(t[0].alternate, "");
  EXPECT_STREQ(t[2].alternate, "Other");
  // The weights show which rows were marked: a sum of 1 means row 0 alone.
  EXPECT_EQ(changed[0] + changed[1] * 2 + changed[2] * 4, 1);
}

// Each load of the server table tells the data layer, after the table is
// rebuilt: its per-server connection table is made again, one link a row.
TEST_F(Sections, ServerLoadTellsTheDataLayerAfterTheRebuild) {
  // Starts from no links at all, so the ones counted below were made by the load.
  db_links_free();
  ASSERT_EQ(db_table_count(), 0);
  server_table_load(&rec.k.resident_ini);
  EXPECT_GT(server_table().count(), 0u);
  EXPECT_EQ(db_table_count(), static_cast<int32_t>(server_table().count()));
  server_table_free();
  db_links_free();
  server_table_load(&rec.k.resident_ini);
  EXPECT_EQ(db_table_count(), static_cast<int32_t>(server_table().count()));
  db_links_free();
}

TEST_F(Sections, WebOnlineHoldsFiftyEntries) {
  CONST_TEXTS_FILE texts;
  std::string names, values;
  for (int i = 0; i < WEB_ONLINE_MAX; ++i) {
    // A comma before every item but the first gives exactly WEB_ONLINE_MAX words, with no empty
    // one at the end.
    if (i) {
      names += ',';
      values += ',';
    }
    names += 'n';
    names += std::to_string(i);
    values += 'v';
    values += std::to_string(i);
  }
  texts.set(WEB_TEXT_NAMES, names).set(WEB_TEXT_VALUES, values);
  ASSERT_TRUE(texts.load(rec)) << texts.error;
  web_online_load();
  EXPECT_EQ(web_online_count(), WEB_ONLINE_MAX);
  EXPECT_STREQ(web_online_value("n49"), "v49");
  // The built-in entries already fill the table, so the line of the INI section finds no room and
  // is dropped.
  EXPECT_STREQ(web_online_value("Extra"), "NotFound");
  web_online_load();  // later calls change nothing
  EXPECT_EQ(web_online_count(), WEB_ONLINE_MAX);
  web_online_free();
}

}  // namespace

namespace {

// The section code serves the lists it is given, whichever record (if any)
// the calling thread is bound to.
TEST_F(Sections, SectionsServeTheListsTheyAreGiven) {
  // Lies over the binding of the fixture until the test ends: the thread has no record, so code
  // that asked for the current one would have nothing to work with.
  ENV_BINDING none(nullptr);
  ENV_RECORD other;
  sect_text_set(&other.k.default_database, "Ctx");
  ASSERT_EQ(other.set_database_line("Ctx", "5, from-other"), 1);
  db_table_load(&other.databases, other.k.default_database);
  // The built-in TDLX entry follows the default database of the record it is given, here the
  // run-time line Ctx of the other record.
  EXPECT_STREQ(db_find(&other, "TDLX")->text_a, "from-other");
  EXPECT_EQ(db_find(&rec, "Ctx"), nullptr);
  EXPECT_STREQ(db_find(&other, "ctx")->text_a, "from-other");

  ASSERT_EQ(other.set_system_line("System2", "Other,/apps/OT,loc,1,,,N,N,N,"), 1);
  system_table_load(&other.system_lines);
  EXPECT_STREQ(system_table()[1].name, "Other");
  // There is one system table for the process. Each load replaces it and lays the given lines over
  // the file, so nothing of "Other" is left.
  system_table_load(&rec.system_lines);
  EXPECT_STREQ(system_table()[1].name, "Two");

  other.load_services();
  ASSERT_NE(other.find_service("svc"), nullptr);
  // The services belong to the record that loaded them, unlike the system table.
  EXPECT_EQ(rec.find_service("svc"), nullptr);
  other.free_section_lists();
  sect_text_free(&other.k.default_database);
}

// Loads of many lines sort once instead of inserting each line at its place
// by a scan (the walk of the section's lines is the INI layer's own).
TEST_F(Sections, LargeSectionsLoadInNearLinearTime) {
  const int n = 20000;
  std::string text = "[QUARN_DATABASES]\r\n";
  // The names run downwards, so inserting each line at its sorted place would nearly always mean
  // the front, the most costly order for that method.
  for (int i = n; i > 0; --i) text += "Db" + std::to_string(i) + " = 5, t" + std::to_string(i) + "\r\n";
  text += "db7 = 5, repeated\r\n[QUARN_SERVICES]\r\n";
  for (int i = n; i > 0; --i) text += "Svc" + std::to_string(i) + " = Main, s" + std::to_string(i) + "\r\n";
  ini.write(text);
  const auto start = std::chrono::steady_clock::now();
  db_table_load(&rec.databases, rec.k.default_database);
  rec.load_services();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A loose limit on the elapsed time, not a measurement of how the load grows.
  EXPECT_LT(seconds, 60.0);
  ASSERT_EQ(db_table().count(), static_cast<uint32_t>(n));
  EXPECT_STREQ(db_table()[0].name, "Db1");
  EXPECT_STREQ(db_find(&rec, "DB7")->text_a, "t7");  // the first line of a name wins
  EXPECT_EQ(rec.services.count(), static_cast<uint32_t>(n));
  // The names are sorted as text and not by number: Svc10 follows Svc1 and comes before Svc2.
  EXPECT_STREQ(rec.services[1].name, "Svc10");
  EXPECT_STREQ(rec.find_service("svc20000")->system, "s20000");
}

}  // namespace

namespace {

// Saving the date mode gives it to every present DBMS.
TEST_F(Sections, SavedDateModeReachesTheDbmsEntries) {
  rec.k.date_mode = 'E';
  rec.rebind_settings();
  // Saves one setting by its key; the value reaches the DBMS entries as part of that save.
  const char* keys[] = {"DateMode"};
  ini_lock();
  ini_open(0);
  rec.save(keys, 1, 0);
  ini_close();
  ini_unlock();
  EXPECT_EQ(dbms(5).date_mode, 'E');
  EXPECT_EQ(dbms(3).date_mode, 'E');
  EXPECT_EQ(sect_dbms(7), nullptr);  // not present: nothing to give it to
}

}  // namespace

namespace {

std::string db_text(const DB_DEF& d) {
  // The formatted line leaves the password out, so it is added on its own, and so are the raw
  // flags; otherwise a loss of either could go unseen.
  Mstring m;
  db_def_format(d, m);
  return std::string(d.name) + "=" + m.c_str() + "|" + std::to_string(d.flags) + "|" + d.password;
}

std::vector<std::string> db_rows(const DB_TABLE& t) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < t.count(); ++i) out.push_back(db_text(t[i]));
  return out;
}

// Each saved section is a fixed point: load, save every row, load gives the
// same rows.
TEST_F(Sections, SavedSectionsLoadBackTheSameRows) {
  {
    DB_TABLE first;
    first.load(false);
    std::vector<uint8_t> all(first.count(), 1);
    ASSERT_EQ(first.save(all.data(), nullptr, 0), 0);
    DB_TABLE again;
    again.load(false);
    EXPECT_EQ(db_rows(again), db_rows(first));
  }
  {
    DBMS_LIST first;
    first.load();
    std::vector<uint8_t> all(first.count(), 1);
    // The decimal separator and the date mode are given directly here, not taken from the record
    // as in the other tests.
    ASSERT_EQ(first.save(all.data(), nullptr, 0, '.', ' '), 0);
    DBMS_LIST again;
    again.load();
    ASSERT_EQ(again.count(), first.count());
    for (uint32_t i = 0; i < first.count(); ++i) {
      Mstring a, b;
      dbms_def_line(first[i], a);
      dbms_def_line(again[i], b);
      EXPECT_STREQ(b.c_str(), a.c_str());
      EXPECT_STREQ(again[i].name, first[i].name);
    }
  }
  {
    COMM_LIST first;
    first.load();
    ASSERT_EQ(first.save(nullptr, nullptr, 0), 0);
    COMM_LIST again;
    again.load();
    ASSERT_EQ(again.count(), first.count());
    for (uint32_t i = 0; i < first.count(); ++i) {
      Mstring a, b;
      comm_def_line(first[i], a);
      comm_def_line(again[i], b);
      EXPECT_EQ(std::string(again[i].name) + b.c_str(), std::string(first[i].name) + a.c_str());
    }
  }
  {
    system_table_load(&rec.system_lines);
    // Kept as text and not as rows, because the load below rebuilds the table they would point
    // into.
    std::vector<std::string> first;
    for (uint32_t i = 0; i < system_table().count(); ++i) {
      Mstring m;
      system_def_format(system_table()[i], m);
      first.push_back(m.c_str());
    }
    write_and_flush([&] { EXPECT_EQ(systems_section_write(&rec.system_lines, nullptr), 0); });
    system_table_load(&rec.system_lines);
    std::vector<std::string> again;
    for (uint32_t i = 0; i < system_table().count(); ++i) {
      Mstring m;
      system_def_format(system_table()[i], m);
      again.push_back(m.c_str());
    }
    EXPECT_EQ(again, first);
  }
  {
    server_table_load(&rec.k.resident_ini);
    auto rows = [] {
      std::vector<std::string> out;
      for (uint32_t i = 0; i < server_table().count(); ++i) {
        const SERVER_DEF& d = server_table()[i];
        // Joined by hand, since server_def_format blanks the password and the comparison has to
        // cover it.
        out.push_back(std::string(d.name) + "," + d.address + "," + d.user + "," + d.password + "," + d.alternate +
                      "," + std::to_string(d.number) + "," + std::to_string(d.comm) + "," + std::to_string(d.type));
      }
      return out;
    };
    write_and_flush([] { EXPECT_TRUE(server_section_write(true, nullptr)); });
    const std::vector<std::string> first = rows();  // broker-named rows became type 1 in the write
    server_table_load(&rec.k.resident_ini);
    EXPECT_EQ(rows(), first);
  }
  {
    rec.load_services();
    auto rows = [&] {
      std::vector<std::string> out;
      for (uint32_t i = 0; i < rec.services.count(); ++i) {
        const SERVICE_DEF& d = rec.services[i];
        out.push_back(std::string(d.name) + "," + d.server + "," + d.system + "," + d.user + "," + d.password + "," +
                      d.text);
      }
      return out;
    };
    const std::vector<std::string> first = rows();
    write_and_flush([&] { EXPECT_EQ(services_section_write(rec.services, nullptr), 0); });
    rec.load_services();
    EXPECT_EQ(rows(), first);
  }
}

// A line that reads within the load's room can grow past it when written
// (full switch words, ", " separators): the save refuses it and writes
// nothing, so the next load cannot cut its last fields off.
TEST_F(Sections, SaveRefusesLinesTheLoadWouldCut) {
  const std::string t260(260, 't');
  // The four long texts are fields 4, 6, 14 and 22, and the line has 1062 characters. The empty
  // switch fields between them are each written as a whole word such as NoQuarnRecordLock, which
  // is where the growth comes from.
  const std::string value = "5,,," + t260 + ",," + t260 + ",,,,,,,," + t260 + ",,,,,,,," + t260;
  ASSERT_LE(value.size(), static_cast<size_t>(DB_VALUE_MAX));
  // Goes straight to the INI layer, past the check that the save makes, so the long line is really
  // in the file.
  write_and_flush([&] { ini_write(DB_SECTION, "Big", value.c_str(), static_cast<int32_t>(value.size()), 0); });
  DB_TABLE rows;
  rows.load(false);
  DB_DEF* big = rows.find("Big");
  ASSERT_NE(big, nullptr);
  EXPECT_STREQ(big->file_name, t260.c_str());
  const std::string before = file();
  std::vector<uint8_t> all(rows.count(), 1);
  EXPECT_EQ(rows.save(all.data(), nullptr, 0), FILE_ERR_WRITE);
  EXPECT_EQ(file(), before);  // no row written, nothing flushed
  DB_TABLE again;
  again.load(false);
  EXPECT_STREQ(again.find("Big")->file_name, t260.c_str());

  // A key holding "=" or a value holding a line end would not read back either.
  SERVICE_TABLE services;
  services.load(nullptr);
  sect_text_set(&services[0].text, "two\nlines");
  const std::string services_before = section_text(SERVICES_SECTION);
  // The flush still runs and succeeds here, so the section stays the same because the writer gave
  // up before its first line, not because nothing was flushed.
  write_and_flush([&] { EXPECT_EQ(services_section_write(services, nullptr), FILE_ERR_WRITE); });
  EXPECT_EQ(section_text(SERVICES_SECTION), services_before);
}

}  // namespace
