#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/core/memory.h"

#include "app_builder/app_dsrc.h"
#include "props/model/model.h"

#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "props/props_services.h"
#include "repository/apps/apps_fixture.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_bind.h"
#include "repository/task/task_cache.h"
#include "repository/task/task_load.h"
#include "repository/task/task_vars.h"
#include "base/text/local_lib.h"
#include "repository/task/task_header.h"
#include "repository/task/task_image.h"
#include "support/task_def_fixture.h"
#include "support/app_run_rig.h"
#include "support/component_app.h"
#include "support/engine_ctx.h"

using namespace task_test;

namespace {

// A task (program prg, task 1) whose form set holds one GUI form of the
// given number; the form.
DSP* gui_form_task(TASK_DEF& d, int32_t prg, const char* name, int32_t number) {
  d.rec = new_rec(prg, 1, name);
  d.hdr = new TASK_HDR();
  d.forms = new DSP_SET();
  DSP* f = d.forms->add_form();
  f->init(MODEL_FORM_GUI0);
  f->header()->form_number = number;
  return f;
}

class TaskLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_test::table_reset();
    app_ = ctl_vec().get_app(0);
    apps_test::programs_set(app_, {{1, "Main"}, {2, "Orders   "}, {3, "Report"}});
    for (int32_t i = 1; i <= 3; ++i) bytes::put_le32(app_->sec.programs.entry(i - 1)->image + 4, 1);
  }
  void TearDown() override {
    while (tree_.depth() > 0) task_pop(stack_, true);
    apps_test::table_reset();
  }
  // A task (its image) with fields of the given ids, forms of the given
  // ids and user events of the given ids.
  std::vector<uint8_t> image(int32_t prg, std::vector<int32_t> fields, std::vector<int32_t> forms = {},
                             std::vector<int32_t> events = {}) {
    TASK_DEF d;
    d.rec = new_rec(prg, 1, "T");
    d.hdr = new TASK_HDR();
    d.forms = new DSP_SET();
    for (int32_t id : fields) {
      uint8_t* f = d.append(TT_FIELDS);
      ent_word_set(f, TF_ID_AT, id);
      f[TF_KIND_AT] = 'V';
    }
    for (int32_t id : forms) d.forms->add_form()->header()->form_number = id;
    for (int32_t id : events) {
      USER_EVENT e;
      e.words[0] = id;
      e.arg = task_arg_default();
      d.events.push_back(e);
    }
    return image_of(&d);
  }
  int load(int32_t prg, const std::vector<uint8_t>& img) {
    return task_load(stack_, COMP_REF{prg, COMP_OWN}, 1, img.data(), img.size());
  }
  // An object a component publishes: its kind, its public id and its id in
  // the component's application.
  struct PUBLISHED {
    int32_t kind, public_id, id;
  };
  // Application slot 1 as the application of the main application's
  // component 3 ("Stock"), which publishes items; the component's global
  // index.
  int32_t stock_component(const std::vector<PUBLISHED>& items) {
    CTL_VEC& v = ctl_vec();
    v.lock();
    const int32_t slot = v.slot_take();
    v.unlock();
    EXPECT_EQ(slot, 1);
    auto name_of = [](const PUBLISHED& p) { return "I" + std::to_string(p.id); };
    COMP_INFO cs;
    cs.id = 3;
    cs.name = "Stock";
    for (const PUBLISHED& p : items) cs.item_add(p.kind, static_cast<uint32_t>(p.public_id), name_of(p).c_str());
    apps_test::comps_set(app_, {&cs});
    app_->comp_at(0)->set_app_index(1);
    app_->comp_info(0)->resolve_items([&](int32_t kind, const std::string& name) -> uint32_t {
      for (const PUBLISHED& p : items)
        if (p.kind == kind && name == name_of(p)) return static_cast<uint32_t>(p.id);
      return 0;
    });
    return app_->comp_at(0)->comp_index();
  }

  ENGINE_CTX tree_;
  CTL_STACK& stack_ = tree_.stack();
  CTL_APP* app_ = nullptr;
};

TEST_F(TaskLoad, DefaultHandlersAreThreeForTheMainProgramAndFiveOtherwise) {
  ASSERT_EQ(load(1, image(1, {})), 1);
  TASK_DEF* m = tree_.top();
  ASSERT_TRUE(m->main_program());
  EXPECT_EQ(m->count(TT_HANDLERS), 3);
  EXPECT_EQ(m->hdr->word(TASK_HDR::HANDLER_WORD_A_AT), 3);
  ASSERT_EQ(load(2, image(2, {})), 1);
  TASK_DEF* t = tree_.top();
  ASSERT_EQ(t->count(TT_HANDLERS), 5);
  EXPECT_EQ(t->hdr->word(TASK_HDR::HANDLER_WORD_A_AT), 4);
  const char kinds[5][3] = {"TP", "TS", "RP", "RM", "RS"};
  for (int32_t i = 0; i < 5; ++i) {
    const uint8_t* h = t->entry(TT_HANDLERS, i);
    EXPECT_EQ(ent_word(h, HD_ID_AT), i + 1);
    EXPECT_EQ(h[HD_KIND_AT], kinds[i][0]) << i;
    EXPECT_EQ(h[HD_SUBKIND_AT], kinds[i][1]) << i;
    EXPECT_EQ(ent_word(h, HD_INT_A_AT), -1);
    EXPECT_EQ(ent_word(h, HD_OP_FIRST_AT), 1);
  }
  EXPECT_EQ(t->hdr->word(TASK_HDR::LAST_HANDLER_ID_AT), 5);
  EXPECT_EQ(t->handler_args.size(), 5u);
  const uint8_t* last = m->entry(TT_HANDLERS, 2);
  EXPECT_EQ(last[HD_KIND_AT], 'R');
  EXPECT_EQ(last[HD_SUBKIND_AT], 'M');
}

// The header's letter word after the set-up: a program whose record is not
// of kind 'R' keeps a letter it has; otherwise the letter becomes 'N'. Only
// 'G' answers the record write's test.
TEST_F(TaskLoad, TheHeaderLetterIsGOnlyWhereTheSetUpKeptAG) {
  auto with_letter = [&](int32_t prg, int32_t letter) {
    std::vector<uint8_t> img = image(prg, {});
    bytes::put_le32(img.data() + TASK_HDR::LETTER_WORD_AT, static_cast<uint32_t>(letter));
    return img;
  };
  ASSERT_EQ(load(1, with_letter(1, 'G')), 1);  // kept
  EXPECT_EQ(tree_.top()->hdr->word(TASK_HDR::LETTER_WORD_AT), 'G');
  EXPECT_EQ(task_hdr_is_g(tree_.top()), 1);
  ASSERT_EQ(load(2, with_letter(2, 0)), 1);  // none: 'N'
  EXPECT_EQ(tree_.top()->hdr->word(TASK_HDR::LETTER_WORD_AT), 'N');
  EXPECT_EQ(task_hdr_is_g(tree_.top()), 0);
  app_->sec.programs.entry(2)->image[TASK_REC::KIND_AT] = 'R';
  ASSERT_EQ(load(3, with_letter(3, 'G')), 1);  // a program of kind 'R': 'N'
  EXPECT_EQ(tree_.top()->hdr->word(TASK_HDR::LETTER_WORD_AT), 'N');
  EXPECT_EQ(task_hdr_is_g(tree_.top()), 0);
  TASK_DEF d;
  EXPECT_EQ(task_hdr_is_g(&d), 0);  // no header
  EXPECT_EQ(task_hdr_is_g(nullptr), 0);
  d.hdr = new TASK_HDR();
  for (int32_t letter : {0, int32_t{'N'}, int32_t{'g'}, int32_t{'G'} | 0x100, int32_t{'G'}}) {
    d.hdr->set_word(TASK_HDR::LETTER_WORD_AT, letter);
    EXPECT_EQ(task_hdr_is_g(&d), letter == 'G' ? 1 : 0) << letter;
  }
}

TEST_F(TaskLoad, DefaultHandlerIdsFollowTheHeadersLastId) {
  TASK_DEF d;
  d.rec = new_rec(2, 1, "T");
  d.hdr = new TASK_HDR();
  d.hdr->set_word(TASK_HDR::LAST_HANDLER_ID_AT, 40);
  task_default_handlers(&d);
  EXPECT_EQ(ent_word(d.entry(TT_HANDLERS, 0), HD_ID_AT), 41);
  EXPECT_EQ(ent_word(d.entry(TT_HANDLERS, 4), HD_ID_AT), 45);
}

TEST_F(TaskLoad, ATaskWithoutFormGetsOneNamedAfterIt) {
  ASSERT_EQ(load(2, image(2, {})), 1);
  TASK_DEF* t = tree_.top();
  ASSERT_EQ(t->forms->count(), 1);
  DSP* f = t->forms->forms[0].get();
  EXPECT_EQ(f->header()->form_number, 1);
  EXPECT_STREQ(f->props()->PropById(PROP_TYPE_NAME)->GetStr(), "Orders");
}

// The load readies each form for the context: its layout values become its
// own and its header takes them; each item's record takes the item's
// rectangle, attribute and window control type.
TEST_F(TaskLoad, LoadedFormsAndTheirItemsAreReadiedForTheContext) {
  TASK_DEF d;
  DSP* f = gui_form_task(d, 2, "T", 4);
  f->set_width(320);
  DIT* button = f->items()->append();
  button->props()->SetModelType(MODEL_CTRL_GUI0_PUSH_BUTTON, false, PROP_MODE_DEFAULT);
  PROP_RECT r{};
  r.left = 7;
  r.top = 9;
  r.width = 40;
  r.height = 12;
  button->props()->SetRect(&r);
  ASSERT_EQ(load(2, image_of(&d)), 1);
  DSP* loaded = tree_.top()->forms->forms[0].get();
  ASSERT_EQ(loaded->dit_count(), 1);
  EXPECT_EQ(loaded->header()->rect.width, 320);
  const DIT_REC* rec = loaded->items()->at(0)->rec();
  EXPECT_EQ(rec->ctrl_type, WCT_PUSH_BUTTON);
  EXPECT_EQ(rec->rect.left, 7);
  EXPECT_EQ(rec->rect.top, 9);
  EXPECT_EQ(rec->rect.width, 40);
  EXPECT_EQ(rec->rect.height, 12);
  // The default form of a task without one is readied too.
  ASSERT_EQ(load(3, image(3, {})), 1);
  EXPECT_EQ(tree_.top()->forms->forms[0]->header()->rect.width,
            tree_.top()->forms->forms[0]->get_width());
}

TEST_F(TaskLoad, AMissingRecordFailsAndLeavesTheTreeAsItWas) {
  // No control file: the record of kind 10 cannot be read.
  EXPECT_EQ(task_by_number(stack_, 2, 1), 0);
  EXPECT_EQ(task_load_error(), TASK_LOAD_NO_RECORD);
  EXPECT_EQ(tree_.depth(), 0);
  EXPECT_EQ(task_by_number(stack_, 4, 1), 0);
  EXPECT_EQ(task_load_error(), TASK_LOAD_RANGE);
}

TEST_F(TaskLoad, ADamagedImageFailsWithoutAddingALevel) {
  std::vector<uint8_t> img = image(2, {5, 6});
  bytes::put_le32(img.data() + TASK_HDR::FIELDS_AT, 1000);
  EXPECT_EQ(load(2, img), 0);
  EXPECT_EQ(task_load_error(), TASK_LOAD_DAMAGED);
  EXPECT_EQ(tree_.depth(), 0);
}

TEST_F(TaskLoad, PositionsOfOtherLevelsFollowTheTree) {
  ASSERT_EQ(load(1, image(1, {11, 12, 13}, {7, 8}, {30, 31, 30})), 1);
  ASSERT_EQ(load(2, image(2, {21, 22}, {3})), 1);
  ASSERT_EQ(load(3, image(3, {31})), 1);
  struct CASE {
    int32_t level, id, field, form;
  };
  const CASE cases[] = {
      {0, 99, 99, 99},                  // the own level keeps its value
      {1, 22, 2, 0},                    // one level up
      {1, 3, 0, 1},                     // form 3 of level 1
      {2, 13, 3, 0},                    // the root
      {2, 8, 0, 2},
      {3, 11, 0, 0},                    // beyond the root
      {TASK_LEVEL_ROOT, 12, 2, 0},      // the application's main program
      {TASK_LEVEL_ROOT, 7, 0, 1},
      {1, 999, 0, 0},                   // absent
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(field_pos(stack_, c.level, c.id), c.field) << c.level << "/" << c.id;
    EXPECT_EQ(form_pos(stack_, c.level, c.id), c.form) << c.level << "/" << c.id;
  }
  EXPECT_EQ(field_id_of_pos(stack_, 2, 3), 13);
  EXPECT_EQ(field_id_of_pos(stack_, 0, 3), 3);
  EXPECT_EQ(field_id_of_pos(stack_, 5, 1), 0);
  EXPECT_EQ(entry_pos(stack_, TASK_LEVEL_ROOT, 1), 0);  // no main-program case
  // A user event whose id occurs twice resolves to the later position.
  COMP_REF r{30, COMP_OWN};
  EXPECT_EQ(event_pos(stack_, &r, 2), 3);
  COMP_REF none{32, COMP_OWN};
  EXPECT_EQ(event_pos(stack_, &none, 2), 0);
}

