// Numbered-setting reads through the resolved table, directly and through
// the foundation's provider.
#include <benchmark/benchmark.h>

#include "base/env_access.h"
#include "settings/env_context.h"
#include "settings/env_record.h"

namespace {

void BM_SettingCharDirect(benchmark::State& state) {
  ENV_RECORD rec;
  rec.k.decimal_separator = ',';
  int n = 27;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(rec.setting_char(n));
  }
}
BENCHMARK(BM_SettingCharDirect);

void BM_SettingIntRuntimeLayer(benchmark::State& state) {
  ENV_RECORD rec;
  rec.runtime.set_runtime_item(130, "45");
  rec.rebind_settings();
  int n = 130;
  for (auto _ : state) {
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(rec.setting_int(n));
  }
}
BENCHMARK(BM_SettingIntRuntimeLayer);

void BM_SettingCharThroughProvider(benchmark::State& state) {
  ENV_RECORD rec;
  rec.k.decimal_separator = ',';
  ENV_BINDING bind(&rec);
  env_provider_install();
  for (auto _ : state) benchmark::DoNotOptimize(env_setting_char(27));
}
BENCHMARK(BM_SettingCharThroughProvider);

}  // namespace

BENCHMARK_MAIN();
