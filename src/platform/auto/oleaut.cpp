/*
 * Implements the OLE automation value types on top of malloc and free: length-prefixed strings,
 * tagged VARIANT values, typed multi-dimensional arrays, and dates stored as doubles. The layers
 * call each other: VARIANT clearing and copying goes through the BSTR and SAFEARRAY routines, and
 * array elements that are VARIANTs come back through VariantClear and VariantCopy, so nested
 * values are handled by recursion. Conversion first resolves the source into a private copy, reads
 * it as a NUMBER, range-checks it for the target type and only then replaces the destination. An
 * array carries its element type in a prefix before the header, and its lock count decides whether
 * it may be destroyed. Failures are reported as HRESULTs, null pointers or 0, not as exceptions of
 * its own.
 */
#include "platform/auto/oleaut.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>

namespace w32 {

const char* hresult_text(HRESULT hr) {
  // HRESULT is signed and failures are negative, so the cast is needed for the value to match the
  // unsigned case labels.
  switch (static_cast<uint32_t>(hr)) {
    case 0x00000000u: return "The operation completed successfully.";
    case 0x00000001u: return "Incorrect function.";
    case 0x80004001u: return "Not implemented.";
    case 0x80004002u: return "No such interface supported.";
    case 0x80004003u: return "Invalid pointer.";
    case 0x80004005u: return "Unspecified error.";
    case 0x8000FFFFu: return "Catastrophic failure.";
    case 0x8007000Eu: return "Not enough memory resources are available to complete this operation.";
    case 0x80070057u: return "The parameter is incorrect.";
    case 0x80020001u: return "Unknown interface.";
    case 0x80020003u: return "Member not found.";
    case 0x80020004u: return "Parameter not found.";
    case 0x80020005u: return "Type mismatch.";
    case 0x80020006u: return "Unknown name.";
    case 0x80020008u: return "Bad variable type.";
    case 0x80020009u: return "Exception occurred.";
    case 0x8002000Au: return "Out of present range.";
    case 0x8002000Bu: return "Invalid index.";
    case 0x8002000Du: return "Memory is locked.";
    case 0x8002000Eu: return "Invalid number of parameters.";
    case 0x80040111u: return "ClassFactory cannot supply requested class.";
    case 0x80040154u: return "Class not registered.";
    default: return "";
  }
}

// ---- BSTR ----
// The block: a 32-bit byte length, the characters, a NUL character.
BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
  // This cap keeps the byte count below 2^31, so doubling the length cannot overflow the 32-bit
  // prefix.
  if (length > 0x3FFFFFF0u) return nullptr;
  const size_t bytes = size_t{length} * 2;
  auto* block = static_cast<uint8_t*>(std::malloc(4 + bytes + 2));
  if (!block) return nullptr;
  // The prefix holds bytes, not characters, and leaves out the terminator: "abc" stores 6 in a
  // block of 4 + 6 + 2 = 12 bytes.
  const uint32_t word = static_cast<uint32_t>(bytes);
  std::memcpy(block, &word, 4);
  // Callers get a pointer to the characters, 4 bytes into the block. SysFreeString and
  // SysStringByteLen step back by the same 4, so they accept only pointers made here.
  auto* chars = reinterpret_cast<char16_t*>(block + 4);
  if (text)
    std::memcpy(chars, text, bytes);
  else
    std::memset(chars, 0, bytes);
  // The terminator lets the text be read as a plain C string, but the prefix is the true length,
  // since the text may itself contain NULs.
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  uint32_t n = 0;
  while (text[n]) ++n;
  // The scan stops at the first NUL, so text with embedded NULs has to go through
  // SysAllocStringLen with an explicit length.
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<uint8_t*>(text) - 4);
}

uint32_t SysStringByteLen(BSTR text) {
  if (!text) return 0;
  uint32_t word;
  // Read with memcpy, as it was written, so that no uint32_t is accessed through a char16_t
  // pointer.
  std::memcpy(&word, reinterpret_cast<uint8_t*>(text) - 4, 4);
  return word;
}

uint32_t SysStringLen(BSTR text) { return SysStringByteLen(text) / 2; }

// ---- VARIANT ----
namespace {

// Bytes of one value of a scalar type; 0 for types without a fixed size.
uint32_t scalar_size(VARTYPE vt) {
  // The size serves both as the array element size and as the number of bytes copied through a
  // by-reference pointer. A result of 0 makes SafeArrayCreate refuse the type.
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: case VT_HRESULT: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

bool is_scalar(VARTYPE vt) {
  // These are the types that own nothing: VariantClear has nothing to release for them, and
  // VariantCopy can take them bit for bit.
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_BOOL: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT: case VT_R4: case VT_ERROR: case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8:
    case VT_DECIMAL: case VT_HRESULT:
      return true;
    default:
      return false;
  }
}

}  // namespace

