#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "base/text/local_lib.h"
#include "platform/file.h"
#include "platform/loggw.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "rt/run/gctx.h"
#include "support/activity_file.h"
#include "support/file_bytes.h"
#include "support/session_reply_rig.h"
#include "support/shown_messages.h"
#include "support/startup_context.h"

namespace {

std::atomic<int> g_delays{0};
bool g_fail_write = false;

// The layer's own injection points: the open's waits are counted, and a
// write-back's work file can be made to fail.
INI_TEST_POINTS test_points() {
  INI_TEST_POINTS p;
  p.delay = [](int32_t ms) {
    ++g_delays;
    std::fprintf(stderr, "delay %d\n", static_cast<int>(ms));
  };
  p.write = [](int fd, const void* d, int64_t n) -> int64_t {
    if (g_fail_write) return -1;
    return plat::file_write(fd, d, n);
  };
  return p;
}

std::string value_of(const char* section, const char* key, int32_t room = 1024) {
  std::string buf(static_cast<size_t>(room), '?');
  const int32_t n = ini_read(section, key, buf.data(), room);
  return buf.substr(0, static_cast<size_t>(n));
}

// The server's sessions whose open fails: the start-up's tables (the fatal
// exit's among them) under the test's own INI and log tables, a default
// context, and sessions of the context table whose replies the request
// transport carries back.
class INI_SESSIONS {
 public:
  ~INI_SESSIONS() { server.end(); }
  bool started() const { return server.started(); }
  GCTX* session() { return server.session(); }
  // The text of the reply to the session made n-th; empty unless the
  // session was answered with status -139 and dropped.
  std::string answer(size_t n) {
    const SESSION_REPLY r = server.reply(n);
    if (r.sent != 0 || r.status != RQ_ERR_CONTEXT || r.result != RQ_ERR_KILLED || r.context_id != -server.id(n))
      return "";
    return r.text;
  }

  SESSION_REPLY_RIG server;
  GCTX main_ctx{GCTX_DEFAULT_ID};
};

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ini_reset();
    g_delays = 0;
    g_fail_write = false;
    old_points_ = ini_test_points_set(test_points());
    char tmpl[] = "/tmp/ini_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/quarn.ini";
    use_file(path_);
  }
  void TearDown() override {
    ini_reset();
    ini_test_points_set(old_points_);
    local_language_letter_set(0);
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // The resident-INI setting (54) of the thread's environment record.
  void resident(int32_t on) {
    rec_.runtime.set_int(54, on);
    rec_.resolve(54);
  }
  void use_file(const std::string& path) {
    ini_file_name_free();
    std::string cmd = "/INI=" + path;
    ini_take_file_option(cmd.data());
  }
  std::vector<std::string> folder() {
    std::vector<std::string> names = *plat::dir_list(dir_);
    std::sort(names.begin(), names.end());
    return names;
  }

  ENV_RECORD rec_;
  ENV_BINDING bind_{&rec_};
  INI_TEST_POINTS old_points_;
  // The fatal exit's reply to a session that cannot read the file: the
  // file's path, why, and where the name comes from.
  std::string open_failed(const char* why) const {
    return "Can not open QUARN.INI: " + path_ + " (" + why +
           "); the INI file is the one \"/INI=\" names, else the one the variable QNENV names, else QUARN.INI";
  }
  std::string dir_, path_;
};

// ---- the file's name

TEST_F(IniTest, FileNameFromOptionEnvironmentOrDefault) {
  ini_file_name_free();
  unsetenv("QNENV");
  EXPECT_EQ(ini_file_name_get(), nullptr);
  EXPECT_STREQ(ini_file_name(), "QUARN.INI");
  ini_file_name_free();
  setenv("QNENV", "/etc/other.ini", 1);
  EXPECT_STREQ(ini_file_name(), "/etc/other.ini");
  ini_file_name_free();

  struct {
    const char* line;
    const char* name;
    const char* left;
  } cases[] = {
      {"/x=1 /ini=a.ini /y=2", "a.ini", "/x=1            /y=2"},
      {"/INI= \"my dir/b.ini\" rest", "my dir/b.ini", "                   \" rest"},
      {"/INI=c.ini", "c.ini", "          "},
  };
  for (auto& c : cases) {
    std::string line = c.line;
    ini_take_file_option(line.data());
    EXPECT_STREQ(ini_file_name(), c.name) << c.line;
    EXPECT_EQ(line, c.left) << c.line;
  }
  unsetenv("QNENV");
  // No server-mode name of its own: the server reads the same file.
  ini_file_name_free();
  EXPECT_STREQ(ini_file_name(), "QUARN.INI");
}

// ---- reading

