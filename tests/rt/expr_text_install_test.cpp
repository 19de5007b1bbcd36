// The runtime's answers to the expression text side over a real context and
// the constant file the build compiles: error-kind literals named by their
// texts and printed back, task-mode letters through the language's choice
// list, typed characters posted to the front of the context's queue, and
// right numbers through the context's application stack, and the main
// application's components with the rights their applications publish.
#include "rt/expr_text_install.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/hooks/const_access.h"
#include "expr/exp_services.h"
#include "expr/exp_text.h"
#include "expr/exp_text_services.h"
#include "repository/apps/apps_fixture.h"
#include "repository/app/repos.h"
#include "repository/apps/comp_info.h"
#include "repository/apps/ctl_app.h"
#include "repository/apps/hooks.h"
#include "fm/def/dsrc_def.h"
#include "repository/const_file.h"
#include "repository/db_error_kinds.h"
#include "repository/task_mode_letters.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_rec.h"
#include "rt/rt_install.h"
#include "rt/run/gctx.h"
#include "settings/users/usr_services.h"
#include "props/forms/dsp.h"
#include "props/tables/prop_ids.h"
#include "support/const_file_named.h"
#include "support/task_chain_builder.h"

namespace {

class ExprTextInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    text_saved_ = expr_text_services();
    expr_saved_ = expr_services();
    const_saved_ = const_services_set(CONST_SERVICES{});
    ASSERT_TRUE(const_file_load_at(QUARN_CONST_FILE));
    const_services_install();
    rt_services_install();
  }
  void TearDown() override {
    ctx.events.events_flush(0);
    const_file_unload();
    const_services_set(const_saved_);
    expr_services_set(expr_saved_);
    expr_text_services_set(text_saved_);
  }

  // Parses the text and prints it back (mode 'N', trailing blanks cut).
  std::string round_trip(const std::string& text, int* err = nullptr) {
    std::vector<uint8_t> code(4096);
    int32_t len = 0, aux = 0;
    char type = ' ';
    int32_t remaining = static_cast<int32_t>(text.size());
    EXP_PARSER parser(ctx.evaluator);
    const int e = parser.text_to_expr(code.data(), &len, &type, text.data(), &remaining, 0, &aux, 0);
    if (err) *err = e;
    if (e) return "";
    std::string out(4000, '\0');
    EXP_UNPARSER(ctx.evaluator).expr_to_text(code.data(), len, out.data(), static_cast<int32_t>(out.size()), 80, 'N');
    out.resize(std::strlen(out.c_str()));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  EXPR_TEXT_SERVICES text_saved_;
  EXPR_SERVICES expr_saved_;
  CONST_SERVICES const_saved_;
};

// The texts of data/constants/texts.txt 2609-2636 and the kinds they name.
TEST_F(ExprTextInstall, ErrorKindsAreFoundByTheShortestTextTheyBegin) {
  struct CASE {
    const char* text;
    int32_t kind;
  } cases[] = {
      {"Dup", 5},            // "Duplicate key"
      {"duplicate KEY", 5},  // case ignored
      {"Record", 1},         // "Record locked" is shorter than "Record updated", "Record deleted"
      {"Record u", 4},
      {"Lock", 43},          // "Lock time-out"
      {"t", 55},             // "Time-out", the shortest of the texts starting with T
      {"Table", 51},         // "Table locked" and "Table exists" are as long: the first in table order
      {"Other", 0},          // position 0's own kind
      {"Unknown", 0},        // the last position is never searched
      {"Xyz", 0},
      {"", 0},
  };
  for (const CASE& c : cases)
    EXPECT_EQ(db_error_kind_of_text(c.text, static_cast<int32_t>(std::strlen(c.text))), c.kind) << c.text;
  const std::string long_text(60, 'D');
  EXPECT_EQ(db_error_kind_of_text(long_text.data(), 60), 0);

  char buf[60];
  EXPECT_EQ(status_text_blank(DB_ERROR_KIND_NONE, buf, 60), 60);
  EXPECT_EQ(std::string(buf, 60), std::string(60, ' '));
  EXPECT_EQ(status_text_blank(43, buf, 60), 13);
  EXPECT_EQ(std::string(buf, 60), "Lock time-out" + std::string(47, ' '));
  EXPECT_EQ(status_text_blank(8, buf, 8), 8);  // the last position's text is shown, cut
  EXPECT_EQ(std::string(buf, 8), "Unknown ");
  EXPECT_EQ(status_text_blank(99, buf, 10), 10);  // an unknown kind shows position 0's text, cut
  EXPECT_EQ(std::string(buf, 10), "Other data");
}

