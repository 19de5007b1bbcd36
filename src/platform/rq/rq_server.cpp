// The server side: one registration per process, its queue of arriving
// calls, the requests taken by the engine (by handle) and their replies.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "platform/clock.h"
#include "platform/rq/rq_internal.h"
#include "platform/rq/rq_loop.h"

// The first outcome wins: done is tested under the call's mutex, so a failure that comes after an
// answer, or after another failure, changes nothing.
void RQ_CALL::fail(int32_t code, const char* text) {
  std::lock_guard<std::mutex> g(mutex);
  if (done) return;
  rc = code;
  message = text ? text : "";
  // A failed call carries the negated context of its own request, so 7 comes back as -7, while
  // MRGSendResponse stores the context the engine passes.
  reply_context = -context_id;
  done = true;
  answered.notify_all();
}

// Returns false when the time runs out with no outcome. The predicate covers an answer that came
// before the wait began as well as spurious wakeups. A timeout leaves the call as it was, so done
// stays false and a later answer can still be stored.
bool RQ_CALL::wait(int32_t timeout_ms) {
  std::unique_lock<std::mutex> g(mutex);
  return answered.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return done; });
}

namespace {

// A request taken by the engine: the call and the views the server calls
// hand out (argument entries over buffers the request owns).
struct TAKEN {
  RQ_CALL_PTR call;
  // Set by the first MRGRecvRequest. MRGGetRequestDetails refuses the handle until then, because
  // the argument view does not exist yet.
  bool received = false;
  char request_id[RQ_REQID_SIZE] = {};
  // buffers[i] owns the bytes that args[i].data points to, so both vectors must keep the same
  // length and order.
  std::vector<std::unique_ptr<char[]>> buffers;
  std::vector<MRG_ARG> args;
  std::vector<RQ_VALUE> results;
  // Filled only by MRGCopyOutArgs; without that call the reply carries no output arguments.
  std::vector<RQ_VALUE> out_args;
  bool has_reply_token = false;
  uint8_t reply_token[RQ_TOKEN_SIZE] = {};
  // The return value: the result added next after its flag was set, and
  // its position among the results (-1: none).
  bool return_value_next = false;
  int32_t return_value_at = -1;
};

struct PENDING {
  RQ_CALL_PTR call;
  uint64_t visible_at = 0;  // a slow requester's call arrives later
};

// The mutex guards all the fields below. MRGSendResponse and MRGCleanup release it before they
// lock a call's own mutex, so the two locks are not nested there.
struct SERVER {
  std::mutex mutex;
  std::condition_variable arrived;
  bool started = false;
  std::string loop_name;
  bool http = false;
  std::string admin_key;
  // Zero or a negative value means no limit.
  int32_t max_concurrent = 0;
  RQ_LIMITS limits;
  std::deque<PENDING> pending;
  // A map keeps its entries in place while others come and go, so the request id and argument
  // entries of one handle are not disturbed by other requests.
  std::map<int32_t, TAKEN> taken;
  int32_t next_handle = 1;
  // Cancels: each waiter notes the generation it started in. A cancel that
  // finds no waiter holds for the next wait, which a receiver may be just
  // about to begin.
  uint64_t cancel_generation = 0;
  int32_t waiters = 0;
  bool cancel_pending = false;
  // A counter rather than a flag: a waiter that wakes only after the server has been started again
  // still sees that its own run ended.
  uint64_t shutdown_generation = 0;
  int32_t state_code = 0;
  double state_context = 0;
  RQ_SERVER_APPS apps;
  // Reported once by the next MRGStartup, which clears it.
  int32_t start_fault = 0;
};

SERVER& server() {
  static SERVER* s = new SERVER;  // lives as long as the process; transports may call late
  return *s;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

// The admin key from a file that only its owner may read: false when the
// file is missing, readable by others or empty.
bool admin_key_read(const std::string& path, std::string& key) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  // The checks use the open descriptor, not the path, so they apply to the same file that is read
  // below. The mask 077 covers all group and other bits: mode 0600 passes, 0640 is refused. The
  // size limit lets the content fit the buffer.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_size > 4096) {
    ::close(fd);
    return false;
  }
  char buf[4097];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  // Trimming drops the line end that often closes a text file; a file of blanks only ends up empty
  // and counts as having no key.
  key = trim(std::string(buf, static_cast<size_t>(n)));
  return !key.empty();
}

