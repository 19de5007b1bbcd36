// The command and raise-event operations over real task definitions: a
// real program started without a shell, the raise into the own context's
// queue with its values, and into another context's queue that is full.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "request/mrg/ctx_mgr.h"
#include "request/mrg/notify_stat.h"
#include "request/mrg/reply_out.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/rt_event.h"
#include "rt/event/trigger.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_q.h"
#include "rt/event/event_services.h"
#include "rt/loop/online.h"
#include "rt/task/call_args.h"
#include "rt/ops/marked_rows.h"
#include "rt/ops/op_command.h"
#include "rt/ops/op_raise.h"
#include "rt/ops/ops_rig.h"
#include "platform/rq/rq.h"
#include "settings/env_keys.h"
#include "support/shown_messages.h"
#include "support/startup_context.h"

namespace {

// The request layer's tables (the server's context table with its
// per-context queues, the raise's look-up of contexts by name and login)
// beside the start-up's, before the first context of the process.
void server_tables_install() {
  static const bool installed = [] {
    ctx_mgr_services_install();
    reply_out_services_install();
    return true;
  }();
  (void)installed;
}

class OpCommand : public ::testing::Test {
 protected:
  // The local server every command without a server's name runs on, as the
  // start-up's servers list holds it.
  void SetUp() override {
    server_tables_install();
    rig.ctx.env.set_server_line("DEFAULT", "1,NONE");
  }
  void TearDown() override { rig.ctx.env.free_servers(); }
  OPS_RIG rig;

  int32_t command(RIG_TASK& t, const std::string& text, char wait, int32_t field) {
    uint8_t* e = t.def->append(TT_PAIRS28);
    ent_word_set(e, CMD_EXPR_AT, t.expr(x_text(text)));
    ent_word_set(e, CMD_FIELD_AT, field);
    e[CMD_WAIT_AT] = static_cast<uint8_t>(wait);
    return t.op(OP_COMMAND, t.def->count(TT_PAIRS28));
  }
};

TEST_F(OpCommand, TheExitCodeIsStoredAsAnIntegerNumber) {
  RIG_TASK& t = rig.open('B', {{'N', 0, "", 55}, {'N', 0, "", 55}, {'N', 0, "", 55}});
  command(t, "/bin/echo hello", 'Y', 1);
  command(t, "/bin/false ; /bin/echo no-shell", 'Y', 2);  // ';' is an argument, not a shell's separator
  command(t, "/no/such/program", 'Y', 3);
  ops_run(rig.rt, 1, 3);
  EXPECT_EQ(t.number(1), 0);
  EXPECT_EQ(t.number(2), 1);
  EXPECT_EQ(t.number(3), -1);
  EXPECT_EQ(t.values[0][0], 0xFF);  // the integer form
}

// The command runs through the data layer's command run: a program that
// cannot start is shown once as message 259 with the command line, and its
// result is -1; a started one shows nothing.
TEST_F(OpCommand, AProgramThatCannotStartShowsItsMessageWithTheCommand) {
  SHOWN_MESSAGES shown({CMD_MSG_NOT_FOUND, CMD_MSG_NO_MEMORY, CMD_MSG_FAILED});
  ASSERT_TRUE(shown.loaded);
  RIG_TASK& t = rig.open('B', {{'N', 0, "", 55}, {'N', 0, "", 55}});
  command(t, "/no/such/program --flag", 'Y', 1);
  command(t, "/bin/true", 'Y', 2);
  ops_run(rig.rt, 1, 2);
  EXPECT_EQ(t.number(1), -1);
  EXPECT_EQ(t.number(2), 0);
  ASSERT_EQ(shown.lines.size(), 1u);
  const std::string head = "#" + std::to_string(CMD_MSG_NOT_FOUND);
  EXPECT_EQ(shown.lines[0].rfind(head, 0), 0u) << shown.lines[0];
  EXPECT_NE(shown.lines[0].find("/no/such/program --flag", head.size()), std::string::npos) << shown.lines[0];
}

TEST_F(OpCommand, SecretsAreMaskedInTheLoggedLine) {
  EXPECT_EQ(command_line_masked("tool --password hunter2 -v"), "tool --password *** -v");
  EXPECT_EQ(command_line_masked("db user=sa pwd=hunter2 api_key:xyz"), "db user=sa pwd=*** api_key:***");
  EXPECT_EQ(command_line_masked("/bin/echo hello"), "/bin/echo hello");
}

// A raise of internal action code (into the context named dest_name when
// given) with one alpha argument of field 1.
int32_t raise(RIG_TASK& t, const std::string& dest_name, int32_t code = 77) {
  return rig_raise_op(t, static_cast<uint16_t>(code), true, dest_name);
}

// A waited command reports engine state 6 to the request broker while it
// runs, and the state before it again after; a background run reports
// nothing.
TEST_F(OpCommand, AWaitedCommandReportsTheModalEngineStateWhileItRuns) {
  server_tables_install();
  const char kept_server = env_globals().activate_requests_server_work;
  const int32_t kept_background = env_globals().background_mode;
  env_globals().activate_requests_server_work = 'Y';
  RIG_TASK& t = rig.open('B', {{'N', 0, "", 55}});
  command(t, "/bin/sleep 0.4", 'Y', 1);
  for (int32_t background : {0, 1}) {
    env_globals().background_mode = background;
    notify_stat_set(1);  // the frame started, then its window up
    notify_stat_set(2);
    ASSERT_EQ(notify_stat_get(), 2);
    std::atomic<bool> modal{false}, done{false};
    std::thread sampler([&] {
      while (!done)
        if (notify_stat_get() == CMD_MODAL_STATE) modal = true;
    });
    ops_run(rig.rt, 1, 1);
    done = true;
    sampler.join();
    EXPECT_EQ(modal.load(), background == 0) << background;
    EXPECT_EQ(notify_stat_get(), 2) << background;
    EXPECT_EQ(t.number(1), 0) << background;
  }
  notify_stat_set(0);
  env_globals().activate_requests_server_work = kept_server;
  env_globals().background_mode = kept_background;
}

class OpRaise : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_tables_install(); }
  OPS_RIG rig;
};