TEST_F(IniTest, ReadsJoinedLinesKeysAndComments) {
  spit(path_,
       "; a comment\r\n"
       "[QUARN_ENV]   trailing text\r\n"
       "Owner   =   Someone   \r\n"
       "Long = first +\r\n"
       "  second+\n"
       "third\r"
       "  Indented = x\r\n"
       ";Hidden = y\r\n"
       "Owner = second occurrence\r\n"
       "Empty =\r\n"
       "[quarn_env]\r\n"
       "Other = from the second section\r\n");
  ini_open(0);
  EXPECT_EQ(value_of("QUARN_ENV", "owner"), "Someone");
  EXPECT_EQ(value_of("Quarn_Env", "OWNER  "), "Someone");
  EXPECT_EQ(value_of("QUARN_ENV", "Long"), "first   secondthird");
  EXPECT_EQ(value_of("QUARN_ENV", "Indented"), "");
  EXPECT_EQ(value_of("QUARN_ENV", ";Hidden"), "y");  // a key that begins with ';' is a comment, not read
  EXPECT_EQ(value_of("QUARN_ENV", "Hidden"), "");
  EXPECT_EQ(value_of("QUARN_ENV", "Empty"), "");
  EXPECT_EQ(value_of("QUARN_ENV", "Other"), "");
  EXPECT_EQ(value_of("NOPE", "Owner"), "");
  char buf[4];
  EXPECT_EQ(ini_read("QUARN_ENV", "Owner", buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "Some");
  char pad[6];
  EXPECT_EQ(ini_read("QUARN_ENV", "missing", pad, 6), 0);
  EXPECT_EQ(std::string(pad, 6), "      ");

  // The walk: indented entries come back, comments and empty values do not.
  char key[32], value[64];
  std::vector<std::string> seen;
  for (int32_t n = ini_section_first("QUARN_ENV", key, 32, value, 64); n > 0;
       n = ini_section_next("QUARN_ENV", key, 32, value, 64))
    seen.push_back(std::string(key) + "|" + std::string(value, static_cast<size_t>(n)));
  EXPECT_EQ(seen, (std::vector<std::string>{"Owner|Someone", "Long|first   secondthird", "  Indented|x",
                                            "Owner|second occurrence"}));
  ini_close();
}

TEST_F(IniTest, PhysicalLinesAreCutAt1024Characters) {
  spit(path_, "[S]\nK = " + std::string(1100, 'a') + "\nN = 1\n");
  ini_open(0);
  EXPECT_EQ(value_of("S", "K", 2000).size(), 1024u - 4u);
  EXPECT_EQ(value_of("S", "N"), "1");
  ini_close();
}

// ---- changing and writing back

TEST_F(IniTest, WriteBackKeepsEveryOtherLineByteForByte) {
  const std::string before =
      "; settings\r\n"
      "[QUARN_ENV]\r\n"
      "Owner=Someone\r\n"
      "DateMode = E\r\n"
      "   ; indented comment\r\n"
      "\r\n"
      "[QUARN_SPECIALS]\r\n"
      "X:Y\r\n";
  spit(path_, before);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  const mode_t mode = st.st_mode & 0777;
  ini_lock();
  ini_open(0);
  ini_write("QUARN_ENV", "DateMode", "A", 1, 0);
  ini_write("QUARN_SPECIALS", "New", "v", 1, 0);
  EXPECT_EQ(ini_flush(), 0);
  EXPECT_FALSE(ini_flush_pending());
  ini_close();
  ini_unlock();
  EXPECT_EQ(slurp(path_),
            "; settings\r\n[QUARN_ENV]\r\nOwner=Someone\r\nDateMode = A\r\n   ; indented comment\r\n\r\n"
            "[QUARN_SPECIALS]\r\nX:Y\r\nNew = v\r\n");
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, mode);
  EXPECT_EQ(folder(), std::vector<std::string>{"quarn.ini"});
}

TEST_F(IniTest, NewSectionIsAppendedAfterAnEmptyLine) {
  spit(path_, "[A]\r\nk = 1\r\n");
  ini_open(0);
  ini_write("B", "n", "2", 1, 0);
  ini_write("A", "m", "3", 1, 0);
  ini_write("A", "k", "", 0, 0);   // deletes
  ini_write("C", "gone", "", 0, 0);  // nothing to delete: no section made
  EXPECT_EQ(ini_flush(), 0);
  ini_close();
  EXPECT_EQ(slurp(path_), "[A]\r\nm = 3\r\n\r\n[B]\r\nn = 2\r\n");
}

TEST_F(IniTest, LongValuesAreSplitAndReadBack) {
  spit(path_, "[S]\r\n");
  std::string v200;
  while (v200.size() < 200) v200 += "word" + std::to_string(v200.size()) + " ";
  v200.resize(200);
  if (v200.back() == ' ') v200.back() = 'z';
  const std::string v75 = std::string(75 - 4, 'x');  // "K = " + 71 characters: 75
  const std::string v76 = std::string(72, 'y');
  ini_open(0);
  ini_write("S", "A", v200.data(), 200, 0);
  ini_write("S", "B", v75.data(), static_cast<int32_t>(v75.size()), 0);
  ini_write("S", "C", v76.data(), static_cast<int32_t>(v76.size()), 0);
  EXPECT_EQ(ini_flush(), 0);
  ini_close();

  const std::string file = slurp(path_);
  std::vector<std::string> lines;
  std::stringstream ss(file);
  for (std::string l; std::getline(ss, l);) lines.push_back(l.substr(0, l.size() - 1));
  ASSERT_EQ(lines.size(), 7u);
  // "A = " + 200 characters: three pieces, the first two cut after a blank.
  EXPECT_EQ(lines[1].back(), '+');
  EXPECT_EQ(lines[2].back(), '+');
  EXPECT_LE(lines[1].size(), 76u);
  EXPECT_GE(lines[1].size(), 67u);
  EXPECT_EQ(lines[1][lines[1].size() - 2], ' ');
  EXPECT_EQ(lines[2][lines[2].size() - 2], ' ');
  EXPECT_NE(lines[3].back(), '+');
  EXPECT_EQ(lines[4], "B = " + v75);
  EXPECT_EQ(lines[5], "C = " + v76.substr(0, 71) + "+");
  EXPECT_EQ(lines[6], "y");

  ini_open(0);
  EXPECT_EQ(value_of("S", "A"), v200);
  EXPECT_EQ(value_of("S", "B"), v75);
  EXPECT_EQ(value_of("S", "C"), v76);
  ini_close();
}

