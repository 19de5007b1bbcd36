// The embedded database gateway (interface A). A database is one SQLite
// file (the location of its database row); each data file is a table in
// it, its records keyed by the row id, which is the record position. Each
// context's gateway object keeps one connection per database file, in WAL
// mode with a busy timeout, and its prepared statements per cursor. Record
// locks between the contexts of the process live in the module's lock table.
// Every value reaches SQLite as a bound parameter; identifiers are quoted.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateways/sql_common.h"
#include "platform/lazy/lazy_lib.h"
#include "settings/db_sections.h"

using namespace sqlgw;

namespace {

constexpr int32_t BUSY_DEFAULT_MS = 5000;
constexpr int CKPT_PAGES = 1000;  // SQLite's own automatic checkpoint size
// The WAL file is cut back to 4 MiB once a checkpoint has emptied it; a
// scan that finds it beyond 16 MiB goes on by a fresh statement (resume).
constexpr const char* WAL_KEEP = "PRAGMA journal_size_limit=4194304";
constexpr off_t WAL_RESUME_BYTES = off_t{16} << 20;
constexpr uint32_t RESUME_ROWS = 1024;          // rows between two looks at the WAL's size
constexpr int64_t RESUME_BITS_MAX = int64_t{1} << 26;  // a bitmap of read rows up to 8 MiB
int32_t g_busy_ms = BUSY_DEFAULT_MS;  // SQLite's wait on a locked database, set at init
// What the module asked of SQLite, for the tests (qnsqlite_counts): the
// cursors' statements compiled, the schema look-ups of table opens and the
// reads of the schema's version (qnsqlite_version_reads).
std::atomic<int64_t> g_compiled{0}, g_lookups{0}, g_version_reads{0};

struct STMT {
  sqlite3_stmt* s = nullptr;
  ~STMT() { sqlite3_finalize(s); }
};
using STMT_CACHE = std::map<std::string, std::unique_ptr<STMT>>;
// The idle statements a connection keeps for its next cursors, at most so many.
constexpr std::size_t IDLE_STATEMENTS_MAX = 256;

struct LITE {
  struct CONN {
    sqlite3* db = nullptr;
    // More handles of the file, opened on first use: a read or a change that
    // must not see a stepping statement's snapshot runs on one where nothing steps.
    std::vector<sqlite3*> more;
    std::string path;
    // The WAL's size in pages at which the next commit tries a checkpoint
    // (wal_commit).
    int ckpt_at = CKPT_PAGES;
    int lock_fd = -1;  // the record lock file beside the database file (opened on first lock)
    std::set<std::pair<std::string, int64_t>> row_locks;  // (table, row) held through lock_fd
    // The statements of closed cursors, by handle and text, reset and
    // unbound: a cursor of the same text takes one instead of compiling it
    // again (a sub-task's view opened for every record of its caller).
    std::multimap<std::pair<sqlite3*, std::string>, std::unique_ptr<STMT>> idle;
    // The tables found present, and the columns (name, declared type) of
    // those whose form was checked: asked of the database once while its
    // schema is not changed through the connection (exec, statement).
    std::set<std::string> present;
    // The schema's version when those were asked: another connection that
    // makes or drops a table changes it, and they are asked again.
    int64_t schema_seen = -1;
    sqlite3_stmt* schema_q = nullptr;
    // The main handle's data version (SQLITE_FCNTL_DATA_VERSION) read inside
    // the read transaction in which the version above was read: while that
    // handle is inside a read transaction and its data version is the same,
    // it reads the same database, and the schema's version is not asked again.
    uint32_t schema_data = 0;
    bool schema_data_known = false;
    struct SHAPE {
      std::vector<std::pair<std::string, std::string>> columns;  // name, declared type
      // The fields (name, storage, length, decimals) of the last definition
      // whose columns were found to need nothing: a definition of the same
      // fields is taken without comparing its columns again.
      // The name's bytes as the definition held them (the whole room):
      // the same definition compares equal in one block, another one whose
      // name reads the same by its text.
      struct FORM {
        char name[sizeof(FLD_DEF::name)];
        uint8_t storage;
        int32_t length;
        uint8_t dec;
      };
      std::vector<FORM> fine;
      bool fine_known = false;
    };
    std::map<std::string, SHAPE> shapes;
    // The table the last open found present, and its shape once asked: the
    // next open of the same name takes both without looking them up.
    // Cleared with what they point into.
    std::string last_name;
    bool last_present = false;
    SHAPE* last_shape = nullptr;
    void schema_changed() {
      present.clear();
      shapes.clear();
      last_present = false;
      last_shape = nullptr;
    }
    void give_back(sqlite3* h, STMT_CACHE& from) {
      for (auto& [sql, st] : from) {
        if (!st || !st->s || idle.size() >= IDLE_STATEMENTS_MAX) continue;
        sqlite3_reset(st->s);
        sqlite3_clear_bindings(st->s);
        idle.emplace(std::make_pair(h, sql), std::move(st));
      }
      from.clear();
    }
    std::unique_ptr<STMT> take(sqlite3* h, const std::string& sql) {
      auto it = idle.find(std::make_pair(h, sql));
      if (it == idle.end()) return nullptr;
      std::unique_ptr<STMT> st = std::move(it->second);
      idle.erase(it);
      return st;
    }
  };
  // A cursor's prepared statements and its open scan.
  struct SCAN {
    STMT_CACHE cache;
    sqlite3* cache_on = nullptr;  // the handle of cache's statements (the main one when they were made)
    // The same on the connection's other handles.
    std::map<sqlite3*, STMT_CACHE> more_cache;
    // The connection the statements were compiled on: they go back to it
    // when the cursor closes.
    CONN* home = nullptr;
    void give_back() {
      if (home) {
        home->give_back(cache_on, cache);
        for (auto& [h, c] : more_cache) home->give_back(h, c);
      }
      cache.clear();
      more_cache.clear();
      cache_on = nullptr;
      home = nullptr;
    }
    SCAN() = default;
    SCAN(const SCAN&) = delete;
    SCAN& operator=(const SCAN&) = delete;
    ~SCAN() { give_back(); }
    sqlite3_stmt* select = nullptr;
    bool at_end = false;
    bool lost = false;  // the scan's connection closed under it before its end
    std::vector<sqlite3_value*> cells;  // the cells of the row being read (ROW::cells)
    // A scan of one table on the main handle outside a transaction, which
    // may go on from its last row by a statement of its own (resume), so
    // that its snapshot does not hold the WAL for ever.
    struct RESUME {
      bool on = false;
      std::string head, where, order;  // the parts of its text
      std::vector<RAW_VALUE> binds;    // the values its parameters had at the open
      std::vector<std::pair<std::string, bool>> cols;  // the key's columns (true: read going down)
      std::string key_read;            // reads a row's key values
      uint32_t rows = 0;               // rows read since the last look at the WAL
      bool ranged = false;             // low and high hold the snapshot's row ids
      int64_t low = 0, high = -1;
      std::vector<int64_t> first;      // the rows read before the range was known
      std::vector<uint64_t> seen;      // a bit per row id from low: read already
      std::set<int64_t> seen_far;      // the same where the row ids spread too wide
    } resume;
  };
};

// An exact decimal's column holds up to 17 digits (9 bytes): see
// lite_decimal_as_value.
const STORAGE_TABLES g_storage(9);

struct OPS;
using CORE = GW_CORE<LITE, OPS>;
using OBJ = CORE::OBJ;
using CURSOR = CORE::CURSOR;
using CONN = LITE::CONN;

// SQLite's texts are UTF-8, the engine's are in its code page: what goes
// to the database (statement texts, bound texts) is made UTF-8 and what
// comes back into the engine is made the code page's again. An all-ASCII
// text is the same in both and is handed on as it is.
std::string to_db_text(const char* text, std::size_t n) {
  if (cp1252::ascii(text, n)) return std::string(text, n);
  std::string out;
  cp1252::to_utf8(text, n, &out);
  return out;
}
std::string to_db_text(const std::string& text) { return to_db_text(text.data(), text.size()); }
std::string from_db_text(const char* text) {
  std::string s(text ? text : "");
  if (!cp1252::ascii(s.data(), s.size())) s.resize(cp1252::from_utf8(s.data(), s.size(), s.data(), s.size()));
  return s;
}
// A text bound as UTF-8; keep as for bind_raw when it needs no conversion.
void bind_text(sqlite3_stmt* s, int i, const char* text, int32_t n, sqlite3_destructor_type keep) {
  if (cp1252::ascii(text, static_cast<std::size_t>(n))) {
    sqlite3_bind_text(s, i, text, n, keep);
    return;
  }
  std::string u;
  cp1252::to_utf8(text, static_cast<std::size_t>(n), &u);
  sqlite3_bind_text(s, i, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
}

int32_t fail(OBJ* o, sqlite3* db, int rc) {
  o->native = rc;
  o->error = from_db_text(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  switch (rc & 0xFF) {
    case SQLITE_BUSY: case SQLITE_LOCKED: return GW_LOCKED;
    case SQLITE_CONSTRAINT: return GW_DUPLICATE;
    case SQLITE_CANTOPEN: return GW_NO_DATABASE;
    default: return GW_DB_ERROR;
  }
}

// Binds a value; keep says whether SQLite takes its own copy (the values
// of a change stay in place until its step is done, those of a scan do not).
void bind_raw(sqlite3_stmt* s, int i, const RAW_VALUE& v, sqlite3_destructor_type keep) {
  switch (v.kind) {
    case RAW_VALUE::INT: sqlite3_bind_int64(s, i, v.i); break;
    case RAW_VALUE::REAL: sqlite3_bind_double(s, i, v.d); break;
    case RAW_VALUE::TEXT: sqlite3_bind_text(s, i, v.s.data(), static_cast<int>(v.s.size()), keep); break;
    case RAW_VALUE::BYTES: sqlite3_bind_blob(s, i, v.s.data(), static_cast<int>(v.s.size()), keep); break;
    default: sqlite3_bind_null(s, i); break;
  }
}

void bind_field(sqlite3_stmt* s, int i, const BIND& b, sqlite3_destructor_type keep) {
  if (b.raw) {
    bind_raw(s, i, *b.raw, keep);
    return;
  }
  const FLD_DEF* f = b.f;
  if (b.null) {
    sqlite3_bind_null(s, i);
    return;
  }
  if (!f) {
    sqlite3_bind_int64(s, i, b.v);
    return;
  }
  const uint8_t* p = b.p;
  switch (col_kind(f)) {
    case COL::TEXT:
      bind_text(s, i, reinterpret_cast<const char*>(p), text_len(f, p), keep);
      break;
    case COL::INT:
      sqlite3_bind_int64(s, i, int_get(p, f->length, int_signed(f)));
      break;
    case COL::REAL:
      sqlite3_bind_double(s, i, real_get(p, f->length));
      break;
    case COL::DECIMAL: {
      const LITE_DECIMAL d = lite_decimal_cell(f, p);
      if (d.real)
        sqlite3_bind_double(s, i, d.d);
      else
        sqlite3_bind_int64(s, i, d.i);
      break;
    }
    case COL::BLOB: {
      const uint8_t* data = nullptr;
      int32_t n = 0;
      column_bytes(f, p, &data, &n);
      sqlite3_bind_blob(s, i, data ? data : p, n, keep);
      break;
    }
  }
}

// A text column into a text field's slot (stored and view form alike; c:
// a COLUMN or a DIRECT_STEP): the UTF-8 text in the code page, then cut to
// the field and filled.
[[gnu::noinline]] int32_t text_from_utf8(const unsigned char* t, int32_t n, uint8_t* p, int32_t length) {
  return static_cast<int32_t>(
      cp1252::from_utf8(t, static_cast<std::size_t>(n), p, static_cast<std::size_t>(std::max<int32_t>(length, 0))));
}
template <class C>
[[gnu::always_inline]] inline void text_column(sqlite3_value* v, const C& c, uint8_t* p) {
  const unsigned char* t = sqlite3_value_text(v);
  const int32_t n = sqlite3_value_bytes(v);
  if (!t || cp1252::ascii(t, static_cast<std::size_t>(n)))
    text_put(c, p, t ? t : reinterpret_cast<const unsigned char*>(""), t ? n : 0);
  else
    text_pad(c, p, text_from_utf8(t, n, p, c.length));
}

// A decimal column's cell, whatever wrote it: the engine's own integer or
// real, or a plain statement's integer, real or text.
inline void decimal_column(sqlite3_value* v, const FLD_DEF* f, uint8_t* p) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: lite_decimal_put_int(f, p, sqlite3_value_int64(v)); break;
    case SQLITE_FLOAT: lite_decimal_put_real(f, p, sqlite3_value_double(v)); break;
    case SQLITE_TEXT: {
      const unsigned char* t = sqlite3_value_text(v);
      lite_decimal_put_text(f, p, reinterpret_cast<const char*>(t ? t : reinterpret_cast<const unsigned char*>("")),
                            static_cast<std::size_t>(sqlite3_value_bytes(v)));
      break;
    }
    default: lite_decimal_put_int(f, p, 0); break;
  }
}

// Inlined into the row loop: a call per column costs as much as its work.
[[gnu::always_inline]] inline void column_field(sqlite3_value* v, const COLUMN& c, uint8_t* p) {
  switch (c.kind) {
    case COL::TEXT:
      text_column(v, c, p);
      break;
    case COL::INT:
      int_put(p, c.length, sqlite3_value_int64(v));
      break;
    case COL::REAL:
      real_put(p, c.length, sqlite3_value_double(v));
      break;
    case COL::DECIMAL:
      decimal_column(v, c.f, p);
      break;
    case COL::BLOB: {
      const void* b = sqlite3_value_blob(v);
      int32_t n = sqlite3_value_bytes(v);
      if (n > c.room) n = c.room;
      if (b && n > 0) std::memcpy(p, b, static_cast<std::size_t>(n));
      if (n < c.room) std::memset(p + n, 0, static_cast<std::size_t>(c.room - n));
      break;
    }
  }
}

// A row of a statement as the gateway core reads it. Each column's value
// is taken from the statement once per row (every sqlite3_column_* call
// finds the column again) and read through the value calls after that.
// cells: the scratch of the row's cells (a cursor's own, kept for its rows).
struct ROW {
  ROW(sqlite3_stmt* st, std::vector<sqlite3_value*>& cells) : s(st), cells_(cells) {}
  sqlite3_stmt* s;
  bool null(int c) const { return null_of(val(c)); }
  int64_t id(int c) const { return id_of(val(c)); }
  [[gnu::always_inline]] void value(int c, const COLUMN& col, uint8_t* p) const { value_of(val(c), col, p); }
  void bytes(int c, std::string* out) const { bytes_of(val(c), out); }
  // What the direct forms (FM_DIRECT_FILL) read, where the core found they
  // fit: the cells of n columns from first, each taken once, and their readers.
  using CELL = sqlite3_value*;
  [[gnu::always_inline]] const CELL* cells(int first, int n) const {
    const std::size_t end = static_cast<std::size_t>(first) + static_cast<std::size_t>(n);
    if (cells_.size() < end) cells_.resize(end);
    CELL* out = cells_.data();
    for (int c = first; c < first + n; ++c) out[c] = sqlite3_column_value(s, c);
    return out + first;
  }
  static bool null_of(CELL v) { return sqlite3_value_type(v) == SQLITE_NULL; }
  static int64_t id_of(CELL v) { return sqlite3_value_int64(v); }
  template <class C>
  [[gnu::always_inline]] static void text_of(CELL v, const C& col, uint8_t* p) { text_column(v, col, p); }
  [[gnu::always_inline]] static int64_t int64_of(CELL v) { return sqlite3_value_int64(v); }
  [[gnu::always_inline]] static double real_of(CELL v) { return sqlite3_value_double(v); }
  [[gnu::always_inline]] static void value_of(CELL v, const COLUMN& col, uint8_t* p) { column_field(v, col, p); }
  static void bytes_of(CELL v, std::string* out) {
    const void* b = sqlite3_value_blob(v);
    out->assign(b ? static_cast<const char*>(b) : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
  }

 private:
  static constexpr int kKept = 64;
  [[gnu::always_inline]] sqlite3_value* val(int c) const {
    if (static_cast<unsigned>(c) >= kKept) return sqlite3_column_value(s, c);
    const uint64_t bit = uint64_t{1} << c;
    if (!(taken_ & bit)) {
      kept_[c] = sqlite3_column_value(s, c);
      taken_ |= bit;
    }
    return kept_[c];
  }
  std::vector<sqlite3_value*>& cells_;
  mutable uint64_t taken_ = 0;
  mutable sqlite3_value* kept_[kKept];
};

[[gnu::always_inline]] inline void row_to_cursor(CURSOR* k, sqlite3_stmt* s) { CORE::fill(k, ROW{s, k->cells}); }

struct OPS {
  static constexpr bool PG = false;
  static constexpr bool DIRECT = true;  // rows write the data layer's direct forms
  static constexpr const char* ROWID = "rowid";
  // Null-safe equality of a column with a parameter (the change check).
  static constexpr const char* SAME_AS = " IS ";
  static constexpr const char* BEGIN = "BEGIN IMMEDIATE";
  static constexpr const char* RETURNING = "";
  static std::string mark(int) { return "?"; }
  static constexpr const char* PRODUCT = "SQLite";
  static const STORAGE_TABLES& storage() { return g_storage; }
  static std::string version(CONN*) { return sqlite3_libversion(); }
  // Whether a = b on two columns holds only for one same value: both of
  // INTEGER affinity (where a REAL is never integral, so that no two
  // storage classes compare equal) and compared bytewise (BINARY).
  static bool join_same_value(OBJ*, const CURSOR* a, std::size_t fa, const CURSOR* b, std::size_t fb) {
    auto exact = [](const CURSOR* k, std::size_t f) {
      const char* type = nullptr;
      const char* coll = nullptr;
      const std::string col = column_name(k->def(), k->fields[f]);
      if (sqlite3_table_column_metadata(k->table->conn->db, nullptr, k->table->name.c_str(), col.c_str(), &type, &coll,
                                        nullptr, nullptr, nullptr) != SQLITE_OK ||
          !type || !coll || sqlite3_stricmp(coll, "BINARY") != 0)
        return false;
      for (const char* p = type; p[0] && p[1] && p[2]; ++p)
        if (sqlite3_strnicmp(p, "INT", 3) == 0) return true;
      return false;
    };
    return exact(a, fa) && exact(b, fb);
  }
  static std::string database(CONN* c) {
    const char* f = sqlite3_db_filename(c->db, "main");
    return f ? f : "";
  }

