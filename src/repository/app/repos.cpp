// The application repositories: header blocks, numbering, flag stack,
// bookmarks and the entry accessors of each kind.
#include "repository/app/repos.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "props/list/prop_list.h"
#include "repository/app/sections.h"

namespace {

int32_t get32(const uint8_t* p) { return bytes::get_le32s(p); }
void put32(uint8_t* p, int32_t v) { bytes::put_le32(p, static_cast<uint32_t>(v)); }

void text_set(uint8_t* field, int32_t room, const char* text, uint8_t pad) {
  const std::size_t n = text ? std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(room)) : 0;
  std::memset(field, pad, static_cast<std::size_t>(room));
  if (n) std::memcpy(field, text, n);
}

// Positions to list: items given (24 bytes each, id first) map through
// pos_of, else position i + 1.
int32_t listed_pos(const REPOS& r, const uint8_t* items, int32_t i) {
  return items ? r.pos_of(get32(items + 24 * i)) : i + 1;
}

int32_t items_of_count(const MENU* m) { return m->items ? std::max(0, m->item_count()) : 0; }

}  // namespace

int32_t app_record_word(const APP_RECORD& rec, int32_t offset) { return get32(rec.bytes + offset); }
void app_record_word_set(APP_RECORD& rec, int32_t offset, int32_t value) { put32(rec.bytes + offset, value); }

void repos_hdr_write(const REPOS_HDR& h, uint8_t out[REPOS_HDR_SIZE]) {
  put32(out + 0, h.count);
  put32(out + 4, h.last_id);
  put32(out + 8, h.folder_count);
  put32(out + 12, h.last_folder_id);
  put32(out + 16, h.models_size);
  put32(out + 20, h.folders_size);
  put32(out + 24, h.letters_size);
  for (int i = 0; i < 4; ++i) {
    put32(out + 28 + 8 * i, h.keys[i].obj);
    put32(out + 32 + 8 * i, h.keys[i].comp);
  }
}

void repos_hdr_read(REPOS_HDR* h, const uint8_t in[REPOS_HDR_SIZE]) {
  h->count = get32(in + 0);
  h->last_id = get32(in + 4);
  h->folder_count = get32(in + 8);
  h->last_folder_id = get32(in + 12);
  h->models_size = get32(in + 16);
  h->folders_size = get32(in + 20);
  h->letters_size = get32(in + 24);
  for (int i = 0; i < 4; ++i) {
    h->keys[i].obj = get32(in + 28 + 8 * i);
    h->keys[i].comp = get32(in + 32 + 8 * i);
  }
}

int32_t repos_pos_of_id(const void* array, int32_t count, int32_t record_size, int32_t id) {
  if (!array || id == 0) return 0;
  const auto* p = static_cast<const uint8_t*>(array);
  for (int32_t i = 0; i < count; ++i)
    if (get32(p + static_cast<std::size_t>(i) * static_cast<std::size_t>(record_size)) == id) return i + 1;
  return 0;
}

int32_t repos_isn_at_pos(const void* array, int32_t count, int32_t record_size, int32_t pos) {
  if (!array || pos < 1 || pos > count) return 0;
  return get32(static_cast<const uint8_t*>(array) + static_cast<std::size_t>(pos - 1) * static_cast<std::size_t>(record_size));
}

// ---- entries ----

int32_t TASK_REC::id() const { return get32(image + PRG_ID_AT); }
void TASK_REC::set_id(int32_t v) { put32(image + PRG_ID_AT, v); }
int32_t TASK_REC::task_id() const { return get32(image + TASK_ID_AT); }
uint32_t TASK_REC::flags() const { return bytes::get_le32(image + FLAGS_AT); }
void TASK_REC::set_flags(uint32_t f) { bytes::put_le32(image + FLAGS_AT, f); }
int32_t TASK_REC::letters_len() const { return get32(image + LETTERS_LEN_AT); }
void TASK_REC::set_letters_len(int32_t n) { put32(image + LETTERS_LEN_AT, n); }
void TASK_REC::set_name(const char* text) { text_set(image + NAME_AT, NAME_LEN, text, ' '); }
void TASK_REC::set_letters(const uint8_t* b, int32_t n) {
  free_letters();
  if (n > 0) letters = static_cast<uint8_t*>(mem_dup(n, b));
  set_letters_len(n > 0 ? n : 0);
}
void TASK_REC::free_letters() {
  mem_release(letters);
  letters = nullptr;
}