bool key_equal(const std::string& a, const std::string& b) {
  // Constant time over the longer text; lengths differ: not equal.
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  // Starting at 1 for unequal lengths matters because the shorter text is padded with zeros: "ab"
  // against "ab" plus a zero byte would otherwise show no difference. Two empty texts compare
  // equal, so the caller has to rule out an empty key itself.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}

// The caller must hold the server mutex, and the pointer is good only until the handle is erased
// from the map.
TAKEN* taken_of(SERVER& s, int32_t handle) {
  auto it = s.taken.find(handle);
  return it == s.taken.end() ? nullptr : &it->second;
}

// Each value is copied with one extra zero byte, so it can also be read as a C string. The length
// leaves that byte out: "abc" takes a buffer of 4 and reports 3.
void args_view_build(TAKEN& t) {
  t.buffers.clear();
  t.args.clear();
  for (const auto& v : t.call->args) {
    auto buf = std::make_unique<char[]>(v.bytes.size() + 1);
    std::memcpy(buf.get(), v.bytes.data(), v.bytes.size());
    buf[v.bytes.size()] = '\0';
    MRG_ARG a;
    a.data = buf.get();
    a.length = static_cast<uint32_t>(v.bytes.size());
    a.type = v.type;
    t.args.push_back(a);
    // Moving the unique_ptr does not move the block it owns, so the data pointer stored above
    // stays valid, even when the vector grows.
    t.buffers.push_back(std::move(buf));
  }
}

bool has_line_end(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// The names of a list after its empty first item: false for a damaged list
// or a name holding a line end.
bool apps_copy(const APP_LIST* list, std::vector<std::string>& names) {
  names.clear();
  if (!list) return true;
  // The counts are checked before the items are touched. A list with a count of 0 may have a null
  // items pointer.
  if (list->count < 0 || list->count > list->capacity || (list->count > 0 && !list->items)) return false;
  // Starts at 1 to pass over the first item, so a count of 3 gives at most two names; null and
  // empty entries are skipped.
  for (int32_t i = 1; i < list->count; ++i) {
    const char* name = list->items[i];
    if (!name || !*name) continue;
    if (has_line_end(name)) return false;
    names.emplace_back(name);
  }
  return true;
}

}  // namespace

int32_t rq_server_submit(const RQ_CALL_PTR& call, bool admin_listener) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  if (!s.started) return RQ_ERR_NO_SERVER;
  if (call->admin()) {
    // On the HTTP transport an admin call must come in by the admin listener; on a loop transport
    // the key alone decides. With no key configured, admin calls are refused on both.
    const bool listener_ok = !s.http || admin_listener;
    if (!listener_ok || s.admin_key.empty() || !key_equal(call->admin_key, s.admin_key)) return RQ_ERR_NOT_ALLOWED;
  }
  // Waiting and taken calls count together: with a limit of 4, three pending and one taken refuse
  // the next. Calls still held back by their delay count too.
  if (s.max_concurrent > 0 && s.pending.size() + s.taken.size() >= static_cast<size_t>(s.max_concurrent))
    return RQ_ERR_BUSY;
  PENDING p;
  p.call = call;
  p.visible_at = call->delay_ms > 0 ? plat::ticks_ms() + static_cast<uint64_t>(call->delay_ms) : 0;
  s.pending.push_back(std::move(p));
  // A delayed call wakes the waiters as well, since one that sleeps until a later time must work
  // out a shorter sleep.
  s.arrived.notify_all();
  return RQ_OK;
}

