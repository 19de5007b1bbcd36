#include "base/value/picture.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

void parse_bench(benchmark::State& state, char letter, const char* text) {
  PICTURE engine;
  PIC_INFO pic{};
  PIC_MASK mask[256];
  int len = static_cast<int>(std::strlen(text));
  for (auto _ : state) {
    engine.parse(&pic, mask, sizeof mask, text, len, letter);
    benchmark::DoNotOptimize(pic.display_len);
    benchmark::ClobberMemory();
  }
}

void template_bench(benchmark::State& state, char letter, const char* text) {
  PICTURE engine;
  char buf[64];
  int len = static_cast<int>(std::strlen(text));
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.template_text(letter, text, len, buf, sizeof buf, true));
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK_CAPTURE(parse_bench, alpha_UX30, 'A', "UX30");
BENCHMARK_CAPTURE(parse_bench, alpha_literals, 'A', "(###) ###-####");
BENCHMARK_CAPTURE(parse_bench, numeric_N10_2C, 'N', "N10.2C");
BENCHMARK_CAPTURE(parse_bench, numeric_signs, 'N', "N8.2+$,CR;-(,);");
BENCHMARK_CAPTURE(parse_bench, date, 'D', "DD/MM/YYYY");
BENCHMARK_CAPTURE(parse_bench, date_names, 'D', "TWWWWWWWWWW, DD MMMMMMMMMM YYYY");
BENCHMARK_CAPTURE(parse_bench, time, 'T', "HH:MM:SS");
BENCHMARK_CAPTURE(template_bench, numeric_N10_2C, 'N', "N10.2C");
BENCHMARK_CAPTURE(template_bench, date, 'D', "DD/MM/YYYY");

