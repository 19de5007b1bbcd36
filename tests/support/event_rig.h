// A stand-in for the context (GCTX is not built yet) around a real event
// manager: the main and incoming queues, the saved-queue slot, a timer
// table on a test-driven millisecond clock, an environment record, and
// fakes of the window system (a scripted message wait, the status line and
// menus), the screen layer and the application server's registry of
// per-context queues; the action table the test writes is loaded as the
// engine's constant file. One rig at a time;
// it installs its services for its lifetime.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sys/timer_tbl.h"
#include "rt/event/event_ctx.h"
#include "rt/event/key_map.h"
#include "support/const_action_file.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"

class EVENT_RIG {
 public:
  // One round of the fake message wait.
  struct PUMP_STEP {
    uint32_t advance_ms = 0;                   // the clock moves on by this much (else by the wait)
    bool use_wait = true;                      // advance by the wait time instead
    std::function<void(EVENT_RIG&)> action;    // posts or fills input
    int result = 0;
  };
  struct STATUS_LINE {
    std::string text;
    int32_t option;
    bool special;
  };

  static inline EVENT_RIG* instance = nullptr;

  // Clock, environment and action table first: the event manager reads them.
  uint32_t now = 100000;
  ENV_RECORD env;
  std::vector<uint8_t> action_table = std::vector<uint8_t>(ACTION_COUNT * 24, ' ');
  CONST_ACTION_FILE const_file;
  double context_id;
  std::unique_ptr<EVENT_Q> main_q;
  std::unique_ptr<EVENT_Q> incoming_q;
  EVENT_Q* saved_q = nullptr;
  std::unique_ptr<TIMER_TBL> timers;
  std::unique_ptr<EVENT_CTX> ectx;

  // What the fakes saw and do.
  std::deque<PUMP_STEP> pump;
  std::vector<int32_t> waits;          // every wait asked of the pump
  std::vector<STATUS_LINE> lines;
  int temp_clears = 0;
  int beeps = 0;
  std::vector<int> insert_states;
  std::vector<bool> action34_states;
  std::vector<int> label_states;
  std::vector<std::pair<int32_t, bool>> ui_updates;
  int menu_refreshes = 0;
  int dropped_refreshes = 0;
  std::vector<std::pair<int32_t, int32_t>> popups;
  int32_t client_width = 800;
  bool busy = false;
  bool focused = false;                // the current task's window has a focused control
  std::vector<std::string> focus_log;
  bool leave = false;
  std::map<int32_t, std::pair<int32_t, int32_t>> accelerators;  // key -> (entry, type)
  std::vector<int32_t> raised_entries;
  std::map<std::string, TriggerClass::OBJ_REF> user_events;     // name -> reference
  int32_t arg_variable = 0, arg_task = 0;                       // what arg_ids writes
  std::function<int32_t(const ACTION_PICKER&, int32_t)> picker_dialog;
  // The registry of per-context queues.
  std::recursive_mutex registry_lock;
  std::map<double, std::unique_ptr<EVENT_Q>> registry;

  // owner: the context the event manager and its timers belong to (a real
  // one, for the layers that read the context itself); none: the rig.
  explicit EVENT_RIG(double id = -1.0, bool background = false, GCTX* owner = nullptr)
      : context_id(id), owner_(owner) {
    instance = this;
    background_was_ = env_globals().background_mode;
    env_globals().background_mode = background ? 1 : 0;
    ars_was_ = env_globals().activate_requests_server;
    env.base.bind_env();
    env_main_set(&env);
    install();
    actions_load();
    main_q = std::make_unique<EVENT_Q>(id);
    incoming_q = std::make_unique<EVENT_Q>(id);
    timers = std::make_unique<TIMER_TBL>(gctx());
    EVENT_CTX_LINKS links;
    links.main = main_q.get();
    links.incoming = incoming_q.get();
    links.saved = &saved_q;
    links.timers = timers.get();
    links.context_id = id;
    ectx = std::make_unique<EVENT_CTX>(gctx(), links);
  }
  ~EVENT_RIG() {
    ectx.reset();
    timers.reset();
    delete saved_q;
    main_q.reset();
    incoming_q.reset();
    event_services_set(previous_events_);
    timer_services_set(previous_timers_);
    timer_test_points_set(previous_clock_);
    env_main_set(nullptr);
    env_globals().background_mode = background_was_;
    env_globals().activate_requests_server = ars_was_;
    instance = nullptr;
  }
  EVENT_RIG(const EVENT_RIG&) = delete;
  EVENT_RIG& operator=(const EVENT_RIG&) = delete;

  GCTX* gctx() { return owner_ ? owner_ : reinterpret_cast<GCTX*>(this); }
  EVENT_CTX& ev() { return *ectx; }
  EVENT_Q& mq() { return *main_q; }

  // Pushes a level that enables the actions.
  void push_level(std::initializer_list<uint16_t> actions) {
    std::vector<uint16_t> list(actions);
    list.push_back(0);
    ectx->level_push(list.data());
  }

  // The name (18 bytes, blank-padded) and hold kind of an action.
  void action(uint16_t code, const std::string& name, uint8_t hold = 0) {
    uint8_t* row = action_table.data() + code * 24;
    std::memset(row, ' ', 18);
    std::memcpy(row, name.data(), name.size() < 18 ? name.size() : 18);
    row[18] = hold;
    actions_load();
  }
  void hold_kind(uint16_t code, uint8_t hold) {
    action_table[code * 24 + 18] = hold;
    actions_load();
  }
  void actions_load() {
    if (!const_file.load(action_table)) ADD_FAILURE() << "the action table's constant file did not load";
  }

