#include "base/sys/timer_tbl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/core/fatal.h"
#include "base/core/locked_exchange.h"
#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/sys/local_clock.h"
#include "platform/clock.h"

namespace {

// The test points, read without the lock.
std::atomic<uint32_t (*)()> g_tick_source{nullptr};
std::atomic<void (*)(int32_t)> g_sleep{nullptr};

std::mutex g_services_mutex;
TIMER_SERVICES g_services;
TIMER_WINDOW_SERVICES g_window_services;
TIMER_LOG_SERVICES g_log_services;

TIMER_SERVICES services() {
  std::lock_guard<std::mutex> g(g_services_mutex);
  return g_services;
}

bool background(const TIMER_SERVICES& s) { return s.background_mode(); }

const char* task_name(const TIMER_SERVICES& s, GCTX* ctx) {
  const char* n = s.task_name(ctx);
  return n ? n : "";
}

void log_cannot_start(const TIMER_SERVICES& s, GCTX* ctx, int32_t number) {
  const TIMER_LOG_SERVICES log = timer_log_services();
  char text[300];
  std::snprintf(text, sizeof text, "Cannot start timer #%u in task %s", static_cast<unsigned>(number),
                task_name(s, ctx));
  log.error_log(ctx, text);
}

void nap(int32_t ms) {
  if (void (*sleep)(int32_t) = g_sleep.load(std::memory_order_acquire)) {
    sleep(ms);
    return;
  }
  plat::sleep_ms(ms);
  if (ms <= 0) std::this_thread::yield();
}

int32_t positive_setting(const char* key, int32_t fallback) {
  const char* v = env_value(key);
  if (!v) return fallback;
  long n = std::strtol(v, nullptr, 10);
  if (n <= 0 || n > 0x7FFFFFFF) return fallback;
  return static_cast<int32_t>(n);
}

}  // namespace

// ---- Tick arithmetic -------------------------------------------------------

uint32_t tick_count_get() {
  uint32_t (*s)() = g_tick_source.load(std::memory_order_acquire);
  return s ? s() : plat::tick_count();
}

uint32_t tick_diff(uint32_t a, uint32_t b) { return a >= b ? a - b : TICK_MODULUS - b + a; }

uint32_t tick_add(uint32_t a, uint32_t b) {
  const uint64_t sum = static_cast<uint64_t>(a) + b;
  return sum < TICK_MODULUS ? static_cast<uint32_t>(sum) : b - (TICK_MODULUS - a);
}

bool tick_is_ahead(uint32_t reference, uint32_t t) {
  if (t >= reference) return t - reference < TICK_AHEAD_WINDOW;
  return reference - t > TICK_AHEAD_WINDOW;
}

int32_t time_of_day_ms() {
  const plat::LOCAL_TIME t = local_clock_now();
  return t.hour * 3600000 + t.minute * 60000 + t.second * 1000 + t.millisecond;
}

// ---- Services ----------------------------------------------------------------

TIMER_SERVICES timer_services_set(const TIMER_SERVICES& s) {
  return locked_exchange(g_services_mutex, g_services, s);
}

TIMER_TEST_POINTS timer_test_points_set(const TIMER_TEST_POINTS& points) {
  TIMER_TEST_POINTS previous;
  previous.tick_count = g_tick_source.exchange(points.tick_count, std::memory_order_acq_rel);
  previous.sleep_ms = g_sleep.exchange(points.sleep_ms, std::memory_order_acq_rel);
  return previous;
}

TIMER_SERVICES timer_services() { return services(); }

TIMER_WINDOW_SERVICES timer_window_services_set(const TIMER_WINDOW_SERVICES& s) {
  return locked_exchange(g_services_mutex, g_window_services, s);
}

TIMER_WINDOW_SERVICES timer_window_services() {
  std::lock_guard<std::mutex> g(g_services_mutex);
  return g_window_services;
}

TIMER_LOG_SERVICES timer_log_services_set(const TIMER_LOG_SERVICES& s) {
  return locked_exchange(g_services_mutex, g_log_services, s);
}

TIMER_LOG_SERVICES timer_log_services() {
  std::lock_guard<std::mutex> g(g_services_mutex);
  return g_log_services;
}

int32_t timer_max_setting() { return positive_setting("SpecialMaxTimers", TIMER_DEFAULT_MAX); }

