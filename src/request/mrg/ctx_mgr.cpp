#include "request/mrg/ctx_mgr.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "base/core/fatal.h"
#include "base/core/rqthread.h"
#include "base/hooks/flwmtr.h"
#include "platform/clock.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/appsrv_server.h"
#include "rt/dispatch/handler_run.h"
#include "rt/event/event_q.h"
#include "rt/event/event_rec.h"
#include "rt/event/event_services.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "settings/ini/ini_file.h"

namespace {

// Ended contexts kept for the application they opened first (under the
// application lock).
std::vector<GCTX*>& parked() {
  static std::vector<GCTX*> v;
  return v;
}

std::atomic<CTX_MGR*> g_table{nullptr};
std::atomic<uint32_t> g_instance{1};
std::atomic<uint64_t> g_last_n{0};
std::atomic<uint64_t> g_last_aux{0};
std::atomic<uint32_t (*)()> g_now{nullptr};
std::atomic<void (*)(int32_t)> g_delay{nullptr};

constexpr double kInstanceBase = 4294967296.0;  // 2^32
constexpr uint32_t kMaxInstance = 1u << 20;

// Auxiliary ids sit apart from the session ids: instance 0.
bool is_auxiliary(const GCTX* ctx) { return ctx->own_id(); }

void delay_ms(int32_t ms) {
  if (auto d = g_delay.load()) d(ms);
  else rqlib_delay(ms);
}

bool exceptions_pass() { return env_globals().exception_message_box_display != 0; }

struct QUEUES {
  CRITSEC lock;
  std::map<double, std::unique_ptr<EVENT_Q>> queues;
  std::atomic<uint32_t> sweep_tick{0};
};
QUEUES& queues() {
  static QUEUES* q = new QUEUES;  // lives as long as the process; threads may post at exit
  return *q;
}

}  // namespace

CTX_CLOCK ctx_clock_set(const CTX_CLOCK& clock) {
  CTX_CLOCK previous;
  previous.now = g_now.exchange(clock.now);
  previous.delay = g_delay.exchange(clock.delay);
  return previous;
}

uint32_t ctx_now() {
  if (auto n = g_now.load()) return n();
  return plat::tick_count();
}

// ---- ids ----

CTX_MGR* CTX_MGR::instance() { return g_table.load(std::memory_order_acquire); }

bool CTX_MGR::engine_instance_set(uint32_t instance) {
  if (instance < 1 || instance > kMaxInstance) return false;
  g_instance.store(instance);
  return true;
}
uint32_t CTX_MGR::engine_instance() { return g_instance.load(); }

bool CTX_MGR::engine_instance_load() {
  char raw[64];
  const int32_t n = ini_read("QUARN_ENV", "EngineInstance", raw, static_cast<int32_t>(sizeof raw) - 1);
  std::string text(raw, static_cast<std::size_t>(n > 0 ? n : 0));
  const auto first = text.find_first_not_of(' ');
  text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text.empty()) return engine_instance_set(1);
  uint64_t value = 0;
  bool digits = text.size() <= 8;
  for (char c : text) {
    if (c < '0' || c > '9') digits = false;
    if (digits) value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (digits && engine_instance_set(static_cast<uint32_t>(value))) return true;
  flwmtr_error(nullptr, "EngineInstance \"%s\" is not a number from 1 to %u", text.c_str(), kMaxInstance);
  return false;
}

double CTX_MGR::new_id(int auxiliary) {
  if (auxiliary) return static_cast<double>(g_last_aux.fetch_add(1) + 1);
  const uint64_t n = g_last_n.fetch_add(1) + 1;
  return static_cast<double>(g_instance.load()) * kInstanceBase + static_cast<double>(n);
}

double CTX_MGR::id_sequence(double id) {
  const double base = static_cast<double>(g_instance.load()) * kInstanceBase;
  return id > base ? id - base : 0;
}

CTX_MGR::CTX_MGR() { CTX_QUEUES::sweep_tick_reset(); }

void ctx_mgr_table_make() { g_table.store(new CTX_MGR, std::memory_order_release); }
void ctx_mgr_table_free() { delete g_table.exchange(nullptr, std::memory_order_acq_rel); }

CTX_MGR::~CTX_MGR() = default;

// ---- contexts ----

