// The engine's start-up and shut-down: engine_init brings every layer up in
// a fixed order and decides from the command line and the settings what
// kind of run this is; engine_shutdown takes them down again; engine_main
// runs both around the main frame.
//
// The layers above it are reached through the STARTUP_*_SERVICES tables,
// one per layer. Until the window system, the screens and the browser
// client stand, background mode needs none of theirs, and a windowed start
// stops with a clear message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class GCTX;
class GCTX_USE;

// The crash-report module, looked for in the engine's folder.
inline constexpr const char* STARTUP_CRASH_REPORT_MODULE = "libqncrashreport.so";
// The right-to-left text module of the Hebrew edition.
inline constexpr const char* STARTUP_RTL_MODULE = "libqnv2l.so";
// The GUI-test bridge module of test mode.
inline constexpr const char* STARTUP_TEST_BRIDGE_MODULE = "libqnwruner.so";
// The version of the engine.
inline constexpr const char* QUARN_VERSION_TEXT = "9.4 SP8c";

// Process-wide start-up state, written during engine_init.
struct STARTUP_STATE {
  std::string command_line;       // the whole line, one argument
  int com_server = 0;             // "/QuarnAsCOMServer" given
  char national = 0;              // 'H', 'J', ... or 0
  char server_mode = 'N';         // "ActivateRequestsServer", upper-cased
  int background = 0;             // "ApplicationStartup" = 'B'
  int toolkit = 0;                // "EnableNewToolkit" = 'Y'
  int test_mode = 0;              // "AllowTesting" outside background mode
  int const_maintenance = 0;      // "/qnconst" in toolkit and background mode
  char toolkit_prefix[4] = {};    // a 3-character command line in toolkit mode
  int32_t start_application = 0;  // 1-based applications-list entry, 0 none
  int32_t trimmed_length = 0;     // of the command line
  int version_run = 0;            // the command line asks for the version
  int logo_close_count = 0;
  int32_t messages_shown = 0;     // background mode: messages written to standard error
  int32_t job_messages_shown = 0; // of them, those of the main context outside a request
  GCTX* main_context = nullptr;   // owned by engine_init until shut-down
  GCTX_USE* main_use = nullptr;   // the main context is the main thread's
};
STARTUP_STATE& startup_state();

// A warning of the start-up (not fatal): the window system's warning box;
// without one, a line on standard error and in the error log.
void startup_warning(const char* text);

// What the start-up and the clean-up ask of printing, answered whole by
// print_services_install.
struct STARTUP_PRINT_SERVICES {
  // Loads the HTML template merge library: whether it loaded.
  bool (*merge_library_load)() = nullptr;
  // The clean-up's release of the layer's state: the main context's form
  // output state (its open files closed as failed runs, its merge context
  // deleted).
  void (*layer_release)() = nullptr;
  // The merge library freed (at once, or as its last merge context goes).
  void (*merge_library_unload)() = nullptr;
};
STARTUP_PRINT_SERVICES startup_print_services_set(const STARTUP_PRINT_SERVICES& services);
const STARTUP_PRINT_SERVICES& startup_print_services();

// What the start-up and the main frame ask of the request-broker library,
// answered whole by ctx_mgr_services_install (request/mrg).
struct STARTUP_REQUEST_SERVICES {
  // QNReqStartup (name, version, out): 0 or -203 go on.
  int32_t (*broker_startup)(const char* name, int32_t version) = nullptr;
  // QNReqGetErrorText into a 100-byte buffer.
  void (*broker_error_text)(int32_t result, char* buffer, int32_t size) = nullptr;
  // QNReqSetSettings with the requester time-out and the server time-out
  // flag.
  void (*broker_settings)(int32_t requester_timeout, int32_t server_timeout_on) = nullptr;
  // Launches the local request broker (server mode).
  int32_t (*broker_launch)() = nullptr;
  // The engine state reported to the broker in server mode.
  void (*broker_state)(int32_t state) = nullptr;
  // Server mode only: the broker told the configured applications after
  // their list changed (the applications list editor of the window
  // system's frame), and the frame's current application after app_open
  // opened one and after app_close.
  void (*apps_notify_broker)() = nullptr;
  void (*broker_app_state_update)() = nullptr;
};
STARTUP_REQUEST_SERVICES startup_request_services_set(const STARTUP_REQUEST_SERVICES& services);
const STARTUP_REQUEST_SERVICES& startup_request_services();

