// The section readers, writers and releases, with the allocation helpers
// and the application record's read and save.
#include "repository/app/sections.h"

#include <algorithm>
#include <cstring>

#include "base/core/block_scramble.h"
#include "base/core/byte_codec.h"
#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "base/text/str_hash.h"
#include "fm/fm_services.h"
#include "props/list/prop_list.h"
#include "repository/app/section_io.h"
#include "repository/ctl/ktf_file.h"
#include "repository/folder/folders.h"
#include "settings/env_sections.h"

namespace {

using section_io::get32;
using section_io::put32;

// Bytes of the folder list travelling behind the entries (table form only).
int32_t folder_bytes(const SECTION_APP& app, const FOLDERS* f) {
  // The flat form stores no folder list, so its readers get 0 here. Table-form readers add this
  // size to that of the entries before reading, because both parts come in one record.
  return app.table_form() && f ? f->stored_size() : 0;
}

// The folder list's part of a record read; false when damaged.
bool folders_take(const SECTION_APP& app, FOLDERS* f, const uint8_t* at, std::size_t len) {
  // With no folder part to unpack, the read counts as good. folders_put skips its part under the
  // same three conditions, and the two have to stay matched.
  if (!app.table_form() || !f || f->folder_count() == 0) return true;
  // The cursor covers just the folder part, from at to at + len, so the entries in front of it
  // stay outside the range given to unpack().
  FOLDER_READ_CURSOR c{at, at + len};
  return f->unpack(&c) != FOLDERS::DAMAGED;
}

// Appends to out, so callers put all their entries in first. A reader finds the folder part only
// by its offset behind the last entry.
void folders_put(const SECTION_APP& app, const FOLDERS* f, std::vector<uint8_t>& out) {
  if (!app.table_form() || !f || f->folder_count() == 0) return;
  std::vector<uint8_t> b;
  folders_pack_buffer(f, b);
  out.insert(out.end(), b.begin(), b.end());
}

// Sizes above this are taken for damage rather than allocated.
constexpr int64_t SECTION_MAX = 256 * 1024 * 1024;

// The limit itself, 268435456, is accepted. Any size that passes also fits an int32_t, which the
// casts for record lengths further down rely on.
bool size_ok(int64_t n) { return n >= 0 && n <= SECTION_MAX; }

// A record size that the control file can hold.
bool size_ok(const SECTION_APP& app, int64_t n) {
  // The fixed limit is tested first, so a size over it fails even where no record bound is known.
  // A negative bound means that none is known, and the fixed limit then decides alone.
  if (!size_ok(n)) return false;
  const int64_t bound = section_record_bound(app);
  return bound < 0 || n <= bound;
}

// Null until section_key_source_set() installs a source. While it is null, fresh keys come from
// unique_id_from_tick().
SECTION_KEY_FN g_key_source = nullptr;

uint32_t fresh_key() { return g_key_source ? g_key_source() : unique_id_from_tick(); }

// ---- the scramblers: the control file's block scrambler with tables of
// their own ----

constexpr uint8_t RIGHTS_BITS[16] = {11, 4, 14, 1, 8, 13, 2, 7, 0, 10, 5, 15, 3, 9, 6, 12};
constexpr uint8_t HDR_BITS[16] = {6, 13, 1, 10, 3, 15, 8, 0, 12, 5, 9, 2, 14, 7, 11, 4};

// A position table built at compile time: place i holds (i * step + 3) % N. For N = 10 and step 3
// that gives 3, 6, 9, 2, 5, 8, 1, 4, 7, 0, each position once. A step sharing a factor with N
// would repeat some positions and miss others, so a change of either size needs its step checked
// again.
template <int N>
struct PERM {
  uint16_t v[N];
  constexpr explicit PERM(int step) : v{} {
    for (int i = 0; i < N; ++i) v[i] = static_cast<uint16_t>((i * step + 3) % N);
  }
};
constexpr PERM<RIGHT_ENTRY_SIZE> RIGHTS_PERM(29);  // 29 is prime to 88
constexpr PERM<APP_HDR_SECRET_LEN> HDR_PERM(3);    // 3 is prime to 10

// The little-endian order is fixed here so that a key gives the same four bytes on every host, and
// a file written on one can be read on another.
void key_bytes(uint32_t key, uint8_t out[4]) { bytes::put_le32(out, key); }

}  // namespace

// The sink's bound comes first, since writes go there. A sink that reports a negative bound leaves
// the question to the control file, and -1 says that neither gives one.
int64_t section_record_bound(const SECTION_APP& app) {
  const int64_t sink = app.sink ? app.sink->record_bound() : -1;
  if (sink >= 0) return sink;
  return app.ctl ? app.ctl->record_bound() : -1;
}

bool section_count_fits(const SECTION_APP& app, int64_t count, int64_t entry_size) {
  // Capping count before the multiplication keeps the 64-bit product from overflowing for any
  // entry size that fits 32 bits: 2^28 entries of 2^31 bytes make 2^59.
  if (count < 0 || entry_size < 0 || count > SECTION_MAX) return false;
  return size_ok(app, count * entry_size);
}

// Works in place on one whole entry of RIGHT_ENTRY_SIZE bytes. Direction 1 scrambles for writing
// and 0 restores after reading, and both need the same key.
void rights_scramble(uint8_t* entry, uint32_t key, int direction) {
  uint8_t k[4];
  key_bytes(key, k);
  block_scramble(entry, RIGHT_ENTRY_SIZE, k, 4, RIGHTS_BITS, RIGHTS_PERM.v, RIGHT_ENTRY_SIZE, 3, direction);
}

// The position table has APP_HDR_SECRET_LEN places, and the callers here pass exactly that as len.
// The directions are those of rights_scramble().
void app_hdr_scramble(uint8_t* field, int32_t len, uint32_t key, int direction) {
  uint8_t k[4];
  key_bytes(key, k);
  block_scramble(field, len, k, 4, HDR_BITS, HDR_PERM.v, APP_HDR_SECRET_LEN, 3, direction);
}

// Hands back the previous source so that a caller can reinstall it later. Passing null returns to
// the tick-based keys.
SECTION_KEY_FN section_key_source_set(SECTION_KEY_FN fn) {
  const SECTION_KEY_FN old = g_key_source;
  g_key_source = fn;
  return old;
}

// ---- the application ----

