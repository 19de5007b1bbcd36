// Formatting and parsing a "DD/MM/YYYY" date, one million of each per
// iteration: over a ready mask, and through the picture text.
#include <benchmark/benchmark.h>

#include <cstring>

#include "base/value/dates.h"
#include "bench_settings.h"

namespace {

// European dates with "/" between their parts, the century from 1920.
void bench_env() { bench_settings({{1, "E"}, {28, "/"}}, {{31, 1920}}); }
const unsigned char kMask[10] = {PIC_DAY, PIC_DAY, '/', PIC_MONTH, PIC_MONTH, '/',
                                 PIC_YEAR4, PIC_YEAR4, PIC_YEAR4, PIC_YEAR4};

void BM_date_format_mask(benchmark::State& state) {
  bench_env();
  DATE_PIC_VIEW pic;
  pic.display_len = 10;
  char buf[10];
  for (auto _ : state) {
    for (DATE_DAYS d = 730120; d < 730120 + 1000000; ++d) {
      std::memcpy(buf, kMask, sizeof buf);
      benchmark::DoNotOptimize(date_mask_to_text(buf, 10, d, pic, false));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_date_format_mask)->Unit(benchmark::kMillisecond);

void BM_date_parse_mask(benchmark::State& state) {
  bench_env();
  DATE_PIC_VIEW pic;
  pic.display_len = 10;
  char text[10] = {'1', '5', '/', '0', '6', '/', '2', '0', '2', '4'};
  for (auto _ : state) {
    for (int i = 0; i < 1000000; ++i) {
      text[1] = static_cast<char>('1' + i % 9);
      benchmark::DoNotOptimize(date_mask_from_text(text, 10, pic, kMask));
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_date_parse_mask)->Unit(benchmark::kMillisecond);

// Through the picture text: each call parses "DD/MM/YYYY" too.
void BM_date_to_text(benchmark::State& state) {
  bench_env();
  char buf[10];
  for (auto _ : state) {
    for (DATE_DAYS d = 730120; d < 730120 + 1000000; ++d) {
      benchmark::DoNotOptimize(date_to_text(buf, 10, d, "DD/MM/YYYY", false));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_date_to_text)->Unit(benchmark::kMillisecond);

void BM_date_from_text(benchmark::State& state) {
  bench_env();
  char text[10] = {'1', '5', '/', '0', '6', '/', '2', '0', '2', '4'};
  for (auto _ : state) {
    for (int i = 0; i < 1000000; ++i) {
      text[1] = static_cast<char>('1' + i % 9);
      benchmark::DoNotOptimize(date_from_text(text, 10, "DD/MM/YYYY"));
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_date_from_text)->Unit(benchmark::kMillisecond);

// The same round trip checked once, so that the figures stand for correct work.
void BM_date_round_trip(benchmark::State& state) {
  bench_env();
  char buf[10];
  int64_t bad = 0;
  for (auto _ : state) {
    for (DATE_DAYS d = 730120; d < 730120 + 1000000; ++d) {
      date_to_text(buf, 10, d, "DD/MM/YYYY", false);
      bad += date_from_text(buf, 10, "DD/MM/YYYY") != d;
    }
  }
  if (bad) state.SkipWithError("round trip mismatch");
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_date_round_trip)->Unit(benchmark::kMillisecond);

}  // namespace

