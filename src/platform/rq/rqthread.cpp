// The register of the engine's own threads and events, by slot number,
// over plat::thread. Threads are interrupted cooperatively: "kill" and
// "interrupt" ask the thread to unwind at its next safe point.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/loggw.h"
#include "platform/rq/rq.h"
#include "platform/thread.h"

namespace {

// Hands out small integer slots for threads and events, kept in two tables of one process-wide
// register, with a lock for each table. Lookups copy a shared pointer out under the table's lock
// and use the object after releasing it, so a slot can be emptied while another thread still holds
// what was in it. A created thread leaves its slot through rqthread_exit when its body ends, or
// earlier through rqthread_kill, which frees the slot while the thread may still be running. Event
// waits sleep in short steps so that interruption requests are noticed.
struct THREAD_SLOT {
  bool in_use = false;
  std::shared_ptr<plat::thread> thread;
  uint32_t id = 0;
};

struct EVENT_SLOT {
  bool in_use = false;
  // Writing struct here also declares EVENT in the namespace, and shared_ptr accepts a type that
  // is defined only later.
  std::shared_ptr<struct EVENT> event;
};

// The wait that finds set true clears it under the mutex, so one signal releases one waiter.
// Signals are not counted: two in a row with no wait between them release a single waiter.
struct EVENT {
  std::mutex mutex;
  std::condition_variable cv;
  bool set = false;
};

struct REGISTER {
  std::mutex threads_lock;
  // Starting size only. A full table grows by one slot and never shrinks, so a slot number once
  // given out stays a valid index.
  std::vector<THREAD_SLOT> threads = std::vector<THREAD_SLOT>(20);
  // Threads whose bodies have not ended yet, including killed ones that no longer have a slot.
  int32_t running = 0;
  std::mutex events_lock;
  std::vector<EVENT_SLOT> events = std::vector<EVENT_SLOT>(100);
  int32_t inits = 0;
  int32_t log_handle = -1;
  // Above the limit tested in trace, so nothing is logged until rqthread_ini sets a level of 2 or
  // less.
  int32_t log_level = 8;
};

REGISTER& reg() {
  static REGISTER* r = new REGISTER;  // threads may end after the process's statics
  return *r;
}

void trace(const char* format, int32_t a, int32_t b = 0) {
  REGISTER& r = reg();
  if (r.log_level > 2) return;
  loggw_put(r.log_handle < 0 ? LOGGW_DEFAULT : r.log_handle, -1.0, format, static_cast<int>(a), static_cast<int>(b));
}

// The returned copy keeps the thread object alive if the slot is emptied meanwhile; null means a
// slot out of range or free.
std::shared_ptr<plat::thread> thread_of(int32_t slot) {
  REGISTER& r = reg();
  std::lock_guard<std::mutex> g(r.threads_lock);
  if (slot < 0 || static_cast<size_t>(slot) >= r.threads.size() || !r.threads[static_cast<size_t>(slot)].in_use)
    return nullptr;
  return r.threads[static_cast<size_t>(slot)].thread;
}

std::shared_ptr<EVENT> event_of(int32_t slot) {
  REGISTER& r = reg();
  std::lock_guard<std::mutex> g(r.events_lock);
  if (slot < 0 || static_cast<size_t>(slot) >= r.events.size() || !r.events[static_cast<size_t>(slot)].in_use)
    return nullptr;
  return r.events[static_cast<size_t>(slot)].event;
}

}  // namespace

int32_t rqthread_ini(int32_t log_handle, int32_t log_level) {
  REGISTER& r = reg();
  std::lock_guard<std::mutex> g(r.threads_lock);
  r.log_handle = log_handle;
  r.log_level = log_level;
  ++r.inits;
  return RQ_OK;
}

int32_t rqthread_trm() {
  REGISTER& r = reg();
  std::lock_guard<std::mutex> g(r.threads_lock);
  if (r.inits > 0) --r.inits;
  return RQ_OK;
}

