// Joined views: the definition with its retry loop, the member group and
// the joined cursor operations.
#include "fm/cycle/join_ops.h"

#include <algorithm>
#include <cstring>

#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/sys/timer_tbl.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/ctx/write_serial.h"
#include "fm/txn/trans.h"
#include "fm/txn/rec_cache.h"
#include "fm/cycle/fm_wait.h"
#include "fm/def/conv_plan.h"
#include "fm/def/short_copy.h"
#include "fm/cycle/record_defer.h"
#include "fm/cycle/record_locks.h"
#include "fm/cycle/record_ops.h"
#include "fm/fm_services.h"
#include "fm/ibuf/ibuf.h"
#include "fm/remote/remote_face.h"

namespace {

FILE_SLOT* slot_of(FM_CTX& ctx, const FM_OPREC* rec) {
  const FM_OPEN_FILE* ofr = rec ? rec->open_table : nullptr;
  if (!ofr || ofr->slot < 0 || ofr->slot >= ctx.file_slot_count || !ctx.file_slots[ofr->slot].in_use) return nullptr;
  return &ctx.file_slots[ofr->slot];
}

// The gateway of a joined view: the face of the server its tables are open
// on, else the DBMS's own.
DB_GATEWAY* join_gateway(FM_CTX& ctx, const FM_OPREC* rec) {
  const FILE_SLOT* slot = slot_of(ctx, rec);
  if (slot && slot->server_type != 0) return remote_gateway(ctx, slot->server);
  return fm_gateway_a(ctx, rec->open_table->def->dbms);
}

FM_JOIN_GROUP* group_of(FM_CTX& ctx, const FM_OPREC* rec) {
  const int32_t i = rec->join_index;
  if (i < 0 || i >= ctx.join_count || !ctx.join_entries[i].in_use) return nullptr;
  return static_cast<FM_JOIN_GROUP*>(ctx.join_entries[i].group);
}

// What every joined operation starts with.
struct JOINED {
  FM_CURSOR* leader = nullptr;
  FM_CURSOR_ENTRY* entry = nullptr;
  FM_JOIN_GROUP* group = nullptr;
  DB_GATEWAY* g = nullptr;
  const DB_GATEWAY_A* s = nullptr;
};

// 0, or 23 (no joined cursor), 11 (no joined slots).
int32_t resolve(FM_CTX& ctx, FM_OPREC* rec, JOINED* r) {
  ctx.error_words[0] = ctx.error_words[1] = 0;
  r->leader = fm_cursor_of(ctx, rec);
  r->group = group_of(ctx, rec);
  if (!r->leader || !r->group || !rec->open_table || !rec->open_table->def) return 23;
  r->entry = &ctx.cursor_entries[rec->cursor_index];
  r->g = join_gateway(ctx, rec);
  if (!r->g) return 11;
  r->s = gw_slots_a(r->g);
  return r->s->join_define ? 0 : 11;
}

FM_OPREC* member(const JOINED& r, int32_t m) { return r.group->members[m].rec; }
FM_CURSOR* member_cursor(const JOINED& r, int32_t m) { return r.group->cursors[m]; }

bool member_has_record(const FM_OPREC* mrec) { return mrec->position && mrec->position->is_null == 0; }

// Bit 7 of each member cursor: the record is locked where the member's own
// file takes record locks.
void member_bits(FM_CTX& ctx, const JOINED& r, int lock) {
  for (int32_t m = 0; m < r.group->count; ++m) {
    FM_CURSOR* c = member_cursor(r, m);
    if (lock && view_lock_records(ctx, member(r, m)))
      c->options.set_flag(CUR_LOCK);
    else
      c->options.reset_flag(CUR_LOCK);
  }
}

using GROUP_SLOT = int32_t (*)(DB_GATEWAY*, FM_JOIN_GROUP*);
using LEADER_SLOT = int32_t (*)(DB_GATEWAY*, FM_CURSOR*);
int32_t call(const JOINED& r, GROUP_SLOT fn) { return fn ? fn(r.g, r.group) : 11; }
int32_t call(const JOINED& r, LEADER_SLOT fn) { return fn ? fn(r.g, r.leader) : 11; }

// The joined record and its first member hold the same fields of the same
// table in the same slots, none of them a BLOB, and the member has every
// per-field array the joined record has. The fields and slots are compared
// once per pair of layouts (their serials, kept in the group).
bool same_layout(FM_JOIN_GROUP* g, const FM_OPREC* a, const FM_OPREC* b) {
  if (a == b || !a->open_table || !b->open_table || a->open_table->def != b->open_table->def) return false;
  if (!a->values || !b->values || (a->changed && !b->changed) || (a->nulls && !b->nulls) ||
      (a->converted && !b->converted))
    return false;
  if (a->layout_serial != 0 && a->layout_serial == g->alike_serials[0] && b->layout_serial == g->alike_serials[1])
    return true;
  if (a->blob_count != 0 || b->blob_count != 0) return false;
  if (a->field_count != b->field_count || a->field_count <= 0 || a->values_len != b->values_len ||
      a->values_len <= 0 || !a->slots || !b->slots || !a->field_list || !b->field_list)
    return false;
  const std::size_t n = static_cast<std::size_t>(a->field_count);
  if (std::memcmp(a->field_list, b->field_list, n * sizeof(int32_t)) != 0) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (a->slots[i].offset != b->slots[i].offset || a->slots[i].size != b->slots[i].size) return false;
  if (a->layout_serial != 0 && b->layout_serial != 0) {
    g->alike_serials[0] = a->layout_serial;
    g->alike_serials[1] = b->layout_serial;
  }
  return true;
}

// The members whose rows the gateway wrote in part in their view's own
// form (conv_direct_arm), bit m for member m.
using FILLED = uint64_t;
constexpr int32_t kFillMembers = 64;

// Every member's record is converted from its cursor, and the leader's
// from the first member's (the leader's fields are the first member's).
// A member marked in filled has its fields of a direct form written
// already; the others are converted. alike: same_layout of the leader and
// its first member when known, else -1.
void values_all(FM_CTX& ctx, FM_OPREC* rec, const JOINED& r, FILLED filled = 0, int alike = -1) {
  // The per-field arrays hold a few bytes: copied and cleared in words.
  for (int32_t m = 0; m < r.group->count; ++m) {
    FM_OPREC* mrec = member(r, m);
    if (mrec->converted && mrec->field_count > 0)
      short_copy::fill(mrec->converted, 0, static_cast<std::size_t>(mrec->field_count));
    values_from_storage(ctx, mrec, member_cursor(r, m), m < kFillMembers && (filled >> m & 1));
  }
  // A leader laid out as its first member (the usual case) takes the
  // member's converted record; else it is converted from the member's
  // cursor.
  const FM_OPREC* first = member(r, 0);
  if (alike < 0) alike = same_layout(r.group, rec, first);
  if (alike) {
    const std::size_t n = static_cast<std::size_t>(rec->field_count);
    std::memcpy(rec->values, first->values, static_cast<std::size_t>(rec->values_len));
    if (rec->changed) short_copy::move(rec->changed, first->changed, n);
    if (rec->nulls) short_copy::move(rec->nulls, first->nulls, n);
    if (rec->converted) short_copy::move(rec->converted, first->converted, n);
    return;
  }
  converted_clear(rec);
  values_from_storage(ctx, rec, member_cursor(r, 0));
}

// The member cursors handed their direct fills for one read (each member
// whose view has fields of a direct form); the first member's only while
// the leader takes its converted record (alike), since else the leader is
// converted from that member's stored values. The members armed.
FILLED members_arm(const JOINED& r, bool alike) {
  FILLED armed = 0;
  const int32_t n = std::min(r.group->count, kFillMembers);
  for (int32_t m = alike ? 0 : 1; m < n; ++m)
    if (conv_direct_arm(member_cursor(r, m), member(r, m))) armed |= FILLED{1} << m;
  return armed;
}
// The fills taken back: the members whose rows the gateway wrote so.
FILLED members_disarm(const JOINED& r, FILLED armed, int32_t st) {
  FILLED filled = 0;
  for (int32_t m = 0; armed >> m; ++m) {
    if (!(armed >> m & 1)) continue;
    FM_CURSOR* c = member_cursor(r, m);
    if (st == 0 && c->direct->filled) filled |= FILLED{1} << m;
    c->direct = nullptr;
    if (m == kFillMembers - 1) break;
  }
  return filled;
}

bool blob_members(const JOINED& r) {
  if (!r.s->join_blob_read) return false;
  for (int32_t m = 0; m < r.group->count; ++m)
    if (member(r, m)->blob_count > 0) return true;
  return false;
}
// blobs: blob_members(r), when known.
void blobs_to_members(const JOINED& r, int blobs = -1) {
  if (blobs < 0 ? !blob_members(r) : !blobs) return;
  for (int32_t m = 0; m < r.group->count; ++m) blob_slots_to_cursor(member(r, m), member_cursor(r, m));
}
int32_t blob_read(const JOINED& r, int blobs = -1) {
  if (blobs < 0 ? !blob_members(r) : !blobs) return 0;
  blobs_to_members(r, 1);
  const int32_t st = call(r, r.s->join_blob_read);
  if (st == 0)
    for (int32_t m = 0; m < r.group->count; ++m) blobs_from_cursor(member(r, m), member_cursor(r, m));
  return st;
}

// The gateway's locks of the members' records are given back (slot 23).
int32_t members_unlock(const JOINED& r) {
  int32_t out = 0;
  for (int32_t m = 0; m < r.group->count; ++m) {
    FM_CURSOR* c = member_cursor(r, m);
    if (!c->options.is_flag_set(CUR_LOCK) || !member_has_record(member(r, m)) || !r.s->fetch_step2) continue;
    const int32_t st = r.s->fetch_step2(r.g, c);
    if (st && st != 14 && !out) out = st;
  }
  return out;
}

// The lock-file locks of the members' records given back: 1 when every
// release succeeded.
int members_release(FM_CTX& ctx, const JOINED& r) {
  int all = 1;
  for (int32_t m = 0; m < r.group->count; ++m) {
    FM_OPREC* mrec = member(r, m);
    if (member_cursor(r, m)->options.is_flag_set(CUR_LOCK) && member_has_record(mrec) &&
        !record_lock_release(ctx, mrec))
      all = 0;
  }
  return all;
}

// The members' records overlaid with the pending changes of the view's
// deferred transaction (each marked with option 14 when overlaid), the
// joined record's fields following its first member: 0, or 47 when the
// list deleted a member's record.
int32_t members_defer(FM_CTX& ctx, FM_OPREC* rec, const JOINED& r) {
  FM_DEFER* list = record_defer_list(ctx, rec);
  if (!list) return 0;
  rec->options.reset_flag(OPT_DEFER_OVERLAID);
  for (int32_t m = 0; m < r.group->count; ++m) {
    FM_OPREC* mrec = member(r, m);
    mrec->options.reset_flag(OPT_DEFER_OVERLAID);
    if (!member_has_record(mrec)) continue;
    const int32_t st = defer_get_again(*list, mrec);
    if (st == 47) return 47;
    if (st != 0 || m != 0) continue;
    for (int32_t i = 0; i < rec->field_count && i < mrec->field_count; ++i) {
      const int32_t n = std::min(rec->slots[i].size, mrec->slots[i].size);
      std::memcpy(rec->values + rec->slots[i].offset, mrec->values + mrec->slots[i].offset, static_cast<std::size_t>(n));
    }
    rec->options.set_flag(OPT_DEFER_OVERLAID);
  }
  return 0;
}

// A member list the statement can be built from: 0, 1005, 1009, 15 or 4001.
int32_t members_check(FM_CTX& ctx, const FM_OPREC* rec) {
  if (!rec->open_table || !rec->open_table->def || rec->member_count < 1 || !rec->members) return 1005;
  const FM_JOIN_MEMBER* mm = rec->members;
  if (!mm[0].rec || mm[0].rec->open_table != rec->open_table) return 1005;
  for (int32_t m = 0; m < rec->member_count; ++m) {
    const FM_OPREC* mrec = mm[m].rec;
    const DSRC_DEF* def = mrec && mrec->open_table ? mrec->open_table->def : nullptr;
    if (!def || def->dbms != rec->open_table->def->dbms || !mrec->position) return 1005;
    if (def->flags & DSRC_UNUSABLE) return 1009;
    for (int32_t l = 0; l < mm[m].link_count; ++l) {
      const FM_JOIN_LINK& ln = mm[m].links[l];
      if (ln.field < 0 || ln.field >= mrec->field_count || ln.other_member < 0 || ln.other_member >= m ||
          ln.other_field < 0 || ln.other_field >= mm[ln.other_member].rec->field_count)
        return 1005;
    }
    const FILE_SLOT* slot = slot_of(ctx, mrec);
    if (!slot) return 15;
    // Every member lies where the leader does: all on one server, or all local.
    const FILE_SLOT* lead = slot_of(ctx, rec);
    if (!lead) return 15;
    if (slot->server_type != lead->server_type || slot->server != lead->server) return 4001;
    // A server's join carries no criteria of its members: one that limits
    // a member is refused rather than dropped.
    if (m > 0 && slot->server_type != 0 && mrec->segs)
      for (int32_t i = 0; i < mrec->seg_count; ++i)
        if (mrec->segs[i].low_kind || mrec->segs[i].high_flag) return 4001;
  }
  return 0;
}

int32_t join_define_once(FM_CTX& ctx, FM_OPREC* rec) {
  if (int32_t st = members_check(ctx, rec)) return st;
  const int32_t dbms = rec->open_table->def->dbms;
  FILE_SLOT* slot0 = slot_of(ctx, rec);
  // A server's DBMS runs there.
  if (slot0->server_type == 0)
    if (int32_t st = dbms_start(ctx, dbms)) return st;
  DB_GATEWAY* g = join_gateway(ctx, rec);
  const DB_GATEWAY_A* s = g ? gw_slots_a(g) : nullptr;
  if (!s || !s->join_define) return 11;
  const int32_t count = rec->member_count;
  auto* group = static_cast<FM_JOIN_GROUP*>(mem_zalloc(static_cast<int32_t>(sizeof(FM_JOIN_GROUP))));
  group->count = count;
  group->members = rec->members;
  group->own_buffers = rec->options.is_flag_set(OPT_NO_CACHE) ? 1 : 0;
  group->cursors = static_cast<FM_CURSOR**>(mem_zalloc(static_cast<int32_t>(sizeof(FM_CURSOR*)) * count));
  for (int32_t m = 0; m < count; ++m) {
    FM_OPREC* mrec = rec->members[m].rec;
    FM_CURSOR* c = fm_cursor_setup(ctx, mrec, slot_of(ctx, mrec)->db.flags);
    fm_cursor_fields_build(c);
    // A joined member's own bounds are criteria of its join (stored form).
    if (m > 0 && c->segs && c->seg_count > 0) seg_bufs_alloc(c);
    c->kind = m == 0 ? CUR_JOIN_FIRST : (rec->members[m].join_letter == 'O' ? CUR_JOIN_OUTER : CUR_JOIN_MEMBER);
    c->cursor_id = -1;
    group->cursors[m] = c;
  }
  FM_CURSOR* leader = fm_cursor_setup(ctx, rec, slot0->db.flags);
  fm_cursor_fields_build(leader);
  leader->kind = CUR_JOIN_LEADER;
  leader->gateway = g;
  group->leader = leader;
  const int32_t st = fm_logon_loop(ctx, &slot0->db, [&]() { return s->join_define(g, group, &slot0->db); });
  if (st != 0) {
    fm_cursor_free(leader);
    fm_join_group_free(group);
    return st;
  }
  // The join entry: the member list (their open tables) and the group.
  int32_t index = -1;
  for (int32_t i = 0; i < ctx.join_count; ++i)
    if (!ctx.join_entries[i].in_use) {
      index = i;
      break;
    }
  if (index < 0) {
    index = ctx.join_count;
    ctx.join_entries = static_cast<FM_JOIN_ENTRY*>(
        mem_block_resize(ctx.join_entries, static_cast<int32_t>(sizeof(FM_JOIN_ENTRY)) * (index + 1)));
    ctx.join_count = index + 1;
  }
  auto** tables = static_cast<FM_OPEN_FILE**>(mem_zalloc(static_cast<int32_t>(sizeof(FM_OPEN_FILE*)) * count));
  for (int32_t m = 0; m < count; ++m) tables[m] = rec->members[m].rec->open_table;
  ctx.join_entries[index] = FM_JOIN_ENTRY{1, nullptr, tables, group};
  rec->join_index = index;
  if (group->member_locks)
    rec->options.set_flag(OPT_MEMBER_LOCKS);
  else
    rec->options.reset_flag(OPT_MEMBER_LOCKS);
  rec->cache_handle = rec->cache_handle < 0 ? -1 : rec_cache_open(ctx, rec);
  rec->cursor_index = fm_cursor_entry_take(ctx, rec, leader, 0);
  leader->cursor_id = rec->cursor_index;
  if (!rec->options.is_flag_set(OPT_NO_CACHE))
    for (int32_t m = 0; m < count; ++m) rec->members[m].rec->cache_handle = rec->cache_handle;
  // The member map: where each member's fields begin in the joined field
  // order, and the total after the last.
  mem_release(rec->member_map);
  rec->member_map = static_cast<int32_t*>(mem_zalloc(4 * (count + 1)));
  for (int32_t m = 0; m < count; ++m) rec->member_map[m + 1] = rec->member_map[m] + rec->members[m].rec->field_count;
  ++ctx.open_tables;
  return 0;
}

}  // namespace

