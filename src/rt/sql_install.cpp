// A direct-SQL task's result set hooked to the task's start and close (see
// sql_install.h).
#include "rt/sql_install.h"

#include <cstring>
#include <string>

#include "base/hooks/flwmtr.h"
#include "base/core/memory.h"
#include "base/value/num.h"
#include "fm/ctx/dbms_start.h"
#include "fm/cycle/table_ops.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/cycle/record_cycle.h"
#include "rt/cycle/sql_args.h"
#include "rt/cycle/sql_result.h"
#include "rt/cycle/sql_stmt.h"
#include "rt/ops/op_store.h"
#include "rt/run/gctx.h"
#include "rt/sort_install.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"
#include "rt/view/task_view.h"
#include "rt/trans/trans.h"
#include "rt/view_install.h"
#include "settings/env_context.h"
#include "settings/ini/ini_file.h"

namespace {

// Temporary tables a context may hold at once (the result tables among
// them); the registration takes one of the file table's spare entries.
constexpr int32_t REGISTER_MAX = 23;

void message(GCTX* ctx, int32_t number, const std::string& extra = std::string()) {
  if (!ctx || number == 0 || number == SQL_MSG_NONE) return;
  if (extra.empty()) {
    cycle_message(ctx, number);
    return;
  }
  ctx->msgs.show(number, 1, extra.empty() ? nullptr : extra.c_str(), static_cast<int32_t>(extra.size()), 0, 0, 0);
}

// The copy's progress: the service's window, else a flow-monitor line in
// background mode (nothing stops the copy then).
int copy_progress(void* arg, int32_t rows, int first) {
  auto* ctx = static_cast<GCTX*>(arg);
  if (cycle_screens_services().sql_copy_progress) return cycle_screens_services().sql_copy_progress(ctx, rows, first);
  if (env_globals().background_mode && flwmtr_active())
    flwmtr_msg(nullptr, "SQL result in progress .. record #%d", static_cast<int>(rows));
  return 0;
}

// The file table entry of the task's application that the result takes:
// the first free one after the application's own files.
RT_FILE_ENTRY* register_entry(GCTX& ctx, int32_t* app, int32_t* number) {
  *app = ctx.ctl_stack().top();
  CTL_APP* a = ctl_vec().get_app(*app);
  const int32_t files = a ? a->sec.files.count() : 0;
  for (int32_t k = 1; k <= REGISTER_MAX; ++k) {
    try {
      RT_FILE_ENTRY& e = ctx.rt.file_entry(files + k);
      if (e.def || e.open) continue;
      *number = files + k;
      return &e;
    } catch (const RT_FILE_TABLE::ILLEGAL_BOUNDERY&) {
      return nullptr;
    }
  }
  return nullptr;
}

void unregister(GCTX& ctx, const SQL_TASK& t) {
  RT_FILE_TABLE* table = ctx.rt.file_table_of(t.app);
  if (table && t.entry >= 1 && t.entry <= table->count()) {
    RT_FILE_ENTRY& e = table->at(t.entry);
    e = RT_FILE_ENTRY{};
  }
  if (t.def && t.def->hdr) t.def->hdr->set_main_ref(t.main_ref);
}

// The statement's success written into the task's result field (result
// mode 1): a logical field takes 1 or 0, not null, and its change is
// announced when its value differs.
void result_store(GCTX& ctx, const TASK_DEF& def, const SQL_STMT& st, bool ok) {
  SQL_STMT_ENTRY e;
  if (st.result_mode != 1 || !sql_stmt_entry(def, st.result_field, e) || e.field < 1) return;
  const OP_TARGET tg = op_target(ctx, e.level, e.field);
  const FIELD_RT* f = tg.field;
  if (!f || !f->def || !f->value || f->def->attribute != 'B') return;
  const uint8_t v = ok ? 1 : 0;
  if (*static_cast<const uint8_t*>(f->value) == v && !(f->null_flag && *f->null_flag)) return;
  op_var_store(ctx.rt, e.level, e.field, &v, 1, 0, 0);
}

// The database's own text of a statement that failed with status r: shown
// (message 209), or written to the error log when the task's result field
// carries the outcome (result mode 1).
void failure_report(GCTX& ctx, const SQL_STMT& st, int32_t r) {
  char text[512] = {};
  int32_t native = 0;
  if (dbms_error_text(ctx.fm, st.database.c_str(), text, &native, 0) != 0) text[0] = 0;
  std::string line = std::string(text).empty() ? "status " + std::to_string(r) : std::string(text);
  line = st.database + ": " + line;
  if (st.result_mode == 1)
    flwmtr_error(nullptr, "Direct SQL failed on %s", line.c_str());
  else
    message(&ctx, SQL_MSG_DB_ERROR, line);
}

// A statement without result columns, run once at the task's start on its
// database with its parameters bound; a failure goes through the data
// layer's error policy. In a task that begins its transaction at the
// start ('T') and is in none, the statement runs in a task transaction of
// its own.
int32_t sql_exec(GCTX* ctx, RT_TASK* rt) {
  const int32_t depth = ctx ? ctx->tree.depth() : 0;
  TASK_DEF* def = depth >= 1 ? ctx->tree.task_at(depth - 1) : nullptr;
  if (!rt || !def || !def->hdr) return 0;
  SQL_STMT st;
  if (!sql_stmt_read(*def, st)) {
    message(ctx, SQL_MSG_NO_TEXT);
    return 0;
  }
  DSRC_DEF* probe = dsrc_temp_for_name(ctx->fm, st.database.c_str());
  const int32_t dbms = probe ? probe->dbms : 0;
  dsrc_temp_free(probe);
  if (!dbms) {
    result_store(*ctx, *def, st, false);
    message(ctx, SQL_MSG_NO_DATABASE, st.database);
    return 0;
  }
  SQL_TEXT text;
  if (!sql_statement_text(*ctx, *def, st, text)) {
    result_store(*ctx, *def, st, false);
    message(ctx, SQL_MSG_NO_TEXT);
    return 0;
  }
  SQL_PARAM_REC params;
  sql_params_build(text.params, dbms, params);
  params.cond.text = text.text.c_str();
  // Result mode 1: the outcome goes to the result field, and the data
  // layer neither reports the failure ('m') nor hands it to the task as
  // its exit code ('t'), so the task goes on.
  if (st.result_mode == 1) ctx->fm.fm_opts_push('m', 't');
  int32_t slot = -1;
  bool began = false;
  if (rt->trans_letter2 == 'T' && !ctx->rt.in_transaction(255)) {
    slot = fm_db_slot_open(ctx->fm, st.database.c_str());
    if (slot >= 0) began = ctx->rt.trans_decide(TRANS_BEGIN_P, TRANS_NONE, TRANS_NONE, 0) != 0;
  }
  const int32_t r = fm_loop::fm_sql_exec_db(ctx->fm, text.text.c_str(), st.database.c_str(), &params.cond);
  if (began) ctx->rt.trans_decide(r ? TRANS_ROLLBACK : TRANS_COMMIT, TRANS_NONE, TRANS_NONE, 0);
  if (slot >= 0) fm_db_slot_close(ctx->fm, slot);
  if (st.result_mode == 1) ctx->fm.fm_opts_pop();
  if (r != 0) failure_report(*ctx, st, r);
  result_store(*ctx, *def, st, r == 0);
  return r == 0 ? 1 : 0;
}

int32_t sql_open(GCTX* ctx, RT_TASK* rt) {
  TASK_INST* inst = task_inst_of(rt);
  const int32_t depth = ctx ? ctx->tree.depth() : 0;
  TASK_DEF* def = depth >= 1 ? ctx->tree.task_at(depth - 1) : nullptr;
  if (!inst || !def || !def->hdr || rt->sql) return 0;
  SQL_STMT st;
  if (!sql_stmt_read(*def, st)) {
    message(ctx, SQL_MSG_NO_TEXT);
    return 0;
  }
  SQL_TEXT text;
  const bool built = sql_statement_text(*ctx, *def, st, text);

  SQL_RESULT_SPEC spec;
  spec.database = st.database;
  spec.output = st.output;
  spec.task_kind = def->kind() == 'O' || def->kind() == 'R' ? def->kind() : 'B';
  spec.text = built ? &text : nullptr;
  spec.policy = true;
  std::vector<int32_t> fields;
  for (int32_t i = 0; i < st.col_count; ++i) {
    SQL_STMT_ENTRY e;
    sql_stmt_entry(*def, st.col_first + i, e);
    SQL_RESULT_COLUMN c;
    c.level = e.level;
    c.expression = e.expr;
    const bool own = e.level == 0 && e.field >= 1 && e.field <= static_cast<int32_t>(inst->spec->fields.size());
    c.field = own ? inst->spec->fields[static_cast<std::size_t>(e.field - 1)].def : nullptr;
    fields.push_back(own ? e.field - 1 : -1);
    spec.columns.push_back(c);
  }

  SQL_COPY_ENV env;
  env.fm = &ctx->fm;
  if (const ENV_RECORD* r = env_current()) env.pop_time = r->setting_int(SET_TEMP_POP_TIME);
  env.tables = &context_temp_tables();
  env.progress = copy_progress;
  env.progress_arg = ctx;
  SQL_RESULT* result = nullptr;
  const int32_t m = SQL_RESULT::open(spec, env, &result);
  if (m != 0) {
    message(ctx, m, m == SQL_MSG_NO_DATABASE ? st.database : std::string());
    result_store(*ctx, *def, st, false);
    return 0;
  }
  if (result->table() && result->table()->progress_shown()) copy_progress(ctx, result->table()->rows(), -1);
  // The view reads through its own cursor.
  result->cursor_release();

  auto* t = new SQL_TASK;
  t->result = result;
  t->def = def;
  t->main_ref = def->hdr->main_ref();
  RT_FILE_ENTRY* e = register_entry(*ctx, &t->app, &t->entry);
  if (!e) {
    SQL_RESULT::close(result);
    delete t;
    message(ctx, SQL_MSG_TOO_MANY);
    return 0;
  }
  e->app = t->app;
  e->def = result->file()->def;
  e->open = result->file();
  def->hdr->set_main_ref({t->entry, COMP_OWN});
  t->source.file = result->file();
  t->source.text = result->statement_text();
  t->source.params = result->statement_params();
  t->source.keyed = result->keyed();
  t->source.fields = std::move(fields);
  rt->sql = t;
  result_store(*ctx, *def, st, true);
  return 1;
}

void sql_close(GCTX* ctx, RT_TASK* rt) {
  SQL_TASK* t = rt ? rt->sql : nullptr;
  if (!t || !ctx) return;
  rt->sql = nullptr;
  // The view first: its main cursor is the result's.
  if (TASK_VIEW* v = task_view_of(rt)) {
    v->view_crsrs_undefine();
    if (v->main && v->main->main && v->main->main->table_open) {
      ctx->fm.fm_exec('r', &v->main->main->rec, 1);
      v->main->main->table_open = 0;
    }
  }
  task_view_release(rt);
  unregister(*ctx, *t);
  SQL_RESULT::close(t->result);
  delete t;
}

}  // namespace

int32_t task_sql_result_open(GCTX* ctx, RT_TASK* rt) { return sql_open(ctx, rt); }
void task_sql_result_close(GCTX* ctx, RT_TASK* rt) { sql_close(ctx, rt); }
int32_t task_sql_stmt_exec(GCTX* ctx, RT_TASK* rt) { return sql_exec(ctx, rt); }
