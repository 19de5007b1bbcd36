// The table sort of a task's view.
#include "rt/view/sort_table.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/core/memory.h"
#include "base/value/num.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/cycle/table_ops.h"
#include "fm/def/key_flags.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "rt/view/temp_tables.h"
#include "rt/view/task_view.h"

namespace {

// Only differences between two readings are used, so the clock's starting point does not matter.
// The environment's own clock, when set, takes precedence.
int64_t ticks(const SORT_ENV& e) {
  if (e.ticks_ms) return e.ticks_ms();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A property the lookup does not find is passed over without an error.
void prop_int(FLD_DEF* f, int32_t id, int32_t v) {
  if (PROP_ENTRY* p = f->props->PropById(id, false)) p->SetInt(v, f->props);
}

// The position column: the tag and the data bytes as hex digits, so that
// any position survives a text column of any DBMS.
int32_t pos_column_len(uint32_t size) { return static_cast<int32_t>(8 + 2 * size); }

// A position shorter than size is filled up with zero bytes, so equal positions give equal text
// over the full column. With size 4 the text is 16 characters: tag 0x1F gives 0000001F, then 8
// digits of data. No terminator is written.
void pos_write(const VAL_BUF& pos, uint32_t size, uint8_t* out) {
  static const char hex[] = "0123456789ABCDEF";
  char* o = reinterpret_cast<char*>(out);
  const uint32_t tag = static_cast<uint32_t>(pos.tag);
  for (int i = 0; i < 8; ++i) o[i] = hex[(tag >> (28 - 4 * i)) & 0xF];
  const uint8_t* d = pos.data();
  for (uint32_t i = 0; i < size; ++i) {
    const uint8_t b = i < pos.size ? d[i] : 0;
    o[8 + 2 * i] = hex[b >> 4];
    o[9 + 2 * i] = hex[b & 0xF];
  }
}

// Only the capital digits that pos_write produces are accepted; other characters, blanks included,
// give -1.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reverse of pos_write. On a bad digit it returns false with the tag and null flag untouched,
// but the buffer may already be resized and partly overwritten, so the caller must not use the
// position then.
bool pos_read(const uint8_t* in, uint32_t size, VAL_BUF* pos) {
  const char* s = reinterpret_cast<const char*>(in);
  uint32_t tag = 0;
  for (int i = 0; i < 8; ++i) {
    const int n = nibble(s[i]);
    if (n < 0) return false;
    tag = (tag << 4) | static_cast<uint32_t>(n);
  }
  if (pos->size != size) {
    VAL_BUF::free(pos);
    VAL_BUF::setup(pos, size);
  }
  uint8_t* d = pos->data();
  for (uint32_t i = 0; i < size; ++i) {
    const int h = nibble(s[8 + 2 * i]), l = nibble(s[9 + 2 * i]);
    if (h < 0 || l < 0) return false;
    d[i] = static_cast<uint8_t>(h << 4 | l);
  }
  pos->tag = static_cast<int32_t>(tag);
  pos->is_null = 0;
  return true;
}

// A record built over the table (rec_view_init) and its buffers released.
void oprec_release(FM_OPREC* rec, VAL_BUF* position) {
  keyseg_bufs_free(rec);
  mem_release(rec->segs);
  rec_layout_free(rec);
  VAL_BUF::free(position);
  VAL_BUF::free(&rec->start_position);
  for (VAL_BUF& v : rec->lock_positions) VAL_BUF::free(&v);
}

}  // namespace

// This releases memory only. Cursors and the temporary table are ended by drop, which has to run
// first, while the records and the definition still exist.
SORT_TABLE::~SORT_TABLE() {
  if (rec_built_) oprec_release(&rec_, &rec_pos_);
  if (loc_built_) oprec_release(&loc_, &loc_pos_);
  if (def_built_) dsrc_def_free(&def_, 0);
  mem_release(ofr_.phys_name);
  mem_release(ofr_.dsrc_name);
}

// The definition: column 1 the main record's position, then one column per
// sort segment (a copy of the field's definition), then the row's number in
// the order of the fill; key 1 on the sort columns in sort-list order, then
// that number (rows of equal values stay in the view's order).
int32_t SORT_TABLE::build(TASK_VIEW& v, const std::vector<SORT_SEG>& segs) {
  segs_ = segs;
  const int32_t n = static_cast<int32_t>(segs.size());
  // The probe serves only to learn which DBMS the database name leads to; it is freed before the
  // real definition is allocated.
  DSRC_DEF* probe = dsrc_temp_for_name(*env_.fm, env_.database.c_str());
  if (!probe) return SORT_NO_TABLE;
  const uint8_t dbms = probe->dbms;
  dsrc_temp_free(probe);
  if (!dbms) return SORT_NO_TABLE;
  // With two sort segments there are four columns: 0 the position, 1 and 2 the sort values, 3 the
  // row number. The key then has three segments, on columns 1, 2 and 3.
  def_.field_count = n + 2;
  def_.key_count = 1;
  def_.seg_count = n + 1;
  def_.position_key = DSRC_NO_POSITION_KEY;
  dsrc_def_alloc(&def_);
  def_built_ = true;
  def_.dbms = dbms;
  dsrc_def_text_set("SRT=Y", 5, &def_, 0, DSRC_TEXT_OPTIONS);
  dsrc_def_text_set(env_.database.data(), static_cast<int32_t>(env_.database.size()), &def_, 0, DSRC_TEXT_DATABASE);
  // This size sets the width of the position column and is used for every later read and write of
  // it, so it must not change while the table lives.
  pos_size_ = v.position.size ? v.position.size : VAL_BUF_INLINE;
  FLD_DEF* f = &def_.fields[0];
  fld_def_free(f);
  fld_def_init(f, 'A');
  prop_int(f, PROP_TYPE_STORAGE, 1);
  prop_int(f, PROP_TYPE_LENGTH, pos_column_len(pos_size_));
  fld_def_set_name(f, "QPOS");
  for (int32_t i = 0; i < n; ++i) {
    const FLD_DEF* src = v.field_def(segs[static_cast<std::size_t>(i)].field);
    if (!src) return SORT_NO_TABLE;
    FLD_DEF* c = &def_.fields[i + 1];
    fld_def_free(c);
    fld_def_copy(c, src);
    char name[16];
    std::snprintf(name, sizeof name, "QSRT%d", static_cast<int>(i + 1));
    fld_def_set_name(c, name);
    prop_int(c, PROP_TYPE_MODIFIABLE, 1);
  }
  // The last column numbers the rows in the order the view gave them.
  FLD_DEF* q = &def_.fields[n + 1];
  fld_def_free(q);
  fld_def_init(q, 'N');
  prop_int(q, PROP_TYPE_STORAGE, 4);
  prop_int(q, PROP_TYPE_LENGTH, 4);
  prop_int(q, PROP_TYPE_WHOLE, 9);
  fld_def_set_name(q, "QSEQ");
  def_.keys[0].first_seg = 0;
  def_.keys[0].seg_count = static_cast<int16_t>(n + 1);
  def_.keys[0].flags = KEY_ALLOWS_DUPLICATES;
  for (int32_t i = 0; i < n; ++i) {
    def_.segs[i].field = i + 1;
    def_.segs[i].flags = segs[static_cast<std::size_t>(i)].flags & SORT_DESCENDING ? SEG_DESCENDING : 0;
  }
  def_.segs[n].field = n + 1;
  ofr_.def = &def_;
  ofr_.slot = -1;
  return 0;
}

// The buffer must have the column layout of rec_; loc_values_ qualifies because both records are
// built from the same field list. The copy is limited to the smaller of the slot and the number.
void SORT_TABLE::seq_put(uint8_t* values, int32_t seq) const {
  NUM_TYPE n;
  num_from_int(n, seq);
  const FLD_SLOT& s = rec_.slots[segs_.size() + 1];
  std::memcpy(values + s.offset, n.b, static_cast<std::size_t>(s.size < NUM_SIZE ? s.size : NUM_SIZE));
}

// Builds the row from the view's current record, but leaves the number column alone: fill and an
// insert call seq_put afterwards, and an update carries the old number over.
void SORT_TABLE::row_build(TASK_VIEW& v, uint8_t* values) {
  pos_write(v.position, pos_size_, values + rec_.slots[0].offset);
  for (std::size_t i = 0; i < segs_.size(); ++i) {
    const FLD_SLOT& s = rec_.slots[i + 1];
    uint8_t* dst = values + s.offset;
    uint8_t* st = nullptr;
    const uint8_t* src = v.field_value(segs_[i].field, &st);
    // A null value sorts as its empty value (blanks or zero).
    if (st && *st) src = nullptr;
    const FLD_DEF* fd = v.field_def(segs_[i].field);
    const int32_t have = fd ? fld_def_value_size(fd) : 0;
    const int32_t len = have < s.size ? have : s.size;
    // The whole slot is filled first, so bytes beyond the value are the same in each build and
    // row_locate can compare slots bytewise. An alpha segment of size 10 in a slot of 30 holds 10
    // characters and 20 blanks.
    std::memset(dst, fd && fd->attribute == 'A' ? ' ' : 0, static_cast<std::size_t>(s.size));
    if (src && len > 0) {
      int32_t take = len;
      // An alpha segment orders by the field's leading characters.
      if (fd->attribute == 'A' && segs_[i].size && segs_[i].size < take) take = segs_[i].size;
      std::memcpy(dst, src, static_cast<std::size_t>(take));
    }
  }
}

int32_t SORT_TABLE::fill(TASK_VIEW& v) {
  int32_t r = v.view_open_at(0, 0, nullptr);
  if (r != 0) return r;
  // The interval is given in seconds and widened before multiplying: a pop_time of 2 gives 2000
  // milliseconds.
  const int64_t every = static_cast<int64_t>(env_.pop_time) * 1000;
  int64_t due = ticks(env_) + every;
  int first = 1;
  while (v.view_scan_run()) {
    row_build(v, values_.data());
    // rows_ advances only after a successful insert, so numbers run 1, 2, 3 without gaps and rows_
    // is the last number used, from which row_write goes on.
    seq_put(values_.data(), rows_ + 1);
    r = env_.fm->fm_exec('I', &rec_, 1);
    if (r != 0) break;
    ++rows_;
    if (env_.pop_time >= 1 && ticks(env_) >= due) {
      // The next report is timed from now, so a slow stretch leads to one report and not a burst.
      // A pop_time below 1 turns reports off, and an answer of 1 ends the fill with SORT_STOPPED.
      due = ticks(env_) + every;
      shown_ = true;
      if (env_.progress && env_.progress(env_.progress_arg, rows_, first) == 1) {
        r = SORT_STOPPED;
        break;
      }
      first = 0;
    }
  }
  v.view_cursor_close();
  return r;
}

// Works from the inside out: the locate record, the main record, the data file, then the table
// itself. The flags let it run after a failure at any stage of run, and clearing the name keeps a
// second call from dropping the table again.
void SORT_TABLE::drop() {
  if (loc_defined_) {
    env_.fm->fm_exec('e', &loc_, 1);
    loc_defined_ = false;
  }
  if (loc_built_) env_.fm->fm_exec('r', &loc_, 1);
  if (opened_) {
    env_.fm->fm_exec('c', &rec_, 1);
    opened_ = false;
  }
  if (defined_) {
    env_.fm->fm_exec('e', &rec_, 1);
    defined_ = false;
  }
  if (rec_built_) env_.fm->fm_exec('r', &rec_, 1);
  if (ofr_.open_count) fm_datafile_close(*env_.fm, &ofr_);
  if (!name_.empty()) {
    TEMP_TABLE_FILE a{env_.fm, &ofr_, 0};
    if (env_.tables)
      env_.tables->drop(name_, temp_table_file_drop, &a);
    else
      temp_table_file_drop(name_, &a);
    name_.clear();
  }
}

// The stages depend on each other: the definition, the table, the record over it, the rows, then
// the locate cursor. Once one fails the rest are skipped, and what exists is dropped and deleted.
// The caller gets a table only with result 0, and gives it back through free.
int32_t SORT_TABLE::run(TASK_VIEW& v, const std::vector<SORT_SEG>& segs, const SORT_ENV& env, SORT_TABLE** out) {
  *out = nullptr;
  if (!env.fm || !env.tables || env.database.empty() || segs.empty()) return SORT_NO_TABLE;
  auto* s = new SORT_TABLE;
  s->env_ = env;
  int32_t r = s->build(v, segs);
  if (r == 0) {
    TEMP_TABLE_FILE a{env.fm, &s->ofr_, 0};
    s->name_ = env.tables->create(temp_table_file_create, &a);
    // A table that cannot be made: no sort table (message 112).
    if (s->name_.empty()) r = SORT_NO_TABLE;
  }
  if (r == 0) {
    s->fields_.resize(segs.size() + 2);
    // The list names all columns in order, so slot i of a record is column i throughout this
    // class.
    for (std::size_t i = 0; i < s->fields_.size(); ++i) s->fields_[i] = static_cast<int32_t>(i);
    rec_view_init(&s->rec_, &s->ofr_, static_cast<int32_t>(s->fields_.size()), s->fields_.data(), 0, &s->rec_pos_,
                  20);
    s->rec_built_ = true;
    s->rec_.options.set_flag(OPT_INSERT);
    // rec_ keeps raw pointers into values_ and changed_, so neither vector may be resized after
    // this.
    s->values_.assign(static_cast<std::size_t>(s->rec_.values_len), 0);
    s->rec_.values = s->values_.data();
    s->changed_.assign(s->fields_.size(), 1);
    s->rec_.changed = s->changed_.data();
    r = env.fm->fm_exec('p', &s->rec_, 1);
    if (r == 0) r = env.fm->fm_exec('b', &s->rec_, 1);
    if (r == 0) s->defined_ = true;
  }
  if (r == 0) r = s->fill(v);
  if (r == 0) r = s->locate_prepare();
  if (r != 0) {
    s->drop();
    delete s;
    return r;
  }
  *out = s;
  return 0;
}

int32_t SORT_TABLE::open(TASK_VIEW& v) { return open_at(v, 0, nullptr); }

// Opens the table for reading in sort order and the view for fetching the records. With a start
// position, reading begins at that record's row; a row that cannot be fetched makes an empty read,
// not an error.
int32_t SORT_TABLE::open_at(TASK_VIEW& v, int backward, const VAL_BUF* start) {
  if (opened_) {
    env_.fm->fm_exec('c', &rec_, 1);
    opened_ = false;
  }
  empty_ = false;
  // rec_ is reused from one open to the next, so both options are set or reset here; otherwise a
  // direction or start from the previous open would remain.
  if (backward) rec_.options.set_flag(OPT_8);
  else rec_.options.reset_flag(OPT_8);
  rec_.options.reset_flag(OPT_START_POS);
  if (start && !start->is_null) {
    // The read starts at the table's own position of the record's row.
    uint8_t* key = loc_defined_ && loc_.seg_values ? loc_.seg_values[0].low : nullptr;
    uint8_t* high = loc_defined_ && loc_.seg_values ? loc_.seg_values[0].high : nullptr;
    if (!key || !high) return last_ = 1009;
    pos_write(*start, pos_size_, key);
    // Equal low and high bounds narrow the locate cursor to the row of this one position.
    std::memcpy(high, key, static_cast<std::size_t>(pos_column_len(pos_size_)));
    if ((last_ = env_.fm->fm_exec('o', &loc_, 1)) != 0) return last_;
    // The fetch result is kept aside so that the locate cursor is closed whether or not a row was
    // found.
    const int32_t fetched = env_.fm->fm_exec('F', &loc_, 1);
    if ((last_ = env_.fm->fm_exec('c', &loc_, 1)) != 0) return last_;
    if (fetched != 0) {
      empty_ = true;
      opened_ = true;
      return last_ = 0;
    }
    // loc_pos_ is the row's position within the sort table, not the record position stored in
    // column 0; rec_ can start only from the former.
    VAL_BUF::assign(&rec_.start_position, &loc_pos_);
    rec_.start_position.is_null = 0;
    rec_.options.set_flag(OPT_START_POS);
  }
  last_ = env_.fm->fm_exec('o', &rec_, 1);
  if (last_ != 0) return last_;
  opened_ = true;
  last_ = v.view_open_at(0, 0, nullptr);
  return last_;
}

// Returns 1 with the record in the view, or 0 with the reason in last_: the table's fetch code,
// 1009 for an unreadable position, or VIEW_END for an empty read.
int SORT_TABLE::next(TASK_VIEW& v) {
  if (!opened_) return 0;
  if (empty_) {
    last_ = VIEW_END;
    return 0;
  }
  for (;;) {
    last_ = env_.fm->fm_exec('F', &rec_, 1);
    if (last_ != 0) return 0;
    // The stored position goes straight into the view's own position, ahead of the refetch of that
    // record.
    if (!pos_read(values_.data() + rec_.slots[0].offset, pos_size_, &v.position)) {
      last_ = 1009;
      return 0;
    }
    const int r = v.record_refetch(1);
    if (r) return 1;
    // The record is gone or out of the view's range since the sort: the
    // next row.
    if (v.exit_code == 10001 || v.exit_code == 10003) v.exit_code = 0;
  }
}

void SORT_TABLE::close(TASK_VIEW& v) {
  // An empty read never opened rec_, so there is no table cursor to close. The table stays defined
  // and can be opened again.
  if (opened_ && !empty_) env_.fm->fm_exec('c', &rec_, 1);
  opened_ = false;
  empty_ = false;
  v.view_cursor_close();
}

void SORT_TABLE::free(SORT_TABLE* s) {
  if (!s) return;
  // The destructor does not drop the table, so deleting without this call would leave it in the
  // database.
  s->drop();
  delete s;
}

// Defines the main record again after its segments changed, keeping the table's rows. It leaves
// the cursor closed, so open or open_at must follow before next.
int32_t SORT_TABLE::reopen() {
  if (opened_) {
    if (!empty_) env_.fm->fm_exec('c', &rec_, 1);
    opened_ = false;
  }
  if (defined_) {
    env_.fm->fm_exec('e', &rec_, 1);
    defined_ = false;
  }
  env_.fm->fm_exec('r', &rec_, 1);
  // The bound buffers are made for the segments now in place, before the record is prepared again.
  keyseg_bufs_alloc(&rec_);
  int32_t r = env_.fm->fm_exec('p', &rec_, 1);
  if (r == 0) r = env_.fm->fm_exec('b', &rec_, 1);
  if (r == 0) defined_ = true;
  return r;
}

// Takes the first sort segment, in sort order, whose field has a usable bound, and limits the
// reading by that column alone. With sort fields 4 and 2 and a bound only on 2, column 2 is
// bounded. Returns 1 when a bound was set; values is indexed by field.
int SORT_TABLE::locate_bound(TASK_VIEW& v, const std::vector<RANGE_PAIR>& values) {
  locate_bound_clear();
  if (!defined_) return 0;
  for (std::size_t i = 0; i < segs_.size(); ++i) {
    const int32_t f = segs_[i].field;
    if (f < 0 || f >= static_cast<int32_t>(values.size())) continue;
    const RANGE_PAIR& rv = values[static_cast<std::size_t>(f)];
    // A bound that is switched off or null counts as absent, and a segment without either bound is
    // passed over.
    const bool from = rv.from && !rv.from_off && !rv.from_null;
    const bool to = rv.to && !rv.to_off && !rv.to_null;
    if (!from && !to) continue;
    const int32_t column = static_cast<int32_t>(i + 1);
    keyseg_bufs_free(&rec_);
    rec_.segs = static_cast<FM_SEG_ITEM*>(mem_zalloc(static_cast<int32_t>(sizeof(FM_SEG_ITEM))));
    rec_.segs[0] = FM_SEG_ITEM{column, 1, 1, {0, 0}};
    rec_.seg_count = 1;
    // Set before the reopen, because locate_bound_clear returns at once when it is unset and would
    // then not undo a failed attempt.
    bounded_ = true;
    if (reopen() != 0) {
      locate_bound_clear();
      return 0;
    }
    // The bounds as the rows hold the column (row_build).
    const FLD_SLOT& s = rec_.slots[column];
    const FLD_DEF* fd = v.field_def(f);
    const int32_t have = fd ? fld_def_value_size(fd) : 0;
    int32_t take = have < s.size ? have : s.size;
    if (fd && fd->attribute == 'A' && segs_[i].size && segs_[i].size < take) take = segs_[i].size;
    // Bounds need the same cut and padding as the stored values, or equal values would not match.
    // With a segment size of 3, the bound SMITH becomes SMI followed by blanks.
    auto put = [&](uint8_t* dst, const uint8_t* src) {
      std::memset(dst, fd && fd->attribute == 'A' ? ' ' : 0, static_cast<std::size_t>(s.size));
      if (take > 0) std::memcpy(dst, src, static_cast<std::size_t>(take));
    };
    FM_SEG_BUFS& b = rec_.seg_values[0];
    // A side without a value is switched off, so the range may be open at one end.
    rec_.segs[0].low_kind = from && b.low ? 1 : 0;
    rec_.segs[0].high_flag = to && b.high ? 1 : 0;
    if (rec_.segs[0].low_kind) put(b.low, rv.from);
    if (rec_.segs[0].high_flag) put(b.high, rv.to);
    return 1;
  }
  return 0;
}

void SORT_TABLE::locate_bound_clear() {
  // Without a bound there is nothing to undo, which also spares the reopen.
  if (!bounded_) return;
  bounded_ = false;
  keyseg_bufs_free(&rec_);
  mem_release(rec_.segs);
  rec_.segs = nullptr;
  rec_.seg_count = 0;
  reopen();
}

// The locate cursor over the table: the same columns, no key, one bounded
// segment on the position column.
int32_t SORT_TABLE::locate_prepare() {
  rec_view_init(&loc_, &ofr_, static_cast<int32_t>(fields_.size()), fields_.data(), 255, &loc_pos_, 20);
  loc_built_ = true;
  for (uint8_t o : {OPT_UPDATE, OPT_DELETE, OPT_INSERT}) loc_.options.set_flag(o);
  loc_.segs = static_cast<FM_SEG_ITEM*>(mem_zalloc(static_cast<int32_t>(sizeof(FM_SEG_ITEM))));
  loc_.segs[0] = FM_SEG_ITEM{0, 1, 1, {0, 0}};
  loc_.seg_count = 1;
  keyseg_bufs_alloc(&loc_);
  // The locate cursor has its own buffer, so finding a row does not overwrite the one rec_ last
  // fetched. row_ is a third buffer, for the row as the view would build it now.
  loc_values_.assign(static_cast<std::size_t>(loc_.values_len), 0);
  loc_.values = loc_values_.data();
  loc_changed_.assign(fields_.size(), 1);
  loc_.changed = loc_changed_.data();
  row_.assign(static_cast<std::size_t>(loc_.values_len), 0);
  int32_t r = env_.fm->fm_exec('p', &loc_, 1);
  if (r == 0) r = env_.fm->fm_exec('b', &loc_, 1);
  if (r == 0) loc_defined_ = true;
  return r;
}

// position is where the record was when its row was stored; the view holds the record as it is
// now. On success loc_values_ has the stored row, row_ the new one, and count the number of
// differences.
int SORT_TABLE::row_locate(TASK_VIEW& v, const VAL_BUF* position, int32_t* count, char m, int flag) {
  *count = 0;
  if (!loc_defined_ || !position || position->is_null) return 0;
  // The row the record would have now, compared column by column with the
  // row found at its old position.
  row_build(v, row_.data());
  const bool moved = !VAL_BUF::equal(position, &v.position);
  const int32_t len = pos_column_len(pos_size_);
  uint8_t* key = loc_.seg_values ? loc_.seg_values[0].low : nullptr;
  uint8_t* high = loc_.seg_values ? loc_.seg_values[0].high : nullptr;
  if (!key || !high) return 0;
  pos_write(*position, pos_size_, key);
  std::memcpy(high, key, static_cast<std::size_t>(len));
  if (env_.fm->fm_exec('o', &loc_, 1) != 0) return 0;
  const int32_t fetched = env_.fm->fm_exec('F', &loc_, 1);
  const int32_t closed = env_.fm->fm_exec('c', &loc_, 1);
  if (fetched != 0 || closed != 0) return 0;
  // A changed position counts as one difference: with that and one of two sort values changed,
  // count is 2. With flag set, the sort columns all count as changed.
  int32_t n = moved ? 1 : 0;
  for (std::size_t i = 1; i <= segs_.size(); ++i) {
    const FLD_SLOT& s = loc_.slots[i];
    const bool differs =
        flag || std::memcmp(loc_values_.data() + s.offset, row_.data() + s.offset, static_cast<std::size_t>(s.size)) != 0;
    loc_changed_[i] = differs ? 1 : 0;
    if (differs) ++n;
  }
  loc_changed_[0] = moved || flag ? 1 : 0;
  *count = n;
  // An update with no difference reports 0 and so is not written; for a delete, finding the row is
  // enough.
  return m == 'u' && n == 0 ? 0 : 1;
}

// Brings the table in line with one changed record: d deletes its row, i adds one, u rewrites it.
// A row that is not found gives 0, the same as success.
int32_t SORT_TABLE::row_write(TASK_VIEW& v, char m, const VAL_BUF* position, int flag) {
  if (!loc_defined_) return 0;
  int32_t count = 0;
  switch (m) {
    case 'd':
      if (!row_locate(v, position, &count, 'd', flag)) return 0;
      return env_.fm->fm_exec('D', &loc_, 1);
    case 'i':
      row_build(v, loc_values_.data());
      // A new row takes the number after the last one used, so it comes behind existing rows of
      // equal values: after a fill of 10 rows it gets 11.
      seq_put(loc_values_.data(), ++rows_);
      std::fill(loc_changed_.begin(), loc_changed_.end(), 1);
      return env_.fm->fm_exec('I', &loc_, 1);
    case 'u':
      if (!row_locate(v, position, &count, 'u', flag) || count == 0) return 0;
      {
        // The row keeps its place among rows of equal values.
        const FLD_SLOT& q = loc_.slots[segs_.size() + 1];
        std::memcpy(row_.data() + q.offset, loc_values_.data() + q.offset, static_cast<std::size_t>(q.size));
      }
      // loc_ writes from loc_values_, so the new row is copied there last, once the comparison and
      // the number carried over no longer need the stored one.
      std::memcpy(loc_values_.data(), row_.data(), row_.size());
      return env_.fm->fm_exec('U', &loc_, 1);
    default:
      return 0;
  }
}
