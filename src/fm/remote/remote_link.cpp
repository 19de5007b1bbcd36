// Remote data servers: gateway table, links, exchange, log-on and timers.
#include "fm/remote/remote_link.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/core/byte_codec.h"
#include "base/core/critsec.h"
#include "base/core/fatal.h"
#include "base/core/init_counter.h"
#include "base/text/char_tables.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_ctx.h"
#include "fm/fm_services.h"
#include "fm/gw/driver_locate.h"
#include "platform/clock.h"
#include "settings/db_sections.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/lognames.h"
#include "settings/sect_hooks.h"
#include "settings/srv_sections.h"
#include "settings/sys_sections.h"

namespace {

constexpr int32_t LOGIN_ROOM = 128;
// Credential questions one exchange answers before it gives up.
constexpr int32_t LOGIN_ROUNDS = 16;

REMOTE_CONFIG g_config;
REMOTE_SERVICES g_services;

// The link table: guards g_links itself, never a link's fields.
CRITSEC g_table_lock;
using LINKS = std::vector<std::shared_ptr<FM_SERVER_LINK>>;
LINKS* g_links = nullptr;

// The gateway table: the placeholders and what each loaded entry had at
// offsets 24 and 28 before the engine wrote there.
struct COMM_SLOT {
  COMM_ENTRY* entry = nullptr;
  bool loaded = false;
  int32_t saved_wait = 0;
  const char* saved_text = nullptr;
  COMM_SETTINGS settings;
};
COMM_ENTRY g_none{0, 0, COMM_NONE_NAME, nullptr, nullptr, 0, nullptr};
COMM_ENTRY g_unknown{0, 0, COMM_UNKNOWN_NAME, nullptr, nullptr, 0, nullptr};
COMM_SLOT g_comm[COMM_TYPES];
bool g_comm_built = false;
const char g_empty_text[1] = {0};
CRITSEC g_comm_lock;

uint32_t now_ms() { return g_config.clock ? g_config.clock() : plat::tick_count(); }

// A timer of the links: a period on the links' clock and the event hook
// that runs its pass.
// Re-armed by the exchanges of any thread.
struct HOOK_TIMER {
  REMOTE_HOOK_FN hook;
  std::atomic<uint32_t> at{0};
  std::atomic<uint32_t> period{0};
  std::atomic<bool> armed{false};

  void rearm() {
    at = now_ms() + period.load();
    armed = true;
  }
  void start(uint32_t period_ms) {
    period = period_ms;
    rearm();
    g_services.event_hook_add(hook);
  }
  void stop() {
    if (armed.exchange(false)) g_services.event_hook_remove(hook);
  }
  // Due in the wrapping tick count.
  bool due() const { return armed && static_cast<int32_t>(now_ms() - at.load()) >= 0; }
};

HOOK_TIMER g_idle{db_idle_check};
HOOK_TIMER g_keepalive{remote_keepalive_check};

void keepalive_rearm() {
  if (g_config.keepalive_seconds <= 0) return;
  g_keepalive.period = static_cast<uint32_t>(g_config.keepalive_seconds) * 500u;
  g_keepalive.rearm();
}

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

void wipe(char* p, int32_t n) {
  volatile char* v = p;
  for (int32_t i = 0; i < n; ++i) v[i] = 0;
}

// The table, made for the configured servers on first use. Under the table lock.
LINKS& links() {
  if (!g_links) {
    g_links = new LINKS(server_table().count());
    for (auto& l : *g_links) l = std::make_shared<FM_SERVER_LINK>();
  }
  return *g_links;
}

// The links of the table as it is now (each kept while it is used).
LINKS links_now() {
  CS_GUARD guard(&g_table_lock);
  guard.enter();
  return g_links ? *g_links : LINKS();
}

// Takes the table away and wipes the log-ons of its links, each under its
// own lock; a request still running on one finishes first. disconnect:
// connections still open are closed.
void links_retire(bool disconnect);

const SERVER_DEF* server_row(int32_t server) {
  SERVER_TABLE& t = server_table();
  return server >= 0 && static_cast<uint32_t>(server) < t.count() ? &t[static_cast<uint32_t>(server)] : nullptr;
}

bool busy(const FM_SERVER_LINK& l) { return l.open_files != 0 || l.open_io != 0; }

// Runs fn(link, server index, row) under its lock for every connected link
// of a remote server. wait: a link in use by another thread is waited for;
// else it is passed over (it is not idle, and its exchange keeps it alive).
template <class FN>
void for_each_connected(bool wait, FN fn) {
  const LINKS all = links_now();
  for (std::size_t i = 0; i < all.size(); ++i) {
    FM_SERVER_LINK& l = *all[i];
    if (wait) critsec_enter(&l.lock);
    else if (!critsec_try_enter(&l.lock)) continue;
    const SERVER_DEF* row = server_row(static_cast<int32_t>(i));
    if (!l.retired && row && row->comm != 0 && l.connected) fn(l, static_cast<int32_t>(i), *row);
    critsec_leave(&l.lock);
  }
}

COMM_OPS* ops_of(int32_t type) {
  COMM_ENTRY* e = comm_entry(type);
  return e ? e->ops : nullptr;
}

int32_t exchange_on(FM_SERVER_LINK& link, FM_CTX* ctx, int32_t comm_type, int32_t server, int keep_error_words);
int32_t logon_on(FM_SERVER_LINK& link, FM_CTX& ctx, SERVER_DEF* row, int32_t server);

// Request 2 and disconnect; the link is marked not connected. Under its lock.
void link_logoff(FM_SERVER_LINK& l, int32_t server, bool mark) {
  const SERVER_DEF* row = server_row(server);
  COMM_OPS* ops = row ? ops_of(row->comm) : nullptr;
  if (ops) {
    l.msg.start(REQ_LOGOFF);
    exchange_on(l, nullptr, row->comm, server, 0);
    if (ops->disconnect) ops->disconnect(l.handle);
  }
  if (mark) {
    l.connected = 0;
    l.handle = 0;
  }
}

}  // namespace

