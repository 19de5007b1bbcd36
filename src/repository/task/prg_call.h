// Calling a program named by a component reference with a call mode, one
// command of a browser client executed inside the task it addresses, and
// the engine clean-up at process end.
//
// The task call, the task tree's navigation, the event queue and the
// handler runner stand above this layer: they are reached through
// PRG_CALL_SERVICES, which the runtime answers whole. The application
// server's request state is reached through PRG_CALL_REQUEST_SERVICES,
// which the request layer answers. An entry that waits for a layer not
// built says what happens while it is missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "props/pack/prop_values.h"

class CTL_STACK;
struct TASK_DEF;

// A parsed browser-client command (kinds 0..8).
enum CLIENT_CMD_KIND : int32_t {
  CMD_EVENT = 0,      // "event" with an internal event code
  CMD_HANDLER = 1,    // "event" for a user handler, with arguments
  CMD_RECOMPUTE = 2,  // "recompute"
  CMD_TRANS = 3,      // "trans"
  CMD_UNLOAD = 4,     // "unload"
  CMD_EVALUATE = 5,   // "evaluate"
  CMD_EXECOPER = 6,   // "execoper"
  CMD_ALIVE = 7,      // "i-am-alive"
  CMD_OPENURL = 8,    // "openurl"
};
struct CLIENT_CMD {
  int32_t kind = CMD_ALIVE;
  int32_t task_id = 0;      // the runtime id of the task it addresses
  int32_t code = 0;         // CMD_EVENT: the internal event code
  int32_t value = 0;        // 1020, 295: the value; CMD_RECOMPUTE: the value
  int32_t value2 = 0;       // 294: its value
  int32_t flag = 0;         // 340, 14: the focus flag
  int32_t ctrl_task = -1;   // 341: the control's task (runtime id), -1 none
  int32_t index = -1;       // 31, 387, 340: the item; CMD_HANDLER: handler; CMD_EVALUATE: expression; CMD_EXECOPER: operation (1-based)
  int32_t task2 = 0;        // CMD_EVALUATE, CMD_EXECOPER: the second task id
  int32_t owner_task = 0;   // CMD_HANDLER: the runtime id of the handler's task
  char letter = 0;          // CMD_TRANS: 'B' begin, else end
  int32_t result_slot = 0;  // CMD_EXECOPER
  std::string url;          // CMD_OPENURL
  std::vector<std::string> names, values;  // the arguments
};

// The data of events 338 (evaluate for the client) and 339 (operation
// step or select program): the fields of the command that the client
// action reads, in bytes of their own (the command's texts and arguments
// stay with it; the arguments are handed over apart), little-endian words
// in this order.
struct CLIENT_EVENT {
  int32_t task_id = 0;  // the task the command addresses
  int32_t task2 = 0;    // the second task: the one whose table index names
  int32_t index = 0;    // 338: the expression; 339: the operation (1-based)
};
inline constexpr int32_t CLIENT_EVENT_SIZE = 12;
void client_event_put(const CLIENT_CMD& cmd, uint8_t out[CLIENT_EVENT_SIZE]);
// The fields of an event's data; false when its length is not an event's.
bool client_event_get(const void* data, int32_t len, CLIENT_EVENT* out);

// Statuses.
inline constexpr int32_t CALL_PENDING = 0;
inline constexpr int32_t CALL_NO_TASK = 2;  // also every refused command
inline constexpr int32_t CALL_DONE = 3;
inline constexpr int32_t CALL_LOOP_DONE = 4;
inline constexpr int32_t CALL_PROGRAM_DONE = 5;

// The applications a client task at tree level n runs under: a is n's owner
// level, b is a's (0 when a is 0). outer_app: the application of the task at
// level b - 1 (0 when b is 0); with a set (owned), the application of the
// task at level a - 1 and the component of that task's reference.
struct CLIENT_APPS {
  int32_t outer_app = 0;
  bool owned = false;
  int32_t owner_app = 0;
  int32_t owner_comp = COMP_OWN;
};

