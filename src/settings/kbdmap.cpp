#include "settings/kbdmap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/core/critsec.h"
#include "base/hooks/const_access.h"
#include "base/text/char_tables.h"
#include "base/text/key_names.h"
#include "settings/config_text.h"

namespace {

// The fixed mapping exactly as a line of the file would hold it.
constexpr char FIXED_LINE[] = "                   = Enter     ,  424,  162,0x000000000";
constexpr char WORK_NAME[] = "KBDMAP.NEW";

// Guards the services, the lines and the compiled map.
CRITSEC g_lock;
KBDMAP_SERVICES g_hooks;  // the installed services
std::vector<std::string> g_lines;
// The last line is the fixed mapping the read added (not a line of the file).
bool g_fixed_added = false;
std::vector<KBDMAP_ENTRY> g_map;

std::atomic<bool> g_app_map{false};
std::atomic<bool> g_reload_after_edit{false};
std::atomic<bool> g_key_capture{false};

class lock_guard {
 public:
  lock_guard() { critsec_enter(&g_lock); }
  ~lock_guard() { critsec_leave(&g_lock); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;
};

struct fields {
  uint32_t action = 0;
  uint32_t key = 0;
  uint32_t mask = 0;
};

// The decimal digits of [p, end) as a number (its low 32 bits).
uint32_t decimal_field(const char* p, const char* end) {
  uint32_t v = 0;
  for (; p < end; ++p)
    if (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p - '0');
  return v;
}

// The hexadecimal digits of [p, end); the low 32 bits of the number.
uint32_t hex_field(const char* p, const char* end) {
  uint32_t v = 0;
  for (; p < end; ++p) {
    const int d = hex_digit(*p);
    if (d >= 0) v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

// Splits a map line after its leading blanks: the first field is skipped,
// the fourth runs to the end of the line.
bool split_line(const std::string& line, fields* out) {
  const char* p = line.data();
  const char* end = p + line.size();
  while (p < end && *p == ' ') ++p;
  const char* c1 = std::find(p, end, ',');
  if (c1 == end) return false;
  const char* c2 = std::find(c1 + 1, end, ',');
  if (c2 == end) return false;
  const char* c3 = std::find(c2 + 1, end, ',');
  if (c3 == end) return false;
  out->action = decimal_field(c1 + 1, c2);
  out->key = decimal_field(c2 + 1, c3);
  out->mask = hex_field(c3 + 1, end);
  return true;
}

KBDMAP_ROW row_of(const fields& f) {
  KBDMAP_ROW row{};
  row.action = static_cast<uint16_t>(f.action);
  row.key = static_cast<uint8_t>(f.key);
  int n = 0;
  for (int bit = 0; bit < KBDMAP_STATE_COUNT && n < KBDMAP_ROW_STATES; ++bit)
    if (f.mask & (uint32_t{1} << bit)) row.states[n++] = static_cast<uint8_t>(bit + 1);
  return row;
}

uint32_t row_mask(const KBDMAP_ROW& row) {
  uint32_t mask = 0;
  for (uint8_t s : row.states) mask |= kbdmap_state_bit(s);
  return mask;
}

bool parse_locked(KBDMAP_ROW* row, int32_t index) {
  fields f;
  if (index < 0 || static_cast<size_t>(index) >= g_lines.size() || !split_line(g_lines[index], &f)) {
    if (row) *row = KBDMAP_ROW{};
    return false;
  }
  if (row) *row = row_of(f);
  return true;
}

int name_through(int (*hook)(int, char*, int), int number, char* out, int width) {
  if (!out || width <= 0) return 0;
  std::memset(out, ' ', static_cast<size_t>(width));
  const int n = hook(number, out, width);
  return std::clamp(n, 0, width);
}

// The written form of a row.
std::string row_line(const KBDMAP_ROW& row) {
  char action[KBDMAP_NAME_WIDTH];
  char key[KBDMAP_KEY_WIDTH];
  kbdmap_action_name(row.action, action, KBDMAP_NAME_WIDTH);
  kbd_key_name(row.key, key, KBDMAP_KEY_WIDTH);
  char line[80];
  const int n = std::snprintf(line, sizeof line, "%.*s = %.*s,%5u,%5u,0x%09X", KBDMAP_NAME_WIDTH, action,
                              KBDMAP_KEY_WIDTH, key, static_cast<unsigned>(row.action),
                              static_cast<unsigned>(row.key), static_cast<unsigned>(row_mask(row)));
  return std::string(line, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
}

}  // namespace

KBDMAP_SERVICES kbdmap_services_set(const KBDMAP_SERVICES& services) {
  lock_guard g;
  return std::exchange(g_hooks, services);
}

KBDMAP_SERVICES kbdmap_services() {
  lock_guard g;
  return g_hooks;
}

int kbdmap_action_name(int action, char* out, int width) {
  return name_through(const_services().action_name, action, out, width);
}

int kbdmap_state_name(int state, char* out, int width) {
  return name_through(const_services().state_name, state, out, width);
}

uint32_t kbdmap_state_bit(int state) {
  return state >= 1 && state <= KBDMAP_STATE_COUNT ? uint32_t{1} << (state - 1) : 0;
}

int kbdmap_read_lines(const char* name) {
  lock_guard g;
  g_lines.clear();
  g_fixed_added = false;
  CONFIG_TEXT_IN in(nullptr, name);
  if (!in.is_open()) return 0;
  std::vector<std::string> lines;
  std::string line;
  fields f;
  while (in.next(line, KBDMAP_LINE_MAX)) {
    if (!split_line(line, &f)) return 0;
    lines.push_back(line);
  }
  if (in.failed() || lines.empty()) return 0;
  lines.emplace_back(FIXED_LINE);
  g_lines = std::move(lines);
  g_fixed_added = true;
  return 1;
}

int kbdmap_load(const char* name) {
  lock_guard g;
  if (!kbdmap_read_lines(name)) return 0;
  std::vector<KBDMAP_ENTRY> map;
  map.reserve(g_lines.size());
  for (size_t i = 0; i < g_lines.size(); ++i) {
    KBDMAP_ROW row;
    if (!parse_locked(&row, static_cast<int32_t>(i))) continue;
    map.push_back(KBDMAP_ENTRY{row.action, row.key, row_mask(row)});
  }
  g_map = std::move(map);
  g_hooks.key_index_build();
  return 1;
}

bool kbdmap_parse_line(KBDMAP_ROW* row, int32_t index) {
  lock_guard g;
  return parse_locked(row, index);
}

int kbdmap_write(const char* target) {
  std::vector<std::string> lines;
  {
    lock_guard g;
    lines = g_lines;
    if (g_fixed_added && !lines.empty()) lines.pop_back();
  }
  CONFIG_TEXT_OUT out(target, WORK_NAME);
  fields f;
  for (const std::string& line : lines) {
    // Only what the load reads back is written: a line it takes whole and
    // can split.
    if (!config_line_fits(line, KBDMAP_LINE_MAX) || !split_line(line, &f)) {
      out.refuse("a map line that would not read back");
      break;
    }
    out.line(line);
  }
  return out.commit();
}

void kbdmap_lines_from_rows(const KBDMAP_ROW* rows, int32_t count) {
  std::vector<std::string> lines;
  for (int32_t i = 0; rows && i < count; ++i)
    if (rows[i].action != KBDMAP_FIXED_ACTION) lines.push_back(row_line(rows[i]));
  lock_guard g;
  g_lines = std::move(lines);
  g_fixed_added = false;
}

std::vector<KBDMAP_ROW> kbdmap_rows_from_lines(int32_t* shown) {
  std::vector<KBDMAP_ROW> all;
  {
    lock_guard g;
    all.reserve(g_lines.size());
    for (size_t i = 0; i < g_lines.size(); ++i) {
      KBDMAP_ROW row;
      if (parse_locked(&row, static_cast<int32_t>(i))) all.push_back(row);
    }
  }
  std::vector<KBDMAP_ROW> rows;
  std::vector<KBDMAP_ROW> unnamed;
  rows.reserve(all.size());
  char name[KBDMAP_NAME_WIDTH];
  for (const KBDMAP_ROW& row : all)
    (kbdmap_action_name(row.action, name, KBDMAP_NAME_WIDTH) > 0 ? rows : unnamed).push_back(row);
  if (shown) *shown = static_cast<int32_t>(rows.size());
  rows.insert(rows.end(), unnamed.rbegin(), unnamed.rend());
  return rows;
}

void kbdmap_free_lines() {
  lock_guard g;
  g_lines.clear();
  g_lines.shrink_to_fit();
  g_fixed_added = false;
}

std::vector<std::string> kbdmap_lines() {
  lock_guard g;
  return g_lines;
}

int32_t kbdmap_line_count() {
  lock_guard g;
  return static_cast<int32_t>(g_lines.size());
}

void kbdmap_lines_restore(const std::vector<std::string>& lines) {
  std::vector<std::string> copy(lines);
  lock_guard g;
  // A copy taken after a read ends with the fixed mapping the read added.
  g_fixed_added = !copy.empty() && copy.back() == FIXED_LINE;
  g_lines = std::move(copy);
}

int kbdmap_key_for_action(int action) {
  const uint16_t wanted = static_cast<uint16_t>(action);
  lock_guard g;
  fields f;
  for (const std::string& line : g_lines)
    if (split_line(line, &f) && static_cast<uint16_t>(f.action) == wanted) return static_cast<int>(f.key);
  return 0;
}

std::vector<KBDMAP_ENTRY> kbdmap_entries() {
  lock_guard g;
  return g_map;
}

int32_t kbdmap_count() {
  lock_guard g;
  return static_cast<int32_t>(g_map.size());
}

void kbdmap_app_map_set(bool on) { g_app_map.store(on); }
bool kbdmap_app_map() { return g_app_map.load(); }
void kbdmap_reload_after_edit_set(bool on) { g_reload_after_edit.store(on); }
bool kbdmap_reload_after_edit() { return g_reload_after_edit.load(); }
void kbdmap_key_capture_set(bool on) { g_key_capture.store(on); }
bool kbdmap_key_capture() { return g_key_capture.load(); }
