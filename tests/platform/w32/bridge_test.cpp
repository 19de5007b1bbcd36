// The GUI-test bridge: its script drives a small program (bridge_app) run as
// a process, and the snapshot it names shows what was typed and clicked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/w32/bridge/script.h"
#include "platform/w32/gdi.h"
#include "platform/w32/image.h"
#include "platform/w32/metrics.h"
#include "platform/w32/user.h"

extern char** environ;

namespace {

using namespace w32;
namespace fs = std::filesystem;

struct run_result {
  int code = -1;
  std::string err;
};

// Runs the program with the script; at most 60 s.
run_result run_app(const std::string& dir, const std::string& script, const char* limit_ms = "20000") {
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    if (strncmp(*e, "QNWRUNER_", 9) == 0) continue;
    env_s.push_back(*e);
    // The leak checker's summary would mix with the bridge's own words.
    if (strncmp(*e, "LSAN_OPTIONS=", 13) == 0) env_s.back() += ":print_suppressions=0";
  }
  env_s.push_back("QNWRUNER_SCRIPT=" + script);
  env_s.push_back("QNWRUNER_LOCK=" + dir + "/lock");
  std::vector<char*> env;
  for (auto& s : env_s) env.push_back(s.data());
  env.push_back(nullptr);
  std::string app = BRIDGE_APP, module = QNWRUNER_MODULE, err = dir + "/stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string limit = limit_ms;
  char* argv[] = {app.data(), module.data(), limit.data(), nullptr};
  pid_t pid;
  run_result r;
  if (posix_spawn(&pid, app.c_str(), &fa, nullptr, argv, env.data()) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int st = 0;
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(err);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/w32bridgeXXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name) << text;
    return dir + "/" + name;
  }
  std::string dir;
};

TEST_F(Bridge, TheScriptDrivesTheProgramAndWritesItsSnapshot) {
  fs::create_directory(dir + "/out");
  std::string script = write("drive.txt",
                             "# type, press Enter, click, then look\n"
                             "idle\n"
                             "type \"abc\"\n"
                             "key RETURN\n"
                             "click 250 230\n"
                             "wait 50\n"
                             "snapshot out/shot.png\n"
                             "close\n");
  run_result r = run_app(dir, script);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  HBITMAP shot = static_cast<HBITMAP>(LoadImage(nullptr, (dir + "/out/shot.png").c_str(), IMAGE_BITMAP, 0, 0,
                                                LR_LOADFROMFILE));
  ASSERT_NE(shot, nullptr);
  BITMAP bm{};
  GetObject(shot, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, GetSystemMetrics(SM_CXSCREEN));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, shot);
  // Where the program's client area lies, from the frame's own widths.
  RECT in{0, 0, 0, 0};
  AdjustWindowRectEx(&in, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_WINDOWEDGE);
  int cx = 100 - in.left, cy = 100 - in.top;
  auto at = [&](int x, int y) { return GetPixel(dc, cx + x, cy + y) & 0xFFFFFF; };
  const COLORREF black = RGB(0, 0, 0), green = RGB(0, 160, 0), red = RGB(255, 0, 0);
  EXPECT_EQ(at(13, 20), black);   // 'a'
  EXPECT_EQ(at(33, 20), black);   // 'c'
  EXPECT_EQ(at(43, 20), green);   // no fourth character; Enter made the background green
  EXPECT_EQ(at(150, 120), green);
  EXPECT_EQ(GetPixel(dc, 250, 230) & 0xFFFFFF, red);  // the click, in screen pixels
  EXPECT_EQ(GetPixel(dc, 262, 230) & 0xFFFFFF, green);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(shot);
}

TEST_F(Bridge, OnlyOneInstanceRunsWithTheBridge) {
  int fd = open((dir + "/lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  run_result r = run_app(dir, write("s.txt", "close\n"));
  EXPECT_EQ(r.code, 4) << r.err;
  close(fd);
}

TEST_F(Bridge, ABadScriptStopsBeforeAnyStep) {
  fs::create_directory(dir + "/out");
  run_result r = run_app(dir, write("bad.txt", "snapshot out/a.png\njump 3\nclose\n"), "1500");
  EXPECT_EQ(r.code, 5);  // nothing closed the window: its own time limit ended it
  EXPECT_EQ(r.err, "qnwruner: script line 2: unknown step \"jump\"\n");
  EXPECT_FALSE(fs::exists(dir + "/out/a.png"));
}

TEST(BridgeScript, RefusesWhatItCannotRun) {
  struct bad {
    const char* text;
    const char* error;
  } cases[] = {
      {"wait\n", "script line 1: wait wants milliseconds"},
      {"wait -1\n", "script line 1: wait wants milliseconds"},
      {"key NOSUCH\n", "script line 1: unknown key"},
      {"key F13\n", "script line 1: unknown key"},
      {"type \"open\n", "script line 1: a text without its closing quote"},
      {"click 1\n", "script line 1: click wants x y [right]"},
      {"click 1 2 left\n", "script line 1: click wants x y [right]"},
      {"snapshot /tmp/x.png\n", "script line 1: snapshot wants a file inside the script's folder"},
      {"# ok\nsnapshot ../x.png\n", "script line 2: snapshot wants a file inside the script's folder"},
      {"snapshot a/./x.png\n", "script line 1: snapshot wants a file inside the script's folder"},
      {"idle now\n", "script line 1: idle takes nothing"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<qnwruner::step> steps;
    std::string err;
    EXPECT_FALSE(qnwruner::parse_script(c.text, &steps, &err));
    EXPECT_EQ(err, c.error);
  }
  std::vector<qnwruner::step> steps;
  std::string err;
  ASSERT_TRUE(qnwruner::parse_script("key f1\nkeydown shift\ntype \"say \"\"hi\"\"\"\nclick 3 4 right\n", &steps, &err))
      << err;
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[2].args[0], "say \"hi\"");
  EXPECT_EQ(steps[3].line, 4);
}

}  // namespace
