// The log's tests run on real contexts (LOG_CTX: a GCTX with its own FLWMTR,
// environment record and task tree, tasks put on its tree as the runtime
// puts them) and fake only what the activity log asks of the layers not
// built yet: the monitor window (it formats each event at once, as its
// thread would), the background context list and cache, the beep; and a
// fixed local clock through the
// clock's own injection point. The constant file's texts and choice lists
// are the repository's (monitor_install), the monitor's settings file and
// the remote lists the real ones.
//
// FAKE_MONITOR installs the log (LOG_SERVICES) and these services for its
// lifetime and starts and ends with the log's process-wide state reset. One
// at a time.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/core/fatal.h"
#include "base/core/memory.h"
#include "base/sys/local_clock.h"
#include "base/sys/timer_tbl.h"
#include "monitor/flwmtr.h"
#include "monitor/monitor_services.h"
#include "platform/loggw.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"

// A real context for the log's tests. The first one made with id -1 is the
// default (main) context; use() makes it the calling thread's.
class LOG_CTX {
 public:
  explicit LOG_CTX(double id = GCTX_DEFAULT_ID) { make(id); }
  ~LOG_CTX() { drop(); }
  LOG_CTX(const LOG_CTX&) = delete;
  LOG_CTX& operator=(const LOG_CTX&) = delete;

  GCTX* gctx() { return ctx_.get(); }
  FLWMTR& monitor() const { return *monitor_of_context(ctx_.get()); }
  ENV_RECORD& env() { return ctx_->env; }
  // The calling thread's context until the LOG_CTX goes.
  void use() { use_ = std::make_unique<GCTX_USE>(ctx_.get()); }
  // The context made anew with another id (0: one the context table
  // assigns); it stays the calling thread's when it was. Settings and tasks
  // are not carried over.
  void remake(double id) {
    const bool used = use_ != nullptr;
    drop();
    make(id);
    if (used) use();
  }

  // Monitor2File and GeneralErrorLog: null leaves the setting absent.
  void monitor2file(const char* name) { set_text(env().k.monitor2file, name); }
  void error_log(const char* name) { set_text(env().k.general_error_log, name); }
  void remote_setting(int on) { env().k.remote_flow_monitor = on; }

  // A task opened under the current one and made current, as the runtime
  // opens it: its definition (name, kind letter) and runtime record (mode).
  TASK_DEF& task_named(const char* name, char kind, char mode) {
    auto t = std::make_unique<TASK>();
    t->def = task_def_new();
    t->def->rec = new TASK_REC();
    t->def->rec->set_name(name);
    t->def->rec->image[TASK_REC::KIND_AT] = static_cast<uint8_t>(kind);
    t->rt.mode = mode;
    t->rt.rt_id = static_cast<int32_t>(tasks_.size()) + 1;
    t->rt.parent_id = static_cast<int32_t>(tasks_.size());
    t->node.task = t->def;
    t->node.rt_task = &t->rt;
    TASK_LINK* l = ctx_->tree.append_node(&t->node, false);
    ctx_->tree.levels_rebuild(l);
    task_tree_select_top(ctx_->tree);
    tasks_.push_back(std::move(t));
    return *tasks_.back()->def;
  }
  // The current task's definition and runtime record, and the record's removal from the node (the
  // current task then has no runtime record); the selection is refreshed.
  TASK_DEF& task_def() { return *tasks_.back()->def; }
  RT_TASK& task_rt() { return tasks_.back()->rt; }
  void task_rt_drop() {
    tasks_.back()->node.rt_task = nullptr;
    task_tree_select_top(ctx_->tree);
  }
  void task_rt_restore() {
    tasks_.back()->node.rt_task = &tasks_.back()->rt;
    task_tree_select_top(ctx_->tree);
  }

  // What the background engine view says of the context: its lines shown.
  int visible = 1;
  static LOG_CTX* of(GCTX* c) {
    auto it = registry().find(c);
    return it == registry().end() ? nullptr : it->second;
  }

 private:
  struct TASK {
    TASK_DEF* def = nullptr;
    RT_TASK rt;
    TASK_NODE node;
  };
  static std::map<GCTX*, LOG_CTX*>& registry() {
    static std::map<GCTX*, LOG_CTX*> r;
    return r;
  }
  void make(double id) {
    ctx_ = std::make_unique<GCTX>(id);
    registry()[ctx_.get()] = this;
  }
  void drop() {
    if (!ctx_) return;
    ctx_->tree.clear();
    task_tree_select_level(ctx_->tree, 0);
    for (auto& t : tasks_) task_def_delete(t->def);
    tasks_.clear();
    use_.reset();
    registry().erase(ctx_.get());
    ctx_.reset();
  }
  static void set_text(char*& field, const char* value) {
    if (field) mem_release(field);
    field = value ? static_cast<char*>(mem_dup(static_cast<int32_t>(std::strlen(value) + 1), value)) : nullptr;
  }

