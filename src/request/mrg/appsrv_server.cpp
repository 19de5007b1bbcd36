// The server's start and stop, the receivers and the request loops.
#include "request/mrg/appsrv_server.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "base/core/rqthread.h"
#include "base/hooks/const_access.h"
#include "base/hooks/flwmtr.h"
#include "gui/frame/startup.h"
#include "gui/frame/startup_cmdline.h"
#include "platform/rq/rq.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/ctx_mgr.h"
#include "request/mrg/local_broker.h"
#include "request/mrg/notify_stat.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/prg_call.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/ini/ini_file.h"
#include "settings/srv_sections.h"
#include "settings/sys_sections.h"

namespace {

// A signal with a pending count: signalling counts one up; a wait consumes
// one at once when there is one.
class SIGNAL {
 public:
  void signal() {
    std::lock_guard<std::mutex> g(m_);
    ++pending_;
    cv_.notify_all();
  }
  // true when signalled within the time (negative: no limit).
  bool wait(int32_t ms) {
    std::unique_lock<std::mutex> l(m_);
    auto ready = [&] { return pending_ > 0; };
    if (ms < 0) {
      cv_.wait(l, ready);
    } else if (!cv_.wait_for(l, std::chrono::milliseconds(ms), ready)) {
      return false;
    }
    --pending_;
    return true;
  }
  bool test() {
    std::lock_guard<std::mutex> g(m_);
    if (pending_ == 0) return false;
    --pending_;
    return true;
  }
  void reset() {
    std::lock_guard<std::mutex> g(m_);
    pending_ = 0;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int32_t pending_ = 0;
};

struct SERVER_STATE {
  std::atomic<bool> started{false};
  SIGNAL stop;      // background: the receiver ended; the main loop stops
  SIGNAL pass;      // background: the main loop's idle pass is due now
  SIGNAL ready;     // single-context: a request is ready
  SIGNAL done;      // single-context: the request is done
  SIGNAL leaving;   // background: the main loop left for the shutdown
  std::atomic<int32_t> single_status{0};
  std::atomic<int32_t> single_handle{-1};
  std::atomic<int32_t> receiver{-1};
  std::atomic<bool> receiver_made{false};
  std::atomic<bool> receiver_ended{false};
  std::atomic<bool> in_hook{false};
  std::atomic<bool> stopping{false};
  // Background: the request threads started and not yet ended; the
  // shutdown waits for them before the process-wide tables go.
  std::mutex live_lock;
  std::condition_variable live_changed;
  int32_t live = 0;
  // The grace time of the termination that stops the server (ms), -1 when
  // none came.
  std::atomic<int32_t> grace_ms{-1};
};

SERVER_STATE& st() {
  static SERVER_STATE s;
  return s;
}

bool single_mode() { return env_globals().background_mode == 0; }

// How long the clean-up of a failing request thread waits for each other
// request thread to end.
constexpr int32_t kThreadStopWaitMs = 200;
// The shortest wait of the shutdown for the request threads to end, and
// the wait after those left were interrupted.
constexpr int32_t kThreadsEndMinMs = 5000;
constexpr int32_t kThreadsKillWaitMs = 1000;
// The background receiver's pause after the broker ended the server.
constexpr int32_t kTerminatedWaitMs = 3000;

// The request threads of the contexts whose requests run (read under the
// table's lock), the calling thread's left out.
std::vector<int32_t> running_request_threads() {
  std::vector<int32_t> slots;
  CTX_MGR* t = CTX_MGR::instance();
  if (!t) return slots;
  t->lock();
  GCTX* c = nullptr;
  uint32_t tick = 0;
  for (int more = t->first(&c, &tick, 1); more && c; more = t->next(&c, &tick, 1)) {
    APPSRV_CTX* a = APPSRV_CTX::of(c);
    const int32_t slot = a ? a->request_thread.load() : -1;
    if (slot >= 0 && slot != rqthread_self() && a->running.load()) slots.push_back(slot);
  }
  t->unlock();
  return slots;
}

std::string ini_text(const char* key) { return appsrv_setting("QUARN_ENV", key); }

bool has_line_end(const std::string& s) { return s.find_first_of(";\r\n") != std::string::npos; }

void wake_main() { CTX_QUEUES::wake(GCTX_DEFAULT_ID); }

// ---- background mode ----

void request_thread_started() {
  std::lock_guard<std::mutex> g(st().live_lock);
  ++st().live;
}

void request_thread_ended() {
  SERVER_STATE& s = st();
  std::lock_guard<std::mutex> g(s.live_lock);
  --s.live;
  s.live_changed.notify_all();
}

// ---- the crash report of a request thread ----

// A fault in a request thread of a server whose "SpecialCrashReport" is on
// writes the crash report before the process ends (it cannot go on after
// the fault). The fault signals and their handlers before the filter's.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_fault_before[std::size(kFaults)];
thread_local bool t_crash_report = false;

void request_fault(int sig, siginfo_t* info, void*) {
  if (t_crash_report) {
    t_crash_report = false;
    crash_report_record(info, "mrg_process_request_crash_report");
  }
  // The handler before takes the signal (the default one ends the process):
  // a fault meets it again as the instruction runs again, a signal sent
  // to the thread is raised again.
  for (size_t i = 0; i < std::size(kFaults); ++i)
    if (kFaults[i] == sig) sigaction(sig, &g_fault_before[i], nullptr);
  if (!info || info->si_code <= 0) raise(sig);
}

void request_fault_filter_install() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction a {};
    a.sa_sigaction = &request_fault;
    a.sa_flags = SA_SIGINFO;
    sigemptyset(&a.sa_mask);
    for (size_t i = 0; i < std::size(kFaults); ++i) sigaction(kFaults[i], &a, &g_fault_before[i]);
  });
}

