#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "repository/apps/apps_fixture.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/prg_call.h"
#include "support/task_def_fixture.h"

using namespace task_test;

namespace {

// The runtime and the application server as the calls see them (this
// layer's tests link neither): a log of what was posted and called.
struct FAKE_CALLS {
  static FAKE_CALLS*& me() {
    static FAKE_CALLS* p = nullptr;
    return p;
  }
  std::vector<std::string> log;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> data;  // per posted event its code and a copy of its bytes
  int32_t loop_result = 0;
  int pending = 0;
  bool authenticated = true;
  std::string trmctx;
  bool default_ctx = false;
  int32_t menu = 5;
  TASK_DEF* task = nullptr;  // the task with runtime id 7 (and 8)
  int32_t last_mode = -1, last_kind = -1;
  int32_t saved_word = -1;
  COMP_REF last_ref{0, 0};
  // The navigation of kinds 5 and 6: the current task is a program of
  // application app; the first task is found without the roots; it is in
  // the tree after the run. Navigation steps are logged.
  bool program = false, without_roots = true, in_tree = true;
  int32_t app = -1;
  PRG_CALL_SERVICES prev;
  PRG_CALL_REQUEST_SERVICES prev_request;

  FAKE_CALLS() {
    me() = this;
    PRG_CALL_SERVICES s;
    s.task_call = [](CTL_STACK*, COMP_REF ref, int32_t, int32_t kind, int32_t mode) {
      me()->last_mode = mode;
      me()->last_kind = kind;
      me()->last_ref = ref;
      me()->log.push_back("call " + std::to_string(ref.obj));
      return me()->loop_result;
    };
    s.is_default = [](CTL_STACK*) { return me()->default_ctx; };
    s.menu_state = [](CTL_STACK*) { return me()->menu; };
    s.menu_state_set = [](CTL_STACK*, int32_t v) { me()->menu = v; };
    s.saved_word_set = [](CTL_STACK*, int32_t v) { me()->saved_word = v; };
    s.result_map = [](CTL_STACK*, int32_t r) { return 40 + r; };
    s.select_level1 = [](CTL_STACK*) { me()->log.push_back("level 1"); };
    s.view_refresh = [](CTL_STACK*) { me()->log.push_back("refresh"); };
    s.select_task = [](CTL_STACK*, int32_t id) -> TASK_DEF* { return id == 7 || id == 8 ? me()->task : nullptr; };
    s.current_ref = [](CTL_STACK*) { return COMP_REF{2, COMP_OWN}; };
    s.current_rt_id = [](CTL_STACK*) { return 7; };
    s.post_action = [](CTL_STACK*, int32_t a) { me()->log.push_back("action " + std::to_string(a)); };
    s.post_event = [](CTL_STACK*, int32_t code, const void* data, int32_t len, bool front) {
      std::string l = "event " + std::to_string(code);
      if (len == 4) l += " " + std::to_string(*static_cast<const int32_t*>(data));
      if (front) l += " front";
      me()->log.push_back(l);
      const auto* b = static_cast<const uint8_t*>(data);
      me()->data.emplace_back(code, std::vector<uint8_t>(b, b + (data && len > 0 ? len : 0)));
    };
    s.handler_run = [](CTL_STACK*, int32_t owner, int32_t index) {
      me()->log.push_back("handler " + std::to_string(owner) + "/" + std::to_string(index));
    };
    s.current_is_program = [](CTL_STACK*) { return me()->program; };
    s.current_app = [](CTL_STACK*) { return me()->app; };
    s.select_without_roots = [](CTL_STACK*, int32_t) { return me()->without_roots; };
    s.push_app_root = [](CTL_STACK*, int32_t a) { me()->log.push_back("root " + std::to_string(a)); };
    s.goto_depth = [](CTL_STACK*) { me()->log.push_back("goto"); };
    s.path_back = [](CTL_STACK*) { me()->log.push_back("back"); };
    s.task_in_tree = [](CTL_STACK*, int32_t) { return me()->in_tree; };
    s.path_drop_last = [](CTL_STACK*) { me()->log.push_back("drop"); };
    s.walker_end = [](CTL_STACK*) { me()->log.push_back("walker"); };
    prev = prg_call_services_set(s);
    PRG_CALL_REQUEST_SERVICES r;
    r.pending_request = [](CTL_STACK*) { return me()->pending; };
    r.session_authenticated = [](CTL_STACK*) { return me()->authenticated; };
    r.dict_get = [](CTL_STACK*, const char* n, std::string* v) {
      if (std::string(n) != "TRMCTX" || me()->trmctx.empty()) return false;
      *v = me()->trmctx;
      return true;
    };
    r.dict_clear = [](CTL_STACK*) { me()->log.push_back("dict clear"); };
    r.client_focus_set = [](CTL_STACK*, int v) {
      if (v) me()->log.push_back("focus " + std::to_string(v));
    };
    r.ctrl_task_mark = [](CTL_STACK*, int32_t id) {
      me()->log.push_back("mark " + std::to_string(id));
      return true;
    };
    prev_request = prg_call_request_services_set(r);
  }
  ~FAKE_CALLS() {
    prg_call_request_services_set(prev_request);
    prg_call_services_set(prev);
    me() = nullptr;
  }
  // The log without the call and the refresh lines.
  std::string posted() const {
    std::string out;
    for (const std::string& l : log)
      if (l.rfind("call", 0) != 0 && l != "refresh" && l != "level 1") out += (out.empty() ? "" : "; ") + l;
    return out;
  }
};

class PrgCall : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_test::table_reset();
    app_ = ctl_vec().get_app(0);
    apps_test::programs_set(app_, {{10, "Batch"}, {20, "Browser"}});
    app_->sec.programs.entry(1)->image[TASK_REC::KIND_AT] = 'R';
    task_ = full_task();
    calls_.task = task_;
  }
  void TearDown() override {
    task_def_delete(task_);
    apps_test::table_reset();
  }
  FAKE_CALLS calls_;
  CTL_STACK stack_;
  CTL_APP* app_ = nullptr;
  TASK_DEF* task_ = nullptr;
};

