/*
 * Runs the event loop of one context: it gathers what was posted, makes one item at a time
 * current, and lets hooks, a callback and the hold rule act on it. event_fetch is the centre; each
 * pass looks at the held event, then at the timer slots, the main queue, the incoming queue and
 * the registry, and waits when all are empty. A take fills current, input, args, values and value,
 * which the hooks then read and may change. The slots have their own lock, while registry queues
 * are touched under the registry's lock. The window, screen and queue services are process-wide
 * tables of calls, and most of the optional ones are tested before use.
 */
#include "rt/event/event_ctx.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/sys/timer_tbl.h"
#include "platform/clock.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"

namespace {

EVENT_FRAME_SERVICES g_frame;
EVENT_WINDOW_SERVICES g_window;
EVENT_SCREENS_SERVICES g_screen;
EVENT_QUEUE_SERVICES g_queues;

bool background_mode() { return env_globals().background_mode != 0; }

// Declared ahead because deliver_input reads the table, whose storage is defined near the end of
// the file.
const uint8_t* char_table_bytes();

// The longest name a text item may carry to be taken as a user event.
constexpr std::size_t USER_EVENT_NAME_MAX = 30;

// Holds the slot lock for a scope, so the early returns in slot_post and take_slot release it too.
// Copying is barred because a second destructor would leave the lock twice.
class SLOT_GUARD {
 public:
  explicit SLOT_GUARD(CRITSEC* lock) : lock_(lock) { critsec_enter(lock_); }
  ~SLOT_GUARD() { critsec_leave(lock_); }
  SLOT_GUARD(const SLOT_GUARD&) = delete;
  SLOT_GUARD& operator=(const SLOT_GUARD&) = delete;

 private:
  CRITSEC* lock_;
};

}  // namespace

// Returns the services that were installed before, so that a caller can put them back later. The
// swap itself takes no lock; the same holds for the three setters below.
EVENT_FRAME_SERVICES event_frame_services_set(const EVENT_FRAME_SERVICES& services) {
  return std::exchange(g_frame, services);
}

const EVENT_FRAME_SERVICES& event_frame_services() { return g_frame; }

EVENT_WINDOW_SERVICES event_window_services_set(const EVENT_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}

const EVENT_WINDOW_SERVICES& event_window_services() { return g_window; }

EVENT_SCREENS_SERVICES event_screens_services_set(const EVENT_SCREENS_SERVICES& services) {
  return std::exchange(g_screen, services);
}

const EVENT_SCREENS_SERVICES& event_screens_services() { return g_screen; }

EVENT_QUEUE_SERVICES event_queue_services_set(const EVENT_QUEUE_SERVICES& services) {
  return std::exchange(g_queues, services);
}

const EVENT_QUEUE_SERVICES& event_queue_services() { return g_queues; }

// ---- construction ---------------------------------------------------------------

EVENT_CTX::EVENT_CTX(GCTX* context, const EVENT_CTX_LINKS& links)
    : ctx_(context), links_(links), slots_(static_cast<std::size_t>(std::max(timer_max_setting(), 1))) {
  // Idle time counts from construction until the first input arrives.
  last_input_tick_ = tick_count_get();
  for (TIMER_SLOT& s : slots_) {
    s.pending = 0;
    event_rec_clear(s.rec);
  }
}

EVENT_CTX::~EVENT_CTX() {
  // A registry queue no longer wakes this context's main queue.
  g_queues.ctx_queue_lock();
  // The false argument looks the queue up without making one. The link must go before the context
  // does, since the registry queue would otherwise keep a pointer to a main queue it may outlive.
  if (EVENT_Q* mine = g_queues.ctx_queue_get(links_.context_id, false)) mine->forward_wakes_to(nullptr);
  g_queues.ctx_queue_unlock();
  // Levels still pushed give up their tables with the context.
  delete table_;
  // The current table may also be recorded in its level; it was deleted just above, so it is
  // skipped here to avoid a second delete.
  for (ACTION_LEVEL& l : levels_)
    if (l.table != table_) delete l.table;
  delete spare_table_;
  event_values_release(values);
}

// ---- queue operations -------------------------------------------------------------

