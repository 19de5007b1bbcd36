// Data files and tables: open and close, with the name locks, the
// transaction checks and file locks of an open and the record cache of a
// table open.
#include "fm/ctx/datafile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "base/text/str_hash.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/def/conv_plan.h"
#include "fm/def/dsrc_options.h"
#include "fm/def/stor_conv.h"
#include "fm/fm_services.h"
#include "fm/ibuf/ibuf.h"
#include "fm/remote/remote_face.h"
#include "fm/remote/remote_io.h"
#include "fm/txn/lock_table.h"
#include "fm/txn/rec_cache.h"
#include "fm/txn/trans.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/env_sections.h"
#include "settings/lognames.h"
#include "settings/srv_sections.h"

namespace {

constexpr int32_t SLOT_STEP = 5;
constexpr int32_t KEY_TEXT_MAX = 255;

const FM_SERVICES& svc() { return fm_services(); }

bool multi_user() {
  const ENV_RECORD* env = env_current() ? env_current() : env_main();
  return env && env->k.multi_user;
}

// ---- file slots ----

int32_t slot_take(FM_CTX& ctx) {
  for (int32_t i = 0; i < ctx.file_slot_count; ++i)
    if (!ctx.file_slots[i].in_use) return i;
  const int32_t old = ctx.file_slot_count;
  const int32_t count = old + SLOT_STEP;
  ctx.file_slots = static_cast<FILE_SLOT*>(
      mem_block_resize(ctx.file_slots, static_cast<int32_t>(sizeof(FILE_SLOT)) * count));
  std::memset(static_cast<void*>(ctx.file_slots + old), 0, sizeof(FILE_SLOT) * static_cast<std::size_t>(SLOT_STEP));
  ctx.file_slot_count = count;
  return old;
}

// ---- the slot's database copy ----
//
// A slot holds its own copy of its database's row, its texts expanded
// through the logical names (db_def_for_source). The copy of the last slot
// freed stays with the context; the next first open takes it, keeping each
// text the row still gives and copying only those that changed.

// The database copy of a first open: the context's kept copy as it is
// when it was last brought up to the row and neither changed since (their
// change counts agree), else brought up to the row, else a fresh one.
int32_t slot_db_take(FM_CTX& ctx, const DSRC_DEF* def, DB_DEF* out) {
  const DB_DEF* row = ctx.closed_db.name ? db_row_kept(ctx, def) : nullptr;
  if (row && ((row->stamp != 0 && row->stamp == ctx.closed_db.stamp) || db_def_refresh(*row, &ctx.closed_db))) {
    *out = ctx.closed_db;
    ctx.closed_db = DB_DEF{};
    return 0;
  }
  return db_def_for_source(ctx, def, out, 0);
}

// Frees a database copy's texts; a copy that holds none is left as it is.
void db_copy_free(DB_DEF* d) {
  for (char* DB_DEF::* m : {&DB_DEF::name, &DB_DEF::text_a, &DB_DEF::server, &DB_DEF::text_b, &DB_DEF::text_c,
                            &DB_DEF::location, &DB_DEF::user, &DB_DEF::password, &DB_DEF::text_d, &DB_DEF::options,
                            &DB_DEF::sql_text_a, &DB_DEF::sql_text_b})
    if (d->*m) {
      db_entry_free(d);
      return;
    }
}

void slot_free(FM_CTX& ctx, int32_t index) {
  if (index < 0 || index >= ctx.file_slot_count) return;
  FILE_SLOT& s = ctx.file_slots[index];
  // The stack's block serves the next first open.
  mem_release(std::exchange(ctx.closed_access, s.access_stack));
  if (s.in_use) {
    db_copy_free(&ctx.closed_db);
    ctx.closed_db = s.db;
  }
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  // The table shrinks back to its first five slots when all are free.
  if (ctx.file_slot_count <= SLOT_STEP) return;
  for (int32_t i = 0; i < ctx.file_slot_count; ++i)
    if (ctx.file_slots[i].in_use) return;
  ctx.file_slots = static_cast<FILE_SLOT*>(
      mem_block_resize(ctx.file_slots, static_cast<int32_t>(sizeof(FILE_SLOT)) * SLOT_STEP));
  ctx.file_slot_count = SLOT_STEP;
}

void push_access(FILE_SLOT& s, FM_ACCESS a) {
  mem_array_room(s.access_stack, s.open_depth + 1);
  s.access_stack[s.open_depth++] = a;
}

FM_ACCESS strongest(const FILE_SLOT& s) {
  FM_ACCESS best{};
  int32_t top = -1;
  for (int32_t i = 0; i < s.open_depth; ++i) {
    const int32_t k = fm_mode_strength(s.access_stack[i].access, s.access_stack[i].share);
    if (k > top) {
      top = k;
      best = s.access_stack[i];
    }
  }
  return best;
}

bool same_letters(FM_ACCESS a, FM_ACCESS b) { return a.access == b.access && a.share == b.share; }

char* dup_text(const char* t) {
  const int32_t n = t ? static_cast<int32_t>(std::strlen(t)) : 0;
  return static_cast<char*>(mem_dup(n + 1, t ? t : ""));
}

void free_names(FM_OPEN_FILE* ofr) {
  mem_release(ofr->phys_name);
  ofr->phys_name = nullptr;
  mem_release(ofr->dsrc_name);
  ofr->dsrc_name = nullptr;
}

// The definition the gateway opens: unless the data source is sorted, a
// copy whose key and segment texts have their logical names expanded.
struct OPEN_DEF {
  DSRC_DEF copy{};
  bool own = false;
  DSRC_DEF* def = nullptr;
  ~OPEN_DEF() {
    if (own) dsrc_def_free(&copy, 1);
  }
};

// The local gateways read the open record's own definition: only a remote
// server takes the copy.
void open_def_make(const FILE_SLOT& slot, DSRC_DEF* def, OPEN_DEF* out) {
  out->def = def;
  if (slot.server_type == 0) return;
  if (dsrc_def_option_yes(def, "SRT") || def->key_count + def->fkey_count == 0) return;
  dsrc_def_copy(&out->copy, def, 1);
  out->own = true;
  out->def = &out->copy;
  char buf[KEY_TEXT_MAX + 2];
  for (int kind : {DSRC_TEXT_KEY_NAME, DSRC_TEXT_KEY_DBNAME, DSRC_TEXT_KEY_10, DSRC_TEXT_KEY_21, DSRC_TEXT_FKEY_NAME}) {
    const int32_t count = kind == DSRC_TEXT_FKEY_NAME ? def->fkey_count : def->key_count;
    for (int32_t i = 0; i < count; ++i) {
      char* text = nullptr;
      int32_t len = 0;
      dsrc_def_member(&out->copy, kind, i, &text, &len, nullptr);
      if (len <= 0 || !std::memchr(text, '%', static_cast<std::size_t>(len))) continue;
      if (len > KEY_TEXT_MAX) len = KEY_TEXT_MAX;
      std::memcpy(buf, text, static_cast<std::size_t>(len));
      buf[len] = 0;
      const int32_t n = lognames_translate(buf, KEY_TEXT_MAX, len, 0, nullptr, 0);
      dsrc_def_text_set(buf, n, &out->copy, i, kind);
    }
  }
}

// One gateway open or close of a data file.
// A file of a database on a remote server is opened and closed by the
// server (requests 6 and 8); the server's handle and lock key go in the
// slot (its open mode word is not used here).
int32_t gw_open(FM_CTX& ctx, FM_OPEN_FILE* ofr, FILE_SLOT& slot, DSRC_DEF* def, FM_ACCESS a) {
  if (slot.server_type != 0) {
    char name[DSRC_TEXT_ROOM + 1];
    int32_t len = 0;
    dsrc_def_text_cbuf(name, def, 0, DSRC_TEXT_NAME, &len);
    int32_t handle = 0, key = 0, word = 0;
    const int32_t r = remote_file_open(ctx, slot.server, def, name, ofr->phys_name, static_cast<char>(a.access),
                                       static_cast<char>(a.share), static_cast<char>(a.mode), &handle, &key, &word);
    if (r == 0) {
      slot.handle = handle;
      slot.lock_key = key;
    }
    return r;
  }
  DB_GATEWAY* g = fm_gateway_a(ctx, slot.dbms);
  if (!g) return 11;
  const DB_GATEWAY_A* s = gw_slots_a(g);
  if (!s->datafile_open) return 11;
  (void)def;
  return fm_logon_loop(ctx, &slot.db, [&]() {
    return s->datafile_open(g, ofr, &slot.db, ofr->phys_name, a.access, a.share, a.mode, nullptr);
  });
}

int32_t gw_close(FM_CTX& ctx, FM_OPEN_FILE* ofr, FILE_SLOT& slot) {
  // A definition changed while the file was open goes to the server with the close.
  if (slot.server_type != 0)
    return remote_file_close(ctx, slot.server, slot.handle, ofr && ofr->def_changed ? ofr->def : nullptr);
  DB_GATEWAY* g = fm_gateway_a(ctx, slot.dbms);
  if (!g) return 11;
  const DB_GATEWAY_A* s = gw_slots_a(g);
  return s->datafile_close ? s->datafile_close(g, ofr) : 11;
}

// The process's count of the DBMS's open data files, kept by its contexts
// at once without the table's lock.
void dbms_files(int32_t dbms, int32_t delta) {
  std::atomic_ref<int32_t>(dbms_entry(dbms)->open_files).fetch_add(delta, std::memory_order_relaxed);
}

// Reopens a file with new letters: the file is closed and opened again,
// with waits while another user holds it; when that fails the previous
// letters are tried. 0, the limit status (15 or 16), or 1008.
int32_t reopen(FM_CTX& ctx, FM_OPEN_FILE* ofr, FILE_SLOT& slot, DSRC_DEF* def, FM_ACCESS wanted, FM_ACCESS previous,
               int32_t limit_status) {
  const int32_t limit = (slot.file_flags & FILE_INTERNAL_100) ? 30 : 3;
  // A remote server opens its file again in place (request 7).
  const bool remote = slot.server_type != 0;
  auto open_with = [&](FM_ACCESS a) {
    if (!remote) return gw_open(ctx, ofr, slot, def, a);
    return remote_file_reopen(ctx, slot.server, slot.handle, static_cast<char>(a.access), static_cast<char>(a.share),
                              static_cast<char>(a.mode));
  };
  if (!remote) gw_close(ctx, ofr, slot);
  int32_t r = 0;
  for (int32_t attempt = 0;; ++attempt) {
    r = open_with(wanted);
    if (r != 48) break;
    if (attempt + 1 >= limit) {
      r = limit_status;
      break;
    }
    svc().wait_ms(ctx.owner, 500);
    if (multi_user()) fm_error_report(ctx, ofr->phys_name, 48, def);
  }
  if (r == 0) return 0;
  if (open_with(previous) == 0) return r;
  if (remote) gw_close(ctx, ofr, slot);
  return 1008;
}

}  // namespace