// Session contexts of the server's table, each named and bound to a login
// as the take of its first request binds it; deleted from the table after
// the rig that runs on one of them.
class SESSIONS {
 public:
  ~SESSIONS() {
    CTX_MGR* table = CTX_MGR::instance();
    for (GCTX* c : made_) {
      CTX_QUEUES::lock();
      CTX_QUEUES::drop(c->context_id());
      CTX_QUEUES::unlock();
      table->delete_context(c);
    }
  }
  // login null: never taken, so bound to none.
  GCTX* make(const char* name, const char* login) {
    CTX_MGR* table = CTX_MGR::instance();
    GCTX* c = table->new_context();
    made_.push_back(c);
    c->name_set(name, static_cast<int32_t>(std::strlen(name)));
    if (login) {
      uint8_t token[RQ_TOKEN_SIZE];
      table->token(c->context_id(), token);
      int status = 0;
      table->take(c->context_id(), token, login, &status);
      table->release(c->context_id());
    }
    return c;
  }

 private:
  std::vector<GCTX*> made_;
};

// The number of events in the server's queue of context id (none: 0).
int32_t queued(double id) {
  CTX_QUEUES::lock();
  EVENT_Q* q = CTX_QUEUES::queue_of(id, false);
  const int32_t n = q ? q->count() : 0;
  CTX_QUEUES::unlock();
  return n;
}
void fill(double id, int n) {
  CTX_QUEUES::lock();
  EVENT_Q* q = CTX_QUEUES::queue_of(id, true);
  for (int i = 0; i < n; ++i) {
    EVENT_REC r;
    event_rec_set(r, 5);
    q->put_event(r, 0, nullptr, 0);
  }
  CTX_QUEUES::unlock();
}