void EVENT_CTX::events_flush(uint32_t key) {
  links_.main->flush(key);
  // A reference to the context's own pointer, so setting it to null below is seen by everyone who
  // reads the saved queue through the link.
  EVENT_Q*& saved = *links_.saved;
  if (saved) {
    saved->flush(key);
    if (saved->count() == 0) {
      delete saved;
      saved = nullptr;
    }
  }
}

void EVENT_CTX::queue_save() {
  // An empty main queue saves nothing and leaves an earlier saved copy in place.
  if (links_.main->count() == 0) return;
  EVENT_Q*& saved = *links_.saved;
  delete saved;  // a save over an earlier one replaces it
  saved = new EVENT_Q(links_.context_id);
  saved->assign(*links_.main);
}

// Uses the saved copy up: a second restore without a save in between changes nothing.
void EVENT_CTX::queue_restore() {
  EVENT_Q*& saved = *links_.saved;
  if (!saved) return;
  links_.main->assign(*saved);
  delete saved;
  saved = nullptr;
}

EVENT_Q* EVENT_CTX::queue_snapshot() {
  if (links_.main->count() == 0) return nullptr;
  auto* snapshot = new EVENT_Q(links_.context_id);
  snapshot->assign(*links_.main);
  return snapshot;
}

// Consumes the snapshot whether or not it is put back, and clears the caller's pointer. A null
// snapshot, which queue_snapshot gives for an empty queue, returns before the flush, so the queue
// then keeps what it holds. With discard set the queue is still flushed, along with the saved one.
void EVENT_CTX::queue_snapshot_restore(EVENT_Q** snapshot, int discard) {
  if (!snapshot || !*snapshot) return;
  events_flush(0);
  if (!discard) links_.main->assign(**snapshot);
  delete *snapshot;
  *snapshot = nullptr;
}

// Leaves the item in the queue. When no item has the key, the result is -1 and out is not written.
int32_t EVENT_CTX::queued_event_by_key(EVENT_REC& out, uint32_t key) const {
  int32_t index = -1;
  if (!links_.main->find_key(key, &index)) return -1;
  links_.main->event_at(index, out);
  return index;
}

// ---- posting ------------------------------------------------------------------------

void EVENT_CTX::slot_post(const EVENT_REC& rec) {
  // A target outside the slots names no timer; the total is 8 bits, so a
  // post that would pass 255 pending events is dropped.
  if (rec.target < 0) return;
  {
    // The size is tested under the lock because timer_slots_take_setting may resize the slots. The
    // guard's scope ends before the wake, so the owner does not wake into a lock that is still
    // held.
    SLOT_GUARD g(&slot_lock_);
    if (static_cast<std::size_t>(rec.target) >= slots_.size()) return;
    if (slot_pending_.load(std::memory_order_relaxed) == UINT8_MAX) return;
    TIMER_SLOT& slot = slots_[static_cast<std::size_t>(rec.target)];
    // Only the first post to an empty slot stores its record; later ones just raise the count.
    // Three posts to target 2 before a take leave pending at 3, and three takes then each deliver
    // the first record.
    if (slot.pending == 0) slot.rec = rec;
    ++slot.pending;
    // The total always equals the sum of the slots' pending counts. The release pairs with the
    // acquire load in take_queued, which lets the owner skip the lock when nothing is pending.
    slot_pending_.fetch_add(1, std::memory_order_release);
  }
  // The owner may be waiting on its main queue.
  links_.main->wake();
}

void EVENT_CTX::timer_slots_take_setting() {
  const auto count = static_cast<std::size_t>(std::max(timer_max_setting(), 1));
  SLOT_GUARD g(&slot_lock_);
  // Takes the pending events of the slots about to go out of the total. Going from 10 slots to 4,
  // slots 4 to 9 are subtracted; left in, they would make each take search the slots in vain and
  // use up part of the 255 limit. When the count grows, the loop does not run.
  for (std::size_t i = count; i < slots_.size(); ++i)
    slot_pending_.fetch_sub(static_cast<uint8_t>(slots_[i].pending), std::memory_order_release);
  TIMER_SLOT empty{};
  event_rec_clear(empty.rec);
  slots_.resize(count, empty);
}

int32_t EVENT_CTX::timer_slot_count() const {
  SLOT_GUARD g(&slot_lock_);
  return static_cast<int32_t>(slots_.size());
}

void EVENT_CTX::action_post(uint16_t code) {
  EVENT_REC rec;
  event_rec_set(rec, code);
  event_post(rec, 0, false, 0);
}

