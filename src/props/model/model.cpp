// Models: the stored model record, the models of a repository, and the
// built-in default store.
#include "props/model/model.h"

#include <cstring>

#include "base/core/byte_codec.h"
#include "base/value/picture.h"
#include "settings/env_keys.h"

namespace {

// The whole field is zeroed first, so write() stores no stale bytes and a null text leaves an
// empty name. At most room - 1 characters are copied, which keeps a final zero: with room 32, a
// 40-character text keeps its first 31. The text must not point into dst, because dst is cleared
// before the text is read.
void copy_name(char* dst, int room, const char* text) {
  std::memset(dst, 0, static_cast<std::size_t>(room));
  if (!text) return;
  const std::size_t n = strnlen(text, static_cast<std::size_t>(room - 1));
  std::memcpy(dst, text, n);
}

}  // namespace

// ---- MODEL ----

MODEL::MODEL() { props_.SetIsModel(true); }

char MODEL::get_attribute() { return static_cast<char>(props_.PropById(PROP_TYPE_ATTRIBUTE, true)->GetChar()); }

// The type numbers of a class are not contiguous: 58 gives 'G' but 59 gives 'H', and 78 gives 'C'
// but 79 gives 'D'. A new type therefore has to be added to its case by hand, or it falls through
// to 0. relocate() relies on 'B' being returned for MODEL_FIELD alone.
char MODEL::class_letter() const {
  const int32_t t = props_.ModelType();
  if (t == 1 || t == 2 || t == 4) return 'A';
  if (t == MODEL_FIELD) return 'B';
  if (t == 10 || (t >= 60 && t <= 68) || t == 78 || t == 80 || t == 81) return 'C';
  if (t == 6 || (t >= 14 && t <= 28) || t == 79 || t == 82) return 'D';
  if (t == 7 || (t >= 29 && t <= 35)) return 'E';
  if (t == 8 || (t >= 36 && t <= 38)) return 'F';
  if (t == 9 || (t >= 39 && t <= 55) || t == 58) return 'G';
  if (t == 11 || t == 59) return 'H';
  if (t == 12) return 'I';
  return 0;
}

void MODEL::set_name(const char* text) { copy_name(name_, MODEL_NAME_ROOM, text); }
void MODEL::set_lookup_name(const char* text) { copy_name(lookup_, MODEL_LOOKUP_ROOM, text); }

int32_t MODEL::packed_size() const { return MODEL_FIXED_SIZE + props_.PackSize(); }

// The fields are laid end to end without padding: id at 0, name at 4, lookup name at 4 + 32 = 36,
// folder at 36 + 31 = 67, extra at 71 and the packed list at 75. read() uses the same offsets, so
// both must change together.
void MODEL::write(uint8_t* out) const {
  bytes::put_le32(out, static_cast<uint32_t>(id_));
  std::memcpy(out + 4, name_, MODEL_NAME_ROOM);
  std::memcpy(out + 36, lookup_, MODEL_LOOKUP_ROOM);
  bytes::put_le32(out + 67, static_cast<uint32_t>(folder_));
  bytes::put_le32(out + 71, static_cast<uint32_t>(extra_));
  props_.Pack(out + MODEL_FIXED_SIZE);
}

// Input shorter than the fixed part is refused before anything changes. When the packed list turns
// out to be damaged, the id, names, folder and extra have already been overwritten, so a caller
// must discard the model on -1.
int32_t MODEL::read(const uint8_t* data, std::size_t len) {
  if (!data || len < static_cast<std::size_t>(MODEL_FIXED_SIZE)) return -1;
  id_ = bytes::get_le32s(data);
  std::memcpy(name_, data + 4, MODEL_NAME_ROOM);
  // The stored bytes may fill the whole field, so the last one is forced to zero.
  // models_isn_by_name() runs strcmp on the lookup name and would otherwise read past it.
  name_[MODEL_NAME_ROOM - 1] = 0;
  std::memcpy(lookup_, data + 36, MODEL_LOOKUP_ROOM);
  lookup_[MODEL_LOOKUP_ROOM - 1] = 0;
  folder_ = bytes::get_le32s(data + 67);
  extra_ = bytes::get_le32s(data + 71);
  const int32_t used = props_.Unpack(data + MODEL_FIXED_SIZE, len - MODEL_FIXED_SIZE);
  if (used < 0) return -1;
  if (props_.ModelType() == MODEL_FIELD && props_.PropById(PROP_TYPE_LENGTH, true)->GetWord() == 0) {
    PICTURE pic;
    fld_props_from_picture(&pic, &props_, false);
  }
  // Counts stored bytes only. Size properties derived from the picture above do not change where
  // the next model starts.
  return MODEL_FIXED_SIZE + used;
}