int32_t COMP_TABLE::alloc(int32_t n) {
  // When a reserve hook is set it takes over completely, and neither limit nor slots is consulted
  // here.
  if (reserve) return reserve(*this, n);
  // The sum is made in 64 bits so that a large n cannot wrap past the limit. With 98 slots and a
  // limit of 100, n = 2 returns 98, while n = 3 returns -1 and leaves the table unchanged.
  if (n < 0 || static_cast<int64_t>(slots.size()) + n > limit) return -1;
  const int32_t first = static_cast<int32_t>(slots.size());
  // Growing may move the slot array, so the result is an index and not an address. The new slots
  // stay null until the caller fills them.
  slots.resize(slots.size() + static_cast<std::size_t>(n), nullptr);
  return first;
}

// hdrs_to_record() and hdrs_from_record() use the result without a null test for every kind from 1
// to REPOS_KINDS, so each number in that range needs a case here.
REPOS* SECTION_APP::repos_by_kind(int32_t kind) {
  switch (kind) {
    case REPOS_KIND_MODELS: return &models;
    case REPOS_KIND_FILES: return &files;
    case REPOS_KIND_PROGRAMS: return &programs;
    case REPOS_KIND_HELPS: return &helps;
    case REPOS_KIND_RIGHTS: return &rights;
    case REPOS_KIND_MENUS: return &menus;
    case REPOS_KIND_APP_HDR: return &header;
    case REPOS_KIND_COMPS: return &comps;
    default: return nullptr;
  }
}

// Without a control file the answer is false, so an application with neither file nor sink counts
// as table form.
bool SECTION_APP::flat() const { return ctl && ctl->main_table().flat; }

// A sink's own form overrides that of the control file. Readers and writers must both ask here and
// not flat(), or they would disagree on the layout.
bool SECTION_APP::table_form() const { return sink ? !sink->flat_form() : !flat(); }

// Kinds count from 1 and places in the record from 0, hence k - 1: kind 3 has its header 2 *
// REPOS_HDR_SIZE behind APP_REC_HDRS_AT. Run it before the record is saved, or the record goes out
// with old headers.
void SECTION_APP::hdrs_to_record() {
  for (int32_t k = 1; k <= REPOS_KINDS; ++k) {
    REPOS* r = repos_by_kind(k);
    repos_hdr_write(r->hdr(), record.bytes + APP_REC_HDRS_AT + REPOS_HDR_SIZE * (k - 1));
    std::memcpy(record.bytes + APP_REC_TDLX_AT + TDLX_SIZE * (k - 1), r->tdlx(), TDLX_SIZE);
  }
}

// Reverses hdrs_to_record() and overwrites the headers in memory. It has to run before sections
// whose sizes come from those headers, such as the models or the flat programs.
void SECTION_APP::hdrs_from_record() {
  for (int32_t k = 1; k <= REPOS_KINDS; ++k) {
    REPOS* r = repos_by_kind(k);
    repos_hdr_read(&r->hdr(), record.bytes + APP_REC_HDRS_AT + REPOS_HDR_SIZE * (k - 1));
    std::memcpy(r->tdlx(), record.bytes + APP_REC_TDLX_AT + TDLX_SIZE * (k - 1), TDLX_SIZE);
  }
}

namespace section_io {

int io(SECTION_APP& app, uint8_t kind, const uint8_t* key, uint8_t* buf, int32_t len, int mode, uint32_t snap) {
  // With a sink present, a write or delete ends here whatever put() returns. A failure is not
  // tried again on the control file.
  if (mode != KTF_READ && app.sink) return app.sink->put(kind, key, buf, len, mode, snap);
  if (mode == KTF_READ && app.sink) {
    const int r = app.sink->get(kind, key, buf, len, snap);
    // Zero or more is the sink's final answer, and callers take 0 as a failed read. Only a
    // negative result passes the read on to the control file.
    if (r >= 0) return r;
  }
  if (!app.ctl) return 0;
  return app.ctl->record_io(kind, key, buf, len, mode, snap);
}

}  // namespace section_io

using section_io::io;
using section_io::props_resolve;

// ---- readers ----

