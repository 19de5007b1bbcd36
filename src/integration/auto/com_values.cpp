#include "integration/auto/com_values.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/value/dates.h"
#include "base/value/times.h"
#include "builtins/vec/vector_val.h"
#include "expr/exp_ctx.h"
#include "integration/auto/auto_registry.h"
#include "repository/const_file.h"

using namespace w32;

namespace {

void store_int(NUM_TYPE* out, int32_t v) { num_from_int(*out, v); }

// A cell's number from a double (D and T through the OLE date).
void cell_number(EXP_CTX& ctx, char attr, double d, uint8_t* cell) {
  NUM_TYPE n;
  num_clear(n);
  if (attr == 'D' || attr == 'T') {
    int32_t days = 0, secs = 0;
    if (variant_date_parts(d, &days, &secs)) store_int(&n, attr == 'D' ? days : secs);
  } else {
    ctx.num().from_double(n, d);
  }
  std::memcpy(cell, n.b, sizeof n.b);
}

}  // namespace

int variant_from_num(EXP_CTX& ctx, VARIANT* out, const NUM_TYPE& n, VARTYPE vt) {
  double d = 0;
  NUM_TYPE copy = n;
  ctx.num().to_double(&d, copy);
  if (vt == VT_EMPTY || vt == VT_VARIANT)
    vt = (d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0) ? VT_I4 : VT_R8;
  return VariantFromDouble(out, vt, d);
}

int variant_from_date_time(VARIANT* out, int mode, const int32_t* days, const int32_t* secs, VARTYPE vt) {
  SYSTEMTIME t{};
  if ((mode == 0 || mode == 2) && days && *days > 0) {
    int32_t y;
    int m, d, doy, wd;
    date_split(*days, y, m, d, doy, wd, true);
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(m);
    t.wDay = static_cast<uint16_t>(d);
  }
  if ((mode == 1 || mode == 2) && secs) {
    int h, mi, s;
    secs_to_hms(h, mi, s, *secs);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(mi);
    t.wSecond = static_cast<uint16_t>(s);
  }
  double date;
  if (!SystemTimeToVariantTime(&t, &date)) return 0;
  return VariantFromDateTime(out, vt, date);
}

bool variant_date_parts(double date, int32_t* days, int32_t* secs) {
  SYSTEMTIME t;
  if (!VariantTimeToSystemTime(date, &t)) return false;
  if (days) *days = date_to_days(t.wYear, t.wMonth, t.wDay, 0, false);
  if (secs) *secs = t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
  return true;
}

int variant_to_blob(EXP_CTX& ctx, VARIANT* v, const COM_BLOB_FIELD* field, BLOB_TYPE* out, int not_owned) {
  const int style = field ? field->style : 0;
  if (style == 2 || style == 3) {
    if (!field || field->instantiation != COM_INSTANTIATE_FROM_CALLS) return 1;
    IDispatch* object = nullptr;
    if (v->vt == VT_DISPATCH) object = v->pdispVal;
    else if (v->vt == (VT_DISPATCH | VT_BYREF) && v->ppdispVal) object = *v->ppdispVal;
    else return 1;
    blob_free_data(out, 1);
    out->length = 0;
    out->kind = BLOB_KIND_COM_OBJECT;
    out->key1 = 0;
    if (!object) return 0;
    AUTO_CTX& ac = auto_ctx(ctx);
    // The table holds the reference the VARIANT hands over; one that is not
    // handed over (or behind a reference) is taken anew.
    if (not_owned || v->vt != VT_DISPATCH) object->AddRef();
    out->key1 = ac.handle_enter(object);
    ac.object_keep(out->key1);
    return 0;
  }
  if (style == COM_STYLE_VECTOR) {
    if ((v->vt & VT_ARRAY) && field) safearray_to_vector(ctx, v, *field, out);
    return 1;
  }
  if (field && field->rich_edit) {
    char* text = StringFromVariant(v);
    blob_free_data(out, 1);
    out->length = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
    blob_alloc_data(out);
    if (out->length) std::memcpy(out->data, text, out->length);
    StringRelease(text);
    return 1;
  }
  const int32_t id = static_cast<int32_t>(out->key2);
  blob_free_data(out, 1);
  out->length = 0;
  out->kind = BLOB_KIND_VARIANT;
  if (COM_VARIANT_ENTRY* e = gctx_com_event_param(ctx, id)) {
    out->key2 = static_cast<uint32_t>(id);
    if (!(v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal == &e->value)) {
      Variant_Copy(&e->value, v, 0);
      return 1;
    }
    return 0;
  }
  out->key2 = static_cast<uint32_t>(gctx_com_variant_store(ctx, v));
  return 0;
}

