// The lookups, reads and writes the typed accessors share.
#include "props/forms/accessor_kinds.h"

#include "props/list/prop_list.h"

// A null list still yields an entry, so the readers below, which use their entry without a null
// test, can be given the result directly.
PROP_ENTRY* pacc_lookup(PROP_LIST* list, int32_t id, bool follow) {
  if (!list) {
    // Cleared on every such call, so the caller reads the defaults of an empty PROP_ENTRY and not
    // values left there earlier.
    PROP_ENTRY* e = prop_empty_entry();
    *e = PROP_ENTRY{};
    return e;
  }
  return follow ? list->PropByIdFull(id, true, true, false) : list->PropById(id, true);
}

template <>
int32_t pacc_read<PACC::WORD>(const PROP_ENTRY* e) {
  return static_cast<int32_t>(e->GetWord());
}
template <>
uint16_t pacc_read<PACC::SHORT>(const PROP_ENTRY* e) {
  return e->GetShort();
}
template <>
uint8_t pacc_read<PACC::BYTE>(const PROP_ENTRY* e) {
  return e->GetChar();
}
template <>
const char* pacc_read<PACC::TEXT>(const PROP_ENTRY* e) {
  return e->GetStr();
}
template <>
int32_t pacc_read<PACC::AUX>(const PROP_ENTRY* e) {
  return e->GetAux();
}
template <>
COMP_REF* pacc_read<PACC::COMP>(const PROP_ENTRY* e) {
  // The cast is unchecked: the id must be one whose value really is a COMP_REF.
  return static_cast<COMP_REF*>(e->GetValue());
}
template <>
OBJ_REF* pacc_read<PACC::MODEL>(const PROP_ENTRY* e) {
  return e->GetRef();
}
template <>
PROP_FLD_REF* pacc_read<PACC::PAIR>(const PROP_ENTRY* e) {
  return static_cast<PROP_FLD_REF*>(e->GetValue());
}
template <>
void* pacc_read<PACC::OBJ>(const PROP_ENTRY* e) {
  return e->GetObj();
}
template <>
PROP_LIST* pacc_read<PACC::LIST>(const PROP_ENTRY* e) {
  return e->GetList();
}

template <>
PROP_MERGE_TAGS* pacc_read<PACC::MERGE>(const PROP_ENTRY* e) {
  return static_cast<PROP_MERGE_TAGS*>(e->GetObj());
}

template <>
const char* pacc_read<PACC::CLASS_TEXT>(const PROP_ENTRY* e) {
  // A property without a class record reads as null; otherwise the record's own text is returned,
  // not a copy.
  const PROP_COM_CLASS* c = static_cast<const PROP_COM_CLASS*>(e->GetValue());
  return c ? c->text : nullptr;
}

namespace {

// The own entry of a writer, or null when the list's type lacks the id.
PROP_ENTRY* own_entry(PROP_LIST* list, int32_t id, bool follow_off) {
  // For a null list or an unknown id the writers below do nothing and report nothing.
  if (!list || !list->PropExists(id)) return nullptr;
  // Following is switched off before the entry is fetched, so the write goes to the entry as it
  // stands after the switch.
  if (follow_off) list->SetFollow(id, false, true);
  return list->PropById(id, false);
}

}  // namespace

template <>
void pacc_set<PACC::WORD>(PROP_LIST* list, int32_t id, int32_t v, bool off) {
  if (PROP_ENTRY* e = own_entry(list, id, off)) e->SetInt(v, list);
}
// A wider argument is cut to 16 bits before it arrives: 70000 is stored as 4464.
template <>
void pacc_set<PACC::SHORT>(PROP_LIST* list, int32_t id, uint16_t v, bool off) {
  if (PROP_ENTRY* e = own_entry(list, id, off)) e->SetShort(v, list);
}
template <>
void pacc_set<PACC::BYTE>(PROP_LIST* list, int32_t id, uint8_t v, bool off) {
  if (PROP_ENTRY* e = own_entry(list, id, off)) e->SetChar(v, list);
}
template <>
void pacc_set<PACC::TEXT>(PROP_LIST* list, int32_t id, const char* v, bool off) {
  if (PROP_ENTRY* e = own_entry(list, id, off)) e->SetStr(v, list);
}
template <>
void pacc_set<PACC::AUX>(PROP_LIST* list, int32_t id, int32_t v, bool off) {
  if (PROP_ENTRY* e = own_entry(list, id, off)) e->SetAux(v, list);
}

// Counts bytes without the terminator. 0 can mean a null list, an unknown id, a null text or an
// empty one.
int32_t pacc_text_len(PROP_LIST* list, int32_t id, bool follow) {
  if (!list || !list->PropExists(id)) return 0;
  const char* t = pacc_get<PACC::TEXT>(list, id, follow);
  return t ? static_cast<int32_t>(std::strlen(t)) : 0;
}

bool pacc_inherited(const PROP_LIST* list, int32_t id) { return list && list->IsInherited(id); }
