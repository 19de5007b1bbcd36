// References into the task tree: user events of the own tasks and of a
// component's main program, their names (with the component check and its
// constant-file text), and the field references of argument lists.
#include "repository/task/task_refs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../apps/apps_fixture.h"
#include "repository/apps/app_refs.h"
#include "repository/const_file.h"
#include "rt/apps_install.h"
#include "support/env_ini_file.h"
#include "support/task_def_fixture.h"
#include "support/engine_ctx.h"

using namespace task_test;

namespace {

// The settings name the built constant file.
[[maybe_unused]] testing::Environment* const g_ini =
    testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT("[QUARN_ENV]\r\nConstFile = " QUARN_CONST_FILE "\r\n"));

struct DEF_DELETE {
  void operator()(TASK_DEF* d) const { task_def_delete(d); }
};
using DEF_PTR = std::unique_ptr<TASK_DEF, DEF_DELETE>;

DEF_PTR task_with(int32_t id, const std::vector<std::string>& events, const std::vector<int32_t>& fields = {}) {
  DEF_PTR d(task_def_new());
  d->rec = new_rec(id, 1, "Task");
  d->hdr = new TASK_HDR();
  d->forms = new DSP_SET();
  for (const std::string& name : events) {
    USER_EVENT e;
    e.arg = task_arg_default();
    std::strncpy(e.text, name.c_str(), sizeof e.text);
    d->events.push_back(e);
  }
  uint8_t* f = fields.empty() ? nullptr : d->append(TT_FIELDS, static_cast<int32_t>(fields.size()));
  for (std::size_t i = 0; i < fields.size(); ++i)
    ent_word_set(f + i * static_cast<std::size_t>(task_tab_desc(TT_FIELDS).size), TF_ID_AT, fields[i]);
  return d;
}

// The main application with two components: "Events" (slot 1, loaded,
// publishing its event "Ping") and "Gone" (not loaded). The context's
// chain: the root task (event "Start"), a task with events "Alpha" and
// "Beta", and the current task (no events; fields 501, 502, 503). The
// component's main program has events "Ping" and "Pong".
class TaskRefs : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_test::table_reset();
    CTL_VEC& v = ctl_vec();
    v.lock();
    ASSERT_EQ(v.slot_take(), 1);
    v.unlock();
    COMP_INFO events, gone;
    events.id = 3;
    events.name = "Events";
    events.item_add(COMP_KIND_EVNT, 990, "Ping");
    gone.id = 4;
    gone.name = "Gone";
    gone.item_add(COMP_KIND_EVNT, 991, "Ping");
    apps_test::comps_set(v.get_app(0), {&events, &gone});
    v.get_app(0)->comp_at(0)->set_app_index(1);
    v.get_app(0)->comp_at(1)->set_app_index(-1);
    g_ = v.get_app(0)->comp_at(0)->comp_index();
    gone_ = v.get_app(0)->comp_at(1)->comp_index();
    for (TASK_DEF* t : {root_.get(), mid_.get(), cur_.get()}) ASSERT_TRUE(tree_.push(t, nullptr));
    tree_.app_root_set(1, comp_root_.get());
    // The application table's answers (its event names among them) as
    // start-up installs them.
    saved_ = apps_services_set(rt_apps_services());
    ini_open(0);
    tree_.ctx().env.load();
    ASSERT_EQ(const_file_load(), 1);
  }
  void TearDown() override {
    const_file_unload();
    apps_services_set(saved_);
    tree_.clear();
    tree_.tree().clear();
    apps_test::table_reset();
  }
  std::string name_of(const USER_EVENT* e) { return e ? std::string(e->text) : std::string("(none)"); }

  DEF_PTR root_ = task_with(1, {"Start"});
  DEF_PTR mid_ = task_with(2, {"Alpha", "Beta"});
  DEF_PTR cur_ = task_with(3, {}, {501, 502, 503});
  DEF_PTR comp_root_ = task_with(1, {"Ping", "Pong"});
  ENGINE_CTX tree_;
  APPS_SERVICES saved_;
  CTL_STACK& ctx_ = tree_.stack();
  int32_t g_ = -1;
  int32_t gone_ = -1;
};

