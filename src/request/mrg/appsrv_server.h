// The application server's request road: the start with its registration
// at the broker, the receivers and request loops of both modes, the
// processing of one request (context lookup, session checks, the program
// request under the request's login) and the response, and the orderly stop.
//
// Background mode ("ApplicationStartup" 'B'): a receiver thread waits for
// requests and starts one request thread per request; the main thread runs
// the idle pass over the contexts until a termination deadline passes or the
// broker link ends. Single-context mode: the receiver hands each request to
// the main thread, which runs it in the default context.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>

class GCTX;
class APPSRV_CTX;
struct APP_LIST;

// Stop codes: a receiver that sees one ends, and the server stops with it.
inline constexpr int32_t APPSRV_STOP_CODES[] = {-150, -136, -133, -34, -1};
bool appsrv_is_stop_code(int32_t code);

// What the start registers at the broker, from the settings.
struct APPSRV_PLAN {
  int32_t options = 2;       // 2, +0x40 single-context mode, +0x400 may replace the control file
  int32_t kind = 1;          // the broker's kind (servers-list entry or 1)
  std::string address;       // the broker address
  std::string user, password;  // the servers-list entry's two texts
  int32_t max_concurrent = -1;
  int32_t priority = 3;
  std::string option_text;   // the library's "key=value;..." options
  std::string local_port;    // appsrv_local_port_arg's argument ("" none)
};
// "LoadBalancingPriority": 0 gives 3, others clamped to 1..5.
int32_t appsrv_priority(int32_t setting);
// "MaxConcurrentRequests": background 0 gives -1 (no limit); single-context
// mode always 1.
int32_t appsrv_max_concurrent(int32_t setting, bool single);
// The broker's kind and address for "MessagingServer": a name not in the
// servers list is the address itself, kind 1; a kind 6 entry, or
// "__internal_broker" with a kind other than 5, registers as kind 1.
void appsrv_broker_of(const char* name, APPSRV_PLAN* plan);
// The whole plan from the settings.
APPSRV_PLAN appsrv_plan();

// The start (registration): whether the server is started.
void server_start();
// The stop: the started flag before the call.
int server_stop(int32_t code);
bool appsrv_started();
// The server has been told to stop (a termination request, or its stop):
// environment reloads then leave "MaxConcurrentRequests" and "Filters" as
// they are. Set for the rest of the run.
bool appsrv_stopping();
void appsrv_stopping_set();
// A termination request with its grace time (ms): the server stops; its
// shutdown waits that long (at least 5 s) for the request threads to end.
void appsrv_termination_grace_set(int32_t ms);
// Background: the main loop runs its idle pass now rather than at its next
// tick (a termination has set the context table's deadline).
void appsrv_idle_pass_wake();
// Background: the request threads started and not yet ended.
int32_t appsrv_request_threads_live();
// Waits at most ms for every request thread to end: whether they did.
bool appsrv_request_threads_wait(int32_t ms);
// The hook of the default context's event manager.
void request_loop(GCTX* ctx);
// Background mode after the start: the result of server_stop(-1).
int32_t background_loop();

// One request taken from the broker: thread index (-1 on the main thread)
// and the broker's handle. process_request frees it.
struct APPSRV_MSG {
  int32_t thread = -1;
  int32_t handle = -1;
};
// The request lock: the receiver stores a request thread's index under it
// before the thread reads its message.
std::mutex& appsrv_request_lock();
// Request contexts open and close their applications, and log in, one at
// a time: the first open of a control file and its last close are not
// shared. Their programs run at the same time.
std::recursive_mutex& appsrv_app_lock();
// Notified (under the application lock) when a context closed its
// application: an open of another application waits for the slot.
std::condition_variable_any& appsrv_app_slot_changed();
inline constexpr int kAppSlotWaitMs = 25000;
// The process's main application slot is held by a context (its open
// count above 0).
bool appsrv_app_slot_held();
// The result of MRGRecvRequest, or 0.
int32_t process_request(APPSRV_MSG* msg);

// The context of a request (found, made or reloaded): null when none may
// serve it; status 0 IN_USE, 1 PENDING, 2 RELOADED. refused: the request
// names another user than the context's (answered -133).
GCTX* request_context_lookup(double id, int32_t handle, const char* login, int* status, bool* refused);
// The request run in its context: 1 when the context is to be dropped.
int appsrv_run_request(APPSRV_CTX& a, int status);
// The position (1-based) of the configured application of that name
// (without regard to case), 0 when none.
int32_t appsrv_app_position(const std::string& name);
// The program request: the drop flag.
int appsrv_program_request(APPSRV_CTX& a, int status);
// Logs the request's user in (first request of a context); the user name
// given is also the one the context is bound to: 1 logged in, 0 refused.
int appsrv_login(APPSRV_CTX& a, const char* user, const char* password, bool other_application);
// Back to the engine's own login (single-context mode).
void appsrv_login_restore();
// The id the context's replies carry: in single-context mode the session's.
double appsrv_shown_id(const APPSRV_CTX& a);
// Sends the response of the request running in the context.
void appsrv_send_response(APPSRV_CTX& a, int drop, int32_t rc, int32_t rc2);
// The login a request is bound with: its user name, else the setting
// "AnonymousUser"; empty when neither names one.
std::string appsrv_request_login(const char* user);
// A setting as the settings hold it now: the value of key in section
// (QUARN_ENV, QUARN_SPECIALS ...), blanks trimmed at both ends; empty when
// there is none (read from the lines the settings layer keeps: no open).
std::string appsrv_setting(const char* section, const char* key);

// The broker's application list: n + 1 zero-filled slots, the empty text
// added as the first item, current 0. Adding copies the text into the next
// free slot (nothing past the capacity); freeing frees every slot.
APP_LIST* app_list_make(int32_t n);
void app_list_add(APP_LIST* list, const char* text);
void app_list_free(APP_LIST* list);
// The server's one list: made anew for the configured applications (the
// previous one freed), deleted, and filled (every application whose name
// is not empty, in list order, and the current application's position).
void appsrv_apps_new();
void appsrv_apps_delete();
void appsrv_apps_fill();
const APP_LIST* appsrv_apps();
// While the server is started: the broker gets a new list of the
// configured applications (after the list changed), or the name of the
// current application ("" when none is open) after an application opened
// or closed; the broker's refusal of that name is shown as message 2207.
void appsrv_notify_apps();
void appsrv_notify_opened_app();
// The start's local port argument: "/LocalPort=" and the rest of the first
// "QUARN_COMMS" entry whose first field is 2 after its second comma; ""
// when that entry has no second comma or no entry starts with 2.
std::string appsrv_local_port_arg();
// The port of a local port argument: 1..65535, 0 for another text.
int32_t appsrv_local_port(const std::string& arg);

// Installs the request loop and the server stop into the engine-state
// object; called by ctx_mgr_services_install.
void appsrv_server_install();