namespace {

// Spreads a kind-6 record and its kind-7 texts into count definitions.
int read_files(SECTION_APP& app, uint32_t snap, const SECTION_ARGS& a) {
  const int32_t n = a.count;
  auto* defs = static_cast<DSRC_DEF*>(a.entries);
  // The entries must already be valid definitions, since each old one is freed before it is
  // replaced. Every failing return comes before that replacement, so after a failed read they are
  // as they were.
  if (n < 0 || !size_ok(app, int64_t{n} * FILE_ENTRY_SIZE) || (n > 0 && !defs)) return 0;
  const int32_t fs = folder_bytes(app, a.folders);
  std::vector<uint8_t> work(static_cast<std::size_t>(n) * FILE_ENTRY_SIZE + static_cast<std::size_t>(fs));
  if (work.empty()) return 1;
  if (!io(app, 6, nullptr, work.data(), static_cast<int32_t>(work.size()), KTF_READ, snap)) return 0;
  std::vector<DSRC_DEF> fresh(static_cast<std::size_t>(n));
  int64_t texts = 0;
  for (int32_t i = 0; i < n; ++i) {
    DSRC_DEF& d = fresh[static_cast<std::size_t>(i)];
    dsrc_def_image_read(&d, work.data() + static_cast<std::size_t>(i) * FILE_ENTRY_SIZE, FILE_ENTRY_SIZE);
    // Negative lengths are refused one by one, because a negative one could otherwise be hidden in
    // the sum by a large positive one.
    if (d.len_phys < 0 || d.len_public < 0 || d.len_options < 0 || d.len_key_text < 0 || d.len_database < 0 ||
        d.len_text18 < 0 || d.len_text20 < 0)
      return 0;
    // Summing in 64 bits keeps several large lengths from wrapping to a small total that would
    // pass the size test.
    const int64_t t = int64_t{d.name_len} + d.len_phys + d.len_public + d.len_options + d.len_key_text +
                      d.len_database + d.len_text18 + d.len_text20;
    if (!size_ok(app, t)) return 0;
    texts += t;
  }
  if (!size_ok(app, texts)) return 0;
  // The texts lie back to back in definition order, with no lengths of their own. Only the kind-6
  // entries tell where each begins: with sizes 12 and 20, the second starts at byte 12.
  std::vector<uint8_t> text(static_cast<std::size_t>(texts));
  if (texts > 0 && !io(app, 7, nullptr, text.data(), static_cast<int32_t>(texts), KTF_READ, snap)) return 0;
  if (!folders_take(app, a.folders, work.data() + static_cast<std::size_t>(n) * FILE_ENTRY_SIZE,
                    static_cast<std::size_t>(fs)))
    return 0;
  std::size_t at = 0;
  for (int32_t i = 0; i < n; ++i) {
    DSRC_DEF& d = fresh[static_cast<std::size_t>(i)];
    // The step through the text block uses the same size function as write_files(), which keeps
    // reader and writer on the same boundaries.
    const int32_t t = dsrc_def_texts_size(&d);
    d.texts = t > 0 ? static_cast<char*>(mem_dup(t, text.data() + at)) : nullptr;
    at += static_cast<std::size_t>(t);
    d.use_count = 0;
    // The stored dbms value is replaced only if the settings know the database name. Trailing
    // blanks are cut before the lookup, so a padded name matches as well. An unknown name leaves
    // the stored value in place.
    if (app.env && d.len_database > 0) {
      char name[DSRC_TEXT_ROOM + 1];
      int32_t len = 0;
      dsrc_def_text_cbuf(name, &d, 0, DSRC_TEXT_DATABASE, &len);
      while (len > 0 && name[len - 1] == ' ') name[--len] = 0;
      int found = 0;
      const int32_t dbms = db_kind_by_name(app.env, name, &found);
      if (found) d.dbms = static_cast<uint8_t>(dbms);
    }
    // The old definition is freed right before its slot is overwritten, since its texts pointer is
    // lost with the assignment.
    dsrc_def_free(&defs[i], 0);
    defs[i] = d;
  }
  return 1;
}

// The programs: flat, one record of entries and letter lists; table form,
// the ids and folders, then every kind-15 record.
int read_programs(SECTION_APP& app, uint32_t snap, const SECTION_ARGS& a) {
  const int32_t n = a.count;
  auto* recs = static_cast<TASK_REC*>(a.entries);
  if (n < 0 || !size_ok(app, int64_t{n} * TASK_REC_SIZE) || (n > 0 && !recs)) return 0;
  std::vector<TASK_REC> fresh(static_cast<std::size_t>(n));
  // Frees the letter lists copied so far and yields 0, so that a branch failing halfway can simply
  // return drop().
  auto drop = [&] {
    for (auto& r : fresh) r.free_letters();
    return 0;
  };
  int64_t total = 0;
  if (!app.table_form()) {
    // The flat record does not tell how long its letter part is. The size comes from the programs
    // header, which must have been taken from the application record first.
    const int32_t letters = app.programs.hdr().letters_size;
    if (!size_ok(app, letters)) return 0;
    std::vector<uint8_t> work(static_cast<std::size_t>(n) * TASK_REC_SIZE + static_cast<std::size_t>(letters));
    if (!work.empty() && !io(app, 9, nullptr, work.data(), static_cast<int32_t>(work.size()), KTF_READ, snap)) return 0;
    // Letter lists start behind the last entry. With two 204-byte entries the first list is at
    // 408, and if it has 10 letters the second is at 418.
    std::size_t at = static_cast<std::size_t>(n) * TASK_REC_SIZE;
    for (int32_t i = 0; i < n; ++i) {
      TASK_REC& r = fresh[static_cast<std::size_t>(i)];
      std::memcpy(r.image, work.data() + static_cast<std::size_t>(i) * TASK_REC_SIZE, TASK_REC_SIZE);
      const int32_t l = r.letters_len();
      // The length is compared with the bytes left rather than added to at, so it cannot overflow.
      // The subtraction cannot wrap, because at has passed this test at each step and stays within
      // the record.
      if (l < 0 || static_cast<std::size_t>(l) > work.size() - at) return drop();
      if (l >= 1) r.letters = static_cast<uint8_t*>(mem_dup(l, work.data() + at));
      at += static_cast<std::size_t>(std::max(l, 0));
    }
    total = letters;
  } else {
    const int32_t fs = folder_bytes(app, a.folders);
    std::vector<uint8_t> work(static_cast<std::size_t>(n) * 4 + static_cast<std::size_t>(fs));
    if (!work.empty() && !io(app, 9, nullptr, work.data(), static_cast<int32_t>(work.size()), KTF_READ, snap)) return 0;
    std::vector<std::pair<int32_t, int32_t>> pairs(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      const int32_t id = get32(work.data() + 4 * i);
      // The id is set before the kind-15 elements are matched. A program without an element keeps
      // its id and does not fail the read.
      fresh[static_cast<std::size_t>(i)].set_id(id);
      pairs[static_cast<std::size_t>(i)] = {id, i};
    }
    // Sorting by id, then by position, permits a binary search and keeps programs of equal id in
    // their listed order.
    std::sort(pairs.begin(), pairs.end());
    std::vector<bool> used(static_cast<std::size_t>(n), false);
    if (n > 0) {
      std::vector<uint8_t> set;
      int32_t got = n;
      set.resize(static_cast<std::size_t>(n) * PROGRAM_ELEMENT);
      // This read needs the count and buffer arguments that io() does not pass on, so it goes
      // straight to the control file. One must be present for n > 0, even if a sink supplied the
      // id list.
      if (!app.ctl || !app.ctl->record_io(KTF_KIND_SET, nullptr, nullptr, 0, KTF_READ, 0, &got, PROGRAM_ELEMENT, &set))
        return drop();
      // The loop is held by both the reported count and the bytes received, so a cut-off last
      // element is not read.
      for (int32_t e = 0; e < got && static_cast<std::size_t>(e + 1) * PROGRAM_ELEMENT <= set.size(); ++e) {
        const uint8_t* el = set.data() + static_cast<std::size_t>(e) * PROGRAM_ELEMENT;
        const int32_t id = get32(el);
        // Positions are not negative, so INT32_MIN makes the search land on the first pair of the
        // id. For the ids 7, 3, 7 the pairs sort to (3,1), (7,0), (7,2): the first element with id
        // 7 fills entry 0, the second fills entry 2, and a third finds no free pair.
        auto it = std::lower_bound(pairs.begin(), pairs.end(), std::make_pair(id, INT32_MIN));
        // Pairs of one id are taken in turn; an id not among them is ignored.
        while (it != pairs.end() && it->first == id && used[static_cast<std::size_t>(it - pairs.begin())]) ++it;
        if (it == pairs.end() || it->first != id) continue;
        used[static_cast<std::size_t>(it - pairs.begin())] = true;
        TASK_REC& r = fresh[static_cast<std::size_t>(it->second)];
        std::memcpy(r.image, el, TASK_REC_SIZE);
        const int32_t l = r.letters_len();
        // An element leaves 460 - 204 = 256 bytes for letters. A longer list would have the copy
        // below read into the next element.
        if (l < 0 || l > PROGRAM_ELEMENT - TASK_REC_SIZE) return drop();
        if (l >= 1) r.letters = static_cast<uint8_t*>(mem_dup(l, el + TASK_REC_SIZE));
        total += l;
      }
    }
    if (!folders_take(app, a.folders, work.data() + static_cast<std::size_t>(n) * 4, static_cast<std::size_t>(fs)))
      return drop();
    // The table form has no stored total to go by, so it is counted while reading and put into
    // both the header and the application record, which must agree. It fits 32 bits: the size test
    // allows at most 1315860 entries, with up to 256 letters each.
    app.programs.hdr().letters_size = static_cast<int32_t>(total);
    app_record_word_set(app.record, APP_REC_HDRS_AT + REPOS_HDR_SIZE * (REPOS_KIND_PROGRAMS - 1) + 24,
                        static_cast<int32_t>(total));
  }
  // From here on nothing can fail. Each old list is freed, the new one changes hands, and the
  // pointer in fresh is cleared so that a list has a single owner.
  for (int32_t i = 0; i < n; ++i) {
    recs[i].free_letters();
    recs[i] = fresh[static_cast<std::size_t>(i)];
    fresh[static_cast<std::size_t>(i)].letters = nullptr;
  }
  return 1;
}

// Entries of a fixed size followed by the folder list (rights, helps).
template <class T>
int read_fixed(SECTION_APP& app, uint8_t kind, uint32_t snap, const SECTION_ARGS& a, int32_t size,
               std::vector<T>& fresh) {
  const int32_t n = a.count;
  if (n < 0 || !size_ok(app, int64_t{n} * size) || (n > 0 && !a.entries)) return 0;
  const int32_t fs = folder_bytes(app, a.folders);
  const std::size_t total = static_cast<std::size_t>(n) * static_cast<std::size_t>(size) + static_cast<std::size_t>(fs);
  // An empty section succeeds without a read and leaves fresh empty. Callers therefore loop over
  // fresh.size() and not over the count they asked for.
  if (total == 0) return 1;
  std::vector<uint8_t> work(total);
  if (!io(app, kind, nullptr, work.data(), static_cast<int32_t>(work.size()), KTF_READ, snap)) return 0;
  if (!folders_take(app, a.folders, work.data() + static_cast<std::size_t>(n) * static_cast<std::size_t>(size),
                    static_cast<std::size_t>(fs)))
    return 0;
  // fresh is filled only after the read and the folder list have both succeeded, so the caller's
  // entries are untouched by a failure.
  fresh.resize(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    std::memcpy(fresh[static_cast<std::size_t>(i)].image, work.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(size),
                static_cast<std::size_t>(size));
  return 1;
}

int read_program(SECTION_APP& app, uint32_t snap, TASK_REC* r) {
  if (!r || !app.ctl) return 0;
  uint8_t key[9];
  // Must match the key made in write_program(): the program id, followed by 0.
  key_pack8(key, static_cast<uint32_t>(r->id()), 0);
  std::vector<uint8_t> set(PROGRAM_ELEMENT);
  int32_t got = 1;
  int ok = 0;
  if (app.table_form())
    ok = app.ctl->record_io(KTF_KIND_SET, key, nullptr, 0, KTF_READ, snap, &got, PROGRAM_ELEMENT, &set) && got >= 1 &&
         set.size() >= PROGRAM_ELEMENT;
  if (ok) {
    const int32_t l = get32(set.data() + TASK_REC::LETTERS_LEN_AT);
    // The element has to carry the id that was asked for, and its letters must fit the element.
    // Otherwise the program in memory is kept as it was.
    if (l < 0 || l > PROGRAM_ELEMENT - TASK_REC_SIZE || get32(set.data()) != r->id()) return 0;
    r->free_letters();
    std::memcpy(r->image, set.data(), TASK_REC_SIZE);
    if (l >= 1) r->letters = static_cast<uint8_t*>(mem_dup(l, set.data() + TASK_REC_SIZE));
    return 1;
  }
  // Only a read with snap 0 marks the program as missing; any other snap leaves its flags alone.
  // write_program() clears the mark again.
  if (snap == 0) r->set_flags(r->flags() | TASK_REC::FLAG_MISSING);
  return 0;
}

int read_task(SECTION_APP& app, uint32_t snap, SECTION_TASK* t) {
  if (!t || !app.ctl) return 0;
  uint8_t key[9];
  key_pack8(key, static_cast<uint32_t>(t->program_id), static_cast<uint32_t>(t->task_id));
  uint8_t* rec = nullptr;
  // The length of a task record is not known beforehand, so the call hands back a block of its own
  // through rec. That block has to be released on each path that received one.
  if (!app.ctl->record_io(10, key, nullptr, 0, KTF_READ, snap, nullptr, 0, nullptr, &rec)) return 0;
  if (!rec) return 0;  // no such record: nothing for the set-up
  // A task record begins with its own length, counting these four bytes. A length below 4 or
  // beyond the block fails the read and leaves t->record as it was.
  const int32_t n = get32(rec);
  const int ok = n >= 4 && n <= mem_block_len(rec);
  if (ok) t->record.assign(rec, rec + n);
  mem_release(rec);
  return ok;
}

int read_help_props(SECTION_APP& app, uint32_t snap, HELP_ENTRY* h) {
  if (!h) return 0;
  // The lock covers the whole read, because the list is created, filled and possibly freed while
  // it hangs on the entry.
  section_io::APP_LOCK guard(app);
  if (!h->props) help_props_create(h);
  const int32_t size = h->props_size();
  // No stored properties is a valid state: the caller gets the created list and success. The size
  // comes from the help entry, so the helps section has to be read first.
  if (size < 1) return 1;
  if (!size_ok(app, size)) {
    help_props_free(h);
    return 0;
  }
  std::vector<uint8_t> buf(static_cast<std::size_t>(size));
  uint8_t key[5];
  key_pack4(key, static_cast<uint32_t>(h->id()));
  if (!io(app, 17, key, buf.data(), size, KTF_READ, snap)) {
    help_props_free(h);
    return 0;
  }
  // A list that fails to unpack is freed rather than left half filled on the entry.
  if (h->props && h->props->Unpack(buf.data(), buf.size()) < 0) {
    help_props_free(h);
    return 0;
  }
  // Source and target application are the same here, so this only turns stored component numbers
  // into their run-time form. It must follow Unpack(), which brings in the stored ones.
  props_resolve(h->props, app.app_index, app.app_index);
  return 1;
}

}  // namespace

int ctl_section_read(SECTION_APP& app, int32_t type, uint32_t snap, const SECTION_ARGS& a) {
  switch (type) {
    // These types have nothing to read or write in this layer and succeed, so a caller going
    // through all types is not stopped by them.
    case 4: case 5: case 7: case 11: case 14: return 1;
    case SECT_APP_RECORD:
      return a.buffer && io(app, 1, nullptr, static_cast<uint8_t*>(a.buffer), APP_RECORD_SIZE, KTF_READ, snap);
    case SECT_MENUS: {
      auto** slots = static_cast<MENU**>(a.entries);
      if (a.count < 0 || a.length < 0 || !size_ok(app, a.length) || (a.count > 0 && !slots)) return 0;
      std::vector<uint8_t> work(static_cast<std::size_t>(a.length));
      if (!work.empty() && !io(app, 2, nullptr, work.data(), a.length, KTF_READ, snap)) return 0;
      std::vector<MENU*> got;
      std::size_t at = 0;
      for (int32_t i = 0; i < a.count; ++i) {
        int32_t used = 0;
        // Menus are packed one behind the other without an index, so where the next one starts is
        // known only from the bytes the last one used.
        MENU* m = menu_unpack(work.data() + at, work.size() - at, &used);
        if (!m) {
          for (MENU* g : got) menu_free(g);
          return 0;
        }
        got.push_back(m);
        at += static_cast<std::size_t>(used);
      }
      // The slots are filled only once every menu has unpacked. Pointers already in them are
      // overwritten without being freed, so loaded menus must be released first.
      for (int32_t i = 0; i < a.count; ++i) slots[i] = got[static_cast<std::size_t>(i)];
      return 1;
    }
    case SECT_MENU_HDRS:
      if (a.count < 0 || !size_ok(app, int64_t{a.count} * MENU_HDR_SIZE) || !a.buffer) return 0;
      return a.count == 0 || io(app, 3, nullptr, static_cast<uint8_t*>(a.buffer), a.count * MENU_HDR_SIZE, KTF_READ, snap);
    case SECT_FILES: return read_files(app, snap, a);
    case SECT_FILE_DETAIL: return section_io::read_detail(app, snap, a);
    case SECT_PROGRAMS: return read_programs(app, snap, a);
    case SECT_TASK: return read_task(app, snap, a.task);
    case SECT_RIGHTS: {
      std::vector<RIGHT_ENTRY> fresh;
      if (!read_fixed(app, 12, snap, a, RIGHT_ENTRY_SIZE, fresh)) return 0;
      auto* out = static_cast<RIGHT_ENTRY*>(a.entries);
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        // The key is not part of this record. The caller must pass in key_word the value that the
        // last rights write left behind key_ptr; any other gives unusable entries.
        rights_scramble(fresh[i].image, a.key_word, 0);
        out[i] = fresh[i];
      }
      return 1;
    }
    case SECT_APP_HDR: {
      auto* h = static_cast<APP_HDR*>(a.buffer);
      if (!h || !io(app, 13, nullptr, h->bytes, APP_HDR_SIZE, KTF_READ, snap)) return 0;
      // The first four bytes of the header hold its key unscrambled, so the record can be restored
      // without help from the caller.
      const uint32_t key = bytes::get_le32(h->bytes);
      for (int32_t at : APP_HDR_SECRET_AT) app_hdr_scramble(h->bytes + at, APP_HDR_SECRET_LEN, key, 0);
      return 1;
    }
    case SECT_PROGRAM: return read_program(app, snap, a.program);
    case SECT_HELPS: {
      section_io::APP_LOCK guard(app);
      std::vector<HELP_ENTRY> fresh;
      if (!read_fixed(app, 16, snap, a, HELP_ENTRY_SIZE, fresh)) return 0;
      auto* out = static_cast<HELP_ENTRY*>(a.entries);
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        // Rereading the helps drops their property lists, and each has to be loaded again through
        // SECT_HELP_PROPS. The old list is freed before the copy and the pointer word zeroed after
        // it, so no address from the file is left in the entry.
        help_props_free(&out[i]);
        std::memcpy(out[i].image, fresh[i].image, HELP_ENTRY_SIZE);
        bytes::put_le32(out[i].image + HELP_ENTRY::PROPS_AT, 0);
      }
      return 1;
    }
    case SECT_HELP_PROPS: return read_help_props(app, snap, a.help);
    default: return 0;
  }
}

