/*
 * Reads and changes the users file: scrambled fixed-size records, linked into lists that start
 * from a directory record. A session runs from USR_SECURITY::file_open to file_close, keeps its
 * state in the object g and holds the security lock throughout. Read sessions take records from
 * the file's blocks or from a background cache; write sessions change an image in memory, and a
 * committing close replaces the file with it. List changes pass through a stack of edits that note
 * which positions were freed or allocated. Opening a version-1 file for writing first turns it
 * into version 2, with hashed passwords.
 */
#include "settings/users/usr_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

#include "base/core/block_scramble.h"
#include "base/core/byte_codec.h"
#include "base/core/critsec.h"
#include "base/core/fatal.h"
#include "base/hooks/const_access.h"
#include "base/text/str_hash.h"
#include "platform/domain_auth.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/loggw.h"
#include "settings/users/secnames.h"
#include "settings/users/usr_rights.h"
#include "settings/users/usr_security.h"

namespace {

// ---- constants of the scrambler (fixed for every installation) ----
constexpr uint32_t kDirKey = USR_DIR_KEY;
constexpr uint32_t kInitialKeys[9] = {0x3C6EF372u, 0xA54FF53Au, 0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu,
                                      0x5BE0CD19u, 0x6A09E667u, 0xBB67AE85u, 0xC1059ED8u};
constexpr int32_t kChunkLens[4] = {10, 14, 18, 22};
// Each step has no common factor with its chunk length, so i * step mod length reaches every
// position once. With another step, bytes would be lost in the permutation.
constexpr int32_t kChunkSteps[4] = {3, 5, 5, 7};  // base[i] = i * step mod length
constexpr uint8_t kMixing[4][16] = {
    {7, 12, 1, 14, 3, 9, 0, 11, 5, 15, 2, 8, 13, 4, 10, 6},
    {11, 2, 15, 6, 9, 0, 13, 4, 1, 8, 3, 12, 7, 14, 5, 10},
    {4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11, 0, 5, 10, 15},
    {13, 6, 3, 10, 0, 15, 8, 1, 12, 5, 2, 11, 14, 7, 4, 9}};
constexpr int32_t kRounds = 2;
constexpr uint8_t kRightsMixing[16] = {9, 4, 13, 0, 11, 6, 15, 2, 8, 1, 12, 5, 14, 3, 10, 7};
constexpr int32_t kRightsChunk = 22;
constexpr int32_t kRightsRounds = 3;

constexpr int32_t kHeaderSize = 8;
constexpr int32_t kDirSize = 124;
// The header and directory take bytes 0 to 131, so 132 is the lowest position a list record can
// have.
constexpr int32_t kFirstRecord = kHeaderSize + kDirSize;
// The size of a secured name, the largest record. A buffer of this size holds a record of
// whichever kind.
constexpr int32_t kMaxRecord = 268;

// One list being edited. Freed positions wait here until the list is saved. The entry only points
// to the elements: popping it does not delete them. The loaded flag stays false when an inner load
// borrowed the elements of an outer edit.
struct USR_EDIT {
  int32_t kind = 0;
  std::vector<int32_t> freed, allocated;
  void* elements = nullptr;
  bool loaded = false;
};

struct USR_FILE {
  bool open = false;
  bool write = false;
  bool from_cache = false;
  int fd = -1;                 // read mode: the file; write mode: the real file, locked
  std::vector<uint8_t> image;  // write mode: the working copy
  std::string path;
  uint16_t version = 0;
  USR_DIR dir;
  // The directory stamp this process last accepted. A different stamp at the next open means that
  // the file was changed elsewhere in a way that ends current logins.
  uint32_t stamp_ref = 0;
  bool first_open = true;
  bool resync = false;
  // While set, a failure to create the file ends the program; a successful open clears it, and
  // later failures then give only a message.
  bool failure_box = true;
  bool shared = false;
  std::vector<USR_EDIT> edits;
  GCTX* owner = nullptr;  // the context of the session in progress
  // A write session on a version-1 file works on its version-2 form: the
  // original bytes (clear-text passwords, kept for the backup), the users
  // as rewritten and their positions before and after.
  bool converting = false;
  std::vector<uint8_t> clear_original;
  std::vector<USR_USER_EL> converted_users;
  std::vector<std::pair<int32_t, int32_t>> moved;
  // Every committed conversion of this process: its user positions, old to
  // new (managers that logged in before follow their record through them).
  std::vector<std::vector<std::pair<int32_t, int32_t>>> layouts;
  // read mode: the file's blocks, read when a record first needs them
  struct READ_VIEW {
    int64_t size = 0;
    std::unique_ptr<uint8_t[]> bytes;
    std::vector<bool> loaded;
  } view;
  // background read cache
  bool cache_loaded = false;
  std::vector<uint8_t> cache;
  std::string bg_path;
};

USR_FILE g;
// The count for new password hashes. Each record stores its own, so a change here leaves existing
// passwords valid.
uint32_t g_iterations = USR_DEFAULT_ITERATIONS;
std::atomic<size_t> g_password_hashes{0};
// The open session holds the security lock (its opener's thread), so that
// a session of another thread waits until this one is closed.
bool g_session_held = false;

// A list head takes 12 bytes: the count in 16 bits, two zero bytes, the first position and the
// key, all little-endian.
void list_put(uint8_t* p, const USR_LIST& l) {
  bytes::put_le16(p, static_cast<uint16_t>(l.count));
  bytes::put_le16(p + 2, 0);
  bytes::put_le32(p + 4, static_cast<uint32_t>(l.first));
  bytes::put_le32(p + 8, l.key);
}
USR_LIST list_get(const uint8_t* p) {
  USR_LIST l;
  l.count = bytes::get_le16s(p);
  l.first = bytes::get_le32s(p + 4);
  l.key = bytes::get_le32(p + 8);
  return l;
}

// The directory's nine lists in their stored order: users, groups, secured
// names, then the free lists of users, groups, keys, memberships, notes and
// secured names.
template <class Directory>
auto dir_lists(Directory& d) {
  return std::array{&d.users, &d.groups, &d.secnames, &d.free_users, &d.free_groups,
                    &d.free_keys, &d.free_members, &d.free_notes, &d.free_secnames};
}

// The nine list heads begin at offset 16, 12 bytes apart, and so end at 16 + 9 * 12 = 124, which
// is kDirSize. Their order in dir_lists is part of the file format: encoding and decoding both
// follow it.
void dir_encode(const USR_DIR& d, uint8_t* p) {
  std::memset(p, 0, kDirSize);
  bytes::put_le32(p, d.stamp);
  bytes::put_le16(p + 4, static_cast<uint16_t>(d.last_group));
  bytes::put_le32(p + 8, static_cast<uint32_t>(d.committed_end));
  bytes::put_le32(p + 12, static_cast<uint32_t>(d.end));
  const auto lists = dir_lists(d);
  for (size_t i = 0; i < lists.size(); ++i) list_put(p + 16 + 12 * i, *lists[i]);
}
USR_DIR dir_decode(const uint8_t* p) {
  USR_DIR d;
  d.stamp = bytes::get_le32(p);
  d.last_group = bytes::get_le16s(p + 4);
  d.committed_end = bytes::get_le32s(p + 8);
  d.end = bytes::get_le32s(p + 12);
  const auto lists = dir_lists(d);
  for (size_t i = 0; i < lists.size(); ++i) *lists[i] = list_get(p + 16 + 12 * i);
  return d;
}

uint32_t fresh_number() {
  uint32_t n = unique_id_from_tick();
  // Zero is replaced because saving a list XORs this number into the list's key, and zero would
  // leave the key as it was.
  return n ? n : 0x9E3779B9u;
}

void log_line(const char* text) { loggw_put(LOGGW_DEFAULT, 0.0, "security file: %s", text); }

// ---- storage of the open file ----
void wipe(std::vector<uint8_t>& bytes) {
  // Overwritten before the memory is given back; clearing and shrinking alone would leave
  // passwords in freed memory.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
  bytes.shrink_to_fit();
}

constexpr int64_t kViewBlock = 64 * 1024;

// Read mode: the bytes of [pos, pos + n) of the open file, reading each
// block of it once.
bool view_read(int32_t pos, uint8_t* buf, int32_t n) {
  USR_FILE::READ_VIEW& v = g.view;
  // The sum is taken in 64 bits, so a position near the 32-bit limit cannot wrap round and pass
  // the test.
  if (int64_t{pos} + n > v.size) return false;
  // A read can cross a block border: 20 bytes from position 65530 end at 65549 and need blocks 0
  // and 1. The last block of the file may be shorter than the others.
  for (int64_t b = pos / kViewBlock; b <= (int64_t{pos} + n - 1) / kViewBlock; ++b) {
    if (v.loaded[static_cast<size_t>(b)]) continue;
    const int64_t at = b * kViewBlock, len = std::min(kViewBlock, v.size - at);
    if (plat::file_read_at(g.fd, v.bytes.get() + at, len, at) != len) return false;
    v.loaded[static_cast<size_t>(b)] = true;
  }
  std::memcpy(buf, v.bytes.get() + pos, static_cast<size_t>(n));
  return true;
}

void view_release() {
  USR_FILE::READ_VIEW& v = g.view;
  // Only blocks marked as loaded hold file contents, so only they need wiping.
  for (size_t b = 0; b < v.loaded.size(); ++b)
    if (v.loaded[b]) {
      const int64_t at = static_cast<int64_t>(b) * kViewBlock;
      OPENSSL_cleanse(v.bytes.get() + at, static_cast<size_t>(std::min(kViewBlock, v.size - at)));
    }
  v = USR_FILE::READ_VIEW{};
}

bool store_read(int32_t pos, uint8_t* buf, int32_t n) {
  if (pos < 0 || n <= 0) return false;
  const auto upos = static_cast<size_t>(pos), un = static_cast<size_t>(n);
  // A write session reads its own image and so sees its changes at once. A background read session
  // uses the cache, another read session the blocks of the open file.
  if (!g.write && !g.from_cache) return view_read(pos, buf, n);
  const auto& img = g.from_cache && !g.write ? g.cache : g.image;
  // Written as a subtraction after the first test, so that the sum of position and length cannot
  // overflow.
  if (upos > img.size() || un > img.size() - upos) return false;
  std::memcpy(buf, img.data() + upos, un);
  return true;
}

// Whether a users file of that size is read; a larger one is refused with a
// log line.
bool size_allowed(int64_t size, const std::string& path) {
  if (size <= USR_MAX_FILE_SIZE) return true;
  loggw_put(LOGGW_DEFAULT, 0.0, "security file: %s is larger than %" PRId64 " bytes (%" PRId64 "): not read",
            path.c_str(), USR_MAX_FILE_SIZE, size);
  return false;
}

// Reads a whole open file of an allowed size. (A file too short for its
// header and directory fails where they are read.)
bool read_whole(int fd, const std::string& path, std::vector<uint8_t>* out) {
  auto info = plat::file_fstat(fd);
  if (!info || !size_allowed(info->size, path)) return false;
  out->resize(static_cast<size_t>(info->size));
  if (plat::file_read(fd, out->data(), info->size) == info->size) return true;
  wipe(*out);
  return false;
}

bool store_write(int32_t pos, const uint8_t* buf, int32_t n) {
  if (!g.write || pos < 0 || n <= 0) return false;
  const auto upos = static_cast<size_t>(pos), un = static_cast<size_t>(n);
  // Writing behind the end makes the image longer, with zeros in a gap. This is how newly
  // allocated records extend the file.
  if (g.image.size() < upos + un) g.image.resize(upos + un, 0);
  std::memcpy(g.image.data() + upos, buf, un);
  return true;
}

// ---- record codecs (links at size-8 and size-4) ----
void text_convert(int32_t kind, uint8_t* b, bool to_ansi) {
  // Texts are stored in the OEM code page and handed out in the ANSI one. Language letter E leaves
  // the bytes as they are.
  if (usr_language(g.owner) == 'E') return;
  auto cv = [&](int32_t off, int32_t len) { usr_oem_convert(g.owner, reinterpret_cast<char*>(b + off), len, to_ansi); };
  switch (kind) {
    case USR_KIND_KEY: cv(0, 10); break;
    case USR_KIND_GROUP: cv(4, 20); break;
    case USR_KIND_USER:
      cv(0, 30);
      cv(30, 30);
      // Only version 1 holds the password as text. In version 2 the salt and hash are binary, and
      // converting them would destroy them.
      if (g.version == USR_VERSION_CLEAR) cv(60, 20);
      break;
    case USR_KIND_NOTE: cv(0, 256); break;
    case USR_KIND_SECNAME: cv(0, 129); cv(129, 129); break;
    default: break;
  }
}

// The last eight bytes of a list record are its links: in a 12-byte membership, next at offset 4
// and previous at offset 8. The last record's next is -1, while the first record's previous names
// the last record, so the tail can be found without a walk.
void links_put(int32_t kind, uint8_t* b, int32_t next, int32_t prev) {
  const int32_t s = usr_rec_size(kind);
  bytes::put_le32(b + s - 8, static_cast<uint32_t>(next));
  bytes::put_le32(b + s - 4, static_cast<uint32_t>(prev));
}
int32_t link_next(int32_t kind, const uint8_t* b) { return bytes::get_le32s(b + usr_rec_size(kind) - 8); }
int32_t link_prev(int32_t kind, const uint8_t* b) { return bytes::get_le32s(b + usr_rec_size(kind) - 4); }

void encode(const USR_KEY_EL& e, uint8_t* b) {
  std::memcpy(b, e.key, 10);
  bytes::put_le16(b + 10, 0);
}
void decode(const uint8_t* b, USR_KEY_EL& e) {
  std::memcpy(e.key, b, 10);
  // The two rights are not part of the stored key record, so they start from fixed values.
  e.right_obj = 0;
  e.right_comp = -1;
}
void encode(const USR_GROUP_EL& e, uint8_t* b) {
  bytes::put_le16(b, static_cast<uint16_t>(e.number));
  bytes::put_le16(b + 2, 0);
  std::memcpy(b + 4, e.name, 20);
  list_put(b + 24, e.keys);
}
void decode(const uint8_t* b, USR_GROUP_EL& e) {
  e.number = bytes::get_le16s(b);
  std::memcpy(e.name, b + 4, 20);
  e.keys = list_get(b + 24);
}
void encode(const USR_MEMBER_EL& e, uint8_t* b) {
  bytes::put_le16(b, static_cast<uint16_t>(e.group));
  bytes::put_le16(b + 2, 0);
}
void decode(const uint8_t* b, USR_MEMBER_EL& e) { e.group = bytes::get_le16s(b); }
void encode(const USR_USER_EL& e, uint8_t* b) {
  std::memcpy(b, e.id, 30);
  std::memcpy(b + 30, e.name, 30);
  // Both versions share bytes 0 to 115, apart from the password at 60 to 79, which version 2 fills
  // with zeros. Version 2 adds the iteration count, salt and hash at 116 to 167; the links follow
  // at 168.
  if (g.version == USR_VERSION_CLEAR) {
    std::memcpy(b + 60, e.password.clear, 20);
  } else {
    std::memset(b + 60, 0, 20);
    bytes::put_le32(b + 116, e.password.iterations);
    std::memcpy(b + 120, e.password.salt, 16);
    std::memcpy(b + 136, e.password.hash, 32);
  }
  list_put(b + 80, e.note);
  list_put(b + 92, e.keys);
  list_put(b + 104, e.members);
}
void decode(const uint8_t* b, USR_USER_EL& e) {
  std::memcpy(e.id, b, 30);
  std::memcpy(e.name, b + 30, 30);
  e.password = USR_PASSWORD{};
  if (g.version == USR_VERSION_CLEAR) {
    std::memcpy(e.password.clear, b + 60, 20);
  } else {
    e.password.iterations = bytes::get_le32(b + 116);
    std::memcpy(e.password.salt, b + 120, 16);
    std::memcpy(e.password.hash, b + 136, 32);
  }
  e.note = list_get(b + 80);
  e.keys = list_get(b + 92);
  e.members = list_get(b + 104);
}
void encode(const USR_SECNAME_EL& e, uint8_t* b) {
  // left-aligned: leading blanks and NULs removed, tail blank-filled
  auto left = [](const char* src, uint8_t* dst) {
    // For a name of 129 blanks i reaches 129, nothing is copied and the field stays blank.
    int32_t i = 0;
    while (i < 129 && (src[i] == ' ' || src[i] == '\0')) ++i;
    std::memset(dst, ' ', 129);
    std::memcpy(dst, src + i, static_cast<size_t>(129 - i));
  };
  left(e.name, b);
  std::memcpy(b + 129, e.value, 129);
  bytes::put_le16(b + 258, 0);
}
void decode(const uint8_t* b, USR_SECNAME_EL& e) {
  std::memcpy(e.name, b, 129);
  std::memcpy(e.value, b + 129, 129);
}

USR_EDIT* top_edit() { return g.edits.empty() ? nullptr : &g.edits.back(); }

// Links each position freed in the top edit in front of the kind's free list.
int free_commit(int32_t kind) {
  USR_EDIT* e = top_edit();
  USR_LIST* fl = usr_list_free(kind);
  if (!e || !fl) return 0;
  const int32_t s = usr_rec_size(kind);
  int ok = 1;
  for (int32_t p : e->freed) {
    auto it = std::find(e->allocated.begin(), e->allocated.end(), p);
    // This position was taken and given back within the same edit. If it now reaches beyond the
    // end of the file, the space is gone already and must not enter the free list.
    if (it != e->allocated.end()) {
      e->allocated.erase(it);
      if (p + s > g.dir.end) continue;
    }
    uint8_t rec[kMaxRecord] = {};
    if (fl->count <= 0) {
      // The only record of a list is its own tail, so its previous link names itself.
      links_put(kind, rec, -1, p);
    } else {
      uint8_t head[kMaxRecord];
      if (!usr_rec_read(kind, head, fl->first, fl->key)) { ok = 0; continue; }
      // The old head's previous link names the tail, and the new head has to take that over.
      // Freeing 700 into 500, 300 gives 700, 500, 300: 500 now points back to 700, and 700 points
      // back to 300.
      const int32_t old_prev = link_prev(kind, head);
      links_put(kind, head, link_next(kind, head), p);
      if (!usr_rec_write(kind, head, fl->first, fl->key)) { ok = 0; continue; }
      links_put(kind, rec, fl->first, old_prev);
    }
    if (!usr_rec_write(kind, rec, p, fl->key)) { ok = 0; continue; }
    fl->first = p;
    fl->count = static_cast<int16_t>(fl->count + 1);
  }
  e->freed.clear();
  return ok;
}

// Reads the records of a list into elements (walking from its first record;
// stops early at a -1 link).
template <class T>
bool list_read(int32_t kind, const USR_LIST& list, std::vector<T>* out) {
  // A negative count reads as an empty list. The count also limits the walk, so links that run in
  // a circle cannot keep it going.
  const int32_t count = std::max<int32_t>(0, list.count);
  out->reserve(out->size() + static_cast<size_t>(count));
  int32_t pos = list.first;
  for (int32_t i = 0; i < count && pos != -1; ++i) {
    uint8_t rec[kMaxRecord];
    if (!usr_rec_read(kind, rec, pos, list.key)) return false;
    T el{};
    decode(rec, el);
    el.pos = pos;
    out->push_back(el);
    pos = link_next(kind, rec);
  }
  return true;
}

// Loads a list into a new vector for the caller. In a write session it also pushes an edit, which
// list_save pops again, so each successful load needs its save, even when nothing is to be
// committed.
template <class T>
int list_load(int32_t kind, const USR_LIST& list, std::vector<T>** out) {
  *out = nullptr;
  if (!g.open) return 0;
  if (g.write) {
    usr_edit_push(kind);
    if (g.shared) {
      // The search starts below the edit just pushed: with three edits it looks at index 1, then
      // 0. A match hands out the outer edit's vector, and since the new edit stays unloaded,
      // saving it neither writes nor deletes those shared elements.
      for (size_t i = g.edits.size() - 1; i-- > 0;) {
        if (g.edits[i].kind == kind && g.edits[i].loaded) {
          *out = static_cast<std::vector<T>*>(g.edits[i].elements);
          return 1;
        }
      }
    }
  }
  auto* v = new std::vector<T>();
  if (g.write) {
    top_edit()->elements = v;
    top_edit()->loaded = true;
  }
  if (!list_read(kind, list, v)) {
    delete v;
    // A failed load leaves no edit behind, so the caller must not call list_save for it.
    if (g.write) usr_edit_pop();
    return 0;
  }
  *out = v;
  return 1;
}

// Writes the elements back as the whole list when commit is set, then deletes the vector and pops
// the edit. The caller's pointer is invalid afterwards, whatever the result; only a borrowed
// vector stays with its outer edit.
template <class T>
int list_save(int32_t kind, int commit, USR_LIST& list, std::vector<T>* els) {
  if (g.write) {
    USR_EDIT* e = top_edit();
    if (!e) { delete els; return 0; }
    if (!e->loaded) {
      usr_edit_pop();
      return 1;
    }
  }
  int ok = 1;
  if (commit && g.write && els) {
    const size_t n = els->size();
    // The count is stored as a signed 16-bit number, so a list ends at 32767 records.
    if (n > 0x7FFF) ok = 0;
    // New elements carry position -1. All positions are settled before the first record is
    // written, because each record names its neighbours.
    for (auto& el : *els)
      if (ok && el.pos == -1 && (el.pos = usr_pos_alloc()) == -1) ok = 0;
    if (ok && n > 0) {
      list.first = (*els)[0].pos;
      // The key changes with each save of a non-empty list, so all of its records must be written
      // again, the unchanged ones too.
      list.key ^= fresh_number();
      list.count = static_cast<int16_t>(n);
      for (size_t i = 0; i < n && ok; ++i) {
        uint8_t rec[kMaxRecord] = {};
        encode((*els)[i], rec);
        // Records at 200, 220 and 240 get the next links 220, 240, -1 and the previous links 240,
        // 200, 220.
        links_put(kind, rec, i + 1 < n ? (*els)[i + 1].pos : -1, i > 0 ? (*els)[i - 1].pos : (*els)[n - 1].pos);
        if (!usr_rec_write(kind, rec, (*els)[i].pos, list.key)) ok = 0;
      }
    } else if (ok) {
      // every element removed: the list is empty now
      list.count = 0;
      list.first = -1;
    }
    // Removed records join the free list only after the remaining ones were written without an
    // error.
    if (ok) ok = free_commit(kind);
  }
  delete els;
  if (g.write) usr_edit_pop();
  return ok;
}

// Writes elements as a new list (positions taken as they come).
template <class T>
int list_write_new(int32_t kind, int commit, USR_LIST& list, std::vector<T> elements) {
  // Marking the edit as loaded makes list_save treat the vector as its own: it writes the elements
  // and then deletes them.
  auto* v = new std::vector<T>(std::move(elements));
  usr_edit_push(kind);
  top_edit()->elements = v;
  top_edit()->loaded = true;
  return list_save(kind, commit, list, v);
}

void make_permutation(int32_t chunk, int32_t base_len, int32_t step, int32_t n, uint16_t* perm) {
  // the base table restricted to the block's positions, rotated by the chunk number
  int32_t k = 0;
  for (int32_t i = 0; i < base_len && k < chunk; ++i) {
    // For base length 10, step 3, a block of 4 and chunk number 1, the base runs 0, 3, 6, 9, 2, 5,
    // 8, 1, 4, 7. The values below 4 are 0, 3, 2, 1, and the rotation by 1 gives 1, 0, 3, 2.
    const int32_t b = (i * step) % base_len;
    if (b < chunk) perm[k++] = static_cast<uint16_t>((n + b) % chunk);
  }
}

// The records' scrambler by table: the shared block scrambler's steps (key,
// rounds of permutation and bit mixing, word chaining) for one chunk, with
// the bit mixing of each table looked up a byte at a time.
struct SCRAMBLE_TABLES {
  uint16_t mix[2][4][2][256];  // [direction][chunk kind][low, high byte][byte]
  uint8_t perm[4][22][22];     // permutation of a full chunk [kind][chunk number mod length]
};

const SCRAMBLE_TABLES& scramble_tables() {
  // A local static is built once, at the first use, even when several threads arrive together.
  static const SCRAMBLE_TABLES t = [] {
    SCRAMBLE_TABLES r{};
    for (int sel = 0; sel < 4; ++sel) {
      uint16_t masks[2][16];
      for (int k = 0; k < 16; ++k) {
        // Direction 1 moves bit k to the place the mixing row names, and direction 0 moves it
        // back. This works because each row names every bit place exactly once.
        masks[1][k] = static_cast<uint16_t>(1u << (kMixing[sel][k] & 15));
        masks[0][kMixing[sel][k] & 15] = static_cast<uint16_t>(1u << k);
      }
      for (int dir = 0; dir < 2; ++dir)
        for (int b = 0; b < 256; ++b)
          for (int k = 0; k < 8; ++k)
            if (b & (1 << k)) {
              // The low and the high byte have tables of their own whose results are combined with
              // OR, so 512 entries per direction and kind replace one table of 65536.
              r.mix[dir][sel][0][b] = static_cast<uint16_t>(r.mix[dir][sel][0][b] | masks[dir][k]);
              r.mix[dir][sel][1][b] = static_cast<uint16_t>(r.mix[dir][sel][1][b] | masks[dir][k + 8]);
            }
      const int32_t full = kChunkLens[sel];
      for (int32_t n = 0; n < full; ++n)
        for (int32_t i = 0; i < full; ++i)
          r.perm[sel][n][i] = static_cast<uint8_t>((n + (i * kChunkSteps[sel]) % full) % full);
    }
    return r;
  }();
  return t;
}

// Scrambles (direction 1) or unscrambles one chunk of a record: chunk n of
// its kind sel, len bytes (the last chunk may be short).
void chunk_scramble(uint8_t* d, int32_t len, const uint8_t kb[4], int sel, int32_t n, int direction) {
  const SCRAMBLE_TABLES& t = scramble_tables();
  // Permutation, mixing and chaining work on whole words. With 7 bytes the block is 6 and there
  // are 3 words; the seventh byte gets only the key here.
  const int32_t full = kChunkLens[sel], block = len & ~1, words = len / 2;
  uint8_t part[32];
  const uint8_t* perm = part;
  // Full chunks use the ready table. A shorter last chunk needs a permutation that stays within
  // its own length.
  if (block == full) {
    perm = t.perm[sel][n % full];
  } else if (block > 0) {
    uint16_t p16[32];
    make_permutation(block, full, kChunkSteps[sel], n, p16);
    for (int32_t i = 0; i < block; ++i) part[i] = static_cast<uint8_t>(p16[i]);
  }
  const uint16_t* lo = t.mix[direction ? 1 : 0][sel][0];
  const uint16_t* hi = t.mix[direction ? 1 : 0][sel][1];
  auto word = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); };
  auto put = [](uint8_t* p, uint16_t w) {
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
  };
  uint8_t work[32];
  if (direction) {
    // Scrambling applies key, rounds and word chaining in this order; the other direction undoes
    // them in exactly the reverse order. A change to one half needs its mirror in the other.
    for (int32_t i = 0; i < len; ++i) d[i] ^= kb[i & 3];
    for (int32_t r = 0; block > 0 && r < kRounds; ++r) {
      for (int32_t i = 0; i < block; ++i) work[perm[i]] = d[i];
      for (int32_t j = 0; j < block; j += 2) {
        const uint16_t w = word(work + j);
        put(d + j, static_cast<uint16_t>(lo[w & 0xFF] | hi[w >> 8]));
      }
    }
    for (int32_t k = 0; k + 1 < words; ++k) {
      // A pair a, b becomes b, a XOR b, and the next step starts from the second of these.
      const uint16_t a = word(d + 2 * k), b = word(d + 2 * k + 2);
      put(d + 2 * k, b);
      put(d + 2 * k + 2, static_cast<uint16_t>(a ^ b));
    }
    return;
  }
  // The chaining is undone from the last pair back, because each pair's second word was changed
  // again by the pair after it. The XOR of the stored words gives a back, and the first stored
  // word is b.
  for (int32_t k = words - 2; k >= 0; --k) {
    const uint16_t a = word(d + 2 * k), b = word(d + 2 * k + 2);
    put(d + 2 * k, static_cast<uint16_t>(a ^ b));
    put(d + 2 * k + 2, a);
  }
  for (int32_t r = 0; block > 0 && r < kRounds; ++r) {
    for (int32_t j = 0; j < block; j += 2) {
      const uint16_t w = word(d + j);
      put(work + j, static_cast<uint16_t>(lo[w & 0xFF] | hi[w >> 8]));
    }
    for (int32_t i = 0; i < block; ++i) d[i] = work[perm[i]];
  }
  for (int32_t i = 0; i < len; ++i) d[i] ^= kb[i & 3];
}

