// Data files and tables: the file flags and mode strengths, and the
// cursor records and entries of the table opens (which are in
// fm/txn/file_open.cpp).
#include "fm/ctx/datafile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "base/text/str_hash.h"
#include "fm/ctx/dbms_start.h"
#include "fm/def/dsrc_options.h"
#include "fm/def/conv_plan.h"
#include "fm/def/stor_conv.h"
#include "fm/fm_services.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/lognames.h"
#include "settings/srv_sections.h"

// Turns a definition's options into flag bits, ranks access and share letters, and manages the
// memory of cursors. A cursor is set up from an operation record, listed in the context's entry
// table and given its field offsets. Its value buffers are allocated afresh or taken from the
// context's spares, and can be given back zeroed; one plain cursor record is likewise kept for the
// next setup. At the end fm_cursors_release must run before fm_cursors_free, since it reads the
// entries and groups that the latter destroys.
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

// Any nonblank access letter but 'W' ranks one below 'W' under the same share letter. Write access
// shared with 'W' and read access shared with 'R' both give 2, so equal strength does not mean
// equal mode. A blank access or an unknown share letter gives 0.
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


// ---- cursors ----

int32_t dsrc_def_position_len(const DSRC_DEF* def) {
  // Only kinds 'U' and 'D' are measured by their position key. Another kind, a key number out of
  // range or a sum of 0 falls through to VAL_BUF_INLINE.
  if ((def->position_kind == 'U' || def->position_kind == 'D') && def->keys && def->position_key >= 0 &&
      def->position_key < def->key_count) {
    const KEY_DEF& k = def->keys[def->position_key];
    int32_t len = 0;
    for (int32_t i = 0; i < k.seg_count; ++i) {
      const int32_t si = k.first_seg + i;
      if (!def->segs || si < 0 || si >= def->seg_count) continue;
      const KEY_SEG& s = def->segs[si];
      // A segment's own length wins; 0 stands for the whole field. Segments of length 4 and 0, the
      // second on a field stored in 10 bytes, give 14.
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
  // Sizes of 0 or less become 1, so a cursor without fields still asks for real blocks;
  // fm_cursors_release skips a cursor whose values pointer is null.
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
  // Nulling the pointers lets this run twice on one cursor, as happens when fm_join_group_free is
  // followed by fm_cursor_free.
  c->values = c->before = c->changed = c->before_flags = nullptr;
}

namespace {

// A cursor's value buffers in the order of FM_CTX::spare_buffers.
std::array<uint8_t**, 4> buffers_of(FM_CURSOR* c) { return {&c->values, &c->before, &c->changed, &c->before_flags}; }

}  // namespace

void fm_cursor_buffers_take(FM_CTX& ctx, FM_CURSOR* c, int32_t length, int32_t fields) {
  fm_cursor_buffers_free(c);
  const int32_t n = length > 0 ? length : 1;
  const int32_t fc = fields > 0 ? fields : 1;
  const int32_t lengths[4] = {n, n, fc, fc};
  const std::array<uint8_t**, 4> mine = buffers_of(c);
  for (std::size_t i = 0; i < mine.size(); ++i) {
    void*& kept = ctx.spare_buffers[i];
    // Only an exact length fits, because the block's own length is what fm_cursor_buffers_give
    // clears and what is compared here. A spare of another length stays in its slot until a given
    // buffer replaces it. Reused blocks were zeroed when given back, so both branches yield zeroed
    // memory.
    if (kept && mem_block_len(kept) == lengths[i])
      *mine[i] = static_cast<uint8_t*>(std::exchange(kept, nullptr));
    else
      *mine[i] = static_cast<uint8_t*>(mem_zalloc(lengths[i]));
  }
}

void fm_cursor_buffers_give(FM_CTX& ctx, FM_CURSOR* c) {
  for (std::size_t i = 0; uint8_t** b : buffers_of(c)) {
    if (*b) {
      // Nothing of the last record stays in it.
      std::memset(*b, 0, static_cast<std::size_t>(mem_block_len(*b)));
      // Each slot keeps one block: the newest goes in and the one it displaces is released.
      mem_release(std::exchange(ctx.spare_buffers[i], *b));
      *b = nullptr;
    }
    // The index advances past null buffers too, so that each buffer keeps to its own slot.
    ++i;
  }
}

namespace {

// What belongs to one open of a cursor: its segment buffers, statement
// text, segment map, BLOB area and start position.
void cursor_open_parts_free(FM_CURSOR* c) {
  seg_bufs_free(c);
  // The pointers are nulled as they are released because a kept cursor passes through here again
  // if it is later freed as the spare.
  mem_release(std::exchange(c->sql_text, nullptr));
  mem_release(std::exchange(c->seg_map, nullptr));
  mem_release(std::exchange(c->blob_area, nullptr));
  VAL_BUF::free(&c->start_position);
}

}  // namespace

void fm_cursor_free(FM_CURSOR* c) {
  if (!c) return;
  // Cursors of these join kinds do not own their value buffers, so freeing them here would release
  // memory that belongs elsewhere. Where the group owns them, fm_join_group_free has released them
  // already.
  if (c->kind != CUR_JOIN_MEMBER && c->kind != CUR_JOIN_FIRST && c->kind != CUR_JOIN_OUTER)
    fm_cursor_buffers_free(c);
  cursor_open_parts_free(c);
  mem_release(c->field_list);
  mem_release(c->segs);
  mem_release(c->field_ofs);
  mem_release(c->nulls);
  conv_plan_free(c);
  mem_release(c);
}

void fm_cursor_keep(FM_CTX& ctx, FM_CURSOR* c) {
  if (!c) return;
  // Only plain cursors are recycled. Their field list, segments, offset table and null flags stay
  // attached, for fm_cursor_setup to reuse.
  if (c->kind != CUR_PLAIN) {
    fm_cursor_free(c);
    return;
  }
  // What holds record data or belongs to the last open goes now.
  fm_cursor_buffers_free(c);
  cursor_open_parts_free(c);
  conv_plan_drop(c);
  // There is one spare, so the previous one is freed in full. The caller must also take c out of
  // cursor_entries, or fm_cursors_free would free it twice, once as an entry and once as the
  // spare.
  fm_cursor_free(std::exchange(ctx.spare_cursor, c));
}

void fm_join_group_free(FM_JOIN_GROUP* group) {
  if (!group) return;
  for (int32_t m = 0; m < group->count; ++m) {
    FM_CURSOR* c = group->cursors ? group->cursors[m] : nullptr;
    if (!c) continue;
    // This has to come before fm_cursor_free, which leaves the buffers of join members alone.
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
  // The slot is emptied but join_count stays, so the indexes of the other entries remain valid.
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
    // A join leader is released through its whole group, found by searching for the entry that
    // names it as leader. Without such an entry no gateway call is made for it.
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
  // With null tables and zero counts a second call finds nothing to free.
  ctx.cursor_entries = nullptr;
  ctx.cursor_count = 0;
  mem_release(ctx.join_entries);
  ctx.join_entries = nullptr;
  ctx.join_count = 0;
  fm_cursor_free(std::exchange(ctx.spare_cursor, nullptr));
  for (void*& b : ctx.spare_buffers) mem_release(std::exchange(b, nullptr));
}

namespace {

// A block of n bytes zeroed: the kept one when it has that length, else a
// fresh one (the kept one released); null for n <= 0.
void* block_reuse(void* kept, int32_t n) {
  // The kept block is used up on every path, so the caller must replace its pointer with the
  // result.
  if (n <= 0) {
    mem_release(kept);
    return nullptr;
  }
  if (kept && mem_block_len(kept) == n) {
    std::memset(kept, 0, static_cast<std::size_t>(n));
    return kept;
  }
  mem_release(kept);
  return mem_zalloc(n);
}

}  // namespace

// Value buffers, the table entry and the field offsets are not made here but by separate calls.
// The operation record changes as well: its positions are set up anew and its saved image is
// released.
FM_CURSOR* fm_cursor_setup(FM_CTX& ctx, FM_OPREC* rec, uint32_t db_flags) {
  // The spare record starts as zeroed as a fresh one; only its blocks stay.
  FM_CURSOR kept{};
  FM_CURSOR* c = std::exchange(ctx.spare_cursor, nullptr);
  if (c) {
    // The copy saves the block pointers before the record is wiped. Each one must be reused,
    // released or handed on below, or its memory is lost.
    kept = *c;
    std::memset(static_cast<void*>(c), 0, sizeof *c);
  } else {
    c = static_cast<FM_CURSOR*>(mem_zalloc(static_cast<int32_t>(sizeof(FM_CURSOR))));
  }
  c->open_table = rec->open_table;
  c->field_count = rec->field_count;
  const bool fields = rec->field_list && rec->field_count > 0;
  c->field_list = static_cast<int32_t*>(block_reuse(kept.field_list, fields ? 4 * rec->field_count : 0));
  if (fields) std::memcpy(c->field_list, rec->field_list, 4 * static_cast<std::size_t>(rec->field_count));
  c->seg_count = rec->seg_count;
  const int32_t segs_len =
      rec->segs && rec->seg_count > 0 ? static_cast<int32_t>(sizeof(FM_SEG_ITEM)) * rec->seg_count : 0;
  c->segs = static_cast<FM_SEG_ITEM*>(block_reuse(kept.segs, segs_len));
  if (segs_len > 0) std::memcpy(c->segs, rec->segs, static_cast<std::size_t>(segs_len));
  // The offset table is made by fm_cursor_fields_build, in the kept
  // table's room; the plan is made again at the first read, in the kept
  // plan's room (both were dropped when the cursor was kept).
  c->field_ofs = kept.field_ofs;
  c->conv_plan = kept.conv_plan;
  c->key_index = rec->key_index;
  c->cursor_letter = rec->cursor_letter;
  c->options = rec->options;
  // The key option survives only when db_flags has DB_CHECK_KEY, whatever the operation record
  // asked for.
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
  // The record's null flags only decide whether the cursor gets an array of its own; their values
  // are not copied, so it starts zeroed.
  c->nulls = static_cast<uint8_t*>(block_reuse(kept.nulls, rec->nulls && rec->field_count > 0 ? rec->field_count : 0));
  if (rec->sql_holder && *rec->sql_holder) {
    const int32_t n = static_cast<int32_t>(std::strlen(*rec->sql_holder));
    // The extra byte takes the terminating zero. The cursor owns this copy and releases it with
    // its other per-open parts.
    c->sql_text = static_cast<char*>(mem_dup(n + 1, *rec->sql_holder));
  }
  const DSRC_DEF* def = rec->open_table ? rec->open_table->def : nullptr;
  const uint32_t plen = def ? static_cast<uint32_t>(dsrc_def_position_len(def)) : VAL_BUF_INLINE;
  VAL_BUF::setup(&c->start_position, plen);
  // The operation record may still hold positions from an earlier open, sized for another
  // definition, so they are freed before setup. The cursor's own position was just zeroed and
  // needs no free.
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
  int32_t index = -1;
  // The lowest free slot is taken. With in_use 1, 0, 1 the index is 1; with three slots all in use
  // it is 3 and the table grows to four.
  for (int32_t i = 0; i < ctx.cursor_count; ++i)
    if (!ctx.cursor_entries[i].in_use) {
      index = i;
      break;
    }
  if (index < 0) {
    index = ctx.cursor_count;
    // Growing may move the table, so pointers into it do not outlive this call; the index returned
    // stays good.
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
        // For each key segment the map holds the index of the first entry in the record's segment
        // list on the same field, or -1 when there is none.
        cur->seg_map = static_cast<int32_t*>(mem_zalloc(4 * k.seg_count));
        for (int32_t i = 0; i < k.seg_count; ++i) {
          cur->seg_map[i] = -1;
          const int32_t si = k.first_seg + i;
          if (!def->segs || si < 0 || si >= def->seg_count) continue;
          const int32_t field = def->segs[si].field;
          for (int32_t j = 0; j < rec->seg_count; ++j) {
            // The record's segments count fields by their place in the field list, key segments by
            // their place in the definition. With field_list {7, 2}, a record segment on field 1
            // means definition field 2 and matches a key segment on 2.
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
  // The plan goes first, since the offsets it would be used with are about to change.
  conv_plan_drop(c);
  const DSRC_DEF* def = c->open_table ? c->open_table->def : nullptr;
  c->rec_len = 0;
  if (!def || c->field_count <= 0) {
    mem_release(c->field_ofs);
    c->field_ofs = nullptr;
    return;
  }
  c->field_ofs = static_cast<FM_FIELD_OFS*>(
      block_reuse(c->field_ofs, static_cast<int32_t>(sizeof(FM_FIELD_OFS)) * c->field_count));
  int32_t offset = 0;
  for (int32_t i = 0; i < c->field_count; ++i) {
    const int32_t pos = c->field_list ? c->field_list[i] : -1;
    const FLD_DEF* f = def->fields && pos >= 0 && pos < def->field_count ? def->fields + pos : nullptr;
    // A BLOB takes a fixed length in the record instead of its stored length. An unknown field
    // gets 0 but keeps its entry, so table indexes still match the field list: lengths 4, 0 and 10
    // give offsets 0, 4 and 4, and a record length of 14.
    const int32_t len = f ? (f->storage == STOR_BLOB ? STOR_BLOB_LEN : fld_def_stored_len(f)) : 0;
    c->field_ofs[i].offset = offset;
    c->field_ofs[i].length = len;
    offset += len;
  }
  c->rec_len = offset;
}
