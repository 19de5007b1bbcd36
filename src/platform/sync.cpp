// Threads, events, sleeps and thread-local slots.
//
// Every event has its own lock and condition: a wait on one event sleeps on
// the event's condition. A wait on several events cannot sleep on all their
// conditions, so the waiting thread puts itself on each event's list of
// watchers and sleeps on its own condition; setting an event wakes its
// watchers, which then look at their events again. Each thread's state
// (interruption request, suspension, the watcher's wake-up) has its own lock
// too; nothing is shared by all waits.
//
// Lock order: a thread's lock before an event's lock (an interruption wakes
// the event its target sleeps on); an event's lock before the lock of a
// thread on its watcher list (setting an event wakes its watchers). A thread
// is on the watcher list of an event only while it waits on several events,
// and sleeps on an event's condition only while it waits on that one alone,
// so the two orders never meet on one pair of locks.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/lock.h"
#include "platform/thread.h"

namespace plat {

struct event::impl {
  std::mutex m;
  std::condition_variable cv;  // waits on this event alone
  // Guarded by m.
  bool manual = false;
  bool signalled = false;
  int sleepers = 0;                          // threads asleep on cv
  std::vector<detail::thread_state*> watchers;  // threads waiting on several events
};

namespace detail {
struct thread_state {
  uint32_t tid = 0;
  bool managed = false;
  std::mutex m;
  std::condition_variable wake;  // sleeps, waits on several events, suspension
  // Set under m; read without it by a wait on one event, which holds that
  // event's lock instead.
  std::atomic<bool> interrupt{false};
  std::atomic<int> suspend{0};
  // Guarded by m.
  bool poked = false;                    // an event of a wait on several was set
  event::impl* waiting_on = nullptr;     // the event of a wait on one event
  // Guarded by done_mutex.
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool finished = false;
  int exit_code = 0;
  std::thread handle;
};
}  // namespace detail

using detail::thread_state;

namespace {

thread_local std::shared_ptr<thread_state> t_state;

uint32_t kernel_tid() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

thread_state& self_state() {
  if (!t_state) {
    t_state = std::make_shared<thread_state>();
    t_state->tid = kernel_tid();
  }
  return *t_state;
}

using clock = std::chrono::steady_clock;

// Delivers a pending request, and pauses while suspended.
void check_point(thread_state& self) {
  std::unique_lock<std::mutex> lk(self.m);
  for (;;) {
    if (self.interrupt && std::uncaught_exceptions() == 0) {
      self.interrupt = false;
      throw thread_interrupted{};
    }
    if (self.suspend <= 0) return;
    self.wake.wait(lk);
  }
}

// Something for check_point to do: a request it may deliver (not while an
// exception unwinds) or a pause.
bool wants_check(const thread_state& self) {
  return (self.interrupt && std::uncaught_exceptions() == 0) || self.suspend > 0;
}

// The deadline of a wait; limited false without one.
struct DEADLINE {
  bool limited;
  clock::time_point at;
  explicit DEADLINE(int32_t timeout_ms)
      : limited(timeout_ms >= 0), at(clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0)) {}
  bool passed() const { return limited && clock::now() >= at; }
};

// Takes the signal of an event that is set (an auto-reset one is reset).
bool take(event::impl& e) {
  if (!e.signalled) return false;
  if (!e.manual) e.signalled = false;
  return true;
}

// A wait on one event, on the event's own condition.
bool wait_one(event::impl& e, int32_t timeout_ms) {
  thread_state& self = self_state();
  // An event already set, with nothing for check_point to do, is taken at once.
  if (!wants_check(self)) {
    std::lock_guard<std::mutex> g(e.m);
    if (take(e)) return true;
    if (timeout_ms == 0) return false;
  }
  const DEADLINE deadline(timeout_ms);
  for (;;) {
    check_point(self);
    {
      std::lock_guard<std::mutex> g(self.m);
      self.waiting_on = &e;
    }
    bool got = false, timed_out = false;
    {
      std::unique_lock<std::mutex> lk(e.m);
      for (;;) {
        if (take(e)) {
          got = true;
          break;
        }
        if (wants_check(self)) break;
        if (deadline.passed()) {
          timed_out = true;
          break;
        }
        ++e.sleepers;
        if (deadline.limited) e.cv.wait_until(lk, deadline.at);
        else e.cv.wait(lk);
        --e.sleepers;
      }
      // A signal this thread leaves untaken goes on to another sleeper.
      if (!got && e.signalled && e.sleepers > 0) e.cv.notify_one();
    }
    {
      std::lock_guard<std::mutex> g(self.m);
      self.waiting_on = nullptr;
    }
    if (got) return true;
    if (timed_out) return false;
  }
}

// Takes the thread off the watcher lists of the events it waits on.
class WATCHING {
 public:
  WATCHING(thread_state& self, event::impl* const* evs, std::size_t count) : self_(self), evs_(evs), count_(count) {}
  ~WATCHING() {
    if (!on_) return;
    for (std::size_t i = 0; i < count_; ++i) {
      std::lock_guard<std::mutex> g(evs_[i]->m);
      std::erase(evs_[i]->watchers, &self_);
    }
  }
  WATCHING(const WATCHING&) = delete;
  WATCHING& operator=(const WATCHING&) = delete;