void VariantInit(VARIANT* v) {
  // All zero bits give VT_EMPTY with null pointers. The old contents are not released, so this
  // suits only fresh storage or a value already released.
  if (v) std::memset(v, 0, sizeof *v);
}

bool VariantIsVartypeValid(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt & VT_VECTOR) return false;
  if ((vt & VT_ARRAY) || (vt & VT_BYREF)) {
    // VT_EMPTY and VT_NULL carry no data, so there is nothing to point at or to make an array of.
    // VT_VARIANT is the reverse: accepted only with one of these bits, never on its own.
    if (base == VT_EMPTY || base == VT_NULL) return false;
    return base == VT_BSTR || base == VT_DISPATCH || base == VT_UNKNOWN || base == VT_VARIANT || is_scalar(base);
  }
  return base == VT_EMPTY || base == VT_NULL || base == VT_BSTR || base == VT_DISPATCH || base == VT_UNKNOWN ||
         is_scalar(base);
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  const VARTYPE vt = v->vt;
  // A by-reference value does not own its target, so that branch only checks the type before the
  // VARIANT is emptied.
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      if (v->parray) {
        const HRESULT hr = SafeArrayDestroy(v->parray);
        // A locked array refuses destruction. Returning here leaves the VARIANT still holding it,
        // so the caller can unlock it and try again.
        if (FAILED(hr)) return hr;
      }
    } else if (vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      // Both interface types are released through punkVal, which relies on a VT_DISPATCH pointer
      // being readable through that member too.
      if (v->punkVal) v->punkVal->Release();
    } else if (vt != VT_EMPTY && vt != VT_NULL && !is_scalar(vt)) {
      return DISP_E_BADVARTYPE;
    }
  } else if (!VariantIsVartypeValid(vt)) {
    return DISP_E_BADVARTYPE;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* to, const VARIANT* from) {
  if (!to || !from) return E_INVALIDARG;
  // Without this test a self-copy would needlessly duplicate the contents and then release the
  // originals.
  if (to == from) return S_OK;
  // The bitwise copy brings over the type and any plain value. The branches below replace just the
  // owned pointers with duplicates, so a by-reference source keeps pointing at the same target.
  VARIANT copy = *from;
  const VARTYPE vt = from->vt;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      if (from->parray) {
        SAFEARRAY* a = nullptr;
        const HRESULT hr = SafeArrayCopy(from->parray, &a);
        if (FAILED(hr)) return hr;
        copy.parray = a;
      }
    } else if (vt == VT_BSTR) {
      if (from->bstrVal) {
        // Copying by stored length rather than up to a NUL keeps embedded NULs.
        copy.bstrVal = SysAllocStringLen(from->bstrVal, SysStringLen(from->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      if (from->punkVal) from->punkVal->AddRef();
    } else if (vt != VT_EMPTY && vt != VT_NULL && !is_scalar(vt)) {
      return DISP_E_BADVARTYPE;
    }
  }
  // The destination is cleared only once the duplicate is complete, so running out of memory
  // leaves it as it was. If clearing fails, for instance on a locked array, the duplicate is
  // released instead.
  const HRESULT hr = VariantClear(to);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *to = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* to, const VARIANT* from) {
  if (!to || !from) return E_INVALIDARG;
  if (!(from->vt & VT_BYREF)) return VariantCopy(to, from);
  if (!from->byref) return E_INVALIDARG;
  VARIANT value;
  VariantInit(&value);
  const VARTYPE base = from->vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    // The VARIANT referred to may itself be by reference, so the recursion follows the chain until
    // it reaches a real value.
    const HRESULT hr = VariantCopyInd(&value, from->pvarVal);
    if (FAILED(hr)) return hr;
  } else {
    // This VARIANT merely borrows the pointer or scalar found behind the reference. VariantCopy
    // makes the owned duplicate from it, and it must not be cleared, as that would release the
    // caller's data.
    VARIANT shallow;
    VariantInit(&shallow);
    shallow.vt = base;
    // For an array, byref points at a SAFEARRAY pointer, so one pointer is read whatever the
    // element type.
    const uint32_t size = (base & VT_ARRAY) ? sizeof(void*) : scalar_size(base);
    if (size == 0 && base != VT_DECIMAL) return DISP_E_BADVARTYPE;
    std::memcpy(&shallow.llVal, from->byref, size ? size : 8);
    const HRESULT hr = VariantCopy(&value, &shallow);
    if (FAILED(hr)) return hr;
  }
  // The value is fully built before the destination is cleared, so the destination may be the very
  // VARIANT that holds the reference.
  const HRESULT hr = VariantClear(to);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  *to = value;
  return S_OK;
}

