// The remote face: interface-A slots that carry table, cursor and record
// operations to a remote data server.
#include "fm/remote/remote_face.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/byte_codec.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/def/oprec.h"
#include "fm/def/stor_conv.h"
#include "fm/gw/gw_abi.h"
#include "fm/remote/remote_io.h"
#include "fm/remote/remote_link.h"
#include "settings/db_sections.h"

namespace {

enum : int16_t {
  REQ_TABLE_OPEN = 9,
  REQ_TABLE_CLOSE = 10,
  REQ_CURSOR_DEFINE = 11,
  REQ_CURSOR_RELEASE = 12,
  REQ_CURSOR_OPEN = 13,
  REQ_FETCH = 14,
  REQ_GET_AGAIN = 15,
  REQ_KEY_OP = 16,
  REQ_UPDATE = 17,
  REQ_DELETE = 18,
  REQ_INSERT = 19,
  REQ_LOCK_STEP = 20,
  REQ_CURSOR_CLOSE = 21,
  REQ_TRANS_STEP = 22,
  REQ_RENAME_TABLE = 24,
  REQ_NAME_LOCK = 27,
  REQ_NAME_UNLOCK = 28,
  REQ_PAIR_OP = 40,
  REQ_CONVERT_TABLE = 41,
  REQ_STATEMENT = 43,
  REQ_STATEMENT_LETTER = 45,
  REQ_FIELD_PAIRS = 46,
  REQ_DB_REQUEST = 49,
  REQ_FETCH_RANGES = 51,
  REQ_JOIN_OPEN = 54,
};

constexpr int32_t ST_NO_CURSOR = 15;
constexpr int32_t ST_NOT_SUPPORTED = 42;
constexpr int32_t ST_CHANGED = 47;  // the record is gone
constexpr int32_t ST_END = 60;
constexpr int32_t ST_INSERTED_OWN = 44;  // inserted with values of the DBMS's own

// A cursor open on the server: its id there, and whether its open waits
// for its first fetch (a one-record view opens and fetches in request 51).
struct REMOTE_CURSOR {
  int32_t id = 0;
  bool open_pending = false;
  // The BLOB fields: their descriptors' offsets in the record, and the data
  // of the record read last (kept until the next read or the close).
  std::vector<int32_t> blob_at;
  std::vector<std::string> blob_data;
};

// A joined view on the server: its statement handle (the leader's cursor
// is in the cursor map under the id the server gave it).
struct REMOTE_JOIN {
  int32_t statement = 0;
};

struct FACE : DB_GATEWAY {
  FM_CTX* ctx = nullptr;
  int32_t server = 0;
  std::map<const FM_CURSOR*, REMOTE_CURSOR> cursors;
  std::map<const FM_JOIN_GROUP*, REMOTE_JOIN> joins;
};

std::mutex g_faces_lock;
std::vector<FACE*> g_faces;
std::atomic<int32_t> g_next_id{1};

FACE* face(DB_GATEWAY* g) { return static_cast<FACE*>(g); }

// The server's id of a cursor, 0 when it has none.
int32_t cursor_id(DB_GATEWAY* g, const FM_CURSOR* cur) {
  auto it = face(g)->cursors.find(cur);
  return it == face(g)->cursors.end() ? 0 : it->second.id;
}

REMOTE_CURSOR* cursor_of(DB_GATEWAY* g, const FM_CURSOR* cur) {
  auto it = face(g)->cursors.find(cur);
  return it == face(g)->cursors.end() ? nullptr : &it->second;
}

const FILE_SLOT* slot_of(DB_GATEWAY* g, const FM_OPEN_FILE* ofr) {
  FM_CTX& ctx = *face(g)->ctx;
  if (!ofr || ofr->slot < 0 || ofr->slot >= ctx.file_slot_count || !ctx.file_slots[ofr->slot].in_use) return nullptr;
  return &ctx.file_slots[ofr->slot];
}

uint8_t access_letter(const FILE_SLOT& s) {
  return s.open_depth > 0 && s.access_stack ? s.access_stack[s.open_depth - 1].access : static_cast<uint8_t>('R');
}

int32_t bit(const FM_CURSOR* cur, uint8_t n) { return cur->options.is_flag_set(n) ? 1 : 0; }

// The option bits first..last of a cursor, each at its own number.
int32_t bits(const FM_CURSOR* cur, uint8_t first, uint8_t last) {
  int32_t w = 0;
  for (uint8_t n = first; n <= last; ++n)
    if (cur->options.is_flag_set(n)) w |= 1 << n;
  return w;
}


void put_position(REMOTE_MSG& m, const VAL_BUF* position) {
  if (position) {
    m.put_value(*position);
  } else {
    m.put_i32(0);
    m.put_i32(1);
  }
}

// A position of the reply into the cursor's buffer (zero-filled past the
// bytes received); a position larger than the buffer fails the reader.
void get_position(REMOTE_MSG& m, VAL_BUF* position) {
  const int32_t size = m.get_i32();
  const int32_t is_null = m.get_i32();
  if (m.failed() || size < 0) return m.fail();
  const uint8_t* p = is_null ? nullptr : m.get_span(size);
  if (!is_null && !p) return;
  if (!position) return;
  if (!is_null && static_cast<uint32_t>(size) > position->size) return m.fail();
  if (is_null) {
    position->is_null = 1;
    return;
  }
  std::memset(position->data(), 0, position->size);
  if (size > 0) std::memcpy(position->data(), p, static_cast<std::size_t>(size));
  position->is_null = 0;
}

// The cursor's stored record: rec_len bytes. A BLOB field travels as its
// descriptor without the data's address (the data follows the record).
void put_record(DB_GATEWAY* g, REMOTE_MSG& m, const FM_CURSOR* cur, const uint8_t* bytes) {
  const int32_t n = std::max<int32_t>(cur->rec_len, 0);
  const REMOTE_CURSOR* k = cursor_of(g, cur);
  if (!bytes) {
    for (int32_t i = 0; i < n; ++i) m.put_byte(0);
    return;
  }
  if (!k || k->blob_at.empty()) return m.put_block(bytes, n);
  std::vector<uint8_t> copy(bytes, bytes + n);
  for (int32_t at : k->blob_at) bytes::put_le64(copy.data() + at + 16, 0);
  m.put_block(copy.data(), n);
}

void get_record(REMOTE_MSG& m, FM_CURSOR* cur) {
  const int32_t n = std::max<int32_t>(cur->rec_len, 0);
  const uint8_t* p = m.get_span(n);
  if (p && cur->values && n > 0) std::memcpy(cur->values, p, static_cast<std::size_t>(n));
}

// The data of the cursor's BLOB fields after a record: their count, then
// each one's length and bytes (from the descriptors in the values).
void put_blobs(DB_GATEWAY* g, REMOTE_MSG& m, const FM_CURSOR* cur) {
  const REMOTE_CURSOR* k = cursor_of(g, cur);
  const int32_t count = k && cur->values ? static_cast<int32_t>(k->blob_at.size()) : 0;
  m.put_i32(count);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* d = cur->values + k->blob_at[static_cast<std::size_t>(i)];
    const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(bytes::get_le64(d + 16)));
    const int32_t length = data ? static_cast<int32_t>(bytes::get_le32(d)) : 0;
    m.put_i32(length);
    if (length > 0) m.put_block(data, length);
  }
}