void variant_from_blob(EXP_CTX& ctx, const BLOB_TYPE* blob, VARIANT* out, VARTYPE vt, uint8_t flags, int* borrowed) {
  if (borrowed) *borrowed = 0;
  Variant_Init(out, VT_NULL);
  if (!blob) return;
  if (blob_is_vector(blob)) {
    variant_from_vector(ctx, blob, out, vt);
    return;
  }
  if (blob->kind == BLOB_KIND_COM_OBJECT) {
    AUTO_CTX* ac = auto_ctx_find(ctx);
    IDispatch* object = ac ? ac->handle_object(blob->key1) : nullptr;
    if (!object) return;
    if (vt == VT_EMPTY || vt == VT_VARIANT) vt = VT_DISPATCH;
    if (vt == (VT_VARIANT | VT_BYREF)) vt = VT_DISPATCH | VT_BYREF;
    if (vt == VT_DISPATCH) {
      out->vt = VT_DISPATCH;
      out->pdispVal = object;
    } else if (vt == (VT_DISPATCH | VT_BYREF)) {
      // The object behind a by-reference argument is the table's own slot
      // copy: the callee may not replace the table's reference.
      static thread_local IDispatch* slot;
      slot = object;
      out->vt = VT_DISPATCH | VT_BYREF;
      out->ppdispVal = &slot;
    } else {
      return;
    }
    if ((flags & 2) && (flags & 4)) object->AddRef();
    return;
  }
  if (blob->kind == BLOB_KIND_VARIANT) {
    COM_VARIANT_ENTRY* e = gctx_com_event_param(ctx, static_cast<int32_t>(blob->key2));
    if (!e) return;
    if (vt == (VT_VARIANT | VT_BYREF) && e->value.vt != (VT_VARIANT | VT_BYREF)) {
      VariantInit(out);
      out->vt = VT_VARIANT | VT_BYREF;
      out->pvarVal = &e->value;
    } else {
      std::memcpy(out, &e->value, sizeof *out);
    }
    if (borrowed) *borrowed = 1;
    return;
  }
  if (blob->kind == 0) {
    if (vt == VT_EMPTY || vt == VT_VARIANT) vt = VT_BSTR;
    if (vt == VT_BSTR || vt == (VT_BSTR | VT_BYREF)) {
      VariantFromStringLen(out, vt, reinterpret_cast<const char*>(blob->data),
                           blob->data ? static_cast<int32_t>(blob->length) : 0);
    } else if (vt & 0x2011) {
      SAFEARRAYBOUND b{blob->data ? blob->length : 0, 0};
      SAFEARRAY* a = SafeArrayCreate(VT_UI1, 1, &b);
      if (!a) return;
      for (uint32_t k = 0; k < b.cElements; ++k) {
        int32_t i = static_cast<int32_t>(k);
        SafeArrayPutElement(a, &i, &blob->data[k]);
      }
      if (!VariantFromSafearray(out, static_cast<VARTYPE>(VT_ARRAY | VT_UI1 | (vt & VT_BYREF)), a))
        SafeArrayDestroy(a);
    }
  }
}

