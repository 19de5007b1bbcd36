// The result table of a direct-SQL task.
#include "rt/cycle/sql_result.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "base/core/byte_codec.h"
#include "base/core/memory.h"
#include "base/value/num.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/cycle/table_ops.h"
#include "fm/def/stor_conv.h"
#include "fm/def/storage_pick.h"
#include "fm/gw/dbms_table.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "rt/view/temp_tables.h"

namespace {

int64_t ticks(const SQL_COPY_ENV& e) {
  if (e.ticks_ms) return e.ticks_ms();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void prop_int(FLD_DEF* f, int32_t id, int32_t v) {
  if (PROP_ENTRY* p = f->props->PropById(id, false)) p->SetInt(v, f->props);
}

// A field of an attribute with its storage and length (and digits).
void field_make(FLD_DEF* f, char attribute, int32_t storage, int32_t length, int32_t whole = 0, int32_t dec = 0) {
  fld_def_init(f, attribute);
  prop_int(f, PROP_TYPE_STORAGE, storage);
  prop_int(f, PROP_TYPE_LENGTH, length);
  if (attribute == 'N') {
    prop_int(f, PROP_TYPE_WHOLE, whole);
    prop_int(f, PROP_TYPE_DEC, dec);
    prop_int(f, PROP_TYPE_NEGATIVE, 1);
  }
}

// The DBMS's limits on a result table's columns: its longest alpha
// column, its largest record.
bool within_limits(const DSRC_DEF& def, uint8_t dbms) {
  const DBMS_ENTRY* e = dbms_entry(dbms);
  if (!e) return false;
  for (int32_t i = 0; i < def.field_count; ++i) {
    const FLD_DEF* f = &def.fields[i];
    if (e->max_alpha_length > 0 && f->attribute == 'A' && f->length > e->max_alpha_length) return false;
  }
  return e->max_record_size <= 0 || dsrc_def_rec_len(&def) <= e->max_record_size;
}

}  // namespace

namespace {

// Frees what a view record and its open-file record hold: its buffers and
// layout (when built), the definition (when built) and the names.
void view_parts_free(FM_OPREC& rec, bool rec_built, VAL_BUF* pos, DSRC_DEF* def, bool def_built, FM_OPEN_FILE& ofr) {
  if (rec_built) {
    keyseg_bufs_free(&rec);
    rec_layout_free(&rec);
    VAL_BUF::free(pos);
    VAL_BUF::free(&rec.start_position);
    for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
  }
  if (def_built) dsrc_def_free(def, 0);
  mem_release(ofr.phys_name);
  mem_release(ofr.dsrc_name);
}

}  // namespace

SQL_RESULT_TABLE::~SQL_RESULT_TABLE() { view_parts_free(rec_, rec_built_, &pos_, &def_, def_built_, ofr_); }

// One column per field of the statement cursor (a copy of its definition,
// named "TMPFLD" and its number), plus the key column: 9 whole digits, key
// 1 ascending on it.
int32_t SQL_RESULT_TABLE::build(const FM_OPREC* src, bool key) {
  const DSRC_DEF* sdef = src->open_table ? src->open_table->def : nullptr;
  if (!sdef || src->field_count <= 0) return SQL_MSG_TABLE;
  DSRC_DEF* probe = dsrc_temp_for_name(*env_.fm, env_.database.c_str());
  if (!probe) return SQL_MSG_TABLE;
  const uint8_t dbms = probe->dbms;
  dsrc_temp_free(probe);
  if (!dbms) return SQL_MSG_TABLE;
  key_ = key;
  const int32_t n = src->field_count;
  def_.field_count = n + (key ? 1 : 0);
  def_.key_count = key ? 1 : 0;
  def_.seg_count = key ? 1 : 0;
  def_.position_key = DSRC_NO_POSITION_KEY;
  dsrc_def_alloc(&def_);
  def_built_ = true;
  def_.dbms = dbms;
  dsrc_def_text_set("TMP=Y", 5, &def_, 0, DSRC_TEXT_OPTIONS);
  dsrc_def_text_set(env_.database.data(), static_cast<int32_t>(env_.database.size()), &def_, 0, DSRC_TEXT_DATABASE);
  for (int32_t i = 0; i < def_.field_count; ++i) {
    FLD_DEF* c = &def_.fields[i];
    fld_def_free(c);
    if (i < n) {
      const int32_t at = src->field_list ? src->field_list[i] : i;
      if (at < 0 || at >= sdef->field_count) return SQL_MSG_TABLE;
      fld_def_copy(c, &sdef->fields[at]);
      prop_int(c, PROP_TYPE_MODIFIABLE, 1);
      // The storage the output DBMS chooses for the field.
      if (!dbms_fld_storage_pick(dbms, c)) return SQL_MSG_LIMITS;
    } else {
      fld_def_init(c, 'N');
      prop_int(c, PROP_TYPE_STORAGE, 4);
      prop_int(c, PROP_TYPE_LENGTH, 4);
      prop_int(c, PROP_TYPE_WHOLE, 9);
      prop_int(c, PROP_TYPE_DEC, 0);
      prop_int(c, PROP_TYPE_MODIFIABLE, 0);
    }
    const std::string s = "TMPFLD" + std::to_string(i + 1);
    fld_def_set_name(c, s.c_str());
  }
  if (key) {
    def_.keys[0].first_seg = 0;
    def_.keys[0].seg_count = 1;
    def_.keys[0].flags = 0;  // unique
    def_.segs[0].field = n;
  }
  if (!within_limits(def_, dbms)) return SQL_MSG_LIMITS;
  ofr_.def = &def_;
  ofr_.slot = -1;
  return 0;
}

int32_t SQL_RESULT_TABLE::fill(FM_OPREC* src) {
  if (env_.fm->fm_exec('o', src, 1) != 0) return SQL_MSG_TABLE;
  const int64_t every = static_cast<int64_t>(env_.pop_time) * 1000;
  int64_t due = ticks(env_) + every;
  int first = 1;
  int32_t r = 0;
  const int32_t n = src->field_count;
  for (;;) {
    const int32_t f = env_.fm->fm_exec('F', src, 1);
    if (f != 0) {
      r = f == 60 ? 0 : SQL_MSG_TABLE;
      break;
    }
    for (int32_t i = 0; i < n; ++i) {
      const FLD_SLOT& from = src->slots[i];
      const FLD_SLOT& to = rec_.slots[i];
      const int32_t len = from.size < to.size ? from.size : to.size;
      std::memcpy(values_.data() + to.offset, src->values + from.offset, static_cast<std::size_t>(len));
      nulls_[static_cast<std::size_t>(i)] = src->nulls ? src->nulls[i] : 0;
    }
    if (key_) {
      NUM_TYPE num;
      num_from_int(num, rows_);
      std::memcpy(values_.data() + rec_.slots[n].offset, num.b,
                  static_cast<std::size_t>(rec_.slots[n].size < NUM_SIZE ? rec_.slots[n].size : NUM_SIZE));
    }
    if (env_.fm->fm_exec('I', &rec_, 1) != 0) {
      r = SQL_MSG_TABLE;
      break;
    }
    ++rows_;
    if (env_.pop_time > 0 && ticks(env_) >= due) {
      due = ticks(env_) + every;
      shown_ = true;
      if (env_.progress && env_.progress(env_.progress_arg, rows_, first) == 1) {
        r = SQL_MSG_STOPPED;
        break;
      }
      first = 0;
    }
  }
  env_.fm->fm_exec('c', src, 1);
  return r;
}

void SQL_RESULT_TABLE::drop() {
  if (defined_) {
    env_.fm->fm_exec('e', &rec_, 1);
    defined_ = false;
  }
  if (rec_built_ && rec_.opened) env_.fm->fm_exec('r', &rec_, 1);
  if (ofr_.open_count) fm_datafile_close(*env_.fm, &ofr_);
  if (!name_.empty()) {
    TEMP_TABLE_FILE a{env_.fm, &ofr_, 0};
    env_.tables->drop(name_, temp_table_file_drop, &a);
    name_.clear();
  }
}

int32_t SQL_RESULT_TABLE::copy(FM_OPREC* src, bool key, const SQL_COPY_ENV& env, SQL_RESULT_TABLE** out) {
  *out = nullptr;
  if (!env.fm || !env.tables || !src) return SQL_MSG_TABLE;
  // The 24th table is refused before anything is made.
  if (env.tables->count() >= TEMP_TABLES_MAX) return SQL_MSG_TOO_MANY;
  auto* t = new SQL_RESULT_TABLE;
  t->env_ = env;
  int32_t r = t->build(src, key);
  if (r == 0) {
    TEMP_TABLE_FILE a{env.fm, &t->ofr_, 0};
    t->name_ = env.tables->create(temp_table_file_create, &a);
    if (t->name_.empty()) r = SQL_MSG_TABLE;
  }
  if (r == 0) {
    t->fields_.resize(static_cast<std::size_t>(t->def_.field_count));
    for (std::size_t i = 0; i < t->fields_.size(); ++i) t->fields_[i] = static_cast<int32_t>(i);
    rec_view_init(&t->rec_, &t->ofr_, t->def_.field_count, t->fields_.data(), 255, &t->pos_, 20);
    t->rec_built_ = true;
    t->rec_.options.set_flag(OPT_INSERT);
    t->values_.assign(static_cast<std::size_t>(t->rec_.values_len), 0);
    t->rec_.values = t->values_.data();
    t->changed_.assign(t->fields_.size(), 1);
    t->rec_.changed = t->changed_.data();
    t->nulls_.assign(t->fields_.size(), 0);
    t->rec_.nulls = t->nulls_.data();
    if (env.fm->fm_exec('p', &t->rec_, 1) != 0 || env.fm->fm_exec('b', &t->rec_, 1) != 0)
      r = SQL_MSG_TABLE;
    else
      t->defined_ = true;
  }
  if (r == 0) r = t->fill(src);
  if (r == 0) {
    env.fm->fm_exec('e', &t->rec_, 1);
    t->defined_ = false;
    env.fm->fm_exec('r', &t->rec_, 1);
    fm_datafile_close(*env.fm, &t->ofr_);
  }
  if (r != 0) {
    t->drop();
    delete t;
    return r;
  }
  *out = t;
  return 0;
}

int32_t SQL_RESULT_TABLE::refill(FM_OPREC* src) {
  if (!src || name_.empty() || !rec_built_) return SQL_MSG_TABLE;
  // The rows of the last run go; the table is ours, named by TEMP_TABLES.
  const std::string clear = "DELETE FROM \"" + name_ + "\"";
  if (fm_sql_exec(*env_.fm, clear.c_str(), env_.database.c_str()) != 0) return SQL_MSG_TABLE;
  rows_ = 0;
  shown_ = false;
  std::fill(changed_.begin(), changed_.end(), 1);
  if (env_.fm->fm_exec('p', &rec_, 1) != 0) return SQL_MSG_TABLE;
  int32_t r = env_.fm->fm_exec('b', &rec_, 1) != 0 ? SQL_MSG_TABLE : 0;
  if (r == 0) {
    defined_ = true;
    r = fill(src);
    env_.fm->fm_exec('e', &rec_, 1);
    defined_ = false;
  }
  env_.fm->fm_exec('r', &rec_, 1);
  return r;
}

void SQL_RESULT_TABLE::free(SQL_RESULT_TABLE* t) {
  if (!t) return;
  t->drop();
  delete t;
}

// ---- the result set ----

SQL_PARAM_REC::~SQL_PARAM_REC() {
  for (int32_t i = 0; i < count; ++i) fld_def_free(&fields[i]);
}

void sql_params_build(const std::vector<SQL_PARAM>& params, int32_t dbms, SQL_PARAM_REC& out) {
  out.count = static_cast<int32_t>(params.size());
  out.fields = std::make_unique<FLD_DEF[]>(params.size());
  out.stored.assign(params.size(), {});
  out.blobs.assign(params.size(), {});
  out.field_ptrs.assign(params.size(), nullptr);
  out.value_ptrs.assign(params.size(), nullptr);
  STOR_CONV& conv = stor_conv_thread();
  for (std::size_t i = 0; i < params.size(); ++i) {
    const SQL_PARAM& p = params[i];
    FLD_DEF* f = &out.fields[i];
    std::vector<uint8_t>& v = out.stored[i];
    if (p.type == 'N') {
      NUM_TYPE whole;
      num_from_int(whole, num_to_long(p.num, NUM_PREC_STD));
      if (num_cmp(whole, p.num, NUM_PREC_STD) == 0) {
        field_make(f, 'N', STOR_SIGNED, 4, 10, 0);
      } else {
        field_make(f, 'N', STOR_PACKED, 10, 10, 8);
        if (!dbms_storage_allows(dbms, f)) {
          fld_def_free(f);
          field_make(f, 'N', STOR_FLOAT, 8, 10, 8);
        }
      }
      v.assign(static_cast<std::size_t>(fld_def_stored_len(f)), 0);
      fld_to_storage(conv, f, v.data(), p.num.b);
    } else if (p.type == 'B') {
      field_make(f, 'N', STOR_SIGNED, 4, 1, 0);
      v.assign(4, 0);
      bytes::put_le32(v.data(), p.logical ? 1u : 0u);
    } else if (p.type == 'O') {
      // The descriptor of the BLOB's bytes, which the record keeps.
      field_make(f, 'O', STOR_BLOB, STOR_BLOB_LEN);
      out.blobs[i] = p.alpha;
      v.assign(STOR_BLOB_LEN, 0);
      bytes::put_le32(v.data(), static_cast<uint32_t>(p.alpha.size()));
      bytes::put_le64(v.data() + 16, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(out.blobs[i].data())));
    } else {
      field_make(f, 'A', STOR_STRING, static_cast<int32_t>(p.alpha.size()));
      v.assign(p.alpha.begin(), p.alpha.end());
    }
    static const uint8_t empty = 0;
    out.field_ptrs[i] = f;
    out.value_ptrs[i] = p.is_null ? nullptr : v.empty() ? &empty : v.data();
  }
  out.cond.count = out.count;
  out.cond.fields = out.field_ptrs.data();
  out.cond.values = out.value_ptrs.data();
}

