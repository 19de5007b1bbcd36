#include "request/mrg/notify_stat.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/rq/rq.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"

namespace {

struct ENGINE_STATE {
  std::recursive_mutex lock;
  int32_t saved = 0;
  int32_t current = 0;
  int32_t reported = 6;
  std::vector<int32_t> stack;
};

std::mutex g_pointer_lock;
ENGINE_STATE* g_state = nullptr;
std::atomic<int32_t> g_hooked{0};
std::atomic<EVENT_HOOK> g_hook{nullptr};
std::atomic<void (*)(int32_t)> g_stop{nullptr};
std::atomic<int32_t> g_stops{0};

bool server_on() {
  const char c = env_globals().activate_requests_server_work;
  return c == 'Y' || c == 'y';
}
bool single_context() { return env_globals().background_mode == 0; }

int32_t report(ENGINE_STATE& s, int32_t r) {
  int32_t code = 0;
  double id = -1;
  if (r == 6 && s.reported != 6) {
    code = 4;
    GCTX* def = gctx_default();
    id = def ? def->context_id() : GCTX_DEFAULT_ID;
  } else if (r == 3 && s.reported != 3) {
    code = 1;
  } else if (r == 4 && s.reported != 4) {
    code = 2;
  } else {
    return 0;
  }
  s.reported = r;
  return MRGNotifyStat(code, id);
}

void server_stop() {
  g_stops.fetch_add(1);
  if (auto stop = g_stop.load()) stop(-1);
}

void transition(ENGINE_STATE& s, int32_t to) {
  const int32_t c = s.current;
  if (to == c) return;
  if (to == 0) {
    request_loop_hook(0);
    s.current = 0;
    if (c != 0 && c != 1) server_stop();
    return;
  }
  if (to == 8) {
    s.current = 8;
    return;
  }
  switch (c) {
    case 0:
      if (to == 1) s.current = 1;
      break;
    case 1:
      if (to == 2) {
        request_loop_hook(1);
        s.current = 2;
      } else if (to == 6) {
        s.current = 6;
      }
      break;
    case 2:
      if (to == 3 || to == 4) {
        if (single_context()) request_loop_hook(1);
        if (report(s, to) == 0) s.current = to;
      } else if (to == 6) {
        request_loop_hook(0);
        s.current = 6;
        report(s, 6);
      }
      break;
    case 3:
    case 4: {
      const int32_t other = c == 3 ? 4 : 3;
      if (to == other) {
        report(s, other);
        s.current = other;
      } else if (to == 5 || to == 6) {
        request_loop_hook(0);
        if (to == 5) s.saved = c;
        s.current = to;
        report(s, to);
      }
      break;
    }
    case 5:
      if (to == 7) {
        s.current = 7;
      } else {
        if (single_context()) request_loop_hook(1);
        s.current = to;
        report(s, to);
      }
      break;
    case 6:
      if (single_context()) request_loop_hook(1);
      s.current = to;
      report(s, to);
      break;
    case 7:
      if (to == 5) s.current = 5;
      break;
    default:
      break;
  }
}

// Runs op on the object, made when missing (set) or only when present.
template <typename OP>
void with_state(bool make, OP op) {
  if (!server_on()) return;
  std::lock_guard<std::mutex> g(g_pointer_lock);
  if (!g_state) {
    if (!make) return;
    g_state = new (std::nothrow) ENGINE_STATE;
    if (!g_state) {
      env_globals().activate_requests_server_work = 'N';
      return;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> l(g_state->lock);
    op(*g_state);
  }
  if (g_state->current == 0) {
    delete g_state;
    g_state = nullptr;
  }
}

}  // namespace

void notify_stat_set(int32_t state) {
  if (state < 0 || state > 8) return;
  with_state(true, [&](ENGINE_STATE& s) { transition(s, state); });
}

void notify_stat_push(int32_t state) {
  if (state < 0 || state > 8) return;
  with_state(false, [&](ENGINE_STATE& s) {
    s.stack.push_back(s.current);
    transition(s, state);
  });
}

void notify_stat_pop() {
  with_state(false, [&](ENGINE_STATE& s) {
    if (s.stack.empty()) return;
    int32_t back = s.stack.back();
    s.stack.pop_back();
    if ((back == 3 || back == 4) && (s.current == 5 || s.current == 6)) back = 2;
    transition(s, back);
  });
}

int32_t notify_stat_get() {
  std::lock_guard<std::mutex> g(g_pointer_lock);
  if (!g_state) return 0;
  std::lock_guard<std::recursive_mutex> l(g_state->lock);
  return g_state->current;
}

int32_t notify_stat_report(int32_t state) {
  int32_t rc = 0;
  with_state(false, [&](ENGINE_STATE& s) { rc = report(s, state); });
  return rc;
}

void notify_stat_link_reset() {
  std::lock_guard<std::mutex> g(g_pointer_lock);
  if (!g_state) return;
  std::lock_guard<std::recursive_mutex> l(g_state->lock);
  g_state->reported = -1;
}

void request_loop_hook(int on) {
  GCTX* def = gctx_default();
  const EVENT_HOOK hook = g_hook.load();
  if (on) {
    if (g_hooked.load() != 0) return;
    g_hooked = 1;
    if (def && hook) {
      def->events.hook_add(hook);
      // The hook runs at the default context's next event: one is posted,
      // so that a waiting main loop reaches it.
      CTX_QUEUES::wake(def->context_id());
    }
  } else {
    if (g_hooked.load() == 0) return;
    g_hooked = 0;
    if (def && hook) def->events.hook_remove(hook);
  }
}

bool request_loop_hooked() { return g_hooked.load() != 0; }

void request_loop_hook_set(EVENT_HOOK hook) { g_hook.store(hook); }

bool toolkit_is_rich() {
  GCTX* def = gctx_default();
  if (!def) return false;
  void* value = nullptr;
  int32_t length = 0;
  if (!def->params.get("Toolkit", &length, &value, nullptr, nullptr) || !value || length < 1) return false;
  const char first = *static_cast<const char*>(value);
  return first == 'R' || first == 'r';
}

void notify_stat_server_stop_set(void (*stop)(int32_t code)) { g_stop.store(stop); }
int32_t notify_stat_server_stops() { return g_stops.load(); }
