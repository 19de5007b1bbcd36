// Field definition records: initialisation, copy and release, the mirror of
// their field properties, derived sizes, names, storage re-selection and
// their stored forms.
#include "props/field/fld_def.h"

#include <algorithm>
#include <initializer_list>
#include <cstdio>
#include <cstring>

#include "base/core/blob.h"
#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/value/picture.h"
#include "props/list/prop_list.h"
#include "props/props_services.h"

// ---- attribute letters ----

int32_t fld_type_of_attr(char attribute) {
  // The letters that fld_attr_blob_letter gives for styled BLOBs ('X', 'L', 'V') end in the
  // default here, although fld_attr_model_number accepts them; a BLOB is recognised by its plain
  // 'O'.
  switch (attribute) {
    case 'A': return MODEL_FLD_TYPE_ALPHA;
    case 'N': return MODEL_FLD_TYPE_NUMERIC;
    case 'M': return MODEL_FLD_TYPE_MEMO;
    case 'B': return MODEL_FLD_TYPE_LOGICAL;
    case 'D': return MODEL_FLD_TYPE_DATE;
    case 'T': return MODEL_FLD_TYPE_TIME;
    case 'O': return MODEL_FLD_TYPE_BLOB;
    default: return MODEL_TYPE_NONE;
  }
}

// The numbers are stored in the field's model reference by fld_def_set_attr_model.
// fld_db_attr_read compares the same number 1002 to know that a block describes a numeric field,
// so the two must agree. 'O' and its three style letters share one number.
int32_t fld_attr_model_number(char attribute) {
  switch (attribute) {
    case 'A': return 1001;
    case 'N': return 1002;
    case 'M': return 1003;
    case 'B': return 1004;
    case 'D': return 1005;
    case 'T': return 1006;
    case 'O':
    case 'L':
    case 'V':
    case 'X': return 1007;
    default: return MODEL_NUMBER_DEFAULT;
  }
}

// Groups attributes by how their value is held: dates and times count as numerics, memos as
// alphas. fld_def_value_size relies on this, so a 'D' field gets the numeric size.
char attr_base_letter(char attribute) {
  if (attribute == 'D' || attribute == 'T') return 'N';
  if (attribute == 'M') return 'A';
  return attribute;
}

// ---- the mirror ----

namespace {

// Gate of PROP_LIST::SyncOwner. A newly mirrored property has to be added here, as a case in
// SyncOwner, and in DB_PROPS or LATER_PROPS; with one of them left out it is either never copied
// or not refreshed by fld_def_sync_props.
bool is_mirrored(int32_t id) {
  switch (id) {
    case PROP_TYPE_PICTURE: case PROP_TYPE_MODIFIABLE: case PROP_TYPE_ATTRIBUTE: case PROP_TYPE_ALLOW_NULL:
    case PROP_TYPE_NULL_VALUE: case PROP_TYPE_NULL_DISPLAY: case PROP_TYPE_DEFAULT_NULL:
    case PROP_TYPE_DEFAULT_VALUE: case PROP_TYPE_DB_DEFAULT_VALUE: case PROP_TYPE_TRANSLATION:
    case PROP_TYPE_STORAGE: case PROP_TYPE_LENGTH: case PROP_TYPE_DATABASE_DEFINITION:
    case PROP_TYPE_DIFF_UPDATE: case PROP_TYPE_DB_INFO: case PROP_TYPE_DB_NAME: case PROP_TYPE_DB_TYPE:
    case PROP_TYPE_USER_TYPE: case PROP_TYPE_DEC: case PROP_TYPE_WHOLE: case PROP_TYPE_NEGATIVE:
    case PROP_TYPE_FLIP: case PROP_TYPE_PART_OF_DATETIME: case PROP_TYPE_FIELD_STYLE:
    case PROP_TYPE_OBJ_INSTANSIATION: case PROP_TYPE_DEFAULT_STORAGE:
      return true;
    default:
      return false;
  }
}

// The seven database properties that a date-time column's time part keeps.
constexpr int32_t DB_PROPS[7] = {PROP_TYPE_ALLOW_NULL, PROP_TYPE_DEFAULT_NULL, PROP_TYPE_DB_DEFAULT_VALUE,
                                 PROP_TYPE_DB_NAME,    PROP_TYPE_DB_INFO,      PROP_TYPE_DB_TYPE,
                                 PROP_TYPE_USER_TYPE};

// The properties fld_def_sync_props copies last. Together with the picture, modifiable and
// attribute properties and DB_PROPS they cover each id that is_mirrored accepts.
constexpr int32_t LATER_PROPS[16] = {
    PROP_TYPE_NULL_DISPLAY, PROP_TYPE_NULL_VALUE,   PROP_TYPE_DEFAULT_VALUE,     PROP_TYPE_TRANSLATION,
    PROP_TYPE_STORAGE,      PROP_TYPE_LENGTH,       PROP_TYPE_DATABASE_DEFINITION, PROP_TYPE_DIFF_UPDATE,
    PROP_TYPE_DEC,          PROP_TYPE_WHOLE,        PROP_TYPE_NEGATIVE,          PROP_TYPE_FLIP,
    PROP_TYPE_PART_OF_DATETIME, PROP_TYPE_FIELD_STYLE, PROP_TYPE_OBJ_INSTANSIATION, PROP_TYPE_DEFAULT_STORAGE};

// The result is used without a null test, so callers check PropExists first.
PROP_ENTRY* own_entry(PROP_LIST* list, int32_t id) { return list->PropById(id, false); }

}  // namespace

