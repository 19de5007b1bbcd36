/*
 * Keeps the pending items in one growable block, the live ones running from buf_[head_] for count_
 * items, with point_ (0 to count_) as the place where the next post lands. The put calls write an
 * item under the lock and signal after leaving it, which wakes a thread in wait_for_item or the
 * waiter of a linked queue. Removals release what an item still owns and adjust head_, count_ and
 * point_ together. The helpers ending in _locked, make_room and reserve_tail take no lock
 * themselves and expect the caller to hold it wherever other threads can reach the queue.
 */
#include "rt/event/event_q.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "platform/clock.h"
#include "settings/env_keys.h"

namespace {

// Items are moved as raw bytes: they keep no pointers into themselves.
void move_items(EVENT_Q::QueueItem* to, const EVENT_Q::QueueItem* from, int32_t n) {
  if (n > 0) std::memmove(static_cast<void*>(to), static_cast<const void*>(from), sizeof(EVENT_Q::QueueItem) * n);
}

char* text_dup(const char* text) {
  return text ? str_ndup(static_cast<int32_t>(std::strlen(text)), text) : nullptr;
}

// Releases what an item owns.
void item_release(EVENT_Q::QueueItem& item) {
  if (item.text) {
    mem_release(item.text);
    item.text = nullptr;
  }
  if (item.values) {
    event_values_release(item.values);
    item.values = nullptr;
  }
  if (item.args) {
    delete item.args;
    item.args = nullptr;
  }
}

// One shared block stands in for items without their own. It is only read; a writer goes through
// item_args, which gives the item a private block first.
const ARG_BLOCK& default_block() {
  static const ARG_BLOCK block;
  return block;
}

const ARG_BLOCK& block_of(const EVENT_Q::QueueItem& item) { return item.args ? *item.args : default_block(); }

void block_copy(ARG_BLOCK& to, const ARG_BLOCK& from) {
  to.desc.assign(from.desc);
  std::memcpy(to.words, from.words, sizeof to.words);
}

}  // namespace

EVENT_Q::EVENT_Q(double context_id) : context_id_(context_id) {
  // Decided once, at construction: with lock_ left null every GUARD on this queue does nothing.
  if (!env_globals().background_mode) lock_ = &lock_word_;
}

EVENT_Q::~EVENT_Q() {
  // No lock is taken here, so no other thread may still be using the queue.
  release_all_locked();
  mem_release(buf_);
}

// The block and its capacity are kept, so a refill such as assign can reuse them.
void EVENT_Q::release_all_locked() {
  for (int32_t i = 0; i < count_; ++i) item_release(buf_[head_ + i]);
  count_ = 0;
  head_ = 0;
  point_ = 0;
}

int32_t EVENT_Q::count() const {
  GUARD g(lock_);
  return count_;
}

int32_t EVENT_Q::insertion_point() const {
  GUARD g(lock_);
  return point_;
}

// Room after the last item for `needed` more: the items are moved to the
// start of the block while at most half of it is in use, else the block
// doubles.
void EVENT_Q::reserve_tail(int32_t needed) {
  if (head_ + count_ + needed <= cap_) return;
  // With cap_ 16, head_ 10 and count_ 5, a request for 2 more does not fit at the end (17 > 16),
  // but 7 is at most 8, so the items slide to the start. With head_ 8, count_ 8 and a request for
  // 1, 9 exceeds 8 and the block grows to at least 32.
  if (count_ + needed <= cap_ / 2) {
    move_items(buf_, buf_ + head_, count_);
    head_ = 0;
    return;
  }
  int64_t want = static_cast<int64_t>(cap_) * 2;
  if (want < count_ + needed + VEC_TMPL<QueueItem>::GROWTH) want = count_ + needed + VEC_TMPL<QueueItem>::GROWTH;
  // Computed in 64 bits because the resize call takes a 32-bit size; a request that would not fit
  // together with the block header ends in mem_out_of_memory instead of wrapping.
  const int64_t bytes = want * static_cast<int64_t>(sizeof(QueueItem));
  if (bytes > static_cast<int64_t>(INT32_MAX) - static_cast<int64_t>(MEM_HEADER_SIZE)) mem_out_of_memory();
  // The items move to the start, then the block grows in place where it can.
  if (head_ > 0) move_items(buf_, buf_ + head_, count_);
  buf_ = static_cast<QueueItem*>(mem_block_resize(buf_, static_cast<int32_t>(bytes)));
  cap_ = static_cast<int32_t>(want);
  head_ = 0;
}

