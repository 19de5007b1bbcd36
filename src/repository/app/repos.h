// The application repositories: one per object kind (models, data files,
// programs, helps, rights, menus, the application header, components), each
// a counted array of fixed-size entries with a 60-byte header block that is
// stored inside the application record, a folder list and a stack of state
// flags. REPOS is the common base through which the rest of the engine
// counts, numbers, searches and lists the objects of any kind.
//
// Entry images keep their stored layout byte for byte (read and written
// through base/core/byte_codec.h); what an entry holds in memory beside its
// image (letter lists, property lists, menu items) travels as zero words.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/core/containers.h"
#include "fm/def/dsrc_def.h"
#include "props/model/model.h"
#include "props/pack/prop_values.h"
#include "repository/folder/folders.h"

class PROP_LIST;
class SECTION_APP;

// ---- kinds, sizes, stored offsets ---------------------------------------------

enum : int32_t {
  REPOS_KIND_MODELS = 1,
  REPOS_KIND_FILES = 2,
  REPOS_KIND_PROGRAMS = 3,
  REPOS_KIND_HELPS = 4,
  REPOS_KIND_RIGHTS = 5,
  REPOS_KIND_MENUS = 6,
  REPOS_KIND_APP_HDR = 7,
  REPOS_KIND_COMPS = 8,
};
inline constexpr int32_t REPOS_KINDS = 8;

inline constexpr int32_t MODEL_ENTRY_SIZE = 84;
inline constexpr int32_t FILE_ENTRY_SIZE = 200;
inline constexpr int32_t TASK_REC_SIZE = 204;
inline constexpr int32_t HELP_ENTRY_SIZE = 84;
inline constexpr int32_t RIGHT_ENTRY_SIZE = 88;
inline constexpr int32_t MENU_HDR_SIZE = 68;
inline constexpr int32_t MENU_ITEM_SIZE = 244;
inline constexpr int32_t MENU_ROW_SIZE = 24;
inline constexpr int32_t APP_HDR_SIZE = 2948;
inline constexpr int32_t COMP_ENTRY_SIZE = 288;
inline constexpr int32_t APP_RECORD_SIZE = 804;
inline constexpr int32_t REPOS_HDR_SIZE = 60;
inline constexpr int32_t TDLX_SIZE = 28;

// Flag bits of the current flag word.
enum : int32_t {
  REPOS_FLAG_32 = 32,
  REPOS_FLAG_CHANGED = 64,  // changed since the last save
  REPOS_FLAG_512 = 512,     // frozen (TDLX_FROZEN): the main application's files and menus while the runtime runs
  REPOS_FLAG_2048 = 2048,
};


// ---- the application record (kind 1, 804 bytes) ---------------------------------

struct APP_RECORD {
  uint8_t bytes[APP_RECORD_SIZE] = {};
};
enum : int32_t {
  APP_REC_VERSION_AT = 40,
  APP_REC_MENUS_LEN_AT = 44,
  APP_REC_COMPS_LEN_AT = 48,
  APP_REC_FILES_KEY5_AT = 52,
  APP_REC_PRGS_KEY5_AT = 60,
  APP_REC_COMPS_KEY5_AT = 68,
  APP_REC_RIGHTS_KEY_AT = 80,
  APP_REC_TDLX_AT = 96,   // + 28 * (kind - 1)
  APP_REC_HDRS_AT = 320,  // + 60 * (kind - 1)
};
inline constexpr int32_t APP_REC_VERSION_UNREAD = 9999;
int32_t app_record_word(const APP_RECORD& rec, int32_t offset);
void app_record_word_set(APP_RECORD& rec, int32_t offset, int32_t value);

// ---- the repository header block (60 bytes, stored) -------------------------------

