// The user-interface services of the data layer for tests: every error box,
// status line, message and plain text is recorded in order as a line, and
// waits are recorded instead of waited. The background mode is the
// process's own (off for the scope unless set through background). Installed for the scope's lifetime
// over the tables in place; a start-up install of FM_SERVICES made
// meanwhile is taken by take_installed, so that the scope's end leaves the
// start-up's table. The error box and the status line wait for the window
// system: their table is installed for the scope and put back at its end.
#pragma once

#include <string>
#include <vector>

#include "fm/fm_services.h"
#include "settings/env_keys.h"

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

  static FM_TEST_MESSAGES*& instance() {
    static FM_TEST_MESSAGES* active = nullptr;
    return active;
  }
  // The process's background mode, which the real layers read; the mode
  // before goes back at the scope's end.
  class MODE {
   public:
    MODE() : kept_(env_globals().background_mode) { env_globals().background_mode = 0; }
    ~MODE() { env_globals().background_mode = kept_; }
    MODE(const MODE&) = delete;
    MODE& operator=(const MODE&) = delete;
    MODE& operator=(bool on) {
      env_globals().background_mode = on ? 1 : 0;
      return *this;
    }

   private:
    int32_t kept_;
  };
  std::vector<std::string> lines;
  MODE background;

 private:
  FM_SERVICES saved_;
  FM_WINDOW_SERVICES saved_window_;
};
