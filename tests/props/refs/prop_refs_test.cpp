// References inside property lists: translation between applications and
// into the main application, reset of empty source tables, and the fix-ups
// of expression numbers and field references.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app_builder/app_build.h"
#include "app_builder/app_json.h"
#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "fm/ctx/fm_ctx.h"
#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "props/props_services.h"
#include "props/refs/prop_fixups.h"
#include "repository/apps/app_open.h"
#include "repository/apps/apps_fixture.h"
#include "repository/apps/comp_info.h"
#include "repository/apps/hooks.h"
#include "repository/task/task_def.h"
#include "support/props_rt_rig.h"

namespace {

class PropRefsTestBase : public ::testing::Test {
 protected:
  void SetUp() override { model_defaults().rebuild(nullptr); }
  void TearDown() override { model_defaults().release(); }

  static COMP_REF* put_ref(PROP_LIST& l, int32_t id, COMP_REF v) {
    auto* r = static_cast<COMP_REF*>(mem_zalloc(sizeof(COMP_REF)));
    *r = v;
    l.PropById(id)->SetObj(r, true, &l);
    return r;
  }
  static void set(PROP_LIST& l, int32_t id, int32_t v) { l.PropById(id)->SetInt(v, &l); }
  static int32_t get(PROP_LIST& l, int32_t id) { return static_cast<int32_t>(l.PropById(id, true)->GetWord()); }
};

// Translation on the real layers above the model: the start-up's table, the
// context's task chain (the current task and the root, whose fields have
// the identifiers 501 to 504) and the main application.
class PropRefsChainTest : public PropRefsTestBase {
 protected:
  void SetUp() override {
    PropRefsTestBase::SetUp();
    rig_.rt.task(0).vars.resize(4);
    rig_.rt.current().vars.resize(4);
    TASK_DEF& root = rig_.rt.task(0).def;
    for (int32_t i = 0; i < 4; ++i) ent_word_set(root.entry(TT_FIELDS, i), TF_ID_AT, 501 + i);
  }
  void TearDown() override {
    props_refs_no_conversion_set(false);
    PropRefsTestBase::TearDown();
  }
  PROPS_RT_RIG rig_;
};

// The same between applications the application builder wrote as control
// files and the repository's open loaded: the main application "Main" with the components
// Alpha (id 1) and Beta (id 2), each an application of its own, or the
// main application "Solo" without components.
class PropRefsAppsTest : public PropRefsChainTest {
 protected:
  void SetUp() override {
    PropRefsChainTest::SetUp();
    apps_test::table_reset();
    fm_.fm_init();
    std::string t = (std::filesystem::temp_directory_path() / "qnrefsXXXXXX").string();
    dir_ = mkdtemp(t.data()) ? t : std::string();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    close();
    apps_test::table_reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    PropRefsChainTest::TearDown();
  }
  std::string path(const char* name) const { return dir_ + "/" + name + ".kvf"; }
  void write(const char* name, const std::string& desc) {
    APP_DESC d;
    ASSERT_EQ(app_desc_parse(desc, std::string(name) + ".json", d), "");
    CTL_BUILDER recs;
    APP_BUILD_OPTIONS o;
    o.fixed_seed = true;
    ASSERT_EQ(app_build(d, o, recs), "");
    ASSERT_EQ(recs.write_flat(path(name)), "");
  }
  // Alpha: four programs, three helps (ids 21 to 23), six data files, the
  // sixth "Lines" of nine fields and two keys. Beta: a program and three
  // helps. Main: its components and a program.
  void open_main() {
    const std::string alpha = R"({"name": "Alpha", "database": "D",
      "programs": [)" + programs(4) + R"(], "helps": [)" + helps(21, 3) + R"(], "files": [)" + files(6, 9) + "]}";
    write("alpha", alpha);
    write("beta", R"({"name": "Beta", "programs": [)" + programs(1) + R"(], "helps": [)" + helps(31, 3) + "]}");
    write("main", R"({"name": "Main", "programs": [)" + programs(1) + R"(], "components": [
      {"id": 1, "name": "Alpha", "file": ")" + path("alpha") + R"(", "immediate": true},
      {"id": 2, "name": "Beta", "file": ")" + path("beta") + R"(", "immediate": true}]})");
    open("main");
    CTL_APP* m = ctl_vec().get_app(0);
    ASSERT_EQ(m->comp_count(), 2);
    alpha_ = m->comp_at(0)->app_index();
    beta_ = m->comp_at(1)->app_index();
    ASSERT_GT(alpha_, 0);
    ASSERT_GT(beta_, 0);
    ASSERT_NE(alpha_, beta_);
    g_alpha_ = m->comp_at(0)->comp_index();
    g_beta_ = m->comp_at(1)->comp_index();
  }
  // Solo: five programs, helps 11 and 12, three data files (ids 10, 20,
  // 30) of five fields and two keys.
  void open_solo() {
    write("solo", R"({"name": "Solo", "database": "D", "programs": [)" + programs(5) + R"(], "helps": [)" +
                      helps(11, 2) + R"(], "files": [)" + files(3, 5) + "]}");
    open("solo");
  }
  void open(const char* main) {
    ctx_.fm = &fm_;
    ctx_.main_row.flat = 1;
    ctx_.main_flat_path = path(main);
    ASSERT_EQ(app_ctx_open(ctx_, 0), 0);
    open_ = true;
  }
  void close() {
    for (void* h : held_) props_services().file_def_close(h);
    held_.clear();
    if (open_) app_close(ctx_, 1);
    open_ = false;
  }
  // Data file obj of application app held open, its fields given the
  // identifiers 701, 702, ... and its second key the identifier 50, as a
  // definition whose fields were renumbered holds them.
  DSRC_DEF* hold_renumbered(int32_t app, int32_t obj) {
    void* h = props_services().file_def_open(app, obj);
    EXPECT_NE(h, nullptr);
    if (!h) return nullptr;
    held_.push_back(h);
    DSRC_DEF* d = ctl_vec().get_app(app)->sec.files.entry(obj);
    for (int32_t i = 0; i < d->field_count; ++i) d->fields[i].lead = 701 + i;
    if (d->key_count > 1) d->keys[1].number = 50;
    return d;
  }
  // The current task's range table of count entries, entry n (1-based)
  // naming field fields[n - 1] (0 beyond them).
  void ranges_set(int32_t count, const std::vector<int32_t>& fields) {
    TASK_DEF& task = rig_.rt.current().def;
    task.append(TT_RANGES, count);
    for (int32_t i = 0; i < count; ++i)
      ent_word_set(task.entry(TT_RANGES, i), 0, i < static_cast<int32_t>(fields.size()) ? fields[i] : 0);
  }
  int32_t range(int32_t n) { return ent_word(rig_.rt.current().def.entry(TT_RANGES, n - 1), 0); }

  static std::string programs(int32_t n) {
    std::string s;
    for (int32_t i = 1; i <= n; ++i)
      s += (i > 1 ? ", " : "") + std::string(R"({"id": )") + std::to_string(i) + R"(, "name": "P)" +
           std::to_string(i) + R"(", "kind": "B", "task": {"id": 1, "name": "P)" + std::to_string(i) + R"("}})";
    return s;
  }
  static std::string helps(int32_t first, int32_t n) {
    std::string s;
    for (int32_t i = 0; i < n; ++i)
      s += (i > 0 ? ", " : "") + std::string(R"({"id": )") + std::to_string(first + i) + R"(, "name": "H)" +
           std::to_string(first + i) + R"(", "kind": "T", "text": "tip"})";
    return s;
  }
  // n files of ids 10, 20, ...; the last of `fields` fields, the others of
  // two; two keys each.
  static std::string files(int32_t n, int32_t fields) {
    std::string s;
    for (int32_t i = 1; i <= n; ++i) {
      std::string f;
      const int32_t k = i == n ? fields : 2;
      for (int32_t j = 1; j <= k; ++j) f += (j > 1 ? ", " : "") + std::string(R"({"name": "F)") + std::to_string(j) + R"(", "attribute": "N"})";
      s += (i > 1 ? ", " : "") + std::string(R"({"id": )") + std::to_string(10 * i) + R"(, "name": "File)" +
           std::to_string(i) + R"(", "fields": [)" + f +
           R"(], "keys": [{"name": "K1", "segments": ["F1"]}, {"name": "K2", "segments": ["F2"]}]})";
    }
    return s;
  }

  FM_CTX fm_{nullptr};
  APP_CTX ctx_;
  bool open_ = false;
  std::vector<void*> held_;
  std::string dir_;
  int32_t alpha_ = -1, beta_ = -1, g_alpha_ = -1, g_beta_ = -1;
};

}  // namespace