void MODEL::relocate(int32_t from_app, int32_t to_app, bool sw1, bool sw2) {
  // Runs first, so that the test for a source table without a file below sees the references as
  // relocation left them.
  props_.RelocateRefs(from_app, to_app, 0, sw1, sw2);
  if (class_letter() == 'B') {
    props_.ClearSourceTables(false);
  } else if (props_.PropExists(PROP_TYPE_SOURCE_TABLE)) {
    const auto* ref = static_cast<const COMP_REF*>(props_.PropById(PROP_TYPE_SOURCE_TABLE)->GetValue());
    if (ref && ref->obj == 0) props_.ClearSourceTable(false);
  }
}

// ---- the models of a repository ----

int32_t models_isn_at(const MODEL_VEC& models, int32_t pos) {
  // The test for pos < 1 comes before the unsigned cast, since a negative position would become a
  // huge number.
  if (pos < 1 || static_cast<uint32_t>(pos) > models.count()) return 0;
  return models.data()[pos - 1].id();
}

// Linear scan. A model that still has the initial id 0 can't be found this way, because ids of 0
// and below are turned away first.
int32_t models_pos_of(const MODEL_VEC& models, int32_t id) {
  if (id <= 0) return 0;
  for (uint32_t i = 0; i < models.count(); ++i)
    if (models.data()[i].id() == id) return static_cast<int32_t>(i) + 1;
  return 0;
}

MODEL* models_at(MODEL_VEC& models, int32_t pos) {
  if (pos < 1 || static_cast<uint32_t>(pos) > models.count()) return nullptr;
  return models.data() + (pos - 1);
}

int32_t models_isn_by_name(const MODEL_VEC& models, const char* text) {
  if (!text || !*text) return 0;
  for (uint32_t i = 0; i < models.count(); ++i)
    if (std::strcmp(models.data()[i].name(), text) == 0) return models.data()[i].id();
  return 0;
}

// An unknown id gives position 0, which models_at() turns into null, so each of the count slots in
// values is written. Without items, positions past the last model give null as well.
void models_list_get(MODEL_VEC& models, const int32_t* items, MODEL** values, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    values[i] = items ? models_at(models, models_pos_of(models, items[i])) : models_at(models, i + 1);
}

int32_t models_size(const MODEL_VEC& models) {
  int32_t n = 0;
  for (uint32_t i = 0; i < models.count(); ++i) n += models.data()[i].packed_size();
  return n;
}

// Advances by packed_size(), which must equal what write() produced. The number of models is not
// part of the block, so it has to be kept elsewhere and handed to models_block_read().
void models_block_write(const MODEL_VEC& models, uint8_t* out) {
  for (uint32_t i = 0; i < models.count(); ++i) {
    const MODEL& m = models.data()[i];
    m.write(out);
    out += m.packed_size();
  }
}

// The old models are dropped even when count is 0 or negative. A model needs at least 75 + 16 = 91
// bytes, so a 200-byte block can hold two, and a count of 3 is refused before any model is
// appended.
int32_t models_block_read(MODEL_VEC& models, const uint8_t* data, std::size_t len, int32_t count) {
  if (models.count()) models.splice(0, models.count(), 0);
  if (count <= 0) return 0;
  // Every model takes at least its fixed part and a packed list of 16 bytes.
  if (static_cast<std::size_t>(count) > len / (MODEL_FIXED_SIZE + 16)) return -1;
  std::size_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    MODEL* m = models.append();
    const int32_t used = m->read(data + at, len - at);
    if (used < 0) {
      // Removes the model just appended, whose id and names may already be filled from the damaged
      // data.
      models.splice(models.count() - 1, 1, 0);
      return -1;
    }
    at += static_cast<std::size_t>(used);
  }
  return static_cast<int32_t>(at);
}

void models_relocate_all(MODEL_VEC& models, int32_t from_app, int32_t to_app, bool sw1, bool sw2) {
  for (uint32_t i = 0; i < models.count(); ++i) models.data()[i].relocate(from_app, to_app, sw1, sw2);
}

// ---- the built-in default store ----

namespace {
// The position of a letter is the index of its record in fields_. prototype() and rebuild() both
// depend on this order.
constexpr char PROTOTYPE_LETTERS[MODEL_DEFAULTS_FIELDS + 1] = "ANMBDTO";
}

MODEL_DEFAULTS::~MODEL_DEFAULTS() { release(); }

MODEL_DEFAULTS& model_defaults() {
  static MODEL_DEFAULTS store;
  return store;
}

// The caller must hold lock_. Replaced lists are deleted, so pointers obtained earlier from list()
// for a type must be fetched again. built_ is set last, so a thread that sees it true without the
// lock also sees the filled table.
void MODEL_DEFAULTS::build_type_lists_locked() {
  for (int32_t t = 0; t < MODEL_TYPE_COUNT; ++t) {
    PROP_LIST* old = type_lists_[t];
    type_lists_[t] = new PROP_LIST(t, true, PROP_MODE_DEFAULT);
    delete old;
  }
  built_.store(true, std::memory_order_release);
}

