// The request-broker library: the engine's link to the clients that send it
// requests.
//
// Server side (MRG*): the engine registers once (MRGStartup), waits for
// requests (MRGWaitRequest), reads each one (MRGRecvRequest,
// MRGGetRequestDetails), builds the reply (MRGAddResult, MRGCopyOutArgs) and
// sends it (MRGSendResponse). Requester side (QNReq*): a program builds a
// request, adds arguments, executes it against an address and reads the
// results back.
//
// Two transports, chosen by the address:
//   "loop:NAME"               the loopback transport: an endpoint inside the
//                             process (tests; see rq_loop.h for its faults);
//   "HOST:PORT", "http://..." HTTP/1.1 (rq_http.cpp): the server listens on
//                             the given private address only.
//
// Results are 0 on success and a negative code otherwise; loggw_error_text
// gives each code's text.
//
// Admin requests (a termination grace time, the context query, abort and
// kill) are accepted only with the admin key the server was started with
// ("adminkeyfile=" of MRGStartup's option text; over HTTP also only on the
// admin listener). Without the key they are refused before the engine sees
// them (RQ_ERR_NOT_ALLOWED).
//
// Every context carries a 128-bit token; requests carry it back (HTTP: the
// cookie or the QNTOKEN parameter) and the engine compares it before it
// hands the context to a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wipe.h"
#include <string>
#include <vector>

// ---- codes ----
inline constexpr int32_t RQ_OK = 0;
inline constexpr int32_t RQ_ERR_CANCELLED = -1;        // a wait was cancelled
inline constexpr int32_t RQ_ERR_NOT_OFFERED = -35;     // an application the server does not offer
inline constexpr int32_t RQ_ERR_CLIENT_GONE = -32;     // the requester went away
inline constexpr int32_t RQ_ERR_BROKER_GONE = -34;     // no link to the broker
inline constexpr int32_t RQ_ERR_BAD_HANDLE = -101;     // no such request handle
inline constexpr int32_t RQ_ERR_BAD_ARGUMENT = -102;   // a bad argument to a call
inline constexpr int32_t RQ_ERR_NO_SERVER = -133;      // nothing answers at the address
inline constexpr int32_t RQ_ERR_TIMEOUT = -135;        // no answer in time
inline constexpr int32_t RQ_ERR_SHUTDOWN = -136;       // the server was cleaned up
inline constexpr int32_t RQ_ERR_APPLICATION = -137;    // the application reported an error
inline constexpr int32_t RQ_ERR_CONTEXT = -138;        // context lost or busy
inline constexpr int32_t RQ_ERR_KILLED = -139;         // the request was killed
inline constexpr int32_t RQ_ERR_NOT_ALLOWED = -143;    // an admin request without the key
inline constexpr int32_t RQ_ERR_DROPPED = -144;        // dropped at the server's cleanup
inline constexpr int32_t RQ_ERR_BUSY = -145;           // too many requests at once
inline constexpr int32_t RQ_ERR_DAMAGED = -147;        // a damaged or oversized request
inline constexpr int32_t RQ_ERR_STOPPED = -150;        // the broker stopped the server
inline constexpr int32_t RQ_ERR_SEQUENCE = -156;       // message out of sequence
inline constexpr int32_t RQ_ERR_PRIORITY = -200;       // thread priority refused
inline constexpr int32_t RQ_ERR_NOT_STARTED = -201;    // the library is not started
inline constexpr int32_t RQ_ERR_STARTED = -203;        // started already
inline constexpr int32_t RQ_ERR_TRANSPORT = -205;      // the transport failed

// The text of a code ("Unknown error %d" for a code without one).
const char* loggw_error_text(int32_t code);

// ---- arguments and result items ----
// One argument or result item: the value's bytes, their count and a type
// code (0 name entry, 1 text, 3 binary, 4 integer, 6 double, 7 logical, 8
// no value, 19/20 SOAP header, 21 nothing returned ...). The bytes belong to
// the request.
struct MRG_ARG {
  char* data = nullptr;
  uint32_t length = 0;
  int8_t type = 0;
};

// Request flags.
inline constexpr uint32_t RQ_FLAG_RESULTS = 1;          // the caller takes results back
inline constexpr uint32_t RQ_FLAG_SOAP = 4;             // a SOAP request
inline constexpr uint32_t RQ_FLAG_HTML = 8;             // an HTML request (a browser)
inline constexpr uint32_t RQ_FLAG_NO_WAIT = 16;         // the caller does not wait for the reply
inline constexpr uint32_t RQ_FLAG_RETURN_VALUE = 0x4000000;

