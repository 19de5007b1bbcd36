// Repositories acquired and released; applications opened and closed.
#include "repository/apps/app_open.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "base/core/fatal.h"
#include "base/core/byte_codec.h"
#include "base/hooks/flwmtr.h"
#include "base/text/char_tables.h"

namespace {

enum : int32_t { ERR_VERSION = 182, ERR_FLAG = 183, ERR_RIGHTS = 184, ERR_LOGIN = 185, ERR_REPOS = 192 };
enum : int32_t { ERR_CIPHER = 193, ERR_FLAT_MISSING = 2267, ERR_OPEN = 175, ERR_FLAT_OPEN = 2269 };
constexpr int32_t APP_FORMAT_VERSION = 940;
constexpr int32_t APP_REC_FLAG_AT = 8;
constexpr int32_t APP_REC_PACKING_AT = 4;
constexpr int32_t KTF_MISSING_TABLE = 61;

CTL_APP* current(APP_CTX& ctx) { return ctl_vec().get_app(ctx.stack.top()); }

void close_components(APP_CTX& ctx, CTL_APP* app);

// The header block of a kind from the record into the repository.
void refresh(CTL_APP* app, REPOS* obj) {
  if (obj->flags_test(TDLX_FROZEN)) return;
  const int32_t k = obj->kind();
  std::memcpy(obj->tdlx(), app->sec.record.bytes + APP_REC_TDLX_AT + TDLX_SIZE * (k - 1), TDLX_SIZE);
  repos_hdr_read(&obj->hdr(), app->sec.record.bytes + APP_REC_HDRS_AT + REPOS_HDR_SIZE * (k - 1));
  const int32_t key5 = k == REPOS_KIND_FILES ? APP_REC_FILES_KEY5_AT
                       : k == REPOS_KIND_PROGRAMS ? APP_REC_PRGS_KEY5_AT
                       : k == REPOS_KIND_COMPS ? APP_REC_COMPS_KEY5_AT
                                               : 0;
  if (key5) obj->key5() = {app_record_word(app->sec.record, key5), app_record_word(app->sec.record, key5 + 4)};
}

FOLDERS* folders_new(CTL_APP* app, REPOS* obj) {
  auto& f = app->folders[obj->kind()];
  f = std::make_unique<FOLDERS>();
  f->resize(app->sec.table_form() ? obj->hdr().folder_count : 0);
  obj->set_folders(f.get());
  return f.get();
}

void unload(CTL_APP* app, REPOS* obj) {
  SECTION_APP& s = app->sec;
  obj->set_folders(nullptr);
  app->folders[obj->kind()].reset();
  switch (obj->kind()) {
    case REPOS_KIND_MODELS: s.models.models().splice(0, s.models.models().count(), 0); break;
    case REPOS_KIND_FILES: s.files.release(); break;
    case REPOS_KIND_PROGRAMS: s.programs.release(); break;
    case REPOS_KIND_HELPS: s.helps.release(); break;
    case REPOS_KIND_RIGHTS: s.rights.release(); break;
    case REPOS_KIND_MENUS: s.menus.release(); break;
    case REPOS_KIND_APP_HDR: s.header.release(); break;
    case REPOS_KIND_COMPS:
      s.comps.clear(&s);
      app->comp_infos_load();
      break;
    default: break;
  }
}

// The entries of a repository from the control file; 0 when a read failed.
int load(CTL_APP* app, REPOS* obj) {
  SECTION_APP& s = app->sec;
  const uint32_t snap = obj->snapshot_id();
  SECTION_ARGS a;
  int ok = 1;
  // The entry array sized to the header's count (which the allocation
  // must not change), and the arguments of its section.
  auto prepare = [&](auto& repos, int32_t n, bool with_folders) {
    const REPOS_HDR h = repos.hdr();
    repos.alloc(n);
    repos.hdr() = h;
    a.count = h.count;
    a.entries = repos.entries();
    if (with_folders) a.folders = folders_new(app, obj);
  };
  switch (obj->kind()) {
    case REPOS_KIND_MODELS:
      ok = s.models.load(s);
      break;
    case REPOS_KIND_FILES:
      prepare(s.files, s.files.hdr().count, true);
      a.entries = s.files.entry(1);  // slot 0 is reserved
      ok = ctl_section_read(s, SECT_FILES, snap, a);
      break;
    case REPOS_KIND_PROGRAMS:
      prepare(s.programs, s.programs.hdr().count, true);
      ok = ctl_section_read(s, SECT_PROGRAMS, snap, a);
      break;
    case REPOS_KIND_HELPS:
      prepare(s.helps, s.helps.hdr().count, true);
      ok = ctl_section_read(s, SECT_HELPS, snap, a);
      break;
    case REPOS_KIND_RIGHTS:
      prepare(s.rights, s.rights.hdr().count, true);
      a.key_word = static_cast<uint32_t>(app_record_word(s.record, APP_REC_RIGHTS_KEY_AT));
      ok = ctl_section_read(s, SECT_RIGHTS, snap, a);
      break;
    case REPOS_KIND_MENUS:
      prepare(s.menus, s.menus.hdr().count, false);
      a.length = app_record_word(s.record, APP_REC_MENUS_LEN_AT);
      ok = ctl_section_read(s, SECT_MENUS, snap, a);
      break;
    case REPOS_KIND_APP_HDR:
      prepare(s.header, 1, false);
      a = SECTION_ARGS{};
      a.buffer = s.header.entry(0);
      ok = ctl_section_read(s, SECT_APP_HDR, snap, a);
      break;
    case REPOS_KIND_COMPS: {
      const int32_t size = app_record_word(s.record, APP_REC_COMPS_LEN_AT);
      if (size != 0 || obj->hdr().folders_size != 0) ok = s.comps.load(s, size);
      app->comp_infos_load();
      break;
    }
    default: break;
  }
  return ok;
}

}  // namespace