int32_t fm_datafile_open(FM_CTX& ctx, FM_OPEN_FILE* ofr, const char* name, char access, char share, char mode) {
  ctx.error_words[0] = ctx.error_words[1] = 0;
  DSRC_DEF* def = ofr ? ofr->def : nullptr;
  // Set by the gateway when it has to make the table.
  if (ofr) ofr->created = 0;
  if (!def || (def->flags & DSRC_UNUSABLE)) return 1009;
  if (mode == 'D') {
    access = 'R';
    share = 'N';
  } else if (mode == 'R') {
    access = 'W';
    share = 'N';
  }
  ctx.last_access = static_cast<uint8_t>(access);
  ctx.last_share = static_cast<uint8_t>(share);
  FM_ACCESS wanted{static_cast<uint8_t>(access), static_cast<uint8_t>(share), static_cast<uint8_t>(mode)};
  const bool first = ofr->open_count == 0 || ofr->slot < 0 || ofr->slot >= ctx.file_slot_count ||
                     !ctx.file_slots[ofr->slot].in_use;

  if (first) {
    FILE_SLOT fresh{};
    int32_t r = slot_db_take(ctx, def, &fresh.db);
    if (r != 0) return r;
    fresh.file_flags = dsrc_file_flags(ctx, def);
    fresh.dbms = def->dbms;
    const DBMS_ENTRY* e = dbms_entry(def->dbms);
    const ENV_RECORD* env = env_current() ? env_current() : env_main();
    const bool check = (env && env->isam_transaction()) || !dbms_is_b(e);
    if (check && !fm_file_internal(fresh.file_flags) && fm_trans_active(ctx, 0) &&
        !(e->open_flags & DBMS_OPEN_IN_TRANS) && !(e->capabilities & DBMS_CAP_OPEN_IN_TRANS)) {
      db_entry_free(&fresh.db);
      return 15;
    }
    char phys[DSRC_TEXT_ROOM + 1];
    const char* file = name;
    if (!file) {
      int32_t len = 0;
      file = dsrc_def_text_cbuf(phys, def, 0, DSRC_TEXT_PHYS, &len);
    }
    char path[FM_PATH_ROOM];
    SERVER_DEF* row = nullptr;
    int32_t row_index = 0xFF;
    r = db_server_resolve(ctx, file, &fresh.db, &row, &row_index, path);
    if (r != 0) {
      db_entry_free(&fresh.db);
      return r;
    }
    fresh.server = static_cast<uint8_t>(row_index);
    fresh.server_type = static_cast<uint8_t>(row ? row->comm : 0);
    free_names(ofr);
    ofr->phys_name = dup_text(path);
    ofr->open_mode = 4;
    // The key of the file in the lock tables: its name and its DBMS.
    char key[FM_PATH_ROOM + 1];
    const std::size_t path_len = strnlen(path, FM_PATH_ROOM - 1);
    std::memcpy(key, path, path_len);
    key[path_len] = static_cast<char>(def->dbms);
    const int32_t key_len = static_cast<int32_t>(path_len + 1);
    static_assert(sizeof ctx.file_key >= FM_PATH_ROOM + 1);
    if (key_len != ctx.file_key_len || std::memcmp(key, ctx.file_key, path_len + 1) != 0) {
      std::memcpy(ctx.file_key, key, path_len + 1);
      ctx.file_key_len = key_len;
      ctx.file_key_hash = static_cast<int32_t>(str_hash(key, key_len));
    }
    fresh.file_hash = ctx.file_key_hash;
    // A database on a remote server runs its DBMS and its locks there.
    r = fresh.server_type != 0 ? 0 : dbms_start(ctx, def->dbms);
    if (r == 0 && fresh.server_type == 0) r = lock_register_file(ctx, &fresh, path);
    OPEN_DEF od;
    if (r == 0) open_def_make(fresh, def, &od);
    if (r == 0) r = gw_open(ctx, ofr, fresh, od.def, wanted);
    if (r != 0) {
      db_entry_free(&fresh.db);
      free_names(ofr);
      return r;
    }
    dbms_files(def->dbms, 1);
    const int32_t index = slot_take(ctx);
    FILE_SLOT& slot = ctx.file_slots[index];
    slot = fresh;
    slot.in_use = 1;
    slot.access_stack = std::exchange(ctx.closed_access, nullptr);
    slot.open_depth = 0;
    push_access(slot, wanted);
    ofr->slot = index;
    ofr->open_count = 1;
    if (!dbms_is_b(e)) {
      if (fm_file_counted(slot.file_flags))
        ++ctx.open_datafiles;
      else
        ++ctx.open_tables;
    }
    if (svc().rt_trans_note && svc().rt_in_transaction(ctx.owner, 255)) {
      const char letters[4] = {access, share, mode, 0};
      svc().rt_trans_note(ctx.owner, def, "", letters, true);
    }
    // A file opened inside a transaction is part of it.
    if (fm_trans_active(ctx, 0) && !fm_file_internal(slot.file_flags)) {
      if (const int32_t j = fm_trans_join(ctx, index)) {
        fm_datafile_close(ctx, ofr);
        return j;
      }
    }
    return 0;
  }

  // A nested open.
  FILE_SLOT& slot = ctx.file_slots[ofr->slot];
  const FM_ACCESS held = strongest(slot);
  const FM_ACCESS active = slot.access_stack[slot.open_depth - 1].access ? slot.access_stack[slot.open_depth - 1] : held;
  const int32_t want_k = fm_mode_strength(wanted.access, wanted.share);
  const int32_t held_k = fm_mode_strength(held.access, held.share);
  if (want_k == 2 && held_k == 2 && !same_letters(wanted, held)) {
    wanted.access = 'W';
    wanted.share = 'R';
  }
  const bool stronger = fm_mode_strength(wanted.access, wanted.share) > held_k;
  if (!stronger) {
    push_access(slot, held);
    ++ofr->open_count;
    return 0;
  }
  if (svc().rt_trans_forbids_reopen && svc().rt_trans_forbids_reopen(ctx.owner)) return 15;
  int32_t r = slot.server_type != 0 ? 0 : dbms_start(ctx, slot.dbms);
  if (r != 0) return r;
  OPEN_DEF od;
  open_def_make(slot, def, &od);
  r = reopen(ctx, ofr, slot, od.def, wanted, active, 15);
  if (r == 1008) {
    // Nothing could be opened again: the file is closed.
    --ofr->open_count;
    dbms_files(slot.dbms, -1);
    --slot.open_depth;
    if (ofr->open_count <= 0 || slot.open_depth <= 0) {
      slot_free(ctx, ofr->slot);
      ofr->slot = -1;
      ofr->open_count = 0;
      free_names(ofr);
    }
    return 1008;
  }
  if (r != 0) return r;
  push_access(slot, wanted);
  ++ofr->open_count;
  if (!fm_file_internal(slot.file_flags) && svc().rt_trans_note && svc().rt_in_transaction(ctx.owner, 255)) {
    const char old_letters[4] = {static_cast<char>(active.access), static_cast<char>(active.share),
                                 static_cast<char>(active.mode), 0};
    const char new_letters[4] = {static_cast<char>(wanted.access), static_cast<char>(wanted.share),
                                 static_cast<char>(wanted.mode), 0};
    svc().rt_trans_note(ctx.owner, def, old_letters, new_letters, false);
  }
  return 0;
}