// Kinds of a request (the kind word of MRGGetRequestDetails).
inline constexpr int32_t RQ_KIND_PROGRAM = 1;
inline constexpr int32_t RQ_KIND_QUERY = 9;       // the context query (admin)
inline constexpr int32_t RQ_KIND_TERMINATE = 10;  // a termination request (admin)

// Kinds of QNReqBuildQueryRequest that a server answers: the contexts of
// the server at host/port, and the end of one of its contexts.
inline constexpr int32_t RQ_QUERY_CONTEXTS = 9;
inline constexpr int32_t RQ_QUERY_CONTEXT_TERMINATE = 10;

// Program and application names of the context query.
inline constexpr const char* RQ_QUERY_APPLICATION = "_";
inline constexpr const char* RQ_QUERY_PROGRAM = "__TARVIXSERVER_QUERY__";
inline constexpr const char* RQ_TERMINATE_PROGRAM = "__TERMINATE__";

inline constexpr int32_t RQ_REQID_SIZE = 52;
inline constexpr int32_t RQ_TOKEN_SIZE = 16;

// ---- server side ----
// The applications a server offers, as the engine hands them to MRGStartup
// and MRGNotifyApps (the library reads it; the engine owns it): items
// holds capacity slots, of which the first count are texts (the first one
// empty, then the applications' names); current is the position (1-based)
// of the open application in the engine's configured list, 0 none.
struct APP_LIST {
  char** items = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
  int32_t current = 0;
};

// Registers the engine at the broker address. option_text holds
// "key=value" settings separated by ';': "admin=HOST:PORT" (the HTTP admin
// listener), "adminkeyfile=PATH" (a file of mode 0600 or stricter holding
// the admin key), "engine=NAME" (letters, digits, "-", "_" and "."; the
// name HTTP replies carry as X-QN-Engine), "maxbody=BYTES", "maxargs=N", "timeout=MS" (how long a
// requester waits), "priority=1..5" (the load-balancing priority),
// "localport=1..65535" (the port the HTTP listener binds on the address's
// host in place of the address's own port). app_list (may be null: none)
// is copied. The shared-memory id is always 0 and the start callback
// is never called (no COM activation here). 0 when registered; a code set
// with rq_start_fault_set (rq_loop.h) is answered once instead.
int32_t MRGStartup(const char* name, int32_t options, const char* option_text, int32_t server_kind,
                   const char* broker_address, const char* server_text, const char* password,
                   int32_t max_concurrent, const char* filters, const APP_LIST* app_list, int32_t* shm_id,
                   void (*start_callback)());
// Blocks until a request arrives and gives its handle. A null handle
// cancels the waits of other threads (they answer RQ_ERR_CANCELLED); the
// cleanup ends them with RQ_ERR_SHUTDOWN.
int32_t MRGWaitRequest(int32_t* handle);
// Reads the request: RQ_ERR_CLIENT_GONE when its requester is gone.
int32_t MRGRecvRequest(int32_t handle);
// The request's details; every out may be null. Texts and arguments stay
// valid until the response is sent; repeated calls give the same list.
int32_t MRGGetRequestDetails(int32_t handle, double* context_id, int32_t* session, char* request_id,
                             const char** application, const char** program, const char** text1,
                             const char** text2, MRG_ARG** args, int32_t* count, int32_t* grace_ms,
                             int32_t* kind);
// The context token the request carried: 0 and the 16 bytes, or
// RQ_ERR_BAD_ARGUMENT when it carried none.
int32_t MRGGetRequestToken(int32_t handle, uint8_t token[RQ_TOKEN_SIZE]);
// The token the reply hands back to the requester (a new context's).
int32_t MRGSetResponseToken(int32_t handle, const uint8_t token[RQ_TOKEN_SIZE]);
int32_t MRGAddResult(int32_t handle, const MRG_ARG* item);
// Sends the reply; the handle is dead afterwards. A negative context id
// tells the requester that the context is gone.
int32_t MRGSendResponse(int32_t handle, double context_id, int32_t sequence, int32_t rc, int32_t rc2, int32_t rc3,
                        const char* text);