namespace {

// Scalar values read as a double, integers kept exact in an int64 as well.
struct NUMBER {
  double d = 0;
  // The integer in i counts only when integral is set, and u only when unsigned64 is. A VT_UI8
  // value above INT64_MAX sets unsigned64 alone, while d is filled in for every successful read.
  bool integral = false;
  int64_t i = 0;
  bool unsigned64 = false;
  uint64_t u = 0;
};

bool parse_text(BSTR text, NUMBER* n) {
  std::string s;
  const uint32_t len = SysStringLen(text);
  for (uint32_t k = 0; k < len; ++k) {
    // Only ASCII can form a number here. Testing first also keeps the narrowing to char from
    // turning another character into a digit.
    if (text[k] > 0x7F) return false;
    s += static_cast<char>(text[k]);
  }
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  s = s.substr(a, b - a);
  // Null, empty and blank texts all end here, so they convert to a type mismatch and not to zero.
  if (s.empty()) return false;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // The end pointer must reach the terminator, so "12abc" is rejected. The infinity test also
  // rejects a number too large for a double, such as "1e999".
  if (!end || *end != 0 || std::isnan(d) || std::isinf(d)) return false;
  // integral stays false even for "42", so text goes through the rounding path of to_int.
  n->d = d;
  return true;
}

HRESULT read_number(const VARIANT& v, NUMBER* n) {
  switch (v.vt) {
    case VT_EMPTY: n->d = 0; n->integral = true; n->i = 0; return S_OK;
    case VT_I1: n->i = v.cVal; break;
    case VT_UI1: n->i = v.bVal; break;
    case VT_I2: n->i = v.iVal; break;
    case VT_UI2: n->i = v.uiVal; break;
    // True reads as -1, the numeric value of an OLE boolean, so any non-zero boolVal becomes -1 in
    // a wider signed type and overflows an unsigned one.
    case VT_BOOL: n->i = v.boolVal ? -1 : 0; break;
    case VT_I4: case VT_INT: case VT_ERROR: case VT_HRESULT: n->i = v.lVal; break;
    case VT_UI4: case VT_UINT: n->i = v.ulVal; break;
    case VT_I8: n->i = v.llVal; break;
    case VT_UI8:
      n->unsigned64 = true;
      n->u = v.ullVal;
      n->d = static_cast<double>(v.ullVal);
      // A value that fits in int64 is also offered as an exact integer. Larger ones reach to_int
      // only as a double.
      if (v.ullVal <= static_cast<uint64_t>(INT64_MAX)) {
        n->integral = true;
        n->i = static_cast<int64_t>(v.ullVal);
      }
      return S_OK;
    case VT_R4: n->d = v.fltVal; return S_OK;
    case VT_R8: case VT_DATE: n->d = v.dblVal; return S_OK;
    // Currency is an integer count of ten-thousandths: a stored 15000 reads as 1.5.
    case VT_CY: n->d = static_cast<double>(v.cyVal) / 10000.0; return S_OK;
    case VT_BSTR: return parse_text(v.bstrVal, n) ? S_OK : DISP_E_TYPEMISMATCH;
    default: return DISP_E_TYPEMISMATCH;
  }
  n->integral = true;
  n->d = static_cast<double>(n->i);
  return S_OK;
}

// Integers round half to even, as the OLE conversions do.
bool to_int(const NUMBER& n, double lo, double hi, int64_t* out) {
  // Integers skip the rounding, so a large VT_I8 keeps its low digits; the doubles here are used
  // only for comparing with the limits.
  if (n.integral) {
    if (static_cast<double>(n.i) < lo || static_cast<double>(n.i) > hi) return false;
    *out = n.i;
    return true;
  }
  // In the default rounding mode 2.5 gives 2 and 3.5 gives 4. Rounding comes before the range
  // test, so 255.4 still fits VT_UI1 while 255.5 becomes 256 and fails.
  const double r = std::nearbyint(n.d);
  // Written as a negated "in range" test so that a NaN, which fails every comparison, is refused
  // too.
  if (!(r >= lo && r <= hi)) return false;
  *out = static_cast<int64_t>(r);
  return true;
}

std::u16string format_number(const VARIANT& v, const NUMBER& n) {
  char buf[64];
  if (v.vt == VT_BOOL) {
    std::snprintf(buf, sizeof buf, "%s", v.boolVal ? "True" : "False");
  } else if (n.unsigned64) {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n.u));
  } else if (n.integral) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n.i));
  } else if (v.vt == VT_R4) {
    // Seven digits match the precision of a float. The float nearest 0.1 prints as 0.1 here, but
    // with 15 digits it would show as 0.100000001490116.
    std::snprintf(buf, sizeof buf, "%.7g", n.d);
  } else {
    std::snprintf(buf, sizeof buf, "%.15g", n.d);
  }
  std::u16string out;
  for (const char* p = buf; *p; ++p) out += static_cast<char16_t>(*p);
  return out;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* to, const VARIANT* from, uint16_t flags, VARTYPE vt) {
  if (!to || !from) return E_INVALIDARG;
  VARIANT src;
  VariantInit(&src);
  // Working on a private copy resolves any reference and lets the destination be the source
  // itself, since the destination is not touched until the end.
  HRESULT hr = VariantCopyInd(&src, from);
  if (FAILED(hr)) return hr;
  VARIANT out;
  VariantInit(&out);
  out.vt = vt;
  if (src.vt == vt) {
    VariantCopy(&out, &src);
    hr = S_OK;
  } else if (vt == VT_EMPTY) {
    // Any source converts to VT_EMPTY by dropping its value. This precedes the VT_NULL source
    // test, so a null converts to empty as well.
    hr = S_OK;
  } else if (vt == VT_NULL) {
    hr = src.vt == VT_NULL ? S_OK : DISP_E_TYPEMISMATCH;
  } else if (src.vt == VT_NULL) {
    hr = DISP_E_TYPEMISMATCH;
  } else if (vt == VT_BSTR) {
    NUMBER n;
    hr = read_number(src, &n);
    if (SUCCEEDED(hr)) {
      std::u16string text = format_number(src, n);
      // Booleans become "True" or "False" only when the caller sets VARIANT_ALPHABOOL; otherwise
      // the text is the number, -1 or 0.
      if ((flags & VARIANT_ALPHABOOL) == 0 && src.vt == VT_BOOL) text = src.boolVal ? u"-1" : u"0";
      // An empty source reads as the number 0 but turns into a text of length zero, not "0".
      if (src.vt == VT_EMPTY) text.clear();
      out.bstrVal = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
      if (!out.bstrVal) hr = E_OUTOFMEMORY;
    }
  } else {
    NUMBER n;
    bool named = false;
    if (src.vt == VT_BSTR && vt == VT_BOOL) {
      std::string a;
      for (uint32_t k = 0; k < SysStringLen(src.bstrVal); ++k) {
        const char16_t c = src.bstrVal[k];
        a += static_cast<char>(c < 0x80 ? std::tolower(static_cast<int>(c)) : '?');
      }
      // The words match in any letter case but without trimming. Other text falls through to
      // read_number, so "5" becomes true and "yes" is a type mismatch.
      if (a == "true" || a == "false") {
        out.boolVal = a == "true" ? VARIANT_TRUE : VARIANT_FALSE;
        named = true;
      }
    }
    hr = named ? S_OK : read_number(src, &n);
    if (SUCCEEDED(hr) && !named) {
      int64_t i = 0;
      bool ok = true;
      switch (vt) {
        // When to_int refuses, i is still 0 and the field gets that 0. The result is thrown away
        // once ok turns into DISP_E_OVERFLOW below.
        case VT_I1: ok = to_int(n, -128, 127, &i); out.cVal = static_cast<int8_t>(i); break;
        case VT_UI1: ok = to_int(n, 0, 255, &i); out.bVal = static_cast<uint8_t>(i); break;
        case VT_I2: ok = to_int(n, -32768, 32767, &i); out.iVal = static_cast<int16_t>(i); break;
        case VT_UI2: ok = to_int(n, 0, 65535, &i); out.uiVal = static_cast<uint16_t>(i); break;
        case VT_I4: case VT_INT: case VT_ERROR:
          ok = to_int(n, -2147483648.0, 2147483647.0, &i);
          out.lVal = static_cast<int32_t>(i);
          break;
        case VT_UI4: case VT_UINT: ok = to_int(n, 0, 4294967295.0, &i); out.ulVal = static_cast<uint32_t>(i); break;
        // The upper limit is the largest double below 2^63. The limit 2^63 - 1 would itself round
        // up to 2^63 as a double and let in a value that the cast to int64 cannot hold.
        case VT_I8: ok = to_int(n, -9223372036854775808.0, 9223372036854774784.0, &i); out.llVal = i; break;
        case VT_UI8:
          if (n.unsigned64) {
            out.ullVal = n.u;
          } else {
            ok = to_int(n, 0, 9223372036854774784.0, &i);
            out.ullVal = static_cast<uint64_t>(i);
          }
          break;
        case VT_R4:
          ok = std::fabs(n.d) <= 3.402823466e38;
          out.fltVal = static_cast<float>(n.d);
          break;
        case VT_R8: out.dblVal = n.d; break;
        // The limits span the years 100 to 9999: day -657434 is 1 January 100, and day 2958466
        // would be 1 January 10000.
        case VT_DATE: ok = n.d >= -657434.0 && n.d < 2958466.0; out.date = n.d; break;
        case VT_CY: {
          // Scaled to ten-thousandths and rounded: 2.5 is stored as 25000, and digits past the
          // fourth decimal place are lost.
          const double c = std::nearbyint(n.d * 10000.0);
          ok = std::fabs(c) < 9.2233720368547e18;
          out.cyVal = static_cast<int64_t>(c);
          break;
        }
        case VT_BOOL: out.boolVal = n.d != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
        default: hr = DISP_E_TYPEMISMATCH; break;
      }
      if (SUCCEEDED(hr) && !ok) hr = DISP_E_OVERFLOW;
    }
  }
  VariantClear(&src);
  if (FAILED(hr)) {
    VariantClear(&out);
    return hr;
  }
  // From here the result is finished, and a destination that cannot be cleared is the last thing
  // that can fail; the result is then released and the destination keeps its value.
  hr = VariantClear(to);
  if (FAILED(hr)) {
    VariantClear(&out);
    return hr;
  }
  *to = out;
  return S_OK;
}

