// The flow monitor of the default context on in file mode, as "LoadMonitor"
// with "Monitor2File" starts it: the activity file in a scratch folder,
// every local flag on, inside one task; the file's lines read back. The
// monitor's tables are installed once, as the start-up installs them.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "monitor/flwmtr.h"
#include "rt/run/gctx.h"
#include "support/startup_context.h"

class ACTIVITY_FILE {
 public:
  // ctx: the default context (the monitor's main one).
  explicit ACTIVITY_FILE(GCTX& ctx) : ctx_(ctx) {
    char pattern[] = "/tmp/quarn_act_XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) dir_ = made;
    path_ = dir_ + "/activity.log";
    kept_ = ctx_.env.k.monitor2file;
    ctx_.env.k.monitor2file = static_cast<char*>(mem_dup(static_cast<int32_t>(path_.size() + 1), path_.c_str()));
    flwmtr_log_names_init();
    monitor().start(0);
    FLWMTR_SHARED_INT* flags = flwmtr_state().local_flags;
    for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) flags[i] = 1;
    monitor().task_depth = 1;
  }
  ~ACTIVITY_FILE() {
    monitor().stop();
    flwmtr_log_names_free();
    mem_release(ctx_.env.k.monitor2file);
    ctx_.env.k.monitor2file = kept_;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ACTIVITY_FILE(const ACTIVITY_FILE&) = delete;
  ACTIVITY_FILE& operator=(const ACTIVITY_FILE&) = delete;

  FLWMTR& monitor() { return *flwmtr_of(&ctx_); }
  bool on() const { return flwmtr_on(); }
  // The text of each line after its head (date, time, marker and " - ").
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find(" - ");
      out.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    return out;
  }
  // The file emptied: the lines logged from now on.
  void clear() const { std::ofstream(path_, std::ios::trunc); }

 private:
  GCTX& ctx_;
  std::string dir_, path_;
  char* kept_ = nullptr;
};