// ---- writers ----

namespace {

int write_files(SECTION_APP& app, uint32_t snap, const SECTION_ARGS& a) {
  auto* defs = static_cast<DSRC_DEF*>(a.entries);
  if (a.count < 0 || (a.count > 0 && !defs)) return 0;
  std::vector<uint8_t> rec(static_cast<std::size_t>(a.count) * FILE_ENTRY_SIZE);
  std::vector<uint8_t> texts;
  for (int32_t i = 0; i < a.count; ++i) {
    // Changes the caller's definition, and has to precede the image write for the stored entry to
    // reflect it.
    defs[i].names_given = 0;
    dsrc_def_image_write(&defs[i], rec.data() + static_cast<std::size_t>(i) * FILE_ENTRY_SIZE);
    const int32_t t = dsrc_def_texts_size(&defs[i]);
    // A definition with lengths but no texts is filled with zeros instead. Skipping it would shift
    // every later text in the kind-7 record.
    if (t > 0 && defs[i].texts) texts.insert(texts.end(), defs[i].texts, defs[i].texts + t);
    else if (t > 0) texts.resize(texts.size() + static_cast<std::size_t>(t), 0);
  }
  folders_put(app, a.folders, rec);
  if (!rec.empty() && !io(app, 6, nullptr, rec.data(), static_cast<int32_t>(rec.size()), KTF_WRITE, snap)) return 0;
  // With no texts the kind-7 record is not written. read_files() then finds that all lengths add
  // up to 0 and does not ask for it either.
  return texts.empty() || io(app, 7, nullptr, texts.data(), static_cast<int32_t>(texts.size()), KTF_WRITE, snap);
}

int write_programs(SECTION_APP& app, uint32_t snap, const SECTION_ARGS& a) {
  auto* recs = static_cast<TASK_REC*>(a.entries);
  if (a.count < 0 || (a.count > 0 && !recs)) return 0;
  std::vector<uint8_t> rec;
  // The table form writes just ids and folders here. The programs themselves go out one at a time
  // through write_program(), so a new program needs both writes.
  if (app.table_form()) {
    rec.resize(static_cast<std::size_t>(a.count) * 4);
    for (int32_t i = 0; i < a.count; ++i) put32(rec.data() + 4 * i, recs[i].id());
    folders_put(app, a.folders, rec);
  } else {
    rec.resize(static_cast<std::size_t>(a.count) * TASK_REC_SIZE);
    for (int32_t i = 0; i < a.count; ++i) {
      uint8_t* e = rec.data() + static_cast<std::size_t>(i) * TASK_REC_SIZE;
      std::memcpy(e, recs[i].image, TASK_REC_SIZE);
      // This word is a memory address in a live entry and means nothing in a file. Only the copy
      // is cleared.
      put32(e + TASK_REC::LETTERS_AT, 0);
    }
    int32_t total = 0;
    for (int32_t i = 0; i < a.count; ++i) {
      const int32_t l = recs[i].letters_len();
      if (l >= 1 && recs[i].letters) {
        rec.insert(rec.end(), recs[i].letters, recs[i].letters + l);
        total += l;
      }
    }
    // The flat reader sizes its record by this value, so the application record has to be saved
    // after the programs.
    app.programs.hdr().letters_size = total;
  }
  return rec.empty() || io(app, 9, nullptr, rec.data(), static_cast<int32_t>(rec.size()), KTF_WRITE, snap);
}

int write_program(SECTION_APP& app, uint32_t snap, TASK_REC* r) {
  if (!r) return 0;
  r->set_flags(r->flags() & ~TASK_REC::FLAG_MISSING);
  if (!app.table_form()) return 1;  // the flat form keeps its programs in kind 9
  const int32_t l = std::max(0, r->letters_len());
  if (l > PROGRAM_ELEMENT - TASK_REC_SIZE) return 0;  // the set's elements hold 256 letters
  // Built as a copy, so the letters word can be cleared without losing the live list. A program
  // with 10 letters makes a record of 204 + 10 = 214 bytes.
  std::vector<uint8_t> rec(r->image, r->image + TASK_REC_SIZE);
  put32(rec.data() + TASK_REC::LETTERS_AT, 0);
  if (l > 0 && r->letters) rec.insert(rec.end(), r->letters, r->letters + l);
  else if (l > 0) rec.resize(rec.size() + static_cast<std::size_t>(l), 0);
  uint8_t key[9];
  key_pack8(key, static_cast<uint32_t>(r->id()), 0);
  return io(app, 15, key, rec.data(), static_cast<int32_t>(rec.size()), KTF_WRITE, snap);
}

template <class T>
int write_fixed(SECTION_APP& app, uint8_t kind, uint32_t snap, const SECTION_ARGS& a, int32_t size,
                void (*fix)(uint8_t*, const SECTION_ARGS&)) {
  auto* e = static_cast<T*>(a.entries);
  if (a.count < 0 || (a.count > 0 && !e)) return 0;
  std::vector<uint8_t> rec(static_cast<std::size_t>(a.count) * static_cast<std::size_t>(size));
  for (int32_t i = 0; i < a.count; ++i) {
    uint8_t* at = rec.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(size);
    std::memcpy(at, e[i].image, static_cast<std::size_t>(size));
    // The fix runs on the copy in rec, which lets it scramble or clear fields while the caller's
    // entries stay usable.
    fix(at, a);
  }
  folders_put(app, a.folders, rec);
  return rec.empty() || io(app, kind, nullptr, rec.data(), static_cast<int32_t>(rec.size()), KTF_WRITE, snap);
}

int write_help_props(SECTION_APP& app, uint32_t snap, HELP_ENTRY* h) {
  if (!h) return 0;
  uint8_t key[5];
  key_pack4(key, static_cast<uint32_t>(h->id()));
  const int32_t size = h->props ? h->props->PackSize() : 0;
  // read_help_props() relies on this size, so the helps section should be written after the
  // property lists for the two to agree.
  h->set_props_size(size);
  // An empty or absent list deletes its record, in keeping with the reader, which does not look
  // for one when the size is below 1.
  if (size < 1) return io(app, 17, key, nullptr, 0, KTF_DELETE, snap);
  std::vector<uint8_t> buf(static_cast<std::size_t>(size));
  h->props->Pack(buf.data());
  // buf is already packed and is not changed by this call. It brings the list that stays in memory
  // back to run-time component numbers.
  props_resolve(h->props, app.app_index, app.app_index);
  return io(app, 17, key, buf.data(), size, KTF_WRITE, snap);
}

}  // namespace

