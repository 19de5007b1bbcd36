// Threads, thread-local slots and cooperative interruption.
//
// A thread is never stopped or redirected from outside. Another thread may
// request an interruption; the target notices it at its next interruption
// point (an event wait, a sleep, or an explicit interruption_point() call in
// long-running loops) where plat::thread_interrupted is thrown. The exception
// unwinds to the thread's top, where plat::thread's runner catches it. A
// request is consumed when delivered, so a handler that catches it may go on.
//
// Suspension is cooperative as well: a suspended thread pauses at its next
// interruption point until it is resumed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

// Thrown at an interruption point after an interruption request. Not derived
// from std::exception, so handlers of ordinary errors do not swallow it.
struct thread_interrupted {};

// Thrown to end the calling thread at once with an exit code; the runner of
// plat::thread catches it and records the code.
struct thread_exit {
  int code;
};

namespace detail {
// The calling thread's id once asked; trivially destructible, so it stays
// readable in every thread-exit destructor.
extern constinit thread_local uint32_t t_tid;
uint32_t thread_id_first();
}  // namespace detail

// System id of the calling thread (the kernel's thread id).
inline uint32_t current_thread_id() {
  const uint32_t tid = detail::t_tid;
  return tid != 0 ? tid : detail::thread_id_first();
}
// True in a thread started by plat::thread, whose top catches
// thread_interrupted and thread_exit.
bool current_thread_managed();

// Throws thread_interrupted when an interruption of the calling thread is
// pending, and pauses while the thread is suspended. Does nothing while an
// exception is already unwinding the stack.
void interruption_point();
// True when an interruption of the calling thread is pending (not consumed).
bool interruption_pending();

// Scheduling levels; raising above normal may be refused without privilege.
enum class priority { lowest, below_normal, normal, above_normal, highest };
// Sets the priority of the thread with the given system id. False when the
// kernel refuses.
bool set_thread_priority(uint32_t thread_id, priority level);

namespace detail {
struct thread_state;
}

class thread {
 public:
  thread() = default;
  // Starts the body at once. Throws std::system_error when the kernel refuses.
  explicit thread(std::function<void()> body);
  thread(thread&&) noexcept;
  thread& operator=(thread&&) noexcept;
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;
  // A thread still running is detached; it goes on to its end.
  ~thread();

  bool joinable() const;
  uint32_t id() const;  // system id, 0 when not started
  bool finished() const;
  // 0 after a normal end or an interruption, else the code of thread_exit.
  int exit_code() const;

  // Waits for the end, at most timeout_ms (negative: without limit). True when
  // the thread has ended and was joined.
  bool join(int32_t timeout_ms = -1);
  void detach();

  void request_interrupt();
  // True while a requested interruption has not been delivered yet.
  bool interrupt_pending() const;
  // Withdraws an interruption not delivered yet; true when there was one.
  bool cancel_interrupt();
  // Suspend count before the call; the thread pauses at its next
  // interruption point while the count is above 0.
  int suspend();
  // Suspend count before the call.
  int resume();

 private:
  std::shared_ptr<detail::thread_state> state_;
};

// Thread-local slots: a process-wide slot number with one value per thread.
// A slot's values start null in every thread, also after the slot was freed
// and handed out again.
using tls_destructor = void (*)(void* value);
inline constexpr int TLS_CAPACITY = 128;
// A free slot number, or -1 when all are taken. The destructor, when given,
// runs for a thread's non-null value when that thread ends.
int tls_alloc(tls_destructor destructor = nullptr);
bool tls_free(int slot);
bool tls_set(int slot, void* value);
void* tls_get(int slot);

}  // namespace plat
