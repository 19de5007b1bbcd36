// The expression-driven items and the refresh map that the task start
// builds over the displayed form of a builder-made online program: the
// list and the map checked against what the test's own table says the form
// holds and which fields each expression reads. The builder writes data and
// placement expressions; what it cannot write (format and colour
// expressions, a form expression, source-table ranges, subform items) the
// test gives to the loaded definition's form before the start runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/core/memory.h"
#include "props/forms/dsp.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/run_table.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "support/app_run_rig.h"
#include "support/env_ini_file.h"
#include "support/prop_params.h"

namespace {

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

// Six numeric columns A to F (fields 1 to 6) and the expressions every
// case's programs hold, with the fields each reads.
const char* const kColumns = R"J([{"name": "A", "attribute": "N", "whole": 6}, {"name": "B", "attribute": "N", "whole": 6},
  {"name": "C", "attribute": "N", "whole": 6}, {"name": "D", "attribute": "N", "whole": 6},
  {"name": "E", "attribute": "N", "whole": 6}, {"name": "F", "attribute": "N", "whole": 6}])J";
const char* const kExprs = R"J(["A+B", "B*E", "C", "7", "D+F", "E", "A"])J";
const std::vector<std::vector<int32_t>> kReads = {{1, 2}, {2, 5}, {3}, {}, {4, 6}, {5}, {1}};
constexpr int32_t kFields = 6;

// The application: the main program and a plain online program with the
// same columns, expressions and form (its items in JSON); the plain one is
// resident, so that its runtime record outlives its close.
std::string app_json(const std::string& items) {
  auto program = [&](int id, const char* name, const char* more) {
    return std::string(R"J({"id": )J") + std::to_string(id) + R"J(, "name": ")J" + name +
           R"J(", "kind": "O", "task": {"id": 1, "name": ")J" + name + R"J(", )J" + more + R"J("columns": )J" + kColumns +
           R"J(, "expressions": )J" + kExprs + R"J(, "forms": [{"name": "F", "area": "detail", "items": )J" +
           items + "}]}}";
  };
  return std::string(R"J({"name": "Refresh", "database": "D", "files": [{"id": 1, "name": "Codes",
    "fields": [{"name": "Code", "attribute": "A", "length": 4}], "keys": []}], "programs": [)J") +
         program(1, "Main", "") + ", " + program(2, "Plain", R"J("resident": true, )J") + "]}";
}

// A use of an expression by the form (item -1) or a display item (0-based),
// with its reason; `list`: the fields it reads get the letter 'S'.
struct EXPR_USE {
  int32_t item, reason, expr;
  bool list = false;
};
// A subform argument naming a field of the task itself.
struct FIELD_USE {
  int32_t item, field;
};

struct CASE {
  const char* name;
  std::string items;                    // the form's items (JSON)
  std::function<void(DSP&, TASK_DEF&)> give;  // what the builder cannot write
  std::function<void(DSP&)> take;       // undone before the close
  std::vector<int32_t> dyn;             // the expression-driven items
  std::vector<EXPR_USE> uses;
  std::vector<FIELD_USE> field_uses;
};

void aux_set(PROP_LIST* l, int32_t id, int32_t expr) {
  ASSERT_TRUE(l->PropExists(id)) << id;
  l->PropById(id)->SetAux(expr, l);
}

// Item i becomes a browser subform: its program by reference (prg) or by
// an expression of its number (expr), with arguments.
void subform_make(DSP& f, int32_t i, int32_t prg, int32_t expr, const std::vector<PROP_PARAM>& args) {
  PROP_LIST* l = f.item(i)->props();
  l->SetModelType(MODEL_CTRL_BROWSER_SUBFORM, false, PROP_MODE_DEFAULT);
  if (expr) {
    l->PropById(PROP_TYPE_PRGTSK_NUM)->SetAux(expr, l);
  } else {
    auto* r = static_cast<COMP_REF*>(mem_zalloc(sizeof(COMP_REF)));
    *r = COMP_REF{prg, COMP_OWN};
    l->PropById(PROP_TYPE_PRGTSK_NUM)->SetObj(r, true, l);
  }
  l->PropById(PROP_TYPE_PARAMETERS)->SetObj(params_new(args), true, l);
}

