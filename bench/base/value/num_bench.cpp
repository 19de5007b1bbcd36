// Decimal arithmetic beside decimal128 and double: add, subtract, multiply,
// divide and compare, for short (integer) operands and for 18- and 38-digit
// operands (decimal128 holds at most 34 digits, so its wide row uses 34).
#include <benchmark/benchmark.h>
#include <decimal/decimal>

#include <cstring>
#include <string>

#include "base/value/num.h"
#include "support/startup_context.h"

namespace {

using std::decimal::decimal128;

// The precision is read at every operation, as the settings layer answers
// it: the calling thread's record (a thread-local pointer) and its flag field.
struct BENCH_RECORD {
  int32_t xxl_numeric_size;
};
BENCH_RECORD g_std_record{0};
BENCH_RECORD g_xxl_record{1};
thread_local BENCH_RECORD* t_record = &g_std_record;

int bench_xxl_numeric() {
  const BENCH_RECORD* r = t_record;
  return r && r->xxl_numeric_size ? 1 : 0;
}

const bool g_installed = [] {
  NUM_SETTINGS_SERVICES s;
  s.xxl_numeric = bench_xxl_numeric;
  num_settings_services_set(s);
  return true;
}();

NUM_CTX g_std;
NUM_CTX g_xxl;

// Digits and the number of them after the point.
NUM_TYPE num_of(const std::string& digits, int decimals, bool neg = false) {
  const std::size_t nwhole = digits.size() - static_cast<std::size_t>(decimals);
  std::string all = (nwhole % 2 ? "0" : "") + digits + (decimals % 2 ? "0" : "");
  int e = 64 + static_cast<int>((nwhole + 1) / 2);
  while (all.size() >= 2 && all.compare(0, 2, "00") == 0) {
    all.erase(0, 2);
    --e;
  }
  NUM_TYPE n{};
  n.b[0] = static_cast<uint8_t>(e | (neg ? 0x80 : 0));
  for (std::size_t i = 0, k = 1; i + 1 < all.size() && k < 20; i += 2, ++k)
    n.b[k] = static_cast<uint8_t>((all[i] - '0') * 10 + (all[i + 1] - '0'));
  return n;
}

decimal128 dec_of(const std::string& digits, int decimals, bool neg = false) {
  decimal128 v(0);
  for (char c : digits) v = v * decimal128(10) + decimal128(c - '0');
  for (int i = 0; i < decimals; ++i) v = v / decimal128(10);
  return neg ? -v : v;
}

struct OPERANDS {
  const char* a;
  int adec;
  const char* b;
  int bdec;
};
// 18 digits each.
constexpr OPERANDS K18 = {"123456789012345678", 8, "987654321098765432", 10};
// 38 digits for the numbers, the first 34 of them for decimal128.
constexpr OPERANDS K38 = {"12345678901234567890123456789012345678", 18,
                          "98765432109876543210987654321098765432", 20};
constexpr OPERANDS K34 = {"1234567890123456789012345678901234", 14,
                          "9876543210987654321098765432109876", 16};

enum OP { ADD, SUB, MUL, DIV, CMP };

template <OP op>
void num_op(NUM_CTX& ctx, NUM_TYPE& r, NUM_TYPE& a, NUM_TYPE& b) {
  if constexpr (op == ADD) ctx.add(r, a, b);
  else if constexpr (op == SUB) ctx.sub(r, a, b);
  else if constexpr (op == MUL) ctx.mul(r, a, b);
  else if constexpr (op == DIV) ctx.divide(r, a, b);
  else benchmark::DoNotOptimize(num_cmp(a, b, ctx.prec()));
}

template <OP op>
void BM_num_short(benchmark::State& state) {
  NUM_TYPE a, b, r;
  num_from_int(a, 30011);
  num_from_int(b, 17);
  t_record = &g_std_record;
  for (auto _ : state) {
    // Division expands its operands, so they are made short again each time.
    if constexpr (op == DIV) {
      num_from_int(a, 30011);
      num_from_int(b, 17);
    }
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    num_op<op>(g_std, r, a, b);
    benchmark::DoNotOptimize(r);
  }
}

template <OP op>
void BM_num_digits(benchmark::State& state, bool xxl) {
  const OPERANDS& k = xxl ? K38 : K18;
  NUM_TYPE a = num_of(k.a, k.adec), b = num_of(k.b, k.bdec, true), r;
  NUM_CTX& ctx = xxl ? g_xxl : g_std;
  t_record = xxl ? &g_xxl_record : &g_std_record;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    num_op<op>(ctx, r, a, b);
    benchmark::DoNotOptimize(r);
  }
}

template <OP op, class T>
void scalar_op(T& r, const T& a, const T& b) {
  if constexpr (op == ADD) r = a + b;
  else if constexpr (op == SUB) r = a - b;
  else if constexpr (op == MUL) r = a * b;
  else if constexpr (op == DIV) r = a / b;
  else {
    bool lt = a < b;
    benchmark::DoNotOptimize(lt);
  }
}

template <OP op>
void BM_dec128(benchmark::State& state, int digits) {
  decimal128 a, b, r;
  if (digits == 0) {
    a = decimal128(30011);
    b = decimal128(17);
  } else {
    const OPERANDS& k = digits == 18 ? K18 : K34;
    a = dec_of(k.a, k.adec);
    b = dec_of(k.b, k.bdec, true);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    scalar_op<op>(r, a, b);
    benchmark::DoNotOptimize(r);
  }
}

template <OP op>
void BM_double(benchmark::State& state, int digits) {
  double a = digits == 0 ? 30011.0 : 1234567890.12345678, b = digits == 0 ? 17.0 : -98765432.109876543, r = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    scalar_op<op>(r, a, b);
    benchmark::DoNotOptimize(r);
  }
}

template <OP op>
void register_op(const std::string& name) {
  using benchmark::RegisterBenchmark;
  using benchmark::State;
  RegisterBenchmark(("short/" + name + "/num").c_str(), BM_num_short<op>);
  RegisterBenchmark(("short/" + name + "/decimal128").c_str(), [](State& s) { BM_dec128<op>(s, 0); });
  RegisterBenchmark(("short/" + name + "/double").c_str(), [](State& s) { BM_double<op>(s, 0); });
  RegisterBenchmark(("d18/" + name + "/num").c_str(), [](State& s) { BM_num_digits<op>(s, false); });
  RegisterBenchmark(("d18/" + name + "/decimal128").c_str(), [](State& s) { BM_dec128<op>(s, 18); });
  RegisterBenchmark(("d18/" + name + "/double").c_str(), [](State& s) { BM_double<op>(s, 18); });
  RegisterBenchmark(("d38/" + name + "/num").c_str(), [](State& s) { BM_num_digits<op>(s, true); });
  RegisterBenchmark(("d38/" + name + "/decimal128_34").c_str(), [](State& s) { BM_dec128<op>(s, 34); });
}

}  // namespace

int main(int argc, char** argv) {
  startup_tables_install();
  register_op<ADD>("add");
  register_op<SUB>("sub");
  register_op<MUL>("mul");
  register_op<DIV>("div");
  register_op<CMP>("cmp");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
