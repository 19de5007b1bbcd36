#include "base/core/rqthread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/core/critsec.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace {

struct thread_slot {
  bool in_use = false;
  std::shared_ptr<plat::thread> handle;
  uint32_t id = 0;
  THREAD_LOCKS* rec = nullptr;
};

struct event_slot {
  bool in_use = false;
  std::shared_ptr<plat::event> handle;
};

constexpr std::size_t THREAD_CAPACITY = 20;
constexpr std::size_t EVENT_CAPACITY = 100;

CRITSEC& thread_lock() {
  static CRITSEC* lock = new CRITSEC;  // used by threads that outlive static destruction
  return *lock;
}
CRITSEC& event_lock() {
  static CRITSEC* lock = new CRITSEC;
  return *lock;
}

// The tables outlive static destruction: detached threads may still use them.
std::vector<thread_slot>& threads_table() {
  static auto* v = new std::vector<thread_slot>;
  return *v;
}
std::vector<event_slot>& events_table() {
  static auto* v = new std::vector<event_slot>;
  return *v;
}
#define g_threads (threads_table())
#define g_events (events_table())
std::atomic<int> g_running{0};
int16_t g_init_count = 0;
std::atomic<LOGGW_HANDLE> g_log_handle{-1};
std::atomic<int> g_log_level{8};
std::atomic<int32_t> g_kill_wait_ms{2000};
// 500 rounds of 50 ms, as long as a thread may take to leave a lock call.
std::atomic<int32_t> g_interrupt_wait_ms{25000};

const char* const WAIT_NAMES[] = {"OK", "NOT_AVAIL", "CLOSE_FAIL", "TIMEOUT", "ERR"};

#define RQ_TRACE(...)                                                  \
  do {                                                                 \
    if (g_log_level.load() <= 2) loggw_put(g_log_handle.load(), -1.0, __VA_ARGS__); \
  } while (0)

struct table_guard {
  explicit table_guard(CRITSEC& l) : lock(l) { critsec_enter(&lock); }
  ~table_guard() { critsec_leave(&lock); }
  CRITSEC& lock;
};

// The body of every registered thread: attaches the thread's lock record
// (stored in its slot) before the function runs and detaches it at the end,
// which leaves every lock still held.
void run_registered(RQTHREAD_FUNC func, void* arg) {
  thread_lock_rec_attach();
  rqthread_set_lock_rec(thread_lock_rec(), rqthread_self());
  struct detach_at_end {
    ~detach_at_end() {
      rqthread_set_lock_rec(nullptr, rqthread_self());
      thread_lock_rec_detach();
    }
  } at_end;
  // Work unwound to the thread's top by an interruption or a thread end
  // skips the function's own rqthread_exit: give the slot back.
  try {
    func(arg);
  } catch (const plat::thread_interrupted&) {
    if (rqthread_self() >= 0) rqthread_exit();
  } catch (const plat::thread_exit&) {
    if (rqthread_self() >= 0) rqthread_exit();
    throw;
  }
}

// Waits without being an interruption point of the calling thread.
void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool thread_in_use(int slot) {
  return slot >= 0 && static_cast<std::size_t>(slot) < g_threads.size() && g_threads[slot].in_use;
}

std::shared_ptr<plat::thread> thread_of(int slot) {
  table_guard g(thread_lock());
  return thread_in_use(slot) ? g_threads[slot].handle : nullptr;
}

std::shared_ptr<plat::event> event_of(int slot) {
  table_guard g(event_lock());
  if (slot < 0 || static_cast<std::size_t>(slot) >= g_events.size() || !g_events[slot].in_use) return nullptr;
  return g_events[slot].handle;
}

plat::priority level_of_platform_value(int value) {
  if (value <= -2) return plat::priority::lowest;
  if (value == -1) return plat::priority::below_normal;
  if (value == 0) return plat::priority::normal;
  if (value == 1) return plat::priority::above_normal;
  return plat::priority::highest;
}

}  // namespace

void rqthread_ini(LOGGW_HANDLE log_handle, int log_level) {
  g_log_handle = log_handle;
  g_log_level = static_cast<int8_t>(log_level);
  bool first;
  {
    table_guard g(thread_lock());
    first = g_init_count++ == 0;
    if (first) {
      g_threads.assign(THREAD_CAPACITY, thread_slot{});
      table_guard e(event_lock());
      g_events.assign(EVENT_CAPACITY, event_slot{});
    }
  }
  if (first) RQ_TRACE("rqthread_ini ()");
}

void rqthread_trm() {
  bool last = false;
  std::vector<thread_slot> threads;
  std::vector<event_slot> events;
  {
    table_guard g(thread_lock());
    if (g_init_count > 0 && --g_init_count == 0) {
      last = true;
      threads.swap(g_threads);
      table_guard e(event_lock());
      events.swap(g_events);
    }
  }
  // Threads still registered go on running (their handles are detached).
  if (last) RQ_TRACE("rqthread_trm ()");
}

