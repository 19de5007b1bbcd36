#include "base/core/init_counter.h"

int INIT_COUNTER::begin(bool count_users) {
  if (count_users) return first_use();
  lock();
  if (users_ != 0) {
    unlock();
    return 0;
  }
  users_ = 1;
  return 1;
}

int INIT_COUNTER::first_use() {
  lock();
  if (++users_ == 1) return 1;
  unlock();
  return 0;
}

int INIT_COUNTER::release(bool count_users) {
  CS_GUARD g(&lock_);
  g.enter();
  if (users_ == 0) return 0;
  if (!count_users) return 1;
  return --users_ == 0 ? 1 : 0;
}

int32_t INIT_COUNTER::increment() {
  CS_GUARD g(&lock_);
  g.enter();
  return ++users_;
}

int32_t INIT_COUNTER::dec() {
  CS_GUARD g(&lock_);
  g.enter();
  int32_t before = users_;
  if (users_ > 0) --users_;
  return before;
}

int32_t INIT_COUNTER::count() {
  CS_GUARD g(&lock_);
  g.enter();
  return users_;
}
