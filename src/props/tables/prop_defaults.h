// The built-in default values of property lists: by model type for the
// default-values lists (flag 0x02), by definition object for the lists of
// the seven built-in field definitions (selectors 1001 to 1007).
//
// The values depend on the language letter of the local-language library
// ('H' right-to-left, 'J' Japanese layout), the date mode, the constant
// file's texts and the context's merge token texts, all read when a list
// is (re-)initialised.
#pragma once

#include <cstdint>

class PROP_LIST;

// Applies the table of the list's model type (types 1 to 79 have tables).
void prop_defaults_by_type(PROP_LIST* list);
// Applies the table of a definition object (selectors 1001 to 1007).
void prop_defaults_by_kind(PROP_LIST* list, int32_t selector);

// Modes of prop_default_set.
enum : int { PROP_DEFAULT_VALUE = 1, PROP_DEFAULT_TEXT_NO = 2, PROP_DEFAULT_VALUE3 = 3 };

// Sets one default: nothing when the type lacks the property or its entry is
// inherited. Mode 2: constant-file text number `number` becomes the value
// of a text property. Modes 1 and 3: number (kinds 2 to 9, 12, 13; kind 21
// as an integer decimal; kind 24 the typed value's kind; kind 25 the nested
// list's model type), text (kinds 10, 11) or the four bytes of a placement
// (kind 22). The entry becomes own; no owner record is updated.
void prop_default_set(PROP_LIST* list, int32_t id, int mode, int32_t number, const char* text = nullptr,
                      const uint8_t* placement = nullptr);

// The value the 'J' rule gives for a property of MODEL_FORM_GUI1 (width,
// height, unit of measure, factors, grid); 0 for anything else.
int32_t form_gui1_lang_default(int32_t type, int32_t id);

// The day number of 1 January 1901: the default date of a date field.
inline constexpr int32_t PROP_DEFAULT_DAY_1901 = 693961;
