// The online loop of a context's current task, installed as the run
// layer's online-loop entry.
#include "rt/loop/online.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "settings/env_record.h"

void online_loop_run(GCTX* ctx) {
  if (!ctx) return;
  GCTX& c = *ctx;
  RT_TASK* rt = c.tree.cur.rt;
  if (!rt) return;
  ONLINE_TASK t;
  t.ctx = ctx;
  t.events = &c.events;
  t.exit_letter = &c.rt.exit_letter;
  t.exit_scope = &c.rt.third_exit;
  t.mode = rt->mode ? rt->mode : 'M';
  const RUN_SERVICES& rs = run_services();
  t.rows_per_page = c.tree.cur.task && rs.rows_per_page ? rs.rows_per_page(ctx, c.tree.cur.task) : 1;
  if (t.rows_per_page < 1) t.rows_per_page = 1;
  t.create_in_modify = c.env.allow_create_in_modify() != 0;
  t.update_in_query = c.env.allow_update_in_query() != 0;
  t.center_screen = c.env.center_screen_in_online() != 0;
  t.reposition_after_modify = c.env.reposition_after_modify() != 0;
  if (task_inst_of(rt))
    for (char m : {'M', 'C', 'E', 'L', 'R', 'K', 'S', 'O', 'G'})
      t.allow[static_cast<unsigned char>(m)] = mode_allowed(ctx, c.tree, m);
  if (!loop_services().task_setup || !loop_services().task_setup(ctx, t)) {
    t.view = nullptr;
    t.has_main = false;
  }
  t.online_loop();
  rt->mode = t.mode;
}

void loop_run_install() {
  LOOP_SERVICES ls = loop_services();
  if (!ls.unit_run)
    ls.unit_run = [](ONLINE_TASK& t, char level, char kind, int32_t mode, int32_t handler) {
      return t.ctx ? unit_run(t.ctx->rt, level, kind, mode, handler, nullptr, 1) : 0;
    };
  if (!ls.end_condition)
    ls.end_condition = [](ONLINE_TASK& t, char letter) { return t.ctx && end_condition_check(t.ctx->rt, letter) != 0; };
  loop_services_set(ls);
  RUN_SERVICES rs = run_services();
  rs.online_loop = online_loop_run;
  run_services_set(rs);
}