// Raises from a session context of user "alice" into other sessions.
class OpRaiseInto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_tables_install(); }
  // The process-wide "SpecialEventQSizeLimit" and "SpecialEventQMaxInterval".
  int32_t& limit = env_globals().special_event_q_size_limit;
  int32_t& interval = env_globals().special_event_q_max_interval;
  GCTX main_ctx{GCTX_DEFAULT_ID};  // the engine's default context: the first makes the server's table
  SESSIONS sessions;
  GCTX* me = sessions.make("ME", "alice");
  GCTX* other = sessions.make("OTHER", "alice");
  GCTX* stranger = sessions.make("STRANGER", "bob");
  GCTX* unbound = sessions.make("UNBOUND", nullptr);
  OPS_RIG rig{me};

  void SetUp() override {
    limit = 0;
    interval = 0;
  }
  void TearDown() override {
    limit = 0;
    interval = 0;
  }
};

TEST_F(OpRaise, AnInternalEventTravelsWithItsTrimmedValues) {
  RIG_TASK& t = rig.open('B', {{'A', 6, "ab"}});
  raise(t, "");
  ops_run(rig.rt, 1, 1);
  EVENT_Q& q = rig.ctx.events.main_queue();
  ASSERT_EQ(q.count(), 1);
  EVENT_Q::TAKEN got;
  ASSERT_TRUE(q.take_front(got));
  EXPECT_EQ(got.event.code, 77);
  ASSERT_NE(got.values, nullptr);
  ASSERT_EQ(got.values->count, 1);
  EXPECT_EQ(got.values->types[0], 'A');
  EXPECT_EQ(got.values->sizes[0], 6);  // a variable travels with its storage size
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.values->data), 6), "ab    ");
  event_values_release(got.values);
}

TEST_F(OpRaiseInto, AFullDestinationQueueIsWaitedForUntilItDrains) {
  RIG_TASK& t = rig.open('B', {{'A', 2, "xy"}});
  raise(t, "other");  // names are found whatever their case
  limit = 2;
  interval = 20;  // the wait ends after 200 ms
  const double dest = other->context_id();
  fill(dest, 2);
  std::thread drain([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    CTX_QUEUES::lock();
    EVENT_Q::TAKEN x;
    if (CTX_QUEUES::queue_of(dest, false)->take_front(x)) event_values_release(x.values);
    CTX_QUEUES::unlock();
  });
  ops_run(rig.rt, 1, 1);
  drain.join();
  EXPECT_EQ(queued(dest), 2);  // one drained, the raised one added
  // Nobody drains: the raise gives up after its bound.
  const auto start = std::chrono::steady_clock::now();
  ops_run(rig.rt, 1, 1);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(queued(dest), 2);
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 5000);
}

TEST_F(OpRaiseInto, AnotherUsersContextIsRefused) {
  // Another user's context, and one no login is bound to yet: refused.
  for (const char* name : {"STRANGER", "UNBOUND"}) {
    SCOPED_TRACE(name);
    RIG_TASK& t = rig.open('B', {{'A', 2, "xy"}});
    raise(t, name);
    ops_run(rig.rt, 1, 1);
  }
  EXPECT_EQ(queued(stranger->context_id()), 0);
  EXPECT_EQ(queued(unbound->context_id()), 0);
  EXPECT_EQ(queued(other->context_id()), 0);
  // The same user's: raised there.
  RIG_TASK& t = rig.open('B', {{'A', 2, "xy"}});
  raise(t, "OTHER");
  ops_run(rig.rt, 1, 1);
  EXPECT_EQ(queued(other->context_id()), 1);
  CTX_QUEUES::lock();
  EVENT_Q::TAKEN got;
  ASSERT_TRUE(CTX_QUEUES::queue_of(other->context_id(), false)->take_front(got));
  CTX_QUEUES::unlock();
  EXPECT_EQ(got.event.code, 77);
  ASSERT_NE(got.values, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.values->data), 2), "xy");
  event_values_release(got.values);
  // A name no context bears raises nothing anywhere.
  RIG_TASK& u = rig.open('B', {{'A', 2, "xy"}});
  raise(u, "NOBODY");
  ops_run(rig.rt, 1, 1);
  EXPECT_EQ(queued(other->context_id()), 0);
  EXPECT_EQ(queued(stranger->context_id()), 0);
  EXPECT_EQ(rig.ctx.events.main_queue().count(), 0);
  // Its own name raises into its own queue.
  RIG_TASK& v = rig.open('B', {{'A', 2, "xy"}});
  raise(v, "ME");
  ops_run(rig.rt, 1, 1);
  EXPECT_EQ(rig.ctx.events.main_queue().count(), 1);
  EVENT_Q::TAKEN mine;
  if (rig.ctx.events.main_queue().take_front(mine)) event_values_release(mine.values);
}

