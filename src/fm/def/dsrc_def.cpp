// Data-source definitions: build, copy, free, text members and the stored image.
#include "fm/def/dsrc_def.h"
#include "fm/def/dsrc_options.h"

#include <cstdio>
#include <cstdint>
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/core/counted_array.h"
#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "props/list/prop_list.h"

namespace {

// The main text members in the order of the area.
constexpr int MAIN_ORDER[] = {DSRC_TEXT_NAME,       DSRC_TEXT_PUBLIC,   DSRC_TEXT_PHYS, DSRC_TEXT_OPTIONS,
                              DSRC_TEXT_ACCESS_KEY, DSRC_TEXT_DATABASE, DSRC_TEXT_18,   DSRC_TEXT_20};

// Gives the stored length as it stands, which may be negative in a read image. The -1 for any
// other kind is how dsrc_def_member and dsrc_def_text_set tell key texts, which lie in names, from
// the members of the main area.
int32_t main_len(const DSRC_DEF* d, int kind) {
  switch (kind) {
    case DSRC_TEXT_NAME: return d->name_len;
    case DSRC_TEXT_PHYS: return d->len_phys;
    case DSRC_TEXT_OPTIONS: return d->len_options;
    case DSRC_TEXT_PUBLIC: return d->len_public;
    case DSRC_TEXT_ACCESS_KEY: return d->len_key_text;
    case DSRC_TEXT_DATABASE: return d->len_database;
    case DSRC_TEXT_18: return d->len_text18;
    case DSRC_TEXT_20: return d->len_text20;
    default: return -1;
  }
}

// A negative length counts as an empty member, so it can't pull the offsets of the members after
// it backwards.
int32_t nonneg(int32_t v) { return v < 0 ? 0 : v; }

// The text area's size, summed in 64 bits: -1 when it passes what a
// definition can hold (a damaged image).
int32_t texts_size(const DSRC_DEF* d) {
  int64_t n = 0;
  for (int k : MAIN_ORDER) n += nonneg(main_len(d, k));
  return n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

// Offset of a main member in the area: the members before it in the
// area's order (MAIN_ORDER), summed in 64 bits.
int32_t main_offset(const DSRC_DEF* d, int kind) {
  int64_t off = 0;
  // The cases run in the reverse of MAIN_ORDER, each adding the length of the member just before
  // it and falling through to the rest. For DSRC_TEXT_PHYS with len_public 3 and name_len 5 the
  // offset is 3 + 5 = 8. A change to MAIN_ORDER needs the same change here, or texts are read from
  // the wrong place.
  switch (kind) {
    case DSRC_TEXT_20: off += nonneg(d->len_text18); [[fallthrough]];
    case DSRC_TEXT_18: off += nonneg(d->len_database); [[fallthrough]];
    case DSRC_TEXT_DATABASE: off += nonneg(d->len_key_text); [[fallthrough]];
    case DSRC_TEXT_ACCESS_KEY: off += nonneg(d->len_options); [[fallthrough]];
    case DSRC_TEXT_OPTIONS: off += nonneg(d->len_phys); [[fallthrough]];
    case DSRC_TEXT_PHYS: off += nonneg(d->len_public); [[fallthrough]];
    // name_len is kept in a byte and can't be negative, so it needs no nonneg.
    case DSRC_TEXT_PUBLIC: off += d->name_len; [[fallthrough]];
    case DSRC_TEXT_NAME: break;
    default: return -1;
  }
  return off > INT32_MAX ? -1 : static_cast<int32_t>(off);
}

// A flat copy is enough for key, segment and foreign-key rows: they refer to their texts by offset
// into names, not by pointer. No rows or a count of zero or less gives null, and the count kept in
// the definition is left to the caller.
template <class T>
T* dup_rows(const T* rows, int32_t count) {
  if (!rows || count <= 0) return nullptr;
  return static_cast<T*>(mem_dup(static_cast<int32_t>(sizeof(T)) * count, rows));
}

char* dup_bytes(const char* bytes, int32_t n) {
  if (!bytes || n <= 0) return nullptr;
  return static_cast<char*>(mem_dup(n, bytes));
}

// Null for a count of zero or less, so an empty array is a null pointer throughout the definition.
template <class T>
T* zero_rows(int32_t count) {
  return count > 0 ? static_cast<T*>(mem_zalloc(static_cast<int32_t>(sizeof(T)) * count)) : nullptr;
}

// The time field of a date-time pair keeps the database members of the
// field it was copied from (its property refresh does not set them).
void copy_time_part_members(FLD_DEF* dst, const FLD_DEF* src) {
  // Has to run after fld_def_copy on the same field, since it sets members again that the copy
  // leaves without the source's values. Fields other than the time part of a pair are left alone.
  if (src->attribute != 'T' || !src->part_of_datetime) return;
  dst->allow_null = src->allow_null;
  dst->default_null = src->default_null;
  prop_text_replace(&dst->db_default_value, src->db_default_value);
  prop_text_replace(&dst->db_name, src->db_name);
  prop_text_replace(&dst->db_info, src->db_info);
  prop_text_replace(&dst->db_type, src->db_type);
  prop_text_replace(&dst->user_type, src->user_type);
}

// Each count is cleared with its array, so loops over key_count or seg_count find nothing
// afterwards. Foreign-key rows stay, though their names lay in the same names area: with names
// null, dsrc_def_member reads those as empty.
void free_key_parts(DSRC_DEF* d) {
  mem_release(d->names);
  d->names = nullptr;
  d->names_size = 0;
  mem_release(d->segs);
  d->segs = nullptr;
  d->seg_count = 0;
  mem_release(d->keys);
  d->keys = nullptr;
  d->key_count = 0;
}

}  // namespace

// ---- build, copy, free ----

int32_t dsrc_def_texts_size(const DSRC_DEF* def) { return texts_size(def); }

// Works from the counts and lengths already set in def, for example by dsrc_def_image_read, and
// gives zeroed arrays to be filled in. The pointers are overwritten without being freed, so def
// must not own any arrays at this point.
void dsrc_def_alloc(DSRC_DEF* def) {
  const int32_t n = texts_size(def);
  def->texts = n > 0 ? static_cast<char*>(mem_zalloc(n)) : nullptr;
  def->fields = dsrc_def_alloc_fields(def->field_count);
  // Without a field array the count must be 0 as well, because loops elsewhere run on field_count
  // alone.
  if (!def->fields) def->field_count = 0;
  def->keys = zero_rows<KEY_DEF>(def->key_count);
  def->segs = zero_rows<KEY_SEG>(def->seg_count);
  def->fkeys = zero_rows<FKEY_DEF>(def->fkey_count);
  def->names = def->names_size > 0 ? static_cast<char*>(mem_zalloc(static_cast<int32_t>(def->names_size))) : nullptr;
  def->flags |= DSRC_ALLOCATED;
  def->origin = 'D';
}

// A shallow copy owns only its keys, segments and names; its texts, foreign keys and fields are
// still those of src. That is exactly what dsrc_def_free releases with keep_fields set, so a
// shallow copy has to be freed that way and must not outlive src. Whatever dst owned before is
// overwritten, not released.
void dsrc_def_copy(DSRC_DEF* dst, const DSRC_DEF* src, int shallow) {
  if (dst == src) return;
  // Brings over the plain members and counts, but also src's pointers; each one dst is to own must
  // be replaced below, or both definitions would free the same block.
  std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
  dst->keys = dup_rows(src->keys, src->key_count);
  dst->segs = dup_rows(src->segs, src->seg_count);
  dst->names = dup_bytes(src->names, static_cast<int32_t>(src->names_size));
  if (shallow) return;
  dst->texts = dup_bytes(src->texts, texts_size(src));
  dst->fkeys = dup_rows(src->fkeys, src->fkey_count);
  // Drops src's pointer first, so that a source without fields doesn't leave dst pointing at an
  // array it doesn't own.
  dst->fields = nullptr;
  if (src->fields && src->field_count > 0) {
    dst->fields = static_cast<FLD_DEF*>(mem_zalloc_array(static_cast<int32_t>(sizeof(FLD_DEF)) * src->field_count));
    for (int32_t i = 0; i < src->field_count; ++i) {
      fld_def_copy(dst->fields + i, src->fields + i);
      copy_time_part_members(dst->fields + i, src->fields + i);
    }
    // A date field's time mate is the copy's own field at the same place.
    for (int32_t i = 0; i < src->field_count; ++i) {
      // The mate's position is taken from src's array and applied to dst's: a mate at src->fields
      // + 5 becomes dst->fields + 5. A link that points outside src's array is left as
      // fld_def_copy set it.
      const FLD_DEF* mate = src->fields[i].datetime_link;
      if (mate >= src->fields && mate < src->fields + src->field_count)
        dst->fields[i].datetime_link = dst->fields + (mate - src->fields);
    }
    dsrc_def_repick_storage(dst->fields, dst->field_count, dst->dbms);
  } else {
    // Keeps the count in step with the null field pointer.
    dst->field_count = 0;
  }
}

// The copy owns its keys, foreign keys, names and texts, while fields and segs still point at
// src's arrays and must not be freed through dst. dsrc_def_release is the matching way to let it
// go.
void dsrc_def_copy_nofields(DSRC_DEF* dst, const DSRC_DEF* src) {
  if (dst == src) return;
  std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
  dst->keys = dup_rows(src->keys, src->key_count);
  dst->fkeys = dup_rows(src->fkeys, src->fkey_count);
  dst->names = dup_bytes(src->names, static_cast<int32_t>(src->names_size));
  dst->texts = dup_bytes(src->texts, texts_size(src));
}

// Frees just the four blocks that dsrc_def_copy_nofields duplicates and leaves fields and segs
// alone, as they may belong to another definition. The counts keep their values, so the null
// pointers are what tell later readers that the rows are gone.
void dsrc_def_release(DSRC_DEF* def) {
  mem_release(def->keys);
  def->keys = nullptr;
  mem_release(def->fkeys);
  def->fkeys = nullptr;
  mem_release(def->names);
  def->names = nullptr;
  mem_release(def->texts);
  def->texts = nullptr;
}

// With keep_fields set only the keys, segments and names go, which suits a shallow dsrc_def_copy;
// otherwise everything the definition owns is freed.
void dsrc_def_free(DSRC_DEF* def, int keep_fields) {
  free_key_parts(def);
  if (keep_fields) return;
  mem_release(def->texts);
  def->texts = nullptr;
  // The lengths must go to 0 along with the area, or texts_size would still report bytes that no
  // longer exist. dsrc_def_member hands back the length member even when the text itself is gone,
  // so this works after texts has been cleared.
  for (int k : MAIN_ORDER) {
    DSRC_LEN_REF ref;
    if (dsrc_def_member(def, k, 0, nullptr, nullptr, &ref)) {
      if (ref.byte) *ref.byte = 0;
      if (ref.word) *ref.word = 0;
    }
  }
  mem_release(def->fkeys);
  def->fkeys = nullptr;
  def->fkey_count = 0;
  dsrc_def_free_fields(&def->fields, &def->field_count);
}

// Replaces the field in an existing slot; the array doesn't grow, so index must already lie below
// field_count. An index out of range on either side changes nothing.
void dsrc_def_field_add(DSRC_DEF* def, int32_t index, const DSRC_DEF* src, int32_t src_index) {
  if (!def->fields || index < 0 || index >= def->field_count || !src->fields || src_index < 0 ||
      src_index >= src->field_count)
    return;
  FLD_DEF* f = def->fields + index;
  fld_def_free(f);
  fld_def_copy(f, src->fields + src_index);
  copy_time_part_members(f, src->fields + src_index);
  // The field takes a new number in this definition instead of the one it had in src: with
  // last_field_number at 7 it becomes 8, and 8 is kept as the last one given.
  f->lead = ++def->last_field_number;
}

// ---- text members ----

bool dsrc_def_member(DSRC_DEF* def, int kind, int32_t index, char** out_text, int32_t* out_len,
                     DSRC_LEN_REF* out_len_member) {
  // The switch finds the length member for every kind, but the text only for key and foreign-key
  // kinds; texts of the main area are filled in after it. An unset ref at the end therefore means
  // that the kind is unknown or the row doesn't exist.
  char* text = nullptr;
  int32_t len = 0;
  DSRC_LEN_REF ref;
  switch (kind) {
    case DSRC_TEXT_NAME: ref.byte = &def->name_len; break;
    case DSRC_TEXT_PHYS: ref.word = &def->len_phys; break;
    case DSRC_TEXT_OPTIONS: ref.word = &def->len_options; break;
    case DSRC_TEXT_PUBLIC: ref.word = &def->len_public; break;
    case DSRC_TEXT_ACCESS_KEY: ref.word = &def->len_key_text; break;
    case DSRC_TEXT_DATABASE: ref.word = &def->len_database; break;
    case DSRC_TEXT_18: ref.word = &def->len_text18; break;
    case DSRC_TEXT_20: ref.word = &def->len_text20; break;
    case DSRC_TEXT_KEY_NAME:
    case DSRC_TEXT_KEY_DBNAME:
    case DSRC_TEXT_KEY_10:
    case DSRC_TEXT_KEY_21: {
      if (!def->keys || index < 0 || index >= def->key_count) break;
      KEY_DEF& k = def->keys[index];
      // A key's texts lie one after another from text_offset: name, database name, text 10, text
      // 21. With text_offset 40 and lengths 5, 3 and 2, text 21 starts at 50. dsrc_def_text_set
      // repeats these sums for empty members, so the two must agree.
      int32_t off = static_cast<int32_t>(k.text_offset);
      if (kind == DSRC_TEXT_KEY_NAME) {
        ref.byte = &k.len_name;
      } else if (kind == DSRC_TEXT_KEY_DBNAME) {
        off += k.len_name;
        ref.byte = &k.len_dbname;
      } else if (kind == DSRC_TEXT_KEY_10) {
        off += k.len_name + k.len_dbname;
        ref.byte = &k.len_text10;
      } else {
        off += k.len_name + k.len_dbname + k.len_text10;
        ref.word = &k.len_text21;
      }
      len = ref.byte ? *ref.byte : nonneg(*ref.word);
      // A member that does not lie inside the area reads as empty.
      if (off < 0 || !def->names || static_cast<int64_t>(off) + len > def->names_size) len = 0;
      // An empty member gives a null text but keeps its ref, so the call still returns true and
      // dsrc_def_text_set can give it a first text.
      text = len > 0 ? def->names + off : nullptr;
      break;
    }
    case DSRC_TEXT_FKEY_NAME: {
      if (!def->fkeys || index < 0 || index >= def->fkey_count) break;
      FKEY_DEF& k = def->fkeys[index];
      ref.byte = &k.len_name;
      len = k.len_name;
      // The sum is made in 64 bits, so a large offset can't wrap round and pass the test.
      if (k.text_offset < 0 || !def->names || static_cast<int64_t>(k.text_offset) + len > def->names_size) len = 0;
      text = len > 0 ? def->names + k.text_offset : nullptr;
      break;
    }
    default: break;
  }
  // The outputs are cleared here as well, which lets the text getters below ignore the return
  // value and simply see length 0.
  if (!ref.byte && !ref.word) {
    if (out_text) *out_text = nullptr;
    if (out_len) *out_len = 0;
    if (out_len_member) *out_len_member = DSRC_LEN_REF{};
    return false;
  }
  // For an empty key text main_len is -1, so only main kinds come in here.
  if (!text && main_len(def, kind) >= 0) {
    len = nonneg(main_len(def, kind));
    // Without an allocated area the length is reported as 0 even if the definition states one, so
    // a caller never gets a length without bytes behind it.
    text = len > 0 && def->texts ? def->texts + main_offset(def, kind) : nullptr;
    if (!text) len = 0;
  }
  if (out_text) *out_text = text;
  if (out_len) *out_len = len;
  if (out_len_member) *out_len_member = ref;
  return true;
}

// Blank-pads and adds no NUL: a text of 5 bytes in a buffer of 8 is followed by 3 blanks, and 5 is
// returned. A longer text is cut to size. The const_cast holds because dsrc_def_member only hands
// out addresses and writes nothing to the definition.
int32_t dsrc_def_text(char* buf, int32_t size, const DSRC_DEF* def, int32_t index, int kind) {
  if (!buf || size <= 0) return 0;
  char* text = nullptr;
  int32_t len = 0;
  dsrc_def_member(const_cast<DSRC_DEF*>(def), kind, index, &text, &len, nullptr);
  if (len > size) len = size;
  if (len > 0) std::memcpy(buf, text, static_cast<std::size_t>(len));
  if (len < size) std::memset(buf + len, ' ', static_cast<std::size_t>(size - len));
  return len;
}

// The buffer must hold DSRC_TEXT_ROOM bytes. It is filled with blanks to the end and has no NUL.
char* dsrc_def_text_buf(char* buf512, const DSRC_DEF* def, int32_t index, int kind) {
  dsrc_def_text(buf512, DSRC_TEXT_ROOM, def, index, kind);
  return buf512;
}

// The buffer needs DSRC_TEXT_ROOM + 1 bytes, since a text cut to the full room still gets its NUL
// after it.
char* dsrc_def_text_cbuf(char* buf, const DSRC_DEF* def, int32_t index, int kind, int32_t* out_len) {
  char* text = nullptr;
  int32_t len = 0;
  dsrc_def_member(const_cast<DSRC_DEF*>(def), kind, index, &text, &len, nullptr);
  if (len > DSRC_TEXT_ROOM) len = DSRC_TEXT_ROOM;
  if (len > 0) std::memcpy(buf, text, static_cast<std::size_t>(len));
  buf[len] = 0;
  if (out_len) *out_len = len;
  return buf;
}

// The result lies in scratch and holds only until the scratch is used again.
char* dsrc_def_text_sbuf(DSRC_SCRATCH& scratch, const DSRC_DEF* def, int32_t index, int kind, int32_t* out_len) {
  return dsrc_def_text_cbuf(scratch.text, def, index, kind, out_len);
}

// A text that isn't empty is returned in place, inside the definition's own area: it runs straight
// into the next member with no NUL, so the caller needs its length from elsewhere. The pointer is
// good only until the area is edited or freed.
const char* dsrc_def_text_ptr(DSRC_SCRATCH& scratch, const DSRC_DEF* def, int32_t index, int kind) {
  char* text = nullptr;
  int32_t len = 0;
  dsrc_def_member(const_cast<DSRC_DEF*>(def), kind, index, &text, &len, nullptr);
  if (len > 0) return text;
  scratch.text[0] = 0;
  return scratch.text;
}

// Resizes the member's place in its area, then writes the bytes and last the new length. The old
// lengths must stay in the definition until then, because the offsets and the area size are worked
// out from them. Trailing blanks are not stored, and a null text empties the member.
void dsrc_def_text_set(const char* text, int32_t len, DSRC_DEF* def, int32_t index, int kind) {
  char* old_text = nullptr;
  int32_t old_len = 0;
  DSRC_LEN_REF ref;
  if (!dsrc_def_member(def, kind, index, &old_text, &old_len, &ref)) return;
  if (!text) len = 0;
  if (len < 0) len = 0;
  while (len > 0 && text[len - 1] == ' ') --len;
  // Lengths kept in a byte hold at most 255: the text is cut, never wrapped.
  if (ref.byte && len > 255) len = 255;
  const int32_t diff = len - old_len;

  char* at = nullptr;
  if (main_len(def, kind) >= 0) {
    const int32_t pos = main_offset(def, kind);
    // Still the size before the edit, as the member's old length is in the sum. Growing from 3 to
    // 5 bytes at offset 10 inserts 2 bytes at 13, the old end; shrinking from 5 to 2 removes 3
    // bytes at 12, the new end.
    int32_t size = texts_size(def);
    void* area = def->texts;
    if (diff > 0)
      array_splice(area, 1, size, pos + old_len, 0, diff);
    else if (diff < 0)
      array_splice(area, 1, size, pos + len, -diff, 0);
    // The pointer is taken back from the splice because the area may have moved.
    def->texts = static_cast<char*>(area);
    at = def->texts ? def->texts + pos : nullptr;
  } else {
    // Key texts: the offsets of every other row whose texts start at or
    // after the end of the edited member move by the difference.
    const int32_t start = old_text ? static_cast<int32_t>(old_text - def->names) : -1;
    int32_t pos = start;
    if (pos < 0) {
      // An empty member: where it would start.
      if (kind == DSRC_TEXT_FKEY_NAME) {
        pos = def->fkeys[index].text_offset;
      } else {
        // The place is summed from the row's earlier members, in the order dsrc_def_member reads
        // them.
        const KEY_DEF& k = def->keys[index];
        pos = static_cast<int32_t>(k.text_offset);
        if (kind != DSRC_TEXT_KEY_NAME) pos += k.len_name;
        if (kind == DSRC_TEXT_KEY_10 || kind == DSRC_TEXT_KEY_21) pos += k.len_dbname;
        if (kind == DSRC_TEXT_KEY_21) pos += k.len_text10;
      }
    }
    // A position equal to names_size is allowed: it is the end of the area, where a new text is
    // appended.
    if (pos < 0 || static_cast<uint32_t>(pos) > def->names_size) return;  // a damaged row changes nothing
    const int32_t end = pos + old_len;
    if (diff != 0) {
      // index counts in one of the two arrays only, so the edited row is skipped in that array
      // while every row of the other is looked at.
      const bool is_fkey = kind == DSRC_TEXT_FKEY_NAME;
      for (int32_t i = 0; i < def->key_count; ++i) {
        // The edited row's own offset must stay. If its name is empty and starts at 20, end is 20
        // too, and growing it by 4 would otherwise move the row to 24, past its own text. Another
        // row starting at 20 does have to move to 24.
        if (!is_fkey && i == index) continue;
        KEY_DEF& k = def->keys[i];
        if (static_cast<int32_t>(k.text_offset) >= end) k.text_offset = static_cast<uint32_t>(static_cast<int32_t>(k.text_offset) + diff);
      }
      for (int32_t i = 0; i < def->fkey_count; ++i) {
        if (is_fkey && i == index) continue;
        FKEY_DEF& k = def->fkeys[i];
        if (k.text_offset >= end) k.text_offset += diff;
      }
      int32_t size = static_cast<int32_t>(def->names_size);
      void* area = def->names;
      if (diff > 0)
        array_splice(area, 1, size, end, 0, diff);
      else
        array_splice(area, 1, size, pos + len, -diff, 0);
      def->names = static_cast<char*>(area);
      def->names_size = static_cast<uint32_t>(size);
    }
    at = def->names ? def->names + pos : nullptr;
  }
  if (at && len > 0) std::memcpy(at, text, static_cast<std::size_t>(len));
  // The cut to 255 above makes this cast exact.
  if (ref.byte) *ref.byte = static_cast<uint8_t>(len);
  if (ref.word) *ref.word = len;
}

namespace {

// Text kind of key index into the buffer (512 + 1), with the default name
// of an empty key database name (and, when fkey_default, of an empty
// foreign-key name); then the option value. 1 when the default was made.
int key_opt(char* buf, const DSRC_DEF* def, int32_t index, const char* name, int kind, char** out,
            bool fkey_default) {
  // The default name is made only for an empty text of a row that exists.
  int32_t len = 0;
  dsrc_def_text_cbuf(buf, def, index, kind, &len);
  int made = 0;
  if (len == 0 && (kind == DSRC_TEXT_KEY_DBNAME || (fkey_default && kind == DSRC_TEXT_FKEY_NAME))) {
    const int32_t count = kind == DSRC_TEXT_KEY_DBNAME ? def->key_count : def->fkey_count;
    if (index >= 0 && index < count) {
      // Numbers count from 1 and keep to three digits: index 0 gives KEY001, index 11 of the
      // foreign keys FKY012, and index 999 wraps to KEY000.
      len = std::snprintf(buf, DSRC_TEXT_ROOM + 1, "%s%03d", kind == DSRC_TEXT_KEY_DBNAME ? "KEY" : "FKY",
                          static_cast<int>(index + 1) % 1000);
      made = 1;
    }
  }
  if (len == 0 && !made) {
    *out = nullptr;
    return 0;
  }
  *out = opt_text_value(buf, len, name, 0);
  // An option name is looked for in a default text as well; when it isn't found, out is null
  // although 1 is returned, so callers have to test out itself.
  return made;
}

}  // namespace

int dsrc_def_key_opt(DSRC_SCRATCH& scratch, const DSRC_DEF* def, int32_t index, const char* name, int kind,
                     char** out) {
  // The value lies in scratch.text, so it lasts until the scratch is next used. Empty foreign-key
  // names get a default here, unlike in dsrc_def_text_opt.
  return key_opt(scratch.text, def, index, name, kind, out, true);
}

int dsrc_def_text_opt(char* buf512, const DSRC_DEF* def, int32_t index, const char* name, int kind, char** out) {
  // The caller's buffer holds 512 bytes: the copy keeps one for the NUL.
  char room[DSRC_TEXT_ROOM + 1];
  const int made = key_opt(room, def, index, name, kind, out, false);
  // Up to here out points into the local room, so a value that isn't null must be copied to the
  // caller's buffer before returning.
  if (!*out) return made;
  const std::size_t n = std::strlen(*out);
  const std::size_t keep = n < DSRC_TEXT_ROOM - 1 ? n : DSRC_TEXT_ROOM - 1;
  std::memcpy(buf512, *out, keep);
  buf512[keep] = 0;
  *out = buf512;
  return made;
}

// buf needs DSRC_TEXT_ROOM + 1 bytes and is changed by the search; the value returned points into
// it. Null means no options or no such name, found as a whole word.
const char* dsrc_def_option(char* buf, const DSRC_DEF* def, const char* name) {
  if (!def || def->len_options <= 0 || !name || !*name) return nullptr;
  int32_t len = 0;
  dsrc_def_text_cbuf(buf, def, 0, DSRC_TEXT_OPTIONS, &len);
  return opt_text_value(buf, len, name, 1);
}

// Only the first letter counts, so Y, y and Yes all pass, and a missing option is a no.
bool dsrc_def_option_yes(const DSRC_DEF* def, const char* name) {
  char buf[DSRC_TEXT_ROOM + 1];
  const char* v = dsrc_def_option(buf, def, name);
  return v && (v[0] == 'Y' || v[0] == 'y');
}

// Works in place: text must have room for len + 1 bytes, and the value returned is a part of it
// ended by a NUL written over what followed. For "MODE = R X" and the name MODE the result is "R",
// with the blank after it overwritten. No name gives the whole text, a name not found gives null.
char* opt_text_value(char* text, int32_t len, const char* name, int whole_word) {
  if (!text) return nullptr;
  if (len < 0) len = 0;
  text[len] = 0;
  const int32_t name_len = name ? static_cast<int32_t>(std::strlen(name)) : 0;
  if (name_len == 0 || len == 0) return text;
  const char* found = mem_find_text(text, len, name, name_len, 1, whole_word);
  if (!found) return nullptr;
  int32_t p = static_cast<int32_t>(found - text) + name_len;
  while (p < len && text[p] == ' ') ++p;
  // A name that stands without '=' gives the whole text back, which tells it apart from a name
  // that is missing.
  if (p >= len || text[p] != '=') return text;
  ++p;
  while (p < len && text[p] == ' ') ++p;
  if (p < len && text[p] == '"') {
    char* value = text + p + 1;
    // r reads positions in text and w writes positions in value. Writing starts where reading does
    // and never gets ahead of it, so removing the backslashes in place can't overwrite unread
    // bytes: the quoted x\"y comes out as x"y.
    int32_t r = p + 1, w = 0;
    while (r < len) {
      // Both bytes of a double-byte character are copied unseen, since the second may have the
      // same value as a backslash or a quote and would end or change the text.
      if (dbcs_is_lead(text, r) && r + 1 < len) {
        value[w++] = text[r++];
        value[w++] = text[r++];
        continue;
      }
      if (text[r] == '\\' && r + 1 < len && text[r + 1] == '"') {
        value[w++] = '"';
        r += 2;
        continue;
      }
      // A missing closing quote isn't an error: the value then runs to the end of the text.
      if (text[r] == '"') break;
      value[w++] = text[r++];
    }
    value[w] = 0;
    return value;
  }
  char* value = text + p;
  while (p < len && text[p] != ' ') ++p;
  // p is at most len here, which is the NUL's own place, so the write stays within len + 1 bytes.
  text[p] = 0;
  return value;
}

// ---- the stored image ----

void dsrc_def_image_write(const DSRC_DEF* d, uint8_t* o) {
  using namespace bytes;
  // Fields have fixed places, numbers in little-endian order, up to byte 199. The clearing also
  // settles bytes 88-91, 100-111, 120-123 and 148-151, which nothing below writes. Pointers aren't
  // stored; the arrays they lead to have to be saved separately.
  std::memset(o, 0, DSRC_DEF_IMAGE);
  put_le32(o + 0, d->number);
  put_le32(o + 4, static_cast<uint32_t>(d->len_phys));
  put_le32(o + 8, static_cast<uint32_t>(d->len_public));
  put_le32(o + 12, d->flags);
  put_le32(o + 16, static_cast<uint32_t>(d->len_options));
  std::memcpy(o + 20, d->reserved20, 32);
  put_le32(o + 52, static_cast<uint32_t>(d->rec_len));
  put_le32(o + 56, static_cast<uint32_t>(d->field_count));
  put_le32(o + 60, static_cast<uint32_t>(d->last_field_number));
  put_le32(o + 64, static_cast<uint32_t>(d->key_count));
  put_le32(o + 68, static_cast<uint32_t>(d->last_key_number));
  put_le32(o + 72, static_cast<uint32_t>(d->seg_count));
  std::memcpy(o + 76, d->reserved76, 4);
  put_le32(o + 80, d->names_size);
  put_le32(o + 84, static_cast<uint32_t>(d->use_count));
  put_le32(o + 92, static_cast<uint32_t>(d->len_key_text));
  put_le32(o + 96, static_cast<uint32_t>(d->len_database));
  put_le32(o + 112, static_cast<uint32_t>(d->fkey_count));
  std::memcpy(o + 116, d->reserved116, 4);
  put_le32(o + 124, static_cast<uint32_t>(d->len_text18));
  put_le32(o + 128, static_cast<uint32_t>(d->position_key));
  put_le32(o + 132, static_cast<uint32_t>(d->len_text20));
  put_le32(o + 136, static_cast<uint32_t>(d->block_records));
  put_le32(o + 140, static_cast<uint32_t>(d->rec_buf_size));
  std::memcpy(o + 144, d->reserved144, 4);
  o[152] = d->position_kind;
  o[153] = d->origin;
  o[154] = d->name_len;
  o[155] = d->dbms;
  o[156] = d->key_letter;
  o[157] = d->option_letter;
  o[158] = d->access_letter;
  o[159] = d->exist_letter;
  std::memcpy(o + 160, d->reserved160, 5);
  o[165] = d->names_given;
  std::memcpy(o + 166, d->reserved166, 34);
}

bool dsrc_def_image_read(DSRC_DEF* d, const uint8_t* p, std::size_t len) {
  using namespace bytes;
  // Clears the pointers before the length test, so even a refused image leaves an empty definition
  // that can be freed.
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  if (!p || len < static_cast<std::size_t>(DSRC_DEF_IMAGE)) return false;
  d->number = get_le32(p + 0);
  // Lengths and counts are taken as stored, with no check of their range. A negative text length
  // is later counted as 0 by nonneg; dsrc_def_alloc then makes the arrays these values describe.
  d->len_phys = get_le32s(p + 4);
  d->len_public = get_le32s(p + 8);
  d->flags = get_le32(p + 12);
  d->len_options = get_le32s(p + 16);
  std::memcpy(d->reserved20, p + 20, 32);
  d->rec_len = get_le32s(p + 52);
  d->field_count = get_le32s(p + 56);
  d->last_field_number = get_le32s(p + 60);
  d->key_count = get_le32s(p + 64);
  d->last_key_number = get_le32s(p + 68);
  d->seg_count = get_le32s(p + 72);
  std::memcpy(d->reserved76, p + 76, 4);
  d->names_size = get_le32(p + 80);
  d->use_count = get_le32s(p + 84);
  d->len_key_text = get_le32s(p + 92);
  d->len_database = get_le32s(p + 96);
  d->fkey_count = get_le32s(p + 112);
  std::memcpy(d->reserved116, p + 116, 4);
  d->len_text18 = get_le32s(p + 124);
  d->position_key = get_le32s(p + 128);
  d->len_text20 = get_le32s(p + 132);
  d->block_records = get_le32s(p + 136);
  d->rec_buf_size = get_le32s(p + 140);
  std::memcpy(d->reserved144, p + 144, 4);
  d->position_kind = p[152];
  d->origin = p[153];
  d->name_len = p[154];
  d->dbms = p[155];
  d->key_letter = p[156];
  d->option_letter = p[157];
  d->access_letter = p[158];
  d->exist_letter = p[159];
  std::memcpy(d->reserved160, p + 160, 5);
  d->names_given = p[165];
  std::memcpy(d->reserved166, p + 166, 34);
  return true;
}

// The image takes 36 bytes and every one of them is written, so o needs no clearing first.
// key_def_image_read must keep the same places.
void key_def_image_write(const KEY_DEF& k, uint8_t* o) {
  using namespace bytes;
  put_le32(o + 0, k.number);
  put_le32(o + 4, k.text_offset);
  o[8] = k.len_name;
  o[9] = k.len_dbname;
  std::memcpy(o + 10, k.reserved10, 2);
  put_le32(o + 12, k.flags);
  put_le16(o + 16, static_cast<uint16_t>(k.first_seg));
  put_le16(o + 18, static_cast<uint16_t>(k.seg_count));
  o[20] = k.len_text10;
  std::memcpy(o + 21, k.reserved21, 3);
  put_le32(o + 24, static_cast<uint32_t>(k.len_text21));
  std::memcpy(o + 28, k.reserved28, 8);
}

void key_def_image_read(KEY_DEF* k, const uint8_t* p) {
  using namespace bytes;
  // No length is passed, so the caller has to make sure that 36 bytes can be read at p.
  k->number = get_le32(p + 0);
  k->text_offset = get_le32(p + 4);
  k->len_name = p[8];
  k->len_dbname = p[9];
  std::memcpy(k->reserved10, p + 10, 2);
  k->flags = get_le32(p + 12);
  k->first_seg = get_le16s(p + 16);
  k->seg_count = get_le16s(p + 18);
  k->len_text10 = p[20];
  std::memcpy(k->reserved21, p + 21, 3);
  k->len_text21 = get_le32s(p + 24);
  std::memcpy(k->reserved28, p + 28, 8);
}

// A foreign key takes 40 bytes, all written here. Its text_offset is signed, unlike a key's, and
// comes back with its sign through get_le32s, which the test for a negative offset in
// dsrc_def_member relies on.
void fkey_def_image_write(const FKEY_DEF& k, uint8_t* o) {
  using namespace bytes;
  std::memcpy(o + 0, k.reserved0, 4);
  put_le32(o + 4, static_cast<uint32_t>(k.text_offset));
  o[8] = k.len_name;
  std::memcpy(o + 9, k.reserved9, 3);
  put_le32(o + 12, k.word);
  put_le16(o + 16, static_cast<uint16_t>(k.first_seg));
  put_le16(o + 18, static_cast<uint16_t>(k.seg_count));
  put_le32(o + 20, static_cast<uint32_t>(k.ref_file));
  put_le32(o + 24, static_cast<uint32_t>(k.ref_key));
  std::memcpy(o + 28, k.reserved28, 12);
}

void fkey_def_image_read(FKEY_DEF* k, const uint8_t* p) {
  using namespace bytes;
  std::memcpy(k->reserved0, p + 0, 4);
  k->text_offset = get_le32s(p + 4);
  k->len_name = p[8];
  std::memcpy(k->reserved9, p + 9, 3);
  k->word = get_le32(p + 12);
  k->first_seg = get_le16s(p + 16);
  k->seg_count = get_le16s(p + 18);
  k->ref_file = get_le32s(p + 20);
  k->ref_key = get_le32s(p + 24);
  std::memcpy(k->reserved28, p + 28, 12);
}

// A segment takes 12 bytes, with the field number signed and the length and flags one byte each.
void key_seg_image_write(const KEY_SEG& s, uint8_t* o) {
  using namespace bytes;
  std::memcpy(o + 0, s.reserved0, 4);
  put_le32(o + 4, static_cast<uint32_t>(s.field));
  o[8] = s.length;
  o[9] = s.flags;
  std::memcpy(o + 10, s.reserved10, 2);
}

void key_seg_image_read(KEY_SEG* s, const uint8_t* p) {
  using namespace bytes;
  std::memcpy(s->reserved0, p + 0, 4);
  s->field = get_le32s(p + 4);
  s->length = p[8];
  s->flags = p[9];
  std::memcpy(s->reserved10, p + 10, 2);
}
