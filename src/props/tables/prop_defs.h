// The static tables of the property model: property definitions (one row per
// property id), the per-type property records (one per model type and
// property the type carries) and the type-property matrix that leads from a
// (type, id) pair to its record; and the lookups and flag tests over them.
//
// The tables are constant data, read by every thread without a lock. A
// caller that wants a different choice list or editor kind for one call
// passes it to that call; the tables themselves never change.
//
// Every lookup accepts any type and id: a type outside 0..82 or an id
// outside 0..310 is one that no type carries.
#pragma once

#include <cstdint>

#include "props/tables/prop_ids.h"

// Property definition flags.
enum : uint8_t {
  PDF_EXPR = 0x01,      // may be computed by an expression
  PDF_EDIT2 = 0x02,     // editing flags: no run-time behaviour
  PDF_EDIT3 = 0x04,
  PDF_STORED = 0x08,    // written when a list is packed
  PDF_TO_CLIENT = 0x10, // sent to browser clients
  PDF_INHERIT = 0x20,   // inherited from the object's model
  PDF_EDIT4 = 0x40,
};

// Per-type record flags (each cancels a definition flag, but 0x01 and 0x04).
enum : uint8_t {
  MPF_NO_KIND = 0x01,     // prop_has_kind is false: no value mark
  MPF_NO_EXPR = 0x02,     // cancels PDF_EXPR
  MPF_HIDDEN = 0x04,      // hidden from editing (EnableNewToolkit off)
  MPF_NO_EDIT2 = 0x08,
  MPF_NO_EDIT3 = 0x10,
  MPF_NOT_STORED = 0x20,  // cancels PDF_STORED
  MPF_NOT_CLIENT = 0x40,  // cancels PDF_TO_CLIENT
  MPF_NO_INHERIT = 0x80,  // cancels PDF_INHERIT
};
inline constexpr uint8_t MPF2_NO_EDIT4 = 0x01;  // second flags: cancels PDF_EDIT4

// Editor kinds of the per-type records.
enum : uint8_t {
  PED_FREE = 0, PED_DIALOG = 1, PED_CHOICE = 2, PED_MODEL_LIST = 3, PED_PROGRAM = 4,
  PED_HELP = 5, PED_FONT = 6, PED_COLOR = 7, PED_FIELD = 8, PED_OLE_CLASS = 9, PED_ACTIVEX_CLASS = 10,
};

struct PROP_DEF {
  uint8_t kind;          // value kind (PVK_*)
  uint8_t visibility;    // 0 never; 1 yes; 2 EnableNewToolkit on; 3 language 'J'
  uint16_t name_text;    // constant-file text of the display name; 0 none
  uint16_t category;     // editing group (low byte)
  uint16_t desc_text;    // constant-file text of a longer description
  uint16_t help;         // help number
  uint8_t choice_count;  // choices of a choice or yes/no property; 0 none
  uint16_t choice_text;  // constant-file text of the choice items; 0 none
  uint8_t flags;         // PDF_*
  uint16_t field_source; // property of a bound field that supplies this one; 0 none
  const char* edit_desc; // edit descriptor, or null
};

inline constexpr int MODEL_PROP_ALLOWED_ROOM = 19;

struct MODEL_PROP_DEF {
  int16_t slot;          // 1-based position of the entry in a list of the type
  uint16_t name_text;    // overrides the definition's when non-zero
  uint8_t category;      // overrides the definition's when non-zero
  uint16_t help;         // help number for the type; 0 the definition's
  uint8_t editor;        // PED_*
  uint8_t restricted;    // 1: only the allowed choice values
  uint8_t allowed_count;
  uint8_t allowed[MODEL_PROP_ALLOWED_ROOM];
  uint8_t order;         // display position within the category
  uint8_t flags;         // MPF_*
  uint8_t flags2;        // MPF2_*
  const char* edit_desc; // overrides the definition's when non-null
  uint16_t field_source; // overrides the definition's when non-zero
};

inline constexpr int32_t MODEL_PROP_DEF_COUNT = 1935;
inline constexpr int32_t MODEL_PROP_MAX = 55;  // most properties of one type

// The matrix: cell [t][0] = the number of properties type t carries; cell
// [t][id + 1] = the 1-based number of the type's record for id, 0 when the
// type lacks it.
struct PROP_MATRIX {
  uint16_t cells[MODEL_TYPE_COUNT][PROP_ID_COUNT + 1];
};