void EVENT_CTX::input_post(const INPUT_REC& in, uint32_t key, int32_t post_value) {
  links_.main->put_input(in, key, nullptr, post_value);
}

// ---- taking ---------------------------------------------------------------------------

bool EVENT_CTX::take_slot() {
  // Searches from slot 0 up, so a lower timer index is served first. Only the current record is
  // written; event_fetch has cleared input and arguments beforehand.
  SLOT_GUARD g(&slot_lock_);
  for (TIMER_SLOT& slot : slots_) {
    if (slot.pending == 0) continue;
    current = slot.rec;
    --slot.pending;
    slot_pending_.fetch_sub(1, std::memory_order_release);
    return true;
  }
  return false;
}

// Linking and counting happen under one hold of the registry's lock. An item posted under that
// lock is therefore either counted here or, coming later, wakes the main queue; no post can slip
// between the check and the wait.
bool EVENT_CTX::registry_watch(bool on) {
  const EVENT_QUEUE_SERVICES& s = g_queues;
  s.ctx_queue_lock();
  EVENT_Q* mine = s.ctx_queue_get(links_.context_id, on);
  bool holds = false;
  if (mine) {
    mine->forward_wakes_to(on ? links_.main : nullptr);
    holds = mine->count() > 0;
  }
  s.ctx_queue_unlock();
  return holds;
}

// Moves the whole registry queue into the incoming one and drops it from the registry. take_queued
// calls it only after the incoming queue gave nothing. True means a queue existed, not that it
// held items, so the caller must try the take again. The wake link goes with the dropped queue;
// the next wait makes and links a new one through registry_watch.
bool EVENT_CTX::take_registry() {
  const EVENT_QUEUE_SERVICES& s = g_queues;
  if (s.ctx_queue_count() == 0) return false;
  s.ctx_queue_lock();
  EVENT_Q* mine = s.ctx_queue_get(links_.context_id, false);
  if (mine) {
    EVENT_Q::deep_copy_into(*mine, *links_.incoming);
    links_.incoming->post_to_end();
    s.ctx_queue_drop(links_.context_id);
  }
  s.ctx_queue_unlock();
  return mine != nullptr;
}

// The text and the block come from different allocators, so the two ways of freeing must not be
// swapped. The nulls keep the destructor from releasing them again.
void EVENT_CTX::TAKE_REST::release() {
  mem_release(text);
  text = nullptr;
  delete args;
  args = nullptr;
}

void EVENT_CTX::take_finish(TAKE_REST& rest, bool from_incoming, bool args_clear) {
  if (!args_clear) {
    args.desc.reset('N');
    std::memset(args.words, 0, sizeof args.words);
  }
  switch (rest.kind) {
    case EVENT_Q::KIND_EVENT:
      // Typed characters are not actions and pass without an enable. A disabled action turns into
      // EV_NONE, yet the take still reports 1: the item was consumed, and event_wait simply goes
      // round again.
      if (current.code != EV_CHAR && !action_enabled(current.code)) {
        if (current.w(8) != 0 && g_screen.screen_dropped_refresh) g_screen.screen_dropped_refresh(ctx_);
        current.code = EV_NONE;
        // No handler takes the values of a dropped event.
        event_values_release(values);
        values = nullptr;
      }
      break;
    case EVENT_Q::KIND_ARGS:
      if (rest.args) {
        args.desc.assign(rest.args->desc);
        std::memcpy(args.words, rest.args->words, sizeof args.words);
      } else {
        args.desc.reset('S');  // the default block
      }
      // An item without a text names its user event by the descriptor; the ids are looked up only
      // when it came through the incoming queue, that is from another context.
      if (!rest.text) {
        if (from_incoming && dispatch_) dispatch_->user_event_ids(args.desc);
      } else {
        const std::size_t len = std::strlen(rest.text);
        // A text of 31 characters or more, or one that names no known user event, leaves the
        // descriptor as it was copied and the item stays a plain arguments item.
        if (len <= USER_EVENT_NAME_MAX && dispatch_ &&
            dispatch_->user_event_by_name(rest.text, static_cast<int32_t>(len), args.desc)) {
          dispatch_->user_event_ids(args.desc);
          args.desc.kind = 'U';
          args.desc.expr_number = 0;
        }
      }
      break;
    default:
      break;
  }
}

