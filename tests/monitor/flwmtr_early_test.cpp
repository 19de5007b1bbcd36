// The pre-check that drops a filtered-out event before the log lock: it
// drops only what the locked road would drop without a trace, and stays
// sound while other threads log and flip the flags.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "monitor/flwmtr.h"
#include "remote_watch.h"
#include "support/log_fixture.h"

namespace {

namespace fs = std::filesystem;

uintmax_t size_of(const std::string& path) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

class EarlyDrop : public LOG_FIXTURE {
 protected:
  EarlyDrop() : act_(dir_ + "/activity.log"), err_(dir_ + "/errors.log"), full_(monitor_services()) {
    ctx_.monitor2file(act_.c_str());
    ctx_.error_log(err_.c_str());
    ctx_.remote_setting(1);
    flwmtr_log_names_init();
  }

  // The services that the locked road calls before its filters, left out.
  void lean_services() {
    MONITOR_SERVICES s = full_;
    s.vars_refresh_arm = nullptr;
    s.operation_check = nullptr;
    s.context_visible_now = nullptr;
    monitor_services_set(s);
  }

  // Everything an event can change or produce.
  struct SEEN {
    uintmax_t activity, errors;
    size_t window, calls, cached, operations;
    int vars, beeps, window_starts, window_stops;
    int depth, nesting, last_local, last_remote, phase, forced_once;
    double last_context;
    bool operator==(const SEEN&) const = default;
  };
  SEEN seen() const {
    const FLWMTR_STATE& st = flwmtr_state();
    return SEEN{size_of(act_),
                size_of(err_),
                fake_.window_lines.size(),
                fake_.calls.size(),
                fake_.cached.size(),
                fake_.operation_checks.size(),
                fake_.vars_arms,
                fake_.beeps,
                fake_.window_starts,
                fake_.window_stops,
                ctx_.monitor().task_depth,
                ctx_.monitor().nesting,
                st.last_local_code,
                st.last_remote_code,
                st.header_phase,
                st.forced_once,
                st.last_context};
  }

  // Event data of the kind the code reads.
  void* data_for(int code, int flags) {
    if (flags & FLWMTR_CLIENT) return &client_;
    switch (code) {
      case 26: return &trans_;
      case 41: return &op_;
      case 102: return &request_;
      default: return text_;
    }
  }

