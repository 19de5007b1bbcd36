// The embedded database gateway (interface A). A database is one SQLite
// file (the location of its database row); each data file is a table in
// it, its records keyed by the row id, which is the record position. Each
// context's gateway object keeps one connection per database file, in WAL
// mode with a busy timeout, and its prepared statements per cursor. Record
// locks between the contexts of the process live in the module's lock table.
// Every value reaches SQLite as a bound parameter; identifiers are quoted.
#include <sqlite3.h>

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

constexpr int32_t ST_NOT_FOUND = 61;    // table absent
constexpr int32_t ST_END = 60;          // no (further) record
constexpr int32_t ST_LOCKED = 1;        // record or database locked by another user
constexpr int32_t ST_DUPLICATE = 5;     // duplicate key
constexpr int32_t ST_CHANGED = 6;       // the record is gone
constexpr int32_t ST_NOT_SUPPORTED = 42;
constexpr int32_t ST_DB_ERROR = 2;      // any other DBMS error
constexpr int32_t ST_NO_DATABASE = 9;

ROW_LOCKS g_locks;
int32_t g_busy_ms = 5000;

struct CONN {
  sqlite3* db = nullptr;
  std::string path;
  int32_t trans = 0;
};

struct TABLE {
  CONN* conn = nullptr;
  std::string name;
  std::string lock_name;  // file and table
};

struct STMT {
  sqlite3_stmt* s = nullptr;
  ~STMT() { sqlite3_finalize(s); }
};

struct CURSOR {
  TABLE* table = nullptr;
  FM_CURSOR* cur = nullptr;
  std::vector<int32_t> fields;  // definition positions of the selected fields
  std::map<std::string, std::unique_ptr<STMT>> cache;
  sqlite3_stmt* select = nullptr;  // the open scan
  sqlite3_stmt* insert = nullptr;  // the insert of all fields, once prepared
  bool at_end = false;
  int64_t row = 0;  // the last row read
};

struct OBJ : DB_GATEWAY {
  std::map<std::string, std::unique_ptr<CONN>> conns;
  std::map<const FM_OPEN_FILE*, std::unique_ptr<TABLE>> tables;
  std::map<const FM_CURSOR*, std::unique_ptr<CURSOR>> cursors;
  std::string error;
  int32_t native = 0;
};

OBJ* obj(DB_GATEWAY* g) { return static_cast<OBJ*>(g); }

int32_t fail(OBJ* o, sqlite3* db, int rc) {
  o->native = rc;
  o->error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  switch (rc & 0xFF) {
    case SQLITE_BUSY: case SQLITE_LOCKED: return ST_LOCKED;
    case SQLITE_CONSTRAINT: return ST_DUPLICATE;
    case SQLITE_CANTOPEN: return ST_NO_DATABASE;
    default: return ST_DB_ERROR;
  }
}

// The database file of a row: its location, else its file name.
std::string db_path(const DB_DEF* db) {
  if (!db) return "";
  if (db->location && *db->location) return db->location;
  return db->file_name;
}

