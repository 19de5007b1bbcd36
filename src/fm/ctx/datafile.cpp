// Data files and tables: open and close.
#include "fm/ctx/datafile.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "base/text/str_hash.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/def/dsrc_options.h"
#include "fm/def/conv_plan.h"
#include "fm/def/stor_conv.h"
#include "fm/fm_services.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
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

void slot_free(FM_CTX& ctx, int32_t index) {
  if (index < 0 || index >= ctx.file_slot_count) return;
  FILE_SLOT& s = ctx.file_slots[index];
  mem_release(s.access_stack);
  if (s.in_use) db_entry_free(&s.db);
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

void open_def_make(FM_CTX&, DSRC_DEF* def, OPEN_DEF* out) {
  out->def = def;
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
    const FM_CYCLE& c = fm_cycle();
    const int32_t r = c.remote_file_open ? c.remote_file_open(ctx, slot.server, def, name, ofr->phys_name,
                                                              static_cast<char>(a.access), static_cast<char>(a.share),
                                                              static_cast<char>(a.mode), &handle, &key, &word)
                                         : FM_NO_SERVER_GATEWAY;
    if (r == 0) {
      slot.handle = handle;
      slot.lock_key = key;
    }
    return r;
  }
  DB_GATEWAY* g = fm_gateway_of(ctx, slot.dbms);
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
    return fm_cycle().remote_file_close
               ? fm_cycle().remote_file_close(ctx, slot.server, slot.handle, ofr && ofr->def_changed ? ofr->def : nullptr)
               : FM_NO_SERVER_GATEWAY;
  DB_GATEWAY* g = fm_gateway_of(ctx, slot.dbms);
  if (!g) return 11;
  const DB_GATEWAY_A* s = gw_slots_a(g);
  return s->datafile_close ? s->datafile_close(g, ofr) : 11;
}

void dbms_files(int32_t dbms, int32_t delta) {
  CS_GUARD guard(dbms_table_lock());
  guard.enter();
  dbms_entry(dbms)->open_files += delta;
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
    return fm_cycle().remote_file_reopen
               ? fm_cycle().remote_file_reopen(ctx, slot.server, slot.handle, static_cast<char>(a.access),
                                               static_cast<char>(a.share), static_cast<char>(a.mode))
               : FM_NO_SERVER_GATEWAY;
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
    if (svc().wait_ms)
      svc().wait_ms(ctx.owner, 500);
    if (multi_user()) fm_error_report(ctx, ofr->phys_name, 48, def);
  }
  if (r == 0) return 0;
  if (open_with(previous) == 0) return r;
  if (remote) gw_close(ctx, ofr, slot);
  return 1008;
}

}  // namespace

uint32_t dsrc_file_flags(FM_CTX&, const DSRC_DEF* def) {
  uint32_t f = 0;
  if (!def || def->len_options <= 0) return f;
  if (dsrc_def_option_yes(def, "CTL")) f |= FILE_CTL;
  if (dsrc_def_option_yes(def, "RPR")) f |= FILE_RPR;
  if (dsrc_def_option_yes(def, "SRT")) f |= FILE_SRT;
  if (dsrc_def_option_yes(def, "TMP")) f |= FILE_TMP;
  if (dsrc_def_option_yes(def, "SNP")) f |= FILE_SNP;
  return f;
}

int32_t fm_mode_strength(uint8_t access, uint8_t share) {
  if (access == 0 || access == ' ') return 0;
  const bool w = access == 'W';
  switch (share) {
    case 'N': return w ? 5 : 4;
    case 'R': return w ? 3 : 2;
    case 'W': return w ? 2 : 1;
    default: return 0;
  }
}

