// RESIDENT_MANAGER: the resident tables of the process. A resident data
// source is copied once into a table of the internal database
// "QuarnInternalDataBase"; tasks that open the data source read the copy.
// Each physical name has a current generation (its stamp); a reload makes a
// copy of a new generation while older copies stay as long as a task uses
// them, and the next reload drops those that are free.
//
// The bookkeeping lives in two files of the in-memory ISAM: the copies
// (name, stamp, copy name, copy record, users) and the stamps (copy
// definition, source definition, stamp, name).
//
// All contexts of the process share the manager. The copies lock guards
// the copies file and the manager's own data-layer context (every copy is
// written, opened and deleted through it, never through a caller's
// context from another thread); the stamps lock guards the stamps file.
// Lock order: copies, then stamps. Failures are thrown as 32-bit codes.
#pragma once

#include <cstdint>

#include "base/core/critsec.h"
#include "fm/Memory/memisam.h"
#include "fm/ctx/fm_ctx.h"

inline constexpr const char* RESIDENT_DB_NAME = "QuarnInternalDataBase";
// Thrown: the internal database is not configured, or a copy cannot be made or filled.
inline constexpr int32_t RESIDENT_ERR_COPY = 148;
// Thrown: the definition does not fit the internal DBMS.
inline constexpr int32_t RESIDENT_ERR_FIT = 29;
inline constexpr int32_t RESIDENT_NAME_ROOM = 128;

// The record layouts of the two ISAM files (pointer slots are pointer-sized).
inline constexpr int32_t RES_CP_NAME = 0;
inline constexpr int32_t RES_CP_STAMP = 128;
inline constexpr int32_t RES_CP_USERS = 132;
inline constexpr int32_t RES_CP_COPY_NAME = 136;
inline constexpr int32_t RES_CP_COPY_REC = RES_CP_COPY_NAME + static_cast<int32_t>(sizeof(void*));
inline constexpr int32_t RES_CP_LEN = RES_CP_COPY_REC + static_cast<int32_t>(sizeof(void*));
inline constexpr int32_t RES_ST_COPY_DEF = 0;
inline constexpr int32_t RES_ST_SOURCE_DEF = static_cast<int32_t>(sizeof(void*));
inline constexpr int32_t RES_ST_STAMP = 2 * static_cast<int32_t>(sizeof(void*));
inline constexpr int32_t RES_ST_NAME = RES_ST_STAMP + 4;
inline constexpr int32_t RES_ST_LEN = RES_ST_NAME + RESIDENT_NAME_ROOM;

// The BLOB values of a row copied byte for byte from a source view into a
// copy view (both views list the same fields): each BLOB with data gets a
// block of its own (the source keeps its blocks), any other becomes a null
// BLOB of length 0 with the source's kind and keys. resident_blobs_release
// frees them again and leaves empty BLOB records.
void resident_blobs_own(FM_OPREC* copy);
void resident_blobs_release(FM_OPREC* copy);

class RESIDENT_MANAGER {
 public:
  // Starts the thread layer and the in-memory ISAM, opens the two files and
  // finds the internal database (148 when it is not configured).
  RESIDENT_MANAGER();
  // Deletes every copy, frees the definitions, closes the files and stops
  // what the constructor started.
  ~RESIDENT_MANAGER();
  RESIDENT_MANAGER(const RESIDENT_MANAGER&) = delete;
  RESIDENT_MANAGER& operator=(const RESIDENT_MANAGER&) = delete;

  // Makes the current generation's copy when it does not exist yet, filled
  // from the open-file record's table read in the caller's context.
  void resident_load(const char* name, FM_OPEN_FILE* ofr, FM_CTX& ctx);
  // Loads when needed, counts one user of the current copy and redirects
  // the record to it (its definition the copy's, resident_name the copy
  // name, resident 1).
  void resident_use(const char* name, FM_OPEN_FILE* ofr, FM_CTX& ctx);
  // Counts the user off the copy the record names and gives the record the
  // stamp's source definition (resident 0).
  void resident_unuse(FM_OPEN_FILE* ofr);
  // 1 when the name has a stamp.
  int resident_has(const char* name);
  // A new generation from the caller's table; old copies without users go.
  void resident_reload(const char* name, FM_OPEN_FILE* ofr, FM_CTX& ctx);
  // A new, empty generation; the insert's result.
  int32_t resident_drop(const char* name, FM_CTX& ctx);
  // Rows of the current copy (0 when there is none).
  int32_t resident_row_count(const char* name);
  // The record length of the copy definition (0 without a stamp).
  int32_t resident_row_size(const char* name);

  // The copy name of a generation: "%s-res#%u-%u" (name, stamp, process id), at most 127 characters.
  static void copy_name_make(char* out128, const char* name, uint32_t stamp, uint32_t pid);
  // The DBMS index of the internal database.
  int32_t internal_dbms() const { return dbms_; }

 private:
  struct STAMP {
    DSRC_DEF* copy_def = nullptr;
    DSRC_DEF* source_def = nullptr;
    int32_t stamp = 0;
  };
  STAMP stamp_lookup(const char* name);
  void stamp_create(const char* name, DSRC_DEF* copy_def, const DSRC_DEF* source);
  int32_t stamp_increment(const char* name);
  DSRC_DEF* copy_def_make(const DSRC_DEF* source);
  bool fits(const DSRC_DEF* def) const;
  FM_OPEN_FILE* make(const char* name, FM_OPEN_FILE* source, FM_CTX& ctx);
  int32_t fill(FM_OPEN_FILE* source, const char* source_name, FM_OPEN_FILE* copy, FM_CTX& ctx);
  void load_locked(const char* name, FM_OPEN_FILE* ofr, FM_CTX& ctx);
  // EQ read of (name, stamp) on key 0 into the copies buffer.
  bool copy_find(const char* name, int32_t stamp);
  void copy_record_free();
  void copy_table_delete();

  int32_t dbms_ = -1;
  FM_CTX own_;
  int32_t copies_ = -1;
  int32_t stamps_ = -1;
  MEMISAM_CURSOR copies_cur_{};
  MEMISAM_CURSOR stamps_cur_{};
  alignas(8) uint8_t copies_buf_[RES_CP_LEN] = {};
  alignas(8) uint8_t stamps_buf_[RES_ST_LEN] = {};
  CRITSEC copies_lock_;
  CRITSEC stamps_lock_;
};

// The process's manager, made on the first call once the internal database
// is configured; null while it is not (every table then reads itself). All
// contexts share it.
RESIDENT_MANAGER* resident_manager();
// Makes the process's manager now when there is none: 0, or the code its
// construction threw (148 without the internal database).
int32_t resident_manager_make();
// Whether the process's manager exists (nothing is made).
bool resident_manager_exists();
// Destroys the process's manager (its copies deleted); the next call of
// resident_manager makes a new one.
void resident_manager_end();
