// The server database gateway (interface A) on libpq. A database row's
// location is the connection text ("host=... port=... dbname=..."), its
// user and password the log-on; each data file is a table with a row id
// column of its own ("qn_rowid"), which is the record position. Each
// context's gateway object keeps one connection per database and its
// prepared statements per cursor. Record locks between the contexts of the
// process live in the module's lock table. Every value is a statement
// parameter; identifiers are quoted.
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateways/sql_common.h"
#include "settings/db_sections.h"

using namespace sqlgw;

namespace {

constexpr int32_t ST_NOT_FOUND = 61;
constexpr int32_t ST_END = 60;
constexpr int32_t ST_LOCKED = 1;
constexpr int32_t ST_DUPLICATE = 5;
constexpr int32_t ST_CHANGED = 6;
constexpr int32_t ST_NOT_SUPPORTED = 42;
constexpr int32_t ST_DB_ERROR = 2;
constexpr int32_t ST_NO_DATABASE = 9;
constexpr int32_t ST_LOGON = 62;

ROW_LOCKS g_locks;

struct CONN {
  PGconn* pg = nullptr;
  std::string key;
  int32_t trans = 0;
  int32_t next_stmt = 1;
};

struct TABLE {
  CONN* conn = nullptr;
  std::string name;
  std::string lock_name;
};

// A scan: the rows of the open statement, read in one result.
struct CURSOR {
  TABLE* table = nullptr;
  FM_CURSOR* cur = nullptr;
  std::vector<int32_t> fields;
  std::map<std::string, std::string> prepared;  // text -> statement name
  PGresult* scan = nullptr;
  int row_at = 0;
  int64_t row = 0;
  ~CURSOR() {
    if (scan) PQclear(scan);
  }
};

struct OBJ : DB_GATEWAY {
  std::map<std::string, std::unique_ptr<CONN>> conns;
  std::map<const FM_OPEN_FILE*, std::unique_ptr<TABLE>> tables;
  std::map<const FM_CURSOR*, std::unique_ptr<CURSOR>> cursors;
  std::string error;
  int32_t native = 0;
};

OBJ* obj(DB_GATEWAY* g) { return static_cast<OBJ*>(g); }

// The status of a failed result (null: the connection's error).
int32_t fail(OBJ* o, CONN* c, PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  o->error = r ? PQresultErrorMessage(r) : (c && c->pg ? PQerrorMessage(c->pg) : "no connection");
  o->native = state ? static_cast<int32_t>(std::strtol(state, nullptr, 36)) : -1;
  const std::string s = state ? state : "";
  if (s == "23505") return ST_DUPLICATE;
  if (s == "55P03" || s == "40P01" || s == "40001") return ST_LOCKED;
  if (s == "42P01") return ST_NOT_FOUND;
  if (s == "28P01" || s == "28000") return ST_LOGON;
  return ST_DB_ERROR;
}

CONN* connect(OBJ* o, const DB_DEF* db, int32_t* status) {
  const std::string info = db && db->location ? db->location : "";
  const std::string user = db && db->user ? db->user : "";
  const std::string key = info + "|" + user;
  if (info.empty()) {
    *status = ST_NO_DATABASE;
    o->error = "the database has no connection text";
    return nullptr;
  }
  auto it = o->conns.find(key);
  if (it != o->conns.end()) return it->second.get();
  std::vector<const char*> keys = {"dbname"}, values = {info.c_str()};
  if (!user.empty()) {
    keys.push_back("user");
    values.push_back(user.c_str());
  }
  if (db->password && *db->password) {
    keys.push_back("password");
    values.push_back(db->password);
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  auto c = std::make_unique<CONN>();
  c->key = key;
  c->pg = PQconnectdbParams(keys.data(), values.data(), 1);
  if (!c->pg || PQstatus(c->pg) != CONNECTION_OK) {
    o->error = c->pg ? PQerrorMessage(c->pg) : "out of memory";
    *status = o->error.find("password") != std::string::npos ? ST_LOGON : ST_NO_DATABASE;
    PQfinish(c->pg);
    return nullptr;
  }
  PQsetNoticeProcessor(c->pg, [](void*, const char*) {}, nullptr);
  CONN* raw = c.get();
  o->conns[key] = std::move(c);
  return raw;
}

int32_t exec(OBJ* o, CONN* c, const std::string& sql) {
  PGresult* r = PQexec(c->pg, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  const int32_t out = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK ? 0 : fail(o, c, r);
  PQclear(r);
  return out;
}

bool table_present(CONN* c, const std::string& name) {
  const char* p[1] = {name.c_str()};
  PGresult* r = PQexecParams(c->pg, "SELECT 1 FROM pg_tables WHERE tablename = $1 AND schemaname = current_schema()",
                             1, nullptr, p, nullptr, nullptr, 0);
  const bool found = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
  PQclear(r);
  return found;
}

// ---- parameters and columns ----

struct PARAMS {
  std::vector<std::string> text;
  std::vector<int> lengths, formats;
  void add(const FLD_DEF* f, const uint8_t* p) {
    switch (col_kind(f)) {
      case COL::TEXT:
        text.emplace_back(reinterpret_cast<const char*>(p), static_cast<std::size_t>(text_len(f, p)));
        formats.push_back(0);
        break;
      case COL::INT:
        text.push_back(std::to_string(int_get(p, f->length, int_signed(f))));
        formats.push_back(0);
        break;
      case COL::REAL: {
        char b[64];
        std::snprintf(b, sizeof b, "%.17g", real_get(p, f->length));
        text.push_back(b);
        formats.push_back(0);
        break;
      }
      case COL::BLOB:
        text.emplace_back(reinterpret_cast<const char*>(p), static_cast<std::size_t>(stored_len(f)));
        formats.push_back(1);
        break;
    }
    lengths.push_back(static_cast<int>(text.back().size()));
  }
  void add_int(int64_t v) {
    text.push_back(std::to_string(v));
    formats.push_back(0);
    lengths.push_back(static_cast<int>(text.back().size()));
  }
  std::vector<const char*> values() const {
    std::vector<const char*> v;
    for (const std::string& s : text) v.push_back(s.c_str());
    return v;
  }
};

int hexval(char c) { return c >= 'a' ? c - 'a' + 10 : (c >= 'A' ? c - 'A' + 10 : c - '0'); }

void column_field(PGresult* r, int row, int col, const FLD_DEF* f, uint8_t* p) {
  const char* v = PQgetvalue(r, row, col);
  const int n = PQgetlength(r, row, col);
  const int32_t len = stored_len(f);
  switch (col_kind(f)) {
    case COL::TEXT: text_put(f, p, v, n); break;
    case COL::INT: int_put(p, f->length, std::strtoll(v, nullptr, 10)); break;
    case COL::REAL: real_put(p, f->length, std::strtod(v, nullptr)); break;
    case COL::BLOB: {
      std::memset(p, 0, static_cast<std::size_t>(len));
      // bytea in the hex output form.
      if (n >= 2 && v[0] == '\\' && v[1] == 'x')
        for (int i = 0; 2 + 2 * i + 1 < n && i < len; ++i) p[i] = static_cast<uint8_t>(hexval(v[2 + 2 * i]) * 16 + hexval(v[3 + 2 * i]));
      break;
    }
  }
}

const DSRC_DEF* def_of(const CURSOR* k) { return k->cur->open_table->def; }

// Runs a statement of the cursor, prepared once per connection.
PGresult* run(OBJ* o, CURSOR* k, const std::string& sql, const PARAMS& p, int32_t* status) {
  CONN* c = k->table->conn;
  auto it = k->prepared.find(sql);
  if (it == k->prepared.end()) {
    const std::string name = "qn" + std::to_string(c->next_stmt++);
    PGresult* r = PQprepare(c->pg, name.c_str(), sql.c_str(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      *status = fail(o, c, r);
      PQclear(r);
      return nullptr;
    }
    PQclear(r);
    it = k->prepared.emplace(sql, name).first;
  }
  const std::vector<const char*> v = p.values();
  PGresult* r = PQexecPrepared(c->pg, it->second.c_str(), static_cast<int>(v.size()), v.data(), p.lengths.data(),
                               p.formats.data(), 0);
  const ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    *status = fail(o, c, r);
    PQclear(r);
    return nullptr;
  }
  return r;
}

// A change inside a transaction runs under a savepoint, so that a refused
// row (a duplicate) leaves the transaction usable.
PGresult* run_change(OBJ* o, CURSOR* k, const std::string& sql, const PARAMS& p, int32_t* status) {
  CONN* c = k->table->conn;
  if (c->trans == 0) return run(o, k, sql, p, status);
  exec(o, c, "SAVEPOINT qn_change");
  PGresult* r = run(o, k, sql, p, status);
  exec(o, c, r ? "RELEASE SAVEPOINT qn_change" : "ROLLBACK TO SAVEPOINT qn_change");
  return r;
}

std::string select_list(const CURSOR* k) {
  std::string s = "SELECT \"qn_rowid\"";
  for (int32_t pos : k->fields) s += ", " + quote_id(column_name(def_of(k), pos).c_str());
  return s + " FROM " + quote_id(k->table->name.c_str());
}

void row_to_cursor(CURSOR* k, PGresult* r, int row) {
  FM_CURSOR* c = k->cur;
  const DSRC_DEF* def = def_of(k);
  k->row = std::strtoll(PQgetvalue(r, row, 0), nullptr, 10);
  for (std::size_t i = 0; i < k->fields.size(); ++i)
    column_field(r, row, static_cast<int>(i) + 1, def->fields + k->fields[i], c->values + c->field_ofs[i].offset);
  pos_set(c->position, k->row);
}

int32_t lock_row(OBJ* o, CURSOR* k) {
  if (!k->cur->options.is_flag_set(CUR_LOCK)) return 0;
  return g_locks.take(k->table->lock_name, k->row, o);
}

CURSOR* cursor_of(OBJ* o, FM_CURSOR* c) {
  auto it = o->cursors.find(c);
  return it == o->cursors.end() ? nullptr : it->second.get();
}

// ---- slots ----

int32_t s_trans(DB_GATEWAY* g, int32_t letter, int32_t) {
  OBJ* o = obj(g);
  int32_t r = 0;
  for (auto& [key, c] : o->conns) {
    int32_t x = 0;
    if (letter == 4 && c->trans++ == 0) x = exec(o, c.get(), "BEGIN");
    if ((letter == 8 || letter == 16) && c->trans > 0 && --c->trans == 0)
      x = exec(o, c.get(), letter == 8 ? "COMMIT" : "ROLLBACK");
    if (x && !r) r = x;
  }
  if (letter == 8 || letter == 16) g_locks.release_all(o);
  return r;
}

int32_t s_exists(DB_GATEWAY* g, DSRC_DEF*, const char* name, const DB_DEF* db) {
  OBJ* o = obj(g);
  int32_t st = 0;
  CONN* c = connect(o, db, &st);
  if (!c) return st;
  return table_present(c, name) ? 0 : ST_NOT_FOUND;
}

int32_t s_rename(DB_GATEWAY* g, DSRC_DEF*, const char* name1, const DB_DEF* db1, DSRC_DEF*, const char* name2,
                 const DB_DEF* db2, int32_t) {
  OBJ* o = obj(g);
  if (!db1 || !db2 || std::string(db1->location ? db1->location : "") != (db2->location ? db2->location : ""))
    return ST_NOT_SUPPORTED;
  int32_t st = 0;
  CONN* c = connect(o, db1, &st);
  if (!c) return st;
  if (!table_present(c, name2)) return ST_NOT_FOUND;
  return exec(o, c, "ALTER TABLE " + quote_id(name2) + " RENAME TO " + quote_id(name1));
}

int32_t s_delete(DB_GATEWAY* g, DSRC_DEF*, const char* name, const DB_DEF* db) {
  OBJ* o = obj(g);
  int32_t st = 0;
  CONN* c = connect(o, db, &st);
  if (!c) return st;
  if (!table_present(c, name)) return ST_NOT_FOUND;
  return exec(o, c, "DROP TABLE " + quote_id(name));
}

int32_t s_datafile_open(DB_GATEWAY* g, FM_OPEN_FILE* ofr, const DB_DEF* db, const char* path, int32_t, int32_t,
                        int32_t, DSRC_DEF**) {
  OBJ* o = obj(g);
  int32_t st = 0;
  CONN* c = connect(o, db, &st);
  if (!c) return st;
  const std::string name = path ? path : "";
  if (name.empty()) return ST_NOT_FOUND;
  if (!table_present(c, name))
    for (const std::string& sql : create_texts(ofr->def, name, true)) {
      const int32_t r = exec(o, c, sql);
      if (r) return r;
    }
  auto t = std::make_unique<TABLE>();
  t->conn = c;
  t->name = name;
  t->lock_name = c->key + "|" + name;
  o->tables[ofr] = std::move(t);
  return 0;
}

int32_t s_datafile_close(DB_GATEWAY* g, FM_OPEN_FILE* ofr) {
  OBJ* o = obj(g);
  auto it = o->tables.find(ofr);
  if (it == o->tables.end()) return 0;
  g_locks.release_all(o, &it->second->lock_name);
  o->tables.erase(it);
  return 0;
}

int32_t s_table_open(DB_GATEWAY* g, FM_CURSOR* c, const DB_DEF*) {
  OBJ* o = obj(g);
  auto it = o->tables.find(c->open_table);
  if (it == o->tables.end()) return ST_NOT_FOUND;
  auto k = std::make_unique<CURSOR>();
  k->table = it->second.get();
  k->cur = c;
  const DSRC_DEF* def = c->open_table->def;
  for (int32_t i = 0; i < c->field_count; ++i) {
    const int32_t pos = c->field_list ? c->field_list[i] : i;
    if (pos < 0 || pos >= def->field_count) return ST_DB_ERROR;
    k->fields.push_back(pos);
  }
  o->cursors[c] = std::move(k);
  return 0;
}

int32_t s_table_close(DB_GATEWAY* g, FM_CURSOR* c) {
  obj(g)->cursors.erase(c);
  return 0;
}

int32_t s_define(DB_GATEWAY* g, FM_CURSOR* c) { return cursor_of(obj(g), c) ? 0 : ST_NOT_FOUND; }
int32_t s_release(DB_GATEWAY*, FM_CURSOR*) { return 0; }

int32_t s_open(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (!k) return ST_NOT_FOUND;
  const DSRC_DEF* def = def_of(k);
  std::string sql = select_list(k);
  PARAMS p;
  std::string where;
  auto cond = [&](const std::string& col, const char* op, const FLD_DEF* f, const uint8_t* v) {
    p.add(f, v);
    where += (where.empty() ? " WHERE " : " AND ") + col + " " + op + " $" + std::to_string(p.text.size());
  };
  for (int32_t i = 0; i < c->seg_count; ++i) {
    const FM_SEG_ITEM& it = c->segs[i];
    if (it.field < 0 || it.field >= static_cast<int32_t>(k->fields.size()) || !c->seg_values) continue;
    const FLD_DEF* f = def->fields + k->fields[it.field];
    const std::string col = quote_id(column_name(def, k->fields[it.field]).c_str());
    const FM_SEG_BUFS& b = c->seg_values[i];
    if (it.low_kind == 2 && b.low) {
      cond(col, "=", f, b.low);
      continue;
    }
    if (it.low_kind == 1 && b.low) cond(col, ">=", f, b.low);
    if (it.high_flag == 1 && b.high) cond(col, "<=", f, b.high);
  }
  sql += where;
  std::string order;
  if (c->key_index != 255)
    for (const auto& [pos, desc] : key_columns(def, c->key_index)) {
      order += order.empty() ? " ORDER BY " : ", ";
      order += quote_id(column_name(def, pos).c_str()) + (desc ? " DESC" : "");
    }
  sql += order.empty() ? " ORDER BY \"qn_rowid\"" : order + ", \"qn_rowid\"";
  int32_t st = 0;
  PGresult* r = run(o, k, sql, p, &st);
  if (!r) return st;
  if (k->scan) PQclear(k->scan);
  k->scan = r;
  k->row_at = 0;
  return 0;
}

int32_t s_close(DB_GATEWAY* g, FM_CURSOR* c) {
  CURSOR* k = cursor_of(obj(g), c);
  if (k && k->scan) {
    PQclear(k->scan);
    k->scan = nullptr;
  }
  return 0;
}

int32_t s_fetch(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (!k || !k->scan || k->row_at >= PQntuples(k->scan)) return ST_END;
  row_to_cursor(k, k->scan, k->row_at++);
  return lock_row(o, k);
}

int32_t s_read_at(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (!k) return ST_NOT_FOUND;
  PARAMS p;
  p.add_int(pos_row(c->position));
  int32_t st = 0;
  PGresult* r = run(o, k, select_list(k) + " WHERE \"qn_rowid\" = $1", p, &st);
  if (!r) return st;
  if (PQntuples(r) == 0) {
    PQclear(r);
    return ST_END;
  }
  row_to_cursor(k, r, 0);
  PQclear(r);
  return lock_row(o, k);
}

int32_t s_unlock(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (k) g_locks.release(k->table->lock_name, pos_row(c->position), o);
  return 0;
}

int32_t s_insert(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (!k) return ST_NOT_FOUND;
  const DSRC_DEF* def = def_of(k);
  std::string sql = "INSERT INTO " + quote_id(k->table->name.c_str()) + " (";
  std::string marks;
  PARAMS p;
  for (std::size_t i = 0; i < k->fields.size(); ++i) {
    if (i) {
      sql += ", ";
      marks += ", ";
    }
    sql += quote_id(column_name(def, k->fields[i]).c_str());
    p.add(def->fields + k->fields[i], c->values + c->field_ofs[i].offset);
    marks += "$" + std::to_string(i + 1);
  }
  sql += ") VALUES (" + marks + ") RETURNING \"qn_rowid\"";
  if (k->fields.empty()) sql = "INSERT INTO " + quote_id(k->table->name.c_str()) + " DEFAULT VALUES RETURNING \"qn_rowid\"";
  int32_t st = 0;
  PGresult* r = run_change(o, k, sql, p, &st);
  if (!r) return st;
  if (PQntuples(r) > 0) pos_set(c->position, std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10));
  PQclear(r);
  return 0;
}

int32_t s_update(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (!k) return ST_NOT_FOUND;
  const int64_t row = pos_row(c->position);
  if (g_locks.held_by_other(k->table->lock_name, row, o)) return ST_LOCKED;
  const DSRC_DEF* def = def_of(k);
  std::string sql = "UPDATE " + quote_id(k->table->name.c_str()) + " SET ";
  PARAMS p;
  for (std::size_t i = 0; i < k->fields.size(); ++i) {
    if (c->changed && !c->changed[i]) continue;
    if (!p.text.empty()) sql += ", ";
    p.add(def->fields + k->fields[i], c->values + c->field_ofs[i].offset);
    sql += quote_id(column_name(def, k->fields[i]).c_str()) + " = $" + std::to_string(p.text.size());
  }
  if (p.text.empty()) return 0;
  p.add_int(row);
  sql += " WHERE \"qn_rowid\" = $" + std::to_string(p.text.size());
  int32_t st = 0;
  PGresult* r = run_change(o, k, sql, p, &st);
  if (!r) return st;
  const bool none = std::strcmp(PQcmdTuples(r), "0") == 0;
  PQclear(r);
  return none ? ST_CHANGED : 0;
}

int32_t s_remove(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (!k) return ST_NOT_FOUND;
  const int64_t row = pos_row(c->position);
  if (g_locks.held_by_other(k->table->lock_name, row, o)) return ST_LOCKED;
  PARAMS p;
  p.add_int(row);
  int32_t st = 0;
  PGresult* r = run_change(o, k, "DELETE FROM " + quote_id(k->table->name.c_str()) + " WHERE \"qn_rowid\" = $1", p, &st);
  if (!r) return st;
  const bool none = std::strcmp(PQcmdTuples(r), "0") == 0;
  PQclear(r);
  g_locks.release(k->table->lock_name, row, o);
  return none ? ST_CHANGED : 0;
}

// The third argument is the database's login record (DB_DEF).
int32_t s_sql_exec(DB_GATEWAY* g, char* text, DSRC_DEF* login) {
  OBJ* o = obj(g);
  int32_t st = 0;
  CONN* c = connect(o, reinterpret_cast<const DB_DEF*>(login), &st);
  if (!c) return st;
  return exec(o, c, text ? text : "");
}

int32_t s_error_text(DB_GATEWAY* g, const DB_DEF*, char* text512, int32_t, int32_t* native) {
  OBJ* o = obj(g);
  std::snprintf(text512, 512, "%s", o->error.c_str());
  if (native) *native = o->native;
  return 0;
}

int32_t s_db_op(DB_GATEWAY* g, const DB_DEF* db) {
  OBJ* o = obj(g);
  const std::string key = std::string(db && db->location ? db->location : "") + "|" + (db && db->user ? db->user : "");
  auto it = o->conns.find(key);
  if (it == o->conns.end()) return 0;
  for (const auto& [ofr, t] : o->tables)
    if (t->conn == it->second.get()) return 0;
  PQfinish(it->second->pg);
  o->conns.erase(it);
  return 0;
}

const DB_GATEWAY_A g_slots = [] {
  DB_GATEWAY_A s{};
  s.trans_step = s_trans;
  s.table_exists = s_exists;
  s.table_rename = s_rename;
  s.table_delete = s_delete;
  s.datafile_open = s_datafile_open;
  s.datafile_close = s_datafile_close;
  s.table_open = s_table_open;
  s.table_close = s_table_close;
  s.cursor_define = s_define;
  s.cursor_release = s_release;
  s.cursor_open = s_open;
  s.cursor_close = s_close;
  s.fetch = s_fetch;
  s.fetch_step = s_read_at;
  s.update = s_update;
  s.remove = s_remove;
  s.insert = s_insert;
  s.fetch_step2 = s_unlock;
  s.sql_exec = s_sql_exec;
  s.error_text = s_error_text;
  s.db_op = s_db_op;
  expr_slots_set<true>(s);
  return s;
}();

int32_t op_init(int32_t, FM_GW_LOG_FN, int32_t) { return 0; }
int32_t op_terminate(int32_t, int32_t*, int32_t) { return 0; }
DB_GATEWAY* op_create(int32_t*, intptr_t) {
  OBJ* o = new OBJ;
  o->slots = &g_slots;
  return o;
}
int32_t op_release(DB_GATEWAY* g) {
  OBJ* o = obj(g);
  g_locks.release_all(o);
  o->cursors.clear();
  o->tables.clear();
  for (auto& [key, c] : o->conns) PQfinish(c->pg);
  delete o;
  return 0;
}
void op_log_mode(int32_t) {}

const DBMS_OPS g_ops{op_init, op_terminate, op_create, op_release, op_log_mode};

const STORAGE_TABLES g_storage;
DBMS_ENTRY g_entry = entry_make("PostgreSQL", "PostgreSQL gateway 1.0", &g_ops, g_storage, 1600, 32);

}  // namespace

extern "C" __attribute__((visibility("default"))) DBMS_ENTRY* fm_info_get() { return &g_entry; }