TEST_F(IniTest, ValuesEndingInPlusReadBackExactly) {
  spit(path_, "[S]\r\nFirst = 1\r\n\r\n[NEXT]\r\nN = n\r\n");
  std::string long_plus(190, 'w');
  long_plus[74] = '+';  // the end of the first piece
  long_plus.back() = '+';
  const std::string values[] = {"secret+", "C++", "+", "a+b", "ends in blank+  ", long_plus};
  ini_open(0);
  int i = 0;
  for (const std::string& v : values)
    ini_write("S", ("K" + std::to_string(i++)).c_str(), v.data(), static_cast<int32_t>(v.size()), 0);
  EXPECT_EQ(ini_flush(), 0);
  ini_close();
  EXPECT_NE(slurp(path_).find("K0 = secret++\r\n\r\n"), std::string::npos) << slurp(path_);

  ini_open(0);
  i = 0;
  for (const std::string& v : values) {
    std::string want = v;
    while (want.back() == ' ') want.pop_back();
    EXPECT_EQ(value_of("S", ("K" + std::to_string(i++)).c_str()), want);
  }
  EXPECT_EQ(value_of("S", "First"), "1");
  EXPECT_EQ(value_of("NEXT", "N"), "n");  // the next section is still there
  ini_close();
}

TEST_F(IniTest, RewritingAValueEndingInPlusKeepsTheNextKey) {
  spit(path_, "[S]\r\nK = a++\r\n\r\nN = 1\r\n");
  ini_open(0);
  ASSERT_EQ(value_of("S", "K"), "a+");
  ini_write("S", "K", "b", 1, 0);
  EXPECT_EQ(value_of("S", "K"), "b");
  EXPECT_EQ(value_of("S", "N"), "1");
  ini_write("S", "M", "c+", 2, 0);
  ini_write("S", "O", "2", 1, 0);
  ini_write("S", "M", "", 0, 0);
  EXPECT_EQ(value_of("S", "O"), "2");
  ini_close();
}

TEST_F(IniTest, LineBreaksInSectionsKeysOrValuesAreRefused) {
  const std::string before = "[S]\r\nK = old\r\n";
  spit(path_, before);
  std::vector<std::string> log;
  loggw_sink previous = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& line) { log.push_back(line); });
  ini_open(0);
  struct {
    std::string section, key, value;
  } cases[] = {
      {"S", "K", "new\r\n[EVIL]\r\nX = 1"}, {"S", "K", "a\nb"}, {"S", "K", "a\rb"},
      {"S", "K\n[EVIL]", "v"},                 {"S\r\n[EVIL]", "K", "v"},
  };
  for (auto& c : cases) {
    log.clear();
    ini_write(c.section.c_str(), c.key.c_str(), c.value.data(), static_cast<int32_t>(c.value.size()), 0);
    ini_write(c.section.c_str(), c.key.c_str(), c.value.data(), static_cast<int32_t>(c.value.size()), 1);
    EXPECT_EQ(log.size(), 2u) << c.value;
  }
  log.clear();
  EXPECT_EQ(ini_parse_settings("/[S]K=one\n[EVIL]\nX=1", 0, 0), 0);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(value_of("S", "K"), "old");
  EXPECT_EQ(value_of("EVIL", "X"), "");
  EXPECT_EQ(ini_override_lines()->count, 0);
  EXPECT_EQ(ini_flush(), 0);
  ini_close();
  loggw_set_sink(previous);
  EXPECT_EQ(slurp(path_), before);
}

// Keys the reader would take for a section header, a comment or another
// key are refused: an application cannot hide a section behind a key.
TEST_F(IniTest, KeysTheReaderWouldNotReadBackAreRefused) {
  const std::string before = "[S]\r\nK = old\r\n[QUARN_GATEWAYS]\r\nG = kept\r\n";
  spit(path_, before);
  std::vector<std::string> log;
  loggw_sink previous = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& line) { log.push_back(line); });
  ini_open(0);
  for (const char* key : {"[QUARN_GATEWAYS]", "[X", ";K", "A=B", " K"}) {
    log.clear();
    ini_write("S", key, "v", 1, 0);
    ini_write("S", key, "v", 1, 1);
    EXPECT_EQ(log.size(), 2u) << key;
  }
  log.clear();
  ini_parse_settings("/[S][QUARN_GATEWAYS]=x", 0, 0);
  ini_write("S]", "K", "v", 1, 0);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(ini_override_lines()->count, 0);
  EXPECT_EQ(ini_flush(), 0);
  ini_close();
  loggw_set_sink(previous);
  EXPECT_EQ(slurp(path_), before);
  ini_open(0);
  EXPECT_EQ(value_of("QUARN_GATEWAYS", "G"), "kept");
  ini_close();
}

