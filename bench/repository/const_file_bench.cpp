// Loading the constant file and fetching its texts, beside the same texts in
// a std::unordered_map<int, std::string> read from the authored sources.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "base/hooks/const_access.h"
#include "const_builder/const_writer.h"
#include "repository/const_file.h"
#include "support/const_file_setting.h"

namespace {

const CONST_CONTENTS& sources() {
  static CONST_CONTENTS c;
  static const bool ok = [] {
    std::string error;
    return const_sources_read(QUARN_CONST_SOURCES, &c, &error);
  }();
  (void)ok;
  return c;
}

std::vector<int32_t> numbers() {
  std::vector<int32_t> v;
  for (const auto& [n, t] : sources().texts) v.push_back(n);
  return v;
}

void BM_ConstFileLoad(benchmark::State& state) {
  CONST_FILE_SETTING setting(QUARN_CONST_FILE);
  for (auto _ : state) {
    benchmark::DoNotOptimize(const_file_load());
    const_file_unload();
  }
}
BENCHMARK(BM_ConstFileLoad);

// The map built from the same sources: what a loader of a plain text table
// would do.
void BM_MapLoad(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<int, std::string> m;
    m.reserve(sources().texts.size());
    for (const auto& [n, t] : sources().texts) m.emplace(n, t);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_MapLoad);

void BM_ConstMsgGet(benchmark::State& state) {
  CONST_FILE_SETTING setting(QUARN_CONST_FILE);
  const_file_load();
  const std::vector<int32_t> ns = numbers();
  char buf[256];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(const_msg_get(buf, ns[i]));
    if (++i == ns.size()) i = 0;
  }
  const_file_unload();
}
BENCHMARK(BM_ConstMsgGet);

void BM_MapGet(benchmark::State& state) {
  std::unordered_map<int, std::string> m;
  for (const auto& [n, t] : sources().texts) m.emplace(n, t);
  const std::vector<int32_t> ns = numbers();
  char buf[256];
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& t = m.find(ns[i])->second;
    t.copy(buf, t.size());
    buf[t.size()] = 0;
    benchmark::DoNotOptimize(buf);
    if (++i == ns.size()) i = 0;
  }
}
BENCHMARK(BM_MapGet);

}  // namespace

