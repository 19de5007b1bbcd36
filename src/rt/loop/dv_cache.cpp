// The data-view cache of a subform task and the caches of a context.
#include "rt/loop/dv_cache.h"

#include <algorithm>

#include "platform/clock.h"
#include "props/field/fld_def.h"
#include "rt/view/pos_cache.h"

namespace {

void ranges_copy(std::vector<RANGE_VAL>& dst, const std::vector<RANGE_VAL>& src, const TASK_VIEW* view) {
  for (RANGE_VAL& r : dst) range_val_release(&r);
  dst.assign(src.size(), RANGE_VAL{});
  for (std::size_t f = 0; f < src.size(); ++f) {
    const FLD_DEF* fd = view ? view->field_def(static_cast<int32_t>(f)) : nullptr;
    range_val_copy(&dst[f], &src[f], fd ? fld_def_value_size(fd) : 1);
  }
}

void ranges_free(std::vector<RANGE_VAL>& v) {
  for (RANGE_VAL& r : v) range_val_release(&r);
  v.clear();
}

}  // namespace

// ---- the context ----

DV_CACHE_CONTEXT::DV_CACHE_CONTEXT(DV_CACHE_LIMITS l, uint32_t (*c)()) : limits(l), clock(c) {}

uint32_t DV_CACHE_CONTEXT::now() const { return clock ? clock() : plat::tick_count(); }

bool DV_CACHE_CONTEXT::evict_oldest(const DV_CACHE*) {
  DV_CACHE* from = nullptr;
  int32_t at = -1;
  uint32_t age = 0;
  const uint32_t t = now();
  for (DV_CACHE* c : caches_) {
    const int32_t i = c->oldest();
    if (i < 0) continue;
    const uint32_t a = t - c->elements_[i].stamp;  // ticks wrap: the age is modular
    if (!from || a > age) {
      from = c;
      at = i;
      age = a;
    }
  }
  if (!from) return false;
  from->remove_at(static_cast<uint32_t>(at));
  return true;
}

// ---- the cache ----

DV_CACHE::DV_CACHE(TASK_VIEW* view, int32_t record_len, uint32_t param_size, int32_t param_count,
                   DV_CACHE_CONTEXT* context)
    : params(param_size), param_status(static_cast<std::size_t>(param_count > 0 ? param_count : 0)), view_(view),
      record_len_(record_len > 0 ? record_len : 0), context_(context) {
  if (context_) context_->caches_.push_back(this);
}

DV_CACHE::~DV_CACHE() {
  while (elements_.count()) remove_at(0);
  if (context_) std::erase(context_->caches_, this);
}

int32_t DV_CACHE::oldest() const {
  int32_t best = -1;
  const uint32_t t = context_ ? context_->now() : 0;
  for (uint32_t i = 0; i < elements_.count(); ++i)
    if (best < 0 || t - elements_[i].stamp > t - elements_[static_cast<uint32_t>(best)].stamp) best = static_cast<int32_t>(i);
  return best;
}

int32_t DV_CACHE::find(int32_t key) const {
  for (uint32_t i = 0; i < elements_.count(); ++i)
    if (elements_[i].key == key) return static_cast<int32_t>(i);
  return -1;
}

void DV_CACHE::remove_at(uint32_t i) {
  CacheElement& e = elements_[i];
  total_ -= e.size;
  if (context_) context_->total_ -= e.size;
  delete e.cache;
  e.cache = nullptr;
  ranges_free(e.ranges);
  ranges_free(e.ranges2);
  elements_.splice(i, 1, 0);
}

int DV_CACHE::remove(int32_t key) {
  const int32_t i = find(key);
  if (i < 0) return 0;
  remove_at(static_cast<uint32_t>(i));
  return 1;
}

POS_CACHE* DV_CACHE::get(int32_t key) {
  const int32_t i = find(key);
  return i < 0 ? nullptr : elements_[i].cache;
}