int32_t fm_datafile_close(FM_CTX& ctx, FM_OPEN_FILE* ofr) {
  DSRC_DEF* def = ofr ? ofr->def : nullptr;
  if (!def || (def->flags & DSRC_UNUSABLE)) return 1009;
  if (ofr->open_count <= 0 || ofr->slot < 0 || ofr->slot >= ctx.file_slot_count ||
      !ctx.file_slots[ofr->slot].in_use)
    return 0;
  FILE_SLOT& slot = ctx.file_slots[ofr->slot];
  const FM_ACCESS before = strongest(slot);
  --ofr->open_count;
  if (slot.open_depth > 0) --slot.open_depth;
  if (ofr->open_count > 0 && slot.open_depth > 0) {
    const FM_ACCESS after = strongest(slot);
    if (same_letters(before, after)) return 0;
    int32_t r = slot.server_type != 0 ? 0 : dbms_start(ctx, slot.dbms);
    if (r != 0) return r;
    OPEN_DEF od;
    open_def_make(slot, def, &od);
    r = reopen(ctx, ofr, slot, od.def, after, before, 16);
    if (r != 1008) return r;
    // Neither letters could be restored: the file is closed.
    dbms_files(slot.dbms, -1);
    ofr->open_count = 0;
  } else {
    ofr->open_count = 0;
    gw_close(ctx, ofr, slot);
    dbms_files(slot.dbms, -1);
  }
  const DBMS_ENTRY* e = dbms_entry(slot.dbms);
  if (!dbms_is_b(e)) {
    if (fm_file_counted(slot.file_flags)) {
      if (ctx.open_datafiles > 0) --ctx.open_datafiles;
    } else if (ctx.open_tables > 0) {
      --ctx.open_tables;
    }
  }
  const bool failed = slot.open_depth > 0;
  slot_free(ctx, ofr->slot);
  ofr->slot = -1;
  free_names(ofr);
  return failed ? 1008 : 0;
}

