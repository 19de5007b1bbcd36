// An application made by the application builder (a description in JSON,
// written as a flat control file into a fresh folder) opened as the main
// application of a real context on the start-up's tables, for the tests of
// the task call and run: the runtime's load, start, loops and close of the
// repository's tasks. The window system's status line (a layer not built)
// is recorded. The runtime ends, the application closes and the folder goes
// with the object.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "builtins/register.h"
#include "monitor/flwmtr.h"
#include "repository/apps/app_open.h"
#include "repository/apps/ctl_app.h"
#include "gui/frame/startup.h"
#include "rt/run/gctx.h"
#include "rt/run_table.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "support/app_table_reset.h"
#include "support/startup_context.h"


// The description's control records into recs. Empty on success, else why
// not.
inline std::string app_run_records(const std::string& json, CTL_BUILDER& recs) {
  APP_DESC d;
  std::string e = app_desc_parse(json, "app.json", d);
  if (e.empty()) e = app_compile_exprs(d);
  APP_BUILD_OPTIONS o;
  o.fixed_seed = true;
  if (e.empty()) e = app_build(d, o, recs);
  return e;
}

// The description's control file at path. Empty on success, else why not.
inline std::string app_run_write(const std::string& json, const std::string& path) {
  CTL_BUILDER recs;
  std::string e = app_run_records(json, recs);
  if (e.empty()) e = recs.write_flat(path);
  return e;
}

// A parameter of the context (its text), or "none".
inline std::string app_run_param(GCTX& ctx, const char* name) {
  int32_t length = 0;
  void* value = nullptr;
  if (ctx.params.get(name, &length, &value, nullptr, nullptr) != 1 || !value) return "none";
  return std::string(static_cast<const char*>(value), static_cast<size_t>(length));
}
inline void app_run_param_clear(GCTX& ctx, const char* name) { ctx.params.set(name, 0, nullptr, 0, 1, 0, 0); }

class APP_RUN_RIG {
 public:
  static inline APP_RUN_RIG* instance = nullptr;

  // error is empty when the application opened.
  explicit APP_RUN_RIG(const std::string& json) : ctx_(GCTX_DEFAULT_ID), use_(&ctx_) {
    instance = this;
    STARTUP_WINDOW_SERVICES es = startup_window_services();
    previous_events_ = es;
    es.status_line_show = [](GCTX*, const char* text, int32_t n, int32_t, bool) {
      instance->lines.emplace_back(text, static_cast<size_t>(n));
    };
    startup_window_services_set(es);
    std::string t = (std::filesystem::temp_directory_path() / "qnrunXXXXXX").string();
    if (!mkdtemp(t.data())) {
      error = "no folder";
      return;
    }
    dir = t;
    app_table_reset();
    const std::string path = dir + "/APP.kvf";
    error = app_run_write(json, path);
    if (!error.empty()) return;
    ctx_.apps.main_row.flat = 1;
    ctx_.apps.main_flat_path = path;
    if (app_ctx_open(ctx_.apps, 0) != 0) {
      error = "the application did not open";
      return;
    }
    opened_ = true;
    loads_before_ = task_inst_state(&ctx_).rt_id_counter;
  }
  ~APP_RUN_RIG() {
    // A test that ended early (a failed assertion) leaves its levels open:
    // they close the runtime's way first, deepest first.
    if (open_floor_ >= 0) {
      task_tree_select_level(ctx_.tree, task_tree_depth(ctx_.tree));
      for (int32_t d = task_tree_depth(ctx_.tree); d > open_floor_; --d) {
        close();
        if (task_tree_depth(ctx_.tree) >= d) break;
      }
    }
    ctx_.rt.term();
    if (opened_) app_close(ctx_.apps, 1);
    app_table_reset();
    startup_window_services_set(previous_events_);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    instance = nullptr;
  }
  APP_RUN_RIG(const APP_RUN_RIG&) = delete;
  APP_RUN_RIG& operator=(const APP_RUN_RIG&) = delete;

  GCTX& ctx() { return ctx_; }
  std::string last_line() const { return lines.empty() ? "" : lines.back(); }

  // Program n (subtask n of the current task: program 0) loaded and
  // started by the runtime's own load and start as a new current level,
  // without its loop (a task a test calls from); false when either fails.
  bool open(int32_t n, int32_t program = 1) {
    const int32_t level = task_tree_depth(ctx_.tree);
    if (open_floor_ < 0 || level < open_floor_) open_floor_ = level;
    if (!rt_task_load(&ctx_, COMP_REF{n, COMP_OWN}, program, nullptr, level, 0, 0)) return false;
    if (rt_task_init(&ctx_, level, 0, 0)) return true;
    rt_task_close(&ctx_, 1, level, 0, 0);
    return false;
  }
  // The current level closed by the runtime's close.
  void close() {
    const int32_t level = task_tree_depth(ctx_.tree) - 1;
    rt_task_close(&ctx_, 0, level, 0, 0);
  }
  // The runtime tasks the instance layer has made since the rig was made
  // (one a load).
  int32_t loads() { return task_inst_state(&ctx_).rt_id_counter - loads_before_; }
  // Program n's record in the open application's programs section.
  TASK_REC* program_rec(int32_t n) {
    CTL_APP* a = ctl_vec().get_app(0);
    return a && n >= 1 && n <= a->sec.programs.count() ? a->sec.programs.entry(n - 1) : nullptr;
  }

  std::string error;
  std::string dir;
  std::vector<std::string> lines;  // status-line texts shown

 private:
  GCTX ctx_;
  GCTX_USE use_;
  STARTUP_WINDOW_SERVICES previous_events_;
  bool opened_ = false;
  int32_t loads_before_ = 0;
  int32_t open_floor_ = -1;  // the depth below the first level open() made
};