// A view over every field of a table: its record, buffers and NULL flags,
// opened for record access and defined.
struct SQL_RESULT::CURSOR {
  FM_CTX* fm = nullptr;
  DSRC_DEF def{};
  bool def_built = false;
  FM_OPEN_FILE own{};
  FM_OPEN_FILE* ofr = &own;
  FM_OPREC rec{};
  bool rec_built = false, opened = false, defined = false;
  std::vector<int32_t> fields;
  std::vector<uint8_t> values, changed, nulls;
  VAL_BUF pos{};

  ~CURSOR() {
    release();
    view_parts_free(rec, rec_built, &pos, &def, def_built, own);
  }
  void release() {
    if (defined) fm->fm_exec('e', &rec, 1);
    if (opened) fm->fm_exec('r', &rec, 1);
    defined = opened = false;
  }
  // no_policy 0: a failure goes through the data layer's error policy.
  int32_t open(uint8_t key, int no_policy = 1) {
    fields.resize(static_cast<std::size_t>(ofr->def->field_count));
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = static_cast<int32_t>(i);
    rec_view_init(&rec, ofr, static_cast<int32_t>(fields.size()), fields.data(), key, &pos, 20);
    rec_built = true;
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    changed.assign(fields.size(), 0);
    rec.changed = changed.data();
    nulls.assign(fields.size(), 0);
    rec.nulls = nulls.data();
    int32_t r = fm->fm_exec('p', &rec, no_policy);
    opened = r == 0;
    if (r == 0) r = fm->fm_exec('b', &rec, 1);
    defined = opened && r == 0;
    return r;
  }
};

