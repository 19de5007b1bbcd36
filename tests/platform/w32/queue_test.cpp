/*
 * Checks the message queue of a thread: the order in which kinds of messages come out, filters,
 * waking, sends between threads, timers, painting and character translation. The windows are of
 * the "Traced" class, whose procedure logs messages and can be given answers through
 * trace_answer(). Timer tests install a virtual clock and move it by hand, so they do not depend
 * on real time. The queue, the clock and the answer function outlive a single test, so SetUp
 * empties the queue and TearDown undoes all three.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/w32/clock.h"
#include "platform/w32/input.h"
#include "platform/w32/testing.h"
#include "platform/w32/user.h"
#include "trace.h"

namespace {

using namespace w32;
using namespace w32test;

class Queues : public ::testing::Test {
 protected:
  // Empties the queue without dispatching, so that nothing left over, such as an unread quit
  // message, reaches the test.
  void SetUp() override {
    traced_class();
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    trace_clear();
  }
  // Windows go first, as destroying them can still call the procedure and queue messages; the
  // queue is drained last. Only windows of this thread are covered: a test that creates one on
  // another thread destroys it there.
  void TearDown() override {
    EnumThreadWindows(GetCurrentThreadId(), [](HWND h, LPARAM) -> BOOL {
      DestroyWindow(h);
      return TRUE;
    }, 0);
    set_clock(nullptr);
    trace_answer() = nullptr;
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Hidden unless asked otherwise, so that no WM_PAINT mixes with the messages a test counts.
  static HWND popup(DWORD style = WS_POPUP) {
    return CreateWindowEx(0, "Traced", "q", style, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  }
};

TEST_F(Queues, SentPostedInputPaintTimerInThatOrder) {
  virtual_clock vc;
  set_clock(&vc);
  HWND h = popup(WS_POPUP | WS_VISIBLE);
  testkit::run_until_idle();
  // From here the sources are set up in the reverse of the expected order: timer, paint, input,
  // post, send. The result therefore comes from their priority and not from their arrival.
  SetTimer(h, 1, 10, nullptr);
  vc.advance(20);
  InvalidateRect(h, nullptr, TRUE);
  testkit::key(VK_SPACE, true);
  PostMessage(h, WM_USER + 1, 0, 0);
  // SendMessage blocks this thread until the main thread next looks at its queue. The loop below
  // waits until the send has arrived, otherwise the first PeekMessage could come too early.
  std::thread other([&] { SendMessage(h, WM_USER + 2, 0, 0); });
  while (!(GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE)) std::this_thread::yield();
  trace_clear();
  std::vector<UINT> got;
  MSG m;
  // The bound of four keeps a paint that is not validated from looping for ever.
  for (int i = 0; i < 4 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    got.push_back(m.message);
    DispatchMessage(&m);
  }
  other.join();
  EXPECT_EQ(trace_of(h).front(), WM_USER + 2u);  // answered inside PeekMessage
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_KEYDOWN, WM_PAINT, WM_TIMER}));
  // Releases the key so that later tests do not see it held down.
  testkit::key(VK_SPACE, false);
}

TEST_F(Queues, PostQuitMessageEndsGetMessageWithZero) {
  PostMessage(nullptr, WM_USER, 5, 0);
  PostQuitMessage(3);
  MSG m;
  EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, WM_USER);
  EXPECT_EQ(m.wParam, 5u);
  // FALSE is kept for WM_QUIT, whose wParam is the exit code given to PostQuitMessage.
  EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
}

TEST_F(Queues, PeekMessageFiltersByWindowAndRange) {
  HWND a = popup(), b = popup();
  PostMessage(a, WM_USER + 1, 0, 0);
  PostMessage(b, WM_USER + 2, 0, 0);
  PostMessage(a, WM_USER + 3, 0, 0);
  PostThreadMessage(GetCurrentThreadId(), WM_USER + 4, 0, 0);
  MSG m;
  // The queue holds +1 for a, +2 for b, +3 for a and +4 for the thread. The window filter passes
  // over the older +1 and leaves it in place.
  ASSERT_TRUE(PeekMessage(&m, b, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 2u);
  // PM_NOREMOVE only looks: +3 stays queued and is the last message taken from a below.
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER + 3, WM_USER + 4, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 3u);
  // A window handle of -1 asks for messages posted to the thread itself, those with a null hwnd.
  ASSERT_TRUE(PeekMessage(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 4u);
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_FALSE(PeekMessage(&m, b, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PeekMessage(&m, a, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);
  EXPECT_TRUE(PeekMessage(&m, a, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

// The post itself wakes the waiting thread, not a poll: the quickest of five
// wakes is within 10 ms of its post (the slower ones may have lost the CPU
// to other work on a loaded machine).
TEST_F(Queues, APostFromAnotherThreadWakesGetMessageWithin10Ms) {
  HWND h = popup();
  int64_t quickest = INT64_MAX;
  for (int round = 0; round < 5; ++round) {
    std::atomic<int64_t> posted_at{0};
    std::thread t([&] {
      // Gives the main thread time to fall asleep in GetMessage first; a message already waiting
      // would not test the wake.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Taken before the post, so the measured time includes PostMessage itself. Both times are in
      // microseconds, and the limit of 10000 is 10 ms.
      posted_at = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()).count();
      PostMessage(h, WM_USER + 7, 0, 0);
    });
    MSG m;
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
    const int64_t woke = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch()).count();
    t.join();
    EXPECT_EQ(m.message, WM_USER + 7u);
    quickest = std::min(quickest, woke - posted_at.load());
  }
  EXPECT_LT(quickest, 10000);
}

TEST_F(Queues, SendMessageAcrossThreadsReturnsTheOtherProceduresAnswer) {
  // The procedure runs on the main thread, which owns the window, while the sender waits: 21 * 2 =
  // 42 travels back as the result of SendMessage.
  trace_answer() = [](HWND, UINT m, WPARAM w, LPARAM, bool* handled) -> LRESULT {
    *handled = m == WM_USER;
    return static_cast<LRESULT>(w * 2);
  };
  HWND h = popup();
  std::atomic<LRESULT> got{0};
  std::thread t([&] {
    got = SendMessage(h, WM_USER, 21, 0);
    // Posted only after the answer has arrived, so the loop below cannot stop too soon.
    PostMessage(h, WM_USER + 1, 0, 0);
  });
  MSG m;
  while (GetMessage(&m, nullptr, 0, 0) && m.message != WM_USER + 1) DispatchMessage(&m);
  t.join();
  EXPECT_EQ(got.load(), 42);
  EXPECT_FALSE(InSendMessage());
}

TEST_F(Queues, ASenderAnswersMessagesSentBackWhileItWaits) {
  // The main thread's window asks the sender's window while answering it.
  static HWND theirs = nullptr;
  // The thread sends WM_USER to mine, and the main thread, while answering, sends +5 to theirs.
  // The first thread must serve that inside its own wait, or both would wait for ever. It answers
  // 5, and the main thread adds 1, giving 6.
  trace_answer() = [](HWND, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    if (m == WM_USER) {
      *handled = true;
      EXPECT_TRUE(InSendMessage());
      return SendMessage(theirs, WM_USER + 5, 0, 0) + 1;
    }
    if (m == WM_USER + 5) {
      *handled = true;
      return 5;
    }
    return 0;
  };
  HWND mine = popup();
  std::atomic<LRESULT> got{0};
  std::thread t([&] {
    // Set before the send that makes the main thread read it. The variable is static because the
    // answer function captures nothing.
    theirs = popup();
    got = SendMessage(mine, WM_USER, 0, 0);
    // A window can be destroyed only by the thread that created it.
    DestroyWindow(theirs);
    PostMessage(mine, WM_USER + 1, 0, 0);
  });
  MSG m;
  while (GetMessage(&m, nullptr, 0, 0) && m.message != WM_USER + 1) DispatchMessage(&m);
  t.join();
  EXPECT_EQ(got.load(), 6);
}

TEST_F(Queues, VirtualClockTimerFiresOnceAfterItsPeriodAndCoalesces) {
  virtual_clock vc;
  set_clock(&vc);
  HWND h = popup();
  ASSERT_EQ(SetTimer(h, 9, 3000, nullptr), 9u);
  MSG m;
  // One millisecond short of the period, so nothing is due; the next step reaches exactly 3000.
  vc.advance(2999);
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  vc.advance(1);
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.hwnd, h);
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // Two periods due at once still give one message.
  vc.advance(6000);
  EXPECT_TRUE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // Setting the same timer again replaces it.
  SetTimer(h, 9, 100, nullptr);
  SetTimer(h, 9, 100, nullptr);
  vc.advance(100);
  EXPECT_TRUE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // Had the second SetTimer added a timer and not replaced the first, another message would be
  // waiting here.
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_TRUE(KillTimer(h, 9));
  vc.advance(1000);
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST_F(Queues, TimerProcIsCalledByDispatchMessage) {
  virtual_clock vc;
  set_clock(&vc);
  static int calls = 0;
  static UINT_PTR seen_id = 0;
  // Statics keep their values when the test is repeated in one process.
  calls = 0;
  // Without a window the id passed in is ignored and a new one is returned, which KillTimer needs
  // later.
  UINT_PTR id = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR i, DWORD) {
    ++calls;
    seen_id = i;
  });
  ASSERT_NE(id, 0u);
  vc.advance(50);
  EXPECT_EQ(testkit::run_until_idle(), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_id, id);
  // A forged procedure in lParam is not called.
  MSG fake{nullptr, WM_TIMER, 12345, reinterpret_cast<LPARAM>(+[](HWND, UINT, UINT_PTR, DWORD) { ADD_FAILURE(); }), 0, {0, 0}};
  DispatchMessage(&fake);
  KillTimer(nullptr, id);
}

TEST_F(Queues, PaintComesOnlyWhenNothingElseWaitsAndStopsOnceValidated) {
  HWND h = popup(WS_POPUP | WS_VISIBLE);
  testkit::run_until_idle();
  // Invalidated before the post, yet delivered after it: a paint waits until the queue has nothing
  // else.
  InvalidateRect(h, nullptr, FALSE);
  PostMessage(h, WM_USER, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER);
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT);
  DispatchMessage(&m);  // DefWindowProc validates
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Queues, DispatchMessageReturnsTheProceduresResult) {
  trace_answer() = [](HWND, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    *handled = m == WM_USER;
    return 1234;
  };
  HWND h = popup();
  // Built by hand and never queued; DispatchMessage needs only the window and the message fields.
  MSG m{h, WM_USER, 0, 0, 0, {0, 0}};
  EXPECT_EQ(DispatchMessage(&m), 1234);
}

TEST_F(Queues, RegisteredMessagesAreSharedByName) {
  UINT a = RegisterWindowMessage("Quarn.Ping");
  // Registered messages start at 0xC000, above the numbers programs choose for themselves. The
  // name is compared without regard to case, and an empty one gives 0.
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessage("quarn.ping"), a);
  EXPECT_NE(RegisterWindowMessage("Quarn.Pong"), a);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST_F(Queues, TranslateMessagePostsCharactersWithTheKeysScanCode) {
  HWND h = popup(WS_POPUP | WS_VISIBLE);
  testkit::run_until_idle();
  // Keys go to the window with the focus, so without it the loop would see none of them.
  ASSERT_EQ(GetFocus(), h);
  testkit::key(VK_SHIFT, true);
  testkit::key('A', true);
  testkit::key('A', false);
  testkit::key(VK_SHIFT, false);
  std::vector<std::pair<UINT, WPARAM>> seen;
  LPARAM down_lp = 0, char_lp = 0;
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_KEYDOWN && m.wParam == 'A') down_lp = m.lParam;
    if (m.message == WM_CHAR) char_lp = m.lParam;
    // Keeps keyboard messages only, leaving out paints and others that showing the window may
    // cause.
    if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) seen.emplace_back(m.message, m.wParam);
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  // The key-up of A was queued before TranslateMessage ran, yet WM_CHAR comes ahead of it. Shift
  // makes the character a capital and yields none of its own.
  std::vector<std::pair<UINT, WPARAM>> want = {{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, 'A'}, {WM_CHAR, 'A'},
                                               {WM_KEYUP, 'A'},        {WM_KEYUP, VK_SHIFT}};
  EXPECT_EQ(seen, want);
  // Bits 16 to 23 of lParam hold the scan code, 0x1E for the A key; WM_CHAR carries the same
  // lParam as the key-down it came from.
  EXPECT_EQ((down_lp >> 16) & 0xFF, 0x1E);
  EXPECT_EQ(char_lp, down_lp);
}

}  // namespace
