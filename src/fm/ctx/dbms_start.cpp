// DBMS start, database and server resolution, the DBMS error text and the error report.
#include "fm/ctx/dbms_start.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "base/core/fatal.h"
#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "base/hooks/const_access.h"
#include "base/hooks/env_access.h"
#include "base/hooks/flwmtr.h"
#include "fm/ctx/fm_cycle.h"
#include "fm/ctx/fm_monitor.h"
#include "fm/def/dsrc_options.h"
#include "fm/fm_services.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/env_sections.h"
#include "settings/lognames.h"
#include "settings/srv_sections.h"

namespace {

constexpr int32_t NAME_ROOM = 129;   // a database name: at most 128 characters
constexpr int32_t TEXT_ROOM = 261;
constexpr int32_t OPTION_ROOM = 522;
constexpr int32_t LOGIN_ROOM = 128;

ENV_RECORD* env_of() { return env_current() ? env_current() : env_main(); }

// A gateway's log line goes to the activity log: kind 0 on the context
// whose id it names, kind 1 to the monitor's second channel.
int32_t gateway_log(const char* text, int32_t context_flag, double context_id, int32_t kind, int32_t extra) {
  (void)context_flag;
  std::string line(text ? text : "");  // the log edits its text in place
  uint64_t bits = 0;
  std::memcpy(&bits, &context_id, sizeof bits);
  return flwmtr_gateway_log(line.data(), static_cast<int>(static_cast<uint32_t>(bits)),
                            static_cast<int>(static_cast<uint32_t>(bits >> 32)), kind, extra);
}

// A text expanded through the logical names into a new memory block.
char* expanded(const char* text, int32_t room) {
  const int32_t len = text ? static_cast<int32_t>(strnlen(text, static_cast<std::size_t>(room))) : 0;
  // A text without a reference ('%' or '$') translates to itself without
  // its trailing blanks.
  if (!std::memchr(text ? text : "", '%', static_cast<std::size_t>(len)) &&
      !std::memchr(text ? text : "", '$', static_cast<std::size_t>(len))) {
    int32_t n = len;
    while (n > 0 && text[n - 1] == ' ') --n;
    return static_cast<char*>(mem_dup(n + 1, std::string(text ? text : "", static_cast<std::size_t>(n)).c_str()));
  }
  std::string buf(static_cast<std::size_t>(room) + 1, '\0');
  if (len) std::memcpy(buf.data(), text, static_cast<std::size_t>(len));
  const int32_t n = lognames_translate(buf.data(), room, len, 0, nullptr, 0);
  // The translation's length leaves out its trailing blanks, which stay in
  // the buffer: the copy ends at that length.
  buf[static_cast<std::size_t>(n)] = '\0';
  return static_cast<char*>(mem_dup(n + 1, buf.c_str()));
}

// The text expanded through the logical names, as expanded() makes it, into
// *out (a text without a reference is taken without a copy of its own).
void expanded_into(std::string* out, const char* text, int32_t room) {
  const std::size_t len = text ? strnlen(text, static_cast<std::size_t>(room)) : 0;
  if (!len || (!std::memchr(text, '%', len) && !std::memchr(text, '$', len))) {
    std::size_t n = len;
    while (n > 0 && text[n - 1] == ' ') --n;
    out->assign(text ? text : "", n);
    return;
  }
  char* t = expanded(text, room);
  out->assign(t);
  mem_release(t);
}

void expand_in_place(char** slot, int32_t room) {
  // A text without a reference only loses what lies beyond the room and
  // its trailing blanks: cut in its own block.
  if (char* t = *slot) {
    const std::size_t len = strnlen(t, static_cast<std::size_t>(room));
    if (!std::memchr(t, '%', len) && !std::memchr(t, '$', len)) {
      std::size_t n = len;
      while (n > 0 && t[n - 1] == ' ') --n;
      t[n] = 0;
      return;
    }
  }
  char* fresh = expanded(*slot, room);
  mem_release(*slot);
  *slot = fresh;
}

void show(FM_CTX& ctx, int32_t number, const char* extra, bool for_log) {
  fm_services().msg_show(ctx.owner, number, extra, for_log);
}

// The fatal exit's part of the calling thread's context (the thread that
// met the error ends it).
WIN_FATAL* calling_win() {
  return fatal_services().current();
}

// The fatal path runs the DBMS error dialog, which asks the DBMS for its
// error text: a failure while asking is not reported again.
thread_local int t_reporting = 0;

struct ERROR_ROW {
  int32_t code;
  int32_t message;
  bool star;
};

constexpr ERROR_ROW ERRORS[] = {
    {1, 34, false},    {2, 29, false},    {3, 76, true},     {4, 77, true},     {6, 67, false},
    {7, 60, true},     {9, 59, true},     {40, 59, true},    {10, 52, true},    {11, 25, true},
    {12, 17, true},    {13, 18, false},   {14, 24, false},   {15, 27, true},    {16, 33, true},
    {17, 38, false},   {18, 53, false},   {19, 39, true},    {20, 55, false},   {23, 32, false},
    {25, 237, false},  {26, 36, true},    {27, 35, true},    {29, 28, false},   {30, 43, false},
    {31, 44, false},   {32, 46, false},   {33, 56, false},   {34, 50, true},    {35, 51, true},
    {37, 68, false},   {38, 69, false},   {39, 70, false},   {41, 17, false},   {43, 73, true},
    {48, 20, false},   {49, 75, true},    {50, 40, false},   {51, 19, true},    {52, 64, false},
    {57, 61, true},    {58, 62, true},    {61, 64, false},   {1001, 22, false}, {1002, 23, false},
    {1003, 41, false}, {1005, 45, false}, {1006, 48, false}, {1007, 49, false}, {1008, 54, false},
    {1009, 72, false}, {1010, 74, true},  {3001, 26, false}, {3002, 209, false}, {4001, 30, false},
    {4002, 31, false}, {4007, 58, false}, {4008, 65, false},
};

const char* trimmed(const char* text, std::string& keep) {
  keep = text ? text : "";
  std::size_t b = keep.find_first_not_of(' ');
  std::size_t e = keep.find_last_not_of(' ');
  keep = b == std::string::npos ? std::string() : keep.substr(b, e - b + 1);
  return keep.c_str();
}


FM_MONITOR_SERVICES g_monitor;

}  // namespace

