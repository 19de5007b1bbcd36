// The records that carry one data view's work through the data layer: the
// open-file record of a table (FM_OPEN_FILE), the caller's operation record
// (FM_OPREC) that fm_exec receives, and the gateway cursor record
// (FM_CURSOR) that the gateways receive; with their field slots, segment
// requests and segment value buffers, and the record layout built on them.
//
// Every record belongs to the thread of the context that uses it.
#pragma once

#include <cstdint>

#include "base/core/mask.h"
#include "base/value/num.h"
#include "fm/def/dsrc_def.h"
#include "fm/def/val_buf.h"

// The open-file record of one table (the runtime owns it; the data layer
// fills the names and the slot).
struct FM_OPEN_FILE {
  DSRC_DEF* def;
  char* phys_name;       // memory block of the data layer, or null
  char* dsrc_name;       // memory block of the data layer, or null
  int32_t remote_handle;
  int32_t open_mode;     // 4 once opened
  int32_t open_count;
  int32_t def_changed;   // the definition changed while open
  int32_t slot;          // file slot of the context; -1 none
  int32_t single_open;   // the table is opened once only
  char* resident_name;   // the resident copy the record reads (the resident manager's), or null
  int32_t resident;      // 1 while the record is redirected to a resident copy
  int32_t created;       // 1 when the last open made the table (it did not exist)
};

// One field of a view's values area.
struct FLD_SLOT {
  int32_t offset;
  int32_t size;
  int32_t changed;
};

// A segment request: the field's position in the view's field list and the
// bounds wanted.
struct FM_SEG_ITEM {
  int32_t field;
  uint8_t low_kind;   // 1 or 2: a low value is given (2 in a cursor: one buffer for both)
  uint8_t high_flag;  // 1: a high value is given
  uint8_t reserved[2];
};

// The value buffers of a segment request; the flag bytes of a range item
// mark a bound null or open (no bound on that side).
struct FM_SEG_BUFS {
  uint8_t* low;
  uint8_t* high;
  uint8_t flags[4];
};
enum : uint8_t { RANGE_LOW_NULL = 0, RANGE_HIGH_NULL = 1, RANGE_LOW_OPEN = 2, RANGE_HIGH_OPEN = 3 };

// The field offset table of a cursor: where each selected field lies in
// the stored record.
struct FM_FIELD_OFS {
  int32_t offset;
  int32_t length;
  int32_t reserved[2];
};

// Operation options (numbered flags of FM_OPREC::options).
enum : uint8_t {
  OPT_UPDATE = 1,
  OPT_DELETE = 2,
  OPT_INSERT = 3,
  OPT_KEY_OP = 4,
  OPT_START_POS = 5,
  OPT_6 = 6,
  OPT_LOCK = 7,
  OPT_8 = 8,
  OPT_ONE_RECORD = 9,
  OPT_10 = 10,
  OPT_NO_CACHE = 11,
  OPT_CHANGED = 12,
  OPT_MEMBER_LOCKS = 13,
  OPT_NO_CONVERT = 14,
  OPT_15 = 15,
};
// Options 2.
enum : uint8_t { OPT2_NO_TRANS = 1, OPT2_NO_CACHE = 2 };

struct FM_OPREC {
  FM_OPEN_FILE* open_table;
  int32_t field_count;
  int32_t* field_list;        // field positions in the definition
  int32_t seg_count;
  FM_SEG_ITEM* segs;
  int32_t range_from_count;
  FM_SEG_ITEM* range_from;
  int32_t range_to_count;
  FM_SEG_ITEM* range_to;
  MASK options;
  MASK options2;
  int32_t blob_count;
  int32_t values_len;
  FLD_SLOT* slots;
  int32_t fetch_mode;         // 1: one record only
  int32_t cursor_index;
  VAL_BUF* position;
  uint8_t* values;            // internal form
  uint8_t* changed;
  uint8_t* before;
  uint8_t* before_flags;
  FM_SEG_BUFS* seg_values;
  FM_SEG_BUFS* range_from_values;
  FM_SEG_BUFS* range_to_values;
  VAL_BUF start_position;
  VAL_BUF lock_positions[4];
  const char* const* sql_holder;  // record whose first word is the cursor's SQL text, or null
  int32_t cursor_word;
  int32_t cache_handle;       // -1 none
  int32_t join_index;         // -1 none
  int32_t join_word;
  uint8_t* member_lock_keys;
  void* view_record;          // FM_VIEW_RECORD, or null
  uint8_t key_index;          // 255 none
  uint8_t cursor_letter;
  int32_t* member_map;
  uint8_t* converted;
  int32_t trans_slot;         // -1 none
  uint8_t check_letter;       // 'N', 'P', 'S', 'U' or 'T'
  uint8_t* saved_image;
  int32_t range_active;
  int32_t opened;             // 1 after 'p', 0 after 'r'
  int32_t trans_key;
  // A joined view: its members, filled by the caller (the task runtime from
  // its links) and kept by it while the view is defined; null for a single
  // view.
  int32_t member_count;
  struct FM_JOIN_MEMBER* members;
  // A condition of the caller's added to the statement's WHERE clause, or
  // null; kept by the caller while the view is open. On a statement's rows
  // (sql_holder) its fields and values are the statement's parameters, one
  // per placeholder byte of the statement text, and its text is not used.
  const struct FM_SQL_COND* sql_cond;
  // One byte per field, or null (the caller's): a fetch sets 1 where the
  // column read NULL and 0 elsewhere; an insert, and an update in its
  // changed fields, writes NULL where it is 1.
  uint8_t* nulls;
  // Another at every rec_layout_build, never 0; 0 for slots laid by hand.
  uint32_t layout_serial;
};