int32_t timer_bg_delay_setting() {
  return positive_setting("SpecialBackgroundDelayActionInterval", TIMER_DEFAULT_BG_DELAY);
}

// ---- Timer table ---------------------------------------------------------------

TIMER_TBL::TIMER_TBL(GCTX* context) : context_(context) {
  tick_max_ = timer_max_setting();
  ticks_ = static_cast<TICK_ENTRY*>(mem_zalloc(static_cast<int32_t>(sizeof(TICK_ENTRY)) * tick_max_));
}

void TIMER_TBL::max_setting_take() {
  const int32_t entries = timer_max_setting();
  if (entries == tick_max_) return;
  auto* list = static_cast<TICK_ENTRY*>(mem_zalloc(static_cast<int32_t>(sizeof(TICK_ENTRY)) * entries));
  int32_t used = 0;
  for (int32_t i = 0; i < tick_used_; ++i) {
    if (ticks_[i].period == 0) continue;
    if (i < entries) {
      list[i] = ticks_[i];
      used = i + 1;
    } else {
      ticks_[i].rec->timer_id = 0;
    }
  }
  mem_release(ticks_);
  ticks_ = list;
  tick_max_ = entries;
  tick_used_ = used;
}

TIMER_TBL::~TIMER_TBL() {
  for (int32_t i = 0; i < count_; ++i) {
    TIMER_REC* r = records_[i];
    if (r->in_use && r->armed) disarm(r);
    mem_release(r);
  }
  if (records_) mem_release(records_);
  mem_release(ticks_);
}

TIMER_REC* TIMER_TBL::at(int32_t index) const {
  return index >= 0 && index < count_ ? records_[index] : nullptr;
}

const TIMER_REC* TIMER_TBL::record(int32_t index) const { return at(index); }

bool TIMER_TBL::bg_armable() const {
  const TIMER_SERVICES s = services();
  if (!s.not_default(context_)) return false;
  return !s.generated_id(context_);
}

int32_t TIMER_TBL::start(int32_t period_ms, bool arm_it) {
  const TIMER_SERVICES s = services();
  int32_t index = 0;
  while (index < count_ && records_[index]->in_use) ++index;
  if (index == count_) {
    if (background(s) && count_ >= tick_max_) {
      log_cannot_start(s, context_, static_cast<int32_t>(count_));
      abnormal_termination_ctx(s.win_fatal(context_),
                               "Out of timers. Refer to the SpecialMaxTimers environment keyword.", 0, 1);
      return -1;
    }
    const int32_t room = static_cast<int32_t>(sizeof(TIMER_REC*)) * (count_ + 1);
    records_ = static_cast<TIMER_REC**>(records_ ? mem_block_resize(records_, room) : mem_zalloc(room));
    records_[count_] = static_cast<TIMER_REC*>(mem_zalloc(static_cast<int32_t>(sizeof(TIMER_REC))));
    ++count_;
  }
  TIMER_REC* r = records_[index];
  std::memset(r, 0, sizeof *r);
  r->in_use = 1;
  r->period = period_ms;
  r->own_index = index;
  r->start_tick = tick_count_get();
  r->due_tick = tick_add(r->start_tick, static_cast<uint32_t>(period_ms));
  r->armed = arm_it ? 1 : 0;
  if (arm_it) arm(r);
  return index;
}

void TIMER_TBL::stop(int32_t index) {
  TIMER_REC* r = at(index);
  if (!r) return;
  if (r->armed) disarm(r);
  r->armed = 0;
  r->in_use = 0;
}

uint32_t TIMER_TBL::remaining(int32_t index) const {
  const TIMER_REC* r = at(index);
  if (!r) return 0;
  const uint32_t now = tick_count_get();
  return tick_is_ahead(now, r->due_tick) ? tick_diff(r->due_tick, now) : 0;
}

uint32_t TIMER_TBL::restart(int32_t index) {
  TIMER_REC* r = at(index);
  if (!r) return 0;
  if (r->armed) {
    disarm(r);
    arm(r);
  }
  r->start_tick = tick_count_get();
  r->due_tick = tick_add(r->start_tick, static_cast<uint32_t>(r->period));
  return r->due_tick;
}

void TIMER_TBL::enable_event(int32_t index) {
  if (TIMER_REC* r = at(index)) r->event_flag = 1;
}

void TIMER_TBL::fire_by_index(int32_t index) {
  if (TIMER_REC* r = at(index)) fire(r);
}

