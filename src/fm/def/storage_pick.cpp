// Storage choice for a DBMS, record length and key segment lengths.
#include "fm/def/storage_pick.h"

#include <algorithm>

#include "base/text/local_lib.h"
#include "fm/def/stor_conv.h"
#include "fm/gw/dbms_table.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"

namespace {

// A property the list lacks is skipped silently. The picking code writes through here and then
// reads f->storage and f->length, so it relies on the property write showing in those members.
void set_prop(FLD_DEF* f, int32_t id, int32_t v) {
  if (f->props && f->props->PropExists(id)) f->props->PropById(id, false)->SetInt(v, f->props);
}

// A storage type serves the field's attribute (a vector field is stored as
// a BLOB).
bool serves(int32_t storage, char attribute) {
  // A row without an attribute letter serves no field, so a storage number outside 1..30 depends
  // on row 0 having none.
  const char a = storage_type(storage).attribute;
  return a != 0 && (a == attribute || (attribute == 'V' && a == 'O'));
}

bool alpha_class(char attribute) { return attribute == 'A' || attribute == 'M'; }

}  // namespace

int dbms_storage_allows(int32_t dbms, const FLD_DEF* f) {
  const int32_t st = f->storage;
  if (st < 1 || st > 30) return 0;
  const DBMS_ENTRY* e = dbms_entry(dbms);
  if (!e->storage_limits) return 0;
  if (st == STOR_STRING_DATE && local_language_letter() == 'J' && f->length != 8) return 0;
  // Two bytes per storage type: a longest length, and a bit set of lengths 1 to 8 that counts only
  // when the first byte is 0. Signed Integer (4) uses bytes 6 and 7; a set of 0x0B there would
  // allow lengths 1, 2 and 4.
  const uint8_t max = e->storage_limits[2 * (st - 1)];
  const uint8_t set = e->storage_limits[2 * (st - 1) + 1];
  if (max != 0) return f->length >= 0 && f->length <= max ? 1 : 0;
  if (f->length < 1 || f->length > 8) return 0;
  return (set >> (f->length - 1)) & 1u ? 1 : 0;
}

int dbms_fld_storage_pick(int32_t dbms, FLD_DEF* f) {
  if (!f->props) return 0;
  // These dates take the 8-byte String Date at once, without asking the DBMS's limits.
  if (f->attribute == 'D' && (f->storage == 0 || (f->storage == STOR_STRING_DATE && f->length == 8))) {
    set_prop(f, PROP_TYPE_LENGTH, 8);
    set_prop(f, PROP_TYPE_STORAGE, STOR_STRING_DATE);
    set_prop(f, PROP_TYPE_DATABASE_DEFINITION, 2);
    return 1;
  }
  set_prop(f, PROP_TYPE_DATABASE_DEFINITION, 2);
  // Copied before the loop overwrites STORAGE. A field that already has a storage type keeps it
  // and only its length is searched; the 0 ends the list.
  uint8_t own[2] = {f->storage, 0};
  const DBMS_ENTRY* e = dbms_entry(dbms);
  const uint8_t* candidates = f->storage ? own : e->storage_prefs;
  const bool alpha = alpha_class(f->attribute);
  const int32_t own_length = f->length;
  if (candidates) {
    // The first pass accepts only what the DBMS allows; the second takes the first pair that
    // passes fld_storage_check and marks the definition 1 instead of 2. Lengths rise from 1, so
    // the shortest fit wins: if the check passes from 2 but the DBMS allows only 4, the first pass
    // picks 4. Alpha fields try just their own length.
    for (int pass = 0; pass < 2; ++pass) {
      for (const uint8_t* c = candidates; *c; ++c) {
        if (!serves(*c, f->attribute)) continue;
        set_prop(f, PROP_TYPE_STORAGE, *c);
        const int32_t from = alpha ? own_length : 1, to = alpha ? own_length : 40;
        for (int32_t len = from; len <= to; ++len) {
          if (!alpha) set_prop(f, PROP_TYPE_LENGTH, len);
          if (fld_storage_check(f, 1) != 0) continue;
          const bool allowed = dbms_storage_allows(dbms, f) != 0;
          if (allowed || pass == 1) {
            set_prop(f, PROP_TYPE_DATABASE_DEFINITION, allowed ? 2 : 1);
            return 1;
          }
        }
      }
    }
  }
  set_prop(f, PROP_TYPE_LENGTH, 0);
  return 0;
}

