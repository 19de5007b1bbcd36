// The main of every benchmark program: the services tables as quarn's
// start-up fills them (the tests' start-up, tests/support/startup_context.h),
// then the benchmarks.
#include <benchmark/benchmark.h>

#include "support/startup_context.h"

int main(int argc, char** argv) {
  startup_tables_install();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
