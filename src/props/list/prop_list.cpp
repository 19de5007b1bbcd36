// Property lists: construction, re-typing, lookup by id and slot with
// inheritance from the model list and following of the bound field, and the
// inheritance mask.
#include "props/list/prop_list.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/core/memory.h"
#include "base/text/local_lib.h"
#include "base/value/picture.h"
#include "props/field/fld_def.h"
#include "props/model/model.h"
#include "props/props_services.h"
#include "props/tables/prop_defaults.h"

namespace {

// Longest chain of models a lookup follows; a longer chain (a cycle of
// models naming each other) is answered from the type's default list.
constexpr int MAX_CHAIN = 32;

// The ids of a fresh list's entries by type: own (positive) or inherited
// (negative) when the list may inherit, all own when not; and the slots whose
// own entry starts with an empty text.
// Also by slot: whether the packed form holds the entry and its expression
// number.
struct FRESH_IDS {
  std::vector<int32_t> inheriting, own;
  std::vector<uint8_t> texts, stored, expr;
};

// The ids a fresh list of a model type starts with, made at the type's
// first use (a run uses a few of the types).
const FRESH_IDS& fresh_ids(int32_t type) {
  static FRESH_IDS table[MODEL_TYPE_COUNT];
  static std::atomic<bool> made[MODEL_TYPE_COUNT];
  static std::mutex making;
  const std::size_t m = static_cast<std::size_t>(type);
  FRESH_IDS& f = table[m];
  if (made[m].load(std::memory_order_acquire)) return f;
  const std::lock_guard<std::mutex> guard(making);
  if (!made[m].load(std::memory_order_relaxed)) {
    for (int32_t r = MODEL_FIRST_REC[type]; r < MODEL_FIRST_REC[type + 1]; ++r) {
      const int32_t id = MODEL_PROP_IDS[r];
      const uint8_t k = prop_value_kind(id);
      f.inheriting.push_back(prop_inheritable(type, id) ? -id : id);
      f.own.push_back(id);
      f.texts.push_back(k == PVK_TEXT || k == PVK_COUNTED_TEXT ? 1 : 0);
      f.stored.push_back(prop_is_stored(type, id) ? 1 : 0);
      f.expr.push_back(prop_expr_capable(type, id) ? 1 : 0);
    }
    made[m].store(true, std::memory_order_release);
  }
  return f;
}

}  // namespace

int32_t model_number_type(int32_t number) {
  return number >= MODEL_NUMBER_FIRST_FIELD && number <= MODEL_NUMBER_LAST_FIELD ? MODEL_FIELD : MODEL_TYPE_NONE;
}

uint16_t prop_follow_bit(int32_t id) {
  switch (id) {
    case PROP_TYPE_FORMAT: return 0x0001;
    case PROP_TYPE_ATTRIBUTE: return 0x0002;
    case PROP_TYPE_LABEL:
    case PROP_TYPE_RANGE: return 0x0004;
    case PROP_TYPE_HELP_SCR: return 0x0008;
    case PROP_TYPE_PROMPT: return 0x0010;
    case PROP_TYPE_TOOLTIP: return 0x0020;
    case PROP_TYPE_SELECT_PROGRAM: return 0x0040;
    case PROP_TYPE_SELECT_MODE: return 0x0080;
    case PROP_TYPE_HORIZONTAL_ALIGNMENT: return 0x0100;
    case PROP_TYPE_COM_CLASS: return 0x0200;
    case PROP_TYPE_ACTIVEX_DEFAULT: return 0x0400;
    case PROP_TYPE_COM_LICENSE_KEY: return 0x0800;
    default: return 0;
  }
}

// ---- construction ----

PROP_LIST::PROP_LIST(int32_t type, bool is_default, int32_t mode) {
  if (is_default) flags_ |= PLF_DEFAULT;
  SetModelType(type, false, mode);
  if (IsDefault() || mode != PROP_MODE_DEFAULT)
    for (int32_t s = 0; s < count_; ++s) {
      const int32_t id = entries_[s].Id();
      if (CanFollowField(id)) SetFollow(id, true, true);
    }
}

