// The store of a value into a task field on a real task tree of a real
// context: the store and its announcement at the field's level, object
// fields keeping a copy of their own with what it refers to, COM object
// fields by their class, nulls and text fields cut or padded.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/core/blob.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "props/tables/prop_ids.h"
#include "rt/ops/op_store.h"
#include "rt/task/task_tree.h"
#include "rt/ops/ops_rig.h"

namespace {

// A change is announced through the runtime's change notice, which marks
// the field changed in the instance of the task current at the notice.
using FIELDS = std::vector<int32_t>;

class VarStore : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& b : blobs_) blob_free_data(b.get(), 1);
  }

  // Field `field` of t becomes an object field of the style, with the COM
  // class whose last byte is class_byte (0: none).
  BLOB_TYPE& object_field(RIG_TASK& t, int32_t field, int32_t style, uint8_t class_byte = 0) {
    auto d = std::make_unique<FLD_DEF>();
    fld_def_init(d.get(), 'O');
    d->field_style = style;
    if (class_byte) {
      auto* c = prop_new_rec<PROP_COM_CLASS>();
      std::memset(c->guid, 0, sizeof c->guid);
      c->guid[0] = 0x51;
      c->guid[15] = class_byte;
      PROP_ENTRY* e = d->props->PropById(PROP_TYPE_COM_CLASS);
      if (e) e->SetObj(c, true, d->props);
    }
    blobs_.push_back(std::make_unique<BLOB_TYPE>());
    t.recs[field].def = d.get();
    t.recs[field].value = blobs_.back().get();
    t.fdefs.push_back(std::move(d));
    return *blobs_.back();
  }
  static void fill(BLOB_TYPE& b, const std::string& text, uint8_t kind, uint32_t key1, uint32_t key2 = 0) {
    blob_free_data(&b, 1);
    b.length = static_cast<uint32_t>(text.size());
    blob_alloc_data(&b);
    if (!text.empty()) std::memcpy(b.data, text.data(), text.size());
    b.kind = kind;
    b.key1 = key1;
    b.key2 = key2;
  }
  static std::string bytes(const BLOB_TYPE& b) {
    return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
  }
  BLOB_TYPE& owned() {
    blobs_.push_back(std::make_unique<BLOB_TYPE>());
    return *blobs_.back();
  }

  OPS_RIG rig;
  std::vector<std::unique_ptr<BLOB_TYPE>> blobs_;
};

// A counted object reference (a Java object's) stored into a plain object
// field of the parent keeps its kind and key, in a copy of its own, and the
// change is announced in the parent; the child stays the selected level.
TEST_F(VarStore, AnObjectReferenceStoredIntoTheParentKeepsWhatItRefersTo) {
  RIG_TASK& parent = rig.open('B', {RIG_VAR('N'), RIG_VAR('N')});
  parent.instance_give();
  BLOB_TYPE& target = object_field(parent, 2, 0);
  parent.nulls[1] = 1;
  RIG_TASK& child = rig.open('B', {RIG_VAR('N')});
  child.instance_give();
  const int32_t level = rig.ctx.tree.selected_level();
  BLOB_TYPE& ref = owned();
  fill(ref, "qtest.Sample (ref#5)", BLOB_KIND_COUNTED, 5);

  ASSERT_EQ(op_var_store(rig.rt, 1, 2, &ref, static_cast<int32_t>(sizeof ref), 0, 1), 1);
  EXPECT_EQ(target.kind, BLOB_KIND_COUNTED);
  EXPECT_EQ(target.key1, 5u);
  EXPECT_EQ(bytes(target), "qtest.Sample (ref#5)");
  EXPECT_NE(target.data, ref.data);  // a copy: either may go first
  EXPECT_EQ(parent.nulls[1], 0);
  EXPECT_EQ(parent.recs[2].flags & 3, 3);
  EXPECT_EQ(parent.st().rec_modified, 1);
  EXPECT_EQ(child.st().rec_modified, 0);
  EXPECT_EQ(parent.changes_take(), FIELDS{2});
  EXPECT_EQ(child.changes_take(), FIELDS{});
  EXPECT_EQ(rig.ctx.tree.selected_level(), level);
  EXPECT_EQ(rig.ctx.tree.cur.rt, &child.rt);

  // The source released first leaves the field whole.
  blob_free_data(&ref, 1);
  EXPECT_EQ(bytes(target), "qtest.Sample (ref#5)");
  EXPECT_EQ(target.key1, 5u);
}