int ctl_section_write(SECTION_APP& app, int32_t type, uint32_t snap, const SECTION_ARGS& a) {
  // A flat control file is read-only in this layer. With a sink the write goes ahead, in whichever
  // form the sink asks for.
  if (!app.sink && app.flat()) return 0;
  switch (type) {
    case 4: case 5: case 7: case 11: case 14: return 1;
    case SECT_APP_RECORD: {
      auto* rec = static_cast<APP_RECORD*>(a.buffer);
      if (!rec) return 0;
      // The letters total is recounted from the loaded programs, so the record is right even if
      // programs changed since the last read. With none loaded, the word already in the record
      // stands.
      if (app.programs.count() >= 1 && app.programs.entries()) {
        int32_t sum = 0;
        for (int32_t i = 0; i < app.programs.count(); ++i) sum += std::max(0, app.programs.entry(i)->letters_len());
        app_record_word_set(*rec, APP_REC_HDRS_AT + REPOS_HDR_SIZE * (REPOS_KIND_PROGRAMS - 1) + 24, sum);
      }
      return io(app, 1, nullptr, rec->bytes, APP_RECORD_SIZE, KTF_WRITE, snap);
    }
    case SECT_MENUS: {
      auto** menus = static_cast<MENU**>(a.entries);
      if (a.count < 0 || (a.count > 0 && !menus)) return 0;
      std::vector<uint8_t> buf;
      for (int32_t i = 0; i < a.count; ++i)
        if (menus[i]) menu_pack(menus[i], buf);
      // The byte length is handed out because the menus record does not contain it. It is what a
      // later read needs in a.length.
      if (a.out_length) *a.out_length = static_cast<int32_t>(buf.size());
      return buf.empty() || io(app, 2, nullptr, buf.data(), static_cast<int32_t>(buf.size()), KTF_WRITE, snap);
    }
    case SECT_MENU_HDRS:
      if (a.count < 0 || (a.count > 0 && !a.buffer)) return 0;
      return a.count == 0 || io(app, 3, nullptr, static_cast<uint8_t*>(a.buffer), a.count * MENU_HDR_SIZE, KTF_WRITE, snap);
    case SECT_FILES: return write_files(app, snap, a);
    case SECT_FILE_DETAIL: return section_io::write_detail(app, snap, a);
    case SECT_PROGRAMS: return write_programs(app, snap, a);
    case SECT_TASK: {
      SECTION_TASK* t = a.task;
      // The record must begin with its own size, the same rule by which read_task() accepts one. A
      // mismatch is refused here rather than stored.
      if (!t || t->record.size() < 4 || get32(t->record.data()) != static_cast<int32_t>(t->record.size())) return 0;
      uint8_t key[9];
      key_pack8(key, static_cast<uint32_t>(t->program_id), static_cast<uint32_t>(t->task_id));
      return io(app, 10, key, t->record.data(), static_cast<int32_t>(t->record.size()), KTF_WRITE, snap);
    }
    case SECT_RIGHTS: {
      if (!a.key_ptr) return 0;
      // A write with snap 0 moves to a new key, any other reuses the current one. The caller has
      // to keep the value behind key_ptr, since the entries can be read back only with it.
      if (snap == 0) *a.key_ptr ^= fresh_key();
      // The lambda below is passed as a plain function pointer and cannot capture, so the key
      // reaches it through this copy of the arguments.
      SECTION_ARGS b = a;
      b.key_word = *a.key_ptr;
      // The caller's entries stay clear: a scrambled copy is written.
      return write_fixed<RIGHT_ENTRY>(app, 12, snap, b, RIGHT_ENTRY_SIZE,
                                      [](uint8_t* e, const SECTION_ARGS& x) { rights_scramble(e, x.key_word, 1); });
    }
    case SECT_APP_HDR: {
      auto* h = static_cast<APP_HDR*>(a.buffer);
      if (!h) return 0;
      // Unlike the rights, the header takes a new key on every write, whatever snap is. The key
      // goes into the caller's header as well, so memory and file hold the same one.
      const uint32_t key = bytes::get_le32(h->bytes) ^ fresh_key();
      bytes::put_le32(h->bytes, key);
      // Only this copy is scrambled, so the caller's header remains readable after the save.
      APP_HDR stored = *h;
      for (int32_t at : APP_HDR_SECRET_AT) app_hdr_scramble(stored.bytes + at, APP_HDR_SECRET_LEN, key, 1);
      // An empty kind-14 record goes first, and if that fails the header is not written.
      if (!io(app, 14, nullptr, nullptr, 0, KTF_WRITE, snap)) return 0;
      return io(app, 13, nullptr, stored.bytes, APP_HDR_SIZE, KTF_WRITE, snap);
    }
    case SECT_PROGRAM: return write_program(app, snap, a.program);
    case SECT_HELPS:
      return write_fixed<HELP_ENTRY>(app, 16, snap, a, HELP_ENTRY_SIZE,
                                     [](uint8_t* e, const SECTION_ARGS&) { bytes::put_le32(e + HELP_ENTRY::PROPS_AT, 0); });
    case SECT_HELP_PROPS: return write_help_props(app, snap, a.help);
    // Components and models are written by their repositories under their own snapshot_id(), so
    // the snap argument has no effect on these two. Reading them back goes through load() and not
    // ctl_section_read().
    case SECT_COMPS: return app.comps.save(app, a.out_length);
    case SECT_MODELS: return app.models.save(app, a.out_length);
    default: return 0;
  }
}

