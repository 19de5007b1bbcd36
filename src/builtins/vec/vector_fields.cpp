// Vectors shaped by field definitions: the empty vector of a vector field
// (its cell model) and the table description of a data-source definition.
#include <algorithm>
#include <cstring>

#include "base/core/memory.h"
#include "base/value/prop_value.h"
#include "builtins/vec/vector_val.h"
#include "expr/exp_ctx.h"
#include "fm/def/dsrc_def.h"
#include "fm/def/key_flags.h"
#include "props/field/fld_def.h"
#include "props/model/model.h"
#include "props/props_services.h"

namespace {


// The cell is first filled with blanks for 'A' and 'M' or with zero bytes for other attributes,
// then the default is laid over it if its kind suits the attribute. A default of another kind is
// ignored and the fill stays. With size 5 and the text "ab" the result is "ab" and three blanks; a
// longer text is cut at size without a terminator. The caller provides size writable bytes.
void default_cell_from(const PROP_VALUE* v, char attribute, int32_t size, uint8_t* out) {
  if (size <= 0) return;
  const auto n = static_cast<std::size_t>(size);
  const bool alpha = attribute == 'A' || attribute == 'M';
  std::memset(out, alpha ? ' ' : 0, n);
  if (!v) return;
  switch (attribute) {
    case 'A':
    case 'M':
      if (v->kind == PROP_VALUE_TEXT && v->value.text)
        std::memcpy(out, v->value.text, std::min(n, std::strlen(v->value.text)));
      break;
    case 'B':
      if (v->kind == PROP_VALUE_LOGICAL) out[0] = v->value.truth ? 1 : 0;
      break;
    case 'D':
    case 'N':
    case 'T':
      // A number fills at most NUM_SIZE bytes; the remaining bytes of a larger cell keep the zeros
      // from the fill.
      if (v->kind == PROP_VALUE_NUMBER) std::memcpy(out, v->value.number.b, std::min<std::size_t>(n, NUM_SIZE));
      break;
    default:
      break;
  }
}

// One part of a cell attribute ('V' as 'O') and its field length.
void build_one_part(VECTOR_VAL& v, char attribute, int32_t length, const PROP_VALUE* dflt, bool default_null,
                    bool null_allowed) {
  // Storing 'V' as 'O' matches what VECTOR_VAL::parse does, so a built vector and a parsed one
  // compare equal in copy_from, which compares the letters.
  const char letter = attribute == 'V' ? 'O' : attribute;
  const int32_t size = vector_cell_size(letter, length);
  std::vector<uint8_t> cell(static_cast<std::size_t>(std::max(size, 0)));
  default_cell_from(dflt, letter, size, cell.data());
  v.build(1, &letter, &size, cell.data(), default_null, true, null_allowed);
}

}  // namespace

// Gives null at the first link that does not hold: no properties, no reference, a reference of a
// kind other than 'M' or with object 0, no lookup service, or a model that is not a field. Callers
// take null as "no vector shape".
MODEL* vector_cell_fld_def(PROP_LIST* field_props) {
  if (!field_props) return nullptr;
  const OBJ_REF* ref = field_props->get_cell_model();
  if (!ref || ref->kind != 'M' || ref->comp.obj == 0) return nullptr;
  const PROPS_SERVICES& s = props_services();
  MODEL* m = s.model_find ? s.model_find(ref) : nullptr;
  // Only a field model describes cells.
  return m && m->props()->ModelType() == MODEL_FIELD ? m : nullptr;
}

// Without properties or a default value the cell still gets its blanks or zeros, so out is filled
// whenever size is positive.
void vector_default_cell(PROP_LIST* cell_props, char attribute, int32_t size, uint8_t* out) {
  const PROP_VALUE* v = nullptr;
  if (cell_props && cell_props->PropExists(PROP_TYPE_DEFAULT_VALUE))
    v = static_cast<const PROP_VALUE*>(cell_props->PropById(PROP_TYPE_DEFAULT_VALUE, true)->GetObj());
  default_cell_from(v, attribute, size, out);
}

// The old shape and cells go before the model is looked up, so a false result leaves an empty
// value and not the previous one. The attribute comes from the model itself, while length, default
// and null settings come from its properties.
bool VECTOR_VAL::from_field(PROP_LIST* field_props) {
  reset();
  MODEL* model = vector_cell_fld_def(field_props);
  if (!model) return false;
  PROP_LIST* cell = model->props();
  const char attribute = model->get_attribute();
  const auto length = static_cast<int32_t>(cell->PropById(PROP_TYPE_LENGTH, true)->GetWord());
  const PROP_VALUE* dflt = nullptr;
  if (cell->PropExists(PROP_TYPE_DEFAULT_VALUE))
    dflt = static_cast<const PROP_VALUE*>(cell->PropById(PROP_TYPE_DEFAULT_VALUE, true)->GetObj());
  build_one_part(*this, attribute, length, dflt, cell->GetDefaultNull() != 0, cell->GetAllowNull() != 0);
  return true;
}

// Builds the same one-part shape as from_field, but takes it directly from the definition without
// looking up a model.
bool VECTOR_VAL::from_fld_def(const FLD_DEF* fld) {
  reset();
  if (!fld) return false;
  build_one_part(*this, fld->attribute, fld->length, fld->default_value, fld->default_null != 0,
                 fld->allow_null != 0);
  return true;
}

