// The event queue: insertion point, flushes, indexed reads and writes,
// copies and ownership, a model against std::deque, and posts from other
// threads.
#include "rt/event/event_q.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "support/event_values_builder.h"

namespace {

// Target serves as an identity tag in these tests: it is set after event_rec_set, so nothing that
// call writes can replace it.
EVENT_REC rec(uint16_t code, int32_t target = 0) {
  EVENT_REC r;
  event_rec_set(r, code);
  r.target = target;
  return r;
}

// Reads by index and removes nothing. An arguments item has no event and shows up as code 0. The
// count and each read are separate calls, so use it only while no other thread changes the queue.
std::vector<uint16_t> codes(const EVENT_Q& q) {
  std::vector<uint16_t> out;
  for (int32_t i = 0; i < q.count(); ++i) {
    EVENT_REC r;
    q.event_at(i, r);
    out.push_back(r.code);
  }
  return out;
}

TEST(EventQueue, PostsToTheFrontKeepTheirOrder) {
  EVENT_Q q;
  q.put_event(rec(1), 0, nullptr, 0);
  q.put_event(rec(2), 0, nullptr, 0);
  // The point goes to 0 and then advances past each put: 3 lands at 0, 4 at 1, giving 3, 4, 1, 2.
  // A point stuck at 0 would give 4, 3, 1, 2.
  q.post_to_front();
  q.put_event(rec(3), 0, nullptr, 0);
  q.put_event(rec(4), 0, nullptr, 0);
  EXPECT_EQ(codes(q), (std::vector<uint16_t>{3, 4, 1, 2}));
  q.post_to_end();
  q.put_event(rec(5), 0, nullptr, 0);
  EXPECT_EQ(codes(q), (std::vector<uint16_t>{3, 4, 1, 2, 5}));
  EXPECT_EQ(q.insertion_point(), 5);
}

TEST(EventQueue, TakingTheFrontAfterPostToFrontKeepsThePointAtZero) {
  EVENT_Q q;
  q.put_event(rec(1), 0, nullptr, 0);
  q.put_event(rec(2), 0, nullptr, 0);
  q.post_to_front();
  // The point is already 0 and must not drop to -1 with the item taken; the next put then lands
  // ahead of 2.
  q.pop_front();
  EXPECT_EQ(q.insertion_point(), 0);
  q.put_event(rec(7), 0, nullptr, 0);
  EXPECT_EQ(codes(q), (std::vector<uint16_t>{7, 2}));
}

TEST(EventQueue, FlushKeepsCode267AndMovesThePointToTheEnd) {
  struct CASE {
    // Key 0 flushes every key; another key flushes just the items posted with it. Key 5 removes
    // 11, the arguments item and 12 but leaves 10, whose key is 6. Code 267 stays even when its
    // key matches, and 9 matches nothing.
    uint32_t key;
    std::vector<uint16_t> left;
  } cases[] = {{0, {267}}, {5, {10, 267}}, {6, {11, 267, 0, 12}}, {9, {10, 11, 267, 0, 12}}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.key);
    EVENT_Q q;
    q.put_event(rec(10), 6, nullptr, 0);
    q.put_event(rec(11), 5, event_values_make({{'O', "blob"}}), 0);
    q.put_event(rec(267), 5, nullptr, 0);
    q.put_args(TriggerClass(), 5, nullptr, 0, "text");
    q.put_event(rec(12), 5, nullptr, 0);
    // Puts the point at 0 so that the last check proves the flush moved it. With key 9 nothing is
    // removed, yet the point goes from 0 to 5.
    q.post_to_front();
    q.flush(c.key);
    EXPECT_EQ(codes(q), c.left);
    EXPECT_EQ(q.insertion_point(), q.count());
  }
}

