/*
 * Keeps one process-wide default context and a current context per thread; a null context resolves
 * to the thread's first, then the default. A use scope switches the thread's context and
 * environment record together.
 */
#include "rt/run/engine_ctx.h"

#include <atomic>

#include "settings/env_context.h"
#include "settings/ini/ini_file.h"

namespace {

thread_local ENGINE_CONTEXT* t_current = nullptr;
std::atomic<ENGINE_CONTEXT*> g_default{nullptr};

}  // namespace

ENGINE_CONTEXT::ENGINE_CONTEXT(double id)
    : id_(id),
      evaluator(gctx()),
      num(gctx()),
      temp_files(gctx()),
      lognames(gctx()),
      timers(gctx()),
      translation(gctx()),
      env(gctx()),
      overrides(gctx()),
      security(gctx()) {
  win_fatal.owner = gctx();
  env.overrides = &overrides;
  ENGINE_CONTEXT* none = nullptr;
  // The exchange lets one context take the place: a second one built with -1.0 while the first
  // stands fails here and is set up as a session context.
  if (id == ENGINE_DEFAULT_CONTEXT_ID && g_default.compare_exchange_strong(none, this)) {
    env_main_set(&env);
    return;
  }
  // A later context starts from the default context's settings.
  ini_lock();
  env_context_init(env);
  ini_unlock();
  // Current during the open, so a null context resolves to this one and not to the default.
  ENGINE_CONTEXT_USE use(this);
  translation.open(nullptr);
}

ENGINE_CONTEXT::~ENGINE_CONTEXT() {
  if (t_current == this) t_current = nullptr;
  if (env_current() == &env) env_current_set(nullptr);
  // For a session context the exchange fails, and the default and its main record stay.
  ENGINE_CONTEXT* self = this;
  if (g_default.compare_exchange_strong(self, nullptr)) env_main_set(nullptr);
  translation.close();
}

bool ENGINE_CONTEXT::is_default() const { return g_default.load(std::memory_order_acquire) == this; }

bool ENGINE_CONTEXT::not_default() const {
  const ENGINE_CONTEXT* d = g_default.load(std::memory_order_acquire);
  return d && d != this;
}

ENGINE_CONTEXT* engine_context_current() { return t_current; }

ENGINE_CONTEXT* engine_context_default() { return g_default.load(std::memory_order_acquire); }

ENGINE_CONTEXT* engine_context_of(GCTX* ctx) {
  if (ctx) return ENGINE_CONTEXT::of(ctx);
  if (t_current) return t_current;
  return engine_context_default();
}

ENGINE_CONTEXT_USE::ENGINE_CONTEXT_USE(ENGINE_CONTEXT* ctx)
    : previous_(t_current), previous_env_(env_current_set(ctx ? &ctx->env : nullptr)) {
  t_current = ctx;
}

// Nested scopes must end in reverse order, since each puts back what it found.
ENGINE_CONTEXT_USE::~ENGINE_CONTEXT_USE() {
  t_current = previous_;
  env_current_set(previous_env_);
}