// OpenSSL keeps state per thread (its error queue, its per-thread handlers)
// and frees it only at the thread's own end, which may come after the
// shutdown, no longer waiting for the thread, let the process exit: a
// request thread frees it itself before it is counted out. The library is
// only asked when it is loaded (a request that used no cryptography leaves
// it unloaded).
void crypto_thread_state_free() {
  void* lib = ::dlopen(QUARN_SONAME_CRYPTO, RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return;
  using STOP = void (*)();
  if (auto stop = reinterpret_cast<STOP>(::dlsym(lib, "OPENSSL_thread_stop"))) stop();
  ::dlclose(lib);
}

void request_thread(void* arg) {
  // Counted out last, after the thread gave its slot back and freed its
  // OpenSSL state: nothing of the engine runs on it after that.
  struct ENDED {
    ~ENDED() {
      crypto_thread_state_free();
      request_thread_ended();
    }
  } ended;
  pthread_setname_np(pthread_self(), "qn-request");
  t_crash_report = env_globals().special_crash_report != 0;
  auto* msg = static_cast<APPSRV_MSG*>(arg);
  try {
    process_request(msg);
  } catch (...) {
    // The processing catches what the request's work throws; what escapes
    // it leaves the request answered by the fatal exit or not at all.
    flwmtr_error(nullptr, "Request thread: %s", loggw_error_text(RQ_ERR_KILLED));
  }
  rqthread_exit();
}

void background_receiver(void*) {
  GCTX_USE use(gctx_default());
  int32_t handle = -1;
  int32_t rc;
  while ((rc = MRGWaitRequest(&handle)) == RQ_OK) {
    auto* msg = new APPSRV_MSG;
    msg->handle = handle;
    std::lock_guard<std::mutex> g(appsrv_request_lock());
    request_thread_started();
    const int slot = rqthread_create(&request_thread, msg, 0);
    if (slot < 0) {
      // No thread for it: answered at once, the request goes.
      request_thread_ended();
      if (MRGRecvRequest(handle) == RQ_OK)
        MRGSendResponse(handle, -1, 0, RQ_ERR_BUSY, 0, 0, loggw_error_text(RQ_ERR_BUSY));
      delete msg;
      continue;
    }
    msg->thread = slot;
  }
  if (rc != RQ_ERR_CANCELLED && rc != RQ_ERR_SHUTDOWN) {
    flwmtr_error(nullptr, "TarvixServer terminated : %s", loggw_error_text(rc));
    // The requests still running have a moment to answer before the main
    // loop shuts the server down; cut short when the main loop already
    // left (a termination's deadline).
    st().leaving.wait(kTerminatedWaitMs);
  }
  st().receiver_ended = true;
  st().stop.signal();
  st().pass.signal();
  rqthread_exit();
}

// Every context's request stopped, a browser program asked to end, the
// context deleted. The contexts are read under the table's lock only: a
// request thread may end its own context meanwhile.
void abort_all_contexts() {
  CTX_MGR* t = CTX_MGR::instance();
  if (!t) return;
  struct ONE {
    double id;
    int32_t thread;  // the request thread running its request, or -1
  };
  std::vector<ONE> all;
  t->lock();
  GCTX* c = nullptr;
  uint32_t tick = 0;
  for (int more = t->first(&c, &tick, 1); more && c; more = t->next(&c, &tick, 1)) {
    const APPSRV_CTX* a = APPSRV_CTX::of(c);
    const int32_t thread = a ? a->request_thread.load() : -1;
    all.push_back({c->context_id(), thread >= 0 && a->running.load() ? thread : -1});
  }
  t->unlock();
  for (const ONE& one : all) {
    if (one.thread >= 0) {
      // A running request's program is asked to stop (as the admin's end
      // does): its thread answers the request and ends the context itself.
      t->abort_context(one.id, nullptr);
      continue;
    }
    flwmtr_info(nullptr, "Appserver shutdown: Context %.0f aborted", one.id);
    t->abort_context(one.id, nullptr);
  }
}

}  // namespace

