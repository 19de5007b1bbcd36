/*
 * Keeps loaded task definitions by program id and task id, so that opening a task again costs only
 * a tree node and a higher use count. task_cache_load finds or makes the application's cache and
 * calls open_task, which reuses a live entry, or else loads the task, makes room by size and
 * records the definition. task_cache_pop takes the node off the tree and ends that use. Counts,
 * stamps, the byte total and the age index change together under the cache's lock. Purging ignores
 * the counts and empties the whole cache.
 */
#include "repository/task/task_cache.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/hooks/env_access.h"
#include "base/hooks/flwmtr.h"
#include "props/field/fld_def.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_load.h"

namespace {

// Holds the critical section for a scope, so that early returns leave it too.
struct CS_LOCK {
  CRITSEC& cs;
  explicit CS_LOCK(CRITSEC& c) : cs(c) { critsec_enter(&cs); }
  ~CS_LOCK() { critsec_leave(&cs); }
};

struct TABLE_LOCK {
  TABLE_LOCK() { ctl_vec().lock(); }
  ~TABLE_LOCK() { ctl_vec().unlock(); }
};

// 4194304 KB is 2^32 bytes, the first size that no longer fits the 32-bit limit; 4194303 KB still
// does, as 4294966272 bytes.
constexpr uint32_t kSizeKbMax = 4194304;

}  // namespace

uint32_t task_cache_size_setting() {
  const char* v = env_value("TaskCacheSize");
  if (!v) return 0;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 10);
  // Text without leading digits leaves end at v and gives 0, but digits followed by other text
  // count: "512x" gives 512. "-1" wraps to a huge unsigned value and so also gives 0.
  if (end == v || n >= kSizeKbMax) return 0;
  return static_cast<uint32_t>(n);
}

CTL_TASK_CACHE::CTL_TASK_CACHE(CTL_APP* owner, uint32_t size_kb, CTL_STACK* owner_ctx)
    : owner_(owner), owner_ctx_(owner_ctx) {
  if (size_kb >= kSizeKbMax) size_kb = 0;
  limit_ = size_kb * 1024u;
  // Multiplied in 64 bits, since 75 times a large limit overflows 32. A setting of 100 gives a
  // limit of 102400 bytes and a mark of 76800.
  high_ = static_cast<uint32_t>(static_cast<uint64_t>(limit_) * 75u / 100u);
}

CTL_TASK_CACHE::~CTL_TASK_CACHE() {
  CTL_STACK* owner = owner_ctx_.load();
  if (owner) task_trace(*owner, nullptr, "TASK: Resident Trm - start", false);
  purge();
  if (owner) task_trace(*owner, nullptr, "TASK: Resident Trm - end", false);
}

const TASK_CACHE_ENTRY* CTL_TASK_CACHE::find(int32_t prg_id, int32_t task_id) const {
  auto it = entries_.find({prg_id, task_id});
  return it == entries_.end() ? nullptr : &it->second;
}

void CTL_TASK_CACHE::age_insert(const TASK_CACHE_ENTRY& e) {
  if (age_enabled_) age_.insert({{e.use_count, e.stamp}, {e.prg_id, e.task_id}});
}
// The key is built from the entry's present count and stamp, so this must run before either
// changes and age_insert after; otherwise the old key would stay in the set.
void CTL_TASK_CACHE::age_erase(const TASK_CACHE_ENTRY& e) {
  if (age_enabled_) age_.erase({{e.use_count, e.stamp}, {e.prg_id, e.task_id}});
}

// Leaves the entry itself in the map and the age index; the caller removes it from both. Without
// an owner context the release runs in a temporary one.
void CTL_TASK_CACHE::evict(TASK_CACHE_ENTRY& e) {
  size_ -= e.bytes;
  if (e.def) {
    CTL_STACK* ctx = owner_ctx_.load();
    CTL_STACK scratch;
    if (!ctx) ctx = &scratch;
    task_release(*ctx, e.def, e.forms);
    // The form set belongs to the definition and is deleted with it, so both pointers are cleared.
    task_def_delete(e.def);
    e.def = nullptr;
    e.forms = nullptr;
  }
}

