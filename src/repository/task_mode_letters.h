// Task-mode letters as the user types and reads them: the choice list of
// constant-file text 84 maps the current language's hot keys to the
// engine's mode codes and back.
#pragma once

#include <cstdint>

// The mode codes, in the order of the choice list's items.
inline constexpr const char* TASK_MODE_CODES = "MCDEPLRKSON ";
inline constexpr int32_t TASK_MODE_CHOICES = 84;

// The mode code of a typed letter (case ignored); 0 when it names no mode.
// Without a constant file the letters are the codes themselves.
uint8_t task_mode_code(char letter);
// The current language's letter of a mode code; 0 for no mode code.
char task_mode_letter(uint8_t code);
