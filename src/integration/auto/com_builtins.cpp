#include "integration/auto/com_builtins.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/hooks/flwmtr.h"
#include "builtins/frame.h"
#include "expr/exp_services.h"
#include "expr/func_tab.h"
#include "integration/auto/auto_cells.h"
#include "integration/auto/auto_registry.h"
#include "integration/auto/com_call.h"
#include "integration/auto/com_collect.h"
#include "integration/auto/com_table.h"
#include "integration/auto/com_values.h"
#include "integration/udf/udf_builtins.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "props/tables/prop_ids.h"
#include "settings/ini/ini_file.h"

using namespace w32;

// Whether an object field names a class (an id or a text).
bool field_names_class(const FLD_DEF* fld);

namespace {

enum : int {
  OP_VARIANT_ATTR = 406,
  OP_VARIANT_TYPE = 407,
  OP_VARIANT_GET = 408,
  OP_VARIANT_CREATE = 409,
  OP_COM_HANDLE_GET = 410,
  OP_COM_HANDLE_SET = 411,
  OP_COM_ERROR = 412,
  OP_COM_OBJ_CREATE = 424,
  OP_COM_OBJ_RELEASE = 425,
};

void ctx_release(EXP_CTX& ctx) {
  auto_ctx_release(ctx);
  udf_ctx_release(ctx);
}

// The stored VARIANT a variant reference argument names, or null.
COM_VARIANT_ENTRY* variant_arg(EXP_CTX& ctx, int k) {
  EXP_CELL& c = builtin_arg(ctx, k);
  if (c.is_null) return nullptr;
  const BLOB_TYPE* b = builtin_arg_blob(ctx, k);
  if (!b || b->kind != BLOB_KIND_VARIANT) return nullptr;
  return gctx_com_event_param(ctx, static_cast<int32_t>(b->key2));
}

void ret_variant_ref(EXP_CTX& ctx, int32_t id) {
  BLOB_TYPE* b = builtin_ret_blob(ctx);
  b->kind = BLOB_KIND_VARIANT;
  b->key2 = static_cast<uint32_t>(id);
}

void body_variant_type(EXP_CTX& ctx, int32_t) {
  COM_VARIANT_ENTRY* e = variant_arg(ctx, 1);
  if (!e) return builtin_ret_null(ctx, 'N');
  auto_cell_int(ctx, e->value.vt);
}

void body_variant_attr(EXP_CTX& ctx, int32_t) {
  COM_VARIANT_ENTRY* e = variant_arg(ctx, 1);
  if (!e) {
    auto_cell_text(ctx, "");
    return builtin_ret_null(ctx, 'A');
  }
  int code = 0, kind = 0;
  vartype_picture(e->value.vt, &code, &kind, nullptr);
  const char* letter = kind == 3 ? "O" : kind == 4 ? "V"
                     : code == 1001 ? "A" : code == 1002 ? "N" : code == 1004 ? "L" : code == 1005 ? "D" : "B";
  auto_cell_text(ctx, letter);
}

void body_variant_get(EXP_CTX& ctx, int32_t) {
  std::string letter = builtin_trimmed(builtin_arg_string(ctx, 2));
  for (char& c : letter) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  COM_VARIANT_ENTRY* e = variant_arg(ctx, 1);
  if (!e || letter.size() != 1 || !std::strchr("ANLDTOV", letter[0])) return builtin_ret_null(ctx, 'N');
  const VARIANT& v = e->value;
  switch (letter[0]) {
    case 'A': {
      char* text = StringFromVariant(&v);
      if (!text) return builtin_ret_null(ctx, 'A');
      auto_cell_text(ctx, text);
      StringRelease(text);
      return;
    }
    case 'D':
    case 'T': {
      int32_t days = 0, secs = 0;
      if (!variant_date_parts(DoubleFromVariant(&v), &days, &secs)) return builtin_ret_null(ctx, 'N');
      return auto_cell_int(ctx, letter[0] == 'D' ? days : secs);
    }
    case 'L': return auto_cell_logical(ctx, BoolFromVariant(&v) != 0);
    case 'N': return auto_cell_number(ctx, DoubleFromVariant(&v));
    case 'O': {
      const int32_t id = e->id;
      if (v.vt == (VT_ARRAY | VT_UI1) && v.parray && SafeArrayGetDim(v.parray) == 1) {
        void* data = nullptr;
        const uint32_t bytes = v.parray->rgsabound[0].cElements * v.parray->cbElements;
        BLOB_TYPE* b = builtin_ret_blob(ctx);
        if (SUCCEEDED(SafeArrayAccessData(v.parray, &data))) {
          b->length = bytes;
          blob_alloc_data(b);
          if (bytes) std::memcpy(b->data, data, bytes);
          SafeArrayUnaccessData(v.parray);
        }
        return;
      }
      return ret_variant_ref(ctx, id);
    }
    default: return builtin_ret_null(ctx, 'N');
  }
}

void body_variant_create(EXP_CTX& ctx, int32_t argc) {
  const VARTYPE type = static_cast<VARTYPE>(builtin_arg_int(ctx, 1));
  if (type != 0 && !Variant_IsVartypeValid(type) && flwmtr_active())
    flwmtr_msg(nullptr, "VariantCreate warning : %d appears to be an invalid type of variant", type);
  if (type == 0) return builtin_ret_null(ctx, 'O');
  EXP_CELL& value = builtin_arg(ctx, 2);
  if (value.is_null) return builtin_ret_null(ctx, 'O');
  VARIANT v;
  Variant_Init(&v, 0);
  int32_t index = 0;
  bool made = false;
  switch (exp_type_class(value.type)) {
    case 'A': {
      const std::string text = builtin_arg_string(ctx, 2);
      made = VariantFromStringLen(&v, type == (VT_BSTR | VT_BYREF) ? type : static_cast<VARTYPE>(VT_BSTR), text.data(),
                                  static_cast<int32_t>(text.size())) != 0;
      break;
    }
    case 'B':
      made = VariantFromBool(&v, type == (VT_BOOL | VT_BYREF) ? type : static_cast<VARTYPE>(VT_BOOL),
                             builtin_arg_logical(ctx, 2) ? 1 : 0) != 0;
      break;
    case 'N':
      if (type == VT_DATE || type == (VT_DATE | VT_BYREF)) {
        const int32_t days = builtin_arg_int(ctx, 2);
        int32_t secs = 0;
        const bool with_time = argc == 3 && exp_type_class(builtin_arg(ctx, 3).type) == 'N';
        if (with_time) secs = builtin_arg_int(ctx, 3);
        made = variant_from_date_time(&v, with_time ? 2 : 0, &days, &secs, type) != 0;
      } else {
        NUM_TYPE n = value.num();
        made = variant_from_num(ctx, &v, n, type) != 0;
      }
      break;
    case 'O': {
      const BLOB_TYPE* b = builtin_arg_blob(ctx, 2);
      if (b && b->kind == BLOB_KIND_VARIANT) {
        if (COM_VARIANT_ENTRY* e = gctx_com_event_param(ctx, static_cast<int32_t>(b->key2))) {
          if (e->value.vt == type) {
            index = e->id;
          } else {
            Variant_Copy(&v, &e->value, 0);
            made = true;
          }
        }
      } else if (b) {
        variant_from_blob(ctx, b, &v, type, 0, nullptr);
        made = v.vt != VT_NULL;
      }
      break;
    }
    default: break;
  }
  if (index == 0) {
    if (!made) {
      Variant_Clear(&v, 1);
      return builtin_ret_null(ctx, 'O');
    }
    if (v.vt != type && !(type & VT_BYREF)) {
      VARIANT changed;
      VariantInit(&changed);
      if (SUCCEEDED(VariantChangeType(&changed, &v, VARIANT_NOVALUEPROP, type))) {
        Variant_Clear(&v, 1);
        v = changed;
      }
    }
    index = gctx_com_variant_store(ctx, &v);
  }
  ret_variant_ref(ctx, index);
}

void body_com_handle_get(EXP_CTX& ctx, int32_t) {
  const BLOB_TYPE* b = builtin_arg(ctx, 1).is_null ? nullptr : builtin_arg_blob(ctx, 1);
  auto_cell_int(ctx, b && b->kind == BLOB_KIND_COM_OBJECT ? static_cast<int32_t>(b->key1) : 0);
}

void body_com_handle_set(EXP_CTX& ctx, int32_t) {
  const int32_t number = builtin_arg_int(ctx, 1);
  const int32_t handle = builtin_arg_int(ctx, 2);
  BUF_VAR_EDIT edit(ctx);
  if (!edit.begin(number)) return auto_cell_int(ctx, -1);
  blob_free_data(&edit.blob(), 1);
  edit.blob().length = 0;
  edit.blob().kind = BLOB_KIND_COM_OBJECT;
  edit.blob().key1 = static_cast<uint32_t>(handle);
  auto_cell_int(ctx, edit.commit(true) ? 0 : -1);
}

void body_com_error(EXP_CTX& ctx, int32_t) {
  const int32_t item = builtin_arg_int(ctx, 1);
  AUTO_CTX* a = auto_ctx_find(ctx);
  std::string text;
  if (a && a->error_present()) {
    const COM_ERROR_REC& e = a->error();
    char buf[32];
    switch (item) {
      case 0: std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(e.code)); text = buf; break;
      case 1: text = e.description ? e.description : ""; break;
      case 2: text = e.source ? e.source : ""; break;
      case 3: std::snprintf(buf, sizeof buf, "%d", e.arg_index); text = buf; break;
      case 4: text = e.help_file ? e.help_file : ""; break;
      case 5: std::snprintf(buf, sizeof buf, "%d", e.help_context); text = buf; break;
      default: break;
    }
  }
  if (text.empty()) {
    auto_cell_text(ctx, "");
    return builtin_ret_null(ctx, 'A');
  }
  auto_cell_text(ctx, text);
}

