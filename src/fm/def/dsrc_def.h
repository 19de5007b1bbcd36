// DSRC_DEF: the definition of one data source (a table) as the data layer
// sees it: its names, database, fields, keys with their segments and foreign
// keys.
//
// In memory the record holds its texts and tables in memory blocks
// (base/core/memory.h) that it owns. Its 200-byte stored image (control files,
// remote requests) is written and read by the codecs below; the pointer
// members travel as zero words that the receiver replaces, and the reserved
// bytes travel unchanged.
//
// Text members are addressed by (member kind, index): kinds 0, 1, 2, 3, 11,
// 12, 18 and 20 belong to the definition and lie back to back in its main
// text area in the order 0, 3, 1, 2, 11, 12, 18, 20; kinds 8, 9, 10 and 21
// belong to a key and lie, in that order, at the key's offset in the key
// text area; kind 30 belongs to a foreign key. Members whose length is kept
// in a byte (0, 8, 9, 10, 30) hold at most 255 bytes: longer texts are cut.
//
// A definition belongs to the thread that uses it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "props/field/fld_def.h"

// ---- key rows ---------------------------------------------------------------

struct KEY_DEF {
  uint32_t number;
  uint32_t text_offset;   // offset of texts 8, 9, 10, 21 in the key text area
  uint8_t len_name;       // text 8
  uint8_t len_dbname;     // text 9
  uint8_t reserved10[2];
  uint32_t flags;         // read by the cursor and table operations
  int16_t first_seg;      // index into the segment rows
  int16_t seg_count;
  uint8_t len_text10;     // text 10
  uint8_t reserved21[3];
  int32_t len_text21;     // text 21
  uint8_t reserved28[8];
};

struct FKEY_DEF {
  uint8_t reserved0[4];
  int32_t text_offset;    // offset of text 30 in the key text area
  uint8_t len_name;       // text 30
  uint8_t reserved9[3];
  uint32_t word;          // foreign-key flags (FKEY_NAMED_COPY); other bits carried unchanged
  int16_t first_seg;
  int16_t seg_count;
  int32_t ref_file;       // number of the data source it refers to (0: none)
  int32_t ref_key;        // that table's key (0-based) whose columns the segments match
  uint8_t reserved28[12];
};

// Foreign-key flags (FKEY_DEF::word).
enum : uint32_t {
  FKEY_NAMED_COPY = 0x1,  // a table copy names it "FKEY" + number + the destination's name
};

// Segment flags.
enum : uint8_t {
  SEG_DESCENDING = 0x01,
  SEG_LENGTH_FOLLOWS_FIELD = 0x02,  // capped at the DBMS's longest "String"
};

struct KEY_SEG {
  uint8_t reserved0[4];
  int32_t field;      // 0-based index into the fields, -1 = none
  uint8_t length;     // 0 = the field's whole stored length
  uint8_t flags;
  uint8_t reserved10[2];
};

// Sizes of the stored rows and of the definition's image.
inline constexpr int32_t KEY_DEF_IMAGE = 36;
inline constexpr int32_t FKEY_DEF_IMAGE = 40;
inline constexpr int32_t KEY_SEG_IMAGE = 12;
inline constexpr int32_t DSRC_DEF_IMAGE = 200;

// ---- the definition -----------------------------------------------------------

// Definition flags.
enum : uint32_t {
  DSRC_PASS_RELATED = 0x004,  // the open passes the referenced tables' definitions
  DSRC_UNUSABLE = 0x020,      // opening fails with 1009
  DSRC_ALLOCATED = 0x400,     // built by dsrc_def_alloc
};

// position_key when there is none.
inline constexpr int32_t DSRC_NO_POSITION_KEY = -2;

