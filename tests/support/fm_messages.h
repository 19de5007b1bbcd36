// The user-interface services of the data layer for tests: every error box,
// status line, message and plain text is recorded in order as a line, and
// waits are recorded instead of waited. Installed for the scope's lifetime
// over the table in place; a start-up install made meanwhile is taken by
// take_installed, so that the scope's end leaves the start-up's table.
#pragma once

#include <string>
#include <vector>

#include "fm/fm_services.h"

class FM_TEST_MESSAGES {
 public:
  FM_TEST_MESSAGES() {
    instance() = this;
    take_installed();
  }
  ~FM_TEST_MESSAGES() {
    fm_services_set(saved_);
    instance() = nullptr;
  }
  FM_TEST_MESSAGES(const FM_TEST_MESSAGES&) = delete;
  FM_TEST_MESSAGES& operator=(const FM_TEST_MESSAGES&) = delete;

  // Keeps the table now installed for the scope's end and puts the
  // recording entries over it.
  void take_installed() {
    FM_SERVICES s = fm_services();
    saved_ = s;
    s.error_box = [](const char* t) { instance()->lines.push_back(std::string("box: ") + t); };
    s.status_line = [](GCTX*, const char* t) { instance()->lines.push_back(std::string("status: ") + t); };
    s.msg_show = [](GCTX*, int32_t n, const char* extra, bool for_log) {
      instance()->lines.push_back("msg " + std::to_string(n) + (extra ? std::string(" ") + extra : "") +
                                  (for_log ? " (log)" : ""));
    };
    s.msg_show_text = [](GCTX*, const char* t) { instance()->lines.push_back(std::string("text: ") + t); };
    s.wait_ms = [](GCTX*, int32_t ms) { instance()->lines.push_back("wait " + std::to_string(ms)); };
    s.background_mode = [] { return instance()->background; };
    fm_services_set(s);
  }

  static FM_TEST_MESSAGES*& instance() {
    static FM_TEST_MESSAGES* active = nullptr;
    return active;
  }
  std::vector<std::string> lines;
  bool background = false;

 private:
  FM_SERVICES saved_;
};
