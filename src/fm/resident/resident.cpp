/*
 * Keeps copies of tables in an internal database, in numbered generations. A stamp record per
 * table name holds the current number and the definitions of copy and source; a copy record per
 * name and number holds the copy's table name, file record and user count. Loading makes and fills
 * a copy when the current number has none; using one counts a user and points the caller's file at
 * it, and unuse reverses that. Reload and drop raise the number, so new users get a new copy while
 * earlier ones keep theirs. The copies lock is taken before the stamps lock.
 */
#include "fm/resident/resident.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "base/core/rqthread.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/cycle/table_ops.h"
#include "fm/def/storage_pick.h"
#include "fm/def/stor_conv.h"
#include "fm/fm_services.h"
#include "fm/ibuf/ibuf.h"
#include "props/field/fld_def.h"
#include "settings/env_context.h"
#include "settings/env_sections.h"

namespace {

constexpr uint32_t DSRC_RESIDENT_COPY = 0x400;

template <class T>
T get_at(const uint8_t* buf, int32_t offset) {
  T v;
  std::memcpy(&v, buf + offset, sizeof v);
  return v;
}
template <class T>
void put_at(uint8_t* buf, int32_t offset, T v) {
  std::memcpy(buf + offset, &v, sizeof v);
}

// The rest of the room is zeroed because the whole room is a key segment. A longer name is cut to
// leave a NUL, so names that agree up to there share one key.
void name_put(uint8_t* buf, int32_t offset, const char* name) {
  std::memset(buf + offset, 0, RESIDENT_NAME_ROOM);
  const std::size_t n = std::strlen(name);
  std::memcpy(buf + offset, name, n < RESIDENT_NAME_ROOM - 1 ? n : RESIDENT_NAME_ROOM - 1);
}

bool same_name(const uint8_t* buf, int32_t offset, const char* name) {
  char held[RESIDENT_NAME_ROOM + 1];
  std::memcpy(held, buf + offset, RESIDENT_NAME_ROOM);
  held[RESIDENT_NAME_ROOM] = 0;
  // The name is put through name_put so that it is cut just as the stored one was; case is
  // ignored, as in the keys.
  uint8_t probe[RESIDENT_NAME_ROOM];
  name_put(probe, 0, name);
  return strncasecmp(held, reinterpret_cast<const char*>(probe), RESIDENT_NAME_ROOM) == 0;
}

// A view of every field of a definition with its own buffers.
struct ROW_VIEW {
  FM_OPREC rec{};
  VAL_BUF pos{};
  std::vector<int32_t> fields;
  std::vector<uint8_t> values;
  std::vector<uint8_t> changed;
  // rec keeps pointers into this object's own vectors and pos, so it must not outlive the view or
  // be used from a copy of it.
  explicit ROW_VIEW(FM_OPEN_FILE* ofr) {
    const int32_t count = ofr->def->field_count;
    for (int32_t i = 0; i < count; ++i) fields.push_back(i);
    rec_view_init(&rec, ofr, count, fields.data(), 255, &pos, static_cast<uint32_t>(dsrc_def_position_len(ofr->def)));
    // At least one byte, so rec.values points at real storage even for an empty layout.
    values.assign(static_cast<std::size_t>(rec.values_len > 0 ? rec.values_len : 1), 0);
    rec.values = values.data();
    // Every field is marked changed, so an insert through this view covers the whole row.
    changed.assign(static_cast<std::size_t>(rec.field_count + 1), 1);
    rec.changed = changed.data();
    rec.options.set_flag(OPT_INSERT);
  }
  ~ROW_VIEW() {
    rec_layout_free(&rec);
    VAL_BUF::free(&pos);
    VAL_BUF::free(&rec.start_position);
    for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
  }
};

// For definitions made with new; null is accepted.
void def_free(DSRC_DEF* def) {
  if (!def) return;
  dsrc_def_free(def, 0);
  delete def;
}

// Allocated with malloc because the holders of these names release them with std::free.
char* text_dup(const char* s) {
  const std::size_t n = std::strlen(s);
  char* p = static_cast<char*>(std::malloc(n + 1));
  std::memcpy(p, s, n + 1);
  return p;
}

// The BLOB value of field i of a view (whose slot holds a BLOB record), or
// null when the field is no BLOB.
uint8_t* blob_at(FM_OPREC* v, int32_t i) {
  // With a field list, i is a position in the view and the list gives the field's index in the
  // definition.
  const FLD_DEF* f = v->open_table->def->fields + (v->field_list ? v->field_list[i] : i);
  if (f->storage != STOR_BLOB || !v->values || v->slots[i].size < static_cast<int32_t>(sizeof(BLOB_TYPE)))
    return nullptr;
  return v->values + v->slots[i].offset;
}
// Copies the record only: the result points at the same data as the record in the row.
BLOB_TYPE blob_read(const uint8_t* at) {
  BLOB_TYPE b;
  std::memcpy(static_cast<void*>(&b), at, sizeof b);
  return b;
}
void blob_write(uint8_t* at, const BLOB_TYPE& b) { std::memcpy(at, static_cast<const void*>(&b), sizeof b); }

}  // namespace

