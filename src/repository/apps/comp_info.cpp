// Components: the stored record taken apart and written back field by field,
// the text pool kept in step with the items' text positions, the lookups.
#include "repository/apps/comp_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/hooks/flwmtr.h"
#include "base/text/char_tables.h"
#include "repository/app/repos.h"
#include "repository/apps/ctl_app.h"

namespace {

// Turns a stored component record into a component's fields and back, and answers lookups on its
// published items and environment values. record_read fills the object from bytes and record_write
// puts the same layout out again, so a field added to one must be added to the other and to
// record_size. Items sit in one vector grouped by kind, with counts_ giving the group borders, and
// their texts lie in pool_ behind the nine component texts. Names are therefore read through
// positions, and set_text shifts those positions whenever a component text changes length. The
// free functions report errors, compare file names and test for files.
constexpr uint32_t NAME_MAX_LEN = 30;
constexpr uint32_t DESC_MAX_LEN = 512;
constexpr uint32_t COMPID_MAX_LEN = 19;
constexpr uint32_t VERSION_MAX_LEN = 7;
constexpr uint32_t REMARK_MAX_LEN = 70;
constexpr uint32_t HELP_KEY_MAX_LEN = 128;
constexpr uint32_t ITEMS_MAX = 100000;
constexpr uint32_t ENV_VALUE_MAX_LEN = 4096;

// A bounded reader over the stored bytes.
struct READER {
  const uint8_t* in;
  std::size_t len;
  std::size_t pos = 0;
  // Once false it stays false: every later read gives 0 or an empty text and moves nothing, so
  // callers can read several fields and test once.
  bool ok = true;
  uint32_t word() {
    // pos never passes len, so the subtraction cannot wrap, whereas pos + 4 could for huge values.
    if (!ok || len - pos < 4) {
      ok = false;
      return 0;
    }
    const uint32_t v = bytes::get_le32(in + pos);
    pos += 4;
    return v;
  }
  uint8_t byte() {
    if (!ok || pos >= len) {
      ok = false;
      return 0;
    }
    return in[pos++];
  }
  std::string text(uint32_t n) {
    if (!ok || len - pos < n) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(in + pos), n);
    pos += n;
    return s;
  }
};

uint8_t* put_word(uint8_t* p, uint32_t v) {
  bytes::put_le32(p, v);
  return p + 4;
}
uint8_t* put_text(uint8_t* p, const std::string& s) {
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

}  // namespace

// The largest length each component text may have. record_read rejects a longer one, while
// set_text cuts it.
uint32_t COMP_INFO::text_limit(COMP_TEXT t) {
  switch (t) {
    case COMP_TEXT_APPLDB: return 128;
    case COMP_TEXT_CLRFILE:
    case COMP_TEXT_FNTFILE:
    case COMP_TEXT_CTL_TABLE: return 260;
    default: return 261;
  }
}

// record_read starts from this state and comes back to it on every failure, so a half-read record
// is never left behind. dynamic is reset too, though the record does not hold it.
void COMP_INFO::clear() {
  id = 0;
  name.clear();
  description.clear();
  state = 0;
  immediate = folder = further = id_counter = flat = color_flag = font_flag = dynamic = 0;
  for (COMP_REF& r : refs) r = {0, COMP_OWN};
  comp_id.clear();
  version.clear();
  std::fill(std::begin(lens_), std::end(lens_), 0u);
  std::fill(std::begin(counts_), std::end(counts_), 0u);
  std::fill(std::begin(scratch_), std::end(scratch_), 0u);
  pool_.clear();
  env_pool_.clear();
  items_.splice(0, items_.count(), 0);
  withdrawn_.splice(0, withdrawn_.count(), 0);
  envs_.splice(0, envs_.count(), 0);
}

int32_t COMP_INFO::record_size() const {
  // 61 is the fixed head: three words, the state byte, three words, four references of 8 bytes and
  // the id counter (12 + 1 + 12 + 32 + 4). 76 is three flags, nine text lengths, six counts and
  // the environment count (12 + 36 + 24 + 4). The two single 4s are the lengths of comp_id and
  // version, so an empty component takes 145 bytes.
  const uint64_t n = 61 + name.size() + description.size() + 4 + comp_id.size() + 76 + 4 + version.size() +
                     24ull * (items_.count() != 0 ? items_.count() : withdrawn_.count()) + 12ull * envs_.count() + pool_.size() + env_pool_.size();
  return static_cast<int32_t>(n);
}

