// Pending changes of a deferred transaction: storing and folding them,
// overlaying reads, the SQL texts of the activity log and the flush.
#include "fm/txn/defer.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "base/core/blob.h"
#include "base/core/memory.h"
#include "base/hooks/flwmtr.h"
#include "base/value/valtext.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/range_filter.h"
#include "fm/def/oprec.h"
#include "fm/def/stor_conv.h"
#include "fm/fm_services.h"
#include "fm/gw/dbms_table.h"
#include "fm/txn/trans.h"
#include "props/field/fld_def.h"

namespace {

// Keeps the row changes of a deferred transaction in memory and writes them out later in one go.
// Inserts, updates and deletes become records in one list, and changes to the same row are linked
// into a chain by list index. Reads see the pending state in two ways: a single row is overlaid
// with the merged chain, and a cursor merges database rows with a sorted set of pending entries.
// The flush replays the list inside a transaction and, if that fails with several changes, folds
// the chains and tries once more. Field values travel with their BLOB data copied, so that buffers
// can be freed independently.
DEFER_EXEC_FN g_exec = nullptr;

// The flush's operations go through the error policy (report, wait,
// handlers) unless a failure still leaves the flush its restart.
int32_t run(FM_CTX& ctx, char letter, FM_OPREC* rec, bool policy = true) {
  // A hook set through defer_exec_set replaces the context's own execution entirely and is not
  // told about the policy. Without a hook, the last argument is 0 to apply the error policy and 1
  // to leave it out.
  return g_exec ? g_exec(ctx, letter, rec) : ctx.fm_exec(letter, rec, policy ? 0 : 1);
}

// Two changes concern the same table when definition and open-file record agree.
bool same_table(const FM_DEFER_REC& c, const FM_OPEN_FILE* t) { return c.table == t && c.def == (t ? t->def : nullptr); }

// Positions match on size, tag and bytes; the NULL flag plays no part. A missing position matches
// nothing, so an operation without one is not linked to an earlier change.
bool same_pos(const FM_DEFER_REC& c, const VAL_BUF* p) {
  if (!p) return false;
  return c.position.size == p->size && c.position.tag == p->tag &&
         std::memcmp(c.position.data(), p->data(), c.position.size) == 0;
}

// The first live change of the table and position, -1 for none.
int32_t first_of(const FM_DEFER& l, const FM_OPEN_FILE* t, const VAL_BUF* p) {
  // List order matters here: the head of a chain stands before its later links, so the first hit
  // is the head as long as that one is live.
  for (std::size_t i = 0; i < l.changes.size(); ++i) {
    const FM_DEFER_REC& c = *l.changes[i];
    if (c.state != DEFER_CANCELLED && c.state != DEFER_MERGED && same_table(c, t) && same_pos(c, p))
      return static_cast<int32_t>(i);
  }
  // Callers test for a negative index before they use it.
  return -1;
}

// The last change of the chain that starts at first.
int32_t chain_last(const FM_DEFER& l, int32_t first) {
  // Links are indexes into the list, not pointers, and -1 ends a chain. They stay valid because
  // changes are appended and merely marked as cancelled, not removed. With changes[0].next = 3 and
  // changes[3].next = -1, a start of 0 gives 3; a start of -1 comes back as -1.
  int32_t at = first;
  while (at >= 0 && l.changes[static_cast<std::size_t>(at)]->next >= 0) at = l.changes[static_cast<std::size_t>(at)]->next;
  return at;
}

// Gives null for an absent definition or an index out of range, which the callers treat as an
// unknown field.
const FLD_DEF* def_field(const DSRC_DEF* def, int32_t index) {
  return def && def->fields && index >= 0 && index < def->field_count ? def->fields + index : nullptr;
}

// ---- BLOB values ----
// A BLOB field's slot holds a BLOB record whose block belongs to the buffer
// that holds the slot: values move between buffers as copies of the data.

bool blob_field(const DSRC_DEF* def, int32_t index, int32_t size) {
  // The size test keeps a slot too small for a whole BLOB record from being read as one; such a
  // slot is copied as plain bytes.
  const FLD_DEF* f = def_field(def, index);
  return f && fld_def_is_blob(f) && size >= static_cast<int32_t>(sizeof(BLOB_TYPE));
}

// Slots lie at arbitrary byte offsets, so the record is copied out rather than accessed through a
// cast pointer. The result still names the slot's own data block; no data is duplicated.
BLOB_TYPE blob_at(const uint8_t* at) {
  BLOB_TYPE b;
  std::memcpy(static_cast<void*>(&b), at, sizeof b);
  return b;
}

// Overwrites the slot without freeing what it named before, so the caller must have dealt with the
// old block.
void blob_put(uint8_t* at, const BLOB_TYPE& b) { std::memcpy(at, static_cast<const void*>(&b), sizeof b); }

// The slot `to` takes a copy of the BLOB value at `from` in a block of its own.
void blob_copy_into(uint8_t* to, const uint8_t* from) {
  // The slot's present record is read first because blob_copy works on it as the destination. The
  // slot must therefore hold a valid or an all-zero record, which is why new value areas are
  // zero-filled before values are put in.
  BLOB_TYPE d = blob_at(to);
  const BLOB_TYPE src = blob_at(from);
  // Both records can name one block when a slot was copied byte for byte. That case is told to
  // blob_copy by its last argument.
  if (d.data && d.data == src.data) {
    d.length = src.length;
    blob_copy(&d, &src, 1);
  } else {
    blob_copy(&d, &src, 0);
  }
  blob_put(to, d);
}

// Leaves an empty record behind, so a second release of the same slot does not meet the old block
// pointer again.
void blob_release(uint8_t* at) {
  BLOB_TYPE b = blob_at(at);
  blob_free_data(&b, 1);
  blob_put(at, BLOB_TYPE());
}

// Copies n bytes of field `index` of the definition: a BLOB whole.
void put_value(const DSRC_DEF* def, int32_t index, uint8_t* to, const uint8_t* from, int32_t n) {
  if (blob_field(def, index, n))
    blob_copy_into(to, from);
  else
    std::memcpy(to, from, static_cast<std::size_t>(n));
}

// A record without a field list covers the definition's fields in order, so the view index is then
// the definition index.
int32_t view_index(const FM_OPREC* rec, int32_t i) { return rec->field_list ? rec->field_list[i] : i; }

// A values area of the record copied into another: BLOBs whole.
void rec_values_copy(const FM_OPREC* rec, uint8_t* to, const uint8_t* from) {
  // Both areas must have the record's slot layout, since one offset serves source and target.
  // Without an open table no field is known as a BLOB and the bytes are copied as they are.
  const DSRC_DEF* def = rec->open_table ? rec->open_table->def : nullptr;
  for (int32_t i = 0; i < rec->field_count; ++i)
    put_value(def, view_index(rec, i), to + rec->slots[i].offset, from + rec->slots[i].offset, rec->slots[i].size);
}

// Copies the record's fields and values into the change.
void take_fields(FM_DEFER_REC& c, const FM_OPREC* rec) {
  // The change must have its definition set already, because that decides which fields are BLOBs.
  // The areas take over the record's layout, offsets included, and start zeroed so that BLOB slots
  // begin as empty records.
  c.fields.clear();
  c.values.assign(static_cast<std::size_t>(rec->values_len), 0);
  c.read.assign(static_cast<std::size_t>(rec->values_len), 0);
  for (int32_t i = 0; i < rec->field_count; ++i) {
    const int32_t idx = view_index(rec, i);
    const FLD_SLOT& sl = rec->slots[i];
    put_value(c.def, idx, c.values.data() + sl.offset, rec->values + sl.offset, sl.size);
    // A BLOB read before the change is never written back: its slot stays empty.
    if (rec->before && !blob_field(c.def, idx, sl.size))
      std::memcpy(c.read.data() + sl.offset, rec->before + sl.offset, static_cast<std::size_t>(sl.size));
  }
  for (int32_t i = 0; i < rec->field_count; ++i) {
    FM_DEFER_FIELD f{};
    f.index = rec->field_list ? rec->field_list[i] : i;
    f.offset = rec->slots[i].offset;
    f.size = rec->slots[i].size;
    // A record without change flags counts as changed in all its fields, while missing NULL flags
    // mean not NULL.
    f.changed = rec->changed ? rec->changed[i] : 1;
    f.mode = 0;
    f.is_null = rec->nulls ? rec->nulls[i] : 0;
    f.read_null = rec->before_flags ? rec->before_flags[i] : 0;
    c.fields.push_back(f);
  }
}

// Lays one changed field's value over a change: a field the change does
// not hold yet is appended, with the value and NULL flag read before (a
// BLOB read before is never kept).
void lay_field(FM_DEFER_REC& into, int32_t index, int32_t size, const uint8_t* value, uint8_t is_null,
               const uint8_t* read, uint8_t read_null) {
  // A field the change already holds keeps its offset and the value read before. After several
  // updates the before image is thus still the one from the first change that touched the field.
  FM_DEFER_FIELD* f = nullptr;
  for (FM_DEFER_FIELD& g : into.fields)
    if (g.index == index) f = &g;
  if (!f) {
    FM_DEFER_FIELD n{};
    n.index = index;
    // A new field goes to the end of the values area, and the read area grows to the same length
    // so that one offset serves both. With 16 bytes of values, a field of size 8 gets offset 16
    // and both areas become 24 bytes long.
    n.offset = static_cast<int32_t>(into.values.size());
    n.size = size;
    n.read_null = read_null;
    into.values.resize(into.values.size() + static_cast<std::size_t>(size), 0);
    into.read.resize(into.values.size(), 0);
    if (read && !blob_field(into.def, index, size))
      std::memcpy(into.read.data() + n.offset, read, static_cast<std::size_t>(size));
    into.fields.push_back(n);
    // The pointer is taken after the append, since push_back may move the whole vector.
    f = &into.fields.back();
  }
  // The smaller of the two sizes limits the copy, so a longer value cannot run into the next
  // field's slot.
  put_value(into.def, index, into.values.data() + f->offset, value, std::min(f->size, size));
  f->changed = 1;
  f->is_null = is_null;
}

// Lays the changed fields of a later operation record over a change.
void fold_values(FM_DEFER_REC& into, const FM_OPREC* rec) {
  for (int32_t i = 0; i < rec->field_count; ++i) {
    // Unchanged fields are left out, or they would overwrite values set by an earlier change with
    // the older ones this record was read with.
    if (rec->changed && rec->changed[i] == 0) continue;
    const FLD_SLOT& sl = rec->slots[i];
    lay_field(into, view_index(rec, i), sl.size, rec->values + sl.offset, rec->nulls ? rec->nulls[i] : 0,
              rec->before ? rec->before + sl.offset : nullptr, rec->before_flags ? rec->before_flags[i] : 0);
  }
}

// Lays the changed fields of a later change over an earlier one (or a
// merged copy); fields the earlier one lacks are appended.
void fold_change(FM_DEFER_REC& into, const FM_DEFER_REC& c) {
  for (const FM_DEFER_FIELD& f : c.fields) {
    if (!f.changed) continue;
    // A merged copy made by collect can have no read area of its own, so the field's range is
    // checked before its read value is passed on.
    const bool has_read = static_cast<std::size_t>(f.offset + f.size) <= c.read.size();
    lay_field(into, f.index, f.size, c.values.data() + f.offset, f.is_null, has_read ? c.read.data() + f.offset : nullptr,
              f.read_null);
  }
}

// The list owns the new change. Table and definition are borrowed pointers that must outlive it,
// and the table name is copied for the log texts. The definition is set before take_fields, which
// needs it to recognise BLOBs.
FM_DEFER_REC* add_change(FM_DEFER& l, const FM_OPREC* rec, int32_t kind) {
  auto* c = new FM_DEFER_REC;
  c->kind = kind;
  c->table = rec->open_table;
  c->def = rec->open_table ? rec->open_table->def : nullptr;
  if (rec->open_table && rec->open_table->phys_name) c->table_name = rec->open_table->phys_name;
  c->mode = rec->cursor_letter;
  VAL_BUF::setup(&c->position, rec->position ? rec->position->size : 4);
  if (rec->position) VAL_BUF::assign(&c->position, rec->position);
  take_fields(*c, rec);
  // Chained behind the earlier change of the position.
  const int32_t first = kind == DEFER_INSERT ? -1 : first_of(l, rec->open_table, rec->position);
  // The search for an earlier change comes before this append, otherwise the new change would find
  // itself. Inserts skip the search and start a chain of their own.
  l.changes.push_back(c);
  const int32_t me = static_cast<int32_t>(l.changes.size() - 1);
  if (first >= 0) {
    c->state = DEFER_LATER;
    // Links the new change behind the current end. An insert at index 0 followed by an update of
    // the same row at index 3 gives changes[0].next = 3, and the update gets state DEFER_LATER.
    l.changes[static_cast<std::size_t>(chain_last(l, first))]->next = me;
  }
  return c;
}

// The text is built only while the flow monitor is active, so an idle monitor costs one test per
// change.
void log_change(FM_DEFER& l, const FM_DEFER_REC& c) {
  const bool on = flwmtr_active();
  if (!on) return;
  const DBMS_ENTRY* e = c.def ? dbms_entry(c.def->dbms) : nullptr;
  std::string text = defer_sql_text(c, e && dbms_is_b(e) ? 1 : 0);
  // The cut to 5000 characters leaves room for the terminator in the 5001 bytes of the buffer.
  if (text.size() > 5000) text.resize(5000);
  char buf[5001];
  std::snprintf(buf, sizeof buf, "%s", text.c_str());
  (void)l;
  flwmtr_event(nullptr, flwmtr_word(61, 0), buf);
}

// The collected values of a position: 0 with the merged change, 47 when
// deleted, 60 when nothing is pending.
int32_t collect(const FM_DEFER& l, const FM_OPEN_FILE* t, const VAL_BUF* p, FM_DEFER_REC* merged) {
  // Walks the chain from its head. The first live change is copied, the later ones are laid over
  // it, and a delete anywhere on the way ends the walk with 47.
  int32_t at = first_of(l, t, p);
  if (at < 0) return 60;
  bool first = true;
  for (; at >= 0; at = l.changes[static_cast<std::size_t>(at)]->next) {
    const FM_DEFER_REC& c = *l.changes[static_cast<std::size_t>(at)];
    if (c.state == DEFER_CANCELLED) continue;
    if (c.kind == DEFER_DELETE) return 47;
    if (first) {
      // Definition and fields are set before the values, because the destructor of the merged
      // change uses both to find the BLOB blocks it has to free.
      merged->def = c.def;
      merged->fields = c.fields;
      merged->values.assign(c.values.size(), 0);
      for (const FM_DEFER_FIELD& f : c.fields)
        put_value(c.def, f.index, merged->values.data() + f.offset, c.values.data() + f.offset, f.size);
      // The merged change keeps the kind of the chain's first live change: an insert followed by
      // updates is still an insert, with the updated values.
      merged->kind = c.kind;
      first = false;
      continue;
    }
    fold_change(*merged, c);
  }
  merged->state = DEFER_MERGED;
  return first ? 60 : 0;
}

// ---- SQL texts ----

std::string column(const FLD_DEF* f) { return f ? std::string(f->name) : std::string("?"); }

// Gives a value as it appears in the log text: characters in quotes, logicals as T or F, other
// attributes as numbers.
std::string value_text(const FLD_DEF* f, const uint8_t* v, int32_t size) {
  if (!f) return "?";
  switch (f->attribute) {
    case 'A':
    case 'M': {
      std::string s(reinterpret_cast<const char*>(v), static_cast<std::size_t>(size));
      // Text ends at the first NUL or at the slot's size, loses its trailing spaces and is cut at
      // 698 characters: a slot of 10 holding "AB" and 8 spaces prints as 'AB'.
      const auto nul = s.find('\0');
      if (nul != std::string::npos) s.resize(nul);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      if (s.size() > 698) s.resize(698);
      return "'" + s + "'";
    }
    case 'L':
      return v[0] ? "T" : "F";
    default: {
      NUM_TYPE n;
      std::memcpy(n.b, v, NUM_SIZE);
      char out[64] = {};
      int32_t len = 0;
      PIC_FMT fmt;
      char pic[32] = {};
      if (f->picture) std::snprintf(pic, sizeof pic, "%s", f->picture);
      // With a picture the number is formatted by it and leading blanks are dropped. Without one
      // it goes through num_to_long and prints as a whole number.
      if (pic[0]) {
        fmt.value_to_text(out, 63, n, f->attribute, pic, &len, nullptr);
        std::string s(out, static_cast<std::size_t>(len > 0 ? len : 0));
        const auto b = s.find_first_not_of(' ');
        return b == std::string::npos ? std::string() : s.substr(b);
      }
      return std::to_string(num_to_long(n, NUM_PREC_STD));
    }
  }
}

std::string key_condition(const FM_DEFER_REC& c, int interface_b) {
  const DSRC_DEF* d = c.def;
  // For these position kinds the block holds the values of a key, so the condition can name the
  // columns. Any other position is printed as a row number or as text further down.
  if (d && (d->position_kind == 'U' || d->position_kind == 'D') && d->keys && d->position_key >= 0 &&
      d->position_key < d->key_count) {
    const KEY_DEF& k = d->keys[d->position_key];
    std::string out;
    const uint8_t* p = c.position.data();
    uint32_t at = 0;
    STOR_CONV& conv = stor_conv_thread();
    for (int32_t i = 0; i < k.seg_count; ++i) {
      const int32_t si = k.first_seg + i;
      if (si < 0 || si >= d->seg_count) break;
      const FLD_DEF* f = def_field(d, d->segs[si].field);
      if (i) out += " AND ";
      out += column(f) + " = ";
      // A block that ends before the key does yields NULL for the remaining segments instead of
      // reading past its end.
      if (at + 2 > c.position.size) {
        out += "NULL";
        continue;
      }
      // Each segment is stored as a two-byte length, low byte first, followed by its data. The
      // bytes 03 00 41 42 43 are a length of 3 and the data ABC, and the next segment starts 5
      // bytes further on. Length 0 stands for NULL.
      const uint16_t len = static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
      at += 2;
      if (len == 0 || !f || at + len > c.position.size) {
        out += "NULL";
        at += len;
        continue;
      }
      // Both buffers are sized for the field as well as for the data found and are zero-filled, so
      // the conversion of a shortened stored value reads zeros rather than foreign memory.
      std::vector<uint8_t> internal(static_cast<std::size_t>(std::max<int32_t>(f->length, NUM_SIZE)) + 8, 0);
      std::vector<uint8_t> stored(p + at, p + at + len);
      stored.resize(static_cast<std::size_t>(std::max<int32_t>(len, fld_def_stored_len(f))) + 8, 0);
      fld_from_storage(conv, f, stored.data(), internal.data());
      out += value_text(f, internal.data(), f->attribute == 'A' || f->attribute == 'M' ? f->length : NUM_SIZE);
      at += len;
    }
    return out;
  }
  std::string out = interface_b ? "Internal Position = " : "Rowid = ";
  // A four-byte position is read as a signed number, low byte first: 2A 00 00 00 prints as 42.
  if (c.position.size == 4) {
    const uint8_t* p = c.position.data();
    const int32_t v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
    return out + std::to_string(v);
  }
  if (c.position.size >= 8) {
    // A row id in the first 8 bytes, the rest of the block zero.
    const uint8_t* p = c.position.data();
    // With a size of exactly 8 there is no rest to test, and the block is taken as a number at
    // once.
    bool rest_zero = true;
    for (uint32_t i = 8; i < c.position.size; ++i) rest_zero = rest_zero && p[i] == 0;
    if (rest_zero) {
      int64_t v = 0;
      for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
      return out + std::to_string(v);
    }
  }
  std::string raw(reinterpret_cast<const char*>(c.position.data()), c.position.size);
  const auto nul = raw.find('\0');
  if (nul != std::string::npos) raw.resize(nul);
  return out + raw;
}

}  // namespace

