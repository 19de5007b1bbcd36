/*
 * Turns printf-style log calls and callbacks from other subsystems into monitor events, and
 * registers those callbacks. Messages, information and debug texts pass through log_text, which
 * asks whether the event would be dropped, formats into a stack buffer and hands the line to
 * flwmtr_event_run. Errors take their own path in flwmtr_verror, because they also go out as a
 * notification and may carry the task path. monitor_install fills one service table per subsystem,
 * so those layers reach the monitor through function pointers and have no route to it before that
 * call.
 */
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/core/fatal.h"
#include "base/sys/timer_tbl.h"
#include "fm/ctx/fm_monitor.h"
#include "gui/frame/startup.h"
#include "monitor/flwmtr.h"
#include "monitor/monitor_services.h"
#include "monitor/profiler/profiler.h"
#include "monitor/remote/flwmtr_remote.h"
#include "monitor/settings/flwmtr_settings.h"
#include "platform/file.h"
#include "repository/apps/app_open.h"
#include "repository/task/task_load.h"
#include "rt/task/task_inst.h"
#include "platform/loggw.h"

namespace {

// Formats at most 9995 characters into a buffer of the caller.
void format_into(char (&buf)[FLWMTR_LINE_ROOM], const char* format, va_list args) {
  // Emptied first, so that a null format, which skips vsnprintf, still leaves a valid empty
  // string.
  buf[0] = '\0';
  if (format) std::vsnprintf(buf, FLWMTR_FORMAT_MAX + 1, format, args);
}

// Common path of the message, information and debug calls. The drop test and the event use the
// same word, so both must change together. args may be consumed here, so a caller cannot format
// from it again.
void log_text(FLWMTR* monitor, int code, const char* format, va_list args) {
  if (flwmtr_event_dropped_early(flwmtr_word(code, 0))) return;  // not formatted in vain
  char buf[FLWMTR_LINE_ROOM];
  format_into(buf, format, args);
  flwmtr_event_run(monitor, flwmtr_word(code, 0), buf);
}

void plain(FLWMTR* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void plain(FLWMTR* f, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_text(f, FLWMTR_MESSAGE, format, args);
  va_end(args);
}

// Forwards each trace-log line of the platform layer as a plain message of
// the calling thread's context.
void trace_line(LOGGW_HANDLE, double, const char* line) {
  // The line is passed as an argument and not as the format, so a percent sign inside it is
  // printed and not read as a conversion.
  if (flwmtr_active()) plain(nullptr, "%s", line);
}

// A milestone line, its text from the constant file when one is open.
void milestone(FLWMTR* f, int number, const char* builtin, const char* argument) {
  // Number 0 means that the line has no constant-file text. A text from the file is used as a
  // format only if it takes the same arguments as the built-in one.
  const char* format = number ? flwmtr_format_checked(flwmtr_window_text(number, builtin), builtin) : builtin;
  char line[FLWMTR_LINE_ROOM];
  // A format without "%s", such as the one of code 80, ignores the extra argument, as printf
  // permits. A null argument prints as nothing.
  std::snprintf(line, FLWMTR_FORMAT_MAX + 1, format, argument ? argument : "");
  plain(f, "%s", line);
}

void error_text(FLWMTR* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void error_text(FLWMTR* f, const char* format, ...) {
  va_list args;
  va_start(args, format);
  flwmtr_verror(f, format, args);
  va_end(args);
}

// The fatal exit's and the timers' error line, on the context's log.
void context_error(GCTX* context, const char* text) {
  // A null context gives a null monitor, which flwmtr_verror replaces with the current one.
  error_text(context ? flwmtr_of(context) : nullptr, "%s", text ? text : "");
}

}  // namespace

void flwmtr_vmsg(FLWMTR* monitor, const char* format, va_list args) {
  log_text(monitor, FLWMTR_MESSAGE, format, args);
}

void flwmtr_vinfo(FLWMTR* monitor, const char* format, va_list args) {
  log_text(monitor, FLWMTR_INFO, format, args);
}

void flwmtr_vdebug(FLWMTR* monitor, const char* format, va_list args) {
  log_text(monitor, FLWMTR_DEBUG, format, args);
}

// Formats without the early drop test of log_text, since the notification goes out whether or not
// the log takes the event. A null monitor is resolved here because its owner is needed for the
// task path.
void flwmtr_verror(FLWMTR* monitor, const char* format, va_list args) {
  FLWMTR* f = monitor ? monitor : flwmtr_current();
  char buf[FLWMTR_LINE_ROOM];
  format_into(buf, format, args);
  // Copied before the path is appended: with the text "Disk full" and the path "Main.Sub" the log
  // gets "Disk full, program : Main.Sub" and the notification gets "Disk full".
  const std::string plain = buf;
  if (monitor_tree_active(f->owner)) {
    char path[FLWMTR_LINE_ROOM] = "";
    monitor_task_path(f->owner, '.', path, sizeof path);
    const size_t used = std::strlen(buf);
    std::snprintf(buf + used, sizeof buf - used, ", program : %s", path);
  }
  flwmtr_event_run(f, flwmtr_word(FLWMTR_ERROR, 0), buf);
  flwmtr_snmp_notify(plain.c_str(), 1, f->owner);
}

// The notification is our own (platform/snmp_trap.h), always present: no
// "module missing" answer exists.
int flwmtr_snmp_notify(const char* text, int severity, GCTX* /*context*/) {
  // Turns the sender's 0 for success into 1, the result that the gateway log hands on to its
  // caller.
  return monitor_snmp_send(severity, text ? text : "") == 0 ? 1 : 0;
}

// Kind 1 sends a notification even while the monitor is inactive; kind 0 logs the text as event
// 51; other kinds do nothing and return 0.
int flwmtr_gateway_log_run(char* text, int id_low, int id_high, int kind, int severity) {
  if (kind == 1) return flwmtr_snmp_notify(text, severity, nullptr);
  if (kind != 0) return 0;
  if (!flwmtr_active()) return 0;
  // The two ints are the halves of a double. Going through uint32_t stops a negative low half from
  // spreading its sign into the high one. For example, high 0xBFF00000 with low 0 gives -1.0.
  const uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(id_high)) << 32) | static_cast<uint32_t>(id_low);
  double id;
  std::memcpy(&id, &bits, sizeof id);
  // Just -1.0 is told apart and selects the main monitor. Another id is not looked up and logs on
  // the current context.
  FLWMTR* f = id == -1.0 ? flwmtr_main() : flwmtr_current();
  flwmtr_event_run(f, flwmtr_word(51, 0), text);
  return 1;
}