extern const PROP_DEF PROP_DEFS[PROP_ID_COUNT];
extern const MODEL_PROP_DEF MODEL_PROP_DEFS[MODEL_PROP_DEF_COUNT];
// The property id of each record, and the first record (0-based) of each
// type (one more entry: the total).
extern const uint16_t MODEL_PROP_IDS[MODEL_PROP_DEF_COUNT];
extern const uint16_t MODEL_FIRST_REC[MODEL_TYPE_COUNT + 1];
extern const PROP_MATRIX PROP_TYPE_MATRIX;

// ---- lookups ----

inline bool prop_id_valid(int32_t id) { return id >= 0 && id < PROP_ID_COUNT; }
inline bool model_type_valid(int32_t t) { return t >= 0 && t < MODEL_TYPE_COUNT; }

// The definition row of id; the row of id 0 (no property) for an id outside the table.
inline const PROP_DEF& prop_def(int32_t id) { return PROP_DEFS[prop_id_valid(id) ? id : 0]; }
inline uint8_t prop_value_kind(int32_t id) { return prop_def(id).kind; }

// 1-based record number of the pair, 0 when the type lacks the id.
inline uint16_t model_prop_rec(int32_t t, int32_t id) {
  return model_type_valid(t) && prop_id_valid(id) ? PROP_TYPE_MATRIX.cells[t][id + 1] : 0;
}
inline const MODEL_PROP_DEF* model_prop_def(int32_t t, int32_t id) {
  const uint16_t r = model_prop_rec(t, id);
  return r ? &MODEL_PROP_DEFS[r - 1] : nullptr;
}
// 0-based slot of id in a list of type t, -1 when the type lacks it.
inline int16_t model_prop_slot(int32_t t, int32_t id) {
  const uint16_t r = model_prop_rec(t, id);
  return r ? static_cast<int16_t>(MODEL_PROP_DEFS[r - 1].slot - 1) : static_cast<int16_t>(-1);
}
inline bool model_has_prop(int32_t t, int32_t id) { return model_prop_rec(t, id) != 0; }
inline int32_t model_prop_count(int32_t t) { return model_type_valid(t) ? PROP_TYPE_MATRIX.cells[t][0] : 0; }

// ---- flag tests: definition flag set and the type's cancelling flag clear ----

inline bool prop_flag_for_type(int32_t t, int32_t id, uint8_t def_flag, uint8_t cancel) {
  const MODEL_PROP_DEF* r = model_prop_def(t, id);
  return r && (prop_def(id).flags & def_flag) && !(r->flags & cancel);
}
inline bool prop_expr_capable(int32_t t, int32_t id) { return prop_flag_for_type(t, id, PDF_EXPR, MPF_NO_EXPR); }
inline bool prop_is_stored(int32_t t, int32_t id) { return prop_flag_for_type(t, id, PDF_STORED, MPF_NOT_STORED); }
inline bool prop_to_client(int32_t t, int32_t id) { return prop_flag_for_type(t, id, PDF_TO_CLIENT, MPF_NOT_CLIENT); }
inline bool prop_inheritable(int32_t t, int32_t id) { return prop_flag_for_type(t, id, PDF_INHERIT, MPF_NO_INHERIT); }
// The value kind is not 0 and the type's flag MPF_NO_KIND is clear.
inline bool prop_has_kind(int32_t t, int32_t id) {
  const MODEL_PROP_DEF* r = model_prop_def(t, id);
  return r && prop_value_kind(id) != PVK_NONE && !(r->flags & MPF_NO_KIND);
}

// ---- overridable columns: the type's record value when non-zero, else the definition's ----

uint16_t prop_field_source(int32_t t, int32_t id);
uint16_t prop_name_text(int32_t t, int32_t id);
uint16_t prop_category(int32_t t, int32_t id);
uint16_t prop_help_number(int32_t t, int32_t id);
const char* prop_format_desc(int32_t t, int32_t id);

// Whether the property is offered for editing for the type (visibility
// code, language letter, EnableNewToolkit, the type's hiding flag).
bool prop_shown(int32_t t, int32_t id);
// The same with the two settings given.
bool prop_shown_with(int32_t t, int32_t id, char language, bool new_toolkit);

// The process-wide EnableNewToolkit setting of the calling thread's environment.
bool prop_new_toolkit();
