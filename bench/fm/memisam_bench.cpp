// In-memory ISAM against std::multimap doing the same work: 100,000 sorted
// and random inserts, exact reads and full scans of a 32-byte record keyed
// by a 4-byte integer. Insert figures leave out the closing of the file and
// the destruction of the map.
#include "fm/Memory/memisam.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr int kRecords = 100000;

struct BR {
  int32_t key;
  int32_t payload[7];
};

const MEMISAM_SEG_DEF kSeg[] = {{0, 4, 'N', 0}};
const MEMISAM_KEY_DEF kKey[] = {{0, 1, kSeg}};

std::vector<int32_t> sorted_keys() {
  std::vector<int32_t> k(kRecords);
  std::iota(k.begin(), k.end(), 0);
  return k;
}
std::vector<int32_t> random_keys() {
  std::vector<int32_t> k = sorted_keys();
  std::shuffle(k.begin(), k.end(), std::mt19937(42));
  return k;
}

BR rec(int32_t key) {
  BR r{};
  r.key = key;
  r.payload[0] = key * 3;
  return r;
}

struct Isam {
  Isam() {
    memisam_start(-1, 8, 0, nullptr);
    MEMISAM_DEF def{"bench", sizeof(BR), 1, kKey, 0, 0};
    hdl = memisam_open(&def, &cur);
  }
  ~Isam() {
    memisam_cursor_free(&cur);
    memisam_close(hdl);
    memisam_stop();
  }
  void load(const std::vector<int32_t>& keys) {
    for (int32_t k : keys) {
      BR r = rec(k);
      _insert(hdl, &cur, &r);
    }
  }
  MEMISAM_CURSOR cur{};
  int32_t hdl = -1;
};

void load_map(std::multimap<int32_t, BR>& m, const std::vector<int32_t>& keys) {
  for (int32_t k : keys) m.emplace(k, rec(k));
}

void insert_isam(benchmark::State& state, const std::vector<int32_t>& keys) {
  for (auto _ : state) {
    auto* isam = new Isam;
    isam->load(keys);
    benchmark::DoNotOptimize(isam->hdl);
    state.PauseTiming();  // closing is not part of the inserts
    delete isam;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
void insert_map(benchmark::State& state, const std::vector<int32_t>& keys) {
  for (auto _ : state) {
    auto* m = new std::multimap<int32_t, BR>;
    load_map(*m, keys);
    benchmark::DoNotOptimize(m->size());
    state.PauseTiming();
    delete m;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Memisam_InsertSorted(benchmark::State& state) { insert_isam(state, sorted_keys()); }
void BM_Multimap_InsertSorted(benchmark::State& state) { insert_map(state, sorted_keys()); }
void BM_Memisam_InsertRandom(benchmark::State& state) { insert_isam(state, random_keys()); }
void BM_Multimap_InsertRandom(benchmark::State& state) { insert_map(state, random_keys()); }

void reads_isam(benchmark::State& state, const std::vector<int32_t>& load) {
  Isam isam;
  isam.load(load);
  std::vector<int32_t> probe = random_keys();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : probe) {
      BR r{};
      r.key = k;
      if (_get(isam.hdl, &isam.cur, 0, MEMISAM_EQ, &r) == 0) sum += r.payload[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
void reads_map(benchmark::State& state, const std::vector<int32_t>& load) {
  std::multimap<int32_t, BR> m;
  load_map(m, load);
  std::vector<int32_t> probe = random_keys();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : probe) {
      auto it = m.find(k);
      if (it != m.end()) {
        BR r;
        std::memcpy(&r, &it->second, sizeof r);  // the ISAM copies the record out too
        benchmark::DoNotOptimize(r);
        sum += r.payload[0];
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
void BM_Memisam_ExactReadsRandomLoad(benchmark::State& state) { reads_isam(state, random_keys()); }
void BM_Multimap_ExactReadsRandomLoad(benchmark::State& state) { reads_map(state, random_keys()); }
void BM_Memisam_ExactReadsSortedLoad(benchmark::State& state) { reads_isam(state, sorted_keys()); }
void BM_Multimap_ExactReadsSortedLoad(benchmark::State& state) { reads_map(state, sorted_keys()); }

void BM_Memisam_FullScan(benchmark::State& state) {
  Isam isam;
  isam.load(random_keys());
  for (auto _ : state) {
    int64_t sum = 0;
    BR r{};
    for (int32_t rc = _get(isam.hdl, &isam.cur, 0, MEMISAM_FIRST, &r); rc == 0;
         rc = _get(isam.hdl, &isam.cur, 0, MEMISAM_NEXT, &r))
      sum += r.payload[0];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
void BM_Multimap_FullScan(benchmark::State& state) {
  std::multimap<int32_t, BR> m;
  load_map(m, random_keys());
  for (auto _ : state) {
    int64_t sum = 0;
    for (const auto& [k, v] : m) {
      BR r;
      std::memcpy(&r, &v, sizeof r);
      benchmark::DoNotOptimize(r);
      sum += r.payload[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(BM_Memisam_InsertSorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Multimap_InsertSorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memisam_InsertRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Multimap_InsertRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memisam_ExactReadsRandomLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Multimap_ExactReadsRandomLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memisam_ExactReadsSortedLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Multimap_ExactReadsSortedLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memisam_FullScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Multimap_FullScan)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
