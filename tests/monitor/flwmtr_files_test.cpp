// The activity and error log files: their names, how lines are appended,
// failures that do not stop the engine, and whole lines under many threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gui/frame/startup.h"
#include "monitor/flwmtr.h"
#include "support/log_fixture.h"
#include "support/file_bytes.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> file_lines(const std::string& path) { return log_file_lines(path); }
std::string body(const std::string& line) { return log_body(line); }

class LogFiles : public LOG_FIXTURE {
 protected:
  void start_file_mode(const std::string& activity, const char* errors = nullptr) {
    file_mode(activity, errors, 0);
  }
};

TEST_F(LogFiles, NamesComeFromTheMainContextsSettings) {
  const struct {
    const char* monitor2file;
    const char* error_log;
    int file_on;
    int errlog_on;
    const char* activity_path;
    const char* error_path;
  } cases[] = {
      {nullptr, nullptr, 0, 0, "qnflwmtr.log", "qnerror.log"},
      {"", "", 0, 0, "qnflwmtr.log", "qnerror.log"},
      {"act.log", nullptr, 1, 0, "act.log", "qnerror.log"},
      {nullptr, "err.log", 0, 1, "qnflwmtr.log", "err.log"},
      {"%UNKNOWN%a.log", "b.log", 1, 1, "%UNKNOWN%a.log", "b.log"},
  };
  for (const auto& c : cases) {
    ctx_.monitor2file(c.monitor2file);
    ctx_.error_log(c.error_log);
    flwmtr_log_names_init();
    const FLWMTR_STATE& st = flwmtr_state();
    EXPECT_EQ(st.file_on, c.file_on);
    EXPECT_EQ(st.errlog_on, c.errlog_on);
    EXPECT_STREQ(st.activity_path, c.activity_path);
    EXPECT_STREQ(st.error_path, c.error_path);
  }
  // Decided once: a later change of Monitor2File does not switch the file on.
  ctx_.monitor2file(nullptr);
  flwmtr_log_names_init();
  ctx_.monitor2file("later.log");
  EXPECT_EQ(flwmtr_state().file_on, 0);
  flwmtr_log_names_free();
  EXPECT_STREQ(flwmtr_state().activity_path, "");
}

// "LoadMonitor": the start-up's monitor step starts the main context's
// monitor, and with Monitor2File set its lines reach the activity file.
TEST_F(LogFiles, TheStartUpsMonitorStepStartsTheMonitorInFileMode) {
  const std::string act = dir_ + "/activity.log";
  ctx_.monitor2file(act.c_str());
  flwmtr_log_names_init();
  ASSERT_FALSE(flwmtr_on());
  ASSERT_NE(startup_monitor_services().monitor_settings_load, nullptr);
  startup_monitor_services().monitor_settings_load();
  EXPECT_TRUE(flwmtr_on());
  FAKE_MONITOR::all_flags();
  ctx_.monitor().task_depth = 1;
  flwmtr_event(&ctx_.monitor(), flwmtr_word(11, FLWMTR_START), nullptr);
  const std::vector<std::string> lines = file_lines(act);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Starts Task Prefix"), std::string::npos) << lines[0];
  ctx_.monitor().stop();
  EXPECT_FALSE(flwmtr_on());
  flwmtr_log_names_free();
}

TEST_F(LogFiles, LinesAreAppendedAndANewFileHasMode0640) {
  const mode_t old_mask = ::umask(022);
  const std::string path = dir_ + "/act.log";
  spit(path, "earlier line\n");
  start_file_mode(path);
  ctx_.monitor().task_depth = 1;
  flwmtr_msg(&ctx_.monitor(), "one %d", 1);
  EXPECT_EQ(slurp(path), "earlier line\n15/03/2024 10:20:30.456     -   >>>> one 1\n");
  fs::remove(path);
  flwmtr_msg(&ctx_.monitor(), "two");  // the file is made again
  EXPECT_EQ(slurp(path), "15/03/2024 10:20:30.456     -   >>>> two\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ::umask(old_mask);
}

// A log rotated away (renamed, a new file put in its place) gets the next
// line in the new file.
TEST_F(LogFiles, ARotatedLogIsFollowed) {
  const std::string path = dir_ + "/act.log";
  start_file_mode(path);
  ctx_.monitor().task_depth = 1;
  flwmtr_msg(&ctx_.monitor(), "before");
  fs::rename(path, path + ".1");
  spit(path + ".new", "");
  fs::rename(path + ".new", path);
  flwmtr_msg(&ctx_.monitor(), "after");
  EXPECT_EQ(slurp(path + ".1"), "15/03/2024 10:20:30.456     -   >>>> before\n");
  EXPECT_EQ(slurp(path), "15/03/2024 10:20:30.456     -   >>>> after\n");
}

// A symbolic link put where the log goes is not followed: the file it
// names stays as it was. A text's line breaks never start a line of their own.
TEST_F(LogFiles, ALinkInTheLogsPlaceIsNotFollowedAndLineBreaksStayInTheLine) {
  const std::string target = dir_ + "/precious.txt";
  spit(target, "keep\n");
  const std::string path = dir_ + "/act.log";
  fs::create_symlink(target, path);
  start_file_mode(path);
  ctx_.monitor().task_depth = 1;
  testing::internal::CaptureStderr();
  flwmtr_msg(&ctx_.monitor(), "through the link");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(target), "keep\n");
  fs::remove(path);
  flwmtr_msg(&ctx_.monitor(), "client\r\n15/03/2024 10:20:30.456     - forged");
  const std::vector<std::string> lines = file_lines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(body(lines[0]), "  >>>> client  15/03/2024 10:20:30.456     - forged");
}

