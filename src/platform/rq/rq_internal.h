// The library's inner types, shared by the server side, the requester side
// and the two transports.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rq/rq.h"

// A value that owns its bytes (an argument or result item on the wire).
struct RQ_VALUE {
  int8_t type = 0;
  std::string bytes;
};

// One request from a requester to the server, and its reply.
struct RQ_CALL {
  // ---- the request ----
  double context_id = 0;
  int32_t session = 0;
  std::string application, program, user, password;
  std::vector<RQ_VALUE> args;
  uint32_t flags = 0;
  int32_t kind = RQ_KIND_PROGRAM;
  // How long the requester waits for the reply (0: the library's setting).
  int32_t timeout_ms = 0;
  int32_t grace_ms = 0;
  bool has_token = false;
  uint8_t token[RQ_TOKEN_SIZE] = {};
  std::string admin_key;
  // A SOAP request over HTTP: its version (11 or 12; 0 for none).
  int32_t soap = 0;
  // A web-service request (communication type 6): the service's URL (empty
  // for every other request), and from its header object the operation's
  // namespace and the header text sent as it is under the envelope's Header.
  std::string url, ws_namespace, ws_header;
  // From the header object: the client certificate presented over https
  // (empty: none); the key is wiped with the call.
  RQ_CLIENT_CERT ws_cert;
  // The transport's faults: the requester is gone (its answer is lost); the
  // request reaches the server only after delay_ms.
  std::atomic<bool> gone{false};
  int32_t delay_ms = 0;

  // ---- the reply ----
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  int32_t rc = 0, rc2 = 0, rc3 = 0, sequence = 0;
  double reply_context = 0;
  std::string message;
  std::vector<RQ_VALUE> results, out_args;
  // The position of the return value among the results (the result added
  // right after the server set RQ_FLAG_RETURN_VALUE); -1 for none.
  int32_t return_value_at = -1;
  bool reply_has_token = false;
  uint8_t reply_token[RQ_TOKEN_SIZE] = {};

  // An admin request: only with the server's admin key.
  bool admin() const {
    return grace_ms != 0 || kind == RQ_KIND_QUERY || kind == RQ_KIND_TERMINATE ||
           (application == RQ_QUERY_APPLICATION && program == RQ_QUERY_PROGRAM);
  }
  // Ends the call with an answer of the library itself (no context).
  void fail(int32_t code, const char* text);
  // Waits for the reply, at most timeout_ms: false when none came.
  bool wait(int32_t timeout_ms);
};
using RQ_CALL_PTR = std::shared_ptr<RQ_CALL>;

// ---- the server side, for the transports ----
// Hands a call to the registered server: 0, or the code the requester gets
// at once (no server, busy, not allowed). Checks the admin key of admin
// calls (admin_listener: the call came through the admin listener, where
// the transport has one).
int32_t rq_server_submit(const RQ_CALL_PTR& call, bool admin_listener);
// The name of the loopback endpoint the server registered ("" for none).
std::string rq_server_loop_name();
// The last engine state reported (MRGNotifyStat).
void rq_server_state(int32_t* code, double* context_id);
// The applications the server offers and the open one (MRGNotifyApps,
// MRGNotifyOpenedApp).
RQ_SERVER_APPS rq_server_apps();
// The limits of the running server (defaults without one).
struct RQ_LIMITS {
  size_t max_body = 1 << 20;       // bytes of one request body
  uint32_t max_args = 4096;        // arguments of one request
  size_t max_header = 8192;        // bytes of one header value
  int32_t requester_wait_ms = 30000;
};
RQ_LIMITS rq_server_limits();

// ---- the HTTP transport ----
// Starts the listeners (addr, and admin when not empty): 0 or a code.
// engine: the engine's name its replies carry (X-QN-Engine), "" for none.
int32_t rq_http_start(const RQ_ADDR& addr, const RQ_ADDR* admin, const RQ_LIMITS& limits,
                      const std::string& engine = std::string());
void rq_http_stop();
int32_t rq_http_port(bool admin);
// Sends a call to an HTTP server and fills its reply: 0 when a reply came.
int32_t rq_http_execute(RQ_CALL& call, const RQ_ADDR& addr, int32_t timeout_ms);
int32_t rq_http_get_state(const RQ_ADDR& addr, int32_t* code, double* context_id);
int32_t rq_http_get_apps(const RQ_ADDR& addr, RQ_SERVER_APPS* out);
// The text of the applications' answer ("/qn/apps"), and back: one line
// "current=N", one "opened=NAME", then one "offered=NAME" per application.
std::string rq_apps_text(const RQ_SERVER_APPS& apps);
bool rq_apps_parse(const std::string& text, RQ_SERVER_APPS* out);
int32_t rq_http_ping(const RQ_ADDR& addr, int32_t timeout_ms);