// What the start-up and the main frame ask of the window system. None: it
// is not built yet; each entry says what happens while it is missing.
struct STARTUP_WINDOW_SERVICES {
  // A warning box (not fatal). None: the text goes to standard error and
  // the error log.
  void (*warning_box)(const char* text) = nullptr;
  // The system-modal error box of a fatal step. None: standard error.
  void (*fatal_box)(const char* text) = nullptr;
  // Logo window shown, and its close request (the second closes it).
  // None: nothing.
  void (*logo_show)() = nullptr;
  void (*logo_close)() = nullptr;
  // The window layer's shared resources, its hook and the form window and
  // frame classes; and their release. None: nothing.
  void (*window_system_init)() = nullptr;
  void (*window_system_free)() = nullptr;
  // The frame's menu table and toolbar images. None: nothing.
  void (*menu_table_init)() = nullptr;
  // Whether a window system stands (a windowed run needs one). None: no.
  bool (*windows_available)() = nullptr;
  // The frame's windows (never called in background mode): frame menu n
  // shown; the current frame menu's enable states refreshed. None: nothing.
  void (*menu_show)(int32_t n) = nullptr;
  void (*menu_refresh)() = nullptr;
  // A text pushed on the status bar's stack (emptied first with reset).
  // None: nothing.
  void (*status_push)(const char* text, int reset) = nullptr;
  // A non-empty line of ctx's messages (the message sink's option, a
  // special message) shown on the status line; the frame hands its lines
  // over while a window is there. None: the line is not shown.
  void (*status_line_show)(GCTX* ctx, const char* text, int32_t length, int32_t option, bool special) = nullptr;
  // Constant-file question n with the box style: 1 Yes, 0 No. None: Yes.
  int (*question_box)(int32_t text, uint32_t style) = nullptr;
};
STARTUP_WINDOW_SERVICES startup_window_services_set(const STARTUP_WINDOW_SERVICES& services);
const STARTUP_WINDOW_SERVICES& startup_window_services();

// What the main frame asks of the task screens (never in background mode).
// None: they are not built yet; nothing is shown.
struct STARTUP_SCREENS_SERVICES {
  // The base screen window opened and closed.
  void (*base_screen_open)() = nullptr;
  void (*base_screen_close)() = nullptr;
  // The logon dialog with its password and date prompts.
  void (*logon_dialog)(bool password_prompt, bool date_prompt) = nullptr;
};
STARTUP_SCREENS_SERVICES startup_screens_services_set(const STARTUP_SCREENS_SERVICES& services);
const STARTUP_SCREENS_SERVICES& startup_screens_services();

// What the main frame asks of the browser client. None: it is not built
// yet; nothing is opened.
struct STARTUP_BROWSER_SERVICES {
  // Web page n opened; help shown at two references.
  void (*web_page)(int32_t page) = nullptr;
  void (*help_show)(int32_t a, int32_t b) = nullptr;
};
STARTUP_BROWSER_SERVICES startup_browser_services_set(const STARTUP_BROWSER_SERVICES& services);
const STARTUP_BROWSER_SERVICES& startup_browser_services();

// What the start-up and the main frame ask of the flow monitor, answered
// whole by monitor_install.
struct STARTUP_MONITOR_SERVICES {
  // The log files' names from the main environment, and their release;
  // the monitor started with its settings read ("LoadMonitor"), and stopped
  // at the clean-up (its window closed, its settings saved in window mode).
  void (*log_names_init)() = nullptr;
  void (*log_names_free)() = nullptr;
  void (*monitor_settings_load)() = nullptr;
  void (*monitor_stop)() = nullptr;
  // The remote monitor's channel opened ("RemoteFlowMonitor") and closed.
  void (*monitor_remote_open)() = nullptr;
  void (*monitor_remote_close)() = nullptr;
  // The main frame's application opened (its control file read) and
  // closing: the monitor's breakpoints loaded, and saved or the monitor
  // stopped.
  void (*monitor_app_opened)() = nullptr;
  void (*monitor_app_closing)() = nullptr;
};
STARTUP_MONITOR_SERVICES startup_monitor_services_set(const STARTUP_MONITOR_SERVICES& services);
const STARTUP_MONITOR_SERVICES& startup_monitor_services();

// What the clean-up asks of the user modules, answered by
// udf_services_install.
struct STARTUP_MODULES_SERVICES {
  // The user modules of the main context released: each loaded module's
  // release routine runs.
  void (*user_modules_release)(GCTX* main_context) = nullptr;
};
STARTUP_MODULES_SERVICES startup_modules_services_set(const STARTUP_MODULES_SERVICES& services);
const STARTUP_MODULES_SERVICES& startup_modules_services();

// The installers of the layers above the start-up in the include order
// (the flow monitor, the application server's context table, ...), run
// by engine_init right after the lower layers' installers.
struct STARTUP_LAYERS {
  void (*install[12])() = {};
};
// Fills every services table, once per process: the engine's own, the
// start-up's and the built-ins', then the layers' in their order. The
// tables outlive a shut-down; a second call does nothing.
void startup_services_install(const STARTUP_LAYERS& layers);

// Results of engine_init.
enum : int { STARTUP_GO_ON = 0, STARTUP_STOP = 1, STARTUP_VERSION_DONE = 2 };

// Brings the engine up for the command line (one text, as the process got
// it). 0 go on, 1 stop (the constant file did not open), 2 version run
// done. A fatal step ends the process through the fatal exit.
int engine_init(const char* command_line, const STARTUP_LAYERS& layers);
// Takes everything down again: 0.
int engine_shutdown();

// The whole run: engine_init, the main frame (0), engine_shutdown; the
// process exit code.
int engine_main(const char* command_line, const STARTUP_LAYERS& layers);

// The version line: constant-file text 170 (171 in the Hebrew edition),
// a blank and the version, trailing blanks removed.
std::string engine_version_text();