int vector_to_safearray_row(EXP_CTX& ctx, const VECTOR_VAL& vector, SAFEARRAY* array, int row) {
  const uint32_t dims = SafeArrayGetDim(array);
  if (dims < 1 || dims > 2) return 0;
  VARTYPE elem;
  if (FAILED(SafeArrayGetVartype(array, &elem))) return 0;
  const SAFEARRAYBOUND& b = array->rgsabound[0];
  const char attr = vector.cell_attrs().empty() ? 0 : vector.cell_attrs()[0];
  const int32_t size = vector.cell_size();
  uint32_t cell = 0;
  for (uint32_t k = 0; k < b.cElements; ++k) {
    const int32_t index = b.lLbound + static_cast<int32_t>(k);
    int32_t idx[2];
    if (dims == 2) {
      idx[0] = row;
      idx[1] = index;
    } else {
      idx[0] = index;
    }
    VARIANT v;
    VariantInit(&v);
    int borrowed = 0;
    ++cell;
    const uint8_t* data = cell <= vector.cell_count() && !vector.cell_is_null(cell) ? vector.cell_ptr(cell) : nullptr;
    if (data) {
      switch (vector_letter_class(attr)) {
        case 'A': {
          int32_t n = size;
          while (n > 0 && data[n - 1] == ' ') --n;
          VariantFromStringLen(&v, elem, reinterpret_cast<const char*>(data), n);
          break;
        }
        case 'B': VariantFromBool(&v, elem, data[0] ? 1 : 0); break;
        case 'N':
          if (attr == 'N' && size >= VEC_NUM_PART_SIZE) {
            NUM_TYPE n;
            std::memcpy(n.b, data, sizeof n.b);
            variant_from_num(ctx, &v, n, elem);
          }
          break;
        case 'O': {
          BLOB_TYPE part;
          if (const BLOB_TYPE* p = vector.blob_part(cell, 0)) part = *p;
          variant_from_blob(ctx, &part, &v, elem, 0, &borrowed);
          break;
        }
        default: break;
      }
    }
    HRESULT hr;
    if (elem == VT_BSTR) hr = SafeArrayPutElement(array, idx, v.vt == VT_BSTR ? v.bstrVal : nullptr);
    else if (elem == VT_VARIANT) hr = SafeArrayPutElement(array, idx, &v);
    else if (elem == VT_DISPATCH || elem == VT_UNKNOWN) hr = SafeArrayPutElement(array, idx, v.vt == elem ? v.punkVal : nullptr);
    else {
      VARIANT conv;
      VariantInit(&conv);
      if (v.vt != elem && v.vt != VT_EMPTY && v.vt != VT_NULL) VariantChangeType(&conv, &v, 0, elem);
      else conv = v;
      hr = SafeArrayPutElement(array, idx, &conv.llVal);
      if (&conv != &v && conv.vt != v.vt) VariantClear(&conv);
    }
    if (!borrowed) {
      // An object taken from the table was not AddRef'd: the array took its own.
      if (!(v.vt == VT_DISPATCH)) Variant_Clear(&v, 1);
    }
    if (FAILED(hr)) return 0;
  }
  return 1;
}

void variant_from_vector(EXP_CTX& ctx, const BLOB_TYPE* blob, VARIANT* out, VARTYPE vt) {
  VECTOR_VAL vec;
  if (!vec.from_blob(blob)) return;
  const VARTYPE elem = vt & ~(VT_ARRAY | VT_BYREF);
  const char attr = vec.cell_attrs().empty() ? 0 : vec.cell_attrs()[0];
  bool two = false;
  if (vector_letter_class(attr) == 'O' && vec.cell_count() > 0) {
    const BLOB_TYPE* p = vec.blob_part(1, 0);
    two = p && blob_is_vector(p);
  }
  if (two) {
    std::vector<VECTOR_VAL> rows(vec.cell_count());
    uint32_t length = UINT32_MAX;
    for (uint32_t r = 0; r < vec.cell_count(); ++r) {
      const BLOB_TYPE* p = vec.blob_part(r + 1, 0);
      if (!p || !rows[r].from_blob(p)) {
        length = 0;
        continue;
      }
      length = std::min(length, rows[r].cell_count());
    }
    if (length == UINT32_MAX) length = 0;
    SAFEARRAYBOUND b[2] = {{vec.cell_count(), 0}, {length, 0}};
    SAFEARRAY* a = SafeArrayCreate(elem, 2, b);
    if (!a) return;
    for (uint32_t r = 0; r < vec.cell_count(); ++r) vector_to_safearray_row(ctx, rows[r], a, static_cast<int>(r));
    if (!VariantFromSafearray(out, static_cast<VARTYPE>(VT_ARRAY | elem | (vt & VT_BYREF)), a)) SafeArrayDestroy(a);
    return;
  }
  SAFEARRAYBOUND b{vec.cell_count(), 0};
  SAFEARRAY* a = SafeArrayCreate(elem, 1, &b);
  if (!a) return;
  vector_to_safearray_row(ctx, vec, a, 0);
  if (!VariantFromSafearray(out, static_cast<VARTYPE>(VT_ARRAY | elem | (vt & VT_BYREF)), a)) SafeArrayDestroy(a);
}

