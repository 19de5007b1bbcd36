// The application table's window-system services (a layer not built): the
// wait cursor, counted, and the per-application task-tree mode, set by a
// test. Installed over the start-up's table on
// construction, the previous table back on destruction; one at a time.
#pragma once

#include "repository/apps/ctl_app.h"

class APPS_FRAME_STANDIN {
 public:
  APPS_FRAME_STANDIN() {
    self() = this;
    APPS_WINDOW_SERVICES s = apps_window_services();
    s.wait_cursor = [](int on) {
      self()->cursor += on ? 1 : -1;
      self()->cursor_shown += on;
    };
    s.tree_per_app = [](CTL_STACK*) { return self()->per_app; };
    previous_ = apps_window_services_set(s);
  }
  ~APPS_FRAME_STANDIN() {
    apps_window_services_set(previous_);
    self() = nullptr;
  }
  APPS_FRAME_STANDIN(const APPS_FRAME_STANDIN&) = delete;
  APPS_FRAME_STANDIN& operator=(const APPS_FRAME_STANDIN&) = delete;

  int cursor = 0;        // shown minus restored
  int cursor_shown = 0;  // times shown
  int per_app = 0;       // the frame keeps a task tree per application

 private:
  static APPS_FRAME_STANDIN*& self() {
    static APPS_FRAME_STANDIN* p = nullptr;
    return p;
  }
  APPS_WINDOW_SERVICES previous_;
};