// The variable's field definition when it is a COM object field: -1 when
// it is none.
int32_t com_var_field(EXP_CTX& ctx, int32_t number, FLD_DEF** fld, EXP_VAR* var) {
  BLOB_TYPE* b = buf_var_blob(ctx, number, var);
  *fld = b ? static_cast<FLD_DEF*>(var->field) : nullptr;
  if (!*fld || ((*fld)->field_style != 2 && (*fld)->field_style != 3)) return -1;
  return 0;
}

void body_com_obj_create(EXP_CTX& ctx, int32_t) {
  const int32_t number = builtin_arg_int(ctx, 1);
  FLD_DEF* fld = nullptr;
  EXP_VAR var{};
  if (com_var_field(ctx, number, &fld, &var) != 0) return auto_cell_int(ctx, -1);
  auto* blob = static_cast<BLOB_TYPE*>(var.value);
  if (blob->kind == BLOB_KIND_COM_OBJECT && auto_ctx(ctx).handle_valid(blob->key1)) return auto_cell_int(ctx, -3);
  HRESULT hr = 0;
  const uint32_t handle = auto_field_object_create(ctx, fld, &hr);
  if (hr == REGDB_E_CLASSNOTREG && !handle && !field_names_class(fld)) return auto_cell_int(ctx, -2);
  com_log_create(fld->name, handle != 0, handle);
  if (!handle) return auto_cell_int(ctx, -4);
  BUF_VAR_EDIT edit(ctx);
  if (!edit.begin(number)) {
    auto_ctx(ctx).handle_release(handle);
    return auto_cell_int(ctx, -4);
  }
  blob_free_data(&edit.blob(), 1);
  edit.blob().length = 0;
  edit.blob().kind = BLOB_KIND_COM_OBJECT;
  edit.blob().key1 = handle;
  edit.commit(true);
  auto_cell_int(ctx, 0);
}