std::string resolve_path(GCTX* ctx) {
  std::string p = usr_translate_names(ctx, usr_users_path(ctx));
  if (p.size() > 260) p.resize(260);
  // An empty setting means the default file in the engine's folder.
  if (p.empty()) p = usr_engine_folder(ctx) + USR_DEFAULT_FILE;
  return p;
}

bool header_ok(const uint8_t* h, uint16_t* version) {
  // The version is handed out only when both the mark and the number are known, so a refused
  // header leaves the caller's value alone.
  if (std::memcmp(h, "QNUSER", 6) != 0) return false;
  const uint16_t v = bytes::get_le16(h + 6);
  if (v != USR_VERSION_CLEAR && v != USR_VERSION_HASHED) return false;
  *version = v;
  return true;
}

// The hold of one file_open: left again unless the session it opened keeps
// it (an open that fails after its session began has closed it already).
class SESSION_ENTRY {
 public:
  SESSION_ENTRY() { critsec_enter(security_critsec()); }
  ~SESSION_ENTRY() {
    if (!kept_) critsec_leave(security_critsec());
  }
  SESSION_ENTRY(const SESSION_ENTRY&) = delete;
  SESSION_ENTRY& operator=(const SESSION_ENTRY&) = delete;
  void keep() {
    // A session keeps exactly one hold of the lock. When one is already held, the constructor's
    // extra entry is given back by the destructor.
    if (!g.open || g_session_held) return;
    g_session_held = true;
    kept_ = true;
  }

