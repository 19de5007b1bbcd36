// Names of the engine's key codes (Ctrl+A, Shift+F1) both ways, the 16-bit
// mask mapping and the text of character cells.
#pragma once

#include <cstdint>

inline constexpr int KEY_CODE_COUNT = 196;

// The name of a key code copied into out (width bytes, not zero-ended), cut
// to width and blank-filled; the result is its length without the blanks.
// Codes without a name give a blank field and 0.
int kbd_key_name(int key_code, char* out, int width);
// The first key code from 1 to 195 whose name has at least length
// characters and begins with the first length characters of the text
// (letter case ignored); 0 when none (also for an empty text).
int kbd_key_by_name(const char* text, int length);
// ' ' none, 'C' Ctrl, 'S' Shift, 'A' Alt, 'N' for any other class.
char key_modifier_letter(int key_code);
// The virtual-key code of the base key; 0 for codes without one.
int key_vk_code(int key_code);

// The OR of table[i] over the bits i (0 to 15) set in the low 16 bits.
uint32_t mask_map16(uint32_t value, const uint32_t table[16]);

// Copies the character byte of count two-byte cells (character, attribute)
// into out (count bytes, not zero-ended) and returns the length up to the
// last non-blank; a blank line gives 0, or 1 when the
// "SpecialEmptyLineSpace" setting is on.
int cell_text(const unsigned char* cells, char* out, int count);