int32_t dsrc_def_rec_len(const DSRC_DEF* def) {
  int32_t n = 0;
  if (!def->fields) return 0;
  for (int32_t i = 0; i < def->field_count; ++i) {
    const FLD_DEF& f = def->fields[i];
    if (storage_type(f.storage).outside) continue;
    n += f.length + storage_type(f.storage).extra;
  }
  return n;
}

int32_t dbms_string_max(int32_t dbms) {
  const DBMS_ENTRY* e = dbms_entry(dbms);
  // Entry 0 is the length limit of String, storage type 1.
  if (e->storage_limits && e->storage_limits[0]) return e->storage_limits[0];
  return e->max_alpha_length > 0 ? e->max_alpha_length : 0;
}

void keyseg_len_refresh(DSRC_DEF* def) {
  if (!def->segs) return;
  const int32_t cap = dbms_string_max(def->dbms);
  for (int32_t i = 0; i < def->seg_count; ++i) {
    KEY_SEG& s = def->segs[i];
    if (!def->fields || s.field < 0 || s.field >= def->field_count) {
      s.length = 0;
      continue;
    }
    const FLD_DEF& f = def->fields[s.field];
    const bool follows = (s.flags & SEG_LENGTH_FOLLOWS_FIELD) != 0;
    // An alpha segment shorter than its field keeps its length unless flagged: 20 of 30 stays 20.
    // Otherwise a field of 300 gives 100 under a cap of 100, and 255 without a cap, the most the
    // byte holds. The flag set here makes later refreshes follow the field even if it grows.
    if (follows || !alpha_class(f.attribute) || s.length >= f.length) {
      int32_t len = f.length;
      if (cap > 0 && len > cap) len = cap;
      s.length = static_cast<uint8_t>(std::clamp<int32_t>(len, 0, 255));
      s.flags |= SEG_LENGTH_FOLLOWS_FIELD;
    }
  }
}

int32_t dsrc_def_restorage(DSRC_DEF* def, int32_t dbms) {
  const DBMS_ENTRY* e = dbms_entry(dbms);
  const bool can_flip = (e->flags & DBMS_FLAG_DB_0X20) != 0;
  if (def->fields) {
    for (int32_t i = 0; i < def->field_count; ++i) {
      FLD_DEF* f = def->fields + i;
      if (!f->props) continue;
      // Clearing STORAGE first makes the pick use the DBMS's preferences rather than the previous
      // type.
      set_prop(f, PROP_TYPE_STORAGE, 0);
      dbms_fld_storage_pick(dbms, f);
      fld_props_from_picture(nullptr, f->props, can_flip);
      if (dbms_is_b(e)) {
        if (!fld_def_is_blob(f)) set_prop(f, PROP_TYPE_ALLOW_NULL, (e->flags & DBMS_FLAG_ALLOW_NULL) ? 1 : 0);
        if (f->default_null) {
          fld_def_set_default_null(f->props, 0);
          fld_def_default_value_inherit(f->props, 1);
        }
      }
    }
  }
  // Runs after the loop because segment lengths and the record length both derive from the newly
  // picked field lengths.
  keyseg_len_refresh(def);
  def->rec_len = dsrc_def_rec_len(def);
  return def->rec_len;
}

uint8_t fld_def_storage(PROP_LIST* list) { return list->PropById(PROP_TYPE_STORAGE, true)->GetChar(); }

// A list without the property is left unchanged, so callers need not test for it.
void fld_def_set_default_null(PROP_LIST* list, int32_t value) {
  if (list->PropExists(PROP_TYPE_DEFAULT_NULL)) list->PropById(PROP_TYPE_DEFAULT_NULL, false)->SetInt(value, list);
}

void fld_def_default_value_inherit(PROP_LIST* list, int flag) {
  if (list->PropExists(PROP_TYPE_DEFAULT_VALUE))
    list->PropById(PROP_TYPE_DEFAULT_VALUE, false)->SetInherited(flag != 0, list);
}
