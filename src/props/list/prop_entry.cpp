// Property entries: state, setters, release by value kind, copy and compare,
// and the packed form of one value.
#include <cstring>

#include "base/core/memory.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/props_services.h"

namespace {

// Sets, copies, compares, frees and packs single property values. An entry's id gives its kind,
// and the kind tells whether value is a plain number or a pointer to an object the entry owns, so
// the switches here must agree on every kind. Objects without a simpler case are copied and
// compared through their packed form, which ties CopyValue and SameValue to PackSize, Pack and
// Unpack. A negative id marks an inherited entry. Setters given a list refuse to write to t_empty,
// the blank entry each thread shares; otherwise they end by clearing the inherited mark and
// syncing a mirrored owner.
thread_local PROP_ENTRY t_empty{};

// Nested lists deeper than this do not occur in definitions; a packed list
// that claims them is damaged.
constexpr int MAX_NESTING = 8;

bool is_pointer_kind(uint8_t k) { return prop_kind_is_pointer(k); }

// Frees one owned object by the release its kind needs: flat blocks go straight to mem_release,
// records with inner allocations to their own function. A kind missing here falls to the default
// and is not freed, so a new pointer kind needs a case.
void release_value(uintptr_t value, uint8_t kind) {
  void* p = reinterpret_cast<void*>(value);
  if (!p) return;
  switch (kind) {
    case PVK_OBJ_REF:
    case PVK_TEXT:
    case PVK_CLASS_ID:
    case PVK_FLD_REF:
    case PVK_DECIMAL:
    case PVK_PLACEMENT:
    case PVK_COMP_REF:
    case PVK_PAIR:
      mem_release(p);
      break;
    case PVK_COUNTED_TEXT:
      counted_text_free(static_cast<PROP_COUNTED_TEXT*>(p));
      break;
    case PVK_LINKS:
      links_free(static_cast<PROP_LINKS*>(p));
      break;
    case PVK_CTX_VARS:
      ctx_vars_free(static_cast<PROP_CTX_VARS*>(p));
      break;
    case PVK_MERGE_TAGS:
      merge_list_free(p, false);
      break;
    case PVK_MERGE_FIELDS:
      merge_list_free(p, true);
      break;
    case PVK_PARAMS:
      params_free(static_cast<PROP_PARAMS*>(p));
      break;
    case PVK_TYPED_VALUE:
      prop_value_free(static_cast<PROP_VALUE*>(p));
      break;
    case PVK_PROP_LIST:
      // Nested lists are made with new in Unpack, so they must end with delete and not with
      // mem_release.
      delete static_cast<PROP_LIST*>(p);
      break;
    case PVK_FLD_PHYS:
      fld_phys_free(static_cast<PROP_FLD_PHYS*>(p));
      break;
    case PVK_TRIGGER:
      props_services().trigger_free(static_cast<TriggerClass*>(p));
      break;
    case PVK_BYTES:
      bytes_free(static_cast<PROP_BYTES*>(p));
      break;
    case PVK_TYPELIB:
      typelib_free(static_cast<PROP_TYPELIB*>(p));
      break;
    case PVK_COM_CLASS:
      com_class_free(static_cast<PROP_COM_CLASS*>(p));
      break;
    default:
      break;
  }
}

// One zero byte on the heap, not a literal, so that an empty text can be released like any other.
char* empty_text() { return static_cast<char*>(mem_zalloc(1)); }

bool all_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// Recognises the shared blank entry by address. The test needs a list: a setter called with a null
// list, as for an entry on its own, is not stopped.
bool given_empty(const PROP_ENTRY* e, const PROP_LIST* list) { return list && e == &t_empty; }

}  // namespace

// The address differs from thread to thread, so it must not be kept and compared on another
// thread.
PROP_ENTRY* prop_empty_entry() { return &t_empty; }

void prop_trace(int, const char*, int32_t, int32_t) {}

