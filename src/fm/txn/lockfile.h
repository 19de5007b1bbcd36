// The lock manager: one shared lock file per database location, a file
// that nobody writes, whose locked byte ranges say which stations are
// present (terminal bytes), which tables are open in which access and share
// mode (mode bytes and blocks, under a file gate) and which records are
// locked. Process-wide: every context of the process shares the tables.
//
// The manager waits only at the file gate of a mode change and at the
// record gate (500 ms between attempts, bounded by the lock-wait limit);
// callers decide how a refused record lock is retried or reported.
//
// Results: 1 granted or done, 0 refused, unless stated. The context (may be
// null) gives the settings, the wait and the holder-terminal field.
#pragma once

#include <cstdint>

class FM_CTX;

// ---- layout ----
int lock_mode_code(int letter);    // 'R' 1, 'W' 2, 'N' 3, else 0
int lock_mode_letter(int code);    // 1, 2, 3 -> 'R', 'W', 'N' (bits above the low byte kept); else blank
uint32_t lockfile_mode_offset(uint32_t key, int access, int share);
uint32_t lock_offset_j(int access_code, int share_code, int32_t terminal, uint32_t key);
// The 28-bit record key of mode J from four key bytes and the file key.
uint32_t lock_key_fold28(const uint8_t key[4], uint32_t file_key);

struct LOCKFILE_LAYOUT {
  char gate_access;
  char gate_share;
  uint32_t block_mask;
  uint32_t block_length;
  uint32_t record_base;
  uint32_t mode_base;
  uint32_t gate_base;
};
// The constants in force (version 5 until the manager starts otherwise).
const LOCKFILE_LAYOUT& lockfile_layout();

// ---- key switches, read once at start ----
// Alternate hash: "QN502" begins with "on". Mode J: "QN502" unset, the
// system language letter 'J' and "QN430" begins with "on".
bool lockfile_alternate_hash();
bool lockfile_mode_j();
// Reads both switches from the environment (lockfile_start calls it).
void lockfile_switches_read();

// The file key of a table and the record key of a position, as the key
// switches say: alternate hash: str_hash24 of the upper-cased name, and of
// the position padded to 8 bytes (0xFF with pad_ff, else 0) XOR the file
// key; mode J: str_hash of the name in a 100-byte zero-filled buffer, and
// lock_key_fold28 of the position; else str_hash of the name followed by
// the database number byte, and of the position bytes XOR the file key.
uint32_t lock_file_key(const char* table, int32_t db_number);
uint32_t lock_record_key(uint32_t file_key, const void* position, int32_t length, int pad_ff);

// ---- the manager ----
void lockfile_start(FM_CTX* ctx, const char* name, int32_t length);
void lockfile_stop();
bool lockfile_started();
// 0, 3001 (the lock file cannot be opened) or 3002 (no free terminal
// number); the index is written in every case (-1 on failure).
int32_t lockfile_register(FM_CTX* ctx, const char* path, int32_t* index, int32_t db_number, int exact);
// This process's terminal number in a registration (-1: no registration).
int32_t lockfile_terminal(int32_t registration);
// The registration's full path ("" for none).
const char* lockfile_path(int32_t registration);

int lockfile_file_lock(FM_CTX* ctx, uint32_t file_key, int32_t registration, char access, char share,
                       char previous_access, char previous_share);
int lockfile_file_unlock(FM_CTX* ctx, uint32_t file_key, int32_t registration, char access, char share);
int lockfile_gate_lock(FM_CTX* ctx, uint32_t file_key, int32_t registration);
int lockfile_gate_unlock(FM_CTX* ctx, uint32_t file_key, int32_t registration);
int lockfile_gate_lock_j(FM_CTX* ctx, uint32_t file_key, int32_t registration);
int lockfile_gate_unlock_j(FM_CTX* ctx, uint32_t file_key, int32_t registration);
int lockfile_rec_lock(FM_CTX* ctx, uint32_t record_key, int32_t registration);
int lockfile_rec_unlock(FM_CTX* ctx, uint32_t record_key, int32_t registration);
// op 1 locks (waiting 500 ms between attempts; 0 when the wait limit ends
// it), 2 releases; the offset used (0 on a refusal or a bad registration).
uint32_t lockfile_rec_gate(FM_CTX* ctx, uint32_t key, int32_t registration, int op);
// Copies the name (at most room - 1 bytes) and upper-cases it in place.
void lockfile_key_name(char* out, int32_t room, const char* name);

// The waits of the gates: each wait of 500 ms. None installed: the data
// layer's wait service (the context's timers and events run), or a sleep
// without a data-layer context. Tests install their own; called before
// threads start.
using LOCKFILE_WAIT_FN = void (*)(FM_CTX* ctx, int32_t ms);
LOCKFILE_WAIT_FN lockfile_wait_set(LOCKFILE_WAIT_FN fn);

// The terminal that holds the lock refused last in this context (1 to
// 1024, 1025 when unknown; 0 before any refusal seen with display on).
int32_t lockfile_holder(FM_CTX* ctx);