struct DSRC_DEF {
  uint32_t number;
  int32_t len_phys;            // text 1
  int32_t len_public;          // text 3
  uint32_t flags;
  int32_t len_options;         // text 2
  uint8_t reserved20[32];
  int32_t rec_len;
  int32_t field_count;
  int32_t last_field_number;
  int32_t key_count;
  int32_t last_key_number;
  int32_t seg_count;
  uint8_t reserved76[4];
  uint32_t names_size;         // bytes of the key text area
  int32_t use_count;
  char* texts;                 // main text area
  int32_t len_key_text;        // text 11
  int32_t len_database;        // text 12
  FLD_DEF* fields;
  KEY_DEF* keys;
  FKEY_DEF* fkeys;
  int32_t fkey_count;
  uint8_t reserved116[4];
  KEY_SEG* segs;               // shared by keys and foreign keys
  int32_t len_text18;
  int32_t position_key;
  int32_t len_text20;
  int32_t block_records;
  int32_t rec_buf_size;
  uint8_t reserved144[4];
  char* names;                 // key text area
  uint8_t position_kind;       // 'U' or 'D': position_key positions records
  uint8_t origin;              // 'D' from dsrc_def_alloc
  uint8_t name_len;            // text 0
  uint8_t dbms;                // DBMS index
  uint8_t key_letter;          // 'E' access key text set, 'N' not
  uint8_t option_letter;
  uint8_t access_letter;       // 'N' normal
  uint8_t exist_letter;
  uint8_t reserved160[5];
  uint8_t names_given;         // '1' once nameless fields got names
  uint8_t reserved166[34];
};

// Text member kinds.
enum : int {
  DSRC_TEXT_NAME = 0,
  DSRC_TEXT_PHYS = 1,
  DSRC_TEXT_OPTIONS = 2,
  DSRC_TEXT_PUBLIC = 3,
  DSRC_TEXT_KEY_NAME = 8,
  DSRC_TEXT_KEY_DBNAME = 9,
  DSRC_TEXT_KEY_10 = 10,
  DSRC_TEXT_ACCESS_KEY = 11,
  DSRC_TEXT_DATABASE = 12,
  DSRC_TEXT_18 = 18,
  DSRC_TEXT_20 = 20,
  DSRC_TEXT_KEY_21 = 21,
  DSRC_TEXT_FKEY_NAME = 30,
};

// Room of the text buffers of the copying readers (plus one for the NUL).
inline constexpr int32_t DSRC_TEXT_ROOM = 512;

// The text scratch of a data-layer context: what dsrc_def_text_sbuf and
// dsrc_def_text_ptr hand out stays valid until the next call on it.
struct DSRC_SCRATCH {
  char text[DSRC_TEXT_ROOM + 1];
};

// ---- build, copy, free ----------------------------------------------------------

// For a definition whose counts and text lengths are filled in: a main text
// area of the eight lengths' sum, field_count fresh field records, key_count
// key rows, seg_count segment rows, fkey_count foreign-key rows and
// names_size bytes of key texts, all zero-filled. Sets DSRC_ALLOCATED and
// origin 'D'.
void dsrc_def_alloc(DSRC_DEF* def);
// Bytes of the main text area: the sum of the eight main text lengths, or
// -1 when the sum passes 2^31 - 1.
int32_t dsrc_def_texts_size(const DSRC_DEF* def);
// dst takes the record and its own key rows, segment rows and key texts;
// unless shallow also its own main texts, fields (field copies, storage
// picked afresh for the DBMS where DEFAULT_STORAGE is set) and foreign
// keys, each date field's time mate being the copy's own field. With
// shallow set dst shares those three with src and is released
// with dsrc_def_free(dst, 1).
void dsrc_def_copy(DSRC_DEF* dst, const DSRC_DEF* src, int shallow);
// dst takes the record and its own key rows, foreign keys, key texts and
// main texts; it shares src's fields and segment rows. Release it with
// dsrc_def_release.
void dsrc_def_copy_nofields(DSRC_DEF* dst, const DSRC_DEF* src);
void dsrc_def_release(DSRC_DEF* def);
// Frees the key texts, segment rows and key rows; with keep_fields 0 also
// the main texts, the foreign keys and the fields. The record itself is the
// caller's; the freed pointers and their counts become 0.
void dsrc_def_free(DSRC_DEF* def, int keep_fields);
// Field src_index of src copied into slot index of def, with the next field number.
void dsrc_def_field_add(DSRC_DEF* def, int32_t index, const DSRC_DEF* src, int32_t src_index);