// After fill has copied a row byte for byte, the BLOB records of both views point at the source's
// data. Each one here is replaced by a copy of its own, so that releasing the target row leaves
// the source's data alone.
void resident_blobs_own(FM_OPREC* to) {
  for (int32_t i = 0; i < to->field_count; ++i) {
    uint8_t* at = blob_at(to, i);
    if (!at) continue;
    const BLOB_TYPE source = blob_read(at);
    BLOB_TYPE own;
    if (source.data && source.length) {
      blob_copy(&own, &source, 0);
    } else {
      blob_copy(&own, &source, 1);
      // A BLOB with no data or no length is stored with length 0.
      own.length = 0;
    }
    blob_write(at, own);
  }
}

void resident_blobs_release(FM_OPREC* to) {
  for (int32_t i = 0; i < to->field_count; ++i) {
    uint8_t* at = blob_at(to, i);
    if (!at) continue;
    BLOB_TYPE b = blob_read(at);
    blob_free_data(&b, 1);
    // An empty record replaces the freed one, so the row keeps no pointer to freed data.
    blob_write(at, BLOB_TYPE());
  }
}

void RESIDENT_MANAGER::copy_name_make(char* out128, const char* name, uint32_t stamp, uint32_t pid) {
  // "orders" with stamp 3 in process 1234 becomes "orders-res#3-1234": the stamp keeps generations
  // apart, the process number keeps processes apart.
  std::snprintf(out128, RESIDENT_NAME_ROOM, "%s-res#%u-%u", name, stamp, pid);
}

RESIDENT_MANAGER::RESIDENT_MANAGER() : own_(nullptr) {
  rqthread_ini(-1, 8);
  memisam_start(-1, 9, 0, nullptr);
  // The stamp runs descending within a name, so reading on from one generation leads to the older
  // ones, which resident_reload depends on. The copy name is a pointer segment: the record holds
  // the address, and the text must live as long as the record.
  static const MEMISAM_SEG_DEF copy_segs[] = {
      {RES_CP_NAME, RESIDENT_NAME_ROOM, 'A', MEMISAM_SEG_NOCASE},
      {RES_CP_STAMP, 4, 'N', MEMISAM_SEG_DESCENDING},
      {RES_CP_COPY_NAME, static_cast<int32_t>(sizeof(char*)), 'P', MEMISAM_SEG_NOCASE},
  };
  static const MEMISAM_KEY_DEF copy_keys[] = {{0, 2, copy_segs}, {MEMISAM_KEY_UNIQUE, 1, copy_segs + 2}};
  static const MEMISAM_DEF copies{"Resident Files Manager", RES_CP_LEN, 2, copy_keys, 100, 'N'};
  static const MEMISAM_SEG_DEF stamp_segs[] = {{RES_ST_NAME, RESIDENT_NAME_ROOM, 'A', MEMISAM_SEG_NOCASE}};
  static const MEMISAM_KEY_DEF stamp_keys[] = {{MEMISAM_KEY_UNIQUE, 1, stamp_segs}};
  static const MEMISAM_DEF stamps{"Resident Files Stamp", RES_ST_LEN, 1, stamp_keys, 100, 'N'};
  copies_ = memisam_open(&copies, &copies_cur_);
  stamps_ = memisam_open(&stamps, &stamps_cur_);
  own_.fm_init();
  ENV_RECORD* env = env_current() ? env_current() : env_main();
  int found = 0;
  dbms_ = db_kind_by_name(env, RESIDENT_DB_NAME, &found);
  // A constructor that throws gets no destructor call, so everything started above is taken down
  // here first.
  if (!found || copies_ < 0 || stamps_ < 0) {
    own_.fm_term();
    if (copies_ >= 0) memisam_close(copies_);
    if (stamps_ >= 0) memisam_close(stamps_);
    memisam_cursor_free(&copies_cur_);
    memisam_cursor_free(&stamps_cur_);
    memisam_stop();
    rqthread_trm();
    throw RESIDENT_ERR_COPY;
  }
}