std::string rq_server_loop_name() {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  return s.started ? s.loop_name : std::string();
}

void rq_server_state(int32_t* code, double* context_id) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  if (code) *code = s.state_code;
  if (context_id) *context_id = s.state_context;
}

RQ_SERVER_APPS rq_server_apps() {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  return s.apps;
}

// Keeps a code for the next MRGStartup, which returns it before looking at its arguments.
void rq_start_fault_set(int32_t code) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  s.start_fault = code;
}

RQ_LIMITS rq_server_limits() {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  return s.limits;
}

// Arguments, options and the key file are checked before a transport is started, and the shared
// state is written last, so a failed start leaves the server not started.
int32_t MRGStartup(const char* name, int32_t, const char* option_text, int32_t, const char* broker_address,
                   const char*, const char*, int32_t max_concurrent, const char*, const APP_LIST* app_list,
                   int32_t* shm_id, void (*)()) {
  if (shm_id) *shm_id = 0;
  {
    SERVER& s = server();
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.start_fault != 0) {
      const int32_t code = s.start_fault;
      s.start_fault = 0;
      return code;
    }
  }
  if (!name || !broker_address || !*broker_address) return RQ_ERR_BAD_ARGUMENT;
  RQ_SERVER_APPS apps;
  if (!apps_copy(app_list, apps.offered)) return RQ_ERR_BAD_ARGUMENT;
  apps.current = app_list ? app_list->current : 0;
  RQ_LIMITS limits;
  int32_t local_port = 0;
  std::string admin_address, key_file, engine;
  // Options: key=value;key=value
  std::string opts = option_text ? option_text : "";
  size_t at = 0;
  // The bound includes the size itself so that a closing ';' is harmless: for "maxargs=4;" the
  // second pass starts at 10, finds an empty item, and moves on to 11, which ends the loop.
  while (at <= opts.size()) {
    size_t end = opts.find(';', at);
    if (end == std::string::npos) end = opts.size();
    const std::string item = trim(opts.substr(at, end - at));
    at = end + 1;
    if (item.empty()) continue;
    // Only the first '=' splits the item, so a value may contain further ones.
    const size_t eq = item.find('=');
    if (eq == std::string::npos) return RQ_ERR_BAD_ARGUMENT;
    const std::string key = trim(item.substr(0, eq)), value = trim(item.substr(eq + 1));
    char* stop = nullptr;
    const long long n = std::strtoll(value.c_str(), &stop, 10);
    // The whole value must be a number above zero: "12x" and "0" both fail. The numeric options
    // then match no branch and end in the final else, as unknown keys do.
    const bool numeric = !value.empty() && stop && *stop == '\0' && n > 0;
    if (key == "admin") {
      admin_address = value;
    } else if (key == "adminkeyfile") {
      key_file = value;
    } else if (key == "engine" && !value.empty() && value.size() <= 64 &&
               value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.") ==
                   std::string::npos) {
      engine = value;
    } else if (key == "maxbody" && numeric) {
      limits.max_body = static_cast<size_t>(n);
    } else if (key == "maxargs" && numeric) {
      limits.max_args = static_cast<uint32_t>(n);
    } else if (key == "priority" && numeric && n <= 5) {
      // The load-balancing priority: kept for a broker that weighs
      // servers; the HTTP transport has none.
    } else if (key == "timeout" && numeric) {
      limits.requester_wait_ms = static_cast<int32_t>(n);
    } else if (key == "localport" && numeric && n <= 65535) {
      local_port = static_cast<int32_t>(n);
    } else {
      return RQ_ERR_BAD_ARGUMENT;
    }
  }
  std::string admin_key;
  // A key file that was named but cannot be used stops the start, instead of leaving a server that
  // refuses each admin call.
  if (!key_file.empty() && !admin_key_read(key_file, admin_key)) return RQ_ERR_BAD_ARGUMENT;

  SERVER& s = server();
  {
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.started) return RQ_ERR_STARTED;
  }
  const std::string address = broker_address;
  bool http = false;
  std::string loop_name;
  if (address.rfind("loop:", 0) == 0) {
    // "loop:test" gives the name "test"; a bare "loop:" is refused.
    loop_name = address.substr(5);
    if (loop_name.empty()) return RQ_ERR_BAD_ARGUMENT;
  } else {
    RQ_ADDR addr, admin;
    if (rqlib_parse_addr(address.c_str(), &addr) != 0) return RQ_ERR_BAD_ARGUMENT;
    // The localport option replaces the port given in the broker address.
    if (local_port != 0) addr.port = static_cast<uint16_t>(local_port);
    if (!admin_address.empty() && rqlib_parse_addr(admin_address.c_str(), &admin) != 0) return RQ_ERR_BAD_ARGUMENT;
    // The server mutex is not held here, because the rq_server_ functions lock the same mutex and
    // it is not recursive.
    const int32_t rc = rq_http_start(addr, admin_address.empty() ? nullptr : &admin, limits, engine);
    if (rc != 0) return rc;
    http = true;
  }
  // Until started is set, rq_server_submit turns calls away with RQ_ERR_NO_SERVER. Storing all
  // settings under the same lock means the first accepted call meets the complete configuration.
  std::lock_guard<std::mutex> g(s.mutex);
  s.started = true;
  // A cancel left over from before the start must not end the first wait of this run.
  s.cancel_pending = false;
  s.http = http;
  s.loop_name = loop_name;
  s.admin_key = admin_key;
  s.max_concurrent = max_concurrent;
  s.limits = limits;
  s.state_code = 0;
  s.state_context = 0;
  s.apps = std::move(apps);
  return RQ_OK;
}