// The kept words are compared as bytes: an entry has no padding.
static_assert(sizeof(PROP_ENTRY) == 2 * sizeof(int32_t) + sizeof(uintptr_t));

struct PROP_LIST::COPY_WORDS {
  int32_t type;
  std::vector<PROP_ENTRY> words;  // count entries of the list, then count of the source
  std::vector<int32_t> values;    // the slots whose answer reads the values pointed to
};

PROP_LIST::~PROP_LIST() {
  free_entries(entries_, count_, marks_);
  forget_copy_words();
}

void PROP_LIST::forget_copy_words() const {
  delete copy_words_;
  copy_words_ = nullptr;
}

void PROP_LIST::free_entries(PROP_ENTRY* entries, int32_t count, uint8_t* marks) {
  // Inherited and zero entries hold nothing to release.
  for (int32_t i = 0; i < count; ++i)
    if (entries[i].value != 0 && entries[i].id != 0) entries[i].FreeValue(true);
  mem_release(entries);
  mem_release(marks);
}

void PROP_LIST::destroy() {
  free_entries(entries_, count_, marks_);
  forget_copy_words();
  entries_ = nullptr;
  marks_ = nullptr;
  count_ = 0;
  type_ = MODEL_TYPE_NONE;
}

void PROP_LIST::SetModelType(int32_t type, bool keep_values, int32_t mode) {
  if (!model_type_valid(type)) type = MODEL_TYPE_NONE;
  PROP_ENTRY* old = entries_;
  const int32_t old_count = count_;
  uint8_t* old_marks = marks_;

  type_ = type;
  count_ = static_cast<uint16_t>(model_prop_count(type));
  entries_ = count_ ? static_cast<PROP_ENTRY*>(mem_zalloc_array(static_cast<int32_t>(sizeof(PROP_ENTRY)) * count_))
                    : nullptr;
  marks_ = nullptr;
  const bool may_inherit = !IsDefault() && mode == PROP_MODE_DEFAULT;
  if (count_) {
    const FRESH_IDS& f = fresh_ids(type);
    const int32_t* ids = may_inherit ? f.inheriting.data() : f.own.data();
    for (int32_t s = 0; s < count_; ++s) {
      entries_[s].id = ids[s];
      if (ids[s] > 0 && f.texts[s]) entries_[s].Clear();
    }
  }
  if (IsDefault())
    prop_defaults_by_type(this);
  else if (mode != PROP_MODE_DEFAULT)
    prop_defaults_by_kind(this, mode);
  if (keep_values)
    for (int32_t i = 0; i < old_count; ++i) {
      const PROP_ENTRY& e = old[i];
      if (e.id <= 0) continue;
      const int16_t s = model_prop_slot(type, e.id);
      if (s >= 0) entries_[s].CopyValue(&e);
    }
  free_entries(old, old_count, old_marks);
}

void PROP_LIST::fresh_entry(int32_t slot, bool may_inherit) {
  const FRESH_IDS& f = fresh_ids(type_);
  PROP_ENTRY& e = entries_[slot];
  e.id = may_inherit ? f.inheriting[slot] : f.own[slot];
  if (e.id > 0 && f.texts[slot]) e.Clear();
}

namespace {

// The value a copy of an entry of a plain kind holds (numbers cut to the
// width of their kind); false for the other kinds.
bool scalar_copied(const PROP_ENTRY& src, int32_t kind, uintptr_t* out) {
  switch (kind) {
    case PVK_NONE:
      *out = 0;
      return true;
    case PVK_CHOICE:
    case PVK_SHORT:
    case PVK_USHORT:
    case PVK_ACTION:
      *out = src.GetShort();
      return true;
    case PVK_LONG:
    case PVK_SIZE:
    case PVK_COUNT:
      *out = src.GetWord();
      return true;
    case PVK_CHAR:
    case PVK_BYTE:
      *out = src.GetChar();
      return true;
    default:
      return false;
  }
}

}  // namespace