struct REPOS_HDR {
  int32_t count = 0;
  int32_t last_id = 0;
  int32_t folder_count = 0;
  int32_t last_folder_id = 0;
  int32_t models_size = 0;   // models repository only
  int32_t folders_size = 0;  // stored size of the folder list
  int32_t letters_size = 0;  // programs repository only
  COMP_REF keys[4];
};
void repos_hdr_write(const REPOS_HDR& hdr, uint8_t out[REPOS_HDR_SIZE]);
void repos_hdr_read(REPOS_HDR* hdr, const uint8_t in[REPOS_HDR_SIZE]);

// ---- numbering over id-first arrays -------------------------------------------------

// 1-based position of the first record whose first int32 is id; 0 for a
// null array, an id of 0, or none.
int32_t repos_pos_of_id(const void* array, int32_t count, int32_t record_size, int32_t id);
// The first int32 of record pos - 1; 0 for a position outside 1..count.
int32_t repos_isn_at_pos(const void* array, int32_t count, int32_t record_size, int32_t pos);

// ---- entries ------------------------------------------------------------------------

// A program: the 204-byte task record and its letter list (one attribute
// letter per output column; a mem_ block, null when its length is 0, freed
// by the repository's release, or by free_letters for a record of its own).
struct TASK_REC {
  uint8_t image[TASK_REC_SIZE] = {};
  uint8_t* letters = nullptr;

  enum : int32_t {
    PRG_ID_AT = 0,
    TASK_ID_AT = 4,
    KEYS_AT = 12,
    FLAGS_AT = 44,
    SAVE_DATE_AT = 52,
    SAVE_TIME_AT = 56,
    IMAGE_SIZE_AT = 60,
    KIND_AT = 64,
    NAME_AT = 96,
    NAME_LEN = 30,
    LETTERS_LEN_AT = 168,
    LETTERS_AT = 172,
  };
  static constexpr uint32_t FLAG_MISSING = 1u << 23;  // no record of its own in the control file

  int32_t id() const;
  void set_id(int32_t id);
  int32_t task_id() const;
  uint32_t flags() const;
  void set_flags(uint32_t flags);
  int32_t letters_len() const;
  void set_letters_len(int32_t n);
  const char* name() const { return reinterpret_cast<const char*>(image + NAME_AT); }
  // Blank-padded to 30.
  void set_name(const char* text);
  // Replaces the letter list by a copy of n bytes (n <= 0: none).
  void set_letters(const uint8_t* bytes, int32_t n);
  void free_letters();
};

// A help entry: 84 bytes and its property list (owned, created on demand).
struct HELP_ENTRY {
  uint8_t image[HELP_ENTRY_SIZE] = {};
  PROP_LIST* props = nullptr;

  enum : int32_t {
    ID_AT = 0,
    NAME_AT = 4,
    NAME_LEN = 30,
    KIND_AT = 66,       // 'I', 'U', 'P', 'W', 'T'
    PROPS_SIZE_AT = 68, // stored size of the property list
    PROPS_AT = 72,      // stored as 0
    FOLDER_AT = 76,
  };
  int32_t id() const;
  void set_id(int32_t id);
  char kind() const { return static_cast<char>(image[KIND_AT]); }
  void set_kind(char k) { image[KIND_AT] = static_cast<uint8_t>(k); }
  int32_t props_size() const;
  void set_props_size(int32_t n);
  int32_t folder() const;
  void set_folder(int32_t id);
  void set_name(const char* text);
};

// A right: 88 bytes, scrambled when stored.
struct RIGHT_ENTRY {
  uint8_t image[RIGHT_ENTRY_SIZE] = {};

  enum : int32_t {
    ID_AT = 0,
    NAME_AT = 4,
    NAME_LEN = 30,
    KEY_AT = 34,  // the right's key text
    KEY_LEN = 30,
    FOLDER_AT = 76,
  };
  int32_t id() const;
  void set_id(int32_t id);
  int32_t folder() const;
  void set_folder(int32_t id);
  void set_name(const char* text);
  void set_key(const char* text);
};

