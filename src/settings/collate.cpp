#include "settings/collate.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "base/core/locked_exchange.h"
#include "base/text/char_tables.h"
#include "settings/config_text.h"
#include "settings/env_record.h"
#include "settings/env_sections.h"

namespace {

COLLATE_SERVICES g_hooks;  // the installed services
// Serialises rebuilds; the gateway hook runs under it and must not rebuild.
std::mutex g_build;
// Guards the pointer to the current array.
std::mutex g_swap;
std::shared_ptr<const COLLATE_TABLES> g_tables;
// Counts the swaps (under g_swap), so that a reader sees at a glance
// whether the array it holds is still the current one.
std::atomic<uint64_t> g_generation{1};

// The array a thread reads in place and the swap it was taken at; the
// holder keeps it alive after a later swap until the thread looks again.
struct THREAD_VIEW {
  uint64_t generation;
  const COLLATE_TABLES* tables;
};
constinit thread_local THREAD_VIEW t_view{0, nullptr};
thread_local std::shared_ptr<const COLLATE_TABLES> t_hold;

// The weights of weight line row: columns 0 to 14 each end at a comma,
// column 15 at the next comma or the line's end. False at a column that no
// comma closes; the columns before it are kept.
bool weight_line(COLLATE_TABLE* t, int32_t row, const char* line, int32_t length) {
  int32_t pos = 0;
  for (int32_t c = 0; c < 16; ++c) {
    int32_t end = pos;
    while (end < length && line[end] != ',') ++end;
    if (c < 15 && end >= length) return false;
    uint32_t value = 0;
    for (int32_t k = pos; k < end; ++k) {
      const int d = hex_digit(line[k]);
      if (d >= 0) value = (value << 4) | static_cast<uint32_t>(d);
    }
    t->weights[16 * row + c] = static_cast<uint8_t>(value & 0xFF);
    pos = end + 1;
  }
  return true;
}

void extremes(COLLATE_TABLE* t) {
  int highest = 0;
  int lowest = 255;
  for (int code = 0; code < 256; ++code) {
    if (t->weights[code] > t->weights[highest]) highest = code;
    if (t->weights[code] < t->weights[lowest]) lowest = code;
  }
  t->highest = static_cast<uint8_t>(highest);
  t->lowest = static_cast<uint8_t>(lowest);
}

// Reads a collating file into a zeroed record: false when it cannot be
// opened.
bool table_read(const std::string& name, COLLATE_TABLE* t) {
  CONFIG_TEXT_IN in(nullptr, name.c_str());
  if (!in.is_open()) return false;
  char line[COLLATE_LINE_MAX + 1];
  int32_t length = 0;
  if (!in.next(line, COLLATE_LINE_MAX, &length)) return true;
  for (int32_t i = 0; i < 8; ++i) t->name[i] = i < length ? line[i] : ' ';
  for (int32_t row = 0; row < 16; ++row) {
    if (!in.next(line, COLLATE_LINE_MAX, &length)) return true;
    if (!weight_line(t, row, line, length)) return true;
  }
  t->loaded = 1;
  extremes(t);
  return true;
}

// A file name runs to its first blank.
std::string name_of(const char* text) {
  if (!text) return {};
  const char* end = std::strchr(text, ' ');
  return end ? std::string(text, static_cast<size_t>(end - text)) : std::string(text);
}

// The text behind the first "ACS=" of an option text, found without regard
// to case; null when there is none.
const char* acs_option(const char* options) {
  if (!options) return nullptr;
  static constexpr char KEY[] = "ACS=";
  for (const char* p = options; *p; ++p)
    if (strnlen(p, 4) == 4 && text_same_nocase(p, 4, KEY, 4)) return p + 4;
  return nullptr;
}

// A database names its table by the "ACS=" option of its option text: its
// line in the databases section has no field of its own for it.
std::string db_table_name(const DB_DEF& def) { return name_of(acs_option(def.options)); }

// Whether the installed tables hold a loaded one: compares that ask for a
// collation skip the look-up while none is.
std::atomic<bool> g_any_loaded{false};

void install(std::shared_ptr<const COLLATE_TABLES> tables) {
  std::shared_ptr<const COLLATE_TABLES> old;
  bool any = false;
  if (tables)
    for (const COLLATE_TABLE& t : *tables) any = any || t.loaded;
  {
    std::lock_guard<std::mutex> lock(g_swap);
    old = std::move(g_tables);
    g_tables = std::move(tables);
    g_any_loaded.store(any, std::memory_order_release);
    g_generation.fetch_add(1, std::memory_order_release);
  }
  // The old array goes when its last reader lets it go, outside the lock.
}

}  // namespace

COLLATE_SERVICES collate_services_set(const COLLATE_SERVICES& services) {
  return locked_exchange(g_build, g_hooks, services);
}

const COLLATE_SERVICES& collate_services() { return g_hooks; }

void collate_tables_load() {
  std::lock_guard<std::mutex> lock(g_build);
  const DB_TABLE& dbs = db_table();
  const int32_t n = static_cast<int32_t>(dbs.count());
  auto tables = std::make_shared<COLLATE_TABLES>(static_cast<size_t>(n + COLLATE_EXTRA_RECORDS), COLLATE_TABLE{});
  COLLATE_TABLES& t = *tables;

  ENV_RECORD* env = config_env(nullptr);
  const std::string env_name = name_of(env ? env->k.collating_file : nullptr);
  if (!env_name.empty() && !table_read(env_name, &t[0])) t[0] = COLLATE_TABLE{};
  for (int32_t i = 1; i <= n; ++i) {
    // The definition the context reaches under the table entry's name (a
    // line set at run time comes first).
    const DB_DEF& entry = dbs[static_cast<uint32_t>(i - 1)];
    const DB_DEF* def = env ? db_find(env, entry.name) : nullptr;
    const std::string name = db_table_name(def ? *def : entry);
    if (name.empty() || !table_read(name, &t[static_cast<size_t>(i)])) t[static_cast<size_t>(i)] = t[0];
  }
  t[static_cast<size_t>(n + 1)] = t[0];

  const COLLATE_TABLE record0 = t[0];
  install(std::move(tables));
  g_hooks.gateway_record(record0);
}

void collate_tables_free() {
  std::lock_guard<std::mutex> lock(g_build);
  install(nullptr);
}

std::shared_ptr<const COLLATE_TABLES> collate_tables() {
  std::lock_guard<std::mutex> lock(g_swap);
  return g_tables;
}

int32_t collate_table_count() {
  const std::shared_ptr<const COLLATE_TABLES> t = collate_tables();
  return t ? static_cast<int32_t>(t->size()) : 0;
}

bool collate_any_loaded() { return g_any_loaded.load(std::memory_order_acquire); }

bool collate_table_get(int32_t i, COLLATE_TABLE* out) {
  const std::shared_ptr<const COLLATE_TABLES> t = collate_tables();
  const bool found = t && i >= 0 && static_cast<size_t>(i) < t->size();
  if (out) *out = found ? (*t)[static_cast<size_t>(i)] : COLLATE_TABLE{};
  return found;
}

const COLLATE_TABLE* collate_table_ref(int32_t i) {
  if (t_view.generation != g_generation.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_swap);
    t_hold = g_tables;  // the array held before goes once no one holds it
    t_view.tables = t_hold.get();
    t_view.generation = g_generation.load(std::memory_order_relaxed);
  }
  const COLLATE_TABLES* t = t_view.tables;
  return t && i >= 0 && static_cast<size_t>(i) < t->size() ? t->data() + i : nullptr;
}