// Passes false because the caller may not have run event_clear, so the arguments of an earlier
// item have to be reset.
int EVENT_CTX::take_next() { return take_queued(false); }

int EVENT_CTX::take_queued(bool args_clear) {
  // Timer events go ahead of all queued items. The load avoids taking the slot lock on each fetch.
  if (slot_pending_.load(std::memory_order_acquire) > 0 && take_slot()) return 1;
  // The main queue, else the incoming one, which the registry refills;
  // a registry queue that held nothing leaves nothing to take.
  TAKE_REST rest;
  // Under the queue's lock: the item's records, values and value become
  // current; its block and text move into rest.
  const auto take = [this, &rest](EVENT_Q::QueueItem& item) {
    rest.kind = item.kind;
    rest.args = item.args;
    rest.text = item.text;
    values = item.values;
    value = item.value;
    // An item that is no event must not leave the previous event's code current.
    if (item.kind == EVENT_Q::KIND_EVENT)
      current = item.event;
    else
      event_rec_clear(current);
    // event_fetch tells typed input from other items by key and ch both being 0, so these must be
    // zeroed for the other kinds.
    if (item.kind == EVENT_Q::KIND_INPUT) {
      input = item.input;
    } else {
      input.key = 0;
      input.ch = 0;
      input.w1 = input.w2 = input.w3 = 0;
    }
    // Last, so that the queue sees at once that the item owns nothing more.
    item.args = nullptr;
    item.text = nullptr;
    item.values = nullptr;
  };
  bool from_incoming = false;
  if (!links_.main->take_front_with(take)) {
    from_incoming = true;
    if (!links_.incoming->take_front_with(take) &&
        !(take_registry() && links_.incoming->take_front_with(take)))
      return 0;
  }
  // A shortcut past take_finish, which would change nothing here: the arguments are clear already
  // and the event is not to be dropped. The test of the current table comes first as it is cheaper
  // than action_enabled.
  if (rest.kind == EVENT_Q::KIND_EVENT && args_clear &&
      (current.code == EV_CHAR || (current_level_ >= 1 && in_current_table(current.code)) ||
       action_enabled(current.code)))
    return 1;  // an enabled event: nothing left to finish
  take_finish(rest, from_incoming, args_clear);
  return 1;
}

// Looks at the front item only; a match further back stays queued. Each descriptor kind is
// compared with one item kind: 'I' by action code, 'S' by key code, 'U' by the whole argument
// descriptor. Any other kind returns 0 and leaves the queue alone.
int EVENT_CTX::consume_if(const TriggerClass& desc) {
  int32_t kind;
  switch (desc.kind) {
    case 'I': kind = EVENT_Q::KIND_EVENT; break;
    case 'S': kind = EVENT_Q::KIND_INPUT; break;
    case 'U': kind = EVENT_Q::KIND_ARGS; break;
    default: return 0;
  }
  return links_.main->pop_front_if([&](const EVENT_Q::QueueItem& item) {
    if (item.kind != kind) return false;
    switch (kind) {
      case EVENT_Q::KIND_EVENT: return item.event.code == desc.internal_code;
      case EVENT_Q::KIND_INPUT: return static_cast<int32_t>(item.input.key) == desc.key_code;
      default: return EVENT_Q::item_block(item).desc.equal(desc) != 0;
    }
  }) ? 1 : 0;
}

void EVENT_CTX::deferred_take(int32_t timeout_ms) {
  // A pending exit from the level must reach its reader, so nothing is fetched over it.
  if (current.code == EV_EXIT_LEVEL) return;
  const uint8_t saved_b = menu_b_;
  menu_b_ = 1;
  // Fetches without taking from the queues, with the menu state b set for the duration; hooks and
  // enable tests run meanwhile see it as 1.
  event_fetch(timeout_ms, 0);
  // With nothing fetched, a record queued under the put-back key becomes current instead, wherever
  // it stands in the main queue.
  if (current.code == EV_NONE) {
    EVENT_REC put_back;
    if (links_.main->take_by_key(EVENT_KEY_PUT_BACK, put_back)) current = put_back;
  }
  menu_b_ = saved_b;
}

// ---- fetching ----------------------------------------------------------------------------

bool EVENT_CTX::handler_busy() const { return dispatch_ && dispatch_->handler_busy(); }