// The condition: its text holds one byte of value 1 per parameter; each
// parameter is bound to the statement with its field and its value in
// stored form, never written into the text.
struct FM_SQL_COND {
  const char* text;
  int32_t count;
  const FLD_DEF* const* fields;
  const uint8_t* const* values;
};

// One join condition of a member: its view field `field` equals view
// field `other_field` of the earlier member `other_member`.
struct FM_JOIN_LINK {
  int32_t field;
  int32_t other_member;
  int32_t other_field;
};

// A member of a joined view: its own view record (open table, field list,
// layout, values and position), its join letter ('O' outer: its fields stay
// empty and its position invalid when no record matches; else inner) and
// its join conditions. The first member leads: the joined view reads in its
// key order and ranges, and the joined record names its table and fields.
struct FM_JOIN_MEMBER {
  FM_OPREC* rec;
  uint8_t join_letter;
  int32_t link_count;
  const FM_JOIN_LINK* links;
};

struct FM_CURSOR;
// The member group of a joined view handed to the gateway's joined slots:
// the leader's cursor record, one cursor record per member (in member
// order, over slices of the leader's buffers) and the member-lock flag the
// gateway sets when it locks the members' records itself.
struct FM_JOIN_GROUP {
  int32_t count;
  FM_CURSOR* leader;
  FM_CURSOR** cursors;
  const FM_JOIN_MEMBER* members;
  int32_t member_locks;
  int32_t own_buffers;  // the member cursors own their buffers (option 11)
  // The layout serials of the joined record and of its first member when
  // they were last found laid out alike, or 0.
  uint32_t alike_serials[2];
  // The write serials of the members after the first (their sum) when the
  // joined statement opened: a change means a member's table was written
  // since, and its rows as the statement reads them may be stale.
  uint64_t opened_serial;
};

// A view record: the record layout a view reads into when it has one of
// its own (its name, its data-source definition, per field two words and a
// flag byte).
struct FM_VIEW_FIELD {
  int32_t word1;
  int32_t word2;
};
struct FM_VIEW_RECORD {
  const char* name;
  const DSRC_DEF* def;
  int32_t field_count;
  const FM_VIEW_FIELD* fields;
  const uint8_t* field_flags;
};

// The view record's area of a cursor (FM_CURSOR::blob_area points at it):
// per field of the view record's definition its offset (a running sum) and
// stored length, then one block of their total length. One memory block.
struct FM_VIEW_AREA {
  int32_t field_count;
  int32_t length;
  FM_FIELD_OFS* fields;
  uint8_t* data;
};

// Cursor option bits (FM_CURSOR::options, numbered as the record's).
// CUR_START_POS: the scan begins at the start position; CUR_8: it reads
// backwards.
enum : uint8_t { CUR_START_POS = 5, CUR_LOCK = 7, CUR_8 = 8, CUR_CHANGED = 12, CUR_15 = 15 };

// Cursor kinds.
enum : int16_t { CUR_PLAIN = 1, CUR_JOIN_LEADER = 2, CUR_JOIN_MEMBER = 3, CUR_JOIN_FIRST = 4, CUR_JOIN_OUTER = 5 };