// Frees the BLOB blocks the values own. The definition is read here, so it must still exist when a
// change is deleted. The position buffers are not freed by this destructor; defer_free and
// free_view release them before the delete.
FM_DEFER_REC::~FM_DEFER_REC() {
  for (const FM_DEFER_FIELD& f : fields)
    if (blob_field(def, f.index, f.size) && static_cast<std::size_t>(f.offset) + sizeof(BLOB_TYPE) <= values.size())
      blob_release(values.data() + f.offset);
}

// Returns the previous hook so that the caller can put it back; null restores execution through
// the context.
DEFER_EXEC_FN defer_exec_set(DEFER_EXEC_FN fn) {
  const DEFER_EXEC_FN old = g_exec;
  g_exec = fn;
  return old;
}

// The list keeps a plain pointer to its context, which the flush and the cursor reads run on, so
// the context must outlive their use. The caller releases the list with defer_free.
FM_DEFER* defer_new(FM_CTX& ctx) {
  auto* l = new FM_DEFER;
  l->owner = &ctx;
  return l;
}

// Gives the row a temporary position in the caller's record, so that later updates and deletes of
// the row find this insert by it. This has to happen before add_change, which copies the position.
int32_t defer_insert(FM_DEFER& l, FM_OPREC* rec) {
  ++l.insert_counter;
  if (rec->position) {
    const uint32_t size = rec->position->size < 4 ? 4 : rec->position->size;
    VAL_BUF::setup(rec->position, size);
    uint8_t* d = rec->position->data();
    std::memset(d, 0, size);
    // The running number goes into the first four bytes, low byte first, which keeps the positions
    // of two inserts apart. The third insert with a 16-byte position gets 03 00 00 00, eleven zero
    // bytes and FF.
    const uint32_t n = static_cast<uint32_t>(l.insert_counter);
    d[0] = static_cast<uint8_t>(n);
    d[1] = static_cast<uint8_t>(n >> 8);
    d[2] = static_cast<uint8_t>(n >> 16);
    d[3] = static_cast<uint8_t>(n >> 24);
    // Marks a temporary position apart from the row ids of the database
    // (which leave the rest of the block zero).
    if (size > 4) d[size - 1] = 0xFF;
    rec->position->is_null = 0;
  }
  FM_DEFER_REC* c = add_change(l, rec, DEFER_INSERT);
  log_change(l, *c);
  return 0;
}

