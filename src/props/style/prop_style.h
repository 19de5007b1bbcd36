// Choice-to-bit maps of the alignment and placement choices, shared by the
// style words of property lists and the control layer.
#pragma once

#include <cstdint>

// Horizontal alignment (choices 1 to 3): 0x1, 0x4, 0x2.
int32_t align_h_style(int32_t choice);
// Vertical alignment: 0x8, 0x10, 0x20.
int32_t align_v_style(int32_t choice);
// Tab side (1 to 4): 0x100, 0x800, 0x200, 0x400.
int32_t tab_side_style(int32_t choice);
// Follow text (1 to 5): 0x8, 0x10, 0x20, 0x40, 0x80.
int32_t follow_text_style(int32_t choice);

// The control layer's no-expression switch, process-wide (atomic): while it
// is on, tree style properties are taken as stored and their expressions
// are not evaluated. Off at start.
void tree_style_no_expr_set(bool on);
bool tree_style_no_expr();