// An unconstructed slot at index (0 <= index <= count_), the items from
// there on moved one place back (or those before it one place forward).
EVENT_Q::QueueItem* EVENT_Q::make_room(int32_t index) {
  if (index < 0 || index > count_) throw ILLEGAL_BOUNDERY();
  // The shorter side moves when there is free room in front. With head_ 3, count_ 10 and index 2,
  // two items shift one place forward, head_ becomes 2 and the free slot is buf_[4]. The slot
  // still holds stale bytes, so the caller must write every field.
  if (head_ > 0 && index <= count_ / 2) {
    move_items(buf_ + head_ - 1, buf_ + head_, index);
    --head_;
  } else {
    reserve_tail(1);
    move_items(buf_ + head_ + index + 1, buf_ + head_ + index, count_ - index);
  }
  ++count_;
  return buf_ + head_ + index;
}

const ARG_BLOCK& EVENT_Q::item_block(const QueueItem& item) { return block_of(item); }

ARG_BLOCK& EVENT_Q::item_args(QueueItem& item) {
  if (!item.args) item.args = new ARG_BLOCK;
  return *item.args;
}

EVENT_Q::QueueItem* EVENT_Q::insert_locked(int32_t kind, uint32_t key, EVENT_VALUES* values, int32_t value) {
  QueueItem* item;
  if (point_ == count_ && head_ + count_ < cap_) {
    item = buf_ + head_ + count_;  // appended where there is room
    ++count_;
  } else {
    item = make_room(point_);
  }
  // The slot may hold the bytes of an item already removed or moved, and stale args, values or
  // text pointers would later be released again.
  std::memset(static_cast<void*>(item), 0, sizeof *item);
  item->kind = kind;
  item->key = key;
  item->values = values;
  item->value = value;
  // Advancing the point keeps a batch in posting order: after post_to_front on items A, B, posting
  // X then Y gives X, Y, A, B with point_ at 2.
  ++point_;
  return item;
}

// Marks the lock as waited for and sleeps until it is left; a thread that
// finds it free here takes it still marked, so that its unlock wakes the
// next sleeper.
void EVENT_Q::LOCK::lock_contended() {
  auto* word = reinterpret_cast<uint32_t*>(&state_);
  // The kernel sleeps only if the word still equals 2, so an unlock between the exchange and the
  // call makes the wait return at once and the loop tries again.
  while (state_.exchange(2, std::memory_order_acquire) != 0)
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, 2u, nullptr, nullptr, 0);
}

void EVENT_Q::LOCK::wake_one() {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void EVENT_Q::item_release_all(QueueItem& item) { item_release(item); }

// Only one link is followed: wake() on the target does not look at the target's own forward_.
void EVENT_Q::signal_slow() {
  if (waiters_.load(std::memory_order_seq_cst) > 0) item_signal_.set();
  if (EVENT_Q* target = forward_.load(std::memory_order_acquire)) target->wake();
}

void EVENT_Q::wake() {
  // The counter changes before waiters_ is read, while a waiter registers before it reads the
  // counter. With sequentially consistent order at least one side sees the other, so the wake is
  // not lost.
  wakes_.fetch_add(1, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) > 0) item_signal_.set();
}

