// The context table on an injected clock: ids, take and release with the
// context's token, unload and reload, the idle pass with its expiries and
// deadline, the walk, the event queues, and many threads at once (run under
// ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "base/core/rqthread.h"
#include "base/hooks/flwmtr.h"
#include "monitor/flwmtr.h"
#include "platform/rq/rq.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "gui/frame/startup.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/appsrv_server.h"
#include "request/mrg/ctx_mgr.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/prg_call.h"
#include "rt/run/run_services.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_services.h"
#include "rt/task/task_tree.h"
#include "rt/event/event_q.h"
#include "rt/event/event_rec.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "settings/ini/ini_file.h"
#include "support/context_monitor_file.h"
#include "support/env_ini_file.h"

namespace {

// Unloaded contexts close after 2 s, idle ones after an hour (tenths).
const auto* const g_ini = ::testing::AddGlobalTestEnvironment(new ENV_INI_ENVIRONMENT(
    "[QUARN_ENV]\r\nOwner = Quarn Test\r\nContextInactivityTimeout = 36000\r\nContextUnloadTimeout = 20\r\n"));

// The clock: a tick the test moves; delays move it too when asked.
std::atomic<uint32_t> g_tick{1000};
std::atomic<uint32_t> g_delay_step{0};
std::atomic<int> g_delays{0};
void (*g_on_delay)() = nullptr;
uint32_t fake_now() { return g_tick.load(); }
void fake_delay(int32_t) {
  g_delays.fetch_add(1);
  g_tick.fetch_add(g_delay_step.load());
  if (g_on_delay) g_on_delay();
  std::this_thread::yield();
}

// The activity log the table writes to: the monitor of the main context in
// file mode (every context made from its settings logs to the same file).
std::optional<CONTEXT_MONITOR_FILE> g_log;
// A debug or error line of the text.
bool logged(const std::string& text) {
  for (std::string l : g_log->texts()) {
    l.erase(0, l.find_first_not_of(' '));
    if (l == ">>>>  DEBUG >>>> " + text || l == ">>>>  ERROR >>>> " + text) return true;
  }
  return false;
}

class CtxTable : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_background_ = env_globals().background_mode;
    env_globals().background_mode = 1;
    kept_clock_ = ctx_clock_set(CTX_CLOCK{&fake_now, &fake_delay});
    g_tick = 1000;
    g_delay_step = 0;
    g_delays = 0;
    g_on_delay = nullptr;
    ASSERT_EQ(MRGStartup("Mrg", 0, "", 1, "loop:ctx", "", "", 0, "", nullptr, nullptr, nullptr), 0);
    main_ = new GCTX(GCTX_DEFAULT_ID);
    main_->env.load();  // the contexts start from these settings
    g_log.emplace(*main_);
    flwmtr_state().local_flags[FLWMTR_FLAG_DEBUG] = 1;  // the table's debug lines (off by default)
    table_ = CTX_MGR::instance();
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    GCTX* c = nullptr;
    std::vector<GCTX*> left;
    table_->lock();
    for (int more = table_->first(&c, nullptr, 0); more; more = table_->next(&c, nullptr, 0)) left.push_back(c);
    table_->unlock();
    for (GCTX* x : left) table_->delete_context(x);
    g_log.reset();
    delete main_;
    MRGCleanup();
    ctx_clock_set(kept_clock_);
    env_globals().background_mode = kept_background_;
  }

  GCTX* take(GCTX* ctx, int* status, const char* login = "ann") {
    uint8_t token[RQ_TOKEN_SIZE];
    EXPECT_TRUE(table_->token(ctx->context_id(), token));
    return table_->take(ctx->context_id(), token, login, status);
  }
  static int32_t last_state(double* id) {
    int32_t code = 0;
    QNReqGetServerState("loop:ctx", &code, id);
    return code;
  }

  GCTX* main_ = nullptr;
  CTX_MGR* table_ = nullptr;
  int kept_background_ = 0;
  CTX_CLOCK kept_clock_;
};

TEST_F(CtxTable, IdsAreTheInstanceTimesTwoToThe32PlusACounter) {
  ASSERT_TRUE(CTX_MGR::engine_instance_set(3));
  const double a = CTX_MGR::new_id(0), b = CTX_MGR::new_id(0);
  EXPECT_EQ(b - a, 1.0);
  const double n = CTX_MGR::id_sequence(a);
  EXPECT_EQ(a, 3.0 * 4294967296.0 + n);
  char text[40];
  std::snprintf(text, sizeof text, "%.0f", a);
  EXPECT_EQ(std::string(text), std::to_string(static_cast<uint64_t>(a)));
  // The largest instance stays exact in a double.
  ASSERT_TRUE(CTX_MGR::engine_instance_set(1u << 20));
  const double big = CTX_MGR::new_id(0);
  EXPECT_EQ(static_cast<uint64_t>(big) >> 32, 1u << 20);
  EXPECT_FALSE(CTX_MGR::engine_instance_set(0));
  EXPECT_FALSE(CTX_MGR::engine_instance_set((1u << 20) + 1));
  ASSERT_TRUE(CTX_MGR::engine_instance_set(1));
  // Auxiliary ids come from their own counter.
  const double x = CTX_MGR::new_id(1), y = CTX_MGR::new_id(1);
  EXPECT_EQ(y - x, 1.0);
  EXPECT_LT(x, 4294967296.0);
  GCTX* s = table_->new_context();
  EXPECT_FALSE(s->own_id());
  EXPECT_NE(APPSRV_CTX::of(s), nullptr);
}

