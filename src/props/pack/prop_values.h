// The values of property entries that are records of their own: object and
// component references, hyperlinks, parameters, context variables, merge
// tags and fields, the physical field description, byte blocks, type
// libraries and COM classes; and for each kind its packed size, pack,
// unpack and release.
//
// Records, their texts and arrays are memory blocks (base/core/memory.h),
// zero-filled when made; every text is a NUL-terminated copy owned by its
// record (null when absent), every array one block owned by its record.
//
// Packed forms are little-endian without padding; a packed text is a 16-bit
// length L, L bytes and a NUL. Writers write exactly the size their size
// function gives. Readers take a PACK_READER over the bytes they may use and
// fail (return false) when a count or length runs past them; a record that
// failed to read holds what was read so far and is released as usual.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/core/memory.h"
#include "base/value/num.h"
#include "base/value/prop_value.h"

// ---- byte cursor ----

// Writing side: the caller sized the buffer with the matching size function.
struct PACK_WRITER {
  uint8_t* p;
  void u8(uint8_t v) { *p++ = v; }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void bytes(const void* src, std::size_t n);
  // A packed text (null: length 0 and the NUL).
  void text(const char* s);
};

// Reading side: every read checks the bytes left; after the first failure
// every read fails and reads zeros.
struct PACK_READER {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;

  PACK_READER(const uint8_t* data, std::size_t len) : p(data), end(data + len) {}
  std::size_t left() const { return ok ? static_cast<std::size_t>(end - p) : 0; }
  bool need(std::size_t n);
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  int32_t s32() { return static_cast<int32_t>(u32()); }
  bool bytes(void* dst, std::size_t n);
  bool skip(std::size_t n);
  // A packed text into a new block (an empty text for length 0); null on failure.
  char* text();
};

// A zero-filled record of T, and a zero-filled array of count (null for
// none), as memory blocks.
template <class T>
T* prop_new_rec() {
  return static_cast<T*>(mem_zalloc(static_cast<int32_t>(sizeof(T))));
}
template <class T>
T* prop_new_array(int32_t count) {
  return count > 0 ? static_cast<T*>(mem_zalloc_array(static_cast<int32_t>(sizeof(T)) * count)) : nullptr;
}

// Packed size of a text: its length + 3.
int32_t pack_text_size(const char* s);
// A new NUL-terminated copy of n bytes (a memory block).
char* prop_text_dup_n(const char* bytes, std::size_t n);
// A new copy of a NUL-terminated text; null gives null.
char* prop_text_dup(const char* s);

// ---- component and field references ----

// A component reference: object number and component index (-1 the own
// application, -2 none, 0 and above a component).
struct COMP_REF {
  int32_t obj;
  int32_t comp;
};
inline constexpr int32_t COMP_OWN = -1;
inline constexpr int32_t COMP_NONE = -2;
inline constexpr uint8_t COMP_REF_PACK_VERSION = 16;
inline constexpr int32_t COMP_REF_PACKED_SIZE = 9;
// Version byte, object number, component index; a version of 15 or less
// reads as (-1, -1).
void comp_ref_pack(PACK_WRITER& w, const COMP_REF* ref);
bool comp_ref_unpack(PACK_READER& r, COMP_REF* ref);

// A field of a running task: relative task level and field index.
struct PROP_FLD_REF {
  int32_t level;
  int32_t field;
};

// ---- object references (kind 1) ----

// 'M' a model reference: comp names the application model, number the
// built-in model when none is named or found (1000). 'V' a field of a
// running task: fld, and in word the property (158 to 165) of the field's
// nested display model to use.
struct OBJ_REF {
  char kind;
  COMP_REF comp;
  int32_t number;
  PROP_FLD_REF fld;
  int32_t word;

  // Kind 'M', own application with no object, number 1000, zero words.
  static OBJ_REF make();
  // Copies all fields of source, or resets the reference without one.
  void CopyConstruct(const OBJ_REF* source);
  // 'M' with an empty component reference and number 1000, or 'V' with
  // field index 0: the reference holds nothing.
  bool IsDefault() const;
};
inline bool comp_ref_is_empty(const COMP_REF& c) { return c.obj == 0 && c.comp < 0; }

