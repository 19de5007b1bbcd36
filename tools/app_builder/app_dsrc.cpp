#include "app_builder/app_dsrc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fm/def/stor_conv.h"
#include "gateways/sql_common.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "props/tables/prop_ids.h"

namespace {

void prop_int(FLD_DEF* f, int32_t id, int32_t v) {
  if (PROP_ENTRY* e = f->props->PropById(id, false)) e->SetInt(v, f->props);
}
void prop_text(FLD_DEF* f, int32_t id, const std::string& t) {
  if (PROP_ENTRY* e = f->props->PropById(id, false)) e->SetStr(t.c_str(), f->props);
}

}  // namespace

int32_t app_default_storage(char attribute) {
  switch (attribute) {
    case 'N': return STOR_FLOAT;
    case 'B': return STOR_INT_LOGICAL;
    case 'D': return STOR_INT_DATE;
    case 'T': return STOR_INT_TIME;
    case 'O': return STOR_BLOB;
    default: return STOR_STRING;
  }
}

int32_t app_field_length(const FIELD_DESC& f) {
  if (f.length > 0) return f.length;
  const int32_t storage = f.storage ? f.storage : app_default_storage(f.attribute);
  switch (storage) {
    case STOR_FLOAT: return 8;
    case STOR_SIGNED: case STOR_UNSIGNED: case STOR_INT_DATE: case STOR_INT_DATE_1901: case STOR_INT_TIME: return 4;
    case STOR_INT_LOGICAL: return 1;
    case STOR_BLOB: return STOR_BLOB_LEN;
    // 2n - 1 digits in n bytes: the whole and decimal digits, at least one.
    case STOR_PACKED: return std::max(1, (f.whole + f.dec) / 2 + 1);
    default: break;
  }
  const long n = std::strtol(f.picture.c_str(), nullptr, 10);
  return n > 0 && n <= 32767 ? static_cast<int32_t>(n) : 30;
}

void app_field_make(FLD_DEF* fld, const FIELD_DESC& f) {
  fld_def_init(fld, f.attribute);
  fld_def_set_name(fld, f.name.c_str());
  if (!f.picture.empty()) prop_text(fld, PROP_TYPE_PICTURE, f.picture);
  prop_int(fld, PROP_TYPE_STORAGE, f.storage ? f.storage : app_default_storage(f.attribute));
  prop_int(fld, PROP_TYPE_LENGTH, app_field_length(f));
  if (f.attribute == 'N') {
    prop_int(fld, PROP_TYPE_WHOLE, f.whole);
    prop_int(fld, PROP_TYPE_DEC, f.dec);
    prop_int(fld, PROP_TYPE_NEGATIVE, f.negative ? 1 : 0);
  }
  prop_text(fld, PROP_TYPE_DB_NAME, f.db_name.empty() ? f.name : f.db_name);
  if (!f.com_class.empty()) {
    // An object field whose COM object the task makes at its start.
    prop_int(fld, PROP_TYPE_FIELD_STYLE, 2);
    prop_int(fld, PROP_TYPE_OBJ_INSTANSIATION, 1);
    unsigned d[11] = {};
    std::sscanf(f.com_class.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
                &d[6], &d[7], &d[8], &d[9], &d[10]);
    auto* c = prop_new_rec<PROP_COM_CLASS>();
    const uint8_t id[16] = {static_cast<uint8_t>(d[0]), static_cast<uint8_t>(d[0] >> 8), static_cast<uint8_t>(d[0] >> 16),
                            static_cast<uint8_t>(d[0] >> 24), static_cast<uint8_t>(d[1]), static_cast<uint8_t>(d[1] >> 8),
                            static_cast<uint8_t>(d[2]), static_cast<uint8_t>(d[2] >> 8), static_cast<uint8_t>(d[3]),
                            static_cast<uint8_t>(d[4]), static_cast<uint8_t>(d[5]), static_cast<uint8_t>(d[6]),
                            static_cast<uint8_t>(d[7]), static_cast<uint8_t>(d[8]), static_cast<uint8_t>(d[9]),
                            static_cast<uint8_t>(d[10])};
    std::memcpy(c->guid, id, sizeof id);
    if (PROP_ENTRY* e = fld->props->PropById(PROP_TYPE_COM_CLASS, false))
      e->SetObj(c, true, fld->props);
    else
      com_class_free(c);
  }
  if (f.model) {
    // The field model in its stored form: the own model's id, or the public
    // id and the id of the component publishing it.
    OBJ_REF* ref = obj_ref_new();
    ref->comp = COMP_REF{f.model, f.model_comp ? f.model_comp : COMP_OWN};
    fld->props->SetModelRef(ref, true);
    fld_def_sync_props(fld, nullptr);
  }
}