HRESULT safearray_vartype(const VARIANT* v, VARTYPE* out) {
  if (!v || !(v->vt & VT_ARRAY)) return E_INVALIDARG;
  SAFEARRAY* a = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
  if (!safearray_is_lockable(a)) return E_INVALIDARG;
  const VARTYPE t = v->vt & ~(VT_ARRAY | VT_BYREF);
  if (t == 0) return E_INVALIDARG;
  *out = t;
  return S_OK;
}

int safearray_is_lockable(SAFEARRAY* a) {
  if (!a || FAILED(SafeArrayLock(a))) return 0;
  return SUCCEEDED(SafeArrayUnlock(a)) ? 1 : 0;
}

int safearray_fill_cells(EXP_CTX& ctx, SAFEARRAY* array, VARTYPE vt, int dims, int row, VECTOR_VAL* out) {
  const SAFEARRAYBOUND& b = array->rgsabound[0];
  const char attr = out->cell_attrs().empty() ? 0 : out->cell_attrs()[0];
  const int32_t size = out->cell_size();
  // Room for the widest fixed part whatever the vector's size says.
  std::vector<uint8_t> cell(static_cast<size_t>(std::max<int32_t>(size, VEC_BLOB_PART_SIZE)));
  uint32_t number = 0;
  for (uint32_t k = 0; k < b.cElements; ++k) {
    const int32_t index = b.lLbound + static_cast<int32_t>(k);
    int32_t idx[2];
    if (dims == 2) {
      idx[0] = row;
      idx[1] = index;
    } else {
      idx[0] = index;
    }
    VARIANT v;
    VariantInit(&v);
    HRESULT hr;
    if (vt == VT_VARIANT) {
      hr = SafeArrayGetElement(array, idx, &v);
    } else {
      hr = SafeArrayGetElement(array, idx, &v.llVal);
      if (SUCCEEDED(hr)) v.vt = vt;
    }
    if (FAILED(hr)) return 0;
    ++number;
    std::fill(cell.begin(), cell.end(), 0);
    bool set = true;
    BLOB_TYPE part;
    const BLOB_TYPE* parts[1] = {&part};
    switch (attr) {
      case 'A':
      case 'M': {
        std::fill(cell.begin(), cell.begin() + size, ' ');
        char* text = StringFromVariant(&v);
        if (text) std::memcpy(cell.data(), text, std::min<size_t>(std::strlen(text), static_cast<size_t>(size)));
        StringRelease(text);
        break;
      }
      case 'B': cell[0] = BoolFromVariant(&v) ? 1 : 0; break;
      case 'D':
      case 'N':
      case 'T': cell_number(ctx, attr, DoubleFromVariant(&v), cell.data()); break;
      case 'O': {
        COM_BLOB_FIELD f;
        if (variant_to_blob(ctx, &v, &f, &part, 0) == 0) VariantInit(&v);
        break;
      }
      default: set = false; break;
    }
    if (set) out->set_cell(number, cell.data(), nullptr, attr == 'O' ? parts : nullptr);
    if (attr == 'O') blob_free_data(&part, 0);
    Variant_Clear(&v, 1);
  }
  return 1;
}