// Copies one property's value into the matching member of the owner record, so that code can read
// the record without a property lookup. A list without an owner does nothing here, which is how
// fld_def_set_attr_model holds the mirror back during a change. With a null entry the value is
// looked up in the list.
void PROP_LIST::SyncOwner(int32_t id, const PROP_ENTRY* entry) {
  FLD_DEF* f = owner_;
  if (!f || !is_mirrored(id)) return;
  const PROP_ENTRY* e = entry ? entry : PropByIdFull(id, true, true, false);
  switch (id) {
    // Texts and value records are replaced rather than pointed at: fld_def_free releases the
    // record's own ones separately from the list.
    case PROP_TYPE_PICTURE: prop_text_replace(&f->picture, e->GetStr()); break;
    case PROP_TYPE_MODIFIABLE: f->modifiable = static_cast<int32_t>(e->GetWord()); break;
    case PROP_TYPE_ATTRIBUTE: f->attribute = static_cast<char>(e->GetChar()); break;
    case PROP_TYPE_ALLOW_NULL: f->allow_null = static_cast<int32_t>(e->GetWord()); break;
    case PROP_TYPE_NULL_VALUE: prop_value_rec_set(&f->null_value, static_cast<const PROP_VALUE*>(e->GetValue())); break;
    case PROP_TYPE_NULL_DISPLAY: prop_text_replace(&f->null_display, e->GetStr()); break;
    case PROP_TYPE_DEFAULT_NULL: f->default_null = static_cast<int32_t>(e->GetWord()); break;
    case PROP_TYPE_DEFAULT_VALUE:
      prop_value_rec_set(&f->default_value, static_cast<const PROP_VALUE*>(e->GetValue()));
      break;
    case PROP_TYPE_DB_DEFAULT_VALUE: prop_text_replace(&f->db_default_value, e->GetStr()); break;
    case PROP_TYPE_TRANSLATION: f->translation = e->GetChar(); break;
    case PROP_TYPE_STORAGE: f->storage = e->GetChar(); break;
    case PROP_TYPE_LENGTH: f->length = static_cast<int32_t>(e->GetWord()); break;
    case PROP_TYPE_DATABASE_DEFINITION: f->database_definition = e->GetChar(); break;
    case PROP_TYPE_DIFF_UPDATE: f->diff_update = e->GetChar(); break;
    case PROP_TYPE_DB_INFO: prop_text_replace(&f->db_info, e->GetStr()); break;
    case PROP_TYPE_DB_NAME: prop_text_replace(&f->db_name, e->GetStr()); break;
    case PROP_TYPE_DB_TYPE: prop_text_replace(&f->db_type, e->GetStr()); break;
    case PROP_TYPE_USER_TYPE: prop_text_replace(&f->user_type, e->GetStr()); break;
    case PROP_TYPE_DEC: f->dec = e->GetChar(); break;
    case PROP_TYPE_WHOLE: f->whole = e->GetChar(); break;
    case PROP_TYPE_NEGATIVE: f->negative = static_cast<int32_t>(e->GetWord()); break;
    case PROP_TYPE_FLIP: f->flip = static_cast<int32_t>(e->GetWord()); break;
    case PROP_TYPE_PART_OF_DATETIME: f->part_of_datetime = static_cast<int32_t>(e->GetWord()); break;
    case PROP_TYPE_FIELD_STYLE: f->field_style = e->GetShort(); break;
    case PROP_TYPE_OBJ_INSTANSIATION: f->obj_instansiation = e->GetShort(); break;
    case PROP_TYPE_DEFAULT_STORAGE: f->default_storage = static_cast<int32_t>(e->GetWord()); break;
    default: break;
  }
}