// ---- the value codec of HTTP bodies ----
// count (32-bit), then per value: type (8-bit), length (32-bit), bytes;
// little-endian.
void rq_values_encode(const std::vector<RQ_VALUE>& values, std::string& out);
// Reads one list from data at *at: false with a reason for a damaged or
// oversized list (nothing is read past size).
bool rq_values_decode(const uint8_t* data, size_t size, size_t* at, uint32_t max_count,
                      std::vector<RQ_VALUE>& out, std::string& error);
// The request body of an HTTP call: its arguments.
bool rq_request_body_decode(const uint8_t* data, size_t size, const RQ_LIMITS& limits, std::vector<RQ_VALUE>& args,
                            std::string& error);
// The reply body for a requester: results then out-arguments.
bool rq_reply_body_decode(const uint8_t* data, size_t size, std::vector<RQ_VALUE>& results,
                          std::vector<RQ_VALUE>& out_args, std::string& error);

// Hexadecimal of a token and back (32 hex digits).
std::string rq_token_hex(const uint8_t token[RQ_TOKEN_SIZE]);
bool rq_token_parse(const std::string& hex, uint8_t token[RQ_TOKEN_SIZE]);

// ---- the HTTP mapping (rq_http_map.cpp) ----
using RQ_PAIRS = std::vector<std::pair<std::string, std::string>>;
struct RQ_HTTP_IN {
  std::string method, url;
  RQ_PAIRS headers;  // as received
  RQ_PAIRS query;    // the URL's arguments, decoded
  std::string body;
  bool admin_listener = false;
};
// Turns an HTTP request into a call: 0, or the HTTP status that refuses it
// (400 damaged, 403 admin on the wrong listener, 404 no such path, 413 too
// large) with its reason.
int rq_http_request_parse(const RQ_HTTP_IN& in, const RQ_LIMITS& limits, RQ_CALL& call, std::string& error);
struct RQ_HTTP_OUT {
  int status = 200;
  RQ_PAIRS headers;
  std::string body;
};
// The HTTP reply of an answered call. values: the requester takes the
// result items and out-arguments as a value list (Accept of the value
// type); otherwise the body is the reply body item.
void rq_http_reply_build(RQ_CALL& call, bool values, RQ_HTTP_OUT& out);
// A header name is a token; a value has no CR, LF or NUL.
bool rq_http_header_ok(const std::string& name, const std::string& value);
inline constexpr const char* RQ_HTTP_VALUES_TYPE = "application/x-qn-values";

// ---- SOAP over HTTP (rq_soap.cpp) ----
// Whether a Content-Type names a SOAP body (text/xml: 1.1,
// application/soap+xml: 1.2).
bool rq_soap_content_type(const std::string& type, bool* soap12);
// The envelope into the call's arguments (headers: type 19; the operation's
// parameters: text) and the operation's name: false with a reason for a
// damaged envelope, a document type declaration or too many arguments.
bool rq_soap_request_decode(const std::string& body, const RQ_LIMITS& limits, std::string* operation,
                            std::vector<RQ_VALUE>& args, std::string& error);
// The reply's envelope: returned headers, the out-arguments under
// "PROGRAMResponse", or a Fault for a failed call.
std::string rq_soap_reply_encode(const RQ_CALL& call, bool soap12);
// A web-service request's envelope (SOAP 1.1, the shape the server side
// reads): the header text and the header arguments (names holding
// "__in_header_" or "__inout_header_", as the element named by the rest)
// under Header; the operation (the program, in the namespace when there is
// one) under Body with the other arguments as its elements (a positional
// argument as "argN", N its position among them). False with a reason for
// a program or argument name that is not an XML name.
bool rq_soap_request_encode(const RQ_CALL& call, std::string* envelope, std::string& error);
// A web service's reply envelope into the call's reply: a Fault gives rc
// (its detail's "rc", else RQ_ERR_APPLICATION) and its text as message;
// otherwise rc 0 and the results: "return" first when the call asked for
// the return value (dropped when not), the operation's other elements in
// order (text, type 1), then the returned headers (type 19). False with a
// reason for a damaged envelope.
bool rq_soap_reply_decode(const std::string& body, RQ_CALL& call, std::string& error);
// POSTs a web-service request to its URL (through proxy, "HOST:PORT" or
// "http://HOST:PORT", when not empty) and reads its reply: 0 when a reply
// came.
int32_t rq_soap_execute(RQ_CALL& call, const std::string& proxy, int32_t timeout_ms);