TEST_F(PrgCall, AReferenceTakesItsPositionAndABrowserProgramRunsInModeThree) {
  COMP_REF r{20, COMP_OWN};
  calls_.loop_result = 0;
  EXPECT_EQ(prg_call_by_ref(stack_, &r, 0), 0);
  EXPECT_EQ(r.obj, 2);
  EXPECT_EQ(calls_.last_mode, 3);
  EXPECT_EQ(calls_.log.back(), "refresh");
  EXPECT_EQ(calls_.log[calls_.log.size() - 2], "level 1");
  COMP_REF none{99, COMP_OWN};
  calls_.log.clear();
  EXPECT_EQ(prg_call_by_ref(stack_, &none, 0), 0);
  EXPECT_TRUE(calls_.log.empty());
}

TEST_F(PrgCall, StatusesByModeAndLoopResult) {
  struct CASE {
    int32_t mode, result, pending;
    const char* trmctx;
    bool authenticated;
    int32_t status, kind;
  };
  const CASE cases[] = {
      {0, 1, 0, "", true, 4, 5},  {0, 3, 0, "", true, 4, 5},   {0, 0, 1, "", true, 0, 5},
      {0, 0, 0, "", true, 3, 5},  {0, 0, 1, "Y", true, 3, 5},  {0, 0, 1, "yes", true, 3, 5},
      {0, 0, 1, "N", true, 0, 5}, {0, 0, 1, "Y", false, 0, 5},  // only the authenticated session ends its pending state
      {1, 1, 0, "", true, 4, 4},  {2, 1, 0, "", true, 4, 5},   {3, 3, 0, "", true, 3, 5},
      {3, 1, 0, "", true, 41, 5}, {4, 2, 0, "", true, 42, 5},  {4, 7, 0, "", true, 0, 5},
      {5, 0, 0, "", true, 3, 5},  {6, 1, 0, "", true, 3, 5},
  };
  for (const CASE& c : cases) {
    calls_.loop_result = c.result;
    calls_.pending = c.pending;
    calls_.trmctx = c.trmctx;
    calls_.authenticated = c.authenticated;
    calls_.saved_word = -1;
    calls_.log.clear();
    EXPECT_EQ(prg_call_mode(stack_, COMP_REF{1, COMP_OWN}, 1, c.mode), c.status)
        << "mode " << c.mode << " result " << c.result << " trmctx " << c.trmctx;
    EXPECT_EQ(calls_.last_kind, c.kind) << c.mode;
    // Modes 0 to 2 run with the saved word 0, the others with their own;
    // only mode 2 empties the request's dictionary first.
    EXPECT_EQ(calls_.saved_word, c.mode <= 2 ? 0 : c.mode) << c.mode;
    EXPECT_EQ(!calls_.log.empty() && calls_.log.front() == "dict clear", c.mode == 2) << c.mode;
  }
}