int tdlx_obj_acquire(APP_CTX& ctx, REPOS* obj, int use) {
  CTL_APP* app = current(ctx);
  app->lock();
  const int frozen = obj->flags_depth() > 0 && obj->flags_test(TDLX_FROZEN);
  obj->flags_push(frozen ? TDLX_FROZEN : 0);
  refresh(app, obj);
  obj->set_snapshot_id(!ctx.background && ctx.stack.top() == 0 ? bytes::get_le32(obj->tdlx() + 8) : 0);
  if (use) {
    obj->flags_set(TDLX_IN_USE);
    obj->bookmark_push(0, 0);
    if (obj->bookmark_count() == 1 && !load(app, obj) && app->sec.flat()) {
      unload(app, obj);
      obj->flags_clear(TDLX_IN_USE);
      REPOS::BOOKMARK b;
      obj->bookmark_pop(&b);
      obj->flags_pop();
      app->unlock();
      return 0;
    }
  }
  app->unlock();
  return 1;
}

void tdlx_obj_release(APP_CTX& ctx, REPOS* obj, int use) {
  CTL_APP* app = current(ctx);
  app->lock();
  if (use) {
    REPOS::BOOKMARK b;
    if (!obj->bookmark_pop(&b)) abnormal_termination("TDLX - Trying to free unallocated object", 0, 1);
  }
  if (obj->flags_depth() == 0) abnormal_termination("TDLX - Trying to free Object with no browse revision", 0, 1);
  obj->flags_pop();
  if (use && obj->bookmark_count() == 0) unload(app, obj);
  app->unlock();
}

int tdlx_repos_abort(APP_CTX& ctx, int code) {
  CTL_APP* app = current(ctx);
  for (int32_t k = 1; k <= 8; ++k) {
    REPOS* r = app->repos_by_kind(k);
    while (r->flags_depth() > 0) tdlx_obj_release(ctx, r, r->flags_test(TDLX_IN_USE));
  }
  return code;
}

