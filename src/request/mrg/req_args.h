// REQ_ARGS: the arguments of the request running in a context, as the
// application sees them.
//
//   publish    the arguments into the context's parameter dictionary:
//              "QNARG1", "QNARG2" ... for positional ones, named ones under
//              their names, "QNARG0" the count; SOAP headers, "ReturnedHeaders",
//              "TRMCTX" and "SIGCTX" kept aside;
//   to_task    the arguments into the first task's parameters (past them,
//              its virtual variables), converted by each field's attribute;
//   from_task  the changed parameters written back into the argument list
//              (unchanged ones get type 21, null ones type 8) and the
//              task's result value built.
//
// The argument list is the broker library's (MRGGetRequestDetails); an
// argument that must grow is enlarged through MRGExpandArg when the request
// has a handle, otherwise in buffers this object owns until request_end; an
// argument that cannot grow comes back unchanged (type 21). The task side is
// reached through REQ_TASK (req_task_of_context answers it over the real
// task runtime; tests may give their own). Serialised objects (type 10)
// go to and from the context's Java objects through REQUEST_JAVA_SERVICES
// (req_java.h): a type-10 argument is read into an object reference of the
// context (params.owner), and a kind-5 caller's object result goes back
// serialised.
//
// One REQ_ARGS per context (APPSRV_CTX::args), used only by the thread that
// holds the context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "platform/rq/rq.h"
#include "settings/param_dict.h"

class GCTX;

// Argument types beyond those of rq.h.
inline constexpr int8_t RQ_ARG_NAME = 0;
inline constexpr int8_t RQ_ARG_TEXT = 1;
inline constexpr int8_t RQ_ARG_TEXT0 = 2;        // text padded with NUL bytes
inline constexpr int8_t RQ_ARG_BINARY = 3;
inline constexpr int8_t RQ_ARG_INTEGER = 4;      // 1, 2 or 4 bytes, signed
inline constexpr int8_t RQ_ARG_FLOAT = 5;
inline constexpr int8_t RQ_ARG_DOUBLE = 6;
inline constexpr int8_t RQ_ARG_LOGICAL = 7;      // 32-bit integer
inline constexpr int8_t RQ_ARG_NONE = 8;         // no value (null)
inline constexpr int8_t RQ_ARG_TEXT9 = 9;
inline constexpr int8_t RQ_ARG_SERIALISED = 10;  // a serialised Java object
inline constexpr int8_t RQ_ARG_SOAP_TEXT = 19;   // SOAP header, text
inline constexpr int8_t RQ_ARG_SOAP_BINARY = 20; // SOAP header, binary
inline constexpr int8_t RQ_ARG_UNCHANGED = 21;   // nothing returned

// Unwraps a "QN_HYPER_ARGS" text (the marker at both ends, compared without
// case): 1 and the inner text with \" \0 \\ \n \r resolved (any other
// backslash pair copied as it is) into out (room for length bytes), its
// length in out_length; 0 when not wrapped (out untouched, out_length =
// length).
int appsrv_hyper_args_unescape(const char* text, uint32_t length, char* out, uint32_t* out_length);

// The charset name (as XML and MIME name it) of a code page's converter
// name: "CP1250".."CP1258" and "CP874" are "windows-N", "CP932"
// "shift_jis", "CP936" "gbk", "CP949" "euc-kr", "CP950" "big5", other
// "CPn" "ibmN"; any other name in lower case ("ISO-8859-2" "iso-8859-2").
std::string appsrv_charset_name(const std::string& converter);

// One field of the request's first task, as the arguments see it.
struct REQ_FIELD {
  std::string name;
  char kind = 'V';       // 'R' a column of a data source, 'V' a virtual variable
  bool parameter = false;
  int32_t size = 0;      // value size in bytes (20: a decimal number)
  char attr = 'A';       // 'A', 'M', 'N', 'D', 'T', 'B', 'O', 'V' ...
  std::string picture;
  std::string range;     // a logical's range text ("Yes,No")
  int32_t translation = 0;  // 2: OEM
};