void body_com_obj_release(EXP_CTX& ctx, int32_t) {
  const int32_t number = builtin_arg_int(ctx, 1);
  FLD_DEF* fld = nullptr;
  EXP_VAR var{};
  if (com_var_field(ctx, number, &fld, &var) != 0) return auto_cell_int(ctx, -1);
  auto* blob = static_cast<BLOB_TYPE*>(var.value);
  int32_t result = 0;
  if (blob->kind == BLOB_KIND_COM_OBJECT && blob->key1) {
    AUTO_CTX* a = auto_ctx_find(ctx);
    if (!a || !a->handle_release(blob->key1)) result = -2;
  }
  BUF_VAR_EDIT edit(ctx);
  if (edit.begin(number)) {
    edit.blob().kind = BLOB_KIND_COM_OBJECT;
    edit.blob().key1 = 0;
    edit.commit(true);
  }
  auto_cell_int(ctx, result);
}

}  // namespace

namespace {

const PROP_COM_CLASS* field_class(const FLD_DEF* fld) {
  if (!fld || !fld->props) return nullptr;
  PROP_ENTRY* e = fld->props->PropById(PROP_TYPE_COM_CLASS, true);
  return e ? static_cast<const PROP_COM_CLASS*>(e->GetValue()) : nullptr;
}

}  // namespace