// Takes the lowest free slot and returns its number, or -1 for a null body or a thread that could
// not be started.
int32_t rqthread_create(void (*body)(void* argument), void* argument, int32_t priority) {
  if (!body) return -1;
  REGISTER& r = reg();
  // Held until the slot is filled in: a body that ends at once blocks in rqthread_exit on this
  // lock, and so finds its own entry.
  std::unique_lock<std::mutex> g(r.threads_lock);
  size_t slot = 0;
  while (slot < r.threads.size() && r.threads[slot].in_use) ++slot;
  if (slot == r.threads.size()) r.threads.emplace_back();
  std::shared_ptr<plat::thread> t;
  try {
    t = std::make_shared<plat::thread>([body, argument] {
      // A destructor, so that the slot and the running count are also given back when an
      // interruption unwinds the body by exception.
      struct EXIT {
        ~EXIT() { rqthread_exit(); }
      } on_exit;
      body(argument);
    });
  } catch (...) {
    g.unlock();
    trace("rqthread_create () : thread creation failed", 0);
    return -1;
  }
  THREAD_SLOT& s = r.threads[slot];
  s.in_use = true;
  s.thread = t;
  s.id = t->id();
  ++r.running;
  g.unlock();
  // Has to follow the unlock, because rqthread_set_priority looks the slot up under the same
  // non-recursive lock. A priority outside 1 to 5 leaves the thread as started, and a refused
  // change does not fail the creation.
  if (priority >= 1 && priority <= 5) rqthread_set_priority(static_cast<int32_t>(slot), priority);
  trace("rqthread_create (%d) : thread id %d", static_cast<int32_t>(slot), static_cast<int32_t>(t->id()));
  return static_cast<int32_t>(slot);
}

void rqthread_exit() {
  REGISTER& r = reg();
  const uint32_t me = plat::current_thread_id();
  int32_t found = -1;
  std::shared_ptr<plat::thread> keep;  // released outside the lock
  {
    std::lock_guard<std::mutex> g(r.threads_lock);
    // Searches by thread id, not by a remembered slot: after a kill the old slot may already
    // belong to a newer thread, which must not be cleared.
    for (size_t i = 0; i < r.threads.size(); ++i)
      if (r.threads[i].in_use && r.threads[i].id == me) {
        found = static_cast<int32_t>(i);
        keep = std::move(r.threads[i].thread);
        r.threads[i] = THREAD_SLOT{};
        break;
      }
    --r.running;
    // A killed thread has no slot left, so the trace shows the table's size, such as 20, which is
    // no valid index.
    if (found < 0) found = static_cast<int32_t>(r.threads.size());
  }
  if (keep) keep->detach();
  trace("rqthread_exit (%d)", found);
}

int32_t rqthread_self() {
  REGISTER& r = reg();
  const uint32_t me = plat::current_thread_id();
  std::lock_guard<std::mutex> g(r.threads_lock);
  for (size_t i = 0; i < r.threads.size(); ++i)
    if (r.threads[i].in_use && r.threads[i].id == me) return static_cast<int32_t>(i);
  return -1;
}

int32_t rqthread_count() {
  REGISTER& r = reg();
  std::lock_guard<std::mutex> g(r.threads_lock);
  return r.running;
}

uint32_t rqthread_thread_id(int32_t slot) {
  REGISTER& r = reg();
  std::lock_guard<std::mutex> g(r.threads_lock);
  if (slot < 0 || static_cast<size_t>(slot) >= r.threads.size() || !r.threads[static_cast<size_t>(slot)].in_use)
    return 0;
  return r.threads[static_cast<size_t>(slot)].id;
}

// Levels run from 1 (lowest) to 5 (highest), so level 3 picks index 2, normal. Slot -1 means the
// calling thread.
int32_t rqthread_set_priority(int32_t slot, int32_t level) {
  static constexpr plat::priority kLevels[] = {plat::priority::lowest, plat::priority::below_normal,
                                               plat::priority::normal, plat::priority::above_normal,
                                               plat::priority::highest};
  trace("rqthread_set_priority (%d)", slot);
  if (level < 1 || level > 5) return RQ_ERR_PRIORITY;
  const uint32_t id = slot == -1 ? plat::current_thread_id() : rqthread_thread_id(slot);
  if (!id) return RQ_ERR_PRIORITY;
  return plat::set_thread_priority(id, kLevels[level - 1]) ? RQ_OK : RQ_ERR_PRIORITY;
}

// Does not wait for the thread to end. A suspended thread unwinds too, since its safe point tests
// for interruption before suspension.
int32_t rqthread_kill(int32_t slot) {
  if (slot == -1) return RQ_OK;
  trace("rqthread_kill (%d)", slot);
  REGISTER& r = reg();
  std::shared_ptr<plat::thread> t;
  {
    std::lock_guard<std::mutex> g(r.threads_lock);
    if (slot < 0 || static_cast<size_t>(slot) >= r.threads.size() || !r.threads[static_cast<size_t>(slot)].in_use)
      return RQ_OK;
    // Moving the pointer out under the lock lets just one caller act on the thread; a second kill
    // finds the slot free and returns RQ_OK. The running count is left for the thread's own
    // rqthread_exit to lower.
    t = std::move(r.threads[static_cast<size_t>(slot)].thread);
    r.threads[static_cast<size_t>(slot)] = THREAD_SLOT{};
  }
  // Asked to end at its next safe point, then left to finish on its own.
  t->request_interrupt();
  t->detach();
  return RQ_OK;
}