GCTX* CTX_MGR::new_context() {
  auto* ctx = new GCTX(new_id(0));
  REC r;
  r.id = ctx->context_id();
  r.ctx = ctx;
  if (!rq_random(r.token, sizeof r.token)) {
    // Without a token the context could be taken by anyone: none is made.
    delete ctx;
    return nullptr;
  }
  // Its server part made before the record is published: the idle pass reads it.
  ctx->appsrv_make();
  lock();
  r.last_use = ctx_now();
  by_unload_.insert(key2(r));
  by_id_.emplace(r.id, std::move(r));
  unlock();
  return ctx;
}

void CTX_MGR::delete_context(GCTX* ctx) {
  if (!ctx) return;
  lock();
  auto it = by_id_.find(ctx->context_id());
  const bool ours = it != by_id_.end() && it->second.ctx == ctx;
  if (ours) {
    by_unload_.erase(key2(it->second));
    by_id_.erase(it);
  }
  unlock();
  if (!ours) {
    flwmtr_error(nullptr, "Context %.0f is unknown - Cannot be deleted", ctx->context_id());
    return;
  }
  CTX_QUEUES::lock();
  CTX_QUEUES::drop(ctx->context_id());
  CTX_QUEUES::unlock();
  {
    // The first opener of an application that other contexts still hold
    // keeps what it opened for it (the control file's data-layer context)
    // in its own tables: it stays, out of the table, until the
    // application's last close. A fatal end releases the server part
    // before it comes here: the mark is the context's own.
    std::lock_guard<std::recursive_mutex> serial(appsrv_app_lock());
    if (ctx->apps.first_opener && appsrv_app_slot_held()) {
      parked().push_back(ctx);
      return;
    }
  }
  ctx->appsrv_release();
  delete ctx;
}

void CTX_MGR::parked_free() {
  std::vector<GCTX*> gone;
  {
    std::lock_guard<std::recursive_mutex> serial(appsrv_app_lock());
    if (appsrv_app_slot_held()) return;
    gone.swap(parked());
  }
  for (GCTX* ctx : gone) {
    ctx->appsrv_release();
    delete ctx;
  }
}

int32_t CTX_MGR::parked_count() {
  std::lock_guard<std::recursive_mutex> serial(appsrv_app_lock());
  return static_cast<int32_t>(parked().size());
}

int CTX_MGR::find(double id, int32_t request_handle, int* unloaded, int* quick_reply, GCTX** ctx, int32_t* size) {
  if (quick_reply) *quick_reply = 0;
  lock();
  auto it = by_id_.find(id);
  if (it == by_id_.end()) {
    unlock();
    if (ctx) *ctx = nullptr;
    if (unloaded) *unloaded = 0;
    return 0;
  }
  REC& r = it->second;
  if (unloaded) *unloaded = r.unload_tick != 0;
  if (size)
    *size = static_cast<int32_t>(sizeof(GCTX));
  else
    r.last_use = ctx_now();
  if (ctx) *ctx = r.ctx;
  unlock();
  // Parsed outside the lock, into a list of the test's own.
  if (quick_reply) *quick_reply = appsrv_quick_reply(request_handle);
  return 1;
}

void CTX_MGR::rec_unload_set(REC& r, uint32_t tick) {
  by_unload_.erase(key2(r));
  r.unload_tick = tick;
  by_unload_.insert(key2(r));
}

GCTX* CTX_MGR::take(double id, const uint8_t* token, const char* login, int* status) {
  const uint32_t start = ctx_now();
  int st = CTX_TAKE_BUSY;
  GCTX* taken = nullptr;
  for (;;) {
    lock();
    auto it = by_id_.find(id);
    if (it == by_id_.end()) {
      st = CTX_TAKE_FOUND;  // not there: no context, at once
    } else {
      REC& r = it->second;
      const bool token_ok = token && rq_token_equal(token, r.token);
      const std::string who = login ? login : "";
      const bool login_ok = !r.login_bound || r.login == who;
      if (!token_ok || !login_ok) {
        st = CTX_TAKE_FOUND;  // answered as an unknown id
      } else if (r.in_use) {
        st = CTX_TAKE_BUSY;
      } else {
        r.ctx->use_begin();
        const uint32_t now = ctx_now();
        if (r.unload_tick != 0) {
          rec_unload_set(r, 0);
          r.reload_tick = now;
          if (r.ctx->handler_run) r.ctx->handler_run->enable();
          st = CTX_TAKE_RELOADED;
        } else {
          st = CTX_TAKE_FOUND;
          if (r.reload_tick != 0 && now - r.reload_tick < CTX_SUSPICIOUS_RELOAD_MS)
            flwmtr_debug(nullptr, "Suspicious reload");
        }
        if (!r.login_bound) {
          r.login_bound = true;
          r.login = who;
        }
        r.last_use = now;
        r.in_use = true;
        taken = r.ctx;
      }
    }
    unlock();
    if (st != CTX_TAKE_BUSY || ctx_now() - start > CTX_TAKE_WAIT_MS) break;
    delay_ms(CTX_TAKE_RETRY_MS);
  }
  if (status) *status = st;
  return taken;
}

