// Substitution of logical names: both reference forms, the three sources and
// their order, buffer limits and the stop on circular names.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/core/critsec.h"
#include "platform/loggw.h"
#include "settings/lognames.h"
#include "settings/users/secnames.h"
#include "support/engine_ctx_rig.h"
#include "support/ini_lines_scope.h"

namespace {

class LognamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ini.file_line("QUARN_LOGICAL_NAMES", "TEMP", "D:\\T")
        .file_line("QUARN_LOGICAL_NAMES", "HOME", "/home/u")
        .file_line("QUARN_LOGICAL_NAMES", "DIR", "C:\\d")
        .file_line("QUARN_LOGICAL_NAMES", "CHAIN", "%TEMP%\\sub")
        .file_line("QUARN_LOGICAL_NAMES", "MY NAME", "spaced")
        .file_line("QUARN_LOGICAL_NAMES", "A", "%B%")
        .file_line("QUARN_LOGICAL_NAMES", "B", "%A%")
        .file_line("QUARN_LOGICAL_NAMES", "SELF", "x%SELF%")
        .file_line("QUARN_LOGICAL_NAMES", "SECRET", "table-value")
        .file_line("QUARN_LOGICAL_NAMES", "LONG", std::string(300, 'L'));
    ctx.env().load_logical_names();
  }
  void TearDown() override { secnames_free(); }

  // Translates in a heap buffer of exactly size + 1 bytes, so that a write
  // past it is caught.
  std::string run(const std::string& text, int mode = 1, int remove_unknown = 1, int32_t size = 261,
                  int32_t* missing = nullptr) {
    std::unique_ptr<char[]> buf(new char[static_cast<std::size_t>(size) + 1]);
    std::memset(buf.get(), 0, static_cast<std::size_t>(size) + 1);
    std::memcpy(buf.get(), text.data(), text.size());
    int32_t len = lognames_translate(buf.get(), size, static_cast<int32_t>(text.size()), mode, missing,
                                     remove_unknown);
    return std::string(buf.get(), static_cast<std::size_t>(len));
  }

  INI_LINES_SCOPE ini;
  ENGINE_CTX_RIG ctx;
};

struct CASE {
  const char* text;
  int remove_unknown;
  const char* expected;
};

TEST_F(LognamesTest, ReferenceFormsAndTable) {
  const CASE cases[] = {
      {"%TEMP%\\x.txt", 1, "D:\\T\\x.txt"},   // inserted as it stands, no separator added
      {"$HOME/lib", 1, "/home/u/lib"},
      {"$HOME.dat", 1, "/home/u.dat"},       // a bare name ends at the point
      {"abc%DIR", 1, "abcC:\\d"},            // unclosed "%": bare name to the end
      {"%CHAIN%\\f", 1, "D:\\T\\sub\\f"},    // a value's reference expands at once
      {"%MY NAME%", 1, "spaced"},            // blanks belong to a closed name
      {"%temp%\\x", 0, "%temp%\\x"},         // the table compares letter case
      {"%NOPE%x", 0, "%NOPE%x"},
      {"%NOPE%x", 1, "x"},
      {"a%%b", 1, "ab"},                     // empty closed name
      {"a%%b", 0, "a%%b"},
      {"$NOPE and $", 1, "$NOPE and $"},     // bare references stay
      {"100% of $HOME", 1, "100% of /home/u"},  // "% of $HOME" is a bare name running to the end
      {"%TEMP%%DIR%", 1, "D:\\TC:\\d"},
      {"%NOPE%   ", 1, ""},                  // trailing blanks do not count
      {"", 1, ""},
  };
  for (const CASE& c : cases) EXPECT_EQ(run(c.text, 1, c.remove_unknown), c.expected) << c.text;
}

TEST_F(LognamesTest, OverridesComeBeforeTheTableAndIgnoreCase) {
  ctx.set_override("temp", "E:\\o");
  EXPECT_EQ(run("%TEMP%\\a"), "E:\\o\\a");
  EXPECT_EQ(run("%Temp%\\a", 1, 0), "E:\\o\\a");
  EXPECT_EQ(run("$temp"), "E:\\o");
}

TEST_F(LognamesTest, EmptyOverrideMakesAClosedReferenceDisappear) {
  ctx.set_override("GONE", "");
  ctx.set_override("HOME", "");
  EXPECT_EQ(run("%GONE%x", 1, 0), "x");
  EXPECT_EQ(run("$GONE", 1, 0), "$GONE");
  // An empty override hides the table's value.
  EXPECT_EQ(run("[%HOME%]", 1, 0), "[]");
  EXPECT_EQ(run("$HOME/x", 1, 0), "$HOME/x");
}

TEST_F(LognamesTest, SecuredNamesOnlyWhenAskedAndValuesOnlyWhenForced) {
  secnames_add("SECRET", 6, "pw", 2);
  EXPECT_EQ(run("%SECRET%@x", 1), "SECRET@x");
  EXPECT_EQ(run("%SECRET%@x", 0), "table-value@x");
  char buf[262] = "%SECRET%@x";
  int32_t len = lognames_translate_forced(buf, 261, static_cast<int32_t>(std::strlen(buf)), 1);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), "pw@x");
  EXPECT_EQ(ctx.ctx().lognames.force, 0);
  // The force flag does not outlive its translation.
  EXPECT_EQ(run("$SECRET", 1), "SECRET");
  // Secured names compare letter case exactly.
  std::strcpy(buf, "%secret%");
  len = lognames_translate_forced(buf, 261, 8, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), "%secret%");
}