// From Alpha into Beta: Beta's tooltip seen through Alpha becomes Beta's
// own; Alpha's own program moves only with the own-program flag, and then
// names Alpha; an entry inherited from a model is not visited.
TEST_F(PropRefsAppsTest, RemappingTranslatesOwnReferencesOnly) {
  open_main();
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  COMP_REF* tooltip = put_ref(l, PROP_TYPE_TOOLTIP, {3, g_beta_});
  // The help comes from Alpha's model, which names Beta's help 2.
  MODEL* model = ctl_vec().get_app(alpha_)->sec.models.models().append();
  model->set_id(5);
  model->props()->SetModelType(MODEL_CTRL_GUI0_EDIT, false, PROP_MODE_DEFAULT);
  COMP_REF* model_help = put_ref(*model->props(), PROP_TYPE_HELP_SCR, {2, g_beta_});
  OBJ_REF to_model = OBJ_REF::make();
  to_model.comp = {1, g_alpha_};
  l.SetModelRef(&to_model, false);
  ASSERT_TRUE(l.PropById(PROP_TYPE_HELP_SCR)->IsInherited());
  ASSERT_EQ(l.PropById(PROP_TYPE_HELP_SCR, true)->GetValue(), model_help);
  COMP_REF* program = put_ref(l, PROP_TYPE_SELECT_PROGRAM, {4, COMP_OWN});
  EXPECT_EQ(l.RemapRefs(alpha_, beta_, false, true, false), l.Count());
  EXPECT_EQ(tooltip->obj, 3);
  EXPECT_EQ(tooltip->comp, COMP_OWN);
  EXPECT_EQ(program->obj, 4);  // own program without the own-program flag
  EXPECT_EQ(program->comp, COMP_OWN);
  EXPECT_EQ(l.ModelRef()->comp.comp, g_alpha_);  // the model stays Alpha's
  EXPECT_TRUE(l.PropById(PROP_TYPE_HELP_SCR)->IsInherited());
  EXPECT_EQ(model_help->obj, 2);  // the model's own reference is not the list's to translate
  EXPECT_EQ(model_help->comp, g_beta_);
  l.RemapRefs(alpha_, beta_, true, true, false);
  EXPECT_EQ(program->obj, 4);
  EXPECT_EQ(program->comp, g_alpha_);
  // Without the references switch nothing but nested lists is visited.
  *tooltip = {3, g_beta_};
  *program = {4, COMP_OWN};
  l.RemapRefs(alpha_, beta_, true, false, false);
  EXPECT_EQ(tooltip->comp, g_beta_);
  EXPECT_EQ(program->comp, COMP_OWN);
}