// ---- text members ------------------------------------------------------------

// Where a member keeps its length: a byte or a 32-bit word.
struct DSRC_LEN_REF {
  uint8_t* byte = nullptr;
  int32_t* word = nullptr;
};

// The member's text (not terminated), its length and its length member;
// false (all empty) for a kind not in the table or an index outside the
// keys or foreign keys.
bool dsrc_def_member(DSRC_DEF* def, int kind, int32_t index, char** out_text, int32_t* out_len,
                     DSRC_LEN_REF* out_len_member);
// Copies member kind into buf, blank-filled to size, at most size bytes;
// the copied length.
int32_t dsrc_def_text(char* buf, int32_t size, const DSRC_DEF* def, int32_t index, int kind);
// dsrc_def_text into 512 bytes; buf.
char* dsrc_def_text_buf(char* buf512, const DSRC_DEF* def, int32_t index, int kind);
// At most 512 bytes copied and NUL-terminated (buf holds 513); *out_len the
// copied length; buf.
char* dsrc_def_text_cbuf(char* buf, const DSRC_DEF* def, int32_t index, int kind, int32_t* out_len);
char* dsrc_def_text_sbuf(DSRC_SCRATCH& scratch, const DSRC_DEF* def, int32_t index, int kind, int32_t* out_len);
// The member's text in place (not terminated); an empty member gives the
// scratch holding "".
const char* dsrc_def_text_ptr(DSRC_SCRATCH& scratch, const DSRC_DEF* def, int32_t index, int kind);
// Replaces member kind by the text (trailing blanks cut). A kind not in the
// table changes nothing.
void dsrc_def_text_set(const char* text, int32_t len, DSRC_DEF* def, int32_t index, int kind);

// Text kind of key (or foreign key) index and, with a name, the value of
// the option of that name inside it (opt_text_value). An empty text gives
// the default name: "KEY" + the 1-based index in three digits for kind 9,
// "FKY" + three digits for kind 30 (dsrc_def_text_opt: kind 9 only). 1 when
// the default was produced, else 0; *out null when nothing was found.
int dsrc_def_key_opt(DSRC_SCRATCH& scratch, const DSRC_DEF* def, int32_t index, const char* name, int kind,
                     char** out);
int dsrc_def_text_opt(char* buf512, const DSRC_DEF* def, int32_t index, const char* name, int kind, char** out);

// The value of option `name` in a text of name=value items (len bytes at
// text, which must hold one byte more for the NUL): the whole text without
// a name or when the name is not followed by '='; null when the name does
// not occur. A quoted value loses its quotes and the backslash of each
// escaped quote. The value is NUL-terminated in place.
char* opt_text_value(char* text, int32_t len, const char* name, int whole_word);

// ---- the stored image -----------------------------------------------------------

// The 200-byte image of the record (pointer members as zero words).
void dsrc_def_image_write(const DSRC_DEF* def, uint8_t* out);
// Reads an image into a record whose pointer members become null; false
// (record zeroed) when fewer than 200 bytes are given.
bool dsrc_def_image_read(DSRC_DEF* def, const uint8_t* in, std::size_t len);

void key_def_image_write(const KEY_DEF& key, uint8_t* out);
void key_def_image_read(KEY_DEF* key, const uint8_t* in);
void fkey_def_image_write(const FKEY_DEF& key, uint8_t* out);
void fkey_def_image_read(FKEY_DEF* key, const uint8_t* in);
void key_seg_image_write(const KEY_SEG& seg, uint8_t* out);
void key_seg_image_read(KEY_SEG* seg, const uint8_t* in);