 private:
  bool kept_ = false;
};

void session_release() {
  if (!g_session_held) return;
  // The flag is itself guarded by the lock, so it is cleared before the lock is left.
  g_session_held = false;
  critsec_leave(security_critsec());
}

// Drops what belongs to one session. The directory, path, remembered stamp, layouts and background
// cache stay. The file descriptor is not closed here: callers close it before.
void reset_state() {
  g.edits.clear();  // elements belong to their loaders
  wipe(g.image);
  wipe(g.clear_original);
  view_release();
  g.converting = false;
  g.converted_users.clear();
  g.moved.clear();
  g.open = g.write = g.from_cache = false;
  g.shared = false;
}

// Writes bytes into a new private file named base, else base "-<n>": the
// file's name, or empty when none could be written.
std::string private_file_write(const std::string& base, const void* data, size_t size) {
  std::string name = base;
  // The exclusive flag makes the open fail when the name exists, so an earlier backup or password
  // file is not overwritten; a unique name is made instead.
  int fd = plat::file_open(name, plat::open_write | plat::open_create | plat::open_exclusive,
                           plat::file_mode_private);
  if (fd < 0 && plat::last_file_error() == plat::file_error::exists)
    fd = plat::file_create_unique("", name + "-", "", plat::file_mode_private, &name);
  if (fd < 0) return {};
  bool ok = plat::file_write(fd, data, static_cast<int64_t>(size)) == static_cast<int64_t>(size) &&
            plat::file_sync(fd) == 0;
  // The result of the close counts as well, since a write error may show only there. A file that
  // is not complete is removed.
  ok = plat::file_close(fd) == 0 && ok;
  if (!ok) {
    plat::file_unlink(name);
    return {};
  }
  return name;
}

