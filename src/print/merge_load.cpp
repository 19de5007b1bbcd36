/*
 * Holds one process-wide library handle, its two entry points and a count of live contexts, all
 * under one mutex. Loading fills the entry points, and making or deleting a context goes through
 * them and moves the count. Unloading waits for a count of zero, since the contexts run the
 * library's code.
 */
#include "print/merge_load.h"

#include <cstdint>
#include <mutex>

#include "platform/dynlib.h"
#include "print/merge/merge_api.h"

namespace {

struct LIB {
  std::mutex lock;
  plat::dynlib lib;
  bool tried = false;
  merge_new_fn make = nullptr;
  merge_del_fn del = nullptr;
  int32_t live = 0;             // merge contexts made and not yet deleted
  bool unload_pending = false;  // freed when the last of them goes
};

LIB& lib() {
  static LIB l;
  return l;
}

bool load(const std::string& name) {
  LIB& l = lib();
  std::lock_guard<std::mutex> g(l.lock);
  l.unload_pending = false;  // loaded again before its last context went
  // The name matters only on the first try: until the library is closed, another path gets the
  // earlier result, even a failure.
  if (l.tried) return l.make != nullptr;
  l.tried = true;
  if (!l.lib.open(name, false)) return false;
  l.make = reinterpret_cast<merge_new_fn>(l.lib.symbol("_merge_new_rtc", false));
  l.del = reinterpret_cast<merge_del_fn>(l.lib.symbol("_merge_del_rtc", false));
  if (!l.make || !l.del) {
    l.make = nullptr;
    l.del = nullptr;
    l.lib.close();
  }
  return l.make != nullptr;
}

// Frees the library; the next load opens it again. Callers hold the lock.
void close_locked(LIB& l) {
  l.make = nullptr;
  l.del = nullptr;
  l.lib.close();
  l.tried = false;
  l.unload_pending = false;
}

}  // namespace

bool merge_library_load() { return load("libqnmerge.so"); }
bool merge_library_load_from(const std::string& path) { return load(path); }

bool merge_library_loaded() {
  std::lock_guard<std::mutex> g(lib().lock);
  return lib().make != nullptr;
}

MERGE_CTX* merge_ctx_new() {
  LIB& l = lib();
  std::lock_guard<std::mutex> g(l.lock);
  MERGE_CTX* made = l.make ? l.make() : nullptr;
  if (made) ++l.live;
  return made;
}

void merge_ctx_delete(MERGE_CTX* ctx) {
  if (!ctx) return;
  LIB& l = lib();
  std::lock_guard<std::mutex> g(l.lock);
  if (!l.del) return;
  l.del(ctx);
  // With two contexts live and an unload pending, the first delete leaves 1 and the second closes
  // the library.
  if (--l.live == 0 && l.unload_pending) close_locked(l);
}

void merge_library_unload() {
  LIB& l = lib();
  std::lock_guard<std::mutex> g(l.lock);
  // Testing tried rather than make lets an unload also clear a failed load, so the next one tries
  // again.
  if (!l.tried) return;
  if (l.live > 0) {
    // The entry points stay set, so contexts can still be made and postpone the closing.
    l.unload_pending = true;
    return;
  }
  close_locked(l);
}