int CTL_TASK_CACHE::reuse(const KEY& key, CTL_STACK& context) {
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.def || it->second.def->released() || it->second.def->image_size() <= 0)
    return -1;
  TASK_CACHE_ENTRY& e = it->second;
  const auto& s = taskdef_services();
  // The node goes in first: when the tree refuses it, the count and stamp are still untouched.
  if (!s.node_append(&context, e.def, e.forms)) return 0;
  age_erase(e);
  ++e.use_count;
  // A resident entry keeps its stamp of -1.
  if (!e.def->resident()) e.stamp = ++sequence_;
  age_insert(e);
  const TASKDEF_WINDOW_SERVICES& w = taskdef_window_services();
  if (w.note_components) w.note_components(&context, e.def);
  if (w.forms_setup) w.forms_setup(&context, e.def);
  return 1;
}

int CTL_TASK_CACHE::open_task(COMP_REF ref, int program, const uint8_t* image, std::size_t len, CTL_STACK& context) {
  TASK_REC* rec = task_rec_of(context, ref, program);
  if (!rec) return 0;
  const KEY key{rec->id(), rec->task_id()};
  {
    // The quick path takes the cache's lock alone and gives it up before the table's lock is
    // taken, which keeps the lock order below.
    CS_LOCK guard(lock_);
    const int reused = reuse(key, context);
    if (reused >= 0) return reused;
  }
  // The load holds the application's lock: the application table's lock is
  // taken before the cache's, as a context's end takes them (it closes its
  // tasks into the cache under the table's lock) and as the releases of the
  // cache's definitions find them. Another context may have loaded the task
  // meanwhile.
  TABLE_LOCK table_guard;
  // Declared after the table guard, so it is released first.
  CS_LOCK guard(lock_);
  const int reused = reuse(key, context);
  if (reused >= 0) return reused;
  if (!task_load(context, ref, program, image, len)) return 0;
  const auto& s = taskdef_services();
  TASK_DEF* def = s.current_task(&context);
  if (!def || def->main_program()) return 1;
  const uint32_t bytes = static_cast<uint32_t>(def->image_size());
  size_ += bytes;
  // The new image is already counted but has no entry yet, so it cannot be chosen as a victim.
  // With a limit of 102400 and a mark of 76800, a total of 110000 that loses unused images of
  // 30000 and 10000 bytes stops at 70000.
  if (limit_ != 0 && size_ > limit_) {
    if (!age_enabled_) {
      age_enabled_ = true;
      // The index is filled from the existing entries on the first overflow; from then on each
      // change of an entry keeps it current.
      for (const auto& [k, e] : entries_) age_.insert({{e.use_count, e.stamp}, k});
    }
    while (!age_.empty() && size_ > high_) {
      auto first = age_.begin();
      // The set sorts by use count and then stamp, so unused definitions come first, oldest
      // leading. A first count other than 0 means nothing more can go, even if the total is still
      // above the mark.
      if (first->first.first != 0) break;
      auto victim = entries_.find(first->second);
      age_.erase(first);
      if (victim == entries_.end()) continue;
      evict(victim->second);
      entries_.erase(victim);
    }
  }
  // Finished for use: a direct-SQL task's result columns get their map.
  task_sql_columns_map(def);
  if (def->own && def->own->field_count > 0)
    dsrc_def_name_fields(def->own->fields, def->own->field_count, reinterpret_cast<char*>(&def->own->names_given),
                         false);
  TASK_CACHE_ENTRY fresh;
  fresh.prg_id = key.first;
  fresh.task_id = key.second;
  fresh.def = def;
  fresh.forms = def->forms;
  fresh.use_count = 1;
  fresh.stamp = def->resident() ? -1 : ++sequence_;
  fresh.bytes = bytes;
  // Looked up only now, because the eviction above may have erased a stale entry of this same key.
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_.emplace(key, fresh);
    age_insert(fresh);
  } else {
    // A stale entry (its definition released) takes the new definition in
    // place; the old one's bytes leave the total.
    TASK_CACHE_ENTRY& e = it->second;
    age_erase(e);
    size_ -= e.bytes;
    if (e.def && e.def->released() && e.use_count == 0) task_def_delete(e.def);
    // The count carries over: an entry still counted twice becomes 3.
    fresh.use_count = e.use_count + 1;
    e = fresh;
    age_insert(e);
  }
  return 1;
}