// Alpha's file "File6" remapped into Beta: the reference names it through
// Alpha's component, its field and index identifiers and the range
// table's fields become positions in it, and its opens are closed again.
TEST_F(PropRefsAppsTest, RemappingASourceTableTurnsFieldIdsIntoPositions) {
  open_main();
  DSRC_DEF* lines = hold_renumbered(alpha_, 6);
  ASSERT_NE(lines, nullptr);
  ASSERT_EQ(lines->field_count, 9);
  const int32_t uses = lines->use_count;
  ranges_set(11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 701, 709});
  PROP_LIST l(MODEL_CTRL_GUI0_LISTBOX);
  COMP_REF* st = put_ref(l, PROP_TYPE_SOURCE_TABLE, {6, COMP_OWN});
  set(l, PROP_TYPE_DISPLAY_FIELD, 703);
  set(l, PROP_TYPE_LINK_FIELD, 999);  // no field has this id
  set(l, PROP_TYPE_INDEX, 50);
  set(l, PROP_TYPE_FIELD_RANGE_POS, 10);
  set(l, PROP_TYPE_FIELD_RANGE_CNT, 2);
  l.RemapRefs(alpha_, beta_, false, true, false);
  EXPECT_EQ(st->obj, 6);
  EXPECT_EQ(st->comp, g_alpha_);
  EXPECT_EQ(get(l, PROP_TYPE_DISPLAY_FIELD), 3);
  EXPECT_EQ(get(l, PROP_TYPE_LINK_FIELD), 0);
  EXPECT_EQ(get(l, PROP_TYPE_INDEX), 2);
  EXPECT_EQ(range(10), 1);
  EXPECT_EQ(range(11), 9);
  EXPECT_EQ(range(9), 9);  // outside the list's entries: left
  EXPECT_EQ(lines->use_count, uses);
  // Into application -1 nothing happens.
  l.RemapRefs(beta_, -1, false, true, false);
  EXPECT_EQ(st->obj, 6);
  EXPECT_EQ(st->comp, g_alpha_);
  EXPECT_EQ(get(l, PROP_TYPE_DISPLAY_FIELD), 3);
  EXPECT_EQ(range(10), 1);
  EXPECT_EQ(range(11), 9);
}