// Replaces the record with a fresh one that owns its own text; a null rec gives a zeroed record,
// not a null member. The old record is freed first, so rec must not be the one *member points to.
void prop_value_rec_set(PROP_VALUE** member, const PROP_VALUE* rec) {
  prop_value_free(*member);
  PROP_VALUE* v = prop_value_new();
  std::memset(v, 0, sizeof *v);
  if (rec) {
    v->kind = rec->kind;
    if (rec->kind == PROP_VALUE_TEXT)
      v->value.text = rec->value.text ? prop_text_dup(rec->value.text) : nullptr;
    else
      v->value = rec->value;
  }
  *member = v;
}

// A null text is stored as an owned empty string. The old text is released before the new one is
// copied, so text must not point into it.
void prop_text_replace(char** member, const char* text) {
  mem_release(*member);
  *member = text ? prop_text_dup(text) : empty_text();
}

// ---- state ----

void PROP_ENTRY::Init(int32_t new_id, bool inherited, bool keep) {
  // Has to run before id changes, since the release is chosen from the old id. With keep the old
  // value is not released, and for an entry that is not inherited Clear then overwrites it, so
  // keep is for a value that is not this entry's to free.
  if (!keep) FreeValue(true);
  if (inherited) {
    // The sign carries the state: property 7 is stored as 7 when the entry has its own value and
    // as -7 when it is inherited.
    id = -new_id;
  } else {
    id = new_id;
    Clear();
  }
}

// Overwrites value without freeing it, so the caller frees first. The two text kinds start with an
// owned empty object; the others start at 0.
void PROP_ENTRY::Clear() {
  value = 0;
  aux = 0;
  switch (Kind()) {
    case PVK_TEXT:
      value = reinterpret_cast<uintptr_t>(empty_text());
      break;
    case PVK_COUNTED_TEXT:
      value = reinterpret_cast<uintptr_t>(counted_text_new(nullptr, 0));
      break;
    default:
      break;
  }
}

// Releases the value and zeroes it, so a second call frees nothing. A nonzero kind overrides the
// one derived from id, which also lets an entry with id 0 be released. Setters pass false for
// zero_aux to replace the value and keep aux.
void PROP_ENTRY::FreeValue(bool zero_aux, uint8_t kind) {
  if (id == 0 && kind == 0) return;
  if (value) {
    const uint8_t k = kind ? kind : Kind();
    if (is_pointer_kind(k)) release_value(value, k);
    value = 0;
  }
  if (zero_aux) aux = 0;
}

void PROP_ENTRY::SetInherited(bool inherit, PROP_LIST* list) {
  // The model property keeps its state whatever is asked, and an unchanged state causes no owner
  // sync.
  if (Id() == PROP_TYPE_MODEL || inherit == IsInherited()) return;
  if (inherit) {
    // An inherited entry gives up its own value and its aux.
    FreeValue(true);
    id = -id;
  } else {
    // Flips the sign and nothing else: the setters have stored their new value before they get
    // here, and freeing it would lose it.
    id = -id;
  }
  if (list && list->MirrorsOwner()) list->SyncOwner(Id(), this);
}

// ---- setters ----

namespace {
// Passes a null list to SetInherited so that the owner is synced once, below, when value and state
// are both final.
void after_set(PROP_ENTRY* e, PROP_LIST* list) {
  e->SetInherited(false, nullptr);
  if (list && list->MirrorsOwner()) list->SyncOwner(e->Id(), e);
}
}  // namespace

void PROP_ENTRY::SetShort(uint16_t v, PROP_LIST* list) {
  if (given_empty(this, list)) return;
  // Replaces the low 16 bits and keeps those above: 0x12345678 set to 0xABCD becomes 0x1234ABCD.
  // SetChar does the same with the low 8 bits, while SetInt replaces the whole value.
  value = (value & ~static_cast<uintptr_t>(0xFFFF)) | v;
  after_set(this, list);
}