TEST_F(TaskLoad, ObjectsAreLocatedByTheirIdsAndEventPositionsGoBackToIds) {
  ASSERT_EQ(load(1, image(1, {11}, {7, 8}, {30, 31})), 1);
  ASSERT_EQ(load(2, image(2, {21}, {3})), 1);
  TASK_DEF* root = tree_.task(0);
  DSP* form8 = root->forms->forms[1].get();
  DIT* item = form8->items()->append();
  item->rec()->id = 44;
  OBJ_LOCATE_REF r;
  obj_ref_fill(4, &r, root, form8, item);
  EXPECT_EQ(r.prg_id, 1);
  EXPECT_EQ(r.form_id, 8);
  EXPECT_EQ(r.ctrl_id, 44);
  EXPECT_EQ(obj_locate(stack_, 1, r), root);
  EXPECT_EQ(obj_locate(stack_, 2, r), root->forms);
  EXPECT_EQ(obj_locate(stack_, 3, r), form8);
  EXPECT_EQ(obj_locate(stack_, 4, r), item);
  EXPECT_EQ(obj_locate(stack_, 5, r), nullptr);
  r.task_id = 9;
  EXPECT_EQ(obj_locate(stack_, 1, r), nullptr);
  // Event 31 of the root is at position 2 and back.
  COMP_REF e{31, COMP_OWN};
  EXPECT_EQ(event_pos(stack_, &e, 1), 2);
  event_ref_to_id(stack_, &e, 1);
  EXPECT_EQ(e.obj, 31);
  COMP_REF beyond{5, COMP_OWN};
  event_ref_to_id(stack_, &beyond, 1);
  EXPECT_EQ(beyond.obj, 0);
}

// User-event references as stored: own ones by level; a component's by
// (component id, published id), taken to the run-time form and found in the
// root task of the component's application; unknown components and
// unpublished ids find nothing.
TEST_F(TaskLoad, UserEventReferencesTakeTheirRunTimeFormAndPosition) {
  CTL_VEC& v = ctl_vec();
  v.lock();
  ASSERT_EQ(v.slot_take(), 1);
  v.unlock();
  COMP_INFO cb;
  cb.id = 2;
  cb.name = "Billing";
  cb.item_add(COMP_KIND_EVNT, 990, "Ping");
  cb.item_add(COMP_KIND_EVNT, 991, "Pong");
  apps_test::comps_set(app_, {&cb});
  app_->comp_at(0)->set_app_index(1);
  app_->comp_info(0)->resolve_items([](int32_t, const std::string& name) { return name == "Ping" ? 71 : 0; });
  const int32_t gb = app_->comp_at(0)->comp_index();
  // The component application's root task: events 70, 71, 72.
  TASK_DEF billing_root;
  for (int32_t id : {70, 71, 72}) {
    USER_EVENT e;
    e.words[0] = id;
    billing_root.events.push_back(e);
  }
  tree_.app_root_set(1, &billing_root);
  ASSERT_EQ(load(1, image(1, {11}, {}, {30, 31, 30})), 1);
  ASSERT_EQ(load(2, image(2, {21}, {}, {40})), 1);
  struct CASE {
    COMP_REF stored;
    int32_t level;
    COMP_REF run;
  };
  const CASE cases[] = {
      {{30, COMP_OWN}, 1, {3, COMP_OWN}},              // the root's, the later of two
      {{40, COMP_OWN}, 0, {1, COMP_OWN}},              // the own task's
      {{31, COMP_OWN}, TASK_LEVEL_ROOT, {2, COMP_OWN}},  // the main program's
      {{990, 2}, 0, {2, gb}},                          // Billing's "Ping" is its event 71
      {{990, 2}, 1, {2, gb}},                          // the level does not matter
      {{991, 2}, 0, {0, COMP_OWN}},                    // published, but names no event
      {{999, 2}, 0, {0, COMP_OWN}},                    // not published
      {{990, 9}, 0, {0, COMP_NONE}},                   // no such component
  };
  for (const CASE& c : cases) {
    COMP_REF r = c.stored;
    event_pos(stack_, &r, c.level);
    EXPECT_EQ(r.obj, c.run.obj) << c.stored.obj << "/" << c.stored.comp << "@" << c.level;
    EXPECT_EQ(r.comp, c.run.comp) << c.stored.obj << "/" << c.stored.comp << "@" << c.level;
  }
  // Back to the stored form.
  COMP_REF r{990, 2};
  event_pos(stack_, &r, 0);
  event_ref_to_id(stack_, &r, 0);
  EXPECT_EQ(r.obj, 990);
  EXPECT_EQ(r.comp, 2);
  // A component's reference bound with an empty tree keeps its event id.
  while (tree_.depth() > 0) task_pop(stack_, true);
  COMP_REF early{990, 2};
  event_pos(stack_, &early, 0);
  EXPECT_EQ(early.obj, 71);
  EXPECT_EQ(early.comp, gb);
}

// The update's detail lives in the pair table, where the binder maps its
// field and the client/server mark reads its incremental letter; the block
// table beside it holds no updates.
TEST_F(TaskLoad, AnIncrementalUpdateOfALinkFieldIsMarkedFromThePairTable) {
  TASK_DEF d;
  d.rec = new_rec(1, 1, "T");
  d.hdr = new TASK_HDR();
  d.forms = new DSP_SET();
  uint8_t* f = d.append(TT_FIELDS);
  ent_word_set(f, TF_ID_AT, 41);
  ent_word_set(f, TF_LINK_AT, 1);
  f[TF_KIND_AT] = 'V';
  uint8_t* u = d.append(TT_OP_UPDATES);
  ent_word_set(u, 4, 1);  // the own level names its field by position
  u[12] = 'I';
  d.append(TT_OP_BLOCKS)[8] = 'I';
  uint8_t* o = d.append(TT_OPS);
  ent_word_set(o, 4, 1);
  ent_word_set(o, 8, 'Y');
  o[16] = 9;
  ASSERT_EQ(load(1, image_of(&d)), 1);
  TASK_DEF* t = tree_.top();
  EXPECT_EQ(ent_word(t->entry(TT_OP_UPDATES, 0), 4), 1);
  EXPECT_EQ(t->entry(TT_OPS, 0)[19], 'S');
}

TEST_F(TaskLoad, TextsWhoseFieldIsLostBecomeEmptyUnlessKept) {
  ASSERT_EQ(load(1, image(1, {11})), 1);
  TASK_DEF d;
  d.rec = new_rec(2, 1, "T");
  d.hdr = new TASK_HDR();
  uint8_t* e = d.append(TT_TEXTS, 3);
  const int32_t rows[3][3] = {{1, 11, 0}, {1, 12, 0}, {1, 12, TX_FLAG_KEEP}};
  for (int32_t i = 0; i < 3; ++i) {
    ent_word_set(e + 36 * i, TX_LEVEL_AT, rows[i][0]);
    ent_word_set(e + 36 * i, TX_FIELD_AT, rows[i][1]);
    ent_word_set(e + 36 * i, TX_FLAGS_AT, rows[i][2]);
    ent_word_set(e + 36 * i, TX_LEN_AT, 4);
  }
  d.texts = {{"keep", ""}, {"lost", ""}, {"kept", ""}};
  ASSERT_TRUE(tree_.push(&d, nullptr));
  texts_relocate(stack_, &d);
  tree_.pop();
  EXPECT_EQ(ent_word(d.entry(TT_TEXTS, 0), TX_FIELD_AT), 1);
  EXPECT_EQ(d.texts[0].first, "keep");
  EXPECT_EQ(d.texts[1].first, "");
  EXPECT_EQ(d.texts[2].first, "kept");
}

TEST_F(TaskLoad, ThePathTextEndsTooManyNamesWithDots) {
  ASSERT_EQ(load(2, image(2, {})), 1);
  ASSERT_EQ(load(3, image(3, {})), 1);
  tree_.top()->program = 0;  // as a sub-task of the first
  char buf[40];
  task_path_text(stack_, buf, sizeof buf, true, true);
  EXPECT_EQ(buf[39], 0);
  EXPECT_EQ(std::string(buf).substr(0, 8), "2.3 -   ");
  EXPECT_NE(std::string(buf).find("Orders.Report"), std::string::npos) << buf;
  char small[22];
  task_path_text(stack_, small, sizeof small, true, true);
  EXPECT_EQ(small[21], 0);
  EXPECT_NE(std::string(small).find("....."), std::string::npos) << small;
  EXPECT_NE(std::string(small).find("Report"), std::string::npos) << small;
  EXPECT_EQ(task_level_by_ids(stack_, 3, 1), 2);
  EXPECT_EQ(task_level_by_ids(stack_, 9, 1), 0);
  DSP_SET* f = nullptr;
  EXPECT_EQ(task_find_by_ids(stack_, 2, 1, &f), tree_.task(0));
  EXPECT_EQ(f, tree_.forms(0));
}

TEST_F(TaskLoad, PopLeavesTheMainProgramUnlessForced) {
  ASSERT_EQ(load(1, image(1, {})), 1);
  task_pop(stack_, false);
  EXPECT_EQ(tree_.depth(), 1);
  task_pop(stack_, true);
  EXPECT_EQ(tree_.depth(), 0);
}

TEST(TaskVars, ColumnLettersBothWays) {
  const std::pair<int32_t, const char*> out[] = {{0, "???"}, {1, "A  "},   {26, "Z  "},     {27, "BA "},
                                                 {676, "ZZ "}, {677, "BAA"}, {17576, "ZZZ"}, {17577, "***"}};
  for (const auto& [v, text] : out) {
    char buf[3];
    col_letters(buf, v);
    EXPECT_EQ(std::string(buf, 3), text) << v;
  }
  const std::pair<const char*, int32_t> in[] = {{"ba ", 27}, {"1AB", 0}, {"A1B", 2}, {"A  ", 1}, {"AA ", 1},
                                                {"AAA", 1},  {"ZZZ", 17576}, {"BAA", 677}};
  for (const auto& [text, v] : in) EXPECT_EQ(col_letters_parse(text), v) << text;
  for (int32_t v = 1; v <= 17576; v += 97) {
    char buf[3];
    col_letters(buf, v);
    EXPECT_EQ(col_letters_parse(buf), v);
  }
}

TEST_F(TaskLoad, VariablesAreNumberedFromTheRootAndFoundInnermostFirst) {
  ASSERT_EQ(load(1, image(1, {11, 12, 13})), 1);
  ASSERT_EQ(load(2, image(2, {21, 22})), 1);
  // Own fields named: the root's second and the top's first share a name.
  auto name = [](TASK_DEF* t, int32_t own, const char* n) {
    t->own->fields = dsrc_def_alloc_fields(own);
    t->own->field_count = own;
    for (int32_t i = 0; i < t->count(TT_FIELDS); ++i)
      ent_word_set(t->entry(TT_FIELDS, i), TF_FILE_FIELD_AT, i + 1 <= own ? i + 1 : 0);
    fld_def_set_name(&t->own->fields[0], "Other");
    if (own > 1) fld_def_set_name(&t->own->fields[1], n);
  };
  name(tree_.task(0), 2, "Amount");
  name(tree_.task(1), 2, "Amount");
  int32_t level = -1, index = -1;
  flat_field_locate(stack_, &level, &index, 4);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(index, 1);
  flat_field_locate(stack_, &level, &index, 2);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(index, 2);
  flat_field_locate(stack_, &level, &index, 6);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(flat_field_number(stack_, 0, 2), 5);
  EXPECT_EQ(flat_field_number(stack_, 1, 3), 3);
  EXPECT_EQ(flat_field_number(stack_, 0, 0), 0);
  char letters[3];
  field_letters(stack_, letters, 0, 2);
  EXPECT_EQ(std::string(letters, 3), "E  ");
  TASK_DEF* t = nullptr;
  int32_t flat = 0;
  ASSERT_TRUE(find_field_by_name(stack_, "Amount", 6, &t, &index, &flat));
  EXPECT_EQ(t, tree_.task(1));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(flat, 5);
  EXPECT_FALSE(find_field_by_name(stack_, "Amoun", 5, &t, &index, &flat));
  char buf[12];
  task_field_name(stack_, buf, sizeof buf, 1, 2);
  EXPECT_EQ(std::string(buf, sizeof buf), "Amount      ");
  task_field_name(stack_, buf, sizeof buf, 1, 3);  // position 0: no field
  EXPECT_EQ(std::string(buf, sizeof buf), "??          ");
  EXPECT_EQ(task_pos_by_id(stack_, 0), 0);
}

