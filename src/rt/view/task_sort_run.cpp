// A task view's sort list applied in the context's temporary database
// (see task_sort.h).
#include "base/hooks/flwmtr.h"
#include "rt/view/task_sort.h"
#include "rt/view/temp_tables.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"
#include "settings/env_context.h"

namespace {

// Messages of the constant file's text table.
constexpr int32_t MSG_SORT_STOPPED = 111;
constexpr int32_t MSG_SORT_NO_TABLE = 112;

// One context runs on one thread: its tasks' temporary tables.
thread_local TEMP_TABLES t_tables;

void message(GCTX* ctx, int32_t number) {
  if (ctx) ctx->msgs.show(number, 1, nullptr, 0, 0, 0, 0);
}

// The copy's progress. In background mode a line of the flow monitor;
// the progress dialog waits for the window layer, so nothing stops the
// copy.
int progress(void*, int32_t count, int) {
  if (env_globals().background_mode && flwmtr_active()) flwmtr_msg(nullptr, "SORT in progress .. record #%d", static_cast<int>(count));
  return 0;
}

}  // namespace

int32_t task_view_sort_run(GCTX* ctx, TASK_SORTS& sorts, TASK_VIEW& view) {
  TASK_SORTS* s = &sorts;
  TASK_VIEW* v = &view;
  SORT_ENV env;
  env.fm = &ctx->fm;
  if (const ENV_RECORD* e = env_current()) {
    const char* db = e->setting_str(SET_TEMP_DATABASE);
    env.database = db ? db : "";
    while (!env.database.empty() && env.database.back() == ' ') env.database.pop_back();
    env.pop_time = e->setting_int(SET_TEMP_POP_TIME);
  }
  env.tables = &t_tables;
  env.progress = progress;
  // Deferred changes of the view's tables ('D' and 'N' transactions) bar a
  // key sort.
  s->key_sort_barred = false;
  if (v->trans_letter == 'D' || v->trans_letter == 'N') {
    if (v->main && v->main->main) s->key_sort_barred = ctx->rt.cursor_trans_pending(&v->main->main->rec) != 0;
    for (const LINK_VIEW& lv : v->links)
      if (lv.crsr && ctx->rt.cursor_trans_pending(&lv.crsr->rec)) s->key_sort_barred = true;
  }
  const int32_t r = task_sort_run(*s, *v, env, 0);
  if (r == SORT_NO_TABLE) message(ctx, MSG_SORT_NO_TABLE);
  if (r == SORT_STOPPED) message(ctx, MSG_SORT_STOPPED);
  return r;
}

TEMP_TABLES& context_temp_tables() { return t_tables; }

namespace {

RT_TASK* current_rt(GCTX* ctx) { return ctx ? ctx->tree.cur.rt : nullptr; }

}  // namespace

bool cycle_sort_pending(GCTX* ctx) {
  const RT_TASK* rt = current_rt(ctx);
  return rt && rt->sorts && rt->sorts->pending;
}

int32_t cycle_sort_run(GCTX* ctx) {
  RT_TASK* rt = current_rt(ctx);
  TASK_VIEW* v = task_view_of(rt);
  return rt && rt->sorts && v ? task_view_sort_run(ctx, *rt->sorts, *v) : 0;
}

SORT_TABLE* cycle_sort_table(GCTX* ctx) {
  const RT_TASK* rt = current_rt(ctx);
  return rt && rt->sorts ? task_sort_current(*rt->sorts) : nullptr;
}

namespace {

// The sorts of the view the writes are for: the current task's of the
// calling thread's context.
TASK_SORTS* sorts_of_view(const TASK_VIEW& v) {
  GCTX* ctx = gctx_current();
  RT_TASK* rt = ctx ? ctx->tree.cur.rt : nullptr;
  return rt && task_view_of(rt) == &v ? rt->sorts : nullptr;
}

}  // namespace

void view_sort_rows_write(TASK_VIEW& v, char mode, const VAL_BUF* position) {
  if (TASK_SORTS* s = sorts_of_view(v)) sort_rows_write(*s, v, mode, position, 0);
}

const VAL_BUF* view_sort_position(const TASK_VIEW& v) {
  const TASK_SORTS* s = sorts_of_view(v);
  const SORT_TABLE* t = s ? task_sort_current(*s) : nullptr;
  return t && t->position().size != 0 && !t->position().is_null ? &t->position() : nullptr;
}