const char* vartype_name(VARTYPE vt) {
  static const char* const names[] = {"VT_EMPTY", "VT_NULL", "VT_I2", "VT_I4", "VT_R4", "VT_R8", "VT_CY",
                                      "VT_DATE", "VT_BSTR", "VT_DISPATCH", "VT_ERROR", "VT_BOOL", "VT_VARIANT",
                                      "VT_UNKNOWN", "VT_DECIMAL", nullptr, "VT_I1", "VT_UI1", "VT_UI2", "VT_UI4",
                                      "VT_I8", "VT_UI8", "VT_INT", "VT_UINT", "VT_VOID", "VT_HRESULT"};
  // Composed names share one buffer per thread, so the next composed name on that thread
  // overwrites it. Plain names are literals and stay valid.
  static thread_local char buf[64];
  const VARTYPE base = vt & VT_TYPEMASK;
  const char* name = nullptr;
  // The table is indexed by the VARTYPE value itself, so the order of its entries matters and the
  // nullptr holds the place of a number without a name.
  if (base < sizeof names / sizeof names[0]) name = names[base];
  else if (base == VT_LPSTR) name = "VT_LPSTR";
  else if (base == VT_LPWSTR) name = "VT_LPWSTR";
  if (!name || (vt & VT_VECTOR)) return nullptr;
  if (!(vt & (VT_ARRAY | VT_BYREF))) return name;
  std::snprintf(buf, sizeof buf, "%s%s%s", (vt & VT_BYREF) ? "VT_BYREF|" : "", (vt & VT_ARRAY) ? "VT_ARRAY|" : "",
                name);
  return buf;
}

