// Fatal exit: ends the process, or in the application server only the failing
// session, after an error the engine cannot recover from.
//
// The foundation does not know the context layers above it; they install
// its tables at start-up, one per provider: FATAL_SERVICES (the runtime),
// FATAL_SERVER_SERVICES (the application server), FATAL_WINDOW_SERVICES
// (the window system) and FATAL_LOG_SERVICES (the flow monitor).
//
// A session's fatal exit with the end-context switch set ends the calling
// thread by throwing plat::thread_exit (code FATAL_SESSION_EXIT_CODE), which
// the runner of plat::thread catches at the thread's top; the other sessions
// run on.
#pragma once

#include <cstddef>
#include <cstdint>

class GCTX;

// Report text formats.
inline constexpr const char* FATAL_REPORT_FORMAT = "ABNORMAL TERMINATION: %s (%ld)";
inline constexpr const char* FATAL_TEXT_FORMAT = "ABNORMAL TERMINATION: %s";
inline constexpr const char* FATAL_BOX_PREFIX = "ABNORMAL TERMINATION: ";
inline constexpr const char* FATAL_BOX_CODE = ", ERROR CODE=";
// Size of the report buffers (with the terminating NUL); longer texts are cut.
inline constexpr std::size_t FATAL_TEXT_ROOM = 200;
// Room for a system message taken by number.
inline constexpr int FATAL_MSG_ROOM = 80;
inline constexpr int FATAL_EXIT_CODE = 1;
inline constexpr int FATAL_MSG_EXIT_CODE = 100;
inline constexpr int FATAL_SESSION_EXIT_CODE = 1;

using WIN_FATAL_HOOK = void (*)(GCTX* ctx);

// The fatal-exit part of a context's window part.
struct WIN_FATAL {
  GCTX* owner = nullptr;      // the context that holds this part
  WIN_FATAL_HOOK hook = nullptr;
  bool teardown_done = false;
};

// What the fatal exit needs of the runtime and the layers below it,
// answered whole by the runtime's fatal_install (rt/services_install.cpp,
// engine_services_install). The entries the exit reaches without a
// context (current, background_mode, lockfile_stop, engine_cleanup) keep a
// default: the allocator's fatal exit also runs in the command-line tools,
// which link the foundation without the start-up. The others are reached
// only for a context, which exists only after the start-up.
struct FATAL_SERVICES {
  // The window part of the calling thread's context (thread-local context
  // slot), or null. Not installed (a tool): no context, so the
  // process-ending paths run.
  WIN_FATAL* (*current)() = nullptr;
  // The process-wide background-mode flag. Not installed (a tool):
  // interactive.
  bool (*background_mode)() = nullptr;
  // GCTX::not_default: a default context exists and ctx is another one.
  bool (*not_default)(GCTX* ctx) = nullptr;
  // The context's id was drawn from the context manager.
  bool (*generated_id)(GCTX* ctx) = nullptr;
  // GCTX::is_app_server.
  bool (*is_app_server)(GCTX* ctx) = nullptr;
  // GCTX::appsrv_release.
  void (*appsrv_release)(GCTX* ctx) = nullptr;
  // Teardown steps: RT::emergency_close of the context's runtime, lock_detach
  // of its record and file locks, app_close of its open application.
  void (*emergency_close)(GCTX* ctx) = nullptr;
  void (*lock_detach)(GCTX* ctx) = nullptr;
  void (*app_close)(GCTX* ctx) = nullptr;
  // lockfile_stop: every lock of the process in the shared lock file, and
  // the lock files closed. Not installed (a tool): skipped.
  void (*lockfile_stop)() = nullptr;
  // The engine clean-up. Not installed (a tool): skipped.
  void (*engine_cleanup)() = nullptr;
  // msg_error_show: system message `number` as an error with the code, on
  // the calling context's message sink.
  void (*msg_error_show)(int number, int32_t code, char kind) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before
// threads start.
FATAL_SERVICES fatal_services_set(const FATAL_SERVICES& services);
const FATAL_SERVICES& fatal_services();

// What a session's fatal exit asks of the application server, answered
// whole by its context table's installer (ctx_mgr_services_install,
// request/mrg). Reached only for a session's context, which exists only
// after the start-up.
struct FATAL_SERVER_SERVICES {
  // APPSRV_CTX::answer_and_drop: adds the text to the session's reply and
  // sends it with status -139.
  void (*answer_and_drop)(GCTX* ctx, const char* text) = nullptr;
  // CTX_MGR::delete_context: out of the server's context table, destroyed.
  void (*delete_context)(GCTX* ctx) = nullptr;
};
FATAL_SERVER_SERVICES fatal_server_services_set(const FATAL_SERVER_SERVICES& services);
const FATAL_SERVER_SERVICES& fatal_server_services();

// What the interactive fatal exit asks of the window system, which is not
// built: its entries are empty until it stands.
struct FATAL_WINDOW_SERVICES {
  // win_last_id: the calling thread's newest window (0: none); win_close(0)
  // closes the current one. None (window system; either): no window is
  // closed.
  int32_t (*win_last_id)() = nullptr;
  void (*win_close_current)() = nullptr;
  // sys_error_box: a system-modal error box showing the texts joined. None
  // (window system): the texts go to stderr as one line.
  void (*sys_error_box)(int count, const char* const* texts) = nullptr;
};
FATAL_WINDOW_SERVICES fatal_window_services_set(const FATAL_WINDOW_SERVICES& services);
const FATAL_WINDOW_SERVICES& fatal_window_services();

// The fatal exit's report line, asked of the flow monitor (monitor_install).
struct FATAL_LOG_SERVICES {
  // flwmtr_error on the context's log sink with the format "%s". Not
  // installed (a command-line tool, without the monitor): the line goes to
  // stderr.
  void (*error_log)(GCTX* ctx, const char* text) = nullptr;
};
FATAL_LOG_SERVICES fatal_log_services_set(const FATAL_LOG_SERVICES& services);
const FATAL_LOG_SERVICES& fatal_log_services();

// The form used by the allocator and most callers: the calling thread's context.
void abnormal_termination(const char* message, int32_t code, int end_context);
// The fatal exit proper. Returns only in background mode, for a context other
// than the default one, with the end-context switch clear.
void abnormal_termination_ctx(WIN_FATAL* win, const char* message, int32_t code, int end_context);
// The form without a code.
void abnormal_termination_text(WIN_FATAL* win, const char* message);
// The form whose message is a system message of the constant file.
void abnormal_termination_msg(WIN_FATAL* win, int number, int32_t code);
// The end of an interactive fatal error already shown to the user: the
// context of this window part torn down, the engine clean-up, then the
// process exits with exit_code.
[[noreturn]] void fatal_end_shown(WIN_FATAL* win, int exit_code);

WIN_FATAL_HOOK win_fatal_hook_set(WIN_FATAL* win, WIN_FATAL_HOOK hook);
void win_fatal_hook_call(WIN_FATAL* win);
// The once-only teardown of the context that holds this window part.
void ctx_fatal_teardown(WIN_FATAL* win);