// A value handed to the request (the result expression's).
struct REQ_VALUE {
  char letter = 'N';     // 'A', 'N', 'D', 'T', 'B', 'O' ...
  std::string bytes;     // 'N': a NUM_TYPE (20 bytes); 'D'/'T': a NUM_TYPE of the day or second count
  bool null = false;
  // 'O': the BLOB's kind and first key (BLOB_KIND_COUNTED: an object
  // reference, key the handle number; bytes its text).
  uint8_t blob_kind = 0;
  uint32_t blob_key = 0;
};

// The task a request runs, seen through its fields. Field numbers are
// 0-based.
class REQ_TASK {
 public:
  virtual ~REQ_TASK() = default;
  virtual int32_t field_count() = 0;
  // The number of declared parameters.
  virtual int32_t param_count() = 0;
  virtual REQ_FIELD field(int32_t n) = 0;
  // The value buffer of field n (size bytes); binary fields ('O', 'V')
  // through blob_get / blob_set.
  virtual uint8_t* value(int32_t n) = 0;
  virtual std::string blob_get(int32_t n) = 0;
  virtual void blob_set(int32_t n, const void* data, size_t length) = 0;
  // Field n ('O', 'V') takes a copy of an object reference's descriptor
  // and text.
  virtual void ref_set(int32_t n, const BLOB_TYPE& ref) = 0;
  virtual bool null_get(int32_t n) = 0;
  virtual void null_set(int32_t n, bool null) = 0;
  virtual bool modified_get(int32_t n) = 0;
  virtual void modified_clear(int32_t n) = 0;
  // Field n gets its default value (RT::var_value_get).
  virtual void default_set(int32_t n) = 0;
  // A fresh count-only call-argument record with that count replaces the
  // task's.
  virtual void call_args_count_set(int32_t count) = 0;
  // The task's result expression evaluated: false when the task has none.
  virtual bool result_eval(REQ_VALUE* out) = 0;
  // The application and task name of the log lines ("APP.TASK").
  virtual std::string where() = 0;
};

class REQ_ARGS {
 public:
  REQ_ARGS();
  ~REQ_ARGS();
  REQ_ARGS(const REQ_ARGS&) = delete;
  REQ_ARGS& operator=(const REQ_ARGS&) = delete;

  // A request starts: its handle (-1 for a list the caller owns: a local
  // run or a test), argument list, flag word and kind. The result value of
  // the previous request is dropped; the SOAP headers, the context-control
  // values and the "SIGCTX" values stay with the context.
  void request_begin(int32_t handle, MRG_ARG* args, int32_t count, uint32_t flags, int32_t kind);
  // The reply was sent: no request under way, the list forgotten.
  void request_end();
  bool under_way() const { return running_; }

  // Publishes the arguments in params (the context's parameter
  // dictionary). linked: the context's first task is a linked task entry
  // (kind 1 with its first word set): no positional argument is published
  // and "QNARG0" is not set. The number of positional arguments counted
  // (in a SOAP request named values count too); -133 when a type-10
  // argument is refused ("AllowSerializedArguments" is not 'Y'), nothing
  // then published.
  int32_t publish(PARAM_DICT& params, bool linked);
  // Publishes and loads the arguments into the task's parameters and
  // virtual variables: 0, or -133 as publish.
  int32_t to_task(REQ_TASK& task, PARAM_DICT& params, bool linked);
  // Writes the changed parameters back into the argument list and builds
  // the result value, when the caller wants its arguments back (flag 1).
  void from_task(REQ_TASK& task, PARAM_DICT& params);

  // -133 when the list holds a type-10 argument that is refused
  // ("AllowSerializedArguments" not 'Y'): the request is answered so before
  // any task runs. Otherwise 0.
  int32_t screen() const;
  // Whether the request is refused for its context's "SIGCTX": the pair as
  // this request's arguments would leave it holds a previous value that is
  // not empty and differs from the current one. Read before any task runs
  // (the pair itself changes only when the arguments are published).
  bool sigctx_refused() const;
  // The runtime id of the task the arguments were loaded into (0: none yet
  // in this request); its end writes them back.
  int32_t bound_task = 0;