// The current task's range table loses the list's entries (4 to 6).
TEST_F(PropRefsChainTest, RangesWithoutASourceTableAreReleased) {
  TASK_DEF& task = rig_.rt.current().def;
  task.append(TT_RANGES, 8);
  for (int32_t i = 0; i < 8; ++i) ent_word_set(task.entry(TT_RANGES, i), 0, i + 1);
  PROP_LIST l(MODEL_CTRL_GUI0_LISTBOX);
  set(l, PROP_TYPE_FIELD_RANGE_POS, 4);
  set(l, PROP_TYPE_FIELD_RANGE_CNT, 3);
  l.RemapRefs(1, 2, false, true, false);
  std::vector<int32_t> left;
  for (int32_t i = 0; i < task.count(TT_RANGES); ++i) left.push_back(ent_word(task.entry(TT_RANGES, i), 0));
  EXPECT_EQ(left, (std::vector<int32_t>{1, 2, 3, 7, 8}));
  EXPECT_EQ(get(l, PROP_TYPE_FIELD_RANGE_POS), 0);
  EXPECT_EQ(get(l, PROP_TYPE_FIELD_RANGE_CNT), 0);
}

// The current task's sub-tasks have the ids 311, 322, 301, 333 and 335.
TEST_F(PropRefsAppsTest, BrowserSubformTaskReferences) {
  open_main();
  for (int32_t id : {311, 322, 301, 333, 335}) {
    TASK_REC r;
    bytes::put_le32(r.image + TASK_REC::TASK_ID_AT, static_cast<uint32_t>(id));
    rig_.rt.current().def.subtasks.push_back(r);
  }
  PROP_LIST sub(MODEL_CTRL_BROWSER_SUBFORM);
  COMP_REF* task = put_ref(sub, PROP_TYPE_PRGTSK_NUM, {333, 2});
  sub.PropById(PROP_TYPE_SUBFORM_TYPE)->SetShort(2, &sub);
  sub.RemapRefs(alpha_, beta_, false, true, false);
  EXPECT_EQ(task->obj, 4);  // the position of task 333 in the current task
  EXPECT_EQ(task->comp, COMP_OWN);
  *task = {334, 2};
  sub.RemapRefs(alpha_, beta_, false, true, false);
  EXPECT_EQ(task->obj, 0);  // no such task
  // Computed by an expression: kept.
  sub.PropById(PROP_TYPE_PRGTSK_NUM)->SetAux(3, &sub);
  *task = {333, 2};
  sub.RemapRefs(alpha_, beta_, false, true, false);
  EXPECT_EQ(task->obj, 333);
  EXPECT_EQ(task->comp, 2);
  // A program subform is remapped as a program: Beta's program seen
  // through Alpha becomes Beta's own (a task reference would keep its
  // component word).
  sub.PropById(PROP_TYPE_PRGTSK_NUM)->SetAux(0, &sub);
  sub.PropById(PROP_TYPE_SUBFORM_TYPE)->SetShort(1, &sub);
  *task = {1, g_beta_};
  sub.RemapRefs(alpha_, beta_, false, true, false);
  EXPECT_EQ(task->obj, 1);
  EXPECT_EQ(task->comp, COMP_OWN);
  // Back into the main application: the task's identifier at its position.
  sub.PropById(PROP_TYPE_SUBFORM_TYPE)->SetShort(2, &sub);
  *task = {2, COMP_OWN};
  sub.RefsToOwn(0, false);
  EXPECT_EQ(task->obj, 322);
  EXPECT_EQ(task->comp, COMP_OWN);
  *task = {9, COMP_OWN};
  sub.RefsToOwn(0, false);
  EXPECT_EQ(task->obj, 335);  // beyond the five tasks: the last one's
}

