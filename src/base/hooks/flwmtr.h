// The engine's activity log, as every layer reaches it.
//
// Every trace of the engine's own work goes through flwmtr_event: task loads,
// handler stages, record-cycle steps, transactions, tables and files opened,
// gateway log lines, messages and errors. The log itself (filters, texts,
// the activity and error log files, the monitor window and the remote
// monitor) stands at the top of the layer order, in monitor/, which installs
// LOG_SERVICES at start-up; this header only forwards.
//
// Event word: the event code in bits 16-31, FLWMTR_START or FLWMTR_END in
// the low bits, FLWMTR_PROPAGATED for the end of a propagated handler
// event, FLWMTR_CLIENT for an event that a browser client reported.
//
// A null FLWMTR stands for the calling thread's context (the main context
// when the thread has none).
#pragma once

#include <atomic>
#include <cstdarg>

struct FLWMTR;
class GCTX;

inline constexpr int FLWMTR_START = 1;
inline constexpr int FLWMTR_END = 2;
inline constexpr int FLWMTR_PROPAGATED = 4;
inline constexpr int FLWMTR_CLIENT = 8;

// Categories of plain texts.
inline constexpr int FLWMTR_USER_MSG = 96;
inline constexpr int FLWMTR_ERROR = 97;
inline constexpr int FLWMTR_MESSAGE = 98;
inline constexpr int FLWMTR_DEBUG = 99;
inline constexpr int FLWMTR_INFO = 100;
inline constexpr int FLWMTR_RESET_HEADER = 101;
inline constexpr int FLWMTR_REQUEST = 102;
inline constexpr int FLWMTR_VARIABLES = 103;

constexpr int flwmtr_word(int code, int flags) { return static_cast<int>(static_cast<unsigned>(code) << 16) | flags; }
constexpr int flwmtr_code(int word) { return word >> 16; }

// The two process-wide switches: the local monitor is on, a remote monitor
// is logged in. Callers read them without a lock to decide whether to build
// event data at all; only the log sets them.
inline std::atomic<int> flwmtr_switch_on{0};
inline std::atomic<int> flwmtr_switch_remote{0};

inline bool flwmtr_on() { return flwmtr_switch_on.load(std::memory_order_relaxed) != 0; }
inline bool flwmtr_remote_on() { return flwmtr_switch_remote.load(std::memory_order_relaxed) != 0; }
// Either switch: events other than errors and information texts are logged
// only then.
inline bool flwmtr_active() {
  return (flwmtr_switch_on.load(std::memory_order_relaxed) | flwmtr_switch_remote.load(std::memory_order_relaxed)) != 0;
}

// Answered whole by the monitor (monitor_install). The command-line tools
// (tools/) link the layers below the monitor without the start-up and reach
// flwmtr_error there (a task image too big, a damaged control record): in a
// process without the table, event and the front ends send the text of an
// error or information event to the platform trace log, so that none is
// lost silently, and drop the rest (the monitor is never on there).
struct LOG_SERVICES {
  // flwmtr_event: the monitor's flwmtr_event_run.
  void (*event)(FLWMTR* monitor, int word, void* data) = nullptr;
  // The formatting front ends (printf-style) of the monitor.
  void (*msg)(FLWMTR* monitor, const char* format, va_list args) = nullptr;
  void (*error)(FLWMTR* monitor, const char* format, va_list args) = nullptr;
  void (*info)(FLWMTR* monitor, const char* format, va_list args) = nullptr;
  void (*debug)(FLWMTR* monitor, const char* format, va_list args) = nullptr;
  // flwmtr_engine_log: the monitor's milestone lines.
  int (*engine_log)(GCTX* context, int code, const char* text, int number) = nullptr;
  // flwmtr_gateway_log: the monitor's gateway log callback.
  int (*gateway_log)(char* text, int id_low, int id_high, int kind, int severity) = nullptr;
};

// Installs the table (copied); returns the previous one. Called before
// threads start (start-up, or a test's own set-up).
LOG_SERVICES log_services_set(const LOG_SERVICES& services);
const LOG_SERVICES& log_services();

// Logs one event; the data is event-specific (a text, a record, or null).
void flwmtr_event(FLWMTR* monitor, int word, void* data);
// A plain message (98), an error (97), an information text (100) and a debug
// text (99), each at most 9995 characters.
void flwmtr_msg(FLWMTR* monitor, const char* format, ...) __attribute__((format(printf, 2, 3)));
void flwmtr_error(FLWMTR* monitor, const char* format, ...) __attribute__((format(printf, 2, 3)));
void flwmtr_info(FLWMTR* monitor, const char* format, ...) __attribute__((format(printf, 2, 3)));
void flwmtr_debug(FLWMTR* monitor, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A milestone of the engine's life (start-up, settings and control files,
// components, exit); written only while the monitor is on.
int flwmtr_engine_log(GCTX* context, int code, const char* text, int number);
// The log callback of the database gateways: kind 0 logs the text (its line
// breaks and tabs become blanks in place) on the context whose id the two
// words form; kind 1 sends it as an SNMP notification.
int flwmtr_gateway_log(char* text, int id_low, int id_high, int kind, int severity);