OBJ_REF* obj_ref_new();                      // OBJ_REF::make() in a new block
OBJ_REF* obj_ref_dup(const OBJ_REF* src);
int32_t obj_ref_pack_size(const OBJ_REF* ref);
void obj_ref_pack(PACK_WRITER& w, const OBJ_REF* ref);
bool obj_ref_unpack(PACK_READER& r, OBJ_REF* ref);

// ---- parameters (kind 20; also inside links and context variables) ----

struct PROP_PARAM {
  int32_t item;         // 1-based number of the item
  PROP_FLD_REF fld;     // the field the item refers to
  int32_t expr;         // expression that computes the item; 0 none
  char* name;
  uint8_t name_len;     // the name's length in the task's parameter table
  uint8_t flag;
  int32_t number;
  uint8_t flag2;
};

struct PROP_PARAMS {
  int32_t count;
  PROP_PARAM* items;
};

int32_t params_pack_size(const PROP_PARAMS* p);
void params_pack(PACK_WRITER& w, const PROP_PARAMS* p);
bool params_unpack(PACK_READER& r, PROP_PARAMS* p);
// Frees the items' names and the array (count 0); the record itself stays.
void params_clear(PROP_PARAMS* p);
void params_free(PROP_PARAMS* p);

// ---- hyperlinks (kind 15) ----

struct PROP_LINK {
  uint8_t kind;  // 1, 2 or 3
  char* text1;
  int32_t expr1;
  char* text2;
  int32_t expr2;
  char* text3;
  int32_t expr3;
  PROP_PARAMS params;
  int32_t expr4;  // kind 2: the expression that replaces text 1
};

struct PROP_LINKS {
  int32_t count;
  PROP_LINK* items;
};

int32_t links_pack_size(const PROP_LINKS* l);
void links_pack(PACK_WRITER& w, const PROP_LINKS* l);
bool links_unpack(PACK_READER& r, PROP_LINKS* l);
void links_clear(PROP_LINKS* l);
void links_free(PROP_LINKS* l);

// ---- context variables (kind 16) ----

struct PROP_CTX_VARS {
  int32_t expr_a;
  int32_t expr_b;
  PROP_PARAMS params;
  uint8_t flags[3];
};

int32_t ctx_vars_pack_size(const PROP_CTX_VARS* c);
void ctx_vars_pack(PACK_WRITER& w, const PROP_CTX_VARS* c);
bool ctx_vars_unpack(PACK_READER& r, PROP_CTX_VARS* c);
// All members zero: the value counts as none.
bool ctx_vars_is_empty(const PROP_CTX_VARS* c);
void ctx_vars_free(PROP_CTX_VARS* c);

// ---- merge tags (kind 17) and merge fields (kind 18) ----

struct PROP_MERGE_TAG {
  int32_t item;
  char* name;
  int32_t expr_a;
  PROP_FLD_REF fld;
  int32_t expr_b;
  int32_t expr_c;
  char* text2;
};

struct PROP_MERGE_TAGS {
  int32_t count;
  PROP_MERGE_TAG* items;
};

struct PROP_MERGE_FIELD {
  int32_t item;
  char* name;
  int32_t expr;
  int32_t n1;
  int32_t n2;
};

// A raw record of five words (the fifth an expression number).
struct PROP_MERGE_RAW {
  int32_t w[5];
};

inline constexpr int MERGE_NAME_ROOM = 31;

struct PROP_MERGE_GROUP {
  int32_t group;
  char name[MERGE_NAME_ROOM];
  PROP_LINKS links;
  char name2[MERGE_NAME_ROOM];
  int32_t expr[3];
};

struct PROP_MERGE_FIELDS {
  int32_t field_count;
  int32_t raw_count;
  int32_t group_count;
  PROP_MERGE_FIELD* fields;
  PROP_MERGE_RAW* raws;
  PROP_MERGE_GROUP* groups;
};