TEST_F(PrgCall, TheDefaultContextPutsTheMenuStateBack) {
  calls_.default_ctx = true;
  calls_.menu = 5;
  COMP_REF r{10, COMP_OWN};
  calls_.loop_result = 1;
  EXPECT_EQ(prg_call_by_ref(stack_, &r, 2), 4);
  EXPECT_EQ(calls_.menu, 5);
  EXPECT_EQ(stack_.saved_frame_word, 5);
}

TEST_F(PrgCall, ClientCommandsOneRowPerKindAndEventCode) {
  struct CASE {
    const char* what;
    CLIENT_CMD cmd;
    int32_t status;
    const char* posted;
  };
  auto event = [](int32_t code, int32_t value = 0) {
    CLIENT_CMD c;
    c.kind = CMD_EVENT;
    c.task_id = 7;
    c.code = code;
    c.value = value;
    c.value2 = value + 1;
    return c;
  };
  auto kind = [](int32_t k, int32_t index = 1) {
    CLIENT_CMD c;
    c.kind = k;
    c.task_id = 7;
    c.task2 = 8;
    c.owner_task = 8;
    c.index = index;
    c.url = "https://example.org/x";
    return c;
  };
  CLIENT_CMD focus = event(340);
  focus.flag = 1;
  focus.index = 0;
  CLIENT_CMD ctrl = event(341);
  ctrl.ctrl_task = 9;
  CLIENT_CMD trans_b = kind(CMD_TRANS);
  trans_b.letter = 'B';
  CLIENT_CMD lost = kind(CMD_RECOMPUTE);
  lost.task_id = 12;
  CLIENT_CMD bad_url = kind(CMD_OPENURL);
  bad_url.url = "file:///etc/passwd";
  CLIENT_CMD js_url = kind(CMD_OPENURL);
  js_url.url = "javascript:alert(1)";
  CLIENT_CMD wrong_owner = kind(CMD_HANDLER);
  wrong_owner.owner_task = 13;
  CLIENT_CMD wrong_second = kind(CMD_EVALUATE);
  wrong_second.task2 = 13;
  const CASE cases[] = {
      {"1016", event(1016), 41, "action 67"},
      {"1020 with a value", event(1020, 5), 41, "event 331 5"},
      {"1020 without", event(1020, -1), 41, "action 331"},
      {"1015", event(1015), 41, "action 66"},
      {"420", event(420), 41, "event 420 0"},
      {"1013", event(1013), 41, "action 72"},
      {"1014", event(1014), 41, "action 73"},
      {"295", event(295, 9), 41, "event 295 9"},
      {"294", event(294, 9), 41, "event 294 10"},
      {"340", focus, 41, "focus -1; focus 2; action 341"},
      {"14", event(14), 41, "action 341"},
      {"341 for a control task", ctrl, 41, "mark 9; action 341"},
      {"31", event(31), 41, "action 31"},
      {"387", event(387), 41, "action 387"},
      {"handler", kind(CMD_HANDLER, 2), 41, "handler 8/2"},
      {"recompute", kind(CMD_RECOMPUTE), 41, "event 331 0"},
      {"trans B", trans_b, 41, "event 336 0"},
      {"trans", kind(CMD_TRANS), 41, "event 337 0"},
      {"evaluate", kind(CMD_EVALUATE, 2), 41, "event 338"},
      {"execoper", kind(CMD_EXECOPER, 2), 41, "event 339 front"},
      {"openurl", kind(CMD_OPENURL), 41, "event 394"},
      {"unload", kind(CMD_UNLOAD), 0, ""},
      {"i-am-alive", kind(CMD_ALIVE), 0, ""},
      // Refusals: nothing is queued or called.
      {"a task not on the active path", lost, 2, ""},
      {"an event code not listed", event(999), 2, ""},
      {"an event code of the engine's own", event(67), 2, ""},
      {"a handler index beyond the table", kind(CMD_HANDLER, 3), 2, ""},
      {"a handler index of 0", kind(CMD_HANDLER, 0), 2, ""},
      {"a handler's task not on the path", wrong_owner, 2, ""},
      {"an expression index beyond the table", kind(CMD_EVALUATE, 3), 2, ""},
      {"an operation index beyond the table", kind(CMD_EXECOPER, 3), 2, ""},
      {"an evaluate's second task not on the path", wrong_second, 2, ""},
      {"a file URL", bad_url, 2, ""},
      {"a script URL", js_url, 2, ""},
      {"an unknown kind", kind(11), 2, ""},
  };
  for (const CASE& c : cases) {
    calls_.log.clear();
    calls_.loop_result = 1;
    EXPECT_EQ(client_cmd_execute(stack_, c.cmd), c.status) << c.what;
    EXPECT_EQ(calls_.posted(), c.posted) << c.what;
    const bool called = !calls_.log.empty() && calls_.log.end() != std::find_if(calls_.log.begin(), calls_.log.end(),
                                                                                 [](const std::string& l) { return l.rfind("call", 0) == 0; });
    // Executed commands run their task in mode 4: loop result 1 maps to 41.
    EXPECT_EQ(called, c.status == 41) << c.what;
    if (c.status == 41) {
      EXPECT_EQ(calls_.last_mode, 4) << c.what;
    }
  }
}

