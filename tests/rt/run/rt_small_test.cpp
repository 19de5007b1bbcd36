// The runtime object's small services over a real context: the application
// end check, the nesting depth, the tree dump, the emergency close, a
// field's initial value, the caller test and the command launch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "base/value/prop_value.h"
#include "fm/def/oprec.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "repository/app/sections.h"
#include "repository/apps/ctl_app.h"
#include "rt/run/gctx.h"
#include "rt/run/rt_command.h"
#include "rt/run/rt_help.h"
#include "support/fake_run.h"

namespace {

// The activity log's plain messages, captured.
class LOG_CAPTURE {
 public:
  static inline std::vector<std::string>* lines = nullptr;
  LOG_CAPTURE() {
    lines = &lines_;
    LOG_SERVICES s = log_services();
    kept_ = s;
    s.msg = [](FLWMTR*, const char* format, va_list args) {
      char text[512];
      std::vsnprintf(text, sizeof text, format, args);
      lines->push_back(text);
    };
    log_services_set(s);
  }
  ~LOG_CAPTURE() {
    log_services_set(kept_);
    lines = nullptr;
  }
  std::vector<std::string> lines_;

 private:
  LOG_SERVICES kept_;
};

class Small : public ::testing::Test {
 protected:
  GCTX ctx{GCTX_DEFAULT_ID};
  FAKE_RUN run{ctx};
  FAKE_TASK_DEF* main = nullptr;
  RT_TASK* main_rt = nullptr;