int DV_CACHE::add(POS_CACHE* pc) {
  const uint64_t size64 = static_cast<uint64_t>(pc ? pc->rows() : 0) * static_cast<uint32_t>(record_len_);
  if (!pc || size64 > ELEMENT_MAX) {
    delete pc;
    return 0;
  }
  const uint32_t size = static_cast<uint32_t>(size64);
  if (context_ && (size > context_->limits.per_cache || size > context_->limits.per_context)) {
    delete pc;
    return 0;
  }
  if (const int32_t i = find(current_key); i >= 0) {
    if (elements_[i].marked) {
      delete pc;
      return 0;
    }
    remove_at(static_cast<uint32_t>(i));
  }
  // Room under the caps: the oldest elements go first.
  if (context_) {
    while (total_ + size > context_->limits.per_cache) {
      const int32_t i = oldest();
      if (i < 0) break;
      remove_at(static_cast<uint32_t>(i));
    }
    while (context_->total_ + size > context_->limits.per_context && context_->evict_oldest(this)) {
    }
  }
  CacheElement& e = *elements_.append();
  e.cache = pc;
  e.key = current_key;
  e.stamp = context_ ? context_->now() : plat::tick_count();
  e.first_row_id = pc->rows() && pc->clients.count() && pc->clients[0u].row_id >= 0 ? pc->clients[0u].row_id : 0;
  if (view_) {
    if (const VIEW_CRSR* c = view_->serving()) {
      e.bounded = c->bounded;
      e.range = c->range;
      e.locate = c->locate;
    }
    ranges_copy(e.ranges, view_->ranges, view_);
    ranges_copy(e.ranges2, view_->ranges2, view_);
    e.join_count = view_->join_count;
    e.has_enable = !view_->link_active.empty();
    e.enable = view_->link_active;
  }
  e.params = params;
  e.param_status = param_status;
  e.size = size;
  total_ += size;
  if (context_) context_->total_ += size;
  return 1;
}

void DV_CACHE::update(POS_CACHE& own) {
  const int32_t i = find(current_key);
  if (i < 0) {
    add(own.dup());
    return;
  }
  const int32_t first = elements_[i].first_row_id;
  bool present = false;
  for (uint32_t r = 0; r < own.clients.count() && !present; ++r) present = own.clients[r].row_id == first;
  if (!present) {
    remove_at(static_cast<uint32_t>(i));
    return;
  }
  if (add(own.dup())) elements_[elements_.count() - 1].first_row_id = first;
}

void DV_CACHE::mark(const int32_t* keys, int32_t n) {
  for (int32_t k = 0; k < n && keys; ++k)
    if (const int32_t i = find(keys[k]); i >= 0) elements_[i].marked = 1;
}

void DV_CACHE::sweep() {
  for (uint32_t i = 0; i < elements_.count();) {
    if (elements_[i].marked) remove_at(i);
    else ++i;
  }
}

void DV_CACHE::clear_all(const std::vector<DV_CACHE*>& below) {
  while (elements_.count()) remove_at(0);
  for (DV_CACHE* c : below)
    if (c && c != this)
      while (c->elements_.count()) c->remove_at(0);
}

bool DV_CACHE::restore(int32_t key) {
  const int32_t i = find(key);
  if (i < 0) return false;
  const CacheElement& e = elements_[i];
  if (view_) {
    if (VIEW_CRSR* c = view_->serving()) {
      c->bounded = e.bounded;
      c->range = e.range;
      c->locate = e.locate;
      c->lists_commit();
    }
    if (!e.ranges.empty()) ranges_copy(view_->ranges, e.ranges, view_);
    if (!e.ranges2.empty()) ranges_copy(view_->ranges2, e.ranges2, view_);
    view_->join_count = e.join_count;
    if (e.has_enable) view_->link_active = e.enable;
    else view_->link_active.clear();
  }
  params = e.params;
  param_status = e.param_status;
  current_key = key;
  return true;
}
