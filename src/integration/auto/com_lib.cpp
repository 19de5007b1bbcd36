/*
 * Wraps the COM library for the layers above: calls on objects, VARIANT conversions and error
 * texts. Invoke, GetIDsOfNames, QueryInterface and Release run inside catch-all handlers, so an
 * exception thrown by an object does not pass through the engine. Property and method calls meet
 * in invoke, which also turns EXCEPINFO into a COM_ERROR_REC. The VariantFrom functions build a
 * plain value and hand it to convert_into and finish, while the readers first follow references
 * with deref. Returned char texts are malloc blocks that the caller frees with StringRelease.
 */
#include "integration/auto/com_lib.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text/code_page.h"
#include "integration/auto/auto_registry.h"

using namespace w32;

namespace {

// Copies n bytes and adds the terminator, so s itself need not be terminated. Gives null when
// memory runs out.
char* dup_text(const char* s, size_t n) {
  auto* out = static_cast<char*>(std::malloc(n + 1));
  if (!out) return nullptr;
  std::memcpy(out, s, n);
  out[n] = 0;
  return out;
}

char* dup_text(const std::string& s) { return dup_text(s.data(), s.size()); }

// Takes over the three strings in ei and frees them whether or not a record is wanted. The record
// is filled in detail for DISP_E_EXCEPTION and for the two argument errors; for other codes it is
// left cleared.
void fill_from_excep(COM_ERROR_REC* rec, EXCEPINFO& ei, HRESULT hr, uint32_t arg_err) {
  // A server may postpone filling in its error details, so this callback has to run before the
  // fields are read. If it throws, whatever is already in ei is used.
  if (ei.pfnDeferredFillIn) {
    try {
      ei.pfnDeferredFillIn(&ei);
    } catch (...) {
    }
  }
  if (rec) {
    com_error_rec_clear(rec);
    if (hr == DISP_E_EXCEPTION) {
      if (ei.bstrSource) rec->source = com_ansi_from_bstr(ei.bstrSource);
      if (ei.bstrDescription) rec->description = com_ansi_from_bstr(ei.bstrDescription);
      if (ei.bstrHelpFile) rec->help_file = com_ansi_from_bstr(ei.bstrHelpFile);
      rec->help_context = static_cast<int32_t>(ei.dwHelpContext);
      // scode wins when it is set. Otherwise wCode is moved into the COM error range: 1000 (0x3E8)
      // gives 0x800405E8. With both zero the code stays 0.
      rec->code = ei.scode ? ei.scode : static_cast<HRESULT>(ei.wCode ? 0x80040200u + ei.wCode : 0);
    } else if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) {
      // Stored from 1, so that 0 in a cleared record means no argument: arg_err 0 becomes 1. The
      // position is the one in the array passed to Invoke.
      rec->arg_index = static_cast<int32_t>(arg_err) + 1;
    }
  }
  SysFreeString(ei.bstrSource);
  SysFreeString(ei.bstrDescription);
  SysFreeString(ei.bstrHelpFile);
}

// The return value tells whether the call got through, and hr what the object answered. After
// COM_CALL_EXCEPTION neither hr nor rec has been written, so callers must test the return value
// first. A null object counts as a completed call with E_POINTER.
int invoke(IDispatch* object, DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result, COM_ERROR_REC* rec,
           HRESULT* hr) {
  EXCEPINFO ei;
  // Zeroed so that strings the object does not set are null, which SysFreeString accepts.
  std::memset(&ei, 0, sizeof ei);
  uint32_t arg_err = 0;
  HRESULT r;
  if (!object) {
    if (hr) *hr = E_POINTER;
    return 0;
  }
  try {
    r = object->Invoke(id, IID_NULL, COM_DEFAULT_LCID, flags, params, result, &ei, &arg_err);
  } catch (...) {
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrHelpFile);
    return COM_CALL_EXCEPTION;
  }
  if (hr) *hr = r;
  if (FAILED(r)) fill_from_excep(rec, ei, r, arg_err);
  else fill_from_excep(nullptr, ei, r, arg_err);
  return 0;
}

}  // namespace

// The record must be zeroed or hold strings from this library, because its pointers are freed
// before it is wiped.
void com_error_rec_clear(COM_ERROR_REC* rec) {
  if (!rec) return;
  StringRelease(rec->source);
  StringRelease(rec->description);
  StringRelease(rec->help_file);
  std::memset(rec, 0, sizeof *rec);
}