// The dependents of an operation's field: the form and the items whose own
// property expressions use that field of the own task; a reference of
// another level, an inherited property or an expression on another field
// does not count.
TEST(TaskDependents, FormAndItemsWhoseExpressionsUseTheField) {
  TASK_DEF d;
  d.rec = new_rec(2, 1, "T");
  d.hdr = new TASK_HDR();
  for (int32_t id : {1, 2, 3}) ent_word_set(d.append(TT_FIELDS), TF_ID_AT, id);
  ent_word_set(d.append(TT_OPS), 4, 2);  // operation 1 updates field 2
  ent_word_set(d.append(TT_OPS), 4, 3);  // operation 2 updates field 3
  ent_word_set(d.append(TT_FOURS), 0, 77);  // an earlier list stays first
  // Expressions: 1 uses own field 2, 2 uses own field 3, 3 field 2 one level up.
  std::vector<std::vector<uint8_t>> codes;
  for (std::pair<uint16_t, uint16_t> r : {std::pair<uint16_t, uint16_t>{0, 2}, {0, 3}, {1, 2}}) {
    // '+' (opcode 15) of that field and own field 1: opcodes low byte
    // first, a field operand's level and id high byte first.
    std::vector<uint8_t> c = {15, 0};
    for (std::pair<uint16_t, uint16_t> operand : {r, std::pair<uint16_t, uint16_t>{0, 1}})
      c.insert(c.end(), {1, 0, static_cast<uint8_t>(operand.first >> 8), static_cast<uint8_t>(operand.first),
                         static_cast<uint8_t>(operand.second >> 8), static_cast<uint8_t>(operand.second)});
    codes.push_back(c);
  }
  for (const auto& c : codes) {
    uint8_t* e = d.append(TT_EXPRS);
    ent_word_set(e, 4, static_cast<int32_t>(c.size()));
    ent_word_set(e, 8, d.count(TT_CODE_POOL) + 1);
    uint8_t* at = d.append(TT_CODE_POOL, static_cast<int32_t>(c.size()));
    std::memcpy(at, c.data(), c.size());
  }
  DSP_SET forms;
  DSP* f = forms.add_form();
  f->init(MODEL_FORM_GUI0);
  auto use = [](PROP_LIST* l, int32_t prop, int32_t expr) {
    l->PropById(prop)->SetInt(1, l);
    l->PropById(prop)->aux = expr;
  };
  use(f->props(), PROP_TYPE_COLOR, 1);
  const int32_t exprs_of_items[] = {2, 1, 3, 0, 1};  // 0: no expression
  for (int32_t x : exprs_of_items) {
    DIT* item = f->items()->append();
    item->props()->SetModelType(MODEL_CTRL_GUI0_COMBOBOX, false, PROP_MODE_DEFAULT);
    if (x) use(item->props(), PROP_TYPE_VISIBLE, x);
  }
  struct CASE {
    int32_t op, field;
    std::vector<int32_t> form_list, item_list;
  };
  const CASE cases[] = {{1, 2, {0}, {2, 5}}, {2, 3, {}, {1}}};
  for (const CASE& c : cases) {
    const int32_t start = d.count(TT_FOURS);
    ASSERT_TRUE(field_dependents_build(&d, c.op, f)) << c.op;
    const uint8_t* fld = d.entry(TT_FIELDS, c.field - 1);
    std::vector<int32_t> got_form, got_items;
    for (int32_t i = 0; i < ent_word(fld, TF_DEP_FORM_CNT_AT); ++i)
      got_form.push_back(ent_word(d.entry(TT_FOURS, ent_word(fld, TF_DEP_FORM_AT) - 1 + i), 0));
    for (int32_t i = 0; i < ent_word(fld, TF_DEP_ITEM_CNT_AT); ++i)
      got_items.push_back(ent_word(d.entry(TT_FOURS, ent_word(fld, TF_DEP_ITEM_AT) - 1 + i), 0));
    EXPECT_EQ(got_form, c.form_list) << c.op;
    EXPECT_EQ(got_items, c.item_list) << c.op;
    EXPECT_EQ(ent_word(fld, TF_DEP_FORM_AT), start + 1) << c.op;
    EXPECT_EQ(d.count(TT_FOURS), start + static_cast<int32_t>(c.form_list.size() + c.item_list.size())) << c.op;
  }
  EXPECT_EQ(ent_word(d.entry(TT_FOURS, 0), 0), 77);
  EXPECT_FALSE(field_dependents_build(&d, 3, f));  // no such operation
  EXPECT_FALSE(field_dependents_build(&d, 0, f));
}

// A combo box item with a source table and its own range position and count.
DIT* ranged_item(DSP* f, int32_t pos, int32_t cnt) {
  DIT* d = f->items()->append();
  d->props()->SetModelType(MODEL_CTRL_GUI0_COMBOBOX, false, PROP_MODE_DEFAULT);
  auto* src = static_cast<COMP_REF*>(mem_zalloc(sizeof(COMP_REF)));
  *src = COMP_REF{3, COMP_OWN};
  d->props()->PropById(PROP_TYPE_SOURCE_TABLE)->SetObj(src, true, d->props());
  d->set_field_range_pos(static_cast<uint32_t>(pos));
  d->props()->PropById(PROP_TYPE_FIELD_RANGE_CNT)->SetInt(cnt, d->props());
  return d;
}

TEST(TaskRanges, RemovingEntriesMovesTheItemsBehindThem) {
  TASK_DEF d;
  d.rec = new_rec(2, 1, "T");
  d.hdr = new TASK_HDR();
  DSP_SET forms;
  DSP* f = forms.add_form();
  f->init(MODEL_FORM_GUI0);
  DIT* a = ranged_item(f, 5, 3);
  DIT* b = ranged_item(f, 10, 2);
  DIT* c = ranged_item(f, 4, 1);
  uint8_t* r = d.append(TT_RANGES, 12);
  for (int32_t i = 0; i < 12; ++i) ent_word_set(r + 16 * i, 0, 100 + i);
  task_range_remove(&d, &forms, a);
  EXPECT_EQ(d.count(TT_RANGES), 9);
  EXPECT_EQ(ent_word(d.entry(TT_RANGES, 4), 0), 107);  // entries 5..7 are gone
  EXPECT_EQ(b->field_range_pos(), 7u);
  EXPECT_EQ(c->field_range_pos(), 4u);
  EXPECT_EQ(d.hdr->word(TASK_HDR::RANGES_AT), 9);
}

TEST(TaskRanges, AnItemWhoseSourceTableCannotBeReadLosesIt) {
  apps_test::table_reset();
  CTL_STACK stack;
  TASK_DEF d;
  d.rec = new_rec(2, 1, "T");
  d.hdr = new TASK_HDR();
  DSP_SET forms;
  DSP* f1 = forms.add_form();
  f1->init(MODEL_FORM_GUI0);
  DSP* f2 = forms.add_form();
  f2->init(MODEL_FORM_GUI0);
  DIT* a = ranged_item(f1, 1, 0);
  DIT* b = ranged_item(f2, 1, 0);
  task_props_read(stack, &d, &forms, 1);  // the second form only
  EXPECT_EQ(a->source_table()->obj, 3);
  EXPECT_EQ(b->source_table()->obj, 0);
  task_props_read(stack, &d, &forms, -1);
  EXPECT_EQ(a->source_table()->obj, 0);
}

// A sub-task (program 2, task 1) whose own data source has n fields.
void own_task(TASK_DEF& d, int32_t n) {
  d.rec = new_rec(2, 1, "T");
  d.hdr = new TASK_HDR();
  d.own = new DSRC_DEF();
  std::memset(d.own, 0, sizeof *d.own);
  d.own->fields = dsrc_def_alloc_fields(n);
  d.own->field_count = n;
}

// A field model of application a: id, the properties of a numeric field
// with that picture.
void field_model_add(CTL_APP* a, int32_t id, const char* picture) {
  FIELD_DESC desc;
  desc.attribute = 'N';
  desc.picture = picture;
  desc.whole = 5;
  desc.dec = 2;
  FLD_DEF f{};
  app_field_make(&f, desc);
  MODEL* m = a->sec.models.models().append();
  m->set_id(id);
  m->props()->CopyFrom(f.props);
  m->props()->SetMirrorsOwner(false);
  m->props()->SetIsModel(true);
  fld_def_free(&f);
}

// Virtual columns naming a field model take the model's picture when the
// load binds the task: one without a picture of its own the picture of
// the model it names (the application's own or the one a component
// publishes), one with its own keeps it; the model reference stays bound.
TEST_F(TaskLoad, VirtualColumnsTakeTheirFieldModelsPicture) {
  const int32_t gs = stock_component({{COMP_KIND_MODEL, 5, 77}});
  CTL_APP* stock = ctl_vec().get_app(1);
  ASSERT_NE(stock, nullptr);
  field_model_add(app_, 1, "5.2");
  field_model_add(app_, 2, "9.1");
  field_model_add(stock, 77, "7.3");
  const struct {
    int32_t model, comp;
    const char* own_picture;
    const char* picture;
    COMP_REF bound;
  } cases[] = {
      {1, 0, "", "5.2", {1, COMP_OWN}},
      {2, 0, "", "9.1", {2, COMP_OWN}},
      {5, 3, "", "7.3", {1, gs}},     // the component's public model 5 is its model 77
      {1, 0, "6", "6", {1, COMP_OWN}},  // its own picture
  };
  const int32_t n = static_cast<int32_t>(std::size(cases));
  TASK_DEF d;
  own_task(d, n);
  d.own->last_field_number = n;
  for (int32_t i = 0; i < n; ++i) {
    FIELD_DESC c;
    c.name = "V" + std::to_string(i + 1);
    c.attribute = 'N';
    c.picture = cases[i].own_picture;
    c.whole = 5;
    c.model = cases[i].model;
    c.model_comp = cases[i].comp;
    FLD_DEF* f = &d.own->fields[i];
    fld_def_free(f);
    app_field_make(f, c);
    f->lead = i + 1;
    uint8_t* e = d.append(TT_FIELDS);
    ent_word_set(e, TF_ID_AT, i + 1);
    e[TF_KIND_AT] = 'V';
    ent_word_set(e, TF_FILE_FIELD_AT, i + 1);
  }
  d.hdr->set_word(TASK_HDR::OWN_FIELDS_AT, n);
  ASSERT_EQ(load(2, image_of(&d)), 1);
  TASK_DEF* t = tree_.top();
  ASSERT_NE(t->own, nullptr);
  ASSERT_EQ(t->own->field_count, n);
  for (int32_t i = 0; i < n; ++i) {
    SCOPED_TRACE("column " + std::to_string(i + 1));
    const FLD_DEF& f = t->own->fields[i];
    EXPECT_STREQ(f.picture ? f.picture : "", cases[i].picture);
    const OBJ_REF* m = f.props->ModelRef();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->comp.obj, cases[i].bound.obj);
    EXPECT_EQ(m->comp.comp, cases[i].bound.comp);
  }
}

// A control model of application a: id, an edit control whose format is
// picture.
void edit_model_add(CTL_APP* a, int32_t id, const char* picture) {
  MODEL* m = a->sec.models.models().append();
  m->set_id(id);
  m->props()->SetModelType(MODEL_CTRL_GUI0_EDIT, false, PROP_MODE_DEFAULT);
  m->props()->SetIsModel(true);
  m->props()->PropById(PROP_TYPE_FORMAT)->SetStr(picture, m->props());
}

void helps_set(CTL_APP* a, const std::vector<int32_t>& ids) {
  HELP_ENTRY* h = a->sec.helps.alloc(static_cast<int32_t>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) h[i].set_id(ids[i]);
}

