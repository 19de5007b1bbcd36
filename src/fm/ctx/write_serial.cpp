// Serials of the record writes made in the process.
#include "fm/ctx/write_serial.h"

#include <atomic>

#include "fm/ctx/fm_ctx.h"

namespace {

constexpr uint32_t BUCKETS = 4096;
std::atomic<uint64_t> g_tables[BUCKETS];
std::atomic<uint64_t> g_any{0};

// The bucket of the record's data file; -1 when it has none.
int64_t bucket(FM_CTX& ctx, const FM_OPREC* rec) {
  const FM_OPEN_FILE* ofr = rec ? rec->open_table : nullptr;
  if (!ofr || ofr->slot < 0 || ofr->slot >= ctx.file_slot_count || !ctx.file_slots[ofr->slot].in_use) return -1;
  return static_cast<uint32_t>(ctx.file_slots[ofr->slot].file_hash) % BUCKETS;
}

}  // namespace

void fm_write_note(FM_CTX& ctx, const FM_OPREC* rec) {
  const int64_t b = bucket(ctx, rec);
  // A write on a file the context cannot place counts for every table.
  if (b < 0)
    g_any.fetch_add(1, std::memory_order_relaxed);
  else
    g_tables[b].fetch_add(1, std::memory_order_relaxed);
}

void fm_write_note_any() { g_any.fetch_add(1, std::memory_order_relaxed); }

uint64_t fm_write_serial(FM_CTX& ctx, const FM_OPREC* rec) {
  const int64_t b = bucket(ctx, rec);
  const uint64_t any = g_any.load(std::memory_order_relaxed);
  return b < 0 ? any : any + g_tables[b].load(std::memory_order_relaxed);
}