SQL_RESULT::~SQL_RESULT() {
  main_.reset();
  statement_.reset();
  SQL_RESULT_TABLE::free(table_);
}

FM_OPEN_FILE* SQL_RESULT::file() { return main_ ? main_->ofr : statement_ ? statement_->ofr : nullptr; }

const FM_SQL_COND* SQL_RESULT::statement_params() const { return main_ || !params_ ? nullptr : &params_->cond; }

void SQL_RESULT::cursor_release() {
  if (main_) main_->release();
  if (statement_) statement_->release();
}

FM_OPREC* SQL_RESULT::view() { return main_ ? &main_->rec : &statement_->rec; }
const uint8_t* SQL_RESULT::nulls() const { return main_ ? main_->nulls.data() : statement_->nulls.data(); }

int32_t SQL_RESULT::statement_open(const SQL_TEXT& text) {
  // The statement cursor: a result definition of the statement's
  // database, its text and parameters.
  statement_ = std::make_unique<CURSOR>();
  CURSOR& a = *statement_;
  a.fm = fm_;
  a.def.field_count = static_cast<int32_t>(columns_.size());
  a.def.position_key = DSRC_NO_POSITION_KEY;
  dsrc_def_alloc(&a.def);
  a.def_built = true;
  a.def.dbms = dbms_;
  dsrc_def_text_set("TMP=Y", 5, &a.def, 0, DSRC_TEXT_OPTIONS);
  dsrc_def_text_set(database_.data(), static_cast<int32_t>(database_.size()), &a.def, 0, DSRC_TEXT_DATABASE);
  for (int32_t i = 0; i < a.def.field_count; ++i) {
    FLD_DEF* f = &a.def.fields[i];
    fld_def_free(f);
    fld_def_copy(f, columns_[static_cast<std::size_t>(i)]);
    fld_def_set_name(f, "");
  }
  a.own.def = &a.def;
  a.own.slot = -1;
  text_ = text.text;
  text_ptr_ = text_.c_str();
  params_ = std::make_unique<SQL_PARAM_REC>();
  sql_params_build(text.params, dbms_, *params_);
  // The cursor binds the parameters at each open: they stay with it.
  a.rec.sql_holder = &text_ptr_;
  a.rec.sql_cond = &params_->cond;
  // A statement the database refuses: its error stands as the data
  // layer reported it.
  return a.open(255, policy_ ? 0 : 1) != 0 ? SQL_MSG_NONE : 0;
}