bool PROP_LIST::copy_entries(const PROP_LIST& source) {
  // Entry by entry what Pack and Unpack do to the list: the written entries
  // keep their values (numbers cut to their width, texts to what a 16-bit
  // length says, yes/no values as the map's bits), the others are as a fresh
  // list of the type holds them.
  type_ = model_type_valid(source.type_) ? source.type_ : MODEL_TYPE_NONE;
  count_ = static_cast<uint16_t>(model_prop_count(type_));
  if (count_ == 0) return true;
  entries_ = static_cast<PROP_ENTRY*>(mem_zalloc_array(static_cast<int32_t>(sizeof(PROP_ENTRY)) * count_));
  const FRESH_IDS& f = fresh_ids(type_);
  constexpr int32_t MAP_SLOTS = 64;  // slots the packed form's yes/no map holds
  uint32_t map[2] = {0, 0};
  bool modifiable_read = false;
  bool ok = true;
  uint8_t room[256];
  for (int32_t s = 0; s < count_; ++s) {
    const PROP_ENTRY& src = source.entries_[s];
    PROP_ENTRY& e = entries_[s];
    if (src.id <= 0 || !f.stored[s]) {
      e.id = f.inheriting[s];
      if (e.id > 0 && f.texts[s]) e.Clear();
      continue;
    }
    e.id = src.id;
    e.aux = src.aux > 0 && f.expr[s] ? src.aux : 0;
    if (e.id == PROP_TYPE_MODIFIABLE) modifiable_read = true;
    uintptr_t scalar = 0;
    if (scalar_copied(src, e.Kind(), &scalar)) {
      e.value = scalar;
      continue;
    }
    switch (e.Kind()) {
      case PVK_YESNO:
        if (src.GetWord() != 0 && s < MAP_SLOTS) {
          map[s / 32] |= 1u << (s % 32);
          e.value = 1;
        }
        break;
      case PVK_TEXT: {
        const char* t = src.GetStr();
        const std::size_t n = t ? std::strlen(t) : 0;
        e.value = reinterpret_cast<uintptr_t>(prop_text_dup_n(t, n > 0xFFFF ? 0xFFFF : n));
        break;
      }
      default: {
        // Composite values: their own packed form and back.
        const int32_t n = src.PackSize(-1) - 2;
        uint8_t* buf = n <= static_cast<int32_t>(sizeof room) ? room : static_cast<uint8_t*>(mem_zalloc(n));
        PACK_WRITER w{buf};
        src.Pack(w, false);
        PACK_READER r(buf, static_cast<std::size_t>(n > 0 ? n : 0));
        ok = e.Unpack(r, false, 0);
        if (buf != room) mem_release(buf);
        break;
      }
    }
    if (!ok) break;
  }
  if (!ok) {
    free_entries(entries_, count_, nullptr);
    entries_ = nullptr;
    count_ = 0;
    type_ = MODEL_TYPE_NONE;
    return false;
  }
  if (type_ == MODEL_CTRL_GUI0_PUSH_BUTTON && modifiable_read) {
    PROP_ENTRY& e = entries_[model_prop_slot(type_, PROP_TYPE_MODIFIABLE)];
    if (e.value == 0) e.value = (map[model_prop_slot(type_, PROP_TYPE_MODIFIABLE) / 32] >> 12) & 1u;
  }
  return true;
}

namespace {

// Two packed values (without ids) are the same bytes.
bool same_packed(const PROP_ENTRY& a, const PROP_ENTRY& b) {
  const int32_t size = a.PackSize(-1);  // with the id's 2 bytes, which Pack does not write
  if (size != b.PackSize(-1)) return false;
  const int32_t n = size - 2;
  uint8_t room[2][256];
  if (n > static_cast<int32_t>(sizeof room[0])) return false;
  PACK_WRITER wa{room[0]}, wb{room[1]};
  a.Pack(wa, false);
  b.Pack(wb, false);
  return std::memcmp(room[0], room[1], static_cast<std::size_t>(n)) == 0;
}

// Values whose every member the packed form holds: equal packed forms are
// equal values.
bool packs_whole(uint8_t kind) {
  switch (kind) {
    case PVK_COUNTED_TEXT:
    case PVK_CLASS_ID:
    case PVK_DECIMAL:
    case PVK_PLACEMENT:
    case PVK_FLD_REF:
    case PVK_COMP_REF:
    case PVK_PAIR:
      return true;
    default:
      return false;
  }
}

bool same_ref(const OBJ_REF* a, const OBJ_REF* b) {
  if (!a || !b) return a == b;
  return a->kind == b->kind && a->comp.obj == b->comp.obj && a->comp.comp == b->comp.comp && a->number == b->number &&
         a->fld.level == b->fld.level && a->fld.field == b->fld.field && a->word == b->word;
}

}  // namespace

