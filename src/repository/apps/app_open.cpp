// Repositories acquired and released; applications opened and closed.
#include "repository/apps/app_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/core/fatal.h"
#include "base/core/byte_codec.h"
#include "base/hooks/flwmtr.h"
#include "base/text/char_tables.h"
#include "fm/ctx/dbms_start.h"
#include "fm/ctx/fm_ctx.h"
#include "props/model/model.h"
#include "repository/const_file.h"
#include "settings/color_table.h"
#include "settings/env_record.h"
#include "settings/font_table.h"
#include "settings/kbdmap.h"
#include "settings/lognames.h"
#include "settings/users/usr_rights.h"

namespace {

enum : int32_t {
  ERR_CIPHER = 193,
  ERR_FLAT_MISSING = 2267,
  ERR_OPEN = 175,
  ERR_FLAT_OPEN = 2269,
  ERR_VERSION = 182,
  ERR_LOGIN = 185
};
constexpr int32_t KTF_MISSING_TABLE = 61;

CTL_APP* current(APP_CTX& ctx) { return ctl_vec().get_app(ctx.stack.top()); }

}  // namespace

void app_components_close(APP_CTX& ctx, CTL_APP* app) {
  CTL_VEC& v = ctl_vec();
  auto close = [&](QUARN_COMP* q) {
    const int32_t c = q->app_index();
    if (c < 0 || !v.get_app(c)) return;
    ctx.stack.push(c);
    app_close(ctx, 1);
    if (v.get_app(c)->open_count == 0) {
      v.close_current(ctx.stack);
      q->set_app_index(-1);
    }
    ctx.stack.pop();
  };
  for (int32_t p = 0; p < app->comp_count(); ++p) close(app->comp_at(p));
  for (QUARN_COMP* q : app->dynamic) close(q);
}

namespace {

void open_refused_log(int e, bool flat) {
  const std::string text = std::string("The CTLfile could not be opened. ") + const_msg_str(e);
  flwmtr_engine_log(nullptr, 90, text.c_str(), e);
  if (flat) flwmtr_error(nullptr, "%s", text.c_str());
}

int open_fail(APP_CTX& ctx, int e, int32_t idx) {
  CTL_APP* app = ctl_vec().get_app(idx);
  const bool flat = app->sec.flat();
  app->sec.ctl->close();
  if (idx == 0 && app->open_count == 0) ctl_vec().close_current(ctx.stack);
  ctl_vec().ensure_main();
  ctx.db_open_flag = ctx.db_open_saved;
  open_refused_log(e, flat);
  return e;
}

// ---- the context's rights blocks of the applications it holds ----
// (callers hold the table lock; a component cycle is refused at its open,
// the depth bound only guards the walks)

int login_of(APP_CTX& ctx, CTL_APP* app) { return !ctx.app_login || ctx.app_login(&ctx, app); }

// The context's rights block of slot s dropped (s made current meanwhile).
void rights_block_drop(APP_CTX& ctx, int32_t s) {
  if (!ctx.security) return;
  ctx.stack.push(s);
  rights_app_close(*ctx.security);
  ctx.stack.pop();
}

// One hold of slot s given back; the last drops the block.
void rights_hold_end(APP_CTX& ctx, int32_t s) {
  int32_t& h = ctx.rights_holds[s];
  if (h > 0) --h;
  if (h == 0) rights_block_drop(ctx, s);
}

// The open application s joined by the context, with the applications of
// its loaded components: the first hold of each logs the context's user
// in (its rights block loaded). The login's answer for s itself: with
// refuse_denied a refusal holds nothing.
int rights_join(APP_CTX& ctx, int32_t s, bool refuse_denied, int32_t depth) {
  CTL_VEC& v = ctl_vec();
  CTL_APP* app = v.get_app(s);
  if (!app || depth >= CTL_VEC::SLOTS) return 1;
  int allowed = 1;
  if (ctx.rights_holds[s] == 0) {
    ctx.stack.push(s);
    allowed = login_of(ctx, app);
    ctx.stack.pop();
    if (!allowed && refuse_denied) return 0;
  }
  ++ctx.rights_holds[s];
  for (int32_t p = 0; p < app->comp_count(); ++p) {
    const int32_t c = app->comp_at(p)->app_index();
    if (c >= 0 && v.get_app(c)) rights_join(ctx, c, false, depth + 1);
  }
  return allowed;
}

// The inverse of rights_join, for a close that leaves the application open.
void rights_leave(APP_CTX& ctx, int32_t s, int32_t depth) {
  CTL_VEC& v = ctl_vec();
  CTL_APP* app = v.get_app(s);
  if (!app || depth >= CTL_VEC::SLOTS) return;
  for (int32_t p = app->comp_count() - 1; p >= 0; --p) {
    const int32_t c = app->comp_at(p)->app_index();
    if (c >= 0 && v.get_app(c)) rights_leave(ctx, c, depth + 1);
  }
  rights_hold_end(ctx, s);
}

}  // namespace