// With a handle pointer this blocks until a call can be taken, a cancel or a shutdown; with a null
// pointer it is the cancel itself.
int32_t MRGWaitRequest(int32_t* handle) {
  SERVER& s = server();
  std::unique_lock<std::mutex> g(s.mutex);
  if (!handle) {
    if (s.waiters == 0) s.cancel_pending = true;
    // Waiters already inside hold the old number, so one cancel ends all of them. Later waiters
    // note the new number and are not affected by it.
    ++s.cancel_generation;
    s.arrived.notify_all();
    return RQ_OK;
  }
  *handle = 0;
  if (!s.started) return RQ_ERR_NOT_STARTED;
  if (s.cancel_pending) {
    // A held cancel is used up by one wait.
    s.cancel_pending = false;
    return RQ_ERR_CANCELLED;
  }
  const uint64_t cancel = s.cancel_generation, shutdown = s.shutdown_generation;
  ++s.waiters;
  // The destructor lowers the count on every way out. It is declared after the lock, so it runs
  // while the mutex is still held.
  struct WAITING {
    int32_t& n;
    ~WAITING() { --n; }
  } waiting{s.waiters};
  for (;;) {
    // Shutdown and cancel are tested before the queue, so they win over a call that is ready.
    if (s.shutdown_generation != shutdown || !s.started) return RQ_ERR_SHUTDOWN;
    if (s.cancel_generation != cancel) return RQ_ERR_CANCELLED;
    const uint64_t now = plat::ticks_ms();
    uint64_t next_visible = 0;
    // Scans in order of arrival and takes the first visible call, so a delayed one does not hold
    // up those behind it: at time 1000, an entry due at 1500 is passed over for a later one marked
    // 0.
    for (auto it = s.pending.begin(); it != s.pending.end(); ++it) {
      if (it->visible_at > now) {
        if (!next_visible || it->visible_at < next_visible) next_visible = it->visible_at;
        continue;
      }
      const int32_t h = s.next_handle++;
      if (s.next_handle <= 0) s.next_handle = 1;
      TAKEN& t = s.taken[h];
      // The call is copied before the erase, which invalidates the iterator. Both steps happen
      // under one lock, so the total that rq_server_submit compares with its limit never misses
      // this call.
      t.call = it->call;
      s.pending.erase(it);
      *handle = h;
      return RQ_OK;
    }
    // Sleeps no longer than to the earliest delayed call, 500 ms if it is due at 1500 and now is
    // 1000; with none delayed, until notified. Either way the loop checks everything again.
    if (next_visible)
      s.arrived.wait_for(g, std::chrono::milliseconds(next_visible - now));
    else
      s.arrived.wait(g);
  }
}

