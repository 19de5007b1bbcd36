// The requester side: requests built by handle, executed over the loopback
// transport or HTTP, their replies read back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>

#include "platform/rq/rq_internal.h"
#include "platform/rq/rq_loop.h"

namespace {

// Keeps the outgoing requests in one process-wide table and sends them by handle. A build function
// stores an RQ_CALL and returns its handle, the add and set functions fill it, and
// QNReqExecuteRequest sends it as a web-service, loopback or HTTP call. The reply lands in the
// same RQ_CALL, where the getters read it until QNReqEndRequest takes it out of the table. The
// table's mutex guards the handles, the default timeout and the pending loopback fault, while each
// call's own mutex guards its reply; the two are not held together.
struct REQUESTER {
  std::mutex mutex;
  std::map<int32_t, RQ_CALL_PTR> requests;
  // Starts at 1, so a handle can't be confused with the -1 of a failed build.
  int32_t next_handle = 1;
  int32_t timeout_ms = 30000;
  int32_t started = 0;
  RQ_LOOP_FAULT fault;
  bool fault_set = false;
};

REQUESTER& requester() {
  // Not deleted on purpose: a thread still running at process exit would otherwise use a destroyed
  // mutex and map.
  static REQUESTER* r = new REQUESTER;  // lives as long as the process
  return *r;
}

// Returns a shared reference, not a raw pointer: the table's lock is released on return, and the
// call must survive a QNReqEndRequest from another thread.
RQ_CALL_PTR request_of(int32_t handle) {
  REQUESTER& r = requester();
  std::lock_guard<std::mutex> g(r.mutex);
  auto it = r.requests.find(handle);
  return it == r.requests.end() ? nullptr : it->second;
}

int32_t request_add(RQ_CALL_PTR call) {
  REQUESTER& r = requester();
  std::lock_guard<std::mutex> g(r.mutex);
  const int32_t h = r.next_handle++;
  if (r.next_handle <= 0) r.next_handle = 1;
  r.requests[h] = std::move(call);
  return h;
}

void text_out(char* out, int32_t size, const std::string& text) {
  // Cuts the text to fit and always terminates it: "timeout" into 4 bytes gives "tim". A null
  // buffer or a size of 0 or less is left untouched.
  if (out && size > 0) std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

}  // namespace

void rq_loop_fault_set(const RQ_LOOP_FAULT& fault) {
  REQUESTER& r = requester();
  std::lock_guard<std::mutex> g(r.mutex);
  // Only one fault can be pending; a second one set before the next loopback send replaces the
  // first.
  r.fault = fault;
  r.fault_set = true;
}

int32_t QNReqStartup(const char* name, int32_t, int32_t* out) {
  if (out) *out = 0;
  if (!name) return RQ_ERR_BAD_ARGUMENT;
  REQUESTER& r = requester();
  std::lock_guard<std::mutex> g(r.mutex);
  // The count before the increment decides: the first start sees 0 and gets RQ_OK, later ones get
  // RQ_ERR_STARTED. A null name is refused before it counts.
  return r.started++ ? RQ_ERR_STARTED : RQ_OK;
}

int32_t QNReqSetSettings(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t requester_timeout, int32_t, int32_t) {
  REQUESTER& r = requester();
  std::lock_guard<std::mutex> g(r.mutex);
  // The setting comes in seconds and is kept in milliseconds, so 5 becomes 5000; 0 or less
  // restores 30000. It is read at execution, so it also reaches requests built earlier without a
  // timeout of their own.
  r.timeout_ms = requester_timeout > 0 ? requester_timeout * 1000 : 30000;
  return RQ_OK;
}

int32_t QNReqBuildServiceRequestEx(int32_t comm_type, double context_id, int32_t, const char* service,
                                   const char* program, int32_t, uint32_t flags, const char* user,
                                   const char* password, const char*, int32_t timeout_ms, int32_t, int32_t,
                                   const char*, const char* application) {
  if (!program || !*program) return -1;
  auto call = std::make_shared<RQ_CALL>();
  if (comm_type == RQ_COMM_WEB_SERVICE) {
    // A web service: HTTP or HTTPS to its URL, always waited for.
    const std::string url = service ? service : "";
    const size_t scheme = strncasecmp(url.c_str(), "http://", 7) == 0    ? 7
                          : strncasecmp(url.c_str(), "https://", 8) == 0 ? 8
                                                                         : 0;
    // A URL that is only the scheme has no host, and a blank or line break inside it would split
    // the HTTP request line.
    if (scheme == 0 || url.size() == scheme || url.find_first_of(" \t\r\n", 0) != std::string::npos) return -1;
    // A non-empty url marks the call as a web service: QNReqAddArg and QNReqExecuteRequest branch
    // on it.
    call->url = url;
    call->program = program;
    call->user = user ? user : "";
    call->password = password ? password : "";
    call->soap = 11;
    // The no-wait flag is removed because the reply is read in the same exchange, and the results
    // are requested whatever the caller passed.
    call->flags = (flags & ~RQ_FLAG_NO_WAIT) | RQ_FLAG_RESULTS;
    call->timeout_ms = timeout_ms > 0 ? timeout_ms : 0;
    return request_add(std::move(call));
  }
  // A dropped context is reported with a negative id, so a caller may hand one back here; it
  // becomes 0, the same as giving no context.
  call->context_id = context_id < 0 ? 0 : context_id;
  call->program = program;
  // A non-empty service name wins over application; a null or empty one falls back to it, and with
  // neither the name is empty.
  call->application = service && *service ? service : application ? application : "";
  call->user = user ? user : "";
  call->password = password ? password : "";
  call->flags = flags;
  call->delay_ms = 0;
  call->grace_ms = 0;
  // 0 leaves the choice to the library's setting at execution.
  call->timeout_ms = timeout_ms > 0 ? timeout_ms : 0;
  return request_add(std::move(call));
}

// Appends one positional argument, except that a type 3 value on a web-service call is taken apart
// as its header object and does not join the arguments. Null data is accepted only with length 0.
int32_t QNReqAddArg(int32_t handle, const MRG_ARG* arg) {
  RQ_CALL_PTR c = request_of(handle);
  if (!c) return RQ_ERR_BAD_HANDLE;
  if (!arg || (arg->length && !arg->data)) return RQ_ERR_BAD_ARGUMENT;
  if (!c->url.empty() && arg->type == 3) {
    // A web service's header object: the namespace, a NUL, the header
    // text; then, for a client certificate, a NUL, the certificate, a NUL
    // and its key.
    std::string bytes(arg->data ? arg->data : "", arg->length);
    // For "ns", NUL, "hdr", NUL, "CERT", NUL, "KEY" the separators are at 2, 6 and 11: the header
    // text is 6 - 2 - 1 = 3 bytes from 3, the certificate 11 - 6 - 1 = 4 bytes from 7, and the key
    // runs from 12 to the end.
    const size_t nul = bytes.find('\0');
    if (nul == std::string::npos) return RQ_ERR_BAD_ARGUMENT;
    c->ws_namespace = bytes.substr(0, nul);
    const size_t cert_at = bytes.find('\0', nul + 1);
    c->ws_header = bytes.substr(nul + 1, cert_at == std::string::npos ? std::string::npos : cert_at - nul - 1);
    // Cleared first, so a later header object without a certificate does not keep the earlier
    // one's.
    c->ws_cert = RQ_CLIENT_CERT{};
    int32_t rc = RQ_OK;
    if (cert_at != std::string::npos) {
      const size_t key_at = bytes.find('\0', cert_at + 1);
      // A certificate needs its key: a missing separator, an empty certificate or an empty key is
      // refused, and ws_cert stays empty.
      if (key_at == std::string::npos || key_at == cert_at + 1 || key_at + 1 == bytes.size()) {
        rc = RQ_ERR_BAD_ARGUMENT;
      } else {
        c->ws_cert.cert_pem = bytes.substr(cert_at + 1, key_at - cert_at - 1);
        c->ws_cert.key_pem = bytes.substr(key_at + 1);
      }
    }
    // The working copy may hold the private key, so the result is kept in rc and a refused
    // certificate also passes through this wipe.
    plat::secret_wipe(bytes);
    return rc;
  }
  // Built with the explicit length, so NUL bytes inside the data are kept.
  c->args.push_back(RQ_VALUE{arg->type, std::string(arg->data ? arg->data : "", arg->length)});
  return RQ_OK;
}

int32_t QNReqAddVar(int32_t handle, const char* name, const MRG_ARG* arg) {
  RQ_CALL_PTR c = request_of(handle);
  if (!c) return RQ_ERR_BAD_HANDLE;
  if (!name || !arg || (arg->length && !arg->data)) return RQ_ERR_BAD_ARGUMENT;
  // A name travels as its own type 0 item just before its value: "X" adds two items, an empty name
  // only the value. Both count towards the argument limit.
  if (*name) c->args.push_back(RQ_VALUE{0, std::string(name)});
  c->args.push_back(RQ_VALUE{arg->type, std::string(arg->data ? arg->data : "", arg->length)});
  return RQ_OK;
}

int32_t QNReqSetSession(int32_t handle, int32_t session, const uint8_t token[RQ_TOKEN_SIZE]) {
  RQ_CALL_PTR c = request_of(handle);
  if (!c) return RQ_ERR_BAD_HANDLE;
  c->session = session;
  // A null token withdraws one set earlier.
  c->has_token = token != nullptr;
  if (token) std::memcpy(c->token, token, RQ_TOKEN_SIZE);
  return RQ_OK;
}

int32_t QNReqSetAdminKey(int32_t handle, const char* key) {
  RQ_CALL_PTR c = request_of(handle);
  if (!c) return RQ_ERR_BAD_HANDLE;
  c->admin_key = key ? key : "";
  return RQ_OK;
}

int32_t QNReqBuildQueryRequest(int32_t, int32_t kind, const char*, const char*, const char*, int32_t, const char*,
                               int32_t, const char*, double context_id) {
  // Only the context listing and a context's end are served here.
  if (kind != RQ_QUERY_CONTEXTS && kind != RQ_QUERY_CONTEXT_TERMINATE) return -1;
  auto call = std::make_shared<RQ_CALL>();
  // Both kinds run the query program and count as admin calls, so the key must be set with
  // QNReqSetAdminKey before execution.
  call->application = std::string(RQ_QUERY_APPLICATION);
  call->program = std::string(RQ_QUERY_PROGRAM);
  call->kind = RQ_KIND_QUERY;
  call->flags = RQ_FLAG_RESULTS;
  if (kind == RQ_QUERY_CONTEXTS) {
    // The server reads any argument as the id of a context to abort.
    call->context_id = context_id < 0 ? 0 : context_id;
  } else {
    // The id to abort: the 8 bytes of the first argument, asked in a
    // context of its own.
    if (!(context_id > 0)) return -1;
    // The id goes as the raw bytes of the double in the machine's own order. The negated test
    // above also refuses a NaN.
    std::string bytes(sizeof context_id, '\0');
    std::memcpy(bytes.data(), &context_id, sizeof context_id);
    call->args.push_back(RQ_VALUE{6, bytes});
  }
  return request_add(std::move(call));
}

int32_t QNReqBuildTerminationRequest(const char*, int32_t, const char* admin_key, int32_t grace_ms) {
  auto call = std::make_shared<RQ_CALL>();
  call->application = std::string(RQ_QUERY_APPLICATION);
  call->program = std::string(RQ_TERMINATE_PROGRAM);
  call->kind = RQ_KIND_TERMINATE;
  // At least 1, because the HTTP side refuses a grace time below that.
  call->grace_ms = grace_ms > 0 ? grace_ms : 1;
  call->admin_key = admin_key ? admin_key : "";
  return request_add(std::move(call));
}

// The return code says whether the exchange worked; the server's own verdict is in status, so
// RQ_OK can come with a non-zero status. When sending fails, status repeats the returned code, and
// result and count are 0. A bad handle or null address returns before any output is written.
int32_t QNReqExecuteRequest(int32_t handle, const char* address, int32_t* status, int32_t* result, char* error_text,
                            int32_t error_size, int32_t* count, char* message, int32_t message_size) {
  RQ_CALL_PTR c = request_of(handle);
  if (!c) return RQ_ERR_BAD_HANDLE;
  if (!address) return RQ_ERR_BAD_ARGUMENT;
  REQUESTER& r = requester();
  int32_t timeout = 0;
  RQ_LOOP_FAULT fault;
  bool faulted = false;
  {
    std::lock_guard<std::mutex> g(r.mutex);
    timeout = c->timeout_ms > 0 ? c->timeout_ms : r.timeout_ms;
  }
  // A request is sent once; sending it again answers afresh.
  {
    // Clears the last reply under the call's lock, so old results or a done flag left over are not
    // taken for the new answer.
    std::lock_guard<std::mutex> g(c->mutex);
    c->done = false;
    c->results.clear();
    c->return_value_at = -1;
    c->out_args.clear();
    c->message.clear();
    c->rc = c->rc2 = c->rc3 = 0;
  }
  int32_t rc = RQ_OK;
  const std::string addr = address;
  if (!c->url.empty()) {
    // A web service: address is the HTTP proxy.
    rc = rq_soap_execute(*c, addr, timeout);
  } else if (addr.rfind("loop:", 0) == 0) {
    {
      std::lock_guard<std::mutex> g(r.mutex);
      // Taken and cleared under one lock, so a single send gets the fault. It is used up even when
      // that send then finds no server.
      if (r.fault_set) {
        fault = r.fault;
        faulted = true;
        r.fault_set = false;
      }
    }
    if (faulted) c->delay_ms = fault.delay_ms;
    // The size test matters when no server is registered: its name is then empty and would equal
    // the empty name of a bare "loop:".
    if (rq_server_loop_name() != addr.substr(5) || addr.size() == 5) {
      rc = RQ_ERR_NO_SERVER;
    } else {
      const bool no_wait = (c->flags & RQ_FLAG_NO_WAIT) != 0;  // read before the server may change the flags
      const bool gone = faulted && fault.client_gone;
      // Set before the submit, so the server sees the requester gone from the start. A refusal by
      // the submit still takes precedence over RQ_ERR_CLIENT_GONE.
      if (gone) c->gone.store(true);
      rc = rq_server_submit(c, false);
      if (rc == RQ_OK && gone) {
        rc = RQ_ERR_CLIENT_GONE;
      } else if (rc == RQ_OK && !no_wait && !c->wait(timeout)) {
        // Tells the server that nobody waits any more. Its shared reference keeps the call valid
        // for a late answer.
        c->gone.store(true);
        rc = RQ_ERR_TIMEOUT;
      }
    }
  } else {
    RQ_ADDR a;
    rc = rqlib_parse_addr(address, &a) == 0 ? rq_http_execute(*c, a, timeout) : RQ_ERR_BAD_ARGUMENT;
  }
  if (rc != RQ_OK) {
    text_out(error_text, error_size, loggw_error_text(rc));
    if (status) *status = rc;
    if (result) *result = 0;
    if (count) *count = 0;
    // The transport's own account of the failure, when it gave one.
    std::lock_guard<std::mutex> g(c->mutex);
    text_out(message, message_size, c->message);
    return rc;
  }
  // A call sent without waiting may still be unanswered here, and then shows the cleared values:
  // status 0 and no items.
  std::lock_guard<std::mutex> g(c->mutex);
  if (status) *status = c->rc;
  if (result) *result = c->rc2;
  // A context query counts its rows.
  const size_t items = c->results.size();
  if (count) *count = static_cast<int32_t>(c->kind == RQ_KIND_QUERY ? items / RQ_CTX_ROW_TEXTS : items);
  text_out(error_text, error_size, c->rc ? loggw_error_text(c->rc) : "");
  text_out(message, message_size, c->message);
  return RQ_OK;
}

// Folds the transport's code and the server's into one. Status is 0 for success, 1 for a failure
// without text and 2 for one with text: a reply code of 7 with "no rows" gives status 2 and code
// 7. On success code is the reply's second code and the message is emptied.
int32_t QNReqExecuteRequestEx(int32_t handle, const char* address, const char*, const char*, const char* alt_address,
                              const char*, const char*, int32_t* status, int32_t* code, char* error_text,
                              int32_t error_size, int32_t* count, char* message, int32_t message_size) {
  int32_t reply = 0, second = 0;
  char text[1024] = {};
  int32_t rc = QNReqExecuteRequest(handle, address ? address : "", &reply, &second, nullptr, 0, count, text, sizeof text);
  // Only a missing server leads to the second address. After a timeout the first server may
  // already be working on the request, and a resend could run it twice.
  if (rc == RQ_ERR_NO_SERVER && alt_address && *alt_address)
    rc = QNReqExecuteRequest(handle, alt_address, &reply, &second, nullptr, 0, count, text, sizeof text);
  int32_t failure = rc != RQ_OK ? rc : reply;
  std::string shown = text;
  if (rc != RQ_OK && shown.empty()) shown = loggw_error_text(rc);
  if (status) *status = failure == RQ_OK ? 0 : shown.empty() ? 1 : 2;
  if (code) *code = failure != RQ_OK ? failure : second;
  text_out(error_text, error_size, failure != RQ_OK ? loggw_error_text(failure) : "");
  text_out(message, message_size, failure != RQ_OK ? shown : "");
  return rc;
}

int32_t QNReqGetReplyContext(int32_t handle, double* context_id, int32_t* sequence, int32_t* rc3,
                             uint8_t token[RQ_TOKEN_SIZE]) {
  RQ_CALL_PTR c = request_of(handle);
  if (!c) return RQ_ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> g(c->mutex);
  if (context_id) *context_id = c->reply_context;
  if (sequence) *sequence = c->sequence;
  if (rc3) *rc3 = c->rc3;
  // Checked last: without a reply token the call returns RQ_ERR_BAD_ARGUMENT, but the context id,
  // sequence and rc3 are already written.
  if (token) {
    if (!c->reply_has_token) return RQ_ERR_BAD_ARGUMENT;
    std::memcpy(token, c->reply_token, RQ_TOKEN_SIZE);
  }
  return RQ_OK;
}

namespace {
// Returns 1 for an item and 0 for a bad handle, a null out or an index past the end, so a caller
// can count up until 0.
int32_t item_at(int32_t handle, int32_t index, MRG_ARG* out, bool results) {
  RQ_CALL_PTR c = request_of(handle);
  if (!c || !out || index < 0) return 0;
  std::lock_guard<std::mutex> g(c->mutex);
  auto& list = results ? c->results : c->out_args;
  if (static_cast<size_t>(index) >= list.size()) return 0;
  RQ_VALUE& v = list[static_cast<size_t>(index)];
  // Points into the call's own storage without a copy: it is valid only until the request is
  // executed again or ended.
  out->data = v.bytes.data();
  out->length = static_cast<uint32_t>(v.bytes.size());
  out->type = v.type;
  return 1;
}
}  // namespace

// Reads the reply's out-arguments, not the arguments added before sending.
int32_t QNReqGetServiceRequestArg(int32_t handle, int32_t index, MRG_ARG* out) {
  return item_at(handle, index, out, false);
}
int32_t QNReqGetServiceRequestResult(int32_t handle, int32_t index, MRG_ARG* out) {
  return item_at(handle, index, out, true);
}

int32_t QNReqGetQueryCtxResult(int32_t handle, int32_t row, RQ_CTX_ROW* out) {
  RQ_CALL_PTR c = request_of(handle);
  if (!c || row < 0) return 0;
  std::lock_guard<std::mutex> g(c->mutex);
  // Rows lie one after another in the flat result list, so a length that is no multiple of the row
  // size makes every row unreadable.
  if (c->kind != RQ_KIND_QUERY || c->results.size() % RQ_CTX_ROW_TEXTS != 0) return 0;
  const size_t first = static_cast<size_t>(row) * RQ_CTX_ROW_TEXTS;
  if (first >= c->results.size()) return 0;
  const RQ_VALUE* v = &c->results[first];
  for (int32_t i = 0; i < RQ_CTX_ROW_TEXTS; ++i)
    if (v[i].type != 1) return 0;
  // The id is a whole number; the state one letter.
  char* end = nullptr;
  const double id = std::strtod(v[0].bytes.c_str(), &end);
  // The whole text must be a number: "12x" stops at the x and is refused. The empty text needs its
  // own test, since there the end pointer already stands on the terminator.
  if (v[0].bytes.empty() || !end || *end != '\0' || v[4].bytes.size() != 1) return 0;
  // Filled only after all checks, so a refused row leaves out unchanged; a null out just tests
  // whether the row exists.
  if (out) {
    out->id = v[0].bytes;
    out->context_id = id;
    out->request_id = v[1].bytes;
    out->task_path = v[2].bytes;
    out->user = v[3].bytes;
    out->state = v[4].bytes[0];
    out->since = v[5].bytes;
  }
  return 1;
}

int32_t QNReqEndRequest(int32_t handle) {
  REQUESTER& r = requester();
  std::lock_guard<std::mutex> g(r.mutex);
  // Drops only the table's reference; a server still working on the call keeps it alive. Ending a
  // handle twice gives RQ_ERR_BAD_HANDLE.
  return r.requests.erase(handle) ? RQ_OK : RQ_ERR_BAD_HANDLE;
}

// Closes nothing: it only reports whether a server answers at the address. A positive port
// replaces the address's own, and any HTTP failure becomes RQ_ERR_NO_SERVER.
int32_t QNReqDisconnectMsgSrvr(const char* address, int32_t port) {
  if (!address) return RQ_ERR_BAD_ARGUMENT;
  const std::string a = address;
  if (a.rfind("loop:", 0) == 0) return rq_server_loop_name() == a.substr(5) ? RQ_OK : RQ_ERR_NO_SERVER;
  RQ_ADDR addr;
  if (rqlib_parse_addr(address, &addr) != 0) return RQ_ERR_BAD_ARGUMENT;
  if (port > 0) addr.port = static_cast<uint16_t>(port);
  int32_t code = 0;
  return rq_http_get_state(addr, &code, nullptr) == RQ_OK ? RQ_OK : RQ_ERR_NO_SERVER;
}

int32_t QNReqPing(const char* address, int32_t timeout_ms) {
  if (!address) return RQ_ERR_BAD_ARGUMENT;
  const std::string a = address;
  // Over loopback only the registered name is compared; nothing is sent and the timeout plays no
  // part.
  if (a.rfind("loop:", 0) == 0) return rq_server_loop_name() == a.substr(5) ? RQ_OK : RQ_ERR_NO_SERVER;
  RQ_ADDR addr;
  if (rqlib_parse_addr(address, &addr) != 0) return RQ_ERR_BAD_ARGUMENT;
  return rq_http_ping(addr, timeout_ms > 0 ? timeout_ms : 1000);
}

int32_t QNReqGetServerState(const char* address, int32_t* code, double* context_id) {
  if (!address) return RQ_ERR_BAD_ARGUMENT;
  const std::string a = address;
  if (a.rfind("loop:", 0) == 0) {
    if (rq_server_loop_name() != a.substr(5)) return RQ_ERR_NO_SERVER;
    // A loopback server lives in this process, so its state is read directly.
    rq_server_state(code, context_id);
    return RQ_OK;
  }
  RQ_ADDR addr;
  if (rqlib_parse_addr(address, &addr) != 0) return RQ_ERR_BAD_ARGUMENT;
  return rq_http_get_state(addr, code, context_id);
}

int32_t QNReqGetServerApps(const char* address, RQ_SERVER_APPS* out) {
  if (!address) return RQ_ERR_BAD_ARGUMENT;
  const std::string a = address;
  if (a.rfind("loop:", 0) == 0) {
    if (rq_server_loop_name() != a.substr(5)) return RQ_ERR_NO_SERVER;
    if (out) *out = rq_server_apps();
    return RQ_OK;
  }
  RQ_ADDR addr;
  if (rqlib_parse_addr(address, &addr) != 0) return RQ_ERR_BAD_ARGUMENT;
  return rq_http_get_apps(addr, out);
}