namespace {

constexpr int32_t ERR_NEW_WRITE = 191;
constexpr int32_t DB_OPEN_TABLE = 89;  // 'Y': a control file on a table DBMS is being opened
constexpr int32_t MENU_KIND_AT = 44;   // the kind word of a menu header
constexpr int32_t APP_REC_NAME_AT = 10;
constexpr int32_t APP_REC_NAME_LEN = 30;
constexpr int32_t APP_REC_WORD92_AT = 92;
constexpr int32_t APP_HDR_START_AT = 2941;

void cursor(int on) {
  if (apps_window_services().wait_cursor) apps_window_services().wait_cursor(on);
}

// Numbers the items of a menu depth first from *next.
void menu_number_entries(MENU* m, int32_t* next) {
  for (int32_t i = 0; i < m->item_count(); ++i) {
    MENU_ITEM& it = m->items[i];
    it.set_id((*next)++);
    if (it.type() == MENU_ITEM::TYPE_SUBMENU && it.sub) menu_number_entries(it.sub, next);
  }
}

// A menu of the new application: number, kind word and name.
void menu_head(MENU* m, int32_t number, int32_t kind, const char* name) {
  bytes::put_le32(m->header + MENU::ID_AT, static_cast<uint32_t>(number));
  bytes::put_le32(m->header + MENU_KIND_AT, static_cast<uint32_t>(kind));
  std::memset(m->header + MENU::NAME_AT, ' ', MENU::NAME_LEN);
  const std::size_t n = std::min<std::size_t>(std::strlen(name), MENU::NAME_LEN);
  std::memcpy(m->header + MENU::NAME_AT, name, n);
}

// The main application's flat control file as the environment's file
// opener names files: logical names translated, a leading "(" server ")"
// naming the default server split off; a file of another server is none
// here (the open then finds no flat file).
std::string main_flat_file(const std::string& name) {
  char path[LOGNAMES_PATH_SIZE + 1] = {};
  char server[LOGNAMES_PATH_SIZE] = {};
  int32_t file_part = 0;
  db_file_path(name.c_str(), path, &file_part, server, 0);
  path[LOGNAMES_PATH_SIZE] = '\0';
  server[LOGNAMES_PATH_SIZE - 1] = '\0';
  if (std::strcmp(server, "DEFAULT") != 0) return std::string();
  if (file_part < 0 || file_part > static_cast<int32_t>(std::strlen(path))) file_part = 0;
  return std::string(path + file_part);
}

// The context's "WebDocumentPath" followed by a path separator.
std::string web_path(APP_CTX& ctx) {
  const char* w = ctx.env && ctx.env->k.web_document_path ? ctx.env->k.web_document_path : "";
  std::string p = w;
  if (p.empty()) return p;
  const char last = p.back();
  if (last != '\\' && last != '/' && last != '%') p += p.find('\\') != std::string::npos ? '\\' : '/';
  return p;
}

}  // namespace