  std::string act_, err_;
  MONITOR_SERVICES full_;
  char text_[16] = "some text";
  FLWMTR_TRANS trans_{1, 2};
  FLWMTR_FLOW_OP op_{1, 'F', 7, "op", 1, nullptr};
  FLWMTR_REQUEST_REC request_{"ALICE                        ", "host"};
  FLWMTR_CLIENT_EVENT client_{"client text", "10:00:00.000"};
};

// Flag patterns: every flag off, every flag on, only the browser flag, every
// flag but the browser flag, only the code's own flag.
enum PATTERN { ALL_OFF, ALL_ON, BROWSER_ONLY, ALL_BUT_BROWSER, OWN_ONLY, PATTERNS };

void flags_set(FLWMTR_SHARED_INT* flags, PATTERN p, int code) {
  const int own = flwmtr_code_flag(code);
  for (int i = 0; i < FLWMTR_FLAG_COUNT; ++i) {
    switch (p) {
      case ALL_OFF: flags[i] = 0; break;
      case ALL_ON: flags[i] = 1; break;
      case BROWSER_ONLY: flags[i] = i == FLWMTR_FLAG_LOG_BROWSER; break;
      case ALL_BUT_BROWSER: flags[i] = i != FLWMTR_FLAG_LOG_BROWSER; break;
      default: flags[i] = i == own; break;
    }
  }
}

TEST_F(EarlyDrop, DropsOnlyWhatTheLockedRoadWouldDropWithoutATrace) {
  const int codes[] = {1, 2, 3, 8, 9, 11, 21, 22, 26, 27, 30, 31, 32, 33, 40, 41, 51, 61,
                       96, 97, 98, 99, 100, 101, 102, 103};
  const int lows[] = {0, FLWMTR_START, FLWMTR_END, FLWMTR_CLIENT, FLWMTR_CLIENT | FLWMTR_START};
  int dropped = 0, cases = 0;
  // The real remote channel with a monitor connected: a dropped event sends
  // it nothing.
  REMOTE_WATCH remote;
  ASSERT_TRUE(remote.ready());
  for (int lean = 0; lean < 2; ++lean) {
    if (lean) lean_services(); else monitor_services_set(full_);
    for (int background = 0; background < 2; ++background) {
      env_globals().background_mode = background;
      ctx_.visible = background ? 0 : 1;  // a hidden background context
      for (int window = 0; window < 2; ++window) {
        ctx_.monitor2file(window ? "" : act_.c_str());
        for (int sw = 0; sw < 4; ++sw) {
          for (int local = 0; local < PATTERNS; ++local) {
            for (int remote = 0; remote < PATTERNS; remote += 2) {  // all off, browser only, own only
              for (int forced = 0; forced < 2; ++forced) {
                for (int code : codes) {
                  for (int low : lows) {
                    flwmtr_switch_on.store(sw & 1);
                    flwmtr_switch_remote.store(sw >> 1);
                    flags_set(flwmtr_state().local_flags, static_cast<PATTERN>(local), code);
                    flags_set(flwmtr_state().remote_flags, static_cast<PATTERN>(remote), code);
                    flwmtr_state().forced_once = forced;
                    ctx_.monitor().task_depth = 1;
                    const int word = flwmtr_word(code, low);
                    ++cases;
                    if (!flwmtr_event_dropped_early(word)) continue;
                    ++dropped;
                    const SEEN before = seen();
                    flwmtr_event_locked(&ctx_.monitor(), word, data_for(code, low));
                    EXPECT_TRUE(seen() == before)
                        << "code " << code << " low " << low << " lean " << lean << " background " << background
                        << " window " << window << " switches " << sw << " local " << local << " remote "
                        << remote << " forced " << forced;
                  }
                }
              }
            }
          }
        }
      }
    }
  }
  flwmtr_switch_on.store(0);
  flwmtr_switch_remote.store(0);
  EXPECT_EQ(remote.lines(), std::vector<std::string>{});
  // The pre-check does drop a good share of the cases.
  EXPECT_GT(dropped, cases / 4);
  EXPECT_LT(dropped, cases);
}

TEST_F(EarlyDrop, WhatItDropsAndWhatItLeavesToTheLockedRoad) {
  lean_services();
  flwmtr_switch_on.store(1);
  flags_set(flwmtr_state().local_flags, ALL_OFF, 0);
  const struct {
    int word;
    bool dropped;
  } cases[] = {
      {flwmtr_word(11, FLWMTR_START), true},    // its flag off
      {flwmtr_word(96, 0), false},              // no flag gates it
      {flwmtr_word(97, 0), false},              // errors are logged regardless
      {flwmtr_word(100, 0), false},             // so are information texts
      {flwmtr_word(1, FLWMTR_START), false},    // a task load counts the depth
      {flwmtr_word(1, FLWMTR_END), true},
      {flwmtr_word(2, 0), false},               // a task close counts it too
      {flwmtr_word(2, FLWMTR_START), true},
      {flwmtr_word(41, 0), true},
  };
  for (const auto& c : cases) EXPECT_EQ(flwmtr_event_dropped_early(c.word), c.dropped) << flwmtr_code(c.word);

  // The services called before the filters keep the event on the locked road.
  monitor_services_set(full_);
  EXPECT_FALSE(flwmtr_event_dropped_early(flwmtr_word(11, FLWMTR_START)));
  EXPECT_TRUE(flwmtr_event_dropped_early(flwmtr_word(3, FLWMTR_START)));
  EXPECT_FALSE(flwmtr_event_dropped_early(flwmtr_word(41, 0)));
  env_globals().background_mode = 1;
  EXPECT_FALSE(flwmtr_event_dropped_early(flwmtr_word(3, FLWMTR_START)));
  env_globals().background_mode = 0;

  // A client line needs the browser flag as well as its own.
  lean_services();
  flwmtr_state().local_flags[FLWMTR_FLAG_FLOW] = 1;
  EXPECT_FALSE(flwmtr_event_dropped_early(flwmtr_word(11, FLWMTR_START)));
  EXPECT_TRUE(flwmtr_event_dropped_early(flwmtr_word(11, FLWMTR_START | FLWMTR_CLIENT)));
  flwmtr_state().local_flags[FLWMTR_FLAG_LOG_BROWSER] = 1;
  EXPECT_FALSE(flwmtr_event_dropped_early(flwmtr_word(11, FLWMTR_START | FLWMTR_CLIENT)));

  // A remote monitor that wants the event keeps it.
  flwmtr_state().local_flags[FLWMTR_FLAG_FLOW] = 0;
  flwmtr_remote_flags_set(1 << FLWMTR_FLAG_FLOW);
  flwmtr_remote_logged_in(1);
  EXPECT_FALSE(flwmtr_event_dropped_early(flwmtr_word(11, FLWMTR_START)));
  flwmtr_remote_flags_set(0);
  EXPECT_TRUE(flwmtr_event_dropped_early(flwmtr_word(11, FLWMTR_START)));
  flwmtr_remote_logged_in(0);
  flwmtr_switch_on.store(0);
}

// An event logged while an error is formatted (here from the beep) is
// written whatever its flag says, as the locked road writes it.
TEST_F(EarlyDrop, AnEventNestedInAnErrorIsWrittenWhateverItsFlag) {
  lean_services();
  ctx_.monitor().start(0);
  flags_set(flwmtr_state().local_flags, ALL_OFF, 0);
  fake_.on_beep = [&] { flwmtr_event(&ctx_.monitor(), flwmtr_word(FLWMTR_MESSAGE, 0), text_); };
  EXPECT_TRUE(flwmtr_event_dropped_early(flwmtr_word(FLWMTR_MESSAGE, 0)));
  flwmtr_event(&ctx_.monitor(), flwmtr_word(FLWMTR_ERROR, 0), text_);
  const LOG_LINES lines = bodies(act_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], ">>>> some text");
  EXPECT_EQ(lines[1], ">>>>  ERROR >>>> some text");
  EXPECT_EQ(flwmtr_state().forced_once, 0);
  ctx_.monitor().stop();
}

