// A statement's rows read through the data layer: a result definition of
// the statement's database (one field per result column), its open-file
// record (no data file: the table open takes a file slot for the
// statement), a view over every field with NULL flags, the statement text
// (placeholder bytes 1) and its parameters (each a field and its value in
// stored form; a null value binds NULL).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/core/blob.h"
#include "support/sql_gw_fixture.h"

struct STMT_PARAM {
  FLD_SPEC spec;
  std::vector<uint8_t> stored;  // empty with null set: NULL
  bool null = false;
};

// An alpha parameter of the text's length (STOR_STRING) and an integer
// one (STOR_SIGNED, 4 bytes).
inline STMT_PARAM stmt_alpha(const std::string& s) {
  STMT_PARAM p{FLD_SPEC{'A', STOR_STRING, static_cast<int32_t>(s.size())}, {s.begin(), s.end()}};
  return p;
}
inline STMT_PARAM stmt_int(int32_t v) {
  STMT_PARAM p{FLD_SPEC{'N', STOR_SIGNED, 4, 9, 0, 1}, std::vector<uint8_t>(4)};
  bytes::put_le32(p.stored.data(), static_cast<uint32_t>(v));
  return p;
}
inline STMT_PARAM stmt_null(char attribute = 'A') {
  STMT_PARAM p{FLD_SPEC{attribute, STOR_STRING, 8}, {}, true};
  return p;
}

struct STMT_VIEW {
  TEST_DSRC src;
  FM_OPEN_FILE ofr{};
  FM_OPREC rec{};
  std::vector<int32_t> fields;
  VAL_BUF position{};
  std::vector<uint8_t> values, changed, nulls;
  std::string text;
  const char* text_ptr = nullptr;
  std::vector<std::unique_ptr<TEST_FIELD>> param_fields;
  std::vector<const FLD_DEF*> param_defs;
  std::vector<const uint8_t*> param_values;
  std::vector<std::vector<uint8_t>> param_bytes;
  FM_SQL_COND cond{};

  // order: the definition position (the result column) each slot of the
  // record reads; empty for every column in turn.
  STMT_VIEW(const std::vector<FLD_SPEC>& specs, const std::string& sql, const std::vector<STMT_PARAM>& params = {},
            const char* database = "SALES", const std::vector<int32_t>& order = {})
      : src(static_cast<int32_t>(specs.size()), 0, 0, 0, 0) {
    std::vector<std::string> names;
    std::vector<const char*> name_ptrs;
    for (std::size_t i = 0; i < specs.size(); ++i) names.push_back("C" + std::to_string(i + 1));
    for (const std::string& n : names) name_ptrs.push_back(n.c_str());
    sql_def_fill(src, 9, "Statement", "", database, specs.data(), name_ptrs.data(), static_cast<int32_t>(specs.size()));
    ofr.def = &src.d;
    ofr.slot = -1;
    fields = order;
    if (fields.empty())
      for (std::size_t i = 0; i < specs.size(); ++i) fields.push_back(static_cast<int32_t>(i));
    rec_view_init(&rec, &ofr, static_cast<int32_t>(fields.size()), fields.data(), 255, &position, 20);
    values.assign(static_cast<std::size_t>(rec.values_len), 0);
    rec.values = values.data();
    changed.assign(fields.size(), 1);
    rec.changed = changed.data();
    nulls.assign(fields.size(), 7);
    rec.nulls = nulls.data();
    text = sql;
    for (char& c : text)
      if (c == '\x01') c = 1;
    text_ptr = text.c_str();
    rec.sql_holder = &text_ptr;
    param_bytes.reserve(params.size());
    for (const STMT_PARAM& p : params) {
      param_fields.push_back(std::make_unique<TEST_FIELD>(p.spec));
      param_defs.push_back(&param_fields.back()->f);
      param_bytes.push_back(p.stored);
      param_values.push_back(p.null ? nullptr : param_bytes.back().data());
    }
    cond.count = static_cast<int32_t>(params.size());
    cond.fields = param_defs.data();
    cond.values = param_values.data();
    rec.sql_cond = &cond;
  }
  ~STMT_VIEW() {
    for (int32_t i = 0; i < rec.field_count; ++i)
      if (src.d.fields[fields[static_cast<std::size_t>(i)]].storage == STOR_BLOB) {
        BLOB_TYPE b;
        std::memcpy(static_cast<void*>(&b), values.data() + rec.slots[i].offset, sizeof b);
        blob_free_data(&b, 1);
      }
    sql_view_free(rec, &position);
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
  }
  STMT_VIEW(const STMT_VIEW&) = delete;
  STMT_VIEW& operator=(const STMT_VIEW&) = delete;

  // The table open and the cursor's definition: 0 or the first failure.
  int32_t open(FM_CTX& c) {
    int32_t r = c.fm_exec('p', &rec, 1);
    if (r == 0) r = c.fm_exec('b', &rec, 1);
    return r;
  }
  void close(FM_CTX& c) {
    c.fm_exec('e', &rec, 1);
    c.fm_exec('r', &rec, 1);
  }
  const uint8_t* value(int32_t f) const { return values.data() + rec.slots[f].offset; }
  // The definition of the field in slot f.
  const FLD_DEF& def_of(int32_t f) const { return src.d.fields[fields[static_cast<std::size_t>(f)]]; }
  std::string text_of(int32_t f) const {
    std::string s(reinterpret_cast<const char*>(value(f)), static_cast<std::size_t>(def_of(f).length));
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    return s;
  }
  int64_t num_of(int32_t f) const {
    NUM_TYPE n;
    std::memcpy(n.b, value(f), NUM_SIZE);
    return num_to_long(n, NUM_PREC_STD);
  }
  std::string blob_of(int32_t f) const {
    BLOB_TYPE b;
    std::memcpy(static_cast<void*>(&b), value(f), sizeof b);
    return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
  }
};