// ---- configuration ----

REMOTE_CONFIG remote_config_set(const REMOTE_CONFIG& config) { return std::exchange(g_config, config); }

const REMOTE_CONFIG& remote_config() { return g_config; }

REMOTE_CONFIG remote_config_from_settings() {
  REMOTE_CONFIG c = g_config;
  char buf[32] = {};
  ini_lock();
  if (ini_read("QUARN_ENV", "KeepAliveInterval", buf, sizeof buf - 1) > 0) c.keepalive_seconds = std::atoi(buf);
  buf[0] = 0;
  if (ini_read("QUARN_ENV", "RemoteReplyLimit", buf, sizeof buf - 1) > 0) {
    const long v = std::atol(buf);
    if (v >= REMOTE_MSG_STEP && v <= (1L << 30)) c.reply_limit = static_cast<int32_t>(v);
  }
  ini_unlock();
  ENV_RECORD* env = env_current() ? env_current() : env_main();
  if (env) {
    c.connect_option = static_cast<int16_t>(env->setting_int(SET_TERMINAL));
    c.multi_user = static_cast<char>(env->k.multi_user);
  }
  return c;
}

REMOTE_SERVICES remote_services_set(const REMOTE_SERVICES& services) { return std::exchange(g_services, services); }

bool remote_request_reads_only(int16_t opcode) {
  switch (opcode) {
    case REQ_TABLE_INFO:
    case 10:  // close table
    case 11:  // define cursor
    case 12:  // release cursor
    case 13:  // open cursor
    case 14:  // fetch
    case 15:  // get again
    case 21:  // close cursor
    case REQ_TABLE_EXISTS:
    case REQ_IO_INFO:
    case REQ_IO_READ:
    case REQ_ERROR_TEXT:
    case 46:  // range or locate on a statement
    case REQ_KEEPALIVE:
    case 51:  // fetch with ranges
      return true;
    default:
      return false;
  }
}

// ---- the gateway table ----

