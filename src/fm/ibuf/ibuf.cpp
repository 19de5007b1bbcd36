/*
 * Works out where each field of a definition lies in a gateway's flat record buffer and moves
 * values between that buffer and a cursor's values area. ibuf_layout must run first: the copy
 * lists, the moves and the null bytes depend on the offsets and buffer sizes it stores in
 * IBUF_FILE. ibuf_copy_lists then pairs those offsets with the cursor's own, and ibuf_move copies
 * along the pairs in either direction. Null bytes sit behind the record, indexed by definition
 * position and not by the cursor's field order. The last two functions turn a fetch error into a
 * return code and compare a record read again with the cursor's before values.
 */
#include "fm/ibuf/ibuf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fm/def/stor_conv.h"
#include "fm/gw/driver_locate.h"

namespace {

// A missing entry or descriptor reads as 0, which the layout takes as no header, no trailer, no
// fixed variable length and a zero fill byte.
uint8_t desc(const DBMS_ENTRY* e, int i) { return e && e->storage_desc_b ? e->storage_desc_b[i] : 0; }

bool variable_kind(const FLD_DEF* f) { return storage_type(f->storage).outside != 0; }
bool blob(const FLD_DEF* f) { return f->storage == STOR_BLOB; }

// The length a field takes in the record buffer.
int32_t field_len(const FLD_DEF* f, const DBMS_ENTRY* e) {
  // The BLOB test comes first, so a BLOB takes its descriptor length even if its storage also
  // counts as variable.
  if (blob(f)) return STOR_BLOB_LEN;
  if (variable_kind(f) && desc(e, IBUF_DESC_VAR_LEN) != 0) return desc(e, IBUF_DESC_VAR_LEN);
  return fld_def_stored_len(f);
}

// A segment length of 0 stands for the whole field. Two segments, one of length 10 without extra
// bytes and one of length 0 over an 8-long field with 2 extra, give 10 + 8 + 2 = 20. Segments that
// name no field of the definition add nothing.
int32_t key_length(const DSRC_DEF* def, int32_t key) {
  const KEY_DEF& k = def->keys[key];
  int32_t n = 0;
  for (int32_t s = 0; s < k.seg_count; ++s) {
    const KEY_SEG& seg = def->segs[k.first_seg + s];
    if (seg.field < 0 || seg.field >= def->field_count) continue;
    const FLD_DEF* f = def->fields + seg.field;
    n += (seg.length ? seg.length : f->length) + storage_type(f->storage).extra;
  }
  return n;
}

}  // namespace