TEST_F(LognamesTest, SecuredLookupWaitsForTheSecurityLock) {
  secnames_add("SECRET", 6, "pw", 2);
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    security_lock();
    held = true;
    while (!release) std::this_thread::yield();
    security_unlock();
  });
  while (!held) std::this_thread::yield();

  // Mode 0 never takes the lock.
  EXPECT_EQ(run("%SECRET%", 0), "table-value");

  std::atomic<bool> done{false};
  std::string result;
  std::thread reader([&] {
    char buf[262] = "%SECRET%";
    int32_t len = lognames_translate(buf, 261, 8, 1, nullptr, 1);
    result.assign(buf, static_cast<std::size_t>(len));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  release = true;
  reader.join();
  holder.join();
  EXPECT_EQ(result, "SECRET");
}

TEST_F(LognamesTest, ValueThatDoesNotFitIsSkippedAndReported) {
  int32_t missing = -1;
  // 8 - 6 + 300 = 302 characters in a buffer of 20.
  EXPECT_EQ(run("ab%LONG%", 1, 1, 20, &missing), "ab%LONG%");
  EXPECT_EQ(missing, 302 - 20 + 1);
  // With a missing pointer the translation stops there ...
  EXPECT_EQ(run("$LONG %TEMP%", 1, 1, 20, &missing), "$LONG %TEMP%");
  EXPECT_NE(missing, 0);
  // ... without one it goes on.
  EXPECT_EQ(run("$LONG %TEMP%", 1, 1, 20, nullptr), "$LONG D:\\T");
  // Growing the buffer by the reported amount completes the text.
  int32_t size = 20;
  std::string out;
  do {
    out = run("ab%LONG%", 1, 1, size, &missing);
    size += missing;
  } while (missing != 0);
  EXPECT_EQ(out, "ab" + std::string(300, 'L'));
  EXPECT_EQ(run("%TEMP%", 1, 1, 20, &missing), "D:\\T");
  EXPECT_EQ(missing, 0);
}

TEST_F(LognamesTest, ResultFillingTheBufferStaysInside) {
  ctx.set_override("FILL", std::string(255, 'f'));
  // 261 characters in a buffer of exactly 261: no terminator is written.
  std::unique_ptr<char[]> exact(new char[261]);
  std::memset(exact.get(), 0, 261);
  std::memcpy(exact.get(), "%FILL%abcdef", 12);
  int32_t len = lognames_translate(exact.get(), 261, 12, 1, nullptr, 1);
  EXPECT_EQ(len, 261);
  EXPECT_EQ(std::string(exact.get() + 255, 6), "abcdef");
  // Another size holds its terminator behind the text.
  EXPECT_EQ(run("%FILL%abcde", 1, 1, 260), std::string(255, 'f') + "abcde");
  // One character more than the buffer: the reference stays.
  EXPECT_EQ(run("%FILL%abcdefg", 1, 1, 261), "%FILL%abcdefg");
}

TEST_F(LognamesTest, CircularNamesStopAndAreLoggedOnce) {
  std::vector<std::string> lines;
  loggw_sink previous = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& line) { lines.push_back(line); });
  std::string circle = run("<%A%>");
  EXPECT_TRUE(circle == "<%A%>" || circle == "<%B%>") << circle;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("circle"), std::string::npos);

  lines.clear();
  std::string self = run("%SELF%", 1, 1, 4000);
  EXPECT_EQ(self.rfind(std::string(LOGNAMES_MAX_NESTING, 'x'), 0), 0u) << self;
  EXPECT_EQ(lines.size(), 1u);

  // A deep chain below the bound is no circle.
  lines.clear();
  for (int i = 0; i < 10; ++i) ctx.set_override("L" + std::to_string(i), "%L" + std::to_string(i + 1) + "%");
  ctx.set_override("L10", "end");
  EXPECT_EQ(run("%L0%"), "end");
  EXPECT_TRUE(lines.empty());
  loggw_set_sink(previous);
}

TEST_F(LognamesTest, StoppedTranslationLogsTheNamesNotTheText) {
  std::vector<std::string> lines;
  loggw_sink previous = loggw_set_sink([&](LOGGW_HANDLE, double, const std::string& line) { lines.push_back(line); });
  secnames_add("PW", 2, "hunter2%PW%", 11);
  char buf[4001] = "%PW%";
  lognames_translate_forced(buf, 4000, 4, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("hunter2"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("PW"), std::string::npos) << lines[0];
  // A circle of two table names names both.
  lines.clear();
  run("<%A%>");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(": A, B"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("<"), std::string::npos) << lines[0];
  loggw_set_sink(previous);
}

TEST_F(LognamesTest, SubstituteAtMovesThePosition) {
  struct AT {
    const char* text;
    int remove_unknown;
    const char* after;
    int32_t position;
  } cases[] = {
      {"%NOPE%x", 0, "%NOPE%x", 6}, {"%NOPE%x", 1, "x", 0}, {"$NOPE", 1, "$NOPE", 1},
      {"%TEMP%x", 1, "D:\\Tx", 0},  {"%DIR", 1, "C:\\d", 0},
  };
  for (const AT& c : cases) {
    char buf[262] = {};
    std::strcpy(buf, c.text);
    int32_t p = 0;
    int32_t len = lognames_substitute_at(buf, 261, static_cast<int32_t>(std::strlen(buf)), &p, 1, nullptr,
                                         c.remove_unknown);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), c.after) << c.text;
    EXPECT_EQ(p, c.position) << c.text;
  }
}

TEST(LognamesNoContext, OnlySecuredNamesWithoutServices) {
  secnames_add("S", 1, "v", 1);
  char buf[262] = "%S%%T%";
  int32_t len = lognames_translate_forced(buf, 261, 6, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), "v%T%");
  secnames_free();
}

}  // namespace
