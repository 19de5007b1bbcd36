// A fake of the context layers that the fatal exit calls: contexts with the
// flags the exit reads, a window registry, the constant file's texts, and a
// record of every call. Each call is also written to stderr as a line
// "fake: ..." so that death tests can match it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/fatal.h"
#include "base/hooks/const_access.h"

struct FAKE_CTX {
  WIN_FATAL win;                // win.owner points back at this context
  std::string name;
  bool is_default = false;
  bool generated_id = false;
  bool app_server = false;
  explicit FAKE_CTX(std::string n, bool dflt = false);
  GCTX* gctx() { return reinterpret_cast<GCTX*>(this); }
  static FAKE_CTX* of(GCTX* c) { return reinterpret_cast<FAKE_CTX*>(c); }
};

class FAKE_FATAL {
 public:
  FAKE_FATAL();
  ~FAKE_FATAL();
  FAKE_FATAL(const FAKE_FATAL&) = delete;
  FAKE_FATAL& operator=(const FAKE_FATAL&) = delete;

  // The calling thread's context (per thread).
  static void set_current(FAKE_CTX* ctx);
  void set_background(bool on) { background_ = on; }
  void set_default_exists(bool on) { default_exists_ = on; }
  void set_text(int number, const std::string& text) { texts_[number] = text; }
  // Window ids of the calling thread's registry, newest last.
  void set_windows(std::vector<int32_t> ids) { windows_ = std::move(ids); }

  std::vector<std::string> calls();  // in call order
  bool called(const std::string& call);

  static FAKE_FATAL* instance;

  bool background_ = false;
  bool default_exists_ = true;
  std::map<int, std::string> texts_;
  std::vector<int32_t> windows_;
  void record(const std::string& call);

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
  FATAL_SERVICES previous_;
  FATAL_LOG_SERVICES previous_log_;
  CONST_SERVICES previous_texts_;
};