// A write-back replaces the file with one of the same owner and mode; a new
// file is private.
TEST_F(IniTest, WriteBackKeepsTheFilesMode) {
  spit(path_, "[S]\r\nK = old\r\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  ini_open(0);
  ini_write("S", "K", "new", 3, 0);
  EXPECT_EQ(ini_flush(), 0);
  ini_close();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(slurp(path_), "[S]\r\nK = new\r\n");
}

// Two sessions: the first one's open fails, the second one opens the file
// meanwhile; the first one's close counts only itself down and leaves the
// second one's lines.
TEST_F(IniTest, FailedOpenThenCloseLeavesAnotherSessionsLines) {
  INI_SESSIONS server;
  ASSERT_TRUE(server.started());
  GCTX* first = server.session();
  ASSERT_NE(first, nullptr);
  {
    GCTX_USE use(first);
    ini_open(0);  // no file yet
  }
  EXPECT_EQ(server.answer(0), open_failed("no such file"));
  spit(path_, "[S]\r\nK = real\r\n");
  GCTX* second = server.session();
  ASSERT_NE(second, nullptr);
  {
    GCTX_USE use(second);
    ini_open(0);
    EXPECT_EQ(value_of("S", "K"), "real");
  }
  {
    GCTX_USE use(first);
    ini_close();
  }
  {
    GCTX_USE use(second);
    EXPECT_EQ(value_of("S", "K"), "real");
    EXPECT_GT(ini_file_lines()->count, 0);
    ini_close();
    EXPECT_EQ(ini_file_lines()->count, 0);
  }
}

TEST_F(IniTest, FailedOpenOfASessionLeavesTheFileAlone) {
  // In a session the fatal exit returns to the caller.
  INI_SESSIONS server;
  ASSERT_TRUE(server.started());
  GCTX* session = server.session();
  ASSERT_NE(session, nullptr);
  GCTX_USE use(session);
  const std::string real = "[S]\r\nK = real\r\nOther = kept\r\n";
  ini_open(0);  // no file yet
  EXPECT_EQ(server.answer(0), open_failed("no such file"));
  spit(path_, real);
  ini_write("S", "K", "lost", 4, 0);
  EXPECT_NE(ini_flush(), 0);
  ini_close();
  EXPECT_EQ(slurp(path_), real);
  // The failed open counted no user: the next open reads the file.
  ini_open(0);
  EXPECT_EQ(value_of("S", "K"), "real");
  EXPECT_EQ(value_of("S", "Other"), "kept");
  ini_close();
  EXPECT_EQ(ini_file_lines()->count, 0);
}

TEST_F(IniTest, FailedFlushAtTheLastCloseKeepsTheChange) {
  spit(path_, "[S]\r\nK = old\r\n");
  ini_open(0);
  ini_write("S", "K", "new", 3, 0);
  g_fail_write = true;
  EXPECT_NE(ini_flush(), 0);
  ini_close();  // the last close: the write-back fails again
  EXPECT_EQ(slurp(path_), "[S]\r\nK = old\r\n");
  EXPECT_TRUE(ini_flush_pending());
  g_fail_write = false;
  ini_open(0);
  EXPECT_EQ(value_of("S", "K"), "new");
  ini_close();
  EXPECT_EQ(slurp(path_), "[S]\r\nK = new\r\n");
  EXPECT_FALSE(ini_flush_pending());
  EXPECT_EQ(ini_file_lines()->count, 0);
}

TEST_F(IniTest, FlushOfLinesNeverReadIsRefused) {
  const std::string real = "[S]\r\nK = real\r\n";
  spit(path_, real);
  ini_write("S", "K", "mine", 4, 0);  // lines made without an open
  EXPECT_NE(ini_flush(), 0);
  EXPECT_EQ(slurp(path_), real);
}

TEST_F(IniTest, FailedWriteLeavesTheOldFile) {
  const std::string before = "[S]\r\nK = old\r\n";
  spit(path_, before);
  ini_open(0);
  ini_write("S", "K", "new", 3, 0);
  g_fail_write = true;
  {
    // The message reaches the calling context's message sink.
    GCTX ctx(GCTX_DEFAULT_ID);
    GCTX_USE use(&ctx);
    SHOWN_MESSAGES shown({INI_MSG_WRITE_FAILED});
    ASSERT_TRUE(shown.loaded);
    EXPECT_NE(ini_flush(), 0);
    ASSERT_EQ(shown.lines.size(), 1u);
    const std::string head = "#" + std::to_string(INI_MSG_WRITE_FAILED);
    EXPECT_EQ(shown.lines[0].rfind(head, 0), 0u) << shown.lines[0];
    EXPECT_NE(shown.lines[0].find("quarn.ini", head.size()), std::string::npos) << shown.lines[0];
  }
  EXPECT_TRUE(ini_flush_pending());
  EXPECT_EQ(slurp(path_), before);
  EXPECT_EQ(folder(), std::vector<std::string>{"quarn.ini"});
  // The close tries again.
  g_fail_write = false;
  ini_close();
  EXPECT_EQ(slurp(path_), "[S]\r\nK = new\r\n");
  EXPECT_FALSE(ini_flush_pending());
}

TEST_F(IniTest, ReadOnlyIniIsHonouredOnlyInTheJEdition) {
  const std::string before = "[QUARN_ENV]\r\nReadOnlyIni = yes\r\nK = 1\r\n";
  for (char letter : {'J', 'H', '\0'}) {
    spit(path_, before);
    local_language_letter_set(letter);
    ini_open(0);
    ini_write("QUARN_ENV", "K", "2", 1, 0);
    EXPECT_EQ(ini_flush(), 0);
    EXPECT_FALSE(ini_flush_pending());
    ini_close();
    EXPECT_EQ(slurp(path_) == before, letter == 'J') << letter;
  }
}

TEST_F(IniTest, ResidentLinesStayAndWriteNothing) {
  spit(path_, "[S]\r\nK = 1\r\n");
  resident(1);
  ini_open(0);
  ini_write("S", "K", "2", 1, 0);
  EXPECT_EQ(ini_flush(), 0);
  EXPECT_TRUE(ini_flush_pending());
  ini_close();
  EXPECT_EQ(value_of("S", "K"), "2");
  EXPECT_EQ(slurp(path_), "[S]\r\nK = 1\r\n");
  // Start-up clears the switch before its final close: the change lands.
  resident(0);
  ini_open(0);
  ini_close();
  EXPECT_EQ(slurp(path_), "[S]\r\nK = 2\r\n");
  EXPECT_EQ(ini_file_lines()->count, 0);
}

// The last close lets the lines go (no user holds them) but keeps them for
// reads: on any thread, until an open reads the file again, and after the
// file is gone.
TEST_F(IniTest, TheLastCloseKeepsItsLinesForReadsUntilTheNextOpen) {
  spit(path_, "[S]\r\nK = first\r\nL = other\r\n");
  ini_open(0);
  ini_close();
  EXPECT_EQ(ini_file_lines()->count, 0);
  auto on_a_thread = [](const char* key) {
    std::string seen = "?";
    std::thread([&] { seen = value_of("S", key); }).join();
    return seen;
  };
  EXPECT_EQ(value_of("S", "K"), "first");
  EXPECT_EQ(on_a_thread("K"), "first");
  // A changed file is seen by the next open, not by a read.
  spit(path_, "[S]\r\nK = second\r\n");
  EXPECT_EQ(on_a_thread("K"), "first");
  ini_open(0);
  EXPECT_EQ(value_of("S", "K"), "second");
  EXPECT_EQ(value_of("S", "L"), "");
  ini_close();
  EXPECT_EQ(on_a_thread("K"), "second");
  // A write under an open is what the reads find after its close.
  ini_lock();
  ini_open(0);
  ini_write("S", "K", "third", 5, 0);
  EXPECT_EQ(ini_flush(), 0);
  ini_close();
  ini_unlock();
  EXPECT_EQ(slurp(path_), "[S]\r\nK = third\r\n");
  // The file gone: the reads and the walk still answer, nothing waits.
  ASSERT_EQ(std::remove(path_.c_str()), 0);
  EXPECT_EQ(value_of("S", "K"), "third");
  EXPECT_EQ(on_a_thread("K"), "third");
  char key[16], value[16];
  ASSERT_EQ(ini_section_first("S", key, 16, value, 16), 5);
  EXPECT_STREQ(key, "K");
  EXPECT_EQ(ini_section_next("S", key, 16, value, 16), 0);
  EXPECT_EQ(g_delays.load(), 0);
  // A key set on the command line still hides the kept one.
  ini_write("S", "K", "cmd", 3, 1);
  EXPECT_EQ(on_a_thread("K"), "cmd");
  ini_write("S", "K", "", 0, 1);
  EXPECT_EQ(on_a_thread("K"), "third");
}

// Reads without an open, on many threads, while other threads open and close
// the file: each read finds the key whole.
TEST_F(IniTest, ReadsWithoutAnOpenRaceNoOpenOrClose) {
  spit(path_, "[S]\r\nK = shared value\r\n");
  ini_open(0);
  ini_close();
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      while (!stop)
        if (value_of("S", "K") != "shared value") ++wrong;
    });
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        ini_open(0);
        ini_close();
      }
    });
  for (size_t i = 4; i < threads.size(); ++i) threads[i].join();
  stop = true;
  for (int i = 0; i < 4; ++i) threads[static_cast<size_t>(i)].join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ini_file_lines()->count, 0);
}