// A stored reference (object id, component id) as the value of property id.
void stored_ref_set(PROP_LIST* l, int32_t id, COMP_REF r) {
  ASSERT_TRUE(l->PropExists(id)) << id;
  auto* v = static_cast<COMP_REF*>(mem_zalloc(sizeof(COMP_REF)));
  *v = r;
  l->PropById(id)->SetObj(v, true, l);
}
void stored_model_set(PROP_LIST* l, COMP_REF r) {
  OBJ_REF* m = obj_ref_new();
  m->kind = 'M';
  m->comp = r;
  l->SetModelRef(m, true);
}
COMP_REF ref_value(PROP_LIST* l, int32_t id) {
  const auto* r = static_cast<const COMP_REF*>(l->PropById(id, false)->GetValue());
  return r ? *r : COMP_REF{-99, -99};
}

// The load binds the references of a form's list and of its display items
// as it binds an own field's: stored ids (of the own application, or the
// public ids a component publishes) become positions in the holding
// application, the component its global index; the model lookup then finds
// the model each item names, whose format the item inherits.
TEST_F(TaskLoad, FormsAndDisplayItemsKeepTheirReferences) {
  // The component publishes its model 77 as 5, its help 31 as 3 and its
  // program 21 as 4; each stands second in its repository.
  const int32_t gs =
      stock_component({{COMP_KIND_MODEL, 5, 77}, {COMP_KIND_HLP, 3, 31}, {COMP_KIND_PRG, 4, 21}});
  CTL_APP* stock = ctl_vec().get_app(1);
  ASSERT_NE(stock, nullptr);
  // The main application: models 4 and 9, helps 6 and 2, programs 1, 2, 3
  // and 8 (ids and positions differ but for the first three programs).
  apps_test::programs_set(app_, {{1, "Main"}, {2, "Orders"}, {3, "Report"}, {8, "Lookup"}});
  for (int32_t i = 1; i <= 4; ++i) bytes::put_le32(app_->sec.programs.entry(i - 1)->image + 4, 1);
  edit_model_add(app_, 4, "4.1");
  edit_model_add(app_, 9, "9.2");
  helps_set(app_, {6, 2});
  edit_model_add(stock, 70, "7.0");
  edit_model_add(stock, 77, "7.7");
  helps_set(stock, {30, 31});
  apps_test::programs_set(stock, {{20, "Other"}, {21, "Stock list"}});
  const struct {
    COMP_REF model, help, tooltip, prompt, program;  // stored
    COMP_REF bound_model, bound_help, bound_tooltip, bound_prompt, bound_program;
    const char* format;  // the format the item inherits from its model (null: the default's)
    int32_t help_id, tooltip_id, prompt_id;  // the help entries behind them (0: none)
  } cases[] = {
      {{9, 0}, {2, 0}, {6, 0}, {2, 0}, {8, 0}, {2, COMP_OWN}, {2, COMP_OWN}, {1, COMP_OWN}, {2, COMP_OWN}, {4, COMP_OWN},
       "9.2", 2, 6, 2},
      {{4, COMP_OWN}, {6, COMP_OWN}, {2, 0}, {6, 0}, {3, 0}, {1, COMP_OWN}, {1, COMP_OWN}, {2, COMP_OWN}, {1, COMP_OWN},
       {3, COMP_OWN}, "4.1", 6, 2, 6},
      {{5, 3}, {3, 3}, {3, 3}, {6, 0}, {4, 3}, {2, gs}, {2, gs}, {2, gs}, {1, COMP_OWN}, {2, gs}, "7.7", 31, 31, 6},
      // Objects neither application holds name none.
      {{7, 0}, {5, 0}, {1, 3}, {9, 4}, {6, 0}, {0, COMP_OWN}, {0, COMP_OWN}, {0, COMP_OWN}, {0, COMP_NONE},
       {0, COMP_OWN}, nullptr, 0, 0, 0},
  };
  TASK_DEF d;
  DSP* form = gui_form_task(d, 2, "T", 1);
  stored_ref_set(form->props(), PROP_TYPE_HELP_SCR, {6, 0});
  for (const auto& c : cases) {
    DIT* item = form->items()->append();
    PROP_LIST* l = item->props();
    l->SetModelType(MODEL_CTRL_GUI0_EDIT, false, PROP_MODE_DEFAULT);
    stored_model_set(l, c.model);
    stored_ref_set(l, PROP_TYPE_HELP_SCR, c.help);
    stored_ref_set(l, PROP_TYPE_TOOLTIP, c.tooltip);
    stored_ref_set(l, PROP_TYPE_PROMPT, c.prompt);
    stored_ref_set(l, PROP_TYPE_SELECT_PROGRAM, c.program);
    item->rec()->id = form->dit_count();
    item->fill_record();
  }
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(load(2, image_of(&d)), 1);
  TASK_DEF* t = tree_.top();
  ASSERT_NE(t->forms, nullptr);
  ASSERT_GE(t->forms->count(), 1);
  DSP* f = t->forms->forms[0].get();
  const char* default_format =
      model_defaults().list(MODEL_CTRL_GUI0_EDIT, MODEL_NUMBER_DEFAULT)->PropById(PROP_TYPE_FORMAT, true)->GetStr();
  ASSERT_STRNE(default_format ? default_format : "", "9.2");
  auto same = [](COMP_REF a, COMP_REF b) { return a.obj == b.obj && a.comp == b.comp; };
  EXPECT_TRUE(same(ref_value(f->props(), PROP_TYPE_HELP_SCR), {1, COMP_OWN}));
  ASSERT_EQ(f->dit_count(), static_cast<int32_t>(std::size(cases)));
  for (int32_t i = 0; i < f->dit_count(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    const auto& c = cases[i];
    PROP_LIST* l = f->item(i)->props();
    const OBJ_REF* m = l->ModelRef();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(same(m->comp, c.bound_model)) << m->comp.obj << ',' << m->comp.comp;
    for (const auto& [id, want] : {std::pair{PROP_TYPE_HELP_SCR, c.bound_help}, std::pair{PROP_TYPE_TOOLTIP, c.bound_tooltip},
                                   std::pair{PROP_TYPE_PROMPT, c.bound_prompt},
                                   std::pair{PROP_TYPE_SELECT_PROGRAM, c.bound_program}}) {
      const COMP_REF r = ref_value(l, id);
      EXPECT_TRUE(same(r, want)) << "property " << id << ": " << r.obj << ',' << r.comp;
    }
    // The help references read through the application table give the
    // entries the stored ids name.
    for (const auto& [id, help] : {std::pair{PROP_TYPE_HELP_SCR, c.help_id}, std::pair{PROP_TYPE_TOOLTIP, c.tooltip_id},
                                   std::pair{PROP_TYPE_PROMPT, c.prompt_id}}) {
      HELP_ENTRY* e = nullptr;
      EXPECT_EQ(app_->help_of_ref(ref_value(l, id), &e, &stack_), help != 0 ? 1 : 0) << "property " << id;
      EXPECT_EQ(e ? e->id() : 0, help) << "property " << id;
    }
    const char* format = l->PropById(PROP_TYPE_FORMAT, true)->GetStr();
    const char* want = c.format ? c.format : default_format;
    EXPECT_STREQ(format ? format : "", want ? want : "");
  }
  // A task of the component's application (on top of the stack) stores
  // its own objects by their ids there: in the main application's view
  // they are the component's, and the lookup finds its model.
  TASK_DEF own;
  DSP* sf = gui_form_task(own, 21, "S", 1);
  stored_ref_set(sf->props(), PROP_TYPE_HELP_SCR, {31, COMP_OWN});
  DIT* item = sf->items()->append();
  PROP_LIST* l = item->props();
  l->SetModelType(MODEL_CTRL_GUI0_EDIT, false, PROP_MODE_DEFAULT);
  stored_model_set(l, {77, COMP_OWN});
  stored_ref_set(l, PROP_TYPE_HELP_SCR, {30, COMP_OWN});
  stored_ref_set(l, PROP_TYPE_SELECT_PROGRAM, {21, COMP_OWN});
  item->rec()->id = 1;
  item->fill_record();
  ASSERT_FALSE(HasFatalFailure());
  stack_.push_pair(1, gs);
  task_relocate(stack_, &own, own.forms);
  stack_.pop();
  EXPECT_TRUE(same(ref_value(sf->props(), PROP_TYPE_HELP_SCR), {2, gs}));
  ASSERT_NE(l->ModelRef(), nullptr);
  EXPECT_TRUE(same(l->ModelRef()->comp, {2, gs}));
  EXPECT_TRUE(same(ref_value(l, PROP_TYPE_HELP_SCR), {1, gs}));
  HELP_ENTRY* e = nullptr;
  EXPECT_EQ(app_->help_of_ref(ref_value(l, PROP_TYPE_HELP_SCR), &e, &stack_), 1);
  EXPECT_EQ(e ? e->id() : 0, 30);
  EXPECT_TRUE(same(ref_value(l, PROP_TYPE_SELECT_PROGRAM), {2, gs}));
  const char* format = l->PropById(PROP_TYPE_FORMAT, true)->GetStr();
  EXPECT_STREQ(format ? format : "", "7.7");
}

// An own field's own display model (GUI, interactive) with a source table
// and its own range position and count.
PROP_LIST* own_gui_model(FLD_DEF* f, int32_t source, int32_t pos, int32_t cnt) {
  auto* m = new PROP_LIST(MODEL_CTRL_GUI0_COMBOBOX);
  auto* src = static_cast<COMP_REF*>(mem_zalloc(sizeof(COMP_REF)));
  *src = COMP_REF{source, COMP_OWN};
  m->PropById(PROP_TYPE_SOURCE_TABLE)->SetObj(src, true, m);
  m->PropById(PROP_TYPE_FIELD_RANGE_POS)->SetInt(pos, m);
  m->PropById(PROP_TYPE_FIELD_RANGE_CNT)->SetInt(cnt, m);
  f->props->PropById(PROP_TYPE_MODEL_GUI_INT, false)->SetObj(m, true, f->props);
  return m;
}

int32_t word_of(PROP_LIST* l, int32_t id) { return static_cast<int32_t>(l->PropById(id, true)->GetWord()); }

// The own fields' display models: an unreadable source table is dropped;
// a range removal moves the models behind it; the import gives the models'
// entries back, makes them inherited again, and an item whose source table
// names no file loses it.
TEST(TaskRanges, OwnFieldModelsKeepTheirSourceTablesAndRangesInStep) {
  apps_test::table_reset();
  CTL_STACK stack;
  TASK_DEF d;
  own_task(d, 3);
  uint8_t* r = d.append(TT_RANGES, 8);  // ids 100..107
  for (int32_t i = 0; i < 8; ++i) ent_word_set(r + 16 * i, 0, 100 + i);
  PROP_LIST* m1 = own_gui_model(&d.own->fields[0], 0, 2, 3);  // entries 2..4, no file
  PROP_LIST* m2 = own_gui_model(&d.own->fields[1], 0, 7, 1);  // entry 7
  PROP_LIST* m3 = own_gui_model(&d.own->fields[2], 3, 0, 0);  // an unreadable file
  DSP_SET forms;
  DSP* f = forms.add_form();
  f->init(MODEL_FORM_GUI0);
  DIT* item = ranged_item(f, 6, 2);  // entries 6..7 of its own
  DIT* no_file = ranged_item(f, 0, 0);
  no_file->source_table()->obj = 0;
  no_file->props()->SetDisplayField(4);
  // Source tables of the models (the forms left out).
  task_props_read(stack, &d, nullptr, -1);
  EXPECT_EQ(static_cast<const COMP_REF*>(m3->PropById(PROP_TYPE_SOURCE_TABLE, true)->GetValue())->obj, 0);
  EXPECT_EQ(word_of(m1, PROP_TYPE_FIELD_RANGE_CNT), 3);
  EXPECT_EQ(word_of(m2, PROP_TYPE_FIELD_RANGE_POS), 7);
  // A removal of entry 1 moves the models and the item behind it, an
  // insertion moves them back.
  task_ranges_shift(&d, &forms, 1, 1, 0);
  EXPECT_EQ(word_of(m1, PROP_TYPE_FIELD_RANGE_POS), 1);
  EXPECT_EQ(word_of(m2, PROP_TYPE_FIELD_RANGE_POS), 6);
  EXPECT_EQ(item->field_range_pos(), 5u);
  task_ranges_shift(&d, &forms, 1, 0, 1);
  EXPECT_EQ(word_of(m1, PROP_TYPE_FIELD_RANGE_POS), 2);
  EXPECT_EQ(word_of(m2, PROP_TYPE_FIELD_RANGE_POS), 7);
  EXPECT_EQ(item->field_range_pos(), 6u);
  // The import: both models give their entries back (3 at 2, then 1 at
  // 4); the item's own entries move with them.
  task_ranges_import(stack, &d, &forms);
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < d.count(TT_RANGES); ++i) ids.push_back(ent_word(d.entry(TT_RANGES, i), 0));
  EXPECT_EQ(ids, (std::vector<int32_t>{100, 104, 105, 107}));
  EXPECT_EQ(item->field_range_pos(), 3u);
  EXPECT_EQ(ent_word(d.entry(TT_RANGES, static_cast<int32_t>(item->field_range_pos()) - 1), 0), 105);
  EXPECT_EQ(no_file->props()->GetDisplayField(), 0);  // its source table is dropped
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(d.own->fields[i].props->IsInherited(PROP_TYPE_MODEL_GUI_INT)) << i;
}