RESIDENT_MANAGER::~RESIDENT_MANAGER() {
  {
    // Copies go before stamps, because their file records borrow the copy definition that the
    // stamp record owns, and deleting a copy's table needs it. own_ is ended last for the same
    // reason.
    CS_GUARD g(&copies_lock_);
    g.enter();
    // Each pass deletes the record it read, so asking for the first one again empties the table.
    while (_get(copies_, &copies_cur_, 0, MEMISAM_FIRST, copies_buf_) == MEMISAM_OK) {
      // The record goes first: its key 1 reads the copy name's text.
      copy_table_delete();
      _delete(copies_, &copies_cur_);
      copy_record_free();
    }
    memisam_cursor_free(&copies_cur_);
    memisam_close(copies_);
  }
  {
    CS_GUARD g(&stamps_lock_);
    g.enter();
    while (_get(stamps_, &stamps_cur_, 0, MEMISAM_FIRST, stamps_buf_) == MEMISAM_OK) {
      def_free(get_at<DSRC_DEF*>(stamps_buf_, RES_ST_COPY_DEF));
      def_free(get_at<DSRC_DEF*>(stamps_buf_, RES_ST_SOURCE_DEF));
      _delete(stamps_, &stamps_cur_);
    }
    memisam_cursor_free(&stamps_cur_);
    memisam_close(stamps_);
  }
  own_.fm_term();
  memisam_stop();
  rqthread_trm();
}

// ---- stamps ----

RESIDENT_MANAGER::STAMP RESIDENT_MANAGER::stamp_lookup(const char* name) {
  // The lock covers the shared buffer and cursor from filling the key to reading the result. The
  // definitions returned remain valid after it is left, since stamp records are deleted only in
  // the destructor.
  CS_GUARD g(&stamps_lock_);
  g.enter();
  name_put(stamps_buf_, RES_ST_NAME, name);
  STAMP s;
  // An unknown name gives the default STAMP, which callers recognise by stamp 0.
  if (_get(stamps_, &stamps_cur_, 0, MEMISAM_EQ, stamps_buf_) != MEMISAM_OK) return s;
  s.copy_def = get_at<DSRC_DEF*>(stamps_buf_, RES_ST_COPY_DEF);
  s.source_def = get_at<DSRC_DEF*>(stamps_buf_, RES_ST_SOURCE_DEF);
  s.stamp = get_at<int32_t>(stamps_buf_, RES_ST_STAMP);
  return s;
}

void RESIDENT_MANAGER::stamp_create(const char* name, DSRC_DEF* copy_def, const DSRC_DEF* source) {
  CS_GUARD g(&stamps_lock_);
  g.enter();
  // The source definition is copied because the caller's may go away; reload and unuse need it
  // later. The stored record then owns both definitions.
  DSRC_DEF* own_source = new DSRC_DEF{};
  dsrc_def_copy(own_source, source, 0);
  std::memset(stamps_buf_, 0, sizeof stamps_buf_);
  put_at(stamps_buf_, RES_ST_COPY_DEF, copy_def);
  put_at(stamps_buf_, RES_ST_SOURCE_DEF, own_source);
  // Numbering starts at 1, which leaves 0 to mean that there is no stamp.
  put_at<int32_t>(stamps_buf_, RES_ST_STAMP, 1);
  name_put(stamps_buf_, RES_ST_NAME, name);
  if (_insert(stamps_, &stamps_cur_, stamps_buf_) != MEMISAM_OK) {
    def_free(own_source);
    throw RESIDENT_ERR_COPY;
  }
}