void CTX_MGR::release(double id) {
  lock();
  auto it = by_id_.find(id);
  if (it != by_id_.end()) {
    REC& r = it->second;
    r.ctx->use_end();
    if (APPSRV_CTX* a = APPSRV_CTX::of(r.ctx)) a->request_thread = -1;
    r.in_use = false;
  }
  unlock();
}

void CTX_MGR::unload(GCTX* ctx) {
  if (!ctx) return;
  lock();
  auto it = by_id_.find(ctx->context_id());
  if (it == by_id_.end() || it->second.ctx != ctx) {
    unlock();
    return;
  }
  REC& r = it->second;
  const uint32_t now = ctx_now();
  rec_unload_set(r, now ? now : 1);  // 0 means loaded
  r.reload_tick = 0;
  ctx->use_end();
  r.in_use = false;
  if (ctx->handler_run) ctx->handler_run->disable();
  const APPSRV_CTX* a = APPSRV_CTX::of(ctx);
  flwmtr_debug(nullptr, "Context is unloaded:  Session %u, Reqid %s, at %05ld",
               static_cast<unsigned>(a ? a->session : 0), a ? a->request_id.c_str() : "",
               static_cast<long>(now % 100000));
  unlock();
}

int CTX_MGR::exists(double id) {
  lock();
  const int found = by_id_.count(id) ? 1 : 0;
  unlock();
  return found;
}

bool CTX_MGR::token(double id, uint8_t out[RQ_TOKEN_SIZE]) {
  lock();
  auto it = by_id_.find(id);
  const bool found = it != by_id_.end();
  if (found) std::memcpy(out, it->second.token, RQ_TOKEN_SIZE);
  unlock();
  return found;
}

int CTX_MGR::walk(GCTX** ctx, uint32_t* unload_tick, int skip, bool from_start) {
  auto it = from_start ? by_id_.begin() : by_id_.upper_bound(cursor_);
  for (; it != by_id_.end(); ++it) {
    const REC& r = it->second;
    if (skip && (r.id == GCTX_DEFAULT_ID || is_auxiliary(r.ctx))) continue;
    cursor_ = r.id;
    if (ctx) *ctx = r.ctx;
    if (unload_tick) *unload_tick = r.unload_tick;
    return 1;
  }
  if (ctx) *ctx = nullptr;
  return 0;
}

int CTX_MGR::first(GCTX** ctx, uint32_t* unload_tick, int skip) { return walk(ctx, unload_tick, skip, true); }
int CTX_MGR::next(GCTX** ctx, uint32_t* unload_tick, int skip) { return walk(ctx, unload_tick, skip, false); }

GCTX* CTX_MGR::find_by_name(const char* name, int locked) {
  if (!name || !*name) return nullptr;
  if (!locked) lock();
  GCTX* found = nullptr;
  for (const KEY2& k : by_unload_) {
    const REC& r = by_id_.at(k.second);
    if (r.closing) continue;
    if (strcasecmp(r.ctx->name(), name) == 0) {
      found = r.ctx;
      break;
    }
  }
  if (!locked) unlock();
  return found;
}

double CTX_MGR::id_by_name(const char* name, int locked) {
  GCTX* ctx = find_by_name(name, locked);
  return ctx ? ctx->context_id() : 0;
}

int CTX_MGR::abort_context(double id, GCTX* caller) {
  lock();
  auto it = by_id_.find(id);
  if (it == by_id_.end() || it->second.ctx == caller) {
    unlock();
    return 0;
  }
  GCTX* ctx = it->second.ctx;
  APPSRV_CTX* a = APPSRV_CTX::of(ctx);
  if (a && a->running.load()) {
    ctx->rt.exit_request();  // the runtime's stop flag and event 14
    unlock();
    return 1;
  }
  if (it->second.in_use) {
    // A request thread holds it (and gives it back or ends it itself), or
    // it is being closed already: it is left to them.
    unlock();
    return 1;
  }
  // Nobody may take it while it ends.
  it->second.closing = true;
  it->second.in_use = true;
  unlock();
  if (a && a->session > 1) MRGNotifyStat(1, id);
  int ended = 0;
  {
    GCTX_USE use(ctx);
    ended = appsrv_browser_end(ctx, nullptr);
  }
  if (ended) return 1;
  char text[80];
  std::snprintf(text, sizeof text, "Context %.0f aborted", id);
  flwmtr_error(nullptr, "%s", text);
  delete_context(ctx);
  return 1;
}

