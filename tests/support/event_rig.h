// The event manager of a real context on the start-up's tables, for the
// tests of the events and the loops: the context's main and incoming
// queues, saved-queue slot, timer table (on a test-driven millisecond
// clock, the timers' own injection point), environment record and event
// manager; the context's dispatch records answer the handler runner's busy
// state and the user events, the request layer's table (when the test
// installs it) the registry of per-context queues; the message sink's
// lines go through the frame's status line. The window system and the
// screens, layers not built, are scripted and recorded: the status line,
// the message wait, the status bar, the beep, the menus, the focus tracker, the current task's leave request, the
// dropped-event refresh and the action picker. The
// action table the test writes is loaded as the engine's constant file.
// One rig at a time; its entries stand for its lifetime.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sys/timer_tbl.h"
#include "rt/event/event_ctx.h"
#include "rt/event/key_map.h"
#include "rt/run/gctx.h"
#include "support/const_action_file.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"
#include "support/startup_context.h"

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

 private:
  // What the rig puts back (set by prepare, so declared before it).
  STARTUP_WINDOW_SERVICES previous_frame_;
  EVENT_WINDOW_SERVICES previous_window_;
  EVENT_SCREENS_SERVICES previous_screen_;
  TIMER_TEST_POINTS previous_clock_;
  int32_t background_was_ = 0;
  char ars_was_ = 0;
  // Before the context: the start-up's tables, the background mode the
  // context reads, the clock its event manager reads, the scripted layers.
  bool prepared_;

 public:
  // The clock, environment and action table: the event manager reads them.
  uint32_t now = 100000;
  std::vector<uint8_t> action_table = std::vector<uint8_t>(ACTION_COUNT * 24, ' ');
  CONST_ACTION_FILE const_file;

  // What the scripted layers saw and do.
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
  bool focused = false;                // the current task's window has a focused control
  std::vector<std::string> focus_log;
  bool leave = false;
  std::map<int32_t, std::pair<int32_t, int32_t>> accelerators;  // key -> (entry, type)
  std::vector<int32_t> raised_entries;
  std::function<int32_t(const ACTION_PICKER&, int32_t)> picker_dialog;

 private:
  // After what the scripted layers record: the context's making calls them.
  std::unique_ptr<GCTX> own_;
  GCTX* ctx_;

 public:
  ENV_RECORD& env;
  double context_id;
  EVENT_Q* main_q;
  EVENT_Q* incoming_q;
  EVENT_Q*& saved_q;
  TIMER_TBL* timers;
  EVENT_CTX* ectx;

  // owner: a context of the test's whose event manager the rig drives;
  // none: the rig's own context of that id.
  explicit EVENT_RIG(double id = -1.0, bool background = false, GCTX* owner = nullptr)
      : prepared_(prepare(background)),
        own_(owner ? nullptr : std::make_unique<GCTX>(id)),
        ctx_(owner ? owner : own_.get()),
        env(ctx_->env),
        context_id(ctx_->context_id()),
        main_q(&ctx_->queue),
        incoming_q(&ctx_->queue2),
        saved_q(ctx_->queue3),
        timers(&ctx_->timers),
        ectx(&ctx_->events) {
    // What the context's making showed is not the test's.
    ui_updates.clear();
    menu_refreshes = 0;
    env.base.bind_env();
    env_main_set(&env);
    actions_load();
  }
  ~EVENT_RIG() {
    if (event_queue_services().ctx_queue_drop) {
      event_queue_services().ctx_queue_lock();
      for (double id : registry_ids_) event_queue_services().ctx_queue_drop(id);
      event_queue_services().ctx_queue_unlock();
    }
    own_.reset();
    startup_window_services_set(previous_frame_);
    event_window_services_set(previous_window_);
    event_screens_services_set(previous_screen_);
    timer_test_points_set(previous_clock_);
    env_main_set(nullptr);
    env_globals().background_mode = background_was_;
    env_globals().activate_requests_server = ars_was_;
    instance = nullptr;
  }
  EVENT_RIG(const EVENT_RIG&) = delete;
  EVENT_RIG& operator=(const EVENT_RIG&) = delete;

  GCTX& ctx() { return *ctx_; }
  GCTX* gctx() { return ctx_; }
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

  // The queue of a context id in the registry of per-context queues (the
  // request layer's table), made when absent; dropped with the rig.
  EVENT_Q* registry_get(double id) {
    const EVENT_QUEUE_SERVICES& e = event_queue_services();
    if (!e.ctx_queue_get) {
      ADD_FAILURE() << "no registry of per-context queues is installed";
      return nullptr;
    }
    registry_ids_.push_back(id);
    e.ctx_queue_lock();
    EVENT_Q* q = e.ctx_queue_get(id, true);
    e.ctx_queue_unlock();
    return q;
  }
  // Whether the registry holds a queue of the context id.
  bool registry_has(double id) {
    const EVENT_QUEUE_SERVICES& e = event_queue_services();
    if (!e.ctx_queue_get) return false;
    e.ctx_queue_lock();
    const bool has = e.ctx_queue_get(id, false) != nullptr;
    e.ctx_queue_unlock();
    return has;
  }

  static EVENT_REC rec(uint16_t code, int32_t target = 0) {
    EVENT_REC r;
    event_rec_set(r, code);
    r.target = target;
    return r;
  }

 private:
  bool prepare(bool background) {
    instance = this;
    background_was_ = env_globals().background_mode;
    env_globals().background_mode = background ? 1 : 0;
    ars_was_ = env_globals().activate_requests_server;
    TIMER_TEST_POINTS clock;
    clock.tick_count = [] { return instance->now; };
    previous_clock_ = timer_test_points_set(clock);
    // The window system's status line, where the frame shows the sink's
    // lines.
    STARTUP_WINDOW_SERVICES f = startup_window_services();
    previous_frame_ = f;
    f.status_line_show = [](GCTX*, const char* t, int32_t n, int32_t option, bool special) {
      instance->lines.push_back({std::string(t, static_cast<std::size_t>(n)), option, special});
    };
    startup_window_services_set(f);
    // The window system (with its per-application mode, the leave request).
    EVENT_WINDOW_SERVICES w = event_window_services();
    previous_window_ = w;
    w.task_leave_requested = [](GCTX*) { return instance->leave; };
    w.focus_keep_begin = [](GCTX*) {
      if (instance->focused) instance->focus_log.push_back("keep");
      return instance->focused;
    };
    w.focus_track = [](GCTX*, const EVENT_FOCUS& f) {
      instance->focus_log.push_back("track " + std::to_string(f.control));
    };
    w.focus_track_end = [](GCTX*) { instance->focus_log.push_back("end"); };
    w.gui_wait = [](GCTX*, int32_t ms, bool) {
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
    w.status_temp_clear = [](GCTX*) { ++instance->temp_clears; };
    w.status_insert_show = [](GCTX*, int state) { instance->insert_states.push_back(state); };
    w.status_action34_show = [](GCTX*, bool on) { instance->action34_states.push_back(on); };
    w.status_label_show = [](GCTX*, int kind) { instance->label_states.push_back(kind); };
    w.win_beep = [](GCTX*) { ++instance->beeps; };
    w.action_ui_update = [](GCTX*, int32_t code, bool on) { instance->ui_updates.emplace_back(code, on); };
    w.menu_refresh = [](GCTX*) { ++instance->menu_refreshes; };
    w.menu_accel_find = [](GCTX*, int32_t key, int32_t* entry, int32_t* type) {
      auto it = instance->accelerators.find(key);
      if (it == instance->accelerators.end()) return false;
      *entry = it->second.first;
      *type = it->second.second;
      return true;
    };
    w.menu_entry_raise = [](GCTX*, int32_t entry) { instance->raised_entries.push_back(entry); };
    w.popup_menu_show = [](GCTX*, int32_t x, int32_t y) { instance->popups.emplace_back(x, y); };
    w.mdi_client_width = [](GCTX*) { return instance->client_width; };
    event_window_services_set(w);
    // The screens.
    EVENT_SCREENS_SERVICES sc = event_screens_services();
    previous_screen_ = sc;
    sc.screen_dropped_refresh = [](GCTX*) { ++instance->dropped_refreshes; };
    sc.action_picker_dialog = [](GCTX*, const ACTION_PICKER& p, int32_t pre) {
      return instance->picker_dialog ? instance->picker_dialog(p, pre) : pre;
    };
    event_screens_services_set(sc);
    return true;
  }

  std::vector<double> registry_ids_;
};