void ibuf_layout(const DSRC_DEF* def, const DBMS_ENTRY* e, IBUF_FILE* f) {
  const uint32_t cap = e ? e->capabilities : 0;
  const int32_t header = desc(e, IBUF_DESC_HEADER);
  // Variable fields move to the end only if the descriptor gives them no fixed length; with such a
  // length they stay in definition order.
  const bool var_after = (cap & IBUF_CAP_VAR_AFTER) && desc(e, IBUF_DESC_VAR_LEN) == 0;
  f->fields.assign(static_cast<std::size_t>(def->field_count), IBUF_FIELD{0, 0});
  int32_t at = header;
  // With var_after the first pass places the fixed fields and the second the variable ones. For a
  // header of 2 and lengths 4 (fixed), 10 (variable) and 6 (fixed), the offsets become 2, 12 and
  // 6, and var_start is 12. The fields vector keeps definition order, whatever the order in the
  // buffer.
  for (int pass = 0; pass < (var_after ? 2 : 1); ++pass) {
    if (pass == 1) f->var_start = at;
    for (int32_t i = 0; i < def->field_count; ++i) {
      const FLD_DEF* fd = def->fields + i;
      if (var_after && variable_kind(fd) != (pass == 1)) continue;
      f->fields[i] = IBUF_FIELD{at, field_len(fd, e)};
      at += f->fields[i].length;
    }
  }
  f->var_total = 0;
  if (var_after)
    for (int32_t i = 0; i < def->field_count; ++i)
      if (variable_kind(def->fields + i) && !blob(def->fields + i)) f->var_total += f->fields[i].length;
  if (!var_after) f->var_start = at;
  // Fields ending at 22 with a trailer of 1 need 23 bytes; a minimum record length of 32 raises
  // that to 32.
  f->rec_len = std::max(at + desc(e, IBUF_DESC_TRAILER), e ? e->min_record_length : 0);
  int32_t longest = 0, longest_segs = 0;
  for (int32_t k = 0; k < def->key_count; ++k) {
    const int32_t n = key_length(def, k);
    // Among equally long keys the first one supplies the segment count. Without keys both values
    // stay 0.
    if (n > longest) {
      longest = n;
      longest_segs = def->keys[k].seg_count;
    }
  }
  f->key_len = desc(e, IBUF_DESC_KEY_EXTRA) + longest;
  const int32_t extra_nulls = (cap & IBUF_CAP_NULL_BYTES) ? def->field_count : 0;
  // rec_len leaves out the null bytes; they show only in the size of record, and has_nulls relies
  // on that.
  f->record.assign(static_cast<std::size_t>(f->rec_len + extra_nulls), desc(e, IBUF_DESC_FILL));
  if ((cap & IBUF_CAP_BEFORE) && (cap & IBUF_CAP_BEFORE2))
    f->before.assign(f->record.size(), 0);
  else
    f->before.clear();
  f->key.clear();
  if (cap & IBUF_CAP_KEY_BUFFER) {
    // A key buffer shaped like the record is as long as the record, cut to max_key_length when
    // that is positive. Otherwise it holds the longest key, one null byte per segment of that key
    // if the DBMS keeps null bytes, and the extra bytes in front.
    int32_t n = 0;
    if (cap & IBUF_CAP_KEY_RECORD)
      n = e->max_key_length > 0 ? std::min(f->rec_len, e->max_key_length) : f->rec_len;
    else
      n = longest + ((cap & IBUF_CAP_NULL_BYTES) ? longest_segs : 0) + desc(e, IBUF_DESC_KEY_EXTRA);
    f->key.assign(static_cast<std::size_t>(n), 0);
  }
  f->var_flag = (cap & IBUF_CAP_VAR_SAVE) ? 1 : 0;
  f->var_save.assign(f->var_flag ? static_cast<std::size_t>(f->var_total) : 0u, 0);
}

// In each entry dst is an offset in the record and src one in the cursor's values, for both
// directions of a move. The lists are cleared first, so a cursor can be defined again after its
// file is reopened.
void ibuf_copy_lists(const FM_CURSOR* cur, const IBUF_FILE& f, const DBMS_ENTRY* e, IBUF_CURSOR* k) {
  k->fixed.clear();
  k->variable.clear();
  const DSRC_DEF* def = cur->open_table ? cur->open_table->def : nullptr;
  if (!def || !cur->field_ofs) return;
  const bool merge = e && (e->capabilities & IBUF_CAP_MERGE);
  const bool var_list = desc(e, IBUF_DESC_VAR_LEN) != 0;
  for (int32_t i = 0; i < cur->field_count; ++i) {
    const int32_t pos = cur->field_list ? cur->field_list[i] : i;
    if (pos < 0 || pos >= def->field_count || pos >= static_cast<int32_t>(f.fields.size())) continue;
    const FLD_DEF* fd = def->fields + pos;
    // The shorter of the two lengths is taken, so a copy stays inside the field on both sides.
    const IBUF_COPY c{f.fields[pos].offset, cur->field_ofs[i].offset,
                      std::min(f.fields[pos].length, cur->field_ofs[i].length), blob(fd) ? 1 : 0};
    // BLOB entries go to the fixed list whatever their storage kind; f_blob_read looks for them
    // there.
    std::vector<IBUF_COPY>& list = var_list && variable_kind(fd) && !blob(fd) ? k->variable : k->fixed;
    // Neighbours are joined only if they touch on both sides: dst 2, src 0, len 4 followed by dst
    // 6, src 4, len 6 becomes one entry of length 10. BLOBs stay separate so that each descriptor
    // keeps its own entry.
    if (merge && !list.empty() && !c.blob && !list.back().blob && list.back().dst + list.back().len == c.dst &&
        list.back().src + list.back().len == c.src) {
      list.back().len += c.len;
      continue;
    }
    list.push_back(c);
  }
}