// An item showing a virtual field of its own task through a 'V' model, its
// range count inherited from the field's display model: the model lends its
// entries, copied into the task under new ids; the model's own entries then
// go back (step 3) and the copies stay the item's. Items with their own
// count, another kind of model, or a field of another task keep theirs.
TEST(TaskRanges, AnItemOfAVirtualFieldCopiesItsModelsRanges) {
  apps_test::table_reset();
  TASK_DEF d;
  own_task(d, 2);
  d.hdr->set_word(TASK_HDR::LAST_RANGE_ID_AT, 200);
  uint8_t* fields = d.append(TT_FIELDS, 2);
  for (int32_t i = 0; i < 2; ++i) {
    fields[72 * i + TF_KIND_AT] = 'V';
    ent_word_set(fields + 72 * i, TF_FILE_FIELD_AT, i + 1);
  }
  uint8_t* r = d.append(TT_RANGES, 5);  // ids 100..104, a mark in the second word
  for (int32_t i = 0; i < 5; ++i) {
    ent_word_set(r + 16 * i, 0, 100 + i);
    ent_word_set(r + 16 * i, 4, 500 + i);
  }
  own_gui_model(&d.own->fields[1], 0, 3, 2);  // field 2 lends entries 3..4
  // The task is the current level of a real context's chain, its fields
  // mapped as a load maps them: the items' 'V' models find its fields
  // through the runtime's answer.
  ENGINE_CTX chain;
  CTL_STACK& stack = chain.stack();
  task_field_map(stack, &d);
  DSP_SET forms;
  ASSERT_TRUE(chain.push(&d, &forms));
  ASSERT_EQ(props_services().task_field(0, 2), &d.own->fields[1]);
  DSP* f = forms.add_form();
  f->init(MODEL_FORM_GUI0);
  struct CASE {
    int32_t level, field;
    char model;
    bool inherited;
    int32_t pos_after, cnt_after;
  };
  const CASE cases[] = {
      {0, 2, 'V', true, 4, 2},   // copied, behind the entries left after the model's go back
      {0, 2, 'V', false, 1, 1},  // its own count: kept (entry 1)
      {0, 1, 'V', true, 2, 0},   // a field whose model lends nothing
      {1, 2, 'V', true, 2, 0},   // a field of another task
      {0, 2, 'M', true, 2, 0},   // not a 'V' model
  };
  std::vector<DIT*> items;
  for (const CASE& c : cases) {
    DIT* item = ranged_item(f, c.inherited ? 2 : 1, 1);
    auto* ref = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
    *ref = PROP_FLD_REF{c.level, c.field};
    item->props()->PropById(PROP_TYPE_DATA)->SetObj(ref, true, item->props());
    auto* model = static_cast<OBJ_REF*>(mem_zalloc(sizeof(OBJ_REF)));
    *model = OBJ_REF::make();
    model->kind = c.model;
    model->fld = PROP_FLD_REF{c.level, c.field};
    model->word = c.model == 'V' ? PROP_TYPE_MODEL_GUI_INT : 0;
    item->props()->SetModelRef(model, true);
    if (c.inherited) item->props()->PropById(PROP_TYPE_FIELD_RANGE_CNT)->SetInherited(true, item->props());
    items.push_back(item);
  }
  EXPECT_EQ(word_of(items[0]->props(), PROP_TYPE_FIELD_RANGE_CNT), 2);  // the model's count
  task_ranges_import(stack, &d, &forms);
  chain.pop();
  std::vector<int32_t> ids, marks;
  for (int32_t i = 0; i < d.count(TT_RANGES); ++i) {
    ids.push_back(ent_word(d.entry(TT_RANGES, i), 0));
    marks.push_back(ent_word(d.entry(TT_RANGES, i), 4));
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{100, 101, 104, 201, 202}));
  EXPECT_EQ(marks, (std::vector<int32_t>{500, 501, 504, 502, 503}));
  EXPECT_EQ(d.hdr->word(TASK_HDR::LAST_RANGE_ID_AT), 202);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]->field_range_pos(), static_cast<uint32_t>(cases[i].pos_after)) << i;
    EXPECT_EQ(word_of(items[i]->props(), PROP_TYPE_FIELD_RANGE_CNT), cases[i].cnt_after) << i;
  }
  EXPECT_FALSE(items[0]->props()->IsFieldRangeCntInherited());  // the copies are its own
}

// An item borrows its source table (its file definition is not its own to
// give back) only when it shows a virtual field of its own task through a
// 'V' model and its source table is inherited.
TEST(TaskRanges, OnlyAnInheritedSourceOfAVirtualFieldIsBorrowed) {
  TASK_DEF d;
  own_task(d, 2);
  uint8_t* fields = d.append(TT_FIELDS, 2);
  fields[TF_KIND_AT] = 'V';
  fields[72 + TF_KIND_AT] = 'R';
  DSP_SET forms;
  DSP* f = forms.add_form();
  f->init(MODEL_FORM_GUI0);
  struct CASE {
    int32_t level, field;
    char model;
    bool inherited, bound, borrowed;
  };
  const CASE cases[] = {
      {0, 1, 'V', true, true, true},    // borrowed
      {0, 1, 'V', false, true, false},  // its own source table
      {0, 2, 'V', true, true, false},   // a data-file field
      {1, 1, 'V', true, true, false},   // a field of another task
      {0, 1, 'M', true, true, false},   // not a 'V' model
      {0, 3, 'V', true, true, false},   // a field the task lacks
      {0, 1, 'V', true, false, false},  // bound to no field
  };
  for (const CASE& c : cases) {
    DIT* item = ranged_item(f, 0, 0);
    if (c.bound) {
      auto* ref = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
      *ref = PROP_FLD_REF{c.level, c.field};
      item->props()->PropById(PROP_TYPE_DATA)->SetObj(ref, true, item->props());
    }
    auto* model = static_cast<OBJ_REF*>(mem_zalloc(sizeof(OBJ_REF)));
    *model = OBJ_REF::make();
    model->kind = c.model;
    model->fld = PROP_FLD_REF{c.level, c.field};
    item->props()->SetModelRef(model, true);
    if (c.inherited) item->props()->PropById(PROP_TYPE_SOURCE_TABLE)->SetInherited(true, item->props());
    EXPECT_EQ(task_item_source_from_virtual(&d, item), c.borrowed)
        << c.level << ' ' << c.field << ' ' << c.model << ' ' << c.inherited << ' ' << c.bound;
  }
  EXPECT_FALSE(task_item_source_from_virtual(nullptr, f->item(0)));
  EXPECT_FALSE(task_item_source_from_virtual(&d, nullptr));
}

TEST(TaskRanges, FieldsRememberTheItemThatShowsThem) {
  TASK_DEF d;
  d.rec = new_rec(2, 1, "T");
  d.hdr = new TASK_HDR();
  d.append(TT_FIELDS, 3);
  DSP form;
  form.init(MODEL_FORM_TEXT);
  auto bind = [&](int32_t level, int32_t field) {
    DIT* i = form.items()->append();
    i->props()->SetModelType(MODEL_CTRL_TEXT_EDIT, false, PROP_MODE_DEFAULT);
    auto* ref = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
    *ref = PROP_FLD_REF{level, field};
    i->props()->PropById(PROP_TYPE_DATA)->SetObj(ref, true, i->props());
  };
  bind(0, 2);
  bind(1, 3);  // a field of another task
  bind(0, 2);  // the last item wins
  bind(0, 9);  // beyond the fields
  field_items_map(&d, &form);
  EXPECT_EQ(ent_word(d.entry(TT_FIELDS, 1), TF_ITEM_AT), 3);
  EXPECT_EQ(ent_word(d.entry(TT_FIELDS, 2), TF_ITEM_AT), 0);
  EXPECT_EQ(ent_word(d.entry(TT_FIELDS, 0), TF_ITEM_AT), 0);
}

}  // namespace

namespace {

// A call entry naming a program of a component by its stored component id
// binds to that component's global index and the program's position in the
// component's application: the first component of the list as any other.
TEST_F(TaskLoad, ACallOfAComponentsProgramTakesThatComponentsIndexAndPosition) {
  CTL_VEC& v = ctl_vec();
  v.lock();
  ASSERT_EQ(v.slot_take(), 1);
  v.unlock();
  apps_test::programs_set(v.get_app(1), {{5, "Remote main"}, {7, "Remote batch"}, {9, "Remote report"}});
  COMP_INFO cb, cc;
  cb.id = 2;
  cb.name = "Billing";
  cb.item_add(COMP_KIND_PRG, 55, "Remote batch");
  cc.id = 3;
  cc.name = "Stock";
  cc.item_add(COMP_KIND_PRG, 66, "Remote report");
  apps_test::comps_set(app_, {&cb, &cc});
  for (int32_t p = 0; p < 2; ++p) {
    app_->comp_at(p)->set_app_index(1);
    app_->comp_info(p)->resolve_items([](int32_t, const std::string& name) {
      return name == "Remote batch" ? 7 : name == "Remote report" ? 9 : 0;
    });
  }
  const int32_t gb = app_->comp_at(0)->comp_index(), gc = app_->comp_at(1)->comp_index();
  struct CASE {
    COMP_REF stored, run;
  };
  const CASE cases[] = {
      {{55, 2}, {2, gb}},           // the first component's program 7, second in its application
      {{66, 3}, {3, gc}},           // the second component's program 9
      {{66, 2}, {0, gb}},           // not published by that component
      {{55, 4}, {0, COMP_NONE}},    // no such component
      {{3, COMP_OWN}, {3, COMP_OWN}},  // the own application's program
  };
  TASK_DEF d;
  d.rec = new_rec(2, 1, "T");
  d.hdr = new TASK_HDR();
  d.forms = new DSP_SET();
  for (const CASE& c : cases) {
    uint8_t* e = d.append(TT_CALLS);
    e[CL_KIND_AT] = 'P';
    ent_word_set(e, 0, c.stored.obj);
    ent_word_set(e, 4, c.stored.comp);
  }
  ASSERT_EQ(load(2, image_of(&d)), 1);
  TASK_DEF* t = tree_.top();
  ASSERT_EQ(t->count(TT_CALLS), static_cast<int32_t>(std::size(cases)));
  for (int32_t i = 0; i < t->count(TT_CALLS); ++i) {
    const uint8_t* e = t->entry(TT_CALLS, i);
    const CASE& c = cases[i];
    EXPECT_EQ(ent_word(e, 0), c.run.obj) << i;
    EXPECT_EQ(ent_word(e, 4), c.run.comp) << i;
  }
}

}  // namespace

namespace {

// A task loaded without a stored header gets the default one.
TEST_F(TaskLoad, ATaskWithoutStoredHeaderGetsTheDefaultHeader) {
  static const uint8_t no_image = 0;  // a record that stores no image
  ASSERT_EQ(task_load(stack_, COMP_REF{2, COMP_OWN}, 1, &no_image, 0), 1);
  TASK_DEF* d = tree_.top();
  ASSERT_TRUE(d && d->hdr && d->rec);
  TASK_HDR want;
  TASK_HDR_ENV env;
  env.levels = 1;
  env.language = local_language_letter();
  EXPECT_EQ(task_header_default(&want, nullptr, env), 'O');
  // The letters of the header; the table counts between them are the
  // loader's own (its default handlers, forms and words).
  for (int32_t i = 0; i < TASK_HDR_SIZE; ++i) {
    if (i >= TASK_HDR::SUBTASKS_AT && i < 336) continue;
    if (i >= TASK_HDR::HANDLER_WORD_A_AT && i < TASK_HDR::HANDLER_WORD_B_AT + 4) continue;
    ASSERT_EQ(d->hdr->bytes[i], want.bytes[i]) << "offset " << i;
  }
  EXPECT_EQ(d->hdr->word(32), 'Y');
  EXPECT_EQ(d->hdr->bytes[376], 'D');
  EXPECT_EQ(d->hdr->bytes[353], 'M');
  EXPECT_EQ(d->rec->image[TASK_REC::KIND_AT], 'O');
}

}  // namespace

