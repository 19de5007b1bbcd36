// Server-mode contexts, each on a thread of its own, run the programs of
// one application made by the application builder at once (run under
// ThreadSanitizer as well): each context opens it, starts its runtime and
// calls a batch program over and over through the runtime's own task call,
// load, loops and close. A fatal error in one (its timer table full as the
// batch's timer handler starts a timer, which in background mode ends the
// context) ends only that context and its thread, and the other runs on;
// what the failing call held goes with its context (LeakSanitizer checks).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "base/sys/timer_tbl.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/event/event_q.h"
#include "rt/run/gctx.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "settings/env_context.h"
#include "settings/srv_sections.h"
#include "support/app_run_rig.h"
#include "support/env_ini_file.h"

namespace {

const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT);

enum : int32_t { P_MAIN = 1, P_BATCH };

// The main program and a batch of one record, which marks its run in a
// parameter of the context; the batch's timer handler starts a timer of
// the context's table each time the batch runs (its hour never comes). Its
// form's runtime set is each context's own, kept by it between the calls.
const char* const kApp = R"J({"name": "Server", "database": "D",
  "programs": [
    {"id": 1, "name": "Main", "kind": "B", "task": {"id": 1, "name": "MAIN"}},
    {"id": 2, "name": "Batch", "kind": "B", "task": {"id": 1, "name": "BATCH",
      "expressions": ["1=1", "SetParam('BATCH','ran')"], "end": 1, "end_when": "A",
      "columns": [{"name": "Done", "attribute": "B"}],
      "handlers": [{"when": "record_suffix", "operations": [{"op": "evaluate", "expr": 2, "column": "Done"}]},
                   {"when": "timer", "seconds": 3600}],
      "forms": [{"name": "F", "area": "detail", "items": [{"text": "batch", "x": 0, "y": 0}]}]}}]})J";

// The tasks a context's runtime has made: the main program's, then one a
// call. The failing context's timer table is filled before the call that
// makes its task number kFailAt: the batch's timer cannot start there.
constexpr int kCalls = 300;
constexpr int kFailAt = 40;
constexpr int kMainStarts = 1;

int tasks_made(GCTX* c) { return task_inst_state(c).rt_id_counter; }

// Every record of the context's timer table in use, up to the number of
// records "SpecialMaxTimers" allows (the next start in background mode is
// a fatal error); the timers started here are not armed.
void timers_fill(GCTX* c) {
  TIMER_TBL& t = c->timers;
  int32_t in_use = 0;
  for (int32_t i = 0; i < t.record_count(); ++i)
    if (const TIMER_REC* r = t.record(i); r && r->in_use) ++in_use;
  for (; in_use < t.tick_entries(); ++in_use) t.start(3600 * 1000, false);
}

// The process's servers as the start-up loads them (the control file's
// DEFAULT among them), for the main context's life.
struct SERVERS {
  explicit SERVERS(GCTX& main) { server_table_load(&main.env.k.resident_ini); }
  ~SERVERS() { server_table_free(); }
};

struct SESSION {
  GCTX* ctx = nullptr;
  double id = 0;
  bool fail = false;
  std::string path;
  std::atomic<int> opened{0};
  std::atomic<int> calls{0};
  std::atomic<int> starts{0};
  std::atomic<int> ran{0};  // calls after which the batch's mark was set
  std::atomic<int> start_depth{-1};  // the tree's depth before the runtime's start
  std::atomic<int> end_depth{-1};    // and after its end: the application's root alone
};

// The application opened and the runtime started (its main program
// called) on the session's context; false when either fails.
bool session_open(GCTX* c, SESSION* s) {
  c->apps.main_row.flat = 1;
  c->apps.main_flat_path = s->path;
  s->start_depth.store(task_tree_depth(c->tree), std::memory_order_relaxed);
  if (const int e = app_ctx_open(c->apps, 0); e != 0) {
    s->opened.store(-e, std::memory_order_release);
    return false;
  }
  if (c->rt.init(0) != 1) {
    s->opened.store(-1, std::memory_order_release);
    return false;
  }
  s->opened.store(1, std::memory_order_release);
  return true;
}
void session_close(GCTX* c, SESSION* s) {
  c->rt.term();
  s->end_depth.store(task_tree_depth(c->tree), std::memory_order_relaxed);
  app_close(c->apps, 1);
}