int32_t HELP_ENTRY::id() const { return get32(image + ID_AT); }
void HELP_ENTRY::set_id(int32_t v) { put32(image + ID_AT, v); }
int32_t HELP_ENTRY::props_size() const { return get32(image + PROPS_SIZE_AT); }
void HELP_ENTRY::set_props_size(int32_t n) { put32(image + PROPS_SIZE_AT, n); }
int32_t HELP_ENTRY::folder() const { return get32(image + FOLDER_AT); }
void HELP_ENTRY::set_folder(int32_t v) { put32(image + FOLDER_AT, v); }
void HELP_ENTRY::set_name(const char* text) { text_set(image + NAME_AT, NAME_LEN, text, ' '); }

int32_t RIGHT_ENTRY::id() const { return get32(image + ID_AT); }
void RIGHT_ENTRY::set_id(int32_t v) { put32(image + ID_AT, v); }
int32_t RIGHT_ENTRY::folder() const { return get32(image + FOLDER_AT); }
void RIGHT_ENTRY::set_folder(int32_t v) { put32(image + FOLDER_AT, v); }
void RIGHT_ENTRY::set_name(const char* text) { text_set(image + NAME_AT, NAME_LEN, text, ' '); }
void RIGHT_ENTRY::set_key(const char* text) { text_set(image + KEY_AT, KEY_LEN, text, ' '); }

int32_t MENU_ITEM::id() const { return get32(image + ID_AT); }
void MENU_ITEM::set_id(int32_t v) { put32(image + ID_AT, v); }
int32_t MENU_ITEM::extra_len() const { return get32(image + EXTRA_LEN_AT); }
int32_t MENU_ITEM::text(char* out, int32_t room) const {
  if (room <= 0) return 0;
  const int64_t at = get32(image + CAPTION_AT);
  int64_t n = get32(image + CAPTION_AT + 4);
  if (at < 0 || n < 0 || !extra || at + n > extra_len()) n = 0;
  n = std::min<int64_t>(n, room - 1);
  if (n > 0) std::memcpy(out, extra + at, static_cast<std::size_t>(n));
  out[n] = 0;
  return static_cast<int32_t>(n);
}
void MENU_ITEM::set_text(const char* t) {
  const auto n = static_cast<int32_t>(t ? std::strlen(t) : 0);
  set_extra(reinterpret_cast<const uint8_t*>(t), n);
  for (int32_t at : {NAME_AT, CAPTION_AT}) {
    put32(image + at, 0);
    put32(image + at + 4, n);
  }
}
void MENU_ITEM::set_ref(int32_t at, int32_t obj, int32_t comp) {
  put32(image + at, obj);
  put32(image + at + 4, comp);
}
int32_t MENU_ITEM::ref_obj(int32_t at) const { return get32(image + at); }
int32_t MENU_ITEM::ref_comp(int32_t at) const { return get32(image + at + 4); }
void MENU_ITEM::set_extra(const uint8_t* b, int32_t n) {
  mem_release(extra);
  extra = n > 0 ? static_cast<uint8_t*>(mem_dup(n, b)) : nullptr;
  put32(image + EXTRA_LEN_AT, n > 0 ? n : 0);
}

int32_t MENU::item_count() const { return get32(header + ITEM_COUNT_AT); }
int32_t MENU::row_count() const { return get32(header + ROW_COUNT_AT); }

MENU* menu_new() { return new MENU(); }

void menu_free(MENU* m) {
  if (!m) return;
  const int32_t n = items_of_count(m);
  for (int32_t i = 0; i < n; ++i) {
    mem_release(m->items[i].extra);
    menu_free(m->items[i].sub);
  }
  delete[] m->items;
  mem_release(m->rows);
  delete m;
}

