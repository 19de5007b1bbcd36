// The runtime's collection over the context's registries of the
// automation objects: an object field's value names what it holds, and a
// collection releases the references no held value keeps; the registries
// of two contexts on two threads apart, and their release at the context's
// end; the COM class names for the runtime.
#include <algorithm>
#include <barrier>
#include <thread>

#include "auto_fixture.h"
#include "integration/auto/com_builtins.h"
#include "integration/auto/com_collect.h"
#include "integration/auto/com_values.h"
#include "props/field/fld_def.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/obj_registry.h"
#include "rt/task/task_inst.h"
#include "support/task_chain_builder.h"

using namespace w32;

namespace {

// A call handing back object h of ctx into a BLOB of an object field.
void handed_in(GCTX& ctx, uint32_t h, BLOB_TYPE* blob) {
  IDispatch* o = auto_ctx(ctx.evaluator).handle_object(h);
  o->AddRef();
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = o;
  COM_BLOB_FIELD f;
  f.style = COM_STYLE_OBJECT;
  f.instantiation = COM_INSTANTIATE_FROM_CALLS;
  ASSERT_EQ(variant_to_blob(ctx.evaluator, &v, &f, blob, 0), 0);
}

// A text stored in ctx's VARIANT table through a BLOB.
void stored_in(GCTX& ctx, const char16_t* text, BLOB_TYPE* blob) {
  VARIANT t = v_text(text);
  COM_BLOB_FIELD plain;
  ASSERT_EQ(variant_to_blob(ctx.evaluator, &t, &plain, blob, 0), 0);
}

// The runtime's collection (obj_collect) of ctx with one open task whose
// object fields hold the BLOBs.
void collect_in(GCTX& ctx, const std::vector<const BLOB_TYPE*>& fields) {
  TASK_CHAIN_BUILDER chain(ctx);
  ASSERT_NE(chain.call("holder", TASK_CALL{1}), nullptr);
  RT_TASK* rt = ctx.tree.rt_task_at(0);
  ASSERT_NE(rt, nullptr);
  FLD_DEF def{};
  fld_def_init(&def, 'O');
  std::vector<BLOB_TYPE> values;
  for (const BLOB_TYPE* b : fields) values.push_back(*b);
  std::vector<FIELD_RT> recs(values.size() + 1);
  for (size_t i = 0; i < values.size(); ++i) {
    recs[i + 1].def = &def;
    recs[i + 1].value = &values[i];
  }
  rt_task_fields_set(*rt, recs.data(), static_cast<int32_t>(values.size()));
  obj_collect(&ctx, ctx.tree, nullptr);
  rt_task_fields_set(*rt, nullptr, 0);
  fld_def_free(&def);
}

class ComCollect : public AutoTest {
 protected:
  static void SetUpTestSuite() {
    AutoTest::SetUpTestSuite();
  }
  void TearDown() override {
    auto_ctx_release(owner->evaluator);
    AutoTest::TearDown();
  }
  void handed(uint32_t h, BLOB_TYPE* blob) { handed_in(*owner, h, blob); }
  void collect(const std::vector<const BLOB_TYPE*>& fields) { collect_in(*owner, fields); }
  std::unique_ptr<GCTX> owner = std::make_unique<GCTX>(9.0);
};

}  // namespace

TEST_F(ComCollect, ACollectionReleasesWhatNoFieldHolds) {
  EXPECT_EQ(obj_count(owner.get(), 1), 0u);  // nothing held yet
  IDispatch* o = nullptr;
  ASSERT_EQ(auto_class_create(AUTOTEST_CLSID, &o), S_OK);
  AUTO_CTX& ac = auto_ctx(owner->evaluator);
  const uint32_t h = ac.handle_enter(o);  // the object variable's own reference
  BLOB_TYPE a, b;
  handed(h, &a);
  handed(h, &b);
  VARIANT t = v_text(u"kept");
  BLOB_TYPE stored;
  COM_BLOB_FIELD plain;
  ASSERT_EQ(variant_to_blob(owner->evaluator, &t, &plain, &stored, 0), 0);
  EXPECT_EQ(ac.handle_refs(h), 3u);
  collect({&a, &b, &stored});
  EXPECT_EQ(ac.handle_refs(h), 3u);
  collect({&a, &stored});
  EXPECT_EQ(ac.handle_refs(h), 2u);  // b's reference went
  EXPECT_NE(ac.variant_find(static_cast<int32_t>(stored.key2)), nullptr);
  collect({});
  EXPECT_EQ(ac.handle_refs(h), 1u);  // the variable's own stays until it is released
  EXPECT_EQ(ac.variant_find(static_cast<int32_t>(stored.key2)), nullptr);
  EXPECT_TRUE(ac.handle_release(h));
  EXPECT_EQ(provider_live(), 0);
  EXPECT_EQ(obj_count(owner.get(), 1) + obj_count(owner.get(), 2) + obj_count(owner.get(), 3), 0u);
}

