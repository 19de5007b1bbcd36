// The process-wide DBMS table.
#include "fm/gw/dbms_table.h"

#include <atomic>
#include <cstring>

#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "fm/gw/driver_locate.h"
#include "settings/sect_hooks.h"

namespace {

// Fills a process-wide table of 30 gateway entries, lends each loaded entry the engine's own
// blocks and gives the original pointers back at release. Init saves those pointers in a slot per
// index before replacing them, and release ends started gateways before it frees the replacements.
// An index without a gateway stays null here, and dbms_entry answers the placeholder for it. Init,
// release and the log-mode walk hold one lock.
char g_empty_text[1] = {0};

DBMS_ENTRY make_placeholder() {
  DBMS_ENTRY e{};
  e.name = DBMS_PLACEHOLDER_NAME;
  e.version = g_empty_text;
  e.kind_flags = DBMS_KIND_B;
  e.log_path = g_empty_text;
  e.option_text1 = g_empty_text;
  e.option_text2 = g_empty_text;
  e.no_log = 'N';
  e.default_location = g_empty_text;
  return e;
}

}  // namespace

DBMS_ENTRY dbms_table_detail::placeholder = make_placeholder();
DBMS_ENTRY* dbms_table_detail::entries[DBMS_COUNT] = {};

namespace {

using dbms_table_detail::entries;

// What the engine put in place of a loaded entry's own.
struct DBMS_SLOT {
  // The saved pointers belong to the entry and are only put back; the own_ blocks belong to the
  // table, which frees them.
  void* saved_block = nullptr;
  const char* saved_log = nullptr;
  const char* saved_text1 = nullptr;
  const char* saved_text2 = nullptr;
  char* own_log = nullptr;
  char* own_text1 = nullptr;
  char* own_text2 = nullptr;
  DBMS_SETTINGS settings;
};

CRITSEC g_lock;
bool g_built = false;
DBMS_SLOT g_slots[DBMS_COUNT];
COLLATE_TABLE g_collate{};
FM_ENGINE_REC g_engine{};

char* empty_block() { return static_cast<char*>(mem_zalloc(1)); }

}  // namespace

CRITSEC* dbms_table_lock() { return &g_lock; }
COLLATE_TABLE& fm_collate_rec() { return g_collate; }
const FM_ENGINE_REC& fm_engine_rec() { return g_engine; }
bool dbms_table_built() { return g_built; }

