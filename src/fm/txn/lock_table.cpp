// The lock table over the lock manager.
#include "fm/txn/lock_table.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/core/critsec.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/def/oprec.h"
#include "fm/gw/dbms_table.h"
#include "fm/fm_services.h"
#include "fm/txn/lockfile.h"
#include "fm/txn/txn_ctx.h"
#include "settings/env_context.h"
#include "settings/db_sections.h"
#include "settings/env_record.h"
#include "settings/lognames.h"

namespace {

// One held lock: a file and key pair with its letters. count is the number of takes still
// standing, and owner stays the context that made the row even when others join it outside
// background mode. A row with in_use 0 keeps its place and is filled again by a later take.
struct LOCK_ROW {
  int32_t in_use;
  int32_t file;
  uint32_t key;
  char access;
  char share;
  int32_t count;
  double owner;
};

// The state shared by the contexts of the process. lock guards the rows, the names and the attach
// count; default_key is the index of the resource lock file, or -1 when there is none.
struct TABLE {
  CRITSEC lock;
  std::vector<LOCK_ROW> rows;
  int32_t attached = 0;
  int32_t default_key = -1;
  // The modes the name locks hold in the lock file: pair -> letters.
  std::map<std::pair<int32_t, int32_t>, std::pair<char, char>> names;
};

TABLE& table() {
  // Allocated once and never deleted, so a context that detaches late in process exit still finds
  // it.
  static TABLE* t = new TABLE;
  return *t;
}

bool permits(char share, char access) { return share == 'W' || (share == 'R' && access == 'R'); }

bool same_letters(const LOCK_ROW& r, char a, char s) { return r.access == a && r.share == s; }

const ENV_RECORD* env_of() { return env_current() ? env_current() : env_main(); }

// The path with its logical names expanded.
void expand(const char* in, char* out, int32_t room) {
  std::snprintf(out, static_cast<std::size_t>(room), "%s", in ? in : "");
  lognames_translate(out, room, static_cast<int32_t>(std::strlen(out)), 0, nullptr, 0);
}

// The test for a negative file keeps an unregistered file (-1) from matching a default_key of -1.
bool is_default(const LOCK_PAIR& p) { return p.file >= 0 && p.file == table().default_key; }

}  // namespace

// Each side's share must permit the other's access. Held W/R with R/W wanted passes: R permits R,
// W permits W. With R/R wanted it fails, since the wanted R does not permit the held W. X on
// either side and a blank held access pass at once, so gates and plain record rows are decided by
// the lock file.
bool lock_letters_compatible(char ha, char hs, char a, char s) {
  if (ha == 'X' || a == 'X' || ha == ' ' || ha == 0) return true;
  const char ra = a == ' ' || a == 0 ? 'R' : a;
  const char rs = s == ' ' || s == 0 ? 'W' : s;
  if (hs == ' ' || hs == 0) return permits(rs, ha);
  return permits(hs, ra) && permits(rs, ha);
}

// The first context to attach clears the table and starts the lock file; later ones only raise the
// count. If the resource lock file cannot be registered, default_key stays -1.
void lock_attach(FM_CTX& ctx) {
  if (ctx.locks_attached) return;
  ctx.locks_attached = 1;
  TABLE& t = table();
  critsec_enter(&t.lock);
  if (t.attached == 0) {
    t.rows.clear();
    t.names.clear();
    t.default_key = -1;
    const ENV_RECORD* e = env_of();
    char name[262];
    expand(e ? e->k.lock_file : nullptr, name, sizeof name);
    lockfile_start(&ctx, name, static_cast<int32_t>(std::strlen(name)));
    if (e && e->k.resource_lock_file_path && *e->k.resource_lock_file_path) {
      char path[262];
      expand(e->k.resource_lock_file_path, path, sizeof path);
      int32_t index = -1;
      if (lockfile_register(&ctx, path, &index, -1, 1) == 0) t.default_key = index;
    }
  }
  ++t.attached;
  critsec_leave(&t.lock);
}

