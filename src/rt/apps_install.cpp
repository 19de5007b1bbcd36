/*
 * Fills two service tables with the runtime's functions and hands each to the layer that calls
 * through it. The two local adapters first turn a CTL_STACK into its context and do nothing when
 * there is none. The other application entries are plugged in directly.
 */
#include "rt/apps_install.h"

#include <cstdint>
#include <string>

#include "repository/app/sections.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_cache.h"
#include "repository/task/task_def.h"
#include "repository/task/task_refs.h"
#include "rt/event/event_ctx.h"
#include "rt/event/msg_sink.h"
#include "rt/run/gctx.h"
#include "rt/run/prg_tree_install.h"
#include "rt/run/run_install.h"
#include "rt/task/task_tree.h"

namespace {

// System message n, an inserted name after its text.
void message(CTL_STACK* stack, int32_t n, const char* text) {
  GCTX* g = run_ctx_of_stack(stack);
  if (!g) return;
  // The space parts the name from the message: "ABC" goes as " ABC", length 4. A null or empty
  // name goes as a null pointer, length 0.
  const std::string extra = text && *text ? std::string(" ") + text : std::string();
  g->msgs.show(n, 1, extra.empty() ? nullptr : extra.c_str(), static_cast<int32_t>(extra.size()), 0, 0, 0);
}

void action_enable(CTL_STACK* stack, int32_t action, int on) {
  GCTX* g = run_ctx_of_stack(stack);
  // The casts below keep 16 bits: without this range check 65537 would switch action 1.
  if (!g || action <= 0 || action > 0xFFFF) return;
  if (on)
    g->events.action_enable(static_cast<uint16_t>(action), true);
  else
    g->events.action_disable(static_cast<uint16_t>(action));
}

}  // namespace

APPS_SERVICES rt_apps_services() {
  APPS_SERVICES s;
  s.message = message;
  s.action_enable = action_enable;
  s.event_name = user_event_name30;
  s.app_startup = prg_tree_app_startup;
  s.main_prg_begin = prg_tree_main_begin;
  s.main_prg_finish = prg_tree_main_finish;
  s.tree_slot_set = prg_tree_slot_set;
  s.tree_slot_release = prg_tree_slot_release;
  s.tree_started = prg_tree_started;
  s.comp_start = prg_tree_comp_start;
  s.task_cache_delete = task_cache_delete;
  return s;
}

void apps_services_install() { apps_services_set(rt_apps_services()); }

void app_section_run_services_install() {
  APP_SECTION_RUN_SERVICES s;
  s.main_task_current = [](GCTX* g) -> int {
    // No context or no current task answers 0, just like a task that is not a main program.
    return g && g->tree.cur.task && g->tree.cur.task->main_program() ? 1 : 0;
  };
  app_section_run_services_set(s);
}
