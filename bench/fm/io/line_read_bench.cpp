// Line reads of a text file: the unbound line reader (reads ahead and moves
// back after each line), the bound 512-byte read-ahead reader, and
// std::getline on an ifstream, over the same 20,000 lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/sys/file_tbl.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/io/io_file.h"
#include "rt/services_install.h"

namespace {

// The I/O files ask the context's file table of the engine's layers.
const bool g_tables = (engine_services_install(), true);

constexpr int LINES = 20000;

const std::string& sample_file() {
  static std::string path = [] {
    char name[] = "/tmp/qn_line_bench_XXXXXX";
    const int fd = mkstemp(name);
    std::string text;
    for (int i = 0; i < LINES; ++i) text += "customer " + std::to_string(i) + ", some text of a record line\r\n";
    if (fd >= 0) {
      (void)!write(fd, text.data(), text.size());
      close(fd);
    }
    return std::string(name);
  }();
  return path;
}

void read_all(benchmark::State& state, bool bound) {
  FM_CTX ctx(nullptr);
  FILE_TBL* files = io_file_table(ctx);
  char line[256];
  for (auto _ : state) {
    int index = -1;
    files->open(&index, sample_file().c_str(), 'R', 'R');
    if (bound) io_line_reader(ctx).bind(index);
    int32_t n = 0;
    int count = 0;
    while ((bound ? io_read_line_buffered(ctx, index, line, sizeof line, &n)
                  : io_read_line(ctx, index, line, sizeof line, &n)) == 0)
      ++count;
    if (count != LINES) state.SkipWithError("line count");
    io_line_reader(ctx).unbind(index);
    files->close(index);
  }
  state.SetItemsProcessed(state.iterations() * LINES);
}

void BM_IoReadLine(benchmark::State& state) { read_all(state, false); }
void BM_IoReadLineBound(benchmark::State& state) { read_all(state, true); }

void BM_StdGetline(benchmark::State& state) {
  std::string line;
  for (auto _ : state) {
    std::ifstream in(sample_file(), std::ios::binary);
    int count = 0;
    while (std::getline(in, line)) ++count;
    if (count != LINES) state.SkipWithError("line count");
  }
  state.SetItemsProcessed(state.iterations() * LINES);
}

}  // namespace

BENCHMARK(BM_IoReadLine);
BENCHMARK(BM_IoReadLineBound);
BENCHMARK(BM_StdGetline);
