// The result table of a direct-SQL task.
#include "rt/cycle/sql_result.h"

#include <chrono>
#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "base/value/num.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/cycle/table_ops.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "rt/cycle/temp_tables.h"

namespace {

int64_t ticks(const SQL_COPY_ENV& e) {
  if (e.ticks_ms) return e.ticks_ms();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void prop_int(FLD_DEF* f, int32_t id, int32_t v) {
  if (PROP_ENTRY* p = f->props->PropById(id, false)) p->SetInt(v, f->props);
}

}  // namespace

SQL_RESULT_TABLE::~SQL_RESULT_TABLE() {
  if (rec_built_) {
    keyseg_bufs_free(&rec_);
    rec_layout_free(&rec_);
    VAL_BUF::free(&pos_);
    VAL_BUF::free(&rec_.start_position);
    for (VAL_BUF& v : rec_.lock_positions) VAL_BUF::free(&v);
  }
  if (def_built_) dsrc_def_free(&def_, 0);
  mem_release(ofr_.phys_name);
  mem_release(ofr_.dsrc_name);
}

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
    def_.keys[0].flags = 0x1;  // unique
    def_.segs[0].field = n;
  }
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

void SQL_RESULT_TABLE::free(SQL_RESULT_TABLE* t) {
  if (!t) return;
  t->drop();
  delete t;
}