TEST_F(TaskRefs, TheEventOfATaskLevelOrOfAComponentsMainProgram) {
  struct CASE {
    int32_t obj, comp, level;
    const char* name;
  };
  for (const CASE& c : {
           CASE{0, COMP_OWN, 1, "(none)"},   // object number 0
           CASE{1, COMP_OWN, 0, "(none)"},   // the current task has no events
           CASE{1, COMP_OWN, 1, "Alpha"},    // one level up
           CASE{2, COMP_OWN, 1, "Beta"},
           CASE{3, COMP_OWN, 1, "(none)"},   // above the count
           CASE{-1, COMP_OWN, 1, "(none)"},
           CASE{1, COMP_OWN, 2, "Start"},    // the root
           CASE{1, COMP_OWN, 3, "(none)"},   // beyond the root
           CASE{1, COMP_OWN, -1, "(none)"},  // below the current task
           CASE{1, COMP_NONE, 1, "Alpha"},   // a negative component index: the own tree
           CASE{2, -1, 1, "Beta"},
       }) {
    const std::string got = name_of(rt_task_ref_resolve(ctx_, {{c.obj, c.comp}, c.level}));
    EXPECT_EQ(got, c.name) << c.obj << "/" << c.comp << "/" << c.level;
  }
  EXPECT_EQ(name_of(rt_task_ref_resolve(ctx_, {{2, g_}, 0})), "Pong");
  EXPECT_EQ(name_of(rt_task_ref_resolve(ctx_, {{1, g_}, 5})), "Ping");  // the level is the own tree's
  EXPECT_EQ(name_of(rt_task_ref_resolve(ctx_, {{3, g_}, 0})), "(none)");
  EXPECT_EQ(name_of(rt_task_ref_resolve(ctx_, {{1, gone_}, 0})), "(none)");
  EXPECT_EQ(name_of(rt_task_ref_resolve(ctx_, {{1, 120}, 0})), "(none)");
  EXPECT_EQ(rt_task_ref_resolve(ctx_, {{2, COMP_OWN}, 1}), &mid_->events[1]);
}

TEST_F(TaskRefs, TheNameOfTheEventIntoTheCallersBuffer) {
  struct CASE {
    int32_t obj, comp, level;
    const char* text;  // null: 0 and the buffer untouched
  };
  const CASE cases[] = {
      {2, COMP_OWN, 1, "Beta"},
      {1, COMP_OWN, 2, "Start"},
      {1, g_, 0, "Ping"},                // published by the component
      {2, g_, 0, "Not available"},       // not published: constant-file text 923
      {1, gone_, 0, nullptr},            // a component that is not loaded
      {1, COMP_NONE, 1, nullptr},        // component index -2
      {0, COMP_OWN, 1, nullptr},
      {3, COMP_OWN, 1, nullptr},
  };
  for (const CASE& c : cases) {
    char buf[40];
    std::memset(buf, '#', sizeof buf);
    const int32_t n = user_event_ref_text({{c.obj, c.comp}, c.level}, buf, sizeof buf, &ctx_);
    if (!c.text) {
      EXPECT_EQ(n, 0) << c.obj << "/" << c.comp;
      EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '#')) << c.obj << "/" << c.comp;
      continue;
    }
    ASSERT_EQ(n, static_cast<int32_t>(std::strlen(c.text))) << c.obj << "/" << c.comp;
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), c.text);
    EXPECT_EQ(buf[n], '#');  // not terminated
  }
  EXPECT_STREQ(const_msg_str(USER_EVENT_REFUSED_TEXT), "Not available");
}

