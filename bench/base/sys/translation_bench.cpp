// Translation look-ups: a hit (hash, search, two small reads), a miss
// (hash and search only), over files of 100 and 10000 texts; and the
// opening of the file (the index read into memory).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/sys/file_tbl.h"
#include "base/sys/translation_file.h"
#include "trans_writer/trans_writer.h"

namespace {

// The one file table that the translation code is given for all its file access here.
FILE_TBL g_table;

// Writes a file of n text pairs and returns its path; the caller unlinks it. The first call also
// changes the translation services, replacing only the file table entry and keeping the rest. The
// process id and n in the name keep parallel runs and sizes apart.
std::string make_file(int n) {
  static bool installed = false;
  if (!installed) {
    TRANSLATION_SERVICES s = translation_services();
    s.file_table = [](GCTX*) { return &g_table; };
    translation_services_set(s);
    installed = true;
  }
  std::vector<TRANS_PAIR> pairs;
  for (int i = 0; i < n; ++i) pairs.push_back({"Message number " + std::to_string(i), "Meldung " + std::to_string(i)});
  const std::string path = "/tmp/quarn_trans_bench_" + std::to_string(::getpid()) + "_" + std::to_string(n);
  std::string error;
  trans_file_write(path, pairs, &error);
  return path;
}

void BM_TranslateHit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = make_file(n);
  TRANSLATION_FILE tf(nullptr);
  tf.open(path.c_str());
  std::vector<std::string> texts;
  // 64 texts spread evenly over the file: for n = 10000 the numbers are 0, 156, 312 up to 9843.
  // They stay below n, so each was written to the file.
  for (int i = 0; i < 64; ++i) texts.push_back("Message number " + std::to_string(i * n / 64));
  size_t k = 0;
  for (auto _ : state) {
    // The mask wraps k over the 64 texts, which works because 64 is a power of two.
    const std::string& t = texts[k++ & 63];
    benchmark::DoNotOptimize(tf.translate(t.c_str(), static_cast<int32_t>(t.size())));
  }
  tf.close();
  ::unlink(path.c_str());
}
BENCHMARK(BM_TranslateHit)->Arg(100)->Arg(10000);

void BM_TranslateMiss(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = make_file(n);
  TRANSLATION_FILE tf(nullptr);
  tf.open(path.c_str());
  // The written texts all start with "Message number", so this one can't match.
  const std::string t = "A text that has no translation";
  for (auto _ : state) benchmark::DoNotOptimize(tf.translate(t.c_str(), static_cast<int32_t>(t.size())));
  tf.close();
  ::unlink(path.c_str());
}
BENCHMARK(BM_TranslateMiss)->Arg(100)->Arg(10000);

void BM_TranslationOpen(benchmark::State& state) {
  const std::string path = make_file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new object each time, so its construction and destruction are timed with the open.
    TRANSLATION_FILE tf(nullptr);
    benchmark::DoNotOptimize(tf.open(path.c_str()));
  }
  ::unlink(path.c_str());
}
BENCHMARK(BM_TranslationOpen)->Arg(10000);

}  // namespace

