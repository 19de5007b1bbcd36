#include "rt/dispatch/task_handlers.h"

#include <memory>
#include <mutex>
#include <vector>

#include "props/forms/dsp.h"
#include "repository/task/task_def.h"
#include "rt/task/rt_task.h"
#include "rt/event/trigger.h"

namespace {

// The descriptors of one definition, by index; null where the packed form
// is damaged. Entries are only added: a view handed out stays valid while
// the definition lives. A definition may serve the contexts of several
// threads: the decoding runs under one lock. The handlers the definition
// held at its first look-up are decoded then and read without the lock
// afterwards (`handlers` is not changed again); a handler appended later
// is decoded into `late` (index less handlers_at_ready), under the lock.
struct DECODED {
  std::vector<std::unique_ptr<TriggerClass>> handlers, late;
  std::vector<std::unique_ptr<TriggerClass>> events;
  std::vector<bool> handlers_read, late_read, events_read;
  std::size_t handlers_at_ready = 0;  // handlers decoded before the lock-free views began
  // Among those, by index in table order, the handlers each set takes
  // (HANDLER_SET), picked with the decoding.
  std::vector<int32_t> picked[HANDLER_SETS];
};

std::mutex g_decode_lock;

DECODED& decoded_of(const TASK_DEF* task) {
  auto* def = const_cast<TASK_DEF*>(task);
  if (!def->decoded) def->decoded = std::make_shared<DECODED>();
  return *static_cast<DECODED*>(def->decoded.get());
}

std::unique_ptr<TriggerClass> unpacked(const TASK_ARG& arg) {
  auto t = std::make_unique<TriggerClass>();
  const uint8_t* cursor = arg.bytes.data();
  if (arg.bytes.empty() || t->unpack(cursor, arg.bytes.data() + arg.bytes.size()) != TRIG_UNPACK_OK) return nullptr;
  return t;
}

// Slot i of the slots, from args[from + i].
const TriggerClass* descriptor(std::vector<std::unique_ptr<TriggerClass>>& slots, std::vector<bool>& read,
                               const std::vector<TASK_ARG>& args, std::size_t i, std::size_t from = 0) {
  if (from + i >= args.size()) return nullptr;
  if (slots.size() <= i) {
    slots.resize(i + 1);
    read.resize(i + 1, false);
  }
  if (!read[i]) {
    slots[i] = unpacked(args[from + i]);
    read[i] = true;
  }
  return slots[i].get();
}

// The sets a decoded descriptor belongs to: a timer or a user event (which
// may name a timer) for the timer walk, internal event 34 for action 34.
void pick(DECODED& d, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const TriggerClass* t = d.handlers[k].get();
    if (!t) continue;
    if (t->kind == 'T' || t->kind == 'U') d.picked[HANDLERS_TIMER_LIKE].push_back(static_cast<int32_t>(k));
    if (t->kind == 'I' && t->internal_code == 34) d.picked[HANDLERS_ON_34].push_back(static_cast<int32_t>(k));
  }
}

// The definition's decoded descriptors, every handler's decoded at the
// first call (under the lock) and read without it afterwards.
const DECODED& ready_of(const TASK_DEF* task) {
  if (const auto* ready = static_cast<const DECODED*>(task->handlers_decoded.load(std::memory_order_acquire)))
    return *ready;
  std::lock_guard<std::mutex> hold(g_decode_lock);
  DECODED& d = decoded_of(task);
  if (!task->handlers_decoded.load(std::memory_order_relaxed)) {
    const std::size_t n = task->handler_args.size();
    for (std::size_t k = 0; k < n; ++k) descriptor(d.handlers, d.handlers_read, task->handler_args, k);
    d.handlers_at_ready = n;
    pick(d, n);
    task->handlers_decoded.store(&d, std::memory_order_release);
  }
  return d;
}

}  // namespace

int32_t task_handler_count(const TASK_DEF* task) { return task ? task->count(TT_HANDLERS) : 0; }

bool task_handler_at(const TASK_DEF* task, int32_t i, HANDLER_VIEW* out) {
  *out = HANDLER_VIEW{};
  const uint8_t* e = task ? task->entry(TT_HANDLERS, i) : nullptr;
  if (!e) return false;
  const TriggerClass* trigger = nullptr;
  const auto at = static_cast<std::size_t>(i);
  const DECODED& ready = ready_of(task);
  if (at < ready.handlers_at_ready) {
    trigger = ready.handlers[at].get();
  } else {
    // A handler appended after the first look-up is decoded here.
    std::lock_guard<std::mutex> hold(g_decode_lock);
    DECODED& d = decoded_of(task);
    trigger = descriptor(d.late, d.late_read, task->handler_args, at - d.handlers_at_ready, d.handlers_at_ready);
  }
  if (!trigger) return false;
  out->def = reinterpret_cast<const HANDLER_DEF*>(e);
  out->level = static_cast<char>(e[HD_KIND_AT]);
  out->kind = static_cast<char>(e[HD_SUBKIND_AT]);
  out->form_id = ent_word(e, HD_FORM_AT);
  out->object = ent_word(e, HD_OBJECT_AT);
  out->scope = static_cast<char>(e[HD_SCOPE_AT]);
  out->enabled = ent_word(e, HD_ENABLED_AT);
  out->trigger = trigger;
  return true;
}

HANDLER_PICK task_handlers_pick(const TASK_DEF* task, HANDLER_SET set) {
  if (!task) return {};
  const DECODED& d = ready_of(task);
  const std::vector<int32_t>& list = d.picked[set];
  return HANDLER_PICK{list.data(), static_cast<int32_t>(list.size()), static_cast<int32_t>(d.handlers_at_ready)};
}

int32_t task_user_event_count(const TASK_DEF* task) { return task ? static_cast<int32_t>(task->events.size()) : 0; }

bool task_user_event_at(const TASK_DEF* task, int32_t i, USER_EVENT_VIEW* out) {
  *out = USER_EVENT_VIEW{};
  if (!task || i < 0 || i >= task_user_event_count(task)) return false;
  const USER_EVENT& u = task->events[static_cast<std::size_t>(i)];
  std::lock_guard<std::mutex> hold(g_decode_lock);
  DECODED& d = decoded_of(task);
  const std::size_t at = static_cast<std::size_t>(i);
  if (d.events.size() <= at) {
    d.events.resize(at + 1);
    d.events_read.resize(at + 1, false);
  }
  if (!d.events_read[at]) {
    d.events[at] = unpacked(u.arg);
    d.events_read[at] = true;
  }
  if (!d.events[at]) return false;
  out->force_exit = u.letter;
  out->trigger = d.events[at].get();
  out->public_name = u.text;
  out->is_public = u.word;
  return true;
}

int32_t task_form_id(const RT_TASK* rt) {
  const DSP* form = rt ? rt->form : nullptr;
  return form && form->header() ? form->header()->form_number : -1;
}