bool fm_join_refused(int32_t status) { return status == 1005 || status == 4001 || status == 11 || status == 42; }

bool join_leader(FM_CTX& ctx, const FM_OPREC* rec) {
  const FM_CURSOR* c = rec ? fm_cursor_of(ctx, rec) : nullptr;
  return c && c->kind == CUR_JOIN_LEADER;
}

int32_t fm_join_define(FM_CTX& ctx, FM_OPREC* rec, int no_policy) {
  // A record that leads a joined view already is not defined again.
  if (!rec || join_leader(ctx, rec)) return 1005;
  rec->join_index = -1;
  TIMER_TBL* timers = fm_services().timer_table(ctx.owner);
  int32_t timer = -1;
  bool first_pass = true;
  const uint8_t opt = ctx.fm_opts_current();
  const DSRC_DEF* def = rec->open_table ? rec->open_table->def : nullptr;
  char name[DSRC_TEXT_ROOM + 1] = {};
  if (def) dsrc_def_text_cbuf(name, def, 0, DSRC_TEXT_NAME, nullptr);
  ctx.answered = 0;
  ctx.error_slot = 0;
  for (;;) {
    int32_t status = join_define_once(ctx, rec);
    if (status == 0) {
      ctx.done = 1;
      rec->opened = 1;
      if (timer >= 0 && timers) timers->stop(timer);
      return 0;
    }
    if (no_policy || fm_join_refused(status)) return status;
    if (fm_policy_status(status)) fm_policy_ask(ctx, name, def, &status, rec->position, 1, 0, 0);
    if (status == 0) continue;
    if (first_pass && timers) timer = timers->start(env_setting_int(126) * 1000, false);
    const int lock_wait = (opt & 0x08) && (status == 1 || status == 22 || status == 18) ? 1 : 0;
    if (status == 22) status = 1;
    if (!fm_wait_round(ctx, name, &status, lock_wait, timer, 0, first_pass ? 1 : 0, def, 0, 0)) {
      first_pass = false;
      continue;
    }
    if (timer >= 0 && timers) timers->stop(timer);
    switch (status) {
      case 47: case 1: case 2: case 60: case FM_ABORT: case 57: case 7: case 58: case 46:
        break;
      default:
        status = FM_FAILED;
    }
    if ((opt & 0x01) && !(opt & 0x04) && status == 2) status = FM_FAILED;
    if ((status == 2 || status == 57 || status == 58 || status == 7) && fm_trans_kind_test(ctx, 0, rec->trans_key))
      status = FM_FAILED;
    return status;
  }
}

