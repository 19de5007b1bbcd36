// The automation interface that provider modules compile against: VARIANT,
// BSTR and SAFEARRAY as plain data, the dispatch interfaces, and the host
// table a provider receives when the engine loads it.
//
// A provider is a shared object lib<name>.so in the engine's module folder,
// named in the "AutomationProviders" setting. It exports
//   extern "C" int quarn_automation_register(const w32::QN_AUTOMATION_HOST*);
// which registers its classes (by class id and name) and answers 0. The
// engine calls objects only through IDispatch and IEnumVARIANT below;
// arguments of Invoke come last first, as the dispatch convention has them.
#pragma once

#include <cstdint>

namespace w32 {

typedef int32_t HRESULT;
typedef uint16_t VARTYPE;
typedef int32_t DISPID;
typedef uint32_t LCID;
typedef int16_t VARIANT_BOOL;
typedef double DATE;
// A BSTR points at UTF-16 characters; the 32-bit byte length sits in the
// four bytes before them and a NUL character after them.
typedef char16_t* BSTR;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID CLSID;
typedef GUID IID;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

enum : VARTYPE {
  VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7, VT_BSTR = 8,
  VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13, VT_DECIMAL = 14, VT_I1 = 16,
  VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23, VT_VOID = 24,
  VT_HRESULT = 25, VT_LPSTR = 30, VT_LPWSTR = 31,
  VT_VECTOR = 0x1000, VT_ARRAY = 0x2000, VT_BYREF = 0x4000, VT_TYPEMASK = 0x0FFF
};

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct SAFEARRAYBOUND {
  uint32_t cElements;
  int32_t lLbound;
};

// FADF_ bits of fFeatures.
enum : uint16_t { FADF_HAVEVARTYPE = 0x0080, FADF_BSTR = 0x0100, FADF_UNKNOWN = 0x0200, FADF_DISPATCH = 0x0400,
                  FADF_VARIANT = 0x0800 };

// rgsabound holds cDims bounds, the rightmost dimension first (index
// lists name the leftmost dimension first).
struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  uint32_t cbElements;
  uint32_t cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

struct IUnknown;
struct IDispatch;
struct VARIANT;

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int64_t llVal;
    uint64_t ullVal;
    int32_t lVal;
    uint32_t ulVal;
    int32_t intVal;
    uint32_t uintVal;
    int16_t iVal;
    uint16_t uiVal;
    int8_t cVal;
    uint8_t bVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    int64_t cyVal;  // currency: the value times 10000
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    uint8_t* pbVal;
    int16_t* piVal;
    int32_t* plVal;
    int64_t* pllVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    HRESULT* pscode;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
  };
};
static_assert(sizeof(VARIANT) == 16, "a VARIANT is 16 bytes");

struct EXCEPINFO {
  uint16_t wCode;
  uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  uint32_t dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  HRESULT scode;
};

struct DISPPARAMS {
  VARIANT* rgvarg;  // last argument first
  DISPID* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
};

// Invoke flags.
enum : uint16_t { DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2, DISPATCH_PROPERTYPUT = 4,
                  DISPATCH_PROPERTYPUTREF = 8 };
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetIDsOfNames(const IID& iid, const char16_t* const* names, uint32_t count, LCID lcid,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, uint32_t* arg_err) = 0;

 protected:
  ~IDispatch() = default;
};

struct IEnumVARIANT : IUnknown {
  virtual HRESULT Next(uint32_t count, VARIANT* out, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** out) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

// A class a provider registers: create answers S_OK with a new object that
// holds one reference.
typedef HRESULT (*QN_CLASS_CREATE)(IDispatch** out);

// What the engine hands a provider: class registration and the value
// routines, so that a provider allocates and frees exactly as the engine.
struct QN_AUTOMATION_HOST {
  uint32_t version;  // QN_AUTOMATION_VERSION
  // 0 on success; a class id or name already registered answers -1.
  int (*register_class)(const CLSID* clsid, const char* name, QN_CLASS_CREATE create);
  BSTR (*SysAllocStringLen)(const char16_t* text, uint32_t length);
  void (*SysFreeString)(BSTR text);
  uint32_t (*SysStringLen)(BSTR text);
  void (*VariantInit)(VARIANT* v);
  HRESULT (*VariantClear)(VARIANT* v);
  HRESULT (*VariantCopy)(VARIANT* to, const VARIANT* from);
  HRESULT (*VariantChangeType)(VARIANT* to, const VARIANT* from, uint16_t flags, VARTYPE vt);
  SAFEARRAY* (*SafeArrayCreate)(VARTYPE vt, uint32_t dims, SAFEARRAYBOUND* bounds);
  HRESULT (*SafeArrayDestroy)(SAFEARRAY* array);
  HRESULT (*SafeArrayPutElement)(SAFEARRAY* array, int32_t* indices, void* value);
  HRESULT (*SafeArrayGetElement)(SAFEARRAY* array, int32_t* indices, void* value);
};
inline constexpr uint32_t QN_AUTOMATION_VERSION = 1;

}  // namespace w32

extern "C" int quarn_automation_register(const w32::QN_AUTOMATION_HOST* host);
