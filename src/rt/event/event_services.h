// What the event manager asks of the layers above it, one table per
// provider:
//   EVENT_FRAME_SERVICES   the frame: its status line (the frame's start-up
//                          installer, startup_services_install, gui/frame)
//   EVENT_WINDOW_SERVICES  the window system (not built): the message wait,
//                          the focus tracker, the status bar's fields, the
//                          menus, the beep, the current task's leave request
//   EVENT_SCREENS_SERVICES  the screen layer (not built)
//   EVENT_QUEUE_SERVICES   the application server's registry of per-context
//                          queues (ctx_mgr_services_install, request/mrg)
// The runtime above the event manager is reached without a table: the
// context's dispatch records hang themselves on its event manager
// (EVENT_DISPATCH, event_ctx.h), the message sink holds its event manager
// (msg_sink.h) and the frame's hook is given it (frame_event_hook).
//
// Each is installed whole, once at start-up before any thread starts, by
// its provider's installer (tests override entries over it); an entry
// whose provider is not built says what happens while it is missing.
#pragma once

#include <cstdint>

class GCTX;
class EVENT_Q;

// The focus a wait keeps (the focus tracker's arguments, passed through).
struct EVENT_FOCUS {
  void* record = nullptr;
  int32_t control = 0;
  void* window = nullptr;
};

// The action picker's candidates, prepared for the dialog: per category
// (9) the actions sorted by name, and the categories' message numbers.
struct ACTION_PICKER;

// What the event manager asks of the frame. Answered whole by the frame's
// start-up (startup_services_install, gui/frame).
struct EVENT_FRAME_SERVICES {
  // Shows a non-empty line on the status line: the window system's status
  // line while a window is there (STARTUP_WINDOW_SERVICES::status_line_show),
  // else the frame's background line (standard error and the error log).
  void (*status_line_show)(GCTX* ctx, const char* text, int32_t length, int32_t option, bool special) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before any
// thread starts.
EVENT_FRAME_SERVICES event_frame_services_set(const EVENT_FRAME_SERVICES& services);
const EVENT_FRAME_SERVICES& event_frame_services();

// What the event manager asks of the window system, which is not built:
// its entries are empty until it stands.
struct EVENT_WINDOW_SERVICES {
  // Arms the focus tracker with the focused control of the current task's
  // window, when there is one; whether it armed. None (window system):
  // false.
  bool (*focus_keep_begin)(GCTX* ctx) = nullptr;
  // Arms and disarms the focus tracker with a caller's arguments (the
  // disarm restores the focus). None (window system): nothing.
  void (*focus_track)(GCTX* ctx, const EVENT_FOCUS& focus) = nullptr;
  void (*focus_track_end)(GCTX* ctx) = nullptr;
  // Pumps window messages for up to ms milliseconds (negative: without
  // limit). Keys and characters become input records posted with
  // EVENT_CTX::input_post or written into the current input. 1 when input
  // arrived or a window asked for event processing; 0 on time-out and, with
  // stop_on_queue, as soon as the main queue holds an item. None (window
  // system): the wait sleeps until the main queue holds an item or the
  // time passed, and answers 0.
  int (*gui_wait)(GCTX* ctx, int32_t ms, bool stop_on_queue) = nullptr;
  // Drops the temporary status-line message. None (window system): nothing.
  void (*status_temp_clear)(GCTX* ctx) = nullptr;
  // The insert field: 0 hides, 1 insert, 2 overwrite. None (window system):
  // nothing.
  void (*status_insert_show)(GCTX* ctx, int state) = nullptr;
  // The action-34 field on or off. None (window system): nothing.
  void (*status_action34_show)(GCTX* ctx, bool on) = nullptr;
  // The label field: 0 clears, 1 action 35's label, 2 action 212's. None
  // (window system): nothing.
  void (*status_label_show)(GCTX* ctx, int kind) = nullptr;
  // The warning beep (500 Hz, 50 ms in background mode, else the default
  // message beep). None (window system): silence.
  void (*win_beep)(GCTX* ctx) = nullptr;
  // Menu entries and toolbar button of an action enabled or disabled.
  // None (window system): nothing.
  void (*action_ui_update)(GCTX* ctx, int32_t code, bool enabled) = nullptr;
  // Recomputes the enabled state of the frame's current menu, recursively.
  // None (window system): nothing.
  void (*menu_refresh)(GCTX* ctx) = nullptr;
  // When the frame's current menu is its menu 10: the enabled entry whose
  // accelerator is the key code (sub-menus searched), as its number and
  // type. None (window system): false (no accelerators).
  bool (*menu_accel_find)(GCTX* ctx, int32_t key, int32_t* entry, int32_t* type) = nullptr;
  // Raises a menu entry's own action at once. None (window system): nothing.
  void (*menu_entry_raise)(GCTX* ctx, int32_t entry) = nullptr;
  // Shows the frame's popup menu at a client position of the MDI client
  // area. None (window system): nothing.
  void (*popup_menu_show)(GCTX* ctx, int32_t x, int32_t y) = nullptr;
  // Width of the MDI client area. None (window system): 0.
  int32_t (*mdi_client_width)(GCTX* ctx) = nullptr;
  // The current task asks to leave: in per-application mode, one of the
  // two leave flags of the current task; the event wait stops on it. None
  // (the window system's per-application mode): false.
  bool (*task_leave_requested)(GCTX* ctx) = nullptr;
};

EVENT_WINDOW_SERVICES event_window_services_set(const EVENT_WINDOW_SERVICES& services);
const EVENT_WINDOW_SERVICES& event_window_services();

// What the event manager asks of the screen layer, which is not built: its
// entries are empty until it stands.
struct EVENT_SCREENS_SERVICES {
  // An event dropped as disabled asked for it: the top screen window's
  // cached item list reset, its current item repainted and its window's
  // marking flag set to 1. None (screens): nothing.
  void (*screen_dropped_refresh)(GCTX* ctx) = nullptr;
  // Runs the action picker (built-in dialog 59) over the candidates; the
  // chosen action, or the preselected one when cancelled. None (screens):
  // the preselected one.
  int32_t (*action_picker_dialog)(GCTX* ctx, const ACTION_PICKER& picker, int32_t preselected) = nullptr;
};

EVENT_SCREENS_SERVICES event_screens_services_set(const EVENT_SCREENS_SERVICES& services);
const EVENT_SCREENS_SERVICES& event_screens_services();

// The application server's registry of per-context queues: its lock, the
// number of queues, the queue of a context id (created when asked; else
// null when absent), and the removal (and destruction) of a context's
// queue. Answered whole by the broker's CTX_QUEUES
// (ctx_mgr_services_install, request/mrg).
struct EVENT_QUEUE_SERVICES {
  void (*ctx_queue_lock)() = nullptr;
  void (*ctx_queue_unlock)() = nullptr;
  int32_t (*ctx_queue_count)() = nullptr;
  EVENT_Q* (*ctx_queue_get)(double context_id, bool create) = nullptr;
  void (*ctx_queue_drop)(double context_id) = nullptr;
};

EVENT_QUEUE_SERVICES event_queue_services_set(const EVENT_QUEUE_SERVICES& services);
const EVENT_QUEUE_SERVICES& event_queue_services();
