// INI file layer: key lookups (a hit, a key of a missing section) and the
// first open of a large file, beside a std::unordered_map lookup.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>

#include "settings/ini/ini_file.h"

namespace {

// A scratch folder, removed at exit.
struct SCRATCH {
  std::string dir;
  SCRATCH() {
    char templ[] = "/tmp/ini_bench_XXXXXX";
    if (::mkdtemp(templ)) dir = templ;
  }
  ~SCRATCH() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// A file of `sections` sections of `keys` entries each; its path.
std::string make_file(int sections, int keys) {
  static SCRATCH scratch;
  const std::string path = scratch.dir + "/s" + std::to_string(sections) + "_k" + std::to_string(keys) + ".ini";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int s = 0; s < sections; ++s) {
    out << "[SECTION_" << s << "]\r\n";
    for (int k = 0; k < keys; ++k) out << "Key_" << k << " = v" << k << "." << s << "\r\n";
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
  if (ini_read(section.c_str(), key.c_str(), buffer, sizeof buffer) == 0) state.SkipWithError("key not found");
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
  auto text = [](const char* format, int a, int b) {
    char out[64];
    std::snprintf(out, sizeof out, format, a, b);
    return std::string(out);
  };
  std::unordered_map<std::string, std::string> map;
  for (int s = 0; s < sections; ++s)
    for (int k = 0; k < keys; ++k) map[text("SECTION_%d]KEY_%d", s, k)] = text("v%d.%d", k, s);
  const std::string key = text("SECTION_%d]KEY_%d", sections / 2, keys / 2);
  for (auto _ : state) benchmark::DoNotOptimize(map.find(key));
}
BENCHMARK(BM_UnorderedMapLookup)->Args({40, 50})->Args({200, 100});

// The first open reads the whole file, and the first lookup after it
// (timed with it) finds its way into the lines; the last close, which frees
// them, is not timed.
void BM_IniOpen(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0)), keys = static_cast<int>(state.range(1));
  use_file(make_file(sections, keys));
  const std::string section = "SECTION_" + std::to_string(sections - 1);
  char buffer[64];
  for (auto _ : state) {
    ini_open(0);
    if (ini_read(section.c_str(), "Key_1", buffer, sizeof buffer) == 0) state.SkipWithError("key not found");
    state.PauseTiming();
    ini_close();
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(sections) * (keys + 2);
  ini_reset();
}
BENCHMARK(BM_IniOpen)->Args({100, 998})->Args({200, 998})->Args({1000, 998})->Unit(benchmark::kMillisecond);

}  // namespace