// A menu: its 68-byte header, its items, its 24-byte rows. Menus and their
// items are owned by their parent (mem_ blocks through menu_free).
struct MENU;
struct MENU_ITEM {
  uint8_t image[MENU_ITEM_SIZE] = {};
  MENU* owner = nullptr;   // stored as 0 (offset 4)
  uint8_t* extra = nullptr;  // the text pool, length at offset 72 (stored as 0 at 68)
  MENU* sub = nullptr;     // sub-menu when the type byte is 1 (offset 132)

  enum : int32_t {
    ID_AT = 0,
    OWNER_AT = 4,
    NAME_AT = 8,       // text 1: offset and length in the pool
    CAPTION_AT = 16,   // text 2
    EXTRA_AT = 68,
    EXTRA_LEN_AT = 72,
    RIGHT_AT = 76,     // the right that shows the item (object, component)
    PROGRAM_AT = 112,  // a program item's program (object, component)
    SUB_AT = 132,
    TYPE_AT = 216,
  };
  enum : uint8_t {
    TYPE_SUBMENU = 1,
    TYPE_PROGRAM = 2,
    TYPE_ACTION = 3,
    TYPE_COMMAND = 4,
    TYPE_SEPARATOR = 5,
  };
  // A text as the readers copy it: at most 119 bytes and a terminator.
  static constexpr int32_t TEXT_ROOM = 120;
  int32_t id() const;
  void set_id(int32_t id);
  int32_t extra_len() const;
  uint8_t type() const { return image[TYPE_AT]; }
  void set_type(uint8_t t) { image[TYPE_AT] = t; }
  // The caption (text 2) from the pool, at most room - 1 bytes; empty when
  // its place lies outside the pool.
  int32_t text(char* out, int32_t room) const;
  // The pool becomes the text; the name and the caption both name it.
  void set_text(const char* text);
  // Replaces the pool by a copy (n <= 0: none); the texts keep their places.
  void set_extra(const uint8_t* bytes, int32_t n);
  // A reference word pair (object, component) at PROGRAM_AT or RIGHT_AT.
  void set_ref(int32_t at, int32_t obj, int32_t comp);
  int32_t ref_obj(int32_t at) const;
  int32_t ref_comp(int32_t at) const;
};
struct MENU {
  uint8_t header[MENU_HDR_SIZE] = {};
  MENU_ITEM* items = nullptr;  // count at header 32 (pointer stored as 0 at 36)
  uint8_t* rows = nullptr;     // 24-byte rows, count at header 60 (pointer stored as 0 at 56)

  enum : int32_t {
    ID_AT = 0,
    NAME_AT = 4,
    NAME_LEN = 28,
    ITEM_COUNT_AT = 32,
    ITEMS_AT = 36,
    OWNER_AT = 40,  // stored as 0
    ROWS_AT = 56,
    ROW_COUNT_AT = 60,
  };
  int32_t item_count() const;
  int32_t row_count() const;
};
// A new empty menu; items and rows are set with menu_items_set / menu_rows_set.
MENU* menu_new();
// Frees the menu, its items' extra bytes and sub-menus, and its rows.
void menu_free(MENU* menu);
// Replaces the items by n zeroed items (owner set) and the count word.
MENU_ITEM* menu_items_set(MENU* menu, int32_t n);
// Replaces the rows by a copy of n rows.
void menu_rows_set(MENU* menu, const uint8_t* rows, int32_t n);
// Makes item a sub-menu entry (type byte 1) owning sub.
void menu_item_set_sub(MENU_ITEM* item, MENU* sub);

// The application header (kind 13): 2948 bytes; its first word is the key of
// the four scrambled 10-byte fields at 28, 38, 48 and 58.
struct APP_HDR {
  uint8_t bytes[APP_HDR_SIZE] = {};
};
inline constexpr int32_t APP_HDR_SECRET_AT[4] = {28, 38, 48, 58};
inline constexpr int32_t APP_HDR_SECRET_LEN = 10;
// Non-zero: a null value met in an expression does not make its result null.
inline constexpr int32_t APP_HDR_NULL_ARITH_AT = 2939;