void ibuf_move(const IBUF_FILE& f, const IBUF_CURSOR& k, FM_CURSOR* cur, int32_t direction, bool changed_only,
               IBUF_FILE* target) {
  uint8_t* record = target->record.data();
  if (!cur->values) return;
  const DSRC_DEF* def = cur->open_table->def;
  const auto copy = [&](const IBUF_COPY& c) {
    if (direction == IBUF_TO_RECORD)
      std::memcpy(record + c.dst, cur->values + c.src, static_cast<std::size_t>(c.len));
    else
      std::memcpy(cur->values + c.src, record + c.dst, static_cast<std::size_t>(c.len));
  };
  // A full move depends on lists built beforehand by ibuf_copy_lists; with empty lists nothing is
  // copied.
  if (!changed_only) {
    for (const IBUF_COPY& c : k.fixed) copy(c);
    for (const IBUF_COPY& c : k.variable) copy(c);
    return;
  }
  // Field by field: only what the cursor marks changed goes in.
  for (int32_t i = 0; i < cur->field_count; ++i) {
    // Without a changed array every field counts as changed. The copy lists cannot serve here,
    // since a merged entry may cover unchanged fields too.
    if (cur->changed && !cur->changed[i]) continue;
    const int32_t pos = cur->field_list ? cur->field_list[i] : i;
    if (pos < 0 || pos >= def->field_count) continue;
    copy(IBUF_COPY{f.fields[pos].offset, cur->field_ofs[i].offset,
                   std::min(f.fields[pos].length, cur->field_ofs[i].length), 0});
  }
}

namespace {

// The size of the record buffer is the only sign that null bytes exist, so code that resizes it
// must keep rec_len plus one byte per field.
bool has_nulls(const IBUF_FILE& f) {
  return !f.fields.empty() && f.record.size() >= static_cast<std::size_t>(f.rec_len) + f.fields.size();
}

int32_t field_pos(const FM_CURSOR* cur, int32_t i) { return cur->field_list ? cur->field_list[i] : i; }

}  // namespace

void ibuf_null_set(IBUF_FILE& f, int32_t field, bool is_null) {
  if (has_nulls(f) && field >= 0 && field < static_cast<int32_t>(f.fields.size()))
    f.record[static_cast<std::size_t>(f.rec_len + field)] = is_null ? 1 : 0;
}

bool ibuf_null_get(const IBUF_FILE& f, int32_t field) {
  return has_nulls(f) && field >= 0 && field < static_cast<int32_t>(f.fields.size()) &&
         f.record[static_cast<std::size_t>(f.rec_len + field)] != 0;
}

void ibuf_nulls_in(IBUF_FILE& f, const FM_CURSOR* cur, bool changed_only) {
  if (!has_nulls(f)) return;
  for (int32_t i = 0; i < cur->field_count; ++i) {
    if (changed_only && cur->changed && !cur->changed[i]) continue;
    ibuf_null_set(f, field_pos(cur, i), false);
  }
}