bool PROP_LIST::SameAsCopyOf(const PROP_LIST* source) const {
  if (source == this || marks_ || owner_) return false;
  if (!source) return type_ == MODEL_TYPE_NONE && count_ == 0 && !entries_ && flags_ == 0 && mask_ == 0;
  return flags_ == source->flags_ && mask_ == source->mask_ && same_entries_as_copy(*source);
}

namespace {

// A fresh list's own empty text or counted text.
bool fresh_text(const PROP_ENTRY& e) {
  if (e.Kind() == PVK_TEXT) return e.GetStr() && e.GetStr()[0] == 0;
  PROP_ENTRY fresh{e.id, 0, 0};
  fresh.Clear();
  const bool same = e.value != 0 && same_packed(e, fresh);
  fresh.FreeValue(true);
  return same;
}

// A composite value (a reference or one of packs_whole's kinds) against the
// one the copy unpacks from the source's.
[[gnu::noinline]] bool same_composite_as_copy(const PROP_ENTRY& src, const PROP_ENTRY& e) {
  if (e.Kind() != PVK_OBJ_REF && !packs_whole(e.Kind())) return false;
  uint8_t room[256];
  const int32_t n = src.PackSize(-1) - 2;
  if (n < 0 || n > static_cast<int32_t>(sizeof room)) return false;
  PACK_WRITER w{room};
  src.Pack(w, false);
  PACK_READER r(room, static_cast<std::size_t>(n));
  PROP_ENTRY fresh{e.id, 0, 0};
  const bool read = fresh.Unpack(r, false, 0);
  const bool same = read && (e.Kind() == PVK_OBJ_REF ? same_ref(e.GetRef(), fresh.GetRef())
                                                    : (e.value == 0) == (fresh.value == 0) &&
                                                          (e.value == 0 || same_packed(e, fresh)));
  fresh.FreeValue(true);
  return same;
}

// The slot of a list holds what copy_entries writes there from the source's
// entry (the list's type is the source's). Apart from the slots whose
// values are pointers, the answer depends on the two entries' words alone.
inline bool same_slot_as_copy(int32_t type, const FRESH_IDS& f, int32_t s, const PROP_ENTRY& src,
                              const PROP_ENTRY& e) {
  constexpr int32_t MAP_SLOTS = 64;
  if (src.id <= 0 || !f.stored[s]) {
    if (e.id != f.inheriting[s] || e.aux != 0) return false;
    return e.id > 0 && f.texts[s] ? fresh_text(e) : e.value == 0;
  }
  if (e.id != src.id || e.aux != (src.aux > 0 && f.expr[s] ? src.aux : 0)) return false;
  // A push button's modifiable flag may come from the yes/no map: not
  // followed here.
  if (e.id == PROP_TYPE_MODIFIABLE && type == MODEL_CTRL_GUI0_PUSH_BUTTON) return false;
  uintptr_t want = 0;
  const uint8_t kind = e.Kind();
  if (scalar_copied(src, kind, &want)) return e.value == want;
  switch (kind) {
    case PVK_YESNO:
      return e.value == (src.GetWord() != 0 && s < MAP_SLOTS ? 1u : 0u);
    case PVK_TEXT: {
      // The copy holds at most what a 16-bit length says.
      const char* t = src.GetStr();
      const char* have = e.GetStr();
      if (!have) return false;
      const std::size_t n = t ? strnlen(t, 0xFFFF) : 0;
      return (n == 0 || std::strncmp(have, t, n) == 0) && have[n] == 0;
    }
    case PVK_OBJ_REF:
      // No reference packs as none and unpacks as none.
      if (src.value == 0) return e.value == 0;
      return same_composite_as_copy(src, e);
    default:
      return same_composite_as_copy(src, e);
  }
}

// Whether same_slot_as_copy's answer for the slot reads a value pointed to
// (it said yes for the entries): a text, counted text or composite value
// the copy holds. Any other answer follows from the two entries' words.
bool slot_reads_values(const FRESH_IDS& f, int32_t s, const PROP_ENTRY& src, const PROP_ENTRY& e) {
  if (src.id <= 0 || !f.stored[s]) return e.id > 0 && f.texts[s];
  const uint8_t kind = e.Kind();
  if (!prop_kind_is_pointer(kind)) return false;
  return !(kind == PVK_OBJ_REF && src.value == 0);
}

}  // namespace

