// The data-view caches of a context's cached subforms: one per task, by
// runtime id, with the context's caps, owned by the context.
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>

#include "rt/loop/dv_cache.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "rt/view/view_hold.h"
#include "settings/ini/ini_file.h"

namespace {

// A cap setting in bytes; `fallback` when it is missing, not a number or
// not above 0.
uint32_t cap_setting(const char* key, uint32_t fallback) {
  char text[32] = {};
  ini_lock();
  const int32_t n = ini_read("QUARN_ENV", key, text, static_cast<int32_t>(sizeof text) - 1);
  ini_unlock();
  text[n > 0 ? n : 0] = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  while (end && *end == ' ') ++end;
  if (n <= 0 || v <= 0 || !end || *end) return fallback;
  constexpr long long most = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v > most ? most : v);
}

class DV_CACHES : public CTX_MEMBER {
 public:
  DV_CACHE_CONTEXT context{dv_cache_limits_setting()};
  // Destroyed before the context they share.
  std::map<int32_t, std::unique_ptr<DV_CACHE>> by_task;
};

// Only this file makes the context's member.
DV_CACHES* caches_of(GCTX* ctx, bool make) {
  if (!ctx) return nullptr;
  if (!ctx->dv_caches && make) ctx->dv_caches = new DV_CACHES;
  return static_cast<DV_CACHES*>(ctx->dv_caches);
}

}  // namespace

DV_CACHE_LIMITS dv_cache_limits_setting() {
  const DV_CACHE_LIMITS d;
  return DV_CACHE_LIMITS{cap_setting(DV_CACHE_LIMIT_KEY, d.per_cache), cap_setting(DV_CACHE_CONTEXT_LIMIT_KEY, d.per_context)};
}

void dv_caches_prune(GCTX* ctx) {
  DV_CACHES* c = caches_of(ctx, false);
  if (!c) return;
  std::erase_if(c->by_task, [ctx](const auto& e) { return ctx->tree.find(e.first) == nullptr; });
}

DV_CACHE* dv_cache_make(GCTX* ctx, RT_TASK* rt, int32_t value_size, int32_t fields) {
  if (!ctx || !rt) return nullptr;
  dv_caches_prune(ctx);
  DV_CACHES* c = caches_of(ctx, true);
  const TASK_INST* inst = task_inst_of(rt);
  const int32_t record_len = inst ? inst->layout.length : 0;
  auto& slot = c->by_task[rt->rt_id];
  slot.reset();
  slot = std::make_unique<DV_CACHE>(task_view_of(rt), record_len, static_cast<uint32_t>(value_size > 0 ? value_size : 0),
                                    fields, &c->context);
  return slot.get();
}

DV_CACHE* dv_cache_of(GCTX* ctx, const RT_TASK* rt) {
  DV_CACHES* c = caches_of(ctx, false);
  if (!c || !rt) return nullptr;
  auto it = c->by_task.find(rt->rt_id);
  return it == c->by_task.end() ? nullptr : it->second.get();
}
