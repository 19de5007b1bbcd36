// Small routines beside form output: the text before a bar, the label of
// an argument entry, and the splice of a list whose items share one array
// of sub-entries.
#pragma once

#include <cstdint>
#include <vector>

#include "props/pack/prop_values.h"

class CTL_STACK;
class DIT;
class GCTX;

// The length of text (length bytes) before its first '|' that is a whole
// character (not the second byte of a double-byte character), trailing
// blanks and NULs removed; with no bar the whole text's trimmed length.
int32_t text_before_bar(const char* text, int32_t length);

// Whether an item shows a virtual field of its task that carries a source
// table (a data-source list): never in background mode nor when the context
// keeps its tree per application. The item's task is the task at its data
// level (with no task open, the current application's main task).
bool dit_is_virtual_source(DIT& item, GCTX* ctx);

// An argument entry of an argument list: what it passes and its label.
inline constexpr int32_t ARG_LABEL_ROOM = 128;  // a label is at most 127 characters
inline constexpr uint8_t ARG_LABEL_FIXED = 0x08;
struct ARG_ENTRY {
  int32_t level = 0;   // task level of the field
  int32_t field = 0;   // its field number
  int32_t expr = 0;    // expression number (above 0: an expression is passed)
  char* label = nullptr;  // owned (mem_alloc), NUL-ended
  uint8_t label_len = 0;
  uint8_t flags = 0;   // ARG_LABEL_FIXED: the label is never rebuilt
};
// Sets the entry's label: nothing when it is fixed; with clear an empty
// text; otherwise the constant file's message 704 followed by the
// expression number for an expression, else the display name of the field
// (level, field) of the application stack (the main context's), trailing
// blanks removed; without a stack a field's label is empty.
void arg_entry_label(CTL_STACK* stack, ARG_ENTRY& entry, bool clear);
// Releases the entry's label.
void arg_entry_free(ARG_ENTRY& entry);

// Items that each hold a component reference and the position of their
// first sub-entry in one array of sub-entries shared by the list.
struct SUBLIST_ITEM {
  COMP_REF ref{};        // set when ref.obj is not 0
  int32_t first_sub = 0;
};
struct SUBLIST {
  void* subs = nullptr;  // counted array (base/core/counted_array.h)
  int32_t sub_size = 1;  // bytes of a sub-entry
  int32_t sub_count = 0;
  std::vector<SUBLIST_ITEM> items;
  SUBLIST() = default;
  SUBLIST(const SUBLIST&) = delete;
  SUBLIST& operator=(const SUBLIST&) = delete;
  ~SUBLIST();
};
// At *position of the shared array removes `removed` sub-entries and
// inserts `inserted` empty ones; every item with a component reference
// whose first sub-entry lies at or after the position moves by the
// difference. *position is left as it was. False (nothing changed) when
// the range lies outside the array.
bool sublist_splice(SUBLIST& owner, int32_t* position, int32_t removed, int32_t inserted);