void comm_table_build() {
  CS_GUARD guard(&g_comm_lock);
  guard.enter();
  if (g_comm_built) return;
  g_comm[0].entry = &g_none;
  bool any_loaded = false;
  for (int32_t type = 1; type < COMM_TYPES; ++type) {
    const uint8_t number = static_cast<uint8_t>(type + 1);
    auto* e = static_cast<COMM_ENTRY*>(DRIVER_LOCATE(DRIVER_COMM, &number));
    COMM_SLOT& s = g_comm[type];
    if (!e) {
      s.entry = &g_unknown;
      continue;
    }
    s.entry = e;
    s.loaded = true;
    any_loaded = true;
    s.settings.use_count = 1;
    s.settings.name = e->name ? e->name : "";
    s.saved_wait = e->wait_time;
    s.saved_text = e->text;
    ++e->use_count;
    e->text = g_empty_text;
  }
  g_comm_built = true;
  guard.leave();
  // The settings layer gives the loaded gateways their time-outs and options
  // (only loaded ones take them: without one there is nothing to apply).
  if (any_loaded) comms_section_apply();
}

void comm_table_free() {
  CS_GUARD guard(&g_comm_lock);
  guard.enter();
  for (COMM_SLOT& s : g_comm) {
    if (s.loaded && s.entry) {
      COMM_ENTRY* e = s.entry;
      if (e->initialised && e->use_count == 1 && e->ops && e->ops->terminate) e->ops->terminate();
      if (e->use_count == 1) e->initialised = 0;
      --e->use_count;
      e->wait_time = s.saved_wait;
      e->text = s.saved_text;
    }
    sect_text_free(&s.settings.options);
    s = COMM_SLOT{};
  }
  g_comm_built = false;
}

COMM_ENTRY* comm_entry(int32_t type) {
  if (type < 0 || type >= COMM_TYPES) return nullptr;
  if (type == 0) return &g_none;
  return g_comm[type].entry ? g_comm[type].entry : &g_unknown;
}

COMM_SETTINGS* comm_settings_slot(int slot) {
  if (slot < 1 || slot >= COMM_TYPES || !g_comm[slot].loaded) return nullptr;
  return &g_comm[slot].settings;
}

const char* comm_gateway_name(int32_t type) {
  COMM_ENTRY* e = comm_entry(type);
  return e && e->ops ? e->name : nullptr;
}

const char* comm_gateway_version(int32_t type) {
  COMM_ENTRY* e = comm_entry(type);
  return e && e->ops ? e->version : nullptr;
}

// ---- the server-link table ----

namespace {

void links_retire(bool disconnect) {
  LINKS old;
  {
    CS_GUARD guard(&g_table_lock);
    guard.enter();
    if (g_links) old.swap(*g_links);
    delete g_links;
    g_links = nullptr;
  }
  for (const auto& p : old) {
    FM_SERVER_LINK& l = *p;
    CS_GUARD hold(&l.lock);
    hold.enter();
    COMM_OPS* ops = disconnect && l.connected ? ops_of(l.comm) : nullptr;
    if (ops && ops->disconnect) ops->disconnect(l.handle);
    if (disconnect) {
      l.connected = 0;
      l.handle = 0;
    }
    l.retired = true;
    l.saved = false;
    wipe(l.user);
    wipe(l.password);
  }
}

}  // namespace

int32_t db_table_reset() {
  // The servers changed: connections of the old table are dropped (their
  // rows may be gone) rather than left open.
  links_retire(true);
  CS_GUARD guard(&g_table_lock);
  guard.enter();
  return static_cast<int32_t>(links().size());
}

void db_links_free() { links_retire(false); }

int32_t db_table_count() {
  CS_GUARD guard(&g_table_lock);
  guard.enter();
  return g_links ? static_cast<int32_t>(g_links->size()) : 0;
}

std::shared_ptr<FM_SERVER_LINK> db_link_ref(int32_t server) {
  CS_GUARD guard(&g_table_lock);
  guard.enter();
  LINKS& l = links();
  if (server < 0 || static_cast<std::size_t>(server) >= l.size()) return nullptr;
  return l[static_cast<std::size_t>(server)];
}

FM_SERVER_LINK* db_link(int32_t server) { return db_link_ref(server).get(); }


// ---- exchange ----

