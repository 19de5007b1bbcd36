#include "integration/auto/com_table.h"

#include <cstring>

#include "builtins/frame.h"
#include "builtins/state.h"
#include "integration/auto/com_ctx.h"
#include "integration/auto/com_lib.h"

namespace {

static_assert(sizeof(w32::VARIANT) == VARIANT_SIZE, "a VARIANT is its 16 bytes");

// A plain value as a VARIANT (a text in a new BSTR); false when none can be made.
bool variant_of(const COM_VALUE& value, w32::VARIANT* out) {
  w32::VariantInit(out);
  if (value.type() == w32::VT_BSTR) {
    out->vt = w32::VT_BSTR;
    out->bstrVal = w32::SysAllocStringLen(value.text.data(), static_cast<uint32_t>(value.text.size()));
    return out->bstrVal != nullptr;
  }
  std::memcpy(out, value.variant, sizeof *out);
  return true;
}

int32_t value_add(EXP_CTX& ctx, const COM_VALUE& value) {
  w32::VARIANT v;
  if (!variant_of(value, &v)) return 0;
  AUTO_CTX& a = auto_ctx(ctx);
  if (const int32_t id = a.variant_find_equal(v)) {
    Variant_Clear(&v, 1);
    return id;
  }
  return a.variant_store(&v);
}

bool value_get(EXP_CTX& ctx, int32_t index, COM_VALUE* out) {
  AUTO_CTX* a = auto_ctx_find(ctx);
  const COM_VARIANT_ENTRY* e = a ? a->variant_find(index) : nullptr;
  if (!e || !variant_is_plain(e->value.vt)) return false;
  if (e->value.vt == w32::VT_BSTR) {
    std::memset(out->variant, 0, sizeof out->variant);
    out->variant[0] = static_cast<uint8_t>(w32::VT_BSTR);
    const w32::BSTR text = e->value.bstrVal;
    out->text.assign(text ? text : u"", text ? w32::SysStringLen(text) : 0);
  } else {
    std::memcpy(out->variant, &e->value, sizeof out->variant);
    out->text.clear();
  }
  return true;
}

}  // namespace

void com_table_install() {
  BUILTINS_COM_SERVICES s;
  s.com_value_add = value_add;
  s.com_value_get = value_get;
  builtins_com_services_set(s);
}
