// A data file's fields packed by the section layer over the real
// application table: with the resolve flag a field's model reference is
// stored in the main application's numbering (component id and public id
// for a component's model, the model's id for an own one); the field in
// memory keeps its run-time reference.
#include <gtest/gtest.h>

#include <cstring>

#include "apps_fixture.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "repository/app/sections.h"
#include "repository/apps/ctl_app.h"

namespace {

using namespace apps_test;

void models_set(CTL_APP* a, const std::vector<std::pair<int32_t, const char*>>& models) {
  MODEL_VEC& v = a->sec.models.models();
  v.splice(0, 0, static_cast<uint32_t>(models.size()));
  for (std::size_t i = 0; i < models.size(); ++i) {
    v[static_cast<uint32_t>(i)].set_id(models[i].first);
    v[static_cast<uint32_t>(i)].set_name(models[i].second);
    v[static_cast<uint32_t>(i)].set_lookup_name(models[i].second);
  }
  a->sec.models.refresh_hdr();
}

// A detail whose fields have these model references (run-time form).
struct FIELDS {
  DSRC_DEF d{};
  explicit FIELDS(const std::vector<COMP_REF>& refs) {
    d.field_count = static_cast<int32_t>(refs.size());
    d.fields = dsrc_def_alloc_fields(d.field_count);
    for (std::size_t i = 0; i < refs.size(); ++i) {
      fld_def_set_attr_model(&d.fields[i], 'A', true);
      d.fields[i].props->ModelRef()->comp = refs[i];
    }
  }
  ~FIELDS() {
    int32_t n = d.field_count;
    if (d.fields) dsrc_def_free_fields(&d.fields, &n);
  }
  COMP_REF ref(int32_t i) const { return d.fields[i].props->ModelRef()->comp; }
};

// The references a packed form holds, read back without resolving.
std::vector<COMP_REF> packed_refs(const FIELDS& from, const std::vector<uint8_t>& packed) {
  DSRC_DEF back{};
  back.field_count = from.d.field_count;
  std::memcpy(back.reserved166, from.d.reserved166, sizeof back.reserved166);
  std::vector<COMP_REF> out;
  EXPECT_TRUE(dsrc_fields_props_create(&back, packed.data(), packed.size()));
  for (int32_t i = 0; back.fields && i < back.field_count; ++i) out.push_back(back.fields[i].props->ModelRef()->comp);
  int32_t n = back.field_count;
  if (back.fields) dsrc_def_free_fields(&back.fields, &n);
  return out;
}

class FieldsPack : public ::testing::Test {
 protected:
  void SetUp() override { table_reset(); }
  void TearDown() override { table_reset(); }
};

TEST_F(FieldsPack, ModelReferencesAreStoredInTheMainApplicationsNumbering) {
  CTL_VEC& v = ctl_vec();
  CTL_APP* main = v.get_app(0);
  models_set(main, {{9, "Amount"}});
  {
    // Only the main application open: the references are packed as they are.
    FIELDS alone({{1, COMP_OWN}});
    dsrc_fields_size(&alone.d);
    const std::vector<COMP_REF> back = packed_refs(alone, dsrc_fields_pack(&alone.d, 0, 1));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].obj, 1);
    EXPECT_EQ(back[0].comp, COMP_OWN);
  }

  v.lock();
  ASSERT_EQ(v.slot_take(), 1);
  v.unlock();
  CTL_APP* parts = v.get_app(1);
  models_set(parts, {{40, "Money"}, {41, "Code"}});
  COMP_INFO info;
  info.id = 3;
  info.name = "Parts";
  info.item_add(COMP_KIND_MODEL, 801, "Code");
  comps_set(main, {&info});
  main->comp_at(0)->set_app_index(1);
  main->comp_info(0)->resolve_items(
      [parts](int32_t kind, const std::string& name) { return parts->obj_id_by_name(kind, name); });
  const int32_t global = main->comp_at(0)->comp_index();

  struct CASE {
    COMP_REF run_time, stored;
  } cases[] = {
      {{2, global}, {801, 3}},         // the component's model at position 2: its public id
      {{1, COMP_OWN}, {9, COMP_OWN}},  // an own model at position 1: its id
      {{1, global}, {0, 3}},           // a model the component does not publish
  };
  std::vector<COMP_REF> refs;
  for (const CASE& c : cases) refs.push_back(c.run_time);
  FIELDS f(refs);
  const int32_t run_time_size = dsrc_fields_size(&f.d);
  // Without the flag the run-time references are packed.
  const std::vector<uint8_t> plain = dsrc_fields_pack(&f.d, 0, 0);
  EXPECT_EQ(static_cast<int32_t>(plain.size()), run_time_size);
  const std::vector<COMP_REF> as_is = packed_refs(f, plain);
  const std::vector<uint8_t> stored = dsrc_fields_pack(&f.d, 0, 1);
  // The entry's word names what the record holds.
  EXPECT_EQ(dsrc_packed_fields_size(&f.d), static_cast<int32_t>(stored.size()));
  const std::vector<COMP_REF> back = packed_refs(f, stored);
  ASSERT_EQ(as_is.size(), std::size(cases));
  ASSERT_EQ(back.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const CASE& c = cases[i];
    EXPECT_EQ(as_is[i].obj, c.run_time.obj) << i;
    EXPECT_EQ(as_is[i].comp, c.run_time.comp) << i;
    EXPECT_EQ(back[i].obj, c.stored.obj) << i;
    EXPECT_EQ(back[i].comp, c.stored.comp) << i;
    // The field in memory keeps its run-time reference.
    EXPECT_EQ(f.ref(static_cast<int32_t>(i)).obj, c.run_time.obj) << i;
    EXPECT_EQ(f.ref(static_cast<int32_t>(i)).comp, c.run_time.comp) << i;
  }
}

}  // namespace