void fm_last_letters(const FM_CTX& ctx, char* access, char* share) {
  *access = static_cast<char>(ctx.last_access);
  *share = static_cast<char>(ctx.last_share);
}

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
  const FM_CYCLE& cycle = fm_cycle();
  const bool first = ofr->open_count == 0 || ofr->slot < 0 || ofr->slot >= ctx.file_slot_count ||
                     !ctx.file_slots[ofr->slot].in_use;

  if (first) {
    FILE_SLOT fresh{};
    int32_t r = db_def_for_source(ctx, def, &fresh.db, 0);
    if (r != 0) return r;
    fresh.file_flags = dsrc_file_flags(ctx, def);
    fresh.dbms = def->dbms;
    const DBMS_ENTRY* e = dbms_entry(def->dbms);
    const ENV_RECORD* env = env_current() ? env_current() : env_main();
    const bool check = (env && env->isam_transaction()) || !dbms_is_b(e);
    if (check && !fm_file_internal(fresh.file_flags) && cycle.trans_active && cycle.trans_active(ctx, 0) &&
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
    std::string key(path);
    key.push_back(static_cast<char>(def->dbms));
    fresh.file_hash = static_cast<int32_t>(str_hash(key.data(), static_cast<int32_t>(key.size())));
    // A database on a remote server runs its DBMS and its locks there.
    r = fresh.server_type != 0 ? 0 : dbms_start(ctx, def->dbms);
    if (r == 0 && fresh.server_type == 0 && cycle.lock_register) r = cycle.lock_register(ctx, &fresh, path);
    OPEN_DEF od;
    if (r == 0) open_def_make(ctx, def, &od);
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
    slot.access_stack = nullptr;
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
    if (svc().rt_in_transaction && svc().rt_in_transaction(ctx.owner, 255) && svc().rt_trans_note) {
      const char letters[4] = {access, share, mode, 0};
      svc().rt_trans_note(ctx.owner, def, "", letters, true);
    }
    // A file opened inside a transaction is part of it.
    if (cycle.trans_join && cycle.trans_active && cycle.trans_active(ctx, 0) && !fm_file_internal(slot.file_flags)) {
      if (const int32_t j = cycle.trans_join(ctx, index)) {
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
  if (cycle.trans_forbids_reopen && cycle.trans_forbids_reopen(ctx)) return 15;
  int32_t r = slot.server_type != 0 ? 0 : dbms_start(ctx, slot.dbms);
  if (r != 0) return r;
  OPEN_DEF od;
  open_def_make(ctx, def, &od);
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
  if (!fm_file_internal(slot.file_flags) && svc().rt_in_transaction && svc().rt_in_transaction(ctx.owner, 255) &&
      svc().rt_trans_note) {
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
    open_def_make(ctx, def, &od);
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

int name_lock_manager(FM_CTX& ctx, const NAME_LOCK& k, char access, char share) {
  const FM_CYCLE& c = fm_cycle();
  if (c.name_lock) return c.name_lock(ctx, k.file_hash, k.key_hash, access, share);
  // Without the shared lock file only a single-user engine can grant it.
  return multi_user() ? 0 : 1;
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
    return fm_cycle().remote_name_lock
               ? fm_cycle().remote_name_lock(ctx, slot.server, slot.handle, key_len, key, access, share, false)
               : FM_NO_SERVER_GATEWAY;
  std::lock_guard<std::mutex> g(g_name_lock);
  for (const NAME_LOCK& held : g_names)
    if (held.file_hash == k.file_hash && held.key_hash == k.key_hash && !compatible(held, access, share)) return 17;
  if (!name_lock_manager(ctx, k, access, share)) return 17;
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
    return fm_cycle().remote_name_lock
               ? fm_cycle().remote_name_lock(ctx, slot.server, slot.handle, key_len, key, access, share, true)
               : FM_NO_SERVER_GATEWAY;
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
    name_lock_manager(ctx, k, a, s);
    return 0;
  }
  return 14;
}

// ---- cursors ----

int32_t dsrc_def_position_len(const DSRC_DEF* def) {
  if ((def->position_kind == 'U' || def->position_kind == 'D') && def->keys && def->position_key >= 0 &&
      def->position_key < def->key_count) {
    const KEY_DEF& k = def->keys[def->position_key];
    int32_t len = 0;
    for (int32_t i = 0; i < k.seg_count; ++i) {
      const int32_t si = k.first_seg + i;
      if (!def->segs || si < 0 || si >= def->seg_count) continue;
      const KEY_SEG& s = def->segs[si];
      if (s.length)
        len += s.length;
      else if (def->fields && s.field >= 0 && s.field < def->field_count)
        len += fld_def_stored_len(def->fields + s.field);
    }
    if (len > 0) return len;
  }
  return static_cast<int32_t>(VAL_BUF_INLINE);
}

void fm_cursor_buffers_alloc(FM_CURSOR* c, int32_t length, int32_t fields) {
  fm_cursor_buffers_free(c);
  const int32_t n = length > 0 ? length : 1;
  const int32_t fc = fields > 0 ? fields : 1;
  c->values = static_cast<uint8_t*>(mem_zalloc(n));
  c->before = static_cast<uint8_t*>(mem_zalloc(n));
  c->changed = static_cast<uint8_t*>(mem_zalloc(fc));
  c->before_flags = static_cast<uint8_t*>(mem_zalloc(fc));
}

void fm_cursor_buffers_free(FM_CURSOR* c) {
  mem_release(c->values);
  mem_release(c->before);
  mem_release(c->changed);
  mem_release(c->before_flags);
  c->values = c->before = c->changed = c->before_flags = nullptr;
}

void fm_cursor_free(FM_CURSOR* c) {
  if (!c) return;
  if (c->kind != CUR_JOIN_MEMBER && c->kind != CUR_JOIN_FIRST && c->kind != CUR_JOIN_OUTER)
    fm_cursor_buffers_free(c);
  seg_bufs_free(c);
  mem_release(c->field_list);
  mem_release(c->segs);
  mem_release(c->field_ofs);
  mem_release(c->sql_text);
  mem_release(c->nulls);
  mem_release(c->seg_map);
  mem_release(c->blob_area);
  conv_plan_free(c);
  VAL_BUF::free(&c->start_position);
  mem_release(c);
}

void fm_join_group_free(FM_JOIN_GROUP* group) {
  if (!group) return;
  for (int32_t m = 0; m < group->count; ++m) {
    FM_CURSOR* c = group->cursors ? group->cursors[m] : nullptr;
    if (!c) continue;
    if (group->own_buffers) fm_cursor_buffers_free(c);
    fm_cursor_free(c);
  }
  mem_release(group->cursors);
  mem_release(group);
}

void fm_join_entry_free(FM_CTX& ctx, int32_t index) {
  if (!ctx.join_entries || index < 0 || index >= ctx.join_count) return;
  FM_JOIN_ENTRY& e = ctx.join_entries[index];
  fm_join_group_free(static_cast<FM_JOIN_GROUP*>(e.group));
  mem_release(e.members);
  e = FM_JOIN_ENTRY{};
}

void fm_cursors_release(FM_CTX& ctx) {
  for (int32_t i = 0; ctx.cursor_entries && i < ctx.cursor_count; ++i) {
    const FM_CURSOR_ENTRY& e = ctx.cursor_entries[i];
    FM_CURSOR* c = e.in_use ? e.cursor : nullptr;
    // Defined: 'b' made its buffers, 'e' frees them.
    if (!c || !c->values || !c->gateway) continue;
    DB_GATEWAY* g = c->gateway;
    const DB_GATEWAY_A* s = gw_slots_a(g);
    if (c->kind != CUR_JOIN_LEADER) {
      if (s->cursor_release) s->cursor_release(g, c);
      continue;
    }
    for (int32_t j = 0; ctx.join_entries && j < ctx.join_count; ++j) {
      auto* group = static_cast<FM_JOIN_GROUP*>(ctx.join_entries[j].group);
      if (ctx.join_entries[j].in_use && group && group->leader == c) {
        if (s->join_release) s->join_release(g, group);
        break;
      }
    }
  }
}

void fm_cursors_free(FM_CTX& ctx) {
  // The groups first: their member cursors hold slices of their leaders' buffers.
  for (int32_t i = 0; i < ctx.join_count; ++i) fm_join_entry_free(ctx, i);
  for (int32_t i = 0; ctx.cursor_entries && i < ctx.cursor_count; ++i)
    if (ctx.cursor_entries[i].in_use) fm_cursor_free(ctx.cursor_entries[i].cursor);
  mem_release(ctx.cursor_entries);
  ctx.cursor_entries = nullptr;
  ctx.cursor_count = 0;
  mem_release(ctx.join_entries);
  ctx.join_entries = nullptr;
  ctx.join_count = 0;
}

FM_CURSOR* fm_cursor_setup(FM_CTX&, FM_OPREC* rec, uint32_t db_flags) {
  auto* c = static_cast<FM_CURSOR*>(mem_zalloc(static_cast<int32_t>(sizeof(FM_CURSOR))));
  c->open_table = rec->open_table;
  c->field_count = rec->field_count;
  if (rec->field_list && rec->field_count > 0)
    c->field_list = static_cast<int32_t*>(mem_dup(4 * rec->field_count, rec->field_list));
  c->seg_count = rec->seg_count;
  if (rec->segs && rec->seg_count > 0)
    c->segs = static_cast<FM_SEG_ITEM*>(
        mem_dup(static_cast<int32_t>(sizeof(FM_SEG_ITEM)) * rec->seg_count, rec->segs));
  c->key_index = rec->key_index;
  c->cursor_letter = rec->cursor_letter;
  c->options = rec->options;
  if (!(db_flags & DB_CHECK_KEY)) c->options.reset_flag(OPT_KEY_OP);
  c->cursor_word = rec->cursor_word;
  c->check_letter = rec->check_letter;
  c->cursor_id = rec->cursor_index;
  c->position = rec->position;
  c->fetch_mode = rec->fetch_mode;
  c->blob_count = rec->blob_count;
  c->join_word = rec->join_word;
  c->kind = CUR_PLAIN;
  c->own_slot = -1;
  c->sql_cond = rec->sql_cond;
  if (rec->nulls && rec->field_count > 0) c->nulls = static_cast<uint8_t*>(mem_zalloc(rec->field_count));
  if (rec->sql_holder && *rec->sql_holder) {
    const int32_t n = static_cast<int32_t>(std::strlen(*rec->sql_holder));
    c->sql_text = static_cast<char*>(mem_dup(n + 1, *rec->sql_holder));
  }
  const DSRC_DEF* def = rec->open_table ? rec->open_table->def : nullptr;
  const uint32_t plen = def ? static_cast<uint32_t>(dsrc_def_position_len(def)) : VAL_BUF_INLINE;
  VAL_BUF::setup(&c->start_position, plen);
  VAL_BUF::free(&rec->start_position);
  VAL_BUF::setup(&rec->start_position, plen);
  for (VAL_BUF& v : rec->lock_positions) {
    VAL_BUF::free(&v);
    VAL_BUF::setup(&v, plen);
  }
  mem_release(rec->saved_image);
  rec->saved_image = nullptr;
  return c;
}

int32_t fm_cursor_entry_take(FM_CTX& ctx, FM_OPREC* rec, FM_CURSOR* cur, int keep) {
  if (rec->cache_handle < 0)
    rec->cache_handle = -1;
  else
    rec->cache_handle = fm_cycle().cache_register ? fm_cycle().cache_register(ctx, rec) : -1;
  int32_t index = -1;
  for (int32_t i = 0; i < ctx.cursor_count; ++i)
    if (!ctx.cursor_entries[i].in_use) {
      index = i;
      break;
    }
  if (index < 0) {
    index = ctx.cursor_count;
    ctx.cursor_entries = static_cast<FM_CURSOR_ENTRY*>(
        mem_block_resize(ctx.cursor_entries, static_cast<int32_t>(sizeof(FM_CURSOR_ENTRY)) * (index + 1)));
    ctx.cursor_entries[index] = FM_CURSOR_ENTRY{};
    ctx.cursor_count = index + 1;
  }
  ctx.cursor_entries[index] = FM_CURSOR_ENTRY{1, cur, 0, 0};
  if (!keep) {
    seg_bufs_alloc(cur);
    const DSRC_DEF* def = rec->open_table ? rec->open_table->def : nullptr;
    if (def && rec->key_index != 255 && def->keys && rec->key_index < def->key_count) {
      const KEY_DEF& k = def->keys[rec->key_index];
      if (k.seg_count > 0) {
        mem_release(cur->seg_map);
        cur->seg_map = static_cast<int32_t*>(mem_zalloc(4 * k.seg_count));
        for (int32_t i = 0; i < k.seg_count; ++i) {
          cur->seg_map[i] = -1;
          const int32_t si = k.first_seg + i;
          if (!def->segs || si < 0 || si >= def->seg_count) continue;
          const int32_t field = def->segs[si].field;
          for (int32_t j = 0; j < rec->seg_count; ++j) {
            const int32_t view_field = rec->segs[j].field;
            if (rec->field_list && view_field >= 0 && view_field < rec->field_count &&
                rec->field_list[view_field] == field) {
              cur->seg_map[i] = j;
              break;
            }
          }
        }
      }
    }
  }
  return index;
}

// ---- tables for record access ----

void fm_cursor_fields_build(FM_CURSOR* c) {
  conv_plan_drop(c);
  const DSRC_DEF* def = c->open_table ? c->open_table->def : nullptr;
  mem_release(c->field_ofs);
  c->field_ofs = nullptr;
  c->rec_len = 0;
  if (!def || c->field_count <= 0) return;
  c->field_ofs = static_cast<FM_FIELD_OFS*>(mem_zalloc(static_cast<int32_t>(sizeof(FM_FIELD_OFS)) * c->field_count));
  int32_t offset = 0;
  for (int32_t i = 0; i < c->field_count; ++i) {
    const int32_t pos = c->field_list ? c->field_list[i] : -1;
    const FLD_DEF* f = def->fields && pos >= 0 && pos < def->field_count ? def->fields + pos : nullptr;
    const int32_t len = f ? (f->storage == STOR_BLOB ? STOR_BLOB_LEN : fld_def_stored_len(f)) : 0;
    c->field_ofs[i].offset = offset;
    c->field_ofs[i].length = len;
    offset += len;
  }
  c->rec_len = offset;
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
    g = remote ? fm_server_gateway_of(ctx, slot.server) : fm_gateway_of(ctx, def->dbms);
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
    db_entry_free(&own_db);
    return r;
  }
  db_entry_free(&own_db);
  cur->own_slot = taken;
  cur->gateway = g;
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
    DB_GATEWAY* g = remote ? fm_server_gateway_of(ctx, ctx.file_slots[ofr->slot].server) : fm_gateway_of(ctx, def->dbms);
    if (!g)
      r = 11;
    else if (gw_slots_a(g)->table_close)
      r = gw_slots_a(g)->table_close(g, cur);
  }
  const int32_t index = rec->cursor_index;
  const int32_t own_slot = cur->own_slot;
  if (rec->cache_handle >= 0 && fm_cycle().cache_close) fm_cycle().cache_close(ctx, rec);
  ctx.cursor_entries[index] = FM_CURSOR_ENTRY{};
  fm_cursor_free(cur);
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
