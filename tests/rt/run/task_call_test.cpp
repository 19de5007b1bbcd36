// The context, the runtime object and the task call and run over a real
// context (its task tree, event manager, stack of current applications and
// message sink), with the stand-in of tests/support for the task
// definitions, the task instance and the loops that are not built yet.
#include <gtest/gtest.h>

#include <string>

#include "base/hooks/flwmtr.h"
#include "base/text/local_lib.h"
#include "repository/apps/ctl_app.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/task/call_args.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "settings/env_context.h"
#include "settings/users/usr_rights.h"
#include "support/env_ini_file.h"
#include "support/fake_run.h"

namespace {

// Session contexts copy the settings and open their language's files: the
// process gets an INI file of its own.
const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

struct BACKGROUND {
  explicit BACKGROUND(int on) : kept(env_globals().background_mode) { env_globals().background_mode = on; }
  ~BACKGROUND() { env_globals().background_mode = kept; }
  int kept;
};

// An entry of the global component table whose application is app, for a
// test's lifetime.
struct COMPONENT {
  explicit COMPONENT(int32_t app) {
    comp->set_app_index(app);
    ctl_vec().lock();
    ctl_vec().comp_table().slots.push_back(comp);
    index = static_cast<int32_t>(ctl_vec().comp_table().slots.size()) - 1;
    ctl_vec().unlock();
  }
  ~COMPONENT() {
    ctl_vec().lock();
    ctl_vec().comp_table().slots.pop_back();
    ctl_vec().unlock();
    delete comp;
  }
  QUARN_COMP* comp = new QUARN_COMP;
  int32_t index = -1;
};

// What a refused or failed call must leave as it was.
struct SNAPSHOT {
  int32_t stack_depth, stack_top, tree_depth, event_state, current_code;
  explicit SNAPSHOT(FAKE_RUN& run)
      : stack_depth(run.ctx.ctl_stack().depth()),
        stack_top(run.ctx.ctl_stack().top()),
        tree_depth(task_tree_depth(run.ctx.tree)),
        event_state(run.event_state),
        current_code(run.ctx.events.current.code) {}
  void expect_same(FAKE_RUN& run) const {
    EXPECT_EQ(run.ctx.ctl_stack().depth(), stack_depth);
    EXPECT_EQ(run.ctx.ctl_stack().top(), stack_top);
    EXPECT_EQ(task_tree_depth(run.ctx.tree), tree_depth);
    EXPECT_EQ(run.event_state, event_state);
    EXPECT_EQ(run.saves, run.restores);
  }
};

class TaskCall : public ::testing::Test {
 protected:
  GCTX ctx{GCTX_DEFAULT_ID};
  FAKE_RUN run{ctx};
  FAKE_TASK_DEF* main = nullptr;
  FAKE_TASK_DEF* online = nullptr;

  void SetUp() override {
    // The main program at level 1, an online task under it.
    main = run.task("MAIN", 'B', true);
    online = run.task("ORDERS", 'O');
    run.push(main->def());
    run.push(online->def());
    ASSERT_EQ(task_tree_depth(ctx.tree), 2);
  }