// Into Solo's stored form: the help's and the file's ids, the fields'
// identifiers; a program beyond Solo's five is left.
TEST_F(PropRefsAppsTest, TranslationIntoTheMainApplication) {
  open_solo();
  ASSERT_NE(hold_renumbered(0, 3), nullptr);
  ranges_set(2, {5, 2});
  PROP_LIST l(MODEL_CTRL_GUI0_LISTBOX);
  COMP_REF* help = put_ref(l, PROP_TYPE_HELP_SCR, {2, COMP_OWN});
  COMP_REF* program = put_ref(l, PROP_TYPE_SELECT_PROGRAM, {8, COMP_OWN});
  COMP_REF* st = put_ref(l, PROP_TYPE_SOURCE_TABLE, {3, COMP_OWN});
  set(l, PROP_TYPE_DISPLAY_FIELD, 4);
  set(l, PROP_TYPE_FIELD_RANGE_POS, 1);
  set(l, PROP_TYPE_FIELD_RANGE_CNT, 1);
  l.RefsToOwn(0, false);
  EXPECT_EQ(help->obj, 12);
  EXPECT_EQ(help->comp, COMP_OWN);
  EXPECT_EQ(program->obj, 8);  // own program beyond the main application's count
  EXPECT_EQ(st->obj, 30);      // translated once, by the range translation
  EXPECT_EQ(st->comp, COMP_OWN);
  EXPECT_EQ(get(l, PROP_TYPE_DISPLAY_FIELD), 704);
  EXPECT_EQ(range(1), 705);
  EXPECT_EQ(range(2), 2);  // outside the list's entries: left
  // A program within the count is stored by its id.
  *program = {3, COMP_OWN};
  l.RefsToOwn(0, false);
  EXPECT_EQ(program->obj, 3);
}

// The component indexes come back after the translation; a source table's
// reference comes back whole, its field numbers stay translated.
TEST_F(PropRefsAppsTest, KeepingComponentIndexes) {
  open_solo();
  ASSERT_NE(hold_renumbered(0, 3), nullptr);
  {
    PROP_LIST l(MODEL_CTRL_GUI0_LISTBOX);
    COMP_REF* own_help = put_ref(l, PROP_TYPE_PROMPT, {2, COMP_OWN});
    COMP_REF* st = put_ref(l, PROP_TYPE_SOURCE_TABLE, {3, COMP_OWN});
    set(l, PROP_TYPE_DISPLAY_FIELD, 2);
    l.RefsToOwnKeepComp();
    EXPECT_EQ(own_help->obj, 2);  // an own-application reference gets both back
    EXPECT_EQ(own_help->comp, COMP_OWN);
    EXPECT_EQ(st->comp, COMP_OWN);
    EXPECT_EQ(st->obj, 3);
    EXPECT_EQ(get(l, PROP_TYPE_DISPLAY_FIELD), 702);  // field numbers stay translated
  }
  close();
  apps_test::table_reset();
  // Alpha's help 2 (id 22), which Main publishes as help 9.
  open_main();
  CTL_APP* m = ctl_vec().get_app(0);
  m->comp_info(0)->item_add(COMP_KIND_HLP, 9, "H22");
  m->comp_info(0)->resolve_items(
      [&](int32_t kind, const std::string& name) { return ctl_vec().get_app(alpha_)->obj_id_by_name(kind, name); });
  PROP_LIST l(MODEL_CTRL_GUI0_LISTBOX);
  COMP_REF* help = put_ref(l, PROP_TYPE_HELP_SCR, {2, g_alpha_});
  COMP_REF* st = put_ref(l, PROP_TYPE_SOURCE_TABLE, {3, g_alpha_});
  set(l, PROP_TYPE_DISPLAY_FIELD, 2);
  l.RefsToOwnKeepComp();
  EXPECT_EQ(help->comp, g_alpha_);  // component index back
  EXPECT_EQ(help->obj, 9);          // object number translated
  EXPECT_EQ(st->comp, g_alpha_);
  EXPECT_EQ(st->obj, 3);
  // With components loaded the field numbers stay positions.
  EXPECT_EQ(get(l, PROP_TYPE_DISPLAY_FIELD), 2);
}

