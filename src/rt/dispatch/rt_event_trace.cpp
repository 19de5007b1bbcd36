// The activity-log lines of raised events and of expression-triggered
// handlers that fired.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/hooks/flwmtr.h"
#include "base/text/key_names.h"
#include "expr/exp_ctx.h"
#include "expr/exp_text.h"
#include "props/forms/dsp.h"
#include "repository/const_file.h"
#include "repository/db_error_kinds.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/dispatch/app_table.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/dispatch/rt_event.h"
#include "rt/dispatch/task_handlers.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_rec.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_services.h"
#include "rt/task/task_tree.h"

namespace {

constexpr int32_t MSG_USER_EVENTS = 1463;
constexpr int32_t MSG_COMPONENTS = 1319;
constexpr int32_t MSG_LINE_HEAD = 2774;
constexpr int32_t MSG_LINE_MID = 2775;
constexpr int32_t MSG_NO_TEXT = 2776;
constexpr int32_t MSG_ERROR_HEAD = 2777;
constexpr int32_t MSG_ERROR_DBMS = 2778;
constexpr int FLWMTR_EVENT_RAISED = 33;

void item(std::string& line, const std::string& text) {
  if (!text.empty()) line += " [" + text + "] ";
}

std::string cut(const char* p, std::size_t n) {
  std::string s(p, strnlen(p, n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The descriptions of the task's user events whose own trigger is the
// internal event or the key, each cut to 30 characters.
std::string user_events_of(const TASK_DEF* task, uint16_t code, uint8_t key) {
  const int32_t n = task_user_event_count(task);
  std::string out;
  for (int32_t i = 0; i < n; ++i) {
    USER_EVENT_VIEW u;
    if (!task_user_event_at(task, i, &u)) continue;
    const TriggerClass& t = *u.trigger;
    if (!((t.kind == 'I' && code && t.internal_code == code) || (t.kind == 'S' && key && t.key_code == key))) continue;
    if (!u.description || u.description_length <= 0) continue;
    std::string d = cut(u.description, static_cast<std::size_t>(std::min(u.description_length, 30)));
    if (d.empty()) continue;
    if (!out.empty()) out += ' ';
    out += d;
  }
  return out;
}

void log_line(const std::string& line) {
  flwmtr_event(nullptr, flwmtr_word(FLWMTR_EVENT_RAISED, 0), const_cast<char*>(line.c_str()));
}

}  // namespace

void RT_EVENT::trace(int32_t found_it, const char* event_text, int32_t error) {
  if (code == 159 || code == EV_CHAR || code == EV_RECORD_SUFFIX) return;
  TASK_TREE* tree = dispatch_tree(ctx);
  std::string items;
  if (error == EV_NO_ERROR) {
    if (code == EV_TIMER && found_it && tree && handler) {
      // The timer handler's own descriptor, with the found level selected.
      const int32_t depth = task_tree_depth(*tree);
      task_tree_select_level(*tree, level);
      const TASK_DEF* task = comp_app > 0 ? tree->app_root_task(comp_app) : tree->cur.task;
      const int32_t n = task_handler_count(task);
      for (int32_t i = 0; i < n; ++i) {
        HANDLER_VIEW h;
        if (!handler_view(task, i, &h) || h.def != handler) continue;
        char text[32];
        if (h.trigger->kind == 'U') {
          TRIG_ENTRY e;
          e.desc.assign(*h.trigger);
          if (user_trigger_resolve(e)) {
            e.desc.to_text(ctx, text, sizeof text, task);
            item(items, text);
          }
          h.trigger->to_text(ctx, text, sizeof text, task);
          item(items, std::string(const_msg_str(MSG_USER_EVENTS)) + text);
        } else {
          h.trigger->to_text(ctx, text, sizeof text, task);
          item(items, text);
        }
        break;
      }
      task_tree_select_level(*tree, depth);
    }
    if (key) {
      char name[11] = {};
      const int n = kbd_key_name(key, name, 10);
      item(items, cut(name, static_cast<std::size_t>(std::clamp(n, 0, 10))));
    }
    char action[19] = {};
    const int32_t an = action_name_get(code, action, 18, 1);
    item(items, cut(action, static_cast<std::size_t>(std::clamp(an, 0, 18))));
    if (tree) {
      std::string levels;
      for (int32_t i = task_tree_depth(*tree) - 1; i >= 0; --i) {
        const std::string d = user_events_of(tree->task_at(i), code, key);
        if (!d.empty()) levels += (levels.empty() ? "" : " ") + d;
      }
      if (!levels.empty()) item(items, std::string(const_msg_str(MSG_USER_EVENTS)) + levels);
      std::string comps;
      int32_t apps[256], cidx[256];
      const int32_t n = std::min<int32_t>(dispatch_app_components(0, apps, cidx, 256), 256);
      for (int32_t i = 0; i < n; ++i) {
        if (apps[i] <= 0) continue;
        const std::string d = user_events_of(tree->app_root_task(apps[i]), code, key);
        if (!d.empty()) comps += (comps.empty() ? "" : " ") + d;
      }
      if (!comps.empty()) item(items, std::string(const_msg_str(MSG_COMPONENTS)) + comps);
    }
  } else {
    char status[61];
    status[60] = '\0';
    status_text_blank(error, status, 60);
    char dbms[16];
    std::snprintf(dbms, sizeof dbms, "%d", static_cast<int>(ctx ? ctx->rt.db_err.dbms_code() : 0));
    // const_msg_str answers in one scratch buffer: each text is copied
    // before the next is fetched.
    std::string error_item = const_msg_str(MSG_ERROR_HEAD);
    error_item += cut(status, 60);
    error_item += const_msg_str(MSG_ERROR_DBMS);
    error_item += dbms;
    item(items, error_item);
  }
  if (items.empty()) return;
  std::string line = const_msg_str(MSG_LINE_HEAD);
  line += items;
  line += const_msg_str(MSG_LINE_MID);
  item(line, event_text && *event_text ? std::string(event_text) : std::string(const_msg_str(MSG_NO_TEXT)));
  log_line(line);
}

int32_t current_item_name(GCTX* ctx, char* out, int32_t width) {
  const RT_TASK* rt = ctx ? ctx->tree.cur.rt : nullptr;
  if (!rt || !out || width <= 0 || rt->loop_control < 0) return 0;
  DSP* form = rt->form;
  if (!form || rt->loop_control >= form->dit_count()) return 0;
  const char* name = form->items()->at(rt->loop_control)->get_name();
  std::string_view n = name ? std::string_view(name) : std::string_view();
  while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
  const auto length = static_cast<int32_t>(std::min<std::size_t>(n.size(), static_cast<std::size_t>(width)));
  std::copy_n(n.data(), length, out);
  return length;
}

void RT_EVENT::trace_expr(const TASK_DEF* task, const TriggerClass& trigger, int32_t expr_number) {
  (void)trigger;
  if (expr_number < 1) return;
  EXP_CTX* e = ctx ? &ctx->evaluator : nullptr;
  if (!e) return;
  (void)task;
  char text[1001] = {};
  const int32_t n = expr_text_of(*e, expr_number, text);
  std::string line = const_msg_str(MSG_LINE_HEAD);
  item(line, cut(text, static_cast<std::size_t>(std::clamp(n, 0, 1000))));
  line += const_msg_str(MSG_LINE_MID);
  char control[64] = {};
  const int32_t cn = current_item_name(ctx, control, 63);
  item(line, cn > 0 ? cut(control, static_cast<std::size_t>(std::min(cn, 63))) : std::string(const_msg_str(MSG_NO_TEXT)));
  log_line(line);
}

std::string handler_trace_text(GCTX* ctx, const TASK_DEF* task, int32_t index, int32_t app) {
  HANDLER_VIEW h;
  if (!handler_view(task, index, &h)) return {};
  int32_t label = 0;
  switch (h.trigger->kind) {
    case 'U': label = 582; break;
    case 'R': label = 583; break;
    case 'S': label = 585; break;
    case 'T': label = 586; break;
    case 'I': label = 587; break;
    case 'E': label = 588; break;
    case 'X': label = 589; break;
    default: break;
  }
  // const_msg_str answers in one scratch buffer: the label is copied first.
  std::string text = label ? cut(const_msg_str(label), 50) : std::string();
  text += ": ";
  if (app > 0) {
    const std::string comp = dispatch_app_comp_name(app);
    if (!comp.empty()) text += comp + ".";
  }
  char desc[31] = {};
  h.trigger->to_text(ctx, desc, sizeof desc, task);
  text += desc;
  return text;
}
