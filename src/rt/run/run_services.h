// What the task call, the task run and the runtime object ask of the parts
// of the runtime above the run layer (the task instance's load, start and
// close, the loops, the runtime event and the handler runner, the position
// cache) and the program call by reference: RUN_SERVICES, answered whole by
// rt_run_services_install (rt/run_table.h), once at start-up before any
// thread starts. What they ask of the application server is
// RUN_SERVER_SERVICES; what they ask of the layers not built yet (the
// frame, the status bar and help of the window system; the browser
// client's loop and messages) waits in tables of their own, whose entries
// say what happens while they are missing.
#pragma once

#include <cstdint>

#include "props/pack/prop_values.h"

class GCTX;
class CTL_APP;
struct TASK_DEF;
struct RT_TASK;
struct CALL_ARGS;
struct DSRC_DEF;
struct RT_FILE_ENTRY;
struct HELP_ENTRY;

// A called task's header, as the call reads it.
struct TASK_CALL_HEADER {
  char kind = 'B';          // 'O' online, 'B' batch, 'R' browser client
  int32_t definition = 1;   // a subtask's definition word; 0 = no definition
  uint32_t flags = 0;       // a program entry's flags word
  COMP_REF right{0, COMP_OWN};  // the right the call needs
};

inline constexpr uint32_t PRG_FLAG_NOT_CALLABLE = 0x800000;

struct RUN_SERVICES {
  // ---- the task instance (rt's task install, the view, the sorts) ----
  // Loads the called task as the new current level with its runtime task
  // record (task id from the runtime's counter; it keeps the argument
  // list). 0 when it failed (it reports its own message; the call then
  // releases the list).
  int32_t (*task_load)(GCTX* ctx, int32_t option, COMP_REF ref, int32_t program, int32_t reserved,
                       CALL_ARGS* args, int32_t level, int32_t level_given, int32_t call_kind,
                       int32_t entry) = nullptr;
  // Task initialisation: 0 when the task failed to start.
  int32_t (*task_init)(GCTX* ctx, int32_t level, int32_t call_kind, int32_t entry) = nullptr;
  // Ends the current task and removes its level.
  void (*task_close)(GCTX* ctx, int32_t close_option, int32_t mode_flag, int32_t level, int32_t level_given,
                     int32_t call_kind, int32_t entry) = nullptr;

  // ---- the loops ----
  // The online task mode loop and the batch record cycle.
  void (*online_loop)(GCTX* ctx) = nullptr;
  void (*record_cycle)(GCTX* ctx) = nullptr;
  // The main program's task suffix (unit runner, level 'T', kind 'S').
  void (*main_suffix_run)(GCTX* ctx) = nullptr;
  // The view refresh of the context's current task and the tasks below it
  // (the keep-view flag and the subtask mode of the loop's refresh): 0 or
  // the refresh's result.
  int32_t (*views_refresh)(GCTX* ctx, int keep, int mode) = nullptr;

  // ---- the runtime event and the handler runner ----
  // Makes and releases the members of a context that the dispatch layer
  // and the operation engine own (GCTX::handler_run, GCTX::snapshot,
  // RT::event).
  void (*members_make)(GCTX* ctx) = nullptr;
  void (*members_release)(GCTX* ctx) = nullptr;
  // A copy of the context's runtime event and pending handler, and its put
  // back (which frees the copy; the members' release frees a copy never
  // put back).
  void* (*event_state_save)(GCTX* ctx) = nullptr;
  void (*event_state_restore)(GCTX* ctx, void* saved) = nullptr;
  // The event callback registered at init and unregistered at term.
  void (*callback_register)(GCTX* ctx) = nullptr;
  void (*callback_unregister)(GCTX* ctx) = nullptr;

  // The position cache forgets that it holds the first and the last record
  // (the cache lies above the operations).
  void (*pos_cache_first_last_forget)(RT_TASK* rt) = nullptr;

