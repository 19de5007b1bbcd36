// A test of the activity log: a context with its monitor (FAKE_MONITOR
// installed), a scratch folder for the log files that is also the current
// directory (where the monitor's settings file lives), readers of their
// lines, and a constant file of the test's texts that the repository loads
// (consts_load). The remote monitor's lists pass every application and
// user.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/settings/flwmtr_settings.h"
#include "support/const_texts_file.h"
#include "support/fake_monitor.h"

using LOG_LINES = std::vector<std::string>;

// The lines of a file (none when it cannot be read).
inline LOG_LINES log_file_lines(const std::string& path) {
  LOG_LINES out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The text of a line after its head (date, time, marker and " - ").
inline std::string log_body(const std::string& line) {
  const size_t at = line.find(" - ");
  return at == std::string::npos ? line : line.substr(at + 3);
}

class LOG_FIXTURE : public ::testing::Test {
 protected:
  LOG_FIXTURE() : fake_(&ctx_) {
    char tmpl[] = "/tmp/quarn_log_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    flwmtr_remote_lists_set("*", "");
  }
  ~LOG_FIXTURE() override {
    flwmtr_remote_lists_set("", "");
    std::error_code ec;
    std::filesystem::current_path(old_dir_, ec);
    std::filesystem::remove_all(dir_, ec);
  }

  // The monitor on in file mode: Monitor2File names the activity file, the
  // error log as given (null: absent), every local flag on, at a task depth.
  void file_mode(const std::string& activity, const char* errors, int depth) {
    ctx_.monitor2file(activity.c_str());
    ctx_.error_log(errors);
    flwmtr_log_names_init();
    ctx_.monitor().start(0);
    FAKE_MONITOR::all_flags();
    ctx_.monitor().task_depth = depth;
  }
  // The texts of a file's lines.
  static LOG_LINES bodies(const std::string& path) {
    LOG_LINES out;
    for (const std::string& l : log_file_lines(path)) out.push_back(log_body(l));
    return out;
  }

  // Loads the constant file of the texts set in consts, through the
  // context's constant-file setting.
  bool consts_load() { return consts.load(ctx_.env()); }

  LOG_CTX ctx_;
  FAKE_MONITOR fake_;
  CONST_TEXTS_FILE consts;
  std::string dir_;
  std::filesystem::path old_dir_;
};
