// A context of the runtime for a data-layer test: the context a test's
// data-layer context belongs to, what it shows read back.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "base/sys/timer_tbl.h"
#include "fm/ctx/fm_ctx.h"
#include "rt/run/gctx.h"
#include "support/shown_messages.h"

// A context of the runtime (GCTX) that a test's data-layer context belongs
// to while the object lives (its owner before is put back at the end).
// What the data layer shows through it goes to the context's message sink,
// read back from the status line by `shown` (the constant file's text of
// each number given is "#<number>"); its waits run on the context's
// timers, whose clock is the test's: it moves on 1 ms at each reading and
// by the time of each pause, so that a wait ends at once and `now()` tells
// how long the timers waited. The context is not the calling thread's
// (GCTX_USE makes it so for a scope); one object at a time.
class FM_OWNER_CTX {
 public:
  // fm: the data-layer context that belongs to this one (none: the
  // context alone).
  FM_OWNER_CTX(FM_CTX* fm, std::initializer_list<int32_t> numbers) : shown(numbers), fm_(fm) {
    active() = this;
    clock() = 1000;
    TIMER_TEST_POINTS points;
    points.tick_count = [] { return clock().fetch_add(1) + 1; };
    points.sleep_ms = [](int32_t ms) { clock().fetch_add(ms > 0 ? static_cast<uint32_t>(ms) : 0u); };
    saved_points_ = timer_test_points_set(points);
    if (fm_) {
      saved_owner_ = fm_->owner;
      fm_->owner = &ctx;
    }
  }
  ~FM_OWNER_CTX() {
    if (fm_) fm_->owner = saved_owner_;
    timer_test_points_set(saved_points_);
    active() = nullptr;
  }
  FM_OWNER_CTX(const FM_OWNER_CTX&) = delete;
  FM_OWNER_CTX& operator=(const FM_OWNER_CTX&) = delete;

  // The object alive, else null.
  static FM_OWNER_CTX*& active() {
    static FM_OWNER_CTX* p = nullptr;
    return p;
  }
  // The test clock's milliseconds.
  static uint32_t now() { return clock().load(); }

  SHOWN_MESSAGES shown;
  GCTX ctx{31.0};

 private:
  static std::atomic<uint32_t>& clock() {
    static std::atomic<uint32_t> ms{0};
    return ms;
  }
  FM_CTX* fm_;
  GCTX* saved_owner_ = nullptr;
  TIMER_TEST_POINTS saved_points_;
};
