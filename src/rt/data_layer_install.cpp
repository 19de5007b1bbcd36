#include "rt/data_layer_install.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/hooks/const_access.h"
#include "base/hooks/flwmtr.h"
#include "fm/cycle/db_err.h"
#include "fm/cycle/fm_wait.h"
#include "fm/def/dsrc_def.h"
#include "fm/fm_services.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_rec.h"
#include "rt/event/event_services.h"
#include "rt/event/msg_sink.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/rt_event.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "rt/trans/trans.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"
#include "settings/env_keys.h"

namespace {

// The database-error handler the last search of this thread found: the
// handle handler_find answers is its definition, the level and owner
// application travel here to handler_run (nothing runs between the two).
struct DB_ERR_MATCH {
  GCTX* ctx = nullptr;
  const HANDLER_DEF* handler = nullptr;
  int32_t level = 0;
  int32_t app = 0;
};
thread_local DB_ERR_MATCH t_match;

RT_TASK* current_task(GCTX* ctx) { return ctx ? ctx->tree.cur.rt : nullptr; }

// The mode letter of the current task's transaction, else the task's own
// mode letter; 'A' while no task runs.
char trans_letter(GCTX* ctx) {
  RT_TASK* t = current_task(ctx);
  if (!t) return 'A';
  const uint8_t l = ctx->rt.trans_kind_letter();
  if (l != TRANS_NONE) return static_cast<char>(l);
  return t->trans_mode ? t->trans_mode : 'A';
}

// The current task's transaction, or failing that its owner's, is active
// and of kind 2 or 3.
bool trans_open(GCTX* ctx) { return current_task(ctx) && ctx->rt.trans_is_kind23() != 0; }

// The mode letter of the current task's runtime record; 'A' while no task runs.
char task_letter(GCTX* ctx) {
  RT_TASK* t = current_task(ctx);
  return t && t->trans_mode ? t->trans_mode : 'A';
}

// A transaction of mode 'T' or 'O' is active and its owner task is of kind 'B'.
bool trans_owner_b(GCTX* ctx) {
  if (!current_task(ctx)) return false;
  uint8_t mode = 0;
  int32_t owner = 0;
  if (!ctx->rt.trans_info(&mode, nullptr, nullptr, &owner) || (mode != 'T' && mode != 'O')) return false;
  RT_TASK* t = ctx->tree.rt_task_by_id(owner);
  return t && t->kind == 'B';
}

// The task's error handler of a kind, searched from the current level up
// through the task tree and the components' global handlers (the runtime
// event's error search); the runtime event is left as it was. A handler
// without a reaction of its own ('N') leaves the letter to the policy
// ('S'). The match only takes handlers whose enabled condition holds, so
// the condition is 1.
intptr_t handler_find(GCTX* ctx, int32_t kind, char* letter, int32_t* condition) {
  DISPATCH_STATE* st = ctx ? dispatch_state(ctx) : nullptr;
  if (!st || !current_task(ctx)) return 0;
  RT_EVENT saved(ctx);
  saved.assign_whole(st->event);
  const int found = st->event.raise_error(kind);
  const RT_EVENT_RESULT r = st->event.result_get();
  st->event.assign_whole(saved);
  if (!found || !r.handler || r.level < 1) return 0;
  t_match = DB_ERR_MATCH{ctx, r.handler, r.level, r.comp_app};
  *letter = r.letter == 'N' || r.letter == 0 ? 'S' : r.letter;
  *condition = 1;
  return reinterpret_cast<intptr_t>(r.handler);
}

// The index of a handler entry in its task's handler table; -1 when the
// entry is not one of the table's.
int32_t handler_index(const TASK_DEF* task, const HANDLER_DEF* h) {
  if (!task || !h) return -1;
  const auto* p = reinterpret_cast<const uint8_t*>(h);
  const std::vector<uint8_t>& tab = task->tab[TT_HANDLERS];
  if (tab.empty() || p < tab.data() || p >= tab.data() + tab.size()) return -1;
  return static_cast<int32_t>((p - tab.data()) / task_tab_desc(TT_HANDLERS).size);
}

// Runs the handler found at its level, the runtime event, the context's
// pending handler and the current task's handler word kept around it; the
// events it queued are dropped. The handler leaves the letter as it was.
char handler_run(GCTX* ctx, intptr_t handle, char letter) {
  const DB_ERR_MATCH m = t_match;
  DISPATCH_STATE* st = ctx ? dispatch_state(ctx) : nullptr;
  if (!st || m.ctx != ctx || reinterpret_cast<intptr_t>(m.handler) != handle) return letter;
  TASK_DEF* owner = m.app > 0 ? ctx->tree.app_root_task(m.app) : ctx->tree.task_at(m.level - 1);
  if (handler_index(owner, m.handler) < 0) return letter;
  RT_EVENT saved_event(ctx);
  saved_event.assign_whole(st->event);
  EVT_SNAPSHOT saved_snap(ctx);
  saved_snap.assign(st->snapshot);
  RT_TASK* cur = ctx->tree.cur.rt;
  TASK_DEF* cur_task = ctx->tree.cur.task;
  const int32_t word = cur ? cur->handler_pending : 0;
  const int32_t running = cur ? cur->handler_running : 0;
  if (cur) cur->handler_running = 0;
  handler_def_exec(ctx, m.handler, m.level, m.app, cur_task, cur, nullptr);
  ctx->events.events_flush(0);
  if (cur) {
    cur->handler_running = running;
    cur->handler_pending = word;
  }
  st->snapshot.assign(saved_snap);
  st->event.assign_whole(saved_event);
  return letter;
}

// The current task's record marked for undo (once).
void task_undo_mark(GCTX* ctx) {
  RT_TASK* t = current_task(ctx);
  if (!t) return;
  OP_STATE& s = op_state(*t);
  if (s.undone) return;
  s.undone = 1;
  s.changed_after_undo = 0;
}

// The current task's pending-handler word cleared.
void task_word_clear(GCTX* ctx) {
  if (RT_TASK* t = current_task(ctx)) t->handler_pending = 0;
}

// A data-layer message: shown through the context's message sink (in
// background mode a line on standard error); one marked for the log is
// written to the error log instead.
void db_message(GCTX* ctx, int32_t number, const char* extra, bool for_log) {
  if (!for_log && ctx) {
    ctx->msgs.show(number, 0, extra, extra ? static_cast<int32_t>(std::strlen(extra)) : 0, 0, 0, 0);
    return;
  }
  char text[MSG_TEXT_ROOM];
  const int n = number > 0 ? const_text_get(number, text, MSG_TEXT_ROOM - 1) : 0;
  std::string line(text, static_cast<std::size_t>(n > 0 ? n : 0));
  if (extra && *extra) {
    if (!line.empty() && line.back() != ' ') line += ' ';
    line += extra;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.empty()) line = "database error (message " + std::to_string(number) + ")";
  flwmtr_error(nullptr, "%s", line.c_str());
}

// The name of the current application's data source of that number (what
// a temporary copy of it is reported as); 0 when the application has none.
int32_t app_dsrc_name(GCTX* ctx, uint32_t number, char* out, int32_t room) {
  if (!ctx || !out || room <= 0 || number == 0) return 0;
  const int32_t app = ctx->ctl_stack().top();
  CTL_APP* entry = app >= 0 && app < CTL_VEC::SLOTS ? ctl_vec().get_app(app) : nullptr;
  if (!entry) return 0;
  FILE_REPOS& files = entry->sec.files;
  const int32_t pos = files.pos_of(static_cast<int32_t>(number));
  if (pos <= 0) return 0;
  char name[DSRC_TEXT_ROOM + 1];
  int32_t len = 0;
  dsrc_def_text_cbuf(name, files.entry(pos), 0, DSRC_TEXT_NAME, &len);
  while (len > 0 && name[len - 1] == ' ') --len;
  if (len > room - 1) len = room - 1;
  std::memcpy(out, name, static_cast<std::size_t>(len));
  out[len] = 0;
  return len;
}

}  // namespace