TEST_F(ExprTextInstall, ErrorLiteralsParseAndPrintThroughTheConstantFile) {
  int err = -1;
  EXPECT_EQ(round_trip("'dup'ERR", &err), "'Duplicate key" + std::string(47, ' ') + "'ERR");
  EXPECT_EQ(err, 0);
  EXPECT_EQ(round_trip("'Time'ERR"), "'Time-out" + std::string(52, ' ') + "'ERR");
  EXPECT_EQ(round_trip("'nothing such'ERR"), "''ERR");  // kind 0 prints nothing
}

TEST_F(ExprTextInstall, ModeLettersGoThroughTheLanguagesChoiceList) {
  // Text 84: &Modify,&Create,&Delete,&Query,&Print,&Locate,&Range,&Key,&Sort,I/&O files,&None,&Blank
  struct CASE {
    char typed;
    uint8_t code;
  } cases[] = {{'M', 'M'}, {'m', 'M'}, {'Q', 'E'}, {'O', 'O'}, {'P', 'P'}, {'B', ' '}, {'E', 0}, {'Z', 0}};
  for (const CASE& c : cases) {
    EXPECT_EQ(task_mode_code(c.typed), c.code) << c.typed;
    EXPECT_EQ(expr_text_services().mode_code(ctx.evaluator, c.typed), c.code) << c.typed;
  }
  EXPECT_EQ(task_mode_letter('E'), 'Q');
  EXPECT_EQ(task_mode_letter('O'), 'O');
  EXPECT_EQ(task_mode_letter('X'), 0);
  EXPECT_EQ(expr_services().mode_letter(ctx.evaluator, 'E'), 'Q');
  EXPECT_EQ(expr_services().mode_letter(ctx.evaluator, 'X'), 'X');  // no mode code: kept
  EXPECT_EQ(round_trip("'mqd'MODE"), "'MQD'MODE");
}

TEST_F(ExprTextInstall, ModeLettersWithoutAConstantFileAreTheCodes) {
  const_file_unload();
  EXPECT_EQ(task_mode_code('q'), 0);
  EXPECT_EQ(task_mode_code('e'), 'E');
  EXPECT_EQ(task_mode_letter('E'), 'E');
  ASSERT_TRUE(const_file_load_at(QUARN_CONST_FILE));
}

TEST_F(ExprTextInstall, TypedCharactersGoToTheFrontOfTheQueueInOrder) {
  EVENT_REC queued;
  event_rec_set(queued, 14);
  ctx.events.event_post(queued, 0, false, 0);
  expr_text_services().chars_post_front(ctx.evaluator, ":ab", 3);
  EVENT_REC later;
  event_rec_set(later, 15);
  ctx.events.event_post(later, 0, false, 0);  // after the characters, posts go to the end again
  EVENT_Q& q = ctx.events.main_queue();
  ASSERT_EQ(q.count(), 5);
  std::string typed;
  for (int i = 0; i < 3; ++i) {
    INPUT_REC in{};
    q.front_input(in);
    EXPECT_EQ(in.key, 0);
    typed += static_cast<char>(in.ch);
    q.pop_front();
  }
  EXPECT_EQ(typed, ":ab");
  EVENT_REC rec{};
  q.front_event(rec);
  EXPECT_EQ(rec.code, 14);
  q.pop_front();
  q.front_event(rec);
  EXPECT_EQ(rec.code, 15);
}

TEST_F(ExprTextInstall, TheApplicationStackAnswersForTheCurrentApplication) {
  const EXPR_TEXT_SERVICES& s = expr_text_services();
  EXPECT_TRUE(s.current_is_main(ctx.evaluator));
  EXPECT_EQ(s.current_comp(ctx.evaluator), -1);
  EXPECT_EQ(s.has_components(ctx.evaluator), 0);  // no component application is loaded
  ctx.ctl_stack().push_pair(3, 2);
  EXPECT_FALSE(s.current_is_main(ctx.evaluator));
  EXPECT_EQ(s.current_comp(ctx.evaluator), 2);
  // No application in that slot: it has no rights to number.
  EXPECT_EQ(s.right_flat_num(ctx.evaluator, 1, -1), 0);
  int32_t obj = 0, comp = 0;
  s.right_ref_from_num(ctx.evaluator, 4, &obj, &comp);
  EXPECT_EQ(obj, 4);
  EXPECT_EQ(comp, -1);
  ctx.ctl_stack().pop();
  EXPECT_TRUE(s.current_is_main(ctx.evaluator));
}

