// Models and the built-in default store.
//
// A MODEL is a named, reusable set of property values of one model type,
// kept in an application's models repository; definition objects name it
// through their PROP_TYPE_MODEL reference and inherit its values. The
// repository (which owns the application table and the section records)
// keeps the models in a VEC_TMPL<MODEL> and reads and writes the models
// block of the stored section through the functions below.
//
// MODEL_DEFAULTS is the one process-wide store of built-in defaults: one
// default list per model type, the field type model lists 1001 to 1007
// (made on first use) and seven prototype field records. The type lists
// are built at start-up before other threads run and only read afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/core/containers.h"
#include "base/core/critsec.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"

struct ENV_KEYS;

inline constexpr int MODEL_NAME_ROOM = 32;    // at most 31 characters
inline constexpr int MODEL_LOOKUP_ROOM = 31;  // at most 30 characters
// Bytes of a stored model before its packed list.
inline constexpr int32_t MODEL_FIXED_SIZE = 75;

class MODEL {
 public:
  // Id 0, folder 0, empty names, a list of type 0 (mode 1000) marked as a model's.
  MODEL();
  ~MODEL() = default;
  MODEL(const MODEL&) = delete;
  MODEL& operator=(const MODEL&) = delete;

  int32_t id() const { return id_; }
  // The lookup name.
  const char* name() const { return lookup_; }
  const char* display_name() const { return name_; }
  int32_t folder() const { return folder_; }
  int32_t extra() const { return extra_; }
  PROP_LIST* props() { return &props_; }
  const PROP_LIST* props() const { return &props_; }
  // PROP_TYPE_ATTRIBUTE of a field model, resolved.
  char get_attribute();
  // 'A' help, 'B' field, 'C' browser, 'D' GUI display, 'E' GUI output,
  // 'F' text, 'G' HTML, 'H' frameset, 'I' merge; 0 for the other types.
  char class_letter() const;

  void set_id(int32_t id) { id_ = id; }
  void set_folder(int32_t folder) { folder_ = folder; }
  void set_extra(int32_t extra) { extra_ = extra; }
  // Names are cut to their room; the rest of the field is zero.
  void set_name(const char* text);
  void set_lookup_name(const char* text);

  // The stored size: 75 bytes and the packed list.
  int32_t packed_size() const;
  // Writes packed_size() bytes at out.
  void write(uint8_t* out) const;
  // Reads one model from len bytes: the bytes used, or -1 when they do not
  // hold one (the model then holds a fresh list). A field model stored with
  // length 0 gets the size properties its picture implies.
  int32_t read(const uint8_t* data, std::size_t len);
  // After loading: the list's references in their run-time form for the
  // application; a field model's nested display models and another
  // model's source table reset when they name no file.
  void relocate(int32_t from_app, int32_t to_app, bool sw1, bool sw2);

 private:
  int32_t id_ = 0;
  char name_[MODEL_NAME_ROOM] = {};
  char lookup_[MODEL_LOOKUP_ROOM] = {};
  int32_t folder_ = 0;
  int32_t extra_ = 0;
  PROP_LIST props_;
};

using MODEL_VEC = VEC_TMPL<MODEL>;

// ---- the models of a repository ----

// The id of the model at a 1-based position, 0 outside 1..count.
int32_t models_isn_at(const MODEL_VEC& models, int32_t pos);
// The 1-based position of the first model with an id, 0 when id <= 0 or absent.
int32_t models_pos_of(const MODEL_VEC& models, int32_t id);
// The model at a 1-based position, or null.
MODEL* models_at(MODEL_VEC& models, int32_t pos);
// The id of the first model whose lookup name is text (exactly, case and
// blanks count); 0 for an empty text or none.
int32_t models_isn_by_name(const MODEL_VEC& models, const char* text);
// values[i]: the model whose id is items[i] (null when absent), or the
// (i+1)-th model without items.
void models_list_get(MODEL_VEC& models, const int32_t* items, MODEL** values, int32_t count);
// The stored size of all models.
int32_t models_size(const MODEL_VEC& models);
// The models block of the section: models in order.
void models_block_write(const MODEL_VEC& models, uint8_t* out);
// Re-creates the vector with count models read from len bytes: the bytes
// used, or -1 when the block is damaged (the vector keeps the models read
// whole).
int32_t models_block_read(MODEL_VEC& models, const uint8_t* data, std::size_t len, int32_t count);
// MODEL::relocate for every model.
void models_relocate_all(MODEL_VEC& models, int32_t from_app, int32_t to_app, bool sw1, bool sw2);

// ---- the built-in default store ----

inline constexpr int MODEL_DEFAULTS_FIELDS = 7;

class MODEL_DEFAULTS {
 public:
  MODEL_DEFAULTS() = default;
  ~MODEL_DEFAULTS();
  MODEL_DEFAULTS(const MODEL_DEFAULTS&) = delete;
  MODEL_DEFAULTS& operator=(const MODEL_DEFAULTS&) = delete;

  // Number 1000 (or a number outside 1001..1007): the type's default list.
  // 1001 to 1007: the field type model of that number, made on first use
  // (the same list on every call and every thread). Never null.
  PROP_LIST* list(int32_t type, int32_t number);
  // Builds the 83 default lists (the start-up step after the constant file
  // is read); lists already built are replaced.
  void build_type_lists();
  // The start-up step after the environment is loaded: releases everything,
  // applies the environment, initialises the prototype records and builds
  // the type lists again.
  void rebuild(const ENV_KEYS* env);
  // Null displays of the field type models and the default date.
  void apply_env(const ENV_KEYS& env);
  void set_null_display(const char* text, int32_t number);
  // The prototype record of 'A', 'N', 'M', 'B', 'D', 'T' or 'O', or null.
  FLD_DEF* prototype(char attribute);
  // Releases the prototypes and every list.
  void release();

 private:
  void build_type_lists_locked();

  std::atomic<bool> built_{false};
  PROP_LIST* type_lists_[MODEL_TYPE_COUNT] = {};
  std::atomic<PROP_LIST*> kind_lists_[8] = {};
  CRITSEC lock_;
  FLD_DEF fields_[MODEL_DEFAULTS_FIELDS] = {};
};

MODEL_DEFAULTS& model_defaults();