int32_t fm_join_close(FM_CTX& ctx, FM_OPREC* rec) {
  if (!rec || !join_leader(ctx, rec)) return 0;
  JOINED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st == 0) st = call(r, r.s->join_table_close);
  fm_join_entry_free(ctx, rec->join_index);
  rec->join_index = -1;
  mem_release(rec->member_map);
  rec->member_map = nullptr;
  const int32_t closed = fm_table_close(ctx, rec);
  rec->opened = 0;
  return st ? st : closed;
}

int32_t join_cursor_define(FM_CTX& ctx, FM_OPREC* rec) {
  JOINED r;
  if (int32_t st = resolve(ctx, rec, &r)) return st;
  r.entry->lock_records = 0;
  for (int32_t m = 0; m < r.group->count; ++m)
    if (view_lock_records(ctx, member(r, m))) r.entry->lock_records = 1;
  // The leader owns the buffers; each member cursor gets its slice, in
  // member order (with option 11 each member owns its own).
  int32_t length = 0, fields = 0;
  for (int32_t m = 0; m < r.group->count; ++m) {
    length += member_cursor(r, m)->rec_len;
    fields += member_cursor(r, m)->field_count;
  }
  fm_cursor_buffers_alloc(r.leader, length, fields);
  int32_t at = 0, fat = 0;
  for (int32_t m = 0; m < r.group->count; ++m) {
    FM_CURSOR* c = member_cursor(r, m);
    if (r.group->own_buffers) {
      fm_cursor_buffers_alloc(c, c->rec_len, c->field_count);
    } else {
      c->values = r.leader->values + at;
      c->before = r.leader->before + at;
      c->changed = r.leader->changed + fat;
      c->before_flags = r.leader->before_flags + fat;
    }
    c->position = member(r, m)->position;
    at += c->rec_len;
    fat += c->field_count;
  }
  r.leader->position = rec->position;
  return call(r, r.s->join_cursor_define);
}

