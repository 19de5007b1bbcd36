#include "app_builder/app_data.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "app_builder/app_dsrc.h"
#include "base/value/num.h"
#include "fm/def/stor_conv.h"
#include "base/value/dates.h"
#include "gateways/sql_common.h"

namespace {

// splitmix64: the same sequence on every machine and compiler.
class RNG {
 public:
  explicit RNG(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A whole number in [lo, hi].
  int64_t in(int64_t lo, int64_t hi) {
    const auto span = static_cast<uint64_t>(hi - lo) + 1;
    return lo + static_cast<int64_t>(span == 0 ? next() : next() % span);
  }

 private:
  uint64_t s_;
};

int64_t day_count(const std::string& ymd) {
  int y = 0, m = 0, d = 0;
  std::sscanf(ymd.c_str(), "%d-%d-%d", &y, &m, &d);
  return date_to_days(y, m, d, 0, false);
}

std::string pattern_text(const std::string& pattern, int64_t n) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 3, "{n}") == 0) {
      out += std::to_string(n);
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

DATA_VALUE generate(RNG& rng, const DATA_GEN_DESC& g, int64_t row, const std::map<int32_t, const DATA_TABLE*>& done,
                    const APP_DESC& desc) {
  if (g.kind == "serial") return row;
  if (g.kind == "int") return rng.in(static_cast<int64_t>(std::llround(g.lo)), static_cast<int64_t>(std::llround(g.hi)));
  if (g.kind == "number") {
    const double scale = std::pow(10.0, g.dec);
    const int64_t units = rng.in(std::llround(g.lo * scale), std::llround(g.hi * scale));
    return static_cast<double>(units) / scale;
  }
  if (g.kind == "pick") return g.pick[static_cast<std::size_t>(rng.in(0, static_cast<int64_t>(g.pick.size()) - 1))];
  if (g.kind == "text") return pattern_text(g.pattern, row);
  if (g.kind == "const") return g.pattern;
  if (g.kind == "date") return static_cast<int64_t>(rng.in(day_count(g.from), day_count(g.to)));
  if (g.kind == "ref") {
    const DATA_TABLE* t = done.at(g.ref_file);
    if (t->rows.empty()) return std::string();
    std::size_t col = 0;
    for (const FILE_DESC& f : desc.files)
      if (f.id == g.ref_file)
        for (std::size_t i = 0; i < f.fields.size(); ++i)
          if (f.fields[i].name == g.ref_field) col = i;
    return t->rows[static_cast<std::size_t>(rng.in(0, static_cast<int64_t>(t->rows.size()) - 1))][col];
  }
  return std::string();
}

// The value in the form its column holds.
DATA_VALUE as_column(const DATA_VALUE& v, sqlgw::COL kind) {
  switch (kind) {
    case sqlgw::COL::TEXT:
      if (const auto* s = std::get_if<std::string>(&v)) return *s;
      if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
      return std::to_string(std::get<double>(v));
    case sqlgw::COL::INT:
      if (const auto* s = std::get_if<std::string>(&v)) return static_cast<int64_t>(std::strtoll(s->c_str(), nullptr, 10));
      if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(std::llround(*d));
      return v;
    case sqlgw::COL::REAL:
      if (const auto* s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
      if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
      return v;
    default:
      return v;
  }
}

// A number in the stored form of an exact numeric storage (packed decimal
// and the like): its value through its decimal text, so nothing is rounded
// through a double's binary form.
DATA_VALUE exact_number(const FLD_DEF* fld, const DATA_VALUE& v) {
  NUM_CTX ctx;
  NUM_TYPE n{};
  if (const auto* i = std::get_if<int64_t>(&v)) {
    ctx.from_int64(n, static_cast<uint32_t>(*i), static_cast<int32_t>(*i >> 32));
  } else if (const auto* d = std::get_if<double>(&v)) {
    // The shortest decimal text of the double, rounded to the field's places.
    ctx.from_double(n, *d);
    ctx.round(n, fld->dec);
  } else {
    return v;
  }
  std::string stored(static_cast<std::size_t>(fld_def_stored_len(fld)), '\0');
  fld_to_storage(stor_conv_thread(), fld, stored.data(), &n);
  return stored;
}

struct DSRC_SCOPE {
  DSRC_DEF def{};
  explicit DSRC_SCOPE(const FILE_DESC& f) { app_dsrc_make(&def, f); }
  ~DSRC_SCOPE() { dsrc_def_free(&def, 0); }
  DSRC_SCOPE(const DSRC_SCOPE&) = delete;
  DSRC_SCOPE& operator=(const DSRC_SCOPE&) = delete;
};

// The texts are made of the definitions' names, in the code page; SQLite reads UTF-8.
std::string exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, cp1252::to_utf8(sql).c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return std::string();
  std::string out = msg ? msg : "failed";
  sqlite3_free(msg);
  return out;
}

std::string write_all(sqlite3* db, const APP_DESC& desc, const std::vector<DATA_TABLE>& tables) {
  std::string err = exec(db, "BEGIN");
  if (!err.empty()) return err;
  for (const DATA_TABLE& t : tables) {
    const FILE_DESC* f = nullptr;
    for (const FILE_DESC& x : desc.files)
      if (x.id == t.file) f = &x;
    if (!f) return "data file " + std::to_string(t.file) + " is not defined";
    DSRC_SCOPE scope(*f);
    const DSRC_DEF* def = &scope.def;
    for (const std::string& sql : sqlgw::create_texts(def, f->table, false)) {
      err = exec(db, sql);
      if (!err.empty()) return f->table + ": " + err;
    }
    std::string ins = "INSERT INTO " + sqlgw::quote_id(f->table.c_str()) + " (";
    std::string marks;
    for (int32_t i = 0; i < def->field_count; ++i) {
      ins += (i ? ", " : "") + sqlgw::quote_id(sqlgw::column_name(def, i).c_str());
      marks += i ? ", ?" : "?";
    }
    ins += ") VALUES (" + marks + ")";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, cp1252::to_utf8(ins).c_str(), -1, &st, nullptr) != SQLITE_OK) return f->table + ": " + sqlite3_errmsg(db);
    for (const std::vector<DATA_VALUE>& row : t.rows) {
      sqlite3_reset(st);
      for (int32_t i = 0; i < def->field_count; ++i) {
        const sqlgw::COL kind = sqlgw::col_kind(def->fields + i);
        DATA_VALUE v = as_column(row[static_cast<std::size_t>(i)], kind);
        if ((kind == sqlgw::COL::BLOB || kind == sqlgw::COL::DECIMAL) && def->fields[i].attribute == 'N')
          v = exact_number(def->fields + i, v);
        // An exact decimal column holds what the gateway writes: the value
        // (integer or real), or the integer of its digits.
        if (kind == sqlgw::COL::DECIMAL)
          if (const auto* packed = std::get_if<std::string>(&v)) {
            const sqlgw::LITE_DECIMAL d =
                sqlgw::lite_decimal_cell(def->fields + i, reinterpret_cast<const uint8_t*>(packed->data()));
            if (d.real)
              v = d.d;
            else
              v = d.i;
          }
        if (const auto* s = std::get_if<std::string>(&v)) {
          if (kind == sqlgw::COL::BLOB)
            sqlite3_bind_blob(st, i + 1, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
          else
            sqlite3_bind_text(st, i + 1, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        } else if (const auto* n = std::get_if<int64_t>(&v)) {
          sqlite3_bind_int64(st, i + 1, *n);
        } else {
          sqlite3_bind_double(st, i + 1, std::get<double>(v));
        }
      }
      if (sqlite3_step(st) != SQLITE_DONE) {
        err = f->table + ": " + sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return err;
      }
    }
    sqlite3_finalize(st);
  }
  return exec(db, "COMMIT");
}

}  // namespace