void PROP_ENTRY::SetInt(int32_t v, PROP_LIST* list) {
  if (given_empty(this, list)) return;
  // Goes through uint32_t so that a negative number does not fill the upper half of a 64-bit
  // value: -1 is stored as 0xFFFFFFFF.
  value = static_cast<uint32_t>(v);
  after_set(this, list);
}

void PROP_ENTRY::SetChar(uint8_t v, PROP_LIST* list) {
  if (given_empty(this, list)) return;
  value = (value & ~static_cast<uintptr_t>(0xFF)) | v;
  after_set(this, list);
}

// Leaves the value alone, yet still turns an inherited entry into one of its own.
void PROP_ENTRY::SetAux(int32_t v, PROP_LIST* list) {
  if (given_empty(this, list)) return;
  aux = v;
  after_set(this, list);
}

void PROP_ENTRY::SetStr(const char* text, PROP_LIST* list) {
  if (given_empty(this, list)) return;
  // Setting the entry's own string again must not free it before it is copied. Null enters the
  // branch even when there is no string yet, so the entry ends with an owned empty text.
  if (!text || text != GetStr()) {
    FreeValue(false);
    value = reinterpret_cast<uintptr_t>(text && *text ? prop_text_dup(text) : empty_text());
  }
  after_set(this, list);
}

// With adopt the entry takes ownership of ref, otherwise it stores a duplicate. Null clears the
// reference, and passing the reference already held changes nothing but the inherited state.
void PROP_ENTRY::SetRef(OBJ_REF* ref, bool adopt, PROP_LIST* list) {
  if (given_empty(this, list)) return;
  if (!ref) {
    FreeValue(false);
  } else if (ref != GetRef()) {
    FreeValue(false);
    value = reinterpret_cast<uintptr_t>(adopt ? ref : obj_ref_dup(ref));
  }
  SetInherited(false, nullptr);
  // Unlike after_set, this syncs the owner through fld_def_sync_props instead of SyncOwner for the
  // one property.
  if (list && list->MirrorsOwner() && list->Owner()) fld_def_sync_props(list->Owner(), nullptr);
}

void PROP_ENTRY::SetObj(void* obj, bool take, PROP_LIST* list) {
  if (given_empty(this, list)) return;
  if (!obj) {
    FreeValue(false);
  } else if (obj != GetObj()) {
    if (take) {
      FreeValue(false);
      value = reinterpret_cast<uintptr_t>(obj);
    } else {
      // A temporary entry that merely borrows obj, so that CopyValue can duplicate it by kind. It
      // carries aux along because CopyValue clears the target's aux and then takes the source's.
      PROP_ENTRY tmp{Id(), aux, reinterpret_cast<uintptr_t>(obj)};
      const int32_t keep_id = id;
      CopyValue(&tmp);
      // CopyValue has replaced id with that of tmp; the saved one goes back so that after_set
      // decides about the inherited mark.
      id = keep_id;
    }
  }
  after_set(this, list);
}

void PROP_ENTRY::SetCountedText(const char* bytes, int32_t length, PROP_LIST* list) {
  if (given_empty(this, list)) return;
  // The old text is freed before bytes is read, so bytes must come from outside this entry.
  FreeValue(false);
  value = reinterpret_cast<uintptr_t>(counted_text_new(bytes, length));
  after_set(this, list);
}

// ---- copy and compare ----

