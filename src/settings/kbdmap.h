// The keyboard map: which key, pressed in which keyboard states, raises which
// internal action.
//
// The map file has one mapping per line, four comma-separated fields:
//   <action name, 18> " = " <key name, 10> , <action, 5> , <key, 5> , 0x<mask, 9 hex>
// The first field is only for the reader's eye; the action and key are the
// decimal digits of their fields and the mask the hexadecimal digits of the
// fourth (anything else in a field is skipped), the action kept to 16 bits
// and the key to 8 (the editor's row). Bit n - 1 of the mask stands
// for keyboard state n (1 to 32); only the four lowest set bits count.
//
// Process-wide state: the map lines (the editable form, as read), the
// compiled map that the event manager reads and three flags. One lock guards
// the lines and the compiled map: a load holds it from the read of the file
// to the rebuild of the event manager's index, and every reader takes it, so
// a reload on one thread never races a lookup on another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t KBDMAP_LINE_MAX = 1024;  // characters of a map line
inline constexpr int KBDMAP_NAME_WIDTH = 18;      // action and state names
inline constexpr int KBDMAP_KEY_WIDTH = 10;       // key names in the first field
inline constexpr int KBDMAP_ROW_STATES = 4;       // state numbers of a row
inline constexpr int KBDMAP_STATE_COUNT = 32;     // keyboard states 1 to 32
// The mapping added after the file's lines on every successful read, and
// never written back: this action on this key in no particular state.
inline constexpr uint16_t KBDMAP_FIXED_ACTION = 424;
inline constexpr uint16_t KBDMAP_FIXED_KEY = 162;

// One mapping of the compiled map.
struct KBDMAP_ENTRY {
  uint16_t action;  // internal action number
  uint16_t key;     // key code
  uint32_t states;  // bit n - 1 set for each keyboard state n
};

// One row of the map editor.
struct KBDMAP_ROW {
  uint16_t action;
  uint8_t key;
  uint8_t states[KBDMAP_ROW_STATES];  // state numbers in ascending order; 0 = none
};

// Services of the repository and the event manager. kbdmap_services_set
// takes the map's lock, so it may be called while other threads read the
// map; it returns the previous table.
struct KBDMAP_SERVICES {
  // The event manager rebuilds its index from each action to its first
  // mapping (reading kbdmap_entries()). Called after every successful
  // compile, with the map's lock held: it must not wait for a lock that a
  // reader of the map may hold. The runtime's event manager answers it.
  void (*key_index_build)() = nullptr;
};
KBDMAP_SERVICES kbdmap_services_set(const KBDMAP_SERVICES& services);
KBDMAP_SERVICES kbdmap_services();

// The action's and the state's names of the constant file (CONST_SERVICES,
// base/hooks/const_access.h): width bytes into
// out, blank-filled; the length without the blanks (0 when unnamed).
int kbdmap_action_name(int action, char* out, int width);
int kbdmap_state_name(int state, char* out, int width);

// Frees the previous lines and reads the file (a configuration text file of
// the calling thread's context) into new lines, then adds the fixed
// mapping's line. 1 on success; 0 with no lines for a missing or empty
// file, a read error or a malformed line (fewer than three commas), which
// ends the reading at once.
int kbdmap_read_lines(const char* name);
// kbdmap_read_lines, then compiles every line into a new compiled map that
// replaces the old one and has the event manager rebuild its index. 1 on
// success; on failure the previous compiled map stays.
int kbdmap_load(const char* name);
// Splits map line <index> into a row. False (and a zero row) when there is
// no such line or it is malformed.
bool kbdmap_parse_line(KBDMAP_ROW* row, int32_t index);
// The mask bit of state 1 to 32 (1 shifted left by state - 1); 0 for state
// 0 and for numbers outside the states.
uint32_t kbdmap_state_bit(int state);
// Writes the lines, except the fixed mapping's line that the read added
// (the file's own lines are written whatever they map), to a work file shown as
// "KBDMAP.NEW" and moves it onto target. 0, or the code of the failure after
// message 71 with the file concerned; the target then stays as it was.
int kbdmap_write(const char* target);
// Rebuilds the lines from editor rows in the written form, skipping rows of
// the fixed mapping's action.
void kbdmap_lines_from_rows(const KBDMAP_ROW* rows, int32_t count);
// The editor's rows from the lines: rows whose action has a name first, in
// file order, then those whose action has none, in reverse order. *shown
// (when given) receives the number of named rows, the rows the editor lists.
std::vector<KBDMAP_ROW> kbdmap_rows_from_lines(int32_t* shown = nullptr);
void kbdmap_free_lines();

// A copy of the lines, their count, and the replacement of the lines by a
// copy taken before (the editor's undo).
std::vector<std::string> kbdmap_lines();
int32_t kbdmap_line_count();
void kbdmap_lines_restore(const std::vector<std::string>& lines);

// The key code of the first line whose action equals the given one
// (compared as 16-bit numbers), or 0.
int kbdmap_key_for_action(int action);

// A copy of the compiled map, in line order, and its count.
std::vector<KBDMAP_ENTRY> kbdmap_entries();
int32_t kbdmap_count();

// The flags: an application's own map is loaded; reload the map after the
// settings editor saved it; the key-capture dialog waits for a key (keys are
// then not translated).
void kbdmap_app_map_set(bool on);
bool kbdmap_app_map();
void kbdmap_reload_after_edit_set(bool on);
bool kbdmap_reload_after_edit();
void kbdmap_key_capture_set(bool on);
bool kbdmap_key_capture();