int32_t MRGRecvRequest(int32_t handle) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  TAKEN* t = taken_of(s, handle);
  if (!t) return RQ_ERR_BAD_HANDLE;
  if (t->call->gone.load()) {
    // The handle ends here; using it again gives RQ_ERR_BAD_HANDLE.
    s.taken.erase(handle);
    return RQ_ERR_CLIENT_GONE;
  }
  // A repeated call keeps the first view. Rebuilding it would free buffers the engine may hold
  // pointers to and undo any MRGExpandArg.
  if (!t->received) {
    t->received = true;
    std::snprintf(t->request_id, sizeof t->request_id, "%d", static_cast<int>(handle));
    args_view_build(*t);
  }
  return RQ_OK;
}

// The strings and argument entries are handed out as pointers, not copies. They must not be used
// once the handle has been answered or dropped by MRGCleanup. Each output pointer may be null.
int32_t MRGGetRequestDetails(int32_t handle, double* context_id, int32_t* session, char* request_id,
                             const char** application, const char** program, const char** text1, const char** text2,
                             MRG_ARG** args, int32_t* count, int32_t* grace_ms, int32_t* kind) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  TAKEN* t = taken_of(s, handle);
  if (!t || !t->received) return RQ_ERR_BAD_HANDLE;
  const RQ_CALL& c = *t->call;
  if (context_id) *context_id = c.context_id;
  if (session) *session = c.session;
  // Copies the full RQ_REQID_SIZE bytes whatever the text length, so the caller's buffer must be
  // that large.
  if (request_id) std::memcpy(request_id, t->request_id, RQ_REQID_SIZE);
  if (application) *application = c.application.c_str();
  if (program) *program = c.program.c_str();
  if (text1) *text1 = c.user.c_str();
  if (text2) *text2 = c.password.c_str();
  if (args) *args = t->args.empty() ? nullptr : t->args.data();
  if (count) *count = static_cast<int32_t>(t->args.size());
  if (grace_ms) *grace_ms = c.grace_ms;
  if (kind) *kind = c.kind;
  return RQ_OK;
}

int32_t MRGGetRequestToken(int32_t handle, uint8_t token[RQ_TOKEN_SIZE]) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  TAKEN* t = taken_of(s, handle);
  if (!t) return RQ_ERR_BAD_HANDLE;
  if (!t->call->has_token) return RQ_ERR_BAD_ARGUMENT;
  std::memcpy(token, t->call->token, RQ_TOKEN_SIZE);
  return RQ_OK;
}

int32_t MRGSetResponseToken(int32_t handle, const uint8_t token[RQ_TOKEN_SIZE]) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  TAKEN* t = taken_of(s, handle);
  if (!t || !token) return t ? RQ_ERR_BAD_ARGUMENT : RQ_ERR_BAD_HANDLE;
  std::memcpy(t->reply_token, token, RQ_TOKEN_SIZE);
  t->has_reply_token = true;
  return RQ_OK;
}