void CTL_TASK_CACHE::close_task(const TASK_DEF* def, const DSP_SET* forms) {
  (void)forms;
  if (!def) return;
  if (CTL_STACK* owner = owner_ctx_.load()) task_trace(*owner, def, "Closing Task", false);
  // Neither this nor pop_task lowers a resident task's count, so it stays above 0 and out of the
  // eviction loop's reach.
  if (def->resident()) return;
  CS_LOCK guard(lock_);
  auto it = entries_.find({def->prg_id(), def->task_id()});
  if (it == entries_.end()) return;
  TASK_CACHE_ENTRY& e = it->second;
  age_erase(e);
  --e.use_count;
  age_insert(e);
}

bool CTL_TASK_CACHE::pop_task(const TASK_DEF* def, CTL_STACK& context) {
  if (!def || def->released()) return false;
  // A traced close names the definition, which its use keeps alive until
  // close_task ends it.
  const bool traced = flwmtr_active() && owner_ctx_.load();
  {
    CS_LOCK guard(lock_);
    auto it = entries_.find({def->prg_id(), def->task_id()});
    // The ids alone are not enough: the entry may already hold a newer definition, and then the
    // caller has to free this one itself.
    if (it == entries_.end() || it->second.def != def) return false;
    taskdef_services().node_pop(&context);
    if (!traced && !def->resident()) {
      TASK_CACHE_ENTRY& e = it->second;
      age_erase(e);
      --e.use_count;
      age_insert(e);
    }
  }
  // Called after the guard's scope has ended, since close_task writes its trace before taking the
  // lock itself.
  if (traced) close_task(def, def->forms);
  return true;
}

void CTL_TASK_CACHE::purge() {
  CS_LOCK guard(lock_);
  for (auto& [k, e] : entries_) evict(e);
  entries_.clear();
  age_.clear();
}

namespace {

// An application's cache pointer, made by the first load of any context:
// read and set under this lock alone (nothing else is taken inside it).
std::mutex& cache_made_lock() {
  static std::mutex m;
  return m;
}

CTL_TASK_CACHE* cache_get(const CTL_APP* app) {
  if (!app) return nullptr;
  std::lock_guard<std::mutex> g(cache_made_lock());
  return static_cast<CTL_TASK_CACHE*>(app->task_cache);
}

}  // namespace

CTL_TASK_CACHE* task_cache_of(CTL_APP* app, CTL_STACK& context) {
  if (!app) return nullptr;
  if (CTL_TASK_CACHE* made = cache_get(app)) return made;
  // The setting is read before the lock is taken, and the pointer is tested again under it because
  // another context may have made the cache meanwhile.
  const uint32_t size_kb = task_cache_size_setting();
  std::lock_guard<std::mutex> g(cache_made_lock());
  if (!app->task_cache) app->task_cache = new CTL_TASK_CACHE(app, size_kb, &context);
  return static_cast<CTL_TASK_CACHE*>(app->task_cache);
}

int task_cache_load(CTL_STACK& context, COMP_REF ref, int program, const uint8_t* image, std::size_t len) {
  CTL_TASK_CACHE* cache = task_cache_of(ctl_vec().get_app(context.top()), context);
  return cache ? cache->open_task(ref, program, image, len, context) : task_load(context, ref, program, image, len);
}

void task_cache_pop(CTL_STACK& context) {
  const auto& s = taskdef_services();
  TASK_DEF* def = s.current_task(&context);
  if (!def) return;
  CTL_TASK_CACHE* cache = cache_get(ctl_vec().get_app(context.top()));
  // Main programs and definitions the cache does not hold come back false and are freed directly.
  if (!cache || !cache->pop_task(def, context)) task_pop(context, true);
}

void task_caches_purge(CTL_STACK& context) {
  CTL_VEC& apps = ctl_vec();
  for (int32_t a = apps.count() - 1; a >= 0; --a) {
    CTL_APP* app = apps.get_app(a);
    CTL_TASK_CACHE* cache = cache_get(app);
    if (!cache || cache->owner_ctx() != &context) continue;
    if (app->open_count.load() > 1) {
      // Other contexts still run the application's tasks: its definitions
      // stay for them (released without an owner by size or with the
      // application).
      cache->set_owner_ctx(nullptr);
      continue;
    }
    // The application is put on top of the context's stack while its definitions are released, and
    // the owner is cleared only afterwards because evict releases in it.
    context.push(a);
    cache->purge();
    context.pop();
    cache->set_owner_ctx(nullptr);
  }
}

// The cast back to the real type makes the destructor run, which purges the cache.
void task_cache_delete(void* cache) { delete static_cast<CTL_TASK_CACHE*>(cache); }
