// Table-level operations and data-file names.
#include "fm/cycle/table_ops.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/core/memory.h"
#include "base/text/str_hash.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/cycle/fm_wait.h"
#include "fm/def/stor_conv.h"
#include "fm/ibuf/ibuf.h"
#include "settings/lognames.h"

namespace {

constexpr int32_t ST_UNUSABLE = 1009;
constexpr int32_t ST_NOT_FOUND = 61;
constexpr int32_t ST_NOT_SUPPORTED = 42;
constexpr int32_t ST_SOURCE_MISSING = 52;
constexpr int32_t ST_DEST_EXISTS = 37;
constexpr int32_t ST_NOT_ALLOCATED = 38;
constexpr int32_t ST_DUPLICATE = 5;

// The resolved database of a definition and its gateway.
struct TARGET {
  DB_DEF db{};
  DB_GATEWAY* g = nullptr;
  const DB_GATEWAY_A* s = nullptr;
  ~TARGET() { db_entry_free(&db); }
};

int32_t target(FM_CTX& ctx, const DSRC_DEF* def, TARGET* t) {
  if (!def) return 1005;
  if (def->flags & DSRC_UNUSABLE) return ST_UNUSABLE;
  int32_t r = db_def_for_source(ctx, def, &t->db, 0);
  if (r) return r;
  char database[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(database, def, 0, DSRC_TEXT_DATABASE, nullptr);
  if (db_server_type(ctx, database, nullptr) != 0) return 4001;  // no communication gateway is loaded
  r = dbms_start(ctx, def->dbms);
  if (r) return r;
  t->g = fm_gateway_a(ctx, def->dbms);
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
  lognames_translate(buf, 260, n, 0, nullptr, 0);
  buf[260] = 0;
  return buf;
}

// A view of every field of a definition with its own buffers.
struct COPY_VIEW {
  FM_OPREC rec{};
  VAL_BUF pos{};
  explicit COPY_VIEW(FM_OPEN_FILE* ofr) {
    rec.open_table = ofr;
    rec.field_count = ofr->def->field_count;
    rec.field_list = static_cast<int32_t*>(mem_zalloc(4 * (rec.field_count + 1)));
    for (int32_t i = 0; i < rec.field_count; ++i) rec.field_list[i] = i;
    rec.key_index = 255;
    rec.cursor_index = -1;
    rec.cache_handle = -1;
    rec.join_index = -1;
    rec.trans_slot = -1;
    rec.check_letter = 'N';
    VAL_BUF::setup(&pos, static_cast<uint32_t>(dsrc_def_position_len(ofr->def)));
    rec.position = &pos;
    rec_layout_build(&rec);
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

struct NAME_ARGS {
  DSRC_DEF* def;
  const char* name;
};

}  // namespace

int32_t fm_table_exists(FM_CTX& ctx, DSRC_DEF* def, const char* name) {
  TARGET t;
  int32_t r = target(ctx, def, &t);
  if (r) return r;
  if (!t.s->table_exists) return ST_NOT_SUPPORTED;
  const std::string n = local_name(def, name);
  return fm_logon_loop(ctx, &t.db, [&] { return t.s->table_exists(t.g, def, n.c_str(), &t.db); });
}

int32_t fm_table_delete(FM_CTX& ctx, DSRC_DEF* def, const char* name) {
  if (def && (def->flags & DSRC_UNUSABLE)) return ST_UNUSABLE;
  if (def && !(def->flags & DSRC_ALLOCATED)) return ST_NOT_ALLOCATED;
  TARGET t;
  int32_t r = target(ctx, def, &t);
  if (r) return r;
  if (!t.s->table_delete) return ST_NOT_SUPPORTED;
  const std::string n = local_name(def, name);
  return fm_logon_loop(ctx, &t.db, [&] { return t.s->table_delete(t.g, def, n.c_str(), &t.db); });
}

// The database row of a name (through a temporary definition that names
// the database only) and the gateway of its DBMS: 0 or a status.
int32_t db_target(FM_CTX& ctx, const char* database, DB_DEF* db, DB_GATEWAY** g) {
  DSRC_DEF temp{};
  temp.flags = DSRC_ALLOCATED;
  char texts[DSRC_TEXT_ROOM + 1];
  std::snprintf(texts, sizeof texts, "%s", database ? database : "");
  temp.texts = texts;
  temp.len_database = static_cast<int32_t>(std::strlen(texts));
  int32_t r = db_def_for_source(ctx, &temp, db, 0);
  if (r) return r;
  if (db_server_type(ctx, database, nullptr) != 0) return 4001;
  r = dbms_start(ctx, db->dbms);
  *g = r == 0 ? fm_gateway_a(ctx, db->dbms) : nullptr;
  return r == 0 && !*g ? 11 : r;
}

int32_t fm_db_disconnect(FM_CTX& ctx, const char* database) {
  DB_DEF db{};
  DB_GATEWAY* g = nullptr;
  int32_t r = db_target(ctx, database, &db, &g);
  if (r == 0) r = gw_slots_a(g)->db_op ? gw_slots_a(g)->db_op(g, &db) : ST_NOT_SUPPORTED;
  db_entry_free(&db);
  return r == 0 ? 1 : 0;
}

int32_t fm_temp_table_open(FM_CTX& ctx, FM_OPEN_FILE* ofr, char* out, char access, char mode) {
  int32_t r = 0;
  for (int round = 0; round < 10; ++round) {
    r = fm_temp_table_name(ctx, ofr->def, out, ofr->def->dbms);
    if (r) return r;
    r = fm_datafile_open(ctx, ofr, out, access, 'N', mode);
    // The name did not exist, so the open made the table.
    if (r == 0 || r == 24) return 0;
    if (r != 13 && r != 15 && r != 29 && r != 48) break;
  }
  fm_table_delete(ctx, ofr->def, out);
  return r;
}

int32_t fm_sql_exec(FM_CTX& ctx, const char* statement, const char* database) {
  DB_DEF db{};
  DB_GATEWAY* g = nullptr;
  int32_t r = db_target(ctx, database, &db, &g);
  if (r == 0 && !gw_slots_a(g)->sql_exec) r = ST_NOT_SUPPORTED;
  if (r == 0) {
    std::string text = statement ? statement : "";
    r = fm_logon_loop(ctx, &db, [&] {
      return gw_slots_a(g)->sql_exec(g, text.data(), reinterpret_cast<DSRC_DEF*>(&db));
    });
  }
  db_entry_free(&db);
  return r;
}

int32_t fm_record_copy(FM_CTX& ctx, FM_OPEN_FILE* src, FM_OPEN_FILE* dst, int32_t* skipped) {
  *skipped = 0;
  COPY_VIEW from(src);
  COPY_VIEW to(dst);
  int32_t r = fm_table_open(ctx, &from.rec);
  if (r) return r;
  r = fm_table_open(ctx, &to.rec);
  if (r) {
    fm_table_close(ctx, &from.rec);
    return r;
  }
  DB_GATEWAY* gs = dbms_object(ctx, src->def->dbms);
  const DB_GATEWAY_A* s = gw_slots_a(gs);
  if (s->trans_step) r = s->trans_step(gs, 4, src->def->dbms);
  const FM_CYCLE& c = fm_cycle();
  to.rec.options.set_flag(OPT_INSERT);
  if (r == 0 && c.cursor_define) r = c.cursor_define(ctx, &from.rec);
  if (r == 0 && c.cursor_define) r = c.cursor_define(ctx, &to.rec);
  if (r == 0 && c.cursor_open) r = c.cursor_open(ctx, &from.rec);
  if (!c.fetch || !c.insert) r = ST_NOT_SUPPORTED;
  for (int32_t i = 0; i < to.rec.field_count; ++i) to.rec.changed[i] = 1;
  while (r == 0) {
    r = c.fetch(ctx, &from.rec);
    if (r == 60) {
      r = 0;
      break;
    }
    if (r) break;
    std::memcpy(to.rec.values, from.rec.values, static_cast<std::size_t>(from.rec.values_len));
    r = c.insert(ctx, &to.rec);
    if (r == ST_DUPLICATE || r == 44) {
      ++*skipped;
      r = 0;
    }
  }
  if (c.cursor_close) c.cursor_close(ctx, &from.rec);
  if (c.cursor_release) {
    c.cursor_release(ctx, &from.rec);
    c.cursor_release(ctx, &to.rec);
  }
  if (s->trans_step) {
    const int32_t e = s->trans_step(gs, r == 0 ? 8 : 16, src->def->dbms);
    if (r == 0) r = e;
  }
  fm_table_close(ctx, &from.rec);
  fm_table_close(ctx, &to.rec);
  if (r == 0 && *skipped > 0) r = FM_COPY_SKIPPED;
  return r;
}

int32_t fm_table_copy(FM_CTX& ctx, FM_OPEN_FILE* src, const char* src_name, FM_OPEN_FILE* dst, const char* dst_name,
                      int32_t* skipped) {
  *skipped = 0;
  DSRC_DEF* sdef = src->def;
  DSRC_DEF* ddef = dst->def;
  if ((sdef->flags | ddef->flags) & DSRC_UNUSABLE) return ST_UNUSABLE;
  int32_t r = fm_table_exists(ctx, sdef, src_name);
  if (r == 62 || r == 63 || r == 56) return r;
  if (r) return ST_SOURCE_MISSING;
  r = fm_table_exists(ctx, ddef, dst_name);
  if (r == 0) return ST_DEST_EXISTS;
  if (r != ST_NOT_FOUND) return r;
  if (!(sdef->flags & DSRC_ALLOCATED)) return ST_NOT_ALLOCATED;
  ddef->flags |= DSRC_PASS_RELATED;
  const std::string sn = local_name(sdef, src_name);
  const std::string dn = local_name(ddef, dst_name);
  r = fm_datafile_open(ctx, dst, dn.c_str(), 'W', 'N', 'N');
  if (r) return r;
  char owner[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(owner, sdef, 0, DSRC_TEXT_20, nullptr);
  lognames_translate(owner, 260, static_cast<int32_t>(std::strlen(owner)), 0, nullptr, 0);
  owner[260] = 0;
  auto qi = [](const std::string& n) {
    std::string q = "\"";
    for (char ch : n) {
      if (ch == '"') q.push_back('"');
      q.push_back(ch);
    }
    return q + "\"";
  };
  std::string sql = owner[0] ? "INSERT INTO " + qi(owner) + "." + qi(dn) + " SELECT * FROM " + qi(owner) + "." + qi(sn)
                             : "INSERT INTO " + qi(dn) + " SELECT * FROM " + qi(sn);
  char database[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(database, sdef, 0, DSRC_TEXT_DATABASE, nullptr);
  char ddatabase[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(ddatabase, ddef, 0, DSRC_TEXT_DATABASE, nullptr);
  // One statement serves only when both tables lie in one database.
  r = std::strcmp(database, ddatabase) == 0 && sdef->dbms == ddef->dbms ? fm_sql_exec(ctx, sql.c_str(), database)
                                                                        : ST_NOT_SUPPORTED;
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

int32_t fm_table_rename(FM_CTX& ctx, DSRC_DEF* def1, const char* name1, DSRC_DEF* def2, const char* name2) {
  if ((def1->flags | def2->flags) & DSRC_UNUSABLE) return ST_UNUSABLE;
  TARGET t1;
  int32_t r = target(ctx, def1, &t1);
  if (r) return r;
  TARGET t2;
  r = target(ctx, def2, &t2);
  if (r) return r;
  const std::string n1 = local_name(def1, name1);
  const std::string n2 = local_name(def2, name2);
  r = t1.s->table_rename ? t1.s->table_rename(t1.g, def1, n1.c_str(), &t1.db, def2, n2.c_str(), &t2.db, 0)
                         : ST_NOT_SUPPORTED;
  if (r != ST_NOT_SUPPORTED) return r;
  // The fallback: the old table's records copied into the new one, then the
  // old one removed, in one transaction of the database.
  FM_OPEN_FILE to{};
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
  const bool tx = t1.s->trans_step && t1.s->trans_step(t1.g, 4, def1->dbms) == 0;
  int32_t skipped = 0;
  r = fm_record_copy(ctx, &from, &to, &skipped);
  fm_datafile_close(ctx, &from);
  fm_datafile_close(ctx, &to);
  if (r == 0 && t2.s->table_delete) r = t2.s->table_delete(t2.g, def2, n2.c_str(), &t2.db);
  if (tx) {
    const int32_t e = t1.s->trans_step(t1.g, r == 0 ? 8 : 16, def1->dbms);
    if (r == 0) r = e;
  }
  mem_release(to.phys_name);
  mem_release(to.dsrc_name);
  mem_release(from.phys_name);
  mem_release(from.dsrc_name);
  return r;
}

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
    const int32_t digits = static_cast<int32_t>(unique_id_from_tick() % 10000000u);
    std::snprintf(out, 261, "%s%s%07d", dir.c_str(), prefix, std::abs(digits));
    const int32_t r = fm_table_exists(ctx, def, out);
    if (r == ST_NOT_FOUND) return 0;
    if (r != 0) return r;
  }
  return 48;
}

// ---- retry loops ----

int32_t fm_table_check(FM_CTX& ctx, DSRC_DEF* def, const char* name) {
  NAME_ARGS a{def, name};
  char shown[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(shown, def, 0, DSRC_TEXT_NAME, nullptr);
  const FM_LOOP_SPEC spec{shown, def, 51, true, true};
  return fm_table_loop(ctx, spec, [](FM_CTX& c, void* p) {
    auto* x = static_cast<NAME_ARGS*>(p);
    return fm_table_exists(c, x->def, x->name);
  }, &a);
}

int32_t fm_file_delete(FM_CTX& ctx, DSRC_DEF* def, const char* name) {
  NAME_ARGS a{def, name};
  char shown[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(shown, def, 0, DSRC_TEXT_NAME, nullptr);
  const FM_LOOP_SPEC spec{shown, def, 34, true, true};
  return fm_table_loop(ctx, spec, [](FM_CTX& c, void* p) {
    auto* x = static_cast<NAME_ARGS*>(p);
    const int32_t r = fm_table_delete(c, x->def, x->name);
    // A table that is not there is deleted.
    if (r != 0 && fm_table_exists(c, x->def, x->name) == ST_NOT_FOUND) return 0;
    return r;
  }, &a);
}

// ---- data-file names ----

void datafile_generated_name(char* out7, int32_t number) {
  if (number >= 1000)
    std::snprintf(out7, 7, "FI%04d", number % 10000);
  else
    std::snprintf(out7, 7, "FIL%03d", number < 0 ? 0 : number);
}

int32_t datafile_name_compose(char* out, const char* location, const char* generated, int32_t generated_len,
                              const char* own, int32_t own_len, bool iface_b, bool option8, const char* ext,
                              int flag) {
  constexpr int32_t MAX = 260;
  const char* extension = flag == 0 && iface_b ? ".KTF" : (ext ? ext : "");
  std::memset(out, ' ', MAX + 1);
  int32_t n = 0;
  if (own && own_len > 0 && (!iface_b || static_cast<unsigned char>(own[0]) > ' ')) {
    n = own_len > MAX ? MAX : own_len;
    std::memcpy(out, own, static_cast<std::size_t>(n));
    while (n > 0 && out[n - 1] == ' ') --n;
    out[n] = 0;
    n = lognames_translate(out, MAX, n, 0, nullptr, 0);
    if (n > MAX) n = MAX;
    out[n] = 0;
    if (option8) {
      char* dot = std::strrchr(out, '.');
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
    int32_t g = generated_len < MAX - n ? generated_len : MAX - n;
    if (g > 0) std::memcpy(out + n, generated, static_cast<std::size_t>(g));
    n += g > 0 ? g : 0;
    const int32_t e = static_cast<int32_t>(std::strlen(extension));
    const int32_t room = MAX - n < e ? MAX - n : e;
    if (room > 0) std::memcpy(out + n, extension, static_cast<std::size_t>(room));
    n += room > 0 ? room : 0;
    out[n] = 0;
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

int32_t datafile_name_default(char* out, const DSRC_DEF* def, int32_t number) {
  char generated[8];
  datafile_generated_name(generated, number);
  char own[DSRC_TEXT_ROOM + 1];
  int32_t own_len = 0;
  dsrc_def_text_cbuf(own, def, 0, DSRC_TEXT_PHYS, &own_len);
  return datafile_name_build(out, "", generated, 6, own, own_len, def->dbms, 1);
}
