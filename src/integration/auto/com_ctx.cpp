/*
 * Keeps a context's automation state: COM objects under handle numbers, stored VARIANTs under ids,
 * and the last COM error. References enter through handle_enter and VARIANTs through
 * variant_store. What object_keep and variant_store register comes back through callbacks that
 * call handle_release and variant_drop on the owning table. auto_ctx makes the state on first use,
 * auto_ctx_find only looks it up, and auto_ctx_release destroys it together with the references it
 * still holds.
 */
#include "integration/auto/com_ctx.h"

#include <cstring>

#include "expr/exp_ctx.h"
#include "rt/task/obj_registry.h"

using namespace w32;

// The texts are literals, so a caller that needs an owned string must copy them, as error_set
// does.
const char* com_synthetic_text(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
    case 0x80640001u: return "Object handle is zero";
    case 0x80640002u: return "Object handle is not a valid COM handle";
    case 0x80640003u: return "Sub object could not be found in main object";
    case 0x80640004u: return "Exception occured in object";
    default: return nullptr;
  }
}

// Registry entries carry this table as the owner for their release callbacks, so they go first,
// while both tables still exist.
AUTO_CTX::~AUTO_CTX() {
  // What the registries still hold of this table goes with it.
  obj_owner_forget(ctx_, this);
  for (COM_VARIANT_ENTRY& e : variants_) Variant_Clear(&e.value, 1);
  variants_.clear();
  // Every reference still held through a number: the handed-over ones and
  // those of object variables not closed.
  for (HANDLE_REC& h : handles_)
    while (h.refs) {
      --h.refs;
      ObjectRelease(h.object);
    }
  com_error_rec_clear(&error_);
}

// No AddRef here: the caller's reference becomes one of the counted ones, also when the object
// already has a number. Slots whose count fell to 0 are not reused, so a stale number stays
// invalid: with three slots, the second one dead, a new object gets number 4.
uint32_t AUTO_CTX::handle_enter(IDispatch* object) {
  if (!object) return 0;
  for (size_t i = 0; i < handles_.size(); ++i)
    if (handles_[i].refs && handles_[i].object == object) {
      ++handles_[i].refs;
      return static_cast<uint32_t>(i + 1);
    }
  handles_.push_back({object, 1});
  return static_cast<uint32_t>(handles_.size());
}

IDispatch* AUTO_CTX::handle_object(uint32_t number) const {
  if (number == 0 || number > handles_.size()) return nullptr;
  const HANDLE_REC& h = handles_[number - 1];
  return h.refs ? h.object : nullptr;
}

bool AUTO_CTX::handle_addref(uint32_t number) {
  IDispatch* o = handle_object(number);
  if (!o) return false;
  try {
    // AddRef comes before the count, so a call that throws leaves the count matching the
    // references really held.
    o->AddRef();
  } catch (...) {
    return false;
  }
  ++handles_[number - 1].refs;
  return true;
}

bool AUTO_CTX::handle_release(uint32_t number) {
  IDispatch* o = handle_object(number);
  if (!o) return false;
  HANDLE_REC& h = handles_[number - 1];
  // The count and pointer are settled before Release runs the object's code, which may come back
  // into this table. The slot is not touched afterwards.
  if (--h.refs == 0) h.object = nullptr;
  ObjectRelease(o);
  return true;
}

uint32_t AUTO_CTX::handle_refs(uint32_t number) const {
  if (number == 0 || number > handles_.size()) return 0;
  return handles_[number - 1].refs;
}

int32_t AUTO_CTX::variant_store(const VARIANT* v) {
  if (!v) return 0;
  COM_VARIANT_ENTRY e;
  e.id = ++variant_counter_;
  // A bitwise copy moves ownership of the text, object or array into the table, so the caller must
  // not clear its VARIANT afterwards.
  std::memcpy(&e.value, v, sizeof e.value);
  variants_.push_back(e);
  obj_enter(ctx_, 2, this, obj_identity(static_cast<uint32_t>(e.id)), [](void* owner, const void* object) {
    static_cast<AUTO_CTX*>(owner)->variant_drop(static_cast<int32_t>(obj_number(object)));
  });
  return e.id;
}

