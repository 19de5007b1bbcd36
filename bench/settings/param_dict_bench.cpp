// Named-value dictionary: lookups, sets and the packed form.
#include <benchmark/benchmark.h>

#include <cctype>

#include <string>
#include <unordered_map>
#include <vector>

#include "base/core/memory.h"
#include "settings/param_dict.h"

namespace {

void fill(PARAM_DICT& d, int n) {
  for (int i = 0; i < n; ++i) {
    const std::string name = "Param_" + std::to_string(i);
    const std::string value = "value number " + std::to_string(i * 7919);
    d.set(name.c_str(), static_cast<int32_t>(value.size()), value.data(), 'A', 0, 0, 0);
  }
}

void BM_Get(benchmark::State& state) {
  PARAM_DICT d;
  const int n = static_cast<int>(state.range(0));
  fill(d, n);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("param_" + std::to_string(i));
  std::size_t i = 0;
  for (auto _ : state) {
    void* value;
    benchmark::DoNotOptimize(d.get(names[i].c_str(), nullptr, &value, nullptr, nullptr));
    if (++i == names.size()) i = 0;
  }
}
BENCHMARK(BM_Get)->Arg(10)->Arg(100)->Arg(1000);

// The same lookups in the container a caller would otherwise pick.
void BM_GetStdUnorderedMap(benchmark::State& state) {
  std::unordered_map<std::string, std::string> d;
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) d["PARAM_" + std::to_string(i)] = "value number " + std::to_string(i * 7919);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("param_" + std::to_string(i));
  std::size_t i = 0;
  for (auto _ : state) {
    std::string upper = names[i];
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    benchmark::DoNotOptimize(d.find(upper));
    if (++i == names.size()) i = 0;
  }
}
BENCHMARK(BM_GetStdUnorderedMap)->Arg(10)->Arg(100)->Arg(1000);

// n new names into an empty dictionary.
void BM_Fill(benchmark::State& state) {
  for (auto _ : state) {
    PARAM_DICT d;
    fill(d, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(d.count);
  }
}
BENCHMARK(BM_Fill)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_SetReplace(benchmark::State& state) {
  PARAM_DICT d;
  fill(d, 100);
  for (auto _ : state) d.set("PARAM_50", 5, "fresh", 'A', 0, 0, 0);
}
BENCHMARK(BM_SetReplace);

void BM_Pack(benchmark::State& state) {
  PARAM_DICT d;
  fill(d, static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    BLOB_TYPE* b = d.pack();
    bytes = b->length;
    blob_free_data(b, 1);
    mem_release(b);
  }
  state.counters["packed_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Pack)->Arg(10)->Arg(100)->Arg(1000);

void BM_Unpack(benchmark::State& state) {
  PARAM_DICT d;
  fill(d, static_cast<int>(state.range(0)));
  BLOB_TYPE* b = d.pack();
  for (auto _ : state) {
    PARAM_DICT out;
    benchmark::DoNotOptimize(out.unpack(b));
  }
  blob_free_data(b, 1);
  mem_release(b);
}
BENCHMARK(BM_Unpack)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

