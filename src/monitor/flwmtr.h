// The activity log and the error log: the flow-monitor object of a context,
// the process-wide monitor state, the entry that every trace point reaches
// through base/hooks/flwmtr.h, its filters and its line formatter.
//
// An accepted event becomes a line in the monitor window (window mode: the
// context's Monitor2File setting is empty), a line in the activity log file
// (file mode), a line in the error log, an entry of the background cache and
// a message to a remote monitor. All of it runs under one process-wide,
// re-entrant log lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/core/critsec.h"
#include "base/hooks/flwmtr.h"
#include "base/text/mstring.h"
#include "platform/wall_clock.h"

class GCTX;
class ENV_RECORD;

// ---- filter flags -------------------------------------------------------------

enum FLWMTR_FLAG : int {
  FLWMTR_FLAG_BEGIN = 0,        // BeginMSG
  FLWMTR_FLAG_END = 1,          // EndMSG
  FLWMTR_FLAG_TASK = 2,         // TaskMSG: codes 1-8
  FLWMTR_FLAG_FLOW = 3,         // FlowMSG: codes 11-21
  FLWMTR_FLAG_VIEW = 4,         // ViewMSG: codes 22-30
  FLWMTR_FLAG_RECOMPUTE = 5,    // RecomputeMSG: code 31
  FLWMTR_FLAG_OPERATIONS = 6,   // OperationsMSG: code 41
  FLWMTR_FLAG_LOG_BROWSER = 7,  // LogBrowser: events a browser client reported
  FLWMTR_FLAG_LOG = 8,          // LogMSG: code 51
  FLWMTR_FLAG_TRANS_CACHE = 9,  // TransCacheMSG: code 61
  FLWMTR_FLAG_TRIGGER = 10,     // TriggerEvent: code 33
  FLWMTR_FLAG_BACKGROUND = 11,  // BackgroundMSG: codes 97, 98, 100
  FLWMTR_FLAG_DEBUG = 12,       // Debug: code 99
};
inline constexpr int FLWMTR_FLAG_COUNT = 13;
// An event code that no flag gates.
inline constexpr int FLWMTR_FLAG_ALWAYS = -1;
// The pseudo dialog id that stands for the last dialog-backed flag.
inline constexpr int FLWMTR_PSEUDO_ID = 999999;

// The flag index of an options-dialog control id: 1246-1254 give 0-8, 1418
// gives 9, 1255 and the pseudo id 999999 give 10; every other id 0.
int flwmtr_flag_index(int id);
// The settings key of a flag index ("BeginMSG" ... "Debug"), null outside.
const char* flwmtr_flag_key(int index);
// The flag that gates an event code, or FLWMTR_FLAG_ALWAYS.
constexpr int flwmtr_code_flag(int code) {
  if (code >= 1 && code <= 8) return FLWMTR_FLAG_TASK;
  if (code >= 11 && code <= 21) return FLWMTR_FLAG_FLOW;
  if (code >= 22 && code <= 30) return FLWMTR_FLAG_VIEW;
  switch (code) {
    case 31: return FLWMTR_FLAG_RECOMPUTE;
    case 33: return FLWMTR_FLAG_TRIGGER;
    case 41: return FLWMTR_FLAG_OPERATIONS;
    case 51: return FLWMTR_FLAG_LOG;
    case 61: return FLWMTR_FLAG_TRANS_CACHE;
    case 97: case 98: case 100: return FLWMTR_FLAG_BACKGROUND;
    case 99: return FLWMTR_FLAG_DEBUG;
    default: return FLWMTR_FLAG_ALWAYS;
  }
}

// ---- event data -------------------------------------------------------------

// Code 26: a transaction step.
struct FLWMTR_TRANS {
  int32_t kind;  // 1-7
  int32_t count;
};
// Code 41: a flow operation.
struct FLWMTR_FLOW_OP {
  int32_t kind;          // operation kind 1-14; 0 is never shown
  int32_t direction;     // direction letter
  int32_t location_key;  // breakpoint location
  const char* text;      // the operation's text
  int32_t executed;
  const char* alt_text;  // shown when the operation's text is empty
};
// Code 102: a received request: the user (blank-padded, not terminated),
// then the host as a NUL-terminated text.
struct FLWMTR_REQUEST_REC {
  char user[30];
  char host[16];
};
// Events with FLWMTR_CLIENT: the client's text and its time of day
// ("hour:minute:second.millisecond").
struct FLWMTR_CLIENT_EVENT {
  const char* text;
  const char* time;
};

// ---- sizes ----------------------------------------------------------------------

inline constexpr int FLWMTR_TEXT_ROOM = 80;      // numbered and choice texts: 79 characters
inline constexpr int FLWMTR_LINE_ROOM = 10000;   // event texts: 9999 characters
inline constexpr int FLWMTR_FORMAT_MAX = 9995;   // the front ends' formatted texts
inline constexpr int FLWMTR_PATH_ROOM = 262;     // log paths: 261 characters
inline constexpr const char* FLWMTR_ACTIVITY_LOG = "qnflwmtr.log";
inline constexpr const char* FLWMTR_ERROR_LOG = "qnerror.log";