int app_new_write(APP_CTX& ctx, const std::string& app_name) {
  CTL_APP* app = ctl_vec().get_app(ctx.stack.top());
  SECTION_APP& s = app->sec;
  KTF_FILE* ctl = s.ctl;
  int created = 0;
  // The writing open nests in the open of the control file that created
  // it (app_ctx_open), which stays open for the repository reads.
  if (!ctl->open('W', &created)) return ERR_NEW_WRITE;
  APP_RECORD& r = s.record;
  std::memset(r.bytes, 0, APP_RECORD_SIZE);
  for (int32_t at : {int32_t(APP_REC_FILES_KEY5_AT), int32_t(APP_REC_PRGS_KEY5_AT), int32_t(APP_REC_COMPS_KEY5_AT)})
    app_record_word_set(r, at + 4, -1);
  for (int32_t k = 1; k <= REPOS_KINDS; ++k)
    for (int32_t i = 0; i < 4; ++i) app_record_word_set(r, APP_REC_HDRS_AT + REPOS_HDR_SIZE * (k - 1) + 32 + 8 * i, -1);
  app_record_word_set(r, 0, ctl->row_len());
  app_record_word_set(r, 4, app->list_row.packing);
  ctl->set_packing(app->list_row.packing);
  std::memset(r.bytes + APP_REC_NAME_AT, ' ', APP_REC_NAME_LEN);
  std::memcpy(r.bytes + APP_REC_NAME_AT, app_name.data(), std::min<std::size_t>(app_name.size(), APP_REC_NAME_LEN));
  app_record_word_set(r, APP_REC_VERSION_AT, 940);
  app_record_word_set(r, APP_REC_WORD92_AT, 3);
  const int32_t menus_hdr = APP_REC_HDRS_AT + REPOS_HDR_SIZE * (REPOS_KIND_MENUS - 1);
  app_record_word_set(r, menus_hdr, 2);
  int32_t next = 4000;
  // Menu 1 from the built-in menu image 5 (an empty menu when the constant
  // file has none), menu 2 empty.
  MENU* menus[2] = {nullptr, nullptr};
  std::size_t avail = 0;
  if (const uint8_t* img = const_menu_image(5, &avail)) {
    int32_t used = 0;
    menus[0] = menu_unpack(img, avail, &used);
  }
  if (!menus[0]) menus[0] = menu_new();
  menus[1] = menu_new();
  menu_head(menus[0], next++, 4, const_msg_str(1468));
  menu_head(menus[1], next++, 8, const_msg_str(1467));
  menu_number_entries(menus[0], &next);
  app_record_word_set(r, menus_hdr + 4, next);
  s.hdrs_from_record();
  int ok = app_record_save(s);
  SECTION_ARGS a;
  a.count = 2;
  a.entries = menus;
  int32_t len = 0;
  a.out_length = &len;
  ok = ok && ctl_section_write(s, SECT_MENUS, 0, a);
  app_record_word_set(r, APP_REC_MENUS_LEN_AT, len);
  uint8_t hdrs[2 * MENU_HDR_SIZE];
  std::memcpy(hdrs, menus[0]->header, MENU_HDR_SIZE);
  std::memcpy(hdrs + MENU_HDR_SIZE, menus[1]->header, MENU_HDR_SIZE);
  SECTION_ARGS h;
  h.count = 2;
  h.buffer = hdrs;
  ok = ok && ctl_section_write(s, SECT_MENU_HDRS, 0, h);
  ok = ok && app_record_save(s);
  a.out_length = nullptr;
  ctl_section_release(s, SECT_MENUS, a);
  APP_HDR hdr;
  hdr.bytes[APP_HDR_START_AT - 1] = 'R';
  hdr.bytes[APP_HDR_START_AT] = 'N';
  hdr.bytes[APP_HDR_START_AT + 1] = 'N';
  std::memcpy(hdr.bytes + APP_HDR_START_AT + 2, "EURO", 4);
  const std::string web = web_path(ctx);
  std::memcpy(hdr.bytes + APP_HDR_BASE_DIR_AT, web.data(), std::min<std::size_t>(web.size(), APP_HDR_FILE_LEN));
  SECTION_ARGS ha;
  ha.buffer = &hdr;
  ok = ok && ctl_section_write(s, SECT_APP_HDR, 0, ha);
  return ok ? 0 : ERR_NEW_WRITE;
}

