// VARIANT, BSTR and SAFEARRAY routines, OLE dates and HRESULTs under their
// OLE names (namespace w32). Values are plain data; objects are the
// dispatch interfaces of quarn/automation.h, reference counted.
#pragma once

#include <cstdint>

#include "quarn/automation.h"

namespace w32 {

// ---- HRESULTs ----
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// The system's own text of an HRESULT ("" when it has none).
const char* hresult_text(HRESULT hr);

// ---- BSTR ----
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);  // text may be null: zeros
BSTR SysAllocString(const char16_t* text);                      // NUL-terminated; null gives null
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);     // characters; 0 for null
uint32_t SysStringByteLen(BSTR text);

// ---- VARIANT ----
void VariantInit(VARIANT* v);
// Releases what the VARIANT holds (texts, objects, arrays; nothing behind
// VT_BYREF) and leaves it empty. DISP_E_BADVARTYPE for a type it cannot
// hold (left as it was).
HRESULT VariantClear(VARIANT* v);
// A deep copy: texts and arrays copied, objects gain a reference; a by-
// reference VARIANT copies the reference.
HRESULT VariantCopy(VARIANT* to, const VARIANT* from);
// As VariantCopy, with a by-reference source copied as the value it refers to.
HRESULT VariantCopyInd(VARIANT* to, const VARIANT* from);
inline constexpr uint16_t VARIANT_NOVALUEPROP = 0x01;
inline constexpr uint16_t VARIANT_ALPHABOOL = 0x02;
// Converts between the scalar types (integers, floats, currency, date,
// boolean, error, text). to may be from. DISP_E_OVERFLOW out of range,
// DISP_E_TYPEMISMATCH for a text that is no number or an unconvertible type.
HRESULT VariantChangeType(VARIANT* to, const VARIANT* from, uint16_t flags, VARTYPE vt);
// Whether vt names a type a VARIANT can hold (with its VT_ARRAY/VT_BYREF bits).
bool VariantIsVartypeValid(VARTYPE vt);
// The OLE name of a type ("VT_I4", "VT_ARRAY|VT_BSTR", ...), null when it has none.
const char* vartype_name(VARTYPE vt);

// ---- SAFEARRAY ----
// Bounds are given leftmost dimension first and recorded in reverse, so
// rgsabound[0] is the last bound given; an index list names the first
// given dimension first, and that dimension varies fastest in memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, SAFEARRAYBOUND* bounds);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* from, SAFEARRAY** out);
uint32_t SafeArrayGetDim(SAFEARRAY* array);
uint32_t SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* out);  // dim 1-based, as given
HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* out);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* out);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// Element copies in and out: a text is copied, an object gains a
// reference, a VARIANT is copied deep. Put takes a BSTR or an interface
// itself, else the address of the data; Get writes to the address given.
HRESULT SafeArrayPutElement(SAFEARRAY* array, int32_t* indices, void* value);
HRESULT SafeArrayGetElement(SAFEARRAY* array, int32_t* indices, void* value);

// ---- OLE dates ----
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
// An OLE date counts days from 30 December 1899; the fraction is the time
// of day, its magnitude taken forward from the day even for days before
// the epoch. Years 100 to 9999. A SYSTEMTIME whose year, month and day are
// all 0 is a time alone (day 0). Both answer 0 on failure, 1 on success.
int SystemTimeToVariantTime(const SYSTEMTIME* time, double* out);
int VariantTimeToSystemTime(double date, SYSTEMTIME* out);  // rounded to the second

}  // namespace w32