void lock_detach(FM_CTX& ctx) {
  // A context detaches once (the fatal exit's teardown and the context's
  // end may both ask); its transaction records go either way.
  if (!ctx.locks_attached) {
    txn_ctx_free(ctx);
    return;
  }
  ctx.locks_attached = 0;
  TABLE& t = table();
  critsec_enter(&t.lock);
  const double id = ctx.context_id;
  // Works on copies, because the releases below enter the lock again and change the rows.
  std::vector<LOCK_ROW> mine;
  for (LOCK_ROW& r : t.rows)
    if (r.in_use && r.owner == id) mine.push_back(r);
  critsec_leave(&t.lock);
  for (LOCK_ROW& r : mine) {
    // Cut to one holder and released as a record lock.
    critsec_enter(&t.lock);
    // With count set to 1, the single release below frees the row however often it was taken: 3
    // becomes 1, then 0.
    for (LOCK_ROW& row : t.rows)
      if (row.in_use && row.owner == id && row.file == r.file && row.key == r.key && same_letters(row, r.access, r.share))
        row.count = 1;
    critsec_leave(&t.lock);
    if (lock_release(ctx, LOCK_PAIR{r.file, r.key}, r.access, r.share) == 1) {
      // The letters tell which call took the lock, and so which unlock matches: X/X is the file
      // gate, X with another letter the open gate, blank (or W/N in the default file) a record,
      // the rest a file mode.
      if (r.access == 'X' && r.share == 'X')
        lockfile_gate_unlock_j(&ctx, r.key, r.file);
      else if (r.access == 'X')
        lockfile_gate_unlock(&ctx, r.key, r.file);
      else if (r.access == ' ' || (r.access == 'W' && r.share == 'N' && is_default({r.file, r.key})))
        lockfile_rec_unlock(&ctx, r.key, r.file);
      else
        lockfile_file_unlock(&ctx, r.key, r.file, r.access, r.share);
    }
  }
  txn_ctx_free(ctx);
  critsec_enter(&t.lock);
  // The last context out stops the lock file, after its own locks have been given back.
  if (t.attached > 0 && --t.attached == 0) {
    lockfile_stop();
    t.rows.clear();
    t.names.clear();
    t.default_key = -1;
  }
  critsec_leave(&t.lock);
}

int32_t lock_attach_count() { return table().attached; }
int32_t lock_default_key() { return table().default_key; }

// Returns 0 when a new row was made, 1 when an existing row was joined, 2 when refused. On 0 the
// caller must still get the lock in the lock file, and release the row if that fails.
int lock_take(FM_CTX& ctx, const LOCK_PAIR& p, char a, char s) {
  TABLE& t = table();
  const bool background = fm_background_mode();
  critsec_enter(&t.lock);
  int result = 0;
  LOCK_ROW* free_row = nullptr;
  for (LOCK_ROW& r : t.rows) {
    if (!r.in_use) {
      if (!free_row) free_row = &r;
      continue;
    }
    if (r.file != p.file || r.key != p.key) continue;
    // Tested before compatibility, so a second W/N joins the first although the two would refuse
    // each other. In background mode only the context's own row is joined; another context's row
    // goes on to the compatibility test.
    if (same_letters(r, a, s) && (!background || r.owner == ctx.context_id)) {
      ++r.count;
      result = 1;
      break;
    }
    if (!lock_letters_compatible(r.access, r.share, a, s)) {
      result = 2;
      break;
    }
  }
  if (result == 0) {
    const LOCK_ROW row{1, p.file, p.key, a, s, 1, ctx.context_id};
    if (free_row)
      *free_row = row;
    else
      t.rows.push_back(row);
  }
  critsec_leave(&t.lock);
  return result;
}

// Returns 1 only when the last holder is gone, which is when the caller may touch the lock file. 0
// means that holders remain or no such row was found.
int lock_release(FM_CTX& ctx, const LOCK_PAIR& p, char a, char s) {
  TABLE& t = table();
  const bool background = fm_background_mode();
  critsec_enter(&t.lock);
  int result = 0;
  for (LOCK_ROW& r : t.rows) {
    if (!r.in_use || r.file != p.file || r.key != p.key || !same_letters(r, a, s)) continue;
    if (background && r.owner != ctx.context_id) continue;
    if (--r.count <= 0) {
      r.in_use = 0;
      result = 1;
    }
    break;
  }
  critsec_leave(&t.lock);
  return result;
}

namespace {
// A gate row ('X' and the gate's letter) and its byte in the lock file.
int gate_step(FM_CTX& ctx, const LOCK_PAIR& p, int kind, char letter, bool j) {
  if (kind == 1) {
    // A joined gate is already held in the lock file. The result is never 2 here, because X is
    // compatible with everything.
    if (lock_take(ctx, p, 'X', letter) == 1) return 1;
    if (j ? lockfile_gate_lock_j(&ctx, p.key, p.file) : lockfile_gate_lock(&ctx, p.key, p.file)) return 1;
    lock_release(ctx, p, 'X', letter);
    return 0;
  }
  if (lock_release(ctx, p, 'X', letter) == 1) {
    if (j)
      lockfile_gate_unlock_j(&ctx, p.key, p.file);
    else
      lockfile_gate_unlock(&ctx, p.key, p.file);
  }
  return 1;
}
}  // namespace