// Refreshes the whole mirror from the list, which is the source of the values. The attribute has
// to be copied before the time-part test below, since that test reads fld->attribute. The optional
// second record receives just the seven database properties.
void fld_def_sync_props(FLD_DEF* fld, FLD_DEF* second) {
  if (!fld || !fld->props) return;
  PROP_LIST* l = fld->props;
  l->SetOwner(fld);
  for (int32_t id : {PROP_TYPE_PICTURE, PROP_TYPE_MODIFIABLE, PROP_TYPE_ATTRIBUTE}) l->SyncOwner(id, nullptr);
  // The part-of-date-time flag is read from the list, because its mirror belongs to LATER_PROPS
  // and is not refreshed yet. For such a time part the record's seven database members stay as
  // they are.
  const bool time_part = fld->lead != 0 && fld->attribute == 'T' &&
                         l->PropById(PROP_TYPE_PART_OF_DATETIME, true)->GetWord() != 0;
  if (!time_part)
    for (int32_t id : DB_PROPS) l->SyncOwner(id, nullptr);
  for (int32_t id : LATER_PROPS) l->SyncOwner(id, nullptr);
  if (second) {
    // SyncOwner writes to whichever record is the owner, so the owner is switched for these calls
    // and then put back; otherwise later changes would go to the second record.
    l->SetOwner(second);
    for (int32_t id : DB_PROPS) l->SyncOwner(id, nullptr);
    l->SetOwner(fld);
  }
}

// ---- initialisation, copy, release ----

namespace {

// Clears the record without releasing anything, so it must be raw memory or already freed by
// fld_def_free. The record takes over the list, which fld_def_free deletes.
void init_with(FLD_DEF* fld, PROP_LIST* list) {
  std::memset(fld, 0, sizeof *fld);
  fld->props = list;
  list->SetMirrorsOwner(true);
  list->SetOwner(fld);
}

}  // namespace

// The attribute is not stored directly: it picks the model number, and fld->attribute is then read
// back from the list by the sync. The model is set with the mirror detached, so one full sync at
// the end fills the record.
void fld_def_init(FLD_DEF* fld, char attribute) {
  init_with(fld, new PROP_LIST(MODEL_FIELD, false, PROP_MODE_DEFAULT));
  fld_def_set_attr_model(fld, attribute, false);
  fld_def_sync_props(fld, nullptr);
}

// Starts with the alpha model, number 1001, whatever the model type is; callers that need another
// attribute set it afterwards.
void fld_def_init_typed(FLD_DEF* fld, int32_t model_type) {
  init_with(fld, new PROP_LIST(model_type, false, PROP_MODE_DEFAULT));
  fld_def_set_attr_model(fld, 'A', false);
  fld_def_sync_props(fld, nullptr);
}

// The field gets a list object of its own and leaves the given one with its owner. A null list
// gives a default-constructed one.
void fld_def_init_from_list(FLD_DEF* fld, const PROP_LIST* list) {
  auto* copy = new PROP_LIST();
  if (list) copy->CopyFrom(list);
  init_with(fld, copy);
  fld_def_sync_props(fld, nullptr);
}

// dst is overwritten without a release, so a record in use must go through fld_def_free first. The
// mirror is rebuilt from the copied list, not taken from src: values that stand only in src's
// members, such as those fld_def_repick_storage writes, do not come over.
void fld_def_copy(FLD_DEF* dst, const FLD_DEF* src) {
  fld_def_init_from_list(dst, src->props);
  std::memcpy(dst->name, src->name, FLD_NAME_ROOM);
  dst->lead = src->lead;
  dst->word1 = src->word1;
  dst->word2 = src->word2;
}

// Releases what the record owns but not the record itself, which may be an element of an array or
// a local variable. The pointers are nulled; name, numbers and flags keep their values.
void fld_def_free(FLD_DEF* fld) {
  for (char** t : {&fld->picture, &fld->null_display, &fld->db_default_value, &fld->db_info, &fld->db_name,
                   &fld->db_type, &fld->user_type}) {
    mem_release(*t);
    *t = nullptr;
  }
  prop_value_free(fld->null_value);
  fld->null_value = nullptr;
  prop_value_free(fld->default_value);
  fld->default_value = nullptr;
  delete fld->props;
  fld->props = nullptr;
}

// Each element owns a property list, so the array must be given back through dsrc_def_free_fields
// with the same count; releasing the memory alone would leak the lists.
FLD_DEF* dsrc_def_alloc_fields(int32_t count) {
  if (count < 1) return nullptr;
  auto* fields = static_cast<FLD_DEF*>(mem_zalloc_array(static_cast<int32_t>(sizeof(FLD_DEF)) * count));
  for (int32_t i = 0; i < count; ++i) fld_def_init_typed(fields + i, MODEL_FIELD);
  return fields;
}

