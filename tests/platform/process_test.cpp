#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct split_case {
  const char* line;
  std::vector<std::string> args;
};

TEST(SplitCommandLine, BlanksQuotesAndBackslashes) {
  const split_case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog", {"prog"}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\" b \"c", {"prog", "a b c"}},
      {"prog \"\"", {"prog", ""}},
      {"prog \"say \"\"hi\"\"\"", {"prog", "say \"hi\""}},
      {"prog \\\"quoted\\\"", {"prog", "\"quoted\""}},
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
      {"prog C:\\dir\\file.txt", {"prog", "C:\\dir\\file.txt"}},
      {"prog \"C:\\My Dir\\\\\"", {"prog", "C:\\My Dir\\"}},
      {"prog \"open", {"prog", "open"}},
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::split_command_line(c.line), c.args) << c.line;
}

TEST(Spawn, ErrorsComeAsErrnoValues) {
  int code = -1;
  EXPECT_EQ(plat::spawn({}, "", true, &code), ENOENT);
  EXPECT_EQ(plat::spawn({"/no/such/program"}, "", true, &code), ENOENT);
  EXPECT_EQ(plat::spawn({"/bin/true"}, "/no/such/dir", true, &code), ENOTDIR);
  EXPECT_EQ(plat::spawn({"/bin/sh", "-c", "exit 3"}, "/", true, &code), 0);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(plat::spawn({"sh", "-c", "kill -9 $$"}, "", true, &code), 0);
  EXPECT_EQ(code, 128 + 9);
}

TEST(Terminate, RefusesIdsThatNameNoSingleProcess) {
  EXPECT_FALSE(plat::terminate(0));
  EXPECT_FALSE(plat::terminate(-1));
  EXPECT_FALSE(plat::terminate(static_cast<long>(::getpid())));
}

}  // namespace
