// Serialised objects for the request road, through the engine's helper
// class (its reading is filtered; see SerializeHelper.java). Bytes longer
// than JAVA_SERIAL_MAX are refused before Java sees them.
#include <cstring>

#include "expr/exp_ctx.h"
#include "integration/java/java_bridge.h"
#include "request/mrg/req_java.h"
#include "rt/run/gctx.h"

namespace {
constexpr const char* HELPER = "com/velkorin/util/SerializeHelper";

// The object reference built in cell moves into *out.
void ref_take(EXP_CELL& cell, BLOB_TYPE* out) {
  BLOB_TYPE* b = cell.blob();
  *out = *b;
  // The record's data now belongs to *out.
  b->data = nullptr;
  b->capacity = 0;
  exp_cell_release(cell);
}

// A new object reference of the context's evaluator (a counted BLOB_TYPE
// into *out) for the object make gives (null: none): false when no virtual
// machine is attached, no object came or a Java exception was raised.
template <class MAKE>
bool object_ref_make(EXP_CTX& ctx, BLOB_TYPE* out, MAKE&& make) {
  *out = BLOB_TYPE();
  JAVA_CALL call(ctx, false);
  if (!call.ok()) return false;
  JAVA_CTX& jc = call.jc();
  EXP_CELL cell;
  std::memset(static_cast<void*>(&cell), 0, sizeof cell);
  cell.storage = CELL_PLAIN;
  try {
    jobject o = make(jc, jc.env);
    jc.track_local_ref(o);
    if (!o) return false;
    java_object_result(cell, jc.add_handle(o), jc);
  } catch (const JNIException&) {
    exp_cell_release(cell);
    return false;
  }
  ref_take(cell, out);
  return true;
}

}  // namespace

bool java_deserialize(EXP_CTX& ctx, const uint8_t* bytes, int32_t count, BLOB_TYPE* out) {
  return object_ref_make(ctx, out, [&](JAVA_CTX& jc, JNIEnv* env) -> jobject {
    if (count > JAVA_SERIAL_MAX) jc.throw_message("Serialized object too long");
    jclass helper = java_find_class(jc, HELPER);
    jmethodID m = env->GetStaticMethodID(helper, "DeserializeObject", "([B)Ljava/lang/Object;");
    jc.check_exception();
    jbyteArray arr = nullptr;
    if (count > 0) {
      arr = env->NewByteArray(count);
      jc.check_exception();
      jc.track_local_ref(arr);
      env->SetByteArrayRegion(arr, 0, count, reinterpret_cast<const jbyte*>(bytes));
      jc.check_exception();
    }
    jobject o = env->CallStaticObjectMethod(helper, m, arr);
    jc.check_exception();
    return o;
  });
}

bool java_string_object(EXP_CTX& ctx, const char* text, int32_t length, BLOB_TYPE* out) {
  return object_ref_make(ctx, out, [&](JAVA_CTX& jc, JNIEnv* env) -> jobject {
    const std::u16string u = java_text_to_utf16(jc, text, length);
    jstring s = env->NewString(reinterpret_cast<const jchar*>(u.data()), static_cast<jsize>(u.size()));
    jc.check_exception();
    jc.track_local_ref(s);
    jvalue arg;
    arg.l = s;
    return java_new_object(jc, "java/lang/String", "(Ljava/lang/String;)V", &arg);
  });
}

void java_serialize(EXP_CTX& ctx, BLOB_TYPE* out, const BLOB_TYPE& ref) {
  *out = BLOB_TYPE();
  JAVA_CALL call(ctx, false);
  if (!call.ok()) return;
  JAVA_CTX& jc = call.jc();
  JNIEnv* env = jc.env;
  try {
    jclass helper = java_find_class(jc, HELPER);
    jmethodID m = env->GetStaticMethodID(helper, "SerializeObject", "(Ljava/lang/Object;)[B");
    jc.check_exception();
    jobject o = ref.kind == BLOB_KIND_COUNTED ? jc.object_of(static_cast<int32_t>(ref.key1)) : nullptr;
    if (!o) jc.throw_message("Invalid pseudo reference!");
    auto arr = static_cast<jbyteArray>(env->CallStaticObjectMethod(helper, m, o));
    jc.check_exception();
    jc.track_local_ref(arr);
    if (!arr) return;
    const jsize n = env->GetArrayLength(arr);
    jbyte* b = env->GetByteArrayElements(arr, nullptr);
    jc.check_exception();
    out->length = static_cast<uint32_t>(n);
    blob_alloc_data(out);
    if (n) std::memcpy(out->data, b, static_cast<std::size_t>(n));
    env->ReleaseByteArrayElements(arr, b, JNI_ABORT);
  } catch (const JNIException&) {
  }
}

void java_request_services_install() {
  // The request's arguments reach the bridge through the context's evaluator.
  REQUEST_JAVA_SERVICES r;
  r.deserialize = [](GCTX* ctx, const uint8_t* bytes, int32_t count, BLOB_TYPE* out) {
    *out = BLOB_TYPE();
    return ctx && java_deserialize(ctx->evaluator, bytes, count, out);
  };
  r.string_create = [](GCTX* ctx, const char* text, int32_t length, BLOB_TYPE* out) {
    *out = BLOB_TYPE();
    return ctx && java_string_object(ctx->evaluator, text, length, out);
  };
  r.serialize = [](GCTX* ctx, const BLOB_TYPE& ref, BLOB_TYPE* out) {
    *out = BLOB_TYPE();
    if (ctx) java_serialize(ctx->evaluator, out, ref);
  };
  request_java_services_set(r);
}
