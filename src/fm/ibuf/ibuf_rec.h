// The record buffers of interface-B gateways: per open data file the flat
// record the engine lays out from the DBMS's storage description, and per
// cursor the copy lists between the cursor's stored values and that
// record. An interface-B gateway reads and writes only the file's record
// buffer (and the cursor's position); the engine moves the values in
// before each slot call and out after it.
//
// The rows live in the data-layer context (FM_CTX::b_files points at the
// context's IBUF_TABLES) and belong to the context's thread. A gateway
// finds them through the owner its object was created with (the context).
#pragma once

#include <cstdint>
#include <vector>

#include "fm/def/oprec.h"
#include "fm/def/val_buf.h"

// Storage description bytes (DBMS_ENTRY::storage_desc_b).
enum : int { IBUF_DESC_HEADER = 0, IBUF_DESC_FILL = 1, IBUF_DESC_TRAILER = 2, IBUF_DESC_KEY_EXTRA = 4, IBUF_DESC_VAR_LEN = 5 };

// Capability flags that shape the buffers.
enum : uint32_t {
  IBUF_CAP_VAR_AFTER = 0x1,     // variable fields after all fixed fields
  IBUF_CAP_KEY_BUFFER = 0x2,    // a key buffer is kept
  IBUF_CAP_BEFORE = 0x4,        // with 0x20: a before image
  IBUF_CAP_CONVERT = 0x8,       // every field passes slot 20 on its way
  IBUF_CAP_VAR_SAVE = 0x10,     // the variable part is moved aside around an insert
  IBUF_CAP_BEFORE2 = 0x20,
  IBUF_CAP_COPY_LISTS = 0x40,   // the exchange runs on the copy lists
  IBUF_CAP_MERGE = 0x80,        // adjacent copy entries are merged
  IBUF_CAP_NULL_BYTES = 0x800000,  // one null byte per field after the record
  IBUF_CAP_KEY_RECORD = 0x1000000, // the key buffer is the record, capped by the maximum key length
};

// Read step codes of slot 18 (read_step).
enum : int32_t {
  IBUF_STEP_START = 1,      // first record of the cursor's key at or after the key buffer (the range start)
  IBUF_STEP_LAST = 2,       // last record in the cursor's key order
  IBUF_STEP_NEXT = 3,       // next record in the cursor's key order
  IBUF_STEP_PREV = 4,       // previous record in the cursor's key order
  IBUF_STEP_AT = 5,         // the record at the cursor's position
  IBUF_STEP_FROM = 6,       // the record at the cursor's start position, where the scan goes on from (60: gone)
  IBUF_STEP_PHYS_FIRST = 11,  // first record in record order
  IBUF_STEP_PHYS_NEXT = 12,   // next record in record order
  IBUF_STEP_PHYS_LAST = 13,   // last record in record order
  IBUF_STEP_PHYS_PREV = 14,   // previous record in record order
};
// Exchange directions of slot 19.
enum : int32_t { IBUF_TO_RECORD = 1, IBUF_FROM_RECORD = 2 };

// Where one field of the definition lies in the file's record buffer.
struct IBUF_FIELD {
  int32_t offset;
  int32_t length;
};

// One copy entry (16 bytes): destination offset in the record buffer,
// source offset in the cursor's values, length, BLOB flag.
struct IBUF_COPY {
  int32_t dst;
  int32_t src;
  int32_t len;
  int32_t blob;
};

struct IBUF_FILE {
  int32_t in_use = 0;
  FM_OPEN_FILE* ofr = nullptr;
  int32_t var_start = 0;       // start of the variable part
  int32_t var_total = 0;       // length of the variable fields (BLOBs not counted)
  int32_t rec_len = 0;
  int32_t key_len = 0;         // the key buffer's length (0: none)
  uint8_t access = 0, share = 0, mode = 0;
  std::vector<uint8_t> record;  // rec_len (+ one null byte per field with 0x800000)
  std::vector<uint8_t> before;  // the before image, or empty
  std::vector<uint8_t> key;     // the key buffer, or empty
  std::vector<IBUF_FIELD> fields;  // one per field of the definition
  VAL_BUF position{};
  int32_t var_flag = 0;
  std::vector<uint8_t> var_save;   // the variable part moved aside (0x10)
};

struct IBUF_CURSOR {
  int32_t in_use = 0;
  FM_CURSOR* cur = nullptr;
  int32_t file = -1;                // row of the file
  int32_t fetch_state[2] = {0, 0};  // [0]: 0 before the first fetch after an open, 1 after
  std::vector<int32_t> unselected;  // definition fields the cursor does not select
  std::vector<IBUF_COPY> fixed;     // copy lists
  std::vector<IBUF_COPY> variable;
  VAL_BUF current{};
  VAL_BUF last{};
};

struct IBUF_TABLES {
  std::vector<IBUF_FILE> files;
  std::vector<IBUF_CURSOR> cursors;
  // The interface-A face of each interface-B DBMS's gateway object.
  struct DB_GATEWAY* faces[30] = {};
};

// The rows of a file and of a cursor (null when none).
inline IBUF_FILE* ibuf_file_of(IBUF_TABLES* t, const FM_OPEN_FILE* ofr) {
  if (!t) return nullptr;
  for (IBUF_FILE& f : t->files)
    if (f.in_use && f.ofr == ofr) return &f;
  return nullptr;
}
inline IBUF_CURSOR* ibuf_cursor_of(IBUF_TABLES* t, const FM_CURSOR* cur) {
  if (!t) return nullptr;
  for (IBUF_CURSOR& c : t->cursors)
    if (c.in_use && c.cur == cur) return &c;
  return nullptr;
}