FM_MONITOR_SERVICES fm_monitor_services_set(const FM_MONITOR_SERVICES& services) {
  return std::exchange(g_monitor, services);
}

const FM_MONITOR_SERVICES& fm_monitor_services() { return g_monitor; }

// ---- DBMS start ----

int32_t dbms_init_option() {
  const int32_t seconds = env_setting_int(126);  // RetryOperationTime
  return seconds > 0 && seconds <= 86400 ? seconds * 1000 : 0;
}

int32_t dbms_start(FM_CTX& ctx, int32_t index) {
  DBMS_ENTRY* e = dbms_entry(index);
  if (e->use_count <= 0) return 1005;
  if (FM_ENGINE_VERSION < e->version_min || FM_ENGINE_VERSION > e->version_max) return 1007;
  int32_t r = 0;
  const FM_SERVICES& s = fm_services();
  // Once started a DBMS stays so while any context lives (the last one
  // ends it, dbms_table_release): a start that finds it so takes no lock.
  // The flag is set after its start's work (release) and read before the
  // caller's use of it (acquire).
  if (std::atomic_ref<int32_t>(e->started).load(std::memory_order_acquire) == 0) {
    CS_GUARD guard(dbms_table_lock());
    guard.enter();
    if (!e->started) {
      if (e->no_log != 'N' && e->log_path) dbms_log_path_set(index, expanded(e->log_path, TEXT_ROOM));
      const DBMS_OPS* ops = dbms_is_b(e) ? e->ops_b : e->ops_a;
      if (dbms_is_b(e))
        r = gwb_init(index, gateway_log);
      else
        r = ops && ops->init ? ops->init(index, gateway_log, dbms_init_option()) : 11;
      const bool monitor = flwmtr_active();
      const bool dbms_log = fm_monitor_services().dbms_log();
      if (r == 36 && monitor && !dbms_log) {
        if (ops && ops->log_mode) ops->log_mode(0);
        r = 0;
      }
      if (r == 0 || r == 36) std::atomic_ref<int32_t>(e->started).store(1, std::memory_order_release);
    }
  }
  if (r == 36) {
    const std::string text = std::string("Log file is active for DBMS : ") + (e->name ? e->name : "");
    const FM_WINDOW_SERVICES& w = fm_window_services();
    if (w.status_line) w.status_line(ctx.owner, text.c_str());
    s.wait_ms(ctx.owner, 1000);
    r = 0;
  }
  if (r == 0 && !ctx.gateways[index]) {
    const DBMS_OPS* ops = dbms_is_b(e) ? e->ops_b : e->ops_a;
    const intptr_t owner = dbms_is_b(e) ? reinterpret_cast<intptr_t>(&ctx) : ctx.gateway_word;
    ctx.gateways[index] = ops && ops->object_create ? ops->object_create(ctx.error_words, owner) : nullptr;
    if (!ctx.gateways[index]) r = 11;  // a gateway without objects cannot serve the context
  }
  return r;
}