int CTX_MGR::kill_context(double id, GCTX* caller, int hard) {
  lock();
  auto it = by_id_.find(id);
  APPSRV_CTX* a = it == by_id_.end() ? nullptr : APPSRV_CTX::of(it->second.ctx);
  if (it == by_id_.end() || it->second.ctx == caller || !a || !a->running.load()) {
    unlock();
    abort_context(id, caller);
    return 1;
  }
  GCTX* ctx = it->second.ctx;
  a->killed = 1;
  const int32_t slot = a->request_thread.load();
  if (!hard) {
    unlock();
    return rqthread_interrupt(slot) == 0 ? 1 : 0;
  }
  // Hard kill, cooperatively: the thread is asked to unwind at its next
  // safe point, its request is answered now and the context leaves the
  // table at once, so that it is never taken again.
  const int32_t rc = rqthread_interrupt(slot);
  if (a->running.load()) a->answer_and_drop("");
  by_unload_.erase(key2(it->second));
  by_id_.erase(it);
  unlock();
  CTX_QUEUES::lock();
  CTX_QUEUES::drop(id);
  CTX_QUEUES::unlock();
  // The context is destroyed once its thread has ended; a thread that does
  // not reach a safe point in time is left to finish and the context with it.
  bool ended = slot < 0;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = rqthread_finished(slot);
    if (!ended) plat::sleep_ms(10);
  }
  if (!ended) rqthread_kill(slot);
  if (ended) {
    ctx->appsrv_release();
    delete ctx;
  }
  return rc == 0 ? 1 : 0;
}

void CTX_MGR::set_deadline(int32_t ms) {
  lock();
  deadline_ = ctx_now() + static_cast<uint32_t>(ms);
  has_deadline_ = true;
  if (ms != 0) wake_ = 1;
  unlock();
}

int32_t CTX_MGR::deadline_left() {
  lock();
  int32_t left = -1;
  if (has_deadline_) {
    const int32_t d = static_cast<int32_t>(deadline_ - ctx_now());
    left = d > 0 ? d : 0;
  }
  unlock();
  return left;
}

bool CTX_MGR::login_of(double id, const uint8_t token[RQ_TOKEN_SIZE], std::string* login) {
  lock();
  auto it = by_id_.find(id);
  const bool ok = it != by_id_.end() && token && rq_token_equal(it->second.token, token) && it->second.login_bound;
  if (ok && login) *login = it->second.login;
  unlock();
  return ok;
}

int32_t CTX_MGR::count() {
  lock();
  const auto n = static_cast<int32_t>(by_id_.size());
  unlock();
  return n;
}

bool CTX_MGR::same_login(double a, double b) {
  lock();
  auto x = by_id_.find(a), y = by_id_.find(b);
  const bool same = x != by_id_.end() && y != by_id_.end() && x->second.login_bound && y->second.login_bound &&
                    x->second.login == y->second.login;
  unlock();
  return same;
}

void CTX_MGR::idle_step(REC& r, std::vector<GCTX*>& to_close, std::vector<GCTX*>& to_expire, bool wake) {
  GCTX* ctx = r.ctx;
  const int64_t inactivity = static_cast<int64_t>(ctx->env.context_inactivity_timeout()) * 100;
  const int64_t unload_timeout = static_cast<int64_t>(ctx->env.context_unload_timeout()) * 100;
  const uint32_t now = ctx_now();
  APPSRV_CTX* a = APPSRV_CTX::of(ctx);
  // A kept context whose follow-up request did not come in time: its
  // browser program is asked to end after the lock is left (the record
  // held meanwhile), then its session is reset.
  if (!r.closing && r.unload_tick != 0 && static_cast<int64_t>(now - r.unload_tick) >= unload_timeout && a &&
      a->pending_request) {
    a->running = 0;
    if (!r.in_use) {
      r.in_use = true;
      to_expire.push_back(ctx);
    }
    return;
  }
  const bool expired = r.unload_tick != 0 && static_cast<int64_t>(now - r.unload_tick) >= unload_timeout;
  const bool inactive = inactivity > 0 && !(a && a->running.load()) && !r.in_use &&
                        static_cast<int64_t>(now - r.last_use) > inactivity;
  if (!r.closing && (expired || inactive)) {
    r.closing = true;
    r.in_use = true;  // nobody takes it while it closes
    to_close.push_back(ctx);
    return;
  }
  if (wake) CTX_QUEUES::wake(r.id);
  if (!r.in_use) ctx->timers.tick();
}

