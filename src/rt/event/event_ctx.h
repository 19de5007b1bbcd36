// EVENT_CTX, the event manager of one context: the current event with its
// raw input, arguments and values, the held event, the per-timer slots that
// other threads post into, the stack of action-enable levels, the key
// condition word, the idle timer and the event filter hooks.
//
// Only the context's own thread fetches. Other threads post into the main
// queue (locked), into the timer slots (under the slot lock) or into the
// application server's registry of per-context queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/core/critsec.h"
#include "rt/event/event_q.h"
#include "rt/event/event_rec.h"
#include "rt/event/event_services.h"

class GCTX;
class EVENT_CTX;
class TIMER_TBL;

using EVENT_HOOK = void (*)(GCTX* ctx);
// A hook of the event manager's own kind: given the event manager itself.
using EVENT_OWN_HOOK = void (*)(EVENT_CTX& events);
using EVENT_CALLBACK = void (*)(int32_t word);

// One action of a level's enable table (entry 0 heads the list).
struct ENABLE_ENTRY {
  uint8_t count;  // outstanding enables, at most 255
  uint8_t spare;
  uint16_t next;  // next enabled action, 0 = end; entry 0: the first
};
struct ENABLE_TABLE {
  ENABLE_ENTRY entry[ACTION_COUNT];
};

// A pushed level; while it is current its values live in the context.
struct ACTION_LEVEL {
  ENABLE_TABLE* table;
  uint32_t key_cond;
  uint8_t menu_a;
  uint8_t menu_b;
  // The table holds exactly the enables of the context's kept list
  // (EVENT_CTX::kept_list_) as of table write `writes`.
  bool kept = false;
  uint32_t writes = 0;
};

struct TIMER_SLOT {
  int32_t pending;
  EVENT_REC rec;
};

// Hold kinds of the action table.
enum : uint8_t { HOLD_NEVER = 0, HOLD_HELD = 1, HOLD_ALSO_LOWER = 2 };

// Mode bit: typed characters are not passed through the character table.
inline constexpr uint8_t EVMODE_NO_CHAR_TABLE = 0x20;

// The members of the context that the event manager works on.
struct EVENT_CTX_LINKS {
  EVENT_Q* main = nullptr;      // where posts go and fetches take from
  EVENT_Q* incoming = nullptr;  // items moved over from the registry
  EVENT_Q** saved = nullptr;    // the saved copy of the main queue, or null
  TIMER_TBL* timers = nullptr;  // the context's timer table (the idle timer)
  double context_id = -1.0;
};

// The context's handler dispatch as its event manager asks it. The dispatch
// layer's records of the context answer it (DISPATCH_STATE,
// rt/dispatch/handler_run.h) and hang themselves on the context's event
// manager when they are made (EVENT_CTX::dispatch_set); without them no
// handler is busy and no user event is known.
class EVENT_DISPATCH {
 public:
  // Handler execution is under way for the current task: the handler
  // runner's busy state.
  virtual bool handler_busy() const = 0;
  // Resolves a user-event name (at most 30 characters) into the
  // descriptor's reference; true when it is a known user event.
  virtual bool user_event_by_name(const char* name, int32_t length, TriggerClass& desc) = 0;
  // An arguments item of another context: sets the descriptor's key code
  // to the runtime id of the user event it names and its seconds to the
  // runtime id of the task declaring it.
  virtual void user_event_ids(TriggerClass& desc) = 0;

 protected:
  ~EVENT_DISPATCH() = default;
};

class EVENT_CTX {
 public:
  EVENT_CTX(GCTX* context, const EVENT_CTX_LINKS& links);
  ~EVENT_CTX();
  EVENT_CTX(const EVENT_CTX&) = delete;
  EVENT_CTX& operator=(const EVENT_CTX&) = delete;

  GCTX* context() const { return ctx_; }
  double context_id() const { return links_.context_id; }
  EVENT_Q& main_queue() const { return *links_.main; }
  EVENT_Q& incoming_queue() const { return *links_.incoming; }
  EVENT_Q* saved_queue() const { return *links_.saved; }
  // The context's handler dispatch (null: none yet, or gone).
  void dispatch_set(EVENT_DISPATCH* dispatch) { dispatch_ = dispatch; }
  EVENT_DISPATCH* dispatch() const { return dispatch_; }

