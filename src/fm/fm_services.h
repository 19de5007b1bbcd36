// What the data layer asks of the layers above it: the frame and start-up
// (background mode), the task runtime (the running task, its transaction
// state and exit codes, the context's words and timers) and the message
// sink of a context. The flow monitor's entries are FM_MONITOR_SERVICES
// (fm/ctx/fm_monitor.h); what it asks of the window system (the error box,
// the status line) and of the screens (the database log-on dialog, the DBMS
// error dialog and its switch) waits in FM_WINDOW_SERVICES and
// FM_SCREENS_SERVICES below.
//
// The task runtime fills FM_SERVICES at start-up, before any thread starts
// (fm_services_install, rt/data_layer_install.h, the one function that
// answers it; the table is copied); fm_services_set returns the previous
// one. Each entry says who answers it; an entry the runtime cannot answer
// yet says why, and what happens while it is empty.
#pragma once

#include <cstdint>

class GCTX;
class TIMER_TBL;
struct DSRC_DEF;
struct FM_OPEN_FILE;
struct VAL_BUF;

struct FM_SERVICES {
  // ---- frame and process ----
  // The engine runs without a user interface (the application server and
  // every background context): the environment's background switch.
  bool (*background_mode)() = nullptr;
  // GCTX::is_app_server: the context serves a remote session.
  bool (*is_app_server)(GCTX* ctx) = nullptr;
  // Waits that many milliseconds while the context's timers and internal
  // events keep running (the calling thread's context when null; without
  // any context the thread sleeps).
  void (*wait_ms)(GCTX* ctx, int32_t ms) = nullptr;

  // ---- the context's message sink ----
  // Shows system message `number` of the constant file with an extra text
  // (may be null) through the context's message sink; one marked for_log,
  // or one without a context, goes to the error log instead.
  void (*msg_show)(GCTX* ctx, int32_t number, const char* extra, bool for_log) = nullptr;
  // MSG_SINK::show_text: a plain text through the context's message sink
  // (the calling thread's when null; without any context, the error log).
  void (*msg_show_text)(GCTX* ctx, const char* text) = nullptr;

  // ---- task runtime ----
  // The kind letter of the current runtime task ('B', 'O', 'R', ...), 0
  // when there is none.
  char (*task_kind)(GCTX* ctx) = nullptr;
  // The running task's transaction is in state 2 or 3 (false while no task
  // runs).
  bool (*task_trans_pending)(GCTX* ctx) = nullptr;
  // RT::exit_code_set_mode: a pending exit code for the running task
  // (nothing while no task runs).
  void (*exit_code_set)(GCTX* ctx, int32_t final_status, int32_t first_status, int32_t extra, char letter) = nullptr;
  // RT::in_transaction: the current task is inside an open transaction of
  // that mode letter (255: any).
  bool (*rt_in_transaction)(GCTX* ctx, int letter) = nullptr;
  // RT::position_renew: a record of the table moved from the old position
  // to the new one (the deferred flush wrote it, or gave it back after a
  // rollback); the current task's copies of the position follow it.
  void (*task_pos_moved)(GCTX* ctx, const VAL_BUF* old_pos, const VAL_BUF* new_pos, const FM_OPEN_FILE* table) =
      nullptr;
  // rt_trans_note: a data file opened or reopened inside the runtime's
  // active transaction. None: the runtime keeps nothing of the note yet
  // (tests/support/unwired_services.txt); nothing is noted.
  void (*rt_trans_note)(GCTX* ctx, const DSRC_DEF* def, const char* old_letters, const char* new_letters,
                        bool first_open) = nullptr;
  // The runtime's active transaction forbids a nested open of a data file
  // to reopen it with stronger letters (the open answers 15). None: the
  // runtime does not say which transaction forbids it yet
  // (tests/support/unwired_services.txt); the reopen is made.
  bool (*rt_trans_forbids_reopen)(GCTX* ctx) = nullptr;
  // RT::db_trans_request: the runtime's database-level transaction of the
  // context (kind 5 begins one, 6 commits it, 7 rolls it back); non-zero
  // when a begin started one that must be ended (0 without a context: no
  // begin, nothing to end).
  int (*db_trans_request)(GCTX* ctx, int32_t kind) = nullptr;
  // The running task's own error-policy letter: its transaction's mode
  // letter, else the task's own; 'A' while no task runs.
  char (*task_policy_letter)(GCTX* ctx) = nullptr;
  // The environment's missing-table retry word: an insert or cursor open
  // is repeated once after a missing table was handled. None: no key of the
  // settings names it yet (tests/support/unwired_services.txt); no repeat.
  int32_t (*missing_table_retry)(GCTX* ctx) = nullptr;
  // The context's timer table (null without a context: no time-out).
  TIMER_TBL* (*timer_table)(GCTX* ctx) = nullptr;
  // The context's id (0 without a context).
  double (*context_id)(GCTX* ctx) = nullptr;