int32_t SQL_RESULT::rerun(const SQL_TEXT* text) {
  if (!table_ || !main_) return SQL_MSG_TABLE;
  if (!text) return SQL_MSG_NO_TEXT;
  int32_t r = statement_open(*text);
  if (r == 0) r = table_->refill(&statement_->rec);
  statement_.reset();
  return r;
}

int32_t SQL_RESULT::build(const SQL_RESULT_SPEC& spec, const SQL_COPY_ENV& env) {
  fm_ = env.fm;
  DSRC_DEF* probe = dsrc_temp_for_name(*fm_, spec.database.c_str());
  const uint8_t dbms = probe ? probe->dbms : 0;
  dsrc_temp_free(probe);
  if (!dbms) return SQL_MSG_NO_DATABASE;
  if (!spec.text) return SQL_MSG_NO_TEXT;
  if (spec.columns.empty()) return SQL_MSG_TABLE;
  for (const SQL_RESULT_COLUMN& c : spec.columns) {
    if (c.expression) return SQL_MSG_EXPRESSION;
    if (c.level) return SQL_MSG_LEVEL;
    if (!c.field) return SQL_MSG_TABLE;
  }
  database_ = spec.database;
  dbms_ = dbms;
  policy_ = spec.policy;
  columns_.clear();
  for (const SQL_RESULT_COLUMN& c : spec.columns) columns_.push_back(c.field);
  if (const int32_t r = statement_open(*spec.text)) return r;
  CURSOR& a = *statement_;
  if (spec.task_kind != 'O' && spec.task_kind != 'R') return 0;
  // A task that scrolls: the rows copied into a result table of the
  // output database (the statement's when the output is unknown).
  SQL_COPY_ENV e = env;
  e.database = spec.output;
  DSRC_DEF* out = spec.output.empty() ? nullptr : dsrc_temp_for_name(*fm_, spec.output.c_str());
  if (!out || !out->dbms) e.database = spec.database;
  dsrc_temp_free(out);
  probe = dsrc_temp_for_name(*fm_, e.database.c_str());
  const DBMS_ENTRY* entry = probe ? dbms_entry(probe->dbms) : nullptr;
  dsrc_temp_free(probe);
  const bool key = entry && (entry->capabilities & 0x400) != 0;
  key_ = key;
  if (const int32_t r = SQL_RESULT_TABLE::copy(&a.rec, key, e, &table_)) return r;
  statement_.reset();
  main_ = std::make_unique<CURSOR>();
  main_->fm = fm_;
  main_->ofr = table_->table();
  if (fm_datafile_open(*fm_, main_->ofr, table_->name().c_str(), 'W', 'N', 'F') != 0) return SQL_MSG_TABLE;
  if (main_->open(key ? 0 : 255) != 0) return SQL_MSG_TABLE;
  return 0;
}

int32_t SQL_RESULT::open(const SQL_RESULT_SPEC& spec, const SQL_COPY_ENV& env, SQL_RESULT** out) {
  *out = nullptr;
  if (!env.fm) return SQL_MSG_TABLE;
  auto* r = new SQL_RESULT;
  const int32_t st = r->build(spec, env);
  if (st != 0) {
    close(r);
    return st;
  }
  *out = r;
  return 0;
}

void SQL_RESULT::close(SQL_RESULT* r) {
  if (!r) return;
  if (r->main_ && r->table_) {
    FM_OPEN_FILE* ofr = r->table_->table();
    r->main_.reset();
    if (ofr->open_count) fm_datafile_close(*r->fm_, ofr);
  }
  delete r;
}
