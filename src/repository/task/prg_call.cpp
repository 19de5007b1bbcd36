#include "repository/task/prg_call.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <utility>

#include "base/core/byte_codec.h"
#include "base/hooks/flwmtr.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"

namespace {

PRG_CALL_SERVICES g_s;
PRG_CALL_WINDOW_SERVICES g_w;
PRG_CALL_BROWSER_SERVICES g_b;
PRG_CALL_INTEGRATION_SERVICES g_i;
PRG_CALL_REQUEST_SERVICES g_r;
CLEANUP_SERVICES g_c;
CLEANUP_SERVER_SERVICES g_sv;
std::atomic<bool> g_cleaned{false};

bool is_default(CTL_STACK& c) { return g_s.is_default(&c); }

int32_t refuse(CTL_STACK& c, const CLIENT_CMD& cmd, const char* why) {
  (void)c;
  flwmtr_error(nullptr, "Client command of kind %d for task %d refused: %s", cmd.kind, cmd.task_id, why);
  g_r.in_request_set(&c, 0);
  return CALL_NO_TASK;
}

void post_int(CTL_STACK& c, int32_t code, int32_t v, bool front = false) {
  g_s.post_event(&c, code, &v, 4, front);
}
void action(CTL_STACK& c, int32_t a) {
  g_s.post_action(&c, a);
}

}  // namespace

PRG_CALL_SERVICES prg_call_services_set(const PRG_CALL_SERVICES& s) { return std::exchange(g_s, s); }
PRG_CALL_WINDOW_SERVICES prg_call_window_services_set(const PRG_CALL_WINDOW_SERVICES& s) {
  return std::exchange(g_w, s);
}
PRG_CALL_BROWSER_SERVICES prg_call_browser_services_set(const PRG_CALL_BROWSER_SERVICES& s) {
  return std::exchange(g_b, s);
}
PRG_CALL_INTEGRATION_SERVICES prg_call_integration_services_set(const PRG_CALL_INTEGRATION_SERVICES& s) {
  return std::exchange(g_i, s);
}
PRG_CALL_REQUEST_SERVICES prg_call_request_services_set(const PRG_CALL_REQUEST_SERVICES& s) {
  return std::exchange(g_r, s);
}
CLEANUP_SERVICES cleanup_services_set(const CLEANUP_SERVICES& s) { return std::exchange(g_c, s); }
CLEANUP_SERVER_SERVICES cleanup_server_services_set(const CLEANUP_SERVER_SERVICES& s) { return std::exchange(g_sv, s); }

int32_t prg_call_by_ref(CTL_STACK& ctx, COMP_REF* ref, int32_t mode) {
  CTL_APP* holder = ctl_vec().get_app(ctx.top());
  if (ref->comp >= 0) {
    QUARN_COMP* q = ctl_vec().comp(ref->comp);
    holder = q && q->app_index() >= 0 ? ctl_vec().get_app(q->app_index()) : nullptr;
  }
  if (!holder) return 0;
  ref->obj = holder->sec.programs.pos_of(ref->obj);
  if (ref->obj < 1) return 0;
  if (is_default(ctx)) {
    ctx.saved_frame_word = g_w.menu_state ? g_w.menu_state(&ctx) : 0;
    if (g_w.menu_state_set) g_w.menu_state_set(&ctx, 11);
  }
  g_i.call_prepare(&ctx);
  if (holder->sec.programs.entry(ref->obj - 1)->image[TASK_REC::KIND_AT] == 'R') mode = 3;
  const int32_t status = prg_call_mode(ctx, *ref, 1, mode);
  if (mode == 3 && status == 0) {
    g_s.select_level1(&ctx);
    g_s.view_refresh(&ctx);
  }
  return status;
}

