// Field definitions for data-layer tests: a field record of an attribute
// whose storage properties are set through its property list (the mirrored
// members follow), and data-source definitions holding such fields.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/text/local_lib.h"
#include "fm/def/dsrc_def.h"
#include "props/list/prop_list.h"
#include "props/model/model.h"
#include "props/tables/prop_ids.h"

// The property model's defaults, built for the scope's lifetime.
class FM_MODEL_DEFAULTS {
 public:
  FM_MODEL_DEFAULTS() {
    local_language_letter_set('E');
    model_defaults().rebuild(nullptr);
  }
  ~FM_MODEL_DEFAULTS() { model_defaults().release(); }
  FM_MODEL_DEFAULTS(const FM_MODEL_DEFAULTS&) = delete;
  FM_MODEL_DEFAULTS& operator=(const FM_MODEL_DEFAULTS&) = delete;
};

// Sets a numeric property through the field's list (its member follows).
inline void fld_prop_set(FLD_DEF* f, int32_t id, int32_t v) { f->props->PropById(id, false)->SetInt(v, f->props); }
inline void fld_prop_text(FLD_DEF* f, int32_t id, const char* t) { f->props->PropById(id, false)->SetStr(t, f->props); }

struct FLD_SPEC {
  char attribute;
  int32_t storage;
  int32_t length;
  int32_t whole = 0;
  int32_t dec = 0;
  int32_t negative = 0;
};

// Initialises f (fld_def_init) and sets the storage properties.
inline void fld_make(FLD_DEF* f, const FLD_SPEC& s) {
  fld_def_init(f, s.attribute);
  fld_prop_set(f, PROP_TYPE_STORAGE, s.storage);
  fld_prop_set(f, PROP_TYPE_LENGTH, s.length);
  if (s.attribute == 'N') {
    fld_prop_set(f, PROP_TYPE_WHOLE, s.whole);
    fld_prop_set(f, PROP_TYPE_DEC, s.dec);
    fld_prop_set(f, PROP_TYPE_NEGATIVE, s.negative);
  }
}

// One field record, freed with the scope.
struct TEST_FIELD {
  FLD_DEF f{};
  explicit TEST_FIELD(const FLD_SPEC& s) { fld_make(&f, s); }
  explicit TEST_FIELD(char attribute) { fld_def_init(&f, attribute); }
  ~TEST_FIELD() { fld_def_free(&f); }
  TEST_FIELD(const TEST_FIELD&) = delete;
  TEST_FIELD& operator=(const TEST_FIELD&) = delete;
  FLD_DEF* operator->() { return &f; }
};

// A data-source definition with fields, freed with the scope.
struct TEST_DSRC {
  DSRC_DEF d{};
  TEST_DSRC(int32_t fields, int32_t keys, int32_t segs, int32_t fkeys, uint32_t names) {
    d.field_count = fields;
    d.key_count = keys;
    d.seg_count = segs;
    d.fkey_count = fkeys;
    d.names_size = names;
    d.position_key = DSRC_NO_POSITION_KEY;
    dsrc_def_alloc(&d);
  }
  ~TEST_DSRC() { dsrc_def_free(&d, 0); }
  TEST_DSRC(const TEST_DSRC&) = delete;
  TEST_DSRC& operator=(const TEST_DSRC&) = delete;
  void set_text(int kind, const char* text, int32_t index = 0) {
    dsrc_def_text_set(text, static_cast<int32_t>(std::strlen(text)), &d, index, kind);
  }
  // Key 1: unique, on the first field alone.
  void unique_first_key() {
    d.keys[0].first_seg = 0;
    d.keys[0].seg_count = 1;
    d.keys[0].flags = 0;
    d.segs[0].field = 0;
  }
};