TEST_F(PropRefsChainTest, NoConversionSwitchStopsTheTranslation) {
  props_refs_no_conversion_set(true);
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  COMP_REF* help = put_ref(l, PROP_TYPE_HELP_SCR, {2, 1});
  l.RefsToOwn(0, false);
  EXPECT_EQ(help->obj, 2);
  EXPECT_EQ(help->comp, 1);
}

TEST_F(PropRefsChainTest, ResettingSourceTables) {
  TASK_DEF& task = rig_.rt.current().def;
  task.append(TT_RANGES, 8);
  PROP_LIST l(MODEL_CTRL_GUI0_LISTBOX);
  COMP_REF* st = put_ref(l, PROP_TYPE_SOURCE_TABLE, {3, 2});
  set(l, PROP_TYPE_DISPLAY_FIELD, 4);
  set(l, PROP_TYPE_INDEX, 2);
  set(l, PROP_TYPE_FIELD_RANGE_POS, 7);
  set(l, PROP_TYPE_FIELD_RANGE_CNT, 1);
  l.PropById(PROP_TYPE_FIELD_RANGE_CNT)->SetInherited(true, &l);
  l.ClearSourceTable(true);
  EXPECT_EQ(get(l, PROP_TYPE_DISPLAY_FIELD), 0);
  EXPECT_EQ(get(l, PROP_TYPE_INDEX), 0);
  EXPECT_EQ(st->obj, 0);
  EXPECT_EQ(st->comp, COMP_OWN);
  EXPECT_EQ(task.count(TT_RANGES), 8);  // an inherited range count keeps the task's entries
  PROP_LIST none(MODEL_CTRL_GUI0_LISTBOX);
  set(none, PROP_TYPE_DISPLAY_FIELD, 4);
  none.ClearSourceTable(true);  // no source table: nothing
  EXPECT_EQ(get(none, PROP_TYPE_DISPLAY_FIELD), 4);
}

TEST_F(PropRefsChainTest, NestedModelsWithAFileKeepTheirSourceTable) {
  PROP_LIST field(MODEL_FIELD);
  auto* naming = new PROP_LIST(MODEL_CTRL_GUI0_COMBOBOX);
  put_ref(*naming, PROP_TYPE_SOURCE_TABLE, {5, COMP_OWN});
  set(*naming, PROP_TYPE_DISPLAY_FIELD, 3);
  field.PropById(PROP_TYPE_MODEL_GUI_INT)->SetObj(naming, true, &field);
  auto* empty = new PROP_LIST(MODEL_CTRL_BROWSER_LISTBOX);
  put_ref(*empty, PROP_TYPE_SOURCE_TABLE, {0, 2});
  set(*empty, PROP_TYPE_DISPLAY_FIELD, 3);
  field.PropById(PROP_TYPE_MODEL_BROWSER)->SetObj(empty, true, &field);
  field.ClearSourceTables(true);
  EXPECT_EQ(get(*naming, PROP_TYPE_DISPLAY_FIELD), 3);
  EXPECT_EQ(get(*empty, PROP_TYPE_DISPLAY_FIELD), 0);
}