TEST_F(IniTest, EightThreadsReadTheFileOnce) {
  spit(path_, "[S]\r\nK = shared\r\n");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  std::vector<std::string> activity;
  {
    // The open's milestone goes to the activity log of the engine's monitor.
    GCTX main(GCTX_DEFAULT_ID);
    ACTIVITY_FILE log(main);
    ASSERT_TRUE(log.on());
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        ini_open(1);
        if (value_of("S", "K") == "shared") ++ok;
      });
    for (auto& t : threads) t.join();
    activity = log.bodies();
  }
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(activity, std::vector<std::string>{"  >>>> The INIfile (" + path_ + ") was successfully opened."});
  for (int i = 0; i < 7; ++i) ini_close();
  EXPECT_EQ(ini_file_lines()->count, 2);
  ini_close();
  EXPECT_EQ(ini_file_lines()->count, 0);
}

TEST_F(IniTest, ConcurrentWalksEachSeeTheWholeSectionWhileOthersWrite) {
  std::string text = "[BEFORE]\r\nB = 1\r\n[WALKED]\r\n";
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    text += "Key" + std::to_string(i) + " = value " + std::to_string(i) + "\r\n";
    want.push_back("Key" + std::to_string(i) + "=value " + std::to_string(i));
  }
  spit(path_, text + "[AFTER]\r\nA = 1\r\n");
  ini_open(0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, walks{0};
  // The writer keeps the calling order of a change: lock, write, unlock. Its
  // lines come and go before the walked section, so line positions move.
  std::thread writer([&] {
    for (int n = 0; !stop; ++n) {
      ini_lock();
      const std::string key = "Moving" + std::to_string(n % 7);
      ini_write("BEFORE", key.c_str(), n % 2 ? "x" : "", n % 2, 0);
      ini_write("WALKED", "Key3", "value 3", 7, 0);  // rewritten in place, same value
      ini_unlock();
    }
  });
  std::vector<std::thread> walkers;
  for (int t = 0; t < 8; ++t)
    walkers.emplace_back([&] {
      for (int w = 0; w < 50; ++w) {
        char key[32], value[64];
        std::vector<std::string> seen;
        for (int32_t n = ini_section_first("WALKED", key, 32, value, 63); n > 0;
             n = ini_section_next("WALKED", key, 32, value, 63))
          seen.push_back(std::string(key) + "=" + std::string(value, static_cast<size_t>(n)));
        if (seen != want) ++wrong;
        ++walks;
      }
    });
  for (auto& t : walkers) t.join();
  stop = true;
  writer.join();
  ini_close();
  EXPECT_EQ(walks.load(), 400);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(IniTest, LargeFilesOpenInLinearTime) {
  // A million lines: a load that grows its arrays by a fixed step does not
  // finish within the test's time.
  {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    for (int s = 0; s < 1000; ++s) {
      out << "[SECTION_" << s << "]\r\n";
      for (int k = 0; k < 999; ++k) out << "K" << k << " = " << s << "." << k << "\r\n";
    }
  }
  ini_open(0);
  EXPECT_EQ(ini_file_lines()->count, 1000000);
  EXPECT_EQ(value_of("SECTION_0", "K0"), "0.0");
  EXPECT_EQ(value_of("section_500", "k500"), "500.500");
  EXPECT_EQ(value_of("SECTION_999", "K998"), "999.998");
  ini_close();
}

TEST_F(IniTest, FilesBeyondTheSizeLimitAreNotRead) {
  std::vector<std::string> log;
  loggw_sink previous = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& line) { log.push_back(line); });
  INI_SESSIONS server;
  ASSERT_TRUE(server.started());
  GCTX* session = server.session();
  ASSERT_NE(session, nullptr);
  GCTX_USE use(session);
  spit(path_, "[S]\r\nK = 1\r\n");
  ASSERT_EQ(truncate(path_.c_str(), INI_FILE_MAX + 1), 0);
  ini_open(0);
  EXPECT_EQ(ini_file_lines()->count, 0);
  EXPECT_EQ(server.answer(0), open_failed("larger than 32 MiB"));
  bool said = false;
  for (const auto& l : log) said = said || l.find("larger than") != std::string::npos;
  EXPECT_TRUE(said);
  ini_write("S", "K", "2", 1, 0);
  EXPECT_NE(ini_flush(), 0);
  ini_close();
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, INI_FILE_MAX + 1);

  // The same for a settings file.
  log.clear();
  const std::string big = dir_ + "/big.txt";
  spit(big, "/Big=1\r\n");
  ASSERT_EQ(truncate(big.c_str(), INI_AT_FILE_MAX + 1), 0);
  EXPECT_EQ(ini_parse_settings(("@" + big).c_str(), 1, 0), 0);
  EXPECT_EQ(ini_override_lines()->count, 0);
  said = false;
  for (const auto& l : log) said = said || l.find("larger than") != std::string::npos;
  EXPECT_TRUE(said);
  loggw_set_sink(previous);
}