bool PROP_LIST::same_entries_as_copy(const PROP_LIST& source) const {
  // Slot by slot what copy_entries writes.
  const int32_t type = model_type_valid(source.type_) ? source.type_ : MODEL_TYPE_NONE;
  if (type_ != type || count_ != model_prop_count(type)) return false;
  if (count_ == 0) return entries_ == nullptr;
  if (!entries_ || !source.entries_) return false;
  const FRESH_IDS& f = fresh_ids(type_);
  const std::size_t bytes = sizeof(PROP_ENTRY) * count_;
  const COPY_WORDS* kept = copy_words_;
  if (kept && kept->type == type_ && kept->words.size() == 2u * count_ &&
      std::memcmp(entries_, kept->words.data(), bytes) == 0 &&
      std::memcmp(source.entries_, kept->words.data() + count_, bytes) == 0) {
    // Both lists hold the words they held at the last yes: every slot whose
    // answer the words decide answers as it did then.
    for (const int32_t s : kept->values)
      if (!same_slot_as_copy(type_, f, s, source.entries_[s], entries_[s])) {
        forget_copy_words();
        return false;
      }
    return true;
  }
  for (int32_t s = 0; s < count_; ++s)
    if (!same_slot_as_copy(type_, f, s, source.entries_[s], entries_[s])) {
      forget_copy_words();
      return false;
    }
  if (!copy_words_) copy_words_ = new COPY_WORDS{type_, {}, {}};
  COPY_WORDS& w = *copy_words_;
  w.type = type_;
  w.words.assign(entries_, entries_ + count_);
  w.words.insert(w.words.end(), source.entries_, source.entries_ + count_);
  w.values.clear();
  for (int32_t s = 0; s < count_; ++s)
    if (slot_reads_values(f, s, source.entries_[s], entries_[s])) w.values.push_back(s);
  return true;
}

// ---- the inheritance mask ----

bool PROP_LIST::IsControlType() const {
  return (type_ >= 14 && type_ <= 69) || type_ == 78 || type_ == 79 || type_ == 82;
}

bool PROP_LIST::HasMask() const { return !IsDialog() && IsControlType() && model_has_prop(type_, PROP_TYPE_DATA); }

bool PROP_LIST::CanFollowField(int32_t id) const {
  return HasMask() && model_has_prop(type_, id) && prop_field_source(type_, id) != 0;
}

void PROP_LIST::SetFollow(int32_t id, bool on, bool mask_only) {
  if (!CanFollowField(id)) return;
  const uint16_t bit = prop_follow_bit(id);
  PROP_ENTRY* e = entries_ + model_prop_slot(type_, id);
  if (on && !(mask_ & bit)) {
    if (!mask_only) {
      e->SetInherited(false, nullptr);
      e->FreeValue(true);
      e->Clear();
    }
    mask_ |= bit;
  } else if (!on && (mask_ & bit)) {
    if (!mask_only) e->SetInherited(true, nullptr);
    mask_ &= static_cast<uint16_t>(~bit);
  }
}

int32_t PROP_LIST::FieldSourceOf(int32_t id, const PROP_FLD_REF* pair, bool force) const {
  const bool applies = force || (!prop_new_toolkit() && CanFollowField(id) && pair && pair->field != 0);
  if (applies && (mask_ & prop_follow_bit(id))) return prop_field_source(type_, id);
  return 0;
}