// The BLOB data of a reply's record, kept in the cursor for the BLOB read:
// a count other than the cursor's BLOB fields fails the reader.
void get_blobs(DB_GATEWAY* g, REMOTE_MSG& m, FM_CURSOR* cur) {
  REMOTE_CURSOR* k = cursor_of(g, cur);
  const int32_t count = m.get_i32();
  if (m.failed() || !k || count != static_cast<int32_t>(k->blob_at.size())) return m.fail();
  k->blob_data.assign(static_cast<std::size_t>(count), std::string());
  for (int32_t i = 0; i < count; ++i) {
    const int32_t length = m.get_i32();
    const uint8_t* p = length >= 0 ? m.get_span(length) : nullptr;
    if (!p) return m.fail();
    k->blob_data[static_cast<std::size_t>(i)].assign(reinterpret_cast<const char*>(p),
                                                     static_cast<std::size_t>(length));
  }
}

// The BLOB read: each BLOB descriptor gets the length and address of the
// data of the record read last (the face's until the next read or close).
int32_t f_blob_read(DB_GATEWAY* g, FM_CURSOR* cur) {
  REMOTE_CURSOR* k = cursor_of(g, cur);
  if (!k) return ST_NO_CURSOR;
  if (!cur->values) return 0;
  for (std::size_t i = 0; i < k->blob_at.size() && i < k->blob_data.size(); ++i) {
    uint8_t* d = cur->values + k->blob_at[i];
    const std::string& b = k->blob_data[i];
    bytes::put_le32(d, static_cast<uint32_t>(b.size()));
    bytes::put_le64(d + 16, b.empty() ? 0 : static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b.data())));
  }
  return 0;
}

// The offsets of a cursor's BLOB descriptors in its record.
std::vector<int32_t> blob_offsets(const FM_CURSOR* cur) {
  std::vector<int32_t> out;
  const DSRC_DEF* def = cur->open_table ? cur->open_table->def : nullptr;
  if (!def || !cur->field_ofs) return out;
  for (int32_t i = 0; i < cur->field_count; ++i) {
    const int32_t f = cur->field_list ? cur->field_list[i] : i;
    const FM_FIELD_OFS& o = cur->field_ofs[i];
    if (f >= 0 && f < def->field_count && def->fields[f].storage == STOR_BLOB && o.offset >= 0 &&
        o.length >= STOR_BLOB_LEN && o.offset + STOR_BLOB_LEN <= cur->rec_len)
      out.push_back(o.offset);
  }
  return out;
}

// ---- table operations ----

int32_t f_trans(DB_GATEWAY* g, int32_t letter, int32_t) {
  return remote_trans_step(*face(g)->ctx, face(g)->server, 0, letter);
}

int32_t f_exists(DB_GATEWAY* g, DSRC_DEF* d, const char* name, const DB_DEF*) {
  return remote_table_exists(*face(g)->ctx, face(g)->server, d, name);
}

int32_t f_delete(DB_GATEWAY* g, DSRC_DEF* d, const char* name, const DB_DEF*) {
  REMOTE_CALL call(face(g)->server, REQ_DELETE_TABLE);
  dsrc_def_send(call.msg(), d);
  call.msg().put_text(name);
  return call.exchange(face(g)->ctx);
}

int32_t f_rename(DB_GATEWAY* g, DSRC_DEF* d1, const char* n1, const DB_DEF*, DSRC_DEF* d2, const char* n2,
                 const DB_DEF*, int32_t, DSRC_DEF* const*, int32_t) {
  REMOTE_CALL call(face(g)->server, REQ_RENAME_TABLE);
  REMOTE_MSG& m = call.msg();
  dsrc_def_send(m, d1);
  m.put_text(n1);
  dsrc_def_send(m, d2 ? d2 : d1);
  m.put_text(n2);
  return call.exchange(face(g)->ctx);
}

int32_t f_pair(DB_GATEWAY* g, DSRC_DEF* d1, const char* n1, DSRC_DEF* d2, const DB_DEF*, const char* n2) {
  REMOTE_CALL call(face(g)->server, REQ_PAIR_OP);
  REMOTE_MSG& m = call.msg();
  dsrc_def_send(m, d1);
  m.put_text(n1);
  dsrc_def_send(m, d2 ? d2 : d1);
  m.put_text(n2);
  m.put_text("");
  return call.exchange(face(g)->ctx);
}