// What program calls and client commands ask of the task runtime, answered
// whole by its installer (rt_prg_call_services, prg_call_services_install).
struct PRG_CALL_SERVICES {
  // RT::task_call (reference, argument source, call kind 4 or 5, mode) ->
  // the loop result; args: the pending request's arguments (mode 1), an
  // empty list (0) or a count of 0 (2, 3), none (4..6).
  int32_t (*task_call)(CTL_STACK* ctx, COMP_REF ref, int32_t source, int32_t kind, int32_t mode) = nullptr;
  // RT::saved_word_set.
  void (*saved_word_set)(CTL_STACK* ctx, int32_t value) = nullptr;
  // The context is the default one.
  bool (*is_default)(CTL_STACK* ctx) = nullptr;
  // The current task is a program with its task record set.
  bool (*current_is_program)(CTL_STACK* ctx) = nullptr;
  // The runtime's result mapping of a loop result for the next task level.
  int32_t (*result_map)(CTL_STACK* ctx, int32_t result) = nullptr;
  // Selects task level 1; refreshes the views (RT::view_refresh 1, 3).
  void (*select_level1)(CTL_STACK* ctx) = nullptr;
  void (*view_refresh)(CTL_STACK* ctx) = nullptr;

  // ---- client commands ----
  // The task of runtime id on the session's active task path (the
  // per-application roots included), made current with the top level
  // selected; null when it is not on the path.
  TASK_DEF* (*select_task)(CTL_STACK* ctx, int32_t rt_id) = nullptr;
  // The reference of the current task ((0, -2) without one) and the
  // runtime id of the current runtime record (0 without one).
  COMP_REF (*current_ref)(CTL_STACK* ctx) = nullptr;
  int32_t (*current_rt_id)(CTL_STACK* ctx) = nullptr;
  // The task tree's depth (0 without a context).
  int32_t (*current_depth)(CTL_STACK* ctx) = nullptr;
  // ---- the tree's navigation for kinds 5 and 6 (TASK_TREE) ----
  // The application index of the current runtime task.
  int32_t (*current_app)(CTL_STACK* ctx) = nullptr;
  // TASK_TREE::select_by_id without the per-application roots: true when
  // found.
  bool (*select_without_roots)(CTL_STACK* ctx, int32_t rt_id) = nullptr;
  // TASK_TREE::push_app_root: a node for application a's root under the
  // current node, its walker kept.
  void (*push_app_root)(CTL_STACK* ctx, int32_t app) = nullptr;
  // TASK_TREE::goto_level to the tree's current depth, then the top level
  // selected.
  void (*goto_depth)(CTL_STACK* ctx) = nullptr;
  // TASK_TREE::path_back.
  void (*path_back)(CTL_STACK* ctx) = nullptr;
  // TASK_TREE::task_by_id: the task is in the tree.
  bool (*task_in_tree)(CTL_STACK* ctx, int32_t rt_id) = nullptr;
  // Drops the last path-history entry and destroys the walker.
  void (*path_drop_last)(CTL_STACK* ctx) = nullptr;
  // A walker that still exists pops the tree once when its node has no
  // child, and is destroyed.
  void (*walker_end)(CTL_STACK* ctx) = nullptr;

  // Posts an internal action, or an event with data (to the front when
  // front).
  void (*post_action)(CTL_STACK* ctx, int32_t action) = nullptr;
  void (*post_event)(CTL_STACK* ctx, int32_t code, const void* data, int32_t len, bool front) = nullptr;
  // Runs handler index of the task with runtime id owner.
  void (*handler_run)(CTL_STACK* ctx, int32_t owner, int32_t index) = nullptr;
  // The applications a client task at tree level n runs under
  // (client_cmd_push_apps).
  CLIENT_APPS (*client_apps)(CTL_STACK* ctx, int32_t n) = nullptr;
};
PRG_CALL_SERVICES prg_call_services_set(const PRG_CALL_SERVICES& services);

// What program calls ask of the window system. None: it is not built yet.
struct PRG_CALL_WINDOW_SERVICES {
  // The frame's menu state word. None: 0 / nothing.
  int32_t (*menu_state)(CTL_STACK* ctx) = nullptr;
  void (*menu_state_set)(CTL_STACK* ctx, int32_t value) = nullptr;
  // Enables or disables an internal action for the run (the frame's
  // actions). None: nothing.
  void (*action_enable)(CTL_STACK* ctx, int32_t action, bool on) = nullptr;
};
PRG_CALL_WINDOW_SERVICES prg_call_window_services_set(const PRG_CALL_WINDOW_SERVICES& services);

// What program calls and client commands ask of the browser client. None:
// it is not built yet.
struct PRG_CALL_BROWSER_SERVICES {
  // The first main task of the tree is a browser task ('R'). None: false.
  bool (*first_main_is_browser)(CTL_STACK* ctx) = nullptr;
  // Hands the command's arguments to the runtime (the browser client's
  // value encoding). None: nothing.
  void (*args_set)(CTL_STACK* ctx, const CLIENT_CMD& cmd) = nullptr;
};
PRG_CALL_BROWSER_SERVICES prg_call_browser_services_set(const PRG_CALL_BROWSER_SERVICES& services);