// ---- SAFEARRAY ----
// The block: 16 bytes holding the element type, then the header with its
// bounds. The elements are a block of their own.
namespace {

// A full 16 bytes, though the type takes only 4, so that the header behind it keeps the usual
// malloc alignment.
constexpr size_t SA_PREFIX = 16;

// SAFEARRAY already contains one bound, hence dims - 1. With dims at 0 the subtraction would wrap,
// so SafeArrayCreate rejects 0 before calling this.
size_t header_bytes(uint32_t dims) { return sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND); }

bool element_count(const SAFEARRAY* a, size_t* out) {
  size_t n = 1;
  for (uint32_t d = 0; d < a->cDims; ++d) {
    const size_t c = a->rgsabound[d].cElements;
    // Dividing first detects a product that would overflow size_t. The test for zero avoids
    // dividing by zero, and one empty dimension makes the whole count 0.
    if (c != 0 && n > SIZE_MAX / c) return false;
    n *= c;
  }
  *out = n;
  return true;
}

VARTYPE stored_vt(const SAFEARRAY* a) {
  uint32_t vt;
  std::memcpy(&vt, reinterpret_cast<const uint8_t*>(a) - SA_PREFIX, 4);
  return static_cast<VARTYPE>(vt);
}

// The element's offset, or -1 when an index is outside its bound.
bool cell_offset(const SAFEARRAY* a, const int32_t* indices, size_t* out) {
  size_t offset = 0, multiplier = 1;
  for (uint32_t k = 0; k < a->cDims; ++k) {
    // Bounds are stored in reverse, so the first index pairs with the last bound and moves through
    // memory fastest. With VT_I4 bounds of 2 and 3 elements from 0, indices (1, 2) give 1 * 1 + 2
    // * 2 = 5, or byte offset 20.
    const SAFEARRAYBOUND& b = a->rgsabound[a->cDims - 1 - k];
    // The 64-bit subtraction cannot overflow, even for a large index with a negative lower bound.
    const int64_t i = int64_t{indices[k]} - b.lLbound;
    if (i < 0 || i >= int64_t{b.cElements}) return false;
    offset += static_cast<size_t>(i) * multiplier;
    multiplier *= b.cElements;
  }
  *out = offset * a->cbElements;
  return true;
}