TEST(EventQueue, IndexedReadsAndWrites) {
  EVENT_Q q;
  q.put_event(rec(1, 11), 3, nullptr, 0);
  q.put_event(rec(2, 12), 4, nullptr, 0);
  q.put_event(rec(3, 13), 4, nullptr, 0);
  int32_t index = 99;
  // Keys are 3, 4, 4: the search gives the lowest matching index, 1. A failed search also writes
  // its result, replacing that 1 with -1.
  EXPECT_TRUE(q.find_key(4, &index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(q.find_key(8, &index));
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(q.has_event(2, 12));
  // Code 2 and target 13 are both in the queue, but in different items; one item has to match
  // both.
  EXPECT_FALSE(q.has_event(2, 13));
  // The two indexes just outside a queue of three. The outputs start with non-zero contents, so
  // the checks show that a bad read clears them instead of leaving them alone.
  for (int32_t bad : {-1, 3}) {
    EVENT_REC r = rec(9, 9);
    q.event_at(bad, r);
    EXPECT_TRUE(event_rec_equal(r, EVENT_REC{}));
    EXPECT_EQ(q.set_event_at(bad, rec(5)), 0);
    ARG_BLOCK b;
    b.words[0] = 7;
    q.block_at(bad, b);
    EXPECT_EQ(b.desc.kind, 0);
    EXPECT_EQ(b.words[0], 0);
    EXPECT_EQ(q.set_block_at(bad, b), 0);
  }
  EXPECT_EQ(q.set_event_at(2, rec(30)), 1);
  EXPECT_EQ(codes(q), (std::vector<uint16_t>{1, 2, 30}));
  q.remove_at(7);
  q.remove_at(-1);
  EXPECT_EQ(q.count(), 3);
  // Index 1 lies below the point, so the point follows the removal from 3 to 2 and still marks the
  // end.
  q.remove_at(1);
  EXPECT_EQ(codes(q), (std::vector<uint16_t>{1, 30}));
  EXPECT_EQ(q.insertion_point(), 2);
}

TEST(EventQueue, FrontReadsOfAnEmptyQueueThrow) {
  EVENT_Q q;
  EVENT_REC r;
  // The exception named here belongs to the item vector's template, while the other front reads
  // are checked against the queue's own.
  EXPECT_THROW(q.front_kind(), VEC_TMPL<EVENT_Q::QueueItem>::ILLEGAL_BOUNDERY);
  EXPECT_THROW(q.front_event(r), EVENT_Q::ILLEGAL_BOUNDERY);
  EXPECT_THROW(q.front_values(), EVENT_Q::ILLEGAL_BOUNDERY);
  q.pop_front();  // ignored
  EXPECT_EQ(q.count(), 0);
}

TEST(EventQueue, ItemsOfEveryKind) {
  EVENT_Q q(-1.0);
  INPUT_REC in{};
  in.key = 129;
  in.w3 = 44;
  q.put_input(in, 1, nullptr, 5);
  TriggerClass d('U', 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr);
  d.reference.task_level = 2;
  q.put_args(d, 2, nullptr, 6, "UserEvent");
  ARG_BLOCK b;
  b.desc.reset('I');
  b.desc.internal_code = 14;
  b.words[3] = 8;
  q.put_block(b, 3, nullptr, 7);
  EXPECT_EQ(q.front_kind(), EVENT_Q::KIND_INPUT);
  EXPECT_EQ(q.front_value(), 5);
  INPUT_REC got{};
  q.front_input(got);
  EXPECT_EQ(got.key, 129);
  EXPECT_EQ(got.w3, 44);
  q.pop_front();
  TriggerClass front;
  // Front reads leave the item in place, so it can be read as bare arguments and then again as a
  // block; only pop_front moves on.
  q.front_args(front);
  EXPECT_TRUE(front.equal(d));
  ARG_BLOCK fb;
  const char* text = nullptr;
  q.front_block(fb, &text);
  EXPECT_STREQ(text, "UserEvent");
  EXPECT_EQ(fb.words[0], 0);
  q.pop_front();
  // Here text still points at the previous item's string, so the null check shows that an item
  // without text overwrites the pointer.
  q.front_block(fb, &text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(fb.desc.internal_code, 14);
  EXPECT_EQ(fb.words[3], 8);
}

// Copies own copies of texts, value lists and their blobs: every one is
// released exactly once (the sanitizer build catches a double release or a
// leak), and a copy's blob holds the same bytes in a block of its own.
TEST(EventQueue, CopiesOwnTheirTextsAndValues) {
  // On the heap so it can be deleted while both copies are still alive; anything they shared with
  // it would then be released twice.
  auto* snapshot = new EVENT_Q(3.0);
  EVENT_VALUES* values = event_values_make({{'A', "abc"}, {'O', "payload"}});
  snapshot->put_event(rec(50), 1, values, 0);
  snapshot->put_args(TriggerClass(), 2, event_values_make({{'O', ""}}), 0, "name");
  snapshot->post_to_front();
  EVENT_Q copy(3.0);
  copy.put_event(rec(99), 0, event_values_make({{'O', "old"}}), 0);
  // Assigning replaces the old contents, so the count is 2 and not 3, and the value list of item
  // 99 has to be released. The insertion point, 0, is copied too.
  copy.assign(*snapshot);
  EXPECT_EQ(copy.count(), 2);
  EXPECT_EQ(copy.insertion_point(), 0);
  EVENT_VALUES* v = copy.front_values();
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v, values);
  const BLOB_TYPE mine = event_values_blob(*v, 1);
  const BLOB_TYPE theirs = event_values_blob(*values, 1);
  EXPECT_NE(mine.data, theirs.data);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mine.data), mine.length), "payload");
  EXPECT_EQ(mine.key1, 0u);  // only length and bytes are copied
  EXPECT_EQ(v->flags[1], 2);
  EVENT_Q deep(3.0);
  deep.put_event(rec(7), 0, nullptr, 0);
  // Unlike assign, this keeps what the target holds: the copied items go in front of 7, and the
  // point reads 1 as it did before.
  EVENT_Q::deep_copy_into(*snapshot, deep);
  EXPECT_EQ(codes(deep), (std::vector<uint16_t>{50, 0, 7}));
  EXPECT_EQ(deep.insertion_point(), 1);
  delete snapshot;
}