// A component: its stored record (opaque beyond the fields read here; the
// record's layout is walked to find its length), its global index.
class QUARN_COMP {
 public:
  QUARN_COMP() = default;
  ~QUARN_COMP();
  QUARN_COMP(const QUARN_COMP&) = delete;
  QUARN_COMP& operator=(const QUARN_COMP&) = delete;

  static constexpr uint8_t STATE_PLACED = 77;  // 'M'
  int32_t id() const { return id_; }
  uint8_t state() const { return state_; }
  void set_state(uint8_t s) { state_ = s; }
  int32_t comp_index() const { return comp_index_; }
  void set_comp_index(int32_t i) { comp_index_ = i; }
  int32_t app_index() const { return app_index_; }
  // The stored folder word (0 without a record).
  int32_t folder() const;
  // Sets it in the stored record (nothing without one).
  void set_folder(int32_t id);
  void set_app_index(int32_t i) { app_index_ = i; }

  // Size of the stored record.
  int32_t record_size() const;
  // Writes record_size() bytes; returns out + record_size().
  uint8_t* record_write(uint8_t* out) const;
  // Reads one stored record of at most len bytes: the bytes used, or -1
  // when they do not hold a whole record (the component is then left empty).
  int32_t record_read(const uint8_t* in, std::size_t len);
  // The stored record's length in len bytes, or -1 (damaged or short).
  static int32_t record_length(const uint8_t* in, std::size_t len);
  // A record for id, name and description with no items (tests and the
  // builder; the rest of the record zero).
  void make(int32_t id, const char* name, const char* description);

 private:
  void clear();
  int32_t id_ = 0;
  uint8_t state_ = 0;
  int32_t comp_index_ = -1;
  int32_t app_index_ = -1;
  uint8_t* stored_ = nullptr;  // mem_ block of the whole record
  int32_t stored_len_ = 0;
};

// ---- the repositories -----------------------------------------------------------------

class REPOS : public FOLDER_OWNER {
 public:
  REPOS(int32_t kind, int32_t section, int32_t entry_size);
  ~REPOS() override;
  REPOS(const REPOS&) = delete;
  REPOS& operator=(const REPOS&) = delete;

  // Slot 0: 1 when the entry array exists.
  virtual int has_entries() const = 0;
  // Slot 1: position -> id (0 outside).
  virtual int32_t isn_at(int32_t pos) const = 0;
  // Slot 2: id -> 1-based position (0: id 0, no array or none).
  virtual int32_t pos_of(int32_t id) const = 0;
  // Slot 3 and 4: the entry array and its address.
  virtual void* entries() { return nullptr; }
  virtual void** entries_ref() { return nullptr; }
  // Slot 5: values[0..count-1] for the listed objects (items: published
  // items of 24 bytes, id first; null for all). Base: values[0] := null.
  virtual void list_get(void** values, const uint8_t* items, int32_t count);

  // What the folder list asks: the kind, the count and an entry's folder
  // word (0-based index; files: slot 1..count; -1 for none).
  int32_t folder_owner_kind() const override { return kind_; }
  int32_t folder_owner_count() const override { return hdr_.count; }
  int32_t folder_owner_entry_folder(int32_t) const override { return -1; }

  int32_t count() const { return hdr_.count; }
  void set_kind(int32_t kind, int single);
  void set_single(int single);
  int single() const { return single_; }
  int32_t kind() const { return kind_; }
  int32_t section() const { return section_; }
  void set_section(int32_t s) { section_ = s; }
  int32_t entry_size() const { return entry_size_; }
  // The level stack of an acquisition (snapshot id, flag words, bookmarks)
  // belongs to the calling context: a context runs on its own thread, so
  // the stack is kept per thread and contexts sharing the repository never
  // see each other's. Only the totals over all contexts are shared (they
  // are changed under the application's lock).

  // The snapshot id the calling context's acquisition chose; 0 before one.
  uint32_t snapshot_id() const;
  void set_snapshot_id(uint32_t id);