// The application-names use count of a context holds the rights of its
// current application while it has a user: the first take acquires them
// through the lock table (a bookmark and a level more), later takes and a
// release of a context that took nothing change nothing, the last release
// gives them back; a release the context's application moved away from
// gives nothing back and ends nothing.
TEST_F(ExprTextInstall, NamesUseCountHoldsTheRightsOfTheContextsApplication) {
  apps_test::table_reset();
  CTL_APP* main = ctl_vec().get_app(0);
  ASSERT_NE(main, nullptr);
  apps_test::rights_set(main, {{1, "Print invoices"}});
  REPOS* rights = main->repos_by_kind(COMP_KIND_RGHT);
  ASSERT_NE(rights, nullptr);
  rights->bookmark_push(0, 0);  // the application's open holds its rights
  const int32_t marks = rights->bookmarks_total();
  const int32_t levels = rights->levels_total();
  EXP_CTX& e = ctx.evaluator;
  EXP_CTX alone{nullptr};

  EXPECT_EQ(expr_names_take(e), 1);
  EXPECT_EQ(rights->bookmarks_total(), marks + 1);
  EXPECT_EQ(rights->levels_total(), levels + 1);
  EXPECT_EQ(expr_names_take(e), 0);
  expr_names_release(alone);
  EXPECT_EQ(rights->bookmarks_total(), marks + 1);
  expr_names_release(e);
  EXPECT_EQ(rights->bookmarks_total(), marks + 1);
  expr_names_release(e);
  EXPECT_EQ(rights->bookmarks_total(), marks);
  EXPECT_EQ(rights->levels_total(), levels);
  expr_names_release(e);  // one more than taken
  EXPECT_EQ(rights->bookmarks_total(), marks);
  EXPECT_EQ(rights->levels_total(), levels);

  // Taken with the main application current, released with another.
  EXPECT_EQ(expr_names_take(e), 1);
  EXPECT_EQ(rights->bookmarks_total(), marks + 1);
  ctx.ctl_stack().push_pair(3, 2);
  expr_names_release(e);
  EXPECT_EQ(expr_names_users(e), 0);
  EXPECT_EQ(rights->bookmarks_total(), marks + 1);  // logged, kept
  ctx.ctl_stack().pop();

  REPOS::BOOKMARK b;
  while (rights->bookmarks_total() > 0) rights->bookmark_pop(&b);
  apps_test::table_reset();
}