// ---- databases ----

namespace {

// src cut to room - 1 bytes (and to most) into dst, ended by a 0.
void text_put(char* dst, std::size_t room, const char* src, std::size_t most = FM_PATH_ROOM) {
  const std::size_t n = strnlen(src, std::min(room - 1, most));
  std::memmove(dst, src, n);
  dst[n] = 0;
}


constexpr char* DB_DEF::* DB_TEXTS[] = {&DB_DEF::text_a,   &DB_DEF::server,     &DB_DEF::text_b,    &DB_DEF::text_c,
                                        &DB_DEF::location, &DB_DEF::user,       &DB_DEF::password,  &DB_DEF::text_d,
                                        &DB_DEF::options,  &DB_DEF::sql_text_a, &DB_DEF::sql_text_b};

std::size_t text_room(char* DB_DEF::* m) { return static_cast<std::size_t>(m == &DB_DEF::options ? OPTION_ROOM : TEXT_ROOM); }

// The length of a text within its room without its trailing blanks, in
// *n, and whether kept (null: none) reads those bytes alone, in *same;
// false when the text names a logical name ('%' or '$' within its room).
bool plain_length(const char* t, std::size_t room, const char* kept, std::size_t* n, bool* same) {
  const std::size_t len = t ? strnlen(t, room) : 0;
  if (len > 0 && (std::memchr(t, '%', len) || std::memchr(t, '$', len))) return false;
  std::size_t end = len;
  while (end > 0 && t[end - 1] == ' ') --end;
  *n = end;
  // strncmp stops at kept's end: equal over end bytes, kept holds them all.
  *same = kept && (end == 0 || std::strncmp(kept, t, end) == 0) && kept[end] == 0;
  return true;
}

// *kept becomes text's first n bytes. Its block stays when it holds them,
// and takes them in place when it has the room (the bytes it gives up
// wiped: a password may have lain there).
// false when the kept text read the same already.
bool text_keep(char** kept, const char* text, std::size_t n) {
  if (char* k = *kept) {
    std::size_t i = 0;
    while (i < n && k[i] == text[i]) ++i;
    if (i == n && k[n] == 0) return false;
    const std::size_t room = static_cast<std::size_t>(mem_block_len(k));
    if (room > n) {
      std::memcpy(k + i, text + i, n - i);
      std::memset(k + n, 0, room - n);
      return true;
    }
  }
  mem_release(*kept);
  *kept = static_cast<char*>(mem_dup(static_cast<int32_t>(n + 1), text));
  (*kept)[n] = 0;
  return true;
}

}  // namespace

const DB_DEF* db_row_for_source(const DSRC_DEF* def) {
  char name[NAME_ROOM];
  int32_t len = 0;
  char* text = nullptr;
  dsrc_def_member(const_cast<DSRC_DEF*>(def), DSRC_TEXT_DATABASE, 0, &text, &len, nullptr);
  if (len > NAME_ROOM - 1) len = NAME_ROOM - 1;
  if (len > 0) std::memcpy(name, text, static_cast<std::size_t>(len));
  name[len] = 0;
  while (len > 0 && name[len - 1] == ' ') name[--len] = 0;
  ENV_RECORD* env = env_of();
  return env && len > 0 ? db_find(env, name) : nullptr;
}

const DB_DEF* db_row_kept(FM_CTX& ctx, const DSRC_DEF* def) {
  const uint64_t changes = db_rows_changes();
  ENV_RECORD* env = env_of();
  int32_t len = 0;
  char* text = nullptr;
  dsrc_def_member(const_cast<DSRC_DEF*>(def), DSRC_TEXT_DATABASE, 0, &text, &len, nullptr);
  if (len > NAME_ROOM - 1) len = NAME_ROOM - 1;
  while (len > 0 && text[len - 1] == ' ') --len;
  const auto n = static_cast<std::size_t>(len);
  if (ctx.row_found && ctx.row_def == def && ctx.row_env == env && ctx.row_changes == changes &&
      std::memcmp(ctx.row_name, text, n) == 0 && ctx.row_name[n] == 0)
    return ctx.row_found;
  const DB_DEF* row = db_row_for_source(def);
  ctx.row_found = row;
  ctx.row_def = def;
  ctx.row_env = env;
  ctx.row_changes = changes;
  if (n > 0) std::memcpy(ctx.row_name, text, n);
  ctx.row_name[n] = 0;
  return row;
}