  // ---- queue operations ----
  void post_to_front() { links_.main->post_to_front(); }
  void post_to_end() { links_.main->post_to_end(); }
  int32_t queue_count() const { return links_.main->count(); }
  // Flushes the main and the saved queue; a saved queue left empty goes.
  void events_flush(uint32_t key);
  void queue_save();
  void queue_restore();
  // A copy of the main queue, or null when it is empty; the caller owns it.
  EVENT_Q* queue_snapshot();
  void queue_snapshot_restore(EVENT_Q** snapshot, int discard);
  int32_t queued_event_by_key(EVENT_REC& out, uint32_t key) const;
  void queued_event_set(const EVENT_REC& rec, int32_t index) { links_.main->set_event_at(index, rec); }
  bool queued_event_exists(uint16_t code, int32_t target) const { return links_.main->has_event(code, target); }

  // ---- posting and fetching ----
  void event_clear() {
    event_rec_clear(current);
    input = INPUT_REC{};
    args.desc.reset('N');
    std::memset(args.words, 0, sizeof args.words);
    value = 0;
  }
  // A code-0 record is not queued. With cross_thread the record goes into
  // the timer slot of its target (the timer index) under the slot lock.
  void event_post(const EVENT_REC& rec, uint32_t key, bool cross_thread, int32_t value) {
    if (cross_thread)
      slot_post(rec);
    else if (rec.code != 0)
      links_.main->put_event(rec, key, nullptr, value);
  }
  void action_post(uint16_t code);
  void input_post(const INPUT_REC& input, uint32_t key, int32_t value);
  // The next event: 1 when one is current, 0 when none came within the
  // time-out (negative: none).
  int event_get(int32_t timeout_ms, int take_queue, int keep_focus);
  int event_fetch(int32_t timeout_ms, int take_queue);
  // Waits until a real event is current.
  void event_wait(const EVENT_FOCUS& focus);
  int take_next();
  // Removes the front item of the main queue when it matches.
  int consume_if(const TriggerClass& desc);
  void deferred_take(int32_t timeout_ms);

  // ---- filter hooks (run from the last added to the first) ----
  void hook_add(EVENT_HOOK hook);
  void hook_add_below(EVENT_HOOK hook, EVENT_HOOK existing);
  bool hook_present(EVENT_HOOK hook) const;
  void hook_remove(EVENT_HOOK hook);
  void hook_add(EVENT_OWN_HOOK hook);
  bool hook_present(EVENT_OWN_HOOK hook) const;
  void hook_remove(EVENT_OWN_HOOK hook);
  void hooks_run() {
    if (hooks_.empty())
      hold_if_needed();
    else
      hooks_run_all();
  }

  // ---- the held event ----
  void held_set() {
    held_ = 1;
    suspended_ = 0;
  }
  void held_clear() { held_ = suspended_ = 0; }
  void held_suspend() {
    if (held_) suspended_ = 1;
  }
  void held_resume() {
    if (held_) suspended_ = 0;
  }
  void held_drop() {
    if (held_) held_ = suspended_ = 0;
  }
  bool held_active() const { return held_ && !suspended_; }
  void held_event_get(EVENT_REC& out) const;

  // ---- the timer slots (one per timer of "SpecialMaxTimers") ----
  // Takes the setting again (a context made before the settings were
  // loaded); the pending events of slots that no longer fit are dropped.
  void timer_slots_take_setting();
  int32_t timer_slot_count() const;

