// FLD_DEF: the definition record of one field of a data source, a model or
// a task.
//
// The field's properties live in its PROP_LIST (model type MODEL_FIELD),
// which inherits from a field type model chosen by the attribute letter
// (numbers 1001 to 1007). The data layer and the expression engine read a few
// properties on every record, so 26 of them are mirrored into members of the
// record; every setter of the list updates its member at once (the list has
// the mirror flag and points back at the record).
//
// Owned texts are memory blocks (base/core/memory.h) and never null after
// fld_def_sync_props (an absent text is an empty one); value records are
// PROP_VALUE records (base/value/prop_value.h). A record is used by one
// thread. The list points back at the record: a record that moves in memory
// must be re-synchronised (fld_def_sync_props) before its list is used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/value/prop_value.h"

class PICTURE;
class PROP_LIST;

inline constexpr int FLD_NAME_ROOM = 32;  // name: at most 31 characters
// Bytes of the fixed part of the control-file field record before its list.
inline constexpr int32_t FLD_RECORD_FIXED = 44;

struct FLD_DEF {
  int32_t lead;            // kept by the data layer (see fld_def_sync_props)
  char name[FLD_NAME_ROOM];
  int32_t word1;           // kept and copied, meaning the data layer's
  int32_t word2;
  // The mirrored members, each from the property named.
  char* picture;                 // PROP_TYPE_PICTURE
  int32_t modifiable;            // PROP_TYPE_MODIFIABLE
  char attribute;                // PROP_TYPE_ATTRIBUTE
  int32_t allow_null;            // PROP_TYPE_ALLOW_NULL
  PROP_VALUE* null_value;        // PROP_TYPE_NULL_VALUE
  char* null_display;            // PROP_TYPE_NULL_DISPLAY
  int32_t default_null;          // PROP_TYPE_DEFAULT_NULL
  PROP_VALUE* default_value;     // PROP_TYPE_DEFAULT_VALUE
  char* db_default_value;        // PROP_TYPE_DB_DEFAULT_VALUE
  uint8_t translation;           // PROP_TYPE_TRANSLATION, low byte
  uint8_t storage;               // PROP_TYPE_STORAGE
  int32_t length;                // PROP_TYPE_LENGTH
  uint8_t database_definition;   // PROP_TYPE_DATABASE_DEFINITION, low byte
  uint8_t diff_update;           // PROP_TYPE_DIFF_UPDATE
  char* db_info;                 // PROP_TYPE_DB_INFO
  char* db_name;                 // PROP_TYPE_DB_NAME
  char* db_type;                 // PROP_TYPE_DB_TYPE
  char* user_type;               // PROP_TYPE_USER_TYPE
  uint8_t dec;                   // PROP_TYPE_DEC
  uint8_t whole;                 // PROP_TYPE_WHOLE
  int32_t negative;              // PROP_TYPE_NEGATIVE
  int32_t flip;                  // PROP_TYPE_FLIP
  int32_t part_of_datetime;      // PROP_TYPE_PART_OF_DATETIME
  int32_t field_style;           // PROP_TYPE_FIELD_STYLE
  int32_t obj_instansiation;     // PROP_TYPE_OBJ_INSTANSIATION
  int32_t default_storage;       // PROP_TYPE_DEFAULT_STORAGE
  PROP_LIST* props;              // owned; mirror flag set, owner = this record
  // The time field of the same data source that a date field's
  // PROP_TYPE_PART_OF_DATETIME names, set by the data source's loader; not
  // owned, not copied (null after init and copy).
  FLD_DEF* datetime_link;

  // The field's database column name (its DB name).
  const char* db_column_name() const { return db_name; }
};

// ---- attribute letters and field type models ----

// 'A' 70, 'N' 71, 'M' 72, 'B' 73, 'D' 74, 'T' 75, 'O' 76; any other letter 0.
int32_t fld_type_of_attr(char attribute);
// 'A' 1001, 'N' 1002, 'M' 1003, 'B' 1004, 'D' 1005, 'T' 1006, 'O' 'L' 'V'
// 'X' 1007; any other letter 1000.
int32_t fld_attr_model_number(char attribute);
// Storage class: 'D' and 'T' count as 'N', 'M' as 'A'; others unchanged.
char attr_base_letter(char attribute);
// The attribute letter of a field record.
inline char fld_attribute(const FLD_DEF* fld) { return fld->attribute; }

// ---- initialisation, copy and release ----

// Zeroes the record and gives it a MODEL_FIELD list (mode 1000) that
// inherits from the field type model of the letter (1000 for a letter
// outside the table); the members mirror the resolved values.
void fld_def_init(FLD_DEF* fld, char attribute);
// The same with a list of the given model type and the Alpha field type model.
void fld_def_init_typed(FLD_DEF* fld, int32_t model_type);
// The same with a copy of the given list (its model reference unchanged).
void fld_def_init_from_list(FLD_DEF* fld, const PROP_LIST* list);
// fld_def_init_from_list with the source's list, then its name, leading
// word and the two words.
void fld_def_copy(FLD_DEF* dst, const FLD_DEF* src);
// Frees the owned texts, the value records and the list; every pointer is
// left null, so freeing twice is harmless.
void fld_def_free(FLD_DEF* fld);