int PropInheritedByIdx(const PROP_LIST* list, int32_t slot, int tag) {
  if (slot < 0 || slot >= list->Count()) {
    prop_trace(1, "PropInheritedByIdx", list->ModelType(), tag);
    return 0;
  }
  const PROP_ENTRY* e = list->Entry(slot);
  const int32_t id = e->Id();
  if (list->CanFollowField(id) && (list->Mask() & prop_follow_bit(id))) return 1;
  return e->IsInherited() ? 1 : 0;
}

int PropToClientByIdx(const PROP_LIST* list, int32_t slot, int tag) {
  if (slot < 0 || slot >= list->Count()) {
    prop_trace(1, "PropToClientByIdx", list->ModelType(), tag);
    return 0;
  }
  return prop_to_client(list->ModelType(), list->Entry(slot)->Id()) ? 1 : 0;
}

bool PROP_LIST::IsInherited(int32_t id) const { return PropInheritedByIdx(this, model_prop_slot(type_, id), 0) != 0; }

// ---- the model reference and the model list ----

OBJ_REF* PROP_LIST::ModelRef() const {
  return count_ > 0 && entries_[0].Id() == PROP_TYPE_MODEL ? entries_[0].GetRef() : nullptr;
}

void PROP_LIST::SetModelRef(OBJ_REF* ref, bool take) {
  const int16_t s = model_prop_slot(type_, PROP_TYPE_MODEL);
  if (s < 0) {
    if (take) mem_release(ref);
    return;
  }
  entries_[s].SetRef(ref, take, this);
}

namespace {

// The nested list held in a list's entry for id (inheritance resolved);
// null unless the property holds a list.
PROP_LIST* nested_list(PROP_LIST* list, int32_t id) {
  if (prop_value_kind(id) != PVK_PROP_LIST || !list->PropExists(id)) return nullptr;
  return list->PropById(id, true)->GetList();
}

}  // namespace

PROP_LIST* PROP_LIST::ModelList(bool field_mode, const OBJ_REF* ref) const {
  const OBJ_REF* r = ref ? ref : ModelRef();
  int32_t selector = MODEL_NUMBER_DEFAULT;
  int32_t property = 0;
  PROP_LIST* result = nullptr;
  if (r && r->kind == 'M' && !field_mode) selector = r->number;
  if ((r && r->kind == 'V') || field_mode) {
    const PROPS_SERVICES& s = props_services();
    FLD_DEF* fld = r ? s.task_field(r->fld.level, r->fld.field) : nullptr;
    if (fld && fld->props) {
      if (field_mode) return fld->props;
      result = r ? nested_list(fld->props, r->word) : nullptr;
      if (result && result->ModelType() != type_) result = model_defaults().list(type_, MODEL_NUMBER_DEFAULT);
    }
  }
  if (field_mode) return nullptr;
  if (r && r->kind == 'M' && r->comp.obj != 0) {
    const PROPS_SERVICES& s = props_services();
    MODEL* m = s.model_find(r);
    if (m) result = m->props()->ModelType() == type_ ? m->props() : nullptr;
  } else if (r && r->kind == 'V') {
    property = r->word;
  }
  if (!result) result = model_defaults().list(type_, selector);
  if (property != 0 && result->PropExists(property)) {
    PROP_LIST* n = nested_list(result, property);
    result = n ? n : model_defaults().list(result->ModelType(), MODEL_NUMBER_DEFAULT);
  }
  // Slots carry over only between lists of one type.
  if (result->ModelType() != type_) result = model_defaults().list(type_, MODEL_NUMBER_DEFAULT);
  return result;
}

// ---- lookup ----

PROP_ENTRY* PROP_LIST::PropById(int32_t id, bool resolve, int) {
  return Resolve(model_prop_slot(type_, id), resolve, id, false, nullptr, false, 0);
}

PROP_ENTRY* PROP_LIST::PropByIdFull(int32_t id, bool resolve, bool follow, bool test) {
  return Resolve(model_prop_slot(type_, id), resolve, id, follow, nullptr, test, 0);
}

PROP_ENTRY* PROP_LIST::EntryByIdx(int32_t slot, bool resolve) {
  if (slot < 0 || slot >= count_) {
    PROP_ENTRY* e = prop_empty_entry();
    *e = PROP_ENTRY{};
    return e;
  }
  return Resolve(slot, resolve, entries_[slot].Id(), false, nullptr, false, 0);
}

