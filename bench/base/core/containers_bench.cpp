// Appends to the engine's string and vector beside the same work on the
// standard containers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/core/containers.h"
#include "base/core/memory.h"
#include "base/text/mstring.h"

namespace {

// Bytes appended per iteration in the fixed-size string benchmarks, 1,048,576 of them.
constexpr int kMegabyte = 1 << 20;
constexpr int kElements = 1000000;

// Eight-byte plain element for the vector benchmarks, which write only its first field.
struct ELEM {
  int32_t a;
  int32_t b;
};

// Returns 100 'x' characters followed by a zero byte. The static array starts zeroed and only its
// first 100 bytes are filled, so p[100] stays the terminator; p[0] doubles as the sign that the
// fill was done. The pointer stays valid for the whole run.
const char* piece() {
  static char p[101] = {};
  if (!p[0]) std::memset(p, 'x', 100);
  return p;
}

// The string is built inside the timed loop, so each iteration starts empty and pays for all the
// growth and for the destructor. The other append benchmarks here follow the same pattern.
void BM_Mstring_append_char(benchmark::State& state) {
  for (auto _ : state) {
    Mstring s;
    for (int i = 0; i < kMegabyte; ++i) s.append_char('x');
    // Lets the buffer's address escape, so the compiler can't treat the string as unused and drop
    // the appends.
    benchmark::DoNotOptimize(s.c_str());
  }
  state.SetBytesProcessed(state.iterations() * kMegabyte);
}
BENCHMARK(BM_Mstring_append_char)->Unit(benchmark::kMillisecond);

void BM_std_string_append_char(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < kMegabyte; ++i) s.push_back('x');
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * kMegabyte);
}
BENCHMARK(BM_std_string_append_char)->Unit(benchmark::kMillisecond);

void BM_Mstring_append_100(benchmark::State& state) {
  const char* p = piece();
  for (auto _ : state) {
    Mstring s;
    for (int i = 0; i < kMegabyte / 100; ++i) s.append_n(p, 100);
    benchmark::DoNotOptimize(s.c_str());
  }
  // Counts whole pieces only: 1048576 / 100 gives 10485 appends, so 1,048,500 bytes and not the
  // full megabyte.
  state.SetBytesProcessed(state.iterations() * (kMegabyte / 100) * 100);
}
BENCHMARK(BM_Mstring_append_100)->Unit(benchmark::kMillisecond);

void BM_std_string_append_100(benchmark::State& state) {
  const char* p = piece();
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < kMegabyte / 100; ++i) s.append(p, 100);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * (kMegabyte / 100) * 100);
}
BENCHMARK(BM_std_string_append_100)->Unit(benchmark::kMillisecond);

void BM_VEC_TMPL_append(benchmark::State& state) {
  for (auto _ : state) {
    VEC_TMPL<ELEM> v;
    // append() hands back a pointer to the new element, and the write through it happens before
    // the next append can move the buffer.
    for (int i = 0; i < kElements; ++i) v.append()->a = i;
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_VEC_TMPL_append)->Unit(benchmark::kMillisecond);

void BM_std_vector_append(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<ELEM> v;
    // emplace_back() without arguments value-initialises the element, so b is zeroed here before a
    // is set.
    for (int i = 0; i < kElements; ++i) v.emplace_back().a = i;
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_std_vector_append)->Unit(benchmark::kMillisecond);

// Growth by the fixed reserves (10 bytes for a string, 20 elements for a
// vector) against size: a linear cost keeps the time per byte flat.
void BM_Mstring_append_char_size(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Mstring s;
    for (int i = 0; i < n; ++i) s.append_char('x');
    benchmark::DoNotOptimize(s.c_str());
  }
  state.SetBytesProcessed(state.iterations() * n);
}
// Each size is four times the one before (256 KB, 1 MB, 4 MB), so linear growth shows as four
// times the time at an unchanged byte rate.
BENCHMARK(BM_Mstring_append_char_size)->Arg(1 << 18)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

void BM_VEC_TMPL_append_size(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    VEC_TMPL<ELEM> v;
    for (int i = 0; i < n; ++i) v.append()->a = i;
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
// Steps of four again, so the item rate should hold steady across the three sizes if growth is
// linear.
BENCHMARK(BM_VEC_TMPL_append_size)->Arg(250000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);

// The same appends while other blocks are allocated between them, as in a
// server building a reply: the heap can no longer extend the buffer in place.
void BM_Mstring_append_100_busy_heap(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const char* p = piece();
  for (auto _ : state) {
    Mstring s;
    std::vector<void*> others;
    // Reserved before the appends so that the pointer list never reallocates among them: n = 65536
    // gives 655 pieces and room for 656 pointers.
    others.reserve(static_cast<std::size_t>(n / 100 + 1));
    for (int i = 0; i < n / 100; ++i) {
      s.append_n(p, 100);
      // The small block stays allocated until the string is complete, so blocks pile up around the
      // growing buffer.
      others.push_back(mem_zalloc(32));
    }
    benchmark::DoNotOptimize(s.c_str());
    // Releasing the blocks is inside the timing, as is allocating them. Compare these figures with
    // the other busy-heap benchmarks, not with the plain appends.
    for (void* o : others) mem_release(o);
  }
  state.SetBytesProcessed(state.iterations() * (n / 100) * 100);
}
BENCHMARK(BM_Mstring_append_100_busy_heap)->Arg(1 << 16)->Arg(1 << 18)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_std_string_append_100_busy_heap(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const char* p = piece();
  for (auto _ : state) {
    std::string s;
    std::vector<void*> others;
    others.reserve(static_cast<std::size_t>(n / 100 + 1));
    for (int i = 0; i < n / 100; ++i) {
      s.append(p, 100);
      others.push_back(mem_zalloc(32));
    }
    benchmark::DoNotOptimize(s.data());
    for (void* o : others) mem_release(o);
  }
  state.SetBytesProcessed(state.iterations() * (n / 100) * 100);
}
BENCHMARK(BM_std_string_append_100_busy_heap)->Arg(1 << 16)->Arg(1 << 18)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_VEC_TMPL_append_busy_heap(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    VEC_TMPL<ELEM> v;
    std::vector<void*> others;
    others.reserve(static_cast<std::size_t>(n / 20 + 1));
    for (int i = 0; i < n; ++i) {
      v.append()->a = i;
      // One block per 20 elements, in step with the vector's reserve: n = 10000 makes 500 blocks,
      // at i = 0, 20, 40 and so on.
      if (i % 20 == 0) others.push_back(mem_zalloc(32));
    }
    benchmark::DoNotOptimize(v.data());
    for (void* o : others) mem_release(o);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VEC_TMPL_append_busy_heap)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