// ---- release ----

int ctl_section_release(SECTION_APP& app, int32_t type, const SECTION_ARGS& a) {
  switch (type) {
    case SECT_MENUS: {
      auto** menus = static_cast<MENU**>(a.entries);
      for (int32_t i = 0; menus && i < a.count; ++i) {
        menu_free(menus[i]);
        menus[i] = nullptr;
      }
      return 1;
    }
    case SECT_FILES: {
      auto* defs = static_cast<DSRC_DEF*>(a.entries);
      for (int32_t i = 0; defs && i < a.count; ++i) {
        // Only the texts are given back. The definition keeps its other fields, including the
        // lengths, while its pointer becomes null.
        mem_release(defs[i].texts);
        defs[i].texts = nullptr;
      }
      return 1;
    }
    case SECT_FILE_DETAIL: section_io::release_detail(app, a.file); return 1;
    case SECT_TASK:
      if (a.task) {
        a.task->record.clear();
        // clear() alone would keep the vector's memory, so this asks for it to be returned.
        a.task->record.shrink_to_fit();
      }
      return 1;
    case SECT_HELP_PROPS: help_props_free(a.help); return 1;
    default: return 1;
  }
}

int ctl_section_alloc(int32_t type, int32_t count, void** buffer) {
  int64_t n = 0;
  switch (type) {
    case SECT_APP_RECORD: n = APP_RECORD_SIZE; break;
    case SECT_APP_HDR: n = APP_HDR_SIZE; break;
    case SECT_MENUS: n = int64_t{count} * static_cast<int64_t>(sizeof(MENU*)); break;
    case SECT_MENU_HDRS: n = int64_t{count} * MENU_HDR_SIZE; break;
    case SECT_FILES: n = int64_t{count} * FILE_ENTRY_SIZE; break;
    case SECT_PROGRAMS: n = int64_t{count} * TASK_REC_SIZE; break;
    case SECT_RIGHTS: n = int64_t{count} * RIGHT_ENTRY_SIZE; break;
    case SECT_HELPS: n = int64_t{count} * HELP_ENTRY_SIZE; break;
    // Types without a buffer of their own succeed and leave *buffer untouched.
    default: return 1;
  }
  // A size of 0 or one over the limit gives a null buffer but still returns 1, so callers must
  // test the buffer and not the result. The memory comes zeroed, which leaves the menu slots null.
  if (buffer) *buffer = n > 0 && size_ok(n) ? mem_zalloc(static_cast<int32_t>(n)) : nullptr;
  return 1;
}