uint8_t* COMP_INFO::record_write(uint8_t* out) const {
  uint8_t* p = out;
  p = put_word(p, id);
  p = put_word(p, static_cast<uint32_t>(name.size()));
  p = put_word(p, static_cast<uint32_t>(description.size()));
  *p++ = state;
  p = put_word(p, immediate);
  p = put_word(p, folder);
  p = put_word(p, further);
  for (const COMP_REF& r : refs) {
    p = put_word(p, static_cast<uint32_t>(r.obj));
    p = put_word(p, static_cast<uint32_t>(r.comp));
  }
  p = put_word(p, id_counter);
  p = put_text(p, name);
  p = put_text(p, description);
  p = put_word(p, static_cast<uint32_t>(comp_id.size()));
  p = put_text(p, comp_id);
  p = put_word(p, flat);
  p = put_word(p, color_flag);
  p = put_word(p, font_flag);
  for (uint32_t l : lens_) p = put_word(p, l);
  // Withdrawn items are written as they were published: the pool keeps
  // their texts, and a record read back must account for every byte.
  const bool withdrawn = items_.count() == 0 && withdrawn_.count() != 0;
  const ITEMS& written = withdrawn ? withdrawn_ : items_;
  // scratch_ holds the counts withdraw_items saved. The zeros now in counts_ would not match the
  // item rows that follow.
  for (int k = 0; k < 6; ++k) p = put_word(p, withdrawn ? scratch_[k] : counts_[k]);
  p = put_word(p, static_cast<uint32_t>(envs_.count()));
  p = put_word(p, static_cast<uint32_t>(version.size()));
  p = put_text(p, version);
  for (uint32_t i = 0; i < written.count(); ++i) {
    const QUARN_COMP_ITEM& it = written[i];
    p = put_word(p, it.obj);
    p = put_word(p, it.id);
    p = put_word(p, it.text_pos);
    p = put_word(p, it.remark_len);
    p = put_word(p, it.help_key_len);
    p = put_word(p, it.name_len);
  }
  for (uint32_t i = 0; i < envs_.count(); ++i) {
    p = put_word(p, static_cast<uint32_t>(envs_[i].kind));
    p = put_word(p, static_cast<uint32_t>(envs_[i].offset));
    p = put_word(p, static_cast<uint32_t>(envs_[i].length));
  }
  p = put_text(p, pool_);
  p = put_text(p, env_pool_);
  return p;
}

