#include "repository/task_mode_letters.h"

#include <cstring>

#include "base/text/char_tables.h"
#include "repository/const_file.h"

namespace {

bool is_code(char c) { return c != 0 && std::strchr(TASK_MODE_CODES, c) != nullptr; }

}  // namespace

uint8_t task_mode_code(char letter) {
  if (!const_file_loaded()) {
    char t[1] = {letter};
    str_upper_n(t, 1);
    return is_code(t[0]) ? static_cast<uint8_t>(t[0]) : 0;
  }
  return static_cast<uint8_t>(const_msg_choice('I', TASK_MODE_CODES, letter, TASK_MODE_CHOICES, nullptr, 0));
}

char task_mode_letter(uint8_t code) {
  const char c = static_cast<char>(code);
  if (!is_code(c)) return 0;
  if (!const_file_loaded()) return c;
  return const_msg_choice('O', TASK_MODE_CODES, c, TASK_MODE_CHOICES, nullptr, 0);
}