bool appsrv_is_stop_code(int32_t code) {
  for (int32_t c : APPSRV_STOP_CODES)
    if (c == code) return true;
  return false;
}

int32_t appsrv_priority(int32_t setting) {
  if (setting == 0) return 3;
  return setting < 1 ? 1 : setting > 5 ? 5 : setting;
}

std::string appsrv_setting(const char* section, const char* key) {
  char raw[1024];
  const int32_t n = ini_read(section, key, raw, static_cast<int32_t>(sizeof raw) - 1);
  std::string text(raw, static_cast<std::size_t>(n > 0 ? n : 0));
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

int32_t appsrv_max_concurrent(int32_t setting, bool single) {
  if (single) return 1;
  return setting == 0 ? -1 : setting;
}

void appsrv_broker_of(const char* name, APPSRV_PLAN* plan) {
  plan->kind = 1;
  plan->address = name ? name : "";
  const SERVER_DEF* def = name && *name ? server_lookup(nullptr, name) : nullptr;
  if (!def) return;
  plan->kind = def->type;
  plan->address = def->address ? def->address : "";
  plan->user = def->user ? def->user : "";
  plan->password = def->password ? def->password : "";
  const bool internal = def->name && strcasecmp(def->name, SERVER_INTERNAL_BROKER) == 0;
  if (def->type == SERVER_TYPE_SOAP || (internal && def->type != 5)) plan->kind = 1;
}

APPSRV_PLAN appsrv_plan() {
  APPSRV_PLAN p;
  const ENV_GLOBALS& k = env_globals();
  const bool single = single_mode();
  p.options = 2;
  if (single) p.options |= 0x40;
  if (k.requests_server_can_replace_ctl != 'N' && k.requests_server_can_replace_ctl != 'n') p.options |= 0x400;
  appsrv_broker_of(k.messaging_server, &p);
  if (local_broker_pid() != 0) {
    // The broker this engine launched forwards to the next port on the
    // loopback address.
    RQ_ADDR addr;
    const bool bare = !p.address.empty() && p.address.size() <= 5 &&
                      p.address.find_first_not_of("0123456789") == std::string::npos;
    uint32_t port = 0;
    if (bare)
      port = static_cast<uint32_t>(std::stoul(p.address));
    else if (rqlib_parse_addr(p.address.c_str(), &addr) == 0)
      port = addr.port;
    if (port == 0) port = 3300;
    if (port < 65535) p.address = "127.0.0.1:" + std::to_string(port + 1);
  }
  p.max_concurrent = appsrv_max_concurrent(k.max_concurrent_requests, single);
  GCTX* def = gctx_default();
  p.priority = appsrv_priority(def ? def->env.k.load_balancing_priority : 0);
  // The library's options: the admin listener and its key file (refused
  // when they hold a separator or a line end).
  std::string text = "priority=" + std::to_string(p.priority);
  const std::string admin = ini_text("AdminListener"), key = ini_text("AdminKeyFile");
  if (!admin.empty() && !has_line_end(admin)) text += ";admin=" + admin;
  if (!key.empty() && !has_line_end(key)) text += ";adminkeyfile=" + key;
  // The engine's name in its HTTP replies: its instance number, unique
  // among the engines of a cluster.
  text += ";engine=" + std::to_string(CTX_MGR::engine_instance());
  // "/LocalPort": the port the engine's listener binds on the address's
  // host. Behind a broker this engine launched the listener stays where
  // that broker forwards.
  p.local_port = appsrv_local_port_arg();
  if (!p.local_port.empty()) {
    const int32_t port = appsrv_local_port(p.local_port);
    if (port == 0)
      flwmtr_error(nullptr, "QUARN_COMMS: \"%s\" names no port: the listener keeps the port of \"%s\"",
                   p.local_port.c_str(), p.address.c_str());
    else if (local_broker_pid() != 0)
      flwmtr_error(nullptr, "QUARN_COMMS: %s is not used behind the local broker, which forwards to \"%s\"",
                   p.local_port.c_str(), p.address.c_str());
    else
      text += ";localport=" + std::to_string(port);
  }
  p.option_text = text;
  return p;
}

bool appsrv_started() { return st().started.load(); }

void server_start() {
  GCTX* def = gctx_default();
  if (!def) return;
  ENV_GLOBALS& k = env_globals();
  appsrv_apps_new();
  const APPSRV_PLAN p = appsrv_plan();
  if (!def->appsrv) def->appsrv_make();
  if (p.kind == 0) {
    st().started = true;
    server_stop(RQ_ERR_TRANSPORT);
    return;
  }
  {
    // The broker's name (message 2214): an information for the activity
    // log, where a windowless engine's shown message would be a failure.
    char text[256];
    const int n = const_text_get(2214, text, static_cast<int>(sizeof text) - 1);
    flwmtr_info(nullptr, "%.*s %s", n > 0 ? n : 0, text, k.messaging_server);
  }
  flwmtr_info(nullptr, "Starting Tarvix Server. Maximum concurrent requests : %u",
              static_cast<unsigned>(p.max_concurrent));
  appsrv_apps_fill();
  int32_t shm = 0;
  const int32_t rc = MRGStartup("Mrg", p.options, p.option_text.c_str(), p.kind, p.address.c_str(), p.user.c_str(),
                                p.password.c_str(), p.max_concurrent, k.filters, appsrv_apps(), &shm, nullptr);
  if (rc == RQ_OK) {
    st().started = true;
    return;
  }
  if (rc == RQ_ERR_NOT_STARTED || rc == -146 || rc == -142) {
    st().started = true;
    ctx_show_message(rc == RQ_ERR_NOT_STARTED ? 2170 : 2196, rc, def);
    server_stop(rc);
    return;
  }
  // Any other failure: tried again at the next event.
  flwmtr_error(nullptr, "The application server cannot register at \"%s\": %s", p.address.c_str(),
               loggw_error_text(rc));
}

bool appsrv_stopping() { return st().stopping.load(); }

void appsrv_stopping_set() { st().stopping.store(true); }

void appsrv_termination_grace_set(int32_t ms) {
  st().grace_ms.store(ms < 0 ? 0 : ms);
  st().stopping.store(true);
}

int32_t appsrv_request_threads_live() {
  std::lock_guard<std::mutex> g(st().live_lock);
  return st().live;
}

void appsrv_idle_pass_wake() { st().pass.signal(); }

bool appsrv_request_threads_wait(int32_t ms) {
  SERVER_STATE& s = st();
  std::unique_lock<std::mutex> l(s.live_lock);
  return s.live_changed.wait_for(l, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&] { return s.live == 0; });
}