int32_t defer_update(FM_DEFER& l, FM_OPREC* rec) {
  // A target means the new values go into an existing change. A record read from the list uses the
  // chain's first change, the fold option its last, and the first option wins if both are set.
  // Without a target the update is stored as a change of its own.
  FM_DEFER_REC* target = nullptr;
  if (rec->options.is_flag_set(OPT_DEFER_FROM_LIST)) {
    const int32_t at = first_of(l, rec->open_table, rec->position);
    if (at >= 0) target = l.changes[static_cast<std::size_t>(at)];
  } else if (rec->options.is_flag_set(OPT_DEFER_FOLD)) {
    const int32_t at = first_of(l, rec->open_table, rec->position);
    if (at >= 0) target = l.changes[static_cast<std::size_t>(chain_last(l, at))];
  }
  if (target) {
    fold_values(*target, rec);
    log_change(l, *target);
    return 0;
  }
  FM_DEFER_REC* c = add_change(l, rec, DEFER_UPDATE);
  log_change(l, *c);
  return 0;
}

int32_t defer_delete(FM_DEFER& l, FM_OPREC* rec) {
  const int32_t at = first_of(l, rec->open_table, rec->position);
  if (rec->options.is_flag_set(OPT_DEFER_FROM_LIST) && at >= 0) {
    // The record was read from the list, so its pending change is altered in place instead of
    // adding a separate delete.
    FM_DEFER_REC& c = *l.changes[static_cast<std::size_t>(at)];
    if (c.kind == DEFER_INSERT) {
      // Inserted and deleted inside the transaction: nothing to write.
      for (int32_t i = at; i >= 0; i = l.changes[static_cast<std::size_t>(i)]->next)
        l.changes[static_cast<std::size_t>(i)]->state = DEFER_CANCELLED;
    } else {
      // An existing database row still has to be deleted, so the head becomes the delete and the
      // later changes are cancelled. The link is cut after the loop, which needs it to reach them.
      c.kind = DEFER_DELETE;
      for (int32_t i = c.next; i >= 0; i = l.changes[static_cast<std::size_t>(i)]->next)
        l.changes[static_cast<std::size_t>(i)]->state = DEFER_CANCELLED;
      c.next = -1;
      log_change(l, c);
    }
    return 0;
  }
  if (rec->options.is_flag_set(OPT_DEFER_FOLD) && at >= 0) {
    // The last change of the chain turns into the delete. Earlier ones stay as they are, and
    // collect reports the row as deleted when its walk gets here.
    FM_DEFER_REC& c = *l.changes[static_cast<std::size_t>(chain_last(l, at))];
    fold_values(c, rec);
    c.kind = DEFER_DELETE;
    log_change(l, c);
    return 0;
  }
  FM_DEFER_REC* c = add_change(l, rec, DEFER_DELETE);
  log_change(l, *c);
  return 0;
}