namespace {

// A task of two fields (ids 1 and 2) whose words all name what it has:
// expression 1 logical (field 1 = field 2), 2 numeric (field 1 + field 2);
// a handler of its two operations enabled by 'Y' (an If whose block ends
// at the second, and the update); an update entry of field
// 2 (at level, id) by expression 2; a range of field 1 from expression 2;
// a data-file reference without a file or name expression; an I/O file
// (id 1, written) and an I/O operation entry writing form 1 to it. Then
// word `word` of the first entry of table `table` set to value (table
// TT_COUNT: none).
struct WORD_SET {
  TASK_TAB table = TT_COUNT;
  int32_t word = 0, value = 0;
  int32_t entry = 0;
};
struct IO_REF {
  int32_t file_level = 0, file = 1, form_level = 0, form = 1;
};
std::vector<uint8_t> sound_image(int32_t prg, int32_t update_level = 0, int32_t update_field = 2,
                                 int32_t main_obj = 0, WORD_SET set = {}, IO_REF io = {}, bool recompute = false) {
  TASK_DEF d;
  d.rec = new_rec(prg, 1, "T");
  d.hdr = new TASK_HDR();
  d.forms = new DSP_SET();
  d.forms->add_form()->header()->form_number = 1;
  uint8_t* file = d.append(TT_FIELD_PAIRS);
  ent_word_set(file, 0, 1);
  file[FP_ACCESS_AT] = 'W';
  file[FP_KIND_AT] = 'F';
  uint8_t* w = d.append(TT_OP_IO);
  ent_word_set(w, 0, io.file_level);
  ent_word_set(w, 4, io.file);
  ent_word_set(w, 8, io.form_level);
  ent_word_set(w, 12, io.form);
  for (int32_t id : {1, 2}) {
    uint8_t* f = d.append(TT_FIELDS);
    ent_word_set(f, TF_ID_AT, id);
    f[TF_KIND_AT] = 'V';
  }
  for (uint8_t op : {23, 15}) {
    std::vector<uint8_t> c = {op, 0};
    for (uint8_t id : {1, 2}) c.insert(c.end(), {1, 0, 0, 0, 0, id});
    uint8_t* e = d.append(TT_EXPRS);
    ent_word_set(e, 4, static_cast<int32_t>(c.size()));
    ent_word_set(e, 8, d.count(TT_CODE_POOL) + 1);
    std::memcpy(d.append(TT_CODE_POOL, static_cast<int32_t>(c.size())), c.data(), c.size());
  }
  for (int32_t i = 0; i < 2; ++i) ent_word_set(d.append(TT_OPS), 8, 'Y');
  // Operation 1 the If of block 1, operation 2 the update of entry 1.
  d.entry(TT_OPS, 0)[16] = 5;
  ent_word_set(d.entry(TT_OPS, 0), 4, 1);
  d.entry(TT_OPS, 1)[16] = 9;
  ent_word_set(d.entry(TT_OPS, 1), 4, 1);
  handler_entry_init(d.append(TT_HANDLERS), 1, 1, 2, 'R', 'S');
  // An If block whose segment and chain end at operation 2.
  uint8_t* b = d.append(TT_OP_BLOCKS);
  ent_word_set(b, 4, 2);
  b[8] = 'I';
  ent_word_set(b, 12, 2);
  d.handler_args.push_back(task_arg_default());
  uint8_t* u = d.append(TT_OP_UPDATES);
  ent_word_set(u, 0, update_level);
  ent_word_set(u, 4, update_field);
  ent_word_set(u, 8, 2);
  uint8_t* r = d.append(TT_RANGES);
  ent_word_set(r, 0, 1);
  ent_word_set(r, 4, 2);
  d.append(TT_FILE_REFS);
  if (main_obj) d.hdr->set_main_ref({main_obj, COMP_OWN});
  if (recompute) {
    // A store into field 1 evaluates field 2 again (operation 3, a field
    // step outside the handler), then fetches link 1 again (operation 4).
    d.append(TT_LINKS);
    for (const uint8_t kind : {1, 3}) {
      uint8_t* o = d.append(TT_OPS);
      ent_word_set(o, 4, kind == 1 ? 2 : 1);
      ent_word_set(o, 8, 'Y');
      o[16] = kind;
      ent_word_set(d.append(TT_FOURS), 0, d.count(TT_OPS));
    }
    ent_word_set(d.entry(TT_FIELDS, 0), TF_UPDATE_COUNT_AT, 2);
    ent_word_set(d.entry(TT_FIELDS, 0), TF_UPDATE_FIRST_AT, 1);
  }
  if (set.table != TT_COUNT) ent_word_set(d.entry(set.table, set.entry), set.word, set.value);
  return image_of(&d);
}

}  // namespace

namespace {
// The word at 16 of an operation entry.
int32_t op_word(uint32_t kind, uint32_t dir, uint32_t mode, uint32_t step) {
  return static_cast<int32_t>(kind | dir << 8 | mode << 16 | step << 24);
}
}  // namespace

TEST_F(TaskLoad, AWordNamingWhatTheTaskLacksRefusesTheTaskAndNamesTheEntry) {
  const std::vector<uint8_t> sound = sound_image(2);
  ASSERT_EQ(load(2, sound), 1) << task_load_refusal_text();
  task_pop(stack_, true);
  struct CASE {
    TASK_TAB table;
    int32_t word, value;
    const char* why;  // empty: the task loads
    int32_t entry = 0;
  };
  const CASE cases[] = {
      {TT_FILE_REFS, FR_NAME_EXPR_AT, 3, "data-file reference 1 names expression 3 of 2"},
      {TT_FILE_REFS, FR_NAME_EXPR_AT, -1, "data-file reference 1 names expression -1 of 2"},
      {TT_FILE_REFS, FR_NAME_EXPR_AT, 1, ""},
      {TT_FIELDS, TF_INIT_EXPR_AT, 2000000000, "field 1 names expression 2000000000 of 2"},
      {TT_FIELDS, TF_RANGE_TO_AT, 2, ""},
      {TT_OP_UPDATES, 8, -2, "update entry 1 names expression -2 of 2"},
      {TT_OP_UPDATES, 8, 0, ""},
      {TT_RANGES, 0, INT32_MIN, "range 1 names field -2147483648"},
      {TT_RANGES, 0, 0, "range 1 names field 0"},
      // A display item's range bounds a field of its source table's file,
      // which the task's own field count does not bound.
      {TT_RANGES, 0, 3, ""},
      {TT_RANGES, 8, 999, "range 1 names expression 999 of 2"},
      {TT_HANDLERS, HD_OP_FIRST_AT, 999, "handler 1 runs operations 999 to 1000 of 2"},
      {TT_HANDLERS, HD_OP_FIRST_AT, 0, "handler 1 runs operations 0 to 1 of 2"},
      {TT_HANDLERS, HD_OP_FIRST_AT, 2, "handler 1 runs operations 2 to 3 of 2"},
      {TT_HANDLERS, HD_OP_COUNT_AT, -1, "handler 1 runs operations 1 to -1 of 2"},
      {TT_HANDLERS, HD_OP_COUNT_AT, 1, ""},
      {TT_HANDLERS, HD_ENABLED_AT, -3, "handler 1 is enabled by -3, neither a letter nor a logical expression of 2"},
      {TT_HANDLERS, HD_ENABLED_AT, -2, "handler 1 is enabled by -2, neither a letter nor a logical expression of 2"},
      {TT_HANDLERS, HD_ENABLED_AT, 0, "handler 1 is enabled by 0"},
      {TT_HANDLERS, HD_ENABLED_AT, INT32_MIN, "handler 1 is enabled by -2147483648"},
      {TT_HANDLERS, HD_ENABLED_AT, -1, ""},
      {TT_HANDLERS, HD_ENABLED_AT, 'N', ""},
      // An operation's kind and its direction and mode letters (the word
      // at 16: kind, direction, mode, step letter).
      {TT_OPS, 16, op_word(4, 'F', 'B', 'M'), ""},
      {TT_OPS, 16, op_word(OP_KIND_LAST, 'F', 'B', 'M'), "operation 1 of kind 14 names entry 1 of 0"},
      {TT_OPS, 16, op_word(OP_KIND_LAST + 1, 'F', 'B', 'M'), "operation 1 is of kind 15, not 0 to 14"},
      {TT_OPS, 16, -2, "operation 1 is of kind 254, not 0 to 14"},
      {TT_OPS, 16, op_word(4, 'b', 'z', 0xff), ""},
      {TT_OPS, 16, op_word(0, 'f', 'j', 0), ""},
      {TT_OPS, 16, op_word(4, 'c', 'B', 0), "operation 1 has the direction letter 99"},
      {TT_OPS, 16, op_word(4, 0xff, 'B', 0), "operation 1 has the direction letter 255"},
      {TT_OPS, 16, op_word(4, 'C', 'b', 0), "operation 1 has the mode letter 98"},
      {TT_OPS, 16, op_word(4, 'C', 0xff, 0), "operation 1 has the mode letter 255"},
      // An operation's condition: a letter or a logical expression.
      {TT_OPS, 8, 'N', ""},
      {TT_OPS, 8, -1, ""},
      {TT_OPS, 8, -2, "operation 1 holds under -2, neither a letter nor a logical expression of 2"},
      {TT_OPS, 8, -3, "operation 1 holds under -3, neither a letter nor a logical expression of 2"},
      {TT_OPS, 8, 0, "operation 1 holds under 0, neither"},
      {TT_OPS, 8, INT32_MAX, "operation 1 holds under 2147483647, neither"},
      {TT_OPS, 8, INT32_MIN, "operation 1 holds under -2147483648, neither"},
      // An operation's entry of its kind's table (entry 1: the update).
      {TT_OPS, 4, 1, "", 1},
      {TT_OPS, 4, 2, "operation 2 of kind 9 names entry 2 of 1", 1},
      {TT_OPS, 4, 0, "operation 2 of kind 9 names entry 0 of 1", 1},
      {TT_OPS, 4, -1, "operation 2 of kind 9 names entry -1 of 1", 1},
      {TT_OPS, 16, op_word(5, 0, 0, 0), "", 1},  // block 1
      {TT_OPS, 4, 2, "operation 1 of kind 5 names entry 2 of 1"},
      {TT_OPS, 16, op_word(6, 0, 0, 0), "", 1},  // the chain's first operation 1
      {TT_OPS, 16, op_word(1, 0, 0, 0), "", 1},  // field 1
      {TT_OPS, 16, op_word(3, 0, 0, 0), "operation 2 of kind 3 names entry 1 of 0", 1},  // no link
      {TT_OPS, 16, op_word(2, 0, 0, 0), "operation 2 of kind 2 names entry 1 of 0", 1},  // no message
      {TT_OPS, 16, op_word(4, 0, 0, 0), "", 1},  // no detail
      // A block's letter and the operations ending its segment and chain.
      {TT_OP_BLOCKS, 8, 'L', ""},
      {TT_OP_BLOCKS, 8, 'E', ""},
      {TT_OP_BLOCKS, 8, 'X', "block entry 1 has the block letter 88"},
      {TT_OP_BLOCKS, 8, 0, "block entry 1 has the block letter 0"},
      {TT_OP_BLOCKS, 4, 1, ""},
      {TT_OP_BLOCKS, 4, 3, "block entry 1 ends at operations 3 and 2 of 2"},
      {TT_OP_BLOCKS, 4, 0, "block entry 1 ends at operations 0 and 2 of 2"},
      {TT_OP_BLOCKS, 12, -2, "block entry 1 ends at operations 2 and -2 of 2"},
      {TT_OP_BLOCKS, 12, 2000000000, "block entry 1 ends at operations 2 and 2000000000 of 2"},
      // A field's kind letter.
      {TT_FIELDS, TF_KIND_AT, 'R', ""},
      {TT_FIELDS, TF_KIND_AT, 0, "field 1 is of kind 0, neither 'R' nor 'V'"},
      {TT_FIELDS, TF_KIND_AT, -1, "field 1 is of kind 255, neither 'R' nor 'V'"},
      // An I/O file's access letter.
      {TT_FIELD_PAIRS, FP_ACCESS_AT, 'R', ""},
      {TT_FIELD_PAIRS, FP_ACCESS_AT, 'A', ""},
      {TT_FIELD_PAIRS, FP_ACCESS_AT, 'D', ""},
      {TT_FIELD_PAIRS, FP_ACCESS_AT, INT32_MIN, "I/O file 1 has the access letter 0"},
      {TT_FIELD_PAIRS, FP_ACCESS_AT, 'r', "I/O file 1 has the access letter 114"},
      {TT_FIELD_PAIRS, FP_ACCESS_AT, -1, "I/O file 1 has the access letter 255"},
      // An I/O operation's file and form of the task's own level.
      {TT_OP_IO, 4, 1, ""},
      {TT_OP_IO, 4, 2, "I/O operation entry 1 names I/O file 2 of level 0 (the task has 1)"},
      {TT_OP_IO, 4, 0, "I/O operation entry 1 names I/O file 0 of level 0 (the task has 1)"},
      {TT_OP_IO, 4, INT32_MIN, "I/O operation entry 1 names I/O file -2147483648 of level 0"},
      {TT_OP_IO, 0, -1, "I/O operation entry 1 names I/O file 1 of level -1"},
      {TT_OP_IO, 12, 1, ""},
      {TT_OP_IO, 12, 2, "I/O operation entry 1 names form 2 of level 0 (the task has 1)"},
      {TT_OP_IO, 12, 0, "I/O operation entry 1 names form 0 of level 0 (the task has 1)"},
      {TT_OP_IO, 12, 2000000000, "I/O operation entry 1 names form 2000000000 of level 0 (the task has 1)"},
      {TT_OP_IO, 8, INT32_MIN, "I/O operation entry 1 names form 1 of level -2147483648"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.table) + " entry " + std::to_string(c.entry) + " word " + std::to_string(c.word) +
                 " = " + std::to_string(c.value));
    const std::vector<uint8_t> img = sound_image(2, 0, 2, 0, {c.table, c.word, c.value, c.entry});
    const int64_t refusals = task_load_refusals();
    if (!*c.why) {
      EXPECT_EQ(load(2, img), 1) << task_load_refusal_text();
      task_pop(stack_, true);
      continue;
    }
    EXPECT_EQ(load(2, img), 0);
    EXPECT_EQ(task_load_error(), TASK_LOAD_DAMAGED);
    EXPECT_EQ(task_load_refusals(), refusals + 1);
    EXPECT_NE(task_load_refusal_text().find(std::string("is damaged: ") + c.why), std::string::npos)
        << task_load_refusal_text();
    EXPECT_EQ(tree_.depth(), 0);
  }
}