// Returns the new number, or 0 for a name without a stamp. The update goes to the record on which
// the lookup placed the cursor.
int32_t RESIDENT_MANAGER::stamp_increment(const char* name) {
  CS_GUARD g(&stamps_lock_);
  g.enter();
  name_put(stamps_buf_, RES_ST_NAME, name);
  if (_get(stamps_, &stamps_cur_, 0, MEMISAM_EQ, stamps_buf_) != MEMISAM_OK) return 0;
  const int32_t stamp = get_at<int32_t>(stamps_buf_, RES_ST_STAMP) + 1;
  put_at(stamps_buf_, RES_ST_STAMP, stamp);
  _update(stamps_, &stamps_cur_, stamps_buf_);
  return stamp;
}

// Tells whether a stamp exists, not whether a copy is loaded: make creates the stamp before it
// fills the copy.
int RESIDENT_MANAGER::resident_has(const char* name) { return stamp_lookup(name).stamp != 0 ? 1 : 0; }

// ---- copies ----

DSRC_DEF* RESIDENT_MANAGER::copy_def_make(const DSRC_DEF* source) {
  DSRC_DEF* d = new DSRC_DEF{};
  dsrc_def_copy(d, source, 0);
  char options[DSRC_TEXT_ROOM + 1];
  int32_t len = 0;
  dsrc_def_text_cbuf(options, d, 0, DSRC_TEXT_OPTIONS, &len);
  std::string o(options, static_cast<std::size_t>(len));
  // Added to the options already there, so "A=1" becomes "A=1 TMP=Y".
  o += o.empty() ? "TMP=Y" : " TMP=Y";
  dsrc_def_text_set(o.c_str(), static_cast<int32_t>(o.size()), d, 0, DSRC_TEXT_OPTIONS);
  d->dbms = static_cast<uint8_t>(dbms_);
  // The storages are chosen anew for the internal database, and only then are the field properties
  // synchronised, so that they follow the new storages.
  dsrc_def_restorage(d, dbms_);
  d->flags |= DSRC_RESIDENT_COPY;
  for (int32_t i = 0; i < d->field_count; ++i) fld_def_sync_props(&d->fields[i], nullptr);
  dsrc_def_text_set(RESIDENT_DB_NAME, static_cast<int32_t>(std::strlen(RESIDENT_DB_NAME)), d, 0, DSRC_TEXT_DATABASE);
  d->use_count = 1;
  return d;
}

// Takes the copy's definition, after its storages were chosen, not the source's. A limit of zero
// or less in the DBMS entry means no limit.
bool RESIDENT_MANAGER::fits(const DSRC_DEF* def) const {
  const DBMS_ENTRY* e = dbms_entry(dbms_);
  if (!dbms_loaded(dbms_)) return false;
  if ((e->max_fields > 0 && def->field_count > e->max_fields) || (e->max_keys > 0 && def->key_count > e->max_keys) ||
      (e->max_segments > 0 && def->seg_count > e->max_segments))
    return false;
  bool has_o = false, has_m = false;
  for (int32_t i = 0; i < def->field_count; ++i) {
    const FLD_DEF* f = def->fields + i;
    if (f->storage == 0 || !dbms_storage_allows(dbms_, f) || fld_storage_check(f, 0) != 0) return false;
    // No storage of the DBMS could take the field's length.
    if (f->length <= 0 && !storage_type(f->storage).outside) return false;
    if (f->attribute == 'A' && e->max_alpha_length > 0 && f->length > e->max_alpha_length) return false;
    has_o |= f->attribute == 'O';
    has_m |= f->attribute == 'M';
  }
  // Fields of attributes 'O' and 'M' are each accepted, but not both in one table.
  if (has_o && has_m) return false;
  if (e->max_record_size > 0 && dsrc_def_rec_len(def) > e->max_record_size) return false;
  for (int32_t k = 0; k < def->key_count; ++k) {
    const KEY_DEF& key = def->keys[k];
    if (e->max_key_segments > 0 && key.seg_count > e->max_key_segments) return false;
    int32_t total = 0;
    for (int32_t s = 0; s < key.seg_count; ++s) {
      const KEY_SEG& seg = def->segs[key.first_seg + s];
      // Tested before the index is used for the field's length just below.
      if (seg.field < 0 || seg.field >= def->field_count) return false;
      // A segment length of 0 stands for the whole field: a whole field of 20 and a segment of 4
      // count as 24.
      total += seg.length ? seg.length : def->fields[seg.field].length;
    }
    if (e->max_key_length > 0 && total > e->max_key_length) return false;
  }
  return true;
}

