// What the request's arguments ask of the Java bridge (above this layer):
// serialised objects read into object references of the context's Java
// context and written back out, and the caller's identity made a Java
// string. Answered whole by java_services_install (integration/java).
// Without a virtual machine every entry answers "no object".
#pragma once

#include <cstdint>

#include "base/core/blob.h"

class GCTX;

struct REQUEST_JAVA_SERVICES {
  // The bytes deserialised into a new object reference of the context's
  // evaluator (a counted BLOB_TYPE into *out): false when no object came.
  bool (*deserialize)(GCTX* ctx, const uint8_t* bytes, int32_t count, BLOB_TYPE* out) = nullptr;
  // A new "java.lang.String" object of the text (length bytes), as
  // deserialize gives its reference: false when none could be made.
  bool (*string_create)(GCTX* ctx, const char* text, int32_t length, BLOB_TYPE* out) = nullptr;
  // The object of a counted reference serialised into *out (a plain BLOB
  // the caller releases); *out left zeroed when that cannot be done.
  void (*serialize)(GCTX* ctx, const BLOB_TYPE& ref, BLOB_TYPE* out) = nullptr;
};

REQUEST_JAVA_SERVICES request_java_services_set(const REQUEST_JAVA_SERVICES& services);
const REQUEST_JAVA_SERVICES& request_java_services();
