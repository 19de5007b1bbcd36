#include "fm/cycle/record_locks.h"

#include <chrono>
#include <thread>

#include "fm/ctx/fm_ctx.h"
#include "fm/cycle/fm_wait.h"
#include "fm/def/oprec.h"
#include "fm/gw/dbms_table.h"
#include "fm/txn/lock_table.h"

namespace {

const FILE_SLOT* slot_of(const FM_CTX& ctx, const FM_OPREC* rec) {
  const FM_OPEN_FILE* ofr = rec ? rec->open_table : nullptr;
  if (!ofr || ofr->slot < 0 || ofr->slot >= ctx.file_slot_count || !ctx.file_slots) return nullptr;
  const FILE_SLOT& s = ctx.file_slots[ofr->slot];
  return s.in_use ? &s : nullptr;
}

bool free_position(const VAL_BUF& p) { return p.size == 0 || p.is_null != 0; }

}  // namespace

bool record_lock_engine(FM_CTX& ctx, const FM_OPREC* rec) {
  const FILE_SLOT* s = slot_of(ctx, rec);
  if (!s || !(s->lock_flags & 1) || s->dbms >= DBMS_COUNT) return false;
  const DBMS_ENTRY* e = dbms_entry(s->dbms);
  return e && !(e->capabilities & DBMS_CAP_OWN_LOCKS);
}

int record_lock_take(FM_CTX& ctx, FM_OPREC* rec) {
  LOCK_PAIR pair{};
  if (!lock_pair_of_record(ctx, rec, &pair)) return 0;
  VAL_BUF* cur = rec->lock_positions;
  for (int i = 0; i < 2; ++i)
    if (VAL_BUF::equal(&cur[i], rec->position) && lock_held(ctx, pair)) return 1;
  int fresh = 0;
  if (!lock_record(ctx, pair, &fresh)) return 0;
  const int at = free_position(cur[0]) ? 0 : (free_position(cur[1]) ? 1 : 0);
  VAL_BUF::assign(&cur[at], rec->position);
  VAL_BUF::assign(&cur[at + 2], rec->position);
  return 1;
}

int record_lock_release(FM_CTX& ctx, FM_OPREC* rec) {
  for (int i = 0; i < 2; ++i)
    if (VAL_BUF::equal(&rec->lock_positions[i], rec->position)) rec->lock_positions[i].is_null = 1;
  LOCK_PAIR pair{};
  if (!lock_pair_of_record(ctx, rec, &pair) || !lock_held(ctx, pair)) return 1;
  int released = 0;
  return lock_record_release(ctx, pair, &released);
}

int record_lock_table(FM_CTX& ctx, FM_OPREC* rec, int mode) {
  const FILE_SLOT* s = slot_of(ctx, rec);
  if (!s) return mode == 2 ? 1 : 0;
  const LOCK_PAIR pair{s->lock_file, static_cast<uint32_t>(s->lock_key)};
  if (mode == 2) return lock_file_gate(ctx, pair, 2);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(fm_wait_limit_ms());
  while (!lock_file_gate(ctx, pair, 1)) {
    if (std::chrono::steady_clock::now() - start >= limit) return 0;
    std::this_thread::yield();
  }
  return 1;
}
