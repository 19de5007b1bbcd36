// What the start-up reads from the command line: the version run, the
// constant-maintenance switch, the choice of the control file against the
// applications list, and the crash report's settings file.
#include "gui/frame/startup_cmdline.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui/frame/startup.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/sect_hooks.h"
#include "settings/sys_sections.h"

namespace {

// Case counts as a whole: a prefix all in capitals or all in small letters is a version request,
// while the mixed "Version" is not. Nothing may follow the word either, so "VERSIONS" and "VERSION
// X" both fail, and the empty line asks for nothing.
TEST(StartupCmdline, VersionRunsAreNonEmptyPrefixesOfVersion) {
  struct CASE {
    const char* line;
    bool version;
  } cases[] = {
      {"V", true},         {"VE", true},        {"VER", true},      {"VERSION", true}, {"version", true},
      {"ver", true},       {"v", true},         {"VERSIONS", false}, {"VERSION X", false}, {"", false},
      {"Version", false},  {"VX", false},       {"/INI=a.ini", false},
  };
  for (const CASE& c : cases) {
    std::string text = c.line;
    // The trim works in place, so each literal is first copied into a string that can be written
    // to. The length it returns, not the terminator, tells the version check where the word ends.
    const int32_t n = cmdline_trimmed_len(text.data());
    EXPECT_EQ(cmdline_is_version(text.c_str(), n), c.version) << '"' << c.line << '"';
  }
}

TEST(StartupCmdline, TrimmedLengthMovesTheTextOverItsLeadingBlanks) {
  char text[] = "   VER  ";
  EXPECT_EQ(cmdline_trimmed_len(text), 3);
  // The buffer keeps its eight characters: VER moves to the front and five blanks follow it. Only
  // the returned 3 marks the end of the text.
  EXPECT_STREQ(text, "VER     ");
  char blank[] = "    ";
  EXPECT_EQ(cmdline_trimmed_len(blank), 0);
  // The length decides alone here: with 0 the V in the text is not considered.
  EXPECT_TRUE(cmdline_is_version("  V", 0) == false);
}

TEST(StartupCmdline, ConstantMaintenanceSwitch) {
  EXPECT_TRUE(cmdline_is_qnconst("/qnconst", 8));
  // The switch may be followed by other words, but it has to open the line, as the "x/qnconst"
  // case shows. Like the version word it is taken in capitals or in small letters, not mixed.
  EXPECT_TRUE(cmdline_is_qnconst("/QNCONST rest", 13));
  EXPECT_FALSE(cmdline_is_qnconst("/QnConst", 8));
  EXPECT_FALSE(cmdline_is_qnconst("/qnconst", 0));
  EXPECT_FALSE(cmdline_is_qnconst("x/qnconst", 9));
}

// The applications list of a test, and the environment record the choice
// writes its number into.
class ControlFileChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The applications list is shared by the whole process, so it is emptied before the entries go
    // in. Their numbers are then fixed as 1, 2 and 3, and the next one appended is 4.
    system_table_free();
    add("Sales", "/apps/SA", "/apps/sa/ctl.ktf", false);
    add("Stock", "/apps/ST", "/apps/st/ctl.kvf", true);
    add("Budget", "/apps/BU", "/apps/bu/bud.ktf", false);
    previous_ = env_current_set(&env_);
    // An entry appended by a choice takes this database and the dbms number below, which the
    // append test reads back.
    sect_text_set(&env_.k.default_database, "Main");
    env_.default_dbms = 4;
    warnings().clear();
    STARTUP_WINDOW_SERVICES s;
    s.warning_box = [](const char* text) { warnings().push_back(text); };
    saved_ = startup_window_services_set(s);
  }
  void TearDown() override {
    startup_window_services_set(saved_);
    env_current_set(previous_);
    system_table_free();
  }
  // Texts with no value are set to "" rather than left null. `flat` marks a .kvf application,
  // which only a /KVF= word can match.
  static void add(const char* name, const char* dir, const char* ctl, bool flat) {
    SYSTEM_DEF d{};
    sect_text_set(&d.name, name);
    sect_text_set(&d.directory, dir);
    sect_text_set(&d.control_location, ctl);
    sect_text_set(&d.database, "");
    sect_text_set(&d.table, "");
    sect_text_set(&d.code, "");
    d.flat_kind = flat;
    ASSERT_GT(system_table().append(d), 0);
  }
  // The list is static so that the warning callback, which captures nothing, can reach it. It
  // outlives a single test, so the set-up has to clear it.
  static std::vector<std::string>& warnings() {
    static std::vector<std::string> w;
    return w;
  }
  ENV_RECORD env_;
  ENV_RECORD* previous_ = nullptr;
  STARTUP_WINDOW_SERVICES saved_;
};