  // On the current flag word of the calling context (the top of its flag
  // stack; a push must have happened: with an empty stack set and clear do
  // nothing and test is 0).
  void flags_set(int32_t bits);
  void flags_clear(int32_t bits);
  int flags_test(int32_t bits) const;
  void flags_push(int32_t word);
  int32_t flags_pop();
  // The calling context's levels.
  int32_t flags_depth() const;
  // The levels of all contexts together.
  int32_t levels_total() const { return levels_total_; }

  struct BOOKMARK {
    int32_t id;
    int32_t pos;
  };
  void bookmark_push(int32_t id, int32_t pos);
  // False when the calling context has none.
  bool bookmark_pop(BOOKMARK* out);
  // The calling context's bookmarks.
  int32_t bookmark_count() const;
  // The bookmarks of all contexts together: the users of the loaded entries.
  int32_t bookmarks_total() const { return bookmarks_total_; }

  void use_begin() { ++use_count_; }
  void use_end() { --use_count_; }
  int32_t use_count() const { return use_count_; }

  REPOS_HDR& hdr() { return hdr_; }
  const REPOS_HDR& hdr() const { return hdr_; }
  uint8_t* tdlx() { return tdlx_; }
  COMP_REF& key(int i) { return hdr_.keys[i]; }
  COMP_REF& key5() { return key5_; }
  FOLDERS* folders() const { return folders_; }
  // Attaches the folder list, which then counts this repository's entries.
  void set_folders(FOLDERS* f) {
    folders_ = f;
    if (f) f->set_owner(this);
  }
  // The menu-header work array of the menus' header save.
  uint8_t* menu_hdr_work = nullptr;
  int32_t menu_hdr_count = 0;

 protected:
  uint8_t tdlx_[TDLX_SIZE] = {};
  REPOS_HDR hdr_{};
  int32_t kind_;
  int32_t use_count_ = 0;
  int single_ = 0;
  COMP_REF key5_{};
  int32_t section_;
  int32_t entry_size_;
  FOLDERS* folders_ = nullptr;

 public:
  // One owner's levels of a repository.
  struct LEVELS {
    uint32_t snapshot_id = 0;
    std::vector<int32_t> flags;  // the current word last
    std::vector<BOOKMARK> bookmarks;
  };

 private:
  // The calling thread's levels of this repository (made when absent).
  LEVELS& levels() const;
  // null when the calling thread has none.
  LEVELS* levels_if() const;
  void levels_drop_if_empty() const;
  // Keys the per-thread levels: never reused, so that a repository made at
  // the address of a destroyed one never finds that one's levels.
  const uint64_t serial_;
  int32_t levels_total_ = 0;
  int32_t bookmarks_total_ = 0;
  // The levels of the application's open (REPOS_APP_LEVELS).
  LEVELS app_levels_;
};

// While one lives on a thread, the levels that thread pushes and pops
// belong to the application's open rather than to the calling context: an
// application opened by one context is closed by whichever is last (the
// open's levels are changed under the application's lock).
class REPOS_APP_LEVELS {
 public:
  REPOS_APP_LEVELS();
  ~REPOS_APP_LEVELS();
  REPOS_APP_LEVELS(const REPOS_APP_LEVELS&) = delete;
  REPOS_APP_LEVELS& operator=(const REPOS_APP_LEVELS&) = delete;
};

// A data-file definition's folder word, kept in its reserved bytes (they
// travel unchanged in its 200-byte image).
int32_t dsrc_folder(const DSRC_DEF* def);
void dsrc_folder_set(DSRC_DEF* def, int32_t id);

