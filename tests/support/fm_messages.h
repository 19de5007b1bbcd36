// The user-interface services of the data layer for tests: every error box,
// status line, message and plain text is recorded in order as a line, and
// waits are recorded instead of waited; the data layer's background mode
// is background (the rest of the process keeps its own) unless the scope
// takes the process's own (real_background). Installed for the scope's lifetime
// over the tables in place; a start-up install of FM_SERVICES made
// meanwhile is taken by take_installed, so that the scope's end leaves the
// start-up's table. The error box and the status line wait for the window
// system: their table is installed for the scope and put back at its end.
#pragma once

#include <string>
#include <vector>

#include "fm/fm_services.h"

class FM_TEST_MESSAGES {
 public:
  FM_TEST_MESSAGES() {
    instance() = this;
    FM_WINDOW_SERVICES w;
    w.error_box = [](const char* t) { instance()->lines.push_back(std::string("box: ") + t); };
    w.status_line = [](GCTX*, const char* t) { instance()->lines.push_back(std::string("status: ") + t); };
    saved_window_ = fm_window_services_set(w);
    take_installed();
  }
  ~FM_TEST_MESSAGES() {
    fm_services_set(saved_);
    fm_window_services_set(saved_window_);
    instance() = nullptr;
  }
  FM_TEST_MESSAGES(const FM_TEST_MESSAGES&) = delete;
  FM_TEST_MESSAGES& operator=(const FM_TEST_MESSAGES&) = delete;

  // Keeps the table now installed for the scope's end and puts the
  // recording entries over it.
  void take_installed() {
    FM_SERVICES s = fm_services();
    saved_ = s;
    s.msg_show = [](GCTX*, int32_t n, const char* extra, bool for_log) {
      instance()->lines.push_back("msg " + std::to_string(n) + (extra ? std::string(" ") + extra : "") +
                                  (for_log ? " (log)" : ""));
    };
    s.msg_show_text = [](GCTX*, const char* t) { instance()->lines.push_back(std::string("text: ") + t); };
    s.wait_ms = [](GCTX*, int32_t ms) { instance()->lines.push_back("wait " + std::to_string(ms)); };
    s.background_mode = [] { return instance()->background; };
    fm_services_set(s);
  }

  // The data layer's messages and plain texts shown by the table kept for
  // the scope's end (the start-up's: the context's message sink) instead
  // of recorded, for the rest of the scope.
  void real_sink() {
    FM_SERVICES s = fm_services();
    s.msg_show = saved_.msg_show;
    s.msg_show_text = saved_.msg_show_text;
    fm_services_set(s);
  }

  // The data layer's background mode read by the table kept for the
  // scope's end (the start-up's: the process's own mode), for the rest of
  // the scope.
  void real_background() {
    FM_SERVICES s = fm_services();
    s.background_mode = saved_.background_mode;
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
  FM_WINDOW_SERVICES saved_window_;
};
