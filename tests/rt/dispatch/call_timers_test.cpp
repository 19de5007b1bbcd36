// The timers and action 34 of a called task's handlers through the
// runtime's own task call, on a builder-made application: what is armed and
// enabled while the subtask runs (seen from the frame's menu-state call,
// made as its loop starts and ends) and what is left once it returned, for
// subtasks with and without timer, action-34 and other handlers, under a
// caller with and without a timer of its own; and the forms each subtask
// starts with. The task cache is bound to 1 KB, so that definitions go and
// come again between calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sys/timer_tbl.h"
#include "rt/event/event_ctx.h"
#include "rt/inst/task_ext.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/task/call_args.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "support/app_run_rig.h"
#include "support/env_ini_file.h"

namespace {

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(
    new ENV_INI_ENVIRONMENT("[QUARN_ENV]\r\nOwner = Quarn Test\r\nTaskCacheSize = 1\r\n"));

using PERIODS = std::vector<int32_t>;

// The caller (program 2, with its own handlers) and its subtasks 2 and 3
// (with theirs); each subtask ends before its first record.
std::string app(const std::string& caller_handlers, const std::string& sub, const std::string& other = "[]",
                const std::string& events = "[]") {
  auto task = [&](int id, const std::string& handlers) {
    return R"({"id": )" + std::to_string(id) + R"(, "name": "Sub)" + std::to_string(id) +
           R"(", "expressions": ["1=1"], "end": 1, "columns": [{"name": "X", "attribute": "N", "whole": 5}],
             "events": )" + events + R"(, "handlers": )" + handlers + "}";
  };
  return R"({"name": "Timers", "database": "D", "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main"}},
    {"id": 2, "name": "Caller", "kind": "B", "task": {"id": 1, "name": "Caller",
      "columns": [{"name": "A", "attribute": "N", "whole": 5}], "handlers": )" +
         caller_handlers + R"(, "tasks": [)" + task(2, sub) + ", " + task(3, other) + "]}}]}";
}

const char* const kTimer5 = R"([{"when": "timer", "seconds": 5, "operations": []}])";

// What one look sees.
struct SEEN {
  int32_t caller;   // the period of the timer of the caller's first handler, -1 none
  PERIODS sub;      // per timer handler of the running subtask: its timer's period, -1 none
  PERIODS armed;    // the periods of the timer records in use, in order
  int32_t count34;  // outstanding enables of action 34 at the current level
  int32_t timer_state;
  // The running subtask's forms: how many its view has, how many merge-form
  // records its start made, and whether its view's form list names exactly
  // its forms' definitions.
  size_t forms = 0, merge_forms = 0;
  bool form_list_own = false;
};

class CallTimers : public ::testing::Test {
 protected:
  static inline CallTimers* instance = nullptr;

  void open(const std::string& json) {
    rig = std::make_unique<APP_RUN_RIG>(json);
    ASSERT_EQ(rig->error, "");
    ASSERT_EQ(ctx().rt.init(0), 1);
    ASSERT_TRUE(rig->open(2));
    caller_level = task_tree_depth(ctx().tree);
    instance = this;
    kept = run_window_services();
    RUN_WINDOW_SERVICES w = kept;
    w.menu_state_set = [](GCTX*, int32_t) {
      instance->during.push_back(instance->look(instance->ctx().tree.cur.rt, instance->timers));
      return 0;
    };
    run_window_services_set(w);
  }
  void TearDown() override {
    run_window_services_set(kept);
    instance = nullptr;
    if (rig) rig->close();
    rig.reset();
  }
  GCTX& ctx() { return rig->ctx(); }