MENU_ITEM* menu_items_set(MENU* m, int32_t n) {
  const int32_t old = items_of_count(m);
  for (int32_t i = 0; i < old; ++i) {
    mem_release(m->items[i].extra);
    menu_free(m->items[i].sub);
  }
  delete[] m->items;
  m->items = n > 0 ? new MENU_ITEM[static_cast<std::size_t>(n)]() : nullptr;
  for (int32_t i = 0; i < n; ++i) m->items[i].owner = m;
  put32(m->header + MENU::ITEM_COUNT_AT, n > 0 ? n : 0);
  return m->items;
}

void menu_rows_set(MENU* m, const uint8_t* rows, int32_t n) {
  mem_release(m->rows);
  m->rows = n > 0 ? static_cast<uint8_t*>(mem_dup(n * MENU_ROW_SIZE, rows)) : nullptr;
  put32(m->header + MENU::ROW_COUNT_AT, n > 0 ? n : 0);
}

void menu_item_set_sub(MENU_ITEM* item, MENU* sub) {
  menu_free(item->sub);
  item->sub = sub;
  item->image[MENU_ITEM::TYPE_AT] = sub ? MENU_ITEM::TYPE_SUBMENU : 0;
}

// ---- components ----

QUARN_COMP::~QUARN_COMP() { clear(); }

void QUARN_COMP::clear() {
  mem_release(stored_);
  stored_ = nullptr;
  stored_len_ = 0;
  id_ = 0;
  state_ = 0;
}

int32_t QUARN_COMP::record_size() const { return stored_len_; }

int32_t QUARN_COMP::folder() const { return stored_len_ >= 21 ? get32(stored_ + 17) : 0; }
void QUARN_COMP::set_folder(int32_t id) {
  if (stored_len_ >= 21) put32(stored_ + 17, id);
}

// After the detail's two size words (detail.cpp).
constexpr int DSRC_FOLDER_AT = 8;
int32_t dsrc_folder(const DSRC_DEF* def) { return get32(def->reserved166 + DSRC_FOLDER_AT); }
void dsrc_folder_set(DSRC_DEF* def, int32_t id) { put32(def->reserved166 + DSRC_FOLDER_AT, id); }

int32_t FILE_REPOS::folder_owner_entry_folder(int32_t p) const {
  return defs_ && p >= 1 && p <= held() ? dsrc_folder(&defs_[p]) : -1;
}

uint8_t* QUARN_COMP::record_write(uint8_t* out) const {
  if (stored_len_ == 0) return out;
  std::memcpy(out, stored_, static_cast<std::size_t>(stored_len_));
  out[12] = state_;
  return out + stored_len_;
}

int32_t QUARN_COMP::record_length(const uint8_t* in, std::size_t len) {
  // Every length is checked before the bytes it names are touched.
  uint64_t pos = 0;
  auto word = [&](uint64_t at, uint32_t* v) {
    if (at + 4 > len) return false;
    *v = bytes::get_le32(in + at);
    return true;
  };
  uint32_t n = 0, d = 0, c = 0, v = 0;
  if (!word(4, &n) || !word(8, &d) || n > 30 || d > 512) return -1;
  pos = 61 + n + d;
  if (!word(pos, &c) || c > 19) return -1;
  pos += 4 + c;
  // flat, colour and font flags; seven text lengths; the font-file length;
  // the control-table length, six item counts, the environment count.
  uint32_t w[19];
  for (int i = 0; i < 19; ++i)
    if (!word(pos + 4 * static_cast<uint64_t>(i), &w[i])) return -1;
  pos += 76;
  uint64_t text_pool = 0;
  for (int i = 3; i < 12; ++i) {
    if (w[i] > 512) return -1;
    text_pool += w[i];
  }
  uint64_t items = 0;
  for (int i = 12; i < 18; ++i) items += w[i];
  const uint64_t envs = w[18];
  if (items > 100000 || envs > 100000) return -1;
  if (!word(pos, &v) || v > 7) return -1;
  pos += 4 + v;
  const uint64_t items_at = pos;
  pos += 24 * items;
  const uint64_t envs_at = pos;
  pos += 12 * envs;
  if (pos > len) return -1;
  for (uint64_t i = 0; i < items; ++i) {
    const uint8_t* it = in + items_at + 24 * i;
    const uint32_t r = bytes::get_le32(it + 12), h = bytes::get_le32(it + 16), p = bytes::get_le32(it + 20);
    if (r > 70 || h > 128 || p > 30) return -1;
    text_pool += static_cast<uint64_t>(r) + h + p;
  }
  uint64_t env_pool = 0;
  for (uint64_t i = 0; i < envs; ++i) {
    const uint32_t l = bytes::get_le32(in + envs_at + 12 * i + 8);
    if (l > 4096) return -1;
    env_pool += l;
  }
  pos += text_pool + env_pool;
  if (pos > len || pos > 0x7fffffff) return -1;
  return static_cast<int32_t>(pos);
}