EVENT_Q::QueueItem* EVENT_Q::insert(int32_t kind, uint32_t key, EVENT_VALUES* values, int32_t value) {
  QueueItem* item;
  {
    GUARD g(lock_);
    item = insert_locked(kind, key, values, value);
  }
  signal_insert();
  return item;
}

void EVENT_Q::put_event(const EVENT_REC& rec, uint32_t key, EVENT_VALUES* values, int32_t value) {
  {
    GUARD g(lock_);
    QueueItem* item;
    // This path skips the memset of insert_locked, so a field added to QueueItem must be written
    // here too.
    if (point_ == count_ && head_ + count_ < cap_) {
      // Appended where there is room, each field written once.
      item = buf_ + head_ + count_;
      ++count_;
      ++point_;
      item->kind = KIND_EVENT;
      item->input = INPUT_REC{};
      item->event = rec;
      item->args = nullptr;
      item->key = key;
      item->values = values;
      item->value = value;
      item->text = nullptr;
    } else {
      insert_locked(KIND_EVENT, key, values, value)->event = rec;
    }
  }
  signal_insert();
}

void EVENT_Q::put_input(const INPUT_REC& rec, uint32_t key, EVENT_VALUES* values, int32_t value) {
  {
    GUARD g(lock_);
    insert_locked(KIND_INPUT, key, values, value)->input = rec;
  }
  signal_insert();
}

void EVENT_Q::put_args(const TriggerClass& desc, uint32_t key, EVENT_VALUES* values, int32_t value,
                       const char* text) {
  // Copied before the lock is taken, so the length scan and allocation do not hold up other
  // threads.
  char* copy = text_dup(text);
  {
    GUARD g(lock_);
    QueueItem* item = insert_locked(KIND_ARGS, key, values, value);
    item_args(*item).desc.assign(desc);
    item->text = copy;
  }
  signal_insert();
}

void EVENT_Q::put_block(const ARG_BLOCK& block, uint32_t key, EVENT_VALUES* values, int32_t value) {
  {
    GUARD g(lock_);
    block_copy(item_args(*insert_locked(KIND_ARGS, key, values, value)), block);
  }
  signal_insert();
}

const EVENT_Q::QueueItem& EVENT_Q::front_locked() const {
  if (count_ == 0) throw ILLEGAL_BOUNDERY();
  return buf_[head_];
}

int32_t EVENT_Q::front_kind() const {
  GUARD g(lock_);
  return front_locked().kind;
}

int32_t EVENT_Q::front_value() const {
  GUARD g(lock_);
  return front_locked().value;
}

EVENT_VALUES* EVENT_Q::front_values() const {
  GUARD g(lock_);
  // The list still belongs to the item and is released when the item is removed.
  return front_locked().values;
}

void EVENT_Q::front_event(EVENT_REC& out) const {
  GUARD g(lock_);
  out = front_locked().event;
}

void EVENT_Q::front_input(INPUT_REC& out) const {
  GUARD g(lock_);
  out = front_locked().input;
}

void EVENT_Q::front_args(TriggerClass& out) const {
  GUARD g(lock_);
  out.assign(block_of(front_locked()).desc);
}

void EVENT_Q::front_block(ARG_BLOCK& out, const char** text) const {
  GUARD g(lock_);
  const QueueItem& item = front_locked();
  block_copy(out, block_of(item));
  if (text) *text = item.text;
}

// The caller must have checked that index lies within the items. The shorter side closes the gap:
// of 10 items, removing index 2 moves the two before it, removing index 7 moves the two after it.
void EVENT_Q::remove_locked(int32_t index) {
  item_release(buf_[head_ + index]);
  if (index == 0) {
    ++head_;
  } else if (index < count_ / 2) {
    move_items(buf_ + head_ + 1, buf_ + head_, index);
    ++head_;
  } else {
    move_items(buf_ + head_ + index, buf_ + head_ + index + 1, count_ - index - 1);
  }
  --count_;
  if (count_ == 0) head_ = 0;
  // The point stays between the same neighbours: with point_ 3, removing index 1 makes it 2, while
  // removing index 3 leaves it.
  if (index < point_) --point_;
}