// Returns the suspend count from before the call. The thread pauses only when it reaches a safe
// point.
int32_t rqthread_suspend(int32_t slot) {
  if (slot == -1) return 0;
  trace("rqthread_suspend (%d)", slot);
  auto t = thread_of(slot);
  return t ? t->suspend() : RQ_ERR_KILLED;
}

int32_t rqthread_resume(int32_t slot) {
  if (slot == -1) return RQ_OK;
  trace("rqthread_resume (%d)", slot);
  if (auto t = thread_of(slot)) t->resume();
  return RQ_OK;
}

int32_t rqthread_interrupt(int32_t slot) {
  auto t = thread_of(slot);
  if (!t) return RQ_ERR_KILLED;
  t->request_interrupt();
  return RQ_OK;
}

// An empty slot counts as finished, since a thread gives up its slot on ending.
bool rqthread_finished(int32_t slot) {
  auto t = thread_of(slot);
  return !t || t->finished();
}

int32_t rqthread_event_create() {
  REGISTER& r = reg();
  std::lock_guard<std::mutex> g(r.events_lock);
  size_t slot = 0;
  while (slot < r.events.size() && r.events[slot].in_use) ++slot;
  if (slot == r.events.size()) r.events.emplace_back();
  r.events[slot].in_use = true;
  r.events[slot].event = std::make_shared<EVENT>();
  return static_cast<int32_t>(slot);
}

int32_t rqthread_event_del(int32_t slot) {
  if (slot == -1) return RQ_OK;
  REGISTER& r = reg();
  std::lock_guard<std::mutex> g(r.events_lock);
  if (slot < 0 || static_cast<size_t>(slot) >= r.events.size() || !r.events[static_cast<size_t>(slot)].in_use)
    return 2;
  r.events[static_cast<size_t>(slot)] = EVENT_SLOT{};
  return RQ_OK;
}

// Returns 0 when an event was taken, 3 on timeout and 4 for a bad list or slot. A negative timeout
// waits without limit; 0 tests the events once.
int32_t rqthread_event_wait_multiple(int32_t count, const int32_t* slots, int32_t timeout_ms, int32_t* out_slot) {
  if (count <= 0 || !slots) return 4;
  std::vector<std::shared_ptr<EVENT>> events;
  for (int32_t i = 0; i < count; ++i) {
    auto e = event_of(slots[i]);
    if (!e) return 4;
    events.push_back(std::move(e));
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    for (int32_t i = 0; i < count; ++i) {
      std::lock_guard<std::mutex> g(events[static_cast<size_t>(i)]->mutex);
      // List order decides: if the second and third events are both set, the second is taken and
      // the third stays set for a later wait.
      if (events[static_cast<size_t>(i)]->set) {
        events[static_cast<size_t>(i)]->set = false;
        if (out_slot) *out_slot = slots[i];
        return 0;
      }
    }
    if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= end) return 3;
    plat::interruption_point();
    // One event: wait on it; several: poll them briefly.
    std::unique_lock<std::mutex> g(events[0]->mutex);
    // The condition variable is unknown to request_interrupt, so the step bounds how long a
    // request goes unnoticed. With several events it also bounds the delay in seeing any but the
    // first.
    const auto step = std::chrono::milliseconds(count == 1 ? 50 : 5);
    // The predicate only looks; the next round's scan takes the signal. The lock ends with this
    // iteration, before the scan locks the same mutex again.
    events[0]->cv.wait_for(g, step, [&] { return events[0]->set; });
  }
}

int32_t rqthread_event_wait(int32_t slot, int32_t timeout_ms) {
  return rqthread_event_wait_multiple(1, &slot, timeout_ms, nullptr);
}

int32_t rqthread_event_signal(int32_t slot) {
  auto e = event_of(slot);
  if (!e) return 4;
  std::lock_guard<std::mutex> g(e->mutex);
  e->set = true;
  e->cv.notify_all();
  return RQ_OK;
}

int32_t rqthread_event_clear(int32_t slot) {
  auto e = event_of(slot);
  if (!e) return 4;
  std::lock_guard<std::mutex> g(e->mutex);
  e->set = false;
  return RQ_OK;
}