int32_t f_convert(DB_GATEWAY* g, DSRC_DEF* d1, const char* n1, const DB_DEF*, DSRC_DEF* d2, const char* n2,
                  const DB_DEF*, const char* t1, const char* t2, int32_t option, int32_t, DSRC_DEF* const*,
                  int32_t) {
  REMOTE_CALL call(face(g)->server, REQ_CONVERT_TABLE);
  REMOTE_MSG& m = call.msg();
  dsrc_def_send(m, d1);
  m.put_text(n1);
  dsrc_def_send(m, d2 ? d2 : d1);
  m.put_text(n2);
  m.put_text(t1);
  m.put_text(t2);
  m.put_i32(option);
  return call.exchange(face(g)->ctx);
}

int32_t f_letter_op(DB_GATEWAY* g, DSRC_DEF* d, const char* name, const DB_DEF*, int32_t letter, int32_t, int32_t,
                    int32_t) {
  REMOTE_CALL call(face(g)->server, REQ_TABLE_OP);
  REMOTE_MSG& m = call.msg();
  dsrc_def_send(m, d);
  m.put_text(name);
  m.put_byte(static_cast<uint8_t>(letter));
  return call.exchange(face(g)->ctx);
}

int32_t f_info(DB_GATEWAY* g, FM_OPEN_FILE* ofr, int32_t* result) {
  const FILE_SLOT* s = slot_of(g, ofr);
  if (!s) return ST_NO_CURSOR;
  REMOTE_CALL call(face(g)->server, REQ_TABLE_INFO);
  REMOTE_MSG& m = call.msg();
  m.put_i32(s->handle);
  int32_t r = call.exchange(face(g)->ctx);
  if (r != 0) return r;
  const int32_t v = m.get_i32();
  r = remote_checked(m, r);
  if (r == 0 && result) *result = v;
  return r;
}

int32_t f_error_text(DB_GATEWAY* g, const DB_DEF*, char* text512, int32_t option, int32_t* native) {
  FM_CTX& ctx = *face(g)->ctx;
  const int32_t r = remote_error_text(ctx, face(g)->server, "", option, text512, 512);
  if (native) *native = ctx.error_words[0];
  return r;
}

// ---- statements and database requests ----

// A text with its length word (the characters and the NUL).
void put_sized_text(REMOTE_MSG& m, const char* text) {
  m.put_i32(static_cast<int32_t>(std::strlen(text ? text : "")) + 1);
  m.put_text(text ? text : "");
}

// Request 43: a statement run on the database (the data layer hands the
// database row in place of a definition).
int32_t f_sql_exec(DB_GATEWAY* g, char* text, DSRC_DEF* db_as_def) {
  const DB_DEF* db = reinterpret_cast<const DB_DEF*>(db_as_def);
  REMOTE_CALL call(face(g)->server, REQ_STATEMENT);
  put_sized_text(call.msg(), text);
  put_sized_text(call.msg(), db && db->name ? db->name : "");
  return call.exchange(face(g)->ctx);
}

// Request 45: a query opened on a statement with the definition of its rows.
int32_t f_stmt_letter(DB_GATEWAY* g, DSRC_DEF* def, char* text, const char*, int32_t letter, int32_t) {
  REMOTE_CALL call(face(g)->server, REQ_STATEMENT_LETTER);
  REMOTE_MSG& m = call.msg();
  put_sized_text(m, text);
  dsrc_def_send(m, def);
  m.put_byte(static_cast<uint8_t>(letter));
  return call.exchange(face(g)->ctx);
}

// Request 49: the database information of a kind. The reply: the length
// of the first text (kind 1) and the count of the bytes that follow; kind
// 1 splits them into the two texts, kind 2 copies at most length bytes.
int32_t f_db_request(DB_GATEWAY* g, const DB_DEF* db, int32_t kind, char* text1, char* text2, char* buffer,
                     int32_t length) {
  if (kind != 1 && kind != 2) return ST_NOT_SUPPORTED;
  const int32_t room = kind == 1 ? 2 * FM_DB_INFO_TEXT : length;
  REMOTE_CALL call(face(g)->server, REQ_DB_REQUEST);
  REMOTE_MSG& m = call.msg();
  put_sized_text(m, db && db->name ? db->name : "");
  m.put_byte(static_cast<uint8_t>(kind));
  m.put_i32(room);
  int32_t r = call.exchange(face(g)->ctx);
  if (r != 0) return r;
  const int32_t first = m.get_i32();
  const int32_t n = m.get_i32();
  if (m.failed() || n < 0 || n > room || (kind == 1 && (first < 0 || first > n))) return COMM_LINK_ERROR;
  const uint8_t* p = m.get_span(n);
  if (!p) return COMM_LINK_ERROR;
  if (kind == 1) {
    const int32_t a = std::min(first, FM_DB_INFO_TEXT - 1), b = std::min(n - first, FM_DB_INFO_TEXT - 1);
    std::memcpy(text1, p, static_cast<std::size_t>(a));
    text1[a] = 0;
    std::memcpy(text2, p + first, static_cast<std::size_t>(b));
    text2[b] = 0;
  } else {
    const int32_t c = std::min(n, length - 1);
    if (c > 0) std::memcpy(buffer, p, static_cast<std::size_t>(c));
    buffer[std::max(c, 0)] = 0;
  }
  return 0;
}

// Request 58: the database's connection on the server is dropped.
int32_t f_db_op(DB_GATEWAY* g, const DB_DEF* db) {
  REMOTE_CALL call(face(g)->server, REQ_DB_OPERATION);
  put_sized_text(call.msg(), db && db->name ? db->name : "");
  return call.exchange(face(g)->ctx);
}