void fm_services_install() {
  FM_SERVICES f = fm_services();
  f.background_mode = [] { return env_globals().background_mode != 0; };
  f.is_app_server = [](GCTX* ctx) { return ctx && ctx->is_app_server(); };
  f.msg_show = db_message;
  f.task_kind = [](GCTX* ctx) -> char {
    RT_TASK* t = current_task(ctx);
    return t ? t->kind : 0;
  };
  // The data layer's failures reach the running task: its final status,
  // first status and policy letter become the task's exit code.
  f.exit_code_set = [](GCTX* ctx, int32_t final_status, int32_t first_status, int32_t extra, char letter) {
    if (current_task(ctx))
      ctx->rt.exit_code_set_mode(final_status, first_status, static_cast<uint8_t>(extra), static_cast<uint8_t>(letter));
  };
  f.rt_in_transaction = [](GCTX* ctx, int letter) { return ctx && ctx->rt.in_transaction(letter) != 0; };
  f.task_pos_moved = [](GCTX* ctx, const VAL_BUF* old_pos, const VAL_BUF* new_pos, const FM_OPEN_FILE* table) {
    RT_TASK* t = current_task(ctx);
    if (TASK_VIEW* v = t ? task_view_of(t) : nullptr) v->position_renew(old_pos, new_pos, table);
  };
  f.task_trans_pending = [](GCTX* ctx) {
    RT_TASK* t = current_task(ctx);
    return t && ctx->rt.task_trans_pending(t->rt_id) != 0;
  };
  // Answers whether a begin started one that the caller must end; an end
  // reaches the runtime only while one is open.
  f.db_trans_request = [](GCTX* ctx, int32_t kind) -> int {
    if (!ctx) return 0;
    RT& rt = ctx->rt;
    if (kind == 5) {
      const int32_t before = rt.db_trans_depth;
      return rt.db_trans_request(5) && rt.db_trans_depth > before ? 1 : 0;
    }
    if (rt.db_trans_depth == 0) return 0;
    return rt.db_trans_request(kind);
  };
  // The running task's own error-policy letter: its transaction's mode
  // letter, else the task's own.
  f.task_policy_letter = trans_letter;
  f.timer_table = [](GCTX* ctx) -> TIMER_TBL* { return ctx ? &ctx->timers : nullptr; };
  // A data-layer wait (a retry, a busy database) keeps the context's timers
  // and internal events running.
  f.wait_ms = [](GCTX* ctx, int32_t ms) {
    if (!ctx) ctx = gctx_current();
    if (ctx) {
      ctx->timers.wait(ms, false, true);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
    }
  };
  f.context_id = [](GCTX* ctx) { return ctx ? ctx->context_id() : 0.0; };
  f.app_dsrc_name = app_dsrc_name;
  // A plain text through the context's message sink (the calling thread's
  // when none is named); without a context, the error log.
  f.msg_show_text = [](GCTX* ctx, const char* text) {
    if (!text) return;
    if (!ctx) ctx = gctx_current();
    if (ctx) {
      ctx->msgs.show_text(-1, text, static_cast<int32_t>(std::strlen(text)), 0, 0);
    } else {
      flwmtr_error(nullptr, "%s", text);
    }
  };
  fm_services_set(f);
}