  // The next pump round fills the current input with a key or character.
  void pump_input(uint8_t key, uint8_t ch, uint32_t after_ms = 0, uint8_t second = 0) {
    PUMP_STEP s;
    s.use_wait = false;
    s.advance_ms = after_ms;
    s.action = [key, ch, second](EVENT_RIG& r) {
      r.ev().input.key = key;
      r.ev().input.ch = ch;
      r.ev().input.second = second;
    };
    s.result = 1;
    pump.push_back(s);
  }

  // The registry queue of a context id, made when absent.
  EVENT_Q* registry_get(double id) {
    auto& q = registry[id];
    if (!q) q = std::make_unique<EVENT_Q>(id);
    return q.get();
  }

  static EVENT_REC rec(uint16_t code, int32_t target = 0) {
    EVENT_REC r;
    event_rec_set(r, code);
    r.target = target;
    return r;
  }

 private:
  void install() {
    EVENT_SERVICES s;
    s.event_ctx = [](GCTX*) { return instance->ectx.get(); };
    s.handler_busy = [](GCTX*) { return instance->busy; };
    s.task_leave_requested = [](GCTX*) { return instance->leave; };
    s.arg_ids = [](GCTX*, TriggerClass& d) {
      d.key_code = instance->arg_variable;
      d.seconds = instance->arg_task;
    };
    s.user_event_by_name = [](GCTX*, const char* name, int32_t len, TriggerClass& d) {
      auto it = instance->user_events.find(std::string(name, static_cast<std::size_t>(len)));
      if (it == instance->user_events.end()) return false;
      d.reference = it->second;
      return true;
    };
    s.focus_keep_begin = [](GCTX*) {
      if (instance->focused) instance->focus_log.push_back("keep");
      return instance->focused;
    };
    s.focus_track = [](GCTX*, const EVENT_FOCUS& f) {
      instance->focus_log.push_back("track " + std::to_string(f.control));
    };
    s.focus_track_end = [](GCTX*) { instance->focus_log.push_back("end"); };
    s.gui_wait = [](GCTX*, int32_t ms, bool) {
      EVENT_RIG& r = *instance;
      r.waits.push_back(ms);
      if (r.pump.empty()) {
        if (ms > 0 && ms < INT32_MAX) r.now += static_cast<uint32_t>(ms);
        return 0;
      }
      PUMP_STEP step = r.pump.front();
      r.pump.pop_front();
      r.now += step.use_wait ? static_cast<uint32_t>(ms < 0 ? 0 : ms) : step.advance_ms;
      if (step.action) step.action(r);
      return step.result;
    };
    s.status_temp_clear = [](GCTX*) { ++instance->temp_clears; };
    s.status_line_show = [](GCTX*, const char* t, int32_t n, int32_t option, bool special) {
      instance->lines.push_back({std::string(t, static_cast<std::size_t>(n)), option, special});
    };
    s.status_insert_show = [](GCTX*, int state) { instance->insert_states.push_back(state); };
    s.status_action34_show = [](GCTX*, bool on) { instance->action34_states.push_back(on); };
    s.status_label_show = [](GCTX*, int kind) { instance->label_states.push_back(kind); };
    s.win_beep = [](GCTX*) { ++instance->beeps; };
    s.action_ui_update = [](GCTX*, int32_t code, bool on) { instance->ui_updates.emplace_back(code, on); };
    s.menu_refresh = [](GCTX*) { ++instance->menu_refreshes; };
    s.menu_accel_find = [](GCTX*, int32_t key, int32_t* entry, int32_t* type) {
      auto it = instance->accelerators.find(key);
      if (it == instance->accelerators.end()) return false;
      *entry = it->second.first;
      *type = it->second.second;
      return true;
    };
    s.menu_entry_raise = [](GCTX*, int32_t entry) { instance->raised_entries.push_back(entry); };
    s.popup_menu_show = [](GCTX*, int32_t x, int32_t y) { instance->popups.emplace_back(x, y); };
    s.mdi_client_width = [](GCTX*) { return instance->client_width; };
    s.screen_dropped_refresh = [](GCTX*) { ++instance->dropped_refreshes; };
    s.action_picker_dialog = [](GCTX*, const ACTION_PICKER& p, int32_t pre) {
      return instance->picker_dialog ? instance->picker_dialog(p, pre) : pre;
    };
    s.ctx_queue_lock = [] { instance->registry_lock.lock(); };
    s.ctx_queue_unlock = [] { instance->registry_lock.unlock(); };
    s.ctx_queue_count = [] { return static_cast<int32_t>(instance->registry.size()); };
    s.ctx_queue_get = [](double id, bool create) -> EVENT_Q* {
      auto it = instance->registry.find(id);
      if (it != instance->registry.end()) return it->second.get();
      if (!create) return nullptr;
      return (instance->registry[id] = std::make_unique<EVENT_Q>(id)).get();
    };
    s.ctx_queue_drop = [](double id) { instance->registry.erase(id); };
    previous_events_ = event_services_set(s);

    TIMER_TEST_POINTS clock;
    clock.tick_count = [] { return instance->now; };
    previous_clock_ = timer_test_points_set(clock);
    TIMER_SERVICES t = timer_services();
    t.background_mode = [] { return env_globals().background_mode != 0; };
    t.frame_timer_set = nullptr;
    t.event_post = [](GCTX*, int32_t code, int32_t word, bool cross) {
      EVENT_REC r;
      event_rec_set(r, static_cast<uint16_t>(code));
      r.target = word;
      instance->ev().event_post(r, 0, cross, 0);
    };
    previous_timers_ = timer_services_set(t);
  }

  EVENT_SERVICES previous_events_;
  TIMER_SERVICES previous_timers_;
  TIMER_TEST_POINTS previous_clock_;
  GCTX* owner_ = nullptr;
  int32_t background_was_;
  char ars_was_;
};
