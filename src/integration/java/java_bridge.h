// The Java bridge: one Java virtual machine per process (libjvm opened by
// path), the Java context of an evaluator (numbered object handles, the
// pending exception, the local references of one call), the conversions
// between value cells and Java values, and the operations the built-ins and
// the request road use.
//
// A Java object reaches the application only as an object reference: a
// BLOB of kind 3 whose first key is a handle number of the evaluator's
// Java context and whose data is "<class name> (ref#<n>)".
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/core/blob.h"

class EXP_CTX;
class GCTX;
struct EXP_CELL;

// Thrown inside the bridge when a Java exception became the context's
// pending exception; caught by the built-in frame. Never crosses a JNI frame.
struct JNIException {
  std::string text;
};

// ---- the virtual machine ---------------------------------------------------------

// The settings the machine is created from (section "QUARN_JAVA" and the
// environment).
struct JAVA_VM_SETTINGS {
  std::string java_home;  // the setting, else $JAVA_HOME, else /usr/lib/jvm/default-java
  std::string classpath;  // the setting "CLASSPATH"
  std::string jvm_args;   // the setting "JVM_ARGS"
  std::string serial_filter;  // the setting "JavaSerialFilter" (empty: the helper's default filter)
};

// What the creation would hand to JNI_CreateJavaVM: the library's path and
// the options in order ("-Djava.class.path=..." first, then the fixed
// safety properties, the engine's jar last on the class path, then the
// "JVM_ARGS" pieces). Warnings name JVM_ARGS options that turn a safety
// property back on.
struct JAVA_VM_PLAN {
  std::string library;
  std::string class_path;
  std::vector<std::string> options;
  std::vector<std::string> warnings;
};
JAVA_VM_PLAN java_vm_plan(const JAVA_VM_SETTINGS& settings, const char* env_classpath, const char* env_j2ee_home,
                          const std::string& engine_jar);
// "JVM_ARGS" cut at every blank (two blanks give an empty piece).
std::vector<std::string> java_split_options(const std::string& text);
// The engine's jar: quarn-java.jar beside the running executable.
std::string java_engine_jar();

// The status of the process's machine: 0 when it exists, else the status
// its creation failed with (remembered: a failed creation is not tried
// again in the process).
int32_t java_vm_status();

// The calling thread's JNI environment, attaching it at its first call
// (detached when the thread ends); null when there is no machine. Shows
// "Java Virtual Machine: Cannot be loaded (status: %d)" through the context
// when the machine cannot be had.
JNIEnv* java_thread_env(EXP_CTX* ctx);

// ---- the Java context ---------------------------------------------------------------

struct JAVA_HANDLE {
  jobject object;  // global reference
  int32_t number;
};

class JAVA_CTX {
 public:
  // The registry entries go to the owner's context of the making.
  explicit JAVA_CTX(EXP_CTX* owner);
  ~JAVA_CTX();
  JAVA_CTX(const JAVA_CTX&) = delete;
  JAVA_CTX& operator=(const JAVA_CTX&) = delete;

  JNIEnv* env = nullptr;  // the calling thread's, during one call
  EXP_CTX* owner() const { return owner_; }

  // Handles: numbers rise and are never reused. Each is an entry of the
  // context's registry of kind 3 (rt/task/obj_registry.h): the collection
  // at a task's close releases the handles no field holds.
  int32_t add_handle(jobject object);
  jobject object_of(int32_t number) const;
  int32_t remove_handle(int32_t number);
  int32_t find_handle(int32_t number) const;
  int32_t find_object(jobject object) const;
  int32_t remove_at(int32_t index);
  int32_t handle_count() const { return static_cast<int32_t>(handles_.size()); }
  int32_t last_number() const { return counter_; }

  // Local references of the current call.
  void track_local_ref(jobject ref);
  void release_local_refs();

  // Exceptions.
  bool has_exception() const { return pending_ != nullptr; }
  void check_exception();
  void drop_exception();
  int32_t exception_to_handle();
  std::string exception_text(bool with_stack);
  [[noreturn]] void throw_message(const std::string& message);

  // The code page of value texts: the evaluator's.
  std::string code_page() const;

 private:
  EXP_CTX* owner_;
  GCTX* registry_ctx_;
  int32_t counter_ = 0;
  std::vector<JAVA_HANDLE> handles_;
  jthrowable pending_ = nullptr;
  std::vector<jobject> locals_;
};

// The evaluator's Java context (made on first use, released with the
// evaluator).
JAVA_CTX& java_ctx_of(EXP_CTX& ctx);
// Releases the evaluator's Java context, if any.
void java_ctx_release(EXP_CTX& ctx);

// One Java call of an evaluator: gets the environment (null: no machine;
// the result cell is then FALSE in a logical cell, else the empty NULL alpha
// value), opens a local frame; the end pops it and releases the tracked
// references.
class JAVA_CALL {
 public:
  explicit JAVA_CALL(EXP_CTX& ctx, bool set_result = true);
  ~JAVA_CALL();
  JAVA_CALL(const JAVA_CALL&) = delete;
  JAVA_CALL& operator=(const JAVA_CALL&) = delete;
  bool ok() const { return jc_ != nullptr; }
  JAVA_CTX& jc() { return *jc_; }
  JNIEnv* env() { return jc_->env; }