// The source is read through the caller's context and the copy written through own_. The result is
// 0, the code of a failed open or 'p' step on the source, or RESIDENT_ERR_COPY for whatever fails
// later.
int32_t RESIDENT_MANAGER::fill(FM_OPEN_FILE* source, const char* source_name, FM_OPEN_FILE* copy, FM_CTX& ctx) {
  int32_t r = fm_datafile_open(ctx, source, source_name, 'R', 'R', 'N');
  if (r) return r;
  ROW_VIEW from(source);
  r = ctx.fm_exec('p', &from.rec, 1);
  if (r) {
    fm_datafile_close(ctx, source);
    return r;
  }
  ROW_VIEW to(copy);
  // The two flags record how far the copy got, so the end of the function closes only what was
  // opened.
  const bool copy_open = fm_datafile_open(own_, copy, copy->resident_name, 'W', 'N', 'R') == 0;
  const bool copy_table = copy_open && own_.fm_exec('p', &to.rec, 1) == 0;
  r = copy_table ? 0 : RESIDENT_ERR_COPY;
  if (r == 0 && (ctx.fm_exec('b', &from.rec, 1) != 0 || own_.fm_exec('b', &to.rec, 1) != 0)) r = RESIDENT_ERR_COPY;
  // The source is read inside the caller's database transaction.
  const FM_SERVICES& svc = fm_services();
  // Remembered because only a transaction that this call began may be ended by it; request 6 ends
  // it after success, 7 after a failure.
  const bool began = r == 0 && svc.db_trans_request(ctx.owner, 5) != 0;
  if (r == 0 && (ctx.fm_exec('o', &from.rec, 1) != 0 || own_.fm_exec('o', &to.rec, 1) != 0)) r = RESIDENT_ERR_COPY;
  while (r == 0) {
    const int32_t f = ctx.fm_exec('F', &from.rec, 1);
    // 60 is the normal end of the rows; 22 is let through like 0 and its row is copied.
    if (f == 60) break;
    if (f != 0 && f != 22) {
      r = RESIDENT_ERR_COPY;
      break;
    }
    // Both views list every field in order: the values areas match.
    std::memcpy(to.values.data(), from.values.data(), from.values.size());
    resident_blobs_own(&to.rec);
    if (own_.fm_exec('I', &to.rec, 1) != 0) r = RESIDENT_ERR_COPY;
    // Runs whether or not the insert worked, because the next row overwrites the only pointers to
    // this data.
    resident_blobs_release(&to.rec);
  }
  // From here on the steps are undone in reverse order, also after an error: 'c' for 'o', then the
  // transaction, 'e' for 'b', 'r' for 'p', and the files last.
  ctx.fm_exec('c', &from.rec, 1);
  own_.fm_exec('c', &to.rec, 1);
  if (began) svc.db_trans_request(ctx.owner, r == 0 ? 6 : 7);
  ctx.fm_exec('e', &from.rec, 1);
  own_.fm_exec('e', &to.rec, 1);
  if (copy_table) own_.fm_exec('r', &to.rec, 1);
  if (copy_open) fm_datafile_close(own_, copy);
  ctx.fm_exec('r', &from.rec, 1);
  fm_datafile_close(ctx, source);
  return r;
}

