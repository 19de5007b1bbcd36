// The instance's view of a task the application builder made, read back
// through the task image reader: its fields' range and locate expressions
// and column positions, the main file's keys and the form's display items;
// and the start evaluating the range limits of that view.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app_builder/app_build.h"
#include "app_builder/app_expr.h"
#include "app_builder/app_json.h"
#include "fm/def/dsrc_def.h"
#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "repository/task/task_image.h"
#include "rt/inst/task_crit.h"
#include "rt/inst/task_ext.h"
#include "rt/run/gctx.h"
#include "rt/run/run_defs.h"
#include "rt/task_install.h"
#include "rt/view/task_view.h"
#include "support/startup_context.h"
#include "support/task_inst_rig.h"
#include "rt/task_life.h"

namespace {

// Parts: PartNo (N), Title (A 10), Kind (A 2); keys ByNo (PartNo) and
// ByKindTitle (Kind, Title). The task shows PartNo, Kind, a virtual code
// and Title; Kind is ranged from expression 1 to 2 and located by 3, the
// virtual code ranged by 4 alone.
const char* const kDesc = R"({"name": "Spec", "database": "D",
  "files": [{"id": 1, "name": "Parts", "table": "parts",
    "fields": [{"name": "PartNo", "attribute": "N", "whole": 9},
               {"name": "Title", "attribute": "A", "length": 10},
               {"name": "Kind", "attribute": "A", "length": 2}],
    "keys": [{"name": "ByNo", "unique": true, "segments": ["PartNo"]},
             {"name": "ByKindTitle", "segments": ["Kind", "Title"]}]}],
  "programs": [{"id": 1, "name": "P", "kind": "B", "task": {
    "id": 1, "name": "Root", "file": 1, "key": 1,
    "expressions": ["'A'", "'M'", "'C'", "'X*'"],
    "columns": [{"name": "No", "field": "PartNo"}, {"name": "Kind", "field": "Kind"},
                {"name": "Code", "attribute": "A", "length": 4}, {"name": "Title", "field": "Title"}],
    "ranges": [{"column": "Kind", "from": 1, "to": 2, "locate_from": 3},
               {"column": "Code", "from": 4, "to": 4}],
    "forms": [{"name": "F", "area": "detail", "items": [
      {"text": "Part", "x": 2, "y": 1},
      {"column": "No", "x": 10, "y": 1, "width": 9},
      {"column": "Title", "x": 10, "y": 2, "width": 10}]}]
  }}]})";

class BuiltTaskSpec : public ::testing::Test {
 protected:
  void SetUp() override { build(kDesc); }
  void build(const std::string& desc) {
    if (def_) TearDown();
    APP_DESC d;
    ASSERT_EQ(app_desc_parse(desc, "spec.json", d), "");
    ASSERT_EQ(app_compile_exprs(d), "");
    ASSERT_EQ(app_fill(d, built_), "");
    ASSERT_EQ(built_.tasks.size(), 1u);
    def_ = task_def_new();
    def_->rec = new TASK_REC();
    bytes::put_le32(def_->rec->image + TASK_REC::TASK_ID_AT, 1);
    def_->forms = new DSP_SET();
    const SECTION_TASK& t = built_.tasks[0];
    ASSERT_EQ(task_image_read(def_, def_->forms, t.record.data(), t.record.size(), 0), TASK_IMG_OK);
    def_->main_file = built_.app.files.entry(1);  // slot n holds file n
  }
  void TearDown() override {
    if (def_) {
      def_->main_file = nullptr;  // the repository's
      task_def_delete(def_);
      def_ = nullptr;
    }
  }
  APP_BUILT built_;
  TASK_DEF* def_ = nullptr;
};

TEST_F(BuiltTaskSpec, FieldsCarryTheirRangeAndLocateExpressionsAndColumnPositions) {
  std::unique_ptr<TASK_SPEC> spec = task_spec_from_def(*def_);
  ASSERT_EQ(spec->fields.size(), 4u);
  struct WANT {
    char kind;
    int32_t column, range_from, range_to, locate_from, locate_to;
  };
  const WANT want[] = {{'R', 1, 0, 0, 0, 0}, {'R', 3, 1, 2, 3, 0}, {'V', 1, 4, 4, 0, 0}, {'R', 2, 0, 0, 0, 0}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TASK_SPEC_FIELD& f = spec->fields[i];
    EXPECT_EQ(f.kind, want[i].kind);
    EXPECT_EQ(f.column, want[i].column);
    EXPECT_EQ(f.range_from, want[i].range_from);
    EXPECT_EQ(f.range_to, want[i].range_to);
    EXPECT_EQ(f.locate_from, want[i].locate_from);
    EXPECT_EQ(f.locate_to, want[i].locate_to);
  }
}

