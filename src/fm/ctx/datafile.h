// Data files and tables: the open and close of a data file with its access,
// share and mode letters (nested opens reopen the file with the strongest
// letters), the name locks of the process, and the open and close of a
// table for record access (operations 'p' and 'r'), with the gateway cursor
// record they build.
#pragma once

#include <cstdint>

#include "fm/ctx/fm_ctx.h"

// File flags from the data source's properties.
enum : uint32_t {
  FILE_CTL = 0x1,
  FILE_RPR = 0x2,
  FILE_SRT = 0x4,
  FILE_TMP = 0x8,
  FILE_INTERNAL_100 = 0x100,  // retried 30 times
  FILE_SNP = 0x1000,
};

// Files with any of 0x100, 0x200, 0x400, 0x800, 0x1000 are internal.
inline bool fm_file_internal(uint32_t flags) { return (flags & 0x1F00) != 0; }
// Internal files that count in the second open-file counter.
inline bool fm_file_counted(uint32_t flags) { return (flags & 0x1300) != 0; }

// The file flags of a data source from its database properties "CTL",
// "RPR", "SRT", "TMP" and "SNP".
uint32_t dsrc_file_flags(FM_CTX& ctx, const DSRC_DEF* def);

// Opens the data file of an open-file record (name null: the definition's
// physical name): 0, or 1009 (unusable definition), 15 (refused by the
// transaction rules or the retry limit), 48 (locked), 56 or 63 (log-on),
// 1008 (a reopen failed and the previous letters could not be restored:
// the file is closed), or the gateway's status.
int32_t fm_datafile_open(FM_CTX& ctx, FM_OPEN_FILE* ofr, const char* name, char access, char share, char mode);
// The inverse: 0, or 1009, 16 (the reopen of the remaining opens was
// refused within the retry limit), 1008, or the gateway's status.
int32_t fm_datafile_close(FM_CTX& ctx, FM_OPEN_FILE* ofr);
// The access and share letters of the last open.
void fm_last_letters(const FM_CTX& ctx, char* access, char* share);

// Name locks of a file's key: 0, or 17 (lock refused) / 14 (unlock refused).
int32_t fm_name_lock(FM_CTX& ctx, FM_OPEN_FILE* ofr, int32_t key_len, const void* key, char access, char share);
int32_t fm_name_unlock(FM_CTX& ctx, FM_OPEN_FILE* ofr, int32_t key_len, const void* key, char access, char share);

// Operations 'p' and 'r' of the dispatcher.
int32_t fm_table_open(FM_CTX& ctx, FM_OPREC* rec);
int32_t fm_table_close(FM_CTX& ctx, FM_OPREC* rec);

// The gateway cursor record of an operation record (db_flags: the flags of
// the table's database), and the cursor entry that registers it; the
// entry's index (the caller has registered the view with the record cache
// first, rec_cache_open of fm/txn). Unless keep, the cursor's segment buffers are made and
// its key's segment map built. The context's spare cursor record, when it
// has one, is filled as a fresh record would be, its blocks reused where
// their sizes fit.
FM_CURSOR* fm_cursor_setup(FM_CTX& ctx, FM_OPREC* rec, uint32_t db_flags);
int32_t fm_cursor_entry_take(FM_CTX& ctx, FM_OPREC* rec, FM_CURSOR* cur, int keep);
// The cursor of a record's entry, or null (inline: every record operation
// asks for it).
inline FM_CURSOR* fm_cursor_of(FM_CTX& ctx, const FM_OPREC* rec) {
  const int32_t i = rec->cursor_index;
  if (i < 0 || i >= ctx.cursor_count || !ctx.cursor_entries[i].in_use) return nullptr;
  return ctx.cursor_entries[i].cursor;
}
// Frees a cursor record with what it owns (the value buffers of a cursor
// that is not a joined view's member: a member's are its leader's slices,
// or its group's to free).
void fm_cursor_free(FM_CURSOR* cur);
// A closed table's cursor record given back to the context: a plain
// cursor's value buffers, segment buffers, statement text and positions
// are freed and the rest kept as the context's spare (the one before it
// freed); any other kind is freed.
void fm_cursor_keep(FM_CTX& ctx, FM_CURSOR* cur);
// A defined cursor's value buffers: the values and before values of
// `length` bytes, the changed and before flags of `fields` (at least 1
// each); and their release.
void fm_cursor_buffers_alloc(FM_CURSOR* cur, int32_t length, int32_t fields);
void fm_cursor_buffers_free(FM_CURSOR* cur);
// The same through the context: a plain cursor's release gives its buffers
// back wiped (FM_CTX::spare_buffers, the ones before them freed), and the
// next define takes each whose length is the one it needs, as zeroed as a
// fresh one; the others are made anew.
void fm_cursor_buffers_take(FM_CTX& ctx, FM_CURSOR* cur, int32_t length, int32_t fields);
void fm_cursor_buffers_give(FM_CTX& ctx, FM_CURSOR* cur);
// A joined view's member group with its member cursors (and their buffers
// when they own them); a join entry with its group and member list, the
// entry cleared.
void fm_join_group_free(FM_JOIN_GROUP* group);
void fm_join_entry_free(FM_CTX& ctx, int32_t index);
// The context's end, in two steps: every cursor still defined is released
// at the gateway it was opened through (slot 14, a joined leader slot 40
// with its group), while the gateways are loaded; the callers' records are
// not touched. Then, once the gateway objects are gone, the join entries
// and cursor entries are freed with everything they hold, and the spare
// cursor record.
void fm_cursors_release(FM_CTX& ctx);
void fm_cursors_free(FM_CTX& ctx);
// The cursor's field offset table and stored record length from its
// field list.
void fm_cursor_fields_build(FM_CURSOR* cur);

// The length of a definition's record positions: its position key's
// stored length, else 20 bytes (the room of a row number of the DBMS's own).
int32_t dsrc_def_position_len(const DSRC_DEF* def);
// The strength of open letters (0 blank access to 5 write with share 'N').
int32_t fm_mode_strength(uint8_t access, uint8_t share);
