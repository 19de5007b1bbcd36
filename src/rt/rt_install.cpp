/*
 * Runs twelve installers in one fixed sequence on the calling thread, each returning before the
 * next begins. No result is looked at or handed back, so a caller cannot tell from the return how
 * an installer fared, and a second call runs them all again.
 */
#include "rt/rt_install.h"

#include "rt/apps_install.h"
#include "rt/cycle/record_cycle.h"
#include "rt/event/event_ctx.h"
#include "rt/event/key_map.h"
#include "rt/expr_install.h"
#include "rt/expr_text_install.h"
#include "rt/html_style_install.h"
#include "rt/data_layer_install.h"
#include "rt/ops/ops_install.h"
#include "rt/pic_install.h"
#include "rt/apps_install.h"
#include "rt/prg_call_install.h"
#include "rt/run/gctx.h"
#include "rt/sort_install.h"
#include "rt/sql_install.h"
#include "rt/task_install.h"
#include "rt/trans/trans.h"
#include "rt/view_install.h"

void rt_services_install() {
  rt_expr_services_install();
  expr_text_services_install();
  pic_services_install();
  html_style_services_install();
  prg_call_services_install();
  apps_services_install();
  key_index_hook_install();
  fm_services_install();
  db_err_services_install();
  fm_wait_services_install();
  ops_services_install();
  res_services_install();
}