// Accepts the same types as ctl_section_alloc() and frees the outer block only. Menus or texts
// hanging on the entries have to go through ctl_section_release() beforehand.
int ctl_section_free(int32_t type, void** buffer) {
  switch (type) {
    case SECT_APP_RECORD: case SECT_MENUS: case SECT_MENU_HDRS: case SECT_FILES: case SECT_PROGRAMS:
    case SECT_RIGHTS: case SECT_APP_HDR: case SECT_HELPS:
      if (buffer) {
        mem_release(*buffer);
        *buffer = nullptr;
      }
      return 1;
    default: return 1;
  }
}

// The result is reversed from the other calls here: 1 is a failure and 0 a success. The version
// word is marked unread before the read, so a record that could not be fetched can be told apart,
// and the headers are spread only after a good read.
int app_record_read_failed(SECTION_APP& app) {
  app_record_word_set(app.record, APP_REC_VERSION_AT, APP_REC_VERSION_UNREAD);
  SECTION_ARGS a;
  a.buffer = &app.record;
  if (!ctl_section_read(app, SECT_APP_RECORD, 0, a)) return 1;
  app.hdrs_from_record();
  return 0;
}

int app_record_save(SECTION_APP& app) {
  // The headers must be copied in before the write, because changes to counts and sizes are made
  // in the repositories and not in the record.
  app.hdrs_to_record();
  SECTION_ARGS a;
  a.buffer = &app.record;
  return ctl_section_write(app, SECT_APP_RECORD, 0, a);
}