void clear_element(VARTYPE vt, void* cell) {
  if (vt == VT_BSTR) {
    SysFreeString(*static_cast<BSTR*>(cell));
  } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    IUnknown* u = *static_cast<IUnknown**>(cell);
    if (u) u->Release();
  } else if (vt == VT_VARIANT) {
    VariantClear(static_cast<VARIANT*>(cell));
  }
  std::memset(cell, 0, scalar_size(vt));
}

// value is the BSTR or interface itself, else the address of the data.
HRESULT copy_element_in(VARTYPE vt, void* cell, const void* value) {
  if (vt == VT_BSTR) {
    BSTR s = static_cast<BSTR>(const_cast<void*>(value));
    // The new text is made before the old one is freed, so a failed allocation leaves the cell
    // intact and the value may even be the text already in the cell.
    BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
    if (s && !copy) return E_OUTOFMEMORY;
    SysFreeString(*static_cast<BSTR*>(cell));
    *static_cast<BSTR*>(cell) = copy;
  } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    IUnknown* u = static_cast<IUnknown*>(const_cast<void*>(value));
    // The reference is added before the old one is released. If the cell already holds this
    // object, the reverse order could destroy it in between.
    if (u) u->AddRef();
    IUnknown* old = *static_cast<IUnknown**>(cell);
    *static_cast<IUnknown**>(cell) = u;
    if (old) old->Release();
  } else if (vt == VT_VARIANT) {
    return VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(value));
  } else {
    std::memcpy(cell, value, scalar_size(vt));
  }
  return S_OK;
}

HRESULT copy_element_out(VARTYPE vt, const void* cell, void* value) {
  // Results are written straight over the caller's storage without releasing what was there, and
  // the caller owns the copy or reference received. copy_element_in, by contrast, releases the old
  // contents of its cell.
  if (vt == VT_BSTR) {
    BSTR s = *static_cast<const BSTR*>(cell);
    BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
    if (s && !copy) return E_OUTOFMEMORY;
    *static_cast<BSTR*>(value) = copy;
  } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    IUnknown* u = *static_cast<IUnknown* const*>(cell);
    if (u) u->AddRef();
    *static_cast<IUnknown**>(value) = u;
  } else if (vt == VT_VARIANT) {
    auto* out = static_cast<VARIANT*>(value);
    VariantInit(out);
    return VariantCopy(out, static_cast<const VARIANT*>(cell));
  } else {
    std::memcpy(value, cell, scalar_size(vt));
  }
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, SAFEARRAYBOUND* bounds) {
  // The limit of 64 matches the fixed bounds buffer in SafeArrayCopy; raising one means raising
  // the other.
  if (dims == 0 || dims > 64 || !bounds) return nullptr;
  if (vt == VT_EMPTY || vt == VT_NULL || (vt & ~VT_TYPEMASK) || vt == VT_DECIMAL) return nullptr;
  const uint32_t size = scalar_size(vt);
  if (size == 0) return nullptr;
  auto* block = static_cast<uint8_t*>(std::calloc(1, SA_PREFIX + header_bytes(dims)));
  if (!block) return nullptr;
  const uint32_t word = vt;
  std::memcpy(block, &word, 4);
  auto* a = reinterpret_cast<SAFEARRAY*>(block + SA_PREFIX);
  a->cDims = static_cast<uint16_t>(dims);
  a->cbElements = size;
  a->fFeatures = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) a->fFeatures |= FADF_BSTR;
  if (vt == VT_UNKNOWN) a->fFeatures |= FADF_UNKNOWN;
  if (vt == VT_DISPATCH) a->fFeatures |= FADF_DISPATCH;
  if (vt == VT_VARIANT) a->fFeatures |= FADF_VARIANT;
  // The reversal that the rest of the array code counts on: for given bounds A, B, C the header
  // holds C, B, A.
  for (uint32_t d = 0; d < dims; ++d) a->rgsabound[dims - 1 - d] = bounds[d];
  size_t n = 0;
  // Total data is capped at 2^31 bytes. Dividing the cap by the element size avoids a
  // multiplication that could overflow.
  if (!element_count(a, &n) || n > (size_t{1} << 31) / size) {
    std::free(block);
    return nullptr;
  }
  // Zeroed cells are valid empty values (null text, null interface, VT_EMPTY), so elements can be
  // replaced or cleared before ever being set. An empty array still gets one cell, which leaves a
  // null pointer to mean only that allocation failed.
  a->pvData = std::calloc(n ? n : 1, size);
  if (!a->pvData) {
    std::free(block);
    return nullptr;
  }
  return a;
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  // Someone may still hold the pointer from SafeArrayAccessData, so nothing is freed until each
  // lock has been undone.
  if (a->cLocks) return DISP_E_ARRAYISLOCKED;
  const VARTYPE vt = stored_vt(a);
  size_t n = 0;
  element_count(a, &n);
  auto* data = static_cast<uint8_t*>(a->pvData);
  if (data && (vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_VARIANT))
    for (size_t k = 0; k < n; ++k) clear_element(vt, data + k * a->cbElements);
  std::free(a->pvData);
  // The allocation begins at the type prefix, not at the header that callers hold.
  std::free(reinterpret_cast<uint8_t*>(a) - SA_PREFIX);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* from, SAFEARRAY** out) {
  if (!from || !out) return E_INVALIDARG;
  *out = nullptr;
  const VARTYPE vt = stored_vt(from);
  SAFEARRAYBOUND bounds[64];
  // Puts the bounds back in the order they were given, because SafeArrayCreate reverses them
  // again.
  for (uint32_t d = 0; d < from->cDims; ++d) bounds[d] = from->rgsabound[from->cDims - 1 - d];
  SAFEARRAY* a = SafeArrayCreate(vt, from->cDims, bounds);
  if (!a) return E_OUTOFMEMORY;
  size_t n = 0;
  element_count(from, &n);
  auto* src = static_cast<uint8_t*>(from->pvData);
  auto* dst = static_cast<uint8_t*>(a->pvData);
  for (size_t k = 0; k < n; ++k) {
    const void* cell = src + k * from->cbElements;
    // copy_element_in expects a text or interface pointer itself, so the cell is dereferenced for
    // those types; for others the cell's address is passed.
    const void* value = (vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN) ? *static_cast<void* const*>(cell) : cell;
    const HRESULT hr = copy_element_in(vt, dst + k * a->cbElements, value);
    if (FAILED(hr)) {
      // Cells not reached yet are still zero, so a half-filled copy can be destroyed like any
      // other. The source is left unchanged.
      SafeArrayDestroy(a);
      return hr;
    }
  }
  *out = a;
  return S_OK;
}

