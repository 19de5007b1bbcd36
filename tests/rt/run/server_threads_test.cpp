// Two server-mode contexts, each on a thread of its own, call tasks at once
// (run under ThreadSanitizer as well); a fatal error in one ends only that
// context and its thread, and the other runs on. The task definitions, the
// task instance and the loop are a stand-in without shared state: each
// entry works on the context it is given.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "request/mrg/ctx_mgr.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "rt/event/event_q.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/services_install.h"
#include "repository/task/task_def.h"
#include "rt/task/call_args.h"
#include "rt/task/rt_task.h"
#include "settings/env_context.h"
#include "support/env_ini_file.h"

namespace {

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

// Two loaded definitions (read only while the threads run): the main
// program and a batch program.
TASK_DEF* definition(int32_t program_id, char kind) {
  auto* def = task_def_new();
  def->program = 1;
  def->rec = new TASK_REC;
  def->rec->set_id(program_id);
  bytes::put_le32(def->rec->image + TASK_REC::TASK_ID_AT, 1);
  def->rec->image[TASK_REC::KIND_AT] = static_cast<uint8_t>(kind);
  return def;
}
TASK_DEF* g_main_def = nullptr;
TASK_DEF* g_batch_def = nullptr;

// The thread that runs each loop counts there; the failing one throws at
// its call number kFailAt.
constexpr int kCalls = 300;
constexpr int kFailAt = 40;
thread_local int t_loops = 0;
thread_local bool t_fail = false;

void push_level(GCTX* c, TASK_DEF* task) {
  auto* node = new TASK_NODE;
  node->task = task;
  node->rt_task = new RT_TASK;
  node->rt_task->rt_id = ++c->rt.last_task_id;
  TASK_LINK* link = c->tree.append_node(node, true);
  c->tree.levels_rebuild(link);
  task_tree_select_level(c->tree, link->level + 1);
}

void pop_level(GCTX* c) {
  TASK_LINK* link = c->tree.current();
  if (!link) return;
  RT_TASK* rt = link->node ? link->node->rt_task : nullptr;
  if (link->node) link->node->rt_task = nullptr;
  c->tree.pop(false);
  if (c->tree.current()) c->tree.levels_rebuild(c->tree.current());
  task_tree_select_level(c->tree, c->tree.current() ? c->tree.current()->level + 1 : 0);
  if (rt) call_args_destroy(rt->call_args);
  delete rt;
}

void install_stand_in() {
  RUN_SERVICES s = run_services();  // the definitions read as installed
  s.program_header = [](GCTX*, CTL_APP*, int32_t n, TASK_CALL_HEADER* out) {
    if (n != 1) return false;
    out->kind = 'B';
    return true;
  };
  s.task_load = [](GCTX* c, int32_t, COMP_REF, int32_t, int32_t, CALL_ARGS* args, int32_t, int32_t, int32_t,
                   int32_t) -> int32_t {
    push_level(c, g_batch_def);
    c->tree.cur.rt->call_args = args;
    return 1;
  };
  s.task_close = [](GCTX* c, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { pop_level(c); };
  // What the task instance layer leaves in a context that ends abnormally
  // goes with the context.
  // The layers' own release (the dispatch records) runs after it.
  static void (*layers_release)(GCTX*) = nullptr;
  layers_release = s.members_release;
  s.members_release = [](GCTX* c) {
    while (c->tree.current()) pop_level(c);
    if (layers_release) layers_release(c);
  };
  s.record_cycle = [](GCTX*) {
    ++t_loops;
    if (t_fail && t_loops == kFailAt) throw std::runtime_error("the disk is on fire");
  };
  run_services_set(s);
}

struct SESSION {
  GCTX* ctx = nullptr;
  double id = 0;
  bool fail = false;
  std::atomic<int> calls{0};
  std::atomic<int> loops{0};
};

void session_work(GCTX* c, void* data) {
  auto* s = static_cast<SESSION*>(data);
  t_fail = s->fail;
  t_loops = 0;
  push_level(c, g_main_def);
  for (int i = 0; i < kCalls; ++i) {
    CALL_ARGS* args = call_args_new()->init_count(3);
    if (c->rt.task_call(COMP_REF{1, COMP_OWN}, 1, args, 0, 0, -1, CALL_RUN, 0) != TASK_CALL_OK) break;
    s->calls.fetch_add(1, std::memory_order_relaxed);
    s->loops.store(t_loops, std::memory_order_relaxed);
  }
  while (c->tree.current()) pop_level(c);
}

// The engine's services, the server's context table, the stand-in and the
// two definitions; background mode (the server runs without a user
// interface).
class ServerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_services_install();
    ctx_mgr_services_install();
    g_main_def = definition(1, 'B');
    g_batch_def = definition(2, 'B');
    ASSERT_TRUE(g_main_def->main_program());
    ASSERT_FALSE(g_batch_def->main_program());
    install_stand_in();
    kept_background_ = env_globals().background_mode;
    env_globals().background_mode = 1;
  }
  void TearDown() override {
    env_globals().background_mode = kept_background_;
    run_services_set(RUN_SERVICES{});
    task_def_delete(g_main_def);
    task_def_delete(g_batch_def);
  }

