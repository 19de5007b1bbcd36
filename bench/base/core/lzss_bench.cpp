// LZSS pack and unpack beside zlib at level 1, on 1 MB of text, random bytes
// and zeros. Throughput counts the unpacked bytes; "ratio" is packed/unpacked.
#include "base/core/lzss.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
// Unpacked size of every data set, and the divisor of the ratio.
constexpr std::size_t SIZE = 1 << 20;

// Words of a made-up language with a Zipf-like frequency, in lines of
// varying length, with numbers and punctuation: compresses like prose.
Bytes make_text() {
  // The fixed seed gives the same text on every run with the same standard library, so ratios can
  // be compared between runs.
  std::mt19937 rng(42);
  const char* syll[] = {"ka", "ren", "to", "mi", "sel", "an", "dor", "ve", "lu", "qua", "rn", "is",
                        "the", "of", "tion", "er", "in", "ab", "ox", "un"};
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    // One to four syllables a word; the same word may turn up more than once in the list.
    int n = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < n; ++k) w += syll[rng() % 20];
    words.push_back(w);
  }
  std::vector<double> weight;
  // Weight falls with the position: 1 for the first word, 0.5 for the second, 0.1 for the tenth.
  // The distribution normalises the weights itself.
  for (int i = 0; i < 3000; ++i) weight.push_back(1.0 / (i + 1));
  std::discrete_distribution<int> pick(weight.begin(), weight.end());
  std::string s;
  int col = 0;
  while (s.size() < SIZE) {
    std::string w = words[static_cast<std::size_t>(pick(rng))];
    // About one word in forty gives way to a number from 0 to 99999.
    if (rng() % 40 == 0) w = std::to_string(rng() % 100000);
    s += w;
    col += static_cast<int>(w.size()) + 1;
    unsigned p = rng() % 30;
    s += p == 0 ? ". " : p == 1 ? ", " : " ";
    // The limit is drawn anew after each word, from 60 to 74 columns, which makes the line lengths
    // uneven.
    if (col > 60 + static_cast<int>(rng() % 15)) {
      s += '\n';
      col = 0;
    }
  }
  // The last word can overshoot, so the text is cut to exactly SIZE.
  s.resize(SIZE);
  return Bytes(s.begin(), s.end());
}

Bytes make_random() {
  std::mt19937 rng(7);
  Bytes b(SIZE);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// The first call builds all three sets, whichever is asked for, and later calls return the same
// ones. The benchmarks call it before their timed loop, so the making isn't measured.
const Bytes& data_set(int which) {
  static const Bytes text = make_text();
  static const Bytes random = make_random();
  static const Bytes zeros(SIZE, 0);
  return which == 0 ? text : which == 1 ? random : zeros;
}

const char* data_name(int which) { return which == 0 ? "text" : which == 1 ? "random" : "zeros"; }

// Shared ending of the benchmarks: packed is the packed size in bytes, so 524288 gives a ratio of
// 0.5. The label comes from the benchmark's first argument, which must therefore be the data set's
// number.
void finish(benchmark::State& state, std::size_t packed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SIZE));
  state.counters["ratio"] = static_cast<double>(packed) / SIZE;
  state.SetLabel(data_name(static_cast<int>(state.range(0))));
}

void BM_lzss_pack(benchmark::State& state) {
  const Bytes& in = data_set(static_cast<int>(state.range(0)));
  // encode is given no end for its output, so the buffer must have the full bound before the call.
  Bytes out(lzss_pack_bound(in.size()));
  LZSS coder;
  std::size_t packed = 0;
  for (auto _ : state) {
    unsigned char* end = coder.encode(in.data(), in.data() + in.size(), out.data());
    packed = static_cast<std::size_t>(end - out.data());
    benchmark::DoNotOptimize(end);
  }
  finish(state, packed);
}

void BM_lzss_unpack(benchmark::State& state) {
  const Bytes& in = data_set(static_cast<int>(state.range(0)));
  Bytes packed(lzss_pack_bound(in.size()));
  LZSS coder;
  // encode returns the position after the last byte written; the buffer is trimmed to that so
  // decode sees packed data only.
  packed.resize(static_cast<std::size_t>(coder.encode(in.data(), in.data() + in.size(), packed.data()) - packed.data()));
  Bytes out(in.size());
  for (auto _ : state) {
    unsigned char* end = coder.decode(packed.data(), packed.data() + packed.size(), out.data(), out.data() + out.size());
    if (end != out.data() + out.size()) state.SkipWithError("wrong unpacked length");
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
  }
  // The contents are compared once, after the timing, on the output of the last iteration.
  if (out != in) state.SkipWithError("round trip differs");
  finish(state, packed.size());
}

void BM_zlib_compress_level1(benchmark::State& state) {
  const Bytes& in = data_set(static_cast<int>(state.range(0)));
  Bytes out(compressBound(in.size()));
  uLongf len = 0;
  for (auto _ : state) {
    // compress2 reads len as the room available and overwrites it with the packed size, so it is
    // set back before each call.
    len = out.size();
    if (compress2(out.data(), &len, in.data(), in.size(), 1) != Z_OK) state.SkipWithError("compress2 failed");
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, len);
}

void BM_zlib_uncompress(benchmark::State& state) {
  const Bytes& in = data_set(static_cast<int>(state.range(0)));
  Bytes packed(compressBound(in.size()));
  uLongf plen = packed.size();
  // Packed once outside the timing. The vector keeps its full bound size, so plen and not
  // packed.size() is the length to pass on.
  compress2(packed.data(), &plen, in.data(), in.size(), 1);
  Bytes out(in.size());
  for (auto _ : state) {
    uLongf len = out.size();
    if (uncompress(out.data(), &len, packed.data(), plen) != Z_OK || len != in.size()) {
      state.SkipWithError("uncompress failed");
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  finish(state, plen);
}

}  // namespace

// DenseRange(0, 2) runs the arguments 0, 1 and 2: text, random and zeros.
BENCHMARK(BM_lzss_pack)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_compress_level1)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lzss_unpack)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_zlib_uncompress)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