int32_t dbms_table_init() {
  CS_GUARD guard(&g_lock);
  guard.enter();
  // Repeated calls are not counted: a second init changes nothing, and the first release empties
  // the table.
  if (g_built) return 0;
  dbms_table_detail::placeholder = make_placeholder();
  gw_cache_init();
  std::memset(&g_collate, 0, sizeof g_collate);
  g_engine = FM_ENGINE_REC{};
  g_engine.collate = &g_collate;
  for (int32_t i = 0; i < DBMS_COUNT; ++i) {
    DBMS_SLOT& s = g_slots[i];
    s = DBMS_SLOT{};
    entries[i] = nullptr;
    // Driver numbers start at 1, so index 0 asks for 1 and index 29 for 30.
    const uint8_t number = static_cast<uint8_t>(i + 1);
    auto* e = static_cast<DBMS_ENTRY*>(DRIVER_LOCATE(DRIVER_DBMS, &number));
    if (!e) continue;
    entries[i] = e;
    ++e->use_count;
    // These must be read before the assignments below overwrite them, or release would have
    // nothing to restore.
    s.saved_block = e->context_block;
    s.saved_log = e->log_path;
    s.saved_text1 = e->option_text1;
    s.saved_text2 = e->option_text2;
    std::atomic_ref<int32_t>(e->started).store(0, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(e->open_files).store(0, std::memory_order_relaxed);
    e->context_block = &g_engine;
    s.own_text1 = empty_block();
    s.own_text2 = empty_block();
    e->option_text1 = s.own_text1;
    e->option_text2 = s.own_text2;
    s.settings.use_count = e->use_count;
    s.settings.name = e->name ? e->name : "";
    s.settings.flags = dbms_is_b(e) ? 1u : 0u;
  }
  g_built = true;
  return 0;
}

int32_t dbms_table_release(int32_t* error_words, int32_t gateway_word) {
  CS_GUARD guard(&g_lock);
  guard.enter();
  if (!g_built) return 0;
  int32_t result = 0;
  for (int32_t i = 0; i < DBMS_COUNT; ++i) {
    DBMS_SLOT& s = g_slots[i];
    DBMS_ENTRY* e = entries[i];
    if (!e) continue;
    // The count includes the one init added, so 1 means no other user is left; at 2 the gateway is
    // not terminated and stays marked started. Terminate runs first, while the entry's context
    // block and texts are still valid.
    if (e->started && e->use_count == 1) {
      if (dbms_is_b(e))
        result = gwb_term(i, error_words, gateway_word);
      else if (e->ops_a && e->ops_a->terminate)
        result = e->ops_a->terminate(i, error_words, gateway_word);
      std::atomic_ref<int32_t>(e->started).store(0, std::memory_order_relaxed);
    }
    // Until the saved pointers are put back below, the entry still points at these freed blocks.
    mem_release(s.own_log);
    mem_release(s.own_text1);
    mem_release(s.own_text2);
    sect_text_free(&s.settings.log_file);
    sect_text_free(&s.settings.picture);
    sect_text_free(&s.settings.text_a);
    sect_text_free(&s.settings.default_file_name);
    e->context_block = s.saved_block;
    e->log_path = s.saved_log;
    e->option_text1 = s.saved_text1;
    e->option_text2 = s.saved_text2;
    --e->use_count;
    s = DBMS_SLOT{};
    entries[i] = nullptr;
  }
  g_built = false;
  return result;
}

const char* dbms_name(int32_t index) { return dbms_loaded(index) ? entries[index]->name : nullptr; }

const char* dbms_version_text(int32_t index) {
  return dbms_loaded(index) ? entries[index]->version : nullptr;
}

int32_t gwb_init(int32_t index, FM_GW_LOG_FN log) {
  DBMS_ENTRY* e = dbms_entry(index);
  if (!e->ops_b || !e->ops_b->init) return 11;
  // Capabilities 0x08 become 0x28 before the gateway's own init is called.
  if (e->capabilities & 0x8) e->capabilities |= 0x20;
  return e->ops_b->init(index, log, 0);
}

int32_t gwb_term(int32_t index, int32_t* error_words, int32_t gateway_word) {
  DBMS_ENTRY* e = dbms_entry(index);
  return e->ops_b && e->ops_b->terminate ? e->ops_b->terminate(index, error_words, gateway_word) : 0;
}

void dbms_log_mode_all(int32_t flag) {
  CS_GUARD guard(&g_lock);
  guard.enter();
  for (DBMS_ENTRY* e : entries) {
    if (!e || !e->started) continue;
    const DBMS_OPS* ops = dbms_is_b(e) ? e->ops_b : e->ops_a;
    if (ops && ops->log_mode) ops->log_mode(flag);
  }
}

// ---- for the DBMS start and the settings layer ----

void dbms_log_path_set(int32_t index, char* expanded) {
  // The block is taken over even when the index has no gateway, so the caller must not free it in
  // either case.
  if (!dbms_loaded(index)) {
    mem_release(expanded);
    return;
  }
  DBMS_SLOT& s = g_slots[index];
  // Frees the path of an earlier call; the entry's original log path is untouched in saved_log.
  mem_release(s.own_log);
  s.own_log = expanded;
  entries[index]->log_path = expanded;
}

DBMS_SETTINGS* dbms_settings_slot(int slot) {
  // Slot 1 is index 0. Slot 0 gives -1, which the unsigned range test in dbms_loaded rejects, so
  // the answer is null.
  const int32_t index = slot - 1;
  if (!dbms_loaded(index)) return nullptr;
  return &g_slots[index].settings;
}