void PROP_ENTRY::CopyValue(const PROP_ENTRY* source) {
  if (source == this) return;
  // Frees under the old id, before the new one changes the kind. A null source stops after this,
  // leaving the id in place with value and aux 0.
  FreeValue(true);
  if (!source) return;
  id = source->id;
  aux = source->aux;
  const uint8_t k = Kind();
  switch (k) {
    case PVK_LONG:
    case PVK_SIZE:
    case PVK_COUNT:
    case PVK_YESNO:
      // Reading through the getter of the kind's width leaves behind stray upper bits, such as
      // those SetShort and SetChar preserve.
      value = source->GetWord();
      break;
    case PVK_CHOICE:
    case PVK_SHORT:
    case PVK_USHORT:
    case PVK_ACTION:
      value = source->GetShort();
      break;
    case PVK_CHAR:
    case PVK_BYTE:
      value = source->GetChar();
      break;
    case PVK_TEXT:
      value = reinterpret_cast<uintptr_t>(prop_text_dup(source->GetStr()));
      break;
    case PVK_NONE:
      break;
    default: {
      if (!source->value) break;
      // PackSize counts two bytes for the id, which Pack does not write. A pair gives 10 - 2 = 8
      // bytes, and -1 as model type keeps aux out of the count.
      const int32_t n = source->PackSize(-1) - 2;
      auto* buf = static_cast<uint8_t*>(mem_zalloc(n > 0 ? n : 1));
      PACK_WRITER w{buf};
      source->Pack(w, false);
      PACK_READER r(buf, static_cast<std::size_t>(n));
      const int32_t saved_id = id, saved_aux = aux;
      // Builds the copy from the packed bytes, so it shares no memory with the source. What Unpack
      // treats as empty comes out as 0: an all-zero decimal is copied as no value.
      Unpack(r, false);
      id = saved_id;
      aux = saved_aux;
      mem_release(buf);
      break;
    }
  }
}

bool PROP_ENTRY::SameValue(const PROP_ENTRY* b, bool ignore_aux) const {
  // Two entries with id 0 are equal whatever else they hold.
  if (b == this || (b && id == 0 && b->id == 0)) return true;
  // The ids are compared with their sign, so an inherited entry (-7) differs from one with its own
  // value (7).
  if (!b || id != b->id || (!ignore_aux && aux != b->aux)) return false;
  switch (Kind()) {
    case PVK_SHORT:
      return static_cast<int16_t>(GetShort()) == static_cast<int16_t>(b->GetShort());
    case PVK_CHOICE:
    case PVK_USHORT:
    case PVK_ACTION:
      return GetShort() == b->GetShort();
    case PVK_LONG:
    case PVK_SIZE:
    case PVK_COUNT:
    case PVK_YESNO:
      return GetWord() == b->GetWord();
    case PVK_CHAR:
      return static_cast<int8_t>(GetChar()) == static_cast<int8_t>(b->GetChar());
    case PVK_BYTE:
      return GetChar() == b->GetChar();
    case PVK_TEXT: {
      const char *x = GetStr(), *y = b->GetStr();
      if (x == y) return true;
      // The case of both being null has passed as equal above; here just one is, and that differs
      // from an empty string.
      if (!x || !y) return false;
      return std::strcmp(x, y) == 0;
    }
    case PVK_NONE:
      return true;
    default: {
      const int32_t n = PackSize(-1);
      if (n != b->PackSize(-1)) return false;
      // One buffer holds both packed forms side by side, n bytes each: two pairs give n = 10, a
      // buffer of 20 and the second form at offset 10.
      auto* buf = static_cast<uint8_t*>(mem_zalloc(2 * n));
      PACK_WRITER wa{buf}, wb{buf + n};
      // Fills the two id bytes that PackSize counts, so that the memcmp covers n written bytes.
      // Since forms are compared, a pair with no object equals a pair of two zeros.
      wa.u16(static_cast<uint16_t>(id));
      Pack(wa, false);
      wb.u16(static_cast<uint16_t>(b->id));
      b->Pack(wb, false);
      const bool same = std::memcmp(buf, buf + n, static_cast<std::size_t>(n)) == 0;
      mem_release(buf);
      return same;
    }
  }
}

// ---- packed form ----