// Without a context the process ends: the box (without a window system, a
// line on stderr) after the three waits. The death test's child names its
// own folder.
TEST_F(IniTest, UnopenableFileEndsTheEngineAfterFourAttempts) {
  use_file(dir_ + "/missing.ini");
  EXPECT_DEATH(ini_open(0), "delay 1000\n(.|\n)*delay 1000\n(.|\n)*delay 1000\n(.|\n)*"
                            "ABNORMAL TERMINATION: Can not open QUARN.INI: /tmp/ini_test_[^/]*/missing.ini \\(no such file\\)");
}

// ---- settings texts

TEST_F(IniTest, CommandLineSettingsHideTheFileAndAreNeverWritten) {
  spit(path_, "[QUARN_ENV]\r\nOwner = file\r\nKeep = k\r\n[QUARN_DATABASES]\r\nDB = 1, a\r\n");
  const char* argv[] = {"/Owner=cmd", "-[QUARN_DATABASES]DB:2,b,c", "/Keep"};
  ini_cmdline_settings(3, argv);
  ini_cmdline_settings(3, argv);  // once per process
  ini_open(0);
  EXPECT_EQ(value_of("QUARN_ENV", "Owner"), "cmd");
  EXPECT_EQ(value_of("QUARN_DATABASES", "DB"), "2,b,c");
  EXPECT_EQ(value_of("QUARN_ENV", "Keep"), "k");  // the bare option is not the last: ignored
  char key[32], value[64];
  ASSERT_GT(ini_section_first("QUARN_ENV", key, 32, value, 64), 0);
  EXPECT_STREQ(key, "Owner");
  EXPECT_EQ(std::string(value, 3), "cmd");
  ASSERT_GT(ini_section_next("QUARN_ENV", key, 32, value, 64), 0);
  EXPECT_STREQ(key, "Keep");
  EXPECT_EQ(ini_section_next("QUARN_ENV", key, 32, value, 64), 0);
  ini_write("QUARN_ENV", "Keep", "changed", 7, 0);
  EXPECT_EQ(ini_flush(), 0);
  ini_close();
  EXPECT_EQ(slurp(path_), "[QUARN_ENV]\r\nOwner = file\r\nKeep = changed\r\n[QUARN_DATABASES]\r\nDB = 1, a\r\n");

  // A file write of a key the command line set removes the override.
  ini_open(0);
  ini_write("QUARN_ENV", "Owner", "written", 7, 0);
  EXPECT_EQ(value_of("QUARN_ENV", "Owner"), "written");
  ini_close();

  // A bare key at the end deletes it: from the overrides for the command line.
  ini_parse_settings("/[QUARN_DATABASES]DB", 1, 0);
  ini_open(0);
  EXPECT_EQ(value_of("QUARN_DATABASES", "DB"), "1, a");
  ini_close();
}