// The range bounds are the field entry's own range words; the range
// table holds the display items' source-table ranges, which bound nothing
// of the task's view.
TEST_F(BuiltTaskSpec, RangeBoundsComeFromTheFieldEntriesNotTheItemsRangeTable) {
  ASSERT_EQ(def_->count(TT_RANGES), 2);
  for (int32_t r = 0; r < def_->count(TT_RANGES); ++r) {
    ent_word_set(def_->entry(TT_RANGES, r), 4, 2);
    ent_word_set(def_->entry(TT_RANGES, r), 8, 2);
  }
  ent_word_set(def_->entry(TT_FIELDS, 1), TF_RANGE_TO_AT, 3);  // Kind: from 1 to 3
  ent_word_set(def_->entry(TT_FIELDS, 3), TF_RANGE_FROM_AT, 4);  // the last field gets one
  std::unique_ptr<TASK_SPEC> spec = task_spec_from_def(*def_);
  ASSERT_EQ(spec->fields.size(), 4u);
  const int32_t want[4][2] = {{0, 0}, {1, 3}, {4, 4}, {4, 0}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(spec->fields[i].range_from, want[i][0]);
    EXPECT_EQ(spec->fields[i].range_to, want[i][1]);
  }
}

TEST_F(BuiltTaskSpec, TheMainFilesKeysAreTheViewsKeys) {
  std::unique_ptr<TASK_SPEC> spec = task_spec_from_def(*def_);
  ASSERT_EQ(spec->keys.size(), 2u);
  EXPECT_EQ(spec->keys[0].segments, (std::vector<int32_t>{0}));
  EXPECT_EQ(spec->keys[1].segments, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(spec->first_buildable_key, 3);
  def_->main_file = nullptr;
  EXPECT_TRUE(task_spec_from_def(*def_)->keys.empty()) << "no main file, no keys";
}

TEST_F(BuiltTaskSpec, TheFormsItemsAndPlacementsReachTheControls) {
  std::unique_ptr<TASK_SPEC> spec = task_spec_from_def(*def_);
  ASSERT_EQ(spec->forms.size(), 1u);
  const TASK_SPEC_FORM& f = spec->forms[0];
  EXPECT_EQ(f.dsp, def_->forms->forms[0].get());
  EXPECT_EQ(f.items, 3);
  EXPECT_FALSE(f.browser);
  EXPECT_FALSE(f.table);
  ASSERT_EQ(f.item_list.size(), 3u);
  struct WANT {
    int32_t id, top, left, width;
    bool data;
  };
  const WANT want[] = {{1, 1, 2, 4, false}, {2, 1, 10, 9, true}, {3, 2, 10, 10, true}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TASK_SPEC_ITEM& it = f.item_list[i];
    EXPECT_EQ(it.id, want[i].id);
    EXPECT_EQ(it.top, want[i].top);
    EXPECT_EQ(it.left, want[i].left);
    EXPECT_EQ(it.width, want[i].width);
    EXPECT_EQ(it.has_data, want[i].data);
    EXPECT_FALSE(it.in_table);
    EXPECT_EQ(ctrl_item_number(f, static_cast<int32_t>(i + 1)), static_cast<int32_t>(i + 1));
  }
}

TEST_F(BuiltTaskSpec, TheStartEvaluatesTheRangeLimitsOfTheView) {
  std::unique_ptr<TASK_SPEC> spec = task_spec_from_def(*def_);
  FLD_DEF defs[4];
  std::memset(defs, 0, sizeof defs);
  const int32_t lengths[] = {4, 2, 4, 10};
  for (int i = 0; i < 4; ++i) {
    defs[i].attribute = 'A';
    defs[i].length = lengths[i];
    spec->fields[static_cast<size_t>(i)].def = &defs[i];
  }
  {
    // The bounds evaluate through the start-up's entry, on the rig's
    // expressions.
    TASK_INST_RIG rig;
    rig.background_set(true);
    rig.texts[1] = "A";
    rig.texts[2] = "M";
    rig.texts[3] = "C";
    rig.texts[4] = "X*";
    RT_TASK* rt = rig.push();
    ASSERT_EQ(task_open(rig.gctx(), rig.tree, rt, *spec, nullptr, 0, 0, -1, 0), 1);
    ASSERT_EQ(task_start(rig.gctx(), rig.tree, 0, -1, 0), 1);
    TASK_CRIT* c = task_crit(rt);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->range_pairs) << "the virtual code's range";
    const RANGE_PAIR& code = c->range_pairs->at(2);
    ASSERT_NE(code.from, nullptr);
    ASSERT_NE(code.to, nullptr);
    EXPECT_EQ(std::memcmp(code.from, "X\0\0\0", 4), 0) << "a wildcard fills the from bound with zeros";
    EXPECT_EQ(std::memcmp(code.to, "X\xFF\xFF\xFF", 4), 0) << "and the to bound with the high fill";
    EXPECT_EQ(c->keys.size(), 2u) << "the instance's copy of the keys";
    EXPECT_EQ(c->first_buildable, 3);
    EXPECT_FALSE(c->link_pairs);
    EXPECT_FALSE(c->locate_pairs) << "Kind is a main column: its locate goes to the cursor's lists";
  }
}

}  // namespace