void TIMER_TBL::arm(TIMER_REC* r) {
  const TIMER_SERVICES s = services();
  r->fired = 0;
  if (!background(s)) {
    const TIMER_WINDOW_SERVICES w = timer_window_services();
    r->timer_id = w.frame_timer_set ? w.frame_timer_set(TIMER_WINDOW_ID_BASE + r->own_index, r->period, timer_proc)
                                    : 0;
    return;
  }
  if (!bg_armable()) return;
  int32_t entry = 0;
  while (entry < tick_max_ && ticks_[entry].period != 0) ++entry;
  if (entry == tick_max_) {
    log_cannot_start(s, context_, tick_max_);
    return;
  }
  // A period below one tick still counts down one tick (a zero period would
  // mark the entry free while it points at the record).
  int32_t period = r->period / TIMER_TICK_MS;
  if (period < 1) period = 1;
  ticks_[entry].period = period;
  ticks_[entry].countdown = period;
  ticks_[entry].rec = r;
  if (entry == tick_used_) tick_used_ = entry + 1;
  r->timer_id = entry + 1;
}

void TIMER_TBL::disarm(TIMER_REC* r) {
  const TIMER_SERVICES s = services();
  if (r->timer_id == 0) return;  // arming made nothing
  if (!background(s)) {
    const TIMER_WINDOW_SERVICES w = timer_window_services();
    if (w.frame_timer_kill) w.frame_timer_kill(r->timer_id);
    r->timer_id = 0;
    return;
  }
  if (!bg_armable()) return;
  const int32_t entry = r->timer_id - 1;
  if (entry >= 0 && entry < tick_max_) {
    ticks_[entry].period = 0;
    ticks_[entry].rec = nullptr;
    if (entry == tick_used_ - 1) --tick_used_;
  }
  r->timer_id = 0;
}

void TIMER_TBL::tick() {
  if (!background(services()) || !bg_armable()) return;
  for (int32_t i = 0; i < tick_used_; ++i) {
    TICK_ENTRY& e = ticks_[i];
    if (e.period == 0) continue;
    if (--e.countdown <= 0) {
      e.countdown = e.period;
      fire(e.rec);
    }
  }
}

int32_t TIMER_TBL::fire_due() {
  int32_t next = -1;
  for (int32_t i = 0; i < count_; ++i) {
    TIMER_REC* r = records_[i];
    if (!r->in_use || !r->armed || r->timer_id != 0 || !r->event_flag) continue;
    uint32_t left = remaining(i);
    if (left == 0) {
      r->fired = 1;
      const TIMER_SERVICES s = services();
      if (!(s.task_held && s.task_held(context_))) s.event_post(context_, TIMER_EVENT_CODE, r->own_index, false);
      r->start_tick = tick_count_get();
      r->due_tick = tick_add(r->start_tick, static_cast<uint32_t>(r->period));
      left = static_cast<uint32_t>(r->period > 0 ? r->period : 0);
    }
    const int32_t ms = static_cast<int32_t>(std::min<uint32_t>(left, 0x7FFFFFFF));
    if (next < 0 || ms < next) next = ms;
  }
  return next;
}

void TIMER_TBL::fire(TIMER_REC* r) {
  const TIMER_SERVICES s = services();
  r->fired = 1;
  if (!r->event_flag) return;
  if (s.task_held && s.task_held(context_)) return;
  const bool bg = background(s);
  bool post = s.is_app_server(context_);
  if (!post && !bg) post = s.first_main_task_kind(context_) != 'R';
  if (post) s.event_post(context_, TIMER_EVENT_CODE, r->own_index, bg);
}

void TIMER_TBL::wait(int32_t ms, bool stop_on_event, bool dispatch) {
  const TIMER_SERVICES s = timer_services();
  const int32_t delay = timer_bg_delay_setting();
  const int32_t index = start(ms, dispatch);
  if (index < 0) return;
  while (!is_due(index)) {
    if (dispatch) {
      int32_t code = 0;
      const bool got = s.event_get(context_, &code);
      if (stop_on_event && got && code != 0) break;
      if (background(s) && s.event_queue_empty(context_)) nap(delay);
    } else {
      nap(0);
    }
  }
  stop(index);
}

void timer_proc(int32_t id) {
  const TIMER_SERVICES s = timer_services();
  TIMER_TBL* t = s.default_table();
  if (t) t->fire_by_index(id - TIMER_WINDOW_ID_BASE);
}