int32_t COMP_INFO::record_read(const uint8_t* in, std::size_t len) {
  clear();
  READER r{in, len};
  id = r.word();
  const uint32_t n = r.word(), d = r.word();
  // The lengths are checked here although the texts come later: with ok false, text() returns at
  // once and an oversized length allocates nothing.
  if (n > NAME_MAX_LEN || d > DESC_MAX_LEN) r.ok = false;
  state = r.byte();
  immediate = r.word();
  folder = r.word();
  further = r.word();
  for (COMP_REF& ref : refs) {
    ref.obj = static_cast<int32_t>(r.word());
    ref.comp = static_cast<int32_t>(r.word());
  }
  id_counter = r.word();
  name = r.text(n);
  description = r.text(d);
  const uint32_t c = r.word();
  if (c > COMPID_MAX_LEN) r.ok = false;
  comp_id = r.text(c);
  flat = r.word();
  color_flag = r.word();
  font_flag = r.word();
  uint64_t texts = 0;
  for (int i = 0; i < COMP_TEXTS; ++i) {
    lens_[i] = r.word();
    if (lens_[i] > text_limit(static_cast<COMP_TEXT>(i))) r.ok = false;
    texts += lens_[i];
  }
  // Summed in 64 bits, since six 32-bit counts could wrap to a small total and pass the limit
  // below.
  uint64_t item_count = 0;
  for (uint32_t& k : counts_) {
    k = r.word();
    item_count += k;
  }
  const uint32_t env_count = r.word();
  if (item_count > ITEMS_MAX || env_count > ITEMS_MAX) r.ok = false;
  const uint32_t v = r.word();
  if (v > VERSION_MAX_LEN) r.ok = false;
  version = r.text(v);
  // The rows must fit in the bytes left before the vector is made that large. With 100 bytes left,
  // 100 / 24 allows 4 items, and a count of 5 is refused.
  if (!r.ok || (len - r.pos) / 24 < item_count) {
    clear();
    return -1;
  }
  items_.splice(0, 0, static_cast<uint32_t>(item_count));
  uint64_t item_texts = 0;
  for (uint32_t i = 0; i < item_count; ++i) {
    QUARN_COMP_ITEM& it = items_[i];
    it.obj = r.word();
    it.id = r.word();
    it.text_pos = r.word();
    it.remark_len = r.word();
    it.help_key_len = r.word();
    it.name_len = r.word();
    if (it.remark_len > REMARK_MAX_LEN || it.help_key_len > HELP_KEY_MAX_LEN || it.name_len > NAME_MAX_LEN) r.ok = false;
    item_texts += static_cast<uint64_t>(it.remark_len) + it.help_key_len + it.name_len;
  }
  if (!r.ok || (len - r.pos) / 12 < env_count) {
    clear();
    return -1;
  }
  envs_.splice(0, 0, env_count);
  uint64_t env_size = 0;
  for (uint32_t i = 0; i < env_count; ++i) {
    envs_[i].kind = static_cast<int32_t>(r.word());
    const uint32_t off = r.word(), l = r.word();
    // Offsets and lengths are kept as signed numbers, so an offset above 0x7fffffff would turn
    // negative.
    if (off > 0x7fffffff || l > ENV_VALUE_MAX_LEN) r.ok = false;
    envs_[i].offset = static_cast<int32_t>(off);
    envs_[i].length = static_cast<int32_t>(l);
    env_size += l;
  }
  // The pool's size is not stored but follows from the lengths: the nine component texts plus
  // three texts for each item. A record whose lengths and pool disagree would shift the
  // environment pool read after it.
  const uint64_t pool_size = texts + item_texts;
  if (!r.ok || len - r.pos < pool_size + env_size) {
    clear();
    return -1;
  }
  pool_ = r.text(static_cast<uint32_t>(pool_size));
  env_pool_ = r.text(static_cast<uint32_t>(env_size));
  // Every item's texts and every value must lie inside its pool.
  for (uint32_t i = 0; i < items_.count(); ++i) {
    const QUARN_COMP_ITEM& it = items_[i];
    if (static_cast<uint64_t>(it.text_pos) + it.name_len + it.remark_len + it.help_key_len > pool_.size()) r.ok = false;
  }
  for (uint32_t i = 0; i < envs_.count(); ++i)
    if (static_cast<uint64_t>(envs_[i].offset) + static_cast<uint64_t>(envs_[i].length) > env_pool_.size()) r.ok = false;
  if (!r.ok) {
    clear();
    return -1;
  }
  // Bytes behind the record are not an error. The result tells the caller where the next data
  // starts.
  return static_cast<int32_t>(r.pos);
}

// Goes through a temporary byte copy, so the result shares no storage with comp and passes the
// same checks as any stored record. A size of 0 or less leaves the object empty.
int32_t COMP_INFO::read_from(const QUARN_COMP& comp) {
  const int32_t n = comp.record_size();
  if (n <= 0) {
    clear();
    return -1;
  }
  std::vector<uint8_t> bytes(static_cast<std::size_t>(n));
  comp.record_write(bytes.data());
  return record_read(bytes.data(), bytes.size());
}

int32_t COMP_INFO::kind_count(int32_t kind) const {
  return kind >= 1 && kind <= 6 ? static_cast<int32_t>(counts_[kind - 1]) : 0;
}

// Adds the counts of the kinds before this one. With 2 models and 3 files, item 1 of kind 3 is at
// 2 + 3 + 1 = 6. The result is not checked against the kind's count.
int32_t COMP_INFO::kind_start(int32_t kind, int32_t n) const {
  int32_t at = 0;
  for (int32_t k = 1; k < kind && k <= 6; ++k) at += static_cast<int32_t>(counts_[k - 1]);
  return at + n;
}

uint32_t COMP_INFO::item_obj(int32_t kind, int32_t n) const {
  // kind_count gives 0 for a kind outside 1 to 6, so this test also turns away unknown kinds
  // before the vector is indexed.
  if (n <= 0 || n > kind_count(kind)) return 0;
  return items_[static_cast<uint32_t>(kind_start(kind, n - 1))].obj;
}

uint32_t COMP_INFO::item_id(int32_t kind, int32_t n) const {
  if (n <= 0 || n > kind_count(kind)) return 0;
  return items_[static_cast<uint32_t>(kind_start(kind, n - 1))].id;
}

// Gives a position within the kind, counted from 1 so that 0 can mean no match. It fits item_obj
// and item_id, but item_name counts from 0.
int32_t COMP_INFO::pos_by_id(int32_t kind, uint32_t id_) const {
  const int32_t start = kind_start(kind, 0), n = kind_count(kind);
  for (int32_t i = 0; i < n; ++i)
    if (items_[static_cast<uint32_t>(start + i)].id == id_) return i + 1;
  return 0;
}