// The count must be the one the array was made with, as it decides how many records are freed.
// Both variables are reset, so the pair stays consistent for a next call.
void dsrc_def_free_fields(FLD_DEF** fields, int32_t* count) {
  if (*fields)
    for (int32_t i = 0; i < *count; ++i) fld_def_free(*fields + i);
  mem_release(*fields);
  *fields = nullptr;
  *count = 0;
}

// The old fields are freed before the new ones are made, so pointers into the old array end here.
// A new_count below 1 leaves a null array and count 0.
void dsrc_def_new_fields(FLD_DEF** fields, int32_t* count, int32_t new_count) {
  dsrc_def_free_fields(fields, count);
  *fields = dsrc_def_alloc_fields(new_count);
  *count = *fields ? new_count : 0;
}

// ---- names ----

const char* fld_def_name(const FLD_DEF* fld) { return fld->name; }

// The name ends at the first NUL or at length, is cut to the room less one, and only then loses
// its trailing blanks, so a cut that falls after a blank leaves none behind. The rest of the room
// stays zero, which matters because fld_def_write stores the whole room. bytes must not point into
// fld->name, since that is cleared first.
void fld_def_set_name_n(FLD_DEF* fld, const char* bytes, int32_t length) {
  std::memset(fld->name, 0, FLD_NAME_ROOM);
  if (!bytes || length <= 0) return;
  std::size_t n = strnlen(bytes, static_cast<std::size_t>(length));
  if (n > FLD_NAME_ROOM - 1) n = FLD_NAME_ROOM - 1;
  while (n > 0 && bytes[n - 1] == ' ') --n;
  std::memcpy(fld->name, bytes, n);
}

// Looks at no more than FLD_NAME_ROOM characters of the text. A null text clears the name.
void fld_def_set_name(FLD_DEF* fld, const char* text) {
  fld_def_set_name_n(fld, text, text ? static_cast<int32_t>(strnlen(text, FLD_NAME_ROOM)) : 0);
}

// buf must have room for 512 characters: it is padded with blanks to that width and gets no
// terminating NUL. The database name is shown, not fld->name; without one, number 7 gives "FLD7".
void fld_def_display_name(const FLD_DEF* fld, char* buf, int32_t number) {
  constexpr int ROOM = 512;
  std::memset(buf, ' ', ROOM);
  char own[32];
  const char* name = fld->db_name;
  if (!name || !*name) {
    std::snprintf(own, sizeof own, "FLD%d", static_cast<int>(number));
    name = own;
  }
  const std::size_t n = strnlen(name, ROOM);
  std::memcpy(buf, name, n);
}

// ---- the control-file field record ----

int32_t fld_def_packed_size(const FLD_DEF* fld) { return FLD_RECORD_FIXED + fld->props->PackSize(); }

// out must have room for fld_def_packed_size bytes. The numbers are little-endian: lead at 0, the
// name from 4, word1 at 36, word2 at 40, then the packed properties. fld_def_read depends on the
// same offsets.
void fld_def_write(const FLD_DEF* fld, uint8_t* out) {
  bytes::put_le32(out, static_cast<uint32_t>(fld->lead));
  std::memcpy(out + 4, fld->name, FLD_NAME_ROOM);
  bytes::put_le32(out + 36, static_cast<uint32_t>(fld->word1));
  bytes::put_le32(out + 40, static_cast<uint32_t>(fld->word2));
  fld->props->Pack(out + FLD_RECORD_FIXED);
}

// Needs a record that was initialised before, because the properties are unpacked into its
// existing list. Returns the bytes used, so that a caller can step to what follows, or -1. When
// the properties cannot be unpacked, lead, name and the two words have already been replaced.
int32_t fld_def_read(FLD_DEF* fld, const uint8_t* data, std::size_t len) {
  if (!data || len < static_cast<std::size_t>(FLD_RECORD_FIXED) || !fld->props) return -1;
  fld->lead = bytes::get_le32s(data);
  std::memcpy(fld->name, data + 4, FLD_NAME_ROOM);
  // The stored bytes may fill the whole room without a NUL, and the name is read as a C string
  // elsewhere.
  fld->name[FLD_NAME_ROOM - 1] = 0;
  fld->word1 = bytes::get_le32s(data + 36);
  fld->word2 = bytes::get_le32s(data + 40);
  const int32_t used = fld->props->Unpack(data + FLD_RECORD_FIXED, len - FLD_RECORD_FIXED);
  // Runs after lead was read, since the time-part test in the sync uses it.
  fld_def_sync_props(fld, nullptr);
  return used < 0 ? -1 : FLD_RECORD_FIXED + used;
}

// ---- derived properties ----