  // The database file of a row: its location, else its file name.
  static std::string_view db_file(const DB_DEF* db) {
    if (!db) return {};
    if (db->location && *db->location) return db->location;
    return db->file_name;
  }
  static std::string db_name(const DB_DEF* db) { return std::string(db_file(db)); }
  static std::string_view conn_key(const DB_DEF* db) { return db_file(db); }

  static CONN* connect(OBJ* o, const DB_DEF* dbdef, int32_t* status) {
    const std::string_view file = db_file(dbdef);
    if (file.empty()) {
      *status = GW_NO_DATABASE;
      o->error = "the database has no location";
      return nullptr;
    }
    auto it = o->conns.find(file);
    if (it != o->conns.end()) return it->second.get();
    const std::string path(file);
    auto c = std::make_unique<CONN>();
    c->path = path;
    const int rc = sqlite3_open_v2(path.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                             SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      *status = fail(o, c->db, rc);
      sqlite3_close(c->db);
      return nullptr;
    }
    handle_setup(c->db, c.get());
    if (const int32_t r = wal_mode(o, c->db, path)) {
      *status = r;
      sqlite3_close_v2(c->db);
      return nullptr;
    }
    CONN* raw = c.get();
    o->conns[path] = std::move(c);
    return raw;
  }
  // Every handle of a file waits on a locked database, commits without a
  // sync of its own (WAL: a checkpoint syncs), keeps the tables'
  // foreign-key constraints and reads a double-quoted name as a name only:
  // a column the table lacks is an error, not the text of its name.
  static void handle_setup(sqlite3* h, CONN* c) {
    sqlite3_busy_timeout(h, g_busy_ms);
    sqlite3_db_config(h, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_exec(h, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(h, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    sqlite3_exec(h, WAL_KEEP, nullptr, nullptr, nullptr);
    sqlite3_wal_hook(h, wal_commit, c);
  }
  // The checkpoint after a commit. While a scan of the file holds an old
  // snapshot, a checkpoint cannot pass it, and one tried at every commit
  // would walk the whole WAL each time: a checkpoint that leaves frames
  // behind doubles the size at which the next is tried, one that empties
  // the WAL starts again at SQLite's own size.
  static int wal_commit(void* arg, sqlite3* h, const char* name, int pages) {
    CONN* c = static_cast<CONN*>(arg);
    if (pages < c->ckpt_at) return SQLITE_OK;
    int log = 0, done = 0;
    const int rc = sqlite3_wal_checkpoint_v2(h, name, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
    c->ckpt_at = rc == SQLITE_OK && done >= log ? CKPT_PAGES : std::max(CKPT_PAGES, 2 * pages);
    return SQLITE_OK;
  }
  // The file in WAL mode, where the handles of a connection (and of other
  // engines) read beside each other's changes: the mode is set and the
  // answer checked. A file that only reads keeps its mode.
  static int32_t wal_mode(OBJ* o, sqlite3* db, const std::string& path) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &s, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    std::string mode;
    if (rc == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      mode = t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW) {
      const int32_t r = fail(o, db, rc);
      o->error = "the journal mode of the database " + path + " cannot be set to WAL: " + o->error;
      return r;
    }
    if (sqlite3_stricmp(mode.c_str(), "wal") == 0 || sqlite3_db_readonly(db, "main") == 1) return 0;
    o->error = "the journal mode of the database " + path + " is " + mode + ", not WAL";
    o->native = 0;
    return GW_DB_ERROR;
  }
  // The statements of a cursor whose connection closes go first, so that
  // the close is real (SQLite keeps a connection with statements left).
  static void conn_gone(CURSOR* k) {
    k->lost = k->select && !k->at_end;
    k->select = nullptr;
    k->cache.clear();
    k->more_cache.clear();
    k->cache_on = nullptr;
    k->home = nullptr;
  }
  static void disconnect(CONN* c) {
    c->idle.clear();
    sqlite3_finalize(c->schema_q);
    c->schema_q = nullptr;
    c->schema_data_known = false;
    if (c->lock_fd >= 0) ::close(c->lock_fd);
    for (sqlite3* h : c->more) sqlite3_close_v2(h);
    sqlite3_close_v2(c->db);
  }

  static int trans_state(CONN* c) { return sqlite3_get_autocommit(c->db) ? TX_NONE : TX_OPEN; }
  // Record locks are byte locks of the open file description (F_OFD_SETLK)
  // in the lock file beside the database file ("<file>.qnlock"): each
  // connection opens the file itself, so the locks exclude every other
  // connection, of this process or another, and go when it closes or its
  // process ends. A row's byte lies at the table name's hash (31 bits) and
  // the row id's low 32 bits.
  static off_t lock_offset(const std::string& table, int64_t row) {
    uint32_t h = 2166136261u;
    for (unsigned char ch : table) h = (h ^ ch) * 16777619u;
    return static_cast<off_t>((static_cast<uint64_t>(h & 0x7FFFFFFFu) << 32) | static_cast<uint32_t>(row));
  }
  static bool lock_range(int fd, off_t at, short type, int cmd, short* found = nullptr) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    const bool ok = fcntl(fd, cmd, &fl) == 0;
    if (found) *found = fl.l_type;
    return ok;
  }
  static int32_t row_lock(OBJ* o, CURSOR* k, int64_t row) {
    CONN* c = k->table->conn;
    const auto key = std::make_pair(k->table->name, row);
    if (c->row_locks.count(key)) return 0;
    if (c->lock_fd < 0) {
      const std::string file = c->path + ".qnlock";
      c->lock_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (c->lock_fd < 0) {
        o->error = "the record lock file " + file + " cannot be opened";
        return GW_DB_ERROR;
      }
    }
    if (!lock_range(c->lock_fd, lock_offset(key.first, row), F_WRLCK, F_OFD_SETLK)) return GW_LOCKED;
    c->row_locks.insert(key);
    return 0;
  }
  static void row_unlock(OBJ*, CURSOR* k, int64_t row) {
    CONN* c = k->table->conn;
    if (c->row_locks.erase(std::make_pair(k->table->name, row)))
      lock_range(c->lock_fd, lock_offset(k->table->name, row), F_UNLCK, F_OFD_SETLK);
  }
  // Whether another connection holds the row's lock.
  static bool row_held(CURSOR* k, int64_t row) {
    CONN* c = k->table->conn;
    if (c->lock_fd < 0 || c->row_locks.count(std::make_pair(k->table->name, row))) return false;
    short found = F_UNLCK;
    return lock_range(c->lock_fd, lock_offset(k->table->name, row), F_WRLCK, F_OFD_GETLK, &found) && found != F_UNLCK;
  }
  static void locks_drop(OBJ*, GW_TYPES<LITE>::TABLE* t) {
    CONN* c = t->conn;
    for (auto it = c->row_locks.begin(); it != c->row_locks.end();) {
      if (it->first != t->name) {
        ++it;
        continue;
      }
      lock_range(c->lock_fd, lock_offset(it->first, it->second), F_UNLCK, F_OFD_SETLK);
      it = c->row_locks.erase(it);
    }
  }
  static void row_release(OBJ*, GW_TYPES<LITE>::TABLE* t, int64_t row) {
    CONN* c = t->conn;
    if (c->row_locks.erase(std::make_pair(t->name, row)))
      lock_range(c->lock_fd, lock_offset(t->name, row), F_UNLCK, F_OFD_SETLK);
  }

  // SQLite keeps no procedures in a database: its functions are those the
  // program that links it registers, and the engine registers none for
  // applications. A call is refused with its reason.
  static int32_t proc_call(OBJ* o, CONN*, const std::string& name, int32_t, int32_t, GW_PROC_PARAM*) {
    o->error = "SQLite has no stored procedures: " + name;
    o->native = -1;
    return GW_NOT_SUPPORTED;
  }

  // Whether a text the gateway runs may change the schema: anything but
  // the start and end of a transaction or savepoint that keeps what it did
  // (a rollback may take back a table made inside it).
  static bool schema_may_change(const std::string& sql) {
    for (const char* word : {"BEGIN", "COMMIT", "SAVEPOINT", "RELEASE"})
      if (sqlite3_strnicmp(sql.c_str(), word, static_cast<int>(std::strlen(word))) == 0) return false;
    return true;
  }
  static int32_t exec(OBJ* o, CONN* c, const std::string& sql) {
    if (schema_may_change(sql)) c->schema_changed();
    const bool scanning = sqlite3_get_autocommit(c->db) && stepping(c->db);
    // Outside a transaction nothing of the connection's own is pending, so
    // any other statement moves to a handle where nothing steps before it
    // runs: in place it would take the write lock from the scan's old
    // snapshot, refused once anything was committed since (a table made by
    // a sub-task while its caller scans another table of the file).
    if (scanning && sql != BEGIN)
      if (const int32_t r = main_beside(o, c)) return r;
    char* msg = nullptr;
    const int rc = sqlite3_exec(c->db, to_db_text(sql).c_str(), nullptr, nullptr, &msg);
    sqlite3_free(msg);
    if (rc == SQLITE_OK) return 0;
    if (scanning && sql == BEGIN && (rc & 0xFF) == SQLITE_BUSY && sqlite3_get_autocommit(c->db))
      return begin_beside(o, c);
    return fail(o, c->db, rc);
  }
  // Makes a handle where nothing steps the main one; the stepping
  // statement reads on from its own snapshot on the handle it was made on.
  static int32_t main_beside(OBJ* o, CONN* c) {
    int32_t st = 0;
    sqlite3* h = handle_for(o, c, &st);
    if (!h) return st;
    make_main(c, h);
    return 0;
  }
  static void make_main(CONN* c, sqlite3* h) {
    std::replace(c->more.begin(), c->more.end(), h, c->db);
    c->db = h;
    // The schema's version is asked on the main handle, not in an old snapshot.
    sqlite3_finalize(c->schema_q);
    c->schema_q = nullptr;
    c->schema_data_known = false;
  }
  // The write lock of a handle whose statement still steps is refused when
  // its read snapshot is older than the last commit (SQLITE_BUSY_SNAPSHOT:
  // a change outside a transaction went through another handle while it
  // stepped, or another connection committed), and is not waited for (the
  // busy handler is not called while a read is open). The transaction then
  // begins on a handle where nothing steps, which waits on a lock as long
  // as the setting says and sees every commit, the connection's own
  // included; that handle becomes the main one.
  static int32_t begin_beside(OBJ* o, CONN* c) {
    int32_t st = 0;
    sqlite3* h = handle_for(o, c, &st);
    if (!h) return st;
    char* msg = nullptr;
    const int rc = sqlite3_exec(h, BEGIN, nullptr, nullptr, &msg);
    sqlite3_free(msg);
    if (rc != SQLITE_OK) return fail(o, h, rc);
    make_main(c, h);
    return 0;
  }
  // A direct statement of the user: SQLite undoes a failed one alone, and
  // the transaction goes on.
  static int32_t statement(OBJ* o, CONN* c, const std::string& sql) {
    c->schema_changed();
    return exec(o, c, sql);
  }

  // A table found once stays known to the connection until the schema may
  // have changed through it; one not found is asked again.
  // Forgets the tables and forms found when the schema's version moved
  // since they were asked (a table made or dropped by another connection);
  // false when the version cannot be read: nothing found is kept then.
  static bool schema_recheck(CONN* c) {
    // The pager's data version moves at the start of a read transaction
    // that finds the file changed and at every commit of the handle; inside
    // a read transaction of the same version the schema read is the one
    // read last.
    const bool reading = sqlite3_txn_state(c->db, "main") >= SQLITE_TXN_READ;
    uint32_t data = 0;
    // (A null name is the main file's, without a look-up of the name.)
    const bool data_read =
        reading && sqlite3_file_control(c->db, nullptr, SQLITE_FCNTL_DATA_VERSION, &data) == SQLITE_OK;
    if (data_read && c->schema_data_known && data == c->schema_data && c->schema_seen >= 0) return true;
    if (!c->schema_q &&
        sqlite3_prepare_v3(c->db, "PRAGMA schema_version", -1, SQLITE_PREPARE_PERSISTENT, &c->schema_q, nullptr) !=
            SQLITE_OK) {
      sqlite3_finalize(c->schema_q);
      c->schema_q = nullptr;
    }
    int64_t v = -1;
    c->schema_data_known = false;
    g_version_reads.fetch_add(1, std::memory_order_relaxed);
    if (c->schema_q && sqlite3_step(c->schema_q) == SQLITE_ROW) {
      v = sqlite3_column_int64(c->schema_q, 0);
      // Read while the step holds the read transaction open.
      c->schema_data_known =
          sqlite3_file_control(c->db, nullptr, SQLITE_FCNTL_DATA_VERSION, &c->schema_data) == SQLITE_OK;
    }
    if (c->schema_q) sqlite3_reset(c->schema_q);
    if (v < 0 || v != c->schema_seen) {
      c->schema_changed();
      c->schema_seen = v;
    }
    return v >= 0;
  }
  static bool table_present(CONN* c, const std::string& name) {
    const bool keep = schema_recheck(c);
    if (c->last_present && c->last_name == name) return true;
    if (c->present.count(name)) {
      c->last_name = name;
      c->last_present = true;
      c->last_shape = nullptr;
      return true;
    }
    g_lookups.fetch_add(1, std::memory_order_relaxed);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(c->db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", -1, &s, nullptr);
    bind_text(s, 1, name.data(), static_cast<int32_t>(name.size()), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    if (found && keep) c->present.insert(name);
    return found;
  }

  // A table the gateway made when every exact decimal lay as the integer
  // of its digits (the definition's columns, in its order, of the types the
  // gateway gave them, a decimal's INTEGER) is converted once, in one
  // transaction, to the values those columns hold now, with a line saying
  // so; the table qn_decimal_form names the tables converted. A table of
  // other columns is taken as it is. One that cannot be converted (a
  // read-only file) is refused with the reason. Asked right after
  // table_present, whose look at the schema's version it takes.
  // The definition's fields read as those a shape's columns were found to
  // need nothing for.
  static bool forms_fine(const CONN::SHAPE& shape, const DSRC_DEF* def) {
    if (!shape.fine_known || shape.fine.size() != static_cast<std::size_t>(def->field_count)) return false;
    for (int32_t i = 0; i < def->field_count; ++i) {
      const FLD_DEF* f = def->fields + i;
      const CONN::SHAPE::FORM& k = shape.fine[static_cast<std::size_t>(i)];
      if (f->storage != k.storage || f->length != k.length || f->dec != k.dec) return false;
      if (std::memcmp(f->name, k.name, sizeof k.name) != 0 && std::strncmp(f->name, k.name, sizeof k.name) != 0)
        return false;
    }
    return true;
  }
  static void forms_keep(CONN::SHAPE& shape, const DSRC_DEF* def) {
    shape.fine.clear();
    for (int32_t i = 0; i < def->field_count; ++i) {
      const FLD_DEF* f = def->fields + i;
      CONN::SHAPE::FORM& k = shape.fine.emplace_back();
      std::memcpy(k.name, f->name, sizeof k.name);
      k.storage = f->storage;
      k.length = f->length;
      k.dec = f->dec;
    }
    shape.fine_known = true;
  }
  static int32_t table_forms(OBJ* o, CONN* c, const DSRC_DEF* def, const std::string& name) {
    if (!def || !def->fields) return 0;
    const bool last = c->last_present && c->last_name == name;
    if (last && c->last_shape && forms_fine(*c->last_shape, def)) return 0;
    auto known = c->shapes.find(name);
    if (last && known != c->shapes.end()) c->last_shape = &known->second;
    if (known != c->shapes.end() && forms_fine(known->second, def)) return 0;
    if (known == c->shapes.end()) {
      std::vector<std::pair<std::string, std::string>> found;  // name, declared type
      sqlite3_stmt* s = nullptr;
      g_lookups.fetch_add(1, std::memory_order_relaxed);
      if (sqlite3_prepare_v2(c->db, "SELECT name, type FROM pragma_table_info(?1)", -1, &s, nullptr) == SQLITE_OK) {
        bind_text(s, 1, name.data(), static_cast<int32_t>(name.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) {
          const unsigned char* n = sqlite3_column_text(s, 0);
          const unsigned char* t = sqlite3_column_text(s, 1);
          found.emplace_back(from_db_text(reinterpret_cast<const char*>(n)),
                             t ? reinterpret_cast<const char*>(t) : "");
        }
      }
      sqlite3_finalize(s);
      known = c->shapes.emplace(name, CONN::SHAPE{std::move(found), {}, false}).first;
      if (last) c->last_shape = &known->second;
    }
    CONN::SHAPE& shape = known->second;
    const std::vector<std::pair<std::string, std::string>>& columns = shape.columns;
    // A table of other columns is taken as it is.
    auto fine = [&]() {
      forms_keep(shape, def);
      return 0;
    };
    if (static_cast<int32_t>(columns.size()) != def->field_count) return fine();
    std::vector<std::pair<std::string, int32_t>> old;  // column, scale
    for (int32_t i = 0; i < def->field_count; ++i) {
      const FLD_DEF* f = def->fields + i;
      const bool decimal = col_kind(f) == COL::DECIMAL;
      const char* was = decimal ? "INTEGER" : col_type_plain(f, false);
      const auto& [have, type] = columns[static_cast<std::size_t>(i)];
      // A named field's column is its name (column_name), compared in place.
      const std::string unnamed = f->name[0] ? std::string() : column_name(def, i);
      const char* col = f->name[0] ? f->name : unnamed.c_str();
      // Most compare equal as they are; the case-blind comparison decides the rest.
      auto same = [](const std::string& a, const char* b) {
        return std::strcmp(a.c_str(), b) == 0 || sqlite3_stricmp(a.c_str(), b) == 0;
      };
      if (!same(have, col) || !same(type, was)) return fine();
      if (decimal && decimal_scale(f) > 0 && lite_decimal_as_value(f)) old.emplace_back(col, decimal_scale(f));
    }
    // A table of the earlier form is looked at again at every open: its
    // mark in qn_decimal_form decides.
    if (old.empty()) return fine();
    auto converted = [&]() {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(c->db, "SELECT 1 FROM qn_decimal_form WHERE name=?1", -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return false;
      }
      sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      const bool found = sqlite3_step(s) == SQLITE_ROW;
      sqlite3_finalize(s);
      return found;
    };
    if (converted()) return 0;
    std::string set, cols;
    for (const auto& [col, scale] : old) {
      const std::string q = quote_id(col.c_str());
      set += std::string(set.empty() ? "" : ", ") + q + " = CAST(" + q + " AS INTEGER) / 1" +
             std::string(static_cast<std::size_t>(scale), '0') + ".0";
      cols += std::string(cols.empty() ? "" : ", ") + col;
    }
    int32_t r = exec(o, c, "SAVEPOINT qn_decimal_form");
    if (!r) r = exec(o, c, "CREATE TABLE IF NOT EXISTS qn_decimal_form (name TEXT PRIMARY KEY)");
    const bool done = !r && converted();
    if (!r && !done) r = exec(o, c, "UPDATE " + quote_id(name.c_str()) + " SET " + set);
    if (!r && !done)
      r = exec(o, c, "INSERT INTO qn_decimal_form (name) VALUES (" + quote_text(name.c_str(), name.size()) + ")");
    if (r) {
      const std::string why = o->error;
      sqlite3_exec(c->db, "ROLLBACK TO qn_decimal_form; RELEASE qn_decimal_form", nullptr, nullptr, nullptr);
      o->error = "table " + name + ": its exact decimals (" + cols +
                 ") hold the integers of their digits and could not be converted to their values: " + why;
      return r;
    }
    r = exec(o, c, "RELEASE qn_decimal_form");
    if (r) return r;
    if (!done)
      std::fprintf(stderr,
                   "quarn: table %s of %s: exact decimals (%s) converted once from the integers of their digits "
                   "to their values\n",
                   name.c_str(), database(c).c_str(), cols.c_str());
    return 0;
  }

  // The cursor's statement of a text, prepared once, with the cursor's
  // parameters bound (copied) unless bind is false.
  static sqlite3_stmt* prepared(OBJ* o, CURSOR* k, const std::string& sql, int32_t* status, bool bind = true,
                                sqlite3* on = nullptr) {
    CONN* c = k->table->conn;
    if (k->home != c) {
      k->give_back();
      k->home = c;
    }
    sqlite3* db = on ? on : c->db;
    if (!k->cache_on) k->cache_on = c->db;
    auto& cache = db == k->cache_on ? k->cache : k->more_cache[db];
    sqlite3_stmt* s = nullptr;
    auto it = cache.find(sql);
    if (it != cache.end()) {
      s = it->second->s;
      sqlite3_reset(s);
    } else if (std::unique_ptr<STMT> kept = c->take(db, sql)) {
      s = kept->s;
      cache[sql] = std::move(kept);
    } else {
      auto st = std::make_unique<STMT>();
      const char* tail = nullptr;
      g_compiled.fetch_add(1, std::memory_order_relaxed);
      const std::string text = to_db_text(sql);
      const int rc = sqlite3_prepare_v3(db, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                                        &st->s, &tail);
      if (rc != SQLITE_OK) {
        *status = fail(o, db, rc);
        return nullptr;
      }
      // SQLite compiles the first statement of a text only: a text holding
      // more would run part of itself.
      if (!st->s || another_statement(db, tail)) {
        o->error = st->s ? "one statement at a time: text follows the statement" : "the statement is empty";
        o->native = 0;
        *status = GW_DB_ERROR;
        return nullptr;
      }
      s = st->s;
      cache[sql] = std::move(st);
    }
    if (bind) bind_all(s, k);
    return s;
  }
  // Whether the rest of a text holds a statement (not only blanks,
  // semicolons and comments).
  static bool another_statement(sqlite3* db, const char* tail) {
    if (!tail || tail[std::strspn(tail, " \t\r\n;")] == 0) return false;
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(db, tail, -1, &s, nullptr);
    const bool more = rc != SQLITE_OK || s != nullptr;
    sqlite3_finalize(s);
    return more;
  }
  static void bind_all(sqlite3_stmt* s, const CURSOR* k, sqlite3_destructor_type keep = SQLITE_TRANSIENT) {
    for (std::size_t i = 0; i < k->binds.size(); ++i) bind_field(s, static_cast<int>(i) + 1, k->binds[i], keep);
  }

  // A statement of rows compiled on its connection: one statement that
  // only reads (a writing one would change the database at every open).
  static int32_t statement_check(OBJ* o, CURSOR* k, const std::string& sql, int32_t* columns, int32_t* marks) {
    sqlite3* db = k->table->conn->db;
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    const std::string text = to_db_text(sql);
    const int rc = sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &s, &tail);
    if (rc != SQLITE_OK) return fail(o, db, rc);
    if (!s) {
      o->error = "the statement is empty";
      return GW_DB_ERROR;
    }
    const bool more = tail && tail[std::strspn(tail, " \t\r\n;")] != 0;
    const bool reads = sqlite3_stmt_readonly(s) != 0;
    *columns = sqlite3_column_count(s);
    *marks = sqlite3_bind_parameter_count(s);
    sqlite3_finalize(s);
    o->native = 0;
    if (more) {
      o->error = "a statement of rows is one statement: text follows it";
      return GW_NOT_SUPPORTED;
    }
    if (!reads || *columns == 0) {
      o->error = "a statement of rows must be a query that only reads";
      return GW_NOT_SUPPORTED;
    }
    return 0;
  }

  // A scan runs where no other statement steps (its own earlier scan
  // ended first), so that it reads the latest committed state, the
  // connection's own changes included; inside a transaction, on the
  // transaction's handle.
  static int32_t scan(OBJ* o, CURSOR* k, const std::string& sql) {
    if (k->select) sqlite3_reset(k->select);
    k->select = nullptr;
    int32_t st = 0;
    sqlite3* h = handle_for(o, k->table->conn, &st);
    if (!h) return st;
    sqlite3_stmt* s = prepared(o, k, sql, &st, true, h);
    if (!s) return st;
    k->select = s;
    k->at_end = false;
    k->lost = false;
    resume_setup(k, sql, h);
    return 0;
  }
  [[gnu::always_inline]] static int32_t scan_next(OBJ* o, CURSOR* k) {
    if (!k->select || k->at_end) [[unlikely]] return k->lost ? CORE::scan_lost(o) : GW_END;
    auto& rs = k->resume;
    if (rs.on && ++rs.rows >= RESUME_ROWS) [[unlikely]] {
      rs.rows = 0;
      if (const int32_t r = resume_check(o, k)) return r;
    }
    for (;;) {
      const int rc = sqlite3_step(k->select);
      if (rc == SQLITE_DONE) {
        k->at_end = true;
        return GW_END;
      }
      if (rc != SQLITE_ROW) [[unlikely]] {
        // A statement that failed would start again at its next step: the
        // scan ends with the failure (a busy database may still be waited
        // for and read on).
        const int32_t e = fail(o, sqlite3_db_handle(k->select), rc);
        if (e != GW_LOCKED) k->at_end = true;
        return e;
      }
      if (rs.on) [[unlikely]] {
        // A row read before the statement went on (its key moved past
        // the place it went on from) is not read again.
        const int64_t row = sqlite3_column_int64(k->select, 0);
        if (!resume_mark(rs, row)) continue;
      }
      row_to_cursor(k, k->select);
      return 0;
    }
  }

  // Whether a scan may go on by a statement of its own: a plain scan of
  // one table, its text the core's select list, condition and key order,
  // on the main handle outside a transaction, in a key whose first column
  // reads going up (where the index serves the way back in).
  static void resume_setup(CURSOR* k, const std::string& sql, sqlite3* h) {
    auto& rs = k->resume;
    rs = {};
    CONN* c = k->table->conn;
    if (k->statement || k->join || !k->cur || h != c->db || !sqlite3_get_autocommit(h)) return;
    std::string head = CORE::select_list(k), order = CORE::key_order(k, "");
    if (sql.size() < head.size() + order.size() || sql.compare(0, head.size(), head) != 0 ||
        sql.compare(sql.size() - order.size(), order.size(), order) != 0)
      return;
    rs.cols = CORE::start_columns(k, k->cur);
    if (!rs.cols.empty() && rs.cols[0].second) return;
    if (rs.cols.empty() && CORE::backward(k->cur)) return;
    rs.where = sql.substr(head.size(), sql.size() - head.size() - order.size());
    rs.head = std::move(head);
    rs.order = std::move(order);
    for (const BIND& b : k->binds) rs.binds.push_back(raw_of(b));
    if (!rs.cols.empty()) rs.key_read = CORE::start_read_sql(rs.cols, k->table->name);
    rs.on = true;
  }
  static RAW_VALUE raw_of(const BIND& b) {
    RAW_VALUE v;
    if (b.raw) return *b.raw;
    if (b.null) return v;
    if (!b.f) {
      v.kind = RAW_VALUE::INT;
      v.i = b.v;
      return v;
    }
    switch (col_kind(b.f)) {
      case COL::TEXT:
        v.kind = RAW_VALUE::TEXT;
        v.s = to_db_text(reinterpret_cast<const char*>(b.p), static_cast<std::size_t>(text_len(b.f, b.p)));
        break;
      case COL::INT:
        v.kind = RAW_VALUE::INT;
        v.i = int_get(b.p, b.f->length, int_signed(b.f));
        break;
      case COL::REAL:
        v.kind = RAW_VALUE::REAL;
        v.d = real_get(b.p, b.f->length);
        break;
      case COL::DECIMAL: {
        const LITE_DECIMAL d = lite_decimal_cell(b.f, b.p);
        v.kind = d.real ? RAW_VALUE::REAL : RAW_VALUE::INT;
        v.i = d.i;
        v.d = d.d;
        break;
      }
      case COL::BLOB: {
        const uint8_t* data = nullptr;
        int32_t n = 0;
        column_bytes(b.f, b.p, &data, &n);
        v.kind = RAW_VALUE::BYTES;
        v.s.assign(reinterpret_cast<const char*>(data ? data : b.p), static_cast<std::size_t>(n));
        break;
      }
    }
    return v;
  }
  // Notes a row as read: false when it was read already.
  static bool resume_mark(LITE::SCAN::RESUME& rs, int64_t row) {
    if (!rs.ranged) {
      rs.first.push_back(row);
      return true;
    }
    if (row >= rs.low && row <= rs.high && rs.high - rs.low < RESUME_BITS_MAX) {
      const uint64_t at = static_cast<uint64_t>(row - rs.low);
      uint64_t& word = rs.seen[at / 64];
      const uint64_t bit = uint64_t{1} << (at % 64);
      if (word & bit) return false;
      word |= bit;
      return true;
    }
    return rs.seen_far.insert(row).second;
  }
  // Every RESUME_ROWS rows: once the WAL has grown beyond its bound, the
  // scan's statement ends and a fresh one goes on after its last row, in
  // key order, among the rows its snapshot held (row ids up to the
  // highest then; rows added since have higher ones) and not read yet,
  // so that a checkpoint can pass. The rows' values are those committed
  // when it goes on. 0, or the error of the reads.
  static int32_t resume_check(OBJ* o, CURSOR* k) {
    auto& rs = k->resume;
    CONN* c = k->table->conn;
    if (!sqlite3_get_autocommit(c->db) || sqlite3_db_handle(k->select) != c->db) return 0;
    const std::string table = quote_id(k->table->name.c_str());
    if (!rs.ranged) {
      // The snapshot's row ids, read in the scan's own snapshot.
      sqlite3_stmt* s = nullptr;
      const std::string sql = "SELECT min(rowid), max(rowid) FROM " + table;
      int rc = sqlite3_prepare_v2(c->db, to_db_text(sql).c_str(), -1, &s, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_step(s);
      if (rc != SQLITE_ROW) {
        sqlite3_finalize(s);
        return fail(o, c->db, rc);
      }
      rs.low = sqlite3_column_int64(s, 0);
      rs.high = sqlite3_column_int64(s, 1);
      sqlite3_finalize(s);
      rs.ranged = true;
      if (rs.high >= rs.low && rs.high - rs.low < RESUME_BITS_MAX)
        rs.seen.assign(static_cast<std::size_t>((rs.high - rs.low) / 64 + 1), 0);
      std::vector<int64_t> first;
      first.swap(rs.first);
      for (const int64_t row : first) resume_mark(rs, row);
    }
    struct stat st {};
    if (::stat((c->path + "-wal").c_str(), &st) != 0 || st.st_size <= WAL_RESUME_BYTES) return 0;
    // The last row's key values as the scan read them.
    std::vector<RAW_VALUE> key;
    if (!rs.cols.empty()) {
      int32_t status = 0;
      sqlite3_stmt* s = prepared(o, k, rs.key_read, &status, false, c->db);
      if (!s) return status;
      sqlite3_bind_int64(s, 1, k->row);
      const int rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(s); ++i) key.push_back(raw_column(s, i));
      }
      sqlite3_reset(s);
      if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? 0 : fail(o, c->db, rc);
    }
    // After the last row: past its values in key order, or equal and past
    // its row id. The index's way in: the leading run of columns read
    // going up from values is at or past them as a whole.
    std::vector<const RAW_VALUE*> params;
    for (const RAW_VALUE& v : rs.binds) params.push_back(&v);
    RAW_VALUE last;
    last.kind = RAW_VALUE::INT;
    last.i = k->row;
    RAW_VALUE low, high;
    low.kind = high.kind = RAW_VALUE::INT;
    low.i = rs.low;
    high.i = rs.high;
    auto mark = [&](const RAW_VALUE* v) {
      params.push_back(v);
      return "?" + std::to_string(params.size());
    };
    std::function<std::string(std::size_t)> after = [&](std::size_t e) -> std::string {
      if (e == rs.cols.size()) return std::string("rowid > ") + mark(&last);
      const std::string& col = rs.cols[e].first;
      const bool down = rs.cols[e].second;
      if (key[e].kind == RAW_VALUE::NUL) {
        const std::string rest = col + " IS NULL AND " + after(e + 1);
        return down ? rest : "(" + col + " IS NOT NULL OR (" + rest + "))";
      }
      const std::string past = down ? "(" + col + " < " + mark(&key[e]) + " OR " + col + " IS NULL)"
                                    : col + " > " + mark(&key[e]);
      return "(" + past + " OR (" + col + " = " + mark(&key[e]) + " AND " + after(e + 1) + "))";
    };
    std::string lead;
    std::size_t run = 0;
    while (run < rs.cols.size() && !rs.cols[run].second && key[run].kind != RAW_VALUE::NUL) ++run;
    if (run == 1) lead = rs.cols[0].first + " >= " + mark(&key[0]) + " AND ";
    if (run > 1) {
      std::string left, right;
      for (std::size_t e = 0; e < run; ++e) {
        left += (e ? ", " : "") + rs.cols[e].first;
        right += (e ? ", " : "") + mark(&key[e]);
      }
      lead = "(" + left + ") >= (" + right + ") AND ";
    }
    // The row ids' bound is no way in ("+"): the key's index serves the order.
    const std::string cond = lead + after(0) + " AND +rowid BETWEEN " + mark(&low) + " AND " + mark(&high);
    const std::string sql = rs.head + rs.where + (rs.where.empty() ? " WHERE (" : " AND (") + cond + ")" + rs.order;
    sqlite3_reset(k->select);
    // With the snapshot gone a checkpoint can take the whole WAL, so that
    // the next statement reads the database file alone and the next write
    // starts the WAL again from its beginning.
    if (!stepping(c->db)) {
      int log = 0, done = 0;
      sqlite3_wal_checkpoint_v2(c->db, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &done);
    }
    c->ckpt_at = CKPT_PAGES;  // the next commit's checkpoint may pass now
    int32_t status = 0;
    sqlite3_stmt* s = prepared(o, k, sql, &status, false, c->db);
    if (!s) {
      k->select = nullptr;
      k->lost = false;
      return status;
    }
    for (std::size_t i = 0; i < params.size(); ++i) bind_raw(s, static_cast<int>(i) + 1, *params[i], SQLITE_TRANSIENT);
    k->select = s;
    return 0;
  }
  static RAW_VALUE raw_column(sqlite3_stmt* s, int i) {
    RAW_VALUE v;
    switch (sqlite3_column_type(s, i)) {
      case SQLITE_INTEGER:
        v.kind = RAW_VALUE::INT;
        v.i = sqlite3_column_int64(s, i);
        break;
      case SQLITE_FLOAT:
        v.kind = RAW_VALUE::REAL;
        v.d = sqlite3_column_double(s, i);
        break;
      case SQLITE_TEXT:
        v.kind = RAW_VALUE::TEXT;
        v.s.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                   static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
        break;
      case SQLITE_BLOB: {
        v.kind = RAW_VALUE::BYTES;
        const void* b = sqlite3_column_blob(s, i);
        v.s.assign(b ? static_cast<const char*>(b) : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
        break;
      }
      default:
        break;
    }
    return v;
  }
  static void scan_close(CURSOR* k) {
    if (k->select) sqlite3_reset(k->select);
    k->select = nullptr;
    k->lost = false;
  }
  // A closed view's cursor is kept with its statements (reset and unbound,
  // as the connection keeps those of a cursor gone) for the next cursor of
  // its table; its scan's state goes.
  static constexpr bool SPARES = true;
  static void spare_clear(CURSOR* k) {
    if (k->home && k->home != k->table->conn) k->give_back();
    for (auto& [sql, st] : k->cache)
      if (st && st->s) {
        sqlite3_reset(st->s);
        sqlite3_clear_bindings(st->s);
      }
    for (auto& [h, cache] : k->more_cache)
      for (auto& [sql, st] : cache)
        if (st && st->s) {
          sqlite3_reset(st->s);
          sqlite3_clear_bindings(st->s);
        }
    k->select = nullptr;
    k->at_end = false;
    k->lost = false;
    k->cells.clear();
    LITE::SCAN::RESUME& r = k->resume;
    r.on = false;
    r.head.clear();
    r.where.clear();
    r.order.clear();
    r.binds.clear();
    r.cols.clear();
    r.key_read.clear();
    r.rows = 0;
    r.ranged = false;
    r.low = 0;
    r.high = -1;
    r.first.clear();
    r.seen.clear();
    r.seen_far.clear();
  }

  // A statement still stepping holds its handle's read snapshot while no
  // transaction is open: a read there would not see what was committed
  // since, by other connections or by this one's other handles, and a
  // change there could not take the write lock once anything was. Such a
  // read or change goes to a handle of the file where nothing steps (a
  // change commits at once, nothing of the connection's own is pending
  // outside a transaction); inside a transaction everything runs on its
  // handle.
  static constexpr std::size_t HANDLES_MAX = 64;
  // Outside a transaction a read snapshot lasts exactly while a statement
  // that read steps, so the handle's transaction state answers without
  // walking its statements; a statement that reads nothing holds none.
  static bool stepping(sqlite3* h) {
    if (sqlite3_get_autocommit(h)) return sqlite3_txn_state(h, nullptr) != SQLITE_TXN_NONE;
    for (sqlite3_stmt* s = sqlite3_next_stmt(h, nullptr); s; s = sqlite3_next_stmt(h, s))
      if (sqlite3_stmt_busy(s)) return true;
    return false;
  }
  static sqlite3* handle_for(OBJ* o, CONN* c, int32_t* status) {
    if (!sqlite3_get_autocommit(c->db) || !stepping(c->db)) return c->db;
    for (sqlite3* h : c->more)
      if (!stepping(h)) return h;
    if (c->more.size() >= HANDLES_MAX) {
      o->error = "more than " + std::to_string(HANDLES_MAX) + " scans of the database " + c->path + " are open at once";
      o->native = 0;
      *status = GW_DB_ERROR;
      return nullptr;
    }
    sqlite3* h = nullptr;
    const int rc = sqlite3_open_v2(c->path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      *status = fail(o, h, rc);
      sqlite3_close_v2(h);
      return nullptr;
    }
    handle_setup(h, c);
    c->more.push_back(h);
    return h;
  }

  // The row count of a table; the name is quoted, never spliced raw.
  static int32_t row_count(OBJ* o, CONN* c, const std::string& name, int64_t* out) {
    int32_t st = 0;
    sqlite3* db = handle_for(o, c, &st);
    if (!db) return st;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, to_db_text("SELECT COUNT(*) FROM " + quote_id(name.c_str())).c_str(), -1, &s, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    const int32_t r = rc == SQLITE_ROW ? 0 : fail(o, db, rc);
    if (r == 0) *out = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return r;
  }

  // The first row of a statement handed to take: 0, 60 when there is none.
  template <class TAKE>
  static int32_t read_first(OBJ* o, CURSOR* k, const std::string& sql, TAKE take) {
    int32_t st = 0;
    CONN* c = k->table->conn;
    sqlite3* db = handle_for(o, c, &st);
    if (!db) return st;
    sqlite3_stmt* s = prepared(o, k, sql, &st, true, db == c->db ? nullptr : db);
    if (!s) return st;
    const int rc = sqlite3_step(s);
    int32_t r = 0;
    if (rc == SQLITE_ROW)
      take(s);
    else
      r = rc == SQLITE_DONE ? GW_END : fail(o, db, rc);
    sqlite3_reset(s);
    return r;
  }
  static int32_t read_one(OBJ* o, CURSOR* k, const std::string& sql) {
    return read_first(o, k, sql, [&](sqlite3_stmt* s) { row_to_cursor(k, s); });
  }
  static int32_t read_raw(OBJ* o, CURSOR* k, const std::string& sql, std::vector<RAW_VALUE>* out) {
    return read_first(o, k, sql, [&](sqlite3_stmt* s) {
      out->assign(static_cast<std::size_t>(sqlite3_column_count(s)), RAW_VALUE{});
      for (int i = 0; i < sqlite3_column_count(s); ++i) (*out)[static_cast<std::size_t>(i)] = raw_column(s, i);
    });
  }

  // A change outside a transaction while a scan of the connection still
  // holds its read snapshot goes to a handle where nothing steps
  // (handle_for); only a change on the main handle keeps its statement in
  // the hint.
  static int32_t change(OBJ* o, CURSOR* k, const std::string& sql, void** hint, CHANGE_RESULT* res) {
    int32_t st = 0;
    CONN* c = k->table->conn;
    sqlite3* db = handle_for(o, c, &st);
    if (!db) return st;
    const bool side = db != c->db;  // on another handle than the main one
    sqlite3_stmt* s = hint && !side ? static_cast<sqlite3_stmt*>(*hint) : nullptr;
    if (s && sqlite3_db_handle(s) != db) s = nullptr;  // made on a handle that was the main one
    if (!s) {
      s = prepared(o, k, sql, &st, false, side ? db : nullptr);
      if (!s) return st;
      if (hint && !side) *hint = s;
    }
    bind_all(s, k, SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    const int32_t r = rc == SQLITE_DONE ? 0 : fail(o, db, rc);
    sqlite3_reset(s);
    if (r == 0) {
      res->rows = sqlite3_changes(db);
      res->rowid = sqlite3_last_insert_rowid(db);
    }
    return r;
  }
};

const DB_GATEWAY_A g_slots = CORE::slots();

// The option word is the engine's lock-wait time in milliseconds (0: the
// setting gives no time-out, and the engine's own retry loop waits).
// SQLite itself is loaded here, not with the module (its calls bind on
// first use, platform/lazy/lazy_lib.h): a gateway whose SQLite cannot be
// loaded does not start, as one whose module did not load (1005).
int32_t op_init(int32_t, FM_GW_LOG_FN, int32_t option) {
  if (!plat::lazy_available(QUARN_SONAME_SQLITE3)) return 1005;
  // SQLite's allocations keep no statistics (nothing here reads them), so
  // that each takes no lock of its own. It holds only while SQLite has not
  // started; once started, SQLite keeps what it started with.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  g_busy_ms = option > 0 ? option : BUSY_DEFAULT_MS;
  return 0;
}
int32_t op_terminate(int32_t, int32_t*, int32_t) { return 0; }
DB_GATEWAY* op_create(int32_t*, intptr_t) { return CORE::create(&g_slots); }
int32_t op_release(DB_GATEWAY* g) { return CORE::release(g); }
void op_log_mode(int32_t) {}

const DBMS_OPS g_ops{op_init, op_terminate, op_create, op_release, op_log_mode};

// SQLite's default length limit of a row, text or blob (SQLITE_MAX_LENGTH).
constexpr int32_t MAX_RECORD = 1000000000;
DBMS_ENTRY g_entry = entry_make("SQLite", "SQLite gateway 1.0", &g_ops, g_storage, 2000, 16, MAX_RECORD);

}  // namespace

extern "C" __attribute__((visibility("default"))) DBMS_ENTRY* fm_info_get() { return &g_entry; }
// The libraries the module calls (SQLite) loaded: 1, or 0 when it cannot be.
extern "C" __attribute__((visibility("default"))) int32_t fm_libraries_load() {
  return plat::lazy_available(QUARN_SONAME_SQLITE3) ? 1 : 0;
}
// The cursors' statements compiled and the schema look-ups made so far by
// the module in this process.
extern "C" __attribute__((visibility("default"))) void qnsqlite_counts(int64_t* compiled, int64_t* lookups) {
  if (compiled) *compiled = g_compiled.load(std::memory_order_relaxed);
  if (lookups) *lookups = g_lookups.load(std::memory_order_relaxed);
}
extern "C" __attribute__((visibility("default"))) void qnsqlite_version_reads(int64_t* reads) {
  if (reads) *reads = g_version_reads.load(std::memory_order_relaxed);
}