// The strings are duplicated, so each record frees its own. The target is cleared first, so the
// two must be different records.
void com_error_rec_copy(COM_ERROR_REC* to, const COM_ERROR_REC& from) {
  com_error_rec_clear(to);
  to->arg_index = from.arg_index;
  to->help_context = from.help_context;
  to->code = from.code;
  if (from.source) to->source = dup_text(from.source, std::strlen(from.source));
  if (from.description) to->description = dup_text(from.description, std::strlen(from.description));
  if (from.help_file) to->help_file = dup_text(from.help_file, std::strlen(from.help_file));
}

// args goes to Invoke as it stands, and DISPPARAMS holds arguments last first, so the caller has
// to supply them in that order.
int prop_get(IDispatch* object, DISPID id, VARIANT* args, int count, VARIANT* result, COM_ERROR_REC* rec,
             HRESULT* hr) {
  DISPPARAMS p{count > 0 ? args : nullptr, nullptr, static_cast<uint32_t>(count > 0 ? count : 0), 0};
  return invoke(object, id, DISPATCH_PROPERTYGET, &p, result, rec, hr);
}

int prop_set(IDispatch* object, DISPID id, VARIANT* args, int count, int, int by_ref, COM_ERROR_REC* rec,
             HRESULT* hr) {
  // A property put must name its new value with DISPID_PROPERTYPUT. Named arguments come first in
  // the array, so args[0] is the new value, index arguments follow it, and count includes it.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS p{args, &named, static_cast<uint32_t>(count > 0 ? count : 0), 1};
  // Only by_ref equal to 1 assigns the object reference itself; other values make an ordinary put.
  return invoke(object, id, by_ref == 1 ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &p, nullptr, rec, hr);
}

int call_method(IDispatch* object, DISPID id, int, VARIANT* args, int count, VARIANT* result, COM_ERROR_REC* rec,
                HRESULT* hr) {
  DISPPARAMS p{count > 0 ? args : nullptr, nullptr, static_cast<uint32_t>(count > 0 ? count : 0), 0};
  return invoke(object, id, DISPATCH_METHOD, &p, result, rec, hr);
}

