// The property model's repository services over real applications: a main
// application with a component that publishes a data file and a model,
// opened from control files of the section writers.
#include "repository/apps/hooks.h"

#include <gtest/gtest.h>

#include "app_files_fixture.h"
#include "base/core/memory.h"
#include "props/forms/dsp.h"
#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "props/pack/prop_values.h"
#include "props/props_services.h"

using namespace apps_test;

namespace {

class PropsHooks : public AppOpen {
 protected:
  void SetUp() override {
    AppOpen::SetUp();
    saved_ = props_services();
    PROPS_SERVICES fresh = props_services();
    props_repository_fill(fresh);
    props_services_set(fresh);
  }
  void TearDown() override {
    if (open_) app_close(ctx_, 1);
    props_services_set(saved_);
    props_refs_no_conversion_set(false);
    AppOpen::TearDown();
  }
  // Main: files Customers (10) and Orders (20), one program; component
  // Stock (id 1): files Items (30) and Moves (40), publishing Moves as
  // public file 7 and the model "Price" as public model 5.
  void open_apps() {
    COMP_INFO* stock = comp(1, "Stock", "stock");
    stock->item_add(COMP_KIND_FILE, 7, "Moves");
    stock->item_add(COMP_KIND_MODEL, 5, "Price");
    APP_SPEC s{{{7, "Count"}}, {}};
    s.files = {{30, "Items"}, {40, "Moves"}};
    write_app(path("stock"), s);
    APP_SPEC m{{{1, "Start"}}, {stock}};
    m.files = {{10, "Customers"}, {20, "Orders"}};
    write_app(path("main"), m);
    ctx_for(ctx_, "main");
    ASSERT_EQ(app_ctx_open(ctx_, 0), 0);
    open_ = true;
    CTL_VEC& v = ctl_vec();
    main_ = v.get_app(0);
    ASSERT_EQ(main_->comp_count(), 1);
    stock_app_ = main_->comp_at(0)->app_index();
    ASSERT_GT(stock_app_, 0);
    stock_ = v.get_app(stock_app_);
    g0_ = main_->comp_at(0)->comp_index();
    // The component's model (the control files hold none), bound by name as
    // the open binds the published items.
    MODEL* price = stock_->sec.models.models().append();
    price->set_id(77);
    price->set_lookup_name("Price");
    main_->comp_info(0)->resolve_items(
        [&](int32_t kind, const std::string& name) { return stock_->obj_id_by_name(kind, name); });
    ASSERT_EQ(main_->comp_info(0)->item_obj(COMP_KIND_MODEL, 1), 77u);
  }
  const PROPS_SERVICES& s() { return props_services(); }