int32_t MRGAddResult(int32_t handle, const MRG_ARG* item) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  TAKEN* t = taken_of(s, handle);
  if (!t) return RQ_ERR_BAD_HANDLE;
  // A null data pointer is accepted only with length 0, which adds an empty value.
  if (!item || (item->length && !item->data)) return RQ_ERR_BAD_ARGUMENT;
  RQ_VALUE v;
  v.type = item->type;
  v.bytes.assign(item->data ? item->data : "", item->length);
  if (t->return_value_next) {
    // The index is taken before the push: with two results already stored, the return value lands
    // at 2. The flag is then cleared, so it marks one result only.
    t->return_value_at = static_cast<int32_t>(t->results.size());
    t->return_value_next = false;
  }
  t->results.push_back(std::move(v));
  return RQ_OK;
}

int32_t MRGSendResponse(int32_t handle, double context_id, int32_t sequence, int32_t rc, int32_t rc2, int32_t rc3,
                        const char* text) {
  SERVER& s = server();
  TAKEN t;
  {
    std::lock_guard<std::mutex> g(s.mutex);
    auto it = s.taken.find(handle);
    if (it == s.taken.end()) return RQ_ERR_BAD_HANDLE;
    // The entry leaves the map first, so of two answers to one handle the second gets
    // RQ_ERR_BAD_HANDLE. The handle is used up even when the requester turns out to be gone.
    t = std::move(it->second);
    s.taken.erase(it);
  }
  RQ_CALL& c = *t.call;
  if (c.gone.load()) return RQ_ERR_CLIENT_GONE;
  std::lock_guard<std::mutex> g(c.mutex);
  // The call may have been failed in the meantime; its first outcome stands.
  if (c.done) return RQ_ERR_CLIENT_GONE;
  c.reply_context = context_id;
  c.sequence = sequence;
  c.rc = rc;
  c.rc2 = rc2;
  c.rc3 = rc3;
  c.message = text ? text : "";
  c.results = std::move(t.results);
  c.return_value_at = t.return_value_at;
  c.out_args = std::move(t.out_args);
  c.reply_has_token = t.has_reply_token;
  std::memcpy(c.reply_token, t.reply_token, RQ_TOKEN_SIZE);
  // Set under the call's mutex together with the reply fields, so a thread released from
  // RQ_CALL::wait sees the complete reply.
  c.done = true;
  c.answered.notify_all();
  return RQ_OK;
}

int32_t MRGTestFlag(int32_t handle, uint32_t flag) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  TAKEN* t = taken_of(s, handle);
  if (!t) return RQ_ERR_BAD_HANDLE;
  // All bits asked for must be set: with flags 6, testing 4 gives 1 and testing 5 gives 0. Testing
  // 0 gives 0.
  return (t->call->flags & flag) == flag && flag != 0 ? 1 : 0;
}

int32_t MRGSetFlag(int32_t handle, uint32_t flag, int32_t on) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  TAKEN* t = taken_of(s, handle);
  if (!t) return RQ_ERR_BAD_HANDLE;
  if (on)
    t->call->flags |= flag;
  else
    t->call->flags &= ~flag;
  // Setting this flag arms the next MRGAddResult; clearing it before then disarms it.
  if (flag & RQ_FLAG_RETURN_VALUE) t->return_value_next = on != 0;
  return RQ_OK;
}

int32_t MRGExpandArg(int32_t handle, MRG_ARG* arg, uint32_t length) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  TAKEN* t = taken_of(s, handle);
  if (!t) return RQ_ERR_BAD_HANDLE;
  if (!arg || length > s.limits.max_body) return RQ_ERR_BAD_ARGUMENT;
  for (size_t i = 0; i < t->args.size(); ++i) {
    // Entries are matched by address, so the caller must pass the pointer it got from
    // MRGGetRequestDetails; a copy of the entry is refused.
    if (&t->args[i] != arg) continue;
    auto buf = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
    std::memset(buf.get(), 0, static_cast<size_t>(length) + 1);
    // Growing from 3 to 10 bytes keeps 3 and leaves 7 zeros; shrinking to 2 keeps the first 2.
    const uint32_t keep = arg->length < length ? arg->length : length;
    if (keep) std::memcpy(buf.get(), arg->data, keep);
    arg->data = buf.get();
    arg->length = length;
    // This frees the old buffer, so it has to follow the copy out of it. Data pointers the engine
    // saved earlier are no longer valid.
    t->buffers[i] = std::move(buf);
    return RQ_OK;
  }
  return RQ_ERR_BAD_ARGUMENT;  // not an entry of this request
}

