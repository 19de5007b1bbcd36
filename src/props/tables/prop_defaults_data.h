// The rows of the built-in default values (prop_defaults_data.cpp).
#pragma once

#include <cstdint>

#include "props/tables/prop_ids.h"

// How a row gives its value.
enum : uint8_t {
  DEF_NUM,           // value, stored by the property's value kind
  DEF_NUM_H,         // value; alt in language 'H'
  DEF_NUM_J,         // value; alt in language 'J'
  DEF_GUI1_J,        // value; in language 'J' form_gui1_lang_default
  DEF_TEXT_NO,       // constant-file text number value
  DEF_STR,           // the text
  DEF_DATE_PICTURE,  // the date picture of the date mode
  DEF_TOKEN_PREFIX,  // the context's merge token prefix
  DEF_TOKEN_SUFFIX,  // the context's merge token suffix
};

struct PROP_DEFAULT_ROW {
  int32_t id;
  uint8_t how;
  int32_t value;
  const char* text;
  int32_t alt = 0;
};

struct PROP_DEFAULT_SPAN {
  int32_t first;
  int32_t count;
};

inline constexpr int32_t PROP_TYPE_DEFAULT_ROWS = 699;
inline constexpr int32_t PROP_KIND_DEFAULT_ROWS = 124;

extern const PROP_DEFAULT_ROW PROP_TYPE_DEFAULTS[PROP_TYPE_DEFAULT_ROWS];
extern const PROP_DEFAULT_ROW PROP_KIND_DEFAULTS[PROP_KIND_DEFAULT_ROWS];
extern const PROP_DEFAULT_SPAN PROP_TYPE_DEFAULT_SPANS[MODEL_TYPE_COUNT];
// Index: selector - 1000 (the slot of 1000 is empty).
extern const PROP_DEFAULT_SPAN PROP_KIND_DEFAULT_SPANS[8];
