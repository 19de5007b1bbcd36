// The runtime's collection through the automation registries: an object
// field's value names what it holds, and a collection releases the
// references no held value keeps; the COM class names for the runtime.
#include <algorithm>

#include "auto_fixture.h"
#include "integration/auto/com_collect.h"
#include "integration/auto/com_values.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/task_inst.h"

using namespace w32;

namespace {

class ComCollect : public AutoTest {
 protected:
  void TearDown() override {
    auto_ctx_release(owner->evaluator);
    AutoTest::TearDown();
  }
  // A call handing back the object into a BLOB of an object field.
  void handed(uint32_t h, BLOB_TYPE* blob) {
    IDispatch* o = auto_ctx(owner->evaluator).handle_object(h);
    o->AddRef();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = o;
    COM_BLOB_FIELD f;
    f.style = COM_STYLE_OBJECT;
    f.instantiation = COM_INSTANTIATE_FROM_CALLS;
    ASSERT_EQ(variant_to_blob(owner->evaluator, &v, &f, blob, 0), 0);
  }
  // What obj_collect does for the fields given.
  void collect(const std::vector<const BLOB_TYPE*>& fields) {
    OBJ_REGISTRY* regs[3] = {nullptr, com_registry(owner.get(), 1), com_registry(owner.get(), 2)};
    bool began[3] = {false, false, false};
    for (int k = 1; k <= 2; ++k) began[k] = regs[k] && regs[k]->begin(regs[k]->self);
    for (const BLOB_TYPE* b : fields) {
      FIELD_RT f{};
      f.value = const_cast<BLOB_TYPE*>(b);
      std::vector<OBJ_HELD> held;
      com_objects_held(owner.get(), f, &held);
      for (const OBJ_HELD& h : held)
        if (h.kind >= 1 && h.kind <= 2 && began[h.kind]) regs[h.kind]->mark(regs[h.kind]->self, h.object);
    }
    for (int k = 1; k <= 2; ++k)
      if (began[k]) regs[k]->sweep(regs[k]->self);
  }
  std::unique_ptr<GCTX> owner = std::make_unique<GCTX>(9.0);
};

}  // namespace

TEST_F(ComCollect, ACollectionReleasesWhatNoFieldHolds) {
  EXPECT_EQ(com_registry(owner.get(), 1), nullptr);  // nothing held yet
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
  EXPECT_EQ(com_registry(owner.get(), 3), nullptr);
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