// Writes a generated supervisor password into a new private file beside the
// users file; the file's name, or empty.
std::string password_file_write(const std::string& users_path, const std::string& pw) {
  std::string line = pw + "\n";
  std::string name = private_file_write(users_path + USR_PASSWORD_FILE_SUFFIX, line.data(), line.size());
  OPENSSL_cleanse(line.data(), line.size());
  return name;
}

// The password of a new file's supervisor users: the setting, else the
// environment variable, else a random one written to a private file beside
// the users file (*written names it).
std::string supervisor_password(const std::string& users_path, std::string* written) {
  const char* v = usr_env_value(g.owner, USR_SUPERVISOR_PASSWORD_KEY);
  if (!v || !*v) v = std::getenv(USR_SUPERVISOR_PASSWORD_VAR);
  if (v && *v) return v;
  static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  uint8_t raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return {};
  std::string pw;
  // The alphabet has 32 characters and a byte has 256 values, so each character is equally likely.
  // Sixteen characters fit the 20-byte password field.
  for (uint8_t b : raw) pw += alphabet[b % 32];
  OPENSSL_cleanse(raw, sizeof raw);
  *written = password_file_write(users_path, pw);
  // A random password that could not be written down would be known to nobody. The empty result
  // makes the creation of the users file fail.
  if (written->empty()) {
    log_line("could not write the file of the new supervisor password");
    OPENSSL_cleanse(pw.data(), pw.size());
    return {};
  }
  return pw;
}

// Gives a blank-filled field without a closing NUL. A negative length copies nothing, and a long
// text is cut at the width.
void pad_text(char* dst, int32_t width, const char* src, int32_t len) {
  std::memset(dst, ' ', static_cast<size_t>(width));
  std::memcpy(dst, src, static_cast<size_t>(std::min(width, std::max(0, len))));
}

// A new version-2 image of the session: the header, room for the directory.
void image_start() {
  // Also switches the session to version 2, which changes the size and layout of user records from
  // here on.
  g.image.assign(kFirstRecord, 0);
  std::memcpy(g.image.data(), "QNUSER", 6);
  bytes::put_le16(g.image.data() + 6, USR_VERSION_HASHED);
  g.version = USR_VERSION_HASHED;
}

// Where a record went in a conversion (positions it did not move stay).
int32_t moved_position(const std::vector<std::pair<int32_t, int32_t>>& moved, int32_t pos) {
  for (const auto& [from, to] : moved)
    if (from == pos) return to;
  return pos;
}

// Rewrites the version-1 image of a write session in version 2: every list
// in its order, passwords hashed, free records dropped. The original bytes
// stay for the backup that the commit keeps.
bool convert_clear_image() {
  struct USER {
    USR_USER_EL el;
    std::vector<USR_KEY_EL> keys;
    std::vector<USR_MEMBER_EL> members;
    bool has_note = false;
    char note[256];
  };
  struct GROUP {
    USR_GROUP_EL el;
    std::vector<USR_KEY_EL> keys;
  };
  std::vector<USR_USER_EL> user_els;
  std::vector<USR_GROUP_EL> group_els;
  std::vector<USR_SECNAME_EL> secnames;
  // Everything is read into memory first: image_start below changes the version, and after that
  // the old user records could no longer be read with the right size.
  if (!list_read(USR_KIND_USER, g.dir.users, &user_els) || !list_read(USR_KIND_GROUP, g.dir.groups, &group_els) ||
      !list_read(USR_KIND_SECNAME, g.dir.secnames, &secnames))
    return false;
  std::vector<USER> users(user_els.size());
  for (size_t i = 0; i < users.size(); ++i) {
    USER& u = users[i];
    u.el = user_els[i];
    if (!list_read(USR_KIND_KEY, u.el.keys, &u.keys) || !list_read(USR_KIND_MEMBER, u.el.members, &u.members))
      return false;
    if (u.el.note.count > 0 && u.el.note.first != -1) {
      uint8_t rec[kMaxRecord];
      if (!usr_rec_read(USR_KIND_NOTE, rec, u.el.note.first, u.el.note.key)) return false;
      std::memcpy(u.note, rec, 256);
      u.has_note = true;
    }
  }
  std::vector<GROUP> groups(group_els.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    groups[i].el = group_els[i];
    if (!list_read(USR_KIND_KEY, groups[i].el.keys, &groups[i].keys)) return false;
  }
  // The passwords were copied into users above, so this first set of copies can go.
  for (auto& u : user_els) OPENSSL_cleanse(u.password.clear, sizeof u.password.clear);

  // the new image: header, directory (same stamp and keys), the lists
  g.clear_original = std::move(g.image);
  image_start();
  USR_DIR& d = g.dir;
  // The end goes back to the first record position, so the allocations below fill the new image
  // from 132 upwards.
  d.committed_end = d.end = kFirstRecord;
  // The lists are emptied but keep their keys. The free lists lose their records, which is how
  // unused space disappears from the file.
  for (USR_LIST* l : dir_lists(d)) *l = USR_LIST{0, -1, l->key};
  auto fresh = [](auto& elements) {
    // Position -1 makes list_save allocate a new place for each element.
    for (auto& e : elements) e.pos = -1;
    return std::move(elements);
  };
  bool ok = true;
  std::vector<USR_USER_EL> out;
  for (USER& u : users) {
    USR_USER_EL e = u.el;
    e.keys = USR_LIST{0, -1, u.el.keys.key};
    e.members = USR_LIST{0, -1, u.el.members.key};
    e.note = USR_LIST{0, -1, u.el.note.key};
    // Keys, memberships and the note are written before the user, because the user's record stores
    // the first position and the key of each of these lists.
    ok = ok && list_write_new(USR_KIND_KEY, 1, e.keys, fresh(u.keys));
    ok = ok && list_write_new(USR_KIND_MEMBER, 1, e.members, fresh(u.members));
    if (ok && u.has_note) ok = usr_note_write(e, u.note);
    char clear[20];
    std::memcpy(clear, u.el.password.clear, 20);
    usr_password_set(e.password, clear);
    OPENSSL_cleanse(clear, sizeof clear);
    OPENSSL_cleanse(u.el.password.clear, sizeof u.el.password.clear);
    e.pos = -1;
    out.push_back(e);
  }
  ok = ok && list_write_new(USR_KIND_USER, 1, d.users, std::move(out));
  std::vector<USR_GROUP_EL> gout;
  for (GROUP& grp : groups) {
    USR_GROUP_EL e = grp.el;
    e.keys = USR_LIST{0, -1, grp.el.keys.key};
    ok = ok && list_write_new(USR_KIND_KEY, 1, e.keys, fresh(grp.keys));
    e.pos = -1;
    gout.push_back(e);
  }
  ok = ok && list_write_new(USR_KIND_GROUP, 1, d.groups, std::move(gout));
  ok = ok && list_write_new(USR_KIND_SECNAME, 1, d.secnames, fresh(secnames));
  // the users as written, in the same order: where each one went
  ok = ok && list_read(USR_KIND_USER, d.users, &g.converted_users) && g.converted_users.size() == users.size();
  if (!ok) return false;
  // Both vectors follow the order of the user list, so the same index pairs an old position with
  // its new one.
  for (size_t i = 0; i < users.size(); ++i) g.moved.emplace_back(users[i].el.pos, g.converted_users[i].pos);
  g.image.resize(static_cast<size_t>(d.end));
  d.committed_end = d.end;
  g.converting = true;
  return true;
}