// Each context's registries are its own: two contexts used by two threads
// at once enter their objects, and one's collection (holding nothing)
// releases all of its own and none of the other's. The context's end
// releases what its registries still hold: the other's references and
// stored texts go with it (the leak check sees the texts' storage).
TEST_F(ComCollect, TheRegistriesLiveWithTheirContextAndGoWithIt) {
  struct SIDE {
    std::unique_ptr<GCTX> ctx;
    uint32_t handle = 0;
    BLOB_TYPE a, b, text;
    // After both entered: its kinds 1 and 2; after the first's collection:
    // the other context's kind 1.
    size_t entries[3] = {0, 0, 0};
    uint32_t refs_after = 0;
  };
  SIDE side[2];
  side[0].ctx = std::make_unique<GCTX>(21.0);
  side[1].ctx = std::make_unique<GCTX>(22.0);
  std::barrier<> step(2);
  auto work = [&](int me) {
    SIDE& s = side[me];
    GCTX_USE use(s.ctx.get());
    IDispatch* o = nullptr;
    if (auto_class_create(AUTOTEST_CLSID, &o) != S_OK) return;
    s.handle = auto_ctx(s.ctx->evaluator).handle_enter(o);
    handed_in(*s.ctx, s.handle, &s.a);
    handed_in(*s.ctx, s.handle, &s.b);
    stored_in(*s.ctx, me == 0 ? u"first" : u"second", &s.text);
    step.arrive_and_wait();  // both have entered theirs
    s.entries[0] = obj_count(s.ctx.get(), 1);
    s.entries[1] = obj_count(s.ctx.get(), 2);
    step.arrive_and_wait();
    if (me == 0) collect_in(*s.ctx, {});  // the first collects, holding nothing
    step.arrive_and_wait();
    s.refs_after = auto_ctx(s.ctx->evaluator).handle_refs(s.handle);
    s.entries[2] = obj_count(side[1 - me].ctx.get(), 1);
  };
  std::thread one(work, 0), two(work, 1);
  one.join();
  two.join();
  for (const SIDE& s : side) {
    ASSERT_NE(s.handle, 0u);
    EXPECT_EQ(s.entries[0], 2u) << "two handed-over references, the other context's not among them";
    EXPECT_EQ(s.entries[1], 1u);
  }
  EXPECT_EQ(side[0].refs_after, 1u) << "the first's collection released its handed-over references";
  EXPECT_EQ(side[1].refs_after, 3u) << "and none of the second's";
  EXPECT_EQ(side[1].entries[2], 0u);
  EXPECT_EQ(side[0].entries[2], 2u);
  EXPECT_EQ(auto_ctx(side[0].ctx->evaluator).variant_count(), 0u);
  EXPECT_EQ(auto_ctx(side[1].ctx->evaluator).variant_count(), 1u);
  EXPECT_EQ(obj_count(side[0].ctx.get(), 1) + obj_count(side[0].ctx.get(), 2), 0u);
  // The second's registries released as its end does it: the references
  // and the text go, the object variable's own reference stays with its
  // table.
  AUTO_CTX& second = auto_ctx(side[1].ctx->evaluator);
  obj_registries_release(side[1].ctx.get());
  EXPECT_EQ(second.handle_refs(side[1].handle), 1u);
  EXPECT_EQ(second.variant_count(), 0u);
  EXPECT_EQ(obj_count(side[1].ctx.get(), 1) + obj_count(side[1].ctx.get(), 2), 0u);
  EXPECT_EQ(provider_live(), 2);
  // A context that ends holding entries releases them with everything else.
  BLOB_TYPE c, d;
  handed_in(*side[1].ctx, side[1].handle, &c);
  stored_in(*side[1].ctx, u"left", &d);
  EXPECT_EQ(obj_count(side[1].ctx.get(), 1), 1u);
  EXPECT_EQ(obj_count(side[1].ctx.get(), 2), 1u);
  side[0].ctx.reset();
  side[1].ctx.reset();
  EXPECT_EQ(provider_live(), 0);
}

// What a field value holds, by its kind: a COM handle (1), a VARIANT id (2),
// a reference counted by the context's registry (3, the Java bridge's
// handles); a plain BLOB holds nothing.
TEST_F(ComCollect, AFieldValueNamesWhatItHoldsByItsKind) {
  struct CASE {
    uint8_t kind;
    uint32_t key1, key2;
    int32_t held_kind;
    uintptr_t identity;
  } cases[] = {
      {BLOB_KIND_COM_OBJECT, 7, 0, 1, 7},
      {BLOB_KIND_VARIANT, 0, 9, 2, 9},
      {BLOB_KIND_COUNTED, 5, 0, 3, 5},
      {BLOB_KIND_COUNTED, 0, 0, 0, 0},
      {0, 4, 4, 0, 0},
  };
  for (const CASE& c : cases) {
    BLOB_TYPE b;
    b.kind = c.kind;
    b.key1 = c.key1;
    b.key2 = c.key2;
    FIELD_RT f{};
    f.value = &b;
    std::vector<OBJ_HELD> held;
    com_objects_held(owner.get(), f, &held);
    if (!c.held_kind) {
      EXPECT_TRUE(held.empty()) << int{c.kind};
      continue;
    }
    ASSERT_EQ(held.size(), 1u) << int{c.kind};
    EXPECT_EQ(held[0].kind, c.held_kind);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(held[0].object), c.identity);
  }
}