void EVENT_Q::remove_at(int32_t index) {
  GUARD g(lock_);
  if (index < 0 || index >= count_) return;
  remove_locked(index);
}

void EVENT_Q::flush(uint32_t key) {
  GUARD g(lock_);
  // Survivors are packed towards head_ in order. For keys 5, 7, 5 and flush(5), the first is
  // released, the second moves to slot 0 and the third is released, leaving one item. The bytes
  // left behind a moved item are not released, since their pointers now belong to the moved copy.
  int32_t kept = 0;
  for (int32_t i = 0; i < count_; ++i) {
    QueueItem& item = buf_[head_ + i];
    const bool survives = item.kind == KIND_EVENT && item.event.code == EV_KEEP_ON_FLUSH;
    if (!survives && (key == 0 || item.key == key)) {
      item_release(item);
    } else {
      if (kept != i) move_items(buf_ + head_ + kept, &item, 1);
      ++kept;
    }
  }
  count_ = kept;
  if (count_ == 0) head_ = 0;
  point_ = count_;
}

bool EVENT_Q::find_key(uint32_t key, int32_t* index) const {
  GUARD g(lock_);
  for (int32_t i = 0; i < count_; ++i) {
    if (buf_[head_ + i].key == key) {
      if (index) *index = i;
      return true;
    }
  }
  if (index) *index = -1;
  return false;
}

bool EVENT_Q::has_event(uint16_t code, int32_t target) const {
  GUARD g(lock_);
  for (int32_t i = 0; i < count_; ++i) {
    const QueueItem& item = buf_[head_ + i];
    if (item.kind == KIND_EVENT && item.event.code == code && item.event.target == target) return true;
  }
  return false;
}

void EVENT_Q::event_at(int32_t index, EVENT_REC& out) const {
  GUARD g(lock_);
  if (index < 0 || index >= count_)
    event_rec_clear(out);
  else
    out = buf_[head_ + index].event;
}

void EVENT_Q::block_at(int32_t index, ARG_BLOCK& out) const {
  GUARD g(lock_);
  if (index < 0 || index >= count_) {
    out.desc.reset(0);
    out.desc.reference.comp.comp = 0;
    std::memset(out.words, 0, sizeof out.words);
    return;
  }
  block_copy(out, block_of(buf_[head_ + index]));
}

int EVENT_Q::set_event_at(int32_t index, const EVENT_REC& rec) {
  GUARD g(lock_);
  if (index < 0 || index >= count_) return 0;
  // Only the record is replaced; the item's kind, key and owned data stay as they were.
  buf_[head_ + index].event = rec;
  return 1;
}

int EVENT_Q::set_block_at(int32_t index, const ARG_BLOCK& block) {
  GUARD g(lock_);
  if (index < 0 || index >= count_) return 0;
  block_copy(item_args(buf_[head_ + index]), block);
  return 1;
}

void EVENT_Q::post_to_front() {
  GUARD g(lock_);
  point_ = 0;
}

void EVENT_Q::post_to_end() {
  GUARD g(lock_);
  point_ = count_;
}

void EVENT_Q::copy_item(QueueItem& to, const QueueItem& from) {
  to.kind = from.kind;
  to.input = from.input;
  to.event = from.event;
  // The target slot is raw memory, so args must be null before item_args tests it; otherwise a
  // stale pointer would be taken for an existing block.
  to.args = nullptr;
  if (from.args) block_copy(item_args(to), *from.args);
  to.key = from.key;
  to.values = event_values_copy(from.values);
  to.value = from.value;
  to.text = text_dup(from.text);
}