int32_t COMP_INFO::pos_by_obj(int32_t kind, uint32_t obj) const {
  if (obj == 0) return 0;  // an unbound item names no object
  const int32_t start = kind_start(kind, 0), n = kind_count(kind);
  for (int32_t i = 0; i < n; ++i)
    if (items_[static_cast<uint32_t>(start + i)].obj == obj) return i + 1;
  return 0;
}

uint32_t COMP_INFO::obj_by_id(int32_t kind, uint32_t id_) const {
  // pos_by_id itself would accept 0 and match an item whose id is 0. Here 0 means no item.
  if (id_ == 0) return 0;
  const int32_t p = pos_by_id(kind, id_);
  return p ? item_obj(kind, p) : 0;
}

uint32_t COMP_INFO::id_by_obj(int32_t kind, uint32_t obj) const {
  const int32_t p = pos_by_obj(kind, obj);
  return p ? item_id(kind, p) : 0;
}

int32_t COMP_INFO::item_name(int32_t kind, int32_t n, char* buf, std::size_t n_buf) const {
  const std::string s = item_name(kind, n);
  // With no room at all buf is not touched and the full length is returned. Otherwise the length
  // returned is the one copied: a 12-character name in a buffer of 8 gives 7 characters and the
  // NUL.
  if (n_buf == 0) return static_cast<int32_t>(s.size());
  const std::size_t k = std::min(s.size(), n_buf - 1);
  std::memcpy(buf, s.data(), k);
  buf[k] = 0;
  return static_cast<int32_t>(k);
}

// n is not checked, so the caller keeps it below kind_count(kind).
std::string COMP_INFO::item_name(int32_t kind, int32_t n) const {
  const QUARN_COMP_ITEM& it = items_[static_cast<uint32_t>(kind_start(kind, n))];
  return pool_.substr(it.text_pos, it.name_len);
}

int COMP_INFO::item_find(const char* wanted, int32_t kind, int32_t* index) const {
  const std::size_t len = std::strlen(wanted);
  const int32_t start = kind_start(kind, 0), n = kind_count(kind);
  for (int32_t i = 0; i < n; ++i) {
    const QUARN_COMP_ITEM& it = items_[static_cast<uint32_t>(start + i)];
    // The lengths are compared first, so a name that merely begins with the wanted text does not
    // match. Upper and lower case differ.
    if (it.name_len == len && pool_.compare(it.text_pos, len, wanted) == 0) {
      if (index) *index = start + i;
      return 1;
    }
  }
  return 0;
}

// Every item's number is overwritten, so a name the lookup no longer finds goes back to 0, and the
// call can be repeated after the application's objects change.
void COMP_INFO::resolve_items(const std::function<uint32_t(int32_t, const std::string&)>& lookup) {
  for (int32_t kind = 1; kind <= 6; ++kind)
    for (int32_t n = 0; n < kind_count(kind); ++n)
      items_[static_cast<uint32_t>(kind_start(kind, n))].obj = lookup(kind, item_name(kind, n));
}

void COMP_INFO::withdraw_items() {
  // A second call must stop here, or it would replace the withdrawn list and the saved counts with
  // empty ones.
  if (items_.count() == 0) return;
  for (int k = 0; k < 6; ++k) {
    scratch_[k] = counts_[k];
    counts_[k] = 0;
  }
  withdrawn_.splice(0, withdrawn_.count(), items_.count());
  for (uint32_t i = 0; i < items_.count(); ++i) withdrawn_[i] = items_[i];
  items_.splice(0, items_.count(), 0);
}