int32_t call_batch(GCTX* c) { return c->rt.task_call(COMP_REF{P_BATCH, COMP_OWN}, 1, nullptr, 0, 0, -1, CALL_RUN, 0); }

void session_work(GCTX* c, void* data) {
  auto* s = static_cast<SESSION*>(data);
  if (!session_open(c, s)) return;
  const int32_t depth = task_tree_depth(c->tree);
  for (int i = 0; i < kCalls; ++i) {
    app_run_param_clear(*c, "BATCH");
    if (s->fail && tasks_made(c) == kFailAt - 1) timers_fill(c);
    if (call_batch(c) != TASK_CALL_OK) break;
    s->calls.fetch_add(1, std::memory_order_relaxed);
    s->starts.store(tasks_made(c), std::memory_order_relaxed);
    if (app_run_param(*c, "BATCH") == "ran") s->ran.fetch_add(1, std::memory_order_relaxed);
    if (task_tree_depth(c->tree) != depth) break;
  }
  session_close(c, s);
}

// The start-up's tables with the server's context table, the
// application's control file in a fresh folder; background mode (the
// server runs without a user interface).
class ServerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "qnsrvthrXXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    path_ = dir_ + "/SERVER.kvf";
    ASSERT_EQ(app_run_write(kApp, path_), "");
    app_table_reset();
    kept_background_ = env_globals().background_mode;
    env_globals().background_mode = 1;
  }
  void TearDown() override {
    env_globals().background_mode = kept_background_;
    app_table_reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  std::string path_;

 private:
  std::string dir_;
  int kept_background_ = 0;
};

TEST_F(ServerThreads, TwoContextsCallTasksAtOnceAndAFatalErrorEndsOnlyItsOwn) {
  {
    GCTX main(GCTX_DEFAULT_ID);
    GCTX_USE use(&main);
    const SERVERS servers(main);
    CTX_MGR* table = CTX_MGR::instance();
    ASSERT_NE(table, nullptr);

    SESSION ok, failing;
    ok.ctx = table->new_context();
    failing.ctx = table->new_context();
    ASSERT_TRUE(ok.ctx && failing.ctx);
    failing.fail = true;
    ok.id = ok.ctx->context_id();
    failing.id = failing.ctx->context_id();
    ASSERT_NE(ok.id, failing.id);
    ok.path = failing.path = path_;

    auto body = [](SESSION* s) { gctx_run(s->ctx, session_work, s); };
    plat::thread first([&] { body(&ok); });
    plat::thread second([&] { body(&failing); });
    ASSERT_TRUE(first.join(120000));
    ASSERT_TRUE(second.join(120000));

    // Both opened the application; the healthy context made every call,
    // each a run of the batch's one record, and its runtime's end left the
    // application's root alone in the tree. The failing one ended in the
    // call that made its fortieth task, its thread with the session's exit
    // code.
    EXPECT_EQ(ok.opened.load(), 1);
    EXPECT_EQ(failing.opened.load(), 1);
    EXPECT_EQ(ok.calls.load(), kCalls);
    EXPECT_EQ(ok.ran.load(), kCalls);
    EXPECT_EQ(ok.starts.load(), kMainStarts + kCalls);
    EXPECT_EQ(ok.start_depth.load(), 0);
    EXPECT_EQ(ok.end_depth.load(), 1);
    EXPECT_EQ(first.exit_code(), 0);
    EXPECT_EQ(failing.calls.load(), kFailAt - kMainStarts - 1);
    EXPECT_EQ(failing.ran.load(), failing.calls.load());
    EXPECT_EQ(failing.starts.load(), kFailAt - 1);
    EXPECT_EQ(failing.end_depth.load(), -1);  // its end never came
    EXPECT_EQ(second.exit_code(), FATAL_SESSION_EXIT_CODE);
    EXPECT_EQ(table->exists(failing.id), 0);  // ended and destroyed
    GCTX* found = nullptr;
    EXPECT_EQ(table->find(ok.id, 0, nullptr, nullptr, &found, nullptr), 1);  // still there
    EXPECT_EQ(found, ok.ctx);
    table->delete_context(ok.ctx);
    EXPECT_EQ(table->count(), 0);
  }
}

