// The data layer's process-wide table of the locks it holds through the
// shared lock file: the same file or record locked twice by the engine
// costs one lock-file lock, and conflicts between contexts of one process
// are found here. A key pair is (file word: the lock file's registration,
// key word: the file or record key).
#pragma once

#include <cstdint>

class FM_CTX;
struct FILE_SLOT;
struct FM_OPREC;

struct LOCK_PAIR {
  int32_t file;
  uint32_t key;
};

// Held (access, share) permits a requested one (blank access counts as 'R',
// blank share as 'W'; 'X' or a blank held letter always permits).
bool lock_letters_compatible(char held_access, char held_share, char access, char share);

// Per data-layer context start and end: the first attach starts the lock
// manager on the environment's "LockFile" and registers the default
// ("ResourceLockFilePath") lock file; detach releases the context's rows,
// the last one stops the manager.
void lock_attach(FM_CTX& ctx);
void lock_detach(FM_CTX& ctx);
int32_t lock_attach_count();
// The default lock file's registration, -1 when none.
int32_t lock_default_key();

// Table steps: take 0 (new row: lock it in the lock file), 1 (already held),
// 2 (conflict); release 1 when the row is gone (unlock it in the lock file).
int lock_take(FM_CTX& ctx, const LOCK_PAIR& pair, char access, char share);
int lock_release(FM_CTX& ctx, const LOCK_PAIR& pair, char access, char share);

// kind 1 takes, 2 releases; 1 granted or done, 0 refused.
int lock_open_gate(FM_CTX& ctx, const LOCK_PAIR& pair, int kind);
int lock_file_gate(FM_CTX& ctx, const LOCK_PAIR& pair, int kind);
int lock_file_mode_change(FM_CTX& ctx, const LOCK_PAIR& pair, char access, char share, char old_access,
                          char old_share);
int lock_file_mode_release(FM_CTX& ctx, const LOCK_PAIR& pair, char access, char share);
// Record locks: 1 granted (fresh 0 when the context held it already), 0
// refused. Release: 1 done (released 1 when the lock file was unlocked).
int lock_record(FM_CTX& ctx, const LOCK_PAIR& pair, int* fresh);
int lock_record_release(FM_CTX& ctx, const LOCK_PAIR& pair, int* released);
// The record-lock pair of a view's current position: the lock file of its
// file slot and the position folded with the slot's lock key (padded with
// 0xFF when the DBMS has capability 0x80000). False without a slot whose
// lock flags have bit 0, or without a position.
bool lock_pair_of_record(FM_CTX& ctx, const FM_OPREC* rec, LOCK_PAIR* out);
// 1 when a row of the pair is held by the context.
int lock_held(FM_CTX& ctx, const LOCK_PAIR& pair);
// Rows in use (all contexts).
int32_t lock_rows_in_use();

// The name lock of a data file's key on the default lock file: take
// (access, share) or release (access 0) the process's mode of the pair;
// 1 when granted. Without a default lock file: 1 single-user, 0 multi-user.
int lock_name_mode(FM_CTX& ctx, int32_t file_hash, int32_t key_hash, char access, char share);

// A data file's first open, multi-user, on a DBMS that takes part in the
// shared lock file (interface A, or B without capability 0x8000000), of a
// database with file locks or engine record locks: registers the lock file
// of the database's location (its folder) under the DBMS index; the slot's
// lock key is the file key of the physical name, lock flag bit 0 the
// database's engine record locks. 0, 3001 or 3002; otherwise the slot gets
// no lock file (-1) and 0.
int32_t lock_register_file(FM_CTX& ctx, FILE_SLOT* slot, const char* path);