  // Takes the first event of the list that is set, and puts the thread on
  // the watcher list of those it looks at on its first round: the index,
  // or -1.
  int scan() {
    for (std::size_t i = 0; i < count_; ++i) {
      event::impl& e = *evs_[i];
      std::lock_guard<std::mutex> g(e.m);
      if (take(e)) return static_cast<int>(i);
      if (!on_) e.watchers.push_back(&self_);
    }
    on_ = true;
    return -1;
  }

 private:
  thread_state& self_;
  event::impl* const* evs_;
  std::size_t count_;
  bool on_ = false;
};

// A wait on several events, or with none a plain sleep, on the thread's own
// condition.
int wait_many(event::impl* const* evs, std::size_t count, int32_t timeout_ms) {
  thread_state& self = self_state();
  const DEADLINE deadline(timeout_ms);
  WATCHING watching(self, evs, count);
  for (;;) {
    check_point(self);
    {
      std::lock_guard<std::mutex> g(self.m);
      self.poked = false;
    }
    // Registered in the same step in which it is tested, an event set after
    // its test pokes this thread.
    const int got = watching.scan();
    if (got >= 0) return got;
    std::unique_lock<std::mutex> lk(self.m);
    for (;;) {
      if (self.poked || wants_check(self)) break;
      if (deadline.passed()) return WAIT_TIMED_OUT;
      if (deadline.limited) self.wake.wait_until(lk, deadline.at);
      else self.wake.wait(lk);
    }
  }
}

}  // namespace

// ---- clock

uint64_t ticks_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock::now().time_since_epoch()).count());
}

void sleep_ms(int32_t ms) { wait_many(nullptr, 0, ms < 0 ? 0 : ms); }

// ---- events

event::event(reset_mode mode, bool signalled) : impl_(new impl) {
  impl_->manual = mode == manual_reset;
  impl_->signalled = signalled;
}

event::~event() { delete impl_; }

void event::set() {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->signalled = true;
  if (impl_->sleepers > 0) {
    if (impl_->manual) impl_->cv.notify_all();
    else impl_->cv.notify_one();
  }
  for (thread_state* w : impl_->watchers) {
    std::lock_guard<std::mutex> g(w->m);
    w->poked = true;
    w->wake.notify_one();
  }
}

void event::reset() {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->signalled = false;
}

bool event::is_set() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->signalled;
}

bool event::wait(int32_t timeout_ms) { return wait_one(*impl_, timeout_ms); }

int wait_any(event* const* events, std::size_t count, int32_t timeout_ms) {
  if (count == 1) return wait_one(*events[0]->impl_, timeout_ms) ? 0 : WAIT_TIMED_OUT;
  std::vector<event::impl*> impls(count);
  for (std::size_t i = 0; i < count; ++i) impls[i] = events[i]->impl_;
  return wait_many(impls.data(), count, timeout_ms);
}

// ---- threads

constinit thread_local uint32_t detail::t_tid = 0;

uint32_t detail::thread_id_first() {
  t_tid = kernel_tid();
  return t_tid;
}

bool current_thread_managed() { return self_state().managed; }

void interruption_point() { check_point(self_state()); }

bool interruption_pending() { return self_state().interrupt; }

bool set_thread_priority(uint32_t thread_id, priority level) {
  static constexpr int nice_of[] = {10, 5, 0, -5, -10};
  int n = nice_of[static_cast<int>(level)];
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id), n) == 0;
}

thread::thread(std::function<void()> body) : state_(std::make_shared<thread_state>()) {
  state_->managed = true;
  // The new thread reports its id before the constructor returns.
  std::mutex started_mutex;
  std::condition_variable started_cv;
  bool started = false;
  auto st = state_;
  st->handle = std::thread([st, body = std::move(body), &started_mutex, &started_cv, &started]() mutable {
    t_state = st;
    st->tid = kernel_tid();
    {
      std::lock_guard<std::mutex> lk(started_mutex);
      started = true;
      started_cv.notify_one();
    }
    int code = 0;
    try {
      body();
    } catch (const thread_interrupted&) {
    } catch (const thread_exit& e) {
      code = e.code;
    }
    body = nullptr;
    std::lock_guard<std::mutex> lk(st->done_mutex);
    st->exit_code = code;
    st->finished = true;
    st->done_cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(started_mutex);
  started_cv.wait(lk, [&] { return started; });
}

thread::thread(thread&&) noexcept = default;

thread& thread::operator=(thread&& other) noexcept {
  if (this != &other) {
    detach();
    state_ = std::move(other.state_);
  }
  return *this;
}

thread::~thread() { detach(); }

bool thread::joinable() const { return state_ && state_->handle.joinable(); }

uint32_t thread::id() const { return state_ ? state_->tid : 0; }

bool thread::finished() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lk(state_->done_mutex);
  return state_->finished;
}

int thread::exit_code() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> lk(state_->done_mutex);
  return state_->exit_code;
}