int32_t prg_call_mode(CTL_STACK& ctx, COMP_REF ref, int32_t source, int32_t mode) {
  int32_t kind = 5;
  if (mode == 1) {
    kind = 4;
    g_s.saved_word_set(&ctx, 0);
  } else if (mode == 2) {
    g_r.dict_clear(&ctx);
  }
  const int32_t call_mode = mode;
  if (mode == 1 || mode == 2) mode = 0;
  if (kind == 5) g_s.saved_word_set(&ctx, mode);
  const int32_t result = g_s.task_call(&ctx, ref, source, kind, call_mode);
  int32_t status = 0;
  if (mode == 0) {
    if (result == 3 && g_s.current_is_program(&ctx)) {
      status = CALL_PROGRAM_DONE;
    } else if (result == 1 || result == 3) {
      status = CALL_LOOP_DONE;
    } else {
      int pending = g_b.first_main_is_browser && g_b.first_main_is_browser(&ctx)
                        ? 1
                        : g_r.pending_request(&ctx);
      std::string v;
      // Only the authenticated session of this context may end its pending state.
      if (pending && g_r.session_authenticated(&ctx) &&
          g_r.dict_get(&ctx, "TRMCTX", &v) && !v.empty() && (v[0] == 'Y' || v[0] == 'y'))
        pending = 0;
      status = pending ? CALL_PENDING : CALL_DONE;
    }
  } else if (mode == 3 || mode == 4) {
    if (result == 3)
      status = CALL_DONE;
    else if (result == 1 || result == 2)
      status = g_s.result_map(&ctx, result);
    else
      status = 0;
  } else {
    status = CALL_DONE;
  }
  if (is_default(ctx) && (mode == 0 || status == CALL_DONE) && g_w.menu_state_set)
    g_w.menu_state_set(&ctx, ctx.saved_frame_word);
  return status;
}

namespace {

// The global index of the first component whose application is app;
// COMP_NONE when none.
int32_t comp_of_app(int32_t app) {
  CTL_VEC& v = ctl_vec();
  for (int32_t g = 0; g < v.comp_count(); ++g)
    if (const QUARN_COMP* q = v.comp(g); q && q->app_index() == app) return g;
  return COMP_NONE;
}

// Undoes the navigation of kinds 5 and 6: after a re-rooting back along the
// path history when the first task is in the tree, else the last history
// entry dropped with the walker; then the walker, if any, ends.
void navigation_undo(CTL_STACK& ctx, int32_t first_task, bool rerooted) {
  if (rerooted && !g_s.task_in_tree(&ctx, first_task))
    g_s.path_drop_last(&ctx);
  else
    g_s.path_back(&ctx);
  g_s.walker_end(&ctx);
}

}  // namespace

bool client_event_code_known(int32_t code) {
  switch (code) {
    case 1016: case 1020: case 1015: case 420: case 1013: case 1014: case 295: case 294:
    case 340: case 14: case 341: case 31: case 387:
      return true;
    default:
      return false;
  }
}

void client_event_put(const CLIENT_CMD& cmd, uint8_t out[CLIENT_EVENT_SIZE]) {
  bytes::put_le32(out, static_cast<uint32_t>(cmd.task_id));
  bytes::put_le32(out + 4, static_cast<uint32_t>(cmd.task2));
  bytes::put_le32(out + 8, static_cast<uint32_t>(cmd.index));
}

bool client_event_get(const void* data, int32_t len, CLIENT_EVENT* out) {
  if (!data || len != CLIENT_EVENT_SIZE) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  out->task_id = bytes::get_le32s(p);
  out->task2 = bytes::get_le32s(p + 4);
  out->index = bytes::get_le32s(p + 8);
  return true;
}

