// One million formats and one million reads of a number under "N10.2C";
// then the number pictures of a report's detail lines ("6", "8", "7.2",
// "9.2") formatted as form output formats them (PIC_FMT::value_to_text,
// the picture text given with each value) beside snprintf writing the same
// bytes ("%6d", "%8d", "%10.2f", "%12.2f"). Before any time counts, the
// first 20,000 values of each are checked to give the peer's bytes.
#include "base/value/valtext.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_settings.h"

namespace {

// Separators "," and "." for the run.
void bench_env() { bench_settings({{26, ","}, {27, "."}}); }

NUM_TYPE sample(NUM_CTX& num) {
  NUM_TYPE n;
  const char digits[] = "1234567.891";
  num.from_digits(n, digits, static_cast<int32_t>(std::strlen(digits)));
  return n;
}

void format_picture_text(benchmark::State& state) {
  bench_env();
  NUM_CTX num;
  const NUM_TYPE n = sample(num);
  char dst[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(num.to_text(dst, 17, n, "N10.2C"));
    benchmark::ClobberMemory();
  }
}

void format_parsed_picture(benchmark::State& state) {
  bench_env();
  NUM_CTX num;
  const NUM_TYPE n = sample(num);
  PIC_INFO pic{};
  PICTURE().parse_numeric(&pic, nullptr, 0, "N10.2C", false);
  char dst[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(num.to_text_rec(dst, 17, n, pic));
    benchmark::ClobberMemory();
  }
}

void read_picture_text(benchmark::State& state) {
  bench_env();
  NUM_CTX num;
  const char text[] = "     1,234,567.89";
  NUM_TYPE out;
  for (auto _ : state) {
    num.from_text(out, text, 17, "N10.2C");
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

// A picture of the detail lines and the snprintf format of the same bytes;
// amounts are hundredths.
struct NUMBER_PICTURE {
  const char* picture;
  const char* format;
  bool amount;
};
constexpr NUMBER_PICTURE PICTURES[] = {
    {"6", "%6d", false}, {"8", "%8d", false}, {"7.2", "%10.2f", true}, {"9.2", "%12.2f", true}};

// The value of step n: integers run up to 7 digits, amounts up to 99,999.99.
int32_t value_of(int32_t n, bool amount) { return amount ? (n * 7919) % 10000000 : (n * 31) % 1000000; }

// The number of step value v: an amount is held in hundredths.
NUM_TYPE number_of(NUM_CTX& num, const NUMBER_PICTURE& p, int32_t v) {
  NUM_TYPE n;
  num_from_int(n, v);
  if (p.amount) {
    NUM_TYPE hundred, q;
    num_from_int(hundred, 100);
    num.divide(q, n, hundred);
    n = q;
  }
  return n;
}

int32_t engine_text(PIC_FMT& fmt, NUM_CTX& num, const NUMBER_PICTURE& p, int32_t v, char* buf) {
  NUM_TYPE n = number_of(num, p, v);
  int32_t len = 0;
  fmt.value_to_text(buf, 256, n, 'N', p.picture, &len, nullptr);
  return len;
}

int peer_text(const NUMBER_PICTURE& p, int32_t v, char* buf) {
  return p.amount ? std::snprintf(buf, 256, p.format, v / 100.0) : std::snprintf(buf, 256, p.format, v);
}

// The amounts are made before the timing: the quotient is no part of the
// format.
struct VALUES {
  std::vector<NUM_TYPE> nums;
  std::vector<int32_t> ints;
};

VALUES values_of(NUM_CTX& num, const NUMBER_PICTURE& p, int32_t count) {
  VALUES out;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = value_of(i, p.amount);
    out.nums.push_back(number_of(num, p, v));
    out.ints.push_back(v);
  }
  return out;
}

constexpr int32_t kValues = 4096;

void number_picture(benchmark::State& state) {
  bench_env();
  const NUMBER_PICTURE& p = PICTURES[state.range(0)];
  PIC_FMT fmt;
  NUM_CTX& num = fmt.num();
  char a[256], b[256];
  for (int32_t i = 0; i < 20000; ++i) {
    const int32_t v = value_of(i, p.amount);
    const int32_t la = engine_text(fmt, num, p, v, a);
    const int lb = peer_text(p, v, b);
    if (std::string(a, static_cast<std::size_t>(la)) != std::string(b, static_cast<std::size_t>(lb))) {
      std::fprintf(stderr, "%s of %d: '%.*s', the peer '%.*s'\n", p.picture, v, la, a, lb, b);
      return state.SkipWithError("the text differs from snprintf's");
    }
  }
  const VALUES vals = values_of(num, p, kValues);
  int64_t total = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    int32_t len = 0;
    fmt.value_to_text(a, 256, vals.nums[i], 'N', p.picture, &len, nullptr);
    total += len;
    i = (i + 1) % kValues;
  }
  benchmark::DoNotOptimize(total);
  state.SetLabel(p.picture);
}

void number_snprintf(benchmark::State& state) {
  const NUMBER_PICTURE& p = PICTURES[state.range(0)];
  NUM_CTX num;
  const VALUES vals = values_of(num, p, kValues);
  char b[256];
  int64_t total = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    total += peer_text(p, vals.ints[i], b);
    benchmark::ClobberMemory();
    i = (i + 1) % kValues;
  }
  benchmark::DoNotOptimize(total);
  state.SetLabel(p.format);
}

}  // namespace

BENCHMARK(number_picture)->DenseRange(0, 3)->Iterations(1000000);
BENCHMARK(number_snprintf)->DenseRange(0, 3)->Iterations(1000000);
BENCHMARK(format_picture_text)->Iterations(1000000);
BENCHMARK(format_parsed_picture)->Iterations(1000000);
BENCHMARK(read_picture_text)->Iterations(1000000);