void EVENT_Q::assign(const EVENT_Q& other) {
  // Assigning a queue to itself would lock the same lock twice and hang, and without a lock would
  // release the items before copying them.
  if (this == &other) return;
  {
    // Two queues are always locked in one order (by address), whichever is
    // assigned to which.
    const bool mine_first = std::less<const EVENT_Q*>()(this, &other);
    GUARD first(mine_first ? lock_ : other.lock_);
    GUARD second(mine_first ? other.lock_ : lock_);
    release_all_locked();
    // The queue is empty here, so this one call makes room for the whole copy and the loop can
    // append without further checks.
    reserve_tail(other.count_);
    for (int32_t i = 0; i < other.count_; ++i) {
      QueueItem* item = buf_ + head_ + count_;
      ++count_;
      copy_item(*item, other.buf_[other.head_ + i]);
    }
    point_ = other.point_;
  }
  signal_insert();
}

void EVENT_Q::deep_copy_into(const EVENT_Q& source, EVENT_Q& destination) {
  if (&source == &destination) return;
  int32_t copied = 0;
  {
    // The same address order as in assign, so two threads copying between the same queues in
    // opposite directions cannot each hold the lock the other wants.
    const bool source_first = std::less<const EVENT_Q*>()(&source, &destination);
    GUARD first(source_first ? source.lock_ : destination.lock_);
    GUARD second(source_first ? destination.lock_ : source.lock_);
    for (int32_t i = 0; i < source.count_; ++i) {
      QueueItem* item = destination.make_room(i);
      copy_item(*item, source.buf_[source.head_ + i]);
    }
    copied = source.count_;
  }
  if (copied > 0) destination.signal_insert();
}

bool EVENT_Q::take_front(TAKEN& out) {
  // Whatever is not set to null here would be released by take_front_with. A block already in out
  // is deleted by reset, but values and text are overwritten, so out must not own any on entry.
  return take_front_with([&out](QueueItem& item) {
    out.kind = item.kind;
    out.input = item.input;
    out.event = item.event;
    out.args.reset(item.args);
    out.key = item.key;
    out.values = item.values;
    out.value = item.value;
    out.text = item.text;
    item.args = nullptr;
    item.values = nullptr;
    item.text = nullptr;
  });
}

// Matches on the key alone, whatever the kind. Only the event record is handed over; the item's
// values, text and args are released with it.
bool EVENT_Q::take_by_key(uint32_t key, EVENT_REC& out) {
  GUARD g(lock_);
  for (int32_t i = 0; i < count_; ++i) {
    if (buf_[head_ + i].key == key) {
      out = buf_[head_ + i].event;
      remove_locked(i);
      return true;
    }
  }
  return false;
}

bool EVENT_Q::wait_for_item(int32_t ms) {
  // Read before anything else, so a wake() that comes after this point ends the wait even if it
  // arrives before the sleep.
  const uint32_t wakes = wakes_.load(std::memory_order_seq_cst);
  // Registering must come before the count() check. A poster that locks after that check then sees
  // the waiter and signals; one that locked before it has already left its item to be counted.
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  struct leave {
    std::atomic<int32_t>& w;
    ~leave() { w.fetch_sub(1, std::memory_order_acq_rel); }
  } on_exit{waiters_};
  const uint64_t start = plat::ticks_ms();
  for (;;) {
    // Checked again after every return from the signal, since another thread may have taken the
    // item first.
    if (count() > 0 || wakes_.load(std::memory_order_seq_cst) != wakes) return true;
    int32_t left = -1;
    if (ms >= 0) {
      const uint64_t spent = plat::ticks_ms() - start;
      // With ms 0 the queue is checked once without sleeping. With ms 100 and 30 already spent,
      // the next sleep lasts at most 70, so repeated signals do not stretch the limit.
      if (spent >= static_cast<uint64_t>(ms)) return false;
      left = static_cast<int32_t>(static_cast<uint64_t>(ms) - spent);
    }
    item_signal_.wait(left);
  }
}