// ---- name locks ----

namespace {

struct NAME_LOCK {
  int32_t file_hash;
  int32_t key_hash;
  char access;
  char share;
};

std::mutex g_name_lock;
std::vector<NAME_LOCK> g_names;  // in the order they were taken

bool permits(char share, char access) {
  if (share == 'W') return true;
  if (share == 'R') return access == 'R';
  return false;
}

// A held lock and a requested one may stand side by side.
bool compatible(const NAME_LOCK& held, char access, char share) {
  const char ra = access == ' ' || access == 0 ? 'R' : access;
  const char rs = share == ' ' || share == 0 ? 'W' : share;
  if (held.access == 'X' || access == 'X' || held.access == ' ' || held.access == 0) return true;
  return permits(held.share, ra) && permits(rs, held.access);
}


bool name_key(FM_CTX& ctx, FM_OPEN_FILE* ofr, int32_t key_len, const void* key, NAME_LOCK* out) {
  if (!ofr || ofr->slot < 0 || ofr->slot >= ctx.file_slot_count || !ctx.file_slots[ofr->slot].in_use) return false;
  const FILE_SLOT& slot = ctx.file_slots[ofr->slot];
  out->file_hash = slot.file_hash;
  out->key_hash = static_cast<int32_t>(str_hash(key, key_len > 0 ? key_len : 0)) ^ slot.file_hash;
  return true;
}

}  // namespace

