// The views of a task definition's handler table and user events that
// dispatch reads, and what it asks of the layers not built yet, one table
// per layer: DISPATCH_WINDOW_SERVICES, the window system's (a task's
// window, its notification masks, the current window and a kept window's
// close); DISPATCH_SCREENS_SERVICES, the screens' (a screen snapshot's
// copies freed). Their entries are empty until the layer stands (tests
// install their own); each entry says what happens while it is missing.
// The context's own records (dispatch state, evaluator, timer table,
// application stack, exit letter) are read from the context itself; the
// handler table and the user events from the definition itself
// (task_handlers.h); a field's COM class from its properties, a class's
// name through the properties' table, the server's deadline through the
// runtime's server table.
#pragma once

#include <cstdint>

#include "props/pack/prop_values.h"

class GCTX;
class EXP_CTX;
class TIMER_TBL;
class TriggerClass;
struct TASK_DEF;
struct RT_TASK;
struct HANDLER_DEF;
struct EVENT_VALUES;
struct DISPATCH_STATE;

// One entry of a task definition's handler table, as dispatch reads it.
struct HANDLER_VIEW {
  const HANDLER_DEF* def = nullptr;  // the entry itself: what a match answers
  char kind = 0;                     // 'U': an event handler
  char level = 0;                    // 'H': a user handler section
  int32_t form_id = -1;              // -1: none; -3: the task's own form
  int32_t object = -1;               // control id; -1: not bound
  char scope = 'S';                  // 'T', 'S' or 'G'
  int32_t enabled = 'Y';             // value or expression: negative = expression -enabled, else 'Y' true
  const TriggerClass* trigger = nullptr;  // the event the handler waits for
};

// One user event of a task definition.
struct USER_EVENT_VIEW {
  char force_exit = 'N';
  const TriggerClass* trigger = nullptr;  // the event that raises it
  const char* public_name = nullptr;      // 30 characters, blank padded; null: none
  int32_t is_public = 0;
  const char* description = nullptr;      // in the task's text pool; null: none
  int32_t description_length = 0;
};

// What dispatch asks of the window system.
struct DISPATCH_WINDOW_SERVICES {
  // The runtime task's window is open. None: false (no mask is set).
  bool (*window_open)(GCTX* ctx, const RT_TASK* rt) = nullptr;
  // The form item with the control id: -1 when the form has none, 0 when it
  // does not stand inside a table, else the table's row count. None: -1.
  int32_t (*control_rows)(GCTX* ctx, const RT_TASK* rt, int32_t control_id) = nullptr;
  // The notification mask of the window (control id -1: window property
  // 66) or of the control on the row (1-based; control property 200), and
  // its write. None: 0 / nothing.
  uint32_t (*mask_get)(GCTX* ctx, const RT_TASK* rt, int32_t control_id, int32_t row) = nullptr;
  void (*mask_set)(GCTX* ctx, const RT_TASK* rt, int32_t control_id, int32_t row, uint32_t mask) = nullptr;
  // The current window, its selection and the close of a kept window.
  // None: 0 / nothing / nothing.
  int32_t (*window_current)(GCTX* ctx) = nullptr;
  void (*window_select)(GCTX* ctx, int32_t window) = nullptr;
  void (*window_close)(GCTX* ctx, int32_t window) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before any
// thread starts.
DISPATCH_WINDOW_SERVICES dispatch_window_services_set(const DISPATCH_WINDOW_SERVICES& services);
const DISPATCH_WINDOW_SERVICES& dispatch_window_services();

// What dispatch asks of the screens.
struct DISPATCH_SCREENS_SERVICES {
  // Releases a screen snapshot's control table and form copy. None:
  // nothing (the snapshot held none).
  void (*snap_free)(GCTX* ctx, void* controls, void* form) = nullptr;
};

DISPATCH_SCREENS_SERVICES dispatch_screens_services_set(const DISPATCH_SCREENS_SERVICES& services);
const DISPATCH_SCREENS_SERVICES& dispatch_screens_services();
