// Fakes of what the activity log asks of the layers not built yet: contexts
// that own a FLWMTR and an environment record, a constant file of texts and
// choice lists, the monitor window (it formats each event at once, as its
// thread would), the background context list and cache, the remote monitor's
// channel, the SNMP notification and the beep; and a fixed local clock. The
// monitor's settings file and the remote lists are the real ones.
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
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/core/fatal.h"
#include "base/core/memory.h"
#include "base/sys/timer_tbl.h"
#include "base/sys/local_clock.h"
#include "monitor/flwmtr.h"
#include "monitor/monitor_services.h"
#include "platform/loggw.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"

struct FAKE_MONITOR_CTX {
  FLWMTR monitor;
  ENV_RECORD env;
  double id;
  int id_from_table = 0;
  int tree_flag = 0;
  int depth = 0;
  int visible = 1;
  std::string path;  // active task names joined by "."
  int has_task = 0;
  FLWMTR_TASK_INFO task{};

  explicit FAKE_MONITOR_CTX(double number = -1.0) : monitor(gctx()), env(gctx()), id(number) {}
  GCTX* gctx() { return reinterpret_cast<GCTX*>(this); }
  static FAKE_MONITOR_CTX* of(GCTX* c) { return reinterpret_cast<FAKE_MONITOR_CTX*>(c); }

  // Monitor2File and GeneralErrorLog: null leaves the setting absent.
  void monitor2file(const char* name) { set_text(env.k.monitor2file, name); }
  void error_log(const char* name) { set_text(env.k.general_error_log, name); }
  void remote_setting(int on) { env.k.remote_flow_monitor = on; }
  void task_named(const char* name, char kind, char mode) {
    has_task = 1;
    task = FLWMTR_TASK_INFO{};
    std::memset(task.name, ' ', sizeof task.name);
    std::memcpy(task.name, name, std::min(std::strlen(name), sizeof task.name));
    task.kind_letter = kind;
    task.mode_letter = mode;
  }

 private:
  static void set_text(char*& field, const char* value) {
    if (field) mem_release(field);
    field = value ? static_cast<char*>(mem_dup(static_cast<int32_t>(std::strlen(value) + 1), value)) : nullptr;
  }
};

class FAKE_MONITOR {
 public:
  explicit FAKE_MONITOR(FAKE_MONITOR_CTX* current, FAKE_MONITOR_CTX* main = nullptr)
      : current(current), main(main ? main : current) {
    active() = this;
    flwmtr_state_reset();
    previous_log_ = log_services();
    previous_ = monitor_services();
    previous_fatal_ = fatal_services();
    previous_timers_ = timer_services();
    // The log itself; the services below then replace what it installed.
    monitor_install();
    MONITOR_SERVICES s;
    s.current = []() -> GCTX* { return f().current ? f().current->gctx() : nullptr; };
    s.main = []() -> GCTX* { return f().main ? f().main->gctx() : nullptr; };
    s.monitor_of = [](GCTX* c) -> FLWMTR* { return &FAKE_MONITOR_CTX::of(c)->monitor; };
    s.env = [](GCTX* c) -> ENV_RECORD* { return &FAKE_MONITOR_CTX::of(c)->env; };
    s.context_id = [](GCTX* c) { return FAKE_MONITOR_CTX::of(c)->id; };
    s.id_from_table = [](GCTX* c) { return FAKE_MONITOR_CTX::of(c)->id_from_table; };
    s.tree_per_app = [](GCTX* c) { return FAKE_MONITOR_CTX::of(c)->tree_flag; };
    s.tree_depth = [](GCTX* c) { return FAKE_MONITOR_CTX::of(c)->depth; };
    s.task_path = [](GCTX* c, char, char* out, int cap) {
      std::snprintf(out, static_cast<size_t>(cap), "%s", FAKE_MONITOR_CTX::of(c)->path.c_str());
    };
    s.task_info = [](GCTX* c, FLWMTR_TASK_INFO* out) {
      FAKE_MONITOR_CTX* x = FAKE_MONITOR_CTX::of(c);
      if (x->has_task) *out = x->task;
      return x->has_task;
    };
    s.const_text = [](int number, char* out, int cap) {
      if (!f().const_open) return -1;
      auto it = f().texts.find(number);
      if (it == f().texts.end()) return 0;
      const int n = std::min<int>(cap, static_cast<int>(it->second.size()));
      std::memcpy(out, it->second.data(), static_cast<size_t>(n));
      return n;
    };
    s.const_choice = [](const char*, int letter, int list, char* out, int cap) {
      if (!f().const_open) return 0;
      auto it = f().choices.find({list, letter});
      if (it == f().choices.end()) return 0;
      const int n = std::min<int>(cap, static_cast<int>(it->second.size()));
      std::memcpy(out, it->second.data(), static_cast<size_t>(n));
      return n;
    };
    s.beep = [] {
      ++f().beeps;
      if (f().on_beep) f().on_beep();
    };
    s.snmp_notify = [](int severity, const char* text) {
      f().snmp.push_back(std::to_string(severity) + " " + text);
      return f().snmp_answer;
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
    s.context_visible_now = [](GCTX* c) { return FAKE_MONITOR_CTX::of(c)->visible; };
    s.context_visible_last = [] { return f().visible_last; };
    s.context_terminated = [](double id) { return f().terminated.count(id) ? 1 : 0; };
    s.context_register = [](double id) { f().calls.push_back("register " + num(id)); };
    s.context_status = [](double id, char st) { f().calls.push_back("status " + num(id) + " " + st); };
    s.context_update = [](double id, const char* user, const char* host) {
      f().calls.push_back("update " + num(id) + " [" + user + "] [" + host + "]");
    };
    s.contexts_clear = [] { f().calls.push_back("clear"); };
    s.cache_append = [](GCTX*, const char* line) { f().cached.push_back(line); };
    s.remote_line = [](const char* line) { f().remote_lines.push_back(line); };
    s.remote_context = [](double id, const char* user, const char* host, char st) {
      f().calls.push_back("remote " + num(id) + " [" + user + "] [" + host + "] [" + st + "]");
    };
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
    loggw_services_set(LOGGW_SERVICES{});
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

  FAKE_MONITOR_CTX* current;
  FAKE_MONITOR_CTX* main;
  plat::LOCAL_TIME now{2024, 3, 15, 10, 20, 30, 456};
  bool const_open = false;
  std::map<int, std::string> texts;
  std::map<std::pair<int, int>, std::string> choices;  // (list, letter)
  bool window = true;
  std::vector<std::string> window_lines;
  std::vector<int> window_data;
  std::vector<std::string> remote_lines;
  std::vector<std::string> calls;
  std::vector<std::string> cached;
  std::vector<int> operation_checks;
  std::vector<std::string> snmp;
  int snmp_answer = 0;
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
  int32_t background_ = 0;
};