// Creates a new users file at the path: the supervisor user (two in the
// Hebrew edition) and the supervisor group.
int usr_file_create(const std::string& path) {
  image_start();
  g.dir = USR_DIR{};
  g.dir.stamp = fresh_number();
  const auto lists = dir_lists(g.dir);
  for (size_t i = 0; i < lists.size(); ++i) *lists[i] = USR_LIST{0, -1, kInitialKeys[i]};
  g.dir.committed_end = g.dir.end = kFirstRecord;
  // Set by hand so that the list functions work on the image although no file is open yet.
  g.write = true;
  g.open = true;

  std::string pw_file;
  std::string pw = supervisor_password(path, &pw_file);
  char pw20[20];
  pad_text(pw20, 20, pw.data(), static_cast<int32_t>(pw.size()));
  // The password is stored in capitals whichever source it came from.
  for (char& c : pw20) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  OPENSSL_cleanse(pw.data(), pw.size());

  // Without a password ok is 0. It then serves as the commit argument below, so the lists are
  // released without being written.
  int ok = !pw.empty();
  std::vector<USR_USER_EL> users;
  const bool hebrew = usr_language(g.owner) == 'H';
  for (int i = 0; i < (hebrew ? 2 : 1); ++i) {
    USR_USER_EL u = usr_user_blank();
    char text[30];
    int32_t n = const_text_get(i ? USR_TEXT_SUPER_ID_H : USR_TEXT_SUPER_ID, text, 30);
    pad_text(u.id, 30, text, n);
    n = const_text_get(i ? USR_TEXT_SUPER_NAME_H : USR_TEXT_SUPER_NAME, text, 30);
    pad_text(u.name, 30, text, n);
    usr_password_set(u.password, pw20);
    users.push_back(u);
  }
  OPENSSL_cleanse(pw20, sizeof pw20);
  ok = list_write_new(USR_KIND_USER, ok, g.dir.users, std::move(users)) && ok;

  USR_GROUP_EL grp;
  grp.number = static_cast<int16_t>(usr_group_new_number(USR_KIND_GROUP));
  char text[20];
  pad_text(grp.name, 20, text, const_text_get(USR_TEXT_SUPER_GROUP, text, 20));
  ok = list_write_new(USR_KIND_GROUP, ok, g.dir.groups, std::vector<USR_GROUP_EL>{grp}) && ok;

  if (ok) {
    // The directory goes into the image last, when the lists have their final positions and keys.
    uint8_t d[kDirSize];
    dir_encode(g.dir, d);
    usr_rec_write(USR_KIND_DIR, d, kHeaderSize, kDirKey);
    g.image.resize(static_cast<size_t>(g.dir.end));
    plat::file_replacement rep;
    ok = rep.begin(path, plat::file_mode_private) &&
         plat::file_write(rep.fd(), g.image.data(), static_cast<int64_t>(g.image.size())) ==
             static_cast<int64_t>(g.image.size()) &&
         rep.commit();
  }
  // Ends the temporary session on success too; file_open then opens the finished file like one
  // that was there before.
  reset_state();
  // The password file is kept only together with the users file it belongs to.
  if (!pw_file.empty()) {
    if (ok) loggw_put(LOGGW_DEFAULT, 0.0, "security file: new file %s; its supervisor password is in %s",
                      path.c_str(), pw_file.c_str());
    else plat::file_unlink(pw_file);
  }
  if (!ok) {
    log_line("could not create the file");
    if (g.failure_box) {
      std::string text = "SECURITY FILE - Could not open " + path;
      usr_fatal_box(g.owner, text);
      abnormal_termination(text.c_str(), 0, 0);
    } else {
      usr_message(g.owner, USR_MSG_FILE_ERROR);
    }
    return 0;
  }
  g.failure_box = true;
  return 1;
}

