// The widths at which the typed accessors of forms, display items and lists
// read and write an entry's words, and the two lookups they use.
//
// Every accessor is one lookup and one typed read or write; the tables in
// accessor_tables.h name, for each accessor, its property and its width, and
// the receivers expand them into members.
#pragma once

#include <cstdint>
#include <cstring>

#include "props/pack/prop_values.h"

class PROP_LIST;
struct PROP_ENTRY;

// Widths: WORD 32-bit number, SHORT low 16 bits, BYTE low 8 bits, TEXT text
// pointer, AUX the auxiliary word (expression number), COMP component
// reference, MODEL model reference, PAIR level and field pair, OBJ object
// pointer, LIST nested list, CLASS_TEXT the text of a COM class object,
// MERGE the merge tags of a merge form.
enum class PACC : uint8_t { WORD, SHORT, BYTE, TEXT, AUX, COMP, MODEL, PAIR, OBJ, LIST, CLASS_TEXT, MERGE };

template <PACC K>
struct pacc;
template <>
struct pacc<PACC::WORD> {
  using type = int32_t;
};
template <>
struct pacc<PACC::SHORT> {
  using type = uint16_t;
};
template <>
struct pacc<PACC::BYTE> {
  using type = uint8_t;
};
template <>
struct pacc<PACC::TEXT> {
  using type = const char*;
};
template <>
struct pacc<PACC::AUX> {
  using type = int32_t;
};
template <>
struct pacc<PACC::COMP> {
  using type = COMP_REF*;
};
template <>
struct pacc<PACC::MODEL> {
  using type = OBJ_REF*;
};
template <>
struct pacc<PACC::PAIR> {
  using type = PROP_FLD_REF*;
};
template <>
struct pacc<PACC::OBJ> {
  using type = void*;
};
template <>
struct pacc<PACC::LIST> {
  using type = PROP_LIST*;
};
template <>
struct pacc<PACC::CLASS_TEXT> {
  using type = const char*;
};
template <>
struct pacc<PACC::MERGE> {
  using type = PROP_MERGE_TAGS*;
};
template <PACC K>
using pacc_t = typename pacc<K>::type;

// The lookups: resolved through the model (R), or resolved and following the
// bound field (F). A list the receiver does not have (null) reads the
// calling thread's empty entry.
PROP_ENTRY* pacc_lookup(PROP_LIST* list, int32_t id, bool follow);

// The value of the entry at a width.
template <PACC K>
pacc_t<K> pacc_read(const PROP_ENTRY* e);

// Reader: one lookup, one read.
template <PACC K>
pacc_t<K> pacc_get(PROP_LIST* list, int32_t id, bool follow) {
  return pacc_read<K>(pacc_lookup(list, id, follow));
}

// Writer: the list's own entry (no resolve) through the setter of the width;
// with follow_off the bound field stops supplying the property first. A
// property the list's type lacks changes nothing.
template <PACC K>
void pacc_set(PROP_LIST* list, int32_t id, pacc_t<K> value, bool follow_off);

// Length of the resolved text; 0 when the type lacks the property.
int32_t pacc_text_len(PROP_LIST* list, int32_t id, bool follow);
// The entry is inherited or follows the bound field (false without a list).
bool pacc_inherited(const PROP_LIST* list, int32_t id);
