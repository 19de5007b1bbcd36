#include "print/merge_load.h"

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
};

LIB& lib() {
  static LIB l;
  return l;
}

bool load(const std::string& name) {
  LIB& l = lib();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.tried) return l.make != nullptr;
  l.tried = true;
  if (!l.lib.open(name)) return false;
  l.make = reinterpret_cast<merge_new_fn>(l.lib.symbol("_merge_new_rtc"));
  l.del = reinterpret_cast<merge_del_fn>(l.lib.symbol("_merge_del_rtc"));
  if (!l.make || !l.del) {
    l.make = nullptr;
    l.del = nullptr;
    l.lib.close();
  }
  return l.make != nullptr;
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
  return l.make ? l.make() : nullptr;
}

void merge_ctx_delete(MERGE_CTX* ctx) {
  if (!ctx) return;
  LIB& l = lib();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.del) l.del(ctx);
}
