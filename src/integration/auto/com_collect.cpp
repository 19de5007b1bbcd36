#include "integration/auto/com_collect.h"

#include <cstring>

#include "builtins/vec/vector_val.h"
#include "integration/auto/com_builtins.h"
#include "integration/auto/com_call.h"
#include "integration/auto/com_ctx.h"
#include "integration/auto/com_op.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/props_services.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/obj_registry.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"

using namespace w32;

namespace {

// By the value's kind: 1 a COM object's handle, 2 a VARIANT's id, 3 a
// reference counted by the context's registry (the Java bridge's handles).
void held_of(const BLOB_TYPE& b, std::vector<OBJ_HELD>* out) {
  if (b.kind == BLOB_KIND_COM_OBJECT && b.key1) out->push_back({1, obj_identity(b.key1)});
  else if (b.kind == BLOB_KIND_VARIANT && b.key2) out->push_back({2, obj_identity(b.key2)});
  else if (b.kind == BLOB_KIND_COUNTED && b.key1) out->push_back({3, obj_identity(b.key1)});
}

}  // namespace

void com_objects_held(GCTX*, const FIELD_RT& field, std::vector<OBJ_HELD>* out) {
  if (!field.value) return;
  // A record buffer need not keep the value aligned: read a copy.
  BLOB_TYPE held;
  std::memcpy(&held, field.value, sizeof held);
  const BLOB_TYPE* b = &held;
  if (blob_is_vector(b)) {
    VECTOR_VAL v;
    if (!v.from_blob(b)) return;
    v.for_each_blob([](const BLOB_TYPE& part, void* user) { held_of(part, static_cast<std::vector<OBJ_HELD>*>(user)); },
                    out);
    return;
  }
  held_of(*b, out);
}

namespace {

// An object field the task itself fills: its value, or null.  The value
// may sit unaligned in the record buffer, so callers work on a copy.
void* created_field(const FIELD_RT& f) {
  const FLD_DEF* d = f.def;
  if (!d || d->attribute != 'O' || (d->field_style != 2 && d->field_style != 3) || d->obj_instansiation != 1)
    return nullptr;
  return f.value;
}

}  // namespace

void com_field_objects_create(GCTX* ctx, RT_TASK* rt) {
  if (!ctx || !rt || !rt->fields) return;
  for (int32_t n = 1; n <= rt->field_count; ++n) {
    FIELD_RT& f = rt->fields[n];
    void* where = created_field(f);
    if (!where) continue;
    HRESULT hr = 0;
    const uint32_t handle = auto_field_object_create(ctx->evaluator, f.def, &hr);
    com_log_create(f.def->name, handle != 0, handle);
    BLOB_TYPE b;
    std::memcpy(&b, where, sizeof b);
    blob_free_data(&b, 1);
    b.length = 0;
    b.kind = BLOB_KIND_COM_OBJECT;
    b.key1 = handle;
    std::memcpy(where, &b, sizeof b);
    if (f.null_flag) *f.null_flag = handle ? 0 : 1;
  }
}

void com_field_objects_release(GCTX* ctx, RT_TASK* rt) {
  if (!ctx || !rt || !rt->fields) return;
  AUTO_CTX* a = auto_ctx_find(ctx->evaluator);
  for (int32_t n = 1; n <= rt->field_count; ++n) {
    void* where = created_field(rt->fields[n]);
    if (!where) continue;
    BLOB_TYPE b;
    std::memcpy(&b, where, sizeof b);
    if (b.kind != BLOB_KIND_COM_OBJECT || !b.key1) continue;
    if (a) a->handle_release(b.key1);  // a number the table does not hold is left alone
    b.key1 = 0;
    std::memcpy(where, &b, sizeof b);
  }
}

int32_t com_class_name_of(const uint8_t* class_id, char* out, int32_t width) {
  if (!class_id || !out || width <= 0) return 0;
  const CLSID id = clsid_from_bytes(class_id);
  char name[256];
  if (Object_ClassName(&id, 1, name, sizeof name) <= 0) {
    out[0] = 0;
    return 0;
  }
  std::snprintf(out, static_cast<size_t>(width), "%s", name);
  return static_cast<int32_t>(std::strlen(out));
}

void com_runtime_install() {
  TASK_AUTO_SERVICES t;
  t.objects_held = com_objects_held;
  t.field_objects_create = com_field_objects_create;
  t.field_objects_release = com_field_objects_release;
  task_auto_services_set(t);
  PROPS_COM_SERVICES p;
  p.class_name = [](const uint8_t* guid, char* buf, int32_t len) {
    if (com_class_name_of(guid, buf, len) == 0 && buf && len > 0) buf[0] = 0;
  };
  props_com_services_set(p);
  com_op_install();
}