// The run's options the header carries: the option and the interactive run
// as their letters, as the run reads them.
TEST_F(BuiltTaskSpec, TheRunOptionsOfTheHeaderReachTheRun) {
  struct CASE {
    const char* members;
    TASK_YESNO option, interactive;
  } cases[] = {{"", 'N', 'Y'}, {R"("option": "Y", )", 'Y', 'Y'}, {R"("interactive": "N", )", 'N', 'N'},
               {R"("option": "N", "interactive": "Y", )", 'N', 'Y'}};
  for (const CASE& k : cases) {
    std::string desc = kDesc;
    const std::string at = R"("id": 1, "name": "Root", )";
    desc.replace(desc.find(at), at.size(), at + k.members);
    build(desc);
    ASSERT_NE(def_, nullptr);
    std::unique_ptr<TASK_SPEC> spec = task_spec_from_def(*def_);
    EXPECT_EQ(spec->option, k.option) << k.members;
    EXPECT_EQ(spec->interactive, k.interactive) << k.members;
    EXPECT_EQ(spec->close_option, 0);
    EXPECT_EQ(run_option_yes(nullptr, def_), k.option == 'Y' ? 1 : 0) << k.members;
    EXPECT_EQ(run_interactive_word(nullptr, def_), k.interactive == 'Y' ? 1 : 0) << k.members;
    EXPECT_EQ(run_close_option(def_), 0);
  }
  // An expression the builder is given must exist.
  std::string bad = kDesc;
  const std::string at = R"("id": 1, "name": "Root", )";
  bad.replace(bad.find(at), at.size(), at + R"("option": 9, )");
  APP_DESC d;
  EXPECT_NE(app_desc_parse(bad, "spec.json", d), "");
}

namespace {

// The fields' bounds, the header's words and the keys of two views of the
// same definition are the same.
void expect_same_view(const TASK_SPEC& got, const TASK_SPEC& want) {
  ASSERT_EQ(got.fields.size(), want.fields.size());
  for (size_t i = 0; i < want.fields.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.fields[i].kind, want.fields[i].kind);
    EXPECT_EQ(got.fields[i].column, want.fields[i].column);
    EXPECT_EQ(got.fields[i].range_from, want.fields[i].range_from);
    EXPECT_EQ(got.fields[i].range_to, want.fields[i].range_to);
    EXPECT_EQ(got.fields[i].locate_from, want.fields[i].locate_from);
    EXPECT_EQ(got.fields[i].def, want.fields[i].def);
  }
  EXPECT_EQ(got.main_ref.obj, want.main_ref.obj);
  EXPECT_EQ(got.main_ref.comp, want.main_ref.comp);
  EXPECT_EQ(got.view_count, want.view_count);
  EXPECT_EQ(got.default_mode, want.default_mode);
  EXPECT_EQ(got.locking, want.locking);
  EXPECT_EQ(got.trans_mode, want.trans_mode);
  ASSERT_EQ(got.keys.size(), want.keys.size());
  for (size_t k = 0; k < want.keys.size(); ++k) EXPECT_EQ(got.keys[k].segments, want.keys[k].segments);
  EXPECT_EQ(got.first_buildable_key, want.first_buildable_key);
  EXPECT_EQ(got.forms.size(), want.forms.size());
  EXPECT_EQ(got.handlers.size(), want.handlers.size());
}