// Request 46: count pairs of field numbers of two tables open on the
// server (their handles there).
int32_t f_field_pairs(DB_GATEWAY* g, void* ofr1, void* ofr2, void* count_in, void* pairs_in) {
  const FILE_SLOT* s1 = slot_of(g, static_cast<const FM_OPEN_FILE*>(ofr1));
  const FILE_SLOT* s2 = slot_of(g, static_cast<const FM_OPEN_FILE*>(ofr2));
  if (!s1 || !s2) return ST_NO_CURSOR;
  // Both tables must lie on this server.
  if (s1->server_type == 0 || s2->server_type == 0 || s1->server != face(g)->server || s2->server != s1->server)
    return COMM_NO_GATEWAY;
  const int32_t count = *static_cast<const int32_t*>(count_in);
  const auto* pairs = static_cast<const int32_t*>(pairs_in);
  REMOTE_CALL call(face(g)->server, REQ_FIELD_PAIRS);
  REMOTE_MSG& m = call.msg();
  m.put_i32(s1->handle);
  m.put_i32(s2->handle);
  m.put_i32(count);
  for (int32_t i = 0; i < 2 * count; ++i) m.put_i32(pairs[i]);
  return call.exchange(face(g)->ctx);
}

// ---- tables and cursors ----

// Request 9 of a cursor: the open file, the statement or definition, the
// selected fields with their places in the record, the key's segments,
// the letters, the option bits and words of the open.
// A joined view's open (54) always carries the definition.
void table_open_items(REMOTE_MSG& m, const FILE_SLOT& s, const FM_CURSOR* cur, bool joined = false) {
  const DSRC_DEF* def = cur->open_table->def;
  m.put_i32(s.handle);
  if (cur->sql_text) {
    // A statement's rows: the server has no data file open that names
    // their fields, so the definition follows.
    put_sized_text(m, cur->sql_text);
    m.put_i32(1);
    dsrc_def_send(m, def);
  } else if (joined) {
    m.put_i32(0);
    dsrc_def_send(m, def);
  } else {
    m.put_i32(0);
    const bool changed = cur->open_table->def_changed != 0;
    m.put_i32(changed ? 1 : 0);
    if (changed) dsrc_def_send(m, def);
  }
  m.put_i32(cur->field_count);
  for (int32_t i = 0; i < cur->field_count; ++i) {
    m.put_i32(cur->field_list ? cur->field_list[i] : i);
    m.put_i32(cur->field_ofs ? cur->field_ofs[i].offset : 0);
    m.put_i32(cur->field_ofs ? cur->field_ofs[i].length : 0);
  }
  m.put_i32(cur->rec_len);
  const KEY_DEF* key = cur->key_index != 255 && cur->key_index < def->key_count ? &def->keys[cur->key_index] : nullptr;
  const int32_t segs = key ? key->seg_count : 0;
  m.put_i32(segs);
  for (int32_t i = 0; i < segs; ++i) {
    const KEY_SEG& seg = def->segs[key->first_seg + i];
    m.put_i32(seg.field);
    // The kind of a segment is the storage type of its field.
    m.put_byte(seg.field >= 0 && seg.field < def->field_count ? def->fields[seg.field].storage : 0);
    m.put_byte(static_cast<uint8_t>(seg.flags & 0x1));
  }
  m.put_byte(access_letter(s));
  m.put_byte(cur->cursor_letter);
  m.put_i32(bits(cur, 1, 5));
  m.put_i32(cur->seg_count);
  m.put_i32(cur->cursor_word);
  m.put_i32(bit(cur, 10));
  m.put_i32(cur->fetch_mode);
  m.put_i32(cur->key_order);
  m.put_i32(bits(cur, 6, 6) | bits(cur, 9, 9));
  m.put_i32(0);  // no statement
}

// Requests 9 and 11 under one hold of the link's lock.
int32_t open_and_bind(FACE* f, const FILE_SLOT* s, FM_CURSOR* cur, int32_t id) {
  REMOTE_HOLD hold(f->server);
  int32_t r;
  {
    REMOTE_CALL call(f->server, REQ_TABLE_OPEN);
    table_open_items(call.msg(), *s, cur);
    r = call.exchange(f->ctx);
    // A statement's open names the server's handle of its rows; a slot
    // taken for the statement keeps it.
    if (r == 0 && cur->sql_text) {
      const int32_t handle = call.msg().get_i32();
      r = remote_checked(call.msg(), r);
      if (r == 0 && s->handle == 0) f->ctx->file_slots[cur->open_table->slot].handle = handle;
    }
  }
  if (r != 0) return r;
  REMOTE_CALL call(f->server, REQ_CURSOR_DEFINE);
  call.msg().put_i32(id);
  return call.exchange(f->ctx);
}

int32_t f_table_open(DB_GATEWAY* g, FM_CURSOR* cur, const DB_DEF*) {
  FACE* f = face(g);
  const FILE_SLOT* s = slot_of(g, cur->open_table);
  if (!s) return ST_NO_CURSOR;
  // The table open carries no parameters of a statement: a statement
  // with parameter places is refused rather than sent without its values.
  if (cur->sql_text && std::strchr(cur->sql_text, 1)) return ST_NOT_SUPPORTED;
  const int32_t id = g_next_id.fetch_add(1);
  // The open and the binding of the cursor's id go out together.
  const int32_t r = open_and_bind(f, s, cur, id);
  if (r == 0) f->cursors[cur] = REMOTE_CURSOR{id, false, blob_offsets(cur), {}};
  return r;
}