// The main application's components by position: their names, the slots
// of their loaded applications and the rights they publish, numbered by
// their position in the component application's rights; a right it does not
// publish, or a component whose application is not loaded, numbers none.
TEST_F(ExprTextInstall, ComponentsOfTheMainApplicationAnswerForTheirRights) {
  apps_test::table_reset();
  CTL_VEC& v = ctl_vec();
  v.lock();
  const int32_t stock = v.slot_take();
  v.unlock();
  ASSERT_GT(stock, 0);
  CTL_APP* main = v.get_app(0);
  CTL_APP* comp = v.get_app(stock);
  apps_test::rights_set(main, {{1, "Print invoices"}});
  apps_test::rights_set(comp, {{30, "Count"}, {31, "Hidden"}, {32, "Move"}});
  COMP_INFO info;
  info.id = 1;
  info.name = "Stock";
  info.item_add(COMP_KIND_RGHT, 701, "Count");
  info.item_add(COMP_KIND_RGHT, 702, "Move");
  info.item_add(COMP_KIND_RGHT, 703, "Gone");
  apps_test::comps_set(main, {&info});
  main->comp_info(0)->resolve_items([comp](int32_t kind, const std::string& name) {
    return kind == COMP_KIND_RGHT ? comp->obj_id_by_name(kind, name) : 0u;
  });
  main->comp_at(0)->set_app_index(stock);
  for (CTL_APP* a : {main, comp}) a->open_count = 1;
  // The rights tables of the open applications, as the start-up installs them.
  const USR_SERVICES usr_saved = usr_services();
  USR_SERVICES filled = usr_services();
  usr_app_fill(filled, [](GCTX* c) -> CTL_STACK* { return c ? &c->ctl_stack() : nullptr; });
  usr_services_set(filled);

  const EXPR_TEXT_SERVICES& s = expr_text_services();
  EXP_CTX& e = ctx.evaluator;
  EXPECT_EQ(s.comp_count(e), 1);
  char name[30];
  s.comp_name(e, 0, name);
  EXPECT_EQ(std::string(name, 30), "Stock" + std::string(25, ' '));
  s.comp_name(e, 1, name);
  EXPECT_EQ(std::string(name, 30), std::string(30, ' '));
  EXPECT_EQ(s.comp_app_slot(e, 0), stock);
  EXPECT_EQ(s.comp_app_slot(e, 1), -1);
  EXPECT_EQ(s.comp_app_slot(e, -1), -1);
  struct CASE {
    int32_t position, id, want;
  };
  for (const CASE& c : std::vector<CASE>{{0, 30, 1},    // published, first in its application
                                         {0, 32, 3},    // published, third
                                         {0, 31, 0},    // in the application, not published
                                         {0, 99, 0},    // no such right
                                         {0, 0, 0},     // no right named
                                         {1, 30, 0}})   // no such component
    EXPECT_EQ(s.comp_published_right(e, c.position, c.id), c.want) << c.position << " " << c.id;

  // The display text of a component's right names the component.
  char text[130] = {};
  const int32_t n = expr_right_display(e, EXP_RIGHT_REF{3, 0}, text);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(n > 0 ? n : 0)), "Stock.Move");
  EXPECT_EQ(expr_right_display(e, EXP_RIGHT_REF{2, 0}, text), 0);  // not published

  // A component whose application is not loaded has no slot and no rights.
  main->comp_at(0)->set_app_index(-1);
  EXPECT_EQ(s.comp_app_slot(e, 0), -1);
  EXPECT_EQ(s.comp_published_right(e, 0, 30), 0);
  for (CTL_APP* a : {main, comp}) a->open_count = 0;
  usr_services_set(usr_saved);
  apps_test::table_reset();
  EXPECT_EQ(s.comp_count(e), 0);
}

// Outside a task a variable has no display name ("??", as the repository
// names a field it cannot resolve), and names are not translated.
TEST_F(ExprTextInstall, VariableNamesComeFromTheTaskTree) {
  const EXPR_TEXT_SERVICES& s = expr_text_services();
  char name[31];
  EXPECT_EQ(s.field_name(ctx.evaluator, 0, 1, name, 31), 2);
  EXPECT_EQ(std::string(name, 2), "??");
  EXPECT_FALSE(s.names_translated(ctx.evaluator));
}

// Data files of given identities in an application (slots 1..n).
void files_set(CTL_APP* a, const std::vector<int32_t>& ids) {
  DSRC_DEF* d = a->sec.files.alloc(static_cast<int32_t>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) d[i + 1].number = static_cast<uint32_t>(ids[i]);
}