// Overlays a row just read with its pending values. It returns 0 after an overlay; 47 for a row
// deleted in the transaction and 60 for one without pending changes leave the record untouched.
int32_t defer_get_again(FM_DEFER& l, FM_OPREC* rec) {
  FM_DEFER_REC merged;
  const int32_t st = collect(l, rec->open_table, rec->position, &merged);
  if (st != 0) return st;
  for (const FM_DEFER_FIELD& f : merged.fields) {
    if (!f.changed) continue;
    for (int32_t i = 0; i < rec->field_count; ++i) {
      const int32_t idx = rec->field_list ? rec->field_list[i] : i;
      // Fields are matched by definition index, because the change and the record may list
      // different fields in a different order. A changed field the record does not list is passed
      // over.
      if (idx != f.index) continue;
      const int32_t n = std::min(f.size, rec->slots[i].size);
      // BLOB data is copied, not shared: the merged change frees its own blocks when this function
      // returns.
      put_value(merged.def, idx, rec->values + rec->slots[i].offset, merged.values.data() + f.offset, n);
      if (rec->nulls) rec->nulls[i] = f.is_null ? 1 : 0;
    }
  }
  rec->options.set_flag(OPT_DEFER_OVERLAID);
  if (rec->converted && rec->field_count > 0) std::memset(rec->converted, 1, static_cast<std::size_t>(rec->field_count));
  return 0;
}

int defer_cancel_delete(FM_DEFER& l, FM_OPREC* rec) {
  for (FM_DEFER_REC* c : l.changes)
    if (c->kind == DEFER_DELETE && c->state != DEFER_CANCELLED && same_table(*c, rec->open_table) &&
        same_pos(*c, rec->position)) {
      // Only the state changes; the links stay in place, and walks along the chain step over
      // cancelled changes.
      c->state = DEFER_CANCELLED;
      return 1;
    }
  return 0;
}

// Without a table the question is whether the list holds anything. States are not looked at, so
// cancelled changes count too.
int defer_has_changes(const FM_DEFER& l, const FM_OPEN_FILE* t) {
  if (l.changes.empty()) return 0;
  if (!t) return 1;
  for (const FM_DEFER_REC* c : l.changes)
    if (same_table(*c, t)) return 1;
  return 0;
}

// Builds a readable text for the activity log; the flush works from the records and does not use
// it. Inserts list all held fields, updates only the changed ones, and BLOB data appears as the
// word Blob.
std::string defer_sql_text(const FM_DEFER_REC& c, int interface_b) {
  const std::string table = c.table_name;
  std::string out;
  switch (c.kind) {
    case DEFER_INSERT: {
      out = "INSERT INTO " + table + " (";
      std::string values;
      for (std::size_t i = 0; i < c.fields.size(); ++i) {
        const FM_DEFER_FIELD& f = c.fields[i];
        const FLD_DEF* d = def_field(c.def, f.index);
        if (i) {
          out += ", ";
          values += ", ";
        }
        out += column(d);
        // The NULL flag counts only for fields that allow NULL; otherwise the stored value is
        // printed.
        if (d && d->allow_null && f.is_null)
          values += " NULL";
        else if (d && d->storage == STOR_BLOB)
          values += "Blob";
        else
          values += value_text(d, c.values.data() + f.offset, f.size);
      }
      out += ") VALUES (" + values + ")";
      break;
    }
    case DEFER_UPDATE: {
      out = "UPDATE " + table + " SET ";
      bool any = false;
      for (const FM_DEFER_FIELD& f : c.fields) {
        if (!f.changed) continue;
        const FLD_DEF* d = def_field(c.def, f.index);
        if (any) out += ", ";
        any = true;
        std::string v;
        if (d && d->allow_null && f.is_null)
          v = "NULL";
        else if (d && d->storage == STOR_BLOB)
          v = "Blob";
        else
          v = value_text(d, c.values.data() + f.offset, f.size);
        out += f.mode == 89 ? column(d) + " = " + column(d) + " + " + v : column(d) + " = " + v;
      }
      out += " WHERE " + key_condition(c, interface_b);
      break;
    }
    default:
      out = "DELETE FROM " + table + " WHERE " + key_condition(c, interface_b);
  }
  return out;
}