namespace {

// This and the three setters below skip a property that the list does not have, so callers can run
// through a fixed series of properties on differing lists.
void set_word(PROP_LIST* list, int32_t id, int32_t v) {
  if (list->PropExists(id)) own_entry(list, id)->SetInt(v, list);
}
void set_byte(PROP_LIST* list, int32_t id, uint8_t v) {
  if (list->PropExists(id)) own_entry(list, id)->SetChar(v, list);
}
void set_short(PROP_LIST* list, int32_t id, uint16_t v) {
  if (list->PropExists(id)) own_entry(list, id)->SetShort(v, list);
}
void set_text(PROP_LIST* list, int32_t id, const char* t) {
  if (list->PropExists(id)) own_entry(list, id)->SetStr(t, list);
}

}  // namespace

// Derives from the attribute and picture what else follows from them: digits and sign for
// numerics, length and flip for alphas and memos, a fixed length for BLOBs. Other attributes are
// left untouched. pic may be null; a local parser then does the work.
void fld_props_from_picture(PICTURE* pic, PROP_LIST* list, bool can_flip) {
  PICTURE own;
  if (!pic) pic = &own;
  const char attribute = static_cast<char>(list->PropById(PROP_TYPE_ATTRIBUTE, true)->GetChar());
  if (attribute == 'O') {
    set_word(list, PROP_TYPE_LENGTH, 24);
    return;
  }
  if (attribute != 'A' && attribute != 'M' && attribute != 'N') return;
  char* text = prop_text_dup(list->PropById(PROP_TYPE_PICTURE, true)->GetStr());
  const int len = text ? static_cast<int>(std::strlen(text)) : 0;
  PIC_INFO info{};
  if (attribute == 'N') {
    pic->parse(&info, nullptr, 0, text ? text : "", len, 'N');
    // An inherited picture makes the derived digits and sign inherited as well. Storing them as
    // own values would detach them from the model while the picture still followed it.
    if (list->PropById(PROP_TYPE_PICTURE)->IsInherited()) {
      for (int32_t id : {PROP_TYPE_WHOLE, PROP_TYPE_DEC, PROP_TYPE_NEGATIVE})
        if (list->PropExists(id)) own_entry(list, id)->SetInherited(true, list);
    } else {
      set_byte(list, PROP_TYPE_WHOLE, info.whole_digits);
      set_byte(list, PROP_TYPE_DEC, info.decimal_digits);
      set_word(list, PROP_TYPE_NEGATIVE, info.negative);
    }
  } else {
    pic->parse(&info, nullptr, 0, text ? text : "", len, 'A');
    set_word(list, PROP_TYPE_LENGTH, info.value_len);
    // A right-to-left picture turns flip on only if the caller allows it; otherwise flip is set to
    // 0, not left as it was.
    set_word(list, PROP_TYPE_FLIP, info.rtl && can_flip ? 1 : 0);
  }
  mem_release(text);
}

// Bytes that a value of the field takes. Numerics, dates and times have a fixed 20 and logicals 1,
// whatever the length property says; alphas and memos take the defined length.
int32_t fld_def_value_size(const FLD_DEF* fld) {
  const char c = attr_base_letter(fld->attribute);
  if (c == 'N') return 20;
  if (c == 'B') return 1;
  // A BLOB value is its descriptor, whatever length the definition names.
  if (fld->attribute == 'O') return std::max(fld->length, static_cast<int32_t>(sizeof(BLOB_TYPE)));
  return fld->length;
}

bool fld_def_is_blob(const FLD_DEF* fld) { return fld->attribute == 'O'; }

// Reads the list and not the mirror, so it also works for a list without a field record. Styles 2,
// 3 and 4 turn 'O' into 'X', 'L' and 'V'; a BLOB of another style keeps 'O'. The cast is needed
// because the lookups are not const.
char fld_attr_blob_letter(const PROP_LIST* list) {
  auto* l = const_cast<PROP_LIST*>(list);
  const char attribute = static_cast<char>(l->PropById(PROP_TYPE_ATTRIBUTE, true)->GetChar());
  if (attribute != 'O') return attribute;
  switch (l->PropById(PROP_TYPE_FIELD_STYLE, true)->GetShort()) {
    case 2: return 'X';
    case 3: return 'L';
    case 4: return 'V';
    default: return attribute;
  }
}

namespace {
// Works both as setter and as test: with set it stores the value and returns 1, even if the list
// lacks the property; without it the result tells whether the property has the value.
int db_def_is(PROP_LIST* list, bool set, uint16_t value) {
  if (set) {
    set_short(list, PROP_TYPE_DATABASE_DEFINITION, value);
    return 1;
  }
  return list->PropById(PROP_TYPE_DATABASE_DEFINITION, true)->GetShort() == value ? 1 : 0;
}
}  // namespace

