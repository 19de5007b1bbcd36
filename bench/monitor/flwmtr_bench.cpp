// The activity log's two costs: a trace point whose event is not logged
// (beside an empty call), and a line written to the activity file (beside
// stdio and a plain write(2) on a descriptor kept open).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/hooks/flwmtr.h"
#include "monitor/flwmtr.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "base/core/memory.h"

namespace {

std::string temp_file(const char* name) {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/quarn_flwmtr_bench_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  return dir + "/" + name;
}

// The main record with Monitor2File naming the file; the log installed.
struct LOG_SETUP {
  ENV_RECORD env;
  explicit LOG_SETUP(const std::string& path) {
    env.k.monitor2file = static_cast<char*>(mem_dup(static_cast<int32_t>(path.size() + 1), path.c_str()));
    env_main_set(&env);
    monitor_install();
    flwmtr_log_names_init();
  }
  ~LOG_SETUP() {
    flwmtr_log_names_free();
    flwmtr_state_reset();
    env_main_set(nullptr);
  }
};

__attribute__((noinline)) void empty_call(FLWMTR*, int, void*) { benchmark::ClobberMemory(); }

void BM_EmptyCall(benchmark::State& state) {
  for (auto _ : state) empty_call(nullptr, flwmtr_word(11, FLWMTR_START), nullptr);
}
BENCHMARK(BM_EmptyCall);

// Monitor off, no remote monitor: the trace point's call returns at once.
void BM_EventMonitorOff(benchmark::State& state) {
  LOG_SETUP log(temp_file("off.log"));
  for (auto _ : state) flwmtr_event(nullptr, flwmtr_word(11, FLWMTR_START), nullptr);
}
BENCHMARK(BM_EventMonitorOff);

// The caller's own test of the switches, as trace points do.
void BM_SwitchTest(benchmark::State& state) {
  for (auto _ : state) {
    bool on = flwmtr_active();
    benchmark::DoNotOptimize(on);
  }
}
BENCHMARK(BM_SwitchTest);

// Monitor on, the event's flag off: the lock and the filters.
void BM_EventFilteredByFlag(benchmark::State& state) {
  LOG_SETUP log(temp_file("flag.log"));
  FLWMTR* f = flwmtr_main();
  f->start(0);
  f->task_depth = 1;
  for (auto _ : state) flwmtr_event(f, flwmtr_word(11, FLWMTR_START), nullptr);
  f->stop();
}
BENCHMARK(BM_EventFilteredByFlag);

const char* const kPayload = "customer record 12345 updated in table ORDERS";

// A line formatted and appended to the activity file.
void BM_LineWritten(benchmark::State& state) {
  const std::string path = temp_file("written.log");
  LOG_SETUP log(path);
  FLWMTR* f = flwmtr_main();
  f->start(0);
  f->task_depth = 1;
  flwmtr_state().local_flags[FLWMTR_FLAG_BACKGROUND] = 1;
  int64_t i = 0;
  for (auto _ : state) flwmtr_msg(f, "%s %ld", kPayload, static_cast<long>(++i));
  f->stop();
  std::remove(path.c_str());
}
BENCHMARK(BM_LineWritten);

// Yardsticks: a time-stamped line through stdio on a FILE kept open and
// flushed per line; a plain write(2) of a preformatted line on a kept fd.
void BM_StdioLine(benchmark::State& state) {
  const std::string path = temp_file("stdio.log");
  std::FILE* out = std::fopen(path.c_str(), "a");
  int64_t i = 0;
  for (auto _ : state) {
    std::fprintf(out, "15/03/2024 10:20:30.456     -   >>>> %s %ld\n", kPayload, static_cast<long>(++i));
    std::fflush(out);
  }
  std::fclose(out);
  std::remove(path.c_str());
}
BENCHMARK(BM_StdioLine);

void BM_OpenWriteCloseLine(benchmark::State& state) {
  const std::string path = temp_file("owc.log");
  char line[128];
  int64_t i = 0;
  for (auto _ : state) {
    const int n = std::snprintf(line, sizeof line, "15/03/2024 10:20:30.456     -   >>>> %s %ld\n", kPayload,
                                static_cast<long>(++i));
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    benchmark::DoNotOptimize(::write(fd, line, static_cast<size_t>(n)));
    ::close(fd);
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_OpenWriteCloseLine);

}  // namespace

