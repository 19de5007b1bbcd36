// A fake of the layers above the timer table: a test-driven millisecond
// clock, the main frame's window timers, the event manager's queue and post,
// and contexts with the flags the timers read. Installed for the lifetime of
// the object; sleeping advances the fake clock instead of waiting.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/sys/timer_tbl.h"

struct FAKE_TIMER_CTX {
  bool is_default = false;
  bool generated_id = false;
  bool app_server = false;
  bool held = false;
  char task_kind = 'O';
  std::string task = "MAIN";
  GCTX* gctx() { return reinterpret_cast<GCTX*>(this); }
  static FAKE_TIMER_CTX* of(GCTX* c) { return reinterpret_cast<FAKE_TIMER_CTX*>(c); }
};

class FAKE_TIMERS {
 public:
  struct POSTED {
    GCTX* ctx;
    int32_t code;
    int32_t word;
    bool cross_thread;
  };
  struct WINDOW_TIMER {
    int32_t id;
    int32_t period;
    void (*proc)(int32_t);
  };

  static inline FAKE_TIMERS* instance = nullptr;

  uint32_t now = 1000;
  bool background = false;
  TIMER_TBL* default_table = nullptr;
  // Window timers alive, by platform timer id.
  std::map<int32_t, WINDOW_TIMER> window_timers;
  std::vector<int32_t> killed;
  int32_t next_timer_id = 501;
  bool refuse_window_timers = false;
  std::vector<POSTED> posted;
  std::vector<std::string> log;
  // Codes that event_get hands out, one per call; an empty queue fetches nothing.
  std::deque<int32_t> pending;
  int32_t event_gets = 0;
  std::vector<int32_t> sleeps;
  // Milliseconds each sleep of 0 moves the clock on.
  uint32_t slice_ms = 1;

  FAKE_TIMERS() {
    instance = this;
    TIMER_TEST_POINTS clock;
    clock.tick_count = [] { return instance->now; };
    clock.sleep_ms = [](int32_t ms) {
      instance->sleeps.push_back(ms);
      instance->now += ms > 0 ? static_cast<uint32_t>(ms) : instance->slice_ms;
    };
    previous_clock_ = timer_test_points_set(clock);
    TIMER_SERVICES s;
    s.background_mode = [] { return instance->background; };
    s.not_default = [](GCTX* c) { return !FAKE_TIMER_CTX::of(c)->is_default; };
    s.generated_id = [](GCTX* c) { return FAKE_TIMER_CTX::of(c)->generated_id; };
    s.is_app_server = [](GCTX* c) { return FAKE_TIMER_CTX::of(c)->app_server; };
    s.task_held = [](GCTX* c) { return FAKE_TIMER_CTX::of(c)->held; };
    s.first_main_task_kind = [](GCTX* c) { return FAKE_TIMER_CTX::of(c)->task_kind; };
    s.task_name = [](GCTX* c) { return FAKE_TIMER_CTX::of(c)->task.c_str(); };
    s.frame_timer_set = [](int32_t id, int32_t period, void (*proc)(int32_t)) -> int32_t {
      if (instance->refuse_window_timers) return 0;
      const int32_t tid = instance->next_timer_id++;
      instance->window_timers[tid] = {id, period, proc};
      return tid;
    };
    s.frame_timer_kill = [](int32_t tid) {
      instance->killed.push_back(tid);
      instance->window_timers.erase(tid);
    };
    s.default_table = [] { return instance->default_table; };
    s.event_post = [](GCTX* c, int32_t code, int32_t word, bool cross) {
      instance->posted.push_back({c, code, word, cross});
    };
    s.event_get = [](GCTX*, int32_t* code) {
      ++instance->event_gets;
      if (instance->pending.empty()) return false;
      *code = instance->pending.front();
      instance->pending.pop_front();
      return true;
    };
    s.event_queue_empty = [](GCTX*) { return instance->pending.empty(); };
    previous_ = timer_services_set(s);
    TIMER_LOG_SERVICES log;
    log.error_log = [](GCTX*, const char* text) { instance->log.emplace_back(text); };
    previous_log_ = timer_log_services_set(log);
  }
  ~FAKE_TIMERS() {
    timer_services_set(previous_);
    timer_log_services_set(previous_log_);
    timer_test_points_set(previous_clock_);
    instance = nullptr;
  }
  FAKE_TIMERS(const FAKE_TIMERS&) = delete;
  FAKE_TIMERS& operator=(const FAKE_TIMERS&) = delete;

  // The window timer made for a record (by its window id), or null.
  const WINDOW_TIMER* window_timer_for(int32_t window_id) const {
    for (const auto& [tid, t] : window_timers)
      if (t.id == window_id) return &t;
    return nullptr;
  }
  // Delivers a window timer's expiry as the frame would.
  void expire(int32_t platform_id) {
    auto it = window_timers.find(platform_id);
    if (it != window_timers.end()) it->second.proc(it->second.id);
  }

 private:
  TIMER_TEST_POINTS previous_clock_;
  TIMER_SERVICES previous_;
  TIMER_LOG_SERVICES previous_log_;
};