// Kinds 5 and 6 from a program: the tree goes to its depth for the run and
// back after it; a first task found only under another application's root
// re-roots the tree there, and the call names that application's root
// program through its component.
TEST_F(PrgCall, EvaluateAndExecuteFromAProgramMoveTheTreeAndUndoIt) {
  COMP_INFO billing;
  billing.id = 4;
  billing.name = "Billing";
  apps_test::comps_set(app_, {&billing});
  app_->comp_at(0)->set_app_index(3);
  const int32_t g = app_->comp_at(0)->comp_index();
  struct CASE {
    const char* what;
    int32_t kind;
    int32_t index;
    bool program, without_roots, in_tree;
    int32_t status;
    const char* log;
    COMP_REF ref;
  };
  const CASE cases[] = {
      {"not from a program", CMD_EVALUATE, 1, false, true, true, 41, "event 338; call 2",
       {2, COMP_OWN}},
      {"on the own path", CMD_EVALUATE, 1, true, true, true, 41,
       "goto; event 338; call 2; back; walker", {2, COMP_OWN}},
      {"under another root", CMD_EXECOPER, 1, true, false, true, 41,
       "root 3; goto; event 339 front; call 1; back; walker", {1, g}},
      {"under another root, gone after the run", CMD_EVALUATE, 1, true, false, false, 41,
       "root 3; goto; event 338; call 1; drop; walker", {1, g}},
      {"a refused index undoes the move", CMD_EXECOPER, 9, true, false, true, 2, "root 3; goto; back; walker",
       {0, 0}},
  };
  for (const CASE& c : cases) {
    calls_.log.clear();
    calls_.loop_result = 1;
    calls_.program = c.program;
    calls_.without_roots = c.without_roots;
    calls_.in_tree = c.in_tree;
    calls_.app = 3;
    calls_.last_ref = COMP_REF{0, 0};
    CLIENT_CMD cmd;
    cmd.kind = c.kind;
    cmd.task_id = 7;
    cmd.task2 = 8;
    cmd.index = c.index;
    EXPECT_EQ(client_cmd_execute(stack_, cmd), c.status) << c.what;
    std::string log;
    for (const std::string& l : calls_.log) log += (log.empty() ? "" : "; ") + l;
    EXPECT_EQ(log, c.log) << c.what;
    EXPECT_EQ(calls_.last_ref.obj, c.ref.obj) << c.what;
    EXPECT_EQ(calls_.last_ref.comp, c.ref.comp) << c.what;
  }
  calls_.program = false;
}

// Evaluate and execute post the command's fields as bytes of their own: read
// back after the command (its texts and arguments) is gone, they give its
// task ids and index.
TEST_F(PrgCall, EvaluateAndExecuteEventsCarryTheCommandsFields) {
  for (const auto& [kind, code] : {std::pair{CMD_EVALUATE, 338}, std::pair{CMD_EXECOPER, 339}}) {
    for (const int32_t index : {1, 2}) {
      SCOPED_TRACE(std::to_string(code) + " index " + std::to_string(index));
      calls_.data.clear();
      {
        auto cmd = std::make_unique<CLIENT_CMD>();
        cmd->kind = kind;
        cmd->task_id = 7;
        cmd->task2 = 8;
        cmd->index = index;
        cmd->result_slot = 6;
        cmd->url = std::string(40, 'u');
        cmd->names = {std::string(40, 'n')};
        cmd->values = {std::string(40, 'v')};
        ASSERT_EQ(client_cmd_execute(stack_, *cmd), 0);
      }
      ASSERT_EQ(calls_.data.size(), 1u);
      EXPECT_EQ(calls_.data[0].first, code);
      const std::vector<uint8_t>& bytes = calls_.data[0].second;
      ASSERT_EQ(bytes.size(), static_cast<std::size_t>(CLIENT_EVENT_SIZE));
      CLIENT_EVENT ev;
      ASSERT_TRUE(client_event_get(bytes.data(), static_cast<int32_t>(bytes.size()), &ev));
      EXPECT_EQ(ev.task_id, 7);
      EXPECT_EQ(ev.task2, 8);
      EXPECT_EQ(ev.index, index);
    }
  }
}