int32_t join_cursor_release(FM_CTX& ctx, FM_OPREC* rec) {
  JOINED r;
  if (int32_t st = resolve(ctx, rec, &r)) return st;
  blobs_to_members(r);
  const int32_t st = call(r, r.s->join_release);
  view_area_free(r.leader);
  for (int32_t m = 0; m < r.group->count; ++m) {
    FM_CURSOR* c = member_cursor(r, m);
    if (r.group->own_buffers)
      fm_cursor_buffers_free(c);
    else
      c->values = c->before = c->changed = c->before_flags = nullptr;
    blob_slots_clear(member(r, m));
  }
  fm_cursor_buffers_free(r.leader);
  blob_slots_clear(rec);
  return st;
}

// The sum of the write serials of the members after the first.
uint64_t members_serial(FM_CTX& ctx, const JOINED& r) {
  uint64_t sum = 0;
  for (int32_t m = 1; m < r.group->count; ++m) sum += fm_write_serial(ctx, member(r, m));
  return sum;
}

int32_t join_cursor_open(FM_CTX& ctx, FM_OPREC* rec) {
  JOINED r;
  if (int32_t st = resolve(ctx, rec, &r)) return st;
  conv_plan_drop(r.leader);
  for (int32_t m = 0; m < r.group->count; ++m) conv_plan_drop(member_cursor(r, m));
  // The joined members' bounds as their records stand (stored form); a
  // server's join carries none, so one that would limit is refused there
  // rather than dropped.
  bool member_bounds = false;
  for (int32_t m = 1; m < r.group->count; ++m) {
    FM_CURSOR* c = member_cursor(r, m);
    if (!c->segs || !c->seg_values) continue;
    for (int32_t i = 0; i < c->seg_count; ++i) c->segs[i].low_kind = c->segs[i].high_flag = 0;
    seg_values_to_storage(ctx, member(r, m), c);
    for (int32_t i = 0; i < c->seg_count; ++i) member_bounds = member_bounds || c->segs[i].low_kind || c->segs[i].high_flag;
  }
  if (member_bounds) {
    const FILE_SLOT* slot = slot_of(ctx, rec);
    if (!slot || slot->server_type != 0) return 4001;
  }
  int lock = 0;
  const int call_lock = cursor_open_prepare(ctx, rec, r.leader, r.entry, &lock);
  member_bits(ctx, r, call_lock);
  const int32_t st = call(r, r.s->join_open);
  member_bits(ctx, r, lock);
  if (st == 0) r.group->opened_serial = members_serial(ctx, r);
  if (st == 0 && view_cached(rec, r.leader)) rec_cache_fetch(ctx, rec, 1);
  return st;
}