HRESULT com_names_lookup(IDispatch* object, LCID lcid, const char* name, DISPID* out) {
  if (!object || !name) return E_UNEXPECTED;
  char16_t wide[256];
  // The limit of 255 units leaves the last element of wide for the terminator written below.
  const int32_t n = code_page_to_utf16(code_page_ansi(), name, static_cast<int32_t>(std::strlen(name)), wide, 255);
  wide[n < 0 ? 0 : n] = 0;
  const char16_t* names[1] = {wide};
  try {
    return object->GetIDsOfNames(IID_NULL, names, 1, lcid, out);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// On success the caller owns the reference placed in out; after an exception out is null again.
HRESULT com_query(IUnknown* object, const IID& iid, void** out) {
  if (!object || !out) return E_POINTER;
  *out = nullptr;
  try {
    return object->QueryInterface(iid, out);
  } catch (...) {
    *out = nullptr;
    return E_UNEXPECTED;
  }
}

// GetIDsOfNames supplies no EXCEPINFO, so the record is made from the code and its system text.
// The description stays null when there is no text.
void HandleGetIDsOfNamesError(HRESULT hr, COM_ERROR_REC* rec) {
  if (!rec) return;
  com_error_rec_clear(rec);
  rec->code = hr;
  const char* text = hresult_text(hr);
  if (*text) rec->description = dup_text(text, std::strlen(text));
}

// The length is that of the text handed out, and 0 means that text is null, also when the copy
// could not be allocated.
int MessageFromHRESULT(HRESULT hr, char** text) {
  if (!text) return 0;
  *text = nullptr;
  const char* s = hresult_text(hr);
  if (!*s) return 0;
  *text = dup_text(s, std::strlen(s));
  return *text ? static_cast<int>(std::strlen(s)) : 0;
}

void Variant_Init(VARIANT* v, VARTYPE vt) {
  VariantInit(v);
  if (v && vt == VT_NULL) v->vt = VT_NULL;
}

// A by-reference VARIANT built here owns its storage: the referenced block
// sits behind the pointer and is freed (with what it holds) by Variant_Clear.
// It is marked by wReserved1 == 1.
namespace {
constexpr uint16_t OWNED_REF = 1;

// The 8 bytes are a fixed size because finish and Variant_Clear copy 8 bytes whatever the width of
// the base type; a smaller block would be overrun.
void* ref_storage(VARTYPE base) {
  return std::calloc(1, base == VT_VARIANT ? sizeof(VARIANT) : 8);
}
}  // namespace

void Variant_Clear(VARIANT* v, int) {
  if (!v) return;
  // Without the mark a by-reference VARIANT points to somebody else's storage. It then falls
  // through to VariantClear, which resets it and leaves the target alone.
  if ((v->vt & VT_BYREF) && v->wReserved1 == OWNED_REF && v->byref) {
    VARIANT inner;
    VariantInit(&inner);
    const VARTYPE base = v->vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
      VariantClear(v->pvarVal);
    } else {
      // A plain VARIANT is rebuilt around the stored value so that VariantClear frees the text,
      // object or array it holds.
      inner.vt = base;
      std::memcpy(&inner.llVal, v->byref, 8);
      VariantClear(&inner);
    }
    std::free(v->byref);
    VariantInit(v);
    return;
  }
  if (FAILED(VariantClear(v))) VariantInit(v);
}

void Variant_Copy(VARIANT* to, const VARIANT* from, int) {
  if (!to || !from) return;
  if ((from->vt & VT_BYREF) && from->wReserved1 == OWNED_REF) {
    // A copy refers to the same storage without owning it.
    Variant_Clear(to, 1);
    *to = *from;
    // Without this both VARIANTs would free the same block. The copy is usable only as long as the
    // original keeps its storage.
    to->wReserved1 = 0;
    return;
  }
  if (FAILED(VariantCopy(to, from))) VariantInit(to);
}

bool Variant_IsVartypeValid(VARTYPE vt) { return VariantIsVartypeValid(vt); }

namespace {

// Wraps a plain value of type base into v, by reference when vt asks.
int finish(VARIANT* v, VARTYPE vt, VARIANT& value) {
  if (!(vt & VT_BYREF)) {
    Variant_Clear(v, 1);
    *v = value;
    return 1;
  }
  const VARTYPE base = vt & ~VT_BYREF;
  void* storage = ref_storage(base);
  if (!storage) {
    VariantClear(&value);
    return 0;
  }
  if (base == VT_VARIANT)
    std::memcpy(storage, &value, sizeof value);
  else
    std::memcpy(storage, &value.llVal, 8);
  Variant_Clear(v, 1);
  v->vt = vt;
  v->wReserved1 = OWNED_REF;
  v->byref = storage;
  return 1;
}

// value converted to the base type of vt (VT_VARIANT keeps it).
int convert_into(VARIANT* v, VARTYPE vt, VARIANT& value) {
  const VARTYPE base = vt & ~VT_BYREF;
  if (base != VT_VARIANT && base != value.vt) {
    // An empty target needs no conversion: the value is discarded and v ends up empty.
    if (base == VT_EMPTY && !(vt & VT_BYREF)) {
      VariantClear(&value);
      Variant_Clear(v, 1);
      return 1;
    }
    VARIANT converted;
    VariantInit(&converted);
    const HRESULT hr = VariantChangeType(&converted, &value, 0, base);
    VariantClear(&value);
    if (FAILED(hr)) return 0;
    value = converted;
  }
  return finish(v, vt, value);
}

}  // namespace

// The buffer has one extra element, so it is not empty even for length 0. A null text or a failed
// conversion gives an empty BSTR, and null is left for an allocation failure.
BSTR com_bstr_from_ansi(const char* text, int32_t length) {
  if (!text) length = 0;
  std::vector<char16_t> wide(static_cast<size_t>(length) + 1);
  const int32_t n = length > 0 ? code_page_to_utf16(code_page_ansi(), text, length, wide.data(), length) : 0;
  return SysAllocStringLen(wide.data(), static_cast<uint32_t>(n < 0 ? 0 : n));
}

// A null BSTR has length 0 and gives an empty text, not null.
char* com_ansi_from_bstr(BSTR text) {
  const uint32_t n = SysStringLen(text);
  // A character takes at most 4 bytes in a multi-byte code page.
  std::vector<char> out(size_t{n} * 4 + 1);
  const int32_t len = n ? code_page_from_utf16(code_page_ansi(), text, static_cast<int32_t>(n), out.data(),
                                               static_cast<int32_t>(out.size() - 1))
                        : 0;
  return dup_text(out.data(), static_cast<size_t>(len < 0 ? 0 : len));
}

int VariantFromStringLen(VARIANT* v, VARTYPE vt, const char* text, int32_t length) {
  if (!v) return 0;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = com_bstr_from_ansi(text, length);
  if (!value.bstrVal) return 0;
  return convert_into(v, vt, value);
}

int VariantFromString(VARIANT* v, VARTYPE vt, const char* text) {
  return VariantFromStringLen(v, vt, text, text ? static_cast<int32_t>(std::strlen(text)) : 0);
}

int VariantFromBool(VARIANT* v, VARTYPE vt, char value) {
  if (!v) return 0;
  VARIANT b;
  VariantInit(&b);
  b.vt = VT_BOOL;
  // VARIANT_TRUE is -1 with all 16 bits set, so the char is mapped and not copied.
  b.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return convert_into(v, vt, b);
}

int VariantFromDouble(VARIANT* v, VARTYPE vt, double value) {
  if (!v) return 0;
  VARIANT d;
  VariantInit(&d);
  d.vt = VT_R8;
  d.dblVal = value;
  const VARTYPE base = vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    // A VARIANT keeps whole numbers in range as VT_I4.
    if (value == std::trunc(value) && value >= -2147483648.0 && value <= 2147483647.0) {
      // The range test above makes the cast valid: 3.0 becomes VT_I4 3, while 2.5 and 2147483648.0
      // stay VT_R8. Other target types skip this step and are converted from the double.
      d.vt = VT_I4;
      d.lVal = static_cast<int32_t>(value);
    }
  }
  return convert_into(v, vt, d);
}

