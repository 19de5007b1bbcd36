// What each pass of the mode loop sets before its mode runs, on an online
// program of a builder-made application over SQLite: the lock letter in
// multi-user mode, and the table's sort indicators, reset at every pass of
// the outer loop, after the key dialog and after a sort the sort dialog
// chose. The dialogs and the table control are not built: the tests stand
// in for them through the loops' tables.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "rt/view/pos_cache.h"
#include "support/fake_screen.h"
#include "support/gw_kinds.h"
#include "support/multi_user_scope.h"
#include "support/online_app_rig.h"
#include "support/view_fixture.h"

namespace {

// Program 1 online over "items" (key 1 on ID), with the task members `more`.
std::string pass_app(const std::string& more) {
  return R"J({"name": "Pass", "database": "SALES", "files": [)J" + sales_items_file("items") + R"J(],
  "programs": [{"id": 1, "name": "Items", "kind": "O", "task": {"id": 1, "name": "Items", "file": 1, "key": 1,
    "columns": [{"name": "ID", "field": "ID"}, {"name": "NAME", "field": "NAME"}, {"name": "CITY", "field": "CITY"}])J" +
         more + "}}]}";
}

class ModePass : public GW_TEST<SQLITE_GW> {
 protected:
  bool open(APP_RUN_RIG& app) { return app_program_open(app, "5,,,,," + location); }
  void items(int n) {
    env_.rec.base.bind_env();
    env_main_set(&env_.rec);
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back("N" + std::to_string(i));
    std::vector<std::tuple<int, const char*, const char*>> rows;
    for (int i = 1; i <= n; ++i) rows.emplace_back(i, names[static_cast<std::size_t>(i - 1)].c_str(), "Oslo");
    SQL_TABLE tb("items");
    SQL_VIEW v(tb);
    ASSERT_EQ(open_view(*a, tb, v), 0);
    insert_rows(*a, v, rows);
    close_view(*a, tb, v);
  }
  // The program opened, its record main one field per column, the action
  // level its run pushes.
  void program(APP_RUN_RIG& app) {
    ASSERT_TRUE(open(app)) << app.error << ::testing::PrintToString(app.lines);
    online_record_main_add(app.ctx(), 3);
    const uint16_t none[] = {0};
    app.ctx().events.level_push(none);
  }
};

// The data view's lock letter 'O'; per case multi-user mode, the mode the
// task starts in and setting 46: the letter the record loop runs with.
TEST_F(ModePass, MultiUserModeSetsTheLockLetterOfTheMode) {
  ASSERT_NO_FATAL_FAILURE(items(3));
  struct CASE {
    const char* name;
    bool multi;
    char mode;
    bool update_in_query;  // setting 46
    char lock;
  };
  const CASE cases[] = {
      {"single user, query", false, 'E', false, 'O'},
      {"multi-user, query", true, 'E', false, 'M'},
      {"multi-user, query that may update", true, 'E', true, 'O'},
      {"multi-user, modify", true, 'M', false, 'O'},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    APP_RUN_RIG app(pass_app(R"J(, "lock": "O")J"));
    ASSERT_NO_FATAL_FAILURE(program(app));
    std::optional<MULTI_USER_SCOPE<ENV_RECORD>> multi;
    if (c.multi) multi.emplace(app.ctx().env);
    RUN_SCREEN run(10);
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t));
    EXPECT_EQ(t.lock_letter, 'O');
    ASSERT_TRUE(t.mode_allowed(c.mode));
    t.mode = c.mode;
    t.update_in_query = c.update_in_query;
    char seen = 0;
    run.screen.then(14, [&](ONLINE_TASK& task) { seen = task.lock_letter; });
    t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    EXPECT_EQ(seen, c.lock);
    online_task_end(t);
    app.close();
  }
}

// The stand-ins for the dialogs and the table's sort indicators: each
// dialog's answer in turn, and every call of the indicators.
struct DIALOGS {
  static inline std::vector<char> answers;
  static inline std::vector<std::string> log;
  LOOP_SCREENS_SERVICES screens = loop_screens_services();
  LOOP_WINDOW_SERVICES window = loop_window_services();
  DIALOGS(std::vector<char> a) {
    answers = std::move(a);
    log.clear();
    LOOP_SCREENS_SERVICES s = screens;
    s.mode_dialog = [](ONLINE_TASK&, char mode) {
      const char answer = answers.empty() ? 'C' : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      log.push_back(std::string("dialog ") + mode + answer);
      return answer;
    };
    loop_screens_services_set(s);
    LOOP_WINDOW_SERVICES w = window;
    w.sort_indicator = [](ONLINE_TASK&, int show) { log.push_back("indicator " + std::to_string(show)); };
    w.marks_clear = [](ONLINE_TASK&) { log.push_back("marks cleared"); };
    loop_window_services_set(w);
  }
  ~DIALOGS() {
    loop_screens_services_set(screens);
    loop_window_services_set(window);
  }
  // The log's entries that begin with `what`.
  static std::vector<std::string> of(const std::string& what) {
    std::vector<std::string> out;
    for (const std::string& l : log)
      if (l.rfind(what, 0) == 0) out.push_back(l);
    return out;
  }
};

// The key dialog (124), the sort dialog choosing a sort (125, answer 'N')
// and cancelled (125, 'C'): the indicators go at the start of the pass,
// after the key dialog whatever it answered and after a chosen sort only.
TEST_F(ModePass, SortIndicatorsGoAtThePassAfterTheKeyDialogAndAChosenSort) {
  ASSERT_NO_FATAL_FAILURE(items(3));
  APP_RUN_RIG app(pass_app(""));
  ASSERT_NO_FATAL_FAILURE(program(app));
  RUN_SCREEN run(10);
  DIALOGS dialogs({'C', 'N', 'C'});
  ONLINE_TASK t;
  ASSERT_TRUE(online_task_of(app.ctx(), t));
  for (char m : {'K', 'S'}) ASSERT_TRUE(t.mode_allowed(m)) << m;
  run.screen.then(124).then(125).then(125);
  std::vector<std::string> before_end;
  run.screen.then(14, [&](ONLINE_TASK& task) {
    for (const std::string& l : DIALOGS::log)
      if (l.rfind("marks", 0) != 0) before_end.push_back(l);
    EXPECT_EQ(task.mode, 'M');
  });
  t.online_loop();
  EXPECT_TRUE(run.screen.script.empty());
  EXPECT_EQ(before_end, (std::vector<std::string>{"indicator 0", "dialog KC", "indicator 0", "dialog SN", "indicator 0",
                                                  "dialog SC"}));
  online_task_end(t);
  app.close();
}

// A dialog mode starts the rows again: after the range dialog (123) or the
// key dialog (124) the position cache holds only the page read again and
// the marks went; a move to the next field (63) keeps the pages read.
TEST_F(ModePass, ADialogModeStartsTheRowsAgain) {
  ASSERT_NO_FATAL_FAILURE(items(30));
  for (const auto& [code, reset] :
       {std::pair<uint16_t, bool>{123, true}, std::pair<uint16_t, bool>{124, true}, std::pair<uint16_t, bool>{63, false}}) {
    SCOPED_TRACE(code);
    APP_RUN_RIG app(pass_app(R"J(, "cache": "D")J"));
    ASSERT_NO_FATAL_FAILURE(program(app));
    RUN_SCREEN run(10);
    run.screen.row_text = [](ONLINE_TASK& task) {
      uint8_t* st = nullptr;
      return std::to_string(test_get_num(task.view->field_value(0, &st)));
    };
    DIALOGS dialogs({'N'});
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t));
    const char dialog = code == 123 ? 'R' : 'K';
    EXPECT_TRUE(t.mode_allowed(dialog));
    run.screen.then(67).then(67);
    uint32_t before = 0;
    run.screen.then(code, [&](ONLINE_TASK& task) { before = static_cast<uint32_t>(task.cache->rows()); });
    run.screen.then(14, [&](ONLINE_TASK& task) {
      EXPECT_EQ(task.mode, 'M');
      EXPECT_EQ(task.cache->rows(), reset ? 10u : before);
    });
    t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    EXPECT_GE(before, 30u);
    EXPECT_EQ(DIALOGS::of("dialog"),
              reset ? std::vector<std::string>{std::string("dialog ") + dialog + "N"} : std::vector<std::string>{});
    EXPECT_EQ(DIALOGS::of("marks").size(), reset ? 1u : 0u);
    online_task_end(t);
    app.close();
  }
}