int32_t join_cursor_close(FM_CTX& ctx, FM_OPREC* rec) {
  JOINED r;
  if (int32_t st = resolve(ctx, rec, &r)) return st;
  const int32_t st = call(r, r.s->join_close);
  view_area_free(r.leader);
  r.leader->options.reset_flag(CUR_15);
  rec->options.reset_flag(OPT_15);
  r.entry->reread = 0;
  return st;
}

int join_files_lock(FM_CTX& ctx, FM_OPREC* rec, int mode) {
  FM_JOIN_GROUP* group = group_of(ctx, rec);
  if (!group) return mode == 2 ? 1 : 0;
  int done = 0;
  for (; done < group->count; ++done) {
    FM_OPREC* mrec = group->members[done].rec;
    if (!group->cursors[done]->options.is_flag_set(CUR_LOCK) || !record_lock_engine(ctx, mrec)) continue;
    if (!record_lock_table(ctx, mrec, mode) && mode == 1) break;
  }
  if (mode == 2 || done == group->count) return 1;
  for (int32_t m = 0; m < done; ++m)
    if (group->cursors[m]->options.is_flag_set(CUR_LOCK) && record_lock_engine(ctx, group->members[m].rec))
      record_lock_table(ctx, group->members[m].rec, 2);
  return 0;
}