int rqthread_create(RQTHREAD_FUNC func, void* arg, int priority) {
  int slot = -1;
  uint32_t id = 0;
  {
    // Registered before the new thread can ask for its own slot.
    table_guard g(thread_lock());
    std::shared_ptr<plat::thread> t;
    try {
      t = std::make_shared<plat::thread>([func, arg] { run_registered(func, arg); });
    } catch (...) {
      t = nullptr;
    }
    if (t) {
      auto it = std::find_if(g_threads.begin(), g_threads.end(), [](const thread_slot& s) { return !s.in_use; });
      if (it == g_threads.end()) it = g_threads.insert(g_threads.end(), thread_slot{});
      it->in_use = true;
      it->handle = t;
      it->id = id = t->id();
      it->rec = nullptr;
      slot = static_cast<int>(it - g_threads.begin());
      ++g_running;
      if (priority != 0) plat::set_thread_priority(id, level_of_platform_value(priority));
    }
  }
  if (slot < 0) {
    RQ_TRACE("rqthread_create () : thread creation failed");
  } else {
    RQ_TRACE("rqthread_create (%d) : thread id %d", slot, static_cast<int>(id));
  }
  return slot;
}

void rqthread_exit() {
  const uint32_t me = plat::current_thread_id();
  int slot;
  {
    table_guard g(thread_lock());
    auto it = std::find_if(g_threads.begin(), g_threads.end(),
                           [me](const thread_slot& s) { return s.in_use && s.id == me; });
    if (it != g_threads.end()) {
      slot = static_cast<int>(it - g_threads.begin());
      it->in_use = false;
      it->rec = nullptr;
      it->handle.reset();  // the thread goes on to its end, detached
    } else {
      slot = static_cast<int>(g_threads.size());
    }
  }
  --g_running;
  RQ_TRACE("rqthread_exit (%d)", slot);
}

int rqthread_self() {
  const uint32_t me = plat::current_thread_id();
  table_guard g(thread_lock());
  for (std::size_t i = 0; i < g_threads.size(); ++i)
    if (g_threads[i].in_use && g_threads[i].id == me) return static_cast<int>(i);
  return -1;
}

int rqthread_count() { return g_running.load(); }

uint32_t rqthread_thread_id(int slot) {
  table_guard g(thread_lock());
  return thread_in_use(slot) ? g_threads[slot].id : 0;
}

int rqthread_set_priority(int slot, int level) {
  int result = RQ_PRIORITY_REFUSED;
  uint32_t id = 0;
  if (slot == -1) {
    id = plat::current_thread_id();
  } else {
    table_guard g(thread_lock());
    if (thread_in_use(slot)) id = g_threads[slot].id;
  }
  if (id != 0 && level >= 1 && level <= 5 &&
      plat::set_thread_priority(id, static_cast<plat::priority>(level - 1)))
    result = 0;
  RQ_TRACE("rqthread_set_priority (%d)", slot);
  return result;
}

int rqthread_kill(int slot) {
  if (slot == -1) return 0;
  RQ_TRACE("rqthread_kill (%d)", slot);
  std::shared_ptr<plat::thread> t;
  uint32_t id = 0;
  {
    table_guard g(thread_lock());
    if (!thread_in_use(slot)) return 0;
    t = g_threads[slot].handle;
    id = g_threads[slot].id;
  }
  if (!t) return 0;
  t->request_interrupt();
  while (t->resume() > 0) {
  }
  // The thread keeps its slot until it has ended; its own exit (or the
  // runner's, when the interruption unwinds it) gives the slot back.
  if (id == plat::current_thread_id() || !t->join(g_kill_wait_ms.load())) return RQ_NOT_STOPPED;
  // Ended without giving the slot back: it is free now. The running count
  // stays as it is.
  table_guard g(thread_lock());
  if (thread_in_use(slot) && g_threads[slot].handle == t) g_threads[slot] = thread_slot{};
  return 0;
}

bool rqthread_finished(int slot) {
  auto t = thread_of(slot);
  return !t || t->finished();
}

int rqthread_suspend(int slot) {
  if (slot == -1) return 0;
  RQ_TRACE("rqthread_suspend (%d)", slot);
  auto t = thread_of(slot);
  return t ? t->suspend() : RQ_NOT_IN_USE;
}

int rqthread_resume(int slot) {
  if (slot == -1) return 0;
  RQ_TRACE("rqthread_resume (%d)", slot);
  if (auto t = thread_of(slot)) t->resume();
  return 0;
}