TEST_F(CtxTable, TheEngineInstanceIsReadFromTheSettings) {
  struct CASE {
    const char* value;  // null: the key missing
    bool ok;
    uint32_t instance;  // afterwards
  } cases[] = {
      {nullptr, true, 1},       {"7", true, 7},          {" 12 ", true, 12},
      {"1048576", true, 1u << 20}, {"0", false, 1u << 20}, {"1048577", false, 1u << 20},
      {"-3", false, 1u << 20},  {"2x", false, 1u << 20}, {"99999999999", false, 1u << 20},
      {"", true, 1},
  };
  for (const auto& c : cases) {
    if (c.value)
      ini_write("QUARN_ENV", "EngineInstance", c.value, static_cast<int32_t>(std::strlen(c.value)), 1);
    else
      ini_write("QUARN_ENV", "EngineInstance", "", 0, 1);
    EXPECT_EQ(CTX_MGR::engine_instance_load(), c.ok) << (c.value ? c.value : "(missing)");
    EXPECT_EQ(CTX_MGR::engine_instance(), c.instance) << (c.value ? c.value : "(missing)");
    if (!c.ok) {
      EXPECT_TRUE(logged(std::string("EngineInstance \"") + c.value + "\" is not a number from 1 to 1048576"));
    }
  }
  ini_write("QUARN_ENV", "EngineInstance", "", 0, 1);
  // The server's start reads it; a bad one is refused with its own text.
  ini_write("QUARN_ENV", "EngineInstance", "0", 1, 1);
  const STARTUP_REQUEST_SERVICES& st = startup_request_services();
  ASSERT_TRUE(st.broker_startup && st.broker_error_text);
  const int32_t rc = st.broker_startup("Mrg", 0x2002);
  EXPECT_EQ(rc, RQ_ERR_BAD_ARGUMENT);
  char text[100] = {};
  st.broker_error_text(rc, text, sizeof text);
  EXPECT_STREQ(text, "EngineInstance must be a number from 1 to 1048576");
  ini_write("QUARN_ENV", "EngineInstance", "5", 1, 1);
  st.broker_startup("Mrg", 0x2002);
  EXPECT_EQ(CTX_MGR::engine_instance(), 5u);
  GCTX* s = table_->new_context();
  EXPECT_EQ(static_cast<uint64_t>(s->context_id()) >> 32, 5u);
  ini_write("QUARN_ENV", "EngineInstance", "", 0, 1);
  ASSERT_TRUE(CTX_MGR::engine_instance_set(1));
}

TEST_F(CtxTable, TheQuickReplyTestLooksForAnExecoperCommandToHtml) {
  struct CASE {
    const char* message;
    int expected;
  } cases[] = {
      {"", 0},
      {"<command type=\"execoper\" taskid=\"3\" ditidx=\"2\" to_html=\"1\"/>", 1},
      {"<command type=\"EXECOPER\" taskid=\"3\" handlerid=\"1\" operidx=\"4\" to_html=\"1\">", 1},
      {"<command type=\"execoper\" taskid=\"3\" ditidx=\"2\" to_html=\"0\"/>", 0},
      {"<command type=\"execoper\" taskid=\"3\" ditidx=\"2\"/>", 0},
      // A required attribute missing: not a command.
      {"<command type=\"execoper\" ditidx=\"2\" to_html=\"1\"/>", 0},
      {"<command type=\"execoper\" taskid=\"3\" handlerid=\"1\" to_html=\"1\"/>", 0},
      // After other commands; blanks after "<".
      {"<command type=\"i-am-alive\"/>\n<  command type=\"execoper\" taskid=\"3\" ditidx=\"2\" to_html=\"1\"/>\n", 1},
      // Parsing stops at the first command that does not parse.
      {"<command type=\"recompute\" taskid=\"3\"/>\n<command type=\"execoper\" taskid=\"3\" ditidx=\"2\" "
       "to_html=\"1\"/>\n",
       0},
      {"<command type=\"jump\"/>\n<command type=\"execoper\" taskid=\"3\" ditidx=\"2\" to_html=\"1\"/>\n", 0},
      // A one-line form-encoded message ("@" for "%").
      {"@3Ccommand+type=@22execoper@22+taskid=@223@22+ditidx=@222@22+to_html=@221@22/@3E", 1},
      {"%3Ccommand%20type=%22execoper%22%20taskid=%223%22%20ditidx=%222%22%20to_html=%221%22/%3E", 1},
      {"<command type=\"execoper\" taskid=\"3\" ditidx=\"2\" to_html=\"1", 0},  // cut short
      {"text without commands", 0},
      {"command type=\"execoper\" taskid=\"3\" ditidx=\"2\" to_html=\"1\"", 0},  // no "<"
      {"<commandx type=\"execoper\" taskid=\"3\" ditidx=\"2\" to_html=\"1\"/>", 1},  // longer words match
  };
  for (const auto& c : cases) EXPECT_EQ(appsrv_quick_reply_text(c.message), c.expected) << c.message;

  // Through find, over a request of the loopback transport.
  GCTX* s = table_->new_context();
  const double id = s->context_id();
  table_->unload(s);
  const char* data = "<command type=\"execoper\" taskid=\"3\" ditidx=\"2\" to_html=\"1\"/>";
  for (int keep_alive = 0; keep_alive < 2; ++keep_alive) {
    const int32_t h = QNReqBuildServiceRequestEx(1, id, 0, "App", "Prog", 0, RQ_FLAG_RESULTS, "ann", "", "", 5000,
                                                 0, 0, "loop:ctx", "App");
    ASSERT_GE(h, 0);
    MRG_ARG v{const_cast<char*>(keep_alive ? data : "<command type=\"i-am-alive\"/>"),
              static_cast<uint32_t>(std::strlen(keep_alive ? data : "<command type=\"i-am-alive\"/>")), 1};
    ASSERT_EQ(QNReqAddVar(h, "Data", &v), 0);
    plat::thread sender([h] { QNReqExecuteRequest(h, "loop:ctx", nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0); });
    int32_t rh = 0;
    ASSERT_EQ(MRGWaitRequest(&rh), 0);
    ASSERT_EQ(MRGRecvRequest(rh), 0);
    int unloaded = -1, quick = -1;
    GCTX* got = nullptr;
    EXPECT_EQ(table_->find(id, rh, &unloaded, &quick, &got, nullptr), 1);
    EXPECT_EQ(got, s);
    EXPECT_EQ(unloaded, 1);
    EXPECT_EQ(quick, keep_alive);
    // The request's arguments are untouched by the test.
    MRG_ARG* args = nullptr;
    int32_t count = 0;
    MRGGetRequestDetails(rh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &args, &count, nullptr,
                         nullptr);
    EXPECT_EQ(count, 2);
    MRGSendResponse(rh, id, 0, 0, 0, 0, "");
    sender.join(10000);
    QNReqEndRequest(h);
  }
  int quick = -1;
  EXPECT_EQ(table_->find(id, -1, nullptr, &quick, nullptr, nullptr), 1);
  EXPECT_EQ(quick, 0);  // no request
  EXPECT_EQ(table_->find(id + 99, -1, nullptr, &quick, nullptr, nullptr), 0);
}

