// The interface-A face of an interface-B gateway object: each slot lays
// out or finds the record buffers, moves the values and calls the DBMS's
// interface-B slot.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/def/stor_conv.h"
#include "fm/ibuf/ibuf.h"

namespace {

constexpr int32_t ST_CHANGED = 47;  // the record changed or is gone
constexpr int32_t ST_CHANGED_BY_OTHER = 6;
constexpr int32_t ST_END = 60;
constexpr int32_t ST_REPEAT = 21;
constexpr int32_t ST_NOT_SUPPORTED = 42;
constexpr int32_t ST_DBMS_FETCH = IBUF_FETCH_DBMS_ERROR;
// Counts the repeats after the first call, so a gateway that keeps answering 21 is called 101
// times before 21 goes back to the caller.
constexpr int32_t REPEAT_LIMIT = 100;

// What callers hold as a DB_GATEWAY. It carries only the context and the DBMS index; the working
// state is in the context's IBUF_TABLES, so one face serves every file and cursor of that DBMS.
struct FACE : DB_GATEWAY {
  FM_CTX* ctx;
  int32_t dbms;
};

// Valid only for objects made by ibuf_gateway; another DB_GATEWAY has no ctx or dbms behind it.
FACE* face(DB_GATEWAY* g) { return static_cast<FACE*>(g); }
// Looked up on each call, so the face holds no pointer to the DBMS's object that could go stale.
DB_GATEWAY* object(DB_GATEWAY* g) { return dbms_object(*face(g)->ctx, face(g)->dbms); }
const DB_GATEWAY_B* bslots(DB_GATEWAY* g) {
  DB_GATEWAY* o = object(g);
  return o ? gw_slots_b(o) : nullptr;
}
const DBMS_ENTRY* entry(DB_GATEWAY* g) { return dbms_entry(face(g)->dbms); }
IBUF_TABLES* tables(DB_GATEWAY* g) { return ibuf_tables(*face(g)->ctx); }

// An absent object or an empty slot answers 42 instead of being called, so a gateway need not fill
// every slot. The arguments are evaluated only when the slot exists.
#define B_CALL(g, slot, ...) \
  (bslots(g) && bslots(g)->slot ? bslots(g)->slot(object(g), __VA_ARGS__) : ST_NOT_SUPPORTED)

// A call repeated while the gateway answers 21.
template <class CALL>
int32_t repeated(CALL&& call) {
  int32_t r = call();
  for (int i = 0; r == ST_REPEAT && i < REPEAT_LIMIT; ++i) r = call();
  return r;
}

// The two rows a cursor operation works on. Either pointer can be null, so callers test the ones
// they use before going on.
struct BOUND {
  IBUF_FILE* file = nullptr;
  IBUF_CURSOR* k = nullptr;
};

BOUND bound(DB_GATEWAY* g, FM_CURSOR* cur) {
  IBUF_TABLES* t = tables(g);
  BOUND b;
  b.k = ibuf_cursor_of(t, cur);
  b.file = ibuf_file_of(t, cur->open_table);
  return b;
}

// Values into or out of the record buffer, through slot 20 when the DBMS
// converts each field, then slot 19 to finish. With null bytes, what goes
// in is not null, and a record coming out with a null segment of the
// cursor's key ends the read (60).
int32_t exchange(DB_GATEWAY* g, FM_CURSOR* cur, BOUND& b, int32_t direction, bool changed_only = false) {
  const DBMS_ENTRY* e = entry(g);
  // The null bytes are cleared before the values go in, and for changed fields only when
  // changed_only is set; the other fields keep the null state they had in the buffer.
  if (direction == IBUF_TO_RECORD) ibuf_nulls_in(*b.file, cur, changed_only);
  // A converting DBMS takes over the copying entirely, and the copy lists are not used on this
  // path.
  if ((e->capabilities & IBUF_CAP_CONVERT) && bslots(g)->field_convert) {
    const DSRC_DEF* def = cur->open_table->def;
    for (int32_t i = 0; i < cur->field_count && cur->values; ++i) {
      if (direction == IBUF_TO_RECORD && changed_only && cur->changed && !cur->changed[i]) continue;
      const int32_t pos = cur->field_list ? cur->field_list[i] : i;
      if (pos < 0 || pos >= def->field_count) continue;
      uint8_t* rec = b.file->record.data() + b.file->fields[pos].offset;
      uint8_t* val = cur->values + cur->field_ofs[i].offset;
      // The source comes before the destination in both calls, so the last two arguments trade
      // places with the direction.
      const int32_t r = direction == IBUF_TO_RECORD ? bslots(g)->field_convert(object(g), cur, pos, val, rec)
                                                    : bslots(g)->field_convert(object(g), cur, pos, rec, val);
      // The first failing field ends the exchange; fields before it have already been moved, and
      // the finishing slot is not called.
      if (r) return r;
    }
  } else {
    ibuf_move(*b.file, *b.k, cur, direction, changed_only, b.file);
  }
  // Null fields are blanked before the finishing slot runs, but the end of the read is reported
  // after it. An error from that slot therefore wins over the 60 for a null key segment.
  const bool key_null = direction == IBUF_FROM_RECORD && ibuf_nulls_out(*b.file, cur);
  const int32_t r = B_CALL(g, exchange, cur, direction);
  return r == 0 && key_null ? ST_END : r;
}

// ---- table operations ----

int32_t f_trans(DB_GATEWAY* g, int32_t letter, int32_t dbms) { return B_CALL(g, trans_step, letter, dbms); }
int32_t f_exists(DB_GATEWAY* g, DSRC_DEF* d, const char* name, const DB_DEF* db) {
  return B_CALL(g, table_exists, d, name, db);
}
int32_t f_rename(DB_GATEWAY* g, DSRC_DEF* d1, const char* n1, const DB_DEF* db1, DSRC_DEF* d2, const char* n2,
                 const DB_DEF* db2, int32_t, DSRC_DEF* const*, int32_t) {
  return B_CALL(g, table_rename, d1, n1, db1, d2, n2, db2);
}
int32_t f_pair(DB_GATEWAY* g, DSRC_DEF* d1, const char* n1, DSRC_DEF* d2, const DB_DEF* db, const char* n2) {
  return B_CALL(g, table_pair_op, d1, n1, d2, db, n2);
}
int32_t f_file_op(DB_GATEWAY* g, DSRC_DEF* d, const DB_DEF* db, const char* n, int32_t* result, char* text,
                  int32_t option) {
  return B_CALL(g, file_op, d, db, n, result, text, option);
}
int32_t f_delete(DB_GATEWAY* g, DSRC_DEF* d, const char* name, const DB_DEF* db) {
  return B_CALL(g, table_delete, d, name, db);
}
int32_t f_info(DB_GATEWAY* g, FM_OPEN_FILE* ofr, int32_t* result) { return B_CALL(g, table_info, ofr, result); }
int32_t f_db_op(DB_GATEWAY* g, const DB_DEF* db) { return B_CALL(g, db_op, db); }
int32_t f_error_text(DB_GATEWAY* g, const DB_DEF*, char* text512, int32_t option, int32_t* native) {
  // A missing slot or a null text becomes an empty string. The text is cut to 511 characters, so
  // text512 must have room for 512 bytes, and the result is 0 in either case.
  const char* t = bslots(g) && bslots(g)->error_text ? bslots(g)->error_text(object(g), nullptr, native, option) : "";
  std::snprintf(text512, 512, "%s", t ? t : "");
  return 0;
}

// ---- data files ----

int32_t f_datafile_open(DB_GATEWAY* g, FM_OPEN_FILE* ofr, const DB_DEF* db, const char* path, int32_t access,
                        int32_t share, int32_t mode, DSRC_DEF**) {
  IBUF_TABLES* t = tables(g);
  IBUF_FILE* f = ibuf_file_of(t, ofr);
  // A file that already has a row is being reopened: its layout and buffers stay, and only access,
  // share and mode are set anew.
  const bool fresh = f == nullptr;
  if (fresh) {
    auto it = std::find_if(t->files.begin(), t->files.end(), [](const IBUF_FILE& x) { return !x.in_use; });
    if (it == t->files.end()) {
      // Rows are added five at a time and the first new one is taken: growing from 5 to 10 rows
      // gives index 5. The other four wait for later opens.
      t->files.resize(t->files.size() + 5);
      it = t->files.end() - 5;
    }
    f = &*it;
    *f = IBUF_FILE{};
    f->in_use = 1;
    f->ofr = ofr;
    // The row is laid out before the slot is called, so its buffers and lengths are in place while
    // the DBMS opens the file.
    ibuf_layout(ofr->def, entry(g), f);
    VAL_BUF::setup(&f->position, static_cast<uint32_t>(dsrc_def_position_len(ofr->def)));
  }
  f->access = static_cast<uint8_t>(access);
  f->share = static_cast<uint8_t>(share);
  f->mode = static_cast<uint8_t>(mode);
  const int32_t r = B_CALL(g, datafile_open, ofr, db, path, access, share, mode);
  // Only a first open is undone on failure. A failed reopen leaves the row, since cursors may
  // still refer to it.
  if (r != 0 && fresh) {
    VAL_BUF::free(&f->position);
    *f = IBUF_FILE{};
  }
  if (r == 0 && !fresh && !(entry(g)->capabilities & IBUF_CAP_BEFORE)) {
    // A reopen: the cursors of the file follow its layout again.
    for (IBUF_CURSOR& k : t->cursors)
      if (k.in_use && k.cur->open_table == ofr) ibuf_copy_lists(k.cur, *f, entry(g), &k);
  }
  return r;
}

// The slot runs while the row still exists, and the row is then given up even if the slot reports
// an error, provided no cursor is open on the file.
int32_t f_datafile_close(DB_GATEWAY* g, FM_OPEN_FILE* ofr) {
  IBUF_TABLES* t = tables(g);
  const int32_t r = B_CALL(g, datafile_close, ofr);
  IBUF_FILE* f = ibuf_file_of(t, ofr);
  if (!f) return r;
  // A close inside a reopen keeps the row for the cursors still open on it.
  const bool used = std::any_of(t->cursors.begin(), t->cursors.end(),
                                [&](const IBUF_CURSOR& k) { return k.in_use && k.cur->open_table == ofr; });
  if (!used) {
    VAL_BUF::free(&f->position);
    *f = IBUF_FILE{};
  }
  return r;
}

// ---- tables and cursors ----

int32_t f_table_open(DB_GATEWAY* g, FM_CURSOR* cur, const DB_DEF*) {
  // Interface B runs no statements: a statement's rows are refused.
  if (cur->sql_text) return 42;
  IBUF_TABLES* t = tables(g);
  // The data file has to be opened first, because its row holds the layout the cursor works with.
  if (!ibuf_file_of(t, cur->open_table)) return 15;
  auto it = std::find_if(t->cursors.begin(), t->cursors.end(), [](const IBUF_CURSOR& x) { return !x.in_use; });
  if (it == t->cursors.end()) {
    t->cursors.emplace_back();
    it = t->cursors.end() - 1;
  }
  IBUF_CURSOR& k = *it;
  k = IBUF_CURSOR{};
  k.in_use = 1;
  k.cur = cur;
  const DSRC_DEF* def = cur->open_table->def;
  // Collects the definition positions the cursor leaves out; f_insert gives them their defaults.
  // With four fields and a field list of 2 and 0, these are 1 and 3.
  for (int32_t pos = 0; pos < def->field_count; ++pos) {
    bool selected = false;
    for (int32_t i = 0; i < cur->field_count && !selected; ++i) selected = (cur->field_list ? cur->field_list[i] : i) == pos;
    if (!selected) k.unselected.push_back(pos);
  }
  const uint32_t n = static_cast<uint32_t>(dsrc_def_position_len(def));
  // Both position buffers are set up before the slot runs, and must be released again if it fails,
  // before the row is reset.
  VAL_BUF::setup(&k.current, n);
  VAL_BUF::setup(&k.last, n);
  const int32_t r = B_CALL(g, table_open, cur);
  if (r != 0) {
    VAL_BUF::free(&k.current);
    VAL_BUF::free(&k.last);
    k = IBUF_CURSOR{};
  }
  return r;
}

// The row is released whatever the slot answers. Afterwards only free rows at the end are dropped,
// so rows still in use keep their index.
int32_t f_table_close(DB_GATEWAY* g, FM_CURSOR* cur) {
  IBUF_TABLES* t = tables(g);
  const int32_t r = B_CALL(g, table_close, cur);
  IBUF_CURSOR* k = ibuf_cursor_of(t, cur);
  if (k) {
    VAL_BUF::free(&k->current);
    VAL_BUF::free(&k->last);
    *k = IBUF_CURSOR{};
  }
  while (!t->cursors.empty() && !t->cursors.back().in_use) t->cursors.pop_back();
  return r;
}

// Builds the copy lists that exchange uses when the DBMS does not convert fields itself. It needs
// the rows made by f_datafile_open and f_table_open.
int32_t f_define(DB_GATEWAY* g, FM_CURSOR* cur) {
  BOUND b = bound(g, cur);
  if (!b.k || !b.file) return 15;
  ibuf_copy_lists(cur, *b.file, entry(g), b.k);
  return 0;
}

// Nothing to free here: the copy lists live in the cursor's row until the next define or the close
// of the table.
int32_t f_release(DB_GATEWAY*, FM_CURSOR*) { return 0; }

int32_t f_open(DB_GATEWAY* g, FM_CURSOR* cur) {
  BOUND b = bound(g, cur);
  if (!b.k) return 15;
  // State 0 makes the next f_fetch choose a starting step. No slot is called here, so an error in
  // starting the read appears only at that fetch.
  b.k->fetch_state[0] = 0;
  b.k->current.is_null = 1;
  return 0;
}

int32_t f_close(DB_GATEWAY* g, FM_CURSOR* cur) {
  BOUND b = bound(g, cur);
  if (b.k) b.k->fetch_state[0] = 0;
  return B_CALL(g, cursor_close, cur);
}

// The key buffer of a range start: a count of leading key segments whose
// lower bound the cursor gives, then their stored bounds.
void key_start(const FM_CURSOR* cur, IBUF_FILE& f, const DBMS_ENTRY* e) {
  // The buffer is empty when the DBMS did not ask for one in its capabilities.
  if (f.key.empty()) return;
  // Clears bounds left from an earlier range; the part of the buffer that is not given stays 0.
  std::fill(f.key.begin(), f.key.end(), 0);
  const DSRC_DEF* def = cur->open_table->def;
  if (cur->key_index == 255 || cur->key_index >= def->key_count || !cur->seg_values) return;
  const KEY_DEF& key = def->keys[cur->key_index];
  const int32_t extra = e->storage_desc_b ? e->storage_desc_b[IBUF_DESC_KEY_EXTRA] : 0;
  // Segment bounds start behind the extra bytes. With one extra byte and lower bounds of 4 and 2
  // bytes, they go to offsets 1 and 5, and byte 0 receives the count 2.
  int32_t at = extra, given = 0;
  for (int32_t s = 0; s < key.seg_count; ++s) {
    const KEY_SEG& seg = def->segs[key.first_seg + s];
    if (seg.flags & 0x1) break;  // a descending segment starts no range
    const FM_SEG_BUFS* low = nullptr;
    int32_t len = 0;
    for (int32_t i = 0; i < cur->seg_count && !low; ++i) {
      const FM_SEG_ITEM& it = cur->segs[i];
      if (it.field < 0 || it.field >= cur->field_count || !it.low_kind) continue;
      // A segment item names a field by its place in the cursor, a key segment by its place in the
      // definition, so the item is mapped before the two are compared.
      if ((cur->field_list ? cur->field_list[it.field] : it.field) != seg.field) continue;
      if (cur->seg_values[i].low && !cur->seg_values[i].flags[RANGE_LOW_NULL]) {
        low = &cur->seg_values[i];
        len = cur->field_ofs[it.field].length;
      }
    }
    // The start must be an unbroken run of leading segments, so the first one without a usable
    // bound ends it, even if later segments have one. A bound that would not fit the buffer ends
    // it too.
    if (!low || at + len > static_cast<int32_t>(f.key.size())) break;
    std::memcpy(f.key.data() + at, low->low, static_cast<std::size_t>(len));
    at += len;
    ++given;
  }
  if (extra > 0) f.key[0] = static_cast<uint8_t>(given);
}

// Whether the cursor's current values lie within its segment bounds; *stop
// when a bound on the key's leading segment is passed.
bool within(const FM_CURSOR* cur, int* stop, bool back) {
  *stop = 0;
  const DSRC_DEF* def = cur->open_table->def;
  if (!cur->seg_values) return true;
  // Stays -1 when no key is used. No field then counts as leading, and a value outside its bounds
  // only passes the record over, because physical order says nothing about what follows.
  int32_t leading = -1;
  bool descending = false;
  if (cur->key_index != 255 && cur->key_index < def->key_count && def->keys[cur->key_index].seg_count > 0) {
    const KEY_SEG& s0 = def->segs[def->keys[cur->key_index].first_seg];
    leading = s0.field;
    descending = (s0.flags & 0x1) != 0;
  }
  STOR_CONV& conv = stor_conv_thread();
  for (int32_t i = 0; i < cur->seg_count; ++i) {
    const FM_SEG_ITEM& it = cur->segs[i];
    if (it.field < 0 || it.field >= cur->field_count) continue;
    const int32_t pos = cur->field_list ? cur->field_list[it.field] : it.field;
    if (pos < 0 || pos >= def->field_count) continue;
    const FLD_DEF* f = def->fields + pos;
    // Dates and times are compared as numbers and memos as text; values and bounds are first
    // converted out of their stored form.
    const char a = f->attribute == 'D' || f->attribute == 'T' ? 'N' : (f->attribute == 'M' ? 'A' : f->attribute);
    if (a != 'A' && a != 'N' && a != 'B') continue;
    const int32_t len = a == 'A' ? f->length : static_cast<int32_t>(sizeof(NUM_TYPE));
    uint8_t v[512], bnd[512];
    if (len > 512 || fld_def_stored_len(f) > 512) continue;
    fld_from_storage(conv, f, cur->values + cur->field_ofs[it.field].offset, v);
    const FM_SEG_BUFS& b = cur->seg_values[i];
    const bool on_leading = pos == leading;
    // No value is NULL here: a null bound leaves its side free, and an
    // item whose bounds are both null (or an equal null one) takes nothing.
    const bool low_null = it.low_kind && b.low && b.flags[RANGE_LOW_NULL];
    // With low_kind 2 the one low value serves as both bounds, so its null state counts for both
    // sides.
    const bool high_null = it.low_kind == 2 ? low_null : it.high_flag && b.high && b.flags[RANGE_HIGH_NULL];
    if (low_null && high_null) {
      *stop = 1;
      return false;
    }
    if (it.low_kind && b.low && !low_null) {
      fld_from_storage(conv, f, b.low, bnd);
      if (attr_value_compare(a, len, v, bnd, 1) < 0) {
        // Below the lower bound the read ends only if values are falling: backward on an ascending
        // key or forward on a descending one. For the range 10 to 20 on an ascending key, a 9 is
        // skipped going forward and ends the read going backward.
        if (on_leading && descending != back) *stop = 1;
        return false;
      }
    }
    const uint8_t* hi = it.low_kind == 2 ? b.low : (it.high_flag ? b.high : nullptr);
    if (hi && !high_null) {
      fld_from_storage(conv, f, hi, bnd);
      if (attr_value_compare(a, len, v, bnd, 1) > 0) {
        // The mirror case: above the upper bound the read ends if values are rising. For the range
        // 10 to 20 on an ascending key, a 21 ends a forward read and is skipped by a backward one.
        if (on_leading && descending == back) *stop = 1;
        return false;
      }
    }
  }
  return true;
}

int32_t fetch_error(DB_GATEWAY* g) { return ibuf_fetch_error(face(g)->dbms, face(g)->ctx->error_words[0]); }

int32_t f_fetch(DB_GATEWAY* g, FM_CURSOR* cur) {
  BOUND b = bound(g, cur);
  if (!b.k || !b.file) return ST_END;
  const bool keyed = cur->key_index != 255;
  // A backward cursor reads the same order from its end; one with a start
  // position reads from that record on in its direction.
  const bool back = cur->options.is_flag_set(CUR_8);
  // One turn per record: step, move the values out, then test them against the bounds. The order
  // matters, because within reads the cursor's values and not the record buffer.
  for (;;) {
    int32_t code;
    if (b.k->fetch_state[0] == 0) {
      // A start position takes precedence over the key range; the range still applies, through
      // within, to each record read.
      if (cur->options.is_flag_set(CUR_START_POS) && !cur->start_position.is_null) {
        code = IBUF_STEP_FROM;
      } else if (back) {
        code = keyed ? IBUF_STEP_LAST : IBUF_STEP_PHYS_LAST;
      } else {
        // The key buffer must be filled before the starting step is called, since it carries the
        // lower bounds of the range. A read without a key only has it cleared.
        key_start(cur, *b.file, entry(g));
        code = keyed ? IBUF_STEP_START : IBUF_STEP_PHYS_FIRST;
      }
      // Set before the step is called, so a fetch after a failed first step moves on instead of
      // starting again; only f_open and f_close set it back to 0.
      b.k->fetch_state[0] = 1;
    } else if (back) {
      code = keyed ? IBUF_STEP_PREV : IBUF_STEP_PHYS_PREV;
    } else {
      code = keyed ? IBUF_STEP_NEXT : IBUF_STEP_PHYS_NEXT;
    }
    const int32_t r = B_CALL(g, read_step, cur, code);
    if (r == ST_DBMS_FETCH) return fetch_error(g);
    // Both 0 and 1 mean that a record was read, and the code is passed on to the caller. Only
    // after 0 is a lock released when the record is skipped.
    if (r != 0 && r != 1) return r;
    const int32_t x = exchange(g, cur, b, IBUF_FROM_RECORD);
    if (x) return x;
    // The previous position must be saved before the new one overwrites it. Skipped records count
    // as well, so last may be a record the caller never saw.
    VAL_BUF::assign(&b.k->last, &b.k->current);
    if (cur->position) VAL_BUF::assign(&b.k->current, cur->position);
    int stop = 0;
    if (within(cur, &stop, back)) return r;
    // Passed over: a lock taken on it goes again.
    if (r == 0 && cur->options.is_flag_set(CUR_LOCK)) B_CALL(g, cursor_step, cur);
    // Tested after the unlock, so the record that ends the range does not stay locked.
    if (stop) return ST_END;
  }
}

// The record at the cursor's position (with the cursor's lock bit).
int32_t f_read_at(DB_GATEWAY* g, FM_CURSOR* cur) {
  // Serves both the fetch_step and the get_again slot. It applies no segment bounds and leaves
  // fetch_state alone, so a read by position does not disturb a running range.
  BOUND b = bound(g, cur);
  if (!b.k || !b.file) return ST_END;
  const int32_t r = B_CALL(g, fetch, cur, cur->options.is_flag_set(CUR_LOCK) ? 1 : 0);
  if (r != 0 && r != 1) return r;
  const int32_t x = exchange(g, cur, b, IBUF_FROM_RECORD);
  return x ? x : r;
}

int32_t f_unlock(DB_GATEWAY* g, FM_CURSOR* cur) { return B_CALL(g, cursor_step, cur); }

// The BLOB read: each BLOB field's descriptor as the DBMS left it in the
// record buffer of the last record read (its data the DBMS's, valid until
// the cursor's next read) goes to the cursor's values.
int32_t f_blob_read(DB_GATEWAY* g, FM_CURSOR* cur) {
  BOUND b = bound(g, cur);
  if (!b.k || !b.file || !cur->values) return 0;
  // The other entries are left alone, so only the BLOB descriptors in the cursor's values are
  // refreshed. The range test leaves out a descriptor that would reach past the record buffer.
  for (const IBUF_COPY& c : b.k->fixed)
    if (c.blob && c.dst >= 0 && c.dst + c.len <= static_cast<int32_t>(b.file->record.size()))
      std::memcpy(cur->values + c.src, b.file->record.data() + c.dst, static_cast<std::size_t>(c.len));
  return 0;
}

// ---- writes ----

// A write at the cursor's position: the stored record is read again first
// (47 when it is gone), so what the cursor does not change stays; then the
// changed values go in (update only) and the slot runs, repeated on 21.
int32_t write_at(DB_GATEWAY* g, FM_CURSOR* cur, bool update) {
  BOUND b = bound(g, cur);
  if (!b.k || !b.file) return 15;
  // The change check reads the record again under lock.
  const bool check = cur->before && (cur->check_letter == 'S' || cur->check_letter == 'U' || cur->check_letter == 'T');
  const bool was_locked = cur->options.is_flag_set(CUR_LOCK);
  // The lock option is borrowed for the reread only and put back right after it, so the cursor's
  // own setting survives on every path.
  if (check) cur->options.set_flag(CUR_LOCK);
  int32_t r = B_CALL(g, reread, cur);
  // Remembers that this call took the lock. A lock the cursor asked for itself is not released
  // here.
  const bool locked_here = check && !was_locked && r == 0;
  if (check && !was_locked) cur->options.reset_flag(CUR_LOCK);
  auto unlock = [&] {
    if (locked_here) B_CALL(g, cursor_step, cur);
  };
  // A record that is gone counts as changed by another user if the check was requested; otherwise
  // the plain 47 is returned.
  if (r == ST_END) return check ? ST_CHANGED_BY_OTHER : ST_CHANGED;
  if (r != 0) return r;
  if (check && cur->values && cur->rec_len > 0) {
    // The record read again, as the cursor's values, against the values
    // read before; the caller's values are put back over it.
    const std::vector<uint8_t> saved(cur->values, cur->values + cur->rec_len);
    // Overwrites the caller's values with the stored ones, which is why they were saved first.
    // Each path below puts back at least the values the caller changed.
    r = exchange(g, cur, b, IBUF_FROM_RECORD);
    std::vector<uint8_t> nulls(static_cast<std::size_t>(std::max<int32_t>(cur->field_count, 1)), 0);
    const DSRC_DEF* def = cur->open_table->def;
    for (int32_t i = 0; i < cur->field_count; ++i) {
      const int32_t pos = cur->field_list ? cur->field_list[i] : i;
      // The file's null bytes go by definition position, while the check wants them in the
      // cursor's field order.
      nulls[static_cast<std::size_t>(i)] = pos >= 0 && pos < def->field_count && ibuf_null_get(*b.file, pos) ? 1 : 0;
    }
    // A 60 from the exchange only says that a key segment is null; the values have been moved, so
    // the comparison still runs. Other errors are returned as they are.
    const int32_t changed = r == 0 || r == ST_END ? ibuf_changed_by_other(cur, cur->values, nulls.data()) : r;
    if (changed != 0) {
      std::memcpy(cur->values, saved.data(), saved.size());
      unlock();
      return changed;
    }
    // Fields the caller did not change keep what the read found.
    for (int32_t i = 0; i < cur->field_count; ++i)
      if (!cur->changed || cur->changed[i])
        std::memcpy(cur->values + cur->field_ofs[i].offset, saved.data() + cur->field_ofs[i].offset,
                    static_cast<std::size_t>(cur->field_ofs[i].length));
  }
  // Only changed fields go over the record just reread, so in an update of one field out of three
  // the other two are written back as they were found. A removal needs no values and skips this.
  if (update && (r = exchange(g, cur, b, IBUF_TO_RECORD, true)) != 0) {
    unlock();
    return r;
  }
  // The lock taken for the check is held until the slot has finished, so the record stays locked
  // between the comparison and the write.
  r = repeated([&] { return update ? B_CALL(g, update, cur) : B_CALL(g, remove, cur); });
  unlock();
  return r;
}

int32_t f_update(DB_GATEWAY* g, FM_CURSOR* cur) { return write_at(g, cur, true); }
int32_t f_remove(DB_GATEWAY* g, FM_CURSOR* cur) { return write_at(g, cur, false); }

int32_t f_insert(DB_GATEWAY* g, FM_CURSOR* cur) {
  BOUND b = bound(g, cur);
  if (!b.k || !b.file) return 15;
  IBUF_FILE& f = *b.file;
  const DBMS_ENTRY* e = entry(g);
  const DSRC_DEF* def = cur->open_table->def;
  // Fills the record proper and stops at rec_len; the null bytes behind it are set field by field
  // below and in exchange.
  std::fill(f.record.begin(), f.record.begin() + f.rec_len, e->storage_desc_b ? e->storage_desc_b[IBUF_DESC_FILL] : 0);
  STOR_CONV& conv = stor_conv_thread();
  // Defaults go only to fields the cursor does not select. The selected ones follow in exchange,
  // which also marks them as not null.
  for (int32_t pos : b.k->unselected) {
    const FLD_DEF* fd = def->fields + pos;
    // An unselected BLOB has no default: its descriptor is zeroed and its null byte set.
    if (fd->storage == STOR_BLOB) {
      std::memset(f.record.data() + f.fields[pos].offset, 0, static_cast<std::size_t>(f.fields[pos].length));
      ibuf_null_set(f, pos, true);
      continue;
    }
    // One size serves both the value and its stored form: the stored length but at least 32, plus
    // 64 spare bytes. A 4-byte field gets 96.
    std::vector<uint8_t> v(static_cast<std::size_t>(std::max<int32_t>(fld_def_stored_len(fd), 32) + 64), 0);
    std::vector<uint8_t> s(v.size(), 0);
    int32_t is_null = 0;
    fld_default_value(conv, def, pos, v.data(), fd->length, &is_null);
    // A null default still needs valid bytes in the record, so the empty stored form is written
    // beside the null byte.
    if (is_null)
      fld_blank_storage(fd, s.data());
    else
      fld_to_storage(conv, fd, s.data(), v.data());
    ibuf_null_set(f, pos, is_null != 0);
    std::memcpy(f.record.data() + f.fields[pos].offset, s.data(),
                static_cast<std::size_t>(std::min<int32_t>(f.fields[pos].length, static_cast<int32_t>(s.size()))));
  }
  int32_t r = exchange(g, cur, b, IBUF_TO_RECORD);
  if (r) return r;
  // With this capability the variable part is kept over the call and copied back whatever the slot
  // returns, so the buffer afterwards holds the values as they were laid out, even if the DBMS
  // rewrote that region.
  if (f.var_flag && f.var_total > 0)
    std::memcpy(f.var_save.data(), f.record.data() + f.var_start, static_cast<std::size_t>(f.var_total));
  r = repeated([&] { return B_CALL(g, insert, cur); });
  if (f.var_flag && f.var_total > 0)
    std::memcpy(f.record.data() + f.var_start, f.var_save.data(), static_cast<std::size_t>(f.var_total));
  return r;
}

// One table shared by the faces of every context and DBMS; what differs is held in FACE. Slots not
// assigned here stay null.
const DB_GATEWAY_A g_face_slots = [] {
  DB_GATEWAY_A s{};
  s.trans_step = f_trans;
  s.table_exists = f_exists;
  s.table_rename = f_rename;
  s.table_pair_op = f_pair;
  s.file_op = f_file_op;
  s.table_delete = f_delete;
  s.table_info = f_info;
  s.datafile_open = f_datafile_open;
  s.datafile_close = f_datafile_close;
  s.table_open = f_table_open;
  s.table_close = f_table_close;
  s.cursor_define = f_define;
  s.cursor_release = f_release;
  s.cursor_open = f_open;
  s.cursor_close = f_close;
  s.fetch = f_fetch;
  s.fetch_step = f_read_at;
  s.get_again = f_read_at;
  s.update = f_update;
  s.remove = f_remove;
  s.insert = f_insert;
  s.fetch_step2 = f_unlock;
  s.cursor_op = f_blob_read;
  s.error_text = f_error_text;
  s.db_op = f_db_op;
  return s;
}();

}  // namespace

