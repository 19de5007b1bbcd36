// What handler dispatch asks of the parts not built into it: the loaded
// task definitions' COM classes and field names, the operation dispatcher
// that runs a handler, and the window layer's notification masks. The
// context's own records (dispatch state, evaluator, timer table,
// application stack, exit letter) are read from the context itself.
//
// Installed once at start-up, before any thread starts, by
// dispatch_services_set (tests install their own); each entry says what
// happens while it is missing.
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

struct DISPATCH_SERVICES {
  // (The handler table and the user events are read from the definition
  // itself: task_handlers.h; the COM classes and the server's deadline from
  // the tables below.)
  // ---- the window layer ----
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
  // Releases a screen snapshot's control table and form copy. None:
  // nothing (the snapshot held none).
  void (*snap_free)(GCTX* ctx, void* controls, void* form) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before any
// thread starts.
DISPATCH_SERVICES dispatch_services_set(const DISPATCH_SERVICES& services);

// What dispatch reads of the automation layer: the COM classes of a task's
// fields and their names. Answered whole by com_runtime_install.
struct DISPATCH_COM_SERVICES {
  // The COM class of field field_index of the task (its property
  // PROP_TYPE_COM_CLASS) into out (16 bytes); false when it has none.
  bool (*field_com_class)(GCTX* ctx, const TASK_DEF* task, int32_t field_index, uint8_t* out) = nullptr;
  // The name of a COM class into out (at most width bytes); its length, 0
  // when the class is not known.
  int32_t (*com_class_name)(const uint8_t* class_id, char* out, int32_t width) = nullptr;
};

// What dispatch reads of the application server: event 420's remaining
// time. Answered whole by ctx_mgr_services_install.
struct DISPATCH_SERVER_SERVICES {
  // The milliseconds the application server's context table gives the
  // context before it ends (-1: no deadline).
  int32_t (*remaining_ms)(GCTX* ctx) = nullptr;
  // Shows the remaining-time message: to the browser client (for the task
  // id) when the runtime serves one, else in an error message box. None:
  // nothing shown.
  void (*remaining_show)(GCTX* ctx, const char* text) = nullptr;
};

DISPATCH_COM_SERVICES dispatch_com_services_set(const DISPATCH_COM_SERVICES& services);
DISPATCH_SERVER_SERVICES dispatch_server_services_set(const DISPATCH_SERVER_SERVICES& services);

namespace dispatch_detail {
extern DISPATCH_SERVICES services;
extern DISPATCH_COM_SERVICES com;
extern DISPATCH_SERVER_SERVICES server;
}
inline const DISPATCH_SERVICES& dispatch_services() { return dispatch_detail::services; }
inline const DISPATCH_COM_SERVICES& dispatch_com_services() { return dispatch_detail::com; }
inline const DISPATCH_SERVER_SERVICES& dispatch_server_services() { return dispatch_detail::server; }