  int32_t call_program(int32_t n, int32_t mode = CALL_RUN, CALL_ARGS* args = nullptr) {
    return ctx.rt.task_call(COMP_REF{n, COMP_OWN}, 1, args, 0, 0, -1, mode, 0);
  }
  int32_t call_subtask(int32_t n, int32_t mode = CALL_RUN) {
    return ctx.rt.task_call(COMP_REF{n, COMP_OWN}, 0, nullptr, 0, 0, -1, mode, 0);
  }
  std::string last_line() const { return run.lines.empty() ? "" : run.lines.back(); }
};

TEST_F(TaskCall, RefusalsShowTheirMessageAndLeaveTheContextAsBefore) {
  FAKE_TASK_DEF* batch = run.task("BATCH", 'B');
  FAKE_TASK_DEF* browser = run.task("WEB", 'R');
  const int32_t p_batch = run.program(batch);
  const int32_t p_hidden = run.program(batch, PRG_FLAG_NOT_CALLABLE);
  const int32_t p_browser = run.program(browser);
  TASK_CALL_HEADER denied;
  denied.kind = 'B';
  denied.right = COMP_REF{RIGHT_NEVER_ALLOWED, COMP_OWN};
  run.program_headers.push_back(denied);
  run.programs.push_back(batch);
  const int32_t p_denied = static_cast<int32_t>(run.programs.size());

  struct CASE {
    const char* what;
    int32_t program;
    int32_t obj;
    std::string message;
  };
  const CASE cases[] = {
      {"object number 0", 1, 0, "message 99"},
      {"program beyond the repository", 1, p_denied + 1, "message 99"},
      {"program not callable", 1, p_hidden, "message 99"},
      {"right refused", 1, p_denied, "message 238"},
      {"browser-client task from an online task", 1, p_browser, "message 2590"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    run.lines.clear();
    run.event_state = 7;
    const SNAPSHOT before(run);
    const int loads = run.loads;
    CALL_ARGS* args = call_args_new()->init_count(2);  // released by the refusal (ASan checks)
    EXPECT_EQ(ctx.rt.task_call(COMP_REF{c.obj, COMP_OWN}, c.program, args, 0, 0, -1, CALL_RUN, 0),
              TASK_CALL_FAILED);
    EXPECT_EQ(last_line(), c.message);
    EXPECT_EQ(run.loads, loads);
    before.expect_same(run);
  }
  EXPECT_EQ(call_program(p_batch), TASK_CALL_OK);
}

TEST_F(TaskCall, OnlineTaskFromABrowserClientTaskIsRefusedWith2591) {
  FAKE_TASK_DEF* browser = run.task("WEB", 'R');
  run.push(browser->def());
  const int32_t p = run.program(run.task("FORM", 'O'));
  const SNAPSHOT before(run);
  EXPECT_EQ(call_program(p), TASK_CALL_FAILED);
  EXPECT_EQ(last_line(), "message 2591");
  before.expect_same(run);
}

TEST_F(TaskCall, BrowserTaskRefusedWhileTheServerObjectDoesNotServe) {
  static struct APPSRV : CTX_MEMBER {
  } * made;
  GCTX_SERVICES s = gctx_services();
  const GCTX_SERVICES kept = s;
  s.appsrv_make = [](GCTX*) -> CTX_MEMBER* { return made = new APPSRV; };
  s.appsrv_serving = [](GCTX*, CTX_MEMBER*) { return false; };
  gctx_services_set(s);
  FAKE_TASK_DEF* browser = run.task("WEB", 'R');
  run.push(browser->def());  // a browser-client owner: only the server check refuses
  ASSERT_NE(ctx.appsrv_make(), nullptr);
  const int32_t p = run.program(run.task("PAGE", 'R'));
  EXPECT_EQ(call_program(p), TASK_CALL_FAILED);
  EXPECT_EQ(last_line(), "message 2590");
  ctx.appsrv_release();
  gctx_services_set(kept);
  EXPECT_EQ(call_program(p), TASK_CALL_END);  // its stage ended it
}

TEST_F(TaskCall, SubtaskWithoutDefinitionFailsSilently) {
  const int32_t n = run.subtask(online, nullptr, 0);
  const SNAPSHOT before(run);
  EXPECT_EQ(call_subtask(n), TASK_CALL_FAILED);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_EQ(run.loads, 0);
  before.expect_same(run);
  // A subtask number the task does not have is refused with 99.
  EXPECT_EQ(call_subtask(n + 1), TASK_CALL_FAILED);
  EXPECT_EQ(last_line(), "message 99");
  before.expect_same(run);
}

TEST_F(TaskCall, TwoHundredFiftySixLevelsAllowAFurtherCallAndTwoHundredFiftySevenRefuseIt) {
  FAKE_TASK_DEF* filler = run.task("LEVEL", 'B');
  while (task_tree_depth(ctx.tree) < TASK_CALL_MAX_DEPTH) ASSERT_NE(run.push(filler->def()), nullptr);
  const int32_t p = run.program(run.task("DEEP", 'B'));
  EXPECT_EQ(call_program(p), TASK_CALL_OK);
  EXPECT_EQ(run.loads, 1);
  EXPECT_EQ(task_tree_depth(ctx.tree), TASK_CALL_MAX_DEPTH);

  ASSERT_NE(run.push(filler->def()), nullptr);
  ASSERT_EQ(task_tree_depth(ctx.tree), TASK_CALL_MAX_DEPTH + 1);
  run.event_state = 3;
  const SNAPSHOT before(run);
  EXPECT_EQ(call_program(p), TASK_CALL_FAILED);
  EXPECT_EQ(last_line(), "message 101");
  EXPECT_EQ(run.loads, 1);
  before.expect_same(run);
}

TEST_F(TaskCall, AFullApplicationStackRefusesTheCallWith101) {
  // A component's program needs a push on the stack of current applications.
  const COMPONENT comp(7);
  const int32_t comp_index = comp.index;
  CTL_STACK& stack = ctx.ctl_stack();
  while (stack.depth() < CTL_STACK::DEPTH) stack.push(0);
  const int32_t p = run.program(run.task("COMP", 'B'));
  const SNAPSHOT before(run);
  EXPECT_EQ(ctx.rt.task_call(COMP_REF{p, comp_index}, 1, nullptr, 0, 0, -1, CALL_RUN, 0), TASK_CALL_FAILED);
  EXPECT_EQ(last_line(), "message 101");
  before.expect_same(run);
  while (stack.depth() > 1) stack.pop();
  // So is an application index outside the application table.
  const COMPONENT beyond(CTL_VEC::SLOTS + 5);
  const SNAPSHOT again(run);
  EXPECT_EQ(ctx.rt.task_call(COMP_REF{p, beyond.index}, 1, nullptr, 0, 0, -1, CALL_RUN, 0), TASK_CALL_FAILED);
  EXPECT_EQ(last_line(), "message 101");
  again.expect_same(run);
}

TEST_F(TaskCall, TheRunChoosesTheLoopByKindAndEndsTheTask) {
  struct CASE {
    char kind;
    int online, cycles, stages;
    int32_t result;
  };
  const CASE cases[] = {{'O', 1, 0, 0, TASK_CALL_OK}, {'B', 0, 1, 0, TASK_CALL_OK}, {'R', 0, 0, 1, TASK_CALL_END}};
  FAKE_TASK_DEF* web = run.task("WEB", 'R');
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.kind);
    // A browser-client task runs under a browser-client owner.
    if (c.kind == 'R') run.push(web->def());
    const int32_t depth = task_tree_depth(ctx.tree);
    const int32_t levels = ctx.events.level_count();
    run.online_loops = run.cycles = run.stages = run.closes = 0;
    int32_t depth_in_loop = 0;
    run.on_loop = [&](GCTX& c2) { depth_in_loop = task_tree_depth(c2.tree); };
    const int32_t p = run.program(run.task("T", c.kind));
    EXPECT_EQ(call_program(p), c.result);
    EXPECT_EQ(run.online_loops, c.online);
    EXPECT_EQ(run.cycles, c.cycles);
    EXPECT_EQ(run.stages, c.stages);
    EXPECT_EQ(depth_in_loop, depth + 1);
    EXPECT_EQ(run.closes, 1);
    EXPECT_EQ(task_tree_depth(ctx.tree), depth);
    EXPECT_EQ(ctx.events.level_count(), levels);
    if (c.kind == 'R') run.pop();
  }
}