  // ---- idle time, callback, insert mode, modal windows, mode bits ----
  void idle_timer_start(int32_t ms);
  void idle_timer_stop();
  void idle_timer_reset(int32_t ms);
  int32_t idle_timer() const { return idle_timer_; }
  uint32_t idle_ms() const;
  int32_t idle_event_set(int32_t flag);
  void callback_set(EVENT_CALLBACK callback) { callback_ = callback; }
  void callback_run() {
    if (callback_) callback_call();
  }
  void first_wait_blocks() { first_wait_ = 1; }
  int32_t insert_mode() const { return insert_mode_; }
  void insert_mode_set(int32_t mode);
  void insert_indicator_set(int32_t flag);
  void modal_push(int32_t window_id) { modal_.push_back(window_id); }
  void modal_pop() {
    if (!modal_.empty()) modal_.pop_back();
  }
  bool modal_active() const { return !modal_.empty(); }
  void mode_set(uint8_t bits, bool on) { mode_ = on ? (mode_ | bits) : (mode_ & ~bits); }
  bool mode_test(uint8_t bits) const { return (mode_ & bits) != 0; }
  uint8_t mode_get() const { return mode_; }
  void mode_apply(uint8_t bits) { mode_ = static_cast<uint8_t>((mode_ & ~0x3F) | (bits & 0x3F)); }
  void status_refresh();

  // ---- action-enable levels ----
  void level_push(const uint16_t* actions);
  void level_pop();
  int32_t level_select(int32_t level);
  void level_push_base();
  void level_pop_base();
  void level_push_runtime();
  void level_pop_runtime() { level_pop(); }
  // The action level of a run without a user interface (a handler's run in
  // background mode): a level with no action of its own, the current event
  // record cleared.
  void level_push_background();
  void level_pop_background() { level_pop(); }
  int32_t level_count() const { return static_cast<int32_t>(levels_.size()); }
  int32_t current_level() const { return current_level_; }
  void action_enable(uint16_t code, bool status);
  void actions_enable(const uint16_t* actions);
  void action_disable(uint16_t code);
  void actions_disable(const uint16_t* actions);
  void action_enable_below(uint16_t code);
  void action_disable_below(uint16_t code);
  void enable_table_clear();
  int action_enabled(uint16_t code) const;
  int enable_table_test(uint16_t code, const ENABLE_TABLE* table, bool is_current) const;
  bool lower_level_counts(uint16_t code) const;
  void actions_state_get(const uint16_t* actions, int32_t* states) const;
  void actions_state_set(const uint16_t* actions, const int32_t* states);
  void menu_state_set(uint8_t a, uint8_t b);
  uint8_t menu_state_a() const { return menu_a_; }
  uint8_t menu_state_b() const { return menu_b_; }
  void status_actions_refresh(bool on);
  void status_action_update(uint16_t code, bool on);
  const ENABLE_TABLE* current_table() const { return table_; }

  // ---- keys ----
  void key_to_action(const INPUT_REC& input);
  int key_maps_to(const INPUT_REC& input, uint16_t action) const;
  void flags_set(uint32_t bits, bool on);
  bool flags_test(uint32_t bits) const { return (key_cond_ & bits & 0xFFFF) != 0; }
  void flags_assign(uint32_t bits) { key_cond_ = ((~bits & 0xFFFFu) << 16) | (bits & 0xFFFFu); }
  uint32_t flags_get() const { return key_cond_ & 0xFFFFu; }
  uint32_t key_condition_word() const { return key_cond_; }

  // ---- the current event (read and written by the handlers) ----
  EVENT_REC current{};
  INPUT_REC input{};
  ARG_BLOCK args;
  EVENT_VALUES* values = nullptr;  // owned from the take; released by the handler runner
  int32_t value = 0;

 private:
  bool take_slot();
  // The record into the timer slot of its target, under the slot lock.
  void slot_post(const EVENT_REC& rec);
  // The hooks from the last added to the first, then the hold.
  void hooks_run_all();
  void callback_call();
  bool take_registry();
  // Links (on) or unlinks this context's registry queue (made when absent)
  // to wake the main queue; whether it holds items.
  bool registry_watch(bool on);
  // What the take of a queue item leaves to finish outside the queue's lock.
  struct TAKE_REST {
    int32_t kind = -1;
    ARG_BLOCK* args = nullptr;  // owned; null: the default block
    char* text = nullptr;       // owned
    TAKE_REST() = default;
    TAKE_REST(const TAKE_REST&) = delete;
    TAKE_REST& operator=(const TAKE_REST&) = delete;
    ~TAKE_REST() {
      if (text || args) release();
    }
    void release();
  };
  // After it: the arguments, the drop of a disabled action, a user event
  // named by the text.
  // With args_clear the arguments are already those of no item.
  void take_finish(TAKE_REST& rest, bool from_incoming, bool args_clear);
  int take_queued(bool args_clear);
  void deliver_input();
  bool consumed() const;
  bool handler_busy() const;
  // Holds the current event when it is an action of hold kind 1 not
  // enabled at the current level (outside a menu, no handler busy).
  void hold_if_needed() {
    if (!held_ && !in_current_table(current.code)) hold_rest();
  }
  void hold_rest();
  // Enabled in the current level's table.
  bool in_current_table(uint16_t code) const {
    return table_ && code >= 1 && code <= ACTION_MAX && table_->entry[code].count != 0;
  }
  const ENABLE_TABLE* level_table(int32_t level) const;
  ENABLE_TABLE* level_table(int32_t level);
  void enable_in(ENABLE_TABLE* table, uint16_t code);
  void disable_in(ENABLE_TABLE* table, uint16_t code);
  uint16_t key_lookup(const INPUT_REC& input) const;
  void indicator34(bool on);
  // Whether the frame shows action 34's status field: without it the
  // indicator's state is not looked up.
  static bool indicator34_shown();