// A session that calls the batch until another thread asks it to exit.
void until_exit_work(GCTX* c, void* data) {
  auto* s = static_cast<SESSION*>(data);
  if (!session_open(c, s)) return;
  while (!c->rt.outside_exit()) {
    if (call_batch(c) != TASK_CALL_OK) break;
    s->calls.fetch_add(1, std::memory_order_release);
  }
  s->starts.store(tasks_made(c), std::memory_order_relaxed);
  session_close(c, s);
}

TEST_F(ServerThreads, AnExitRequestFromAnotherThreadReachesARunningSession) {
  {
    GCTX main(GCTX_DEFAULT_ID);
    GCTX_USE use(&main);
    const SERVERS servers(main);
    CTX_MGR* table = CTX_MGR::instance();
    SESSION busy;
    busy.ctx = table->new_context();
    ASSERT_NE(busy.ctx, nullptr);
    busy.id = busy.ctx->context_id();
    busy.path = path_;
    plat::thread worker([&] { gctx_run(busy.ctx, until_exit_work, &busy); });
    for (int waited = 0; busy.calls.load(std::memory_order_acquire) < 20 && waited < 60000; ++waited) plat::sleep_ms(1);
    busy.ctx->rt.exit_request();
    ASSERT_TRUE(worker.join(120000));
    EXPECT_EQ(worker.exit_code(), 0);
    EXPECT_EQ(busy.opened.load(), 1);
    EXPECT_GE(busy.calls.load(), 20);
    // The main program's task, one a call, and the call the request
    // ended, which made its task or not.
    EXPECT_GE(busy.starts.load(), kMainStarts + busy.calls.load());
    EXPECT_LE(busy.starts.load(), kMainStarts + busy.calls.load() + 1);
    EXPECT_EQ(busy.end_depth.load(), 1);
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

// The context that opened the application first goes (closed and
// deleted, no server to keep it) while another still holds the
// application: the other reads its programs from the control file on and
// closes it last.
TEST_F(ServerThreads, TheFirstOpenerGoesWhileAnotherContextHoldsTheApplication) {
  {
    GCTX main(GCTX_DEFAULT_ID);
    GCTX_USE use(&main);
    const SERVERS servers(main);
    CTX_MGR* table = CTX_MGR::instance();
    SESSION first, second;
    first.ctx = table->new_context();
    second.ctx = table->new_context();
    ASSERT_TRUE(first.ctx && second.ctx);
    first.path = second.path = path_;
    auto open = [](GCTX* c, void* d) { session_open(c, static_cast<SESSION*>(d)); };
    auto close = [](GCTX* c, void* d) { session_close(c, static_cast<SESSION*>(d)); };
    gctx_run(first.ctx, open, &first);
    gctx_run(second.ctx, open, &second);
    ASSERT_EQ(first.opened.load(), 1);
    ASSERT_EQ(second.opened.load(), 1);
    gctx_run(first.ctx, close, &first);
    table->delete_context(first.ctx);
    auto calls = [](GCTX* c, void* d) {
      auto* s = static_cast<SESSION*>(d);
      for (int i = 0; i < 3; ++i) {
        app_run_param_clear(*c, "BATCH");
        if (call_batch(c) != TASK_CALL_OK) break;
        s->calls.fetch_add(1, std::memory_order_relaxed);
        if (app_run_param(*c, "BATCH") == "ran") s->ran.fetch_add(1, std::memory_order_relaxed);
      }
      session_close(c, s);
    };
    gctx_run(second.ctx, calls, &second);
    EXPECT_EQ(second.calls.load(), 3);
    EXPECT_EQ(second.ran.load(), 3);
    EXPECT_EQ(second.end_depth.load(), 1);
    table->delete_context(second.ctx);
    EXPECT_EQ(table->count(), 0);
  }
}

}  // namespace