bool cache_load(const std::string& path) {
  int fd = plat::file_open(path, plat::open_read);
  if (fd < 0) return false;
  std::vector<uint8_t> bytes;
  // The bytes go to a local vector first, so a failed read leaves the cache as it was.
  const bool ok = read_whole(fd, path, &bytes);
  plat::file_close(fd);
  if (!ok) return false;
  g.cache = std::move(bytes);
  g.cache_loaded = true;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

USR_USER_EL usr_user_blank() {
  USR_USER_EL u;
  std::memset(u.id, ' ', 30);
  std::memset(u.name, ' ', 30);
  u.note = USR_LIST{};
  u.keys = USR_LIST{};
  u.members = USR_LIST{};
  return u;
}

bool usr_file_is_open() { return g.open; }
bool usr_file_write_mode() { return g.open && g.write; }
uint16_t usr_file_version() { return g.version; }
USR_DIR* usr_dir() { return &g.dir; }

// List record sizes include the eight bytes of links. The size of a user depends on the version of
// the open file, so g.version must be set before user records are touched. An unknown kind gives
// 0, which the record functions refuse.
int32_t usr_rec_size(int32_t kind) {
  switch (kind) {
    case USR_KIND_HEADER: return 8;
    case USR_KIND_DIR: return kDirSize;
    case USR_KIND_KEY: return 20;
    case USR_KIND_GROUP: return 44;
    case USR_KIND_MEMBER: return 12;
    case USR_KIND_USER: return g.version == USR_VERSION_CLEAR ? 124 : 176;
    case USR_KIND_NOTE: return 264;
    case USR_KIND_SECNAME: return 268;
    default: return 0;
  }
}

namespace {

// Unscrambles only the chunks of a scrambled record that hold bytes of the
// ranges [from, to): those bytes come out as a whole unscramble gives them
// (chunks are undone from the last down, so the byte chaining still sees
// the scrambled byte before each chunk).
void unscramble_ranges(uint8_t* buffer, int32_t length, uint32_t key, std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
  struct CHUNK {
    int32_t off, len, n;
    int sel;
  };
  CHUNK chunks[64];
  int count = 0;
  // The chunk division must match usr_scramble exactly: the kind starts at length mod 4 and moves
  // on by one for each chunk.
  int sel = length % 4;
  for (int32_t n = 0, off = 0; off < length && count < 64; ++n, sel = (sel + 1) % 4) {
    const int32_t len = std::min(kChunkLens[sel], length - off);
    // For a 176-byte user and the ranges 0 to 30 and 168 to 172, this picks 5 of the 12 chunks:
    // the first three and the last two.
    for (const auto& [from, to] : ranges)
      if (from < off + len && to > off) {
        chunks[count++] = CHUNK{off, len, n, sel};
        break;
      }
    off += len;
  }
  uint8_t kb[4];
  bytes::put_le32(kb, key);
  for (int c = count - 1; c >= 0; --c) {
    const CHUNK& k = chunks[c];
    // Byte 0 has no byte before it and so takes no part in the chaining.
    for (int32_t i = k.off + k.len - 1; i >= std::max(1, k.off); --i) buffer[i] ^= buffer[i - 1];
    chunk_scramble(buffer + k.off, k.len, kb, k.sel, k.n, 0);
  }
}

}  // namespace

void usr_scramble(uint8_t* buffer, int32_t length, int direction, uint32_t key) {
  if (!buffer || length <= 0) return;
  // The byte chaining was added last, so it is undone first, running from the end so that each
  // step still sees the scrambled byte before it.
  if (!direction)
    for (int32_t i = length - 1; i >= 1; --i) buffer[i] ^= buffer[i - 1];
  uint8_t kb[4];
  bytes::put_le32(kb, key);
  int sel = length % 4;
  int32_t off = 0;
  for (int32_t n = 0; off < length; ++n, sel = (sel + 1) % 4) {
    // The last chunk takes what is left: a 20-byte key record is cut into a full chunk of 10 and a
    // second of 10, which belongs to the 14-byte kind.
    const int32_t len = std::min(kChunkLens[sel], length - off);
    chunk_scramble(buffer + off, len, kb, sel, n, direction);
    off += len;
  }
  if (direction)
    for (int32_t i = 0; i + 1 < length; ++i) buffer[i + 1] ^= buffer[i];
}

void usr_rights_entry_scramble(uint8_t* entry, int direction, uint32_t key) {
  if (!entry) return;
  uint8_t kb[4];
  bytes::put_le32(kb, key);
  // An entry of 88 bytes is exactly four chunks of 22, so no short chunk occurs. The step 9 has no
  // common factor with 22, which makes the permutation complete.
  for (int32_t n = 0, off = 0; off < 88; ++n, off += kRightsChunk) {
    uint16_t perm[kRightsChunk];
    make_permutation(kRightsChunk, kRightsChunk, 9, n, perm);
    block_scramble(entry + off, kRightsChunk, kb, 4, kRightsMixing, perm, kRightsChunk, kRightsRounds,
                   direction);
  }
}

int usr_rec_read(int32_t kind, uint8_t* buffer, int32_t position, uint32_t list_key) {
  const int32_t s = usr_rec_size(kind);
  if (!s || !store_read(position, buffer, s)) return 0;
  // The position is part of the key, so equal records look different at different places and a
  // record moved to another position must be scrambled anew. The header lies below USR_KIND_DIR
  // and is stored plain.
  if (kind >= USR_KIND_DIR) usr_scramble(buffer, s, 0, static_cast<uint32_t>(position) ^ list_key);
  text_convert(kind, buffer, true);
  return 1;
}

// Works in the caller's buffer. Afterwards the record is unscrambled again, so its links can still
// be read, but its texts stay in the stored code page.
int usr_rec_write(int32_t kind, uint8_t* buffer, int32_t position, uint32_t list_key) {
  const int32_t s = usr_rec_size(kind);
  if (!s || !g.write) return 0;
  text_convert(kind, buffer, false);
  const uint32_t key = static_cast<uint32_t>(position) ^ list_key;
  if (kind >= USR_KIND_DIR) usr_scramble(buffer, s, 1, key);
  const bool ok = store_write(position, buffer, s);
  if (kind >= USR_KIND_DIR) usr_scramble(buffer, s, 0, key);
  // The cached file and the rights derived from it are out of date as soon as a record changes.
  usr_file_cache_drop();
  return ok ? 1 : 0;
}

// The templates are local to this source, so each element type gets a plain function that other
// sources can call.
int usr_list_load(int32_t k, const USR_LIST& l, std::vector<USR_KEY_EL>** o) { return list_load(k, l, o); }
int usr_list_load(int32_t k, const USR_LIST& l, std::vector<USR_GROUP_EL>** o) { return list_load(k, l, o); }
int usr_list_load(int32_t k, const USR_LIST& l, std::vector<USR_MEMBER_EL>** o) { return list_load(k, l, o); }
int usr_list_load(int32_t k, const USR_LIST& l, std::vector<USR_USER_EL>** o) { return list_load(k, l, o); }
int usr_list_load(int32_t k, const USR_LIST& l, std::vector<USR_SECNAME_EL>** o) { return list_load(k, l, o); }
int usr_list_save(int32_t k, int c, USR_LIST& l, std::vector<USR_KEY_EL>* e) { return list_save(k, c, l, e); }
int usr_list_save(int32_t k, int c, USR_LIST& l, std::vector<USR_GROUP_EL>* e) { return list_save(k, c, l, e); }
int usr_list_save(int32_t k, int c, USR_LIST& l, std::vector<USR_MEMBER_EL>* e) { return list_save(k, c, l, e); }
int usr_list_save(int32_t k, int c, USR_LIST& l, std::vector<USR_USER_EL>* e) { return list_save(k, c, l, e); }
int usr_list_save(int32_t k, int c, USR_LIST& l, std::vector<USR_SECNAME_EL>* e) { return list_save(k, c, l, e); }

int usr_list_release(int32_t kind, USR_LIST& list) {
  USR_LIST* fl = usr_list_free(kind);
  if (!fl || !g.write) return 0;
  if (list.count <= 0) {
    list = USR_LIST{};
    return 1;
  }
  // With no free records the whole list becomes the free list, together with its key, and no
  // record has to be rewritten.
  if (fl->count <= 0) {
    *fl = list;
    list = USR_LIST{};
    return 1;
  }
  // re-key every record with the free list's key, then splice in front
  int32_t pos = list.first, last = -1;
  uint8_t rec[kMaxRecord];
  // All records of a list share one key, so each released record is read with its own list's key
  // and written with that of the free list. The last one also gets the old free head as its next.
  for (int32_t i = 0; i < list.count; ++i) {
    if (pos == -1 || !usr_rec_read(kind, rec, pos, list.key)) return 0;
    if (i + 1 == list.count) links_put(kind, rec, fl->first, link_prev(kind, rec));
    if (!usr_rec_write(kind, rec, pos, fl->key)) return 0;
    last = pos;
    pos = link_next(kind, rec);
  }
  uint8_t head[kMaxRecord];
  if (!usr_rec_read(kind, head, fl->first, fl->key)) return 0;
  // Two links still have to close the ring. Releasing 200, 220 in front of 500, 540 gives 200,
  // 220, 500, 540: 500 then points back to 220, and 200 points back to the tail 540.
  const int32_t free_last = link_prev(kind, head);
  links_put(kind, head, link_next(kind, head), last);
  if (!usr_rec_write(kind, head, fl->first, fl->key)) return 0;
  if (!usr_rec_read(kind, rec, list.first, fl->key)) return 0;
  links_put(kind, rec, link_next(kind, rec), free_last);
  if (!usr_rec_write(kind, rec, list.first, fl->key)) return 0;
  fl->first = list.first;
  fl->count = static_cast<int16_t>(fl->count + list.count);
  list = USR_LIST{};
  return 1;
}

void usr_shared_items_set(bool on) { g.shared = on; }

// Looks for space in three places: positions this edit freed behind the committed end, then the
// head of the kind's free list, then the end of the file. The kind comes from the top edit, so an
// edit must have been pushed before.
int32_t usr_pos_alloc() {
  USR_EDIT* e = top_edit();
  if (!e || !g.write) return -1;
  const int32_t kind = e->kind, s = usr_rec_size(kind);
  for (auto it = e->freed.begin(); it != e->freed.end(); ++it) {
    // Freed positions inside the committed part are passed over here; they come back into use
    // through the free list.
    if (*it + s > g.dir.committed_end) {
      const int32_t p = *it;
      e->freed.erase(it);
      e->allocated.push_back(p);
      return p;
    }
  }
  USR_LIST* fl = usr_list_free(kind);
  if (fl && fl->count > 0 && fl->first >= kFirstRecord) {
    uint8_t rec[kMaxRecord];
    const int32_t p = fl->first;
    if (usr_rec_read(kind, rec, p, fl->key)) {
      const int32_t next = link_next(kind, rec), prev = link_prev(kind, rec);
      fl->count = static_cast<int16_t>(fl->count - 1);
      fl->first = -1;
      if (fl->count > 0 && next != -1) {
        uint8_t nrec[kMaxRecord];
        if (usr_rec_read(kind, nrec, next, fl->key)) {
          // The second free record becomes the head and takes over the link to the tail.
          links_put(kind, nrec, link_next(kind, nrec), prev);
          usr_rec_write(kind, nrec, next, fl->key);
          fl->first = next;
        } else {
          // If the next free record cannot be read, the rest of the free list is given up. That
          // costs space but touches no record in use.
          fl->count = 0;
        }
      } else {
        fl->count = 0;
      }
      e->allocated.push_back(p);
      return p;
    }
  }
  // The second test keeps the new end within 32 bits.
  if (g.dir.end < kFirstRecord || g.dir.end > INT32_MAX - s) return -1;
  const int32_t p = g.dir.end;
  g.dir.end += s;
  uint8_t zero[kMaxRecord] = {};
  // Zeros are written at once, so the image covers the new position before its record is ready.
  if (!store_write(p, zero, s)) return -1;
  e->allocated.push_back(p);
  return p;
}

void usr_pos_free(int32_t position) {
  USR_EDIT* e = top_edit();
  if (position == -1 || !e) return;
  const int32_t s = usr_rec_size(e->kind);
  // The last record of the file, if added in this session, is simply cut off. With a committed end
  // of 1000, an end of 1040 and 20-byte records, freeing 1020 and then 1000 brings the end back to
  // 1000. Other positions wait in the edit for free_commit.
  if (position >= g.dir.committed_end && position + s == g.dir.end) {
    g.dir.end = position;
    auto it = std::find(e->allocated.begin(), e->allocated.end(), position);
    if (it != e->allocated.end()) e->allocated.erase(it);
    return;
  }
  e->freed.push_back(position);
}

void usr_edit_push(int32_t kind) {
  USR_EDIT e;
  e.kind = kind;
  g.edits.push_back(std::move(e));
}
void usr_edit_pop() {
  if (!g.edits.empty()) g.edits.pop_back();
}
int32_t usr_edit_depth() { return static_cast<int32_t>(g.edits.size()); }

// Keys, memberships and notes have no list of their own in the directory; their heads lie in the
// user or group they belong to, so they give null.
USR_LIST* usr_list_main(int32_t kind) {
  switch (kind) {
    case USR_KIND_USER: return &g.dir.users;
    case USR_KIND_GROUP: return &g.dir.groups;
    case USR_KIND_SECNAME: return &g.dir.secnames;
    default: return nullptr;
  }
}
USR_LIST* usr_list_free(int32_t kind) {
  switch (kind) {
    case USR_KIND_USER: return &g.dir.free_users;
    case USR_KIND_GROUP: return &g.dir.free_groups;
    case USR_KIND_KEY: return &g.dir.free_keys;
    case USR_KIND_MEMBER: return &g.dir.free_members;
    case USR_KIND_NOTE: return &g.dir.free_notes;
    case USR_KIND_SECNAME: return &g.dir.free_secnames;
    default: return nullptr;
  }
}

int32_t usr_group_new_number(int32_t kind) {
  if (kind != USR_KIND_GROUP) return -1;
  // The counter lies in the directory and moves on with each call, whether or not groups were
  // deleted, so a new group does not take the number of one just removed.
  g.dir.last_group = static_cast<int16_t>(g.dir.last_group + 1);
  return g.dir.last_group;
}

void usr_new_stamp() {
  uint32_t s = fresh_number();
  while (s == g.dir.stamp) s = fresh_number() ^ 0x5bd1e995u;
  g.dir.stamp = s;
  // This process made the change itself, so it remembers the new stamp; otherwise its next open
  // would log the user out.
  g.stamp_ref = s;
}
uint32_t usr_remembered_stamp() { return g.stamp_ref; }

// ---- users and notes ----

int32_t usr_user_find(char* id30, char* password20, char* name30, bool check_password) {
  if (!g.open || !id30) return -1;
  const bool hebrew = usr_language(g.owner) == 'H';
  char rid[30], rpw[20];
  if (hebrew) {
    // For language letter H the id and the password are also tried back to front, always both
    // together.
    std::reverse_copy(id30, id30 + 30, rid);
    if (password20) std::reverse_copy(password20, password20 + 20, rpw);
  }
  const int32_t size = usr_rec_size(USR_KIND_USER);
  const bool convert = usr_language(g.owner) != 'E';
  int32_t pos = g.dir.users.first;
  uint8_t rec[kMaxRecord];
  for (int32_t i = 0; i < g.dir.users.count && pos != -1; ++i) {
    // the id and the next link first; the whole record only for a matching id
    if (!store_read(pos, rec, size)) return -1;
    // With a good match rare in a long list, this avoids the cost of undoing whole records. The
    // key must be formed as in usr_rec_read.
    unscramble_ranges(rec, size, static_cast<uint32_t>(pos) ^ g.dir.users.key, {{0, 30}, {size - 8, size - 4}});
    char id[30];
    std::memcpy(id, rec, 30);
    // Only the copy is converted. The buffer is read again in full when the id matches.
    if (convert) usr_oem_convert(g.owner, id, 30, true);
    const int32_t next = link_next(USR_KIND_USER, rec);
    if (std::memcmp(id, id30, 30) != 0 && !(hebrew && std::memcmp(id, rid, 30) == 0)) {
      pos = next;
      continue;
    }
    if (!usr_rec_read(USR_KIND_USER, rec, pos, g.dir.users.key)) return -1;
    USR_USER_EL u{};
    decode(rec, u);
    const bool pw = check_password && password20;
    // The record is refused by usr_password_check; this line only tells why in the log.
    if (pw && g.version != USR_VERSION_CLEAR && u.password.iterations > USR_MAX_ITERATIONS &&
        std::memcmp(u.id, id30, 30) == 0) {
      const int32_t n = static_cast<int32_t>(std::string_view(u.id, 30).find_last_not_of(' ') + 1);
      loggw_put(LOGGW_DEFAULT, 0.0,
                "security file: the password of user %.*s has an iteration count of %" PRIu32
                ", beyond the limit of %" PRIu32 ": the record is refused",
                n, u.id, u.password.iterations, USR_MAX_ITERATIONS);
    }
    bool reversed = false;
    // The texts as given are tried first, the reversed ones only when these fail.
    bool match = std::memcmp(u.id, id30, 30) == 0 && (!pw || usr_password_check(u.password, password20));
    if (!match && hebrew) {
      match = std::memcmp(u.id, rid, 30) == 0 && (!pw || usr_password_check(u.password, rpw));
      reversed = match;
    }
    if (match) {
      // The caller's buffers change on a match: the id takes its stored form, and after a reversed
      // match the password is turned round as well, so later calls find the user directly.
      std::memcpy(id30, u.id, 30);
      if (name30) std::memcpy(name30, u.name, 30);
      if (reversed && password20) std::memcpy(password20, rpw, 20);
      if (hebrew) OPENSSL_cleanse(rpw, sizeof rpw);
      return pos;
    }
    // A matching id with a wrong password does not end the search; a later record with the same id
    // may still match.
    pos = link_next(USR_KIND_USER, rec);
  }
  if (hebrew) OPENSSL_cleanse(rpw, sizeof rpw);
  return -1;
}

int usr_user_read(USR_USER_EL* out, int32_t position) {
  if (!out) return 0;
  // In mode D there is no record to read: the user is the account that runs the process, and the
  // position is only handed back.
  if (usr_login_mode(g.owner) == 'D') {
    *out = usr_user_blank();
    const std::string os_user = plat::os_user_name();  // the process's identity, not $USER
    pad_text(out->id, 30, os_user.data(), static_cast<int32_t>(os_user.size()));
    out->pos = position;
    return 1;
  }
  uint8_t rec[kMaxRecord];
  if (!usr_rec_read(USR_KIND_USER, rec, position, g.dir.users.key)) return 0;
  *out = USR_USER_EL{};
  decode(rec, *out);
  out->pos = position;
  return 1;
}

int usr_user_write(const USR_USER_EL& user, int32_t position) {
  uint8_t rec[kMaxRecord];
  if (!usr_rec_read(USR_KIND_USER, rec, position, g.dir.users.key)) return 0;
  // The element does not carry its links, so they are taken from the stored record. The list key
  // stays the same, which keeps the other records readable.
  const int32_t next = link_next(USR_KIND_USER, rec), prev = link_prev(USR_KIND_USER, rec);
  std::memset(rec, 0, sizeof rec);
  encode(user, rec);
  links_put(USR_KIND_USER, rec, next, prev);
  return usr_rec_write(USR_KIND_USER, rec, position, g.dir.users.key);
}

int usr_note_read(USR_USER_EL& user, char* text256) {
  // A user without a note gets 256 blanks and success, so callers need no special case.
  if (user.note.first == -1 || user.note.count <= 0 || (usr_login_mode(g.owner) == 'D')) {
    std::memset(text256, ' ', 256);
    return 1;
  }
  uint8_t rec[kMaxRecord];
  if (!usr_rec_read(USR_KIND_NOTE, rec, user.note.first, user.note.key)) return 0;
  std::memcpy(text256, rec, 256);
  user.note.count = 1;
  return 1;
}

int usr_note_write(USR_USER_EL& user, const char* text256) {
  if (!g.write) return 0;
  // Pushed because usr_pos_alloc takes the record kind from the top edit.
  usr_edit_push(USR_KIND_NOTE);
  // An existing note is overwritten in place; only a first note needs a new position.
  int32_t pos = user.note.count > 0 && user.note.first != -1 ? user.note.first : usr_pos_alloc();
  int ok = pos != -1;
  if (ok) {
    // The list has a single record, so a new key needs no other rewriting. Key and position live
    // in the user's element, which the caller must save for the note to be found again.
    user.note.key ^= fresh_number();
    uint8_t rec[kMaxRecord] = {};
    std::memcpy(rec, text256, 256);
    links_put(USR_KIND_NOTE, rec, -1, pos);
    ok = usr_rec_write(USR_KIND_NOTE, rec, pos, user.note.key);
    user.note.first = pos;
    user.note.count = 1;
  }
  usr_edit_pop();
  return ok;
}

int usr_note_delete(USR_USER_EL& user) {
  if (user.note.count <= 0 || user.note.first == -1) return 1;
  if (!g.write) return 0;
  usr_edit_push(USR_KIND_NOTE);
  // Freed and linked into the free list in one go, as no list_save follows for a note.
  usr_pos_free(user.note.first);
  const int ok = free_commit(USR_KIND_NOTE);
  usr_edit_pop();
  user.note = USR_LIST{};
  return ok;
}

// ---- passwords ----

void usr_password_iterations_set(uint32_t iterations) {
  // At least 1, because usr_password_check refuses a count of 0; at most the limit above which it
  // refuses as well.
  g_iterations = std::clamp<uint32_t>(iterations, 1, USR_MAX_ITERATIONS);
}

void usr_password_set(USR_PASSWORD& stored, const char* password20) {
  stored = USR_PASSWORD{};
  // The form follows the version of the open file, so the version must be set before a password is
  // stored.
  if (g.version == USR_VERSION_CLEAR) {
    std::memcpy(stored.clear, password20, 20);
    return;
  }
  stored.iterations = g_iterations;
  // All 20 bytes go into the hash, trailing blanks included, so a later check must pad the
  // password in the same way.
  if (RAND_bytes(stored.salt, sizeof stored.salt) != 1 ||
      PKCS5_PBKDF2_HMAC(password20, 20, stored.salt, sizeof stored.salt, static_cast<int>(stored.iterations),
                        EVP_sha256(), sizeof stored.hash, stored.hash) != 1) {
    stored.iterations = 0;  // never matches
  }
}

size_t usr_password_hashes() { return g_password_hashes.load(std::memory_order_relaxed); }

namespace {
// Kept for each thread, so a result derived ahead on one thread is not used by another.
thread_local const USR_PASSWORD_AHEAD* t_password_ahead = nullptr;
}

USR_PASSWORD_AHEAD::~USR_PASSWORD_AHEAD() {
  // Takes itself out of the thread's pointer, which would otherwise point to a destroyed object.
  if (in_use_ && t_password_ahead == this) t_password_ahead = nullptr;
  OPENSSL_cleanse(password_, sizeof password_);
  OPENSSL_cleanse(hash_, sizeof hash_);
}

void USR_PASSWORD_AHEAD::derive(const USR_PASSWORD& stored, const char* password20) {
  // Cleared first, so that a refused count does not leave an earlier result in use.
  derived_ = false;
  if (stored.iterations == 0 || stored.iterations > USR_MAX_ITERATIONS) return;
  g_password_hashes.fetch_add(1, std::memory_order_relaxed);
  iterations_ = stored.iterations;
  std::memcpy(salt_, stored.salt, sizeof salt_);
  std::memcpy(password_, password20, sizeof password_);
  derived_ = PKCS5_PBKDF2_HMAC(password20, 20, salt_, sizeof salt_, static_cast<int>(iterations_), EVP_sha256(),
                               sizeof hash_, hash_) == 1;
}

void USR_PASSWORD_AHEAD::use() {
  in_use_ = true;
  t_password_ahead = this;
}

bool USR_PASSWORD_AHEAD::answers(const USR_PASSWORD& stored, const char* password20, bool* match) const {
  // A result applies only to the same count, salt and password. If one differs the answer is false
  // with match untouched, and the caller derives the hash itself.
  if (!derived_ || stored.iterations != iterations_ || std::memcmp(stored.salt, salt_, sizeof salt_) != 0 ||
      CRYPTO_memcmp(password20, password_, sizeof password_) != 0)
    return false;
  *match = CRYPTO_memcmp(hash_, stored.hash, sizeof hash_) == 0;
  return true;
}

bool usr_password_check(const USR_PASSWORD& stored, const char* password20) {
  if (g.version == USR_VERSION_CLEAR) return CRYPTO_memcmp(stored.clear, password20, 20) == 0;
  // a damaged or crafted count neither matches nor stalls the login
  if (stored.iterations == 0 || stored.iterations > USR_MAX_ITERATIONS) return false;
  bool ahead_match = false;
  // The early result replaces only the slow derivation; the comparison is still made with the hash
  // of the record just read.
  if (t_password_ahead && t_password_ahead->answers(stored, password20, &ahead_match)) return ahead_match;
  g_password_hashes.fetch_add(1, std::memory_order_relaxed);
  uint8_t derived[32];
  const bool ok = PKCS5_PBKDF2_HMAC(password20, 20, stored.salt, sizeof stored.salt,
                                    static_cast<int>(stored.iterations), EVP_sha256(), sizeof derived,
                                    derived) == 1 &&
                  CRYPTO_memcmp(derived, stored.hash, sizeof derived) == 0;
  OPENSSL_cleanse(derived, sizeof derived);
  return ok;
}

// Drops the cached file and the rights cache together, since the rights were worked out from that
// file.
void usr_file_cache_drop() {
  if (g.cache_loaded) {
    g.cache_loaded = false;
    g.cache.clear();
    g.cache.shrink_to_fit();
  }
  USR_RGHT_CACHE::clear();
}

// ---------------------------------------------------------------------------
// Open and close

int USR_SECURITY::file_open(int write_mode, int reload) {
  SESSION_ENTRY entry;
  g.owner = owner_;
  const bool bg = usr_background_mode(owner_);
  if (bg) {
    // A cached read session touches no file and keeps the directory decoded earlier, so the stamp
    // is not compared either.
    if (!write_mode && g.cache_loaded && !g.open) {
      g.open = true;
      g.write = false;
      g.from_cache = true;
      entry.keep();
      return 1;
    }
    if (write_mode) {
      usr_file_cache_drop();
      // A background writer ends a session that is still open, without committing it.
      if (g.open) file_close(0);
    }
  }
  // Sessions do not nest: an open while one is running gives 0, and the running one goes on.
  if (g.open) return 0;

  std::string path = bg && !g.bg_path.empty() ? g.bg_path : resolve_path(owner_);
  auto info = plat::file_stat(path);
  bool exists = info.has_value();
  // Only a clear answer that the file does not exist may lead to a new one. After another error it
  // may well exist, and creating it would replace it.
  if (!exists && plat::last_file_error() != plat::file_error::not_found) {
    log_line("cannot check the file");
    usr_message(owner_, USR_MSG_FILE_ERROR);
    return 0;
  }
  if (bg) g.bg_path = path;
  g.path = path;
  g.edits.clear();
  if (reload && exists) secnames_free();
  if (!exists && !usr_file_create(path)) return 0;

  uint8_t hdr[kHeaderSize], dirb[kDirSize];
  if (write_mode) {
    int fd = -1;
    // A commit replaces the file, so between opening and locking the name may come to mean a newer
    // file, and a lock on the old one would guard nothing. The open is then repeated, three times
    // at most.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
      fd = plat::file_open(path, plat::open_read_write);
      if (fd < 0) break;
      // Does not wait: while another process holds the lock, the open fails at once.
      if (!plat::file_lock_try(fd, true)) {
        plat::file_close(fd);
        log_line("another process is changing the file");
        usr_message(owner_, USR_MSG_FILE_ERROR);
        return 0;
      }
      if (!plat::file_is_current(fd, path)) {  // replaced while we took the lock
        plat::file_close(fd);
        fd = -1;
      }
    }
    if (fd < 0) {
      log_line("cannot open the file for writing");
      usr_message(owner_, USR_MSG_FILE_ERROR);
      return 0;
    }
    bool ok = read_whole(fd, path, &g.image);
    if (!ok) usr_message(owner_, USR_MSG_FILE_ERROR);
    if (ok) {
      std::memcpy(hdr, g.image.data(), kHeaderSize);
      ok = header_ok(hdr, &g.version);
    }
    g.fd = fd;
    // Must be set before the directory is read, because store_read chooses the image by this flag.
    g.write = true;
    if (ok) ok = usr_rec_read(USR_KIND_DIR, dirb, kHeaderSize, kDirKey);
    if (ok) {
      g.dir = dir_decode(dirb);
      // The real size of the file counts, not the end stored in the directory. Positions from here
      // on are new in this session, which usr_pos_free and usr_pos_alloc rely on.
      g.dir.committed_end = g.dir.end = static_cast<int32_t>(g.image.size());
    }
    if (ok && g.version == USR_VERSION_CLEAR && !convert_clear_image()) {
      log_line("the file with clear-text passwords could not be converted");
      usr_message(owner_, USR_MSG_FILE_ERROR);
      ok = false;
    }
    if (!ok) {
      plat::file_close(fd);
      g.fd = -1;
      reset_state();
      return 0;
    }
  } else {
    g.write = false;
    if (bg) {
      if (!cache_load(path)) {
        log_line("cannot read the file");
        usr_message(owner_, USR_MSG_FILE_ERROR);
        return 0;
      }
      g.from_cache = true;
    } else {
      // Records come from the file's blocks, each read once (view_read).
      g.fd = plat::file_open(path, plat::open_read);
      auto info = g.fd >= 0 ? plat::file_fstat(g.fd) : std::nullopt;
      if (info && !size_allowed(info->size, path)) info.reset();
      if (!info) {
        if (g.fd >= 0) plat::file_close(g.fd);
        g.fd = -1;
        log_line("cannot read the file");
        usr_message(owner_, USR_MSG_FILE_ERROR);
        return 0;
      }
      g.view.size = info->size;
      // The memory starts without defined contents; the loaded flags tell which blocks are valid.
      // A file of 70000 bytes gets two flags.
      g.view.bytes.reset(new uint8_t[static_cast<size_t>(std::max<int64_t>(info->size, 1))]);
      g.view.loaded.assign(static_cast<size_t>((info->size + kViewBlock - 1) / kViewBlock), false);
    }
    // The header comes first, since it gives the version that decides the size of user records.
    bool ok = store_read(0, hdr, kHeaderSize) && header_ok(hdr, &g.version);
    if (ok) ok = usr_rec_read(USR_KIND_DIR, dirb, kHeaderSize, kDirKey);
    if (!ok) {
      if (g.fd >= 0) plat::file_close(g.fd);
      g.fd = -1;
      if (g.from_cache) usr_file_cache_drop();
      reset_state();
      return 0;
    }
    g.dir = dir_decode(dirb);
  }

  g.open = true;
  g.failure_box = false;
  // A file under another path is checked like any other: its stamp differs
  // unless it is the same file.
  if (g.first_open || reload || g.resync) {
    g.first_open = g.resync = false;
    g.stamp_ref = g.dir.stamp;
  } else if (g.dir.stamp != g.stamp_ref) {
    // The new stamp is remembered before the logout, so the next open succeeds and the user can
    // log in again.
    g.stamp_ref = g.dir.stamp;
    force_logout();
    file_close(write_mode);
    return 0;
  }
  follow_layouts();
  entry.keep();
  return 1;
}