// Threads log while another flips the flags and the remote switch; once the
// flags are on for good, every event logged after that is written.
TEST_F(EarlyDrop, ThreadsLogWhileTheFlagsFlip) {
  lean_services();
  ctx_.monitor().start(0);
  ctx_.monitor().task_depth = 1;
  FAKE_MONITOR::all_flags();
  flwmtr_state().local_flags[FLWMTR_FLAG_FLOW] = 0;
  flwmtr_remote_flags_set(0);
  constexpr int kThreads = 4, kEvents = 3000;
  std::atomic<bool> settled{false};
  std::atomic<int> ready{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < kThreads; ++t) {
    loggers.emplace_back([&, t] {
      char mine[32];
      std::snprintf(mine, sizeof mine, "w%d", t);
      ready.fetch_add(1);
      for (int i = 0; i < kEvents; ++i) {
        flwmtr_event(&ctx_.monitor(), flwmtr_word(11, FLWMTR_START), nullptr);
        flwmtr_event(&ctx_.monitor(), flwmtr_word(51, 0), mine);
        flwmtr_event(&ctx_.monitor(), flwmtr_word(11, FLWMTR_END), nullptr);
      }
      while (!settled.load(std::memory_order_acquire)) std::this_thread::yield();
      std::snprintf(mine, sizeof mine, "final %d", t);
      flwmtr_event(&ctx_.monitor(), flwmtr_word(51, 0), mine);
    });
  }
  std::thread flipper([&] {
    while (ready.load() < kThreads) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
      flwmtr_state().local_flags[FLWMTR_FLAG_FLOW] = i & 1;
      flwmtr_state().local_flags[FLWMTR_FLAG_LOG] = (i >> 1) & 1;
      flwmtr_remote_flags_set(i & 2 ? 1 << FLWMTR_FLAG_LOG : 0);
      flwmtr_remote_logged_in(i & 4 ? 1 : 0);
    }
    flwmtr_remote_logged_in(0);
    flwmtr_state().local_flags[FLWMTR_FLAG_LOG] = 1;
    settled.store(true, std::memory_order_release);
  });
  flipper.join();
  for (std::thread& t : loggers) t.join();

  int finals = 0;
  size_t lines = 0;
  for (const std::string& line : log_file_lines(act_)) {
    ++lines;
    EXPECT_NE(line.find(" - "), std::string::npos) << line;
    if (line.find("final ") != std::string::npos) ++finals;
  }
  EXPECT_EQ(finals, kThreads);
  EXPECT_LE(lines, static_cast<size_t>(kThreads) * (3 * kEvents + 1));
  // The stages opened and closed in pairs: no nesting is left over.
  EXPECT_EQ(ctx_.monitor().task_depth, 1);
  ctx_.monitor().stop();
}

}  // namespace