int32_t merge_tags_pack_size(const PROP_MERGE_TAGS* m);
void merge_tags_pack(PACK_WRITER& w, const PROP_MERGE_TAGS* m);
bool merge_tags_unpack(PACK_READER& r, PROP_MERGE_TAGS* m);
void merge_tags_free(PROP_MERGE_TAGS* m);

int32_t merge_fields_pack_size(const PROP_MERGE_FIELDS* m);
void merge_fields_pack(PACK_WRITER& w, const PROP_MERGE_FIELDS* m);
bool merge_fields_unpack(PACK_READER& r, PROP_MERGE_FIELDS* m);
void merge_fields_free(PROP_MERGE_FIELDS* m);

// The merge-list release: one routine for both, told which list it frees.
void merge_list_free(void* list, bool fields);

// ---- typed values (kind 24): the foundation's PROP_VALUE ----

int32_t typed_value_pack_size(const PROP_VALUE* v);
void typed_value_pack(PACK_WRITER& w, const PROP_VALUE* v);
bool typed_value_unpack(PACK_READER& r, PROP_VALUE* v);
// The second word of the record: kind 3 its truth, kind 2 the first four
// bytes of its number, kind 1 whether it holds a text; 0 otherwise.
int32_t typed_value_word(const PROP_VALUE* v);
// The second word in decimal ("%d") into buf (room for 12 bytes); a null
// buffer writes nothing.
void prop_typed_value_number_text(const PROP_VALUE* v, char* buf);

// ---- physical field description (kind 27) ----

struct PROP_FLD_PHYS {
  int32_t flag1;
  int32_t flag2;
  int32_t flag3;
  char* text1;
  int16_t num1;
  char* text6;
  int32_t flag4;
  int32_t num2;
  int16_t num3;
  char* text2;
  char* text3;
  char* text4;
  char* text5;
};

int32_t fld_phys_pack_size(const PROP_FLD_PHYS* f);
void fld_phys_pack(PACK_WRITER& w, const PROP_FLD_PHYS* f);
bool fld_phys_unpack(PACK_READER& r, PROP_FLD_PHYS* f);
void fld_phys_free(PROP_FLD_PHYS* f);

// ---- byte block (kind 29), type library (kind 30), COM class (kind 31) ----

struct PROP_BYTES {
  int32_t count;
  uint8_t* data;
};

int32_t bytes_pack_size(const PROP_BYTES* b);
void bytes_pack(PACK_WRITER& w, const PROP_BYTES* b);
bool bytes_unpack(PACK_READER& r, PROP_BYTES* b);
void bytes_free(PROP_BYTES* b);

inline constexpr int GUID_SIZE = 16;
// 1 when null or all 16 bytes are zero.
int guid_is_null(const uint8_t* guid);

struct PROP_TYPELIB {
  char* name;
  uint8_t guid[GUID_SIZE];
  uint16_t major;
  uint16_t minor;
  int32_t number;
};

// Null, or identifier all zero, both versions 0 and the name null or empty.
bool typelib_is_empty(const PROP_TYPELIB* t);
int32_t typelib_pack_size(const PROP_TYPELIB* t);
void typelib_pack(PACK_WRITER& w, const PROP_TYPELIB* t);
bool typelib_unpack(PACK_READER& r, PROP_TYPELIB* t);
void typelib_free(PROP_TYPELIB* t);

struct PROP_COM_CLASS {
  uint8_t guid[GUID_SIZE];
  uint8_t flag;
  char* text;
};

int32_t com_class_pack_size(const PROP_COM_CLASS* c);
void com_class_pack(PACK_WRITER& w, const PROP_COM_CLASS* c);
bool com_class_unpack(PACK_READER& r, PROP_COM_CLASS* c);
void com_class_free(PROP_COM_CLASS* c);

// ---- counted text (kind 11) ----

struct PROP_COUNTED_TEXT {
  int32_t length;
  char* bytes;  // length bytes, not NUL-terminated (an empty one: a one-byte block)
};
PROP_COUNTED_TEXT* counted_text_new(const char* bytes, int32_t length);
void counted_text_free(PROP_COUNTED_TEXT* c);