PROP_ENTRY* PROP_LIST::PropByIdx(int32_t slot, bool resolve, int32_t id, bool follow, const PROP_FLD_REF* pair,
                                 bool test) {
  return Resolve(slot, resolve, id, follow, pair, test, 0);
}

bool PROP_LIST::IsFieldFollowing(int32_t id) {
  return CanFollowField(id) && PropByIdFull(id, true, true, true) != nullptr;
}

PROP_ENTRY* PROP_LIST::Resolve(int32_t slot, bool resolve, int32_t id, bool follow, const PROP_FLD_REF* pair,
                               bool test, int depth) {
  PROP_ENTRY* empty = prop_empty_entry();
  if (slot < 0 || slot >= count_) {
    prop_trace(1, "PropByIdx", type_, id);
    *empty = PROP_ENTRY{};
    return test ? nullptr : empty;
  }
  PROP_ENTRY* entry = entries_ + slot;
  const int32_t eid = entry->Id();
  const bool followable = follow && CanFollowField(eid);
  int32_t field_prop = 0;
  PROP_FLD_REF item_pair{};
  bool success = false;
  if (followable) {
    if (IsItem()) {
      const int16_t ds = model_prop_slot(type_, PROP_TYPE_DATA);
      const auto* d = ds >= 0 ? static_cast<const PROP_FLD_REF*>(entries_[ds].GetValue()) : nullptr;
      if (d) item_pair = *d;
      pair = &item_pair;
    }
    if (!entry->IsInherited()) field_prop = FieldSourceOf(eid, pair, test);
  }
  if (resolve && entry->IsInherited()) {
    PROP_LIST* source = depth < MAX_CHAIN ? ModelList(false) : model_defaults().list(type_, MODEL_NUMBER_DEFAULT);
    if (!test) return source->Resolve(slot, true, id, follow, pair, false, depth + 1);
    success = source->CanFollowField(eid) && source->Resolve(slot, true, id, true, pair, true, depth + 1);
  }
  PROP_ENTRY* result = entry;
  if (field_prop != 0) {
    if (test) {
      success = true;
    } else {
      OBJ_REF ref = OBJ_REF::make();
      ref.kind = 'V';
      ref.fld = *pair;
      ref.word = 0;
      PROP_LIST* field_list = ModelList(true, &ref);
      if (field_list && field_list->PropExists(field_prop)) {
        const uintptr_t v = field_list->PropById(field_prop, true)->value;
        empty->id = eid;
        empty->aux = 0;
        empty->value = v;
        result = empty;
      }
    }
  }
  if (test) return success ? empty : nullptr;
  if (followable && IsItem() && result == empty) AdjustHebrewAlign(result);
  return result;
}

void PROP_LIST::AdjustHebrewAlign(PROP_ENTRY* entry) {
  if (entry->Id() != PROP_TYPE_HORIZONTAL_ALIGNMENT || local_language_letter() != 'H') return;
  if (type_ != MODEL_CTRL_GUI0_EDIT && type_ != MODEL_CTRL_GUI1_EDIT && type_ != MODEL_CTRL_TEXT_EDIT &&
      type_ != MODEL_CTRL_HTML_EDIT && type_ != MODEL_CTRL_BROWSER_EDIT)
    return;
  PROP_ENTRY* empty = prop_empty_entry();
  const PROP_ENTRY saved = *empty;
  char* picture = prop_text_dup(PropByIdFull(PROP_TYPE_FORMAT, true, true, false)->GetStr());
  const char attribute = static_cast<char>(PropByIdFull(PROP_TYPE_ATTRIBUTE, true, true, false)->GetChar());
  *empty = saved;
  if (attribute == 'A' || attribute == 'M') {
    PICTURE pic;
    const int len = picture ? static_cast<int>(std::strlen(picture)) : 0;
    const uint16_t align = pic.has_rtl(picture ? picture : "", len, attribute) ? 3 : 1;
    entry->value = (entry->value & ~static_cast<uintptr_t>(0xFFFF)) | align;
  }
  mem_release(picture);
}