// What program calls ask of the integration layer, answered whole by the
// Java bridge's java_services_install.
struct PRG_CALL_INTEGRATION_SERVICES {
  // The Java exception an earlier call left pending in the context dropped
  // before a program is called by reference.
  void (*call_prepare)(CTL_STACK* ctx) = nullptr;
};
PRG_CALL_INTEGRATION_SERVICES prg_call_integration_services_set(const PRG_CALL_INTEGRATION_SERVICES& services);

// The application server's view of the request served in the context: its
// pending-request word; its named value (the context control "TRMCTX");
// its dictionary cleared; whether the context's session is authenticated;
// the words a client command leaves for the browser client's reply (the
// in-request word, the client-focus word, the second server word: the
// result slot of an "execoper"), and the client-origin mark of a control
// task (false when the context has no task of that runtime id). Answered
// whole by the request layer's installer (tests of this layer alone run
// without it: 0 / none / nothing / false).
struct PRG_CALL_REQUEST_SERVICES {
  int (*pending_request)(CTL_STACK* ctx) = nullptr;
  bool (*dict_get)(CTL_STACK* ctx, const char* name, std::string* value) = nullptr;
  void (*dict_clear)(CTL_STACK* ctx) = nullptr;
  bool (*session_authenticated)(CTL_STACK* ctx) = nullptr;
  void (*in_request_set)(CTL_STACK* ctx, int value) = nullptr;
  void (*client_focus_set)(CTL_STACK* ctx, int value) = nullptr;
  void (*second_word_set)(CTL_STACK* ctx, int32_t value) = nullptr;
  bool (*ctrl_task_mark)(CTL_STACK* ctx, int32_t rt_id) = nullptr;
};
PRG_CALL_REQUEST_SERVICES prg_call_request_services_set(const PRG_CALL_REQUEST_SERVICES& services);

// Calls the program whose public reference is ref (its object word becomes
// the run-time position) in mode; 0 also when the program does not exist.
int32_t prg_call_by_ref(CTL_STACK& ctx, COMP_REF* ref, int32_t mode);
// Calls a program (run-time reference) with a call mode 0..6.
int32_t prg_call_mode(CTL_STACK& ctx, COMP_REF ref, int32_t source, int32_t mode);

// Executes one client command; CALL_NO_TASK for a task not on the active
// path and for every refused command (an event code not listed, a handler,
// operation or expression index outside its task's tables, a URL that is
// not http or https).
int32_t client_cmd_execute(CTL_STACK& ctx, const CLIENT_CMD& cmd);

// Pushes the applications a client task at tree level n runs under on the
// context's stack: the outer application, then the owner's application with
// its component (0 without an owner level). Answers the number pushed: 2,
// fewer only when the stack is full.
int32_t client_cmd_push_apps(CTL_STACK& ctx, int32_t n);
// The event codes a CMD_EVENT may carry.
bool client_event_code_known(int32_t code);
// An http or https URL.
bool client_url_allowed(const std::string& url);

// ---- engine clean-up ----
inline constexpr int32_t CLEANUP_STEPS = 20;
// One release per step, answered whole by the frame's start-up
// (cleanup_services_install); step 5's queues are the application
// server's part, below, run after the step's own entry.
struct CLEANUP_SERVICES {
  void (*step[CLEANUP_STEPS + 1])() = {};
  // The calling thread is the main one (the frame's start-up answers it).
  bool (*main_thread)() = nullptr;
};
CLEANUP_SERVICES cleanup_services_set(const CLEANUP_SERVICES& services);
// The application server's part of the clean-up, answered whole by the
// request layer's installer: the engine serves requests in background
// mode (request threads exist); the calling thread's request answered as
// its context goes (status -139, the context dropped); the receiver and
// the other request threads stopped (each asked to end, a bounded wait);
// step 5, the contexts' event queues of the event layer freed.
struct CLEANUP_SERVER_SERVICES {
  bool (*server_mode)() = nullptr;
  void (*end_context)() = nullptr;
  void (*stop_threads)() = nullptr;
  void (*event_queues_free)() = nullptr;
};
CLEANUP_SERVER_SERVICES cleanup_server_services_set(const CLEANUP_SERVER_SERVICES& services);
// Runs steps 1..20 in order, once per process; the process ends right
// after it. Called on a thread other than the main one (a fatal error met
// by a request thread), the other threads are stopped first, and in server
// mode the calling thread's own request is answered before that.
void engine_cleanup();
// For tests: the clean-up may run again.
void engine_cleanup_rearm();
