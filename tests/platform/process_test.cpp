/*
 * Tests splitting a command line, starting programs as the caller or as another user, and refusing
 * unsuitable ids for termination. The Child fixture supplies a scratch folder, open descriptors
 * and an environment variable of the caller. Its tests run a shell that writes its environment and
 * open descriptors to files there, and compare these with what a child may receive. The test for
 * another user also sets up a PAM service for the time of its two calls.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/domain_auth.h"

namespace {

struct split_case {
  const char* line;
  std::vector<std::string> args;
};

TEST(SplitCommandLine, BlanksQuotesAndBackslashes) {
  // Backslashes are special only before a quote: each pair gives one, and an odd one left over
  // makes the quote literal. So a\\"b c" gives a\b c, a\\\"b gives a\"b, and C:\dir keeps its
  // backslash. A doubled quote inside quotes gives one quote, and an unclosed quote runs to the
  // end of the line.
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
  // An empty argument list has no program to name and is reported like a missing one.
  EXPECT_EQ(plat::spawn({}, "", {}, true, &code), ENOENT);
  EXPECT_EQ(plat::spawn({"/no/such/program"}, "", {}, true, &code), ENOENT);
  // A folder that does not exist gives ENOTDIR, which tells it apart from a missing program.
  EXPECT_EQ(plat::spawn({"/bin/true"}, "/no/such/dir", {}, true, &code), ENOTDIR);
  // The return value says whether the program could be started; its own exit status comes through
  // code, so a status of 3 is still a successful spawn.
  EXPECT_EQ(plat::spawn({"/bin/sh", "-c", "exit 3"}, "/", {}, true, &code), 0);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(plat::spawn({"sh", "-c", "kill -9 $$"}, "", {}, true, &code), 0);
  // Death by a signal is given as 128 plus its number, as shells do: signal 9 gives 137.
  EXPECT_EQ(code, 128 + 9);
}

// Lines of a file, sorted; "PWD=" lines (the shell sets its own) left out.
std::vector<std::string> sorted_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    if (l.rfind("PWD=", 0) != 0) lines.push_back(l);
  // The order of environment entries and of directory listings is not fixed.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A scratch folder that every user may write, and descriptors without the
// close-on-exec flag, low and high, that no child may inherit.
class Child : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quarn_child_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // mkdtemp makes the folder private to its owner, and the child running as another user must
    // create files in it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    low_ = ::dup(fd);
    // dup and dup2 give copies without close-on-exec, so an exec alone would pass them on. A
    // number as high as 1500 catches closing that stops at a low limit.
    high_ = ::dup2(fd, 1500);
    ::close(fd);
    ASSERT_GE(low_, 3);
    ASSERT_EQ(high_, 1500);
    ::setenv("QUARN_CALLER_ONLY", "from the caller", 1);
  }
  void TearDown() override {
    ::close(low_);
    ::close(high_);
    ::unsetenv("QUARN_CALLER_ONLY");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
  int low_ = -1, high_ = -1;
};

TEST_F(Child, GetsTheEnvironmentGivenAndOnlyTheStandardStreams) {
  int code = -1;
  // exec replaces the shell with ls, so the listing shows the descriptors of one process only.
  ASSERT_EQ(plat::spawn({"/bin/sh", "-c", "env > env.txt; exec ls /proc/self/fd > fd.txt"}, dir_,
                        {"A=1", "B=two words", "PATH=/usr/bin:/bin"}, true, &code),
            0);
  EXPECT_EQ(code, 0);
  // QUARN_CALLER_ONLY is missing from the list: the given environment replaces the caller's and is
  // not added to it.
  EXPECT_EQ(sorted_lines(dir_ + "/env.txt"), (std::vector<std::string>{"A=1", "B=two words", "PATH=/usr/bin:/bin"}));
  // ls holds the listing open as 3.
  EXPECT_EQ(sorted_lines(dir_ + "/fd.txt"), (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(Child, OtherUserGetsAMinimalEnvironmentAndOnlyTheStandardStreams) {
  if (!plat::can_switch_users()) GTEST_SKIP() << "needs the privilege to switch users";
  struct passwd* pw = ::getpwnam("nobody");
  if (!pw) GTEST_SKIP() << "no user nobody";
  // A private PAM service that accepts nobody with "pw".
  const std::string check = dir_ + "/check.sh";
  // pam_exec with expose_authtok passes the password on standard input. An empty IFS and -r make
  // read keep blanks and backslashes as they are.
  std::ofstream(check) << "#!/bin/sh\nIFS= read -r pw\n[ \"$PAM_USER\" = nobody ] && [ \"$pw\" = pw ]\n";
  ASSERT_EQ(::chmod(check.c_str(), 0700), 0);
  std::ofstream(dir_ + "/quarn-child") << "auth required pam_exec.so quiet expose_authtok " << check
                                       << "\naccount required pam_permit.so\n";
  plat::domain_auth_configure("quarn-child", dir_);
  int code = -1;
  const int rc = plat::spawn_as_user("nobody", "pw", {"/bin/sh", "-c", "env > env.txt; exec ls /proc/self/fd > fd.txt"},
                                     dir_, true, &code);
  const int refused = plat::spawn_as_user("nobody", "wrong", {"/bin/true"}, dir_, true, &code);
  // The default service is restored before the first assertion, because a failed ASSERT leaves the
  // test at once.
  plat::domain_auth_configure(plat::DOMAIN_PAM_SERVICE, "");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(refused, plat::SPAWN_LOGON_FAILURE);
  const std::string home = pw->pw_dir, shell = pw->pw_shell;
  // The user's values come from the password database, and PATH is a fixed one; nothing of the
  // caller's environment appears.
  EXPECT_EQ(sorted_lines(dir_ + "/env.txt"),
            (std::vector<std::string>{"HOME=" + home, "LOGNAME=nobody", std::string("PATH=") + plat::SPAWN_USER_PATH,
                                      "SHELL=" + shell, "USER=nobody"}));
  EXPECT_EQ(sorted_lines(dir_ + "/fd.txt"), (std::vector<std::string>{"0", "1", "2", "3"}));
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/env.txt").c_str(), &st), 0);
  // The owner of the file shows that the child really ran under the other user's id.
  EXPECT_EQ(st.st_uid, pw->pw_uid) << "written by the user";
}

// To kill(), 0 means the caller's process group and -1 every process it may signal. The caller's
// own id is refused as well.
TEST(Terminate, RefusesIdsThatNameNoSingleProcess) {
  EXPECT_FALSE(plat::terminate(0));
  EXPECT_FALSE(plat::terminate(-1));
  EXPECT_FALSE(plat::terminate(static_cast<long>(::getpid())));
}

}  // namespace
