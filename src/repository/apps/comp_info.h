// A component as the application table works with it: the stored component
// record taken apart into its texts, its published items (grouped by kind,
// models to menus) and its environment items, with the lookups from public
// numbers to object numbers and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/core/containers.h"
#include "props/pack/prop_values.h"
#include "settings/comp_env.h"

class QUARN_COMP;

// One published item: the object's number in the component's application
// (0 until bound, or when its name is not found), the public id, and where
// its three texts (public name, remark, help key) lie in the text pool.
struct QUARN_COMP_ITEM {
  uint32_t obj = 0;
  uint32_t id = 0;
  uint32_t text_pos = 0;
  uint32_t remark_len = 0;
  uint32_t help_key_len = 0;
  uint32_t name_len = 0;
};

// Environment items (settings/comp_env.h): the setting's number (kind), its
// value text in the environment pool.

// Kinds of published items (the repositories' kind numbers).
enum : int32_t { COMP_KIND_MODEL = 1, COMP_KIND_FILE, COMP_KIND_PRG, COMP_KIND_HLP, COMP_KIND_RGHT, COMP_KIND_EVNT };

// The nine component texts, in pool order.
enum COMP_TEXT : int32_t {
  COMP_TEXT_DEF_PATH = 0,
  COMP_TEXT_APPLFILE,
  COMP_TEXT_APPLDB,
  COMP_TEXT_HLPFILE,
  COMP_TEXT_HLPKEY,
  COMP_TEXT_APPREFIX,
  COMP_TEXT_CLRFILE,
  COMP_TEXT_FNTFILE,
  COMP_TEXT_CTL_TABLE,
  COMP_TEXTS
};

class COMP_INFO {
 public:
  using ITEMS = VEC_TMPL<QUARN_COMP_ITEM>;
  using ENVS = VEC_TMPL<COMP_ENV_ITEM>;

  COMP_INFO() = default;
  COMP_INFO(const COMP_INFO&) = delete;
  COMP_INFO& operator=(const COMP_INFO&) = delete;

  // Size of the stored record.
  int32_t record_size() const;
  // Writes record_size() bytes; returns the position behind them.
  uint8_t* record_write(uint8_t* out) const;
  // Takes a stored record of at most len bytes apart: the bytes used, or -1
  // when they do not hold a whole, consistent record (the object is then
  // left empty).
  int32_t record_read(const uint8_t* in, std::size_t len);
  // The stored record of a component of the repository.
  int32_t read_from(const QUARN_COMP& comp);

  // Published items of kind 1..6 (0 for other kinds); the index in the item
  // vector of the n-th (0-based) item of a kind.
  int32_t kind_count(int32_t kind) const;
  int32_t kind_start(int32_t kind, int32_t n) const;
  // n 1-based; 0 when n is 0 or beyond the kind's count.
  uint32_t item_obj(int32_t kind, int32_t n) const;
  uint32_t item_id(int32_t kind, int32_t n) const;
  // Scans of the kind's items (the first match wins); 0 when none.
  uint32_t obj_by_id(int32_t kind, uint32_t id) const;
  uint32_t id_by_obj(int32_t kind, uint32_t obj) const;
  int32_t pos_by_obj(int32_t kind, uint32_t obj) const;
  int32_t pos_by_id(int32_t kind, uint32_t id) const;
  // The n-th (0-based) item's public name into buf (size n_buf, NUL
  // terminated); its length.
  int32_t item_name(int32_t kind, int32_t n, char* buf, std::size_t n_buf) const;
  std::string item_name(int32_t kind, int32_t n) const;
  // 1 and the index in the item vector when an item of the kind has exactly
  // this public name.
  int item_find(const char* name, int32_t kind, int32_t* index) const;
  // Binds every published item, kinds in order: lookup(kind, name) gives the
  // object number in the component's application (0 when none).
  void resolve_items(const std::function<uint32_t(int32_t kind, const std::string& name)>& lookup);
  // Moves the published items to the withdrawn list: every lookup gives 0,
  // the texts stay in the pool.
  void withdraw_items();

  // A published item of kind k appended behind the kind's items (builder and
  // tests), with its texts; returns its index in the item vector.
  int32_t item_add(int32_t kind, uint32_t id, const char* name, const char* remark = "", const char* help_key = "");
  // An environment item appended.
  void env_add(uint32_t setting, const char* value);

  std::string text(COMP_TEXT t) const;
  // Replaces a text inside the pool (cut to its limit); the items' text
  // positions move with it.
  void set_text(COMP_TEXT t, const char* value);
  static uint32_t text_limit(COMP_TEXT t);
  std::string app_file() const { return text(COMP_TEXT_APPLFILE); }
  void set_app_file(const char* v) { set_text(COMP_TEXT_APPLFILE, v); }
  std::string app_db() const { return text(COMP_TEXT_APPLDB); }
  void set_app_db(const char* v) { set_text(COMP_TEXT_APPLDB, v); }
  std::string app_prefix() const { return text(COMP_TEXT_APPREFIX); }
  std::string ctl_table_name() const { return text(COMP_TEXT_CTL_TABLE); }
  // "CLRFILE": a non-empty name that does not exist is reported.
  void set_color_file(const char* v);

  int32_t env_count() const { return static_cast<int32_t>(envs_.count()); }
  int32_t env_setting(int32_t i) const { return envs_[static_cast<uint32_t>(i)].kind; }
  std::string env_value(int32_t i) const;

  uint32_t id = 0;
  std::string name;
  std::string description;
  uint8_t state = 0;
  uint32_t immediate = 0;
  uint32_t folder = 0;
  uint32_t further = 0;
  COMP_REF refs[4] = {{0, COMP_OWN}, {0, COMP_OWN}, {0, COMP_OWN}, {0, COMP_OWN}};
  uint32_t id_counter = 0;
  std::string comp_id;  // "COMPID", at most 19
  uint32_t flat = 0;
  uint32_t color_flag = 0;
  uint32_t font_flag = 0;
  std::string version;  // "VRSN", at most 7
  uint32_t dynamic = 0;

  const ITEMS& items() const { return items_; }
  const ITEMS& withdrawn() const { return withdrawn_; }
  const std::string& pool() const { return pool_; }

 private:
  void clear();
  uint32_t text_offset(COMP_TEXT t) const;
  uint32_t texts_size() const;
  uint32_t lens_[COMP_TEXTS] = {};
  uint32_t counts_[6] = {};
  uint32_t scratch_[6] = {};
  std::string pool_;
  std::string env_pool_;
  ITEMS items_;
  ITEMS withdrawn_;
  ENVS envs_;
};

// Component error report: the activity log as an error and, outside
// background mode, a "Component Error" box (APPS_WINDOW_SERVICES::error_box).
void comp_error(const char* text);
// 1 when the two files differ (names without a directory are taken in the
// current directory; compared without regard to case).
int comp_paths_differ(const char* a, const char* b);
// FILE_RESULT of a stat; a missing file (3) is reported "File not found : ".
int comp_file_check(const char* name);