// The event's bytes: little-endian words, each field its own; data of
// another length is not an event's.
TEST(ClientEvent, BytesReadBackAndOtherLengthsRefused) {
  CLIENT_CMD cmd;
  cmd.task_id = -2;
  cmd.task2 = 0x01020304;
  cmd.index = 99999;
  uint8_t b[CLIENT_EVENT_SIZE];
  client_event_put(cmd, b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{0xfe, 0xff, 0xff, 0xff, 4, 3, 2, 1}));
  CLIENT_EVENT ev;
  ASSERT_TRUE(client_event_get(b, CLIENT_EVENT_SIZE, &ev));
  EXPECT_EQ(ev.task_id, -2);
  EXPECT_EQ(ev.task2, 0x01020304);
  EXPECT_EQ(ev.index, 99999);
  for (const int32_t len : {0, 4, CLIENT_EVENT_SIZE - 1, CLIENT_EVENT_SIZE + 1, static_cast<int32_t>(sizeof cmd)})
    EXPECT_FALSE(client_event_get(b, len, &ev)) << len;
  EXPECT_FALSE(client_event_get(nullptr, CLIENT_EVENT_SIZE, &ev));
}

TEST_F(PrgCall, AnAliveCommandSelectsLevelOneAndCallsNothing) {
  CLIENT_CMD c;
  c.kind = CMD_ALIVE;
  EXPECT_EQ(client_cmd_execute(stack_, c), 0);
  EXPECT_EQ(calls_.log, std::vector<std::string>{"level 1"});
}

// The clean-up: steps in order, once.
std::vector<int>& steps_run() {
  static std::vector<int> v;
  return v;
}
template <int N>
void step() {
  steps_run().push_back(N);
}
template <int... N>
CLEANUP_SERVICES all_steps(std::integer_sequence<int, N...>) {
  CLEANUP_SERVICES s;
  ((s.step[N + 1] = &step<N + 1>), ...);
  return s;
}

TEST(EngineCleanup, RunsItsStepsInOrderOnce) {
  steps_run().clear();
  engine_cleanup_rearm();
  CLEANUP_SERVICES s = all_steps(std::make_integer_sequence<int, CLEANUP_STEPS>{});
  const CLEANUP_SERVICES prev = cleanup_services_set(s);
  engine_cleanup();
  engine_cleanup();
  std::vector<int> want;
  for (int i = 1; i <= CLEANUP_STEPS; ++i) want.push_back(i);
  EXPECT_EQ(steps_run(), want);
  cleanup_services_set(prev);
  engine_cleanup_rearm();
}

// Called on another thread (a request thread's fatal error), the server's
// request is answered and the other threads stop before the steps run:
// the process ends right after them. Outside server mode there is no
// request to answer. Step 5 is the server's.
TEST(EngineCleanup, AnotherThreadStopsTheOthersBeforeTheSteps) {
  static std::vector<int>* order;
  order = &steps_run();
  static bool serving;
  for (bool server : {true, false}) {
    serving = server;
    steps_run().clear();
    engine_cleanup_rearm();
    CLEANUP_SERVICES s = all_steps(std::make_integer_sequence<int, CLEANUP_STEPS>{});
    s.step[5] = nullptr;
    s.main_thread = [] { return false; };
    CLEANUP_SERVER_SERVICES sv;
    sv.server_mode = [] { return serving; };
    sv.end_context = [] { order->push_back(-1); };
    sv.stop_threads = [] { order->push_back(-2); };
    sv.event_queues_free = [] { order->push_back(5); };
    const CLEANUP_SERVICES prev = cleanup_services_set(s);
    const CLEANUP_SERVER_SERVICES prev_sv = cleanup_server_services_set(sv);
    engine_cleanup();
    std::vector<int> want;
    if (server) want.push_back(-1);
    want.push_back(-2);
    for (int i = 1; i <= CLEANUP_STEPS; ++i) want.push_back(i);
    EXPECT_EQ(steps_run(), want) << server;
    // Once per process: a second call stops the threads again but runs no step.
    steps_run().clear();
    engine_cleanup();
    EXPECT_EQ(steps_run(), (server ? std::vector<int>{-1, -2} : std::vector<int>{-2}));
    cleanup_server_services_set(prev_sv);
    cleanup_services_set(prev);
  }
  engine_cleanup_rearm();
}

}  // namespace