// A null, or a value that is no blob, releases the field's data and makes
// it null; plain data replaces a reference's bytes.
TEST_F(VarStore, ANullObjectValueReleasesTheFieldsData) {
  RIG_TASK& t = rig.open('B', {RIG_VAR('N')});
  t.instance_give();
  BLOB_TYPE& target = object_field(t, 1, 0);
  fill(target, "old", BLOB_KIND_DATA, 0);
  BLOB_TYPE& v = owned();
  fill(v, "new", BLOB_KIND_DATA, 0);
  ASSERT_EQ(op_var_store(rig.rt, 0, 1, &v, static_cast<int32_t>(sizeof v), 1, 0), 1);
  EXPECT_EQ(target.data, nullptr);
  EXPECT_EQ(target.length, 0u);
  EXPECT_EQ(t.nulls[0], 1);
  EXPECT_EQ(t.changes_take(), FIELDS{1});  // each store announces its change
  ASSERT_EQ(op_var_store(rig.rt, 0, 1, &v, static_cast<int32_t>(sizeof v), 0, 0), 1);
  EXPECT_EQ(bytes(target), "new");
  EXPECT_EQ(t.nulls[0], 0);
  EXPECT_EQ(t.changes_take(), FIELDS{1});
  const char text[] = "short";
  ASSERT_EQ(op_var_store(rig.rt, 0, 1, text, 5, 0, 0), 1);
  EXPECT_EQ(target.data, nullptr);
  EXPECT_EQ(t.nulls[0], 1);
  EXPECT_EQ(t.changes_take(), FIELDS{1});
}

// COM object fields: without a source field the value is copied; with one,
// only objects of the same known class pass (COM objects between fields of
// style 2: the value; VARIANTs: the VARIANT id and kind).
TEST_F(VarStore, ComObjectFieldsTakeReferencesOfTheirOwnClass) {
  RIG_TASK& t = rig.open('B', {RIG_VAR('N'), RIG_VAR('N'), RIG_VAR('N'), RIG_VAR('N')});
  BLOB_TYPE& target = object_field(t, 1, 2, 0x01);
  BLOB_TYPE& same = object_field(t, 2, 2, 0x01);
  BLOB_TYPE& other = object_field(t, 3, 2, 0x02);
  BLOB_TYPE& variant = object_field(t, 4, 3, 0x01);
  fill(target, "", BLOB_KIND_REF1, 11);
  fill(same, "", BLOB_KIND_REF1, 12);
  fill(other, "", BLOB_KIND_REF1, 13);

  // No source field: a copy.
  ASSERT_EQ(op_var_store(rig.rt, 0, 1, &other, static_cast<int32_t>(sizeof other), 0, 0), 1);
  EXPECT_EQ(target.key1, 13u);
  // Another class: nothing.
  fill(target, "", BLOB_KIND_REF1, 11);
  op_var_store(rig.rt, 0, 1, &other, static_cast<int32_t>(sizeof other), 0, 0, &t.recs[3]);
  EXPECT_EQ(target.key1, 11u);
  // The same class: the object.
  op_var_store(rig.rt, 0, 1, &same, static_cast<int32_t>(sizeof same), 0, 0, &t.recs[2]);
  EXPECT_EQ(target.key1, 12u);
  EXPECT_EQ(target.kind, BLOB_KIND_REF1);

  // VARIANTs of the same class: the id and kind only.
  fill(variant, "", BLOB_KIND_REF2, 0, 7);
  BLOB_TYPE& into = object_field(t, 1, 3, 0x01);
  fill(into, "keep", BLOB_KIND_REF2, 0, 3);
  op_var_store(rig.rt, 0, 1, &variant, static_cast<int32_t>(sizeof variant), 0, 0, &t.recs[4]);
  EXPECT_EQ(into.key2, 7u);
  EXPECT_EQ(into.kind, BLOB_KIND_REF2);
  EXPECT_EQ(bytes(into), "keep");
}

// Text is blank-padded to the field's size or cut to it; a field that does
// not exist takes nothing.
TEST_F(VarStore, TextIsPaddedOrCutToTheFieldsSize) {
  RIG_TASK& t = rig.open('B', {RIG_VAR('A', 6, "xxxxxx")});
  t.instance_give();
  ASSERT_EQ(op_var_store(rig.rt, 0, 1, "ab", 2, 0, 0), 1);
  EXPECT_EQ(t.text(1), "ab    ");
  EXPECT_EQ(t.changes_take(), FIELDS{1});
  ASSERT_EQ(op_var_store(rig.rt, 0, 1, "abcdefghij", 10, 0, 0), 1);
  EXPECT_EQ(t.text(1), "abcdef");
  EXPECT_EQ(t.changes_take(), FIELDS{1});
  EXPECT_EQ(op_var_store(rig.rt, 0, 2, "ab", 2, 0, 0), 0);
  EXPECT_EQ(op_var_store(rig.rt, 1, 1, "ab", 2, 0, 0), 0);
  EXPECT_EQ(t.changes_take(), FIELDS{});  // a store that took nothing announces nothing
}

}  // namespace