TEST_F(PropRefsChainTest, ExpressionFixUps) {
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  l.PropById(PROP_TYPE_WIDTH)->SetAux(9, &l);
  l.PropById(PROP_TYPE_HEIGHT)->SetAux(6, &l);
  l.PropById(PROP_TYPE_LEFT)->SetAux(3, &l);
  l.PropById(PROP_TYPE_TOP)->SetAux(0, &l);
  PROP_EXPR_FIXUP del{};
  del.start = 5;
  del.old_count = 2;
  EXPECT_EQ(l.ForEachOwn(PEX_REPLACE, &del), l.Count());
  EXPECT_EQ(l.PropById(PROP_TYPE_WIDTH)->GetAux(), 7);
  EXPECT_EQ(l.PropById(PROP_TYPE_HEIGHT)->GetAux(), 0);
  EXPECT_EQ(l.PropById(PROP_TYPE_LEFT)->GetAux(), 3);
  // Collecting visits own entries (also without a value) and composite values.
  auto* links = static_cast<PROP_LINKS*>(mem_zalloc(sizeof(PROP_LINKS)));
  links->count = 1;
  links->items = static_cast<PROP_LINK*>(mem_zalloc(sizeof(PROP_LINK)));
  links->items[0].kind = 1;
  links->items[0].expr2 = 3;
  PROP_LIST html(MODEL_CTRL_HTML_EDIT);
  html.PropById(PROP_TYPE_HYPERLINK)->SetObj(links, true, &html);
  html.PropById(PROP_TYPE_NAME)->SetAux(8, &html);
  html.PropById(PROP_TYPE_NAME)->FreeValue(false);
  html.PropById(PROP_TYPE_FONT)->SetInherited(true, &html);
  int32_t numbers[8], owners[8];
  PROP_EXPR_FIXUP collect{};
  collect.numbers = numbers;
  collect.owners = owners;
  collect.capacity = 8;
  html.ForEachOwn(PEX_COLLECT, &collect);
  ASSERT_EQ(collect.count, 2);
  EXPECT_EQ(collect.missed, 0);
  EXPECT_EQ(numbers[0], 3);
  EXPECT_EQ(owners[0], PROP_TYPE_HYPERLINK);
  EXPECT_EQ(numbers[1], 8);
  EXPECT_EQ(owners[1], PROP_TYPE_NAME);
  PROP_EXPR_FIXUP clear{};
  html.ForEachOwn(PEX_CLEAR, &clear);
  EXPECT_EQ(links->items[0].expr2, 0);
  EXPECT_EQ(html.PropById(PROP_TYPE_NAME)->GetAux(), 0);
}

// More numbers than the arrays hold: the arrays are filled, the rest only
// counted; nothing past them is written.
TEST_F(PropRefsChainTest, CollectingStopsAtTheCapacity) {
  constexpr int32_t LINKS = 6;
  auto* links = static_cast<PROP_LINKS*>(mem_zalloc(sizeof(PROP_LINKS)));
  links->count = LINKS;
  links->items = static_cast<PROP_LINK*>(mem_zalloc(sizeof(PROP_LINK) * LINKS));
  for (int32_t i = 0; i < LINKS; ++i) {
    links->items[i].expr1 = 4 * i + 1;
    links->items[i].expr2 = 4 * i + 2;
    links->items[i].expr3 = 4 * i + 3;
    links->items[i].expr4 = 4 * i + 4;
  }
  PROP_LIST html(MODEL_CTRL_HTML_EDIT);
  html.PropById(PROP_TYPE_HYPERLINK)->SetObj(links, true, &html);
  for (int32_t capacity : {0, 1, 5, 4 * LINKS, 4 * LINKS + 3}) {
    SCOPED_TRACE(capacity);
    constexpr int32_t GUARD = -7;
    std::vector<int32_t> numbers(static_cast<std::size_t>(capacity) + 4, GUARD);
    std::vector<int32_t> owners(numbers.size(), GUARD);
    PROP_EXPR_FIXUP fx{};
    fx.numbers = numbers.data();
    fx.owners = owners.data();
    fx.capacity = capacity;
    html.ForEachOwn(PEX_COLLECT, &fx);
    const int32_t stored = std::min(capacity, 4 * LINKS);
    EXPECT_EQ(fx.count, stored);
    EXPECT_EQ(fx.missed, 4 * LINKS - stored);
    for (int32_t i = 0; i < static_cast<int32_t>(numbers.size()); ++i) {
      EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i < stored ? i + 1 : GUARD) << i;
      EXPECT_EQ(owners[static_cast<std::size_t>(i)], i < stored ? PROP_TYPE_HYPERLINK : GUARD) << i;
    }
  }
  // No arrays: everything counted.
  PROP_EXPR_FIXUP none{};
  none.capacity = 3;
  html.ForEachOwn(PEX_COLLECT, &none);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.missed, 4 * LINKS);
}