  // ---- the applications ----
  // The header of program n (1-based) of an application, with the program
  // count.
  bool (*program_header)(GCTX* ctx, CTL_APP* app, int32_t n, TASK_CALL_HEADER* out) = nullptr;
  // The by-reference program call of program n of the current application
  // (result 1 or 5: the main program asks to end).
  int32_t (*program_call)(GCTX* ctx, int32_t program) = nullptr;
  // Binds a component application to the context. None: nothing.
  void (*app_bind)(GCTX* ctx, int32_t app) = nullptr;
  // Closes the applications of the default context (three passes). None:
  // nothing.
  void (*apps_close)(GCTX* ctx) = nullptr;
};

// What they ask of the window system. None: it is not built yet.
struct RUN_WINDOW_SERVICES {
  // ---- the status bar and the help windows ----
  // Pushes a text on the status bar, pops it, and lets it show its default
  // text. None: nothing.
  void (*status_push)(GCTX* ctx, const char* text) = nullptr;
  void (*status_pop)(GCTX* ctx) = nullptr;
  void (*status_default)(GCTX* ctx) = nullptr;
  // Shows an internal help entry ('I'). None: nothing.
  void (*help_internal_show)(GCTX* ctx, HELP_ENTRY* entry) = nullptr;
  // Windows help: file, command, and its context as a number (commands 1,
  // 3 and 4) or a text. None: nothing.
  void (*help_windows)(GCTX* ctx, const char* file, int32_t command, int32_t context_number,
                       const char* context_text) = nullptr;

  // ---- the frame ----
  // The frame's menu state; the previous one. None: 0.
  int32_t (*menu_state_set)(GCTX* ctx, int32_t state) = nullptr;
  // The window layer forgets its last clicked control. None: nothing.
  void (*click_forget)(GCTX* ctx) = nullptr;
};
RUN_WINDOW_SERVICES run_window_services_set(const RUN_WINDOW_SERVICES& services);
const RUN_WINDOW_SERVICES& run_window_services();

// What they ask of the browser client. None: it is not built yet.
struct RUN_BROWSER_SERVICES {
  // The internal-event loop of browser-client tasks and server-reached
  // batches (0 go on, 1 ended, 2 stays open, 3 no task left). None: 1.
  int32_t (*task_stage)(GCTX* ctx, int32_t mode) = nullptr;
};
RUN_BROWSER_SERVICES run_browser_services_set(const RUN_BROWSER_SERVICES& services);
const RUN_BROWSER_SERVICES& run_browser_services();

// The application server's part: the execution path of a context's task
// tree dump (the abnormal end of its tasks) handed to the context's
// application-server object, and event 420's remaining time. Answered whole by the request layer's
// installer; nothing without it (tests of this layer alone).
struct RUN_SERVER_SERVICES {
  void (*exec_path_set)(GCTX* ctx, const char* path) = nullptr;
  // Event 420: the milliseconds the context table gives the context before
  // it ends (-1: no deadline).
  int32_t (*remaining_ms)(GCTX* ctx) = nullptr;
};
RUN_SERVER_SERVICES run_server_services_set(const RUN_SERVER_SERVICES& services);
const RUN_SERVER_SERVICES& run_server_services();

// Event 420's message, asked of the browser client. None: it is not built
// yet.
struct RUN_SERVER_BROWSER_SERVICES {
  // Shows the remaining-time message: to the browser client (for the task
  // id) when the runtime serves one, else in an error message box. None:
  // nothing shown.
  void (*remaining_show)(GCTX* ctx, const char* text) = nullptr;
};
RUN_SERVER_BROWSER_SERVICES run_server_browser_services_set(const RUN_SERVER_BROWSER_SERVICES& services);
const RUN_SERVER_BROWSER_SERVICES& run_server_browser_services();

// Installs the table (copied); returns the previous one. Called before any
// thread starts.
RUN_SERVICES run_services_set(const RUN_SERVICES& services);
const RUN_SERVICES& run_services();