TEST_F(TaskLoad, ARecomputeListNamingWhatTheTaskLacksRefusesTheTask) {
  struct CASE {
    WORD_SET set;
    const char* why;  // empty: the task loads
  };
  const CASE cases[] = {
      {{}, ""},
      {{TT_FIELDS, TF_UPDATE_COUNT_AT, 1}, ""},
      {{TT_FIELDS, TF_UPDATE_COUNT_AT, 0}, ""},
      {{TT_FIELDS, TF_UPDATE_COUNT_AT, 3}, "field 1 recomputes the steps 1 to 3 of a list of 2"},
      {{TT_FIELDS, TF_UPDATE_COUNT_AT, -1}, "field 1 recomputes the steps 1 to -1 of a list of 2"},
      {{TT_FIELDS, TF_UPDATE_FIRST_AT, 2}, "field 1 recomputes the steps 2 to 3 of a list of 2"},
      {{TT_FIELDS, TF_UPDATE_FIRST_AT, 0}, "field 1 recomputes the steps 0 to 1 of a list of 2"},
      {{TT_FIELDS, TF_UPDATE_FIRST_AT, INT32_MIN}, "field 1 recomputes the steps -2147483648 to"},
      {{TT_FIELDS, TF_UPDATE_FIRST_AT, 2, 1}, ""},  // field 2 lists nothing: its first step is not read
      {{TT_FOURS, 0, 4}, ""},
      {{TT_FOURS, 0, 5}, "field 1 recomputes operation 5 of 4"},
      {{TT_FOURS, 0, 0}, "field 1 recomputes operation 0 of 4"},
      {{TT_FOURS, 0, 1}, "field 1 recomputes operation 1 of kind 5, neither a field nor a link step"},
      {{TT_OPS, 16, 2, 2}, "field 1 recomputes operation 3 of kind 2, neither a field nor a link step"},
      {{TT_OPS, 4, 1, 2}, ""},
      {{TT_OPS, 4, 3, 2}, "field 1 recomputes operation 3, which names field 3 of 2"},
      {{TT_OPS, 4, 0, 2}, "field 1 recomputes operation 3, which names field 0 of 2"},
      {{TT_OPS, 4, 2, 3}, "field 1 recomputes operation 4, which names link 2 of 1"},
      {{TT_OPS, 4, -2, 3}, "field 1 recomputes operation 4, which names link -2 of 1"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.set.table) + " entry " + std::to_string(c.set.entry) + " word " +
                 std::to_string(c.set.word) + " = " + std::to_string(c.set.value));
    const std::vector<uint8_t> img = sound_image(2, 0, 2, 0, c.set, {}, true);
    const int64_t refusals = task_load_refusals();
    if (!*c.why) {
      EXPECT_EQ(load(2, img), 1) << task_load_refusal_text();
      task_pop(stack_, true);
      continue;
    }
    EXPECT_EQ(load(2, img), 0);
    EXPECT_EQ(task_load_error(), TASK_LOAD_DAMAGED);
    EXPECT_EQ(task_load_refusals(), refusals + 1);
    EXPECT_NE(task_load_refusal_text().find(std::string("is damaged: ") + c.why), std::string::npos)
        << task_load_refusal_text();
    EXPECT_EQ(tree_.depth(), 0);
  }
}

TEST_F(TaskLoad, AnIOFileOrFormOfAnotherLevelThatLevelLacksRefusesTheTask) {
  // Level 1: I/O file 1, form 1 (the sound task's own).
  ASSERT_EQ(load(1, sound_image(1)), 1) << task_load_refusal_text();
  struct CASE {
    IO_REF io;
    const char* why;
  };
  const CASE cases[] = {
      {{1, 1, 1, 1}, ""},
      {{1, 1, 0, 1}, ""},
      {{1, 2, 0, 1}, "I/O operation entry 1 names I/O file 2 of level 1, which it lacks"},
      {{1, 1, 1, 7}, "I/O operation entry 1 names form 7 of level 1, which it lacks"},
      {{2, 1, 0, 1}, "I/O operation entry 1 names I/O file 1 of level 2, which it lacks"},  // beyond the root
      {{1, 0, 0, 1}, "I/O operation entry 1 names I/O file 0 of level 1"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.io.file_level) + "/" + std::to_string(c.io.file) + " " +
                 std::to_string(c.io.form_level) + "/" + std::to_string(c.io.form));
    const std::vector<uint8_t> img = sound_image(2, 0, 2, 0, {}, c.io);
    if (!*c.why) {
      EXPECT_EQ(load(2, img), 1) << task_load_refusal_text();
      EXPECT_EQ(tree_.depth(), 2);
      task_pop(stack_, true);
      continue;
    }
    EXPECT_EQ(load(2, img), 0);
    EXPECT_EQ(task_load_error(), TASK_LOAD_DAMAGED);
    EXPECT_NE(task_load_refusal_text().find(std::string("is damaged: ") + c.why), std::string::npos)
        << task_load_refusal_text();
    EXPECT_EQ(tree_.depth(), 1);
  }
}

TEST_F(TaskLoad, AFieldOfAnotherLevelThatLevelLacksOrAMainFileThatCannotBeReadRefusesTheTask) {
  ASSERT_EQ(load(1, image(1, {21, 22})), 1);
  struct CASE {
    int32_t level, field, main_obj;
    const char* why;
  };
  const CASE cases[] = {
      {1, 22, 0, ""},
      {1, 0, 0, ""},  // no field
      {1, 999, 0, "update entry 1 names field 999 of level 1, which it lacks"},
      {1, INT32_MAX, 0, "update entry 1 names field 2147483647 of level 1, which it lacks"},
      {5, 22, 0, "update entry 1 names field 22 of level 5, which it lacks"},  // beyond the root
      {TASK_LEVEL_ROOT, 21, 0, ""},
      {0, 2, 1, "its main data file 1 cannot be read"},  // the application has no data file 1
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.field) + " main " + std::to_string(c.main_obj));
    const std::vector<uint8_t> img = sound_image(2, c.level, c.field, c.main_obj);
    if (!*c.why) {
      EXPECT_EQ(load(2, img), 1) << task_load_refusal_text();
      EXPECT_EQ(tree_.depth(), 2);
      task_pop(stack_, true);
      continue;
    }
    EXPECT_EQ(load(2, img), 0);
    EXPECT_EQ(task_load_error(), TASK_LOAD_DAMAGED);
    EXPECT_NE(task_load_refusal_text().find(std::string("is damaged: ") + c.why), std::string::npos)
        << task_load_refusal_text();
    // The refused task left the tree.
    EXPECT_EQ(tree_.depth(), 1);
  }
}

namespace {

// While the application's main program runs, loading it again re-enters
// the kept one: it is ended and started again (its tree slot released and
// set again) and its node becomes the new current level; nothing is read
// from the image given. Other programs load as before. On a real context
// with an application the builder makes, its main program started by the
// application table.
TEST(TaskLoadMainProgram, TheRunningMainProgramIsTheKeptOneStartedAgain) {
  APP_RUN_RIG rig(R"J({"name": "Kept", "database": "D",
    "programs": [{"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "MAIN"}},
                 {"id": 2, "name": "Orders", "kind": "B", "task": {"id": 1, "name": "ORDERS"}}]})J");
  ASSERT_EQ(rig.error, "");
  GCTX& ctx = rig.ctx();
  CTL_STACK& stack = ctx.ctl_stack();
  CTL_APP* app = ctl_vec().get_app(0);
  ASSERT_NE(app, nullptr);
  app->main_prg_restart(stack, 0, 0, 0);  // as an open with the start does
  ASSERT_TRUE(app->main_prg_active());
  auto* node = static_cast<TASK_NODE*>(app->main_prg_record());
  ASSERT_NE(node, nullptr);
  ASSERT_TRUE(node->task && node->task->kept);
  const int32_t depth = ctx.tree.depth();
  EXPECT_EQ(task_load(stack, COMP_REF{1, COMP_OWN}, 1, nullptr, 0), 1);  // no record is read
  // A new kept node, the newest level of the tree, its application's slot
  // set again.
  ASSERT_TRUE(app->main_prg_active());
  auto* again = static_cast<TASK_NODE*>(app->main_prg_record());
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->task, nullptr);
  EXPECT_TRUE(again->task->kept);
  EXPECT_EQ(again->task->prg_id(), 1);
  EXPECT_EQ(ctx.tree.depth(), depth + 1);
  EXPECT_EQ(ctx.tree.cur.task, again->task);
  EXPECT_TRUE(ctx.tree.app_root_exists(0));
  // Another program loads anew, as a level of its own.
  EXPECT_EQ(task_load(stack, COMP_REF{2, COMP_OWN}, 1, nullptr, 0), 1);
  EXPECT_EQ(ctx.tree.depth(), depth + 2);
  ASSERT_NE(ctx.tree.cur.task, nullptr);
  EXPECT_EQ(ctx.tree.cur.task->prg_id(), 2);
  EXPECT_FALSE(ctx.tree.cur.task->kept);
  task_pop(stack, true);
  EXPECT_EQ(ctx.tree.depth(), depth + 1);
  app->main_prg_end(stack, 0);
}


// An application with files 4 and 9 (at positions 1 and 2) and a program
// 2 whose task a test loads from its own image.
const char* const SOURCES_APP = R"J({"name": "Sources", "database": "D",
    "files": [{"id": 4, "name": "Parts", "fields": [{"name": "Code", "attribute": "N"}]},
              {"id": 9, "name": "Stock", "fields": [{"name": "Item", "attribute": "A", "picture": "10"}]}],
    "programs": [{"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "MAIN"}},
                 {"id": 2, "name": "Lists", "kind": "B", "task": {"id": 1, "name": "LISTS"}}]})J";