// ---- the models and the components ----

int MODELS_REPOS::save(SECTION_APP& app, int32_t* out_size) {
  // Brings the header up to date first, since models_size decides how large the buffer for
  // models_block_write() is.
  refresh_hdr();
  std::vector<uint8_t> rec(static_cast<std::size_t>(hdr_.models_size));
  models_block_write(models_, rec.data());
  folders_put(app, folders_, rec);
  // The size handed out leaves out the folder bytes. load() likewise adds those itself.
  if (out_size) *out_size = hdr_.models_size;
  return rec.empty() || io(app, 19, nullptr, rec.data(), static_cast<int32_t>(rec.size()), KTF_WRITE, snapshot_id());
}

int MODELS_REPOS::load(SECTION_APP& app) {
  const int32_t size = hdr_.models_size, count = hdr_.count;
  // A count above the byte size cannot be true, as that would leave less than one byte for each
  // model.
  if (!size_ok(app, size) || count < 0 || count > size) return 0;
  const int32_t fs = folder_bytes(app, folders_);
  std::vector<uint8_t> rec(static_cast<std::size_t>(size) + static_cast<std::size_t>(fs));
  if (!rec.empty() && !io(app, 19, nullptr, rec.data(), static_cast<int32_t>(rec.size()), KTF_READ, snapshot_id())) return 0;
  MODEL_VEC fresh;
  // The models must use up exactly the stored size. More or fewer bytes mean damage, and the
  // current models are kept.
  if (models_block_read(fresh, rec.data(), static_cast<std::size_t>(size), count) != size) return 0;
  if (!folders_take(app, folders_, rec.data() + size, static_cast<std::size_t>(fs))) return 0;
  // Reached only after all checks have passed. The old models end here and the new ones are built
  // in the same storage, so nothing that can fail may come between these two lines.
  models_.~MODEL_VEC();
  new (&models_) MODEL_VEC(std::move(fresh));
  return 1;
}

int COMP_REPOS::save(SECTION_APP& app, int32_t* out_size) {
  if (!loaded_) return 0;
  // Added up in 64 bits and tested before the buffer is made. record_write() then has to fill
  // exactly record_size() bytes for each component, as the buffer has no spare room.
  int64_t total = 0;
  for (uint32_t i = 0; i < comps_.count(); ++i) total += comps_[i].record_size();
  if (!size_ok(app, total)) return 0;
  std::vector<uint8_t> rec(static_cast<std::size_t>(total));
  uint8_t* at = rec.data();
  for (uint32_t i = 0; i < comps_.count(); ++i) at = comps_[i].record_write(at);
  folders_put(app, folders_, rec);
  hdr_.count = static_cast<int32_t>(comps_.count());
  // This size is what load() must be given later. It does not count the folder bytes.
  if (out_size) *out_size = static_cast<int32_t>(total);
  return rec.empty() || io(app, 18, nullptr, rec.data(), static_cast<int32_t>(rec.size()), KTF_WRITE, snapshot_id());
}

int COMP_REPOS::load(SECTION_APP& app, int32_t size) {
  if (!loaded_) return 0;
  const int32_t count = hdr_.count;
  if (!size_ok(app, size) || count < 0 || count > size) return 0;
  const int32_t fs = folder_bytes(app, folders_);
  std::vector<uint8_t> rec(static_cast<std::size_t>(size) + static_cast<std::size_t>(fs));
  if (!rec.empty() && !io(app, 18, nullptr, rec.data(), static_cast<int32_t>(rec.size()), KTF_READ, snapshot_id())) return 0;
  // Every record is checked before anything is kept.
  std::size_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    // This first pass only measures. Each length is checked against the bytes that remain, and a
    // negative one stands for a damaged record.
    const int32_t n = QUARN_COMP::record_length(rec.data() + at, static_cast<std::size_t>(size) - at);
    if (n < 0) return 0;
    at += static_cast<std::size_t>(n);
  }
  // Bytes left over behind the last component also count as damage, so a wrong count in the header
  // is noticed.
  if (at != static_cast<std::size_t>(size)) return 0;
  if (!folders_take(app, folders_, rec.data() + size, static_cast<std::size_t>(fs))) return 0;
  // The old components are dropped only now, when the new record is known to be sound and its
  // folders have been taken.
  clear(&app);
  // One contiguous run is reserved for all components, so component i gets index first + i. With
  // first = 40 and three components, the slots are 40, 41 and 42.
  const int32_t first = app.comp_table ? app.comp_table->alloc(count) : -1;
  // A full table is told through the context's message sink; the
  // components are loaded all the same, outside the global table.
  if (app.comp_table && first < 0) fm_services().msg_show(app.ctx, COMP_TABLE_FULL_MSG, nullptr, false);
  // All components are inserted before the loop takes their addresses for the global table. Adding
  // them one by one could move those already registered.
  comps_.splice(0, 0, static_cast<uint32_t>(count));
  at = 0;
  for (int32_t i = 0; i < count; ++i) {
    QUARN_COMP& c = comps_[i];
    at += static_cast<std::size_t>(c.record_read(rec.data() + at, static_cast<std::size_t>(size) - at));
    if (first >= 0) {
      app.comp_table->slots[static_cast<std::size_t>(first + i)] = &c;
      c.set_comp_index(first + i);
    } else {
      // Marks a component that has no place in the global table, whether the table was full or
      // there is none.
      c.set_comp_index(-1);
    }
  }
  // The count was copied before clear() ran, so the header ends up with the loaded number whatever
  // clear() does to it.
  hdr_.count = count;
  return 1;
}