TEST_F(LogFiles, BackslashesInTheSettingNameAFolder) {
  fs::create_directory(dir_ + "/logs");
  start_file_mode(dir_ + "\\logs\\act.log");
  ctx_.monitor().task_depth = 1;
  flwmtr_msg(&ctx_.monitor(), "there");
  ASSERT_EQ(file_lines(dir_ + "/logs/act.log").size(), 1u);
  EXPECT_EQ(body(file_lines(dir_ + "/logs/act.log")[0]), "  >>>> there");
}

// A log that cannot be written is reported once on stderr; the engine goes
// on, and lines are written again once the file can be.
TEST_F(LogFiles, AnUnwritableLogIsReportedOnceAndResumes) {
  const std::string folder = dir_ + "/later";
  const std::string path = folder + "/act.log";
  start_file_mode(path);
  ctx_.monitor().task_depth = 1;
  ::testing::internal::CaptureStderr();
  flwmtr_msg(&ctx_.monitor(), "lost 1");
  flwmtr_msg(&ctx_.monitor(), "lost 2");
  fs::create_directory(folder);
  flwmtr_msg(&ctx_.monitor(), "kept");
  fs::remove_all(folder);
  flwmtr_msg(&ctx_.monitor(), "lost 3");
  const std::string report = ::testing::internal::GetCapturedStderr();
  const std::string once = "activity log: cannot write to " + path +
                           ": its folder does not exist; lines are lost until it can be written again\n";
  EXPECT_EQ(report, once + once);  // once per failure, again after it had resumed
  fs::create_directory(folder);
  flwmtr_msg(&ctx_.monitor(), "back");
  ASSERT_EQ(file_lines(path).size(), 1u);
  EXPECT_EQ(body(file_lines(path)[0]), "  >>>> back");
}

TEST_F(LogFiles, AFullDiskIsReportedOnceAndTheOtherLogGoesOn) {
  const std::string errors = dir_ + "/err.log";
  start_file_mode("/dev/full", errors.c_str());
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) flwmtr_error(&ctx_.monitor(), "failure %d", i);
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(report, "activity log: cannot write to /dev/full: the disk is full; lines are lost until it can be "
                    "written again\n");
  EXPECT_EQ(file_lines(errors).size(), 3u);
}

// A write that stops in the middle of a line (a file-size limit here, a
// full disk elsewhere) leaves a cut line; the next line starts on a line of
// its own.
TEST_F(LogFiles, ALineCutByAFailureIsEndedBeforeTheNextOne) {
  const std::string path = dir_ + "/act.log";
  start_file_mode(path);
  ctx_.monitor().task_depth = 1;
  flwmtr_msg(&ctx_.monitor(), "first");
  const size_t size = slurp(path).size();
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = size + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  flwmtr_msg(&ctx_.monitor(), "second");  // reported on stderr
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_handler);
  flwmtr_msg(&ctx_.monitor(), "third");
  EXPECT_EQ(file_lines(path), (std::vector<std::string>{"15/03/2024 10:20:30.456     -   >>>> first",
                                                        "15/03/2024",
                                                        "15/03/2024 10:20:30.456     -   >>>> third"}));
}

// Eight threads, each on its own context, logging 100,000 lines each: every
// line arrives whole, once, in each thread's order.
TEST_F(LogFiles, EightThreadsWriteWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 100000;
  const std::string path = dir_ + "/act.log";
  start_file_mode(path);
  std::vector<LOG_CTX*> contexts;
  for (int t = 0; t < kThreads; ++t) {
    contexts.push_back(new LOG_CTX(t));
    contexts.back()->monitor2file(path.c_str());
    contexts.back()->monitor().task_depth = 1;
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        flwmtr_msg(&contexts[t]->monitor(), "thread %d line %d payload %s", t, i, "abcdefghijklmnopqrstuvwxyz");
    });
  for (std::thread& th : threads) th.join();
  for (LOG_CTX* c : contexts) delete c;

  std::ifstream in(path);
  std::vector<int> next(kThreads, 0);
  size_t count = 0, bad = 0;
  for (std::string line; std::getline(in, line);) {
    ++count;
    int t = -1, i = -1;
    if (std::sscanf(body(line).c_str(), "  >>>> thread %d line %d", &t, &i) != 2 || t < 0 || t >= kThreads ||
        i != next[t]) {
      ++bad;
      continue;
    }
    char want[128];
    std::snprintf(want, sizeof want, "15/03/2024 10:20:30.456     -   >>>> thread %d line %d payload %s", t, i,
                  "abcdefghijklmnopqrstuvwxyz");
    if (line != want) ++bad;
    ++next[t];
  }
  EXPECT_EQ(count, static_cast<size_t>(kThreads) * kLines);
  EXPECT_EQ(bad, 0u);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << t;
}

}  // namespace
