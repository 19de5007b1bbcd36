// The activity log of the process written to a file of the test's own
// while the object lives: the main context's Monitor2File names it, the
// log's names are taken from it, the context's monitor runs with every
// local flag on. The lines' texts after their heads are read back; the
// settings, the flags and the names before go back at the end, the file
// with its folder.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "base/hooks/flwmtr.h"
#include "monitor/flwmtr.h"
#include "rt/run/gctx.h"

class CONTEXT_MONITOR_FILE {
 public:
  // ctx is the process's main context (the log's names are its settings').
  explicit CONTEXT_MONITOR_FILE(GCTX& ctx) : ctx_(ctx) {
    char templ[] = "/tmp/qnactXXXXXX";
    if (!mkdtemp(templ)) return;
    dir_ = templ;
    path = dir_ + "/act.log";
    kept_name_ = ctx.env.k.monitor2file;
    ctx.env.k.monitor2file = static_cast<char*>(mem_dup(static_cast<int32_t>(path.size() + 1), path.c_str()));
    flwmtr_log_names_init();
    FLWMTR_STATE& st = flwmtr_state();
    for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) kept_flags_[i] = st.local_flags[i].load();
    kept_switch_ = flwmtr_switch_on;
    // The first start loads the flags from the settings: they go on after it.
    monitor_of_context(&ctx)->start(0);
    for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) st.local_flags[i] = 1;
    flwmtr_switch_on = 1;
  }
  ~CONTEXT_MONITOR_FILE() {
    if (dir_.empty()) return;
    monitor_of_context(&ctx_)->stop();
    flwmtr_switch_on = kept_switch_;
    for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) flwmtr_state().local_flags[i] = kept_flags_[i];
    mem_release(ctx_.env.k.monitor2file);
    ctx_.env.k.monitor2file = kept_name_;
    flwmtr_log_names_init();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  CONTEXT_MONITOR_FILE(const CONTEXT_MONITOR_FILE&) = delete;
  CONTEXT_MONITOR_FILE& operator=(const CONTEXT_MONITOR_FILE&) = delete;

  // The texts of the file's lines after their heads (date, time, marker and
  // " - "), blanks at their ends cut.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(" - ");
      std::string t = at == std::string::npos ? line : line.substr(at + 3);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\r')) t.pop_back();
      out.push_back(t);
    }
    return out;
  }

  std::string path;

 private:
  GCTX& ctx_;
  std::string dir_;
  char* kept_name_ = nullptr;
  int kept_flags_[FLWMTR_FLAG_COUNT] = {};
  int kept_switch_ = 0;
};