// With "/KTF=ST" the prefix is listed, but as the flat entry 2, so the word does not match it and
// a normal entry 4 is appended. "/KVF=ST" takes entry 2 and the list stays at three.
TEST_F(ControlFileChoice, TheFirstKtfOrKvfWordChooses) {
  struct CASE {
    const char* line;
    int32_t chosen;      // the entry, 0 for none
    uint32_t list_size;  // after the choice
    int flat;
  } cases[] = {
      // A two-character name is compared with the entries' prefixes.
      {"/KTF=SA", 1, 3, 0},
      {"/KTF= sa ", 1, 3, 0},
      // A flat name matches only flat entries, a normal name normal ones.
      {"/KVF=ST", 2, 3, 1},
      {"/KTF=ST", 4, 4, 0},
      // A longer name is compared with the control-file paths.
      {"/KTF=/APPS/BU/BUD.KTF", 3, 3, 0},
      // The prefix followed by CTL.KTF falls back to the prefix.
      {"/KTF=BUCTL.KTF", 3, 3, 0},
      // A longer path with CTL.KTF further in does not.
      {"/KTF=/x/BUCTL.KTF", 4, 4, 0},
      // A name not listed is appended and chosen.
      {"/KTF=/new/place/xy.ktf", 4, 4, 0},
      // Words of three characters or less, lower case and other words decide nothing.
      {"/KTF", 0, 3, 0},
      {"/ktf=SA", 0, 3, 0},
      {"/INI=a.ini /KTF=SA", 1, 3, 0},
  };
  for (const CASE& c : cases) {
    // Some cases append an entry, so the list is rebuilt for each one. Otherwise a leftover entry
    // 4 would change the expected numbers and sizes of the cases after it.
    SetUp();
    const CTL_CHOICE choice = ctl_file_from_cmdline(c.line);
    EXPECT_EQ(choice.application, c.chosen) << c.line;
    EXPECT_EQ(system_table().count(), c.list_size) << c.line;
    // A line that chooses nothing is checked only for its 0, the unchanged list and the absence of
    // a warning.
    if (c.chosen) {
      EXPECT_EQ(env_.k.start_application, c.chosen) << c.line;
      EXPECT_EQ(choice.flat, c.flat) << c.line;
    }
    EXPECT_TRUE(warnings().empty()) << c.line;
    TearDown();
  }
}

TEST_F(ControlFileChoice, AnAppendedEntryTakesItsPrefixAndTheDefaultDatabase) {
  const CTL_CHOICE choice = ctl_file_from_cmdline("/KTF=/data/orders/ORctl.ktf");
  ASSERT_EQ(choice.application, 4);
  // Application numbers start at 1 and the table's index at 0, so application 4 is found at index
  // 3.
  const SYSTEM_DEF& d = system_table()[3];
  EXPECT_STREQ(d.name, "/data/orders/ORctl.ktf");
  // The prefix is the two characters that open the file name, OR from ORctl.ktf, with the folders
  // dropped and the case kept.
  EXPECT_STREQ(d.directory, "OR");
  EXPECT_STREQ(d.control_location, "/data/orders/ORctl.ktf");
  EXPECT_STREQ(d.database, "Main");
  EXPECT_EQ(d.dbms, 4);
  EXPECT_EQ(d.flat_kind, 0);
  // A two-character name keeps no path.
  const CTL_CHOICE two = ctl_file_from_cmdline("/KVF=QQ");
  ASSERT_EQ(two.application, 5);
  EXPECT_STREQ(system_table()[4].directory, "QQ");
  EXPECT_STREQ(system_table()[4].control_location, "");
  EXPECT_EQ(system_table()[4].flat_kind, 1);
}

TEST_F(ControlFileChoice, AKtfNameHoldingKvfIsRefusedWithAWarning) {
  // The number 7 belongs to no entry, so finding it again at the end shows that a refusal leaves
  // the start application as it was.
  env_.k.start_application = 7;
  const CTL_CHOICE choice = ctl_file_from_cmdline("/KTF=/apps/st/ctl.KVF");
  EXPECT_EQ(choice.application, 0);
  EXPECT_EQ(system_table().count(), 3u);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0], "/apps/st/ctl.KVF - Application could not be loaded.");
  EXPECT_EQ(env_.k.start_application, 7);
}