// Turns raw input into the current event: key 0 means a typed character, any other key goes
// through key_to_action. Hooks run before the callback here, so the callback sees the event as the
// hooks left it.
void EVENT_CTX::deliver_input() {
  const EVENT_WINDOW_SERVICES& s = g_window;
  if (s.status_temp_clear) s.status_temp_clear(ctx_);
  if (input.key == 0) {
    current.code = EV_CHAR;
    uint8_t c = input.ch;
    const int32_t table_len = char_table_length();
    // Entry 0 stands for character 30, so character 97 reads entry 67. With a table of 10 entries
    // only characters 30 to 39 are translated; a length of 0 translates none.
    if (!(mode_ & EVMODE_NO_CHAR_TABLE) && c >= 30 && c < 30 + table_len) c = char_table_bytes()[c - 30];
    current.ch = c;
    // The second byte is kept only when the first, after translation, is a lead byte.
    if (local_language_letter() == 'K' && input.second != 0) {
      const char lead[2] = {static_cast<char>(c), 0};
      if (dbcs_is_lead(lead, 0)) current.second = input.second;
    }
  } else {
    key_to_action(input);
  }
  hooks_run();
  callback_run();
}

int EVENT_CTX::event_fetch(int32_t timeout_ms, int take_queue) {
  // A negative time-out becomes about 24 days in milliseconds, so the sums on left below need no
  // special case.
  int32_t left = timeout_ms < 0 ? INT32_MAX : timeout_ms;
  // Forgotten, not freed: the values of the previous take belong to the handler runner by now.
  values = nullptr;
  const EVENT_WINDOW_SERVICES& s = g_window;
  for (;;) {
    event_clear();
    // A held event has three ways out. Enabled in the current table, it becomes current and the
    // hold ends. Enabled only through action_enabled's wider test, it stays held and another
    // EV_EXIT_LEVEL is given, so that a fetch at a later level can deliver it. Otherwise it is
    // dropped, and the fetch returns 1 with nothing current.
    if (held_ && !suspended_) {
      if (enable_table_test(held_event_.code, table_, true)) {
        held_ = suspended_ = 0;
        current = held_event_;
        hooks_run();
        return 1;
      }
      if (action_enabled(held_event_.code)) {
        event_rec_set(current, EV_EXIT_LEVEL);
        hooks_run();
        return 1;
      }
      held_ = suspended_ = 0;
      return 1;
    }
    // Timers that nothing drives (a background run's own) post their
    // events when due; the wait below ends when the next one is due.
    const int32_t timer_due =
        take_queue && links_.timers && links_.timers->record_count() > 0 ? links_.timers->fire_due() : -1;
    // event_clear left the arguments of no item.
    if (take_queue && take_queued(true)) {
      const bool no_input = input.key == 0 && input.ch == 0;
      if (!no_input) {
        deliver_input();
        return 1;
      }
      // While a modal window is open, these events are discarded for windows with a lower id than
      // the top one. With 7 on top, an event for 5 is cleared and its values released, while those
      // for 7 and 9 pass.
      if (!modal_.empty() &&
          (current.code == EV_WIN_245 || current.code == EV_WIN_242 || current.code == EV_WIN_268) &&
          current.target < modal_.back()) {
        event_rec_clear(current);
        event_values_release(values);
        values = nullptr;
      }
      if (!held_active()) callback_run();
      hooks_run();
      return 1;
    }
    {
      // The wait: bounded by the time-out left and the idle timer.
      int32_t wait = 0;
      bool idle_limit = false;
      bool timer_limit = false;
      if (left > 0) {
        wait = left;
        if (idle_timer_ >= 0 && links_.timers) {
          // When both end together the idle timer wins over the time-out, and over a due timer
          // too, since the test below is strict.
          const uint32_t rem = links_.timers->remaining(idle_timer_);
          if (rem <= static_cast<uint32_t>(left)) {
            wait = static_cast<int32_t>(rem);
            idle_limit = true;
          }
        }
        if (timer_due >= 0 && timer_due < wait) {
          wait = timer_due;
          idle_limit = false;
          timer_limit = true;
        }
        // The whole wait is charged in advance. With 5000 ms left, 3000 ms to the idle timer and a
        // timer due in 1200 ms, wait is 1200 and left becomes 3800.
        left -= wait;
      }
      int arrived;
      if (s.gui_wait) {
        arrived = s.gui_wait(ctx_, wait, true);
      } else {
        // Posts into the main queue, the timer slots and this context's
        // registry queue all end the wait; what came is taken at once.
        const bool watched = wait > 0 && registry_watch(true);
        const uint64_t start = plat::ticks_ms();
        const bool woken = watched || links_.main->wait_for_item(wait);
        arrived = 0;
        // Without take_queue the items stay where they are and the pass goes on as if nothing had
        // come.
        if (woken && take_queue) {
          const uint64_t spent = plat::ticks_ms() - start;
          // Gives back the part of the wait that was not used: woken after 200 of 1200 ms, 3800
          // rises to 4800.
          if (spent < static_cast<uint64_t>(wait)) left += wait - static_cast<int32_t>(spent);
          continue;
        }
      }
      if (!arrived && timer_limit) continue;  // the timer's event, then the time-out left
      if (!arrived) {
        const bool idle_due = idle_timer_ >= 0 && links_.timers && links_.timers->is_due(idle_timer_);
        // Neither idle condition holds, so the caller's time-out is what ran out. With idle_event_
        // set the hooks still see one EV_IDLE, but the code is cleared afterwards and the result
        // stays 0.
        if (!idle_limit && !idle_due) {
          if (idle_event_) {
            current.code = EV_IDLE;
            hooks_run();
            current.code = EV_NONE;
          }
          return 0;
        }
        // Restarted before going round again; a timer still due would otherwise turn a poll with
        // nothing left into an endless run of idle events.
        if (idle_timer_ >= 0 && links_.timers) links_.timers->restart(idle_timer_);
        current.code = EV_IDLE;
        hooks_run();
        callback_run();
        // A hook or the callback replaced the idle event by a real one, which is handed to the
        // caller.
        if (current.code != EV_IDLE && current.code != EV_NONE) return 1;
        if (handler_busy()) {
          current.code = EV_IDLE;
          return 1;
        }
        continue;  // again, with the time-out left
      }
      if (idle_timer_ >= 0 && links_.timers) links_.timers->restart(idle_timer_);
      last_input_tick_ = tick_count_get();
      // An arrival without typed input goes round the loop, where event_clear runs and the queues
      // are looked at again.
      if (input.key != 0 || input.ch != 0) {
        deliver_input();
        return 1;
      }
    }
  }
}

