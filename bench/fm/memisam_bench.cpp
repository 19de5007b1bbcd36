// In-memory ISAM against std::multimap doing the same work: sorted and
// random inserts, exact reads and full scans of a 32-byte record keyed by a
// 4-byte integer, for 100,000 and 1,000,000 records. Insert figures leave
// out the closing of the file and the destruction of the map.
//
// The allocator keeps what is freed (no trimming, no separate mappings for
// large blocks): std::multimap's small nodes stay in the allocator's free
// lists between iterations anyway, while the ISAM's larger blocks would go
// back to the system and be faulted in again, which on some virtual machines
// costs more than the inserts. Both sides thus run on warm memory.
#include "fm/Memory/memisam.h"
#include "support/startup_context.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <vector>

namespace {

struct BR {
  int32_t key;
  int32_t payload[7];
};

const MEMISAM_SEG_DEF kSeg[] = {{0, 4, 'N', 0}};
const MEMISAM_KEY_DEF kKey[] = {{0, 1, kSeg}};

std::vector<int32_t> sorted_keys(int64_t n) {
  std::vector<int32_t> k(static_cast<std::size_t>(n));
  std::iota(k.begin(), k.end(), 0);
  return k;
}
std::vector<int32_t> random_keys(int64_t n) {
  std::vector<int32_t> k = sorted_keys(n);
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
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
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
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_Memisam_InsertSorted(benchmark::State& state) { insert_isam(state, sorted_keys(state.range(0))); }
void BM_Multimap_InsertSorted(benchmark::State& state) { insert_map(state, sorted_keys(state.range(0))); }
void BM_Memisam_InsertRandom(benchmark::State& state) { insert_isam(state, random_keys(state.range(0))); }
void BM_Multimap_InsertRandom(benchmark::State& state) { insert_map(state, random_keys(state.range(0))); }

void reads_isam(benchmark::State& state, const std::vector<int32_t>& load) {
  Isam isam;
  isam.load(load);
  std::vector<int32_t> probe = random_keys(static_cast<int64_t>(load.size()));
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : probe) {
      BR r{};
      r.key = k;
      if (_get(isam.hdl, &isam.cur, 0, MEMISAM_EQ, &r) == 0) sum += r.payload[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(probe.size()));
}
void reads_map(benchmark::State& state, const std::vector<int32_t>& load) {
  std::multimap<int32_t, BR> m;
  load_map(m, load);
  std::vector<int32_t> probe = random_keys(static_cast<int64_t>(load.size()));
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
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(probe.size()));
}
void BM_Memisam_ExactReadsRandomLoad(benchmark::State& state) { reads_isam(state, random_keys(state.range(0))); }
void BM_Multimap_ExactReadsRandomLoad(benchmark::State& state) { reads_map(state, random_keys(state.range(0))); }
void BM_Memisam_ExactReadsSortedLoad(benchmark::State& state) { reads_isam(state, sorted_keys(state.range(0))); }
void BM_Multimap_ExactReadsSortedLoad(benchmark::State& state) { reads_map(state, sorted_keys(state.range(0))); }

void scan_isam(benchmark::State& state, const std::vector<int32_t>& load) {
  Isam isam;
  isam.load(load);
  for (auto _ : state) {
    int64_t sum = 0;
    BR r{};
    for (int32_t rc = _get(isam.hdl, &isam.cur, 0, MEMISAM_FIRST, &r); rc == 0;
         rc = _get(isam.hdl, &isam.cur, 0, MEMISAM_NEXT, &r))
      sum += r.payload[0];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(load.size()));
}
void scan_map(benchmark::State& state, const std::vector<int32_t>& load) {
  std::multimap<int32_t, BR> m;
  load_map(m, load);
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
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(load.size()));
}
void BM_Memisam_FullScanRandomLoad(benchmark::State& state) { scan_isam(state, random_keys(state.range(0))); }
void BM_Multimap_FullScanRandomLoad(benchmark::State& state) { scan_map(state, random_keys(state.range(0))); }
void BM_Memisam_FullScanSortedLoad(benchmark::State& state) { scan_isam(state, sorted_keys(state.range(0))); }
void BM_Multimap_FullScanSortedLoad(benchmark::State& state) { scan_map(state, sorted_keys(state.range(0))); }

}  // namespace

#define QUARN_SIZES(b) BENCHMARK(b)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
QUARN_SIZES(BM_Memisam_InsertSorted);
QUARN_SIZES(BM_Multimap_InsertSorted);
QUARN_SIZES(BM_Memisam_InsertRandom);
QUARN_SIZES(BM_Multimap_InsertRandom);
QUARN_SIZES(BM_Memisam_ExactReadsRandomLoad);
QUARN_SIZES(BM_Multimap_ExactReadsRandomLoad);
QUARN_SIZES(BM_Memisam_ExactReadsSortedLoad);
QUARN_SIZES(BM_Multimap_ExactReadsSortedLoad);
QUARN_SIZES(BM_Memisam_FullScanRandomLoad);
QUARN_SIZES(BM_Multimap_FullScanRandomLoad);
QUARN_SIZES(BM_Memisam_FullScanSortedLoad);
QUARN_SIZES(BM_Multimap_FullScanSortedLoad);

int main(int argc, char** argv) {
  startup_tables_install();
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
