// Threads, events, sleeps and thread-local slots.
//
// All waits share one mutex; every thread has its own condition variable on
// which events, interruption requests and resumes wake it. An event keeps the
// list of threads waiting on it.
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

namespace detail {
struct thread_state {
  uint32_t tid = 0;
  bool managed = false;
  // Guarded by g_sync.
  bool interrupt = false;
  int suspend = 0;
  std::condition_variable wake;
  // Guarded by done_mutex.
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool finished = false;
  int exit_code = 0;
  std::thread handle;
};
}  // namespace detail

using detail::thread_state;

struct event::impl {
  bool manual = false;
  bool signalled = false;
  std::vector<thread_state*> waiters;
};

namespace {

std::mutex g_sync;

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

// With g_sync held: delivers a pending request, and pauses while suspended.
void check_point(std::unique_lock<std::mutex>& lk, thread_state& self) {
  for (;;) {
    if (self.interrupt && std::uncaught_exceptions() == 0) {
      self.interrupt = false;
      throw thread_interrupted{};
    }
    if (self.suspend <= 0) return;
    self.wake.wait(lk);
  }
}

// Waits on the events with g_sync held; count 0 is a plain sleep.
int wait_locked(std::unique_lock<std::mutex>& lk, event::impl* const* evs, std::size_t count,
                int32_t timeout_ms) {
  thread_state& self = self_state();
  const bool limited = timeout_ms >= 0;
  const auto deadline = clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
  for (;;) {
    check_point(lk, self);
    for (std::size_t i = 0; i < count; ++i) {
      if (evs[i]->signalled) {
        if (!evs[i]->manual) evs[i]->signalled = false;
        return static_cast<int>(i);
      }
    }
    if (limited && clock::now() >= deadline) return WAIT_TIMED_OUT;
    for (std::size_t i = 0; i < count; ++i) evs[i]->waiters.push_back(&self);
    if (limited) {
      self.wake.wait_until(lk, deadline);
    } else {
      self.wake.wait(lk);
    }
    for (std::size_t i = 0; i < count; ++i) {
      auto& w = evs[i]->waiters;
      auto it = std::find(w.begin(), w.end(), &self);
      if (it != w.end()) w.erase(it);
    }
  }
}

}  // namespace

// ---- clock

uint64_t ticks_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock::now().time_since_epoch()).count());
}

void sleep_ms(int32_t ms) {
  std::unique_lock<std::mutex> lk(g_sync);
  wait_locked(lk, nullptr, 0, ms < 0 ? 0 : ms);
}

// ---- events

event::event(reset_mode mode, bool signalled) : impl_(new impl) {
  impl_->manual = mode == manual_reset;
  impl_->signalled = signalled;
}

event::~event() { delete impl_; }

void event::set() {
  std::lock_guard<std::mutex> lk(g_sync);
  impl_->signalled = true;
  for (thread_state* w : impl_->waiters) w->wake.notify_one();
}

void event::reset() {
  std::lock_guard<std::mutex> lk(g_sync);
  impl_->signalled = false;
}

bool event::is_set() const {
  std::lock_guard<std::mutex> lk(g_sync);
  return impl_->signalled;
}

bool event::wait(int32_t timeout_ms) {
  std::unique_lock<std::mutex> lk(g_sync);
  return wait_locked(lk, &impl_, 1, timeout_ms) == 0;
}

int wait_any(event* const* events, std::size_t count, int32_t timeout_ms) {
  std::vector<event::impl*> impls(count);
  for (std::size_t i = 0; i < count; ++i) impls[i] = events[i]->impl_;
  std::unique_lock<std::mutex> lk(g_sync);
  return wait_locked(lk, impls.data(), count, timeout_ms);
}

// ---- threads

// Trivially destructible, so it stays readable in every thread-exit destructor.
thread_local uint32_t t_tid = 0;

uint32_t current_thread_id() {
  if (t_tid == 0) t_tid = kernel_tid();
  return t_tid;
}

bool current_thread_managed() { return self_state().managed; }

void interruption_point() {
  thread_state& self = self_state();
  std::unique_lock<std::mutex> lk(g_sync);
  check_point(lk, self);
}

bool interruption_pending() {
  thread_state& self = self_state();
  std::lock_guard<std::mutex> lk(g_sync);
  return self.interrupt;
}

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
  std::lock_guard<std::mutex> lk(g_sync);
  state_->interrupt = true;
  state_->wake.notify_one();
}

bool thread::interrupt_pending() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lk(g_sync);
  return state_->interrupt;
}

bool thread::cancel_interrupt() {
  if (!state_) return false;
  std::lock_guard<std::mutex> lk(g_sync);
  return std::exchange(state_->interrupt, false);
}

int thread::suspend() {
  if (!state_) return -1;
  std::lock_guard<std::mutex> lk(g_sync);
  return state_->suspend++;
}

int thread::resume() {
  if (!state_) return -1;
  std::lock_guard<std::mutex> lk(g_sync);
  int before = state_->suspend;
  if (before > 0 && --state_->suspend == 0) state_->wake.notify_one();
  return before;
}

// ---- recursive lock

void recursive_lock::lock() {
  mutex_.lock();
  if (depth_++ == 0) owner_.store(current_thread_id(), std::memory_order_release);
}

bool recursive_lock::try_lock() {
  if (!mutex_.try_lock()) return false;
  if (depth_++ == 0) owner_.store(current_thread_id(), std::memory_order_release);
  return true;
}

void recursive_lock::unlock() {
  if (--depth_ == 0) owner_.store(0, std::memory_order_release);
  mutex_.unlock();
}

bool recursive_lock::held_by_me() const { return owner() == current_thread_id(); }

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
