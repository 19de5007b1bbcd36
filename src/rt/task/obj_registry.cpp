/*
 * Keeps three lists per context of owner, object and release function, and calls the release
 * functions when a sweep or the context's end lets objects go. Entries come in through obj_enter,
 * which makes the context's registries on demand; obj_forget and obj_owner_forget drop them
 * without a release. Contexts are found through one map shared by the threads, while a null
 * context uses a thread-local set without locking. Entries leave their list before their release
 * runs, so a release may call back in here.
 */
#include "rt/task/obj_registry.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

struct OBJ_ENTRY {
  void* owner;
  const void* object;
  OBJ_RELEASE release;
};

// One list a kind, 1 to 3 (index 0 unused).
struct OBJ_REGISTRIES {
  std::vector<OBJ_ENTRY> kinds[4];
  bool empty() const { return kinds[1].empty() && kinds[2].empty() && kinds[3].empty(); }
};

// Guards the map, not the lists inside: those are read and edited after the lock is dropped, which
// relies on one thread using a context.
std::mutex g_lock;
std::map<GCTX*, std::unique_ptr<OBJ_REGISTRIES>> g_registries;
// A null context's; what is left when the thread ends is dropped (its
// owners went before it).
thread_local OBJ_REGISTRIES t_own;

bool kind_valid(int32_t kind) { return kind >= 1 && kind <= 3; }

// The context's registries, or null when it has none yet.
OBJ_REGISTRIES* registries_find(GCTX* ctx) {
  if (!ctx) return &t_own;
  std::lock_guard<std::mutex> hold(g_lock);
  const auto it = g_registries.find(ctx);
  return it == g_registries.end() ? nullptr : it->second.get();
}

OBJ_REGISTRIES& registries_make(GCTX* ctx) {
  if (!ctx) return t_own;
  std::lock_guard<std::mutex> hold(g_lock);
  std::unique_ptr<OBJ_REGISTRIES>& r = g_registries[ctx];
  if (!r) r = std::make_unique<OBJ_REGISTRIES>();
  return *r;
}

// A context whose registries hold nothing has none.
void registries_drop_if_empty(GCTX* ctx) {
  if (!ctx) return;
  std::lock_guard<std::mutex> hold(g_lock);
  const auto it = g_registries.find(ctx);
  if (it != g_registries.end() && it->second->empty()) g_registries.erase(it);
}

// Releases entries taken out of their registry: a release that reaches the
// registry again finds a consistent list.
void release_all(const std::vector<OBJ_ENTRY>& gone) {
  for (const OBJ_ENTRY& e : gone) e.release(e.owner, e.object);
}

}  // namespace

void obj_enter(GCTX* ctx, int32_t kind, void* owner, const void* object, OBJ_RELEASE release) {
  if (!kind_valid(kind) || !release) return;
  registries_make(ctx).kinds[kind].push_back({owner, object, release});
}

bool obj_forget(GCTX* ctx, int32_t kind, void* owner, const void* object) {
  OBJ_REGISTRIES* r = kind_valid(kind) ? registries_find(ctx) : nullptr;
  if (!r) return false;
  std::vector<OBJ_ENTRY>& list = r->kinds[kind];
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->owner == owner && it->object == object) {
      list.erase(it);
      // May free the registries, so neither r nor list is used after this call.
      registries_drop_if_empty(ctx);
      return true;
    }
  return false;
}

void obj_owner_forget(GCTX* ctx, void* owner) {
  OBJ_REGISTRIES* r = registries_find(ctx);
  if (!r) return;
  for (std::vector<OBJ_ENTRY>& list : r->kinds)
    std::erase_if(list, [owner](const OBJ_ENTRY& e) { return e.owner == owner; });
  registries_drop_if_empty(ctx);
}

size_t obj_count(GCTX* ctx, int32_t kind, const void* owner) {
  OBJ_REGISTRIES* r = kind_valid(kind) ? registries_find(ctx) : nullptr;
  if (!r) return 0;
  size_t n = 0;
  for (const OBJ_ENTRY& e : r->kinds[kind])
    if (!owner || e.owner == owner) ++n;
  return n;
}

bool obj_any(GCTX* ctx) {
  const OBJ_REGISTRIES* r = registries_find(ctx);
  return r && !r->empty();
}

bool obj_sweep(GCTX* ctx, int32_t kind, const std::vector<const void*>& held) {
  OBJ_REGISTRIES* r = kind_valid(kind) ? registries_find(ctx) : nullptr;
  if (!r || r->kinds[kind].empty()) return false;
  std::vector<OBJ_ENTRY>& list = r->kinds[kind];
  // Marks go by position because an object may be entered several times: with list A, A, B and
  // held A, the first A is kept, the second A and B are released.
  std::vector<uint8_t> kept(list.size(), 0);
  for (const void* h : held)
    for (size_t i = 0; i < list.size(); ++i)
      if (!kept[i] && list[i].object == h) {
        kept[i] = 1;
        break;
      }
  std::vector<OBJ_ENTRY> keep, gone;
  for (size_t i = 0; i < list.size(); ++i) (kept[i] ? keep : gone).push_back(list[i]);
  // The list is complete before any release runs; r and list are not touched afterwards, because a
  // release that forgets the last entry frees them.
  list = std::move(keep);
  release_all(gone);
  registries_drop_if_empty(ctx);
  return true;
}

void obj_registries_release(GCTX* ctx) {
  std::unique_ptr<OBJ_REGISTRIES> taken;
  OBJ_REGISTRIES own;
  OBJ_REGISTRIES* r = nullptr;
  if (ctx) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = g_registries.find(ctx);
    if (it == g_registries.end()) return;
    // Moved out so that the releases below run without g_lock: one that calls back here locks it
    // again, and std::mutex is not recursive.
    taken = std::move(it->second);
    g_registries.erase(it);
    r = taken.get();
  } else {
    own = std::move(t_own);
    t_own = OBJ_REGISTRIES{};
    r = &own;
  }
  for (int32_t kind : {3, 2, 1}) release_all(r->kinds[kind]);
}