// A random sequence of posts, takes, removals and flushes against a model.
TEST(EventQueue, MatchesAModelQueue) {
  struct M {
    uint16_t code;
    int32_t id;
    uint32_t key;
  };
  // The fixed seed gives the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 rng(12345);
  EVENT_Q q;
  std::deque<M> model;
  int32_t point = 0;
  int32_t next_id = 1;
  for (int step = 0; step < 20000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    // Out of 100 steps about 45 post, 30 take, 9 remove and 3 flush, so the queue tends to grow
    // between flushes and operations meet both empty and filled queues.
    if (op < 45) {
      const uint16_t code = rng() % 10 == 0 ? static_cast<uint16_t>(EV_KEEP_ON_FLUSH) : static_cast<uint16_t>(1 + rng() % 400);
      const uint32_t key = rng() % 3;
      const int32_t id = next_id++;
      q.put_event(rec(code, id), key, nullptr, 0);
      model.insert(model.begin() + point, M{code, id, key});
      ++point;
    } else if (op < 50) {
      q.post_to_front();
      point = 0;
    } else if (op < 58) {
      q.post_to_end();
      point = static_cast<int32_t>(model.size());
    } else if (op < 88) {
      EVENT_Q::TAKEN t;
      const bool got = q.take_front(t);
      ASSERT_EQ(got, !model.empty());
      if (got) {
        ASSERT_EQ(t.event.target, model.front().id);
        model.pop_front();
        if (0 < point) --point;
      }
    } else if (op < 97) {
      // Picks from -1 up to the size, so both ends out of range occur: with 3 items the result is
      // -1 to 3. The cast comes before the subtraction, which keeps -1 from wrapping as unsigned.
      const int32_t at = static_cast<int32_t>(rng() % (model.size() + 2)) - 1;
      q.remove_at(at);
      if (at >= 0 && at < static_cast<int32_t>(model.size())) {
        model.erase(model.begin() + at);
        // Only a removal below the point shifts it: with the point at 2, removing index 1 gives 1,
        // while removing index 2 leaves 2.
        if (at < point) --point;
      }
    } else {
      const uint32_t key = rng() % 3;
      q.flush(key);
      std::deque<M> kept;
      for (const M& m : model)
        if (m.code == EV_KEEP_ON_FLUSH || (key != 0 && m.key != key)) kept.push_back(m);
      model = kept;
      point = static_cast<int32_t>(model.size());
    }
    ASSERT_EQ(q.count(), static_cast<int32_t>(model.size()));
    ASSERT_EQ(q.insertion_point(), point);
    // Count and point are compared after each step; the full comparison walks the whole queue, so
    // it runs on one step in 97.
    if (step % 97 == 0) {
      for (std::size_t i = 0; i < model.size(); ++i) {
        EVENT_REC r;
        q.event_at(static_cast<int32_t>(i), r);
        ASSERT_EQ(r.target, model[i].id);
        ASSERT_EQ(r.code, model[i].code);
      }
    }
  }
}

