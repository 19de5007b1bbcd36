// FILE_TBL::read_line over a 100 MB text file beside std::getline on an
// std::ifstream. The file (CR LF lines of 0 to 120 characters) is made in a
// temporary folder of the benchmark's own and deleted at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "base/sys/file_tbl.h"
#include "support/startup_context.h"

namespace {

// 104,857,600 bytes, the least the test file will hold.
constexpr std::size_t FILE_BYTES = 100u << 20;

// Owns the temporary folder and the file in it: the constructor makes them, the destructor removes
// them.
struct TEXT_FILE {
  std::string dir;
  std::string path;
  TEXT_FILE() {
    // mkdtemp writes the folder's final name over the X characters, so this has to be a writable
    // array.
    char tmpl[] = "/tmp/quarn_file_bench_XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    path = dir + "/lines.txt";
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> len(0, 120), ch('a', 'z');
    std::string line;
    std::size_t written = 0;
    // Whole lines only, so the file can pass FILE_BYTES by up to 121 bytes, the longest line being
    // 122 with its CR LF.
    while (written < FILE_BYTES) {
      line.assign(static_cast<std::size_t>(len(rng)), ' ');
      for (char& c : line) c = static_cast<char>(ch(rng));
      line += "\r\n";
      out << line;
      written += line.size();
    }
  }
  ~TEXT_FILE() {
    // The file goes first, because rmdir removes only an empty folder.
    std::remove(path.c_str());
    ::rmdir(dir.c_str());
  }
};

// Made on the first call and shared by both benchmarks, so they read the same lines.
TEXT_FILE& text_file() {
  static TEXT_FILE f;
  return f;
}

void BM_file_tbl_read_line(benchmark::State& state) {
  const std::string& path = text_file().path;
  // Far more than the longest line of 120 characters needs.
  std::string buf(4096, '\0');
  for (auto _ : state) {
    // A new table per iteration, so opening and closing the file are part of the time.
    FILE_TBL table;
    int i = -1;
    if (table.open(&i, path.c_str(), 'R', 'A') != FILE_OK) std::abort();
    int32_t n = 0;
    int64_t lines = 0, bytes = 0;
    while (table.read_line(i, buf.data(), static_cast<int32_t>(buf.size()), &n) == FILE_OK) {
      ++lines;
      bytes += n;
    }
    table.close(i);
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FILE_BYTES));
}
BENCHMARK(BM_file_tbl_read_line)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_std_getline(benchmark::State& state) {
  const std::string& path = text_file().path;
  std::string line;
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    int64_t lines = 0, bytes = 0;
    // std::getline drops only the LF; the CR stays in the line and is counted in bytes.
    while (std::getline(in, line)) {
      ++lines;
      bytes += static_cast<int64_t>(line.size());
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FILE_BYTES));
}
BENCHMARK(BM_std_getline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  startup_tables_install();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Creates the file ahead of the run, so that writing 100 MB doesn't fall into the first
  // benchmark.
  text_file();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;  // the static file is deleted on exit
}
