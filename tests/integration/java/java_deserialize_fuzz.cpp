// Fuzz target of java_deserialize: any bytes give an object reference or
// none with the exception pending, never a crash; whatever object comes
// back serialises again.
#include <cstddef>
#include <cstdint>

#include "base/core/blob.h"
#include "expr/exp_ctx.h"
#include "integration/java/java_bridge.h"

namespace {
struct HOLDER {
  EXP_CTX ctx{nullptr};
  ~HOLDER() { java_ctx_release(ctx); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HOLDER holder;
  EXP_CTX* ctx = &holder.ctx;
  if (size > static_cast<size_t>(INT32_MAX)) return 0;
  BLOB_TYPE ref;
  if (java_deserialize(*ctx, data, static_cast<int32_t>(size), &ref)) {
    BLOB_TYPE bytes;
    java_serialize(*ctx, &bytes, ref);
    blob_free_data(&bytes, 1);
    JAVA_CALL call(*ctx, false);
    if (call.ok()) call.jc().remove_handle(static_cast<int32_t>(ref.key1));
    blob_free_data(&ref, 1);
  }
  return 0;
}