// Field references against the chain of two tasks: level 1 and the
// application's root level (0x8000) are the root task.
TEST_F(PropRefsChainTest, FieldReferenceFixUps) {
  PROP_FLD_FIXUP none{};
  const struct {
    int op;
    PROP_FLD_REF in, out;
  } cases[] = {
      {PFR_TO_IDS, {0, 4}, {0, 4}},         {PFR_TO_IDS, {1, 4}, {1, 504}},
      {PFR_TO_IDS, {2, 4}, {2, 0}},         {PFR_TO_IDS, {0x8000, 3}, {0x8000, 503}},
      {PFR_TO_IDS, {1, 5}, {1, 0}},         {PFR_TO_POSITIONS, {1, 504}, {1, 4}},
      {PFR_TO_POSITIONS, {1, 599}, {1, 0}}, {PFR_TO_POSITIONS, {3, 4}, {3, 0}},
  };
  for (const auto& c : cases) {
    PROP_FLD_REF r = c.in;
    prop_fld_ref_step(&r, c.op, &none);
    EXPECT_EQ(r.level, c.out.level);
    EXPECT_EQ(r.field, c.out.field) << c.op << " " << c.in.level << " " << c.in.field;
  }
  PROP_FLD_FIXUP ins{3, 0, 2, nullptr};
  PROP_FLD_REF own{0, 5}, up{1, 5};
  prop_fld_ref_step(&own, PFR_REPLACE, &ins);
  prop_fld_ref_step(&up, PFR_REPLACE, &ins);
  EXPECT_EQ(own.field, 7);
  EXPECT_EQ(up.field, 5);

  // The walk: a field reference value, a 'V' model reference, parameters.
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  auto* data = static_cast<PROP_FLD_REF*>(mem_zalloc(sizeof(PROP_FLD_REF)));
  *data = {1, 2};
  l.PropById(PROP_TYPE_DATA)->SetObj(data, true, &l);
  OBJ_REF v = OBJ_REF::make();
  v.kind = 'V';
  v.fld = {1, 3};
  l.SetModelRef(&v, false);
  EXPECT_EQ(l.ForEachOwnFieldRef(PFR_TO_IDS, &none), l.Count());
  EXPECT_EQ(data->field, 502);
  EXPECT_EQ(l.ModelRef()->fld.field, 503);
  PROP_LIST java(MODEL_CTRL_HTML_JAVA);
  auto* params = static_cast<PROP_PARAMS*>(mem_zalloc(sizeof(PROP_PARAMS)));
  params->count = 2;
  params->items = static_cast<PROP_PARAM*>(mem_zalloc(2 * sizeof(PROP_PARAM)));
  params->items[0].fld = {1, 2};
  params->items[0].item = 7;
  params->items[1].item = 8;
  java.PropById(PROP_TYPE_PARAMETERS)->SetObj(params, true, &java);
  java.ForEachOwnFieldRef(PFR_RENUMBER_PARAMS, &none);
  // The runtime keeps no parameter counter in a loaded task definition: the
  // items are numbered 0.
  EXPECT_EQ(params->items[0].item, 0);
  EXPECT_EQ(params->items[1].item, 0);
  EXPECT_EQ(params->items[0].fld.level, 0);
  EXPECT_EQ(params->items[0].fld.field, 0);
}

// Relocated by the repository from application 1, which is not open: every
// stored reference (the model's, the help's, the source table's) comes out
// naming no object of no component.
TEST_F(PropRefsChainTest, RelocationVisitsTheStoredReferences) {
  PROP_LIST l(MODEL_CTRL_GUI0_LISTBOX);
  COMP_REF* help = put_ref(l, PROP_TYPE_HELP_SCR, {2, 1});
  COMP_REF* st = put_ref(l, PROP_TYPE_SOURCE_TABLE, {3, 1});
  COMP_REF* own_help = put_ref(l, PROP_TYPE_PROMPT, {5, COMP_OWN});
  OBJ_REF m = OBJ_REF::make();
  m.comp = {4, COMP_OWN};
  l.SetModelRef(&m, false);
  l.RelocateRefs(1, 0, 0, false, false);
  const COMP_REF* model = &l.ModelRef()->comp;
  for (const COMP_REF* r : {model, static_cast<const COMP_REF*>(help), static_cast<const COMP_REF*>(st),
                            static_cast<const COMP_REF*>(own_help)}) {
    EXPECT_EQ(r->obj, 0);
    EXPECT_EQ(r->comp, COMP_NONE);
  }
}
