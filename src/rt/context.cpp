// The context's constructor and destructor: the run layer's part of its
// making and end, with the members the layers above the run layer make for
// it (the dispatch records, the printing layer's state) and release (with
// the operation engine's and the task instance's per-context state).
#include "rt/run/gctx.h"
#include "rt/run_table.h"

GCTX::GCTX(double id)
    : id_(id_take(id)),
      own_id_(id == 0 ? 1 : 0),
      rt(this),
      fm(this),
      evaluator(this),
      tree(this),
      queue(id_),
      queue2(id_),
      events(this, EVENT_CTX_LINKS{&queue, &queue2, &queue3, &timers, id_}),
      num(this),
      temp_files(this),
      lognames(this),
      timers(this),
      translation(this),
      params(this),
      env(this),
      overrides(this),
      security(this),
      msgs(this, &events) {
  begin();
  rt_ctx_members_make(this);
  use_begin();
}

GCTX::~GCTX() {
  use_end();
  appsrv_release();
  rt_ctx_members_release(this);
  end();
}