int32_t f_table_close(DB_GATEWAY* g, FM_CURSOR* cur) {
  FACE* f = face(g);
  const int32_t id = cursor_id(g, cur);
  const FILE_SLOT* s = slot_of(g, cur->open_table);
  f->cursors.erase(cur);
  if (!id) return 0;
  REMOTE_CALL call(f->server, REQ_TABLE_CLOSE);
  REMOTE_MSG& m = call.msg();
  m.put_i32(s ? s->handle : 0);
  m.put_i32(id);
  m.put_byte(s ? access_letter(*s) : static_cast<uint8_t>('R'));
  int32_t r = call.exchange(f->ctx);
  if (r != 0) return r;
  m.get_i32();
  return remote_checked(m, r);
}

// A request of a cursor that carries its id only.
int32_t id_only(DB_GATEWAY* g, FM_CURSOR* cur, int16_t opcode) {
  const int32_t id = cursor_id(g, cur);
  if (!id) return ST_NO_CURSOR;
  REMOTE_CALL call(face(g)->server, opcode);
  call.msg().put_i32(id);
  return call.exchange(face(g)->ctx);
}

int32_t f_define(DB_GATEWAY* g, FM_CURSOR* cur) { return id_only(g, cur, REQ_CURSOR_DEFINE); }
int32_t f_release(DB_GATEWAY* g, FM_CURSOR* cur) { return id_only(g, cur, REQ_CURSOR_RELEASE); }
int32_t f_close(DB_GATEWAY* g, FM_CURSOR* cur) {
  if (REMOTE_CURSOR* k = cursor_of(g, cur)) {
    k->open_pending = false;
    k->blob_data.clear();
  }
  return id_only(g, cur, REQ_CURSOR_CLOSE);
}

// The items of request 13 up to the lock word (51 repeats them): the
// segment ranges, each its letters (low kind, high flag, the field's place
// in the cursor's list as int16) and its stored bounds. A NULL bound sets
// RANGE_NULL_MARK in its side's letter and carries no value; a range
// without one goes out as it always did.
void range_items(REMOTE_MSG& m, int32_t id, const FM_CURSOR* cur) {
  m.put_i32(id);
  m.put_i32(bit(cur, CUR_LOCK));
  m.put_i32(bit(cur, CUR_8));
  const int32_t n = cur->segs ? cur->seg_count : 0;
  m.put_i32(n);
  for (int32_t i = 0; i < n; ++i) {
    const FM_SEG_ITEM& it = cur->segs[i];
    const bool known = it.field >= 0 && it.field < cur->field_count && cur->field_ofs;
    const int32_t len = known ? cur->field_ofs[it.field].length : 0;
    const FM_SEG_BUFS* b = cur->seg_values ? &cur->seg_values[i] : nullptr;
    const bool low = known && (it.low_kind == 1 || it.low_kind == 2) && b && b->low;
    const bool high = known && it.high_flag && it.low_kind != 2 && b && b->high;
    const bool low_null = low && b->flags[RANGE_LOW_NULL];
    const bool high_null = high && b->flags[RANGE_HIGH_NULL];
    m.put_byte(static_cast<uint8_t>((low ? it.low_kind : 0) | (low_null ? RANGE_NULL_MARK : 0)));
    m.put_byte(static_cast<uint8_t>((high ? 1 : 0) | (high_null ? RANGE_NULL_MARK : 0)));
    m.put_i16(static_cast<int16_t>(known ? it.field : -1));
    if (low && !low_null) m.put_block(b->low, len);
    if (high && !high_null) m.put_block(b->high, len);
  }
  if (cur->options.is_flag_set(5)) put_position(m, &cur->start_position);
  m.put_i32(bit(cur, 6));
  m.put_i32(cur->cursor_word);
}

int32_t f_open(DB_GATEWAY* g, FM_CURSOR* cur) {
  REMOTE_CURSOR* k = cursor_of(g, cur);
  if (!k) return ST_NO_CURSOR;
  const int32_t id = k->id;
  // A one-record view opens with its fetch.
  k->open_pending = cur->fetch_mode == 1;
  if (k->open_pending) return 0;
  REMOTE_CALL call(face(g)->server, REQ_CURSOR_OPEN);
  range_items(call.msg(), id, cur);
  call.msg().put_i32(0);  // no statement
  return call.exchange(face(g)->ctx);
}

// Request 15: the cursor's id, the lock bit, its position, bit 6 and the lock word.
void get_again_items(REMOTE_MSG& m, int32_t id, int32_t lock, const FM_CURSOR* cur) {
  m.put_i32(id);
  m.put_i32(lock);
  put_position(m, cur->position);
  m.put_i32(bit(cur, 6));
  m.put_i32(cur->cursor_word);
}

// The record of a fetch reply: the record bytes, its position and its BLOB
// data. A status 1 (read, locked by another) carries the record too.
int32_t record_reply(DB_GATEWAY* g, REMOTE_MSG& m, FM_CURSOR* cur, int32_t r) {
  if (r != 0 && r != 1) return r;
  get_record(m, cur);
  get_position(m, cur->position);
  get_blobs(g, m, cur);
  return m.failed() ? COMM_LINK_ERROR : r;
}

int32_t f_fetch(DB_GATEWAY* g, FM_CURSOR* cur) {
  REMOTE_CURSOR* k = cursor_of(g, cur);
  if (!k) return ST_NO_CURSOR;
  const int32_t id = k->id;
  if (k->open_pending) {
    k->open_pending = false;
    REMOTE_CALL call(face(g)->server, REQ_FETCH_RANGES);
    REMOTE_MSG& m = call.msg();
    range_items(m, id, cur);
    m.put_i32(bit(cur, CUR_LOCK));
    return record_reply(g, m, cur, call.exchange(face(g)->ctx));
  }
  REMOTE_CALL call(face(g)->server, REQ_FETCH);
  REMOTE_MSG& m = call.msg();
  m.put_i32(id);
  m.put_i32(bit(cur, CUR_LOCK));
  m.put_i32(bit(cur, 6));
  m.put_i32(cur->cursor_word);
  return record_reply(g, m, cur, call.exchange(face(g)->ctx));
}