// Tracking is ended only if focus_keep_begin reported that it began, and on the exception path as
// well, so that begin and end stay paired.
int EVENT_CTX::event_get(int32_t timeout_ms, int take_queue, int keep_focus) {
  const EVENT_WINDOW_SERVICES& s = g_window;
  const bool armed = keep_focus && s.focus_keep_begin && s.focus_keep_begin(ctx_);
  int result;
  try {
    result = event_fetch(timeout_ms, take_queue);
  } catch (...) {
    if (armed && s.focus_track_end) s.focus_track_end(ctx_);
    throw;
  }
  if (armed && s.focus_track_end) s.focus_track_end(ctx_);
  return result;
}

void EVENT_CTX::event_wait(const EVENT_FOCUS& focus) {
  const EVENT_WINDOW_SERVICES& s = g_window;
  // The request made by first_wait_blocks serves one wait and is then reset.
  const bool first_blocks = first_wait_ != 0;
  first_wait_ = 0;
  if (s.focus_track) s.focus_track(ctx_, focus);
  bool first = true;
  for (;;) {
    // The first fetch normally only polls, so a busy handler or a request to leave the task is
    // noticed before the loop blocks.
    event_fetch(first && !first_blocks ? 0 : -1, 1);
    first = false;
    // A lead byte that came alone is joined with the next character: the second fetch overwrites
    // current, so the first record is kept aside and takes the new character as its second byte.
    // That fetch does not wait.
    if (current.code == EV_CHAR && current.second == 0) {
      const char lead[2] = {static_cast<char>(current.ch), 0};
      if (dbcs_is_lead(lead, 0)) {
        EVENT_REC first_char = current;
        event_fetch(0, 1);
        first_char.second = current.ch;
        current = first_char;
      }
    }
    if (handler_busy()) break;
    if (g_window.task_leave_requested && g_window.task_leave_requested(ctx_)) break;
    if (current.code != EV_NONE && !(current.code == EV_CHAR && current.ch == 0)) break;
  }
  if (s.focus_track_end) s.focus_track_end(ctx_);
}

