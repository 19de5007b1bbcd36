#include "request/mrg/ctx_mgr.h"

#include <strings.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "base/core/fatal.h"
#include "rt/event/event_q.h"
#include "rt/event/event_services.h"
#include "rt/run/gctx.h"

namespace {

std::atomic<CTX_MGR*> g_table{nullptr};
std::atomic<int64_t> g_last_id{0};

struct QUEUES {
  CRITSEC lock;
  std::map<double, std::unique_ptr<EVENT_Q>> queues;
};
QUEUES& queues() {
  static QUEUES* q = new QUEUES;  // lives as long as the process; threads may post at exit
  return *q;
}

}  // namespace

CTX_MGR* CTX_MGR::instance() { return g_table.load(std::memory_order_acquire); }

double CTX_MGR::new_id() { return static_cast<double>(g_last_id.fetch_add(1, std::memory_order_relaxed) + 1); }

GCTX* CTX_MGR::create() {
  auto* ctx = new GCTX(0);
  lock();
  contexts_[ctx->context_id()] = ctx;
  unlock();
  return ctx;
}

void CTX_MGR::delete_context(GCTX* ctx) {
  if (!ctx) return;
  lock();
  auto it = contexts_.find(ctx->context_id());
  const bool ours = it != contexts_.end() && it->second == ctx;
  if (ours) contexts_.erase(it);
  unlock();
  if (!ours) return;
  CTX_QUEUES::lock();
  CTX_QUEUES::drop(ctx->context_id());
  CTX_QUEUES::unlock();
  delete ctx;
}

GCTX* CTX_MGR::find(double id) {
  lock();
  auto it = contexts_.find(id);
  GCTX* ctx = it == contexts_.end() ? nullptr : it->second;
  unlock();
  return ctx;
}

int32_t CTX_MGR::count() {
  lock();
  const auto n = static_cast<int32_t>(contexts_.size());
  unlock();
  return n;
}

double CTX_MGR::id_by_name(const char* name, int lock_held) {
  if (!name || !*name) return 0;
  if (!lock_held) lock();
  double id = 0;
  for (auto& [key, ctx] : contexts_)
    if (strcasecmp(ctx->name(), name) == 0) {
      id = key;
      break;
    }
  if (!lock_held) unlock();
  return id;
}

void CTX_QUEUES::lock() { critsec_enter(&queues().lock); }
void CTX_QUEUES::unlock() { critsec_leave(&queues().lock); }

EVENT_Q* CTX_QUEUES::queue_of(double id, bool create) {
  auto& q = queues().queues;
  auto it = q.find(id);
  if (it != q.end()) return it->second.get();
  if (!create) return nullptr;
  return (q[id] = std::make_unique<EVENT_Q>(id)).get();
}

void CTX_QUEUES::drop(double id) { queues().queues.erase(id); }

int32_t CTX_QUEUES::count() { return static_cast<int32_t>(queues().queues.size()); }

void ctx_mgr_services_install() {
  GCTX_SERVICES g = gctx_services();
  g.process_tables_make = [] { g_table.store(new CTX_MGR, std::memory_order_release); };
  g.process_tables_free = [] { delete g_table.exchange(nullptr, std::memory_order_acq_rel); };
  g.new_id = &CTX_MGR::new_id;
  g.table_lock = [] {
    if (CTX_MGR* t = CTX_MGR::instance()) t->lock();
  };
  g.table_unlock = [] {
    if (CTX_MGR* t = CTX_MGR::instance()) t->unlock();
  };
  g.id_by_name = [](const char* name, int held) -> double {
    CTX_MGR* t = CTX_MGR::instance();
    return t ? t->id_by_name(name, held) : 0;
  };
  gctx_services_set(g);

  EVENT_SERVICES e = event_services();
  e.ctx_queue_lock = &CTX_QUEUES::lock;
  e.ctx_queue_unlock = &CTX_QUEUES::unlock;
  e.ctx_queue_count = &CTX_QUEUES::count;
  e.ctx_queue_get = &CTX_QUEUES::queue_of;
  e.ctx_queue_drop = &CTX_QUEUES::drop;
  event_services_set(e);

  FATAL_SERVICES f = fatal_services();
  f.delete_context = [](GCTX* ctx) {
    if (CTX_MGR* t = CTX_MGR::instance()) t->delete_context(ctx);
  };
  fatal_services_set(f);
}