int fld_list_db_def_is_1(PROP_LIST* list, bool set) { return db_def_is(list, set, 1); }
int fld_list_db_def_is_2(PROP_LIST* list, bool set) { return db_def_is(list, set, 2); }

// Setting goes through the list, while the test reads the record's mirrored member and so depends
// on the mirror being current.
int fld_def_db_def_is_1(FLD_DEF* fld, bool set) {
  if (set) return db_def_is(fld->props, true, 1);
  return fld->database_definition == 1 ? 1 : 0;
}

// ---- the field type model reference ----

namespace {

// Changes the model reference in place, or makes one if the list has none, and then sets it on the
// entry again. Lists without a model property are left alone.
void set_model(PROP_LIST* list, int32_t number, bool reset_comp) {
  if (!list->PropExists(PROP_TYPE_MODEL)) return;
  OBJ_REF* ref = list->ModelRef();
  const bool fresh = !ref;
  if (fresh) ref = obj_ref_new();
  ref->number = number;
  // Points the reference at the own component. Without reset_comp an existing reference keeps the
  // component it names.
  if (reset_comp) ref->comp = {0, COMP_OWN};
  list->PropById(PROP_TYPE_MODEL)->SetRef(ref, true, list);
}

}  // namespace

// Changes only the number; fld_db_attr_read uses it so that the reference's component survives.
void fld_list_set_model_number(PROP_LIST* list, int32_t number) { set_model(list, number, false); }

// With update_owner false the list has no owner during the change, so SyncOwner returns at once
// and the record keeps its old members. The caller then has to run fld_def_sync_props, as the two
// init functions do.
void fld_def_set_attr_model(FLD_DEF* fld, char attribute, bool update_owner) {
  PROP_LIST* l = fld->props;
  if (!update_owner) l->SetOwner(nullptr);
  set_model(l, fld_attr_model_number(attribute), true);
  if (!update_owner) l->SetOwner(fld);
}

void fld_def_set_model_number(FLD_DEF* fld, char attribute) { fld_def_set_attr_model(fld, attribute, true); }

// ---- display models ----

namespace {

// Null when the field has no list or the list lacks the property, so callers can ask for a display
// model without checking first.
PROP_LIST* nested(const FLD_DEF* fld, int32_t id) {
  if (!fld->props || !fld->props->PropExists(id)) return nullptr;
  return fld->props->PropById(id, true)->GetList();
}

bool is_rich_edit_type(const PROP_LIST* l) {
  const int32_t t = l ? l->ModelType() : 0;
  return t == MODEL_CTRL_GUI0_RICH_EDIT || t == MODEL_CTRL_GUI1_RICH_EDIT || t == MODEL_CTRL_HTML_RICH_EDIT;
}

// The display models searched for rich text. The table variant of the browser model and the text
// and HTML form models are not among them.
constexpr int32_t RICH_MODELS[5] = {PROP_TYPE_MODEL_GUI_INT, PROP_TYPE_MODEL_GUI_INT_TBL, PROP_TYPE_MODEL_GUI_NI,
                                    PROP_TYPE_MODEL_GUI_NI_TBL, PROP_TYPE_MODEL_BROWSER};

// True for the BLOBs whose letter stays 'O' in fld_attr_blob_letter; styles 2, 3 and 4 are
// excluded.
bool styled_blob(const FLD_DEF* fld) {
  return fld_def_is_blob(fld) && fld->field_style != 2 && fld->field_style != 3 && fld->field_style != 4;
}

}  // namespace

// Chooses the nested control model by form type and by whether the control stands in a table; text
// and HTML forms have one model for both cases. Style 2 fields have no model on a GUI0 form but
// can still have one on the others. Null for an unknown form type.
PROP_LIST* fld_def_display_model(const FLD_DEF* fld, int32_t form_type, bool in_table) {
  switch (form_type) {
    case MODEL_FORM_GUI0:
      if (fld->field_style == 2) return nullptr;
      return nested(fld, in_table ? PROP_TYPE_MODEL_GUI_INT_TBL : PROP_TYPE_MODEL_GUI_INT);
    case MODEL_FORM_GUI1:
      return nested(fld, in_table ? PROP_TYPE_MODEL_GUI_NI_TBL : PROP_TYPE_MODEL_GUI_NI);
    case MODEL_FORM_TEXT:
      return nested(fld, PROP_TYPE_MODEL_TEXTBASE);
    case MODEL_FORM_HTML:
      return nested(fld, PROP_TYPE_MODEL_HTML);
    case MODEL_FORM_BROWSER:
      return nested(fld, in_table ? PROP_TYPE_MODEL_BROWSER_TBL : PROP_TYPE_MODEL_BROWSER);
    default:
      return nullptr;
  }
}