// The view's own value form, which a gateway may write for some fields
// while it fills a fetched row, in place of the stored form the data layer
// would convert (FM_CURSOR::direct; set by the data layer around one fetch
// only). Per cursor field its form, and its place in the view's values:
// TEXT a String field's bytes as stored, blank-filled to its length; the
// integers a NUM_TYPE (num_from_int) of the column's value cut to the
// stored integer's width and signedness; LOGICAL the value's low byte;
// F8 the NUM_TYPE of an 8-byte Float's double, read by the data layer's
// own reading of the stored double (FM_DIRECT_FILL::double_read).
enum : uint8_t {
  FM_DIRECT_NONE,
  FM_DIRECT_TEXT,
  FM_DIRECT_S1,
  FM_DIRECT_U1,
  FM_DIRECT_S2,
  FM_DIRECT_U2,
  FM_DIRECT_S4,
  FM_DIRECT_LOGICAL,
  FM_DIRECT_F8,
};
struct FM_DIRECT_FIELD {
  uint8_t form;
  int32_t to;  // offset in the view's values
};
struct FM_DIRECT_FILL {
  uint8_t* values;                // the view's values
  const FM_DIRECT_FIELD* fields;  // one per cursor field
  int32_t count;
  uint32_t serial;                // another whenever the fields are made again
  // The gateway sets it when it wrote the row this way: every field whose
  // form is not NONE in the view's values and not in the cursor's.
  int32_t filled;
  // For F8: the numbers' precision for this read (NUM_CTX::prec(); -1:
  // the one in force at the read, which the reading asks itself where it
  // matters), and the data layer's reading of a stored double's bits at a
  // field's decimals (fld_double_read).
  int32_t prec;
  void (*double_read)(uint64_t bits, int dec, void* out, int prec);
};

struct FM_CURSOR {
  FM_OPEN_FILE* open_table;
  int32_t field_count;
  int32_t* field_list;        // own copy
  FM_SEG_ITEM* segs;          // own copy
  int32_t seg_count;
  int32_t blob_count;
  int32_t rec_len;            // stored record length of the selected fields
  FM_FIELD_OFS* field_ofs;    // one row per selected field, or null
  int32_t cursor_id;
  VAL_BUF* position;
  uint8_t* values;            // stored form
  uint8_t* changed;
  uint8_t* before;
  uint8_t* before_flags;
  MASK options;
  VAL_BUF start_position;
  int32_t* member_map;
  uint8_t* blob_area;         // FM_VIEW_AREA while the cursor is open, or null
  int16_t kind;
  uint8_t key_index;
  uint8_t cursor_letter;
  uint8_t check_letter;
  int32_t fetch_mode;
  int32_t cursor_word;
  int32_t join_word;
  char* sql_text;             // own copy, or null
  FM_SEG_BUFS* seg_values;
  int32_t key_order;          // search in key order
  int32_t* seg_map;           // per key segment the record's segment, or -1
  int32_t own_slot;           // the file slot the table open took for a statement, or -1
  const FM_SQL_COND* sql_cond;  // the record's, at the last table open or cursor open
  uint8_t* nulls;             // own, one byte per field when the record has them, or null
  struct FM_CONV_PLAN* conv_plan;  // own (conv_plan.h), or null
  FM_DIRECT_FILL* direct;          // while a fetch may fill the view's values itself, or null
  // The gateway object or server face the table was opened through: the
  // context's end releases a cursor still defined there.
  struct DB_GATEWAY* gateway;
};

// ---- record layout and segment buffers -------------------------------------------------

// The record's field slots for its field list (offsets from 0 in list
// order, each the field's value size, changed 1); counts the BLOB fields.
// The values length.
int32_t rec_layout_build(FM_OPREC* rec);
void rec_layout_free(FM_OPREC* rec);
// A view of `count` fields of an open table in key `key` (255: none) with
// no cache entry, cursor, join or transaction yet and check letter 'N'; its
// position buffer of `position_len` bytes set up and its layout built.
void rec_view_init(FM_OPREC* rec, FM_OPEN_FILE* table, int32_t count, int32_t* fields, uint8_t key,
                   VAL_BUF* position, uint32_t position_len);
// Buffers of the three segment-request lists of a record (zero-filled,
// one low and/or high buffer of the field's slot size per request).
void keyseg_bufs_alloc(FM_OPREC* rec);
void keyseg_bufs_free(FM_OPREC* rec);
// The same for a cursor's segment list (low kind 2: one buffer for both).
void seg_bufs_alloc(FM_CURSOR* cur);
void seg_bufs_free(FM_CURSOR* cur);
// Bounds of a segment request: low and high decimal numbers, each followed
// by a null byte. 0 when a wanted bound is null; else 1 when a wanted bound
// is negative.
struct SEG_BOUNDS {
  NUM_TYPE low;
  uint8_t low_null;
  NUM_TYPE high;
  uint8_t high_null;
};
int seg_range_negative(const FM_SEG_ITEM* request, const SEG_BOUNDS* bounds);
