// FileListGet's listing of a tree of 2,730 files (depth 4, three
// subdirectories per directory, ten files each), beside the walk a user
// would otherwise write with std::filesystem::recursive_directory_iterator
// (no ordering, names gathered into a vector of strings).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builtins/file/file_funcs.h"
#include "builtins/vec/vector_val.h"

namespace fs = std::filesystem;

namespace {

struct TREE {
  fs::path root;
  TREE() {
    root = fs::temp_directory_path() / ("quarn_file_bench_" + std::to_string(::getpid()));
    grow(root, 0);
  }
  ~TREE() { fs::remove_all(root); }
  static void grow(const fs::path& dir, int depth) {
    fs::create_directories(dir);
    // Names appended piece by piece: "literal" + std::string draws a false -Wrestrict from g++ 12.
    for (int j = 0; j < 10; ++j) {
      std::string name = "file";
      name += std::to_string(j);
      name += j % 2 ? ".txt" : ".dat";
      std::ofstream(dir / name);
    }
    if (depth < 4)
      for (int k = 0; k < 3; ++k) {
        std::string name = "d";
        name += std::to_string(k);
        grow(dir / name, depth + 1);
      }
  }
};

const TREE& tree() {
  static TREE t;
  return t;
}

void BM_FileListGet(benchmark::State& state) {
  const std::string root = tree().root.string();
  for (auto _ : state) {
    VECTOR_VAL v;
    file_list_build(v, root, "*.txt|*.dat", true);
    benchmark::DoNotOptimize(v.cell_count());
  }
}
BENCHMARK(BM_FileListGet)->Unit(benchmark::kMillisecond);

void BM_StdRecursiveIterator(benchmark::State& state) {
  const fs::path root = tree().root;
  for (auto _ : state) {
    std::vector<std::string> names;
    for (const char* ext : {".txt", ".dat"})
      for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ext) names.push_back(e.path().lexically_relative(root).string());
    benchmark::DoNotOptimize(names.size());
  }
}
BENCHMARK(BM_StdRecursiveIterator)->Unit(benchmark::kMillisecond);

}  // namespace