class KeptTaskSpec : public BuiltTaskSpec {
 protected:
  void SetUp() override {
    BuiltTaskSpec::SetUp();
    def_->decoded = std::make_shared<int>(0);
  }
  GCTX one_{41.0}, two_{42.0};
};

// A closed instance's view serves the next open of its definition in its
// own context, once; another context makes its own.
TEST_F(KeptTaskSpec, TheViewServesTheNextOpenOfItsDefinitionInItsContext) {
  std::unique_ptr<TASK_SPEC> spec = task_spec_from_def(*def_);
  const TASK_SPEC* kept = spec.get();
  task_spec_keep(&one_, *def_, std::move(spec));
  EXPECT_EQ(task_spec_take(&two_, *def_), nullptr) << "another context has its own";
  std::unique_ptr<TASK_SPEC> taken = task_spec_take(&one_, *def_);
  EXPECT_EQ(taken.get(), kept);
  EXPECT_EQ(task_spec_take(&one_, *def_), nullptr) << "taken once";
}

// A definition freed or loaded again has another decoded block (or none):
// the view kept for it is dropped, as is any view of another definition
// at the same place; a definition without one is not kept.
TEST_F(KeptTaskSpec, AViewOfADefinitionLoadedAgainIsDropped) {
  task_spec_keep(&one_, *def_, task_spec_from_def(*def_));
  def_->decoded.reset();
  EXPECT_EQ(task_spec_take(&one_, *def_), nullptr) << "its tables released";
  task_spec_keep(&one_, *def_, task_spec_from_def(*def_));
  EXPECT_EQ(task_spec_take(&one_, *def_), nullptr) << "not kept without a decoded block";

  def_->decoded = std::make_shared<int>(0);
  task_spec_keep(&one_, *def_, task_spec_from_def(*def_));
  def_->decoded = std::make_shared<int>(0);
  EXPECT_EQ(task_spec_take(&one_, *def_), nullptr) << "loaded again: another block";
  EXPECT_EQ(task_spec_take(&one_, *def_), nullptr) << "and the stale one is gone";

  // At most TASK_SPECS_KEPT definitions, the oldest dropped.
  std::vector<TASK_DEF> others(TASK_SPECS_KEPT);
  task_spec_keep(&one_, *def_, task_spec_from_def(*def_));
  for (TASK_DEF& o : others) {
    o.decoded = std::make_shared<int>(0);
    task_spec_keep(&one_, o, std::make_unique<TASK_SPEC>());
  }
  EXPECT_EQ(task_spec_take(&one_, *def_), nullptr) << "the oldest";
  for (TASK_DEF& o : others) EXPECT_NE(task_spec_take(&one_, o), nullptr);
}

// What the runtime changes in place in a loaded definition (the fields'
// range words, the header's words) and the main file's keys are read
// again by the refresh of a kept view: it equals a view made anew.
TEST_F(KeptTaskSpec, TheRefreshReadsTheRangesTheHeaderAndTheKeysAgain) {
  task_spec_keep(&one_, *def_, task_spec_from_def(*def_));
  ent_word_set(def_->entry(TT_FIELDS, 1), TF_RANGE_TO_AT, 3);  // Kind: from 1 to 3
  ent_word_set(def_->entry(TT_FIELDS, 2), TF_RANGE_FROM_AT, 0);  // the virtual code's range gone
  ent_word_set(def_->entry(TT_FIELDS, 2), TF_RANGE_TO_AT, 0);
  def_->hdr->set_main_ref(COMP_REF{0, COMP_OWN});
  def_->main_file = nullptr;
  std::unique_ptr<TASK_SPEC> spec = task_spec_take(&one_, *def_);
  ASSERT_NE(spec, nullptr);
  task_spec_refresh(*def_, *spec);
  EXPECT_EQ(spec->fields[1].range_to, 3);
  EXPECT_EQ(spec->fields[2].range_from, 0) << "a range that went is no bound";
  EXPECT_EQ(spec->view_count, 0);
  EXPECT_TRUE(spec->keys.empty());
  expect_same_view(*spec, *task_spec_from_def(*def_));

  // And back: the keys and the range as a fresh view reads them.
  def_->main_file = built_.app.files.entry(1);
  def_->hdr->set_main_ref(COMP_REF{1, COMP_OWN});
  task_spec_refresh(*def_, *spec);
  EXPECT_EQ(spec->keys.size(), 2u);
  expect_same_view(*spec, *task_spec_from_def(*def_));
}

}  // namespace