bool vector_blob_default(BLOB_TYPE* out, PROP_LIST* field_props) {
  VECTOR_VAL v;
  if (!v.from_field(field_props)) {
    // On failure the output loses its old data too, so a caller cannot mistake it for a fresh
    // default.
    blob_free_data(out, 0);
    return false;
  }
  return v.to_blob(out) != nullptr;
}

// Gives a vector variable a usable empty vector when it is null or its blob lacks the vector
// marks. A non-null blob with the marks is left alone, so existing cells survive. Without a blob,
// a field or field properties nothing changes.
void vector_var_prepare(EXP_VAR& var) {
  auto* blob = static_cast<BLOB_TYPE*>(var.value);
  const auto* field = static_cast<const FLD_DEF*>(var.field);
  if (!blob || !field || !field->props) return;
  const bool null = var.is_null || (var.null_flag && *var.null_flag);
  if (!null && blob_is_vector(blob)) return;
  BLOB_TYPE made;
  if (!vector_blob_default(&made, field->props)) return;
  // The old data is released only after the new vector exists; a failure above leaves the variable
  // as it was.
  blob_free_data(blob, 0);
  // Length, capacity and data pointer move over, so the buffer made here now belongs to the
  // variable and must not be freed through made. Kind, keys and attr2 of the variable's blob are
  // not touched.
  blob->length = made.length;
  blob->capacity = made.capacity;
  blob->data = made.data;
}

// The parts must be set before this call, because the picture list takes its size from letters_. A
// null definition still marks the value as a table, with no keys or segments and with empty
// pictures.
void VECTOR_VAL::table_from_dsrc(const DSRC_DEF* def) {
  table_ = true;
  keys_.clear();
  segs_.clear();
  pictures_.assign(letters_.size(), std::string());
  if (!def) return;
  for (int32_t i = 0; def->keys && i < def->key_count; ++i) {
    const KEY_DEF& k = def->keys[i];
    // The flag is inverted here: a key that does not allow duplicates is unique. table_to_dsrc
    // turns it back.
    keys_.push_back(VEC_KEY{k.first_seg, k.seg_count, (k.flags & KEY_ALLOWS_DUPLICATES) == 0});
  }
  for (int32_t i = 0; def->segs && i < def->seg_count; ++i) {
    const KEY_SEG& s = def->segs[i];
    segs_.push_back(VEC_SEG{s.field, s.length, (s.flags & SEG_DESCENDING) != 0});
  }
  // Fields and parts are paired by position; those beyond the shorter of the two lists are
  // ignored.
  const int32_t n = std::min<int32_t>(def->fields ? def->field_count : 0, static_cast<int32_t>(pictures_.size()));
  for (int32_t i = 0; i < n; ++i) {
    PROP_LIST* list = def->fields[i].props;
    const char* pic = list ? list->get_picture() : nullptr;
    if (pic) pictures_[static_cast<std::size_t>(i)] = pic;
  }
}

bool VECTOR_VAL::table_to_dsrc(DSRC_DEF* def) const {
  if (!def || !table_) return false;
  // Rows the data layer would read past are refused before anything changes.
  const auto seg_rows = static_cast<int64_t>(segs_.size());
  // A key names a run of segments starting at zero-based first_seg. With 4 segments, a key
  // starting at 3 with 2 segments needs 5 and is refused. The sum is taken in 64 bits, and the
  // INT16_MAX limits keep the narrowing casts below from changing a value.
  for (const VEC_KEY& k : keys_)
    if (k.first_seg < 0 || k.seg_count < 0 || k.first_seg > INT16_MAX || k.seg_count > INT16_MAX ||
        static_cast<int64_t>(k.first_seg) + k.seg_count > seg_rows)
      return false;
  // The field is a zero-based part index, and the length has to fit the single byte it is stored
  // in.
  for (const VEC_SEG& sg : segs_)
    if (sg.field < 0 || sg.field >= part_count() || sg.length < 0 || sg.length > 255) return false;
  dsrc_def_free(def, 1);
  def->key_count = static_cast<int32_t>(keys_.size());
  def->last_key_number = def->key_count;
  if (!keys_.empty()) {
    def->keys = static_cast<KEY_DEF*>(mem_zalloc(static_cast<int32_t>(sizeof(KEY_DEF) * keys_.size())));
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      KEY_DEF& k = def->keys[i];
      // Key numbers start at 1, which makes the last key number equal to the key count.
      k.number = static_cast<uint32_t>(i + 1);
      k.first_seg = static_cast<int16_t>(keys_[i].first_seg);
      k.seg_count = static_cast<int16_t>(keys_[i].seg_count);
      k.flags = keys_[i].unique ? 0 : KEY_ALLOWS_DUPLICATES;
    }
  }
  def->seg_count = static_cast<int32_t>(segs_.size());
  if (!segs_.empty()) {
    def->segs = static_cast<KEY_SEG*>(mem_zalloc(static_cast<int32_t>(sizeof(KEY_SEG) * segs_.size())));
    for (std::size_t i = 0; i < segs_.size(); ++i) {
      KEY_SEG& s = def->segs[i];
      s.field = segs_[i].field;
      s.length = static_cast<uint8_t>(segs_[i].length);
      s.flags = segs_[i].descending ? SEG_DESCENDING : 0;
    }
  }
  const int32_t n = std::min<int32_t>(def->fields ? def->field_count : 0, static_cast<int32_t>(pictures_.size()));
  for (int32_t i = 0; i < n; ++i)
    if (PROP_LIST* list = def->fields[i].props) list->SetPicture(pictures_[static_cast<std::size_t>(i)].c_str());
  return true;
}