TEST_F(TaskCall, AnOnlineTaskInBackgroundModeIsInitialisedAndClosedWithoutALoop) {
  BACKGROUND bg(1);
  const int32_t p = run.program(run.task("FORM", 'O'));
  const int32_t levels = ctx.events.level_count();
  EXPECT_EQ(call_program(p), TASK_CALL_FAILED);
  EXPECT_EQ(run.inits, 1);
  EXPECT_EQ(run.closes, 1);
  EXPECT_EQ(run.online_loops, 0);
  EXPECT_EQ(task_tree_depth(ctx.tree), 2);
  EXPECT_EQ(ctx.events.level_count(), levels);
}

TEST_F(TaskCall, ABrowserTaskThatDisablesTheInteractiveRunEndsAfterItsStart) {
  run.push(run.task("WEB", 'R')->def());
  FAKE_TASK_DEF* page = run.task("PAGE", 'R');
  run.interactive(page, 'N');
  const int32_t p = run.program(page);
  EXPECT_EQ(call_program(p), TASK_CALL_FAILED);
  EXPECT_EQ(run.inits, 1);
  EXPECT_EQ(run.closes, 1);
  EXPECT_EQ(run.stages, 0);
}

TEST_F(TaskCall, AStageThatKeepsTheTaskOpenLeavesItsLevel) {
  run.push(run.task("WEB", 'R')->def());
  const int32_t depth = task_tree_depth(ctx.tree);
  const int32_t levels = ctx.events.level_count();
  run.stage_result = TASK_CALL_OPEN;
  const int32_t p = run.program(run.task("PAGE", 'R'));
  EXPECT_EQ(call_program(p), TASK_CALL_OPEN);
  EXPECT_EQ(run.closes, 0);
  // The level stays in the tree; the action level is popped.
  EXPECT_EQ(ctx.events.level_count(), levels);
  ctx.tree.levels_rebuild(ctx.tree.current());
  EXPECT_EQ(task_tree_depth(ctx.tree), depth + 1);
}