PROP_LIST* fld_def_gui_model(const FLD_DEF* fld) {
  return fld->field_style == 2 ? nullptr : nested(fld, PROP_TYPE_MODEL_GUI_INT);
}

// Goes by the enable-rich property and accepts BLOBs of every style, whereas fld_def_is_rich_edit
// goes by the type of the control model and rejects styles 2, 3 and 4. One matching model is
// enough for either.
bool fld_def_is_rich_text(const FLD_DEF* fld) {
  if (!fld_def_is_blob(fld)) return false;
  for (int32_t id : RICH_MODELS) {
    PROP_LIST* l = nested(fld, id);
    if (l && l->PropExists(PROP_TYPE_ENABLE_RICH) && l->PropById(PROP_TYPE_ENABLE_RICH, true)->GetWord()) return true;
  }
  return false;
}

bool fld_def_is_rich_edit(const FLD_DEF* fld) {
  if (!styled_blob(fld)) return false;
  for (int32_t id : RICH_MODELS)
    if (is_rich_edit_type(nested(fld, id))) return true;
  return false;
}

bool fld_def_gui_is_rich_edit(const FLD_DEF* fld) {
  return styled_blob(fld) && is_rich_edit_type(nested(fld, PROP_TYPE_MODEL_GUI_INT));
}

// ---- the database attribute block ----

namespace {

// A reading position in a byte block whose failure is lasting: after the first read that does not
// fit, ok stays false, the position stops moving and further reads give 0 or null. A caller can
// thus read in sequence and test ok just before using a value.
struct BLOCK {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  bool need(std::size_t n) {
    // Compares with the bytes left instead of forming p + n, which could point beyond the block.
    if (ok && static_cast<std::size_t>(end - p) >= n) return true;
    ok = false;
    return false;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    const uint32_t v = bytes::get_le32(p);
    p += 4;
    return v;
  }
  uint16_t u16() {
    if (!need(2)) return 0;
    const uint16_t v = bytes::get_le16(p);
    p += 2;
    return v;
  }
  uint8_t u8() { return need(1) ? *p++ : 0; }
  // A NUL-terminated text inside the block, or null.
  const char* text() {
    // The NUL has to lie inside the block. The returned text points into the block and lives only
    // as long as it does.
    if (!ok) return nullptr;
    const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
    if (!nul) {
      ok = false;
      return nullptr;
    }
    const char* t = reinterpret_cast<const char*>(p);
    p = static_cast<const uint8_t*>(nul) + 1;
    return t;
  }
};

}  // namespace

// Reads the values in the block's fixed order and sets each as soon as it was read whole. Returns
// the bytes used, or -1 for a null block, a field without a list or a block that ends early. There
// is no rollback: with a block that ends after the length, the model number, database definition,
// storage and length have already been set.
int32_t fld_db_attr_read(FLD_DEF* fld, const uint8_t* block, std::size_t len) {
  if (!block || !fld->props) return -1;
  PROP_LIST* l = fld->props;
  BLOCK b{block, block + len};
  const int32_t number = static_cast<int32_t>(b.u32());
  if (!b.ok) return -1;
  fld_list_set_model_number(l, number);
  const uint16_t dbdef = b.u16();
  if (b.ok) set_short(l, PROP_TYPE_DATABASE_DEFINITION, dbdef);
  const uint8_t storage = b.u8();
  if (b.ok) set_byte(l, PROP_TYPE_STORAGE, storage);
  const int32_t length = static_cast<int32_t>(b.u32());
  if (b.ok) set_word(l, PROP_TYPE_LENGTH, length);
  // Only numeric fields carry these six bytes (two single bytes and a 32-bit word). Reading them
  // for another model, or skipping them for this one, would shift everything that follows.
  if (number == 1002) {
    const uint8_t dec = b.u8();
    const uint8_t whole = b.u8();
    const int32_t negative = static_cast<int32_t>(b.u32());
    if (b.ok) {
      set_byte(l, PROP_TYPE_DEC, dec);
      set_byte(l, PROP_TYPE_WHOLE, whole);
      set_word(l, PROP_TYPE_NEGATIVE, negative);
    }
  }
  for (int32_t id : {PROP_TYPE_MODIFIABLE, PROP_TYPE_ALLOW_NULL}) {
    const int32_t v = static_cast<int32_t>(b.u32());
    if (b.ok) set_word(l, id, v);
  }
  // The order of the ids is the order of the texts in the block, so it must not be rearranged.
  for (int32_t id : {PROP_TYPE_DB_NAME, PROP_TYPE_DB_TYPE, PROP_TYPE_USER_TYPE, PROP_TYPE_PICTURE, PROP_TYPE_RANGE}) {
    const char* t = b.text();
    if (b.ok) set_text(l, id, t);
  }
  const int32_t default_null = static_cast<int32_t>(b.u32());
  if (b.ok) set_word(l, PROP_TYPE_DEFAULT_NULL, default_null);
  for (int32_t id : {PROP_TYPE_DB_DEFAULT_VALUE, PROP_TYPE_DB_INFO}) {
    const char* t = b.text();
    if (b.ok) set_text(l, id, t);
  }
  const uint16_t n = b.u16();
  // The count leaves out one byte that follows the text: a count of 5 moves the position by 6. A
  // count of 0 has no such byte. A count larger than what is left makes the whole read fail.
  if (b.ok && n > 0 && b.need(static_cast<std::size_t>(n) + 1)) {
    char* text = prop_text_dup_n(reinterpret_cast<const char*>(b.p), n);
    b.p += static_cast<std::size_t>(n) + 1;
    // The text is converted by the field's attribute and picture, which is why this stands after
    // the model number and the picture were set.
    PROP_FIELD field{static_cast<char>(l->PropById(PROP_TYPE_ATTRIBUTE, true)->GetChar()),
                     l->PropById(PROP_TYPE_PICTURE, true)->GetStr()};
    PROP_VALUE* v = prop_value_new();
    prop_value_from_text(v, text, field);
    // The new value goes to the entry if there is one; otherwise it has to be freed here.
    if (l->PropExists(PROP_TYPE_DEFAULT_VALUE)) own_entry(l, PROP_TYPE_DEFAULT_VALUE)->SetObj(v, true, l);
    else prop_value_free(v);
    mem_release(text);
  }
  const uint16_t translation = b.u16();
  if (b.ok) set_short(l, PROP_TYPE_TRANSLATION, translation);
  return b.ok ? static_cast<int32_t>(b.p - block) : -1;
}