int32_t QUARN_COMP::record_read(const uint8_t* in, std::size_t len) {
  clear();
  const int32_t n = record_length(in, len);
  if (n < 0) return -1;
  stored_ = static_cast<uint8_t*>(mem_dup(n, in));
  stored_len_ = n;
  id_ = bytes::get_le32s(in);
  state_ = in[12];
  return n;
}

void QUARN_COMP::make(int32_t id, const char* name, const char* description) {
  const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(std::strlen(name), 30));
  const uint32_t d = static_cast<uint32_t>(std::min<std::size_t>(std::strlen(description), 512));
  std::vector<uint8_t> r(61 + n + d + 84, 0);
  bytes::put_le32(r.data(), static_cast<uint32_t>(id));
  bytes::put_le32(r.data() + 4, n);
  bytes::put_le32(r.data() + 8, d);
  for (int i = 0; i < 4; ++i) put32(r.data() + 29 + 8 * i, -1);  // component -1 of each reference
  std::memcpy(r.data() + 61, name, n);
  std::memcpy(r.data() + 61 + n, description, d);
  record_read(r.data(), r.size());
}

// ---- REPOS ----

namespace {

std::atomic<uint64_t> g_repos_serial{0};

}  // namespace

namespace {

// Above 0 while the thread's levels are the application open's.
thread_local int t_app_levels = 0;

// The calling thread's (its context's) levels, by repository serial.
std::unordered_map<uint64_t, REPOS::LEVELS>& thread_levels() {
  thread_local std::unordered_map<uint64_t, REPOS::LEVELS> levels;
  return levels;
}

}  // namespace

REPOS::REPOS(int32_t kind, int32_t section, int32_t entry_size)
    : kind_(kind), section_(section), entry_size_(entry_size), serial_(++g_repos_serial) {
  for (auto& k : hdr_.keys) k = COMP_REF{0, -1};
  key5_ = COMP_REF{0, -1};
}

REPOS::~REPOS() {
  // The menu headers' work copy goes with its repository.
  mem_release(menu_hdr_work);
  thread_levels().erase(serial_);
}

REPOS_APP_LEVELS::REPOS_APP_LEVELS() { ++t_app_levels; }
REPOS_APP_LEVELS::~REPOS_APP_LEVELS() { --t_app_levels; }

REPOS::LEVELS& REPOS::levels() const {
  if (t_app_levels > 0) return const_cast<LEVELS&>(app_levels_);
  return thread_levels()[serial_];
}

REPOS::LEVELS* REPOS::levels_if() const {
  if (t_app_levels > 0) return const_cast<LEVELS*>(&app_levels_);
  auto& all = thread_levels();
  const auto it = all.find(serial_);
  return it == all.end() ? nullptr : &it->second;
}

void REPOS::levels_drop_if_empty() const {
  if (t_app_levels > 0) return;
  const LEVELS* l = levels_if();
  if (l && l->snapshot_id == 0 && l->flags.empty() && l->bookmarks.empty()) thread_levels().erase(serial_);
}

uint32_t REPOS::snapshot_id() const {
  const LEVELS* l = levels_if();
  return l ? l->snapshot_id : 0;
}

void REPOS::set_snapshot_id(uint32_t id) {
  if (id != 0) {
    levels().snapshot_id = id;
  } else if (LEVELS* l = levels_if()) {
    l->snapshot_id = 0;
    levels_drop_if_empty();
  }
}

void REPOS::list_get(void** values, const uint8_t*, int32_t) {
  if (values) values[0] = nullptr;
}

void REPOS::set_kind(int32_t kind, int single) {
  kind_ = kind;
  if (single) set_single(single);
}

void REPOS::set_single(int single) {
  single_ = single;
  if (single) section_ = SECT_PROGRAM;
}

