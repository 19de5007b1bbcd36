// A real context for the tests of the layers under the contexts: the
// services tables the start-up installs (engine_services_install, once per
// process) and a context of the run layer, the calling thread's for the
// rig's lifetime (the default context with id -1, or another one beside a
// default context that stays the main one). Helpers steer it as the engine
// does: run-time settings applied to its environment record (a logical
// name's override among them) and the main application's base directory
// in the header of the in-memory application table.
#pragma once

#include <cstring>
#include <string>

#include "repository/apps/app_open.h"
#include "repository/apps/ctl_app.h"
#include "rt/run/gctx.h"
#include "settings/lognames.h"
#include "support/startup_context.h"

class ENGINE_CTX_RIG {
 public:
  explicit ENGINE_CTX_RIG(double id = GCTX_DEFAULT_ID) : ctx_(id), use_(&ctx_) {}
  ~ENGINE_CTX_RIG() {
    if (main_made_) {
      CTL_VEC& v = ctl_vec();
      v.lock();
      v.slot_free(0);
      v.unlock();
    }
  }
  ENGINE_CTX_RIG(const ENGINE_CTX_RIG&) = delete;
  ENGINE_CTX_RIG& operator=(const ENGINE_CTX_RIG&) = delete;

  GCTX& ctx() { return ctx_; }
  GCTX* gctx() { return &ctx_; }
  ENV_RECORD& env() { return ctx_.env; }

  // A run-time override of a logical name, as the application's INI access
  // sets it ("[QUARN_LOGICAL_NAMES]" name); an empty value is kept. The
  // value is quoted, so that it is taken as it stands (no quote in it).
  void set_override(const std::string& name, const std::string& value) {
    const std::string text = std::string("/") + LOGNAMES_OVERRIDE_PREFIX + name + "='" + value + "'";
    ctx_.env.apply_runtime_settings(text.c_str(), false);
  }

  // The main application's base directory, as its header holds it (the
  // main application made in the table when none is there).
  void base_dir(const std::string& dir) {
    CTL_VEC& v = ctl_vec();
    v.lock();
    if (!v.get_app(0)) {
      v.ensure_main();
      main_made_ = true;
    }
    CTL_APP* app = v.get_app(0);
    if (!app->sec.header.has_entries()) app->sec.header.alloc(1);
    uint8_t* field = app->sec.header.entry(0)->bytes + APP_HDR_BASE_DIR_AT;
    std::memset(field, 0, APP_HDR_FILE_LEN);
    std::memcpy(field, dir.data(), dir.size() < APP_HDR_FILE_LEN ? dir.size() : APP_HDR_FILE_LEN);
    v.unlock();
  }

 private:
  GCTX ctx_;
  GCTX_USE use_;
  bool main_made_ = false;
};