CONN* connect(OBJ* o, const DB_DEF* dbdef, int32_t* status) {
  const std::string path = db_path(dbdef);
  if (path.empty()) {
    *status = ST_NO_DATABASE;
    o->error = "the database has no location";
    return nullptr;
  }
  auto it = o->conns.find(path);
  if (it != o->conns.end()) return it->second.get();
  auto c = std::make_unique<CONN>();
  c->path = path;
  const int rc = sqlite3_open_v2(path.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                           SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    *status = fail(o, c->db, rc);
    sqlite3_close(c->db);
    return nullptr;
  }
  sqlite3_busy_timeout(c->db, g_busy_ms);
  sqlite3_exec(c->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(c->db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  CONN* raw = c.get();
  o->conns[path] = std::move(c);
  return raw;
}

int32_t exec(OBJ* o, CONN* c, const std::string& sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(c->db, sql.c_str(), nullptr, nullptr, &msg);
  sqlite3_free(msg);
  return rc == SQLITE_OK ? 0 : fail(o, c->db, rc);
}

bool table_present(CONN* c, const std::string& name) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(c->db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  const bool found = sqlite3_step(s) == SQLITE_ROW;
  sqlite3_finalize(s);
  return found;
}

// ---- values ----

void bind_field(sqlite3_stmt* s, int i, const FLD_DEF* f, const uint8_t* p) {
  switch (col_kind(f)) {
    case COL::TEXT:
      sqlite3_bind_text(s, i, reinterpret_cast<const char*>(p), text_len(f, p), SQLITE_TRANSIENT);
      break;
    case COL::INT:
      sqlite3_bind_int64(s, i, int_get(p, f->length, int_signed(f)));
      break;
    case COL::REAL:
      sqlite3_bind_double(s, i, real_get(p, f->length));
      break;
    case COL::BLOB:
      sqlite3_bind_blob(s, i, p, stored_len(f), SQLITE_TRANSIENT);
      break;
  }
}

void column_field(sqlite3_stmt* s, int i, const FLD_DEF* f, uint8_t* p) {
  const int32_t len = stored_len(f);
  switch (col_kind(f)) {
    case COL::TEXT: {
      const unsigned char* t = sqlite3_column_text(s, i);
      text_put(f, p, t ? t : reinterpret_cast<const unsigned char*>(""), sqlite3_column_bytes(s, i));
      break;
    }
    case COL::INT:
      int_put(p, f->length, sqlite3_column_int64(s, i));
      break;
    case COL::REAL:
      real_put(p, f->length, sqlite3_column_double(s, i));
      break;
    case COL::BLOB: {
      const void* b = sqlite3_column_blob(s, i);
      int32_t n = sqlite3_column_bytes(s, i);
      if (n > len) n = len;
      if (b && n > 0) std::memcpy(p, b, static_cast<std::size_t>(n));
      if (n < len) std::memset(p + n, 0, static_cast<std::size_t>(len - n));
      break;
    }
  }
}

const DSRC_DEF* def_of(const CURSOR* k) { return k->cur->open_table->def; }

sqlite3_stmt* prepared(OBJ* o, CURSOR* k, const std::string& sql, int32_t* status) {
  auto it = k->cache.find(sql);
  if (it != k->cache.end()) {
    sqlite3_reset(it->second->s);
    sqlite3_clear_bindings(it->second->s);
    return it->second->s;
  }
  auto st = std::make_unique<STMT>();
  const int rc = sqlite3_prepare_v3(k->table->conn->db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st->s, nullptr);
  if (rc != SQLITE_OK) {
    *status = fail(o, k->table->conn->db, rc);
    return nullptr;
  }
  sqlite3_stmt* raw = st->s;
  k->cache[sql] = std::move(st);
  return raw;
}

std::string select_list(const CURSOR* k) {
  std::string s = "SELECT rowid";
  for (int32_t pos : k->fields) s += ", " + quote_id(column_name(def_of(k), pos).c_str());
  return s + " FROM " + quote_id(k->table->name.c_str());
}

void row_to_cursor(CURSOR* k, sqlite3_stmt* s) {
  FM_CURSOR* c = k->cur;
  const DSRC_DEF* def = def_of(k);
  k->row = sqlite3_column_int64(s, 0);
  for (std::size_t i = 0; i < k->fields.size(); ++i)
    column_field(s, static_cast<int>(i) + 1, def->fields + k->fields[i], c->values + c->field_ofs[i].offset);
  pos_set(c->position, k->row);
}

// Locks the row read when the cursor asks for it: 0, or 1 when another
// context holds it.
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
  for (auto& [path, c] : o->conns) {
    int32_t x = 0;
    if (letter == 4 && c->trans++ == 0) x = exec(o, c.get(), "BEGIN IMMEDIATE");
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

// Renames name2 (the old table) to name1.
int32_t s_rename(DB_GATEWAY* g, DSRC_DEF*, const char* name1, const DB_DEF* db1, DSRC_DEF*, const char* name2,
                 const DB_DEF* db2, int32_t) {
  OBJ* o = obj(g);
  if (db_path(db1) != db_path(db2)) return ST_NOT_SUPPORTED;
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
  // A table that does not exist yet is made from the definition.
  if (!table_present(c, name)) {
    for (const std::string& sql : create_texts(ofr->def, name, false)) {
      const int32_t r = exec(o, c, sql);
      if (r) return r;
    }
  }
  auto t = std::make_unique<TABLE>();
  t->conn = c;
  t->name = name;
  t->lock_name = c->path + "|" + name;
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
int32_t s_release(DB_GATEWAY* g, FM_CURSOR* c) {
  CURSOR* k = cursor_of(obj(g), c);
  if (k) k->select = nullptr;
  return 0;
}

// The scan of the cursor's key with the bounds of its segments.
int32_t s_open(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (!k) return ST_NOT_FOUND;
  const DSRC_DEF* def = def_of(k);
  std::string sql = select_list(k);
  std::vector<std::pair<const FLD_DEF*, const uint8_t*>> binds;
  std::string where;
  for (int32_t i = 0; i < c->seg_count; ++i) {
    const FM_SEG_ITEM& it = c->segs[i];
    if (it.field < 0 || it.field >= static_cast<int32_t>(k->fields.size())) continue;
    const FLD_DEF* f = def->fields + k->fields[it.field];
    const std::string col = quote_id(column_name(def, k->fields[it.field]).c_str());
    const FM_SEG_BUFS* b = c->seg_values ? c->seg_values + i : nullptr;
    if (!b) continue;
    if (it.low_kind == 2 && b->low) {
      where += (where.empty() ? " WHERE " : " AND ") + col + " = ?";
      binds.emplace_back(f, b->low);
      continue;
    }
    if (it.low_kind == 1 && b->low) {
      where += (where.empty() ? " WHERE " : " AND ") + col + " >= ?";
      binds.emplace_back(f, b->low);
    }
    if (it.high_flag == 1 && b->high) {
      where += (where.empty() ? " WHERE " : " AND ") + col + " <= ?";
      binds.emplace_back(f, b->high);
    }
  }
  sql += where;
  std::string order;
  if (c->key_index != 255) {
    for (const auto& [pos, desc] : key_columns(def, c->key_index)) {
      order += order.empty() ? " ORDER BY " : ", ";
      order += quote_id(column_name(def, pos).c_str()) + (desc ? " DESC" : "");
    }
  }
  sql += order.empty() ? " ORDER BY rowid" : order + ", rowid";
  int32_t st = 0;
  sqlite3_stmt* s = prepared(o, k, sql, &st);
  if (!s) return st;
  for (std::size_t i = 0; i < binds.size(); ++i) bind_field(s, static_cast<int>(i) + 1, binds[i].first, binds[i].second);
  k->select = s;
  k->at_end = false;
  return 0;
}

int32_t s_close(DB_GATEWAY* g, FM_CURSOR* c) {
  CURSOR* k = cursor_of(obj(g), c);
  if (k && k->select) sqlite3_reset(k->select);
  if (k) k->select = nullptr;
  return 0;
}

int32_t s_fetch(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (!k || !k->select) return ST_END;
  if (k->at_end) return ST_END;
  const int rc = sqlite3_step(k->select);
  if (rc == SQLITE_DONE) {
    k->at_end = true;
    return ST_END;
  }
  if (rc != SQLITE_ROW) return fail(o, k->table->conn->db, rc);
  row_to_cursor(k, k->select);
  return lock_row(o, k);
}

// Reads the record at the cursor's position again.
int32_t s_read_at(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (!k) return ST_NOT_FOUND;
  int32_t st = 0;
  sqlite3_stmt* s = prepared(o, k, select_list(k) + " WHERE rowid = ?", &st);
  if (!s) return st;
  sqlite3_bind_int64(s, 1, pos_row(c->position));
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(s);
    return ST_END;
  }
  if (rc != SQLITE_ROW) return fail(o, k->table->conn->db, rc);
  row_to_cursor(k, s);
  sqlite3_reset(s);
  return lock_row(o, k);
}

int32_t s_unlock(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (k) g_locks.release(k->table->lock_name, pos_row(c->position), o);
  return 0;
}

// A step that changes rows: done when SQLite answers DONE.
int32_t step_change(OBJ* o, CURSOR* k, sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  const int32_t r = rc == SQLITE_DONE ? 0 : fail(o, k->table->conn->db, rc);
  sqlite3_reset(s);
  return r;
}

int32_t s_insert(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (!k) return ST_NOT_FOUND;
  const DSRC_DEF* def = def_of(k);
  sqlite3_stmt* s = k->insert;
  if (!s) {
    std::string sql = "INSERT INTO " + quote_id(k->table->name.c_str()) + " (";
    std::string marks;
    for (std::size_t i = 0; i < k->fields.size(); ++i) {
      if (i) {
        sql += ", ";
        marks += ", ";
      }
      sql += quote_id(column_name(def, k->fields[i]).c_str());
      marks += "?";
    }
    sql += ") VALUES (" + marks + ")";
    if (k->fields.empty()) sql = "INSERT INTO " + quote_id(k->table->name.c_str()) + " DEFAULT VALUES";
    int32_t st = 0;
    s = prepared(o, k, sql, &st);
    if (!s) return st;
    k->insert = s;
  }
  for (std::size_t i = 0; i < k->fields.size(); ++i)
    bind_field(s, static_cast<int>(i) + 1, def->fields + k->fields[i], c->values + c->field_ofs[i].offset);
  const int32_t r = step_change(o, k, s);
  if (r == 0) pos_set(c->position, sqlite3_last_insert_rowid(k->table->conn->db));
  return r;
}

int32_t s_update(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (!k) return ST_NOT_FOUND;
  const int64_t row = pos_row(c->position);
  if (g_locks.held_by_other(k->table->lock_name, row, o)) return ST_LOCKED;
  const DSRC_DEF* def = def_of(k);
  std::string sql = "UPDATE " + quote_id(k->table->name.c_str()) + " SET ";
  std::vector<std::size_t> set;
  for (std::size_t i = 0; i < k->fields.size(); ++i) {
    if (c->changed && !c->changed[i]) continue;
    if (!set.empty()) sql += ", ";
    sql += quote_id(column_name(def, k->fields[i]).c_str()) + " = ?";
    set.push_back(i);
  }
  if (set.empty()) return 0;
  sql += " WHERE rowid = ?";
  int32_t st = 0;
  sqlite3_stmt* s = prepared(o, k, sql, &st);
  if (!s) return st;
  int n = 1;
  for (std::size_t i : set) bind_field(s, n++, def->fields + k->fields[i], c->values + c->field_ofs[i].offset);
  sqlite3_bind_int64(s, n, row);
  const int32_t r = step_change(o, k, s);
  if (r == 0 && sqlite3_changes(k->table->conn->db) == 0) return ST_CHANGED;
  return r;
}

int32_t s_remove(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  CURSOR* k = cursor_of(o, c);
  if (!k) return ST_NOT_FOUND;
  const int64_t row = pos_row(c->position);
  if (g_locks.held_by_other(k->table->lock_name, row, o)) return ST_LOCKED;
  int32_t st = 0;
  sqlite3_stmt* s = prepared(o, k, "DELETE FROM " + quote_id(k->table->name.c_str()) + " WHERE rowid = ?", &st);
  if (!s) return st;
  sqlite3_bind_int64(s, 1, row);
  const int32_t r = step_change(o, k, s);
  if (r == 0 && sqlite3_changes(k->table->conn->db) == 0) return ST_CHANGED;
  g_locks.release(k->table->lock_name, row, o);
  return r;
}

// Runs a statement on a database. The third argument is the database's
// login record (DB_DEF), as the table-level operations pass it.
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
  const std::string path = db_path(db);
  auto it = o->conns.find(path);
  if (it == o->conns.end()) return 0;
  for (auto t = o->tables.begin(); t != o->tables.end();)
    if (t->second->conn == it->second.get()) return 0;  // tables still open: nothing is closed
    else ++t;
  sqlite3_close_v2(it->second->db);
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
  expr_slots_set<false>(s);
  return s;
}();

int32_t op_init(int32_t, FM_GW_LOG_FN, int32_t) {
  // The busy timeout follows the lock-wait setting (milliseconds).
  const char* v = std::getenv("QUARN_SQLITE_BUSY_MS");
  if (v && *v) g_busy_ms = static_cast<int32_t>(std::strtol(v, nullptr, 10));
  return 0;
}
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
  for (auto& [path, c] : o->conns) sqlite3_close_v2(c->db);
  delete o;
  return 0;
}
void op_log_mode(int32_t) {}

const DBMS_OPS g_ops{op_init, op_terminate, op_create, op_release, op_log_mode};

const STORAGE_TABLES g_storage;
DBMS_ENTRY g_entry = entry_make("SQLite", "SQLite gateway 1.0", &g_ops, g_storage, 2000, 16);

}  // namespace

extern "C" __attribute__((visibility("default"))) DBMS_ENTRY* fm_info_get() { return &g_entry; }