// 1 when the flag is set, 0 when not, negative for a bad handle.
int32_t MRGTestFlag(int32_t handle, uint32_t flag);
int32_t MRGSetFlag(int32_t handle, uint32_t flag, int32_t on);
// Gives the argument a buffer of length bytes (the old bytes kept, the rest
// zero); the data pointer changes, read it again.
int32_t MRGExpandArg(int32_t handle, MRG_ARG* arg, uint32_t length);
// Copies the request's arguments as they are now into the reply, as the
// out-arguments the requester reads back.
int32_t MRGCopyOutArgs(int32_t handle);
// Engine state reported to the broker (the requester side reads it back
// through QNReqGetServerState).
int32_t MRGNotifyStat(int32_t code, double context_id);
// The applications offered from now on (the list is copied; RQ_ERR_BAD_ARGUMENT
// for a null list or a name holding a line end).
int32_t MRGNotifyApps(const APP_LIST* app_list);
// The open application: a name among those offered (without regard to
// case), or empty (null) for none; RQ_ERR_NOT_OFFERED for another name,
// which changes nothing.
int32_t MRGNotifyOpenedApp(const char* application);
// The last call: requests not yet answered get RQ_ERR_DROPPED, waits end
// with RQ_ERR_SHUTDOWN, the transports stop.
int32_t MRGCleanup();
// The port the HTTP transport listens on (admin: its admin listener); 0
// when there is none.
int32_t MRGListenPort(int32_t admin);

// ---- requester side ----
int32_t QNReqStartup(const char* name, int32_t version, int32_t* out);
// requester_timeout in seconds (0: 30 s); the other values are kept for the
// broker product and not used here.
int32_t QNReqSetSettings(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                         int32_t retries, int32_t requester_timeout, int32_t a10, int32_t server_timeout_on);
// The text of a code into buffer (language ignored).
void QNReqGetErrorText(int32_t code, int32_t language, char* buffer, int32_t size);
// Copies the description of a gateway kind ("name,version") into out: 1
// when the kind is known, 0 otherwise.
inline constexpr int QNREQ_GW_KIND_COUNT = 7;
int QNReqGetGwVersion(int kind, char* out, int32_t size);

// Communication type of a web service (SOAP over HTTP, rq_soap.cpp).
inline constexpr int32_t RQ_COMM_WEB_SERVICE = 6;

// A program request: handle or -1. The application at the server is
// service (the service's system) when it is not empty, else application.
// timeout_ms above 0: how long the execution waits for the reply (0: the
// library's setting). A web service (comm_type RQ_COMM_WEB_SERVICE): service
// is its URL ("http://" or "https://": -1 for another scheme), program the SOAP
// operation; the request always waits and takes its results back, and its
// execution's address is the HTTP proxy ("" for none).
int32_t QNReqBuildServiceRequestEx(int32_t comm_type, double context_id, int32_t reserved, const char* service,
                                   const char* program, int32_t priority, uint32_t flags, const char* user,
                                   const char* password, const char* routing, int32_t timeout_ms,
                                   int32_t reserved2, int32_t reserved3, const char* server_address,
                                   const char* application);
// A positional argument; on a web-service request an argument of type 3 is
// its header object (rq_ws_header_object).
int32_t QNReqAddArg(int32_t handle, const MRG_ARG* arg);
// The client certificate a web-service request presents over https: the
// certificate and its decrypted key in PEM form.
struct RQ_CLIENT_CERT {
  std::string cert_pem, key_pem;
  RQ_CLIENT_CERT() = default;
  RQ_CLIENT_CERT(const RQ_CLIENT_CERT&) = default;
  RQ_CLIENT_CERT& operator=(const RQ_CLIENT_CERT&) = default;
  ~RQ_CLIENT_CERT() { plat::secret_wipe(key_pem); }
};
// The bytes of a web-service request's header object: the operation's
// namespace and the header text put as they are under the envelope's
// Header ("" for none), and the client certificate (null or empty: none).
std::string rq_ws_header_object(const std::string& ns, const std::string& header_text,
                                const RQ_CLIENT_CERT* cert = nullptr);
