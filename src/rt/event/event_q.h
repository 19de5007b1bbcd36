// EVENT_Q, a context's queue of pending events, raw inputs and argument
// items, with a movable insertion point so that posts can go to the front
// or the back in batches.
//
// Each queue has its own lock (none in background mode). Every operation
// takes it, reads included, so other threads may post while the owning
// thread fetches. The lock is held only inside the queue's own operations,
// none of which calls another while holding it, and each leaves it on every
// way out (the fatal exit unwinds through them), so it is not among the
// thread's tracked locks. A thread may wait for the next item
// (wait_for_item): inserts wake it.
//
// Items are kept front first in one block with free room before and after
// them, so taking the front and appending are O(1) and an insertion near
// the front moves only the items before it. An item's argument block lies
// outside the block (only arguments items carry one), which keeps the items
// small.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/core/containers.h"
#include "platform/event.h"
#include "rt/event/event_rec.h"

class EVENT_Q {
 public:
  enum : int32_t { KIND_EVENT = 0, KIND_INPUT = 1, KIND_ARGS = 2 };

  struct QueueItem {
    int32_t kind;
    INPUT_REC input;       // kind 1
    EVENT_REC event;       // kind 0
    ARG_BLOCK* args;       // kind 2 (owned); null: the default block (kind 'S')
    uint32_t key;          // chosen by the poster; 0 = none
    EVENT_VALUES* values;  // owned, or null
    int32_t value;         // handed to the fetcher
    char* text;            // owned copy given with an arguments item, or null
  };
  // Thrown by the front reads of an empty queue.
  using ILLEGAL_BOUNDERY = VEC_TMPL<QueueItem>::ILLEGAL_BOUNDERY;

  // What take_front hands over: the front item's records, and its argument
  // block (null: the default block), value list and text, which now belong
  // to the taker.
  struct TAKEN {
    int32_t kind = 0;
    INPUT_REC input{};
    EVENT_REC event{};
    std::unique_ptr<ARG_BLOCK> args;
    uint32_t key = 0;
    EVENT_VALUES* values = nullptr;
    int32_t value = 0;
    char* text = nullptr;
  };

  explicit EVENT_Q(double context_id = -1.0);
  // Releases the value list and text of every item left.
  ~EVENT_Q();
  EVENT_Q(const EVENT_Q&) = delete;
  EVENT_Q& operator=(const EVENT_Q&) = delete;

  int32_t count() const;
  int32_t insertion_point() const;
  double context_id() const { return context_id_; }
  bool has_lock() const { return lock_ != nullptr; }

  // A zeroed item at the insertion point (which then advances) holding the
  // kind, key, values and value. The item may move when another thread
  // posts: only a queue that no other thread posts into may use it.
  QueueItem* insert(int32_t kind, uint32_t key, EVENT_VALUES* values, int32_t value);
  // The argument block of an item, made (as the default block) when it has none.
  static ARG_BLOCK& item_args(QueueItem& item);
  // The argument block of an item (the default block when it has none).
  static const ARG_BLOCK& item_block(const QueueItem& item);
  void put_event(const EVENT_REC& rec, uint32_t key, EVENT_VALUES* values, int32_t value);
  void put_input(const INPUT_REC& rec, uint32_t key, EVENT_VALUES* values, int32_t value);
  // A copy of the descriptor (the four words zero); a text is copied.
  void put_args(const TriggerClass& desc, uint32_t key, EVENT_VALUES* values, int32_t value, const char* text);
  void put_block(const ARG_BLOCK& block, uint32_t key, EVENT_VALUES* values, int32_t value);

  // Front reads; an empty queue throws ILLEGAL_BOUNDERY.
  int32_t front_kind() const;
  int32_t front_value() const;
  EVENT_VALUES* front_values() const;
  void front_event(EVENT_REC& out) const;
  void front_input(INPUT_REC& out) const;
  void front_args(TriggerClass& out) const;
  // The block copied; the text pointer (still the item's) handed out.
  void front_block(ARG_BLOCK& out, const char** text) const;

  void pop_front() { remove_at(0); }
  // Ignored outside the items; releases the item's text and value list.
  void remove_at(int32_t index);
  // Removes every item with that key (every item for key 0) except events
  // of code 267; the insertion point goes to the end.
  void flush(uint32_t key);
  bool find_key(uint32_t key, int32_t* index) const;
  bool has_event(uint16_t code, int32_t target) const;
  // Copies of an item's record; all zeros outside the items.
  void event_at(int32_t index, EVENT_REC& out) const;
  void block_at(int32_t index, ARG_BLOCK& out) const;
  // 0 outside the items.
  int set_event_at(int32_t index, const EVENT_REC& rec);
  int set_block_at(int32_t index, const ARG_BLOCK& block);