TEST_F(TaskCall, TheCallersEventRecordAndRuntimeEventComeBack) {
  ctx.events.current.code = 77;
  run.event_state = 5;
  run.on_loop = [](GCTX& c) {
    c.events.current.code = 14;
    FAKE_RUN::instance->event_state = 99;  // the called task dispatched events
  };
  const int32_t p = run.program(run.task("B", 'B'));
  EXPECT_EQ(call_program(p), TASK_CALL_OK);
  EXPECT_EQ(ctx.events.current.code, 77);
  EXPECT_EQ(run.event_state, 5);
  EXPECT_EQ(run.saves, 1);
  EXPECT_EQ(run.restores, 1);

  // Restored even when the called task fails to start.
  run.init_ok = false;
  run.on_loop = nullptr;
  EXPECT_EQ(call_program(p), TASK_CALL_FAILED);
  EXPECT_EQ(run.event_state, 5);
  EXPECT_EQ(run.saves, run.restores);
}

TEST_F(TaskCall, ACallAtTheTopLevelSavesNoRuntimeEvent) {
  run.pop();  // only the main program is open
  ASSERT_EQ(task_tree_depth(ctx.tree), 1);
  const int32_t p = run.program(run.task("B", 'B'));
  EXPECT_EQ(call_program(p), TASK_CALL_OK);
  EXPECT_EQ(run.saves, 0);
}

TEST_F(TaskCall, DestinationLevelFourIsTheCurrentDepthAndAnExplicitLevelIsGiven) {
  const int32_t p = run.program(run.task("B", 'B'));
  for (int32_t kind : {-1, 3, 4, 5}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(ctx.rt.task_call(COMP_REF{p, COMP_OWN}, 1, nullptr, 0, 0, kind, CALL_RUN, 0), TASK_CALL_OK);
    EXPECT_EQ(run.last_level, 2);
    EXPECT_EQ(run.last_level_given, 0);
  }
  EXPECT_EQ(ctx.rt.task_call(COMP_REF{p, COMP_OWN}, 1, nullptr, 0, 0, 1, CALL_RUN, 0), TASK_CALL_OK);
  EXPECT_EQ(run.last_level, 1);
  EXPECT_EQ(run.last_level_given, 1);
}