namespace {

// Answers a credentials question of the reply in the buffer with a new
// request (26, 38 or 42).
void answer_login(REMOTE_MSG& m, FM_CTX* ctx, int16_t status, int32_t server) {
  std::string first = m.get_ctext();
  std::string second = m.get_ctext();
  char user[LOGIN_ROOM] = {};
  char password[LOGIN_ROOM] = {};
  int ok = 0;
  GCTX* owner = ctx ? ctx->owner : nullptr;
  if (fm_background_mode()) {
    fm_services().msg_show(owner, REMOTE_LOGIN_IN_BACKGROUND_MSG, nullptr, true);
  } else {
    const FM_UI_CALLBACKS& ui = fm_ui_callbacks();
    const SERVER_DEF* row = server_row(server);
    const char* name = row && row->name ? row->name : "";
    if (status == STATUS_SERVER_LOGIN) {
      if (ui.credentials) ok = ui.credentials(owner, user, LOGIN_ROOM, password, LOGIN_ROOM, name);
    } else {
      // The database log-on shows what the server sent.
      std::snprintf(user, sizeof user, "%s", first.c_str());
      std::snprintf(password, sizeof password, "%s", second.c_str());
      if (ui.password_change) ok = ui.password_change(owner, user, LOGIN_ROOM, password, LOGIN_ROOM, name);
    }
  }
  wipe(first);
  wipe(second);
  user[LOGIN_ROOM - 1] = password[LOGIN_ROOM - 1] = 0;
  if (ok) {
    m.start(status == STATUS_SERVER_LOGIN ? REQ_SERVER_LOGIN : REQ_DB_LOGIN);
    m.put_ctext(user);
    m.put_ctext(password);
  } else {
    m.start(REQ_LOGIN_REFUSED);
    m.put_ctext("", 0);
    m.put_ctext("", 0);
  }
  wipe(password, LOGIN_ROOM);
}

// A status the data layer gives: a gateway's (below 1000), its own errors
// (1001-1010), the I/O files' (1501-1503), the lock file's (3001, 3002),
// the remote ones but the link's own results (a too-small buffer, a lost
// connection, which drive the exchange) and the dispatcher's final ones.
bool data_layer_status(int32_t s) {
  return (s >= 0 && s < 1000) || (s >= 1001 && s <= 1010) || (s >= 1501 && s <= 1503) || s == 3001 ||
         s == 3002 || (s >= 4001 && s <= 4009 && s != COMM_TOO_SMALL && s != COMM_LINK_LOST) ||
         (s >= 10001 && s <= 10003);
}

// Send, then receive with the buffer grown while the gateway asks for more.
int32_t send_receive(REMOTE_MSG& m, COMM_ENTRY* e, int32_t handle) {
  int32_t r = e->ops->send ? e->ops->send(handle, m.data(), 1) : COMM_NO_GATEWAY;
  if (r != 0) return r;
  const bool server_mode = g_config.multi_user == 'S';
  const int32_t old_wait = e->wait_time;
  if (server_mode) e->wait_time = g_config.keepalive_seconds;
  for (;;) {
    bytes::put_le32(m.data(), static_cast<uint32_t>(m.capacity()));
    r = e->ops->receive ? e->ops->receive(handle, m.data(), 1) : COMM_NO_GATEWAY;
    if (r != COMM_TOO_SMALL) break;
    const int32_t need = m.length();
    // A reply larger than the limit, or a length that cannot be a message,
    // fails the request.
    if (need < REMOTE_MSG_HEADER || need > g_config.reply_limit || need <= m.capacity()) {
      r = COMM_LINK_ERROR;
      break;
    }
    m.reserve(need + 1);
  }
  if (server_mode) e->wait_time = old_wait;
  return r;
}

int32_t exchange_on(FM_SERVER_LINK& l, FM_CTX* ctx, int32_t comm_type, int32_t server, int keep_error_words) {
  COMM_ENTRY* e = comm_entry(comm_type);
  if (!e || !e->ops) return COMM_NO_GATEWAY;
  // A link of a table that was reset: its server row may be gone.
  if (l.retired) return COMM_LINK_ERROR;
  FM_SERVER_LINK* link = &l;
  REMOTE_MSG& m = l.msg;
  bool retried = false;
  int32_t rounds = 0;
  for (;;) {
    // The receive writes over the request: a copy is kept for a resend.
    const int16_t opcode = m.opcode();
    const std::vector<uint8_t> request = remote_request_reads_only(opcode) ? m.save() : std::vector<uint8_t>();
    int32_t status = send_receive(m, e, link->handle);
    if (status == COMM_LINK_ERROR) {
      // A reply refused unread leaves the link out of step: it is closed.
      if (e->ops->disconnect) e->ops->disconnect(link->handle);
      link->connected = 0;
      link->handle = 0;
      return status;
    }
    if (status == 0) {
      if (!m.read_begin()) {
        status = COMM_LINK_ERROR;
      } else {
        const int16_t reply = m.status();
        if (reply == STATUS_SERVER_LOGIN || reply == STATUS_DB_LOGIN) {
          if (++rounds > LOGIN_ROUNDS) return COMM_LINK_ERROR;
          answer_login(m, ctx, reply, server);
          continue;
        }
        const int32_t native1 = m.get_i32();
        const int32_t native2 = m.get_i32();
        status = m.get_i32();
        // A reply is marked 0 (or asks one of the two questions above); its
        // status is one the data layer gives, never a result of the link
        // itself (a too-small buffer, a lost connection), which would drive
        // this exchange.
        if (m.failed() || reply != 0 || !data_layer_status(status)) {
          status = COMM_LINK_ERROR;
        } else {
          if (keep_error_words && ctx) {
            ctx->error_words[0] = native1;
            ctx->error_words[1] = native2;
          }
          link->last_use = now_ms();
          if (g_config.multi_user == 'M' && server_table().count() == 1) keepalive_rearm();
        }
      }
    }
    if (status != COMM_LINK_LOST) return status;
    // A lost connection: a read is sent once more on a new connection; a
    // change whose reply was lost may have been applied and is not repeated.
    if (opcode == REQ_LOGON || opcode == REQ_LOGOFF) return status;
    // Either way the dead connection goes: the next request logs on anew.
    if (e->ops->disconnect) e->ops->disconnect(link->handle);
    link->connected = 0;
    link->handle = 0;
    if (retried || busy(*link) || !remote_request_reads_only(opcode)) return COMM_LINK_ERROR;
    retried = true;
    SERVER_DEF* row = const_cast<SERVER_DEF*>(server_row(server));
    if (!row || !ctx) return COMM_LINK_ERROR;
    const int32_t r = logon_on(l, *ctx, row, server);
    if (r != 0) return r;
    m.restore(request);
  }
}

}  // namespace

