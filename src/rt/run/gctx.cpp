#include "rt/run/gctx.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <utility>

#include "base/core/init_counter.h"
#include "platform/thread.h"
#include "rt/run/run_defs.h"
#include "rt/task/obj_registry.h"
#include "settings/env_context.h"
#include "settings/ini/ini_file.h"
#include "settings/users/usr_rights.h"

namespace {

thread_local GCTX* t_current = nullptr;
std::atomic<GCTX*> g_default{nullptr};
// Serialises the first context's set-up and the last one's teardown.
INIT_COUNTER g_init;
std::atomic<int32_t> g_count{0};
GCTX_SERVICES g_services;

}  // namespace

GCTX_SERVICES gctx_services_set(const GCTX_SERVICES& services) { return std::exchange(g_services, services); }
const GCTX_SERVICES& gctx_services() { return g_services; }

double GCTX::id_take(double id) { return id != 0 ? id : g_services.new_id(); }

// The run layer's part of a context's making: its members joined up, the
// process tables of the first context, the default context's settings or a
// later context's copy of them.
void GCTX::begin() {
  win_fatal.owner = this;
  // The evaluator computes with the context's numeric context.
  evaluator.num_ctx = &num;
  env.overrides = &overrides;
  apps.owner = this;
  apps.fm = &fm;
  apps.security = &security;
  // An application opened becomes the user's: its rights block loaded
  // from the user's keys, its access key checked.
  apps.app_login = [](APP_CTX* a, CTL_APP*) { return a->security ? rights_app_load(*a->security) : 1; };
  apps.background = env_globals().background_mode != 0;

  // The first context makes the process-wide tables.
  first_ = g_init.first_use() == 1;
  if (first_) {
    g_services.process_tables_make();
    g_init.unlock();
  }
  g_count.fetch_add(1, std::memory_order_acq_rel);

  GCTX* none = nullptr;
  if (id_ == GCTX_DEFAULT_ID && g_default.compare_exchange_strong(none, this)) {
    env_main_set(&env);
    static const char kDefault[] = "DefaultContext";
    params.set("CTX", static_cast<int32_t>(sizeof kDefault - 1), kDefault, 'A', 0, 0, 0);
  } else {
    // A later context starts from the default context's settings.
    ini_lock();
    env_context_init(env);
    ini_unlock();
    events.level_push_base();
    GCTX_USE use(this);
    translation.open(nullptr);
    fm_start();
  }
}

// The run layer's part of a context's end, after the members of the layers
// above went: the objects the tasks left, the caches, the data layer, the
// translation, the thread's and the process's records.
void GCTX::end() {
  // The objects the tasks left go while their layers' records (the
  // evaluator's members) are still there.
  obj_registries_release(this);
  delete dv_caches;
  dv_caches = nullptr;
  delete gui;
  gui = nullptr;
  fm_stop();
  if (not_default()) translation.close();
  if (t_current == this) t_current = nullptr;
  if (env_current() == &env) env_current_set(nullptr);
  GCTX* self = this;
  if (g_default.compare_exchange_strong(self, nullptr)) env_main_set(nullptr);
  delete queue3;
  queue3 = nullptr;

  // The last context frees the process-wide tables.
  g_count.fetch_sub(1, std::memory_order_acq_rel);
  g_init.lock();
  if (g_init.release(true) == 1) g_services.process_tables_free();
  g_init.unlock();
}

void GCTX::timers_setting_take() {
  timers.max_setting_take();
  events.timer_slots_take_setting();
}

void GCTX::fm_start() {
  if (fm_started_) return;
  fm.fm_init();
  fm_started_ = true;
}

void GCTX::fm_stop() {
  if (!fm_started_) return;
  fm.fm_term();
  fm_started_ = false;
}

bool GCTX::is_default() const { return g_default.load(std::memory_order_acquire) == this; }

bool GCTX::not_default() const {
  const GCTX* d = g_default.load(std::memory_order_acquire);
  return d && d != this;
}

void GCTX::use_begin() {
  if (in_use_) return;
  if (appsrv) {
    appsrv->use_begin();
    if (bc_session) bc_session->use_begin();
  }
  rt.use_begin();
  lognames.use_begin();
  in_use_ = 1;
}

void GCTX::use_end() {
  if (!in_use_ || env_globals().background_mode == 0) return;
  if (appsrv) {
    appsrv->use_end();
    if (bc_session) bc_session->use_end();
  }
  rt.use_end();
  lognames.use_end();
  in_use_ = 0;
}

CTX_MEMBER* GCTX::appsrv_make() {
  if (!appsrv) appsrv = g_services.appsrv_make(this);
  return appsrv;
}

void GCTX::appsrv_release() {
  delete bc_session;
  bc_session = nullptr;
  delete appsrv;
  appsrv = nullptr;
}

bool GCTX::is_app_server() {
  return appsrv && g_services.appsrv_serving(this, appsrv);
}

void GCTX::settings_restore() {
  const int32_t comp = ctl_stack().top_second();
  run_comp_settings_load(this, comp);
  env.rebind_settings();
}

void GCTX::app_push(int32_t app) {
  if (ctl_stack().depth() < CTL_STACK::DEPTH) ctl_stack().push(app);
}

void GCTX::app_pop() {
  if (ctl_stack().depth() > 0) ctl_stack().pop();
}

int32_t GCTX::name_set(const char* name, int32_t length) {
  char wanted[GCTX_NAME_MAX + 1] = {};
  if (name && length > 0) {
    const size_t n = strnlen(name, static_cast<size_t>(std::min(length, GCTX_NAME_MAX)));
    std::memcpy(wanted, name, n);
  }
  g_services.table_lock();
  int32_t result = 0;
  const double holder = g_services.id_by_name(wanted, 1);
  if (holder == 0 || holder == id_) {
    std::memcpy(name_, wanted, sizeof name_);
    result = 1;
  }
  g_services.table_unlock();
  return result;
}

GCTX* gctx_current() { return t_current; }

GCTX* gctx_default() { return g_default.load(std::memory_order_acquire); }

GCTX* gctx_current_or_default() { return t_current ? t_current : gctx_default(); }

int32_t gctx_count() { return g_count.load(std::memory_order_acquire); }

GCTX_USE::GCTX_USE(GCTX* ctx) : previous_(t_current), previous_env_(env_current_set(ctx ? &ctx->env : nullptr)) {
  t_current = ctx;
}

GCTX_USE::~GCTX_USE() {
  t_current = previous_;
  env_current_set(previous_env_);
}

int32_t gctx_run(GCTX* ctx, void (*work)(GCTX* ctx, void* data), void* data) {
  GCTX_USE use(ctx);
  try {
    work(ctx, data);
  } catch (const plat::thread_exit&) {
    throw;  // the fatal exit already ended this context: on to the thread's top
  } catch (const plat::thread_interrupted&) {
    throw;
  } catch (const std::exception& e) {
    abnormal_termination_ctx(&ctx->win_fatal, e.what(), 0, 1);
  } catch (...) {
    abnormal_termination_ctx(&ctx->win_fatal, "unexpected error in the context's work", 0, 1);
  }
  return 0;
}