// ---- the flush ----

namespace {

// A temporary operation record of one table and field list.
struct TEMP_REC {
  // The operation record points into the vectors and the position of this same object. It is
  // therefore created on the heap and not copied, and the vectors must keep their size once the
  // pointers are set.
  FM_OPREC rec{};
  FM_OPEN_FILE* table = nullptr;
  std::vector<int32_t> fields;
  VAL_BUF position{};
  std::vector<uint8_t> values;
  std::vector<uint8_t> before;
  std::vector<uint8_t> changed;
  std::vector<uint8_t> nulls;
  bool opened = false;   // 'p' succeeded
  bool defined = false;  // 'b' succeeded
};

// Always returns an object, also when an operation fails; the status goes to st. The two flags
// record how far the set-up got, so that free_temp undoes exactly that much.
TEMP_REC* make_temp(FM_CTX& ctx, const FM_DEFER_REC& c, bool policy, int32_t* st) {
  auto* t = new TEMP_REC;
  t->table = c.table;
  for (const FM_DEFER_FIELD& f : c.fields) t->fields.push_back(f.index);
  FM_OPREC& r = t->rec;
  rec_view_init(&r, c.table, static_cast<int32_t>(t->fields.size()), t->fields.data(), 255, &t->position,
                c.position.size ? c.position.size : 4);
  // At least one byte is allocated, and the flag vectors get one element more than needed, so the
  // pointers below are real even for a change without fields.
  t->values.assign(static_cast<std::size_t>(r.values_len > 0 ? r.values_len : 1), 0);
  t->before.assign(t->values.size(), 0);
  t->changed.assign(t->fields.size() + 1, 1);
  t->nulls.assign(t->fields.size() + 1, 0);
  r.values = t->values.data();
  r.before = t->before.data();
  r.changed = t->changed.data();
  r.nulls = t->nulls.data();
  for (uint8_t o : {OPT_UPDATE, OPT_DELETE, OPT_INSERT}) r.options.set_flag(o);
  *st = run(ctx, 'p', &r, policy);
  t->opened = *st == 0;
  if (*st == 0) {
    *st = run(ctx, 'b', &r, policy);
    t->defined = *st == 0;
  }
  return t;
}

// Undoes make_temp in reverse order. Only the first failure of the closing step is kept in
// close_error, so one variable can collect the outcome over several records.
void free_temp(FM_CTX& ctx, TEMP_REC* t, int32_t* close_error) {
  if (t->defined) run(ctx, 'e', &t->rec);
  if (t->opened) {
    const int32_t st = run(ctx, 'r', &t->rec);
    if (st != 0 && *close_error == 0) *close_error = st;
  }
  rec_layout_free(&t->rec);
  VAL_BUF::free(&t->position);
  VAL_BUF::free(&t->rec.start_position);
  for (VAL_BUF& v : t->rec.lock_positions) VAL_BUF::free(&v);
  delete t;
}

// The order of the fields must agree as well, since fill_temp pairs the record's slots with the
// change's fields by number.
bool same_fields(const TEMP_REC& t, const FM_DEFER_REC& c) {
  if (t.table != c.table || t.fields.size() != c.fields.size()) return false;
  for (std::size_t i = 0; i < c.fields.size(); ++i)
    if (t.fields[i] != c.fields[i].index) return false;
  return true;
}

// Overwrites values, flags and position for all fields, which lets one record serve many changes
// of the same shape.
void fill_temp(TEMP_REC& t, const FM_DEFER_REC& c) {
  FM_OPREC& r = t.rec;
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    const FM_DEFER_FIELD& f = c.fields[i];
    const int32_t n = std::min(f.size, r.slots[i].size);
    put_value(c.def, f.index, r.values + r.slots[i].offset, c.values.data() + f.offset, n);
    if (static_cast<std::size_t>(f.offset + n) <= c.read.size())
      std::memcpy(r.before + r.slots[i].offset, c.read.data() + f.offset, static_cast<std::size_t>(n));
    r.changed[i] = static_cast<uint8_t>(f.changed ? 1 : 0);
    r.nulls[i] = f.is_null ? 1 : 0;
  }
  // A position assigned during this flush takes precedence: an update of a row inserted earlier in
  // the same flush must address the row where it really is.
  const VAL_BUF* p = c.new_position ? c.new_position : &c.position;
  VAL_BUF::assign(r.position, p);
  r.position->is_null = 0;
}

bool any_changed(const FM_DEFER_REC& c) {
  for (const FM_DEFER_FIELD& f : c.fields)
    if (f.changed) return true;
  return false;
}

// Every chain becomes its first change.
void fold_chains(FM_DEFER& l) {
  // Applies each later change to its head and cancels it, so the second pass writes one operation
  // per row. An insert followed by two updates becomes a single insert with the final values; an
  // insert followed by a delete disappears; an update followed by a delete becomes a delete.
  for (FM_DEFER_REC* first : l.changes) {
    if (first->state != DEFER_FIRST) continue;
    for (int32_t at = first->next; at >= 0;) {
      FM_DEFER_REC& c = *l.changes[static_cast<std::size_t>(at)];
      // The next index is taken before the branches, as one of them leaves the iteration early.
      at = c.next;
      if (c.state == DEFER_CANCELLED) continue;
      if (c.kind == DEFER_DELETE) {
        if (first->kind == DEFER_INSERT)
          first->state = DEFER_CANCELLED;
        else
          first->kind = DEFER_DELETE;
      } else if (first->state != DEFER_CANCELLED) {
        fold_change(*first, c);
      }
      c.state = DEFER_CANCELLED;
    }
    first->next = -1;
  }
}

// After a rollback every record written goes back to the position it had
// before the flush, and the task runtime is told.
void forget_new_positions(FM_CTX& ctx, FM_DEFER& l) {
  for (FM_DEFER_REC* c : l.changes)
    if (c->new_position) {
      // The runtime is told while the new position still exists; it is freed right afterwards.
      fm_services().task_pos_moved(ctx.owner, c->new_position, &c->position, c->table);
      VAL_BUF::free(c->new_position);
      delete c->new_position;
      c->new_position = nullptr;
    }
}

// Flow-monitor event 26 of the flush: its two words, the step (1 begun,
// 4 restarted after an error, 7 rolled back) and 0.
void monitor_code(int code) {
  if (!flwmtr_active()) return;
  int32_t data[2] = {code, 0};
  flwmtr_event(nullptr, flwmtr_word(26, FLWMTR_START), data);
}

}  // namespace