  // The period of the timer of the runtime task's handler i; -1 none.
  int32_t period(const RT_TASK* rt, int32_t i) {
    if (!rt || !rt->handler_states || i >= rt->handler_count || rt->handler_states[i] == -1) return -1;
    const TIMER_REC* r = ctx().timers.record(rt->handler_states[i]);
    return r && r->in_use ? r->period : -1;
  }
  // timers: the handler indexes of the subtask's timer handlers.
  SEEN look(const RT_TASK* sub, const std::vector<int32_t>& timers) {
    SEEN s{caller_timer ? period(ctx().tree.rt_task_at(caller_level - 1), 0) : -1, {}, {}, 0,
           sub ? sub->timer_state : -1};
    for (int32_t i : timers) s.sub.push_back(period(sub, i));
    for (int32_t i = 0; i < ctx().timers.record_count(); ++i)
      if (const TIMER_REC* r = ctx().timers.record(i); r && r->in_use) s.armed.push_back(r->period);
    const ENABLE_TABLE* t = ctx().events.current_table();
    s.count34 = t ? t->entry[34].count : 0;
    if (const TASK_INST* inst = sub ? sub->inst : nullptr) {
      const TASK_SPEC& spec = *inst->spec;
      s.forms = spec.forms.size();
      s.merge_forms = inst->ext ? inst->ext->merge_forms.size() : 0;
      s.form_list_own = spec.form_list.size() == spec.forms.size();
      for (size_t i = 0; s.form_list_own && i < spec.forms.size(); ++i)
        s.form_list_own = spec.form_list[i] == spec.forms[i].dsp && spec.forms[i].dsp;
    }
    return s;
  }
  // Subtask n called from the caller by the runtime's task call.
  void call(int32_t n) {
    CALL_ARG param = {};
    param.level = 0;
    param.field = 1;
    CALL_ARGS* args = call_args_new()->init_list(1, &param, 0);
    ASSERT_EQ(ctx().rt.task_call(COMP_REF{n - 1, COMP_OWN}, 0, args, 0, 0, -1, CALL_RUN, 0), TASK_CALL_OK);
    ASSERT_EQ(task_tree_depth(ctx().tree), caller_level);
  }

  std::unique_ptr<APP_RUN_RIG> rig;
  int32_t caller_level = 0;
  RUN_WINDOW_SERVICES kept;
  std::vector<int32_t> timers;  // the running subtask's timer handlers
  bool caller_timer = false;    // the caller's first handler is a timer handler
  std::vector<SEEN> during;
};

TEST_F(CallTimers, ASubtaskArmsItsTimersAndEnables34WhileItRunsAndTheCallersTimersGoOn) {
  struct CASE {
    const char* name;
    const char* handlers;
    const char* events;
    std::vector<int32_t> timers;  // its timer handlers
    PERIODS sub;                  // their timers' periods while it runs
    int32_t count34;
  } cases[] = {
      {"no handler", "[]", "[]", {}, {}, 0},
      {"other handlers only",
       R"([{"when": "key", "key": 7, "operations": []}, {"when": "action", "action": 20, "operations": []},
           {"when": "task_prefix", "operations": []}])",
       "[]", {}, {}, 0},
      {"one timer", R"([{"when": "timer", "seconds": 2, "operations": []}])", "[]", {0}, {2000}, 0},
      {"two timers around a key",
       R"([{"when": "timer", "seconds": 3, "operations": []}, {"when": "key", "key": 7, "operations": []},
           {"when": "timer", "seconds": 1, "operations": []}])",
       "[]", {0, 2}, {3000, 1000}, 0},
      {"action 34", R"([{"when": "action", "action": 34, "operations": []}])", "[]", {}, {}, 1},
      {"34 twice and a timer",
       R"([{"when": "action", "action": 34, "operations": []}, {"when": "timer", "seconds": 4, "operations": []},
           {"when": "action", "action": 34, "operations": []}])",
       "[]", {1}, {4000}, 2},
      {"a user event on a timer", R"([{"when": "event", "event": "Tick", "operations": []}])",
       R"([{"id": 1, "name": "Tick", "trigger": {"timer": 2}}])", {0}, {2000}, 0},
      {"a user event on a key", R"([{"when": "event", "event": "Hit", "operations": []}])",
       R"([{"id": 1, "name": "Hit", "trigger": {"key": 7}}])", {}, {}, 0},
  };
  for (const CASE& c : cases)
    for (const bool with_timer : {false, true}) {
      caller_timer = with_timer;
      SCOPED_TRACE(std::string(c.name) + (caller_timer ? ", caller with a timer" : ""));
      open(app(caller_timer ? kTimer5 : "[]", c.handlers, "[]", c.events));
      if (HasFatalFailure()) return;
      timers = c.timers;
      const int32_t caller = caller_timer ? 5000 : -1;
      // The records in use: the caller's timer first (armed by the call's
      // start before the subtask's), then the subtask's in handler order.
      PERIODS armed;
      if (caller_timer) armed.push_back(5000);
      armed.insert(armed.end(), c.sub.begin(), c.sub.end());
      // Twice: the second call takes the definition from the cache or
      // loads it again; either way the same.
      for (int round = 0; round < 2; ++round) {
        during.clear();
        call(2);
        if (HasFatalFailure()) return;
        ASSERT_EQ(during.size(), 2u) << "the loop's start and end";
        for (const SEEN& s : during) {
          EXPECT_EQ(s.sub, c.sub);
          EXPECT_EQ(s.caller, caller);
          EXPECT_EQ(s.armed, armed);
          EXPECT_EQ(s.count34, c.count34);
          EXPECT_EQ(s.timer_state, c.timers.empty() ? 2 : 1);
        }
        // Back in the caller: its timer armed again, the subtask's gone,
        // action 34 off.
        const SEEN after = look(nullptr, {});
        EXPECT_EQ(after.caller, caller);
        EXPECT_EQ(after.armed, caller_timer ? PERIODS{5000} : PERIODS{});
        EXPECT_EQ(after.count34, 0);
        EXPECT_EQ(ctx().events.action_enabled(34), 0);
      }
      TearDown();
    }
}