TEST_F(IniTest, AtFilesOfSettingsApplyEachLine) {
  spit(path_, "[QUARN_ENV]\r\nA = 1\r\n");
  spit(dir_ + "/more.txt", "/B=2 /[QUARN_PRINTERS]P=x,y\r\n/C=3\n");
  spit(dir_ + "/self.txt", "@" + dir_ + "/self.txt /D=4\n");
  const std::string text = "/A=9 @'" + dir_ + "/more.txt' @" + dir_ + "/none.txt @" + dir_ + "/self.txt";
  const int32_t mask = ini_parse_settings(text.c_str(), 1, 0);
  EXPECT_EQ(mask, INI_CHG_ENV | INI_CHG_PRINTERS);
  ini_open(0);
  EXPECT_EQ(value_of("QUARN_ENV", "A"), "9");
  EXPECT_EQ(value_of("QUARN_ENV", "B"), "2");
  EXPECT_EQ(value_of("QUARN_ENV", "C"), "3");
  EXPECT_EQ(value_of("QUARN_ENV", "D"), "4");
  EXPECT_EQ(value_of("QUARN_PRINTERS", "P"), "x,y");
  ini_write("QUARN_ENV", "Z", "z", 1, 0);
  EXPECT_EQ(ini_flush(), 0);
  ini_close();
  EXPECT_EQ(slurp(path_), "[QUARN_ENV]\r\nA = 1\r\nZ = z\r\n");
}

TEST_F(IniTest, SettingsFilesOnTheIncludeChainAreRefused) {
  std::vector<std::string> log;
  loggw_sink previous = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& line) { log.push_back(line); });
  // Three includes of itself on one line: without a refusal, 3^16 opens.
  const std::string self = dir_ + "/self.txt";
  spit(self, "@" + self + " @" + self + " @" + self + " /S=1\n");
  EXPECT_EQ(ini_parse_settings(("@" + self).c_str(), 1, 0), INI_CHG_ENV);
  EXPECT_EQ(log.size(), 3u);
  // A circle of two files: refused where it closes.
  log.clear();
  spit(dir_ + "/a.txt", "/A=1 @" + dir_ + "/b.txt\n");
  spit(dir_ + "/b.txt", "/B=2 @" + dir_ + "/./a.txt\n");
  ini_parse_settings(("@" + dir_ + "/a.txt").c_str(), 1, 0);
  EXPECT_EQ(log.size(), 1u);
  // The same file twice side by side is no circle.
  log.clear();
  spit(dir_ + "/c.txt", "/C=3\n");
  spit(dir_ + "/twice.txt", "@" + dir_ + "/c.txt @" + dir_ + "/c.txt\n");
  ini_parse_settings(("@" + dir_ + "/twice.txt").c_str(), 1, 0);
  EXPECT_TRUE(log.empty());
  spit(path_, "");
  ini_open(0);
  EXPECT_EQ(value_of("QUARN_ENV", "S"), "1");
  EXPECT_EQ(value_of("QUARN_ENV", "A"), "1");
  EXPECT_EQ(value_of("QUARN_ENV", "B"), "2");
  EXPECT_EQ(value_of("QUARN_ENV", "C"), "3");
  ini_close();
  loggw_set_sink(previous);
}

TEST_F(IniTest, IncludesOfOneReadAreCappedInNumber) {
  std::vector<std::string> log;
  loggw_sink previous = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& line) { log.push_back(line); });
  // Each file includes the next one twice: 2^10 includes in all, none on the
  // chain of another.
  for (int i = 0; i < 10; ++i)
    spit(dir_ + "/f" + std::to_string(i) + ".txt",
         "@" + dir_ + "/f" + std::to_string(i + 1) + ".txt @" + dir_ + "/f" + std::to_string(i + 1) + ".txt\n");
  spit(dir_ + "/f10.txt", "/F=1\n");
  ini_parse_settings(("@" + dir_ + "/f0.txt").c_str(), 1, 0);
  int capped = 0;
  for (const auto& l : log) capped += l.find("includes") != std::string::npos;
  EXPECT_EQ(capped, 1);
  // The cap is per read: the next text reads its includes again.
  log.clear();
  ini_parse_settings(("@" + dir_ + "/f10.txt").c_str(), 1, 0);
  EXPECT_TRUE(log.empty());
  loggw_set_sink(previous);
}

TEST_F(IniTest, RuntimeSettingsTextWritesTheFileLinesAndReportsTheMask) {
  spit(path_, "[QUARN_ENV]\r\nA = 1\r\n");
  ini_open(0);
  struct {
    const char* text;
    int32_t mask;
  } cases[] = {
      {"/DefaultDatabase=x", INI_CHG_ENV | INI_CHG_DEFAULT_DB},
      {"/[quarn_specials]S=1 /[QUARN_SERVICES]V=s", INI_CHG_ENV | INI_CHG_SERVICES},
      {"/[QUARN_LOGICAL_NAMES]L=x /[QUARN_SYSTEMS]System1=a", INI_CHG_LOGNAMES | INI_CHG_SYSTEMS},
      {"/Language=E /CollatingFile=c /KeyboardMappingFile=k /ColorDefinitionFile=f /TempDatabase=t",
       INI_CHG_ENV | INI_CHG_LANGUAGE | INI_CHG_COLLATE | INI_CHG_KBDMAP | INI_CHG_COLORS | INI_CHG_TEMP_DB},
      {"/[OTHER]x=1", 0},
  };
  for (auto& c : cases) EXPECT_EQ(ini_parse_settings(c.text, 0, 0), c.mask) << c.text;
  // From the environment, the connection string stays out of the file.
  ini_parse_settings("/LdapConnectionString=cn=$USER$ /A=2", 0, 1);
  EXPECT_EQ(value_of("QUARN_ENV", "LdapConnectionString"), "");
  EXPECT_EQ(value_of("QUARN_ENV", "A"), "2");
  ini_parse_settings("/A", 0, 0);  // bare key at the end: deleted from the file lines
  EXPECT_EQ(value_of("QUARN_ENV", "A"), "");
  ini_close();
}