void app_dsrc_make(DSRC_DEF* def, const FILE_DESC& f) {
  std::memset(def, 0, sizeof *def);
  def->number = static_cast<uint32_t>(f.id);
  def->field_count = static_cast<int32_t>(f.fields.size());
  def->key_count = static_cast<int32_t>(f.keys.size());
  int32_t segs = 0;
  for (const KEY_DESC& k : f.keys) segs += static_cast<int32_t>(k.segments.size());
  def->seg_count = segs;
  def->position_key = f.position_key ? f.position_key - 1 : DSRC_NO_POSITION_KEY;
  if (f.position_key) def->position_kind = 'U';
  dsrc_def_alloc(def);
  def->access_letter = static_cast<uint8_t>(f.access);
  def->option_letter = static_cast<uint8_t>(f.cache);
  dsrc_def_text_set(f.name.data(), static_cast<int32_t>(f.name.size()), def, 0, DSRC_TEXT_NAME);
  dsrc_def_text_set(f.table.data(), static_cast<int32_t>(f.table.size()), def, 0, DSRC_TEXT_PHYS);
  dsrc_def_text_set(f.database.data(), static_cast<int32_t>(f.database.size()), def, 0, DSRC_TEXT_DATABASE);
  dsrc_def_text_set(f.owner.data(), static_cast<int32_t>(f.owner.size()), def, 0, DSRC_TEXT_20);
  int32_t rec_len = 0;
  for (std::size_t i = 0; i < f.fields.size(); ++i) {
    FLD_DEF* fld = &def->fields[i];
    fld_def_free(fld);
    app_field_make(fld, f.fields[i]);
    fld->lead = static_cast<int32_t>(i + 1);
    const STORAGE_TYPE& st = storage_type(fld->storage);
    if (!st.outside) rec_len += fld->length + st.extra;
  }
  def->last_field_number = def->field_count;
  def->rec_len = rec_len;
  int32_t seg = 0;
  for (std::size_t i = 0; i < f.keys.size(); ++i) {
    const KEY_DESC& k = f.keys[i];
    KEY_DEF& key = def->keys[i];
    key.number = static_cast<uint32_t>(i + 1);
    key.text_offset = def->names_size;
    key.flags = k.unique ? 0 : KEY_ALLOWS_DUPLICATES;
    key.first_seg = static_cast<int16_t>(seg);
    key.seg_count = static_cast<int16_t>(k.segments.size());
    dsrc_def_text_set(k.name.data(), static_cast<int32_t>(k.name.size()), def, static_cast<int32_t>(i),
                      DSRC_TEXT_KEY_NAME);
    const std::string& db = k.db_name.empty() ? k.name : k.db_name;
    dsrc_def_text_set(db.data(), static_cast<int32_t>(db.size()), def, static_cast<int32_t>(i), DSRC_TEXT_KEY_DBNAME);
    for (const SEGMENT_DESC& s : k.segments) {
      KEY_SEG& ks = def->segs[seg++];
      ks.field = s.field_index;
      ks.length = 0;
      ks.flags = s.descending ? SEG_DESCENDING : 0;
    }
  }
  def->last_key_number = def->key_count;
}
