// CTL_TASK_CACHE: the task definitions an application has loaded, kept
// for the next call. Each entry counts the tree nodes that use its
// definition and carries the stamp of its last open; the images' sizes are
// summed against the limit of the setting "TaskCacheSize" (KB, 0 none).
// Past the limit, definitions no node uses go, oldest first, until the
// total falls to three quarters of the limit. A resident task is never
// evicted by size; the main program is never cached.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "base/core/critsec.h"
#include "props/pack/prop_values.h"
#include "repository/task/task_def.h"

class CTL_STACK;
class CTL_APP;

struct TASK_CACHE_ENTRY {
  int32_t prg_id = 0;
  int32_t task_id = 0;
  TASK_DEF* def = nullptr;
  DSP_SET* forms = nullptr;
  int32_t use_count = 0;
  int32_t stamp = 0;  // -1 for a resident task
  uint32_t bytes = 0;  // the image size counted for it
};

class CTL_TASK_CACHE {
 public:
  // owner: the application; size_kb: "TaskCacheSize" (0 no limit; values
  // of 4194304 and above are taken as no limit); owner_ctx: the context
  // that owns the application's control file, in which evicted tasks are
  // released.
  CTL_TASK_CACHE(CTL_APP* owner, uint32_t size_kb, CTL_STACK* owner_ctx);
  ~CTL_TASK_CACHE();
  CTL_TASK_CACHE(const CTL_TASK_CACHE&) = delete;
  CTL_TASK_CACHE& operator=(const CTL_TASK_CACHE&) = delete;

  int is_open() const { return 1; }
  // Makes the task named by ref (see task_load) the newest node of the
  // context's task tree, from the cache or loaded. A load takes the
  // application table's lock before the cache's (the order of every caller
  // that holds it). 1 / 0.
  int open_task(COMP_REF ref, int program, const uint8_t* image, std::size_t len, CTL_STACK& context);
  // A node that used the definition is leaving the tree.
  void close_task(const TASK_DEF* def, const DSP_SET* forms);
  // When def is the definition this cache holds for its ids: the context's
  // newest level (def's node) leaves the tree and the definition's use
  // ends, as close_task; true. Else nothing is done; false.
  bool pop_task(const TASK_DEF* def, CTL_STACK& context);
  // Releases every cached definition, whatever its use count.
  void purge();

  uint32_t limit() const { return limit_; }
  uint32_t high_water() const { return high_; }
  uint32_t size() const { return size_; }
  int32_t count() const { return static_cast<int32_t>(entries_.size()); }
  bool age_key_enabled() const { return age_enabled_; }
  // The entry of (program id, task id), or null.
  const TASK_CACHE_ENTRY* find(int32_t prg_id, int32_t task_id) const;
  // The owner may change while other contexts close their tasks.
  void set_owner_ctx(CTL_STACK* ctx) { owner_ctx_.store(ctx); }
  CTL_STACK* owner_ctx() const { return owner_ctx_.load(); }

 private:
  using KEY = std::pair<int32_t, int32_t>;
  // Under the cache's lock: the live definition of key made the newest node
  // of the context's tree (1, or 0 when the tree takes no node), or -1 when
  // the cache holds none.
  int reuse(const KEY& key, CTL_STACK& context);
  void evict(TASK_CACHE_ENTRY& e);
  void age_insert(const TASK_CACHE_ENTRY& e);
  void age_erase(const TASK_CACHE_ENTRY& e);

  CTL_APP* owner_;
  std::atomic<CTL_STACK*> owner_ctx_;
  CRITSEC lock_;
  uint32_t limit_ = 0;
  uint32_t high_ = 0;
  uint32_t size_ = 0;
  int32_t sequence_ = 0;
  std::map<KEY, TASK_CACHE_ENTRY> entries_;  // by task identity
  // By (use count, stamp, identity); maintained from the first eviction on.
  std::set<std::pair<std::pair<int32_t, int32_t>, KEY>> age_;
  bool age_enabled_ = false;
};

// The real load of a task named by ref (see task_load), through the cache
// of the application on top of the context's stack. 1 / 0.
int task_cache_load(CTL_STACK& context, COMP_REF ref, int program, const uint8_t* image = nullptr,
                    std::size_t len = 0);
// Takes the newest level off the tree: a cached definition goes back to its
// cache (its use count drops), any other is freed as task_pop frees it.
void task_cache_pop(CTL_STACK& context);
// Empties the caches whose definitions were released in this context (the
// runtime's termination); the caches no longer name the context.
void task_caches_purge(CTL_STACK& context);

// The cache of an application, made on first use with the "TaskCacheSize"
// of the context's environment (task_cache_size_setting).
CTL_TASK_CACHE* task_cache_of(CTL_APP* app, CTL_STACK& context);
// The application table's deletion of a cache (APPS_SERVICES::task_cache_delete).
void task_cache_delete(void* cache);
// "TaskCacheSize" of section "QUARN_ENV" in KB; 0 when absent or not a number.
uint32_t task_cache_size_setting();