TEST_F(CtxTable, TakeWithTheTokenAndTheLogin) {
  GCTX* s = table_->new_context();
  const double id = s->context_id();
  uint8_t token[RQ_TOKEN_SIZE];
  ASSERT_TRUE(table_->token(id, token));
  uint8_t wrong[RQ_TOKEN_SIZE];
  std::memcpy(wrong, token, sizeof wrong);
  wrong[15] ^= 1;
  struct CASE {
    const char* name;
    double id;
    const uint8_t* token;
    const char* login;
    GCTX* expected;
    int status;
  } cases[] = {
      {"unknown id", id + 1000, token, "ann", nullptr, CTX_TAKE_FOUND},
      {"no token", id, nullptr, "ann", nullptr, CTX_TAKE_FOUND},
      {"wrong token", id, wrong, "ann", nullptr, CTX_TAKE_FOUND},
      {"first request binds ann", id, token, "ann", s, CTX_TAKE_FOUND},
      {"another login", id, token, "bob", nullptr, CTX_TAKE_FOUND},
      {"ann again", id, token, "ann", s, CTX_TAKE_FOUND},
  };
  for (const auto& c : cases) {
    int status = -1;
    GCTX* got = table_->take(c.id, c.token, c.login, &status);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    if (got) table_->release(c.id);
  }
  EXPECT_EQ(g_delays.load(), 0);  // nothing waited
  // Tokens differ between contexts.
  GCTX* t = table_->new_context();
  uint8_t other[RQ_TOKEN_SIZE];
  ASSERT_TRUE(table_->token(t->context_id(), other));
  EXPECT_FALSE(rq_token_equal(token, other));
}

TEST_F(CtxTable, ATakeWaitsTenSecondsForABusyContextThenGivesUp) {
  GCTX* s = table_->new_context();
  int status = -1;
  ASSERT_EQ(take(s, &status), s);
  g_delay_step = CTX_TAKE_RETRY_MS;
  GCTX* second = take(s, &status);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(status, CTX_TAKE_BUSY);
  EXPECT_GE(g_delays.load(), 100);
  EXPECT_LE(g_delays.load(), 102);
  // Released while the other waits: taken at the next try.
  g_delays = 0;
  static CTX_MGR* table;
  static double id;
  table = table_;
  id = s->context_id();
  g_on_delay = [] {
    if (g_delays.load() == 3) table->release(id);
  };
  EXPECT_EQ(take(s, &status), s);
  EXPECT_EQ(status, CTX_TAKE_FOUND);
  EXPECT_EQ(g_delays.load(), 3);
  g_on_delay = nullptr;
  table_->release(id);
}

