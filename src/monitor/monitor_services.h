// What the activity log asks of the monitor window and the background view.
// Contexts, their task trees, the constant file's texts, the SNMP
// notification and the remote channel are direct calls (monitor_ctx.cpp,
// flwmtr_texts.cpp, remote/). The window and
// the background view wait for the window system; their entries say what
// happens while they are empty.
#pragma once

#include <cstdint>

class GCTX;

struct MONITOR_SERVICES {
  // ---- engine ----
  // The error beep. None (the window system is not built): silent.
  void (*beep)() = nullptr;

  // ---- monitor window ----
  // Hands an event to the window thread and waits until it has formatted it
  // (FLWMTR::format_event, pass 1). None: window mode shows nothing.
  void (*window_event)(GCTX* owner, int word, void* data) = nullptr;
  // Adds a line at the end of the window's list and selects it; item_data:
  // bit 0 a client line, bit 1 the colour phase. None: nothing is shown.
  void (*window_line)(const char* line, int item_data) = nullptr;
  // Starts the window thread (a start in window mode). None: no window.
  void (*window_start)() = nullptr;
  // Releases the window's resources and ends its thread (the last stop).
  // None: nothing.
  void (*window_stop)() = nullptr;
  // A flow operation in window mode: stepping and breakpoints decide
  // whether to stop there. None: no stop.
  void (*operation_check)(GCTX* owner, int location_key) = nullptr;
  // An event of code 11 or more: (re)arms the variables window's refresh
  // when it is open. None: nothing.
  void (*vars_refresh_arm)() = nullptr;

  // ---- background contexts ----
  // Whether the context's lines are shown now. None: 1.
  int (*context_visible_now)(GCTX* context) = nullptr;
  // Whether the newest context-list entry is shown. None: 1.
  int (*context_visible_last)() = nullptr;
  // Whether the context with that id was released. None: 0.
  int (*context_terminated)(double id) = nullptr;
  // Registers the id with status "r", refreshes the contexts dialog and
  // opens a new run in the background cache. None: nothing.
  void (*context_register)(double id) = nullptr;
  // Sets the status letter of the context with that id. None: nothing.
  void (*context_status)(double id, char status) = nullptr;
  // Stores the user and host of the context's last request. None: nothing.
  void (*context_update)(double id, const char* user, const char* host) = nullptr;
  // Removes every context-list entry (the last stop). None: nothing.
  void (*contexts_clear)() = nullptr;
  // Stores a window line in the background cache. None: nothing.
  void (*cache_append)(GCTX* owner, const char* line) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before
// threads start (start-up, or a test's own set-up).
MONITOR_SERVICES monitor_services_set(const MONITOR_SERVICES& services);
const MONITOR_SERVICES& monitor_services();
