// A context's automation state: the object table behind handle numbers,
// the table of stored VARIANTs and the last COM error. The references that
// calls handed over (kind 1) and the stored VARIANTs (kind 2) are entered
// in the context's object registries (rt/task/obj_registry.h), whose
// collection releases them. It hangs off the evaluator context
// (EXP_CTX::com_error) and goes with it.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "base/core/blob.h"
#include "integration/auto/com_lib.h"

class EXP_CTX;
class GCTX;

// BLOB kinds of automation values.
inline constexpr uint8_t BLOB_KIND_COM_OBJECT = 1;  // first key word: handle number
inline constexpr uint8_t BLOB_KIND_VARIANT = 2;     // second key word: VARIANT table id

// The synthetic HRESULTs of the call layer.
inline constexpr w32::HRESULT COM_E_NO_OBJECT = static_cast<w32::HRESULT>(0x80640001u);
inline constexpr w32::HRESULT COM_E_BAD_HANDLE = static_cast<w32::HRESULT>(0x80640002u);
inline constexpr w32::HRESULT COM_E_NO_SUB_OBJECT = static_cast<w32::HRESULT>(0x80640003u);
inline constexpr w32::HRESULT COM_E_EXCEPTION = static_cast<w32::HRESULT>(0x80640004u);
// The description of a synthetic HRESULT, or null.
const char* com_synthetic_text(w32::HRESULT hr);

struct COM_VARIANT_ENTRY {
  int32_t id;
  w32::VARIANT value;
};

class AUTO_CTX {
 public:
  // ctx: the context whose registries hold the entries (null: the
  // calling thread's).
  explicit AUTO_CTX(GCTX* ctx) : ctx_(ctx) {}
  ~AUTO_CTX();
  AUTO_CTX(const AUTO_CTX&) = delete;
  AUTO_CTX& operator=(const AUTO_CTX&) = delete;

  // ---- object table ----
  // Takes over one reference of the object: the handle number (an object
  // already in the table keeps its number); 0 for null.
  uint32_t handle_enter(w32::IDispatch* object);
  // The object of a number, or null (never entered, or every reference gone).
  w32::IDispatch* handle_object(uint32_t number) const;
  bool handle_valid(uint32_t number) const { return handle_object(number) != nullptr; }
  // One more reference held through the number (AddRef); false when invalid.
  bool handle_addref(uint32_t number);
  // Gives back one reference held through the number (Release); false when invalid.
  bool handle_release(uint32_t number);
  // References the engine holds through a number.
  uint32_t handle_refs(uint32_t number) const;

  // ---- VARIANT table (ids from 1, never reused) ----
  // Takes over what the VARIANT holds, entered in the context's registry of
  // kind 2; 0 for a null VARIANT pointer.
  int32_t variant_store(const w32::VARIANT* v);
  COM_VARIANT_ENTRY* variant_find(int32_t id);
  // The id of an entry equal to a plain VARIANT (its type and value bytes,
  // a text's characters), or 0.
  int32_t variant_find_equal(const w32::VARIANT& v) const;
  size_t variant_count() const { return variants_.size(); }

  // ---- references calls handed over: one entry of the context's registry
  // of kind 1 each, its release the handle's ----
  void object_keep(uint32_t number);
  size_t object_count() const;

  // ---- last COM error ----
  // The record of a call (null: the synthetic record of hr, or a cleared
  // record for other codes).
  void error_set(w32::HRESULT hr, const COM_ERROR_REC* rec);
  bool error_present() const { return error_set_; }
  const COM_ERROR_REC& error() const { return error_; }

 private:
  struct HANDLE_REC {
    w32::IDispatch* object;
    uint32_t refs;
  };
  // The registry's release of a kind-2 entry: the VARIANT cleared and gone.
  void variant_drop(int32_t id);

  GCTX* ctx_;
  std::vector<HANDLE_REC> handles_;  // number n at index n - 1
  std::list<COM_VARIANT_ENTRY> variants_;
  int32_t variant_counter_ = 0;
  COM_ERROR_REC error_{};
  bool error_set_ = false;
};

// The context's state, made on first use.
AUTO_CTX& auto_ctx(EXP_CTX& ctx);
// The state if the context has one.
AUTO_CTX* auto_ctx_find(EXP_CTX& ctx);
// Releases the state with everything it holds.
void auto_ctx_release(EXP_CTX& ctx);

// The Part's names over the context's state.
int32_t gctx_com_variant_store(EXP_CTX& ctx, const w32::VARIANT* v);
COM_VARIANT_ENTRY* gctx_com_event_param(EXP_CTX& ctx, int32_t id);
void gctx_com_object_keep(EXP_CTX& ctx, uint32_t number);
void com_error_record_set(EXP_CTX& ctx, w32::HRESULT hr, const COM_ERROR_REC* rec);