// Item i becomes a combo box listing data file 1, bounded by two new range
// entries of the task: (from, to) each.
void ranged_make(DSP& f, TASK_DEF& def, int32_t i, std::pair<int32_t, int32_t> r1, std::pair<int32_t, int32_t> r2) {
  DIT* d = f.item(i);
  PROP_LIST* l = d->props();
  l->SetModelType(MODEL_CTRL_GUI0_COMBOBOX, false, PROP_MODE_DEFAULT);
  auto* src = static_cast<COMP_REF*>(mem_zalloc(sizeof(COMP_REF)));
  *src = COMP_REF{1, COMP_OWN};
  l->PropById(PROP_TYPE_SOURCE_TABLE)->SetObj(src, true, l);
  const int32_t at = def.count(TT_RANGES);
  for (const auto& [from, to] : {r1, r2}) {
    uint8_t* e = def.append(TT_RANGES);
    ent_word_set(e, 0, 1);
    ent_word_set(e, 4, from);
    ent_word_set(e, 8, to);
  }
  d->set_field_range_pos(static_cast<uint32_t>(at + 1));
  l->PropById(PROP_TYPE_FIELD_RANGE_CNT)->SetInt(2, l);
}

// The pairs each field's run should hold, sorted, and its letters.
struct WANT {
  std::vector<std::vector<std::pair<int32_t, int32_t>>> runs;
  std::vector<char> letters;
};

WANT want_of(const CASE& c) {
  WANT w;
  w.runs.resize(kFields);
  w.letters.assign(kFields, 0);
  auto add = [&](int32_t f, int32_t item, int32_t reason, bool list) {
    w.runs[static_cast<size_t>(f - 1)].emplace_back(item, reason);
    if (list) w.letters[static_cast<size_t>(f - 1)] = 'S';
  };
  for (const EXPR_USE& u : c.uses)
    for (int32_t f : kReads[static_cast<size_t>(u.expr - 1)]) add(f, u.item, u.reason, u.list);
  for (const FIELD_USE& u : c.field_uses) add(u.field, u.item, -1, true);
  for (auto& r : w.runs) std::sort(r.begin(), r.end());
  return w;
}

// The map's runs lie in field order, one after the other; each run's pairs
// come form first, then the items in their order.
void map_check(const REFRESH_MAP& m, const WANT& w) {
  ASSERT_EQ(m.start.size(), static_cast<size_t>(kFields));
  ASSERT_EQ(m.length.size(), static_cast<size_t>(kFields));
  int32_t next = 1;
  for (int32_t f = 1; f <= kFields; ++f) {
    SCOPED_TRACE("field " + std::to_string(f));
    const auto at = static_cast<size_t>(f - 1);
    EXPECT_EQ(m.start[at], next);
    ASSERT_LE(static_cast<size_t>(m.start[at] - 1 + m.length[at]), m.pairs.size());
    std::vector<std::pair<int32_t, int32_t>> run;
    for (int32_t k = 0; k < m.length[at]; k += 2)
      run.emplace_back(m.pairs[static_cast<size_t>(m.start[at] - 1 + k)],
                       m.pairs[static_cast<size_t>(m.start[at] + k)]);
    for (size_t k = 1; k < run.size(); ++k) EXPECT_LE(run[k - 1].first, run[k].first);
    std::sort(run.begin(), run.end());
    EXPECT_EQ(run, w.runs[at]);
    EXPECT_EQ(m.letter[at], w.letters[at]);
    next = m.start[at] + m.length[at];
  }
  EXPECT_EQ(static_cast<size_t>(next - 1), m.pairs.size());
}