// Files: count + 1 definitions, slot 0 reserved, file n at slot n.
class FILE_REPOS : public REPOS {
 public:
  FILE_REPOS() : REPOS(REPOS_KIND_FILES, 6, FILE_ENTRY_SIZE) {}
  ~FILE_REPOS() override;
  int has_entries() const override { return defs_ != nullptr; }
  int32_t isn_at(int32_t pos) const override;
  int32_t pos_of(int32_t id) const override;
  void* entries() override { return defs_; }
  void** entries_ref() override { return reinterpret_cast<void**>(&defs_); }
  // values[i]: a new 128-byte NUL-terminated text (mem_ block) of the name.
  void list_get(void** values, const uint8_t* items, int32_t count) override;
  // File n; n < 0 or n > count gives file count.
  DSRC_DEF* entry(int32_t n);
  // Slot p's folder word (p from 1 to count; -1 outside or unloaded).
  int32_t folder_owner_entry_folder(int32_t p) const override;
  // Allocates count + 1 zeroed slots (the previous ones freed) and sets the count.
  DSRC_DEF* alloc(int32_t count);
  void release();

 private:
  // As ARRAY_REPOS::held: the header's count within the allocation.
  int32_t held() const { return defs_ ? std::min(hdr_.count < 0 ? 0 : hdr_.count, allocated_) : 0; }
  DSRC_DEF* defs_ = nullptr;
  int32_t allocated_ = 0;
};

// An entry array of T (new[]), 0-based entry access clamped to count.
template <class T>
class ARRAY_REPOS : public REPOS {
 public:
  using REPOS::REPOS;
  ~ARRAY_REPOS() override { release(); }
  int has_entries() const override { return items_ != nullptr; }
  int32_t isn_at(int32_t pos) const override;
  int32_t pos_of(int32_t id) const override;
  void* entries() override { return items_; }
  void** entries_ref() override { return reinterpret_cast<void**>(&items_); }
  T* entry(int32_t index) {
    if (index < 0 || index >= held()) index = held();
    return items_ + index;
  }
  T* alloc(int32_t count);
  void release();

 protected:
  // The entries a reader may reach: the header's count, never more than
  // the allocation made (a damaged record's header may say more).
  int32_t held() const { return items_ ? std::min(hdr_.count < 0 ? 0 : hdr_.count, allocated_) : 0; }
  T* items_ = nullptr;
  int32_t allocated_ = 0;  // entries allocated (one more slot follows them)
};

class PRG_REPOS : public ARRAY_REPOS<TASK_REC> {
 public:
  PRG_REPOS() : ARRAY_REPOS(REPOS_KIND_PROGRAMS, 9, TASK_REC_SIZE) {}
  // values[j++]: the program's 30-byte name; positions of 0 are skipped.
  void list_get(void** values, const uint8_t* items, int32_t count) override;
};
class HELP_REPOS : public ARRAY_REPOS<HELP_ENTRY> {
 public:
  HELP_REPOS() : ARRAY_REPOS(REPOS_KIND_HELPS, 16, HELP_ENTRY_SIZE) {}
  int32_t folder_owner_entry_folder(int32_t i) const override {
    return items_ && i >= 0 && i < held() ? items_[i].folder() : -1;
  }
  // values[i]: the help entry at position p (HELP_ENTRY*).
  void list_get(void** values, const uint8_t* items, int32_t count) override;
};
class RIGHT_REPOS : public ARRAY_REPOS<RIGHT_ENTRY> {
 public:
  RIGHT_REPOS() : ARRAY_REPOS(REPOS_KIND_RIGHTS, 12, RIGHT_ENTRY_SIZE) {}
  int32_t folder_owner_entry_folder(int32_t i) const override {
    return items_ && i >= 0 && i < held() ? items_[i].folder() : -1;
  }
  // values[i]: the right's bytes after its id.
  void list_get(void** values, const uint8_t* items, int32_t count) override;
};
// The application's menus: an array of menu pointers; no numbering.
class EVENT_REPOS : public ARRAY_REPOS<MENU*> {
 public:
  EVENT_REPOS() : ARRAY_REPOS(REPOS_KIND_MENUS, 2, MENU_HDR_SIZE) {}
  int32_t isn_at(int32_t) const override { return 0; }
  int32_t pos_of(int32_t) const override { return 0; }
  void list_get(void** values, const uint8_t* items, int32_t count) override { REPOS::list_get(values, items, count); }
};
// The one application header record; no numbering.
class APP_HDR_REPOS : public ARRAY_REPOS<APP_HDR> {
 public:
  APP_HDR_REPOS() : ARRAY_REPOS(REPOS_KIND_APP_HDR, 13, APP_HDR_SIZE) {}
  int32_t isn_at(int32_t) const override { return 0; }
  int32_t pos_of(int32_t) const override { return 0; }
  void list_get(void** values, const uint8_t* items, int32_t count) override { REPOS::list_get(values, items, count); }
};