// Creates the table of the current generation and returns its file record, which the caller owns;
// a first call for a name also creates the stamp. Without a source the table is only opened and
// closed, and no rows are put in. Failures are thrown as int32_t codes.
FM_OPEN_FILE* RESIDENT_MANAGER::make(const char* name, FM_OPEN_FILE* source, FM_CTX& ctx) {
  STAMP s = stamp_lookup(name);
  if (s.stamp == 0) {
    if (!source || !source->def) throw RESIDENT_ERR_COPY;
    DSRC_DEF* d = copy_def_make(source->def);
    if (!fits(d)) {
      // No stamp owns the definition yet, so it is freed here.
      def_free(d);
      throw RESIDENT_ERR_FIT;
    }
    stamp_create(name, d, source->def);
    s = stamp_lookup(name);
  }
  auto* copy = new FM_OPEN_FILE{};
  // Borrowed from the stamp record; whoever deletes the copy's record must leave the definition
  // alone.
  copy->def = s.copy_def;
  copy->slot = -1;
  copy->resident = 1;
  char copy_name[RESIDENT_NAME_ROOM];
  copy_name_make(copy_name, name, static_cast<uint32_t>(s.stamp), static_cast<uint32_t>(getpid()));
  copy->resident_name = text_dup(copy_name);
  int32_t r = 0;
  if (source) {
    r = fill(source, name, copy, ctx);
  } else {
    r = fm_datafile_open(own_, copy, copy->resident_name, 'R', 'N', 'N');
    if (r == 0) fm_datafile_close(own_, copy);
  }
  if (r != 0) {
    // The table may exist half filled, so it is deleted before the record that names it.
    fm_file_delete(own_, copy->def, copy->resident_name);
    std::free(copy->resident_name);
    delete copy;
    throw r;
  }
  return copy;
}

// On success the record is in copies_buf_ and the cursor stands on it; callers read, update or
// delete it from there, so the copies lock must stay held throughout.
bool RESIDENT_MANAGER::copy_find(const char* name, int32_t stamp) {
  std::memset(copies_buf_, 0, sizeof copies_buf_);
  name_put(copies_buf_, RES_CP_NAME, name);
  put_at(copies_buf_, RES_CP_STAMP, stamp);
  return _get(copies_, &copies_cur_, 0, MEMISAM_EQ, copies_buf_) == MEMISAM_OK;
}

// Frees what the record in copies_buf_ points to. The key's name and the file record's name are
// two separate strings, hence two frees.
void RESIDENT_MANAGER::copy_record_free() {
  FM_OPEN_FILE* rec = get_at<FM_OPEN_FILE*>(copies_buf_, RES_CP_COPY_REC);
  std::free(get_at<char*>(copies_buf_, RES_CP_COPY_NAME));
  if (rec) {
    std::free(rec->resident_name);
    delete rec;
  }
}

// Needs the file record and the name, so it has to come before copy_record_free.
void RESIDENT_MANAGER::copy_table_delete() {
  FM_OPEN_FILE* rec = get_at<FM_OPEN_FILE*>(copies_buf_, RES_CP_COPY_REC);
  const char* copy_name = get_at<char*>(copies_buf_, RES_CP_COPY_NAME);
  if (rec && copy_name) fm_file_delete(own_, rec->def, copy_name);
}

// Returns at once when the current generation is loaded. Otherwise it makes the copy and adds its
// record with no users. The caller holds the copies lock, so two threads cannot build the same
// copy.
void RESIDENT_MANAGER::load_locked(const char* name, FM_OPEN_FILE* ofr, FM_CTX& ctx) {
  const int32_t stamp = stamp_lookup(name).stamp;
  if (stamp != 0 && copy_find(name, stamp)) return;
  FM_OPEN_FILE* copy = make(name, ofr, ctx);
  std::memset(copies_buf_, 0, sizeof copies_buf_);
  name_put(copies_buf_, RES_CP_NAME, name);
  // Looked up again, because make may just have created the stamp; the value read above would then
  // be 0.
  put_at(copies_buf_, RES_CP_STAMP, stamp_lookup(name).stamp);
  put_at(copies_buf_, RES_CP_COPY_NAME, text_dup(copy->resident_name));
  put_at(copies_buf_, RES_CP_COPY_REC, copy);
  put_at<int32_t>(copies_buf_, RES_CP_USERS, 0);
  if (_insert(copies_, &copies_cur_, copies_buf_) != MEMISAM_OK) {
    copy_table_delete();
    // No record refers to the new copy, so its table, names and file record all go before the
    // throw.
    copy_record_free();
    throw RESIDENT_ERR_COPY;
  }
}

void RESIDENT_MANAGER::resident_load(const char* name, FM_OPEN_FILE* ofr, FM_CTX& ctx) {
  CS_GUARD g(&copies_lock_);
  g.enter();
  load_locked(name, ofr, ctx);
}