void REPOS::flags_set(int32_t bits) {
  if (LEVELS* l = levels_if(); l && !l->flags.empty()) l->flags.back() |= bits;
}
void REPOS::flags_clear(int32_t bits) {
  if (LEVELS* l = levels_if(); l && !l->flags.empty()) l->flags.back() &= ~bits;
}
int REPOS::flags_test(int32_t bits) const {
  const LEVELS* l = levels_if();
  return l && !l->flags.empty() && (l->flags.back() & bits) != 0;
}

int32_t REPOS::flags_depth() const {
  const LEVELS* l = levels_if();
  return l ? static_cast<int32_t>(l->flags.size()) : 0;
}

void REPOS::flags_push(int32_t word) {
  levels().flags.push_back(word);
  ++levels_total_;
}

int32_t REPOS::flags_pop() {
  LEVELS* l = levels_if();
  if (!l || l->flags.empty()) return 0;
  const int32_t w = l->flags.back();
  l->flags.pop_back();
  --levels_total_;
  levels_drop_if_empty();
  return w;
}

void REPOS::bookmark_push(int32_t id, int32_t pos) {
  levels().bookmarks.push_back(BOOKMARK{id, pos});
  ++bookmarks_total_;
}

bool REPOS::bookmark_pop(BOOKMARK* out) {
  LEVELS* l = levels_if();
  if (!l || l->bookmarks.empty()) return false;
  *out = l->bookmarks.back();
  l->bookmarks.pop_back();
  --bookmarks_total_;
  levels_drop_if_empty();
  return true;
}

int32_t REPOS::bookmark_count() const {
  const LEVELS* l = levels_if();
  return l ? static_cast<int32_t>(l->bookmarks.size()) : 0;
}

// ---- files ----

FILE_REPOS::~FILE_REPOS() { release(); }

int32_t FILE_REPOS::isn_at(int32_t pos) const {
  if (!defs_ || pos < 1 || pos > held()) return 0;
  return static_cast<int32_t>(defs_[pos].number);
}

int32_t FILE_REPOS::pos_of(int32_t id) const {
  if (!defs_ || id == 0) return 0;
  for (int32_t i = 1; i <= held(); ++i)
    if (static_cast<int32_t>(defs_[i].number) == id) return i;
  return 0;
}

void FILE_REPOS::list_get(void** values, const uint8_t* items, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    char* text = static_cast<char*>(mem_zalloc(128));
    const int32_t p = listed_pos(*this, items, i);
    if (defs_ && p >= 1 && p <= held()) {
      const DSRC_DEF& d = defs_[p];
      const int32_t n = std::min<int32_t>(d.name_len, 127);
      if (d.texts && n > 0) std::memcpy(text, d.texts, static_cast<std::size_t>(n));
    }
    values[i] = text;
  }
}

DSRC_DEF* FILE_REPOS::entry(int32_t n) {
  if (n < 0 || n > held()) n = held();
  return defs_ ? defs_ + n : nullptr;
}

DSRC_DEF* FILE_REPOS::alloc(int32_t count) {
  release();
  defs_ = new DSRC_DEF[static_cast<std::size_t>(count) + 1]();
  allocated_ = count;
  hdr_.count = count;
  return defs_;
}

void FILE_REPOS::release() {
  if (!defs_) return;
  for (int32_t i = 0; i <= allocated_; ++i) dsrc_def_free(&defs_[i], 0);
  delete[] defs_;
  defs_ = nullptr;
  allocated_ = 0;
}

// ---- the array repositories ----

template <class T>
int32_t ARRAY_REPOS<T>::isn_at(int32_t pos) const {
  if (!items_ || pos < 1 || pos > held()) return 0;
  return bytes::get_le32s(reinterpret_cast<const uint8_t*>(&items_[pos - 1]));
}

template <class T>
int32_t ARRAY_REPOS<T>::pos_of(int32_t id) const {
  if (!items_ || id == 0) return 0;
  for (int32_t i = 0; i < held(); ++i)
    if (bytes::get_le32s(reinterpret_cast<const uint8_t*>(&items_[i])) == id) return i + 1;
  return 0;
}