  void SetUp() override {
    main = run.task("MAIN", 'B', true);
    main_rt = run.push(main->def());
    ctx.tree.app_word_set(0, 1, 1);  // the main application is started
  }
  int32_t queued_code(int32_t i) {
    EVENT_REC rec{};
    ctx.queue.event_at(i, rec);
    return rec.code;
  }
};

TEST(EndCheck, TheEndActionFollowsTheStartMode) {
  struct CASE {
    int32_t start_mode;
    uint16_t action;
  };
  for (const CASE& c : {CASE{0, 24}, CASE{1, 25}, CASE{2, 25}}) {
    SCOPED_TRACE(c.start_mode);
    GCTX ctx(GCTX_DEFAULT_ID);
    FAKE_RUN run(ctx);
    run.defs.main_programs[0] = {run.task("MAIN", 'B', true)->def(), nullptr};
    ASSERT_EQ(ctx.rt.init(c.start_mode), 1);
    ASSERT_EQ(ctx.rt.start_mode(), c.start_mode);
    ctx.queue.flush(0);
    ctx.rt.end_condition_override = 1;
    EXPECT_EQ(ctx.rt.app_end_check(1), 1);
    ASSERT_EQ(ctx.queue.count(), 1);
    EVENT_REC rec{};
    ctx.queue.event_at(0, rec);
    EXPECT_EQ(rec.code, c.action);
    ctx.rt.term();
  }
}

TEST_F(Small, TheEndCheckAnswersZeroWithoutAnEndCondition) {
  EXPECT_EQ(ctx.rt.app_end_check(1), 0);
  EXPECT_EQ(ctx.queue.count(), 0);
  // Not at a main-program level: nothing is looked at.
  run.push(run.task("SUB", 'B')->def());
  main_rt->end_met = 1;
  EXPECT_EQ(ctx.rt.app_end_check(1), 0);
}

TEST_F(Small, LeaveHandlerLetterInTheEndCheck) {
  ctx.rt.exit_letter = EXIT_LEAVE_HANDLER;
  EXPECT_EQ(ctx.rt.app_end_check(0), 0);
  EXPECT_EQ(ctx.rt.exit_letter, 0);
  ctx.rt.exit_letter = EXIT_LEAVE_HANDLER;
  EXPECT_EQ(ctx.rt.app_end_check(1), 1);
  EXPECT_EQ(ctx.rt.exit_letter, EXIT_LEAVE_HANDLER);
}

TEST_F(Small, AProgramCallAtTheMainLevelWhoseEndConditionHoldsEndsTheMainProgram) {
  const int32_t p = run.program(run.task("FIRST", 'B'));
  run.on_loop = [this](GCTX&) { main_rt->end_met = 1; };
  EXPECT_EQ(ctx.rt.task_call(COMP_REF{p, COMP_OWN}, 1, nullptr, 0, 0, -1, CALL_RUN, 0), TASK_CALL_END);
  ASSERT_EQ(ctx.queue.count(), 1);
  EXPECT_EQ(queued_code(0), 24);
}

TEST_F(Small, TheNestingDepthCountsTheCallersButNotTheMainProgram) {
  EXPECT_EQ(ctx.rt.nesting_depth(), 0);
  RT_TASK* a = run.push(run.task("A", 'B')->def());
  a->parent_id = main_rt->rt_id;
  RT_TASK* b = run.push(run.task("B", 'B')->def());
  b->parent_id = a->rt_id;
  EXPECT_EQ(ctx.rt.nesting_depth(), 2);
  // The selection is back where it was.
  EXPECT_EQ(ctx.tree.cur.rt, b);
  EXPECT_EQ(task_tree_depth(ctx.tree), 3);
  // A task that reports to nobody ends the chain.
  b->parent_id = 0;
  EXPECT_EQ(ctx.rt.nesting_depth(), 1);
}

TEST_F(Small, TheTreeDumpOfAnEmptyTreeLogsOnlyItsEnd) {
  run.pop();
  ASSERT_EQ(ctx.tree.root(), nullptr);
  flwmtr_switch_on = 1;
  LOG_CAPTURE log;
  RT::tree_dump(&ctx);
  flwmtr_switch_on = 0;
  ASSERT_EQ(log.lines_.size(), 1u);
  EXPECT_EQ(log.lines_[0], "End Task Tree");
}

TEST_F(Small, TheEmergencyCloseClosesEveryTaskButTheMainProgramAndEveryOpenFile) {
  run.push(run.task("A", 'B')->def());
  run.push(run.task("B", 'O')->def());
  ctx.rt.file_table_make(4);
  // A data file the data layer no longer counts open: its record goes with
  // the table's entry.
  ctx.rt.file_entry(2).open = new FM_OPEN_FILE{};
  RUN_SERVICES s = run_services();
  s.task_close = [](GCTX*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    ++FAKE_RUN::instance->closes;
    if (FAKE_RUN::instance->closes == 2) throw std::runtime_error("a close that fails");
    FAKE_RUN::instance->pop();
  };
  run_services_set(s);
  ctx.rt.emergency_close();
  EXPECT_EQ(run.closes, 2);  // the walk goes on after the failing close
  EXPECT_EQ(ctx.rt.file_entry(2).open, nullptr);
}

TEST_F(Small, AFieldStartsWithItsDefaultOrTheEmptyValueOfItsType) {
  struct CASE {
    const char* what;
    char attr;
    uint8_t null_flag;
    const char* text;  // the default (null flag clear) or the null value (set)
    std::string want;  // the bytes written (4 of them)
  };
  const CASE cases[] = {
      {"a text default, blank padded", 'A', 0, "ab", std::string("ab  ", 4)},
      {"no default: blanks", 'A', 0, nullptr, std::string("    ", 4)},
      {"a null value", 'A', 1, "zz", std::string("zz  ", 4)},
      {"an empty null value: the empty text", 'A', 1, "", std::string("    ", 4)},
      {"a number without default: the empty number", 'N', 0, nullptr, std::string("\xFF\0\0\0", 4)},
      {"a logical without default", 'B', 0, nullptr, std::string("\0\x7F\x7F\x7F", 4)},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    FAKE_FIELD_DEF def(c.attr);
    PROP_VALUE*& slot = c.null_flag ? def.def.null_value : def.def.default_value;
    PROP_VALUE* const kept = slot;
    PROP_VALUE* v = nullptr;
    if (c.text) {
      v = prop_value_new();
      prop_value_set_text(v, c.text);
    }
    slot = v;
    uint8_t null_flag = c.null_flag;
    uint8_t out[4] = {0x7F, 0x7F, 0x7F, 0x7F};
    FIELD_RT field{};
    field.def = &def.def;
    field.null_flag = &null_flag;
    RT::var_default_copy(&field, 4, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), c.want);
    slot = kept;
    prop_value_free(v);
  }
}

TEST_F(Small, TheCallerIsOnlineWhenTheTaskBelowIsAnOnlineTask) {
  run.push(run.task("FORM", 'O')->def());
  run.push(run.task("BATCH", 'B')->def());
  EXPECT_EQ(ctx.rt.caller_is_online(), 1);
  run.push(run.task("BATCH2", 'B')->def());
  EXPECT_EQ(ctx.rt.caller_is_online(), 0);
}