// Runs in fixed steps: open the tables, begin a transaction, write the changes in list order,
// release the temporary records, commit or roll back, close the tables. The result is 0 or the
// first error that counts. The list itself is not emptied here.
int32_t defer_flush(FM_DEFER& l) {
  if (!l.owner) return 0;
  FM_CTX& ctx = *l.owner;
  bool live = false;
  for (const FM_DEFER_REC* c : l.changes) live = live || c->state != DEFER_CANCELLED;
  if (!live) return 0;  // nothing to write
  std::vector<FM_OPEN_FILE*> opened;
  for (FM_DEFER_REC* c : l.changes) {
    if (c->state != DEFER_FIRST || !c->table) continue;
    bool have = false;
    // A table with several changes is opened once; opened lists the distinct tables and also
    // serves to close them.
    for (FM_OPEN_FILE* t : opened) have = have || t == c->table;
    if (have) continue;
    const int32_t st = fm_datafile_open(ctx, c->table, nullptr, 'W', 'W', 'N');
    if (st != 0) {
      // Tables opened so far are closed again before the error is returned; no transaction has
      // been started at this point.
      for (FM_OPEN_FILE* t : opened) fm_datafile_close(ctx, t);
      return st;
    }
    c->mode = 1;
    opened.push_back(c->table);
  }
  auto close_all = [&](int32_t result) {
    // All tables are closed even if one close fails. A close error is returned only when there was
    // no earlier error.
    for (FM_OPEN_FILE* t : opened) {
      const int32_t st = fm_datafile_close(ctx, t);
      if (st != 0 && result == 0) result = st;
    }
    return result;
  };
  // With a single change folding could alter nothing, so a second pass is not tried.
  const bool several = l.changes.size() >= 2;
  int32_t st = fm_trans(ctx, 1, 'R', 0);
  if (st != 0) return close_all(st);
  // Tells the end of the function whether a transaction is still open and needs a commit or a
  // rollback.
  bool began = true;
  monitor_code(1);

  std::vector<TEMP_REC*> temps;
  int32_t result = 0;
  bool restarted = false;
  for (std::size_t i = 0; i < l.changes.size(); ++i) {
    // A failure of the first of two passes is not the flush's: the folded
    // pass may still write everything. The last pass's is reported.
    const bool policy = !several || restarted;
    FM_DEFER_REC& c = *l.changes[i];
    if (c.state == DEFER_CANCELLED || c.state == DEFER_MERGED) continue;
    // An update without a changed field has nothing to write and is passed over.
    if (c.kind == DEFER_UPDATE && !any_changed(c)) continue;
    TEMP_REC* t = nullptr;
    for (TEMP_REC* x : temps)
      if (same_fields(*x, c)) t = x;
    st = 0;
    if (!t) {
      t = make_temp(ctx, c, policy, &st);
      // The record is stored even if its set-up failed, because the cleanup loop after the pass is
      // what frees it.
      temps.push_back(t);
    }
    if (st == 0) {
      fill_temp(*t, c);
      switch (c.kind) {
        case DEFER_INSERT: st = run(ctx, 'I', &t->rec, policy); break;
        case DEFER_UPDATE: st = run(ctx, 'U', &t->rec, policy); break;
        case DEFER_DELETE: st = c.position.size ? run(ctx, 'D', &t->rec, policy) : 0; break;
        default: st = 6;
      }
    }
    if (st == 0 && (c.kind == DEFER_INSERT || c.kind == DEFER_UPDATE) &&
        !VAL_BUF::equal(t->rec.position, c.new_position ? c.new_position : &c.position)) {
      // The record has its real position now; the later changes follow it,
      // and so does the task runtime.
      VAL_BUF was{};
      VAL_BUF::setup(&was, 0);
      // A copy of the old position is needed, because the loop below overwrites the very buffer it
      // came from while the task runtime must still be told both values.
      VAL_BUF::assign(&was, c.new_position ? c.new_position : &c.position);
      for (int32_t at = static_cast<int32_t>(i); at >= 0; at = l.changes[static_cast<std::size_t>(at)]->next) {
        FM_DEFER_REC& d = *l.changes[static_cast<std::size_t>(at)];
        if (!d.new_position) {
          // The real position is kept beside the original one instead of replacing it, so that a
          // rollback can return to the original and chain lookups still match.
          d.new_position = new VAL_BUF{};
          VAL_BUF::setup(d.new_position, t->rec.position->size);
        }
        VAL_BUF::assign(d.new_position, t->rec.position);
      }
      fm_services().task_pos_moved(ctx.owner, &was, t->rec.position, c.table);
      VAL_BUF::free(&was);
    }
    if (st == 0) continue;
    // A failure rolls the transaction back; with several changes the
    // chains are folded and the flush runs once more from the start.
    fm_trans(ctx, 7, 'R', 0);
    began = false;
    monitor_code(7);
    // Must come before the folding and the second pass: positions given out by the rolled-back
    // transaction no longer name any row.
    forget_new_positions(ctx, l);
    if (!several || restarted) {
      result = st;
      break;
    }
    restarted = true;
    fold_chains(l);
    monitor_code(4);
    st = fm_trans(ctx, 1, 'R', 0);
    if (st != 0) {
      result = st;
      break;
    }
    began = true;
    monitor_code(1);
    // The loop's increment wraps this value round to 0, so the second pass starts with the first
    // change.
    i = static_cast<std::size_t>(-1);
  }
  int32_t close_error = 0;
  // The records are released before the commit, so an error in releasing one can still roll the
  // transaction back.
  for (std::size_t i = temps.size(); i > 0; --i) free_temp(ctx, temps[i - 1], &close_error);
  if (began) {
    if (result == 0 && close_error == 0) {
      const int32_t cst = fm_trans(ctx, 6, 'R', 0);
      // A failed commit is followed by a rollback, and the commit's error is the one returned.
      if (cst != 0) {
        result = cst;
        fm_trans(ctx, 7, 'R', 0);
      }
    } else {
      fm_trans(ctx, 7, 'R', 0);
    }
  }
  if (result == 0) result = close_error;
  return close_all(result);
}

// ---- cursors reading through the list ----

