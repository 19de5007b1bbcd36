// A fixture for the settings tables read from configuration text files, on
// the real layers: a scratch folder, a real context (engine_ctx_rig.h) whose
// data layer opens files through its file table, the calling thread's for
// the test; the built constant file loaded once per process (the texts of
// the shown messages); the lines the context's message sink shows on the
// status line, which the window layer (not built) would draw and the
// fixture records; and work-file writes that can be made to fail through
// the INI layer's own injection point.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "repository/const_file.h"
#include "gui/frame/startup.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/ini/ini_file.h"
#include "settings/sect_hooks.h"
#include "support/const_texts_file.h"
#include "support/engine_ctx_rig.h"
#include "support/file_bytes.h"

// The process counts as the application server for the scope's lifetime.
class APP_SERVER_SCOPE {
 public:
  APP_SERVER_SCOPE() : saved_(env_globals().background_mode) { env_globals().background_mode = 1; }
  ~APP_SERVER_SCOPE() { env_globals().background_mode = saved_; }
  APP_SERVER_SCOPE(const APP_SERVER_SCOPE&) = delete;
  APP_SERVER_SCOPE& operator=(const APP_SERVER_SCOPE&) = delete;

 private:
  int32_t saved_;
};

class CONFIG_FILES_FIXTURE : public ::testing::Test {
 protected:
  CONFIG_FILES_FIXTURE() {
    char templ[] = "/tmp/quarn_cfg_XXXXXX";
    dir_ = ::mkdtemp(templ);
    EXPECT_TRUE(consts.load(ctx.env())) << consts.error;
    messages().clear();
    fail_writes() = false;
    STARTUP_WINDOW_SERVICES e = startup_window_services();
    saved_events_ = e;
    e.status_line_show = [](GCTX*, const char* text, int32_t length, int32_t, bool) {
      messages().emplace_back(text, static_cast<std::size_t>(length));
    };
    startup_window_services_set(e);
    // The INI layer's own injection point fails the work files' writes.
    INI_TEST_POINTS p;
    p.write = [](int fd, const void* d, int64_t n) -> int64_t {
      return fail_writes() ? -1 : plat::file_write(fd, d, n);
    };
    saved_points_ = ini_test_points_set(p);
  }
  ~CONFIG_FILES_FIXTURE() override {
    startup_window_services_set(saved_events_);
    ini_test_points_set(saved_points_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The full path of a file in the scratch folder.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes a file into the scratch folder; its full path.
  std::string put(const std::string& name, const std::string& bytes) const {
    spit(path(name), bytes);
    return path(name);
  }
  std::string read(const std::string& name) const { return slurp(path(name)); }
  // Entries of the scratch folder other than the given files (left-over
  // work files).
  std::vector<std::string> others(const std::vector<std::string>& known) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      bool listed = false;
      for (const auto& k : known) listed = listed || k == n;
      if (!listed) out.push_back(n);
    }
    return out;
  }

  // The status lines shown, in order.
  static std::vector<std::string>& messages() {
    static std::vector<std::string> m;
    return m;
  }
  // The line a message shows with a text after it: the constant file's text
  // of the message, then the text.
  static std::string shown(int32_t number, const std::string& text) {
    std::string line = const_msg_str(number);
    line += text;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }
  static bool& fail_writes() {
    static bool f = false;
    return f;
  }

  ENGINE_CTX_RIG ctx;
  CONST_TEXTS_FILE consts{QUARN_CONST_SOURCES};

 private:
  STARTUP_WINDOW_SERVICES saved_events_;
  INI_TEST_POINTS saved_points_;
  std::string dir_;
};