TEST_F(ControlFileChoice, WithoutTheWindowSystemTheRefusalGoesToStandardError) {
  // An empty set of services has no warning box, which is what sends the text to standard error,
  // with "quarn: " in front and a line feed after it.
  startup_window_services_set(STARTUP_WINDOW_SERVICES{});
  ::testing::internal::CaptureStderr();
  const CTL_CHOICE choice = ctl_file_from_cmdline("/KTF=/apps/st/ctl.KVF");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(choice.application, 0);
  EXPECT_EQ(system_table().count(), 3u);
  EXPECT_TRUE(warnings().empty());
  EXPECT_NE(err.find("quarn: /apps/st/ctl.KVF - Application could not be loaded.\n"), std::string::npos) << err;
}

// Reads in binary so that the CR LF pairs stay visible, and returns the lines without them. A file
// that cannot be opened gives an empty list, which the callers' size checks catch.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(f), {});
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    // Without this break the search result npos would be used as a position, and `end + 2` would
    // wrap round to the start of the text.
    if (end == std::string::npos) break;
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

class CrashReportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quarn_crash_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    previous_ = env_current_set(&env_);
    env_.k.temp_path = sect_text(dir_.c_str());
    env_.k.web_document_path = sect_text("/srv/web");
  }
  void TearDown() override {
    env_current_set(previous_);
    // The error code overload keeps a failed removal from throwing out of the tear-down.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
  ENV_RECORD env_;
  ENV_RECORD* previous_ = nullptr;
};

TEST_F(CrashReportFile, LinesInOrderWithTheAtFilesNumberedOn) {
  // Quotes of either kind are taken off and may enclose a blank, and a lone @ adds no file. The 17
  // lines are three heading lines, eleven fixed files and the three named here, so file number n
  // stands at index n + 2.
  std::string written;
  ASSERT_EQ(crash_report_ini_write("/INI=x.ini @one.ini  @\"two words.ini\" @ @'three'", &written), 0);
  EXPECT_EQ(written, dir_ + "/");
  const auto lines = lines_of(dir_ + "/XCrashReport.ini");
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "[QuarnEnvVariables]");
  EXPECT_EQ(lines[1], "TempPath=" + dir_ + "/");
  EXPECT_EQ(lines[2], "[FilesToAdd]");
  EXPECT_EQ(lines[3], "File001=" + dir_ + "/CRASH.DMP,Crash Dump,DMP File");
  EXPECT_EQ(lines[4], "File002=" + dir_ + "/ERRORLOG.TXT,Crash log,Text Document");
  EXPECT_EQ(lines[6], "File004=qnreq.ini,requester ini from root,Text Document");
  EXPECT_EQ(lines[7], "File005=/srv/web\\qnreq.ini,requester ini from scripts,Text Document");
  EXPECT_EQ(lines[12], "File010=/srv/web\\REQ.log,requester log from scripts,Text Document");
  EXPECT_EQ(lines[13], "File011=req.log,requester log from root,Text Document");
  EXPECT_EQ(lines[14], "File012=one.ini,More Quarn ini,Text Document");
  EXPECT_EQ(lines[15], "File013=two words.ini,More Quarn ini,Text Document");
  EXPECT_EQ(lines[16], "File014=three,More Quarn ini,Text Document");
}

TEST_F(CrashReportFile, TheMonitorLogMovesTheAtFilesOnByOne) {
  env_.k.monitor2file = sect_text("/var/log/act.log");
  // An empty web folder makes the writer fall back to .\scripts, as File005 shows.
  sect_text_set(&env_.k.web_document_path, "");
  ASSERT_EQ(crash_report_ini_write("@a.ini @b.ini", nullptr), 0);
  const auto lines = lines_of(dir_ + "/XCrashReport.ini");
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[7], "File005=.\\scripts\\qnreq.ini,requester ini from scripts,Text Document");
  // The monitor log takes number 12, right after the fixed files, so the first @ file becomes 13.
  EXPECT_EQ(lines[14], "File012=/var/log/act.log,Monitor Log,Text Document");
  EXPECT_EQ(lines[15], "File013=a.ini,More Quarn ini,Text Document");
  EXPECT_EQ(lines[16], "File014=b.ini,More Quarn ini,Text Document");
}

TEST_F(CrashReportFile, AFolderThatCannotTakeTheFileGivesFour) {
  // The folder is never made, and the writer does not create it: it reports 4 instead.
  sect_text_set(&env_.k.temp_path, (dir_ + "/missing").c_str());
  EXPECT_EQ(crash_report_ini_write("", nullptr), 4);
}

TEST_F(CrashReportFile, TheFilterAnswersZeroWithoutTheModule) {
  // A null first argument is accepted here, and the call returns to its caller.
  EXPECT_EQ(crash_report_record(nullptr, "WinMain"), 0);
}

}  // namespace
