// INI file layer: key lookups (a hit, a key of a missing section) and the
// first open of a large file, beside a std::unordered_map lookup.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_map>

#include "settings/ini/ini_file.h"

namespace {

// A file of `sections` sections of `keys` entries each; its path.
std::string make_file(int sections, int keys) {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/ini_bench_XXXXXX";
    dir = ::mkdtemp(templ);
  }
  const std::string path = dir + "/s" + std::to_string(sections) + "_k" + std::to_string(keys) + ".ini";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int s = 0; s < sections; ++s) {
    out << "[SECTION_" << s << "]\r\n";
    for (int k = 0; k < keys; ++k) out << "Key_" << k << " = value of key " << k << " in " << s << "\r\n";
    out << "\r\n";
  }
  return path;
}

void use_file(const std::string& path) {
  ini_reset();
  std::string option = "/INI=" + path;
  ini_take_file_option(option.data());
}

// A key in the middle of a section in the middle of the file.
void BM_IniLookupHit(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0)), keys = static_cast<int>(state.range(1));
  use_file(make_file(sections, keys));
  ini_open(0);
  const std::string section = "section_" + std::to_string(sections / 2);
  const std::string key = "KEY_" + std::to_string(keys / 2);
  char buffer[128];
  for (auto _ : state) benchmark::DoNotOptimize(ini_read(section.c_str(), key.c_str(), buffer, sizeof buffer));
  ini_close();
  ini_reset();
}
BENCHMARK(BM_IniLookupHit)->Args({40, 50})->Args({200, 100});

void BM_IniLookupMissingSection(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0)), keys = static_cast<int>(state.range(1));
  use_file(make_file(sections, keys));
  ini_open(0);
  char buffer[128];
  for (auto _ : state) benchmark::DoNotOptimize(ini_read("NO_SUCH_SECTION", "Key_1", buffer, sizeof buffer));
  ini_close();
  ini_reset();
}
BENCHMARK(BM_IniLookupMissingSection)->Args({40, 50})->Args({200, 100});

// The yardstick: a hash map of "section]key" to value, looked up by a key
// already folded to one case.
void BM_UnorderedMapLookup(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0)), keys = static_cast<int>(state.range(1));
  std::unordered_map<std::string, std::string> map;
  for (int s = 0; s < sections; ++s)
    for (int k = 0; k < keys; ++k)
      map["SECTION_" + std::to_string(s) + "]KEY_" + std::to_string(k)] =
          "value of key " + std::to_string(k) + " in " + std::to_string(s);
  const std::string key = "SECTION_" + std::to_string(sections / 2) + "]KEY_" + std::to_string(keys / 2);
  for (auto _ : state) benchmark::DoNotOptimize(map.find(key));
}
BENCHMARK(BM_UnorderedMapLookup)->Args({40, 50})->Args({200, 100});

// The first open reads and indexes the whole file; the last close frees it.
void BM_IniOpen(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0)), keys = static_cast<int>(state.range(1));
  use_file(make_file(sections, keys));
  for (auto _ : state) {
    ini_open(0);
    ini_close();
  }
  state.counters["lines"] = static_cast<double>(sections) * (keys + 2);
  ini_reset();
}
BENCHMARK(BM_IniOpen)->Args({100, 998})->Args({200, 998})->Args({1000, 998})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