int32_t fm_remote_exchange(FM_CTX* ctx, int32_t comm_type, int32_t server, int keep_error_words) {
  const std::shared_ptr<FM_SERVER_LINK> link = db_link_ref(server);
  if (!link) return COMM_NO_GATEWAY;
  return exchange_on(*link, ctx, comm_type, server, keep_error_words);
}

REMOTE_CALL::REMOTE_CALL(int32_t server, int16_t opcode) : server_(server), link_(db_link_ref(server)) {
  if (link_) critsec_enter(&link_->lock);
  msg().start(opcode);
}

REMOTE_CALL::~REMOTE_CALL() {
  if (link_) critsec_leave(&link_->lock);
}

int32_t REMOTE_CALL::exchange(FM_CTX* ctx, int keep_error_words) {
  SERVER_DEF* row = const_cast<SERVER_DEF*>(server_row(server_));
  if (!row || !link_ || row->comm == 0) return COMM_NO_GATEWAY;
  if (link_->retired) return COMM_LINK_ERROR;
  if (!link_->connected) {
    // A link closed since (idle, by name, lost) is logged on again first.
    if (!ctx) return COMM_NO_GATEWAY;
    const std::vector<uint8_t> request = link_->msg.save();
    const int32_t r = logon_on(*link_, *ctx, row, server_);
    if (r != 0) return r;
    link_->msg.restore(request);
  }
  return exchange_on(*link_, ctx, row->comm, server_, keep_error_words);
}

REMOTE_HOLD::REMOTE_HOLD(int32_t server) : link_(db_link_ref(server)) {
  if (link_) critsec_enter(&link_->lock);
}

REMOTE_HOLD::~REMOTE_HOLD() {
  if (link_) critsec_leave(&link_->lock);
}

// ---- log-on ----

