// The process-wide DBMS table: one DBMS_ENTRY per DBMS index 0 to 29,
// taken from the database gateway modules when the first data-layer context
// of the process starts and given back when the last one ends. An index
// whose gateway is not configured or not found holds the placeholder entry
// ("Unknown", interface B, not in use), through which no gateway is ever
// called.
//
// Slot 0 of the table is the 268-byte collating record that the gateways
// share; the settings layer refreshes it after every rebuild of its
// collating tables.
//
// The entries' started flags, open-file counts and log-mode calls are
// guarded by the DBMS-table lock.
#pragma once

#include <cstdint>

#include "base/core/critsec.h"
#include "fm/gw/gw_abi.h"
#include "settings/collate.h"

inline constexpr int32_t DBMS_COUNT = 30;
inline constexpr const char* DBMS_PLACEHOLDER_NAME = "Unknown";

// The record every loaded entry's context block points at while the entry
// is in the table.
struct FM_ENGINE_REC {
  int32_t settings_word;           // the multi-user lock switch
  const COLLATE_TABLE* collate;    // slot 0 of the table
  const void* storage_types;       // the storage-type table of the converter
};

// Builds the table (the first context of the process calls it). 0.
int32_t dbms_table_init();
// Terminates every started DBMS counted once, gives the entries their own
// records back and frees the table; the last terminate result (0 when none
// ran).
int32_t dbms_table_release(int32_t* error_words, int32_t gateway_word);
// Whether the table is built.
bool dbms_table_built();

namespace dbms_table_detail {
// Each index's loaded entry (null without one) and the placeholder.
extern DBMS_ENTRY* entries[DBMS_COUNT];
extern DBMS_ENTRY placeholder;
}  // namespace dbms_table_detail

// The entry of a DBMS index (the placeholder for an index without a
// gateway or outside 0..29, and while no table is built). Inline: every
// record operation asks for it.
inline DBMS_ENTRY* dbms_entry(int32_t index) {
  using namespace dbms_table_detail;
  DBMS_ENTRY* e = static_cast<uint32_t>(index) < static_cast<uint32_t>(DBMS_COUNT) ? entries[index] : nullptr;
  return e ? e : &placeholder;
}
// The entry is a loaded gateway's (not the placeholder).
inline bool dbms_loaded(int32_t index) {
  return static_cast<uint32_t>(index) < static_cast<uint32_t>(DBMS_COUNT) && dbms_table_detail::entries[index];
}
// Interface B (kind flag 0x1).
inline bool dbms_is_b(const DBMS_ENTRY* e) { return (e->kind_flags & DBMS_KIND_B) != 0; }
// The name, or null for the placeholder; the version text, or null.
const char* dbms_name(int32_t index);
const char* dbms_version_text(int32_t index);

CRITSEC* dbms_table_lock();
COLLATE_TABLE& fm_collate_rec();
const FM_ENGINE_REC& fm_engine_rec();

// The expanded log path of a loaded entry (a memory block the table takes
// over and frees at release).
void dbms_log_path_set(int32_t index, char* expanded);
// The settings members of DBMS table slot 1 to 30 (index + 1) that the DBMS
// and databases sections read and write; null for an index without a
// loaded gateway.
struct DBMS_SETTINGS;
DBMS_SETTINGS* dbms_settings_slot(int slot);

// Interface B start and end: slot 0 of the entry's interface-B table with
// the engine's log call-back (11 without the table; capability 0x8 adds
// 0x20), and slot 1.
int32_t gwb_init(int32_t index, FM_GW_LOG_FN log);
int32_t gwb_term(int32_t index, int32_t* error_words, int32_t gateway_word);

// Calls slot 4 (log mode) of the active table of every started DBMS, under
// the DBMS-table lock.
void dbms_log_mode_all(int32_t flag);