  // The name of the current application's data source of a number (what a
  // temporary table is reported as), into out; its length, 0 when the
  // application has none (the table's own name is shown then).
  int32_t (*app_dsrc_name)(GCTX* ctx, uint32_t number, char* out, int32_t room) = nullptr;
};

FM_SERVICES fm_services_set(const FM_SERVICES& services);
namespace fm_services_detail {
extern FM_SERVICES installed;  // fm_services_set
}
// The installed services (inline: every record operation asks for them).
inline const FM_SERVICES& fm_services() { return fm_services_detail::installed; }

// What the data layer asks of the window system. None: it is not built yet.
struct FM_WINDOW_SERVICES {
  // A system-modal error box without a title. None: the text goes to the
  // trace log.
  void (*error_box)(const char* text) = nullptr;
  // A text in the status bar (nothing in background mode). None: nothing is
  // shown.
  void (*status_line)(GCTX* ctx, const char* text) = nullptr;
};
FM_WINDOW_SERVICES fm_window_services_set(const FM_WINDOW_SERVICES& services);
const FM_WINDOW_SERVICES& fm_window_services();

// What the data layer asks of the task screens. None: they are not built
// yet.
struct FM_SCREENS_SERVICES {
  // The database log-on dialog: user and password (rooms of the buffers
  // given) are shown and replaced by what was typed; non-zero when
  // confirmed. None: 0, cancelled.
  int (*db_login_dialog)(GCTX* ctx, char* user, int32_t user_room, char* password, int32_t password_room,
                         const char* database, const char* server) = nullptr;
  // Built-in dialog 52 (the DBMS error dialog) with the message text in
  // item 3 (may be null) and the DBMS text in item 2, after a repaint, run
  // until closed. None: nothing is shown.
  void (*dbms_error_dialog)(GCTX* ctx, const char* message, const char* dbms_text) = nullptr;
  // The environment's error-dialog switch: DBMS errors of interface-A
  // gateways also open the DBMS error dialog. None: off.
  bool (*error_dialog_on)(GCTX* ctx) = nullptr;
};
FM_SCREENS_SERVICES fm_screens_services_set(const FM_SCREENS_SERVICES& services);
const FM_SCREENS_SERVICES& fm_screens_services();

// What the data layer asks of the request layer (src/request/mrg), which
// stands above the task runtime that answers FM_SERVICES: a table of its
// own, installed whole by reply_out_services_install.
struct FM_SERVER_SERVICES {
  // Adds a text to the output of the application server's reply.
  void (*server_output)(GCTX* ctx, const char* text) = nullptr;
};
FM_SERVER_SERVICES fm_server_services_set(const FM_SERVER_SERVICES& services);
const FM_SERVER_SERVICES& fm_server_services();

// FM_SERVICES::background_mode of the installed table.
bool fm_background_mode();
// A text to the trace log (the activity log's stand-in while no monitor is
// installed).
void fm_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