int32_t fm_name_lock(FM_CTX& ctx, FM_OPEN_FILE* ofr, int32_t key_len, const void* key, char access, char share) {
  NAME_LOCK k{};
  if (!name_key(ctx, ofr, key_len, key, &k)) return 17;
  const FILE_SLOT& slot = ctx.file_slots[ofr->slot];
  if (slot.server_type != 0)
    return remote_name_lock(ctx, slot.server, slot.handle, key_len, key, access, share, false);
  std::lock_guard<std::mutex> g(g_name_lock);
  for (const NAME_LOCK& held : g_names)
    if (held.file_hash == k.file_hash && held.key_hash == k.key_hash && !compatible(held, access, share)) return 17;
  if (!lock_name_mode(ctx, k.file_hash, k.key_hash, access, share)) return 17;
  k.access = access;
  k.share = share;
  g_names.push_back(k);
  return 0;
}

int32_t fm_name_unlock(FM_CTX& ctx, FM_OPEN_FILE* ofr, int32_t key_len, const void* key, char access, char share) {
  NAME_LOCK k{};
  if (!name_key(ctx, ofr, key_len, key, &k)) return 14;
  const FILE_SLOT& slot = ctx.file_slots[ofr->slot];
  if (slot.server_type != 0)
    return remote_name_lock(ctx, slot.server, slot.handle, key_len, key, access, share, true);
  std::lock_guard<std::mutex> g(g_name_lock);
  for (std::size_t i = g_names.size(); i > 0; --i) {
    NAME_LOCK& held = g_names[i - 1];
    if (held.file_hash != k.file_hash || held.key_hash != k.key_hash || held.access != access || held.share != share)
      continue;
    g_names.erase(g_names.begin() + static_cast<std::ptrdiff_t>(i - 1));
    // The lock manager keeps the strongest letters that remain, or none.
    char a = 0, s = 0;
    int32_t best = -1;
    for (const NAME_LOCK& rest : g_names) {
      if (rest.file_hash != k.file_hash || rest.key_hash != k.key_hash) continue;
      const int32_t st = fm_mode_strength(static_cast<uint8_t>(rest.access), static_cast<uint8_t>(rest.share));
      if (st > best) {
        best = st;
        a = rest.access;
        s = rest.share;
      }
    }
    lock_name_mode(ctx, k.file_hash, k.key_hash, a, s);
    return 0;
  }
  return 14;
}
namespace {

// The key's options (its text 21) decide, else the table's (text 2), else
// the database's options text.
bool key_order_search(const DSRC_DEF* def, uint8_t key, const DB_DEF& db) {
  if (key == 255) return false;
  DSRC_SCRATCH scratch;
  char* k = nullptr;
  if (key < def->key_count) dsrc_def_key_opt(scratch, def, key, "SEARCH_USING_KEY_ORDER", DSRC_TEXT_KEY_21, &k);
  if (k) return k[0] == 'Y' || k[0] == 'y';
  char buf[DSRC_TEXT_ROOM + 1];
  if (const char* v = dsrc_def_option(buf, def, "SEARCH_USING_KEY_ORDER")) return v[0] == 'Y' || v[0] == 'y';
  const char* o = db.options ? std::strstr(db.options, "SEARCH_USING_KEY_ORDER") : nullptr;
  if (!o) return false;
  o += std::strlen("SEARCH_USING_KEY_ORDER");
  while (*o == '=' || *o == ' ') ++o;
  return *o == 'Y' || *o == 'y';
}

}  // namespace