namespace {

// Must return exactly the number of bytes Pack writes for the same kind and value: CopyValue and
// SameValue allocate from it, and too small a number would let Pack write past the buffer.
int32_t value_pack_size(const PROP_ENTRY& e) {
  const void* p = e.GetValue();
  switch (e.Kind()) {
    case PVK_OBJ_REF:
      return obj_ref_pack_size(static_cast<const OBJ_REF*>(p));
    case PVK_CHOICE:
    case PVK_SHORT:
    case PVK_USHORT:
    case PVK_ACTION:
      return 2;
    case PVK_LONG:
    case PVK_SIZE:
    case PVK_COUNT:
    case PVK_PLACEMENT:
      return 4;
    case PVK_CHAR:
    case PVK_BYTE:
      return 1;
    case PVK_TEXT:
      return pack_text_size(static_cast<const char*>(p));
    case PVK_COUNTED_TEXT:
      // A four-byte length comes before the bytes: "abc" takes 7, no object takes 4.
      return 4 + (p ? static_cast<const PROP_COUNTED_TEXT*>(p)->length : 0);
    case PVK_CLASS_ID:
      return GUID_SIZE;
    case PVK_LINKS:
      return links_pack_size(static_cast<const PROP_LINKS*>(p));
    case PVK_CTX_VARS:
      return ctx_vars_pack_size(static_cast<const PROP_CTX_VARS*>(p));
    case PVK_MERGE_TAGS:
      return merge_tags_pack_size(static_cast<const PROP_MERGE_TAGS*>(p));
    case PVK_MERGE_FIELDS:
      return merge_fields_pack_size(static_cast<const PROP_MERGE_FIELDS*>(p));
    case PVK_FLD_REF:
    case PVK_PAIR:
      return 8;
    case PVK_PARAMS:
      return params_pack_size(static_cast<const PROP_PARAMS*>(p));
    case PVK_DECIMAL:
      return NUM_SIZE;
    case PVK_COMP_REF:
      return COMP_REF_PACKED_SIZE;
    case PVK_TYPED_VALUE:
      return typed_value_pack_size(static_cast<const PROP_VALUE*>(p));
    case PVK_PROP_LIST:
      return p ? static_cast<const PROP_LIST*>(p)->PackSize() : 16;
    case PVK_FLD_PHYS:
      return fld_phys_pack_size(static_cast<const PROP_FLD_PHYS*>(p));
    case PVK_TRIGGER:
      if (!p) return 1;
      return props_services().trigger_pack_size(static_cast<const TriggerClass*>(p)) + 1;
    case PVK_BYTES:
      return bytes_pack_size(static_cast<const PROP_BYTES*>(p));
    case PVK_TYPELIB:
      return typelib_pack_size(static_cast<const PROP_TYPELIB*>(p));
    case PVK_COM_CLASS:
      return com_class_pack_size(static_cast<const PROP_COM_CLASS*>(p));
    default:
      return 0;
  }
}

bool aux_written(const PROP_ENTRY& e, int32_t model_type) {
  // The model type has to be given (-1 switches aux off), aux has to be positive and the property
  // has to allow an expression in that model.
  return model_type >= 0 && e.aux > 0 && prop_expr_capable(model_type, e.Id());
}

}  // namespace

int32_t PROP_ENTRY::PackSize(int32_t model_type) const {
  // Two bytes for the id, four for a written aux, then the value. A long with an aux that counts
  // takes 2 + 4 + 4 = 10 bytes, and 6 without it.
  return 2 + (aux_written(*this, model_type) ? 4 : 0) + value_pack_size(*this);
}