// Writes the milestone lines of known engine codes and ignores the others. The result is 0 in
// every case, so it tells the caller nothing about whether a line was logged.
int flwmtr_engine_log_run(GCTX* context, int code, const char* text, int /*number*/) {
  if (!flwmtr_on()) return 0;
  FLWMTR* f = flwmtr_of(context);
  switch (code) {
    case 10: {
      plain(f, "ProcessID is %d", static_cast<int>(::getpid()));
      const std::optional<std::string> dir = plat::dir_current();
      // A directory name of more than 255 bytes leaves the line out; it is not cut.
      if (dir && dir->size() <= 255) plain(f, "The current working directory is %s", dir->c_str());
      break;
    }
    case 30: milestone(f, 0, "The INIfile (%s) was successfully opened.", text); break;
    case 60: milestone(f, 2760, "Attempting to open the CTLfile : %s", text); break;
    case 80: milestone(f, 2762, "The CTLfile was successfully opened.", nullptr); break;
    case 90: milestone(f, 2761, "The CTLfile could not be opened.", nullptr); break;
    case 140:
      milestone(f, 2767, "Invalid USER/PASSWORD : Execution of application will be terminated. \n", nullptr);
      break;
    case 141: milestone(f, 0, "Starts Loading Component : %s", text); break;
    case 142: milestone(f, 0, "Ends Loading Component : %s", text); break;
    case 999:
      plain(f, "Process %ld Exiting Quarn", static_cast<long>(::getpid()));
      plain(f, "%s", "------------------------------------------");
      break;
    default: break;
  }
  return 0;
}

void monitor_install() {
  LOG_SERVICES log;
  log.event = flwmtr_event_run;
  log.msg = flwmtr_vmsg;
  log.error = flwmtr_verror;
  log.info = flwmtr_vinfo;
  log.debug = flwmtr_vdebug;
  log.engine_log = flwmtr_engine_log_run;
  log.gateway_log = flwmtr_gateway_log_run;
  log_services_set(log);
  LOGGW_SERVICES trace;
  trace.line = trace_line;
  loggw_services_set(trace);
  FATAL_LOG_SERVICES fatal;
  fatal.error_log = context_error;
  fatal_log_services_set(fatal);
  TIMER_LOG_SERVICES timers;
  timers.error_log = context_error;
  timer_log_services_set(timers);
  // The task loader's and the task instances' lines: debug texts of their
  // context's monitor.
  TASKDEF_TRACE_SERVICES defs;
  // Both links of the chain may be null. flwmtr_of then receives a null context, just as in
  // flwmtr_current().
  defs.trace = [](CTL_STACK* stack, const char* line) {
    GCTX* owner = stack && stack->owner ? stack->owner->owner : nullptr;
    flwmtr_debug(flwmtr_of(owner), "%s", line);
  };
  taskdef_trace_services_set(defs);
  TASK_INST_TRACE_SERVICES inst;
  inst.trace = [](GCTX* context, const char* line) {
    if (flwmtr_active()) flwmtr_debug(flwmtr_of(context), "%s", line);
  };
  // Same condition as in the trace callback above, offered separately so that it can be asked
  // before a line is built.
  inst.taking = [] { return flwmtr_active(); };
  task_inst_trace_services_set(inst);
  // The data layer's DBMS start and DBMS error report.
  FM_MONITOR_SERVICES data;
  data.dbms_log = flwmtr_logmsg_on;
  data.close = [] { flwmtr_main()->stop(); };
  fm_monitor_services_set(data);
  profiler_install();
  // The start-up's and the main frame's: the log files take their names
  // from the settings; "LoadMonitor" starts the monitor with the engine (its
  // settings read, in file mode no window); the remote channel; the
  // application's breakpoints.
  STARTUP_MONITOR_SERVICES start;
  start.log_names_init = flwmtr_log_names_init;
  start.log_names_free = flwmtr_log_names_free;
  start.monitor_settings_load = [] {
    // The 0 means not quiet: the settings are loaded and the logging switch goes on.
    if (FLWMTR* f = flwmtr_main()) f->start(0);
  };
  start.monitor_stop = [] { flwmtr_main()->stop(); };
  start.monitor_remote_open = flwmtr_remote_open;
  start.monitor_remote_close = flwmtr_remote_close;
  start.monitor_app_opened = flwmtr_app_opened;
  start.monitor_app_closing = flwmtr_app_closing;
  startup_monitor_services_set(start);
}