// Arrays of field records of a data source: count records, each initialised
// with fld_def_init_typed (MODEL_FIELD); null for a count below 1.
FLD_DEF* dsrc_def_alloc_fields(int32_t count);
// Replaces *fields (count records are freed first) by a new array of count.
void dsrc_def_new_fields(FLD_DEF** fields, int32_t* count, int32_t new_count);
// Frees count records and the array; *fields null and *count 0 afterwards.
void dsrc_def_free_fields(FLD_DEF** fields, int32_t* count);

// ---- names ----

const char* fld_def_name(const FLD_DEF* fld);
// At most 31 characters, trailing blanks cut; null, empty or blank text
// gives an empty name.
void fld_def_set_name(FLD_DEF* fld, const char* text);
void fld_def_set_name_n(FLD_DEF* fld, const char* bytes, int32_t length);
// 512 bytes of buf: blanks, then the DB name, or "FLD%d" with number when
// the field has none (not NUL-terminated beyond the name).
void fld_def_display_name(const FLD_DEF* fld, char* buf, int32_t number);

// ---- the control-file field record ----

// 44 bytes (leading word, 32-byte name, two words; little-endian) and the
// packed list.
int32_t fld_def_packed_size(const FLD_DEF* fld);
// Writes fld_def_packed_size bytes at out.
void fld_def_write(const FLD_DEF* fld, uint8_t* out);
// Reads a field record from len bytes into an initialised record: the bytes
// used, or -1 for a damaged record (the record keeps a valid list).
int32_t fld_def_read(FLD_DEF* fld, const uint8_t* data, std::size_t len);

// ---- mirroring ----

// Refreshes the members from the list (resolved values); with a second
// record, also the seven database members of that record.
void fld_def_sync_props(FLD_DEF* fld, FLD_DEF* second);

// ---- derived properties ----

// The size properties from the attribute and picture of a field's list.
// can_flip: the field's DBMS stores right-to-left texts flipped (DBMS table
// flag 0x20; false without a data source).
void fld_props_from_picture(PICTURE* pic, PROP_LIST* list, bool can_flip);
// 20 for storage class 'N', 1 for 'B', otherwise the length.
int32_t fld_def_value_size(const FLD_DEF* fld);
// The mirrored attribute is 'O'.
bool fld_def_is_blob(const FLD_DEF* fld);

// The field's attribute, 'O' shown as 'X', 'L' or 'V' for field style 2, 3, 4.
char fld_attr_blob_letter(const PROP_LIST* list);

// PROP_TYPE_DATABASE_DEFINITION: with set, stores 1 (or 2) and answers 1;
// without, whether it holds 1 (or 2).
int fld_list_db_def_is_1(PROP_LIST* list, bool set);
int fld_list_db_def_is_2(PROP_LIST* list, bool set);
// The same for 1 on the record (testing the mirrored member).
int fld_def_db_def_is_1(FLD_DEF* fld, bool set);

// ---- the field type model reference ----

// Stores model number in the list's model reference (a new 'M' reference of
// the own application when absent); the owner record is re-synchronised.
void fld_list_set_model_number(PROP_LIST* list, int32_t number);
// The field type model of the attribute, with owner update.
void fld_def_set_model_number(FLD_DEF* fld, char attribute);
// The field type model of the attribute; the reference's component part is
// reset (object 0, own application). Without update_owner the record is not
// re-synchronised.
void fld_def_set_attr_model(FLD_DEF* fld, char attribute, bool update_owner);

// ---- display models ----

// The nested display model of the field for a form kind (the form's model
// type; in_table: the item stands in a table), or null.
PROP_LIST* fld_def_display_model(const FLD_DEF* fld, int32_t form_type, bool in_table);
// PROP_TYPE_MODEL_GUI_INT, or null for field style 2.
PROP_LIST* fld_def_gui_model(const FLD_DEF* fld);
bool fld_def_is_rich_text(const FLD_DEF* fld);
bool fld_def_is_rich_edit(const FLD_DEF* fld);
bool fld_def_gui_is_rich_edit(const FLD_DEF* fld);

// ---- the database attribute block ----

// Reads the block of a field loaded from its data source's packed
// description (little-endian, texts NUL-terminated): the bytes read, or -1
// when the block ends before its fields do (the record is then left as it
// was before the first field that did not fit).
int32_t fld_db_attr_read(FLD_DEF* fld, const uint8_t* block, std::size_t len);

// ---- storage re-selection ----

// On a copy of the record, storage 0 and the DBMS picks (props services);
// on success the copy's storage, length and database definition go into
// the record's members only.
void fld_def_repick_storage(FLD_DEF* fld, int32_t dbms);
// fld_def_repick_storage for every field whose PROP_TYPE_DEFAULT_STORAGE is set.
void dsrc_def_repick_storage(FLD_DEF* fields, int32_t count, int32_t dbms);
// Makes the 16 database properties of every field own (resolved) and,
// when the DBMS names fields (names_fields), gives fields without a DB
// name "FLD%d"; nothing when *named_marker is '1', which it becomes.
void dsrc_def_name_fields(FLD_DEF* fields, int32_t count, char* named_marker, bool names_fields);
