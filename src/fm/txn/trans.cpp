// Transaction records, the participants' steps, the step entry and its
// retry loop.
#include "fm/txn/trans.h"

#include <algorithm>
#include <atomic>

#include "base/core/fatal.h"
#include "base/hooks/env_access.h"
#include "base/sys/timer_tbl.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/ctx/write_serial.h"
#include "fm/fm_services.h"
#include "fm/gw/dbms_table.h"
#include "fm/remote/remote_face.h"
#include "fm/txn/defer.h"
#include "fm/txn/rec_cache.h"
#include "fm/txn/txn_ctx.h"

namespace {

constexpr int LETTER_BEGIN = 255;
constexpr int LETTER_BEGIN5 = 1;
constexpr int LETTER_COMMIT = 8;
constexpr int LETTER_ROLLBACK = 16;


bool is_begin(int kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 5; }

const DBMS_ENTRY* known_dbms(const FILE_SLOT& s) {
  return s.dbms < DBMS_COUNT ? dbms_entry(s.dbms) : nullptr;
}

// Setting 24 (the transaction check) lets interface-B files take part.
bool b_allowed(const FILE_SLOT&) { return env_setting_int(24) != 0; }

void add_part(TRANS_REC& r, int32_t index, bool server) {
  for (const TRANS_PART& p : r.parts)
    if (p.index == index && (p.server != 0) == server) return;
  r.parts.push_back(TRANS_PART{index, static_cast<uint8_t>(server ? 1 : 0), 0});
}

void collect_parts(FM_CTX& ctx, TRANS_REC& r, int kind) {
  const FILE_SLOT* const slots = ctx.file_slots;
  const int32_t count = slots ? ctx.file_slot_count : 0;
  for (int32_t i = 0; i < count; ++i) {
    const FILE_SLOT& s = slots[i];
    if (!s.in_use) continue;
    const DBMS_ENTRY* e = known_dbms(s);
    if (!e) continue;
    if (r.kind == 1 && !(e->kind_flags & DBMS_KIND_TRANS5)) continue;
    // A file on a remote server: its DBMS runs there, whatever is loaded here.
    if (s.server_type != 0) {
      add_part(r, s.server, true);
      continue;
    }
    if (dbms_is_b(e)) {
      if (kind == 7 || !b_allowed(s) || !(e->capabilities & DBMS_CAP_B_TRANS) || r.kind != 4) continue;
    }
    add_part(r, s.dbms, false);
  }
}

// For a begin of kind 1: 4 when a file of the DBMS is held with letters
// other than read / share write, else 1.
int begin_letter(FM_CTX& ctx, int32_t dbms) {
  for (int32_t i = 0; i < ctx.file_slot_count && ctx.file_slots; ++i) {
    const FILE_SLOT& s = ctx.file_slots[i];
    if (!s.in_use || s.dbms != dbms || s.server_type != 0 || s.open_depth <= 0 || !s.access_stack) continue;
    const FM_ACCESS& a = s.access_stack[s.open_depth - 1];
    if (a.access != 'R' || a.share != 'W') return 4;
  }
  return 1;
}

// One participant's call; 0 when it is not called.
int32_t step_part(FM_CTX& ctx, const TRANS_REC& r, const TRANS_PART& p, int kind, int letter) {
  if (p.server) {
    // The server's step takes its link's lock itself.
    return remote_trans_step(ctx, p.index, kind, letter);
  }
  const DBMS_ENTRY* e = dbms_entry(p.index);
  if (!e || !e->started) return 0;
  int l = letter;
  if (l == LETTER_BEGIN) l = begin_letter(ctx, p.index);
  const bool b = dbms_is_b(e);
  if (b && (l == 1 || (r.kind == 1 && !is_begin(kind)))) return 0;
  DB_GATEWAY* g = dbms_object(ctx, p.index);
  if (!g || !g->slots) return 11;
  auto fn = b ? gw_slots_b(g)->trans_step : gw_slots_a(g)->trans_step;
  return fn ? fn(g, l, p.index) : 11;
}

// Index of the record a step addresses, -1 for none: the record of the
// key, for key 0 the newest. A read-only record (kind 1) is ended by its
// own end too: a read step begun inside a deferred transaction would
// otherwise end that transaction, flushing it early, and stay open itself.
int find_record(const TXN_CTX& t, int32_t key) {
  const int n = static_cast<int>(t.stack.size());
  if (n == 0) return -1;
  if (key != 0) {
    for (int i = n - 1; i >= 0; --i)
      if (t.stack[static_cast<std::size_t>(i)].key == key) return i;
    return -1;
  }
  return n - 1;
}

void drop_record(TXN_CTX& t, int index) {
  TRANS_REC& r = t.stack[static_cast<std::size_t>(index)];
  if (r.defer) defer_free(r.defer);
  r.defer = nullptr;
  if (static_cast<std::size_t>(index) + 1 == t.stack.size())
    t.stack.pop_back();
  else
    t.stack.erase(t.stack.begin() + index);
}

// Backward over the begun participants; the first error.
int32_t end_parts(FM_CTX& ctx, TRANS_REC& r, int kind, int letter) {
  int32_t first = 0;
  for (std::size_t i = r.parts.size(); i > 0; --i) {
    TRANS_PART& p = r.parts[i - 1];
    if (p.state != 1) continue;
    const int32_t st = step_part(ctx, r, p, kind, letter);
    if (st == 0)
      p.state = 2;
    else if (first == 0)
      first = st;
  }
  return first;
}

// A deferred transaction writes at its commit alone, but the record locks
// its views take must hold until its end: each DBMS of the engine's
// process that holds its own record locks (interface A) is begun with the
// begin that starts nothing (letter 1), and its end releases them. The
// participants not yet begun are begun so; 0 or the first error.
int32_t defer_parts_begin(FM_CTX& ctx, TRANS_REC& r) {
  collect_parts(ctx, r, 5);
  int32_t first = 0;
  for (std::size_t i = 0; i < r.parts.size();) {
    TRANS_PART& p = r.parts[i];
    const DBMS_ENTRY* e = p.server ? nullptr : dbms_entry(p.index);
    if (!e || dbms_is_b(e)) {
      r.parts.erase(r.parts.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (p.state == 0) {
      const int32_t st = step_part(ctx, r, p, 5, LETTER_BEGIN5);
      if (st == 0) {
        p.state = 1;
      } else {
        if (first == 0) first = st;
        r.parts.erase(r.parts.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    ++i;
  }
  return first;
}

// A begin: the new record, newest on the stack, and its participants
// begun forward (a failed begin undoes what it began and drops it).
int32_t trans_begin(FM_CTX& ctx, TXN_CTX& t, int kind, int32_t key) {
  TRANS_REC& r = t.stack.emplace_back();
  r.key = key;
  r.kind = kind == 5 ? 1 : 4;
  r.sql = kind == 2 || kind == 3;
  if (r.sql) r.defer = defer_new(ctx);
  collect_parts(ctx, r, kind);
  const int at = static_cast<int>(t.stack.size()) - 1;
  if (r.sql) {
    r.parts.clear();
    const int32_t st = defer_parts_begin(ctx, r);
    if (st != 0) {
      end_parts(ctx, r, 7, LETTER_ROLLBACK);
      drop_record(t, at);
    }
    return st;
  }
  const int step_letter = kind == 5 ? LETTER_BEGIN5 : LETTER_BEGIN;
  for (TRANS_PART& p : r.parts) {
    const int32_t st = step_part(ctx, r, p, kind, step_letter);
    if (st != 0) {
      end_parts(ctx, r, 7, LETTER_ROLLBACK);
      drop_record(t, at);
      return st;
    }
    p.state = 1;
  }
  return 0;
}

}  // namespace

namespace {

int32_t trans_run(FM_CTX& ctx, TXN_CTX& t, int kind, int32_t key) {
  if (is_begin(kind)) return trans_begin(ctx, t, kind, key);
  const int step_letter = kind == 6 ? LETTER_COMMIT : LETTER_ROLLBACK;
  // A rollback puts back what the transaction wrote, on any of its tables.
  if (step_letter == LETTER_ROLLBACK) fm_write_note_any();
  const int at = find_record(t, key);
  if (at < 0) {
    abnormal_termination("Internal error : FM_TRANS", 56, 0);
    return 56;
  }
  TRANS_REC& r = t.stack[static_cast<std::size_t>(at)];
  if (r.sql) {
    int32_t st = 0;
    if (kind == 6 && r.defer) st = defer_flush(*r.defer);
    // A failed flush rolled back what it wrote: the record ends as a
    // rollback. The flush's own transaction came and went on the stack:
    // the record is looked up again. Its end releases the locks it kept.
    if (st != 0) fm_write_note_any();
    end_parts(ctx, t.stack[static_cast<std::size_t>(at)], st == 0 ? kind : 7, st == 0 ? step_letter : LETTER_ROLLBACK);
    drop_record(t, at);
    return st;
  }
  const int32_t st = r.parts.empty() ? 0 : end_parts(ctx, r, kind, step_letter);
  if (st == 0) drop_record(t, at);
  return st;
}

}  // namespace

int32_t fm_trans(FM_CTX& ctx, int kind, int, int32_t key) { return trans_run(ctx, txn_ctx(ctx), kind, key); }

int32_t fm_trans_join(FM_CTX& ctx, int32_t slot) {
  TXN_CTX& t = txn_ctx(ctx);
  if (t.stack.empty() || slot < 0 || slot >= ctx.file_slot_count || !ctx.file_slots) return 0;
  int32_t first = 0;
  for (TRANS_REC& r : t.stack) {
    if (r.sql) {
      const int32_t st = defer_parts_begin(ctx, r);
      if (st != 0 && first == 0) first = st;
      continue;
    }
    const std::size_t before = r.parts.size();
    collect_parts(ctx, r, r.kind == 1 ? 5 : 1);
    for (std::size_t i = before; i < r.parts.size(); ++i) {
      TRANS_PART& p = r.parts[i];
      const int32_t st = step_part(ctx, r, p, r.kind == 1 ? 5 : 1, r.kind == 1 ? LETTER_BEGIN5 : LETTER_BEGIN);
      if (st == 0) {
        p.state = 1;
      } else {
        r.parts.erase(r.parts.begin() + static_cast<std::ptrdiff_t>(i), r.parts.end());
        if (first == 0) first = st;
        break;
      }
    }
  }
  return first;
}

void fm_trans_set_state(FM_CTX& ctx, int letter, int32_t key) {
  TXN_CTX& t = txn_ctx(ctx);
  const int at = find_record(t, key);
  if (at >= 0) t.stack[static_cast<std::size_t>(at)].state = static_cast<char>(letter);
}

int fm_trans_in_error(FM_CTX& ctx) {
  const TXN_CTX& t = txn_ctx(ctx);
  if (t.stack.empty()) return 0;
  const char s = t.stack.back().state;
  return s == 1 || s == 2 || s == 3 ? 1 : 0;
}

int fm_trans_active(FM_CTX& ctx, int flag) {
  const TXN_CTX& t = txn_ctx(ctx);
  if (t.stack.empty() || t.stack.back().sql) return 0;
  if (flag == 0) return 1;
  return t.stack.back().kind == 4 ? 1 : 0;
}

int fm_trans_kind_test(FM_CTX& ctx, int flag, int32_t key) {
  const TXN_CTX& t = txn_ctx(ctx);
  const int at = find_record(t, key);
  if (at < 0) return 0;
  return flag == 0 || t.stack[static_cast<std::size_t>(at)].kind == 4 ? 1 : 0;
}

int fm_trans_has_sql(FM_CTX& ctx, int32_t key) {
  const TXN_CTX& t = txn_ctx(ctx);
  const int at = find_record(t, key);
  return at >= 0 && t.stack[static_cast<std::size_t>(at)].sql ? 1 : 0;
}

FM_DEFER* fm_trans_defer(FM_CTX& ctx, int32_t key) {
  TXN_CTX& t = txn_ctx(ctx);
  const int at = find_record(t, key);
  return at >= 0 ? t.stack[static_cast<std::size_t>(at)].defer : nullptr;
}

int32_t fm_trans_count(FM_CTX& ctx) { return static_cast<int32_t>(txn_ctx(ctx).stack.size()); }

int32_t fm_trans_type(FM_CTX& ctx) { return txn_ctx(ctx).last_step; }

int fm_files_all_read(FM_CTX& ctx, int letter) {
  for (int32_t i = 0; i < ctx.file_slot_count && ctx.file_slots; ++i) {
    const FILE_SLOT& s = ctx.file_slots[i];
    if (!s.in_use || fm_file_counted(s.file_flags)) continue;
    const DBMS_ENTRY* e = known_dbms(s);
    if (!e) continue;
    if (dbms_is_b(e) && letter == 'R' && env_setting_int(24) == 0) continue;
    if (s.open_depth <= 0 || !s.access_stack) continue;
    if (s.access_stack[0].access != 'R') return 0;
  }
  return 1;
}

int32_t fm_min_dbms_count(FM_CTX& ctx) {
  int32_t best = 0;
  for (int32_t i = 0; i < ctx.file_slot_count && ctx.file_slots; ++i) {
    const FILE_SLOT& s = ctx.file_slots[i];
    if (!s.in_use) continue;
    const DBMS_ENTRY* e = known_dbms(s);
    if (e && e->limit80 > 0 && (best == 0 || e->limit80 < best)) best = e->limit80;
  }
  return best;
}

int32_t fm_trans_step(FM_CTX& ctx, int type, int letter, int32_t sql_key, int32_t key, int no_drop) {
  TXN_CTX& t = txn_ctx(ctx);
  t.last_step = type;
  // Nothing to do for a read begin of kind 1, or an end with no record,
  // while no table is open (the other steps never idle: the tables are not
  // asked for them).
  const bool idle = (type == 1 && letter == 'R' && env_setting_int(24) == 0) ||
                    ((type == 6 || type == 7) && t.stack.empty());
  if (idle && !ctx.fm_has_open_tables(letter == 'R') && !fm_trans_has_sql(ctx, sql_key)) return 0;
  int run = type;
  if (type == 1 && letter == 'R' && !ctx.fm_has_open_tables(true) && fm_files_all_read(ctx, letter)) run = 5;
  const int32_t st = trans_run(ctx, t, run, key);
  if (st != 0) return st;
  rec_cache_trans(ctx, type, key, no_drop);
  // The state letter of the record begun, the newest one.
  if (is_begin(type)) t.stack.back().state = static_cast<char>(letter);
  return 0;
}
