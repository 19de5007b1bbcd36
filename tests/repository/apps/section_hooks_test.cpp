// What the applications layer answers the section layer: a field's model
// reference in the main application's stored numbering (component id and
// public id for a component's model, the model's id for an own one).
#include <gtest/gtest.h>

#include "apps_fixture.h"
#include "props/model/model.h"
#include "repository/apps/ctl_app.h"
#include "repository/apps/hooks.h"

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

class SectionHooks : public ::testing::Test {
 protected:
  void SetUp() override { table_reset(); }
};

TEST_F(SectionHooks, ModelReferencesAreStoredInTheMainApplicationsNumbering) {
  CTL_VEC& v = ctl_vec();
  const APP_SECTION_SERVICES& s = app_section_services();
  ASSERT_NE(s.model_ref_to_main, nullptr);
  // Only the main application open: the reference stays as it is.
  COMP_REF alone{2, 0};
  s.model_ref_to_main(&alone);
  EXPECT_EQ(alone.obj, 2);
  EXPECT_EQ(alone.comp, 0);

  v.lock();
  ASSERT_EQ(v.slot_take(), 1);
  v.unlock();
  CTL_APP* main = v.get_app(0);
  CTL_APP* parts = v.get_app(1);
  models_set(main, {{9, "Amount"}});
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
      {{2, global}, {801, 3}},       // the component's model at position 2: its public id
      {{1, COMP_OWN}, {9, COMP_OWN}},  // an own model at position 1: its id
      {{1, global}, {0, 3}},         // a model the component does not publish
  };
  for (const CASE& c : cases) {
    COMP_REF r = c.run_time;
    s.model_ref_to_main(&r);
    EXPECT_EQ(r.obj, c.stored.obj) << c.run_time.obj << "," << c.run_time.comp;
    EXPECT_EQ(r.comp, c.stored.comp) << c.run_time.obj << "," << c.run_time.comp;
  }
}

}  // namespace