namespace {

// Views are found by the address of the cursor's record, which must therefore stay the same
// between open and close.
FM_DEFER_VIEW* view_of(FM_DEFER& l, const FM_OPREC* rec) {
  for (FM_DEFER_VIEW* v : l.views)
    if (v->cursor == rec) return v;
  return nullptr;
}

// The cursor's key segments as (view field, descending).
std::vector<std::pair<int32_t, bool>> key_fields(const FM_OPREC* rec) {
  std::vector<std::pair<int32_t, bool>> out;
  const DSRC_DEF* d = rec->open_table ? rec->open_table->def : nullptr;
  // Without a usable key the list is empty, all rows then compare as equal, and pending entries
  // keep the order in which they were stored.
  if (!d || rec->key_index == 255 || !d->keys || rec->key_index >= d->key_count) return out;
  const KEY_DEF& k = d->keys[rec->key_index];
  for (int32_t i = 0; i < k.seg_count; ++i) {
    const int32_t si = k.first_seg + i;
    if (!d->segs || si < 0 || si >= d->seg_count) break;
    for (int32_t f = 0; f < rec->field_count; ++f)
      if ((rec->field_list ? rec->field_list[f] : f) == d->segs[si].field)
        out.emplace_back(f, (d->segs[si].flags & SEG_DESCENDING) != 0);
  }
  return out;
}

int compare_field(const FM_OPREC* rec, int32_t f, const uint8_t* a, const uint8_t* b) {
  const DSRC_DEF* d = rec->open_table->def;
  const int32_t idx = rec->field_list ? rec->field_list[f] : f;
  const FLD_DEF* fd = def_field(d, idx);
  char attr = fd ? fd->attribute : 'A';
  // Dates and times compare as numbers and memo text as characters. Character fields compare over
  // the slot's size, the others over one number.
  if (attr == 'D' || attr == 'T') attr = 'N';
  if (attr == 'M') attr = 'A';
  const int32_t len = attr == 'A' ? rec->slots[f].size : static_cast<int32_t>(sizeof(NUM_TYPE));
  return attr_value_compare(attr, len, a, b, 1);
}

// The values of a merged change laid out as the record's values area: into
// the record's own area with BLOBs copied whole and its NULL flags, into a
// scratch area for key comparisons without them.
void lay_out(const FM_OPREC* rec, const FM_DEFER_REC& c, uint8_t* values, bool blobs) {
  for (const FM_DEFER_FIELD& f : c.fields)
    for (int32_t i = 0; i < rec->field_count; ++i)
      if (view_index(rec, i) == f.index) {
        const int32_t n = std::min(f.size, rec->slots[i].size);
        // BLOBs are left out of scratch areas because those are dropped without releasing blocks;
        // a copy placed there would be lost.
        if (!blob_field(c.def, f.index, n))
          std::memcpy(values + rec->slots[i].offset, c.values.data() + f.offset, static_cast<std::size_t>(n));
        else if (blobs)
          blob_copy_into(values + rec->slots[i].offset, c.values.data() + f.offset);
        if (blobs && rec->nulls) rec->nulls[i] = f.is_null ? 1 : 0;
      }
}

// Key order of two values areas of the record: <0, 0, >0.
int key_order(const FM_OPREC* rec, const std::vector<std::pair<int32_t, bool>>& keys, const uint8_t* a,
              const uint8_t* b) {
  for (const auto& [f, descending] : keys) {
    const int r = compare_field(rec, f, a + rec->slots[f].offset, b + rec->slots[f].offset);
    // The first differing segment decides, and a descending one reverses the sign: 10 against 20
    // gives a negative result ascending and a positive one descending.
    if (r != 0) return descending ? -r : r;
  }
  return 0;
}

// Translates the view's field number into the definition's index before looking it up, since
// changes store definition indexes.
bool changes_field(const FM_DEFER_REC& c, const FM_OPREC* rec, int32_t view_field) {
  if (view_field < 0 || view_field >= rec->field_count) return false;
  const int32_t idx = view_index(rec, view_field);
  for (const FM_DEFER_FIELD& f : c.fields)
    if (f.index == idx && f.changed) return true;
  return false;
}

// The change moves its record in the cursor's view: it changes a field of
// the cursor's key, of its key bounds or of its range lists.
bool moves_record(const FM_DEFER_REC& c, const FM_OPREC* rec, const std::vector<std::pair<int32_t, bool>>& keys) {
  for (const auto& kf : keys)
    if (changes_field(c, rec, kf.first)) return true;
  for (int32_t i = 0; i < rec->seg_count && rec->segs; ++i)
    if (changes_field(c, rec, rec->segs[i].field)) return true;
  if (rec->range_active) {
    for (int32_t i = 0; i < rec->range_from_count && rec->range_from; ++i)
      if (changes_field(c, rec, rec->range_from[i].field)) return true;
    for (int32_t i = 0; i < rec->range_to_count && rec->range_to; ++i)
      if (changes_field(c, rec, rec->range_to[i].field)) return true;
  }
  return false;
}

// The values area lies within the cursor's key bounds (what the database's
// own rows are selected by) and passes its range lists.
bool values_in_view(FM_CTX& ctx, FM_OPREC* rec, uint8_t* values) {
  const DSRC_DEF* d = rec->open_table ? rec->open_table->def : nullptr;
  for (int32_t i = 0; i < rec->seg_count && rec->segs && rec->seg_values; ++i) {
    const FM_SEG_ITEM& it = rec->segs[i];
    if (it.field < 0 || it.field >= rec->field_count) continue;
    const FLD_DEF* f = def_field(d, view_index(rec, it.field));
    if (!f) continue;
    const uint8_t* v = values + rec->slots[it.field].offset;
    const FM_SEG_BUFS& b = rec->seg_values[i];
    const int cmp_low = it.low_kind && b.low ? compare_field(rec, it.field, v, b.low) : 0;
    // Kind 2 asks for equality with the low value, kind 1 makes it an inclusive lower bound, and
    // the high value is inclusive too. With bounds 10 and 20, the values 10 and 20 pass while 9
    // and 21 do not.
    if (it.low_kind == 2 && b.low && cmp_low != 0) return false;
    if (it.low_kind == 1 && b.low && cmp_low < 0) return false;
    if (it.high_flag == 1 && b.high && compare_field(rec, it.field, v, b.high) > 0) return false;
  }
  if (!rec->range_active) return true;
  // The range lists read the values laid out as the view's values area.
  uint8_t* own = rec->values;
  // The record's own area is exchanged for the duration of the filter call and must be put back
  // afterwards, or the cursor would keep pointing into a scratch buffer.
  rec->values = values;
  int stop = 0;
  const int accepted = range_filter(ctx, rec, &stop);
  rec->values = own;
  return accepted != 0;
}

void load_entry(FM_OPREC* rec, const FM_DEFER_REC& c) {
  lay_out(rec, c, rec->values, true);
  if (rec->position) VAL_BUF::assign(rec->position, &c.position);
  if (rec->converted && rec->field_count > 0) std::memset(rec->converted, 1, static_cast<std::size_t>(rec->field_count));
  // Marks the record as coming from the list, so a following defer_update or defer_delete works on
  // the pending change itself.
  rec->options.set_flag(OPT_DEFER_FROM_LIST);
}

// The held database row owns copies of its BLOB values.
void hold_row(FM_DEFER_VIEW* v, const FM_OPREC* rec) {
  // Keeps a fetched row aside while pending entries that sort before it are returned, since those
  // are loaded into the same record. Any row held earlier must have been released first.
  v->held = true;
  v->held_values.assign(static_cast<std::size_t>(rec->values_len), 0);
  rec_values_copy(rec, v->held_values.data(), rec->values);
  v->held_blobs.clear();
  const DSRC_DEF* def = rec->open_table ? rec->open_table->def : nullptr;
  // The BLOB offsets are noted so that the row can be released later without the cursor's record,
  // which may be gone by then.
  for (int32_t i = 0; i < rec->field_count; ++i)
    if (blob_field(def, view_index(rec, i), rec->slots[i].size)) v->held_blobs.push_back(rec->slots[i].offset);
  VAL_BUF::assign(&v->held_position, rec->position);
}

void unhold_row(FM_DEFER_VIEW* v) {
  for (const int32_t at : v->held_blobs) blob_release(v->held_values.data() + at);
  v->held_blobs.clear();
  v->held = false;
}

void free_view(FM_DEFER_VIEW* v) {
  unhold_row(v);
  // The entries are merged copies owned by the view; the changes in the list are not affected.
  for (FM_DEFER_REC* c : v->entries) {
    VAL_BUF::free(&c->position);
    delete c;
  }
  VAL_BUF::free(&v->held_position);
  delete v;
}

}  // namespace

