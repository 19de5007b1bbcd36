// The shared lock file: registrations, terminal numbers, mode bytes and
// blocks under the file gate, record and gate bytes, counted ranges.
#include "fm/txn/lockfile.h"

#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/core/critsec.h"
#include "base/sys/file_path.h"
#include "base/sys/file_tbl.h"
#include "base/text/char_tables.h"
#include "base/text/str_hash.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/fm_services.h"
#include "fm/txn/txn_ctx.h"
#include "platform/range_lock.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/sect_hooks.h"

namespace {

constexpr int32_t TERMINAL_LAST = 32766;
constexpr int32_t PATH_ROOM = 261;
constexpr int32_t GATE_WAIT_MS = 500;
constexpr int32_t OPEN_ATTEMPTS = 30;

// One opened lock file. full_path is what gets opened, normal_path is what lockfile_register
// compares to find an existing entry, and file_index is -1 while the file is not open. terminal is
// the number of the byte this process holds in the file; an exact registration takes none and
// stays at 0.
struct LOCK_FILE_REG {
  std::string full_path;
  std::string normal_path;
  int32_t terminal = 0;
  int32_t file_index = -1;
  int32_t db_number = 0;
  bool exact = false;
};

// A counted range of a background process, found again by file_index and offset. An entry whose
// in_use is 0 stays in the vector as a free place for a later range.
struct HELD_LOCK {
  int32_t in_use;
  uint32_t offset;
  uint32_t length;
  uint8_t kind;
  int32_t count;
  int32_t file_index;
};

// block_mask and block_length must change together: 0xFFFFFF00 clears the low 256 bytes of an
// offset, 0xFFFFFC00 the low 1024. lockfile_mode_offset also picks its bit positions by testing
// block_length for 256.
constexpr LOCKFILE_LAYOUT LAYOUT_5 = {' ', ' ', 0xFFFFFF00u, 256, 0x10000000u, 0x20000000u, 0x30000000u};
constexpr LOCKFILE_LAYOUT LAYOUT_OTHER = {'W', 'N', 0xFFFFFC00u, 1024, 0x20000000u, 0x40000000u, 0x60000000u};

struct MANAGER {
  int started = 0;
  std::string name;
  FILE_TBL* files = nullptr;
  // Tables a forked child left behind: kept (never freed, their locks may
  // be held by threads the child does not have), so they stay reachable.
  std::vector<FILE_TBL*> forgotten;
  std::vector<LOCK_FILE_REG*> regs;
  std::vector<HELD_LOCK> held;
  // Guards regs. lockfile_register and lockfile_stop call range() while holding it, so the order
  // is reg_lock first, range_lock second; code inside range() must not take reg_lock.
  CRITSEC reg_lock;
  CRITSEC range_lock;
  LOCKFILE_LAYOUT layout = LAYOUT_5;
  bool alternate_hash = false;
  bool mode_j = false;
};

MANAGER& mgr() {
  static MANAGER* m = new MANAGER;  // process-wide, alive until exit
  return *m;
}

LOCKFILE_WAIT_FN g_wait = nullptr;

const ENV_RECORD* env_of() { return env_current() ? env_current() : env_main(); }

bool display_terminal() {
  const ENV_RECORD* e = env_of();
  return e && e->k.special_quarn_lock_display_terminal != 0;
}
int32_t own_terminal_setting() {
  const ENV_RECORD* e = env_of();
  return e ? e->k.terminal : 0;
}

// Waits through the installed hook if there is one, else through the services of the context's
// owner, else, without a context, by sleeping the thread.
void gate_wait(FM_CTX* ctx, int32_t ms) {
  if (g_wait) {
    g_wait(ctx, ms);
    return;
  }
  if (ctx) {
    fm_services().wait_ms(ctx->owner, ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Tests the first two letters in either case, so "ON" and "on1" both count; a null value does not.
bool begins_on(const char* v) { return v && strncasecmp(v, "on", 2) == 0; }

// Gives null for an index out of range. The lock covers the lookup because a push_back may move
// the vector's storage; the entry itself is a separate allocation and lives until lockfile_stop
// deletes it.
LOCK_FILE_REG* reg_at(int32_t index) {
  MANAGER& m = mgr();
  critsec_enter(&m.reg_lock);
  LOCK_FILE_REG* r =
      index >= 0 && index < static_cast<int32_t>(m.regs.size()) ? m.regs[static_cast<std::size_t>(index)] : nullptr;
  critsec_leave(&m.reg_lock);
  return r;
}

int fd_of(int32_t file_index) { return mgr().files ? mgr().files->lock_file_handle(file_index) : -1; }

// The system call with the mirror ranges of the display-terminal mode.
bool os_range(FM_CTX* ctx, int32_t file_index, bool lock, uint32_t offset, uint32_t length, bool mirror) {
  const int fd = fd_of(file_index);
  const bool result = lock ? plat::range_lock(fd, offset, length) : plat::range_unlock(fd, offset, length);
  if (!mirror || !display_terminal()) return result;
  // The mirror is the same 32-bit offset with a terminal number in the upper 32 bits, which lets a
  // refused station find out who holds the range.
  const uint64_t own = static_cast<uint64_t>(static_cast<uint32_t>(own_terminal_setting())) << 32;
  if (lock && result) {
    plat::range_lock(fd, own | offset, length);
  } else if (lock) {
    int32_t h = 1;
    // Probes the mirrors in turn: one that can be locked is free and is released at once, the
    // first refusal names the holder. If terminal 7 holds the range, probes 1 to 6 succeed and 7
    // is recorded. When none of the 1024 is refused, h ends at 1025.
    for (; h <= 1024; ++h) {
      const uint64_t at = (static_cast<uint64_t>(h) << 32) | offset;
      if (!plat::range_lock(fd, at, length)) break;
      plat::range_unlock(fd, at, length);
    }
    if (ctx) ctx->lock_holder_terminal = h;
  } else {
    plat::range_unlock(fd, own | offset, length);
  }
  return result;
}

// Counted ranges are shared between the contexts of a background process.
bool range(FM_CTX* ctx, int32_t file_index, bool lock, bool counted, uint32_t offset, uint32_t length,
           bool mirror) {
  MANAGER& m = mgr();
  critsec_enter(&m.range_lock);
  bool result;
  // Outside background mode, or for an uncounted range, each call goes straight to the system and
  // nothing is remembered in held.
  if (!counted || !fm_background_mode()) {
    result = os_range(ctx, file_index, lock, offset, length, mirror);
  } else {
    HELD_LOCK* found = nullptr;
    HELD_LOCK* free_entry = nullptr;
    for (HELD_LOCK& h : m.held) {
      if (h.in_use && h.file_index == file_index && h.offset == offset) {
        found = &h;
        break;
      }
      if (!h.in_use && !free_entry) free_entry = &h;
    }
    if (lock) {
      if (found) {
        ++found->count;
        result = true;
      } else {
        result = os_range(ctx, file_index, true, offset, length, mirror);
        if (result) {
          const HELD_LOCK e{1, offset, length, 1, 1, file_index};
          if (free_entry)
            *free_entry = e;
          else
            m.held.push_back(e);
        }
      }
    } else if (found) {
      result = true;
      // The system range goes only with the last user, using the offset and length stored when it
      // was taken. Two takes followed by one release leave the count at 1 and the lock in place.
      if (--found->count <= 0) {
        result = os_range(ctx, file_index, false, found->offset, found->length, mirror);
        found->in_use = 0;
      }
    } else {
      // Releasing a counted range that is not in the table is reported as done and makes no system
      // call.
      result = true;
    }
  }
  critsec_leave(&m.range_lock);
  return result;
}

// With own set, works on the single byte that stands for this terminal's hold on a mode; otherwise
// on the whole block, which covers the bytes of other terminals. In mode J the offset already
// carries the terminal number in its low bits, so it is used unchanged; otherwise the low bits are
// cleared first and the terminal is put in. Own bytes are counted, whole blocks are not.
int mode_range(FM_CTX* ctx, int32_t terminal, int32_t file_index, bool lock, bool own, uint32_t offset) {
  const MANAGER& m = mgr();
  if (m.mode_j) return range(ctx, file_index, lock, own, offset, own ? 1 : 256, true) ? 1 : 0;
  offset &= m.layout.block_mask;
  if (own) return range(ctx, file_index, lock, true, offset | static_cast<uint32_t>(terminal), 1, true) ? 1 : 0;
  return range(ctx, file_index, lock, false, offset, m.layout.block_length, true) ? 1 : 0;
}

uint32_t mode_offset(uint32_t key, int access, int share, int32_t terminal) {
  const MANAGER& m = mgr();
  if (m.mode_j) return lock_offset_j(lock_mode_code(access), lock_mode_code(share), terminal, key);
  return m.layout.mode_base | lockfile_mode_offset(key, access, share);
}

// Share letter s allows access letter a.
bool allows(int s, int a) { return s == 'W' || (s == 'R' && a == 'R'); }

// Finds out whether another station holds a mode that clashes with the requested one, by locking
// the block of each clashing mode and releasing it at once. The caller must hold the key's gate,
// or two stations probing together could take each other's probe for a held mode.
int mode_conflict(FM_CTX* ctx, uint32_t key, int access, int share, int32_t file_index) {
  // Letters outside the known sets are treated as the strictest request, write access with nothing
  // shared.
  if (access != 'R' && access != 'W') access = 'W', share = 'N';
  if (share != 'R' && share != 'W' && share != 'N') access = 'W', share = 'N';
  static const char HELD_A[2] = {'R', 'W'};
  static const char HELD_S[3] = {'R', 'W', 'N'};
  for (char y : HELD_A)
    for (char t : HELD_S) {
      // A held mode is harmless only if both directions agree: its share allows the new access and
      // the new share allows its access. A request for R sharing W therefore probes just R/N and
      // W/N, while R sharing R probes R/N, W/R, W/W and W/N.
      if (allows(t, access) && allows(share, y)) continue;
      const uint32_t block = mode_offset(key, y, t, 0);
      if (!mode_range(ctx, 0, file_index, true, false, block)) return 1;
      mode_range(ctx, 0, file_index, false, false, block);
    }
  return 0;
}

void release_registration(FM_CTX* ctx, LOCK_FILE_REG* r) {
  MANAGER& m = mgr();
  if (r->file_index < 0) return;
  // The terminal byte is given back while the descriptor is still open, which makes the number
  // available to the next station.
  if (!r->exact) range(ctx, r->file_index, false, false, static_cast<uint32_t>(r->terminal), 1, false);
  // The file stays: another station that holds it open would otherwise be
  // split from the next one to come.
  plat::range_locks_forget(fd_of(r->file_index));
  m.files->close(r->file_index);
  r->file_index = -1;
}

bool letter_ok(char c) { return c == 'R' || c == 'W' || c == 'N'; }

// A forked child shares the parent's open file descriptions, and with them
// its locks: it would act as the parent's station. It forgets the manager
// (closing its copies of the descriptors releases nothing of the parent's)
// and starts afresh when it needs one.
void forget_in_child() {
  MANAGER& m = mgr();
  if (!m.started) return;
  for (LOCK_FILE_REG* r : m.regs) {
    if (r->file_index >= 0) {
      plat::range_locks_forget(fd_of(r->file_index));
      m.files->close(r->file_index);
    }
    delete r;
  }
  m.regs.clear();
  m.held.clear();
  m.name.clear();
  if (m.files) m.forgotten.push_back(m.files);
  m.files = nullptr;
  m.layout = LAYOUT_5;
  m.started = 0;
}

}  // namespace

// ---- layout ----

int lock_mode_code(int letter) {
  switch (letter & 0xFF) {
    case 'R': return 1;
    case 'W': return 2;
    case 'N': return 3;
    default: return 0;
  }
}

// Reverse of lock_mode_code on the low byte; higher bits pass through, so 0x101 becomes 0x152, and
// an unknown code becomes a blank.
int lock_mode_letter(int code) {
  const int high = code & ~0xFF;
  switch (code & 0xFF) {
    case 1: return high | 'R';
    case 2: return high | 'W';
    case 3: return high | 'N';
    default: return high | ' ';
  }
}

uint32_t lockfile_mode_offset(uint32_t key, int access, int share) {
  const uint32_t a = static_cast<uint32_t>(lock_mode_code(access));
  const uint32_t s = static_cast<uint32_t>(lock_mode_code(share));
  // Bits 8 to 11 of the key are replaced by access and share codes. Access R (1) with share W (2)
  // gives 1 | 8 = 9, so key 0x01234567 becomes 0x01234967.
  if (mgr().layout.block_length == 256) return (key & 0x0FFFF0FFu) | ((a | (s << 2)) << 8);
  // Here bits 10 to 12 hold the codes less one: W with N gives 1 | 4 = 5, which is 0x1400. Both
  // letters must be R, W or N, since a blank has code 0 and the subtraction would wrap and set all
  // higher bits.
  return (key & 0x1FFFE3FFu) | ((((a - 1) & 0xFFFFFFFFu) | ((s - 1) << 1)) << 10);
}

uint32_t lock_offset_j(int access_code, int share_code, int32_t terminal, uint32_t key) {
  // The key's two halves are folded to 16 bits for bits 12 to 27, with share at bit 10, access at
  // bit 8 and the terminal below. Key 0x00010002, access 1, share 2 and terminal 5 give
  // 0x20003905.
  const uint32_t fold = ((key >> 16) ^ key) & 0xFFFFu;
  return 0x20000000u | (fold << 12) | (static_cast<uint32_t>(share_code) << 10) |
         (static_cast<uint32_t>(access_code) << 8) | static_cast<uint32_t>(terminal);
}

uint32_t lock_key_fold28(const uint8_t key[4], uint32_t file_key) {
  const uint32_t lo = static_cast<uint32_t>(key[0]) | (static_cast<uint32_t>(key[1]) << 8);
  const uint32_t hi = static_cast<uint32_t>(key[2]) | (static_cast<uint32_t>(key[3]) << 8);
  uint32_t x = ((lo << 16) | hi) ^ file_key;
  // Folds the top four bits into the next four before they are cut off, so they still influence
  // the key: 0x52010403 becomes 0x07010403. The result stays below 0x10000000, clear of the mode J
  // mode and gate offsets, which start at 0x20000000.
  x ^= (x & 0xF0000000u) >> 4;
  return x & 0x0FFFFFFFu;
}

// The hash input depends on the switches, and stations must use the same ones to arrive at the
// same key for a table. The name is put in upper case first, so its case does not matter.
uint32_t lock_file_key(const char* table, int32_t db_number) {
  const MANAGER& m = mgr();
  char name[101] = {};
  lockfile_key_name(name, sizeof name, table);
  const int32_t len = static_cast<int32_t>(std::strlen(name));
  if (m.alternate_hash) return str_hash24(name, len);
  if (m.mode_j) return str_hash(name, 100);
  // The low byte of the database number overwrites the terminating zero and is hashed with the
  // name, giving equal table names in different databases different input. The buffer's 101 bytes
  // leave room for it even after a name of 100.
  name[len] = static_cast<char>(db_number);
  return str_hash(name, len + 1);
}

// Mixes a record position with its file's key. Mode J uses the first four bytes, zero-filled when
// shorter; the alternate hash uses eight, filled with 0xFF or 0 as pad_ff says; otherwise the full
// length is hashed. A negative length counts as 0.
uint32_t lock_record_key(uint32_t file_key, const void* position, int32_t length, int pad_ff) {
  const MANAGER& m = mgr();
  const auto* p = static_cast<const uint8_t*>(position);
  if (length < 0) length = 0;
  if (m.mode_j) {
    uint8_t four[4] = {};
    std::memcpy(four, p, static_cast<std::size_t>(length < 4 ? length : 4));
    return lock_key_fold28(four, file_key);
  }
  if (m.alternate_hash) {
    uint8_t eight[8];
    std::memset(eight, pad_ff ? 0xFF : 0, sizeof eight);
    std::memcpy(eight, p, static_cast<std::size_t>(length < 8 ? length : 8));
    return str_hash24(eight, 8) ^ file_key;
  }
  return str_hash(p, length) ^ file_key;
}

const LOCKFILE_LAYOUT& lockfile_layout() { return mgr().layout; }

bool lockfile_alternate_hash() { return mgr().alternate_hash; }
bool lockfile_mode_j() { return mgr().mode_j; }

void lockfile_switches_read() {
  MANAGER& m = mgr();
  const char* qn502 = std::getenv("QN502");
  m.alternate_hash = begins_on(qn502);
  // QN430 is looked at only when QN502 is not set at all; even a QN502 that does not begin with
  // "on" rules mode J out. The alternate hash and mode J are therefore never on together.
  m.mode_j = !qn502 && sect_language_letter() == 'J' && begins_on(std::getenv("QN430"));
}

// ---- the manager ----

void lockfile_start(FM_CTX*, const char* name, int32_t length) {
  MANAGER& m = mgr();
  if (m.started) return;
  // The static makes the registration happen once per process however often the manager is stopped
  // and started, because a fork handler cannot be taken back.
  static const int at_fork = pthread_atfork(nullptr, nullptr, forget_in_child);
  (void)at_fork;
  m.files = new FILE_TBL(1);
  m.regs.clear();
  m.held.clear();
  // A positive length takes that many bytes of the name, a negative one takes it up to its
  // terminating zero, and zero or a null name leaves it empty.
  m.name.assign(name ? name : "", name && length > 0 ? static_cast<std::size_t>(length) : 0);
  if (name && length < 0) m.name = name;
  const ENV_RECORD* e = env_of();
  const int32_t version = e ? e->k.special_lock_version : 0;
  m.layout = version == 0 || version == 5 ? LAYOUT_5 : LAYOUT_OTHER;
  lockfile_switches_read();
  m.started = 1;
}

bool lockfile_started() { return mgr().started != 0; }

void lockfile_stop() {
  MANAGER& m = mgr();
  if (!m.started) return;
  critsec_enter(&m.reg_lock);
  for (LOCK_FILE_REG* r : m.regs) {
    // Must come before the file table is deleted, since releasing unlocks and closes through that
    // table.
    release_registration(nullptr, r);
    delete r;
  }
  m.regs.clear();
  m.held.clear();
  critsec_leave(&m.reg_lock);
  m.name.clear();
  delete m.files;
  m.files = nullptr;
  m.layout = LAYOUT_5;
  m.started = 0;
}

// Finds or creates the registration for a path and database number. The index handed out is the
// position in regs; single entries are not removed, so it holds until lockfile_stop. Returns 0,
// 3001 when the manager is not started or the file cannot be opened, or 3002 when no terminal
// number is free; index is -1 on failure.
int32_t lockfile_register(FM_CTX* ctx, const char* path, int32_t* index, int32_t db_number, int exact) {
  MANAGER& m = mgr();
  *index = -1;
  if (!m.started) return 3001;
  auto* r = new LOCK_FILE_REG;
  r->full_path = path ? path : "";
  // The manager's file name is appended with no separator, so a path that is not exact must
  // already end in one.
  if (!exact) r->full_path += m.name;
  char normal[PATH_ROOM] = {};
  std::snprintf(normal, sizeof normal, "%s", r->full_path.c_str());
  path_full(normal, PATH_ROOM);
  r->normal_path = normal;
  r->db_number = db_number;
  r->exact = exact != 0;

  critsec_enter(&m.reg_lock);
  for (std::size_t i = 0; i < m.regs.size(); ++i) {
    if (m.regs[i]->db_number == db_number && m.regs[i]->normal_path == r->normal_path) {
      critsec_leave(&m.reg_lock);
      delete r;
      *index = static_cast<int32_t>(i);
      return 0;
    }
  }
  int32_t result = 3001;
  for (int i = 0; i < OPEN_ATTEMPTS; ++i) {
    int fi = -1;
    if (m.files->open(&fi, r->full_path.c_str(), 'D', 'A') == FILE_OK) {
      r->file_index = fi;
      result = 0;
      break;
    }
  }
  if (result == 0 && !r->exact) {
    result = 3002;
    // The terminal number is the lowest byte of the file that can be locked, and the lock is kept
    // as long as the registration. With bytes 0 and 1 held by other stations this one becomes
    // terminal 2.
    for (int32_t n = 0; n <= TERMINAL_LAST; ++n) {
      if (range(ctx, r->file_index, true, false, static_cast<uint32_t>(n), 1, false)) {
        r->terminal = n;
        result = 0;
        break;
      }
    }
    if (result != 0) {
      plat::range_locks_forget(fd_of(r->file_index));
      m.files->close(r->file_index);
      r->file_index = -1;
    }
  }
  if (result == 0) {
    m.regs.push_back(r);
    *index = static_cast<int32_t>(m.regs.size() - 1);
  } else {
    delete r;
  }
  critsec_leave(&m.reg_lock);
  return result;
}

int32_t lockfile_terminal(int32_t registration) {
  const LOCK_FILE_REG* r = reg_at(registration);
  return r ? r->terminal : -1;
}

const char* lockfile_path(int32_t registration) {
  const LOCK_FILE_REG* r = reg_at(registration);
  return r ? r->full_path.c_str() : "";
}

// Takes the mode (access, share) on a file key, replacing the mode (pa, ps) when both of those are
// valid letters. The gate is held from the release of the old mode to the end, so stations that
// use the same gate do not act on the state in between.
int lockfile_file_lock(FM_CTX* ctx, uint32_t key, int32_t registration, char access, char share, char pa, char ps) {
  const LOCK_FILE_REG* r = reg_at(registration);
  if (!r) return 0;
  const uint32_t now = mode_offset(key, access, share, r->terminal);
  const bool previous = letter_ok(pa) && letter_ok(ps);
  const uint32_t before = previous ? mode_offset(key, pa, ps, r->terminal) : 0;
  // The gate: bounded by the lock-wait limit, then refused.
  int32_t waited = 0;
  while (!lockfile_gate_lock_j(ctx, key, registration)) {
    // The limit is tested after a failed try, so even a limit of 0 gets one attempt. A limit of
    // 1200 ms gives four tries with three waits of 500 ms.
    if (waited >= fm_wait_limit_ms()) return 0;
    gate_wait(ctx, GATE_WAIT_MS);
    waited += GATE_WAIT_MS;
  }
  int result = 1;
  if (previous && !mode_range(ctx, r->terminal, r->file_index, false, true, before)) result = 0;
  if (result) {
    if (mode_conflict(ctx, key, access, share, r->file_index))
      result = 0;
    else
      result = mode_range(ctx, r->terminal, r->file_index, true, true, now);
    // A refused change puts the former mode back, so the caller keeps what it had before the call.
    if (!result && previous) mode_range(ctx, r->terminal, r->file_index, true, true, before);
  }
  lockfile_gate_unlock_j(ctx, key, registration);
  return result;
}

int lockfile_file_unlock(FM_CTX* ctx, uint32_t key, int32_t registration, char access, char share) {
  const LOCK_FILE_REG* r = reg_at(registration);
  if (!r) return 0;
  // No gate is needed here, since giving up a mode cannot create a conflict. The outcome of the
  // unlock is not passed on: 1 means that the registration exists.
  mode_range(ctx, r->terminal, r->file_index, false, true, mode_offset(key, access, share, r->terminal));
  return 1;
}

namespace {
uint32_t gate_offset(uint32_t key, bool j) {
  const MANAGER& m = mgr();
  if (j && m.mode_j) return lock_offset_j(0, 0, 0, key);
  return m.layout.gate_base | lockfile_mode_offset(key, m.layout.gate_access, m.layout.gate_share);
}
int gate(FM_CTX* ctx, uint32_t key, int32_t registration, bool j, bool lock) {
  const LOCK_FILE_REG* r = reg_at(registration);
  if (!r) return 0;
  return range(ctx, r->file_index, lock, false, gate_offset(key, j), 1, false) ? 1 : 0;
}
}  // namespace

int lockfile_gate_lock(FM_CTX* ctx, uint32_t key, int32_t reg) { return gate(ctx, key, reg, false, true); }
int lockfile_gate_unlock(FM_CTX* ctx, uint32_t key, int32_t reg) { return gate(ctx, key, reg, false, false); }
int lockfile_gate_lock_j(FM_CTX* ctx, uint32_t key, int32_t reg) { return gate(ctx, key, reg, true, true); }
int lockfile_gate_unlock_j(FM_CTX* ctx, uint32_t key, int32_t reg) { return gate(ctx, key, reg, true, false); }

namespace {
int rec(FM_CTX* ctx, uint32_t key, int32_t registration, bool lock) {
  const LOCK_FILE_REG* r = reg_at(registration);
  if (!r) return 0;
  // A mode J key is used as the offset directly; the other layouts move it into the area at
  // record_base. The range is mirrored, so a refusal can record the holder's terminal.
  const uint32_t at = mgr().mode_j ? key : (mgr().layout.record_base | key);
  return range(ctx, r->file_index, lock, false, at, 1, true) ? 1 : 0;
}
}  // namespace

int lockfile_rec_lock(FM_CTX* ctx, uint32_t key, int32_t reg) { return rec(ctx, key, reg, true); }
int lockfile_rec_unlock(FM_CTX* ctx, uint32_t key, int32_t reg) { return rec(ctx, key, reg, false); }

// Operation 2 releases the gate, any other value takes it, waiting in steps up to the wait limit.
// The result is the gate's offset, which is never 0 because bits 28 and 29 are set, so 0 clearly
// means refused or an unknown registration.
uint32_t lockfile_rec_gate(FM_CTX* ctx, uint32_t key, int32_t registration, int op) {
  const LOCK_FILE_REG* r = reg_at(registration);
  if (!r) return 0;
  const uint32_t at = lock_offset_j(0, 0, 0, key) | 0x10000000u;
  if (op == 2) {
    range(ctx, r->file_index, false, false, at, 1, false);
    return at;
  }
  int32_t waited = 0;
  while (!range(ctx, r->file_index, true, false, at, 1, false)) {
    if (waited >= fm_wait_limit_ms()) return 0;
    gate_wait(ctx, GATE_WAIT_MS);
    waited += GATE_WAIT_MS;
  }
  return at;
}

void lockfile_key_name(char* out, int32_t room, const char* name) {
  if (!out || room <= 0) return;
  std::snprintf(out, static_cast<std::size_t>(room), "%s", name ? name : "");
  str_upper_n(out, static_cast<int32_t>(std::strlen(out)));
}

// Returns the previous hook so that a caller can put it back; null restores the built-in waiting.
LOCKFILE_WAIT_FN lockfile_wait_set(LOCKFILE_WAIT_FN fn) {
  const LOCKFILE_WAIT_FN old = g_wait;
  g_wait = fn;
  return old;
}

// os_range sets this number only when a mirrored lock is refused in display-terminal mode; a later
// successful lock there does not clear it, so read it right after a refusal.
int32_t lockfile_holder(FM_CTX* ctx) { return ctx ? ctx->lock_holder_terminal : 0; }
