// Eight contexts on eight threads load and change their settings at once.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "base/hooks/env_access.h"
#include "base/hooks/flwmtr.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "support/env_ini_file.h"

namespace {

std::atomic<int> g_file_reads{0};
std::atomic<int> g_reloads{0};

TEST(EnvThreads, ContextsLoadAtOnceAndKeepTheirOwnRuntimeChanges) {
  ENV_INI_FILE ini("[QUARN_ENV]\nDecimalSeparator = ,\nIdleTime = 12\nHTTPTimeout = 30\n"
                   "[QUARN_SPECIALS]\nSpecialMaxTimers = 50\n");
  // The activity log's milestone 30: one per read of the file.
  LOG_SERVICES log;
  log.engine_log = [](GCTX*, int code, const char*, int) {
    if (code == 30) ++g_file_reads;
    return 0;
  };
  const LOG_SERVICES previous = log_services_set(log);
  ENV_LOAD_SERVICES load_services;
  load_services.idle_timer_reset = [](int32_t) { ++g_reloads; };
  const ENV_LOAD_SERVICES previous_load = env_load_services_set(load_services);

  constexpr int N = 8;
  const char seps[N] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  std::barrier start(N), changed(N), checked(N);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    threads.emplace_back([&, i] {
      ENV_RECORD rec;
      ENV_BINDING bind(&rec);
      start.arrive_and_wait();
      ini_open(1);
      rec.load();
      const std::string text = std::string("DecimalSeparator=") + seps[i] + " /HTTPTimeout=" +
                               std::to_string(100 + i);
      rec.apply_runtime_settings(text.c_str(), false);
      changed.arrive_and_wait();
      for (int round = 0; round < 200; ++round) {
        if (rec.decimal_separator() != seps[i] || env_setting_char(27) != seps[i] ||
            rec.http_timeout() != 100 + i || rec.idle_time() != 12)
          ++mismatches;
      }
      rec.load();  // reloads keep the run-time values
      if (rec.decimal_separator() != seps[i] || rec.k.decimal_separator != ',') ++mismatches;
      checked.arrive_and_wait();
      ini_close();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(g_file_reads.load(), 1);
  EXPECT_EQ(g_reloads.load(), 2 * N - 1);  // exactly one first load
  EXPECT_EQ(env_globals().special_max_timers, 50);
  log_services_set(previous);
  env_load_services_set(previous_load);
  env_globals_free();
  ini_reset();
}

}  // namespace