std::vector<DATA_TABLE> app_data_generate(const APP_DESC& desc) {
  std::vector<DATA_TABLE> out;
  out.reserve(desc.files.size());
  std::map<int32_t, const DATA_TABLE*> done;
  RNG rng(desc.data.seed);
  for (const FILE_DESC& f : desc.files) {
    if (f.rows <= 0) continue;
    DATA_TABLE t;
    t.file = f.id;
    // Serials counted per value of another field: the counts by value.
    std::map<std::pair<std::size_t, DATA_VALUE>, int64_t> per;
    for (int32_t r = 0; r < f.rows; ++r) {
      std::vector<DATA_VALUE> row;
      for (const FIELD_DESC& fd : f.fields) {
        DATA_VALUE v = generate(rng, fd.gen, r + 1, done, desc);
        if (fd.gen.kind == "serial" && !fd.gen.per.empty()) {
          std::size_t at = 0;
          while (f.fields[at].name != fd.gen.per) ++at;
          v = ++per[{row.size(), row[at]}];
        }
        if (fd.gen.kind.empty()) v = fd.attribute == 'A' || fd.attribute == 'M' ? DATA_VALUE(std::string()) : DATA_VALUE(int64_t{0});
        row.push_back(std::move(v));
      }
      t.rows.push_back(std::move(row));
    }
    out.push_back(std::move(t));
    done[f.id] = &out.back();
  }
  return out;
}

std::string app_data_write_sqlite(const APP_DESC& desc, const std::vector<DATA_TABLE>& tables, const std::string& path) {
  const std::string part = path + ".part" + std::to_string(::getpid());
  ::unlink(part.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(part.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    const std::string err = path + ": " + (db ? sqlite3_errmsg(db) : "cannot be created");
    sqlite3_close(db);
    ::unlink(part.c_str());
    return err;
  }
  std::string err = write_all(db, desc, tables);
  // The engine reads and writes the database in WAL mode: the file is
  // marked so, and the mark is checked.
  if (err.empty()) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &s, nullptr) != SQLITE_OK || sqlite3_step(s) != SQLITE_ROW ||
        sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal") != 0)
      err = std::string("its journal mode cannot be set to WAL: ") + sqlite3_errmsg(db);
    sqlite3_finalize(s);
  }
  if (sqlite3_close(db) != SQLITE_OK && err.empty()) err = "cannot be closed";
  if (err.empty() && std::rename(part.c_str(), path.c_str()) != 0) err = "cannot be renamed into place";
  if (!err.empty()) {
    ::unlink(part.c_str());
    return path + ": " + err;
  }
  return std::string();
}