// Four threads post while the owner takes: every event arrives once, and
// each thread's events in the order posted.
TEST(EventQueue, PostsFromOtherThreadsArriveInOrder) {
  EVENT_Q q;
  ASSERT_TRUE(q.has_lock());
  constexpr int THREADS = 4, EACH = 20000;
  std::vector<std::thread> posters;
  for (int t = 0; t < THREADS; ++t)
    posters.emplace_back([&q, t] {
      // The code names the posting thread and the target is its running number, which lets the
      // taker check each thread's order separately.
      for (int i = 0; i < EACH; ++i) q.put_event(rec(static_cast<uint16_t>(t + 1), i), 0, nullptr, 0);
    });
  int last[THREADS] = {-1, -1, -1, -1};
  int taken = 0;
  while (taken < THREADS * EACH) {
    EVENT_Q::TAKEN item;
    // An empty queue is normal here, as the taker may outrun the posters. The loop ends on the
    // number taken, so a wait that times out costs just another try.
    if (!q.take_front(item)) {
      q.wait_for_item(50);
      continue;
    }
    const int t = item.event.code - 1;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, THREADS);
    // Requiring exactly the next number catches a lost, a repeated and a reordered event alike;
    // last starts at -1 so that 0 is expected first.
    ASSERT_EQ(item.event.target, last[t] + 1);
    last[t] = item.event.target;
    ++taken;
  }
  for (auto& p : posters) p.join();
  EXPECT_EQ(q.count(), 0);
}

// Every thread posts and takes at once, some items by their key from the
// middle: no item is lost or taken twice, and the takes of any one thread
// see each thread's unkeyed posts in the order posted.
class EventQueueShared : public ::testing::TestWithParam<int> {};