// The tables belong to the context and are released only by ibuf_ctx_free.
IBUF_TABLES* ibuf_tables(FM_CTX& ctx) {
  if (!ctx.b_files) ctx.b_files = new IBUF_TABLES;
  return static_cast<IBUF_TABLES*>(ctx.b_files);
}

DB_GATEWAY* ibuf_gateway(FM_CTX& ctx, int32_t dbms) {
  // The DBMS object is checked on every call, so a face made earlier is not handed out once the
  // object is gone.
  if (dbms < 0 || dbms >= DBMS_COUNT || !dbms_object(ctx, dbms)) return nullptr;
  IBUF_TABLES* t = ibuf_tables(ctx);
  if (!t->faces[dbms]) {
    FACE* f = new FACE;
    f->slots = &g_face_slots;
    f->ctx = &ctx;
    f->dbms = dbms;
    t->faces[dbms] = f;
  }
  return t->faces[dbms];
}

// Position buffers are released one by one before the tables are deleted. Clearing b_files makes a
// second call harmless and lets a later ibuf_tables start afresh.
void ibuf_ctx_free(FM_CTX& ctx) {
  IBUF_TABLES* t = static_cast<IBUF_TABLES*>(ctx.b_files);
  if (!t) return;
  for (IBUF_FILE& f : t->files) VAL_BUF::free(&f.position);
  for (IBUF_CURSOR& k : t->cursors) {
    VAL_BUF::free(&k.current);
    VAL_BUF::free(&k.last);
  }
  // Deleted as FACE, the type they were created with; deleting null entries of DBMSs never used
  // has no effect.
  for (DB_GATEWAY* g : t->faces) delete static_cast<FACE*>(g);
  delete t;
  ctx.b_files = nullptr;
}
