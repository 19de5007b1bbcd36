// References inside property lists: translation between applications and
// into the main application, reset of empty source tables, and the fix-ups
// of expression numbers and field references.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/core/memory.h"
#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "props/refs/prop_fixups.h"
#include "repository/apps/hooks.h"
#include "repository/task/task_def.h"
#include "support/fake_props_services.h"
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

// Translation between applications of component references, data-file
// fields and the current program's tasks, over stand-ins of the application
// table and the current task's range table.
class PropRefsTest : public PropRefsTestBase {
 protected:
  FAKE_PROPS_SERVICES fake_;
};

// The same on the real layers above the model: the start-up's table, the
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

}  // namespace

TEST_F(PropRefsTest, RemappingTranslatesOwnReferencesOnly) {
  PROP_LIST l(MODEL_CTRL_GUI0_EDIT);
  COMP_REF* tooltip = put_ref(l, PROP_TYPE_TOOLTIP, {3, 1});
  ASSERT_TRUE(l.PropById(PROP_TYPE_HELP_SCR)->IsInherited());
  COMP_REF* program = put_ref(l, PROP_TYPE_SELECT_PROGRAM, {4, COMP_OWN});
  EXPECT_EQ(l.RemapRefs(1, 2, false, true, false), l.Count());
  EXPECT_EQ(tooltip->obj, 103);
  EXPECT_EQ(program->obj, 4);  // own program without the own-program flag
  EXPECT_EQ(fake_.remapped, (std::vector<int32_t>{REF_KIND_HELP}));
  l.RemapRefs(1, 2, true, true, false);
  EXPECT_EQ(program->obj, 104);
  // Without the references switch nothing but nested lists is visited.
  fake_.remapped.clear();
  l.RemapRefs(1, 2, true, false, false);
  EXPECT_TRUE(fake_.remapped.empty());
}

TEST_F(PropRefsTest, RemappingASourceTableTurnsFieldIdsIntoPositions) {
  PROP_LIST l(MODEL_CTRL_GUI0_LISTBOX);
  COMP_REF* st = put_ref(l, PROP_TYPE_SOURCE_TABLE, {6, COMP_OWN});
  set(l, PROP_TYPE_DISPLAY_FIELD, 703);
  set(l, PROP_TYPE_LINK_FIELD, 999);  // no field has this id
  set(l, PROP_TYPE_INDEX, 50);
  set(l, PROP_TYPE_FIELD_RANGE_POS, 10);
  set(l, PROP_TYPE_FIELD_RANGE_CNT, 2);
  fake_.ranges[10] = 701;
  fake_.ranges[11] = 709;
  l.RemapRefs(1, 2, false, true, false);
  EXPECT_EQ(st->obj, 106);
  EXPECT_EQ(get(l, PROP_TYPE_DISPLAY_FIELD), 3);
  EXPECT_EQ(get(l, PROP_TYPE_LINK_FIELD), 0);
  EXPECT_EQ(get(l, PROP_TYPE_INDEX), 2);
  EXPECT_EQ(fake_.ranges[10], 1);
  EXPECT_EQ(fake_.ranges[11], 9);
  EXPECT_EQ(fake_.closed, 2);
  // Into application -1 nothing happens.
  l.RemapRefs(1, -1, false, true, false);
  EXPECT_EQ(st->obj, 106);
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

TEST_F(PropRefsTest, BrowserSubformTaskReferences) {
  PROP_LIST sub(MODEL_CTRL_BROWSER_SUBFORM);
  COMP_REF* task = put_ref(sub, PROP_TYPE_PRGTSK_NUM, {333, 2});
  sub.PropById(PROP_TYPE_SUBFORM_TYPE)->SetShort(2, &sub);
  sub.RemapRefs(1, 2, false, true, false);
  EXPECT_EQ(task->obj, 4);  // the position of task 333 in the current program
  EXPECT_EQ(task->comp, COMP_OWN);
  // Computed by an expression: kept.
  sub.PropById(PROP_TYPE_PRGTSK_NUM)->SetAux(3, &sub);
  *task = {333, 2};
  sub.RemapRefs(1, 2, false, true, false);
  EXPECT_EQ(task->obj, 333);
  // A program subform is remapped as a program.
  sub.PropById(PROP_TYPE_PRGTSK_NUM)->SetAux(0, &sub);
  sub.PropById(PROP_TYPE_SUBFORM_TYPE)->SetShort(1, &sub);
  sub.RemapRefs(1, 2, false, true, false);
  EXPECT_EQ(task->obj, 433);
  EXPECT_EQ(fake_.remapped.back(), REF_KIND_PROGRAM);
  // Back into the main application: the task's identifier at its position.
  sub.PropById(PROP_TYPE_SUBFORM_TYPE)->SetShort(2, &sub);
  *task = {9, COMP_OWN};
  sub.RefsToOwn(0, false);
  EXPECT_EQ(task->obj, 335);  // beyond the five tasks: the last one's
}

TEST_F(PropRefsTest, TranslationIntoTheMainApplication) {
  PROP_LIST l(MODEL_CTRL_GUI0_LISTBOX);
  COMP_REF* help = put_ref(l, PROP_TYPE_HELP_SCR, {2, 1});
  COMP_REF* program = put_ref(l, PROP_TYPE_SELECT_PROGRAM, {8, COMP_OWN});
  COMP_REF* st = put_ref(l, PROP_TYPE_SOURCE_TABLE, {3, COMP_OWN});
  set(l, PROP_TYPE_DISPLAY_FIELD, 4);
  set(l, PROP_TYPE_FIELD_RANGE_POS, 1);
  set(l, PROP_TYPE_FIELD_RANGE_CNT, 1);
  fake_.ranges[1] = 5;
  fake_.main_count = 5;
  l.RefsToOwn(0, false);
  EXPECT_EQ(help->obj, 1002);
  EXPECT_EQ(program->obj, 8);  // own program beyond the main application's count
  EXPECT_EQ(st->obj, 1003);    // translated once, by the range translation
  EXPECT_EQ(get(l, PROP_TYPE_DISPLAY_FIELD), 704);
  EXPECT_EQ(fake_.ranges[1], 705);
  EXPECT_EQ(std::count(fake_.owned.begin(), fake_.owned.end(), REF_KIND_FILE), 1);
}

TEST_F(PropRefsTest, KeepingComponentIndexes) {
  PROP_LIST l(MODEL_CTRL_GUI0_LISTBOX);
  COMP_REF* help = put_ref(l, PROP_TYPE_HELP_SCR, {2, 1});
  COMP_REF* own_help = put_ref(l, PROP_TYPE_PROMPT, {5, COMP_OWN});
  COMP_REF* st = put_ref(l, PROP_TYPE_SOURCE_TABLE, {3, 4});
  set(l, PROP_TYPE_DISPLAY_FIELD, 2);
  l.RefsToOwnKeepComp();
  EXPECT_EQ(help->comp, 1);     // component index back
  EXPECT_EQ(help->obj, 1002);   // object number translated
  EXPECT_EQ(own_help->obj, 5);  // an own-application reference gets both back
  EXPECT_EQ(st->comp, 4);
  EXPECT_EQ(st->obj, 3);
  EXPECT_EQ(get(l, PROP_TYPE_DISPLAY_FIELD), 702);  // field numbers stay translated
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