int app_ctx_open(APP_CTX& ctx, int start) {
  const int32_t idx = ctx.stack.top();
  CTL_VEC& v = ctl_vec();
  // The table's lock over the whole open: a second context finds the
  // application either closed or wholly open.
  v.lock();
  struct UNLOCK {
    CTL_VEC& v;
    ~UNLOCK() { v.unlock(); }
  } unlock{v};
  CTL_APP* app = v.get_app(idx);
  // Already open (another context's open): only counted; its levels,
  // bookmarks and loaded entries stand. The context takes its own rights
  // blocks.
  if (app->open_count > 0) {
    if (!rights_join(ctx, idx, true, 0)) {
      open_refused_log(ERR_LOGIN, app->sec.flat());
      return ERR_LOGIN;
    }
    ++app->open_count;
    return 0;
  }
  if (idx == 0) {
    app->list_row = ctx.main_row;
    app->flat_path = ctx.main_flat_path.empty() ? std::string() : main_flat_file(ctx.main_flat_path);
    app->row.ctl_file = ctx.main_row.flat ? ctx.main_flat_path : ctx.main_row.ctl_name;
    app->row.database = ctx.main_row.database;
    app->row.flat = ctx.main_row.flat;
    app->row.app_name = ctx.main_app_name;
  }
  if (!app->sec.ctl) {
    // The control file runs on a data context of the application's own:
    // every context that shares the application reaches it through the
    // control-file object's lock, none through its own data context.
    app->own_fm = std::make_unique<FM_CTX>(nullptr);
    app->own_fm->fm_init();
    app->sec.ctl = new KTF_FILE(*app->own_fm);
  }
  app->tdlx.set_app_index(idx);
  KTF_FILE* ctl = app->sec.ctl;
  ctl->set_entry(&app->list_row);
  if (!ctl->cipher_selftest()) return ERR_CIPHER;
  cursor(1);
  ctx.db_open_saved = ctx.db_open_flag;
  {
    int32_t dbms = 0;
    int table = 0;
    if (!app->list_row.flat && ctx.db_find && ctx.db_find(&ctx, app->list_row.database.c_str(), &dbms, &table) &&
        table)
      ctx.db_open_flag = DB_OPEN_TABLE;
  }
  // Every road out of the open puts the flag back and the cursor.
  auto done = [&](int e) {
    ctx.db_open_flag = ctx.db_open_saved;
    cursor(0);
    return e;
  };
  if (app->list_row.flat) {
    struct stat st;
    if (::stat(app->flat_path.c_str(), &st) != 0) return done(ERR_FLAT_MISSING);
    ctl->set_flat(1, app->flat_path.c_str());
  } else {
    ctl->set_flat(0);
  }
  ctl->set_may_create(idx == 0 && ctx.may_create_main);
  int created = 0;
  if (!ctl->open('R', &created)) {
    // A control table of another version, or whose header does not name
    // its row length, is refused as the version check refuses it.
    if (!app->list_row.flat && ctl->last_error() == KTF_ERR_VERSION) return done(ERR_VERSION);
    return done(app->list_row.flat ? ERR_FLAT_OPEN : ERR_OPEN);
  }
  if (created) {
    const int e = app_new_write(ctx, app->row.app_name);
    if (e) {
      ctl->delete_on_close();
      cursor(0);
      return open_fail(ctx, e, idx);
    }
  }
  const int e = tdlx_repos_open(ctx, 1);
  if (e) {
    cursor(0);
    return open_fail(ctx, e, idx);
  }
  if (!created) {
    // The models' references in the main application's numbering, as
    // every loaded list's are.
    models_relocate_all(app->sec.models.models(), idx, 0, true, false);
    if (!app->main_prg_active() && start) {
      CTL_APP* main = ctl_vec().get_app(0);
      const APP_HDR* h = main && main->sec.header.has_entries() ? main->sec.header.entry(0) : nullptr;
      const char letter = h ? static_cast<char>(h->bytes[APP_HDR_START_AT]) : 0;
      const char startup = apps_services().app_startup(&ctx.stack);
      const bool closing = letter == 'R' || (letter == 'N' && (startup == 'R' || startup == 'B'));
      const int32_t was = app->closing;
      if (closing) app->set_closing(1);
      app->main_prg_start(ctx.stack);
      if (closing) app->set_closing(was);
      apps_services().tree_slot_set(&ctx.stack, idx);
    }
    models_relocate_all(app->sec.models.models(), idx, 0, false, true);
  }
  // The open's login loaded the context's rights block.
  ++ctx.rights_holds[idx];
  ++app->open_count;
  return done(0);
}

