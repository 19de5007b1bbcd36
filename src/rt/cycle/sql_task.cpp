// A direct-SQL task's result set as its runtime record holds it, and its
// statement's text built from the task's arguments (see sql_task.h).
#include "rt/cycle/sql_task.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "base/value/num.h"
#include "props/field/fld_def.h"
#include "repository/task/task_def.h"
#include "rt/cycle/sql_args.h"
#include "rt/cycle/sql_stmt.h"
#include "rt/ops/op_store.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "settings/ini/ini_file.h"

namespace {

// "DirectSqlInline": a ':' marker writes its value into the text.
bool inline_setting() {
  char line[16] = {};
  ini_lock();
  const int32_t n = ini_read("QUARN_ENV", "DirectSqlInline", line, static_cast<int32_t>(sizeof line) - 1);
  ini_unlock();
  return n > 0 && (line[0] == 'Y' || line[0] == 'y' || line[0] == '1');
}

// An argument's value: a field of the task (or of a task above), or an
// expression of the task.
SQL_ARG arg_value(GCTX& ctx, const SQL_STMT_ENTRY& e) {
  SQL_ARG a;
  if (e.expr && e.level == 0) {
    int32_t length = 0, is_null = 0;
    void* out = nullptr;
    char t = ctx.evaluator.eval_expr(e.expr, 18, &length, &out, 'N', &is_null, 0, nullptr);
    if (!t) t = 'A';
    a.type = t;
    a.is_null = is_null != 0;
    const auto* p = static_cast<const uint8_t*>(out);
    if (t == 'A' || t == 'M') {
      if (p && length > 0) a.alpha.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
    } else if (t == 'B') {
      a.logical = ctx.evaluator.eval_logical(e.expr, 0) ? 1 : 0;
    } else if (p && length >= static_cast<int32_t>(sizeof a.num.b)) {
      std::memcpy(a.num.b, p, sizeof a.num.b);
    }
    mem_release(out);
    return a;
  }
  a.from_field = true;
  const OP_TARGET tg = op_target(ctx, e.level, e.field);
  const FIELD_RT* f = tg.field;
  if (!f || !f->def || !f->value) {
    a.is_null = true;
    return a;
  }
  a.type = f->def->attribute;
  a.is_null = f->null_flag && *f->null_flag;
  const auto* p = static_cast<const uint8_t*>(f->value);
  const int32_t size = fld_def_value_size(f->def);
  if (a.type == 'A' || a.type == 'M') {
    a.alpha.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(size > 0 ? size : 0));
  } else if (a.type == 'B') {
    a.logical = p[0] ? 1 : 0;
  } else if (size >= static_cast<int32_t>(sizeof a.num.b)) {
    std::memcpy(a.num.b, p, sizeof a.num.b);
  }
  return a;
}

}  // namespace

// The final text and parameters of the statement, its arguments taken
// from the task; false when the text cannot be built.
bool sql_statement_text(GCTX& ctx, const TASK_DEF& def, const SQL_STMT& st, SQL_TEXT& text) {
  std::vector<SQL_ARG> args;
  for (int32_t i = 0; i < st.arg_count; ++i) {
    SQL_STMT_ENTRY e;
    if (!sql_stmt_entry(def, st.arg_first + i, e)) break;
    args.push_back(arg_value(ctx, e));
  }
  NUM_CTX num;
  return sql_args_apply(st.text, args, inline_setting(), num, text);
}

const SQL_VIEW_SOURCE* task_sql_source(const RT_TASK* rt) { return rt && rt->sql ? &rt->sql->source : nullptr; }

SQL_RESULT* task_sql_result(const RT_TASK* rt) { return rt && rt->sql ? rt->sql->result : nullptr; }

bool task_sql_text(GCTX* ctx, const RT_TASK* rt, SQL_TEXT& out) {
  const SQL_TASK* t = rt ? rt->sql : nullptr;
  if (!ctx || !t || !t->def) return false;
  SQL_STMT st;
  return sql_stmt_read(*t->def, st) && sql_statement_text(*ctx, *t->def, st, out);
}