void rqthread_set_lock_rec(THREAD_LOCKS* rec, int slot) {
  if (slot == -1) return;
  table_guard g(thread_lock());
  if (slot >= 0 && static_cast<std::size_t>(slot) < g_threads.size()) g_threads[slot].rec = rec;
}

int rqthread_interrupt(int slot) {
  auto t = thread_of(slot);
  if (!t) return RQ_NOT_IN_USE;
  t->request_interrupt();
  if (t->id() == plat::current_thread_id()) return 0;  // taken at the caller's next interruption point
  const int32_t bound = g_interrupt_wait_ms.load();
  for (int32_t waited = 0; t->interrupt_pending() && !t->finished() && waited < bound; ++waited) pause_ms(1);
  // Not taken in time: withdrawn, the thread goes on as it was.
  if (t->interrupt_pending() && !t->finished() && t->cancel_interrupt()) return RQ_NOT_STOPPED;
  return 0;
}

void rqthread_check() { plat::interruption_point(); }

int rqthread_event_create() {
  int slot = -1;
  {
    table_guard g(event_lock());
    auto it = std::find_if(g_events.begin(), g_events.end(), [](const event_slot& s) { return !s.in_use; });
    std::shared_ptr<plat::event> e;
    try {
      e = std::make_shared<plat::event>(plat::event::auto_reset, false);
    } catch (...) {
    }
    if (e) {
      if (it == g_events.end()) it = g_events.insert(g_events.end(), event_slot{});
      it->in_use = true;
      it->handle = std::move(e);
      slot = static_cast<int>(it - g_events.begin());
    }
  }
  if (slot < 0) {
    RQ_TRACE("rqthread_event_create () : event creation failed");
  } else {
    RQ_TRACE("rqthread_event_create (%d)", slot);
  }
  return slot;
}

int rqthread_event_del(int slot) {
  if (slot == -1) return 0;
  bool found = false;
  {
    table_guard g(event_lock());
    if (slot >= 0 && static_cast<std::size_t>(slot) < g_events.size() && g_events[slot].in_use) {
      g_events[slot] = event_slot{};  // a thread still waiting keeps the event alive
      found = true;
    }
  }
  if (!found) {
    RQ_TRACE("rqthread_event_del (%d) : Unable to find event", slot);
    return RQ_WAIT_CLOSE_FAIL;
  }
  RQ_TRACE("rqthread_event_del (%d)", slot);
  return 0;
}

int rqthread_event_wait(int slot, int32_t timeout_ms) {
  RQ_TRACE("rqthread_event_wait (%d), timeout %ld", slot, static_cast<long>(timeout_ms));
  int result = RQ_WAIT_ERR;
  if (auto e = event_of(slot)) result = e->wait(timeout_ms < 0 ? plat::WAIT_INFINITE : timeout_ms) ? RQ_WAIT_OK : RQ_WAIT_TIMEOUT;
  RQ_TRACE("rqthread_event_wait (%d) : End of wait : %s", slot, WAIT_NAMES[result]);
  return result;
}

int rqthread_event_wait_multiple(int count, const int* slots, int32_t timeout_ms, int* out_slot) {
  RQ_TRACE("rqthread_event_wait_multiple (), timeout %ld", static_cast<long>(timeout_ms));
  int result = RQ_WAIT_ERR;
  if (count > 0 && slots) {
    std::vector<std::shared_ptr<plat::event>> held;
    std::vector<plat::event*> events;
    for (int i = 0; i < count; ++i) {
      auto e = event_of(slots[i]);
      if (!e) break;
      events.push_back(e.get());
      held.push_back(std::move(e));
    }
    if (static_cast<int>(events.size()) == count) {
      int index = plat::wait_any(events.data(), events.size(), timeout_ms < 0 ? plat::WAIT_INFINITE : timeout_ms);
      if (index == plat::WAIT_TIMED_OUT) {
        result = RQ_WAIT_TIMEOUT;
      } else {
        result = RQ_WAIT_OK;
        if (out_slot) *out_slot = slots[index];
      }
    }
  }
  RQ_TRACE("rqthread_event_wait () : End of wait : %s", WAIT_NAMES[result]);
  return result;
}

int rqthread_event_signal(int slot) {
  RQ_TRACE("rqthread_event_signal (%d)", slot);
  if (auto e = event_of(slot)) e->set();
  return 0;
}

int rqthread_event_clear(int slot) {
  RQ_TRACE("rqthread_event_clear (%d)", slot);
  if (auto e = event_of(slot)) e->reset();
  return 0;
}

int32_t rqthread_kill_wait_set(int32_t ms) { return g_kill_wait_ms.exchange(ms); }
int32_t rqthread_interrupt_wait_set(int32_t ms) { return g_interrupt_wait_ms.exchange(ms); }