// A raise that waits runs the own context's handlers of the event now: the
// handler's update of its parameter comes back into the raising task's
// variable.
struct SYNC_DISPATCH {
  static inline SYNC_DISPATCH* me = nullptr;
  DISPATCH_STATE state;
  TriggerClass trigger;
  GCTX* ctx;
  HANDLER_RUN* kept;
  explicit SYNC_DISPATCH(GCTX* c) : state(c), ctx(c), kept(c->handler_run) {
    me = this;
    trigger.kind = 'I';
    trigger.internal_code = 77;
    ctx->handler_run = &state.runner;
    state.initialised = 1;
    state.runner.enable();
  }
  ~SYNC_DISPATCH() {
    ctx->handler_run = kept;
    me = nullptr;
  }
};

TEST_F(OpRaise, AWaitingRaiseRunsTheHandlersNowAndWritesBackTheParameters) {
  SYNC_DISPATCH dispatch(&rig.ctx);
  RIG_TASK& t = rig.open('B', {{'N', 0, "", 5}, {'N', 0, "", 0}});
  raise(t, "");
  t.def->entry(TT_ARG_ENTRIES, 0)[RE_WAIT_AT] = 'Y';
  // Operation 2 is the handler's: its parameter (field 2) becomes 99.
  const int32_t x = t.expr(x_int(99));
  uint8_t* u = t.def->append(TT_PAIRS16);
  ent_word_set(u, 4, 2);
  ent_word_set(u, 8, x);
  u[12] = 'N';
  t.op(OP_UPDATE, t.def->count(TT_PAIRS16));
  const int32_t hi = t.handler('H', 'U', 2, 1, 'I');
  // The handler waits for the raised event (its packed descriptor).
  TASK_ARG& arg = t.def->handler_args[static_cast<std::size_t>(hi)];
  arg.bytes.resize(static_cast<std::size_t>(dispatch.trigger.packed_size()));
  uint8_t* cursor = arg.bytes.data();
  dispatch.trigger.pack(cursor);
  uint8_t* h = t.def->entry(TT_HANDLERS, hi);
  ent_word_set(h, HD_PARAM_FIRST_AT, 1);
  ent_word_set(h, HD_PARAM_COUNT_AT, 1);
  dispatch.state.event.lists_build(t.def, 1);
  ops_run(rig.rt, 1, 1);
  EXPECT_EQ(t.number(2), 99);  // the handler ran
  EXPECT_EQ(t.number(1), 99);  // its changed parameter came back
  EXPECT_EQ(rig.ctx.events.main_queue().count(), 0);  // nothing was queued
  // Without the wait the event goes to the queue and no handler runs now.
  t.def->entry(TT_ARG_ENTRIES, 0)[RE_WAIT_AT] = 'N';
  t.values[1].assign(t.values[1].size(), 0);
  ops_run(rig.rt, 1, 1);
  EXPECT_EQ(t.number(2), 0);
  EXPECT_EQ(rig.ctx.events.main_queue().count(), 1);
  EVENT_Q::TAKEN got;
  if (rig.ctx.events.main_queue().take_front(got)) event_values_release(got.values);
  rt_task_events_release(t.rt);
}