// Builds the pending entries the cursor will return by itself: inserts, and updates that move
// their row within the view. Other updates are overlaid when defer_fetch reads the row. The
// entries are a snapshot; changes stored later do not join them.
int32_t defer_cursor_open(FM_DEFER& l, FM_OPREC* rec) {
  // A record opened again loses its earlier view first, so it has at most one.
  defer_cursor_close(l, rec);
  auto* v = new FM_DEFER_VIEW;
  v->cursor = rec;
  VAL_BUF::setup(&v->held_position, rec->position ? rec->position->size : 4);
  const auto keys = key_fields(rec);
  for (const FM_DEFER_REC* c : l.changes) {
    if (c->state != DEFER_FIRST || c->kind == DEFER_DELETE || !same_table(*c, rec->open_table)) continue;
    auto* merged = new FM_DEFER_REC;
    // A chain that ends in a delete gives 47 here and contributes no entry.
    if (collect(l, rec->open_table, &c->position, merged) != 0 ||
        (merged->kind == DEFER_UPDATE && !moves_record(*merged, rec, keys))) {
      delete merged;
      continue;
    }
    // Only records within the cursor's bounds and range join the view.
    std::vector<uint8_t> laid(static_cast<std::size_t>(rec->values_len), 0);
    lay_out(rec, *merged, laid.data(), false);
    if (!values_in_view(*l.owner, rec, laid.data())) {
      delete merged;
      continue;
    }
    VAL_BUF::setup(&merged->position, c->position.size);
    VAL_BUF::assign(&merged->position, &c->position);
    merged->table = c->table;
    merged->def = c->def;
    // Unchanged fields of an update come from the database row when it is read.
    v->entries.push_back(merged);
  }
  std::vector<uint8_t> a(static_cast<std::size_t>(rec->values_len), 0), b(a.size(), 0);
  // Fetching merges two sorted sequences, so the entries must be in the cursor's key order. The
  // stable sort keeps entries with equal keys in the order they were stored.
  std::stable_sort(v->entries.begin(), v->entries.end(), [&](const FM_DEFER_REC* x, const FM_DEFER_REC* y) {
    // The scratch areas are reused for each comparison and cleared first, because an entry need
    // not hold every field and would otherwise compare with leftovers of another.
    std::fill(a.begin(), a.end(), 0);
    std::fill(b.begin(), b.end(), 0);
    lay_out(rec, *x, a.data(), false);
    lay_out(rec, *y, b.data(), false);
    return key_order(rec, keys, a.data(), b.data()) < 0;
  });
  // The cursor's fetches read through the list from now on.
  rec->trans_slot = static_cast<int32_t>(l.views.size());
  l.views.push_back(v);
  return 0;
}

// Merges the database rows with the pending entries by key. With database keys 10 and 30 and a
// pending 20, the calls return 10, then 20 while 30 is held, then 30, and then 60 for the end.
int32_t defer_fetch(FM_DEFER& l, FM_OPREC* rec, DEFER_FETCH_FN fetch) {
  FM_DEFER_VIEW* v = view_of(l, rec);
  if (!v) return fetch ? fetch(*l.owner, rec) : 60;
  // Cleared for each fetch, so a database row is not mistaken for a list entry returned by the
  // call before.
  rec->options.reset_flag(OPT_DEFER_FROM_LIST);
  const auto keys = key_fields(rec);
  std::vector<uint8_t> pending(static_cast<std::size_t>(rec->values_len), 0);
  for (;;) {
    if (!v->held && !v->db_done) {
      const int32_t st = fetch ? fetch(*l.owner, rec) : 60;
      if (st == 60) {
        // Remembered in the view, so the database is not asked again while the remaining entries
        // are handed out.
        v->db_done = true;
      } else if (st != 0) {
        return st;
      } else {
        // A row with a pending change: overlaid, skipped when deleted or
        // when its key moved (the view returns it in its new place).
        bool skip = false;
        const int32_t first = first_of(l, rec->open_table, rec->position);
        if (first >= 0) {
          FM_DEFER_REC merged;
          const int32_t cst = collect(l, rec->open_table, rec->position, &merged);
          if (cst == 47) skip = true;
          if (cst == 0) {
            if (moves_record(merged, rec, keys)) skip = true;
            else lay_out(rec, merged, rec->values, true);
            rec->options.set_flag(OPT_DEFER_OVERLAID);
          }
        }
        // Goes back for the next database row; a deleted or moved row must not be held.
        if (skip) continue;
        hold_row(v, rec);
      }
    }
    if (v->next < static_cast<int32_t>(v->entries.size())) {
      const FM_DEFER_REC& e = *v->entries[static_cast<std::size_t>(v->next)];
      bool first = !v->held;
      if (v->held) {
        // The entry is compared on top of the held row's values, so key fields it lacks count as
        // equal. BLOB records in this scratch area are plain byte copies and are not released.
        std::memcpy(pending.data(), v->held_values.data(), pending.size());
        lay_out(rec, e, pending.data(), false);
        // The comparison is strict, so with equal keys the database row is returned before the
        // pending entry.
        first = key_order(rec, keys, pending.data(), v->held_values.data()) < 0;
      }
      if (first) {
        ++v->next;
        if (v->held) rec_values_copy(rec, rec->values, v->held_values.data());
        load_entry(rec, e);
        return 0;
      }
    }
    if (v->held) {
      // The record gets its own copies of the BLOB data before the held ones are released.
      rec_values_copy(rec, rec->values, v->held_values.data());
      if (rec->position) VAL_BUF::assign(rec->position, &v->held_position);
      unhold_row(v);
      return 0;
    }
    if (v->db_done) return 60;
  }
}

// Does nothing for a record without a view, which allows defer_cursor_open to call it
// unconditionally.
void defer_cursor_close(FM_DEFER& l, FM_OPREC* rec) {
  for (std::size_t i = 0; i < l.views.size(); ++i)
    if (l.views[i]->cursor == rec) {
      free_view(l.views[i]);
      l.views.erase(l.views.begin() + static_cast<std::ptrdiff_t>(i));
      rec->trans_slot = -1;
      return;
    }
}

// Views can be freed before the changes because their entries are independent copies. Table
// definitions must still exist, as deleting a change reads them to find its BLOBs. A null list is
// accepted.
void defer_free(FM_DEFER* l) {
  if (!l) return;
  // The cursors may be gone already: their records are not touched.
  for (FM_DEFER_VIEW* v : l->views) free_view(v);
  l->views.clear();
  for (FM_DEFER_REC* c : l->changes) {
    VAL_BUF::free(&c->position);
    if (c->new_position) {
      VAL_BUF::free(c->new_position);
      delete c->new_position;
    }
    delete c;
  }
  delete l;
}