// A range that leaves nothing to show: the record loop turns to create
// mode, which shows message 102 and asks for the range again instead; the
// task goes back to modify, and the view still empty, creates. The range
// dialog leaves its flags set whatever it answered: a cancelled one too.
TEST_F(ModePass, CreateModeRightAfterARangeAsksForTheRangeAgain) {
  for (const char first : {'N', 'C'}) {
    SCOPED_TRACE(first);
    ASSERT_NO_FATAL_FAILURE(items(0));
    APP_RUN_RIG app(pass_app(""));
    ASSERT_NO_FATAL_FAILURE(program(app));
    RUN_SCREEN run(10);
    DIALOGS dialogs({first, 'N'});
    ONLINE_TASK t;
    ASSERT_TRUE(online_task_of(app.ctx(), t));
    ASSERT_TRUE(t.mode_allowed('R'));
    t.mode = 'R';
    char mode = 0;
    run.screen.then(14, [&](ONLINE_TASK& task) { mode = task.mode; });
    t.online_loop();
    EXPECT_TRUE(run.screen.script.empty());
    EXPECT_EQ(mode, 'C');
    EXPECT_EQ(DIALOGS::of("dialog"), (std::vector<std::string>{std::string("dialog R") + first, "dialog RN"}));
    EXPECT_EQ(run.screen.messages, std::vector<int32_t>{102});
    // The create pass shows 'C', then the range mode while its dialog runs.
    EXPECT_EQ(run.screen.modes, (std::vector<char>{'R', 'M', 'C', 'R', 'M', 'C', 'C'}));
    online_task_end(t);
    app.close();
  }
}

}  // namespace