// Writes aux on request and then the value, but not the id: the caller writes that first. with_aux
// must match what PackSize counted, since nothing here checks the room left.
void PROP_ENTRY::Pack(PACK_WRITER& w, bool with_aux) const {
  if (with_aux) w.u32(static_cast<uint32_t>(aux));
  const void* p = GetValue();
  switch (Kind()) {
    case PVK_OBJ_REF:
      obj_ref_pack(w, static_cast<const OBJ_REF*>(p));
      break;
    case PVK_CHOICE:
    case PVK_SHORT:
    case PVK_USHORT:
    case PVK_ACTION:
      w.u16(GetShort());
      break;
    case PVK_LONG:
    case PVK_SIZE:
    case PVK_COUNT:
      w.u32(GetWord());
      break;
    case PVK_CHAR:
    case PVK_BYTE:
      w.u8(GetChar());
      break;
    case PVK_TEXT:
      w.text(static_cast<const char*>(p));
      break;
    case PVK_COUNTED_TEXT: {
      const auto* c = static_cast<const PROP_COUNTED_TEXT*>(p);
      w.u32(static_cast<uint32_t>(c ? c->length : 0));
      if (c && c->length > 0) w.bytes(c->bytes, static_cast<std::size_t>(c->length));
      break;
    }
    case PVK_CLASS_ID:
      w.bytes(p, GUID_SIZE);
      break;
    case PVK_LINKS:
      links_pack(w, static_cast<const PROP_LINKS*>(p));
      break;
    case PVK_CTX_VARS:
      ctx_vars_pack(w, static_cast<const PROP_CTX_VARS*>(p));
      break;
    case PVK_MERGE_TAGS:
      merge_tags_pack(w, static_cast<const PROP_MERGE_TAGS*>(p));
      break;
    case PVK_MERGE_FIELDS:
      merge_fields_pack(w, static_cast<const PROP_MERGE_FIELDS*>(p));
      break;
    case PVK_FLD_REF:
    case PVK_PAIR: {
      // Both kinds are two 32-bit numbers in a row; a missing object is written as two zeros.
      const auto* f = static_cast<const int32_t*>(p);
      w.u32(static_cast<uint32_t>(f ? f[0] : 0));
      w.u32(static_cast<uint32_t>(f ? f[1] : 0));
      break;
    }
    case PVK_PARAMS:
      params_pack(w, static_cast<const PROP_PARAMS*>(p));
      break;
    case PVK_DECIMAL:
      w.bytes(p, NUM_SIZE);
      break;
    case PVK_PLACEMENT:
      w.bytes(p, 4);
      break;
    case PVK_COMP_REF:
      comp_ref_pack(w, static_cast<const COMP_REF*>(p));
      break;
    case PVK_TYPED_VALUE:
      typed_value_pack(w, static_cast<const PROP_VALUE*>(p));
      break;
    case PVK_PROP_LIST:
      if (p) {
        static_cast<const PROP_LIST*>(p)->Pack(w.p);
        // The list packs itself at a raw pointer, so the writer is moved on by the size the list
        // reports.
        w.p += static_cast<const PROP_LIST*>(p)->PackSize();
      } else {
        // A missing list still takes 16 bytes, the same number value_pack_size gives for it.
        w.bytes(nullptr, 16);
      }
      break;
    case PVK_FLD_PHYS:
      fld_phys_pack(w, static_cast<const PROP_FLD_PHYS*>(p));
      break;
    case PVK_TRIGGER:
      if (!p) {
        w.u8(0);
      } else {
        // The tag byte tells Unpack that a trigger follows; it is the extra 1 in value_pack_size.
        w.u8(1);
        props_services().trigger_pack(static_cast<const TriggerClass*>(p), w.p);
        w.p += props_services().trigger_pack_size(static_cast<const TriggerClass*>(p));
      }
      break;
    case PVK_BYTES:
      bytes_pack(w, static_cast<const PROP_BYTES*>(p));
      break;
    case PVK_TYPELIB:
      typelib_pack(w, static_cast<const PROP_TYPELIB*>(p));
      break;
    case PVK_COM_CLASS:
      com_class_pack(w, static_cast<const PROP_COM_CLASS*>(p));
      break;
    default:
      break;
  }
}

