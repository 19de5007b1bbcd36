/*
 * Carries a fatal error to its end: a background session normally loses only its own context and
 * thread, anything else ends the process. The entry points share the same steps: context teardown,
 * a log line or box, lock file stop, engine clean-up and std::exit. Other layers are reached
 * through installed tables of function pointers, and guarded keeps an exception in one step from
 * stopping the rest. A thread-local flag cuts short a second fatal error raised while the process
 * is already ending.
 */
#include "base/core/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/core/critsec.h"
#include "base/core/fixed_num.h"
#include "base/core/rqthread.h"
#include "base/hooks/const_access.h"
#include "platform/thread.h"

namespace {

// The tables are plain globals without a lock, so replacing one while another thread reads it
// would be a data race.
FATAL_SERVICES g_services;
FATAL_SERVER_SERVICES g_server_services;
FATAL_WINDOW_SERVICES g_window_services;
FATAL_LOG_SERVICES g_log_services;

// Set while this thread runs a process-ending path: a fatal error raised by
// one of its own steps ends the process at once instead of starting over.
thread_local bool t_ending = false;

const char* text_or_empty(const char* s) { return s ? s : ""; }

[[noreturn]] void end_process(int code) {
  std::exit(code);
}

// Runs a step of the fatal exit; an exception it raises is dropped.
template <typename F>
void guarded(F&& step) {
  try {
    step();
  } catch (...) {
  }
}

void stop_lock_file(const FATAL_SERVICES& s) {
  if (s.lockfile_stop) guarded([&] { s.lockfile_stop(); });
}

void run_cleanup(const FATAL_SERVICES& s) {
  if (s.engine_cleanup) guarded([&] { s.engine_cleanup(); });
}

void write_log(GCTX* ctx, const char* text) {
  if (void (*log)(GCTX*, const char*) = g_log_services.error_log) {
    guarded([&] { log(ctx, text); });
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
}

void show_box(const FATAL_WINDOW_SERVICES& s, int count, const char* const* texts) {
  if (s.sys_error_box) {
    guarded([&] { s.sys_error_box(count, texts); });
    return;
  }
  for (int i = 0; i < count; ++i) std::fputs(texts[i], stderr);
  std::fputc('\n', stderr);
}

// The order of the tests matters: not_default is called only once the owner is known to be
// non-null. The default context never counts as a session, so its fatal error ends the process.
bool is_session(const FATAL_SERVICES& s, WIN_FATAL* win) {
  return s.background_mode && s.background_mode() && win && win->owner && s.not_default(win->owner);
}

bool background(const FATAL_SERVICES& s) { return s.background_mode && s.background_mode(); }

}  // namespace

FATAL_SERVICES fatal_services_set(const FATAL_SERVICES& services) { return std::exchange(g_services, services); }

// Callers take a copy: a step of the exit may install another table.
const FATAL_SERVICES& fatal_services() { return g_services; }

FATAL_SERVER_SERVICES fatal_server_services_set(const FATAL_SERVER_SERVICES& services) {
  return std::exchange(g_server_services, services);
}

const FATAL_SERVER_SERVICES& fatal_server_services() { return g_server_services; }

FATAL_WINDOW_SERVICES fatal_window_services_set(const FATAL_WINDOW_SERVICES& services) {
  return std::exchange(g_window_services, services);
}

const FATAL_WINDOW_SERVICES& fatal_window_services() { return g_window_services; }

FATAL_LOG_SERVICES fatal_log_services_set(const FATAL_LOG_SERVICES& services) {
  return std::exchange(g_log_services, services);
}

const FATAL_LOG_SERVICES& fatal_log_services() { return g_log_services; }

WIN_FATAL_HOOK win_fatal_hook_set(WIN_FATAL* win, WIN_FATAL_HOOK hook) {
  WIN_FATAL_HOOK previous = win->hook;
  win->hook = hook;
  return previous;
}

void win_fatal_hook_call(WIN_FATAL* win) {
  if (win && win->hook) win->hook(win->owner);
}

void ctx_fatal_teardown(WIN_FATAL* win) {
  if (!win || win->teardown_done) return;
  // Set before the steps run, so a fatal error raised inside one of them does not start the same
  // teardown again.
  win->teardown_done = true;
  const FATAL_SERVICES s = fatal_services();
  win_fatal_hook_call(win);
  GCTX* ctx = win->owner;
  guarded([&] { s.emergency_close(ctx); });
  guarded([&] { s.lock_detach(ctx); });
  guarded([&] { s.app_close(ctx); });
}

void abnormal_termination(const char* message, int32_t code, int end_context) {
  const FATAL_SERVICES s = fatal_services();
  abnormal_termination_ctx(s.current ? s.current() : nullptr, message, code, end_context);
}

void abnormal_termination_ctx(WIN_FATAL* win, const char* message, int32_t code, int end_context) {
  const FATAL_SERVICES s = fatal_services();
  if (t_ending) end_process(FATAL_EXIT_CODE);

  if (is_session(s, win)) {
    // Only the failing context ends.
    char text[FATAL_TEXT_ROOM];
    // snprintf returns the length the full text needs, so the code is appended only when the
    // message fitted. "Disk full" with code 5 gives n = 9 and becomes "Disk full (5)"; a cut
    // message goes out without its code.
    int n = std::snprintf(text, sizeof text, "%s", text_or_empty(message));
    if (code != 0 && n >= 0 && static_cast<std::size_t>(n) < sizeof text)
      std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " (%ld)", static_cast<long>(code));

    WIN_FATAL* self = s.current ? s.current() : nullptr;
    GCTX* failing = win->owner;
    GCTX* reporting = failing;
    // For a generated id the report goes to the calling thread's own context, and both contexts
    // are torn down. Should they be the same one, teardown_done turns the second call into a
    // no-op.
    if (s.generated_id(failing)) {
      reporting = self ? self->owner : nullptr;
      ctx_fatal_teardown(win);
      ctx_fatal_teardown(self);
    } else if (self == win) {
      ctx_fatal_teardown(win);
      if (end_context) {
        if (THREAD_LOCKS* rec = thread_lock_rec()) rec->leave_all();
      }
    }

    const FATAL_SERVER_SERVICES server = fatal_server_services();
    if (reporting && s.is_app_server(reporting)) {
      guarded([&] { server.answer_and_drop(reporting, text); });
      guarded([&] { s.appsrv_release(reporting); });
    } else {
      write_log(reporting, text);
    }

    if (!end_context) return;
    // The context is destroyed here, so nothing below may use reporting, failing or a win that
    // belongs to it.
    if (reporting) guarded([&] { server.delete_context(reporting); });
    rqthread_exit();
    // A thread whose top cannot catch the end takes the process with it.
    if (!plat::current_thread_managed()) end_process(FATAL_EXIT_CODE);
    throw plat::thread_exit{FATAL_SESSION_EXIT_CODE};
  }

