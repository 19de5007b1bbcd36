// The process's background-mode setting for a scope, over the tables the
// start-up installs (the layers read the mode through them); the mode
// before goes back at the end.
#pragma once

#include "settings/env_keys.h"
#include "support/startup_context.h"

class BACKGROUND_MODE_SCOPE {
 public:
  explicit BACKGROUND_MODE_SCOPE(bool on) : kept_(env_globals().background_mode) {
    set(on);
  }
  ~BACKGROUND_MODE_SCOPE() { env_globals().background_mode = kept_; }
  BACKGROUND_MODE_SCOPE(const BACKGROUND_MODE_SCOPE&) = delete;
  BACKGROUND_MODE_SCOPE& operator=(const BACKGROUND_MODE_SCOPE&) = delete;

  void set(bool on) { env_globals().background_mode = on ? 1 : 0; }

 private:
  int32_t kept_;
};