template <class T>
T* ARRAY_REPOS<T>::alloc(int32_t count) {
  release();
  items_ = new T[static_cast<std::size_t>(count) + 1]();  // one past the end: the clamped position
  allocated_ = count;
  hdr_.count = count;
  return items_;
}

namespace {
void entry_free(TASK_REC& r) { r.free_letters(); }
void entry_free(HELP_ENTRY& h) { help_props_free(&h); }
void entry_free(MENU*& m) {
  menu_free(m);
  m = nullptr;
}
template <class T>
void entry_free(T&) {}
}  // namespace

template <class T>
void ARRAY_REPOS<T>::release() {
  if (!items_) return;
  for (int32_t i = 0; i <= allocated_; ++i) entry_free(items_[i]);
  delete[] items_;
  items_ = nullptr;
  allocated_ = 0;
}

template class ARRAY_REPOS<TASK_REC>;
template class ARRAY_REPOS<HELP_ENTRY>;
template class ARRAY_REPOS<RIGHT_ENTRY>;
template class ARRAY_REPOS<MENU*>;
template class ARRAY_REPOS<APP_HDR>;

void PRG_REPOS::list_get(void** values, const uint8_t* items, int32_t count) {
  int32_t j = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = listed_pos(*this, items, i);
    if (p == 0 || !items_ || p > held()) continue;
    values[j++] = items_[p - 1].image + TASK_REC::NAME_AT;
  }
}

void HELP_REPOS::list_get(void** values, const uint8_t* items, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = listed_pos(*this, items, i);
    values[i] = (items_ && p >= 1 && p <= held()) ? &items_[p - 1] : nullptr;
  }
}

void RIGHT_REPOS::list_get(void** values, const uint8_t* items, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = listed_pos(*this, items, i);
    values[i] = (items_ && p >= 1 && p <= held()) ? items_[p - 1].image + 4 : nullptr;
  }
}

void MODELS_REPOS::list_get(void** values, const uint8_t* items, int32_t count) {
  std::vector<int32_t> ids;
  if (items) {
    ids.resize(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) ids[static_cast<std::size_t>(i)] = get32(items + 24 * i);
  }
  models_list_get(models_, items ? ids.data() : nullptr, reinterpret_cast<MODEL**>(values), count);
}

void MODELS_REPOS::refresh_hdr() {
  hdr_.count = static_cast<int32_t>(models_.count());
  hdr_.models_size = models_size(models_);
}

// ---- components ----

COMP_REPOS::~COMP_REPOS() { comps_.splice(0, comps_.count(), 0); }

int32_t COMP_REPOS::isn_at(int32_t i) const {
  if (i < 0) return i;
  if (!loaded_ || i >= static_cast<int32_t>(comps_.count())) return -1;
  return comps_[i].id();
}

int32_t COMP_REPOS::pos_of(int32_t id) const {
  if (id == -2) return -2;
  if (id <= 0) return -1;
  if (loaded_)
    for (uint32_t i = 0; i < comps_.count(); ++i)
      if (comps_[i].id() == id) return static_cast<int32_t>(i);
  return -2;
}

QUARN_COMP* COMP_REPOS::comp_at(int32_t index) {
  if (!loaded_) return nullptr;
  return comps_.at(index);
}

void COMP_REPOS::splice(int32_t position, int32_t removed, int32_t inserted) {
  if (!loaded_) return;
  comps_.splice(static_cast<uint32_t>(position), static_cast<uint32_t>(removed), static_cast<uint32_t>(inserted));
  if (comps_.count() != 0 && static_cast<uint32_t>(position) < comps_.count())
    comps_[position].set_state(QUARN_COMP::STATE_PLACED);
  hdr_.count = static_cast<int32_t>(comps_.count());
}

void COMP_REPOS::clear(SECTION_APP* app) {
  if (app && app->comp_table) {
    auto& slots = app->comp_table->slots;
    for (uint32_t i = 0; i < comps_.count(); ++i) {
      const int32_t g = comps_[i].comp_index();
      if (g >= 0 && static_cast<std::size_t>(g) < slots.size()) slots[static_cast<std::size_t>(g)] = nullptr;
    }
  }
  comps_.splice(0, comps_.count(), 0);
  hdr_.count = 0;
}
