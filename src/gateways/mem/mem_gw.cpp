// The in-memory database gateway (interface B). Each data file is a file
// of the in-memory ISAM, shared by every context of the process and kept
// until its table is deleted or the module ends; a database is a name
// space (the location of its database row). The engine lays out the
// record buffer; the ISAM keeps that record plus a record serial, and
// each definition key is an ISAM key over the record's fields. A record
// position is the ISAM record number and the serial, so a position whose
// record went (and whose number was reused) reads as gone. Record locks
// between the contexts of the process live in the module's lock table.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/Memory/memisam.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ibuf/ibuf_rec.h"
#include "gateways/sql_common.h"

using sqlgw::ROW_LOCKS;

namespace {

constexpr int32_t ST_OK = 0;
constexpr int32_t ST_LOCKED = 1;
constexpr int32_t ST_DB_ERROR = 2;
constexpr int32_t ST_DUPLICATE = 5;
constexpr int32_t ST_CHANGED = 6;
constexpr int32_t ST_NOT_OPEN = 15;
constexpr int32_t ST_EXISTS = 37;
constexpr int32_t ST_NOT_SUPPORTED = 42;
constexpr int32_t ST_END = 60;
constexpr int32_t ST_NOT_FOUND = 61;
constexpr int32_t SERIAL_LEN = 4;

ROW_LOCKS g_locks;

// The ISAM compares texts, signed integers and floats by value and every
// other segment byte by byte: the types whose bytes do not sort in value
// order are refused (an Unsigned Integer of one byte sorts as its byte),
// and so is Packed Decimal (no exact column here).
struct MEM_STORAGE : sqlgw::STORAGE_TABLES {
  MEM_STORAGE() : STORAGE_TABLES(0) {
    limits[2 * (STOR_UNSIGNED - 1) + 1] = 0x01;
    prefs[8] = STOR_QUARN_NUMBER;  // no Packed Decimal
    prefs[9] = 0;
  }
};
const MEM_STORAGE g_storage;

// One table: its ISAM file and what its keys are made of.
struct MTABLE {
  std::string name;  // database|table, the ISAM file's name
  int32_t handle = -1;
  int32_t rec_len = 0;  // the engine's record; the ISAM record adds the serial
  uint32_t serial = 0;
  std::vector<MEMISAM_SEG_DEF> segs;
  std::vector<MEMISAM_KEY_DEF> keys;
  std::vector<int32_t> key_first;  // per key its first segment
  std::vector<int32_t> blob_at;    // the record offsets of the BLOB fields' descriptors
  // The data of each record's BLOB fields, by record serial (the record
  // keeps the descriptors with their length and a null address).
  std::map<uint32_t, std::vector<std::string>> blobs;
  std::mutex lock;                 // every ISAM call on the file
};

std::mutex g_tables_lock;
std::map<std::string, std::shared_ptr<MTABLE>> g_tables;  // by lower-case name
int32_t g_started = 0;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

std::string db_space(const DB_DEF* db) {
  if (!db) return "";
  if (db->location && *db->location) return db->location;
  return db->file_name;
}

std::string table_key(const DB_DEF* db, const char* name) { return lower(db_space(db) + "|" + (name ? name : "")); }

std::shared_ptr<MTABLE> table_find(const std::string& key) {
  std::lock_guard<std::mutex> g(g_tables_lock);
  auto it = g_tables.find(key);
  return it == g_tables.end() ? nullptr : it->second;
}

uint8_t seg_type(const FLD_DEF* f, int32_t len) {
  switch (f->storage) {
    case STOR_STRING: case STOR_ZSTRING: case STOR_LSTRING: return 'A';
    case STOR_SIGNED: case STOR_INT_DATE: case STOR_INT_DATE_1901: case STOR_INT_TIME: case STOR_INT_LOGICAL:
      return len == 1 || len == 2 || len == 4 ? 'N' : 'B';
    case STOR_FLOAT: return len == 4 || len == 8 ? 'F' : 'B';
    default: return 'B';
  }
}

// Builds the ISAM file of a definition over the engine's record layout.
int32_t table_make(const std::string& key, const DSRC_DEF* def, const IBUF_FILE* f, std::shared_ptr<MTABLE>* out) {
  auto t = std::make_shared<MTABLE>();
  t->name = key;
  t->rec_len = f->rec_len;
  for (int32_t i = 0; i < def->field_count; ++i)
    if (def->fields[i].storage == STOR_BLOB) t->blob_at.push_back(f->fields[static_cast<std::size_t>(i)].offset);
  for (int32_t k = 0; k < def->key_count; ++k) {
    const KEY_DEF& kd = def->keys[k];
    t->key_first.push_back(static_cast<int32_t>(t->segs.size()));
    for (int32_t s = 0; s < kd.seg_count; ++s) {
      const KEY_SEG& seg = def->segs[kd.first_seg + s];
      if (seg.field < 0 || seg.field >= def->field_count) return ST_DB_ERROR;
      const FLD_DEF* fd = def->fields + seg.field;
      const IBUF_FIELD& at = f->fields[static_cast<std::size_t>(seg.field)];
      const int32_t len = seg.length && seg.length < at.length ? seg.length : at.length;
      t->segs.push_back(MEMISAM_SEG_DEF{at.offset, len, seg_type(fd, len),
                                        static_cast<uint8_t>((seg.flags & 0x1) ? MEMISAM_SEG_DESCENDING : 0)});
    }
  }
  for (int32_t k = 0; k < def->key_count; ++k) {
    const KEY_DEF& kd = def->keys[k];
    t->keys.push_back(MEMISAM_KEY_DEF{static_cast<uint8_t>(((kd.flags & KEY_ALLOWS_DUPLICATES) ? 0 : MEMISAM_KEY_UNIQUE) |
                                                           MEMISAM_KEY_NO_COLLATE),
                                      static_cast<uint16_t>(kd.seg_count), t->segs.data() + t->key_first[k]});
  }
  MEMISAM_DEF md{t->name.c_str(), t->rec_len + SERIAL_LEN, static_cast<uint16_t>(t->keys.size()), t->keys.data(), 500, 'N'};
  MEMISAM_CURSOR c{};
  const int32_t h = memisam_open(&md, &c);
  memisam_cursor_free(&c);
  if (h < 0) return h == MEMISAM_BAD_DEFINITION ? 29 : ST_DB_ERROR;
  t->handle = h;
  *out = t;
  return ST_OK;
}

struct MCUR {
  std::shared_ptr<MTABLE> table;
  FM_CURSOR* cur = nullptr;
  MEMISAM_CURSOR scan{};
  MEMISAM_CURSOR point{};
  std::vector<uint8_t> buf;   // ISAM record
  std::vector<uint8_t> last;  // the record the scan read last
  int32_t last_isn = -1;
  std::vector<std::string> blobs;  // the BLOB data of the record read last (the engine reads it there)
};

// Takes the BLOB data a record to be written points at into the table's
// store under its serial; the ISAM record keeps each descriptor's length
// with a null address.
void blobs_take(MTABLE& t, uint8_t* rec, uint32_t serial) {
  if (t.blob_at.empty()) return;
  std::vector<std::string>& kept = t.blobs[serial];
  kept.assign(t.blob_at.size(), std::string());
  for (std::size_t i = 0; i < t.blob_at.size(); ++i) {
    uint8_t* d = rec + t.blob_at[i];
    const auto* data = reinterpret_cast<const char*>(static_cast<uintptr_t>(bytes::get_le64(d + 16)));
    const uint32_t n = data ? bytes::get_le32(d) : 0;
    kept[i].assign(data ? data : "", n);
    bytes::put_le32(d, n);
    bytes::put_le64(d + 16, 0);
  }
}
// A record read: the cursor gets a copy of its BLOB data, and the
// descriptors in the engine's record buffer point at it.
void blobs_give(MCUR* k, const MTABLE& t, uint8_t* rec, uint32_t serial) {
  if (t.blob_at.empty()) return;
  auto it = t.blobs.find(serial);
  k->blobs.assign(t.blob_at.size(), std::string());
  for (std::size_t i = 0; i < t.blob_at.size(); ++i) {
    if (it != t.blobs.end() && i < it->second.size()) k->blobs[i] = it->second[i];
    uint8_t* d = rec + t.blob_at[i];
    bytes::put_le32(d, static_cast<uint32_t>(k->blobs[i].size()));
    bytes::put_le64(d + 16, k->blobs[i].empty() ? 0 : static_cast<uint64_t>(reinterpret_cast<uintptr_t>(k->blobs[i].data())));
  }
}

struct OBJ : DB_GATEWAY {
  FM_CTX* ctx = nullptr;
  std::map<const FM_OPEN_FILE*, std::shared_ptr<MTABLE>> files;
  std::map<const FM_CURSOR*, std::unique_ptr<MCUR>> cursors;
  std::string error;
  int32_t native = 0;
};

OBJ* obj(DB_GATEWAY* g) { return static_cast<OBJ*>(g); }
IBUF_TABLES* tables(OBJ* o) { return o->ctx ? static_cast<IBUF_TABLES*>(o->ctx->b_files) : nullptr; }
IBUF_FILE* file_of(OBJ* o, const FM_OPEN_FILE* ofr) { return ibuf_file_of(tables(o), ofr); }

MCUR* cursor_of(OBJ* o, const FM_CURSOR* c) {
  auto it = o->cursors.find(c);
  return it == o->cursors.end() ? nullptr : it->second.get();
}

int32_t fail(OBJ* o, int32_t code) {
  o->native = code;
  o->error = memisam_error_text(code);
  switch (code) {
    case MEMISAM_NOT_FOUND: case MEMISAM_EOF: case MEMISAM_NEAR_GREATER: case MEMISAM_NEAR_SMALLER: return ST_END;
    case MEMISAM_DUPLICATE: return ST_DUPLICATE;
    case MEMISAM_NOT_OPEN: return ST_NOT_OPEN;
    default: return ST_DB_ERROR;
  }
}

uint32_t serial_of(const uint8_t* rec, const MTABLE& t) { return bytes::get_le32(rec + t.rec_len); }

void pos_put(VAL_BUF* p, int32_t isn, uint32_t serial) {
  if (!p || p->size < 8) return;
  std::memset(p->data(), 0, p->size);
  bytes::put_le32(p->data(), static_cast<uint32_t>(isn));
  bytes::put_le32(p->data() + 4, serial);
  p->is_null = 0;
}
bool pos_get(const VAL_BUF* p, int32_t* isn, uint32_t* serial) {
  if (!p || p->size < 8) return false;
  *isn = static_cast<int32_t>(bytes::get_le32(p->data()));
  *serial = bytes::get_le32(p->data() + 4);
  return true;
}
int64_t lock_id(int32_t isn, uint32_t serial) { return (static_cast<int64_t>(serial) << 32) | static_cast<uint32_t>(isn); }

// The record read goes to the engine's buffer and the position; the lock
// when the cursor asks for one (1: another context holds it).
int32_t delivered(OBJ* o, MCUR* k, IBUF_FILE* f, const uint8_t* rec, int32_t isn, bool lock) {
  std::memcpy(f->record.data(), rec, static_cast<std::size_t>(k->table->rec_len));
  const uint32_t serial = serial_of(rec, *k->table);
  blobs_give(k, *k->table, f->record.data(), serial);
  pos_put(k->cur->position, isn, serial);
  if (!lock) return ST_OK;
  return g_locks.take(k->table->name, lock_id(isn, serial), o);
}

// Reads the record at the cursor's position into the point cursor's buffer;
// its number, or -1 when it is gone.
int32_t read_at(MCUR* k) {
  int32_t isn = 0;
  uint32_t serial = 0;
  if (!pos_get(k->cur->position, &isn, &serial) || k->cur->position->is_null == 1) return -1;
  const void* p = _get_direct(k->table->handle, isn);
  if (!p || serial_of(static_cast<const uint8_t*>(p), *k->table) != serial) return -1;
  bytes::put_le32(k->buf.data(), static_cast<uint32_t>(isn));
  if (_get(k->table->handle, &k->point, MEMISAM_NO_KEY, MEMISAM_DIRECT, k->buf.data()) != MEMISAM_OK) return -1;
  return isn;
}

// ---- slots ----

int32_t s_trans(DB_GATEWAY* g, int32_t letter, int32_t) {
  if (letter == 8 || letter == 16) g_locks.release_all(obj(g));
  return ST_OK;
}

int32_t s_exists(DB_GATEWAY*, DSRC_DEF*, const char* name, const DB_DEF* db) {
  return table_find(table_key(db, name)) ? ST_OK : ST_NOT_FOUND;
}

int32_t s_delete(DB_GATEWAY*, DSRC_DEF*, const char* name, const DB_DEF* db) {
  std::shared_ptr<MTABLE> t;
  {
    std::lock_guard<std::mutex> g(g_tables_lock);
    auto it = g_tables.find(table_key(db, name));
    if (it == g_tables.end()) return ST_NOT_FOUND;
    t = it->second;
    g_tables.erase(it);
  }
  std::lock_guard<std::mutex> g(t->lock);
  memisam_close(t->handle);
  t->handle = -1;
  return ST_OK;
}

// Renames name2 (the old table) to name1 in one database.
int32_t s_rename(DB_GATEWAY*, DSRC_DEF*, const char* name1, const DB_DEF* db1, DSRC_DEF*, const char* name2,
                 const DB_DEF* db2) {
  if (lower(db_space(db1)) != lower(db_space(db2))) return ST_NOT_SUPPORTED;
  std::lock_guard<std::mutex> g(g_tables_lock);
  const std::string to = table_key(db1, name1), from = table_key(db2, name2);
  auto it = g_tables.find(from);
  if (it == g_tables.end()) return ST_NOT_FOUND;
  if (g_tables.count(to)) return ST_EXISTS;
  std::shared_ptr<MTABLE> t = it->second;
  g_tables.erase(it);
  g_tables[to] = t;  // the ISAM file keeps its own name; only the lookup moves
  return ST_OK;
}

int32_t s_info(DB_GATEWAY* g, FM_OPEN_FILE* ofr, int32_t* result) {
  OBJ* o = obj(g);
  auto it = o->files.find(ofr);
  if (it == o->files.end()) return ST_NOT_OPEN;
  std::lock_guard<std::mutex> lk(it->second->lock);
  const int32_t n = memisam_record_count(it->second->handle);
  if (result) *result = n < 0 ? 0 : n;
  return n < 0 ? fail(o, n) : ST_OK;
}

int32_t s_datafile_open(DB_GATEWAY* g, FM_OPEN_FILE* ofr, const DB_DEF* db, const char* path, int32_t, int32_t,
                        int32_t) {
  OBJ* o = obj(g);
  IBUF_FILE* f = file_of(o, ofr);
  if (!f || !ofr->def) return ST_DB_ERROR;
  const std::string key = table_key(db, path);
  if (!path || !*path) return ST_NOT_FOUND;
  std::string why;
  if (g_storage.refused(ofr->def, &why) >= 0) {
    o->error = why;
    return 29;
  }
  std::shared_ptr<MTABLE> t;
  {
    std::lock_guard<std::mutex> lk(g_tables_lock);
    auto it = g_tables.find(key);
    if (it != g_tables.end()) {
      t = it->second;
    } else {
      // A table that does not exist yet is made from the definition.
      const int32_t r = table_make(key, ofr->def, f, &t);
      if (r) return r;
      g_tables[key] = t;
      ofr->created = 1;
    }
  }
  if (t->rec_len != f->rec_len) {
    o->error = "the table was made with another record layout";
    return ST_DB_ERROR;
  }
  o->files[ofr] = t;
  return ST_OK;
}

int32_t s_datafile_close(DB_GATEWAY* g, FM_OPEN_FILE* ofr) {
  OBJ* o = obj(g);
  auto it = o->files.find(ofr);
  if (it == o->files.end()) return ST_OK;
  g_locks.release_all(o, &it->second->name);
  o->files.erase(it);
  return ST_OK;
}

int32_t s_table_open(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  auto it = o->files.find(c->open_table);
  if (it == o->files.end()) return ST_NOT_OPEN;
  auto k = std::make_unique<MCUR>();
  k->table = it->second;
  k->cur = c;
  k->buf.assign(static_cast<std::size_t>(k->table->rec_len + SERIAL_LEN), 0);
  std::lock_guard<std::mutex> lk(k->table->lock);
  memisam_cursor_init(&k->scan, k->table->handle);
  memisam_cursor_init(&k->point, k->table->handle);
  o->cursors[c] = std::move(k);
  return ST_OK;
}

int32_t s_table_close(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  MCUR* k = cursor_of(o, c);
  if (!k) return ST_OK;
  {
    std::lock_guard<std::mutex> lk(k->table->lock);
    memisam_cursor_free(&k->scan);
    memisam_cursor_free(&k->point);
  }
  o->cursors.erase(c);
  return ST_OK;
}

int32_t s_cursor_close(DB_GATEWAY* g, FM_CURSOR* c) {
  MCUR* k = cursor_of(obj(g), c);
  if (k) k->last_isn = -1;
  return ST_OK;
}

// Search record of a range start: the key buffer's leading segments, the
// rest at their lowest.
void search_record(MCUR* k, const IBUF_FILE* f, uint16_t key, int32_t given) {
  std::memset(k->buf.data(), 0, k->buf.size());
  const MTABLE& t = *k->table;
  const MEMISAM_KEY_DEF& kd = t.keys[key];
  int32_t at = 1;
  for (int32_t s = 0; s < kd.seg_count; ++s) {
    const MEMISAM_SEG_DEF& sd = kd.segs[s];
    uint8_t* p = k->buf.data() + sd.offset;
    if (s < given) {
      std::memcpy(p, f->key.data() + at, static_cast<std::size_t>(sd.length));
      at += sd.length;
    } else if (sd.type == 'N' && !(sd.flags & MEMISAM_SEG_DESCENDING)) {
      p[sd.length - 1] = 0x80;  // the lowest signed value
    } else if (sd.type == 'F') {
      if (sd.length == 8) {
        const double v = -__builtin_inf();
        std::memcpy(p, &v, 8);
      } else {
        const float v = -__builtin_inff();
        std::memcpy(p, &v, 4);
      }
    } else if (sd.flags & MEMISAM_SEG_DESCENDING) {
      std::memset(p, 0xFF, static_cast<std::size_t>(sd.length));
      if (sd.type == 'N') p[sd.length - 1] = 0x7F;
    }
  }
}

bool same_key(const MTABLE& t, uint16_t key, const uint8_t* a, const uint8_t* b) {
  const MEMISAM_KEY_DEF& kd = t.keys[key];
  for (int32_t s = 0; s < kd.seg_count; ++s)
    if (std::memcmp(a + kd.segs[s].offset, b + kd.segs[s].offset, static_cast<std::size_t>(kd.segs[s].length)) != 0)
      return false;
  return true;
}

// Sets the scan on the record at the cursor's start position: in key order
// the record itself among those of its key (a record that is gone has no
// place there: the end); in record order the record, or where it was.
int32_t scan_from(MCUR* k, const FM_CURSOR* c, uint16_t key) {
  const MTABLE& t = *k->table;
  int32_t isn = 0;
  uint32_t serial = 0;
  if (!pos_get(&c->start_position, &isn, &serial)) return MEMISAM_EOF;
  const auto* at = static_cast<const uint8_t*>(_get_direct(t.handle, isn));
  const bool there = at && serial_of(at, t) == serial;
  uint8_t* buf = k->buf.data();
  if (key == MEMISAM_NO_KEY) {
    if (there) {
      bytes::put_le32(buf, static_cast<uint32_t>(isn));
      return _get(t.handle, &k->scan, MEMISAM_NO_KEY, MEMISAM_DIRECT, buf);
    }
    // The step goes on past the slot the record held.
    const bool back = c->options.is_flag_set(CUR_8);
    if (!back && isn <= 0) return _get(t.handle, &k->scan, MEMISAM_NO_KEY, MEMISAM_STEP_FIRST, buf);
    k->scan.isn = back ? isn + 1 : isn - 1;
    return _get(t.handle, &k->scan, MEMISAM_NO_KEY, back ? MEMISAM_STEP_PREV : MEMISAM_STEP_NEXT, buf);
  }
  if (!there) return MEMISAM_EOF;
  std::memcpy(buf, at, k->buf.size());
  const std::vector<uint8_t> want(at, at + k->buf.size());
  int32_t r = _get(t.handle, &k->scan, key, MEMISAM_EQ, buf);
  while (r == MEMISAM_OK && memisam_current_isn(&k->scan) != isn)
    r = same_key(t, key, buf, want.data()) ? _get(t.handle, &k->scan, key, MEMISAM_NEXT, buf) : MEMISAM_EOF;
  return r == MEMISAM_OK ? r : MEMISAM_EOF;
}

int32_t s_read_step(DB_GATEWAY* g, FM_CURSOR* c, int32_t step) {
  OBJ* o = obj(g);
  MCUR* k = cursor_of(o, c);
  IBUF_FILE* f = file_of(o, c->open_table);
  if (!k || !f) return ST_NOT_OPEN;
  MTABLE& t = *k->table;
  std::lock_guard<std::mutex> lk(t.lock);
  const uint16_t key = c->key_index < t.keys.size() ? c->key_index : MEMISAM_NO_KEY;
  int32_t r = MEMISAM_BAD_MODE;
  uint8_t* buf = k->buf.data();
  switch (step) {
    case IBUF_STEP_START: {
      const int32_t given = f->key.empty() ? 0 : f->key[0];
      if (key == MEMISAM_NO_KEY || given == 0) {
        r = _get(t.handle, &k->scan, key, key == MEMISAM_NO_KEY ? MEMISAM_STEP_FIRST : MEMISAM_FIRST, buf);
      } else {
        search_record(k, f, key, given);
        r = _get(t.handle, &k->scan, key, MEMISAM_GE, buf);
      }
      break;
    }
    case IBUF_STEP_PHYS_FIRST: r = _get(t.handle, &k->scan, MEMISAM_NO_KEY, MEMISAM_STEP_FIRST, buf); break;
    case IBUF_STEP_LAST:
      r = _get(t.handle, &k->scan, key, key == MEMISAM_NO_KEY ? MEMISAM_STEP_LAST : MEMISAM_LAST, buf);
      break;
    case IBUF_STEP_PHYS_LAST: r = _get(t.handle, &k->scan, MEMISAM_NO_KEY, MEMISAM_STEP_LAST, buf); break;
    case IBUF_STEP_FROM: r = scan_from(k, c, key); break;
    case IBUF_STEP_NEXT: case IBUF_STEP_PREV: case IBUF_STEP_PHYS_NEXT: case IBUF_STEP_PHYS_PREV: {
      const bool phys = step == IBUF_STEP_PHYS_NEXT || step == IBUF_STEP_PHYS_PREV || key == MEMISAM_NO_KEY;
      const bool forward = step == IBUF_STEP_NEXT || step == IBUF_STEP_PHYS_NEXT;
      // The scan goes on from its record while that record is there with
      // the key it was read with; otherwise (deleted, or its key changed,
      // by this cursor or another) from the old key, so a record moved
      // forward is met again and none is passed over.
      const void* cur = k->last_isn >= 0 ? _get_direct(t.handle, k->last_isn) : nullptr;
      const auto* at = static_cast<const uint8_t*>(cur);
      const bool still = at && serial_of(at, t) == serial_of(k->last.data(), t) &&
                         (phys || same_key(t, key, at, k->last.data()));
      if (k->last_isn < 0) {
        r = MEMISAM_EOF;
      } else if (still || phys) {
        r = _get(t.handle, &k->scan, phys ? MEMISAM_NO_KEY : key,
                 phys ? (forward ? MEMISAM_STEP_NEXT : MEMISAM_STEP_PREV) : (forward ? MEMISAM_NEXT : MEMISAM_PREV),
                 buf);
      } else if (!forward) {
        // The last record changed or went (through another cursor): on from its old key.
        std::memcpy(buf, k->last.data(), k->last.size());
        r = _get(t.handle, &k->scan, key, MEMISAM_LT, buf);
      } else {
        // Forwards: the first record past the old key (records of an equal
        // key of a non-unique key are passed over with it).
        std::memcpy(buf, k->last.data(), k->last.size());
        r = _get(t.handle, &k->scan, key, MEMISAM_GE, buf);
        while (r == MEMISAM_OK && same_key(t, key, buf, k->last.data()))
          r = _get(t.handle, &k->scan, key, MEMISAM_NEXT, buf);
      }
      break;
    }
    case IBUF_STEP_AT: {
      const int32_t isn = read_at(k);
      if (isn < 0) return ST_END;
      return delivered(o, k, f, buf, isn, c->options.is_flag_set(CUR_LOCK));
    }
    default: return ST_NOT_SUPPORTED;
  }
  if (r != MEMISAM_OK) {
    k->last_isn = -1;
    return fail(o, r);
  }
  k->last_isn = memisam_current_isn(&k->scan);
  k->last = k->buf;
  return delivered(o, k, f, buf, k->last_isn, c->options.is_flag_set(CUR_LOCK));
}

// The record at the cursor's position; flag 1 locks it.
int32_t s_fetch(DB_GATEWAY* g, FM_CURSOR* c, int32_t flag) {
  OBJ* o = obj(g);
  MCUR* k = cursor_of(o, c);
  IBUF_FILE* f = file_of(o, c->open_table);
  if (!k || !f) return ST_NOT_OPEN;
  std::lock_guard<std::mutex> lk(k->table->lock);
  const int32_t isn = read_at(k);
  if (isn < 0) return ST_END;
  return delivered(o, k, f, k->buf.data(), isn, flag != 0);
}

int32_t s_reread(DB_GATEWAY* g, FM_CURSOR* c) { return s_fetch(g, c, 0); }

int32_t s_unlock(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  MCUR* k = cursor_of(o, c);
  int32_t isn = 0;
  uint32_t serial = 0;
  if (k && pos_get(c->position, &isn, &serial)) g_locks.release(k->table->name, lock_id(isn, serial), o);
  return ST_OK;
}

int32_t s_insert(DB_GATEWAY* g, FM_CURSOR* c) {
  OBJ* o = obj(g);
  MCUR* k = cursor_of(o, c);
  IBUF_FILE* f = file_of(o, c->open_table);
  if (!k || !f) return ST_NOT_OPEN;
  MTABLE& t = *k->table;
  std::lock_guard<std::mutex> lk(t.lock);
  std::memcpy(k->buf.data(), f->record.data(), static_cast<std::size_t>(t.rec_len));
  const uint32_t serial = ++t.serial;
  bytes::put_le32(k->buf.data() + t.rec_len, serial);
  blobs_take(t, k->buf.data(), serial);
  const int32_t r = _insert(t.handle, &k->point, k->buf.data());
  if (r != MEMISAM_OK) {
    t.blobs.erase(serial);
    return fail(o, r);
  }
  pos_put(c->position, memisam_current_isn(&k->point), serial);
  return ST_OK;
}

// An update (with the engine's record) or a delete of the record at the
// cursor's position: 1 while another context holds its lock, 6 when it is gone.
int32_t write_at(DB_GATEWAY* g, FM_CURSOR* c, bool update) {
  OBJ* o = obj(g);
  MCUR* k = cursor_of(o, c);
  IBUF_FILE* f = file_of(o, c->open_table);
  if (!k || !f) return ST_NOT_OPEN;
  MTABLE& t = *k->table;
  std::lock_guard<std::mutex> lk(t.lock);
  int32_t isn = 0;
  uint32_t serial = 0;
  pos_get(c->position, &isn, &serial);
  const int64_t id = lock_id(isn, serial);
  if (g_locks.held_by_other(t.name, id, o)) return ST_LOCKED;
  if (read_at(k) < 0) return ST_CHANGED;
  int32_t r;
  if (update) {
    std::memcpy(k->buf.data(), f->record.data(), static_cast<std::size_t>(t.rec_len));
    bytes::put_le32(k->buf.data() + t.rec_len, serial);
    auto before = t.blobs.find(serial);
    std::vector<std::string> old;
    if (before != t.blobs.end()) old = before->second;
    blobs_take(t, k->buf.data(), serial);
    r = _update(t.handle, &k->point, k->buf.data());
    if (r != MEMISAM_OK && !t.blob_at.empty()) t.blobs[serial] = old;
  } else {
    r = _delete(t.handle, &k->point);
    if (r == MEMISAM_OK) {
      g_locks.release(t.name, id, o);
      t.blobs.erase(serial);
    }
  }
  return r == MEMISAM_OK ? ST_OK : fail(o, r);
}

int32_t s_update(DB_GATEWAY* g, FM_CURSOR* c) { return write_at(g, c, true); }
int32_t s_remove(DB_GATEWAY* g, FM_CURSOR* c) { return write_at(g, c, false); }

int32_t s_exchange(DB_GATEWAY*, FM_CURSOR*, int32_t) { return ST_OK; }

const char* s_error_text(DB_GATEWAY* g, DSRC_DEF*, int32_t* native, int32_t) {
  OBJ* o = obj(g);
  if (native) *native = o->native;
  return o->error.c_str();
}

int32_t s_db_op(DB_GATEWAY*, const DB_DEF*) { return ST_OK; }

const DB_GATEWAY_B g_slots = [] {
  DB_GATEWAY_B s{};
  s.trans_step = s_trans;
  s.table_exists = s_exists;
  s.table_rename = s_rename;
  s.table_delete = s_delete;
  s.table_info = s_info;
  s.datafile_open = s_datafile_open;
  s.datafile_close = s_datafile_close;
  s.table_open = s_table_open;
  s.table_close = s_table_close;
  s.update = s_update;
  s.remove = s_remove;
  s.insert = s_insert;
  s.cursor_step = s_unlock;
  s.fetch = s_fetch;
  s.read_step = s_read_step;
  s.exchange = s_exchange;
  s.error_text = s_error_text;
  s.reread = s_reread;
  s.cursor_close = s_cursor_close;
  s.db_op = s_db_op;
  return s;
}();

int32_t op_init(int32_t, FM_GW_LOG_FN, int32_t) {
  std::lock_guard<std::mutex> g(g_tables_lock);
  if (g_started++ == 0) memisam_start(0, 9, 0, nullptr);
  return ST_OK;
}
// The last terminate drops every table.
int32_t op_terminate(int32_t, int32_t*, int32_t) {
  std::lock_guard<std::mutex> g(g_tables_lock);
  if (g_started == 0 || --g_started > 0) return ST_OK;
  for (auto& [name, t] : g_tables) {
    std::lock_guard<std::mutex> lk(t->lock);
    memisam_close(t->handle);
    t->handle = -1;
  }
  g_tables.clear();
  memisam_stop();
  return ST_OK;
}
DB_GATEWAY* op_create(int32_t*, intptr_t owner) {
  OBJ* o = new OBJ;
  o->slots = &g_slots;
  o->ctx = reinterpret_cast<FM_CTX*>(owner);
  return o;
}
int32_t op_release(DB_GATEWAY* g) {
  OBJ* o = obj(g);
  g_locks.release_all(o);
  for (auto& [c, k] : o->cursors) {
    std::lock_guard<std::mutex> lk(k->table->lock);
    memisam_cursor_free(&k->scan);
    memisam_cursor_free(&k->point);
  }
  delete o;
  return ST_OK;
}
void op_log_mode(int32_t) {}

const DBMS_OPS g_ops{op_init, op_terminate, op_create, op_release, op_log_mode};

// Header 0, fill blank, trailer 0, one key byte (the count of given segments), no fixed variable length.
const uint8_t g_desc[6] = {0, ' ', 0, 0, 1, 0};

DBMS_ENTRY entry_make() {
  DBMS_ENTRY e = sqlgw::entry_make("Memory", "In-memory gateway 1.0", nullptr, g_storage, 2000, 16);
  e.ops_a = nullptr;
  e.ops_b = &g_ops;
  e.kind_flags = DBMS_KIND_B;
  e.capabilities = DBMS_CAP_OPEN_IN_TRANS | DBMS_CAP_OWN_LOCKS | IBUF_CAP_KEY_BUFFER | IBUF_CAP_COPY_LISTS |
                   IBUF_CAP_MERGE;
  e.storage_desc_b = g_desc;
  e.max_key_length = 255;
  return e;
}
DBMS_ENTRY g_entry = entry_make();

}  // namespace

extern "C" __attribute__((visibility("default"))) DBMS_ENTRY* fm_info_get() { return &g_entry; }