// The record at the cursor's position read again (with the cursor's lock bit).
int32_t f_read_at(DB_GATEWAY* g, FM_CURSOR* cur) {
  const int32_t id = cursor_id(g, cur);
  if (!id) return ST_NO_CURSOR;
  REMOTE_CALL call(face(g)->server, REQ_GET_AGAIN);
  get_again_items(call.msg(), id, bit(cur, CUR_LOCK), cur);
  return record_reply(g, call.msg(), cur, call.exchange(face(g)->ctx));
}

// Operation 'k': the key check of the record's values in the cursor's key.
int32_t f_key_op(DB_GATEWAY* g, FM_CURSOR* cur) {
  const int32_t id = cursor_id(g, cur);
  if (!id) return ST_NO_CURSOR;
  REMOTE_CALL call(face(g)->server, REQ_KEY_OP);
  REMOTE_MSG& m = call.msg();
  m.put_i32(id);
  m.put_byte(cur->key_index);
  put_position(m, cur->position);
  put_record(g, m, cur, cur->values);
  return call.exchange(face(g)->ctx);
}

int32_t f_unlock(DB_GATEWAY* g, FM_CURSOR* cur) {
  const int32_t id = cursor_id(g, cur);
  if (!id) return ST_NO_CURSOR;
  REMOTE_CALL call(face(g)->server, REQ_LOCK_STEP);
  REMOTE_MSG& m = call.msg();
  m.put_i32(id);
  m.put_i32(bit(cur, CUR_LOCK));
  put_position(m, cur->position);
  return call.exchange(face(g)->ctx);
}

// ---- writes ----

// The stored record at the cursor's position into out (rec_len bytes):
// 0, 47 when it is gone, or the status.
int32_t stored_record(DB_GATEWAY* g, FM_CURSOR* cur, int32_t id, std::vector<uint8_t>& out) {
  REMOTE_CALL call(face(g)->server, REQ_GET_AGAIN);
  REMOTE_MSG& m = call.msg();
  get_again_items(m, id, 0, cur);
  int32_t r = call.exchange(face(g)->ctx);
  if (r == ST_END) return ST_CHANGED;
  if (r != 0 && r != 1) return r;
  const uint8_t* p = m.get_span(static_cast<int32_t>(out.size()));
  if (!p) return COMM_LINK_ERROR;
  if (!out.empty()) std::memcpy(out.data(), p, out.size());
  return 0;
}

// An update writes the fields the cursor changed over the stored record
// (read again first, 47 when it is gone): what it does not change stays.
int32_t f_update(DB_GATEWAY* g, FM_CURSOR* cur) {
  const int32_t id = cursor_id(g, cur);
  if (!id) return ST_NO_CURSOR;
  const std::size_t n = static_cast<std::size_t>(std::max<int32_t>(cur->rec_len, 0));
  std::vector<uint8_t> stored(n, 0), merged(n, 0);
  // The read and the write go out together.
  REMOTE_HOLD hold(face(g)->server);
  int32_t r = stored_record(g, cur, id, stored);
  if (r == 0) {
    merged = stored;
    for (int32_t i = 0; i < cur->field_count && cur->field_ofs && cur->values; ++i) {
      if (cur->changed && !cur->changed[i]) continue;
      const FM_FIELD_OFS& f = cur->field_ofs[i];
      if (f.offset >= 0 && f.length > 0 && static_cast<std::size_t>(f.offset + f.length) <= n)
        std::memcpy(merged.data() + f.offset, cur->values + f.offset, static_cast<std::size_t>(f.length));
    }
    REMOTE_CALL call(face(g)->server, REQ_UPDATE);
    REMOTE_MSG& m = call.msg();
    m.put_i32(id);
    put_position(m, cur->position);
    put_record(g, m, cur, merged.data());
    put_record(g, m, cur, stored.data());
    m.put_i32(bit(cur, 6));
    m.put_i32(cur->cursor_word);
    put_blobs(g, m, cur);
    r = call.exchange(face(g)->ctx);
    if (r == 0) {
      get_position(m, cur->position);
      r = remote_checked(m, r);
    }
  }
  return r;
}

int32_t f_remove(DB_GATEWAY* g, FM_CURSOR* cur) {
  const int32_t id = cursor_id(g, cur);
  if (!id) return ST_NO_CURSOR;
  REMOTE_CALL call(face(g)->server, REQ_DELETE);
  REMOTE_MSG& m = call.msg();
  m.put_i32(id);
  put_position(m, cur->position);
  put_record(g, m, cur, cur->before);
  m.put_i32(bit(cur, 6));
  m.put_i32(cur->cursor_word);
  return call.exchange(face(g)->ctx);
}

int32_t f_insert(DB_GATEWAY* g, FM_CURSOR* cur) {
  const int32_t id = cursor_id(g, cur);
  if (!id) return ST_NO_CURSOR;
  REMOTE_CALL call(face(g)->server, REQ_INSERT);
  REMOTE_MSG& m = call.msg();
  m.put_i32(id);
  put_record(g, m, cur, cur->values);
  m.put_i32(bit(cur, 6));
  m.put_i32(cur->cursor_word);
  put_blobs(g, m, cur);
  int32_t r = call.exchange(face(g)->ctx);
  if (r != 0 && r != ST_INSERTED_OWN) return r;
  get_position(m, cur->position);
  // Inserted with values of the server's own: the record follows.
  if (r == ST_INSERTED_OWN) get_record(m, cur);
  return m.failed() ? COMM_LINK_ERROR : r;
}

// ---- joined views ----

// The members' cursors closed on the server (those that were opened).
int32_t join_members_close(DB_GATEWAY* g, FM_JOIN_GROUP* group) {
  int32_t out = 0;
  for (int32_t m = 0; m < group->count; ++m) {
    FM_CURSOR* c = group->cursors[m];
    if (!c || !cursor_id(g, c)) continue;
    const int32_t r = f_table_close(g, c);
    if (r && !out) out = r;
  }
  return out;
}