TEST_F(TaskCall, AFailedLoadIsLoggedAsTheLoadsEnd) {
  static std::vector<int>* s_words;
  std::vector<int> words;
  s_words = &words;
  LOG_SERVICES log = log_services();
  const LOG_SERVICES kept = log;
  log.event = [](FLWMTR*, int word, void*) { s_words->push_back(word); };
  log_services_set(log);
  flwmtr_switch_on = 1;
  run.load_ok = false;
  const char kept_letter = local_language_letter();
  const int32_t p = run.program(run.task("B", 'B'));
  for (const char letter : {'E', 'J'}) {
    SCOPED_TRACE(letter);
    words.clear();
    local_language_letter_set(letter);
    const SNAPSHOT before(run);
    EXPECT_EQ(call_program(p), TASK_CALL_FAILED);
    before.expect_same(run);
    std::vector<int> want = {flwmtr_word(1, FLWMTR_END)};
    if (letter == 'J') {
      want.push_back(flwmtr_word(2, FLWMTR_START));
      want.push_back(flwmtr_word(2, FLWMTR_END));
    }
    EXPECT_EQ(words, want);
  }
  local_language_letter_set(kept_letter);
  flwmtr_switch_on = 0;
  log_services_set(kept);
}

TEST_F(TaskCall, TheArgumentListGoesToTheCalledTask) {
  CALL_ARG list[3] = {};
  list[1].level = 2;
  CALL_ARGS* args = call_args_new()->init_list(3, list, 0);
  CALL_ARGS* seen = nullptr;
  run.on_loop = [&](GCTX& c) { seen = c.tree.cur.rt ? c.tree.cur.rt->call_args : nullptr; };
  const int32_t p = run.program(run.task("B", 'B'));
  EXPECT_EQ(call_program(p, CALL_RUN, args), TASK_CALL_OK);
  EXPECT_EQ(seen, args);  // released by the task's close
}

TEST_F(TaskCall, AResidentSubtaskIsRegisteredWithItsParentAndEndedByMode6) {
  FAKE_TASK_DEF* sub = run.task("SUB", 'R');
  FAKE_TASK_DEF* web = run.task("WEB", 'R');
  run.push(web->def());
  RT_TASK* parent = ctx.tree.cur.rt;
  const int32_t n = run.subtask(web, sub);
  run.stage_result = 0;
  EXPECT_EQ(call_subtask(n, CALL_RESIDENT), TASK_CALL_OK);
  ASSERT_EQ(parent->sub_count, 1);
  EXPECT_EQ(parent->sub_tasks[0], sub->def());
  RT_TASK* child = parent->sub_rts[0];
  EXPECT_EQ(run.closes, 0);
  EXPECT_EQ(ctx.tree.cur.rt, parent);

  // Resumed with mode 5 while its run keeps it open: it stays listed.
  ctx.tree.select_by_id(child->rt_id, false);
  task_tree_select_top(ctx.tree);
  ASSERT_EQ(ctx.tree.cur.rt, child);
  run.stage_result = TASK_CALL_OPEN;
  EXPECT_EQ(ctx.rt.task_call(COMP_REF{n, COMP_OWN}, 0, nullptr, 0, 0, -1, CALL_RESUME, 0), TASK_CALL_OPEN);
  EXPECT_EQ(run.closes, 0);
  EXPECT_EQ(parent->sub_count, 1);

  // Resumed with mode 6 (the task call finds it in its parent's lists): it
  // ends.
  run.stage_result = 0;
  ctx.tree.select_by_id(child->rt_id, false);
  task_tree_select_top(ctx.tree);
  ASSERT_EQ(ctx.tree.cur.rt, child);
  EXPECT_EQ(ctx.rt.task_call(COMP_REF{n, COMP_OWN}, 0, nullptr, 0, 0, -1, CALL_RESUME_END, 0), TASK_CALL_OK);
  EXPECT_EQ(run.closes, 1);
  EXPECT_EQ(parent->sub_count, 0);
  delete[] parent->sub_tasks;
  delete[] parent->sub_rts;
  parent->sub_tasks = nullptr;
  parent->sub_rts = nullptr;
}