// Each manager counts in layout_ which conversions it has followed, and passes its position
// through the missing ones in order. One that was idle during a conversion catches up at its next
// open.
void USR_SECURITY::follow_layouts() {
  for (; layout_ < g.layouts.size(); ++layout_)
    if (user_position_ > 0) user_position_ = moved_position(g.layouts[layout_], user_position_);
}

size_t usr_file_layouts() { return g.layouts.size(); }

int USR_SECURITY::file_close(int commit) {
  if (!g.open) return 0;
  int ok = 1;
  // The cache stays for the next background session; only the session ends.
  if (g.from_cache && !g.write) {
    g.open = false;
    g.from_cache = false;
    g.edits.clear();
    session_release();
    return 1;
  }
  if (g.write) {
    // Without commit nothing reaches the file, and the changed image is thrown away in
    // reset_state.
    if (commit) {
      // A converted file's records moved: other processes must log in anew.
      if (g.converting) usr_new_stamp();
      uint8_t d[kDirSize];
      // The directory is written after all lists, because it holds their final heads, counts and
      // the end of the file.
      dir_encode(g.dir, d);
      ok = usr_rec_write(USR_KIND_DIR, d, kHeaderSize, kDirKey);
      if (ok && g.dir.end >= kFirstRecord && static_cast<size_t>(g.dir.end) <= g.image.size())
        g.image.resize(static_cast<size_t>(g.dir.end));
      std::string backup;
      if (ok && g.converting) {
        // The original is stored before the file is replaced. If that fails the conversion is
        // dropped, so the old contents are not lost.
        backup = private_file_write(g.path + USR_CLEAR_BACKUP_SUFFIX, g.clear_original.data(), g.clear_original.size());
        if (backup.empty()) {
          log_line("could not keep the clear-text original: the file is not converted");
          ok = 0;
        }
      }
      plat::file_replacement rep;
      // The image goes to a replacement file that takes the name only at its commit, so a failed
      // write leaves the old file in place.
      ok = ok && rep.begin(g.path, plat::file_mode_private, plat::existing_target::keep_owner_and_mode) &&
           plat::file_write(rep.fd(), g.image.data(), static_cast<int64_t>(g.image.size())) ==
               static_cast<int64_t>(g.image.size()) &&
           rep.commit();
      if (!ok) {
        log_line("could not write the file");
        usr_message(owner_, USR_MSG_FILE_ERROR);
        // The original is still in place then, so a second copy with readable passwords must not
        // stay behind.
        if (!backup.empty()) plat::file_unlink(backup);
      } else if (g.converting) {
        loggw_put(LOGGW_DEFAULT, 0.0,
                  "security file: %s converted to hashed passwords; the clear-text original is kept in %s",
                  g.path.c_str(), backup.c_str());
        // Kept for the whole process, as other managers may still hold positions from before the
        // conversion.
        g.layouts.push_back(g.moved);
        // The current user was read from the old layout, so it is replaced by its rewritten record
        // with the new position and the hashed password.
        if (const USR_USER_EL* cur = usr_current_user()) {
          const int32_t to = moved_position(g.moved, cur->pos);
          for (const auto& u : g.converted_users)
            if (u.pos == to) {
              usr_current_user_set(u);
              break;
            }
        }
        follow_layouts();
      }
      usr_file_cache_drop();
    }
  }
  if (g.fd >= 0) plat::file_close(g.fd);  // also ends the write lock
  g.fd = -1;
  reset_state();
  // The lock is left last, because reset_state still changes the shared state.
  session_release();
  return ok;
}