// The members' tables are opened on the server as cursors of their own
// (9 and 11 each); request 54 then opens the joined statement over them:
// the leader's open items with its definition, the leader's open mode,
// the join conditions (per condition the member, its field, the earlier
// member and its field, the member's join letter and a zero byte), option
// 13, and the members' cursor ids. The reply: the leader's cursor id on
// the server, the statement handle and the member-lock flag.
int32_t f_join_define(DB_GATEWAY* g, FM_JOIN_GROUP* group, const DB_DEF* db) {
  FACE* f = face(g);
  if (!group || group->count < 1 || !group->leader || !group->cursors || !group->members) return 1005;
  if (f->joins.count(group)) return 0;
  FM_CURSOR* leader = group->leader;
  const FILE_SLOT* s = slot_of(g, leader->open_table);
  if (!s) return ST_NO_CURSOR;
  int32_t r = 0;
  for (int32_t m = 0; m < group->count && r == 0; ++m) r = f_table_open(g, group->cursors[m], db);
  if (r != 0) {
    join_members_close(g, group);
    return r;
  }
  int32_t links = 0;
  for (int32_t m = 0; m < group->count; ++m) links += std::max(group->members[m].link_count, 0);
  REMOTE_CALL call(f->server, REQ_JOIN_OPEN);
  REMOTE_MSG& msg = call.msg();
  table_open_items(msg, *s, leader, true);
  msg.put_i32(leader->open_table->open_mode);
  msg.put_i32(links);
  msg.put_i32(1);  // the entries are join conditions
  for (int32_t m = 0; m < group->count; ++m) {
    const FM_JOIN_MEMBER& jm = group->members[m];
    for (int32_t l = 0; l < jm.link_count; ++l) {
      msg.put_i32(m);
      msg.put_i32(jm.links[l].field);
      msg.put_i32(jm.links[l].other_member);
      msg.put_i32(jm.links[l].other_field);
      msg.put_byte(jm.join_letter);
      msg.put_byte(0);
    }
  }
  msg.put_i32(bit(leader, 13));
  msg.put_i32(group->count);
  for (int32_t m = 0; m < group->count; ++m) msg.put_i32(cursor_id(g, group->cursors[m]));
  r = call.exchange(f->ctx);
  int32_t id = 0, statement = 0, locks = 0;
  if (r == 0) {
    id = msg.get_i32();
    statement = msg.get_i32();
    locks = msg.get_i32();
    r = remote_checked(msg, r);
    if (r == 0 && id == 0) r = COMM_LINK_ERROR;
  }
  if (r != 0) {
    join_members_close(g, group);
    return r;
  }
  f->cursors[leader] = REMOTE_CURSOR{id, false, {}, {}};
  f->joins[group] = REMOTE_JOIN{statement};
  group->member_locks = locks ? 1 : 0;
  return 0;
}

int32_t f_join_cursor_define(DB_GATEWAY* g, FM_JOIN_GROUP* group) {
  return face(g)->joins.count(group) ? 0 : ST_NO_CURSOR;
}

// The joined record of a reply: each member's record bytes, position and
// BLOB data, then the leader's position.
int32_t join_record_reply(DB_GATEWAY* g, REMOTE_MSG& m, FM_JOIN_GROUP* group, int32_t r) {
  if (r != 0 && r != 1) return r;
  for (int32_t k = 0; k < group->count; ++k) {
    get_record(m, group->cursors[k]);
    get_position(m, group->cursors[k]->position);
    get_blobs(g, m, group->cursors[k]);
  }
  get_position(m, group->leader->position);
  return m.failed() ? COMM_LINK_ERROR : r;
}

FM_JOIN_GROUP* join_of(DB_GATEWAY* g, const FM_CURSOR* leader) {
  for (auto& [group, join] : face(g)->joins)
    if (group->leader == leader) return const_cast<FM_JOIN_GROUP*>(group);
  return nullptr;
}

int32_t f_join_open(DB_GATEWAY* g, FM_CURSOR* leader) {
  const int32_t id = cursor_id(g, leader);
  if (!id || !join_of(g, leader)) return ST_NO_CURSOR;
  REMOTE_CALL call(face(g)->server, REQ_CURSOR_OPEN);
  range_items(call.msg(), id, leader);
  call.msg().put_i32(0);
  return call.exchange(face(g)->ctx);
}

// A member cursor asks for its record's lock: the joined fetch asks the
// server to lock the members' records.
int32_t members_lock_bit(const FM_JOIN_GROUP* group) {
  for (int32_t k = 0; k < group->count; ++k)
    if (group->cursors[k]->options.is_flag_set(CUR_LOCK)) return 1;
  return 0;
}

int32_t f_join_fetch(DB_GATEWAY* g, FM_CURSOR* leader) {
  const int32_t id = cursor_id(g, leader);
  FM_JOIN_GROUP* group = join_of(g, leader);
  if (!id || !group) return ST_NO_CURSOR;
  REMOTE_CALL call(face(g)->server, REQ_FETCH);
  REMOTE_MSG& m = call.msg();
  m.put_i32(id);
  m.put_i32(members_lock_bit(group));
  m.put_i32(bit(leader, 6));
  m.put_i32(leader->cursor_word);
  return join_record_reply(g, m, group, call.exchange(face(g)->ctx));
}

// Each member with a record is read again at its position through its own
// cursor (60 when one is gone; 1 when another holds one it locks).
int32_t f_join_read_again(DB_GATEWAY* g, FM_CURSOR* leader) {
  FM_JOIN_GROUP* group = join_of(g, leader);
  if (!group) return ST_NO_CURSOR;
  int32_t out = 0;
  for (int32_t k = 0; k < group->count; ++k) {
    FM_CURSOR* c = group->cursors[k];
    if (!c->position || c->position->is_null) continue;
    const int32_t r = f_read_at(g, c);
    if (r == ST_END) return r;
    if (r && !out) out = r;
  }
  return out;
}