void RESIDENT_MANAGER::resident_use(const char* name, FM_OPEN_FILE* ofr, FM_CTX& ctx) {
  CS_GUARD g(&copies_lock_);
  g.enter();
  load_locked(name, ofr, ctx);
  // load_locked may have returned early or just inserted; finding the record again puts it in the
  // buffer and the cursor on it in both cases.
  if (!copy_find(name, stamp_lookup(name).stamp)) throw RESIDENT_ERR_COPY;
  put_at(copies_buf_, RES_CP_USERS, get_at<int32_t>(copies_buf_, RES_CP_USERS) + 1);
  _update(copies_, &copies_cur_, copies_buf_);
  const FM_OPEN_FILE* copy = get_at<FM_OPEN_FILE*>(copies_buf_, RES_CP_COPY_REC);
  // The caller's file now shares the copy's definition and must not free it. Its previous one is
  // not kept here: resident_unuse sets the stamp's source definition.
  ofr->def = copy->def;
  std::free(ofr->resident_name);
  ofr->resident_name = text_dup(get_at<char*>(copies_buf_, RES_CP_COPY_NAME));
  ofr->resident = 1;
}

void RESIDENT_MANAGER::resident_unuse(FM_OPEN_FILE* ofr) {
  if (!ofr || !ofr->resident_name) return;
  CS_GUARD g(&copies_lock_);
  g.enter();
  std::memset(copies_buf_, 0, sizeof copies_buf_);
  // Searched by copy name through key 1, not by table name and current stamp, since this file may
  // still be on an older generation.
  put_at(copies_buf_, RES_CP_COPY_NAME, ofr->resident_name);
  if (_get(copies_, &copies_cur_, 1, MEMISAM_EQ, copies_buf_) == MEMISAM_OK) {
    const int32_t users = get_at<int32_t>(copies_buf_, RES_CP_USERS);
    // A copy left without users stays, ready for the next one; an outdated one is deleted by a
    // later reload or with the manager.
    put_at(copies_buf_, RES_CP_USERS, users > 0 ? users - 1 : 0);
    _update(copies_, &copies_cur_, copies_buf_);
    char name[RESIDENT_NAME_ROOM + 1];
    std::memcpy(name, copies_buf_ + RES_CP_NAME, RESIDENT_NAME_ROOM);
    name[RESIDENT_NAME_ROOM] = 0;
    const STAMP s = stamp_lookup(name);
    if (s.source_def) ofr->def = s.source_def;
  }
  std::free(ofr->resident_name);
  ofr->resident_name = nullptr;
  ofr->resident = 0;
}

void RESIDENT_MANAGER::resident_reload(const char* name, FM_OPEN_FILE* ofr, FM_CTX& ctx) {
  CS_GUARD g(&copies_lock_);
  g.enter();
  const int32_t stamp = stamp_increment(name);
  // A name that was never loaded has no older generation to replace, so this is a plain first
  // load.
  if (stamp == 0) {
    load_locked(name, ofr, ctx);
    return;
  }
  // The new generation reads the caller's table with the stamp's source definition.
  DSRC_DEF* held = ofr->def;
  ofr->def = stamp_lookup(name).source_def;
  // The caller's own definition is put back on both ways out, with or without an exception.
  try {
    load_locked(name, ofr, ctx);
  } catch (...) {
    ofr->def = held;
    throw;
  }
  ofr->def = held;
  // With the new stamp at 5 the walk starts at 4 and goes on to 3 and 2. If generation 4 has no
  // record, nothing is cleared.
  if (!copy_find(name, stamp - 1)) return;
  for (;;) {
    const int32_t s = get_at<int32_t>(copies_buf_, RES_CP_STAMP);
    // A generation that still has users is passed over; its table is open to them, and a later
    // reload gets another chance to delete it.
    if (s != stamp && get_at<int32_t>(copies_buf_, RES_CP_USERS) == 0) {
      copy_table_delete();
      _delete(copies_, &copies_cur_);
      copy_record_free();
    }
    if (_get(copies_, &copies_cur_, 0, MEMISAM_NEXT, copies_buf_) != MEMISAM_OK) break;
    // The walk has run past this name's records into those of another.
    if (!same_name(copies_buf_, RES_CP_NAME, name)) break;
  }
}