// ---- the flow-monitor object of a context ------------------------------------

struct FLWMTR {
  explicit FLWMTR(GCTX* owner = nullptr);
  FLWMTR(const FLWMTR&) = delete;
  FLWMTR& operator=(const FLWMTR&) = delete;

  GCTX* owner;
  Mstring work;            // task name with its application
  int32_t task_depth = 0;  // tasks loaded and not yet closed while logging was on
  uint16_t nesting = 0;    // open bracketed stages
  char choice_buf[FLWMTR_TEXT_ROOM] = {};
  char msg_buf[FLWMTR_TEXT_ROOM] = {};
  int32_t sent_flags[FLWMTR_FLAG_COUNT] = {};  // last flags sent to the browser client
  int32_t config_sent = 0;
  // Set while a forced event runs on a context whose Monitor2File name is
  // empty: the event is written in file mode.
  int32_t file_override = 0;

  // Constant-file text <number> (at most 79 characters), or the built-in
  // text (empty when there is none) without a constant file or when the
  // file gives the number no text. Valid until the next call.
  const char* text(int number, const char* builtin);
  // The item of choice list <list> for the letter's position in the key
  // letters, else the built-in text. Valid until the next call.
  const char* choice_text(const char* keys, int letter, int list, const char* builtin);
  const char* task_kind_text(int letter);
  const char* task_mode_text(int letter);

  // 1 when the event passes the local (remote 0) or remote (remote 1) flags.
  int flag_test(int word, int remote);
  // Formats one event for a pass (0 or 1 local, 2 remote) and routes the line.
  void format_event(int code, int flags, void* data, int pass, int forced);
  // The event's own text into out; changes the nesting; the time stamp of
  // the line into stamp.
  void event_text(int code, int flags, void* data, int pass, std::string& out, plat::LOCAL_TIME& stamp);

  // Counted start and stop of the monitor (quiet: no window, no settings,
  // the monitor-on switch stays off).
  void start(int quiet);
  void stop();

  // Appends the browser client's flwmtr_config element to out when what the
  // client reports must change; root_unsent: the root task of the context's
  // main application exists and was not yet sent to the client.
  void client_config(Mstring* out, bool root_unsent);

  // The owner's settings and identity.
  ENV_RECORD* env() const;
  // The Monitor2File name: null when the setting is absent.
  const char* monitor2file() const;
  // Window mode: the Monitor2File name is absent or empty.
  bool window_mode() const;
  double context_id() const;
};

// ---- process-wide state -------------------------------------------------------

// A value of the state that the event's pre-check reads without the log
// lock: written under the lock (or before threads start), read relaxed.
// Behaves as an int.
class FLWMTR_SHARED_INT {
 public:
  FLWMTR_SHARED_INT(int value = 0) : value_(value) {}  // NOLINT: used as an int
  FLWMTR_SHARED_INT(const FLWMTR_SHARED_INT& other) : value_(other.load()) {}
  FLWMTR_SHARED_INT& operator=(const FLWMTR_SHARED_INT& other) { return *this = other.load(); }
  FLWMTR_SHARED_INT& operator=(int value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }
  operator int() const { return load(); }  // NOLINT: used as an int
  int load() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> value_;
};

struct FLWMTR_STATE {
  FLWMTR_SHARED_INT forced_once = 0;  // one error or information event is being logged regardless
  int paused = 0;         // the window adds no lines
  int remote_paused = 0;  // lines are not sent to the remote monitor
  int file_on = 0;        // the activity file is written
  int errlog_on = 0;      // the error log is written
  char activity_path[FLWMTR_PATH_ROOM] = {};
  char error_path[FLWMTR_PATH_ROOM] = {};
  int last_local_code = 0;
  int last_remote_code = 0;
  double last_context = -1.0;          // last context id shown in a header
  plat::LOCAL_TIME last_date = {};     // last date of a file-mode line
  int header_phase = 0;                // flips at each header shown in the window
  FLWMTR_SHARED_INT local_flags[FLWMTR_FLAG_COUNT] = {};
  FLWMTR_SHARED_INT remote_flags[FLWMTR_FLAG_COUNT] = {};
};
// Guarded by the log lock; forced_once and the flags are also read without
// it, by the event's pre-check.
FLWMTR_STATE& flwmtr_state();
// The local "LogMSG" flag: the database gateways' own logs go on while the
// monitor runs (the data layer's DBMS-log option).
bool flwmtr_logmsg_on();
// The log lock: held for each event; re-entrant.
CRITSEC* flwmtr_log_lock();
// Sets every process-wide value back to its start (tests).
void flwmtr_state_reset();

// ---- contexts -------------------------------------------------------------------

// The FLWMTR of a context (null: the calling thread's context).
FLWMTR* flwmtr_of(GCTX* context);
FLWMTR* flwmtr_current();
FLWMTR* flwmtr_main();
// Background mode: the engine runs without its interactive frame.
bool flwmtr_background();

// ---- the entry and the routing --------------------------------------------------