int join_records_lock(FM_CTX& ctx, FM_OPREC* rec) {
  FM_JOIN_GROUP* group = group_of(ctx, rec);
  if (!group) return 0;
  auto wanted = [&](int32_t m) {
    return group->cursors[m]->options.is_flag_set(CUR_LOCK) && member_has_record(group->members[m].rec);
  };
  int32_t m = 0;
  for (; m < group->count; ++m)
    if (wanted(m) && !record_lock_take(ctx, group->members[m].rec)) break;
  if (m == group->count) return 1;
  for (int32_t i = 0; i < m; ++i)
    if (wanted(i)) record_lock_release(ctx, group->members[i].rec);
  return 0;
}

int32_t join_fetch_next(FM_CTX& ctx, FM_OPREC* rec) {
  JOINED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  FM_CURSOR* c = r.leader;
  c->blob_count = rec->blob_count;
  c->options.reset_flag(CUR_CHANGED);
  rec->options.reset_flag(OPT_CHANGED);
  const int lock = r.entry->lock_records && rec->options.is_flag_set(OPT_LOCK);
  const bool engine = lock && record_lock_engine(ctx, rec);
  const bool in_cache = view_cached(rec, c);
  const bool deferred = record_defer_list(ctx, rec) != nullptr;
  if (in_cache && !lock && !deferred) {
    st = rec_cache_fetch(ctx, rec, 0);
    if (st == 60 && rec->position) rec->position->is_null = 1;
    if (st >= 0) return st;
  }
  // Whether a member holds BLOB fields, once per fetch.
  const int blobs = blob_members(r) ? 1 : 0;
  struct STEPS {
    static constexpr bool ranged() { return true; }
    FM_CTX& ctx;
    FM_OPREC* rec;
    const JOINED& r;
    int lock;
    bool engine;
    int with_blobs;
    // Under an engine lock the gateway locks the records only after the
    // lock file granted them.
    void before() {
      if (with_blobs) blobs_to_members(r, 1);
      member_bits(ctx, r, lock && !engine);
    }
    int table_lock(int mode) { return join_files_lock(ctx, rec, mode); }
    // As for a plain read, the gateway may write each member's fields of
    // a direct form into the member's view values itself: not under a
    // lock (the records may be read again), nor for a one-record view.
    FILLED filled = 0;
    int alike = -1;
    int32_t read() {
      FILLED armed = 0;
      alike = -1;
      if (!lock && !r.entry->reread && !rec->options.is_flag_set(OPT_ONE_RECORD)) {
        alike = same_layout(r.group, rec, member(r, 0));
        armed = members_arm(r, alike != 0);
      }
      int32_t st = call(r, r.s->join_fetch);
      filled = armed ? members_disarm(r, armed, st) : 0;
      if (st == 0 && lock && !engine && r.entry->reread && rec->options2.is_flag_set(OPT2_NO_TRANS)) {
        member_bits(ctx, r, 1);
        st = call(r, r.s->join_read_again);
        if (st == 1) st = 22;
      }
      // Without a lock the bits stand as before() left them.
      if (lock) member_bits(ctx, r, lock);
      return st;
    }
    void convert() { values_all(ctx, rec, r, filled, alike); }
    void unlock() { members_unlock(r); }
    // The lock file's locks, then the gateway's by reading the members again.
    bool engine_lock() {
      if (!join_records_lock(ctx, rec)) return false;
      const int32_t again = call(r, r.s->join_read_again);
      if (again == 0) {
        values_all(ctx, rec, r);
        return true;
      }
      if (again == 1) members_unlock(r);
      members_release(ctx, r);
      return false;
    }
    int32_t blobs() { return with_blobs ? blob_read(r, 1) : 0; }
  } steps{ctx, rec, r, lock, engine, blobs};
  for (;;) {
    st = fetch_rounds(ctx, rec, lock, engine, steps);
    // A member's table written since the statement opened (the task writes
    // the records it joins): the members are read again at their rows, so
    // that a row met again shows what was written to it. The pending
    // changes of a deferred transaction are laid over what was read.
    if (st == 0 && r.group->opened_serial != members_serial(ctx, r)) {
      const int32_t again = call(r, r.s->join_read_again);
      if (again == 0 || again == 1) values_all(ctx, rec, r);
    }
    if (st != 0 || !deferred || members_defer(ctx, rec, r) != 47) break;
    // A joined record whose member the deferred transaction deleted is
    // skipped, its locks given back.
    if (lock && engine) members_release(ctx, r);
    if (lock) members_unlock(r);
  }
  if (st == 0 && in_cache && !deferred && !rec->options.is_flag_set(OPT_CHANGED) &&
      !rec->options.is_flag_set(OPT_NO_CONVERT))
    rec_cache_put(ctx, rec, 1, 1);
  if (st == 0 && lock && !engine)
    for (int32_t m = 0; m < r.group->count; ++m) {
      FM_OPREC* mrec = member(r, m);
      if (member_cursor(r, m)->options.is_flag_set(CUR_LOCK) && member_has_record(mrec))
        VAL_BUF::assign(&mrec->lock_positions[0], mrec->position);
    }
  return st;
}