// Literal pairs of data files and programs: the main application owns two
// programs and two files, its component "Stock" publishes two of the three
// programs and one of the two files of its loaded application.
TEST_F(ExprTextInstall, FileAndProgramLiteralsNumberThroughTheComponents) {
  apps_test::table_reset();
  CTL_VEC& v = ctl_vec();
  v.lock();
  const int32_t stock = v.slot_take();
  v.unlock();
  ASSERT_GT(stock, 0);
  CTL_APP* main = v.get_app(0);
  CTL_APP* comp = v.get_app(stock);
  apps_test::programs_set(main, {{11, "Orders"}, {12, "Invoices"}});
  apps_test::programs_set(comp, {{40, "Count"}, {41, "Move"}, {42, "Report"}});
  files_set(main, {21, 22});
  files_set(comp, {50, 51});
  COMP_INFO info;
  info.id = 1;
  info.name = "Stock";
  info.item_add(COMP_KIND_PRG, 801, "Report");
  info.item_add(COMP_KIND_PRG, 802, "Move");
  info.item_add(COMP_KIND_FILE, 901, "Items");
  apps_test::comps_set(main, {&info});
  main->comp_info(0)->resolve_items([](int32_t kind, const std::string& name) -> uint32_t {
    if (kind == COMP_KIND_PRG) return name == "Report" ? 42u : name == "Move" ? 41u : 0u;
    return kind == COMP_KIND_FILE && name == "Items" ? 51u : 0u;
  });
  main->comp_at(0)->set_app_index(stock);
  const int32_t global = main->comp_at(0)->comp_index();

  const EXPR_TEXT_SERVICES& s = expr_text_services();
  EXP_CTX& e = ctx.evaluator;
  struct CASE {
    int kind;
    int32_t n, comp;
  };
  // Absolute numbers: the own objects first, then the component's.
  for (const CASE& c : std::vector<CASE>{{COMP_KIND_PRG, 1, -1},
                                         {COMP_KIND_PRG, 2, -1},
                                         {COMP_KIND_PRG, 3, global},
                                         {COMP_KIND_PRG, 4, global},
                                         {COMP_KIND_FILE, 2, -1},
                                         {COMP_KIND_FILE, 3, global}})
    EXPECT_EQ(s.obj_comp_of_num(e, c.kind, c.n), c.comp) << c.kind << " " << c.n;
  EXPECT_EQ(s.obj_comp_of_num(e, COMP_KIND_RGHT, 1), -1);
  // n,0: the identity of the application's n-th object.
  EXPECT_EQ(s.obj_identity(e, COMP_KIND_PRG, 2), 12);
  EXPECT_EQ(s.obj_identity(e, COMP_KIND_FILE, 1), 21);
  EXPECT_EQ(s.obj_identity(e, COMP_KIND_PRG, 3), 0);
  // n,c: the component's record numbers its programs; a file of a loaded
  // component is its position in that application.
  EXPECT_EQ(s.comp_obj_number(e, COMP_KIND_PRG, 1, 1), 42);
  EXPECT_EQ(s.comp_obj_number(e, COMP_KIND_PRG, 1, 2), 41);
  EXPECT_EQ(s.comp_obj_number(e, COMP_KIND_PRG, 1, 3), 0);
  EXPECT_EQ(s.comp_obj_number(e, COMP_KIND_FILE, 1, 1), 2);
  EXPECT_EQ(s.comp_obj_number(e, COMP_KIND_PRG, 2, 1), 0);  // no component 2
  // A file literal of a component's task: its own file 2 is the main
  // application's flat file 3; outside a component the number stays.
  EXPECT_EQ(s.comp_file_number(e, 2), 2);
  ctx.ctl_stack().push_pair(stock, global);
  EXPECT_EQ(s.comp_file_number(e, 2), 3);
  EXPECT_EQ(s.comp_file_number(e, 1), 0);  // not published
  ctx.ctl_stack().pop();

  // Through the parser: the literal's pair as its operands.
  std::vector<uint8_t> code(256);
  int32_t len = 0, aux = 0;
  char type = ' ';
  const std::string text = "'3'PROG";
  int32_t remaining = static_cast<int32_t>(text.size());
  EXP_PARSER parser(ctx.evaluator);
  ASSERT_EQ(parser.text_to_expr(code.data(), &len, &type, text.data(), &remaining, 0, &aux, 0), 0);
  std::string out(64, '\0');
  EXP_UNPARSER(ctx.evaluator).expr_to_text(code.data(), len, out.data(), static_cast<int32_t>(out.size()), 80, 'N');
  EXPECT_EQ(std::string(out.c_str()).substr(0, 7), "'3'PROG");

  main->comp_at(0)->set_app_index(-1);
  EXPECT_EQ(s.comp_obj_number(e, COMP_KIND_FILE, 1, 1), 51);  // not loaded: the record's number
  apps_test::table_reset();
}

// A form of n edit controls.
void form_of(DSP& form, int n) {
  form.init(MODEL_FORM_GUI0);
  for (int i = 0; i < n; ++i) {
    DIT* d = form.items()->append();
    d->props()->SetModelType(MODEL_CTRL_GUI0_EDIT, false, PROP_MODE_DEFAULT);
    d->rec()->id = i + 1;
  }
}

