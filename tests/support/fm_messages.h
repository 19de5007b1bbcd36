// The data layer's user interface for tests. Its error box and status line
// wait for the window system: FM_TEST_MESSAGES records each in order as a
// line ("box: ", "status: "), their table installed for the scope's
// lifetime and put back at its end. The rest is the runtime's (the
// start-up's FM_SERVICES): the messages and plain texts go through the
// message sink of the context a data-layer context belongs to (without
// one, a plain text through the calling thread's context, anything else to
// the error log), its waits run on that context's timers, and the
// background mode is the settings' flag (BACKGROUND_MODE_SCOPE).
// FM_OWNER_CTX (support/fm_owner_ctx.h) gives a test's data-layer context
// such a context, with what it shows read back and its waits on a clock of
// the test's.
#pragma once

#include <string>
#include <vector>

#include "fm/fm_services.h"
#include "support/background_mode_scope.h"

class FM_TEST_MESSAGES {
 public:
  FM_TEST_MESSAGES() {
    instance() = this;
    FM_WINDOW_SERVICES w;
    w.error_box = [](const char* t) { instance()->lines.push_back(std::string("box: ") + t); };
    w.status_line = [](GCTX*, const char* t) { instance()->lines.push_back(std::string("status: ") + t); };
    saved_window_ = fm_window_services_set(w);
  }
  ~FM_TEST_MESSAGES() {
    fm_window_services_set(saved_window_);
    instance() = nullptr;
  }
  FM_TEST_MESSAGES(const FM_TEST_MESSAGES&) = delete;
  FM_TEST_MESSAGES& operator=(const FM_TEST_MESSAGES&) = delete;

  static FM_TEST_MESSAGES*& instance() {
    static FM_TEST_MESSAGES* active = nullptr;
    return active;
  }
  std::vector<std::string> lines;

 private:
  FM_WINDOW_SERVICES saved_window_;
};