int32_t join_get_again(FM_CTX& ctx, FM_OPREC* rec) {
  if (rec->field_count <= 0) return 0;
  JOINED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  if (rec->position && rec->position->is_null) return 60;
  const int lock = r.entry->lock_records && rec->options.is_flag_set(OPT_LOCK);
  if (view_cached(rec, r.leader) && !lock && rec_cache_get(ctx, rec)) return 0;
  rec->options.reset_flag(OPT_NO_CONVERT);
  const bool engine = lock && record_lock_engine(ctx, rec);
  member_bits(ctx, r, lock);
  // The lock file first: refused, the records are not read.
  if (engine && !join_records_lock(ctx, rec)) return 1;
  blobs_to_members(r);
  st = call(r, r.s->join_read_again);
  if (engine && st != 0) members_release(ctx, r);
  if (st == 60) {
    if (rec->position) rec->position->is_null = 1;
    return 47;
  }
  if (st == 0 || st == 1) {
    values_all(ctx, rec, r);
    if (const int32_t b = blob_read(r)) st = b;
  }
  if ((st == 0 || st == 1) && members_defer(ctx, rec, r) == 47) {
    if (engine) members_release(ctx, r);
    if (lock && st == 0) members_unlock(r);
    if (rec->position) rec->position->is_null = 1;
    return 47;
  }
  return st;
}

int32_t join_lock_step(FM_CTX& ctx, FM_OPREC* rec) {
  JOINED r;
  int32_t st = resolve(ctx, rec, &r);
  if (st) return st;
  const int lock = r.entry->lock_records && rec->options.is_flag_set(OPT_LOCK) &&
                   !(rec->position && rec->position->is_null);
  if (!lock) return 0;
  if (record_lock_engine(ctx, rec)) {
    const int gate = join_files_lock(ctx, rec, 1);
    const int released = members_release(ctx, r);
    if (released && rec->options2.is_flag_set(OPT2_NO_TRANS)) st = members_unlock(r);
    if (gate) join_files_lock(ctx, rec, 2);
    return released ? st : 14;
  }
  for (int32_t m = 0; m < r.group->count; ++m) {
    FM_OPREC* mrec = member(r, m);
    if (mrec->position)
      for (VAL_BUF& p : mrec->lock_positions)
        if (VAL_BUF::equal(&p, mrec->position)) p.is_null = 1;
  }
  if (!rec->options2.is_flag_set(OPT2_NO_TRANS)) return 0;
  return members_unlock(r);
}