// Two subtasks called in turn with the task cache bound small: each call
// sees its own definition's handlers, wherever that definition now lies.
TEST_F(CallTimers, SubtasksCalledInTurnEachSeeTheirOwnHandlers) {
  open(app("[]", R"([{"when": "timer", "seconds": 2, "operations": []}, {"when": "key", "key": 7, "operations": []}])",
           R"([{"when": "key", "key": 7, "operations": []}, {"when": "action", "action": 34, "operations": []}])"));
  if (HasFatalFailure()) return;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    during.clear();
    timers = {0};
    call(2);
    if (HasFatalFailure()) return;
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0].sub, (PERIODS{2000}));
    EXPECT_EQ(during[0].armed, (PERIODS{2000}));
    EXPECT_EQ(during[0].count34, 0);
    during.clear();
    timers = {};
    call(3);
    if (HasFatalFailure()) return;
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(during[0].armed.empty());
    EXPECT_EQ(during[0].count34, 1);
    EXPECT_EQ(during[0].timer_state, 2);
    EXPECT_TRUE(look(nullptr, {}).armed.empty());
  }
}

// Subtasks of two forms and of one called in turn with the task cache bound
// small: every start lists its own definition's forms, wherever that
// definition now lies.
TEST_F(CallTimers, EachStartListsItsOwnDefinitionsForms) {
  auto form = [](const char* name) {
    return std::string(R"({"name": ")") + name + R"(", "area": "detail", "items": [{"text": "t", "x": 0, "y": 0}]})";
  };
  auto task = [&](int id, const std::string& forms, const std::string& tasks) {
    return R"({"id": )" + std::to_string(id) + R"(, "name": "Sub)" + std::to_string(id) +
           R"(", "expressions": ["1=1"], "end": 1, "columns": [{"name": "X", "attribute": "N", "whole": 5}],
             "forms": [)" + forms + R"(], "tasks": [)" + tasks + "]}";
  };
  const std::string json = R"({"name": "Forms", "database": "D", "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main"}},
    {"id": 2, "name": "Caller", "kind": "B", "task": {"id": 1, "name": "Caller",
      "columns": [{"name": "A", "attribute": "N", "whole": 5}], "tasks": [)" +
                           task(2, form("F1") + ", " + form("F2"), "") + ", " + task(3, form("G1"), "") + "]}}]}";
  open(json);
  if (HasFatalFailure()) return;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    for (const auto& [n, forms] : {std::pair{2, 2u}, std::pair{3, 1u}, std::pair{2, 2u}}) {
      SCOPED_TRACE(n);
      during.clear();
      call(n);
      if (HasFatalFailure()) return;
      ASSERT_EQ(during.size(), 2u);
      EXPECT_EQ(during[0].forms, forms);
      EXPECT_EQ(during[0].merge_forms, 0u) << "no merge form: no records";
      EXPECT_TRUE(during[0].form_list_own);
    }
  }
}

}  // namespace