int32_t db_location_for_source(FM_CTX&, const DSRC_DEF* def, uint8_t* dbms, std::string* location) {
  const DB_DEF* row = db_row_for_source(def);
  if (!row) return 1005;
  *dbms = row->dbms;
  const bool own = row->location && *row->location;
  if (own) {
    expanded_into(location, row->location, TEXT_ROOM);
    return 0;
  }
  expanded_into(location, row->file_name, DB_FILE_NAME_MAX);
  // The file name takes the room of its buffer, as the copy keeps it.
  if (location->size() >= sizeof row->file_name) location->resize(sizeof row->file_name - 1);
  return 0;
}

const char* db_location_kept(FM_CTX& ctx, const DSRC_DEF* def, uint8_t* dbms) {
  const DB_DEF* row = db_row_kept(ctx, def);
  if (!row) return nullptr;
  *dbms = row->dbms;
  if (row->stamp != 0 && row->stamp == ctx.located_stamp) return ctx.located.c_str();
  const bool own = row->location && *row->location;
  const char* text = own ? row->location : row->file_name;
  const std::size_t len = strnlen(text, own ? TEXT_ROOM : DB_FILE_NAME_MAX);
  const bool plain = !std::memchr(text, '%', len) && !std::memchr(text, '$', len);
  expanded_into(&ctx.located, text, own ? TEXT_ROOM : DB_FILE_NAME_MAX);
  // The file name takes the room of its buffer, as the copy keeps it.
  if (!own && ctx.located.size() >= sizeof row->file_name) ctx.located.resize(sizeof row->file_name - 1);
  ctx.located_stamp = plain ? row->stamp : 0;
  return ctx.located.c_str();
}

bool db_location_open(const FM_CTX& ctx, uint8_t dbms, const char* location) {
  if (!location || !*location || !ctx.file_slots) return false;
  for (int32_t i = 0; i < ctx.file_slot_count; ++i) {
    const FILE_SLOT& s = ctx.file_slots[i];
    if (!s.in_use || s.dbms != dbms || s.server_type != 0) continue;
    const char* kept = s.db.location && *s.db.location ? s.db.location : s.db.file_name;
    if (std::strcmp(location, kept) == 0) return true;
  }
  return false;
}

int32_t db_def_for_source(FM_CTX&, const DSRC_DEF* def, DB_DEF* out, int flags_only) {
  const DB_DEF* row = db_row_for_source(def);
  if (!row) return 1005;
  std::memset(static_cast<void*>(out), 0, sizeof *out);
  if (flags_only) {
    out->flags = row->flags;
    return 0;
  }
  db_def_copy(out, *row);
  for (char* DB_DEF::* m : DB_TEXTS) expand_in_place(&(out->*m), static_cast<int32_t>(text_room(m)));
  char* file = expanded(out->file_name, DB_FILE_NAME_MAX);
  text_put(out->file_name, sizeof out->file_name, file);
  mem_release(file);
  return 0;
}

// *kept made what db_def_for_source makes of the row: a text without a
// logical name is itself cut to its room, without its trailing blanks
// (none: empty), the name as it is; false, and kept untouched, when a text
// names a logical name (its translation may have changed since).
bool db_def_refresh(const DB_DEF& row, DB_DEF* kept) {
  constexpr std::size_t COUNT = std::size(DB_TEXTS);
  std::size_t lengths[COUNT];
  bool same[COUNT];
  for (std::size_t i = 0; i < COUNT; ++i)
    if (!plain_length(row.*DB_TEXTS[i], text_room(DB_TEXTS[i]), kept->*DB_TEXTS[i], &lengths[i], &same[i]))
      return false;
  std::size_t n = 0;
  bool unused = false;
  if (!plain_length(row.file_name, DB_FILE_NAME_MAX, nullptr, &n, &unused)) return false;
  text_keep(&kept->name, row.name ? row.name : "", row.name ? std::strlen(row.name) : 0);
  char* const name = kept->name;
  char* texts[COUNT];
  for (std::size_t i = 0; i < COUNT; ++i) {
    char* DB_DEF::* m = DB_TEXTS[i];
    if (!same[i]) text_keep(&(kept->*m), row.*m ? row.*m : "", lengths[i]);
    texts[i] = kept->*m;
  }
  // The row's other members (its change count with them), its texts the
  // copy's own.
  *kept = row;
  kept->name = name;
  for (std::size_t i = 0; i < COUNT; ++i) kept->*DB_TEXTS[i] = texts[i];
  kept->file_name[std::min(n, std::min(sizeof kept->file_name - 1, static_cast<std::size_t>(FM_PATH_ROOM)))] = 0;
  return true;
}