void db_err_services_install() {
  DB_ERR_SERVICES d;
  d.trans_letter = trans_letter;
  d.trans_open = trans_open;
  d.task_letter = task_letter;
  d.trans_owner_b = trans_owner_b;
  d.handler_find = handler_find;
  d.handler_run = handler_run;
  d.task_undo_mark = task_undo_mark;
  d.task_word_clear = task_word_clear;
  db_err_services_set(d);
}

void fm_wait_services_install() {
  FM_WAIT_SERVICES w;
  // The error record is kept while the context has a current runtime task.
  w.err_state = [](GCTX* ctx) -> DB_ERR_STATE* { return current_task(ctx) ? &ctx->rt.db_err : nullptr; };
  w.current_event = [](GCTX* ctx) -> int32_t { return ctx ? ctx->events.current.code : 0; };
  w.event_post = [](GCTX* ctx, int32_t code, int32_t word, bool front) {
    if (!ctx || code <= 0) return;
    EVENT_CTX& events = ctx->events;
    EVENT_REC rec;
    event_rec_set(rec, static_cast<uint16_t>(code));
    if (front) events.post_to_front();
    events.event_post(rec, static_cast<uint32_t>(word), false, 0);
    if (front) events.post_to_end();
  };
  w.event_clear = [](GCTX* ctx) {
    if (ctx) ctx->events.event_clear();
  };
  // The temporary status-line message belongs to the window system.
  w.status_drop = [](GCTX* ctx) {
    const EVENT_WINDOW_SERVICES& e = event_window_services();
    if (e.status_temp_clear) e.status_temp_clear(ctx);
  };
  fm_wait_services_set(w);
}