bool thread::join(int32_t timeout_ms) {
  if (!joinable()) return false;
  {
    std::unique_lock<std::mutex> lk(state_->done_mutex);
    auto done = [&] { return state_->finished; };
    if (timeout_ms < 0) {
      state_->done_cv.wait(lk, done);
    } else if (!state_->done_cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), done)) {
      return false;
    }
  }
  state_->handle.join();
  return true;
}

void thread::detach() {
  if (joinable()) state_->handle.detach();
}

void thread::request_interrupt() {
  if (!state_) return;
  thread_state& t = *state_;
  std::lock_guard<std::mutex> lk(t.m);
  t.interrupt = true;
  t.wake.notify_all();
  // A wait on one event sleeps on that event's condition.
  if (event::impl* e = t.waiting_on) {
    std::lock_guard<std::mutex> g(e->m);
    e->cv.notify_all();
  }
}

bool thread::interrupt_pending() const {
  if (!state_) return false;
  return state_->interrupt.load();
}

bool thread::cancel_interrupt() {
  if (!state_) return false;
  std::lock_guard<std::mutex> lk(state_->m);
  return state_->interrupt.exchange(false);
}

int thread::suspend() {
  if (!state_) return -1;
  std::lock_guard<std::mutex> lk(state_->m);
  return state_->suspend++;
}

int thread::resume() {
  if (!state_) return -1;
  std::lock_guard<std::mutex> lk(state_->m);
  const int before = state_->suspend;
  if (before > 0 && --state_->suspend == 0) state_->wake.notify_all();
  return before;
}

// ---- thread-local slots

namespace {
// A slot's generation is odd while the slot is handed out; every alloc and
// free moves it on, so values stored under an older generation read as null.
struct tls_table {
  std::mutex mutex;  // serialises alloc and free
  std::atomic<uint32_t> generation[TLS_CAPACITY] = {};
  std::atomic<tls_destructor> destructor[TLS_CAPACITY] = {};
};
tls_table& tls() {
  static tls_table* table = new tls_table;  // outlives every thread's values
  return *table;
}

struct tls_values {
  void* value[TLS_CAPACITY] = {};
  uint32_t generation[TLS_CAPACITY] = {};
  // The thread's state is made first, so that it is destroyed after the
  // values' destructors have run (they may wait or lock).
  tls_values() { self_state(); }
  ~tls_values() {
    // A destructor may set other slots; run until nothing is left.
    for (int round = 0; round < 4; ++round) {
      bool any = false;
      for (int i = 0; i < TLS_CAPACITY; ++i) {
        void* v = value[i];
        if (!v) continue;
        tls_table& t = tls();
        tls_destructor d = nullptr;
        if (t.generation[i].load(std::memory_order_acquire) == generation[i]) d = t.destructor[i].load();
        value[i] = nullptr;
        if (d) {
          d(v);
          any = true;
        }
      }
      if (!any) break;
    }
  }
};
thread_local tls_values t_values;

bool slot_live(int slot, uint32_t* generation) {
  if (slot < 0 || slot >= TLS_CAPACITY) return false;
  *generation = tls().generation[slot].load(std::memory_order_acquire);
  return (*generation & 1u) != 0;
}
}  // namespace

int tls_alloc(tls_destructor destructor) {
  tls_table& t = tls();
  std::lock_guard<std::mutex> lk(t.mutex);
  for (int i = 0; i < TLS_CAPACITY; ++i) {
    if ((t.generation[i].load() & 1u) == 0) {
      t.destructor[i].store(destructor);
      t.generation[i].fetch_add(1, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

bool tls_free(int slot) {
  if (slot < 0 || slot >= TLS_CAPACITY) return false;
  tls_table& t = tls();
  std::lock_guard<std::mutex> lk(t.mutex);
  if ((t.generation[slot].load() & 1u) == 0) return false;
  t.generation[slot].fetch_add(1, std::memory_order_release);
  t.destructor[slot].store(nullptr);
  return true;
}

bool tls_set(int slot, void* value) {
  uint32_t gen;
  if (!slot_live(slot, &gen)) return false;
  t_values.value[slot] = value;
  t_values.generation[slot] = gen;
  return true;
}

void* tls_get(int slot) {
  uint32_t gen;
  if (!slot_live(slot, &gen)) return nullptr;
  return t_values.generation[slot] == gen ? t_values.value[slot] : nullptr;
}

}  // namespace plat
