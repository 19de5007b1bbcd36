// Copying a form's property list (what a task call does with each form of
// the task) and making a fresh list of a type, beside the same entries in a
// std::vector and a std::unordered_map of plain records (id, expression
// number, number, std::string text) copied by their copy constructors.
// "packed": the copy through the packed form, as the list copied before.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "props/list/prop_list.h"
#include "support/props_random.h"

namespace {

struct PLAIN_ENTRY {
  int32_t id = 0;
  int32_t aux = 0;
  uint64_t number = 0;
  std::string text;
};

struct LISTS {
  PROP_LIST made{MODEL_FORM_GUI0};    // as a new form is made: a name, the rest fresh
  PROP_LIST filled{MODEL_FORM_GUI0};  // every stored entry with a value
  std::vector<PLAIN_ENTRY> made_vec, filled_vec;
  std::unordered_map<int32_t, PLAIN_ENTRY> made_map, filled_map;
  LISTS() {
    made.PropById(PROP_TYPE_NAME)->SetStr("Order lines", &made);
    PROPS_RANDOM rnd(42);
    rnd.fill_list(&filled);
    plain(made, made_vec, made_map);
    plain(filled, filled_vec, filled_map);
  }
  static void plain(const PROP_LIST& l, std::vector<PLAIN_ENTRY>& v, std::unordered_map<int32_t, PLAIN_ENTRY>& m) {
    for (int32_t s = 0; s < l.Count(); ++s) {
      const PROP_ENTRY* e = l.Entry(s);
      PLAIN_ENTRY p{e->id, e->aux, 0, {}};
      if (e->Kind() == PVK_TEXT && e->GetStr())
        p.text = e->GetStr();
      else if (e->Kind() != PVK_TEXT)
        p.number = e->value;
      v.push_back(p);
      m.emplace(e->Id(), p);
    }
  }
};

LISTS& lists() {
  static LISTS l;
  return l;
}

void copy_list(benchmark::State& state, const PROP_LIST& source) {
  for (auto _ : state) {
    PROP_LIST copy;
    copy.CopyFrom(&source);
    benchmark::DoNotOptimize(copy.Entry(0));
  }
}

// The copy as it was made before: a fresh list, the source packed, the
// bytes unpacked into the list.
void copy_packed(benchmark::State& state, const PROP_LIST& source) {
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    PROP_LIST copy;
    copy.SetModelType(source.ModelType(), false, PROP_MODE_DEFAULT);
    buf.resize(static_cast<std::size_t>(source.PackSize()));
    source.Pack(buf.data());
    copy.Unpack(buf.data(), buf.size());
    benchmark::DoNotOptimize(copy.Entry(0));
  }
}

void BM_list_copy_made(benchmark::State& state) { copy_list(state, lists().made); }
BENCHMARK(BM_list_copy_made);
void BM_list_copy_made_packed(benchmark::State& state) { copy_packed(state, lists().made); }
BENCHMARK(BM_list_copy_made_packed);
void BM_vector_copy_made(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<PLAIN_ENTRY> copy(lists().made_vec);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_vector_copy_made);
void BM_unordered_map_copy_made(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<int32_t, PLAIN_ENTRY> copy(lists().made_map);
    benchmark::DoNotOptimize(copy.size());
  }
}
BENCHMARK(BM_unordered_map_copy_made);

void BM_list_copy_filled(benchmark::State& state) { copy_list(state, lists().filled); }
BENCHMARK(BM_list_copy_filled);
void BM_list_copy_filled_packed(benchmark::State& state) { copy_packed(state, lists().filled); }
BENCHMARK(BM_list_copy_filled_packed);
void BM_vector_copy_filled(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<PLAIN_ENTRY> copy(lists().filled_vec);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_vector_copy_filled);
void BM_unordered_map_copy_filled(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<int32_t, PLAIN_ENTRY> copy(lists().filled_map);
    benchmark::DoNotOptimize(copy.size());
  }
}
BENCHMARK(BM_unordered_map_copy_filled);

// A fresh list of the form type beside a vector of as many plain records
// with the ids filled in.
void BM_list_fresh(benchmark::State& state) {
  for (auto _ : state) {
    PROP_LIST l(MODEL_FORM_GUI0);
    benchmark::DoNotOptimize(l.Entry(0));
  }
}
BENCHMARK(BM_list_fresh);
void BM_vector_fresh(benchmark::State& state) {
  const std::vector<PLAIN_ENTRY>& ids = lists().made_vec;
  for (auto _ : state) {
    std::vector<PLAIN_ENTRY> v(ids.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i].id = ids[i].id;
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_vector_fresh);

}  // namespace

