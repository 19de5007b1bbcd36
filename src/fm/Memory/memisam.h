// In-memory ISAM: files of fixed-length records held in memory, each with
// several keys, read by key or by record number through caller-owned cursors.
//
// Every key is a binary search tree of KNODEs over record numbers; equal keys
// of a non-unique key hang in a chain of duplicates under one tree node, in
// insertion order. A tree that grows too deep is rebuilt balanced.
//
// Only opening, closing and the name search are locked: the callers serialise
// all record operations on one file.
#pragma once

#include <cstdint>

#include "platform/loggw.h"

// Result codes.
inline constexpr int32_t MEMISAM_OK = 0;
inline constexpr int32_t MEMISAM_NEAR_GREATER = -50;  // equal search ended on a greater node
inline constexpr int32_t MEMISAM_NEAR_SMALLER = -51;  // equal search ended on a smaller node
inline constexpr int32_t MEMISAM_NOT_FOUND = -52;
inline constexpr int32_t MEMISAM_EOF = -53;
inline constexpr int32_t MEMISAM_BAD_DEFINITION = -170;  // bad segment type (or another bad definition)
inline constexpr int32_t MEMISAM_DUPLICATE = -171;
inline constexpr int32_t MEMISAM_BAD_MODE = -172;
inline constexpr int32_t MEMISAM_NO_CURRENT = -173;
inline constexpr int32_t MEMISAM_NOT_STARTED = -174;
inline constexpr int32_t MEMISAM_TABLE_FULL = -176;
inline constexpr int32_t MEMISAM_DISABLED = -177;
inline constexpr int32_t MEMISAM_NOT_OPEN = -178;

// Get modes.
enum MEMISAM_MODE : int32_t {
  MEMISAM_DIRECT = 0,
  MEMISAM_FIRST = 1,
  MEMISAM_LAST = 2,
  MEMISAM_NEXT = 3,
  MEMISAM_PREV = 4,
  MEMISAM_EQ = 5,
  MEMISAM_GE = 6,
  MEMISAM_GT = 7,
  MEMISAM_LT = 8,
  MEMISAM_LE = 9,
  MEMISAM_STEP_FIRST = 10,
  MEMISAM_STEP_LAST = 11,
  MEMISAM_STEP_NEXT = 12,
  MEMISAM_STEP_PREV = 13,
};

// Key number of physical (record-number) order, and "no current key".
inline constexpr uint16_t MEMISAM_NO_KEY = 255;

// Key flags.
inline constexpr uint8_t MEMISAM_KEY_UNIQUE = 0x01;
inline constexpr uint8_t MEMISAM_KEY_DISABLED = 0x02;
inline constexpr uint8_t MEMISAM_KEY_ON_DEMAND = 0x04;
inline constexpr uint8_t MEMISAM_KEY_NO_COLLATE = 0x08;

// Segment flags.
inline constexpr uint8_t MEMISAM_SEG_DESCENDING = 0x01;
inline constexpr uint8_t MEMISAM_SEG_NOCASE = 0x02;

// Key node flags.
inline constexpr uint8_t KNODE_DUP = 0x01;   // member of a chain of duplicates
inline constexpr uint8_t KNODE_HEAD = 0x02;  // head of that chain

// A key node. Chain heads and plain nodes are tree nodes. A further chain
// member is linked from the one before it through duplicates, points back to
// it through left and carries the head's parent; the first member's right
// holds the chain's last member.
struct KNODE {
  KNODE* left;
  KNODE* right;
  KNODE* parent;
  KNODE* duplicates;
  uint32_t data_isn;
  uint8_t flags;
};

// Definition of a file, built by the caller for memisam_open.
struct MEMISAM_SEG_DEF {
  int32_t offset;
  int32_t length;
  uint8_t type;   // 'A' text, 'B' binary, 'N' signed integer, 'F' floating point, 'P' pointer to text
  uint8_t flags;  // MEMISAM_SEG_*
};

struct MEMISAM_KEY_DEF {
  uint8_t flags;  // MEMISAM_KEY_*
  uint16_t seg_count;
  const MEMISAM_SEG_DEF* segs;
};

struct MEMISAM_DEF {
  const char* name;
  int32_t record_length;
  uint16_t key_count;
  const MEMISAM_KEY_DEF* keys;
  int32_t initial_capacity;  // records per growth step (0 or above 500: 500)
  uint8_t kind;              // kind letter ('N' when 0)
};

// Per-key position of a cursor. After a delete, node is the node the
// delete left current for the key: NEXT reads it, PREV the one before it.
struct MEMISAM_CURSOR_KEY {
  KNODE* root;        // the key's root when the position was taken
  KNODE* node;        // current node
  uint32_t node_isn;  // record number the current node held; a node since freed or reused holds another
};

// A cursor: owned by the caller, one per open user of a file.
struct MEMISAM_CURSOR {
  int32_t isn;        // current record number, -1 none
  uint16_t key;       // current key, MEMISAM_NO_KEY none or physical order
  uint16_t key_count;
  int32_t handle;
  uint64_t serial;    // the opening of the file the cursor was set up for
  MEMISAM_CURSOR_KEY* keys;
};

// Starts the module (counted). The first call creates the file table with
// table_capacity slots (205 when 0). A trace level of 1 or less writes a
// trace through loggw_put with trace_handle. collation: 256 weights or null.
int32_t memisam_start(LOGGW_HANDLE trace_handle, int32_t trace_level, int32_t table_capacity,
                      const uint8_t* collation);
// The last stop destroys the file table, with the files still open;
// -174 when the module is not started.
int32_t memisam_stop();
int32_t memisam_ready();

// Opens (or shares, by name ignoring case) a file and sets up the cursor.
// Returns the handle, or -170, -174, -176.
int32_t memisam_open(const MEMISAM_DEF* def, MEMISAM_CURSOR* cursor);
int32_t memisam_close(int32_t handle);

void memisam_cursor_init(MEMISAM_CURSOR* cursor, int32_t handle);
void memisam_cursor_free(MEMISAM_CURSOR* cursor);
// The cursor's record number, or -173 when the module is not started.
int32_t memisam_current_isn(const MEMISAM_CURSOR* cursor);

int32_t _insert(int32_t handle, MEMISAM_CURSOR* cursor, const void* record);
int32_t _update(int32_t handle, MEMISAM_CURSOR* cursor, const void* record);
int32_t _delete(int32_t handle, MEMISAM_CURSOR* cursor);
// Reads a record into buffer (record length bytes). Modes 5 to 9 take the
// search value from the buffer; DIRECT takes the record number from its
// first int32.
int32_t _get(int32_t handle, MEMISAM_CURSOR* cursor, uint16_t key, int32_t mode, void* buffer);
int32_t _enable_key(int32_t handle, MEMISAM_CURSOR* cursor, uint16_t key);
// Address of a used record in the file's area; null outside the capacity or
// on a free slot.
void* _get_direct(int32_t handle, int32_t isn);

// Diagnostics: the number of used records, and the root of a key's tree
// (null when empty, for a bad handle or key).
int32_t memisam_record_count(int32_t handle);
const KNODE* memisam_key_root(int32_t handle, uint16_t key);
// The text of a result code, for traces.
const char* memisam_error_text(int32_t code);