// Reads the value the current id calls for, so id must be set beforehand; it is not read from r.
// The old value is freed first, and aux is kept unless with_aux reads a new one. Objects are built
// in obj and stored at the end, and most empty ones are dropped so that 0 means no value.
bool PROP_ENTRY::Unpack(PACK_READER& r, bool with_aux, int depth) {
  FreeValue(false);
  if (with_aux) aux = r.s32();
  const uint8_t k = Kind();
  void* obj = nullptr;
  switch (k) {
    case PVK_OBJ_REF: {
      OBJ_REF ref;
      // A field reference names a field only with an index above 0 (the
      // writer leaves any other index out), and a property of the field
      // only when it holds a list (the model list is taken from it).
      if (obj_ref_unpack(r, &ref) && !ref.IsDefault() &&
          !(ref.kind == 'V' && (ref.fld.field < 1 || (ref.word != 0 && prop_value_kind(ref.word) != PVK_PROP_LIST))))
        obj = obj_ref_dup(&ref);
      break;
    }
    case PVK_CHOICE:
    case PVK_SHORT:
    case PVK_USHORT:
    case PVK_ACTION:
      value = r.u16();
      break;
    case PVK_LONG:
    case PVK_SIZE:
    case PVK_COUNT:
      value = r.u32();
      break;
    case PVK_CHAR:
    case PVK_BYTE:
      value = r.u8();
      break;
    case PVK_TEXT:
      obj = r.text();
      break;
    case PVK_COUNTED_TEXT: {
      const int32_t n = r.s32();
      // The length comes from the data, so it is checked before use: a negative one, or 10 with 6
      // bytes left, marks the reader as failed and nothing is allocated.
      if (n < 0 || static_cast<std::size_t>(n) > r.left()) {
        r.ok = false;
        break;
      }
      obj = counted_text_new(reinterpret_cast<const char*>(r.p), n);
      r.skip(static_cast<std::size_t>(n));
      break;
    }
    case PVK_CLASS_ID: {
      uint8_t g[GUID_SIZE];
      if (r.bytes(g, GUID_SIZE) && !guid_is_null(g)) {
        obj = mem_zalloc(GUID_SIZE);
        std::memcpy(obj, g, GUID_SIZE);
      }
      break;
    }
    case PVK_LINKS: {
      auto* l = prop_new_rec<PROP_LINKS>();
      // A record that failed to read or holds no links is freed at once. The other record cases
      // below follow the same pattern with their own test for empty.
      if (links_unpack(r, l) && l->count > 0)
        obj = l;
      else
        links_free(l);
      break;
    }
    case PVK_CTX_VARS: {
      auto* c = prop_new_rec<PROP_CTX_VARS>();
      if (ctx_vars_unpack(r, c) && !ctx_vars_is_empty(c))
        obj = c;
      else
        ctx_vars_free(c);
      break;
    }
    case PVK_MERGE_TAGS: {
      auto* m = prop_new_rec<PROP_MERGE_TAGS>();
      if (merge_tags_unpack(r, m) && m->count > 0)
        obj = m;
      else
        merge_tags_free(m);
      break;
    }
    case PVK_MERGE_FIELDS: {
      auto* m = prop_new_rec<PROP_MERGE_FIELDS>();
      if (merge_fields_unpack(r, m) && (m->field_count > 0 || m->raw_count > 0 || m->group_count > 0))
        obj = m;
      else
        merge_fields_free(m);
      break;
    }
    case PVK_FLD_REF:
    case PVK_PAIR: {
      int32_t f[2];
      f[0] = r.s32();
      f[1] = r.s32();
      // A pair is kept even as (0, 0), because zeros are a value there. A field reference needs
      // one positive member: (0, 3) and (2, 0) are kept, (0, 0) is dropped.
      if (r.ok && (k == PVK_PAIR || f[0] > 0 || f[1] >= 1)) {
        obj = mem_zalloc(8);
        std::memcpy(obj, f, 8);
      }
      break;
    }
    case PVK_PARAMS: {
      auto* p = prop_new_rec<PROP_PARAMS>();
      if (params_unpack(r, p) && p->count > 0)
        obj = p;
      else
        params_free(p);
      break;
    }
    case PVK_DECIMAL:
    case PVK_PLACEMENT: {
      const std::size_t n = k == PVK_DECIMAL ? NUM_SIZE : 4;
      // Sized for the decimal and shared by both kinds; a placement uses its first four bytes.
      uint8_t b[NUM_SIZE];
      if (r.bytes(b, n) && !all_zero(b, n)) {
        obj = mem_zalloc(static_cast<int32_t>(n));
        std::memcpy(obj, b, n);
      }
      break;
    }
    case PVK_COMP_REF: {
      COMP_REF c;
      if (comp_ref_unpack(r, &c) && c.obj != 0) {
        auto* p = prop_new_rec<COMP_REF>();
        *p = c;
        obj = p;
      }
      break;
    }
    case PVK_TYPED_VALUE: {
      PROP_VALUE* v = prop_value_new();
      // Zeroed before reading, so that after a failed read prop_value_free does not meet stray
      // pointers.
      std::memset(v, 0, sizeof *v);
      if (typed_value_unpack(r, v) && v->kind != PROP_VALUE_NONE)
        obj = v;
      else
        prop_value_free(v);
      break;
    }
    case PVK_PROP_LIST: {
      // Each nested list adds one to depth, so damaged data can't drive the recursion without end:
      // a list met at depth 7 is still read, one at depth 8 fails the reader.
      if (depth >= MAX_NESTING) {
        r.ok = false;
        break;
      }
      auto* list = new PROP_LIST();
      // The list reads from a raw pointer and returns the bytes it used, or a negative number on
      // failure; the reader itself is moved by the skip below.
      const int32_t used = list->Unpack(r.p, r.left(), depth + 1);
      if (used < 0) {
        r.ok = false;
        delete list;
        break;
      }
      r.skip(static_cast<std::size_t>(used));
      // A list without a model type counts as no list.
      if (list->ModelType() != MODEL_TYPE_NONE)
        obj = list;
      else
        delete list;
      break;
    }
    case PVK_FLD_PHYS: {
      auto* f = prop_new_rec<PROP_FLD_PHYS>();
      // Read to move r past the record and then freed: the entry keeps no value of this kind after
      // unpacking.
      fld_phys_unpack(r, f);
      fld_phys_free(f);
      break;
    }
    case PVK_TRIGGER: {
      const uint8_t tag = r.u8();
      // Any tag but 1 means no trigger, and value stays 0 without an error.
      if (tag != 1 || !r.ok) break;
      const PROPS_SERVICES& s = props_services();
      int32_t used = 0;
      TriggerClass* t = s.trigger_unpack(r.p, r.left(), &used);
      // The service reports how many bytes it used. A missing trigger, a negative count or one
      // that can't be skipped fails the reader, and a trigger already built is freed first.
      if (!t || used < 0 || !r.skip(static_cast<std::size_t>(used))) {
        if (t) s.trigger_free(t);
        r.ok = false;
        break;
      }
      // A default trigger is dropped, so it is stored just like a missing one.
      if (s.trigger_is_default(t)) {
        s.trigger_free(t);
      } else {
        obj = t;
      }
      break;
    }
    case PVK_BYTES: {
      auto* b = prop_new_rec<PROP_BYTES>();
      if (bytes_unpack(r, b) && b->count > 0)
        obj = b;
      else
        bytes_free(b);
      break;
    }
    case PVK_TYPELIB: {
      auto* t = prop_new_rec<PROP_TYPELIB>();
      if (typelib_unpack(r, t) && !typelib_is_empty(t))
        obj = t;
      else
        typelib_free(t);
      break;
    }
    case PVK_COM_CLASS: {
      auto* c = prop_new_rec<PROP_COM_CLASS>();
      if (com_class_unpack(r, c) && !guid_is_null(c->guid))
        obj = c;
      else
        com_class_free(c);
      break;
    }
    default:
      break;
  }
  if (obj) {
    if (!r.ok) {
      // Stored for a moment so that FreeValue releases the object by its kind. A failed read thus
      // leaves value 0 and no object behind.
      value = reinterpret_cast<uintptr_t>(obj);
      FreeValue(false);
    } else {
      value = reinterpret_cast<uintptr_t>(obj);
    }
  }
  return r.ok;
}