 private:
  JAVA_CTX* jc_ = nullptr;
};

// ---- call helpers (each checks for a pending exception) ------------------------------

jclass java_find_class(JAVA_CTX& jc, const std::string& slash_name);
// The same, kept process-wide as a global reference (the static members'
// built-ins, called again and again with one class).
jclass java_find_class_cached(JAVA_CTX& jc, const std::string& slash_name);
jvalue java_call_method(JAVA_CTX& jc, jobject object, const char* name, const char* sig, const std::string& ret,
                        const jvalue* args, bool class_from_get_class);
jclass java_get_class(JAVA_CTX& jc, jobject object);
std::string java_class_name_of(JAVA_CTX& jc, jobject object);
jobject java_new_object(JAVA_CTX& jc, const std::string& class_name, const char* sig, const jvalue* args);
// "class.member" split at the last '.' (class in slash form); without '.',
// an empty class.
void java_split_member(const std::string& text, std::string* class_part, std::string* member);
// Member ids, cached process-wide per class, kind, name and signature. The
// cache holds its classes by weak global reference: it never keeps a class
// loaded, and the entries of an unloaded class match no class again (they
// are dropped when their key is next filled). A lookup that fails is not
// kept; the exception is checked (JNIException).
jmethodID java_method_id(JAVA_CTX& jc, jclass cls, const char* name, const char* sig, bool is_static);
jfieldID java_field_id(JAVA_CTX& jc, jclass cls, const char* name, const char* sig, bool is_static);
struct JAVA_ID_CACHE_STATS {
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t dropped = 0;  // entries whose class was unloaded
  std::size_t entries = 0;
};
JAVA_ID_CACHE_STATS java_id_cache_stats();

// ---- values --------------------------------------------------------------------------

// The argument block of one call: the parameters of a signature converted
// from the argument cells.
class JAVA_SIG {
 public:
  JAVA_SIG(const std::string& signature, EXP_CELL* first, int32_t count, JAVA_CTX& jc);
  const jvalue* values() const { return values_.empty() ? nullptr : values_.data(); }
  const std::string& return_type() const { return ret_; }
  int32_t null_count() const { return nulls_; }

 private:
  std::vector<jvalue> values_;
  std::vector<std::string> types_;
  std::string ret_;
  int32_t nulls_ = 0;
};

jvalue java_arg_convert(const std::string& type, EXP_CELL& cell, JAVA_CTX& jc, int32_t number);
void java_result_convert(const std::string& type, jvalue raw, bool keep_ref, EXP_CELL& result, JAVA_CTX& jc);
// Removes a final "*P" or "*p"; true when it was there.
bool java_sig_keep_ref(std::string& signature);
void java_object_result(EXP_CELL& result, int32_t number, JAVA_CTX& jc);
void blob_cell_make(EXP_CELL& cell, const char* data, uint32_t length, int32_t number);
bool cell_is_object_ref(const EXP_CELL& cell);
int32_t cell_handle_number(const EXP_CELL& cell);
void java_result_empty(EXP_CELL& cell);

std::string java_string_to_text(JAVA_CTX& jc, jstring s);
std::string java_chars_to_text(JAVA_CTX& jc, const jchar* chars, int32_t count);
std::u16string java_text_to_utf16(JAVA_CTX& jc, const char* text, int32_t length);

// ---- serialisation (the request road) ------------------------------------------------

// The longest serialised object java_deserialize reads.
inline constexpr int32_t JAVA_SERIAL_MAX = 1 << 20;
// A new object reference for the bytes (its descriptor into *out, true), or
// false with the exception pending.
bool java_deserialize(EXP_CTX& ctx, const uint8_t* bytes, int32_t count, BLOB_TYPE* out);
// The object's bytes as a plain BLOB into *out (left zeroed on failure).
void java_serialize(EXP_CTX& ctx, BLOB_TYPE* out, const BLOB_TYPE& ref);
// A new "java.lang.String" object of the text (the context's code page)
// as java_deserialize gives its reference; false with the exception pending.
bool java_string_object(EXP_CTX& ctx, const char* text, int32_t length, BLOB_TYPE* out);
// Answers REQUEST_JAVA_SERVICES (request/mrg/req_java.h) whole with the
// three calls above on the context's evaluator; java_services_install
// calls it.
void java_request_services_install();

// The class name of a handle's object; empty when unknown.
std::string java_handle_text(EXP_CTX& ctx, int32_t number);

// ---- installation ----------------------------------------------------------------------

// Registers the Java built-in bodies, the evaluator's release of its Java
// context and the request arguments' serialised objects. Start-up calls it
// once before any thread evaluates.
void java_services_install();