int VariantFromDateTime(VARIANT* v, VARTYPE vt, double date) {
  if (!v) return 0;
  VARIANT d;
  VariantInit(&d);
  d.vt = VT_DATE;
  d.date = date;
  return convert_into(v, vt, d);
}

// On success the array belongs to v and is destroyed with it; on a 0 return it is still the
// caller's. There is no conversion: the type comes from the array's elements, and vt only decides
// whether it is held by reference.
int VariantFromSafearray(VARIANT* v, VARTYPE vt, SAFEARRAY* array) {
  if (!v || !array) return 0;
  VARTYPE elem;
  if (FAILED(SafeArrayGetVartype(array, &elem))) return 0;
  VARIANT a;
  VariantInit(&a);
  a.vt = static_cast<VARTYPE>(VT_ARRAY | elem);
  a.parray = array;
  if (vt & VT_BYREF) {
    void* storage = ref_storage(VT_ARRAY);
    if (!storage) return 0;
    std::memcpy(storage, &a.parray, sizeof a.parray);
    Variant_Clear(v, 1);
    v->vt = static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | elem);
    v->wReserved1 = OWNED_REF;
    v->byref = storage;
    return 1;
  }
  Variant_Clear(v, 1);
  *v = a;
  return 1;
}

namespace {

// The value behind a VARIANT, references followed (a shallow view).
bool deref(const VARIANT* v, VARIANT* out) {
  if (!v) return false;
  VariantInit(out);
  if (!(v->vt & VT_BYREF)) {
    *out = *v;
    return true;
  }
  if (!v->byref) return false;
  const VARTYPE base = v->vt & ~VT_BYREF;
  if (base == VT_VARIANT) return deref(v->pvarVal, out);
  out->vt = base;
  // Reads only as many bytes as the type has, because the pointer may lead to a caller's small
  // variable: 2 for VT_BOOL, 4 for VT_I4, 8 for a double or a pointer such as a BSTR.
  std::memcpy(&out->llVal, v->byref, base == VT_I1 || base == VT_UI1 ? 1 : base == VT_I2 || base == VT_UI2 || base == VT_BOOL ? 2 : (base == VT_I4 || base == VT_UI4 || base == VT_INT || base == VT_UINT || base == VT_R4 || base == VT_ERROR || base == VT_HRESULT) ? 4 : 8);
  return true;
}

}  // namespace

