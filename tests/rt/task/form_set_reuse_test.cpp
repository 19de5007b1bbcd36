// The runtime form set of a task called again: the set the last closed call
// left serves the next call only while it is what a fresh copy of the
// definition's forms would be. A call after a call that changed the set (its
// header, window, list, items, saved placements, its forms) sees a fresh
// copy; nested calls of one definition each have a set of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "props/forms/dsp.h"
#include "repository/task/task_def.h"
#include "repository/task/task_load.h"
#include "rt/run/gctx.h"
#include "rt/run_table.h"
#include "rt/task/task_tree.h"
#include "support/app_run_rig.h"
#include "support/env_ini_file.h"

namespace {

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

// Program 2 has two detail forms, one with two texts; program 3 a form
// whose item shows a column (its run leaves the item's field reference
// changed in the runtime set).
const char* const kApp = R"J({"name": "Forms", "database": "D",
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "Main"}},
    {"id": 2, "name": "Shown", "kind": "B", "task": {"id": 1, "name": "Shown",
      "columns": [{"name": "Qty", "attribute": "N", "whole": 9}],
      "forms": [{"name": "One", "area": "detail", "items": [{"text": "one", "x": 1, "y": 2},
                                                           {"text": "two", "x": 5, "y": 2}]},
                {"name": "Two", "area": "detail"}]}},
    {"id": 3, "name": "Bound", "kind": "B", "task": {"id": 1, "name": "Bound",
      "columns": [{"name": "Qty", "attribute": "N", "whole": 9}],
      "forms": [{"name": "One", "area": "detail", "items": [{"column": "Qty", "x": 5, "y": 2, "width": 9}]}]}}]})J";

// Everything a property list shows of itself: type, flags, mask, and each
// entry's id, expression number, mark and packed value.
void describe(const PROP_LIST* l, std::vector<int64_t>& out) {
  out.push_back(l ? 1 : 0);
  if (!l) return;
  out.insert(out.end(), {l->ModelType(), l->Count(), l->Flags(), l->Mask()});
  uint8_t room[4096];
  for (int32_t s = 0; s < l->Count(); ++s) {
    const PROP_ENTRY* e = l->Entry(s);
    out.insert(out.end(), {e->id, e->aux, l->IsMarked(e->Id())});
    const int32_t n = e->PackSize(-1) - 2;
    ASSERT_LE(n, static_cast<int32_t>(sizeof room));
    PACK_WRITER w{room};
    e->Pack(w, false);
    out.insert(out.end(), room, room + n);
  }
}

// Everything a form shows of itself: its stored image with the window
// words, its header, layout cache and saved placements, each item's record,
// cache and list entries.
std::vector<int64_t> describe(const DSP& cf) {
  DSP& f = const_cast<DSP&>(cf);
  std::vector<int64_t> out;
  const bool keep = dsp_keep_windows();
  dsp_keep_windows_set(true);
  std::vector<uint8_t> image(static_cast<size_t>(f.image_size()));
  uint8_t* cursor = image.data();
  f.write_image(cursor);
  dsp_keep_windows_set(keep);
  out.insert(out.end(), image.begin(), image.end());
  const DSP_HDR* h = f.header();
  out.push_back(h ? 1 : 0);
  if (h)
    out.insert(out.end(), {h->hor_fac, h->ver_fac, h->uom, h->rect.top, h->rect.left, h->rect.height, h->rect.width,
                           h->form_number, h->form_class, h->seq, h->last_id, h->spare});
  const PROP_RECT& r = f.cached_rect();
  out.insert(out.end(), {f.window(), f.cached_hor_fac(), f.cached_ver_fac(), f.cached_uom(), r.top, r.left, r.height,
                         r.width, f.title_height(), f.row_height(), f.saved_count(), f.shared() ? 1 : 0,
                         f.dit_count()});
  for (int32_t i = 0; i < f.dit_count(); ++i) {
    const DIT& d = *f.item(i);
    const DIT_REC* rec = d.rec();
    if (rec)
      out.insert(out.end(), {rec->rect.top, rec->rect.left, rec->rect.height, rec->rect.width, rec->attribute, rec->id,
                             rec->parent, rec->seq, rec->flags, rec->ctrl_type, rec->pic_flags});
    const PROP_RECT& c = d.cached_rect();
    out.insert(out.end(), {d.ctrl(), c.top, c.left, c.height, c.width, d.cached_attribute()});
    describe(d.props(), out);
  }
  describe(f.props(), out);
  return out;
}