void db_path_split(const char* name, char* server, const char** rest) {
  if (!name || name[0] != '(') {
    text_put(server, FM_PATH_ROOM, SERVER_DEFAULT);
    *rest = name ? name : "";
    return;
  }
  const char* close = std::strchr(name, ')');
  if (!close) {
    server[0] = 0;
    *rest = name + std::strlen(name);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(close - name - 1);
  std::snprintf(server, FM_PATH_ROOM, "%.*s", static_cast<int>(n < FM_PATH_ROOM - 1 ? n : FM_PATH_ROOM - 1),
                name + 1);
  *rest = close + 1;
}

void db_file_path(const char* name, char* path, int32_t* file_part, char* database, int) {
  char buf[FM_PATH_ROOM];
  text_put(buf, sizeof buf, name ? name : "", 260);
  // A name without a reference translates to itself.
  const std::size_t len = std::strlen(buf);
  if (std::memchr(buf, '%', len) || std::memchr(buf, '$', len))
    lognames_translate(buf, FM_PATH_ROOM - 1, static_cast<int32_t>(len), 0, nullptr, 0);
  const char* rest = nullptr;
  db_path_split(buf, database, &rest);
  text_put(path, FM_PATH_ROOM, buf);
  if (file_part) *file_part = static_cast<int32_t>(rest - buf);
}

int32_t db_server_index(const SERVER_DEF* row) {
  if (!row) return -1;
  SERVER_TABLE& t = server_table();
  for (uint32_t i = 0; i < t.count(); ++i)
    if (&t[i] == row) return static_cast<int32_t>(i);
  // A server of a context's own list shares the link of the configured
  // server of its name.
  const SERVER_DEF* same = row->name ? t.find(row->name) : nullptr;
  for (uint32_t i = 0; same && i < t.count(); ++i)
    if (&t[i] == same) return static_cast<int32_t>(i);
  return -1;
}

int32_t db_server_resolve(FM_CTX& ctx, const char* name, DB_DEF* db, SERVER_DEF** row, int32_t* row_index,
                          char* path) {
  static_assert(sizeof ctx.server_name == FM_PATH_ROOM && sizeof ctx.server_full == FM_PATH_ROOM &&
                sizeof ctx.server_part == FM_PATH_ROOM);
  // A name naming no logical name splits as it did last (its translation
  // cannot have changed); one within the room the split cuts it to is kept.
  const char* text = name ? name : "";
  const std::size_t n = strnlen(text, FM_PATH_ROOM);
  const bool plain = n < 260 && !std::memchr(text, '%', n) && !std::memchr(text, '$', n);
  const bool same = plain && ctx.server_name[0] && std::memcmp(ctx.server_name, text, n + 1) == 0;
  if (!same) {
    db_file_path(name, ctx.server_full, &ctx.server_rest, ctx.server_part, 0);
    if (plain)
      std::memcpy(ctx.server_name, text, n + 1);
    else
      ctx.server_name[0] = 0;
  }
  const char* full = ctx.server_full;
  const char* server = ctx.server_part;
  text_put(path, FM_PATH_ROOM, full + ctx.server_rest);
  if (db) {
    const bool named = db->server && db->server[0];
    // The copy's own text is kept when it reads the same or holds the new one.
    // The copy still reads as its row (its change count kept) while its
    // server is the one a name without a server gives it: the row's, else
    // the default one.
    if (!(std::strcmp(server, SERVER_DEFAULT) == 0 && named)) {
      bool changed = true;
      if (db->server)
        changed = text_keep(&db->server, server, std::strlen(server));
      else
        sect_text_set(&db->server, server);
      if (changed && (named || std::strcmp(server, SERVER_DEFAULT) != 0)) db->stamp = 0;
    }
  }
  const char* wanted = db && db->server ? db->server : server;
  ENV_RECORD* env = env_of();
  const uint64_t changes = server_rows_changes();
  SERVER_DEF* found = nullptr;
  int32_t index = 0xFF;
  // The row found last, while no server row changed and the text and
  // settings record are the same.
  if (ctx.server_found && ctx.server_env == env && ctx.server_changes == changes && ctx.server_wanted == wanted) {
    found = ctx.server_found;
    index = ctx.server_index;
  } else {
    ctx.server_found = nullptr;
    found = env ? env->find_server(wanted) : nullptr;
    if (!found && !env) found = server_lookup(nullptr, wanted);
    if (!found || !wanted[0]) return 1001;
    SERVER_TABLE& table = server_table();
    for (uint32_t i = 0; i < table.count() && i < 0xFF; ++i)
      if (&table[i] == found) index = static_cast<int32_t>(i);
    // A row of the context's own list: the configured server of its name.
    if (index == 0xFF) {
      const int32_t named = db_server_index(found);
      if (named >= 0 && named < 0xFF) index = named;
    }
    ctx.server_found = found;
    ctx.server_index = index;
    ctx.server_env = env;
    ctx.server_changes = changes;
    ctx.server_wanted.assign(wanted);
  }
  const int32_t r = server_logon(ctx, found);
  if (r != 0) return r;
  if (row) *row = found;
  if (row_index) *row_index = index;
  return 0;
}

int32_t db_server_type(FM_CTX& ctx, const char* database, SERVER_DEF** row) {
  if (row) *row = nullptr;
  ENV_RECORD* env = env_of();
  DB_DEF* db = env ? db_find(env, database) : nullptr;
  if (!db) return 0;
  SERVER_DEF* s = env->find_server(db->server && db->server[0] ? db->server : SERVER_DEFAULT);
  (void)ctx;
  if (!s) return 0;
  if (row) *row = s;
  return s->comm;
}

// ---- log-ons ----

int32_t fm_logon_ask(FM_CTX& ctx, DB_DEF* db) {
  if (fm_background_mode()) return 56;
  const FM_SCREENS_SERVICES& s = fm_screens_services();
  char user[LOGIN_ROOM] = {};
  char password[LOGIN_ROOM] = {};
  std::snprintf(user, sizeof user, "%s", db->user ? db->user : "");
  std::snprintf(password, sizeof password, "%s", db->password ? db->password : "");
  const int ok = s.db_login_dialog && s.db_login_dialog(ctx.owner, user, LOGIN_ROOM, password, LOGIN_ROOM,
                                                        db->name ? db->name : "", db->server ? db->server : "");
  int32_t r = 63;
  if (ok) {
    user[LOGIN_ROOM - 1] = password[LOGIN_ROOM - 1] = 0;
    if (ENV_RECORD* env = env_of()) db_set_login(env, db->name, user, password);
    sect_text_set(&db->user, user);
    sect_text_set(&db->password, password);
    db->stamp = 0;
    r = 0;
  }
  // The typed password does not stay on the stack.
  volatile char* p = password;
  for (int32_t i = 0; i < LOGIN_ROOM; ++i) p[i] = 0;
  return r;
}

// ---- the DBMS error text ----

int32_t dbms_error_text(FM_CTX& ctx, const char* database, char* text512, int32_t* native, int32_t option) {
  std::memset(text512, ' ', DSRC_TEXT_ROOM);
  text512[DSRC_TEXT_ROOM - 1] = 0;
  text512[0] = 0;
  if (native) *native = 0;
  DSRC_DEF scratch{};
  const int32_t dlen = database ? static_cast<int32_t>(strnlen(database, NAME_ROOM - 1)) : 0;
  dsrc_def_text_set(database, dlen, &scratch, 0, DSRC_TEXT_DATABASE);
  int found = 0;
  if (ENV_RECORD* env = env_of()) scratch.dbms = static_cast<uint8_t>(db_kind_by_name(env, database, &found));
  DB_DEF db{};
  int32_t r = db_def_for_source(ctx, &scratch, &db, 0);
  char path[FM_PATH_ROOM];
  SERVER_DEF* row = nullptr;
  if (r == 0) r = db_server_resolve(ctx, database, &db, &row, nullptr, path);
  const bool remote = r == 0 && row && row->comm != 0;
  // A remote database's server knows its DBMS's last error.
  if (remote) {
    r = remote_error_text(ctx, db_server_index(row), database, option, text512, DSRC_TEXT_ROOM);
  }
  if (r == 0 && !remote) r = dbms_start(ctx, scratch.dbms);
  if (r == 0 && !remote) {
    DB_GATEWAY* g = dbms_object(ctx, scratch.dbms);
    const DBMS_ENTRY* e = dbms_entry(scratch.dbms);
    r = fm_logon_loop(ctx, &db, [&]() -> int32_t {
      if (dbms_is_b(e)) {
        const DB_GATEWAY_B* b = gw_slots_b(g);
        if (!b->error_text) return 11;
        const char* t = b->error_text(g, &scratch, native, option);
        std::snprintf(text512, DSRC_TEXT_ROOM, "%s", t ? t : "");
        return 0;
      }
      const DB_GATEWAY_A* a = gw_slots_a(g);
      if (!a->error_text) return 11;
      return a->error_text(g, &db, text512, option, native);
    });
  }
  text512[DSRC_TEXT_ROOM - 1] = 0;
  for (int32_t n = static_cast<int32_t>(std::strlen(text512)); n > 0 && text512[n - 1] == ' ';) text512[--n] = 0;
  db_entry_free(&db);
  dsrc_def_free(&scratch, 0);
  if (r != 0 && !t_reporting) fm_error_report(ctx, database, r, nullptr);
  return r;
}

// ---- the error report ----

int32_t fm_error_message(int32_t code, bool* star, bool* fatal) {
  *star = false;
  *fatal = false;
  for (const ERROR_ROW& row : ERRORS) {
    if (row.code != code) continue;
    *star = row.star;
    *fatal = code == 1008 || code == 1010;
    return row.message;
  }
  *fatal = true;
  return 21;
}

std::string fm_lock_holder_text(FM_CTX& ctx, const char* name, int32_t code, const DSRC_DEF* def) {
  bool star = false, fatal = false;
  const int32_t message = fm_error_message(code, &star, &fatal);
  const FM_SERVICES& s = fm_services();
  std::string keep;
  std::string shown = trimmed(name, keep);
  if (def && dsrc_def_option_yes(def, "TMP")) {
    char own[DSRC_TEXT_ROOM + 1];
    if (s.app_dsrc_name(ctx.owner, def->number, own, sizeof own) > 0) shown = trimmed(own, keep);
  }
  if (message == 34 || message == 55 || message == 53 || message == 20) {
    const ENV_RECORD* env = env_of();
    const int32_t terminal = ctx.lock_holder_terminal;
    if (env && env->k.special_quarn_lock_display_terminal && terminal) {
      char text[DSRC_TEXT_ROOM + 64];
      std::snprintf(text, sizeof text, "%s locked by terminal number %d", shown.c_str(), static_cast<int>(terminal));
      shown = text;
    }
  }
  return shown;
}

void fm_error_report(FM_CTX& ctx, const char* name, int32_t code, const DSRC_DEF* def) {
  fm_error_report_as(ctx, fm_lock_holder_text(ctx, name, code, def).c_str(), code, def);
}

namespace {

// The DBMS's own text of its last error on the database of a definition
// (empty when it has none).
std::string dbms_own_text(FM_CTX& ctx, const DSRC_DEF* def) {
  char name[NAME_ROOM];
  int32_t len = 0;
  dsrc_def_text_cbuf(ctx.text_scratch.text, def, 0, DSRC_TEXT_DATABASE, &len);
  if (len > NAME_ROOM - 1) len = NAME_ROOM - 1;
  std::memcpy(name, ctx.text_scratch.text, static_cast<std::size_t>(len));
  name[len] = 0;
  char text[DSRC_TEXT_ROOM + 1] = {};
  int32_t native = 0;
  ++t_reporting;
  const int32_t r = dbms_error_text(ctx, name, text, &native, 1);
  --t_reporting;
  return r == 0 ? std::string(text) : std::string();
}

}  // namespace

namespace {
// waiting: a lock conflict still waited for (background: to the log only);
// tail: added to the line, which in background mode is the run's failure.
void error_report(FM_CTX& ctx, const char* holder, int32_t code, const DSRC_DEF* def, bool waiting,
                  const char* tail = nullptr);
}  // namespace

void fm_error_report_as(FM_CTX& ctx, const char* holder, int32_t code, const DSRC_DEF* def) {
  error_report(ctx, holder, code, def, false);
}

void fm_lock_wait_report(FM_CTX& ctx, const char* name, int32_t code, const DSRC_DEF* def) {
  error_report(ctx, fm_lock_holder_text(ctx, name, code, def).c_str(), code, def, true);
}

void fm_lock_gave_up_report(FM_CTX& ctx, const char* name, int32_t code, const DSRC_DEF* def, int32_t seconds) {
  const std::string tail = " (waited " + std::to_string(seconds) + " s, RetryOperationTime)";
  error_report(ctx, fm_lock_holder_text(ctx, name, code, def).c_str(), code, def, false, tail.c_str());
}

namespace {

void error_report(FM_CTX& ctx, const char* holder, int32_t code, const DSRC_DEF* def, bool waiting, const char* tail) {
  bool star = false, fatal = false;
  const int32_t message = fm_error_message(code, &star, &fatal);
  const std::string shown = holder ? holder : "";
  bool for_log = false;
  if (fm_background_mode() && (code == 1 || code == 18 || code == 20)) {
    if (ctx.done)
      ctx.done = 0;
    else
      for_log = true;
    // A conflict still waited for is not the run's failure; one given up
    // on is.
    if (waiting) for_log = true;
    if (tail) for_log = false;
  }
  if (message == 237 || message == 209) {
    show(ctx, message, nullptr, for_log);
  } else {
    // The table's name after the text, and in the background (where no
    // dialog asks the DBMS) the database's own text of an error the DBMS
    // itself gave (a lock or a missing record has none of its own).
    std::string line = shown.empty() ? shown : " " + shown;
    const bool own_error = code == 2 || code == 9 || code == 29 || code == 42 || code == 62;
    if (own_error && fm_background_mode() && def && !t_reporting) {
      const std::string own = dbms_own_text(ctx, def);
      if (!own.empty()) line += ": " + own;
    }
    if (tail) line += tail;
    show(ctx, message, line.c_str(), for_log);
  }
  if (star && def && !dbms_is_b(dbms_entry(def->dbms)) && fm_screens_services().error_dialog_on &&
      fm_screens_services().error_dialog_on(ctx.owner))
    fm_error_dialog(ctx, def, 0);
  if (fatal) {
    ctx.error_words[0] = code == 1008 ? 0 : code;
    fm_error_fatal(ctx, 32000, def);
  }
}

}  // namespace

void fm_error_fatal(FM_CTX& ctx, int32_t code, const DSRC_DEF* def) {
  int32_t message = 1674;
  if (code == 28) message = 1679;
  if (code == 56) message = 1673;
  if (code == 4004) message = 1676;
  if (code == 4005) message = 1677;
  const bool always = code == 28 || code == 4004 || code == 4005;
  if (!(always || !def || dbms_is_b(dbms_entry(def->dbms)))) {
    fm_error_dialog(ctx, def, message);
    return;
  }
  // Without a source (the commit of a deferred change list that failed
  // reports none) no DBMS dialog can say more: the engine ends too.
  // Background: the log line and the end of the process, or of the failing
  // session only; interactive: the message, the engine clean-up, exit 100.
  abnormal_termination_msg(calling_win(), message, ctx.error_words[0]);
}

void fm_error_dialog(FM_CTX& ctx, const DSRC_DEF* def, int32_t message) {
  char dbms_text[DSRC_TEXT_ROOM + 1] = {};
  if (def) {
    char name[NAME_ROOM];
    int32_t len = 0;
    dsrc_def_text_cbuf(ctx.text_scratch.text, def, 0, DSRC_TEXT_DATABASE, &len);
    if (len > NAME_ROOM - 1) len = NAME_ROOM - 1;
    std::memcpy(name, ctx.text_scratch.text, static_cast<std::size_t>(len));
    name[len] = 0;
    int32_t native = 0;
    ++t_reporting;
    dbms_error_text(ctx, name, dbms_text, &native, 1);
    --t_reporting;
  }
  const FM_SERVICES& s = fm_services();
  if (s.is_app_server(ctx.owner)) {
    fm_server_services().server_output(ctx.owner, dbms_text);
    return;
  }
  if (fm_background_mode()) return;
  char text[256] = {};
  if (message) const_text_get(message, text, static_cast<int>(sizeof text) - 1);
  const FM_SCREENS_SERVICES& sc = fm_screens_services();
  if (sc.dbms_error_dialog) sc.dbms_error_dialog(ctx.owner, message ? text : nullptr, dbms_text);
  if (message) {
    fm_monitor_services().close();
    fatal_end_shown(calling_win(), FATAL_MSG_EXIT_CODE);
  }
}
