// Two server links used from two threads: each link has its own lock and
// message buffer, so a slow server stalls only the requests to itself, and
// the idle check and the keep-alive pass over a link that is in use.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "fm/remote/remote_io.h"
#include "fm/remote/remote_link.h"
#include "remote_fixture.h"

namespace {

class RemoteThreads : public REMOTE_FIXTURE {
 protected:
  // A second data server as "SLOW" (idle minutes 1) beside "REMOTE" (idle
  // minutes 5), both logged on.
  void start_two() {
    slow = std::make_unique<DATA_SERVER>();
    start({}, 5, "SLOW=2," + slow->address() + ",alice,secret,1,,0\n");
    ASSERT_EQ(logon("REMOTE"), 0);
    ASSERT_EQ(logon("SLOW"), 0);
  }
  // A request to the slow server on a thread of its own (with its own
  // data-layer context), held at the server's gate until gate_open().
  void start_slow_request() {
    slow->gate_next(REQ_ERROR_TEXT);
    const int32_t server = index("SLOW");
    slow_thread = std::thread([this, server] {
      FM_CTX other(nullptr);
      other.fm_init();
      char text[513];
      slow_status = remote_error_text(other, server, "slow", 1, text, sizeof text);
      slow_done = true;
      other.fm_term();
    });
    ASSERT_TRUE(slow->gate_wait_reached(10000));
  }
  void finish_slow_request() {
    slow->gate_open();
    if (slow_thread.joinable()) slow_thread.join();
    EXPECT_EQ(slow_status.load(), 0);
  }
  void TearDown() override {
    if (slow) slow->gate_open();
    if (slow_thread.joinable()) slow_thread.join();
    REMOTE_FIXTURE::TearDown();
    slow.reset();
  }

  std::unique_ptr<DATA_SERVER> slow;
  std::thread slow_thread;
  std::atomic<bool> slow_done{false};
  std::atomic<int32_t> slow_status{-1};
};

TEST_F(RemoteThreads, ASlowServerStallsOnlyItsOwnLink) {
  start_two();
  start_slow_request();
  // While the slow server holds its reply, the other link's exchanges run.
  for (int i = 0; i < 20; ++i) {
    char text[513];
    ASSERT_EQ(remote_error_text(*ctx, index("REMOTE"), "fast", 1, text, sizeof text), 0) << i;
    EXPECT_EQ(std::string(text, 16), "remote error on ");
  }
  EXPECT_EQ(server->count(REQ_ERROR_TEXT), 20);
  EXPECT_FALSE(slow_done.load());
  finish_slow_request();
  EXPECT_TRUE(slow_done.load());
  EXPECT_EQ(slow->count(REQ_ERROR_TEXT), 1);
}

TEST_F(RemoteThreads, TheIdleCheckPassesOverALinkInUse) {
  start_two();
  db_idle_timer_start();
  start_slow_request();
  // Both links are past their idle minutes: the free one is logged off at
  // once, the one in use is left to its exchange.
  advance_ms(10 * 60000);
  db_idle_check();
  EXPECT_EQ(link("REMOTE")->connected, 0);
  EXPECT_EQ(server->count(REQ_LOGOFF), 1);
  EXPECT_FALSE(slow_done.load());
  finish_slow_request();
  EXPECT_EQ(link("SLOW")->connected, 1);
  EXPECT_EQ(slow->count(REQ_LOGOFF), 0);
  // Free again, and idle: the next check logs it off.
  advance_ms(10 * 60000);
  db_idle_check();
  EXPECT_EQ(link("SLOW")->connected, 0);
  EXPECT_EQ(slow->count(REQ_LOGOFF), 1);
  db_idle_timer_stop();
}

TEST_F(RemoteThreads, TheKeepAlivePassesOverALinkInUse) {
  start_two();
  REMOTE_CONFIG c = remote_config();
  c.keepalive_seconds = 10;
  remote_config_set(c);
  remote_keepalive_start();
  start_slow_request();
  advance_ms(5000);
  remote_keepalive_check();
  EXPECT_EQ(server->count(REQ_KEEPALIVE), 1);
  EXPECT_EQ(slow->count(REQ_KEEPALIVE), 0);
  finish_slow_request();
  remote_keepalive_stop();
}

// Both links from two threads at once, many requests each: no request
// takes another's buffer (each reply is its own server's).
TEST_F(RemoteThreads, TwoThreadsOnTwoLinksKeepTheirOwnReplies) {
  start_two();
  const int32_t fast = index("REMOTE");
  const int32_t other = index("SLOW");
  std::atomic<int32_t> failures{0};
  std::thread t([&] {
    FM_CTX second(nullptr);
    second.fm_init();
    for (int i = 0; i < 200; ++i) {
      char text[513];
      const std::string table = "other" + std::to_string(i);
      if (remote_error_text(second, other, table.c_str(), 1, text, sizeof text) != 0 ||
          std::string(text).find(table) == std::string::npos)
        ++failures;
    }
    second.fm_term();
  });
  for (int i = 0; i < 200; ++i) {
    char text[513];
    const std::string table = "fast" + std::to_string(i);
    if (remote_error_text(*ctx, fast, table.c_str(), 1, text, sizeof text) != 0 ||
        std::string(text).find(table) == std::string::npos)
      ++failures;
  }
  t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server->count(REQ_ERROR_TEXT), 200);
  EXPECT_EQ(slow->count(REQ_ERROR_TEXT), 200);
}

}  // namespace
