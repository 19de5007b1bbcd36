// What the task call, the task run and the runtime object ask of the layers
// above the runtime and of those not built yet: of the application server
// the execution path and event 420's deadline (RUN_SERVER_SERVICES); of the
// window system the status bar, help and the frame (RUN_WINDOW_SERVICES);
// of the browser client its loop and messages (RUN_BROWSER_SERVICES,
// RUN_SERVER_BROWSER_SERVICES), whose entries say what happens while they
// are missing. The parts of the runtime itself are called directly.
#pragma once

#include <cstdint>

class GCTX;
struct HELP_ENTRY;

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