std::vector<std::vector<int64_t>> describe(const DSP_SET& set) {
  std::vector<std::vector<int64_t>> out;
  for (const auto& f : set.forms) out.push_back(describe(*f));
  return out;
}

// What a fresh copy of the definition's forms holds.
std::vector<std::vector<int64_t>> fresh(const TASK_DEF& def) {
  DSP_SET copy;
  for (const auto& f : def.forms->forms) copy.forms.push_back(std::make_unique<DSP>(*f, true));
  return describe(copy);
}

// The own entry of id in the first form's list (item -1) or one of its
// items' lists.
PROP_ENTRY* entry(DSP_SET& s, int32_t item, int32_t id) {
  PROP_LIST* l = item < 0 ? s.forms[0]->props() : s.forms[0]->item(item)->props();
  const int16_t slot = model_prop_slot(l->ModelType(), id);
  return slot < 0 ? prop_empty_entry() : l->Entry(slot);
}

// The list's first own text that is not empty.
PROP_ENTRY* own_text(PROP_LIST& l) {
  for (int32_t s = 0; s < l.Count(); ++s) {
    PROP_ENTRY* e = l.Entry(s);
    if (!e->IsInherited() && e->Kind() == PVK_TEXT && e->GetStr() && e->GetStr()[0]) return e;
  }
  return nullptr;
}

class FormSetReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = std::make_unique<APP_RUN_RIG>(kApp);
    ASSERT_EQ(rig->error, "");
    ASSERT_TRUE(rig->open(1));
    main_level = task_tree_depth(ctx().tree);
  }
  void TearDown() override {
    while (task_tree_depth(ctx().tree) >= main_level && task_tree_depth(ctx().tree) > 0) rig->close();
    rig.reset();
  }
  GCTX& ctx() { return rig->ctx(); }
  DSP_SET* forms() {
    CTRL_LIST_HOLDER* h = ctx().tree.cur.ctrls;
    return h ? static_cast<DSP_SET*>(h->list) : nullptr;
  }
  std::unique_ptr<APP_RUN_RIG> rig;
  int32_t main_level = 0;
};