// ---- storage re-selection and naming ----

void fld_def_repick_storage(FLD_DEF* fld, int32_t dbms) {
  // The choice is made on a copy whose storage is first set to 0, so a refused pick leaves the
  // field unchanged. On success three results go into the field's members only; its property list
  // is not written. The copy owns a list and texts and is freed in both cases.
  const PROPS_SERVICES& s = props_services();
  FLD_DEF copy;
  fld_def_copy(&copy, fld);
  set_byte(copy.props, PROP_TYPE_STORAGE, 0);
  if (s.storage_pick(&copy, dbms)) {
    fld->storage = copy.storage;
    fld->length = copy.length;
    fld->database_definition = copy.database_definition;
  }
  fld_def_free(&copy);
}

// Fields whose default_storage is 0 keep the storage they have.
void dsrc_def_repick_storage(FLD_DEF* fields, int32_t count, int32_t dbms) {
  for (int32_t i = 0; i < count; ++i)
    if (fields[i].default_storage) fld_def_repick_storage(fields + i, dbms);
}

// Runs once per definition: the marker is set to '1' at the end, and a later call returns at once.
// Fields without a property list are passed over but still count for the numbering.
void dsrc_def_name_fields(FLD_DEF* fields, int32_t count, char* named_marker, bool names_fields) {
  static constexpr int32_t DB_OWN[16] = {
      PROP_TYPE_ATTRIBUTE, PROP_TYPE_MODIFIABLE, PROP_TYPE_ALLOW_NULL,  PROP_TYPE_DB_DEFAULT_VALUE,
      PROP_TYPE_TRANSLATION, PROP_TYPE_STORAGE, PROP_TYPE_LENGTH,      PROP_TYPE_DATABASE_DEFINITION,
      PROP_TYPE_DIFF_UPDATE, PROP_TYPE_DB_INFO, PROP_TYPE_DB_NAME,     PROP_TYPE_DB_TYPE,
      PROP_TYPE_USER_TYPE,  PROP_TYPE_DEC,     PROP_TYPE_WHOLE,       PROP_TYPE_NEGATIVE};
  if (*named_marker == '1') return;
  for (int32_t i = 0; i < count; ++i) {
    FLD_DEF& f = fields[i];
    if (!f.props) continue;
    // The count must match the length of DB_OWN.
    f.props->MakeOwn(3, DB_OWN, 16);
    // An existing database name is kept. A missing one is made from the position counted from 1,
    // so the third field becomes "FLD3", the same form fld_def_display_name falls back to.
    if (names_fields && (!f.db_name || !*f.db_name)) {
      char name[32];
      std::snprintf(name, sizeof name, "FLD%d", static_cast<int>(i + 1));
      set_text(f.props, PROP_TYPE_DB_NAME, name);
    }
  }
  *named_marker = '1';
}