int32_t fm_table_open(FM_CTX& ctx, FM_OPREC* rec) {
  FM_OPEN_FILE* ofr = rec->open_table;
  DSRC_DEF* def = ofr ? ofr->def : nullptr;
  if (!def || (def->flags & DSRC_UNUSABLE)) return 1009;
  rec->join_index = -1;
  const bool statement = rec->sql_holder && *rec->sql_holder;
  int32_t taken = -1;
  DB_DEF own_db{};
  DB_DEF* db = nullptr;
  if (statement) {
    int32_t r = db_def_for_source(ctx, def, &own_db, 0);
    char path[FM_PATH_ROOM];
    SERVER_DEF* row = nullptr;
    int32_t row_index = 0xFF;
    char phys[DSRC_TEXT_ROOM + 1];
    int32_t len = 0;
    dsrc_def_text_cbuf(phys, def, 0, DSRC_TEXT_PHYS, &len);
    if (r == 0) r = db_server_resolve(ctx, phys, &own_db, &row, &row_index, path);
    if (r != 0) {
      db_entry_free(&own_db);
      return r;
    }
    if (ofr->slot < 0 || ofr->slot >= ctx.file_slot_count || !ctx.file_slots[ofr->slot].in_use) {
      taken = slot_take(ctx);
      FILE_SLOT& slot = ctx.file_slots[taken];
      slot.in_use = 1;
      slot.dbms = def->dbms;
      slot.server = static_cast<uint8_t>(row_index);
      slot.server_type = static_cast<uint8_t>(row ? row->comm : 0);
      slot.file_flags = dsrc_file_flags(ctx, def);
      db_def_copy(&slot.db, own_db);
      push_access(slot, FM_ACCESS{'W', 'N', 'N'});
      ofr->slot = taken;
      if (!dbms_is_b(dbms_entry(def->dbms))) ++ctx.open_tables;
    }
    db = &own_db;
  } else {
    if (ofr->slot < 0 || ofr->slot >= ctx.file_slot_count || !ctx.file_slots[ofr->slot].in_use) return 15;
    db = &ctx.file_slots[ofr->slot].db;
  }
  FILE_SLOT& slot = ctx.file_slots[ofr->slot];
  FM_CURSOR* cur = fm_cursor_setup(ctx, rec, db->flags);
  cur->key_order = key_order_search(def, rec->key_index, *db) ? 1 : 0;
  const bool remote = slot.server_type != 0;
  int32_t r = remote ? 0 : dbms_start(ctx, def->dbms);
  DB_GATEWAY* g = nullptr;
  if (r == 0) {
    fm_cursor_fields_build(cur);
    g = remote ? remote_gateway(ctx, slot.server) : fm_gateway_a(ctx, def->dbms);
    if (!g || !gw_slots_a(g)->table_open) {
      r = 11;
    } else {
      const DB_GATEWAY_A* s = gw_slots_a(g);
      r = fm_logon_loop(ctx, db, [&]() { return s->table_open(g, cur, db); });
    }
  }
  if (r != 0) {
    fm_cursor_free(cur);
    if (taken >= 0) {
      slot_free(ctx, taken);
      ofr->slot = -1;
      if (ctx.open_tables > 0 && !dbms_is_b(dbms_entry(def->dbms))) --ctx.open_tables;
    }
    db_copy_free(&own_db);
    return r;
  }
  db_copy_free(&own_db);
  cur->own_slot = taken;
  cur->gateway = g;
  rec->cache_handle = rec->cache_handle < 0 ? -1 : rec_cache_open(ctx, rec);
  rec->cursor_index = fm_cursor_entry_take(ctx, rec, cur, 0);
  cur->cursor_id = rec->cursor_index;
  ++ctx.open_tables;
  return 0;
}