  void post_to_front();
  void post_to_end();

  // This queue's items released and replaced by copies of the other's; the
  // insertion point taken from it.
  void assign(const EVENT_Q& other);
  // Deep copies of every source item inserted at the front of the
  // destination in the source's order, without the locks and without
  // moving the destination's insertion point.
  static void deep_copy_into(const EVENT_Q& source, EVENT_Q& destination);

  // ---- for the event context ----
  // Takes the front item whole (its value list and text pass to the
  // taker); false when the queue is empty.
  bool take_front(TAKEN& out);
  // Hands the front item to take(item) under the lock, then removes it:
  // what take moved out of it and set to null (args, values, text) passes
  // to the taker. take must not use the queue. False when it is empty.
  template <class F>
  bool take_front_with(F take) {
    GUARD g(lock_);
    if (count_ == 0) return false;
    QueueItem& item = buf_[head_];
    take(item);
    if (item.text || item.values || item.args) item_release_all(item);
    ++head_;
    if (--count_ == 0) head_ = 0;
    if (point_ > 0) --point_;
    return true;
  }
  // Removes the front item when pred(item) holds; whether it did.
  template <class P>
  bool pop_front_if(P pred) {
    GUARD g(lock_);
    if (count_ == 0 || !pred(static_cast<const QueueItem&>(buf_[head_]))) return false;
    remove_locked(0);
    return true;
  }
  // Copies the event record of the first item with the key and removes
  // that item; false when none.
  bool take_by_key(uint32_t key, EVENT_REC& out);
  // Waits until the queue holds an item, wake() was called or ms
  // milliseconds passed (negative: without limit); false when the time
  // passed with neither.
  bool wait_for_item(int32_t ms);
  // Ends the wait of the thread in wait_for_item (a post that went
  // elsewhere, the timer slots for one).
  void wake();
  // Every later insert into this queue also wakes the waiter of target
  // (null: none). The target must outlive the link.
  void forward_wakes_to(EVENT_Q* target) { forward_.store(target, std::memory_order_release); }

 private:
  // The queue's lock: a word that is 0 when free, 1 when held and 2 when
  // held while another thread may sleep on it (a futex), so taking a free
  // lock and leaving one nobody waits for are one atomic operation each.
  class LOCK {
   public:
    void lock() {
      uint32_t free = 0;
      if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
        lock_contended();
    }
    void unlock() {
      if (state_.exchange(0, std::memory_order_release) == 2) wake_one();
    }

   private:
    void lock_contended();
    void wake_one();
    std::atomic<uint32_t> state_{0};
  };
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the lock word is a futex");

  class GUARD {
   public:
    explicit GUARD(LOCK* lock) : lock_(lock) {
      if (lock_) lock_->lock();
    }
    ~GUARD() {
      if (lock_) lock_->unlock();
    }
    GUARD(const GUARD&) = delete;
    GUARD& operator=(const GUARD&) = delete;

   private:
    LOCK* lock_;
  };

  QueueItem* insert_locked(int32_t kind, uint32_t key, EVENT_VALUES* values, int32_t value);
  QueueItem* make_room(int32_t index);
  void remove_locked(int32_t index);
  void release_all_locked();
  void reserve_tail(int32_t needed);
  void signal_insert() {
    if (waiters_.load(std::memory_order_seq_cst) > 0 || forward_.load(std::memory_order_acquire)) signal_slow();
  }
  void signal_slow();
  static void item_release_all(QueueItem& item);
  const QueueItem& front_locked() const;
  static void copy_item(QueueItem& to, const QueueItem& from);

  QueueItem* buf_ = nullptr;
  int32_t cap_ = 0;
  int32_t head_ = 0;
  int32_t count_ = 0;
  int32_t point_ = 0;
  double context_id_;
  LOCK* lock_ = nullptr;  // lock_word_, or null in background mode
  mutable LOCK lock_word_;
  std::atomic<int32_t> waiters_{0};
  std::atomic<uint32_t> wakes_{0};
  std::atomic<EVENT_Q*> forward_{nullptr};
  plat::event item_signal_;
};
