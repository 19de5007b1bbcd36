// The cost a remote monitor puts on the threads that log: 8 threads log
// 100,000 message lines each through flwmtr_event's front end with the
// remote channel open, once with no monitor connected and once with a
// monitor that is connected and logged in but reads nothing (its socket
// fills, the queue fills to its bound, lines are dropped). Each call is
// timed; the counters are the p50 and p99 of both runs in nanoseconds and
// the ratio of the p99s (goal: within 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/hooks/flwmtr.h"
#include "monitor/flwmtr.h"
#include "monitor/remote/flwmtr_remote.h"
#include "monitor/settings/flwmtr_settings.h"
#include "platform/clock.h"
#include "platform/rq/rq.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/env_record.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLines = 100000;

struct PERCENTILES {
  double p50 = 0, p99 = 0;
};

// Every thread logs its lines; the percentiles of all calls.
PERCENTILES log_run() {
  std::vector<std::vector<uint32_t>> times(kThreads, std::vector<uint32_t>(kLines));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<uint32_t>& mine = times[static_cast<size_t>(t)];
      for (int i = 0; i < kLines; ++i) {
        const auto a = std::chrono::steady_clock::now();
        flwmtr_msg(flwmtr_main(), "order %d of thread %d totalled", i, t);
        const auto b = std::chrono::steady_clock::now();
        mine[static_cast<size_t>(i)] =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
      }
    });
  for (auto& th : threads) th.join();
  std::vector<uint32_t> all;
  all.reserve(static_cast<size_t>(kThreads) * kLines);
  for (const auto& v : times) all.insert(all.end(), v.begin(), v.end());
  const auto at = [&](double q) {
    const size_t k = static_cast<size_t>(q * static_cast<double>(all.size() - 1));
    std::nth_element(all.begin(), all.begin() + static_cast<long>(k), all.end());
    return static_cast<double>(all[k]);
  };
  return {at(0.50), at(0.99)};
}

void BM_RemoteMonitorP99(benchmark::State& state) {
  ENV_RECORD env;
  env.k.remote_flow_monitor = 1;
  env_main_set(&env);
  monitor_install();
  env_globals().remote_flow_port_number = 0;
  flwmtr_main()->task_depth = 1;
  flwmtr_remote_open();
  FLWMTR_REMOTE* c = flwmtr_remote_channel();
  if (!c || !c->listening()) {
    state.SkipWithError("the channel does not listen");
    return;
  }
  // The remote pass lets every line through: all applications and users,
  // every flag, a monitor logged in.
  flwmtr_remote_lists_set("*", "");
  flwmtr_remote_flags_set(0x1FFF);
  flwmtr_remote_logged_in(1);
  PERCENTILES none, monitor;
  uint64_t dropped = 0;
  for (auto _ : state) {
    log_run();  // warms the log, the allocator and the caches up
    none = log_run();
    const int fd = rqtcp_open_socket(0);
    rqtcp_connect(fd, ("127.0.0.1:" + std::to_string(c->port())).c_str(), 2000);
    const uint64_t end = plat::ticks_ms() + 2000;
    while (!c->connected() && plat::ticks_ms() < end) plat::sleep_ms(5);
    const uint64_t before = c->dropped_total();
    monitor = log_run();
    dropped = c->dropped_total() - before;
    rqtcp_close_socket(fd);
  }
  state.counters["p50_none_ns"] = none.p50;
  state.counters["p99_none_ns"] = none.p99;
  state.counters["p50_monitor_ns"] = monitor.p50;
  state.counters["p99_monitor_ns"] = monitor.p99;
  state.counters["p99_ratio"] = none.p99 > 0 ? monitor.p99 / none.p99 : 0;
  state.counters["dropped"] = static_cast<double>(dropped);
  flwmtr_remote_logged_in(0);
  flwmtr_remote_close();
  flwmtr_state_reset();
  env_main_set(nullptr);
}
BENCHMARK(BM_RemoteMonitorP99)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