// Models: the property model's MODEL_VEC (1-based numbering).
class MODELS_REPOS : public REPOS {
 public:
  MODELS_REPOS() : REPOS(REPOS_KIND_MODELS, 19, MODEL_ENTRY_SIZE) {}
  int32_t folder_owner_count() const override { return static_cast<int32_t>(models_.count()); }
  int32_t folder_owner_entry_folder(int32_t i) const override {
    return i >= 0 && i < static_cast<int32_t>(models_.count()) ? models_[i].folder() : -1;
  }
  int has_entries() const override { return 1; }
  int32_t isn_at(int32_t pos) const override { return models_isn_at(models_, pos); }
  int32_t pos_of(int32_t id) const override { return models_pos_of(models_, id); }
  // values[i]: MODEL*.
  void list_get(void** values, const uint8_t* items, int32_t count) override;
  MODEL_VEC& models() { return models_; }
  // Refreshes the header's count and models size from the vector.
  void refresh_hdr();
  // Section 19: the models block and the folder list, kind 19, empty key;
  // *out_size := the models' stored size (header word 16). 1 success.
  int save(SECTION_APP& app, int32_t* out_size);
  // Reads header count models of header word 16 bytes (and the folder
  // list); a damaged block leaves the vector as it was. 1 success.
  int load(SECTION_APP& app);

 private:
  MODEL_VEC models_;
};

// Components: the vector, numbered by 0-based index.
class COMP_REPOS : public REPOS {
 public:
  using ILLEGAL_BOUNDERY = VEC_TMPL<QUARN_COMP>::ILLEGAL_BOUNDERY;
  COMP_REPOS() : REPOS(REPOS_KIND_COMPS, 18, COMP_ENTRY_SIZE) {}
  int32_t folder_owner_count() const override { return count(); }
  int32_t folder_owner_entry_folder(int32_t i) const override {
    return loaded_ && i >= 0 && i < static_cast<int32_t>(comps_.count()) ? comps_[i].folder() : -1;
  }
  ~COMP_REPOS() override;
  int has_entries() const override { return 1; }
  // Negative i unchanged; none or i >= count: -1; else the id of component i.
  int32_t isn_at(int32_t i) const override;
  // id > 0: index of the first with it, -2 when none; -2: -2; else -1.
  int32_t pos_of(int32_t id) const override;
  QUARN_COMP* comp_at(int32_t index);
  int32_t count() const { return loaded_ ? static_cast<int32_t>(comps_.count()) : 0; }
  // Splices the vector (when loaded); the component now at position gets
  // state 'M'; the header count follows the vector.
  void splice(int32_t position, int32_t removed, int32_t inserted);
  // Clears the global table's slots of the components inside it, then
  // removes every component.
  void clear(SECTION_APP* app);
  int loaded() const { return loaded_; }
  void set_loaded(int v) { loaded_ = v; }
  // The components writer and reader (section 18): 0 when not loaded.
  int save(SECTION_APP& app, int32_t* out_size);
  int load(SECTION_APP& app, int32_t size);
  VEC_TMPL<QUARN_COMP>& vec() { return comps_; }

 private:
  VEC_TMPL<QUARN_COMP> comps_;
  int loaded_ = 1;
  void* extra_ = nullptr;
};