 private:
  int kept_background_ = 0;
};

TEST_F(ServerThreads, TwoContextsCallTasksAtOnceAndAFatalErrorEndsOnlyItsOwn) {
  {
    GCTX main(GCTX_DEFAULT_ID);
    GCTX_USE use(&main);
    CTX_MGR* table = CTX_MGR::instance();
    ASSERT_NE(table, nullptr);

    SESSION ok, failing;
    ok.ctx = table->new_context();
    failing.ctx = table->new_context();
    failing.fail = true;
    ok.id = ok.ctx->context_id();
    failing.id = failing.ctx->context_id();
    ASSERT_NE(ok.id, failing.id);

    auto body = [](SESSION* s) { gctx_run(s->ctx, session_work, s); };
    plat::thread first([&] { body(&ok); });
    plat::thread second([&] { body(&failing); });
    ASSERT_TRUE(first.join(120000));
    ASSERT_TRUE(second.join(120000));

    // The healthy context made every call; the failing one ended at its
    // fortieth loop, its thread with the session's exit code.
    EXPECT_EQ(ok.calls.load(), kCalls);
    EXPECT_EQ(ok.loops.load(), kCalls);
    EXPECT_EQ(first.exit_code(), 0);
    EXPECT_EQ(failing.calls.load(), kFailAt - 1);
    EXPECT_EQ(second.exit_code(), FATAL_SESSION_EXIT_CODE);
    EXPECT_EQ(table->exists(failing.id), 0);  // ended and destroyed
    GCTX* found = nullptr;
    EXPECT_EQ(table->find(ok.id, 0, nullptr, nullptr, &found, nullptr), 1);  // still there
    EXPECT_EQ(found, ok.ctx);
    EXPECT_EQ(task_tree_depth(ok.ctx->tree), 0);
    table->delete_context(ok.ctx);
    EXPECT_EQ(table->count(), 0);
  }
}

// A session that calls tasks until another thread asks it to exit.
void until_exit_work(GCTX* c, void* data) {
  auto* s = static_cast<SESSION*>(data);
  t_fail = false;
  push_level(c, g_main_def);
  while (!c->rt.outside_exit()) {
    if (c->rt.task_call(COMP_REF{1, COMP_OWN}, 1, nullptr, 0, 0, -1, CALL_RUN, 0) != TASK_CALL_OK) break;
    s->calls.fetch_add(1, std::memory_order_release);
  }
  while (c->tree.current()) pop_level(c);
}

TEST_F(ServerThreads, AnExitRequestFromAnotherThreadReachesARunningSession) {
  {
    GCTX main(GCTX_DEFAULT_ID);
    GCTX_USE use(&main);
    CTX_MGR* table = CTX_MGR::instance();
    SESSION busy;
    busy.ctx = table->new_context();
    busy.id = busy.ctx->context_id();
    plat::thread worker([&] { gctx_run(busy.ctx, until_exit_work, &busy); });
    while (busy.calls.load(std::memory_order_acquire) < 20) plat::sleep_ms(1);
    busy.ctx->rt.exit_request();
    ASSERT_TRUE(worker.join(120000));
    EXPECT_EQ(worker.exit_code(), 0);
    // Event 14 waits in the context's queue of the queue table.
    CTX_QUEUES::lock();
    EVENT_Q* q = CTX_QUEUES::queue_of(busy.ctx->context_id(), false);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->count(), 1);
    EVENT_REC rec{};
    q->event_at(0, rec);
    CTX_QUEUES::unlock();
    EXPECT_EQ(rec.code, 14);
    table->delete_context(busy.ctx);
    CTX_QUEUES::lock();
    EXPECT_EQ(CTX_QUEUES::queue_of(busy.id, false), nullptr);  // dropped with its context
    CTX_QUEUES::unlock();
  }
}

}  // namespace