TEST_P(EventQueueShared, PostsAndTakesFromEveryThreadKeepEachItemOnce) {
  const int threads = GetParam();
  constexpr int EACH = 20000;
  EVENT_Q q;
  ASSERT_TRUE(q.has_lock());
  // code * 100000 + target of each item taken, per thread.
  std::vector<std::vector<int32_t>> taken(static_cast<std::size_t>(threads));
  std::vector<std::thread> runners;
  for (int t = 0; t < threads; ++t)
    runners.emplace_back([&q, &taken, t] {
      std::vector<int32_t>& mine = taken[static_cast<std::size_t>(t)];
      const auto key = static_cast<uint32_t>(t + 1);
      for (int i = 0; i < EACH; ++i) {
        // Code 1 + t without a key; code 100 + t with the thread's key.
        if (i % 7 == 0)
          q.put_event(rec(static_cast<uint16_t>(100 + t), i), key, nullptr, 0);
        else
          q.put_event(rec(static_cast<uint16_t>(1 + t), i), 0, nullptr, 0);
        EVENT_Q::TAKEN item;
        EVENT_REC by_key;
        // This may find nothing, since another thread can already have taken the keyed item from
        // the front.
        if (i % 7 == 3 && q.take_by_key(key, by_key)) mine.push_back(by_key.code * 100000 + by_key.target);
        if (i % 2 == 1 && q.take_front(item)) mine.push_back(item.event.code * 100000 + item.event.target);
      }
    });
  for (auto& r : runners) r.join();
  std::vector<int32_t> all;
  for (auto& mine : taken) all.insert(all.end(), mine.begin(), mine.end());
  // Each thread takes at most 10000 items from the front and 2857 by key out of its 20000 posts,
  // so a remainder is left to collect here.
  for (EVENT_Q::TAKEN item; q.take_front(item);) all.push_back(item.event.code * 100000 + item.event.target);
  // The total rules out a lost item hidden by no duplicate, and the search for equal neighbours
  // after sorting rules out a duplicate that makes up for a loss.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(threads) * EACH);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an item was taken twice";
  for (auto& mine : taken) {
    std::vector<int32_t> last(static_cast<std::size_t>(threads), -1);
    for (const int32_t v : mine) {
      const int32_t code = v / 100000, target = v % 100000;
      // Keyed items can leave from the middle, so the order check covers just the unkeyed codes, 1
      // to 8 at most.
      if (code >= 100) continue;
      // Greater, not the next number: the items in between may have gone to other threads.
      ASSERT_GT(target, last[static_cast<std::size_t>(code - 1)]);
      last[static_cast<std::size_t>(code - 1)] = target;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, EventQueueShared, ::testing::Values(2, 4, 8));

// A post that finds the lock held waits for it, and leaving the lock ends
// that wait: the take below holds it while the post is made.
TEST(EventQueue, APostWaitsWhileTheLockIsHeldAndGoesOnWhenItIsLeft) {
  EVENT_Q q;
  ASSERT_TRUE(q.has_lock());
  q.put_event(rec(1), 0, nullptr, 0);
  std::atomic<bool> posted{false};
  std::thread poster;
  // Starts as true so that the check below fails unless the callback really ran and saw the post
  // still pending.
  bool posted_while_held = true;
  // The callback runs with the queue's lock held. Joining the poster inside it would hang, because
  // the poster needs that lock to finish.
  ASSERT_TRUE(q.take_front_with([&](EVENT_Q::QueueItem&) {
    poster = std::thread([&] {
      q.put_event(rec(2), 0, nullptr, 0);
      posted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    posted_while_held = posted;
  }));
  EXPECT_FALSE(posted_while_held);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!posted && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A stuck poster can't be joined, and destroying a joinable std::thread terminates the program.
  // The process therefore leaves at once, flushing first because _Exit need not write buffered
  // output.
  if (!posted) {
    ADD_FAILURE() << "the post still waits after the lock was left";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  poster.join();
  EXPECT_EQ(codes(q), std::vector<uint16_t>{2});
}

TEST(EventQueue, AWaitEndsWhenAnotherThreadPosts) {
  EVENT_Q q;
  std::atomic<bool> go{false};
  std::thread poster([&] {
    while (!go) std::this_thread::yield();
    q.put_event(rec(3), 0, nullptr, 0);
  });
  go = true;
  // The post may come before or during the wait; both must give true. The 10 seconds are only an
  // upper limit.
  EXPECT_TRUE(q.wait_for_item(10000));
  poster.join();
  EVENT_Q empty;
  EXPECT_FALSE(empty.wait_for_item(0));
}

}  // namespace

namespace {

// Two queues assigned to each other from two threads at once: one lock
// order for both, so neither waits for the other forever.
TEST(EventQueue, CrossAssignsFromTwoThreadsNeverDeadlock) {
  EVENT_Q a, b;
  ASSERT_TRUE(a.has_lock());
  a.put_event(rec(1), 0, nullptr, 0);
  b.put_event(rec(2), 0, nullptr, 0);
  std::atomic<int> done{0};
  auto run = [&done](EVENT_Q& to, EVENT_Q& from) {
    for (int i = 0; i < 20000; ++i) to.assign(from);
    ++done;
  };
  std::thread one(run, std::ref(a), std::ref(b));
  std::thread two(run, std::ref(b), std::ref(a));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls a counter against a deadline, since a join would never return if the two assigns blocked
  // each other.
  while (done < 2 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done < 2) {
    ADD_FAILURE() << "the two assigns wait for each other";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  one.join();
  two.join();
  // Which event survives depends on timing: after a takes from b, both hold 2, and the other way
  // round both hold 1. Each assign replaces one item with one, so only the counts are certain.
  EXPECT_EQ(a.count(), 1);
  EXPECT_EQ(b.count(), 1);
}

}  // namespace