bool ibuf_nulls_out(const IBUF_FILE& f, FM_CURSOR* cur) {
  if (!has_nulls(f) || !cur->values || !cur->field_ofs) return false;
  const DSRC_DEF* def = cur->open_table->def;
  const KEY_DEF* key = cur->key_index != 255 && cur->key_index < def->key_count ? &def->keys[cur->key_index] : nullptr;
  bool key_null = false;
  std::vector<uint8_t> blank;
  for (int32_t i = 0; i < cur->field_count; ++i) {
    const int32_t pos = field_pos(cur, i);
    if (pos < 0 || pos >= def->field_count || !ibuf_null_get(f, pos)) continue;
    const FLD_DEF* fd = def->fields + pos;
    // The blank is as long as the larger of the stored form and the cursor's field, so neither
    // writing the empty form nor copying it out leaves the buffer. A BLOB gets plain zeros.
    blank.assign(static_cast<std::size_t>(std::max<int32_t>(fld_def_stored_len(fd), cur->field_ofs[i].length)), 0);
    if (!blob(fd)) fld_blank_storage(fd, blank.data());
    std::memcpy(cur->values + cur->field_ofs[i].offset, blank.data(), static_cast<std::size_t>(cur->field_ofs[i].length));
    for (int32_t s = 0; key && s < key->seg_count; ++s) key_null = key_null || def->segs[key->first_seg + s].field == pos;
  }
  return key_null;
}

int32_t ibuf_fetch_error(int32_t dbms, int32_t error_word) {
  if (dbms == 0 && (error_word == 2 || error_word == 22 || error_word == 95)) return IBUF_FETCH_DBMS_ERROR;
  char text[96];
  std::snprintf(text, sizeof text, "DBMS error during fetch operation : %ld", static_cast<long>(error_word));
  gw_message(text);
  return 60;
}

int32_t ibuf_changed_by_other(const FM_CURSOR* cur, const uint8_t* fresh, const uint8_t* fresh_nulls) {
  const uint8_t letter = cur ? cur->check_letter : 'N';
  if (letter != 'S' && letter != 'U' && letter != 'T') return 0;
  if (!cur->before || !fresh || !cur->field_ofs || !cur->open_table || !cur->open_table->def) return 0;
  const DSRC_DEF* def = cur->open_table->def;
  for (int32_t i = 0; i < cur->field_count; ++i) {
    // Here a missing changed array means that nothing is compared, unlike in ibuf_move, where it
    // means every field.
    if (letter == 'U' && (!cur->changed || !cur->changed[i])) continue;
    const int32_t pos = cur->field_list ? cur->field_list[i] : i;
    if (pos < 0 || pos >= def->field_count) continue;
    const FLD_DEF* f = def->fields + pos;
    if (f->storage == STOR_BLOB) continue;
    // Null states are compared only if both sides supply them; the values are compared in either
    // case.
    if (cur->before_flags && fresh_nulls && (cur->before_flags[i] != 0) != (fresh_nulls[i] != 0)) return 6;
    const int32_t at = cur->field_ofs[i].offset;
    int32_t n = cur->field_ofs[i].length;
    if (f->attribute == 'M' && n >= 2) {
      // The length prefix and the text it counts.
      const uint8_t* a = cur->before + at;
      const uint8_t* b = fresh + at;
      // This storage keeps its prefix high byte first and signed, the other memo kinds low byte
      // first and unsigned.
      const bool be = f->storage == STOR_QUARN_MEMO;
      const int32_t la = be ? static_cast<int16_t>(a[0] << 8 | a[1]) : (a[0] | a[1] << 8);
      const int32_t lb = be ? static_cast<int16_t>(b[0] << 8 | b[1]) : (b[0] | b[1] << 8);
      if (la != lb) return 6;
      // Bytes behind the text do not count as a change: a 12-byte field with prefix 5 compares 2 +
      // 5 = 7 bytes. A negative prefix counts by its magnitude, and the limit of n - 2 keeps a
      // large prefix inside the field.
      n = 2 + std::min(la < 0 ? -la : la, n - 2);
    }
    if (n > 0 && std::memcmp(cur->before + at, fresh + at, static_cast<std::size_t>(n)) != 0) return 6;
  }
  return 0;
}