int32_t MRGCopyOutArgs(int32_t handle) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  TAKEN* t = taken_of(s, handle);
  if (!t) return RQ_ERR_BAD_HANDLE;
  // Takes the arguments as they are now, including changes made in the buffers. A second call
  // replaces the first copy, and changes made after the last call do not reach the reply.
  t->out_args.clear();
  for (const MRG_ARG& a : t->args) {
    RQ_VALUE v;
    v.type = a.type;
    v.bytes.assign(a.data ? a.data : "", a.data ? a.length : 0);
    t->out_args.push_back(std::move(v));
  }
  return RQ_OK;
}

int32_t MRGNotifyStat(int32_t code, double context_id) {
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  if (!s.started) return RQ_ERR_NOT_STARTED;
  s.state_code = code;
  s.state_context = context_id;
  return RQ_OK;
}

int32_t MRGNotifyApps(const APP_LIST* app_list) {
  std::vector<std::string> names;
  if (!app_list || !apps_copy(app_list, names)) return RQ_ERR_BAD_ARGUMENT;
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  if (!s.started) return RQ_ERR_NOT_STARTED;
  // The list was read into a local first, so a damaged one leaves the old names in place. The
  // opened application is not touched.
  s.apps.offered = std::move(names);
  s.apps.current = app_list->current;
  return RQ_OK;
}

int32_t MRGNotifyOpenedApp(const char* application) {
  const std::string name = application ? application : "";
  SERVER& s = server();
  std::lock_guard<std::mutex> g(s.mutex);
  if (!s.started) return RQ_ERR_NOT_STARTED;
  // A null or empty name clears the opened application without consulting the offered list.
  if (!name.empty()) {
    bool offered = false;
    // Letter case is ignored, so "Sales" matches "SALES"; the caller's spelling is what gets
    // stored.
    for (const std::string& a : s.apps.offered) offered = offered || strcasecmp(a.c_str(), name.c_str()) == 0;
    if (!offered) return RQ_ERR_NOT_OFFERED;
  }
  s.apps.opened = name;
  return RQ_OK;
}

int32_t MRGCleanup() {
  SERVER& s = server();
  std::deque<PENDING> pending;
  std::map<int32_t, TAKEN> taken;
  bool http = false;
  {
    std::lock_guard<std::mutex> g(s.mutex);
    if (!s.started) return RQ_ERR_NOT_STARTED;
    s.started = false;
    ++s.shutdown_generation;
    // Both collections are swapped out under the lock and failed after it is released, so no
    // call's mutex is taken while the server is locked.
    pending.swap(s.pending);
    taken.swap(s.taken);
    http = s.http;
    s.http = false;
    s.loop_name.clear();
    s.admin_key.clear();
    s.apps = RQ_SERVER_APPS{};
    s.arrived.notify_all();
  }
  // Unanswered calls are failed before the transport stops, which releases threads blocked in
  // RQ_CALL::wait first.
  for (auto& p : pending) p.call->fail(RQ_ERR_DROPPED, loggw_error_text(RQ_ERR_DROPPED));
  for (auto& [h, t] : taken) t.call->fail(RQ_ERR_DROPPED, loggw_error_text(RQ_ERR_DROPPED));
  if (http) rq_http_stop();
  return RQ_OK;
}

int32_t MRGListenPort(int32_t admin) { return rq_http_port(admin != 0); }
