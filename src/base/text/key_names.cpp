/*
 * Keeps one table, indexed by key code, that holds each key's virtual-key code, modifier class and
 * the pieces of its name. Names are put together from those pieces on demand, and the search by
 * name rebuilds them code by code, so both directions agree. The mask mapping and the cell text at
 * the end are independent of the table.
 */
#include "base/text/key_names.h"

#include <array>
#include <cctype>
#include <cstring>

#include "base/hooks/env_access.h"

namespace {

// The position in this list is the piece's number, used by the T_ constants and by the runs in
// build(). New texts belong at the end; 0 means no piece.
const char* const NAME_TEXTS[] = {"",      "Shift+", "Ctrl+", "Alt+",  "F1",    "F2",      "F3",    "F4",   "F5",
                                  "F6",    "F7",     "F8",    "F9",    "F10",   "Home",    "End",   "Up",   "Down",
                                  "Left",  "Rght",   "PgUp",  "PgDn",  "Tab",   "Esc",     "Del",   "Back", "Enter",
                                  "Plus",  "Minus",  "PrintScr", "Clear", "Help", "Ins",   "Space", "F11",  "F12"};
constexpr int TEXT_COUNT = sizeof NAME_TEXTS / sizeof NAME_TEXTS[0];
static_assert(TEXT_COUNT == 36, "35 key-name texts");

enum : unsigned char { T_SHIFT = 1, T_CTRL = 2, T_ALT = 3, T_F1 = 4, T_HOME = 14, T_DEL = 24, T_BACK = 25,
                       T_ENTER = 26, T_PLUS = 27, T_MINUS = 28, T_CLEAR = 30, T_HELP = 31, T_INS = 32,
                       T_SPACE = 33, T_F11 = 34, T_F12 = 35 };
enum : unsigned char { M_NONE = 0, M_CTRL = 1, M_SHIFT = 2, M_ALT = 3 };

struct key_row {
  unsigned char vk;
  unsigned char modifier;
  unsigned char texts[4];
};

using key_table = std::array<key_row, KEY_CODE_COUNT>;

key_row row(unsigned char vk, unsigned char modifier, unsigned char a, unsigned char b = 0) {
  return key_row{vk, modifier, {a, b, 0, 0}};
}

unsigned char prefix_of(unsigned char modifier) {
  return modifier == M_CTRL ? T_CTRL : modifier == M_SHIFT ? T_SHIFT : modifier == M_ALT ? T_ALT : 0;
}

// A key with an optional modifier prefix.
key_row keyed(unsigned char vk, unsigned char modifier, unsigned char text) {
  unsigned char prefix = prefix_of(modifier);
  return prefix ? row(vk, modifier, prefix, text) : row(vk, modifier, text);
}

key_table build() {
  key_table t{};
  // The letter or digit is not stored as a piece: full_name appends it from vk, so code 8 (vk 65)
  // reads "Ctrl+A".
  for (int i = 0; i < 26; ++i) t[8 + i] = row(static_cast<unsigned char>(65 + i), M_CTRL, T_CTRL);
  for (int i = 0; i < 10; ++i) t[60 + i] = row(static_cast<unsigned char>(48 + i), M_CTRL, T_CTRL);
  // This order fixes the key codes and differs from the numeric order of the M_ values. Shift+F1
  // is 80 + 10 * 1 + 0 = 90, and Ctrl+F1 is 100.
  const unsigned char modifiers[4] = {M_NONE, M_SHIFT, M_CTRL, M_ALT};
  for (int m = 0; m < 4; ++m)
    for (int i = 0; i < 10; ++i)
      t[80 + 10 * m + i] = keyed(static_cast<unsigned char>(112 + i), modifiers[m], static_cast<unsigned char>(T_F1 + i));
  // Must stay in step with the ten texts from "Home" to "Esc", since the same i selects both.
  const unsigned char moves[10] = {36, 35, 38, 40, 37, 39, 33, 34, 9, 27};
  for (int m = 0; m < 4; ++m)
    for (int i = 0; i < 10; ++i)
      t[120 + 10 * m + i] = keyed(moves[i], modifiers[m], static_cast<unsigned char>(T_HOME + i));
  t[160] = row(46, M_NONE, T_DEL);
  t[161] = row(8, M_NONE, T_BACK);
  t[162] = row(13, M_NONE, T_ENTER);
  t[163] = row(43, M_NONE, T_PLUS);
  t[164] = row(45, M_NONE, T_MINUS);
  t[165] = row(165, M_CTRL, T_CTRL, T_SPACE);
  t[166] = row(255, M_NONE, T_CLEAR);
  t[167] = row(255, M_NONE, T_HELP);
  // Virtual-key codes are not unique: 45 serves both Minus (164) and Ins (184), so a key code
  // cannot be found from vk alone.
  t[180] = row(45, M_SHIFT, T_SHIFT, T_INS);
  t[181] = row(45, M_CTRL, T_CTRL, T_INS);
  t[182] = row(13, M_CTRL, T_CTRL, T_ENTER);
  t[183] = row(8, M_ALT, T_ALT, T_BACK);
  t[184] = row(45, M_NONE, T_INS);
  t[185] = row(46, M_SHIFT, T_SHIFT, T_DEL);
  for (int m = 0; m < 4; ++m) {
    // F11 and F12 alternate here, ending with Alt+F12 at 195, the last valid code.
    t[188 + 2 * m] = keyed(122, modifiers[m], T_F11);
    t[189 + 2 * m] = keyed(123, modifiers[m], T_F12);
  }
  return t;
}

// Built on the first call; the language makes that initialization happen once even when threads
// race for it.
const key_table& table() {
  static const key_table t = build();
  return t;
}

// The full name of a key code into buf (room for 40); its length.
int full_name(int code, char* buf) {
  if (code < 0 || code >= KEY_CODE_COUNT) return 0;
  const key_row& r = table()[static_cast<std::size_t>(code)];
  int n = 0;
  for (unsigned char t : r.texts) {
    if (!t || t >= TEXT_COUNT) continue;
    std::size_t len = std::strlen(NAME_TEXTS[t]);
    std::memcpy(buf + n, NAME_TEXTS[t], len);
    n += static_cast<int>(len);
  }
  // No row outside the Ctrl+letter and Ctrl+digit runs has a vk in these ranges, so other names
  // gain no stray character.
  if ((r.vk >= '0' && r.vk <= '9') || (r.vk >= 'A' && r.vk <= 'Z')) buf[n++] = static_cast<char>(r.vk);
  return n;
}

}  // namespace

