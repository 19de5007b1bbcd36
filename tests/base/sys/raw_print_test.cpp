#include "base/sys/raw_print.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rt/run/gctx.h"
#include "support/const_texts_file.h"
#include "support/file_bytes.h"

namespace {

int g_events = 0;

// The default context, whose printers section holds the test's printers
// (run-time lines over an empty section), and a constant file whose frame
// sets (texts 12 and 13) the print layer indexes at the first open of the
// process: 'a' is in both, the double set's position wins.
class RawPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quarn_raw_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    printer("First", "FILE:" + dir_ + "/one.prn");
    printer("Second", dir_ + "/two.prn");
    printer("Text", "generic / text only");
    printer("Broken", "FILE:" + dir_ + "/no/such/dir/x.prn");
    ASSERT_TRUE(consts_.set(12, "abcdefghijklm").set(13, "zyABCDEFGHIJa").load());
    // The message pump of the window system (not built) counted.
    RAW_PRINT_WINDOW_SERVICES w;
    w.events_run_once = [](void*) { ++g_events; };
    installed_window_ = raw_print_window_services_set(w);
    raw_print_table().init();
  }
  void TearDown() override {
    raw_print_window_services_set(installed_window_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // A printer appended to the context's section: its number from 1.
  int32_t printer(const std::string& name, const std::string& device) {
    ctx_.env.set_printer_override(name.c_str(), device.c_str());
    ctx_.env.load_printers();
    return ctx_.env.printer_index(name.c_str());
  }
  std::string read(const std::string& name) { return slurp(dir_ + "/" + name); }
  GCTX ctx_{GCTX_DEFAULT_ID};
  GCTX_USE use_{&ctx_};
  CONST_TEXTS_FILE consts_;
  std::string dir_;
  RAW_PRINT_WINDOW_SERVICES installed_window_;
};

// The job record of a slot; a record of line and column -1 when there is none.
RAW_PRINT_JOB job_of(int32_t slot) {
  RAW_PRINT_JOB job{};
  if (!raw_print_job(slot, &job)) {
    job.line = -1;
    job.column = -1;
  }
  return job;
}

TEST_F(RawPrint, BytesReachTheFileDeviceUnchanged) {
  int32_t slot = -1;
  g_events = 0;
  ASSERT_EQ(raw_print_open(nullptr, &slot, 1), 1);
  EXPECT_EQ(g_events, 1);
  ASSERT_EQ(job_of(slot).in_use, 1);
  EXPECT_EQ(job_of(slot).line, 1);
  EXPECT_EQ(job_of(slot).column, 0);
  for (unsigned char c : std::string("AB\xE9")) EXPECT_EQ(raw_print_char(slot, c), 1);
  EXPECT_EQ(job_of(slot).column, 3);
  for (unsigned char c : {13, 10}) EXPECT_EQ(raw_print_char(slot, c), 1);
  EXPECT_EQ(job_of(slot).column, 3) << "line-end bytes count no column";
  EXPECT_EQ(raw_print_eol(slot), 1);
  EXPECT_EQ(job_of(slot).line, 2);
  EXPECT_EQ(job_of(slot).column, 0);
  EXPECT_EQ(raw_print_char(slot, 12), 1);
  EXPECT_EQ(job_of(slot).column, 0);
  EXPECT_EQ(raw_print_block(slot, "\x1B" "E\0x", 4), 1);
  EXPECT_EQ(raw_print_block(slot, nullptr, 0), 1);
  EXPECT_EQ(raw_print_page(slot), 1);
  EXPECT_EQ(job_of(slot).line, 0);
  EXPECT_EQ(raw_print_char(slot, 'Z'), 1);
  raw_print_close(slot, nullptr);
  RAW_PRINT_JOB gone;
  EXPECT_FALSE(raw_print_job(slot, &gone));
  EXPECT_EQ(read("one.prn"), std::string("AB\xE9\r\n\x0C\x1B" "E\0x\x0CZ", 12));
}

TEST_F(RawPrint, SlotsAreReusedAfterClose) {
  int32_t a = -1, b = -1, c = -1;
  ASSERT_EQ(raw_print_open(nullptr, &a, 1), 1);
  ASSERT_EQ(raw_print_open(nullptr, &b, 2), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  raw_print_char(a, '1');
  raw_print_char(b, '2');
  raw_print_close(a, nullptr);
  ASSERT_EQ(raw_print_open(nullptr, &c, 1), 1);
  EXPECT_EQ(c, 0);
  raw_print_char(c, '3');
  raw_print_close(c, nullptr);
  raw_print_close(b, nullptr);
  EXPECT_EQ(read("one.prn"), "3") << "a new job empties the file device";
  EXPECT_EQ(read("two.prn"), "2");
}

TEST_F(RawPrint, JobsPrintWhileOtherContextsOpenAndCloseTheirs) {
  // One thread prints byte by byte; another opens and closes jobs at the
  // same time, growing the job table under it.
  constexpr int BYTES = 200050;
  std::atomic<bool> done{false};
  int32_t slot = -1;
  ASSERT_EQ(raw_print_open(nullptr, &slot, 1), 1);
  std::thread other([&] {
    std::vector<int32_t> open;
    while (!done) {
      int32_t s = -1;
      if (raw_print_open(nullptr, &s, 2) == 1) open.push_back(s);
      if (open.size() >= 8) {
        for (int32_t o : open) raw_print_close(o, nullptr);
        open.clear();
      }
    }
    for (int32_t o : open) raw_print_close(o, nullptr);
  });
  std::string sent;
  for (int i = 0; i < BYTES; ++i) {
    const auto c = static_cast<unsigned char>('a' + i % 26);
    sent += static_cast<char>(c);
    ASSERT_EQ(raw_print_char(slot, c), 1);
    if (i % 100 == 99) {
      ASSERT_EQ(raw_print_eol(slot), 1);
    }
  }
  const RAW_PRINT_JOB job = job_of(slot);
  done = true;
  other.join();
  EXPECT_EQ(job.column, BYTES % 100);
  EXPECT_EQ(job.line, 1 + BYTES / 100);
  raw_print_close(slot, nullptr);
  EXPECT_EQ(read("one.prn"), sent);
}

// A device that blocks (a pipe nobody reads yet) holds up its own job only:
// other jobs open, print and close meanwhile.
TEST_F(RawPrint, ABlockedDeviceStallsOnlyItsOwnJob) {
  const std::string fifo = dir_ + "/pipe.prn";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int32_t pipe_number = printer("Pipe", fifo);
  ASSERT_EQ(pipe_number, 5);
  std::atomic<int> blocked_result{-1};
  int32_t blocked_slot = -1;
  std::thread blocked([&] {
    blocked_result = raw_print_open(nullptr, &blocked_slot, pipe_number);
    if (blocked_result == 1) {
      raw_print_block(blocked_slot, "late", 4);
      raw_print_close(blocked_slot, nullptr);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the open waits for a reader
  std::atomic<bool> printed{false};
  std::thread other([&] {
    int32_t slot = -1;
    if (raw_print_open(nullptr, &slot, 1) == 1) {
      raw_print_block(slot, "on time", 7);
      raw_print_close(slot, nullptr);
      printed = true;
    }
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!printed && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(printed.load());
  EXPECT_EQ(blocked_result.load(), -1);  // still opening
  // A reader comes: the blocked job goes on.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < 4 && std::chrono::steady_clock::now() < until) {
    char buf[16];
    const ssize_t n = ::read(reader, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  other.join();
  blocked.join();
  ::close(reader);
  EXPECT_EQ(blocked_result.load(), 1);
  EXPECT_EQ(got, "late");
  EXPECT_EQ(read("one.prn"), "on time");
}

TEST_F(RawPrint, FailuresAndBadSlots) {
  int32_t slot = 77;
  EXPECT_EQ(raw_print_open(nullptr, &slot, 0), 0);
  EXPECT_EQ(raw_print_open(nullptr, &slot, 9), 0);
  EXPECT_EQ(raw_print_open(nullptr, &slot, 4), 0);
  EXPECT_EQ(slot, 77);
  EXPECT_EQ(raw_print_char(5, 'x'), 0);
  EXPECT_EQ(raw_print_char(-1, 'x'), 0);
  EXPECT_EQ(raw_print_eol(5), 0);
  EXPECT_EQ(raw_print_page(5), 0);
  EXPECT_EQ(raw_print_block(5, "x", 1), 0);
  raw_print_close(5, nullptr);
  ASSERT_EQ(raw_print_open(nullptr, &slot, 1), 1);
  EXPECT_EQ(raw_print_block(slot, "x", -1), 0);
  raw_print_close(slot, nullptr);
}

TEST_F(RawPrint, TextOnlyDeviceAndFrameIndex) {
  int32_t slot = -1;
  raw_print_open(nullptr, &slot, 3);  // no such queue: fails, the flag is set anyway
  EXPECT_EQ(raw_print_table().text_only, 1);
  ASSERT_EQ(raw_print_open(nullptr, &slot, 1), 1);
  EXPECT_EQ(raw_print_table().text_only, 0);
  raw_print_close(slot, nullptr);
  EXPECT_EQ(raw_print_frame_index('b'), 2);
  EXPECT_EQ(raw_print_frame_index('m'), 13);
  EXPECT_EQ(raw_print_frame_index('a'), 13) << "a later style overwrites an earlier one";
  EXPECT_EQ(raw_print_frame_index('z'), 1);
  EXPECT_EQ(raw_print_frame_index('y'), 2);
  EXPECT_EQ(raw_print_frame_index('J'), 12);
  EXPECT_EQ(raw_print_frame_index('K'), 0);
  EXPECT_EQ(raw_print_frame_index('#'), 0);
}

}  // namespace