TEST_F(CtxTable, UnloadReloadAndASuspiciousReload) {
  GCTX* s = table_->new_context();
  int status = -1, unloaded = -1;
  ASSERT_EQ(take(s, &status), s);
  table_->unload(s);
  EXPECT_EQ(table_->find(s->context_id(), 0, &unloaded, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(unloaded, 1);
  EXPECT_EQ(take(s, &status), s);
  EXPECT_EQ(status, CTX_TAKE_RELOADED);
  table_->release(s->context_id());
  g_tick += 999;
  EXPECT_EQ(take(s, &status), s);
  EXPECT_EQ(status, CTX_TAKE_FOUND);
  EXPECT_TRUE(logged("Suspicious reload"));
  table_->release(s->context_id());
  std::ofstream(g_log->path, std::ios::trunc);  // the lines logged from here on
  g_tick += 1000;
  EXPECT_EQ(take(s, &status), s);
  EXPECT_FALSE(logged("Suspicious reload"));
  table_->release(s->context_id());
  int32_t size = 0;
  EXPECT_EQ(table_->find(s->context_id(), 0, nullptr, nullptr, nullptr, &size), 1);
  EXPECT_EQ(size, static_cast<int32_t>(sizeof(GCTX)));
}

TEST_F(CtxTable, TheIdlePassClosesUnloadedAndInactiveContextsAndReportsThem) {
  GCTX* unloaded = table_->new_context();
  GCTX* idle = table_->new_context();
  GCTX* busy = table_->new_context();
  GCTX* fresh = table_->new_context();
  const double unloaded_id = unloaded->context_id(), idle_id = idle->context_id();
  int status = 0;
  take(busy, &status);
  take(unloaded, &status);
  table_->unload(unloaded);
  ASSERT_EQ(unloaded->env.context_unload_timeout(), 20);
  ASSERT_EQ(unloaded->env.context_inactivity_timeout(), 36000);
  g_tick += 1999;
  EXPECT_EQ(table_->idle_pass(&close_context), 0);
  EXPECT_EQ(table_->count(), 4);
  g_tick += 1;
  EXPECT_EQ(table_->idle_pass(&close_context), 0);
  EXPECT_EQ(table_->exists(unloaded_id), 0);
  double id = 0;
  EXPECT_EQ(last_state(&id), 1);
  EXPECT_EQ(id, unloaded_id);
  // An hour later the idle one closes; the one in use stays.
  g_tick += 3600000 - 2000;
  int found = table_->find(fresh->context_id(), 0, nullptr, nullptr, nullptr, nullptr);  // used now
  EXPECT_EQ(found, 1);
  g_tick += 2001;
  EXPECT_EQ(table_->idle_pass(&close_context), 0);
  EXPECT_EQ(table_->exists(idle_id), 0);
  EXPECT_EQ(last_state(&id), 1);
  EXPECT_EQ(id, idle_id);
  EXPECT_EQ(table_->exists(busy->context_id()), 1);
  EXPECT_EQ(table_->exists(fresh->context_id()), 1);
  table_->release(busy->context_id());
}

// A kept context (a request pending) whose follow-up did not come in time
// is not closed: its session starts again and it is loaded again. Without a
// browser program no client command runs.
TEST_F(CtxTable, AnExpiredKeptContextIsResetNotClosed) {
  GCTX* kept = table_->new_context();
  const double id = kept->context_id();
  int status = 0;
  take(kept, &status);
  APPSRV_CTX* a = APPSRV_CTX::of(kept);
  a->pending_request = 1;
  a->session = 4;
  a->running = 1;
  table_->unload(kept);
  g_tick += 2000;
  EXPECT_EQ(table_->idle_pass(&close_context), 0);
  EXPECT_EQ(table_->exists(id), 1);
  EXPECT_EQ(a->session, 0);
  EXPECT_EQ(a->pending_request, 0);
  EXPECT_EQ(a->running.load(), 0);
  int unloaded = -1;
  table_->find(id, -1, &unloaded, nullptr, nullptr, nullptr);
  EXPECT_EQ(unloaded, 0);
  // Free to be taken again, with status 1 (it is loaded).
  EXPECT_EQ(take(kept, &status), kept);
  EXPECT_EQ(status, CTX_TAKE_FOUND);
  table_->release(id);
  // Nothing further expires it: later passes leave it.
  g_tick += 5000;
  EXPECT_EQ(table_->idle_pass(&close_context), 0);
  EXPECT_EQ(table_->exists(id), 1);
}

TEST_F(CtxTable, TheDeadlineStopsTheServer) {
  GCTX* s = table_->new_context();
  EXPECT_EQ(table_->deadline_left(), -1);
  EXPECT_EQ(table_->idle_pass(&close_context), 0);
  table_->set_deadline(0);
  EXPECT_EQ(table_->deadline_left(), 0);
  EXPECT_EQ(table_->idle_pass(&close_context), -1);  // at the next cycle, contexts or not
  table_->set_deadline(5000);
  EXPECT_EQ(table_->deadline_left(), 5000);
  EXPECT_EQ(table_->idle_pass(&close_context), 0);  // a context remains
  table_->delete_context(s);
  EXPECT_EQ(table_->idle_pass(&close_context), -1);  // none remains
  table_->set_deadline(5000);
  GCTX* t = table_->new_context();
  (void)t;
  g_tick += 5000;
  EXPECT_EQ(table_->idle_pass(&close_context), -1);  // the deadline passed
}

// In single-context mode the idle pass works on the default context alone:
// a termination's deadline keeps the server only while that context keeps
// its main program per application (the window system's mode, steered here
// as that layer is not built), and only then is the context woken.
TEST_F(CtxTable, TheSingleContextPassWaitsOnlyForAContextPerApplication) {
  env_globals().background_mode = 0;
  ASSERT_EQ(gctx_default(), main_);
  static bool per_app = false;
  TASK_WINDOW_SERVICES w = task_window_services();
  w.tree_per_app = [](GCTX*) { return per_app; };
  struct RESTORE {
    TASK_WINDOW_SERVICES kept;
    ~RESTORE() { task_window_services_set(kept); }
  } restore{task_window_services_set(w)};
  // The wake-ups in the default context's queue, which is emptied.
  auto wakes = [] {
    int32_t n = 0;
    CTX_QUEUES::lock();
    if (EVENT_Q* q = CTX_QUEUES::queue_of(GCTX_DEFAULT_ID, false)) {
      for (int32_t i = 0; i < q->count(); ++i) {
        EVENT_REC rec{};
        q->event_at(i, rec);
        if (rec.code == CTX_EVENT_WAKE) ++n;
      }
      q->flush(0);
    }
    CTX_QUEUES::unlock();
    return n;
  };
  wakes();
  // No termination: the server goes on, per application or not.
  ASSERT_EQ(table_->deadline_left(), -1);
  for (bool p : {false, true}) {
    per_app = p;
    EXPECT_EQ(table_->idle_pass(&close_context), 0) << p;
    EXPECT_EQ(wakes(), 0) << p;
  }
  struct CASE {
    bool per_app;
    int32_t deadline;
    uint32_t advance;   // ms before the second pass
    int first, second;  // the two passes' results
    int32_t woken;      // wake-ups after the first pass
  } cases[] = {
      {false, 5000, 0, -1, -1, 0},   // a termination ends at once, without its grace time
      {true, 5000, 4999, 0, 0, 1},   // per application: it waits, the context woken once
      {true, 5000, 5000, 0, -1, 1},  // ... until the deadline has passed
      {true, 0, 0, -1, -1, 0},       // no grace time: at once
  };
  for (const CASE& c : cases) {
    per_app = c.per_app;
    table_->set_deadline(c.deadline);
    EXPECT_EQ(table_->idle_pass(&close_context), c.first) << c.per_app << " " << c.deadline;
    EXPECT_EQ(wakes(), c.woken) << c.per_app << " " << c.deadline;
    g_tick += c.advance;
    EXPECT_EQ(table_->idle_pass(&close_context), c.second) << c.per_app << " " << c.deadline;
    EXPECT_EQ(wakes(), 0) << "the first pass cleared the wake flag";
  }
}

TEST_F(CtxTable, TheWalkGivesSessionContextsInIdOrderOnly) {
  std::vector<double> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(table_->new_context()->context_id());
  GCTX aux(0);  // auxiliary contexts never enter the table
  GCTX* c = nullptr;
  std::vector<double> seen;
  table_->lock();
  for (int more = table_->first(&c, nullptr, 1); more; more = table_->next(&c, nullptr, 1)) {
    EXPECT_NE(c, main_);
    EXPECT_NE(c, &aux);
    seen.push_back(c->context_id());
  }
  table_->unlock();
  EXPECT_EQ(seen, ids);
  // Names are found without regard to case; ids of a name as well.
  GCTX* named = table_->new_context();
  ASSERT_EQ(named->name_set("Sales", 5), 1);
  EXPECT_EQ(table_->find_by_name("SALES", 0), named);
  EXPECT_EQ(table_->id_by_name("sales", 0), named->context_id());
  EXPECT_EQ(table_->id_by_name("other", 0), 0);
}

TEST_F(CtxTable, DeletingAnUnknownContextLogs) {
  GCTX stray(987654.0);
  table_->delete_context(&stray);
  EXPECT_TRUE(logged("Context 987654 is unknown - Cannot be deleted"));
}

// A context whose open was the application's first stays, out of the
// table, while other contexts hold the application, also when a fatal end
// released its server part first; it goes with the application's last
// close. Any other context goes at once.
TEST_F(CtxTable, TheFirstOpenerIsKeptUntilTheApplicationsLastClose) {
  CTL_VEC& v = ctl_vec();
  v.lock();
  v.ensure_main();
  CTL_APP* app = v.get_app(0);
  v.unlock();
  ASSERT_NE(app, nullptr);
  const int32_t kept_opens = app->open_count.load();
  const struct {
    bool opener;
    bool server_part;  // false: released before the delete, as a fatal end does
    int32_t held;      // opens of the application by other contexts
    int32_t parked;
  } rows[] = {
      {true, true, 1, 1}, {true, false, 2, 1}, {true, true, 0, 0}, {false, true, 1, 0}, {false, false, 1, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "opener " << r.opener << " server part " << r.server_part << " held "
                                    << r.held);
    GCTX* c = table_->new_context();
    ASSERT_NE(c, nullptr);
    const double id = c->context_id();
    c->apps.first_opener = r.opener;
    if (!r.server_part) c->appsrv_release();
    app->open_count.store(r.held);
    table_->delete_context(c);
    EXPECT_EQ(table_->exists(id), 0);
    EXPECT_EQ(CTX_MGR::parked_count(), r.parked);
    CTX_MGR::parked_free();  // the application still held: nothing goes
    EXPECT_EQ(CTX_MGR::parked_count(), r.parked);
    app->open_count.store(0);
    CTX_MGR::parked_free();
    EXPECT_EQ(CTX_MGR::parked_count(), 0);
  }
  app->open_count.store(kept_opens);
}

TEST_F(CtxTable, AbortEndsAnIdleContextAndAsksARunningOneToStop) {
  GCTX* idle = table_->new_context();
  GCTX* running = table_->new_context();
  const double idle_id = idle->context_id();
  APPSRV_CTX::of(running)->running = 1;
  EXPECT_EQ(table_->abort_context(idle_id, nullptr), 1);
  EXPECT_EQ(table_->exists(idle_id), 0);
  EXPECT_TRUE(logged("Context " + std::to_string(static_cast<uint64_t>(idle_id)) + " aborted"));
  EXPECT_EQ(table_->abort_context(running->context_id(), nullptr), 1);
  EXPECT_TRUE(running->rt.outside_exit());  // asked to stop, still there
  EXPECT_EQ(table_->exists(running->context_id()), 1);
  EXPECT_EQ(table_->abort_context(running->context_id(), running), 0);  // its own context
  EXPECT_EQ(table_->abort_context(1.0, nullptr), 0);
  APPSRV_CTX::of(running)->running = 0;
}

// A context its request thread holds without running a request (taken, or
// ending after its reply) is that thread's to give back or end: the abort
// leaves it; once given back, the abort ends it.
TEST_F(CtxTable, AbortLeavesAContextItsRequestThreadHolds) {
  GCTX* held = table_->new_context();
  const double id = held->context_id();
  int status = 0;
  ASSERT_EQ(take(held, &status), held);
  EXPECT_EQ(table_->abort_context(id, nullptr), 1);
  EXPECT_EQ(table_->exists(id), 1);
  EXPECT_FALSE(held->rt.outside_exit());
  EXPECT_FALSE(logged("Context " + std::to_string(static_cast<uint64_t>(id)) + " aborted"));
  table_->release(id);
  EXPECT_EQ(table_->abort_context(id, nullptr), 1);
  EXPECT_EQ(table_->exists(id), 0);
  EXPECT_TRUE(logged("Context " + std::to_string(static_cast<uint64_t>(id)) + " aborted"));
}

// The context query over the loopback transport with the admin key: six
// texts per session context in id order (one whose request id reads -1 is
// left out), or, with an argument, the context of that id aborted (-197
// when there is none).
TEST_F(CtxTable, TheContextQueryListsTheContextsOrAbortsOne) {
  char dir[] = "/tmp/qn_ctxq_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string key_file = std::string(dir) + "/admin.key";
  {
    FILE* f = std::fopen(key_file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("QueryKey42\n", f);
    std::fclose(f);
  }
  ::chmod(key_file.c_str(), 0600);
  MRGCleanup();
  ASSERT_EQ(MRGStartup("Mrg", 0, ("adminkeyfile=" + key_file).c_str(), 1, "loop:ctx", "", "", 0, "", nullptr, nullptr,
                       nullptr),
            0);
  g_tick = 5000;
  GCTX* ann = table_->new_context();
  GCTX* bob = table_->new_context();
  GCTX* gone = table_->new_context();
  APPSRV_CTX::of(ann)->info_request_set("REQ-ANN", 5000);
  APPSRV_CTX::of(ann)->info_user_set("ANN                           ");
  APPSRV_CTX::of(ann)->info_task_path_set("Orders.Lines");
  APPSRV_CTX::of(bob)->info_request_set("REQ-BOB", 1000);
  APPSRV_CTX::of(bob)->info_user_set("BOB");
  APPSRV_CTX::of(bob)->running = 1;
  APPSRV_CTX::of(gone)->info_request_set("-1", 5000);
  table_->unload(ann);
  GCTX* asker = table_->new_context();
  APPSRV_CTX& q = *APPSRV_CTX::of(asker);
  q.info_request_set("REQ-Q", 5000);
  g_tick = 5000 + 3723000;  // 1 h 2 min 3 s later
  struct ANSWER {
    int32_t rc = 99, count = -1;
    double reply_id = 0;
    std::vector<std::string> texts;
    std::vector<RQ_CTX_ROW> rows;
  };
  // One query: the list, or (abort_id not 0) the end of that context.
  auto query = [&](double abort_id) {
    ANSWER a;
    const int32_t h = abort_id != 0
                          ? QNReqBuildQueryRequest(1, RQ_QUERY_CONTEXT_TERMINATE, "", "", "", 0, "", 0, "", abort_id)
                          : QNReqBuildQueryRequest(1, RQ_QUERY_CONTEXTS, "", "", "", 0, "", 0, "", asker->context_id());
    EXPECT_GE(h, 0);
    QNReqSetAdminKey(h, "QueryKey42");
    plat::thread sender([&] {
      int32_t result = 0;
      QNReqExecuteRequest(h, "loop:ctx", &a.rc, &result, nullptr, 0, &a.count, nullptr, 0);
    });
    int32_t rh = 0;
    EXPECT_EQ(MRGWaitRequest(&rh), 0);
    EXPECT_EQ(MRGRecvRequest(rh), 0);
    q.request_handle = rh;
    {
      std::lock_guard<std::mutex> g(q.reply_lock);
      q.reply_sent = 0;
    }
    appsrv_ctx_query_reply(q);
    sender.join(10000);
    QNReqGetReplyContext(h, &a.reply_id, nullptr, nullptr, nullptr);
    MRG_ARG item;
    for (int32_t i = 0; QNReqGetServiceRequestResult(h, i, &item); ++i) a.texts.emplace_back(item.data, item.length);
    RQ_CTX_ROW row;
    for (int32_t i = 0; QNReqGetQueryCtxResult(h, i, &row); ++i) a.rows.push_back(row);
    QNReqEndRequest(h);
    return a;
  };
  const ANSWER list = query(0);
  EXPECT_EQ(list.rc, 0);
  EXPECT_EQ(list.reply_id, -asker->context_id());
  auto id_text = [](GCTX* c) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", c->context_id());
    return std::string(b);
  };
  const std::vector<std::string> expected = {
      id_text(ann), "REQ-ANN", "Orders.Lines", "ANN", "U", "01:02:03",
      id_text(bob), "REQ-BOB", "",             "BOB", "R", "01:02:07",
      id_text(asker), "REQ-Q", "",             "",    "I", "01:02:03",
  };
  EXPECT_EQ(list.texts, expected);
  EXPECT_EQ(list.count, static_cast<int32_t>(expected.size()) / RQ_CTX_ROW_TEXTS);
  // The requester reads the same rows.
  ASSERT_EQ(list.rows.size(), 3u);
  EXPECT_EQ(list.rows[0].context_id, ann->context_id());
  EXPECT_EQ(list.rows[0].task_path, "Orders.Lines");
  EXPECT_EQ(list.rows[0].user, "ANN");
  EXPECT_EQ(list.rows[0].state, 'U');
  EXPECT_EQ(list.rows[1].request_id, "REQ-BOB");
  EXPECT_EQ(list.rows[1].state, 'R');
  EXPECT_EQ(list.rows[1].since, "01:02:07");
  EXPECT_EQ(list.rows[2].id, id_text(asker));
  // Aborting: an idle context ends; an unknown id answers -197.
  const double ann_id = ann->context_id();
  const ANSWER aborted = query(ann_id);
  EXPECT_EQ(aborted.rc, 0);
  EXPECT_TRUE(aborted.texts.empty());
  EXPECT_EQ(table_->exists(ann_id), 0);
  EXPECT_EQ(query(ann_id).rc, -197);
  EXPECT_EQ(query(ann_id + 1000).rc, -197);
  APPSRV_CTX::of(bob)->running = 0;
  std::remove(key_file.c_str());
  ::rmdir(dir);
}

// A request thread that works until it is interrupted at a safe point.
std::atomic<int> g_unwound{0};
void busy_request(void*) {
  struct NOTE {
    ~NOTE() { g_unwound.fetch_add(1); }
  } note;
  for (;;) plat::sleep_ms(5);
}

TEST_F(CtxTable, KillStopsTheRequestThreadAtASafePoint) {
  g_unwound = 0;
  struct CASE {
    int hard;
    bool context_left;
  } cases[] = {{0, true}, {1, false}};
  for (const auto& c : cases) {
    GCTX* s = table_->new_context();
    const double id = s->context_id();
    APPSRV_CTX* a = APPSRV_CTX::of(s);
    a->running = 1;
    a->request_thread = rqthread_create(&busy_request, nullptr, 3);
    ASSERT_GE(a->request_thread.load(), 0);
    const int32_t slot = a->request_thread.load();
    const int before = g_unwound.load();
    EXPECT_EQ(table_->kill_context(id, nullptr, c.hard), 1) << c.hard;
    for (int i = 0; i < 500 && g_unwound.load() == before; ++i) plat::sleep_ms(10);
    EXPECT_EQ(g_unwound.load(), before + 1) << c.hard;
    EXPECT_EQ(table_->exists(id), c.context_left ? 1 : 0) << c.hard;
    if (c.context_left) {
      EXPECT_EQ(a->killed.load(), 1);
      for (int i = 0; i < 500 && !rqthread_finished(slot); ++i) plat::sleep_ms(10);
      a->running = 0;
    }
  }
  // Not running: the kill aborts it.
  const double idle = table_->new_context()->context_id();
  EXPECT_EQ(table_->kill_context(idle, nullptr, 1), 1);
  EXPECT_EQ(table_->exists(idle), 0);
}

TEST_F(CtxTable, TheQueueSweepRemovesAtMostOneQueueEveryTenSeconds) {
  GCTX* s = table_->new_context();
  CTX_QUEUES::sweep_tick_reset();
  const int32_t before = CTX_QUEUES::count();
  CTX_QUEUES::wake(5001.0);  // posting makes a queue
  CTX_QUEUES::wake(5002.0);
  CTX_QUEUES::wake(s->context_id());
  EXPECT_EQ(CTX_QUEUES::count(), before + 3);
  CTX_QUEUES::lock();
  EVENT_Q* q = CTX_QUEUES::queue_of(5001.0, false);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->count(), 1);
  EVENT_REC rec{};
  q->event_at(0, rec);
  CTX_QUEUES::unlock();
  EXPECT_EQ(rec.code, CTX_EVENT_WAKE);
  EXPECT_EQ(rec.word[8], 'R');
  g_tick += 9999;
  CTX_QUEUES::sweep();
  EXPECT_EQ(CTX_QUEUES::count(), before + 3);  // nothing within 10 s
  g_tick += 1;
  CTX_QUEUES::sweep();
  EXPECT_EQ(CTX_QUEUES::count(), before + 2);
  CTX_QUEUES::sweep();
  EXPECT_EQ(CTX_QUEUES::count(), before + 2);  // a second sweep at once does nothing
  g_tick += 10000;
  CTX_QUEUES::sweep();
  EXPECT_EQ(CTX_QUEUES::count(), before + 1);
  g_tick += 10000;
  CTX_QUEUES::sweep();
  EXPECT_EQ(CTX_QUEUES::count(), before + 1);  // the context's own queue stays
  CTX_QUEUES::lock();
  EXPECT_NE(CTX_QUEUES::queue_of(s->context_id(), false), nullptr);
  CTX_QUEUES::unlock();
}

// The words a client command leaves for the browser client's reply, over
// the runtime's command road: "i-am-alive" sets the in-request word and
// clears the others, "unload" clears it; a control task is marked as the
// client's origin only when the context's tree holds it. The execution
// path of a task tree dump becomes the context's task path.
TEST_F(CtxTable, AClientCommandLeavesTheServersWordsInTheContext) {
  GCTX* s = table_->new_context();
  APPSRV_CTX* a = APPSRV_CTX::of(s);
  ASSERT_NE(a, nullptr);
  GCTX_USE use(s);
  a->second_word = 9;
  a->client_focus = 4;
  CLIENT_CMD alive;
  alive.kind = CMD_ALIVE;
  EXPECT_EQ(client_cmd_execute(s->ctl_stack(), alive), 0);
  EXPECT_EQ(a->in_request, 1);
  EXPECT_EQ(a->second_word, 0);
  EXPECT_EQ(a->client_focus, 0);
  CLIENT_CMD unload;
  unload.kind = CMD_UNLOAD;
  EXPECT_EQ(client_cmd_execute(s->ctl_stack(), unload), 0);
  EXPECT_EQ(a->in_request, 0);
  // A command for a task the context does not have clears the word again.
  EXPECT_EQ(client_cmd_execute(s->ctl_stack(), alive), 0);
  CLIENT_CMD missing;
  missing.kind = CMD_RECOMPUTE;
  missing.task_id = 77;
  EXPECT_EQ(client_cmd_execute(s->ctl_stack(), missing), CALL_NO_TASK);
  EXPECT_EQ(a->in_request, 0);

  // The entries as installed.
  const PRG_CALL_REQUEST_SERVICES pc = prg_call_request_services_set(PRG_CALL_REQUEST_SERVICES{});
  prg_call_request_services_set(pc);
  pc.second_word_set(&s->ctl_stack(), 3);
  pc.client_focus_set(&s->ctl_stack(), -1);
  EXPECT_EQ(a->second_word, 3);
  EXPECT_EQ(a->client_focus, -1);
  auto* node = new TASK_NODE;
  node->rt_task = new RT_TASK;
  node->rt_task->rt_id = 41;
  s->tree.levels_rebuild(s->tree.append_node(node, true));
  EXPECT_FALSE(pc.ctrl_task_mark(&s->ctl_stack(), 40));
  EXPECT_TRUE(a->client_origin.empty());
  EXPECT_TRUE(pc.ctrl_task_mark(&s->ctl_stack(), 41));
  EXPECT_TRUE(pc.ctrl_task_mark(&s->ctl_stack(), 41));
  EXPECT_EQ(a->client_origin, std::vector<int32_t>{41});
  // The main context has no server object: nothing is marked.
  EXPECT_FALSE(pc.ctrl_task_mark(&main_->ctl_stack(), 41));
  RT_TASK* rt = node->rt_task;
  node->rt_task = nullptr;
  s->tree.pop(false);
  delete rt;

  ASSERT_NE(run_server_services().exec_path_set, nullptr);
  run_server_services().exec_path_set(s, "Main/Orders/Lines");
  EXPECT_EQ(a->info().task_path, "Main/Orders/Lines");
}

// The clean-up called on a request thread (the process ends after it):
// that thread's request is answered -139 and its context dropped from the
// reply's point of view, every other request thread is asked to end and
// ends at its next safe point, and step 5 frees the contexts' event
// queues. Outside a started background server it is not server mode.
TEST_F(CtxTable, TheCleanUpOnARequestThreadAnswersItsRequestAndStopsTheOthers) {
  const CLEANUP_SERVER_SERVICES c = cleanup_server_services_set(CLEANUP_SERVER_SERVICES{});
  cleanup_server_services_set(c);
  ASSERT_NE(c.server_mode, nullptr);
  ASSERT_NE(c.end_context, nullptr);
  ASSERT_NE(c.stop_threads, nullptr);
  ASSERT_NE(c.event_queues_free, nullptr);
  EXPECT_FALSE(c.server_mode());

  g_unwound = 0;
  GCTX* other = table_->new_context();
  APPSRV_CTX* busy = APPSRV_CTX::of(other);
  busy->running = 1;
  busy->request_thread = rqthread_create(&busy_request, nullptr, 0);
  ASSERT_GE(busy->request_thread.load(), 0);
  const int32_t busy_slot = busy->request_thread.load();
  GCTX* failing = table_->new_context();
  APPSRV_CTX* mine = APPSRV_CTX::of(failing);
  std::thread t([&] {
    GCTX_USE use(failing);
    mine->running = 1;
    mine->request_thread = rqthread_self();
    c.end_context();
    c.stop_threads();
  });
  t.join();
  EXPECT_EQ(mine->running.load(), 0);
  {
    std::lock_guard<std::mutex> g(mine->reply_lock);
    EXPECT_EQ(mine->reply_sent, 1);
  }
  for (int i = 0; i < 500 && g_unwound.load() == 0; ++i) plat::sleep_ms(10);
  EXPECT_EQ(g_unwound.load(), 1);
  for (int i = 0; i < 500 && !rqthread_finished(busy_slot); ++i) plat::sleep_ms(10);
  EXPECT_TRUE(rqthread_finished(busy_slot));
  busy->running = 0;
  // The main thread's own context is never answered.
  c.end_context();

  CTX_QUEUES::wake(6001.0);
  CTX_QUEUES::wake(other->context_id());
  EXPECT_GE(CTX_QUEUES::count(), 2);
  c.event_queues_free();
  EXPECT_EQ(CTX_QUEUES::count(), 0);
  // Posting afterwards makes a queue again.
  CTX_QUEUES::wake(6001.0);
  EXPECT_EQ(CTX_QUEUES::count(), 1);
  c.event_queues_free();
}

// The final status pair of a response as the client receives it over the
// loopback transport: with the drop flag (or -138) -139 goes out as -138
// with -139 beside it, and a message-only answer with a second status
// becomes -138; without drop a successful answer carries no message. The
// id goes out negated when dropped, the sequence never.
TEST_F(CtxTable, TheFinalStatusPairReachesTheClient) {
  struct CASE {
    const char* name;
    int drop;
    int32_t rc, rc2;
    const char* message;
    int32_t want_rc, want_rc2;
    const char* want_message;
  } cases[] = {
      {"-139 dropped", 1, -139, 0, "", -138, -139, ""},
      {"-139 dropped with a text", 1, -139, 0, "Ended", -138, -139, "Ended"},
      {"-139 kept", 0, -139, 0, "", -139, 0, ""},
      {"-138 kept, -139 beside it", 0, -138, -139, "", -138, -139, ""},
      {"-138 kept with a text and a second status", 0, -138, 5, "Busy", -138, 5, "Busy"},
      {"text only, second status, dropped", 1, 0, 5, "Stopped", -138, 5, "Stopped"},
      {"text only, no second status, dropped", 1, 0, 0, "Note", 0, 0, "Note"},
      {"second status without a text, dropped", 1, 0, 5, "", 0, 5, ""},
      {"text only, second status, kept", 0, 0, 5, "Note", 0, 5, ""},
      {"plain success, dropped", 1, 0, 0, "", 0, 0, ""},
  };
  GCTX* s = table_->new_context();
  APPSRV_CTX* a = APPSRV_CTX::of(s);
  ASSERT_NE(a, nullptr);
  const double id = s->context_id();
  // The engine's own answer for a request thread that ends (-139 and drop);
  // run last, through answer_and_drop.
  const size_t rounds = std::size(cases) + 1;
  for (size_t i = 0; i < rounds; ++i) {
    const bool own = i == std::size(cases);
    const CASE c = own ? CASE{"answer_and_drop", 1, -139, 0, "", -138, -139, "The engine is ending"} : cases[i];
    SCOPED_TRACE(c.name);
    const int32_t h = QNReqBuildServiceRequestEx(1, id, 0, "App", "Prog", 0, RQ_FLAG_RESULTS, "ann", "", "", 5000,
                                                 0, 0, "loop:ctx", "App");
    ASSERT_GE(h, 0);
    int32_t status = 1, result = 1, sent = -1;
    char text[128] = "unset";
    plat::thread sender([&] {
      sent = QNReqExecuteRequest(h, "loop:ctx", &status, &result, nullptr, 0, nullptr, text, sizeof text);
    });
    int32_t rh = 0;
    ASSERT_EQ(MRGWaitRequest(&rh), 0);
    ASSERT_EQ(MRGRecvRequest(rh), 0);
    a->request_handle = rh;
    a->request_sequence = static_cast<int32_t>(7 + i);
    a->message = c.message;
    a->message_code = 0;
    {
      std::lock_guard<std::mutex> g(a->reply_lock);
      a->reply_sent = 0;
    }
    if (own) {
      a->running = 1;
      a->answer_and_drop("The engine is ending");
      EXPECT_EQ(a->running.load(), 0);
    } else {
      appsrv_send_response(*a, c.drop, c.rc, c.rc2);
    }
    sender.join(10000);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(status, c.want_rc);
    EXPECT_EQ(result, c.want_rc2);
    EXPECT_STREQ(text, c.want_message);
    double back = 0;
    int32_t sequence = 0, rc3 = 1;
    ASSERT_EQ(QNReqGetReplyContext(h, &back, &sequence, &rc3, nullptr), 0);
    EXPECT_EQ(back, c.drop ? -id : id);
    EXPECT_EQ(sequence, static_cast<int32_t>(7 + i));
    EXPECT_EQ(rc3, 0);
    // A response that is not 0 carries no results.
    MRG_ARG item{};
    if (c.want_rc != 0) {
      EXPECT_EQ(QNReqGetServiceRequestResult(h, 0, &item), 0);
    }
    QNReqEndRequest(h);
  }
  a->request_handle = -1;
}

TEST_F(CtxTable, SixteenThreadsNeverHoldOneContextTogether) {
  constexpr int kThreads = 16, kContexts = 50, kRounds = 10000;
  struct SLOT {
    GCTX* ctx;
    uint8_t token[RQ_TOKEN_SIZE];
    std::atomic<int> holder{-1};
  };
  std::vector<SLOT> slots(kContexts);
  for (auto& s : slots) {
    s.ctx = table_->new_context();
    table_->token(s.ctx->context_id(), s.token);
  }
  std::atomic<int> clashes{0}, takes{0};
  std::vector<plat::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t) * 7919u + 1);
      for (int round = 0; round < kRounds; ++round) {
        SLOT& s = slots[rng() % kContexts];
        int status = -1;
        GCTX* got = table_->take(s.ctx->context_id(), s.token, "ann", &status);
        if (!got) continue;  // still busy after the wait (the clock stands)
        int none = -1;
        if (!s.holder.compare_exchange_strong(none, t)) clashes.fetch_add(1);
        takes.fetch_add(1, std::memory_order_relaxed);
        s.holder.store(-1);
        table_->release(s.ctx->context_id());
      }
    });
  for (auto& th : threads) ASSERT_TRUE(th.join(600000));
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_EQ(takes.load(), kThreads * kRounds);
}

}  // namespace
