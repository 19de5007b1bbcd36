// An application of the application builder that uses a component, for the
// tests of the task tree's per-application roots: the component's control
// file written into a folder of its own (which goes with the object), and
// the using application opened by an APP_RUN_RIG, its runtime started and
// the component's application started by the call of one of its programs
// (its main program then the root of its application in the tree, reached
// only through the roots).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "repository/apps/ctl_app.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "support/app_run_rig.h"

// The component's application: its main program and a batch, program 2,
// whose call starts it.
inline const char* const COMPONENT_LIBRARY_JSON = R"J({"name": "Library", "database": "D",
  "programs": [
    {"id": 1, "name": "Library main", "kind": "B", "task": {"id": 1, "name": "Library main"}},
    {"id": 2, "name": "Totals", "kind": "B", "task": {"id": 1, "name": "Totals",
      "expressions": ["1=1"], "end": 1, "end_when": "A"}}]})J";

// The description of an application whose component 3 is the library at
// path (opened with it), with the programs given (a JSON array's items; a
// task that names component 3 uses it).
inline std::string component_user_json(const std::string& library, const std::string& programs) {
  return R"J({"name": "User", "database": "D",
    "components": [{"id": 3, "name": "Library", "file": ")J" +
         library + R"J(", "immediate": true, "programs": [{"id": 5, "name": "Totals"}]}],
    "programs": [)J" + programs + "]}";
}

class COMPONENT_LIBRARY {
 public:
  // error is empty when the component's file was written.
  explicit COMPONENT_LIBRARY(const std::string& json = COMPONENT_LIBRARY_JSON) {
    char templ[] = "/tmp/qnlibXXXXXX";
    if (!mkdtemp(templ)) {
      error = "no folder";
      return;
    }
    folder_ = templ;
    path = folder_ + "/LIBRARY.kvf";
    error = app_run_write(json, path);
  }
  ~COMPONENT_LIBRARY() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  COMPONENT_LIBRARY(const COMPONENT_LIBRARY&) = delete;
  COMPONENT_LIBRARY& operator=(const COMPONENT_LIBRARY&) = delete;

  std::string path;
  std::string error;

 private:
  std::string folder_;
};

// The library of COMPONENT_LIBRARY_JSON, written once per process (its
// folder goes at the process's end); error empty when it was written.
inline const COMPONENT_LIBRARY& component_library() {
  static const COMPONENT_LIBRARY library;
  return library;
}

// What a start left: the component's global index and application, the
// tree's depth with the main program current, the main program's and the
// component root's runtime ids.
struct COMPONENT_START {
  int32_t comp = -1, comp_app = -1, base = 0, main_id = 0, root_id = 0;
};

// The application of rig (its only component the library) and, with start,
// the runtime and the component's application started by the call of its
// program `program`. Empty on success, else what failed.
inline std::string component_app_start(APP_RUN_RIG& rig, bool start, int32_t program, COMPONENT_START& out) {
  if (!rig.error.empty()) return rig.error;
  CTL_APP* user = ctl_vec().get_app(0);
  if (!user || user->comp_count() != 1) return "not one component";
  out.comp = user->comp_at(0)->comp_index();
  out.comp_app = user->comp_at(0)->app_index();
  if (out.comp_app <= 0) return "the component's application did not open";
  if (!start) return "";
  GCTX& ctx = rig.ctx();
  if (ctx.rt.init(0) != 1) return "the runtime did not start";
  if (ctx.rt.task_call(COMP_REF{program, out.comp}, 1, nullptr, 0, 0, -1, CALL_RUN, 0) != TASK_CALL_OK)
    return "the component's program did not run";
  out.base = task_tree_depth(ctx.tree);
  if (!ctx.tree.cur.task || !ctx.tree.cur.task->main_program() || !ctx.tree.cur.rt) return "no main program current";
  out.main_id = ctx.tree.cur.rt->rt_id;
  TASK_NODE* root = ctx.tree.app_root_node(out.comp_app);
  if (!root || !root->rt_task || !root->task) return "the component's application has no root";
  out.root_id = root->rt_task->rt_id;
  if (ctx.tree.find(out.root_id)) return "the component's root hangs in the tree";
  ctx.events.events_flush(0);
  return "";
}