// ---- the context ----

TEST(Context, TheDefaultContextKeepsItsIdAndASecondTakesANewOne) {
  ctx_mgr_services_install();
  ASSERT_EQ(gctx_count(), 0);
  {
    GCTX main(GCTX_DEFAULT_ID);
    EXPECT_EQ(main.context_id(), -1.0);
    EXPECT_FALSE(main.own_id());
    EXPECT_TRUE(main.is_default());
    EXPECT_FALSE(main.not_default());
    ASSERT_NE(CTX_MGR::instance(), nullptr);  // the first context made the table
    CTX_MGR* table = CTX_MGR::instance();
    {
      GCTX session(0);
      EXPECT_GT(session.context_id(), 0.0);
      EXPECT_TRUE(session.own_id());
      EXPECT_TRUE(session.not_default());
      GCTX other(0);
      EXPECT_NE(other.context_id(), session.context_id());
      GCTX given(42.0);
      EXPECT_EQ(given.context_id(), 42.0);
      EXPECT_FALSE(given.own_id());
    }
    EXPECT_EQ(CTX_MGR::instance(), table);  // not the last one
  }
  EXPECT_EQ(CTX_MGR::instance(), nullptr);  // the last context freed it
  EXPECT_EQ(gctx_count(), 0);
}

TEST(Context, ANameHeldByAnotherContextIsRefused) {
  ctx_mgr_services_install();
  GCTX main(GCTX_DEFAULT_ID);
  CTX_MGR* table = CTX_MGR::instance();
  ASSERT_NE(table, nullptr);
  GCTX* a = table->new_context();
  GCTX* b = table->new_context();
  EXPECT_EQ(a->name_set("Sales", 5), 1);
  EXPECT_EQ(table->id_by_name("SALES", 0), a->context_id());
  EXPECT_EQ(b->name_set("sales", 5), 0);
  EXPECT_STREQ(b->name(), "");
  EXPECT_EQ(a->name_set("SALES", 5), 1);  // its own name again
  EXPECT_STREQ(a->name(), "SALES");
  // Names are kept to 128 characters.
  const std::string longer(200, 'n');
  EXPECT_EQ(b->name_set(longer.c_str(), 200), 1);
  EXPECT_EQ(std::string(b->name()), std::string(128, 'n'));
  table->delete_context(a);
  table->delete_context(b);
  EXPECT_EQ(table->count(), 0);
}

TEST(Context, UseEndKeepsTheContextInUseOutsideBackgroundMode) {
  GCTX main(GCTX_DEFAULT_ID);
  EXPECT_TRUE(main.in_use());
  {
    BACKGROUND gui(0);
    main.use_end();
    EXPECT_TRUE(main.in_use());
  }
  BACKGROUND bg(1);
  main.use_end();
  EXPECT_FALSE(main.in_use());
  main.use_begin();
  EXPECT_TRUE(main.in_use());
}

TEST(Context, TheDefaultContextHoldsTheDefaultName) {
  GCTX main(GCTX_DEFAULT_ID);
  int32_t length = 0;
  void* value = nullptr;
  ASSERT_EQ(main.params.get("CTX", &length, &value, nullptr, nullptr), 1);
  EXPECT_EQ(std::string(static_cast<const char*>(value), static_cast<size_t>(length)), "DefaultContext");
}

// ---- the runtime object ----