// The source tables of display items bind to the files' positions and
// their definitions are read for the task; one naming no file of the
// application loses its source table; a restore from the task swap file
// reads them again and the task's release gives them back. On a real context with an application the builder
// makes (files 4 and 9 at positions 1 and 2).
TEST(TaskLoadSources, DisplayItemsReadTheFilesTheirSourceTablesName) {
  APP_RUN_RIG rig(SOURCES_APP);
  ASSERT_EQ(rig.error, "");
  CTL_STACK& stack = rig.ctx().ctl_stack();
  CTL_APP* app = ctl_vec().get_app(0);
  ASSERT_NE(app, nullptr);
  ASSERT_EQ(app->sec.files.count(), 2);
  ASSERT_EQ(app->sec.files.entry(1)->number, 4u);
  ASSERT_EQ(app->sec.files.entry(2)->number, 9u);
  const struct {
    COMP_REF stored, bound;
  } cases[] = {
      {{9, COMP_OWN}, {2, COMP_OWN}},
      {{4, 0}, {1, COMP_OWN}},
      {{9, 0}, {2, COMP_OWN}},
      {{5, COMP_OWN}, {0, COMP_OWN}},  // no such file: dropped
  };
  const int32_t uses[2] = {app->sec.files.entry(1)->use_count, app->sec.files.entry(2)->use_count};
  TASK_DEF d;
  DSP* form = gui_form_task(d, 2, "LISTS", 1);
  for (const auto& c : cases) {
    DIT* item = form->items()->append();
    item->props()->SetModelType(MODEL_CTRL_GUI0_COMBOBOX, false, PROP_MODE_DEFAULT);
    stored_ref_set(item->props(), PROP_TYPE_SOURCE_TABLE, c.stored);
    item->rec()->id = form->dit_count();
    item->fill_record();
  }
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<uint8_t> img = image_of(&d);
  ASSERT_EQ(task_load(stack, COMP_REF{2, COMP_OWN}, 1, img.data(), img.size()), 1);
  TASK_DEF* t = rig.ctx().tree.cur.task;
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->prg_id(), 2);
  DSP* f = t->forms->forms[0].get();
  ASSERT_EQ(f->dit_count(), static_cast<int32_t>(std::size(cases)));
  int32_t reads[2] = {0, 0};
  for (int32_t i = 0; i < f->dit_count(); ++i) {
    const COMP_REF* r = f->item(i)->source_table();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->obj, cases[i].bound.obj) << "item " << i + 1;
    EXPECT_EQ(r->comp, cases[i].bound.comp) << "item " << i + 1;
    if (cases[i].bound.obj > 0) ++reads[cases[i].bound.obj - 1];
  }
  // Each item holds the definition of its file for the task.
  for (int32_t p = 1; p <= 2; ++p) {
    EXPECT_EQ(app->sec.files.entry(p)->use_count, uses[p - 1] + reads[p - 1]) << "file " << p;
    EXPECT_NE(app->sec.files.entry(p)->field_count, 0) << "file " << p;
  }
  // Through the task swap file: the restored items hold their files again,
  // bound as before.
  ASSERT_TRUE(task_swap_save(stack, false));
  ASSERT_TRUE(task_swap_restore(stack));
  t = rig.ctx().tree.cur.task;
  ASSERT_NE(t, nullptr);
  f = t->forms->forms[0].get();
  ASSERT_EQ(f->dit_count(), static_cast<int32_t>(std::size(cases)));
  for (int32_t i = 0; i < f->dit_count(); ++i) {
    // A dropped source table is written as none.
    const COMP_REF* r = f->item(i)->source_table();
    const COMP_REF got = r ? *r : COMP_REF{0, COMP_OWN};
    EXPECT_EQ(got.obj, cases[i].bound.obj) << "restored item " << i + 1;
    EXPECT_EQ(got.comp, cases[i].bound.comp) << "restored item " << i + 1;
  }
  for (int32_t p = 1; p <= 2; ++p)
    EXPECT_EQ(app->sec.files.entry(p)->use_count, uses[p - 1] + reads[p - 1]) << "restored, file " << p;
  task_pop(stack, true);
  for (int32_t p = 1; p <= 2; ++p) EXPECT_EQ(app->sec.files.entry(p)->use_count, uses[p - 1]) << "file " << p;
}

// The own fields' display models name source tables too: the load reads
// their definitions to keep or drop each (one naming no file is dropped),
// and when the models are made inherited again their definitions are
// given back, so that only the display items hold their files for the
// task; the task's release gives those back too. On a real context with an
// application the builder makes (files 4 and 9 at positions 1 and 2).
TEST(TaskLoadSources, OwnFieldModelsGiveTheirFilesBackWhenTheyInheritAgain) {
  APP_RUN_RIG rig(SOURCES_APP);
  ASSERT_EQ(rig.error, "");
  CTL_APP* app = ctl_vec().get_app(0);
  ASSERT_TRUE(app && app->sec.files.count() == 2);
  CTL_STACK& stack = rig.ctx().ctl_stack();
  const int32_t uses[2] = {app->sec.files.entry(1)->use_count, app->sec.files.entry(2)->use_count};
  // The own fields' models: files 9, 4, 9 and one the application lacks.
  const COMP_REF models[] = {{9, COMP_OWN}, {4, 0}, {9, 0}, {5, COMP_OWN}};
  const int32_t n = static_cast<int32_t>(std::size(models));
  TASK_DEF d;
  DSP* form = gui_form_task(d, 2, "LISTS", 1);
  d.own = new DSRC_DEF();
  std::memset(d.own, 0, sizeof *d.own);
  d.own->fields = dsrc_def_alloc_fields(n);
  d.own->field_count = n;
  d.own->last_field_number = n;
  for (int32_t i = 0; i < n; ++i) {
    FIELD_DESC c;
    c.name = "V" + std::to_string(i + 1);
    c.attribute = 'N';
    c.whole = 5;
    FLD_DEF* f = &d.own->fields[i];
    fld_def_free(f);
    app_field_make(f, c);
    f->lead = i + 1;
    auto* m = new PROP_LIST(MODEL_CTRL_GUI0_COMBOBOX);
    stored_ref_set(m, PROP_TYPE_SOURCE_TABLE, models[i]);
    f->props->PropById(PROP_TYPE_MODEL_GUI_INT, false)->SetObj(m, true, f->props);
    uint8_t* e = d.append(TT_FIELDS);
    ent_word_set(e, TF_ID_AT, i + 1);
    e[TF_KIND_AT] = 'V';
    ent_word_set(e, TF_FILE_FIELD_AT, i + 1);
  }
  d.hdr->set_word(TASK_HDR::OWN_FIELDS_AT, n);
  // One display item holds file 4.
  DIT* item = form->items()->append();
  item->props()->SetModelType(MODEL_CTRL_GUI0_COMBOBOX, false, PROP_MODE_DEFAULT);
  stored_ref_set(item->props(), PROP_TYPE_SOURCE_TABLE, {4, COMP_OWN});
  item->rec()->id = 1;
  item->fill_record();
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<uint8_t> img = image_of(&d);
  {
    // The image carries each model with its stored source table.
    TASK_DEF* probe = task_def_new();
    probe->rec = new TASK_REC();
    bytes::put_le32(probe->rec->image + TASK_REC::TASK_ID_AT, 1);
    DSP_SET probe_forms;
    ASSERT_EQ(task_image_read(probe, &probe_forms, img.data(), img.size(), 0), TASK_IMG_OK);
    ASSERT_NE(probe->own, nullptr);
    ASSERT_EQ(probe->own->field_count, n);
    for (int32_t i = 0; i < n; ++i) {
      PROP_LIST* l = probe->own->fields[i].props;
      ASSERT_TRUE(l && l->PropExists(PROP_TYPE_MODEL_GUI_INT) && !l->IsInherited(PROP_TYPE_MODEL_GUI_INT)) << i;
      PROP_LIST* m = l->PropById(PROP_TYPE_MODEL_GUI_INT, true)->GetList();
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(ref_value(m, PROP_TYPE_SOURCE_TABLE).obj, models[i].obj) << i;
    }
    task_def_delete(probe);
  }
  ASSERT_EQ(task_load(stack, COMP_REF{2, COMP_OWN}, 1, img.data(), img.size()), 1);
  TASK_DEF* t = rig.ctx().tree.cur.task;
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->own, nullptr);
  ASSERT_EQ(t->own->field_count, n);
  for (int32_t i = 0; i < n; ++i)
    EXPECT_TRUE(t->own->fields[i].props->IsInherited(PROP_TYPE_MODEL_GUI_INT)) << "field " << i + 1;
  EXPECT_EQ(app->sec.files.entry(1)->use_count, uses[0] + 1);  // the item's
  EXPECT_EQ(app->sec.files.entry(2)->use_count, uses[1]);
  task_pop(stack, true);
  for (int32_t p = 1; p <= 2; ++p) EXPECT_EQ(app->sec.files.entry(p)->use_count, uses[p - 1]) << "file " << p;
}

// The references of the own fields' models and of the display items are
// bound into the main application's view (component -1 the main
// application), whatever application is on top of the stack: a component
// task's reads and releases go to the files those references name; its
// data-file references stay in its own application's numbering. The
// user application (files 4 and 9) with a component whose application has
// files 7 and 8.
TEST(TaskLoadSources, AComponentTasksSourceTablesAreReadInTheMainApplicationsView) {
  const COMPONENT_LIBRARY library(R"J({"name": "Library", "database": "D",
    "files": [{"id": 7, "name": "Rates", "fields": [{"name": "Rate", "attribute": "N"}]},
              {"id": 8, "name": "Zones", "fields": [{"name": "Zone", "attribute": "N"}]}],
    "programs": [{"id": 1, "name": "Library main", "kind": "B", "task": {"id": 1, "name": "Library main"}},
                 {"id": 2, "name": "Totals", "kind": "B", "task": {"id": 1, "name": "Totals"}}]})J");
  ASSERT_EQ(library.error, "");
  APP_RUN_RIG rig(R"J({"name": "User", "database": "D",
    "components": [{"id": 3, "name": "Library", "file": ")J" + library.path +
                  R"J(", "immediate": true, "files": [{"id": 5, "name": "Rates"}],
                  "programs": [{"id": 5, "name": "Totals"}]}],
    "files": [{"id": 4, "name": "Parts", "fields": [{"name": "Code", "attribute": "N"}]},
              {"id": 9, "name": "Stock", "fields": [{"name": "Item", "attribute": "A", "picture": "10"}]}],
    "programs": [{"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "MAIN"}}]})J");
  ASSERT_EQ(rig.error, "");
  CTL_STACK& stack = rig.ctx().ctl_stack();
  CTL_APP* user = ctl_vec().get_app(0);
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->comp_count(), 1);
  const int32_t comp = user->comp_at(0)->comp_index();
  const int32_t comp_app = user->comp_at(0)->app_index();
  ASSERT_GT(comp_app, 0);
  CTL_APP* lib = ctl_vec().get_app(comp_app);
  ASSERT_NE(lib, nullptr);
  ASSERT_EQ(user->sec.files.count(), 2);
  ASSERT_EQ(lib->sec.files.count(), 2);
  DSRC_DEF* files[4] = {user->sec.files.entry(1), user->sec.files.entry(2), lib->sec.files.entry(1),
                        lib->sec.files.entry(2)};
  int32_t uses[4];
  for (int32_t i = 0; i < 4; ++i) uses[i] = files[i]->use_count;
  // Run-time references of the main application's view.
  TASK_DEF d;
  own_task(d, 1);
  own_gui_model(&d.own->fields[0], 2, 0, 0);  // the user's file 9
  DSP_SET forms;
  DSP* f = forms.add_form();
  f->init(MODEL_FORM_GUI0);
  ranged_item(f, 0, 0)->source_table()->obj = 1;  // the user's file 4
  DIT* lib_item = ranged_item(f, 0, 0);
  *lib_item->source_table() = COMP_REF{1, comp};  // the library's file 7
  // The component's application on top, as while its task loads.
  stack.push_pair(comp_app, comp);
  task_props_read(stack, &d, &forms, -1);
  const int32_t read[4] = {1, 1, 1, 0};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(files[i]->use_count, uses[i] + read[i]) << "read, file " << i;
  EXPECT_EQ(stack.top(), comp_app);
  task_props_release(stack, &d, &forms, -1);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(files[i]->use_count, uses[i]) << "released, file " << i;
  // The models made inherited again give theirs back at once.
  task_props_read(stack, &d, &forms, -1);
  task_ranges_import(stack, &d, &forms);
  EXPECT_TRUE(d.own->fields[0].props->IsInherited(PROP_TYPE_MODEL_GUI_INT));
  const int32_t held[4] = {1, 0, 1, 0};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(files[i]->use_count, uses[i] + held[i]) << "imported, file " << i;
  task_props_release(stack, &d, &forms, -1);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(files[i]->use_count, uses[i]) << "at the end, file " << i;
  // The task's data-file references are bound in its own application's
  // numbering: file 1 of the component's application on top.
  uint8_t* ref = d.append(TT_FILE_REFS);
  ent_word_set(ref, 4, 1);
  ent_word_set(ref, 8, COMP_OWN);
  task_files_read(stack, &d);
  const int32_t own[4] = {0, 0, 1, 0};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(files[i]->use_count, uses[i] + own[i]) << "data file, file " << i;
  EXPECT_EQ(ent_word(ref, 4), 1);
  task_files_release(stack, &d);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(files[i]->use_count, uses[i]) << "data file released, file " << i;
  stack.pop();
}

}  // namespace