char* StringFromVariant(const VARIANT* v) {
  VARIANT value;
  if (!deref(v, &value)) return nullptr;
  if (value.vt == VT_BSTR) return com_ansi_from_bstr(value.bstrVal);
  if (value.vt == VT_EMPTY) return dup_text("", 0);
  // Dates get a fixed year-first form here, since VariantChangeType would write them by locale.
  if (value.vt == VT_DATE) {
    SYSTEMTIME t;
    if (!VariantTimeToSystemTime(value.date, &t)) return nullptr;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return dup_text(buf, std::strlen(buf));
  }
  VARIANT text;
  VariantInit(&text);
  // VARIANT_ALPHABOOL makes a boolean come out as a word instead of -1 or 0. A value with no text
  // form, such as VT_NULL, gives null.
  if (FAILED(VariantChangeType(&text, &value, VARIANT_ALPHABOOL, VT_BSTR))) return nullptr;
  char* out = com_ansi_from_bstr(text.bstrVal);
  VariantClear(&text);
  return out;
}

// A value that cannot be converted reads as 0, the same as false.
int BoolFromVariant(const VARIANT* v) {
  VARIANT value;
  if (!deref(v, &value)) return 0;
  if (value.vt == VT_BOOL) return value.boolVal != 0;
  VARIANT b;
  VariantInit(&b);
  if (FAILED(VariantChangeType(&b, &value, 0, VT_BOOL))) return 0;
  return b.boolVal != 0;
}

double DoubleFromVariant(const VARIANT* v) {
  VARIANT value;
  if (!deref(v, &value)) return 0;
  // A date is stored as a double in the same union bytes, so its day number is returned without
  // conversion.
  if (value.vt == VT_R8 || value.vt == VT_DATE) return value.dblVal;
  VARIANT d;
  VariantInit(&d);
  if (FAILED(VariantChangeType(&d, &value, 0, VT_R8))) return 0;
  return d.dblVal;
}

char* VariantToDebugString(const VARIANT* v) {
  if (!v) return dup_text("(null)", 6);
  // The name is that of the outer type, reference flag included, while the text after it describes
  // the value the reference leads to.
  const char* name = vartype_name(v->vt);
  std::string out = name ? std::string(name) : std::string("VT_").append(std::to_string(v->vt));
  VARIANT value;
  if (!deref(v, &value)) return dup_text(out + " (null reference)");
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return dup_text(out);
  if (value.vt & VT_ARRAY) {
    out += " [";
    // SAFEARRAY dimensions count from 1. Two dimensions with bounds 0 to 4 and 1 to 3 are written
    // as [0..4,1..3]. The starting bounds 0 and -1 stand when the bounds cannot be read.
    for (uint32_t d = 1; value.parray && d <= SafeArrayGetDim(value.parray); ++d) {
      int32_t lo = 0, hi = -1;
      SafeArrayGetLBound(value.parray, d, &lo);
      SafeArrayGetUBound(value.parray, d, &hi);
      if (d > 1) out += ',';
      out.append(std::to_string(lo)).append("..").append(std::to_string(hi));
    }
    return dup_text(out + "]");
  }
  if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " object%s", value.punkVal ? "" : " (none)");
    return dup_text(out + buf);
  }
  char* text = StringFromVariant(&value);
  out += ": ";
  // StringFromVariant gives null for values without a text form, and the question mark keeps the
  // line complete.
  out += text ? text : "?";
  StringRelease(text);
  return dup_text(out);
}

char* VartypeToString(VARTYPE vt) {
  const char* name = vartype_name(vt);
  return name ? dup_text(name, std::strlen(name)) : nullptr;
}

void StringRelease(char* text) { std::free(text); }

void ObjectRelease(IUnknown* object) {
  if (!object) return;
  // Release may run the object's own destruction code, so an exception from it is dropped here;
  // callers have already given up the reference.
  try {
    object->Release();
  } catch (...) {
  }
}

int Object_ClassName(const CLSID* clsid, int, char* out, int size) {
  if (!clsid || !out || size <= 0) return 0;
  std::string name;
  if (!auto_class_name(*clsid, &name)) return 0;
  // A name longer than the buffer is cut, and the result is the length of what was stored. On a 0
  // return for an unknown class out is not written.
  std::snprintf(out, static_cast<size_t>(size), "%s", name.c_str());
  return static_cast<int>(std::strlen(out));
}
