// Eight contexts on eight threads load and change their settings at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/hooks/env_access.h"
#include "base/hooks/flwmtr.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "rt/run/gctx.h"
#include "support/activity_file.h"
#include "support/env_ini_file.h"

namespace {

TEST(EnvThreads, ContextsLoadAtOnceAndKeepTheirOwnRuntimeChanges) {
  ENV_INI_FILE ini("[QUARN_ENV]\nDecimalSeparator = ,\nIdleTime = 12\nHTTPTimeout = 30\n"
                   "[QUARN_SPECIALS]\nSpecialMaxTimers = 50\n");
  // The activity log of the engine's monitor: one milestone per read of the file.
  GCTX main(GCTX_DEFAULT_ID);
  auto activity = std::make_unique<ACTIVITY_FILE>(main);
  ASSERT_TRUE(activity->on());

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
  const std::vector<std::string> lines = activity->bodies();
  activity.reset();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("The INIfile (") != std::string::npos; }),
            1)
      << lines.size();
  EXPECT_EQ(env_globals().special_max_timers, 50);
  env_globals_free();
  ini_reset();
}

// After the start-up's read (open, load, close: the lines let go), a key
// the environment record does not keep reads on every thread: one without a
// context (the main record answers, as in a batch run) and a session's with
// its own record copied from the main one (as a server's request thread);
// and still after the file is gone.
TEST(EnvThreads, KeysTheRecordDoesNotKeepReadOnEveryThreadAfterStartUp) {
  ENV_INI_FILE ini("[QUARN_ENV]\nIdleTime = 12\nLockWaitLimit = 7\n[QUARN_SPECIALS]\nSpecialOwnWord = sw\n");
  ENV_RECORD main_rec;
  env_main_set(&main_rec);
  ini_lock();
  ini_open(0);
  main_rec.load();
  ini_close();
  ini_unlock();
  ASSERT_EQ(ini_file_lines()->count, 0);
  auto read_on_thread = [](bool session, const char* key) {
    std::string seen = "?";
    std::thread([&] {
      ENV_RECORD rec;
      ini_lock();
      env_context_init(rec);
      ini_unlock();
      ENV_BINDING bind(session ? &rec : nullptr);
      const char* v = env_value(key);
      seen = v ? v : "(none)";
    }).join();
    return seen;
  };
  for (bool session : {false, true}) {
    EXPECT_EQ(read_on_thread(session, "LockWaitLimit"), "7") << session;
    EXPECT_EQ(read_on_thread(session, "SpecialOwnWord"), "sw") << session;
    EXPECT_EQ(read_on_thread(session, "IdleTime"), "12") << session;  // kept by the record
    EXPECT_EQ(read_on_thread(session, "NoSuchKey"), "(none)") << session;
  }
  std::filesystem::remove(ini.path());
  for (bool session : {false, true}) EXPECT_EQ(read_on_thread(session, "LockWaitLimit"), "7") << session;
  env_main_set(nullptr);
  env_globals_free();
  ini_reset();
}

}  // namespace