void AUTO_CTX::variant_drop(int32_t id) {
  for (auto it = variants_.begin(); it != variants_.end(); ++it)
    if (it->id == id) {
      Variant_Clear(&it->value, 1);
      variants_.erase(it);
      return;
    }
}

COM_VARIANT_ENTRY* AUTO_CTX::variant_find(int32_t id) {
  if (id <= 0) return nullptr;
  for (COM_VARIANT_ENTRY& e : variants_)
    if (e.id == id) return &e;
  return nullptr;
}

int32_t AUTO_CTX::variant_find_equal(const VARIANT& v) const {
  for (const COM_VARIANT_ENTRY& e : variants_) {
    if (e.value.vt != v.vt) continue;
    // Texts are compared by content because equal strings have different pointers. A null BSTR has
    // length 0 and so matches an empty one.
    if (v.vt == VT_BSTR) {
      const uint32_t n = SysStringLen(v.bstrVal);
      if (SysStringLen(e.value.bstrVal) == n &&
          (n == 0 || std::memcmp(e.value.bstrVal, v.bstrVal, n * sizeof(char16_t)) == 0))
        return e.id;
    } else if (std::memcmp(&e.value, &v, sizeof v) == 0) {
      return e.id;
    }
  }
  return 0;
}

// Adds no reference: the entry stands for one already counted under the number, and its release
// gives that one back.
void AUTO_CTX::object_keep(uint32_t number) {
  if (!number) return;
  obj_enter(ctx_, 1, this, obj_identity(number), [](void* owner, const void* object) {
    static_cast<AUTO_CTX*>(owner)->handle_release(obj_number(object));
  });
}

size_t AUTO_CTX::object_count() const { return obj_count(ctx_, 1, this); }

void AUTO_CTX::error_set(HRESULT hr, const COM_ERROR_REC* rec) {
  com_error_rec_clear(&error_);
  error_set_ = true;
  if (rec) {
    com_error_rec_copy(&error_, *rec);
    return;
  }
  if (const char* text = com_synthetic_text(hr)) {
    error_.code = hr;
    // strdup allocates with malloc, which matches the free in StringRelease when the record is
    // cleared.
    error_.description = strdup(text);
    error_.source = strdup("Quarn");
  }
}

AUTO_CTX& auto_ctx(EXP_CTX& ctx) {
  if (!ctx.com_error) ctx.com_error = new AUTO_CTX(ctx.owner);
  return *static_cast<AUTO_CTX*>(ctx.com_error);
}

AUTO_CTX* auto_ctx_find(EXP_CTX& ctx) { return static_cast<AUTO_CTX*>(ctx.com_error); }

void auto_ctx_release(EXP_CTX& ctx) {
  delete static_cast<AUTO_CTX*>(ctx.com_error);
  ctx.com_error = nullptr;
}

int32_t gctx_com_variant_store(EXP_CTX& ctx, const VARIANT* v) { return auto_ctx(ctx).variant_store(v); }

// Uses the lookup that creates nothing, so asking for a parameter in a context without state gives
// null.
COM_VARIANT_ENTRY* gctx_com_event_param(EXP_CTX& ctx, int32_t id) {
  AUTO_CTX* a = auto_ctx_find(ctx);
  return a ? a->variant_find(id) : nullptr;
}

void gctx_com_object_keep(EXP_CTX& ctx, uint32_t number) { auto_ctx(ctx).object_keep(number); }

void com_error_record_set(EXP_CTX& ctx, HRESULT hr, const COM_ERROR_REC* rec) { auto_ctx(ctx).error_set(hr, rec); }