void MODEL_DEFAULTS::build_type_lists() {
  critsec_enter(&lock_);
  build_type_lists_locked();
  critsec_leave(&lock_);
}

// For a field type model the type argument has no effect, as the type comes from the number. An
// invalid type gets the list of MODEL_TYPE_NONE.
PROP_LIST* MODEL_DEFAULTS::list(int32_t type, int32_t number) {
  if (!model_type_valid(type)) type = MODEL_TYPE_NONE;
  if (number < MODEL_NUMBER_FIRST_FIELD || number > MODEL_NUMBER_LAST_FIELD) {
    if (!built_.load(std::memory_order_acquire)) {
      critsec_enter(&lock_);
      // Tested again under the lock: another thread may have built the lists in the meantime, and
      // building twice would delete lists it has already returned.
      if (!built_.load(std::memory_order_relaxed)) build_type_lists_locked();
      critsec_leave(&lock_);
    }
    return type_lists_[type];
  }
  std::atomic<PROP_LIST*>& slot = kind_lists_[number - MODEL_NUMBER_DEFAULT];
  if (PROP_LIST* l = slot.load(std::memory_order_acquire)) return l;
  // Made outside the lock, so two threads may each make one. The first to take the lock stores its
  // list, and the other deletes its own and returns the stored one.
  auto* made = new PROP_LIST(model_number_type(number), false, number);
  critsec_enter(&lock_);
  PROP_LIST* l = slot.load(std::memory_order_relaxed);
  if (!l) {
    slot.store(made, std::memory_order_release);
    l = made;
    made = nullptr;
  }
  critsec_leave(&lock_);
  delete made;
  return l;
}

// A number outside 1001 to 1007 makes list() return the default list of MODEL_FIELD, and the
// change then lands there.
void MODEL_DEFAULTS::set_null_display(const char* text, int32_t number) {
  PROP_LIST* l = list(MODEL_FIELD, number);
  if (l->PropExists(PROP_TYPE_NULL_DISPLAY)) l->PropById(PROP_TYPE_NULL_DISPLAY)->SetStr(text, l);
}

void MODEL_DEFAULTS::apply_env(const ENV_KEYS& env) {
  // "NullAlphaDisplay" .. "NullBlobDisplay" in the order of the key fields.
  static constexpr int32_t NUMBERS[7] = {1001, 1002, 1004, 1005, 1006, 1003, 1007};
  for (int i = 0; i < 7; ++i) {
    // The date model is handled after the loop, together with the default date.
    if (NUMBERS[i] == 1005) continue;
    const char* t = env.null_display[i];
    if (t && *t) set_null_display(t, NUMBERS[i]);
  }
  const char* date_null = env.null_display[3];
  // With neither a default date nor a date null display, return before list() would make the 1005
  // model for nothing.
  if (env.default_date < 0 && !(date_null && *date_null)) return;
  PROP_LIST* date = list(MODEL_FIELD, 1005);
  if (env.default_date >= 0) {
    auto* v = static_cast<PROP_VALUE*>(date->PropById(PROP_TYPE_DEFAULT_VALUE)->GetValue());
    if (v && v->kind == PROP_VALUE_NUMBER) num_from_int(v->value.number, env.default_date);
  }
  if (date_null && *date_null) set_null_display(date_null, 1005);
}

FLD_DEF* MODEL_DEFAULTS::prototype(char attribute) {
  // strchr also finds the terminating zero, so attribute 0 is excluded first; it would give index
  // 7, one past the last record. 'B' gives index 3.
  const char* p = attribute ? std::strchr(PROTOTYPE_LETTERS, attribute) : nullptr;
  return p ? &fields_[p - PROTOTYPE_LETTERS] : nullptr;
}

// Lists handed out before are invalid afterwards. The store stays usable: with built_ false and
// the slots null, list() makes its lists again on the next call, but the prototypes stay freed
// until rebuild().
void MODEL_DEFAULTS::release() {
  critsec_enter(&lock_);
  for (FLD_DEF& f : fields_) fld_def_free(&f);
  for (PROP_LIST*& l : type_lists_) {
    delete l;
    l = nullptr;
  }
  built_.store(false, std::memory_order_release);
  for (auto& slot : kind_lists_) delete slot.exchange(nullptr);
  critsec_leave(&lock_);
}

// release() must come first, because it would delete the field type models that apply_env() edits
// and lose the environment's settings.
void MODEL_DEFAULTS::rebuild(const ENV_KEYS* env) {
  release();
  if (env) apply_env(*env);
  for (int i = 0; i < MODEL_DEFAULTS_FIELDS; ++i) fld_def_init(&fields_[i], PROTOTYPE_LETTERS[i]);
  build_type_lists();
}