TEST(Runtime, InitTwiceReturnsOneAndTermWithoutInitDoesNothing) {
  GCTX ctx(GCTX_DEFAULT_ID);
  FAKE_RUN run(ctx);
  FAKE_TASK_DEF* main = run.task("MAIN", 'B', true);
  run.defs.main_programs[0] = {main->def(), nullptr};
  ctx.rt.term();  // never initialised
  EXPECT_FALSE(ctx.rt.initialised());
  EXPECT_EQ(ctx.rt.init(0), 1);
  EXPECT_TRUE(ctx.rt.initialised());
  EXPECT_EQ(run.program_calls, 1);
  EXPECT_EQ(task_tree_depth(ctx.tree), 1);
  EXPECT_EQ(ctx.tree.cur.task, main->def());
  EXPECT_EQ(ctx.rt.init(0), 1);
  EXPECT_EQ(run.program_calls, 1);
  ctx.rt.term();
  EXPECT_FALSE(ctx.rt.initialised());
  EXPECT_EQ(run.suffix_runs, 1);
  EXPECT_EQ(ctx.ctl_stack().depth(), 1);
}

TEST(Runtime, InitAnswersZeroWhenTheMainProgramAsksToEnd) {
  GCTX ctx(GCTX_DEFAULT_ID);
  FAKE_RUN run(ctx);
  run.defs.main_programs[0] = {run.task("MAIN", 'B', true)->def(), nullptr};
  run.program_call_result = 5;
  EXPECT_EQ(ctx.rt.init(0), 0);
  ctx.rt.term();
}

TEST(Runtime, ADataFileBeyondTheTableThrows) {
  GCTX ctx(GCTX_DEFAULT_ID);
  ctx.rt.file_table_make(3);
  EXPECT_NO_THROW(ctx.rt.file_entry(3));
  EXPECT_THROW(ctx.rt.file_entry(4), RT_FILE_TABLE::ILLEGAL_BOUNDERY);
  EXPECT_THROW(ctx.rt.file_entry(0), RT_FILE_TABLE::ILLEGAL_BOUNDERY);
}

TEST(Runtime, AComponentProgramStartsItsApplicationOnceAndEndsItAfterItsUsers) {
  GCTX ctx(GCTX_DEFAULT_ID);
  FAKE_RUN run(ctx);
  FAKE_TASK_DEF* main = run.task("MAIN", 'B', true);
  FAKE_TASK_DEF* comp_main = run.task("COMP MAIN", 'B', true);
  run.defs.main_programs[0] = {main->def(), nullptr};
  run.defs.main_programs[3] = {comp_main->def(), nullptr};
  const COMPONENT comp(3);
  const int32_t comp_index = comp.index;

  ASSERT_EQ(ctx.rt.init(0), 1);
  ASSERT_EQ(run.program_calls, 1);
  const int32_t p = run.program(run.task("COMP TASK", 'B'));
  const int32_t depth = task_tree_depth(ctx.tree);
  int32_t app_in_loop = -1;
  run.on_loop = [&](GCTX& c) { app_in_loop = c.ctl_stack().top(); };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ctx.rt.task_call(COMP_REF{p, comp_index}, 1, nullptr, 0, 0, -1, CALL_RUN, 0), TASK_CALL_OK);
    EXPECT_EQ(app_in_loop, 3);
    EXPECT_EQ(ctx.ctl_stack().depth(), 1);
    EXPECT_EQ(ctx.ctl_stack().top(), 0);
    EXPECT_EQ(task_tree_depth(ctx.tree), depth);
  }
  // The component's application started once (its main program called with
  // it on the stack).
  EXPECT_EQ(run.program_calls, 2);
  EXPECT_EQ(run.started_programs.back(), 3);

  // The end: the main application first, the component after it.
  std::vector<const TASK_DEF*> closed;
  RUN_SERVICES s = run_services();
  static std::vector<const TASK_DEF*>* s_closed;
  s_closed = &closed;
  s.task_close = [](GCTX* c, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    s_closed->push_back(c->tree.cur.task);
  };
  run_services_set(s);
  ctx.rt.apps_end();
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0], main->def());
  EXPECT_EQ(closed[1], comp_main->def());
  EXPECT_FALSE(ctx.tree.app_word_isset(3, 1));
  ctx.rt.term();
}

}  // namespace