// The gate of opening a file is the plain gate, kept apart from the
// mode-change gate in the table by its letters.
int lock_open_gate(FM_CTX& ctx, const LOCK_PAIR& p, int kind) { return gate_step(ctx, p, kind, 'O', false); }
int lock_file_gate(FM_CTX& ctx, const LOCK_PAIR& p, int kind) { return gate_step(ctx, p, kind, 'X', true); }

// The old letters are released first so that they cannot refuse the new ones: a sole W/N holder
// asking for R/W would otherwise fail against its own row, as N permits nothing.
int lock_file_mode_change(FM_CTX& ctx, const LOCK_PAIR& p, char a, char s, char oa, char os) {
  const bool had_old = oa != ' ' && oa != 0;
  // The old letters leave the lock file only with their last row; the move
  // to the new mode then happens under the file gate.
  const bool old_gone = had_old && lock_release(ctx, p, oa, os) == 1;
  const int st = lock_take(ctx, p, a, s);
  if (st == 1) {
    // The new letters already stand in the lock file through the joined row, so only the old ones
    // have to leave it.
    if (old_gone) lockfile_file_unlock(&ctx, p.key, p.file, oa, os);
    return 1;
  }
  if (st == 0) {
    // The old letters are passed along only when their last row went; blanks tell that other
    // holders still need them.
    if (lockfile_file_lock(&ctx, p.key, p.file, a, s, old_gone ? oa : ' ', old_gone ? os : ' ')) return 1;
    lock_release(ctx, p, a, s);
  }
  // Refused: the old letters stand again (the lock file kept or restored them).
  if (had_old) lock_take(ctx, p, oa, os);
  return 0;
}

int lock_file_mode_release(FM_CTX& ctx, const LOCK_PAIR& p, char a, char s) {
  if (lock_release(ctx, p, a, s) == 1) lockfile_file_unlock(&ctx, p.key, p.file, a, s);
  return 1;
}

// fresh is set to 1 only when this call took the lock in the lock file, not when it joined a row.
int lock_record(FM_CTX& ctx, const LOCK_PAIR& p, int* fresh) {
  const char a = is_default(p) ? 'W' : ' ';
  const char s = is_default(p) ? 'N' : ' ';
  if (fresh) *fresh = 0;
  const int st = lock_take(ctx, p, a, s);
  if (st == 2) return 0;
  if (st == 1) return 1;
  if (!lockfile_rec_lock(&ctx, p.key, p.file)) {
    lock_release(ctx, p, a, s);
    return 0;
  }
  if (fresh) *fresh = 1;
  return 1;
}

int lock_record_release(FM_CTX& ctx, const LOCK_PAIR& p, int* released) {
  // Must choose the same letters as lock_record, or the row is not found.
  const char a = is_default(p) ? 'W' : ' ';
  const char s = is_default(p) ? 'N' : ' ';
  if (released) *released = 0;
  if (lock_release(ctx, p, a, s) == 1) {
    lockfile_rec_unlock(&ctx, p.key, p.file);
    if (released) *released = 1;
  }
  return 1;
}

// False when the record has no position or its file is not open with record locks (bit 1 of
// lock_flags, set by lock_register_file).
bool lock_pair_of_record(FM_CTX& ctx, const FM_OPREC* rec, LOCK_PAIR* out) {
  const FM_OPEN_FILE* ofr = rec ? rec->open_table : nullptr;
  if (!ofr || !rec->position || ofr->slot < 0 || ofr->slot >= ctx.file_slot_count || !ctx.file_slots) return false;
  const FILE_SLOT& s = ctx.file_slots[ofr->slot];
  if (!s.in_use || !(s.lock_flags & 1)) return false;
  const DBMS_ENTRY* e = s.dbms < DBMS_COUNT ? dbms_entry(s.dbms) : nullptr;
  const int pad_ff = e && (e->capabilities & 0x80000) ? 1 : 0;
  out->file = s.lock_file;
  out->key = lock_record_key(static_cast<uint32_t>(s.lock_key), rec->position->data(),
                             static_cast<int32_t>(rec->position->size), pad_ff);
  return true;
}

