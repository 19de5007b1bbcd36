// Fuzz target of safearray_to_vector: arrays of one or two dimensions (and
// other counts) of every element type, with bounds, feature bits and locks
// from the input, read into vectors of every cell shape and back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "builtins/vec/vector_val.h"
#include "expr/exp_ctx.h"
#include "integration/auto/com_ctx.h"
#include "integration/auto/com_values.h"

using namespace w32;

namespace {

struct READER {
  const uint8_t* p;
  size_t n;
  // Past the end of the input this gives 0 and leaves p alone, so a short input still describes a
  // complete array.
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int32_t word() { return static_cast<int32_t>(byte() | byte() << 8 | byte() << 16 | static_cast<uint32_t>(byte()) << 24); }
};

const VARTYPE ELEMENT_TYPES[] = {VT_I4, VT_R8, VT_BSTR, VT_VARIANT, VT_BOOL, VT_UI1, VT_DATE, VT_I2, VT_R4, VT_CY,
                                 VT_DISPATCH, VT_I8};
const char CELL_ATTRS[] = {'A', 'N', 'D', 'T', 'B', 'O', 'M', 'X'};

void fill_element(READER& in, SAFEARRAY* a, VARTYPE vt, int32_t* idx) {
  switch (vt) {
    case VT_BSTR: {
      char16_t text[8];
      // The length is 0 to 7, which fits text; it is passed explicitly, so a zero character does
      // not end the string.
      const uint32_t len = in.byte() % 8;
      for (uint32_t k = 0; k < len; ++k) text[k] = static_cast<char16_t>(in.byte());
      BSTR s = SysAllocStringLen(text, len);
      SafeArrayPutElement(a, idx, s);
      SysFreeString(s);
      break;
    }
    case VT_VARIANT: {
      VARIANT v;
      VariantInit(&v);
      // Kind 4 has no branch: the element keeps the VT_EMPTY that VariantInit gave it.
      const uint8_t kind = in.byte() % 5;
      if (kind == 0) {
        v.vt = VT_I4;
        v.lVal = in.word();
      } else if (kind == 1) {
        v.vt = VT_R8;
        v.dblVal = static_cast<double>(in.word()) / 7.0;
      } else if (kind == 2) {
        v.vt = VT_BSTR;
        const char16_t t[2] = {static_cast<char16_t>(in.byte()), 0};
        v.bstrVal = SysAllocStringLen(t, 1);
      } else if (kind == 3) {
        v.vt = VT_NULL;
      }
      SafeArrayPutElement(a, idx, &v);
      VariantClear(&v);
      break;
    }
    case VT_DISPATCH:
      // For an interface type the argument is the pointer itself, so this stores a null object.
      SafeArrayPutElement(a, idx, nullptr);
      break;
    default: {
      // Eight bytes hold the widest type that lands here; a narrower one uses only the first of
      // them, but all eight are taken from the input.
      uint8_t bytes[8];
      for (uint8_t& b : bytes) b = in.byte();
      if (vt == VT_R8 || vt == VT_DATE) {
        double d;
        std::memcpy(&d, bytes, 8);
        if (d != d) d = 0;  // NaN: not a value any caller hands over
        std::memcpy(bytes, &d, 8);
      }
      SafeArrayPutElement(a, idx, bytes);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  READER in{data, size};
  const uint32_t dims = 1 + in.byte() % 3;
  const VARTYPE vt = ELEMENT_TYPES[in.byte() % (sizeof ELEMENT_TYPES / sizeof ELEMENT_TYPES[0])];
  SAFEARRAYBOUND bounds[3];
  uint32_t total = 1;
  for (uint32_t d = 0; d < dims; ++d) {
    // With 0 to 5 elements per dimension, total is at most 125. One empty dimension makes it 0, so
    // the fill loop is skipped and its modulo never divides by zero.
    bounds[d].cElements = in.byte() % 6;
    bounds[d].lLbound = static_cast<int8_t>(in.byte());
    total *= bounds[d].cElements;
  }
  SAFEARRAY* a = SafeArrayCreate(vt, dims, bounds);
  if (!a) return 0;
  for (uint32_t k = 0; k < total; ++k) {
    int32_t idx[3];
    uint32_t rest = k;
    for (uint32_t d = 0; d < dims; ++d) {
      // Splits k into one offset per dimension, the first running fastest. With counts 3 and 4 and
      // lower bounds -1 and 10, k = 7 gives offsets 1 and 2, so the indices are 0 and 12.
      idx[d] = bounds[d].lLbound + static_cast<int32_t>(rest % bounds[d].cElements);
      rest /= bounds[d].cElements;
    }
    fill_element(in, a, vt, idx);
  }
  const uint8_t flags = in.byte();
  if (flags & 1) a->fFeatures = static_cast<uint16_t>(a->fFeatures & ~FADF_HAVEVARTYPE);  // the type from the VARIANT
  if (flags & 2) SafeArrayLock(a);
  VARIANT v;
  VariantInit(&v);
  // With bit 2 set the VARIANT names no element type; together with bit 0, neither it nor the
  // feature bits do.
  v.vt = static_cast<VARTYPE>(VT_ARRAY | ((flags & 4) ? 0 : vt));
  v.parray = a;
  VARIANT ref;
  VariantInit(&ref);
  // The by-reference form points at v's own array pointer. Neither VARIANT is cleared, because the
  // array is destroyed by hand below.
  ref.vt = static_cast<VARTYPE>(v.vt | VT_BYREF);
  ref.pparray = &v.parray;
  COM_BLOB_FIELD field;
  field.style = (flags & 8) ? 0 : COM_STYLE_VECTOR;
  field.cell_attr = CELL_ATTRS[in.byte() % sizeof CELL_ATTRS];
  field.cell_size = in.byte() % 40;
  EXP_CTX ctx(nullptr);
  BLOB_TYPE out;
  if (safearray_to_vector(ctx, (flags & 16) ? &ref : &v, field, &out) == 1) {
    VARIANT back;
    VariantInit(&back);
    variant_from_vector(ctx, &out, &back, static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT));
    VariantClear(&back);
  }
  blob_free_data(&out, 1);
  auto_ctx_release(ctx);
  // SafeArrayDestroy refuses a locked array, so the lock has to go first.
  if (flags & 2) SafeArrayUnlock(a);
  a->fFeatures |= FADF_HAVEVARTYPE;
  SafeArrayDestroy(a);
  return 0;
}