std::string ctl_name_expand(const std::string& name) {
  char buf[APP_HDR_FILE_LEN + 1] = {};
  const std::size_t n = std::min<std::size_t>(name.size(), APP_HDR_FILE_LEN);
  std::memcpy(buf, name.data(), n);
  int32_t len = lognames_translate(buf, APP_HDR_FILE_LEN, static_cast<int32_t>(n), 1, nullptr, 0);
  len = std::clamp<int32_t>(len, 0, APP_HDR_FILE_LEN);
  return std::string(buf, static_cast<std::size_t>(len));
}

int32_t find_by_file(const std::string& name, const char* database) {
  CTL_VEC& v = ctl_vec();
  const int32_t n = v.count();
  for (int32_t i = 0; i < n; ++i) {
    CTL_APP* a = v.get_app(i);
    if (!a || !a->sec.ctl) continue;
    if (comp_paths_differ(a->row.ctl_file.c_str(), name.c_str())) continue;
    if (a->row.flat) {
      if (!database) return i;
      continue;
    }
    if (database && text_same_nocase(a->row.database.c_str(), database)) return i;
  }
  return -1;
}

namespace {

// The control file a component names: its text, else its prefix and "ctl"
// on a table DBMS or "ctl.ktf" otherwise.
std::string comp_ctl_name(const COMP_INFO& c, int table_dbms) {
  std::string n = c.app_file();
  if (n.empty() && !c.app_prefix().empty()) n = c.app_prefix() + (table_dbms ? "ctl" : "ctl.ktf");
  return n;
}

// The component's database looked up: 1 found.
int comp_db(APP_CTX* ctx, const COMP_INFO& c, int32_t* dbms, int* table_dbms) {
  *dbms = 0;
  *table_dbms = 0;
  const std::string db = c.app_db();
  return ctx && ctx->db_find && ctx->db_find(ctx, db.c_str(), dbms, table_dbms);
}

bool has_dir(const std::string& n) { return n.find_first_of("/\\)") != std::string::npos; }

// The name shown in messages: the plain name with a directory part, else
// behind the current directory.
std::string ctl_name_shown(const std::string& name, const std::string& expanded) {
  if (has_dir(expanded)) return name;
  char cwd[APP_HDR_FILE_LEN + 1] = {};
  return (::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" : std::string()) + expanded;
}

// The context whose open runs on this thread (its databases serve the cycle test).
thread_local APP_CTX* g_default_ctx = nullptr;

int cycle_walk(int32_t x, std::vector<int32_t>& counters);

int cycle_visit(QUARN_COMP* q, COMP_INFO* info, std::vector<int32_t>& counters) {
  int32_t y = q->app_index();
  if (y == -1 && info) {
    int32_t dbms;
    int table;
    comp_db(g_default_ctx, *info, &dbms, &table);
    y = find_by_file(comp_ctl_name(*info, table), info->flat ? nullptr : info->app_db().c_str());
  }
  if (y < 0) return 0;
  if (static_cast<std::size_t>(y) >= counters.size()) counters.resize(static_cast<std::size_t>(y) + 1, 0);
  if (counters[static_cast<std::size_t>(y)]) return 1;
  ++counters[static_cast<std::size_t>(y)];
  const int r = cycle_walk(y, counters);
  --counters[static_cast<std::size_t>(y)];
  return r;
}

int cycle_walk(int32_t x, std::vector<int32_t>& counters) {
  CTL_APP* a = ctl_vec().get_app(x);
  if (!a) return 0;
  for (int32_t p = 0; p < a->comp_count(); ++p)
    if (cycle_visit(a->comp_at(p), a->comp_info(p), counters)) return 1;
  for (QUARN_COMP* q : a->dynamic)
    if (cycle_visit(q, nullptr, counters)) return 1;
  return 0;
}

void bind_items(COMP_INFO* info, int32_t slot) {
  CTL_APP* holder = ctl_vec().get_app(slot);
  info->resolve_items([holder](int32_t kind, const std::string& name) { return holder->obj_id_by_name(kind, name); });
}

int32_t comp_fail(QUARN_COMP* comp, COMP_INFO* info) {
  comp->set_app_index(-1);
  info->withdraw_items();
  return -1;
}

}  // namespace

int comp_cycle(int32_t a) {
  if (a < 0) return 0;
  std::vector<int32_t> counters(static_cast<std::size_t>(ctl_vec().count()) + 1, 0);
  counters[0] = 1;
  return cycle_walk(a, counters);
}

int32_t comp_open(QUARN_COMP* comp, COMP_INFO* info, APP_CTX& ctx, int force) {
  int32_t dbms = 0;
  int table_dbms = 0;
  const std::string dbs = info->app_db();
  if (!comp_db(&ctx, *info, &dbms, &table_dbms) && !info->flat) {
    comp_error(("Component Database not found : " + dbs).c_str());
    return comp_fail(comp, info);
  }
  const std::string name = comp_ctl_name(*info, table_dbms);
  if (name.empty()) {
    comp_error("Application Prefix not found.");
    return comp_fail(comp, info);
  }
  // The control file must exist: a flat file on disk, a control table in
  // its database (probed on a temporary object).
  const std::string expanded = ctl_name_expand(name);
  bool missing = false;
  if (info->flat) {
    struct stat st;
    missing = ::stat(expanded.c_str(), &st) != 0;
  } else if (ctx.fm) {
    APP_LIST_ROW probe;
    probe.prefix = info->app_prefix();
    probe.ctl_name = info->ctl_table_name().empty() ? name : info->ctl_table_name();
    probe.dbms = dbms;
    probe.database = dbs;
    KTF_FILE k(*ctx.fm);
    missing = k.probe(&probe) == KTF_MISSING_TABLE;
  }
  if (missing) {
    comp_error(("Component KTF not found : " + ctl_name_shown(name, expanded)).c_str());
    return comp_fail(comp, info);
  }
  CTL_VEC& v = ctl_vec();
  CTL_APP* main = v.get_app(0);
  if (!force && main && !comp_paths_differ(ctl_name_expand(main->row.ctl_file).c_str(), expanded.c_str()))
    return comp_fail(comp, info);
  v.lock();
  // The cycle test looks the databases up in the context that opens.
  APP_CTX* const saved_ctx = g_default_ctx;
  g_default_ctx = &ctx;
  struct RESTORE {
    APP_CTX*& at;
    APP_CTX* was;
    ~RESTORE() { at = was; }
  } restore{g_default_ctx, saved_ctx};
  int32_t i = find_by_file(name, info->flat ? nullptr : dbs.c_str());
  if (i >= 0) {
    CTL_APP* a = v.get_app(i);
    if (a->row.ctl_table != info->ctl_table_name()) i = -1;
    else if (comp_cycle(i) || comp_cycle(0)) {
      apps_services().message(&ctx.stack, 205, name.c_str());
      i = -1;
    }
    comp->set_app_index(i);
    if (i >= 0) {
      bind_items(info, i);
      rights_join(ctx, i, false, 0);
      ++a->open_count;
    } else {
      info->withdraw_items();
    }
    v.unlock();
    return i;
  }
  i = v.slot_take();
  if (i < 0) {
    v.unlock();
    return -1;
  }
  CTL_APP* a = v.get_app(i);
  a->set_descriptor(*info);
  a->row.ctl_file = name;
  a->row.dbms = static_cast<uint8_t>(dbms);
  a->list_row.prefix = info->app_prefix();
  a->list_row.ctl_name = info->ctl_table_name().empty() ? name : info->ctl_table_name();
  a->list_row.dbms = dbms;
  a->list_row.database = dbs;
  a->list_row.flat = static_cast<int32_t>(info->flat);
  a->flat_path = info->flat ? expanded : std::string();
  comp->set_app_index(i);
  ctx.stack.push_pair(i, comp->comp_index());
  int e = app_ctx_open(ctx, APP_COMP_START);
  if (e == 0 && (comp_cycle(i) || comp_cycle(0))) {
    apps_services().message(&ctx.stack, 205, name.c_str());
    e = 1;
    app_close(ctx, 1);
  }
  ctx.stack.pop();
  if (e == 0) {
    a->lock();
    v.unlock();
    bind_items(info, i);
    a->unlock();
    // A context with a task tree per application takes the application's
    // menus into the process-wide menu table.
    const APPS_WINDOW_SERVICES& s = apps_window_services();
    if (s.tree_per_app && s.tree_per_app(&ctx.stack) && !ctx.background) {
      a->set_menu_base(static_cast<int32_t>(menu_table().size()));
      ctx.stack.push(i);
      menus_load(a->sec, a->sec.menus.count());
      ctx.stack.pop();
    }
    return i;
  }
  comp_error("Error while opening ctl. ");
  if (i >= v.count() - 1) v.set_count(v.count() - 1);
  v.slot_free(i);
  v.unlock();
  return comp_fail(comp, info);
}

void load_components(APP_CTX& ctx, int force_all) {
  CTL_VEC& v = ctl_vec();
  CTL_APP* app = current(ctx);
  v.lock();
  app->lock();
  const int on_demand = app_run_state_check(&ctx.stack);
  for (int32_t p = 0; p < app->comp_count(); ++p) {
    QUARN_COMP* q = app->comp_at(p);
    COMP_INFO* info = app->comp_info(p);
    if (!info || q->app_index() != -1) continue;
    if (on_demand && !force_all && !info->immediate) continue;
    flwmtr_engine_log(nullptr, 141, ("Starts Loading Component : " + info->name).c_str(), 0);
    comp_open(q, info, ctx, 0);
    flwmtr_engine_log(nullptr, 142, ("Ends Loading Component : " + info->name).c_str(), 0);
  }
  app->unlock();
  v.unlock();
}

void env_files_reload(APP_CTX& ctx) {
  if (!ctx.env) return;
  const ENV_KEYS& k = ctx.env->k;
  if (ctx.colors && k.color_definition_file && *k.color_definition_file) ctx.colors->load(k.color_definition_file);
  if (ctx.fonts && k.font_definition_file && *k.font_definition_file) ctx.fonts->set_file(k.font_definition_file);
  if (ctx.apply_kbdmap) {
    kbdmap_app_map_set(false);
    kbdmap_free_lines();
    if (k.keyboard_mapping_file && *k.keyboard_mapping_file) kbdmap_load(k.keyboard_mapping_file);
  }
}

void app_close(APP_CTX& ctx, int full) {
  CTL_VEC& v = ctl_vec();
  const int32_t idx = ctx.stack.top();
  CTL_APP* app = v.get_app(idx);
  if (!app) return;
  v.lock();
  struct UNLOCK {
    CTL_VEC& v;
    ~UNLOCK() { v.unlock(); }
  } unlock{v};
  if (--app->open_count != 0) {
    rights_leave(ctx, idx, 0);
    return;
  }
  const APPS_SERVICES& s = apps_services();
  auto closing_all = [&v](int32_t c) {
    for (int32_t i = v.count() - 1; i >= 0; --i)
      if (CTL_APP* a = v.get_app(i)) a->set_closing(c);
  };
  closing_all(1);
  ctx.stack.push(idx);
  app->task_cache_free();
  app->main_prg_end(ctx.stack, 1);
  s.tree_slot_release(&ctx.stack, idx);
  ctx.stack.pop();
  closing_all(0);
  rights_hold_end(ctx, idx);
  env_files_reload(ctx);
  app_components_close(ctx, app);
  tdlx_repos_close(ctx, full);
  app->sec.ctl->close();
  ctx.db_open_flag = ctx.db_open_saved;
}

namespace {

// Starts a component's application in the context unless its task tree
// has started it already.
void comp_start(APP_CTX& ctx, QUARN_COMP* q) {
  const APPS_SERVICES& s = apps_services();
  const int32_t a = q->app_index();
  if (a < 0) return;
  if (s.tree_started(&ctx.stack, a)) return;
  s.comp_start(&ctx.stack, a, q->comp_index());
}

}  // namespace

int32_t comp_app_open_for(int32_t c, APP_CTX& ctx) {
  if (c < 0 || c == ctx.stack.top_second()) return -1;
  CTL_VEC& v = ctl_vec();
  QUARN_COMP* q = v.comp(c);
  if (!q || q->app_index() == ctx.stack.top()) return -1;
  if (q->app_index() == -1) {
    COMP_INFO* info = v.comp_info_at(c, nullptr, nullptr);
    if (info) comp_open(q, info, ctx, 0);
  }
  comp_start(ctx, q);
  return q->app_index();
}

void comp_load_on_demand(QUARN_COMP* comp, COMP_INFO* info, APP_CTX& ctx) {
  if (comp->app_index() < 0) {
    if (comp_open(comp, info, ctx, 0) > 0) comp_start(ctx, comp);
    return;
  }
  comp_start(ctx, comp);
}

void task_comp_ids_open(const int32_t* ids, int32_t n, APP_CTX& ctx) {
  CTL_APP* app = current(ctx);
  for (int32_t k = 0; ids && k < n; ++k) {
    const int32_t p = app->sec.comps.pos_of(ids[k]);
    QUARN_COMP* q = p >= 0 ? app->comp_at(p) : nullptr;
    if (!q) continue;
    if (q->app_index() == -1) {
      COMP_INFO* info = app->comp_info(p);
      if (info) comp_open(q, info, ctx, 0);
    }
    comp_start(ctx, q);
  }
}

// ---- components loaded at run time ---------------------------------------------------

std::string dyn_comp_folder() {
  const CTL_APP* main = ctl_vec().get_app(0);
  if (!main) return {};
  const std::string file = main->flat_path.empty() ? std::string() : ctl_name_expand(main->flat_path);
  const std::size_t slash = file.find_last_of('/');
  if (file.empty()) return {};
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : file.substr(0, slash);
}

int32_t dyn_comp_load(APP_CTX& ctx, const char* control_file, int32_t* comp) {
  *comp = COMP_OWN;
  CTL_VEC& v = ctl_vec();
  const int32_t owner = ctx.stack.top();
  CTL_APP* app = v.get_app(owner);
  if (!app || !control_file || !*control_file) return -1;
  auto* q = new QUARN_COMP;
  q->make(0, control_file, "");
  q->set_state(QUARN_COMP::STATE_PLACED);
  v.lock();
  int32_t grow = 0, pos = 0;
  if (v.comp_table_alloc(owner, 1, &grow, &pos, &ctx.stack)) {
    v.unlock();
    delete q;
    return -1;
  }
  q->set_comp_index(pos);
  v.comp_table().slots[static_cast<std::size_t>(pos)] = q;
  v.unlock();
  COMP_INFO info;
  info.flat = 1;
  info.dynamic = 1;
  info.name = control_file;
  info.set_app_file(control_file);
  const int32_t a = comp_open(q, &info, ctx, 0);
  if (a < 0 || a == owner) {
    if (a >= 0) {
      ctx.stack.push(a);
      app_close(ctx, 1);
      if (v.get_app(a) && v.get_app(a)->open_count == 0) v.close_current(ctx.stack);
      ctx.stack.pop();
    }
    v.lock();
    v.comp_table().slots[static_cast<std::size_t>(pos)] = nullptr;
    v.unlock();
    delete q;
    return -1;
  }
  app->lock();
  app->dynamic.push_back(q);
  app->unlock();
  *comp = pos;
  return a;
}

int32_t prg_pos_by_name(int32_t a, const char* name) {
  CTL_APP* app = a >= 0 && a < CTL_VEC::SLOTS ? ctl_vec().get_app(a) : nullptr;
  if (!app || !name || !*name) return 0;
  const uint32_t id = app->obj_id_by_name(3, name);
  return id ? app->sec.programs.pos_of(static_cast<int32_t>(id)) : 0;
}
