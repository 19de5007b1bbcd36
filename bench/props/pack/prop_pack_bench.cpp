// Packing and unpacking the lists of a form (the form's list and 40 control
// lists with values in every stored entry), beside a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "props/list/prop_list.h"
#include "support/props_random.h"

namespace {

// packed holds the lists' bytes back to back in the order of lists, with nothing added between
// them, so a reader must walk them in that same order.
struct FORM {
  std::vector<std::unique_ptr<PROP_LIST>> lists;
  std::vector<uint8_t> packed;
  FORM() {
    // The fixed seed starts the generator from the same state in every run.
    PROPS_RANDOM rnd(42);
    const int32_t types[] = {MODEL_CTRL_GUI0_EDIT, MODEL_CTRL_GUI0_STATIC, MODEL_CTRL_GUI0_PUSH_BUTTON,
                             MODEL_CTRL_GUI0_COMBOBOX, MODEL_CTRL_GUI0_CHECKBOX};
    lists.push_back(std::make_unique<PROP_LIST>(MODEL_FORM_GUI0));
    // The index cycles through the five types, so 40 controls give eight lists of each; with the
    // form's own list there are 41.
    for (int i = 0; i < 40; ++i) lists.push_back(std::make_unique<PROP_LIST>(types[i % 5]));
    for (auto& l : lists) rnd.fill_list(l.get());
    // The lists are filled before they are measured, and the buffer is sized before pack writes
    // into it.
    packed.resize(size());
    pack(packed.data());
  }
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& l : lists) n += static_cast<std::size_t>(l->PackSize());
    return n;
  }
  // out must have room for size() bytes, as no bound is checked here.
  void pack(uint8_t* out) const {
    for (const auto& l : lists) {
      l->Pack(out);
      out += l->PackSize();
    }
  }
};

FORM& form() {
  static FORM f;
  return f;
}

void BM_pack_form_lists(benchmark::State& state) {
  FORM& f = form();
  // Allocated once outside the loop, so the timing covers packing alone.
  std::vector<uint8_t> out(f.packed.size());
  for (auto _ : state) {
    f.pack(out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_pack_form_lists);

void BM_unpack_form_lists(benchmark::State& state) {
  FORM& f = form();
  std::vector<std::unique_ptr<PROP_LIST>> lists;
  // These lists start without a type and are reused, so from the second iteration on each unpack
  // goes into a list that already holds values.
  for (std::size_t i = 0; i < f.lists.size(); ++i) lists.push_back(std::make_unique<PROP_LIST>());
  for (auto _ : state) {
    const uint8_t* p = f.packed.data();
    std::size_t left = f.packed.size();
    for (auto& l : lists) {
      // The returned count is the only thing that locates the next list's bytes.
      const int32_t used = l->Unpack(p, left);
      p += used;
      left -= static_cast<std::size_t>(used);
    }
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.packed.size()));
}
BENCHMARK(BM_unpack_form_lists);

void BM_memcpy_form_bytes(benchmark::State& state) {
  FORM& f = form();
  std::vector<uint8_t> out(f.packed.size());
  for (auto _ : state) {
    std::memcpy(out.data(), f.packed.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_memcpy_form_bytes);

}  // namespace

