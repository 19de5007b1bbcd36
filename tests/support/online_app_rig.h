// An online program of an application made by the application builder,
// opened by the runtime's own load and start on a real context and run by
// the online loop over the scripted screen (the screens and the window
// system are not built): the loop's task is the one the runtime's task
// setup makes of the context's current task, its units are the runtime's
// unit runner's, its records read and written by the task's real view. The
// program's data files live in the databases the data-layer fixture's
// environment names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "repository/task/task_def.h"
#include "rt/loop/online.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/inst/task_params.h"
#include "rt/task/task_inst.h"
#include "rt/view_install.h"
#include "support/app_run_rig.h"
#include "support/fake_screen.h"

// Program `program` of the rig's application opened by the runtime's load
// and start, on its context's data layer (started here) with the database
// SALES at `sales` (its line of the databases section: the data-layer
// fixture's database).
inline bool app_program_open(APP_RUN_RIG& app, const std::string& sales, int32_t program = 1) {
  if (!app.error.empty()) return false;
  app.ctx().env.set_server_line("DEFAULT", "1,NONE");
  app.ctx().env.set_database_line("SALES", sales.c_str());
  if (!app.ctx().fm_started()) app.ctx().fm_start();
  return app.open(program);
}

// The data file of a builder description over table `table` of the
// data-layer fixture's database (support/sql_gw_fixture.h's SQL_TABLE):
// ID (unique), NAME, CITY.
inline std::string sales_items_file(const std::string& table) {
  return R"J({"id": 1, "name": "Items", "table": ")J" + table + R"J(", "fields": [
      {"name": "ID", "attribute": "N", "picture": "9", "storage": "Signed Integer", "whole": 9},
      {"name": "NAME", "attribute": "A", "picture": "10"},
      {"name": "CITY", "attribute": "A", "picture": "8"}],
    "keys": [{"name": "ById", "unique": true, "segments": ["ID"]}]})J";
}

// The scripted screen over the runtime's loop entries: the screens' and
// the window system's tables are the script's; the loop's table of parts
// not built yet stays as the start-up leaves it.
class RUN_SCREEN {
 public:
  explicit RUN_SCREEN(int32_t rows_per_page) : screen(rows_per_page) {}
  RUN_SCREEN(const RUN_SCREEN&) = delete;
  RUN_SCREEN& operator=(const RUN_SCREEN&) = delete;

  FAKE_SCREEN screen;
};

// The task's record main handler over its operations from `first` to the
// last: the task's own (the builder writes it empty), else a new one.
inline void online_record_main_hold(TASK_DEF& task, int32_t first) {
  TASK_DEF* def = &task;
  uint8_t* h = nullptr;
  for (int32_t i = 0; i < def->count(TT_HANDLERS) && !h; ++i) {
    uint8_t* e = def->entry(TT_HANDLERS, i);
    if (e[HD_KIND_AT] == 'R' && e[HD_SUBKIND_AT] == 'M') h = e;
  }
  if (!h) {
    h = def->append(TT_HANDLERS);
    h[HD_KIND_AT] = 'R';
    h[HD_SUBKIND_AT] = 'M';
    def->handler_args.push_back(task_arg_default());
  }
  ent_word_set(h, HD_OP_FIRST_AT, first);
  ent_word_set(h, HD_OP_COUNT_AT, def->count(TT_OPS) - first + 1);
}

// The record main of the current task of ctx: one field operation per
// task field, each field on a control of its own (the form's items are the
// screens'), put in the task's definition as the loader would give them
// (the builder writes no record-main operations); the runtime's task
// setup reads them when the loop starts.
inline void online_record_main_add(GCTX& ctx, int32_t fields) {
  TASK_DEF* def = ctx.tree.cur.task;
  if (!def) return;
  const int32_t first = def->count(TT_OPS) + 1;
  for (int32_t f = 0; f < fields && f < def->count(TT_FIELDS); ++f) {
    OP_DEF op;
    op.kind = OP_FIELD;
    op.detail = f + 1;
    op.cond = 'Y';
    op.dir = 'C';
    op.mode = 'S';
    op_def_append(def, op);
    ent_word_set(def->entry(TT_FIELDS, f), TF_ITEM_AT, f + 1);
  }
  online_record_main_hold(*def, first);
}

// One operation of a record main that online_record_main_make puts: 'F'
// field n (0-based, shown on control n), 'I' an If block on expression n,
// 'E' the Else of the open chain, 'X' the open chain's end.
struct RM_STEP {
  char what;
  int32_t n = 0;
};

// The record main of the current task of ctx made of `steps`, in the
// task's definition as the loader would give them: each block with its
// segment's end (the next Else or the chain's end) and its chain's end,
// each chain's end naming its If.
inline void online_record_main_make(GCTX& ctx, const std::vector<RM_STEP>& steps) {
  TASK_DEF* def = ctx.tree.cur.task;
  if (!def) return;
  const int32_t first = def->count(TT_OPS) + 1;
  struct CHAIN {
    int32_t if_op = 0;
    std::vector<int32_t> blocks;  // the block records of its segments
  };
  std::vector<CHAIN> chains;
  auto block_word = [def](int32_t block, int at, int32_t value) {
    ent_word_set(def->entry(TT_OP_BLOCKS, block - 1), at, value);
  };
  for (const RM_STEP& st : steps) {
    const int32_t index = def->count(TT_OPS) + 1;
    OP_DEF op;
    op.cond = 'Y';
    op.dir = 'C';
    op.mode = 'S';
    if (st.what == 'F') {
      op.kind = OP_FIELD;
      op.detail = st.n + 1;
      ent_word_set(def->entry(TT_FIELDS, st.n), TF_ITEM_AT, st.n + 1);
    } else if (st.what == 'I' || st.what == 'E') {
      op.kind = OP_BLOCK;
      if (st.what == 'I') {
        op.cond = -st.n;
        chains.push_back(CHAIN{index, {}});
      } else {
        block_word(chains.back().blocks.back(), 4, index);
      }
      BLOCK_DEF b;
      b.letter = st.what;
      op.detail = block_def_append(def, b);
      chains.back().blocks.push_back(op.detail);
    } else {
      op.kind = OP_BLOCK_END;
      const CHAIN& c = chains.back();
      block_word(c.blocks.back(), 4, index);
      for (int32_t b : c.blocks) block_word(b, 12, index);
      op.detail = c.if_op;
      chains.pop_back();
    }
    op_def_append(def, op);
  }
  online_record_main_hold(*def, first);
}

// The loop's task of the context's current task as the loop starts it
// (the runtime's own set-up), with a page of rows_per_page rows. False when
// the setup gives no view.
inline bool online_task_of(GCTX& ctx, ONLINE_TASK& t, int32_t rows_per_page = 10) {
  if (!online_task_of_current(ctx, t)) return false;
  t.rows_per_page = rows_per_page;
  return t.view != nullptr;
}

// The loop's end as the runtime settles it.
inline void online_task_end(ONLINE_TASK& t) {
  if (t.rt) online_task_settle(t);
}