// A replay of marked rows raises once, at its last entry (the queued event
// carries the replay flag); a marking action raised there is dropped. The
// replay is the online loop's, running on this thread over the raising
// task: has, index and count are its state (entries replayed so far of
// count; past the last it has finished).
struct BATCH {
  bool has = false;
  int32_t index = 0, count = 0;
};

TEST_F(OpRaise, AMarkedRowsReplayRaisesOnlyAtItsLastEntry) {
  struct CASE {
    BATCH batch;
    int32_t code;
    bool queued;
    int32_t replay;
  };
  const CASE cases[] = {
      {{false, 0, 0}, 77, true, 0},  {{true, 0, 3}, 77, true, 0},   {{true, 1, 3}, 77, false, 0},
      {{true, 2, 3}, 396, false, 0}, {{true, 3, 3}, 77, true, 1},   {{true, 3, 3}, 396, false, 0},
      {{true, 3, 3}, 314, false, 0}, {{true, 3, 3}, 322, true, 1},  {{true, 3, 3}, 394, true, 1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.batch.index << "/" << c.batch.count << " code " << c.code);
    RIG_TASK& t = rig.open('B', {{'A', 2, "ab"}});
    ONLINE_TASK loop;
    loop.rt = &t.rt;
    loop.marks.entries.resize(static_cast<std::size_t>(c.batch.count));
    loop.marks.index = c.batch.index;
    loop.marks.running = c.batch.has && c.batch.index < c.batch.count;
    loop.marks.finished = c.batch.has && c.batch.index >= c.batch.count;
    loop_current_set(&loop);
    raise(t, "", c.code);
    ops_run(rig.rt, 1, 1);
    loop_current_set(nullptr);
    EVENT_Q& q = rig.ctx.events.main_queue();
    ASSERT_EQ(q.count(), c.queued ? 1 : 0);
    if (!c.queued) continue;
    EVENT_Q::TAKEN got;
    ASSERT_TRUE(q.take_front(got));
    EXPECT_EQ(got.event.code, c.code);
    EXPECT_EQ(got.value, c.replay);
    // Byte 40 of the record, the raise letter: raised by an operation.
    uint8_t bytes[sizeof got.event];
    std::memcpy(bytes, &got.event, sizeof bytes);
    EXPECT_EQ(bytes[40], 'R');
    EXPECT_EQ(bytes[41] | bytes[42] | bytes[43], 0);
    event_values_release(got.values);
  }
}

// The replay the operations see is the innermost online loop's on this
// thread, for the task the loop runs as it stands at the question; it ends
// with the loop (set to none, or destroyed while current).
TEST(MarkedRows, TheReplayIsTheCurrentLoopsForItsTaskAsItStands) {
  RT_TASK a, b;
  int32_t index = -1, count = -1;
  {
    ONLINE_TASK loop;
    loop.rt = &a;
    loop.marks.entries.resize(4);
    loop.marks.index = 2;
    loop.marks.running = true;
    EXPECT_FALSE(marked_rows_replay(&a, &index, &count));  // no loop current yet
    loop_current_set(&loop);
    ASSERT_TRUE(marked_rows_replay(&a, &index, &count));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(count, 4);
    EXPECT_FALSE(marked_rows_replay(&b, &index, &count));
    loop.rt = &b;  // the loop's task read at each question
    EXPECT_FALSE(marked_rows_replay(&a, &index, &count));
    EXPECT_TRUE(marked_rows_replay(&b, &index, &count));
    loop.marks.running = false;  // no replay running nor just ended
    EXPECT_FALSE(marked_rows_replay(&b, &index, &count));
    loop.marks.finished = true;
    EXPECT_TRUE(marked_rows_replay(&b, &index, &count));
    ONLINE_TASK inner;
    loop_current_set(&inner);  // an inner loop without a batch hides the outer one's
    EXPECT_FALSE(marked_rows_replay(&b, &index, &count));
    loop_current_set(&loop);
  }
  EXPECT_FALSE(marked_rows_replay(&b, &index, &count));  // the loop destroyed while current
}

}  // namespace
