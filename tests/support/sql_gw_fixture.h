// A data-layer test over a real SQL gateway: the gateway module named for
// DBMS index 4, the database "SALES" in a fresh folder, the record cycle
// installed, and two data-layer contexts (for lock conflicts).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/def/key_flags.h"
#include "fm/gw/driver_locate.h"
#include "support/env_ini_file.h"
#include "support/fm_env.h"
#include "support/fm_fields.h"
#include "support/fm_messages.h"
#include "support/num_text.h"
#include <filesystem>
#include <stdlib.h>

inline constexpr int32_t SQL_DBMS = 4;

// A fresh folder under the system's temporary folder, removed at the end.
class TEMP_FOLDER {
 public:
  TEMP_FOLDER() {
    std::string t = (std::filesystem::temp_directory_path() / "qnsqlXXXXXX").string();
    path_ = mkdtemp(t.data()) ? t : std::string();
  }
  ~TEMP_FOLDER() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The texts of a test table's definition and its fields (spec and name each).
inline void sql_def_fill(TEST_DSRC& src, int32_t number, const char* name, const char* phys, const char* database,
                         const FLD_SPEC* specs, const char* const* names, int32_t count) {
  DSRC_DEF& d = src.d;
  d.dbms = SQL_DBMS;
  d.number = number;
  src.set_text(DSRC_TEXT_NAME, name);
  src.set_text(DSRC_TEXT_PHYS, phys);
  src.set_text(DSRC_TEXT_DATABASE, database);
  for (int32_t i = 0; i < count; ++i) {
    fld_def_free(&d.fields[i]);
    fld_make(&d.fields[i], specs[i]);
    fld_def_set_name(&d.fields[i], names[i]);
  }
}

// A view record over a table: its field list and key, a 20-byte position,
// the layout built and every write allowed (values and changed flags are
// the caller's); and its release.
inline void sql_view_init(FM_OPREC& rec, FM_OPEN_FILE* ofr, int32_t count, int32_t* fields, uint8_t key,
                          VAL_BUF* position) {
  rec_view_init(&rec, ofr, count, fields, key, position, 20);
  for (uint8_t o : {OPT_INSERT, OPT_UPDATE, OPT_DELETE}) rec.options.set_flag(o);
}
inline void sql_view_free(FM_OPREC& rec, VAL_BUF* position) {
  keyseg_bufs_free(&rec);
  mem_release(rec.segs);
  mem_release(rec.range_from);
  mem_release(rec.range_to);
  rec_layout_free(&rec);
  VAL_BUF::free(position);
  VAL_BUF::free(&rec.start_position);
  for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
}

// A table of "SALES": ID (N, signed 4 bytes), NAME (A, 10), CITY (A, 8),
// with key 1 on (ID) and key 2 on (CITY, ID).
struct SQL_TABLE {
  TEST_DSRC src{3, 2, 3, 0, 0};
  FM_OPEN_FILE ofr{};
  explicit SQL_TABLE(const char* phys, const char* database = "SALES") {
    DSRC_DEF& d = src.d;
    const char* names[3] = {"ID", "NAME", "CITY"};
    const FLD_SPEC specs[3] = {FLD_SPEC{'N', 4, 4, 9, 0}, FLD_SPEC{'A', 1, 10}, FLD_SPEC{'A', 1, 8}};
    sql_def_fill(src, 7, "Customers", phys, database, specs, names, 3);
    src.unique_first_key();
    d.keys[1].first_seg = 1;
    d.keys[1].seg_count = 2;
    d.keys[1].flags = KEY_ALLOWS_DUPLICATES;
    d.segs[1].field = 2;
    d.segs[2].field = 0;
    ofr.def = &d;
    ofr.slot = -1;
  }
  ~SQL_TABLE() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
};

// A view of all three fields with its values and range buffers.
struct SQL_VIEW {
  FM_OPREC rec{};
  int32_t fields[3] = {0, 1, 2};
  VAL_BUF position{};
  std::vector<uint8_t> values;
  std::vector<uint8_t> changed;
  explicit SQL_VIEW(SQL_TABLE& t, uint8_t key = 255) {
    sql_view_init(rec, &t.ofr, 3, fields, key, &position);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    changed.assign(3, 1);
    rec.changed = changed.data();
  }
  ~SQL_VIEW() { sql_view_free(rec, &position); }
  void set(int32_t id, const char* name, const char* city) {
    const NUM_TYPE n = num_int(id);
    std::memcpy(values.data() + rec.slots[0].offset, n.b, NUM_SIZE);
    std::memset(values.data() + rec.slots[1].offset, ' ', 10);
    std::memcpy(values.data() + rec.slots[1].offset, name, std::strlen(name));
    std::memset(values.data() + rec.slots[2].offset, ' ', 8);
    std::memcpy(values.data() + rec.slots[2].offset, city, std::strlen(city));
  }
  int32_t id() const {
    NUM_TYPE n;
    std::memcpy(n.b, values.data() + rec.slots[0].offset, NUM_SIZE);
    return num_to_long(n, NUM_PREC_STD);
  }
  std::string text(int field, int len) const {
    std::string s(reinterpret_cast<const char*>(values.data()) + rec.slots[field].offset, static_cast<std::size_t>(len));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::string name() const { return text(1, 10); }
  std::string city() const { return text(2, 8); }
  // A key segment (push_seg) or a range item (push_range) on view field f.
  void push_seg(int32_t f, const void* low, const void* high) {
    rec.segs = static_cast<FM_SEG_ITEM*>(mem_block_resize(rec.segs, static_cast<int32_t>(sizeof(FM_SEG_ITEM)) * (rec.seg_count + 1)));
    rec.segs[rec.seg_count++] = FM_SEG_ITEM{f, static_cast<uint8_t>(low ? 1 : 0), static_cast<uint8_t>(high ? 1 : 0), {0, 0}};
    pending_.push_back({0, low, high, f});
  }
  void push_range(int32_t f, const void* low, const void* high) {
    rec.range_from = static_cast<FM_SEG_ITEM*>(mem_block_resize(rec.range_from, static_cast<int32_t>(sizeof(FM_SEG_ITEM)) * (rec.range_from_count + 1)));
    rec.range_from[rec.range_from_count++] = FM_SEG_ITEM{f, static_cast<uint8_t>(low ? 1 : 0), static_cast<uint8_t>(high ? 1 : 0), {0, 0}};
    rec.range_active = 1;
    pending_.push_back({1, low, high, f});
  }
  // Allocates the buffers and copies the bounds (internal form, the field's slot size).
  void bounds_done() {
    keyseg_bufs_alloc(&rec);
    int32_t si = 0, ri = 0;
    for (const auto& p : pending_) {
      FM_SEG_BUFS* b = p.list == 0 ? &rec.seg_values[si++] : &rec.range_from_values[ri++];
      const std::size_t n = static_cast<std::size_t>(rec.slots[p.field].size);
      if (p.low) std::memcpy(b->low, p.low, n);
      if (p.high) std::memcpy(b->high, p.high, n);
    }
  }

 private:
  struct PENDING {
    int list;
    const void* low;
    const void* high;
    int32_t field;
  };
  std::vector<PENDING> pending_;
};

// Opens the data file (unless open) and a cursor of the view ('p', 'b'); 0 or
// the first failure. Any table with `ofr` and view with `rec` will do.
template <class TABLE, class VIEW>
int32_t view_open_on(FM_CTX& c, TABLE& t, VIEW& v, char access = 'W', char share = 'W') {
  int32_t r = t.ofr.open_count ? 0 : fm_datafile_open(c, &t.ofr, nullptr, access, share, 'N');
  if (r == 0) r = c.fm_exec('p', &v.rec, 1);
  if (r == 0) r = c.fm_exec('b', &v.rec, 1);
  return r;
}
template <class TABLE, class VIEW>
void view_close_on(FM_CTX& c, TABLE& t, VIEW& v) {
  c.fm_exec('e', &v.rec, 1);
  c.fm_exec('r', &v.rec, 1);
  if (t.ofr.open_count) fm_datafile_close(c, &t.ofr);
}

class SQL_GW_FIXTURE : public ::testing::Test {
 protected:
  // more: further lines of the gateway section ("QNDB21=QNMEM\n").
  explicit SQL_GW_FIXTURE(const char* module, const char* more = "")
      : ini_(std::string("[QUARN_GATEWAYS]\nQNDB04=") + module + "\n" + more) {}
  // The location text of a database of the gateway ("SALES", "OTHER").
  virtual std::string location_of(const std::string& database) = 0;
  void SetUp() override {
    ini_open(0);
    gw_folder_set(QUARN_GW_DIR);
    gw_cache_init();
    location = location_of("sales");
    a = std::make_unique<FM_CTX>(nullptr);
    a->fm_init();
    b = std::make_unique<FM_CTX>(nullptr);
    b->fm_init();
    env_.rec.set_server_line("DEFAULT", "1,NONE");
    env_.rec.set_database_line("SALES", ("5,,,,," + location).c_str());
    env_.rec.set_database_line("OTHER", ("5,,,,," + location_of("other")).c_str());
  }
  void TearDown() override {
    a->fm_term();
    b->fm_term();
    a.reset();
    b.reset();
    env_.rec.free_databases();
    env_.rec.free_servers();
    gw_cache_free();
    gw_folder_set("");
    ini_close();
  }
  int32_t open_view(FM_CTX& c, SQL_TABLE& t, SQL_VIEW& v, char access = 'W', char share = 'W') {
    return view_open_on(c, t, v, access, share);
  }
  void close_view(FM_CTX& c, SQL_TABLE& t, SQL_VIEW& v) { view_close_on(c, t, v); }
  // Inserts the rows (id, name, city).
  void insert_rows(FM_CTX& c, SQL_VIEW& v, const std::vector<std::tuple<int, const char*, const char*>>& rows) {
    for (const auto& [id, name, city] : rows) {
      v.set(id, name, city);
      ASSERT_EQ(c.fm_exec('I', &v.rec, 1), 0) << id;
    }
  }
  // The rows (id, name, city) written to the table through a view of its own.
  void table_fill(FM_CTX& c, SQL_TABLE& t, const std::vector<std::tuple<int, const char*, const char*>>& rows) {
    SQL_VIEW v(t);
    ASSERT_EQ(open_view(c, t, v), 0);
    insert_rows(c, v, rows);
    close_view(c, t, v);
  }
  // Every row the open cursor gives, as ids.
  std::vector<int32_t> scan(FM_CTX& c, SQL_VIEW& v) {
    std::vector<int32_t> ids;
    EXPECT_EQ(c.fm_exec('o', &v.rec, 1), 0);
    for (;;) {
      const int32_t r = c.fm_exec('F', &v.rec, 1);
      if (r != 0) {
        EXPECT_EQ(r, 60);
        break;
      }
      ids.push_back(v.id());
    }
    c.fm_exec('c', &v.rec, 1);
    return ids;
  }

  TEMP_FOLDER dir_;
  ENV_INI_FILE ini_;
  FM_MODEL_DEFAULTS defaults_;
  FM_TEST_ENV env_;
  FM_TEST_MESSAGES messages_;
  std::string location;
  std::unique_ptr<FM_CTX> a;
  std::unique_ptr<FM_CTX> b;
};