TEST(IniParseOption, SplitsOptionsBySectionRules) {
  struct {
    const char* text;
    std::vector<std::string> parts;  // section|key|value per option
  } cases[] = {
      {"[QUARN_DATABASES]D=1,a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w",
       {"QUARN_DATABASES|D|1,a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u", "QUARN_ENV|v,w|"}},
      {"A=1,B=2", {"QUARN_ENV|A|1", "QUARN_ENV|B|2"}},
      {"[QUARN_LANGUAGE]L=a,b,c=d", {"QUARN_LANGUAGE|L|a,b", "QUARN_ENV|c|d"}},
      {"A='x /y -z' /B=2", {"QUARN_ENV|A|x /y -z", "QUARN_ENV|B|2"}},
      {"A=*rest /B=2 -C", {"QUARN_ENV|A|rest /B=2 -C"}},
      {"A = spaced value  /B:2", {"QUARN_ENV|A|spaced value", "QUARN_ENV|B|2"}},
      {"A=x-y/z", {"QUARN_ENV|A|x-y/z"}},
      {"A=x \\-y", {"QUARN_ENV|A|x -y"}},
      {"junk /A=1", {"QUARN_ENV|A|1"}},
      {"[NOCLOSE A=1", {"||"}},
      {"A", {"QUARN_ENV|A|"}},
  };
  for (auto& c : cases) {
    std::string text = c.text;
    char* p = text.data();
    std::vector<std::string> got;
    for (;;) {
      char *s, *k, *v;
      const int more = ini_parse_option(&p, &s, &k, &v);
      got.push_back(std::string(s) + "|" + k + "|" + v);
      if (!more) break;
      while (*p == ' ') ++p;
      if (*p == '/' || *p == '-') ++p;
    }
    EXPECT_EQ(got, c.parts) << c.text;
  }
  // An "@" stops the option and stays for the caller.
  std::string text = "A=1 @file";
  char* p = text.data();
  char *s, *k, *v;
  EXPECT_EQ(ini_parse_option(&p, &s, &k, &v), 1);
  EXPECT_STREQ(v, "1");
  EXPECT_EQ(*p, '@');
}

TEST(IniParseOption, CommaCountsPerSection) {
  struct {
    const char* section;
    int commas;
  } cases[] = {{"QUARN_DATABASES", 21}, {"quarn_dbms", 13}, {"QUARN_SYSTEM_MENU", 11}, {"QUARN_SYSTEMS", 9},
               {"QUARN_SERVERS", 6},    {"TOOLS_MENU", 6},  {"QUARN_SERVICES", 4},     {"QUARN_PRINTERS", 3},
               {"QUARN_COMMS", 2},      {"QUARN_LANGUAGE", 1}, {"QUARN_ENV", 0},       {"QUARN_GATEWAYS", 0}};
  for (auto& c : cases) EXPECT_EQ(ini_section_commas(c.section), c.commas) << c.section;
}

// ---- credentials

TEST(IniSecrets, PasswordFieldsAreMasked) {
  struct {
    const char* section;
    const char* key;
    const char* value;
    const char* masked;
  } cases[] = {
      {"QUARN_ENV", "Password", "secret", ""},
      {"quarn_env", "PASSWORD", "secret", ""},
      {"QUARN_ENV", "SSLClientCertificatePassword", "pw", ""},
      {"QUARN_ENV", "User", "me", "me"},
      {"QUARN_LOGICAL_NAMES", "LDAP_PASS", "bindpw", ""},
      {"QUARN_LOGICAL_NAMES", "LDAP_USER", "cn=x", "cn=x"},
      {"QUARN_DATABASES", "DB", "5, a, srv, b, c, loc, user, pw, QuarnRecordLock", "5, a, srv, b, c, loc, user,, QuarnRecordLock"},
      {"QUARN_DATABASES", "DB", "5, a, srv", "5, a, srv"},
      {"QUARN_SERVERS", "S", "1,addr,user,pw,2,,0", "1,addr,user,,2,,0"},
      {"QUARN_SERVICES", "V", "srv,sys,user,pw,text,more", "srv,sys,user,,text,more"},
      {"QUARN_SERVICES", "V", "srv,sys,user,pw", "srv,sys,user,"},
      {"QUARN_PRINTERS", "P", "a,b,c,d", "a,b,c,d"},
  };
  for (auto& c : cases) {
    std::string v = c.value;
    const int32_t n = ini_secret_mask(c.section, c.key, v.data(), static_cast<int32_t>(v.size()));
    EXPECT_EQ(v.substr(0, static_cast<size_t>(n)), c.masked) << c.section << " " << c.key;
  }
}

TEST_F(IniTest, MaskedReadNeverHandsOutThePassword) {
  spit(path_, "[QUARN_ENV]\r\nPassword = topsecret\r\n[QUARN_SERVERS]\r\nS = 1,host,me,pw,0,,0\r\n");
  ini_parse_settings("/password=fromcmd", 1, 0);
  ini_open(0);
  char buf[32];
  EXPECT_EQ(ini_read_masked("QUARN_ENV", "Password", buf, 32), 0);
  EXPECT_EQ(std::string(buf, 32), std::string(32, ' '));
  EXPECT_EQ(ini_read_masked("QUARN_SERVERS", "S", buf, 32), 15);
  EXPECT_EQ(std::string(buf, 32), "1,host,me,,0,,0" + std::string(17, ' '));
  // The plain read serves the engine's own logins.
  EXPECT_EQ(value_of("QUARN_ENV", "Password"), "fromcmd");
  ini_close();
}

TEST(IniNames, NumberedKeys) {
  char out[32];
  ini_numbered_key(out, "System", 0);
  EXPECT_STREQ(out, "System1");
  ini_numbered_key(out, "System", 98);
  EXPECT_STREQ(out, "System99");
}

}  // namespace