int32_t fm_table_close(FM_CTX& ctx, FM_OPREC* rec) {
  FM_CURSOR* cur = fm_cursor_of(ctx, rec);
  if (!cur) return 0;
  FM_OPEN_FILE* ofr = rec->open_table;
  const DSRC_DEF* def = ofr ? ofr->def : nullptr;
  int32_t r = 0;
  const bool have_slot = ofr && ofr->slot >= 0 && ofr->slot < ctx.file_slot_count && ctx.file_slots[ofr->slot].in_use;
  const bool remote = have_slot && ctx.file_slots[ofr->slot].server_type != 0;
  if (def || remote) {
    DB_GATEWAY* g = remote ? remote_gateway(ctx, ctx.file_slots[ofr->slot].server) : fm_gateway_a(ctx, def->dbms);
    if (!g)
      r = 11;
    else if (gw_slots_a(g)->table_close)
      r = gw_slots_a(g)->table_close(g, cur);
  }
  const int32_t index = rec->cursor_index;
  const int32_t own_slot = cur->own_slot;
  if (rec->cache_handle >= 0) rec_cache_close(ctx, rec);
  ctx.cursor_entries[index] = FM_CURSOR_ENTRY{};
  fm_cursor_keep(ctx, cur);
  rec->cursor_index = -1;
  mem_release(rec->saved_image);
  rec->saved_image = nullptr;
  if (own_slot >= 0) {
    const bool b = def && dbms_is_b(dbms_entry(def->dbms));
    slot_free(ctx, own_slot);
    if (ofr) ofr->slot = -1;
    if (!b && ctx.open_tables > 0) --ctx.open_tables;
  }
  if (ctx.open_tables > 0) --ctx.open_tables;
  return r;
}
