// Table-level operations and data-file names.
#include "fm/cycle/table_ops.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/value/prop_value.h"
#include "base/text/str_hash.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/cycle/record_ops.h"
#include "fm/ctx/write_serial.h"
#include "fm/cycle/fm_wait.h"
#include "fm/def/stor_conv.h"
#include "fm/fm_services.h"
#include "fm/gw/dbms_table.h"
#include "fm/ibuf/ibuf.h"
#include "fm/remote/remote_face.h"
#include "fm/remote/remote_io.h"
#include "fm/remote/remote_link.h"
#include "props/list/prop_list.h"
#include "props/tables/prop_ids.h"
#include "settings/db_sections.h"
#include "settings/env_context.h"
#include "settings/env_sections.h"
#include "settings/lognames.h"

namespace {

// The statuses this code returns or tests by name. Two of them also steer control: 61 means a free
// name to fm_temp_table_name and a finished delete to fm_file_delete, and 42 sends fm_table_rename
// to its record-by-record fallback. 5 counts as a skipped record in fm_record_copy.
constexpr int32_t ST_UNUSABLE = 1009;
constexpr int32_t ST_NOT_FOUND = 61;
constexpr int32_t ST_NOT_SUPPORTED = 42;
constexpr int32_t ST_SOURCE_MISSING = 52;
constexpr int32_t ST_DEST_EXISTS = 37;
constexpr int32_t ST_NOT_ALLOCATED = 38;
constexpr int32_t ST_DUPLICATE = 5;

// The face of a database's remote server; null for a local database.
DB_GATEWAY* remote_target(FM_CTX& ctx, const char* database) {
  SERVER_DEF* row = nullptr;
  // Server type 0 marks a local database, and null then tells the caller to start the local DBMS
  // and use its gateway.
  if (db_server_type(ctx, database, &row) == 0) return nullptr;
  return remote_gateway(ctx, db_server_index(row));
}

// The resolved database of a definition and its gateway.
struct TARGET {
  DB_DEF db{};
  DB_GATEWAY* g = nullptr;
  const DB_GATEWAY_A* s = nullptr;
  ~TARGET() { db_entry_free(&db); }
};

// local: the DBMS's own gateway even for a database behind a server.
int32_t target(FM_CTX& ctx, const DSRC_DEF* def, TARGET* t, bool local = false) {
  if (!def) return 1005;
  if (def->flags & DSRC_UNUSABLE) return ST_UNUSABLE;
  int32_t r = db_def_for_source(ctx, def, &t->db, 0);
  if (r) return r;
  char database[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(database, def, 0, DSRC_TEXT_DATABASE, nullptr);
  t->g = local ? nullptr : remote_target(ctx, database);
  if (!t->g) {
    // The DBMS is started here only when no remote face was found; a database served through its
    // server's face needs no local DBMS.
    r = dbms_start(ctx, def->dbms);
    if (r) return r;
    t->g = fm_gateway_a(ctx, def->dbms);
  }
  if (!t->g) return 11;
  t->s = gw_slots_a(t->g);
  return 0;
}

// The local name of a table: the given one, else the definition's own
// name, logical names expanded.
std::string local_name(const DSRC_DEF* def, const char* name) {
  char buf[DSRC_TEXT_ROOM + 1];
  if (name && *name)
    std::snprintf(buf, sizeof buf, "%s", name);
  else
    dsrc_def_text_cbuf(buf, def, 0, DSRC_TEXT_PHYS, nullptr);
  const int32_t n = static_cast<int32_t>(std::strlen(buf));
  // The expansion may lengthen the text up to 260 characters; the terminator set at 260 bounds the
  // string even when that room is full.
  lognames_translate(buf, 260, n, 0, nullptr, 0);
  buf[260] = 0;
  return buf;
}

// A definition as the gateway gets it: a copy whose owner text (20) has its
// logical names expanded when that changes the text; with cut_keys always a
// copy, its key names (key text 9) and foreign-key names (text 30) cut to
// 30 characters.
class GW_DEF {
 public:
  // Copies only when it must. Without cut_keys and without a changed owner text, get() hands out
  // the caller's own definition, so whatever a gateway writes into it reaches the caller; with a
  // copy such writes are lost when the object dies. A null definition gives a null get().
  GW_DEF(DSRC_DEF* def, bool cut_keys) : use_(def) {
    if (!def) return;
    char owner[DSRC_TEXT_ROOM + 1];
    dsrc_def_text_cbuf(owner, def, 0, DSRC_TEXT_20, nullptr);
    int32_t n = static_cast<int32_t>(strnlen(owner, 260));
    const std::string before(owner, static_cast<std::size_t>(n));
    n = lognames_translate(owner, 260, n, 0, nullptr, 0);
    // The returned length can exceed the room, so it is clamped before the buffer is read by that
    // length.
    if (n > 260) n = 260;
    const bool expanded = before != std::string(owner, static_cast<std::size_t>(n));
    if (!expanded && !cut_keys) return;
    // The copy is made before any text is set: the expanded owner and the cut names must not show
    // up in the caller's definition.
    dsrc_def_copy(&copy_, def, 0);
    copied_ = true;
    use_ = &copy_;
    if (expanded) dsrc_def_text_set(owner, n, &copy_, 0, DSRC_TEXT_20);
    if (!cut_keys) return;
    char text[DSRC_TEXT_ROOM + 1];
    for (int32_t k = 0; k < copy_.key_count; ++k) {
      dsrc_def_text_cbuf(text, &copy_, k, DSRC_TEXT_KEY_DBNAME, nullptr);
      // A name of 34 characters keeps its first 30; one of exactly 30 is left as it is.
      if (std::strlen(text) > 30) dsrc_def_text_set(text, 30, &copy_, k, DSRC_TEXT_KEY_DBNAME);
    }
    for (int32_t k = 0; k < copy_.fkey_count; ++k) {
      dsrc_def_text_cbuf(text, &copy_, k, DSRC_TEXT_FKEY_NAME, nullptr);
      if (std::strlen(text) > 30) dsrc_def_text_set(text, 30, &copy_, k, DSRC_TEXT_FKEY_NAME);
    }
  }
  ~GW_DEF() {
    if (copied_) dsrc_def_free(&copy_, 0);
  }
  // Copying is barred because use_ may point at this object's own copy_: a second object would
  // point into the first and free the same texts again.
  GW_DEF(const GW_DEF&) = delete;
  GW_DEF& operator=(const GW_DEF&) = delete;
  // The pointer is good only while this object lives, so the object must outlast the gateway call,
  // including repeats after a log-on.
  DSRC_DEF* get() const { return use_; }

 private:
  DSRC_DEF copy_{};
  DSRC_DEF* use_;
  bool copied_ = false;
};

// Shared by all contexts and set through fm_fkey_services_set. It must be filled before a rename
// or convert of a definition whose foreign keys name a ref_file, and should not change while an
// FKEY_REFS lives, since the definitions are loaded and freed through it.
FM_FKEY_SERVICES g_fkey_services;

// The definitions of the tables that a definition's foreign keys refer to,
// one per foreign key (null where the repository has none), each with its
// table name's logical names expanded; freed with the object.
class FKEY_REFS {
 public:
  FKEY_REFS(FM_CTX& ctx, const DSRC_DEF* def) {
    if (!def || !def->fkeys || def->fkey_count <= 0) return;
    // The list has one place per foreign key from the start, so an entry's index is the key's
    // index. With three foreign keys whose second has ref_file 0, the gateway gets {ref, null,
    // ref} and a count of 3.
    refs_.assign(static_cast<std::size_t>(def->fkey_count), nullptr);
    for (int32_t k = 0; k < def->fkey_count; ++k) {
      if (def->fkeys[k].ref_file <= 0) continue;
      DSRC_DEF* ref = g_fkey_services.ref_def_load(ctx.owner, def->fkeys[k].ref_file);
      if (!ref) continue;
      char name[DSRC_TEXT_ROOM + 1];
      dsrc_def_text_cbuf(name, ref, 0, DSRC_TEXT_PHYS, nullptr);
      const std::string before(name, strnlen(name, 260));
      int32_t n = lognames_translate(name, 260, static_cast<int32_t>(before.size()), 0, nullptr, 0);
      if (n > 260) n = 260;
      // The loaded definition is this object's own until it is freed, so its name is changed in
      // place, with no copy as in GW_DEF.
      if (before != std::string(name, static_cast<std::size_t>(n))) dsrc_def_text_set(name, n, ref, 0, DSRC_TEXT_PHYS);
      refs_[static_cast<std::size_t>(k)] = ref;
    }
  }
  ~FKEY_REFS() {
    for (DSRC_DEF* ref : refs_)
      if (ref) g_fkey_services.ref_def_free(ref);
  }
  FKEY_REFS(const FKEY_REFS&) = delete;
  FKEY_REFS& operator=(const FKEY_REFS&) = delete;
  // Null rather than a pointer to nothing when there are no foreign keys; count() is 0 then.
  DSRC_DEF* const* data() const { return refs_.empty() ? nullptr : refs_.data(); }
  int32_t count() const { return static_cast<int32_t>(refs_.size()); }

 private:
  std::vector<DSRC_DEF*> refs_;
};

// Both tables of a two-table operation, resolved, with their local names.
struct TWO_TARGETS {
  TARGET t1, t2;
  std::string n1, n2;
};
// Resolves both sides before anything is done to either table. On a bad status the names stay
// empty, and the rows already read are freed with the caller's TWO_TARGETS.
int32_t two_targets(FM_CTX& ctx, DSRC_DEF* def1, const char* name1, DSRC_DEF* def2, const char* name2,
                    TWO_TARGETS* out) {
  if (!def1 || !def2) return 1005;
  // Both definitions are tested first, so an unusable second one is refused before the first one's
  // DBMS is started.
  if ((def1->flags | def2->flags) & DSRC_UNUSABLE) return ST_UNUSABLE;
  int32_t r = target(ctx, def1, &out->t1);
  if (r == 0) r = target(ctx, def2, &out->t2);
  if (r) return r;
  out->n1 = local_name(def1, name1);
  out->n2 = local_name(def2, name2);
  return 0;
}

// The log-on road of a two-table operation: 62 (first database) shows its
// prompt and returns 62 or 63; 45 (second database) shows its prompt and
// calls again when accepted; both are 56 in background mode.
template <class CALL>
int32_t two_table_logon(FM_CTX& ctx, DB_DEF* db1, DB_DEF* db2, CALL&& call) {
  int32_t r = call();
  for (;;) {
    if (r != 62 && r != 45) return r;
    if (fm_background_mode()) return 56;
    if (r == 62) return fm_logon_ask(ctx, db1) == 0 ? 62 : 63;
    if (fm_logon_ask(ctx, db2) != 0) return 63;
    r = call();
  }
}

// A view of every field of a definition with its own buffers.
struct COPY_VIEW {
  FM_OPREC rec{};
  VAL_BUF pos{};
  explicit COPY_VIEW(FM_OPEN_FILE* ofr) {
    const int32_t count = ofr->def->field_count;
    // One entry more than the fields, so a definition without fields still gets a real block. The
    // list is the identity 0, 1, 2 and so on, which selects the fields in definition order.
    auto* list = static_cast<int32_t*>(mem_zalloc(4 * (count + 1)));
    for (int32_t i = 0; i < count; ++i) list[i] = i;
    rec_view_init(&rec, ofr, count, list, 255, &pos, static_cast<uint32_t>(dsrc_def_position_len(ofr->def)));
    // Allocated after rec_view_init, which sets values_len and field_count. A length of 0 still
    // gets one byte.
    rec.values = static_cast<uint8_t*>(mem_zalloc(rec.values_len > 0 ? rec.values_len : 1));
    rec.changed = static_cast<uint8_t*>(mem_zalloc(rec.field_count + 1));
  }
  ~COPY_VIEW() {
    mem_release(rec.values);
    mem_release(rec.changed);
    rec_layout_free(&rec);
    mem_release(rec.field_list);
    VAL_BUF::free(&pos);
    VAL_BUF::free(&rec.start_position);
    for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
  }
};

}  // namespace

// Returns the services set before, so a caller can put them back later.
FM_FKEY_SERVICES fm_fkey_services_set(const FM_FKEY_SERVICES& services) {
  return std::exchange(g_fkey_services, services);
}

// 0 means the table is there and 61 that it is not; other statuses say nothing about the table
// itself, so callers must not read every non-zero result as missing.
int32_t fm_table_exists(FM_CTX& ctx, DSRC_DEF* def, const char* name) {
  TARGET t;
  int32_t r = target(ctx, def, &t);
  if (r) return r;
  if (!t.s->table_exists) return ST_NOT_SUPPORTED;
  const std::string n = local_name(def, name);
  const GW_DEF d(def, false);
  // The call may be repeated after a log-on prompt. The name and the definition are therefore
  // built once outside it and stay alive until the loop returns.
  return fm_logon_loop(ctx, &t.db, [&] { return t.s->table_exists(t.g, d.get(), n.c_str(), &t.db); });
}

// Refuses with 38 a definition that lacks the DSRC_ALLOCATED flag. A null definition passes the
// two flag tests and gets its 1005 from target().
int32_t fm_table_delete(FM_CTX& ctx, DSRC_DEF* def, const char* name) {
  fm_write_note_any();  // it may change any table's records
  if (def && (def->flags & DSRC_UNUSABLE)) return ST_UNUSABLE;
  if (def && !(def->flags & DSRC_ALLOCATED)) return ST_NOT_ALLOCATED;
  TARGET t;
  int32_t r = target(ctx, def, &t);
  if (r) return r;
  if (!t.s->table_delete) return ST_NOT_SUPPORTED;
  const std::string n = local_name(def, name);
  const GW_DEF d(def, false);
  return fm_logon_loop(ctx, &t.db, [&] { return t.s->table_delete(t.g, d.get(), n.c_str(), &t.db); });
}

// Lets code that knows just a database name use lookups that want a definition. Null gives null,
// while "" gives a definition with an empty database name. The caller frees the result with
// dsrc_temp_free.
DSRC_DEF* dsrc_temp_for_name(FM_CTX&, const char* database) {
  if (!database) return nullptr;
  auto* def = static_cast<DSRC_DEF*>(mem_zalloc(static_cast<int32_t>(sizeof(DSRC_DEF))));
  const int32_t n = static_cast<int32_t>(strnlen(database, DSRC_TEXT_ROOM));
  // The length is set before dsrc_def_alloc and the text after it: the allocation has to know the
  // room before the text can be stored.
  def->len_database = n;
  dsrc_def_alloc(def);
  dsrc_def_text_set(database, n, def, 0, DSRC_TEXT_DATABASE);
  int found = 0;
  ENV_RECORD* env = env_current() ? env_current() : env_main();
  def->dbms = static_cast<uint8_t>(db_kind_by_name(env, database, &found));
  return def;
}

// Frees the texts first and then the block itself, which dsrc_temp_for_name took from the heap;
// dsrc_def_free alone would leave that block.
void dsrc_temp_free(DSRC_DEF* def) {
  if (!def) return;
  dsrc_def_free(def, 0);
  mem_release(def);
}

// The database row of a name (through a temporary definition that names
// the database only) and the gateway of its DBMS: 0 or a status.
int32_t db_target(FM_CTX& ctx, const char* database, DB_DEF* db, DB_GATEWAY** g) {
  DSRC_DEF* temp = dsrc_temp_for_name(ctx, database ? database : "");
  int32_t r = db_def_for_source(ctx, temp, db, 0);
  dsrc_temp_free(temp);
  if (r) return r;
  // A remote face is taken without starting the DBMS here, since the work runs on the server.
  if ((*g = remote_target(ctx, database)) != nullptr) return 0;
  r = dbms_start(ctx, db->dbms);
  *g = r == 0 ? fm_gateway_a(ctx, db->dbms) : nullptr;
  return r == 0 && !*g ? 11 : r;
}

// Returns the index of a slot that holds the database itself rather than a data file, or -1 on
// failure. End it with fm_db_slot_close. A local database counts as one use of its DBMS; a remote
// one holds a handle on its server instead.
int32_t fm_db_slot_open(FM_CTX& ctx, const char* database) {
  DSRC_DEF* temp = dsrc_temp_for_name(ctx, database);
  if (!temp) return -1;
  DB_DEF db{};
  int32_t r = db_def_for_source(ctx, temp, &db, 0);
  dsrc_temp_free(temp);
  // A database behind a remote server: the slot names the server, whose DBMS runs there.
  SERVER_DEF* row = nullptr;
  const int32_t comm = r == 0 ? db_server_type(ctx, database, &row) : 0;
  const int32_t server = comm != 0 ? db_server_index(row) : 0;
  if (comm != 0 && server < 0) r = 4001;
  if (r != 0) {
    db_entry_free(&db);
    return -1;
  }
  int32_t index = -1;
  // The first free slot is reused; the array grows only when there is none.
  for (int32_t i = 0; i < ctx.file_slot_count && index < 0; ++i)
    if (!ctx.file_slots[i].in_use) index = i;
  // Growth goes by five: with 5 slots in use the new index is 5 and the count becomes 10. The
  // added entries are zeroed because in_use and the pointers of a fresh slot must read as empty.
  if (index < 0) {
    index = ctx.file_slot_count;
    const int32_t count = index + 5;
    ctx.file_slots = static_cast<FILE_SLOT*>(
        mem_block_resize(ctx.file_slots, static_cast<int32_t>(sizeof(FILE_SLOT)) * count));
    std::memset(static_cast<void*>(ctx.file_slots + index), 0, sizeof(FILE_SLOT) * 5);
    ctx.file_slot_count = count;
  }
  // Taken after the resize, which may move the array; a reference from before it would point at
  // freed memory.
  FILE_SLOT& slot = ctx.file_slots[index];
  slot.in_use = 1;
  slot.dbms = db.dbms;
  slot.db_index = db_name_index(database, static_cast<int32_t>(std::strlen(database)));
  // The row now belongs to the slot, so this function no longer frees it; fm_db_slot_close does.
  slot.db = db;
  // The slot starts at depth 1 with one set of letters, as if a first open had already been made
  // on it.
  mem_array_room(slot.access_stack, 1);
  slot.access_stack[0] = FM_ACCESS{'W', 'W', 'N'};
  slot.open_depth = 1;
  if (comm != 0) {
    slot.server = static_cast<uint8_t>(server);
    slot.server_type = static_cast<uint8_t>(comm);
    // The server holds the database for the slot and names it by a handle.
    if (remote_db_slot_open(ctx, server, database, &slot.handle) != 0) {
      // The slot is complete enough by now for the normal close to release it. With handle still 0
      // the close makes no call to the server.
      fm_db_slot_close(ctx, index);
      return -1;
    }
    return index;
  }
  // The use count is shared between contexts, so it changes under the table lock. This line is
  // reached for local databases only, which matches the server_type test in fm_db_slot_close.
  CS_GUARD guard(dbms_table_lock());
  guard.enter();
  ++dbms_entry(slot.dbms)->use_count;
  return index;
}

// An index out of range or a slot not in use is ignored, so a second close of one index does
// nothing as long as the slot has not been taken again.
void fm_db_slot_close(FM_CTX& ctx, int32_t index) {
  if (index < 0 || index >= ctx.file_slot_count || !ctx.file_slots[index].in_use) return;
  FILE_SLOT& slot = ctx.file_slots[index];
  // The server's handle is given back first, while the slot still names the server; the memset
  // below wipes both.
  if (slot.server_type != 0 && slot.handle != 0) remote_db_slot_close(ctx, slot.server, slot.handle);
  if (slot.server_type == 0) {
    CS_GUARD guard(dbms_table_lock());
    guard.enter();
    DBMS_ENTRY* e = dbms_entry(slot.dbms);
    if (e->use_count > 0) --e->use_count;
  }
  mem_release(slot.access_stack);
  db_entry_free(&slot.db);
  // Zeroing also clears in_use, which makes the slot free for the next fm_db_slot_open and lets
  // the trimming below see it as free.
  std::memset(static_cast<void*>(&slot), 0, sizeof slot);
  // Free slots at the end go while more than five remain.
  int32_t count = ctx.file_slot_count;
  while (count > 5 && !ctx.file_slots[count - 1].in_use) --count;
  // Only the tail is cut, so the indexes of slots in use never change. Example: of 10 slots, 2 and
  // 7 are in use; closing 7 brings the count down to 5, and slot 2 stays where it is. The resize
  // may move the array, so the reference slot must not be used after it.
  if (count != ctx.file_slot_count) {
    ctx.file_slots = static_cast<FILE_SLOT*>(
        mem_block_resize(ctx.file_slots, static_cast<int32_t>(sizeof(FILE_SLOT)) * count));
    ctx.file_slot_count = count;
  }
}

// The result is not a status: 1 when the gateway disconnected, 0 for any failure, among them a
// gateway without the call.
int32_t fm_db_disconnect(FM_CTX& ctx, const char* database) {
  DB_DEF db{};
  DB_GATEWAY* g = nullptr;
  int32_t r = db_target(ctx, database, &db, &g);
  if (r == 0) r = gw_slots_a(g)->db_op ? gw_slots_a(g)->db_op(g, &db) : ST_NOT_SUPPORTED;
  db_entry_free(&db);
  if (r != 0) return 0;
  // The log-on given at run time is forgotten; the next connection asks again.
  ENV_RECORD* env = env_current() ? env_current() : env_main();
  // Done only after a successful disconnect, so a failed one keeps the log-on for the connection
  // that still stands.
  if (env) db_clear_login(env, database);
  return 1;
}

// Takes a fresh name and opens it, up to ten times, because another user may take the name between
// the check and the open. out receives the name and needs 261 bytes; the caller needs it later to
// remove the table.
int32_t fm_temp_table_open(FM_CTX& ctx, FM_OPEN_FILE* ofr, char* out, char access, char mode) {
  int32_t r = 0;
  for (int round = 0; round < 10; ++round) {
    r = fm_temp_table_name(ctx, ofr->def, out, ofr->def->dbms);
    if (r) return r;
    // The definition is opened under the new name, with 24 counted as success as well as 0. 13,
    // 15, 29 and 48 lead to another round with another name; other statuses end the loop at once.
    r = fm_datafile_open(ctx, ofr, out, access, 'N', mode);
    // The name did not exist, so the open made the table.
    if (r == 0 || r == 24) return 0;
    if (r != 13 && r != 15 && r != 29 && r != 48) break;
  }
  // Removes what the last try may have left under its name. The result of the delete is ignored,
  // so the caller sees why the open failed.
  fm_table_delete(ctx, ofr->def, out);
  return r;
}

// With params the statement goes through the bound call of the gateway, without them through the
// plain one; the slot tested is the one that will be used, and 42 comes back when it is missing.
// The database is found by name alone, so no table definition is needed.
int32_t fm_sql_exec(FM_CTX& ctx, const char* statement, const char* database, const FM_SQL_COND* params) {
  fm_write_note_any();  // it may change any table's records
  DB_DEF db{};
  DB_GATEWAY* g = nullptr;
  int32_t r = db_target(ctx, database, &db, &g);
  if (r == 0 && !(params ? gw_slots_a(g)->sql_exec_bound != nullptr : gw_slots_a(g)->sql_exec != nullptr))
    r = ST_NOT_SUPPORTED;
  if (r == 0) {
    // The plain call takes a writable buffer, so it gets a private copy and the caller's text
    // stays as it was. A null statement becomes "".
    std::string text = statement ? statement : "";
    r = fm_logon_loop(ctx, &db, [&] {
      return params ? gw_slots_a(g)->sql_exec_bound(g, text.c_str(), &db, params)
                    : gw_slots_a(g)->sql_exec(g, text.data(), reinterpret_cast<DSRC_DEF*>(&db));
    });
  }
  db_entry_free(&db);
  return r;
}

int32_t fm_db_info(FM_CTX& ctx, const char* database, int32_t kind, char* text1, char* text2, char* buffer,
                   int32_t length) {
  // Each kind has its own outputs: kind 1 needs text1 and text2, kind 2 needs buffer with a length
  // above 0. Other kinds give 1005 before anything is written.
  if ((kind == 1 && (!text1 || !text2)) || (kind == 2 && (!buffer || length <= 0)) || (kind != 1 && kind != 2))
    return 1005;
  // The outputs are emptied before the first step that can fail, so on a failure before the
  // gateway call the caller finds empty texts and no old contents.
  if (kind == 1) text1[0] = text2[0] = 0;
  if (kind == 2) buffer[0] = 0;
  DB_DEF db{};
  DB_GATEWAY* g = nullptr;
  int32_t r = db_target(ctx, database, &db, &g);
  if (r == 0 && !gw_slots_a(g)->db_request) r = ST_NOT_SUPPORTED;
  if (r == 0)
    r = fm_logon_loop(ctx, &db, [&] { return gw_slots_a(g)->db_request(g, &db, kind, text1, text2, buffer, length); });
  db_entry_free(&db);
  return r;
}

// Reads the source with a cursor and inserts each record into the destination. Both files must
// already be open as data files. Records refused with 5 or 44 are counted in *skipped and the copy
// goes on; any other failure ends it.
int32_t fm_record_copy(FM_CTX& ctx, FM_OPEN_FILE* src, FM_OPEN_FILE* dst, int32_t* skipped) {
  fm_write_note_any();  // it may change any table's records
  *skipped = 0;
  COPY_VIEW from(src);
  COPY_VIEW to(dst);
  int32_t r = fm_table_open(ctx, &from.rec);
  if (r) return r;
  r = fm_table_open(ctx, &to.rec);
  if (r) {
    // The destination did not open, so just the source is closed; nothing else has been started
    // yet.
    fm_table_close(ctx, &from.rec);
    return r;
  }
  DB_GATEWAY* gs = dbms_object(ctx, src->def->dbms);
  const DB_GATEWAY_A* s = gw_slots_a(gs);
  // The step 4 opens the bracket that the step 8 (success) or 16 (failure) closes below. If it
  // fails, the chain of r == 0 tests skips all cursor work and the loop.
  if (s->trans_step) r = s->trans_step(gs, 4, src->def->dbms);
  // Set before the destination's cursor is defined, so that the definition already includes
  // inserting.
  to.rec.options.set_flag(OPT_INSERT);
  if (r == 0) r = fm_cursor_define(ctx, &from.rec);
  if (r == 0) r = fm_cursor_define(ctx, &to.rec);
  if (r == 0) r = fm_cursor_open(ctx, &from.rec);
  // Marks every field as changed, so the insert writes whole records and leaves no field to a
  // default.
  for (int32_t i = 0; i < to.rec.field_count; ++i) to.rec.changed[i] = 1;
  while (r == 0) {
    r = fm_fetch_next(ctx, &from.rec);
    // 60 is the normal end of the source and is turned into 0, so that the transaction ends as a
    // success.
    if (r == 60) {
      r = 0;
      break;
    }
    if (r) break;
    // The record goes over as one block of bytes with no conversion per field. Both definitions
    // must therefore lay out the same fields in the same order and sizes, as a table and its copy
    // do.
    std::memcpy(to.rec.values, from.rec.values, static_cast<std::size_t>(from.rec.values_len));
    r = fm_insert(ctx, &to.rec);
    if (r == ST_DUPLICATE || r == 44) {
      ++*skipped;
      r = 0;
    }
  }
  fm_cursor_close(ctx, &from.rec);
  fm_cursor_release(ctx, &from.rec);
  fm_cursor_release(ctx, &to.rec);
  // The transaction is ended before the tables are closed. An error of that step is returned only
  // when the copy itself went well, so the first failure is the one reported.
  if (s->trans_step) {
    const int32_t e = s->trans_step(gs, r == 0 ? 8 : 16, src->def->dbms);
    if (r == 0) r = e;
  }
  fm_table_close(ctx, &from.rec);
  fm_table_close(ctx, &to.rec);
  // Set after the transaction has ended, so the inserted records are kept. Example: 100 records
  // with 3 duplicates leave 97 inserted, *skipped at 3 and the result FM_COPY_SKIPPED, which
  // callers must not take for a failed copy.
  if (r == 0 && *skipped > 0) r = FM_COPY_SKIPPED;
  return r;
}

namespace {

// Key names of a copy's destination, when the DBMS asks for them (its
// capability 0x1000) or a source key has flag 0x400: every key without
// flag 8 is named "KEY" + its number in three digits + the first 12
// characters of the destination name (key texts 9 and 8), and every
// foreign key with FKEY_NAMED_COPY "FKEY" + its number + the first 11
// characters (text 30).
void copy_key_names(const DSRC_DEF* src, DSRC_DEF* dst, const std::string& dst_name) {
  const DBMS_ENTRY* e = dbms_entry(src->dbms);
  bool wanted = e && (e->capabilities & 0x1000);
  // One key with flag 0x400 turns the naming on for all keys without flag 8. If nothing turns it
  // on, the foreign keys are left alone too, whatever their FKEY_NAMED_COPY says.
  for (int32_t k = 0; k < src->key_count && !wanted; ++k) wanted = (src->keys[k].flags & 0x400) != 0;
  if (!wanted) return;
  for (int32_t k = 0; k < src->key_count && k < dst->key_count; ++k) {
    if (src->keys[k].flags & 0x8) continue;
    char number[8];
    // The number is taken modulo 1000 to stay at three digits: key 7 gives "KEY007".
    std::snprintf(number, sizeof number, "KEY%03d", (k + 1) % 1000);
    char name[32];
    const int n = std::snprintf(name, sizeof name, "%.6s%.*s", number, 12, dst_name.c_str());
    dsrc_def_text_set(name, n, dst, k, DSRC_TEXT_KEY_DBNAME);
    dsrc_def_text_set(name, n, dst, k, DSRC_TEXT_KEY_NAME);
  }
  // Foreign keys that ask for it: "FKEY" + number + 11 characters (text 30).
  for (int32_t k = 0; src->fkeys && dst->fkeys && k < src->fkey_count && k < dst->fkey_count; ++k) {
    if (!(src->fkeys[k].word & FKEY_NAMED_COPY)) continue;
    char number[8];
    std::snprintf(number, sizeof number, "FKEY%03d", (k + 1) % 1000);
    char name[32];
    const int n = std::snprintf(name, sizeof name, "%.7s%.*s", number, 11, dst_name.c_str());
    dsrc_def_text_set(name, n, dst, k, DSRC_TEXT_FKEY_NAME);
  }
}

// The server both definitions' databases lie on, or -1.
int32_t copy_server(FM_CTX& ctx, const DSRC_DEF* sdef, const DSRC_DEF* ddef) {
  char database[DSRC_TEXT_ROOM + 1];
  SERVER_DEF* row = nullptr;
  dsrc_def_text_cbuf(database, sdef, 0, DSRC_TEXT_DATABASE, nullptr);
  if (db_server_type(ctx, database, &row) == 0) return -1;
  const int32_t server = db_server_index(row);
  dsrc_def_text_cbuf(database, ddef, 0, DSRC_TEXT_DATABASE, nullptr);
  if (db_server_type(ctx, database, &row) == 0 || db_server_index(row) != server) return -1;
  return server;
}

}  // namespace

// Copies by the cheapest road open: the common server, then one INSERT ... SELECT, then record by
// record. The destination must not exist yet; the source must exist and be allocated. Apart from
// the server road, *skipped can be above 0 only on the last one.
int32_t fm_table_copy(FM_CTX& ctx, FM_OPEN_FILE* src, const char* src_name, FM_OPEN_FILE* dst, const char* dst_name,
                      int32_t* skipped) {
  fm_write_note_any();  // it may change any table's records
  *skipped = 0;
  DSRC_DEF* sdef = src->def;
  DSRC_DEF* ddef = dst->def;
  if ((sdef->flags | ddef->flags) & DSRC_UNUSABLE) return ST_UNUSABLE;
  // Done before the roads part, so the table gets the new key names whether the server or this
  // side creates it.
  copy_key_names(sdef, ddef, local_name(ddef, dst_name));
  // Both tables on one server: the server copies.
  if (const int32_t server = copy_server(ctx, sdef, ddef); server >= 0)
    return remote_table_copy(ctx, server, sdef, local_name(sdef, src_name).c_str(), ddef,
                             local_name(ddef, dst_name).c_str());
  int32_t r = fm_table_exists(ctx, sdef, src_name);
  // Log-on statuses go back unchanged, so that a caller can ask and try again; reported as 52 they
  // would look like a missing table.
  if (r == 62 || r == 63 || r == 56) return r;
  if (r) return ST_SOURCE_MISSING;
  r = fm_table_exists(ctx, ddef, dst_name);
  if (r == 0) return ST_DEST_EXISTS;
  // Only 61 proves that the destination name is free. Any other status stops the copy here, before
  // a table could be overwritten.
  if (r != ST_NOT_FOUND) return r;
  if (!(sdef->flags & DSRC_ALLOCATED)) return ST_NOT_ALLOCATED;
  ddef->flags |= DSRC_PASS_RELATED;
  const std::string sn = local_name(sdef, src_name);
  const std::string dn = local_name(ddef, dst_name);
  // Opening the absent table for writing creates it, so both the INSERT statement and the record
  // copy find it in place.
  r = fm_datafile_open(ctx, dst, dn.c_str(), 'W', 'N', 'N');
  if (r) return r;
  char owner[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(owner, sdef, 0, DSRC_TEXT_20, nullptr);
  lognames_translate(owner, 260, static_cast<int32_t>(std::strlen(owner)), 0, nullptr, 0);
  owner[260] = 0;
  // Puts a name in double quotes and doubles the quotes inside it: a"b becomes "a""b". The names
  // are part of the statement text and could break it otherwise.
  auto qi = [](const std::string& n) {
    std::string q = "\"";
    for (char ch : n) {
      if (ch == '"') q.push_back('"');
      q.push_back(ch);
    }
    return q + "\"";
  };
  // With owner dbo, copying orders to orders2 gives INSERT INTO "dbo"."orders2" SELECT * FROM
  // "dbo"."orders". SELECT * matches columns by position, which holds because the destination has
  // just been created for this copy.
  std::string sql = owner[0] ? "INSERT INTO " + qi(owner) + "." + qi(dn) + " SELECT * FROM " + qi(owner) + "." + qi(sn)
                             : "INSERT INTO " + qi(dn) + " SELECT * FROM " + qi(sn);
  char database[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(database, sdef, 0, DSRC_TEXT_DATABASE, nullptr);
  char ddatabase[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(ddatabase, ddef, 0, DSRC_TEXT_DATABASE, nullptr);
  // One statement serves only when both tables lie in one database.
  r = std::strcmp(database, ddatabase) == 0 && sdef->dbms == ddef->dbms ? fm_sql_exec(ctx, sql.c_str(), database)
                                                                        : ST_NOT_SUPPORTED;
  // Any failure of the statement, not just 42, leads to the record copy. The source is opened only
  // now, since the statement does not need it as a data file.
  if (r != 0) {
    r = fm_datafile_open(ctx, src, sn.c_str(), 'R', 'N', 'N');
    if (r == 0) {
      r = fm_record_copy(ctx, src, dst, skipped);
      fm_datafile_close(ctx, src);
    }
  }
  fm_datafile_close(ctx, dst);
  return r;
}

// The second definition and name are the existing table, the first ones the table it becomes: the
// fallback below copies from 2 to 1 and then removes 2. The gateway's own rename is tried first.
int32_t fm_table_rename(FM_CTX& ctx, DSRC_DEF* def1, const char* name1, DSRC_DEF* def2, const char* name2) {
  fm_write_note_any();  // it may change any table's records
  TWO_TARGETS two;
  int32_t r = two_targets(ctx, def1, name1, def2, name2, &two);
  if (r) return r;
  TARGET& t1 = two.t1;
  TARGET& t2 = two.t2;
  const std::string& n1 = two.n1;
  const std::string& n2 = two.n2;
  const GW_DEF d1(def1, true);
  const GW_DEF d2(def2, true);
  {
    // The block frees the referenced definitions before the fallback starts, which has no use for
    // them.
    const FKEY_REFS refs(ctx, def1);
    r = t1.s->table_rename ? two_table_logon(ctx, &t1.db, &t2.db, [&] {
      return t1.s->table_rename(t1.g, d1.get(), n1.c_str(), &t1.db, d2.get(), n2.c_str(), &t2.db, 0, refs.data(),
                                refs.count());
    })
                           : ST_NOT_SUPPORTED;
  }
  // Only a gateway that cannot rename goes on to the fallback. A real failure, a refused log-on or
  // a success is returned as it is.
  if (r != ST_NOT_SUPPORTED) return r;
  // The fallback: the old table's records copied into the new one, then the
  // old one removed, in one transaction of the database.
  FM_OPEN_FILE to{};
  // These records exist only for this call. Slot -1 says that no data file is attached yet.
  to.def = def1;
  to.slot = -1;
  FM_OPEN_FILE from{};
  from.def = def2;
  from.slot = -1;
  r = fm_datafile_open(ctx, &to, n1.c_str(), 'W', 'N', 'F');
  if (r) return r;
  r = fm_datafile_open(ctx, &from, n2.c_str(), 'R', 'N', 'F');
  if (r) {
    fm_datafile_close(ctx, &to);
    return r;
  }
  // The bracket takes in the copy and the delete of the old table. Without a transaction call, or
  // when it fails, the work goes on without the bracket and no end step is made.
  const bool tx = t1.s->trans_step && t1.s->trans_step(t1.g, 4, def1->dbms) == 0;
  int32_t skipped = 0;
  r = fm_record_copy(ctx, &from, &to, &skipped);
  fm_datafile_close(ctx, &from);
  fm_datafile_close(ctx, &to);
  // The old table goes only after a complete copy. If one record was skipped as a duplicate, r is
  // FM_COPY_SKIPPED, the old table stays and the bracket ends with 16.
  if (r == 0 && t2.s->table_delete) r = t2.s->table_delete(t2.g, def2, n2.c_str(), &t2.db);
  if (tx) {
    const int32_t e = t1.s->trans_step(t1.g, r == 0 ? 8 : 16, def1->dbms);
    if (r == 0) r = e;
  }
  // The opens leave names in the two local records; nobody else holds those records, so they are
  // released here.
  mem_release(to.phys_name);
  mem_release(to.dsrc_name);
  mem_release(from.phys_name);
  mem_release(from.dsrc_name);
  return r;
}

// Has no fallback: a gateway without the call gives 42. Unlike the rename it passes the callers'
// definitions themselves, not GW_DEF copies, so owner and key names reach the gateway as they
// stand. Null texts go as "".
int32_t fm_table_convert(FM_CTX& ctx, DSRC_DEF* def1, const char* name1, DSRC_DEF* def2, const char* name2,
                         const char* text1, const char* text2, int32_t option) {
  fm_write_note_any();  // it may change any table's records
  TWO_TARGETS two;
  const int32_t r = two_targets(ctx, def1, name1, def2, name2, &two);
  if (r) return r;
  if (!two.t1.s->table_convert) return ST_NOT_SUPPORTED;
  TARGET& t1 = two.t1;
  TARGET& t2 = two.t2;
  const FKEY_REFS refs(ctx, def1);
  return two_table_logon(ctx, &t1.db, &t2.db, [&] {
    return t1.s->table_convert(t1.g, def1, two.n1.c_str(), &t1.db, def2, two.n2.c_str(), &t2.db, text1 ? text1 : "",
                               text2 ? text2 : "", option, 0, refs.data(), refs.count());
  });
}

namespace {

// A text member turned from the OEM to the ANSI code page, at most max bytes.
void member_to_ansi(DSRC_DEF* def, int32_t index, int kind, int32_t max) {
  char text[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(text, def, index, kind, nullptr);
  int32_t n = static_cast<int32_t>(std::strlen(text));
  if (n == 0) return;
  // The source is cut to max before the conversion and the result gets the same room, so the
  // stored text is never longer than max.
  if (n > max) n = max;
  char out[DSRC_TEXT_ROOM + 1];
  oem_to_ansi_pad(out, n, text, n);
  dsrc_def_text_set(out, n, def, index, kind);
}

// A text in the ANSI code page (room for twice its length); null when
// there is nothing to convert.
std::string text_to_ansi(const char* text) {
  const int32_t n = text ? static_cast<int32_t>(std::strlen(text)) : 0;
  if (n == 0) return std::string();
  std::string out(static_cast<std::size_t>(2 * n), ' ');
  const int32_t m = oem_to_ansi_pad(out.data(), 2 * n, text, n);
  out.resize(static_cast<std::size_t>(m));
  return out;
}

// The text properties of a field, and the texts of its null and default
// values, in the ANSI code page; in double-byte mode the field is marked
// for translation. The field's members follow its list.
void field_props_to_ansi(FLD_DEF* f, bool double_byte) {
  PROP_LIST* list = f->props;
  for (int32_t id : {PROP_TYPE_DB_NAME, PROP_TYPE_PICTURE, PROP_TYPE_RANGE, PROP_TYPE_DB_INFO, PROP_TYPE_NULL_DISPLAY,
                     PROP_TYPE_DB_DEFAULT_VALUE, PROP_TYPE_DB_TYPE, PROP_TYPE_USER_TYPE}) {
    // A property the field does not have is passed over, so the conversion adds none to the list.
    if (!list->PropExists(id)) continue;
    const std::string from = list->PropById(id, true)->GetStr() ? list->PropById(id, true)->GetStr() : "";
    const std::string to = text_to_ansi(from.c_str());
    // Written only when the conversion changed something; a text of plain ASCII characters
    // normally leaves the property untouched.
    if (to != from) list->PropById(id, false)->SetStr(to.c_str(), list);
  }
  for (int32_t id : {PROP_TYPE_NULL_VALUE, PROP_TYPE_DEFAULT_VALUE}) {
    if (!list->PropExists(id)) continue;
    auto* v = static_cast<PROP_VALUE*>(list->PropById(id, false)->GetValue());
    // Only values of kind 1 hold a text here; for other kinds the union must not be read as a
    // pointer.
    if (!v || v->kind != 1 || !v->value.text) continue;
    const std::string to = text_to_ansi(v->value.text);
    if (to != v->value.text) prop_value_set_text(v, to.c_str());
  }
  if (double_byte && list->PropExists(PROP_TYPE_TRANSLATION))
    list->PropById(PROP_TYPE_TRANSLATION, false)->SetInt(1, list);
  // Must come last: it brings the field's members in line with the list that was just changed.
  fld_def_sync_props(f, nullptr);
}

// The texts of a description read from a database, in the ANSI code page:
// the name (31), texts 1, 2 and 11, the field names and their text
// properties, and the key texts 8 (31), 9, 10 and 21.
void description_to_ansi(DSRC_DEF* def) {
  member_to_ansi(def, 0, DSRC_TEXT_NAME, 31);
  for (int kind : {DSRC_TEXT_PHYS, DSRC_TEXT_OPTIONS, DSRC_TEXT_ACCESS_KEY}) member_to_ansi(def, 0, kind, 260);
  const bool double_byte = local_language_letter() == 'J';
  for (int32_t i = 0; i < def->field_count; ++i) {
    FLD_DEF* f = def->fields + i;
    // The name is bounded by the room less one, which leaves a place for the terminator in out.
    const int32_t n = static_cast<int32_t>(strnlen(f->name, FLD_NAME_ROOM - 1));
    char out[FLD_NAME_ROOM];
    oem_to_ansi_pad(out, n, f->name, n);
    out[n] = 0;
    fld_def_set_name(f, out);
    if (f->props) field_props_to_ansi(f, double_byte);
  }
  for (int32_t k = 0; k < def->key_count; ++k) {
    member_to_ansi(def, k, DSRC_TEXT_KEY_NAME, 31);
    for (int kind : {DSRC_TEXT_KEY_DBNAME, DSRC_TEXT_KEY_10, DSRC_TEXT_KEY_21}) member_to_ansi(def, k, kind, 260);
  }
}

}  // namespace

// Runs one of the gateway's table operations, chosen by letter; w1 to w3 are handed through
// unread. Letter 1 gets the definition with the owner expanded. The others get the caller's
// definition itself, which letter 2 needs because the description is read into it.
int32_t fm_table_op(FM_CTX& ctx, DSRC_DEF* def, const char* name, int32_t letter, int32_t w1, int32_t w2,
                    int32_t w3) {
  fm_write_note_any();  // it may change any table's records
  TARGET t;
  int32_t r = target(ctx, def, &t);
  if (r) return r;
  if (!t.s->table_letter_op) return ST_NOT_SUPPORTED;
  const std::string n = local_name(def, name);
  const GW_DEF d(letter == 1 ? def : nullptr, false);
  DSRC_DEF* arg = letter == 1 ? d.get() : def;
  r = fm_logon_loop(ctx, &t.db, [&] { return t.s->table_letter_op(t.g, arg, n.c_str(), &t.db, letter, w1, w2, w3); });
  // Stands outside the log-on loop, so a call repeated after a prompt is still converted just
  // once; after a failure the definition is left unconverted.
  if (letter == 2 && r == 0) description_to_ansi(def);
  return r;
}

int32_t fm_db_file_op(FM_CTX& ctx, DSRC_DEF* def, const char* name, int32_t* out, char* buffer, int32_t option) {
  fm_write_note_any();  // it may change any table's records
  // A file-level operation is always the local DBMS's, wherever the database lies.
  TARGET t;
  int32_t r = target(ctx, def, &t, true);
  if (r) return r;
  if (!t.s->file_op) return ST_NOT_SUPPORTED;
  const std::string n = local_name(def, name);
  return fm_logon_loop(ctx, &t.db, [&] { return t.s->file_op(t.g, def, &t.db, n.c_str(), out, buffer, option); });
}

// Asks the gateway once, without the log-on loop, so a log-on status goes straight back to the
// caller.
int32_t fm_table_info(FM_CTX& ctx, FM_OPEN_FILE* ofr, int32_t* out) {
  if (!ofr || !ofr->def) return 1005;
  TARGET t;
  const int32_t r = target(ctx, ofr->def, &t);
  if (r) return r;
  if (!t.s->table_info) return ST_NOT_SUPPORTED;
  return t.s->table_info(t.g, ofr, out);
}

// The gateway comes from the first file's definition, and both definitions go to that one gateway.
// The first file is held open for writing during the call and closed whatever the call returns.
int32_t fm_table_pair_op(FM_CTX& ctx, FM_OPEN_FILE* ofr1, FM_OPEN_FILE* ofr2, const char* name) {
  fm_write_note_any();  // it may change any table's records
  if (!ofr1 || !ofr2 || !ofr1->def || !ofr2->def) return 1005;
  if ((ofr1->def->flags | ofr2->def->flags) & DSRC_UNUSABLE) return ST_UNUSABLE;
  TARGET t;
  int32_t r = target(ctx, ofr1->def, &t);
  if (r) return r;
  if (!t.s->table_pair_op) return ST_NOT_SUPPORTED;
  // The access key text with its logical names expanded (128 at most).
  char key[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(key, ofr1->def, 0, DSRC_TEXT_ACCESS_KEY, nullptr);
  // The length is clamped to 128 before the terminator is set, as the expansion may report more
  // than it stored.
  const int32_t kn = lognames_translate(key, 128, static_cast<int32_t>(strnlen(key, 128)), 0, nullptr, 0);
  key[kn > 128 ? 128 : kn] = 0;
  r = fm_datafile_open(ctx, ofr1, nullptr, 'W', 'N', 'F');
  if (r) return r;
  const std::string n = name ? name : "";
  r = fm_logon_loop(ctx, &t.db, [&] { return t.s->table_pair_op(t.g, ofr1->def, key, ofr2->def, &t.db, n.c_str()); });
  fm_datafile_close(ctx, ofr1);
  return r;
}

// Hands a statement and the caller's own definition to the gateway, so what it writes into the
// definition stays visible to the caller. A null statement goes as "", in a private copy since the
// gateway takes a writable text.
int32_t fm_sql_query_open(FM_CTX& ctx, const char* statement, DSRC_DEF* def, int32_t letter, int32_t word) {
  fm_write_note_any();  // it may change any table's records
  if (!def) return 1005;
  char database[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(database, def, 0, DSRC_TEXT_DATABASE, nullptr);
  DB_DEF db{};
  DB_GATEWAY* g = nullptr;
  int32_t r = db_target(ctx, database, &db, &g);
  if (r == 0 && !gw_slots_a(g)->stmt_letter) r = ST_NOT_SUPPORTED;
  if (r == 0) {
    std::string text = statement ? statement : "";
    r = fm_logon_loop(ctx, &db, [&] { return gw_slots_a(g)->stmt_letter(g, def, text.data(), database, letter, word); });
  }
  db_entry_free(&db);
  return r;
}

int32_t fm_table_field_pairs(FM_CTX& ctx, FM_OPEN_FILE* ofr1, FM_OPEN_FILE* ofr2, int32_t count, int32_t* pairs) {
  fm_write_note_any();  // it may change any table's records
  // Zero pairs are allowed and need no array; with a count above 0 the array is required.
  if (!ofr1 || !ofr2 || !ofr1->def || count < 0 || (count > 0 && !pairs)) return 1005;
  TARGET t;
  const int32_t r = target(ctx, ofr1->def, &t);
  if (r) return r;
  if (!t.s->stmt_range) return ST_NOT_SUPPORTED;
  // count goes by address but is this function's own copy, so a change the gateway makes to it
  // does not come back to the caller.
  return t.s->stmt_range(t.g, ofr1, ofr2, &count, pairs);
}

// Tries up to 1000 names and returns 0 with the first that fm_table_exists answers with 61. 0 from
// that check means the name is taken and leads to the next try; any other status ends the search.
// 48 means no free name turned up. out needs 261 bytes.
int32_t fm_temp_table_name(FM_CTX& ctx, DSRC_DEF* def, char* out, int32_t dbms) {
  DB_DEF db{};
  std::string dir;
  if (db_def_for_source(ctx, def, &db, 0) == 0 && db.location && *db.location) {
    dir = db.location;
    // A database that is one file names its tables inside it.
    if (!dbms_is_b(dbms_entry(dbms))) dir.clear();
  }
  db_entry_free(&db);
  const char* prefix = dbms == 16 ? "T" : "TEMP_";
  for (int round = 0; round < 1000; ++round) {
    // The remainder keeps the number within seven digits: 42 gives "TEMP_0000042", or "T0000042"
    // for DBMS 16. The name is not reserved, so the caller must cope with losing it before its
    // open, as fm_temp_table_open does.
    const int32_t digits = static_cast<int32_t>(unique_id_from_tick() % 10000000u);
    std::snprintf(out, 261, "%s%s%07d", dir.c_str(), prefix, std::abs(digits));
    const int32_t r = fm_table_exists(ctx, def, out);
    if (r == ST_NOT_FOUND) return 0;
    if (r != 0) return r;
  }
  return 48;
}

// ---- retry loops ----

namespace {

// Runs an operation (a callable of the context) in the table-level loop.
template <class OP>
int32_t table_loop(FM_CTX& ctx, const FM_LOOP_SPEC& spec, OP&& op) {
  return fm_table_loop(ctx, spec, [](FM_CTX& c, void* p) { return (*static_cast<std::remove_reference_t<OP>*>(p))(c); },
                       &op);
}

// The name messages show for a definition.
std::string shown_name(const DSRC_DEF* def) {
  char shown[DSRC_TEXT_ROOM + 1] = {};
  if (def) dsrc_def_text_cbuf(shown, def, 0, DSRC_TEXT_NAME, nullptr);
  return shown;
}

}  // namespace

namespace fm_loop {

int32_t fm_table_pair_op(FM_CTX& ctx, FM_OPEN_FILE* ofr1, FM_OPEN_FILE* ofr2, const char* name) {
  const DSRC_DEF* def = ofr1 ? ofr1->def : nullptr;
  const std::string shown = shown_name(def);
  // The leading :: is needed in these wrappers: a wrapper has the same name and parameters as the
  // operation it runs, and the plain name would not pick out the operation.
  return table_loop(ctx, FM_LOOP_SPEC{shown.c_str(), def, 0, true, false},
                    [&](FM_CTX& c) { return ::fm_table_pair_op(c, ofr1, ofr2, name); });
}

int32_t fm_table_rename(FM_CTX& ctx, DSRC_DEF* def1, const char* name1, DSRC_DEF* def2, const char* name2) {
  const std::string shown = shown_name(def1);
  return table_loop(ctx, FM_LOOP_SPEC{shown.c_str(), def1, 0, true, false},
                    [&](FM_CTX& c) { return ::fm_table_rename(c, def1, name1, def2, name2); });
}

int32_t fm_table_convert(FM_CTX& ctx, DSRC_DEF* def1, const char* name1, DSRC_DEF* def2, const char* name2,
                         const char* text1, const char* text2, int32_t option) {
  const std::string shown = shown_name(def1);
  return table_loop(ctx, FM_LOOP_SPEC{shown.c_str(), def1, 0, true, false}, [&](FM_CTX& c) {
    return ::fm_table_convert(c, def1, name1, def2, name2, text1, text2, option);
  });
}

int32_t fm_table_op(FM_CTX& ctx, DSRC_DEF* def, const char* name, int32_t letter, int32_t w1, int32_t w2,
                    int32_t w3) {
  const std::string shown = shown_name(def);
  return table_loop(ctx, FM_LOOP_SPEC{shown.c_str(), def, 0, false, false},
                    [&](FM_CTX& c) { return ::fm_table_op(c, def, name, letter, w1, w2, w3); });
}

int32_t fm_file_op_login(FM_CTX& ctx, DSRC_DEF* def, const char* name, int32_t* out, char* buffer,
                         int32_t option) {
  const std::string shown = shown_name(def);
  return table_loop(ctx, FM_LOOP_SPEC{shown.c_str(), def, 0, false, false},
                    [&](FM_CTX& c) { return ::fm_db_file_op(c, def, name, out, buffer, option); });
}

int32_t fm_table_info(FM_CTX& ctx, FM_OPEN_FILE* ofr, int32_t* out) {
  const DSRC_DEF* def = ofr ? ofr->def : nullptr;
  const std::string shown = shown_name(def);
  return table_loop(ctx, FM_LOOP_SPEC{shown.c_str(), def, 0, true, false},
                    [&](FM_CTX& c) { return ::fm_table_info(c, ofr, out); });
}

// The temporary definition serves only to give the loop something to report on; fm_sql_exec looks
// the database up again by name. It is freed after the loop, which uses it until the last round. A
// null name leaves it null and shows "".
int32_t fm_sql_exec_db(FM_CTX& ctx, const char* statement, const char* database, const FM_SQL_COND* params) {
  DSRC_DEF* temp = dsrc_temp_for_name(ctx, database);
  const FM_LOOP_SPEC spec{database ? database : "", temp, 10, ctx.fm_opts_test('R') != 0, false};
  const int32_t r = table_loop(ctx, spec, [&](FM_CTX& c) { return ::fm_sql_exec(c, statement, database, params); });
  dsrc_temp_free(temp);
  return r;
}

int32_t fm_table_copy_sql(FM_CTX& ctx, FM_OPEN_FILE* src, const char* src_name, FM_OPEN_FILE* dst,
                          const char* dst_name, int32_t* skipped) {
  if (!src || !dst || !src->def || !dst->def || !skipped) return 1005;
  const std::string from = shown_name(src->def), to = shown_name(dst->def);
  FM_LOOP_SPEC spec{from.c_str(), src->def, 0, true, false};
  // Statuses of the source (missing, ...) are reported for it; others for the destination.
  spec.alt_name = to.c_str();
  spec.alt_def = dst->def;
  // Example: 52 (source missing) is shown with the source's name, 37 (destination exists) with the
  // destination's.
  spec.alt_for = [](int32_t status) { return status != 52 && status != 39 && status != 38; };
  return table_loop(ctx, spec, [&](FM_CTX& c) { return ::fm_table_copy(c, src, src_name, dst, dst_name, skipped); });
}

}  // namespace fm_loop

int32_t fm_table_check(FM_CTX& ctx, DSRC_DEF* def, const char* name) {
  const std::string shown = shown_name(def);
  return table_loop(ctx, FM_LOOP_SPEC{shown.c_str(), def, 51, true, true},
                    [&](FM_CTX& c) { return fm_table_exists(c, def, name); });
}

// Deleting is made repeatable: a missing table counts as success. The extra existence check runs
// only after a failed delete, and if that check fails in its own way the delete's status is kept.
int32_t fm_file_delete(FM_CTX& ctx, DSRC_DEF* def, const char* name) {
  const std::string shown = shown_name(def);
  return table_loop(ctx, FM_LOOP_SPEC{shown.c_str(), def, 34, true, true}, [&](FM_CTX& c) {
    const int32_t r = fm_table_delete(c, def, name);
    // A table that is not there is deleted.
    if (r != 0 && fm_table_exists(c, def, name) == ST_NOT_FOUND) return 0;
    return r;
  });
}

namespace {

// The arguments of one open or close, passed through the loop's void pointer. switched lives here
// and not in file_step, because it must survive the rounds: once set, it decides in file_loop
// which status is returned.
struct FILE_ARGS {
  FM_OPEN_FILE* ofr;
  const char* name;
  FM_ACCESS want;
  bool open;
  bool switched;
};

// The letters a file goes back to when a call fails with 1008: for an
// open those it holds now, for a close those of the open below the top.
bool held_letters(const FM_CTX& ctx, const FM_OPEN_FILE* ofr, bool open, FM_ACCESS* out) {
  if (ofr->slot < 0 || ofr->slot >= ctx.file_slot_count) return false;
  const FILE_SLOT& s = ctx.file_slots[ofr->slot];
  const int32_t at = s.open_depth - (open ? 1 : 2);
  if (!s.in_use || at < 0) return false;
  *out = s.access_stack[at];
  return true;
}

int32_t file_step(FM_CTX& c, void* p) {
  auto* x = static_cast<FILE_ARGS*>(p);
  FM_ACCESS held{};
  // Read before the call, since the open or close changes the letter stack and a 1008 loses the
  // letters.
  const bool nested = held_letters(c, x->ofr, x->open, &held);
  const int32_t r = x->open ? fm_datafile_open(c, x->ofr, x->name, static_cast<char>(x->want.access),
                                               static_cast<char>(x->want.share), static_cast<char>(x->want.mode))
                            : fm_datafile_close(c, x->ofr);
  if (r != 1008 || !nested) return r;
  // The data file is closed now, its letters lost: it is opened again with
  // the letters it had, and the refusal goes on under the policy as 15
  // (open) or 16 (close); 1008 stays when even that fails.
  x->switched = true;
  const int32_t back = fm_datafile_open(c, x->ofr, x->name, static_cast<char>(held.access),
                                        static_cast<char>(held.share), static_cast<char>(held.mode));
  if (back != 0) return r;
  return x->open ? 15 : 16;
}

// Refuses a file without a definition with 1009 before the loop starts. After a 1008 that
// file_step tried to undo, a final failure is always returned as 15 or 16, so callers do not meet
// the inner status; a later round that succeeds still returns 0.
int32_t file_loop(FM_CTX& ctx, FILE_ARGS* a) {
  const DSRC_DEF* def = a->ofr ? a->ofr->def : nullptr;
  if (!def) return 1009;
  char shown[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(shown, def, 0, DSRC_TEXT_NAME, nullptr);
  const FM_LOOP_SPEC spec{shown, def, a->open ? 51 : 0, true, true};
  const int32_t r = fm_table_loop(ctx, spec, file_step, a);
  if (r == 0 || !a->switched) return r;
  const int32_t refused = a->open ? 15 : 16;
  // The exit code is set only when bit 0x01 of the current options is on; the returned status is
  // the same either way.
  if (ctx.fm_opts_current() & 0x01) {
    fm_services().exit_code_set(ctx.owner, FM_ABORT, refused, 0, 'S');
  }
  return refused;
}

}  // namespace

int32_t fm_file_open(FM_CTX& ctx, FM_OPEN_FILE* ofr, const char* name, char access, char share, char mode) {
  FILE_ARGS a{ofr, name,
              FM_ACCESS{static_cast<uint8_t>(access), static_cast<uint8_t>(share), static_cast<uint8_t>(mode)}, true,
              false};
  return file_loop(ctx, &a);
}

int32_t fm_file_close(FM_CTX& ctx, FM_OPEN_FILE* ofr) {
  // A close needs neither name nor letters; the letters for a reopening come from the file's slot.
  FILE_ARGS a{ofr, nullptr, FM_ACCESS{}, false, false};
  return file_loop(ctx, &a);
}

// ---- data-file names ----

void datafile_generated_name(char* out7, int32_t number) {
  if (number >= 1000)
    std::snprintf(out7, 7, "FI%04d", number % 10000);
  else
    std::snprintf(out7, 7, "FIL%03d", number < 0 ? 0 : number);
}

// Builds a name from the table's own name or, without one, from location, generated name and
// extension. Returns the length, 260 at most; out needs 261 bytes. Logical names are expanded on
// both roads.
int32_t datafile_name_compose(char* out, const char* location, const char* generated, int32_t generated_len,
                              const char* own, int32_t own_len, bool iface_b, bool option8, const char* ext,
                              int flag) {
  constexpr int32_t MAX = 260;
  // Interface B with flag 0 fixes the extension and overrides ext; otherwise a null ext means
  // none.
  const char* extension = flag == 0 && iface_b ? ".KTF" : (ext ? ext : "");
  std::memset(out, ' ', MAX + 1);
  int32_t n = 0;
  // For interface B an own name that starts with a blank or control character counts as missing,
  // and the generated name is used.
  if (own && own_len > 0 && (!iface_b || static_cast<unsigned char>(own[0]) > ' ')) {
    n = own_len > MAX ? MAX : own_len;
    std::memcpy(out, own, static_cast<std::size_t>(n));
    while (n > 0 && out[n - 1] == ' ') --n;
    out[n] = 0;
    // The expansion comes before the extension is looked at, because a logical name may bring the
    // dot with it.
    n = lognames_translate(out, MAX, n, 0, nullptr, 0);
    if (n > MAX) n = MAX;
    out[n] = 0;
    if (option8) {
      char* dot = std::strrchr(out, '.');
      // The last dot marks an extension unless another dot stands right before it, so the ".." of
      // a parent directory is not taken for one. With extension ".KTF", "orders" becomes
      // "orders.KTF" and "orders.dat" stays; with no extension, "orders.dat" becomes "orders".
      const bool real_ext = dot && !(dot > out && dot[-1] == '.');
      if (!*extension && real_ext) {
        n = static_cast<int32_t>(dot - out);
      } else if (*extension && !real_ext) {
        const int32_t e = static_cast<int32_t>(std::strlen(extension));
        const int32_t room = MAX - n < e ? MAX - n : e;
        std::memcpy(out + n, extension, static_cast<std::size_t>(room));
        n += room;
      }
    }
  } else {
    const int32_t ll = location ? static_cast<int32_t>(std::strlen(location)) : 0;
    n = ll > MAX ? MAX : ll;
    if (n) std::memcpy(out, location, static_cast<std::size_t>(n));
    // Each part gets only the room the parts before it left. A location of 258 characters leaves
    // two for the generated name and none for the extension.
    int32_t g = generated_len < MAX - n ? generated_len : MAX - n;
    if (g > 0) std::memcpy(out + n, generated, static_cast<std::size_t>(g));
    n += g > 0 ? g : 0;
    const int32_t e = static_cast<int32_t>(std::strlen(extension));
    const int32_t room = MAX - n < e ? MAX - n : e;
    if (room > 0) std::memcpy(out + n, extension, static_cast<std::size_t>(room));
    n += room > 0 ? room : 0;
    out[n] = 0;
    // The parts are joined first and expanded as one text, so a logical name in the location is
    // resolved here. The extension is added whatever option8 says.
    n = lognames_translate(out, MAX, n, 0, nullptr, 0);
  }
  if (n > MAX) n = MAX;
  out[n] = 0;
  return n;
}

int32_t datafile_name_build(char* out, const char* location, const char* generated, int32_t generated_len,
                            const char* own, int32_t own_len, int32_t dbms, int flag) {
  const DBMS_ENTRY* e = dbms_entry(dbms);
  // The entry carries no extension of its own; option bit 8 is its flag 0x100.
  return datafile_name_compose(out, location, generated, generated_len, own, own_len, dbms_is_b(e),
                               e && (e->flags & 0x100), nullptr, flag);
}

// Passes no location and flag 1, so no extension is added: definition number 12 without an own
// name gives "FIL012". An own name is used instead when there is one, and loses its extension if
// the DBMS entry has flag 0x100.
int32_t datafile_name_default(char* out, const DSRC_DEF* def, int32_t number) {
  char generated[8];
  datafile_generated_name(generated, number);
  char own[DSRC_TEXT_ROOM + 1];
  int32_t own_len = 0;
  dsrc_def_text_cbuf(own, def, 0, DSRC_TEXT_PHYS, &own_len);
  return datafile_name_build(out, "", generated, 6, own, own_len, def->dbms, 1);
}