uint32_t SafeArrayGetDim(SAFEARRAY* a) { return a ? a->cDims : 0; }
uint32_t SafeArrayGetElemsize(SAFEARRAY* a) { return a ? a->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* a, uint32_t dim, int32_t* out) {
  if (!a || !out) return E_INVALIDARG;
  // Dimensions count from 1 in the order given, so dimension 1 is the last stored bound.
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  *out = a->rgsabound[a->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, uint32_t dim, int32_t* out) {
  if (!a || !out) return E_INVALIDARG;
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  // The bound is inclusive: lower bound 1 with 3 elements gives 3. An empty dimension answers one
  // less than its lower bound.
  const SAFEARRAYBOUND& b = a->rgsabound[a->cDims - dim];
  *out = static_cast<int32_t>(int64_t{b.lLbound} + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* out) {
  if (!a || !out) return E_INVALIDARG;
  // Arrays made by SafeArrayCreate carry FADF_HAVEVARTYPE; the type flags are consulted only when
  // that bit is absent, and then the prefix is not read.
  if (a->fFeatures & FADF_HAVEVARTYPE) *out = stored_vt(a);
  else if (a->fFeatures & FADF_BSTR) *out = VT_BSTR;
  else if (a->fFeatures & FADF_UNKNOWN) *out = VT_UNKNOWN;
  else if (a->fFeatures & FADF_DISPATCH) *out = VT_DISPATCH;
  else if (a->fFeatures & FADF_VARIANT) *out = VT_VARIANT;
  else return E_INVALIDARG;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  // Refuses to count past 0xFFFF, as a count that wrapped to 0 would make a locked array look free
  // to destroy.
  if (a->cLocks == 0xFFFF) return E_UNEXPECTED;
  ++a->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  if (a->cLocks == 0) return E_UNEXPECTED;
  --a->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (!a || !data) return E_INVALIDARG;
  // Access takes a lock that the caller must give back through SafeArrayUnaccessData; until then
  // SafeArrayDestroy refuses the array.
  const HRESULT hr = SafeArrayLock(a);
  if (FAILED(hr)) return hr;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) { return SafeArrayUnlock(a); }

HRESULT SafeArrayPutElement(SAFEARRAY* a, int32_t* indices, void* value) {
  // For texts and interfaces the value is the pointer itself, so a null one is rejected here and
  // not stored.
  if (!a || !indices || !value) return E_INVALIDARG;
  size_t offset;
  if (!cell_offset(a, indices, &offset)) return DISP_E_BADINDEX;
  VARTYPE vt;
  if (FAILED(SafeArrayGetVartype(a, &vt))) return E_INVALIDARG;
  return copy_element_in(vt, static_cast<uint8_t*>(a->pvData) + offset, value);
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, int32_t* indices, void* value) {
  if (!a || !indices || !value) return E_INVALIDARG;
  size_t offset;
  if (!cell_offset(a, indices, &offset)) return DISP_E_BADINDEX;
  VARTYPE vt;
  if (FAILED(SafeArrayGetVartype(a, &vt))) return E_INVALIDARG;
  return copy_element_out(vt, static_cast<uint8_t*>(a->pvData) + offset, value);
}

// ---- OLE dates ----
namespace {

// Days from 1 January 1970 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its very end; January and February
  // belong to the year before.
  y -= m <= 2;
  // Shifting negative years by 399 makes the division round down, so the year within the 400-year
  // era stays between 0 and 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The formula gives the days before each month counted from March: 0 for March, 31 for April, 61
  // for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is always 146097 days, and 719468 is the distance from 1 March of year 0 to 1 January
  // 1970.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days accumulated so far, leaving years of 365 days. For 1 January 1970 the
  // day of the era is 135080, which gives year 369 and, with era 4 and the January step, 1970.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Comes to -25569: subtracting it turns a 1970-based day count into an OLE date, and adding it
// goes back.
const int64_t OLE_EPOCH = days_from_civil(1899, 12, 30);

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

int SystemTimeToVariantTime(const SYSTEMTIME* t, double* out) {
  if (!t || !out) return 0;
  if (t->wHour > 23 || t->wMinute > 59 || t->wSecond > 59 || t->wMilliseconds > 999) return 0;
  int64_t day = 0;
  // With year, month and day all 0 the date checks are skipped and day stays 0, so the result is
  // the bare fraction: 18:00 gives 0.75.
  if (t->wYear != 0 || t->wMonth != 0 || t->wDay != 0) {
    static const unsigned month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t->wYear < 100 || t->wYear > 9999 || t->wMonth < 1 || t->wMonth > 12 || t->wDay < 1) return 0;
    const unsigned limit = month_days[t->wMonth - 1] + (t->wMonth == 2 && leap(t->wYear) ? 1 : 0);
    if (t->wDay > limit) return 0;
    day = days_from_civil(t->wYear, t->wMonth, t->wDay) - OLE_EPOCH;
  }
  // Milliseconds are range-checked but do not enter the fraction. For 18:00 on 29 December 1899
  // the day is -1 and the fraction 0.75, which the next step turns into -1.75, not -0.25.
  const double frac = (t->wHour * 3600.0 + t->wMinute * 60.0 + t->wSecond) / 86400.0;
  // Before the epoch the fraction still runs forward from the day.
  *out = day < 0 ? static_cast<double>(day) - frac : static_cast<double>(day) + frac;
  return 1;
}

int VariantTimeToSystemTime(double date, SYSTEMTIME* out) {
  // The lower limit is exclusive and a day below -657434 because times on that first day run down
  // towards -657435. NaN is refused before the conversion to an integer.
  if (!out || std::isnan(date) || date <= -657435.0 || date >= 2958466.0) return 0;
  // Truncating towards zero undoes the encoding on both sides of the epoch: -1.75 splits into day
  // -1 and 0.75, which is 18:00.
  const double whole = std::trunc(date);
  const double frac = std::fabs(date - whole);
  int64_t day = static_cast<int64_t>(whole);
  int64_t secs = std::llround(frac * 86400.0);
  // Rounding can reach a full day: 1.999999 gives 86400 seconds, which becomes midnight of day 2.
  if (secs >= 86400) {
    secs -= 86400;
    ++day;  // the time runs forward from the day, before the epoch too
  }
  int64_t y;
  unsigned m, d;
  // The day of the week is taken from this 1970-based count. Its remainder by 7 can be negative,
  // hence the added 7: the epoch, -25569, leaves -5, and -5 + 7 + 4 = 6, a Saturday.
  const int64_t linear = day + OLE_EPOCH;
  civil_from_days(linear, &y, &m, &d);
  // Still needed after the range test at the top, because carrying the last seconds of 31 December
  // 9999 over midnight lands in year 10000.
  if (y < 100 || y > 9999) return 0;
  out->wYear = static_cast<uint16_t>(y);
  out->wMonth = static_cast<uint16_t>(m);
  out->wDay = static_cast<uint16_t>(d);
  // 1 January 1970 was a Thursday (4).
  out->wDayOfWeek = static_cast<uint16_t>(((linear % 7) + 7 + 4) % 7);
  out->wHour = static_cast<uint16_t>(secs / 3600);
  out->wMinute = static_cast<uint16_t>(secs / 60 % 60);
  out->wSecond = static_cast<uint16_t>(secs % 60);
  out->wMilliseconds = 0;
  return 1;
}

}  // namespace w32
