// Code-page conversions, UTF-8 and the double-byte-aware search.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/text/char_tables.h"
#include "base/text/code_page.h"
#include "base/text/utf8.h"

namespace {

std::string ansi_text(size_t n) {
  std::string s;
  // The literal is split after \xE9 because the "b" that follows is a hex digit and would be read
  // as part of the escape.
  const char sample[] = "Qu\xE9" "bec caf\xE9 \x80 na\xEFve ";
  while (s.size() < n) s += sample;
  // Cuts to exactly n bytes: the 20-byte sample is added four times for n = 64, then 16 bytes are
  // dropped.
  s.resize(n);
  return s;
}

void BM_AnsiToUtf16(benchmark::State& state) {
  std::string text = ansi_text(static_cast<size_t>(state.range(0)));
  // CP1252 has one byte per character, so one UTF-16 unit per input byte is enough.
  std::vector<char16_t> out(text.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(code_page_to_utf16("CP1252", text.data(), static_cast<int32_t>(text.size()), out.data(),
                                                 static_cast<int32_t>(out.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnsiToUtf16)->Arg(64)->Arg(4096);

void BM_Utf16ToAnsiCut(benchmark::State& state) {
  // This character takes two bytes in CP932, so 64 of them need 128 bytes and the output has 64.
  std::u16string wide(static_cast<size_t>(state.range(0)), u'\u65E5');
  std::vector<char> out(wide.size());
  for (auto _ : state)  // half the room: whole characters one at a time
    benchmark::DoNotOptimize(code_page_from_utf16("CP932", wide.data(), static_cast<int32_t>(wide.size()), out.data(),
                                                  static_cast<int32_t>(out.size())));
  // Counts the characters offered, not the half that fits.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Utf16ToAnsiCut)->Arg(64)->Arg(4096);

void BM_Utf8RoundTrip(benchmark::State& state) {
  std::string text = ansi_text(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // A new string per iteration, so its set-up and release are timed with both conversions.
    UTF8_STR s;
    s.from_ansi(text.c_str());
    benchmark::DoNotOptimize(s.to_ansi());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Utf8RoundTrip)->Arg(64)->Arg(4096);

void BM_Utf8Decode(benchmark::State& state) {
  // The repeated unit is six bytes holding characters of one, two and three bytes; 683 repeats
  // make 4098 bytes.
  std::string utf8;
  while (utf8.size() < 4096) utf8 += "a\xC3\xA9\xE2\x82\xAC";
  // Sized by bytes, which is more than enough: six bytes decode to three units.
  std::vector<char16_t> out(utf8.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(utf8_to_ucs2(utf8.data(), static_cast<int32_t>(utf8.size()), out.data(),
                                          static_cast<int32_t>(out.size())));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8.size()));
}
BENCHMARK(BM_Utf8Decode);

void BM_TextFindNoCase(benchmark::State& state) {
  // The match stands at the very end and in the other case, so the search has to pass over all
  // 4096 bytes before it.
  std::string text = ansi_text(4096) + "NEEDLE";
  for (auto _ : state) benchmark::DoNotOptimize(text_find(text.c_str(), "needle", -1, 0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TextFindNoCase);

}  // namespace