namespace {

// A text of a database row with logical names expanded.
std::string expanded(const char* text) {
  char buf[262];
  std::snprintf(buf, sizeof buf, "%s", text ? text : "");
  lognames_translate(buf, 261, static_cast<int32_t>(std::strlen(buf)), 0, nullptr, 0);
  return buf;
}

bool serves(const DB_DEF& db, const SERVER_DEF& row) {
  const char* s = db.server && db.server[0] ? db.server : SERVER_DEFAULT;
  const char* name = row.name ? row.name : "";
  const int32_t a = static_cast<int32_t>(std::strlen(s));
  const int32_t b = static_cast<int32_t>(std::strlen(name));
  return text_same_nocase(s, a, name, b);
}

// Request 1 with the databases the server serves.
void build_logon(REMOTE_MSG& m, const SERVER_DEF& row) {
  m.start(REQ_LOGON);
  m.put_byte(static_cast<uint8_t>(g_config.engine_mode));
  m.put_i32(g_config.keepalive_seconds);
  const DB_TABLE& dbs = db_table();
  int32_t count = 0;
  for (uint32_t i = 0; i < dbs.count(); ++i)
    if (serves(dbs[i], row)) ++count;
  m.put_i32(count);
  for (uint32_t i = 0; i < dbs.count(); ++i) {
    const DB_DEF& d = dbs[i];
    if (!serves(d, row)) continue;
    m.put_text(d.name);
    m.put_byte(d.dbms);
    for (const char* t : {d.text_a, d.server, d.text_b, d.text_c, d.location}) m.put_text(expanded(t).c_str());
    std::string user = expanded(d.user);
    if (user.find_first_not_of(' ') == std::string::npos) user.clear();
    m.put_text(user.c_str());
    std::string password = expanded(d.password);
    m.put_text(password.c_str());
    wipe(password);
    m.put_text(expanded(d.text_d).c_str());
    m.put_text(d.options);
    m.put_i32(static_cast<int32_t>(d.flags));
    m.put_text(expanded(d.file_name).c_str());
    m.put_text(expanded(d.sql_text_a).c_str());
    m.put_text(expanded(d.sql_text_b).c_str());
    m.put_i32(d.sql_number);
  }
}

int32_t gateway_init(COMM_ENTRY* e) {
  CS_GUARD guard(&g_comm_lock);
  guard.enter();
  if (e->initialised) return 0;
  const int32_t r = e->ops->init ? e->ops->init() : 0;
  if (r == 0) e->initialised = 1;
  return r;
}

}  // namespace

int32_t server_logon(FM_CTX& ctx, SERVER_DEF* row) {
  // Written only when it changes: contexts of other threads read the row.
  if (row->comm != 0 && row->address && std::strcmp(row->address, "NONE") == 0) {
    row->comm = 0;
    server_row_written();
  }
  if (row->comm == 0) return 0;
  const int32_t server = db_server_index(row);
  if (server < 0) return COMM_NO_GATEWAY;
  const std::shared_ptr<FM_SERVER_LINK> link = db_link_ref(server);
  if (!link) return COMM_NO_GATEWAY;
  CS_GUARD hold(&link->lock);
  hold.enter();
  return logon_on(*link, ctx, row, server);
}