// Controls are numbered flat along the active chain (the main program's
// form first; a task without a form adds none), and back; variables give
// the attributes of their definitions.
TEST_F(ExprTextInstall, ControlsNumberFlatAlongTheChain) {
  TASK_CHAIN_BUILDER chain{ctx};
  chain.call("Main", {1, 0});
  chain.call("Orders", {2, 0});
  chain.call("Lines", {3, 0});
  DSP main_form, lines_form;
  form_of(main_form, 2);
  form_of(lines_form, 3);
  chain.rt_of("Main")->form = &main_form;
  chain.rt_of("Lines")->form = &lines_form;
  const EXPR_SERVICES& e = expr_services();
  const EXPR_TEXT_SERVICES& t = expr_text_services();
  const struct {
    int32_t level, index, flat;
  } cases[] = {{0, 1, 3}, {0, 3, 5}, {2, 1, 1}, {2, 2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(e.ctrl_flat_num(ctx.evaluator, c.level, c.index), c.flat) << c.level << "." << c.index;
    int32_t level = -1, index = -1;
    ASSERT_TRUE(t.ctrl_by_flat_number(ctx.evaluator, c.flat, &level, &index)) << c.flat;
    EXPECT_EQ(level, c.level) << c.flat;
    EXPECT_EQ(index, c.index) << c.flat;
  }
  EXPECT_EQ(e.ctrl_flat_num(ctx.evaluator, 7, 4), 4);  // beyond the chain: the index
  int32_t level = 0, index = 0;
  EXPECT_FALSE(t.ctrl_by_flat_number(ctx.evaluator, 6, &level, &index));
  EXPECT_FALSE(t.ctrl_by_flat_number(ctx.evaluator, 0, &level, &index));

  // Lines's variables: a number and an alpha.
  chain.of(ctx.tree.cur.task)->vars = {EXP_RIG_VAR::num(num_int(4)), EXP_RIG_VAR::alpha("name")};
  char attr = 0;
  int32_t sub = -1;
  ASSERT_TRUE(t.var_attr(ctx.evaluator, 0, 2, &attr, &sub));
  EXPECT_EQ(attr, 'A');
  EXPECT_EQ(sub, 0);
  ASSERT_TRUE(t.var_attr(ctx.evaluator, 0, 1, &attr, &sub));
  EXPECT_EQ(attr, 'N');
  EXPECT_FALSE(t.var_attr(ctx.evaluator, 0, 3, &attr, &sub));  // beyond the definitions
  EXPECT_FALSE(t.var_attr(ctx.evaluator, 1, 1, &attr, &sub));  // Orders has no variables
  EXPECT_FALSE(t.var_attr(ctx.evaluator, 5, 1, &attr, &sub));  // beyond the chain
}

uint8_t stray_mode_code(EXP_CTX&, char) { return 99; }
int32_t stray_picker(EXP_CTX&, int32_t) { return 7; }
bool stray_editor(EXP_CTX&) { return true; }

// The installer answers the runtime's table whole: an entry set before it
// is replaced; the tables that wait for the screens and the window system
// are not its own and are left as they were.
TEST_F(ExprTextInstall, TheTableIsAnsweredWhole) {
  EXPR_TEXT_SERVICES stray;
  stray.mode_code = stray_mode_code;
  expr_text_services_set(stray);
  EXPR_TEXT_SCREENS_SERVICES screens;
  screens.right_picker = stray_picker;
  const EXPR_TEXT_SCREENS_SERVICES screens_kept = expr_text_screens_services_set(screens);
  EXPR_TEXT_WINDOW_SERVICES window;
  window.editor_open = stray_editor;
  const EXPR_TEXT_WINDOW_SERVICES window_kept = expr_text_window_services_set(window);
  expr_text_services_install();
  const EXPR_TEXT_SERVICES& t = expr_text_services();
  ASSERT_NE(t.mode_code, nullptr);
  EXPECT_NE(t.mode_code, &stray_mode_code);
  EXPECT_NE(t.var_attr, nullptr);
  EXPECT_NE(t.chars_post_front, nullptr);
  EXPECT_EQ(expr_text_screens_services().right_picker, &stray_picker);
  EXPECT_EQ(expr_text_window_services().editor_open, &stray_editor);
  expr_text_screens_services_set(screens_kept);
  expr_text_window_services_set(window_kept);
}

}  // namespace