int tdlx_repos_open(APP_CTX& ctx, int full) {
  CTL_APP* app = current(ctx);
  SECTION_APP& s = app->sec;
  if (app_record_read_failed(s)) return ERR_VERSION;  // an unreadable record has no version
  s.ctl->set_packing(app_record_word(s.record, APP_REC_PACKING_AT) != 0);
  if (app_record_word(s.record, APP_REC_VERSION_AT) != APP_FORMAT_VERSION) return ERR_VERSION;
  if (s.record.bytes[APP_REC_FLAG_AT] != 0) return ERR_FLAG;
  if (!tdlx_obj_acquire(ctx, &s.rights, 1)) return ERR_RIGHTS;
  if (!tdlx_obj_acquire(ctx, &s.header, 1)) return tdlx_repos_abort(ctx, ERR_REPOS);
  const APP_HDR* h = s.header.entry(0);
  for (int i = 0; i < 4; ++i)
    std::memcpy(app->texts[i], h->bytes + 28 + 10 * i, 10);
  tdlx_obj_release(ctx, &s.header, 1);
  if (ctx.app_login && !ctx.app_login(&ctx, app)) return tdlx_repos_abort(ctx, ERR_LOGIN);
  if (full) {
    tdlx_obj_release(ctx, &s.rights, 1);
    if (!tdlx_obj_acquire(ctx, &s.rights, 1)) return tdlx_repos_abort(ctx, ERR_RIGHTS);
  }
  if (!tdlx_obj_acquire(ctx, &s.header, 1) || !tdlx_obj_acquire(ctx, &s.comps, 1))
    return tdlx_repos_abort(ctx, ERR_REPOS);
  load_components(ctx, 0);
  if (!tdlx_obj_acquire(ctx, &s.files, 1) || !tdlx_obj_acquire(ctx, &s.programs, 1) ||
      !tdlx_obj_acquire(ctx, &s.helps, 1) || !tdlx_obj_acquire(ctx, &s.menus, 0) ||
      !tdlx_obj_acquire(ctx, &s.models, 1)) {
    // The components' applications opened above go too: nothing stays half open.
    ctl_vec().lock();
    close_components(ctx, app);
    ctl_vec().unlock();
    return tdlx_repos_abort(ctx, ERR_REPOS);
  }
  return 0;
}

void tdlx_repos_close(APP_CTX& ctx, int full) {
  SECTION_APP& s = current(ctx)->sec;
  if (full) {
    tdlx_obj_release(ctx, &s.files, 1);
    tdlx_obj_release(ctx, &s.programs, 1);
    tdlx_obj_release(ctx, &s.helps, 1);
    tdlx_obj_release(ctx, &s.menus, 0);
    tdlx_obj_release(ctx, &s.comps, 1);
    tdlx_obj_release(ctx, &s.models, 1);
    tdlx_obj_release(ctx, &s.header, 1);
  }
  tdlx_obj_release(ctx, &s.rights, 1);
}

namespace {

// Closes, depth first, the applications of app's components; those whose
// count reaches 0 are deleted.
void close_components(APP_CTX& ctx, CTL_APP* app) {
  CTL_VEC& v = ctl_vec();
  for (int32_t p = 0; p < app->comp_count(); ++p) {
    QUARN_COMP* q = app->comp_at(p);
    const int32_t c = q->app_index();
    if (c < 0 || !v.get_app(c)) continue;
    ctx.stack.push(c);
    app_close(ctx, 1);
    if (v.get_app(c)->open_count == 0) {
      v.close_current(ctx.stack);
      q->set_app_index(-1);
    }
    ctx.stack.pop();
  }
}

int open_fail(APP_CTX& ctx, int e, int32_t idx) {
  CTL_APP* app = ctl_vec().get_app(idx);
  const bool flat = app->sec.flat();
  app->sec.ctl->close();
  if (idx == 0 && app->open_count == 0) ctl_vec().close_current(ctx.stack);
  ctl_vec().ensure_main();
  ctx.db_open_flag = ctx.db_open_saved;
  char text[96];
  std::snprintf(text, sizeof text, "The CTLfile could not be opened. (%d)", e);
  if (flat) flwmtr_error(nullptr, "%s", text);
  return e;
}

}  // namespace