// Looks at rows this context made, whatever their letters.
int lock_held(FM_CTX& ctx, const LOCK_PAIR& p) {
  TABLE& t = table();
  critsec_enter(&t.lock);
  int held = 0;
  for (const LOCK_ROW& r : t.rows)
    if (r.in_use && r.file == p.file && r.key == p.key && r.owner == ctx.context_id) {
      held = 1;
      break;
    }
  critsec_leave(&t.lock);
  return held;
}

int32_t lock_rows_in_use() {
  TABLE& t = table();
  critsec_enter(&t.lock);
  int32_t n = 0;
  // Counts rows, not holders: a row taken three times counts once.
  for (const LOCK_ROW& r : t.rows) n += r.in_use ? 1 : 0;
  critsec_leave(&t.lock);
  return n;
}

int lock_name_mode(FM_CTX& ctx, int32_t file_hash, int32_t key_hash, char access, char share) {
  TABLE& t = table();
  // Without a resource lock file a name lock is granted to a single user and refused in multi-user
  // mode.
  if (t.default_key < 0) {
    const ENV_RECORD* e = env_of();
    return e && e->k.multi_user ? 0 : 1;
  }
  critsec_enter(&t.lock);
  const auto k = std::make_pair(file_hash, key_hash);
  auto it = t.names.find(k);
  const char oa = it == t.names.end() ? ' ' : it->second.first;
  const char os = it == t.names.end() ? ' ' : it->second.second;
  int result = 1;
  const uint32_t key = static_cast<uint32_t>(key_hash);
  // A blank access drops the pair's mode; dropping a pair that holds none succeeds too.
  if (access == 0 || access == ' ') {
    if (it != t.names.end()) {
      lockfile_file_unlock(&ctx, key, t.default_key, oa, os);
      t.names.erase(it);
    }
  } else if (oa != access || os != share) {
    // Moves the pair from its old letters to the new, blanks standing for none. On refusal the map
    // keeps the old letters; unchanged letters skip the lock file.
    result = lockfile_file_lock(&ctx, key, t.default_key, access, share, oa, os);
    if (result) t.names[k] = {access, share};
  }
  critsec_leave(&t.lock);
  return result;
}

namespace {
// The folder of a database location (a folder, or a file in one), with its
// closing slash; "./" for a bare name.
std::string location_folder(const char* location) {
  // An existing folder /data/db gives /data/db/, a file /data/x.dat gives /data/, and x.dat gives
  // ./. A path that does not exist is treated as a file.
  std::string loc = location ? location : "";
  struct stat st {};
  if (!loc.empty() && stat(loc.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (loc.back() != '/') loc.push_back('/');
    return loc;
  }
  const std::size_t slash = loc.rfind('/');
  return slash == std::string::npos ? std::string("./") : loc.substr(0, slash + 1);
}
}  // namespace

int32_t lock_register_file(FM_CTX& ctx, FILE_SLOT* slot, const char* path) {
  // Cleared first, so each early return of 0 leaves the file open without record locks.
  slot->lock_file = -1;
  slot->lock_key = 0;
  slot->lock_flags = 0;
  const ENV_RECORD* e = env_of();
  if (!e || !e->k.multi_user || slot->dbms >= DBMS_COUNT) return 0;
  const DBMS_ENTRY* d = dbms_entry(slot->dbms);
  // A DBMS that locks records itself (a server's row locks) keeps its
  // files out of the lock file.
  if (!d || (d->capabilities & DBMS_CAP_OWN_LOCKS)) return 0;
  if (!(slot->db.flags & (DB_FILE_LOCKS | DB_RECORD_LOCK))) return 0;
  const char* location = slot->db.location && *slot->db.location ? slot->db.location : path;
  char expanded[262];
  expand(location, expanded, sizeof expanded);
  int32_t index = -1;
  const int32_t st = lockfile_register(&ctx, location_folder(expanded).c_str(), &index, slot->dbms, 0);
  if (st != 0) return st;
  slot->lock_file = index;
  slot->lock_key = static_cast<int32_t>(lock_file_key(path, slot->dbms));
  // With DB_FILE_LOCKS alone the file is registered but the flag stays 0, so lock_pair_of_record
  // gives no pair for its records.
  slot->lock_flags = (slot->db.flags & DB_RECORD_LOCK) ? 1 : 0;
  return 0;
}