namespace {

// The message of a stop code other than 0 and -1, shown with the code
// (single-context mode, and an engine without a window).
void server_stop_report(int32_t code) {
  struct ROW {
    int32_t code, message;
  };
  static constexpr ROW ROWS[] = {{-1115, 2213}, {-1114, 2212}, {RQ_ERR_TRANSPORT, 2206}, {-154, 2208},
                                 {RQ_ERR_STOPPED, 2198}, {RQ_ERR_SHUTDOWN, 2202}, {RQ_ERR_NO_SERVER, 2209}};
  int32_t message = 2199;
  for (const ROW& r : ROWS)
    if (r.code == code) message = r.message;
  ctx_show_message(message, code, gctx_default());
}

}  // namespace

int server_stop(int32_t code) {
  SERVER_STATE& s = st();
  if (!s.started.load()) return 0;
  s.stopping.store(true);
  request_loop_hook(0);
  GCTX* def = gctx_default();
  // Without a window nothing is left to run once the server stopped: the
  // frame ends whatever the code.
  const STARTUP_WINDOW_SERVICES& frame = startup_window_services();
  const bool windowless = !single_mode() || !(frame.windows_available && frame.windows_available());
  if ((code == -1 || windowless) && def) {
    bool browser = false;
    if (code == -1) appsrv_browser_end(def, &browser);
    // The exit reaches the frame's loop whatever the open application's
    // state left enabled.
    def->events.action_enable(28, true);
    def->events.action_post(28);
  }
  if (single_mode() && s.receiver_made.load()) {
    // The receiver's wait is cancelled; it ends after its last hand-over.
    MRGWaitRequest(nullptr);
    s.done.signal();
    for (int i = 0; i < 50 && !s.receiver_ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.receiver_made = false;
  }
  env_globals().activate_requests_server_work = 'N';
  MRGCleanup();
  appsrv_apps_delete();
  s.started = false;
  if (code != 0 && code != -1) {
    // A windowless engine ends with the stop: its message fails the exit
    // code in either mode.
    if (single_mode() || windowless)
      server_stop_report(code);
    else
      flwmtr_error(nullptr, "Application server stopped: %s", loggw_error_text(code));
  }
  return 1;
}

int32_t background_loop() {
  SERVER_STATE& s = st();
  if (env_globals().special_crash_report) request_fault_filter_install();
  s.stop.reset();
  s.pass.reset();
  s.leaving.reset();
  s.receiver_ended = false;
  const int slot = rqthread_create(&background_receiver, nullptr, 0);
  s.receiver = slot;
  if (slot < 0) return server_stop(-1);
  for (;;) {
    // A pass every 100 ms, and one at once when a termination set its
    // deadline.
    s.pass.wait(100);
    if (s.stop.test()) break;
    CTX_MGR* t = CTX_MGR::instance();
    if (t && t->idle_pass(&close_context) < 0) break;
  }
  // The receiver's wait is cancelled (and its pause after a failed wait
  // cut short); the requests still running get their replies before the
  // contexts go.
  s.leaving.signal();
  MRGWaitRequest(nullptr);
  for (int i = 0; i < 50 && !s.receiver_ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Background shutdown: aborting the contexts may take at most
  // "CtxMaxShutdownTime" seconds.
  GCTX* def = gctx_default();
  const int64_t limit = def ? static_cast<int32_t>(def->env.k.ctx_max_shutdown_time) : 0;
  if (limit != 0) {
    std::atomic<bool> finished{false};
    std::thread aborter([&finished] {
      abort_all_contexts();
      finished = true;
    });
    const int64_t ms = limit < 0 ? 500 : limit * 1000;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!finished.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!finished.load()) flwmtr_error(nullptr, "Appserver shutdown: the contexts did not end within %lld ms",
                                       static_cast<long long>(ms));
    // The thread is never killed from outside: it ends by itself.
    aborter.join();
  } else {
    abort_all_contexts();
  }
  // Every request thread ends before the library and the process-wide
  // tables go: waited for the termination's grace time, but at least
  // kThreadsEndMinMs. A thread past it is reported, and the process ends
  // without freeing anything under it.
  const int32_t grace = s.grace_ms.load();
  if (!appsrv_request_threads_wait(grace > kThreadsEndMinMs ? grace : kThreadsEndMinMs)) {
    // Those whose programs did not stop are interrupted at their next safe
    // point.
    for (int32_t slot : running_request_threads()) rqthread_kill(slot);
  }
  if (!appsrv_request_threads_wait(kThreadsKillWaitMs)) {
    const int32_t left = appsrv_request_threads_live();
    flwmtr_error(nullptr, "Appserver shutdown: %d request thread(s) still running; the engine ends without its clean-up",
                 static_cast<int>(left));
    std::fprintf(stderr, "quarn: the application server's shutdown left %d request thread(s) running\n",
                 static_cast<int>(left));
    std::fflush(stderr);
    std::_Exit(1);
  }
  return server_stop(-1);
}

namespace {

void single_receiver(void*) {
  SERVER_STATE& s = st();
  for (;;) {
    int32_t handle = -1;
    const int32_t rc = MRGWaitRequest(&handle);
    s.single_status = rc;
    s.single_handle = handle;
    s.ready.signal();
    wake_main();
    if (rc != RQ_OK) break;
    s.done.wait(-1);
    if (!s.started.load() || appsrv_is_stop_code(s.single_status.load())) break;
  }
  s.receiver_ended = true;
  rqthread_exit();
}

int32_t request_step() {
  SERVER_STATE& s = st();
  if (!s.ready.test()) return s.single_status.load() == RQ_OK ? 0 : s.single_status.load();
  const int32_t status = s.single_status.load();
  if (status != RQ_OK) return status;
  request_loop_hook(0);
  APPSRV_MSG* msg = new APPSRV_MSG;
  msg->handle = s.single_handle.load();
  const int32_t rc = process_request(msg);
  s.single_status = rc;
  request_loop_hook(1);
  s.done.signal();
  return rc;
}

// Single-context mode: what the engine does between requests, as the broker
// sees it: 6 while the frame's run state is 2 (an application open, its
// main program not running), else 4 while a task level runs under an owner
// (the application's main program), else 3. Nothing while the default
// context's first main task is a browser program. Only reported: the
// request loop stays in place (a move of the engine-state object would take
// it out, and no request would be taken until the state moved back).
void engine_state_report() {
  GCTX* def = gctx_default();
  if (!def) return;
  const TASK_DEF* first = def->tree.first_main_task();
  if (first && first->kind() == 'R') return;
  const int32_t state = app_run_state_get() == 2 ? 6 : def->tree.owner_level(def->tree.depth()) > 0 ? 4 : 3;
  notify_stat_report(state);
}

}  // namespace

void request_loop(GCTX* ctx) {
  SERVER_STATE& s = st();
  if (s.in_hook.exchange(true)) return;
  struct CLEAR {
    ~CLEAR() { st().in_hook = false; }
  } clear;
  if (!s.started.load()) {
    if (ctx && !ctx->is_default()) return;
    ENV_GLOBALS& k = env_globals();
    if (k.activate_requests_server != 'Y' && k.activate_requests_server != 'y') return;
    k.activate_requests_server_work = 'N';
    server_start();
    if (!s.started.load()) {
      // Tried again at the next event.
      k.activate_requests_server_work = 'Y';
      return;
    }
    k.activate_requests_server_work = 'Y';
    if (!single_mode()) {
      request_loop_hook(0);
      background_loop();
      return;
    }
    s.ready.reset();
    s.done.reset();
    s.single_status = 0;
    s.receiver_ended = false;
    s.receiver = rqthread_create(&single_receiver, nullptr, 0);
    s.receiver_made = s.receiver.load() >= 0;
    if (!s.receiver_made.load()) {
      server_stop(-1);
      return;
    }
  }
  if (!single_mode()) return;
  const int32_t rc = request_step();
  if (appsrv_is_stop_code(rc)) {
    server_stop(rc);
    return;
  }
  engine_state_report();
  // The idle pass at every cycle; it stops the server once a termination's
  // deadline has passed, or at once when the default context does not keep
  // its main program per application.
  if (CTX_MGR* t = CTX_MGR::instance()) {
    const int pass = t->idle_pass(&close_context);
    if (pass < 0) {
      t->set_deadline(0);
      server_stop(pass);
    }
  }
}

namespace {

// The clean-up on a thread other than the main one (a fatal error of a
// request thread; the process ends after it).
bool serving_threads() { return st().started.load() && !single_mode(); }

// The calling request thread's own request is answered -139 as its
// context goes.
void thread_context_end() {
  GCTX* ctx = gctx_current();
  if (!ctx || ctx->is_default()) return;
  if (APPSRV_CTX* a = APPSRV_CTX::of(ctx)) {
    if (a->running.load()) a->answer_and_drop("The engine is ending");
  }
}

// The receiver takes no further request and every other request thread is
// asked to end, each waited for a short time.
void threads_stop() {
  SERVER_STATE& s = st();
  s.stopping.store(true);
  if (s.started.load()) MRGWaitRequest(nullptr);
  const std::vector<int32_t> slots = running_request_threads();
  const int32_t wait = rqthread_kill_wait_set(kThreadStopWaitMs);
  for (int32_t slot : slots) rqthread_kill(slot);
  rqthread_kill_wait_set(wait);
}

}  // namespace

void appsrv_server_install() {
  request_loop_hook_set(&request_loop);
  notify_stat_server_stop_set([](int32_t code) { server_stop(code); });
  CLEANUP_SERVER_SERVICES c;
  c.server_mode = &serving_threads;
  c.end_context = &thread_context_end;
  c.stop_threads = &threads_stop;
  c.event_queues_free = &CTX_QUEUES::free_all;
  cleanup_server_services_set(c);
}
