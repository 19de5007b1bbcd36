// DV_CACHE: the views a subform showed for the parent values it was fed,
// kept per cache key so that switching the subform back to a parent record
// loads its rows without a fetch. Each element is a complete copy of the
// view's state for one key: its position cache, the serving cursor's
// bounded, range and locate lists, the task's range records, the join
// count, the link enable bytes and the parameter values it was built for.
//
// Sizes are rows x record length. An element over ELEMENT_MAX bytes is
// refused. A cache holds at most its cap, and all caches of a context
// together at most the context's cap; room is made by removing the oldest
// elements (by time stamp). The totals stay exact.
//
// One cache belongs to one subform task of one context and is used only on
// that context's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/core/containers.h"
#include "rt/view/task_view.h"

struct GCTX;
struct POS_CACHE;
struct RT_TASK;
class DV_CACHE;

// The caps (bytes), from the settings "DataViewCacheLimit" (per cache) and
// "DataViewCacheContextLimit" (all caches of a context).
inline constexpr const char* DV_CACHE_LIMIT_KEY = "DataViewCacheLimit";
inline constexpr const char* DV_CACHE_CONTEXT_LIMIT_KEY = "DataViewCacheContextLimit";
struct DV_CACHE_LIMITS {
  uint32_t per_cache = 1u << 20;     // 1 MB
  uint32_t per_context = 8u << 20;   // 8 MB
};
// The caps the settings give: a positive number of bytes (at most 4 GB - 1),
// else the default.
DV_CACHE_LIMITS dv_cache_limits_setting();

// The caches of one context: their common cap, total and clock.
class DV_CACHE_CONTEXT {
 public:
  explicit DV_CACHE_CONTEXT(DV_CACHE_LIMITS limits = {}, uint32_t (*clock)() = nullptr);
  DV_CACHE_LIMITS limits;
  uint32_t (*clock)();  // millisecond ticks (none: the platform's)
  uint64_t total() const { return total_; }
  uint32_t now() const;

 private:
  friend class DV_CACHE;
  std::vector<DV_CACHE*> caches_;
  uint64_t total_ = 0;
  // Removes the oldest element of any cache of the context; false when none.
  bool evict_oldest(const DV_CACHE* keep_from);
};

class DV_CACHE {
 public:
  static constexpr uint32_t ELEMENT_MAX = 5000;

  struct CacheElement {
    POS_CACHE* cache = nullptr;  // owned
    int32_t key = 0;
    int32_t marked = 0;
    uint32_t stamp = 0;
    int32_t first_row_id = 0;
    std::vector<VIEW_SEG> bounded, range, locate;
    std::vector<RANGE_VAL> ranges, ranges2;  // deep copies (one per task field)
    int32_t join_count = 0;
    bool has_enable = false;
    std::vector<uint8_t> enable;
    std::vector<uint8_t> params, param_status;
    uint32_t size = 0;
  };

  // view: the subform's view (its serving cursor, range records, join
  // state and link enables); record_len: the bytes a row counts for.
  DV_CACHE(TASK_VIEW* view, int32_t record_len, uint32_t param_size, int32_t param_count, DV_CACHE_CONTEXT* context);
  ~DV_CACHE();
  DV_CACHE(const DV_CACHE&) = delete;
  DV_CACHE& operator=(const DV_CACHE&) = delete;

  // The key the view is shown for (the browser-client layer computes it).
  int32_t current_key = 0;
  // The parameter image: the parent values that feed the subform, end to
  // end in parameter order, and one status byte each. Filled by the caller
  // before add and update (the parent's parameter copies).
  std::vector<uint8_t> params, param_status;

  // Stores pc (taken over, also when refused) under the current key: 1
  // stored, 0 refused (too large, or the key is marked).
  int add(POS_CACHE* pc);
  // Stores the current view (a copy of its position cache) under the current key.
  void update(POS_CACHE& own);
  int32_t find(int32_t key) const;
  int remove(int32_t key);
  POS_CACHE* get(int32_t key);
  void mark(const int32_t* keys, int32_t n);
  void sweep();
  // Removes every element, then the caches of the subforms below (given).
  void clear_all(const std::vector<DV_CACHE*>& below = {});
  // Restores the element's lists, range records, join count and enable
  // bytes into the view; its parameter image into params and param_status
  // (the caller hands them to the parent's parameter copies). False when
  // the key is not cached.
  bool restore(int32_t key);

  uint32_t count() const { return elements_.count(); }
  uint64_t total() const { return total_; }
  const CacheElement& at(uint32_t i) const { return elements_[i]; }
  // The view whose state the elements copy: the subform's loop binds the
  // view it reads.
  TASK_VIEW* view() const { return view_; }
  void view_set(TASK_VIEW* view) { view_ = view; }

 private:
  friend class DV_CACHE_CONTEXT;
  VEC_TMPL<CacheElement> elements_;
  TASK_VIEW* view_;
  int32_t record_len_;
  DV_CACHE_CONTEXT* context_;
  uint64_t total_ = 0;
  void remove_at(uint32_t i);
  int32_t oldest() const;
};

// ---- the caches of a context's subforms ----
// A cached subform's data-view cache, made as the subform starts: over the
// instance's view, rows counted at the instance's record length, a
// parameter image of `value_size` bytes and `fields` values (the parent's
// fields that feed it); it replaces one the task had. The caches are the
// context's (GCTX::dv_caches), by runtime id, and share its caps (read
// from the settings as the context's first cache is made); those of
// tasks that left the context's task tree go at each make and each refresh
// over the tree (dv_caches_prune), the rest with the context. Null without
// a context or task.
DV_CACHE* dv_cache_make(GCTX* ctx, RT_TASK* rt, int32_t value_size, int32_t fields);
// The cache of a task; null when it has none.
DV_CACHE* dv_cache_of(GCTX* ctx, const RT_TASK* rt);
void dv_caches_prune(GCTX* ctx);
