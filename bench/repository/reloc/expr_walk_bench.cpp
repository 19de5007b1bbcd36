// The relocation walk of a task of 500 expressions (field references,
// data-file and program numbers, texts, operators), with callbacks that map
// every identifier, beside exp_code_validate, the expression engine's own
// single pass over the same code: the walk should cost about one such pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/core/byte_codec.h"
#include "expr/exp_code.h"
#include "repository/reloc/task_reloc.h"

namespace {

struct BUILD {
  std::vector<uint8_t> b;
  void op(uint16_t o) {
    b.push_back(static_cast<uint8_t>(o & 0xFF));
    b.push_back(static_cast<uint8_t>(o >> 8));
  }
  void be16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  void num(int32_t v) {
    b.push_back(5);
    b.push_back(0xFF);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
  }
};

struct TASK_CODE {
  std::vector<EXP_ENTRY> exprs;
  std::vector<uint8_t> pool;
  RELOC_TASK task;
  TASK_CODE() {
    for (int32_t e = 0; e < 500; ++e) {
      BUILD c;
      // IF(A + B > n, Trim('...'), file and program references)
      c.op(32);  // IF
      c.op(28);  // >
      c.op(15);  // +
      c.op(1), c.be16(0), c.be16(static_cast<uint16_t>(1 + e % 40));
      c.op(1), c.be16(1), c.be16(static_cast<uint16_t>(2 + e % 30));
      c.op(5), c.num(e);
      c.op(40);  // Trim
      c.op(3), c.b.push_back(12);
      for (int k = 0; k < 12; ++k) c.b.push_back(static_cast<uint8_t>('a' + k));
      c.op(15);
      c.op(9), c.num(1 + e % 7), c.num(-1);
      c.op(11), c.num(1 + e % 5), c.num(-1);
      exprs.push_back(EXP_ENTRY{0, static_cast<int32_t>(c.b.size()), static_cast<int32_t>(pool.size()) + 1, 0});
      pool.insert(pool.end(), c.b.begin(), c.b.end());
    }
    task.exprs = exprs.data();
    task.expr_count = static_cast<int32_t>(exprs.size());
    task.pool = pool.data();
    task.pool_size = static_cast<int32_t>(pool.size());
    task.kind_letter = 'O';  // no marks: the walk alone
  }
};

int32_t field_map(uint16_t* level, uint16_t* id, void*) {
  *id = static_cast<uint16_t>(*id ^ 1);
  return *level;
}
int32_t number_map(uint16_t, int32_t* first, int32_t* second, void*) {
  *first ^= 1;
  if (second != first) *second ^= 1;
  return *first;
}

void BM_relocate_task(benchmark::State& state) {
  TASK_CODE t;
  for (auto _ : state) {
    RELOC_STACK s;
    benchmark::DoNotOptimize(expr_relocate_task(s, t.task, field_map, field_map, number_map, nullptr));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * t.task.pool_size);
}
BENCHMARK(BM_relocate_task);

void BM_validate_task(benchmark::State& state) {
  TASK_CODE t;
  for (const EXP_ENTRY& e : t.exprs)
    if (!exp_code_validate(t.pool.data() + e.offset - 1, e.length)) {
      state.SkipWithError("the benchmark's code does not pass the check");
      return;
    }
  for (auto _ : state) {
    bool ok = true;
    for (const EXP_ENTRY& e : t.exprs) ok &= exp_code_validate(t.pool.data() + e.offset - 1, e.length);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * t.task.pool_size);
}
BENCHMARK(BM_validate_task);

}  // namespace