int32_t f_join_blob_read(DB_GATEWAY* g, FM_CURSOR* leader) {
  FM_JOIN_GROUP* group = join_of(g, leader);
  if (!group) return ST_NO_CURSOR;
  for (int32_t k = 0; k < group->count; ++k) f_blob_read(g, group->cursors[k]);
  return 0;
}

int32_t f_join_close(DB_GATEWAY* g, FM_JOIN_GROUP* group) {
  if (!face(g)->joins.count(group)) return 0;
  return id_only(g, group->leader, REQ_CURSOR_CLOSE);
}

int32_t f_join_release(DB_GATEWAY* g, FM_JOIN_GROUP* group) {
  if (!face(g)->joins.count(group)) return 0;
  return id_only(g, group->leader, REQ_CURSOR_RELEASE);
}

// The statement (10 with its handle and the leader's id), then the
// members' tables.
int32_t f_join_table_close(DB_GATEWAY* g, FM_JOIN_GROUP* group) {
  FACE* f = face(g);
  auto it = f->joins.find(group);
  if (it == f->joins.end()) return 0;
  const int32_t statement = it->second.statement;
  f->joins.erase(it);
  const int32_t id = cursor_id(g, group->leader);
  const FILE_SLOT* s = slot_of(g, group->leader->open_table);
  f->cursors.erase(group->leader);
  int32_t r = 0;
  {
    REMOTE_CALL call(f->server, REQ_TABLE_CLOSE);
    REMOTE_MSG& m = call.msg();
    m.put_i32(statement);
    m.put_i32(id);
    m.put_byte(s ? access_letter(*s) : static_cast<uint8_t>('R'));
    r = call.exchange(f->ctx);
    if (r == 0) {
      m.get_i32();
      r = remote_checked(m, r);
    }
  }
  const int32_t members = join_members_close(g, group);
  return r ? r : members;
}


const DB_GATEWAY_A g_face_slots = [] {
  DB_GATEWAY_A s{};
  s.trans_step = f_trans;
  s.table_exists = f_exists;
  s.table_rename = f_rename;
  s.table_pair_op = f_pair;
  s.table_delete = f_delete;
  s.table_convert = f_convert;
  s.table_letter_op = f_letter_op;
  s.table_info = f_info;
  s.table_open = f_table_open;
  s.table_close = f_table_close;
  s.cursor_define = f_define;
  s.cursor_release = f_release;
  s.cursor_open = f_open;
  s.cursor_close = f_close;
  s.fetch = f_fetch;
  s.fetch_step = f_read_at;
  s.get_again = f_key_op;
  s.update = f_update;
  s.remove = f_remove;
  s.insert = f_insert;
  s.fetch_step2 = f_unlock;
  s.error_text = f_error_text;
  s.sql_exec = f_sql_exec;
  s.stmt_letter = f_stmt_letter;
  s.db_request = f_db_request;
  s.db_op = f_db_op;
  s.stmt_range = f_field_pairs;
  s.join_define = f_join_define;
  s.join_cursor_define = f_join_cursor_define;
  s.join_open = f_join_open;
  s.join_close = f_join_close;
  s.join_release = f_join_release;
  s.join_table_close = f_join_table_close;
  s.join_fetch = f_join_fetch;
  s.join_read_again = f_join_read_again;
  s.join_blob_read = f_join_blob_read;
  s.cursor_op = f_blob_read;
  return s;
}();

}  // namespace

DB_GATEWAY* remote_gateway(FM_CTX& ctx, int32_t server) {
  std::lock_guard<std::mutex> g(g_faces_lock);
  for (FACE* f : g_faces)
    if (f->ctx == &ctx && f->server == server) return f;
  FACE* f = new FACE;
  f->slots = &g_face_slots;
  f->ctx = &ctx;
  f->server = server;
  g_faces.push_back(f);
  return f;
}

void remote_ctx_free(FM_CTX& ctx) {
  std::lock_guard<std::mutex> g(g_faces_lock);
  for (std::size_t i = g_faces.size(); i > 0; --i) {
    FACE* f = g_faces[i - 1];
    if (f->ctx != &ctx) continue;
    delete f;
    g_faces.erase(g_faces.begin() + static_cast<std::ptrdiff_t>(i - 1));
  }
}

int32_t remote_cursor_count(FM_CTX& ctx) {
  std::lock_guard<std::mutex> g(g_faces_lock);
  int32_t n = 0;
  for (const FACE* f : g_faces)
    if (f->ctx == &ctx) n += static_cast<int32_t>(f->cursors.size());
  return n;
}

int32_t remote_name_lock(FM_CTX& ctx, int32_t server, int32_t handle, int32_t key_len, const void* key, char access,
                         char share, bool release) {
  if (key_len < 0 || (key_len > 0 && !key)) key_len = 0;
  REMOTE_CALL call(server, release ? REQ_NAME_UNLOCK : REQ_NAME_LOCK);
  REMOTE_MSG& m = call.msg();
  m.put_i32(handle);
  m.put_i32(key_len);
  if (key_len > 0) m.put_block(key, key_len);
  m.put_byte(static_cast<uint8_t>(access));
  m.put_byte(static_cast<uint8_t>(share));
  return call.exchange(&ctx);
}

int32_t remote_trans_step(FM_CTX& ctx, int32_t server, int kind, int letter) {
  REMOTE_CALL call(server, REQ_TRANS_STEP);
  call.msg().put_i32(kind);
  call.msg().put_byte(static_cast<uint8_t>(letter));
  return call.exchange(&ctx);
}
