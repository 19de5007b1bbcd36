// The runtime's collection through the automation registries: an object
// field's value names what it holds, and a collection releases the
// references no held value keeps; the COM class names for the runtime.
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
