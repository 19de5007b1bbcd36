// Levels of a real context's task tree for the runtime's tests, over the
// tables the start-up installs (once per process): each level a real task
// definition (its record with the kind and the name; a main program has
// program and task id 1) and a fresh runtime task, hung under the current
// level and made current as the task load hangs them; pop() removes the
// current level with its runtime task as the task close does. The window
// system's status line (a layer not built) is recorded. The definitions,
// the runtime tasks and every level left go with the object. The level
// functions work on any context's tree by themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "repository/task/task_def.h"
#include "gui/frame/startup.h"
#include "rt/run/gctx.h"
#include "rt/task/call_args.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "support/startup_context.h"

// A definition's record: its kind and name; a main program has program and
// task id 1.
inline void task_level_record(TASK_DEF& d, const std::string& name, char kind, bool main) {
  d.rec = new TASK_REC();
  d.rec->image[TASK_REC::KIND_AT] = static_cast<uint8_t>(kind);
  d.rec->set_name(name.c_str());
  if (main) {
    d.program = 1;
    d.rec->set_id(1);
    bytes::put_le32(d.rec->image + TASK_REC::TASK_ID_AT, 1);
  }
}

// A new level under the current one of ctx's tree with a fresh runtime
// task (numbered by the runtime's counter), made current; null when the
// tree refuses the level.
inline RT_TASK* task_level_push(GCTX& ctx, TASK_DEF* def) {
  auto* node = new TASK_NODE;
  node->task = def;
  auto* rt = new RT_TASK;
  rt->rt_id = ++ctx.rt.last_task_id;
  node->rt_task = rt;
  TASK_LINK* link = ctx.tree.append_node(node, true);
  if (!link) {
    delete node;
    delete rt;
    return nullptr;
  }
  ctx.tree.levels_rebuild(link);
  task_tree_select_level(ctx.tree, link->level + 1);
  return rt;
}

// The current level of ctx's tree removed with its runtime task and its
// arguments.
inline void task_level_pop(GCTX& ctx) {
  RT_TASK* rt = ctx.tree.cur.rt;
  if (rt) call_args_destroy(rt->call_args);
  TASK_LINK* link = ctx.tree.current();
  if (link && link->node && link->node->rt_task == rt) link->node->rt_task = nullptr;
  ctx.tree.pop(false);
  if (ctx.tree.current()) ctx.tree.levels_rebuild(ctx.tree.current());
  task_tree_select_level(ctx.tree, ctx.tree.current() ? ctx.tree.current()->level + 1 : 0);
  delete rt;
}

// Every level of ctx's tree gone, with the runtime tasks of the levels it
// owns and their arguments.
inline void task_levels_clear(GCTX& ctx) {
  std::vector<RT_TASK*> records;
  std::vector<TASK_LINK*> todo;
  if (ctx.tree.root()) todo.push_back(ctx.tree.root());
  while (!todo.empty()) {
    TASK_LINK* l = todo.back();
    todo.pop_back();
    for (TASK_LINK* c = l->first_child; c; c = c->next) todo.push_back(c);
    if (l->owns_node && l->node && l->node->rt_task) {
      records.push_back(l->node->rt_task);
      l->node->rt_task = nullptr;
    }
  }
  ctx.tree.clear();
  task_tree_select_level(ctx.tree, 0);
  for (RT_TASK* rt : records) {
    call_args_destroy(rt->call_args);
    delete rt;
  }
}

class TASK_LEVELS {
 public:
  static inline TASK_LEVELS* instance = nullptr;

  GCTX& ctx;
  std::vector<std::string> lines;  // status-line texts shown

  explicit TASK_LEVELS(GCTX& context) : ctx(context) {
    instance = this;
    STARTUP_WINDOW_SERVICES es = startup_window_services();
    previous_events_ = es;
    es.status_line_show = [](GCTX*, const char* text, int32_t n, int32_t, bool) {
      instance->lines.emplace_back(text, static_cast<size_t>(n));
    };
    startup_window_services_set(es);
  }
  ~TASK_LEVELS() {
    task_levels_clear(ctx);
    startup_window_services_set(previous_events_);
    for (TASK_DEF* d : defs_) task_def_delete(d);
    instance = nullptr;
  }
  TASK_LEVELS(const TASK_LEVELS&) = delete;
  TASK_LEVELS& operator=(const TASK_LEVELS&) = delete;

  // A task definition of the kind; a main program's record has program
  // and task id 1.
  TASK_DEF* task(const std::string& name, char kind, bool main = false) {
    TASK_DEF* d = task_def_new();
    task_level_record(*d, name, kind, main);
    defs_.push_back(d);
    return d;
  }

  // A new level under the current one with a fresh runtime task, made
  // current.
  RT_TASK* push(TASK_DEF* def) { return task_level_push(ctx, def); }
  // The current level removed with its runtime task.
  void pop() { task_level_pop(ctx); }

 private:
  std::vector<TASK_DEF*> defs_;
  STARTUP_WINDOW_SERVICES previous_events_;
};