  // Set only past the session branch, which can return or unwind while the process runs on; a flag
  // left set there would turn the thread's next fatal error into a process end.
  t_ending = true;
  if (background(s)) {
    char text[FATAL_TEXT_ROOM];
    std::snprintf(text, sizeof text, FATAL_REPORT_FORMAT, text_or_empty(message), static_cast<long>(code));
    write_log(win ? win->owner : nullptr, text);
    // The failing context is torn down before the clean-up releases the
    // main context: tasks still running would otherwise have their views
    // and files released after the layers under them are gone.
    ctx_fatal_teardown(win);
    stop_lock_file(s);
    run_cleanup(s);
    end_process(FATAL_EXIT_CODE);
  }

  // Interactive: close the thread's windows, show the box, end.
  const FATAL_WINDOW_SERVICES windows = fatal_window_services();
  if (windows.win_last_id && windows.win_close_current) {
    int32_t last = 0;
    for (int32_t id; (id = windows.win_last_id()) != 0;) {
      // Ids 7, 5, 5 close two windows and stop at the repeated 5.
      if (id == last) break;  // the window did not close: stop rather than loop
      last = id;
      guarded([&] { windows.win_close_current(); });
    }
  }
  if (message) {
    char code_text[8] = {};
    const char* texts[4] = {FATAL_BOX_PREFIX, message, FATAL_BOX_CODE, code_text};
    int count = 2;
    if (code != 0) {
      // Width 5 leaves room for the NUL in the 8 bytes. Code 12 comes back as "12" padded with
      // blanks and length 2, so the NUL cuts the padding off; 123456 keeps only its last five
      // digits, "23456".
      int32_t len = int_to_str_fixed(code_text, 5, code, 0);
      code_text[len] = '\0';
      count = 4;
    }
    show_box(windows, count, texts);
  }
  ctx_fatal_teardown(win);
  // Here the lock file is stopped only with end_context set, while the background path above stops
  // it regardless.
  if (end_context) stop_lock_file(s);
  run_cleanup(s);
  end_process(FATAL_EXIT_CODE);
}

void abnormal_termination_text(WIN_FATAL* win, const char* message) {
  const FATAL_SERVICES s = fatal_services();
  if (t_ending) end_process(FATAL_EXIT_CODE);
  if (background(s)) {
    // With the end switch set to 1 the call ends the thread or the process, so control does not
    // come back for a session.
    if (is_session(s, win)) {
      abnormal_termination_ctx(win, message, 0, 1);
      return;
    }
    t_ending = true;
    char text[FATAL_TEXT_ROOM];
    std::snprintf(text, sizeof text, FATAL_TEXT_FORMAT, text_or_empty(message));
    write_log(win ? win->owner : nullptr, text);
  } else if (message) {
    // With a null message no box is shown, and the process still ends below.
    t_ending = true;
    const char* texts[2] = {FATAL_BOX_PREFIX, message};
    show_box(fatal_window_services(), 2, texts);
  }
  t_ending = true;
  stop_lock_file(s);
  end_process(FATAL_EXIT_CODE);
}

void abnormal_termination_msg(WIN_FATAL* win, int number, int32_t code) {
  const FATAL_SERVICES s = fatal_services();
  if (t_ending) end_process(FATAL_EXIT_CODE);
  if (background(s)) {
    char text[FATAL_MSG_ROOM + 1] = {};
    int n = 0;
    n = const_text_get(number, text, FATAL_MSG_ROOM);
    // The length is forced into 0 to FATAL_MSG_ROOM: a negative result gives an empty text, and
    // the extra byte of the buffer keeps the NUL in bounds at the upper limit.
    if (n < 0) n = 0;
    if (n > FATAL_MSG_ROOM) n = FATAL_MSG_ROOM;
    text[n] = '\0';
    abnormal_termination_ctx(win, text, code, 1);
    return;
  }
  t_ending = true;
  // The flag is already set, so a fatal error raised while showing the message exits with
  // FATAL_EXIT_CODE instead of FATAL_MSG_EXIT_CODE.
  guarded([&] { s.msg_error_show(number, code, 'E'); });
  fatal_end_shown(win, FATAL_MSG_EXIT_CODE);
}

void fatal_end_shown(WIN_FATAL* win, int exit_code) {
  const FATAL_SERVICES s = fatal_services();
  // Set here as well because callers outside the message path may not have set it.
  t_ending = true;
  ctx_fatal_teardown(win);
  run_cleanup(s);
  end_process(exit_code);
}
