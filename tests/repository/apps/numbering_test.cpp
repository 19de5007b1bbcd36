#include <gtest/gtest.h>

#include <cstring>

#include "apps_fixture.h"
#include "repository/apps/ctl_app.h"
#include "rt/apps_install.h"
#include "support/fm_fields.h"
#include "support/engine_ctx.h"

namespace {

using namespace apps_test;

// The main application: 3 programs; component A (slot 1) publishes 2 of its
// programs, component B (slot 2) 4 of its 5. Rights: 1 own; A publishes two
// rights of which only one exists in its application.
class Numbering : public ::testing::Test {
 protected:
  void SetUp() override {
    table_reset();
    CTL_VEC& v = ctl_vec();
    v.lock();
    ASSERT_EQ(v.slot_take(), 1);
    ASSERT_EQ(v.slot_take(), 2);
    v.unlock();
    main_ = v.get_app(0);
    a_ = v.get_app(1);
    b_ = v.get_app(2);
    programs_set(main_, {{10, "m1"}, {11, "m2"}, {12, "m3"}});
    programs_set(a_, {{50, "a-one"}, {51, "a-two"}});
    programs_set(b_, {{60, "b-x"}, {61, "b-one"}, {62, "b-two"}, {63, "b-three"}, {64, "b-four"}});
    rights_set(main_, {{1, "own"}});
    rights_set(a_, {{70, "a-right"}});
    COMP_INFO ca, cb;
    ca.id = 1;
    ca.name = "CompA";
    ca.item_add(COMP_KIND_PRG, 901, "a-one");
    ca.item_add(COMP_KIND_PRG, 902, "a-two");
    ca.item_add(COMP_KIND_RGHT, 951, "gone");
    ca.item_add(COMP_KIND_RGHT, 952, "a-right");
    cb.id = 2;
    cb.name = "CompB";
    cb.item_add(COMP_KIND_PRG, 911, "b-one");
    cb.item_add(COMP_KIND_PRG, 912, "b-two");
    cb.item_add(COMP_KIND_PRG, 913, "b-three");
    cb.item_add(COMP_KIND_PRG, 914, "b-four");
    cb.item_add(COMP_KIND_EVNT, 990, "Ping");
    cb.item_add(COMP_KIND_EVNT, 991, "Pong");
    comps_set(main_, {&ca, &cb});
    main_->comp_at(0)->set_app_index(1);
    main_->comp_at(1)->set_app_index(2);
    for (int32_t p = 0; p < 2; ++p) {
      CTL_APP* holder = v.get_app(p + 1);
      main_->comp_info(p)->resolve_items(
          [holder](int32_t kind, const std::string& name) { return holder->obj_id_by_name(kind, name); });
    }
  }
  CTL_APP* main_ = nullptr;
  CTL_APP* a_ = nullptr;
  CTL_APP* b_ = nullptr;
  CTL_STACK ctx_;
};

TEST_F(Numbering, ProgramsBothWays) {
  CTL_VEC& v = ctl_vec();
  const int32_t ga = main_->comp_at(0)->comp_index(), gb = main_->comp_at(1)->comp_index();
  EXPECT_EQ(gb, ga + 1);
  struct CASE {
    int32_t flat;
    COMP_REF ref;
  } cases[] = {
      {1, {1, -1}}, {2, {2, -1}}, {3, {3, -1}},  // own
      {4, {1, ga}}, {5, {2, ga}},                // A's programs 50, 51 at positions 1, 2
      {6, {2, gb}}, {7, {3, gb}}, {8, {4, gb}}, {9, {5, gb}},  // B's published 61..64
  };
  for (const CASE& c : cases) {
    COMP_REF r{-7, -7};
    v.prg_ref_from_num(&r, c.flat, &ctx_);
    EXPECT_EQ(r.obj, c.ref.obj) << c.flat;
    EXPECT_EQ(r.comp, c.ref.comp) << c.flat;
    EXPECT_EQ(v.prg_flat_num(c.ref, &ctx_), c.flat) << c.flat;
  }
  // B's unpublished program numbers nothing; past the end gives object 0.
  EXPECT_EQ(v.prg_flat_num(COMP_REF{1, gb}, &ctx_), 0);
  COMP_REF r{-7, -7};
  v.prg_ref_from_num(&r, 10, &ctx_);
  EXPECT_EQ(r.obj, 0);
  EXPECT_EQ(v.prg_flat_num(COMP_REF{0, -1}, &ctx_), 0);
  EXPECT_EQ(v.prg_flat_num(COMP_REF{2, COMP_NONE}, &ctx_), 0);
  EXPECT_EQ(main_->kind_count(3), 9);
}

TEST_F(Numbering, StoredFlatNumbersMatchTheRunTimeOnes) {
  CTL_VEC& v = ctl_vec();
  for (int32_t n = 1; n <= 9; ++n) {
    COMP_REF r{};
    v.prg_ref_from_num(&r, n, &ctx_);
    EXPECT_EQ(v.stored_flat_num(r, 3, &ctx_), n) << n;
  }
  EXPECT_EQ(v.stored_flat_num(COMP_REF{0, -1}, 3, &ctx_), 0);
  EXPECT_EQ(v.stored_flat_num(COMP_REF{1, 77}, 3, &ctx_), 0);
}

TEST_F(Numbering, ListReferencesByKind) {
  const std::vector<COMP_REF> prgs = main_->kind_list_refs(3);
  const std::vector<std::pair<int32_t, int32_t>> want = {{1, -1}, {2, -1}, {3, -1}, {1, 0}, {2, 0},
                                                         {2, 1},  {3, 1},  {4, 1},  {5, 1}};
  ASSERT_EQ(prgs.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(prgs[i].obj, want[i].first) << i;
    EXPECT_EQ(prgs[i].comp, want[i].second) << i;
  }
  EXPECT_EQ(main_->kind_list_refs(3, true).size(), 3u);
  // Rights are listed whether or not they exist in the component.
  const std::vector<COMP_REF> rights = main_->kind_list_refs(5);
  ASSERT_EQ(rights.size(), 3u);
  EXPECT_EQ(rights[1].obj, 0);
  EXPECT_EQ(rights[2].obj, 1);
}

TEST_F(Numbering, ModelOfReference) {
  main_->sec.models.models().splice(0, 0, 2);
  EXPECT_EQ(main_->model_of_ref(COMP_REF{0, -1}), nullptr);
  EXPECT_EQ(main_->model_of_ref(COMP_REF{2, -1}), &main_->sec.models.models()[1u]);
  EXPECT_EQ(main_->model_of_ref(COMP_REF{3, -1}), nullptr);
}

TEST_F(Numbering, RightsSkipPublishedRightsThatDoNotExist) {
  CTL_VEC& v = ctl_vec();
  const int32_t ga = main_->comp_at(0)->comp_index();
  COMP_REF r{-7, -7};
  v.right_ref_from_num(&r, 2, &ctx_);
  EXPECT_EQ(r.obj, 1);  // a-right, position 1 in A
  EXPECT_EQ(r.comp, ga);
  EXPECT_EQ(v.right_flat_num(r, &ctx_), 2);
  EXPECT_EQ(v.right_flat_num(COMP_REF{1, -1}, &ctx_), 1);
  COMP_REF none{-7, -7};
  v.right_ref_from_num(&none, 3, &ctx_);
  EXPECT_EQ(none.obj, -7);  // no match: unchanged
}

TEST_F(Numbering, ResolveAndIds) {
  CTL_VEC& v = ctl_vec();
  const int32_t gb = main_->comp_at(1)->comp_index();
  COMP_REF own{0, gb};
  EXPECT_EQ(v.resolve_ref_idx(&own, &ctx_), 0);
  EXPECT_EQ(own.comp, -1);  // object 0 of a component is an own reference
  COMP_REF rb{3, gb};
  EXPECT_EQ(v.resolve_ref_idx(&rb, &ctx_), 2);
  EXPECT_EQ(rb.obj, 3);
  COMP_REF unknown{3, 50};
  EXPECT_EQ(v.resolve_ref_idx(&unknown, &ctx_), 0);
  EXPECT_EQ(unknown.obj, 0);
  EXPECT_EQ(unknown.comp, COMP_NONE);
  main_->comp_at(1)->set_app_index(-1);
  COMP_REF unloaded{3, gb};
  EXPECT_EQ(v.resolve_ref_idx(&unloaded, &ctx_), 0);
  EXPECT_EQ(unloaded.comp, -1);
  EXPECT_EQ(unloaded.obj, 0);
  main_->comp_at(1)->set_app_index(2);
  // Position to id: own ids, a component's public id.
  COMP_REF o{2, -1};
  EXPECT_EQ(v.ref_id(&o, 3), 11);
  COMP_REF c{3, gb};
  EXPECT_EQ(v.ref_id(&c, 3), 912);
  COMP_REF bad{1, 77};
  EXPECT_EQ(v.ref_id(&bad, 3), 0);
  EXPECT_EQ(bad.comp, COMP_NONE);
}

TEST_F(Numbering, PublicNumbersToPositions) {
  CTL_VEC& v = ctl_vec();
  const int32_t gb = main_->comp_at(1)->comp_index();
  CTL_APP* h = main_;
  COMP_REF r{913, gb};  // public id of "b-three", id 63 at position 4 of B
  EXPECT_EQ(v.ref_pos(&h, &r, 3), 4);
  EXPECT_EQ(h, b_);
  COMP_REF own{11, -1};
  h = main_;
  EXPECT_EQ(v.ref_pos(&h, &own, 3), 2);
  // A component whose application is not loaded: (0, -2), and for a right
  // the never-held value.
  main_->comp_at(1)->set_app_index(-1);
  COMP_REF p{913, gb}, right{1, gb};
  EXPECT_EQ(v.ref_pos(&h, &p, 3), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(p.comp, COMP_NONE);
  EXPECT_EQ(p.obj, 0);
  h = main_;
  EXPECT_EQ(v.ref_pos(&h, &right, 5), RIGHT_NEVER_HELD);
  EXPECT_EQ(right.comp, COMP_NONE);
  main_->comp_at(1)->set_app_index(2);
}

TEST_F(Numbering, DisplayNames) {
  CTL_VEC& v = ctl_vec();
  const int32_t gb = main_->comp_at(1)->comp_index();
  char buf[64];
  v.ref_display_name(buf, COMP_REF{2, gb}, 3, sizeof buf, &ctx_);
  EXPECT_STREQ(buf, "CompB.b-one");
  v.ref_display_name(buf, COMP_REF{1, -1}, 3, sizeof buf, &ctx_);
  EXPECT_STREQ(buf, "m1");
  v.ref_display_name(buf, COMP_REF{2, gb}, 3, 10, &ctx_);
  EXPECT_STREQ(buf, "CompB.b-o");
  // A program named with 30 blanks gives the component's name and "." only.
  b_->sec.programs.entry(0)->set_name("");
  v.ref_display_name(buf, COMP_REF{1, gb}, 3, sizeof buf, &ctx_);
  EXPECT_STREQ(buf, "CompB.");
}

TEST_F(Numbering, StoredAndRunTimeForms) {
  CTL_VEC& v = ctl_vec();
  const int32_t gb = main_->comp_at(1)->comp_index();
  struct CASE {
    COMP_REF stored;
    COMP_REF run;
  } cases[] = {
      {{913, 2}, {4, gb}},              // B (id 2): public id 913 is its program 63 at position 4
      {{11, -1}, {2, -1}},              // own program id 11 at position 2
      {{0, 2}, {0, -1}},                // no object: own
      {{999, 2}, {0, -1}},              // an id B does not publish
  };
  for (const CASE& c : cases) {
    COMP_REF r = c.stored;
    v.comp_ref_from_stored(&r, -1, 0, 3);
    EXPECT_EQ(r.obj, c.run.obj) << c.stored.obj;
    EXPECT_EQ(r.comp, c.run.comp) << c.stored.obj;
    if (c.run.obj == 0) continue;
    v.comp_ref_to_stored(&r, 3);
    EXPECT_EQ(r.obj, c.stored.obj);
    EXPECT_EQ(r.comp, c.stored.comp);
  }
  // An unknown component id.
  COMP_REF u{913, 9};
  v.comp_ref_from_stored(&u, -1, 0, 3);
  EXPECT_EQ(u.comp, COMP_NONE);
}

TEST_F(Numbering, UnknownNameStaysUnpublished) {
  // "gone" names no right of A: its object stays 0 and no lookup finds it.
  COMP_INFO* ia = main_->comp_info(0);
  EXPECT_EQ(ia->item_obj(COMP_KIND_RGHT, 1), 0u);
  EXPECT_EQ(ia->item_obj(COMP_KIND_RGHT, 2), 70u);
  EXPECT_EQ(ia->obj_by_id(COMP_KIND_RGHT, 951), 0u);
}

TEST_F(Numbering, ListsAndGroupsAcrossComponents) {
  const std::vector<void*> names = main_->kind_list(3);
  std::vector<std::string> got;
  for (void* n : names) got.push_back(std::string(static_cast<const char*>(n), 5));
  EXPECT_EQ(got, (std::vector<std::string>{"m1   ", "m2   ", "m3   ", "a-one", "a-two", "b-one", "b-two", "b-thr",
                                           "b-fou"}));
  EXPECT_EQ(main_->kind_list(3, true).size(), 3u);
  EXPECT_EQ(static_cast<int32_t>(names.size()), main_->kind_count(3) - 0);
  // No folders: the own objects, component A, component B, the bound.
  EXPECT_EQ(main_->kind_list_groups(3), (std::vector<int32_t>{1, 4, 6, 10}));
  EXPECT_EQ(main_->kind_folder_count(3), 0);
  // A component whose application is not loaded lists no programs.
  main_->comp_at(0)->set_app_index(-1);
  EXPECT_EQ(main_->kind_list(3).size(), 7u);
  EXPECT_EQ(main_->kind_list_groups(3), (std::vector<int32_t>{1, 4, 4, 8}));
}

// The user events' names come from the root task of the component's
// application in the context's tree, as the runtime answers them.
TEST_F(Numbering, ComponentEventIndexByName) {
  ENGINE_CTX rig;
  const APPS_SERVICES saved = apps_services_set(rt_apps_services());
  TASK_DEF root;
  for (const char* name : {"One", "Two", "Three", "Four", "Pong", "Nothing"}) {
    USER_EVENT e;
    std::strncpy(e.text, name, sizeof e.text);
    root.events.push_back(e);
  }
  rig.app_root_set(2, &root);
  CTL_STACK* stack = &rig.stack();
  const int32_t gb = main_->comp_at(1)->comp_index();
  EXPECT_EQ(comp_event_index({5, gb}, stack), 2);
  EXPECT_EQ(comp_event_index({6, gb}, stack), 0);
  EXPECT_EQ(comp_event_index({7, gb}, stack), 0);  // no such user event
  EXPECT_EQ(comp_event_index({5, COMP_OWN}, stack), 5);
  EXPECT_EQ(comp_event_index({5, CTL_VEC::MAIN_COMPS}, stack), 0);
  main_->comp_at(1)->set_app_index(0);  // not a loaded component application
  EXPECT_EQ(comp_event_index({5, gb}, stack), 0);
  apps_services_set(saved);
}

TEST_F(Numbering, HelpOfReferenceFromTheHoldingApplication) {
  HELP_ENTRY* h = b_->sec.helps.alloc(2);
  h[1].set_id(77);
  HELP_ENTRY* out = nullptr;
  const int32_t gb = main_->comp_at(1)->comp_index();
  EXPECT_EQ(main_->help_of_ref({2, gb}, &out, &ctx_), 1);
  EXPECT_EQ(out, &h[1]);
  EXPECT_EQ(ctx_.depth(), 1);  // the pushed pair is gone again
  EXPECT_EQ(main_->help_of_ref({0, gb}, &out, &ctx_), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(main_->help_of_ref({3, gb}, &out, &ctx_), 0);
  EXPECT_EQ(main_->help_of_ref({1, COMP_OWN}, &out, &ctx_), 0);  // the main application has no helps
}

TEST(SegLengths, FromTheFieldsWithinTheLimit) {
  TEST_DSRC src(3, 1, 5, 0, 0);
  const FLD_SPEC specs[3] = {{'N', 1, 4}, {'A', 1, 30}, {'A', 1, 300}};
  for (int i = 0; i < 3; ++i) {
    fld_def_free(&src.d.fields[i]);
    fld_make(&src.d.fields[i], specs[i]);
  }
  struct SEG {
    int32_t field;
    uint8_t length, flags;
    uint8_t want_length, want_flags;
  } segs[] = {
      {0, 0, 0, 4, 2},      // numeric: the field's length
      {1, 10, 0, 10, 0},    // alpha already shorter: kept
      {1, 10, 2, 30, 2},    // alpha with flag bit 1: the field's length
      {2, 0, 0, 255, 2},    // at most the limit
      {7, 9, 0, 0, 0},      // no such field
  };
  for (int i = 0; i < 5; ++i) {
    src.d.segs[i].field = segs[i].field;
    src.d.segs[i].length = segs[i].length;
    src.d.segs[i].flags = segs[i].flags;
  }
  dsrc_seg_lengths(&src.d);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(src.d.segs[i].length, segs[i].want_length) << i;
    EXPECT_EQ(src.d.segs[i].flags, segs[i].want_flags) << i;
  }
}

}  // namespace