// A named argument: a name entry followed by its value; an empty name adds
// the value alone (a positional argument, as QNReqAddArg).
int32_t QNReqAddVar(int32_t handle, const char* name, const MRG_ARG* arg);
// The session counter and the context token the request carries.
int32_t QNReqSetSession(int32_t handle, int32_t session, const uint8_t token[RQ_TOKEN_SIZE]);
// The admin key an admin request carries.
int32_t QNReqSetAdminKey(int32_t handle, const char* key);
// The context query (admin). kind RQ_QUERY_CONTEXTS: the contexts of the
// server, read with QNReqGetQueryCtxResult (the filter is not sent; the
// context id, when not -1, names the context the query runs in).
// kind RQ_QUERY_CONTEXT_TERMINATE: the context of context_id is aborted
// (its reply's status: 0, or -197 when the server has no such context).
// Handle, or -1 for another kind or a bad id.
int32_t QNReqBuildQueryRequest(int32_t comm_type, int32_t kind, const char* from, const char* to, const char* host,
                               int32_t port, const char* param, int32_t reserved, const char* filter,
                               double context_id);
// A termination request with a grace time (ms) in place of the option.
int32_t QNReqBuildTerminationRequest(const char* host, int32_t port, const char* admin_key, int32_t grace_ms);
// Sends the request to address and waits for the reply. status: the rc of
// the reply; result: rc2; count: the number of result items (query rows).
// The broker's own failure is the function's result (0 when a reply came).
int32_t QNReqExecuteRequest(int32_t handle, const char* address, int32_t* status, int32_t* result, char* error_text,
                            int32_t error_size, int32_t* count, char* message, int32_t message_size);
// The execution of a program request as a remote call sees it: sent to
// address, and to alt_address when nothing answers at address
// (RQ_ERR_NO_SERVER) and alt_address is not empty. The server words are
// the broker's own and not used by this library. status: 0 answered
// without error, 2 an error with its text in message, 1 an error without
// text; code: the library's failure, else the reply's status when it is
// not 0, else its second word (the program's result code). error_text:
// the code's text (empty for 0). The function's result is the library's
// own failure (0 when a reply came).
int32_t QNReqExecuteRequestEx(int32_t handle, const char* address, const char* word1, const char* word2,
                              const char* alt_address, const char* alt_word1, const char* alt_word2, int32_t* status,
                              int32_t* code, char* error_text, int32_t error_size, int32_t* count, char* message,
                              int32_t message_size);
// After the reply: the context id (negative when dropped), the sequence,
// the third status and the context token of the reply.
int32_t QNReqGetReplyContext(int32_t handle, double* context_id, int32_t* sequence, int32_t* rc3,
                             uint8_t token[RQ_TOKEN_SIZE]);
// The out-argument or result item of an index (from 0): 1 and the item
// (its bytes stay the request's), 0 past the end.
int32_t QNReqGetServiceRequestArg(int32_t handle, int32_t index, MRG_ARG* out);
int32_t QNReqGetServiceRequestResult(int32_t handle, int32_t index, MRG_ARG* out);
// A row of the context query: the six texts the server sends for each
// context, in this order.
struct RQ_CTX_ROW {
  std::string id;          // the context id ("%.0f")
  double context_id = 0;   // the same, as a number
  std::string request_id;  // the id of its last request
  std::string task_path;   // its current task path
  std::string user;        // the user it is bound to
  char state = 0;          // 'R' running, 'U' unloaded, 'I' idle
  std::string since;       // time since its last request started, hh:mm:ss
};
inline constexpr int32_t RQ_CTX_ROW_TEXTS = 6;
// Row n (from 0) of a context query's reply: 1 and the row, 0 past the end
// or when the reply's items are not such rows.
int32_t QNReqGetQueryCtxResult(int32_t handle, int32_t row, RQ_CTX_ROW* out);
int32_t QNReqEndRequest(int32_t handle);
// Drops the link to a messaging server: 0, or RQ_ERR_NO_SERVER when
// nothing answers there.
int32_t QNReqDisconnectMsgSrvr(const char* address, int32_t port);
// Whether a broker or server answers at address ("GET /qn/ping" over
// HTTP) within the time: 0, or RQ_ERR_NO_SERVER, RQ_ERR_TIMEOUT.
int32_t QNReqPing(const char* address, int32_t timeout_ms);
// The last engine state the server at address reported: 0 and the code.
int32_t QNReqGetServerState(const char* address, int32_t* code, double* context_id);
// The applications the server at address offers and the open one, as the
// engine last notified them (over HTTP: its admin listener).
struct RQ_SERVER_APPS {
  std::vector<std::string> offered;  // the names, in the engine's order
  int32_t current = 0;               // APP_LIST::current of the last list
  std::string opened;                // empty when none is open
};
int32_t QNReqGetServerApps(const char* address, RQ_SERVER_APPS* out);

