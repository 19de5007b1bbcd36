// The engine's activity log in file mode, for the tests of the layers that
// log through the base hooks: the log the start-up installs
// (monitor_install, once per process) writing to a scratch file named by
// "Monitor2File" in the settings the monitor reads (its context's record,
// or the thread's record where no context runs), started as the engine
// starts it with its filters at their defaults, at a task depth of one (the
// depth a task's load gives it: events inside tasks are logged only
// there). The file's lines are read back; in file mode the monitor formats
// each event itself and its window, a layer not built, takes no part.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "monitor/flwmtr.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"

// The text of a plain message in a line's text after its head and
// indentation (">>>> " and the message; the other kinds of text name
// theirs after the marks), or null for another kind of line.
inline const char* activity_message(const std::string& text) {
  if (text.rfind(">>>> ", 0) != 0) return nullptr;
  for (const char* kind : {" ERROR >>>> ", " DEBUG >>>> ", " INFORMATION >>>> ", " USER Message >>>> "})
    if (text.compare(5, std::strlen(kind), kind) == 0) return nullptr;
  return text.c_str() + 5;
}

class MONITOR_FILE {
 public:
  // env: the settings the monitor of the logging thread reads.
  explicit MONITOR_FILE(ENV_RECORD& env) : env_(env) {
    char tmpl[] = "/tmp/quarn_monitor_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/activity.log";
    kept_ = env_.k.monitor2file;
    env_.k.monitor2file = static_cast<char*>(mem_dup(static_cast<int32_t>(path_.size() + 1), path_.c_str()));
    flwmtr_state_reset();
    flwmtr_log_names_init();
    monitor_ = flwmtr_current();
    monitor_->start(0);
    monitor_->task_depth = 1;
  }
  ~MONITOR_FILE() {
    monitor_->stop();
    flwmtr_log_names_free();
    flwmtr_state_reset();
    mem_release(env_.k.monitor2file);
    env_.k.monitor2file = kept_;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  MONITOR_FILE(const MONITOR_FILE&) = delete;
  MONITOR_FILE& operator=(const MONITOR_FILE&) = delete;

  FLWMTR& monitor() { return *monitor_; }
  // The texts of the file's lines: each after its head (date, time and
  // " - ") and its indentation.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(" - ");
      if (at == std::string::npos) continue;  // a context's header
      const size_t from = line.find_first_not_of(' ', at + 3);
      out.push_back(from == std::string::npos ? std::string() : line.substr(from));
    }
    return out;
  }
  // The texts that begin with prefix.
  std::vector<std::string> texts_from(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& t : texts())
      if (t.rfind(prefix, 0) == 0) out.push_back(t);
    return out;
  }
  // The file emptied: the lines logged from now on.
  void clear() const { std::ofstream(path_, std::ios::trunc); }

 private:
  ENV_RECORD& env_;
  std::string dir_;
  std::string path_;
  char* kept_ = nullptr;
  FLWMTR* monitor_ = nullptr;
};