class TaskRefresh : public ::testing::Test {
 protected:
  void TearDown() override {
    if (rig)
      while (task_tree_depth(rig->ctx().tree) > 0) rig->close();
    rig.reset();
  }
  // Program n loaded, given what the case adds, started: its runtime task.
  RT_TASK* start(const CASE& c, int32_t n) {
    GCTX& ctx = rig->ctx();
    const int32_t level = task_tree_depth(ctx.tree);
    if (!rt_task_load(&ctx, COMP_REF{n, COMP_OWN}, 1, nullptr, level, 0, 0)) return nullptr;
    TASK_DEF* def = ctx.tree.cur.task;
    EXPECT_NE(def, nullptr);
    EXPECT_NE(def->forms, nullptr);
    if (!def || !def->forms) return nullptr;
    forms.push_back(def->forms->forms[0].get());
    if (c.give) c.give(*forms.back(), *def);
    if (!rt_task_init(&ctx, level, 0, 0)) return nullptr;
    return ctx.tree.cur.rt;
  }
  // The current level closed, after what the case gave its form is undone.
  void end(const CASE& c) {
    if (c.take && !forms.empty()) c.take(*forms.back());
    if (!forms.empty()) forms.pop_back();
    rig->close();
  }
  std::unique_ptr<APP_RUN_RIG> rig;
  std::vector<DSP*> forms;  // the form each open level started on
};

const char* const kPlain = R"J([{"text": "Title", "x": 1, "y": 0}, {"column": "A", "x": 1, "y": 1, "width": 6},
  {"column": "B", "x": 1, "y": 2, "width": 6}])J";

TEST_F(TaskRefresh, TheListAndTheMapFollowTheFormsExpressions) {
  const CASE cases[] = {
      {"no expression", kPlain, {}, {}, {}, {}, {}},
      {"a data expression and a placement expression",
       R"J([{"text": "Title", "x": 1, "y": 0}, {"expr": 1, "x": 1, "y": 1, "width": 6},
           {"column": "C", "x": 1, "y": 2, "width": 6, "place": {"top": 3, "width": 5}}])J",
       {},
       {},
       {1, 2},
       {{1, PROP_TYPE_DATA, 1}, {2, PROP_TYPE_TOP, 3}, {2, PROP_TYPE_WIDTH, 5}},
       {}},
      {"format and colour expressions, a form expression",
       kPlain,
       [](DSP& f, TASK_DEF&) {
         aux_set(f.item(2)->props(), PROP_TYPE_FORMAT, 6);
         aux_set(f.item(0)->props(), PROP_TYPE_COLOR, 7);
         aux_set(f.props(), PROP_TYPE_VISIBLE, 2);
       },
       {},
       {0, 2},
       {{-1, PROP_TYPE_VISIBLE, 2}, {0, PROP_TYPE_COLOR, 7}, {2, PROP_TYPE_FORMAT, 6}},
       {}},
      {"a subform with arguments",
       kPlain,
       [](DSP& f, TASK_DEF&) {
         // Its program by reference: field 3, expression 5, not a flagged
         // item, not a field of the task above.
         subform_make(f, 1, 2, 0, {param(0, 3, 0), param(0, 0, 5), param(0, 1, 0, 1), param(1, 2, 0)});
         // By an expression of its number: field 6.
         subform_make(f, 2, 0, 4, {param(0, 6, 0)});
       },
       {},
       {},
       {{1, PROP_TYPE_PARAMETERS, 5}, {1, -1, 5, true}},
       {{1, 3}, {2, 6}}},
      {"a subform naming no program",
       kPlain,
       [](DSP& f, TASK_DEF&) { subform_make(f, 1, 0, 0, {param(0, 3, 0), param(0, 0, 5)}); },
       {},
       {},
       {{1, PROP_TYPE_PARAMETERS, 5}},
       {}},
      {"the ranges of a source table",
       kPlain,
       [](DSP& f, TASK_DEF& d) { ranged_make(f, d, 1, {1, 1}, {3, 6}); },
       [](DSP& f) { f.item(1)->props()->PropById(PROP_TYPE_SOURCE_TABLE)->SetObj(nullptr, false, f.item(1)->props()); },
       {},
       {{1, PROP_TYPE_SOURCE_TABLE, 1, true}, {1, PROP_TYPE_SOURCE_TABLE, 3, true},
        {1, PROP_TYPE_SOURCE_TABLE, 6, true}},
       {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    rig = std::make_unique<APP_RUN_RIG>(app_json(c.items));
    ASSERT_EQ(rig->error, "");
    const WANT want = want_of(c);
    // The main program: the list and the map.
    RT_TASK* rt = start(c, 1);
    ASSERT_NE(rt, nullptr);
    ASSERT_NE(task_inst_of(rt), nullptr);
    EXPECT_TRUE(task_inst_of(rt)->spec->main_program);
    EXPECT_EQ(std::vector<int32_t>(rt->expr_items, rt->expr_items + rt->expr_item_count), c.dyn);
    ASSERT_NE(rt->refresh_map, nullptr);
    map_check(*rt->refresh_map, want);
    // A plain task called from it: the list, no map.
    const CASE plain{c.name, c.items, c.give, c.take, {}, {}, {}};
    RT_TASK* sub = start(plain, 2);
    ASSERT_NE(sub, nullptr);
    EXPECT_NE(sub, rt);
    EXPECT_EQ(std::vector<int32_t>(sub->expr_items, sub->expr_items + sub->expr_item_count), c.dyn);
    EXPECT_EQ(sub->refresh_map, nullptr);
    end(plain);
    // The close leaves no pointer into the instance it frees.
    EXPECT_EQ(sub->refresh_map, nullptr);
    EXPECT_EQ(sub->expr_items, nullptr);
    EXPECT_EQ(sub->expr_item_count, 0);
    end(c);
    rig.reset();
    forms.clear();
  }
}