  std::unique_ptr<GCTX> ctx_;
  std::unique_ptr<GCTX_USE> use_;
  std::vector<std::unique_ptr<TASK>> tasks_;
};

class FAKE_MONITOR {
 public:
  // current becomes the calling thread's context.
  explicit FAKE_MONITOR(LOG_CTX* current) : current(current) {
    active() = this;
    if (current) current->use();
    flwmtr_state_reset();
    previous_log_ = log_services();
    previous_ = monitor_services();
    previous_fatal_ = fatal_services();
    previous_timers_ = timer_services();
    previous_trace_ = loggw_services_set(LOGGW_SERVICES{});
    loggw_services_set(previous_trace_);
    // The log's own entries; those below stand in for the layers not built.
    MONITOR_SERVICES s = monitor_services();
    s.beep = [] {
      ++f().beeps;
      if (f().on_beep) f().on_beep();
    };
    s.window_event = [](GCTX* owner, int word, void* data) {
      if (!f().window) return;
      // The window thread formats the event on the owner's object.
      flwmtr_of(owner)->format_event(flwmtr_code(word), word & 0xFFFF, data, 1, 0);
    };
    s.window_line = [](const char* line, int item_data) {
      f().window_lines.push_back(line);
      f().window_data.push_back(item_data);
    };
    s.window_start = [] { ++f().window_starts; };
    s.window_stop = [] { ++f().window_stops; };
    s.operation_check = [](GCTX*, int key) { f().operation_checks.push_back(key); };
    s.vars_refresh_arm = [] { ++f().vars_arms; };
    s.context_visible_now = [](GCTX* c) {
      const LOG_CTX* x = LOG_CTX::of(c);
      return x ? x->visible : 1;
    };
    s.context_visible_last = [] { return f().visible_last; };
    s.context_terminated = [](double id) { return f().terminated.count(id) ? 1 : 0; };
    s.context_register = [](double id) { f().calls.push_back("register " + num(id)); };
    s.context_status = [](double id, char st) { f().calls.push_back("status " + num(id) + " " + st); };
    s.context_update = [](double id, const char* user, const char* host) {
      f().calls.push_back("update " + num(id) + " [" + user + "] [" + host + "]");
    };
    s.contexts_clear = [] { f().calls.push_back("clear"); };
    s.cache_append = [](GCTX*, const char* line) { f().cached.push_back(line); };
    monitor_services_set(s);

    LOCAL_CLOCK_TEST_POINTS clock;
    clock.now = [] { return f().now; };
    previous_clock_ = local_clock_test_points_set(clock);
    background_ = env_globals().background_mode;
  }

  ~FAKE_MONITOR() {
    flwmtr_log_names_free();
    flwmtr_state_reset();
    env_globals().background_mode = background_;
    log_services_set(previous_log_);
    fatal_services_set(previous_fatal_);
    timer_services_set(previous_timers_);
    loggw_services_set(previous_trace_);
    local_clock_test_points_set(previous_clock_);
    monitor_services_set(previous_);
    active() = nullptr;
  }
  FAKE_MONITOR(const FAKE_MONITOR&) = delete;
  FAKE_MONITOR& operator=(const FAKE_MONITOR&) = delete;

  // Every local (or remote) filter flag on.
  static void all_flags(bool remote = false) {
    FLWMTR_SHARED_INT* flags = remote ? flwmtr_state().remote_flags : flwmtr_state().local_flags;
    for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) flags[i] = 1;
  }
  static std::string num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.0f", v);
    return b;
  }

  LOG_CTX* current;
  plat::LOCAL_TIME now{2024, 3, 15, 10, 20, 30, 456};
  bool window = true;
  std::vector<std::string> window_lines;
  std::vector<int> window_data;
  std::vector<std::string> calls;
  std::vector<std::string> cached;
  std::vector<int> operation_checks;
  std::function<void()> on_beep;  // runs inside the beep (an event logged meanwhile)
  int beeps = 0, vars_arms = 0, window_starts = 0, window_stops = 0;
  int visible_last = 1;
  std::set<double> terminated;

 private:
  static FAKE_MONITOR*& active() {
    static FAKE_MONITOR* current = nullptr;
    return current;
  }
  static FAKE_MONITOR& f() { return *active(); }

  MONITOR_SERVICES previous_;
  LOCAL_CLOCK_TEST_POINTS previous_clock_;
  LOG_SERVICES previous_log_;
  FATAL_SERVICES previous_fatal_;
  TIMER_SERVICES previous_timers_;
  LOGGW_SERVICES previous_trace_;
  int32_t background_ = 0;
};