// Gives the name a new generation to which no rows are copied, so later users find that one and
// the source is not read for them. Earlier copies stay for their users. A failed insert is
// returned as a code, while failures in make are thrown.
int32_t RESIDENT_MANAGER::resident_drop(const char* name, FM_CTX& ctx) {
  CS_GUARD g(&copies_lock_);
  g.enter();
  const int32_t stamp = stamp_increment(name);
  if (stamp == 0) return RESIDENT_ERR_COPY;
  FM_OPEN_FILE* copy = make(name, nullptr, ctx);
  std::memset(copies_buf_, 0, sizeof copies_buf_);
  name_put(copies_buf_, RES_CP_NAME, name);
  put_at(copies_buf_, RES_CP_STAMP, stamp);
  put_at(copies_buf_, RES_CP_COPY_NAME, text_dup(copy->resident_name));
  put_at(copies_buf_, RES_CP_COPY_REC, copy);
  put_at<int32_t>(copies_buf_, RES_CP_USERS, 0);
  const int32_t r = _insert(copies_, &copies_cur_, copies_buf_);
  if (r != MEMISAM_OK) {
    copy_table_delete();
    copy_record_free();
  }
  return r;
}

// A result of 0 can also mean that there is no current copy, that it did not open, or that the
// gateway gave no count.
int32_t RESIDENT_MANAGER::resident_row_count(const char* name) {
  CS_GUARD g(&copies_lock_);
  g.enter();
  if (!copy_find(name, stamp_lookup(name).stamp)) return 0;
  FM_OPEN_FILE* copy = get_at<FM_OPEN_FILE*>(copies_buf_, RES_CP_COPY_REC);
  if (fm_datafile_open(own_, copy, copy->resident_name, 'R', 'N', 'N') != 0) return 0;
  int32_t rows = 0;
  DB_GATEWAY* gw = fm_gateway_a(own_, copy->def->dbms);
  if (!gw || !gw_slots_a(gw)->table_info || gw_slots_a(gw)->table_info(gw, copy, &rows) != 0) rows = 0;
  fm_datafile_close(own_, copy);
  return rows;
}

// Comes from the stamp's definition, so it works without a loaded copy and without the copies
// lock.
int32_t RESIDENT_MANAGER::resident_row_size(const char* name) {
  const STAMP s = stamp_lookup(name);
  return s.copy_def ? s.copy_def->rec_len : 0;
}

namespace {
// Guards the making and deleting of the manager only. Callers use the returned pointer without it,
// so resident_manager_end must wait until nobody does.
std::mutex g_manager_lock;
RESIDENT_MANAGER* g_manager = nullptr;
}  // namespace

RESIDENT_MANAGER* resident_manager() {
  std::lock_guard<std::mutex> g(g_manager_lock);
  if (!g_manager) {
    // Without the internal database no manager is made (nothing started).
    ENV_RECORD* env = env_current() ? env_current() : env_main();
    int found = 0;
    if (!env) return nullptr;
    db_kind_by_name(env, RESIDENT_DB_NAME, &found);
    if (!found) return nullptr;
    try {
      g_manager = new RESIDENT_MANAGER();
    } catch (int32_t) {
      return nullptr;  // 148: no internal database
    }
  }
  return g_manager;
}

// Unlike resident_manager, this reports why the manager could not be made.
int32_t resident_manager_make() {
  std::lock_guard<std::mutex> g(g_manager_lock);
  if (g_manager) return 0;
  try {
    g_manager = new RESIDENT_MANAGER();
  } catch (int32_t code) {
    // A thrown 0 is turned into an error, so that 0 is returned only when a manager exists.
    return code ? code : RESIDENT_ERR_COPY;
  }
  return 0;
}

bool resident_manager_exists() {
  std::lock_guard<std::mutex> g(g_manager_lock);
  return g_manager != nullptr;
}

void resident_manager_end() {
  std::lock_guard<std::mutex> g(g_manager_lock);
  delete g_manager;
  // Cleared, so a later resident_manager() call makes a new one instead of returning the deleted
  // object.
  g_manager = nullptr;
}