// ---- hooks ---------------------------------------------------------------------------------

void EVENT_CTX::hook_add(EVENT_HOOK hook) { hooks_.push_back(HOOK{hook, nullptr}); }

// Hooks run from the back, so inserting in front of the existing hook makes the new one run right
// after it. If the existing hook is not registered, nothing is added.
void EVENT_CTX::hook_add_below(EVENT_HOOK hook, EVENT_HOOK existing) {
  auto it = std::find(hooks_.begin(), hooks_.end(), HOOK{existing, nullptr});
  if (it != hooks_.end()) hooks_.insert(it, HOOK{hook, nullptr});
}

bool EVENT_CTX::hook_present(EVENT_HOOK hook) const {
  return std::find(hooks_.begin(), hooks_.end(), HOOK{hook, nullptr}) != hooks_.end();
}

void EVENT_CTX::hook_remove(EVENT_HOOK hook) {
  // Removes the registration added last: from A, B, A it leaves A, B. The step with next and base
  // turns the reverse position into the forward one of the same element.
  auto it = std::find(hooks_.rbegin(), hooks_.rend(), HOOK{hook, nullptr});
  if (it != hooks_.rend()) hooks_.erase(std::next(it).base());
}

void EVENT_CTX::hook_add(EVENT_OWN_HOOK hook) { hooks_.push_back(HOOK{nullptr, hook}); }

bool EVENT_CTX::hook_present(EVENT_OWN_HOOK hook) const {
  return std::find(hooks_.begin(), hooks_.end(), HOOK{nullptr, hook}) != hooks_.end();
}

void EVENT_CTX::hook_remove(EVENT_OWN_HOOK hook) {
  auto it = std::find(hooks_.rbegin(), hooks_.rend(), HOOK{nullptr, hook});
  if (it != hooks_.rend()) hooks_.erase(std::next(it).base());
}

bool EVENT_CTX::consumed() const { return current.code == EV_NONE && input.key == 0 && args.desc.kind == 'N'; }

void EVENT_CTX::hooks_run_all() {
  int32_t i = static_cast<int32_t>(hooks_.size()) - 1;
  while (i >= 0) {
    // Compared after the call to learn whether the hook changed the event.
    const EVENT_REC before = current;
    // Copied out of the vector, because a hook may add or remove hooks and so move the storage.
    const HOOK hook = hooks_[static_cast<std::size_t>(i)];
    if (hook.own)
      hook.own(*this);
    else
      hook.context(ctx_);
    if (consumed() || handler_busy()) break;
    const auto count = static_cast<int32_t>(hooks_.size());
    // Keeps the index valid when hooks were removed. With 3 hooks, the one at 2 removing itself
    // leaves a count of 2; i stays 2 and steps down to 1, the next one due.
    if (i >= count) i = count;
    // A changed event starts again at the last hook, so that all hooks see its new form. A hook
    // must therefore reach a form it leaves alone, or the loop does not end.
    if (!event_rec_equal(before, current))
      i = count - 1;
    else
      --i;
  }
  hold_if_needed();
}

// Sets aside an action that the current level does not enable and puts EV_EXIT_LEVEL in its place,
// so the level can be left; event_fetch offers the held event again later. hold_if_needed calls it
// only while nothing is held, so a held event is not overwritten.
void EVENT_CTX::hold_rest() {
  const uint16_t code = current.code;
  if (action_hold_kind(code) != HOLD_HELD || menu_a_ != 0 || handler_busy()) return;
  held_ = 1;
  suspended_ = 0;
  held_event_ = current;
  event_rec_set(current, EV_EXIT_LEVEL);
}

void EVENT_CTX::held_event_get(EVENT_REC& out) const {
  if (held_)
    out = held_event_;
  else
    event_rec_clear(out);
}

// ---- idle time and the rest of the state ----------------------------------------------

void EVENT_CTX::idle_timer_start(int32_t ms) {
  // Zero asks for the configured time, given in seconds: a setting of 5 becomes 5000 ms. A
  // negative value, or a setting of 0, only stops the running timer.
  if (ms == 0) {
    ms = env_globals().activate_requests_server == 'Y' ? 1000 : env_setting_int(SET_IDLE_TIME) * 1000;
  }
  idle_timer_stop();
  if (ms <= 0 || !links_.timers) return;
  // In background mode the timer posts nothing; event_fetch watches its remaining time instead.
  const bool posts = !background_mode();
  idle_timer_ = links_.timers->start(ms, posts);
  if (posts && idle_timer_ >= 0) links_.timers->enable_event(idle_timer_);
}