// The form the form-number expression chooses is the one listed and mapped.
TEST_F(TaskRefresh, TheDisplayedFormIsTheOneTheFormExpressionChooses) {
  const std::string app = std::string(R"J({"name": "Forms", "database": "D", "programs": [{"id": 1, "name": "Main",
    "kind": "O", "task": {"id": 1, "name": "Main", "columns": )J") + kColumns +
                          R"J(, "expressions": ["A+B", "2", "C"], "form_expr": 2, "forms": [
      {"name": "One", "area": "detail", "items": [{"expr": 1, "x": 1, "y": 0, "width": 6}]},
      {"name": "Two", "area": "detail", "items": [{"text": "T", "x": 1, "y": 0},
                                                  {"expr": 3, "x": 1, "y": 1, "width": 6}]}]}}]})J";
  rig = std::make_unique<APP_RUN_RIG>(app);
  ASSERT_EQ(rig->error, "");
  ASSERT_TRUE(rig->open(1));
  RT_TASK* rt = rig->ctx().tree.cur.rt;
  ASSERT_NE(rt, nullptr);
  ASSERT_EQ(task_inst_of(rt)->form, 2);
  EXPECT_EQ(std::vector<int32_t>(rt->expr_items, rt->expr_items + rt->expr_item_count), (std::vector<int32_t>{1}));
  ASSERT_NE(rt->refresh_map, nullptr);
  const REFRESH_MAP& m = *rt->refresh_map;
  // Only field 3 (expression 3 of item 2 of form Two); form One's
  // expression reads fields 1 and 2.
  EXPECT_EQ(m.pairs, (std::vector<int32_t>{1, PROP_TYPE_DATA}));
  EXPECT_EQ(m.start, (std::vector<int32_t>{1, 1, 1, 3, 3, 3}));
  EXPECT_EQ(m.length, (std::vector<int32_t>{0, 0, 2, 0, 0, 0}));
}

}  // namespace
