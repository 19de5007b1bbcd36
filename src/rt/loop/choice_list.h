// Choice lists of the table-fed data controls of a form (list boxes, combo
// boxes, radio groups, tabs whose items come from a table): the items read
// from the source table's view, each value once and at most one null item,
// kept per source range so that going back to a range already read needs
// no second read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TASK_VIEW;
struct FLD_DEF;

// The items read under one range.
struct CHOICE_ITEMS {
  std::string display;          // the display texts, ',' between them
  std::vector<uint8_t> values;  // count x width bytes (alpha blank filled)
  std::vector<uint8_t> nulls;   // one flag per item
  bool ranged = false;          // read under a range (range holds its image)
  std::vector<uint8_t> range;
  int32_t count() const { return static_cast<int32_t>(nulls.size()); }
  bool has_text() const { return !display.empty() || !nulls.empty(); }
};

struct DATA_CONTROL {
  int32_t control = -1;          // the form control index
  TASK_VIEW* source = nullptr;   // the source table's view
  int32_t display_field = 0;     // the source view's fields
  int32_t value_field = 0;       // the control's link field (may be the display field)
  char type = 'A';               // the item value type (from the control's variable)
  int32_t width = 0;             // the item width (0: the value field's length)
  bool allow_null = true;        // the variable allows null
  // The display text of a display field's value. None: alpha trimmed of
  // trailing blanks, numbers in decimal, logicals as "True"/"False".
  std::function<std::string(const FLD_DEF*, const uint8_t*)> format;
  std::vector<CHOICE_ITEMS> cache;
  int32_t current = -1;
  const CHOICE_ITEMS* items() const {
    return current >= 0 && current < static_cast<int32_t>(cache.size()) ? &cache[static_cast<std::size_t>(current)] : nullptr;
  }
};

// The item width of a value type and size ('B' logical: 1).
int32_t data_control_value_width(char type, int32_t size);

// Makes the list of the current range current: 1 when the range is new
// (a new entry is current and the table must be read), 0 when the current
// list may stay. range: the image of the evaluated range values (null
// flags, off flags and bounds, field by field), null when the control has
// no range segments.
int data_control_range_cached(DATA_CONTROL& dc, const std::vector<uint8_t>* range);

// Reads the source table into the current range's list (nothing when that
// list is already read): 0, or the view's error.
int32_t data_control_table_read(DATA_CONTROL& dc, const std::vector<uint8_t>* range);