  // The result value (null when none): its bytes stay this object's until
  // the next request; the response adds it with flag 0x4000000.
  const MRG_ARG* result() const { return has_result_ ? &result_ : nullptr; }
  uint32_t flags() const { return flags_; }
  // The arguments as they are now.
  MRG_ARG* args() const { return args_; }
  int32_t count() const { return count_; }

  // SOAP header values (binary ones as BLOB_TYPE, 'O') and the
  // context-control values ("TRMCTX", "SIGCTX", 'A').
  PARAM_DICT soap_headers;
  PARAM_DICT control;
  std::string sigctx, sigctx_previous;
  // The comma-separated names of the SOAP headers the caller wants back.
  std::string returned_headers;
  // Adds to the reply of the request handle, for every name of
  // returned_headers whose "SOAP_" + name is in params: the name (type 0)
  // and its value (type 19: a text, or a BLOB's data) in UTF-8, trimmed of
  // white space at both ends.
  void returned_headers_add(int32_t handle, const PARAM_DICT& params) const;
  // A new session in the context: the SOAP headers, "ReturnedHeaders", the
  // context-control values and the "SIGCTX" pair of the one before are
  // forgotten, and its "SOAP_" parameters removed from params.
  void session_reset(PARAM_DICT& params);
  // Serialised arguments are taken ("AllowSerializedArguments" 'Y'); read
  // from the settings at each request_begin unless allow_serialised_set
  // fixed it.
  int allow_serialised = 0;
  void allow_serialised_set(bool on);
  // "SpecialSoapXmlHeader" (section QUARN_SPECIALS, on when it begins with
  // Y): a text of a SOAP request loaded into a BLOB field ('O', 'V') gets an
  // XML declaration naming the charset of the ANSI code page in front. Read
  // at each request_begin unless soap_xml_header_set fixed it.
  int soap_xml_header = 0;
  void soap_xml_header_set(bool on);

 private:
  bool soap() const { return (flags_ & RQ_FLAG_SOAP) != 0; }
  // Gives the argument a buffer of length bytes (old bytes kept, rest
  // zero): through the library when the request has a handle (false when
  // it refuses: past its cap), else in a buffer of this object that lives
  // until request_end.
  bool expand(MRG_ARG& arg, uint32_t length);
  void result_build(REQ_TASK& task, GCTX* ctx);
  void write_back(REQ_TASK& task, int32_t n, const REQ_FIELD& f, MRG_ARG& a);
  bool allow_serialised_given_ = false;
  bool soap_xml_header_given_ = false;

  int32_t handle_ = -1;
  MRG_ARG* args_ = nullptr;
  int32_t count_ = 0;
  uint32_t flags_ = 0;
  int32_t kind_ = 0;
  bool running_ = false;
  int32_t published_ = 0;  // arguments counted by the last publish
  std::vector<std::unique_ptr<char[]>> owned_;  // buffers of enlarged arguments (no handle)
  std::string result_bytes_;
  MRG_ARG result_{};
  bool has_result_ = false;
};

// The task side over the real runtime: the context's current task (its
// definition's fields, its runtime record's values and flags, its call
// arguments and result expression). Null when the context has no task.
std::unique_ptr<REQ_TASK> req_task_of_context(GCTX* ctx);
// Whether the context's current task is a linked task entry (kind 1 with
// its first word set).
bool req_task_linked(GCTX* ctx);

// The task runtime's side, on the request's thread:
// a task was loaded: while the context's request is under way and no task
// took its arguments yet, a task called with a count-only argument record
// is loaded with them (and bound: its end writes them back); the request's
// first task, when it is a linked task entry, only publishes the named ones.
void req_args_task_loaded(GCTX* ctx);
// The current task is about to close: the bound task writes its arguments
// back and builds the result value.
void req_args_task_closing(GCTX* ctx);
// Answers RUN_REQUEST_SERVICES (rt/run_table.h) whole: the two calls above
// around a task's load and close, the server's task path after each, and
// the engine state reported to the broker. Start-up, once.
void req_args_services_install();