// ---- library helpers ----
void rqlib_delay(int32_t ms);
int32_t rqlib_win95();
// The folder of the engine's own executable, with a trailing '/'.
int32_t rqlib_get_local_path(char* buffer, int32_t size);
// Parses "host:port", "host" or ":port" (an optional "http://" in front);
// 0 and the parts, RQ_ERR_BAD_ARGUMENT for a bad text.
struct RQ_ADDR {
  std::string host;
  uint16_t port = 0;
};
int32_t rqlib_parse_addr(const char* text, RQ_ADDR* addr);
// A line reader over a text file: the first line / the next one (without
// its end), 0 while a line is given, 1 at the end, -1 when the file is
// missing. Lines longer than size - 1 are cut; skip reads past the rest.
struct RQ_INI_READER;
int32_t rqlib_read_ini_first(const char* path, RQ_INI_READER** reader, char* line, int32_t size);
int32_t rqlib_read_ini_next(RQ_INI_READER* reader, char* line, int32_t size);
int32_t rqlib_skip_ini_entry(RQ_INI_READER* reader);
void rqlib_read_ini_close(RQ_INI_READER* reader);
// Writes a broker INI (mode 0600, replaced atomically; its folder, the
// user's own, is made 0700): "BrokerPort=HOST:PORT", "ServerPort=" the
// engine's own listener behind the broker (127.0.0.1 and the next port) and
// "BrokerPassword=". 0, RQ_ERR_BAD_ARGUMENT for a value holding a line end,
// or RQ_ERR_TRANSPORT.
int32_t rqlib_create_qnrb_ini(const char* path, const char* host, uint16_t port, const char* password);

// A new UUID text (version 4, from getrandom), 36 characters and a NUL.
void rq_uuid_generate(char out[37]);
// size bytes from getrandom: false when the kernel gives none.
bool rq_random(uint8_t* out, size_t size);
// Compares two tokens in constant time.
bool rq_token_equal(const uint8_t a[RQ_TOKEN_SIZE], const uint8_t b[RQ_TOKEN_SIZE]);

// ---- TCP (IPv4) ----
int32_t rqtcp_ini();
int32_t rqtcp_trm();
int32_t rqtcp_host_name(char* buffer, int32_t size);
// The host name's other form: the short name for a full one, else the
// full name (empty when there is none).
int32_t rqtcp_toggle_host_name(const char* host, char* buffer, int32_t size);
// The IPv4 address of a host (numeric or by name) in host byte order, 0
// when unknown.
uint32_t rqtcp_inet_addr(const char* host);
int32_t rqtcp_init_node_addr(const char* host, uint16_t port, void* sockaddr_in_out);
// A socket, or a negative code.
int32_t rqtcp_open_socket(int32_t reserved);
int32_t rqtcp_connect(int32_t socket, const char* address, int32_t timeout_ms);
int32_t rqtcp_close_socket(int32_t socket);
// Binds to host and the first free port of port_from..port_to (0..0: any);
// the port taken goes to out_port.
int32_t rqtcp_bind(int32_t socket, const char* host, uint16_t port_from, uint16_t port_to, uint16_t* out_port,
                   const char* reserved);
int32_t rqtcp_listen(int32_t socket, int32_t backlog);
int32_t rqtcp_accept(int32_t socket, int32_t timeout_ms, int32_t reserved, int32_t* out_socket);
// Waits until one of the sockets is readable: 0 and its index, or
// RQ_ERR_TIMEOUT.
int32_t rqtcp_select(int32_t count, const int32_t* sockets, int32_t read, int32_t timeout_ms, int32_t* ready,
                     int32_t flags);
// Bytes received (0 when the peer closed), or a negative code.
int32_t rqtcp_recv(int32_t socket, void* buffer, int32_t length, int32_t timeout_ms, int32_t reserved,
                   int32_t reserved2);
// All bytes sent: 0, or a negative code.
int32_t rqtcp_send(int32_t socket, const void* buffer, int32_t length, int32_t timeout_ms);

// Broker messages over a socket: a 4-byte code, acknowledged by the code
// with the high bit set.
int32_t mri_send_fast(int32_t socket, int32_t timeout_ms, int32_t code, int32_t reserved);
int32_t mri_recv_ack(int32_t socket, int32_t timeout_ms);

