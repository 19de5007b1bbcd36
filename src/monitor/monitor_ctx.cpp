// What the log reads of a context: its own FLWMTR, its task tree, the task
// it runs and that task's path, and the SNMP notification of error lines.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "builtins/http/http_funcs.h"
#include "monitor/flwmtr.h"
#include "platform/snmp_trap.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "settings/ini/ini_file.h"

namespace {

struct FLWMTR_MEMBER final : CTX_MEMBER {
  explicit FLWMTR_MEMBER(GCTX* owner) : monitor(owner) {}
  FLWMTR monitor;
};

std::mutex g_make_lock;

void copy_padded(char* out, std::size_t room, const std::string& text) {
  std::memset(out, ' ', room);
  std::memcpy(out, text.data(), std::min(room, text.size()));
}

std::string env_setting(const char* key) {
  char buf[261] = {};
  ini_lock();
  const int32_t n = ini_read("QUARN_ENV", key, buf, static_cast<int32_t>(sizeof buf - 1));
  ini_unlock();
  std::string s(buf, static_cast<std::size_t>(n > 0 ? n : 0));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

FLWMTR* monitor_of_context(GCTX* context) {
  if (!context) return nullptr;
  std::atomic_ref<CTX_MEMBER*> slot(context->monitor.member);
  CTX_MEMBER* m = slot.load(std::memory_order_acquire);
  if (!m) {
    std::lock_guard<std::mutex> hold(g_make_lock);
    m = slot.load(std::memory_order_relaxed);
    if (!m) {
      m = new FLWMTR_MEMBER(context);
      slot.store(m, std::memory_order_release);
    }
  }
  return &static_cast<FLWMTR_MEMBER*>(m)->monitor;
}

bool monitor_tree_active(GCTX* context) { return context && task_tree_depth(context->tree) > 0; }

int monitor_tree_depth(GCTX* context) { return context ? task_tree_depth(context->tree) : 0; }

int monitor_task_info(GCTX* context, FLWMTR_TASK_INFO* out) {
  if (!context || !out) return 0;
  const TASK_CURRENT& cur = context->tree.cur;
  const TASK_DEF* def = cur.task;
  if (!def || def->released()) return 0;
  *out = FLWMTR_TASK_INFO{};
  copy_padded(out->name, sizeof out->name, def->name());
  out->kind_word = def->program;
  out->current_record = cur.rt ? 1 : 0;
  out->kind_letter = def->kind() ? def->kind() : ' ';
  out->resident = def->resident() ? 1 : 0;
  const RT_TASK* rt = cur.rt;
  if (rt) {
    out->mode_letter = rt->mode ? rt->mode : ' ';
    const uint16_t* t = rt->start_time;
    if (t[0] != 0) {
      out->has_load_time = 1;
      out->load_time = plat::LOCAL_TIME{t[0], t[1], t[3], t[4], t[5], t[6], t[7]};
    }
  }
  const int32_t app = context->apps.stack.top();
  std::string name;
  if (app == 0) {
    name = context->apps.main_app_name;
  } else if (app > 0 && app < CTL_VEC::SLOTS) {
    if (const CTL_APP* a = ctl_vec().get_app(app)) name = a->row.app_name;
  }
  std::memcpy(out->app_name, name.data(), std::min(sizeof out->app_name - 1, name.size()));
  return 1;
}

void monitor_task_path(GCTX* context, char separator, char* out, int cap) {
  if (!out || cap <= 0) return;
  out[0] = '\0';
  std::string text;
  if (!context || !context->evaluator.task_path_text(text, separator)) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(cap - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

int monitor_snmp_send(int severity, const char* text) {
  const std::string manager = env_setting(SNMP_MANAGER_KEY);
  if (manager.empty()) return 1;
  std::string community = env_setting(SNMP_COMMUNITY_KEY);
  if (community.empty()) community = "public";
  std::string message = text ? text : "";
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return plat::snmp_trap_send(manager, community, message, severity) == 0 ? 0 : 1;
}