TEST_F(FormSetReuse, ACallAfterACallThatChangedTheSetSeesAFreshCopy) {
  struct CASE {
    const char* name;
    std::function<void(DSP_SET&)> change;
  } cases[] = {
      {"nothing", [](DSP_SET&) {}},
      {"the header's class", [](DSP_SET& s) { s.forms[0]->header()->form_class = 7; }},
      {"the header's last identity", [](DSP_SET& s) { s.forms[1]->header()->last_id += 3; }},
      {"the window", [](DSP_SET& s) { s.forms[0]->set_window(41); }},
      {"the form's placement", [](DSP_SET& s) { s.forms[0]->set_rect(PROP_RECT{3, 4, 50, 60}); }},
      {"an item's record", [](DSP_SET& s) { s.forms[0]->item(1)->rec()->rect.top = 99; }},
      {"an item's control", [](DSP_SET& s) { s.forms[0]->item(0)->set_ctrl(12); }},
      {"an item's list", [](DSP_SET& s) {
         PROP_RECT r{7, 8, 9, 10};
         s.forms[0]->item(0)->props()->SetRect(&r);
       }},
      {"a saved placement", [](DSP_SET& s) { s.forms[0]->save_rect(1, PROP_RECT{1, 2, 3, 4}); }},
      // Every kind of write to a form's or an item's list.
      {"a form's text", [](DSP_SET& s) { entry(s, -1, PROP_TYPE_NAME)->SetStr("Else", s.forms[0]->props()); }},
      {"a form's text in place", [](DSP_SET& s) { const_cast<char*>(entry(s, -1, PROP_TYPE_NAME)->GetStr())[0] = 'Z'; }},
      {"an item's text in place", [](DSP_SET& s) {
         PROP_ENTRY* e = own_text(*s.forms[0]->item(1)->props());
         ASSERT_NE(e, nullptr);
         const_cast<char*>(e->GetStr())[0] = 'Z';
       }},
      {"an item's number", [](DSP_SET& s) { entry(s, 0, PROP_TYPE_TOP)->SetInt(77, s.forms[0]->item(0)->props()); }},
      {"an item's word", [](DSP_SET& s) { entry(s, 1, PROP_TYPE_LEFT)->value ^= 1; }},
      {"an expression number", [](DSP_SET& s) { entry(s, 0, PROP_TYPE_TOP)->SetAux(1, s.forms[0]->item(0)->props()); }},
      {"an entry inherited", [](DSP_SET& s) { entry(s, -1, PROP_TYPE_NAME)->SetInherited(true, s.forms[0]->props()); }},
      {"an entry made own", [](DSP_SET& s) { s.forms[0]->props()->MakeOwn(1, nullptr, 0); }},
      {"a model reference", [](DSP_SET& s) {
         OBJ_REF r = OBJ_REF::make();
         r.comp = {1, COMP_OWN};
         r.number = 1002;
         s.forms[1]->props()->SetModelRef(&r, false);
       }},
      {"a dialog flag", [](DSP_SET& s) { s.forms[0]->item(0)->props()->SetIsDialog(true); }},
      {"a mask", [](DSP_SET& s) { s.forms[0]->item(1)->props()->SetMask(0x10); }},
      {"marks", [](DSP_SET& s) { s.forms[1]->props()->AllocMarks(); }},
      {"re-typed", [](DSP_SET& s) {
         PROP_LIST* l = s.forms[1]->props();
         l->SetModelType(l->ModelType() + 1, true, PROP_MODE_DEFAULT);
       }},
      {"a form less", [](DSP_SET& s) { s.forms.pop_back(); }},
      {"an item less", [](DSP_SET& s) { s.forms[0]->items()->splice(1, 1, 0); }},
  };
  ASSERT_TRUE(rig->open(2));
  const TASK_DEF* def = ctx().tree.cur.task;
  ASSERT_NE(def, nullptr);
  ASSERT_NE(def->forms, nullptr);
  ASSERT_EQ(def->forms->count(), 2);
  const auto want = fresh(*def);
  ASSERT_NE(forms(), def->forms);
  EXPECT_EQ(describe(*forms()), want);
  rig->close();
  // An unchanged set serves the next call as it is; the definition loaded
  // once is not read from the control file again.
  const int64_t reads = task_image_reads();
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(rig->open(2));
    DSP_SET* kept = forms();
    EXPECT_EQ(describe(*kept), want);
    rig->close();
    ASSERT_TRUE(rig->open(2));
    EXPECT_EQ(forms(), kept) << "round " << round;
    rig->close();
  }
  EXPECT_EQ(task_image_reads(), reads);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(rig->open(2));
    c.change(*forms());
    if (std::strcmp(c.name, "nothing") != 0) {
      EXPECT_NE(describe(*forms()), want) << "the change shows";
    }
    rig->close();
    ASSERT_TRUE(rig->open(2));
    ASSERT_NE(forms(), nullptr);
    EXPECT_EQ(describe(*forms()), want);
    rig->close();
    // The definition's own forms are never the runtime's.
    EXPECT_EQ(fresh(*def), want);
  }
}

TEST_F(FormSetReuse, ASetTheRunLeftChangedIsNotTakenAgain) {
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(rig->open(3));
    const TASK_DEF* def = ctx().tree.cur.task;
    ASSERT_NE(forms(), nullptr);
    ASSERT_EQ(forms()->count(), 1);
    EXPECT_EQ(describe(*forms()), fresh(*def));
    EXPECT_EQ(forms()->forms[0]->dit_count(), 1);
    rig->close();
  }
}

TEST_F(FormSetReuse, NestedCallsOfOneDefinitionEachHaveASetOfTheirOwn) {
  ASSERT_TRUE(rig->open(2));
  DSP_SET* outer = forms();
  const auto want = fresh(*ctx().tree.cur.task);
  rig->close();
  // The outer call takes the kept set; the inner one a fresh copy.
  ASSERT_TRUE(rig->open(2));
  EXPECT_EQ(forms(), outer);
  ASSERT_TRUE(rig->open(2, 1));
  DSP_SET* inner = forms();
  ASSERT_NE(inner, outer);
  EXPECT_EQ(describe(*inner), want);
  inner->forms[0]->header()->form_class = 9;  // the inner call's change stays its own
  EXPECT_EQ(describe(*outer), want);
  rig->close();
  EXPECT_EQ(forms(), outer);
  EXPECT_EQ(describe(*outer), want);
  rig->close();
  ASSERT_TRUE(rig->open(2));
  EXPECT_EQ(describe(*forms()), want);
  rig->close();
}

}  // namespace