int safearray_to_vector(EXP_CTX& ctx, const VARIANT* v, const COM_BLOB_FIELD& field, BLOB_TYPE* out) {
  if (!v || !(v->vt & VT_ARRAY)) return 0;
  SAFEARRAY* a = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
  if (!a) return 0;
  VARTYPE vt;
  HRESULT hr = SafeArrayGetVartype(a, &vt);
  if (hr == E_INVALIDARG) hr = safearray_vartype(v, &vt);
  if (FAILED(hr)) return 0;
  const uint32_t dims = SafeArrayGetDim(a);
  // The part size of the cell's letter (the field's length counts only for texts).
  const int32_t size = vector_cell_size(field.cell_attr, field.cell_size);
  if (size <= 0) return 0;
  if (dims == 1) {
    VECTOR_VAL vec;
    const char letters[2] = {field.cell_attr, 0};
    vec.build(1, letters, &size, nullptr, false, true, true);
    if (!safearray_fill_cells(ctx, a, vt, 1, 0, &vec)) return 0;
    vec.to_blob(out);
    return 1;
  }
  if (dims == 2 && field.style == COM_STYLE_VECTOR) {
    // Rows of the second recorded bound, each a vector of the cell shape,
    // held as the BLOB cells of the outer vector.
    VECTOR_VAL outer;
    const int32_t blob_size = VEC_BLOB_PART_SIZE;
    outer.build(1, "O", &blob_size, nullptr, false, true, true);
    const SAFEARRAYBOUND& rows = a->rgsabound[1];
    for (uint32_t r = 0; r < rows.cElements; ++r) {
      VECTOR_VAL row;
      const char letters[2] = {field.cell_attr, 0};
      row.build(1, letters, &size, nullptr, false, true, true);
      if (!safearray_fill_cells(ctx, a, vt, 2, rows.lLbound + static_cast<int32_t>(r), &row)) return 0;
      BLOB_TYPE tmp;
      row.to_blob(&tmp);
      uint8_t image[VEC_BLOB_PART_SIZE] = {};
      const BLOB_TYPE* parts[1] = {&tmp};
      outer.set_cell(r + 1, image, nullptr, parts);
      blob_free_data(&tmp, 0);
    }
    outer.to_blob(out);
    return 1;
  }
  return 0;
}

void vartype_picture(VARTYPE vt, int* code, int* kind, char** picture) {
  const VARTYPE base = vt & VT_TYPEMASK;
  const char* pic = nullptr;
  int c = 1007;
  switch (base) {
    case VT_I2: c = 1002; pic = "N5"; break;
    case VT_I4: case VT_ERROR: case VT_INT: case VT_HRESULT: c = 1002; pic = "N10"; break;
    case VT_R4: c = 1002; pic = "N7.3"; break;
    case VT_R8: case VT_DECIMAL: c = 1002; pic = "N15.2"; break;
    case VT_CY: c = 1002; pic = "N18"; break;
    case VT_DATE: c = 1005; pic = "##/##/####"; break;
    case VT_BSTR: case VT_LPSTR: case VT_LPWSTR: c = 1001; pic = "40"; break;
    case VT_BOOL: c = 1004; pic = "5"; break;
    case VT_I1: c = 1002; pic = "N3"; break;
    case VT_UI1: c = 1002; pic = "3"; break;
    case VT_UI2: c = 1002; pic = "5"; break;
    case VT_UI4: case VT_UINT: c = 1002; pic = "10"; break;
    case VT_I8: c = 1002; pic = "N15"; break;
    case VT_UI8: c = 1002; pic = "15"; break;
    default: break;
  }
  if (code) *code = c;
  if (kind) *kind = (vt & (VT_ARRAY | VT_VECTOR)) ? 4 : base == VT_DISPATCH ? 3 : 1;
  if (picture) *picture = pic ? strdup(pic) : nullptr;
}

int com_class_message(int32_t text_id, const CLSID* clsid, char* out, int size) {
  if (!clsid || !out) return 0;
  char text[256];
  const int32_t length = const_msg_get(text, text_id);
  std::string name;
  char buf[256];
  if (Object_ClassName(clsid, 1, buf, sizeof buf) > 0) name = buf;
  else name = guid_text(*clsid);
  if (int64_t{length} + 2 + static_cast<int64_t>(name.size()) + 1 >= size) return 0;
  std::snprintf(out, static_cast<size_t>(size), "%.*s%s%s", static_cast<int>(length), text, ":\n", name.c_str());
  return 1;
}

bool url_host_part(const char* url, std::string* out) {
  if (!url) return false;
  const char* first = std::strchr(url, '/');
  if (!first || first[1] != '/') return false;
  const char* host = first + 2;
  const char* end = std::strchr(host, '/');
  const size_t n = end ? static_cast<size_t>(end - host) : std::strlen(host);
  if (n == 0) return false;
  if (out) out->assign(host, n);
  return true;
}