  GCTX* ctx_;
  EVENT_CTX_LINKS links_;
  std::vector<TIMER_SLOT> slots_;
  std::atomic<uint8_t> slot_pending_{0};
  mutable CRITSEC slot_lock_;
  std::vector<ACTION_LEVEL> levels_;
  int32_t current_level_ = 0;
  ENABLE_TABLE* table_ = nullptr;
  // The table of the last level popped, emptied as it was popped (or left
  // holding the kept list's enables, spare_kept_); the next push takes it.
  ENABLE_TABLE* spare_table_ = nullptr;
  bool spare_kept_ = false;
  // The last list a level was pushed with that tells no frame and no
  // status field; a level popped with no table written since its push
  // leaves its table holding it, and a push of the same list takes that
  // table as it is.
  std::vector<uint16_t> kept_list_;
  // Counts the writes into any level's table (and the pushes and pops).
  uint32_t table_writes_ = 0;
  uint32_t key_cond_ = 0;
  uint8_t menu_a_ = 0;
  uint8_t menu_b_ = 0;
  uint8_t mode_ = 0;
  int32_t idle_timer_ = -1;
  uint32_t last_input_tick_ = 0;
  int32_t held_ = 0;
  int32_t suspended_ = 0;
  EVENT_REC held_event_{};
  EVENT_CALLBACK callback_ = nullptr;
  int32_t first_wait_ = 0;
  int32_t indicator_shown_ = 0;
  int32_t insert_mode_ = 1;
  std::vector<int32_t> modal_;
  int32_t idle_event_ = 0;
  // One filter hook: of the context's kind or of the event manager's own.
  struct HOOK {
    EVENT_HOOK context = nullptr;
    EVENT_OWN_HOOK own = nullptr;
    bool operator==(const HOOK&) const = default;
  };
  EVENT_DISPATCH* dispatch_ = nullptr;
  std::vector<HOOK> hooks_;
};

// The hold kind of an action in the constant file's action table (0 when
// there is no table or the code is outside 1 to 425).
uint8_t action_hold_kind(uint16_t code);
// The action's name: length blanks, then at most min(length, 18) source
// characters with every '&' dropped. With trim the length without
// trailing blanks and NULs, else min(length, 18).
int32_t action_name_get(uint16_t code, char* buffer, int32_t length, int trim);
// The shortest name (then the lowest code) that starts with the text,
// without regard to case; 0 when none.
uint16_t action_by_name_prefix(const char* text, int32_t length);
// 34: the action-34 field; 35: the label field with action 35's label.
void status_action_show(GCTX* ctx, uint16_t code, bool on);

// The process-wide character table for typed characters 30 and up: copied
// (at most 226 bytes, characters 30 to 255), and the frame's hook
// registered on the context. Start-up installs it before threads start.
void char_table_install(EVENT_CTX& ectx, const uint8_t* table, int32_t length);
void char_table_remove(EVENT_CTX& ectx);
int32_t char_table_length();
// The frame's hook: 170 shows the popup menu, 171 is dropped, 242 and 245
// drop the temporary status-line message.
void frame_event_hook(EVENT_CTX& events);
void rt_noop();