int app_ctx_open(APP_CTX& ctx, int start) {
  (void)start;  // the main program starts once task loading stands
  const int32_t idx = ctx.stack.top();
  CTL_APP* app = ctl_vec().get_app(idx);
  if (idx == 0) {
    app->list_row = ctx.main_row;
    app->flat_path = ctx.main_flat_path;
    app->row.ctl_file = ctx.main_row.flat ? ctx.main_flat_path : ctx.main_row.ctl_name;
    app->row.database = ctx.main_row.database;
    app->row.flat = ctx.main_row.flat;
  }
  if (!app->sec.ctl) app->sec.ctl = new KTF_FILE(*ctx.fm);
  KTF_FILE* ctl = app->sec.ctl;
  ctl->set_entry(&app->list_row);
  if (!ctl->cipher_selftest()) return ERR_CIPHER;
  ctx.db_open_saved = ctx.db_open_flag;
  if (app->list_row.flat) {
    struct stat st;
    if (::stat(app->flat_path.c_str(), &st) != 0) {
      ctx.db_open_flag = ctx.db_open_saved;
      return ERR_FLAT_MISSING;
    }
    ctl->set_flat(1, app->flat_path.c_str());
  } else {
    ctl->set_flat(0);
  }
  ctl->set_may_create(idx == 0 && ctx.may_create_main);
  int created = 0;
  if (!ctl->open('R', &created)) {
    ctx.db_open_flag = ctx.db_open_saved;
    return app->list_row.flat ? ERR_FLAT_OPEN : ERR_OPEN;
  }
  const int e = tdlx_repos_open(ctx, 1);
  if (e) return open_fail(ctx, e, idx);
  ctx.db_open_flag = ctx.db_open_saved;
  ++app->open_count;
  return 0;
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
  bool missing = false;
  if (info->flat) {
    struct stat st;
    missing = ::stat(name.c_str(), &st) != 0;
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
    comp_error(("Component KTF not found : " + name).c_str());
    return comp_fail(comp, info);
  }
  CTL_VEC& v = ctl_vec();
  CTL_APP* main = v.get_app(0);
  if (!force && main && !comp_paths_differ(main->row.ctl_file.c_str(), name.c_str())) return comp_fail(comp, info);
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
      if (apps_services().message) apps_services().message(&ctx.stack, 205, name.c_str());
      i = -1;
    }
    comp->set_app_index(i);
    if (i >= 0) {
      bind_items(info, i);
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
  a->flat_path = info->flat ? name : std::string();
  comp->set_app_index(i);
  ctx.stack.push_pair(i, comp->comp_index());
  int e = app_ctx_open(ctx, 1);
  if (e == 0 && (comp_cycle(i) || comp_cycle(0))) {
    if (apps_services().message) apps_services().message(&ctx.stack, 205, name.c_str());
    e = 1;
    app_close(ctx, 1);
  }
  ctx.stack.pop();
  if (e == 0) {
    bind_items(info, i);
    v.unlock();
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
  if (--app->open_count != 0) return;
  close_components(ctx, app);
  tdlx_repos_close(ctx, full);
  app->sec.ctl->close();
  ctx.db_open_flag = ctx.db_open_saved;
}

int32_t comp_app_open_for(int32_t c, APP_CTX& ctx) {
  if (c < 0 || c == ctx.stack.top_second()) return -1;
  CTL_VEC& v = ctl_vec();
  QUARN_COMP* q = v.comp(c);
  if (!q || q->app_index() == ctx.stack.top()) return -1;
  if (q->app_index() == -1) {
    CTL_APP* owner = nullptr;
    COMP_INFO* info = v.comp_info_at(c, &owner, nullptr);
    if (info) comp_open(q, info, ctx, 0);
  }
  return q->app_index();
}

void comp_load_on_demand(QUARN_COMP* comp, COMP_INFO* info, APP_CTX& ctx) {
  // Starting the application in the context's task tree belongs to the
  // runtime once it stands.
  if (comp->app_index() < 0) comp_open(comp, info, ctx, 0);
}
