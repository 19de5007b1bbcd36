// One million formats and one million reads of a number under "N10.2C".
#include "base/value/valtext.h"

#include <benchmark/benchmark.h>

#include <cstring>

#include "base/hooks/env_access.h"

namespace {

// Separators "," and "." for the run.
ENV_SERVICES bench_env() {
  ENV_SERVICES s;
  s.setting_char = [](int number) { return number == 26 ? ',' : number == 27 ? '.' : ' '; };
  return s;
}

const ENV_SERVICES g_env = bench_env();

NUM_TYPE sample(NUM_CTX& num) {
  NUM_TYPE n;
  const char digits[] = "1234567.891";
  num.from_digits(n, digits, static_cast<int32_t>(std::strlen(digits)));
  return n;
}

void format_picture_text(benchmark::State& state) {
  env_services_set(g_env);
  NUM_CTX num;
  const NUM_TYPE n = sample(num);
  char dst[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(num.to_text(dst, 17, n, "N10.2C"));
    benchmark::ClobberMemory();
  }
  env_services_set(ENV_SERVICES{});
}

void format_parsed_picture(benchmark::State& state) {
  env_services_set(g_env);
  NUM_CTX num;
  const NUM_TYPE n = sample(num);
  PIC_INFO pic{};
  PICTURE().parse_numeric(&pic, nullptr, 0, "N10.2C", false);
  char dst[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(num.to_text_rec(dst, 17, n, pic));
    benchmark::ClobberMemory();
  }
  env_services_set(ENV_SERVICES{});
}

void read_picture_text(benchmark::State& state) {
  env_services_set(g_env);
  NUM_CTX num;
  const char text[] = "     1,234,567.89";
  NUM_TYPE out;
  for (auto _ : state) {
    num.from_text(out, text, 17, "N10.2C");
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  env_services_set(ENV_SERVICES{});
}

}  // namespace

BENCHMARK(format_picture_text)->Iterations(1000000);
BENCHMARK(format_parsed_picture)->Iterations(1000000);
BENCHMARK(read_picture_text)->Iterations(1000000);

BENCHMARK_MAIN();