TEST(Command, ACommandRunsWithoutAShellAndLeavesTheCurrentDirectory) {
  const std::string before = std::filesystem::current_path().string();
  int32_t code = -1;
  EXPECT_EQ(rt_command_run(nullptr, "sh -c \"cd / && exit 3\"", 'Y', 1, &code), 0);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(std::filesystem::current_path().string(), before);
  // A missing program is reported, not run by a shell.
  EXPECT_NE(rt_command_run(nullptr, "no-such-program-here --flag", 'Y', 1, &code), 0);
}

}  // namespace

namespace {

// The main application in slot 0 with three help entries: a prompt, an
// internal help text and a Windows help entry.
class Help : public ::testing::Test {
 protected:
  GCTX ctx{GCTX_DEFAULT_ID};
  FAKE_RUN run{ctx};
  CTL_APP* app = nullptr;
  static inline std::vector<std::string>* shown = nullptr;
  std::vector<std::string> shown_;

  void SetUp() override {
    shown = &shown_;
    ctl_vec().lock();
    ctl_vec().ensure_main();
    app = ctl_vec().get_app(0);
    ctl_vec().unlock();
    ASSERT_NE(app, nullptr);
    HELP_ENTRY* h = app->sec.helps.alloc(4);
    const char kinds[] = {'P', 'I', 'W', 'P'};
    for (int i = 0; i < 4; ++i) {
      h[i].set_id(i + 1);
      h[i].set_kind(kinds[i]);
      help_props_create(&h[i]);
    }
    h[0].props->PropById(PROP_TYPE_TEXT)->SetStr("Enter the customer number", h[0].props);
    h[2].props->PropById(PROP_TYPE_FILE)->SetStr("orders.hlp", h[2].props);
    h[2].props->PropById(PROP_TYPE_HELP_COMMAND)->SetInt(1, h[2].props);
    h[2].props->PropById(PROP_TYPE_HELP_KEY)->SetStr("42", h[2].props);
    RUN_SERVICES s = run_services();
    s.status_push = [](GCTX*, const char* t) { shown->push_back(std::string("push:") + t); };
    s.status_pop = [](GCTX*) { shown->push_back("pop"); };
    s.status_default = [](GCTX*) { shown->push_back("default"); };
    s.help_internal_show = [](GCTX*, HELP_ENTRY* e) { shown->push_back("internal:" + std::to_string(e->id())); };
    s.help_windows = [](GCTX*, const char* file, int32_t command, int32_t number, const char* text) {
      shown->push_back(std::string("windows:") + file + ":" + std::to_string(command) + ":" + std::to_string(number) +
                       ":" + text);
    };
    run_services_set(s);
  }
  void TearDown() override {
    app->sec.helps.release();
    shown = nullptr;
  }
};

TEST_F(Help, PromptsGoToTheStatusBar) {
  EXPECT_EQ(help_prompt_push(&ctx, COMP_REF{1, COMP_OWN}), 0);
  EXPECT_EQ(help_prompt_push(&ctx, COMP_REF{2, COMP_OWN}), 0);  // no prompt: an empty text
  help_prompt_pop(&ctx);
  EXPECT_EQ(help_prompt_show(&ctx, COMP_REF{1, COMP_OWN}), 0);
  EXPECT_EQ(help_prompt_show(&ctx, COMP_REF{4, COMP_OWN}), 0);  // a prompt without text: the default
  EXPECT_EQ(help_prompt_push(&ctx, COMP_REF{9, COMP_OWN}), 1);  // unresolved: nothing
  EXPECT_EQ(help_prompt_show(&ctx, COMP_REF{9, COMP_OWN}), 1);
  const std::vector<std::string> want = {"push:Enter the customer number", "push:", "pop",
                                         "push:Enter the customer number", "default"};
  EXPECT_EQ(shown_, want);
}

TEST_F(Help, EntriesShowTheirInternalTextOrWindowsHelp) {
  char file[64];
  EXPECT_EQ(help_entry_show(&ctx, COMP_REF{2, COMP_OWN}, file, sizeof file), 0);
  EXPECT_EQ(help_entry_show(&ctx, COMP_REF{3, COMP_OWN}, file, sizeof file), 0);
  EXPECT_STREQ(file, "orders.hlp");
  EXPECT_EQ(help_entry_show(&ctx, COMP_REF{0, COMP_OWN}, file, sizeof file), 0);  // no reference
  EXPECT_EQ(help_entry_show(&ctx, COMP_REF{7, COMP_OWN}, file, sizeof file), 1);  // unresolved
  const std::vector<std::string> want = {"internal:2", "windows:orders.hlp:1:42:"};
  EXPECT_EQ(shown_, want);
}

}  // namespace