TEST_F(TaskRefs, TheBufferSizeBoundsTheCopy) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(user_event_ref_text({{1, g_}, 0}, buf, 3, &ctx_), 3);
  EXPECT_EQ(std::string(buf, 4), "Pin#");
  EXPECT_EQ(user_event_ref_text({{2, g_}, 0}, buf, 5, &ctx_), 5);
  EXPECT_EQ(std::string(buf, 6), "Not a#");
  EXPECT_EQ(user_event_ref_text({{1, g_}, 0}, buf, 0, &ctx_), 0);
  EXPECT_EQ(user_event_ref_text({{1, g_}, 0}, nullptr, 8, &ctx_), 0);
  // A name of all 31 bytes without a terminator.
  std::memset(mid_->events[0].text, 'x', sizeof mid_->events[0].text);
  char wide[40];
  EXPECT_EQ(user_event_ref_text({{1, COMP_OWN}, 1}, wide, sizeof wide, &ctx_), 31);
}

TEST_F(TaskRefs, WithoutAContextTheMainOneAnswers) {
  char buf[16] = {};
  EXPECT_EQ(user_event_ref_text({{2, COMP_OWN}, 1}, buf, sizeof buf, nullptr), 4);
  EXPECT_EQ(std::string(buf, 4), "Beta");
  // A thread of no context of its own: the main (default) context answers.
  char other[16] = {};
  int32_t n = -1;
  std::thread t([&] { n = user_event_ref_text({{1, COMP_OWN}, 2}, other, sizeof other, nullptr); });
  t.join();
  EXPECT_EQ(n, 5);
  EXPECT_EQ(std::string(other, 5), "Start");
}

TEST_F(TaskRefs, TheApplicationTablesEventNamesAndTheComponentIndex) {
  char name[30];
  ASSERT_EQ(user_event_name30(&ctx_, 2, g_, name), 1);
  EXPECT_EQ(std::string(name, 30), "Pong" + std::string(26, ' '));
  EXPECT_EQ(user_event_name30(&ctx_, 3, g_, name), 0);
  EXPECT_EQ(user_event_name30(&ctx_, 1, gone_, name), 0);
  // Through the application table: the index among the component's published events.
  EXPECT_EQ(comp_event_index({1, g_}, &ctx_), 1);
  EXPECT_EQ(comp_event_index({2, g_}, &ctx_), 0);
  EXPECT_EQ(user_event_ref_accept({1, g_}, &ctx_), 1);
  EXPECT_EQ(user_event_ref_accept({2, g_}, &ctx_), 0);
}

// Argument entries of 36 and of 24 bytes: the third word is the field
// reference.
TEST_F(TaskRefs, ArgumentFieldsToPositionsAndBack) {
  for (int32_t size : {36, 24}) {
    const std::vector<int32_t> ids = {502, 0, 999, 503, 501};
    std::vector<uint8_t> entries(ids.size() * static_cast<std::size_t>(size), 0x5a);
    auto word = [&](std::size_t i, int32_t at) { return ent_word(entries.data() + i * static_cast<std::size_t>(size), at); };
    for (std::size_t i = 0; i < ids.size(); ++i)
      ent_word_set(entries.data() + i * static_cast<std::size_t>(size), 8, ids[i]);
    arg_fields_to_positions(ctx_, entries.data(), static_cast<int32_t>(ids.size()), size);
    const std::vector<int32_t> pos = {2, 0, 0, 3, 1};
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(word(i, 8), pos[i]) << size << " " << i;
      EXPECT_EQ(word(i, 4), 0x5a5a5a5a);  // the other words stay
      EXPECT_EQ(word(i, 12), 0x5a5a5a5a);
    }
    ent_word_set(entries.data() + 2 * static_cast<std::size_t>(size), 8, 4);  // beyond the fields
    arg_fields_to_ids(ctx_, entries.data(), static_cast<int32_t>(ids.size()), size);
    const std::vector<int32_t> back = {502, 0, 0, 503, 501};
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(word(i, 8), back[i]) << size << " " << i;
  }
  // No current task: every reference becomes 0; no entries, nothing.
  tree_.clear();
  uint8_t one[36] = {};
  ent_word_set(one, 8, 502);
  arg_fields_to_positions(ctx_, one, 1, 36);
  EXPECT_EQ(ent_word(one, 8), 0);
  arg_fields_to_positions(ctx_, nullptr, 3, 36);
  arg_fields_to_ids(ctx_, one, 1, 8);  // entries too short for a field word: untouched
}

}  // namespace
