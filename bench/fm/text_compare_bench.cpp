// The engine's comparison of alpha values (attr_value_compare: fixed-length
// blank-padded texts, without and with the collation asked for) and its
// case-insensitive comparison (text_compare_nocase) beside what a C++
// program would use on the same 30-byte fields: strcmp of the padded texts,
// std::string::compare and memcmp, and strcasecmp. 1,024 pairs of names:
// equal ones, ones that differ in the last characters and ones that differ
// early, in an order drawn once. Before any time counts, every pair's order
// (less, equal, greater) is checked to be the peer's. The compare with a
// collating table loaded (as the engine loads "CollatingFile") runs over a
// table that weighs each code as itself, so that its order is the peer's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/text/char_tables.h"
#include "fm/def/stor_conv.h"
#include "settings/collate.h"
#include "settings/env_context.h"
#include "settings/sect_hooks.h"
#include "rt/run/gctx.h"
#include "rt/services_install.h"
#include "support/startup_context.h"

namespace {

constexpr int32_t kWidth = 30;
constexpr std::size_t kPairs = 1024;

struct PAIR {
  char a[kWidth + 1];
  char b[kWidth + 1];
  std::string sa, sb;
};

void pad(char* out, const std::string& text) {
  std::memset(out, ' ', kWidth);
  std::memcpy(out, text.data(), text.size() < kWidth ? text.size() : kWidth);
  out[kWidth] = '\0';
}

std::vector<PAIR> make_pairs(bool mixed_case) {
  std::mt19937 rng(79);
  std::vector<PAIR> pairs(kPairs);
  const char* cities[] = {"Amsterdam", "Berlin", "Lisbon", "Oslo", "Prague", "Vienna"};
  for (std::size_t i = 0; i < kPairs; ++i) {
    const int n = static_cast<int>(rng() % 100000);
    const std::string city = cities[rng() % 6];
    std::string a = "Customer " + std::to_string(n) + " " + city;
    std::string b;
    switch (rng() % 3) {
      case 0:  // equal
        b = a;
        break;
      case 1:  // the same but for the last digits
        b = "Customer " + std::to_string(n + 1 + static_cast<int>(rng() % 9)) + " " + city;
        break;
      default:  // differing early
        b = std::string(rng() % 2 ? "Client " : "Supplier ") + std::to_string(n) + " " + city;
        break;
    }
    if (mixed_case)
      for (char& c : b)
        if (rng() % 2) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
    pad(pairs[i].a, a);
    pad(pairs[i].b, b);
    pairs[i].sa.assign(pairs[i].a, kWidth);
    pairs[i].sb.assign(pairs[i].b, kWidth);
  }
  return pairs;
}

int sign(int v) { return (v > 0) - (v < 0); }

const std::vector<PAIR>& exact_pairs() {
  static const std::vector<PAIR> p = make_pairs(false);
  return p;
}
const std::vector<PAIR>& case_pairs() {
  static const std::vector<PAIR> p = make_pairs(true);
  return p;
}

// Whether compare gives every pair the order strcmp (or strcasecmp) gives it.
template <class CMP>
bool same_order(const std::vector<PAIR>& pairs, CMP compare, bool nocase) {
  for (const PAIR& p : pairs) {
    const int want = sign(nocase ? strcasecmp(p.a, p.b) : std::strcmp(p.a, p.b));
    if (sign(compare(p)) != want) {
      std::fprintf(stderr, "'%s' and '%s': %d, the peer %d\n", p.a, p.b, sign(compare(p)), want);
      return false;
    }
  }
  return true;
}

template <class CMP>
void run(benchmark::State& state, const std::vector<PAIR>& pairs, CMP compare, bool nocase) {
  if (!same_order(pairs, compare, nocase)) return state.SkipWithError("the order differs from the peer's");
  int64_t acc = 0;
  for (auto _ : state) {
    for (const PAIR& p : pairs) acc += compare(p);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pairs.size()));
}

void BM_AttrValueCompare(benchmark::State& state) {
  run(state, exact_pairs(), [](const PAIR& p) { return attr_value_compare('A', kWidth, p.a, p.b, 0); }, false);
}
BENCHMARK(BM_AttrValueCompare);

void BM_AttrValueCompareCollation(benchmark::State& state) {
  run(state, exact_pairs(), [](const PAIR& p) { return attr_value_compare('A', kWidth, p.a, p.b, 1); }, false);
}
BENCHMARK(BM_AttrValueCompareCollation);

// The environment's collating table, loaded from a file as the start-up
// loads it (the start-up's tables, a context of the calling thread), for
// the life of the benchmark.
struct LOADED_TABLE {
  // The tables before the context: its members reach their layers through them.
  bool tables = (startup_tables_install(), true);
  GCTX ctx{GCTX_DEFAULT_ID};
  GCTX_USE use{&ctx};
  std::string file;
  LOADED_TABLE() {
    char dir[] = "/tmp/qn_collate_bench_XXXXXX";
    if (!mkdtemp(dir)) return;
    file = std::string(dir) + "/identity.col";
    std::string text = "IDENTITY\r\n";
    for (int r = 0; r < 16; ++r) {
      for (int c = 0; c < 16; ++c) {
        char n[8];
        std::snprintf(n, sizeof n, "%s%02X", c ? "," : "", 16 * r + c);
        text += n;
      }
      text += "\r\n";
    }
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    sect_text_set(&ctx.env.k.collating_file, file.c_str());
    collate_tables_load();
  }
  ~LOADED_TABLE() {
    collate_tables_free();
    std::remove(file.c_str());
    std::remove(file.substr(0, file.rfind('/')).c_str());
  }
};

void BM_AttrValueCompareLoadedTable(benchmark::State& state) {
  LOADED_TABLE table;
  if (!collate_any_loaded()) return state.SkipWithError("the collating table did not load");
  run(state, exact_pairs(), [](const PAIR& p) { return attr_value_compare('A', kWidth, p.a, p.b, 1); }, false);
}
BENCHMARK(BM_AttrValueCompareLoadedTable);

void BM_Strcmp(benchmark::State& state) {
  run(state, exact_pairs(), [](const PAIR& p) { return std::strcmp(p.a, p.b); }, false);
}
BENCHMARK(BM_Strcmp);

void BM_StdStringCompare(benchmark::State& state) {
  run(state, exact_pairs(), [](const PAIR& p) { return p.sa.compare(p.sb); }, false);
}
BENCHMARK(BM_StdStringCompare);

void BM_Memcmp(benchmark::State& state) {
  run(state, exact_pairs(), [](const PAIR& p) { return std::memcmp(p.a, p.b, kWidth); }, false);
}
BENCHMARK(BM_Memcmp);

void BM_TextCompareNocase(benchmark::State& state) {
  run(state, case_pairs(), [](const PAIR& p) { return text_compare_nocase(p.a, kWidth, p.b, kWidth); }, true);
}
BENCHMARK(BM_TextCompareNocase);

void BM_Strcasecmp(benchmark::State& state) {
  run(state, case_pairs(), [](const PAIR& p) { return strcasecmp(p.a, p.b); }, true);
}
BENCHMARK(BM_Strcasecmp);

}  // namespace