bool field_names_class(const FLD_DEF* fld) {
  const PROP_COM_CLASS* c = field_class(fld);
  if (!c) return false;
  for (uint8_t b : c->guid)
    if (b) return true;
  return c->text && *c->text;
}

CLSID clsid_from_bytes(const uint8_t* b) {
  CLSID id;
  id.Data1 = static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24;
  id.Data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
  id.Data3 = static_cast<uint16_t>(b[6] | b[7] << 8);
  std::memcpy(id.Data4, b + 8, 8);
  return id;
}

uint32_t auto_field_object_create(EXP_CTX& ctx, const FLD_DEF* fld, HRESULT* hr) {
  if (hr) *hr = REGDB_E_CLASSNOTREG;
  const PROP_COM_CLASS* c = field_class(fld);
  if (!c) return 0;
  bool null_id = true;
  for (uint8_t b : c->guid)
    if (b) null_id = false;
  if (!null_id) {
    auto_providers_ensure();
    IDispatch* o = nullptr;
    const HRESULT r = auto_class_create(clsid_from_bytes(c->guid), &o);
    if (hr) *hr = r;
    if (FAILED(r) || !o) return 0;
    return auto_ctx(ctx).handle_enter(o);
  }
  if (!c->text || !*c->text) return 0;
  return auto_object_create(ctx, c->text, hr);
}

bool guid_parse(const char* text, GUID* out) {
  if (!text) return false;
  unsigned d1, d2, d3, b[8];
  char close = 0;
  if (std::sscanf(text, " {%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5], &b[6], &b[7], &close) != 12 ||
      close != '}')
    return false;
  out->Data1 = d1;
  out->Data2 = static_cast<uint16_t>(d2);
  out->Data3 = static_cast<uint16_t>(d3);
  for (int k = 0; k < 8; ++k) out->Data4[k] = static_cast<uint8_t>(b[k]);
  return true;
}

void auto_providers_ensure() {
  static std::once_flag once;
  std::call_once(once, [] {
    char line[1024];
    // After startup the settings are closed: held open for this one read,
    // when there is a settings file to open.
    char path[INI_NAME_MAX + 1];
    ini_resolved_path(path);
    std::FILE* probe = std::fopen(path, "rb");
    if (probe) std::fclose(probe);
    ini_lock();
    if (probe) ini_open(0);
    const int32_t n = ini_read("QUARN_ENV", AUTOMATION_PROVIDERS_KEY, line, static_cast<int32_t>(sizeof line) - 1);
    if (probe) ini_close();
    ini_unlock();
    if (n <= 0) return;
    line[n] = 0;
    auto_providers_load(line);
  });
}

uint32_t auto_object_create(EXP_CTX& ctx, const char* class_text, HRESULT* hr) {
  auto_providers_ensure();
  IDispatch* o = nullptr;
  GUID id;
  std::string name = class_text ? class_text : "";
  while (!name.empty() && name.back() == ' ') name.pop_back();
  const HRESULT r = guid_parse(name.c_str(), &id) ? auto_class_create(id, &o) : auto_class_create_by_name(name.c_str(), &o);
  if (hr) *hr = r;
  if (FAILED(r) || !o) return 0;
  return auto_ctx(ctx).handle_enter(o);
}

void automation_services_install() {
  func_body_set(OP_VARIANT_ATTR, body_variant_attr);
  func_body_set(OP_VARIANT_TYPE, body_variant_type);
  func_body_set(OP_VARIANT_GET, body_variant_get);
  func_body_set(OP_VARIANT_CREATE, body_variant_create);
  func_body_set(OP_COM_HANDLE_GET, body_com_handle_get);
  func_body_set(OP_COM_HANDLE_SET, body_com_handle_set);
  func_body_set(OP_COM_ERROR, body_com_error);
  func_body_set(OP_COM_OBJ_CREATE, body_com_obj_create);
  func_body_set(OP_COM_OBJ_RELEASE, body_com_obj_release);
  udf_services_install();
  com_runtime_install();
  com_table_install();
  EXPR_AUTO_SERVICES s;
  s.ctx_release = ctx_release;
  expr_auto_services_set(s);
}