int kbd_key_name(int key_code, char* out, int width) {
  if (!out || width <= 0) return 0;
  char name[40];
  int n = full_name(key_code, name);
  if (n > width) n = width;
  std::memcpy(out, name, static_cast<std::size_t>(n));
  std::memset(out + n, ' ', static_cast<std::size_t>(width - n));
  while (n > 0 && out[n - 1] == ' ') --n;
  return n;
}

// The lowest matching code wins: "F1" gives 80 although F10 (89) also begins with it, and "d"
// gives 123 (Down) before 160 (Del).
int kbd_key_by_name(const char* text, int length) {
  if (!text || length <= 0) return 0;
  for (int code = 1; code < KEY_CODE_COUNT; ++code) {
    char name[40];
    int n = full_name(code, name);
    // The name has no terminating zero, so this test also keeps the loop below within the bytes
    // that were filled.
    if (n < length) continue;
    int i = 0;
    while (i < length && text[i] &&
           std::tolower(static_cast<unsigned char>(text[i])) == std::tolower(static_cast<unsigned char>(name[i])))
      ++i;
    if (i == length) return code;
  }
  return 0;
}

// An unassigned code inside the table has a zeroed row and gives ' '; 'N' is the answer for a code
// out of range.
char key_modifier_letter(int key_code) {
  if (key_code < 0 || key_code >= KEY_CODE_COUNT) return 'N';
  switch (table()[static_cast<std::size_t>(key_code)].modifier) {
    case M_NONE:
      return ' ';
    case M_CTRL:
      return 'C';
    case M_SHIFT:
      return 'S';
    case M_ALT:
      return 'A';
    default:
      return 'N';
  }
}

int key_vk_code(int key_code) {
  if (key_code < 0 || key_code >= KEY_CODE_COUNT) return 0;
  return table()[static_cast<std::size_t>(key_code)].vk;
}

// For example, the value 5 (bits 0 and 2) gives table16[0] | table16[2].
uint32_t mask_map16(uint32_t value, const uint32_t table16[16]) {
  uint32_t out = 0;
  if (!table16) return 0;
  for (int i = 0; i < 16; ++i)
    if (value & (1u << i)) out |= table16[i];
  return out;
}

// Trailing blanks are still copied and only left out of the result: "A B  " fills five bytes and
// returns 3. A zero byte counts as non-blank.
int cell_text(const unsigned char* cells, char* out, int count) {
  if (!cells || !out || count <= 0) return 0;
  int last = 0;
  for (int i = 0; i < count; ++i) {
    char c = static_cast<char>(cells[2 * i]);
    out[i] = c;
    if (c != ' ') last = i + 1;
  }
  // The setting is looked up only for blank lines; a result of 1 then covers the blank already
  // stored in out[0].
  if (last == 0) {
    const char* v = env_value("SpecialEmptyLineSpace");
    if (v && (*v == 'Y' || *v == 'y')) return 1;
  }
  return last;
}