TEST_F(ComCollect, ClassNamesForTheRuntime) {
  uint8_t bytes[16];
  bytes[0] = 0x01; bytes[1] = 0xE0; bytes[2] = 0xA7; bytes[3] = 0x51;
  bytes[4] = 0x11; bytes[5] = 0x7A; bytes[6] = 0x0D; bytes[7] = 0x4C;
  const uint8_t tail[8] = {0x9E, 0x11, 0, 0, 0, 0, 0, 0x01};
  std::memcpy(bytes + 8, tail, 8);
  char name[64];
  EXPECT_EQ(com_class_name_of(bytes, name, sizeof name), 14);
  EXPECT_STREQ(name, "Quarn.AutoTest");
  bytes[0] = 0x02;
  EXPECT_EQ(com_class_name_of(bytes, name, sizeof name), 0);
}

#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "props/tables/prop_ids.h"
#include "rt/task/rt_task.h"

namespace {

// An object field the task creates, of the test class (by class id) or of none.
struct OBJECT_FIELD {
  FLD_DEF fld{};
  BLOB_TYPE value;
  uint8_t null_flag = 1;
  explicit OBJECT_FIELD(bool with_class, int32_t instantiation = 1) {
    fld_def_init(&fld, 'O');
    std::snprintf(fld.name, sizeof fld.name, "%s", "Tester");
    fld.field_style = 2;
    fld.obj_instansiation = instantiation;
    if (!with_class) return;
    auto* c = prop_new_rec<PROP_COM_CLASS>();
    const uint8_t id[16] = {0x01, 0xE0, 0xA7, 0x51, 0x11, 0x7A, 0x0D, 0x4C, 0x9E, 0x11, 0, 0, 0, 0, 0, 0x01};
    std::memcpy(c->guid, id, 16);
    PROP_ENTRY* e = fld.props->PropById(PROP_TYPE_COM_CLASS);
    if (e) e->SetObj(c, true, fld.props);
  }
  ~OBJECT_FIELD() { fld_def_free(&fld); }
};

}  // namespace

TEST_F(ComCollect, TheTaskCreatesItsObjectVariablesAtStartAndReleasesThemAtClose) {
  ASSERT_TRUE(OBJECT_FIELD(true).fld.props->PropExists(PROP_TYPE_COM_CLASS));
  OBJECT_FIELD made(true), by_caller(true, 2), no_class(false);
  FIELD_RT recs[4]{};
  OBJECT_FIELD* fields[3] = {&made, &by_caller, &no_class};
  for (int k = 0; k < 3; ++k) {
    recs[k + 1].def = &fields[k]->fld;
    recs[k + 1].value = &fields[k]->value;
    recs[k + 1].null_flag = &fields[k]->null_flag;
  }
  RT_TASK rt;
  rt_task_fields_set(rt, recs, 3);
  com_field_objects_create(owner.get(), &rt);
  EXPECT_EQ(made.value.kind, BLOB_KIND_COM_OBJECT);
  ASSERT_NE(made.value.key1, 0u);
  EXPECT_EQ(made.null_flag, 0);
  EXPECT_EQ(by_caller.value.key1, 0u);  // passed by the caller: not made here
  EXPECT_EQ(no_class.value.key1, 0u);
  EXPECT_EQ(provider_live(), 1);
  EXPECT_TRUE(std::any_of(log_lines().begin(), log_lines().end(), [](const std::string& l) {
    return l == "COM Create - Name: Tester, Result: Success, Object handle: 0x00000001 (1)";
  }));
  // The object answers a call through the handle the variable holds.
  SLOT_OPERANDS ops;
  ops.add(VT_VARIANT, VARIANT{});
  COM_CALL c;
  c.kind = 'G';
  c.handle = made.value.key1;
  c.member = "Name";
  c.operands = &ops;
  EXPECT_EQ(com_call_run(owner->evaluator, c), S_OK);
  EXPECT_EQ(text_of(ops.slots[0].value), u"initial");
  com_field_objects_release(owner.get(), &rt);
  EXPECT_EQ(made.value.key1, 0u);
  EXPECT_EQ(provider_live(), 0);
  rt_task_fields_set(rt, nullptr, 0);
}