namespace {

// The log-on of a remote row through its link; under the link's lock.
int32_t logon_on(FM_SERVER_LINK& l, FM_CTX& ctx, SERVER_DEF* row, int32_t server) {
  COMM_ENTRY* e = comm_entry(row->comm);
  if (!e || !e->ops) return COMM_NO_GATEWAY;
  if (l.retired) return COMM_LINK_ERROR;
  if (l.connected) return 0;
  int32_t r = gateway_init(e);
  if (r != 0) return r;
  FM_SERVER_LINK* link = &l;
  bool default_without_login = false;
  {
    link->msg.reserve(REMOTE_MSG_STEP);
    char user[LOGIN_ROOM] = {};
    char password[LOGIN_ROOM] = {};
    if (link->saved) {
      std::snprintf(user, sizeof user, "%s", link->user.c_str());
      std::snprintf(password, sizeof password, "%s", link->password.c_str());
    } else {
      std::snprintf(password, sizeof password, "%s", row->password ? row->password : "");
      lognames_translate_forced(password, LOGIN_ROOM - 1, static_cast<int32_t>(std::strlen(password)), 0);
      if (std::strspn(password, " ") != std::strlen(password)) {
        std::snprintf(user, sizeof user, "%s", row->user ? row->user : "");
        lognames_translate_forced(user, LOGIN_ROOM - 1, static_cast<int32_t>(std::strlen(user)), 0);
      } else if (row->name && std::strcmp(row->name, SERVER_DEFAULT) == 0) {
        default_without_login = true;
      } else {
        const FM_UI_CALLBACKS& ui = fm_ui_callbacks();
        const int ok = !fm_background_mode() && ui.credentials &&
                       ui.credentials(ctx.owner, user, LOGIN_ROOM, password, LOGIN_ROOM, row->name);
        if (!ok) {
          wipe(password, LOGIN_ROOM);
          return 63;
        }
        user[LOGIN_ROOM - 1] = password[LOGIN_ROOM - 1] = 0;
      }
    }
    if (!default_without_login) {
      int32_t handle = 0;
      r = e->ops->connect ? e->ops->connect(row->address, &handle, user, password, g_config.connect_option)
                          : COMM_NO_GATEWAY;
      if (r != 0 && row->alternate && row->alternate[0]) {
        const SERVER_DEF* alt = server_lookup(nullptr, row->alternate);
        if (alt && alt->address)
          r = e->ops->connect(alt->address, &handle, user, password, g_config.connect_option);
      }
      if (r == 0) {
        link->handle = handle;
        link->comm = row->comm;
        link->connected = 1;
        build_logon(link->msg, *row);
        r = exchange_on(*link, &ctx, row->comm, server, 1);
        if (r == 0) {
          if (!link->saved) {
            link->user = user;
            link->password = password;
            link->saved = true;
          }
          link->last_use = now_ms();
        } else {
          if (e->ops->disconnect) e->ops->disconnect(handle);
          link->connected = 0;
          link->handle = 0;
        }
      }
    }
    wipe(password, LOGIN_ROOM);
  }
  if (default_without_login) {
    abnormal_termination(SERVER_DEFAULT_MANDATORY_TEXT, 0, 0);
    return 63;
  }
  return r;
}

}  // namespace

void db_links_close_all() {
  for_each_connected(true, [](FM_SERVER_LINK& l, int32_t server, const SERVER_DEF&) {
    if (l.handle) link_logoff(l, server, false);
  });
}

int32_t db_link_close(const char* server_name) {
  if (!server_name) return 0;
  SERVER_TABLE& t = server_table();
  int32_t server = -1;
  for (uint32_t i = 0; i < t.count(); ++i)
    if (t[i].name && std::strcmp(t[i].name, server_name) == 0) server = static_cast<int32_t>(i);
  if (server < 0) return 0;
  const std::shared_ptr<FM_SERVER_LINK> l = db_link_ref(server);
  if (!l) return 0;
  CS_GUARD hold(&l->lock);
  hold.enter();
  if (l->retired || !l->connected || busy(*l)) return 0;
  link_logoff(*l, server, true);
  return 1;
}

// ---- timers ----

void db_idle_timer_start() {
  {
    CS_GUARD guard(&g_table_lock);
    guard.enter();
    if (links().empty()) return;
  }
  g_idle.start(IDLE_TIMER_MS);
}

void db_idle_timer_stop() { g_idle.stop(); }

void db_idle_check() {
  if (!g_idle.due()) return;
  const uint32_t now = now_ms();
  for_each_connected(false, [now](FM_SERVER_LINK& l, int32_t server, const SERVER_DEF& row) {
    if (row.number > 0 && !busy(l) && now - l.last_use > static_cast<uint32_t>(row.number) * 60000u)
      link_logoff(l, server, true);
  });
  g_idle.rearm();
}

void remote_keepalive_start() {
  if (g_config.keepalive_seconds <= 0) return;
  g_keepalive.start(static_cast<uint32_t>(g_config.keepalive_seconds) * 500u);
}

void remote_keepalive_stop() { g_keepalive.stop(); }

void remote_keepalive_check() {
  if (!g_keepalive.due()) return;
  for_each_connected(false, [](FM_SERVER_LINK& l, int32_t server, const SERVER_DEF& row) {
    l.msg.start(REQ_KEEPALIVE);
    exchange_on(l, nullptr, row.comm, server, 0);
  });
  keepalive_rearm();
}