// flwmtr_event as installed: the pre-check, then, for an event it cannot
// rule out, the whole algorithm under the log lock.
void flwmtr_event_run(FLWMTR* monitor, int word, void* data);
// The pre-check, without the lock: true only when the locked road would
// certainly do nothing for the event (no line, no service called, no state
// changed). Reads only atomics and the services table.
bool flwmtr_event_dropped_early(int word);
// The locked road alone (flwmtr_event_run without the pre-check).
void flwmtr_event_locked(FLWMTR* monitor, int word, void* data);
// Adds a line to the window (or, for a context that logs to a file while no
// remote monitor is logged in, to the activity file).
void flwmtr_list_add(GCTX* owner, const char* line, int item_data);

// ---- files -----------------------------------------------------------------------

// Decides once whether the activity file and the error log are written, and
// their paths (main context's Monitor2File and GeneralErrorLog, logical
// names translated).
void flwmtr_log_names_init();
void flwmtr_log_names_free();
// Appends the line: bit 0 to the activity log, bit 1 to the error log. With
// trim, the error-log copy keeps the first head_length characters and drops
// the indent_length blanks that follow them.
void flwmtr_file_write(const std::string& line, int write_flags, int trim, size_t head_length,
                       size_t indent_length);

// ---- texts --------------------------------------------------------------------------

// FLWMTR::text on the calling thread's context.
const char* flwmtr_window_text(int number, const char* builtin);
// The name of flow-operation kind 1-14 (constant file), "" otherwise.
const char* flwmtr_op_name(int kind);
// Carriage returns, line feeds and tabs become blanks, in place.
char* flwmtr_cr_to_blank(char* text);
// The candidate when it is empty or takes the same printf arguments as the
// built-in text, else the built-in text.
const char* flwmtr_format_checked(const char* candidate, const char* builtin);

// ---- the front ends ---------------------------------------------------------------

void flwmtr_vmsg(FLWMTR* monitor, const char* format, va_list args);
void flwmtr_verror(FLWMTR* monitor, const char* format, va_list args);
void flwmtr_vinfo(FLWMTR* monitor, const char* format, va_list args);
void flwmtr_vdebug(FLWMTR* monitor, const char* format, va_list args);
// The SNMP notification: 1 when it was sent. A missing SNMP module is
// reported once, as an error on the context (the main one when null).
int flwmtr_snmp_notify(const char* text, int severity, GCTX* context);
int flwmtr_engine_log_run(GCTX* context, int code, const char* text, int number);
int flwmtr_gateway_log_run(char* text, int id_low, int id_high, int kind, int severity);

// ---- the remote monitor's switches -------------------------------------------------

// Remote flag i is bit i of the mask.
void flwmtr_remote_flags_set(int mask);
void flwmtr_remote_pause(int on);
void flwmtr_remote_logged_in(int on);

// Installs the log (LOG_SERVICES), makes the platform trace log one of its
// sources, answers the tables the lower layers declare for it
// (FATAL_LOG_SERVICES, TIMER_LOG_SERVICES, TASKDEF_TRACE_SERVICES,
// TASK_INST_TRACE_SERVICES, FM_MONITOR_SERVICES, STARTUP_MONITOR_SERVICES,
// PROF_SERVICES) whole. Called once at start-up, after
// engine_services_install and before threads start.
void monitor_install();

// ---- what the log reads of a context (monitor_ctx.cpp) ----

// The current task of a context, as the task lines print it.
struct FLWMTR_TASK_INFO {
  char name[30] = {};          // the task definition's name, blank-padded
  int32_t kind_word = 0;       // the definition's kind word (1: loaded as a program)
  int32_t current_record = 0;  // the current task's runtime record is set
  char kind_letter = ' ';      // task kind ('O', 'B', 'R')
  char mode_letter = ' ';      // mode of the runtime task record
  int32_t resident = 0;        // the definition's resident flag (bit 17)
  char app_name[31] = {};      // the current application's name (start application for index 0)
  int32_t has_load_time = 0;
  plat::LOCAL_TIME load_time = {};  // when the runtime task record was loaded
};

// The context's own FLWMTR, made at its first use and freed with the
// context (GCTX::monitor); any thread may ask.
FLWMTR* monitor_of_context(GCTX* context);
// Tasks run on the context's task tree (its selected level is above 0):
// error lines then name the program, and a start takes the tree's depth.
bool monitor_tree_active(GCTX* context);
// The selected level of the context's task tree (task_tree_depth).
int monitor_tree_depth(GCTX* context);
// Fills the current task's description from the task tree's current-task
// block: 0 when no task is current.
int monitor_task_info(GCTX* context, FLWMTR_TASK_INFO* out);
// The path text of the task the context runs (EXP_CTX::task_path_text)
// joined by the separator into out, cut to cap - 1 characters and
// terminated; empty while the context runs no task.
void monitor_task_path(GCTX* context, char separator, char* out, int cap);
// The error lines' SNMP notification to the "SNMPManager" of the settings
// (community "SNMPCommunity", else "public"): 0 sent, 1 not sent (no
// manager set, or the send failed).
int monitor_snmp_send(int severity, const char* text);