void EVENT_CTX::idle_timer_stop() {
  if (idle_timer_ >= 0 && links_.timers) links_.timers->stop(idle_timer_);
  idle_timer_ = -1;
}

void EVENT_CTX::idle_timer_reset(int32_t ms) {
  idle_timer_stop();
  idle_timer_start(ms);
}

// The tick moves only when gui_wait reports an arrival, so items taken straight from the queues do
// not shorten the idle time.
uint32_t EVENT_CTX::idle_ms() const { return tick_diff(tick_count_get(), last_input_tick_); }

int32_t EVENT_CTX::idle_event_set(int32_t flag) {
  const int32_t previous = idle_event_;
  idle_event_ = flag;
  return previous;
}

void EVENT_CTX::callback_call() {
  // Cleared before the call: a callback runs once, and one that it sets itself during the call is
  // kept for the next run.
  EVENT_CALLBACK cb = callback_;
  callback_ = nullptr;
  cb(0);
}

void EVENT_CTX::insert_mode_set(int32_t mode) {
  insert_mode_ = mode;
  if (indicator_shown_) insert_indicator_set(1);
}

void EVENT_CTX::insert_indicator_set(int32_t flag) {
  indicator_shown_ = flag ? 1 : 0;
  // The status call gets 0 to hide the field, 1 for a non-zero insert mode and 2 for insert mode
  // 0.
  if (g_window.status_insert_show) g_window.status_insert_show(ctx_, flag ? (insert_mode_ ? 1 : 2) : 0);
}

void EVENT_CTX::status_refresh() { indicator34(action_enabled(EV_STATUS_34) != 0); }

void EVENT_CTX::indicator34(bool on) {
  if (g_window.status_action34_show) g_window.status_action34_show(ctx_, on);
}

bool EVENT_CTX::indicator34_shown() { return g_window.status_action34_show != nullptr; }

// ---- the character table and the frame's hook ---------------------------------------

namespace {
// Characters 30 to 255.
constexpr int32_t CHAR_TABLE_MAX = 256 - 30;
uint8_t g_char_table[CHAR_TABLE_MAX];
int32_t g_char_table_len = 0;
const uint8_t* char_table_bytes() { return g_char_table; }
}  // namespace

int32_t char_table_length() { return g_char_table_len; }

void char_table_install(EVENT_CTX& ectx, const uint8_t* table, int32_t length) {
  // A null table or a negative length gives 0, which turns translation off; a length of 300 is cut
  // to 226. The hook is registered in either case, so each install needs its own
  // char_table_remove.
  const int32_t n = table ? std::clamp(length, 0, CHAR_TABLE_MAX) : 0;
  if (n > 0) std::memcpy(g_char_table, table, static_cast<std::size_t>(n));
  g_char_table_len = n;
  ectx.hook_add(frame_event_hook);
}

void char_table_remove(EVENT_CTX& ectx) {
  ectx.hook_remove(frame_event_hook);
  // The bytes stay, but with length 0 deliver_input no longer reads them.
  g_char_table_len = 0;
}

void frame_event_hook(EVENT_CTX& events) {
  const EVENT_WINDOW_SERVICES& s = g_window;
  GCTX* ctx = events.context();
  switch (events.current.code) {
    case EV_POPUP_MENU: {
      int32_t x = 75;
      // For this language letter the menu is placed from the right: a client width of 800 gives x
      // = 750.
      if (local_language_letter() == 'H') x = (s.mdi_client_width ? s.mdi_client_width(ctx) : 0) - 50;
      if (s.popup_menu_show) s.popup_menu_show(ctx, x, 100);
      break;
    }
    case EV_POPUP_CANCEL:
      // Clearing the record drops the event; with no key and no arguments current, consumed() then
      // keeps the remaining hooks from running.
      event_rec_clear(events.current);
      break;
    case EV_WIN_242:
    case EV_WIN_245:
      if (s.status_temp_clear) s.status_temp_clear(ctx);
      break;
    default:
      break;
  }
}

void rt_noop() {}