void CTX_MGR::expire(GCTX* ctx) {
  const double id = ctx->context_id();
  int ended = 0;
  {
    GCTX_USE use(ctx);
    ended = appsrv_browser_end(ctx, nullptr);
  }
  if (ended) return;  // the context is gone
  lock();
  auto it = by_id_.find(id);
  if (it != by_id_.end() && it->second.ctx == ctx) {
    if (APPSRV_CTX* a = APPSRV_CTX::of(ctx)) {
      a->reset_session();
      a->pending_request = 0;
    }
    rec_unload_set(it->second, 0);
    it->second.in_use = false;
  }
  unlock();
}

int CTX_MGR::idle_pass(CTX_CLOSE_FN close) {
  bool visited = false;
  std::vector<GCTX*> to_close, to_expire;
  if (env_globals().background_mode) {
    lock();
    const bool wake = wake_ != 0;
    wake_ = 0;
    // The walk by key 2 over a copy of the keys: a step may move its record.
    const std::vector<KEY2> keys(by_unload_.begin(), by_unload_.end());
    for (const KEY2& k : keys) {
      auto it = by_id_.find(k.second);
      if (it == by_id_.end()) continue;
      visited = true;
      if (exceptions_pass()) {
        idle_step(it->second, to_close, to_expire, wake);
        continue;
      }
      try {
        idle_step(it->second, to_close, to_expire, wake);
      } catch (const std::exception&) {
        flwmtr_error(nullptr, "Exception while processing context %.0f", k.second);
      }
    }
    unlock();
  } else {
    // The default context alone: it counts as visited while it keeps its
    // main program per application, and only then is it woken.
    GCTX* def = gctx_default();
    const bool per_app = def && def->tree.per_app();
    lock();
    const bool wake = wake_ != 0;
    wake_ = 0;
    unlock();
    visited = per_app;
    if (per_app && wake) CTX_QUEUES::wake(def->context_id());
  }
  // After leaving the lock, as these run the contexts' own code: the kept
  // contexts that expired, then the closes.
  for (GCTX* ctx : to_expire) expire(ctx);

  for (GCTX* ctx : to_close) {
    if (close)
      close(ctx, 1);
    else
      delete_context(ctx);
  }
  const int32_t left = deadline_left();
  int result = 0;
  if (left == 0 || (left > 0 && !visited)) result = -1;
  CTX_QUEUES::sweep();
  return result;
}

// ---- the queues ----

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

void CTX_QUEUES::free_all() {
  lock();
  queues().queues.clear();
  unlock();
}

int32_t CTX_QUEUES::count() {
  lock();
  const auto n = static_cast<int32_t>(queues().queues.size());
  unlock();
  return n;
}

void CTX_QUEUES::sweep_tick_reset() { queues().sweep_tick.store(ctx_now()); }

void CTX_QUEUES::sweep() {
  QUEUES& q = queues();
  const uint32_t now = ctx_now();
  if (now - q.sweep_tick.load() < CTX_QUEUE_SWEEP_MS) return;
  CTX_MGR* table = CTX_MGR::instance();
  // The ids are read under the queue lock, the context table asked without
  // it (the table's lock comes first where both are held).
  std::vector<double> ids;
  lock();
  q.sweep_tick.store(now);
  for (const auto& [id, queue] : q.queues) ids.push_back(id);
  unlock();
  for (double id : ids) {
    // The default context's queue stays; so do the queues of contexts held.
    if (id == GCTX_DEFAULT_ID || (table && table->exists(id))) continue;
    lock();
    q.queues.erase(id);
    unlock();
    break;
  }
}

void CTX_QUEUES::wake(double id) {
  lock();
  EVENT_Q* q = queue_of(id, true);
  EVENT_REC rec{};
  event_rec_set(rec, CTX_EVENT_WAKE);
  rec.word[8] = 'R';  // byte 40 of the record
  q->put_event(rec, 0, nullptr, 1);
  unlock();
}
