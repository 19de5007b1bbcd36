// A property lookup that resolves through two models, beside a lookup in a
// std::unordered_map of the same number of properties; and an own entry.
#include <benchmark/benchmark.h>

#include <unordered_map>

#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "props/props_services.h"

namespace {

MODEL g_models[2];

// Object numbers start at 1, so object 1 is g_models[0] and object 2 is g_models[1]; every other
// number gives null. r must not be null.
MODEL* find_model(const OBJ_REF* r) {
  return r->comp.obj >= 1 && r->comp.obj <= 2 ? &g_models[r->comp.obj - 1] : nullptr;
}

struct SETUP {
  PROP_LIST list{MODEL_CTRL_GUI0_EDIT};
  // The member list is constructed before this body runs, so find_model is installed only after
  // the list exists but before a model reference is set.
  SETUP() {
    PROPS_SERVICES s;
    s.model_find = find_model;
    props_services_set(s);
    model_defaults().build_type_lists();
    for (MODEL& m : g_models) m.props()->SetModelType(MODEL_CTRL_GUI0_EDIT, false, PROP_MODE_DEFAULT);
    // list -> model 1 -> model 2, which holds the font.
    OBJ_REF r = OBJ_REF::make();
    // Object 2 is g_models[1], so the first model refers to the second; r is then reused with
    // object 1 to point the list at g_models[0].
    r.comp = {2, COMP_OWN};
    g_models[0].props()->SetModelRef(&r, false);
    g_models[1].props()->PropById(PROP_TYPE_FONT)->SetInt(7, g_models[1].props());
    r.comp = {1, COMP_OWN};
    list.SetModelRef(&r, false);
    list.PropById(PROP_TYPE_WIDTH)->SetInt(9, &list);
  }
};

// Built on the first call and shared by the benchmarks, which call it ahead of their timed loops.
SETUP& setup() {
  static SETUP s;
  return s;
}

void BM_PropById_through_two_models(benchmark::State& state) {
  PROP_LIST& l = setup().list;
  for (auto _ : state) benchmark::DoNotOptimize(l.PropById(PROP_TYPE_FONT, true)->GetWord());
}
BENCHMARK(BM_PropById_through_two_models);

void BM_PropById_own(benchmark::State& state) {
  PROP_LIST& l = setup().list;
  for (auto _ : state) benchmark::DoNotOptimize(l.PropById(PROP_TYPE_WIDTH, true)->GetWord());
}
BENCHMARK(BM_PropById_own);

void BM_unordered_map_find(benchmark::State& state) {
  std::unordered_map<int32_t, uint32_t> map;
  // Maps each entry's property id to its position in the list. The timed find reads second without
  // comparing against end, so the list must have a PROP_TYPE_FONT entry.
  for (int32_t s = 0; s < setup().list.Count(); ++s) map[setup().list.Entry(s)->Id()] = static_cast<uint32_t>(s);
  for (auto _ : state) benchmark::DoNotOptimize(map.find(PROP_TYPE_FONT)->second);
}
BENCHMARK(BM_unordered_map_find);

}  // namespace