bool client_url_allowed(const std::string& url) {
  auto starts = [&](const char* p) {
    const std::size_t n = std::strlen(p);
    if (url.size() <= n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

int32_t client_cmd_execute(CTL_STACK& ctx, const CLIENT_CMD& cmd) {
  g_r.in_request_set(&ctx, 1);
  g_r.second_word_set(&ctx, 0);
  g_r.client_focus_set(&ctx, 0);
  int32_t t = 0;
  switch (cmd.kind) {
    case CMD_UNLOAD:
      g_r.in_request_set(&ctx, 0);
      g_s.select_level1(&ctx);
      return 0;
    case CMD_ALIVE:
      g_s.select_level1(&ctx);
      return 0;
    case CMD_OPENURL:
      g_s.select_level1(&ctx);
      t = g_s.current_rt_id(&ctx);
      break;
    case CMD_EVENT: case CMD_HANDLER: case CMD_RECOMPUTE: case CMD_TRANS: case CMD_EVALUATE: case CMD_EXECOPER:
      t = cmd.task_id;
      break;
    default:
      return refuse(ctx, cmd, "unknown kind");
  }
  // Checks before anything is queued.
  if (cmd.kind == CMD_EVENT && !client_event_code_known(cmd.code)) return refuse(ctx, cmd, "event code not accepted");
  if (cmd.kind == CMD_OPENURL && !client_url_allowed(cmd.url)) return refuse(ctx, cmd, "only http and https URLs");
  TASK_DEF* def = t > 0 ? g_s.select_task(&ctx, t) : nullptr;
  if (!def) {
    g_r.in_request_set(&ctx, 0);
    return CALL_NO_TASK;
  }
  // Kinds 5 and 6 from a program: the second task may sit under another
  // application's root, which is then added under the current node for the
  // run (re-rooting) and undone afterwards.
  bool moved = false, rerooted = false;
  int32_t reroot_app = -1;
  if (cmd.kind == CMD_EVALUATE || cmd.kind == CMD_EXECOPER) {
    const bool from_program = g_s.current_is_program(&ctx);
    const int32_t a = from_program ? g_s.current_app(&ctx) : -1;
    TASK_DEF* second = cmd.task2 > 0 ? g_s.select_task(&ctx, cmd.task2) : nullptr;
    if (!second) return refuse(ctx, cmd, "second task not on the active path");
    if (from_program) {
      if (!g_s.select_without_roots(&ctx, t) && a >= 0) {
        g_s.push_app_root(&ctx, a);
        rerooted = true;
        reroot_app = a;
      }
      g_s.goto_depth(&ctx);
      moved = true;
    }
    const bool bad_expr = cmd.kind == CMD_EVALUATE && (cmd.index < 1 || cmd.index > second->count(TT_EXPRS));
    const bool bad_op = cmd.kind == CMD_EXECOPER && (cmd.index < 1 || cmd.index > second->count(TT_OPS));
    if (bad_expr || bad_op) {
      if (moved) navigation_undo(ctx, t, rerooted);
      return refuse(ctx, cmd, bad_expr ? "expression index outside the task" : "operation index outside the task");
    }
    def = second;
  }
  TASK_DEF* owner = nullptr;
  if (cmd.kind == CMD_HANDLER) {
    owner = g_s.select_task(&ctx, cmd.owner_task);
    if (!owner) return refuse(ctx, cmd, "handler's task not on the active path");
    if (cmd.index < 1 || cmd.index > owner->count(TT_HANDLERS)) return refuse(ctx, cmd, "handler index outside the task");
    g_s.select_task(&ctx, t);
  }
  bool skip_refresh = false;
  switch (cmd.kind) {
    case CMD_EVENT: {
      int32_t code = cmd.code;
      switch (code) {
        case 1016: action(ctx, 67); break;
        case 1020:
          if (cmd.value >= 0)
            post_int(ctx, 331, cmd.value);
          else
            action(ctx, 331);
          break;
        case 1015: action(ctx, 66); break;
        case 420: post_int(ctx, 420, 0); break;
        case 1013: action(ctx, 72); break;
        case 1014: action(ctx, 73); break;
        case 295: post_int(ctx, 295, cmd.value); break;
        case 294: post_int(ctx, 294, cmd.value2); break;
        default: {
          if (code == 340 || code == 14) {
            g_r.client_focus_set(&ctx, -cmd.flag);
          }
          if (code == 341 || code == 340 || code == 14) {
            if (code == 341 && cmd.ctrl_task != -1) {
              if (g_r.ctrl_task_mark(&ctx, cmd.ctrl_task)) {
                g_r.in_request_set(&ctx, 0);
              }
            }
          }
          if (code == 340 && cmd.index >= 0) g_r.client_focus_set(&ctx, 2);
          action(ctx, code == 340 || code == 14 ? 341 : code);
          break;
        }
      }
      if (g_b.args_set) g_b.args_set(&ctx, cmd);
      skip_refresh = code == 1013 || code == 1014 || code == 1015 || code == 1016 || code == 1020 || code == 295;
      break;
    }
    case CMD_HANDLER:
      if (g_b.args_set) g_b.args_set(&ctx, cmd);
      g_s.handler_run(&ctx, cmd.owner_task, cmd.index);
      break;
    case CMD_RECOMPUTE:
      if (g_b.args_set) g_b.args_set(&ctx, cmd);
      post_int(ctx, 331, cmd.value);
      skip_refresh = true;
      break;
    case CMD_TRANS: post_int(ctx, cmd.letter == 'B' ? 336 : 337, 0); break;
    case CMD_EVALUATE: case CMD_EXECOPER: {
      if (g_b.args_set) g_b.args_set(&ctx, cmd);
      uint8_t data[CLIENT_EVENT_SIZE];
      client_event_put(cmd, data);
      const bool evaluate = cmd.kind == CMD_EVALUATE;
      g_s.post_event(&ctx, evaluate ? 338 : 339, data, CLIENT_EVENT_SIZE, !evaluate);
      if (evaluate) break;
      g_r.second_word_set(&ctx, cmd.result_slot);
      break;
    }
    case CMD_OPENURL:
      g_s.post_event(&ctx, 394, cmd.url.c_str(), static_cast<int32_t>(cmd.url.size()), false);
      break;
    default: break;
  }
  // After a re-rooting the call names the root program of the component
  // whose application holds the re-rooted task.
  const int32_t pushed = client_cmd_push_apps(ctx, g_s.current_depth(&ctx));
  const COMP_REF ref = rerooted ? COMP_REF{1, comp_of_app(reroot_app)} : g_s.current_ref(&ctx);
  if (g_w.action_enable) g_w.action_enable(&ctx, 13, true);
  const int32_t status = prg_call_mode(ctx, ref, def->prg_id(), 4);
  if (g_w.action_enable) g_w.action_enable(&ctx, 13, false);
  for (int32_t i = 0; i < pushed; ++i) ctx.pop();
  if (moved) navigation_undo(ctx, t, rerooted);
  if (status == 0) {
    g_s.select_level1(&ctx);
    if (!skip_refresh) g_s.view_refresh(&ctx);
  }
  return status;
}

int32_t client_cmd_push_apps(CTL_STACK& ctx, int32_t n) {
  const CLIENT_APPS a = g_s.client_apps(&ctx, n);
  // A full stack refuses a push and stays as it was: only what went on is
  // popped after the call.
  int32_t pushed = 0;
  try {
    ctx.push(a.outer_app);
    ++pushed;
    if (a.owned)
      ctx.push_pair(a.owner_app, a.owner_comp);
    else
      ctx.push(0);
    ++pushed;
  } catch (const CTL_STACK::ILLEGAL_BOUNDERY&) {
  }
  return pushed;
}

void engine_cleanup() {
  const bool main = g_c.main_thread();
  if (!main) {
    // The process ends after the steps: a request thread's own requester
    // gets its answer, and no other thread runs on while the process-wide
    // state goes.
    if (g_sv.server_mode()) g_sv.end_context();
    g_sv.stop_threads();
  }
  bool expected = false;
  if (!g_cleaned.compare_exchange_strong(expected, true)) return;
  for (int32_t i = 1; i <= CLEANUP_STEPS; ++i) {
    g_c.step[i]();
    if (i == 5) g_sv.event_queues_free();
  }
}

void engine_cleanup_rearm() { g_cleaned = false; }
