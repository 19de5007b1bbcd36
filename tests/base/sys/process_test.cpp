#include "base/sys/process.h"
#include "base/text/secret_fields.h"
#include "platform/domain_auth.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class ProcessStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quarn_process_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    process_services_set(PROCESS_SERVICES{});
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string read(const std::string& name) { return slurp(dir_ + "/" + name); }
  void write(const std::string& name, const std::string& text, mode_t mode) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    ASSERT_EQ(::chmod((dir_ + "/" + name).c_str(), mode), 0);
  }
  std::string dir_;
};

TEST_F(ProcessStart, WaitedProgramGivesItsExitCode) {
  int32_t out = -1;
  EXPECT_EQ(process_start("  /bin/sh -c \"exit 7\"", nullptr, nullptr, nullptr, &out, 1), 0);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(process_start("sh -c \"exit 0\"", "", "", nullptr, &out, 1), 0);
  EXPECT_EQ(out, 0);
}

TEST_F(ProcessStart, FailuresGiveTheResultCodesInResultAndOut) {
  write("image", "this is no program\n", 0755);
  write("plain", "#!/bin/sh\nexit 0\n", 0644);
  struct failure {
    std::string line;
    std::string directory;
    int32_t result;
  } cases[] = {
      {"/no/such/program", "", PROCESS_FILE_NOT_FOUND},
      {"no_such_program_of_quarn arg", "", PROCESS_FILE_NOT_FOUND},
      {"", "", PROCESS_FILE_NOT_FOUND},
      {"/bin/true", dir_ + "/missing", PROCESS_PATH_NOT_FOUND},
      {"/bin/true", dir_ + "/image", PROCESS_PATH_NOT_FOUND},
      {dir_ + "/image", "", PROCESS_BAD_IMAGE},
      {dir_ + "/plain", "", PROCESS_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    int32_t out = 12345;
    EXPECT_EQ(process_start(c.line.c_str(), c.directory.c_str(), nullptr, nullptr, &out, 1), c.result) << c.line;
    EXPECT_EQ(out, c.result) << c.line;
  }
}

TEST_F(ProcessStart, ArgumentsAreSplitWithoutAShell) {
  // The program is a shell only to report what it was given; the command
  // line itself is never read by one.
  std::string line = "/bin/sh -c \"printf '%s|' \\\"$@\\\" > args\" sh \"a b\" \"say \"\"hi\"\"\" plain $HOME ';' `x`";
  int32_t out = -1;
  ASSERT_EQ(process_start(line.c_str(), ("\"" + dir_ + "\"").c_str(), nullptr, nullptr, &out, 1), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(read("args"), "a b|say \"hi\"|plain|$HOME|';'|`x`|");
}

TEST_F(ProcessStart, ProgramNotWaitedForRunsOn) {
  std::string line = "/bin/sh -c \"sleep 0.3; echo done > late\"";
  int32_t out = -1;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(process_start(line.c_str(), dir_.c_str(), nullptr, nullptr, &out, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(read("late"), "");
  for (int i = 0; i < 100 && read("late").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read("late"), "done\n");
}

// Environment variables set for one test.
class SCOPED_ENV {
 public:
  SCOPED_ENV(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& v : vars) {
      names_.push_back(v.first);
      ::setenv(v.first, v.second, 1);
    }
  }
  ~SCOPED_ENV() {
    for (const auto& n : names_) ::unsetenv(n.c_str());
  }

 private:
  std::vector<std::string> names_;
};

TEST_F(ProcessStart, SecretVariablesStayOutOfTheProgramsEnvironment) {
  static const char* const extra[] = {"QUARN_TEST_SECRET"};
  secret_env_vars_add(extra, 1);
  SCOPED_ENV env({{"QNSUPERPWD", "supersecret"},
                  {"PGPASSWORD", "pg-secret"},
                  {"MYSQL_PWD", "my-secret"},
                  {"QUARN_TEST_SECRET", "hidden"},
                  {"QUARN_TEST_PLAIN", "shown"}});
  int32_t out = -1;
  ASSERT_EQ(process_start("/bin/sh -c \"env > env.txt\"", dir_.c_str(), nullptr, nullptr, &out, 1), 0);
  EXPECT_EQ(out, 0);
  const std::string text = read("env.txt");
  EXPECT_NE(text.find("QUARN_TEST_PLAIN=shown"), std::string::npos) << text;
  EXPECT_EQ(text.find("supersecret"), std::string::npos) << text;
  EXPECT_EQ(text.find("QNSUPERPWD"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  EXPECT_EQ(text.find("pg-secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("my-secret"), std::string::npos) << text;
}

TEST_F(ProcessStart, OtherUserStartsWithNothingOfTheEnginesEnvironment) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the privilege to switch users";
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  write("check.sh", "#!/bin/sh\nIFS= read -r pw\n[ \"$PAM_USER\" = nobody ] && [ \"$pw\" = pw ]\n", 0700);
  write("quarn-start", "auth required pam_exec.so quiet expose_authtok " + dir_ + "/check.sh\naccount required pam_permit.so\n",
        0600);
  plat::domain_auth_configure("quarn-start", dir_);
  SCOPED_ENV env({{"QNSUPERPWD", "supersecret"}, {"QUARN_TEST_PLAIN", "shown"}});
  int32_t out = -1;
  const int32_t rc = process_start("/bin/sh -c \"env > env.txt\"", dir_.c_str(), "nobody", "pw", &out, 1);
  plat::domain_auth_configure(plat::DOMAIN_PAM_SERVICE, "");
  ASSERT_EQ(rc, 0);
  const std::string text = read("env.txt");
  EXPECT_NE(text.find("USER=nobody"), std::string::npos) << text;
  EXPECT_EQ(text.find("supersecret"), std::string::npos) << text;
  EXPECT_EQ(text.find("QUARN_TEST_PLAIN"), std::string::npos) << text;
}

struct tile_record {
  int calls = 0;
  int horizontal = -1;
};
// The fake window layer tiles on the thread that asked.
thread_local tile_record t_tile;

TEST_F(ProcessStart, TileWindowsWaitsForTheProgramThenChoosesTheDirection) {
  PROCESS_SERVICES s;
  s.tile_windows = [](int horizontal) -> int32_t {
    ++t_tile.calls;
    t_tile.horizontal = horizontal;
    return 0;
  };
  process_services_set(s);
  struct tile_case {
    const char* line;
    int horizontal;
  } cases[] = {{"TileWindows H", 1}, {"  TileWindows h", 1}, {"TileWindowsH", 0}, {"TileWindows", 0},
               {"TileWindows V", 0}, {"TileWindows  H", 0}};
  // Each case waits the real four seconds: the cases run side by side.
  struct outcome {
    int32_t rc = -1;
    tile_record tile;
    int64_t waited_ms = 0;
  };
  std::vector<outcome> got(std::size(cases));
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    runs.emplace_back([&, i] {
      const auto start = std::chrono::steady_clock::now();
      int32_t out = -1;
      got[i].rc = process_start(cases[i].line, nullptr, nullptr, nullptr, &out, 1);
      got[i].waited_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      got[i].tile = t_tile;
    });
  for (std::thread& t : runs) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got[i].rc, 0) << cases[i].line;
    EXPECT_EQ(got[i].tile.calls, 1) << cases[i].line;
    EXPECT_EQ(got[i].tile.horizontal, cases[i].horizontal) << cases[i].line;
    EXPECT_GE(got[i].waited_ms, 4000) << cases[i].line;
  }
  process_services_set(PROCESS_SERVICES{});
  int32_t out = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(process_start("TileWindows H", nullptr, nullptr, nullptr, &out, 1), ENOSYS)
      << "no window system to tile";
  EXPECT_EQ(out, ENOSYS);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "nothing to wait for";
}


TEST_F(ProcessStart, OtherUserWithoutThePrivilegeIsRefused) {
  auto check = [] {
    int32_t out = 0;
    int32_t rc = process_start("/bin/true", nullptr, "nobody", "secret", &out, 1);
    return rc == PROCESS_PRIVILEGE_NOT_HELD && out == PROCESS_PRIVILEGE_NOT_HELD;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  // Run the check in a child that gave up root for good.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct passwd* pw = ::getpwnam("nobody");
    if (!pw || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProcessStart, WrongPasswordIsALogonFailureOfALocalAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the privilege to switch users";
  char domain[64] = "x";
  EXPECT_EQ(plat::domain_of_account("nobody", domain, sizeof domain), 0) << "a local account has no domain";
  EXPECT_EQ(domain[0], '\0');
  int32_t out = 0;
  EXPECT_EQ(process_start("/bin/true", nullptr, "nobody", "wrong password", &out, 1), PROCESS_LOGON_FAILURE);
  EXPECT_EQ(out, PROCESS_LOGON_FAILURE);
  EXPECT_EQ(process_start("/bin/true", nullptr, "WORKGROUP\\nobody", "wrong", &out, 1), PROCESS_LOGON_FAILURE);
  EXPECT_EQ(process_start("/bin/true", nullptr, "no_such_user_of_quarn", "", &out, 1), PROCESS_LOGON_FAILURE);
  EXPECT_EQ(process_start_as_user("no_such_user_of_quarn", "", "", "/bin/true", nullptr, &out), 0);
  EXPECT_NE(process_last_error(), 0);
}

TEST(ProcessTerminate, EndsAProcessAndRefusesBadIds) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (;;) ::pause();
  }
  EXPECT_NE(process_terminate(pid), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(process_terminate(0), 0);
  EXPECT_EQ(process_terminate(-1), 0);
}

}  // namespace