  PROPS_SERVICES saved_;
  APP_CTX ctx_;
  bool open_ = false;
  CTL_APP* main_ = nullptr;
  CTL_APP* stock_ = nullptr;
  int32_t stock_app_ = -1;
  int32_t g0_ = -1;
};

TEST_F(PropsHooks, EveryRepositoryEntryIsInstalledAndOthersKept) {
  // The runtime's entry of the start-up's table (the current task's
  // subtasks: none without a context) stays as it was.
  const PROPS_SERVICES installed = props_services();
  ASSERT_NE(installed.task_count, nullptr);
  PROPS_SERVICES only;
  only.task_count = installed.task_count;
  props_repository_fill(only);
  props_services_set(only);
  EXPECT_EQ(s().task_count, installed.task_count);
  EXPECT_EQ(s().task_count(), 0);
  EXPECT_NE(s().model_find, nullptr);
  EXPECT_NE(s().comp_ref_remap, nullptr);
  EXPECT_NE(s().comp_ref_to_own, nullptr);
  EXPECT_NE(s().comp_ref_relocate, nullptr);
  EXPECT_NE(s().refs_no_conversion, nullptr);
  EXPECT_NE(s().main_object_count, nullptr);
  EXPECT_NE(s().comp_app_index, nullptr);
  EXPECT_NE(s().has_components, nullptr);
  EXPECT_NE(s().file_def_open, nullptr);
  EXPECT_NE(s().file_def_open_ref, nullptr);
  EXPECT_NE(s().file_field_pos, nullptr);
  EXPECT_NE(s().file_field_id, nullptr);
  EXPECT_NE(s().file_index_pos, nullptr);
  EXPECT_NE(s().file_index_id, nullptr);
  EXPECT_NE(s().file_def_close, nullptr);
  EXPECT_NE(s().user_event_remap, nullptr);
  EXPECT_NE(s().user_event_to_own, nullptr);
  EXPECT_NE(s().obj_ref_text, nullptr);
}

// A user-event reference keeps its event word; its component word moves
// between the applications as for the numbered kinds, and an own event's
// stored form is itself.
TEST_F(PropsHooks, UserEventReferencesChangeOnlyTheirComponentWord) {
  open_apps();
  struct CASE {
    int32_t from, to;
    COMP_REF in, out;
  } cases[] = {
      {stock_app_, 0, {3, COMP_OWN}, {3, g0_}},
      {0, stock_app_, {3, g0_}, {3, COMP_OWN}},
      {0, 0, {3, COMP_OWN}, {3, COMP_OWN}},
      {0, stock_app_, {3, COMP_OWN}, {0, COMP_NONE}},  // the component cannot name the main application
      {0, stock_app_, {0, COMP_OWN}, {0, COMP_OWN}},   // no event
  };
  for (const CASE& c : cases) {
    COMP_REF x = c.in;
    s().user_event_remap(c.from, c.to, &x);
    EXPECT_EQ(x.obj, c.out.obj) << c.from << ">" << c.to << " " << c.in.obj << "/" << c.in.comp;
    EXPECT_EQ(x.comp, c.out.comp) << c.from << ">" << c.to << " " << c.in.obj << "/" << c.in.comp;
  }
  COMP_REF own{4, COMP_OWN};
  s().user_event_to_own(&own);
  EXPECT_EQ(own.obj, 4);
  EXPECT_EQ(own.comp, COMP_OWN);
  s().user_event_to_own(nullptr);
}

// The text of a model reference is the display name of the model it names.
TEST_F(PropsHooks, AModelReferenceShowsItsModelsName) {
  open_apps();
  app_model_at(stock_->sec.models, 0).set_name("Unit price");
  OBJ_REF r = OBJ_REF::make();
  r.comp = {1, g0_};
  char buf[32];
  s().obj_ref_text(nullptr, &r, buf, sizeof buf);
  EXPECT_STREQ(buf, "Unit price");
  s().obj_ref_text(nullptr, &r, buf, 5);
  EXPECT_STREQ(buf, "Unit");
  r.comp = {2, g0_};
  s().obj_ref_text(nullptr, &r, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  s().obj_ref_text(nullptr, nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

TEST_F(PropsHooks, ModelFoundInTheComponentOrTheMainApplication) {
  open_apps();
  MODEL* own = main_->sec.models.models().append();
  own->set_id(3);
  OBJ_REF r = OBJ_REF::make();
  r.comp = {1, g0_};
  EXPECT_EQ(s().model_find(&r), &app_model_at(stock_->sec.models, 0));
  r.comp = {1, COMP_OWN};
  EXPECT_EQ(s().model_find(&r), &app_model_at(main_->sec.models, 0));
  struct CASE {
    char kind;
    COMP_REF ref;
  } none[] = {{'M', {2, g0_}}, {'M', {0, g0_}}, {'M', {1, COMP_NONE}}, {'M', {1, 99}}, {'V', {1, g0_}}};
  for (const CASE& c : none) {
    r.kind = c.kind;
    r.comp = c.ref;
    EXPECT_EQ(s().model_find(&r), nullptr) << c.kind << " " << c.ref.obj << "/" << c.ref.comp;
  }
  EXPECT_EQ(s().model_find(nullptr), nullptr);
}

// A merge form of the main application whose model is the component's
// published model: its template texts come through its property list from
// the model, its own values win, its merge tags are its own, and a form
// type without a template gives none.
TEST_F(PropsHooks, AMergeFormTakesItsTemplatePropertiesFromItsModel) {
  open_apps();
  model_defaults().rebuild(nullptr);
  MODEL* price = &app_model_at(stock_->sec.models, 0);
  PROP_LIST* ml = price->props();
  ml->SetModelType(MODEL_FORM_MERGE, false, PROP_MODE_DEFAULT);
  ml->PropById(PROP_TYPE_TEMPLATE_FILE, false)->SetStr("%TPL%invoice.html", ml);
  ml->PropById(PROP_TYPE_TOKEN_PREFIX, false)->SetStr("<%", ml);
  ml->PropById(PROP_TYPE_TOKEN_SUFFIX, false)->SetStr("%>", ml);
  auto* tags = prop_new_rec<PROP_MERGE_TAGS>();
  tags->count = 1;
  tags->items = static_cast<PROP_MERGE_TAG*>(mem_zalloc(sizeof(PROP_MERGE_TAG)));
  tags->items[0].name = prop_text_dup("Total");
  ml->PropById(PROP_TYPE_MERGE_TAGS, false)->SetObj(tags, true, ml);

  OBJ_REF to_price = OBJ_REF::make();
  to_price.comp = {1, g0_};
  DSP form;
  form.init(MODEL_FORM_MERGE);
  form.props()->SetModelRef(&to_price, false);
  EXPECT_STREQ(form.template_file(), "%TPL%invoice.html");
  EXPECT_EQ(form.template_file_len(), 17);
  EXPECT_STREQ(form.token_prefix(), "<%");
  EXPECT_STREQ(form.token_suffix(), "%>");
  // Merge tags are never inherited: the form holds its own or none.
  ASSERT_FALSE(prop_inheritable(MODEL_FORM_MERGE, PROP_TYPE_MERGE_TAGS));
  EXPECT_EQ(form.merge_tags(), nullptr);
  auto* own_tags = prop_new_rec<PROP_MERGE_TAGS>();
  own_tags->count = 1;
  own_tags->items = static_cast<PROP_MERGE_TAG*>(mem_zalloc(sizeof(PROP_MERGE_TAG)));
  own_tags->items[0].name = prop_text_dup("Customer");
  own_tags->items[0].expr_c = 4;
  form.props()->PropById(PROP_TYPE_MERGE_TAGS, false)->SetObj(own_tags, true, form.props());
  const PROP_MERGE_TAGS* got = form.merge_tags();
  ASSERT_EQ(got, own_tags);  // the list's value itself, not a copy
  EXPECT_STREQ(got->items[0].name, "Customer");
  EXPECT_EQ(got->items[0].expr_c, 4);

  // The form's own values win over the model's.
  form.props()->PropById(PROP_TYPE_TEMPLATE_FILE, false)->SetStr("own.html", form.props());
  form.props()->PropById(PROP_TYPE_TOKEN_SUFFIX, false)->SetStr("]]", form.props());
  EXPECT_STREQ(form.template_file(), "own.html");
  EXPECT_EQ(form.template_file_len(), 8);
  EXPECT_STREQ(form.token_prefix(), "<%");
  EXPECT_STREQ(form.token_suffix(), "]]");
  // An own empty text is an empty template.
  form.props()->PropById(PROP_TYPE_TEMPLATE_FILE, false)->SetStr("", form.props());
  EXPECT_EQ(form.template_file_len(), 0);

  // Without a model the type's defaults serve: no template, no tags.
  DSP plain;
  plain.init(MODEL_FORM_MERGE);
  EXPECT_EQ(plain.template_file_len(), 0);
  EXPECT_EQ(plain.merge_tags(), nullptr);

  // A form type that lacks the properties: length 0, nothing read, even
  // with the merge model named.
  for (int32_t type : {MODEL_FORM_GUI0, MODEL_FORM_TEXT}) {
    SCOPED_TRACE(type);
    ASSERT_FALSE(model_has_prop(type, PROP_TYPE_TEMPLATE_FILE));
    DSP other;
    other.init(type);
    other.props()->SetModelRef(&to_price, false);
    EXPECT_EQ(other.template_file_len(), 0);
    EXPECT_EQ(other.template_file(), nullptr);
    EXPECT_EQ(other.merge_tags(), nullptr);
  }
  model_defaults().release();
}

TEST_F(PropsHooks, RemapBetweenComponentAndMainFollowsTheFlatNumbering) {
  open_apps();
  CTL_VEC& v = ctl_vec();
  // Moves: position 2 in the component, flat file 3 of the main application.
  COMP_REF r{2, COMP_OWN};
  s().comp_ref_remap(stock_app_, 0, REF_KIND_FILE, &r);
  EXPECT_EQ(r.obj, 2);
  EXPECT_EQ(r.comp, g0_);
  EXPECT_EQ(v.file_flat_num(r, &ctx_.stack), 3);
  COMP_REF from_num{};
  v.file_ref_from_num(&from_num, 3, &ctx_.stack);
  EXPECT_EQ(from_num.obj, r.obj);
  EXPECT_EQ(from_num.comp, r.comp);
  // And back: the component's own file, its flat number its position.
  s().comp_ref_remap(0, stock_app_, REF_KIND_FILE, &r);
  EXPECT_EQ(r.obj, 2);
  EXPECT_EQ(r.comp, COMP_OWN);
  ctx_.stack.push(stock_app_);
  EXPECT_EQ(v.file_flat_num(r, &ctx_.stack), 2);
  ctx_.stack.pop();
  // Within one application nothing changes; a main object the component
  // cannot name becomes none; unknown components become none; the task
  // kind and empty references are left.
  struct CASE {
    int32_t from, to, kind;
    COMP_REF in, out;
  } cases[] = {
      {0, 0, REF_KIND_FILE, {1, COMP_OWN}, {1, COMP_OWN}},
      {0, 0, REF_KIND_FILE, {2, g0_}, {2, g0_}},
      {0, stock_app_, REF_KIND_FILE, {1, COMP_OWN}, {0, COMP_NONE}},
      {0, 0, REF_KIND_PROGRAM, {1, 99}, {0, COMP_NONE}},
      {0, stock_app_, REF_KIND_TASK, {1, COMP_OWN}, {1, COMP_OWN}},
      {0, stock_app_, REF_KIND_FILE, {0, COMP_OWN}, {0, COMP_OWN}},
      {0, stock_app_, REF_KIND_MODEL, {1, g0_}, {1, COMP_OWN}},
  };
  for (const CASE& c : cases) {
    COMP_REF x = c.in;
    s().comp_ref_remap(c.from, c.to, c.kind, &x);
    EXPECT_EQ(x.obj, c.out.obj) << c.from << ">" << c.to << " " << c.in.obj << "/" << c.in.comp;
    EXPECT_EQ(x.comp, c.out.comp) << c.from << ">" << c.to << " " << c.in.obj << "/" << c.in.comp;
  }
}

// Main and its component Mid both have a component over Stock's control
// file (one application): a main reference into Stock remapped into Mid
// names Mid's own component, not main's.
TEST_F(PropsHooks, RemapIntoAnApplicationWithItsOwnComponentForTheHolder) {
  APP_SPEC st{{{7, "Count"}}, {}};
  st.files = {{30, "Items"}, {40, "Moves"}};
  write_app(path("stock"), st);
  COMP_INFO* mid_stock = comp(1, "Stock", "stock");
  write_app(path("mid"), {{{8, "Mid"}}, {mid_stock}});
  COMP_INFO* main_stock = comp(1, "Stock", "stock");
  COMP_INFO* main_mid = comp(2, "Mid", "mid");
  write_app(path("main"), {{{1, "Start"}}, {main_stock, main_mid}});
  ctx_for(ctx_, "main");
  ASSERT_EQ(app_ctx_open(ctx_, 0), 0);
  open_ = true;
  CTL_VEC& v = ctl_vec();
  CTL_APP* m = v.get_app(0);
  ASSERT_EQ(m->comp_count(), 2);
  const int32_t stock_app = m->comp_at(0)->app_index();
  const int32_t mid_app = m->comp_at(1)->app_index();
  ASSERT_GT(stock_app, 0);
  ASSERT_GT(mid_app, 0);
  CTL_APP* mid = v.get_app(mid_app);
  ASSERT_EQ(mid->comp_count(), 1);
  ASSERT_EQ(mid->comp_at(0)->app_index(), stock_app);
  const int32_t g_main = m->comp_at(0)->comp_index(), g_mid = mid->comp_at(0)->comp_index();
  ASSERT_NE(g_main, g_mid);
  COMP_REF r{2, g_main};
  s().comp_ref_remap(0, mid_app, REF_KIND_FILE, &r);
  EXPECT_EQ(r.obj, 2);
  EXPECT_EQ(r.comp, g_mid);
  // And back into main: main's own component again.
  s().comp_ref_remap(mid_app, 0, REF_KIND_FILE, &r);
  EXPECT_EQ(r.obj, 2);
  EXPECT_EQ(r.comp, g_main);
}

// A component's field naming the component's own model: the loaded field's
// reference finds that model, not the main application's model at the
// same position.
TEST_F(PropsHooks, AComponentsFieldFindsTheComponentsOwnModel) {
  // The section layer's hooks as start-up installs them (the table's lock
  // before an application's, also around the detail read).
  COMP_INFO* stock = comp(1, "Stock", "stock");
  APP_SPEC st{{{7, "Count"}}, {}};
  st.files = {{30, "Items"}};
  st.models = {{77, "Price"}};
  st.field_model = 77;
  write_app(path("stock"), st);
  APP_SPEC m{{{1, "Start"}}, {stock}};
  m.models = {{50, "Main"}};
  write_app(path("main"), m);
  ctx_for(ctx_, "main");
  ASSERT_EQ(app_ctx_open(ctx_, 0), 0);
  open_ = true;
  CTL_VEC& v = ctl_vec();
  CTL_APP* main = v.get_app(0);
  ASSERT_EQ(app_model_count(main->sec.models), 1);
  const int32_t stock_app = main->comp_at(0)->app_index();
  ASSERT_GT(stock_app, 0);
  CTL_APP* st_app = v.get_app(stock_app);
  ASSERT_EQ(app_model_count(st_app->sec.models), 1);
  DSRC_DEF* items = st_app->sec.files.entry(1);
  ctx_.stack.push(stock_app);
  ASSERT_EQ(v.file_def_read(items, 0, 0, &ctx_.stack), 1);
  ASSERT_NE(items->fields, nullptr);
  const OBJ_REF* ref = items->fields[0].props->ModelRef();
  ASSERT_NE(ref, nullptr);
  MODEL* found = s().model_find(ref);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id(), 77);
  EXPECT_EQ(v.file_def_release(items, &ctx_.stack), 1);
  ctx_.stack.pop();
}

TEST_F(PropsHooks, ToOwnGivesTheStoredFormAndRelocationBringsItBack) {
  open_apps();
  struct CASE {
    int32_t kind;
    COMP_REF run, stored;
  } cases[] = {
      {REF_KIND_FILE, {2, g0_}, {7, 1}},           // Moves: public id, component id
      {REF_KIND_FILE, {2, COMP_OWN}, {20, COMP_OWN}},  // Orders: its id
      {REF_KIND_MODEL, {1, g0_}, {5, 1}},
  };
  for (const CASE& c : cases) {
    COMP_REF x = c.run;
    s().comp_ref_to_own(c.kind, &x);
    EXPECT_EQ(x.obj, c.stored.obj) << c.kind << " " << c.run.obj;
    EXPECT_EQ(x.comp, c.stored.comp) << c.kind << " " << c.run.obj;
    s().comp_ref_relocate(0, 0, c.kind, &x, 0, false, false);
    EXPECT_EQ(x.obj, c.run.obj) << c.kind << " " << c.run.obj;
    EXPECT_EQ(x.comp, c.run.comp) << c.kind << " " << c.run.obj;
  }
  // The component's own definitions store its own ids; seen from the main
  // application they name the component.
  COMP_REF moves{40, COMP_OWN};
  s().comp_ref_relocate(stock_app_, stock_app_, REF_KIND_FILE, &moves, 0, false, false);
  EXPECT_EQ(moves.obj, 2);
  EXPECT_EQ(moves.comp, COMP_OWN);
  moves = {40, COMP_OWN};
  s().comp_ref_relocate(stock_app_, 0, REF_KIND_FILE, &moves, 0, false, false);
  EXPECT_EQ(moves.obj, 2);
  EXPECT_EQ(moves.comp, g0_);
  // A stored id that no longer exists names nothing; task references stay.
  COMP_REF gone{55, COMP_OWN};
  s().comp_ref_relocate(0, 0, REF_KIND_FILE, &gone, 0, false, false);
  EXPECT_EQ(gone.obj, 0);
  COMP_REF task{3, COMP_OWN};
  s().comp_ref_relocate(0, 0, REF_KIND_TASK, &task, 0, false, false);
  EXPECT_EQ(task.obj, 3);
}

TEST_F(PropsHooks, StoredModelReferenceRelocatedAsALoadedDetailIsResolved) {
  open_apps();
  void* h = s().file_def_open(0, 1);
  ASSERT_NE(h, nullptr);
  DSRC_DEF* customers = main_->sec.files.entry(1);
  ASSERT_EQ(customers->field_count, 1);
  PROP_LIST* props = customers->fields[0].props;
  ASSERT_NE(props, nullptr);
  // The field's model reference in its stored form: Stock's public model 5.
  OBJ_REF stored = OBJ_REF::make();
  stored.comp = {5, 1};
  props->SetModelRef(&stored, false);
  dsrc_fields_props_resolve(customers, 1, 0, 0);
  const OBJ_REF* resolved = props->ModelRef();
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(resolved->comp.obj, 1);
  EXPECT_EQ(resolved->comp.comp, g0_);
  EXPECT_EQ(s().model_find(resolved), &app_model_at(stock_->sec.models, 0));
  s().file_def_close(h);
}

TEST_F(PropsHooks, CountsComponentIndexAndTheFlagWord) {
  EXPECT_EQ(s().has_components(), 0);
  open_apps();
  EXPECT_EQ(s().main_object_count(REF_KIND_FILE), 2);
  EXPECT_EQ(s().main_object_count(REF_KIND_PROGRAM), 1);
  EXPECT_EQ(s().main_object_count(REF_KIND_MODEL), 0);
  EXPECT_EQ(s().main_object_count(REF_KIND_TASK), 0);
  EXPECT_EQ(s().comp_app_index(g0_), stock_app_);
  EXPECT_EQ(s().comp_app_index(COMP_OWN), 0);
  EXPECT_EQ(s().comp_app_index(CTL_VEC::MAIN_COMPS + 50), 0);
  EXPECT_EQ(s().has_components(), 1);
  EXPECT_FALSE(s().refs_no_conversion());
  props_refs_no_conversion_set(true);
  EXPECT_TRUE(s().refs_no_conversion());
}

TEST_F(PropsHooks, FileDefinitionOpenedNumberedAndClosed) {
  open_apps();
  DSRC_DEF* moves = stock_->sec.files.entry(2);
  ASSERT_EQ(moves->number, 40u);
  EXPECT_EQ(moves->use_count, 0);
  void* h = s().file_def_open(stock_app_, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(moves->use_count, 1);
  ASSERT_EQ(moves->field_count, 1);
  ASSERT_NE(moves->fields, nullptr);
  // The same file through the main application's reference, shared.
  const COMP_REF ref{2, g0_};
  void* again = s().file_def_open_ref(0, &ref);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(moves->use_count, 2);
  s().file_def_close(again);
  EXPECT_EQ(moves->use_count, 1);
  // Index 1 is the key "PKEY"; the field gets an identifier here (the
  // writer leaves it 0).
  moves->fields[0].lead = 11;
  struct CASE {
    int32_t arg, field_pos, field_id, index_pos, index_id;
  } cases[] = {{11, 1, 0, 0, 0}, {1, 0, 11, 1, 1}, {0, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}};
  for (const CASE& c : cases) {
    EXPECT_EQ(s().file_field_pos(h, c.arg), c.field_pos) << c.arg;
    EXPECT_EQ(s().file_field_id(h, c.arg), c.field_id) << c.arg;
    EXPECT_EQ(s().file_index_pos(h, c.arg), c.index_pos) << c.arg;
    EXPECT_EQ(s().file_index_id(h, c.arg), c.index_id) << c.arg;
  }
  s().file_def_close(h);
  EXPECT_EQ(moves->use_count, 0);
  EXPECT_EQ(moves->fields, nullptr);
  // Nothing opens outside the table.
  EXPECT_EQ(s().file_def_open(0, 0), nullptr);
  EXPECT_EQ(s().file_def_open(0, 3), nullptr);
  EXPECT_EQ(s().file_def_open(CTL_VEC::SLOTS, 1), nullptr);
  EXPECT_EQ(s().file_def_open(-1, 1), nullptr);
  const COMP_REF unknown{1, 99};
  EXPECT_EQ(s().file_def_open_ref(0, &unknown), nullptr);
  const COMP_REF empty{0, COMP_OWN};
  EXPECT_EQ(s().file_def_open_ref(0, &empty), nullptr);
  s().file_def_close(nullptr);
}

TEST_F(PropsHooks, ListWithASourceTableRemappedBetweenTheApplications) {
  open_apps();
  model_defaults().rebuild(nullptr);
  // The component's file held open, its field given an identifier.
  void* h = s().file_def_open(stock_app_, 2);
  ASSERT_NE(h, nullptr);
  DSRC_DEF* moves = stock_->sec.files.entry(2);
  moves->fields[0].lead = 11;
  {
    PROP_LIST l(MODEL_CTRL_GUI0_LISTBOX);
    auto* st = static_cast<COMP_REF*>(mem_zalloc(sizeof(COMP_REF)));
    *st = {2, g0_};
    l.PropById(PROP_TYPE_SOURCE_TABLE)->SetObj(st, true, &l);
    l.SetDisplayField(11);
    l.SetIndex(1);
    l.RemapRefs(0, stock_app_, false, true, false);
    EXPECT_EQ(st->obj, 2);
    EXPECT_EQ(st->comp, COMP_OWN);
    EXPECT_EQ(l.GetDisplayField(), 1);
    EXPECT_EQ(l.GetIndex(), 1);
    EXPECT_EQ(moves->use_count, 1);  // the walk's own open closed again
    // Into the main application's stored form: the component's public
    // file; with components loaded the field numbers stay positions.
    *st = {2, g0_};
    l.RefsToOwn(0, false);
    EXPECT_EQ(st->obj, 7);
    EXPECT_EQ(st->comp, 1);
    EXPECT_EQ(l.GetDisplayField(), 1);
  }
  s().file_def_close(h);
  model_defaults().release();
}

}  // namespace
