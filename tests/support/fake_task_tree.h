// A stand-in for the runtime's task tree as the task definitions reach it
// (TASKDEF_SERVICES): one chain of (task, form set) levels for one context,
// the newest level current. Installed for the lifetime of the object.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "repository/task/task_load.h"

class FAKE_TASK_TREE {
 public:
  struct LEVEL {
    TASK_DEF* task;
    DSP_SET* forms;
  };
  std::vector<LEVEL> levels;
  int32_t capacity = 256;
  TASK_DEF* app_root = nullptr;  // the current application's root task (level -1)
  // Root tasks of other applications (by application index), found first.
  std::vector<std::pair<int32_t, TASK_DEF*>> app_roots;
  std::vector<std::string> traces;
  // The stack a call without a context takes (the main context's).
  CTL_STACK* main_stack = nullptr;

  FAKE_TASK_TREE() {
    instance() = this;
    TASKDEF_SERVICES s;
    s.tree_depth = [](CTL_STACK*) { return static_cast<int32_t>(instance()->levels.size()); };
    s.task_at = [](CTL_STACK* c, int32_t i) -> TASK_DEF* {
      auto& l = instance()->levels;
      if (i < 0 && c)
        for (const auto& [app, t] : instance()->app_roots)
          if (app == c->top()) return t;
      if (i < 0) return instance()->app_root ? instance()->app_root : (l.empty() ? nullptr : l[0].task);
      return i < static_cast<int32_t>(l.size()) ? l[static_cast<std::size_t>(i)].task : nullptr;
    };
    s.forms_at = [](CTL_STACK*, int32_t i) -> DSP_SET* {
      auto& l = instance()->levels;
      if (i < 0) return l.empty() ? nullptr : l[0].forms;
      return i < static_cast<int32_t>(l.size()) ? l[static_cast<std::size_t>(i)].forms : nullptr;
    };
    s.node_append = [](CTL_STACK*, TASK_DEF* t, DSP_SET* f) {
      auto* me = instance();
      if (static_cast<int32_t>(me->levels.size()) >= me->capacity) return false;
      me->levels.push_back({t, f});
      return true;
    };
    s.node_pop = [](CTL_STACK*) {
      if (!instance()->levels.empty()) instance()->levels.pop_back();
    };
    s.app_root_task = [](CTL_STACK*, int32_t app) -> TASK_DEF* {
      for (const auto& [a, t] : instance()->app_roots)
        if (a == app) return t;
      return nullptr;
    };
    s.context_stack = []() -> CTL_STACK* { return instance()->main_stack; };
    s.current_task = [](CTL_STACK*) -> TASK_DEF* {
      auto& l = instance()->levels;
      return l.empty() ? nullptr : l.back().task;
    };
    s.current_forms = [](CTL_STACK*) -> DSP_SET* {
      auto& l = instance()->levels;
      return l.empty() ? nullptr : l.back().forms;
    };
    previous_ = taskdef_services_set(s);
    TASKDEF_TRACE_SERVICES t;
    t.trace = [](CTL_STACK*, const char* line) { instance()->traces.emplace_back(line); };
    previous_trace_ = taskdef_trace_services_set(t);
  }
  ~FAKE_TASK_TREE() {
    taskdef_trace_services_set(previous_trace_);
    taskdef_services_set(previous_);
    instance() = nullptr;
  }
  FAKE_TASK_TREE(const FAKE_TASK_TREE&) = delete;
  FAKE_TASK_TREE& operator=(const FAKE_TASK_TREE&) = delete;

  TASK_DEF* top() const { return levels.empty() ? nullptr : levels.back().task; }
  int32_t depth() const { return static_cast<int32_t>(levels.size()); }

  static FAKE_TASK_TREE*& instance() {
    static FAKE_TASK_TREE* p = nullptr;
    return p;
  }

 private:
  TASKDEF_SERVICES previous_;
  TASKDEF_TRACE_SERVICES previous_trace_;
};