// Texts that are too long are cut, not refused. The item's obj stays 0 until resolve_items binds
// it.
int32_t COMP_INFO::item_add(int32_t kind, uint32_t id_, const char* item, const char* remark, const char* help_key) {
  if (kind < 1 || kind > 6) return -1;
  QUARN_COMP_ITEM it;
  it.id = id_;
  it.name_len = static_cast<uint32_t>(std::min<std::size_t>(std::strlen(item), NAME_MAX_LEN));
  it.remark_len = static_cast<uint32_t>(std::min<std::size_t>(std::strlen(remark), REMARK_MAX_LEN));
  it.help_key_len = static_cast<uint32_t>(std::min<std::size_t>(std::strlen(help_key), HELP_KEY_MAX_LEN));
  // Taken before the append, so it is where the name will start. The remark and the help key
  // follow it without separators and are found by the lengths alone.
  it.text_pos = static_cast<uint32_t>(pool_.size());
  pool_.append(item, it.name_len).append(remark, it.remark_len).append(help_key, it.help_key_len);
  // The row goes to the end of its kind, which may be the middle of the vector. With 1 model and 2
  // files, a new model lands at index 1 and the files move to 2 and 3, so indexes kept from
  // earlier may be stale. The texts still go to the pool's end.
  const int32_t at = kind_start(kind, kind_count(kind));
  items_.splice(static_cast<uint32_t>(at), 0, 1);
  items_[static_cast<uint32_t>(at)] = it;
  ++counts_[kind - 1];
  // Keeps id_counter at or above the highest id added here.
  if (id_ > id_counter) id_counter = id_;
  return at;
}

void COMP_INFO::env_add(uint32_t setting, const char* value) {
  COMP_ENV_ITEM e{};
  e.kind = static_cast<int32_t>(setting);
  // Offsets count from the start of env_pool_, which is separate from pool_, so set_text never has
  // to move them.
  e.offset = static_cast<int32_t>(env_pool_.size());
  e.length = static_cast<int32_t>(std::min<std::size_t>(std::strlen(value), ENV_VALUE_MAX_LEN));
  env_pool_.append(value, static_cast<std::size_t>(e.length));
  envs_.splice(envs_.count(), 0, 1);
  envs_[envs_.count() - 1] = e;
}

std::string COMP_INFO::env_value(int32_t i) const {
  const COMP_ENV_ITEM& e = envs_[static_cast<uint32_t>(i)];
  return env_pool_.substr(static_cast<std::size_t>(e.offset), static_cast<std::size_t>(e.length));
}

// The component texts lie end to end from the start of the pool. With lengths 3 and 5 for the
// first two, the third starts at 8.
uint32_t COMP_INFO::text_offset(COMP_TEXT t) const {
  uint32_t at = 0;
  for (int i = 0; i < t; ++i) at += lens_[i];
  return at;
}

std::string COMP_INFO::text(COMP_TEXT t) const { return pool_.substr(text_offset(t), lens_[t]); }

void COMP_INFO::set_text(COMP_TEXT t, const char* value) {
  const uint32_t len = static_cast<uint32_t>(std::min<std::size_t>(std::strlen(value), text_limit(t)));
  const int64_t delta = static_cast<int64_t>(len) - lens_[t];
  // The old lens_[t] is still needed here to say how much is replaced, so it is updated only
  // afterwards.
  pool_.replace(text_offset(t), lens_[t], value, len);
  lens_[t] = len;
  if (delta == 0) return;
  // Item texts follow the component texts.
  for (ITEMS* v : {&items_, &withdrawn_})
    for (uint32_t i = 0; i < v->count(); ++i) (*v)[i].text_pos = static_cast<uint32_t>((*v)[i].text_pos + delta);
}

void COMP_INFO::set_color_file(const char* v) {
  set_text(COMP_TEXT_CLRFILE, v);
  // Checks the text as stored, after any cut. A missing file is only reported, and the name stays
  // set.
  if (*v) comp_file_check(text(COMP_TEXT_CLRFILE).c_str());
}

void comp_error(const char* text) {
  // The text is passed as an argument, not as the format, so a percent sign in a file name is
  // printed as it is.
  flwmtr_error(nullptr, "%s", text);
  const APPS_WINDOW_SERVICES& s = apps_window_services();
  if (s.error_box) s.error_box(text);
}

namespace {
std::string in_cwd(const char* p) {
  // A separator of either kind counts as a directory, so even a relative path such as sub/a.clr is
  // returned unchanged. If the current directory cannot be read, the bare name is used.
  if (std::strchr(p, '/') || std::strchr(p, '\\')) return p;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return p;
  return std::string(cwd) + "/" + p;
}
}  // namespace

// Compares names, not files: links are not followed, and ./a and a count as different.
int comp_paths_differ(const char* a, const char* b) {
  const std::string x = in_cwd(a), y = in_cwd(b);
  return text_same_nocase(x.c_str(), y.c_str()) ? 0 : 1;
}

int comp_file_check(const char* file) {
  struct stat st;
  // Whatever makes stat fail is treated as a missing file. A directory passes, since the type is
  // not looked at.
  if (::stat(file, &st) == 0) return 0;
  comp_error((std::string("File not found : ") + file).c_str());
  return 3;
}
